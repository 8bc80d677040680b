// The book information dialog, alone, under the real builder and through the
// main window, driven by keys and clicks on the offscreen platform.

#include "app/CommonProc.h"
#include "app/USettings.h"
#include "app/Unit1.h"
#include "app/WorkFolders.h"
#include "core/UePubObject.h"
#include "dialogs/UBookInfo.h"
#include "jobs/LogLines.h"
#include "jobs/UePubProcessThread.h"
#include "markup/Base64Unit.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;
using qmtest::ClickButton;
using qmtest::TypeIntoPicker;

namespace {

// Two minutes in milliseconds, the upper limit for a build to end. The QTRY waits that take it
// return as soon as their condition holds, so the full time passes only when a test is about to
// fail.
constexpr int BuildTimeoutMs = 120000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A picture of that size in the given format, as its file bytes.
std::string PictureBytes(int width, int height, const char* format) {
    // RGB32 has no alpha channel, so the same image can be saved as PNG or as JPG. A new QImage
    // holds undefined pixels until it is filled.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes into `bytes`, which it only points to, and it has to be open for writing
    // before the image can be saved through it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Base64 laid out over lines of 60 characters, as FictionBook files carry it.
std::string FoldedBase64(const std::string& bytes) {
    const std::string flat = EncodeBase64(bytes);
    std::string folded;
    // Each piece starts on a new line with two spaces, and substr shortens the last one: 130
    // characters come out as 60, 60 and 10. Empty input still yields a single line break, which
    // FictionBook() counts as cover data.
    for (std::size_t i = 0; i < flat.size(); i += 60)
        folded += "\n  " + flat.substr(i, 60);
    return folded + "\n";
}

// Builds a minimal book with fixed author, title, annotation and language, which the tests then
// expect in the dialog. `coverName` serves both as the link in the cover page and as the id of the
// binary element, so the two match.
std::string FictionBook(const std::string& coverBase64,
                        const std::string& coverName = "cover.png") {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                       "xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
                       "<description><title-info>\n"
                       "<author><first-name>Anna</first-name><last-name>Berg</last-name></author>\n"
                       "<book-title>Small Book</book-title>\n"
                       "<annotation><p>About it.</p></annotation>\n"
                       "<coverpage><image l:href=\"#" +
                       coverName +
                       "\"/></coverpage>\n"
                       "<lang>de</lang>\n"
                       "</title-info></description>\n"
                       "<body><section><title><p>One</p></title><p>Text.</p></section></body>\n";
    // Without cover data only the binary element is left out. The cover page link stays, giving a
    // book that names a picture it doesn't contain.
    if (!coverBase64.empty())
        text += "<binary id=\"" + coverName + "\" content-type=\"image/png\">" + coverBase64 +
                "</binary>\n";
    return text + "</FictionBook>\n";
}

// Brings the window to the front so that key events and focus checks refer to it. The result of
// the wait is not checked: a window that fails to become active shows up in the focus checks that
// follow.
void Activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    [[maybe_unused]] bool active = QTest::qWaitForWindowActive(window);
}

// Finds a child by object name and type at any depth. A wrong name or type ends the whole test
// program through qFatal, so callers use the pointer without testing it. A base class such as
// QWidget will do for T when the exact type doesn't matter.
template <class T> T* Control(QWidget* dialog, const char* name) {
    T* control = dialog->findChild<T*>(name);
    if (control == nullptr)
        qFatal("no control %s", name);
    return control;
}

// Gives an empty string when no widget has the focus, so a comparison with an expected name fails
// cleanly instead of reading through a null pointer.
QString FocusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus == nullptr ? QString() : focus->objectName();
}

// The size of the picture now in the preview, or QSize() when there is none. The separate case
// matters for comparisons: a null pixmap reports 0 x 0, while QSize() is -1 x -1.
QSize PreviewSize(QWidget* dialog) {
    const QPixmap shown = Control<QLabel>(dialog, "Image1")->pixmap();
    return shown.isNull() ? QSize() : shown.size();
}

// On the mark of an option or check box: a wide one takes clicks only on its
// mark and text.
void ClickMark(QWidget* dialog, const char* name) {
    auto* option = Control<QAbstractButton>(dialog, name);
    // The point is relative to the control: 6 pixels in from its left edge, halfway down. A click
    // here selects a radio button but toggles a check box, so for the latter the result depends on
    // its state before.
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
}

// A picture of that size as the 225 x 225 preview shows it.
QSize Fitted(int width, int height) {
    // The longer side becomes 225 and the other follows in whole numbers, rounded down: 300 x 600
    // gives 112 x 225, 100 x 400 gives 56 x 225.
    return QSize(width, height).scaled(225, 225, Qt::KeepAspectRatio);
}

bool PreviewShown(QWidget* dialog) {
    return !Control<QLabel>(dialog, "Image1")->pixmap().isNull();
}

// Answers every book information dialog that shows, counting them.
class TBookInfoAnswerer {
public:
    // A modal dialog blocks the code that opened it, so the answer has to come from a timer that
    // keeps firing in the dialog's own event loop. Dialogs are answered only while this object
    // lives: create it before the step that opens them and keep it until they are done.
    explicit TBookInfoAnswerer(std::function<void(QWidget* dialog, int index)> answer)
        : Answer(std::move(answer)) {
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            // Other modal windows are left alone. Busy is needed because an answer may itself
            // process events, for example while waiting for a window to become active. The timer
            // can then fire again, and without the flag the same dialog would be answered and
            // counted twice.
            QWidget* modal = QApplication::activeModalWidget();
            if (Busy || modal == nullptr || modal->objectName() != "FBookInfo")
                return;
            Busy = true;
            // The answer gets a zero-based index, and Count has already gone up when it runs.
            // Shown() therefore includes a dialog whose answer is still in progress, which is why
            // the window tests also wait for the worker to stop.
            Answer(modal, Count++);
            // The order of the two tests matters: the pointer is compared before it is used, since
            // a dialog the answer has closed may no longer exist.
            if (modal == QApplication::activeModalWidget() && modal->isVisible())
                static_cast<QDialog*>(modal)->reject(); // a failed check must not hang
            Busy = false;
        });
        Timer.start();
    }
    int Shown() const { return Count; }

