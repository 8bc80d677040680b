/*
 * Collects the program's helpers for UTF-8 text, paths, file and folder names, XML text, links and
 * file access. A link or title becomes a stored name in stages: percent decoding, transliteration,
 * spaces to underscores, replacement of characters unfit for a path, then a cut in length; the
 * Unique functions number the result until it is free. The XML writers escape what they must and
 * hand the rest to AppendXmlChar, which filters out what XML cannot hold. File functions report
 * failure through their results, with error codes in place of filesystem exceptions. Apart from
 * the cached program folder no state is kept here, and the environment is read again on each call.
 */
#include "app/CommonProc.h"

#include "app/SourceFormats.h"
#include "app/TextEncoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace qm {

namespace {

// A variable that is unset and one that is set but empty look the same to callers, which treat
// both as missing.
std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the reference starting with the "&" at text[0] when it is a
// well-formed reference that XML without a DTD knows; 0 otherwise.
std::size_t KnownReferenceLength(std::string_view text) {
    // The caller has already seen "&" at text[0]. Three bytes are the least that let text[2] be
    // read below.
    if (text.size() >= 3 && text[1] == '#') {
        // XML accepts only a lower-case x here. "&#X41;" is taken as decimal, finds no digit at
        // "X" and gives 0, so its "&" gets escaped.
        const bool hex = text[2] == 'x';
        std::size_t pos = hex ? 3 : 2;
        // At most eight digits: the value fits in 32 bits.
        char32_t value = 0;
        const std::size_t digitsStart = pos;
        // A ninth digit ends the loop without being the expected ";", so an overlong number is
        // refused, not wrapped round. The largest values, 99999999 and FFFFFFFF, still fit.
        while (pos < text.size() && pos - digitsStart < 8 &&
               (hex ? IsHexDigit(text[pos]) : IsAsciiDigit(text[pos]))) {
            const char c = text[pos];
            // Setting bit 0x20 folds A..F to a..f, so one subtraction serves both cases: "F"
            // becomes "f", and 'f' - 'a' + 10 is 15.
            const char32_t digit = IsAsciiDigit(c) ? static_cast<char32_t>(c - '0')
                                                   : static_cast<char32_t>((c | 0x20) - 'a' + 10);
            value = value * (hex ? 16 : 10) + digit;
            ++pos;
        }
        // For "&#x41;" the digits give 0x41, pos stops at 5 on the ";" and the length is 6.
        // IsXmlChar refuses numbers of characters XML forbids, since a parser would reject the
        // reference too.
        if (pos == digitsStart || pos >= text.size() || text[pos] != ';' || !IsXmlChar(value))
            return 0;
        return pos + 1;
    }
    // These five names are the ones XML predefines. Any other, such as an HTML entity, would be
    // undefined without a DTD.
    for (std::string_view name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (text.starts_with(name))
            return name.size();
    return 0;
}

// The reference XML text writes for c; empty when c stands for itself.
std::string_view XmlReference(char c) {
    // The apostrophe is not listed, so attribute values built with this table must be enclosed in
    // double quotes.
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return {};
    }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal and
    // needs no length check.
    return text.substr(0, prefix.size()) == prefix;
}

// Position of the extension's dot: the last "." after the last "/".
std::size_t ExtensionStart(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return std::string_view::npos;
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a/b.c" has
    // one that starts at 3.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > dot)
        return std::string_view::npos;
    return dot;
}

// A byte that NextCodePoint could not decode as part of a character.
bool WasInvalidByte(std::string_view text, std::size_t start, std::size_t end) {
    // A valid character outside ASCII takes at least two bytes in UTF-8, so a step of one byte
    // over a value of 0x80 or more can only be a byte that did not decode.
    return end - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80;
}

// Letters outside these ranges come back unchanged, which lets Transliterate detect a change by
// comparing with the original.
char32_t LowerCyrillicOrLatin(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0x0410 && c <= 0x042F) // А..Я
        return c + 0x20;
    // This block lies 0x50 below its small letters, not 0x20: Ё is U+0401 and ё is U+0451.
    if (c >= 0x0400 && c <= 0x040F) // Ѐ..Џ, Ё and the Ukrainian, Belarusian, Serbian capitals
        return c + 0x50;
    if (c == 0x0490) // Ґ
        return 0x0491;
    return c;
}

