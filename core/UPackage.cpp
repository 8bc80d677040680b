/*
 * Builds the parts of an EPUB that describe the book: the mimetype file, the container.xml text
 * and the OPF package document. TPackage collects ready XML lines for manifest, spine and guide as
 * callers register pages, pictures, cover and contents, and ContentOpfText then joins them with
 * the metadata without changing any state, so registration has to come first. Paths are cut down
 * to hrefs below the OEBPS folder, and one shared table from href to id makes manifest, spine and
 * cover entry agree whichever is added first. The order of calls matters, since spine lines stand
 * in reading order.
 */
#include "core/UPackage.h"

#include "app/TextEncoding.h"
#include "markup/SourceMetadata.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view XhtmlType = "application/xhtml+xml";
constexpr std::string_view TitlePageName = "title.html";
constexpr std::string_view TocName = "toc.ncx";
constexpr std::string_view TocId = "ncx";

std::string WithSlashes(std::string_view path) {
    std::string result(path);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string BaseName(std::string_view path) {
    return ChangeFileExt(ExtractFileName(path), "");
}

bool IsAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
// Ids stay within ASCII: every validator accepts those, whatever edition of
// the XML name rules it follows.
bool IsIdStartChar(char32_t c) {
    return IsAsciiLetter(c) || c == '_';
}
bool IsIdChar(char32_t c) {
    return IsIdStartChar(c) || IsAsciiDigit(c) || c == '-' || c == '.';
}

std::string InFolder(const std::string& folder, std::string_view name) {
    return IncludeBackslash(folder) + std::string(name);
}

} // namespace

std::string MediaTypeOf(std::string_view ext) {
    // The array size must equal the number of rows. A larger one would leave empty rows at the
    // end, and a file without an extension would match those and get an empty type instead of the
    // fallback.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> Types = {{
        {".htm", XhtmlType},
        {".html", XhtmlType},
        {".xhtml", XhtmlType},
        {".fb2", XhtmlType},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".css", "text/css"},
        {".ttf", "application/x-font-ttf"},
        {".otf", "application/vnd.ms-opentype"},
        {".woff", "application/font-woff"},
        {".woff2", "font/woff2"},
        {".ncx", "application/x-dtbncx+xml"},
        {".opf", "application/oebps-package+xml"},
    }};
    const std::string lower = LowerAscii(ext);
    for (const auto& [extension, type] : Types)
        if (lower == extension)
            return std::string(type);
    return "application/octet-stream";
}

std::string ModifiedTimeText(const std::tm& local) {
    std::array<char, 64> buffer{};
    // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as
    // 2024-01.
    std::snprintf(buffer.data(), buffer.size(), "%d-%02d-%02dT%02d:%02d:%02dZ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return buffer.data();
}

std::string CurrentModifiedTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ModifiedTimeText(local);
}

std::string BookLanguageTag(std::string_view language) {
    std::string tag = LanguageTagOf(language);
    // OPF 2 requires a dc:language element, so a language that yields no tag falls back to English
    // rather than to an empty element.
    return tag.empty() ? std::string("en") : tag;
}

// Turns each code point, not each byte, that an id may not hold into one underscore: "01 intro"
// becomes "01_intro" and then "id_01_intro", as an id may not start with a digit. Different names
// can end up equal here; TUniqueIds::Take tells them apart.
std::string MakeXmlId(std::string_view name) {
    std::string id;
    id.reserve(name.size() + 3);
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t c = NextCodePoint(name, pos);
        // The cast loses nothing, because IsIdChar accepts ASCII only.
        id += IsIdChar(c) ? static_cast<char>(c) : '_';
    }
    if (id.empty())
        return "id";
    if (!IsIdStartChar(static_cast<unsigned char>(id.front())))
        id.insert(0, "id_");
    return id;
}

