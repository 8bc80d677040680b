/*
 * Turns HTML of any quality into XHTML 1.1 body content, one piece of a book at a time. TXhtmlPass
 * cuts the input into text, CDATA, start tags and end tags; start tags and text go through Place,
 * which closes or opens elements until the content model of the innermost open element takes them,
 * and end tags close back to the element they name. The tables at the top decide what each source
 * tag becomes, where it may stand and which attributes it keeps. The open elements, the formatting
 * still to be reopened and the ids in use live in TXhtmlFixer, so they outlast a pass: each piece
 * comes out balanced, and the next one starts by reopening what the last one left open. EndSource
 * drops that state and belongs between two sources, after the last piece of the first.
 */
#include "markup/XhtmlFixer.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// Element and attribute tables (the XHTML 1.1 modules a reading system sees).

// Where an element may stand.
enum class TKind : std::uint8_t {
    Inline,
    Block,
    ListItem,
    DefItem,
    Caption,
    ColGroup,
    Col,
    Section,
    Row,
    Cell,
    // No element has this kind. It stands for character data, so that Place, Accepts and Wrapper
    // can treat text by the same rules as tags.
    Text
};
// What an element may hold.
enum class TModel : std::uint8_t {
    // Push writes such an element as a finished tag and does not put it on the stack, so it has no
    // Pop and needs no end tag.
    Empty,
    Inline,
    Flow,
    // Blocks without loose text, as in a blockquote: Wrapper puts a p around text or inline
    // content that arrives here.
    Blocks,
    List,
    Defs,
    Table,
    Section,
    Row,
    ColGroup
};

// The values index AttrTable and are also the bit numbers of the attribute masks. A new attribute
// therefore needs its row at the same place in AttrTable, and AttrCount, now 38, must not pass 64.
enum TAttr : std::uint8_t {
    AId,
    AClass,
    ATitle,
    AStyle,
    ALang,
    ADir,
    AHref,
    AHreflang,
    AType,
    ARel,
    ARev,
    ACharset,
    AAccesskey,
    ATabindex,
    ASrc,
    AAlt,
    AWidth,
    AHeight,
    ALongdesc,
    ASummary,
    ABorder,
    AFrame,
    ARules,
    ACellspacing,
    ACellpadding,
    AAbbr,
    AAxis,
    AScope,
    ARowspan,
    AColspan,
    AAlign,
    AChar,
    ACharoff,
    AValign,
    ASpan,
    ACite,
    ADatetime,
    AXmlSpace,
    AttrCount
};

// How an attribute's value is checked and respelled; NormalizeValue has one case for each of
// these.
enum class TValue : std::uint8_t {
    Text,
    Css,
    Id,
    Uri,
    Lang,
    Dir,
    Length,
    MultiLength,
    Pixels,
    Positive,
    Digits,
    Char,
    NmTokens,
    Frame,
    Rules,
    Scope,
    CellAlign,
    VAlign,
    Preserve
};

// The type belongs to the attribute's name alone, so one name is checked in the same way on every
// element that keeps it.
struct TAttrInfo {
    std::string_view Name;
    TValue Type;
};

// Rows stand in the order of TAttr, since the table is indexed by it. The names are both what
// AttrByName looks for and what is written, so they are in lower case.
constexpr std::array<TAttrInfo, AttrCount> AttrTable = {{
    {"id", TValue::Id},
    {"class", TValue::Text},
    {"title", TValue::Text},
    {"style", TValue::Css},
    {"xml:lang", TValue::Lang},
    {"dir", TValue::Dir},
    {"href", TValue::Uri},
    {"hreflang", TValue::Lang},
    {"type", TValue::Text},
    {"rel", TValue::NmTokens},
    {"rev", TValue::NmTokens},
    {"charset", TValue::Text},
    {"accesskey", TValue::Char},
    {"tabindex", TValue::Digits},
    {"src", TValue::Uri},
    {"alt", TValue::Text},
    {"width", TValue::Length},
    {"height", TValue::Length},
    {"longdesc", TValue::Uri},
    {"summary", TValue::Text},
    {"border", TValue::Pixels},
    {"frame", TValue::Frame},
    {"rules", TValue::Rules},
    {"cellspacing", TValue::Length},
    {"cellpadding", TValue::Length},
    {"abbr", TValue::Text},
    {"axis", TValue::Text},
    {"scope", TValue::Scope},
    {"rowspan", TValue::Positive},
    {"colspan", TValue::Positive},
    {"align", TValue::CellAlign},
    {"char", TValue::Char},
    {"charoff", TValue::Length},
    {"valign", TValue::VAlign},
    {"span", TValue::Positive},
    {"cite", TValue::Uri},
    {"datetime", TValue::Text},
    {"xml:space", TValue::Preserve},
}};

// Makes a mask with one bit for each attribute: Bits({AId, AStyle}) is 1 + 8 = 9. The one is
// widened to 64 bits before the shift because the attributes from ACharoff on have numbers of 32
// and more.
constexpr std::uint64_t Bits(std::initializer_list<TAttr> attrs) {
    std::uint64_t mask = 0;
    for (TAttr a : attrs)
        mask |= std::uint64_t{1} << a;
    return mask;
}

// A br takes just these; the other elements add language and direction through CommonAttrs.
constexpr std::uint64_t CoreAttrs = Bits({AId, AClass, ATitle, AStyle});
constexpr std::uint64_t CommonAttrs = CoreAttrs | Bits({ALang, ADir});
constexpr std::uint64_t CellAlignAttrs = Bits({AAlign, AChar, ACharoff, AValign});

// The values index ElementTable and are what the stack stores for an open element, so the order
// here and the order of the rows there must change together.
enum TElement : std::uint8_t {
    EA,
    EAbbr,
    EAcronym,
    EB,
    EBdo,
    EBig,
    EBr,
    ECite,
    ECode,
    EDel,
    EDfn,
    EEm,
    EI,
    EImg,
    EIns,
    EKbd,
    EQ,
    ESamp,
    ESmall,
    ESpan,
    EStrong,
    ESub,
    ESup,
    ETt,
    EVar,
    EAddress,
    EBlockquote,
    EDiv,
    EDl,
    EH1,
    EH2,
    EH3,
    EH4,
    EH5,
    EH6,
    EHr,
    EOl,
    EP,
    EPre,
    ETable,
    EUl,
    ELi,
    EDt,
    EDd,
    ECaption,
    EColgroup,
    ECol,
    EThead,
    ETbody,
    ETfoot,
    ETr,
    ETd,
    ETh,
    ElementCount
};

// Kind is asked of the element's parent, Model of its children. An attribute whose bit is not in
// Attrs is dropped by BuildAttributes, whatever its value.
struct TElementInfo {
    std::string_view Name;
    TKind Kind;
    TModel Model;
    std::uint64_t Attrs;
    bool Formatting; // reopened after misnesting, as an HTML parser does
};

// The old name attribute is missing here on purpose: BuildAttributes takes it out earlier and
// turns it into an id.
constexpr std::uint64_t AAttrs =
    CommonAttrs | Bits({AHref, AHreflang, AType, ARel, ARev, ACharset, AAccesskey, ATabindex});
constexpr std::uint64_t CellAttrs =
    CommonAttrs | CellAlignAttrs | Bits({AAbbr, AAxis, AScope, ARowspan, AColspan});
constexpr std::uint64_t ColAttrs = CommonAttrs | CellAlignAttrs | Bits({ASpan, AWidth});

// One row for each TElement, in the same order, with names in lower case because TagMap is
// searched with lower-cased names. Elements without the Formatting flag, such as span, sub and
// sup, stay closed once misnesting has closed them.
constexpr std::array<TElementInfo, ElementCount> ElementTable = {{
    {"a", TKind::Inline, TModel::Inline, AAttrs, true},
    {"abbr", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"acronym", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"b", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"bdo", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"big", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"br", TKind::Inline, TModel::Empty, CoreAttrs, false},
    {"cite", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"code", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"del", TKind::Inline, TModel::Inline, CommonAttrs | Bits({ACite, ADatetime}), false},
    {"dfn", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"em", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"i", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"img", TKind::Inline, TModel::Empty,
     CommonAttrs | Bits({ASrc, AAlt, ALongdesc, AWidth, AHeight}), false},
    {"ins", TKind::Inline, TModel::Inline, CommonAttrs | Bits({ACite, ADatetime}), false},
    {"kbd", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"q", TKind::Inline, TModel::Inline, CommonAttrs | Bits({ACite}), false},
    {"samp", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"small", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"span", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"strong", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"sub", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"sup", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"tt", TKind::Inline, TModel::Inline, CommonAttrs, true},
    {"var", TKind::Inline, TModel::Inline, CommonAttrs, false},
    {"address", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"blockquote", TKind::Block, TModel::Blocks, CommonAttrs | Bits({ACite}), false},
    {"div", TKind::Block, TModel::Flow, CommonAttrs, false},
    {"dl", TKind::Block, TModel::Defs, CommonAttrs, false},
    {"h1", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"h2", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"h3", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"h4", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"h5", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"h6", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"hr", TKind::Block, TModel::Empty, CommonAttrs, false},
    {"ol", TKind::Block, TModel::List, CommonAttrs, false},
    {"p", TKind::Block, TModel::Inline, CommonAttrs, false},
    {"pre", TKind::Block, TModel::Inline, CommonAttrs | Bits({AXmlSpace}), false},
    {"table", TKind::Block, TModel::Table,
     CommonAttrs | Bits({ASummary, AWidth, ABorder, AFrame, ARules, ACellspacing, ACellpadding}),
     false},
    {"ul", TKind::Block, TModel::List, CommonAttrs, false},
    {"li", TKind::ListItem, TModel::Flow, CommonAttrs, false},
    {"dt", TKind::DefItem, TModel::Inline, CommonAttrs, false},
    {"dd", TKind::DefItem, TModel::Flow, CommonAttrs, false},
    {"caption", TKind::Caption, TModel::Inline, CommonAttrs, false},
    {"colgroup", TKind::ColGroup, TModel::ColGroup, ColAttrs, false},
    {"col", TKind::Col, TModel::Empty, ColAttrs, false},
    {"thead", TKind::Section, TModel::Section, CommonAttrs | CellAlignAttrs, false},
    {"tbody", TKind::Section, TModel::Section, CommonAttrs | CellAlignAttrs, false},
    {"tfoot", TKind::Section, TModel::Section, CommonAttrs | CellAlignAttrs, false},
    {"tr", TKind::Row, TModel::Row, CommonAttrs | CellAlignAttrs, false},
    {"td", TKind::Cell, TModel::Flow, CellAttrs, false},
    {"th", TKind::Cell, TModel::Flow, CellAttrs, false},
}};

