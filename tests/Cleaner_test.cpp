/*
 * Pins down how pages are cleaned before they enter a book. A table of cases feeds snippets to
 * CleanHtml together with a style table and a tag stack and compares the exact text that comes
 * back, down to the line feed and carriage return put before block elements. Further tests take
 * the pieces apart: the record built for a single tag, the small element helpers, and the stack
 * that pairs closing tags with open ones. The last two work on files, where the cleaned text
 * replaces the page and a missing page is a failure.
 */
#include "markup/UHTMLParsProc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace qm;

namespace {

// Cleaned is compared character for character and leaves out the body tag that the test puts
// before both texts. Label becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct TCleanCase {
    const char* Label;
    std::string Html; // follows an opening body tag
    std::string Cleaned;
};

class CleanerPages : public testing::TestWithParam<TCleanCase> {};

TEST_P(CleanerPages, CleansAsExpected) {
    const TCleanCase& c = GetParam();
    TStyleTable styles;
    TTagStack stack;
    // CleanHtml writes the body tag back with the \n\r it puts before block elements, hence the
    // longer prefix on the expected side.
    EXPECT_EQ(CleanHtml(styles, stack, "<body>" + c.Html), "\n\r<body>" + c.Cleaned);
}

// Two rules are easy to miss. Class names match without regard to case: class BIG finds the rule
// font.big, so the font element gives way to b tags around its text. And the end of a paragraph
// closes one element still open inside it, but not two: with both i and b open, neither gets a
// closing tag.
INSTANTIATE_TEST_SUITE_P(
    Cleaner, CleanerPages,
    testing::Values(
        TCleanCase{"ParagraphClassOutsideTable", "<p class=MsoNormal>a</p>",
                   "\n\r<p class=\"usual\">a</p>"},
        TCleanCase{"ParagraphClassInsideTable",
                   "<table><tr><td><p class=MsoNormal>a</p></td></tr></table><p align=left>b</p>",
                   "\n\r<table>\n\r<tr>\n\r<td>\n\r<p class=\"ptable\">a</p></td>\n\r</tr>\n\r</"
                   "table>\n\r<p class=\"usual\">b</p>"},
        TCleanCase{"BareParagraphGetsNoClass", "<p>a</p>", "\n\r<p>a</p>"},
        TCleanCase{"PermittedAttributesOnly",
                   "<table border=1 cellpadding=3><tr valign=top bgcolor=red><td width=5 "
                   "colspan=2>x</td></tr></table>",
                   "\n\r<table  border=\"1\">\n\r<tr  valign=\"top\">\n\r<td  "
                   "colspan=\"2\">x</td>\n\r</tr>\n\r</table>"},
        TCleanCase{"ListNumberingKept",
                   "<ol start=3 type=i class=x><li value=5 class=y>a</li></ol>",
                   "\n\r<ol  start=\"3\" type=\"i\">\n\r<li  value=\"5\">a</li></ol>"},
        TCleanCase{"DivKeepsClassHeadingLosesIt", "<div class=x><h1 class=y>T</h1></div>",
                   "\n\r<div  class=\"x\">\n\r<h1>T</h1></div>"},
        // The anchor's name becomes its id, so links into the text keep their target.
        TCleanCase{"LinkKeepsHrefNameBecomesId", "<a name=n HREF=Ch2.htm>l</a>",
                   "<a  HREF=\"Ch2.htm\" id=\"n\">l</a>"},
        TCleanCase{"KeptElementsKeepTheirId", "<p class=MsoNormal id=p1>t</p><h1 id=h>H</h1>",
                   "\n\r<p class=\"usual\" id=\"p1\">t</p>\n\r<h1  id=\"h\">H</h1>"},
        TCleanCase{"VanishingWrapperLeavesAnAnchor", "<span id=s>t</span>", "<a id=\"s\"></a>t"},
        TCleanCase{"OtherElementsKeepEveryAttribute",
                   "<center id=a style=\"color:red\" x=1 />c</center>",
                   "<center  id=\"a\" style='color:red' x=\"1\" /=\"\">c</center>"},
        TCleanCase{"FontWrapperDropped", "<p>x<font face=Arial>w</font>y</p>", "\n\r<p>xwy</p>"},
        TCleanCase{"BoldClassOfWrapperBecomesTags",
                   "<style>font.big {font-weight:bold}</style><p><font class=BIG>w</font></p>",
                   "\n\r<p><b>w</b></p>"},
        TCleanCase{"ClassStylingOfKeptElement",
                   "<style>\np.x {font-style:italic; font-weight:bold}\n</style><p class=x>t</p>",
                   "\n\r<p class=\"usual\"><b><i>t</i></b></p>"},
        TCleanCase{"RulesApplyFromTheirStyleElementOn",
                   "<p class=k>a</p><style>p.k{font-weight:bold}</style><p class=k>b</p>",
                   "\n\r<p class=\"usual\">a</p>\n\r<p class=\"usual\"><b>b</b></p>"},
        TCleanCase{"UnderlineDropped", "<u>x</u>", "x"},
        TCleanCase{"LineBreakOutsideDivDropped", "<p>a</p><br><p>b</p>",
                   "\n\r<p>a</p>\n\r<p>b</p>"},
        TCleanCase{"LineBreakInsideDivKept", "<div><br clear=all></div>",
                   "\n\r<div>\n\r<br></div>"},
        TCleanCase{"UnclosedSpanClosedByParagraph", "<p>a<span class=q>b</p>", "\n\r<p>ab</p>"},
        TCleanCase{"UnclosedBoldClosedByParagraph", "<p>a<b>b</p>", "\n\r<p>a<b>b</b></p>"},
        TCleanCase{"TwoUnclosedElementsAreNotBothClosed", "<p><i><b>x</p>", "\n\r<p><i><b>x</p>"},
        TCleanCase{"StrayClosingTags", "</font></i>x", "</i>x"},
        TCleanCase{"LineBreaksInTextBecomeBlanks", "<p>a\r\nb</p>", "\n\r<p>a  b</p>"},
        TCleanCase{"ScriptStyleAndCommentsVanish",
                   "<script>var s = \"<p>\";</script><style>p {}</style><!-- c --><%= x "
                   "%><p>t</p>",
                   "\n\r<p>t</p>"},
        TCleanCase{"DefinitionsBecomeParagraphs", "<dl><dt>T</dt><dd>D</dd></dl>",
                   "\n\r\n\r<p>T</p>\n\r<p>D</p>\n\r"},
        TCleanCase{"QuotesInValuesStayBalanced",
                   "<p><img src=\"a.jpg\"/>x<a title='say \"hi\"' href=\"b.htm\"/>y</a></p>",
                   "\n\r<p><img  src=\"a.jpg\">x<a  title=\"say &quot;hi&quot;\" "
                   "href=\"b.htm\">y</a></p>"},
        TCleanCase{"SingleElementsAreNotStacked",
                   "<p><img src=a.png alt=x title=t><hr size=2>t</p>",
                   "\n\r<p><img  src=\"a.png\" alt=\"x\"><hr>t</p>"}),
    [](const testing::TestParamInfo<TCleanCase>& info) { return std::string(info.param.Label); });

