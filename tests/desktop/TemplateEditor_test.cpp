// The template editor with its find and replace windows, driven by keys and
// clicks; message boxes are answered from timers.

#include "app/USettings.h"
#include "dialogs/UColorButton.h"
#include "dialogs/UFFind.h"
#include "dialogs/UReplace.h"
#include "dialogs/UViewTemplate.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;

namespace {

// Compared whole with the box's text, so the padding on both sides counts as much as the words.
const QString TheEnd = "              The End              ";

// Clicks Ok on the message box of that name and keeps its text.
void AnswerMessage(const QString& name, QString& text) {
    // A modal box holds up the call that opens it, so this must be queued before that call. The
    // lambda keeps a reference to text, which therefore has to live until the box has been
    // answered.
    AnswerModal(name, [&text](QWidget* modal) {
        auto* box = static_cast<QMessageBox*>(modal);
        // The text is taken first, because the click on Ok ends the box.
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

// Each private slot is a test, run once per row where a slot of the same name with _data supplies
// a table. A test usually calls Open to write a file and show an editor on it, works the editor
// with PressKey and the QTest calls, then reads the selection, the text or the saved file. Calls
// that raise a modal window return after it is answered, so the answer is queued beforehand and
// the results can be checked on the next line. Find and replace windows are looked up among the
// editor's children, so they exist only as long as Editor does.
class TemplateEditorTest : public QObject {
    Q_OBJECT

private:
    // Declared ahead of Editor, so that on destruction too the editor goes before the folder its
    // file lies in.
    std::unique_ptr<qmtest::TScratchHome> Home;
    // Null until Open has run. The helpers below use it unchecked, so a test that does not call
    // Open cannot call them.
    std::unique_ptr<TFViewTemplate> Editor;

    // Fetched anew on each call and owned by the editor, so no stale pointer is left when Open or
    // a reset replaces Editor.
    QsciScintilla* SM() const { return Editor->Editor(); }

    // Positions count bytes of the editor's UTF-8 text, not characters: in "жж ж" the second
    // letter starts at 2 and the blank stands at 4.
    long SelStart() const { return SM()->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART); }
    long SelEnd() const { return SM()->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND); }
    // Equal values select nothing and just place the caret there, which is how the tests set a
    // starting point.
    void SetSel(long from, long to) { SM()->SendScintilla(QsciScintilla::SCI_SETSEL, from, to); }

    // Loads the text as a file of that name and shows the editor, active.
    void Open(const std::string& name, const std::string& contents) {
        const fs::path path = Home->Path() / name;
        qmtest::WriteFile(path, contents);
        // The window is built after the file is written. Storing it in Editor destroys the one
        // from an earlier call, along with the search windows it owned.
        Editor = std::make_unique<TFViewTemplate>();
        std::string error;
        QVERIFY2(Editor->LoadTemplate(path.string(), error), error.c_str());
        Editor->show();
        Activate(Editor.get());
    }

    // Focus and shortcuts depend on the active window, and a window system may grant activation
    // late. So this asks both the system and Qt, then lets events run until the window is active
    // or the wait times out.
    static void Activate(QWidget* window) {
        if (window->isActiveWindow())
            return;
        window->activateWindow();
        QApplication::setActiveWindow(window);
        // A timeout does not end the test here; the result is taken only to be dropped, and the
        // checks that follow show whether the keys arrived.
        [[maybe_unused]] bool active = QTest::qWaitForWindowActive(window);
    }

    // Shortcuts reach only the active window.
    void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // An open search window may have taken the activation, so the editor gets it back before
        // each key. That lets F3 work while the find window is showing.
        Activate(Editor.get());
        QTest::keyClick(Editor.get(), key, modifiers);
    }

    // By class: the windows have no meta-object of their own.
    template <class TWindow> QList<TWindow*> Owned() const {
        // Goes through the direct children only and tests each with dynamic_cast. Hidden windows
        // count as well, so the size of the list tells whether a second window was made instead of
        // the first being reused.
        QList<TWindow*> windows;
        for (QObject* child : Editor->children())
            if (auto* window = dynamic_cast<TWindow*>(child))
                windows << window;
        return windows;
    }
    // value(0) yields null for an empty list, so null means that the window has not been created
    // yet, while a hidden one is still returned.
    TFFind* FindWindow() const { return Owned<TFFind>().value(0); }
    TFReplace* ReplaceWindow() const { return Owned<TFReplace>().value(0); }

    // Ctrl+F, the pattern into the box, Enter: as a user searches.
    void FindWithKeys(const QString& pattern) {
        PressKey(Qt::Key_F, Qt::ControlModifier);
        TFFind* find = FindWindow();
        QVERIFY(find != nullptr);
        QVERIFY(find->isVisible());
        find->Edit1->clear();
        // Set in one go, not typed, because a pattern may hold a CR LF, as "b\r\ncd" does, which
        // keystrokes cannot enter into a one-line box.
        find->Edit1->setText(pattern);
        // The search runs inside this call. If it ends in a message box, the answer must have been
        // queued before FindWithKeys was called.
        QTest::keyClick(find->Edit1, Qt::Key_Return);
    }

private slots:
    // Qt Test calls init before and cleanup after every test and every table row, so no row sees
    // the files or windows of another.
    void init() { Home = std::make_unique<qmtest::TScratchHome>(); }

    void cleanup() {
        // The editor goes first, while the folder with its file still stands. The reset does
        // nothing where a test has already destroyed it.
        Editor.reset();
        Home.reset();
    }

    // In "abc abc" the matches lie at 0 to 3 and 4 to 7. Each search goes on behind the selected
    // match, so the third finds nothing, shows the end message and leaves the second match
    // selected.
    void findSelectsEachMatchThenShowsTheEnd() {
        Open("page.html", "abc abc");
        PressKey(Qt::Key_F, Qt::ControlModifier);
        TFFind* find = FindWindow();
        QVERIFY(find != nullptr && find->isVisible());
        QTest::keyClicks(find->Edit1, "abc");
        QTest::keyClick(find->Edit1, Qt::Key_Return);
        QCOMPARE(SelStart(), 0L);
        QCOMPARE(SelEnd(), 3L);
        QVERIFY(find->isVisible());
        QTest::mouseClick(find->ButFind, Qt::LeftButton);
        QCOMPARE(SelStart(), 4L);
        QCOMPARE(SelEnd(), 7L);

        QString message;
        AnswerMessage("TheEndMessage", message);
        QTest::mouseClick(find->ButFind, Qt::LeftButton);
        QCOMPARE(message, TheEnd);
        QCOMPARE(SelStart(), 4L);
        QCOMPARE(SelEnd(), 7L);
        QCOMPARE(SM()->text(), QString("abc abc"));
    }

    // Carets and results are editor positions, in which a line break takes one byte, although the
    // pattern has to spell it as CR LF. The rows check that the two ways of counting are converted
    // correctly.
    void findIsCaseSensitiveAndCountsLineBreaksAsCrLf_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("foundAt"); // editor position, -1 for the end message
        QTest::newRow("case matters") << "abc" << 0 << "Abc" << -1;
        QTest::newRow("same case") << "xAbc abc" << 0 << "abc" << 5;
        // The caret at 1 is already past the start of the first match, so the one at 4 is next.
        QTest::newRow("from the caret on") << "abc abc" << 1 << "abc" << 4;
        QTest::newRow("no wrap-around") << "abc abc" << 5 << "abc" << -1;
        QTest::newRow("across a line break with CR LF") << "ab\ncd" << 0 << "b\r\ncd" << 1;
        QTest::newRow("LF alone does not span lines") << "ab\ncd" << 0 << "b\ncd" << -1;
        // The match starts at 4 in the editor: a, break, b, break. With each break counted as two
        // it would be 6, so the two extra bytes have to come off again.
        QTest::newRow("after line breaks") << "a\nb\nab" << 0 << "ab" << 4;
        // Caret 4 stands inside the second "ab", which starts at 3, so the third one is found at
        // 6. Here the caret and the result both need converting, with one break before the caret
        // and two before the match.
        QTest::newRow("after a line break, caret later") << "ab\nab\nab" << 4 << "ab" << 6;
        // The match begins with the second letter. A count in characters would give 1, but each
        // letter takes two bytes, hence 2.
        QTest::newRow("letters of two bytes") << "жж ж" << 0 << "ж ж" << 2;
        // The 0 in the last column is not compared with a match; the test sees the empty pattern
        // and checks that the caret stayed put.
        QTest::newRow("empty box: nothing happens") << "abc" << 0 << "" << 0;
    }

