/*
 * Turns an HTML page into the reduced markup the program works with, and writes single tags back
 * out as text. CleanHtml drives the cleaning: it walks the parsed items, feeds style sheets into a
 * TStyleTable, asks BuildTagRecord what each tag becomes, and keeps the closing texts of open
 * elements on a TTagStack. Bold and italic found in class rules thereby turn into b and i tags
 * around the content. Both tables must be reset before use, which CleanHtml does itself. The Write
 * functions at the end work apart from the cleaning, each on one parsed tag, and differ in how
 * they quote values and treat src, style and size.
 */
#include "markup/UHTMLParsProc.h"

#include "app/CommonProc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace qm {

namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& table) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// A closing tag's name includes its slash, so both forms are listed. BuildTagRecord looks here
// before it looks at KeptElements, so "u", which is in both tables, loses its tag.
constexpr std::array<std::string_view, 15> RemovedWrappers = {
    "font",  "span",  "o:p",  "dl",  "u",  "section",  "?xml",        "fictionbook",
    "/font", "/span", "/o:p", "/dl", "/u", "/section", "/fictionbook"};

// These elements are cut down to the attributes PermittedAttributes names, plus a link target. An
// element in neither this table nor RemovedWrappers, such as div, is written with all its
// parameters.
constexpr std::array<std::string_view, 24> KeptElements = {
    "p", "img",  "table", "tbody", "tr", "td", "h1", "h2", "h3", "h4", "h5", "h6",
    "a", "body", "br",    "b",     "i",  "u",  "ul", "ol", "li", "dt", "dd", "hr"};

// These have no closing tag: ClosingTagFor returns an empty text for them and CleanHtml does not
// push them on the stack, where no later tag would take them off.
constexpr std::array<std::string_view, 5> SingleElements = {"img", "br", "hr", "meta", "link"};
constexpr std::array<std::string_view, 3> SelfClosingElements = {"br", "img", "hr"};

// "/p" and "/h1" to "/h6" are not listed, so the end of a paragraph or heading stays on the line
// of its text.
constexpr std::array<std::string_view, 34> LineBreakTags = {
    "p",    "table", "tr",   "td",    "body",  "div",    "h1",     "h2",     "h3",
    "h4",   "h5",    "h6",   "tbody", "/html", "/body",  "/tbody", "/table", "title",
    "head", "/head", "meta", "/tr",   "style", "/style", "br",     "ul",     "ol",
    "li",   "pre",   "/pre", "dt",    "dd",    "dl",     "/dl"};

// Attributes an element keeps; empty for elements that keep none of theirs.
std::span<const std::string_view> PermittedAttributes(std::string_view name) {
    // The arrays are static because the returned span only points at them; a local array would be
    // gone when the caller reads it.
    static constexpr std::array<std::string_view, 4> img = {"src", "width", "height", "alt"};
    static constexpr std::array<std::string_view, 1> table = {"border"};
    static constexpr std::array<std::string_view, 2> tr = {"align", "valign"};
    static constexpr std::array<std::string_view, 4> td = {"rowspan", "colspan", "align", "valign"};
    static constexpr std::array<std::string_view, 4> a = {"href", "title", "target", "class"};
    // A list's numbering is text the reader sees: item 3 of a continued list must read 3.
    static constexpr std::array<std::string_view, 2> ol = {"start", "type"};
    static constexpr std::array<std::string_view, 1> li = {"value"};
    if (name == "ol")
        return ol;
    if (name == "li")
        return li;
    if (name == "img")
        return img;
    if (name == "table")
        return table;
    if (name == "tr")
        return tr;
    if (name == "td")
        return td;
    if (name == "a")
        return a;
    return {};
}

bool IsRemovedWrapper(std::string_view name) {
    return IsOneOf(name, RemovedWrappers);
}

// --- Style sheets ---------------------------------------------------------------

std::string StyleKey(std::string_view tag, std::string_view className) {
    // The length in front keeps tag and class apart. Tag "p" with class "re" gives "1:pre", while
    // tag "pre" without a class gives "3:pre"; plain joining would make both the same key.
    std::string key = std::to_string(tag.size());
    key += ':';
    key += tag;
    key += className;
    return key;
}

void RemoveFirst(std::string& text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    if (at != std::string::npos)
        text.erase(at, marker.size());
}