const TElementInfo& Info(std::uint8_t element) {
    return ElementTable[element];
}

// Table phases: what a table already holds, in the order its content must come.
enum TPhase : std::uint8_t { PNone, PCaption, PCol, PColGroup, PHead, PFoot, PBody };

// Push raises a table's phase to the larger of the old one and this, so PNone, given for anything
// that does not count as a phase, leaves the phase as it is.
std::uint8_t PhaseOf(std::uint8_t element) {
    switch (element) {
    case ECaption:
        return PCaption;
    case ECol:
        return PCol;
    case EColgroup:
        return PColGroup;
    case EThead:
        return PHead;
    case ETfoot:
        return PFoot;
    case ETbody:
        return PBody;
    default:
        return PNone;
    }
}

// What a source tag becomes.
struct TMapping {
    // The TElement written out. The open element remembers the source name apart from it, and end
    // tags are matched by that name.
    std::uint8_t Element;
    bool Unwrapped; // HTML wrappers that only style: dropped when no attribute survives
};

// Built at the first call and then shared. The keys are views of literals and of ElementTable,
// which live as long as the program, so nothing is copied. A name that is not in the map has its
// tags ignored while its content stays.
const std::unordered_map<std::string_view, TMapping>& TagMap() {
    static const std::unordered_map<std::string_view, TMapping> map = [] {
        std::unordered_map<std::string_view, TMapping> m;
        for (std::uint8_t e = 0; e < ElementCount; ++e)
            m.emplace(ElementTable[e].Name, TMapping{e, false});
        for (std::string_view n :
             {"center", "section", "article", "nav", "header", "footer", "aside", "main", "figure",
              "figcaption", "details", "summary", "hgroup", "multicol"})
            m.emplace(n, TMapping{EDiv, false});
        // A bare u or font leaves just its text, while a u with a class becomes a span with that
        // class. The colour and size of a font are not among the attributes a span keeps, so they
        // do not save the wrapper.
        for (std::string_view n : {"font", "u", "s", "strike", "nobr", "mark", "time", "blink"})
            m.emplace(n, TMapping{ESpan, true});
        for (std::string_view n : {"dir", "menu"})
            m.emplace(n, TMapping{EUl, false});
        for (std::string_view n : {"listing", "xmp", "plaintext"})
            m.emplace(n, TMapping{EPre, false});
        return m;
    }();
    return map;
}

// Elements whose whole content is dropped.
bool DropsContent(std::string_view name) {
    // Expects a lower-case name. Without this the script or style source would appear in the page
    // as text, because the tags alone would vanish and their content would stay.
    return name == "script" || name == "style" || name == "title" || name == "xml" ||
           name == "template";
}

// Lets EndTag tell a table's own end tags, which may reach out of an open cell, from the others,
// which may not. No col is listed because a col is an empty element and is never on the stack.
bool IsTableStructure(std::string_view name) {
    return name == "table" || name == "caption" || name == "colgroup" || name == "thead" ||
           name == "tbody" || name == "tfoot" || name == "tr" || name == "td" || name == "th";
}

// ---------------------------------------------------------------------------
// Characters

bool IsSpace(char c) {
    // Form feed counts as a blank here although XML does not allow it in text; IsRemovedControl
    // covers that side.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = AsciiLower(c);
    return r;
}

// Length of the well-formed UTF-8 sequence at s[i] naming an XML character, or 0.
std::size_t Utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
    // NextCodePoint moves next past what it read, so the difference is the length in bytes. A real
    // U+FFFD in the text takes three bytes, which is how it differs from the mark of a broken
    // sequence.
    std::size_t next = i;
    cp = NextCodePoint(s, next);
    const std::size_t len = next - i;
    // A lone U+FFFD one byte long is the decoder's mark for a broken sequence.
    if (len == 0 || (len == 1 && cp == 0xFFFD) || (len > 1 && !IsXmlChar(cp)))
        return 0;
    return len;
}

// References to 128..159 mean Windows-1252 characters in real pages, as browsers read them.
char32_t Windows1252(char32_t cp) {
    // The reference &#147; is 0x93, entry 19, and so means U+201C. The five codes to which
    // Windows-1252 gives no character stand for themselves in the table and come back unchanged.
    static constexpr char32_t high[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return cp >= 0x80 && cp <= 0x9F ? high[cp - 0x80] : cp;
}

// Predefined references stay references in the output, named ones become the character itself,
// numeric ones keep their spelling where they can. None means that the "&" is plain text.
enum class TRefKind { None, Predefined, Named, Numeric };

struct TReference {
    TRefKind Kind = TRefKind::None;
    char32_t CodePoint = 0; // 0 for a numeric reference naming no XML character
    bool Remapped = false;  // a Windows-1252 reference that names another character
    // Bytes from the "&" through the ";" when there is one. It stays 0 with None, and the caller
    // then has to step over the "&" itself.
    std::size_t Length = 0;
};

// The character reference starting with the "&" at s[i]. Without its ";",
// a numeric one or a legacy name counts as browsers have it; in an attribute
// value not a name followed by "=" or a letter or digit.
TReference ParseReference(std::string_view s, std::size_t i, bool inAttribute = false) {
    TReference ref;
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex)
            ++j;
        const std::size_t digitsStart = j;
        std::uint64_t value = 0;
        while (j < s.size() && (hex ? IsHexDigit(s[j]) : IsDigit(s[j]))) {
            const char c = s[j];
            const unsigned d = IsDigit(c) ? unsigned(c - '0') : unsigned(AsciiLower(c) - 'a' + 10);
            // The cap keeps a long row of digits from overflowing and coming round to a valid
            // character. It lies far above the last code point of Unicode, so a capped value names
            // nothing.
            value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + d, 0x7FFFFFFF);
            ++j;
        }
        // "&#" or "&#x" without a digit after it is plain text, not a reference.
        if (j == digitsStart)
            return ref;
        ref.Kind = TRefKind::Numeric;
        const char32_t cp = Windows1252(static_cast<char32_t>(value));
        // A reference such as &#0; is still recognised, with code point 0, so that the callers
        // drop it whole rather than show its source as text.
        ref.CodePoint = IsXmlChar(cp) ? cp : 0;
        // True for &#150;, which becomes U+2013, and false for &#129;, which the table maps to
        // itself.
        ref.Remapped = ref.CodePoint != 0 && cp != value;
        ref.Length = (j < s.size() && s[j] == ';' ? j + 1 : j) - i;
        return ref;
    }
    const std::size_t nameStart = j;
    if (j >= s.size() || !IsAsciiLetter(s[j]))
        return ref;
    // At most 33 letters and digits are read. A longer name does not find its ";" here and falls
    // to the legacy names below.
    while (j < s.size() && j - nameStart <= 32 && (IsAsciiLetter(s[j]) || IsDigit(s[j])))
        ++j;
    if (j >= s.size() || s[j] != ';') {
        // The longest legacy name the letters start with.
        for (std::size_t end = std::min(j, nameStart + 6); end > nameStart + 1; --end) {
            const char32_t cp = LegacyEntityCodePoint(s.substr(nameStart, end - nameStart));
            if (cp == 0)
                continue;
            // Keeps the query of a link whole: in "?a=1&copy=2" the "&copy" is followed by "=", so
            // it is a parameter and not a sign.
            if (inAttribute && end < s.size() &&
                (s[end] == '=' || IsAsciiLetter(s[end]) || IsDigit(s[end])))
                return ref;
            ref.Kind = cp == '&' || cp == '<' || cp == '>' || cp == '"' ? TRefKind::Predefined
                                                                        : TRefKind::Named;
            ref.CodePoint = cp;
            ref.Length = end - i;
            return ref;
        }
        return ref;
    }
    const std::string_view name = s.substr(nameStart, j - nameStart);
    ref.Length = j + 1 - i;
    static constexpr std::pair<std::string_view, char32_t> predefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [n, cp] : predefined) {
        if (name == n) {
            ref.Kind = TRefKind::Predefined;
            ref.CodePoint = cp;
            return ref;
        }
    }
    if (const char32_t cp = HtmlEntityCodePoint(name)) {
        ref.Kind = TRefKind::Named;
        ref.CodePoint = cp;
        return ref;
    }
    // An unknown name goes back as None with length 0, so AppendText writes its "&" as "&amp;" and
    // the name after it as ordinary text.
    ref.Length = 0;
    return ref;
}

// Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
bool IsRemovedControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The ">" is left out because it may end a "]]>", which AppendText has to check. Tabs and line
// breaks are left out too and go through AppendXmlChar.
bool IsPlainTextByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>';
}

// The end of the run from i of what goes out as it is: plain ASCII text and
// well-formed UTF-8 of XML characters, so that a text in another alphabet is
// copied a run at a time rather than a character at a time.
std::size_t PlainRunEnd(std::string_view s, std::size_t i) {
    // Returns i itself when the very first byte needs care. The caller must then take at least one
    // byte in another way, or its loop would not move on.
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!IsPlainTextByte(c))
                break;
            ++i;
            continue;
        }
        // Two-byte letters (Cyrillic, Greek, Hebrew, ...) are all XML
        // characters; a lead of C2..DF with its continuation is one.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        std::size_t next = i;
        // A byte taken alone is one the decoder refused.
        if (!IsXmlChar(NextCodePoint(s, next)) || next - i == 1)
            break;
        i = next;
    }
    return i;
}

