/*
 * Edits one template or style sheet in a Scintilla control with its own menus, search and replace.
 * Loading strips the byte order mark and turns line breaks into LF while remembering both, and
 * saving puts them back. Positions are counted in three ways: Scintilla's UTF-8 bytes, QString
 * indexes over the LF text, and indexes into the joined text that searching uses; SelectionStart
 * and Select convert between them. The selection links finding with replacing, since text is
 * replaced where the selection equals the pattern. Closing runs through closeEvent, which asks
 * about unsaved changes unless ChangesSettled is set.
 */
#include "dialogs/UViewTemplate.h"

#include "app/TextEncoding.h"
#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UFFind.h"
#include "dialogs/UReplace.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Padded so that the box is wide enough to find at a glance.
QString Padded(const QString& text) {
    // With 14 spaces on each side, the 7 characters of "The End" become 35.
    const QString pad(14, ' ');
    return pad + text + pad;
}
// LoadTemplate cuts these three bytes off the text and WriteLines puts them back, so they never
// show up as a character in the editor.
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// The Edit menu doubles as the editor's context menu.
class TTemplateEdit final : public QsciScintilla {
public:
    using QsciScintilla::QsciScintilla;
    // Not owned here. While it is null, the control shows its own context menu.
    QMenu* ContextMenu = nullptr;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (ContextMenu == nullptr)
            return QsciScintilla::contextMenuEvent(event);
        ContextMenu->exec(event->globalPos());
        event->accept();
    }
};

// The editor keeps LF; the search sees every line break (LF, CR or CR LF)
// as CR LF, so its positions count two characters per break.
bool IsBreakAt(QStringView text, qsizetype i, qsizetype& width) {
    // Sets width on both outcomes, because the callers' loops advance by it. CR followed by LF is
    // one break of width 2; a lone CR or LF has width 1.
    if (text[i] == u'\r') {
        width = i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
        return true;
    }
    width = 1;
    return text[i] == u'\n';
}

// Gives the text that searching runs on: "a\nb" becomes "a\r\nb", four characters instead of
// three.
QString ToJoined(QStringView text) {
    QString joined;
    joined.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0, width = 1; i < text.size(); i += width) {
        if (IsBreakAt(text, i, width))
            joined += u"\r\n";
        else
            joined += text[i];
    }
    return joined;
}

// Converts an index into the editor's text to one into the joined text by walking from the start.
// In "a\nb" the b has index 2 and joined index 3, as the break counts double.
qsizetype JoinedIndex(QStringView text, qsizetype index) {
    qsizetype joined = 0;
    for (qsizetype i = 0, width = 1; i < index && i < text.size(); i += width)
        joined += IsBreakAt(text, i, width) ? 2 : 1;
    return joined;
}

// A joined position inside a line break stands for the end of that break.
qsizetype TextIndex(QStringView text, qsizetype joinedIndex) {
    // Inverse of JoinedIndex. In "a\nb" joined index 3 gives 2, and so does joined index 2, which
    // lies between CR and LF: the loop steps over the whole break before it stops. An index past
    // the end gives the text's size.
    qsizetype i = 0;
    for (qsizetype joined = 0, width = 1; i < text.size() && joined < joinedIndex; i += width)
        joined += IsBreakAt(text, i, width) ? 2 : 1;
    return i;
}