// Removes at most one comment of each kind; a comment spread over several
// pieces loses only its markers.
std::string StripComments(std::string_view piece) {
    std::string text(piece);
    RemoveFirst(text, "<!--");
    RemoveFirst(text, "-->");
    const std::size_t open = text.find("/*");
    if (open == std::string::npos)
        return text;
    const std::size_t close = text.find("*/");
    if (close == std::string::npos)
        return text.substr(0, open);
    return text.substr(0, open) + " " + text.substr(close + 2);
}

// The flags are only ever set, not cleared, so one pair collects the result over all declarations
// of a rule. Property and value must occur in the same declaration: "font-weight: bold" counts,
// but a "bold" in some other declaration does not.
void TestDeclaration(std::string_view declaration, bool& bold, bool& italic) {
    const std::string lower = LowerAscii(declaration);
    if (Contains(lower, "font-weight") && Contains(lower, "bold"))
        bold = true;
    if (Contains(lower, "font-style") && Contains(lower, "italic"))
        italic = true;
}

void ReadRule(TStyleTable& styles, std::string_view selectorText,
              std::string_view declarationText) {
    const std::string_view selectors = Trim(selectorText);
    std::string_view declarations = Trim(declarationText);
    bool bold = false;
    bool italic = false;
    std::string collected;
    const auto take = [&](std::string_view piece) {
        piece = Trim(piece);
        TestDeclaration(piece, bold, italic);
        collected += piece;
        collected += ';';
    };
    // The loop takes each declaration that ends in a semicolon, and the text after the last one is
    // taken only if it is not blank. "font-weight: bold; color: red" is thus collected as
    // "font-weight: bold;color: red;".
    std::size_t semicolon = declarations.find(';');
    if (semicolon == std::string_view::npos) {
        take(declarations);
    } else {
        while (semicolon != std::string_view::npos) {
            take(declarations.substr(0, semicolon));
            declarations.remove_prefix(semicolon + 1);
            semicolon = declarations.find(';');
        }
        if (!Trim(declarations).empty())
            take(declarations);
    }
    // Rules without bold or italic are not stored. They therefore do not claim their selector: a
    // later rule for the same one that does set bold is still found, although the first stored
    // rule wins.
    if (!bold && !italic)
        return;

    // Each selector of a comma list gets an entry of its own with the same declarations. "p.a, H1"
    // adds tag "p" with class "a" and tag "h1" with an empty class. Tag and class are stored in
    // lower case because ClassTagsFor looks them up that way.
    std::string_view rest = selectors;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view selector = Trim(rest.substr(0, comma));
        const std::size_t dot = selector.find('.');
        const std::string tag = LowerAscii(selector.substr(0, dot));
        const std::string className =
            dot == std::string_view::npos ? std::string() : LowerAscii(selector.substr(dot + 1));
        styles.AddStyle(tag, className, collected, italic, bold);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
}

// --- Tag writers ------------------------------------------------------------------

// The piece of one parameter as WriteCopyTag and WritePageTag write it.
void AppendCopyPiece(std::string& out, std::string_view name, std::string_view lowerName,
                     std::string_view value) {
    out += ' ';
    // A value holding a quote and a slash brings its own closing quote along. The value v"/ of src
    // comes out as src="v"/ and the caller's ">" completes the tag, so neither a quote nor an
    // escape may be added here.
    if (Contains(value, "\"/")) {
        out += name;
        out += "=\"";
        out += value;
    } else if (!value.empty()) {
        out += name;
        out += '=';
        // The lower-case name is passed because it selects the kind of quote; the name written out
        // is the one from the source.
        out += QuoteValue(lowerName, value);
    } else if (lowerName == "/") {
        // A lone slash is a parameter with an empty value and must stay a slash, not become an
        // attribute with an empty text.
        out += '/';
    } else {
        out += name;
        out += "=\"\"";
    }
}

