/*
 * Follows a list of style sheets from the link lines that name them to the files copied into the
 * book. StyleLinks builds text from a one-line template and calls back when that template is
 * missing. CopyStylesAndFonts brings sheets and the fonts they name from the templates folder into
 * OEBPS, and reports new files through a callback. The fonts come from a line-based search for
 * url(...), which is tested on its own together with the comment stripping. The tests work in
 * scratch folders, and the copy fixture fills one with the default sheet and the embedded fonts
 * before each test.
 */
#include "core/UStyles.h"

#include "jobs/LogLines.h"
#include "resources/EmbeddedResources.h"
#include "tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace qm;
using qmtest::ReadFile;
using qmtest::TScratchDir;
using qmtest::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string BuiltInLink = "<link rel=\"stylesheet\" href=\"#pagestyle#\" type=\"text/css\"/>";

std::string LinkTo(const std::string& name) {
    return "<link rel=\"stylesheet\" href=\"" + name + "\" type=\"text/css\"/>";
}

// Written relative to the folder of the sheet, which is also how the sheet names them, so one set
// serves both the copy test and the scan test.
const std::set<std::string> SerifAndSansFonts = {
    "fonts/LiberationSerif-Regular.ttf", "fonts/LiberationSerif-Italic.ttf",
    "fonts/LiberationSerif-Bold.ttf",    "fonts/LiberationSerif-BoldItalic.ttf",
    "fonts/LiberationSans-Regular.ttf",  "fonts/LiberationSans-Italic.ttf",
    "fonts/LiberationSans-Bold.ttf",     "fonts/LiberationSans-BoldItalic.ttf"};

// Every file below `root`, relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
    // Opening and stepping report errors through ec, so a missing root gives an empty set. Folders
    // are not listed, so an empty OEBPS gives an empty set as well.
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), root).string());
    return files;
}

} // namespace

// --- Link lines -------------------------------------------------------------

struct TStyleLinksCase {
    const char* Label;
    std::vector<std::string> CssList;
    std::string Expected;
};

TEST(StylesLinks, BuildsOneLinePerStyleSheet) {
    TScratchDir dir;
    // A link keeps just the last part of the path. Links are joined by a line break, except after
    // an empty entry: {"a.css", "", "b.css"} gives two links with nothing between them, and a
    // leading "" adds nothing.
    const std::vector<TStyleLinksCase> cases = {
        {"leading separator", {"", "style.css"}, LinkTo("style.css")},
        {"two sheets in order",
         {"", "/home/u/templates/b.css", "/x/a.css"},
         LinkTo("b.css") + "\n" + LinkTo("a.css")},
        {"empty entry restarts the line",
         {"a.css", "", "b.css"},
         LinkTo("a.css") + LinkTo("b.css")},
        {"no sheet", {"", ""}, ""},
        {"a name is attribute text", {"/t/a&b\".css"}, LinkTo("a&amp;b&quot;.css")},
        {"a folder is no sheet", {"/t/..", "/t/"}, ""},
    };
    for (const auto& c : cases) {
        int restored = 0;
        // The template path does not exist, so the callback must be told LinkRel once per call,
        // however many sheets are listed and even when no link results.
        const std::string links =
            StyleLinks(dir.File("missing.html"), c.CssList, [&](TTemplateKind kind) {
                EXPECT_EQ(kind, TTemplateKind::LinkRel);
                ++restored;
            });
        EXPECT_EQ(links, c.Expected) << c.Label;
        EXPECT_EQ(restored, 1) << c.Label;
    }
}

TEST(StylesLinks, UsesFirstNonEmptyTemplateLine) {
    TScratchDir dir;
    // The blank lines and the outer spaces are dropped, and the second tag is ignored. Both
    // spellings of the placeholder are filled, because the match ignores case.
    WriteFile(dir.File("linkrel.html"),
              "\n   \n  <link href=\"#PageStyle#\" title=\"#pagestyle#\"/>  \n"
              "<ignored/>\n");
    bool restored = false;
    EXPECT_EQ(StyleLinks(dir.File("linkrel.html"), {"", "s.css"},
                         [&](TTemplateKind) { restored = true; }),
              "<link href=\"s.css\" title=\"s.css\"/>");
    EXPECT_FALSE(restored);
}

// --- Copying into the book --------------------------------------------------

class StylesCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // Both paths end in a slash because the tests append file names straight to them.
        Templates = Dir.Dir() + "templates/";
        Oebps = Dir.Dir() + "epub/OEBPS/";
        fs::create_directories(Oebps);
        WriteFile(Templates + "style.css", std::string(DefaultStyleSheetText()));
        for (const TEmbeddedFile& font : EmbeddedFonts())
            WriteFile(Templates + "fonts/" + std::string(font.Name), std::string(font.Data));
    }

    void Copy(const std::vector<std::string>& cssList) {
        CopyStylesAndFonts(cssList, Templates, Oebps,
                           [this](const std::string& path) { Registered.push_back(path); });
    }

    TScratchDir Dir;
    std::string Templates;
    std::string Oebps;
    // Paths from the callback in call order, gathered over all Copy calls of a test. A vector
    // keeps repeats that a set would hide.
    std::vector<std::string> Registered;
};

