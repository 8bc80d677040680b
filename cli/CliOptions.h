#pragma once
// The command line of quillmint-cli.

#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

struct TCliOptions {
    std::vector<std::string> Sources;
    bool Unify = false;
    std::string OutputDir; // as given; empty means the current folder
    bool SplitH1 = true;
    bool SplitH2 = true;
    bool ResizeImages = true;
    int MaxWidth = 500;
    int MaxHeight = 700;
    // Metadata: only what the user gave.
    std::optional<std::string> Title, Author, Language, Cover, Description, FileName;
    bool NoCoverPage = false;
    std::vector<std::string> CssFiles;
    bool Replace = false;
    bool Translit = false;
    bool KeepTemp = false;
    std::string TempDir;
    bool Help = false;
    bool Version = false;
};

struct TParseResult {
    TCliOptions Options;
    std::string Error; // not empty: a usage error
};

TParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

} // namespace qm::cli
