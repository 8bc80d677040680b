#pragma once
// Shared helpers for the tests: scratch folders and small file utilities.

#include <filesystem>
#include <string>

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

} // namespace qmtest
