/*
 * Feeds broken HTML to TXhtmlFixer and judges the result in three ways: against exact expected
 * text, by parsing it with libxml2, and by a separate walk over the parsed tree that checks which
 * element may hold which. Fixed examples go through a table runner that uses a fresh fixer for
 * each row, while tests of continued input keep one fixer, whose open elements, list counts and
 * used ids last from piece to piece until EndSource. Random fragments carry numbered words, so
 * lost or reordered text shows up. Long input is cut into parts through a callback, and the ids
 * the fixer reports are matched to the parts that hold them. One test packs fixed pages into a
 * book and has EPUBCheck judge it.
 */
#include "markup/XhtmlFixer.h"

#include "core/UPack.h"
#include "core/UTemplates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qm;

// A new fixer for each call, so no open element, list count or used id carries over from an
// earlier fragment.
std::string FixOne(std::string_view fragment) {
    TXhtmlFixer fixer;
    return fixer.FixPiece(fragment);
}

// The text of the page when the fragment parses as XML inside a page's div; nothing otherwise.
std::optional<std::string> ParsedText(const std::string& fragment) {
    // The title "-" is the first character of the returned text. Callers that join the texts of
    // several parts drop it with substr(1); callers that split into words can leave it, as it is
    // neither letter nor digit.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>-</title>"
                            "</head><body><div>" +
                            fragment + "</div></body></html>";
    // The parser context is kept, instead of using a one-call read, because its flags are needed
    // after parsing.
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
    xmlDocPtr parsed =
        xmlCtxtReadMemory(ctxt.get(), doc.data(), static_cast<int>(doc.size()), nullptr, "utf-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The caller owns the document that the context returns, so it needs an owner of its own;
    // freeing the context doesn't free it.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owner(parsed, xmlFreeDoc);
    // A document with an undeclared prefix, such as o:p, can still come back non-null, since a
    // namespace error clears only nsWellFormed. Both flags are therefore tested.
    if (!parsed || !ctxt->wellFormed || !ctxt->nsWellFormed)
        return std::nullopt;
    // Returns an allocated copy with references already resolved, which has to be released with
    // xmlFree.
    xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(parsed));
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// An independent check of the XHTML 1.1 content models (as the EPUB 2 schema
// states them) on a parsed page: returns the first violation found.
class TContentCheck {
public:
    // The fragment is wrapped in a div, which accepts text, inline elements and blocks, so the
    // wrapper adds no violation of its own. Markup that doesn't parse gives a null document and is
    // reported as such.
    std::string Check(const std::string& fragment) {
        const std::string doc =
            "<div xmlns=\"http://www.w3.org/1999/xhtml\">" + fragment + "</div>";
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
            xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "utf-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            xmlFreeDoc);
        if (!parsed)
            return "not well-formed";
        // Only the message is reset. SeenIds stays, so an object used for several pieces also
        // reports an id that returns in a later piece; a fresh object checks one fragment alone.
        Problem.clear();
        Walk(xmlDocGetRootElement(parsed.get()), false, false);
        return Problem;
    }

private:
    std::string Problem;
    std::set<std::string> SeenIds;

    static std::string Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
    static bool In(const std::string& name, std::initializer_list<std::string_view> set) {
        return std::find(set.begin(), set.end(), name) != set.end();
    }
    // "ins" and "del" are in this set and in IsBlock, because they may stand among text as well as
    // among blocks.
    static bool IsInline(const std::string& n) {
        return In(n, {"a",     "abbr", "acronym", "b",   "bdo", "big", "br",  "cite", "code",
                      "del",   "dfn",  "em",      "i",   "img", "ins", "kbd", "q",    "samp",
                      "small", "span", "strong",  "sub", "sup", "tt",  "var"});
    }
    static bool IsBlock(const std::string& n) {
        return In(n, {"address", "blockquote", "div", "dl", "h1", "h2", "h3", "h4", "h5", "h6",
                      "hr", "ol", "p", "pre", "table", "ul", "ins", "del"});
    }
    // Elements whose children must all be inline. As "ins" and "del" count as inline, they fall
    // under this rule even where they stand between blocks, so a block inside them is reported.
    static bool HoldsInline(const std::string& n) {
        return (IsInline(n) && n != "img" && n != "br") ||
               In(n, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "address", "dt", "caption"});
    }
    // Keeps the first violation only. Walk visits the children before it judges the element's own
    // content, so an inner fault usually masks one further out.
    void Fail(const std::string& what) {
        if (Problem.empty())
            Problem = what;
    }

    // Checks one element and, through recursion, everything below it. The two flags say whether
    // some ancestor is a link or a "pre", since those bans hold at any depth and not just for
    // direct children. The content rules further down look at direct children alone.
    void Walk(const xmlNode* node, bool inA, bool inPre) {
        const std::string name = Name(node);
        // xmlGetProp hands out an allocated copy, so it is freed once the set has taken its own
        // string.
        if (const xmlChar* id = xmlGetProp(node, BAD_CAST "id")) {
            if (!SeenIds.insert(reinterpret_cast<const char*>(id)).second)
                Fail("duplicate id");
            xmlFree(const_cast<xmlChar*>(id));
        }
        // Tests that the attributes are present, not that they say something: an empty alt passes.
        if (name == "img" &&
            (!xmlHasProp(node, BAD_CAST "src") || !xmlHasProp(node, BAD_CAST "alt")))
            Fail("img without src or alt");
        if (inA && name == "a")
            Fail("a inside a");
        if (inPre && In(name, {"img", "big", "small", "sub", "sup"}))
            Fail(name + " inside pre");
        std::vector<std::string> kids;
        // Set by direct text other than blanks, tabs and line ends, so the white space between the
        // items of a list doesn't count as content.
        bool text = false;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                kids.push_back(Name(c));
                // The child is told about this element too, so an "a" directly inside an "a" is
                // caught on the child's turn.
                Walk(c, inA || name == "a", inPre || name == "pre");
            } else if (c->type == XML_TEXT_NODE) {
                const std::string t = reinterpret_cast<const char*>(c->content);
                text |= t.find_first_not_of(" \t\r\n") != std::string::npos;
            }
        }
        // True for an element without children as well, which is why the rules that demand a child
        // test kids.empty() separately.
        const auto all = [&](auto pred) { return std::all_of(kids.begin(), kids.end(), pred); };
        if (HoldsInline(name)) {
            if (!all(IsInline))
                Fail(name + " holds a block");
        } else if (In(name, {"div", "li", "dd", "td", "th"})) {
            if (!all([](const std::string& k) { return IsInline(k) || IsBlock(k); }))
                Fail(name + " holds " + Join(kids));
        } else if (name == "blockquote") {
            // A blockquote takes neither bare text nor inline children, and needs at least one
            // block.
            if (text || kids.empty() || !all(IsBlock))
                Fail("blockquote holds " + Join(kids));
        } else if (In(name, {"ul", "ol"})) {
            if (text || kids.empty() || !all([](const std::string& k) { return k == "li"; }))
                Fail(name + " holds " + Join(kids));
        } else if (name == "dl") {
            if (text || kids.empty() ||
                !all([](const std::string& k) { return k == "dt" || k == "dd"; }))
                Fail("dl holds " + Join(kids));
        } else if (In(name, {"thead", "tbody", "tfoot"})) {
            if (text || kids.empty() || !all([](const std::string& k) { return k == "tr"; }))
                Fail(name + " holds " + Join(kids));
        } else if (name == "tr") {
            if (text || kids.empty() ||
                !all([](const std::string& k) { return k == "td" || k == "th"; }))
                Fail("tr holds " + Join(kids));
        } else if (name == "colgroup") {
            // Unlike lists and rows, a colgroup may be empty, so there is no test for missing
            // children.
            if (text || !all([](const std::string& k) { return k == "col"; }))
                Fail("colgroup holds " + Join(kids));
        } else if (name == "table") {
            // Rows, sections, columns and caption also have to come in the right order, which the
            // simple membership tests above can't express.
            if (text || !TableOrder(kids))
                Fail("table holds " + Join(kids));
        } else if (!In(name, {"br", "img", "hr", "col"})) {
            // What gets here has no content rule above. Apart from the four elements that must be
            // empty, that makes it an element XHTML 1.1 doesn't have, which the fixer should have
            // replaced or unwrapped.
            Fail("unknown element " + name);
        } else if (!kids.empty() || text) {
            Fail(name + " is not empty");
        }
    }

    // caption? (col* | colgroup*) thead? tfoot? (tbody+ | tr+)
    static bool TableOrder(const std::vector<std::string>& kids) {
        // Moves an index over the children in the required order. For caption, thead, tbody it
        // goes 0 to 1 to 2, so bodies is 2, and tbody takes it to 3. That equals the number of
        // children and lies beyond bodies, so the order is right.
        std::size_t i = 0;
        const auto skip = [&](std::string_view n, bool many) {
            while (i < kids.size() && kids[i] == n) {
                ++i;
                if (!many)
                    break;
            }
        };
        skip("caption", false);
        if (i < kids.size() && kids[i] == "col")
            skip("col", true);
        else
            skip("colgroup", true);
        // Remembered to tell below whether a head or foot was passed.
        const std::size_t beforeHead = i;
        skip("thead", false);
        skip("tfoot", false);
        const std::size_t bodies = i;
        // Rows directly in the table are accepted only without a head or foot, that is, when the
        // index hasn't moved since beforeHead. Otherwise the rows have to sit in a tbody.
        if (i < kids.size() && kids[i] == "tr" && i == beforeHead)
            skip("tr", true);
        else
            skip("tbody", true);
        // The first half fails when something out of order stopped the index: for tbody, thead it
        // stays at 1 of 2. The second half demands at least one row or body.
        return i == kids.size() && i > bodies;
    }

    static std::string Join(const std::vector<std::string>& kids) {
        std::string s;
        for (const auto& k : kids)
            s += k + " ";
        return s;
    }
};