// Latin for а..я, index from U+0430.
constexpr std::array<std::string_view, 32> CyrillicLatin = {
    "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",  "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "h", "c",  "ch", "sh", "sh", "",  "y", "",  "e", "ju", "ja",
};

// Blanks other than the space, which SpacesToUnderscores handles: a link
// would have to escape them.
bool IsUnicodeBlank(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsPrivateUseOrNonCharacter(char32_t c) {
    // The last test catches the final two code points of each plane, such as U+FFFE, U+FFFF and
    // U+1FFFE. Planes 15 and 16 are private use and fall under c >= 0xF0000.
    return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xFDD0 && c <= 0xFDEF) ||
           (c & 0xFFFE) == 0xFFFE;
}

// Neither "/" nor the space is listed: a path must pass with its folders intact, and SafeNameStem
// has turned spaces into underscores before this test.
bool IsUnsafeNameChar(char32_t c) {
    switch (c) {
    case U'#':
    case U'%':
    case U'&':
    case U'\'':
    case U'"':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U':':
    case U'*':
    case U'|':
    // Not allowed unescaped in a URI, and book links are written as they are.
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'^':
    case U'`':
        return true;
    default:
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsUnicodeBlank(c) ||
               IsPrivateUseOrNonCharacter(c);
    }
}

// Replaces characters that would break a path inside the book, a link or
// markup, and bytes that are not UTF-8, by "_". Keeps "/".
std::string ReplaceUnsafeChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // NextCodePoint moves pos on, so start keeps the beginning of the character for the copy
        // below.
        const char32_t c = NextCodePoint(text, pos);
        if (WasInvalidByte(text, start, pos) || IsUnsafeNameChar(c))
            out += '_';
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

// Different names can give the same stem, for instance "a b" and "a_b", or two long titles with
// the same beginning. Callers that need distinct names must check for that themselves.
std::string SafeNameStem(std::string_view stem) {
    // The cut comes last because transliteration changes the length: one "ж" becomes "zh", and the
    // hard and soft signs vanish.
    std::string name = Utf8Left(ReplaceUnsafeChars(SpacesToUnderscores(Transliterate(stem))), 15);
    // The cut can leave a dot at the end. One character is kept, so a stem of dots alone shrinks
    // to "." and not to nothing.
    while (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// The result of fclose is lost here, which is enough for reading. WriteFileBytes has to know it
// and closes the file itself.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TResult FailedWrite(const std::string& path, int error) {
    TResult failed = TResult::Failed(path + " : " + ErrnoText(error));
    // Building the message may change errno, so it is set again for a caller that looks at it
    // after the failure.
    errno = error;
    return failed;
}

// Expands a leading $HOME or ${HOME} only; a value with neither is returned as it is. With HOME
// set to "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
std::string HomeExpanded(std::string_view value) {
    for (const std::string_view prefix : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
        if (StartsWith(value, prefix)) {
            const std::string home = GetEnv("HOME");
            // Without a home folder the whole value is given up, or "$HOME/Docs" would turn into
            // "/Docs" at the root. DocumentsFolder takes the empty result as a sign to try its
            // next source.
            if (home.empty())
                return {};
            return home + std::string(value.substr(prefix.size()));
        }
    }
    return std::string(value);
}

// The XDG_DOCUMENTS_DIR line of a user-dirs.dirs file.
std::string DocumentsFromUserDirs(const std::string& contents) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    std::size_t lineStart = 0;
    while (lineStart < contents.size()) {
        std::size_t lineEnd = contents.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = contents.size();
        std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
        // Moved on before the checks, so that the continue below cannot read the same line again.
        lineStart = lineEnd + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!StartsWith(line, key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        // The size check keeps a lone quote from being counted as both the opening and the closing
        // one.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        return HomeExpanded(line);
    }
    return {};
}

// Deletes depth first. Unless stopAtFirstFailure is set, it goes on after a failure and removes
// what it can, yet still returns false.
bool DeleteTree(const fs::path& folder, bool clearAttributes, bool stopAtFirstFailure,
                bool removeFolder) {
    std::error_code ec;
    // Listed first: removing entries while a directory stream is open leaves
    // what the stream reports afterwards unspecified.
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    // A listing that broke off counts as a failure even if the entries found so far are all
    // deleted, because others may remain.
    bool result = !ec;
    if (!result && stopAtFirstFailure)
        return false;

    for (const auto& entry : entries) {
        std::error_code entryError;
        // symlink_status does not follow links, so a link to a folder is not descended into and
        // the contents of its target stay untouched.
        const fs::file_type type = entry.symlink_status(entryError).type();
        bool deleted = false;
        if (type == fs::file_type::directory) {
            // This must precede the recursion: listing the subfolder needs read and search
            // permission, and removing its entries needs write permission.
            if (clearAttributes)
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add,
                                entryError);
            deleted = DeleteTree(entry.path(), clearAttributes, stopAtFirstFailure, true);
        } else {
            // Removing a file asks nothing of its own mode, so the mode is
            // changed only when removal failed: a tree of a million pages
            // costs one call a file. A symbolic link is removed as a link;
            // chmod would reach its target.
            fs::remove(entry.path(), entryError);
            if (entryError && clearAttributes && type != fs::file_type::symlink) {
                entryError.clear();
                fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                                fs::perm_options::add, entryError);
                // Whether the mode could be changed does not matter in itself; only the second
                // attempt at removal decides the outcome.
                entryError.clear();
                fs::remove(entry.path(), entryError);
            }
            deleted = !entryError;
        }
        // Every failure counts, not only the last one: a tree that is left
        // partly in place is never reported as deleted.
        result = result && deleted;
        if (!deleted && stopAtFirstFailure)
            return false;
    }

    // A folder can be removed only when empty, so it is not attempted after a failure below it.
    if (result && removeFolder) {
        fs::remove(folder, ec);
        result = !ec;
    }
    return result;
}

