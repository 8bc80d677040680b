#pragma once
// The bridge to the word processor: .doc, .docx and .rtf documents become
// HTML (UTF-8, pictures beside it) through a headless LibreOffice.

#include "app/Result.h"
#include "wordimport/Sandbox.h"
#include "wordimport/WarmWord.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

// Finds and runs the word processor. Tests replace any part to count or to
// fake the program; the defaults search PATH for "soffice" and run it
// confined to the folders of the conversion (RunConfined). The last two serve
// a word processor kept running; left empty, they are the defaults.
struct TProcessLauncher {
    std::function<std::string()> FindProgram;
    std::function<TRunOutcome(const std::vector<std::string>& argv, const TConfinement& confinement,
                              std::chrono::seconds limit)>
        Run;
    std::function<std::string()> FindInterpreter = {}; // FindUnoPython
    TProcessStarter Start = {};                        // StartConfined
};
TProcessLauncher DefaultProcessLauncher();

// One run of the word processor per batch of documents (all those announced
// by Prepare), or one kept running from the first document until QuitWord.
enum class TWordMode { Batch, KeptRunning };

// The version the installed word processor calls itself ("7.4"), read from
// the registry of the installation its program (or a link to it) belongs to;
// empty when it cannot be read.
std::string InstalledWordProcessorVersion(const std::string& program);
// The private profile's settings file. A profile that has not seen the
// program's version makes it test its graphics output at every start,
// seconds per run; with the version recorded as seen, that is skipped, and
// nothing in what it writes changes.
std::string PrivateProfileSettings(const std::string& version);

// The word processor writes a text box anchored inside a paragraph as an
// inline box holding paragraphs, often in the middle of a word; a reader
// closes the outer paragraph there and cuts the word in two. Each such box
// is moved, as a div, in front of the paragraph that holds it.
std::string HoistFrames(std::string html);

// Safe to share between threads: one conversion at a time, the others wait.
class TMSWordObj {
public:
    // workDir: a private folder of the build for the profile and the
    // intermediate files; limit: the time one document may take.
    // Kept running, it falls back to a run per document where the bridge to
    // a running word processor is not installed (python3-uno).
    explicit TMSWordObj(std::string workDir, TProcessLauncher launcher = DefaultProcessLauncher(),
                        std::chrono::seconds limit = std::chrono::seconds(120),
                        TWordMode mode = TWordMode::Batch);
    ~TMSWordObj();
    TMSWordObj(const TMSWordObj&) = delete;
    TMSWordObj& operator=(const TMSWordObj&) = delete;

    // The documents to come: the first conversion does them all in one run,
    // so the program starts once per book, or once for all the books that
    // share this object. Not needed when it is kept running.
    void Prepare(std::vector<std::string> sources);

    // True when the program exists and its private profile folder is ready;
    // once it is, further calls only say so.
    bool StartWord();
    // Why the last StartWord failed, in words for the user.
    std::string StartProblem() const;
    // Writes the document as HTML at htmlPath, its pictures beside it under
    // lower-case names unique in that folder; fails, saying why, when nothing
    // was written.
    TResult ConvertToHtml(const std::string& source, const std::string& htmlPath);
    bool QuitWord();
    bool Started() const;
    // How many word processors were started to stay running.
    int KeptRunningStarts() const;

private:
    struct TDocument {
        std::string Source;
        std::string Stem;      // name of its link in the input folder, without extension
        bool Done = false;     // its HTML waits in the output folder
        bool Consumed = false; // handed to a caller
        TRunStatus Status = TRunStatus::Exited;
        int ExitCode = 0;
    };
    std::vector<std::string> BaseArguments() const;
    void ConvertBatch(const std::vector<std::size_t>& indexes);
    void ConvertAll();
    bool MoveResult(const TDocument& doc, const std::string& htmlPath);
    std::string LinkIntoInput(const TDocument& doc);
    void ConvertKeptRunning(TDocument& doc);
    TResult Deliver(const TDocument& doc, const std::string& htmlPath);

    std::string WorkDir, ProfileDir, InDir, OutDir, TempDir, BridgeDir;
    TProcessLauncher Launcher;
    std::chrono::seconds Limit;
    TWordMode Mode;
    std::unique_ptr<TWarmWordProcess> Warm;
    std::size_t WarmDocuments = 0;
    std::string Program;
    std::string Problem;
    std::vector<TDocument> Documents;
    bool IsStarted = false;
    bool Converted = false;
    mutable std::mutex Mutex;
};

} // namespace qm