QString ToEditorText(const QString& joined) {
    QString text = joined;
    // Pairs go first; if lone CRs were replaced before them, each CR LF would turn into two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// The first break decides for the whole file, so a file with mixed breaks is saved with one kind
// throughout. A text without breaks gets LF.
std::string DetectLineBreak(std::string_view text) {
    const auto at = text.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return "\n";
    if (text[at] == '\n')
        return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

std::string WithLineBreaks(std::string_view text, std::string_view lineBreak) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += lineBreak;
            // Skips the LF of a CR LF pair, so that the pair yields one break and not two.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ToLower(std::string text) {
    // The byte goes in as unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

QFont EditorFont(const QWidget& widget, int pixels) {
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    // Converts pixels to points by the screen's resolution: 13 pixels at 96 dots per inch give
    // 9.75 points. The lower bound of 1 keeps a resolution of zero from dividing.
    font.setFixedPitch(true);
    // The editor control sizes its styles in points only.
    font.setPointSizeF(pixels * 72.0 / std::max(1, widget.logicalDpiY()));
    return font;
}

// The windows carry no meta-object of their own, so they are told apart by
// their C++ class.
template <class TWindow> TWindow* OwnedWindow(const QObject& owner) {
    // Looks at direct children only and returns the first match, so a window is found here only if
    // the editor is its parent.
    for (QObject* child : owner.children())
        if (auto* window = dynamic_cast<TWindow*>(child))
            return window;
    return nullptr;
}

// Repainting is held while many replacements run and resumed whatever happens.
class TRepaintHold {
public:
    explicit TRepaintHold(QWidget& widget) : Widget(widget) { Widget.setUpdatesEnabled(false); }
    ~TRepaintHold() { Widget.setUpdatesEnabled(true); }
    // A copy would switch painting on again when it dies, while the first hold is still meant to
    // last.
    TRepaintHold(const TRepaintHold&) = delete;
    TRepaintHold& operator=(const TRepaintHold&) = delete;

private:
    QWidget& Widget;
};

} // namespace

// Builds the actions first, since the menus, the tool bar and the context menu share the same
// QAction objects. The language file's path is stored before ApplyInterfaceTexts, which needs it,
// and after the widgets whose texts it may set exist.
TFViewTemplate::TFViewTemplate(QWidget* parent, std::string languageFile)
    : QDialog(parent), SM(new TTemplateEdit(this)), SynHTMLSyn1(new QsciLexerHTML(this)),
      SynCssSyn1(new QsciLexerCSS(this)), SynXMLSyn1(new QsciLexerXML(this)),
      EditMenu(new QMenu("Edit", this)) {
    setObjectName("FViewTemplate");
    setWindowTitle("FViewTemplate");
    // Keeps the asterisk in the caption in step with the editor: each change between modified and
    // unmodified redraws the title, so saving and editing need not do it themselves.
    connect(SM, &QsciScintilla::modificationChanged, this, [this] { ShowTitle(); });
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize(720, 520);

    auto* New = AddAction("Act_New", "New", "New", {}, "document-new");
    auto* SaveAsAction = AddAction("Act_SaveAs", "Save As...", {}, {}, {});
    auto* SaveAction =
        AddAction("Act_Save", "&Save", "Save", QKeySequence("Ctrl+S"), "document-save");
    auto* SaveAndClose = AddAction("Act_SaveAndClose", "Save and Close", "Save and Close", {}, {});
    auto* Close = AddAction("Act_Close", "&Close", "Close", {}, {});
    auto* EditUndo1 = AddAction("EditUndo1", "&Undo", "Undo", QKeySequence("Ctrl+Z"), {});
    auto* EditCut1 = AddAction("EditCut1", "Cu&t", "Cut", QKeySequence("Ctrl+X"), {});
    auto* EditCopy1 = AddAction("EditCopy1", "&Copy", "Copy", QKeySequence("Ctrl+C"), {});
    auto* EditPaste1 = AddAction("EditPaste1", "&Paste", "Paste", QKeySequence("Ctrl+V"), {});
    auto* EditDelete1 = AddAction("EditDelete1", "&Delete", "Delete", QKeySequence("Del"), {});
    auto* EditSelectAll1 =
        AddAction("EditSelectAll1", "Select &All", "Select All", QKeySequence("Ctrl+A"), {});
    auto* Find = AddAction("Act_Find", "Find...", "Find...", QKeySequence("Ctrl+F"), "edit-find");
    auto* FindNext =
        AddAction("Act_FindNext", "Search Again", "Search Again", QKeySequence("F3"), {});
    auto* Replace = AddAction("ActPReplace", "Replace...", "Replace...", QKeySequence("Ctrl+R"),
                              "edit-find-replace");

    connect(New, &QAction::triggered, this, [this] { Act_NewExecute(); });
    connect(SaveAsAction, &QAction::triggered, this, [this] { Act_SaveAsExecute(); });
    connect(SaveAction, &QAction::triggered, this, [this] { Act_SaveExecute(); });
    connect(SaveAndClose, &QAction::triggered, this, [this] { Act_SaveAndCloseExecute(); });
    connect(Close, &QAction::triggered, this, [this] { Act_CloseExecute(); });
    // The editing actions go straight to the control, while the file and search actions below and
    // above run through this class's methods.
    connect(EditUndo1, &QAction::triggered, SM, [this] { SM->undo(); });
    connect(EditCut1, &QAction::triggered, SM, [this] { SM->cut(); });
    connect(EditCopy1, &QAction::triggered, SM, [this] { SM->copy(); });
    connect(EditPaste1, &QAction::triggered, SM, [this] { SM->paste(); });
    // As the Del key does: the selection, or else the character after the caret.
    connect(EditDelete1, &QAction::triggered, SM,
            [this] { SM->SendScintilla(QsciScintilla::SCI_CLEAR); });
    connect(EditSelectAll1, &QAction::triggered, SM, [this] { SM->selectAll(); });
    connect(Find, &QAction::triggered, this, [this] { Act_FindExecute(); });
    connect(FindNext, &QAction::triggered, this, [this] { Act_FindNextExecute(); });
    connect(Replace, &QAction::triggered, this, [this] { ActPReplaceExecute(); });

    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName("MainMenu1");
    auto* fileMenu = menuBar->addMenu("&File");
    fileMenu->setObjectName("FileMenu");
    fileMenu->addActions({New, SaveAsAction, SaveAction});
    fileMenu->addSeparator();
    fileMenu->addActions({SaveAndClose, Close});
    EditMenu->setObjectName("EditMenu");
    EditMenu->addAction(EditUndo1);
    EditMenu->addSeparator();
    EditMenu->addActions({EditCut1, EditCopy1, EditPaste1, EditDelete1, EditSelectAll1});
    EditMenu->addSeparator();
    EditMenu->addActions({Find, FindNext, Replace});
    menuBar->addMenu(EditMenu);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar1");
    toolBar->addActions({New, SaveAction});
    toolBar->addSeparator();
    toolBar->addActions({Find, Replace});
    for (auto* action : {New, SaveAction, Find, Replace})
        toolBar->widgetForAction(action)->setObjectName("tb" + action->objectName());

    SM->setObjectName("SM");
    // Makes Scintilla's positions count UTF-8 bytes, which SelectionStart and Select rely on when
    // they convert.
    SM->setUtf8(true);
    // Enter then inserts LF, the same break that LoadTemplate puts into the text.
    SM->setEolMode(QsciScintilla::EolUnix);
    // The cast holds because the constructor creates SM as a TTemplateEdit.
    static_cast<TTemplateEdit*>(SM)->ContextMenu = EditMenu;
    SynHTMLSyn1->setObjectName("SynHTMLSyn1");
    SynCssSyn1->setObjectName("SynCssSyn1");
    // Offered beside the others, never chosen by a file's extension.
    SynXMLSyn1->setObjectName("SynXMLSyn1");
    const QFont font = EditorFont(*this, 13);
    for (auto* lexer : {SynHTMLSyn1, SynCssSyn1, SynXMLSyn1}) {
        lexer->setDefaultFont(font);
        lexer->setFont(font);
    }
    // An empty path has no extension, so the editor starts without a highlighter but with its
    // fonts and line numbers set.
    AttachHighlighter({});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(toolBar);
    layout->addWidget(SM, 1);
    SM->setFocus();

    RestoreWindowPlacement(*this, "FViewTemplate");
    // The list of top-level widgets holds hidden windows too, so this dialog is covered before it
    // is first shown.
    if (LightSchemeInForce())
        for (QWidget* window : QApplication::topLevelWidgets())
            ApplyLightScheme(*window);
    LanguageFilePath = std::move(languageFile);
    ApplyInterfaceTexts(*this, TTextWindow::TemplateEditor, LanguageFilePath);
}

TFViewTemplate::~TFViewTemplate() {
    // Uses the same key as the constructor's restore; the two must stay equal for the placement to
    // be found again.
    SaveWindowPlacement(*this, "FViewTemplate");
}

QAction* TFViewTemplate::AddAction(const char* name, const QString& caption, const QString& hint,
                                   const QKeySequence& shortcut, const QString& icon) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    // Without a hint the action keeps the tool tip that Qt derives from its caption.
    if (!hint.isEmpty()) {
        action->setToolTip(WithShortcut(hint, shortcut));
        action->setStatusTip(hint);
    }
    action->setShortcut(shortcut);
    if (!icon.isEmpty()) {
        // The standard icon stands in when the desktop theme lacks the named one. Any name not
        // listed gets the reload icon, which here means "edit-find-replace".
        const auto fallback = icon == "document-new"    ? QStyle::SP_FileIcon
                              : icon == "document-save" ? QStyle::SP_DialogSaveButton
                              : icon == "edit-find"     ? QStyle::SP_FileDialogContentsView
                                                        : QStyle::SP_BrowserReload;
        action->setIcon(QIcon::fromTheme(icon, style()->standardIcon(fallback)));
    }
    // Shortcuts work wherever the focus is inside this window.
    addAction(action);
    return action;
}

