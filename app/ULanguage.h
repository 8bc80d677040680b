#pragma once
// Interface language files: plain text, one interface text per line, looked
// up by line number. Each window applies its own lines when it is created;
// the main window also whenever the user picks another language.

#include <QKeySequence>
#include <QString>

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

// Lines after the 84 every language file has, added since. A file that
// stops before one of them keeps the built-in English text for it.
enum TExtraLine : int {
    LnQtLanguage = 84, // the code of Qt's own translations ("ru") for its dialogs
    LnBookInfoTitle,
    LnFileNameVariant,
    LnTemporaryDir,
    LnProgress,    // "%1 of %2"
    LnDone,        // "%1" is the number of books written
    LnSummary,     // "%1" written, "%2" failed
    LnSummaryMore, // "%1" more failures
    LnOpenLog,
    LnClose,
    LnSourcesList,
    LnBooksList,
    LnQuit,
    LnLog,
    LnHelpTitle,
    LnHelpMissing, // "%1" is the help file
    LnFolderError, // "%1" the folder, "%2" the reason
    LnClosing,
    LnMenuFile,
    LnMenuEdit,
    LnUndo,
    LnCut,
    LnCopy,
    LnPaste,
    LnDelete,
    LnSelectAll,
    LnSearchAgain,
    LnTheEnd,
    LnReplaced,    // "%1" items
    LnSaveChanges, // "%1" is the file
    LnCannotSave,  // "%1" the file, "%2" the reason
    LnCannotOpen,  // "%1" the file, "%2" the reason
    LnProductName,
    LnVersion,
    LnCopyright,
    LnWebPage,
    LnSave,
    LnStopped, // "%1" is the number of books written
    LnDocxReader,
    LnDocxNative,
    LnLineCount // not a line: how many lines a complete file has
};

// The file's lines: ended by CR LF, LF or CR; a NUL ends the text; a line
// break after the last line adds none. Text that is not UTF-8 is read as
// Windows-1251. Only the lines the program reads are kept. Empty when the
// file cannot be read.
std::vector<std::string> ReadLanguageLines(const std::string& path);

// Sets the window's texts from the file's lines; a line the file lacks keeps
// the text the control has. False when there is no file to apply.
bool ApplyInterfaceTexts(QWidget& window, TTextWindow kind, const std::string& languageFile);

// One text of the file, or `english` when there is no file or it has no
// such line.
QString LanguageText(const std::string& languageFile, int line, const char* english);

// A hint with the key that does the same: "Convert (F9)".
QString WithShortcut(const QString& hint, const QKeySequence& keys);

// Qt's own dialogs and standard buttons speak the language the file names
// on LnQtLanguage (from the translations Qt installs); English without one.
void UseQtTranslations(const std::string& languageFile);

} // namespace qm
