/*
 * Asks the user for the details of one book and hands them back in a TBookInfo. AskBookInfoDialog
 * runs the whole course: it builds the dialog, applies the interface texts, lets Prepare fill the
 * boxes from the main source, shows the dialog and calls CopyTo only after Ok. While it is open,
 * leaving the title or author box recomposes the offered file names. The cover lives in two
 * places, a path or name in its box and the data of a FictionBook cover in FbCoverName and
 * FbCoverData, and CoverDataForOk decides between them.
 */
#include "dialogs/UBookInfo.h"

#include "app/CommonProc.h"
#include "app/SourceFormats.h"
#include "app/ULanguage.h"
#include "app/USettings.h"
#include "app/UWindowProc.h"
#include "app/WorkFolders.h"
#include "core/UPackage.h"
#include "dialogs/UColorButton.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "markup/SourceMetadata.h"
#include "markup/UToXHTMLConvert.h"

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace qm {

namespace {

// One section serves both the window placement and the choices remembered from the last Ok.
constexpr std::string_view Section = "FBookInfo";
constexpr int PreviewSize = 225;
// Not enforced by the box; CopyTo cuts the identifier to this length when the values are taken
// over.
constexpr int MaxIdentifierLength = 36;
constexpr int MaxLanguageLength = 3;
constexpr int MaxFileNameLength = 255;
// A picture header may claim any size; decoding one that large would exhaust
// the machine before it failed.
constexpr qint64 MaxPreviewPixels = 64LL * 1024 * 1024;
// No cover is that large; a bigger file is a wrong choice, not a picture.
constexpr std::uintmax_t MaxCoverFileSize = 64u * 1024u * 1024u;

constexpr const char* PictureFilter =
    "All (*.gif *.jpg *png);;GIF Image (*.gif);;JPEG Image File (*.jpg);;PNG Image (*.png)";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// A button caption shows "&" as a mnemonic; a file name means it literally.
QString LiteralCaption(const std::string& text) {
    return Q(text).replace('&', "&&");
}

// TBookInfo wants its cover data without line breaks, while the Base64 inside a book may be
// wrapped. The reserved size is an upper bound, as characters are only dropped.
std::string WithoutBlanks(std::string_view base64) {
    std::string joined;
    joined.reserve(base64.size());
    for (const char c : base64)
        if (!IsBlankOrControl(c))
            joined += c;
    return joined;
}

std::string TransliteratedWords(std::string_view text) {
    return CapitalizeWords(SpacesToUnderscores(Transliterate(text)));
}

// The picture at path, or why it cannot be shown.
bool LoadPicture(const QString& path, QImage& image, QString& error) {
    QImageReader reader(path);
    // Asks for the size before the pixels are decoded. A format that does not report one gives an
    // invalid size and goes straight on to read().
    const QSize size = reader.size();
    // One factor is widened before multiplying, since 65536 x 65536 does not fit in an int. A
    // picture of 8192 x 8192 has exactly MaxPreviewPixels and is still shown; one more column is
    // refused.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > MaxPreviewPixels) {
        error = QString("the picture claims %1 x %2 pixels, too many to show")
                    .arg(size.width())
                    .arg(size.height());
        return false;
    }
    if (!reader.read(&image)) {
        error = reader.errorString();
        return false;
    }
    return true;
}

QLabel* NewLabel(const char* name, const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QLineEdit* NewEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

} // namespace

// Builds two file names from the author and title. For "Jane Roe; John Doe" and "My Book" the
// first is "Jane Roe. My Book.epub", before forbidden characters are removed. The second joins the
// transliterated parts with "_". Without an author each name consists of the title alone, and with
// neither part the field stays empty, which ComposeNameOptions takes as nothing to offer.
TComposedFileNames ComposeFileNames(std::string_view author, std::string_view name) {
    std::string authorPart;
    const std::size_t semicolon = author.find(';');
    // Of several authors only the first is used, spelled as entered; a single author without a
    // semicolon has the words capitalized. Text that begins with ";" therefore gives no author
    // part.
    if (semicolon != std::string_view::npos)
        authorPart = Trim(author.substr(0, semicolon));
    else
        authorPart = Trim(CapitalizeWords(author));

    TComposedFileNames names;
    const std::string first =
        authorPart.empty() ? std::string(name) : authorPart + ". " + std::string(name);
    if (!first.empty())
        names.AuthorDotName = RemoveForbiddenChars(first + ".epub");

    const std::string t = TransliteratedWords(authorPart);
    const std::string n = TransliteratedWords(name);
    const std::string second = t.empty() ? n : t + "_" + n;
    if (!second.empty())
        names.Transliterated = RemoveForbiddenChars(second + ".epub");
    return names;
}

TFBookInfo::TFBookInfo(QWidget* parent, const ePubSettings& settings)
    : QDialog(parent), Settings(settings), PageControl1(new QTabWidget(this)),
      TabSheet1(new QWidget), TabSheet2(new QWidget) {
    setObjectName("FBookInfo");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    PageControl1->setObjectName("PageControl1");
    TabSheet1->setObjectName("TabSheet1");
    TabSheet2->setObjectName("TabSheet2");
    // The pages were made without a parent; addTab puts them into the tab widget, which owns them
    // from then on.
    PageControl1->addTab(TabSheet1, "Main");
    PageControl1->addTab(TabSheet2, "Other");
    PageControl1->setStyleSheet("QTabBar::tab { min-width: 280px; }");
    // Both tabs in full: the window widens to them instead of scrolling them.
    PageControl1->setUsesScrollButtons(false);

    // Main page
    auto* Label1 = NewLabel("Label1", "Name", TabSheet1);
    Edit1 = NewEdit("Edit1", TabSheet1);
    auto* Label2 = NewLabel("Label2", "Author", TabSheet1);
    Edit2 = NewEdit("Edit2", TabSheet1);
    auto* Label6 = NewLabel("Label6", "Cover image", TabSheet1);
    Edit5 = NewEdit("Edit5", TabSheet1);
    Edit5->setReadOnly(true);
    {
        // Paints the read-only box in the window's background color, so that it does not look like
        // a box to type in.
        QPalette inactive = Edit5->palette();
        inactive.setColor(QPalette::Base, inactive.color(QPalette::Inactive, QPalette::Window));
        Edit5->setPalette(inactive);
    }
    SpeedButton1 = new QToolButton(TabSheet1);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("...");
    SpeedButton1->setToolTip("Select...");
    // Keeps both cover buttons out of the tab order. From the keyboard the choice is made with F3
    // in Edit5, which eventFilter passes on to this button.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton2 = new QToolButton(TabSheet1);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setIcon(
        QIcon::fromTheme("edit-clear", style()->standardIcon(QStyle::SP_DialogResetButton)));
    SpeedButton2->setToolTip("Clear");
    SpeedButton2->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

    auto* Bevel1 = new QFrame(TabSheet1);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Image1 = new QLabel(Bevel1);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(PreviewSize, PreviewSize);
    Image1->setAlignment(Qt::AlignCenter);
    auto* bevelLayout = new QVBoxLayout(Bevel1);
    bevelLayout->setContentsMargins(2, 2, 2, 2);
    bevelLayout->addWidget(Image1);

    CheckBox1 = new QCheckBox("Insert coverpage", TabSheet1);
    CheckBox1->setObjectName("CheckBox1");

    auto* GroupBox1 = new QGroupBox("ePub filename variant", TabSheet1);
    GroupBox1->setObjectName("GroupBox1");
    auto* variants = new QGridLayout(GroupBox1);
    // The first three options span both columns; the fourth keeps to column 0 and leaves column 1
    // of its row to Edit8, the box for a name of the user's own.
    for (int i = 0; i < 4; ++i) {
        RadioButtons[i] = new QRadioButton(GroupBox1);
        RadioButtons[i]->setObjectName(QString("RadioButton%1").arg(i + 1));
        variants->addWidget(RadioButtons[i], i, 0, 1, i < 3 ? 2 : 1);
    }
    // Checked before the toggled signals are connected, because their handler uses Edit8, which
    // does not exist yet at this point.
    RadioButtons[0]->setChecked(true);
    Edit8 = NewEdit("Edit8", GroupBox1);
    // Toggled, not clicked: arrow keys choose an option too.
    for (QRadioButton* option : RadioButtons)
        connect(option, &QRadioButton::toggled, this, [this] { UpdateCustomNameTabStop(); });
    variants->addWidget(Edit8, 3, 1);
    variants->setColumnStretch(1, 1);

    auto* fields = new QGridLayout;
    fields->addWidget(Label1, 0, 0, 1, 3);
    fields->addWidget(Edit1, 1, 0, 1, 3);
    fields->addWidget(Label2, 2, 0, 1, 3);
    fields->addWidget(Edit2, 3, 0, 1, 3);
    fields->addWidget(Label6, 4, 0, 1, 3);
    fields->addWidget(Edit5, 5, 0);
    fields->addWidget(SpeedButton1, 5, 1);
    fields->addWidget(SpeedButton2, 5, 2);
    fields->addWidget(CheckBox1, 6, 0, 1, 3);
    fields->setRowStretch(7, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(fields, 1);
    top->addWidget(Bevel1, 0, Qt::AlignTop);
    auto* mainPage = new QVBoxLayout(TabSheet1);
    mainPage->addLayout(top);
    mainPage->addWidget(GroupBox1);

    // Other page
    auto* Label7 = NewLabel("Label7", "Description", TabSheet2);
    Memo2 = new QPlainTextEdit(TabSheet2);
    Memo2->setObjectName("Memo2");
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next box instead of putting a tab character into the description.
    Memo2->setTabChangesFocus(true);
    auto* Label3 = NewLabel("Label3", "Organization", TabSheet2);
    Edit3 = NewEdit("Edit3", TabSheet2);
    auto* Label4 = NewLabel("Label4", "Publishing", TabSheet2);
    Edit4 = NewEdit("Edit4", TabSheet2);
    auto* Label11 = NewLabel("Label11", "ID", TabSheet2);
    E_DI_ID = NewEdit("E_DI_ID", TabSheet2);
    auto* Label8 = NewLabel("Label8", "Language", TabSheet2);
    Edit7 = NewEdit("Edit7", TabSheet2);
    Edit7->setMaxLength(MaxLanguageLength);
    Edit7->setMaximumWidth(60);
    auto* Label5 = NewLabel("Label5", "Time", TabSheet2);
    Edit6 = NewEdit("Edit6", TabSheet2);

    // Each box is named by its label for screen readers, in the interface language.
    for (auto [label, box] : std::initializer_list<std::pair<QLabel*, QWidget*>>{{Label1, Edit1},
                                                                                 {Label2, Edit2},
                                                                                 {Label6, Edit5},
                                                                                 {Label7, Memo2},
                                                                                 {Label3, Edit3},
                                                                                 {Label4, Edit4},
                                                                                 {Label11, E_DI_ID},
                                                                                 {Label8, Edit7},
                                                                                 {Label5, Edit6}})
        label->setBuddy(box);

    auto* otherFields = new QGridLayout;
    otherFields->addWidget(Label3, 0, 0);
    otherFields->addWidget(Edit3, 0, 1, 1, 3);
    otherFields->addWidget(Label4, 1, 0);
    otherFields->addWidget(Edit4, 1, 1, 1, 3);
    otherFields->addWidget(Label11, 2, 0);
    otherFields->addWidget(E_DI_ID, 2, 1, 1, 3);
    otherFields->addWidget(Label8, 3, 0);
    otherFields->addWidget(Edit7, 3, 1);
    otherFields->addWidget(Label5, 3, 2, Qt::AlignRight);
    otherFields->addWidget(Edit6, 3, 3);
    otherFields->setColumnStretch(3, 1);
    auto* otherPage = new QVBoxLayout(TabSheet2);
    otherPage->addWidget(Label7);
    otherPage->addWidget(Memo2, 1);
    otherPage->addLayout(otherFields);

    // Buttons and keys
    ButOk = new TColorButton("Ok", this);
    ButOk->setObjectName("ButOk");
    ButCancel = new TColorButton("Cancel", this);
    ButCancel->setObjectName("ButCancel");
    btBreak = new TColorButton("Break", this);
    btBreak->setObjectName("btBreak");
    connect(ButOk, &QPushButton::clicked, this, [this] { ButOkClick(); });
    connect(ButCancel, &QPushButton::clicked, this, [this] { ButCancelClick(); });
    connect(btBreak, &QPushButton::clicked, this, [this] { btBreakClick(); });

    // One shortcut per action: two actions on one key would cancel each other.
    auto* Action1 = new QAction(this);
    Action1->setObjectName("Action1");
    Action1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    auto* actOk = new QAction(this);
    actOk->setObjectName("actOk");
    actOk->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter));
    // Both keys press the Ok button itself, so they take the same path as the mouse. Enter without
    // Ctrl never gets this far from the boxes, as eventFilter uses it to move on.
    for (QAction* action : {Action1, actOk}) {
        addAction(action);
        connect(action, &QAction::triggered, ButOk, &QPushButton::click);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButOk);
    buttons->addWidget(ButCancel);
    buttons->addWidget(btBreak);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab order across both pages and down to the buttons. All widgets must already be inside this
    // window, as setTabOrder links only widgets of the same window.
    QWidget* order[] = {
        Edit1,           Edit2,           Edit5, CheckBox1, RadioButtons[0], RadioButtons[1],
        RadioButtons[2], RadioButtons[3], Edit8, Memo2,     Edit3,           Edit4,
        E_DI_ID,         Edit7,           Edit6, ButOk,     ButCancel,       btBreak};
    // Links neighbors in pairs, 18 widgets by 17 calls; the i + 1 in the test keeps the last pair
    // inside the array.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Memo2 is left out on purpose of this list of watched boxes: Enter must start a new line in
    // the description, not move the focus.
    for (QWidget* control :
         {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit5),
          static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(RadioButtons[0]),
          static_cast<QWidget*>(RadioButtons[1]), static_cast<QWidget*>(RadioButtons[2]),
          static_cast<QWidget*>(RadioButtons[3]), static_cast<QWidget*>(Edit8),
          static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Edit4),
          static_cast<QWidget*>(E_DI_ID), static_cast<QWidget*>(Edit7),
          static_cast<QWidget*>(Edit6)})
        control->installEventFilter(this);

    // Creation steps
    RestoreWindowPlacement(*this, Section);
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    setWindowTitle("Book information");
    PageControl1->setCurrentIndex(0);
    // Needs the finished controls. Checking a remembered option that is already checked sends no
    // toggled signal, hence the explicit update of the tab stop after it.
    ReadRememberedChoices();
    UpdateCustomNameTabStop();
}