// Splits text into runs of ASCII letters and digits. All other bytes separate, including those of
// UTF-8 characters, so "w1, w2" gives w1 and w2 and punctuation plays no part in comparisons.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // is gathered.
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// One greedy pass: each word of hay that equals the next wanted one moves the index on. With w0 w1
// wanted, "w0 3 w1" passes and "w1 w0" fails. Extra words in hay are allowed, missing or swapped
// ones are not.
bool IsSubsequence(const std::vector<std::string>& needles, const std::vector<std::string>& hay) {
    std::size_t at = 0;
    for (const auto& w : hay)
        if (at < needles.size() && w == needles[at])
            ++at;
    return at == needles.size();
}

struct TCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Compares the exact output and then runs the content check over it, so a wrongly written
// expectation that isn't valid XHTML fails too. Fixer and checker are new for each case, which
// lets ids repeat between cases.
void CheckCases(const std::vector<TCase>& cases) {
    for (const auto& c : cases) {
        const std::string out = FixOne(c.input);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(TContentCheck().Check(out), "") << c.name << ": " << out;
    }
}

TEST(XhtmlFixer, BalancesElements) {
    // A closing tag that matches nothing open is dropped; one that matches an outer element first
    // closes what is inside it. In "<b><i>x</b>y</i>" closing b also closes i, which then opens
    // again around y. Formatting and links are carried across block borders in this way, but a
    // span isn't: the text after the paragraph stands without it. A link closed by a block is also
    // given up when the next link starts.
    CheckCases({
        {"unclosed p and b", "<p>one <b>two", "<p>one <b>two</b></p>"},
        {"stray closing tags", "</div>a</span><p>b</i></p></p>", "a<p>b</p>"},
        {"closing an outer element closes the inner ones", "<div><p><i>x</div>y",
         "<div><p><i>x</i></p></div><i>y</i>"},
        {"misnested formatting reopens", "<b><i>x</b>y</i>", "<b><i>x</i></b><i>y</i>"},
        {"block in p closes it", "<p>a<div>b</div>c</p>", "<p>a</p><div>b</div>c"},
        {"p in span: the span goes on after it", "<span class=\"k\">a<p>b</p>c</span>",
         "<span class=\"k\">a</span><p>b</p>c"},
        {"bold around paragraphs is reopened inside them", "<b><p>x</p><p>y</p></b>",
         "<p><b>x</b></p><p><b>y</b></p>"},
        {"div in a: the link is carried into the block", "<a href=\"x.html\">a<div>b</div>c</a>",
         "<a href=\"x.html\">a</a><div><a href=\"x.html\">b</a></div><a href=\"x.html\">c</a>"},
        {"nested a closes the outer one", "<a href=\"1\">x<a href=\"2\">y</a>z</a>",
         "<a href=\"1\">x</a><a href=\"2\">y</a>z"},
        {"a link closed by a block is not reopened around the next link",
         "<a href=\"1\"><div><a href=\"2\">z</a></div>", "<div><a href=\"2\">z</a></div>"},
        {"heading in heading", "<h1>a<h2>b</h2></h1>", "<h1>a</h1><h2>b</h2>"},
        {"table in p", "<p>a<table><tr><td>x</td></tr></table>b</p>",
         "<p>a</p><table><tbody><tr><td>x</td></tr></tbody></table>b"},
        {"self-closing syntax", "<div/>x<a name=\"m\"/>y<br>z<hr>",
         "<div></div>x<a id=\"m\"></a>y<br />z<hr />"},
        {"text in blockquote is wrapped", "<blockquote>q<p>p</p>r<br>s</blockquote>",
         "<blockquote><p>q</p><p>p</p><p>r<br />s</p></blockquote>"},
        {"img and small inside pre", "<pre>a<small>b</small><img src=\"i.png\">c</pre>",
         "<pre>ab</pre><img src=\"i.png\" alt=\"\" /><pre>c</pre>"},
    });
}

