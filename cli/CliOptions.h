#pragma once
// The command line of quillmint-cli.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::cli {

// How much goes to standard error: errors only; a start and an end line per
// book with the warnings between; everything the conversion logs.
enum class TVerbosity { Quiet, Normal, Verbose };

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
    bool NoFonts = false; // the bundled style sheet without fonts
    bool Replace = false;
    bool Translit = false;
    bool KeepTemp = false;
    std::string TempDir;
    // "native" or "libreoffice": who reads .docx documents; unset, the setting.
    std::optional<std::string> WordProcessor;
    int Jobs = 0; // books built at the same time; 0: one per processor
    TVerbosity Verbosity = TVerbosity::Normal;
    bool Help = false;
    bool Version = false;
};

struct TParseResult {
    TCliOptions Options;
    std::string Error; // not empty: a usage error
};

TParseResult ParseCommandLine(const std::vector<std::string>& args);

// A language tag of letters, digits and hyphens: "en", "rus", "pt-BR",
// "zh-Hant-TW". The first part is a language code of 2 or 3 letters, each
// further one 1 to 8 letters or digits.
bool IsLanguageTag(std::string_view tag);

std::string UsageText();

} // namespace qm::cli
