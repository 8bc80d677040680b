/*
 * Keeps the settings in an ini file and fills the folder of templates, style sheets and fonts the
 * program works with. Ini text is held as a list of lines: TIniSnapshot loads it once and answers
 * many reads, while TIniFile loads it for each call and writes the whole list back, so that lines
 * it does not touch, comments included, survive. Writes of the ini file go through
 * WriteFileAtomically. HomeFolder decides where the ini file and the templates folder are, and
 * LoadAdvancedSettings turns the ini text into the values that JobSettings and MakeJob copy into a
 * job.
 */
#include "app/USettings.h"

#include "core/UePubTypes.h"
#include "jobs/LogLines.h"
#include "resources/EmbeddedResources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Other control characters in a setup file are part of its keys and values.
constexpr std::string_view IniBlanks = " \t";

// getenv returns null for an unset variable, from which no string may be built. Callers see unset
// and empty as the same.
std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// --- Ini text ---------------------------------------------------------------

// The file as lines without their ends; written back with the end it had.
struct TIniText {
    std::vector<std::string> Lines;
    bool Crlf = false;
};

// A file that can't be read gives no lines, just like an empty one. Readers then fall back to
// their defaults, and a write starts a new file.
TIniText LoadIni(const std::string& path) {
    TIniText ini;
    std::string contents;
    if (!ReadFileToString(path, contents))
        return ini;
    std::size_t start = 0;
    while (start < contents.size()) {
        // A last line without a line end is taken up to the end of the contents. "a=1\n" gives one
        // line, not two.
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        std::string line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            // The first line alone decides. A file with mixed line ends is saved with the end of
            // its first line throughout.
            if (ini.Lines.empty())
                ini.Crlf = true;
        }
        ini.Lines.push_back(std::move(line));
        start = end + 1;
    }
    return ini;
}

// The section name of a header line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    const std::string_view trimmed = TrimChars(line, IniBlanks);
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    // A missing "]" is tolerated: "[Main" names the section Main. Text behind the bracket is
    // ignored, so "[ Main ] x" gives Main as well. The result points into the given line.
    const std::size_t close = trimmed.find(']');
    return TrimChars(
        trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1),
        IniBlanks);
}

// Both are views into the line they were parsed from, so they hold only until that line is
// changed, moved or destroyed.
struct TKeyLine {
    std::string_view Key;
    std::string_view Value;
};

// Splits a line into key and value; blank lines, comments and lines without "=" give nothing.
// Headers are not sorted out here: callers pass only lines inside a section's range, which holds
// none.
std::optional<TKeyLine> KeyOf(std::string_view line) {
    const std::string_view trimmed = TrimChars(line, IniBlanks);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return std::nullopt;
    // The first "=" separates, so "a=b=c" has the key "a" and the value "b=c". That is why
    // WriteString refuses "=" in a key but accepts it in a value.
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return TKeyLine{TrimChars(trimmed.substr(0, eq), IniBlanks),
                    TrimChars(trimmed.substr(eq + 1), IniBlanks)};
}

// Lines [Header + 1, End) of the first section of that name.
struct TSectionRange {
    std::size_t Header = 0;
    std::size_t End = 0;
};

std::optional<TSectionRange> FindSection(const std::vector<std::string>& lines,
                                         std::string_view section, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto name = SectionOf(lines[i]);
        if (!name || !SameTextAscii(*name, section))
            continue;
        std::size_t end = i + 1;
        // Any header ends the section, whatever its name. For the lines "[A]", "x=1", "", "[B]"
        // the range of A is Header 0 and End 3, so the blank line before the next header still
        // belongs to it.
        while (end < lines.size() && !SectionOf(lines[end]))
            ++end;
        return TSectionRange{i, end};
    }
    return std::nullopt;
}

