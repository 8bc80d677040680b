// The small windows: log viewer, about box and the colour button.

#include "app/Unit1.h"
#include "dialogs/UAbout.h"
#include "dialogs/UColorButton.h"
#include "dialogs/uViewLog.h"
#include "jobs/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;

// Qt Test runs init before and cleanup after each test function and each data row, so the tests
// share no home folder, log lines or recorded links. Controls are found by object name. A modal
// window is answered by an AnswerModal timer that has to be armed before the call that opens the
// window, because that call does not return until the window closes.
class DialogsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<qmtest::TScratchHome> Home;
    // The https handler keeps a plain pointer to this recorder, so it is a member that lives as
    // long as the test object, and cleanup unregisters it.
    qmtest::TUrlRecorder Urls;

private slots:
    void init() {
        Home = std::make_unique<qmtest::TScratchHome>();
        // The log belongs to the process, not to a window; lines left by an earlier test would
        // upset the count of 2 in clearEmptiesTheViewerNotTheLog.
        LogLines().Clear();
        Urls.Opened.clear();
        QDesktopServices::setUrlHandler("https", &Urls, "open");
    }

    void cleanup() {
        QDesktopServices::unsetUrlHandler("https");
        Home.reset();
    }

    void logIsSavedAsText_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("other extension") << "report.dat"
                                         << "report.txt";
        QTest::newRow("no extension") << "report"
                                      << "report.txt";
        // The dot here is in the folder's name and must not be taken for the start of an
        // extension: ".txt" is added after "report".
        QTest::newRow("dotted folder") << "old.logs/report"
                                       << "old.logs/report.txt";
    }

    void logIsSavedAsText() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        fs::create_directories(Home->Path() / "old.logs");
        TfViewLog viewer(nullptr, "first line\nsecond line");
        viewer.show();
        const QString folder = QString::fromStdString(Home->Dir());
        // The lambda may hold references to locals, since the click below returns after the dialog
        // has closed.
        AnswerModal("SaveDialog1", [&](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            qmtest::TypeIntoPicker(dialog, folder + chosen);
        });
        QTest::mouseClick(viewer.findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
        const fs::path path = Home->Path() / written.toStdString();
        QVERIFY2(fs::exists(path), path.c_str());
        // The viewer was given no break after its last line; the file has one after both.
        QCOMPARE(qmtest::ReadFile(path), std::string("first line\nsecond line\n"));
        // No file may be left under the name as typed: "report.dat" must not exist beside
        // "report.txt". The second condition would excuse a row whose two names are equal.
        QVERIFY(!fs::exists(Home->Path() / chosen.toStdString()) || chosen == written);
    }

    void aLogThatCannotBeWrittenIsReported() {
        TfViewLog viewer(nullptr, "line");
        std::string written, error;
        QVERIFY(!viewer.SaveLines(Home->Dir() + "no/such/folder/log", written, error));
        // Even on failure the path that was tried is handed back, extension included.
        QCOMPARE(written, Home->Dir() + "no/such/folder/log.txt");
        QVERIFY(!error.empty());
    }

    void clearEmptiesTheViewerNotTheLog() {
        AddLogLine("one");
        AddLogLine("two");
        auto window = std::make_unique<TForm1>();
        window->show();
        QStringList shown;
        // Runs once per viewer and adds two entries to the list: the text before the click and the
        // text after it.
        auto look = [&shown](QWidget* viewer) {
            auto* memo = viewer->findChild<QPlainTextEdit*>("Memo1");
            shown << memo->toPlainText();
            QTest::mouseClick(viewer->findChild<QToolButton*>("ToolButton2"), Qt::LeftButton);
            shown << memo->toPlainText();
            static_cast<QDialog*>(viewer)->reject();
        };
        AnswerModal("fViewLog", look);
        window->actViewLogExecute();
        AnswerModal("fViewLog", look);
        window->actViewLogExecute();
        // The second viewer shows both lines again, so the button emptied the first viewer's text
        // and left the log as it was.
        QCOMPARE(shown, (QStringList{"one\ntwo\n", "", "one\ntwo\n", ""}));
        QCOMPARE(LogLines().Count(), std::size_t{2});
        window.reset();
    }

    void aboutBoxNamesTheProgramAndOpensItsPage() {
        TAboutBox box(nullptr, "");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.windowTitle(), QString("About"));
        QCOMPARE(box.findChild<QLabel*>("Value1")->text(), QString("quillmint"));
        QCOMPARE(box.findChild<QLabel*>("Value2")->text(), QString(QM_VERSION));
        auto* link = box.findChild<QLabel*>("ASLink1");
        // The signal is emitted directly, so this checks what follows a click on the link, not
        // where the link lies in the label.
        emit link->linkActivated(QString("https://") + MakerWebPage);
        QCOMPARE(Urls.Opened, QList<QUrl>{QUrl(QString("https://") + MakerWebPage)});
        QTest::mouseClick(box.findChild<TColorButton*>("OKButton"), Qt::LeftButton);
        QCOMPARE(box.result(), int(QDialog::Accepted));

        TAboutBox second(nullptr, "");
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QTest::keyClick(&second, Qt::Key_Escape);
        QVERIFY(!second.isVisible());
    }

    void colorButtonTakesADoubleClickAsASecondClick() {
        TColorButton button("Ok");
        button.SetColor(QColor(200, 230, 200));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        int clicks = 0;
        QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
        const QPoint centre = button.rect().center();
        QTest::mousePress(&button, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, centre);
        // Press and release made the first click; the double-click event stands in for the second
        // press, and the release after it has to complete click two.
        QTest::mouseDClick(&button, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, centre);
        QCOMPARE(clicks, 2);
        QCOMPARE(button.Color(), QColor(200, 230, 200));
        QCOMPARE(button.palette().color(QPalette::Button), QColor(200, 230, 200));

        button.setEnabled(false);
        QTest::mousePress(&button, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, centre);
        QCOMPARE(clicks, 2);
    }
};

QTEST_MAIN(DialogsTest)
#include "Dialogs_test.moc"
