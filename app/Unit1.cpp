/*
 * Runs the main window: it collects source files, turns them into queued jobs, has a worker thread
 * build the books and lists the results. EnqueueBatch snapshots the settings into jobs and
 * StartWorker starts the thread; BuildJob then runs there and reaches the window through
 * Synchronize, which blocks the worker until the window's thread has run the step. WorkerEnded
 * hands control back, and WorkerFinished starts another worker, closes the window or shows the
 * summary. The batch counters, the failure list and the work roots are shared by these steps.
 * FormCreate loads the stored settings once both pages exist, and FormDestroy saves them.
 */
#include "app/Unit1.h"

#include "app/CommonProc.h"
#include "app/DesktopHost.h"
#include "app/SourceFormats.h"
#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "app/WorkFolders.h"
#include "core/UePubObject.h"
#include "dialogs/UAbout.h"
#include "dialogs/UAdvSett.h"
#include "dialogs/UBookInfo.h"
#include "dialogs/UHelp.h"
#include "dialogs/UViewTemplate.h"
#include "dialogs/uViewLog.h"
#include "jobs/LogLines.h"
#include "jobs/uArrangeForUnify.h"
#include "jobs/uUnifyQuestion.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace qm {

namespace {

// The opening size is also the smallest size allowed; a stored placement replaces it in
// LoadMainSettings but cannot go below it.
constexpr int DesignedWidth = 490;
constexpr int DesignedHeight = 380;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// The error_code overload keeps an unreadable path from throwing; such a path, like an empty one,
// counts as no folder.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::string CurrentFolder() {
    std::error_code ec;
    return IncludeBackslash(fs::current_path(ec).string());
}

// Two paths that differ just in letter case count as the same entry.
bool SameListed(const QListWidget& list, const std::string& path) {
    const QString wanted = Q(path);
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The sources of a job in one status-bar line.
std::string OneLine(const std::string& sources) {
    // The folders are dropped to keep the line short: /a/x.doc and /b/y.doc give "x.doc; y.doc".
    std::string line;
    for (const auto& path : SplitPathList(sources)) {
        if (!line.empty())
            line += "; ";
        line += ExtractFileName(path);
    }
    return line;
}

// Compares the class itself, whereas findChildren() also returns objects of derived classes.
template <class Widget> bool IsExactly(const QObject* object) {
    return object->metaObject() == &Widget::staticMetaObject;
}

// The window's own controls of one class, by name: not the parts that
// composite widgets (a spin box's edit) keep inside.
template <class Widget> std::vector<Widget*> NamedControls(const QWidget& root) {
    // The names double as keys in the settings file, so a control without a name cannot be stored,
    // and renaming one loses its saved value. Qt names its internal parts with the prefix qt_, as
    // it does for the edit inside a spin box.
    std::vector<Widget*> controls;
    for (Widget* control : root.findChildren<Widget*>()) {
        const QString name = control->objectName();
        if (IsExactly<Widget>(control) && !name.isEmpty() && !name.startsWith("qt_"))
            controls.push_back(control);
    }
    return controls;
}

} // namespace

// Halves the height and rounds a remaining .5 to the even neighbour. 380 gives 190 and 382 gives
// 191, both exact; 381 is 190.5 and gives 190; 383 is 191.5 and gives 192.
int HalfHeight(int pageHeight) {
    const int half = pageHeight / 2;
    if (pageHeight % 2 == 0)
        return half;
    return half % 2 == 0 ? half : half + 1;
}

// Lists the folders in search order, the program's own first. There is at least one entry, which
// FindDataFile relies on when it calls front().
std::vector<std::string> DataFolders() {
    std::vector<std::string> folders{ProgramFolder()};
    // An install moved as a whole (a package unpacked elsewhere) still finds its data.
#ifdef QM_DATADIR_FROM_BIN
    if (!folders.front().empty())
        folders.push_back(IncludeBackslash(folders.front() + QM_DATADIR_FROM_BIN));
#endif
#ifdef QM_DATADIR
    folders.push_back(IncludeBackslash(QM_DATADIR));
#endif
    return folders;
}

// When no folder has the file, the path it would have in the program's folder is returned, not an
// empty string. The result therefore proves nothing about the file, and ApplyInterfaceTexts tests
// it again before use.
std::string FindDataFile(const std::string& name) {
    const auto folders = DataFolders();
    for (const auto& folder : folders)
        if (IsExistingFile(folder + name))
            return folder + name;
    return folders.front() + name;
}

