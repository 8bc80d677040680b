#pragma once
// The main window: sources, conversions and their results on one page, the
// settings on the other. It owns the worker chain that builds the queued
// books and is the only way a worker reaches the user.

#include "app/USettings.h"
#include "app/WorkFolders.h"
#include "core/BuildHost.h"
#include "core/UePubTypes.h"
#include "jobs/UePubProcessThread.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace qm {

class THelpWindow;
class TMSWordObj;

class TForm1 : public QMainWindow, public TWorkerWindow {
public:
    // Runs one job's build; the default runs the book builder.
    using TBuildRunner = std::function<void(const TePubCell& job, BuildHost& host)>;
    // Asks for one book's information on the main thread.
    using TBookInfoAsker = std::function<TBookInfoOutcome(
        const std::string& mainSource, TBookInfo& info, const ePubSettings& settings)>;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Source list
    void Act_AddToFileListExecute();
    void Act_DelFromPackExecute();
    void Act_MoveUpExecute();
    void Act_MoveDownExecute();
    void actClearPackagesExecute();
    // Adds each path the list does not hold yet (letter case ignored).
    void AddSources(const std::vector<std::string>& paths);
    std::vector<std::string> Sources() const;

    // Converting
    void actConvertExecute();
    void PrepareJobs(const std::vector<std::string>& sources, bool fromSourceList);
    // The listed sources as one book each, or as one book, unattended: no
    // question or message box holds the batch; what would be shown goes to
    // standard error and the log.
    void ConvertListed(bool unify);
    void EnqueueBatch(const std::string& text, bool whole);
    ePubSettings FillSettings() const;
    TBookInfo DefaultBookInfo() const;
    void StartWorker();
    bool WorkerRunning() const { return WorkerIsRunning; }
    // The word processor the books share, once a book was started; else null.
    TMSWordObj* SharedWordProcessor() const { return KeptWord.get(); }
    void actStopConvertExecute();
    void actStopConvertUpdate();
    void AnimTimerTimer();

    // Results
    void actViewResultExecute();
    void actDelResultExecute();
    void actClearExecute();
    void actOperResultDirExecute();
    void AddResult(const std::string& epubPath);
    std::vector<std::string> Results() const;

    // Settings page
    void Act_OpenFolderExecute();
    void SpeedButton1Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void SButLangClick();
    void RBEnClick();
    void ChooseLanguageFile();
    // The main window's texts from the language file in use.
    void ApplyInterfaceTexts();
    const std::string& LanguageFile() const { return LanguageFilePath; }
    void Act_ShowHelpExecute();
    void ButAdvSettClick();
    void ButAboutClick();
    void actViewLogExecute();
    void actUnvisibleItemExecute();
    void actPrepareUnvisibleItemsExecute();
    void TabSheet1Resize();

    void LoadMainSettings();
    void SaveMainSettings();
    const TAdvancedSettings& AdvancedSettings() const { return Adv; }