// lowerName must already be in lower case, since only the names found on disk are folded. A folder
// that cannot be read counts as one without the file.
bool FindFileIn(const fs::path& folder, std::string_view lowerName, bool recurse) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError) &&
            LowerAscii(it->path().filename().string()) == lowerName)
            return true;
        // Linked folders are not followed, so a link loop cannot trap the search.
        if (recurse && it->symlink_status(entryError).type() == fs::file_type::directory &&
            FindFileIn(it->path(), lowerName, recurse))
            return true;
    }
    return false;
}

// Names go in without their folder and in lower case, so "A.css" and "sub/a.css" become the single
// entry "a.css".
void CollectFileNames(const fs::path& folder, bool recurse, std::set<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError))
            names.insert(LowerAscii(it->path().filename().string()));
        else if (recurse && it->symlink_status(entryError).type() == fs::file_type::directory)
            CollectFileNames(it->path(), recurse, names);
    }
}

// Adds paths in the order the file system returns them, which is not sorted. Each path begins with
// the folder text as the caller gave it.
void ListStyleSheetsIn(std::vector<std::string>& list, const std::string& folder, bool recurse) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const std::string prefix = IncludeBackslash(folder);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        const std::string name = it->path().filename().string();
        // Folders are tested first, so one named "x.css" is searched and not listed when recurse
        // is set. Without recurse the regular file test keeps it out.
        if (recurse && it->symlink_status(entryError).type() == fs::file_type::directory)
            ListStyleSheetsIn(list, prefix + name, recurse);
        else if (IsStyleSheetFile(name) && it->is_regular_file(entryError))
            list.push_back(prefix + name);
    }
}

} // namespace

// --- Folders and paths ------------------------------------------------------

std::string IncludeBackslash(std::string_view path) {
    std::string result(path);
    // The separator added is "/". An empty path stays empty, because a slash alone would turn "no
    // folder" into the root.
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

std::string ProgramFolder() {
    // A running program does not move: asked for on every settings path.
    static const std::string folder = [] {
        // The lambda runs once, on the first call. A failed read is kept as well, so the folder
        // then stays empty for the rest of the process.
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : IncludeBackslash(exe.parent_path().string());
    }();
    return folder;
}

// Tries the environment, then user-dirs.dirs, then "Documents" in the home folder, then the
// current folder. The first non-empty answer wins, and it is not checked to exist.
std::string DocumentsFolder() {
    std::string folder = HomeExpanded(GetEnv("XDG_DOCUMENTS_DIR"));
    if (folder.empty()) {
        std::string configHome = GetEnv("XDG_CONFIG_HOME");
        // ".config" in the home folder is the XDG default for when XDG_CONFIG_HOME is not set.
        if (configHome.empty() && !GetEnv("HOME").empty())
            configHome = GetEnv("HOME") + "/.config";
        std::string contents;
        if (!configHome.empty() &&
            ReadFileToString(IncludeBackslash(configHome) + "user-dirs.dirs", contents))
            folder = DocumentsFromUserDirs(contents);
    }
    if (folder.empty() && !GetEnv("HOME").empty())
        folder = IncludeBackslash(GetEnv("HOME")) + "Documents";
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::current_path(ec).string();
    }
    return IncludeBackslash(folder);
}

