// Cutting converted sources into pages, their navigation points, and the
// links between pages once every page of the book is known.

#include "core/UePubObject.h"

#include "app/CommonProc.h"
#include "core/UImages.h"
#include "core/UTemplates.h"
#include "jobs/LogLines.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Compares with lower-case names, so callers lower the tag name first. Closing tags, other tags
// and the empty name give 0, which is how the text before a book's first heading gets level 0.
std::uint16_t HeadingLevel(std::string_view name) {
    if (name == "h1")
        return 1;
    if (name == "h2")
        return 2;
    return 0;
}

// A missing attribute and an empty one look the same to the caller, as both give an empty view.
// The attribute name matches in any ASCII letter case, and the first match wins.
std::string_view ImgParam(const THTMLItem& tag, std::string_view name) {
    for (const auto& param : tag.Params())
        if (SameTextAscii(param.Name, name))
            return param.Value;
    return {};
}

std::string BaseName(const std::string& path) {
    return ChangeFileExt(ExtractFileName(path), "");
}

} // namespace

bool HoldsTextOrPicture(std::string_view page) {
    THTMLParser parser;
    parser.LoadDocument(std::string(page));
    parser.Parse();
    return HoldsTextOrPicture(parser);
}

// Looks between the body tags alone, so a head title does not count and a page without a body tag
// gives false. An img tag decides at once, whatever its source is.
bool HoldsTextOrPicture(const THTMLParser& page) {
    bool inBody = false;
    for (const auto& item : page.Items()) {
        if (item.IsTag()) {
            const std::string name = LowerAscii(item.Name());
            if (name == "body" || name == "/body")
                inBody = name == "body";
            else if (inBody && name == "img")
                return true;
            continue;
        }
        if (!inBody || !item.IsText())
            continue;
        // Empty lines come as no-break spaces; they are no text either.
        std::string text(item.View());
        // The search restarts from the front after each removal, so runs of blanks vanish
        // completely: "&nbsp;&nbsp; " is cut down to one space, which Trim then empties.
        for (const std::string_view blank : {"&nbsp;", "&#160;", "&#xa0;", "\xC2\xA0"})
            for (std::size_t at; (at = text.find(blank)) != std::string::npos;)
                text.erase(at, blank.size());
        if (!Trim(text).empty())
            return true;
    }
    return false;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Empty anchors that end a piece mark what follows the cut: a FictionBook
// section's id stands just before its title. They are taken off the piece
// (blanks after them included) to open the next one.
std::string TakeTrailingAnchors(std::string& body) {
    // "end" is the scan position, while "keep" moves only when an anchor is accepted. Blanks in
    // front of the first taken anchor therefore stay with the body: "text\n<a id=\"s2\"></a>\n"
    // leaves "text\n" and gives back the anchor with its line break. Without an anchor nothing is
    // taken.
    std::size_t keep = body.size();
    std::size_t end = body.size();
    for (;;) {
        while (end > 0 && IsBlank(body[end - 1]))
            --end;
        if (end < 4 || body.compare(end - 4, 4, "</a>") != 0)
            break;
        const std::size_t close = end - 4;
        const std::size_t open = body.rfind("<a", close);
        if (open == std::string::npos || close == open)
            break;
        const std::string_view tag(body.data() + open, close - open);
        // The blank after "<a" rules out tags such as "<abbr>". A single ">" at the very end
        // proves that nothing stands between the opening and closing tag. An anchor with href is a
        // link and stays in its piece.
        if (tag.size() < 4 || !IsBlank(tag[2]) || tag.back() != '>' ||
            tag.find('>') != tag.size() - 1 || tag.find('<', 1) != std::string_view::npos ||
            tag.find(" id=") == std::string_view::npos ||
            tag.find("href") != std::string_view::npos)
            break;
        keep = end = open;
    }
    std::string taken = body.substr(keep);
    body.resize(keep);
    return taken;
}

} // namespace

// SplitH2 brings h1 along without asking SplitH1. Closing tags do not match, so a cut falls in
// front of a heading and not behind it.
bool TEPubObject::IsSplitTag(std::string_view name) const {
    if (Settings.SplitH2)
        return name == "h1" || name == "h2";
    return Settings.SplitH1 && name == "h1";
}

