// quillmint: the desktop program.

#include "app/Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimer>

namespace {

// Pictures of the window, one per page, for the documentation.
bool SavePagePictures(qm::TForm1& window, const QString& folder) {
    auto* pages = window.findChild<QTabWidget*>("PageControl1");
    if (pages == nullptr || !QDir().mkpath(folder))
        return false;
    const char* const names[] = {"main-converter.png", "main-settings.png"};
    bool saved = true;
    for (int i = 0; i < pages->count() && i < 2; ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        saved = window.grab().save(QDir(folder).filePath(names[i])) && saved;
    }
    pages->setCurrentIndex(0);
    return saved;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("quillmint");
    QApplication::setApplicationDisplayName("quillmint");
    QApplication::setApplicationVersion(QM_VERSION);
    QApplication::setDesktopFileName("quillmint");
    QApplication::setWindowIcon(QIcon::fromTheme("quillmint"));

    QCommandLineParser parser;
    parser.setApplicationDescription("Turns web pages, FictionBook books and word-processor "
                                     "documents into EPUB books.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption convert("convert", "Convert the named files at once.");
    const QCommandLineOption quit("quit-when-done", "Close the window when the books are built.");
    const QCommandLineOption pictures("window-pictures",
                                      "After converting, save pictures of the window's pages "
                                      "into <folder> and close.",
                                      "folder");
    parser.addOptions({convert, quit, pictures});
    parser.addPositionalArgument("files", "Sources to add to the list.", "[files...]");
    parser.process(app);

    qm::TForm1 window;
    std::vector<std::string> sources;
    for (const QString& file : parser.positionalArguments())
        sources.push_back(QFileInfo(file).absoluteFilePath().toStdString());
    window.AddSources(sources);
    window.show();

    const bool closeAfter = parser.isSet(quit) || parser.isSet(pictures);
    if (closeAfter) {
        window.SetIdleHandler([&window, &parser, &pictures] {
            int status = 0;
            if (parser.isSet(pictures) && !SavePagePictures(window, parser.value(pictures)))
                status = 1;
            window.close();
            QApplication::exit(status);
        });
    }
    QTimer::singleShot(0, &window, [&window, closeAfter, convertNow = parser.isSet(convert)] {
        if (convertNow)
            window.actConvertExecute();
        // Nothing is being built (nothing to convert, or the question was cancelled).
        if (closeAfter && !window.WorkerRunning())
            window.Idle();
    });
    return QApplication::exec();
}
