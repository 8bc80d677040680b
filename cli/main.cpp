// quillmint-cli: the command-line front end over the book builder.

#include "app/CommonProc.h"
#include "app/SourceFormats.h"
#include "app/USettings.h"
#include "app/WorkFolders.h"
#include "cli/CliHost.h"
#include "cli/CliOptions.h"
#include "cli/StopSignals.h"
#include "core/UImages.h"
#include "core/UePubObject.h"
#include "core/UePubTypes.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "wordimport/UMSWordObj.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::cli;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

void PrintError(const std::string& message) {
    std::fprintf(stderr, "quillmint-cli: %s\n", message.c_str());
}

// Standard error and output of a run whose books may be built at the same
// time: each line is written whole, each book gets the log lines it made,
// and the books' paths come in the order of their sources.
class TRunOutput {
public:
    explicit TRunOutput(TVerbosity verbosity) : Verbosity(verbosity) {}

    TVerbosity Level() const { return Verbosity; }

    // Prints the log lines of a book (1, 2, ...; 0 for those of no book)
    // added since its last call, as many as the verbosity asks for; lines
    // that `told` accepts are left out, the caller says them its own way.
    // Returns the lines it printed.
    std::vector<std::string> FlushLog(std::size_t book,
                                      const std::function<bool(const std::string&)>& told = {}) {
        std::lock_guard lock(Mutex);
        auto fresh = LogLines().EntriesFrom(Shown);
        Shown += fresh.size();
        std::vector<TLogEntry> entries = std::move(Waiting[book]);
        Waiting.erase(book);
        for (auto& entry : fresh) {
            if (entry.Book == 0 || entry.Book == book)
                entries.push_back(std::move(entry));
            else
                Waiting[entry.Book].push_back(std::move(entry));
        }
        std::vector<std::string> printed;
        for (auto& entry : entries) {
            if (!Shows(entry.Level) || (told && told(entry.Text)))
                continue;
            std::fprintf(stderr, "%s\n", entry.Text.c_str());
            printed.push_back(std::move(entry.Text));
        }
        return printed;
    }

