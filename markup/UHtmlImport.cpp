// Import of an HTML source page into the working folder, with its pictures.

#include "markup/UHTMLParsProc.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"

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
                    out += WriteCopyTag(item);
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
        std::string reference = UrlDecode(StripQuoteSlash(ToSlashes(src)));
        if (reference.empty())
            return WriteCopyTag(tag);

        if (IsRemoteLink(reference)) {
            // A book must not depend on the network: the picture goes, its
            // description stays as text.
            Log(reference, "is remote, left out");
            bool hasAlt = false;
            return EscapeTagBrackets(StripQuoteSlash(ParamValue(tag, "alt", hasAlt)));
        }
        // "./name" is a plain relative reference.
        while (reference.starts_with("./"))
            reference.erase(0, 2);
        if (LeavesFolder(reference)) {
            Log(reference, "lies outside the page's folder, not imported");
            return WriteImgTagWithoutSrc(tag);
        }
        if (reference.empty() || IsExternalLink(reference)) {
            Log(reference, "is not a file beside the page, not imported");
            return WriteImgTagWithoutSrc(tag);
        }

        const std::string fileName =
            LowerAscii(SafeFileName(SpacesToUnderscores(ExtractFileName(reference))));
        std::string folder = imageFolderName_;
        if (reference.find('/') != std::string::npos) {
            const std::string safe = SafeRelativePath(reference);
            const std::size_t slash = safe.rfind('/');
            folder =
                slash == std::string::npos ? std::string() : LowerAscii(safe.substr(0, slash + 1));
        }
        // Shortened folder names may end up as ".." or start at the root.
        const std::string newName = targetFolder_ + folder + fileName;
        if (fileName.empty() || folder.empty() || LeavesFolder(folder) ||
            !StaysInside(targetFolder_, newName)) {
            Log(reference, "has no usable name, not imported");
            return WriteImgTagWithoutSrc(tag);
        }
        const fs::path picture = fs::path(sourceFolder_.empty() ? "." : sourceFolder_) / reference;
        if (!StaysInside(sourceFolder_.empty() ? "." : sourceFolder_, picture)) {
            Log(reference, "lies outside the page's folder, not imported");
            return WriteImgTagWithoutSrc(tag);
        }

        std::error_code ec;
        fs::create_directories(targetFolder_ + folder, ec);
        if (!fs::is_directory(targetFolder_ + folder, ec)) {
            Log(reference, "has no folder to go to, not imported");
            return WriteImgTagWithoutSrc(tag);
        }
        const std::string copy = UniqueFileName(newName);
        // Only regular files are read: a named pipe would never end.
        if (fs::is_regular_file(picture, ec))
            fs::copy_file(picture, copy, fs::copy_options::none, ec);
        return WriteImportedImgTag(tag, ToSlashes(copy.substr(targetFolder_.size())));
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
    const std::string text = DecodeHtmlSource(bytes, &charset, &hadErrors);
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