// Unlike DocumentsFolder, this tests that a candidate is a folder before choosing it, so a stale
// TMPDIR does not win.
std::string SystemTempFolder() {
    std::error_code ec;
    const std::string tmpDir = GetEnv("TMPDIR");
    if (!tmpDir.empty() && fs::is_directory(tmpDir, ec))
        return IncludeBackslash(tmpDir);
    // This call can fail because of a bad TMPDIR even though TEMP names a good folder, so TEMP is
    // still tried after it.
    const fs::path standard = fs::temp_directory_path(ec);
    if (!ec && fs::is_directory(standard, ec))
        return IncludeBackslash(standard.string());
    const std::string fromTemp = RegistryTempFolder();
    if (!fromTemp.empty() && fs::is_directory(fromTemp, ec))
        return IncludeBackslash(fromTemp);
    // Never hand out an empty folder: working folders would land in the
    // current directory.
    return fs::is_directory("/tmp", ec) ? std::string("/tmp/") : IncludeBackslash(fromTemp);
}

std::string RegistryTempFolder() {
    return ExpandFirstVariable("%TEMP%");
}

// For "%TEMP%/x" with TEMP set to "/var/t" the result is "/var/t/x". Text without a pair of
// percent signs gives an empty string, and an unset variable adds nothing.
std::string ExpandFirstVariable(std::string_view text) {
    const std::size_t first = text.find('%');
    if (first == std::string_view::npos)
        return {};
    const std::size_t second = text.find('%', first + 1);
    if (second == std::string_view::npos)
        return {};
    const std::string name(text.substr(first + 1, second - first - 1));
    return GetEnv(name.c_str()) + std::string(text.substr(second + 1));
}

std::string ToBackslashes(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c == '/')
            c = '\\';
    return result;
}

std::string ToSlashes(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string StripQuoteBackslash(std::string_view text) {
    // The size must exceed 2, so a text made up of just these two characters is kept and the
    // result is not emptied.
    if (text.size() > 2 && text.ends_with("\"\\"))
        text.remove_suffix(2);
    return std::string(text);
}

std::string StripQuoteSlash(std::string_view text) {
    if (text.size() > 2 && text.ends_with("\"/"))
        text.remove_suffix(2);
    return std::string(text);
}

bool IsExternalLink(std::string_view link) {
    // The colon covers links with a scheme, such as "mailto:a", and the leading dot covers "./a"
    // and "../a". A plain "a/b.html" passes as internal.
    return link.starts_with('.') || link.find(':') != std::string_view::npos;
}

bool IsExistingFile(std::string_view path) {
    if (path.empty())
        return false;
    std::error_code ec;
    // status follows links, so a link to a file counts and a dangling link does not. Whatever
    // exists and is not a folder is accepted, devices and pipes included.
    const fs::file_status status = fs::status(fs::path(path), ec);
    return fs::exists(status) && !fs::is_directory(status);
}

bool IsSupportedSource(std::string_view path) {
    return FindSourceFormat(path) != nullptr;
}

bool IsStyleSheetFile(std::string_view name) {
    return LowerAscii(ExtractFileExt(name)) == ".css";
}

std::string ExtractFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the final slash, so this result followed by ExtractFileName gives back the path.
std::string ExtractFilePath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The dot is part of the result: "a.tar.gz" gives ".gz", and a file called ".css" is all extension
// with an empty stem.
std::string ExtractFileExt(std::string_view path) {
    const std::size_t dot = ExtensionStart(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

// ext must bring its own dot. An empty ext just strips the old one, which is how the Unique
// functions obtain the stem.
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::size_t dot = ExtensionStart(path);
    std::string result(dot == std::string_view::npos ? path : path.substr(0, dot));
    result += ext;
    return result;
}

// The result is a view into the caller's text and must not outlive it. TrimChars works the same
// way.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimChars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
    // The last search cannot fail, because first has already found a character that is kept.
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string CollapseBlanks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool pendingBlank = false;
    for (const char c : text) {
        // Other control characters are no white space; the XML writers drop them.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            pendingBlank = true;
            continue;
        }
        // A blank is written only when another character follows, so runs at the end vanish, and
        // the check for an empty result drops those at the start. "  a \t b " becomes "a b".
        if (pendingBlank && !result.empty())
            result += ' ';
        pendingBlank = false;
        result += c;
    }
    return result;
}

