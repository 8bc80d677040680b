/*
 * Turns a Word document package into a single HTML page. ConvertDocxToHtml checks the first bytes,
 * opens the zip and gives ReadDocxParts a part reader and a picture callback. A TDocxWriter then
 * loads relationships, styles and numbering before the body, because each paragraph looks them up.
 * Blocks, Inline and RunContent call one another down the tree and append to the string Ctx.Out
 * points at, so code that redirects output must put the old target back. Notes are numbered at
 * their references and written after the body. The page head is built last, once no content has
 * asked for the word processor.
 */
#include "wordimport/DocxReader.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"
#include "markup/SourceMetadata.h"
#include "wordimport/XmlTree.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Bounds for a package that claims more than any real document holds: a
// zip bomb is read no further than these.
constexpr zip_uint64_t MaxPartBytes = 128ull << 20;
// TZipParts adds up the unpacked size of the parts it hands out and refuses one that would pass
// this sum. At 1 GiB that is eight parts of the full 128 MiB each.
constexpr zip_uint64_t MaxPackageBytes = 1ull << 30;
// Deeper than any document nests tables, boxes and fields.
constexpr int MaxDepth = 64;
// Elements read in all; a document past that is cut there.
constexpr std::size_t MaxElements = 50'000'000;

// ---------------------------------------------------------------------------
// Namespaces, by URI: the transitional and the Strict ones alike.

enum class TNs : std::uint8_t { Other, W, R, A, WP, MC, V, O, M, PR };