private:
    QTimer Timer;
    std::function<void(QWidget*, int)> Answer;
    int Count = 0;
    bool Busy = false;
};

// The builder on this thread, asking through the real dialog.
class TDialogHost : public BuildHost {
public:
    // The callbacks only record what the builder reports, so a test can look at the lists once
    // Build() has returned.
    void BookWritten(const std::string& path) override { Books.push_back(path); }
    void ShowWriteError(const std::string& message) override { Errors.push_back(message); }
    TBookInfoOutcome AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                 const ePubSettings& settings) override {
        // Runs the dialog without a parent window and blocks the builder until it closes. The
        // builder's own `info` is passed on, so what the user accepts lands there directly.
        return AskBookInfoDialog(nullptr, mainSource, info, settings);
    }
    void StopAll() override { ++Stops; }
    void RestoreDefaultTemplate(TTemplateKind) override {}

    std::vector<std::string> Books, Errors;
    int Stops = 0;
};

// What one run of the dialog left behind. Info goes in with the starting values and is changed in
// place, so after a cancel it shows which of them survived.
struct TAsked {
    TBookInfoOutcome Outcome = TBookInfoOutcome::Ok;
    TBookInfo Info;
};

} // namespace

// Lets the outcome be a column type in a data table. The macro has to stand at global scope,
// outside the namespaces, and ahead of the code that uses the type in addColumn and QFETCH.
Q_DECLARE_METATYPE(qm::TBookInfoOutcome)

class BookInfoTest : public QObject {
    Q_OBJECT

private:
    // Window is declared after Home, so it is destroyed first and the scratch folder outlives it.
    // cleanup() keeps the same order by hand.
    std::unique_ptr<qmtest::TScratchHome> Home;
    std::unique_ptr<TForm1> Window;

    // Callers append names straight to this, as in HomeDir() + "tmp/", so it has to end with a
    // slash.
    std::string HomeDir() const { return Home->Dir(); }

    // Points the working and output folders into the scratch home and leaves the other settings at
    // their defaults. init() creates tmp but not out, so a test that builds a book has to create
    // out itself.
    ePubSettings Settings(bool keepTemp = false) const {
        ePubSettings settings;
        settings.TempDir = HomeDir() + "tmp/";
        settings.OutputDir = HomeDir() + "out/";
        settings.KeepTemp = keepTemp;
        return settings;
    }

    std::string Source(const std::string& name, const std::string& text) const {
        const fs::path path = Home->Path() / "src" / name;
        qmtest::WriteFile(path, text);
        return path.string();
    }

    // A page without title, author or language, so the dialog has nothing to take from the source.
    // Its choices then come from the settings file or the built-in defaults, and file names from
    // the source's own name.
    std::string HtmlSource(const std::string& name = "source.html") const {
        return Source(name, "<html><body><h1>One</h1><p>Text.</p></body></html>");
    }

    // The dialog for one source, `answer` acting on it once it shows. A check
    // that fails inside leaves the dialog cancelled, never waiting.
    TAsked Ask(const std::string& source, const std::function<void(QWidget*)>& answer,
               const ePubSettings& settings, TBookInfo start = {}) {
        TAsked asked;
        asked.Info = std::move(start);
        // The answer has to be armed before AskBookInfoDialog is called, because that call returns
        // only once the dialog has closed. A QCOMPARE or QVERIFY that fails inside `answer` leaves
        // just that lambda, so the code after it here still runs and the test goes on to its later
        // checks, though already marked as failed.
        AnswerModal("FBookInfo", [answer](QWidget* dialog) {
            Activate(dialog);
            answer(dialog);
            if (dialog->isVisible())
                static_cast<QDialog*>(dialog)->reject();
        });
        asked.Outcome = AskBookInfoDialog(nullptr, source, asked.Info, settings);
        return asked;
    }
    TAsked Ask(const std::string& source, const std::function<void(QWidget*)>& answer) {
        return Ask(source, answer, Settings());
    }

    // Returns which of the three choices are stored in the settings file. The section also holds
    // the window placement, such as State, which is written even on a cancel, so a plain test for
    // an empty section wouldn't show that nothing was remembered.
    std::vector<std::string> RememberedKeys() const {
        std::vector<std::string> keys;
        for (const auto& [key, value] : TIniFile(SettingsFilePath()).ReadSectionValues("FBookInfo"))
            if (key == "Language" || key == "coverPage" || key == "NameVar")
                keys.push_back(key);
        return keys;
    }

    // Chooses `path` in the cover picker that the next step opens.
    static void PickPicture(const QString& path) {
        // This only arms the answer, so call it before the click that opens the picker. The path
        // is captured by value because the lambda runs after this function has returned.
        AnswerModal("OpenPictureDialog1", [path](QWidget* modal) {
            auto* picker = static_cast<QFileDialog*>(modal);
            TypeIntoPicker(picker, path);
        });
    }

    // Writes the two folders to the settings file before the window is constructed, so that it
    // works inside the scratch home from the start. The window stays owned by the fixture, and
    // cleanup() closes it.
    TForm1& OpenWindow() {
        fs::create_directories(Home->Path() / "tmp");
        fs::create_directories(Home->Path() / "out");
        TIniFile ini(SettingsFilePath());
        ini.WriteString("AdvSett", "TempDir", HomeDir() + "tmp/");
        ini.WriteString("Edits", "E_Path", HomeDir() + "out/");
        Window = std::make_unique<TForm1>();
        Window->show();
        Activate(Window.get());
        return *Window;
    }