    void Say(const std::string& line) {
        std::lock_guard lock(Mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    void Error(const std::string& message) { Say("quillmint-cli: " + message); }

    // The books of the index-th book of the run (from 0); printed when every
    // one before it has been.
    void Finished(std::size_t index, std::vector<std::string> paths) {
        std::lock_guard lock(Mutex);
        if (Done.size() <= index)
            Done.resize(index + 1);
        Done[index] = std::move(paths);
        for (; Printed < Done.size() && Done[Printed]; ++Printed)
            for (const auto& path : *Done[Printed])
                std::printf("%s\n", path.c_str());
        std::fflush(stdout);
    }

private:
    bool Shows(TLogLevel level) const {
        if (Verbosity == TVerbosity::Quiet)
            return false;
        return level == TLogLevel::Warning || Verbosity == TVerbosity::Verbose;
    }

    TVerbosity Verbosity;
    std::mutex Mutex;
    std::size_t Shown = 0;
    std::map<std::size_t, std::vector<TLogEntry>> Waiting;
    std::vector<std::optional<std::vector<std::string>>> Done;
    std::size_t Printed = 0;
};

// One book's place in the run, for its start and end lines.
struct TProgress {
    std::size_t Number = 1;
    std::size_t Count = 1;
    std::string Name; // the first source's file name, and how many follow

    std::string Prefix() const {
        return "[" + std::to_string(Number) + "/" + std::to_string(Count) + "] " + Name;
    }
};

std::string BookName(const std::vector<std::string>& sources) {
    std::string name = ExtractFileName(sources.front());
    if (sources.size() > 1)
        name += " (+" + std::to_string(sources.size() - 1) + " more)";
    return name;
}

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

std::string AbsoluteFolder(const std::string& path) {
    std::string folder = AbsolutePath(path);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return IncludeBackslash(folder);
}

// Paths travel inside one string with line breaks as separators.
bool HoldsLineBreak(std::string_view path) {
    return path.find_first_of("\r\n") != std::string_view::npos;
}

// Empty when the folder (ending in "/") exists and a file can be created in it.
std::string CheckWritableFolder(const std::string& folder) {
    // Asked without the trailing "/", which would fail for a file as "not found".
    const fs::path path = fs::path(folder).parent_path();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return "no such folder";
    if (!fs::is_directory(path, ec))
        return "not a folder";
    std::string probe = folder + ".quillmint-write-test-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0)
        return std::string("cannot create a file there (") + std::strerror(errno) + ")";
    close(fd);
    unlink(probe.c_str());
    return {};
}

std::optional<std::string> CheckOutputFolder(const std::string& folder) {
    if (std::string problem = CheckWritableFolder(folder); !problem.empty()) {
        PrintError("cannot write books into the output folder " + folder + ": " + problem);
        return std::nullopt;
    }
    return folder;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The picture types a book may hold as its cover, by extension and signature.
bool IsCoverPicture(const std::string& path, const std::string& bytes) {
    const std::string ext = LowerAscii(ExtractFileExt(path));
    if (ext == ".jpg" || ext == ".jpeg")
        return StartsWith(bytes, "\xFF\xD8\xFF");
    if (ext == ".png")
        return StartsWith(bytes, "\x89PNG\r\n\x1A\n");
    if (ext == ".gif")
        return StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a");
    return false;
}

bool LoadCover(const std::string& given, TBookOverrides& overrides) {
    const std::string path = AbsolutePath(given);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        PrintError("cover picture " + given + ": no such file");
        return false;
    }
    std::string bytes;
    if (!ReadFileToString(path, bytes)) {
        PrintError("cover picture " + given + ": cannot be read");
        return false;
    }
    if (!IsCoverPicture(path, bytes)) {
        PrintError("cover picture " + given + ": not a JPEG, PNG or GIF picture");
        return false;
    }
    overrides.CoverName = path;
    overrides.CoverData = EncodeBase64(bytes);
    return true;
}

bool SameContents(const std::string& a, const std::string& b) {
    std::string first, second;
    return ReadFileToString(a, first) && ReadFileToString(b, second) && first == second;
}

// The book takes its style sheets from the templates folder: a sheet from
// elsewhere is copied there, but never over a different sheet of that name.
std::optional<std::string> PlaceStyleSheet(const std::string& given,
                                           std::map<std::string, std::string>& folders) {
    const std::string source = AbsolutePath(given);
    // Its relative urls keep naming the files beside the sheet the user gave.
    folders[ExtractFileName(source)] = ExtractFilePath(source);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        PrintError("style sheet " + given + ": no such file");
        return std::nullopt;
    }
    if (!IsStyleSheetFile(source)) {
        PrintError("style sheet " + given + ": not a .css file");
        return std::nullopt;
    }
    const std::string templates = TemplatesFolder();
    const std::string target = templates + ExtractFileName(source);
    if (fs::exists(target, ec)) {
        if (fs::equivalent(source, target, ec) || SameContents(source, target))
            return target;
        PrintError("style sheet " + given + ": the templates folder " + templates +
                   " already holds a different " + ExtractFileName(source) +
                   "; rename the file or remove the other one");
        return std::nullopt;
    }
    // Copied under a temporary name first, so no half-copied sheet is left.
    const std::string partial = target + ".part";
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        PrintError("style sheet " + given + ": cannot copy it into " + templates + ": " +
                   ec.message());
        return std::nullopt;
    }
    return target;
}

bool CheckTemplate(std::string_view key, const std::string& path) {
    if (path.empty() || !IsExistingFile(path))
        return true; // the builder uses the built-in text and restores the file
    std::string text;
    if (ReadFileToString(path, text))
        return true;
    PrintError("template " + std::string(key) + " (" + path +
               "): cannot be read: " + std::strerror(errno));
    return false;
}

bool CheckTemplates(const TAdvancedSettings& settings) {
    const std::pair<std::string_view, const std::string*> templates[] = {
        {"SimplePage", &settings.SimplePage},
        {"TitlePage", &settings.TitlePage},
        {"CoverPage", &settings.CoverPage},
        {"LinkRel", &settings.LinkRel},
        {"ImgSrc", &settings.ImgSrc}};
    bool ok = true;
    for (const auto& [key, path] : templates)
        ok = CheckTemplate(key, *path) && ok;
    return ok;
}

