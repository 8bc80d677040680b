/*
 * Turns a list of chosen style sheets into link lines, lists of urls and finished copies inside a
 * book. For the copies, CopySheet and Resource call each other: a sheet's urls are settled and
 * their files delivered before the sheet itself is written, so imported sheets land before the one
 * that names them. One object serves the whole list and carries names taken, paths visited and
 * lines logged from sheet to sheet; its record is saved last. The url scanner is a separate path
 * that reads line by line and changes no file.
 */
#include "core/UStyles.h"

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "jobs/LogLines.h"
#include "markup/CssUrls.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace qm {

namespace {

// ReplacePlaceholder ignores ASCII case, so a link template that spells this in capitals is filled
// as well.
constexpr std::string_view PageStylePlaceholder = "#pagestyle#";

// Only the file name of a style sheet entry is used; "." and ".." name folders.
bool IsUsableSheetName(std::string_view name) {
    // Joined to a folder, such a name would give the folder itself or its parent instead of a
    // sheet.
    return !name.empty() && name != "." && name != "..";
}

// The error_code overload reports a failed lookup as false instead of throwing, so a file that
// cannot be examined counts as absent.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Looks at the entry itself, not at what a link points to: a link whose target is missing still
// occupies the name, though exists() on the path alone would call it free.
bool PathTaken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Compares the whole line. A url refused ten times in one sheet is logged once, but refused in two
// sheets it is logged twice, because the sheet's path is part of the line.
void LogOnce(std::vector<std::string>& logged, const std::string& line) {
    if (std::find(logged.begin(), logged.end(), line) != logged.end())
        return;
    logged.push_back(line);
    AddLogLine(line);
}

std::string UnsafeLine(std::string_view value) {
    return std::string(value) + " : unsafe path skipped";
}

// The declarations of the current rule and where the url value stands in
// them. Pieces are only ever appended until the rule ends, so each search
// resumes where the previous one stopped and a long block stays linear.
class TDeclarations {
public:
    // Looks for "url", then "(", then ")" and ";", going on to the next only when the one before
    // is known. A position once found stays until Reset, so the first url of a block is the one
    // kept.
    void Add(std::string_view piece) {
        std::size_t searched = Text.size();
        Text += piece;
        if (UrlPos == npos) {
            // Going back two characters finds a "url" split between two pieces, such as "ur"
            // followed by "l(a.ttf)".
            UrlPos = Text.find("url", searched >= 2 ? searched - 2 : 0);
            if (UrlPos == npos)
                return;
            searched = UrlPos + 3;
        }
        if (OpenPos == npos) {
            // The "(" need not follow directly, so "url (" is found too.
            OpenPos = Text.find('(', std::max(searched, UrlPos + 3));
            if (OpenPos == npos)
                return;
            searched = OpenPos + 1;
        }
        // Starts behind the "(" if this call found it, otherwise at the old end of the text, since
        // what lies before has been searched already.
        const std::size_t from = std::max(searched, OpenPos + 1);
        if (ClosePos == npos)
            ClosePos = Text.find(')', from);
        if (SemicolonPos == npos)
            SemicolonPos = Text.find(';', from);
    }

    // The positions are offsets into Text, so they have to be cleared together with it.
    void Reset() { *this = TDeclarations(); }

    // The value after the first "url" and "(", up to ")" or else ";".
    bool UrlValue(std::string& value) const {
        if (OpenPos == npos)
            return false;
        // For "src:url(a.ttf);" the "(" is at 7 and the ")" at 13, so the five characters from 8
        // give "a.ttf". With neither end in sight the value is what has arrived so far, and a
        // later piece may lengthen it.
        const std::size_t end = ClosePos != npos       ? ClosePos
                                : SemicolonPos != npos ? SemicolonPos
                                                       : Text.size();
        value = Trim(std::string_view(Text).substr(OpenPos + 1, end - OpenPos - 1));
        return true;
    }

private:
    static constexpr std::size_t npos = std::string::npos;
    std::string Text;
    std::size_t UrlPos = npos;
    std::size_t OpenPos = npos;
    std::size_t ClosePos = npos;
    // Counts only while no ")" is known, so the ";" within "url(data:a;b)" does not cut the value
    // short once the ")" is there.
    std::size_t SemicolonPos = npos;
};

// Hands each line to `fn` without its break. An empty line arrives as an empty view, and a break
// at the very end starts no further line: "a\r\nb\n" gives "a" and "b".
template <typename Fn> void ForEachLine(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, end - start));
        start = end + 1;
        // Without this step the LF of a CR LF pair would be reported as an empty line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

} // namespace