// The result holds pointers to members of this object, so it must not outlive it. The
// held-pictures pointer is null unless the book's files are held.
TImageOptions TEPubObject::ImageOptions() {
    return {Settings.ResizeImages,   Settings.MaxImageWidth,
            Settings.MaxImageHeight, Settings.MaxPicturePixels,
            WorkingPicturesIfHeld(), HoldsBookFiles() ? &HeldPictures : nullptr,
            &PictureFolder};
}

std::string TEPubObject::PageImageTag(const THTMLItem& tag, std::size_t index) {
    const TImageOptions options = ImageOptions();
    const TResizedImage image = ProcessPageImage(
        tag, SourceList[index], TwoDirs{SourceDir, OebpsDir}, options, Package, &PictureResults);
    // A picture that did not reach the book would leave a broken reference;
    // its description stands in for it.
    if (image.FileName.empty()) {
        if (!image.Refused) {
            const std::string_view src = ImgParam(tag, "src");
            AddLogLine(
                SourceList[index] + " : " +
                (src.empty() ? std::string("(a picture without a source)") : LoggedReference(src)) +
                " : picture not in the book");
        }
        // The description becomes page text here rather than an attribute, so it has to be
        // escaped. A tag without alt leaves nothing in its place.
        return EscapeXml(ImgParam(tag, "alt"));
    }
    return WritePageTag(
        tag, image,
        ProcessPageStyle(tag, SourceList[index], TwoDirs{SourceDir, OebpsDir}, options, Package));
}

// Walks the items once and gathers the body's markup. A split tag closes the text so far as a
// chapter and opens the next: "intro<h1>A</h1>text" gives "intro" with levels 0 and 1 under the
// source's name, then "<h1>A</h1>text" titled "A" with level 1. Without splitting, everything ends
// up in Rest.
TEPubObject::TCollected TEPubObject::CollectChapters(std::size_t index, const THTMLParser& parser) {
    TCollected collected;

    // The page's pictures are scaled on every core before the page is cut,
    // which then takes each of them ready.
    std::vector<const THTMLItem*> pictures;
    for (const auto& item : parser.Items())
        if (item.IsTag() && SameTextAscii(item.Name(), "img"))
            pictures.push_back(&item);
    PrescalePagePictures(pictures, TwoDirs{SourceDir, OebpsDir}, ImageOptions());

    const std::string sourceName = BaseName(SourceList[index]);
    const TImageOptions styleOptions = ImageOptions();
    bool inBody = false, inH1 = false, inH2 = false;
    std::string openTag, title, body, itemText;
    std::string lastName;
    const auto cut = [&](std::string_view nextTag) {
        // Applies to the text before the first heading and to a heading that holds no text, such
        // as one with just a picture.
        if (title.empty())
            title = sourceName;
        // Must run before the body is moved into the chapter, because it shortens the body in
        // place. What it takes becomes the start of the next body, so links to those ids land at
        // the heading they belong to.
        std::string carried = TakeTrailingAnchors(body);
        collected.Chapters.push_back(
            {HeadingLevel(openTag), HeadingLevel(nextTag), std::move(title), std::move(body)});
        // A moved-from string has no guaranteed content, and the title must be truly empty for the
        // fallback and the h2 test to work.
        title.clear();
        body = std::move(carried);
    };

    for (const auto& item : parser.Items()) {
        if (item.IsTag()) {
            std::string name = LowerAscii(item.Name());
            if (name == "body")
                inBody = true;
            else if (name == "/body")
                inBody = false;
            else if (name == "h1")
                inH1 = true;
            else if (name == "/h1")
                inH1 = false;
            else if (name == "h2")
                inH2 = true;
            else if (name == "/h2")
                inH2 = false;
            if (IsSplitTag(name)) {
                // The cut comes before the heading tag is added to the body, so the heading opens
                // the new piece. openTag changes afterwards because the cut still needs the old
                // piece's tag for its level.
                cut(name);
                openTag = name;
            }
            // Pictures go into the book wherever their tag stands, as before.
            const bool isImg = name == "img";
            std::string imgTag = isImg ? PageImageTag(item, index) : std::string();
            // From here on the tag's name is in lastName, as name has been moved from.
            lastName = std::move(name);
            itemText.clear();
            // The body tag itself has already switched inBody on, so it is kept out by name; the
            // closing one has switched it off.
            if (inBody && lastName != "body")
                body += isImg ? imgTag
                              : WritePageTag(item, {},
                                             ProcessPageStyle(item, SourceList[index],
                                                              TwoDirs{SourceDir, OebpsDir},
                                                              styleOptions, Package));
            continue;
        }
        if (item.IsText()) {
            // An h2 gives the title only while there is none, so a subheading inside an h1 chapter
            // does not replace the chapter's title.
            if (inH1 || (inH2 && title.empty()))
                title = Trim(item.View());
            itemText.assign(item.View());
        } else if (item.IsComment()) {
            itemText = "<!--" + item.Text() + "-->";
        } else {
            continue;
        }
        if (inBody)
            body += itemText;
    }
    // Closes the last chapter, which no further heading would end; MakePages does not read Rest
    // when splitting. The last tag is usually a closing one, which gives a next level of 0.
    if (Settings.SplitH1)
        cut(lastName);
    collected.Rest = std::move(body);
    return collected;
}

