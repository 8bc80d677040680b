#pragma once
// The fixed files of a book ("mimetype", "container.xml"), the package
// document "content.opf" and the manifest, spine and guide it is built from.

#include "app/CommonProc.h"
#include "core/UePubTypes.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qm {

// Media type by file extension (dot included, letter case ignored);
// "application/octet-stream" for anything not known.
std::string MediaTypeOf(std::string_view ext);

// 2014-03-05T09:07:02Z: the given local time, not converted to UTC.
std::string ModifiedTimeText(const std::tm& local);
std::string CurrentModifiedTime();

// The language the book's files declare: the given language as a well-formed
// tag, "en" when it is empty or no tag.
std::string BookLanguageTag(std::string_view language);

// A valid XML NCName made from a file name without extension.
std::string MakeXmlId(std::string_view name);

// Hands out ids that are unique within one document: a base already taken
// gets "_1", "_2", ... appended.
class TUniqueIds {
public:
    void Reserve(const std::string& id) { Used.insert(id); }
    std::string Take(const std::string& base);

private:
    std::unordered_set<std::string> Used;
    // Where the suffix search of each base goes on, so that many files of one
    // name do not search from 1 every time.
    std::unordered_map<std::string, std::size_t> NextSuffix;
};

// The text of the book's "mimetype" file.
inline constexpr std::string_view MimetypeText = "application/epub+zip";
bool WriteMimetype(const std::string& epubDir, const TWriteErrorHandler& onError);
// META-INF/container.xml, naming OEBPS/content.opf.
std::string_view ContainerXmlText();

// Manifest, spine and guide lines of one book. Lines inside each list are
// joined with CR; WriteTextFile turns them into LF.
class TPackage {
public:
    TPackage();
    explicit TPackage(std::string oebpsDir); // ends with "/"

    const std::string& OebpsDir() const { return Oebps; }

    // The part of `path` after the OEBPS folder; `path` itself when it is not
    // inside it.
    std::string RelativeToOebps(std::string_view path) const;

    // Line makers. The manifest and spine lines give every href one id, unique
    // within the package; asking for a line assigns it.
    std::string ManifestItem(std::string_view path);
    std::string SpineItemRef(std::string_view name);
    std::string GuideReference(std::string_view path) const;

    void AddManifestItem(std::string_view path);
    void AddSpineItem(std::string_view name);
    void RegisterBookFile(std::string_view path);
    void RegisterCoverPage(std::string_view path);
    // The cover picture: registered like any book file, and named in the
    // package's cover meta, where reader programs look for it. The first one
    // registered is the cover.
    void RegisterCoverPicture(std::string_view path);
    const std::string& CoverPictureId() const { return CoverId; }
    // The cover page: first in the spine, and it stays first.
    void PrependSpineItem(std::string_view name);
    // The title page: first in the spine after the cover page.
    void RegisterTitlePage();
    void RegisterToc();
    // A page or picture below dirs.ToDir. False, and nothing registered, when
    // the path is not inside that folder.
    bool RegisterPage(std::string_view path, const TwoDirs& dirs);

    const std::string& ManifestItems() const { return Manifest.Text; }
    const std::string& SpineItems() const { return Spine.Text; }
    const std::string& GuideItems() const { return Guide.Text; }

    std::string ContentOpfText(const TBookInfo& info) const;

private:
    // One list: its text and the lines it holds, so that a repeated
    // registration is found without scanning the text.
    struct TLineList {
        std::string Text;
        std::unordered_set<std::string> Lines;
        void Append(std::string line);
        void PlaceFirst(std::string line);
        // Inserts the line at a byte offset of Text that starts a line.
        void PlaceAt(std::size_t offset, std::string line);
    };

    const std::string& IdForHref(const std::string& href);

    std::string Oebps;
    TLineList Manifest;
    TLineList Spine;
    TLineList Guide;
    // The spine's head that stays in front of later first-placed lines.
    std::size_t SpineFrontLength = 0;
    std::string CoverId;
    std::unordered_map<std::string, std::string> IdOfHref;
    TUniqueIds Ids;
};

} // namespace qm