TFBookInfo::~TFBookInfo() {
    // Placed in the destructor so that the placement is kept whether the dialog ends by Ok, Cancel
    // or Break.
    SaveWindowPlacement(*this, Section);
}

void TFBookInfo::ReadRememberedChoices() {
    const TIniFile ini(SettingsFilePath());
    Edit7->setText(Q(ini.ReadString(Section, "Language", "ru")));
    CheckBox1->setChecked(ini.ReadBool(Section, "coverPage", true));
    // Options count from 1 in the settings file and from 0 in RadioButtons. A number outside 1 to
    // 4 is ignored, and the first option stays checked from the constructor.
    const int option = ini.ReadInteger(Section, "NameVar", 1);
    if (option >= 1 && option <= 4)
        RadioButtons[option - 1]->setChecked(true);
}

void TFBookInfo::WriteRememberedChoices() const {
    TIniFile ini(SettingsFilePath());
    ini.WriteString(Section, "Language", S(Edit7->text()));
    ini.WriteBool(Section, "coverPage", CheckBox1->isChecked());
    ini.WriteInteger(Section, "NameVar", SelectedOption());
}

// Gives 1 to 4, or 0 when no option is checked; CopyTo then leaves the file name empty.
int TFBookInfo::SelectedOption() const {
    for (int i = 0; i < 4; ++i)
        if (RadioButtons[i]->isChecked())
            return i + 1;
    return 0;
}