// The template is read once, before the list is looked at, so a missing template file calls
// `restore` even when the list is empty.
std::string StyleLinks(const std::string& linkTemplatePath, const std::vector<std::string>& cssList,
                       const TRestoreTemplate& restore) {
    const std::string link = ReadOneLineTemplate(linkTemplatePath, TTemplateKind::LinkRel, restore);
    std::string result;
    bool first = true;
    for (const std::string& entry : cssList) {
        // Separates groups: "a.css", "", "b.css" gives two links with no line break between them.
        if (entry.empty()) {
            first = true;
            continue;
        }
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name))
            continue;
        std::string line = link;
        // The name becomes part of the page's markup, where a bare "&" from a file name would
        // break the XML.
        ReplacePlaceholder(line, PageStylePlaceholder, EscapeXmlLiteral(name));
        if (!first)
            result += '\n';
        result += line;
        // Cleared only after a link has been added, so an unusable entry at the front leaves no
        // stray line break.
        first = false;
    }
    return result;
}

// Works in list order and appends only; what `fontList` already holds stays, and repeated values
// are not filtered.
void CollectFontUrls(const std::vector<std::string>& cssList, const std::string& templatesDir,
                     std::vector<std::string>& fontList) {
    std::error_code ec;
    if (!fs::is_directory(templatesDir, ec))
        return;
    for (const std::string& entry : cssList) {
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name))
            continue;
        // Joined without a separator, so `templatesDir` has to end with a slash.
        const std::string path = templatesDir + name;
        if (IsRegularFile(path))
            ScanCssUrls(path, fontList);
    }
}

namespace {

// Sheets of the list have depth 0 and each import adds one. A sheet at depth 7 may still import,
// one at depth 8 may not, so a chain reaches eight sheets below its start.
constexpr int MaxImportDepth = 8;

// A colon counts only before the first slash: "data:x" has a scheme, "fonts/a:b.ttf" has none.
// Without a slash, find gives npos, which is greater than the position of a colon.
bool HasScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    return colon != std::string_view::npos && colon < url.find('/');
}

// Puts chosen style sheets into the book with what their urls name, each
// judged by its bytes; a url that names nothing the book can hold is taken
// out of the sheet with its declaration or @import rule.
class TSheetCopy {
public:
    // Folder name, callback and writers are kept as references and `inMemory` as a pointer, so
    // what the caller passes has to outlive this object. The record gets a path only when
    // `inMemory` is given.
    TSheetCopy(const std::string& templatesDir,
               const std::function<void(const std::string&)>& addManifestItem,
               std::vector<TBundledEntry>* inMemory, const TSheetWriter& writeSheet,
               const TFileWriter& writeFile)
        : TemplatesDir(templatesDir), AddManifestItem(addManifestItem), InMemory(inMemory),
          WriteSheet(writeSheet), WriteFile(writeFile),
          Record(inMemory ? TemplatesDir + "fonts/" + std::string(OwnFileRecordName)
                          : std::string(),
                 OwnFilesVersion()) {}

    // What the record learned is kept for the next book.
    void SaveRecord() { Record.Save(); }

