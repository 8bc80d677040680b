/*
 * Checks the HTML parser by comparing what it produces with plain strings. Each test loads a
 * document into a THTMLParser, calls Parse and reads the items back, mostly through DescribeAll,
 * which turns every item into one short line, so a failure prints as readable text. The token
 * table covers how markup splits into items and which errors reach OnError. The item tests cover
 * views, parameters and the state kept between parses. The last group checks PrepareLines, which
 * brings line ends to CR LF before a text is loaded.
 */
#include "markup/HTMLPars.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace qm;

namespace {

// One line per item: T[text], C[comment], S[server script], or
// <name param=[value] ...> for a tag.
std::string Describe(const THTMLItem& item) {
    switch (item.Kind()) {
    case THTMLItemKind::THTMLText:
        return "T[" + item.Text() + "]";
    case THTMLItemKind::THTMLComment:
        return "C[" + item.Text() + "]";
    case THTMLItemKind::THTMLServerScript:
        return "S[" + item.Text() + "]";
    case THTMLItemKind::THTMLTag: {
        std::string out = "<" + item.NameText();
        // A parameter without a value and one with an empty value both print as name=[], so the
        // tables below cannot tell them apart.
        for (const THTMLParam& param : item.Params())
            out += " " + param.NameText() + "=[" + param.ValueText() + "]";
        return out + ">";
    }
    }
    // The switch names its four kinds without a default, so this is reached only by a kind outside
    // them, and "?" then fails the comparison instead of passing as some other item.
    return "?";
}

std::vector<std::string> DescribeAll(const THTMLParser& parser) {
    std::vector<std::string> out;
    for (const THTMLItem& item : parser.Items())
        out.push_back(Describe(item));
    return out;
}

using TErrors = std::vector<std::pair<std::string, std::string>>;

// One row of the token table: the document to parse, the described items in document order, and
// the (message, context) pairs in the order OnError must receive them. An empty errors list means
// the handler must not be called at all.
struct TTokenCase {
    const char* label;
    std::string document;
    std::vector<std::string> items;
    TErrors errors;
};

class HTMLParsTokens : public testing::TestWithParam<TTokenCase> {};

TEST_P(HTMLParsTokens, YieldsItemsAndErrors) {
    const TTokenCase& c = GetParam();
    THTMLParser parser;
    TErrors errors;
    // The handler keeps a reference to errors, so the list has to live as long as the parser may
    // still call it. Parse reports through this function and goes on to return normally, which is
    // why items can be compared after an error as well.
    parser.OnError = [&errors](const std::string& message, const std::string& context) {
        errors.emplace_back(message, context);
    };
    parser.LoadDocument(c.document);
    parser.Parse();
    EXPECT_EQ(DescribeAll(parser), c.items);
    EXPECT_EQ(errors, c.errors);

    // Without a handler the same items come out and nothing throws.
    THTMLParser silent;
    // This parser is filled by assigning to its buffer through Document() instead of calling
    // LoadDocument, so both ways of supplying a text must give the same items.
    silent.Document() = c.document;
    silent.Parse();
    EXPECT_EQ(DescribeAll(silent), c.items);
}

// Where a document holds none of the probe words, here html, body or script right after a "<", it
// stays one text item. That is why most rows begin with <html>. Error contexts run from the place
// of trouble: "<html>a<" reports "<", and a script without its end tag reports all that follows
// the opening tag. Values lose at most one quote at each end, of either kind: x"" becomes x", and
// "x"'y' becomes x"'y.
const std::vector<TTokenCase> TokenCases = {
    {"NoProbeWordIsOneText", "a<b>c<p class=x>d", {"T[a<b>c<p class=x>d]"}, {}},
    {"ProbeWordWithoutLessThanIsText", "html script body <htm>", {"T[html script body <htm>]"}, {}},
    {"ProbeIsCaseInsensitive", "x<BoDy>y", {"T[x]", "<BoDy>", "T[y]"}, {}},
    {"ProbeFindsScriptLateInDocument",
     "a<b>c<sCRIPT>1<2</script>",
     {"T[a]", "<b>", "T[c]", "<sCRIPT>", "T[1<2]", "</script>"},
     {}},
    {"EmptyDocument", "", {}, {}},
    {"TextBetweenTags", "<html>a<b>c", {"<html>", "T[a]", "<b>", "T[c]"}, {}},
    {"AdjacentTagsHaveNoEmptyText", "<html><p><b>", {"<html>", "<p>", "<b>"}, {}},
    {"EmptyBracketsAddNothing", "<html>a<>b", {"<html>", "T[a]", "T[b]"}, {}},
    {"ScriptBodyIsOneText",
     "<html><script>if (a < b) s = \"</p>\";</script>x",
     {"<html>", "<script>", "T[if (a < b) s = \"</p>\";]", "</script>", "T[x]"},
     {}},
    {"UpperCaseScript",
     "<HTML><SCRIPT>a<b>'c'</SCRIPT>",
     {"<HTML>", "<SCRIPT>", "T[a<b>'c']", "</SCRIPT>"},
     {}},
    {"StyleBodyIsOneText",
     "<html><style>p > a { content: \"<b>\" }</style><p>",
     {"<html>", "<style>", "T[p > a { content: \"<b>\" }]", "</style>", "<p>"},
     {}},
    {"EmptyScriptBody", "<html><script></script>", {"<html>", "<script>", "</script>"}, {}},
    {"EmptyComment", "<html><!---->x", {"<html>", "C[]", "T[x]"}, {}},
    {"CommentClosedByItsOwnDashes", "<html><!-->x", {"<html>", "C[]", "T[x]"}, {}},
    {"CommentKeepsMarkupInside", "<html><!-- <p a=\"-->", {"<html>", "C[ <p a=\"]"}, {}},
    {"Doctype", "<!DOCTYPE html><html>", {"<!DOCTYPE html=[]>", "<html>"}, {}},
    {"ServerScript", "<html><%= x %>", {"<html>", "S[= x ]"}, {}},
    {"QuotedGreaterThanInValue",
     "<html><a title=\"x>y\" href=z>",
     {"<html>", "<a title=[x>y] href=[z]>"},
     {}},
    {"BackslashQuoteInsideQuotes",
     "<html><a title=\"a\\\"b\" c=d>",
     {"<html>", "<a title=[a\\\"b] c=[d]>"},
     {}},
    {"BareParamWithBlankBeforeBracket", "<html><td nowrap >", {"<html>", "<td nowrap=[]>"}, {}},
    {"BareParamWithoutBlank", "<html><td nowrap>", {"<html>", "<td nowrap=[]>"}, {}},
    {"SingleQuotedValue",
     "<html><img src=a.jpg alt='x y'>",
     {"<html>", "<img src=[a.jpg] alt=[x y]>"},
     {}},
    {"BareParamJoinsNextName",
     "<html><td nowrap class=x>",
     {"<html>", "<td nowrap class=[x]>"},
     {}},
    {"BlanksAroundEquals",
     "<html><p class = \"a b\"\r\n id=\r\nq>",
     {"<html>", "<p class=[a b] id=[q]>"},
     {}},
    {"OneQuoteDroppedAtEachEndWhateverItsKind",
     "<html><p a=x\"\" b='\"z' c=\"x\"'y'>",
     {"<html>", "<p a=[x\"] b=[\"z] c=[x\"'y]>"},
     {}},
    {"SlashWithoutBlankIsPartOfName", "<html><br/>", {"<html>", "<br/>"}, {}},
    {"SlashAfterBlankIsParam", "<html><br />", {"<html>", "<br /=[]>"}, {}},
    {"SlashAfterClosingQuoteStaysInValue",
     "<html><img src=\"x\"/>",
     {"<html>", "<img src=[x\"/]>"},
     {}},
    {"KeyNotDefined",
     "<html><p =x>t",
     {"<html>", "<p>", "T[t]"},
     {{"key not defined in tag", "<p =x>"}}},
    {"KeyNotDefinedThenNextParam",
     "<html><p =x id=y>",
     {"<html>", "<p id=[y]>"},
     {{"key not defined in tag", "<p =x id=y>"}}},
    {"UnterminatedTagAtEnd",
     "<html>a<b>c<p class=\"x>",
     {"<html>", "T[a]", "<b>", "T[c]"},
     {{"> not found", "<p class=\"x>"}}},
    {"UnterminatedCommentAtEnd",
     "<html>a<!-- b ->",
     {"<html>", "T[a]"},
     {{"> not found", "<!-- b ->"}}},
    {"UnterminatedServerScriptAtEnd", "<html><% x >", {"<html>"}, {{"> not found", "<% x >"}}},
    {"LessThanIsLastCharacter", "<html>a<", {"<html>", "T[a]"}, {{"> not found", "<"}}},
    {"SelfClosingScriptWithoutClosingTag",
     "<html><script src=\"x.js\"/><p>after</p>",
     {"<html>", "<script src=[x.js\"/]>"},
     {{"</script> not match", "<p>after</p>"}}},
    {"ScriptTagAtEndOfDocument",
     "<html><script>",
     {"<html>", "<script>"},
     {{"</script> not match", ""}}},
    {"StyleWithoutClosingTag",
     "<html><STYLE>p{}",
     {"<html>", "<STYLE>"},
     {{"</style> not match", "p{}"}}},
    {"HighBytesAreNotFolded", "<html><\xC9 \xE9=\"\xC9\">", {"<html>", "<\xC9 \xE9=[\xC9]>"}, {}},
};

INSTANTIATE_TEST_SUITE_P(HTMLPars, HTMLParsTokens, testing::ValuesIn(TokenCases),
                         [](const testing::TestParamInfo<TTokenCase>& info) {
                             // The label becomes the last part of the test's name, so GoogleTest
                             // needs it to be unique in the table and made of letters, digits and
                             // underscores.
                             return std::string(info.param.label);
                         });

TEST(HTMLParsItems, KindsAndViewsArePreciseForReaders) {
    THTMLParser parser;
    parser.LoadDocument("<html>\r\n<p class=\"c\">x</p><!--n--><%s%>");
    parser.Parse();
    const std::vector<THTMLItemKind> expected = {
        THTMLItemKind::THTMLTag,         THTMLItemKind::THTMLText, THTMLItemKind::THTMLTag,
        THTMLItemKind::THTMLText,        THTMLItemKind::THTMLTag,  THTMLItemKind::THTMLComment,
        THTMLItemKind::THTMLServerScript};
    std::vector<THTMLItemKind> kinds;
    for (const THTMLItem& item : parser.Items())
        kinds.push_back(item.Kind());
    // A fatal check, because the code below picks items by fixed index: 1 is the line break, 2 the
    // <p> tag, 4 its end tag, 5 the comment and 6 the server script.
    ASSERT_EQ(kinds, expected);

    const THTMLItem& p = parser.Item(2);
    EXPECT_TRUE(p.IsTag());
    EXPECT_FALSE(p.IsText());
    EXPECT_EQ(p.Name(), "p");
    // The raw text of a tag is all that stands between its angle brackets, quotes included, while
    // the parameter's Value has lost its quotes.
    EXPECT_EQ(p.RawText(), "p class=\"c\"");
    ASSERT_EQ(p.Params().size(), 1u);
    EXPECT_EQ(p.Params()[0].Name, "class");
    EXPECT_EQ(p.Params()[0].Value, "c");

    const THTMLItem& text = parser.Item(1);
    EXPECT_TRUE(text.IsText());
    // White space between two tags is kept as a text item and not dropped. The checks after it
    // show that the tag accessors give empty results on a text item.
    EXPECT_EQ(text.Text(), "\r\n");
    EXPECT_TRUE(text.Name().empty());
    EXPECT_TRUE(text.RawText().empty());
    EXPECT_TRUE(text.Params().empty());
    EXPECT_TRUE(parser.Item(4).Params().empty());
    EXPECT_TRUE(parser.Item(5).IsComment());
    EXPECT_TRUE(parser.Item(6).IsServerScript());

    // Views point into the parser's own buffer.
    const std::string& doc = parser.Document();
    // A view with storage of its own would fall outside this range. The upper bound is inclusive
    // because a view may end exactly where the buffer ends.
    for (const THTMLItem& item : parser.Items()) {
        EXPECT_GE(item.View().data(), doc.data());
        EXPECT_LE(item.View().data() + item.View().size(), doc.data() + doc.size());
    }
    // Count() is one past the last valid index, so it is the smallest index that must throw. The
    // cast to void marks the result as deliberately unused.
    EXPECT_THROW(static_cast<void>(parser.Item(parser.Count())), std::out_of_range);
}

TEST(HTMLParsItems, ParamsSurviveListGrowthAcrossManyTags) {
    // Many tags force the parameter list to reallocate while parsing; every
    // tag must still see its own parameters afterwards.
    std::string doc = "<html>";
    // Two parameters on each of 2000 tags make 4000 entries. The tags touch one another, so no
    // text items come between them and the count is 2000 plus the leading <html>.
    for (int i = 0; i < 2000; ++i)
        doc += "<a n=" + std::to_string(i) + " m=x>";
    THTMLParser parser;
    parser.LoadDocument(doc);
    parser.Parse();
    ASSERT_EQ(parser.Count(), 2001u);
    for (int i = 0; i < 2000; ++i) {
        // Item 0 is <html>, so tag number i is item i + 1: for i = 0 that is "<a n=0 m=x>" at
        // index 1.
        const auto params = parser.Item(static_cast<std::size_t>(i) + 1).Params();
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0].Value, std::to_string(i));
        EXPECT_EQ(params[1].Name, "m");
    }
}