// Takes the folders as a parameter and also copes with an empty list, for which the bare file name
// is returned. As in FindDataFile, a path comes back even when the page is nowhere, so that the
// message about a missing page can name it.
std::string HelpFilePath(bool russian, const std::vector<std::string>& folders) {
    const std::string name = russian ? "quillmint.html" : "quillmint_en.html";
    for (const auto& folder : folders)
        if (IsExistingFile(IncludeBackslash(folder) + name))
            return IncludeBackslash(folder) + name;
    return folders.empty() ? name : IncludeBackslash(folders.front()) + name;
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), PageControl1(new QTabWidget(this)), TabSheet1(new QWidget),
      TabSheet4(new QWidget), AnimTimer(new QTimer(this)) {
    // Kept as a replaceable function so that the question can be answered without the dialog. The
    // language file and the counters are read when it is called, not here. The second of three
    // books is asked about as 2 of 3; a single book passes 0 and 0.
    BookInfoAsker = [this](const std::string& mainSource, TBookInfo& info,
                           const ePubSettings& settings) {
        // A batch of several books says which one is asked about.
        const int count = BatchTotal > 1 ? BatchTotal : 0;
        return AskBookInfoDialog(this, mainSource, info, settings, LanguageFilePath,
                                 count > 0 ? BatchStarted : 0, count);
    };
    setObjectName("Form1");
    setMinimumSize(DesignedWidth, DesignedHeight);
    resize(DesignedWidth, DesignedHeight);

    PageControl1->setObjectName("PageControl1");
    TabSheet1->setObjectName("TabSheet1");
    TabSheet4->setObjectName("TabSheet4");
    PageControl1->addTab(TabSheet1, "Converter");
    PageControl1->addTab(TabSheet4, "Settings");
    PageControl1->setStyleSheet("QTabBar::tab { min-width: 200px; }");
    setCentralWidget(PageControl1);

    // The converter page must be built first: it creates actViewLog, to which the settings page
    // connects its Log button.
    BuildConverterPage(TabSheet1);
    BuildSettingsPage(TabSheet4);

    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar1");
    // The panels hold, from the left, the turning spinner, the number of queued jobs and the names
    // of the current sources. The last one has the stretch and takes the remaining width.
    const int widths[3] = {17, 23, 50};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(bar);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusPanels[i]->setAlignment(i == 2 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        bar->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
    // The batch as a whole: "n of N", gone when the queue is empty.
    Progress = new QProgressBar(bar);
    Progress->setObjectName("Progress");
    Progress->setMaximumWidth(160);
    Progress->setTextVisible(true);
    Progress->hide();
    bar->addPermanentWidget(Progress);
    bar->setSizeGripEnabled(!LightSchemeInForce());
    setStatusBar(bar);

    AnimTimer->setObjectName("AnimTimer");
    AnimTimer->setInterval(100);
    connect(AnimTimer, &QTimer::timeout, this, [this] { AnimTimerTimer(); });

    actUnvisibleItem = NewAction("actUnvisibleItem", {}, QKeySequence(Qt::CTRL | Qt::Key_U));
    actPrepareUnvisibleItems =
        NewAction("actPrepareUnvisibleItems", {}, QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(actUnvisibleItem, &QAction::triggered, this, [this] { actUnvisibleItemExecute(); });
    connect(actPrepareUnvisibleItems, &QAction::triggered, this,
            [this] { actPrepareUnvisibleItemsExecute(); });
    actQuit = NewAction("actQuit", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Goes through close() and so through closeEvent(), which holds the window open while a book
    // is being built.
    connect(actQuit, &QAction::triggered, this, &QWidget::close);
    // Named for the interface language file; no control runs them.
    NewAction("Act_NewePubItems", "Convert one by one");
    NewAction("Act_AddFileToQueue", "Convert and unify");

    // Comes last because it loads the stored values into the controls and actions made above.
    FormCreate();
}

TForm1::~TForm1() {
    // A worker may be waiting for this thread: let it finish its current
    // book and run nothing more before the window goes.
    ClearJobs();
    // WorkerFinished lowers the flag, and it arrives as a queued event, so events must be
    // processed here. Simply joining the thread would deadlock if the worker is blocked in
    // Synchronize, waiting for this very thread.
    while (WorkerIsRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(1);
    }
    // Does nothing when closeEvent() has already done the work.
    FormDestroy();
}

// The object name is what other code finds the action by, so it is set for all of them. An empty
// shortcut is left unset. The window owns the action.
QAction* TForm1::NewAction(const char* name, const QString& hint, QKeySequence shortcut) {
    auto* action = new QAction(hint, this);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    action->setToolTip(WithShortcut(hint, shortcut));
    // On the window too, so that shortcuts work whichever page shows.
    addAction(action);
    return action;
}

void TForm1::BuildConverterPage(QWidget* page) {
    QStyle* st = style();
    auto icon = [](const char* themeName, QIcon fallback) {
        return QIcon::fromTheme(themeName, fallback);
    };
    Act_AddToFileList =
        NewAction("Act_AddToFileList", "Add files...", QKeySequence(Qt::CTRL | Qt::Key_O));
    Act_AddToFileList->setIcon(icon("list-add", st->standardIcon(QStyle::SP_FileDialogNewFolder)));
    Act_DelFromPack = NewAction("Act_DelFromPack", "Delete", QKeySequence(QKeySequence::Delete));
    Act_DelFromPack->setIcon(icon("list-remove", st->standardIcon(QStyle::SP_DialogDiscardButton)));
    actClearPackages = NewAction("actClearPackages", "Clear");
    actClearPackages->setIcon(icon("edit-clear", st->standardIcon(QStyle::SP_DialogResetButton)));
    Act_MoveUp = NewAction("Act_MoveUp", "Up", QKeySequence(Qt::CTRL | Qt::Key_Up));
    Act_MoveUp->setIcon(icon("go-up", st->standardIcon(QStyle::SP_ArrowUp)));
    Act_MoveDown = NewAction("Act_MoveDown", "Down", QKeySequence(Qt::CTRL | Qt::Key_Down));
    Act_MoveDown->setIcon(icon("go-down", st->standardIcon(QStyle::SP_ArrowDown)));
    actConvert = NewAction("actConvert", "Convert", QKeySequence(Qt::Key_F9));
    actConvert->setIcon(icon("media-playback-start", st->standardIcon(QStyle::SP_MediaPlay)));
    actStopConvert = NewAction("actStopConvert", "Stop", QKeySequence(Qt::Key_Escape));
    actStopConvert->setIcon(icon("media-playback-stop", st->standardIcon(QStyle::SP_MediaStop)));
    actStopConvert->setEnabled(false);

    connect(Act_AddToFileList, &QAction::triggered, this, [this] { Act_AddToFileListExecute(); });
    connect(Act_DelFromPack, &QAction::triggered, this, [this] { Act_DelFromPackExecute(); });
    connect(actClearPackages, &QAction::triggered, this, [this] { actClearPackagesExecute(); });
    connect(Act_MoveUp, &QAction::triggered, this, [this] { Act_MoveUpExecute(); });
    connect(Act_MoveDown, &QAction::triggered, this, [this] { Act_MoveDownExecute(); });
    connect(actConvert, &QAction::triggered, this, [this] { actConvertExecute(); });
    connect(actStopConvert, &QAction::triggered, this, [this] { actStopConvertExecute(); });

    auto* toolBar = new QToolBar(page);
    toolBar->setObjectName("ToolBar1");
    // Tool bar buttons take no focus by default; a keyboard user reaches them with Tab.
    auto place = [toolBar](QAction* action, const char* buttonName) {
        // The tool bar creates the button when the action is added, so it can be fetched and named
        // only after this line.
        toolBar->addAction(action);
        QWidget* button = toolBar->widgetForAction(action);
        button->setObjectName(buttonName);
        button->setFocusPolicy(Qt::TabFocus);
    };
    place(Act_AddToFileList, "ToolButton1");
    place(Act_DelFromPack, "ToolButton2");
    place(actClearPackages, "ToolButton9");
    toolBar->addSeparator();
    place(Act_MoveUp, "ToolButton4");
    place(Act_MoveDown, "ToolButton5");
    toolBar->addSeparator();
    tbAskTitle = new QToolButton(toolBar);
    tbAskTitle->setObjectName("tbAskTitle");
    tbAskTitle->setCheckable(true);
    tbAskTitle->setChecked(true);
    tbAskTitle->setToolTip("Ask title info");
    tbAskTitle->setAccessibleName("Ask title info");
    tbAskTitle->setIcon(
        icon("document-properties", st->standardIcon(QStyle::SP_FileDialogInfoView)));
    toolBar->addWidget(tbAskTitle);
    toolBar->addSeparator();
    place(actConvert, "ToolButton22");
    place(actStopConvert, "ToolButton8");
    // The log, once shown (Ctrl+U), is a click away on this page too.
    actViewLog = NewAction("actViewLog", "Log");
    connect(actViewLog, &QAction::triggered, this, [this] { actViewLogExecute(); });
    actViewLog->setIcon(
        icon("text-x-generic", st->standardIcon(QStyle::SP_FileDialogDetailedView)));
    // Shown and hidden together with the Log button of the settings page, in
    // actUnvisibleItemExecute.
    actViewLog->setVisible(false);
    place(actViewLog, "tbViewLog");

    LBPackage = new QListWidget(page);
    LBPackage->setObjectName("LBPackage");
    LBPackage->setAccessibleName("Sources");

    Panel2 = new QWidget(page);
    Panel2->setObjectName("Panel2");
    actViewResult = NewAction("actViewResult", "View result");
    actViewResult->setIcon(icon("document-open", st->standardIcon(QStyle::SP_DialogOpenButton)));
    actDelResult = NewAction("actDelResult", "Delete");
    actDelResult->setIcon(icon("list-remove", st->standardIcon(QStyle::SP_DialogDiscardButton)));
    actClear = NewAction("actClear", "Clear");
    actClear->setIcon(icon("edit-clear", st->standardIcon(QStyle::SP_DialogResetButton)));
    actOperResultDir = NewAction("actOperResultDir", "Open folder");
    actOperResultDir->setIcon(icon("folder-open", st->standardIcon(QStyle::SP_DirOpenIcon)));
    connect(actViewResult, &QAction::triggered, this, [this] { actViewResultExecute(); });
    connect(actDelResult, &QAction::triggered, this, [this] { actDelResultExecute(); });
    connect(actClear, &QAction::triggered, this, [this] { actClearExecute(); });
    connect(actOperResultDir, &QAction::triggered, this, [this] { actOperResultDirExecute(); });
    auto* resultBar = new QToolBar(Panel2);
    resultBar->setObjectName("ToolBar4");
    auto placeResult = [resultBar](QAction* action, const char* buttonName) {
        resultBar->addAction(action);
        QWidget* button = resultBar->widgetForAction(action);
        button->setObjectName(buttonName);
        button->setFocusPolicy(Qt::TabFocus);
    };
    placeResult(actViewResult, "ToolButton11");
    placeResult(actDelResult, "ToolButton16");
    placeResult(actClear, "ToolButton19");
    placeResult(actOperResultDir, "ToolButton21");
    lboxResult = new QListWidget(Panel2);
    lboxResult->setObjectName("lboxResult");
    lboxResult->setAccessibleName("E-books");
    lboxResult->installEventFilter(this);
    connect(lboxResult, &QListWidget::itemDoubleClicked, this, [this] { actViewResultExecute(); });
    auto* panelLayout = new QVBoxLayout(Panel2);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(resultBar);
    panelLayout->addWidget(lboxResult);

    // Delete and the moves act on the list that has the focus, not on the window.
    actDelResult->setShortcut(QKeySequence(QKeySequence::Delete));
    // NewAction made this tip before the action had a shortcut, so the key is added to it here.
    actDelResult->setToolTip(WithShortcut(actDelResult->toolTip(), actDelResult->shortcut()));
    // Delete serves both lists. With both actions at window scope Qt would find the key ambiguous
    // and trigger neither, so they are taken off the window, where NewAction put them, and bound
    // to their own list. The narrower context also makes Ctrl+Up and Ctrl+Down work from the
    // source list rather than from anywhere in the window.
    for (auto [list, actions] :
         {std::pair{LBPackage, QList<QAction*>{Act_DelFromPack, Act_MoveUp, Act_MoveDown}},
          std::pair{lboxResult, QList<QAction*>{actDelResult}}}) {
        for (QAction* action : actions) {
            removeAction(action);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            list->addAction(action);
        }
    }

    Splitter1 = new QSplitter(Qt::Vertical, page);
    Splitter1->setObjectName("Splitter1");
    Splitter1->addWidget(LBPackage);
    Splitter1->addWidget(Panel2);
    Splitter1->setChildrenCollapsible(false);

    // A batch with failures says so here, where the user looks for the books.
    SummaryPanel = new QFrame(page);
    SummaryPanel->setObjectName("SummaryPanel");
    static_cast<QFrame*>(SummaryPanel)->setFrameShape(QFrame::StyledPanel);
    SummaryText = new QLabel(SummaryPanel);
    SummaryText->setObjectName("SummaryText");
    SummaryText->setWordWrap(true);
    // Failure lines contain file names and error texts; as plain text a name with "<" in it shows
    // as it is instead of being read as markup.
    SummaryText->setTextFormat(Qt::PlainText);
    SummaryText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* summaryLog = new QPushButton("Open log", SummaryPanel);
    summaryLog->setObjectName("SummaryLog");
    connect(summaryLog, &QPushButton::clicked, this, [this] { actViewLogExecute(); });
    auto* summaryClose = new QToolButton(SummaryPanel);
    summaryClose->setObjectName("SummaryClose");
    summaryClose->setIcon(st->standardIcon(QStyle::SP_TitleBarCloseButton));
    summaryClose->setToolTip("Close");
    connect(summaryClose, &QToolButton::clicked, SummaryPanel, &QWidget::hide);
    auto* summaryButtons = new QVBoxLayout;
    summaryButtons->addWidget(summaryClose, 0, Qt::AlignRight);
    summaryButtons->addWidget(summaryLog);
    summaryButtons->addStretch();
    auto* summaryLayout = new QHBoxLayout(SummaryPanel);
    summaryLayout->addWidget(SummaryText, 1);
    summaryLayout->addLayout(summaryButtons);
    SummaryPanel->hide();

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(SummaryPanel);
    layout->addWidget(Splitter1, 1);
    // The filter reports the page's resizes, on which TabSheet1Resize divides the splitter anew.
    page->installEventFilter(this);
}

void TForm1::BuildSettingsPage(QWidget* page) {
    auto* Label3 = new QLabel("e-books folder:", page);
    Label3->setObjectName("Label3");
    E_Path = new QLineEdit(page);
    E_Path->setObjectName("E_Path");
    Label3->setBuddy(E_Path); // its accessible name, in the interface language
    auto* SpeedButton1 = new QToolButton(page);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("...");
    SpeedButton1->setToolTip("Select...");
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    Act_OpenFolder = NewAction("Act_OpenFolder", "Open folder");
    Act_OpenFolder->setIcon(
        QIcon::fromTheme("folder-open", style()->standardIcon(QStyle::SP_DirOpenIcon)));
    connect(Act_OpenFolder, &QAction::triggered, this, [this] { Act_OpenFolderExecute(); });
    auto* SpeedButton2 = new QToolButton(page);
    SpeedButton2->setObjectName("SpeedButton2");
    // The button takes its icon, tip and enabled state from the action, so there is nothing to
    // keep in step by hand.
    SpeedButton2->setDefaultAction(Act_OpenFolder);

    CheckBox5 = new QCheckBox("Resize images", page);
    CheckBox5->setObjectName("CheckBox5");
    // The states set on this page are also the defaults: LoadMainSettings passes a box's or
    // option's present state as the value to use when the file has none.
    CheckBox5->setChecked(true);
    auto* Label1 = new QLabel("max. width", page);
    Label1->setObjectName("Label1");
    SpinEdit1 = new QSpinBox(page);
    SpinEdit1->setObjectName("SpinEdit1");
    // QSpinBox pulls a value outside the range to the nearest end, so a stored 0 becomes 1 and the
    // image limits handed to a job are positive.
    SpinEdit1->setRange(1, 100000);
    SpinEdit1->setValue(500);
    Label1->setBuddy(SpinEdit1);
    auto* Label2 = new QLabel("max. height", page);
    Label2->setObjectName("Label2");
    SpinEdit2 = new QSpinBox(page);
    SpinEdit2->setObjectName("SpinEdit2");
    SpinEdit2->setRange(1, 100000);
    SpinEdit2->setValue(700);
    Label2->setBuddy(SpinEdit2);

    auto* GroupBox2 = new QGroupBox("Interface", page);
    GroupBox2->setObjectName("GroupBox2");
    RBEn = new QRadioButton("English", GroupBox2);
    RBEn->setObjectName("RBEn");
    RBEn->setChecked(true);
    RBRu = new QRadioButton("Russian", GroupBox2);
    RBRu->setObjectName("RBRu");
    RBOther = new QRadioButton("Other:", GroupBox2);
    RBOther->setObjectName("RBOther");
    Label4 = new QLabel(GroupBox2);
    Label4->setObjectName("Label4");
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* SButLang = new QToolButton(GroupBox2);
    SButLang->setObjectName("SButLang");
    SButLang->setText("...");
    connect(SButLang, &QToolButton::clicked, this, [this] { SButLangClick(); });
    SButLang->setToolTip("Select...");
    // clicked() is sent for the user's clicks and not for setChecked(), so restoring the options
    // in LoadMainSettings does not apply a language file for each of them. The same holds for the
    // two split boxes below.
    for (QRadioButton* option : {RBEn, RBRu, RBOther})
        connect(option, &QRadioButton::clicked, this, [this] { RBEnClick(); });
    auto* interfaceLayout = new QGridLayout(GroupBox2);
    interfaceLayout->addWidget(RBEn, 0, 0, 1, 3);
    interfaceLayout->addWidget(RBRu, 1, 0, 1, 3);
    interfaceLayout->addWidget(RBOther, 2, 0);
    interfaceLayout->addWidget(Label4, 2, 1);
    interfaceLayout->addWidget(SButLang, 2, 2);
    interfaceLayout->setColumnStretch(1, 1);

    auto* GroupBox3 = new QGroupBox("ePub", page);
    GroupBox3->setObjectName("GroupBox3");
    CheckBox3 = new QCheckBox("Split H1", GroupBox3);
    CheckBox3->setObjectName("CheckBox3");
    CheckBox3->setChecked(true);
    CheckBox4 = new QCheckBox("Split H2", GroupBox3);
    CheckBox4->setObjectName("CheckBox4");
    CheckBox4->setChecked(true);
    connect(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
    connect(CheckBox4, &QCheckBox::clicked, this, [this] { CheckBox4Click(); });
    auto* Label8 = new QLabel("Language", GroupBox3);
    Label8->setObjectName("Label8");
    Edit7 = new QLineEdit("en", GroupBox3);
    Edit7->setObjectName("Edit7");
    // QLineEdit also cuts text set by the program to this length, so a longer stored code is
    // shortened on loading.
    Edit7->setMaxLength(3);
    Edit7->setMaximumWidth(60);
    Label8->setBuddy(Edit7);
    auto* epubLayout = new QGridLayout(GroupBox3);
    epubLayout->addWidget(CheckBox3, 0, 0, 1, 2);
    epubLayout->addWidget(CheckBox4, 1, 0, 1, 2);
    epubLayout->addWidget(Label8, 2, 0);
    epubLayout->addWidget(Edit7, 2, 1);
    epubLayout->setColumnStretch(2, 1);

    auto* ButAdvSett = new QPushButton("Advanced settings...", page);
    ButAdvSett->setObjectName("ButAdvSett");
    connect(ButAdvSett, &QPushButton::clicked, this, [this] { ButAdvSettClick(); });
    Act_ShowHelp = NewAction("Act_ShowHelp", "Help...", QKeySequence(Qt::Key_F1));
    connect(Act_ShowHelp, &QAction::triggered, this, [this] { Act_ShowHelpExecute(); });
    auto* butHelp = new QPushButton("Help...", page);
    butHelp->setObjectName("butHelp");
    connect(butHelp, &QPushButton::clicked, Act_ShowHelp, &QAction::trigger);
    auto* ButAbout = new QPushButton("About...", page);
    ButAbout->setObjectName("ButAbout");
    connect(ButAbout, &QPushButton::clicked, this, [this] { ButAboutClick(); });
    btViewLOg = new QPushButton("Log", page);
    btViewLOg->setObjectName("btViewLOg");
    btViewLOg->setVisible(false);
    connect(btViewLOg, &QPushButton::clicked, actViewLog, &QAction::trigger);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(E_Path, 1);
    folderRow->addWidget(SpeedButton1);
    folderRow->addWidget(SpeedButton2);
    // The sizes on a line of their own: translated captions are longer.
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addSpacing(20);
    sizeRow->addWidget(Label1);
    sizeRow->addWidget(SpinEdit1);
    sizeRow->addSpacing(12);
    sizeRow->addWidget(Label2);
    sizeRow->addWidget(SpinEdit2);
    sizeRow->addStretch();
    auto* groups = new QHBoxLayout;
    groups->addWidget(GroupBox2, 1);
    groups->addWidget(GroupBox3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButAdvSett);
    buttons->addWidget(butHelp);
    buttons->addWidget(ButAbout);
    buttons->addWidget(btViewLOg);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Label3);
    layout->addLayout(folderRow);
    layout->addSpacing(8);
    layout->addWidget(CheckBox5);
    layout->addLayout(sizeRow);
    layout->addSpacing(8);
    layout->addLayout(groups);
    layout->addStretch();
    layout->addLayout(buttons);
}

// The order matters. The style sheets must be in the templates folder before LoadAdvancedSettings,
// which may fall back on the default sheet found there, and EnsureDefaultTemplates records the
// template paths that the same call reads. The output folder comes from LoadMainSettings, and the
// clean-up at the end needs both that folder and the work root.
void TForm1::FormCreate() {
    setWindowTitle("quillmint");
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    PageControl1->setCurrentWidget(TabSheet1);
    E_Path->setText(Q(CurrentFolder()));
    InstallStyleSheet();
    InstallFonts();
    LoadMainSettings();
    // Failures to write a template are shown at once, and start-up goes on.
    EnsureDefaultTemplates([this](const std::string& message) { ShowMessage(message); });
    Adv = LoadAdvancedSettings();
    UseWorkRoot();
    // back() is the root that UseWorkRoot has just made current; an empty string is passed when
    // there is none.
    RemoveStaleLeftovers(WorkRoots.empty() ? std::string() : WorkRoots.back(),
                         IncludeBackslash(S(E_Path->text())));
    setAcceptDrops(true);
    WorkerIsRunning = false;
    SpinnerIndex = 0;
}

// Called from closeEvent() and from the destructor; the flag makes the second call harmless. The
// settings are saved first, while the controls still hold their values.
void TForm1::FormDestroy() {
    if (Destroyed)
        return;
    Destroyed = true;
    SaveMainSettings();
    setAcceptDrops(false);
    // The word processor goes before the folders it works in.
    KeptWord.reset();
    // Assigning an empty lock lets go of the hold on the run folder that StartWorker took, before
    // that folder is deleted below.
    KeptWordLock = TLeftoverLock();
    // Other processes may be working in the same root: only this one's run
    // folder goes, and the root only when nothing else is left in it.
    if (!Adv.KeepTemp) {
        // More than one root is possible, because changing the temporary folder in the advanced
        // settings adds one without dropping the old. The run folder's name is made from the
        // process id.
        for (const auto& root : WorkRoots) {
            const std::string runFolder = root + "/" + RunFolderName(getpid());
            if (IsFolder(runFolder))
                DeleteFolderTree(runFolder, true, true, true);
            std::error_code ec;
            // fs::remove() deletes a directory just when it is empty. The error for one still in
            // use by another process goes into ec and is ignored.
            fs::remove(root, ec);
        }
    }
}

// Makes the root of the present temporary folder the current one, which is the last in the list.
// The earlier ones stay for FormDestroy to clear. Choosing A, then B, then A again leaves B, A. If
// no root can be had, the list and so the current root are unchanged.
void TForm1::UseWorkRoot() {
    const std::string root = PrivateWorkRoot(Adv.TempDir);
    if (root.empty())
        return;
    std::erase(WorkRoots, root);
    WorkRoots.push_back(root);
}

// While a book is being built the close is refused but remembered. WorkerFinished sees
// ClosePending and calls close() again, and that second event finds no worker and lets the window
// go.
void TForm1::closeEvent(QCloseEvent* event) {
    if (WorkerIsRunning) {
        // The book being built is finished and listed; nothing after it runs,
        // and the window closes when the worker has handed back.
        ClearJobs();
        ClosePending = true;
        // Disabling the page area keeps new jobs from being started there while the close is
        // pending.
        centralWidget()->setEnabled(false);
        StatusPanels[2]->setText(
            LanguageText(LanguageFilePath, LnClosing, "Closing after the current book..."));
        event->ignore();
        return;
    }
    FormDestroy();
    event->accept();
}

void TForm1::ShowMessage(const std::string& text) {
    Tell(QMessageBox::Warning, Q(text), "MessageBox");
}

// An unattended run must not open a modal box, which would wait for a click that nobody makes; the
// text goes to the log and to standard error instead. The icon is a QMessageBox::Icon value passed
// as an int, and the name becomes the box's object name.
void TForm1::Tell(int icon, const QString& text, const char* name) {
    if (Unattended) {
        AddLogLine(S(text));
        std::cerr << "quillmint: " << S(text) << '\n';
        return;
    }
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), "quillmint", text, QMessageBox::Ok, this);
    box.setObjectName(name);
    box.exec();
}

// --- Source list -------------------------------------------------------------

void TForm1::AddSources(const std::vector<std::string>& paths) {
    // The list is searched again for every path, so a path that occurs twice among the new ones is
    // also added once.
    for (const auto& path : paths)
        if (!SameListed(*LBPackage, path))
            LBPackage->addItem(Q(path));
}

std::vector<std::string> TForm1::Sources() const {
    std::vector<std::string> paths;
    for (int i = 0; i < LBPackage->count(); ++i)
        paths.push_back(S(LBPackage->item(i)->text()));
    return paths;
}

void TForm1::Act_AddToFileListExecute() {
    QFileDialog dialog(this, LanguageText(LanguageFilePath, 4, "Add files..."),
                       Q(ReadFolderSetting()), Q(SourceDialogFilter()));
    dialog.setObjectName("ODAddPak");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    std::vector<std::string> paths;
    for (const QString& file : chosen)
        paths.push_back(S(file));
    AddSources(paths);
    // The folder of the first file is remembered for the next time this dialog opens. The dialog
    // in actConvertExecute neither reads nor changes it.
    if (!paths.empty())
        WriteFolderSetting(ExtractFilePath(paths.front()));
}

void TForm1::Act_DelFromPackExecute() {
    const int row = LBPackage->currentRow();
    if (row < 0)
        return;
    // takeItem() gives up the item without freeing it, hence the delete.
    delete LBPackage->takeItem(row);
    if (LBPackage->count() == 0)
        return;
    // The selection stays on the same row, so repeated deletes walk down the list; at the end it
    // steps back. Of five rows, deleting the last one, 4, selects row 3.
    LBPackage->setCurrentRow(std::min(row, LBPackage->count() - 1));
}

void TForm1::Act_MoveUpExecute() {
    const int row = LBPackage->currentRow();
    if (row > 0)
        MoveListRow(*LBPackage, row, row - 1);
}

void TForm1::Act_MoveDownExecute() {
    const int row = LBPackage->currentRow();
    // Without a selection the row is -1, which the first test excludes; the second keeps the last
    // row where it is.
    if (row >= 0 && row + 1 < LBPackage->count())
        MoveListRow(*LBPackage, row, row + 1);
}

void TForm1::actClearPackagesExecute() {
    LBPackage->clear();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Checks just that there are URLs; dropEvent() sorts out which of them can be used.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    // Sources can be dropped while the converter page shows, not on the settings page, where the
    // list is out of sight.
    if (PageControl1->currentWidget() != TabSheet1 || !event->mimeData()->hasUrls())
        return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        const std::string path = S(url.toLocalFile());
        std::error_code ec;
        // Folders and files that cannot be read would only fail later.
        if (!IsSupportedSource(path) || !fs::is_regular_file(path, ec) ||
            access(path.c_str(), R_OK) != 0)
            continue;
        paths.push_back(path);
    }
    AddSources(paths);
    event->acceptProposedAction();
}