    // The sheet's text with its urls settled, written to target. Its urls
    // name files in `home`, or beside the sheet when that is empty.
    bool CopySheet(const std::string& source, const std::string& text, const fs::path& target,
                   int depth, const std::string& home = {}) {
        std::error_code ec;
        // Entered before the urls are rewritten, so that an @import leading back to this sheet is
        // found in Visited and the recursion ends.
        Visited.push_back(fs::weakly_canonical(source, ec).string());
        const fs::path sourceDir = home.empty() ? fs::path(source).parent_path() : fs::path(home);
        // Imports are resolved against `home`, so a cycle would come back under the path there and
        // not under `source`; both paths are noted.
        if (!home.empty())
            Visited.push_back(
                fs::weakly_canonical(sourceDir / fs::path(source).filename(), ec).string());
        const fs::path bookDir = target.parent_path();
        // The sheet's name is its own before a sheet it imports takes one.
        if (Taken(target))
            return false;
        Sheets.insert(target.string());
        // Resource may call CopySheet again for an @import, so this returns only when the whole
        // tree below the sheet has been dealt with.
        std::string rewritten = RewriteCssUrls(text, [&](const std::string& url, TCssUrlUse use) {
            return Resource(url, use, source, sourceDir, bookDir, depth);
        });
        bool written = false;
        if (WriteSheet) {
            written = WriteSheet(target.string(), std::move(rewritten));
        } else {
            fs::create_directories(bookDir, ec);
            written = WriteFileBytes(target.string(), rewritten).IsOk();
        }
        // Gives the name up again, so that Taken no longer reports it on behalf of this sheet.
        if (!written) {
            Sheets.erase(target.string());
            return false;
        }
        // Registered after a successful write only, and so after the files its urls brought along.
        AddManifestItem(target.string());
        return true;
    }

    // A name can be in use in three places: on disk, in the packer's list, or by a sheet handed to
    // WriteSheet, which may not be on disk.
    bool Taken(const fs::path& target) const {
        return PathTaken(target) || Listed(target) != nullptr || Sheets.contains(target.string());
    }

    // Compares the path as text, so a target has to be spelled the same way as when it was listed.
    // Gives null when no list was passed.
    const TPreDeflated* Listed(const fs::path& target) const {
        if (InMemory)
            for (const TBundledEntry& entry : *InMemory)
                if (entry.Name == target.string())
                    return entry.File;
        return nullptr;
    }

    // Goes by content alone, so a built-in file is recognised under another name too.
    static const TPreDeflated* OwnFile(std::string_view bytes) {
        for (const TPreDeflated& own : PreDeflatedFiles())
            if (own.Data == bytes)
                return &own;
        return nullptr;
    }

    // Public because CopyStylesAndFonts logs through the same list.
    std::vector<std::string> Logged;

private:
    // Returns the empty result itself, so that Resource can log and give up in one statement.
    std::optional<std::string> Refuse(const std::string& sheet, const std::string& url,
                                      const std::string& why) {
        LogOnce(Logged, sheet + " : " + LoggedReference(url) + " : " + why +
                            ", left out of the style sheet");
        return std::nullopt;
    }

