/*
 * Puts the texts of a language file onto the controls of the program's windows. A fixed table ties
 * each line number to a window, an object name and the part of that object to set;
 * ApplyInterfaceTexts reads the file, walks the table for one kind of window, finds the objects by
 * name and passes the text to the matching setter. LanguageText fetches a single line through the
 * same reader, and UseQtTranslations uses it to learn which Qt translation to install. File
 * contents are not cached, so a call that is given a file reads it again; the installed translator
 * is the only state kept between calls.
 */
#include "app/ULanguage.h"

#include "app/TextEncoding.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTranslator>
#include <QWidget>

#include <array>
#include <fstream>
#include <memory>
#include <string_view>

namespace qm {

namespace {

// Index of the last line that can be looked up. ReadLanguageLines stops once it holds HighestLine
// + 1 lines, so a new line number added before LnLineCount is read without a change here.
constexpr int HighestLine = LnLineCount - 1;
// Far more than the lines of interface text; a huge file is not read whole.
constexpr std::streamsize MaxLanguageFileBytes = 1 << 20;

// Which property of the found object takes the text. Window is the one part applied without a
// lookup by name, as its rows have an empty Control.
enum class TPart { Caption, Hint, HintAndCaption, Page, Window };

struct TTextRow {
    int Line;
    TTextWindow Window;
    const char* Control; // empty for the window itself
    TPart Part;
};

using W = TTextWindow;
using P = TPart;

// Rows of one line in the order they are applied.
constexpr std::array Rows = std::to_array<TTextRow>({
    {0, W::Main, "TabSheet1", P::Page},
    {3, W::Main, "TabSheet4", P::Page},
    {4, W::Main, "Act_AddToFileList", P::Hint},
    {5, W::Main, "Act_DelFromPack", P::Hint},
    {5, W::Main, "actDelResult", P::Hint},
    {6, W::Main, "Act_MoveUp", P::Hint},
    {7, W::Main, "Act_MoveDown", P::Hint},
    {8, W::Main, "Act_NewePubItems", P::Hint},
    {9, W::Main, "Act_AddFileToQueue", P::Hint},
    {11, W::Main, "CheckBox3", P::Caption},
    {12, W::Main, "CheckBox4", P::Caption},
    {13, W::Main, "CheckBox5", P::Caption},
    {14, W::Main, "Label1", P::Caption},
    {15, W::Main, "Label2", P::Caption},
    {16, W::Main, "Label3", P::Caption},
    {17, W::Main, "GroupBox2", P::Caption},
    {17, W::Main, "Label8", P::Caption},
    {18, W::Main, "RBEn", P::Caption},
    {19, W::Main, "RBRu", P::Caption},
    {20, W::Main, "RBOther", P::Caption},
    {21, W::Main, "ButAdvSett", P::Caption},
    {21, W::AdvancedSettings, "", P::Window},
    {22, W::Main, "ButAbout", P::Caption},
    {22, W::About, "", P::Window},
    {23, W::AdvancedSettings, "TabSheet1", P::Page},
    {24, W::AdvancedSettings, "TabSheet2", P::Page},
    {25, W::AdvancedSettings, "TabSheet3", P::Page},
    {26, W::AdvancedSettings, "Label1", P::Caption},
    {27, W::AdvancedSettings, "Label2", P::Caption},
    {28, W::AdvancedSettings, "Label5", P::Caption},
    {29, W::AdvancedSettings, "Label3", P::Caption},
    {30, W::AdvancedSettings, "Label6", P::Caption},
    {31, W::Main, "SpeedButton1", P::Hint},
    {31, W::Main, "SButLang", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton1", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton5", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton12", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton6", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton15", P::Hint},
    {31, W::AdvancedSettings, "SpeedButton2", P::Hint},
    {31, W::BookInfo, "SpeedButton1", P::Hint},
    {32, W::AdvancedSettings, "SpeedButton9", P::Hint},
    {32, W::AdvancedSettings, "SpeedButton10", P::Hint},
    {32, W::AdvancedSettings, "SpeedButton13", P::Hint},
    {32, W::AdvancedSettings, "SpeedButton11", P::Hint},
    {32, W::AdvancedSettings, "SpeedButton16", P::Hint},
    {33, W::Main, "actClearPackages", P::Hint},
    {33, W::Main, "actClear", P::Hint},
    {33, W::AdvancedSettings, "SpeedButton8", P::Hint},
    {33, W::AdvancedSettings, "SpeedButton14", P::Hint},
    {33, W::AdvancedSettings, "SpeedButton7", P::Hint},
    {33, W::AdvancedSettings, "SpeedButton17", P::Hint},
    {33, W::BookInfo, "SpeedButton2", P::Hint},
    {34, W::AdvancedSettings, "SpeedButton4", P::Hint},
    {35, W::AdvancedSettings, "SpeedButton3", P::Hint},
    {36, W::AdvancedSettings, "Label4", P::Caption},
    {37, W::AdvancedSettings, "cbDontDeleteTemp", P::Caption},
    {38, W::AdvancedSettings, "ButCancel", P::Caption},
    {38, W::BookInfo, "ButCancel", P::Caption},
    {39, W::BookInfo, "TabSheet1", P::Page},
    {40, W::BookInfo, "TabSheet2", P::Page},
    {41, W::BookInfo, "Label1", P::Caption},
    {42, W::BookInfo, "Label2", P::Caption},
    {43, W::BookInfo, "Label7", P::Caption},
    {44, W::BookInfo, "Label6", P::Caption},
    {45, W::BookInfo, "CheckBox1", P::Caption},
    {46, W::BookInfo, "Label3", P::Caption},
    {47, W::BookInfo, "Label4", P::Caption},
    {48, W::BookInfo, "Label11", P::Caption},
    {49, W::BookInfo, "Label5", P::Caption},
    {50, W::BookInfo, "Label8", P::Caption},
    {51, W::Find, "ButFind", P::Caption},
    {51, W::Find, "Label1", P::Caption},
    {51, W::Find, "", P::Window},
    {51, W::Replace, "ButFind", P::Caption},
    {51, W::Replace, "Label1", P::Caption},
    {51, W::TemplateEditor, "Act_Find", P::Hint},
    {52, W::Find, "ButClose", P::Caption},
    {52, W::Replace, "ButClose", P::Caption},
    {52, W::TemplateEditor, "Act_Close", P::HintAndCaption},
    {53, W::Replace, "ButReplace", P::Caption},
    {53, W::Replace, "", P::Window},
    {53, W::TemplateEditor, "ActPReplace", P::Hint},
    {54, W::Replace, "Label2", P::Caption},
    {55, W::Replace, "ButAll", P::Caption},
    {56, W::TemplateEditor, "Act_Save", P::HintAndCaption},
    {57, W::TemplateEditor, "Act_SaveAndClose", P::HintAndCaption},
    {58, W::TemplateEditor, "Act_SaveAs", P::HintAndCaption},
    {59, W::TemplateEditor, "Act_New", P::HintAndCaption},
    {60, W::Main, "butHelp", P::Caption},
    {61, W::AdvancedSettings, "GroupBox1", P::Caption},
    {62, W::AdvancedSettings, "RBReplace", P::Caption},
    {63, W::AdvancedSettings, "RBRename", P::Caption},
    {64, W::AdvancedSettings, "SpeedButton18", P::Hint},
    {65, W::Main, "Act_OpenFolder", P::Hint},
    {66, W::UnifyQuestion, "", P::Window},
    {67, W::UnifyQuestion, "Label1", P::Caption},
    {68, W::UnifyQuestion, "btYes", P::Caption},
    {69, W::UnifyQuestion, "btNo", P::Caption},
    {70, W::UnifyQuestion, "btCancel", P::Caption},
    {71, W::ArrangeForUnify, "", P::Window},
    {72, W::ArrangeForUnify, "actMoveUp", P::Hint},
    {73, W::ArrangeForUnify, "actMoveDown", P::Hint},
    {74, W::ArrangeForUnify, "btCancel", P::Caption},
    {75, W::BookInfo, "btBreak", P::Caption},
    {76, W::Main, "tbAskTitle", P::Hint},
    {77, W::Main, "actConvert", P::Hint},
    {78, W::Main, "actStopConvert", P::Hint},
    {79, W::Main, "actOperResultDir", P::Hint},
    {80, W::Main, "actViewResult", P::Hint},
    {81, W::AdvancedSettings, "GroupBox2", P::Caption},
    {82, W::AdvancedSettings, "rbNamesAsIs", P::Caption},
    {83, W::AdvancedSettings, "rbNamesTranslit", P::Caption},
    {LnBookInfoTitle, W::BookInfo, "", P::Window},
    {LnFileNameVariant, W::BookInfo, "GroupBox1", P::Caption},
    {LnTemporaryDir, W::AdvancedSettings, "GroupBox3", P::Caption},
    {LnDocxReader, W::AdvancedSettings, "GroupBox4", P::Caption},
    {LnDocxNative, W::AdvancedSettings, "rbDocxNative", P::Caption},
    {LnOpenLog, W::Main, "SummaryLog", P::Caption},
    {LnClose, W::Main, "SummaryClose", P::Hint},
    {LnQuit, W::Main, "actQuit", P::Hint},
    {LnLog, W::Main, "actViewLog", P::Hint},
    {LnLog, W::Main, "btViewLOg", P::Caption},
    {LnMenuFile, W::TemplateEditor, "FileMenu", P::Caption},
    {LnMenuEdit, W::TemplateEditor, "EditMenu", P::Caption},
    {LnUndo, W::TemplateEditor, "EditUndo1", P::HintAndCaption},
    {LnCut, W::TemplateEditor, "EditCut1", P::HintAndCaption},
    {LnCopy, W::TemplateEditor, "EditCopy1", P::HintAndCaption},
    {LnPaste, W::TemplateEditor, "EditPaste1", P::HintAndCaption},
    {LnDelete, W::TemplateEditor, "EditDelete1", P::HintAndCaption},
    {LnSelectAll, W::TemplateEditor, "EditSelectAll1", P::HintAndCaption},
    {LnSearchAgain, W::TemplateEditor, "Act_FindNext", P::HintAndCaption},
    {LnProductName, W::About, "Caption1", P::Caption},
    {LnVersion, W::About, "Caption2", P::Caption},
    {LnCopyright, W::About, "Caption3", P::Caption},
    {LnWebPage, W::About, "Caption4", P::Caption},
});

} // namespace

// An empty hint stays empty even when there is a key, and a hint without a key gets no empty
// brackets.
QString WithShortcut(const QString& hint, const QKeySequence& keys) {
    if (hint.isEmpty() || keys.isEmpty())
        return hint;
    // Both values go into a single arg() call, which replaces the markers in one pass; a hint that
    // itself contains "%2" is therefore left as it is.
    return QString("%1 (%2)").arg(hint, keys.toString(QKeySequence::NativeText));
}

namespace {

// The named object of this window, not of a dialog it happens to own.
QObject* FindInWindow(QWidget& window, const char* name) {
    // The search goes through all descendants, so it also meets objects of the same name in
    // dialogs this window owns. "Label1" alone is used by six kinds of window in the table, which
    // is why each match is checked below.
    for (QObject* object : window.findChildren<QObject*>(name)) {
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            // A menu is a window of its own; it belongs to the one it drops from.
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->parentWidget())
                widget = menu->parentWidget();
            // window() climbs to the nearest ancestor that is a window. For a control in an owned
            // dialog that is the dialog, so the match is passed over and the search goes on.
            if (widget->window() == &window)
                return object;
            continue;
        }
        // Actions are no widgets and have no window() of their own, so the widget they are
        // parented to decides. An action whose parent is not a widget is never matched.
        if (auto* action = qobject_cast<QAction*>(object)) {
            auto* owner = qobject_cast<QWidget*>(action->parent());
            if (owner != nullptr && owner->window() == &window)
                return action;
        }
    }
    // Also reached when the name belongs only to objects that are neither widgets nor actions.
    return nullptr;
}

// The text goes in unchanged, so an "&" in the file marks the accelerator key of a button, action
// or menu. An object of none of these types keeps what it has, without a message.
void SetCaption(QObject* target, const QString& text) {
    if (auto* action = qobject_cast<QAction*>(target))
        action->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(target))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(target))
        label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(target))
        group->setTitle(text);
    else if (auto* menu = qobject_cast<QMenu*>(target))
        menu->setTitle(text);
}