TEST(XhtmlFixer, ListsAndTables) {
    // Missing parents are supplied and misplaced content is given a place: a lone li gets a list,
    // a row gets a tbody, loose text gets an item or a cell. A td with no table around it loses
    // its tag but keeps its text. Empty lists and tables vanish, unless an id makes them a
    // possible link target; then they are filled with the least content that is valid, such as one
    // empty item.
    CheckCases({
        {"li without ul", "<li>a<li>b</li>c", "<ul><li>a</li><li>b</li></ul>c"},
        {"text in ul goes into items", "<ul>t<li>a</li>x<b>y</b></ul>",
         "<ul><li>t</li><li>a</li><li>x<b>y</b></li></ul>"},
        {"list directly in list", "<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>",
         "<ul><li>a</li><li><ul><li>b</li></ul></li><li>c</li></ul>"},
        {"dt and dd without dl, text in dl", "<dt>a<dd>b</dd><dl>t<dt>c</dl>",
         "<dl><dt>a</dt><dd>b</dd></dl><dl><dd>t</dd><dt>c</dt></dl>"},
        {"empty lists and tables vanish", "<ul></ul><ol> </ol><dl></dl><table><tr></tr></table>",
         " "},
        {"empty elements with an id are completed", "<ul id=\"u\"></ul><table id=\"t\"></table>",
         "<ul id=\"u\"><li></li></ul><table id=\"t\"><tbody><tr><td></td></tr></tbody></table>"},
        {"text in table and row goes into cells", "<table>a<tr>b<td>c</td></tr></table>",
         "<table><tbody><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></tbody></table>"},
        {"td outside any table is dropped, its text kept", "<div><td>x</td></div>", "<div>x</div>"},
        {"cells and rows open their parents", "<table><td>1<td>2<tr><th>3</table>",
         "<table><tbody><tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></tbody></table>"},
        {"head and foot after the body become bodies",
         "<table><tr><td>1</td></tr><thead><tr><td>h</td></tr></thead></table>",
         "<table><tbody><tr><td>1</td></tr></tbody><tbody><tr><td>h</td></tr></tbody></table>"},
        {"caption alone gets a row", "<table><caption>c</caption></table>",
         "<table><caption>c</caption><tbody><tr><td></td></tr></tbody></table>"},
        {"late caption becomes a cell", "<table><tr><td>1</td></tr><caption>c</caption></table>",
         "<table><tbody><tr><td>1</td></tr><tr><td>c</td></tr></tbody></table>"},
        {"list item in a table", "<table><li>x</li></table>",
         "<table><tbody><tr><td><ul><li>x</li></ul></td></tr></tbody></table>"},
        {"columns", "<table><col span=\"2\"><colgroup><col></colgroup><tr><td>1</td></tr></table>",
         "<table><col span=\"2\" /><col /><tbody><tr><td>1</td></tr></tbody></table>"},
    });
}

// XHTML 1.1 knows no start or value: a list that does not count from 1 says
// its numbers as text, so that a continued list's third item still reads 3.
TEST(XhtmlFixer, ListNumbersOutsideXhtmlStayAsText) {
    // Numbers follow the list's type: with type A, 26 is Z and 28 is AB, because AA is 27. An
    // item's value resets the count for it and what follows. An empty item gets no number but is
    // still counted: from start 3, the item after an empty second one says 5. The marker style is
    // switched off, or the reader would see two numbers.
    CheckCases({
        {"plain ordered list keeps its own markers", "<ol><li>a</li><li>b</li></ol>",
         "<ol><li>a</li><li>b</li></ol>"},
        {"start 1 is the default", "<ol start=\"1\"><li>a</li></ol>", "<ol><li>a</li></ol>"},
        {"continued list", "<ol start=\"3\"><li>c</li><li>d</li></ol>",
         "<ol style=\"list-style-type: none\"><li>3. c</li><li>4. d</li></ol>"},
        {"its own style kept", "<ol start=\" 2\" style=\"color: red\" type=\"i\"><li>b<li>c</ol>",
         "<ol style=\"list-style-type: none; color: red\"><li>ii. b</li><li>iii. c</li></ol>"},
        {"letters, and a value that sets the count",
         "<ol type=\"A\" start=\"26\"><li>z<li value=\"28\">ab</ol>",
         "<ol style=\"list-style-type: none\"><li>Z. z</li><li>AB. ab</li></ol>"},
        {"nested lists count apart", "<ol start=\"5\"><li>e<ol><li>x</li></ol></li><li>f</li></ol>",
         "<ol style=\"list-style-type: none\"><li>5. e<ol><li>x</li></ol></li><li>6. f</li></ol>"},
        {"a start that is no number", "<ol start=\"x\"><li>a</li></ol>", "<ol><li>a</li></ol>"},
        {"the number goes with the item's first text",
         "<ol start=\"3\"><li>\n<p class=\"x\"><b>c</b></p></li><li></li><li><ul><li>u</ul></ol>",
         "<ol style=\"list-style-type: none\"><li>\n<p class=\"x\"><b>3. c</b></p></li><li></li>"
         "<li>5. <ul><li>u</li></ul></li></ol>"},
    });
    // A list cut between pages goes on counting on the next one.
    TXhtmlFixer fixer;
    // The list is still open when the piece ends. It is closed in this output, while the fixer
    // remembers it together with its count of two.
    EXPECT_EQ(fixer.FixPiece("<ol><li>a</li><li>b</li>"), "<ol><li>a</li><li>b</li></ol>");
    // The reopened list goes on at 3, and as that isn't 1, the number is written as text.
    EXPECT_EQ(fixer.FixPiece("<li>c</li></ol>"),
              "<ol style=\"list-style-type: none\"><li>3. c</li></ol>");
}

TEST(XhtmlFixer, ElementsOutsideXhtml) {
    // Unwrapping removes a tag and keeps what it encloses, while scripts, styles and the title go
    // with their content. That is why the document case leaves just "tn", and why the "<" inside
    // the script doesn't start a tag. A font or u survives as a span only if an attribute worth
    // keeping remains: class does, color doesn't.
    CheckCases({
        {"word processor elements are unwrapped",
         "<o:p></o:p>a<v:shape style=\"x\">b</v:shape><w:sdt>c</w:sdt>", "abc"},
        {"old and new HTML blocks become div",
         "<center>a</center><section id=\"s\"><nav>b</nav></section>",
         "<div>a</div><div id=\"s\"><div>b</div></div>"},
        {"font and u become span only when something is left",
         "<font color=\"red\">a</font><font class=\"k\">b</font><u>c</u>",
         "a<span class=\"k\">b</span>c"},
        {"document structure, scripts and styles",
         "<html><head><title>T</title><meta charset=\"x\"><style>p{}</style></head>"
         "<body><script>if (a<b) x();</script>t<noscript>n</noscript></body></html>",
         "tn"},
        {"forms keep their text",
         "<form><label>l</label><input value=\"v\"><select>"
         "<option>o</option></select><textarea>t</textarea></form>",
         "lot"},
        {"comments, declarations, CDATA",
         "a<!-- c -->b<!DOCTYPE html><?xml version=\"1.0\"?>c<![if !x]>d<![endif]>"
         "<![CDATA[<&>]]>",
         "abcd&lt;&amp;>"},
        {"a bdo without direction is a span", "<bdo>x</bdo><bdo dir=\"RTL\">y</bdo>",
         "<span>x</span><bdo dir=\"rtl\">y</bdo>"},
    });
}