// The first caller gets the base itself, later ones base_1, base_2 and so on. The counter is kept
// per base, so a long run of equal names does not start again from 1, and the loop steps over a
// candidate already in use: with "a" and "a_1" taken, the next "a" becomes "a_2".
std::string TUniqueIds::Take(const std::string& base) {
    if (Used.insert(base).second)
        return base;
    std::size_t& suffix = NextSuffix[base];
    for (;;) {
        std::string candidate = base + "_" + std::to_string(++suffix);
        if (Used.insert(candidate).second)
            return candidate;
    }
}

// A failed write gives false even when no handler was passed; the handler only receives the error.
bool WriteMimetype(const std::string& epubDir, const TWriteErrorHandler& onError) {
    const TResult written = WriteFileBytes(InFolder(epubDir, "mimetype"), MimetypeText);
    if (!written && onError)
        onError(written.Error());
    return written.IsOk();
}

// The full-path fixes where the package document has to lie in the archive: a reader finds the
// book only if ContentOpfText's result is stored as OEBPS/content.opf.
std::string_view ContainerXmlText() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" version=\"1.0\">\n"
           "  <rootfiles>\n"
           "    <rootfile full-path=\"OEBPS/content.opf\" "
           "media-type=\"application/oebps-package+xml\"/>\n"
           "  </rootfiles>\n"
           "</container>";
}

// --- TPackage -----------------------------------------------------------------

void TPackage::TLineList::Append(std::string line) {
    if (line.empty() || Lines.contains(line))
        return;
    Text += '\r';
    Text += line;
    Lines.insert(std::move(line));
}

void TPackage::TLineList::PlaceFirst(std::string line) {
    PlaceAt(0, std::move(line));
}

// The offset must fall on a line boundary, or the new line would split an existing one. The break
// goes after the line here but before it in Append. A line already in the list is not moved, so
// one meant for the front has to be placed before anything appends it.
void TPackage::TLineList::PlaceAt(std::size_t offset, std::string line) {
    if (line.empty() || Lines.contains(line))
        return;
    Text.insert(offset, line + '\r');
    Lines.insert(std::move(line));
}

TPackage::TPackage() : TPackage(std::string()) {}

TPackage::TPackage(std::string oebpsDir) : Oebps(std::move(oebpsDir)) {
    // The contents file has a fixed id because the spine's toc attribute in ContentOpfText names
    // it literally; the two must stay equal.
    IdOfHref.emplace(TocName, TocId);
    Ids.Reserve(std::string(TocId));
}

// Cuts at the first occurrence of the folder: with Oebps "/tmp/b/OEBPS", the path
// "/tmp/b/OEBPS/img/a.png" gives "img/a.png". A path without the folder counts as relative already
// and comes back unchanged; the folder itself gives empty text.
std::string TPackage::RelativeToOebps(std::string_view path) const {
    if (Oebps.empty())
        return std::string(path);
    const std::size_t pos = path.find(Oebps);
    if (pos == std::string_view::npos)
        return std::string(path);
    std::string_view rest = path.substr(pos + Oebps.size());
    if (rest.starts_with('/') || rest.starts_with('\\'))
        rest.remove_prefix(1);
    return std::string(rest);
}

// An id is made once per href and then reused, so an itemref matches its manifest item. Only the
// base name goes into it: "a/ch1.html" and "b/ch1.html" get "ch1" and "ch1_1" in the order they
// are first asked for.
const std::string& TPackage::IdForHref(const std::string& href) {
    auto found = IdOfHref.find(href);
    if (found == IdOfHref.end())
        found = IdOfHref.emplace(href, Ids.Take(MakeXmlId(BaseName(href)))).first;
    return found->second;
}