// The first match wins; a later line with the same key is neither read nor changed. The result is
// an index into all the lines, not one counted from the header.
std::optional<std::size_t> FindKey(const std::vector<std::string>& lines,
                                   const TSectionRange& range, std::string_view key) {
    for (std::size_t i = range.Header + 1; i < range.End; ++i) {
        const auto entry = KeyOf(lines[i]);
        if (entry && SameTextAscii(entry->Key, key))
            return i;
    }
    return std::nullopt;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Writes the bytes beside the target and renames them over it, so a reader
// never sees a half-written file and a failed write leaves the old one.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    std::error_code ec;
    fs::path target(path);
    // rename() would replace the link itself with a plain file. Writing to the resolved path keeps
    // the link and updates the file it points to; if it can't be resolved, the path is used as
    // given.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    // The temporary file must be in the target's own folder, as rename() does not work across file
    // systems. mkstemp fills in the six X characters in place, so `temp` holds the real name
    // afterwards.
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat existing {};
    // mkstemp creates a file only its owner can read and write, and the rename would carry that
    // over to the target. So the old file's permissions are copied first, or 0644 is set when
    // there is none.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    if (!ok)
        error = ErrnoText(errno);
    // The descriptor is closed even when fchmod failed, but only the first error is reported. It
    // served to create the file and set its mode; the bytes are written by name below.
    if (::close(fd) != 0 && ok) {
        error = ErrnoText(errno);
        ok = false;
    }
    if (ok) {
        const TResult written = WriteFileBytes(temp, bytes);
        ok = written.IsOk();
        error = written.Error();
    }
    // Until this step the old file is untouched; it is replaced in one go.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = ErrnoText(errno);
        ok = false;
    }
    // After any failure the temporary file is removed, so no stray copies collect beside the
    // target.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Each line gets a line end, the last one too, even if the loaded file had none there. The reason
// for a failure is dropped; callers learn only that it failed.
bool SaveIni(const std::string& path, const TIniText& ini) {
    const std::string_view eol = ini.Crlf ? "\r\n" : "\n";
    std::string text;
    for (const std::string& line : ini.Lines) {
        text += line;
        text += eol;
    }
    std::string error;
    return WriteFileAtomically(path, text, error);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Setup files the program cannot write are logged; the program goes on with
// its built-in defaults.
void WriteSetupFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!WriteFileAtomically(path, bytes, error))
        AddLogLine(path + " can not create : " + error);
}

std::string TemplateDefaultPath(TTemplateKind kind) {
    return TemplatesFolder() + std::string(TemplateDefaultFile(kind));
}

} // namespace

// --- TIniSnapshot ------------------------------------------------------------

TIniSnapshot::TIniSnapshot(const std::string& path) : Lines(LoadIni(path).Lines) {}

// A key that is present with nothing behind the "=" gives an empty string; `def` is used only when
// the section or the key is missing.
std::string TIniSnapshot::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
    // Only the first section of that name is searched, so a key that stands only in a second one
    // is not found. KeyOf can be dereferenced without a check, since FindKey returned this line
    // because it parsed.
    if (const auto range = FindSection(Lines, TrimChars(section, IniBlanks)))
        if (const auto line = FindKey(Lines, *range, TrimChars(key, IniBlanks)))
            return std::string(KeyOf(Lines[*line])->Value);
    return std::string(def);
}

int TIniSnapshot::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const std::string text = ReadString(section, key, "");
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole value must be a number that fits an int. "12" gives 12, while "12px", "+5", an
    // empty value or one too large give `def`.
    return ec == std::errc() && ptr == end && !text.empty() ? value : def;
}

// 0 is false and any other integer true. Words such as "yes" or "true" are no integers and give
// `def`.
bool TIniSnapshot::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniSnapshot::SectionExists(std::string_view section) const {
    return FindSection(Lines, TrimChars(section, IniBlanks)).has_value();
}

std::vector<std::pair<std::string, std::string>>
TIniSnapshot::ReadSectionValues(std::string_view section) const {
    // Entries come in file order with repeated keys kept; comments and lines without "=" are left
    // out.
    std::vector<std::pair<std::string, std::string>> values;
    if (const auto range = FindSection(Lines, TrimChars(section, IniBlanks)))
        for (std::size_t i = range->Header + 1; i < range->End; ++i)
            if (const auto entry = KeyOf(Lines[i]))
                values.emplace_back(entry->Key, entry->Value);
    return values;
}

// --- TIniFile ---------------------------------------------------------------

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    // Each read parses the file again and so sees the latest state on disk. Code that needs many
    // values should take one TIniSnapshot, which also keeps them consistent with each other.
    return TIniSnapshot(Path).ReadString(section, key, def);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    return TIniSnapshot(Path).ReadInteger(section, key, def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return TIniSnapshot(Path).ReadBool(section, key, def);
}