void TFViewTemplate::SetTemplateFile(const std::string& path) {
    // The name is also what Save goes by: empty or "New" means there is no file yet.
    FTemplateFile = path;
    ShowTitle();
}

void TFViewTemplate::ShowTitle() {
    setWindowTitle(QString::fromStdString((SM->isModified() ? "*" : "") +
                                          std::string("Edit Template - ") + FTemplateFile));
}

void TFViewTemplate::AttachHighlighter(const std::string& path) {
    // Lower case lets "STYLE.CSS" match as well. Other extensions, or none, leave the text without
    // highlighting.
    const std::string ext = ToLower(fs::path(path).extension().string());
    QsciLexer* lexer = nullptr;
    if (ext == ".css")
        lexer = SynCssSyn1;
    else if (ext == ".htm" || ext == ".html" || ext == ".xhtml")
        lexer = SynHTMLSyn1;
    SM->setLexer(lexer);
    // A lexer brings the fonts set in the constructor; without one the control needs its font set
    // directly.
    if (lexer == nullptr)
        SM->setFont(EditorFont(*this, 13));
    SM->setMarginsFont(EditorFont(*this, 11));
    SM->setMarginLineNumbers(0, true);
    // The margin is as wide as five digits, enough for line numbers up to 99999.
    SM->setMarginWidth(0, "00000");
}

