// Import of an HTML source page into the working folder, with its pictures.

#include "markup/UHTMLParsProc.h"

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"
#include "markup/CssUrls.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qm {

namespace {

std::string ParamValue(const THTMLItem& tag, std::string_view lowerName, bool& found) {
    for (const THTMLParam& param : tag.Params())
        if (SameTextAscii(param.Name, lowerName)) {
            found = true;
            return std::string(param.Value);
        }
    found = false;
    return {};
}

bool IsRemoteLink(std::string_view link) {
    const std::string lower = LowerAscii(link.substr(0, 8));
    return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("//");
}

// True when path, with links resolved as far as it exists, lies inside folder.
bool StaysInside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    return std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end()).first ==
           base.end();
}

class THtmlImport {
public:
    THtmlImport(const std::string& source, const std::string& target)
        : source_(source), sourceFolder_(ExtractFilePath(source)),
          targetFolder_(ExtractFilePath(target)) {
        std::string name = LowerAscii(
            SafeFileName(SpacesToUnderscores(ExtractFileName(ChangeFileExt(source, "")))));
        if (name.empty())
            name = "images";
        const std::string folder = UniqueFolderName(targetFolder_ + name);
        imageFolderName_ = folder.substr(targetFolder_.size()) + "/";
    }

    std::string Run(const THTMLParser& parser) {
        std::string out;
        out.reserve(parser.Document().size());
        for (const THTMLItem& item : parser.Items()) {
            switch (item.Kind()) {
            case THTMLItemKind::THTMLText:
                out += item.View();
                break;
            case THTMLItemKind::THTMLComment:
                out += "<!--";
                out += item.View();
                out += "-->";
                break;
            case THTMLItemKind::THTMLServerScript:
                out += "<%";
                out += item.View();
                out += "%>";
                break;
            case THTMLItemKind::THTMLTag:
                if (SameTextAscii(item.Name(), "img"))
                    out += ImportImage(item);
                else
                    out += WriteCopyTag(item, NewStyle(item));
                break;
            }
        }
        return out;
    }

private:
    void Log(const std::string& reference, std::string_view why) const {
        AddLogLine(source_ + " : picture " + reference + " " + std::string(why));
    }

    std::string ImportImage(const THTMLItem& tag) {
        bool hasSrc = false;
        const std::string src = ParamValue(tag, "src", hasSrc);
        const std::string reference = UrlDecode(StripQuoteSlash(ToSlashes(src)));
        const TNewStyle style = NewStyle(tag);
        if (reference.empty())
            return WriteCopyTag(tag, style);

        if (IsRemoteLink(reference)) {
            // A book must not depend on the network: the picture goes, its
            // description stays as text.
            Log(reference, "is remote, left out");
            bool hasAlt = false;
            return EscapeTagBrackets(StripQuoteSlash(ParamValue(tag, "alt", hasAlt)));
        }
        const std::optional<std::string> copy = ImportPicture(reference);
        if (!copy)
            return WriteImgTagWithoutSrc(tag, style);
        return WriteImportedImgTag(tag, *copy, style);
    }

    // A style attribute keeps the pictures its urls name, imported like those
    // of img tags; a declaration whose picture stays out goes with it.
    TNewStyle NewStyle(const THTMLItem& tag) {
        bool hasStyle = false;
        const std::string style = ParamValue(tag, "style", hasStyle);
        if (!hasStyle || LowerAscii(style).find("url") == std::string::npos)
            return std::nullopt;
        const std::string rewritten = RewriteCssUrls(
            style, [this](const std::string& url, TCssUrlUse use) -> std::optional<std::string> {
                if (use != TCssUrlUse::Value)
                    return std::nullopt;
                const std::string reference = UrlDecode(url);
                if (IsRemoteLink(reference)) {
                    Log(reference, "is remote, left out");
                    return std::nullopt;
                }
                return ImportPicture(reference);
            });
        return std::string(Trim(rewritten));
    }