// Takes an option number from 1 to 4, unchecked. The plain name is stored beside the caption
// because the caption has its "&" doubled: "A&B.epub" stays so in OptionNames while the button
// holds "A&&B.epub".
void TFBookInfo::SetOptionName(int option, const std::string& name) {
    OptionNames[option - 1] = name;
    RadioButtons[option - 1]->setText(LiteralCaption(name));
}

// Fills the boxes from the main source and returns false when a FictionBook has no text, in which
// case the dialog is not shown. The language box is not cleared with the others: it holds the
// remembered language until a source replaces it.
bool TFBookInfo::Prepare(const std::string& mainSource) {
    Memo2->clear();
    Edit2->clear();
    Edit5->clear();
    Edit3->clear();
    Edit4->clear();
    FbCoverName.clear();
    FbCoverData.clear();
    Image1->clear();
    const std::string fileName = ExtractFileName(mainSource);
    // The file name without its extension is the title to fall back on; a title found in the
    // source replaces it below.
    Edit1->setText(Q(ChangeFileExt(fileName, "")));

    std::string identifier;
    const std::string ext = LowerAscii(ExtractFileExt(mainSource));
    if (ext == ".fb2" || ext == ".zip") {
        const TFBHeadInfo head = ReadFictionBookHead(mainSource);
        if (!head.HasText)
            return false;
        if (!head.BookTitle.empty())
            Edit1->setText(Q(head.BookTitle));
        Edit2->setText(Q(head.Authors));
        Edit7->setText(Q(head.BookLang));
        Memo2->setPlainText(Q(std::string(Trim(head.Annotation))));
        Edit5->setText(Q(head.CoverImageName));
        // The name is kept next to the data so that CoverDataForOk can tell whether the box still
        // shows the book's own cover.
        FbCoverName = head.CoverImageName;
        if (!head.CoverImageBase64.empty()) {
            // Must be set before the preview is asked for, since ShowFictionBookCover decodes this
            // member and takes only the name as an argument.
            FbCoverData = WithoutBlanks(head.CoverImageBase64);
            ShowFictionBookCover(head.CoverImageName);
        }
        // Stays empty for sources other than FictionBook, and a new identifier is then made below.
        identifier = BookIdentifierFor(head.DocumentId);
    } else if (!mainSource.empty() && SourceContentProblem(mainSource).empty()) {
        // What the source says of itself is the default, as the build without
        // this dialog takes it.
        const TSourceMetadata meta = ReadSourceMetadata(mainSource);
        if (!meta.Title.empty())
            Edit1->setText(Q(meta.Title));
        Edit2->setText(Q(meta.Author));
        // The box holds a language, not a whole tag: "en-US" shows as "en".
        if (!meta.Language.empty())
            Edit7->setText(Q(meta.Language.substr(0, meta.Language.find('-'))));
    }

    // ComposeNameOptions replaces a name only by one that is not empty, so names from an earlier
    // source would stay if they were not cleared here.
    SetOptionName(1, {});
    SetOptionName(2, {});
    E_DI_ID->setText(Q(identifier.empty() ? NewIdentifier() : identifier));
    Edit6->setText(Q(CurrentModifiedTime()));
    // The third option is the name of the source with the new extension: "war.fb2" becomes
    // "war.epub".
    SetOptionName(3, fileName.empty() ? std::string() : ChangeFileExt(fileName, ".epub"));
    Edit8->clear();
    // Setting text from code causes no loss of focus, so the names must be composed by hand, and
    // only after the title and author are in their boxes.
    ComposeNameOptions();
    UpdateCustomNameTabStop();
    return true;
}

