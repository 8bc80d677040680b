/*
 * Shows the settings on three tab pages and moves them between the controls and the settings file.
 * The constructor builds the pages, lists the style sheets, reads the saved values and then fills
 * gaps with defaults; each of these steps works on what the earlier ones left in the controls.
 * From then on the controls are the only store of the values: the buttons change them, the getters
 * read them and WriteSettings saves them on Ok. TemplateRows drives the building of the template
 * page as well as the reading, repairing and writing of its paths.
 */
#include "dialogs/UAdvSett.h"

#include "app/CommonProc.h"
#include "app/USettings.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qm {

namespace {

// Section for the window placement, and the object name of the dialog; the settings themselves go
// to AdvSettSection and CssStylesSection.
constexpr const char* PlacementSection = "FAdvSettings";
// WriteSettings appends a number counted from 1, giving CSSON_1, CSSON_2 and so on. ReadSettings
// uses only the values, so the numbers merely keep the keys apart.
constexpr const char* CssKeyPrefix = "CSSON_";
constexpr int MaxWidth = 490;

// Takes the text as UTF-8, and S gives UTF-8 back, so paths with letters outside ASCII survive the
// way through a widget.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// One row of the Templates page; an empty clear name means the row has none.
struct TTemplateRow {
    // Ties the row to its box and its settings key, which are both looked up by kind. The order of
    // the table therefore sets the order on the page but not which path belongs to which template.
    TTemplateKind Kind;
    // Label, Box, Select, Edit and Clear are object names of the row's widgets; of these strings
    // only LabelText is shown to the user.
    const char* Label;
    const char* LabelText;
    const char* Box;
    // When false the box is read-only, and the user changes its path through the row's buttons
    // instead of typing.
    bool Editable;
    const char* Select;
    const char* Edit;
    const char* Clear;
};

// Only the simple page has an empty clear name, so it is the one template the page offers no
// button to clear.
constexpr TTemplateRow TemplateRows[] = {
    {TTemplateKind::SimplePage, "Label1", "Simple page", "eHTML", false, "SpeedButton1",
     "SpeedButton9", ""},
    {TTemplateKind::CoverPage, "Label2", "Coverpage", "eCover", false, "SpeedButton5",
     "SpeedButton10", "SpeedButton8"},
    {TTemplateKind::ImgSrc, "Label5", "CoverImageSrc", "eCoveImgSrc", true, "SpeedButton12",
     "SpeedButton13", "SpeedButton14"},
    {TTemplateKind::TitlePage, "Label3", "Titlepage", "eTitle", false, "SpeedButton6",
     "SpeedButton11", "SpeedButton7"},
    {TTemplateKind::LinkRel, "Label6", "Link", "eLinkRel", true, "SpeedButton15", "SpeedButton16",
     "SpeedButton17"},
};

// A small button with a text ("...") or, when the style has one, an icon.
QToolButton* SmallButton(QWidget* parent, const char* name, const QString& hint,
                         const QString& text, const QIcon& icon = {}) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setText(text);
    // By default a QToolButton with an icon shows the icon alone, so the text appears just where
    // the style has no icon to give.
    if (!icon.isNull())
        button->setIcon(icon);
    button->setAutoRaise(true);
    return button;
}

QIcon StandardIcon(const QWidget* widget, QStyle::StandardPixmap pixmap) {
    return widget->style()->standardIcon(pixmap);
}