// Bytes of characters outside ASCII are left alone, so UTF-8 stays intact and the length does not
// change.
std::string LowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    // Folding ASCII case keeps the length, so texts of different length can be refused at once.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + ('a' - 'A'));
        if (x != y)
            return false;
    }
    return true;
}

// --- Names ------------------------------------------------------------------

std::string SpacesToUnderscores(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c == ' ')
            c = '_';
    return result;
}

// Gives Latin text in lower case: in "Жук" U+0416 is folded to U+0436, index 6 of the table, and
// the result is "zhuk". Letters that the table lacks, such as "є", stay Cyrillic but are lowered.
std::string Transliterate(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t original = NextCodePoint(text, pos);
        // The byte is passed on as it is; in SafeNameStem the later ReplaceUnsafeChars turns it
        // into "_".
        if (WasInvalidByte(text, start, pos)) {
            out += text[start];
            continue;
        }
        const char32_t c = LowerCyrillicOrLatin(original);
        if (c >= 0x0430 && c <= 0x044F)
            out += CyrillicLatin[c - 0x0430];
        else if (c == 0x0451) // ё
            out += 'e';
        else if (c == original)
            out.append(text.substr(start, pos - start));
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string SafeFileName(std::string_view path) {
    const std::string fileName = ExtractFileName(path);
    // The extension is split off first so that the length limit cannot cut it. It also keeps its
    // case: "My Book.HTML" becomes "my_book.HTML".
    const std::string ext = ExtractFileExt(fileName);
    std::string result =
        SafeNameStem(std::string_view(fileName).substr(0, fileName.size() - ext.size())) +
        ReplaceUnsafeChars(ext);
    // "." and ".." would name a folder, not a file; book containers reject a
    // name ending in "." ("name." has "." for its extension).
    if (result == "." || result == "..")
        result.assign(result.size(), '_');
    else if (result.ends_with('.'))
        result.back() = '_';
    return result;
}

// The path is handled as one stem, so inner slashes survive and the length limit covers "a/b"
// together, not each folder by itself.
std::string SafeFolderName(std::string_view folder) {
    if (folder.ends_with('/'))
        folder.remove_suffix(1);
    const std::string ext = ExtractFileExt(folder);
    return SafeNameStem(folder.substr(0, folder.size() - ext.size())) + ReplaceUnsafeChars(ext);
}

// Any ".." component counts, even in "a/../b", which would resolve inside the folder. Dots within
// a name, as in "a..b", do not count.
bool LeavesFolder(std::string_view path) {
    if (path.starts_with('/') || path.starts_with('\\') ||
        path.find('\0') != std::string_view::npos)
        return true;
    for (std::size_t start = 0; start <= path.size();) {
        // Both separators end a component, so "a\..\b" is recognised without converting the path
        // first.
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Only the folder part is decoded and rewritten; the file part stays as the link has it.
// "My%20Pics/a%20b.png" becomes "my_pics/a%20b.png".
std::string SafeRelativePath(std::string_view link) {
    const std::string path = ToSlashes(link);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    const std::string folderName = SafeFolderName(UrlDecode(path.substr(0, slash + 1)));
    const std::string filePart = path.substr(slash + 1);
    // A link such as "/a.png" leaves no folder name, and adding the slash anyway would make the
    // path absolute.
    return folderName.empty() ? filePart : folderName + "/" + filePart;
}

std::string UniqueFileName(std::string_view path) {
    return UniqueFileNameWithExt(path, ExtractFileExt(path));
}

namespace {

// stem + suffix, or the first of stem_1, stem_2, ... + suffix that nothing
// occupies: any entry of that name blocks it, also a folder or a dangling
// link, and so does a name `taken` says is in use.
std::string FirstFreeName(const std::string& stem, std::string_view suffix,
                          const std::function<bool(const std::string&)>& taken) {
    // An empty std::function throws when called, so taken is tested first; callers without a list
    // of their own pass {}.
    const auto used = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(name, ec)) || (taken && taken(name));
    };
    std::string candidate = stem + std::string(suffix);
    if (!used(candidate))
        return candidate;
    for (unsigned long n = 1;; ++n) {
        // Numbers go before the suffix: when "book.txt" is occupied, "book_1.txt" is tried, then
        // "book_2.txt".
        std::string numbered = stem + "_" + std::to_string(n) + std::string(suffix);
        if (!used(numbered))
            return numbered;
    }
}

} // namespace

// Nothing is created, so the name is known to be free only at the time of the check.
// MakeUniqueFolder claims its name as well.
std::string UniqueFileName(std::string_view path,
                           const std::function<bool(const std::string&)>& taken) {
    return FirstFreeName(ChangeFileExt(path, ""), ExtractFileExt(path), taken);
}

// ext replaces the extension of path before the search, so "a/b.html" with ".txt" is checked as
// "a/b.txt".
std::string UniqueFileNameWithExt(std::string_view path, std::string_view ext) {
    return FirstFreeName(ChangeFileExt(path, ""), ext, {});
}

std::string UniqueFolderName(std::string_view path) {
    return UniqueFolderName(path, {});
}

std::string UniqueFolderName(std::string_view path,
                             const std::function<bool(const std::string&)>& taken) {
    // A folder name is not split at its dot: "v1.2" leads to "v1.2_1", not "v1_1.2".
    return FirstFreeName(std::string(path), "", taken);
}

std::string MakeUniqueFolder(std::string_view path) {
    std::string candidate(path);
    for (unsigned long n = 1;; ++n) {
        // mkdir tests and creates in one step, so two processes cannot both obtain the same
        // folder. Mode 0700 leaves access to the owner only.
        if (::mkdir(candidate.c_str(), 0700) == 0)
            return candidate;
        // Only an occupied name is worth another number. A missing parent or a denied permission
        // would fail for each candidate and keep the loop running for ever.
        if (errno != EEXIST)
            return {};
        candidate = std::string(path) + "_" + std::to_string(n);
    }
}

std::string RemoveForbiddenChars(std::string_view text) {
    // All of these are ASCII, so comparing byte by byte cannot hit the inside of a UTF-8
    // character.
    constexpr std::string_view forbidden = "?:<>\"*\\/|";
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        if (forbidden.find(c) == std::string_view::npos)
            result += c;
    return result;
}

std::string CapitalizeWords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool wordStart = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        const bool invalid = WasInvalidByte(text, start, pos);
        char32_t upper = c;
        if (wordStart && !invalid) {
            // In both alphabets the capitals lie 0x20 below. The letter ё needs its own case, as
            // U+0451 - 0x20 would be "б".
            if ((c >= U'a' && c <= U'z') || (c >= 0x0430 && c <= 0x044F))
                upper = c - 0x20;
            else if (c == 0x0451) // ё
                upper = 0x0401;
        }
        if (upper != c)
            AppendUtf8(out, upper);
        else
            out.append(text.substr(start, pos - start));
        // The space, the dot and the underscore start a new word, a hyphen does not: "war
        // and_peace" becomes "War And_Peace". Other letters keep the case they had.
        wordStart = !invalid && (c == U' ' || c == U'.' || c == U'_');
    }
    return out;
}