// The piece of one parameter as WriteImportedImgTag and WriteFb2Tag write it.
void AppendStrictPiece(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    if (Contains(value, "\"/")) {
        out += value;
        return;
    }
    // The first quote inside the value is taken as its real end, and what follows is written
    // behind the closed attribute. For name alt and value a" b"c the result is alt="a" b&quot;c.
    // The closing quote is already written at this point, hence the early return.
    const std::size_t quote = value.find('"');
    if (quote != std::string_view::npos) {
        out += value.substr(0, quote);
        out += '"';
        const std::string_view after = Trim(value.substr(quote + 1));
        if (!after.empty()) {
            out += ' ';
            // Further quotes would leave one open for the next reader.
            for (const char c : after) {
                if (c == '"')
                    out += "&quot;";
                else
                    out += c;
            }
        }
        return;
    }
    out += value;
    out += '"';
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string ReadWholeFile(const std::string& path) {
    std::string contents;
    // An error code of 0 would read as success, so EIO stands in when errno holds nothing. The
    // exception is what ConvertHtmlWorkingFile turns into a failed result.
    if (!ReadFileToString(path, contents))
        throw fs::filesystem_error("cannot read", fs::path(path),
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    return contents;
}

void WriteWholeFile(const std::string& path, std::string_view contents) {
    if (!WriteFileBytes(path, contents))
        throw fs::filesystem_error("cannot write", fs::path(path),
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
}

} // namespace

// --- Inline style mapping -----------------------------------------------------

void TStyleTable::ResetStyles() {
    // Leaves empty slots ready, since AddStyle writes into the slot at StyleCount without checking
    // for room. This has to run before the first AddStyle.
    StyleCount = 0;
    Styles.assign(3, THTMLStyle{});
    index_.clear();
}

void TStyleTable::AddStyle(std::string_view tag, std::string_view className,
                           std::string_view declarations, bool italic, bool bold) {
    THTMLStyle& style = Styles[static_cast<std::size_t>(StyleCount)];
    style = THTMLStyle{};
    style.TagName = tag;
    style.ClassName = className;
    style.Declarations = declarations;
    if (bold) {
        style.BoldOpen = "<b>";
        style.BoldClose = "</b>";
    }
    if (italic) {
        style.ItalicOpen = "<i>";
        style.ItalicClose = "</i>";
    }
    // emplace keeps an existing key: the first rule for a selector wins.
    index_.emplace(StyleKey(tag, className), static_cast<std::size_t>(StyleCount));
    // Growing right after the write keeps a slot free for the next call: with the 3 slots of a
    // fresh table, the third style raises the size to 13. A repeated selector uses up a slot too,
    // but the index goes on pointing at the first.
    ++StyleCount;
    if (static_cast<std::size_t>(StyleCount) >= Styles.size())
        Styles.resize(Styles.size() + 10);
}

// The result points into Styles, whose elements may move when AddStyle resizes it. ClassTagsFor
// copies the texts it needs at once and does not keep the pointer.
const THTMLStyle* TStyleTable::FindStyle(std::string_view tag, std::string_view className) const {
    const auto found = index_.find(StyleKey(tag, className));
    return found == index_.end() ? nullptr : &Styles[found->second];
}

// Reads the sheet line by line, with selector, declarations and inBlock carrying a rule over line
// ends. For "p.a {", "font-weight: bold;" and "}" on three lines, the first fills the selector and
// opens the block, the second adds the declaration, and the third finds the brace and stores the
// rule. A rule is handed on only at its closing brace, so one cut off at the end of the text is
// dropped.
void ReadStyleSheet(TStyleTable& styles, std::string_view styleText) {
    std::string selector;
    std::string declarations;
    bool inBlock = false;
    const auto readRule = [&] {
        ReadRule(styles, selector, declarations);
        selector.clear();
        declarations.clear();
        inBlock = false;
    };

    std::string_view text = Trim(styleText);
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view rest = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            // CR LF counts as one line end, and a single CR or LF does too.
            if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
                ++end;
            text.remove_prefix(end + 1);
        }

        // One line may hold several rules, so the loop goes on with what follows each closing
        // brace. Every branch shortens or empties the rest, which is what ends the loop.
        while (!rest.empty()) {
            const std::size_t open = rest.find('{');
            if (open != std::string_view::npos) {
                selector += StripComments(rest.substr(0, open));
                rest.remove_prefix(open + 1);
                const std::size_t close = rest.find('}');
                if (close != std::string_view::npos) {
                    declarations += StripComments(rest.substr(0, close));
                    rest.remove_prefix(close + 1);
                    readRule();
                } else {
                    declarations += StripComments(rest);
                    rest = {};
                    inBlock = true;
                }
            } else if (inBlock) {
                const std::size_t close = rest.find('}');
                if (close != std::string_view::npos) {
                    declarations += StripComments(rest.substr(0, close));
                    rest.remove_prefix(close + 1);
                    readRule();
                } else {
                    declarations += StripComments(rest);
                    rest = {};
                }
            } else {
                selector += StripComments(rest);
                rest = {};
            }
        }
    }
}