// The source's full path, or nothing after a message naming it.
std::optional<std::string> CheckSource(const std::string& given) {
    if (HoldsLineBreak(given)) {
        PrintError("cannot convert a source whose name holds a line break");
        return std::nullopt;
    }
    const std::string path = AbsolutePath(given);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        PrintError("cannot convert " + given + ": no such file");
        return std::nullopt;
    }
    if (!fs::is_regular_file(path, ec)) {
        PrintError("cannot convert " + given + ": not a file");
        return std::nullopt;
    }
    if (!IsSupportedSource(path)) {
        PrintError("cannot convert " + given + ": not a supported source type (" +
                   SourceExtensionList() + ")");
        return std::nullopt;
    }
    return path;
}

struct TRun {
    TCliOptions Options;
    TAdvancedSettings Settings;
    std::string OutputDir;
    std::string CssFiles;
    std::map<std::string, std::string> SheetFolders;
    TBookOverrides Overrides;
    bool AskBookInfo = false;
    std::string WorkRoot;
    std::string RunFolder;
    TLeftoverLock RunFolderLock;
    bool KeepTemp = false;
};

TWordProcessorChoice WordProcessorOf(const TRun& run) {
    if (run.Options.WordProcessor)
        return *run.Options.WordProcessor == "libreoffice" ? TWordProcessorChoice::LibreOffice
                                                           : TWordProcessorChoice::Native;
    return run.Settings.WordProcessor;
}

TePubCell MakeJob(const TRun& run, const std::vector<std::string>& sources) {
    const TCliOptions& o = run.Options;
    ePubSettings s = JobSettings(run.Settings);
    s.ResizeImages = o.ResizeImages;
    s.SplitH1 = o.SplitH1;
    s.SplitH2 = o.SplitH1 && o.SplitH2;
    // Only the option replaces a book: a script must not overwrite by a stored choice.
    s.ReplaceExisting = o.Replace;
    s.TranslitNames = o.Translit || run.Settings.TranslitNames;
    s.AskBookInfo = run.AskBookInfo;
    s.Unify = o.Unify;
    s.MaxImageWidth = o.MaxWidth;
    s.MaxImageHeight = o.MaxHeight;
    s.WordProcessor = WordProcessorOf(run);
    s.SourceFiles = JoinPathList(sources);
    s.OutputDir = run.OutputDir;
    if (!o.TempDir.empty())
        s.TempDir = AbsoluteFolder(o.TempDir);
    s.WorkRoot = run.WorkRoot;
    s.KeepTemp = run.KeepTemp;
    s.CssFiles = run.CssFiles;
    s.SheetFolders = run.SheetFolders;
    TBookInfo info;
    info.Language = o.Language.value_or("en");
    info.InsertCover = !o.NoCoverPage;
    info.CoverName = run.Overrides.CoverName.value_or("");
    info.CoverData = run.Overrides.CoverData.value_or("");
    return MakeJob(s, info);
}

// A word processor of a run of several books: it converts the documents
// of its books in one run at the first of them instead of starting per book.
class TSharedWord {
public:
    TSharedWord(std::string folder, bool keep)
        : Folder(std::move(folder)), Keep(keep), Word(Folder) {}
    ~TSharedWord() {
        if (!Keep)
            DeleteFolderTree(Folder, true, true, true);
    }
    TSharedWord(const TSharedWord&) = delete;
    TSharedWord& operator=(const TSharedWord&) = delete;
    TMSWordObj& Processor() { return Word; }

private:
    std::string Folder;
    bool Keep;
    TMSWordObj Word;
};

// The word processors of a run, each with the documents of some of its
// books, so that several of them convert at the same time.
struct TRunWord {
    std::deque<TSharedWord> Processors;
    std::vector<TMSWordObj*> ForBook; // by book; null: the book has none
};

// What the books built at the same time share.
struct TBookShared {
    const TRun& Run;
    TRunOutput& Output;
    std::mutex SharedFiles;
    TRunBookNames BookNames;
};