TEST(XhtmlFixer, Attributes) {
    // References are resolved before a link's scheme is judged, so "JaVa&#9;ScRiPt:" is recognised
    // in spite of the tab and the capitals. A "%" without two hex digits behind it becomes %25. In
    // "x y.html#a#b" the first "#" starts the fragment "a#b", which is rewritten just as an id
    // would be, with "#" as _23_; links to other sites keep their fragment as written. Attributes
    // with values that aren't allowed are dropped singly, and the element stays.
    CheckCases({
        {"img without src is dropped, without alt gets one",
         "<img><img src=\"\"><img src=\"a.png\"><img alt=\"x\" src=\"b.png\">",
         "<img src=\"a.png\" alt=\"\" /><img alt=\"x\" src=\"b.png\" />"},
        {"invalid names, name and target on a",
         "<a o:title=\"t\" name=\"n\" target=\"_blank\" href=\"#q\" =\"z\" a\"b=1>x</a>",
         "<a id=\"n\" href=\"#q\">x</a>"},
        {"lengths and enumerations",
         "<table width=\"100px\" border=\"1\" frame=\"BOX\"><tr align=\"middle\" valign=\"Top\">"
         "<td width=\"10\" colspan=\"0\" rowspan=\"2\" headers=\"h\" scope=\"row\">x</td></tr>"
         "</table>",
         "<table border=\"1\" frame=\"box\"><tbody><tr valign=\"top\">"
         "<td rowspan=\"2\" scope=\"row\">x</td></tr></tbody></table>"},
        {"img sizes", "<img src=\"a.png\" width=\"50%\" height=\"12pt\">",
         "<img src=\"a.png\" width=\"50%\" alt=\"\" />"},
        {"duplicates: the first wins", "<p class=\"a\" CLASS=\"b\" title='t' title=\"u\">x</p>",
         "<p class=\"a\" title=\"t\">x</p>"},
        {"values are escaped and references resolved",
         "<p title=\"a&nbsp;&amp;&quot;<b\" class=x&y>x</p>",
         "<p title=\"a\u00a0&amp;&quot;&lt;b\" class=\"x&amp;y\">x</p>"},
        {"languages",
         "<p lang=\"ru\">a</p><p xml:lang=\"not a language\">b</p><br xml:lang=\"en\">",
         "<p xml:lang=\"ru\">a</p><p>b</p><br />"},
        {"links are made valid URIs and kept otherwise",
         "<a href=\" x y.html#a#b \">1</a><a href=\"%zz{}\">2</a><a "
         "href=\"ok.html?a=1&amp;b=%20\">3</a>",
         "<a href=\"x%20y.html#id_a_23_b\">1</a><a href=\"%25zz%7B%7D\">2</a>"
         "<a href=\"ok.html?a=1&amp;b=%20\">3</a>"},
        {"script links lose their href, their text stays",
         "<a href=\"javascript:alert(1)\">a</a><a href=\" JaVa&#9;ScRiPt:x\">b</a>"
         "<a href=\"&#106;avascript:x\">c</a><a href=\"vbscript:x\">d</a>"
         "<a href=\"data:text/html,&lt;b&gt;\">e</a><a href=\"DATA:image/svg+xml,x\">f</a>"
         "<a href=\"http://e.org/javascript:\">g</a><a href=\"data:image/png;base64,AAAA\">h</a>",
         "<a>a</a><a>b</a><a>c</a><a>d</a><a>e</a><a>f</a><a "
         "href=\"http://e.org/javascript:\">g</a>"
         "<a href=\"data:image/png;base64,AAAA\">h</a>"},
        {"links to renamed ids follow them, other links keep their fragment",
         "<a href=\"#9a\">1</a><a href=\"p.html#a b\">2</a><a href=\"http://e.org/#a:b\">3</a>",
         "<a href=\"#id_9a\">1</a><a href=\"p.html#id_a_20_b\">2</a><a "
         "href=\"http://e.org/#a:b\">3</a>"},
        {"styles keep the declarations a CSS parser accepts",
         "<p style=\"color:red; 100px; x:; mso-list:l0 level1\">a</p><p style=\"x\">b</p>"
         "<p style=\"font-family:'A;B' /* c */\">c</p>",
         "<p style=\"color:red; mso-list:l0 level1\">a</p><p>b</p>"
         "<p style=\"font-family:'A;B' /* c */\">c</p>"},
        {"unquoted and unterminated values", "<p class=a title=\"open>x</p>",
         "<p class=\"a\" title=\"open\">x</p>"},
    });
}

