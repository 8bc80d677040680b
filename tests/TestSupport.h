#pragma once
// Shared helpers for the tests: scratch folders and small file utilities.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// A fresh folder under the system temporary folder, removed on destruction.
class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::filesystem::path& Path() const { return Root; }
    // The folder as text with a trailing "/".
    std::string Dir() const { return Root.string() + "/"; }
    std::string File(const std::string& name) const { return (Root / name).string(); }

private:
    std::filesystem::path Root;
};

// Sets environment variables for one test and restores them afterwards.
class TEnvGuard {
public:
    TEnvGuard() = default;
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;
    ~TEnvGuard();
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// The settings and templates folder (QUILLMINT_HOME, which programs started
// by the test inherit) while this lives.
class TSettingsHome {
public:
    explicit TSettingsHome(const std::filesystem::path& folder) {
        Env.Set("QUILLMINT_HOME", folder.string());
    }

private:
    TEnvGuard Env;
};

// A scratch folder that is the settings folder while it lives.
class TScratchHome : public TScratchDir {
public:
    TScratchHome() : Home(Dir()) {}

private:
    TSettingsHome Home;
};

void WriteFile(const std::filesystem::path& path, const std::string& contents);
std::string ReadFile(const std::filesystem::path& path);
// The sample corpus beside the repository, or empty when it is not there.
std::filesystem::path CorpusDir();

// Runs a program (argument vector, no shell) and collects its exit code and
// its standard output and error, merged or apart.
struct TRunResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};
TRunResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir = {});

// A program started in the background, its standard output and error going to
// "<logs>.out" and "<logs>.err"; waited for on destruction. In a process
// group of its own, Id() is also the group's id, for signals to all of it.
struct TStartOptions {
    std::string WorkDir;
    bool OwnProcessGroup = false;
};
class TStartedProgram {
public:
    TStartedProgram(const std::vector<std::string>& argv, const std::filesystem::path& logs,
                    const TStartOptions& options = {});
    ~TStartedProgram();
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;
    pid_t Id() const { return Pid; }
    // The raw wait status.
    int Wait();

private:
    pid_t Pid = -1;
    std::optional<int> Status;
};

// The text split at line feeds; a last line without one is left out.
std::vector<std::string> Lines(const std::string& text);
// The same bytes for the same size and seed on every run.
std::string RandomBytes(std::size_t size, unsigned seed = 11);
// A 2x2 RGB PNG picture.
extern const std::string TinyPng;

// EPUBCheck on a book: true when it reports no error and no fatal. The test
// run's long-lived validator answers when it is up (QM_EPUBCHECK_SOCKET);
// otherwise the command-line tool is started for the book.
struct TEpubCheckResult {
    bool Valid = false;
    int ExitCode = -1;
    std::string Report; // standard output, then standard error
};
TEpubCheckResult RunEpubCheck(const std::filesystem::path& epub);
// The two ways apart, for the test that holds them to the same answers.
std::optional<TEpubCheckResult> AskEpubCheckServer(const std::filesystem::path& epub);
TEpubCheckResult RunEpubCheckTool(const std::filesystem::path& epub);
// Where the test run's validator listens (ctest says so in the environment),
// or empty outside a test run.
std::string EpubCheckSocket();

// Entries of a ZIP archive in their stored order, with their compression method.
struct TZipEntry {
    std::string Name;
    int Method = -1; // 0 stored, 8 deflated
    std::string Data;
};
std::vector<TZipEntry> ReadZip(const std::filesystem::path& archive);
// A ZIP archive of the given entries (name, data), in that order; false when
// it could not be written.
bool WriteZip(const std::filesystem::path& archive,
              const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace qmtest