// Builds one book whose start line was said; true when it was written with
// all its sources. stop is set when the host was told to stop the whole run.
bool BuildBook(const TePubCell& job, const TProgress& progress, TBookShared& shared,
               TMSWordObj* sharedWord, std::atomic<bool>& stop) {
    TRunOutput& output = shared.Output;
    const TLogBookScope scope(progress.Number);
    const bool showProgress = output.Level() != TVerbosity::Quiet;
    const auto started = std::chrono::steady_clock::now();
    TCliHost host(shared.Run.Overrides, shared.SharedFiles, shared.BookNames, progress.Number);
    // However the book ends, later books of its name no longer wait for it.
    const struct TSettle {
        TRunBookNames& Names;
        std::size_t Book;
        ~TSettle() { Names.Settle(Book); }
    } settle{shared.BookNames, progress.Number};
    host.StartBook();
    bool ok = true;
    std::string failure;
    std::vector<std::string> skipped;
    std::string reason;
    try {
        TEPubObject builder(job, host);
        if (sharedWord != nullptr)
            builder.ShareWordProcessor(*sharedWord);
        TBuildReport report = builder.Build();
        skipped = std::move(report.Skipped);
        reason = std::move(report.Failure);
    } catch (const std::exception& e) {
        failure = std::string("the book was not built: ") + e.what();
        ok = false;
    }
    if (host.StopRequested())
        stop = true;
    const bool written = !host.WrittenBooks().empty();
    // A book that failed says why on its end line, in place of the log's lines.
    std::function<bool(const std::string&)> told;
    if (!written && failure.empty() && !skipped.empty()) {
        for (const auto& entry : skipped)
            failure += (failure.empty() ? "" : "; ") + entry;
        told = [&skipped](const std::string& line) {
            return line.ends_with(": no book written, none of its sources could be converted") ||
                   std::find(skipped.begin(), skipped.end(), line) != skipped.end();
        };
    }
    const auto logged = output.FlushLog(progress.Number, told);
    // Each lost source is named once: the log may have done so already.
    for (const auto& entry : skipped) {
        if (written && std::find(logged.begin(), logged.end(), entry) == logged.end())
            output.Error("not converted: " + entry);
        ok = false;
    }
    output.Finished(progress.Number - 1, host.WrittenBooks());
    if (!written) {
        if (failure.empty() && !reason.empty())
            failure =
                "no book was written for " + SplitPathList(job.Sources).front() + ": " + reason;
        if (failure.empty())
            failure = "no book was written for " + SplitPathList(job.Sources).front();
        // An error, so shown however quiet the run.
        output.Say(progress.Prefix() + " failed: " + failure);
        return false;
    }
    if (!failure.empty())
        output.Error(failure);
    if (showProgress) {
        std::string books;
        for (const auto& path : host.WrittenBooks())
            books += (books.empty() ? "" : ", ") + ExtractFileName(path);
        output.Say(progress.Prefix() + " \u2192 " + books + ", " +
                   Seconds(std::chrono::steady_clock::now() - started));
    }
    return ok && !host.HadWriteError();
}

// The threads that build books beside the main one. They stay until the stop
// watcher is done with them, as a thread it may hold must not be gone.
class TBookThreads {
public:
    TBookThreads(std::size_t count, TStopWatcher& watcher, std::function<void()> work)
        : Watcher(watcher), Work(std::move(work)) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                Threads.emplace_back([this] {
                    Gate.wait();
                    Work();
                    std::unique_lock lock(Mutex);
                    ++Finished;
                    Changed.notify_all();
                    Changed.wait(lock, [this] { return Released; });
                });
            } catch (const std::system_error&) {
                break; // fewer threads build the same books
            }
        }
        for (auto& thread : Threads)
            Watcher.Hold(thread.native_handle());
        Gate.count_down();
    }
    // Waits for the books of every thread, ends the watch, lets them go.
    ~TBookThreads() {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Finished == Threads.size(); });
        Watcher.Stop();
        Released = true;
        Changed.notify_all();
        lock.unlock();
        for (auto& thread : Threads)
            thread.join();
    }
    TBookThreads(const TBookThreads&) = delete;
    TBookThreads& operator=(const TBookThreads&) = delete;