// Without a body tag ahead, the p tag passes through as text: no \n\r is put before it. Carriage
// return and line feed turn into one blank each, so \r\n gives two.
TEST(Cleaner, TextWithoutMarkupIsOneTextItem) {
    TStyleTable styles;
    TTagStack stack;
    EXPECT_EQ(CleanHtml(styles, stack, "a\r\n<p>b\r\n"), "a  <p>b  ");
}

TEST(Cleaner, ResetsTableAndStackFirst) {
    // Both objects go through two calls in turn. A rule left over from the first would wrap the
    // second page's text in b tags; instead class k gives just usual, and the stray closing b
    // stays as it was.
    TStyleTable styles;
    TTagStack stack;
    // Leaves four elements open, body, p, div and b, which is the 4 expected of TagSetTop. The
    // style element adds one rule and is not stacked.
    CleanHtml(styles, stack, "<body><style>p.k{font-weight:bold}</style><p><div><b>");
    EXPECT_EQ(styles.StyleCount, 1);
    EXPECT_EQ(stack.TagSetTop, 4);
    // Nothing carries over into the next page.
    EXPECT_EQ(CleanHtml(styles, stack, "<body><p class=k>a</p></b>"),
              "\n\r<body>\n\r<p class=\"usual\">a</p></b>");
}

TEST(Cleaner, BuildTagRecordFields) {
    struct TCase {
        std::string Markup;
        int DivDepth;
        bool Dropped;
        std::string OpenTags;
        std::string CloseTags;
        std::string CloseKey;
        bool IsClosing;
        bool IsSingle;
        bool IsSelfClosing;
    };
    // A br is kept inside a div, so depth 0 gives no record and depth 1 gives one, its name in
    // lower case. A dt opens and closes as p but keeps its own closing tag as CloseKey, so the
    // source's end tag can still be matched; a span writes nothing, yet has a key for the same
    // reason.
    const std::vector<TCase> cases = {
        {"<br>", 0, true, "", "", "", false, false, false},
        {"<BR>", 1, false, "<br>", "", "", false, true, true},
        {"<meta charset=x>", 0, false, "<meta  charset=\"x\">", "", "", false, true, false},
        {"<dt>", 0, false, "<p>", "</p>", "</dt>", false, false, false},
        {"</p>", 0, false, "</p>", "<//p>", "<//p>", true, false, false},
        {"<span class=q>", 0, false, "", "", "</span>", false, false, false},
    };
    TStyleTable styles;
    for (const TCase& c : cases) {
        THTMLParser parser;
        parser.LoadDocument("<body>" + c.Markup);
        parser.Parse();
        // Item 0 is the body tag put in front, so the tag under test is item 1.
        const std::optional<TClassTags> record =
            BuildTagRecord(styles, parser.Item(1), 0, c.DivDepth);
        ASSERT_EQ(!record, c.Dropped) << c.Markup;
        if (!record)
            continue;
        EXPECT_EQ(record->OpenTags, c.OpenTags) << c.Markup;
        EXPECT_EQ(record->CloseTags, c.CloseTags) << c.Markup;
        EXPECT_EQ(record->CloseKey, c.CloseKey) << c.Markup;
        EXPECT_EQ(record->IsClosing, c.IsClosing) << c.Markup;
        EXPECT_EQ(record->IsSingle, c.IsSingle) << c.Markup;
        EXPECT_EQ(record->IsSelfClosing, c.IsSelfClosing) << c.Markup;
    }
}

