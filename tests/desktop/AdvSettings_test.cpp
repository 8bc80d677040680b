// The advanced settings dialog driven as a user would, and what the main
// window takes over from it.

#include "app/CommonProc.h"
#include "app/USettings.h"
#include "app/Unit1.h"
#include "core/UePubTypes.h"
#include "dialogs/UAdvSett.h"
#include "dialogs/UColorButton.h"
#include "tests/TestSupport.h"
#include "tests/desktop/DesktopTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyleOption>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace qm;
using qmtest::AnswerModal;
using qmtest::ClickButton;

using TSectionValues = std::vector<std::pair<std::string, std::string>>;

namespace {

// Opens the settings file anew on each call, so a check made after a dialog closes does not depend
// on an object created before the dialog wrote.
TIniFile Ini() {
    return TIniFile(SettingsFilePath());
}

// Creates missing subfolders first, so "sub/Extra.css" works in an empty templates folder. The
// returned path is what the tests compare with list texts and stored values.
std::string WriteSheet(const std::string& relative) {
    const fs::path path = fs::path(TemplatesFolder()) / relative;
    fs::create_directories(path.parent_path());
    qmtest::WriteFile(path, "p { margin: 0 }");
    return path.string();
}

// Takes the order from the program's own listing, so the tests need not assume how sheets are
// sorted. Row numbers in the dialog's list are indexes into this vector.
std::vector<std::string> ListedSheets() {
    std::vector<std::string> sheets;
    ListStyleSheets(sheets, TemplatesFolder(), true);
    return sheets;
}

QStringList Texts(const std::vector<std::string>& paths) {
    QStringList texts;
    for (const auto& path : paths)
        texts << QString::fromStdString(path);
    return texts;
}

// Matches both the type and the object name, at any depth below the window. A missing control
// aborts the whole run through qFatal, which is why callers use the pointer without a null check.
template <typename T> T* Child(QWidget* window, const char* name) {
    auto* child = window->findChild<T*>(name);
    if (child == nullptr)
        qFatal("no control %s", name);
    return child;
}

QStringList Items(QWidget* dialog) {
    QStringList items;
    auto* list = Child<QListWidget>(dialog, "clbCSS");
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// Returns the ticked texts in list order, not in the order they were clicked.
QStringList Ticked(QWidget* dialog) {
    QStringList ticked;
    auto* list = Child<QListWidget>(dialog, "clbCSS");
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            ticked << list->item(i)->text();
    return ticked;
}

// Clicks the tick box of one style sheet.
void ClickTick(QWidget* dialog, int row) {
    // Brings up the page with index 1 first, as the list must be showing to take a click. The
    // dialog stays on that page, so a test that needs another one calls ShowPage afterwards.
    auto* tabs = Child<QTabWidget>(dialog, "PageControl1");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    auto* list = Child<QListWidget>(dialog, "clbCSS");
    QListWidgetItem* item = list->item(row);
    // Scrolling has to come before visualItemRect, whose result is in viewport coordinates and
    // changes with the scroll position.
    list->scrollToItem(item);
    // Rebuilds by hand the option the view would pass to its style. Without HasCheckIndicator the
    // style would reserve no room for a tick box, and the rectangle to click would be of no use.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = item->text();
    const QRect box =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    const Qt::CheckState before = item->checkState();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    // A failed QVERIFY2 returns from this helper alone. The failure is recorded, but the calling
    // test runs on from its next statement.
    QVERIFY2(item->checkState() != before, "the tick box did not take the click");
}

// Clicks an option or check box where it takes clicks: its mark and its text.
void ClickOption(QWidget* dialog, const char* name) {
    auto* button = Child<QAbstractButton>(dialog, name);
    QVERIFY2(button->isVisible() && button->isEnabled(), name);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    // The widget can be wider than its mark and text, so the centre of the whole widget might fall
    // outside the part that reacts. The style knows the clickable part for each kind of button.
    const QRect area = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonClickRect : QStyle::SE_CheckBoxClickRect, &option, button);
    const bool before = button->isChecked();
    QTest::mouseClick(button, Qt::LeftButton, {}, area.center());
    // A check box must flip. A radio button that was already on stays on when clicked, so an
    // unchanged state is accepted only in that case.
    QVERIFY2(button->isChecked() != before || (radio && before), name);
}

void ClickTool(QWidget* dialog, const char* name) {
    auto* button = Child<QToolButton>(dialog, name);
    // A hidden or disabled button would ignore the click, and the test would fail later at a less
    // telling place.
    QVERIFY2(button->isVisible() && button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void ShowPage(QWidget* dialog, int page) {
    auto* tabs = Child<QTabWidget>(dialog, "PageControl1");
    // Goes through the tab bar as a user would, with pages counted from 0, and then checks that
    // the page really changed.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(page).center());
    QCOMPARE(tabs->currentIndex(), page);
}

void Show(QDialog& dialog) {
    dialog.show();
    // Mouse clicks and item geometry need a window that is on screen, so this waits until it is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// The settings file without the dialog's placement section and blank lines.
std::string WithoutPlacement(const std::string& text) {
    std::string out;
    bool inPlacement = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Moves end past the line break, so each line keeps its own. For "a=1\nb=2" the first
        // piece is 0 to 4, and the last one, having no break, runs to the text's size of 7.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        // Every section header sets the flag again: the placement header turns skipping on and the
        // next header of another section turns it off. Lines before the first header are kept.
        if (!line.empty() && line.front() == '[')
            inPlacement = line.rfind("[FAdvSettings]", 0) == 0;
        // Blank lines are left out because adding or dropping a section can change them without
        // changing a setting.
        if (!inPlacement && line != "\n")
            out += line;
        start = end;
    }
    return out;
}

std::string Key(TTemplateKind kind) {
    return std::string(TemplateKey(kind));
}

// Relies on TemplatesFolder() ending with a slash, since the file name is appended directly.
std::string DefaultPath(TTemplateKind kind) {
    return TemplatesFolder() + std::string(TemplateDefaultFile(kind));
}

} // namespace

// Lets the enum be a column type for addColumn and QFETCH. The macro has to stand at global scope
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(qm::TTemplateKind)

class AdvSettingsTest : public QObject {
    Q_OBJECT

private:
    // Holds the scratch home of the running test. It must outlive the dialogs and windows, which
    // are locals of the test functions and so are gone before cleanup() runs.
    std::unique_ptr<qmtest::TScratchHome> Home;

private slots:
    // Qt Test calls this before each data row, not just once per function, so no row sees settings
    // or sheets left by another.
    void init() { Home = std::make_unique<qmtest::TScratchHome>(); }

    void cleanup() { Home.reset(); }

    void absentStylesSectionTicksTheDefaultSheet_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("ticked"); // empty: none; <first>: the first listed
        QTest::newRow("no sheets") << QStringList{} << "";
        QTest::newRow("one sheet") << QStringList{"sheet0.css"} << "sheet0.css";
        QTest::newRow("three sheets")
            << QStringList{"sheet0.css", "sheet1.css", "sheet2.css"} << "<first>";
        // The fresh set-up: the sheet without fonts comes first by name.
        QTest::newRow("fonts-free sheet first")
            << QStringList{"style-nofonts.css", "style.css"} << "style.css";
    }

    // Opens the dialog twice on settings without a styles section. The first opening is cancelled
    // and must leave the section absent; the second is accepted and must store exactly the sheet
    // that was ticked by default.
    void absentStylesSectionTicksTheDefaultSheet() {
        QFETCH(QStringList, names);
        QFETCH(QString, ticked);
        for (const QString& name : names)
            WriteSheet(name.toStdString());
        // Listed before the default templates are written. The later comparison with the dialog's
        // items therefore also fails if that step adds a sheet.
        const std::vector<std::string> sheets = ListedSheets();
        const std::string tickedPath = ticked.isEmpty() ? std::string()
                                       : ticked == "<first>"
                                           ? sheets.front()
                                           : TemplatesFolder() + ticked.toStdString();
        const QStringList expected = ticked.isEmpty() ? QStringList{} : Texts({tickedPath});
        // As the program leaves it at its start.
        EnsureDefaultTemplates([](const std::string& message) { QFAIL(message.c_str()); });
        // Gives the file a value the dialog does not own, so the comparison after Cancel also
        // shows that foreign settings survive.
        Ini().WriteString("Main", "defLan", "en");
        const std::string before = qmtest::ReadFile(SettingsFilePath());

        {
            TFAdvSettings dialog;
            QCOMPARE(Items(&dialog), Texts(sheets));
            QCOMPARE(Ticked(&dialog), expected);
            // The default tick exists in the dialog only: opening it must not create the section.
            QVERIFY(!Ini().SectionExists(CssStylesSection));
            // Nothing saved yet: the designed choices.
            QCOMPARE(Child<QTabWidget>(&dialog, "PageControl1")->currentIndex(), 0);
            QVERIFY(Child<QRadioButton>(&dialog, "RBRename")->isChecked());
            QVERIFY(!Child<QRadioButton>(&dialog, "RBReplace")->isChecked());
            QVERIFY(Child<QRadioButton>(&dialog, "rbNamesAsIs")->isChecked());
            QVERIFY(!Child<QRadioButton>(&dialog, "rbNamesTranslit")->isChecked());
            QVERIFY(!Child<QCheckBox>(&dialog, "cbDontDeleteTemp")->isChecked());
            Show(dialog);
            ClickButton(&dialog, "ButCancel");
        }
        // Cancel writes nothing but where the dialog was.
        QCOMPARE(WithoutPlacement(qmtest::ReadFile(SettingsFilePath())), WithoutPlacement(before));
        QVERIFY(!Ini().SectionExists(CssStylesSection));
        // Ok keeps the sheet shown.
        TFAdvSettings dialog;
        QCOMPARE(Ticked(&dialog), expected);
        Show(dialog);
        ClickButton(&dialog, "ButOk");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Numbering starts at CSSON_1. With no sheet ticked, an absent section reads as an empty
        // list, which is what is expected here.
        const TSectionValues written =
            ticked.isEmpty() ? TSectionValues{} : TSectionValues{{"CSSON_1", tickedPath}};
        QCOMPARE(Ini().ReadSectionValues(CssStylesSection), written);
    }

    void missingTemplateIsRestoredAtOpening_data() {
        QTest::addColumn<TTemplateKind>("kind");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("clearButton"); // empty: the file is deleted instead
        QTest::newRow("page deleted") << TTemplateKind::SimplePage << "eHTML"
                                      << "";
        QTest::newRow("cover deleted") << TTemplateKind::CoverPage << "eCover"
                                       << "";
        QTest::newRow("cover cleared") << TTemplateKind::CoverPage << "eCover"
                                       << "SpeedButton8";
        QTest::newRow("picture cleared") << TTemplateKind::ImgSrc << "eCoveImgSrc"
                                         << "SpeedButton14";
        QTest::newRow("title deleted") << TTemplateKind::TitlePage << "eTitle"
                                       << "";
        QTest::newRow("link cleared") << TTemplateKind::LinkRel << "eLinkRel"
                                      << "SpeedButton17";
    }

    // A template can be lost in two ways: its file is deleted while the setting still names it, or
    // its row is cleared so that the setting is empty. In both cases the next opening has to bring
    // back the file, the row's text and the stored path.
    void missingTemplateIsRestoredAtOpening() {
        QFETCH(TTemplateKind, kind);
        QFETCH(QString, box);
        QFETCH(QString, clearButton);
        EnsureDefaultTemplates({});
        const std::string path = DefaultPath(kind);
        QCOMPARE(Ini().ReadString(AdvSettSection, Key(kind), ""), path);
        if (clearButton.isEmpty()) {
            fs::remove(path);
        } else {
            // A user's edit that clearing the row gives up for the default.
            qmtest::WriteFile(path, "edited");
            TFAdvSettings dialog;
            Show(dialog);
            ClickTool(&dialog, clearButton.toUtf8().constData());
            QCOMPARE(Child<QLineEdit>(&dialog, box.toUtf8().constData())->text(), QString());
            ClickButton(&dialog, "ButOk");
            // The fallback "unchanged" tells a key stored with an empty value from a key that is
            // not there at all.
            QCOMPARE(Ini().ReadString(AdvSettSection, Key(kind), "unchanged"), std::string());
        }

        // The restoring is done by the constructor, so the checks come before the dialog is shown.
        TFAdvSettings dialog;
        QVERIFY(IsExistingFile(path));
        QCOMPARE(qmtest::ReadFile(path), std::string(BuiltInTemplate(kind)));
        QCOMPARE(Child<QLineEdit>(&dialog, box.toUtf8().constData())->text(),
                 QString::fromStdString(path));
        QCOMPARE(Ini().ReadString(AdvSettSection, Key(kind), ""), path);
        // The close box writes nothing, but the restored path was written at opening.
        Show(dialog);
        dialog.close();
        QCOMPARE(Ini().ReadString(AdvSettSection, Key(kind), ""), path);
    }

    void savedPathTicksItsSheetWhateverTheLetterCase_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("saved"); // the file's path with these changes
        QTest::addColumn<bool>("ticked");
        QTest::newRow("upper-case path") << "Extra.css"
                                         << "upper" << true;
        QTest::newRow("lower-case path") << "Extra.CSS"
                                         << "lower" << true;
        QTest::newRow("cyrillic name") << "Стиль.css"
                                       << "upper" << true;
        QTest::newRow("another file") << "Extra.css"
                                      << "other" << false;
    }