// The shortcut is read at this moment and becomes part of the stored text. An action's keys must
// be set before the texts are applied, or the hint will not show them.
void SetHint(QObject* target, const QString& text) {
    // The key that does the same is part of the hint, whatever its language.
    if (auto* action = qobject_cast<QAction*>(target))
        action->setToolTip(WithShortcut(text, action->shortcut()));
    else if (auto* widget = qobject_cast<QWidget*>(target))
        widget->setToolTip(text);
}

// The text belongs to the tab, not to the page widget, so the page has to be traced back to the
// tab widget that shows it.
void SetPageCaption(QObject* target, const QString& text) {
    auto* page = qobject_cast<QWidget*>(target);
    if (page == nullptr || page->parentWidget() == nullptr)
        return;
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent and not its parent. A page held by anything else fails the cast and is left
    // alone.
    if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget())) {
        const int index = tabs->indexOf(page);
        if (index >= 0)
            tabs->setTabText(index, text);
    }
}

} // namespace

// Blank lines are kept, since a text is found by its position: dropping one would shift every text
// after it.
std::vector<std::string> ReadLanguageLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // The buffer has the full permitted size from the start. A shorter file makes read() stop at
    // its end and set the stream's fail state, which is no error here: gcount() tells how much
    // arrived.
    std::string bytes(static_cast<std::size_t>(MaxLanguageFileBytes), '\0');
    in.read(bytes.data(), MaxLanguageFileBytes);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Cut before the conversion, so bytes behind the NUL have no say in how the text is decoded.
    if (const auto nul = bytes.find('\0'); nul != std::string::npos)
        bytes.resize(nul);
    const std::string text = ToUtf8Lenient(bytes);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Ends at the end of the text or at LnLineCount lines, whichever comes first. A text that ends
    // in a line break leaves start at its size, so no empty last line is added.
    while (start < text.size() && lines.size() <= HighestLine) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF counts as one break, a lone CR or LF as one too. With "a\r\n\r\nb" start goes from
        // 0 to 3 and then to 5, giving "a", an empty line and "b".
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// True means that the file gave at least one line, not that a control was changed. A line that is
// present but empty is applied like the others and clears the text.
bool ApplyInterfaceTexts(QWidget& window, TTextWindow kind, const std::string& languageFile) {
    if (languageFile.empty())
        return false;
    const std::vector<std::string> lines = ReadLanguageLines(languageFile);
    if (lines.empty())
        return false;
    for (const TTextRow& row : Rows) {
        if (row.Window != kind || static_cast<std::size_t>(row.Line) >= lines.size())
            continue;
        const QString text = QString::fromStdString(lines[static_cast<std::size_t>(row.Line)]);
        // The pattern drops an "&" and keeps the character behind it: "&Find" becomes "Find", and
        // "A && B" becomes "A & B".
        if (row.Part == TPart::Window) {
            // A title has no keyboard accelerator to mark.
            window.setWindowTitle(QString(text).replace(QRegularExpression("&(.)"), "\\1"));
            continue;
        }
        // The object name is the only tie between a row and its control. A name that is not found
        // is skipped in silence, so renaming a control means changing its row as well.
        QObject* target = FindInWindow(window, row.Control);
        if (target == nullptr)
            continue;
        switch (row.Part) {
        case TPart::Caption:
            SetCaption(target, text);
            break;
        case TPart::Hint:
            SetHint(target, text);
            break;
        case TPart::HintAndCaption:
            SetHint(target, text);
            SetCaption(target, text);
            break;
        case TPart::Page:
            SetPageCaption(target, text);
            break;
        // Handled before the lookup; the case only keeps the switch complete over TPart.
        case TPart::Window:
            break;
        }
    }
    return true;
}