TClassStyling ClassTagsFor(const TStyleTable& styles, const THTMLItem& tag) {
    TClassStyling styling;
    const std::string name = LowerAscii(tag.Name());
    styling.Closing = name.starts_with('/');
    for (const THTMLParam& param : tag.Params()) {
        if (!SameTextAscii(param.Name, "class"))
            continue;
        if (const THTMLStyle* style = styles.FindStyle(name, LowerAscii(param.Value))) {
            // The closing order mirrors the opening order, so bold and italic together nest
            // properly: <b><i> in front and </i></b> behind.
            styling.Open = style->BoldOpen + style->ItalicOpen;
            styling.Close = style->ItalicClose + style->BoldClose;
        }
    }
    return styling;
}

// --- Cleaning -----------------------------------------------------------------

void TTagStack::ResetTagSets() {
    // Slot 0 stays empty as the bottom of the stack; PushTagSet raises the top before it writes,
    // so the first set lands in slot 1.
    TagSetTop = 0;
    TagSets.assign(3, TTagsSet{});
}

void TTagStack::PushTagSet(std::string closeKey, std::string closeTags,
                           std::string classCloseTags) {
    ++TagSetTop;
    if (static_cast<std::size_t>(TagSetTop) >= TagSets.size())
        TagSets.resize(TagSets.size() + 5);
    TagSets[static_cast<std::size_t>(TagSetTop)] =
        TTagsSet{std::move(closeKey), std::move(closeTags), std::move(classCloseTags)};
}

TTagsSet TTagStack::PopTagSet() {
    // At the bottom this hands out the empty set of slot 0 and leaves the top at 0, so a page with
    // more closing than opening tags cannot run below the stack. The exchange also clears the slot
    // that was given up.
    TTagsSet top = std::exchange(TagSets[static_cast<std::size_t>(TagSetTop)], TTagsSet{});
    if (TagSetTop > 0)
        --TagSetTop;
    return top;
}

bool TTagStack::TopTagSetIs(std::string_view closeKey) const {
    return TagSets[static_cast<std::size_t>(TagSetTop)].CloseKey == closeKey;
}

std::string LineBreakBefore(std::string_view name) {
    return IsOneOf(name, LineBreakTags) ? std::string("\n\r") : std::string();
}

std::string ClosingTagFor(std::string_view name) {
    if (IsOneOf(name, SingleElements))
        return {};
    std::string tag = "</";
    tag += name;
    tag += '>';
    return tag;
}

std::string ParagraphClass(std::string_view name, int tableDepth, std::string_view attributes) {
    // A paragraph loses whatever attributes were collected and gets one of two classes, depending
    // on whether it stands in a table.
    if (name != "p")
        return std::string(attributes);
    return tableDepth != 0 ? "class=\"ptable\"" : "class=\"usual\"";
}

std::string QuoteValue(std::string_view attributeName, std::string_view value) {
    // Style values go in single quotes, so double quotes inside them need no escape. In other
    // attributes a"b is written as "a&quot;b".
    const char quote = SameTextAscii(attributeName, "style") ? '\'' : '"';
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += quote;
    // A bare quote of the same kind would end the value early, and an odd
    // number of them makes the next reader take the rest of the page for
    // one tag.
    for (const char c : value) {
        if (c != quote)
            quoted += c;
        else
            quoted += quote == '"' ? "&quot;" : "&#39;";
    }
    quoted += quote;
    return quoted;
}

std::string ReplaceDefinitionTags(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> replacements = {
        {{"<dt>", "<p>"}, {"<dd>", "<p>"}, {"</dt>", "</p>"}, {"</dd>", "</p>"}}};
    std::string result(text);
    // Most records hold no definition list's tag at all.
    if (text.find("<d") == std::string_view::npos && text.find("</d") == std::string_view::npos)
        return result;
    // At most one tag is replaced, which is enough because a record holds the tag of a single
    // element. "</b></dt>" becomes "</b></p>".
    for (const auto& [from, to] : replacements) {
        const std::size_t at = result.find(from);
        if (at != std::string::npos) {
            result.replace(at, from.size(), to);
            break;
        }
    }
    return result;
}