    void PressConvert(TForm1& window) {
        Activate(&window);
        QTest::keyClick(&window, Qt::Key_F9);
    }

    QStringList Results() const {
        QStringList items;
        for (const auto& path : Window->Results())
            items << Q(path);
        return items;
    }

private slots:
    // Runs before each test and again before each row of a data table. The job queue and the log
    // are reached through free functions and outlive a single test, so they are emptied here.
    // Otherwise a log line from an earlier row could satisfy a later check.
    void init() {
        Home = std::make_unique<qmtest::TScratchHome>();
        fs::create_directories(Home->Path() / "tmp");
        fs::create_directories(Home->Path() / "src");
        ClearJobs();
        LogLines().Clear();
    }

    // The order matters. Emptying the queue leaves the worker no further jobs, the wait lets it
    // finish the current one, and only then do the window and at last the folder it works in go
    // away.
    void cleanup() {
        ClearJobs();
        if (Window) {
            Window->close();
            QTRY_VERIFY_WITH_TIMEOUT(!Window->WorkerRunning(), BuildTimeoutMs);
            Window.reset();
        }
        Home.reset();
    }

    // option1 is the readable form, "author. name.epub", in the original script. option2 is
    // transliterated, with words capitalised and joined by underscores, so "Война и мир" becomes
    // "Voyna_I_Mir".
    void fileNameOptionsFollowAuthorAndName_data() {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("option1");
        QTest::addColumn<QString>("option2");
        QTest::newRow("Cyrillic author") << "Лев Толстой"
                                         << "Война и мир"
                                         << "Лев Толстой. Война и мир.epub"
                                         << "Lev_Tolstoy_Voyna_I_Mir.epub";
        QTest::newRow("several authors, the first as typed") << "john smith; jane doe"
                                                             << "my book"
                                                             << "john smith. my book.epub"
                                                             << "John_Smith_My_Book.epub";
        // Differs from the row above only in having a single author. That is enough for the first
        // option to capitalise the name, while a list separated by a semicolon gives its first
        // author unchanged.
        QTest::newRow("one author, capitalised") << "john smith"
                                                 << "my book"
                                                 << "John Smith. my book.epub"
                                                 << "John_Smith_My_Book.epub";
        // Nine forbidden characters stand between the ten letters a to j, and only the letters
        // remain. With no author the ". " separator is left out as well.
        QTest::newRow("forbidden characters dropped") << ""
                                                      << "a?b:c<d>e\"f*g\\h/i|j"
                                                      << "abcdefghij.epub"
                                                      << "Abcdefghij.epub";
        // Nothing to compose from: the names composed before stay.
        QTest::newRow("empty author and name") << ""
                                               << ""
                                               << "source.epub"
                                               << "Source.epub";
    }

    void fileNameOptionsFollowAuthorAndName() {
        QFETCH(QString, author);
        QFETCH(QString, name);
        QFETCH(QString, option1);
        QFETCH(QString, option2);
        const std::string source = HtmlSource("source.html");
        QStringList captions;
        const TAsked asked = Ask(source, [&](QWidget* dialog) {
            auto* edit1 = Control<QLineEdit>(dialog, "Edit1");
            auto* edit2 = Control<QLineEdit>(dialog, "Edit2");
            // Before anything is typed, the third option already carries the name of the source
            // file with its extension replaced.
            QCOMPARE(Control<QRadioButton>(dialog, "RadioButton3")->text(), QString("source.epub"));
            QCOMPARE(FocusName(), QString("Edit1"));
            // setText alone doesn't recompose the names; that happens when the focus leaves the
            // box. Hence the Tab after each of the two fields.
            edit1->setText(name);
            QTest::keyClick(edit1, Qt::Key_Tab); // leaving Name composes
            QCOMPARE(FocusName(), QString("Edit2"));
            edit2->setText(author);
            QTest::keyClick(edit2, Qt::Key_Tab); // and so does leaving Author
            QVERIFY(FocusName() != "Edit2");
            for (const char* option : {"RadioButton1", "RadioButton2"})
                captions << Control<QRadioButton>(dialog, option)->text();
            ClickMark(dialog, "RadioButton2");
            ClickButton(dialog, "ButOk");
        });
        // The captions are compared after the dialog has closed, where a failure ends the test
        // function itself and not just the lambda. In the last row the names stay as they were,
        // yet title and author are still stored empty.
        QCOMPARE(captions, (QStringList{option1, option2}));
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        QVERIFY(asked.Info.Accepted);
        QCOMPARE(Q(asked.Info.EpubFileName), option2);
        QCOMPARE(Q(asked.Info.Title), name);
        QCOMPARE(Q(asked.Info.Author), author);
    }