// --- Converting --------------------------------------------------------------

void TForm1::actConvertExecute() {
    // Listed sources go straight to the jobs. With an empty list the user picks files here, and
    // these are never put into the list. The paths are copied out before the list is cleared,
    // which leaves it free for the next batch.
    if (LBPackage->count() > 0) {
        std::vector<std::string> sources = Sources();
        LBPackage->clear();
        PrepareJobs(sources, true);
        return;
    }
    QFileDialog dialog(this, LanguageText(LanguageFilePath, 4, "Add files..."), {},
                       Q(SourceDialogFilter()));
    dialog.setObjectName("ODAddPak");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<std::string> sources;
    for (const QString& file : dialog.selectedFiles())
        sources.push_back(S(file));
    PrepareJobs(sources, false);
}

// Decides whether several sources make one book or one book each. A single source needs no
// question. Sources from the list are already in the order the user gave them, while files from
// the dialog are arranged first; if that dialog returns nothing, no job is made.
void TForm1::PrepareJobs(const std::vector<std::string>& sources, bool fromSourceList) {
    if (sources.empty())
        return;
    if (sources.size() == 1) {
        EnqueueBatch(sources.front(), true);
        return;
    }
    const std::string joined = JoinPathList(sources);
    switch (TfUnifyQuestion::Ask(this, LanguageFilePath)) {
    case TUnifyAnswer::Yes:
        if (fromSourceList) {
            EnqueueBatch(joined, true);
        } else if (auto arranged = TfArrangeForUnify::Arrange(this, sources, LanguageFilePath)) {
            EnqueueBatch(JoinPathList(*arranged), true);
        }
        break;
    case TUnifyAnswer::No:
        EnqueueBatch(joined, false);
        break;
    case TUnifyAnswer::Cancel:
        break;
    }
}