// False means either that a name or value was refused, with the file untouched, or that saving
// failed. Blanks around the value are written but trimmed off when it is read back.
bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view sectionName = TrimChars(section, IniBlanks);
    const std::string_view keyName = TrimChars(key, IniBlanks);
    // A line break would inject lines into the file; "=" or "]" would change
    // what the name reads back as.
    if (sectionName.empty() || keyName.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || sectionName.find(']') != std::string_view::npos ||
        keyName.find('=') != std::string_view::npos || keyName.front() == '[' ||
        keyName.front() == ';' || keyName.front() == '#')
        return false;

    // Loaded just before the change rather than kept in the object, so keys written since then by
    // others are not put back to old values.
    TIniText ini = LoadIni(Path);
    std::string entry = std::string(keyName) + "=" + std::string(value);
    if (const auto range = FindSection(ini.Lines, sectionName)) {
        if (const auto line = FindKey(ini.Lines, *range, keyName)) {
            ini.Lines[*line] = std::move(entry);
        } else {
            // After the section's last non-blank line, so a blank line that
            // separates it from the next section stays where it is.
            std::size_t at = range->End;
            // For "[A]", "x=1", "", "[B]" `at` goes from 3 to 2, which puts the new key between
            // "x=1" and the blank line. The lower limit keeps it below the header when the section
            // has no entries.
            while (at > range->Header + 1 && TrimChars(ini.Lines[at - 1], IniBlanks).empty())
                --at;
            ini.Lines.insert(ini.Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        }
    } else {
        // A new section is set off by one blank line, unless the file is empty or already ends in
        // a blank one.
        if (!ini.Lines.empty() && !TrimChars(ini.Lines.back(), IniBlanks).empty())
            ini.Lines.emplace_back();
        ini.Lines.push_back("[" + std::string(sectionName) + "]");
        ini.Lines.push_back(std::move(entry));
    }
    return SaveIni(Path, ini);
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

// Written as a digit because ReadBool parses an integer; "true" would read back as the default.
bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
    return TIniSnapshot(Path).SectionExists(section);
}

std::vector<std::pair<std::string, std::string>>
TIniFile::ReadSectionValues(std::string_view section) const {
    return TIniSnapshot(Path).ReadSectionValues(section);
}

bool TIniFile::EraseSection(std::string_view section) {
    TIniText ini = LoadIni(Path);
    bool changed = false;
    // Every section of that name goes, so that none can be read afterwards.
    while (const auto range = FindSection(ini.Lines, TrimChars(section, IniBlanks))) {
        ini.Lines.erase(ini.Lines.begin() + static_cast<std::ptrdiff_t>(range->Header),
                        ini.Lines.begin() + static_cast<std::ptrdiff_t>(range->End));
        changed = true;
    }
    // With no such section there is nothing to do: that counts as success and the file is not
    // rewritten.
    return !changed || SaveIni(Path, ini);
}

// --- Folders ----------------------------------------------------------------

std::string HomeFolder() {
    std::error_code ec;
    // The first source that applies wins: this variable, the program's own folder,
    // XDG_CONFIG_HOME, then .config under HOME. The result ends in a slash, since callers append
    // file names directly.
    std::string folder = EnvValue("QUILLMINT_HOME");
    if (!folder.empty()) {
        folder = fs::absolute(folder, ec).string();
        // A folder that can't be created is not reported here; it shows up when something is
        // written to it.
        fs::create_directories(folder, ec);
        return IncludeBackslash(folder);
    }
    // A portable install keeps its settings beside the program; any other
    // program folder (/usr/bin run as root included) is never written.
    const std::string program = ProgramFolder();
    // Both conditions are needed. The ini file marks the install as portable, and a folder that
    // can't be written would lose every change.
    if (!program.empty() && IsExistingFile(program + "quillmint.ini") &&
        ::access(program.c_str(), W_OK) == 0)
        return program;
    std::string config = EnvValue("XDG_CONFIG_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (config.empty() || config.front() != '/') {
        // With HOME set to "/home/user" the result is "/home/user/.config/quillmint/". Without
        // HOME the system's temporary folder stands in.
        const std::string home = EnvValue("HOME");
        config = home.empty() ? SystemTempFolder() : IncludeBackslash(home) + ".config";
    }
    folder = IncludeBackslash(config) + "quillmint/";
    fs::create_directories(folder, ec);
    return folder;
}

std::string TemplatesFolder() {
    return HomeFolder() + "templates/";
}

std::string SettingsFilePath() {
    return HomeFolder() + "quillmint.ini";
}

// --- First-run setup --------------------------------------------------------

