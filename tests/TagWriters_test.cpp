/*
 * Compares what the tag writers produce from a parsed tag: a copy, an FB2 form, a page form that
 * can carry a picture size, and two forms for img tags. Markup passes through the HTML parser
 * first, so the expected strings show parsing and writing together. The parameterised suite gives
 * the same tag to three writers side by side, and the plain tests cover a replaced or dropped
 * source and the picture size.
 */
#include "markup/UHTMLParsProc.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm;

namespace {

// The tag written by markup, parsed the way every writer receives it.
class TParsedTag {
public:
    explicit TParsedTag(const std::string& markup) {
        parser_.LoadDocument("<body>" + markup);
        parser_.Parse();
    }
    // Item 0 is the "<body>" added by the constructor. The item belongs to parser_, so the
    // reference is good for as long as this object lives.
    const THTMLItem& Tag() const { return parser_.Item(1); }

private:
    THTMLParser parser_;
};

struct TWriterCase {
    // Ends up in the test name, so no spaces or punctuation.
    const char* Label;
    std::string Markup;
    std::string Copy;
    std::string Fb2;
    std::string Page = {}; // WritePageTag without a picture size, when not Copy
};

class TagWritersPieces : public testing::TestWithParam<TWriterCase> {};

TEST_P(TagWritersPieces, WriteEachParameter) {
    const TWriterCase& c = GetParam();
    const TParsedTag parsed(c.Markup);
    EXPECT_EQ(WriteCopyTag(parsed.Tag()), c.Copy);
    EXPECT_EQ(WriteFb2Tag(parsed.Tag()), c.Fb2);
    EXPECT_EQ(WritePageTag(parsed.Tag(), TResizedImage{}), c.Page.empty() ? c.Copy : c.Page);
}

// The copy puts a style value in single quotes and other values in double quotes, with inner
// double quotes written as &quot;. The FB2 form uses double quotes for style too. Lower-casing
// touches ASCII letters alone: in "ÄB Жук" just the B changes.
INSTANTIATE_TEST_SUITE_P(
    TagWriters, TagWritersPieces,
    testing::Values(TWriterCase{"NoParameters", "<P>", "<p>", "<p>"},
                    TWriterCase{"SlashParameter", "<br />", "<br />", "<br /=\"\">", "<br / />"},
                    TWriterCase{"NamesAndValuesLowerCased", "<A HREF=Chapter2.htm>",
                                "<a href=\"chapter2.htm\">", "<a href=\"chapter2.htm\">"},
                    TWriterCase{"StyleQuoting", "<p style=\"Color:Red\">", "<p style='color:red'>",
                                "<p style=\"color:red\">"},
                    TWriterCase{"EmptyValue", "<td nowrap>", "<td nowrap=\"\">",
                                "<td nowrap=\"\">"},
                    TWriterCase{"ClosedDirectlyAfterQuote", "<a href=\"x.htm\"/>",
                                "<a href=\"x.htm\"/>", "<a href=\"x.htm\"/>"},
                    TWriterCase{"QuoteInsideValue", "<a title=\"x\"Y>", "<a title=\"x&quot;y\">",
                                "<a title=\"x\" y>"},
                    TWriterCase{"QuotesInsideQuotedValue", "<p title='say \"Hi\"'>",
                                "<p title=\"say &quot;hi&quot;\">", "<p title=\"say \" hi&quot;>"},
                    TWriterCase{"OnlyAsciiLetters", "<p title=\"ÄB Жук\">", "<p title=\"Äb Жук\">",
                                "<p title=\"Äb Жук\">"}),
    [](const testing::TestParamInfo<TWriterCase>& info) { return std::string(info.param.Label); });

TEST(TagWriters, ImportedImgTagTakesTheNewSource) {
    struct TCase {
        std::string Markup;
        std::string NewSrc;
        std::string Written;
    };
    // Each src present is replaced, so two stay two, but none is added where the tag has none. The
    // new source is lower-cased like other values: page/A_B.jpg becomes page/a_b.jpg. A tag other
    // than img gives an empty string.
    const std::vector<TCase> cases = {
        {"<IMG SRC=\"A B.JPG\" ALT=\"Pic\">", "page/A_B.jpg",
         "<img src=\"page/a_b.jpg\" alt=\"pic\" />"},
        {"<img style=\"x:y\" src=a.png src=b.png>", "n.png",
         "<img style=\"x:y\" src=\"n.png\" src=\"n.png\" />"},
        {"<img alt=x>", "n.png", "<img alt=\"x\" />"},
        {"<p src=a.png>", "n.png", ""},
    };
    for (const TCase& c : cases) {
        const TParsedTag parsed(c.Markup);
        EXPECT_EQ(WriteImportedImgTag(parsed.Tag(), c.NewSrc), c.Written) << c.Markup;
    }
    const TParsedTag parsed("<img src=a.png alt=x>");
    EXPECT_EQ(WriteImgTagWithoutSrc(parsed.Tag()), "<img alt=\"x\" />");
}

TEST(TagWriters, PageTagCarriesThePictureSize) {
    struct TCase {
        std::string Markup;
        int Width;
        int Height;
        std::string Written;
    };
    // A size already in the tag is overwritten where it stands, and a missing one is added at the
    // end, width before height: height=10 with 300 by 200 gives height 200, then width 300. A zero
    // leaves that side alone, so 0 by 40 keeps width 10 and adds height 40. The table and hr tags
    // take no size.
    const std::vector<TCase> cases = {
        {"<img src=a.jpg height=10>", 300, 200,
         "<img src=\"a.jpg\" height=\"200\" width=\"300\" />"},
        {"<img src=a.jpg>", 300, 200, "<img src=\"a.jpg\" width=\"300\" height=\"200\" />"},
        {"<IMG WIDTH=5 SRC=a.jpg HEIGHT=7>", 30, 20,
         "<img width=\"30\" src=\"a.jpg\" height=\"20\" />"},
        {"<img src=a.jpg width=10>", 0, 0, "<img src=\"a.jpg\" width=\"10\" />"},
        {"<img src=a.jpg width=10>", 0, 40, "<img src=\"a.jpg\" width=\"10\" height=\"40\" />"},
        {"<table width=50%>", 300, 200, "<table width=\"50%\">"},
        {"<hr>", 300, 200, "<hr />"},
        {"<BR>", 0, 0, "<br />"},
        {"<br/>", 0, 0, "<br/>"},
    };
    for (const TCase& c : cases) {
        const TParsedTag parsed(c.Markup);
        TResizedImage image;
        image.Width = c.Width;
        image.Height = c.Height;
        EXPECT_EQ(WritePageTag(parsed.Tag(), image), c.Written) << c.Markup;
    }
}

} // namespace