bool IsExistingFolder(const std::string& path) {
    // The error_code overload turns a failed lookup, such as a folder that may not be read, into
    // false instead of an exception.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

TFAdvSettings::TFAdvSettings(QWidget* parent)
    : QDialog(parent), PageControl1(new QTabWidget(this)), ButOk(new TColorButton("Ok", this)),
      ButCancel(new TColorButton("Cancel", this)) {
    setObjectName(PlacementSection);
    setWindowTitle("Advanced settings");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    PageControl1->setObjectName("PageControl1");
    PageControl1->setStyleSheet("QTabBar::tab { min-width: 150px; }");
    PageControl1->addTab(BuildTemplatesPage(), "Templates");
    PageControl1->addTab(BuildCssPage(), "CSS Files");
    PageControl1->addTab(BuildOtherPage(), "Other");

    ButOk->setObjectName("ButOk");
    ButCancel->setObjectName("ButCancel");
    // Enter in a path box must not leave the dialog.
    ButOk->setAutoDefault(false);
    ButCancel->setAutoDefault(false);
    connect(ButOk, &QPushButton::clicked, this, [this] { ColorButton1Click(); });
    connect(ButCancel, &QPushButton::clicked, this, [this] { ButCancelClick(); });
    auto* Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addStretch();
    buttons->addWidget(ButOk);
    buttons->addWidget(ButCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(Panel1);
    // Needs the filled layout, as sizeHint() is computed from it. The width stays at MaxWidth
    // whatever the pages ask for, and the height never falls below 320.
    setFixedSize(MaxWidth, std::max(sizeHint().height(), 320));

    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    RestoreWindowPlacement(*this, PlacementSection);
    // The order matters: ReadSettings ticks rows that must already be in the list, and
    // RestoreMissingTemplates checks the paths that ReadSettings put into the boxes.
    RefreshStyleSheets();
    ReadSettings();
    RestoreMissingTemplates();
    // The saved folder may have been removed since; the box then shows the system's folder, and
    // the settings file takes that over only on Ok.
    if (!IsExistingFolder(S(AdvE_TempPath->text())))
        AdvE_TempPath->setText(Q(SystemTempFolder()));
}

// Must run before any call of PathBox, because the switch at the end of each turn is where the box
// pointers get their values.
QWidget* TFAdvSettings::BuildTemplatesPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet1");
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (const TTemplateRow& spec : TemplateRows) {
        auto* label = new QLabel(spec.LabelText, page);
        label->setObjectName(spec.Label);
        auto* box = new QLineEdit(page);
        box->setObjectName(spec.Box);
        label->setBuddy(box); // names the box for screen readers
        box->setReadOnly(!spec.Editable);
        // A local copy lets each lambda capture the kind of its own row by value, so the handlers
        // stay valid after the loop.
        const TTemplateKind kind = spec.Kind;
        auto* select = SmallButton(page, spec.Select, "Select...", "...");
        connect(select, &QToolButton::clicked, this, [this, kind] { SelectTemplate(kind); });
        auto* edit = SmallButton(page, spec.Edit, "Edit...", "Edit",
                                 StandardIcon(this, QStyle::SP_FileDialogDetailedView));
        connect(edit, &QToolButton::clicked, this, [this, kind] { EditTemplate(kind); });
        grid->addWidget(label, row, 0, 1, 4);
        grid->addWidget(box, row + 1, 0);
        grid->addWidget(select, row + 1, 1);
        grid->addWidget(edit, row + 1, 2);
        // A row without a clear name leaves grid column 3 empty, so the other buttons still line
        // up from row to row.
        if (*spec.Clear != '\0') {
            auto* clear = SmallButton(page, spec.Clear, "Clear", "Clear",
                                      StandardIcon(this, QStyle::SP_DialogResetButton));
            connect(clear, &QToolButton::clicked, this, [this, kind] { ClearTemplate(kind); });
            grid->addWidget(clear, row + 1, 3);
        }
        switch (kind) {
        case TTemplateKind::SimplePage:
            eHTML = box;
            break;
        case TTemplateKind::CoverPage:
            eCover = box;
            break;
        case TTemplateKind::ImgSrc:
            eCoveImgSrc = box;
            break;
        case TTemplateKind::TitlePage:
            eTitle = box;
            break;
        case TTemplateKind::LinkRel:
            eLinkRel = box;
            break;
        }
        // Each template takes two grid rows, the label above and the box with its buttons below:
        // the third one sits in rows 4 and 5. After the five templates row is 10, an empty row
        // whose stretch takes the spare height and keeps the others at the top.
        row += 2;
    }
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(0, 1);
    return page;
}

QWidget* TFAdvSettings::BuildCssPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet2");
    auto* edit = SmallButton(page, "SpeedButton4", "Edit...", "Edit",
                             StandardIcon(this, QStyle::SP_FileDialogDetailedView));
    connect(edit, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    auto* refresh = SmallButton(page, "SpeedButton3", "Refresh", "Refresh",
                                StandardIcon(this, QStyle::SP_BrowserReload));
    connect(refresh, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    // Starts empty; the constructor fills it through RefreshStyleSheets once all pages are built.
    // Its items are the only place where the ticks are kept while the dialog lives.
    clbCSS = new QListWidget(page);
    clbCSS->setObjectName("clbCSS");
    auto* tools = new QHBoxLayout;
    tools->addWidget(edit);
    tools->addWidget(refresh);
    tools->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(tools);
    layout->addWidget(clbCSS, 1);
    return page;
}

QWidget* TFAdvSettings::BuildOtherPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet3");

    // Radio buttons under one parent exclude each other, so each pair of choices needs a group box
    // of its own. The buttons checked here are only a starting state that ReadSettings replaces.
    auto* GroupBox1 = new QGroupBox("if names equail then", page);
    GroupBox1->setObjectName("GroupBox1");
    RBReplace = new QRadioButton("Replace", GroupBox1);
    RBReplace->setObjectName("RBReplace");
    RBRename = new QRadioButton("Rename", GroupBox1);
    RBRename->setObjectName("RBRename");
    RBRename->setChecked(true);
    auto* names = new QVBoxLayout(GroupBox1);
    names->addWidget(RBReplace);
    names->addWidget(RBRename);

    auto* GroupBox2 = new QGroupBox("Epub-names", page);
    GroupBox2->setObjectName("GroupBox2");
    rbNamesAsIs = new QRadioButton("As is", GroupBox2);
    rbNamesAsIs->setObjectName("rbNamesAsIs");
    rbNamesAsIs->setChecked(true);
    rbNamesTranslit = new QRadioButton("Tanslit", GroupBox2);
    rbNamesTranslit->setObjectName("rbNamesTranslit");
    auto* translit = new QVBoxLayout(GroupBox2);
    translit->addWidget(rbNamesAsIs);
    translit->addWidget(rbNamesTranslit);

    auto* GroupBox3 = new QGroupBox("Temporary dir", page);
    GroupBox3->setObjectName("GroupBox3");
    auto* Label4 = new QLabel("Path", GroupBox3);
    Label4->setObjectName("Label4");
    AdvE_TempPath = new QLineEdit(GroupBox3);
    AdvE_TempPath->setObjectName("AdvE_TempPath");
    Label4->setBuddy(AdvE_TempPath);
    AdvE_TempPath->setReadOnly(true);
    AdvE_TempPath->setEnabled(false);
    auto* select = SmallButton(GroupBox3, "SpeedButton2", "Select...", "...");
    select->setEnabled(false);
    auto* reset = SmallButton(GroupBox3, "SpeedButton18", "Reset", "Reset",
                              StandardIcon(this, QStyle::SP_DialogResetButton));
    reset->setEnabled(false);
    cbDontDeleteTemp = new QCheckBox("don't delete temp files", GroupBox3);
    cbDontDeleteTemp->setObjectName("cbDontDeleteTemp");
    auto* temp = new QGridLayout(GroupBox3);
    temp->addWidget(Label4, 0, 0);
    temp->addWidget(AdvE_TempPath, 0, 1);
    temp->addWidget(select, 0, 2);
    temp->addWidget(reset, 0, 3);
    temp->addWidget(cbDontDeleteTemp, 1, 0, 1, 4);
    temp->setColumnStretch(1, 1);

    auto* GroupBox4 = new QGroupBox(".docx documents are read by", page);
    GroupBox4->setObjectName("GroupBox4");
    rbDocxNative = new QRadioButton("this program", GroupBox4);
    rbDocxNative->setObjectName("rbDocxNative");
    rbDocxNative->setChecked(true);
    rbDocxLibreOffice = new QRadioButton("LibreOffice", GroupBox4);
    rbDocxLibreOffice->setObjectName("rbDocxLibreOffice");
    auto* docx = new QHBoxLayout(GroupBox4);
    docx->addWidget(rbDocxNative);
    docx->addWidget(rbDocxLibreOffice);
    docx->addStretch();

    auto* groups = new QHBoxLayout;
    groups->addWidget(GroupBox1, 1);
    groups->addWidget(GroupBox2, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(groups);
    layout->addWidget(GroupBox3);
    layout->addWidget(GroupBox4);
    layout->addStretch();
    return page;
}

// Gives null until BuildTemplatesPage has run. The switch covers each enumerator in the table, so
// the return after it serves only a value outside them.
QLineEdit* TFAdvSettings::PathBox(TTemplateKind kind) const {
    switch (kind) {
    case TTemplateKind::SimplePage:
        return eHTML;
    case TTemplateKind::CoverPage:
        return eCover;
    case TTemplateKind::ImgSrc:
        return eCoveImgSrc;
    case TTemplateKind::TitlePage:
        return eTitle;
    case TTemplateKind::LinkRel:
        return eLinkRel;
    }
    return eHTML;
}

// --- Style sheets -----------------------------------------------------------

void TFAdvSettings::RefreshStyleSheets() {
    // Taken before the list is cleared, because the ticks live in its items. A sheet that is still
    // in the folder keeps its tick, a new one arrives unticked, and one that is gone drops out
    // together with its tick.
    const std::vector<std::string> ticked = TickedStyleSheets();
    std::vector<std::string> sheets;
    ListStyleSheets(sheets, TemplatesFolder(), true);
    clbCSS->clear();
    for (const std::string& path : sheets) {
        auto* item = new QListWidgetItem(Q(path), clbCSS);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An exact comparison is enough here, as both paths come from ListStyleSheets; paths from
        // the settings file are matched without regard to letter case in ReadSettings.
        const bool wasTicked = std::find(ticked.begin(), ticked.end(), path) != ticked.end();
        item->setCheckState(wasTicked ? Qt::Checked : Qt::Unchecked);
    }
}

void TFAdvSettings::SpeedButton3Click() {
    RefreshStyleSheets();
}

void TFAdvSettings::SpeedButton4Click() {
    if (clbCSS->count() == 0)
        return;
    // Without a current row currentItem() would be null, so the first sheet is taken. The empty
    // list was turned away above, so row 0 exists.
    if (clbCSS->currentRow() < 0)
        clbCSS->setCurrentRow(0);
    OpenTemplateEditor(S(clbCSS->currentItem()->text()));
}

std::vector<std::string> TFAdvSettings::StyleSheets() const {
    std::vector<std::string> sheets;
    for (int i = 0; i < clbCSS->count(); ++i)
        sheets.push_back(S(clbCSS->item(i)->text()));
    return sheets;
}

// Keeps the order of the list, and that order becomes the numbering of the keys in WriteSettings.
std::vector<std::string> TFAdvSettings::TickedStyleSheets() const {
    std::vector<std::string> sheets;
    for (int i = 0; i < clbCSS->count(); ++i)
        if (clbCSS->item(i)->checkState() == Qt::Checked)
            sheets.push_back(S(clbCSS->item(i)->text()));
    return sheets;
}

// --- Settings file ----------------------------------------------------------

void TFAdvSettings::ReadSettings() {
    const TIniFile ini(SettingsFilePath());
    PageControl1->setCurrentIndex(ini.ReadInteger(AdvSettSection, "TabIndex", 0));
    for (const TTemplateRow& row : TemplateRows)
        PathBox(row.Kind)->setText(Q(ini.ReadString(AdvSettSection, TemplateKey(row.Kind), "")));
    AdvE_TempPath->setText(Q(ini.ReadString(AdvSettSection, "TempDir", SystemTempFolder())));
    // The key holds the state of the box as it is: true means that temporary files are kept,
    // although the name of the key reads the other way round.
    cbDontDeleteTemp->setChecked(ini.ReadBool(AdvSettSection, "isDelTmp", false));
    const bool replace = ini.ReadBool(AdvSettSection, "replace", false);
    RBReplace->setChecked(replace);
    RBRename->setChecked(!replace);
    const bool translit = ini.ReadBool(AdvSettSection, "Translit", false);
    rbNamesTranslit->setChecked(translit);
    rbNamesAsIs->setChecked(!translit);
    // Only the word libreoffice, in any letter case, selects LibreOffice; a missing key or any
    // other value leaves the reading to this program.
    const bool libreOffice =
        SameTextAscii(Trim(ini.ReadString(AdvSettSection, WordProcessorKey, "")), "libreoffice");
    rbDocxLibreOffice->setChecked(libreOffice);
    rbDocxNative->setChecked(!libreOffice);

    // A saved section is taken as it stands, without adding the default sheet. A saved path that
    // the folder no longer lists matches no row and is passed over.
    if (ini.SectionExists(CssStylesSection)) {
        // Saved paths may differ in letter case from what the folder lists.
        for (const auto& entry : ini.ReadSectionValues(CssStylesSection)) {
            const QString saved = Q(entry.second);
            for (int i = 0; i < clbCSS->count(); ++i)
                if (clbCSS->item(i)->text().compare(saved, Qt::CaseInsensitive) == 0) {
                    clbCSS->item(i)->setCheckState(Qt::Checked);
                    break;
                }
        }
    } else {
        // Nothing chosen yet: the sheet the books take without a choice,
        // shown but not written, so that opening the dialog changes nothing.
        const QString fallback = Q(DefaultStyleSheet());
        for (int i = 0; i < clbCSS->count(); ++i)
            if (clbCSS->item(i)->text().compare(fallback, Qt::CaseInsensitive) == 0) {
                clbCSS->item(i)->setCheckState(Qt::Checked);
                break;
            }
    }
}

// Treats an empty box and a path to a missing file alike: both get the default template of their
// kind. It changes the boxes but not the settings file, so the new path is saved only on Ok.
void TFAdvSettings::RestoreMissingTemplates() {
    for (const TTemplateRow& row : TemplateRows) {
        QLineEdit* box = PathBox(row.Kind);
        const std::string path = S(box->text());
        if (!path.empty() && IsExistingFile(path))
            continue;
        // The box changes only when the default could be put in place; otherwise it keeps its old
        // path, and a message handed to the callback is shown as a warning.
        if (RestoreDefaultTemplate(row.Kind,
                                   [this](const std::string& message) { ShowWriteError(message); }))
            box->setText(Q(TemplatesFolder() + std::string(TemplateDefaultFile(row.Kind))));
    }
}

void TFAdvSettings::WriteSettings() {
    TIniFile ini(SettingsFilePath());
    ini.WriteInteger(AdvSettSection, "TabIndex", PageControl1->currentIndex());
    for (const TTemplateRow& row : TemplateRows)
        ini.WriteString(AdvSettSection, TemplateKey(row.Kind), TemplatePath(row.Kind));
    ini.WriteString(AdvSettSection, "TempDir", TempFolder());
    ini.WriteBool(AdvSettSection, "isDelTmp", DontDeleteTemp());
    ini.WriteBool(AdvSettSection, "replace", ReplaceChosen());
    ini.WriteBool(AdvSettSection, "Translit", TranslitChosen());
    // ReadSettings recognizes LibreOffice by the word libreoffice, so the name written here must
    // match it apart from letter case, or the choice would be lost on the next reading.
    ini.WriteString(AdvSettSection, WordProcessorKey, WordProcessorName(WordProcessorChosen()));

    // Old keys must go first. With three sheets saved and two ticked now, CSSON_1 and CSSON_2
    // would be overwritten but CSSON_3 would stay, and the next ReadSettings would tick that sheet
    // again.
    ini.EraseSection(CssStylesSection);
    int number = 0;
    for (const std::string& sheet : TickedStyleSheets())
        ini.WriteString(CssStylesSection, CssKeyPrefix + std::to_string(++number), sheet);
}

void TFAdvSettings::ShowWriteError(const std::string& message) {
    // Waits until the user closes it. RestoreMissingTemplates can call this from the constructor,
    // that is, before the dialog itself is on the screen.
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), Q(message),
                    QMessageBox::Ok, this);
    box.setObjectName("WriteError");
    box.exec();
}

