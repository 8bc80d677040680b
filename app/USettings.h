#pragma once
// The settings file and the first-run setup of the templates folder.
// Everything here reads the settings file at the moment of the call; nothing
// is cached, so the dialogs and the builder always see what is on disk.

#include "app/CommonProc.h"
#include "core/UTemplates.h"
#include "core/UePubTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The values of an ini file as they were when it was read, once: for a batch
// of reads that would each open the file again through TIniFile.
class TIniSnapshot {
public:
    explicit TIniSnapshot(const std::string& path);

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    bool SectionExists(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>>
    ReadSectionValues(std::string_view section) const;

private:
    std::vector<std::string> Lines;
};

// An ini file with the classic profile-file semantics: every call
// opens the file, reads or writes, and closes it again; section and key names
// match without regard to ASCII case; writing keeps everything else of the
// file (comments, other sections, order, blank lines). A missing or unreadable
// file reads as empty and is created by the first write. Writes replace the
// file atomically.
class TIniFile {
public:
    explicit TIniFile(std::string path) : Path(std::move(path)) {}

    const std::string& FileName() const { return Path; }

    // The value is the text after the first "=", without surrounding blanks.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // A value that is not a whole decimal number yields `def`.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Stored as an integer; any non-zero value is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // False when the file cannot be written or a name cannot be stored
    // (empty, or holding a line break, "=" in a key, "]" in a section).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int value);
    bool WriteBool(std::string_view section, std::string_view key, bool value); // "1" / "0"

    bool SectionExists(std::string_view section) const;
    // The section's entries in file order: key and the text after the first "=".
    std::vector<std::pair<std::string, std::string>>
    ReadSectionValues(std::string_view section) const;
    // Removes the section with all its lines; true when the file is as wanted.
    bool EraseSection(std::string_view section);

private:
    std::string Path;
};

inline constexpr std::string_view AdvSettSection = "AdvSett";
inline constexpr std::string_view CssStylesSection = "CSSStyles";

// The folder for the settings file and the templates, with a trailing "/":
// $QUILLMINT_HOME when set, else the program's folder when it holds a
// quillmint.ini and is writable (a portable install), else
// $XDG_CONFIG_HOME/quillmint/ (~/.config/quillmint/). Created when missing.
std::string HomeFolder();
std::string TemplatesFolder();  // HomeFolder() + "templates/"
std::string SettingsFilePath(); // HomeFolder() + "quillmint.ini"

// Writes the built-in "style.css" into the templates folder unless a file of
// that name (any case) exists anywhere below it. True when it was written.
// The bundled sheet without fonts is written likewise, beside it.
bool InstallStyleSheet();
inline constexpr std::string_view PlainStyleSheetName = "style-nofonts.css";
// Writes each of the eleven fonts into templates/fonts/ unless a file of its
// name (any case) exists anywhere below the templates folder.
void InstallFonts();
// For each template key whose recorded path names no file, provides the
// default file and records its path in AdvSett.
void EnsureDefaultTemplates(const TWriteErrorHandler& onError);
// Writes the default file of `kind` and, on success, records its path.
bool RestoreDefaultTemplate(TTemplateKind kind, const TWriteErrorHandler& onError);
// "style.css" of the templates folder, else the first other ".css" file below
// it but the sheet without fonts (taken only on request); empty when none.
std::string DefaultStyleSheet();
// The bundled sheet without fonts wherever it is below the templates folder;
// empty when it is not there.
std::string PlainStyleSheet();

struct TAdvancedSettings {
    std::string TempDir; // ends with "/"
    bool KeepTemp = false, ReplaceExisting = false, TranslitNames = false;
    std::string SimplePage, TitlePage, CoverPage, LinkRel, ImgSrc;
    std::string CssFiles; // PathListSeparator before each path, or DefaultStyleSheet()
    // AdvSett/MaxPicturePixels; a value that is no positive number gives the default.
    std::int64_t MaxPicturePixels = DefaultMaxPicturePixels;
    // AdvSett/WordProcessor: "libreoffice", else native.
    TWordProcessorChoice WordProcessor = TWordProcessorChoice::Native;
};

inline constexpr std::string_view WordProcessorKey = "WordProcessor";
std::string_view WordProcessorName(TWordProcessorChoice choice);

TAdvancedSettings LoadAdvancedSettings();

// The job settings the stored advanced settings make, with the templates
// folder; a front end then sets what its own controls or options choose.
ePubSettings JobSettings(const TAdvancedSettings& adv);
// The job of these settings, its sources and style sheets theirs.
TePubCell MakeJob(const ePubSettings& settings, const TBookInfo& info);

// The folder the "Add files" dialog opens in (Main/oPlace); the current
// directory until one was chosen.
std::string ReadFolderSetting();
void WriteFolderSetting(const std::string& folder);

} // namespace qm