    void customFileNameIsKeptAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("forbidden characters kept") << "a?b:c<d>e\"f*g|h"
                                                   << "a?b:c<d>e\"f*g|h";
        QTest::newRow("no extension added") << "Author. Title"
                                            << "Author. Title";
        // The limit counts characters, not bytes: the 255 Cyrillic letters that remain take 510
        // bytes in UTF-8.
        QTest::newRow("cut to 255 characters")
            << QString(300, QChar(0x0436)) << QString(255, QChar(0x0436));
    }

    void customFileNameIsKeptAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            auto* edit8 = Control<QLineEdit>(dialog, "Edit8");
            ClickMark(dialog, "RadioButton4");
            edit8->setFocus();
            edit8->setText(typed);
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        QCOMPARE(Q(asked.Info.EpubFileName), stored);
        // NameVar holds the number of the chosen option, 4 for RadioButton4. The default of 0
        // matches no option, so a missing key fails the check.
        QCOMPARE(TIniFile(SettingsFilePath()).ReadInteger("FBookInfo", "NameVar", 0), 4);
    }

    // Follows the focus policy of the custom name box as the options change. On first use option 1
    // is selected, so the box starts outside the tab order, joins it with option 4 and leaves it
    // again when option 1 returns.
    void customNameBoxIsInTheTabOrderOnlyWithItsOption() {
        Ask(HtmlSource(), [](QWidget* dialog) {
            auto* edit8 = Control<QLineEdit>(dialog, "Edit8");
            QVERIFY(!(edit8->focusPolicy() & Qt::TabFocus));
            ClickMark(dialog, "RadioButton4");
            QVERIFY(edit8->focusPolicy() & Qt::TabFocus);
            QTest::keyClick(Control<QRadioButton>(dialog, "RadioButton4"), Qt::Key_Tab);
            QCOMPARE(FocusName(), QString("Edit8"));
            ClickMark(dialog, "RadioButton1");
            QVERIFY(!(edit8->focusPolicy() & Qt::TabFocus));
            ClickButton(dialog, "ButCancel");
        });
    }

    // Runs the builder directly on this thread, with the real dialog but no main window. The
    // remembered option 4 is selected with nothing typed, and the book is named after its source
    // instead: "Plain Source.html" becomes "Plain Source.epub".
    void nameVarFourWithAnEmptyBoxNamesTheBookAfterItsSource() {
        TIniFile(SettingsFilePath()).WriteInteger("FBookInfo", "NameVar", 4);
        InstallStyleSheet();
        InstallFonts();
        EnsureDefaultTemplates({});
        const std::string source = HtmlSource("Plain Source.html");
        TePubCell job;
        // There is no window here to fill the job, so the advanced settings are copied into it
        // field by field.
        const TAdvancedSettings adv = LoadAdvancedSettings();
        job.Settings = Settings();
        job.Settings.AskBookInfo = true;
        job.Settings.TemplatesDir = TemplatesFolder();
        job.Settings.SimplePage = adv.SimplePage;
        job.Settings.TitlePage = adv.TitlePage;
        job.Settings.CoverPage = adv.CoverPage;
        job.Settings.LinkRel = adv.LinkRel;
        job.Settings.ImgSrc = adv.ImgSrc;
        job.Settings.CssFiles = adv.CssFiles;
        job.Settings.SourceFiles = source;
        job.Sources = source;
        job.CssList = adv.CssFiles;
        fs::create_directories(Home->Path() / "out");
        TDialogHost host;
        // Stays false if the dialog doesn't appear at all, so the check after the build also
        // proves that it was shown.
        bool checked = false;
        AnswerModal("FBookInfo", [&](QWidget* dialog) {
            checked = Control<QRadioButton>(dialog, "RadioButton4")->isChecked() &&
                      Control<QLineEdit>(dialog, "Edit8")->text().isEmpty();
            ClickButton(dialog, "ButOk");
        });
        TEPubObject builder(job, host);
        // Returns after the dialog has been answered and the build has run, so the host's list can
        // be read right away without waiting.
        builder.Build();
        QVERIFY(checked);
        QCOMPARE(host.Books, (std::vector<std::string>{HomeDir() + "out/Plain Source.epub"}));
    }

    void identifierTimeAndLanguageLimits() {
        // Longer than an identifier by six characters: the 8-4-4-4-12 form has 32 digits and 4
        // hyphens, 36 in total. The first 36 of these 42 are what should come back.
        const QString typedId = "0123456789ABCDEF0123456789ABCDEF0123456789"; // 42
        QString defaultId, defaultTime;
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            Control<QTabWidget>(dialog, "PageControl1")->setCurrentIndex(1);
            auto* id = Control<QLineEdit>(dialog, "E_DI_ID");
            auto* language = Control<QLineEdit>(dialog, "Edit7");
            defaultId = id->text();
            defaultTime = Control<QLineEdit>(dialog, "Edit6")->text();
            // Selecting the old text first makes the typed keys replace it instead of adding to
            // it.
            id->selectAll();
            QTest::keyClicks(id, typedId);
            QCOMPARE(id->text(), typedId); // typed whole, cut when taken
            language->selectAll();
            // The language box limits the typing itself and stops after "deu". The identifier box
            // above behaves differently: it shows the whole text and is cut only on OK.
            QTest::keyClicks(language, "deutsch");
            QCOMPARE(language->text(), QString("deu"));
            QTest::keyClick(language, Qt::Key_Return, Qt::ControlModifier);
        });
        QVERIFY2(
            QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                .match(defaultId)
                .hasMatch(),
            qPrintable(defaultId));
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                     .match(defaultTime)
                     .hasMatch(),
                 qPrintable(defaultTime));
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        QCOMPARE(Q(asked.Info.Identifier), typedId.left(36));
        // The time was not touched, so it has to come back exactly as the dialog proposed it.
        QCOMPARE(Q(asked.Info.ModifiedTime), defaultTime);
        QCOMPARE(asked.Info.Language, std::string("deu"));
    }

    // What a source says of itself is the default; a FictionBook id gives
    // the same identifier every time the book is opened.
    void sourceMetadataIsTheDefault() {
        // The title has a double space and a line break inside, which are expected to collapse to
        // single spaces. Of the language tag "fr-CA" only the main part, "fr", is kept.
        const std::string page =
            Source("page.html", "<html lang=\"fr-CA\"><head><title>Le  Long\n Voyage</title>"
                                "<meta name=\"author\" content=\"Anne Roy\"></head>"
                                "<body><p>Texte.</p></body></html>");
        const TAsked asked = Ask(page, [](QWidget* dialog) {
            QCOMPARE(Control<QLineEdit>(dialog, "Edit1")->text(), QString("Le Long Voyage"));
            QCOMPARE(Control<QLineEdit>(dialog, "Edit2")->text(), QString("Anne Roy"));
            QCOMPARE(Control<QLineEdit>(dialog, "Edit7")->text(), QString("fr"));
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(asked.Info.Title, std::string("Le Long Voyage"));

        std::string fb2 = FictionBook("");
        // The 13 characters replaced are the closing tag itself. The new text begins with the same
        // tag, so in effect the document-info block is inserted right after it.
        fb2.replace(fb2.find("</title-info>"), 13,
                    "</title-info><document-info><id>{6a3e1f0c-2b4d-4e8f-9a1b-3c5d7e9f0a2b}</id>"
                    "</document-info>");
        const std::string book = Source("book.fb2", fb2);
        for (int open = 0; open < 2; ++open) {
            const TAsked again = Ask(book, [](QWidget* dialog) { ClickButton(dialog, "ButOk"); });
            // The id from the book loses its braces and is put in capitals. Opening the book twice
            // shows that the identifier comes from the source and isn't generated for each dialog.
            QCOMPARE(again.Info.Identifier, std::string("6A3E1F0C-2B4D-4E8F-9A1B-3C5D7E9F0A2B"));
        }
    }

    // `how` is either "close", "esc" or the object name of the button to click.
    void cancelAndBreakWriteNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<TBookInfoOutcome>("outcome");
        QTest::newRow("close box") << "close" << TBookInfoOutcome::Cancel;
        QTest::newRow("Esc") << "esc" << TBookInfoOutcome::Cancel;
        QTest::newRow("Cancel button") << "ButCancel" << TBookInfoOutcome::Cancel;
        QTest::newRow("Break button") << "btBreak" << TBookInfoOutcome::Break;
    }

    void cancelAndBreakWriteNothing() {
        QFETCH(QString, how);
        QFETCH(TBookInfoOutcome, outcome);
        // Accepted starts as true so that the test can see it being cleared. The other two values
        // must come through unchanged, since the dialog may write its fields back only on OK.
        TBookInfo start;
        start.Title = "kept";
        start.EpubFileName = "kept.epub";
        start.Accepted = true;
        bool closed = false;
        const TAsked asked = Ask(
            HtmlSource(),
            [&](QWidget* dialog) {
                // Changes a field or choice of each remembered kind, so that a value written by
                // mistake would show up in RememberedKeys().
                Control<QLineEdit>(dialog, "Edit1")->setText("changed");
                Control<QLineEdit>(dialog, "Edit7")->setText("fr");
                ClickMark(dialog, "CheckBox1");
                ClickMark(dialog, "RadioButton3");
                if (how == "close")
                    dialog->close();
                else if (how == "esc")
                    QTest::keyClick(Control<QLineEdit>(dialog, "Edit1"), Qt::Key_Escape);
                else
                    ClickButton(dialog, qPrintable(how));
                // Read before Ask() falls back to rejecting the dialog, so it tells whether the
                // tested way of leaving closed it on its own.
                closed = !dialog->isVisible();
            },
            Settings(), start);
        QVERIFY(closed);
        QCOMPARE(asked.Outcome, outcome);
        QVERIFY(!asked.Info.Accepted);
        QCOMPARE(asked.Info.Title, std::string("kept"));
        QCOMPARE(asked.Info.EpubFileName, std::string("kept.epub"));
        QVERIFY(RememberedKeys().empty());
        // The placement is the window's own and is kept however it closes.
        QVERIFY(TIniFile(SettingsFilePath()).ReadInteger("FBookInfo", "State", -1) == 2);
    }

    // `page` is the tab that has to be in front before the `from` control can take the focus.
    void enterMovesTheFocusOn_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("Name") << 0 << "Edit1"
                              << "Edit2";
        QTest::newRow("Author") << 0 << "Edit2"
                                << "Edit5";
        QTest::newRow("cover box") << 0 << "Edit5"
                                   << "CheckBox1";
        QTest::newRow("check box") << 0 << "CheckBox1"
                                   << "RadioButton1";
        QTest::newRow("ID") << 1 << "E_DI_ID"
                            << "Edit7";
        QTest::newRow("Language") << 1 << "Edit7"
                                  << "Edit6";
    }

    void enterMovesTheFocusOn() {
        QFETCH(int, page);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            Control<QTabWidget>(dialog, "PageControl1")->setCurrentIndex(page);
            auto* control = Control<QWidget>(dialog, qPrintable(from));
            control->setFocus();
            QCOMPARE(FocusName(), from);
            auto* check = Control<QCheckBox>(dialog, "CheckBox1");
            // The state is noted before the keys are sent, to show that Enter neither toggles the
            // check box nor alters the name.
            const bool checkedBefore = check->isChecked();
            const QString nameBefore = Control<QLineEdit>(dialog, "Edit1")->text();
            QTest::keyClick(control, Qt::Key_Return);
            QCOMPARE(FocusName(), to);
            QVERIFY(dialog->isVisible()); // swallowed: no button took it
            // The second Enter goes to whichever control has just received the focus, this time as
            // the keypad key. In the "cover box" row that is the check box, where a toggle would
            // be noticed.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
            QVERIFY(dialog->isVisible());
            QCOMPARE(check->isChecked(), checkedBefore);
            QCOMPARE(Control<QLineEdit>(dialog, "Edit1")->text(), nameBefore);
            ClickButton(dialog, "ButCancel");
        });
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Cancel);
    }

    // Key and modifiers travel as plain int columns and are cast back to the Qt types when the key
    // is sent.
    void ctrlEnterPressesOk_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Return in Name")
            << "Edit1" << int(Qt::Key_Return) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Enter on the keypad")
            << "Edit2" << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier);
        QTest::newRow("Ctrl+Return in Description")
            << "Memo2" << int(Qt::Key_Return) << int(Qt::ControlModifier);
    }

    void ctrlEnterPressesOk() {
        QFETCH(QString, where);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            auto* control = Control<QWidget>(dialog, qPrintable(where));
            if (where == "Memo2") {
                // Memo2 is on the second tab, which has to be in front before the box can take the
                // focus. It gets two lines so that the conversion of line breaks can be checked
                // below.
                Control<QTabWidget>(dialog, "PageControl1")->setCurrentIndex(1);
                static_cast<QPlainTextEdit*>(control)->setPlainText("line one\nline two");
            }
            control->setFocus();
            QTest::keyClick(control, static_cast<Qt::Key>(key),
                            static_cast<Qt::KeyboardModifiers>(modifiers));
        });
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        // Language, coverPage and NameVar are written on OK, so three keys confirm that the whole
        // OK path ran and not just that the dialog closed.
        QCOMPARE(RememberedKeys().size(), std::size_t(3));
        if (where == "Memo2")
            QCOMPARE(asked.Info.Description, std::string("line one\r\nline two"));
    }

    void f3InTheCoverBoxOpensThePicker() {
        const std::string picture = Source("wide.png", PictureBytes(450, 150, "PNG"));
        QStringList filters;
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            auto* cover = Control<QLineEdit>(dialog, "Edit5");
            cover->setFocus();
            // Armed from inside the first dialog, before the F3 key that opens the picker. The key
            // press returns only after the picker has closed, so capturing local variables by
            // reference is fine here.
            AnswerModal("OpenPictureDialog1", [&](QWidget* modal) {
                auto* picker = static_cast<QFileDialog*>(modal);
                filters = picker->nameFilters();
                TypeIntoPicker(picker, Q(picture));
            });
            QTest::keyClick(cover, Qt::Key_F3);
            QCOMPARE(cover->text(), Q(picture));
            // Asks the dialog for its own focus widget, which is known even if the window isn't
            // active again yet after the picker has closed.
            QCOMPARE(dialog->focusWidget(), cover);
            // 450 x 150 is scaled by one half, so the wide side fills the 225 pixels and the
            // height becomes 75.
            QCOMPARE(PreviewSize(dialog), QSize(225, 75));
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(filters, (QStringList{"All (*.gif *.jpg *png)", "GIF Image (*.gif)",
                                       "JPEG Image File (*.jpg)", "PNG Image (*.png)"}));
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        QCOMPARE(asked.Info.CoverName, picture);
        QCOMPARE(asked.Info.CoverData, EncodeBase64(qmtest::ReadFile(picture)));
    }

    void coverPickerClearAndAPictureThatWillNotLoad() {
        const std::string tall = Source("tall.jpg", PictureBytes(100, 400, "JPG"));
        const std::string broken = Source("broken.jpg", "not a picture at all");
        bool warned = false;
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            auto* cover = Control<QLineEdit>(dialog, "Edit5");
            PickPicture(Q(tall));
            QTest::mouseClick(Control<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
            QCOMPARE(PreviewSize(dialog), Fitted(100, 400));
            // The second button clears the name and the preview together. The picture is then
            // chosen again, so that a preview is in place when the broken file follows.
            QTest::mouseClick(Control<QToolButton>(dialog, "SpeedButton2"), Qt::LeftButton);
            QVERIFY(cover->text().isEmpty());
            QVERIFY(!PreviewShown(dialog));

            PickPicture(Q(tall));
            QTest::mouseClick(Control<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
            PickPicture(Q(broken));
            // Two modal windows follow from the next click, first the picker and then the error
            // box. Both answers have to be ready beforehand, because the click doesn't return
            // until both are closed.
            AnswerModal("PictureError", [&](QWidget* box) {
                warned = true;
                static_cast<QMessageBox*>(box)->accept();
            });
            QTest::mouseClick(Control<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
            QCOMPARE(cover->text(), Q(broken));
            QCOMPARE(PreviewSize(dialog), Fitted(100, 400)); // the previous picture stays
            ClickButton(dialog, "ButOk");
        });
        QVERIFY(warned);
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        // OK encodes the file named in the box, not the picture still on show, so here preview and
        // stored data come from different files.
        QCOMPARE(asked.Info.CoverData, EncodeBase64("not a picture at all"));
    }

    void aChosenCoverGoneBeforeOkGivesNoData() {
        const std::string picture = Source("gone.png", PictureBytes(20, 20, "PNG"));
        const TAsked asked = Ask(HtmlSource(), [&](QWidget* dialog) {
            PickPicture(Q(picture));
            QTest::mouseClick(Control<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
            QVERIFY(PreviewShown(dialog));
            // The preview is already loaded at this point, but the cover data is read from the
            // file on OK. With the file gone the name is still returned and the data stays empty.
            fs::remove(picture);
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(asked.Info.CoverName, picture);
        QVERIFY(asked.Info.CoverData.empty());
    }

    void rememberedChoicesAtCreation_data() {
        QTest::addColumn<QString>("iniText");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("coverPage");
        QTest::addColumn<QString>("option");
        QTest::newRow("first use") << ""
                                   << "ru" << true << "RadioButton1";
        QTest::newRow("remembered") << "[FBookInfo]\nLanguage=fr\ncoverPage=0\nNameVar=3\n"
                                    << "fr" << false << "RadioButton3";
        // Section and key are written in lower case here, and the option is still found: names in
        // the settings file match regardless of case. The missing keys fall back to "ru" and a
        // checked cover box.
        QTest::newRow("custom name") << "[fbookinfo]\nnamevar=4\n"
                                     << "ru" << true << "RadioButton4";
        QTest::newRow("option out of range") << "[FBookInfo]\nNameVar=7\n"
                                             << "ru" << true << "RadioButton1";
    }

    void rememberedChoicesAtCreation() {
        QFETCH(QString, iniText);
        QFETCH(QString, language);
        QFETCH(bool, coverPage);
        QFETCH(QString, option);
        // The file has to be in place before the dialog is created, as the choices are read at
        // that moment. The "first use" row writes an empty file.
        qmtest::WriteFile(SettingsFilePath(), iniText.toStdString());
        Ask(HtmlSource(), [&](QWidget* dialog) {
            QCOMPARE(Control<QLineEdit>(dialog, "Edit7")->text(), language);
            QCOMPARE(Control<QCheckBox>(dialog, "CheckBox1")->isChecked(), coverPage);
            QVERIFY(Control<QRadioButton>(dialog, qPrintable(option))->isChecked());
            QCOMPARE(Control<QTabWidget>(dialog, "PageControl1")->currentIndex(), 0);
            ClickButton(dialog, "ButCancel");
        });
    }

    void okRemembersChoicesForTheNextDialog() {
        const std::string source = HtmlSource();
        TAsked asked = Ask(source, [](QWidget* dialog) {
            Control<QLineEdit>(dialog, "Edit7")->setText("it");
            // The box starts checked on first use, so this one click turns it off. That explains
            // the "0" stored for coverPage and InsertCover being false below.
            ClickMark(dialog, "CheckBox1");
            ClickMark(dialog, "RadioButton2");
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(asked.Info.Language, std::string("it"));
        QVERIFY(!asked.Info.InsertCover);
        const TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ReadString("FBookInfo", "Language", ""), std::string("it"));
        QCOMPARE(ini.ReadString("FBookInfo", "coverPage", ""), std::string("0"));
        QCOMPARE(ini.ReadString("FBookInfo", "NameVar", ""), std::string("2"));

        // The next dialog starts from them; a Cancel there changes nothing.
        for (int round = 0; round < 2; ++round) {
            // Each round changes the language and the option and then cancels. The second round is
            // the real proof: it would find "es" and option 4 if the first cancel had stored
            // anything.
            asked = Ask(source, [](QWidget* dialog) {
                QCOMPARE(Control<QLineEdit>(dialog, "Edit7")->text(), QString("it"));
                QVERIFY(!Control<QCheckBox>(dialog, "CheckBox1")->isChecked());
                QVERIFY(Control<QRadioButton>(dialog, "RadioButton2")->isChecked());
                Control<QLineEdit>(dialog, "Edit7")->setText("es");
                ClickMark(dialog, "RadioButton4");
                ClickButton(dialog, "ButCancel");
            });
            QCOMPARE(asked.Outcome, TBookInfoOutcome::Cancel);
        }
    }

    void fictionBookCoverPreview_data() {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("keepTemp");
        QTest::newRow("picture") << true << false;
        QTest::newRow("picture, temporary files kept") << true << true;
        QTest::newRow("not a picture") << false << false;
        QTest::newRow("not a picture, temporary files kept") << false << true;
    }

    void fictionBookCoverPreview() {
        QFETCH(bool, picture);
        QFETCH(bool, keepTemp);
        // The second text begins like a PNG file but can't be decoded, so the failure occurs while
        // loading the picture, after the Base64 data has been unpacked.
        const std::string bytes =
            picture ? PictureBytes(300, 600, "PNG") : std::string("\x89PNG but nothing else");
        const std::string source = Source("small.fb2", FictionBook(FoldedBase64(bytes)));
        // Kept working files sit in the root; the others in this process's run folder.
        const std::string decoded = HomeDir() + "tmp/quillmint/" +
                                    (keepTemp ? std::string() : qm::RunFolderName(getpid()) + "/") +
                                    "BookDir/cover.png";
        QSize preview;
        const TAsked asked = Ask(
            source,
            [&](QWidget* dialog) {
                preview = PreviewSize(dialog);
                QCOMPARE(Control<QLineEdit>(dialog, "Edit5")->text(), QString("cover.png"));
                ClickButton(dialog, "ButOk");
            },
            Settings(keepTemp));
        QCOMPARE(asked.Outcome, TBookInfoOutcome::Ok);
        QCOMPARE(preview, picture ? Fitted(300, 600) : QSize());
        bool logged = false;
        // rfind with position 0 is a test for a prefix: the log line has to start with the full
        // path of the decoded file, while the error text after it is left open.
        for (const auto& line : LogLines().Lines())
            logged = logged || line.rfind("LoadFromFile(" + decoded + ") : ", 0) == 0;
        // A failed load is logged exactly when the cover is not a picture. The dialog can still be
        // accepted, and the bytes are returned as they were.
        QCOMPARE(logged, !picture);
        // The decoded cover has to be gone once the dialog has closed, unless temporary files are
        // kept.
        QCOMPARE(fs::exists(decoded), keepTemp);
        QCOMPARE(asked.Info.CoverName, std::string("cover.png"));
        QCOMPARE(asked.Info.CoverData, EncodeBase64(bytes)); // without the line breaks
    }

    void fictionBookWithoutCoverDataShowsItsName() {
        // The book links to missing.png but has no binary element for it. The name is still shown
        // and returned, with no preview and no data.
        const std::string source = Source("nocover.fb2", FictionBook("", "missing.png"));
        const TAsked asked = Ask(source, [](QWidget* dialog) {
            QCOMPARE(Control<QLineEdit>(dialog, "Edit5")->text(), QString("missing.png"));
            QVERIFY(!PreviewShown(dialog));
            QCOMPARE(Control<QLineEdit>(dialog, "Edit1")->text(), QString("Small Book"));
            QCOMPARE(Control<QLineEdit>(dialog, "Edit7")->text(), QString("de"));
            QCOMPARE(Control<QPlainTextEdit>(dialog, "Memo2")->toPlainText(), QString("About it."));
            ClickButton(dialog, "ButOk");
        });
        QCOMPARE(asked.Info.CoverName, std::string("missing.png"));
        QVERIFY(asked.Info.CoverData.empty());
        QCOMPARE(asked.Info.Title, std::string("Small Book"));
    }

    void anUnreadableFictionBookShowsNoDialog() {
        const std::string source = Source("empty.fb2", "");
        bool shown = false;
        QTimer watch;
        watch.setInterval(10);
        // Notices a modal window of whatever name and closes it at once, so that an unexpected
        // dialog fails the test instead of blocking it.
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown = true;
                static_cast<QDialog*>(modal)->reject();
            }
        });
        watch.start();
        TBookInfo info;
        info.Title = "kept";
        info.Accepted = true;
        // Called directly, because Ask() would arm an answer for a dialog that must not appear.
        // The result is the same as for a cancel: Accepted is cleared and the title stays.
        const TBookInfoOutcome outcome = AskBookInfoDialog(nullptr, source, info, Settings());
        watch.stop();
        QVERIFY(!shown);
        QCOMPARE(outcome, TBookInfoOutcome::Cancel);
        QVERIFY(!info.Accepted);
        QCOMPARE(info.Title, std::string("kept"));
    }

    void fictionBookThroughTheWindow() {
        const fs::path sample = fs::path(QM_SOURCE_DIR) / "resources/samples/fb2/lighthouse.fb2";
        TForm1& window = OpenWindow();
        // The rest of the test depends on the window asking for book information, so this is
        // checked first, before a source is added.
        QVERIFY(Control<QToolButton>(&window, "tbAskTitle")->isChecked());
        window.AddSources({sample.string()});
        QString title, author, language, annotation, cover;
        bool preview = false;
        TBookInfoAnswerer answerer([&](QWidget* dialog, int) {
            Activate(dialog);
            title = Control<QLineEdit>(dialog, "Edit1")->text();
            author = Control<QLineEdit>(dialog, "Edit2")->text();
            language = Control<QLineEdit>(dialog, "Edit7")->text();
            annotation = Control<QPlainTextEdit>(dialog, "Memo2")->toPlainText();
            cover = Control<QLineEdit>(dialog, "Edit5")->text();
            preview = PreviewShown(dialog);
            auto* name = Control<QLineEdit>(dialog, "Edit1");
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, "Winter Log");
            QTest::keyClick(name, Qt::Key_Return); // on to Author: the names follow
            ClickMark(dialog, "RadioButton2");
            ClickButton(dialog, "ButOk");
        });
        PressConvert(window);
        // Both conditions are needed. The worker may not be running yet when the wait begins, and
        // the count is already raised while the dialog is still being answered.
        QTRY_VERIFY_WITH_TIMEOUT(answerer.Shown() == 1 && !window.WorkerRunning(), BuildTimeoutMs);
        QCOMPARE(title, QString("The Lighthouse Keeper's Log"));
        QCOMPARE(author.trimmed(), QString("Mint Quill"));
        QCOMPARE(language, QString("en"));
        QVERIFY2(annotation.contains("A short log kept through one winter"),
                 qPrintable(annotation));
        QCOMPARE(cover, QString("cover.jpg"));
        QVERIFY(preview);

        const QString book = Q(HomeDir() + "out/Mint_Quill_Winter_Log.epub");
        QCOMPARE(Results(), QStringList{book});
        const auto entries = qmtest::ReadZip(book.toStdString());
        // Stays empty if the archive has no such entry, so the search for the title below fails as
        // well. The expected title is the one typed in the dialog, not the one in the source.
        std::string opf;
        for (const auto& entry : entries)
            if (entry.Name == "OEBPS/content.opf")
                opf = entry.Data;
        QVERIFY2(opf.find("<dc:title>Winter Log</dc:title>") != std::string::npos, opf.c_str());
        const auto check = qmtest::RunEpubCheck(book.toStdString());
        QVERIFY2(check.Valid, check.Report.c_str());
    }

    void breakEmptiesTheQueueAndKeepsBuiltBooks() {
        TForm1& window = OpenWindow();
        const std::string first = HtmlSource("first.html");
        const std::string second = HtmlSource("second.html");
        const std::string third = HtmlSource("third.html");
        {
            // The inner block ends the life of this answerer before the next one is created. With
            // two alive at once, both would react to the same dialog, one pressing OK and the
            // other Break.
            TBookInfoAnswerer ok([](QWidget* dialog, int) { ClickButton(dialog, "ButOk"); });
            window.AddSources({first});
            PressConvert(window);
            QTRY_VERIFY_WITH_TIMEOUT(ok.Shown() == 1 && !window.WorkerRunning(), BuildTimeoutMs);
        }
        const QStringList built = Results();
        // With no author or title in the source and nothing typed, the first option names the book
        // after its file.
        QCOMPARE(built, QStringList{Q(HomeDir() + "out/first.epub")});

        TBookInfoAnswerer breaker([](QWidget* dialog, int) { ClickButton(dialog, "btBreak"); });
        window.AddSources({second, third});
        // With two sources added, the window asks a question before it starts. "No" is answered
        // here, and it has to be armed before Convert is pressed.
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressConvert(window);
        QTRY_VERIFY_WITH_TIMEOUT(breaker.Shown() == 1 && !window.WorkerRunning(), BuildTimeoutMs);
        // Only the second source brings up the dialog. Break there drops the third one too, so it
        // isn't asked about, while the result of the earlier run stays in the list.
        QCOMPARE(breaker.Shown(), 1);
        QCOMPARE(JobCount(), 0);
        QCOMPARE(Results(), built);
        QVERIFY(!fs::exists(HomeDir() + "out/second.epub"));
        QVERIFY(!fs::exists(HomeDir() + "out/third.epub"));
    }
};

QTEST_MAIN(BookInfoTest)
#include "BookInfo_test.moc"