    // Stores the path in another letter case, then expects the tick to be found and Ok to write
    // the path as it is on disk. So a stored ".../SUB/EXTRA.CSS" is replaced by
    // ".../sub/Extra.css".
    void savedPathTicksItsSheetWhateverTheLetterCase() {
        QFETCH(QString, file);
        QFETCH(QString, saved);
        QFETCH(bool, ticked);
        // A second sheet that no row names. In the "another file" row it also shows that a section
        // which matches nothing gives no tick, where an absent section would give the default one.
        WriteSheet("a.css");
        const QString path = QString::fromStdString(WriteSheet("sub/" + file.toStdString()));
        const QString value = saved == "upper"   ? path.toUpper()
                              : saved == "lower" ? path.toLower()
                                                 : path + ".old";
        QVERIFY(Ini().WriteString(CssStylesSection, "CSSON_1", value.toStdString()));

        TFAdvSettings dialog;
        QCOMPARE(Ticked(&dialog), ticked ? QStringList{path} : QStringList{});
        Show(dialog);
        ClickButton(&dialog, "ButOk");
        const TSectionValues expected =
            ticked ? TSectionValues{{"CSSON_1", path.toStdString()}} : TSectionValues{};
        QCOMPARE(Ini().ReadSectionValues(CssStylesSection), expected);
    }