bool TFViewTemplate::LoadTemplate(const std::string& path, std::string& error) {
    std::error_code code;
    // Checked on its own because on some systems a directory can be opened as a stream and fails
    // only when read. The error code overload keeps the check from throwing.
    if (fs::is_directory(path, code)) {
        error = std::strerror(EISDIR);
        return false;
    }
    // Binary mode keeps the bytes untranslated, so DetectLineBreak sees the breaks that are really
    // in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = std::strerror(errno);
        return false;
    }
    // From here on nothing fails. The earlier returns leave the name, the text and the remembered
    // format as they were.
    ByteOrderMark = bytes.starts_with(Utf8ByteOrderMark);
    if (ByteOrderMark)
        bytes.erase(0, Utf8ByteOrderMark.size());
    // Must look at the raw bytes, before the breaks are turned into LF below.
    LineBreak = DetectLineBreak(bytes);

    SetTemplateFile(path);
    AttachHighlighter(path);
    SM->setText(QString::fromStdString(WithLineBreaks(ToUtf8Lenient(bytes), "\n")));
    // Without this, Undo could step back past the loaded text to what was in the editor before it.
    SM->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    SM->setModified(false);
    SM->setCursorPosition(0, 0);
    return true;
}

bool TFViewTemplate::WriteLines(const std::string& path) {
    // The control's text has LF breaks; they become the file's own kind again, in UTF-8.
    std::string text = WithLineBreaks(SM->text().toStdString(), LineBreak);
    if (ByteOrderMark)
        text.insert(0, Utf8ByteOrderMark);
    // Cleared so that an old error is not reported as the reason; if it is still zero after a
    // failure, the general sentence below is used.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out << text;
        // Closing flushes the buffer, so a failure that appears only then, such as a full disk, is
        // seen by the test that follows.
        out.close();
    }
    if (out) {
        // Done only after a complete write; after a failure the text still counts as modified and
        // closing will ask.
        SM->setModified(false);
        return true;
    }
    const std::string reason = errno != 0 ? std::strerror(errno) : "The file cannot be written.";
    QMessageBox box(QMessageBox::Critical, "quillmint",
                    LanguageText(LanguageFilePath, LnCannotSave, "Cannot create file \"%1\". %2")
                        .arg(QString::fromStdString(path), QString::fromStdString(reason)),
                    QMessageBox::Ok, this);
    box.setObjectName("SaveErrorMessage");
    box.exec();
    return false;
}