TEST(XhtmlFixer, TextAndCharacters) {
    // A reference without its semicolon counts only for the old names browsers accept: "&notit"
    // gives the not sign and "it", while "&mdash" stays text. In attributes it stays text as well
    // when a letter or "=" follows, so "a=1&copy=2" keeps its parameter. Reference 150 is read as
    // the Windows code for an en dash, 8211. Bytes that aren't UTF-8 become one replacement
    // character each, so C0 AF gives two, while encoded surrogates and noncharacters such as FFFE
    // vanish whole.
    CheckCases({
        {"named references become characters", "&nbsp;&copy;&mdash;&laquo;&hellip;&Omega;",
         "\u00a0\u00a9\u2014\u00ab\u2026\u03a9"},
        {"XML's own references stay", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
        {"bare ampersands and unknown names", "a & b &bogus; &nbspx; &#; &#x;",
         "a &amp; b &amp;bogus; &amp;nbspx; &amp;#; &amp;#x;"},
        {"legacy references without their semicolon, as browsers read them",
         "&nbsp|&copy 2024|&COPY|&AMP|&lt|&quot|&#65|&#x42z|&#150.|&notit|&frac12x|&mdash|&apos",
         "\u00a0|\u00a9 2024|\u00a9|&amp;|&lt;|&quot;|&#65;|&#x42;z|&#8211;.|\u00acit|\u00bdx|"
         "&amp;mdash|&amp;apos"},
        {"legacy references in attribute values, unless a name or = follows",
         "<a title=\"&copy 1&nbsp|&copyx|&copy=|&#65\" href=\"p.html?a=1&copy=2&lt\">x</a>",
         "<a title=\"\u00a9 1\u00a0|&amp;copyx|&amp;copy=|A\" "
         "href=\"p.html?a=1&amp;copy=2%3C\">x</a>"},
        {"numeric references", "&#65;&#x1F600;&#0;&#xD800;&#x110000;&#99999999999;&#150;",
         "&#65;&#x1F600;&#8211;"},
        {"less-than is escaped", "a < b, x<y, 1<2", "a &lt; b, x&lt;y, 1&lt;2"},
        {"CDATA end in text", "]]>", "]]&gt;"},
        {"control characters", "a\x01\x08\x0b\x0c\x1f\tb\nc\rd", "a\tb\nc\rd"},
        {"invalid UTF-8",
         "a\xff"
         "b\xc3(c\xc0\xaf"
         "d",
         "a\ufffdb\ufffd(c\ufffd\ufffdd"},
        {"characters XML forbids are left out, surrogates whole",
         "c\xed\xa0\x80"
         "d\xef\xbf\xbe"
         "e\xc3\xa9",
         "cde\u00e9"},
        {"a replacement character of the source is one character",
         "a\xef\xbf\xbd"
         "b<a accesskey=\"\xef\xbf\xbd\">c</a><a accesskey=\"\xef\xbf\xbe\">d</a>",
         "a\ufffdb<a accesskey=\"\ufffd\">c</a><a>d</a>"},
        {"other alphabets go through whole, what is not a character does not",
         "кот 猫 😀 "
         "f\xef\xbf\xbfg h\xe0\x80\x80i j\xf4\x90\x80\x80k \xf0\x9f\x98l\xe2\x80",
         "кот 猫 😀 fg h\ufffd\ufffd\ufffdi "
         "j\ufffd\ufffd\ufffd\ufffdk \ufffd\ufffd\ufffdl\ufffd\ufffd"},
        {"unterminated markup is text", "a <!-- b", "a &lt;!-- b"},
        {"tag without end is text", "x<y and z", "x&lt;y and z"},
    });
}

TEST(XhtmlFixer, IdsAreValidUniqueAndRecorded) {
    TXhtmlFixer fixer;
    // "9 b:c" can't be an id: it starts with a digit and holds a blank and a colon. It gets the
    // prefix id_ and each bad character becomes its hex code between underscores: id_9_20_b_3a_c.
    // The second "a" and the blank id lose the attribute, and a name gives way to an id on the
    // same link.
    EXPECT_EQ(fixer.FixPiece("<p id=\"a\">1</p><p id=\"9 b:c\">2</p><p id=\"a\">3</p>"
                             "<p id=\" \">4</p><a name=\"\u00e9t\u00e9\" id=\"x\">5</a>"),
              "<p id=\"a\">1</p><p id=\"id_9_20_b_3a_c\">2</p><p>3</p><p>4</p><a id=\"x\">5</a>");
    // Unique across the pieces of one source; the next source has its own.
    EXPECT_EQ(fixer.FixPiece("<p id=\"x\">again</p>"), "<p>again</p>");
    // Forgets the ids in use, so x may appear again below, but keeps the record that Ids()
    // returns.
    fixer.EndSource();
    EXPECT_EQ(fixer.FixPiece("<h1 id=\"x\">6</h1><a name=\"\u00e9t\u00e9\">7</a>"),
              "<h1 id=\"x\">6</h1><a id=\"\u00e9t\u00e9\">7</a>");
    // Pairs an id with the number of the piece holding it, counted from 0 over both sources. Piece
    // 1 adds nothing, since its only id was a repeat, so the next entries have number 2.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"a", 0}, {"id_9_20_b_3a_c", 0}, {"x", 0}, {"x", 2}, {"\u00e9t\u00e9", 2}};
    EXPECT_EQ(fixer.Ids(), expected);
}

TEST(XhtmlFixer, IdsThatDifferOnlyInPunctuationStayApartAndLinksFollowThem) {
    // Each pair once made one id; an escaped link lost its target.
    const std::vector<std::string> values = {"1",   "id_1", "a b", "a_b",   "a%00b",
                                             "a:b", "a.b",  "_1",  "id__1", "caf\u00e9 x"};
    std::string page, links;
    // The number ties the two together: value n is the id of the paragraph with text t<n> and the
    // target of the link with text l<n>.
    for (std::size_t i = 0; i < values.size(); ++i) {
        page += "<p id=\"" + values[i] + "\">t" + std::to_string(i) + "</p>";
        links += "<a href=\"#" + values[i] + "\">l" + std::to_string(i) + "</a>";
    }
    // The same target as value 9, written with percent escapes: %C3%A9 is the UTF-8 form of é and
    // %20 is the blank.
    links += "<a href=\"#caf%C3%A9%20x\">escaped</a>";
    TXhtmlFixer fixer;
    const std::string fixed = fixer.FixPiece(page + links);
    std::map<std::string, std::string> idOf, hrefOf;
    // Both patterns capture the attribute and the label, so the maps can be keyed by label. A
    // paragraph whose id was dropped doesn't match the first one at all.
    const std::regex target("<p id=\"([^\"]*)\">(t[0-9]+)</p>"),
        link("<a href=\"#([^\"]*)\">([^<]*)</a>");
    for (std::sregex_iterator it(fixed.begin(), fixed.end(), target), end; it != end; ++it)
        idOf[(*it)[2]] = (*it)[1];
    for (std::sregex_iterator it(fixed.begin(), fixed.end(), link), end; it != end; ++it)
        hrefOf[(*it)[2]] = (*it)[1];
    // If two values led to the same id, the later paragraph would lose it and be missing here.
    // Full size thus means that every value kept an id of its own. It also ensures that the
    // lookups in idOf below find real entries, since operator[] would quietly add an empty one.
    ASSERT_EQ(idOf.size(), values.size()) << fixed;
    EXPECT_EQ(fixer.Ids().size(), values.size()) << fixed;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(hrefOf["l" + n], idOf["t" + n]) << values[i] << "\n" << fixed;
    }
    EXPECT_EQ(hrefOf["escaped"], idOf["t9"]) << fixed;
    // Valid ids that need nothing keep their names.
    for (const char* kept : {"a_b", "a.b", "_1"})
        EXPECT_TRUE(fixed.find(std::string("id=\"") + kept + "\"") != std::string::npos) << kept;
}

TEST(XhtmlFixer, ElementsCutBetweenPiecesAreReopened) {
    TXhtmlFixer fixer;
    // Open elements are closed at the end of the output so that it stands alone, but the fixer
    // keeps them open for the next piece.
    EXPECT_EQ(fixer.FixPiece("<div class=\"Section1\" id=\"s\"><p>a <b>b"),
              "<div id=\"s\" class=\"Section1\"><p>a <b>b</b></p></div>");
    // The reopened div repeats its class and not its id, because an id may occur once per source
    // and belongs to the part where the element began.
    EXPECT_EQ(fixer.FixPiece("c</b></p><h1>T</h1><ul><li>x"),
              "<div class=\"Section1\"><p><b>c</b></p><h1>T</h1><ul><li>x</li></ul></div>");
    // An element reopened and closed at once leaves nothing behind.
    EXPECT_EQ(fixer.FixPiece("</li></ul></div>tail"), "tail");
    // The output is of no interest here; the call only leaves a table, row and cell open for the
    // next piece.
    fixer.FixPiece("<table><tr><td>1");
    EXPECT_EQ(fixer.FixPiece("2</td></tr></table>"),
              "<table><tbody><tr><td>2</td></tr></tbody></table>");
    fixer.FixPiece("<blockquote><p>q");
    // Ends the open blockquote and paragraph, so the next source isn't wrapped in them.
    fixer.EndSource();
    EXPECT_EQ(fixer.FixPiece("new source"), "new source");
}