namespace {

// The value of a tag's id parameter, or of its name when `useName` and it has no id.
std::string AnchorOf(const THTMLItem& tag, bool useName) {
    // A filled id is returned at once and so wins over a name that stands before it. Without an
    // id, the first name that is not empty is used.
    std::string name;
    for (const THTMLParam& param : tag.Params()) {
        if (SameTextAscii(param.Name, "id") && !param.Value.empty())
            return StripQuoteSlash(param.Value);
        if (useName && name.empty() && SameTextAscii(param.Name, "name"))
            name = StripQuoteSlash(param.Value);
    }
    return name;
}

} // namespace

// Works out what one tag becomes, without writing anything. CleanHtml has already counted the tag
// itself into the depths, so a table tag sees a table depth that includes it. No record means the
// tag is to be dropped, as for a line break outside any div.
std::optional<TClassTags> BuildTagRecord(const TStyleTable& styles, const THTMLItem& tag,
                                         int tableDepth, int divDepth) {
    const std::string name = LowerAscii(tag.Name());
    if (name == "br" && divDepth == 0)
        return std::nullopt;

    const TClassStyling styling = ClassTagsFor(styles, tag);
    const bool removed = IsRemovedWrapper(name);
    std::string attributes;
    if (!removed && !tag.Params().empty()) {
        const auto append = [&attributes](const THTMLParam& param, std::string_view lowerName) {
            attributes += ' ';
            attributes += param.Name;
            attributes += '=';
            // A value ending in quote and slash is the tokenizer's trace of
            // attr="v"/>; the slash is not part of the value.
            attributes += QuoteValue(lowerName, StripQuoteSlash(param.Value));
        };
        if (IsOneOf(name, KeptElements)) {
            const auto permitted = PermittedAttributes(name);
            if (!permitted.empty()) {
                for (const THTMLParam& param : tag.Params()) {
                    const std::string lowerName = LowerAscii(param.Name);
                    if (std::find(permitted.begin(), permitted.end(), lowerName) != permitted.end())
                        append(param, lowerName);
                }
            }
            // The class replaces the attributes of a paragraph, so the anchor has to be added
            // after this call or it would be lost. A p tag without parameters does not get here
            // and is written bare.
            attributes = ParagraphClass(name, tableDepth, attributes);
            // Link targets must survive the cut down to a few attributes, or
            // links into the text lead nowhere: the id, or an anchor's name.
            std::string anchor = AnchorOf(tag, name == "a");
            if (!anchor.empty() && attributes.find(" id=") == std::string::npos)
                attributes += " id=" + QuoteValue("id", anchor);
        } else {
            for (const THTMLParam& param : tag.Params())
                append(param, LowerAscii(param.Name));
        }
    }

    TClassTags record;
    record.IsSingle = IsOneOf(name, SingleElements);
    record.IsSelfClosing = IsOneOf(name, SelfClosingElements);
    record.IsClosing = styling.Closing;
    record.ClassCloseTags = styling.Close;
    record.CloseKey = ClosingTagFor(name);
    // Only the tag disappears: a span whose class is bold still yields <b> and </b>. The close key
    // is kept as well, so that the matching "/span" finds its set on the stack.
    if (removed) {
        // A vanishing wrapper leaves its id behind as an empty anchor.
        std::string anchor = name.starts_with('/') ? std::string() : AnchorOf(tag, false);
        record.OpenTags =
            anchor.empty() ? std::string() : "<a id=" + QuoteValue("id", anchor) + "></a>";
        record.OpenTags += styling.Open;
        record.CloseTags = styling.Close;
    } else {
        // The trim takes away the space left behind the name when there are no attributes, so the
        // result is "<h1>" and not "<h1 >".
        const std::string opening = "<" + name + " " + attributes;
        record.OpenTags = std::string(Trim(opening)) + ">" + styling.Open;
        record.CloseTags = styling.Close + record.CloseKey;
    }
    // CloseKey is left as "</dt>" on purpose of matching: CleanHtml compares it with the name of
    // the closing tag in the source, while the texts written out say "</p>".
    record.OpenTags = ReplaceDefinitionTags(record.OpenTags);
    record.CloseTags = ReplaceDefinitionTags(record.CloseTags);
    return record;
}