private:
    TStopWatcher& Watcher;
    std::function<void()> Work;
    std::latch Gate{1};
    std::mutex Mutex;
    std::condition_variable Changed;
    std::size_t Finished = 0;
    bool Released = false;
    std::vector<std::thread> Threads;
};

// The folders, the cover and the templates of the run; false after a message.
bool CheckAndSetUp(TRun& run, TRunOutput& output) {
    const TCliOptions& options = run.Options;
    std::error_code ec;
    run.OutputDir = options.OutputDir.empty() ? IncludeBackslash(fs::current_path(ec).string())
                                              : AbsoluteFolder(options.OutputDir);
    if (!CheckOutputFolder(run.OutputDir))
        return false;
    if (!options.TempDir.empty()) {
        const std::string folder = AbsoluteFolder(options.TempDir);
        if (std::string problem = CheckWritableFolder(folder); !problem.empty()) {
            PrintError("cannot use the temporary folder " + folder + ": " + problem);
            return false;
        }
    }
    if (options.Cover && !LoadCover(*options.Cover, run.Overrides))
        return false;

    InstallStyleSheet();
    InstallFonts();
    EnsureDefaultTemplates(PrintError);
    run.Settings = LoadAdvancedSettings();
    output.FlushLog(0);
    if (!CheckTemplates(run.Settings))
        return false;

    run.KeepTemp = options.KeepTemp || run.Settings.KeepTemp;
    const std::string tempDir =
        options.TempDir.empty() ? run.Settings.TempDir : AbsoluteFolder(options.TempDir);
    run.WorkRoot = PrivateWorkRoot(tempDir);
    if (run.WorkRoot.empty()) {
        PrintError("cannot make a private working folder in " + tempDir);
        return false;
    }
    // Made by the first book or word processor that writes into it: books
    // held in memory need none, and every folder removed costs.
    run.RunFolder = run.WorkRoot + "/" + RunFolderName(getpid());
    return true;
}

// The run folder, made now if no book has made it; false when it can not be.
bool MakeRunFolderNow(TRun& run) {
    if (MakeRunFolder(run.WorkRoot).empty())
        return false;
    run.RunFolderLock = TLeftoverLock::ShareFolder(run.RunFolder);
    return run.RunFolderLock.Held();
}

// Removes this run's folder at the end; a kept one only when it is empty.
class TRunFolderGuard {
public:
    TRunFolderGuard(const std::string& folder, bool keep) : Folder(folder), Keep(keep) {}
    ~TRunFolderGuard() {
        std::error_code ec;
        if (Keep)
            fs::remove(Folder, ec);
        else
            DeleteFolderTree(Folder, true, true, true);
    }
    TRunFolderGuard(const TRunFolderGuard&) = delete;
    TRunFolderGuard& operator=(const TRunFolderGuard&) = delete;

private:
    std::string Folder;
    bool Keep;
};

// The style sheets of every book, as a path list; nothing after a message.
// Without a choice on the command line the books take the one stored in the
// settings file, as the desktop program's books do.
std::optional<std::string> StyleSheetList(const std::vector<std::string>& given, bool noFonts,
                                          const std::string& stored,
                                          std::map<std::string, std::string>& folders) {
    if (noFonts) {
        const std::string sheet = PlainStyleSheet();
        if (sheet.empty()) {
            PrintError("the style sheet without fonts (" + std::string(PlainStyleSheetName) +
                       ") is missing from the templates folder " + TemplatesFolder());
            return std::nullopt;
        }
        return std::string(PathListSeparator) + sheet;
    }
    if (given.empty() && !stored.empty())
        return stored;
    if (given.empty()) {
        const std::string sheet = DefaultStyleSheet();
        return sheet.empty() ? std::string() : std::string(PathListSeparator) + sheet;
    }
    std::vector<std::string> sheets;
    for (const auto& name : given) {
        auto sheet = PlaceStyleSheet(name, folders);
        if (!sheet)
            return std::nullopt;
        if (std::find(sheets.begin(), sheets.end(), *sheet) == sheets.end())
            sheets.push_back(*sheet);
    }
    std::string list;
    for (const auto& sheet : sheets)
        list += std::string(PathListSeparator) + sheet;
    return list;
}