bool InstallStyleSheet() {
    // The function returns true only when this call put style.css in place; a plain sheet written
    // on its own gives false.
    const std::string templates = TemplatesFolder();
    // Both where they are put, as on every start but the first: nothing to
    // look for through the folder.
    std::error_code ec;
    if (fs::is_regular_file(templates + "style.css", ec) &&
        fs::is_regular_file(templates + std::string(PlainStyleSheetName), ec))
        return false;
    // Creates one level only, which is enough because HomeFolder has already tried to create the
    // parent. The folder itself is then checked, not the error code.
    if (!fs::is_directory(templates, ec))
        fs::create_directory(templates, ec);
    if (!fs::is_directory(templates, ec))
        return false;
    // The lookup goes by file name, so a sheet listed under its name is not written a second time.
    const std::set<std::string> present = FileNamesInFolder(templates, true);
    if (!present.contains(std::string(PlainStyleSheetName)))
        WriteSetupFile(templates + std::string(PlainStyleSheetName), PlainStyleSheetText());
    if (present.contains("style.css"))
        return false;
    const std::string path = templates + "style.css";
    WriteSetupFile(path, DefaultStyleSheetText());
    // WriteSetupFile only logs a failure, so the disk is asked whether the file is there.
    return IsExistingFile(path);
}

void InstallFonts() {
    const std::string templates = TemplatesFolder();
    // Each where it is put (the fonts folder may be a link to another):
    // nothing to look for through the folder, and nothing to write.
    std::error_code ec;
    // is_regular_file follows links and gives false on errors, so a font that can't be examined
    // counts as missing.
    const auto inPlace = [&](const TEmbeddedFile& font) {
        return fs::is_regular_file(templates + "fonts/" + std::string(font.Name), ec);
    };
    if (std::ranges::all_of(EmbeddedFonts(), inPlace))
        return;
    fs::create_directories(templates + "fonts", ec);
    const std::set<std::string> present = FileNamesInFolder(templates, true);
    // A font is written only if both tests miss it: its lower-case name is not in the listing and
    // it is not at its own place. The second test also covers fonts behind a linked folder.
    for (const TEmbeddedFile& font : EmbeddedFonts())
        if (!present.contains(LowerAscii(font.Name)) && !inPlace(font))
            WriteSetupFile(templates + "fonts/" + std::string(font.Name), font.Data);
}

bool RestoreDefaultTemplate(TTemplateKind kind, const TWriteErrorHandler& onError) {
    const std::string path = TemplateDefaultPath(kind);
    // The file comes first and the setting after it, so a failed write leaves the recorded path as
    // it was. A file already at the default path is overwritten, which is why
    // EnsureDefaultTemplates calls this only when there is none.
    if (!WriteTextFile(path, BuiltInTemplate(kind), onError))
        return false;
    return TIniFile(SettingsFilePath()).WriteString(AdvSettSection, TemplateKey(kind), path);
}

void EnsureDefaultTemplates(const TWriteErrorHandler& onError) {
    TIniFile ini(SettingsFilePath());
    // Each kind writes only its own key: one reading serves them all.
    const TIniSnapshot recorded(ini.FileName());
    for (const TTemplateKind kind : AllTemplateKinds) {
        // A recorded template is kept as long as its file exists, wherever it is. An empty record
        // or one whose file has gone leads to the steps below.
        if (IsExistingFile(recorded.ReadString(AdvSettSection, TemplateKey(kind), "")))
            continue;
        // A default file already in place may hold the user's edits (the
        // settings file was lost or moved): record it rather than overwrite.
        const std::string path = TemplateDefaultPath(kind);
        if (IsExistingFile(path))
            ini.WriteString(AdvSettSection, TemplateKey(kind), path);
        else
            RestoreDefaultTemplate(kind, onError);
    }
}

std::string DefaultStyleSheet() {
    const std::string templates = TemplatesFolder();
    // The sheet under the standard name is preferred. Failing that, the first listed sheet other
    // than the plain one is taken, and an empty string means there is none.
    if (IsExistingFile(templates + "style.css"))
        return templates + "style.css";
    std::vector<std::string> sheets;
    ListStyleSheets(sheets, templates, true);
    for (const std::string& sheet : sheets)
        if (LowerAscii(ExtractFileName(sheet)) != PlainStyleSheetName)
            return sheet;
    return {};
}

std::string PlainStyleSheet() {
    std::vector<std::string> sheets;
    ListStyleSheets(sheets, TemplatesFolder(), true);
    // The file name is lowered before it is compared, so PlainStyleSheetName itself has to be all
    // lower case to match.
    for (const std::string& sheet : sheets)
        if (LowerAscii(ExtractFileName(sheet)) == PlainStyleSheetName)
            return sheet;
    return {};
}

// LoadAdvancedSettings recognises "libreoffice" and takes everything else as native, so that
// spelling must stay the same in both places.
std::string_view WordProcessorName(TWordProcessorChoice choice) {
    return choice == TWordProcessorChoice::LibreOffice ? "libreoffice" : "native";
}

