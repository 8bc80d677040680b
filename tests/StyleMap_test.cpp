/*
 * Checks how CSS text becomes a table of bold and italic markup, and how a parsed tag is matched
 * against that table. ReadStyleSheet fills a TStyleTable, FindStyle looks entries up by tag and
 * class, and ClassTagsFor does the lookup for a tag taken from the HTML parser. The parameterised
 * suite feeds small sheets through the first two steps, while the plain tests cover stored
 * declarations, growth and reset of the table, and the styling of parsed tags. Each test builds
 * its own table, so no entries carry over.
 */
#include "markup/UHTMLParsProc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm;

namespace {

// One tag parsed from its markup; the parser owns the text the tag views.
class TParsedTag {
public:
    // The "<body>" in front takes index 0, so the tag under test is item 1, the index Tag() asks
    // for.
    explicit TParsedTag(const std::string& markup) {
        parser_.LoadDocument("<body>" + markup);
        parser_.Parse();
    }
    const THTMLItem& Tag() const { return parser_.Item(1); }

private:
    THTMLParser parser_;
};

// Open and Close default to empty, so a lookup that must fail can leave them out, as in {"p", "y",
// false}.
struct TLookup {
    std::string Tag;
    std::string Class;
    bool Found;
    std::string Open = {};
    std::string Close = {};
};

struct TSheetCase {
    // Becomes part of the test name, so it must be unique in the suite and hold just letters and
    // digits.
    const char* Label;
    std::string Css;
    std::vector<TLookup> Lookups;
};

class StyleMapSheets : public testing::TestWithParam<TSheetCase> {};

TEST_P(StyleMapSheets, RegistersBoldAndItalicSelectors) {
    const TSheetCase& c = GetParam();
    TStyleTable styles;
    ReadStyleSheet(styles, c.Css);
    for (const TLookup& lookup : c.Lookups) {
        const THTMLStyle* style = styles.FindStyle(lookup.Tag, lookup.Class);
        // A wrong lookup ends the case here, before a null pointer could be used; an expected null
        // skips the comparison below.
        ASSERT_EQ(style != nullptr, lookup.Found) << lookup.Tag << "." << lookup.Class;
        if (style) {
            // Bold opens first and closes last, so the joined pieces nest: a style with both gives
            // "<b><i>" and "</i></b>".
            EXPECT_EQ(style->BoldOpen + style->ItalicOpen, lookup.Open);
            EXPECT_EQ(style->ItalicClose + style->BoldClose, lookup.Close);
        }
    }
}

// Names are lower-cased on the way into the table and then compared exactly, so MsoStrong is found
// as "msostrong" but not as "MsoStrong". A property and its value must stand in the same
// declaration, which is why the word Bold in a font name does not count.
INSTANTIATE_TEST_SUITE_P(
    StyleMap, StyleMapSheets,
    testing::Values(
        TSheetCase{"WordStrongClass",
                   "span.MsoStrong {font-weight:bold}",
                   {{"span", "msostrong", true, "<b>", "</b>"}, {"span", "MsoStrong", false}}},
        TSheetCase{"ItalicAndBold",
                   "p.x { font-style:italic; font-weight:bold }",
                   {{"p", "x", true, "<b><i>", "</i></b>"}}},
        TSheetCase{"SelectorList",
                   "h1, h2 ,h3 {font-weight:bold}",
                   {{"h1", "", true, "<b>", "</b>"},
                    {"h2", "", true, "<b>", "</b>"},
                    {"h3", "", true, "<b>", "</b>"}}},
        TSheetCase{"RuleOverSeveralLines",
                   "p.note\r\n{\r\nfont-style:\r\nitalic;\r\n}\r\nem.a {font-weight:bold}",
                   {{"p", "note", true, "<i>", "</i>"}, {"em", "a", true, "<b>", "</b>"}}},
        TSheetCase{"WrappedInCommentMarkers",
                   "<!--\nb.x {font-weight:bold}\n-->",
                   {{"b", "x", true, "<b>", "</b>"}}},
        TSheetCase{"WordsInDifferentDeclarations",
                   "p.y {font-weight:normal; font-family:Bold Serif}",
                   {{"p", "y", false}}},
        TSheetCase{"NumericWeightIsNotBoldButBolderIs",
                   "p.n {font-weight:700}\np.m {font-weight:bolder}",
                   {{"p", "n", false}, {"p", "m", true, "<b>", "</b>"}}},
        TSheetCase{"FirstRuleWins",
                   "p.z {font-weight:bold}\np.z {font-style:italic}",
                   {{"p", "z", true, "<b>", "</b>"}}},
        TSheetCase{"BlockCommentsRemoved",
                   "p.c /* note */ {font-style:italic /* was bold */}\n"
                   "p.k {color:red /* font-weight:bold */}",
                   {{"p", "c", true, "<i>", "</i>"}, {"p", "k", false}}},
        TSheetCase{"SelectorsAreMatchedAsText",
                   ".note {font-weight:bold}\np.a:first-line {font-style:italic}",
                   {{"", "note", true, "<b>", "</b>"},
                    {"p", "note", false},
                    {"p", "a:first-line", true, "<i>", "</i>"},
                    {"p", "a", false}}},
        TSheetCase{"RuleWithoutClosingBraceIsNotRead",
                   "p.open {font-weight:bold",
                   {{"p", "open", false}}}),
    [](const testing::TestParamInfo<TSheetCase>& info) { return std::string(info.param.Label); });

TEST(StyleMap, CollectsTrimmedDeclarations) {
    TStyleTable styles;
    ReadStyleSheet(styles, "p.d { font-weight : bold ; color:red }");
    const THTMLStyle* style = styles.FindStyle("p", "d");
    ASSERT_NE(style, nullptr);
    // Outer spaces go, spaces around the colon stay, and the last declaration gets a semicolon
    // that the sheet lacks.
    EXPECT_EQ(style->Declarations, "font-weight : bold;color:red;");
}

TEST(StyleMap, TableGrowsAndKeepsAnEmptyEntryAfterTheLast) {
    TStyleTable styles;
    EXPECT_EQ(styles.StyleCount, 0);
    EXPECT_EQ(styles.Styles.size(), 3u);
    // The fourth argument asks for italic and the fifth for bold, so c0 is italic and c1 is bold.
    for (int i = 0; i < 25; ++i)
        styles.AddStyle("p", "c" + std::to_string(i), "", i % 2 == 0, i % 2 == 1);
    ASSERT_EQ(styles.StyleCount, 25);
    // Slot 25 is read next, so the vector needs at least 26 entries.
    ASSERT_GT(styles.Styles.size(), 25u);
    EXPECT_TRUE(styles.Styles[25].TagName.empty());
    for (int i = 0; i < 25; ++i) {
        const THTMLStyle* style = styles.FindStyle("p", "c" + std::to_string(i));
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->ItalicOpen, i % 2 == 0 ? "<i>" : "");
        EXPECT_EQ(style->BoldOpen, i % 2 == 1 ? "<b>" : "");
    }
    // Tag and class are kept apart: "p" + "c1" is not "pc" + "1".
    EXPECT_EQ(styles.FindStyle("pc", "1"), nullptr);

