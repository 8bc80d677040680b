// Interface language files: how they are read and what each window takes.

#include "app/ULanguage.h"
#include "app/USettings.h"
#include "app/Unit1.h"
#include "dialogs/UAbout.h"
#include "dialogs/UBookInfo.h"
#include "dialogs/UViewTemplate.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;

namespace {

// 84 numbered lines "L0" to "L83" joined by `eol`.
std::string NumberedLines(const std::string& eol, int count = 84) {
    // The last line gets its break as well, so a count of 12 gives exactly L0 to L11 and no empty
    // line after them.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "L" + std::to_string(i) + eol;
    return text;
}

} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private:
    // Declared before Window, so that the window is destroyed first even without cleanup; its
    // settings and language files lie in this folder.
    std::unique_ptr<qmtest::TScratchHome> Home;
    std::unique_ptr<TForm1> Window;

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = Home->File(name);
        qmtest::WriteFile(path, text);
        return path;
    }

    TForm1& Open() {
        Window = std::make_unique<TForm1>();
        Window->show();
        // The result is dropped on purpose: the texts checked later do not depend on the window
        // being exposed.
        [[maybe_unused]] bool exposed = QTest::qWaitForWindowExposed(Window.get());
        return *Window;
    }

    // The next window starts with "Other:" and this file.
    void ChooseOtherFile(const std::string& file) {
        TIniFile ini(SettingsFilePath());
        ini.WriteBool("RadioButtons", "RBOther", true);
        // Both options are written, so that the file does not name English and "Other:" as chosen
        // at once.
        ini.WriteBool("RadioButtons", "RBEn", false);
        ini.WriteString("Main", "oLan", file);
    }

    QString PageCaption(int index) {
        return Window->findChild<QTabWidget*>("PageControl1")->tabText(index);
    }