std::string NewIdentifier() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    // Each call to the device supplies 32 bits, spread over four bytes, so four calls fill all 16.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t value = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens make the 36 reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

// --- Markup -----------------------------------------------------------------

std::size_t AppendXmlChar(std::string& out, std::string_view text, std::size_t pos) {
    // pos must lie inside the text. The result is the position after the character consumed,
    // whether or not anything was written, and the loops of the callers advance by it.
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows; the others are dropped.
        if (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r')
            out += static_cast<char>(lead);
        return pos + 1;
    }
    const std::size_t start = pos;
    const char32_t c = NextCodePoint(text, pos);
    if (WasInvalidByte(text, start, pos)) {
        // A surrogate's three bytes go as one character; the decoder rejects
        // them byte by byte.
        if (lead == 0xED && start + 2 < text.size() &&
            (static_cast<unsigned char>(text[start + 1]) & 0xE0) == 0xA0 &&
            (static_cast<unsigned char>(text[start + 2]) & 0xC0) == 0x80)
            return start + 3;
        // These bytes are U+FFFD, written once for each byte that did not decode, so the damage
        // remains visible.
        out += "\xEF\xBF\xBD";
        return pos;
    }
    if (IsXmlChar(c))
        out.append(text.substr(start, pos - start));
    return pos;
}

