// Import of an HTML source page into the working folder, with its pictures.

#include "markup/UHTMLParsProc.h"

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "markup/CssUrls.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <unordered_map>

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

bool IsCssBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsDataUri(std::string_view link) {
    return LowerAscii(Trim(link.substr(0, 16))).starts_with("data:");
}

// %XX escapes only: in a data: URI "+" is a Base64 digit, not a blank.
std::string PercentBytes(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            return (c | 0x20) - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The bytes of a data: URI, or why it gives none a book can hold.
struct TDataPicture {
    std::string Bytes;
    std::string Refusal;
};

TDataPicture DecodeDataUri(std::string_view uri) {
    uri = Trim(uri);
    const std::size_t comma = uri.find(',');
    if (comma == std::string_view::npos)
        return {{}, "is a data: URI without data"};
    const std::string header = LowerAscii(uri.substr(5, comma - 5));
    const std::string_view payload = uri.substr(comma + 1);
    const bool base64 = header.ends_with(";base64");
    // Checked before decoding: a Base64 text is a third longer than its bytes.
    const std::uintmax_t size = base64 ? payload.size() / 4 * 3 : payload.size();
    if (size > MaxForeignPictureSize + 3)
        return {{},
                "is a data: picture over " + std::to_string(MaxForeignPictureSize >> 20) +
                    " MB, left out"};
    TDataPicture picture;
    if (base64) {
        std::string digits;
        digits.reserve(payload.size());
        for (const char c : PercentBytes(payload))
            if (!IsCssBlank(c))
                digits += c;
        picture.Bytes = DecodeBase64(digits);
    } else {
        picture.Bytes = PercentBytes(payload);
    }
    if (picture.Bytes.size() > MaxForeignPictureSize)
        picture.Refusal = "is a data: picture over " + std::to_string(MaxForeignPictureSize >> 20) +
                          " MB, left out";
    else if (!PictureKindOf(picture.Bytes))
        picture.Refusal = "is a data: URI of no JPEG, PNG or GIF picture, left out";
    return picture;
}

// True when path, with links resolved as far as it exists, lies inside folder.
bool StaysInside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    // A folder not on disk keeps its trailing separator as an empty last part.
    if (base.filename().empty())
        base = base.parent_path();
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    return std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end()).first ==
           base.end();
}