    // Copies the picture a reference names into the working folder under a
    // safe, unique name with the extension its bytes call for; the new
    // reference, or nothing (with a log line). A saved site's pictures often
    // lie above the page ("../images/up.gif"); those go to the page's own
    // picture folder.
    std::optional<std::string> ImportPicture(std::string reference) {
        // "./name" is a plain relative reference.
        while (reference.starts_with("./"))
            reference.erase(0, 2);
        if (reference.empty() || reference.front() == '/' ||
            reference.find(':') != std::string::npos) {
            Log(reference, "is not a file beside the page, not imported");
            return std::nullopt;
        }
        const fs::path normal = fs::path(reference).lexically_normal();
        const std::string relative = normal.generic_string();
        const bool above = normal.empty() || *normal.begin() == "..";
        std::string folder = imageFolderName_;
        if (!above && relative.find('/') != std::string::npos) {
            const std::string safe = SafeRelativePath(relative);
            const std::size_t slash = safe.rfind('/');
            folder =
                slash == std::string::npos ? std::string() : LowerAscii(safe.substr(0, slash + 1));
        }

        const fs::path picture = fs::path(sourceFolder_.empty() ? "." : sourceFolder_) / reference;
        const TForeignFile file = ReadForeignFile(picture.string(), TForeignKind::Picture);
        if (!file.Refusal.empty()) {
            Log(reference, file.Refusal + ", not imported");
            return std::nullopt;
        }
        // Named by what the bytes are: a JPEG saved as ".png" is still a JPEG.
        const std::string fileName =
            PictureNameFor(LowerAscii(SafeFileName(SpacesToUnderscores(ExtractFileName(relative)))),
                           *file.Picture);
        // Shortened folder names may end up as ".." or start at the root.
        const std::string newName = targetFolder_ + folder + fileName;
        if (ExtractFileName(fileName).size() <= ExtractFileExt(fileName).size() || folder.empty() ||
            LeavesFolder(folder) || !StaysInside(targetFolder_, newName)) {
            Log(reference, "has no usable name, not imported");
            return std::nullopt;
        }
        std::error_code ec;
        fs::create_directories(targetFolder_ + folder, ec);
        if (!fs::is_directory(targetFolder_ + folder, ec)) {
            Log(reference, "has no folder to go to, not imported");
            return std::nullopt;
        }
        const std::string copy = UniqueFileName(newName);
        if (const TResult written = WriteFileBytes(copy, file.Bytes); !written) {
            Log(reference, "can not be copied, not imported : " + written.Error());
            return std::nullopt;
        }
        return ToSlashes(copy.substr(targetFolder_.size()));
    }

    std::string source_;
    std::string sourceFolder_;
    std::string targetFolder_;
    std::string imageFolderName_;
};

} // namespace

TResult ImportHtmlSource(const std::string& source, const std::string& target) {
    std::string bytes;
    if (!ReadFileToString(source, bytes))
        return TResult::Failed(source + " : can not read");
    std::string charset;
    bool hadErrors = false;
    bool misdeclared = false;
    const std::string text = DecodeHtmlSource(bytes, &charset, &hadErrors, &misdeclared);
    if (misdeclared)
        AddLogLine(source + " : says it is UTF-8 but is not; read as " + charset);
    if (hadErrors)
        AddLogLine(source + " : text is not valid " + charset + ", undecodable bytes left out");

    THTMLParser parser;
    parser.LoadDocument(PrepareLines(text));
    parser.Parse();
    if (parser.Count() == 0)
        return TResult::Failed(source + " : holds no markup");

    THtmlImport import(source, target);
    const std::string page = import.Run(parser);
    std::string failure;
    if (!WriteTextFile(target, page,
                       [&failure](const std::string& message) { failure = message; })) {
        return TResult::Failed(target + " can not create" +
                               (failure.empty() ? "" : " : " + failure));
    }
    return TResult::Ok();
}

} // namespace qm