// A book of a single source gets no info block, and its header is not read here.
std::string TEPubObject::SourceInfoFor(std::size_t index) {
    if (SourceList.size() <= 1)
        return {};
    TSourceHeader header = ReadSourceHeader(index);
    return SourceInfoBlock(SourceList[index], header.Title, header.Author, header.CoverPath);
}

// Fixes one piece, cuts it into parts of limited size and adds them to Pages, where their text
// waits for ResolveLinks and WritePages. True when the first part became a page.
bool TEPubObject::WritePage(const std::string& path, TChapter piece, std::string& sourceInfo,
                            const std::string& label, std::uint16_t level,
                            std::uint16_t nextLevel) {
    // The page's frame counts against its size; a frame too big leaves a part some room.
    std::string frameInfo = sourceInfo;
    // Renders the page with an empty body to measure the frame. It works on a copy of sourceInfo,
    // so the real page below still gets the untouched one.
    const std::size_t frame = RenderPage(TChapter{0, 0, piece.Title, {}}, frameInfo).size();
    // With a limit of 1000 bytes, a frame of 200 leaves 800 for the part, while a frame of 900 or
    // 1200 leaves 250. The comparison before the subtraction keeps an unsigned size from wrapping.
    const std::size_t partSize =
        std::max(MaxPageBytes > frame ? MaxPageBytes - frame : 0, MaxPageBytes / 4);
    // The text is moved out so that piece can be reused as the carrier of each part, with title
    // and levels unchanged, while FixPiece still reads the whole body.
    const std::string body = std::move(piece.Body);
    piece.Body.clear();
    const std::string stem = ChangeFileExt(path, "");
    // Later parts of "x_part_3.html" are called "x_part_3_2.html" and so on; those of an unsplit
    // "x.html" are called "x_part_2.html".
    const std::string partStem = Settings.SplitH1 ? stem + "_" : stem + "_part_";
    std::size_t part = 0;
    bool written = false;
    Fixer.FixPiece(body, partSize, [&](std::string text) {
        ++part;
        // An entry is added even for a part that is then dropped as blank, because ResolveLinks
        // uses the piece numbers from Fixer.Ids() as indexes into Pages. Skipping it would shift
        // the ids of later pieces to wrong pages. An empty File marks such an entry.
        Pages.push_back({CurrentSource, {}, {}, {}});
        // What follows the last cut may be only the line breaks of the source.
        if (part > 1 && std::all_of(text.begin(), text.end(), [](char c) { return c <= ' '; }))
            return;
        // The later parts of a long piece follow its first page under its navigation point.
        const std::string partPath =
            part == 1 ? path : partStem + std::to_string(part) + ExtractFileExt(path);
        piece.Body = std::move(text);
        TBookPage& page = Pages.back();
        page.Text = RenderPage(piece, sourceInfo);
        piece.Body.clear();
        page.File = ExtractFileName(partPath);
        page.Path = partPath;
        // ResolveHref looks here to recognise links that already name a page of the book.
        PageNames.insert(page.File);
        Package.RegisterPage(partPath, TwoDirs{SourceDir, OebpsDir});
        if (part == 1) {
            Navi.AddPoint(MakeNaviPoint(partPath, Trim(label), level, nextLevel));
            written = true;
        }
    });
    return written;
}