// --- Buttons ----------------------------------------------------------------

void TFAdvSettings::ColorButton1Click() {
    // Runs before accept() ends the dialog, so WriteSettings has finished by the time a caller
    // waiting in exec() goes on.
    WriteSettings();
    SaveWindowPlacement(*this, PlacementSection);
    accept();
}

// The placement is remembered on Cancel as well; the edited settings are not written.
void TFAdvSettings::ButCancelClick() {
    SaveWindowPlacement(*this, PlacementSection);
    reject();
}

void TFAdvSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list of style sheets is named by its page, in the interface language.
    clbCSS->setAccessibleName(PageControl1->tabText(1));
}

void TFAdvSettings::keyPressEvent(QKeyEvent* event) {
    // QDialog answers Escape by calling reject() itself, which would skip saving the placement, so
    // the key takes the way of the Cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ButCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFAdvSettings::SelectTemplate(TTemplateKind kind) {
    QLineEdit* box = PathBox(kind);
    // Opens in the folder of the present path. Closing the dialog without a choice leaves the box
    // as it was, and a chosen path reaches the settings file only on Ok.
    QFileDialog ODHtm(this, {}, Q(ExtractFilePath(S(box->text()))),
                      "HTML Files (*.htm *.html *.xhtml);;All files (*)");
    ODHtm.setObjectName("ODHtm");
    ODHtm.setFileMode(QFileDialog::ExistingFile);
    if (ODHtm.exec() != QDialog::Accepted || ODHtm.selectedFiles().isEmpty())
        return;
    box->setText(ODHtm.selectedFiles().front());
}