// Starts a batch with nobody at the window. The flag must be set before EnqueueBatch, because
// FillSettings reads it to switch off the questions about the book. It is left alone when the list
// is empty, as no worker would run to clear it.
void TForm1::ConvertListed(bool unify) {
    std::vector<std::string> sources = Sources();
    LBPackage->clear();
    if (sources.empty())
        return;
    Unattended = true;
    EnqueueBatch(JoinPathList(sources), unify);
}

void TForm1::EnqueueBatch(const std::string& text, bool whole) {
    if (text.empty())
        return;
    // The counters and failures belong to a run of the worker, so they restart when it is idle.
    // Jobs added while it works join the same batch: three single books and then a unified one
    // make a total of 4.
    if (!WorkerIsRunning) {
        BatchWritten = 0;
        BatchFailed = 0;
        BatchStopped = false;
        BatchTotal = 0;
        BatchStarted = 0;
        StoppedByUser = false;
        Failures.clear();
        SummaryPanel->hide();
        statusBar()->clearMessage();
    }
    BatchTotal += whole ? 1 : static_cast<int>(SplitPathList(text).size());
    // The controls are read once here, so a later change to them affects later batches and not the
    // jobs being queued now.
    ePubSettings settings = FillSettings();
    const TBookInfo bookInfo = DefaultBookInfo();
    if (whole) {
        // A unified job keeps the whole path list in SourceFiles; the other branch makes one job
        // for each path.
        settings.SourceFiles = text;
        settings.Unify = true;
        AddJob(settings, bookInfo);
    } else {
        // Paths are kept whole: this platform's paths may be longer than 255.
        for (const auto& piece : SplitPathList(text)) {
            settings.SourceFiles = piece;
            settings.Unify = false;
            AddJob(settings, bookInfo);
        }
    }
    // Does nothing when a worker is already running; the running one or WorkerFinished takes up
    // the new jobs.
    StartWorker();
}