std::string XmlCharsOnly(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        pos = AppendXmlChar(out, text, pos);
    return out;
}

// Treats the text as plain characters, so an "&" is escaped even when it begins a reference:
// "&lt;" comes out as "&amp;lt;". EscapeXml is for text that may already hold references.
std::string EscapeXmlLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::string_view reference = XmlReference(text[i]); !reference.empty()) {
            out += reference;
            ++i;
        } else {
            i = AppendXmlChar(out, text, i);
        }
    }
    return out;
}

std::string EscapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '&') {
            const std::string_view rest = text.substr(i);
            // A known reference is copied whole, so text that has been escaped once passes through
            // a second time unchanged.
            if (const std::size_t length = KnownReferenceLength(rest); length > 0) {
                out += rest.substr(0, length);
                i += length;
            } else if (rest.starts_with("&nbsp;")) {
                // XML does not define this HTML name, so the no-break space is written as the
                // character itself, U+00A0.
                out += "\xC2\xA0";
                i += 6;
            } else {
                out += "&amp;";
                ++i;
            }
        } else if (const std::string_view reference = XmlReference(c); !reference.empty()) {
            out += reference;
            ++i;
        } else {
            i = AppendXmlChar(out, text, i);
        }
    }
    return out;
}

void AppendXmlAttributeValue(std::string& out, std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        // An XML parser turns literal line breaks and tabs in attribute values into spaces anyway;
        // writing spaces makes the stored value the one that is read back.
        if (c == '\t' || c == '\n' || c == '\r') {
            out += ' ';
            ++i;
        } else if (c != '>' && !XmlReference(c).empty()) {
            out += XmlReference(c);
            ++i;
        } else {
            i = AppendXmlChar(out, value, i);
        }
    }
}

std::string EscapeTagBrackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Ampersands and quotes are left alone, so references already in the text keep their
        // meaning.
        if (text[i] == '<' || text[i] == '>') {
            out += XmlReference(text[i]);
            ++i;
        } else {
            i = AppendXmlChar(out, text, i);
        }
    }
    return out;
}

// --- Links ------------------------------------------------------------------

std::string PercentDecode(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must exist and be valid, otherwise the "%" is copied as an ordinary
        // character: "100%" stays the same. "%2B" gives 2 * 16 + 11 = 43, a real "+".
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    std::string decoded = PercentDecode(text);
    if (decoded.empty())
        return std::string(text);
    // Links written by programs that did not use UTF-8 carry single-byte
    // Cyrillic; the program's own text stays UTF-8.
    return ToUtf8Lenient(decoded);
}

// --- Files and folders ------------------------------------------------------

std::string TextFileBytes(std::string text) {
    std::size_t at = text.find('\r');
    if (at == std::string::npos)
        return text;
    std::size_t out = at;
    // Compacts in place: out never gets ahead of at, so no unread byte is overwritten. "a\r\nb\rc"
    // becomes "a\nb\nc", one byte shorter.
    for (; at < text.size(); ++at) {
        if (text[at] == '\r') {
            text[out++] = '\n';
            if (at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
        } else {
            text[out++] = text[at];
        }
    }
    text.resize(out);
    return text;
}

bool WriteTextFile(const std::string& path, std::string_view text,
                   const TWriteErrorHandler& onError) {
    std::error_code ec;
    // A file standing where the folder should be is left to fail at opening,
    // so the user sees why.
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::exists(folder, ec)) {
        // Creates one level only, so the parent of this folder must exist already.
        fs::create_directory(folder, ec);
        // Existence is asked again instead of trusting ec, so a folder that another process made
        // in the meantime is accepted.
        if (!fs::exists(folder, ec))
            return false;
    }

    const TResult written = WriteFileBytes(path, TextFileBytes(std::string(text)));
    if (!written && onError)
        onError(written.Error());
    return written.IsOk();
}