// The sheet is read when its closing tag arrives, so its rules apply to the tags after it.
// Clearing the name tells the caller to skip the closing tag, which is no longer inside the block.
void TScriptAndStyle::Tag(std::string& name, TStyleTable& styles) {
    if (name == "script") {
        InScript = true;
    } else if (name == "/script") {
        InScript = false;
        name.clear();
    } else if (name == "style") {
        InStyle = true;
        StyleText.clear();
    } else if (name == "/style") {
        InStyle = false;
        ReadStyleSheet(styles, StyleText);
        name.clear();
    }
}

// True means the item was consumed and must not reach the output. Text in a style block is
// gathered for ReadStyleSheet; everything else in these blocks is dropped.
bool TScriptAndStyle::TakeContent(const THTMLItem& item) {
    if (!Inside())
        return false;
    if (InStyle && item.IsText())
        StyleText += item.View();
    return true;
}

std::string CleanHtml(TStyleTable& styles, TTagStack& stack, std::string_view text) {
    styles.ResetStyles();
    stack.ResetTagSets();
    std::string output;
    output.reserve(text.size());
    TScriptAndStyle skipped;
    std::int16_t tableDepth = 0;
    std::int16_t divDepth = 0;
    const auto step = [](std::int16_t& counter, int by) {
        counter = static_cast<std::int16_t>(counter + by);
    };

    THTMLParser parser;
    parser.LoadDocument(std::string(text));
    parser.Parse();

    for (const THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            std::string name = LowerAscii(item.Name());
            // This must come before the depth counters and the Inside test, since it may change
            // both the state and the name.
            skipped.Tag(name, styles);
            if (name == "table")
                step(tableDepth, 1);
            else if (name == "/table")
                step(tableDepth, -1);
            else if (name == "div")
                step(divDepth, 1);
            else if (name == "/div")
                step(divDepth, -1);

            if (skipped.Inside() || name.empty())
                continue;
            const std::optional<TClassTags> record =
                BuildTagRecord(styles, item, tableDepth, divDepth);
            if (!record)
                continue;
            const std::string lineBreak = LineBreakBefore(name);
            if (record->IsSingle) {
                output += lineBreak;
                output += record->OpenTags;
            } else if (record->IsClosing) {
                // The name still has its slash, so the key for "/p" is "</p>", the form
                // ClosingTagFor gave the opening tag. One unclosed element in between is
                // tolerated: for <p><span>text</p> the span's set is popped first, then the
                // paragraph below it matches and both closing texts are written in that order. A
                // closing tag that matches neither is copied as it stands, unless it belongs to a
                // removed wrapper.
                const std::string key = "<" + name + ">";
                const TTagsSet popped = stack.PopTagSet();
                if (popped.CloseKey == key) {
                    output += lineBreak;
                    output += popped.CloseTags;
                } else if (stack.TopTagSetIs(key)) {
                    output += lineBreak;
                    output += popped.CloseTags;
                    output += lineBreak;
                    output += stack.PopTagSet().CloseTags;
                } else if (!IsRemovedWrapper(name)) {
                    output += lineBreak;
                    output += key;
                }
            } else {
                output += lineBreak;
                output += record->OpenTags;
                // Pushed even for a removed wrapper, whose closing tag would otherwise pop the set
                // of the element around it.
                stack.PushTagSet(record->CloseKey, record->CloseTags, record->ClassCloseTags);
            }
            continue;
        }
        if (skipped.TakeContent(item))
            continue;
        if (item.IsText()) {
            // Line ends in the source text become spaces, leaving the breaks between elements to
            // LineBreakBefore.
            for (const char c : item.View())
                output += (c == '\r' || c == '\n') ? ' ' : c;
        }
    }
    return output;
}

std::string CleanWorkingPage(std::string_view text) {
    TStyleTable styles;
    TTagStack stack;
    return PrepareLines(CleanHtml(styles, stack, PrepareLines(text)));
}

