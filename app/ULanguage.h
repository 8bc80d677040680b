#pragma once
// Interface language files: plain text, one interface text per line, looked
// up by line number. Each window applies its own lines when it is created;
// the main window also whenever the user picks another language.

#include <string>
#include <vector>

class QWidget;

namespace qm {

// The windows whose texts a language file replaces.
enum class TTextWindow {
    Main,
    AdvancedSettings,
    BookInfo,
    Find,
    Replace,
    TemplateEditor,
    About,
    UnifyQuestion,
    ArrangeForUnify,
};

// The file's lines: ended by CR LF, LF or CR; a NUL ends the text; a line
// break after the last line adds none. Text that is not UTF-8 is read as
// Windows-1251. Only the lines the program reads are kept. Empty when the
// file cannot be read.
std::vector<std::string> ReadLanguageLines(const std::string& path);

// Sets the window's texts from the file's lines; a line the file lacks keeps
// the text the control has. False when there is no file to apply.
bool ApplyInterfaceTexts(QWidget& window, TTextWindow kind, const std::string& languageFile);

} // namespace qm