TEST_F(StylesCopy, DefaultSheetBringsEightFontsOnceHoweverOftenCalled) {
    // Ten calls with the same list behave like ten pages sharing a sheet: the first brings nine
    // files, and the later ones find them in place.
    for (int page = 0; page < 10; ++page)
        Copy({"", Templates + "style.css"});

    std::set<std::string> expected = SerifAndSansFonts;
    expected.insert("style.css");
    EXPECT_EQ(FilesBelow(Oebps), expected);

    std::set<std::string> registered;
    for (const std::string& path : Registered)
        registered.insert(fs::relative(path, Oebps).string());
    // The size is compared as well as the set, since the set alone would look right even if a file
    // were registered on each call.
    EXPECT_EQ(Registered.size(), expected.size());
    EXPECT_EQ(registered, expected);

    EXPECT_EQ(ReadFile(Oebps + "fonts/LiberationSans-BoldItalic.ttf"),
              ReadFile(Templates + "fonts/LiberationSans-BoldItalic.ttf"));
}

TEST_F(StylesCopy, ExistingTargetIsNeitherOverwrittenNorRegistered) {
    WriteFile(Oebps + "style.css", "kept");
    Copy({"style.css"});
    EXPECT_EQ(ReadFile(Oebps + "style.css"), "kept");
    // What the sheet in the book names is not known, so nothing is brought in for it.
    EXPECT_TRUE(Registered.empty());
}

// Sheets are taken from the top level of the templates folder, so one in extra/ is not copied. Its
// link still appears, because a link needs no more than the file name.
TEST_F(StylesCopy, SheetInSubfolderIsLinkedButNotCopied) {
    WriteFile(Templates + "extra/other.css",
              "@font-face {\n src: url(fonts/LiberationMono-Regular.ttf);\n}\n");
    Copy({"", Templates + "extra/other.css"});
    EXPECT_TRUE(Registered.empty());
    EXPECT_TRUE(FilesBelow(Oebps).empty());
    // An empty callback is accepted here even though the template file is missing.
    EXPECT_EQ(StyleLinks(Templates + "missing", {"", Templates + "extra/other.css"}, {}),
              LinkTo("other.css"));
}

// The scanner hands a url on with its quotes, so the copy step has to remove them before it looks
// for the font.
TEST_F(StylesCopy, QuotedUrlNamesItsFont) {
    WriteFile(Templates + "quoted.css",
              "@font-face {\n  src: url('fonts/LiberationSerif-Bold.ttf');\n}\n");
    Copy({"quoted.css"});
    // The order matters in this comparison: the font is registered before the sheet that names it.
    EXPECT_EQ(Registered, (std::vector<std::string>{Oebps + "fonts/LiberationSerif-Bold.ttf",
                                                    Oebps + "quoted.css"}));
    EXPECT_EQ(ReadFile(Oebps + "fonts/LiberationSerif-Bold.ttf"),
              ReadFile(Templates + "fonts/LiberationSerif-Bold.ttf"));
}

TEST_F(StylesCopy, UrlLeavingTheFoldersIsSkippedAndLoggedOnce) {
    // These two files lie in fonts/ under the last names used in the urls below. Code that cut a
    // url down to its file name would find them, copy them and fail the test.
    WriteFile(Templates + "fonts/secret.ttf", "x");
    WriteFile(Templates + "fonts/passwd", "x");
    WriteFile(Templates + "evil.css", "@font-face {\n  src: url(../secret.ttf);\n}\n"
                                      "@font-face {\n  src: url(fonts/../../secret.ttf);\n}\n"
                                      "@font-face {\n  src: url(/tmp/passwd);\n}\n");
    // The log is shared, so lines written before this point are left out by position.
    const std::size_t logStart = LogLines().Count();
    Copy({"evil.css"});
    Copy({"evil.css"});

    EXPECT_EQ(Registered, std::vector<std::string>{Oebps + "evil.css"});
    // Listed from epub, one level above OEBPS, so a file that escaped through "../" would show up
    // as well.
    EXPECT_EQ(FilesBelow(Dir.Path() / "epub"), std::set<std::string>{"OEBPS/evil.css"});
    const auto log = LogLines().LinesFrom(logStart);
    // Two copies of a sheet with three such urls give three lines, not six, in the order of the
    // sheet.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_THAT(log[0], ::testing::HasSubstr("../secret.ttf"));
    EXPECT_THAT(log[1], ::testing::HasSubstr("fonts/../../secret.ttf"));
    EXPECT_THAT(log[2], ::testing::HasSubstr("/tmp/passwd"));
}