    // Turns a url into a name relative to `bookDir`. First the path is checked, then the bytes are
    // found and judged, then a free name is chosen, and last the file is delivered as a sheet, a
    // list entry or a written file. Until then nothing is registered, so a refusal before that
    // point leaves the book as it was.
    std::optional<std::string> Resource(const std::string& url, TCssUrlUse use,
                                        const std::string& sheet, const fs::path& sourceDir,
                                        const fs::path& bookDir, int depth) {
        // Decoded before the checks, so that "%2Fa.ttf" is judged as the absolute path it stands
        // for.
        const std::string decoded = ToSlashes(UrlDecode(url));
        if (HasScheme(decoded) || decoded.starts_with('/') || decoded.starts_with('#'))
            return Refuse(sheet, url, "not a file of the book");
        // Folds "a/../b.ttf" into "b.ttf". In a relative path a ".." that remains then stands at
        // the front, which the test for `inside` relies on.
        const fs::path relative = fs::path(decoded).lexically_normal();
        // Catches an empty url and one that ends in a slash, such as "fonts/".
        if (!relative.has_filename())
            return Refuse(sheet, url, "not a file");
        const std::string source = (sourceDir / relative).string();
        TForeignFile file;
        const TPreDeflated* own = nullptr;
        if (use == TCssUrlUse::Import) {
            if (depth >= MaxImportDepth)
                return Refuse(sheet, url, "imports nested too deep");
            std::error_code ec;
            // Visited holds canonical paths, so a sheet reached through a link or another spelling
            // is still recognised.
            const std::string canonical = fs::weakly_canonical(source, ec).string();
            if (std::find(Visited.begin(), Visited.end(), canonical) != Visited.end())
                return Refuse(sheet, url, "imports itself");
            file = ReadForeignFile(source, TForeignKind::StyleSheet);
        } else {
            // A font of the bundled sheets is taken from the fonts folder by its name.
            const std::string fontFile = TemplatesDir + "fonts/" + relative.filename().string();
            if (InMemory) {
                // One of the program's own, as it was installed, is packed from
                // its built-in form: compared where it lies rather than read.
                TForeignMatch match =
                    MatchForeignFile(source, TForeignKind::PictureOrFont, OwnFiles(), &Record);
                // Only a missing file is sought in the fonts folder; one refused for another
                // reason is not replaced. The test goes by the wording of the refusal, so that
                // text must not change on one side alone.
                if (match.Refusal == "does not exist")
                    match = MatchForeignFile(fontFile, TForeignKind::Font, OwnFiles(), &Record);
                // The index belongs to the list from OwnFiles(); it fits PreDeflatedFiles() only
                // because both have the same order.
                if (match.Index) {
                    own = &PreDeflatedFiles()[*match.Index];
                    file.Extension = std::move(match.Extension);
                    file.Picture = match.Picture;
                }
            }
            // A refusal from the match is not carried over; the reading here decides afresh.
            if (!own) {
                file = ReadForeignFile(source, TForeignKind::PictureOrFont);
                if (file.Refusal == "does not exist")
                    file = ReadForeignFile(fontFile, TForeignKind::Font);
            }
        }
        if (!file.Refusal.empty())
            return Refuse(sheet, url, file.Refusal);
        // A view into the built-in data or into `file`, which must therefore stay unchanged while
        // `bytes` is in use.
        const std::string_view bytes = own ? own->Data : std::string_view(file.Bytes);

        // Below the sheet it keeps its place; above it, it goes beside the sheet.
        const bool inside = *relative.begin() != "..";
        std::string name = inside ? relative.generic_string() : relative.filename().string();
        // Done before the search for a free name, since the new extension may lead to a name
        // already in use.
        name = WithExtension(name, file);
        fs::path target = bookDir / name;
        if (Taken(target)) {
            const TPreDeflated* listed = Listed(target);
            // An imported sheet is not compared, because the book holds its rewritten text, which
            // can differ from the source.
            if (use != TCssUrlUse::Import &&
                (listed ? listed->Data == bytes : ReadFile(target) == bytes))
                return name; // another sheet brought the same file
            // Sheets held for the packer and bundled fonts are not on disk.
            target = UniqueFileName(target.string(),
                                    [this](const std::string& name) { return Taken(name); });
            // The sheet has to name the file as it is really called now, seen from the sheet's own
            // folder and with "/" as separator.
            name = target.lexically_relative(bookDir).generic_string();
        }
        if (use == TCssUrlUse::Import) {
            // Passes no `home`, so the urls of the imported sheet are resolved beside its own
            // source. CopySheet also registers it.
            if (!CopySheet(source, file.Bytes, target, depth + 1))
                return Refuse(sheet, url, "could not be written");
            return name;
        }
        // A file with Picture set goes on to the write below, even when it matched a built-in one.
        if (InMemory && !file.Picture) {
            // Written only to be read back by the packer, which has it built in.
            if (!own)
                own = OwnFile(bytes);
            if (own) {
                // From here on Listed finds the path, which keeps the name taken although nothing
                // is on disk.
                InMemory->push_back({target.string(), own});
                AddManifestItem(target.string());
                return name;
            }
        }
        bool written = false;
        if (WriteFile) {
            written = WriteFile(target.string(), bytes);
        } else {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            written = WriteFileBytes(target.string(), bytes).IsOk();
        }
        if (!written)
            return Refuse(sheet, url, "could not be written");
        AddManifestItem(target.string());
        return name;
    }