// Starts from the advanced settings and lays the values of this window's controls over them, so a
// control on the settings page has the last word.
ePubSettings TForm1::FillSettings() const {
    ePubSettings s = JobSettings(Adv);
    s.ResizeImages = CheckBox5->isChecked();
    s.SplitH1 = CheckBox3->isChecked();
    s.SplitH2 = CheckBox4->isChecked();
    // Nobody is there to answer in an unattended batch.
    s.AskBookInfo = tbAskTitle->isChecked() && !Unattended;
    s.MaxImageWidth = SpinEdit1->value();
    s.MaxImageHeight = SpinEdit2->value();
    s.OutputDir = IncludeBackslash(S(E_Path->text()));
    // The last root is the current one, see UseWorkRoot. The string is empty when no root could be
    // had.
    s.WorkRoot = WorkRoots.empty() ? std::string() : WorkRoots.back();
    return s;
}

// The information a job starts with; a question to the user, when one is asked, works on this kind
// of record. The language is cut to three characters, as in its edit field.
TBookInfo TForm1::DefaultBookInfo() const {
    TBookInfo info;
    info.InsertCover = true;
    info.Language = S(Edit7->text().left(3));
    info.Accepted = true;
    return info;
}

void TForm1::StartWorker() {
    if (WorkerIsRunning)
        return;
    // One word processor object is shared by all books and outlives the batch; it goes in
    // FormDestroy. If its folder could not be made this time, the next start tries again.
    if (!KeptWord) {
        // In this process's run folder, which goes when the window does. It
        // starts nothing until a document needs it; without a folder each
        // book starts its own.
        const std::string root = PrivateWorkRoot(Adv.TempDir);
        const std::string run = root.empty() ? std::string() : MakeRunFolder(root);
        const std::string folder = run.empty() ? std::string() : MakeUniqueFolder(run + "/word");
        if (!folder.empty()) {
            KeptWordLock = TLeftoverLock::ShareFolder(run);
            // A root not yet listed is put at the front so that FormDestroy clears it too.
            // Appending it would make it the current root, which FillSettings takes from the back.
            if (std::find(WorkRoots.begin(), WorkRoots.end(), root) == WorkRoots.end())
                WorkRoots.insert(WorkRoots.begin(), root);
            KeptWord =
                std::make_unique<TMSWordObj>(folder, DefaultProcessLauncher(),
                                             std::chrono::seconds(120), TWordMode::KeptRunning);
        }
    }
    // Set before the thread object exists, so that nothing the worker sends to this window can
    // find the flag still down.
    WorkerIsRunning = true;
    Worker = std::make_unique<TePubProcessThread>(*this);
}