TEST_F(StylesCopy, MissingTemplatesFolderCopiesNothing) {
    fs::remove_all(Templates);
    Copy({"", "style.css"});
    EXPECT_TRUE(Registered.empty());
    EXPECT_TRUE(FilesBelow(Oebps).empty());
}

// --- The url scanner --------------------------------------------------------

struct TScanCase {
    const char* Label;
    std::string Css;
    std::vector<std::string> Expected;
};

TEST(StylesScan, FindsUrlsOfMultiLineBlocks) {
    // At each line the scan looks at the block text gathered from the lines before it and reports
    // the first url there. A url is therefore repeated for each later line up to the closing one,
    // and a url on the closing line is not seen. A split url gives "" while just "url(" has been
    // gathered, then "c.ttf" one line later.
    const std::vector<TScanCase> cases = {
        {"url before the closing line", "@font-face {\n src: url(a.ttf);\n}\n", {"a.ttf"}},
        {"repeated for every later line of the block",
         "@font-face {\n src: url(a.ttf);\n font-weight: bold;\n}\n",
         {"a.ttf", "a.ttf"}},
        {"one-line block", "@font-face { src: url(a.ttf); }\n", {}},
        {"url on the closing line", "@font-face {\n src: url(a.ttf); }\n", {}},
        {"url on the opening line", "a { src: url(d.ttf);\n}\n", {"d.ttf"}},
        {"quotes stay", "a {\n src: url( 'q.ttf' );\n}\n", {"'q.ttf'"}},
        {"upper-case URL", "a {\n src: URL(u.ttf);\n}\n", {}},
        {"no closing parenthesis", "a {\n src: url( b.ttf ;\n}\n", {"b.ttf"}},
        {"only the first url", "a {\n src: url(one.ttf), url(two.ttf);\n}\n", {"one.ttf"}},
        {"url split over lines", "a {\n src: url(\n c.ttf);\n}\n", {"", "c.ttf"}},
        {"inline comment", "a {\n src: /* url(x.ttf) */ url(c.ttf);\n}\n", {"c.ttf"}},
        {"commented block", "/*\na {\n src: url(x.ttf);\n}\n*/\n", {}},
        {"CR LF and CR line ends",
         "a {\r\n src: url(e.ttf);\r\n}\rb {\r src: url(f.ttf);\r}",
         {"e.ttf", "f.ttf"}},
        {"no url", "body {\n margin: 0;\n}\n", {}},
    };
    TScratchDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.File("t.css"), c.Css);
        std::vector<std::string> found;
        ScanCssUrls(dir.File("t.css"), found);
        EXPECT_EQ(found, c.Expected) << c.Label;
    }
}

TEST(StylesScan, DefaultSheetNamesExactlyTheSerifAndSansFonts) {
    TScratchDir dir;
    WriteFile(dir.File("style.css"), std::string(DefaultStyleSheetText()));
    std::vector<std::string> found;
    // The folder of a listed sheet is ignored: "/elsewhere/style.css" is read as style.css from
    // the scratch folder. The empty entry and the missing sheet add nothing. The result is
    // compared as a set because the scan may repeat a url.
    CollectFontUrls({"", "/elsewhere/style.css", "missing.css"}, dir.Dir(), found);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), SerifAndSansFonts);
}

TEST(StylesScan, MissingFileAddsNothing) {
    // The entry put in beforehand shows that a file that cannot be read leaves earlier results
    // alone.
    std::vector<std::string> found{"kept"};
    ScanCssUrls("/nonexistent/quillmint/x.css", found);
    EXPECT_EQ(found, std::vector<std::string>{"kept"});
}

TEST(StylesComments, DepthCarriesAcrossLines) {
    struct TStep {
        std::string Line;
        std::string Kept;
        int Depth;
    };
    const std::vector<TStep> steps = {
        {"a /* b", "a ", 1},     {"c", "", 1},
        {"d */ e", " e", 0},     {"f /* g */ h /* i */ j", "f  h  j", 0},
        {"k */ l", "k */ l", 0}, {"/* m /* n */ o", " o", 0},
    };
    int depth = 0;
    // Starts with other text to show that the call replaces the string and does not append to it.
    std::string kept = "stale";
    for (const auto& step : steps) {
        StripCssComments(step.Line, kept, depth);
        EXPECT_EQ(kept, step.Kept) << step.Line;
        EXPECT_EQ(depth, step.Depth) << step.Line;
    }
}

TEST(StylesComments, CleanPiece) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!-- p { -->", " p { "}, {"<!--<!--x-->-->", "<!--x-->"}, {"a /* b */ c", "a   c"},
        {"a /* b", "a "},          {"x */ y /* z", "x */ y "},      {"plain", "plain"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CleanCssPiece(text), expected) << text;
}