void TEPubObject::MakePages(std::size_t index, const THTMLParser& parser) {
    // WritePage stamps this number on its pages, and link resolving later relies on it, so it is
    // set before the first page is made.
    CurrentSource = index;
    std::string sourceInfo = SourceInfoFor(index);
    const std::string stem = OebpsDir + "/" + BaseName(Sources[index].Staged);
    const std::size_t firstPiece = Pages.size();

    if (Settings.SplitH1) {
        TCollected collected = CollectChapters(index, parser);
        for (std::size_t n = 0; n < collected.Chapters.size(); ++n) {
            TChapter& piece = collected.Chapters[n];
            // The number in the file name comes from the chapter's position, so skipped chapters
            // leave gaps: when nothing at all stands before the first heading, the first file is
            // "_part_2.html".
            if (piece.Body.empty())
                continue;
            std::string path = stem + "_part_" + std::to_string(n + 1) + ".html";
            // Label and levels are copied first because the call moves the piece, and the order in
            // which arguments are evaluated is not fixed.
            std::string label = piece.Title;
            const std::uint16_t level = piece.Level, nextLevel = piece.NextLevel;
            WritePage(path, std::move(piece), sourceInfo, label, level, nextLevel);
        }
        Navi.CloseAll();
    } else {
        TChapter whole{0, 0, BookInfo.Title, CollectChapters(index, parser).Rest};
        WritePage(stem + ".html", std::move(whole), sourceInfo, BaseName(SourceList[index]), 0, 0);
        Navi.CloseAll();
    }
    Fixer.EndSource();
    // Finds the first entry of this source that became a page; links to the source without a
    // usable fragment lead there.
    for (std::size_t p = firstPiece; p < Pages.size(); ++p)
        if (!Pages[p].File.empty()) {
            Sources[index].FirstPage = Pages[p].File;
            break;
        }
}

// Has to run after ResolveLinks, since it gives the text of each written page away. It stops at
// the first page that cannot be written.
bool TEPubObject::WritePages() {
    for (TBookPage& page : Pages) {
        if (page.File.empty())
            continue;
        if (!WriteBookText(page.Path, std::move(page.Text)))
            return false;
        // Releases the memory whether or not the call took the text over.
        page.Text = std::string();
    }
    return true;
}

// Links are settled when every page exists: a fragment may sit on a later
// page, and another source of the book may come later in the list.
void TEPubObject::ResolveLinks() {
    // One id table per source, so equal ids in two sources do not mix. Ids that fell on a dropped
    // blank part are left out.
    TIdPages idPages(SourceList.size());
    for (const auto& [id, piece] : Fixer.Ids())
        if (piece < Pages.size() && !Pages[piece].File.empty())
            idPages[Pages[piece].Source].emplace(id, Pages[piece].File);

    std::unordered_map<std::string, std::size_t> sourceIndex;
    for (std::size_t i = 0; i < SourceList.size(); ++i) {
        if (Sources[i].FirstPage.empty())
            continue;
        std::error_code ec;
        // Canonical, lower-case paths let different spellings of one file meet. ResolveHref must
        // build its key the same way. A source listed twice keeps its first index, and one without
        // pages cannot be a target.
        fs::path canonical = fs::weakly_canonical(SourceList[i], ec);
        sourceIndex.emplace(LowerAscii(ec ? SourceList[i] : canonical.string()), i);
    }

    TFileTargets fileTargets;
    for (TBookPage& page : Pages) {
        if (page.File.empty())
            continue;
        const std::string& text = page.Text;
        const std::string& pageName = page.File;
        const std::size_t origin = page.Source;
        std::string out;
        bool changed = false;
        std::size_t pos = 0;
        static constexpr std::string_view marker = " href=\"";
        // Copies the text between links and puts the settled target in. When there is none, the
        // whole attribute goes: <a href="gone.html">Text</a> becomes <a>Text</a>.
        for (std::size_t at; (at = text.find(marker, pos)) != std::string::npos;) {
            std::size_t valueStart = at + marker.size();
            std::size_t valueEnd = text.find('"', valueStart);
            if (valueEnd == std::string::npos)
                break;
            std::string value = text.substr(valueStart, valueEnd - valueStart);
            std::optional<std::string> target =
                ResolveHref(value, pageName, origin, idPages, sourceIndex, fileTargets);
            if (out.empty())
                out.reserve(text.size());
            out.append(text, pos, at - pos);
            if (!target) {
                changed = true; // a link that leads nowhere keeps its text only
            } else {
                out.append(marker);
                out.append(*target);
                out.push_back('"');
                changed = changed || *target != value;
            }
            pos = valueEnd + 1;
        }
        if (!changed)
            continue;
        out.append(text, pos, std::string::npos);
        page.Text = std::move(out);
    }
}