TEST(HTMLParsItems, ReparseAndReloadReplaceItems) {
    THTMLParser parser;
    parser.LoadDocument("<html><a x=1>t");
    parser.Parse();
    // Parsing the same buffer again must start from an empty list; if items were appended, six
    // would come out here instead of three.
    parser.Parse();
    EXPECT_EQ(DescribeAll(parser), (std::vector<std::string>{"<html>", "<a x=[1]>", "T[t]"}));

    // Loading alone already drops the old items, before any Parse. Their views point into the
    // buffer that has just been replaced.
    parser.LoadDocument("<body>");
    EXPECT_EQ(parser.Count(), 0u);
    parser.Parse();
    EXPECT_EQ(DescribeAll(parser), (std::vector<std::string>{"<body>"}));

    parser.Clear();
    EXPECT_TRUE(parser.Items().empty());
}

TEST(HTMLParsItems, CurrentTagNameResetsBetweenParses) {
    // A parse that stopped inside a script must not leave the next one in
    // script mode.
    THTMLParser parser;
    parser.LoadDocument("<html><script>");
    parser.Parse();
    parser.LoadDocument("<html>a<b>c");
    parser.Parse();
    EXPECT_EQ(DescribeAll(parser), (std::vector<std::string>{"<html>", "T[a]", "<b>", "T[c]"}));
}