void TFAdvSettings::EditTemplate(TTemplateKind kind) {
    OpenTemplateEditor(TemplatePath(kind));
}

void TFAdvSettings::ClearTemplate(TTemplateKind kind) {
    // Empties the box only; the template file stays where it is.
    PathBox(kind)->clear();
}

// Does nothing, without a message, when the path names no existing file. Both the template pages
// and the style sheets are opened through here, so an editor given to SetTemplateEditor serves
// both.
void TFAdvSettings::OpenTemplateEditor(const std::string& path) {
    if (!IsExistingFile(path))
        return;
    if (TemplateEditor)
        TemplateEditor(this, path);
    else
        OpenWithAssociatedProgram(this, path);
}

// --- What the main window takes over ----------------------------------------

std::string TFAdvSettings::TempFolder() const {
    // This and the getters below read the controls, not the settings file. They can be called as
    // long as the dialog object lives, and after Cancel they would still return the edits that
    // were not saved.
    return S(AdvE_TempPath->text());
}

bool TFAdvSettings::DontDeleteTemp() const {
    return cbDontDeleteTemp->isChecked();
}

bool TFAdvSettings::ReplaceChosen() const {
    return RBReplace->isChecked();
}

bool TFAdvSettings::TranslitChosen() const {
    return rbNamesTranslit->isChecked();
}

TWordProcessorChoice TFAdvSettings::WordProcessorChosen() const {
    // The radio pair is reduced to one test, so whatever is not LibreOffice counts as Native.
    return rbDocxLibreOffice->isChecked() ? TWordProcessorChoice::LibreOffice
                                          : TWordProcessorChoice::Native;
}

std::string TFAdvSettings::TemplatePath(TTemplateKind kind) const {
    return S(PathBox(kind)->text());
}

} // namespace qm