    void refreshKeepsTheTicksOfSheetsThatRemain() {
        const std::string a = WriteSheet("a.css");
        const std::string b = WriteSheet("b.css");
        const std::string c = WriteSheet("c.css");
        Ini().WriteString(CssStylesSection, "CSSON_1", a);
        Ini().WriteString(CssStylesSection, "CSSON_2", b);
        TFAdvSettings dialog;
        Show(dialog);
        QCOMPARE(Ticked(&dialog).size(), 2);
        // This tick has not been saved, so the refresh can keep it only by looking at the list and
        // not at the settings file.
        ClickTick(&dialog, Items(&dialog).indexOf(QString::fromStdString(c)));

        // One ticked sheet disappears and a new one arrives between opening and refresh. The first
        // must drop out of the list, and the second must appear without a tick.
        fs::remove(b);
        const std::string d = WriteSheet("deeper/d.css");
        ClickTool(&dialog, "SpeedButton3");
        const std::vector<std::string> now = ListedSheets();
        QCOMPARE(Items(&dialog), Texts(now));
        // Walking the new listing gives the remaining ticks in list order, whatever row each sheet
        // has moved to.
        QStringList expected;
        for (const std::string& sheet : now)
            if (sheet == a || sheet == c)
                expected << QString::fromStdString(sheet);
        QCOMPARE(Ticked(&dialog), expected);

        ClickButton(&dialog, "ButOk");
        // The keys are numbered afresh from 1. Two sheets remain, so CSSON_2, which named the
        // deleted sheet, now holds the second of them.
        TSectionValues written;
        for (const QString& sheet : expected)
            written.emplace_back("CSSON_" + std::to_string(written.size() + 1),
                                 sheet.toStdString());
        QCOMPARE(Ini().ReadSectionValues(CssStylesSection), written);
    }