// Random fragments of tags, text and garbage, cut into pieces at token boundaries.
class TRandomFragments {
public:
    // The engine's sequence is fixed by the C++ standard, so the seed printed by a failing test
    // brings back the same fragments.
    explicit TRandomFragments(std::uint32_t seed) : Rng(seed) {}

    // Spreads the tokens evenly and in order: with 120 tokens and 3 pieces, tokens 0 to 39 go to
    // piece 0, 40 to 79 to piece 1 and the rest to piece 2. The index stays below pieces because t
    // stays below tokens. An element opened in one piece may be closed in another or not at all.
    std::vector<std::string> Pieces(std::size_t tokens, std::size_t pieces) {
        std::vector<std::string> out(pieces);
        for (std::size_t t = 0; t < tokens; ++t)
            out[t * pieces / tokens] += Token();
        return out;
    }

    // The words put into the fragments, in order of appearance. It is complete only after Pieces
    // has run, and further calls add to it. Inside this class the name hides the free function
    // Words.
    std::vector<std::string> Words;

private:
    std::mt19937 Rng;

    // A plain remainder, so n must not be 0. It gives the same choice on every platform, which the
    // standard distributions don't promise.
    std::size_t Pick(std::size_t n) { return Rng() % n; }
    template <std::size_t N> const char* PickOf(const char* const (&list)[N]) {
        return list[Pick(N)];
    }

    // Picks one of four kinds with equal chance: an opening tag, a closing tag, a numbered word or
    // garbage. Closing tags are drawn without regard to what is open, so most of the nesting is
    // wrong.
    std::string Token() {
        // Mixes valid elements with prefixed, outdated, upper-case and malformed names. Elements
        // whose content the fixer throws away, such as script and style, must stay out of this
        // list, or words would be lost rightly and the tests would fail.
        static const char* const names[] = {
            "p",          "b",       "i",     "em",    "strong",  "span",    "div",    "a",
            "li",         "ul",      "ol",    "dl",    "dt",      "dd",      "table",  "tr",
            "td",         "th",      "tbody", "thead", "tfoot",   "caption", "col",    "colgroup",
            "blockquote", "pre",     "h1",    "h2",    "h3",      "sup",     "sub",    "big",
            "small",      "br",      "hr",    "img",   "center",  "font",    "u",      "o:p",
            "v:shape",    "section", "html",  "body",  "form",    "input",   "iframe", "object",
            "q",          "ins",     "del",   "bdo",   "address", "abbr",    "code",   "tt",
            "P",          "TD",      "x-y",   "1a"};
        static const char* const attrs[] = {" id=\"a1\"",
                                            " id=\"1 x\"",
                                            " id=\"dup\"",
                                            " class=\"c\"",
                                            " href=\"http://example.com/x y\"",
                                            " name=\"n\"",
                                            " target=\"_blank\"",
                                            " width=\"100px\"",
                                            " width=\"50%\"",
                                            " align=\"middle\"",
                                            " align=\"center\"",
                                            " colspan=\"0\"",
                                            " rowspan=\"2\"",
                                            " src=\"p.png\"",
                                            " alt=\"\"",
                                            " o:title=\"t\"",
                                            " style=\"color:red\"",
                                            " xml:lang=\"en\"",
                                            " lang=\"bad_lang\"",
                                            " dir=\"rtl\"",
                                            " valign=\"top\"",
                                            " border=\"1\"",
                                            " =x",
                                            " title=unquoted",
                                            " class=\"c\"",
                                            " title=\"a&amp;b&nbsp;<\""};
        // The comment and the CDATA section are complete in themselves and hold no numbered word,
        // so no word can disappear inside them.
        static const char* const garbage[] = {
            "&",       "&amp;", "&nbsp;",       "&copy;", "&bogus;", "&#0;",       "&#xD800;",
            "&#8212;", "<",     "< ",           ">",      "]]>",     "\x01",       "\x0b",
            "\xff",    "\xc3",  "\xed\xa0\x80", "\"",     "'",       "<!-- c -->", "<![CDATA[ ]]>",
            "&#150;",  "<3",    "</>",          "</ p>",  "\t\n"};
        switch (Pick(4)) {
        case 0: {
            std::string tag = std::string("<") + PickOf(names);
            // Adds 0 to 2 attributes, drawn independently, so the same one can turn up twice on a
            // tag.
            for (std::size_t n = Pick(3); n > 0; --n)
                tag += PickOf(attrs);
            tag += Pick(8) == 0 ? "/>" : ">";
            return tag;
        }
        case 1:
            return std::string("</") + PickOf(names) + ">";
        case 2: {
            // The number is the word's index, which makes each word unique: w0, w1 and so on. The
            // blanks around it keep it from joining the text next to it or completing a preceding
            // "<" or "&" to a tag or reference.
            Words.push_back("w" + std::to_string(Words.size()));
            return " " + Words.back() + " ";
        }
        default:
            return PickOf(garbage);
        }
    }
};

TEST(XhtmlFixer, RandomFragmentsBecomeWellFormedAndKeepTheirWords) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        TRandomFragments generator(seed);
        // Gives 1 to 3 pieces depending on the seed, so uncut sources are tested as well as
        // continued ones.
        const auto pieces = generator.Pieces(120, 1 + seed % 3);
        TXhtmlFixer fixer;
        // One checker for all pieces of a seed, matching the one fixer: an id repeated in a later
        // piece is a violation too.
        TContentCheck check;
        std::vector<std::string> outWords;
        for (const auto& piece : pieces) {
            const std::string out = fixer.FixPiece(piece);
            const auto text = ParsedText(out);
            // Must be an ASSERT, as the text is used right below and an empty optional has none.
            ASSERT_TRUE(text) << "seed " << seed << "\nin:  " << piece << "\nout: " << out;
            const std::string problem = check.Check(out);
            EXPECT_EQ(problem, "") << "seed " << seed << "\nin:  " << piece << "\nout: " << out;
            for (auto& w : Words(*text))
                outWords.push_back(std::move(w));
        }
        // A subsequence and not equality, because garbage leaves words of its own: "<3" stays as
        // text and yields "3".
        EXPECT_TRUE(IsSubsequence(generator.Words, outWords)) << "seed " << seed;
    }
}