std::string TPackage::ManifestItem(std::string_view path) {
    const std::string ext = ExtractFileExt(path);
    const std::string type = MediaTypeOf(ext);
    if (SameTextAscii(ext, ".ncx"))
        return "  <item id=\"" + std::string(TocId) + "\" href=\"" + EscapeXml(path) +
               "\" media-type=\"" + type + "\"/>";
    const std::string href = WithSlashes(RelativeToOebps(path));
    if (href.empty())
        return {};
    return "  <item id=\"" + IdForHref(href) + "\" href=\"" + EscapeXml(href) + "\" media-type=\"" +
           type + "\"/>";
}

std::string TPackage::SpineItemRef(std::string_view name) {
    const std::string ext = LowerAscii(ExtractFileExt(name));
    // Narrower than the XHTML type in MediaTypeOf: an .fb2 file gets a manifest item but no place
    // in the spine.
    if (ext != ".htm" && ext != ".html" && ext != ".xhtml")
        return {};
    const std::string href = WithSlashes(RelativeToOebps(name));
    return "  <itemref idref=\"" + IdForHref(href) + "\"/>";
}

std::string TPackage::GuideReference(std::string_view path) const {
    // A guide may only point at content documents; pictures get no reference.
    if (MediaTypeOf(ExtractFileExt(path)) != XhtmlType)
        return {};
    const std::string base = EscapeXml(BaseName(WithSlashes(path)));
    return "  <reference href=\"" + EscapeXml(RelativeToOebps(path)) + "\" type=\"" + base +
           "\" title=\"" + base + "\"/>";
}

void TPackage::AddManifestItem(std::string_view path) {
    Manifest.Append(ManifestItem(path));
}

void TPackage::AddSpineItem(std::string_view name) {
    Spine.Append(SpineItemRef(name));
}

void TPackage::RegisterBookFile(std::string_view path) {
    Manifest.Append(ManifestItem(path));
    Guide.Append(GuideReference(path));
}

void TPackage::RegisterCoverPage(std::string_view path) {
    Manifest.PlaceFirst(ManifestItem(path));
    Guide.Append(GuideReference(path));
}

void TPackage::RegisterCoverPicture(std::string_view path) {
    // Registering first gives the picture its manifest item, so the id taken below refers to an
    // existing entry. Only the first cover picture sets CoverId.
    RegisterBookFile(path);
    const std::string href = WithSlashes(RelativeToOebps(path));
    if (CoverId.empty() && !href.empty())
        CoverId = IdForHref(href);
}

// Adds the growth of the text, which is zero for a duplicate, so SpineFrontLength marks the end of
// the prepended lines. RegisterTitlePage inserts there: with a cover prepended to pages, the title
// lands between cover and first page, and without one at offset 0.
void TPackage::PrependSpineItem(std::string_view name) {
    const std::size_t before = Spine.Text.size();
    Spine.PlaceFirst(SpineItemRef(name));
    SpineFrontLength += Spine.Text.size() - before;
}

void TPackage::RegisterTitlePage() {
    // The full path here and the bare name used for the spine both reduce to the href
    // "title.html", and so share one id.
    Manifest.PlaceFirst(ManifestItem(IncludeBackslash(Oebps) + std::string(TitlePageName)));
    // Reader programs open a book at the start of its spine: the cover page
    // comes before the title page, as in the table of contents.
    Spine.PlaceAt(SpineFrontLength, SpineItemRef(TitlePageName));
}

void TPackage::RegisterToc() {
    Manifest.PlaceFirst(ManifestItem(TocName));
}

// Returns false when the path does not contain ToDir or is that folder itself. True does not mean
// that something was added: a file already listed changes nothing, and one that is not a page gets
// only its manifest item.
bool TPackage::RegisterPage(std::string_view path, const TwoDirs& dirs) {
    const std::size_t pos = path.find(dirs.ToDir);
    if (pos == std::string_view::npos)
        return false;
    std::string_view relative = path.substr(pos + dirs.ToDir.size());
    if (relative.starts_with('/') || relative.starts_with('\\'))
        relative.remove_prefix(1);
    if (relative.empty())
        return false;
    Manifest.Append(ManifestItem(relative));
    // The spine follows the manifest's href, so a page's idref is its item's id.
    Spine.Append(SpineItemRef(relative));
    return true;
}