void TFBookInfo::ShowFictionBookCover(const std::string& coverName) {
    // The name comes from the book: it must stay a name inside the folder.
    if (coverName.empty() || coverName == "." || coverName == ".." ||
        coverName.find('/') != std::string::npos) {
        AddLogLine("cover " + coverName + " : not a plain file name, no preview");
        return;
    }
    // Settings of the job come first; an empty TempDir or WorkRoot is replaced by one found here,
    // and without a root there is simply no preview.
    const std::string tempDir = Settings.TempDir.empty() ? SystemTempFolder() : Settings.TempDir;
    const std::string root =
        Settings.WorkRoot.empty() ? PrivateWorkRoot(tempDir) : Settings.WorkRoot;
    if (root.empty())
        return;
    // Where the builder puts its working folders, which the window clears at exit.
    const std::string folder =
        (Settings.KeepTemp ? root : root + "/" + RunFolderName(getpid())) + "/BookDir";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Looks at the folder itself, because create_directories also returns false when the folder
    // was already there.
    if (!fs::is_directory(folder, ec))
        return;
    const std::string path = folder + "/" + coverName;
    // A failed write is logged and nothing more: the preview is optional, and the cover data for
    // the book stays in FbCoverData.
    if (TResult written = WriteFileBytes(path, DecodeBase64(FbCoverData)); !written)
        AddLogLine(written.Error());
    if (IsExistingFile(path)) {
        QImage image;
        QString error;
        if (LoadPicture(Q(path), image, error))
            Image1->setPixmap(QPixmap::fromImage(image.scaled(
                PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        else
            AddLogLine("LoadFromFile(" + path + ") : " + S(error));
    }
    // Only the picture is removed, the folder stays. The label holds its own pixmap and does not
    // need the file any more.
    if (!Settings.KeepTemp)
        fs::remove(path, ec);
}

// Called after Prepare has filled the boxes and again whenever the title or author box loses the
// focus. An empty result leaves the earlier name of that option in place.
void TFBookInfo::ComposeNameOptions() {
    const TComposedFileNames names = ComposeFileNames(S(Edit2->text()), S(Edit1->text()));
    if (!names.AuthorDotName.empty())
        SetOptionName(1, names.AuthorDotName);
    if (!names.Transliterated.empty())
        SetOptionName(2, names.Transliterated);
}

void TFBookInfo::UpdateCustomNameTabStop() {
    // Tab stops at the box only while the fourth option is chosen; with another option it can
    // still be entered with the mouse.
    Edit8->setFocusPolicy(RadioButtons[3]->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TFBookInfo::SpeedButton1Click() {
    const std::string current = S(Edit5->text());
    // A slash tells a chosen file from the bare cover name of a FictionBook, which has no folder
    // to start in; the dialog then gets no starting folder.
    const QString start = current.find('/') != std::string::npos && IsExistingFile(current)
                              ? Q(ExtractFilePath(current))
                              : QString();
    QFileDialog dialog(this, "Select...", start, PictureFilter);
    dialog.setObjectName("OpenPictureDialog1");
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString path = dialog.selectedFiles().front();
        Edit5->setText(path);
        QImage image;
        QString error;
        if (LoadPicture(path, image, error)) {
            Image1->setPixmap(QPixmap::fromImage(image.scaled(
                PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        } else {
            QMessageBox box(QMessageBox::Warning, windowTitle(), path + " : " + error,
                            QMessageBox::Ok, this);
            box.setObjectName("PictureError");
            box.exec();
        }
    }
    // The button takes no focus, so the box gets it back whether or not a picture was chosen.
    Edit5->setFocus();
}

void TFBookInfo::SpeedButton2Click() {
    // Emptying the box is enough to drop the cover: CoverDataForOk goes by its text, so
    // FbCoverData may stay as it is.
    Edit5->clear();
    Image1->clear();
}

// Returns the cover as Base64, or an empty string for none. Text with a slash is a file to read
// and encode now; any other text must be the name of the cover that Prepare took from the book.
std::string TFBookInfo::CoverDataForOk() const {
    const std::string cover = S(Edit5->text());
    if (cover.empty())
        return {};
    if (cover.find('/') != std::string::npos) {
        std::error_code ec;
        const auto size = fs::file_size(cover, ec);
        // The error is tested before the size is used, as a failed file_size does not give a real
        // size. Folders and other things that are not regular files yield no cover.
        if (ec || !fs::is_regular_file(cover, ec))
            return {};
        if (size > MaxCoverFileSize) {
            AddLogLine(cover + " : too large for a cover picture, left out");
            return {};
        }
        std::string bytes;
        if (!ReadFileToString(cover, bytes))
            return {};
        return EncodeBase64(bytes);
    }
    // The data belongs to that one name, so a different name gives no cover.
    return cover == FbCoverName ? FbCoverData : std::string();
}

// Fills the fields from the boxes as they stand but leaves Accepted to AskBookInfoDialog.
void TFBookInfo::CopyTo(TBookInfo& info) const {
    info.Title = S(Edit1->text());
    info.Author = S(Edit2->text());
    info.Organization = S(Edit3->text());
    info.Publisher = S(Edit4->text());
    info.Identifier = S(E_DI_ID->text().left(MaxIdentifierLength));
    info.ModifiedTime = S(Edit6->text());
    // The text box separates lines by a single line feed; the record gets a carriage return and
    // line feed between them.
    info.Description = S(Memo2->toPlainText().split('\n').join("\r\n"));
    info.CoverName = S(Edit5->text());
    info.CoverData = CoverDataForOk();
    info.InsertCover = CheckBox1->isChecked();
    info.Language = S(Edit7->text().left(MaxLanguageLength));
    const int option = SelectedOption();
    QString fileName;
    // Taken from OptionNames and not from the button, whose caption has its "&" doubled. Option 4
    // takes what was typed, and 0 leaves the name empty.
    if (option >= 1 && option <= 3)
        fileName = Q(OptionNames[option - 1]);
    else if (option == 4)
        fileName = Edit8->text();
    info.EpubFileName = S(fileName.left(MaxFileNameLength));
}

// The choices are remembered only on Ok; Cancel and Break leave the settings for the next book as
// they were.
void TFBookInfo::ButOkClick() {
    WriteRememberedChoices();
    done(QDialog::Accepted);
}

void TFBookInfo::ButCancelClick() {
    done(QDialog::Rejected);
}

void TFBookInfo::btBreakClick() {
    // Must differ from Accepted and Rejected, because this result is all that AskBookInfoDialog
    // has to tell Break from Cancel.
    done(BreakResult);
}

void TFBookInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The last option has no text of its own: its group names it.
    if (const auto* group = findChild<QGroupBox*>("GroupBox1")) {
        RadioButtons[3]->setAccessibleName(group->title());
        Edit8->setAccessibleName(group->title());
    }
    // Each showing starts on the main page with the title box, whatever page was open before.
    PageControl1->setCurrentIndex(0);
    if (Edit1->isEnabled())
        Edit1->setFocus();
}

void TFBookInfo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ButCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFBookInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier, so that one is masked out. With
        // Ctrl held the key is not plain and is left to the shortcuts for Ok.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Enter moves on like Tab. Returning true stops the key here; otherwise it would reach
            // QDialog, which answers Enter by pressing its default button.
            focusNextChild();
            return true;
        }
        if (plain && key->key() == Qt::Key_F3 && watched == Edit5) {
            SpeedButton1->click();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // These cases do not return true, so the box still gets its own event and the change of
        // focus completes normally.
        if (watched == Edit1 || watched == Edit2)
            ComposeNameOptions();
        else if (watched == Edit8)
            UpdateCustomNameTabStop();
    }
    return QDialog::eventFilter(watched, event);
}

QString BookInfoTitle(const std::string& languageFile, const std::string& mainSource, int position,
                      int count) {
    QString title = LanguageText(languageFile, LnBookInfoTitle, "Book information");
    if (!mainSource.empty())
        title += " \u2014 " + QString::fromStdString(ExtractFileName(mainSource));
    // For the second of five books and the source war.fb2 the built-in texts give "Book
    // information — war.fb2 (2 of 5)". The numbers are filled in before joining, so a "%1" in a
    // file name is not touched.
    if (count > 1 && position > 0)
        title += " (" +
                 LanguageText(languageFile, LnProgress, "%1 of %2").arg(position).arg(count) + ")";
    return title;
}

TBookInfoOutcome AskBookInfoDialog(QWidget* parent, const std::string& mainSource, TBookInfo& info,
                                   const ePubSettings& settings, const std::string& languageFile,
                                   int position, int count) {
    TFBookInfo dialog(parent, settings);
    ApplyInterfaceTexts(dialog, TTextWindow::BookInfo, languageFile);
    // Set after the interface texts so that this title, with the source and the position, is the
    // one that stays.
    dialog.setWindowTitle(BookInfoTitle(languageFile, mainSource, position, count));
    // A source refused by Prepare counts as Cancel without the dialog ever being shown. Here, as
    // on Cancel and Break, only Accepted changes in info.
    if (!dialog.Prepare(mainSource)) {
        info.Accepted = false;
        return TBookInfoOutcome::Cancel;
    }
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        dialog.CopyTo(info);
        info.Accepted = true;
        return TBookInfoOutcome::Ok;
    }
    info.Accepted = false;
    return result == TFBookInfo::BreakResult ? TBookInfoOutcome::Break : TBookInfoOutcome::Cancel;
}

} // namespace qm