// Reads the whole file for one text. A negative or too high line number gives the English text,
// but a line that is present and empty is returned empty.
QString LanguageText(const std::string& languageFile, int line, const char* english) {
    if (!languageFile.empty()) {
        const std::vector<std::string> lines = ReadLanguageLines(languageFile);
        if (line >= 0 && static_cast<std::size_t>(line) < lines.size())
            return QString::fromStdString(lines[static_cast<std::size_t>(line)]);
    }
    return QString::fromUtf8(english);
}

void UseQtTranslations(const std::string& languageFile) {
    // Installing a translator does not hand it over to Qt, so it must be kept alive here for as
    // long as it is installed.
    static std::unique_ptr<QTranslator> installed;
    // The old translator goes first, whatever follows. Otherwise a change to English, or to a
    // language without a translation, would leave the previous one at work.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    // A file that stops before this line gives an empty code, which is treated like "en": Qt's
    // built-in texts are English and need no translator.
    const QString code = LanguageText(languageFile, LnQtLanguage, "").trimmed();
    if (code.isEmpty() || code == "en")
        return;
    // Held locally until both loading and installing have succeeded; on failure it is freed on
    // return and `installed` stays empty. The code "ru" loads "qtbase_ru".
    auto translator = std::make_unique<QTranslator>();
    // A language Qt has no translations for leaves its dialogs in English.
    if (translator->load("qtbase_" + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installed = std::move(translator);
}

} // namespace qm