private slots:
    void init() { Home = std::make_unique<qmtest::TScratchHome>(); }

    void cleanup() {
        Window.reset();
        // Qt's translations are installed in the application, not in a window, so the Russian ones
        // would otherwise outlast the test that asked for them.
        UseQtTranslations({});
        Home.reset();
    }

    void linesEndAtEachKindOfBreak_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("LF") << "a\nb\n" << QStringList{"a", "b"};
        // The last line has no break after it and still counts.
        QTest::newRow("CR") << "a\rb" << QStringList{"a", "b"};
        // LF and CR pair up only as CR LF. Here LF ends "a", CR ends an empty line, LF ends "b"
        // and CR ends another empty line, which makes four.
        QTest::newRow("LF CR ends two lines") << "a\n\rb\n\r" << QStringList{"a", "", "b", ""};
        QTest::newRow("spaces and empty lines stay") << " a \n\n&b" << QStringList{" a ", "", "&b"};
        // The NUL is added as a QChar, because inside a literal it would end the string there.
        // What follows it, "c", must not be read.
        QTest::newRow("NUL ends the text")
            << QString("a\nb") + QChar(0) + "\nc" << QStringList{"a", "b"};
        // An empty file has no lines at all, not one empty line.
        QTest::newRow("empty") << "" << QStringList{};
    }

    void linesEndAtEachKindOfBreak() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        const QByteArray bytes = text.toUtf8();
        // QByteArray::toStdString goes by length, so the row with a NUL reaches the file whole.
        const auto read = ReadLanguageLines(Write("t.lng", bytes.toStdString()));
        QStringList got;
        for (const auto& line : read)
            got << QString::fromStdString(line);
        QCOMPARE(got, lines);
    }

    void oddFilesReadSafely() {
        // Windows-1251 text, as older files are written.
        const auto cyrillic =
            ReadLanguageLines(Write("cp.lng", "\xCA\xEE\xED\xE2\xE5\xF0\xF2\xE5\xF0\n"));
        // These bytes are not valid UTF-8, so the reader has to fall back to the older encoding;
        // what it returns is UTF-8 all the same.
        QCOMPARE(cyrillic, std::vector<std::string>{"Конвертер"});
        // Huge: only the lines the program reads are kept.
        const auto huge = ReadLanguageLines(Write("huge.lng", std::string(4 << 20, 'x') + "\n"));
        // An upper bound is enough: the test asks that a single line of 4 MiB does not break the
        // reader, not how much of it is kept.
        QVERIFY(huge.size() <= std::size_t{LnLineCount});
        // 131 is odd, so each run of 256 steps goes through all 256 byte values once, and 4096
        // steps make 16 such runs. NUL, CR, LF and broken UTF-8 sequences are all among them.
        std::string binary;
        for (int i = 0; i < 4096; ++i)
            binary += static_cast<char>((i * 131 + 7) % 256);
        QVERIFY(ReadLanguageLines(Write("bin.lng", binary)).size() <= std::size_t{LnLineCount});
        // A file that cannot be opened reads as no lines, without an exception.
        QVERIFY(ReadLanguageLines(Home->File("missing.lng")).empty());
    }

    void anOtherFileSetsTheMainWindowsTexts() {
        const std::string file = Write("mine.lng", NumberedLines("\r\n"));
        ChooseOtherFile(file);
        TForm1& window = Open();
        QCOMPARE(window.LanguageFile(), file);
        QCOMPARE(PageCaption(0), QString("L0"));
        QCOMPARE(PageCaption(1), QString("L3"));
        QCOMPARE(window.findChild<QGroupBox*>("GroupBox2")->title(), QString("L17"));
        QCOMPARE(window.findChild<QLabel*>("Label8")->text(), QString("L17"));
        // The key that does the same follows the file's hint.
        QCOMPARE(window.findChild<QAction*>("Act_DelFromPack")->toolTip(), QString("L5 (Del)"));
        QCOMPARE(window.findChild<QAction*>("actDelResult")->toolTip(), QString("L5 (Del)"));
        // A hint is made of the file's line and the action's shortcut in brackets, so a language
        // file holds the words without the keys.
        QCOMPARE(window.findChild<QAction*>("actConvert")->toolTip(), QString("L77 (F9)"));
        QCOMPARE(window.findChild<QToolButton*>("tbAskTitle")->toolTip(), QString("L76"));
        QCOMPARE(window.findChild<QPushButton*>("butHelp")->text(), QString("L60"));
        QCOMPARE(window.findChild<QLabel*>("Label4")->text(), QString::fromStdString(file));
    }

    void aShortFileKeepsTheTextsItLacks() {
        const std::string file = Write("short.lng", NumberedLines("\n", 12));
        ChooseOtherFile(file);
        TForm1& window = Open();
        // Twelve lines end at L11, which CheckBox3 takes. CheckBox4 and the help button need later
        // lines and keep their built-in English, rather than turning blank.
        QCOMPARE(window.findChild<QCheckBox*>("CheckBox3")->text(), QString("L11"));
        QCOMPARE(window.findChild<QCheckBox*>("CheckBox4")->text(), QString("Split H2"));
        QCOMPARE(window.findChild<QPushButton*>("butHelp")->text(), QString("Help..."));
    }

    void aMissingFileChangesNothingAndForgetsTheOtherPath() {
        ChooseOtherFile(Home->File("gone.lng"));
        TForm1& window = Open();
        // The window keeps its own texts, and Label4, which shows the path of a file that was
        // read, stays empty.
        QCOMPARE(PageCaption(0), QString("Converter"));
        QVERIFY(window.findChild<QLabel*>("Label4")->text().isEmpty());
    }

    void russianChangesTheWindowAtOnceAndTheDialogsItOpens() {
        TForm1& window = Open();
        // The delivered English file is applied at the first start.
        QCOMPARE(window.LanguageFile(), FindDataFile("quillmint_en.lng"));
        QVERIFY(IsExistingFile(window.LanguageFile()));
        QCOMPARE(window.findChild<QGroupBox*>("GroupBox2")->title(), QString("Language"));

        // The option has to be on the current page to be clicked.
        window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
        // On the option's mark: a wide option takes clicks only on its mark and text.
        auto* russian = window.findChild<QRadioButton*>("RBRu");
        QTest::mouseClick(russian, Qt::LeftButton, {}, QPoint(8, russian->height() / 2));
        QVERIFY(russian->isChecked());
        // The click alone changes the texts; no restart comes between.
        QCOMPARE(PageCaption(0), QString("Конвертер"));
        QCOMPARE(window.findChild<QCheckBox*>("CheckBox5")->text(),
                 QString("Уменьшать изображения"));

        QString title, no;
        // Two sources make the program ask whether to unify them. The dialog is built after the
        // switch to Russian, so it shows whether new windows follow the choice; Cancel keeps
        // anything from being built.
        AnswerModal("fUnifyQuestion", [&](QWidget* question) {
            title = question->windowTitle();
            no = question->findChild<QPushButton*>("btNo")->text();
            qmtest::ClickButton(question, "btCancel");
        });
        window.AddSources({"/a.html", "/b.html"});
        window.actConvertExecute();
        QCOMPARE(title, QString("Вопрос"));
        QCOMPARE(no, QString("&Нет"));
        Window->close();
        // Read through a fresh TIniFile, so this checks what closing the window wrote to the file.
        QVERIFY(TIniFile(SettingsFilePath()).ReadBool("RadioButtons", "RBRu", false));
    }

    void theEditorAndItsFindWindowTakeTheirLines() {
        const std::string file = Write("mine.lng", NumberedLines("\n"));
        // The editor gets the language file through its constructor, so this test needs no main
        // window and no settings.
        TFViewTemplate editor(nullptr, file);
        auto* close = editor.findChild<QAction*>("Act_Close");
        QCOMPARE(close->text(), QString("L52"));
        QCOMPARE(close->toolTip(), QString("L52"));
        QCOMPARE(editor.findChild<QAction*>("Act_Find")->toolTip(), QString("L51 (Ctrl+F)"));
        QCOMPARE(editor.findChild<QAction*>("ActPReplace")->toolTip(), QString("L53 (Ctrl+R)"));
        editor.show();
        editor.Act_FindExecute();
        QDialog* find = nullptr;
        // The find window is a child of the editor and is picked out by its object name.
        for (auto* dialog : editor.findChildren<QDialog*>())
            if (dialog->objectName() == "FFind")
                find = dialog;
        QVERIFY(find != nullptr);
        QCOMPARE(find->windowTitle(), QString("L51"));
        QCOMPARE(find->findChild<QPushButton*>("ButClose")->text(), QString("L52"));
    }

    void theDialogsTakeTheirLinesWhenTheyOpen() {
        const std::string file = Write("mine.lng", NumberedLines("\r\n"));
        ChooseOtherFile(file);
        TForm1& window = Open();

        QStringList advanced;
        AnswerModal("FAdvSettings", [&advanced](QWidget* dialog) {
            auto* pages = dialog->findChild<QTabWidget*>();
            advanced << dialog->windowTitle() << pages->tabText(0) << pages->tabText(2)
                     << dialog->findChild<QCheckBox*>("cbDontDeleteTemp")->text()
                     << dialog->findChild<QPushButton*>("ButCancel")->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
        QTest::mouseClick(window.findChild<QPushButton*>("ButAdvSett"), Qt::LeftButton);
        // The tab texts are at 0 and 2, so L23 and L25 also show that the tabs take consecutive
        // lines.
        QCOMPARE(advanced, (QStringList{"L21", "L23", "L25", "L37", "L38"}));

        QStringList bookInfo;
        AnswerModal("FBookInfo", [&bookInfo](QWidget* dialog) {
            auto* pages = dialog->findChild<QTabWidget*>();
            bookInfo << pages->tabText(0) << pages->tabText(1)
                     << dialog->findChild<QPushButton*>("btBreak")->text()
                     << dialog->findChild<QPushButton*>("ButCancel")->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        const std::string source = Write("page.html", "<p>x</p>");
        TBookInfo info;
        // AskBookInfo runs the dialog itself and returns its outcome; the reject in the timer
        // comes back as Cancel.
        QCOMPARE(window.AskBookInfo(source, info, window.FillSettings()), TBookInfoOutcome::Cancel);
        QCOMPARE(bookInfo, (QStringList{"L39", "L40", "L75", "L38"}));
    }

    void textsPastTheFirstLinesFollowTheFileOrStayEnglish_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("delivered Russian file")
            << true << QStringList{"Открыть журнал",       "Информация о книге — tale.fb2 (2 из 5)",
                                   "Название программы :", "&Файл",
                                   "Временная папка",      "Документы .docx читает",
                                   "эта программа",        "Отмена"};
        // A file of the 84 first lines only, as older files are.
        QTest::newRow("84 lines") << false
                                  << QStringList{
                                         "Open log",       "Book information — tale.fb2 (2 of 5)",
                                         "Product Name :", "&File",
                                         "Temporary dir",  ".docx documents are read by",
                                         "this program",   "Cancel"};
    }

    // Texts are gathered from six places in the order of the data rows and compared as one list.
    // With 84 lines the later texts have nothing in the file to come from, so the built-in English
    // must show.
    void textsPastTheFirstLinesFollowTheFileOrStayEnglish() {
        QFETCH(bool, russian);
        QFETCH(QStringList, texts);
        if (russian) {
            TIniFile ini(SettingsFilePath());
            // Russian is chosen through the settings here, as after a restart, not by a click as
            // in the test above.
            ini.WriteBool("RadioButtons", "RBRu", true);
            ini.WriteBool("RadioButtons", "RBEn", false);
        } else {
            ChooseOtherFile(Write("old.lng", NumberedLines("\n")));
        }
        TForm1& window = Open();
        const std::string& file = window.LanguageFile();
        QStringList got;
        got << window.findChild<QPushButton*>("SummaryLog")->text()
            << BookInfoTitle(file, "/books/tale.fb2", 2, 5);
        TAboutBox about(&window, file);
        got << about.findChild<QLabel*>("Caption1")->text();
        TFViewTemplate editor(nullptr, file);
        got << editor.findChild<QMenu*>("FileMenu")->title();
        QStringList advanced;
        AnswerModal("FAdvSettings", [&advanced](QWidget* dialog) {
            advanced << dialog->findChild<QGroupBox*>("GroupBox3")->title()
                     << dialog->findChild<QGroupBox*>("GroupBox4")->title()
                     << dialog->findChild<QRadioButton*>("rbDocxNative")->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        window.ButAdvSettClick();
        got << advanced;
        // Qt's own buttons, from the translations Qt installs.
        QMessageBox box(QMessageBox::Question, "q", "q", QMessageBox::Cancel);
        // This text is Qt's, not the language file's: it shows that opening the window also loaded
        // or left out Qt's own translations.
        got << box.button(QMessageBox::Cancel)->text();
        QCOMPARE(got, texts);
    }

    void bothDeliveredFilesHoldEveryLine() {
        for (const char* name : {"quillmint_en.lng", "quillmint_ru.lng"}) {
            const auto lines = ReadLanguageLines(FindDataFile(name));
            // The exact count guards against a line added to the program but not to a file. An
            // empty line would blank the control that takes it, as read lines are used even when
            // empty.
            QCOMPARE(lines.size(), std::size_t{LnLineCount});
            for (const auto& line : lines)
                QVERIFY2(!line.empty(), name);
        }
    }
};

QTEST_MAIN(LanguageTest)
#include "Language_test.moc"