TFViewTemplate::TSaveResult TFViewTemplate::Save() {
    // Without a real path there is nothing to write to, so the user picks one.
    if (FTemplateFile.empty() || FTemplateFile == "New")
        return SaveAs();
    return WriteLines(FTemplateFile) ? TSaveResult::Saved : TSaveResult::Failed;
}

TFViewTemplate::TSaveResult TFViewTemplate::SaveAs() {
    QString folder;
    // Starts in the folder of the current file; an unnamed text leaves the choice of folder to the
    // dialog.
    if (!FTemplateFile.empty() && FTemplateFile != "New")
        folder = QString::fromStdString(fs::path(FTemplateFile).parent_path().string());
    QFileDialog SD(this, "Save As", folder,
                   "Web Files (*.htm *.html *.xhtml *.css);;All files (*)");
    SD.setObjectName("SD");
    SD.setAcceptMode(QFileDialog::AcceptSave);
    // Cancelling returns before the name is touched, so the editor goes on with its present file.
    if (SD.exec() != QDialog::Accepted || SD.selectedFiles().isEmpty())
        return TSaveResult::Cancelled;
    SetTemplateFile(SD.selectedFiles().front().toStdString());
    return WriteLines(FTemplateFile) ? TSaveResult::Saved : TSaveResult::Failed;
}

void TFViewTemplate::Act_NewExecute() {
    SetTemplateFile("New");
    SM->clear();
    // Undo can then no longer bring back the text that was cleared.
    SM->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    SM->setModified(false);
}

bool TFViewTemplate::Act_SaveExecute() {
    // A cancelled Save As and a failed write both give false; closeEvent then keeps the window
    // open.
    return Save() == TSaveResult::Saved;
}

bool TFViewTemplate::Act_SaveAsExecute() {
    return SaveAs() == TSaveResult::Saved;
}

void TFViewTemplate::Act_SaveAndCloseExecute() {
    // A text that could not be written stays open; a cancelled Save As closes.
    if (Save() == TSaveResult::Failed)
        return;
    // Must be set before close(), which runs closeEvent at once; otherwise a cancelled Save As
    // would lead to the question about unsaved changes.
    ChangesSettled = true;
    close();
}

void TFViewTemplate::closeEvent(QCloseEvent* event) {
    if (!ChangesSettled && SM->isModified()) {
        QMessageBox box(QMessageBox::Warning, "quillmint",
                        LanguageText(LanguageFilePath, LnSaveChanges, "Save the changes to %1?")
                            .arg(QString::fromStdString(FTemplateFile)),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName("UnsavedChangesQuestion");
        box.setDefaultButton(QMessageBox::Save);
        const int answer = box.exec();
        // Save with a failed write or a cancelled Save As counts like Cancel, so the text is not
        // lost. Discard falls through and closes.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !Act_SaveExecute())) {
            event->ignore();
            return;
        }
    }
    // The waiver holds for one closing only; if the window is used again, it asks as usual.
    ChangesSettled = false;
    QDialog::closeEvent(event);
}