// Cut into small parts wherever the random markup allows: every part still
// valid by itself, no word lost, every id on the part that holds it.
TEST(XhtmlFixer, RandomFragmentsCutIntoPartsStayValid) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        TRandomFragments generator(seed);
        const auto pieces = generator.Pieces(400, 1 + seed % 2);
        TXhtmlFixer fixer;
        TContentCheck check;
        std::vector<std::string> parts;
        // One fixer and one list of parts serve all pieces, so a part's index in the list is the
        // number the fixer reports for it. The limit runs from 64 to 192 bytes in steps of 32, far
        // less than a piece needs.
        for (const auto& piece : pieces)
            fixer.FixPiece(piece, 64 + seed % 5 * 32,
                           [&](std::string part) { parts.push_back(std::move(part)); });
        // Makes sure cutting really took place; with one part per piece the checks below would
        // prove little.
        ASSERT_GT(parts.size(), pieces.size() + 2) << "seed " << seed;
        // Parts this small are cut inside words too: the words are read from all parts' text.
        std::string joined;
        for (const auto& part : parts) {
            const auto text = ParsedText(part);
            ASSERT_TRUE(text) << "seed " << seed << "\nout: " << part;
            EXPECT_EQ(check.Check(part), "") << "seed " << seed << "\nout: " << part;
            // Joined without a separator, so a word cut in two becomes whole again: "w1" and "23"
            // give w123. Splitting part by part would have turned it into two wrong words.
            joined += text->substr(1); // after the page title "-"
        }
        EXPECT_TRUE(IsSubsequence(generator.Words, Words(joined))) << "seed " << seed;
        for (const auto& [id, piece] : fixer.Ids()) {
            // Guards the indexing in the next statement.
            ASSERT_LT(piece, parts.size()) << "seed " << seed;
            EXPECT_NE(parts[piece].find(" id=\"" + id + "\""), std::string::npos)
                << "seed " << seed << ": " << id;
        }
    }
}

TEST(XhtmlFixer, DeepAndLargeFragmentsStayParseable) {
    // libxml2 refuses documents nested deeper than 256 elements.
    const std::string deep = [] {
        // Leaves 10,000 elements open around 5000 words, far past the parser's limit, so the fixer
        // has to flatten the nesting without dropping text.
        std::string s;
        for (int i = 0; i < 5000; ++i)
            s += "<div><b> x";
        return s;
    }();
    const auto text = ParsedText(FixOne(deep));
    ASSERT_TRUE(text);
    EXPECT_EQ(Words(*text).size(), 5000u);

    // About 10 MB of markup that never ends: every "<" starts a tag, comment or
    // declaration without its end, so all of it is text.
    std::string open;
    // Each round adds 46 bytes with 7 openings, 1.4 million in all. A fixer that searched to the
    // end of the input again for each of them would need time growing with the square of the
    // length.
    for (int i = 0; i < 200000; ++i)
        open += "<a b=\"c <!-- <![CDATA[ <script w <? x <!x </y ";
    const auto openText = ParsedText(FixOne(open));
    ASSERT_TRUE(openText);
    // Here the words must be equal, not just contained in order, because nothing in the input is
    // markup and nothing may be added or removed.
    EXPECT_EQ(Words(*openText), Words(open));
}

// Every page the fixer writes passes EPUBCheck: a fixed nasty page and random ones.
TEST(XhtmlFixer, EpubCheckAcceptsFixedPages) {
    qmtest::TScratchDir dir;
    // Paths are built by appending, which relies on Dir() ending with a slash.
    const std::string root = dir.Dir() + "book/";
    const std::string oebps = root + "OEBPS/";
    // Written without a line end, because the format wants exactly these characters.
    qmtest::WriteFile(root + "mimetype", "application/epub+zip");
    qmtest::WriteFile(root + "META-INF/container.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<container version=\"1.0\" "
                      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                      "<rootfile full-path=\"OEBPS/content.opf\" "
                      "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    // The length is passed along because the data holds zero bytes; built from the pointer alone,
    // the string would end at the first one.
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
                          "\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00"
                          "\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4"
                          "\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                          67);
    qmtest::WriteFile(oebps + "p.png", png);

    const std::string nasty =
        "<div class=WordSection1><p class=MsoNormal>Text &nbsp;&copy; & more <b>bold<i>both"
        "</b>italic</i><o:p></o:p></p><center><font size=3>old</font></center>"
        "<a name=\"_Toc1\"></a><h1 id=\"9a\">Head<p>in heading</h1><span>a<div>b</div></span>"
        "<ul>loose<li>one<li>two</ul><li>orphan</li><dl>t<dt>term<dd>def</dl>"
        "<table width=\"100%\" border=1 cellpadding=\"0\"><caption>cap</caption>loose"
        "<tr valign=center><td width=\"12px\" colspan=2 nowrap>cell<th align=middle>h</tr>"
        "<thead><tr><td>late head</td></tr></thead><tr></tr></table>"
        "<table></table><blockquote>quote<br>more</blockquote><pre>code<img src=\"p.png\">"
        "<sup>2</sup></pre><img src=\"p.png\" width=\"50px\" alt=\"pic\"><img>"
        "<a href=\"http://example.com/a b#c#d\" target=_blank>link<a href=\"#9a\">nested</a></a>"
        "<section><article>html5</article></section><bdo>bdo</bdo><q cite=\"x y\">q</q>"
        "<ins datetime=\"2020\">ins</ins><del>del</del><address>addr<p>in address</address>"
        "\x01\xff &#1; &#150; ]]> < >";
    std::vector<std::string> pages;
    {
        // One fixer makes every page, so ids and open elements pass from piece to piece until
        // EndSource. The fixed page and the first random fragment belong to one source.
        TXhtmlFixer fixer;
        pages.push_back(fixer.FixPiece(nasty));
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            // The multiplied seeds start at 7919, above the 1 to 300 used earlier, so these
            // fragments differ from those of the other random tests.
            TRandomFragments generator(seed * 7919);
            for (const auto& piece : generator.Pieces(200, 2))
                pages.push_back(fixer.FixPiece(piece));
            fixer.EndSource();
        }
    }

    std::string manifest, spine, navPoints;
    // The page's name serves as file name, manifest id and spine reference, so the three have to
    // be built from the same string or the book's links break.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string name = "page" + std::to_string(i);
        std::string text(BuiltInTemplate(TTemplateKind::SimplePage));
        ReplacePlaceholder(text, "#pagetitle#", name);
        ReplacePlaceholder(text, "#linkrel#", "");
        // Filled in last, so that nothing in the random body can be taken for one of the other
        // placeholders.
        ReplacePlaceholder(text, "#pagearticle#", pages[i]);
        qmtest::WriteFile(oebps + name + ".html", text);
        manifest += "<item id=\"" + name + "\" href=\"" + name +
                    ".html\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + name + "\"/>\n";
        // The "n" in front keeps the entry's id apart from the page name, and the play order
        // counts from 1.
        navPoints += "<navPoint id=\"n" + name + "\" playOrder=\"" + std::to_string(i + 1) +
                     "\"><navLabel><text>" + name + "</text></navLabel><content src=\"" + name +
                     ".html\"/></navPoint>\n";
    }
    // Used in both the package and the table of contents, where the two values have to agree.
    const std::string uid = "urn:uuid:0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    qmtest::WriteFile(
        oebps + "content.opf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"BookId\" "
        "version=\"2.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:opf=\"http://www.idpf.org/2007/opf\"><dc:title>Fixed</dc:title>"
        "<dc:language>en</dc:language><dc:identifier id=\"BookId\">" +
            uid +
            "</dc:identifier></metadata><manifest>\n"
            "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
            "<item id=\"pic\" href=\"p.png\" media-type=\"image/png\"/>\n" +
            manifest + "</manifest><spine toc=\"ncx\">\n" + spine + "</spine></package>");
    qmtest::WriteFile(oebps + "toc.ncx",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
                      "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\n"
                      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                      "<head><meta name=\"dtb:uid\" content=\"" +
                          uid + "\"/></head><docTitle><text>Fixed</text></docTitle><navMap>\n" +
                          navPoints + "</navMap></ncx>");

    const std::string epub = DoPack(dir.Dir(), "fixed.epub", root, false, true);
    // An empty name means that packing failed, and there would be nothing to check.
    ASSERT_FALSE(epub.empty());
    const auto check = qmtest::RunEpubCheck(epub);
    EXPECT_TRUE(check.Valid) << check.Report;
}

} // namespace