    // The bytes of the program's own files, in the order of PreDeflatedFiles.
    std::span<const std::string_view> OwnFiles() {
        // Filled on first use and then kept; the views copy no bytes.
        if (OwnBytes.empty())
            for (const TPreDeflated& file : PreDeflatedFiles())
                OwnBytes.push_back(file.Data);
        return OwnBytes;
    }

    // Changes with any of the program's own files, so that a record of
    // another build's files is never taken for this one's.
    static std::string OwnFilesVersion() {
        // Two files of 10 and 20 bytes with checksums 7 and 9 give "10:7 20:9 ", so a change of
        // order shows as well.
        std::string version;
        for (const TPreDeflated& file : PreDeflatedFiles())
            version += std::to_string(file.Data.size()) + ':' + std::to_string(file.Crc) + ' ';
        return version;
    }

    // Makes the extension agree with what the bytes were found to be. ".ttf" and ".otf" pass for
    // each other and case is ignored, but "a.woff" with the extension ".ttf" found becomes
    // "a.ttf".
    static std::string WithExtension(const std::string& name, const TForeignFile& file) {
        if (file.Picture)
            return PictureNameFor(name, *file.Picture);
        const std::string ext = LowerAscii(ExtractFileExt(name));
        const bool trueType = file.Extension == ".ttf" || file.Extension == ".otf";
        if (ext == file.Extension || (trueType && (ext == ".ttf" || ext == ".otf")))
            return name;
        return ChangeFileExt(name, file.Extension);
    }

    // An unreadable file gives an empty string, which equals no file with content, so Resource
    // then looks for another name.
    static std::string ReadFile(const fs::path& path) {
        std::string bytes;
        return ReadFileToString(path.string(), bytes) ? bytes : std::string();
    }

    const std::string& TemplatesDir;
    const std::function<void(const std::string&)>& AddManifestItem;
    // Null switches off the matching against built-in files altogether, and everything is read and
    // written.
    std::vector<TBundledEntry>* InMemory;
    const TSheetWriter& WriteSheet;
    const TFileWriter& WriteFile;
    // The sheets put into the book, which may not be on disk.
    std::set<std::string> Sheets;
    std::vector<std::string_view> OwnBytes;
    std::vector<std::string> Visited;
    // Its initializer reads TemplatesDir, so it must stay declared after that member.
    TOwnFileRecord Record;
};

} // namespace

// A sheet that is missing, already in the book or refused does not stop those after it.
void CopyStylesAndFonts(const std::vector<std::string>& cssList, const std::string& templatesDir,
                        const std::string& oebpsDir,
                        const std::function<void(const std::string& path)>& addManifestItem,
                        const std::map<std::string, std::string>& sheetFolders,
                        std::vector<TBundledEntry>* inMemory, const TSheetWriter& writeSheet,
                        const TFileWriter& writeFile) {
    std::error_code ec;
    if (!fs::is_directory(templatesDir, ec))
        return;
    TSheetCopy copy(templatesDir, addManifestItem, inMemory, writeSheet, writeFile);
    for (const std::string& entry : cssList) {
        if (entry.empty())
            continue;
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name)) {
            // Only a malformed entry ends in "." or ".."; it names no file.
            LogOnce(copy.Logged, UnsafeLine(entry));
            continue;
        }
        const std::string source = templatesDir + name;
        const std::string target = oebpsDir + name;
        // Tested before reading, so a repeated entry costs no read. A name already given to an
        // imported sheet counts as taken too.
        if (!IsRegularFile(source) || copy.Taken(target))
            continue;
        const TForeignFile sheet = ReadForeignFile(source, TForeignKind::StyleSheet);
        if (!sheet.Refusal.empty()) {
            LogOnce(copy.Logged, source + " : " + sheet.Refusal + ", style sheet left out");
            continue;
        }
        // Looked up by bare file name, so the keys must carry no folder.
        const auto home = sheetFolders.find(name);
        copy.CopySheet(source, sheet.Bytes, target, 0,
                       home == sheetFolders.end() ? std::string() : home->second);
    }
    copy.SaveRecord();
}