class THtmlImport {
public:
    THtmlImport(const std::string& source, const std::string& target,
                const std::function<bool()>& folderReady, TMemoryFiles* held)
        : source_(source), sourceFolder_(ExtractFilePath(source)),
          targetFolder_(ExtractFilePath(target)), folderReady_(folderReady), held_(held) {
        std::string name = LowerAscii(
            SafeFileName(SpacesToUnderscores(ExtractFileName(ChangeFileExt(source, "")))));
        if (name.empty())
            name = "images";
        const std::string folder = held_ ? UniqueFolderName(targetFolder_ + name,
                                                            [this](const std::string& path) {
                                                                return held_->HasBelow(path);
                                                            })
                                         : UniqueFolderName(targetFolder_ + name);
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
    void Log(std::string_view reference, std::string_view why) const {
        AddLogLine(source_ + " : picture " + LoggedReference(reference) + " " + std::string(why));
    }

    std::string ImportImage(const THTMLItem& tag) {
        bool hasSrc = false;
        const std::string src = ParamValue(tag, "src", hasSrc);
        const TNewStyle style = NewStyle(tag);
        if (IsDataUri(src)) {
            const std::optional<std::string> copy = ImportDataPicture(src);
            return copy ? WriteImportedImgTag(tag, *copy, style)
                        : WriteImgTagWithoutSrc(tag, style);
        }
        const std::string reference = UrlDecode(StripQuoteSlash(ToSlashes(src)));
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
                if (IsDataUri(url))
                    return ImportDataPicture(url);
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
        std::error_code ec;
        const std::string original = fs::weakly_canonical(picture, ec).string();
        if (const auto done = copiedFrom_.find(original); !ec && done != copiedFrom_.end())
            return done->second;
        const TForeignFile file = ReadForeignFile(picture.string(), TForeignKind::Picture);
        if (!file.Refusal.empty()) {
            Log(reference, file.Refusal + ", not imported");
            return std::nullopt;
        }
        // Named by what the bytes are: a JPEG saved as ".png" is still a JPEG.
        const std::string fileName =
            PictureNameFor(LowerAscii(SafeFileName(SpacesToUnderscores(ExtractFileName(relative)))),
                           *file.Picture);
        std::optional<std::string> copy = Keep(reference, file.Bytes, folder, fileName);
        if (copy && !ec)
            copiedFrom_[original] = *copy;
        return copy;
    }

    // A picture of a data: URI, kept under the caps and checks of a file.
    std::optional<std::string> ImportDataPicture(std::string_view uri) {
        const TDataPicture picture = DecodeDataUri(uri);
        if (!picture.Refusal.empty()) {
            Log(uri, picture.Refusal);
            return std::nullopt;
        }
        return Keep(uri, picture.Bytes, imageFolderName_,
                    PictureNameFor("picture", *PictureKindOf(picture.Bytes)));
    }

    // The working copy of a picture's bytes as `folder` + `fileName` (made
    // unique); a picture met before under any name is not copied again.
    std::optional<std::string> Keep(std::string_view reference, const std::string& bytes,
                                    const std::string& folder, const std::string& fileName) {
        const std::size_t hash = std::hash<std::string>{}(bytes);
        const auto [first, last] = copiedBytes_.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (const std::string* earlier =
                    held_ ? held_->Find(targetFolder_ + it->second) : nullptr) {
                if (*earlier == bytes)
                    return it->second;
                continue;
            }
            std::string earlier;
            if (ReadFileToString(targetFolder_ + it->second, earlier) && earlier == bytes)
                return it->second;
        }
        // Shortened folder names may end up as ".." or start at the root.
        const std::string newName = targetFolder_ + folder + fileName;
        if (ExtractFileName(fileName).size() <= ExtractFileExt(fileName).size() || folder.empty() ||
            LeavesFolder(folder) || !StaysInside(targetFolder_, newName)) {
            Log(reference, "has no usable name, not imported");
            return std::nullopt;
        }
        const auto taken = [this](const std::string& path) { return held_ && held_->Has(path); };
        if (held_) {
            const std::string copy = UniqueFileName(newName, taken);
            if (held_->Put(copy, std::string(bytes)))
                return Kept(copy, hash);
        }
        // A picture not held goes into the target's folder, asked for only
        // now: a page without pictures needs none.
        if (!folderAsked_) {
            folderAsked_ = true;
            folderGiven_ = !folderReady_ || folderReady_();
        }
        if (!folderGiven_) {
            Log(reference, "has no folder to go to, not imported");
            return std::nullopt;
        }
        std::error_code ec;
        fs::create_directories(targetFolder_ + folder, ec);
        if (!fs::is_directory(targetFolder_ + folder, ec)) {
            Log(reference, "has no folder to go to, not imported");
            return std::nullopt;
        }
        const std::string copy = UniqueFileName(newName, taken);
        if (const TResult written = WriteFileBytes(copy, bytes); !written) {
            Log(reference, "can not be copied, not imported : " + written.Error());
            return std::nullopt;
        }
        return Kept(copy, hash);
    }

    // The reference to a working copy, remembered by a hash of its bytes.
    std::string Kept(const std::string& copy, std::size_t hash) {
        std::string kept = ToSlashes(copy.substr(targetFolder_.size()));
        copiedBytes_.emplace(hash, kept);
        return kept;
    }

    std::string source_;
    std::string sourceFolder_;
    std::string targetFolder_;
    std::string imageFolderName_;
    const std::function<bool()>& folderReady_;
    TMemoryFiles* held_;
    bool folderAsked_ = false;
    bool folderGiven_ = false;
    // Pictures copied so far: by the file they came from, and by a hash of
    // their bytes; each is copied once however often the page names it.
    std::map<std::string, std::string> copiedFrom_;
    std::unordered_multimap<std::size_t, std::string> copiedBytes_;
};

} // namespace

TResultOf<std::string> ImportHtmlPage(const std::string& source, const std::string& target,
                                      const std::function<bool()>& folderReady,
                                      TMemoryFiles* held) {
    std::string bytes;
    if (!ReadFileToString(source, bytes))
        return TResult::Failed(source + " : can not read");
    std::string charset;
    bool hadErrors = false;
    bool misdeclared = false;
    const std::string text = DecodeHtmlSource(bytes, &charset, &hadErrors, &misdeclared);
    bytes.clear();
    if (misdeclared)
        AddLogLine(source + " : says it is UTF-8 but is not; read as " + charset);
    if (hadErrors)
        AddLogLine(source + " : text is not valid " + charset + ", undecodable bytes left out");

    THTMLParser parser;
    parser.LoadDocument(PrepareLines(text));
    parser.Parse();
    if (parser.Count() == 0)
        return TResult::Failed(source + " : holds no markup");

    THtmlImport import(source, target, folderReady, held);
    return import.Run(parser);
}

TResult ImportHtmlSource(const std::string& source, const std::string& target) {
    TResultOf<std::string> page = ImportHtmlPage(source, target);
    if (!page)
        return page.Result();
    std::string failure;
    if (!WriteTextFile(target, page.Value(),
                       [&failure](const std::string& message) { failure = message; })) {
        return TResult::Failed(target + " can not create" +
                               (failure.empty() ? "" : " : " + failure));
    }
    return TResult::Ok();
}

} // namespace qm