// A long piece is cut into parts at the shallowest block boundary at hand: no
// word lost or moved, every part valid by itself, every id reported on the
// part that holds it.
TEST(XhtmlFixer, LongPiecesAreCutIntoValidParts) {
    constexpr std::size_t partSize = 16 * 1024;
    const auto repeat = [](std::size_t n, const auto& make) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += make(i);
        return s;
    };
    // Makes words that are unique within a case: words(2, 3) is "w2x0 w2x1 w2x2 ". A lost, doubled
    // or moved one therefore changes the joined text.
    const auto words = [](std::size_t i, std::size_t n) {
        std::string s;
        for (std::size_t k = 0; k < n; ++k)
            s += "w" + std::to_string(i) + "x" + std::to_string(k) + " ";
        return s;
    };
    // Fragment is the source to cut. PartStart shows where cuts fall, as each later part begins
    // with the reopened elements followed by what comes after the cut.
    struct TLongCase {
        const char* Name;
        std::string Fragment;
        std::string PartStart; // how every part after the first begins
    };
    const TLongCase cases[] = {
        {"paragraphs",
         repeat(2000,
                [&](std::size_t i) {
                    return "<p id=\"p" + std::to_string(i) + "\">" + words(i, 8) + "</p>\n";
                }),
         "<p id=\"p"},
        // Cut between the notes, not inside one, though they sit in one div.
        {"notes",
         "<div class=\"notes\">" +
             repeat(1000,
                    [&](std::size_t i) {
                        // Two paragraphs in each note offer a tempting but wrong place to cut. A
                        // part starting there would open the note again without its id, and would
                        // not begin with the expected "<div id=\"n".
                        return "<div class=\"note\" id=\"n" + std::to_string(i) + "\"><p>" +
                               words(i, 4) + "</p><p>" + words(i, 4) + "</p></div>";
                    }) +
             "</div>",
         "<div class=\"notes\"><div id=\"n"},
        {"table",
         "<table>" +
             repeat(2000, [&](std::size_t i) { return "<tr><td>" + words(i, 4) + "</td></tr>"; }) +
             "</table>",
         "<table><tbody><tr><td>"},
        // No block boundary at all: cut between words, never inside a character or reference.
        {"one paragraph",
         "<p><b>" +
             repeat(
                 8000,
                 [&](std::size_t i) { return words(i, 1) + "\xc3\xa9t\xc3\xa9 &amp; &#8212; "; }) +
             "</b></p>",
         "<p><b>"},
        {"no blanks",
         "<p>" +
             repeat(20000,
                    [](std::size_t) { return "\xc3\xa9&amp;\xe2\x80\x94\xd0\xb6\xd0\xb6"; }) +
             "</p>",
         "<p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> parts;
        TXhtmlFixer fixer;
        fixer.FixPiece(c.Fragment, partSize, [&](std::string part) { parts.push_back(part); });
        // Each fragment is several times longer than a part, so more than three parts must come
        // out; the check on later parts' beginnings needs them.
        ASSERT_GT(parts.size(), 3u);
        std::string joined;
        TContentCheck check;
        for (std::size_t n = 0; n < parts.size(); ++n) {
            const std::string& part = parts[n];
            // The limit isn't exact: a part may run over by a quarter, and 512 bytes are left for
            // tags closed and opened at the cut. That makes 16384 + 4096 + 512 = 20992 bytes at
            // most.
            EXPECT_LE(part.size(), partSize + partSize / 4 + 512) << n;
            // The first part begins like the source and is left out.
            if (n > 0) {
                EXPECT_TRUE(part.starts_with(c.PartStart)) << n << ": " << part.substr(0, 80);
            }
            const auto text = ParsedText(part);
            ASSERT_TRUE(text) << n;
            EXPECT_EQ(check.Check(part), "") << n;
            // This source has blanks to cut at, so each part but the last must end with one. The
            // case without blanks can't meet this and is left out.
            if (std::string_view(c.Name) == "one paragraph" && n + 1 < parts.size()) {
                EXPECT_TRUE(text->ends_with(' ')) << n << ": cut inside a word";
            }
            joined += text->substr(1); // after the page title "-"
        }
        const auto whole = ParsedText(FixOne(c.Fragment));
        ASSERT_TRUE(whole);
        // Compares all characters, blanks included, with the text of the uncut result. The plain
        // truth test keeps a failure from printing both long texts.
        EXPECT_TRUE(joined == whole->substr(1));
        for (const auto& [id, piece] : fixer.Ids()) {
            // Stops before the part is looked up with a number that is out of range.
            ASSERT_LT(piece, parts.size()) << id;
            EXPECT_NE(parts[piece].find(" id=\"" + id + "\""), std::string::npos) << id;
        }
        std::size_t ids = 0;
        // Counts the ids in the source. Moving one past each find lets the next search go on
        // instead of finding the same place again.
        for (std::size_t at = 0; (at = c.Fragment.find(" id=\"", at)) != std::string::npos; ++at)
            ++ids;
        // No id may be missing from the record, and none may be reported twice, for instance on an
        // element reopened in a later part.
        EXPECT_EQ(fixer.Ids().size(), ids);
    }
}

// Output that fits stays whole, the same text as without cutting; one byte
// less room and it is cut.
TEST(XhtmlFixer, PieceThatFitsIsNotCut) {
    std::string fragment;
    for (int i = 0; i < 3000; ++i)
        fragment += "<p>paragraph " + std::to_string(i) + "</p>";
    // The fragment is already valid and comes out unchanged, so its own size is exactly the size
    // of the output. The two limits below rest on this.
    ASSERT_EQ(FixOne(fragment), fragment);
    // With all the room it needs the text comes back in one part, equal to the source. With one
    // byte less it has to give exactly two.
    for (const std::size_t room : {fragment.size(), fragment.size() - 1}) {
        std::vector<std::string> parts;
        TXhtmlFixer fixer;
        fixer.FixPiece(fragment, room, [&](std::string part) { parts.push_back(part); });
        if (room == fragment.size())
            EXPECT_EQ(parts, std::vector<std::string>{fragment});
        else
            EXPECT_EQ(parts.size(), 2u);
    }
}
