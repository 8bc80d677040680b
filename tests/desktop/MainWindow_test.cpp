// The main window driven as a user would: keys, clicks, drops and modal
// dialogs answered from timers, on the offscreen platform.

#include "app/USettings.h"
#include "app/Unit1.h"
#include "app/WorkFolders.h"
#include "jobs/LogLines.h"
#include "jobs/UePubProcessThread.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"
#include "wordimport/UMSWordObj.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;
using qmtest::ClickButton;

namespace {

// Long enough for real builds on a slow machine. The waits poll and end as soon as their condition
// holds, so a passing test does not spend this time.
constexpr int BuildTimeoutMs = 60000;

// Lets a fake build wait until the test lets it go on.
class TGate {
public:
    // Checking IsOpen makes the order of calls unimportant: if Open came first, Wait returns at
    // once, and a wake-up without cause goes back to waiting.
    void Wait() {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return IsOpen; });
    }
    // The gate stays open for good, so a second call does no harm; cleanup relies on that and
    // opens it whether or not the test did.
    void Open() {
        {
            std::lock_guard lock(Mutex);
            IsOpen = true;
        }
        // Notified after the lock is released, so that the woken worker need not wait for the
        // mutex again.
        Changed.notify_all();
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool IsOpen = false;
};

// Builds that only record what they were given; each "writes" one book.
struct TFakeBuilds {
    // Guards Jobs, which the worker fills while the test may be reading it through Sources. Tests
    // that read Jobs directly do so once the worker has ended, or from the worker itself.
    std::mutex Mutex;
    std::vector<TePubCell> Jobs;
    // Atomic because the test reads it in the middle of a build.
    std::atomic<int> Running{0};
    std::atomic<int> MostAtOnce{0};
    // Runs on the worker during the build of job `index` (from 0).
    std::function<void(int index, BuildHost& host)> During;

    // The returned function holds a plain pointer to this object, which therefore has to outlive
    // the worker. A job is counted and recorded first, then During runs, and the book is reported
    // last.
    TForm1::TBuildRunner Runner() {
        return [this](const TePubCell& job, BuildHost& host) {
            const int now = ++Running;
            int most = MostAtOnce.load();
            // Raises the highest count without a lock. If the exchange fails, most receives the
            // value now stored and the comparison is made again, so a larger number set meanwhile
            // is not lowered. With one build at a time the first job stores 1 and the loop is not
            // entered again.
            while (now > most && !MostAtOnce.compare_exchange_weak(most, now)) {
            }
            int index = 0;
            {
                std::lock_guard lock(Mutex);
                // Taken under the same lock as the push, so index is the place of this job in
                // Jobs.
                index = static_cast<int>(Jobs.size());
                Jobs.push_back(job);
            }
            // Its destructor lowers the count on every way out, also when During throws.
            struct TLeave {
                std::atomic<int>& Count;
                ~TLeave() { --Count; }
            } leave{Running};
            if (During)
                During(index, host);
            // Not reached if During throws, so a failed job reports no book. The number comes from
            // the index: if job 0 fails, job 1 still reports book2.epub.
            host.BookWritten("/books/book" + std::to_string(index + 1) + ".epub");
        };
    }
    // Returns a copy made under the lock, so it may be called while the worker is still adding
    // jobs.
    std::vector<std::string> Sources() {
        std::lock_guard lock(Mutex);
        std::vector<std::string> sources;
        for (const auto& job : Jobs)
            sources.push_back(job.Sources);
        return sources;
    }
};

void Touch(const fs::path& path, const std::string& contents = "x") {
    qmtest::WriteFile(path, contents);
}

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface counts as nameless, which UnnamedControls then
    // reports.
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

// The lists, edits, spin boxes and switches of a window that a screen reader
// could not name (Qt's own parts left aside).
QStringList UnnamedControls(QWidget& window) {
    QStringList unnamed;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // A spin box has a line edit inside it; that one is skipped, because the spin box itself
        // is checked below.
        const bool edit = (qobject_cast<QLineEdit*>(widget) != nullptr &&
                           qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) == nullptr) ||
                          qobject_cast<QPlainTextEdit*>(widget) != nullptr;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // Of the buttons only the checkable ones are looked at: check boxes, options and tool
        // buttons that stay down.
        const bool control = edit || qobject_cast<QListWidget*>(widget) != nullptr ||
                             qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
                             (button != nullptr && button->isCheckable());
        // A name made of spaces is as good as none. The object name goes into the list, so a
        // failure says which control it was.
        if (control && !widget->objectName().startsWith("qt_") &&
            AccessibleName(widget).trimmed().isEmpty())
            unnamed << widget->objectName();
    }
    return unnamed;
}

} // namespace

// Tests prepare settings and files first, then call Open, and replace the builds with Fake's
// runner where the books themselves do not matter. Conversion runs on a worker thread, so results
// are awaited with QTRY checks, which keep the window's events going, while modal questions are
// answered from timers armed before the key or click that brings them up. Whatever the worker may
// still use is a member and is released by cleanup after the window has closed.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<qmtest::TScratchHome> Home;
    std::unique_ptr<TForm1> Window;
    // Receives the file addresses the window would have the desktop open, so that no test starts a
    // real reader.
    qmtest::TUrlRecorder Urls;
    // Outlive each test function, so that a failing check never leaves a
    // worker waiting on something already gone.
    std::unique_ptr<TFakeBuilds> Fake;
    // Opened first of all in cleanup, so that a worker held by a failed test can end.
    std::unique_ptr<TGate> Gate;
    // The desktop's registry of default programs, as its query program
    // answers: the program registered for every type, or none when the
    // answer file is emptied.
    std::unique_ptr<qmtest::TScratchDir> Registry;
    // Holds the changed PATH. It is released before Registry, so that PATH does not go on naming a
    // removed folder.
    std::unique_ptr<qmtest::TEnvGuard> RegistryPath;

    std::string HomeDir() const { return Home->Dir(); }

    // A window over a settings file that keeps its books and working folders
    // inside this test's own folder.
    TForm1& Open(bool presetFolders = true) {
        // False leaves the settings file alone. Tests use it to see a first start, or to start
        // again on what the previous window saved.
        if (presetFolders) {
            fs::create_directories(Home->Path() / "tmp");
            fs::create_directories(Home->Path() / "out");
            TIniFile ini(SettingsFilePath());
            ini.WriteString("AdvSett", "TempDir", HomeDir() + "tmp/");
            ini.WriteString("Edits", "E_Path", HomeDir() + "out/");
        }
        Window = std::make_unique<TForm1>();
        Window->show();
        // The platform here has no window manager to activate the window, and shortcuts need an
        // active one.
        QApplication::setActiveWindow(Window.get());
        [[maybe_unused]] bool active = QTest::qWaitForWindowActive(Window.get());
        return *Window;
    }

    void CloseWindow() {
        if (!Window)
            return;
        // With a build running, close only asks for an end: the window stays until the book is
        // done. The wait below covers that, so the window is not destroyed under its worker.
        Window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!Window->WorkerRunning(), BuildTimeoutMs);
        Window.reset();
    }

    template <class T> T* Child(const char* name) {
        T* child = Window->findChild<T*>(name);
        // Ends the test program with the control's name; going on would use a null pointer in
        // whichever test made the call.
        if (child == nullptr)
            qFatal("no control %s", name);
        return child;
    }

    QStringList Items(const char* listName) {
        QStringList items;
        auto* list = Child<QListWidget>(listName);
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items;
    }

    // Imitates a drag from a file manager onto the middle of the window. sendEvent returns once
    // the event has been handled, so the list can be checked straight after, and the local mime
    // data outlives both events.
    void DropFiles(const std::vector<fs::path>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data.setUrls(urls);
        const QPoint at = Window->rect().center();
        // A drop is preceded by an enter event, in which a window says whether it takes the data.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Window.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Window.get(), &drop);
    }

    // Shortcuts reach only the active window; a closed modal dialog may
    // leave none active on this platform.
    void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Activated only if needed, so that a key meant for the focused control does not find the
        // focus moved.
        if (!Window->isActiveWindow()) {
            Window->activateWindow();
            QApplication::setActiveWindow(Window.get());
            [[maybe_unused]] bool active = QTest::qWaitForWindowActive(Window.get());
        }
        QTest::keyClick(Window.get(), static_cast<Qt::Key>(key), modifiers);
    }