// Appends text content: named references become characters, numeric ones stay
// when they name an XML character, everything else is escaped.
void AppendText(std::string& out, std::string_view s, bool cdata) {
    // Each round copies a plain run and then deals with the one character or reference that ended
    // it. Out may already hold earlier output; it is only added to, and its end is looked at for
    // "]]".
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t run = PlainRunEnd(s, i);
        out.append(s.substr(i, run - i));
        i = run;
        if (i >= s.size())
            break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '&') {
            // In CDATA a reference is literal text: "&amp;" there means those five characters, so
            // its "&" is escaped again.
            const TReference ref = cdata ? TReference{} : ParseReference(s, i);
            switch (ref.Kind) {
            case TRefKind::None:
                out += "&amp;";
                ++i;
                continue;
            case TRefKind::Predefined:
                out += ref.CodePoint == '&'   ? "&amp;"
                       : ref.CodePoint == '<' ? "&lt;"
                       : ref.CodePoint == '>' ? "&gt;"
                       : ref.CodePoint == '"' ? "&quot;"
                                              : "&apos;";
                break;
            case TRefKind::Named:
                AppendUtf8(out, ref.CodePoint);
                break;
            case TRefKind::Numeric:
                // The source's number would name a control character, so the number of the
                // character it stands for is written: &#150; goes out as &#8211;.
                if (ref.Remapped)
                    out += "&#" + std::to_string(static_cast<std::uint32_t>(ref.CodePoint)) + ";";
                else if (ref.CodePoint != 0) {
                    // The source's own spelling is kept, decimal or hexadecimal, and a missing ";"
                    // is added because XML requires it. With code point 0 nothing is written.
                    out.append(s.substr(i, ref.Length));
                    if (s[i + ref.Length - 1] != ';')
                        out += ';';
                }
                break;
            }
            i += ref.Length;
        } else if (c == '<') {
            out += "&lt;";
            ++i;
        } else if (c == '>') {
            // Text may not contain "]]>" in XML. Looking at the end of the output rather than of
            // the input also catches brackets that came from an earlier run.
            out += out.ends_with("]]") ? "&gt;" : ">";
            ++i;
        } else {
            i = AppendXmlChar(out, s, i);
        }
    }
}