// The name tables go by lower case, so a capital P gets no break. ParagraphClass drops the given
// attributes of a p in favour of a class and hands those of other elements back unchanged.
// QuoteValue puts style in single quotes and other values in double ones, and writes the same kind
// of quote inside the value as a reference.
TEST(Cleaner, ElementTableHelpers) {
    EXPECT_EQ(LineBreakBefore("p"), "\n\r");
    EXPECT_EQ(LineBreakBefore("/dl"), "\n\r");
    EXPECT_EQ(LineBreakBefore("/p"), "");
    EXPECT_EQ(LineBreakBefore("P"), "");
    EXPECT_EQ(ClosingTagFor("td"), "</td>");
    EXPECT_EQ(ClosingTagFor("link"), "");
    EXPECT_EQ(ParagraphClass("p", 0, " id=\"x\""), "class=\"usual\"");
    EXPECT_EQ(ParagraphClass("p", -1, ""), "class=\"ptable\"");
    EXPECT_EQ(ParagraphClass("td", 1, " align=\"x\""), " align=\"x\"");
    EXPECT_EQ(QuoteValue("style", "a:b"), "'a:b'");
    EXPECT_EQ(QuoteValue("title", "it's"), "\"it's\"");
    EXPECT_EQ(QuoteValue("title", "say \"hi\""), "\"say &quot;hi&quot;\"");
    EXPECT_EQ(QuoteValue("STYLE", "font-family:'A B'"), "'font-family:&#39;A B&#39;'");
}

// The order of search decides, not the place in the text: with a closing dd before an opening one,
// the opening dd is replaced and the closing one stays. Names in capitals are left alone.
TEST(Cleaner, ReplaceDefinitionTagsReplacesOnlyTheFirstKindFound) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<dt><dt>", "<p><dt>"}, {"</dd><dd>", "</dd><p>"}, {"</dt></dd>", "</p></dd>"},
        {"x</dd>", "x</p>"},     {"<DT>", "<DT>"},
    };
    for (const auto& [text, replaced] : cases)
        EXPECT_EQ(ReplaceDefinitionTags(text), replaced) << text;
}

TEST(Cleaner, TagStackGrowsPopsInOrderAndStopsAtTheFloor) {
    TTagStack stack;
    EXPECT_EQ(stack.TagSetTop, 0);
    // Slot 0 is the floor, so twelve pushes need thirteen slots and make the three at the start
    // grow.
    EXPECT_EQ(stack.TagSets.size(), 3u);
    for (int i = 1; i <= 12; ++i)
        stack.PushTagSet("</e" + std::to_string(i) + ">", "c" + std::to_string(i), "k");
    EXPECT_EQ(stack.TagSetTop, 12);
    EXPECT_GT(stack.TagSets.size(), 12u);
    EXPECT_TRUE(stack.TopTagSetIs("</e12>"));
    for (int i = 12; i >= 1; --i) {
        const TTagsSet popped = stack.PopTagSet();
        EXPECT_EQ(popped.CloseKey, "</e" + std::to_string(i) + ">");
        EXPECT_EQ(popped.CloseTags, "c" + std::to_string(i));
    }
    // Popping at the floor gives an empty set and leaves the top at 0, so the index does not go
    // below zero.
    const TTagsSet floor = stack.PopTagSet();
    EXPECT_EQ(stack.TagSetTop, 0);
    EXPECT_TRUE(floor.CloseKey.empty());
    EXPECT_FALSE(stack.TopTagSetIs("</e1>"));
}

TEST(Cleaner, WorkingFileIsCleanedInPlaceWithCrLfLines) {
    qmtest::TScratchDir dir;
    const std::string path = dir.File("page.htm");
    qmtest::WriteFile(path, "<html><body>\n<p class=x>a\nb</p></body></html>");
    ASSERT_TRUE(ConvertHtmlWorkingFile(path));
    // The input has bare line feeds, the output CR LF pairs. A break inside text shows as two
    // blanks, and each \n\r put before an element stands in the file as two full line ends.
    EXPECT_EQ(qmtest::ReadFile(path), "<html>\r\n\r\n<body>  \r\n\r\n<p class=\"usual\">a  "
                                      "b</p>\r\n\r\n</body>\r\n\r\n</html>  \r\n");
}

TEST(Cleaner, MissingWorkingFileFailsNamingIt) {
    qmtest::TScratchDir dir;
    // The result converts to false on failure and its message must hold the path. Trying to clean
    // a missing page must not create it either.
    const TResult result = ConvertHtmlWorkingFile(dir.File("missing.htm"));
    EXPECT_FALSE(result);
    EXPECT_NE(result.Error().find(dir.File("missing.htm")), std::string::npos) << result.Error();
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.htm")));
}

} // namespace
