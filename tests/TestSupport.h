#pragma once
// Shared helpers for the tests: scratch folders and small file utilities.

#include <filesystem>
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

// EPUBCheck on a book: true when it reports no error and no fatal.
struct TEpubCheckResult {
    bool Valid = false;
    std::string Report;
};
TEpubCheckResult RunEpubCheck(const std::filesystem::path& epub);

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