    void findIsCaseSensitiveAndCountsLineBreaksAsCrLf() {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, pattern);
        QFETCH(int, foundAt);
        Open("page.html", text.toStdString());
        SetSel(caret, caret);
        QString message;
        // Queued only in the rows that expect the box, and before the search, which does not
        // return until the box is closed.
        if (foundAt < 0)
            AnswerMessage("TheEndMessage", message);
        FindWithKeys(pattern);
        if (foundAt < 0) {
            QCOMPARE(message, TheEnd);
            // A failed search must leave the caret where it was, neither at the end of the text
            // nor back at the start.
            QCOMPARE(SelStart(), long(caret));
            QCOMPARE(SelEnd(), long(caret));
        } else if (pattern.isEmpty()) {
            QCOMPARE(SelStart(), long(caret));
            QCOMPARE(SelEnd(), long(caret));
        } else {
            QCOMPARE(SelStart(), long(foundAt));
            // The editor hands out line breaks as LF while the pattern has CR LF, so the selected
            // text is converted before the two are compared.
            QCOMPARE(SM()->selectedText().replace("\n", "\r\n"), pattern);
        }
    }

    // All rows work on "x a a a", where the matches start at 2, 4 and 6. The caret and findFirst
    // settle where replacing begins, and both the text and the count in the message must follow
    // from that.
    void replaceAllStartsFromASelectedMatchOrTheCaret_data() {
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("findFirst");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        // Find has selected the match at 2 to 3. Replacing has to begin with that selected match
        // and not behind it, or the count would be 2.
        QTest::newRow("after Find") << 0 << true << "b"
                                    << "x b b b"
                                    << "3 items replaced.";
        QTest::newRow("nothing selected, caret at the start") << 0 << false << "b"
                                                              << "x b b b"
                                                              << "3 items replaced.";
        // Caret 3 is just behind the first match, which stays; those at 4 and 6 are replaced.
        QTest::newRow("nothing selected, two after the caret") << 3 << false << "b"
                                                               << "x a b b"
                                                               << "2 items replaced.";
        QTest::newRow("nothing selected, one after the caret") << 5 << false << "b"
                                                               << "x a a b"
                                                               << "1 items replaced.";
        // The replacement contains the pattern. The search must go on behind the inserted text, or
        // it would find its own "a" again and not come to an end.
        QTest::newRow("longer replacement ends") << 0 << true << "aa"
                                                 << "x aa aa aa"
                                                 << "3 items replaced.";
        // With the letters gone, x and the three blanks between them remain. Matches must still be
        // found although the text shrinks under the search.
        QTest::newRow("empty replacement deletes") << 0 << true << ""
                                                   << "x   "
                                                   << "3 items replaced.";
        // From caret 3 Find selects the match at 4, so replacing starts there and does not return
        // to the one at 2.
        QTest::newRow("matches before the start stay") << 3 << true << "b"
                                                       << "x a b b"
                                                       << "2 items replaced.";
    }

    void replaceAllStartsFromASelectedMatchOrTheCaret() {
        QFETCH(int, caret);
        QFETCH(bool, findFirst);
        QFETCH(QString, replacement);
        QFETCH(QString, result);
        QFETCH(QString, message);
        Open("page.html", "x a a a");
        SetSel(caret, caret);
        PressKey(Qt::Key_R, Qt::ControlModifier);
        TFReplace* replace = ReplaceWindow();
        QVERIFY(replace != nullptr && replace->isVisible());
        // focusWidget reports the focus of the active window, so the replace window has to be
        // active before the checks of Edit1 and Edit2 mean anything.
        Activate(replace);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(replace->Edit1));
        QTest::keyClicks(replace->Edit1, "a");
        QTest::keyClick(replace->Edit1, Qt::Key_Return); // on to the replacement
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(replace->Edit2));
        QTest::keyClicks(replace->Edit2, replacement);
        if (findFirst)
            QTest::keyClick(replace->Edit2, Qt::Key_Return); // Find
        QString shown;
        AnswerMessage("ReplacedMessage", shown);
        QTest::mouseClick(replace->ButAll, Qt::LeftButton);
        QCOMPARE(shown, message);
        QCOMPARE(SM()->text(), result);
        // Painting must be enabled once the run is over; a widget left with updates off no longer
        // redraws.
        QVERIFY(SM()->updatesEnabled());
    }

    // Each press replaces the match that is selected and then selects the next one, so n matches
    // take n + 1 presses: here four presses for three matches.
    void replaceOnceReplacesTheSelectedMatchAndFindsTheNext() {
        Open("page.html", "x a a a");
        PressKey(Qt::Key_R, Qt::ControlModifier);
        TFReplace* replace = ReplaceWindow();
        QVERIFY(replace != nullptr);
        replace->Edit1->setText("a");
        replace->Edit2->setText("bb");
        // Nothing selected yet: the first press only finds.
        QTest::mouseClick(replace->ButReplace, Qt::LeftButton);
        QCOMPARE(SM()->text(), QString("x a a a"));
        QCOMPARE(SelStart(), 2L);
        QTest::mouseClick(replace->ButReplace, Qt::LeftButton);
        QCOMPARE(SM()->text(), QString("x bb a a"));
        // "bb" is one byte longer than "a", so the second match has moved from 4 to 5. The search
        // must go on from the end of the inserted text.
        QCOMPARE(SelStart(), 5L);
        QCOMPARE(SelEnd(), 6L);
        QTest::mouseClick(replace->ButReplace, Qt::LeftButton);
        QCOMPARE(SM()->text(), QString("x bb bb a"));
        QString message;
        AnswerMessage("TheEndMessage", message);
        // The last match is replaced before the search for another fails, so the text has changed
        // by the time the end message shows.
        QTest::mouseClick(replace->ButReplace, Qt::LeftButton);
        QCOMPARE(SM()->text(), QString("x bb bb bb"));
        QCOMPARE(message, TheEnd);
    }

    void searchAgainOpensTheFindWindowFirstThenSearches() {
        Open("page.html", "abc abc");
        // The selected "abc" is what the find window is expected to offer as its pattern when F3
        // opens it.
        SetSel(0, 3);
        PressKey(Qt::Key_F3);
        QPointer<TFFind> find = Editor->FindWindow();
        QVERIFY(find != nullptr);
        QVERIFY(find->isVisible());
        QCOMPARE(find->Edit1->text(), QString("abc"));
        QCOMPARE(SelStart(), 0L); // opened, not searched
        QCOMPARE(SelEnd(), 3L);

        // Now the window exists and its box holds a pattern, so the same key searches. It starts
        // behind the selection at 0 to 3 and finds the match at 4.
        PressKey(Qt::Key_F3);
        QCOMPARE(SelStart(), 4L);
        QString message;
        AnswerMessage("TheEndMessage", message);
        PressKey(Qt::Key_F3);
        QCOMPARE(message, TheEnd);
        QCOMPARE(SelStart(), 4L);
        QCOMPARE(Owned<TFFind>().size(), qsizetype(1));

        // An empty box shows the window instead of searching.
        find->hide();
        find->Edit1->clear();
        // With nothing selected there is no text to offer as a pattern, so the box stays empty and
        // F3 has to bring the window back. The caret at 0 shows that no search was made.
        SetSel(0, 0);
        PressKey(Qt::Key_F3);
        QVERIFY(find->isVisible());
        QCOMPARE(SelStart(), 0L);
    }

    void findWindowIsHiddenOnCloseAndReused_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "box";
    }

    void findWindowIsHiddenOnCloseAndReused() {
        QFETCH(QString, how);
        Open("page.html", "abc abc");
        PressKey(Qt::Key_F, Qt::ControlModifier);
        // A QPointer turns null by itself when its object is destroyed. That lets the test tell a
        // window that was merely hidden from one that was deleted.
        QPointer<TFFind> find = FindWindow();
        QVERIFY(find != nullptr);
        QVERIFY(find->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!find->isModal());
        QTest::keyClicks(find->Edit1, "abc");
        if (how == "button")
            QTest::mouseClick(find->ButClose, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(find->Edit1, Qt::Key_Escape);
        else
            find->close();
        QVERIFY(!find.isNull());
        QVERIFY(!find->isVisible());

        PressKey(Qt::Key_F, Qt::ControlModifier);
        // It must be the same object, still holding the pattern typed before it was hidden.
        QCOMPARE(FindWindow(), find.data());
        QVERIFY(find->isVisible());
        QCOMPARE(find->Edit1->text(), QString("abc"));
        QCOMPARE(Owned<TFFind>().size(), qsizetype(1));

        PressKey(Qt::Key_R, Qt::ControlModifier);
        QPointer<TFReplace> replace = ReplaceWindow();
        QVERIFY(replace != nullptr);
        QVERIFY(replace->windowFlags() & Qt::WindowStaysOnTopHint);
        replace->Edit2->setText("xyz");
        QTest::keyClick(replace->Edit2, Qt::Key_Escape);
        QVERIFY(!replace->isVisible());
        // Selects the second "abc". The reopened replace window must show it in Edit1, while Edit2
        // keeps the "xyz" from before Escape.
        SetSel(4, 7);
        PressKey(Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(ReplaceWindow(), replace.data());
        QVERIFY(replace->isVisible());
        QCOMPARE(replace->Edit1->text(), QString("abc"));
        QCOMPARE(replace->Edit2->text(), QString("xyz"));

        Editor.reset(); // the windows go with their editor
        QVERIFY(find.isNull());
        QVERIFY(replace.isNull());
    }

    void saveKeepsTheLoadedLineBreaks_data() {
        QTest::addColumn<QString>("lineBreak");
        QTest::addColumn<bool>("byteOrderMark");
        QTest::newRow("CR LF") << "\r\n" << false;
        QTest::newRow("LF") << "\n" << false;
        QTest::newRow("CR") << "\r" << false;
        QTest::newRow("CR LF after a byte-order mark") << "\r\n" << true;
    }

    // The file is built with one kind of line break, gets a line typed in front, and is compared
    // byte for byte after saving. The break typed with Return must be written like the loaded
    // ones.
    void saveKeepsTheLoadedLineBreaks() {
        QFETCH(QString, lineBreak);
        QFETCH(bool, byteOrderMark);
        const std::string br = lineBreak.toStdString();
        const std::string bom = byteOrderMark ? "\xEF\xBB\xBF" : "";
        Open("page.html", bom + "<p>" + br + "ё</p>" + br);
        // The caret stands at the start after loading, so the typed line comes first in the text.
        // In the saved file it must still come after the byte-order mark, which is written once
        // and is not part of the editable text.
        QTest::keyClicks(SM(), "<h1>");
        QTest::keyClick(SM(), Qt::Key_Return);
        PressKey(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(qmtest::ReadFile(Home->Path() / "page.html"),
                 bom + "<h1>" + br + "<p>" + br + "ё</p>" + br);
        QVERIFY(Editor->isVisible());
    }

    // An empty lexer name stands for no highlighting, where the style stays 0. The xml and
    // extensionless rows hold the same markup as the html row, so the choice must come from the
    // file name and not from the contents.
    void highlightingFollowsTheExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lexer");
        QTest::addColumn<int>("styleAt0");
        QTest::newRow("html") << "page.html"
                              << "<p>x</p>"
                              << "SynHTMLSyn1" << int(QsciLexerHTML::Tag);
        // The extension must be matched without regard to case.
        QTest::newRow("htm in capitals") << "PAGE.HTM"
                                         << "<p>x</p>"
                                         << "SynHTMLSyn1" << int(QsciLexerHTML::Tag);
        QTest::newRow("xhtml") << "page.xhtml"
                               << "<p>x</p>"
                               << "SynHTMLSyn1" << int(QsciLexerHTML::Tag);
        QTest::newRow("css") << "style.css"
                             << "p { color: red }"
                             << "SynCssSyn1" << int(QsciLexerCSS::Tag);
        QTest::newRow("xml: none") << "data.xml"
                                   << "<p>x</p>"
                                   << "" << 0;
        QTest::newRow("no extension: none") << "linkrel"
                                            << "<p>x</p>"
                                            << "" << 0;
    }

    void highlightingFollowsTheExtension() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, lexer);
        QFETCH(int, styleAt0);
        Open(name.toStdString(), text.toStdString());
        QCOMPARE(SM()->lexer() != nullptr ? SM()->lexer()->objectName() : QString(), lexer);
        // Styles the whole text at once, from 0 to the end. Scintilla otherwise styles text as it
        // is needed for display, so the style read next might not be set yet.
        SM()->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        QCOMPARE(int(SM()->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 0L)), styleAt0);
        // A lexer brings its own font for each style, which takes the place of the editor's font,
        // so the font is asked of whichever one is in force.
        const QFont font = SM()->lexer() != nullptr ? SM()->lexer()->font(0) : SM()->font();
        QVERIFY(font.fixedPitch());
        QCOMPARE(Editor->windowTitle(),
                 QString::fromStdString("Edit Template - " +
                                        (Home->Path() / name.toStdString()).string()));
    }

    void aFailedSaveShowsTheMessageAndKeepsTheText_data() {
        QTest::addColumn<bool>("andClose");
        QTest::newRow("Save") << false;
        QTest::newRow("Save and Close") << true;
    }

    void aFailedSaveShowsTheMessageAndKeepsTheText() {
        QFETCH(bool, andClose);
        Open("page.html", "<p>old</p>\n");
        const std::string path = (Home->Path() / "page.html").string();
        // Even a privileged user cannot write a file where a folder stands.
        fs::remove(path);
        fs::create_directory(path);
        // The typed text marks the editor as changed, which the star in the caption shows later.
        QTest::keyClicks(SM(), "new");
        QString message;
        AnswerMessage("SaveErrorMessage", message);
        // Save and Close must stop at the failed save: the window stays open with the text in it,
        // just as after a plain Save.
        if (andClose)
            Editor->findChild<QAction*>("Act_SaveAndClose")->trigger();
        else
            PressKey(Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(message.contains(QString::fromStdString(path)), qPrintable(message));
        // The system's own reason has to reach the message, next to the path.
        QVERIFY2(message.contains("Is a directory"), qPrintable(message));
        QCOMPARE(SM()->text(), QString("new<p>old</p>\n"));
        QCOMPARE(Editor->TemplateFile(), path);
        // Still not saved: the caption keeps its mark.
        QCOMPARE(Editor->windowTitle(), QString::fromStdString("*Edit Template - " + path));
        QVERIFY(Editor->isVisible());
    }

    void messagesShowAboveTheSearchWindowInFront_data() {
        QTest::addColumn<bool>("replaceAll");
        QTest::newRow("the end of Find") << false;
        QTest::newRow("count of Replace all") << true;
    }

    // The search window stays on top of others, so a box without that flag could open hidden
    // beneath it while blocking all input. The box must therefore belong to the search window and
    // carry the flag as well.
    void messagesShowAboveTheSearchWindowInFront() {
        QFETCH(bool, replaceAll);
        Open("page.html", "abc abc");
        QWidget* front = nullptr;
        if (replaceAll) {
            PressKey(Qt::Key_R, Qt::ControlModifier);
            front = ReplaceWindow();
        } else {
            PressKey(Qt::Key_F, Qt::ControlModifier);
            front = FindWindow();
        }
        QVERIFY(front != nullptr && front->isVisible());
        Activate(front);
        QVERIFY(front->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QWidget* owner = nullptr;
        bool onTop = false;
        QString shown;
        AnswerModal(replaceAll ? "ReplacedMessage" : "TheEndMessage", [&](QWidget* box) {
            // These are read while the box is open, since it may no longer exist once the call
            // that raised it returns.
            owner = box->parentWidget();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            shown = static_cast<QMessageBox*>(box)->text();
            // Closed by a key and not by a click on Ok, so that the checks at the end can show
            // whether the same Enter also reached the editor or the search window.
            QTest::keyClick(box, Qt::Key_Return);
        });
        if (replaceAll) {
            auto* replace = ReplaceWindow();
            QTest::keyClicks(replace->Edit1, "abc");
            QTest::keyClicks(replace->Edit2, "x");
            QTest::mouseClick(replace->ButAll, Qt::LeftButton);
            QCOMPARE(shown, QString("2 items replaced."));
        } else {
            auto* find = FindWindow();
            // "zzz" does not occur in the text, so the first search already ends in the message.
            QTest::keyClicks(find->Edit1, "zzz");
            QTest::keyClick(find->Edit1, Qt::Key_Return);
            QCOMPARE(shown, TheEnd);
        }
        QCOMPARE(owner, front);
        QVERIFY(onTop);
        // The Enter that closed the box went nowhere else.
        QCOMPARE(SM()->text(), QString(replaceAll ? "x x" : "abc abc"));
        QVERIFY(front->isVisible());
    }

    void closingWithUnsavedChangesAsks_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("Save") << QMessageBox::Save << true << QByteArray("new<p>old</p>");
        QTest::newRow("Discard") << QMessageBox::Discard << true << QByteArray("<p>old</p>");
        QTest::newRow("Cancel") << QMessageBox::Cancel << false << QByteArray("<p>old</p>");
    }

    // Typing "new" at the start makes the text differ from the file, so closing has to ask. Each
    // row then checks the window, the file and the caption against the answer given.
    void closingWithUnsavedChangesAsks() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, closed);
        QFETCH(QByteArray, file);
        Open("page.html", "<p>old</p>");
        const fs::path path = Home->Path() / "page.html";
        const QString title = QString::fromStdString("Edit Template - " + path.string());
        QCOMPARE(Editor->windowTitle(), title);
        QTest::keyClicks(SM(), "new");
        QCOMPARE(Editor->windowTitle(), "*" + title);
        QString question;
        AnswerModal("UnsavedChangesQuestion", [&](QWidget* modal) {
            auto* box = static_cast<QMessageBox*>(modal);
            question = box->text();
            box->button(answer)->click();
        });
        Editor->findChild<QAction*>("Act_Close")->trigger();
        QVERIFY2(question.contains(QString::fromStdString(path.string())), qPrintable(question));
        QCOMPARE(Editor->isVisible(), !closed);
        QCOMPARE(qmtest::ReadFile(path), file.toStdString());
        // Closing hides the window but does not destroy it, so the text can still be read here,
        // even after Discard.
        QCOMPARE(SM()->text(), QString("new<p>old</p>"));
        // Only a save removes the star. After Discard the window is closed, yet its text still
        // differs from the file.
        QCOMPARE(Editor->windowTitle(), answer == QMessageBox::Save ? title : "*" + title);

        // Nothing left to save: closing asks nothing.
        if (!closed) {
            // Reached in the Cancel row alone, where the window is still open with its changes.
            PressKey(Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(Editor->windowTitle(), title);
            QStringList asked;
            QTimer watcher;
            // No box is expected, so nothing is queued with AnswerModal. The repeating timer also
            // fires inside a modal box's event loop: it would note the box's name and dismiss it,
            // so the test fails with that name instead of hanging.
            QObject::connect(&watcher, &QTimer::timeout, [&asked] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked << box->objectName();
                    box->button(QMessageBox::Discard)->click();
                }
            });
            watcher.start(5);
            Editor->findChild<QAction*>("Act_Close")->trigger();
            watcher.stop();
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join(",")));
            QVERIFY(!Editor->isVisible());
        }
    }

    void newThenSaveAsksForAName_data() {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no extension added") << "fresh";
        QTest::newRow("style sheet") << "fresh.css";
    }

    void newThenSaveAsksForAName() {
        QFETCH(QString, chosen);
        Open("page.html", "<p>old</p>");
        QTest::mouseClick(Editor->findChild<QToolButton*>("tbAct_New"), Qt::LeftButton);
        QCOMPARE(Editor->windowTitle(), QString("Edit Template - New"));
        QCOMPARE(SM()->text(), QString());
        // Undo must not bring back the text of the previous file in what is now a new, unnamed
        // one.
        QVERIFY(!SM()->isUndoAvailable());
        QTest::keyClicks(SM(), "body {}");
        const QString folder = QString::fromStdString(Home->Dir());
        QStringList filters;
        // A text without a file has to ask for a name even on a plain Save. The filters are copied
        // while the dialog is open and compared after it has closed.
        AnswerModal("SD", [&](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            filters = dialog->nameFilters();
            // Folder and name are simply joined, which relies on Dir() ending in a separator.
            qmtest::TypeIntoPicker(dialog, folder + chosen);
        });
        PressKey(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(filters, (QStringList{"Web Files (*.htm *.html *.xhtml *.css)", "All files (*)"}));
        const fs::path written = Home->Path() / chosen.toStdString();
        QCOMPARE(qmtest::ReadFile(written), std::string("body {}"));
        // The chosen file becomes the editor's current one, in the caption too, while the page
        // loaded earlier keeps its contents.
        QCOMPARE(Editor->TemplateFile(), written.string());
        QCOMPARE(Editor->windowTitle(),
                 QString::fromStdString("Edit Template - " + written.string()));
        QCOMPARE(qmtest::ReadFile(Home->Path() / "page.html"), std::string("<p>old</p>"));
        // A save dialog may add the suffix of its filter; the name must be used exactly as typed.
        QVERIFY(!fs::exists(written.string() + ".htm"));
    }

    void saveAndCloseOfANewTextClosesWhenSaveAsIsCancelled() {
        Open("page.html", "<p>old</p>");
        Editor->findChild<QAction*>("Act_New")->trigger();
        QTest::keyClicks(SM(), "text");
        bool asked = false;
        // The flag proves that the dialog did appear; without it the test would also pass if the
        // window closed without asking.
        AnswerModal("SD", [&asked](QWidget* modal) {
            asked = true;
            static_cast<QDialog*>(modal)->reject();
        });
        Editor->findChild<QAction*>("Act_SaveAndClose")->trigger();
        QVERIFY(asked);
        QVERIFY(!Editor->isVisible());
        QCOMPARE(qmtest::ReadFile(Home->Path() / "page.html"), std::string("<p>old</p>"));
        // Apart from the page and the settings file nothing may lie in the folder, so the
        // cancelled save has left no file behind under any name.
        for (const auto& entry : fs::directory_iterator(Home->Path()))
            QVERIFY2(entry.path().filename() == "page.html" ||
                         entry.path().string() == SettingsFilePath(),
                     entry.path().c_str());
    }

    void menusToolBarAndContextMenuCarryTheCommands() {
        Open("page.html", "abc");
        // Lists the object names in order with "-" for a separator, so one comparison covers
        // content, order and grouping.
        const auto names = [](const QList<QAction*>& actions) {
            QStringList list;
            for (QAction* action : actions)
                list << (action->isSeparator() ? QString("-") : action->objectName());
            return list;
        };
        auto* fileMenu = Editor->findChild<QMenu*>("FileMenu");
        auto* editMenu = Editor->findChild<QMenu*>("EditMenu");
        QVERIFY(fileMenu != nullptr && editMenu != nullptr);
        QCOMPARE(fileMenu->title(), QString("&File"));
        QCOMPARE(editMenu->title(), QString("Edit"));
        QCOMPARE(names(fileMenu->actions()), (QStringList{"Act_New", "Act_SaveAs", "Act_Save", "-",
                                                          "Act_SaveAndClose", "Act_Close"}));
        QCOMPARE(
            names(editMenu->actions()),
            (QStringList{"EditUndo1", "-", "EditCut1", "EditCopy1", "EditPaste1", "EditDelete1",
                         "EditSelectAll1", "-", "Act_Find", "Act_FindNext", "ActPReplace"}));
        QCOMPARE(names(Editor->findChild<QToolBar*>("ToolBar1")->actions()),
                 (QStringList{"Act_New", "Act_Save", "-", "Act_Find", "ActPReplace"}));
        // An empty string stands for a command without a shortcut. toString gives the portable
        // form by default, so the names do not depend on the platform's language.
        const QList<std::pair<const char*, QString>> shortcuts = {
            {"Act_Save", "Ctrl+S"},       {"EditUndo1", "Ctrl+Z"},  {"EditCut1", "Ctrl+X"},
            {"EditCopy1", "Ctrl+C"},      {"EditPaste1", "Ctrl+V"}, {"EditDelete1", "Del"},
            {"EditSelectAll1", "Ctrl+A"}, {"Act_Find", "Ctrl+F"},   {"Act_FindNext", "F3"},
            {"ActPReplace", "Ctrl+R"},    {"Act_New", ""},          {"Act_Close", ""}};
        for (const auto& [name, keys] : shortcuts)
            QCOMPARE(Editor->findChild<QAction*>(name)->shortcut().toString(), keys);

        // The Edit menu is what a right click in the text shows.
        QMenu* shown = nullptr;
        // The menu runs its own event loop inside sendEvent. The timer is set beforehand so that
        // it fires in that loop, notes which menu is open and closes it; otherwise sendEvent would
        // not return.
        QTimer::singleShot(0, [&shown] {
            shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (shown != nullptr)
                shown->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                SM()->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(SM()->viewport(), &event);
        // The same menu object is expected, not a copy with equal entries.
        QCOMPARE(shown, editMenu);
    }

    void editingKeysWorkOnTheText() {
        Open("style.css", "abc");
        PressKey(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(SM()->selectedText(), QString("abc"));
        PressKey(Qt::Key_Delete);
        QCOMPARE(SM()->text(), QString());
        // One undo must restore the whole deleted selection.
        PressKey(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(SM()->text(), QString("abc"));
        // Esc does not close: closing never asks about changes.
        PressKey(Qt::Key_Escape);
        QVERIFY(Editor->isVisible());
    }

    void editTemplateShowsTheFileModallyAndKeepsItsPlace() {
        const fs::path path = Home->Path() / "cover.html";
        qmtest::WriteFile(path, "<p>cover</p>\r\n");
        QString title, text;
        bool modal = false;
        // EditTemplate returns only when its window is closed, so everything is read, resized and
        // closed from inside this handler. Nothing was edited, so closing raises no question.
        AnswerModal("FViewTemplate", [&](QWidget* window) {
            auto* editor = static_cast<TFViewTemplate*>(window);
            modal = editor->isModal();
            title = editor->windowTitle();
            text = editor->Editor()->text();
            editor->resize(640, 410);
            editor->findChild<QAction*>("Act_Close")->trigger();
        });
        EditTemplate(nullptr, path.string());
        QVERIFY(modal);
        QCOMPARE(title, QString::fromStdString("Edit Template - " + path.string()));
        // The file has CR LF, but the editor holds its line breaks as LF.
        QCOMPARE(text, QString("<p>cover</p>\n"));
        const TIniFile ini(SettingsFilePath());
        // The default of -1 makes a missing entry fail the check. The size must have been written
        // by the time EditTemplate returns.
        QCOMPARE(ini.ReadInteger("FViewTemplate", "Width", -1), 640);
        QCOMPARE(ini.ReadInteger("FViewTemplate", "Height", -1), 410);

        // The next editor opens where the last one was.
        TFViewTemplate again;
        QCOMPARE(again.size(), QSize(640, 410));

        // A missing file shows nothing.
        EditTemplate(nullptr, (Home->Path() / "missing.html").string());
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
    }
};

// Supplies a main with a QApplication that runs the private slots. The moc file included below is
// needed because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TemplateEditorTest)
#include "TemplateEditor_test.moc"
