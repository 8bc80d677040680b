#pragma once
// The job records every part of the program passes around.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Separates the paths of one list inside a single string (sources, style sheets).
inline constexpr std::string_view PathListSeparator = "\n\r";

// Pictures claiming more pixels than this are left out of a book undecoded.
inline constexpr std::int64_t DefaultMaxPicturePixels = 50'000'000;

struct TBookInfo {
    std::string Title;
    std::string Author; // several authors separated by ";"
    // Entered in the book information dialog and carried with the job; no
    // file of the book holds them.
    std::string Organization;
    std::string Publisher;
    std::string ModifiedTime;
    std::string Identifier; // at most 36 characters
    std::string Description;
    std::string CoverName;
    std::string CoverData; // Base64, no line breaks
    bool InsertCover = true;
    std::string Language = "en"; // a language code or tag ("en", "pt-BR")
    std::string EpubFileName;
    bool Accepted = false;
};

// Which program reads .docx documents: this one, or the word processor
// (.doc and .rtf always go through the word processor).
enum class TWordProcessorChoice : std::uint8_t { Native, LibreOffice };

struct ePubSettings {
    bool NoPack = false;
    bool ResizeImages = true;
    bool SplitH1 = true;
    bool SplitH2 = true;
    bool ReplaceExisting = false;
    bool TranslitNames = false;
    bool AskBookInfo = false;
    bool Reserved = false; // kept in the record, always false, never read
    bool Unify = false;    // how the job was prepared; the builder reads Sources
    std::int32_t MaxImageWidth = 500;
    std::int32_t MaxImageHeight = 700;
    std::int64_t MaxPicturePixels = DefaultMaxPicturePixels;
    TWordProcessorChoice WordProcessor = TWordProcessorChoice::Native;
    std::string SourceFiles; // paths separated by PathListSeparator; the same as the job's Sources
    std::string OutputDir;   // ends with "/"
    std::string TempDir;     // ends with "/"
    // The private root of working folders the front end chose; when empty the
    // builder finds one under TempDir.
    std::string WorkRoot;
    // Where the style sheets named by CssFiles and their fonts live; ends with "/".
    std::string TemplatesDir;
    bool KeepTemp = false;
    std::string SimplePage;
    std::string TitlePage;
    std::string CoverPage;
    std::string LinkRel;
    std::string ImgSrc;
    std::string CssFiles; // paths separated by PathListSeparator; may begin with one
    // Sheets the user gave from elsewhere (a copy of each is in TemplatesDir):
    // by file name, the folder their relative urls name files in.
    std::map<std::string, std::string> SheetFolders;
};

struct TePubCell {
    TBookInfo BookInfo;
    std::string Sources;
    std::string CssList;
    ePubSettings Settings;
};

struct TwoDirs {
    std::string FromDir;
    std::string ToDir;
};

// Cuts a path list at every separator; each piece is trimmed of blanks and
// control characters. Pieces before a separator are kept even when empty;
// the rest after the last separator only when it is not.
std::vector<std::string> SplitPathList(std::string_view text);
std::string JoinPathList(const std::vector<std::string>& paths);

} // namespace qm