void TFViewTemplate::Act_CloseExecute() {
    close();
}

void TFViewTemplate::keyPressEvent(QKeyEvent* event) {
    // A stray Esc would close the text the user is working on.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString TFViewTemplate::JoinedText() const {
    return ToJoined(SM->text());
}

QString TFViewTemplate::JoinedSelection() const {
    return ToJoined(SM->selectedText());
}

int TFViewTemplate::SelectionStart() const {
    // Scintilla gives the start in bytes, so the bytes before it are decoded and their characters
    // counted. In "é\nb" with b selected, byte 3 gives index 2, which JoinedIndex turns into 3.
    const QString text = SM->text();
    const auto bytePos = SM->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
    const qsizetype index = QString::fromUtf8(text.toUtf8().left(bytePos)).size();
    return static_cast<int>(JoinedIndex(text, index));
}

void TFViewTemplate::Select(int start, int length) {
    // The way back from SelectionStart: in "é\nb" start 3 and length 1 become indexes 2 and 3,
    // then bytes 3 and 4. The caret ends up after the match.
    const QString text = SM->text();
    const auto bytes = [&text](qsizetype index) {
        return static_cast<long>(text.left(index).toUtf8().size());
    };
    const long from = bytes(TextIndex(text, start));
    const long to = bytes(TextIndex(text, start + length));
    SM->SendScintilla(QsciScintilla::SCI_SETSEL, from, to);
}

void TFViewTemplate::ShowMessage(const char* name, const QString& text) {
    // The find and replace windows stay on top: a box behind them would take
    // the keys unseen, so it belongs to the one in front.
    QWidget* front = this;
    QDialog* find = FFindWindow.data();
    QDialog* replace = OwnedWindow<TFReplace>(*this);
    // The first visible window is taken, and the second replaces it only if it is the active one.
    // With neither visible, the box belongs to the editor.
    for (QDialog* window : {find, replace})
        if (window != nullptr && window->isVisible() &&
            (front == this || window == QApplication::activeWindow()))
            front = window;
    QMessageBox box(QMessageBox::NoIcon, "quillmint", text, QMessageBox::Ok, front);
    box.setObjectName(name);
    if (front != this)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    // Hands the keyboard back to the search window, so the user can go on there.
    if (front != this)
        front->activateWindow();
}

bool TFViewTemplate::Search(const QString& pattern, bool silent) {
    if (pattern.isEmpty())
        return false;
    const int selStart = SelectionStart();
    // When the selection is the pattern itself, the search starts behind it, or it would find the
    // same match forever. With "aa" selected at 0 in "aaaa", it starts at 2. Any other selection
    // is searched from its start.
    const int start = JoinedSelection() == pattern ? selStart + pattern.size() : selStart;
    const qsizetype found = JoinedText().indexOf(pattern, start, Qt::CaseSensitive);
    if (found >= 0) {
        Select(static_cast<int>(found), static_cast<int>(pattern.size()));
        SM->setFocus();
        return true;
    }
    // The selection is left as it was when nothing is found; ReplaceAll depends on knowing this.
    if (!silent)
        ShowMessage("TheEndMessage", Padded(LanguageText(LanguageFilePath, LnTheEnd, "The End")));
    return false;
}

void TFViewTemplate::ReplaceOnce(const QString& pattern, const QString& replacement) {
    if (pattern.isEmpty())
        return;
    // Replaces only when a match is already selected; otherwise the call just finds the next one,
    // so the user sees a match before it is changed.
    if (JoinedSelection() == pattern)
        SM->replaceSelectedText(ToEditorText(replacement));
    Search(pattern, false);
}