void TakeBookInfoOptions(TRun& run) {
    const TCliOptions& options = run.Options;
    run.Overrides.Title = options.Title;
    run.Overrides.Author = options.Author;
    run.Overrides.Language = options.Language;
    run.Overrides.Description = options.Description;
    run.Overrides.EpubFileName = options.FileName;
    if (options.NoCoverPage)
        run.Overrides.InsertCover = false;
    // The builder asks its host for the book information only when told to;
    // without that it would fill in its own defaults over the given fields.
    run.AskBookInfo = options.Title || options.Author || options.Language || options.Description ||
                      options.FileName || options.Cover;
}

// The sources of each book: one book each, or one of all with --unify. A
// source that cannot be converted is named and left out; allFound says so.
std::vector<std::vector<std::string>> GroupSources(const TCliOptions& options, bool& allFound) {
    std::vector<std::vector<std::string>> books;
    for (const auto& given : options.Sources) {
        auto source = CheckSource(given);
        if (!source) {
            allFound = false;
            continue;
        }
        if (options.Unify && !books.empty())
            books.front().push_back(*source);
        else
            books.push_back({*source});
    }
    return books;
}

// Word processors for the documents of several books, so that each starts
// once per run; none when fewer than two documents would share them. With
// several jobs the documents are dealt out in turn over up to that many, each
// with a profile of its own, so that the first books find them all busy.
// Several documents take a while, which the user is told before they start.
TRunWord StartSharedWord(TRun& run, const std::vector<std::vector<std::string>>& books,
                         std::size_t jobs) {
    TRunWord word;
    std::vector<std::string> wordSources;
    std::vector<std::size_t> bookOf;
    for (std::size_t book = 0; book < books.size(); ++book)
        for (const auto& source : books[book])
            // The content check opens the document; one read natively needs none.
            if (IsWordProcessorSource(source) && !ReadsNatively(source, WordProcessorOf(run)) &&
                SourceContentProblem(source).empty()) {
                wordSources.push_back(source);
                bookOf.push_back(book);
            }
    if (wordSources.size() <= 1)
        return word;
    // Without the program every document fails with its own message instead.
    if (run.Options.Verbosity != TVerbosity::Quiet &&
        !DefaultProcessLauncher().FindProgram().empty())
        std::fprintf(
            stderr,
            "LibreOffice is converting %zu documents; the first book waits for all of them\n",
            wordSources.size());
    if (books.size() <= 1)
        return word;
    const std::size_t count = std::min(jobs, wordSources.size());
    std::vector<std::vector<std::string>> dealt(count);
    word.ForBook.assign(books.size(), nullptr);
    const bool runFolderMade = MakeRunFolderNow(run);
    for (std::size_t k = 0; k < count; ++k) {
        // Made here, so that no book's working folder can take the name.
        std::string folder =
            runFolderMade ? MakeUniqueFolder(run.RunFolder + "/word") : std::string();
        if (folder.empty())
            folder = UniqueFolderName(run.RunFolder + "/word");
        word.Processors.emplace_back(std::move(folder), run.KeepTemp);
    }
    for (std::size_t i = 0; i < wordSources.size(); ++i)
        dealt[i % count].push_back(wordSources[i]);
    for (std::size_t i = 0; i < wordSources.size(); ++i)
        word.ForBook[bookOf[i]] = &word.Processors[i % count].Processor();
    for (std::size_t k = 0; k < count; ++k)
        word.Processors[k].Processor().Prepare(std::move(dealt[k]));
    return word;
}

// Options that parse but cannot mean what they say; empty when none.
std::string OptionConflict(const TCliOptions& options) {
    if (options.NoFonts && !options.CssFiles.empty())
        return "--no-fonts chooses the bundled style sheet and cannot go with --css";
    // A book's name given as the output folder would become a folder of that name.
    std::error_code ec;
    if (LowerAscii(ExtractFileExt(options.OutputDir)) == ".epub" &&
        !fs::is_directory(options.OutputDir, ec))
        return "-o takes the folder for the books, not a book's name ('" + options.OutputDir +
               "'); name the book with --file-name";
    return {};
}