// A missing or unreadable file leaves `fontList` as it was.
void ScanCssUrls(const std::string& cssPath, std::vector<std::string>& fontList) {
    if (!IsRegularFile(cssPath))
        return;
    std::string contents;
    if (ReadFileToString(cssPath, contents))
        ScanCssUrlsInText(contents, fontList);
}

// Two things carry over from line to line: `depth` for an open comment and `inBlock` for an open
// rule.
void ScanCssUrlsInText(std::string_view contents, std::vector<std::string>& fontList) {
    // Selectors play no part in finding urls, so only declarations are kept.
    TDeclarations declarations;
    bool inBlock = false;
    int depth = 0;
    std::string kept;
    std::string value;
    ForEachLine(contents, [&](std::string_view line) {
        StripCssComments(line, kept, depth);
        // Returns before the push below, so a line of which nothing is kept does not repeat the
        // value of an open block.
        if (kept.empty())
            return;
        std::string_view rest = kept;
        while (!rest.empty()) {
            const std::size_t open = rest.find('{');
            // Text counts only behind a "{", or from the start of the line while a rule is open;
            // the rest is selector text and is dropped.
            if (open != std::string_view::npos || inBlock) {
                if (open != std::string_view::npos)
                    rest.remove_prefix(open + 1);
                const std::size_t close = rest.find('}');
                if (close != std::string_view::npos) {
                    // The rule ends on this line; what it declared is gone.
                    rest.remove_prefix(close + 1);
                    declarations.Reset();
                    inBlock = false;
                } else {
                    declarations.Add(CleanCssPiece(rest));
                    inBlock = true;
                    rest = {};
                }
            } else {
                rest = {};
            }
        }
        // Runs once per line, so a url followed by two more lines before the "}" is appended three
        // times.
        if (declarations.UrlValue(value))
            fontList.push_back(value);
    });
}

void StripCssComments(std::string_view line, std::string& output, int& depth) {
    output.clear();
    std::string_view rest = line;
    for (;;) {
        if (depth <= 0) {
            const std::size_t open = rest.find("/*");
            if (open == std::string_view::npos) {
                output += rest;
                return;
            }
            output += rest.substr(0, open);
            depth = 1;
            rest.remove_prefix(open + 2);
        } else {
            const std::size_t close = rest.find("*/");
            // `depth` stays above 0, so the next line begins inside the comment.
            if (close == std::string_view::npos)
                return;
            rest.remove_prefix(close + 2);
            depth = std::max(0, depth - 1);
        }
    }
}

std::string CleanCssPiece(std::string_view text) {
    std::string piece(text);
    // Only the marks go; the text between them stays.
    if (const std::size_t p = piece.find("<!--"); p != std::string::npos)
        piece.erase(p, 4);
    if (const std::size_t p = piece.find("-->"); p != std::string::npos)
        piece.erase(p, 3);
    const std::size_t open = piece.find("/*");
    if (open == std::string::npos)
        return piece;
    // Only a "*/" after the opening one closes it.
    const std::size_t close = piece.find("*/", open + 2);
    // A comment left open takes the rest of the piece with it.
    if (close == std::string::npos) {
        piece.resize(open);
        return piece;
    }
    return piece.substr(0, open) + " " + piece.substr(close + 2);
}

} // namespace qm