// Both URIs of a namespace give one value, so later checks need not ask which dialect the document
// was saved in. An unknown URI gives Other, which Blocks, InlineNode and RunContent treat as a
// wrapper to look inside.
TNs NamespaceOf(std::string_view uri) {
    // The keys are views of string literals, which last as long as the program, so the static map
    // can hold them without copies.
    static const std::unordered_map<std::string_view, TNs> known = {
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", TNs::W},
        {"http://purl.oclc.org/ooxml/wordprocessingml/main", TNs::W},
        {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", TNs::R},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships", TNs::R},
        {"http://schemas.openxmlformats.org/drawingml/2006/main", TNs::A},
        {"http://purl.oclc.org/ooxml/drawingml/main", TNs::A},
        {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", TNs::WP},
        {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", TNs::WP},
        {"http://schemas.openxmlformats.org/markup-compatibility/2006", TNs::MC},
        {"urn:schemas-microsoft-com:vml", TNs::V},
        {"urn:schemas-microsoft-com:office:office", TNs::O},
        {"http://schemas.openxmlformats.org/officeDocument/2006/math", TNs::M},
        {"http://purl.oclc.org/ooxml/officeDocument/math", TNs::M},
        {"http://schemas.openxmlformats.org/package/2006/relationships", TNs::PR},
    };
    auto found = known.find(uri);
    return found == known.end() ? TNs::Other : found->second;
}

// Namespaces whose content the reader understands inside an mc:Choice.
bool IsSupportedChoiceNamespace(std::string_view uri) {
    // A URI listed here, or one NamespaceOf knows, makes ChooseAlternate take the Choice and pass
    // over the Fallback. Add one only when the walkers can find the text and pictures in such
    // content, or they are lost although the Fallback held them.
    static const std::set<std::string_view> supported = {
        "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
        "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
        "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
        "http://schemas.microsoft.com/office/word/2010/wordml",
        "http://schemas.microsoft.com/office/word/2012/wordml",
        "http://schemas.microsoft.com/office/drawing/2010/main",
    };
    return supported.contains(uri) || NamespaceOf(uri) != TNs::Other;
}

// The namespace kinds ride on the tree's nodes, worked out once per URI:
// every element and attribute check asks, and hashing the URI each time was
// most of the work.
std::uint8_t UriKindOf(std::string_view uri) {
    // ParseXml passes this function to the tree, which keeps the result on nodes and attributes as
    // UriKind. NsOf casts that byte back, so both ends must go by the same enum.
    return static_cast<std::uint8_t>(NamespaceOf(uri));
}

TNs NsOf(const TXmlNode* node) {
    return static_cast<TNs>(node->UriKind);
}

bool IsElement(const TXmlNode* node) {
    return node->Element;
}

bool Is(const TXmlNode* node, TNs ns, std::string_view local) {
    return IsElement(node) && local == node->Name && NsOf(node) == ns;
}

// An attribute by local name; one in the main namespace is preferred over
// one in another, as every part writes its own attributes qualified or not.
std::optional<std::string> Attr(const TXmlNode* node, std::string_view local) {
    const TXmlAttr* chosen = nullptr;
    for (const TXmlAttr* attr = node->Attrs; attr != nullptr; attr = attr->Next) {
        if (local != attr->Name)
            continue;
        // The first match stands until one in the main namespace replaces it: with r:id ahead of
        // w:id, asking for "id" gives the value of w:id. Use AttrNs where another namespace is
        // meant.
        if (chosen == nullptr || static_cast<TNs>(attr->UriKind) == TNs::W)
            chosen = attr;
    }
    if (chosen == nullptr)
        return std::nullopt;
    // A copy is returned, so a caller may keep the value after the tree is gone, as LoadStyles and
    // LoadNumbering do.
    return std::string(chosen->Value);
}

// The default stands in only for a missing attribute. One that is present but empty gives the
// empty string.
std::string AttrOr(const TXmlNode* node, std::string_view local, std::string def = {}) {
    auto value = Attr(node, local);
    return value ? *value : def;
}

// An attribute in a given namespace (r:id, r:embed).
std::optional<std::string> AttrNs(const TXmlNode* node, TNs ns, std::string_view local) {
    for (const TXmlAttr* attr = node->Attrs; attr != nullptr; attr = attr->Next)
        if (local == attr->Name && static_cast<TNs>(attr->UriKind) == ns)
            return std::string(attr->Value);
    return std::nullopt;
}

const TXmlNode* Child(const TXmlNode* node, TNs ns, std::string_view local) {
    // A null parent is accepted, so lookups can be nested without a test at each step:
    // Child(Child(x, ...), ...) is null as soon as one level is missing.
    if (node == nullptr)
        return nullptr;
    for (const TXmlNode* child = node->Children; child != nullptr; child = child->Next)
        if (Is(child, ns, local))
            return child;
    return nullptr;
}

// w:b, w:vanish and the other on/off properties: present means on unless
// its value says off.
std::optional<bool> OnOff(const TXmlNode* props, std::string_view local) {
    const TXmlNode* node = Child(props, TNs::W, local);
    if (node == nullptr)
        return std::nullopt;
    // A missing val reads as "true", so a bare w:b turns bold on. An absent element returned
    // nullopt above, which means "not said here" and leaves an inherited value alone.
    const std::string value = AttrOr(node, "val", "true");
    return !(value == "false" || value == "0" || value == "off" || value == "none");
}

// Reads a leading whole number and ignores what follows it: "12pt" gives 12 and "-3" gives -3.
// Text that does not begin with a number, such as "", "-" or "abc", gives def.
int ToInt(std::string_view text, int def) {
    int value = 0;
    bool any = false;
    bool negative = !text.empty() && text[0] == '-';
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return any ? (negative ? -value : value) : def;
        // Checked before the next digit is added: value is at most 100,000,000 here, so the result
        // is at most 1,000,000,009 and fits an int. A longer number gives def and not a cut value.
        if (value > 100'000'000)
            return def;
        value = value * 10 + (text[i] - '0');
        any = true;
    }
    return any ? (negative ? -value : value) : def;
}

// What this reader never looks at, and so leaves out of every part's tree:
// the formatting found in nearly every run, paragraph and cell of a document
// the word processor saved, and the list of styles its gallery shows, most of
// its styles part. All of it is properties, which hold no text.
bool Unread(std::uint8_t kind, std::string_view name) {
    // An element named here never gets into a tree, so Child can not find it. Remove the name
    // first if the reader is to use such a property, and keep the list sorted, since the binary
    // search depends on it and the static_assert checks it.
    static constexpr std::string_view unread[] = {"color",       "contextualSpacing",
                                                  "highlight",   "jc",
                                                  "keepLines",   "keepNext",
                                                  "kern",        "latentStyles",
                                                  "noProof",     "pBdr",
                                                  "rFonts",      "shd",
                                                  "snapToGrid",  "spacing",
                                                  "sz",          "szCs",
                                                  "tabs",        "tblBorders",
                                                  "tblCellMar",  "tblGrid",
                                                  "tblInd",      "tblLayout",
                                                  "tblLook",     "tblW",
                                                  "tcBorders",   "tcMar",
                                                  "tcW",         "vAlign",
                                                  "widowControl"};
    static_assert(std::ranges::is_sorted(unread));
    return kind == static_cast<std::uint8_t>(TNs::W) && std::ranges::binary_search(unread, name);
}

// Takes the part's bytes: they are parsed where they lie.
TXmlTree ParseXml(std::string&& bytes) {
    // The zip reader has its own bound, but parts may also come from another TPartReader passed to
    // ReadDocxParts. An oversized part gives an empty tree.
    if (bytes.size() > MaxPartBytes)
        return {};
    // Blank text is kept: a w:t of blanks is text.
    return TXmlTree::Parse(std::move(bytes), UriKindOf, nullptr, Unread);
}

const TXmlNode* Root(const TXmlTree& doc) {
    return doc.Root();
}

// ---------------------------------------------------------------------------
// Relationships.

struct TRelationship {
    std::string Type, Target;
    // The target of an external relationship is an address outside the package and must not go
    // through ResolvePart. The part lookups test this flag first, while hyperlinks use the target
    // as it stands.
    bool External = false;
};
using TRelationships = std::unordered_map<std::string, TRelationship>;

std::string FolderOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "word/document.xml" gives "word/_rels/document.xml.rels". The empty name gives "_rels/.rels",
// the relationships of the package itself, which Read uses to find the main part.
std::string RelsPathOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos
               ? "_rels/" + part + ".rels"
               : part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// A target relative to the folder of its part, as a part name.
std::string ResolvePart(const std::string& folder, std::string target) {
    // The fragment is cut before percent decoding, so an encoded "%23" stays part of the file name
    // and is not taken for the start of a fragment.
    if (const std::size_t hash = target.find('#'); hash != std::string::npos)
        target.erase(hash);
    // A leading slash means the package root and sets the folder aside. Part names carry no
    // leading slash, so it is dropped.
    std::string path = target.starts_with('/') ? target.substr(1) : folder + target;
    path = PercentDecode(path);
    std::vector<std::string> segments;
    std::size_t pos = 0;
    // With the folder "word/" and the target "../media/a.png" the path is "word/../media/a.png".
    // The segment "word" is pushed, ".." takes it off again, and the result is "media/a.png".
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        const std::string segment = path.substr(pos, next - pos);
        if (segment == "..") {
            // A ".." at the root is ignored, so the result can not point above the package.
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& segment : segments)
        out += (out.empty() ? "" : "/") + segment;
    return out;
}

TRelationships ReadRelationships(const TPartReader& parts, const std::string& part) {
    TRelationships rels;
    auto bytes = parts(RelsPathOf(part));
    // A part without relationships is normal and gives an empty map. Links and pictures that ask
    // for an id then find nothing.
    if (!bytes)
        return rels;
    const TXmlTree doc = ParseXml(std::move(*bytes));
    const TXmlNode* root = Root(doc);
    if (root == nullptr)
        return rels;
    for (const TXmlNode* node = root->Children; node != nullptr; node = node->Next) {
        if (!IsElement(node) || std::string_view(node->Name) != "Relationship")
            continue;
        TRelationship rel;
        rel.Type = AttrOr(node, "Type");
        rel.Target = AttrOr(node, "Target");
        rel.External = AttrOr(node, "TargetMode") == "External";
        // The strings are copied into the map, which outlives the tree. With a repeated Id the
        // first relationship stays, as emplace does not replace.
        rels.emplace(AttrOr(node, "Id"), std::move(rel));
    }
    return rels;
}

// ---------------------------------------------------------------------------
// Styles and numbering.

struct TRunProps {
    // Each property has three states: on, off, or not said at this level. The last one is what
    // lets a style inherit, so do not turn these into plain bools.
    std::optional<bool> Bold, Italic, Underline, Strike, Sup, Sub, SmallCaps, Vanish;
    // Lays other on top. What other sets wins, even when it sets "off", and what it leaves unset
    // keeps its value here, so callers must apply the most general layer first and the most
    // specific last.
    void Over(const TRunProps& other) {
        for (auto [mine, theirs] : {std::pair{&Bold, &other.Bold},
                                    {&Italic, &other.Italic},
                                    {&Underline, &other.Underline},
                                    {&Strike, &other.Strike},
                                    {&Sup, &other.Sup},
                                    {&Sub, &other.Sub},
                                    {&SmallCaps, &other.SmallCaps},
                                    {&Vanish, &other.Vanish}})
            if (theirs->has_value())
                *mine = *theirs;
    }
};

TRunProps ReadRunProps(const TXmlNode* rPr) {
    TRunProps props;
    if (rPr == nullptr)
        return props;
    props.Bold = OnOff(rPr, "b");
    props.Italic = OnOff(rPr, "i");
    // Underline names a line style and not on or off: w:u without val counts as "single", and each
    // value but "none" is on.
    if (const TXmlNode* u = Child(rPr, TNs::W, "u"))
        props.Underline = AttrOr(u, "val", "single") != "none";
    props.Strike = OnOff(rPr, "strike");
    // Double strike is written as a plain one. It can only turn Strike on, so a dstrike set to off
    // leaves the answer of w:strike as it was.
    if (!props.Strike || !*props.Strike)
        if (auto dstrike = OnOff(rPr, "dstrike"); dstrike && *dstrike)
            props.Strike = true;
    // Both flags are set whenever the element is present, so any other value, such as "baseline",
    // turns off a superscript or subscript that came from a style.
    if (const TXmlNode* va = Child(rPr, TNs::W, "vertAlign")) {
        const std::string value = AttrOr(va, "val");
        props.Sup = value == "superscript";
        props.Sub = value == "subscript";
    }
    props.SmallCaps = OnOff(rPr, "smallCaps");
    props.Vanish = OnOff(rPr, "vanish");
    // Text hidden only in the web view is dropped like hidden text. As with dstrike, an "off" here
    // does not undo w:vanish.
    if (auto web = OnOff(rPr, "webHidden"); web && *web)
        props.Vanish = true;
    return props;
}

struct TStyle {
    // BasedOn holds the id of the parent style. The parent is looked up only when a chain is
    // walked, so styles may stand in any order in the part.
    std::string Name, BasedOn, NumId;
    // -1 means the style gives no level. Paragraph then uses level 0.
    int NumLevel = -1;
    // Counts from 0, so 0 becomes h1. -1 means the style does not say, and HeadingLevel looks on
    // along the chain.
    int OutlineLevel = -1;
    std::optional<bool> Bidi;
    TRunProps Run;
};

// The defaults describe a level the document does not define: decimal numbers from 1.
struct TLevel {
    std::string Format = "decimal";
    int Start = 1;
};

// Levels run from 0 to 8. Code that indexes this array must check or clamp the level first, as
// LoadNumbering and Paragraph do.
struct TAbstractNum {
    std::array<TLevel, 9> Levels;
};

// One use of an abstract list. The maps hold only the levels this instance changes, and an absent
// key leaves the matter to the abstract list.
struct TNum {
    std::string AbstractId;
    std::map<int, int> StartOverride;
    std::map<int, TLevel> LevelOverride;
};

void ReadLevel(const TXmlNode* lvl, TLevel& level) {
    // An element that is missing leaves the level's default in place, so a level with only a
    // format still starts at 1.
    if (const TXmlNode* start = Child(lvl, TNs::W, "start"))
        level.Start = ToInt(AttrOr(start, "val"), 1);
    if (const TXmlNode* fmt = Child(lvl, TNs::W, "numFmt"))
        level.Format = AttrOr(fmt, "val", "decimal");
}

// ---------------------------------------------------------------------------
// Characters of the symbol fonts, from 0x20 on.

char32_t SymbolFontChar(unsigned code) {
    // Entry i stands for code 0x20 + i, up to 0x7E. Code 0x61 is entry 65, which holds 0x3B1. An
    // entry added or removed would shift the codes after it.
    static constexpr char32_t low[] = {
        0x20,   0x21,   0x2200, 0x23,  0x2203, 0x25,  0x26,  0x220B, 0x28,   0x29,  0x2217, 0x2B,
        0x2C,   0x2212, 0x2E,   0x2F,  0x30,   0x31,  0x32,  0x33,   0x34,   0x35,  0x36,   0x37,
        0x38,   0x39,   0x3A,   0x3B,  0x3C,   0x3D,  0x3E,  0x3F,   0x2245, 0x391, 0x392,  0x3A7,
        0x394,  0x395,  0x3A6,  0x393, 0x397,  0x399, 0x3D1, 0x39A,  0x39B,  0x39C, 0x39D,  0x39F,
        0x3A0,  0x398,  0x3A1,  0x3A3, 0x3A4,  0x3A5, 0x3C2, 0x3A9,  0x39E,  0x3A8, 0x396,  0x5B,
        0x2234, 0x5D,   0x22A5, 0x5F,  0x203E, 0x3B1, 0x3B2, 0x3C7,  0x3B4,  0x3B5, 0x3C6,  0x3B3,
        0x3B7,  0x3B9,  0x3D5,  0x3BA, 0x3BB,  0x3BC, 0x3BD, 0x3BF,  0x3C0,  0x3B8, 0x3C1,  0x3C3,
        0x3C4,  0x3C5,  0x3D6,  0x3C9, 0x3BE,  0x3C8, 0x3B6, 0x7B,   0x7C,   0x7D,  0x223C};
    // Entry i stands for code 0xA0 + i, up to 0xE5. The two later codes that are mapped are
    // handled one by one below.
    static constexpr char32_t high[] = {
        0x20AC, 0x3D2,  0x2032, 0x2264, 0x2044, 0x221E, 0x192,  0x2663, 0x2666, 0x2665,
        0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193, 0xB0,   0xB1,   0x2033, 0x2265,
        0xD7,   0x221D, 0x2202, 0x2022, 0xF7,   0x2260, 0x2261, 0x2248, 0x2026, 0x23D0,
        0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
        0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207,
        0xAE,   0xA9,   0x2122, 0x220F, 0x221A, 0x22C5, 0xAC,   0x2227, 0x2228, 0x21D4,
        0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0xAE,   0xA9,   0x2122, 0x2211};
    if (code >= 0x20 && code < 0x20 + std::size(low))
        return low[code - 0x20];
    if (code >= 0xA0 && code < 0xA0 + std::size(high))
        return high[code - 0xA0];
    if (code == 0xF1)
        return 0x232A;
    if (code == 0xF2)
        return 0x222B;
    // 0 means no mapping is known. RunContent then writes the code itself where it is a valid
    // character.
    return 0;
}

char32_t WingdingsChar(unsigned code) {
    static const std::unordered_map<unsigned, char32_t> map = {
        {0x21, 0x270F}, {0x22, 0x2702}, {0x28, 0x260E}, {0x2A, 0x2709}, {0x3F, 0x270D},
        {0x46, 0x261E}, {0x4A, 0x263A}, {0x4C, 0x2639}, {0x6C, 0x25CF}, {0x6E, 0x25A0},
        {0x6F, 0x25A1}, {0x71, 0x2751}, {0x75, 0x25C6}, {0x76, 0x2756}, {0x77, 0x2B25},
        {0x9E, 0xB7},   {0x9F, 0x2022}, {0xA1, 0x25CB}, {0xA7, 0x25AA}, {0xA8, 0x25FB},
        {0xD8, 0x27A2}, {0xE0, 0x2192}, {0xE8, 0x2794}, {0xF0, 0x21E8}, {0xFB, 0x2717},
        {0xFC, 0x2713}, {0xFD, 0x2612}, {0xFE, 0x2611}};
    // As in SymbolFontChar, 0 stands for "no mapping". The caller has already taken off the 0xF000
    // offset.
    auto found = map.find(code);
    return found == map.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------
// Pictures.

std::string PictureExtension(const std::string& bytes, const std::string& part) {
    // The first bytes decide before the name does, so a JPEG stored as "image1.png" gets ".jpg".
    // The name is used only when no signature fits.
    auto starts = [&](std::string_view magic) { return bytes.starts_with(magic); };
    if (starts("\x89PNG"))
        return ".png";
    if (starts("\xFF\xD8\xFF"))
        return ".jpg";
    if (starts("GIF8"))
        return ".gif";
    if (starts("BM"))
        return ".bmp";
    if (starts("II*") || starts("MM\0*"))
        return ".tif";
    if (starts("\xD7\xCD\xC6\x9A") || starts(std::string_view("\x01\x00\x09\x00", 4)) ||
        starts(std::string_view("\x02\x00\x09\x00", 4)))
        return ".wmf";
    // The mark of this format stands at offset 40 and not at the start. The size test comes first
    // because compare throws when its position is past the end of the string.
    if (bytes.size() > 44 && bytes.compare(40, 4, " EMF") == 0)
        return ".emf";
    // ".wmz" and ".emz" can come only from this branch, since no signature above gives them.
    // IsMetafile still has to know them.
    std::string ext = LowerAscii(ExtractFileExt(part));
    // The extension becomes part of a file name on disk, so only a dot with one to four lower-case
    // letters or digits is let through: ".jpeg" passes, and anything longer or with other
    // characters becomes ".bin".
    const bool plain =
        ext.size() > 1 && ext.size() <= 5 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
    return plain ? ext : std::string(".bin");
}

bool IsMetafile(const std::string& ext) {
    return ext == ".wmf" || ext == ".emf" || ext == ".wmz" || ext == ".emz";
}

// "width:120pt;height:3in" of a VML shape, in CSS pixels.
int VmlLength(const std::string& style, std::string_view property) {
    std::size_t pos = 0;
    while (pos < style.size()) {
        std::size_t end = style.find(';', pos);
        if (end == std::string::npos)
            end = style.size();
        std::string_view item(style.data() + pos, end - pos);
        const std::size_t colon = item.find(':');
        // The whole name is compared after trimming, so "max-width:5pt" does not answer for
        // "width".
        if (colon != std::string_view::npos && Trim(item.substr(0, colon)) == property) {
            std::string value(Trim(item.substr(colon + 1)));
            double number = 0;
            // stod reads the leading number and ignores the unit behind it. It throws when there
            // is no number or it is out of range, and such a length, "auto" for one, counts as
            // unknown.
            try {
                number = std::stod(value);
            } catch (...) {
                return 0;
            }
            // A number without a unit, or with one not listed, is taken as pixels.
            double scale = 1;
            if (value.ends_with("pt"))
                scale = 96.0 / 72;
            else if (value.ends_with("in"))
                scale = 96;
            else if (value.ends_with("cm"))
                scale = 96 / 2.54;
            else if (value.ends_with("mm"))
                scale = 96 / 25.4;
            const double px = number * scale;
            // "120pt" gives 120 * 96 / 72 = 160 and "3in" gives 288. Zero, negative or huge
            // lengths give 0, and Picture then writes no size.
            return px > 0 && px < 100000 ? static_cast<int>(px + 0.5) : 0;
        }
        pos = end + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The writer.

// A link target the book may keep: inside the document, or a web or mail address.
bool IsAcceptableHref(std::string_view href) {
    if (href.empty())
        return false;
    // A bare "#" names no place and is refused.
    if (href[0] == '#')
        return href.size() > 1;
    // Ten characters are enough, since the longest scheme tested, "mailto:", has seven. The case
    // is folded only for this test and the href itself stays as written.
    const std::string lower = LowerAscii(href.substr(0, 10));
    const std::size_t colon = href.find(':');
    if (colon == std::string_view::npos)
        return false; // a relative file of the author's machine leads nowhere in a book
    return lower.starts_with("http:") || lower.starts_with("https:") ||
           lower.starts_with("mailto:") || lower.starts_with("ftp:");
}

// Characters an id may not hold become "_", so that links still meet it.
std::string IdOf(std::string_view name) {
    // The same function must make both the id at a bookmark and the "#" link to it, or the two no
    // longer meet. Bytes from 0x80 up are kept so that UTF-8 characters stay whole.
    std::string id;
    for (unsigned char c : name)
        id += (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80)
                  ? static_cast<char>(c)
                  : '_';
    // An id must not begin with a digit or a sign, so "1 a" becomes "1_a" and then "b1_a".
    if (id.empty() || !(std::isalpha(static_cast<unsigned char>(id[0])) || id[0] == '_'))
        id.insert(0, "b");
    // The notes' own ids are kept for them.
    for (std::string_view note : {"footnote", "endnote"})
        if (id.starts_with(note))
            id.insert(0, "b_");
    // Different names can end up alike: "a b" and "a_b" both give "a_b". The writers of bookmarks
    // therefore ask UsedIds and write only the first.
    return id;
}

// Footnotes or endnotes, each with their own part, relationships and tree. TNoteRef points at one
// of these and compares by address, so the two objects must stay where they are while the writer
// lives.
struct TNoteKind {
    const char* Prefix; // of ids: the note itself and its reference
    std::string Part;
    TRelationships Rels;
    TXmlTree Doc;
    // Note id to its element. The pointers lead into Doc, which must be kept as long as they are
    // used.
    std::unordered_map<std::string, const TXmlNode*> Notes;
    // Set at the first reference, whether or not the part can be read, so a missing notes part is
    // looked for only once.
    bool Loaded = false;
};

// A note that was referred to at least once. Id is the document's own id, and Number is the count
// shown to the reader, given in the order of first references.
struct TNoteRef {
    TNoteKind* Kind;
    std::string Id;
    int Number;
};

// Footnotes count 1, 2, 3; endnotes i, ii, iii, as word processors mark them.
std::string NoteMark(const TNoteRef& ref) {
    if (std::string_view(ref.Kind->Prefix) != "endnote")
        return std::to_string(ref.Number);
    // The pairs run from large to small with the subtractive forms in their places, so taking the
    // largest that fits is enough: 14 takes "x", then 4 takes "iv", giving "xiv".
    static constexpr std::pair<int, const char*> numerals[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string mark;
    // There is no numeral above "m" in the table, so larger numbers would only grow a row of m's.
    // From 3999 on the mark stays "mmmcmxcix", while ids still use the true number.
    int rest = std::min(ref.Number, 3999);
    for (const auto& [value, text] : numerals)
        for (; rest >= value; rest -= value)
            mark += text;
    return mark;
}

// Holds the state of one reading and is used once. Ctx.Out points at the member Body and the note
// references at the members Footnotes and Endnotes, so the object must not be copied or moved.
class TDocxWriter {
public:
    TDocxWriter(const TPartReader& parts, const TDocxReadOptions& options)
        : Parts(parts), Options(options) {}

    TDocxOutcome Read(std::string& html);

private:
    // --- Output state
    struct TOpenList {
        // The numbering instance that opened the list. An item of another instance at the same
        // level closes this list and opens a new one.
        std::string NumId;
        int Level;
        bool Ordered;
    };
    // A complex field between its begin and end marks. Instr collects the instruction until the
    // separate mark, and InResult tells that the shown text has begun.
    struct TField {
        std::string Instr;
        bool InResult = false;
        bool LinkOpen = false;
    };
    // The state that belongs to one stream of output. Table cells and text boxes get a fresh one,
    // so formatting, lists and links open outside do not run into them, and the old one is put
    // back afterwards.
    struct TContext {
        std::string* Out;
        // The formatting whose tags are open in Out right now. Only SetFormat may change it, or
        // the closing tags no longer fit the opening ones.
        TRunProps Open;
        // From the outermost to the innermost, with rising levels. Each entry has an open li,
        // which is why CloseLists writes both closing tags.
        std::vector<TOpenList> Lists;
        std::vector<std::string> Boxes; // text boxes of the paragraph being written
        bool InLink = false;
    };

    std::string& Out() { return *Ctx.Out; }

    void LoadStyles();
    void LoadNumbering();
    const TStyle* StyleOf(const std::string& id) const {
        auto found = Styles.find(id);
        return found == Styles.end() ? nullptr : &found->second;
    }
    TRunProps StyleRunProps(const std::string& id) const;
    int HeadingLevel(const std::string& styleId, const TXmlNode* pPr) const;

    void Blocks(const TXmlNode* parent, int depth);
    void Paragraph(const TXmlNode* p, int depth);
    void Table(const TXmlNode* tbl, int depth);
    void Inline(const TXmlNode* parent, int depth);
    void InlineLinked(const TXmlNode* node, const std::string& href, int depth);
    void InlineNode(const TXmlNode* node, int depth);
    void Run(const TXmlNode* r, int depth);
    void RunContent(const TXmlNode* parent, const TRunProps& props, int depth);
    void Text(std::string_view text, const TRunProps& props);
    void Markup(std::string_view markup, const TRunProps& props);
    void SetFormat(const TRunProps& want);
    void CloseFormat() { SetFormat({}); }
    void CloseLists(std::size_t keep = 0);
    void ListItem(const std::string& numId, int level);
    void FieldChar(const TXmlNode* fldChar);
    // True while any field on the stack is still in its instruction. A field nested in the
    // instruction of another stays silent even after its own separate mark.
    bool Suppressed() const {
        return std::any_of(Fields.begin(), Fields.end(),
                           [](const TField& f) { return !f.InResult; });
    }
    std::string FieldLink(const std::string& instr) const;
    void OpenLink(const std::string& href);
    void CloseFieldLinks();
    void Drawing(const TXmlNode* node, const TRunProps& props, int depth);
    void Vml(const TXmlNode* node, const TRunProps& props, int depth);
    void Picture(const std::string& relId, bool linked, const std::string& alt, int width,
                 int height, const TRunProps& props);
    void TextBox(const TXmlNode* txbxContent, int depth);
    const TXmlNode* ChooseAlternate(const TXmlNode* alternate) const;
    void NoteReference(const TXmlNode* ref, TNoteKind& kind, const TRunProps& props);
    void WriteNotes();
    void MathText(const TXmlNode* node, std::string& text) const;

    const TPartReader& Parts;
    const TDocxReadOptions& Options;
    std::string MainPart;
    // The relationships of the part being written: those of the main part, or of the notes part
    // while WriteNotes works. Ids are unique only within a part, so this and RelsFolder must
    // change together.
    const TRelationships* Rels = nullptr;
    std::string RelsFolder;
    TRelationships MainRels;
    std::unordered_map<std::string, TStyle> Styles;
    std::string DefaultParagraphStyle;
    std::string DefaultLanguage;
    TRunProps DefaultRun;
    // What the paragraph's style gives its runs.
    TRunProps ParagraphStyleRun;
    std::unordered_map<std::string, TAbstractNum> Abstracts;
    std::unordered_map<std::string, TNum> Nums;
    // The last number given on each of the nine levels, by list key. 0 means the level has not
    // started or was reset by a higher item. These survive the end of an HTML list, so numbering
    // can go on after a paragraph in between.
    std::map<std::string, std::array<int, 9>> Counters;
    std::vector<TField> Fields;
    std::string Body;
    TContext Ctx{&Body, {}, {}, {}, false};
    TNoteKind Footnotes{"footnote", {}, {}, {}, {}, false};
    TNoteKind Endnotes{"endnote", {}, {}, {}, {}, false};
    std::vector<TNoteRef> NoteRefs;
    // The note whose own mark is being written, for its link back.
    const TNoteRef* CurrentNote = nullptr;
    bool CurrentNoteMarked = false;
    // An empty file name is also an answer: the picture was tried and left out, and is not tried
    // or logged again.
    std::unordered_map<std::string, std::string> StoredPictures; // part -> file name
    // Ids already given to bookmarks anywhere in the page, shared by the body, table cells, text
    // boxes and notes.
    std::set<std::string> UsedIds;
    // Why the document must go to the word processor. Blocks uses it for embedded documents of
    // another format too, and Read turns any text here into NeedsWordProcessor.
    std::string MetafileProblem;
    std::size_t Items = 0; // elements visited, to bound a hostile document
};

// An empty name means that no relationship named the part, so the reader is not asked at all.
std::optional<std::string> PartOrNull(const TPartReader& parts, const std::string& name) {
    return name.empty() ? std::nullopt : parts(name);
}

void TDocxWriter::LoadStyles() {
    std::string stylesPart;
    // Only the end of the type is compared, because the transitional and the Strict relationship
    // types differ in what stands before it.
    for (const auto& [id, rel] : MainRels)
        if (rel.Type.ends_with("/styles") && !rel.External)
            stylesPart = ResolvePart(FolderOf(MainPart), rel.Target);
    // Without a relationship the usual name next to the main part is tried. LoadNumbering has no
    // such second try.
    if (stylesPart.empty())
        stylesPart = FolderOf(MainPart) + "styles.xml";
    auto bytes = PartOrNull(Parts, stylesPart);
    if (!bytes)
        return;
    const TXmlTree doc = ParseXml(std::move(*bytes));
    const TXmlNode* root = Root(doc);
    if (root == nullptr)
        return;
    if (const TXmlNode* defaults = Child(root, TNs::W, "docDefaults")) {
        // Each missing level makes the next Child return null, and ReadRunProps turns a null into
        // an empty set of properties.
        const TXmlNode* rPr = Child(Child(defaults, TNs::W, "rPrDefault"), TNs::W, "rPr");
        DefaultRun = ReadRunProps(rPr);
        if (const TXmlNode* lang = Child(rPr, TNs::W, "lang"))
            DefaultLanguage = AttrOr(lang, "val");
    }
    for (const TXmlNode* node = root->Children; node != nullptr; node = node->Next) {
        if (!Is(node, TNs::W, "style"))
            continue;
        TStyle style;
        if (const TXmlNode* name = Child(node, TNs::W, "name"))
            style.Name = AttrOr(name, "val");
        if (const TXmlNode* based = Child(node, TNs::W, "basedOn"))
            style.BasedOn = AttrOr(based, "val");
        if (const TXmlNode* pPr = Child(node, TNs::W, "pPr")) {
            if (const TXmlNode* outline = Child(pPr, TNs::W, "outlineLvl"))
                style.OutlineLevel = ToInt(AttrOr(outline, "val"), -1);
            if (const TXmlNode* numPr = Child(pPr, TNs::W, "numPr")) {
                if (const TXmlNode* numId = Child(numPr, TNs::W, "numId"))
                    style.NumId = AttrOr(numId, "val");
                // An ilvl that can not be read counts as level 0, while an absent one leaves -1.
                // Paragraph treats both alike.
                if (const TXmlNode* ilvl = Child(numPr, TNs::W, "ilvl"))
                    style.NumLevel = ToInt(AttrOr(ilvl, "val"), 0);
            }
            style.Bidi = OnOff(pPr, "bidi");
        }
        style.Run = ReadRunProps(Child(node, TNs::W, "rPr"));
        const std::string id = AttrOr(node, "styleId");
        const std::string isDefault = AttrOr(node, "default");
        // Paragraphs that name no style use this one. If several claim to be the default, the last
        // in the part wins.
        if (AttrOr(node, "type") == "paragraph" &&
            (isDefault == "1" || isDefault == "true" || isDefault == "on"))
            DefaultParagraphStyle = id;
        // The first style with an id is kept and a later one with the same id is ignored. An
        // unknown BasedOn simply ends the chain in StyleOf.
        Styles.emplace(id, std::move(style));
    }
}

void TDocxWriter::LoadNumbering() {
    std::string part;
    for (const auto& [id, rel] : MainRels)
        if (rel.Type.ends_with("/numbering") && !rel.External)
            part = ResolvePart(FolderOf(MainPart), rel.Target);
    // A document without lists has no numbering part. Nums then stays empty, and Paragraph drops
    // each numId because it is not found there.
    auto bytes = PartOrNull(Parts, part);
    if (!bytes)
        return;
    const TXmlTree doc = ParseXml(std::move(*bytes));
    const TXmlNode* root = Root(doc);
    if (root == nullptr)
        return;
    for (const TXmlNode* node = root->Children; node != nullptr; node = node->Next) {
        if (Is(node, TNs::W, "abstractNum")) {
            TAbstractNum abstract;
            for (const TXmlNode* lvl = node->Children; lvl != nullptr; lvl = lvl->Next) {
                if (!Is(lvl, TNs::W, "lvl"))
                    continue;
                // A missing or unreadable level becomes -1 and is skipped by the range test below,
                // so the array is never indexed outside 0 to 8.
                const int level = ToInt(AttrOr(lvl, "ilvl"), -1);
                if (level >= 0 && level < 9)
                    ReadLevel(lvl, abstract.Levels[static_cast<std::size_t>(level)]);
            }
            Abstracts[AttrOr(node, "abstractNumId")] = abstract;
        } else if (Is(node, TNs::W, "num")) {
            TNum num;
            if (const TXmlNode* abstract = Child(node, TNs::W, "abstractNumId"))
                num.AbstractId = AttrOr(abstract, "val");
            for (const TXmlNode* over = node->Children; over != nullptr; over = over->Next) {
                if (!Is(over, TNs::W, "lvlOverride"))
                    continue;
                const int level = ToInt(AttrOr(over, "ilvl"), -1);
                if (level < 0 || level >= 9)
                    continue;
                // Even one override changes how ListItem counts: this instance then gets counters
                // of its own and no longer shares those of its abstract list.
                if (const TXmlNode* start = Child(over, TNs::W, "startOverride"))
                    num.StartOverride[level] = ToInt(AttrOr(start, "val"), 1);
                if (const TXmlNode* lvl = Child(over, TNs::W, "lvl")) {
                    // A replaced level starts from the defaults and not from the abstract list's
                    // level, so what w:lvl leaves out becomes decimal from 1.
                    TLevel replaced;
                    ReadLevel(lvl, replaced);
                    num.LevelOverride[level] = replaced;
                }
            }
            Nums[AttrOr(node, "numId")] = std::move(num);
        }
    }
}

TRunProps TDocxWriter::StyleRunProps(const std::string& id) const {
    // Goes from the style up to its ancestors. The limit of 20 ends the walk when styles are based
    // on each other in a circle.
    std::vector<const TStyle*> chain;
    for (const TStyle* style = StyleOf(id); style != nullptr && chain.size() < 20;
         style = StyleOf(style->BasedOn))
        chain.push_back(style);
    TRunProps props;
    // Applied from the oldest ancestor down, so the style itself has the last word.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        props.Over((*it)->Run);
    return props;
}

int TDocxWriter::HeadingLevel(const std::string& styleId, const TXmlNode* pPr) const {
    if (const TXmlNode* outline = Child(pPr, TNs::W, "outlineLvl")) {
        // An outline level set on the paragraph itself decides alone. Level 0 gives h1 and level 7
        // gives h6, since HTML has no deeper heading, while 9 or an unreadable value means body
        // text even under a heading style.
        const int level = ToInt(AttrOr(outline, "val"), 9);
        if (level >= 0 && level < 9)
            return std::min(level + 1, 6);
        return 0;
    }
    // A style made from a heading style is that heading, whatever outline
    // level it claims, as word processors export it; outline levels decide
    // for the other styles.
    std::vector<const TStyle*> chain;
    for (const TStyle* style = StyleOf(styleId); style != nullptr && chain.size() < 20;
         style = StyleOf(style->BasedOn))
        chain.push_back(style);
    // The nearest style comes first. The name decides and not the id: "heading 3" gives 3,
    // "heading 8" gives 6, and "heading 10" fails the length test and is no heading.
    for (const TStyle* style : chain) {
        const std::string name = LowerAscii(style->Name);
        if (name == "title")
            return 1;
        if (name.starts_with("heading ") && name.size() == 9 && name[8] >= '1' && name[8] <= '9')
            return std::min(name[8] - '0', 6);
    }
    // Reached only when no style in the chain has a heading name. The nearest style that gives an
    // outline level decides, and one of 9 or more stops the search with "no heading".
    for (const TStyle* style : chain)
        if (style->OutlineLevel >= 0)
            return style->OutlineLevel < 9 ? std::min(style->OutlineLevel + 1, 6) : 0;
    return 0;
}

void TDocxWriter::SetFormat(const TRunProps& want) {
    // Unset and off write the same tags, so they count as equal here. Vanish is left out of the
    // comparison because Run drops hidden text before it gets this far.
    auto on = [](const std::optional<bool>& value) { return value.value_or(false); };
    const TRunProps& open = Ctx.Open;
    const bool same = on(open.Bold) == on(want.Bold) && on(open.Italic) == on(want.Italic) &&
                      on(open.Underline) == on(want.Underline) &&
                      on(open.Strike) == on(want.Strike) && on(open.Sup) == on(want.Sup) &&
                      on(open.Sub) == on(want.Sub) && on(open.SmallCaps) == on(want.SmallCaps);
    if (same)
        return;
    // On any difference all open tags are closed and the wanted ones opened anew. Closing runs in
    // the exact reverse of the opening order below, so a new property needs its place in both
    // lists.
    std::string& out = Out();
    if (on(open.SmallCaps))
        out += "</span>";
    if (on(open.Sub))
        out += "</sub>";
    if (on(open.Sup))
        out += "</sup>";
    if (on(open.Strike))
        out += "</strike>";
    if (on(open.Underline))
        out += "</u>";
    if (on(open.Italic))
        out += "</i>";
    if (on(open.Bold))
        out += "</b>";
    if (on(want.Bold))
        out += "<b>";
    if (on(want.Italic))
        out += "<i>";
    if (on(want.Underline))
        out += "<u>";
    if (on(want.Strike))
        out += "<strike>";
    // Superscript wins when both are asked for, as the two can not hold at once.
    if (on(want.Sup))
        out += "<sup>";
    else if (on(want.Sub))
        out += "<sub>";
    if (on(want.SmallCaps))
        out += "<span class=\"smallcaps\">";
    // The variable open refers to Ctx.Open, so this may be reset only after the closing tags above
    // were chosen by it.
    Ctx.Open = TRunProps{};
    Ctx.Open.Bold = on(want.Bold);
    Ctx.Open.Italic = on(want.Italic);
    Ctx.Open.Underline = on(want.Underline);
    Ctx.Open.Strike = on(want.Strike);
    Ctx.Open.Sup = on(want.Sup);
    // Records what was really written: when superscript won, no sub tag is open and none may be
    // closed later.
    Ctx.Open.Sub = !on(want.Sup) && on(want.Sub);
    Ctx.Open.SmallCaps = on(want.SmallCaps);
}

void TDocxWriter::Text(std::string_view text, const TRunProps& props) {
    // Checked before SetFormat, so text in a field's instruction or an empty piece does not open
    // tags with nothing in them.
    if (text.empty() || Suppressed())
        return;
    // The tags must be in place before the text. Neighbouring runs with the same look add no tags,
    // so a word split over several runs stays in one piece.
    SetFormat(props);
    Out() += EscapeXmlLiteral(text);
}

void TDocxWriter::Markup(std::string_view markup, const TRunProps& props) {
    // Takes ready markup and writes it without escaping. Callers must have escaped any value from
    // the document that they put into it.
    if (Suppressed())
        return;
    SetFormat(props);
    Out() += markup;
}

void TDocxWriter::CloseLists(std::size_t keep) {
    // Closes from the innermost outwards until keep lists are left. With 0 the block that follows
    // stands outside of any list.
    while (Ctx.Lists.size() > keep) {
        Out() += Ctx.Lists.back().Ordered ? "</li></ol>\n" : "</li></ul>\n";
        Ctx.Lists.pop_back();
    }
}

void TDocxWriter::ListItem(const std::string& numId, int level) {
    // The caller must have made sure that numId is in Nums and that level lies within 0 to 8, as
    // Paragraph does. An abstract list that is not defined comes into being here with default
    // levels, decimal from 1.
    const TNum& num = Nums[numId];
    TLevel format = Abstracts[num.AbstractId].Levels[static_cast<std::size_t>(level)];
    if (auto over = num.LevelOverride.find(level); over != num.LevelOverride.end())
        format = over->second;
    // Counting goes by the abstract list unless this instance restarts it.
    const std::string key = num.StartOverride.empty() ? "a" + num.AbstractId : "n" + numId;
    // Instances 3 and 5 of abstract list 1 share the key "a1" when neither restarts, so the second
    // goes on counting where the first stopped. The letter keeps abstract ids and instance ids
    // apart.
    auto [counter, fresh] = Counters.try_emplace(key);
    if (fresh)
        counter->second.fill(0);
    auto& counts = counter->second;
    const auto at = static_cast<std::size_t>(level);
    // The first item on a level takes the start of the instance, or else of the level. Later ones
    // add 1.
    if (counts[at] == 0) {
        auto over = num.StartOverride.find(level);
        counts[at] = over != num.StartOverride.end() ? over->second : format.Start;
    } else {
        ++counts[at];
    }
    // A new item starts the levels below it again: after 1, a, b, 2 the next sub-item is a and not
    // c.
    for (std::size_t deeper = at + 1; deeper < counts.size(); ++deeper)
        counts[deeper] = 0;

    // Levels without a number, "none" included, become an unordered list.
    const bool ordered = format.Format != "bullet" && format.Format != "none";
    auto& lists = Ctx.Lists;
    // Closes deeper lists first, then one on the same level that belongs to another instance or
    // kind. Afterwards the last open list is either the one this item continues or lies on a
    // higher level.
    while (!lists.empty() && (lists.back().Level > level ||
                              (lists.back().Level == level &&
                               (lists.back().NumId != numId || lists.back().Ordered != ordered))))
        CloseLists(lists.size() - 1);
    // The same list goes on: the previous item is closed only now, since deeper lists and text
    // boxes had to go inside it.
    if (!lists.empty() && lists.back().Level == level) {
        Out() += "</li>\n<li>";
        return;
    }
    std::string open = ordered ? "<ol" : "<ul";
    if (ordered) {
        static const std::map<std::string, std::string> types = {
            {"lowerLetter", "a"}, {"upperLetter", "A"}, {"lowerRoman", "i"}, {"upperRoman", "I"}};
        // Formats not in the table, decimal among them, get no type attribute and show as plain
        // numbers.
        if (auto type = types.find(format.Format); type != types.end())
            open += " type=\"" + type->second + "\"";
        // Carries the count over a break. If a normal paragraph closed the list after items 1 and
        // 2, the next item counts as 3 and opens a new list with start="3".
        if (counts[at] != 1)
            open += " start=\"" + std::to_string(counts[at]) + "\"";
    }
    Out() += open + "><li>";
    // A list opened while a shallower one is open lies inside that one's unclosed li, which is
    // where HTML wants a nested list.
    lists.push_back({numId, level, ordered});
}

void TDocxWriter::Blocks(const TXmlNode* parent, int depth) {
    // Nesting past the limit is dropped together with its text, so that a hostile document can not
    // exhaust the stack.
    if (depth > MaxDepth)
        return;
    for (const TXmlNode* node = parent->Children; node != nullptr; node = node->Next) {
        // Items is shared with the inline, run and drawing walkers. Once the limit is passed, the
        // remaining elements are skipped and what was written so far is still closed properly.
        if (!IsElement(node) || ++Items > MaxElements)
            continue;
        const TNs ns = NsOf(node);
        const std::string_view name = node->Name;
        if (ns == TNs::W) {
            if (name == "p") {
                Paragraph(node, depth + 1);
            } else if (name == "tbl") {
                // A table ends the lists before it. Items after it open a new list, which
                // continues the count through the start attribute.
                CloseLists();
                Table(node, depth + 1);
            } else if (name == "sdt") {
                if (const TXmlNode* content = Child(node, TNs::W, "sdtContent"))
                    Blocks(content, depth + 1);
            } else if (name == "del" || name == "moveFrom" || name == "sectPr" ||
                       name == "bookmarkEnd" || name == "tblPr" || name == "tblGrid" ||
                       name == "commentRangeStart" || name == "commentRangeEnd" ||
                       name == "proofErr" || name == "permStart" || name == "permEnd" ||
                       name == "sdtPr" || name == "sdtEndPr") {
            } else if (name == "bookmarkStart") {
                const std::string bookmark = AttrOr(node, "name");
                // insert reports whether the id is new, so a repeated name gives no second anchor.
                // The test and the insertion are one step, and the id counts as used from here on.
                if (!bookmark.empty() && bookmark != "_GoBack" &&
                    UsedIds.insert(IdOf(bookmark)).second)
                    Out() += "<a id=\"" + EscapeXmlLiteral(IdOf(bookmark)) + "\"></a>";
            } else if (name == "r" || name == "hyperlink" || name == "fldSimple") {
                // Run content where a paragraph belongs: kept as one.
                CloseLists();
                std::string text;
                std::string* saved = Ctx.Out;
                Ctx.Out = &text;
                ParagraphStyleRun = {};
                InlineNode(node, depth + 1);
                // Must run before Ctx.Out is put back, because the closing tags belong to this
                // piece of text and not to the output around it.
                CloseFieldLinks();
                Ctx.Out = saved;
                if (!Trim(text).empty())
                    Out() += "<p>" + text + "</p>\n";
            } else if (name == "altChunk") {
                // The walk goes on, but Read will return NeedsWordProcessor in place of a page.
                MetafileProblem = "it holds a document of another format inside";
            } else {
                // Containers without a case of their own, tracked insertions and custom XML among
                // them, are looked through so that the paragraphs in them are kept.
                Blocks(node, depth + 1);
            }
        } else if (ns == TNs::MC && name == "AlternateContent") {
            if (const TXmlNode* chosen = ChooseAlternate(node))
                Blocks(chosen, depth + 1);
        } else if (ns == TNs::M && (name == "oMathPara" || name == "oMath")) {
            CloseLists();
            std::string text;
            MathText(node, text);
            if (!Trim(text).empty())
                Out() += "<p>" + EscapeXmlLiteral(text) + "</p>\n";
        } else {
            Blocks(node, depth + 1);
        }
    }
}

void TDocxWriter::Paragraph(const TXmlNode* p, int depth) {
    const TXmlNode* pPr = Child(p, TNs::W, "pPr");
    std::string styleId = DefaultParagraphStyle;
    // Replaces the default style and does not add to it. A style id that is not defined gives no
    // properties, no list and no heading.
    if (const TXmlNode* pStyle = Child(pPr, TNs::W, "pStyle"))
        styleId = AttrOr(pStyle, "val");
    const int heading = HeadingLevel(styleId, pPr);

    std::string numId;
    int numLevel = 0;
    // A numPr on the paragraph keeps the style's list from being looked up, even when it names
    // none. This is how "0" takes a paragraph out of the list its style gives.
    if (const TXmlNode* numPr = Child(pPr, TNs::W, "numPr")) {
        if (const TXmlNode* id = Child(numPr, TNs::W, "numId"))
            numId = AttrOr(id, "val");
        if (const TXmlNode* ilvl = Child(numPr, TNs::W, "ilvl"))
            numLevel = ToInt(AttrOr(ilvl, "val"), 0);
    } else {
        int hops = 0;
        // The nearest style with a numId decides, and its level comes from that same style. The
        // number of hops is bounded against circular styles.
        for (const TStyle* style = StyleOf(styleId); style != nullptr && hops < 20;
             style = StyleOf(style->BasedOn), ++hops)
            if (!style->NumId.empty()) {
                numId = style->NumId;
                numLevel = std::max(style->NumLevel, 0);
                break;
            }
    }
    // ListItem creates what it does not find, so an instance that is unknown must be removed here.
    if (numId == "0" || !Nums.contains(numId))
        numId.clear();
    // ListItem uses the level as an array index without a test of its own.
    numLevel = std::clamp(numLevel, 0, 8);

    bool bidi = false;
    // A setting on the paragraph wins even when it says off. Only when it is absent are the styles
    // asked.
    if (auto direct = OnOff(pPr, "bidi")) {
        bidi = *direct;
    } else {
        int hops = 0;
        for (const TStyle* style = StyleOf(styleId); style != nullptr && hops < 20;
             style = StyleOf(style->BasedOn), ++hops)
            if (style->Bidi) {
                bidi = *style->Bidi;
                break;
            }
    }

    // The paragraph's own content, with its text boxes kept apart.
    std::string inner;
    // The boxes of an outer paragraph are set aside, so the list below holds only those found in
    // this one.
    std::vector<std::string> outerBoxes = std::move(Ctx.Boxes);
    Ctx.Boxes.clear();
    std::string* saved = Ctx.Out;
    // The content goes into its own string first, since the tags around it depend on whether
    // anything came out.
    Ctx.Out = &inner;
    // A heading's look is the heading's own; other styles' bold or italic
    // is the text's.
    ParagraphStyleRun = StyleRunProps(styleId);
    // Only the hidden flag is kept from a heading's style, since Run must still drop the text of a
    // hidden heading. Bold or italic set on a run itself still gets its tags.
    if (heading > 0) {
        TRunProps hidden;
        hidden.Vanish = ParagraphStyleRun.Vanish;
        ParagraphStyleRun = hidden;
    }
    Inline(p, depth + 1);
    // Closes formatting and field links while Out is still the paragraph's own string, so that no
    // tag reaches over the end of the paragraph.
    CloseFieldLinks();
    Ctx.Out = saved;
    std::vector<std::string> boxes = std::move(Ctx.Boxes);
    Ctx.Boxes = std::move(outerBoxes);

    // Only blank text counts as empty. A picture or a bookmark anchor is markup and keeps the
    // paragraph.
    const bool empty = Trim(inner).empty();
    if (!empty || !boxes.empty()) {
        const std::string dir = bidi ? " dir=\"rtl\"" : "";
        if (heading > 0 || numId.empty()) {
            CloseLists();
            if (!empty) {
                const std::string tag = heading > 0 ? "h" + std::to_string(heading) : "p";
                Out() += "<" + tag + dir + ">" + inner + "</" + tag + ">\n";
            }
        } else {
            // Reached only with content or a text box. An empty numbered paragraph writes nothing,
            // takes no number and leaves the list open.
            ListItem(numId, numLevel);
            Out() +=
                empty ? std::string() : (bidi ? "<span dir=\"rtl\">" + inner + "</span>" : inner);
        }
        // Text boxes follow the paragraph as blocks, because a p may not hold them. After a list
        // item they land in its li, which is still open.
        for (const std::string& box : boxes)
            Out() += "<div>" + box + "</div>\n";
    } else if (numId.empty()) {
        // An empty paragraph ends a list, as it does on the page.
        CloseLists();
    }
}

void TDocxWriter::Table(const TXmlNode* tbl, int depth) {
    if (depth > MaxDepth)
        return;
    // Column is the position in the table's grid and not the number of the cell in its row, since
    // wide cells and skipped columns move the ones after them. Merged cells are matched by it.
    struct TCell {
        std::size_t Column = 0, Span = 1, RowSpan = 1;
        bool Continues = false; // a merged cell's lower part
        bool Header = false;
        std::string Html;
    };
    std::vector<std::vector<TCell>> rows;
    std::vector<bool> headerRows;
    // Rows may hide behind content controls and tracked insertions.
    std::vector<const TXmlNode*> rowNodes;
    // A std::function is needed for the lambda to call itself. The depth bound is small, as such
    // wrappers are rarely nested.
    std::function<void(const TXmlNode*, int)> collectRows = [&](const TXmlNode* parent, int level) {
        if (level > 8)
            return;
        for (const TXmlNode* node = parent->Children; node != nullptr; node = node->Next) {
            if (Is(node, TNs::W, "tr"))
                rowNodes.push_back(node);
            else if (Is(node, TNs::W, "sdt") || Is(node, TNs::W, "sdtContent") ||
                     Is(node, TNs::W, "ins") || Is(node, TNs::W, "customXml"))
                collectRows(node, level + 1);
        }
    };
    collectRows(tbl, 0);
    const bool saveLink = Ctx.InLink;
    for (const TXmlNode* tr : rowNodes) {
        const TXmlNode* trPr = Child(tr, TNs::W, "trPr");
        // A row deleted by a tracked change is left out before any cell is read, so it does not
        // interrupt a vertical merge either.
        if (trPr != nullptr && Child(trPr, TNs::W, "del") != nullptr)
            continue;
        std::vector<TCell> row;
        std::size_t column = 0;
        // Columns skipped at the start of the row write no cells. They only shift the grid
        // positions, so that the cells still match those above and below. The clamp keeps an
        // absurd count small.
        if (const TXmlNode* before = Child(trPr, TNs::W, "gridBefore"))
            column = static_cast<std::size_t>(std::clamp(ToInt(AttrOr(before, "val"), 0), 0, 64));
        const bool header = trPr != nullptr && OnOff(trPr, "tblHeader").value_or(false);
        std::vector<const TXmlNode*> cells;
        std::function<void(const TXmlNode*, int)> collectCells = [&](const TXmlNode* parent,
                                                                     int level) {
            if (level > 8)
                return;
            for (const TXmlNode* node = parent->Children; node != nullptr; node = node->Next) {
                if (Is(node, TNs::W, "tc"))
                    cells.push_back(node);
                else if (Is(node, TNs::W, "sdt") || Is(node, TNs::W, "sdtContent") ||
                         Is(node, TNs::W, "customXml"))
                    collectCells(node, level + 1);
            }
        };
        collectCells(tr, 0);
        for (const TXmlNode* tc : cells) {
            TCell cell;
            cell.Column = column;
            cell.Header = header;
            const TXmlNode* tcPr = Child(tc, TNs::W, "tcPr");
            if (const TXmlNode* span = Child(tcPr, TNs::W, "gridSpan"))
                cell.Span =
                    static_cast<std::size_t>(std::clamp(ToInt(AttrOr(span, "val"), 1), 1, 1000));
            // A vMerge without val continues the cell above and only "restart" begins a merged
            // cell. A continuing cell gets no tag, and its content is not read.
            if (const TXmlNode* merge = Child(tcPr, TNs::W, "vMerge"))
                cell.Continues = AttrOr(merge, "val", "continue") != "restart";
            column += cell.Span;
            if (!cell.Continues) {
                // The cell is written as a small document of its own. Ctx.Out points at cell.Html
                // meanwhile, so the old context must be back before the cell is moved into the
                // row.
                TContext saved = std::move(Ctx);
                Ctx = TContext{&cell.Html, {}, {}, {}, false};
                Blocks(tc, depth + 1);
                // A list still open in the cell must be closed in it, as the saved context knows
                // nothing of it.
                CloseLists();
                Ctx = std::move(saved);
            }
            row.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
        headerRows.push_back(header);
    }
    Ctx.InLink = saveLink;
    // A merged cell grows by every row below that continues it in its column.
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (TCell& cell : rows[r]) {
            if (cell.Continues)
                continue;
            // Counts downwards until a row has no continuing cell at the same grid column. A cell
            // that begins in row 0 and continues in rows 1 and 2 gets a RowSpan of 3.
            for (std::size_t below = r + 1; below < rows.size(); ++below) {
                auto it = std::find_if(rows[below].begin(), rows[below].end(),
                                       [&](const TCell& c) { return c.Column == cell.Column; });
                if (it == rows[below].end() || !it->Continues)
                    break;
                ++cell.RowSpan;
            }
        }
    // A table whose rows were all deleted, or that has none, leaves no empty element behind.
    if (rows.empty())
        return;
    std::string& out = Out();
    out += "<table border=\"1\">\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        bool any = false;
        for (const TCell& cell : rows[r])
            any = any || !cell.Continues;
        if (!any)
            continue;
        out += "<tr>";
        for (const TCell& cell : rows[r]) {
            if (cell.Continues)
                continue;
            const char* tag = cell.Header ? "th" : "td";
            out += "<";
            out += tag;
            if (cell.Span > 1)
                out += " colspan=\"" + std::to_string(cell.Span) + "\"";
            if (cell.RowSpan > 1)
                out += " rowspan=\"" + std::to_string(cell.RowSpan) + "\"";
            out += ">" + cell.Html + "</" + tag + ">";
        }
        out += "</tr>\n";
    }
    out += "</table>\n";
}

// A field's link that began in this paragraph ends with it; the rest of
// the field's result, in the next paragraph, is text.
void TDocxWriter::CloseFieldLinks() {
    // Formatting opened inside the link lies within its a element and must be closed before it.
    CloseFormat();
    Ctx.InLink = false;
    for (TField& field : Fields)
        if (field.LinkOpen) {
            Out() += "</a>";
            // The field stays on the stack, as its end mark may come paragraphs later. With the
            // flag cleared, FieldChar does not write the closing tag a second time.
            field.LinkOpen = false;
        }
}

void TDocxWriter::OpenLink(const std::string& href) {
    // Formatting from before the link is closed first and opened again inside by the next text, so
    // the tags never cross the a element.
    CloseFormat();
    Out() += "<a href=\"";
    AppendXmlAttributeValue(Out(), href);
    Out() += "\">";
}

// The content, inside a link to href when that may be one here (no link
// within a link); the text is kept either way.
void TDocxWriter::InlineLinked(const TXmlNode* node, const std::string& href, int depth) {
    // Decided once and kept in a local, because the content may change the state asked here. The
    // closing tag must go by the same answer as the opening one.
    const bool link = !Ctx.InLink && IsAcceptableHref(href) && !Suppressed();
    if (link) {
        OpenLink(href);
        Ctx.InLink = true;
    }
    Inline(node, depth + 1);
    if (link) {
        // Same order as at the opening: first the formatting inside the link, then the link
        // itself.
        CloseFormat();
        Out() += "</a>";
        Ctx.InLink = false;
    }
}

void TDocxWriter::Inline(const TXmlNode* parent, int depth) {
    // Only this function and its block and run counterparts test the depth. InlineNode passes its
    // depth on, so each way down through it still ends.
    if (depth > MaxDepth)
        return;
    for (const TXmlNode* node = parent->Children; node != nullptr; node = node->Next)
        InlineNode(node, depth);
}

void TDocxWriter::InlineNode(const TXmlNode* node, int depth) {
    {
        if (!IsElement(node) || ++Items > MaxElements)
            return;
        const TNs ns = NsOf(node);
        const std::string_view name = node->Name;
        if (ns == TNs::W) {
            if (name == "r") {
                Run(node, depth + 1);
            } else if (name == "hyperlink") {
                std::string href;
                // A relationship id that is not found leaves href empty. IsAcceptableHref then
                // refuses it, and the text is written without a link.
                if (auto id = AttrNs(node, TNs::R, "id")) {
                    if (auto rel = Rels->find(*id); rel != Rels->end())
                        href = rel->second.Target;
                }
                // Without a target the anchor is a bookmark of this document and goes through
                // IdOf, as the bookmark's own id did. Behind an outside address it belongs to
                // another page and is kept unchanged.
                if (auto anchor = Attr(node, "anchor"); anchor && !anchor->empty())
                    href += "#" + (href.empty() ? IdOf(*anchor) : *anchor);
                InlineLinked(node, href, depth);
            } else if (name == "fldSimple") {
                // A simple field has its instruction in an attribute and its result as content.
                // Any field that is not a hyperlink gives an empty href, so only its text remains.
                InlineLinked(node, FieldLink(AttrOr(node, "instr")), depth);
            } else if (name == "sdt") {
                if (const TXmlNode* content = Child(node, TNs::W, "sdtContent"))
                    Inline(content, depth + 1);
            } else if (name == "bookmarkStart") {
                const std::string bookmark = AttrOr(node, "name");
                if (!bookmark.empty() && bookmark != "_GoBack" &&
                    UsedIds.insert(IdOf(bookmark)).second) {
                    // Written before the anchor so that the empty a element does not end up inside
                    // formatting tags.
                    CloseFormat();
                    Out() += "<a id=\"" + EscapeXmlLiteral(IdOf(bookmark)) + "\"></a>";
                }
            } else if (name == "del" || name == "moveFrom" || name == "pPr" ||
                       name == "bookmarkEnd" || name == "proofErr" || name == "permStart" ||
                       name == "permEnd" || name == "commentRangeStart" ||
                       name == "commentRangeEnd" || name == "sdtPr" || name == "sdtEndPr" ||
                       name == "rPr") {
            } else if (name == "subDoc") {
                AddLogLine("a linked part document is left out: " +
                           AttrOr(node, "id", "(no name)"));
            } else {
                // ins, moveTo, smartTag, customXml, dir, bdo and what this
                // reader does not know: their text is kept.
                Inline(node, depth + 1);
            }
        } else if (ns == TNs::MC && name == "AlternateContent") {
            if (const TXmlNode* chosen = ChooseAlternate(node))
                Inline(chosen, depth + 1);
        } else if (ns == TNs::M && (name == "oMath" || name == "oMathPara")) {
            std::string text;
            MathText(node, text);
            // Formulas beside the runs carry no run properties, so they are written plain.
            // RunContent passes its properties for those inside a run.
            Text(text, {});
        } else {
            Inline(node, depth + 1);
        }
    }
}

void TDocxWriter::MathText(const TXmlNode* node, std::string& text) const {
    // Gathers the text of a formula in document order and drops its layout. The pieces are joined
    // with nothing between them.
    for (const TXmlNode* child = node->Children; child != nullptr; child = child->Next) {
        if (!IsElement(child))
            continue;
        if (Is(child, TNs::M, "t") || Is(child, TNs::W, "t")) {
            // Text may be split over several text nodes, so they are all joined. Elements in
            // between are passed over.
            for (const TXmlNode* t = child->Children; t != nullptr; t = t->Next)
                if (!t->Element)
                    text += t->Text;
        } else if (!Is(child, TNs::W, "rPr") && !Is(child, TNs::M, "rPr") &&
                   std::string_view(child->Name).find("Pr") == std::string_view::npos) {
            MathText(child, text);
        }
    }
}

void TDocxWriter::Run(const TXmlNode* r, int depth) {
    const TXmlNode* rPr = Child(r, TNs::W, "rPr");
    // The layers go from general to specific: the paragraph's style, then the character style,
    // then what the run sets itself. Over lets each later layer win.
    TRunProps props = ParagraphStyleRun;
    if (const TXmlNode* rStyle = Child(rPr, TNs::W, "rStyle"))
        props.Over(StyleRunProps(AttrOr(rStyle, "val")));
    props.Over(ReadRunProps(rPr));
    // A hidden run is dropped whole, with its pictures, note references and field marks.
    if (props.Vanish.value_or(false) || DefaultRun.Vanish.value_or(false))
        return;
    RunContent(r, props, depth);
}

std::string TDocxWriter::FieldLink(const std::string& instr) const {
    // HYPERLINK "target" \l "anchor" \o "tip"
    std::vector<std::string> words;
    std::size_t pos = 0;
    // Splits at blanks, with quoted words kept whole: HYPERLINK \l "my mark" gives three words,
    // the last being "my mark". The bound of 16 words limits the work on an overlong instruction.
    while (pos < instr.size() && words.size() < 16) {
        while (pos < instr.size() && std::isspace(static_cast<unsigned char>(instr[pos])))
            ++pos;
        if (pos >= instr.size())
            break;
        std::string word;
        if (instr[pos] == '"') {
            const std::size_t end = instr.find('"', pos + 1);
            // Without a closing quote the word takes the rest of the instruction: end is npos, and
            // substr reads that as "up to the end".
            word = instr.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
            pos = end == std::string::npos ? instr.size() : end + 1;
        } else {
            const std::size_t start = pos;
            while (pos < instr.size() && !std::isspace(static_cast<unsigned char>(instr[pos])))
                ++pos;
            word = instr.substr(start, pos - start);
        }
        words.push_back(std::move(word));
    }
    // Page numbers, dates and other fields give an empty target, which IsAcceptableHref refuses.
    // Their result is then written as plain text.
    if (words.empty() || !SameTextAscii(words[0], "HYPERLINK"))
        return {};
    std::string target, anchor;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // A switch with an argument must take it along, or the tip after \o or the frame name
        // after \t would be mistaken for the target. The first word that is no switch is the
        // target, and later ones are ignored.
        if (words[i] == "\\l" && i + 1 < words.size())
            anchor = words[++i];
        else if ((words[i] == "\\o" || words[i] == "\\t") && i + 1 < words.size())
            ++i;
        else if (!words[i].starts_with('\\') && target.empty())
            target = words[i];
    }
    // Same rule as for hyperlink elements: the instruction \l "my mark" without a target becomes
    // "#my_mark", which is the id the bookmark got.
    if (!anchor.empty())
        target += "#" + (target.empty() ? IdOf(anchor) : anchor);
    return target;
}

void TDocxWriter::FieldChar(const TXmlNode* fldChar) {
    const std::string type = AttrOr(fldChar, "fldCharType");
    if (type == "begin") {
        if (Fields.size() < 64)
            Fields.push_back({});
    } else if (type == "separate") {
        if (Fields.empty())
            return;
        TField& field = Fields.back();
        // Must be set before Suppressed is asked below, or the field would still count as being in
        // its instruction and suppress its own link.
        field.InResult = true;
        const std::string href = FieldLink(field.Instr);
        // A field inside the instruction of another, or within an open link, gets no link of its
        // own. Its text is handled as usual.
        if (!Suppressed() && !Ctx.InLink && IsAcceptableHref(href)) {
            OpenLink(href);
            field.LinkOpen = true;
            Ctx.InLink = true;
        }
    } else if (type == "end") {
        if (Fields.empty())
            return;
        // Only a link this field opened and CloseFieldLinks has not ended already is closed here.
        // A field without a separate mark is taken off the stack with nothing written.
        if (Fields.back().LinkOpen) {
            CloseFormat();
            Out() += "</a>";
            Ctx.InLink = false;
        }
        Fields.pop_back();
    }
}

void TDocxWriter::RunContent(const TXmlNode* parent, const TRunProps& props, int depth) {
    if (depth > MaxDepth)
        return;
    for (const TXmlNode* node = parent->Children; node != nullptr; node = node->Next) {
        if (!IsElement(node) || ++Items > MaxElements)
            continue;
        const TNs ns = NsOf(node);
        const std::string_view name = node->Name;
        if (ns == TNs::W) {
            if (name == "t") {
                std::string text;
                for (const TXmlNode* t = node->Children; t != nullptr; t = t->Next)
                    if (!t->Element)
                        text += t->Text;
                Text(text, props);
            } else if (name == "instrText") {
                // An instruction is often split over several runs, so the pieces are added to the
                // innermost field. The size is tested before each piece, so the text may pass 4096
                // by the length of one piece.
                if (!Fields.empty() && !Fields.back().InResult)
                    for (const TXmlNode* t = node->Children; t != nullptr; t = t->Next)
                        if (!t->Element && Fields.back().Instr.size() < 4096)
                            Fields.back().Instr += t->Text;
            } else if (name == "fldChar") {
                FieldChar(node);
            } else if (name == "tab" || name == "ptab") {
                Text("\t", props);
            } else if (name == "br" || name == "cr") {
                Markup("<br/>", props);
            } else if (name == "softHyphen") {
                // These two are UTF-8 bytes, U+00AD here and U+2011 below. They go through Text,
                // so a hyphen in a field's instruction is dropped like other text.
                Text("\xC2\xAD", props);
            } else if (name == "noBreakHyphen") {
                Text("\xE2\x80\x91", props);
            } else if (name == "sym") {
                const std::string font = LowerAscii(AttrOr(node, "font"));
                unsigned code = 0;
                try {
                    // The code is written in hexadecimal. stoul throws on text that is no number
                    // or is too large, and 0 then leads to no output.
                    code =
                        static_cast<unsigned>(std::stoul(AttrOr(node, "char", "0"), nullptr, 16));
                } catch (...) {
                    code = 0;
                }
                // Symbol characters are usually stored in the private range from 0xF000: 0xF061
                // gives 0x61, which the tables know. A code written without the offset works as
                // well.
                const unsigned low = code >= 0xF000 ? code - 0xF000 : code;
                char32_t c = 0;
                if (font == "symbol")
                    c = SymbolFontChar(low);
                else if (font.starts_with("wingdings"))
                    c = WingdingsChar(low);
                // Surrogates and values above 0x10FFFF are no characters and can not be written as
                // UTF-8. The unreduced code is used here, so a private character stays in its
                // range.
                if (c == 0 && code != 0 && code < 0x110000 && (code < 0xD800 || code > 0xDFFF))
                    c = code; // kept as written where no mapping is known
                if (c != 0) {
                    std::string text;
                    AppendUtf8(text, c);
                    Text(XmlCharsOnly(text), props);
                }
            } else if (name == "footnoteReference") {
                NoteReference(node, Footnotes, props);
            } else if (name == "endnoteReference") {
                NoteReference(node, Endnotes, props);
            } else if (name == "footnoteRef" || name == "endnoteRef") {
                // Written once per note. A second mark in the same note would repeat the id, and
                // outside of WriteNotes there is no current note to link from.
                if (CurrentNote != nullptr && !CurrentNoteMarked) {
                    CurrentNoteMarked = true;
                    const std::string id = std::string(CurrentNote->Kind->Prefix) +
                                           std::to_string(CurrentNote->Number);
                    CloseFormat();
                    // Note 2 gets the id "footnote2" and links back to "footnote2-ref", the id
                    // NoteReference gave to its first reference. Both must build the name in the
                    // same way.
                    Out() += "<a id=\"" + id + "\" href=\"#" + id + "-ref\">" +
                             NoteMark(*CurrentNote) + "</a> ";
                }
            } else if (name == "drawing") {
                Drawing(node, props, depth + 1);
            } else if (name == "pict" || name == "object") {
                Vml(node, props, depth + 1);
            } else if (name == "ruby") {
                // Only the base text is kept. The reading printed above it would otherwise run
                // into the sentence.
                if (const TXmlNode* base = Child(node, TNs::W, "rubyBase"))
                    Inline(base, depth + 1);
            } else if (name == "delText" || name == "delInstrText" || name == "rPr" ||
                       name == "commentReference" || name == "annotationRef" ||
                       name == "lastRenderedPageBreak" || name == "separator" ||
                       name == "continuationSeparator" || name == "pgNum" || name == "dayShort" ||
                       name == "monthShort" || name == "yearShort" || name == "dayLong" ||
                       name == "monthLong" || name == "yearLong") {
            } else {
                // An unknown wrapper inside a run is looked through with the run's own formatting,
                // so that its text is not lost.
                RunContent(node, props, depth + 1);
            }
        } else if (ns == TNs::MC && name == "AlternateContent") {
            if (const TXmlNode* chosen = ChooseAlternate(node))
                RunContent(chosen, props, depth + 1);
        } else if (ns == TNs::M && (name == "oMath" || name == "oMathPara")) {
            std::string text;
            MathText(node, text);
            Text(text, props);
        } else {
            RunContent(node, props, depth + 1);
        }
    }
}

const TXmlNode* TDocxWriter::ChooseAlternate(const TXmlNode* alternate) const {
    const TXmlNode* fallback = nullptr;
    for (const TXmlNode* node = alternate->Children; node != nullptr; node = node->Next) {
        if (Is(node, TNs::MC, "Choice")) {
            // Requires names prefixes; each must be one this reader knows.
            const std::string requires_ = AttrOr(node, "Requires");
            // A Choice that does not say what it needs is not taken.
            bool supported = !requires_.empty();
            std::size_t pos = 0;
            while (supported && pos < requires_.size()) {
                std::size_t end = requires_.find(' ', pos);
                if (end == std::string::npos)
                    end = requires_.size();
                const std::string prefix = requires_.substr(pos, end - pos);
                if (!prefix.empty()) {
                    // A prefix means only what the declarations around this element bind it to, so
                    // the lookup starts at the node itself. One prefix that is unbound or not
                    // supported rules the Choice out.
                    const auto uri = TXmlTree::LookupPrefix(node, prefix);
                    supported = uri && IsSupportedChoiceNamespace(*uri);
                }
                pos = end + 1;
            }
            // The first Choice that fits wins, as they are listed in order of preference. The
            // children after it are not looked at.
            if (supported)
                return node;
        } else if (Is(node, TNs::MC, "Fallback")) {
            fallback = node;
        }
    }
    // Null when there is neither a fitting Choice nor a Fallback. Callers must test for it.
    return fallback;
}

void TDocxWriter::TextBox(const TXmlNode* txbxContent, int depth) {
    std::string box;
    TContext saved = std::move(Ctx);
    // The box starts outside of any list, link or format of the paragraph it is anchored in, and
    // its text goes into its own string.
    Ctx = TContext{&box, {}, {}, {}, false};
    Blocks(txbxContent, depth + 1);
    CloseLists();
    // The paragraph's context must be back before the box is stored, or it would be added to the
    // list of the context that ends here.
    Ctx = std::move(saved);
    if (!Trim(box).empty())
        Ctx.Boxes.push_back(std::move(box));
}

void TDocxWriter::Drawing(const TXmlNode* node, const TRunProps& props, int depth) {
    // One inline or anchored object; its pictures and text boxes may sit in
    // groups and alternate content at any depth.
    std::string alt;
    // Shared by the whole walk: docPr and extent stand before the picture they describe, so their
    // values are known when the blip is met. They apply to each picture found after them.
    int width = 0, height = 0;
    std::function<void(const TXmlNode*, int)> walk = [&](const TXmlNode* parent, int level) {
        if (level > MaxDepth)
            return;
        for (const TXmlNode* child = parent->Children; child != nullptr; child = child->Next) {
            if (!IsElement(child) || ++Items > MaxElements)
                continue;
            if (Is(child, TNs::WP, "docPr")) {
                alt = AttrOr(child, "descr");
                if (Trim(alt).empty())
                    alt = AttrOr(child, "title");
            } else if (Is(child, TNs::WP, "extent")) {
                const long long cx = ToInt(AttrOr(child, "cx"), 0);
                const long long cy = ToInt(AttrOr(child, "cy"), 0);
                // Sizes are in English Metric Units, 914400 to the inch, which at 96 pixels to the
                // inch makes 9525 to the pixel. An extent of 1905000 gives 200.
                width = static_cast<int>(std::clamp(cx / 9525, 0LL, 100000LL));
                height = static_cast<int>(std::clamp(cy / 9525, 0LL, 100000LL));
            } else if (Is(child, TNs::A, "blip")) {
                // A picture stored in the package is preferred to a link to an outside file when
                // both are given.
                if (auto embed = AttrNs(child, TNs::R, "embed"); embed && !embed->empty())
                    Picture(*embed, false, alt, width, height, props);
                else if (auto link = AttrNs(child, TNs::R, "link"); link && !link->empty())
                    Picture(*link, true, alt, width, height, props);
            } else if (Is(child, TNs::W, "txbxContent")) {
                TextBox(child, level + 1);
            } else if (Is(child, TNs::MC, "AlternateContent")) {
                if (const TXmlNode* chosen = ChooseAlternate(child))
                    walk(chosen, level + 1);
            } else {
                walk(child, level + 1);
            }
        }
    };
    walk(node, depth);
}

void TDocxWriter::Vml(const TXmlNode* node, const TRunProps& props, int depth) {
    // Here alt text and size are passed by value, unlike in Drawing: what one shape sets holds for
    // its own content and not for the shapes beside it.
    std::function<void(const TXmlNode*, int, std::string, int, int)> walk =
        [&](const TXmlNode* parent, int level, std::string alt, int width, int height) {
            if (level > MaxDepth)
                return;
            for (const TXmlNode* child = parent->Children; child != nullptr; child = child->Next) {
                if (!IsElement(child) || ++Items > MaxElements)
                    continue;
                // Must be tested before the general case for this namespace further down, since
                // imagedata belongs to it too and would only be walked through.
                if (Is(child, TNs::V, "imagedata")) {
                    std::string title = AttrOr(child, "title");
                    std::string picAlt = Trim(title).empty() ? alt : title;
                    if (auto id = AttrNs(child, TNs::R, "id"); id && !id->empty())
                        Picture(*id, false, picAlt, width, height, props);
                    else if (auto rel = AttrNs(child, TNs::O, "relid"); rel && !rel->empty())
                        Picture(*rel, false, picAlt, width, height, props);
                    else if (auto href = AttrNs(child, TNs::R, "href"); href && !href->empty())
                        Picture(*href, true, picAlt, width, height, props);
                } else if (Is(child, TNs::W, "txbxContent")) {
                    TextBox(child, level + 1);
                } else if (Is(child, TNs::W, "drawing")) {
                    Drawing(child, props, level + 1);
                } else if (NsOf(child) == TNs::V) {
                    // Each element of this namespace sets the size anew from its own style, so one
                    // without a style gives 0 and its picture is written without a size. The alt
                    // text is inherited when the element has none.
                    const std::string style = AttrOr(child, "style");
                    std::string shapeAlt = AttrOr(child, "alt");
                    walk(child, level + 1, Trim(shapeAlt).empty() ? alt : shapeAlt,
                         VmlLength(style, "width"), VmlLength(style, "height"));
                } else if (Is(child, TNs::MC, "AlternateContent")) {
                    if (const TXmlNode* chosen = ChooseAlternate(child))
                        walk(chosen, level + 1, alt, width, height);
                } else {
                    walk(child, level + 1, alt, width, height);
                }
            }
        };
    walk(node, depth, {}, 0, 0);
}

void TDocxWriter::Picture(const std::string& relId, bool linked, const std::string& alt, int width,
                          int height, const TRunProps& props) {
    // Asked before any lookup, so a picture inside a field's instruction is not stored at all.
    if (Suppressed())
        return;
    auto rel = Rels->find(relId);
    if (rel == Rels->end())
        return;
    if (linked || rel->second.External) {
        AddLogLine("a picture linked to an outside file is left out: " + rel->second.Target);
        return;
    }
    // RelsFolder belongs to the part being written, so the same relative target is resolved
    // rightly for the body and for the notes.
    const std::string part = ResolvePart(RelsFolder, rel->second.Target);
    // The key is the resolved part name, so a picture used many times, or reached from both the
    // body and a note, is stored once and named again.
    auto stored = StoredPictures.find(part);
    if (stored == StoredPictures.end()) {
        const auto bytes = PartOrNull(Parts, part);
        std::string name;
        if (!bytes) {
            AddLogLine("a picture of the document is missing or too large: " + part);
        } else {
            const std::string ext = PictureExtension(*bytes, part);
            // One metafile is enough to send the document to the word processor, unless the caller
            // asked for such pictures to be left out. Then it is logged and the page is still
            // written.
            if (IsMetafile(ext) && !Options.LeaveOutMetafiles) {
                MetafileProblem = "it holds Windows metafile pictures";
            } else if (IsMetafile(ext)) {
                AddLogLine("a Windows metafile picture is left out: " + part);
            } else if (Options.StorePicture) {
                name = Options.StorePicture(part, ext, *bytes);
            }
        }
        // The empty name is stored too, so a picture that failed is reported only at its first
        // use.
        stored = StoredPictures.emplace(part, name).first;
    }
    if (stored->second.empty())
        return;
    std::string tag = "<img src=\"";
    AppendXmlAttributeValue(tag, stored->second);
    tag += "\" alt=\"";
    AppendXmlAttributeValue(tag, XmlCharsOnly(alt));
    tag += "\"";
    // Both sides or none: a single known side would not describe the picture's shape.
    if (width > 0 && height > 0)
        tag += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
    tag += "/>";
    // Only the raised or lowered position matters to a picture. The other formatting is dropped so
    // that it is not wrapped in bold or underline tags.
    TRunProps plain;
    plain.Sup = props.Sup;
    plain.Sub = props.Sub;
    Markup(tag, plain);
}

void TDocxWriter::NoteReference(const TXmlNode* ref, TNoteKind& kind, const TRunProps& props) {
    // Notes inside notes are not followed. This also keeps NoteRefs from growing while WriteNotes
    // goes through it.
    if (Suppressed() || CurrentNote != nullptr)
        return;
    const std::string id = AttrOr(ref, "id");
    if (!kind.Loaded) {
        kind.Loaded = true;
        // The part is found by the end of the relationship type, "/footnotes" or "/endnotes",
        // which is the prefix with an "s". Without such a relationship Part stays empty and
        // nothing is read.
        for (const auto& [relId, rel] : MainRels)
            if (!rel.External && rel.Type.ends_with(std::string("/") + kind.Prefix + "s"))
                kind.Part = ResolvePart(FolderOf(MainPart), rel.Target);
        if (auto bytes = PartOrNull(Parts, kind.Part)) {
            // The tree must be in its final place before Notes collects pointers into it.
            kind.Doc = ParseXml(std::move(*bytes));
            kind.Rels = ReadRelationships(Parts, kind.Part);
            if (const TXmlNode* root = Root(kind.Doc))
                for (const TXmlNode* node = root->Children; node != nullptr; node = node->Next)
                    if (IsElement(node) && node->Name == std::string_view(kind.Prefix))
                        kind.Notes.emplace(AttrOr(node, "id"), node);
        }
    }
    // A reference to a note that does not exist is dropped, which lets WriteNotes rely on finding
    // each one it goes through.
    if (!kind.Notes.contains(id))
        return;
    int number = 0;
    // References to the ids 5, 7 and 5 again get the numbers 1, 2 and 1: a note referred to twice
    // keeps its number and is written once.
    for (const TNoteRef& known : NoteRefs)
        if (known.Kind == &kind && known.Id == id)
            number = known.Number;
    bool first = number == 0;
    if (first) {
        // One more than the highest number of the same kind, so footnotes and endnotes count apart
        // although they share the list.
        for (const TNoteRef& known : NoteRefs)
            number = std::max(number, known.Kind == &kind ? known.Number : 0);
        ++number;
        NoteRefs.push_back({&kind, id, number});
    }
    const std::string noteId = std::string(kind.Prefix) + std::to_string(number);
    (void)props;
    CloseFormat();
    std::string link = "<sup><a";
    // Only the first reference carries the id, since an id may stand once in a page. The link back
    // from the note therefore leads to that place.
    if (first)
        link += " id=\"" + noteId + "-ref\"";
    link += " href=\"#" + noteId + "\">" + NoteMark({&kind, id, number}) + "</a></sup>";
    Markup(link, {});
}

void TDocxWriter::WriteNotes() {
    if (NoteRefs.empty())
        return;
    // The rule and the notes must stand outside of a list that the body left open.
    CloseLists();
    Out() += "<hr/>\n";
    // A reference inside a note is not followed: notes are one level deep.
    for (std::size_t i = 0; i < NoteRefs.size(); ++i) {
        const TNoteRef ref = NoteRefs[i];
        const TXmlNode* note = ref.Kind->Notes[ref.Id];
        const TRelationships* savedRels = Rels;
        const std::string savedFolder = RelsFolder;
        // Relationship ids in a note refer to the notes part. Without the switch its links and
        // pictures would be looked up among those of the main part.
        Rels = &ref.Kind->Rels;
        RelsFolder = FolderOf(ref.Kind->Part);
        CurrentNote = &ref;
        CurrentNoteMarked = false;
        std::string text;
        std::string* saved = Ctx.Out;
        Ctx.Out = &text;
        // A field the body, or the note before, left unfinished would make Suppressed true and
        // silence this note.
        Fields.clear();
        Blocks(note, 1);
        // Must come before Out is put back, so that the closing tags land in the note's own text.
        CloseLists();
        Ctx.Out = saved;
        const std::string id = std::string(ref.Kind->Prefix) + std::to_string(ref.Number);
        // A note without its own mark still needs the target its references point to, so a line
        // with the number and the link back is put in front.
        if (!CurrentNoteMarked)
            text = "<p><a id=\"" + id + "\" href=\"#" + id + "-ref\">" + NoteMark(ref) +
                   "</a></p>\n" + text;
        Out() += "<div class=\"" + std::string(ref.Kind->Prefix) + "\">\n" + text + "</div>\n";
        // Cleared before the local ref goes out of scope, as CurrentNote points at it.
        CurrentNote = nullptr;
        Rels = savedRels;
        RelsFolder = savedFolder;
    }
}

TDocxOutcome TDocxWriter::Read(std::string& html) {
    // The main part: where the package's relationships say, else where
    // packages usually keep it.
    TRelationships packageRels = ReadRelationships(Parts, "");
    // The empty part name asked for the relationships of the package itself. Targets there are
    // relative to the root, hence the empty folder.
    for (const auto& [id, rel] : packageRels)
        if (rel.Type.ends_with("/officeDocument") && !rel.External)
            MainPart = ResolvePart("", rel.Target);
    std::optional<std::string> mainBytes = PartOrNull(Parts, MainPart);
    // Covers both a package without the relationship and one whose relationship names a part that
    // can not be read.
    if (!mainBytes) {
        MainPart = "word/document.xml";
        mainBytes = Parts(MainPart);
    }
    if (!mainBytes)
        return {TDocxStatus::Damaged, "the document has no main part (word/document.xml)"};
    const TXmlTree doc = ParseXml(std::move(*mainBytes));
    // The bytes were moved into the tree, and only an emptied string is left. The tree itself must
    // stay until the body is written, as the walkers hold pointers into it.
    mainBytes.reset();
    const TXmlNode* root = Root(doc);
    if (root == nullptr)
        return {TDocxStatus::Damaged, "its main part is not well-formed XML"};
    if (!Is(root, TNs::W, "document"))
        return {TDocxStatus::Damaged, "its main part is not a word-processing document"};
    // The order matters: LoadStyles and LoadNumbering find their parts through MainRels, and
    // Blocks needs both results for each paragraph.
    MainRels = ReadRelationships(Parts, MainPart);
    Rels = &MainRels;
    RelsFolder = FolderOf(MainPart);
    LoadStyles();
    LoadNumbering();

    const TXmlNode* body = Child(root, TNs::W, "body");
    if (body != nullptr)
        Blocks(body, 0);
    CloseLists();
    WriteNotes();
    // Known only after the whole document was walked. The caller's html has not been touched up to
    // here.
    if (!MetafileProblem.empty())
        return {TDocxStatus::NeedsWordProcessor, MetafileProblem};

    // The book's metadata, as the word processor writes it into its page.
    std::string corePart = "docProps/core.xml";
    // A relationship may name another part for the properties. Otherwise the usual name set above
    // is tried.
    for (const auto& [id, rel] : packageRels)
        if (rel.Type.ends_with("/core-properties") && !rel.External)
            corePart = ResolvePart("", rel.Target);
    TSourceMetadata meta;
    // Properties that are missing or not valid UTF-8 leave the metadata empty, and the page is
    // written all the same.
    if (const auto core = PartOrNull(Parts, corePart); core && IsValidUtf8(*core))
        meta = CorePropertiesMetadata(*core);
    // The language of the default style only fills in when the properties name none.
    if (meta.Language.empty())
        meta.Language = LanguageTagOf(DefaultLanguage);
    // Replaces what html held before. The body was collected in its own string, so the head can
    // use metadata read after it.
    html = "<!DOCTYPE html>\n<html";
    if (!meta.Language.empty())
        html += " lang=\"" + EscapeXmlLiteral(meta.Language) + "\"";
    html += "><head><meta charset=\"utf-8\"/>\n";
    if (!meta.Title.empty())
        html += "<title>" + EscapeXml(meta.Title) + "</title>\n";
    if (!meta.Author.empty()) {
        html += "<meta name=\"author\" content=\"";
        AppendXmlAttributeValue(html, meta.Author);
        html += "\"/>\n";
    }
    // This rule gives the "smallcaps" class its look, which SetFormat writes on its spans. The two
    // names must stay the same.
    html += "<style>.smallcaps { font-variant: small-caps }</style>\n</head>\n<body>\n";
    html += Body;
    html += "</body></html>\n";
    TDocxOutcome written;
    written.Meta = std::move(meta);
    return written;
}

// A part of the zip by name, bounded in size.
class TZipParts {
public:
    // The archive is only borrowed and must stay open as long as this object is used.
    explicit TZipParts(zip_t* archive) : Archive(archive) {}
    std::optional<std::string> operator()(const std::string& name) {
        if (name.empty())
            return std::nullopt;
        // The case is ignored, so a relationship that spells a part differently from the zip
        // directory still finds it.
        const zip_int64_t index = zip_name_locate(Archive, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0)
            return std::nullopt;
        zip_stat_t stat;
        // The size is checked before any memory is set aside for the part. Without a size in the
        // directory there would be nothing to check, so such a part is refused.
        if (zip_stat_index(Archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > MaxPartBytes ||
            Total + stat.size > MaxPackageBytes)
            return std::nullopt;
        std::optional<std::string> bytes = Inflated(static_cast<zip_uint64_t>(index), stat);
        // Counts each successful read, the same part again included, so the sum bounds the work
        // done and not just the size of the package.
        if (bytes)
            Total += stat.size;
        return bytes;
    }

private:
    struct TClose {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };
    struct TFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };

    // A deflated part is inflated in one call from its stored bytes, which
    // takes half the time of libzip's stream and sets up no window per part;
    // its checksum is compared as libzip would. Any other part is read by
    // libzip.
    std::optional<std::string> Inflated(zip_uint64_t index, const zip_stat_t& stat) {
        constexpr zip_uint64_t needed =
            ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
        // Each of these values is needed by the direct way. An entry that lacks one, is encrypted
        // or uses another method goes through libzip.
        const bool whole = (stat.valid & needed) == needed && stat.comp_method == ZIP_CM_DEFLATE &&
                           stat.encryption_method == ZIP_EM_NONE && stat.comp_size <= MaxPartBytes;
        // Made at the first deflated part and kept for the later ones. If it can not be made,
        // libzip inflates the part.
        if (whole && !Decompressor)
            Decompressor.reset(libdeflate_alloc_decompressor());
        const bool ownInflate = whole && Decompressor;
        // With ZIP_FL_COMPRESSED libzip hands over the stored bytes as they are. The flag must
        // agree with ownInflate, which also decides how many bytes are read below.
        std::unique_ptr<zip_file_t, TClose> file(
            zip_fopen_index(Archive, index, ownInflate ? ZIP_FL_COMPRESSED : 0));
        if (!file)
            return std::nullopt;
        const zip_uint64_t stored = ownInflate ? stat.comp_size : stat.size;
        std::string read(stored, '\0');
        // A short read or an error counts as no part at all. An empty part is valid and is not
        // read.
        if (stored > 0 &&
            zip_fread(file.get(), read.data(), stored) != static_cast<zip_int64_t>(stored))
            return std::nullopt;
        if (!ownInflate)
            return read;
        // The buffer has exactly the size the directory states, so data that inflates to more
        // makes the call fail and can not fill further memory.
        std::string bytes(stat.size, '\0');
        std::size_t written = 0;
        // Success alone is not enough: the length must be the stated one and the checksum must
        // fit, or the part counts as missing.
        if (libdeflate_deflate_decompress(Decompressor.get(), read.data(), read.size(),
                                          bytes.data(), bytes.size(),
                                          &written) != LIBDEFLATE_SUCCESS ||
            written != stat.size || libdeflate_crc32(0, bytes.data(), bytes.size()) != stat.crc)
            return std::nullopt;
        return bytes;
    }

    zip_t* Archive;
    zip_uint64_t Total = 0;
    std::unique_ptr<libdeflate_decompressor, TFree> Decompressor;
};

struct TZipDiscard {
    // The archive is only read, so it is discarded: this frees it without writing anything back to
    // the file.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// An encrypted package is a compound file holding the stream EncryptedPackage.
bool IsEncryptedPackage(const std::string& bytes) {
    // The signature of a compound file. A plain binary document has it as well, so the stream name
    // below has to tell them apart.
    if (!bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return false;
    // Stream names in a compound file are UTF-16 with the low byte first, so each letter is
    // followed by a zero byte: 16 letters make 32 bytes to look for.
    std::string wide;
    for (char c : std::string_view("EncryptedPackage"))
        wide += {c, '\0'};
    return bytes.find(wide) != std::string::npos;
}

} // namespace

TDocxOutcome ReadDocxParts(const TPartReader& parts, const TDocxReadOptions& options,
                           std::string& html) {
    // One writer per call, since it keeps counters, ids and notes from its reading. It holds
    // references to parts and options, which must last until Read returns.
    TDocxWriter writer(parts, options);
    return writer.Read(html);
}

std::string DocxDefaultLanguage(const TPartReader& parts) {
    // Takes the usual name of the styles part and does not follow relationships, so it is a quick
    // look and not a full reading.
    auto bytes = parts("word/styles.xml");
    if (!bytes)
        return {};
    const TXmlTree doc = ParseXml(std::move(*bytes));
    const TXmlNode* root = Root(doc);
    // Any missing level, a part that did not parse included, ends in a null lang and so in an
    // empty answer.
    const TXmlNode* rPr =
        Child(Child(Child(root, TNs::W, "docDefaults"), TNs::W, "rPrDefault"), TNs::W, "rPr");
    const TXmlNode* lang = Child(rPr, TNs::W, "lang");
    return lang ? AttrOr(lang, "val") : std::string();
}

bool IsOwnDocx(const std::string& path) {
    std::string head;
    if (!ReadFileHead(path, 8, head) || head.size() < 8)
        return false;
    // Any zip counts here, as the content is not looked at. Whether it holds a document shows only
    // in the conversion.
    if (head.starts_with("PK"))
        return true;
    std::string bytes;
    // The whole file is read only when its first bytes are those of a compound file. An encrypted
    // package counts as well, and ConvertDocxToHtml answers it with Protected.
    return head.starts_with("\xD0\xCF\x11\xE0") && ReadFileToString(path, bytes) &&
           IsEncryptedPackage(bytes);
}

TDocxOutcome ConvertDocxToHtml(const std::string& source, const std::string& htmlPath,
                               std::string& html, bool leaveOutMetafiles,
                               const std::function<bool()>& folderReady, TMemoryFiles* held) {
    std::string head;
    if (!ReadFileHead(source, 8, head) || head.size() < 8)
        return {TDocxStatus::Damaged, "the file can not be read"};
    // The password case must be told apart from an old binary document, because only the latter
    // can be handed to the word processor as it is.
    if (head.starts_with("\xD0\xCF\x11\xE0")) {
        std::string bytes;
        if (ReadFileToString(source, bytes) && IsEncryptedPackage(bytes))
            return {TDocxStatus::Protected,
                    "the document is protected by a password; save it without one and convert "
                    "it again"};
        // A binary document under the newer name: the word processor reads it.
        return {TDocxStatus::NeedsWordProcessor, "it is a binary word-processor document"};
    }
    if (!head.starts_with("PK"))
        return {TDocxStatus::NeedsWordProcessor, "it is not a zip package"};
    int code = 0;
    std::unique_ptr<zip_t, TZipDiscard> archive(zip_open(source.c_str(), ZIP_RDONLY, &code));
    if (!archive)
        return {TDocxStatus::Damaged, "the document is damaged: its zip archive can not be read"};
    TZipParts zipParts(archive.get());
    // The function refers to zipParts and that to the archive, so both must stay alive until
    // ReadDocxParts has returned.
    TPartReader parts = [&zipParts](const std::string& name) { return zipParts(name); };

    const fs::path target(htmlPath);
    const fs::path folder = target.parent_path();
    const std::string stem = LowerAscii(target.stem().string());
    std::vector<std::string> written;
    TDocxReadOptions options;
    options.LeaveOutMetafiles = leaveOutMetafiles;
    int count = 0;
    // Empty until the folder is first needed, then holds the answer, so folderReady is called at
    // most once, and not at all when no picture goes to disk.
    std::optional<bool> folderGiven;
    options.StorePicture = [&](const std::string&, const std::string& ext,
                               const std::string& bytes) -> std::string {
        // Names held in memory are not on disk, so UniqueFileName is given this test to avoid them
        // too.
        const auto taken = [held](const std::string& name) { return held && held->Has(name); };
        // For a target named "Book.html" the first picture is "book_img1" with the extension found
        // from its content. The number goes up with each picture tried, so a failed one leaves a
        // gap.
        const std::string name =
            (folder / (stem + "_img" + std::to_string(++count) + ext)).string();
        if (held) {
            // Memory comes first when the caller gave a store. Put gets its own copy of the bytes,
            // as the writer still owns the original, and when it refuses, the same picture goes to
            // disk.
            const std::string path = UniqueFileName(name, taken);
            if (held->Put(path, std::string(bytes)))
                return fs::path(path).filename().string();
        }
        // Beyond what may be held, pictures go into the folder.
        if (!folderGiven)
            folderGiven = !folderReady || folderReady();
        // Without a folderReady function the folder is taken as ready. The empty name returned
        // here makes Picture leave out the tag.
        if (!*folderGiven) {
            AddLogLine(source + " : a picture is left out, as it has no folder to go to");
            return {};
        }
        const std::string path = UniqueFileName(name, taken);
        if (const TResult written = WriteFileBytes(path, bytes); !written) {
            AddLogLine(source +
                       " : a picture is left out, as it can not be written: " + written.Error());
            return {};
        }
        // Only pictures that really reached the disk are listed, as this is the list to remove if
        // the reading fails.
        written.push_back(path);
        // The page gets the bare file name, so the page and its pictures have to lie in the same
        // folder.
        return fs::path(path).filename().string();
    };
    TDocxOutcome outcome = ReadDocxParts(parts, options, html);
    // Pictures are written while the body is walked, before it is known whether a page will come
    // of it. A reading that ends without one takes its files back, and errors in doing so are
    // ignored.
    if (!outcome) {
        std::error_code ec;
        for (const std::string& path : written)
            fs::remove(path, ec);
    }
    return outcome;
}

} // namespace qm