// An attribute value as plain characters: references resolved, control
// characters removed, broken UTF-8 replaced.
std::string DecodeValue(std::string_view s) {
    // Unlike AppendText this also resolves the predefined references, so the result is no longer
    // markup: it may hold bare quotes and "<" and has to be escaped again when it is written,
    // which BuildAttributes does through AppendXmlAttributeValue.
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '&') {
            // The attribute rule for references without ";" applies here, so parameters in links
            // survive.
            const TReference ref = ParseReference(s, i, true);
            if (ref.Kind == TRefKind::None) {
                out += '&';
                ++i;
            } else {
                if (ref.CodePoint != 0)
                    AppendUtf8(out, ref.CodePoint);
                i += ref.Length;
            }
        } else {
            i = AppendXmlChar(out, s, i);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Attribute values

bool AllDigits(std::string_view v) {
    // False for an empty value, so an attribute given without a number is dropped.
    return !v.empty() && std::all_of(v.begin(), v.end(), IsDigit);
}

// Accepts "50" and "50%"; refuses "50px", and "%" alone because nothing is left before the sign.
bool IsLength(std::string_view v) {
    if (v.ends_with('%'))
        v.remove_suffix(1);
    return AllDigits(v);
}

bool IsLanguage(std::string_view v) {
    // Letters and digits in groups of one to eight joined by "-", the first group of letters
    // alone. "en-US" passes; "en_US", "en-" and an empty value do not.
    std::size_t i = 0;
    bool first = true;
    while (true) {
        std::size_t n = 0;
        while (i < v.size() && (IsAsciiLetter(v[i]) || (!first && IsDigit(v[i])))) {
            ++i;
            ++n;
        }
        if (n < 1 || n > 8)
            return false;
        if (i == v.size())
            return true;
        if (v[i] != '-')
            return false;
        ++i;
        first = false;
    }
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Letters every XML 1.0 edition accepts in names; other characters of an id become "_".
bool IsIdStartChar(char32_t cp) {
    // The colon is missing because an id must be a name without a prefix. The gaps in the ranges
    // leave out the multiplication and division signs and a few Cyrillic code points.
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' ||
           (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0xFF) ||
           (cp >= 0x401 && cp <= 0x40C) || (cp >= 0x40E && cp <= 0x44F) ||
           (cp >= 0x451 && cp <= 0x45C) || (cp >= 0x45E && cp <= 0x481);
}

bool IsIdChar(char32_t cp) {
    return IsIdStartChar(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.';
}

bool IsNameToken(std::string_view token);

// Ids made from values that are no name (or that look like such ids) start
// with this and spell the value so that no two values give one id.
constexpr std::string_view EscapedIdPrefix = "id_";

// A valid NCName made from a decoded id value; empty when nothing is left.
// A valid one stays as it is, every other takes the prefix and escapes: "_"
// doubled, any other character not allowed as "_<hex code>_", a byte that
// is no UTF-8 as "_z<hex>_".
std::string MakeId(std::string_view value) {
    // "note1" and "a_b" stay as they are. "1" may not start a name and becomes "id_1", and "a b"
    // becomes "id_a_20_b". The result depends on the value alone, so an id and the links to it can
    // be converted apart and still meet.
    value = Trim(value);
    if (value.empty())
        return {};
    char32_t first = 0;
    // A valid name that already starts with the prefix is escaped as well: "id_1" becomes
    // "id_id__1". Left alone it would be the same as the id made from "1".
    if (IsNameToken(value) && Utf8Sequence(value, 0, first) > 0 && IsIdStartChar(first) &&
        !value.starts_with(EscapedIdPrefix))
        return std::string(value);
    static constexpr char hex[] = "0123456789abcdef";
    // Digits come out lowest first and are written backwards. Eight places hold any 32-bit number,
    // and the loop runs at least once so that zero gives "0".
    auto appendHex = [](std::string& out, std::uint32_t number) {
        char digits[8];
        int count = 0;
        do {
            digits[count++] = hex[number & 0xF];
            number >>= 4;
        } while (number != 0);
        while (count > 0)
            out += digits[--count];
    };
    std::string id(EscapedIdPrefix);
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t cp = 0;
        std::size_t len = Utf8Sequence(value, i, cp);
        if (len == 0) {
            // "z" is no hexadecimal digit, so an escaped byte cannot be mistaken for an escaped
            // character with the same number.
            id += "_z";
            appendHex(id, static_cast<unsigned char>(value[i]));
            id += '_';
            len = 1;
        } else if (cp == '_') {
            id += "__";
        } else if (IsIdChar(cp)) {
            id.append(value.substr(i, len));
        } else {
            id += '_';
            appendHex(id, static_cast<std::uint32_t>(cp));
            id += '_';
        }
        i += len;
    }
    return id;
}

// A digit, "-" or "." may come first here, unlike in an id, which is why MakeId checks the first
// character separately. An empty token is refused.
bool IsNameToken(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size()) {
        char32_t cp = 0;
        const std::size_t len = Utf8Sequence(token, i, cp);
        if (len == 0 || !IsIdChar(cp))
            return false;
        i += len;
    }
    return !token.empty();
}

// URIs must parse as URI references: characters they may not hold are percent-encoded.
std::string NormalizeUri(std::string_view v) {
    // Blanks around the address go before anything is encoded; otherwise they would become "%20"
    // at its ends.
    v = Trim(v);
    std::string out;
    out.reserve(v.size());
    bool seenHash = false;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        // Bytes from 0x80 on are not in this set, so the letters of other alphabets stay as they
        // are.
        bool encode =
            c <= 0x20 || c == 0x7F ||
            std::string_view("\"<>\\^`{|}[]").find(static_cast<char>(c)) != std::string_view::npos;
        // An escape that is already complete is kept, so encoding twice changes nothing. A stray
        // sign is encoded: "100%" becomes "100%25".
        if (c == '%')
            encode = !(i + 2 < v.size() && IsHexDigit(v[i + 1]) && IsHexDigit(v[i + 2]));
        // The first "#" starts the fragment and stays; later ones would break the syntax: "a#b#c"
        // becomes "a#b%23c".
        if (c == '#') {
            encode = seenHash;
            seenHash = true;
        }
        if (encode) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One "property: value" declaration as a CSS parser accepts it (comments already blanked).
bool IsCssDeclaration(std::string_view decl) {
    // Splits at the first colon, so a value may hold colons of its own, as an address in url()
    // does.
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = Trim(decl.substr(0, colon));
    const std::string_view value = Trim(decl.substr(colon + 1));
    // Takes off the hyphens of a vendor prefix or a custom property. One hyphen is left when there
    // is nothing else, and the check below then refuses the name.
    while (!name.empty() && name.front() == '-' && name.size() > 1)
        name.remove_prefix(1);
    const auto nameChar = [](char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    if (name.empty() || IsDigit(name.front()) || name.front() == '-' ||
        !std::all_of(name.begin(), name.end(), nameChar))
        return false;
    // A value that begins with "!" has a priority but nothing to apply it to. A backslash at the
    // end would escape the ";" that separates it from the next declaration.
    if (value.empty() || value.front() == '!' || value.back() == '\\')
        return false;
    int depth = 0;
    for (char c : value) {
        if (c == '{' || c == '}')
            return false;
        // Round and square brackets share one count, and a closing one without an opening one is
        // ignored. An opening one left over refuses the declaration, since it would swallow those
        // after it.
        depth += c == '(' || c == '[';
        depth -= (c == ')' || c == ']') && depth > 0;
    }
    return depth == 0;
}

// A style attribute keeps the declarations a CSS parser accepts; the others
// would make the page invalid.
std::optional<std::string> CleanStyle(std::string_view style) {
    // Cuts the style at each ";" outside quotes and parentheses and tests the parts. When all
    // pass, the source text goes back untouched, comments included; otherwise the good ones are
    // joined again: "color:red; {x}; margin:0" becomes "color:red; margin:0". Nothing comes back
    // when no part passes.
    std::vector<std::string> declarations;
    std::string current;
    bool allValid = true;
    char quote = 0;
    int parens = 0;
    // Ends the declaration gathered so far. A blank one, as between two ";" or after the last, is
    // no error. With complete false it is refused whatever it holds.
    const auto finish = [&](bool complete) {
        if (Trim(current).empty()) {
            current.clear();
            return;
        }
        if (complete && IsCssDeclaration(current))
            declarations.push_back(std::string(Trim(current)));
        else
            allValid = false;
        current.clear();
    };
    for (std::size_t i = 0; i < style.size(); ++i) {
        const char c = style[i];
        if (quote) {
            current += c;
            // An escaped character is taken along with its backslash, so an escaped quote does not
            // end the string.
            if (c == '\\' && i + 1 < style.size())
                current += style[++i];
            else if (c == quote)
                quote = 0;
        } else if (c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
            const std::size_t end = style.find("*/", i + 2);
            // A comment without an end takes the rest of the style with it, along with the
            // declaration it stands in; those before it are kept.
            if (end == std::string_view::npos) {
                allValid = false;
                current.clear();
                break;
            }
            // A blank takes the comment's place so that the words on both sides of it do not grow
            // together.
            current += ' ';
            i = end + 1;
        } else if (c == ';' && parens == 0) {
            // The test on parentheses keeps "url(data:image/png;base64,...)" in one piece.
            finish(true);
        } else {
            if (c == '"' || c == '\'')
                quote = c;
            parens += c == '(';
            parens -= c == ')' && parens > 0;
            current += c;
        }
    }
    // A quote still open here has swallowed the rest of the style, so that last declaration is not
    // kept.
    finish(quote == 0);
    if (allValid)
        return std::string(style);
    if (declarations.empty())
        return std::nullopt;
    std::string joined;
    for (const auto& d : declarations)
        joined += (joined.empty() ? "" : "; ") + d;
    return joined;
}

// A link inside the book to an id that had to be renamed follows the renaming.
std::string FollowRenamedId(std::string_view uri) {
    const std::size_t hash = uri.find('#');
    const std::size_t scheme = uri.find(':');
    if (hash == std::string_view::npos || hash + 1 == uri.size() ||
        (scheme != std::string_view::npos && scheme < uri.find_first_of("/?#")))
        return std::string(uri);
    std::string fragment(uri.substr(hash + 1));
    // An escaped fragment names the id it decodes to, unless that could never
    // be an id of the page: then the escapes are the id's own characters.
    if (fragment.find('%') != std::string::npos) {
        // "%D0%B0" decodes to a Cyrillic letter and leads to the id written with that letter.
        // "%FF" is no UTF-8, so the escape itself is taken as the name, and its "%" becomes
        // "_25_".
        std::string decoded = PercentDecode(fragment);
        if (IsValidUtf8(decoded) && std::none_of(decoded.begin(), decoded.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            }))
            fragment = std::move(decoded);
    }
    return std::string(uri.substr(0, hash + 1)) + MakeId(fragment);
}

// A URI a reader would run as a script or open as a page of its own making:
// javascript:, vbscript: and data: other than a picture. Read as browsers
// read it, with tabs and line breaks anywhere and blanks around left out.
bool IsScriptUri(std::string_view uri) {
    std::string plain;
    for (char c : uri)
        if (c != '\t' && c != '\n' && c != '\r')
            plain += AsciiLower(c);
    const std::string_view v = Trim(plain);
    if (v.starts_with("javascript:") || v.starts_with("vbscript:"))
        return true;
    if (!v.starts_with("data:"))
        return false;
    std::string_view type = Trim(v.substr(5));
    // An SVG picture is refused with the rest because it can carry scripts of its own.
    return !type.starts_with("image/") || type.starts_with("image/svg");
}

// The value as it may be written for its type, or nothing when it is invalid.
std::optional<std::string> NormalizeValue(TValue type, const std::string& decoded) {
    // Keywords are compared and returned in lower case, since XHTML's are case-sensitive: "CENTER"
    // goes out as "center". The values that are not keywords keep their case, and most of them
    // lose the blanks around them.
    const std::string_view trimmed = Trim(decoded);
    const std::string lower = Lower(trimmed);
    switch (type) {
    case TValue::Text:
        return decoded;
    case TValue::Css:
        return CleanStyle(decoded);
    case TValue::Id:
        return std::nullopt; // ids are handled by the caller
    case TValue::Uri:
        if (IsScriptUri(decoded))
            return std::nullopt;
        return NormalizeUri(decoded);
    case TValue::Lang:
        return IsLanguage(trimmed) ? std::optional<std::string>(trimmed) : std::nullopt;
    case TValue::Dir:
        return OneOf(lower, {"ltr", "rtl"}) ? std::optional(lower) : std::nullopt;
    case TValue::Length:
        return IsLength(trimmed) ? std::optional<std::string>(trimmed) : std::nullopt;
    case TValue::MultiLength:
        return IsLength(trimmed) || trimmed == "*" ||
                       (trimmed.ends_with('*') && AllDigits(trimmed.substr(0, trimmed.size() - 1)))
                   ? std::optional<std::string>(trimmed)
                   : std::nullopt;
    case TValue::Pixels:
    case TValue::Digits:
        return AllDigits(trimmed) ? std::optional<std::string>(trimmed) : std::nullopt;
    case TValue::Positive:
        // Rejects "0" and "000" as well as text, since these attributes count something from one
        // up.
        return AllDigits(trimmed) && trimmed.find_first_not_of('0') != std::string_view::npos
                   ? std::optional<std::string>(trimmed)
                   : std::nullopt;
    case TValue::Char: {
        char32_t cp = 0;
        // Exactly one character: the first UTF-8 sequence must be as long as the whole value.
        return !trimmed.empty() && Utf8Sequence(trimmed, 0, cp) == trimmed.size()
                   ? std::optional<std::string>(trimmed)
                   : std::nullopt;
    }
    case TValue::NmTokens: {
        std::string tokens;
        std::size_t i = 0;
        while (i < trimmed.size()) {
            while (i < trimmed.size() && IsSpace(trimmed[i]))
                ++i;
            std::size_t end = i;
            while (end < trimmed.size() && !IsSpace(trimmed[end]))
                ++end;
            if (end > i) {
                // One bad token drops the whole attribute. Otherwise the tokens are joined by
                // single blanks, whatever separated them in the source.
                if (!IsNameToken(trimmed.substr(i, end - i)))
                    return std::nullopt;
                if (!tokens.empty())
                    tokens += ' ';
                tokens.append(trimmed.substr(i, end - i));
            }
            i = end;
        }
        return tokens.empty() ? std::nullopt : std::optional(tokens);
    }
    case TValue::Frame:
        return OneOf(lower,
                     {"void", "above", "below", "hsides", "lhs", "rhs", "vsides", "box", "border"})
                   ? std::optional(lower)
                   : std::nullopt;
    case TValue::Rules:
        return OneOf(lower, {"none", "groups", "rows", "cols", "all"}) ? std::optional(lower)
                                                                       : std::nullopt;
    case TValue::Scope:
        return OneOf(lower, {"row", "col", "rowgroup", "colgroup"}) ? std::optional(lower)
                                                                    : std::nullopt;
    case TValue::CellAlign:
        return OneOf(lower, {"left", "center", "right", "justify", "char"}) ? std::optional(lower)
                                                                            : std::nullopt;
    case TValue::VAlign:
        return OneOf(lower, {"top", "middle", "bottom", "baseline"}) ? std::optional(lower)
                                                                     : std::nullopt;
    case TValue::Preserve:
        return lower == "preserve" ? std::optional(lower) : std::nullopt;
    }
    return std::nullopt;
}

// Compares exactly, so the caller lower-cases the name first and has already turned lang into
// xml:lang.
std::optional<TAttr> AttrByName(std::string_view name) {
    for (std::uint8_t a = 0; a < AttrCount; ++a)
        if (AttrTable[a].Name == name)
            return static_cast<TAttr>(a);
    return std::nullopt;
}

// Both are views of the pass's input, taken as they stand: references are not decoded and the
// quotes are left out. An attribute without "=" has an empty value.
struct TRawAttr {
    std::string_view Name;
    std::string_view Value;
};

struct TStartTag {
    std::string_view Name;
    std::vector<TRawAttr> Attrs;
    // Set when the tag ended in "/>". For an element that may have content, StartTag then closes
    // it at once.
    bool SelfClosing = false;
};

// The attributes an element keeps, with its id apart.
struct TBuiltAttrs {
    std::string Text; // " name=\"value\"" pairs, without the id
    // Kept apart because an id may be written once only: StartTag checks it against those already
    // used, and the copies made when an element is reopened go without it.
    std::string IdValue;
    // These flags tell what was kept, not what the source had: an img whose src was refused counts
    // as having none.
    bool HasSrc = false;
    bool HasAlt = false;
    bool HasDir = false;
};

// Keeps the allowed attributes in source order, the first of each name. The bit in seen is set
// before the value is checked, so when the first value is invalid a second one of that name does
// not take its place.
TBuiltAttrs BuildAttributes(std::uint8_t element, const std::vector<TRawAttr>& attrs) {
    TBuiltAttrs built;
    std::uint64_t seen = 0;
    std::optional<std::string> idValue;
    std::optional<std::string> anchorName;
    for (const TRawAttr& raw : attrs) {
        std::string name = Lower(raw.Name);
        // Both spellings share one bit from here on, so an element with both keeps the one that
        // comes first.
        if (name == "lang")
            name = "xml:lang";
        if (name == "name" && element == EA) {
            if (!anchorName)
                anchorName = DecodeValue(raw.Value);
            continue;
        }
        const std::optional<TAttr> attr = AttrByName(name);
        if (!attr)
            continue;
        const std::uint64_t bit = std::uint64_t{1} << *attr;
        if ((Info(element).Attrs & bit) == 0 || (seen & bit) != 0)
            continue;
        seen |= bit;
        const std::string decoded = DecodeValue(raw.Value);
        if (*attr == AId) {
            idValue = decoded;
            continue;
        }
        // Renaming has to come before the address is encoded, because it works on the characters
        // of the id rather than on their escapes.
        const std::optional<std::string> value = NormalizeValue(
            AttrTable[*attr].Type, *attr == AHref ? FollowRenamedId(decoded) : decoded);
        if (!value)
            continue;
        // An empty src names no picture. Leaving it out keeps HasSrc false, and StartTag then
        // drops the img.
        if (*attr == ASrc && value->empty())
            continue;
        built.Text += ' ';
        built.Text += AttrTable[*attr].Name;
        built.Text += "=\"";
        AppendXmlAttributeValue(built.Text, *value);
        built.Text += '"';
        built.HasSrc |= *attr == ASrc;
        built.HasAlt |= *attr == AAlt;
        built.HasDir |= *attr == ADir;
    }
    if (!idValue)
        idValue = anchorName; // an anchor's name is its id in XHTML
    if (idValue)
        built.IdValue = MakeId(*idValue);
    return built;
}

// An ordered list's start or an item's value, as browsers read it: an
// integer after optional blanks; nothing for any other text.
std::optional<long> ListNumber(std::string_view raw) {
    // Reads " +5abc" as 5 and "-3" as -3, and finds nothing in "abc" or in an empty value. The
    // sign must stand directly before the first digit.
    const std::string text = DecodeValue(raw);
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i >= text.size() || !IsDigit(text[i]))
        return std::nullopt;
    long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        value = std::min(value * 10 + (text[i] - '0'), 999999999L);
    return negative ? -value : value;
}

std::string RomanNumber(long n, bool upper) {
    // Takes the largest value that still fits, again and again. The pairs such as 900 and 4 stand
    // in the table, so no special case is needed: 1994 gives m, cm, xc, iv. Zero and negative
    // numbers give an empty string; ItemMarker asks for 1 to 3999 only.
    static constexpr std::pair<long, std::string_view> Digits[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [value, digits] : Digits)
        for (; n >= value; n -= value)
            out += digits;
    if (upper)
        for (char& c : out)
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The marker of item `n` as a reader would draw it for the list type.
std::string ItemMarker(long n, char style) {
    // Letters count a to z, then aa, ab and on, which is why one is subtracted at each step: 28
    // gives "b" and leaves 1, which gives "a" in front, so "ab. ". A number a style cannot show,
    // such as 0 in letters or 4000 in Roman, is written in decimal.
    std::string number;
    if ((style == 'i' || style == 'I') && n > 0 && n < 4000) {
        number = RomanNumber(n, style == 'I');
    } else if ((style == 'a' || style == 'A') && n > 0) {
        for (long k = n; k > 0; k = (k - 1) / 26)
            number.insert(number.begin(),
                          static_cast<char>((style == 'a' ? 'a' : 'A') + (k - 1) % 26));
    } else {
        number = std::to_string(n);
    }
    return number + ". ";
}

// A list's attributes with its own markers turned off, the numbers being text.
std::string WithoutListMarkers(std::string attrs) {
    // Relies on the form BuildAttributes gives the text: a blank, the name, "=" and double quotes.
    // The declaration goes into a style that is there, since a second style attribute would not be
    // well-formed.
    constexpr std::string_view StyleStart = " style=\"";
    if (const std::size_t at = attrs.find(StyleStart); at != std::string::npos)
        attrs.insert(at + StyleStart.size(), "list-style-type: none; ");
    else
        attrs += " style=\"list-style-type: none\"";
    return attrs;
}

std::string_view Filler(std::uint8_t element) {
    // The least content with which each element is valid XHTML; empty for an element that may
    // stand empty. Pop adds it before the closing tag.
    switch (element) {
    case EUl:
    case EOl:
        return "<li></li>";
    case EDl:
        return "<dd></dd>";
    case EBlockquote:
        return "<p></p>";
    case ETable:
        return "<tbody><tr><td></td></tr></tbody>";
    case EThead:
    case ETbody:
    case ETfoot:
        return "<tr><td></td></tr>";
    case ETr:
        return "<td></td>";
    default:
        return {};
    }
}

// Asks Filler, so that the two cannot disagree about which elements must have content.
bool NeedsChild(std::uint8_t element) {
    return !Filler(element).empty();
}

// Leaves out br and img, which are inline but have no content.
bool IsInlineContainer(std::uint8_t element) {
    return Info(element).Kind == TKind::Inline && Info(element).Model == TModel::Inline;
}

// Start tags beyond this depth are ignored (their text stays): parsers limit nesting.
constexpr std::size_t MaxDepth = 160;
// When the list is full the oldest entry goes. Reconstruct also lets the stack grow by this much
// past MaxDepth.
constexpr std::size_t MaxFormatting = 12;

} // namespace

// ---------------------------------------------------------------------------
// One run of the fixer over one piece.

class TXhtmlPass {
public:
    // Without a sink the part size is forced to 0, which turns all cutting off; Cut calls the sink
    // without asking whether there is one.
    TXhtmlPass(TXhtmlFixer& fixer, std::string_view in, std::size_t partSize = 0,
               const TXhtmlFixer::TPartSink* sink = nullptr)
        : Fx(fixer), In(in), PartSize(sink ? partSize : 0), Sink(sink) {}

    std::string Run() {
        const std::size_t expected = In.size() + In.size() / 8 + 64;
        Out.reserve(PartSize != 0 ? std::min(expected, HardSize() + HardSize() / 4) : expected);
        // The stack left by the last piece is taken out and emptied first, because Reopen pushes
        // each of its elements onto it anew.
        std::vector<TXhtmlFixer::TOpenElement> reopen = std::move(Fx.Open);
        Fx.Open.clear();
        Reopen(reopen);
        // Must be read right after reopening, so that Filled counts just what this part adds.
        Reopened = Out.size();
        Lex();
        // CloseAll balances the output and hands back the stack as it was before, so the next
        // piece can go on in the middle of a paragraph or a list.
        Fx.Open = CloseAll();
        ++Fx.PieceCount;
        // With a sink the last part goes out the same way as the others, and the returned string
        // is empty.
        if (Sink) {
            (*Sink)(std::move(Out));
            return {};
        }
        return std::move(Out);
    }

private:
    using TOpen = TXhtmlFixer::TOpenElement;

    TXhtmlFixer& Fx;
    // The tag names and attribute values are views of this text, so it has to stay in place for
    // the whole pass.
    std::string_view In;
    std::string Out;
    // Cutting long pieces into parts: 0 when the piece stays whole.
    std::size_t PartSize = 0;
    const TXhtmlFixer::TPartSink* Sink = nullptr;
    std::size_t Consumed = 0; // input read so far, for the size still to come
    std::size_t Reopened = 0; // output taken by the elements reopened at the part's start
    // How many a elements are open, counted by Push and Pop. It saves a search of the stack when
    // the next link comes.
    std::size_t ADepth = 0;
    // How many pre elements are open, counted likewise. While it is above 0, big, small, sub, sup
    // and img are treated differently, as a pre may not hold them.
    std::size_t PreDepth = 0;
    bool TagsFailed = false; // a tag ran to the end without ">": later "<" are text
    // The number of an item whose list numbers as text, waiting for its first text.
    std::string PendingMarker;
    // The index on the stack of the item that PendingMarker belongs to; it means nothing while
    // PendingMarker is empty.
    std::size_t MarkerItem = 0;
    // Positions from which a searched text is known to be absent.
    std::unordered_map<std::string, std::size_t> Absent;

    // --- lexing -------------------------------------------------------------

    // First occurrence of `needle` at or after `from`, remembering failures so
    // that no stretch of the input is searched twice in vain.
    std::size_t Find(std::string_view needle, std::size_t from) {
        // Absent holds, for each text, the position from which it is known not to occur; one past
        // the end means nothing is known yet. Without it, a page with thousands of unclosed
        // comments would be read to its end for each of them.
        auto [it, inserted] = Absent.try_emplace(std::string(needle), In.size() + 1);
        const std::size_t limit = it->second;
        if (from >= limit)
            return std::string_view::npos;
        // A match must start before the known limit, so the search need not look further than one
        // needle's length past it.
        const std::size_t end = std::min(limit + needle.size(), In.size());
        const std::size_t at = In.substr(0, end).find(needle, from);
        if (at == std::string_view::npos)
            it->second = from;
        return at;
    }

    // The start of a closing tag "</name" (any case) at or after `from`.
    std::size_t FindEndTag(std::string_view name, std::size_t from) {
        // Expects a lower-case name and compares the input in lower case. The character after the
        // name must end it, so "</scripts" does not close a script.
        const std::string key = "</" + std::string(name);
        auto [it, inserted] = Absent.try_emplace(key, In.size() + 1);
        for (std::size_t at = from; at < it->second;) {
            at = In.find("</", at);
            if (at == std::string_view::npos || at >= it->second)
                break;
            const std::size_t after = at + 2 + name.size();
            if (after <= In.size() && Lower(In.substr(at + 2, name.size())) == name &&
                (after == In.size() || IsSpace(In[after]) || In[after] == '>' || In[after] == '/'))
                return at;
            at += 2;
        }
        it->second = std::min(it->second, from);
        return std::string_view::npos;
    }

    void Lex() {
        // Text runs from textStart to the next recognised markup. A "<" that starts none just
        // moves p on and stays in that text, so "a < b" arrives in one piece and has its sign
        // escaped.
        std::size_t textStart = 0;
        std::size_t p = 0;
        while (p < In.size()) {
            const std::size_t lt = In.find('<', p);
            if (lt == std::string_view::npos)
                break;
            std::size_t end = 0;
            if (const auto kind = Markup(lt, end)) {
                // Set back to the start of the text before it is written, because Text and CutDue
                // estimate from Consumed how much input is still to come.
                Consumed = textStart;
                Text(In.substr(textStart, lt - textStart), false);
                Consumed = lt;
                Handle(*kind, lt, end);
                // Read again after Handle, which moves end past the content of an element dropped
                // as a whole.
                p = textStart = end;
            } else {
                p = lt + 1;
            }
        }
        Consumed = textStart;
        Text(In.substr(textStart), false);
    }

    // Drop covers comments, document types and processing instructions, which leave no trace in
    // the output.
    enum class TMarkup { Drop, CData, Start, End };

    // Filled anew by each start tag. StartList and NumberItem still read it while that tag is
    // handled, since start, type and value are not among the attributes kept.
    TStartTag Tag;
    std::string_view EndName;

    // Recognises the markup starting at the "<" at `lt`; its end goes to `end`.
    std::optional<TMarkup> Markup(std::size_t lt, std::size_t& end) {
        const std::string_view rest = In.substr(lt);
        if (rest.size() < 2)
            return std::nullopt;
        const char c = rest[1];
        // Comments and CDATA must be tried before the general "<!" case, which ends at the first
        // ">" and would cut them short. One that has no end counts as text.
        if (rest.starts_with("<!--")) {
            const std::size_t close = Find("-->", lt + 4);
            if (close == std::string_view::npos)
                return std::nullopt;
            end = close + 3;
            return TMarkup::Drop;
        }
        if (rest.starts_with("<![CDATA[")) {
            const std::size_t close = Find("]]>", lt + 9);
            if (close == std::string_view::npos)
                return std::nullopt;
            end = close + 3;
            return TMarkup::CData;
        }
        if (c == '!' || c == '?') {
            const std::size_t close = Find(">", lt + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            end = close + 1;
            return TMarkup::Drop;
        }
        // Once a tag has run to the end of the input, further tags are not tried, and the rest of
        // the piece goes out as text. Comments and CDATA above are still recognised.
        if (TagsFailed)
            return std::nullopt;
        if (c == '/' && rest.size() > 2 && IsAsciiLetter(rest[2])) {
            std::size_t i = lt + 2;
            while (i < In.size() && !IsSpace(In[i]) && In[i] != '/' && In[i] != '>')
                ++i;
            EndName = In.substr(lt + 2, i - lt - 2);
            // Anything between the name and the ">" of an end tag is skipped.
            const std::size_t close = Find(">", i);
            if (close == std::string_view::npos) {
                TagsFailed = true;
                return std::nullopt;
            }
            end = close + 1;
            return TMarkup::End;
        }
        if (IsAsciiLetter(c)) {
            if (ParseStartTag(lt, end))
                return TMarkup::Start;
            TagsFailed = true;
        }
        return std::nullopt;
    }

    bool ParseStartTag(std::size_t lt, std::size_t& end) {
        const std::size_t n = In.size();
        std::size_t i = lt + 1;
        while (i < n && !IsSpace(In[i]) && In[i] != '/' && In[i] != '>')
            ++i;
        Tag.Name = In.substr(lt + 1, i - lt - 1);
        Tag.Attrs.clear();
        Tag.SelfClosing = false;
        while (true) {
            while (i < n && (IsSpace(In[i]) || In[i] == '/')) {
                // A "/" counts only directly before ">"; elsewhere between attributes it separates
                // them like a blank.
                if (In[i] == '/' && i + 1 < n && In[i + 1] == '>')
                    Tag.SelfClosing = true;
                ++i;
            }
            if (i >= n)
                return false;
            if (In[i] == '>') {
                end = i + 1;
                return true;
            }
            // Takes at least one character, even a stray "=", so that the loop moves on with each
            // attribute.
            const std::size_t nameStart = i++;
            while (i < n && !IsSpace(In[i]) && In[i] != '/' && In[i] != '>' && In[i] != '=')
                ++i;
            TRawAttr attr{In.substr(nameStart, i - nameStart), {}};
            // Looks ahead with j because blanks may stand before the "=". When no "=" follows, i
            // has not moved, and the next word becomes an attribute of its own.
            std::size_t j = i;
            while (j < n && IsSpace(In[j]))
                ++j;
            if (j < n && In[j] == '=') {
                ++j;
                while (j < n && IsSpace(In[j]))
                    ++j;
                if (j >= n)
                    return false;
                if (In[j] == '"' || In[j] == '\'') {
                    // The needle is the very quote that opened the value, so the other kind may
                    // stand inside it.
                    std::size_t close = Find(std::string_view(&In[j], 1), j + 1);
                    if (close == std::string_view::npos) {
                        // An unterminated quote ends with the tag.
                        close = Find(">", j + 1);
                        if (close == std::string_view::npos)
                            return false;
                        attr.Value = In.substr(j + 1, close - j - 1);
                        // Stops on the ">" rather than after it, so the next round finds the end
                        // of the tag there.
                        i = close;
                    } else {
                        attr.Value = In.substr(j + 1, close - j - 1);
                        i = close + 1;
                    }
                } else {
                    // Without quotes a "/" belongs to the value, so "href=dir/x/>" gives "dir/x/"
                    // and the tag does not count as closing itself.
                    const std::size_t valueStart = j;
                    while (j < n && !IsSpace(In[j]) && In[j] != '>')
                        ++j;
                    attr.Value = In.substr(valueStart, j - valueStart);
                    i = j;
                }
            }
            Tag.Attrs.push_back(attr);
        }
    }

    void Handle(TMarkup kind, std::size_t lt, std::size_t& end) {
        switch (kind) {
        case TMarkup::Drop:
            break;
        case TMarkup::CData:
            // The 9 and the 3 are the lengths of the opening and closing marks of CDATA.
            Text(In.substr(lt + 9, end - 3 - lt - 9), true);
            break;
        case TMarkup::End:
            EndTag(Lower(EndName));
            break;
        case TMarkup::Start: {
            const std::string name = Lower(Tag.Name);
            if (DropsContent(name)) {
                if (!Tag.SelfClosing) {
                    // Without an end tag only the start tag is dropped; skipping to the end of the
                    // input would lose the rest of the page.
                    const std::size_t close = FindEndTag(name, end);
                    if (close != std::string_view::npos) {
                        const std::size_t gt = Find(">", close);
                        end = gt == std::string_view::npos ? In.size() : gt + 1;
                    }
                }
                break;
            }
            StartTag(name);
            break;
        }
        }
    }

    // --- the open-element stack ---------------------------------------------

    TModel TopModel() const {
        // With nothing open, content stands directly in the page's div, which takes text and
        // blocks.
        return Fx.Open.empty() ? TModel::Flow : Info(Fx.Open.back().Element).Model;
    }

    static bool Accepts(TModel model, const TOpen* entry, TKind kind) {
        // Entry matters for tables alone, where it tells how far the table has come; a null one
        // counts as a table that is still empty.
        switch (model) {
        case TModel::Flow:
            return kind == TKind::Inline || kind == TKind::Text || kind == TKind::Block;
        case TModel::Inline:
            return kind == TKind::Inline || kind == TKind::Text;
        case TModel::Blocks:
            return kind == TKind::Block;
        case TModel::List:
            return kind == TKind::ListItem;
        case TModel::Defs:
            return kind == TKind::DefItem;
        case TModel::Section:
            return kind == TKind::Row;
        case TModel::Row:
            return kind == TKind::Cell;
        case TModel::ColGroup:
            return kind == TKind::Col;
        case TModel::Table: {
            const std::uint8_t phase = entry ? entry->TablePhase : std::uint8_t{PNone};
            switch (kind) {
            case TKind::Caption:
                // A caption has to come first. A col may follow the caption or another col but not
                // a colgroup, and the reverse, since a table uses one or the other.
                return phase < PCaption;
            case TKind::Col:
                return phase <= PCaption || phase == PCol;
            case TKind::ColGroup:
                return phase <= PCaption || phase == PColGroup;
            case TKind::Section:
                return true; // out of order, a head or foot becomes a body
            default:
                return false;
            }
        }
        case TModel::Empty:
            return false;
        }
        return false;
    }

    // The element to open so that content of `kind` fits into `model`.
    static std::optional<std::uint8_t> Wrapper(TModel model, TKind kind) {
        // Names one step only; Place asks again after each. Text directly in a table thus gets a
        // tbody, then a tr, then a td. Nothing comes back where no element would help, and Place
        // then closes the top instead.
        const bool content = kind == TKind::Inline || kind == TKind::Text || kind == TKind::Block ||
                             kind == TKind::ListItem || kind == TKind::DefItem;
        switch (model) {
        case TModel::Blocks:
            if (kind == TKind::Inline || kind == TKind::Text)
                return EP;
            [[fallthrough]];
        case TModel::Flow:
            if (kind == TKind::ListItem)
                return EUl;
            if (kind == TKind::DefItem)
                return EDl;
            return std::nullopt;
        case TModel::List:
            return content && kind != TKind::ListItem ? std::optional<std::uint8_t>(ELi)
                                                      : std::nullopt;
        case TModel::Defs:
            return content && kind != TKind::DefItem ? std::optional<std::uint8_t>(EDd)
                                                     : std::nullopt;
        case TModel::Table:
            return content || kind == TKind::Row || kind == TKind::Cell
                       ? std::optional<std::uint8_t>(ETbody)
                       : std::nullopt;
        case TModel::Section:
            return content || kind == TKind::Cell ? std::optional<std::uint8_t>(ETr) : std::nullopt;
        case TModel::Row:
            return content ? std::optional<std::uint8_t>(ETd) : std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // True when some open element (or the page's div) can take the content.
    bool CanReach(TKind kind) const {
        // Asked before Place touches the stack, so that refused content closes nothing. A td
        // outside any table is such a case: its tag is dropped and its text stays where it is.
        for (auto it = Fx.Open.rbegin(); it != Fx.Open.rend(); ++it) {
            const TModel model = Info(it->Element).Model;
            if (Accepts(model, &*it, kind) || Wrapper(model, kind))
                return true;
        }
        return Accepts(TModel::Flow, nullptr, kind) || Wrapper(TModel::Flow, kind);
    }

    // Closes every open element, returning them as they were.
    std::vector<TOpen> CloseAll() {
        // Copied first, because Pop takes the entries apart. Pop is told that nothing is
        // misnested, so the elements are not also listed for Reconstruct and opened twice.
        std::vector<TOpen> stillOpen = Fx.Open;
        while (!Fx.Open.empty())
            Pop(false);
        return stillOpen;
    }

    void Reopen(const std::vector<TOpen>& elements) {
        for (const auto& e : elements) {
            // A list cut after some items goes on with their numbers, not from 1.
            const bool continued = e.Element == EOl && !e.NumbersAsText && e.NextNumber != 1;
            const std::string attrs = continued ? WithoutListMarkers(e.Attributes) : e.Attributes;
            // The id is left out, since the first copy already carries it. Marked as repeated, a
            // copy that gets no content is taken back out again.
            Push(e.Element, attrs, {}, e.Source, e.Implicit, true);
            if (e.Element == EOl) {
                // Push starts a fresh entry, so the count and style of the list have to be put
                // back afterwards. After two items NextNumber is 3, and the next item in the new
                // part is written with "3. " as text.
                TOpen& list = Fx.Open.back();
                list.NextNumber = e.NextNumber;
                list.NumberStyle = e.NumberStyle;
                list.NumbersAsText = e.NumbersAsText || continued;
            }
        }
    }

    // --- cutting into parts ---------------------------------------------------

    // Past this size a part is cut wherever the text allows, even inside a paragraph.
    std::size_t HardSize() const { return PartSize + PartSize / 4; }

    // Whether to cut before content of `kind` placed at stack depth `depth`. A part is cut
    // between top-level blocks once it is seven eighths full, and ever deeper as it
    // fills, so that a deep cut is taken only where no shallower one came; not at all
    // while the rest of the piece still fits.
    bool CutDue(TKind kind, std::size_t depth) const {
        // With parts of 3200 bytes, a block at depth 0 is cut at 2800, each level adds 100 up to
        // 3200 from depth 4 on, and anything that is no block waits for the hard size of 4000.
        if (PartSize == 0 || Filled() + (In.size() - Consumed) <= PartSize)
            return false;
        // Cells and table sections are not in this list, so a row is not split between its cells
        // until the hard size is reached.
        const bool block = kind == TKind::Block || kind == TKind::ListItem ||
                           kind == TKind::DefItem || kind == TKind::Row;
        if (!block)
            return Filled() >= HardSize();
        return Filled() >= PartSize / 32 * (28 + std::min<std::size_t>(depth, 4));
    }

    // What the part holds beyond its reopened elements, so that every part takes some text.
    std::size_t Filled() const { return Out.size() - Reopened; }

    // Ends the part here; the elements open now open the next one again.
    void Cut() {
        // The order matters: the part must be balanced before it goes out, and PieceCount goes up
        // after it, so that its ids are recorded with the part that holds them. Reopened is
        // measured last, when the new part has its opening tags.
        const std::vector<TOpen> stillOpen = CloseAll();
        (*Sink)(std::move(Out));
        ++Fx.PieceCount;
        Out.clear();
        Out.reserve(HardSize() + HardSize() / 4);
        Reopen(stillOpen);
        Reopened = Out.size();
    }

    // Where a text run may be cut within its first `room` bytes: after the last blank of
    // the run's second half, else never inside a character or a reference; 0 when nowhere.
    static std::size_t TextCut(std::string_view raw, std::size_t room) {
        // The whole length as the answer means that no cut is needed.
        if (room >= raw.size())
            return raw.size();
        // In "aaa bbb ccc" with room for 9 bytes the cut falls after the second blank, at 8.
        // Blanks in the first half are not used, as they would leave the part short.
        for (std::size_t i = room; i > room / 2; --i)
            if (IsSpace(raw[i - 1]))
                return i;
        // Steps back over UTF-8 continuation bytes to the start of a character, four steps at
        // most.
        std::size_t at = room;
        while (at > 0 && (static_cast<unsigned char>(raw[at]) & 0xC0) == 0x80 && room - at < 4)
            --at;
        // Looks back at most 32 bytes for an "&" that has no ";" yet. The cut then goes in front
        // of it, since half a reference on each side would be read as text.
        const std::size_t from = at > 32 ? at - 32 : 0;
        const std::size_t amp = raw.substr(from, at - from).rfind('&');
        if (amp != std::string_view::npos &&
            raw.substr(from + amp, at - from - amp).find(';') == std::string_view::npos)
            at = from + amp;
        return at;
    }

    // Closes or opens elements until the top takes content of `kind`.
    bool Place(TKind kind) {
        if (!CanReach(kind))
            return false;
        while (true) {
            const TOpen* top = Fx.Open.empty() ? nullptr : &Fx.Open.back();
            const TModel model = TopModel();
            if (Accepts(model, top, kind))
                return true;
            // A list that was only implied by a stray li or dd is closed when other content
            // follows. Given a wrapper like a real list, it would turn the text after it into one
            // more item.
            const bool implicitList =
                top && top->Implicit && (model == TModel::List || model == TModel::Defs);
            if (!implicitList) {
                if (const auto wrapper = Wrapper(model, kind)) {
                    // The wrapper gets its own name as its source, so an end tag of that name in
                    // the input can close it.
                    Push(*wrapper, {}, {}, Info(*wrapper).Name, true, false);
                    continue;
                }
            }
            if (Fx.Open.empty())
                return false;
            // Closed as misnested, so formatting comes back later. For a p inside a b, the b is
            // closed before the p, and Reconstruct opens it again within the p at the first text.
            Pop(true);
        }
    }

    void Push(std::uint8_t element, std::string_view attrs, std::string_view id,
              std::string_view source, bool implicit, bool repeated) {
        const TElementInfo& info = Info(element);
        TOpen entry;
        entry.Element = element;
        entry.Attributes = attrs;
        entry.Source = source;
        entry.Implicit = implicit;
        entry.Repeated = repeated;
        entry.HasId = !id.empty();
        // Pop cuts the output back to this point when the element turns out to be empty.
        entry.Start = Out.size();
        if (!Fx.Open.empty()) {
            TOpen& parent = Fx.Open.back();
            // The parent's state is saved before this child changes it, so that taking the child
            // back out can undo that too.
            entry.ParentHadChild = parent.HasChild;
            entry.ParentPhase = parent.TablePhase;
            parent.HasChild = true;
            if (parent.Element == ETable)
                parent.TablePhase = std::max(parent.TablePhase, PhaseOf(element));
        }
        Out += '<';
        Out += info.Name;
        if (!id.empty()) {
            Out += " id=\"";
            AppendXmlAttributeValue(Out, id);
            Out += '"';
            // Pop does not take back an element with an id, so each id recorded here is in the
            // output.
            Fx.KnownIds.emplace(id);
            Fx.KeptIds.emplace_back(std::string(id), Fx.PieceCount);
        }
        Out += attrs;
        // Such an element leaves the stack and the counters untouched.
        if (info.Model == TModel::Empty) {
            Out += " />";
            return;
        }
        Out += '>';
        entry.ContentStart = Out.size();
        if (element == EA)
            ++ADepth;
        if (element == EPre)
            ++PreDepth;
        Fx.Open.push_back(std::move(entry));
    }

    // Closes the top element; an element that ended up empty and means
    // nothing empty is taken back out of the output.
    void Pop(bool misnested) {
        TOpen e = std::move(Fx.Open.back());
        Fx.Open.pop_back();
        // After the pop the size equals the index the closed element had.
        if (Fx.Open.size() == MarkerItem)
            PendingMarker.clear(); // an item without text gets no number
        if (e.Element == EA)
            --ADepth;
        if (e.Element == EPre)
            --PreDepth;
        // Elements that mean nothing when empty: opened by the fixer, copies, containers that must
        // have content, and inline ones. An empty p or div from the source stays.
        const bool droppable =
            e.Implicit || e.Repeated || NeedsChild(e.Element) || IsInlineContainer(e.Element);
        const bool empty = !e.HasChild;
        if (empty && !e.HasId && droppable) {
            // With no child, the content can be nothing but blanks. One is kept, or the words
            // around an element holding just a blank would run together.
            const bool blank =
                std::any_of(Out.begin() + static_cast<std::ptrdiff_t>(e.ContentStart), Out.end(),
                            [](char c) { return IsSpace(c); });
            Out.resize(e.Start);
            if (blank)
                Out += ' ';
            if (!Fx.Open.empty()) {
                Fx.Open.back().HasChild = e.ParentHadChild;
                Fx.Open.back().TablePhase = e.ParentPhase;
            }
        } else {
            // A table is judged by its phase, because one with just a caption or a head has a
            // child and still lacks its body.
            if (e.Element == ETable ? e.TablePhase < PBody : (empty && NeedsChild(e.Element)))
                Out += Filler(e.Element);
            Out += "</";
            Out += Info(e.Element).Name;
            Out += '>';
        }
        if (misnested && Info(e.Element).Formatting)
            RememberFormatting(std::move(e));
    }

    void RememberFormatting(TOpen e) {
        // At most three equal entries are kept, the oldest giving way, so that a page which
        // misnests the same tag over and over does not pile up copies.
        auto& list = Fx.Formatting;
        const auto same = [&](const TOpen& f) {
            return f.Element == e.Element && f.Attributes == e.Attributes;
        };
        if (std::count_if(list.begin(), list.end(), same) >= 3)
            list.erase(std::find_if(list.begin(), list.end(), same));
        if (list.size() >= MaxFormatting)
            list.erase(list.begin());
        list.push_back(std::move(e));
    }

    // Reopens the formatting elements that misnesting closed, before inline content.
    void Reconstruct() {
        if (Fx.Formatting.empty())
            return;
        // The list is emptied before anything is opened. An entry skipped below is therefore
        // forgotten and not tried again.
        std::vector<TOpen> list = std::move(Fx.Formatting);
        Fx.Formatting.clear();
        for (const TOpen& f : list) {
            // Skips what could not stand here: a link inside a link, and big or small inside a
            // pre.
            if ((f.Element == EA && ADepth > 0) ||
                (PreDepth > 0 && (f.Element == EBig || f.Element == ESmall)) ||
                Fx.Open.size() >= MaxDepth + MaxFormatting)
                continue;
            Push(f.Element, f.Attributes, {}, f.Source, false, true);
        }
    }

    // Closes elements down to index `i` (inclusive).
    void CloseTo(std::size_t i) {
        // The elements above the target were still open when it ended, so they count as misnested;
        // the target itself ended as intended. With an i open inside a b, the end of the b closes
        // both, and the i is opened again for the text after it.
        while (Fx.Open.size() > i + 1)
            Pop(true);
        Pop(false);
    }

    // --- tokens -------------------------------------------------------------

    void Text(std::string_view raw, bool cdata) {
        if (raw.empty())
            return;
        const bool blank = std::all_of(raw.begin(), raw.end(), [](char c) {
            return IsSpace(c) || IsRemovedControl(static_cast<unsigned char>(c));
        });
        if (blank) {
            // Blanks go out where they are, without Place and without marking a child. Otherwise
            // the line break between a ul and its first li would open an item of its own.
            AppendText(Out, raw, false);
            return;
        }
        // A run of text longer than a part is cut between words.
        while (PartSize != 0 && Filled() + raw.size() > HardSize() &&
               Filled() + (In.size() - Consumed) > PartSize) {
            // What still fits under the hard size, or 0 when the part has already passed it.
            const std::size_t room = HardSize() > Filled() ? HardSize() - Filled() : 0;
            std::size_t at = TextCut(raw, room);
            if (at == 0 && Filled() < PartSize / 2)
                at = room; // no character starts anywhere near: the bytes are no text anyway
            if (at >= raw.size())
                break;
            if (at > 0) {
                TextRun(raw.substr(0, at), cdata);
                raw.remove_prefix(at);
                // Moved along with the text, so that the test in the loop sees how much input is
                // really left.
                Consumed += at;
            }
            Cut();
        }
        TextRun(raw, cdata);
    }

    void TextRun(std::string_view raw, bool cdata) {
        if (raw.empty())
            return;
        // The result needs no check: the page's div takes text, so a place is always found.
        Place(TKind::Text);
        Reconstruct();
        FlushMarker();
        // Measured after the marker and the reopened formatting. Text that yields nothing, such as
        // &#0; alone, does not count as content.
        const std::size_t before = Out.size();
        AppendText(Out, raw, cdata);
        if (!Fx.Open.empty() && Out.size() != before)
            Fx.Open.back().HasChild = true;
    }

    void StartTag(const std::string& name) {
        const auto& map = TagMap();
        const auto found = map.find(name);
        if (found == map.end())
            return; // unknown wrappers vanish, their content stays
        std::uint8_t element = found->second.Element;
        // An empty element adds no depth and is let through. For the others just the tag is
        // dropped; the later end tag finds no match of its own.
        if (Info(element).Model != TModel::Empty && Fx.Open.size() >= MaxDepth)
            return;
        TBuiltAttrs attrs = BuildAttributes(element, Tag.Attrs);
        if (found->second.Unwrapped && attrs.Text.empty() && attrs.IdValue.empty())
            return;
        if (element == EImg) {
            if (!attrs.HasSrc)
                return;
            // XHTML requires an alt on each picture, so one without it gets an empty one.
            if (!attrs.HasAlt)
                attrs.Text += " alt=\"\"";
        }
        // A bdo must have a direction. Without a valid one it has no effect and becomes a span.
        if (element == EBdo && !attrs.HasDir)
            element = ESpan;
        // The first element with an id keeps it, also across the pieces of one source; a later one
        // stays but loses its own.
        if (!attrs.IdValue.empty() && Fx.KnownIds.contains(attrs.IdValue))
            attrs.IdValue.clear();
        const TKind kind = Info(element).Kind;

        // Must come before Place, which would find the open item able to hold a list and would put
        // the new item into a nested one.
        if (element == ELi || element == EDt || element == EDd)
            CloseOpenItem(element);
        if (element == EA) {
            // Links may not nest, so a new one ends the open one. The links waiting in Formatting
            // go too, or Reconstruct would open one of them around or inside the new link.
            for (std::size_t i = Fx.Open.size(); ADepth > 0 && i-- > 0;) {
                if (Fx.Open[i].Element == EA) {
                    CloseTo(i);
                    break;
                }
            }
            std::erase_if(Fx.Formatting, [](const TOpen& f) { return f.Element == EA; });
        }
        if (PreDepth > 0 &&
            (element == EBig || element == ESmall || element == ESub || element == ESup))
            return;
        if (PreDepth > 0 && element == EImg) {
            PictureOutOfPre(attrs);
            return;
        }
        // When the same element with the same attributes is waiting to be reopened, the new tag
        // takes its place; otherwise both would be opened, one inside the other.
        if (kind == TKind::Inline) {
            const auto same =
                std::find_if(Fx.Formatting.rbegin(), Fx.Formatting.rend(), [&](const TOpen& f) {
                    return f.Element == element && f.Attributes == attrs.Text;
                });
            // The next of a reverse iterator has as its base the very element that was found.
            if (same != Fx.Formatting.rend())
                Fx.Formatting.erase(std::next(same).base());
        }
        if (element == EOl || element == EUl || element == EDl || element == ETable)
            FlushMarker(); // a list or table that starts an item comes after its number
        if (!Place(kind))
            return;
        // Asked after Place, when the final depth is known, and before Push, so that the new
        // element goes whole into the next part.
        if (CutDue(kind, Fx.Open.size()))
            Cut();
        if (!Fx.Open.empty() && Fx.Open.back().Element == ETable) {
            // Head, foot and bodies must come in this order and the first two once only. A second
            // head, or a foot after a body, becomes one more body and keeps its rows.
            const std::uint8_t phase = Fx.Open.back().TablePhase;
            if ((element == EThead && phase >= PHead) || (element == ETfoot && phase >= PFoot))
                element = ETbody;
        }
        if (kind == TKind::Inline)
            Reconstruct();
        if (element == EOl) {
            StartList(attrs);
            return;
        }
        // The source name is stored, not the written one, so the end of a font finds the span made
        // from it.
        Push(element, attrs.Text, attrs.IdValue, name, false, false);
        if (element == ELi)
            NumberItem();
        if (Tag.SelfClosing && Info(element).Model != TModel::Empty)
            Pop(false);
    }

    // XHTML 1.1 has no start attribute: a list that does not count from 1
    // writes its numbers as text, so that item 3 still reads 3.
    void StartList(TBuiltAttrs& attrs) {
        // Read from the raw tag because ol does not keep these attributes. An unreadable start
        // leaves 1. The type is compared with its case, as "a" and "A" are different styles.
        long start = 1;
        char style = '1';
        for (const TRawAttr& raw : Tag.Attrs) {
            const std::string name = Lower(raw.Name);
            if (name == "start") {
                if (const std::optional<long> number = ListNumber(raw.Value))
                    start = *number;
            } else if (name == "type" && raw.Value.size() == 1 &&
                       std::string_view("1aAiI").find(raw.Value[0]) != std::string_view::npos) {
                style = raw.Value[0];
            }
        }
        const bool asText = start != 1;
        Push(EOl, asText ? WithoutListMarkers(attrs.Text) : attrs.Text, attrs.IdValue, "ol", false,
             false);
        TOpen& list = Fx.Open.back();
        list.NextNumber = start;
        list.NumberStyle = style;
        list.NumbersAsText = asText;
        if (Tag.SelfClosing)
            Pop(false);
    }

    // Counts an item of an ordered list, and writes its number where the list
    // numbers as text; an item's value sets the count from there on.
    void NumberItem() {
        // The item has just been pushed, so its list lies directly below it. Items of a ul have no
        // number.
        if (Fx.Open.size() < 2 || Fx.Open[Fx.Open.size() - 2].Element != EOl)
            return;
        TOpen& list = Fx.Open[Fx.Open.size() - 2];
        // The value is looked at only in a list that writes its numbers as text; elsewhere the
        // reader draws the markers and counts on by itself.
        for (const TRawAttr& raw : Tag.Attrs)
            if (Lower(raw.Name) == "value" && list.NumbersAsText)
                if (const std::optional<long> number = ListNumber(raw.Value))
                    list.NextNumber = *number;
        const long number = list.NextNumber;
        // Counted for each ordered list, even where no number is written, since Reopen needs it
        // when the list is cut. At the upper limit it stays put.
        list.NextNumber = number < 999999999L ? number + 1 : number;
        // Written with the item's first text, so that it stands on the line of
        // a paragraph the item holds rather than above it.
        if (list.NumbersAsText) {
            PendingMarker = ItemMarker(number, list.NumberStyle);
            MarkerItem = Fx.Open.size() - 1;
        }
    }

    void FlushMarker() {
        if (PendingMarker.empty())
            return;
        const std::string marker = std::move(PendingMarker);
        PendingMarker.clear();
        // The item may be gone, or its place on the stack taken by another element; the number is
        // then dropped.
        if (MarkerItem >= Fx.Open.size() || Fx.Open[MarkerItem].Element != ELi)
            return;
        AppendText(Out, marker, false);
        // A written number is content, so the element holding it is not taken back out as empty.
        Fx.Open.back().HasChild = true;
    }

    // A new list item or definition closes the one still open in the same list.
    void CloseOpenItem(std::uint8_t element) {
        // Looks outward through inline elements, div, p and address. Anything else, such as a
        // nested list or a table cell, ends the search, so the first item of an inner list does
        // not close the item around it.
        for (std::size_t i = Fx.Open.size(); i-- > 0;) {
            const std::uint8_t open = Fx.Open[i].Element;
            const bool match = element == ELi ? open == ELi : (open == EDt || open == EDd);
            if (match) {
                CloseTo(i);
                return;
            }
            if (open != EDiv && open != EP && open != EAddress && !IsInlineContainer(open))
                return;
        }
    }

    // A picture cannot stand in a pre: the pre is closed around it and reopened.
    void PictureOutOfPre(const TBuiltAttrs& attrs) {
        // The caller has checked that a pre is open, so the search ends with pre as its index.
        std::size_t pre = Fx.Open.size();
        while (pre-- > 0 && Fx.Open[pre].Element != EPre) {
        }
        // Copied before the pops, so that the same elements can be opened again after the picture.
        std::vector<TOpen> closed(Fx.Open.begin() + static_cast<std::ptrdiff_t>(pre),
                                  Fx.Open.end());
        while (Fx.Open.size() > pre)
            Pop(false);
        if (Place(TKind::Inline)) {
            Reconstruct();
            Push(EImg, attrs.Text, attrs.IdValue, "img", false, false);
        }
        for (const TOpen& e : closed)
            Push(e.Element, e.Attributes, {}, e.Source, e.Implicit, true);
    }

    void EndTag(const std::string& name) {
        const bool tableName = IsTableStructure(name);
        for (std::size_t i = Fx.Open.size(); i-- > 0;) {
            const TOpen& e = Fx.Open[i];
            // Matches by the name in the source: the end of a center closes the div made from a
            // center, not one that came from a div.
            if (e.Source == name) {
                CloseTo(i);
                return;
            }
            const std::uint8_t el = e.Element;
            // An end tag inside a cell or caption does not close anything outside it unless it is
            // one of the table's own, and none reaches out of a table. An end tag that matches
            // nothing is ignored.
            if (el == ETable || (!tableName && (el == ETd || el == ETh || el == ECaption)))
                break;
        }
        // The end of an element that misnesting closed: it is not reopened any more.
        for (std::size_t i = Fx.Formatting.size(); i-- > 0;) {
            if (Fx.Formatting[i].Source == name) {
                Fx.Formatting.erase(Fx.Formatting.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
};

std::string TXhtmlFixer::FixPiece(std::string_view fragment) {
    // The pass lives for this one piece; what has to last until the next is kept in the fixer
    // itself.
    TXhtmlPass pass(*this, fragment);
    return pass.Run();
}

void TXhtmlFixer::FixPiece(std::string_view fragment, std::size_t partSize,
                           const TPartSink& onPart) {
    // The parts reach onPart in order, the last one when the input is used up, so it is called at
    // least once.
    TXhtmlPass pass(*this, fragment, partSize, &onPart);
    pass.Run();
}

void TXhtmlFixer::EndSource() {
    // Nothing has to be closed here, since each piece already came out balanced. Ids may then be
    // used again by the next source, while the record of kept ids and the count of pieces go on.
    Open.clear();
    Formatting.clear();
    KnownIds.clear();
}

} // namespace qm