    // Reset also gives back the grown slots: the size returns to 3, as in a new table.
    styles.ResetStyles();
    EXPECT_EQ(styles.StyleCount, 0);
    EXPECT_EQ(styles.Styles.size(), 3u);
    EXPECT_EQ(styles.FindStyle("p", "c0"), nullptr);
}

TEST(StyleMap, ClassTagsForATag) {
    TStyleTable styles;
    ReadStyleSheet(styles, "span.MsoStrong {font-weight:bold}\np.x {font-style:italic}");
    struct TCase {
        std::string Markup;
        std::string Open;
        std::string Close;
        bool Closing;
    };
    // An unknown class neither hides nor cancels a known one, whichever comes first. The tag
    // counts too: x is defined for p, so a span with that class gets nothing.
    const std::vector<TCase> cases = {
        {"<SPAN CLASS=MSOSTRONG>", "<b>", "</b>", false},
        {"<p class=x>", "<i>", "</i>", false},
        {"<p class=x class=unknown>", "<i>", "</i>", false},
        {"<p class=unknown class=x>", "<i>", "</i>", false},
        {"<span class=x>", "", "", false},
        {"<p>", "", "", false},
        {"</p>", "", "", true},
    };
    for (const TCase& c : cases) {
        const TParsedTag parsed(c.Markup);
        const TClassStyling styling = ClassTagsFor(styles, parsed.Tag());
        EXPECT_EQ(styling.Open, c.Open) << c.Markup;
        EXPECT_EQ(styling.Close, c.Close) << c.Markup;
        EXPECT_EQ(styling.Closing, c.Closing) << c.Markup;
    }
}

} // namespace