TResult WriteFileBytes(const std::string& path, std::string_view bytes) {
    // A failure that leaves errno unset still needs a reason.
    const auto lastError = [] { return errno != 0 ? errno : EIO; };
    int error = 0;
    // Cleared first so that a value left by some earlier call is not reported as the reason.
    errno = 0;
    // "w" empties an existing file at once, and a write that fails later leaves the partial file
    // in place. "e" keeps the descriptor from being inherited by programs started with exec.
    TFilePtr file(std::fopen(path.c_str(), "wbe"));
    if (!file)
        return FailedWrite(path, lastError());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        error = lastError();
    // Buffered bytes may reach the disk only at closing, so a full disk can first show up here.
    // release keeps the deleter from closing the file twice, and an earlier write error takes
    // precedence.
    if (std::fclose(file.release()) != 0 && error == 0)
        error = lastError();
    return error == 0 ? TResult::Ok() : FailedWrite(path, error);
}

bool ReadFileToString(const std::string& path, std::string& contents) {
    contents.clear();
    TFilePtr file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return false;
    // One allocation of the file's size; a file that grows meanwhile is
    // still read to its end.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        contents.resize(static_cast<std::size_t>(info.st_size));
        // Cut to what was really read, in case the file became shorter after its size was taken.
        contents.resize(std::fread(contents.data(), 1, contents.size(), file.get()));
    }
    std::array<char, 65536> buffer;
    std::size_t count = 0;
    // Also does all the reading for pipes and for files that report size 0, as those under /proc
    // do.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        contents.append(buffer.data(), count);
    // On failure contents may hold the part read so far. A folder can be opened for reading but
    // fails at the first read, so it ends here as false.
    return std::ferror(file.get()) == 0;
}

// Reads up to most bytes; a shorter file gives what it has and still counts as success.
bool ReadFileHead(const std::string& path, std::size_t most, std::string& bytes) {
    bytes.clear();
    // Without a stream's buffer and locale: formats are told apart by a few
    // bytes, several times for each source.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A regular file needs no more than its own size. For anything else the size means nothing, so
    // the first allocation is limited to 64 KiB.
    bytes.resize(sized ? std::min<std::size_t>(static_cast<std::size_t>(info.st_size), most)
                       : std::min<std::size_t>(most, 65536));
    std::size_t have = 0;
    bool failed = false;
    while (have < most) {
        // A full buffer must grow before reading, since a read of zero bytes would look like the
        // end of the file. With a file of 100 bytes and most at 4096, it grows from 100 to 4096
        // and the next read confirms the end.
        if (have == bytes.size())
            bytes.resize(std::min(most, std::max<std::size_t>(2 * have, 4096)));
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        // A signal interrupted the call before any data came; this is no error of the file, so the
        // read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(have);
    return !failed;
}

bool FindFileInFolder(std::string_view lowerName, const std::string& folder, bool recurse) {
    return FindFileIn(folder, lowerName, recurse);
}

std::set<std::string> FileNamesInFolder(const std::string& folder, bool recurse) {
    std::set<std::string> names;
    CollectFileNames(folder, recurse, names);
    return names;
}

// Appends to list, so the entries already in it stay and several folders can be gathered by
// repeated calls.
void ListStyleSheets(std::vector<std::string>& list, const std::string& folder, bool recurse) {
    ListStyleSheetsIn(list, folder, recurse);
}

// Returns false and deletes nothing when the path is empty or is no folder. With removeFolder
// false the folder is emptied but stays.
bool DeleteFolderTree(const std::string& folder, bool clearAttributes, bool stopAtFirstFailure,
                      bool removeFolder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return false;
    // On this platform the entries of a folder are removable only when the
    // folder itself is writable.
    if (clearAttributes)
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    return DeleteTree(folder, clearAttributes, stopAtFirstFailure, removeFolder);
}

} // namespace qm