namespace {

// The ";" between two authors: not the one that ends a reference, as in
// "Smith &amp; Jones" or "Jos&#233;"; npos when there is none.
std::size_t AuthorSeparator(std::string_view authors) {
    for (std::size_t at = authors.find(';'); at != std::string_view::npos;
         at = authors.find(';', at + 1)) {
        // Looks back to the nearest "&". In "Smith &amp; Jones; Lee" the first ";" closes "amp"
        // and is skipped; for the second the name would be "amp; Jones", which is no reference, so
        // the split falls there. With nothing between "&" and ";" the ";" separates too.
        const std::size_t amp = authors.rfind('&', at);
        if (amp == std::string_view::npos || at - amp < 2)
            return at;
        std::string_view name = authors.substr(amp + 1, at - amp - 1);
        bool reference = false;
        if (name.starts_with('#')) {
            const bool hex = name.starts_with("#x") || name.starts_with("#X");
            name.remove_prefix(hex ? 2 : 1);
            // The test for emptiness is needed because all_of is true for an empty range, which
            // would make "&#;" a reference.
            reference = !name.empty() && name.size() <= 8 &&
                        std::all_of(name.begin(), name.end(), [hex](char c) {
                            return (c >= '0' && c <= '9') ||
                                   (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
                        });
        } else {
            // Other names were made characters when the metadata was read.
            for (std::string_view known : {"amp", "lt", "gt", "quot", "apos", "nbsp"})
                reference = reference || name == known;
        }
        if (!reference)
            return at;
    }
    return std::string_view::npos;
}

} // namespace

std::string TPackage::ContentOpfText(const TBookInfo& info) const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
                       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                       "unique-identifier=\"BookId\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:opf=\"http://www.idpf.org/2007/opf\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:dcterms=\"http://purl.org/dc/terms/\">\r"
                       "<metadata>\r";
    text += "  <dc:title>" + EscapeXml(info.Title) + "</dc:title>\r";

    std::string_view authors = info.Author;
    for (;;) {
        const std::size_t semicolon = AuthorSeparator(authors);
        // With no separator left, substr takes the whole rest, and the loop ends after this
        // author. Blank parts are dropped, so "A;;B;" gives two creators.
        const std::string_view author = Trim(authors.substr(0, semicolon));
        if (!author.empty())
            text += "  <dc:creator opf:role=\"aut\">" + EscapeXml(author) + "</dc:creator>\r";
        if (semicolon == std::string_view::npos)
            break;
        authors.remove_prefix(semicolon + 1);
    }

    if (!info.ModifiedTime.empty())
        text += "  <dc:date opf:event=\"modification\">" + EscapeXml(info.ModifiedTime) +
                "</dc:date>\r";
    text += "  <dc:language>" + BookLanguageTag(info.Language) + "</dc:language>\r";
    if (!info.Identifier.empty())
        text += "  <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">" + EscapeXml(info.Identifier) +
                "</dc:identifier>\r";
    if (!Trim(info.Description).empty())
        text += "  <dc:description>" + EscapeXml(info.Description) + "</dc:description>\r";
    if (!CoverId.empty())
        text += "  <meta name=\"cover\" content=\"" + CoverId + "\"/>\r";

    text += "</metadata>\r<manifest>\r" + Manifest.Text + "\r</manifest>";
    text += "\r<spine toc=\"ncx\">\r" + Spine.Text + "\r</spine>";
    // OPF does not allow an empty guide, so the element is left out when nothing was registered
    // for it. Guide lines are only appended and each brings its own leading break, hence none
    // after the opening tag.
    if (!Guide.Text.empty())
        text += "\r<guide>" + Guide.Text + "\r</guide>";
    text += "\r</package>";
    return text;
}

} // namespace qm