std::optional<std::string>
TEPubObject::ResolveHref(const std::string& href, const std::string& pageName, std::size_t origin,
                         const TIdPages& idPages,
                         const std::unordered_map<std::string, std::size_t>& sourceIndex,
                         TFileTargets& fileTargets) const {
    // No value as a result tells ResolveLinks to drop the attribute; returning href unchanged
    // keeps the link as it is.
    if (href.empty())
        return std::nullopt;
    // Links with a scheme leave the book and stay as they are.
    std::size_t colon = href.find(':');
    // The colon must come before any "/", "?" or "#" to end a scheme: "mailto:x" is kept as it is,
    // while "a/b:c" and "#a:b" go on as links within the book.
    if (colon != std::string::npos && href.find_first_of("/?#") > colon)
        return href;
    std::size_t hash = href.find('#');
    std::string file = href.substr(0, hash);
    std::string fragment = hash == std::string::npos ? std::string() : href.substr(hash + 1);
    std::string page;
    std::size_t target = origin;
    if (file.empty()) {
        page = pageName;
    } else {
        // The key includes the origin, as the same relative name can mean different files for
        // different sources. A failed lookup stays in the cache as an empty value, so the file
        // system is asked once per key.
        auto [known, fresh] = fileTargets.try_emplace(std::to_string(origin) + '/' + file);
        if (fresh) {
            // Another source of this book?
            std::error_code ec;
            fs::path resolved = fs::weakly_canonical(
                fs::path(SourceList[origin]).parent_path() / UrlDecode(file), ec);
            // A source of the book takes precedence over a page or book file of the same name.
            auto it = ec ? sourceIndex.end() : sourceIndex.find(LowerAscii(resolved.string()));
            if (it != sourceIndex.end())
                known->second = it->second;
            else if (file.find("..") == std::string::npos && file[0] != '/' &&
                     (PageNames.contains(UrlDecode(file)) || BookHasFile(UrlDecode(file))))
                known->second = BookFileTarget;
        }
        if (!known->second)
            return std::nullopt;
        // BookFileTarget is a marker and not an index, so it must be sorted out before the value
        // is used on Sources.
        if (*known->second == BookFileTarget)
            return href; // a file of the book itself
        target = *known->second;
        page = Sources[target].FirstPage;
    }
    // A bare "#" points at its own page and is dropped; a link that names a file goes to that
    // source's first page.
    if (fragment.empty())
        return page == pageName && file.empty() ? std::nullopt : std::optional<std::string>(page);
    const auto& idPage = idPages[target];
    auto id = idPage.find(fragment);
    // With an unknown fragment, a link that names a file still reaches the source's first page,
    // while a bare "#x" has nowhere to go.
    if (id == idPage.end())
        return file.empty() ? std::nullopt : std::optional<std::string>(page);
    // For an id "n5" on "b_part_2.html", a link on that same page becomes "#n5" and one on another
    // page "b_part_2.html#n5".
    if (id->second == pageName)
        return "#" + fragment;
    return id->second + "#" + fragment;
}

} // namespace qm
