// quillmint: the desktop program.

#include "app/ULanguage.h"
#include "app/Unit1.h"
#include "core/UImages.h"
#include "dialogs/UAdvSett.h"
#include "dialogs/UBookInfo.h"
#include "dialogs/UViewTemplate.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>
#include <iostream>

namespace {

// show() alone does not guarantee a painted window, so the pending events are handled here to let
// layout and painting happen before the caller grabs the picture.
void ShowForPicture(QWidget& window) {
    window.show();
    QApplication::processEvents();
}

// Pictures of the window's pages and of the dialogs, for the documentation,
// in the interface language in use. `source` pre-fills the book information.
bool SavePagePictures(qm::TForm1& window, const QString& folder, const std::string& source) {
    // The lookup goes by Qt object name, so renaming the tab widget makes the whole function
    // return false. mkpath also succeeds when the folder is already there.
    auto* pages = window.findChild<QTabWidget*>("PageControl1");
    if (pages == nullptr || !QDir().mkpath(folder))
        return false;
    const QDir out(folder);
    bool saved = true;
    // A batch with failures: its summary first, then the page as it is once closed.
    if (auto* summary = window.findChild<QWidget*>("SummaryPanel");
        summary && summary->isVisible()) {
        pages->setCurrentIndex(0);
        ShowForPicture(window);
        // The save stands to the left of && so that it runs even after an earlier one failed: one
        // failure makes the result false but does not cost the remaining pictures.
        saved = window.grab().save(out.filePath("failure-summary.png")) && saved;
        summary->hide();
    }
    const char* const names[] = {"main-converter.png", "main-settings.png"};
    // Bounded both by the tabs present and by the two entries of names; a further tab needs a file
    // name there and a higher limit here.
    for (int i = 0; i < pages->count() && i < 2; ++i) {
        pages->setCurrentIndex(i);
        ShowForPicture(window);
        saved = window.grab().save(out.filePath(names[i])) && saved;
    }
    pages->setCurrentIndex(0);

    const std::string& language = window.LanguageFile();
    {
        qm::TFAdvSettings dialog(&window);
        qm::ApplyInterfaceTexts(dialog, qm::TTextWindow::AdvancedSettings, language);
        ShowForPicture(dialog);
        saved = dialog.grab().save(out.filePath("advanced-settings.png")) && saved;
    }
    if (!source.empty()) {
        qm::TFBookInfo dialog(&window, window.FillSettings());
        qm::ApplyInterfaceTexts(dialog, qm::TTextWindow::BookInfo, language);
        dialog.setWindowTitle(qm::BookInfoTitle(language, source));
        // When Prepare returns false the picture is left out and the result stays as it was; only
        // a failed save counts as failure. The template editor below follows the same rule.
        if (dialog.Prepare(source)) {
            ShowForPicture(dialog);
            saved = dialog.grab().save(out.filePath("book-info.png")) && saved;
        }
    }
    {
        qm::TFViewTemplate editor(&window, language);
        std::string error;
        if (editor.LoadTemplate(window.AdvancedSettings().SimplePage, error)) {
            editor.resize(640, 420);
            ShowForPicture(editor);
            saved = editor.grab().save(out.filePath("template-editor.png")) && saved;
        }
    }
    return saved;
}

} // namespace

// Sets up the window, installs the progress and idle handlers, and only then queues the start of
// the work, so that the handlers are in place before a build begins. The status the idle handler
// passes to QApplication::exit is what exec returns.
int main(int argc, char* argv[]) {
    // Before any thread starts: the picture library's OpenMP threads would
    // otherwise spin after each picture.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    qm::ConfinePictureLibrary();
    QApplication app(argc, argv);
    QApplication::setApplicationName("quillmint");
    QApplication::setApplicationDisplayName("quillmint");
    QApplication::setApplicationVersion(QM_VERSION);
    // The desktop entry's name, so that the window is matched with its entry and icon.
    QApplication::setDesktopFileName("io.github.quillmint.quillmint");
    QApplication::setWindowIcon(QIcon::fromTheme("quillmint"));

    QCommandLineParser parser;
    parser.setApplicationDescription("Turns web pages, FictionBook books and word-processor "
                                     "documents into EPUB books.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption convert(
        "convert", "Convert the named files at once, one book each, without asking; the exit "
                   "status is 0 only when every book was written.");
    const QCommandLineOption unify("unify", "With --convert: make one book of all the files.");
    const QCommandLineOption quit("quit-when-done", "Close the window when the books are built.");
    const QCommandLineOption pictures("window-pictures",
                                      "After converting, save pictures of the window's pages "
                                      "into <folder> and close.",
                                      "folder");
    parser.addOptions({convert, unify, quit, pictures});
    parser.addPositionalArgument("files", "Sources to add to the list.", "[files...]");
    // Ends the process by itself for --help, --version and unknown options, so the window below is
    // not made in those cases.
    parser.process(app);

    qm::TForm1 window;
    std::vector<std::string> sources;
    for (const QString& file : parser.positionalArguments())
        sources.push_back(QFileInfo(file).absoluteFilePath().toStdString());
    window.AddSources(sources);
    window.show();

    if (parser.isSet(pictures)) {
        // The second book of a batch: the progress bar as a user follows it.
        const QString folder = parser.value(pictures);
        // The folder is captured by value because the local one ends with this block while the
        // handler stays in use; the window lasts until main returns.
        window.SetProgressHandler([&window, folder](int position, int) {
            if (position != 2 || !QDir().mkpath(folder))
                return;
            // Lets the window repaint before the grab but leaves clicks and keys waiting, so that
            // user input is not acted on in the middle of a progress report.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            window.grab().save(QDir(folder).filePath("progress.png"));
        });
    }
    const bool closeAfter = parser.isSet(quit) || parser.isSet(pictures);
    if (closeAfter) {
        // The captured references are to locals of main, which are still alive while exec runs the
        // event loop.
        window.SetIdleHandler([&window, &parser, &pictures, &convert, &sources] {
            const bool converted = !sources.empty() && window.BatchSucceeded();
            // With --convert and no files the status is 1, since converted needs at least one
            // source. Without --convert a failed batch still gives 0, and only failed pictures
            // raise it to 1.
            int status = parser.isSet(convert) && !converted ? 1 : 0;
            const std::string first = sources.empty() ? std::string() : sources.front();
            if (parser.isSet(pictures) && !SavePagePictures(window, parser.value(pictures), first))
                status = 1;
            window.close();
            QApplication::exit(status);
        });
    }
    // The zero delay puts the start off until exec runs the event loop. The idle handler may then
    // call QApplication::exit, which has no effect before a loop is running.
    QTimer::singleShot(
        0, &window,
        [&window, closeAfter, convertNow = parser.isSet(convert), unifyAll = parser.isSet(unify)] {
            // An unattended run: nothing is asked of the user.
            if (convertNow && !window.Sources().empty())
                window.ConvertListed(unifyAll);
            else if (convertNow)
                std::cerr << "quillmint: no files to convert\n";
            // Nothing is being built (nothing to convert, or the question was cancelled).
            if (closeAfter && !window.WorkerRunning())
                window.Idle();
        });
    return QApplication::exec();
}