int TFViewTemplate::ReplaceAll(const QString& pattern, const QString& replacement) {
    int count = 0;
    if (!pattern.isEmpty()) {
        TRepaintHold hold(*SM);
        // Groups the replacements so that one Undo takes them all back.
        SM->beginUndoAction();
        const QString inserted = ToEditorText(replacement);
        // Without a selected match it starts at the first one after the caret.
        if (JoinedSelection() != pattern)
            Search(pattern, true);
        // Each replacement leaves the caret behind the inserted text with nothing selected, so
        // inserted text is not searched again and a failed search ends the loop. Replacing "a" by
        // "aa" in "a a a" from the start gives "aa aa aa" and a count of 3.
        while (JoinedSelection() == pattern) {
            SM->replaceSelectedText(inserted);
            ++count;
            Search(pattern, true);
        }
        SM->endUndoAction();
    }
    // Runs after the hold has ended, so the editor is repainted behind the box. An empty pattern
    // reports 0.
    ShowMessage("ReplacedMessage",
                LanguageText(LanguageFilePath, LnReplaced, "%1 items replaced.").arg(count));
    return count;
}

TFFind* TFViewTemplate::FindWindow() const {
    // Null until the find window has been created, and null again once it is destroyed, as a
    // QPointer clears itself.
    return FFindWindow;
}

TFFind* TFViewTemplate::TakeFindWindow() {
    // Reuses the window among the editor's children, which keeps its last search text.
    auto* window = OwnedWindow<TFFind>(*this);
    if (window == nullptr) {
        window = new TFFind(*this);
        FFindWindow = window;
    }
    return window;
}

void TFViewTemplate::Act_FindExecute() {
    TFFind* window = TakeFindWindow();
    // A selection becomes the search text; without one the previous text stays.
    if (SM->hasSelectedText())
        window->Edit1->setText(JoinedSelection());
    window->show();
    window->raise();
    window->activateWindow();
}

void TFViewTemplate::Act_FindNextExecute() {
    if (FFindWindow.isNull()) {
        Act_FindExecute();
        return;
    }
    // Selecting another word and searching again looks for that word. After a hit the selection
    // equals the pattern, so the text stays the same. The find window may be hidden meanwhile; its
    // box is still read.
    if (SM->hasSelectedText())
        FFindWindow->Edit1->setText(JoinedSelection());
    if (!FFindWindow->Edit1->text().isEmpty())
        Search(FFindWindow->Edit1->text(), false);
    else {
        FFindWindow->show();
        FFindWindow->raise();
        FFindWindow->activateWindow();
    }
}

void TFViewTemplate::ActPReplaceExecute() {
    auto* window = OwnedWindow<TFReplace>(*this);
    if (window == nullptr)
        window = new TFReplace(*this);
    // Only the search text is taken from the selection; the replacement typed earlier stays.
    if (SM->hasSelectedText())
        window->Edit1->setText(JoinedSelection());
    window->show();
    window->raise();
    window->activateWindow();
}

void EditTemplate(QWidget* parent, const std::string& path, const std::string& languageFile) {
    std::error_code code;
    // The error code overload makes a failed check count as a missing file instead of throwing.
    if (path.empty() || !fs::exists(path, code))
        return;
    TFViewTemplate editor(parent, languageFile);
    std::string error;
    if (!editor.LoadTemplate(path, error)) {
        QMessageBox box(QMessageBox::Critical, "quillmint",
                        LanguageText(languageFile, LnCannotOpen, "Cannot open file \"%1\". %2")
                            .arg(QString::fromStdString(path), QString::fromStdString(error)),
                        QMessageBox::Ok, parent);
        // The box belongs to the caller's window, because the editor has not been shown at this
        // point.
        box.setObjectName("LoadErrorMessage");
        box.exec();
        return;
    }
    // Blocks until the editor closes; leaving the function then destroys it, which saves its
    // placement.
    editor.exec();
}

} // namespace qm