TResult ConvertHtmlWorkingFile(const std::string& path) {
    try {
        // The file is read and cleaned completely before the write begins, so a failed read leaves
        // it unchanged. Only file system errors become a failed result; other exceptions reach the
        // caller.
        WriteWholeFile(path, CleanWorkingPage(ReadWholeFile(path)));
    } catch (const fs::filesystem_error& e) {
        return TResult::Failed(path + " : " + e.what());
    }
    return TResult::Ok();
}

// --- Tag writers ----------------------------------------------------------------

namespace {

// The value a parameter is written with; nothing when it is left out.
std::optional<std::string_view> StyledValue(const THTMLParam& param, const TNewStyle& style) {
    // There are three cases: no new style keeps the value as it is, an empty one removes the style
    // attribute, and any other text replaces it. A tag without a style attribute does not gain
    // one. The result is a view into the parameter or the new style and is valid only as long as
    // they are.
    if (!style || !SameTextAscii(param.Name, "style"))
        return param.Value;
    if (style->empty())
        return std::nullopt;
    return std::string_view(*style);
}

} // namespace

std::string WriteCopyTag(const THTMLItem& tag, const TNewStyle& style) {
    std::string out = "<";
    out += tag.Name();
    for (const THTMLParam& param : tag.Params())
        if (const auto value = StyledValue(param, style))
            AppendCopyPiece(out, param.Name, LowerAscii(param.Name), *value);
    out += '>';
    return Lowered(std::move(out));
}

namespace {

// newSrc replaces every src value; without one, src is left out.
std::string WriteImgTag(const THTMLItem& tag, std::optional<std::string_view> newSrc,
                        const TNewStyle& style) {
    // Any other tag yields an empty text, not a copy.
    if (!SameTextAscii(tag.Name(), "img"))
        return {};
    std::string out = "<";
    out += tag.Name();
    for (const THTMLParam& param : tag.Params()) {
        if (!SameTextAscii(param.Name, "src")) {
            if (const auto value = StyledValue(param, style))
                AppendStrictPiece(out, param.Name, *value);
        } else if (newSrc) {
            AppendStrictPiece(out, param.Name, *newSrc);
        }
    }
    out += " />";
    return Lowered(std::move(out));
}

} // namespace

std::string WriteImportedImgTag(const THTMLItem& tag, std::string_view newSrc,
                                const TNewStyle& style) {
    return WriteImgTag(tag, newSrc, style);
}

std::string WriteImgTagWithoutSrc(const THTMLItem& tag, const TNewStyle& style) {
    return WriteImgTag(tag, std::nullopt, style);
}

std::string WriteFb2Tag(const THTMLItem& tag) {
    std::string out = "<";
    out += tag.Name();
    for (const THTMLParam& param : tag.Params())
        AppendStrictPiece(out, param.Name, param.Value);
    out += '>';
    return Lowered(std::move(out));
}

std::string WritePageTag(const THTMLItem& tag, const TResizedImage& image, const TNewStyle& style) {
    const std::string name = LowerAscii(tag.Name());
    const bool isImg = name == "img";
    const std::string width = std::to_string(image.Width);
    const std::string height = std::to_string(image.Height);
    bool hadWidth = false;
    bool hadHeight = false;
    std::string out = "<";
    out += tag.Name();
    for (const THTMLParam& param : tag.Params()) {
        const std::string lowerName = LowerAscii(param.Name);
        const std::optional<std::string_view> styled = StyledValue(param, style);
        if (!styled)
            continue;
        std::string_view value = *styled;
        // A size of 0 means that no new one is given, and the source's value stays. With width 300
        // and height 0, <img src="a.png" height="50"> becomes <img src="a.png" height="50"
        // width="300" />. The flags keep an attribute that was already written from being added
        // again below.
        if (isImg && lowerName == "width") {
            hadWidth = true;
            if (image.Width != 0)
                value = width;
        } else if (isImg && lowerName == "height") {
            hadHeight = true;
            if (image.Height != 0)
                value = height;
        }
        AppendCopyPiece(out, param.Name, lowerName, value);
    }
    if (isImg && !hadWidth && image.Width != 0)
        out += " width=\"" + width + "\"";
    if (isImg && !hadHeight && image.Height != 0)
        out += " height=\"" + height + "\"";
    out += IsOneOf(name, SelfClosingElements) ? " />" : ">";
    return Lowered(std::move(out));
}

} // namespace qm
