#include "core/UStyles.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr std::string_view PageStylePlaceholder = "#pagestyle#";

// Only the file name of a style sheet entry is used; "." and ".." name folders.
bool IsUsableSheetName(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool PathTaken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Creates the target's folder when missing (one level only, as the book's
// folders are flat) and copies without overwriting.
bool CopyNewFile(const std::string& source, const fs::path& target) {
    std::error_code ec;
    const fs::path folder = target.parent_path();
    if (!fs::exists(folder, ec))
        fs::create_directory(folder, ec);
    if (!fs::is_directory(folder, ec) || PathTaken(target))
        return false;
    return fs::copy_file(source, target, fs::copy_options::none, ec) && !ec;
}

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
    void Add(std::string_view piece) {
        std::size_t searched = Text.size();
        Text += piece;
        if (UrlPos == npos) {
            UrlPos = Text.find("url", searched >= 2 ? searched - 2 : 0);
            if (UrlPos == npos)
                return;
            searched = UrlPos + 3;
        }
        if (OpenPos == npos) {
            OpenPos = Text.find('(', std::max(searched, UrlPos + 3));
            if (OpenPos == npos)
                return;
            searched = OpenPos + 1;
        }
        const std::size_t from = std::max(searched, OpenPos + 1);
        if (ClosePos == npos)
            ClosePos = Text.find(')', from);
        if (SemicolonPos == npos)
            SemicolonPos = Text.find(';', from);
    }

    void Reset() { *this = TDeclarations(); }

    // The value after the first "url" and "(", up to ")" or else ";".
    bool UrlValue(std::string& value) const {
        if (OpenPos == npos)
            return false;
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
    std::size_t SemicolonPos = npos;
};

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
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

} // namespace

std::string StyleLinks(const std::string& linkTemplatePath, const std::vector<std::string>& cssList,
                       const TRestoreTemplate& restore) {
    const std::string link = ReadOneLineTemplate(linkTemplatePath, TTemplateKind::LinkRel, restore);
    std::string result;
    bool first = true;
    for (const std::string& entry : cssList) {
        if (entry.empty()) {
            first = true;
            continue;
        }
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name))
            continue;
        std::string line = link;
        ReplacePlaceholder(line, PageStylePlaceholder, EscapeXmlLiteral(name));
        if (!first)
            result += '\n';
        result += line;
        first = false;
    }
    return result;
}

void CollectFontUrls(const std::vector<std::string>& cssList, const std::string& templatesDir,
                     std::vector<std::string>& fontList) {
    std::error_code ec;
    if (!fs::is_directory(templatesDir, ec))
        return;
    for (const std::string& entry : cssList) {
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name))
            continue;
        const std::string path = templatesDir + name;
        if (IsRegularFile(path))
            ScanCssUrls(path, fontList);
    }
}

void CopyStylesAndFonts(const std::vector<std::string>& cssList, const std::string& templatesDir,
                        const std::string& oebpsDir,
                        const std::function<void(const std::string& path)>& addManifestItem) {
    std::error_code ec;
    if (!fs::is_directory(templatesDir, ec))
        return;
    std::vector<std::string> logged;
    std::vector<std::string> fontList;
    for (const std::string& entry : cssList) {
        if (entry.empty())
            continue;
        const std::string name = ExtractFileName(entry);
        if (!IsUsableSheetName(name)) {
            // Only a malformed entry ends in "." or ".."; it names no file.
            LogOnce(logged, UnsafeLine(entry));
            continue;
        }
        const std::string source = templatesDir + name;
        if (!IsRegularFile(source))
            continue;
        std::vector<std::string> urls;
        ScanCssUrls(source, urls);
        const std::string target = oebpsDir + name;
        if (!PathTaken(target) && CopyNewFile(source, target)) {
            addManifestItem(target);
            // Reported when the sheet enters the book, not on every later page.
            for (const std::string& url : urls)
                if (LeavesFolder(url))
                    LogOnce(logged, UnsafeLine(url));
        }
        fontList.insert(fontList.end(), urls.begin(), urls.end());
    }

    const std::string fontsDir = templatesDir + "fonts/";
    for (const std::string& url : fontList) {
        if (url.empty() || LeavesFolder(url))
            continue;
        const std::string source = fontsDir + ExtractFileName(url);
        if (!IsRegularFile(source))
            continue;
        const fs::path relative = fs::path(url).lexically_normal();
        if (relative.empty() || !relative.has_filename())
            continue;
        const std::string target = oebpsDir + relative.string();
        if (!PathTaken(target) && CopyNewFile(source, target))
            addManifestItem(target);
    }
}

void ScanCssUrls(const std::string& cssPath, std::vector<std::string>& fontList) {
    if (!IsRegularFile(cssPath))
        return;
    std::string contents;
    if (ReadFileToString(cssPath, contents))
        ScanCssUrlsInText(contents, fontList);
}

void ScanCssUrlsInText(std::string_view contents, std::vector<std::string>& fontList) {
    // Selectors play no part in finding urls, so only declarations are kept.
    TDeclarations declarations;
    bool inBlock = false;
    int depth = 0;
    std::string kept;
    std::string value;
    ForEachLine(contents, [&](std::string_view line) {
        StripCssComments(line, kept, depth);
        if (kept.empty())
            return;
        std::string_view rest = kept;
        while (!rest.empty()) {
            const std::size_t open = rest.find('{');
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
            if (close == std::string_view::npos)
                return;
            rest.remove_prefix(close + 2);
            depth = std::max(0, depth - 1);
        }
    }
}

std::string CleanCssPiece(std::string_view text) {
    std::string piece(text);
    if (const std::size_t p = piece.find("<!--"); p != std::string::npos)
        piece.erase(p, 4);
    if (const std::size_t p = piece.find("-->"); p != std::string::npos)
        piece.erase(p, 3);
    const std::size_t open = piece.find("/*");
    if (open == std::string::npos)
        return piece;
    // Only a "*/" after the opening one closes it.
    const std::size_t close = piece.find("*/", open + 2);
    if (close == std::string::npos) {
        piece.resize(open);
        return piece;
    }
    return piece.substr(0, open) + " " + piece.substr(close + 2);
}

} // namespace qm