// Books built at the same time: as many as asked, or one per processor.
std::size_t JobCount(const TCliOptions& options) {
    if (options.Jobs > 0)
        return static_cast<std::size_t>(options.Jobs);
    return std::max(1u, std::thread::hardware_concurrency());
}

int Run(const TCliOptions& options) {
    TRunOutput output(options.Verbosity);
    TRun run;
    run.Options = options;
    if (!CheckAndSetUp(run, output))
        return ExitFailed;
    const std::size_t jobs = options.Unify ? 1 : JobCount(options);
    TRunFolderGuard runFolder(run.RunFolder, run.KeepTemp);
    TStopWatcher stopWatcher(run.RunFolder, run.OutputDir, run.KeepTemp, jobs);
    auto sheets =
        StyleSheetList(options.CssFiles, options.NoFonts, run.Settings.CssFiles, run.SheetFolders);
    if (!sheets)
        return ExitFailed;
    run.CssFiles = std::move(*sheets);
    TakeBookInfoOptions(run);

    bool allFound = true;
    const auto books = GroupSources(options, allFound);
    // Cleaned up after the book threads are gone.
    TRunWord word = StartSharedWord(run, books, jobs);
    TBookShared shared{run, output, {}, {}};
    // A book that is never started, as the run was stopped, did not fail.
    std::vector<char> built(books.size(), 1);
    std::mutex taking;
    std::size_t next = 0;
    std::atomic<bool> stop{false};
    // A book is taken and its start line said in one step, so that the start
    // lines come in the order of the sources.
    auto take = [&]() -> std::optional<TProgress> {
        std::lock_guard lock(taking);
        if (stop || next == books.size())
            return std::nullopt;
        TProgress progress{next + 1, books.size(), BookName(books[next])};
        ++next;
        if (output.Level() != TVerbosity::Quiet)
            output.Say(progress.Prefix() + " \u2026");
        return progress;
    };
    auto work = [&] {
        while (const auto progress = take()) {
            const std::size_t i = progress->Number - 1;
            built[i] = BuildBook(MakeJob(run, books[i]), *progress, shared,
                                 word.ForBook.empty() ? nullptr : word.ForBook[i], stop);
        }
    };
    {
        TBookThreads threads(std::min(jobs, books.size()) - (books.empty() ? 0 : 1), stopWatcher,
                             work);
        work();
        // What runs that are gone left behind is removed once this thread's
        // books are out (others may still be building), while a signal
        // still ends the run at once.
        if (!stop)
            RemoveStaleLeftovers(run.WorkRoot, run.OutputDir);
    }
    const bool ok = allFound && std::all_of(built.begin(), built.end(), [](char b) { return b; });
    return ok ? ExitOk : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every one of them inherits the mask.
    BlockStopSignals();
    // The picture library's palette search runs on OpenMP threads that spin
    // after each picture, taking the processor from the books being converted.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    // Without TZ, the C library looks at /etc/localtime again for every
    // local time it is asked for, which the archive library asks twice per
    // entry; the same zone, named, is read once.
    setenv("TZ", ":/etc/localtime", 0);
    qm::ConfinePictureLibrary();
    // A book's text passes through several large strings in turn; keeping
    // freed memory for the next one spares the kernel handing out and zeroing
    // fresh pages for each.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    TParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.Options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return ExitOk;
    }
    if (parsed.Options.Version) {
        std::printf("quillmint-cli %s\n", QM_VERSION);
        return ExitOk;
    }
    if (parsed.Error.empty())
        parsed.Error = OptionConflict(parsed.Options);
    if (!parsed.Error.empty()) {
        PrintError(parsed.Error);
        std::fputs("Try 'quillmint-cli --help' for more information.\n", stderr);
        return ExitUsage;
    }
    try {
        return Run(parsed.Options);
    } catch (const std::exception& e) {
        PrintError(e.what());
        return ExitFailed;
    }
}