    // What the builder's host asks of the window, on the main thread.
    TBookInfoOutcome AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                 const ePubSettings& settings);
    void ShowWriteError(const std::string& message);
    void RestoreTemplate(TTemplateKind kind);

    // Tests replace the build or the book information question.
    void SetBuildRunner(TBuildRunner runner) { BuildRunner = std::move(runner); }
    void SetBookInfoAsker(TBookInfoAsker asker) { BookInfoAsker = std::move(asker); }
    // Called each time the last queued book is done.
    void SetIdleHandler(std::function<void()> handler) { IdleHandler = std::move(handler); }
    // Called on the main thread as book `position` of `count` starts.
    void SetProgressHandler(std::function<void(int position, int count)> handler) {
        ProgressHandler = std::move(handler);
    }
    void Idle();
    // The sources of the last batch that gave no book, each with its reason.
    const std::vector<std::string>& BatchFailures() const { return Failures; }
    // Every book of the last batch was written with all its sources.
    bool BatchSucceeded() const { return Failures.empty() && !BatchStopped; }

    // TWorkerWindow
    void Synchronize(const std::function<void()>& step) override;
    void ShowJob(const std::string& sources, int queuedCount) override;
    void BuildStarted() override;
    void BuildEnded() override;
    void BuildJob(const TePubCell& job) override;
    void WorkerEnded() override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the root of working folders under the current temporary folder
    // the one the books use.
    void UseWorkRoot();
    void FormCreate();
    void FormDestroy();
    void WorkerFinished();
    void BuildConverterPage(QWidget* page);
    void BuildSettingsPage(QWidget* page);
    QAction* NewAction(const char* name, const QString& hint, QKeySequence shortcut = {});
    void ShowMessage(const std::string& text);
    // A message box, or standard error in an unattended batch.
    void Tell(int icon, const QString& text, const char* name);
    // Makes the job's output folder; false (the user told, the queue
    // emptied) when it cannot be made.
    bool MakeOutputFolder(const std::string& folder);
    // What one job came to, noted on the main thread.
    void NoteJobOutcome(bool failed, std::vector<std::string> failures);
    void ShowBatchSummary();

    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet4;
    QListWidget* LBPackage;
    QListWidget* lboxResult;
    QSplitter* Splitter1;
    QWidget* Panel2;
    QToolButton* tbAskTitle;
    QLineEdit* E_Path;
    QLineEdit* Edit7;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    QSpinBox* SpinEdit1;
    QSpinBox* SpinEdit2;
    QRadioButton* RBEn;
    QRadioButton* RBRu;
    QRadioButton* RBOther;
    QLabel* Label4;
    QPushButton* btViewLOg;
    QProgressBar* Progress;
    QWidget* SummaryPanel;
    QLabel* SummaryText;
    QLabel* StatusPanels[3];
    QTimer* AnimTimer;
    QPointer<THelpWindow> Help;

    QAction* Act_AddToFileList;
    QAction* Act_DelFromPack;
    QAction* actClearPackages;
    QAction* Act_MoveUp;
    QAction* Act_MoveDown;
    QAction* actConvert;
    QAction* actStopConvert;
    QAction* actViewResult;
    QAction* actDelResult;
    QAction* actClear;
    QAction* actOperResultDir;
    QAction* Act_OpenFolder;
    QAction* Act_ShowHelp;
    QAction* actViewLog;
    QAction* actQuit;
    QAction* actUnvisibleItem;
    QAction* actPrepareUnvisibleItems;

    TAdvancedSettings Adv;
    // The private roots of working folders the books were built in, the
    // current one last; this process's run folder goes from each at exit.
    std::vector<std::string> WorkRoots;
    std::string LanguageFilePath;
    TBuildRunner BuildRunner;
    TBookInfoAsker BookInfoAsker;
    std::function<void()> IdleHandler;
    std::function<void(int, int)> ProgressHandler;
    // One word processor kept running for the books of this window, made
    // before the first worker and ended with the window; declared before
    // the worker, so that it outlives it.
    std::unique_ptr<TMSWordObj> KeptWord;
    // Held while it is: another process does not take its folder for a leftover.
    TLeftoverLock KeptWordLock;
    std::unique_ptr<TePubProcessThread> Worker;
    bool WorkerIsRunning = false;
    // The batch that runs until the queue is empty.
    int BatchWritten = 0;
    int BatchFailed = 0;
    // Books queued in this batch, and how many of them were started.
    int BatchTotal = 0;
    int BatchStarted = 0;
    bool Unattended = false;
    bool StoppedByUser = false;
    bool BatchStopped = false;
    std::vector<std::string> Failures;
    int SpinnerIndex = 0;
    bool ClosePending = false;
    bool Destroyed = false;
};

// The results panel's height for a page height: half of it, a half rounded
// to the even neighbour.
int HalfHeight(int pageHeight);

// The help page: "quillmint_en.html", or "quillmint.html" for Russian, from the
// first folder that holds it; else the path in the first folder.
std::string HelpFilePath(bool russian, const std::vector<std::string>& folders);

// The folders searched for the program's data: beside the program, the data
// folder of an install relative to the program, then the installed data folder.
std::vector<std::string> DataFolders();
// A data file from the first of DataFolders() that holds it; else the path
// beside the program.
std::string FindDataFile(const std::string& name);

} // namespace qm