// Copies the settings, so later changes to `adv` do not reach a job. SourceFiles is not among the
// copied fields and must be set before MakeJob if the job is to have sources.
ePubSettings JobSettings(const TAdvancedSettings& adv) {
    ePubSettings s;
    s.ReplaceExisting = adv.ReplaceExisting;
    s.TranslitNames = adv.TranslitNames;
    s.MaxPicturePixels = adv.MaxPicturePixels;
    s.WordProcessor = adv.WordProcessor;
    s.TempDir = adv.TempDir;
    s.KeepTemp = adv.KeepTemp;
    s.TemplatesDir = TemplatesFolder();
    s.SimplePage = adv.SimplePage;
    s.TitlePage = adv.TitlePage;
    s.CoverPage = adv.CoverPage;
    s.LinkRel = adv.LinkRel;
    s.ImgSrc = adv.ImgSrc;
    s.CssFiles = adv.CssFiles;
    return s;
}

// The source and style sheet lists end up in the job twice, as its own members and inside
// Settings. Changing one of them afterwards does not change the other.
TePubCell MakeJob(const ePubSettings& settings, const TBookInfo& info) {
    TePubCell job;
    job.BookInfo = info;
    job.Settings = settings;
    job.Sources = settings.SourceFiles;
    job.CssList = settings.CssFiles;
    return job;
}

TAdvancedSettings LoadAdvancedSettings() {
    // One snapshot serves all the reads below, so the values come from the same state of the file.
    const TIniSnapshot ini(SettingsFilePath());
    TAdvancedSettings settings;
    std::error_code ec;
    const std::string systemTemp = SystemTempFolder();
    settings.TempDir = ini.ReadString(AdvSettSection, "TempDir", systemTemp);
    // A recorded folder may have been deleted or be on a drive that is not mounted; the system's
    // folder is used then, but the record in the file stays.
    if (settings.TempDir.empty() || !fs::is_directory(settings.TempDir, ec))
        settings.TempDir = systemTemp;
    settings.TempDir = IncludeBackslash(settings.TempDir);
    // The value is taken as it stands, not inverted: 1 under this key turns KeepTemp on.
    settings.KeepTemp = ini.ReadBool(AdvSettSection, "isDelTmp", false);
    settings.ReplaceExisting = ini.ReadBool(AdvSettSection, "replace", false);
    settings.TranslitNames = ini.ReadBool(AdvSettSection, "Translit", false);
    settings.TitlePage = ini.ReadString(AdvSettSection, "TitlePage", "");
    settings.SimplePage = ini.ReadString(AdvSettSection, "SimplePage", "");
    settings.CoverPage = ini.ReadString(AdvSettSection, "CoverPage", "");
    settings.LinkRel = ini.ReadString(AdvSettSection, "LinkRel", "");
    settings.ImgSrc = ini.ReadString(AdvSettSection, "ImgSrc", "");
    // Without a bound, one picture could exhaust the machine.
    const int maxPixels = ini.ReadInteger(AdvSettSection, "MaxPicturePixels", 0);
    // Zero, a negative number, text that is no number or a missing key all leave the default that
    // TAdvancedSettings starts with.
    if (maxPixels > 0)
        settings.MaxPicturePixels = maxPixels;
    // Blanks around the word are ignored, and an unknown or missing word selects Native.
    settings.WordProcessor =
        SameTextAscii(Trim(ini.ReadString(AdvSettSection, WordProcessorKey, "")), "libreoffice")
            ? TWordProcessorChoice::LibreOffice
            : TWordProcessorChoice::Native;
    // The section's presence matters, not its contents: an empty one means that no style sheet was
    // chosen, while a missing one brings in the default sheet.
    if (ini.SectionExists(CssStylesSection)) {
        for (const auto& [key, value] : ini.ReadSectionValues(CssStylesSection)) {
            // The separator goes before each path, so the list begins with one: a.css and b.css
            // give separator, a.css, separator, b.css. The keys play no part; the order is that of
            // the file.
            settings.CssFiles += PathListSeparator;
            settings.CssFiles += value;
        }
    } else {
        settings.CssFiles = DefaultStyleSheet();
    }
    return settings;
}

std::string ReadFolderSetting() {
    std::error_code ec;
    // If the current folder can't be determined, the error goes into `ec` instead of being thrown
    // and the fallback is an empty string.
    const std::string current = std::filesystem::current_path(ec).string();
    return TIniFile(SettingsFilePath()).ReadString("Main", "oPlace", current);
}

void WriteFolderSetting(const std::string& folder) {
    // The result is ignored, so a folder that could not be saved is simply not remembered; the
    // next read gives the earlier value or the current folder.
    TIniFile(SettingsFilePath()).WriteString("Main", "oPlace", folder);
}

} // namespace qm