struct TLinesCase {
    std::string input;
    std::string expected;
};

class HTMLParsPrepareLines : public testing::TestWithParam<TLinesCase> {};

TEST_P(HTMLParsPrepareLines, EndsEveryLineWithCrLf) {
    // The parameter is const, so this call cannot use up the input. The second call gets a
    // temporary copy, which PrepareLines is free to take over, and the result must be the same.
    EXPECT_EQ(PrepareLines(GetParam().input), GetParam().expected);
    // A text handed over whole takes the short way only when already prepared.
    EXPECT_EQ(PrepareLines(std::string(GetParam().input)), GetParam().expected);
}

// CR LF, a lone CR and a lone LF each end one line. So "\n\r" is two line ends, while "\r\r\n" is
// a CR followed by a CR LF, also two. A last line without an end gets one, but an empty text stays
// empty. The row with a zero byte gives its lengths explicitly, since a string built from the bare
// literal would stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    HTMLPars, HTMLParsPrepareLines,
    testing::Values(TLinesCase{"", ""}, TLinesCase{"a", "a\r\n"}, TLinesCase{"a\r\n", "a\r\n"},
                    TLinesCase{"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
                    TLinesCase{"\n\r", "\r\n\r\n"}, TLinesCase{"\r\r\n", "\r\n\r\n"},
                    TLinesCase{"a\n\n", "a\r\n\r\n"}, TLinesCase{"\n", "\r\n"},
                    TLinesCase{std::string("x\0y", 3), std::string("x\0y\r\n", 5)},
                    TLinesCase{"\r\n", "\r\n"}, TLinesCase{"a\r\nb\r\n", "a\r\nb\r\n"},
                    TLinesCase{"a\r\n\r", "a\r\n\r\n"}, TLinesCase{"\na\r\n", "\r\na\r\n"},
                    TLinesCase{"a\nb\r\n", "a\r\nb\r\n"}, TLinesCase{"a\rb\r\n", "a\r\nb\r\n"}));

// The input becomes "<html>\r\n<p>a</p>\r\n", and the line end added after </p> lies outside any
// tag, so it comes out as a last text item.
TEST(HTMLParsPrepareLines, PreparedDocumentEndsInTextItem) {
    THTMLParser parser;
    parser.LoadDocument(PrepareLines("<html>\n<p>a</p>"));
    parser.Parse();
    EXPECT_EQ(DescribeAll(parser),
              (std::vector<std::string>{"<html>", "T[\r\n]", "<p>", "T[a]", "</p>", "T[\r\n]"}));
}

} // namespace