// The queue is emptied but the book in progress is finished. The total shrinks to what has been
// started: with ten queued and three started it becomes 3. The stop counts as the user's just when
// a worker was running, and an earlier stop of the same batch is not forgotten.
void TForm1::actStopConvertExecute() {
    ClearJobs();
    BatchTotal = BatchStarted;
    StoppedByUser = StoppedByUser || WorkerIsRunning;
}

void TForm1::actStopConvertUpdate() {
    // The button follows the timer, so BuildStarted and BuildEnded must start or stop the timer
    // before they call this.
    actStopConvert->setEnabled(AnimTimer->isActive());
}

void TForm1::AnimTimerTimer() {
    static const char* const Frames[4] = {"|", "/", "--", "\\"};
    // Incremented before use, the index runs 1, 2, 3, 0 and stays inside the four frames.
    if (++SpinnerIndex > 3)
        SpinnerIndex = 0;
    StatusPanels[0]->setText(Frames[SpinnerIndex]);
}

// Runs a step on the window's thread and returns when it is done. The direct call is needed
// because a blocking queued call to one's own thread would wait forever. Since the worker waits
// for the end, steps may capture its local variables by reference.
void TForm1::Synchronize(const std::function<void()>& step) {
    if (QThread::currentThread() == thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(
        this, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

void TForm1::ShowJob(const std::string& sources, int queuedCount) {
    StatusPanels[2]->setText(Q(OneLine(sources)));
    StatusPanels[2]->setToolTip(Q(OneLine(sources)));
    StatusPanels[1]->setText(QString::number(queuedCount));
    // An empty source list clears the panels and is not counted as a book.
    if (sources.empty())
        return;
    ++BatchStarted;
    // Keeps the total from falling below the number started, for instance when a job begins after
    // Stop has cut the total.
    BatchTotal = std::max(BatchTotal, BatchStarted);
    statusBar()->clearMessage();
    Progress->setRange(0, BatchTotal);
    // The bar shows finished books, the text the current one: the second book of five reads "2 of
    // 5" with the bar at 1.
    Progress->setValue(BatchStarted - 1);
    Progress->setFormat(
        LanguageText(LanguageFilePath, LnProgress, "%1 of %2").arg(BatchStarted).arg(BatchTotal));
    Progress->show();
}

void TForm1::BuildStarted() {
    AnimTimer->start();
    actStopConvertUpdate();
    // The handler is optional, and it gets the counters that ShowJob has set.
    if (ProgressHandler)
        ProgressHandler(BatchStarted, BatchTotal);
}

void TForm1::BuildEnded() {
    AnimTimer->stop();
    for (QLabel* panel : StatusPanels)
        panel->clear();
    // Now the current book counts as finished, so the bar moves up to the number started.
    Progress->setValue(BatchStarted);
    actStopConvertUpdate();
}

// Builds one book on the worker's thread. Touching the window or the batch counters is left to
// Synchronize, while the build itself runs here so that the window stays responsive.
void TForm1::BuildJob(const TePubCell& job) {
    bool folderMade = true;
    // Runs on the window's thread because a failure empties the queue and opens a message box. The
    // job is then dropped without an entry in the summary, as the message has already told the
    // user.
    Synchronize([&] { folderMade = MakeOutputFolder(job.Settings.OutputDir); });
    if (!folderMade)
        return;
    TDesktopHost host(*this);
    TBuildReport report;
    std::string error;
    try {
        // A runner set from outside replaces the builder. The report then stays empty, and the
        // outcome is judged from the host and any exception.
        if (BuildRunner) {
            BuildRunner(job, host);
        } else {
            TEPubObject builder(job, host);
            // Without the shared object, the builder uses a word processor of its own.
            if (KeptWord)
                builder.ShareWordProcessor(*KeptWord);
            report = builder.Build();
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // A book the user declined is not a failure. A book that was written although some of its
    // sources were skipped is not counted as failed either, but its skipped sources are still
    // listed.
    const bool failed = host.BooksWritten() == 0 && !host.Declined();
    std::vector<std::string> failures = std::move(report.Skipped);
    if (failed && failures.empty()) {
        // A failed job with nothing in its list gets one line made here, under the name of its
        // first source. An exception's text comes first, then the builder's own reason, then a
        // general sentence: "/b/x.doc: the book was not built: disk full".
        const auto sources = SplitPathList(job.Sources);
        const std::string source = sources.empty() ? job.Sources : sources.front();
        failures.push_back(source + ": " +
                           (!error.empty()            ? "the book was not built: " + error
                            : !report.Failure.empty() ? report.Failure
                                                      : std::string("no book was written")));
    }
    Synchronize([&] { NoteJobOutcome(failed, std::move(failures)); });
    // The worker keeps its trace of it in the log.
    if (!error.empty())
        throw std::runtime_error(error);
}

// True when the folder exists at the end, whether it was there or has been made; an empty name
// passes as well. The second is_directory() decides, not the result of create_directories().
bool TForm1::MakeOutputFolder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec))
        return true;
    // The queue is emptied so that the jobs behind this one do not bring up the same message
    // again.
    ClearJobs();
    BatchStopped = true;
    const std::string reason = ec ? ec.message() : std::string("a file of that name is in the way");
    AddLogLine("cannot make the e-books folder " + folder + ": " + reason);
    Tell(QMessageBox::Critical,
         LanguageText(LanguageFilePath, LnFolderError,
                      "The e-books folder %1 cannot be made: %2. No book was written; choose "
                      "another folder on the Settings page.")
             .arg(Q(folder), Q(reason)),
         "OutputFolderError");
    return false;
}

void TForm1::NoteJobOutcome(bool failed, std::vector<std::string> failures) {
    if (failed)
        ++BatchFailed;
    for (auto& failure : failures)
        Failures.push_back(std::move(failure));
}

// Appears whenever there is a failure line, even with no failed book: five books written and one
// source skipped read "5 book(s) written, 0 failed." with the source below. Ten lines show as
// eight and "... and 2 more in the log."
void TForm1::ShowBatchSummary() {
    if (Failures.empty())
        return;
    // Forty failures would push the results off the page; the log has them all.
    constexpr std::size_t MostShown = 8;
    QString text = LanguageText(LanguageFilePath, LnSummary, "%1 book(s) written, %2 failed.")
                       .arg(BatchWritten)
                       .arg(BatchFailed);
    for (std::size_t i = 0; i < Failures.size() && i < MostShown; ++i)
        text += '\n' + Q(Failures[i]);
    if (Failures.size() > MostShown)
        text += '\n' + LanguageText(LanguageFilePath, LnSummaryMore, "... and %1 more in the log.")
                           .arg(Failures.size() - MostShown);
    SummaryText->setText(text);
    SummaryPanel->show();
}

// Queued and not blocking: WorkerFinished joins the thread that calls this, so waiting here for it
// to run would deadlock.
void TForm1::WorkerEnded() {
    QMetaObject::invokeMethod(
        this, [this] { WorkerFinished(); }, Qt::QueuedConnection);
}

void TForm1::WorkerFinished() {
    Worker.reset(); // the thread has returned or is about to; this joins it
    // Must be down before StartWorker and close() below, since both test it.
    WorkerIsRunning = false;
    // Jobs may have been added after the worker looked at the queue for the last time; a new
    // worker takes them and the batch goes on with its counters. A pending close comes next, and
    // only an idle window reports the result.
    if (JobCount() > 0) {
        StartWorker();
    } else if (ClosePending) {
        ClosePending = false;
        close();
    } else {
        Progress->hide();
        if (BatchStarted > 0)
            statusBar()->showMessage(
                (StoppedByUser
                     ? LanguageText(LanguageFilePath, LnStopped, "Stopped: %1 book(s) written.")
                     : LanguageText(LanguageFilePath, LnDone, "Done: %1 book(s) written."))
                    .arg(BatchWritten));
        // Nobody may be looking at the window: the failures go to stderr too.
        if (Unattended)
            for (const auto& failure : Failures)
                std::cerr << "quillmint: " << failure << '\n';
        // Cleared before Idle(), so that a handler which starts another unattended batch does not
        // have the flag taken away again.
        Unattended = false;
        ShowBatchSummary();
        Idle();
    }
}

void TForm1::Idle() {
    if (IdleHandler)
        IdleHandler();
}

TBookInfoOutcome TForm1::AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                     const ePubSettings& settings) {
    // The constructor sets this to the dialog; whatever is assigned to it later answers instead.
    return BookInfoAsker(mainSource, info, settings);
}

void TForm1::ShowWriteError(const std::string& message) {
    Tell(QMessageBox::Critical, Q(message), "WriteError");
}

void TForm1::RestoreTemplate(TTemplateKind kind) {
    qm::RestoreDefaultTemplate(kind, [this](const std::string& message) { ShowMessage(message); });
}

// --- Results -----------------------------------------------------------------

void TForm1::AddResult(const std::string& epubPath) {
    // Feeds the status line and the summary. In an unattended run the path is written with
    // std::endl, whose flush lets a program reading the output see each book at once.
    ++BatchWritten;
    // An unattended run says where each book went, as a command would.
    if (Unattended)
        std::cout << epubPath << std::endl;
    // Giving the list to the constructor appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(Q(epubPath), lboxResult);
    // The newest book in sight, however long the list has grown.
    lboxResult->scrollToItem(item);
}

std::vector<std::string> TForm1::Results() const {
    std::vector<std::string> paths;
    for (int i = 0; i < lboxResult->count(); ++i)
        paths.push_back(S(lboxResult->item(i)->text()));
    return paths;
}

void TForm1::actViewResultExecute() {
    if (lboxResult->count() == 0)
        return;
    // Without a selection the first book is opened, so currentItem() below is not null. A book
    // that has been deleted from the disk is passed over without a message.
    if (lboxResult->currentRow() < 0)
        lboxResult->setCurrentRow(0);
    const std::string path = S(lboxResult->currentItem()->text());
    if (IsExistingFile(path))
        OpenWithAssociatedProgram(this, path);
}

void TForm1::actDelResultExecute() {
    const int row = lboxResult->currentRow();
    // Removes the entry from the list; the book's file stays on the disk.
    if (row >= 0)
        delete lboxResult->takeItem(row);
}

void TForm1::actClearExecute() {
    lboxResult->clear();
}

void TForm1::actOperResultDirExecute() {
    // Unlike viewing, opening the folder needs a selected book.
    if (lboxResult->currentRow() < 0)
        return;
    const std::string folder = ExtractFilePath(S(lboxResult->currentItem()->text()));
    if (IsFolder(folder))
        ExploreFolder(this, folder);
}

// --- Settings page -----------------------------------------------------------

void TForm1::Act_OpenFolderExecute() {
    const std::string folder = S(E_Path->text());
    if (IsFolder(folder))
        ExploreFolder(this, folder);
}

void TForm1::SpeedButton1Click() {
    const std::string current = S(E_Path->text());
    // The edit may hold anything the user typed, so the dialog starts there just when it names a
    // folder, and otherwise in the current directory.
    const QString start = IsFolder(current) ? Q(current) : Q(CurrentFolder());
    const QString chosen = QFileDialog::getExistingDirectory(
        this, LanguageText(LanguageFilePath, 31, "Select..."), start);
    if (!chosen.isEmpty())
        E_Path->setText(Q(IncludeBackslash(S(chosen))));
}

// Together with CheckBox4Click this keeps one rule: H2 is not split unless H1 is. Clearing H1
// clears H2, and ticking H2 ticks H1. setChecked() sends no clicked(), so the two do not call each
// other.
void TForm1::CheckBox3Click() {
    if (!CheckBox3->isChecked())
        CheckBox4->setChecked(false);
}

void TForm1::CheckBox4Click() {
    if (CheckBox4->isChecked() && !CheckBox3->isChecked())
        CheckBox3->setChecked(true);
}

void TForm1::SButLangClick() {
    QFileDialog dialog(this, "Open language file", Label4->text(),
                       "Language Files (*.lng);;All Files (*)");
    dialog.setObjectName("OD3");
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Label4 is where the path is kept; SaveMainSettings stores its text. The file takes effect at
    // once, even with English ticked, but a later ChooseLanguageFile goes back to what the option
    // says.
    Label4->setText(dialog.selectedFiles().front());
    // The chosen option stays: the next start follows it again.
    LanguageFilePath = S(Label4->text());
    ApplyInterfaceTexts();
}

// Serves all three language options.
void TForm1::RBEnClick() {
    ChooseLanguageFile();
    ApplyInterfaceTexts();
}

// Only picks the path; ApplyInterfaceTexts has to follow for it to show. The path may be empty,
// when Other is chosen and no file has been, or may name a missing file, and ApplyInterfaceTexts
// deals with both.
void TForm1::ChooseLanguageFile() {
    // Paths are kept whole: this platform's paths are often longer than 100.
    if (RBEn->isChecked())
        LanguageFilePath = FindDataFile("quillmint_en.lng");
    else if (RBRu->isChecked())
        LanguageFilePath = FindDataFile("quillmint_ru.lng");
    else if (RBOther->isChecked())
        LanguageFilePath = S(Label4->text());
}

void TForm1::ApplyInterfaceTexts() {
    // Without a usable file this window's captions keep their present wording. Label4 is emptied,
    // so SaveMainSettings then stores no path.
    if (LanguageFilePath.empty() || !IsExistingFile(LanguageFilePath)) {
        Label4->clear();
        UseQtTranslations({});
        return;
    }
    // The qualifier is needed: the member function of the same name hides the free one.
    qm::ApplyInterfaceTexts(*this, TTextWindow::Main, LanguageFilePath);
    UseQtTranslations(LanguageFilePath);
    LBPackage->setAccessibleName(LanguageText(LanguageFilePath, LnSourcesList, "Sources"));
    lboxResult->setAccessibleName(LanguageText(LanguageFilePath, LnBooksList, "E-books"));
    // Read after the texts have been applied, so that it repeats the tip now in force.
    tbAskTitle->setAccessibleName(tbAskTitle->toolTip());
}

void TForm1::Act_ShowHelpExecute() {
    // Shown here, not handed to whatever program the desktop has for the type.
    const std::string path = HelpFilePath(RBRu->isChecked(), DataFolders());
    // The window is made on the first request and kept, with this window as its owner. The Russian
    // page goes with the Russian option; English and Other both get the English page.
    if (!Help) {
        Help = new THelpWindow(this);
        Help->addAction(actQuit); // Ctrl+Q from the help window too
    }
    if (!Help->ShowPage(path, LanguageText(LanguageFilePath, LnHelpTitle, "Help"))) {
        Tell(QMessageBox::Warning,
             LanguageText(LanguageFilePath, LnHelpMissing, "The help file %1 is missing.")
                 .arg(Q(path)),
             "HelpMissing");
        return;
    }
    Help->show();
    Help->raise();
    Help->activateWindow();
}

void TForm1::ButAdvSettClick() {
    TFAdvSettings dialog(this);
    qm::ApplyInterfaceTexts(dialog, TTextWindow::AdvancedSettings, LanguageFilePath);
    dialog.SetTemplateEditor([this](QWidget* parent, const std::string& path) {
        EditTemplate(parent, path, LanguageFilePath);
    });
    // A cancelled dialog leaves Adv untouched. Jobs already queued keep the settings they were
    // made with.
    if (dialog.exec() != QDialog::Accepted)
        return;
    Adv.TempDir = IncludeBackslash(dialog.TempFolder());
    // Follows directly because it reads the new Adv.TempDir; the next jobs then work under the new
    // root.
    UseWorkRoot();
    Adv.KeepTemp = dialog.DontDeleteTemp();
    Adv.ReplaceExisting = dialog.ReplaceChosen();
    Adv.TranslitNames = dialog.TranslitChosen();
    Adv.WordProcessor = dialog.WordProcessorChosen();
    Adv.TitlePage = dialog.TemplatePath(TTemplateKind::TitlePage);
    Adv.SimplePage = dialog.TemplatePath(TTemplateKind::SimplePage);
    Adv.CoverPage = dialog.TemplatePath(TTemplateKind::CoverPage);
    Adv.LinkRel = dialog.TemplatePath(TTemplateKind::LinkRel);
    Adv.ImgSrc = dialog.TemplatePath(TTemplateKind::ImgSrc);
    Adv.CssFiles.clear();
    // The separator goes before each path, the first included, which is the form the settings
    // record documents for this list.
    for (const std::string& sheet : dialog.TickedStyleSheets()) {
        Adv.CssFiles += PathListSeparator;
        Adv.CssFiles += sheet;
    }
    // With none ticked the book takes the sheet a fresh start would take, so
    // that the lighter sheet without fonts is never chosen by its name's order.
    if (Adv.CssFiles.empty() && !dialog.StyleSheets().empty())
        Adv.CssFiles = DefaultStyleSheet();
}

void TForm1::ButAboutClick() {
    TAboutBox box(this, LanguageFilePath);
    box.exec();
}

void TForm1::actViewLogExecute() {
    // The viewer is given the log's text as it stands now.
    QString all;
    for (const auto& line : LogLines().Lines())
        all += Q(line) + '\n';
    TfViewLog viewer(this, all, LanguageFilePath);
    viewer.exec();
}

void TForm1::actUnvisibleItemExecute() {
    // Hidden, not merely on the page that is not showing.
    btViewLOg->setVisible(btViewLOg->isHidden());
    actViewLog->setVisible(!btViewLOg->isHidden());
    actUnvisibleItem->setEnabled(!btViewLOg->isHidden());
}

void TForm1::actPrepareUnvisibleItemsExecute() {
    actUnvisibleItem->setEnabled(true);
}

// Gives the result panel half of the page's height and the source list what is left of the
// splitter. On a page 400 high with 360 for the splitter, the sizes become 160 and 200. std::max
// stops the list's share from going negative on a low page.
void TForm1::TabSheet1Resize() {
    const int wanted = HalfHeight(TabSheet1->height());
    if (Panel2->height() == wanted)
        return;
    const QList<int> sizes = Splitter1->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    Splitter1->setSizes({std::max(0, total - wanted), wanted});
}

// Enter on the result list opens the selected book, and returning true ends the key's handling
// there. A resize is only noted and still reaches the page.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TabSheet1 && event->type() == QEvent::Resize) {
        TabSheet1Resize();
    } else if (watched == lboxResult && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            actViewResultExecute();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Settings file -----------------------------------------------------------

void TForm1::LoadMainSettings() {
    RestoreWindowPlacement(*this, "Position");
    const TIniFile ini(SettingsFilePath());
    for (QCheckBox* box : NamedControls<QCheckBox>(*this))
        box->setChecked(ini.ReadBool("CheckBoxes", S(box->objectName()), box->isChecked()));
    // Buttons stored as off are skipped. Checking one turns off the others of its group, whereas
    // an exclusive group does not let its checked button simply be switched off.
    for (QRadioButton* button : NamedControls<QRadioButton>(*this))
        if (ini.ReadBool("RadioButtons", S(button->objectName()), button->isChecked()))
            button->setChecked(true);
    for (QLineEdit* edit : NamedControls<QLineEdit>(*this))
        edit->setText(Q(ini.ReadString("Edits", S(edit->objectName()), "")));
    // A stored folder that has gone, or none at all, is replaced by the documents folder, and by
    // the current directory when that does not exist either.
    if (!IsFolder(S(E_Path->text()))) {
        const std::string documents = IncludeBackslash(DocumentsFolder());
        E_Path->setText(Q(IsFolder(documents) ? documents : CurrentFolder()));
    }
    // Overrides what the loop over the edits put here from the Edits section, so Main/defLan is
    // the value that counts.
    Edit7->setText(Q(ini.ReadString("Main", "defLan", "en")));
    Label4->setText(Q(ini.ReadString("Main", "oLan", "")));
    // This is a tool button, which the loops over check boxes and options do not reach, so it has
    // a key of its own.
    tbAskTitle->setChecked(ini.ReadBool("Main", "Title", true));
    SpinEdit1->setValue(ini.ReadInteger("Main", "maxwidth", 500));
    SpinEdit2->setValue(ini.ReadInteger("Main", "maxheight", 700));
    // Split H2 without Split H1 would lose text; a hand-edited file cannot ask for it.
    if (CheckBox4->isChecked() && !CheckBox3->isChecked())
        CheckBox3->setChecked(true);
    ChooseLanguageFile();
    ApplyInterfaceTexts();
}

// Mirrors LoadMainSettings: sections, keys and object names must stay the same in both.
// FormDestroy calls it, so the settings reach the disk when the window goes and not with each
// change.
void TForm1::SaveMainSettings() {
    SaveWindowPlacement(*this, "Position");
    TIniFile ini(SettingsFilePath());
    for (QCheckBox* box : NamedControls<QCheckBox>(*this))
        ini.WriteBool("CheckBoxes", S(box->objectName()), box->isChecked());
    for (QRadioButton* button : NamedControls<QRadioButton>(*this))
        ini.WriteBool("RadioButtons", S(button->objectName()), button->isChecked());
    for (QLineEdit* edit : NamedControls<QLineEdit>(*this))
        ini.WriteString("Edits", S(edit->objectName()), S(edit->text()));
    ini.WriteString("Main", "defLan", S(Edit7->text()));
    ini.WriteString("Main", "oLan", S(Label4->text()));
    ini.WriteBool("Main", "Title", tbAskTitle->isChecked());
    ini.WriteInteger("Main", "maxwidth", SpinEdit1->value());
    ini.WriteInteger("Main", "maxheight", SpinEdit2->value());
}

} // namespace qm