    void okWritesTheTickedSheetsInListOrder_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("written");
        QTest::newRow("third and fifth of five") << QList<int>{2, 4} << QList<int>{2, 4};
        QTest::newRow("fifth then first") << QList<int>{4, 0} << QList<int>{0, 4};
        QTest::newRow("all, last first") << QList<int>{4, 3, 2, 1, 0} << QList<int>{0, 1, 2, 3, 4};
        // Two clicks on the same row cancel out, which leaves nothing to write.
        QTest::newRow("ticked and unticked again") << QList<int>{1, 1} << QList<int>{};
    }

    void okWritesTheTickedSheetsInListOrder() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, written);
        for (const char* name : {"one.css", "two.css", "three.css", "four.css", "five.css"})
            WriteSheet(name);
        // A section of an earlier choice that names no sheet of the list.
        Ini().WriteString(CssStylesSection, "CSSON_1", TemplatesFolder() + "gone.css");
        // The gap in the numbers matters: if Ok only overwrote CSSON_1 and what follows it, this
        // key would survive and show up in the final comparison.
        Ini().WriteString(CssStylesSection, "CSSON_7", TemplatesFolder() + "gone too.css");
        const std::vector<std::string> sheets = ListedSheets();
        QCOMPARE(sheets.size(), std::size_t{5});

        TFAdvSettings dialog;
        Show(dialog);
        // The section exists, so no default sheet is ticked although none of its entries is in the
        // list.
        QVERIFY(Ticked(&dialog).isEmpty());
        for (int row : clicks)
            ClickTick(&dialog, row);
        ClickButton(&dialog, "ButOk");

        // For the clicks 4 then 0 the expected rows are 0 and 4, giving CSSON_1 = sheets[0] and
        // CSSON_2 = sheets[4].
        TSectionValues expected;
        for (int row : written)
            expected.emplace_back("CSSON_" + std::to_string(expected.size() + 1),
                                  sheets[static_cast<std::size_t>(row)]);
        QCOMPARE(Ini().ReadSectionValues(CssStylesSection), expected);
        // With nothing ticked the section itself has to go, not just its keys.
        QCOMPARE(Ini().SectionExists(CssStylesSection), !written.isEmpty());
    }

    void okWritesTheOtherSettingsAndTheNextOpeningShowsThem() {
        EnsureDefaultTemplates({});
        // This folder is never created. The dialog is expected to show the system's temporary
        // folder instead, and Ok then stores that one in place of the missing path.
        const std::string gone = Home->Dir() + "gone/";
        Ini().WriteString(AdvSettSection, "TempDir", gone);
        {
            TFAdvSettings dialog;
            Show(dialog);
            auto* temp = Child<QLineEdit>(&dialog, "AdvE_TempPath");
            QCOMPARE(temp->text(), QString::fromStdString(SystemTempFolder()));
            QVERIFY(!temp->isEnabled());
            QVERIFY(!Child<QToolButton>(&dialog, "SpeedButton2")->isEnabled());
            QVERIFY(!Child<QToolButton>(&dialog, "SpeedButton18")->isEnabled());
            QVERIFY(Child<QLineEdit>(&dialog, "eHTML")->isReadOnly());
            QVERIFY(dialog.findChild<QToolButton*>("SpeedButton9") != nullptr);
            QVERIFY(!Child<QLineEdit>(&dialog, "eLinkRel")->isReadOnly());

            ClickTool(&dialog, "SpeedButton7"); // clear Titlepage
            // The key lands at the end of the text, so the row now holds the default path plus
            // "x", a file that does not exist. Ok stores it as typed; only the next opening puts
            // the default back.
            QTest::keyClicks(Child<QLineEdit>(&dialog, "eLinkRel"), "x");
            ShowPage(&dialog, 2);
            ClickOption(&dialog, "RBReplace");
            ClickOption(&dialog, "rbNamesTranslit");
            ClickOption(&dialog, "cbDontDeleteTemp");
            QVERIFY(Child<QRadioButton>(&dialog, "rbDocxNative")->isChecked());
            ClickOption(&dialog, "rbDocxLibreOffice");
            ClickButton(&dialog, "ButOk");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const TIniFile ini = Ini();
        // Ok was pressed on the third page, so its index 2 is remembered and the next dialog opens
        // there.
        QCOMPARE(ini.ReadString(AdvSettSection, "TabIndex", ""), std::string("2"));
        QCOMPARE(ini.ReadString(AdvSettSection, "WordProcessor", ""), std::string("libreoffice"));
        // Checks the value through the program's own loader as well, not just as text in the file.
        QVERIFY(LoadAdvancedSettings().WordProcessor == TWordProcessorChoice::LibreOffice);
        QCOMPARE(ini.ReadString(AdvSettSection, "replace", ""), std::string("1"));
        QCOMPARE(ini.ReadString(AdvSettSection, "Translit", ""), std::string("1"));
        QCOMPARE(ini.ReadString(AdvSettSection, "isDelTmp", ""), std::string("1"));
        QCOMPARE(ini.ReadString(AdvSettSection, "TempDir", ""), SystemTempFolder());
        QCOMPARE(ini.ReadString(AdvSettSection, "TitlePage", "unchanged"), std::string());
        QCOMPARE(ini.ReadString(AdvSettSection, "LinkRel", ""),
                 DefaultPath(TTemplateKind::LinkRel) + "x");
        QCOMPARE(ini.ReadString(AdvSettSection, "SimplePage", ""),
                 DefaultPath(TTemplateKind::SimplePage));
        QVERIFY(ini.SectionExists("FAdvSettings"));

        // A second dialog reads everything from the file, as the first one is already destroyed.
        TFAdvSettings again;
        QCOMPARE(Child<QTabWidget>(&again, "PageControl1")->currentIndex(), 2);
        QVERIFY(Child<QRadioButton>(&again, "RBReplace")->isChecked());
        QVERIFY(!Child<QRadioButton>(&again, "RBRename")->isChecked());
        QVERIFY(Child<QRadioButton>(&again, "rbNamesTranslit")->isChecked());
        QVERIFY(Child<QRadioButton>(&again, "rbDocxLibreOffice")->isChecked());
        QVERIFY(!Child<QRadioButton>(&again, "rbNamesAsIs")->isChecked());
        QVERIFY(Child<QCheckBox>(&again, "cbDontDeleteTemp")->isChecked());
        // The cleared title and the link naming no file are back at their defaults.
        QCOMPARE(Child<QLineEdit>(&again, "eTitle")->text(),
                 QString::fromStdString(DefaultPath(TTemplateKind::TitlePage)));
        QCOMPARE(Child<QLineEdit>(&again, "eLinkRel")->text(),
                 QString::fromStdString(DefaultPath(TTemplateKind::LinkRel)));
    }

    void cancelWritesOnlyThePlacement_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Esc key") << true;
    }

    void cancelWritesOnlyThePlacement() {
        QFETCH(bool, escape);
        EnsureDefaultTemplates({});
        const std::string a = WriteSheet("a.css");
        Ini().WriteString(CssStylesSection, "CSSON_1", a);
        TFAdvSettings dialog;
        // Taken after the dialog was created, because opening can itself write restored template
        // paths. What differs later is then due to the user's steps and the way the dialog was
        // left.
        const std::string before = qmtest::ReadFile(SettingsFilePath());
        Show(dialog);
        ClickTool(&dialog, "SpeedButton8");
        // The only sheet is ticked from the stored section, so this click unticks it. Were the
        // change saved by mistake, the section would be lost and the comparison would show it.
        ClickTick(&dialog, 0);
        ShowPage(&dialog, 2);
        ClickOption(&dialog, "RBReplace");
        ClickOption(&dialog, "cbDontDeleteTemp");
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            ClickButton(&dialog, "ButCancel");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        const std::string after = qmtest::ReadFile(SettingsFilePath());
        QCOMPARE(WithoutPlacement(after), WithoutPlacement(before));
        // The fallback of -1 stands for a missing key, so a value of 0 or more shows that the key
        // was written.
        for (const char* key : {"PosX", "PosY", "Width", "Height", "State"})
            QVERIFY2(Ini().ReadInteger("FAdvSettings", key, -1) >= 0, key);
        QCOMPARE(Ini().ReadInteger("FAdvSettings", "Width", -1), dialog.width());
    }

    void closeBoxWritesNothing() {
        EnsureDefaultTemplates({});
        WriteSheet("a.css");
        TFAdvSettings dialog;
        // Compared in full further down, without WithoutPlacement: unlike Cancel, closing the
        // window must not store even the placement.
        const std::string before = qmtest::ReadFile(SettingsFilePath());
        Show(dialog);
        ClickTool(&dialog, "SpeedButton8");
        ClickTick(&dialog, 0);
        // close() sends the same close event as the window's own close box.
        dialog.close();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(qmtest::ReadFile(SettingsFilePath()), before);
        QVERIFY(!Ini().SectionExists("FAdvSettings"));
    }

    void templateThatCannotBeWrittenIsReportedAndTheOthersRestored() {
        EnsureDefaultTemplates({});
        const std::string cover = DefaultPath(TTemplateKind::CoverPage);
        const std::string title = DefaultPath(TTemplateKind::TitlePage);
        // Both files go missing, but only the cover's path is then blocked by a folder. The title
        // shows that one failure does not stop the restoring of the next template.
        fs::remove(cover);
        fs::remove(title);
        // A folder where the file belongs cannot be written, whoever runs the test.
        fs::create_directory(cover);

        // Answers every message of the kind while the dialog is being created.
        QStringList messages;
        // The message box runs its own event loop inside the dialog's constructor, so the test
        // cannot act until that returns. The timer fires within that loop and presses Ok; without
        // it the constructor would wait for ever.
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, [&messages] {
            // Ticks that come while no box is open, or while some other modal window is, do
            // nothing. Only boxes named "WriteError" are answered and counted.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != "WriteError")
                return;
            messages << box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        answerer.start();
        TFAdvSettings dialog;
        answerer.stop();
        // Just one message: the cover could not be written, and the title was restored without a
        // word.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.front().contains(QString::fromStdString(cover)),
                 qPrintable(messages.front()));
        // EISDIR is the error for opening a folder for writing, so the user must be told the
        // system's reason along with the path.
        QVERIFY2(messages.front().contains(QString::fromUtf8(std::strerror(EISDIR))),
                 qPrintable(messages.front()));
        // The row keeps its text and the setting its value; the next row was restored.
        QCOMPARE(Child<QLineEdit>(&dialog, "eCover")->text(), QString::fromStdString(cover));
        QCOMPARE(Ini().ReadString(AdvSettSection, "CoverPage", ""), cover);
        QCOMPARE(Child<QLineEdit>(&dialog, "eTitle")->text(), QString::fromStdString(title));
        QCOMPARE(qmtest::ReadFile(title), std::string(BuiltInTemplate(TTemplateKind::TitlePage)));
        Show(dialog);
        ClickButton(&dialog, "ButCancel");
    }

    void editOpensExistingTemplatesOnly() {
        EnsureDefaultTemplates({});
        const std::string a = WriteSheet("a.css");
        WriteSheet("b.css");
        const std::vector<std::string> sheets = ListedSheets();
        std::vector<std::string> opened;
        TFAdvSettings dialog;
        // Set before the first click, so that the paths are recorded here instead of being handed
        // to the dialog's usual editor.
        dialog.SetTemplateEditor(
            [&opened](QWidget*, const std::string& path) { opened.push_back(path); });
        Show(dialog);
        ClickTool(&dialog, "SpeedButton10"); // Coverpage
        ClickTool(&dialog, "SpeedButton8");
        ClickTool(&dialog, "SpeedButton10"); // cleared: nothing to open
        // Removed only after the dialog was created, as the constructor would otherwise have
        // restored the file.
        fs::remove(DefaultPath(TTemplateKind::TitlePage));
        ClickTool(&dialog, "SpeedButton11"); // missing file: nothing either
        ShowPage(&dialog, 1);
        ClickTool(&dialog, "SpeedButton4"); // nothing selected: the first sheet
        QCOMPARE(opened,
                 (std::vector<std::string>{DefaultPath(TTemplateKind::CoverPage), sheets.front()}));
        // Editing without a selection also makes the first row the current one.
        QCOMPARE(Child<QListWidget>(&dialog, "clbCSS")->currentRow(), 0);
        ClickButton(&dialog, "ButCancel");
    }

    void mainWindowTakesTheSettingsOverAfterOk_data() {
        QTest::addColumn<QString>("answer");     // "ok" or "cancel"
        QTest::addColumn<QStringList>("clicks"); // sheets by file name
        // The sheets in CssFiles, in list order; "<default>": the default sheet alone.
        QTest::addColumn<QStringList>("css");
        // Nothing stored: the default sheet is the one ticked.
        QTest::newRow("two ticked")
            << "ok" << QStringList{"c.css"} << QStringList{"style.css", "c.css"};
        QTest::newRow("none ticked")
            << "ok" << QStringList{"style.css"} << QStringList{"<default>"};
        QTest::newRow("cancelled") << "cancel" << QStringList{"c.css"} << QStringList{};
    }

    // Changes the settings through the main window's own button and compares FillSettings() before
    // and after. Cancel must leave the compared values as they were; Ok must bring them into the
    // running window and into the file alike.
    void mainWindowTakesTheSettingsOverAfterOk() {
        QFETCH(QString, answer);
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, css);
        // The folder has to exist, since a stored temporary folder that is missing gives way to
        // the system's one.
        fs::create_directories(Home->Path() / "work");
        Ini().WriteString(AdvSettSection, "TempDir", (Home->Path() / "work").string());
        // Created before the sheets are listed, because the window's constructor puts the two
        // bundled sheets into the templates folder.
        auto window = std::make_unique<TForm1>();
        WriteSheet("more/b.css");
        WriteSheet("c.css");
        const std::vector<std::string> sheets = ListedSheets();
        QCOMPARE(sheets.size(), std::size_t{4}); // the two bundled sheets and these two
        const ePubSettings before = window->FillSettings();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // Has to be set up before the click on ButAdvSett, which returns only when the modal
        // dialog has closed.
        AnswerModal("FAdvSettings", [&](QWidget* modal) {
            ClickTool(modal, "SpeedButton8");
            // Sheets are looked up by file name because their rows depend on the listing. A click
            // toggles: "style.css" starts ticked and is turned off, while "c.css" is turned on
            // beside it.
            for (const QString& name : clicks)
                for (std::size_t row = 0; row < sheets.size(); ++row)
                    if (fs::path(sheets[row]).filename() == name.toStdString())
                        ClickTick(modal, static_cast<int>(row));
            ShowPage(modal, 2);
            ClickOption(modal, "RBReplace");
            ClickOption(modal, "rbNamesTranslit");
            ClickOption(modal, "cbDontDeleteTemp");
            ClickButton(modal, answer == "ok" ? "ButOk" : "ButCancel");
        });
        Child<QTabWidget>(window.get(), "PageControl1")->setCurrentIndex(1);
        QTest::mouseClick(Child<QPushButton>(window.get(), "ButAdvSett"), Qt::LeftButton);

        const ePubSettings after = window->FillSettings();
        if (answer == "cancel") {
            QCOMPARE(after.ReplaceExisting, before.ReplaceExisting);
            QCOMPARE(after.TranslitNames, before.TranslitNames);
            QCOMPARE(after.KeepTemp, before.KeepTemp);
            QCOMPARE(after.CoverPage, before.CoverPage);
            QCOMPARE(after.CssFiles, before.CssFiles);
            QCOMPARE(after.TempDir, before.TempDir);
            window.reset();
            return;
        }
        QVERIFY(after.ReplaceExisting);
        QVERIFY(after.TranslitNames);
        QVERIFY(after.KeepTemp);
        // The folder was stored without a final slash and comes back with one.
        QCOMPARE(after.TempDir, Home->Dir() + "work/");
        // The cleared cover stays empty for the running program. The default would return only
        // when the settings dialog is opened again.
        QCOMPARE(after.CoverPage, std::string());
        QCOMPARE(after.SimplePage, DefaultPath(TTemplateKind::SimplePage));
        QCOMPARE(after.TitlePage, DefaultPath(TTemplateKind::TitlePage));
        QCOMPARE(after.ImgSrc, DefaultPath(TTemplateKind::ImgSrc));
        QCOMPARE(after.LinkRel, DefaultPath(TTemplateKind::LinkRel));
        // Every chosen sheet is preceded by the separator, the first one included. The default
        // sheet stands alone without it, and as "<default>" is no file name the loop then adds
        // nothing.
        std::string expected = css == QStringList{"<default>"} ? DefaultStyleSheet() : "";
        for (const auto& sheet : sheets)
            if (css.contains(QString::fromStdString(fs::path(sheet).filename().string())))
                expected += std::string(PathListSeparator) + sheet;
        QCOMPARE(after.CssFiles, expected);
        // What a start of the program would read back.
        const TAdvancedSettings loaded = LoadAdvancedSettings();
        QCOMPARE(loaded.ReplaceExisting, after.ReplaceExisting);
        QCOMPARE(loaded.CoverPage, after.CoverPage);
        QCOMPARE(loaded.CssFiles, after.CssFiles);
        window.reset();
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below it
// because the Q_OBJECT class is defined in this source file and must be complete by then.
QTEST_MAIN(AdvSettingsTest)
#include "AdvSettings_test.moc"