private slots:
    void init() {
        Home = std::make_unique<qmtest::TScratchHome>();
        // The queue belongs to the process, like the log: jobs left by a test that failed would
        // otherwise be built by the next window.
        ClearJobs();
        LogLines().Clear();
        Urls.Opened.clear();
        // Local files are opened through the "file" scheme, so this catches both books and
        // folders.
        QDesktopServices::setUrlHandler("file", &Urls, "open");
        Fake = std::make_unique<TFakeBuilds>();
        Gate = std::make_unique<TGate>();
        Registry = std::make_unique<qmtest::TScratchDir>();
        // The script below prints this file, so a test changes the answer by rewriting it;
        // anOpenWithNoProgramRegisteredIsReported empties it.
        Touch(Registry->Path() / "answer", "reader.desktop\n");
        const fs::path query = Registry->Path() / "xdg-mime";
        Touch(query, "#!/bin/sh\ncat \"$(dirname \"$0\")/answer\"\n");
        // The script must be executable to be found and run through PATH.
        fs::permissions(query, fs::perms::owner_all);
        RegistryPath = std::make_unique<qmtest::TEnvGuard>();
        // PATH may be unset, and a null pointer must not be added to a string. The script's folder
        // goes first, so that it is found before an installed program of the same name.
        const char* path = std::getenv("PATH");
        RegistryPath->Set("PATH",
                          Registry->Dir() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // The order matters. The gate opens first, or closing would wait for a worker that waits at
    // the gate. The queue is emptied so that no further job starts. Only when the window and its
    // worker are gone may the fake builds and the gate go, and the home folder goes last.
    void cleanup() {
        Gate->Open();
        ClearJobs();
        CloseWindow();
        Fake.reset();
        Gate.reset();
        QDesktopServices::unsetUrlHandler("file");
        RegistryPath.reset();
        Registry.reset();
        Home.reset();
    }

    void threeSourcesAnsweredNoAreBuiltInOrderOneAtATime() {
        TFakeBuilds& builds = *Fake;
        QStringList panel1;
        QList<bool> stopEnabled;
        TForm1& window = Open();
        // This runs on the worker, where widgets must not be touched, so Synchronize has the
        // window's thread read them.
        builds.During = [&](int, BuildHost&) {
            window.Synchronize([&] {
                panel1 << Child<QLabel>("StatusPanel1")->text();
                stopEnabled << Child<QAction>("actStopConvert")->isEnabled();
            });
        };
        window.SetBuildRunner(builds.Runner());
        QVERIFY(!Child<QAction>("actStopConvert")->isEnabled());
        window.AddSources({"/src/a.html", "/src/b.fb2", "/src/c.docx"});

        // Armed before the key press, because the question's event loop runs inside it.
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        // The sources leave the list as soon as they are queued, before the books are done.
        QVERIFY(Items("LBPackage").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);

        QCOMPARE(builds.Sources(),
                 (std::vector<std::string>{"/src/a.html", "/src/b.fb2", "/src/c.docx"}));
        for (const auto& job : builds.Jobs) {
            QVERIFY(!job.Settings.Unify);
            // Answered No, each job has its own settings that name one source, not the whole
            // batch.
            QCOMPARE(job.Settings.SourceFiles, job.Sources);
            QCOMPARE(job.Settings.OutputDir, HomeDir() + "out/");
        }
        // Books are built one after the other, however many are queued.
        QCOMPARE(builds.MostAtOnce.load(), 1);
        // Read at the start of each build, the panel counts the book being built too: 3, 2, 1 and
        // not 2, 1, 0.
        QCOMPARE(panel1, (QStringList{"3", "2", "1"}));
        QCOMPARE(stopEnabled, (QList<bool>{true, true, true}));
        // Once the batch is over, the three status panels, numbered 0 to 2, are empty again.
        for (int i = 0; i < 3; ++i)
            QVERIFY(Child<QLabel>(qPrintable(QString("StatusPanel%1").arg(i)))->text().isEmpty());
        QVERIFY(!Child<QTimer>("AnimTimer")->isActive());
        QVERIFY(!Child<QAction>("actStopConvert")->isEnabled());
        QCOMPARE(Items("lboxResult"),
                 (QStringList{"/books/book1.epub", "/books/book2.epub", "/books/book3.epub"}));
    }

    void unifiedSourcesFromTheListMakeOneJobAndCancelMakesNone() {
        TFakeBuilds& builds = *Fake;
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        window.AddSources({"/src/a.html", "/src/b.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btCancel"); });
        PressKey(Qt::Key_F9);
        // No wait is needed: Cancel must not have started a worker at all.
        QVERIFY(!window.WorkerRunning());
        QCOMPARE(JobCount(), 0);
        QVERIFY(Items("LBPackage").isEmpty()); // not brought back by Cancel

        // Added again, because Cancel took them out of the list as well.
        window.AddSources({"/src/a.html", "/src/b.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btYes"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        // Answered Yes, the sources become one job whose paths are joined by LF CR, in that order,
        // which is not the usual line break.
        QCOMPARE(builds.Sources(), (std::vector<std::string>{"/src/a.html\n\r/src/b.html"}));
        QVERIFY(builds.Jobs.front().Settings.Unify);
    }

    void convertWhileABookIsBuiltJoinsTheQueue() {
        TFakeBuilds& builds = *Fake;
        TGate& firstMayEnd = *Gate;
        // Set on the worker and polled by the test; it shows that the first build is under way and
        // not merely queued.
        std::atomic<bool> firstStarted{false};
        builds.During = [&](int index, BuildHost&) {
            if (index == 0) {
                firstStarted = true;
                firstMayEnd.Wait();
            }
        };
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        window.AddSources({"/src/first.html"});
        // No answer is armed here: a single source is queued without the unify question, which
        // would otherwise hold the test.
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(firstStarted.load(), BuildTimeoutMs);

        window.AddSources({"/src/second.html", "/src/third.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        // The queue holds the two waiting jobs; the one held at the gate has already been taken
        // from it.
        QCOMPARE(JobCount(), 2);
        QCOMPARE(builds.Running.load(), 1);
        // Until here the first build could not end, so the checks above do not depend on timing.
        firstMayEnd.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        QCOMPARE(builds.Sources(), (std::vector<std::string>{"/src/first.html", "/src/second.html",
                                                             "/src/third.html"}));
        QCOMPARE(builds.MostAtOnce.load(), 1);
    }

    void stopDuringTheSecondOfThreeFinishesItAndRunsNoMore() {
        TFakeBuilds& builds = *Fake;
        TGate& secondMayEnd = *Gate;
        std::atomic<bool> secondStarted{false};
        builds.During = [&](int index, BuildHost&) {
            // Index 1 is the second book: the first goes straight through, the second is held
            // while the test clicks Stop.
            if (index == 1) {
                secondStarted = true;
                secondMayEnd.Wait();
            }
        };
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        window.AddSources({"/src/1.html", "/src/2.html", "/src/3.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(secondStarted.load(), BuildTimeoutMs);

        auto* stop = Child<QToolButton>("ToolButton8");
        QTRY_VERIFY(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        // The third job is dropped at the click, while the second is still being built.
        QCOMPARE(JobCount(), 0);
        secondMayEnd.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        // The book under way is finished, not cut off; the third never reached the runner.
        QCOMPARE(builds.Sources(), (std::vector<std::string>{"/src/1.html", "/src/2.html"}));
        QCOMPARE(Items("lboxResult"), (QStringList{"/books/book1.epub", "/books/book2.epub"}));
        QVERIFY(!stop->isEnabled());
        // The message says "Stopped" and counts the books that were written, the one finished
        // after the click included.
        QCOMPARE(window.statusBar()->currentMessage(), QString("Stopped: 2 book(s) written."));
    }

    void aBuildThatThrowsShowsNoMessageAndTheNextJobRuns() {
        TFakeBuilds& builds = *Fake;
        // Thrown inside the build on the worker, where an exception that got out would end the
        // program.
        builds.During = [](int index, BuildHost&) {
            if (index == 0)
                throw std::runtime_error("disk on fire");
        };
        // Any message box would be recorded here and closed.
        QStringList modals;
        // Left stopped for now, since it closes whatever modal window it finds and would close the
        // unify question before it is answered.
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&modals] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modals << modal->objectName();
                modal->close();
            }
        });
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        window.AddSources({"/src/bad.html", "/src/good.html"});
        AnswerModal("fUnifyQuestion", [&watcher](QWidget* q) {
            ClickButton(q, "btNo");
            // The question is answered by this point, so from here on a modal window would be a
            // message that should not appear.
            watcher.start(5);
        });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        watcher.stop();
        QVERIFY2(modals.isEmpty(), qPrintable(modals.join(",")));
        QCOMPARE(builds.Sources().size(), std::size_t{2});
        // The book is named by its place in the queue, so the second job gives book2 although it
        // is the only one written.
        QCOMPARE(Items("lboxResult"), QStringList{"/books/book2.epub"});
        const auto log = LogLines().Lines();
        // The failure leaves exactly one line, which names the source as well as the reason, as no
        // message box tells the user.
        QCOMPARE(log.size(), std::size_t{1});
        QVERIFY(log.front().find("/src/bad.html") != std::string::npos);
        QVERIFY(log.front().find("disk on fire") != std::string::npos);
    }

    void filesFromTheOpenDialogAreArrangedForOneBook() {
        for (const char* name : {"one.html", "two.html", "three.html"})
            Touch(Home->Path() / "src" / name, "<p>x</p>");
        TFakeBuilds& builds = *Fake;
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        const QString folder = QString::fromStdString(HomeDir() + "src");
        // With an empty source list the convert key opens the file dialog. Each answer arms the
        // next one, so the three windows are answered in turn although they all open within a
        // single key press.
        AnswerModal("ODAddPak", [folder](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            dialog->setDirectory(folder);
            // Whole paths: the dialog reads its folder in the background.
            dialog->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString("\"%1/one.html\" \"%1/two.html\" \"%1/three.html\"").arg(folder));
            // The conversion goes on once this returns to the dialog's caller, so the next answer
            // can still be armed after it.
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own, through QDialog
            AnswerModal("fUnifyQuestion", [](QWidget* q) {
                ClickButton(q, "btYes");
                AnswerModal("fArrangeForUnify", [](QWidget* arrange) {
                    // Shortcuts reach only the active window, which may lag behind.
                    arrange->activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(arrange));
                    auto* files = arrange->findChild<QListWidget*>("lboxFiles");
                    // The files start as one, two, three. Row 2 is "three"; two moves up bring it
                    // to the top, giving three, one, two, and the next move has no effect.
                    // Ctrl+Return then accepts that order.
                    QCOMPARE(files->currentRow(), 0);
                    files->setCurrentRow(2);
                    QTest::keyClick(files, Qt::Key_Up, Qt::ControlModifier);
                    QTest::keyClick(files, Qt::Key_Up, Qt::ControlModifier);
                    QTest::keyClick(files, Qt::Key_Up, Qt::ControlModifier); // at the top: stays
                    QTest::keyClick(files, Qt::Key_Return, Qt::ControlModifier);
                });
            });
        });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        const std::string src = HomeDir() + "src/";
        // The job keeps the arranged order, with LF CR between the paths.
        QCOMPARE(builds.Sources(), (std::vector<std::string>{src + "three.html\n\r" + src +
                                                             "one.html\n\r" + src + "two.html"}));
    }

    void droppedFilesAreFilteredAndAddedOnce() {
        const fs::path dir = Home->Path() / "drop";
        Touch(dir / "notes.txt");
        Touch(dir / "tale.fb2");
        Touch(dir / "TALE.FB2");
        // A folder whose name ends like a book's: going by the extension alone would let it in.
        fs::create_directories(dir / "folder.fb2");
        Open();
        // Of the four, one is taken: the text file has the wrong kind, the folder is no file and
        // the last does not exist.
        DropFiles({dir / "notes.txt", dir / "tale.fb2", dir / "folder.fb2", dir / "missing.fb2"});
        QCOMPARE(Items("LBPackage"),
                 QStringList{QString::fromStdString((dir / "tale.fb2").string())});
        // A real file of its own here, yet paths that differ only in case count as the same
        // source.
        DropFiles({dir / "TALE.FB2"});
        QCOMPARE(Items("LBPackage").size(), 1);

        Touch(dir / "other.html");
        // On the second page the list is out of sight, and a drop there adds nothing.
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        DropFiles({dir / "other.html"});
        QCOMPARE(Items("LBPackage").size(), 1);
    }

    void sourceListEditing() {
        TForm1& window = Open();
        window.AddSources({"/s/a.html", "/s/b.html", "/s/c.html"});
        auto* list = Child<QListWidget>("LBPackage");
        // Deleting the last row must leave the selection on the new last row, 1, so that the next
        // button has something to work on.
        list->setCurrentRow(2);
        QTest::mouseClick(Child<QToolButton>("ToolButton2"), Qt::LeftButton);
        QCOMPARE(Items("LBPackage"), (QStringList{"/s/a.html", "/s/b.html"}));
        QCOMPARE(list->currentRow(), 1);

        // ToolButton4 moves the selected source up and ToolButton5 moves it down. The selection
        // goes with the source, so pressing again moves the same one.
        QTest::mouseClick(Child<QToolButton>("ToolButton4"), Qt::LeftButton);
        QCOMPARE(Items("LBPackage"), (QStringList{"/s/b.html", "/s/a.html"}));
        QCOMPARE(list->currentRow(), 0);
        // Already at the top: the order stays as it was and does not wrap round.
        QTest::mouseClick(Child<QToolButton>("ToolButton4"), Qt::LeftButton);
        QCOMPARE(Items("LBPackage"), (QStringList{"/s/b.html", "/s/a.html"}));
        QTest::mouseClick(Child<QToolButton>("ToolButton5"), Qt::LeftButton);
        QCOMPARE(Items("LBPackage"), (QStringList{"/s/a.html", "/s/b.html"}));
        QCOMPARE(list->currentRow(), 1);

        // The same path in capitals is not added a second time, as with dropped files.
        window.AddSources({"/S/A.HTML"});
        QCOMPARE(Items("LBPackage").size(), 2);
        QTest::mouseClick(Child<QToolButton>("ToolButton9"), Qt::LeftButton);
        QVERIFY(Items("LBPackage").isEmpty());
        // With an empty list there is no current row, and the button must cope with that.
        QTest::mouseClick(Child<QToolButton>("ToolButton2"), Qt::LeftButton); // nothing to delete
    }

    void splitH2AlwaysImpliesSplitH1() {
        Open();
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        auto* h1 = Child<QCheckBox>("CheckBox3");
        auto* h2 = Child<QCheckBox>("CheckBox4");
        QVERIFY(h1->isChecked() && h2->isChecked());
        // Split H2 needs Split H1, so clearing H1 clears both and ticking H2 ticks both. Clearing
        // H2 leaves H1 alone, which is the one way to have them differ.
        qmtest::ClickMark(h1);
        QVERIFY(!h1->isChecked() && !h2->isChecked());
        qmtest::ClickMark(h2);
        QVERIFY(h1->isChecked() && h2->isChecked());
        qmtest::ClickMark(h2);
        QVERIFY(h1->isChecked() && !h2->isChecked());
        // The rule must also hold in the settings that a build receives, not just in the boxes.
        const ePubSettings settings = Window->FillSettings();
        QVERIFY(settings.SplitH1 && !settings.SplitH2);
    }

    void logButtonShortcuts() {
        Open();
        auto* log = Child<QPushButton>("btViewLOg");
        QList<bool> seen;
        for (int i = 0; i < 3; ++i) {
            PressKey(Qt::Key_U, Qt::ControlModifier);
            // isHidden tells whether the button itself was hidden; isVisible would be false in any
            // case, as its page is not the current one.
            seen << !log->isHidden();
        }
        QCOMPARE(seen, (QList<bool>{true, false, false}));
        PressKey(Qt::Key_I, Qt::ControlModifier);
        PressKey(Qt::Key_U, Qt::ControlModifier);
        QVERIFY(!log->isHidden());
    }

    void resultsPanelKeepsHalfThePageHeight_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("panel");
        // Halves round to the even number: 301 / 2 = 150.5 gives 150, while 303 / 2 = 151.5 gives
        // 152. Cutting off would give 151 for the second, and rounding up would give 151 for the
        // first.
        QTest::newRow("301") << 301 << 150;
        QTest::newRow("303") << 303 << 152;
        QTest::newRow("400") << 400 << 200;
    }

    void resultsPanelKeepsHalfThePageHeight() {
        QFETCH(int, page);
        QFETCH(int, panel);
        Open();
        auto* sheet = Child<QWidget>("TabSheet1");
        // Only the height matters; the page is resized directly, so the window's own size and
        // frame play no part.
        sheet->resize(sheet->width(), page);
        QCOMPARE(Child<QWidget>("Panel2")->height(), panel);
    }

    void resultsOpenWithTheDesktopsProgram() {
        TForm1& window = Open();
        const fs::path book = Home->Path() / "out" / "book.epub";
        Touch(book);
        window.AddResult(book.string());
        // This second result has no file behind it, for the check further down.
        window.AddResult((Home->Path() / "out" / "gone.epub").string());
        auto* results = Child<QListWidget>("lboxResult");

        // Nothing is selected yet, so the button first selects the first result and then opens it.
        QTest::mouseClick(Child<QToolButton>("ToolButton11"), Qt::LeftButton); // selects the first
        QCOMPARE(results->currentRow(), 0);
        QCOMPARE(Urls.Opened.size(), 1);
        QTest::keyClick(results, Qt::Key_Return);
        QCOMPARE(Urls.Opened.size(), 2);
        // A double click is a press, a release and a second press held as one.
        const QPoint first = results->visualItemRect(results->item(0)).center();
        // The single click opens nothing, and the double click after it opens the book once: the
        // count goes from 2 to 3, not to 4 or 5.
        QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseDClick(results->viewport(), Qt::LeftButton, {}, first);
        QCOMPARE(Urls.Opened.size(), 3);
        for (const QUrl& url : Urls.Opened)
            QCOMPARE(url.toLocalFile().toStdString(), book.string());

        results->setCurrentRow(1); // a book that no longer exists: nothing happens
        QTest::keyClick(results, Qt::Key_Return);
        QCOMPARE(Urls.Opened.size(), 3);

        // Removes the selected result, the vanished book, from the list. The book that remains
        // keeps its file: results are taken off the list, not off the disk.
        QTest::mouseClick(Child<QToolButton>("ToolButton16"), Qt::LeftButton);
        QCOMPARE(Items("lboxResult"), QStringList{QString::fromStdString(book.string())});
        QVERIFY(fs::exists(book));
        QTest::mouseClick(Child<QToolButton>("ToolButton19"), Qt::LeftButton);
        QVERIFY(Items("lboxResult").isEmpty());
    }

    void anOpenWithNoProgramRegisteredIsReported_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("result") << "result";
        QTest::newRow("results folder") << "folder";
        QTest::newRow("e-books folder") << "e-books folder";
    }

    void anOpenWithNoProgramRegisteredIsReported() {
        QFETCH(QString, what);
        TForm1& window = Open();
        const fs::path book = Home->Path() / "out" / "book.epub";
        Touch(book);
        window.AddResult(book.string());
        Child<QListWidget>("lboxResult")->setCurrentRow(0);
        // An empty answer from the query program means that no program is registered for the type.
        Touch(Registry->Path() / "answer", "");
        QString message;
        // The button is clicked and not merely closed, so the box has to have an Ok button.
        AnswerModal("OpenError", [&message](QWidget* modal) {
            auto* box = static_cast<QMessageBox*>(modal);
            message = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        std::string target;
        if (what == "result") {
            QTest::mouseClick(Child<QToolButton>("ToolButton11"), Qt::LeftButton);
            target = book.string();
        } else if (what == "folder") {
            QTest::mouseClick(Child<QToolButton>("ToolButton21"), Qt::LeftButton);
            // Without a slash at the end, as is the third target, so the check holds whether or
            // not the message writes one.
            target = book.parent_path().string();
        } else {
            Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
            QTest::mouseClick(Child<QToolButton>("SpeedButton2"), Qt::LeftButton);
            target = HomeDir() + "out";
        }
        // Polled, so the message may also come after the click has returned.
        QTRY_VERIFY(!message.isEmpty());
        QVERIFY2(message.contains(QString::fromStdString(target)), qPrintable(message));
        QVERIFY2(message.contains("no program is registered"), qPrintable(message));
        // With no program registered the request must not be handed to the desktop at all; the
        // user gets the message instead.
        QVERIFY(Urls.Opened.isEmpty());
    }

    void restoredPlacementIsFittedInsideTheScreen_data() {
        QTest::addColumn<QString>("section");
        QTest::newRow("main window") << "Position";
        QTest::newRow("advanced settings") << "FAdvSettings";
    }

    void restoredPlacementIsFittedInsideTheScreen() {
        QFETCH(QString, section);
        {
            // As left by a run at twice the scale on a larger screen.
            TIniFile ini(SettingsFilePath());
            const std::string name = section.toStdString();
            ini.WriteInteger(name, "PosX", 600);
            ini.WriteInteger(name, "PosY", 450);
            // Larger than the test's screen, so moving the window is not enough; it must be made
            // smaller too.
            ini.WriteInteger(name, "Width", 3200);
            ini.WriteInteger(name, "Height", 2000);
            // The same state that a window closed at its normal size writes, as
            // firstStartAndExitWriteTheSettingsFile checks.
            ini.WriteInteger(name, "State", 2);
        }
        TForm1& window = Open();
        const QRect area = window.screen()->availableGeometry();
        // The frame counts as well: a title bar above the screen's edge could not be reached.
        QTRY_VERIFY(area.contains(window.frameGeometry()));
        QRect placed = window.frameGeometry();
        // For the "Position" row the main window itself is what was placed. For the other row the
        // dialog is opened from the settings page and measured while it shows.
        if (section != "Position") {
            AnswerModal(section, [&placed](QWidget* dialog) {
                placed = dialog->geometry();
                ClickButton(dialog, "ButCancel");
            });
            Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
            QTest::mouseClick(Child<QPushButton>("ButAdvSett"), Qt::LeftButton);
        }
        QVERIFY2(area.contains(placed), qPrintable(QString("%1,%2 %3x%4 outside %5x%6")
                                                       .arg(placed.x())
                                                       .arg(placed.y())
                                                       .arg(placed.width())
                                                       .arg(placed.height())
                                                       .arg(area.width())
                                                       .arg(area.height())));
    }

    void aDialogWithoutAPlaceOpensOverTheMainWindow() {
        TForm1& window = Open();
        const QRect area = window.screen()->availableGeometry();
        // Moved away from its first place, so that a dialog over the window can be told from one
        // centred on the screen.
        window.move(area.topLeft() + QPoint(150, 100));
        // The move may take effect later, and the dialog's place is worked out from where the
        // window is.
        QTRY_COMPARE(window.pos(), area.topLeft() + QPoint(150, 100));
        QPoint centre;
        AnswerModal("FAdvSettings", [&centre](QWidget* dialog) {
            centre = dialog->geometry().center();
            ClickButton(dialog, "ButCancel");
        });
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        QTest::mouseClick(Child<QPushButton>("ButAdvSett"), Qt::LeftButton);
        // A few pixels of leeway for halves lost when odd sizes are centred.
        QVERIFY2((centre - window.geometry().center()).manhattanLength() <= 4,
                 qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
    }

    void f1ShowsTheHelpInItsOwnWindowInTheInterfaceLanguage() {
        TForm1& window = Open();
        const QRect area = window.screen()->availableGeometry();
        // Away from the corner, so that a help window left at the screen's origin would fail the
        // check below.
        window.move(area.topLeft() + QPoint(250, 200));
        QTRY_COMPARE(window.pos(), area.topLeft() + QPoint(250, 200));
        PressKey(Qt::Key_F1);
        auto* help = window.findChild<QDialog*>("HelpWindow");
        QVERIFY(help != nullptr);
        // The help is not modal: the key press returns at once, and the main window can still be
        // used.
        QTRY_VERIFY(help->isVisible());
        // Over the main window, not wherever the screen begins.
        const QPoint off = help->geometry().center() - window.geometry().center();
        QVERIFY2(off.manhattanLength() <= 8,
                 qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
        // Reads the text anew at each call, as the same window shows the English page first and
        // the Russian one later.
        auto text = [help] { return help->findChild<QTextBrowser*>("HelpText")->toPlainText(); };
        QVERIFY2(text().contains("quillmint — e-book converter"), qPrintable(text().left(200)));
        QVERIFY(text().contains("Ask title info"));
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        // Switching the language leaves the help as it is; the next F1 loads the other page into
        // the open window.
        qmtest::ClickMark(Child<QRadioButton>("RBRu"));
        PressKey(Qt::Key_F1);
        // The Russian page keeps the spaces and stops after its words.
        for (const char* phrase : {"конвертер электронных книг", "для конвертирования. Нажмите",
                                   "«Добавить файлы» (Ctrl+O), чтобы"})
            QVERIFY2(text().contains(QString::fromUtf8(phrase)), phrase);
        QCOMPARE(help->windowTitle(), QString("Справка"));
        // The second F1 used the first window again and made no other.
        QCOMPARE(window.findChildren<QDialog*>("HelpWindow").size(), 1);
        QVERIFY(Urls.Opened.isEmpty());
    }

    void helpFileIsLookedForInEachDataFolder() {
        const fs::path second = Home->Path() / "share";
        // Only the Russian page exists, and only in the second folder, so the first folder has to
        // be passed over.
        Touch(second / "quillmint.html");
        // One folder ends in a slash and the other does not; both must join to a proper path.
        const std::vector<std::string> folders{HomeDir() + "bin/", second.string()};
        QCOMPARE(HelpFilePath(true, folders), (second / "quillmint.html").string());
        // Missing everywhere: the path beside the program, for the message.
        QCOMPARE(HelpFilePath(false, folders), HomeDir() + "bin/quillmint_en.html");
    }

    void firstStartAndExitWriteTheSettingsFile() {
        // No settings file is prepared, so what is found below was written by this one start and
        // exit.
        Open(false);
        CloseWindow();
        const TIniFile ini(SettingsFilePath());
        const std::vector<std::pair<const char*, std::vector<const char*>>> expected = {
            {"Position", {"PosX", "PosY", "Width", "Height", "State"}},
            {"CheckBoxes", {"CheckBox3", "CheckBox4", "CheckBox5"}},
            {"RadioButtons", {"RBEn", "RBRu", "RBOther"}},
            {"Edits", {"E_Path", "Edit7"}},
            {"Main", {"defLan", "oLan", "Title", "maxwidth", "maxheight"}},
            {"AdvSett", {"SimplePage", "CoverPage", "ImgSrc", "TitlePage", "LinkRel"}},
        };
        // "absent" is returned when the key is missing; a key written with an empty value passes.
        for (const auto& [section, keys] : expected)
            for (const char* key : keys)
                QVERIFY2(ini.ReadString(section, key, "absent") != "absent",
                         qPrintable(QString("%1/%2").arg(section, key)));
        QCOMPARE(ini.ReadInteger("Position", "State", -1), 2);
        // The language of the books starts as English too.
        QCOMPARE(ini.ReadString("Main", "defLan", ""), std::string("en"));
        QCOMPARE(ini.ReadInteger("Main", "maxwidth", 0), 500);
        QVERIFY(ini.ReadBool("RadioButtons", "RBEn", false));
        QVERIFY(ini.ReadBool("Main", "Title", false));
        // Styles are kept in style.css in the templates folder, not in the settings file.
        QVERIFY(!ini.SectionExists("CSSStyles"));
        const fs::path templates = TemplatesFolder();
        for (const char* name : {"style.css", "page.html", "cover.html", "coverimgsrc.html",
                                 "title.html", "linkrel.html"})
            QVERIFY2(fs::is_regular_file(templates / name), name);
        // The first start also copies the fonts, since the default style sheet embeds them in the
        // books.
        QCOMPARE(std::distance(fs::directory_iterator(templates / "fonts"), {}), 11);
        QCOMPARE(ini.ReadString("AdvSett", "SimplePage", ""), (templates / "page.html").string());
    }

    void settingsComeBackAfterARestart() {
        // The first of three runs on one settings file. It alone presets the folders; the later
        // ones take everything from what was saved.
        Open();
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        // The box starts ticked, so one click clears it; each value set here differs from its
        // default.
        qmtest::ClickMark(Child<QCheckBox>("CheckBox5"));
        Child<QSpinBox>("SpinEdit1")->setValue(640);
        Child<QLineEdit>("Edit7")->setText("deu");
        Child<QRadioButton>("RBRu")->setChecked(true);
        Child<QToolButton>("tbAskTitle")->setChecked(false);
        Window->resize(600, 450);
        CloseWindow();
        // Closed maximized, the file keeps the last normal placement.
        Open(false);
        // A second run that changes nothing but the window's state, so the third run has to come
        // back maximized and still know the earlier size.
        Window->showMaximized();
        QTRY_VERIFY(Window->isMaximized());
        CloseWindow();

        Open(false);
        QVERIFY(!Child<QCheckBox>("CheckBox5")->isChecked());
        QCOMPARE(Child<QSpinBox>("SpinEdit1")->value(), 640);
        QCOMPARE(Child<QLineEdit>("Edit7")->text(), QString("deu"));
        QVERIFY(Child<QRadioButton>("RBRu")->isChecked() &&
                !Child<QRadioButton>("RBEn")->isChecked());
        QVERIFY(!Child<QToolButton>("tbAskTitle")->isChecked());
        QCOMPARE(Child<QLineEdit>("E_Path")->text().toStdString(), HomeDir() + "out/");
        QVERIFY(Window->isMaximized());
        Window->showNormal();
        // 600 by 450 comes from the first run. Had the second saved its maximized size, the window
        // would now keep that.
        QTRY_COMPARE(Window->size(), QSize(600, 450));

        // What the next build is given must agree with what the controls show.
        const ePubSettings settings = Window->FillSettings();
        QVERIFY(!settings.ResizeImages && !settings.AskBookInfo);
        QCOMPARE(settings.MaxImageWidth, 640);
        QCOMPARE(Window->DefaultBookInfo().Language, std::string("deu"));
        QCOMPARE(settings.TempDir, HomeDir() + "tmp/");
        QCOMPARE(settings.TemplatesDir, TemplatesFolder());
    }

    void garbageInTheSettingsFileGivesTheDefaults() {
        // Each line is broken in its own way: words where numbers belong, a negative width, empty
        // values, an unknown state, a key without "=", a line that is neither key nor section and
        // a section without its bracket. The window must open all the same, and each bad value
        // falls back by itself.
        qmtest::WriteFile(SettingsFilePath(),
                          "[Position]\nPosX=banana\nWidth=-5\nHeight=\nState=7\n"
                          "[CheckBoxes]\nCheckBox3=maybe\nCheckBox4\n"
                          "[Edits]\nE_Path=/no/such/folder/\nEdit7=xx\n"
                          "[Main]\nmaxwidth=abc\nmaxheight=\nTitle=??\n"
                          "garbage line\n[AdvSett\n");
        Open(false);
        QVERIFY(!Window->isMaximized() && !Window->isMinimized());
        // A width of -5 and an empty height must not give a window too small to use.
        QVERIFY(Window->width() >= 490 && Window->height() >= 380);
        QVERIFY(Child<QCheckBox>("CheckBox3")->isChecked() &&
                Child<QCheckBox>("CheckBox4")->isChecked());
        QCOMPARE(Child<QSpinBox>("SpinEdit1")->value(), 500);
        QCOMPARE(Child<QSpinBox>("SpinEdit2")->value(), 700);
        QVERIFY(Child<QToolButton>("tbAskTitle")->isChecked());
        // defLan is absent: its default wins over the Edits value.
        QCOMPARE(Child<QLineEdit>("Edit7")->text(), QString("en"));
        const QString folder = Child<QLineEdit>("E_Path")->text();
        // The folder named in the file does not exist, so one that does is put in its place, with
        // the slash that paths are built on.
        QVERIFY(folder.endsWith('/') && fs::is_directory(folder.toStdString()));
    }

    void closingWhileABookIsBuiltFinishesItFirst() {
        TFakeBuilds& builds = *Fake;
        TGate& firstMayEnd = *Gate;
        std::atomic<bool> firstStarted{false};
        builds.During = [&](int index, BuildHost&) {
            if (index == 0) {
                firstStarted = true;
                firstMayEnd.Wait();
            }
        };
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        window.AddSources({"/src/1.html", "/src/2.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(firstStarted.load(), BuildTimeoutMs);
        // With a build under way this returns at once and leaves the window open; it closes by
        // itself when the book is done.
        window.close();
        QVERIFY(window.isVisible());
        firstMayEnd.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), BuildTimeoutMs);
        // The second source waited in the queue and is dropped: closing finishes the book under
        // way and starts no other.
        QCOMPARE(builds.Sources(), std::vector<std::string>{"/src/1.html"});
        QCOMPARE(Items("lboxResult"), QStringList{"/books/book1.epub"});
        // The settings are written on this late way out too.
        QCOMPARE(TIniFile(SettingsFilePath()).ReadInteger("Position", "State", -1), 2);
    }

    void exitRemovesItsOwnRunFolderUnlessKept_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("removed") << false;
        QTest::newRow("kept") << true;
    }

    // Other processes work in the same root: at exit only this process's run
    // folder goes, locked entries and all; at start those of dead processes.
    void exitRemovesItsOwnRunFolderUnlessKept() {
        QFETCH(bool, keep);
        const fs::path root = Home->Path() / "tmp" / "quillmint";
        // The run folder is named after the process number, and this test is the process whose
        // window will close.
        const fs::path own = root / RunFolderName(getpid());
        const fs::path locked = own / "old book" / "source";
        Touch(locked / "page.html");
        // A file without write permission in a folder without it: entries cannot be removed from
        // such a folder until its rights are changed. The file's rights are set first, while its
        // folder is still open to changes.
        fs::permissions(locked / "page.html", fs::perms::owner_read);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        // Process 1 is running whenever anything else is, so this folder belongs to a live process
        // and must stay.
        const fs::path other = root / RunFolderName(1) / "book" / "page.html";
        Touch(other);
        // Not named like a run folder, so it belongs to no process and must stay as well.
        const fs::path kept = root / "kept book" / "page.html";
        Touch(kept);
        // Gives the number of a process that has surely ended. The child leaves through _exit, so
        // that it does not run the exit handlers copied from the test, and waitpid collects it, so
        // that its number no longer stands for a process.
        const pid_t gone = fork();
        if (gone == 0)
            _exit(0);
        waitpid(gone, nullptr, 0);
        const fs::path dead = root / RunFolderName(gone);
        Touch(dead / "book" / "page.html");
        fs::permissions(root, fs::perms::owner_all);
        // True means that the folder is kept, whatever the key's name suggests; the checks below
        // follow that.
        TIniFile(SettingsFilePath()).WriteBool("AdvSett", "isDelTmp", keep);
        Open();
        // The dead process's folder goes at start, in both rows: the setting is about this run's
        // own folder.
        QVERIFY(!fs::exists(dead));
        CloseWindow();
        QCOMPARE(fs::exists(own), keep);
        QVERIFY(fs::exists(other));
        QVERIFY(fs::exists(kept));
        // The rights come back, so that the test's home folder can be removed afterwards.
        if (keep)
            fs::permissions(locked, fs::perms::owner_all);
    }

    void breakInTheBookInformationStopsTheBatch() {
        for (const char* name : {"a.html", "b.html", "c.html"})
            Touch(Home->Path() / "src" / name, "<html><body><p>Text</p></body></html>");
        int asked = 0;
        TForm1& window = Open();
        // Stands in for the book information dialog, while the builds themselves are the real
        // ones, since it is the builder that asks.
        window.SetBookInfoAsker([&asked](const std::string&, TBookInfo&, const ePubSettings&) {
            ++asked;
            return TBookInfoOutcome::Break;
        });
        const std::string src = HomeDir() + "src/";
        window.AddSources({src + "a.html", src + "b.html", src + "c.html"});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        // Break at the first book ends the batch: the two other sources are not asked about and
        // leave the queue, and no book is written.
        QCOMPARE(asked, 1);
        QCOMPARE(JobCount(), 0);
        QVERIFY(Items("lboxResult").isEmpty());
    }

    void aBatchWithFailuresEndsWithASummaryNamingEach() {
        const fs::path src = Home->Path() / "src";
        const fs::path good = src / "good.html";
        const fs::path missing = src / "missing.html";
        const fs::path noise = src / "noise.fb2";
        const fs::path text = src / "notes.txt";
        Touch(good, "<html><body><h1>Good</h1><p>Fine.</p></body></html>");
        // A book by its extension, but with contents that are no XML.
        Touch(noise, qmtest::RandomBytes(4096));
        // Added through AddSources and not dropped, so the filter on drops does not stop it and
        // the builder has to refuse it.
        Touch(text, "plain words\n");
        TForm1& window = Open();
        // Switched off, or the book information dialog would wait for an answer during each build.
        QTest::mouseClick(Child<QToolButton>("tbAskTitle"), Qt::LeftButton);
        auto* panel = Child<QWidget>("SummaryPanel");
        auto convert = [&](const std::vector<fs::path>& sources) {
            std::vector<std::string> paths;
            for (const auto& path : sources)
                paths.push_back(path.string());
            window.AddSources(paths);
            // The question comes from two sources on. For a single one an armed timer would be
            // left running and could answer a later window.
            if (paths.size() > 1)
                AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
            PressKey(Qt::Key_F9);
            QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        };

        convert({good, missing, noise, text});
        QVERIFY(panel->isVisible());
        const QString summary = Child<QLabel>("SummaryText")->text();
        QVERIFY2(summary.contains("1 book(s) written, 3 failed"), qPrintable(summary));
        // Each failed source stands with its path, a colon and then the reason.
        for (const auto& failed : {missing, noise, text})
            QVERIFY2(summary.contains(QString::fromStdString(failed.string() + ": ")),
                     qPrintable(summary));
        // The book that worked is counted but not listed among the failures.
        QVERIFY2(!summary.contains("good.html"), qPrintable(summary));
        QCOMPARE(window.BatchFailures().size(), std::size_t{3});
        // The log it points to opens from the summary.
        bool logShown = false;
        AnswerModal("fViewLog", [&logShown](QWidget* log) {
            logShown = true;
            static_cast<QDialog*>(log)->reject();
        });
        QTest::mouseClick(Child<QPushButton>("SummaryLog"), Qt::LeftButton);
        QVERIFY(logShown);

        // A batch where everything worked says nothing extra.
        convert({good});
        // The panel of the batch before has to go too, along with the failures it named.
        QVERIFY(!panel->isVisible());
        QVERIFY(window.BatchFailures().empty());
        // One book from each batch: results add up, while the failures start afresh.
        QCOMPARE(Items("lboxResult").size(), 2);
    }

    void aMissingOutputFolderIsMadeOrReportedOnce() {
        const fs::path src = Home->Path() / "src";
        Touch(src / "a.html", "<html><body><h1>A</h1><p>One.</p></body></html>");
        Touch(src / "b.html", "<html><body><h1>B</h1><p>Two.</p></body></html>");
        Touch(Home->Path() / "blocker", "a file, not a folder");
        TForm1& window = Open();
        QTest::mouseClick(Child<QToolButton>("tbAskTitle"), Qt::LeftButton);
        auto* folder = Child<QLineEdit>("E_Path");
        auto convertInto = [&](const fs::path& out) {
            // Typed as a user would, so the box's own handling of edits takes part.
            folder->clear();
            QTest::keyClicks(folder, QString::fromStdString(out.string()));
            window.AddSources({(src / "a.html").string(), (src / "b.html").string()});
            AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
            PressKey(Qt::Key_F9);
        };

        // Two levels are missing, so making the last folder alone would not do.
        const fs::path nested = Home->Path() / "new" / "deeper";
        convertInto(nested);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        QCOMPARE(Items("lboxResult").size(), 2);
        for (const QString& book : Items("lboxResult")) {
            QVERIFY2(book.startsWith(QString::fromStdString(nested.string())), qPrintable(book));
            QVERIFY(fs::is_regular_file(book.toStdString()));
        }

        // A folder that cannot be made is named once, with why, and the
        // books after it are not tried.
        const fs::path blocked = Home->Path() / "blocker" / "sub";
        QStringList messages;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&messages] {
            // The cast picks out message boxes, so the unify question is left to its own timer.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages << box->objectName() + "|" + box->text();
                box->accept();
            }
        });
        watcher.start(5);
        convertInto(blocked);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        watcher.stop();
        // One message for two books, as the second would fail for the same reason.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.front().startsWith("OutputFolderError|"), qPrintable(messages.front()));
        QVERIFY2(messages.front().contains(QString::fromStdString(blocked.string())),
                 qPrintable(messages.front()));
        // The system's own reason, given when a file stands where a folder is needed.
        QVERIFY2(messages.front().contains("Not a directory"), qPrintable(messages.front()));
        QCOMPARE(JobCount(), 0);
        // Still the two books of the first conversion.
        QCOMPARE(Items("lboxResult").size(), 2);
    }

    void advancedSettingsLeaveTheBookAsTheCommandLineMakesIt() {
        const fs::path sample = fs::path(QM_SOURCE_DIR) / "resources/samples/fb2/lighthouse.fb2";
        TForm1& window = Open();
        QTest::mouseClick(Child<QToolButton>("tbAskTitle"), Qt::LeftButton);
        // The dialog is opened twice, left by Cancel and then by Ok with nothing changed. Neither
        // may alter the settings that shape the book.
        for (const char* button : {"ButCancel", "ButOk"}) {
            AnswerModal("FAdvSettings", [button](QWidget* d) { ClickButton(d, button); });
            QTest::mouseClick(Child<QPushButton>("ButAdvSett"), Qt::LeftButton);
        }
        window.AddSources({sample.string()});
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        QCOMPARE(Items("lboxResult").size(), 1);
        const std::string desktopBook = Items("lboxResult").front().toStdString();

        // The command-line program is expected in the same folder as this test program.
        const std::string cli =
            QCoreApplication::applicationDirPath().toStdString() + "/quillmint-cli";
        fs::create_directories(Home->Path() / "cli");
        const auto run = qmtest::RunProgram(
            {cli, "-q", "--temp-dir", HomeDir() + "tmp", "-o", HomeDir() + "cli", sample.string()});
        QVERIFY2(run.ExitCode == 0, run.Err.c_str());
        // Both programs must give the book the same file name, or this path leads nowhere.
        const std::string cliBook = HomeDir() + "cli/" + fs::path(desktopBook).filename().string();
        // Lists the names inside a book in sorted order, so that the order of entries in the
        // archive does not count. The contents are not compared.
        auto names = [](const std::string& book) {
            QStringList list;
            for (const auto& entry : qmtest::ReadZip(book))
                list << QString::fromStdString(entry.Name);
            list.sort();
            return list;
        };
        const QStringList desktopFiles = names(desktopBook);
        QCOMPARE(desktopFiles, names(cliBook));
        // The books embed their fonts, as a fresh set-up's default sheet asks.
        QVERIFY2(desktopFiles.filter(QRegularExpression("\\.(ttf|otf)$")).size() > 0,
                 qPrintable(desktopFiles.join(",")));
        // Equal lists could be equally wrong, so both books go through the validator as well.
        for (const auto& book : {desktopBook, cliBook}) {
            const auto check = qmtest::RunEpubCheck(book);
            QVERIFY2(check.Valid, check.Report.c_str());
        }
    }

    void convertAndQuitRunsUnattended_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("unify");
        QTest::addColumn<bool>("askTitle");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("books");
        QTest::newRow("one of two missing")
            << QStringList{"a.html", "missing.html"} << false << false << 1 << 1;
        QTest::newRow("all written") << QStringList{"a.html", "b.html"} << false << false << 0 << 2;
        QTest::newRow("unified") << QStringList{"a.html", "b.html"} << true << false << 0 << 1;
        // "Ask title info" ticked asks nothing of an unattended run.
        // Nothing named: no file dialog, and not a success.
        QTest::newRow("no files") << QStringList{} << false << false << 1 << 0;
        QTest::newRow("ask title info ticked")
            << QStringList{"a.html", "b.html"} << false << true << 0 << 2;
    }

    void convertAndQuitRunsUnattended() {
        QFETCH(QStringList, sources);
        QFETCH(bool, unify);
        QFETCH(bool, askTitle);
        QFETCH(int, exitCode);
        QFETCH(int, books);
        const fs::path src = Home->Path() / "src";
        Touch(src / "a.html", "<html><body><h1>A</h1><p>One.</p></body></html>");
        Touch(src / "b.html", "<html><body><h1>B</h1><p>Two.</p></body></html>");
        fs::create_directories(Home->Path() / "tmp");
        fs::create_directories(Home->Path() / "out");
        {
            // The settings are the only way to tell the other process where to work, as its
            // folders are not given on the command line.
            TIniFile ini(SettingsFilePath());
            ini.WriteString("AdvSett", "TempDir", HomeDir() + "tmp/");
            ini.WriteString("Edits", "E_Path", HomeDir() + "out/");
            ini.WriteBool("Main", "Title", askTitle);
        }
        // A question would hold the run until the time limit ends it (124).
        std::vector<std::string> argv{"env",
                                      "QT_QPA_PLATFORM=offscreen",
                                      "timeout",
                                      "60",
                                      QCoreApplication::applicationDirPath().toStdString() +
                                          "/quillmint",
                                      "--convert",
                                      "--quit-when-done"};
        if (unify)
            argv.push_back("--unify");
        // missing.html is passed like the others but was not made; in the row without names
        // nothing follows the options.
        for (const QString& name : sources)
            argv.push_back((src / name.toStdString()).string());
        const auto run = qmtest::RunProgram(argv);
        // 0 means that each book was written. One failure among two gives 1, and so does a run
        // with nothing to do.
        QVERIFY2(run.ExitCode == exitCode,
                 qPrintable(QString("exit %1: %2").arg(run.ExitCode).arg(run.Err.c_str())));
        // Counts the books on disk, so the exit code is checked against what was really written: a
        // run with one failure still leaves its one good book.
        int written = 0;
        for (const auto& entry : fs::directory_iterator(Home->Path() / "out"))
            written += entry.path().extension() == ".epub" ? 1 : 0;
        QCOMPARE(written, books);
    }

    void anUnattendedBatchOpensNoWindowAndStillTells() {
        const fs::path src = Home->Path() / "src";
        Touch(src / "a.html", "<html><body><h1>A</h1><p>One.</p></body></html>");
        Touch(src / "b.html", "<html><body><h1>B</h1><p>Two.</p></body></html>");
        TForm1& window = Open();
        // The switch has to be on, or the absence of a book information dialog would prove
        // nothing.
        QVERIFY(Child<QToolButton>("tbAskTitle")->isChecked());
        // Any window that opens is noted and closed, so that none holds the test.
        QStringList modals;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&modals] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modals << modal->objectName();
                modal->close();
            }
        });
        watcher.start(5);
        window.AddSources({(src / "a.html").string(), (src / "b.html").string()});
        // False marks the batch as unattended: two sources are built without the unify question
        // and without asking for book information.
        window.ConvertListed(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        QCOMPARE(Items("lboxResult").size(), 2);

        // An e-books folder that cannot be made goes to the log, not to a box.
        const std::string blocked = (src / "a.html" / "books").string();
        // The path leads through a.html, a file, so the folder cannot be made.
        Child<QLineEdit>("E_Path")->setText(QString::fromStdString(blocked));
        window.AddSources({(src / "b.html").string()});
        window.ConvertListed(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        watcher.stop();
        QVERIFY2(modals.isEmpty(), qPrintable(modals.join(", ")));
        // What an unattended run answers with, since no box has told of the failure.
        QVERIFY(!window.BatchSucceeded());
        bool named = false;
        for (const auto& line : LogLines().Lines())
            named = named || line.find(blocked) != std::string::npos;
        QVERIFY(named);
        // The window is the user's again: the question comes back.
        window.AddSources({(src / "a.html").string()});
        Child<QLineEdit>("E_Path")->setText(QString::fromStdString(HomeDir() + "out/"));
        // The unattended batch held the questions back for itself alone and did not change the
        // user's switch.
        QCOMPARE(window.FillSettings().AskBookInfo, true);
    }

    void progressNamesEachBookAndTheBatchEndsWithADoneLine() {
        const fs::path src = Home->Path() / "src";
        for (const char* name : {"a.html", "b.html", "c.html"})
            Touch(src / name, "<html><body><p>x</p></body></html>");
        TFakeBuilds& builds = *Fake;
        TForm1& window = Open();
        auto* progress = window.findChild<QProgressBar*>("Progress");
        QVERIFY(progress != nullptr);
        auto* results = Child<QListWidget>("lboxResult");
        // Books of earlier batches fill the list well past its height.
        for (int i = 0; i < 60; ++i)
            window.AddResult("/old/" + std::to_string(i) + ".epub");
        // Scrolled to the top, so the newest book comes into sight only if the window scrolls to
        // it.
        results->scrollToTop();
        QStringList shown;
        // Runs on the worker. It has the window's thread read the progress, then asks for book
        // information as a real build does; the index picks the letter, so job 1 asks about
        // b.html.
        builds.During = [&](int index, BuildHost& host) {
            window.Synchronize(
                [&] { shown << (progress->isVisible() ? progress->text() : QString("hidden")); });
            // Filled in by the dialog; the fake build has no use for it.
            TBookInfo info;
            host.AskBookInfo((src / std::string(1, "abc"[index])).string() + ".html", info,
                             builds.Jobs[static_cast<std::size_t>(index)].Settings);
        };
        window.SetBuildRunner(builds.Runner());
        // Each book's question says which source and which book of the batch.
        QStringList titles;
        QTimer answerer;
        // AnswerModal answers one window and stops, but here three dialogs come in turn, so this
        // timer goes on. It looks for the book information dialog by name and leaves the unify
        // question to its own answer.
        QObject::connect(&answerer, &QTimer::timeout, [&titles] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == "FBookInfo") {
                titles << modal->windowTitle();
                static_cast<QDialog*>(modal)->accept();
            }
        });
        answerer.start(10);
        window.AddSources(
            {(src / "a.html").string(), (src / "b.html").string(), (src / "c.html").string()});
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        answerer.stop();

        // The text counts from 1 and names the book being built, not the number finished.
        QCOMPARE(shown, (QStringList{"1 of 3", "2 of 3", "3 of 3"}));
        QCOMPARE(titles, (QStringList{"Book information — a.html (1 of 3)",
                                      "Book information — b.html (2 of 3)",
                                      "Book information — c.html (3 of 3)"}));
        QVERIFY(!progress->isVisible());
        QCOMPARE(window.statusBar()->currentMessage(), QString("Done: 3 book(s) written."));
        // The newest book is in sight.
        QCOMPARE(results->count(), 63);
        const QRect last = results->visualItemRect(results->item(62));
        QVERIFY2(results->viewport()->rect().contains(last), "the last book is scrolled away");
        // The next batch starts without the last one's line.
        builds.During = nullptr;
        window.AddSources({(src / "a.html").string()});
        PressKey(Qt::Key_F9);
        // Checked right after the key press, before this thread has handled an end of the batch
        // that would set the next message.
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
    }

    void everyControlIsReachableFromTheKeyboard() {
        TFakeBuilds& builds = *Fake;
        TForm1& window = Open();
        window.SetBuildRunner(builds.Runner());
        // Tab from the source list visits every button of the page.
        auto tabChain = [&](QWidget* page, QWidget* start) {
            QSet<QWidget*> visited;
            start->setFocus();
            QTRY_VERIFY(start->hasFocus());
            for (int i = 0; i < 60; ++i) {
                // The key goes to whichever widget has the focus now, as real typing would.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                visited.insert(QApplication::focusWidget());
            }
            for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
                // Tab enters a group of options at its chosen one; arrows move within.
                const bool otherOption = button->autoExclusive() && !button->isChecked();
                // Hidden and disabled buttons cannot take the focus, and names starting with "qt_"
                // belong to Qt's own parts.
                if (button->isVisibleTo(&window) && button->isEnabled() && !otherOption &&
                    !button->objectName().startsWith("qt_"))
                    QVERIFY2(visited.contains(button), qPrintable(button->objectName()));
            }
        };
        // Sources are needed first, as the buttons that work on the list are checked only while
        // they are enabled.
        window.AddSources({"/src/a.html", "/src/b.html", "/src/c.html"});
        tabChain(Child<QWidget>("TabSheet1"), Child<QListWidget>("LBPackage"));
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        tabChain(Child<QWidget>("TabSheet4"), Child<QLineEdit>("E_Path"));
        Child<QTabWidget>("PageControl1")->setCurrentIndex(0);

        // Delete removes the selected source, or the selected book.
        auto* sources = Child<QListWidget>("LBPackage");
        sources->setCurrentRow(1);
        sources->setFocus();
        QTest::keyClick(sources, Qt::Key_Delete);
        QCOMPARE(Items("LBPackage"), (QStringList{"/src/a.html", "/src/c.html"}));
        window.AddResult("/books/one.epub");
        window.AddResult("/books/two.epub");
        auto* results = Child<QListWidget>("lboxResult");
        results->setCurrentRow(0);
        results->setFocus();
        // The same key acts on whichever list has the focus: one book goes here and both sources
        // stay.
        QTest::keyClick(results, Qt::Key_Delete);
        QCOMPARE(Items("lboxResult"), QStringList{"/books/two.epub"});
        QCOMPARE(Items("LBPackage").size(), 2);

        // The keys are in the hints.
        for (const char* name : {"ToolButton22", "ToolButton2", "ToolButton8", "ToolButton16"}) {
            auto* button = Child<QToolButton>(name);
            // The hint is compared with the action's present shortcut, so a changed key must
            // change the hint too.
            const QString keys =
                button->defaultAction()->shortcut().toString(QKeySequence::NativeText);
            QVERIFY2(!keys.isEmpty() && button->toolTip().contains(keys), name);
        }

        // The unify question answers to Alt and a letter.
        bool stillOpen = false;
        AnswerModal("fUnifyQuestion", [&stillOpen](QWidget* q) {
            // Shortcuts reach only the active window, which may lag behind.
            QApplication::setActiveWindow(q);
            QVERIFY(QTest::qWaitForWindowActive(q));
            // Alt+N stands for No, the letter marked in the button's text.
            QTest::keyClick(q, Qt::Key_N, Qt::AltModifier);
            // The button shows itself pressed for a moment, as a click would.
            if (!QTest::qWaitFor([q] { return !q->isVisible(); }, 2000)) {
                // On failure the question is still closed, or its event loop would hold the test
                // for good. The result is checked outside the timer.
                stillOpen = true;
                ClickButton(q, "btCancel");
            }
        });
        PressKey(Qt::Key_F9);
        QVERIFY(!stillOpen);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        // The answer given by key was No: two jobs, from the two sources that were left.
        QCOMPARE(builds.Sources(), (std::vector<std::string>{"/src/a.html", "/src/c.html"}));

        // Ctrl+Q closes the window.
        PressKey(Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
    }

    void everyListEditAndSwitchHasAnAccessibleName() {
        TForm1& window = Open();
        // Saves the name of the function, as the checks below use it inside macros.
        const auto nameOf = AccessibleName;
        QStringList unnamed = UnnamedControls(window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        // The dialogs a user meets first, as they show.
        AnswerModal("FAdvSettings", [&unnamed](QWidget* dialog) {
            // Gathered here and checked after the dialog has closed, so that a failure does not
            // leave it open.
            unnamed << UnnamedControls(*dialog);
            static_cast<QDialog*>(dialog)->reject();
        });
        window.ButAdvSettClick();
        // AskBookInfo is called on a real page, from which the dialog gets its first values.
        const fs::path source = Home->Path() / "page.html";
        Touch(source, "<html><head><title>T</title></head><body><p>x</p></body></html>");
        AnswerModal("FBookInfo", [&unnamed](QWidget* dialog) {
            unnamed << UnnamedControls(*dialog);
            static_cast<QDialog*>(dialog)->reject();
        });
        TBookInfo info;
        window.AskBookInfo(source.string(), info, window.FillSettings());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        // Having a name is not enough: these must also say what the control is for. The list names
        // and the spin boxes' captions come from texts shown near them.
        const std::pair<const char*, QString> named[] = {
            {"LBPackage", "Sources"},      {"lboxResult", "E-books"},
            {"E_Path", "e-books folder:"}, {"SpinEdit1", "max. width"},
            {"SpinEdit2", "max. height"},  {"tbAskTitle", "Ask title info"},
        };
        for (const auto& [name, expected] : named)
            QCOMPARE(nameOf(Child<QWidget>(name)), expected);
        // The names follow the interface language.
        Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
        qmtest::ClickMark(Child<QRadioButton>("RBRu"));
        QCOMPARE(nameOf(Child<QWidget>("LBPackage")), QString("Исходные файлы"));
        QCOMPARE(nameOf(Child<QWidget>("SpinEdit1")), QString("макс. ширина"));
    }

    void theLogIsReadOnlyAndItsButtonShowsOnTheConverterPage() {
        TForm1& window = Open();
        AddLogLine("first line");
        auto* onConverter = window.findChild<QToolButton*>("tbViewLog");
        QVERIFY(onConverter != nullptr);
        // The log button starts hidden, like the one on the settings page.
        QVERIFY(!onConverter->isVisibleTo(&window));
        PressKey(Qt::Key_U, Qt::ControlModifier);
        // The tool bar lays its buttons out when it next handles its events.
        QTRY_VERIFY(onConverter->isVisibleTo(&window));
        // One shortcut shows both buttons, on either page.
        QVERIFY(!Child<QPushButton>("btViewLOg")->isHidden());
        QString before, after;
        AnswerModal("fViewLog", [&](QWidget* log) {
            auto* memo = log->findChild<QPlainTextEdit*>("Memo1");
            before = memo->toPlainText();
            // Without the focus the keys would not reach the text, and the check would pass for
            // the wrong reason.
            memo->setFocus();
            // Both ways of changing a text are tried, adding and deleting; neither may take
            // effect.
            QTest::keyClicks(memo, "typed");
            QTest::keyClick(memo, Qt::Key_Backspace);
            after = memo->toPlainText();
            static_cast<QDialog*>(log)->reject();
        });
        QTest::mouseClick(onConverter, Qt::LeftButton);
        QCOMPARE(before, QString("first line\n"));
        QCOMPARE(after, before);
        // The second press hides the button again, as in logButtonShortcuts.
        PressKey(Qt::Key_U, Qt::ControlModifier);
        QTRY_VERIFY(!onConverter->isVisibleTo(&window));
    }

    void realBooksBuiltThroughTheWindowValidate() {
        const fs::path src = Home->Path() / "src";
        Touch(src / "first.html", "<html><head><title>First</title></head><body><h1>One</h1>"
                                  "<p>A first page.</p></body></html>");
        // A space in the name, the shorter extension and no title: the book must still be named
        // and built.
        Touch(src / "second page.htm", "<html><body><h1>Two</h1><p>Second &amp; last.</p>"
                                       "</body></html>");
        const fs::path sample = fs::path(QM_SOURCE_DIR) / "resources/samples/fb2/lighthouse.fb2";
        const fs::path missing = src / "missing.html";
        TForm1& window = Open();
        // The book information dialog has tests of its own.
        QTest::mouseClick(Child<QToolButton>("tbAskTitle"), Qt::LeftButton);
        QVERIFY(!Child<QToolButton>("tbAskTitle")->isChecked());
        window.AddSources({(src / "first.html").string(), (src / "second page.htm").string(),
                           missing.string(), sample.string()});
        // The word processor is not set up until a conversion needs the shared object.
        QVERIFY(window.SharedWordProcessor() == nullptr);
        AnswerModal("fUnifyQuestion", [](QWidget* q) { ClickButton(q, "btNo"); });
        PressKey(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!window.WorkerRunning(), BuildTimeoutMs);
        const QStringList books = Items("lboxResult");
        // Three books from four sources: the missing one fails without stopping the FictionBook
        // queued after it.
        QCOMPARE(books.size(), 3);
        // The books share one word processor, which no page or FictionBook starts.
        QVERIFY(window.SharedWordProcessor() != nullptr);
        // The shared object exists but was not started, as none of these sources is a Word
        // document.
        QCOMPARE(window.SharedWordProcessor()->KeptRunningStarts(), 0);
        // The missing source was a job like any other; the builder named it.
        bool named = false;
        // Looks for the path anywhere in the log, so the wording of the message is free to change.
        for (const auto& line : LogLines().Lines())
            named = named || line.find(missing.string()) != std::string::npos;
        QVERIFY(named);
        for (const QString& book : books) {
            QVERIFY2(book.startsWith(QString::fromStdString(HomeDir() + "out/")), qPrintable(book));
            // Each book is run through the validator, whose report is shown if it finds fault.
            const auto check = qmtest::RunEpubCheck(book.toStdString());
            QVERIFY2(check.Valid, check.Report.c_str());
        }
        // The working folders went with their builds; the root goes at exit.
        CloseWindow();
        // Nothing was left in the working root, so it is removed too, not just this run's folder.
        QVERIFY(!fs::exists(Home->Path() / "tmp" / "quillmint"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
