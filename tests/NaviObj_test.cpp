/*
 * Tests the builder that turns a run of headings into nested NCX navPoint elements. AddPoint first
 * closes the open points at the same or a deeper level, then appends the new point without its
 * closing tag; CloseAll, or TocNcxText in its own output, supplies the tags still missing. The
 * open levels sit in a three-slot stack whose empty slots hold -1. The order of calls therefore
 * matters: points go in reading order, and NavText is balanced once CloseAll has run.
 */
#include "core/UNaviObj.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace qm;

// NavText reduced to its structure: "+id@depth" for an opened point and
// "-@depth" for a closing tag, depth counted from the indent.
std::string Outline(const std::string& navText) {
    // The re delimiter is needed because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    static const std::regex Open(R"re(^( *)<navPoint id="([^"]*)")re");
    static const std::regex Close(R"re(^( *)</navPoint>)re");
    std::string outline;
    std::size_t start = 0;
    // The builder puts a carriage return before each line, so the first piece is empty and matches
    // neither pattern. The <= admits the piece after the last return; start then moves past the
    // size and the loop ends, also for an empty text.
    while (start <= navText.size()) {
        std::size_t end = navText.find('\r', start);
        if (end == std::string::npos)
            end = navText.size();
        const std::string line = navText.substr(start, end - start);
        std::smatch m;
        // The indent is two spaces more than the depth calls for, so two spaces give 0, four give
        // 1 and six give 2. The lambda reads m when it is called, so it has to follow a successful
        // match.
        const auto depth = [&] { return std::to_string(m[1].length() / 2 - 1); };
        if (std::regex_search(line, m, Open))
            outline += (outline.empty() ? "+" : " +") + m[2].str() + "@" + depth();
        else if (std::regex_search(line, m, Close))
            outline += (outline.empty() ? "-@" : " -@") + depth();
        start = end + 1;
    }
    return outline;
}

TEST(NaviObj, ExampleBookNavText) {
    TNaviObj navi;
    navi.AddPoint(MakeNaviPoint("cover.html", "cover", 0, 0));
    navi.AddPoint(MakeNaviPoint("title.html", "title", 0, 0));
    navi.AddPoint(MakeNaviPoint("/w/epub/OEBPS/book_part_1.html", "book", 0, 1));
    // This point nests in the still open book point. The next one has the same level and closes
    // this one alone, which leaves the book point for CloseAll.
    navi.AddPoint(MakeNaviPoint("/w/epub/OEBPS/book_part_2.html", "Chapter One", 1, 1));
    navi.AddPoint(MakeNaviPoint("/w/epub/OEBPS/book_part_3.html", "Chapter Two", 1, 0));
    navi.CloseAll();
    // playOrder counts points from 1 in the order added, across levels. The id is the file name
    // without folder and extension, while src loses just the folder.
    EXPECT_EQ(navi.NavText, "\r  <navPoint id=\"cover\" playOrder=\"1\">"
                            "\r    <navLabel><text>cover</text></navLabel>"
                            "\r    <content src=\"cover.html\"/>"
                            "\r  </navPoint>"
                            "\r  <navPoint id=\"title\" playOrder=\"2\">"
                            "\r    <navLabel><text>title</text></navLabel>"
                            "\r    <content src=\"title.html\"/>"
                            "\r  </navPoint>"
                            "\r  <navPoint id=\"book_part_1\" playOrder=\"3\">"
                            "\r    <navLabel><text>book</text></navLabel>"
                            "\r    <content src=\"book_part_1.html\"/>"
                            "\r    <navPoint id=\"book_part_2\" playOrder=\"4\">"
                            "\r      <navLabel><text>Chapter One</text></navLabel>"
                            "\r      <content src=\"book_part_2.html\"/>"
                            "\r    </navPoint>"
                            "\r    <navPoint id=\"book_part_3\" playOrder=\"5\">"
                            "\r      <navLabel><text>Chapter Two</text></navLabel>"
                            "\r      <content src=\"book_part_3.html\"/>"
                            "\r    </navPoint>"
                            "\r  </navPoint>");
    // CloseAll empties the level stack but keeps the counters: 1 and 0 are still the two levels
    // given with Chapter Two.
    EXPECT_EQ(navi.PointCount, 5);
    EXPECT_EQ(navi.LastLevel, 1);
    EXPECT_EQ(navi.LastNextLevel, 0);
    EXPECT_EQ(navi.OpenLevels, (std::array<std::int32_t, 3>{-1, -1, -1}));
}

TEST(NaviObj, NestingByLevel) {
    // For levels 0, 1, 2, 1 the fourth point closes levels 2 and 1 before it opens at 1, which
    // leaves 1 and then 0 for CloseAll, deepest first.
    const struct {
        const char* what;
        std::vector<std::uint16_t> levels;
        const char* outline;
        const char* afterCloseAll;
    } cases[] = {
        {"equal levels close their predecessor", {0, 0, 0}, "+p1@0 -@0 +p2@0 -@0 +p3@0", "-@0"},
        {"level 1 nests in level 0", {0, 1, 1}, "+p1@0 +p2@1 -@1 +p3@1", "-@1 -@0"},
        {"level 1 after level 2 closes two",
         {0, 1, 2, 1},
         "+p1@0 +p2@1 +p3@2 -@2 -@1 +p4@1",
         "-@1 -@0"},
        {"level 0 after level 1", {1, 0}, "+p1@1 -@1 +p2@0", "-@0"},
        {"three open levels", {0, 1, 2}, "+p1@0 +p2@1 +p3@2", "-@2 -@1 -@0"},
    };
    for (const auto& c : cases) {
        TNaviObj navi;
        for (std::size_t i = 0; i < c.levels.size(); ++i)
            navi.AddPoint(
                MakeNaviPoint("p" + std::to_string(i + 1) + ".html", "x", c.levels[i], 0));
        EXPECT_EQ(Outline(navi.NavText), c.outline) << c.what;
        // The length taken here separates the tags that CloseAll appends from the text that
        // AddPoint had already written.
        const std::size_t before = navi.NavText.size();
        navi.CloseAll();
        EXPECT_EQ(Outline(navi.NavText.substr(before)), c.afterCloseAll) << c.what;
        EXPECT_EQ(navi.OpenLevels, (std::array<std::int32_t, 3>{-1, -1, -1})) << c.what;
        EXPECT_EQ(navi.LastLevel, c.levels.back()) << c.what;
    }
}

TEST(NaviObj, Indent) {
    // The width is 2 * (level + 1) spaces, so -1, the mark of an empty slot, gives no indent.
    const struct {
        std::int32_t level;
        const char* indent;
    } cases[] = {{-1, ""}, {0, "  "}, {1, "    "}, {2, "      "}};
    for (const auto& c : cases)
        EXPECT_EQ(TNaviObj::Indent(c.level), c.indent) << c.level;
}

TEST(NaviObj, LevelStackOverwritesTheLastSlotWhenFull) {
    TNaviObj navi;
    EXPECT_EQ(navi.PopLevel(), -1);
    // Levels 0, 1 and 2 fill the three slots, and 5 then takes the place of 2, which is lost. A
    // pop sets its slot back to -1, so after two pops the 7 lands in the second slot.
    for (std::int32_t level : {0, 1, 2, 5})
        navi.PushLevel(level);
    EXPECT_EQ(navi.OpenLevels, (std::array<std::int32_t, 3>{0, 1, 5}));
    EXPECT_EQ(navi.PopLevel(), 5);
    EXPECT_EQ(navi.PopLevel(), 1);
    navi.PushLevel(7);
    EXPECT_EQ(navi.OpenLevels, (std::array<std::int32_t, 3>{0, 7, -1}));
    EXPECT_EQ(navi.PopLevel(), 7);
    EXPECT_EQ(navi.PopLevel(), 0);
    EXPECT_EQ(navi.PopLevel(), -1);
}

TEST(NaviObj, IdsAreValidAndUniqueLabelsEscaped) {
    TNaviObj navi;
    navi.AddPoint(MakeNaviPoint("dir/ch.html", "A & B", 0, 0));
    navi.AddPoint(MakeNaviPoint("other/ch.html", "R&amp;D <x>", 0, 0));
    navi.AddPoint(MakeNaviPoint("3rd part.html", "", 0, 0));
    // Both first files are named ch, so the second id gets _1. An XML id may neither start with a
    // digit nor hold a space, hence the id_ in front and the underscore. The last point stays open
    // because CloseAll was not called.
    EXPECT_EQ(Outline(navi.NavText), "+ch@0 -@0 +ch_1@0 -@0 +id_3rd_part@0");
    EXPECT_NE(navi.NavText.find("<text>A &amp; B</text>"), std::string::npos);
    // An ampersand that already begins an entity is kept, so R&amp;D does not become R&amp;amp;D,
    // while the angle brackets beside it are escaped.
    EXPECT_NE(navi.NavText.find("<text>R&amp;D &lt;x&gt;</text>"), std::string::npos);
    EXPECT_NE(navi.NavText.find("<content src=\"ch.html\"/>"), std::string::npos);
}

// A heading broken over lines in its source still gets a one-line label.
TEST(NaviObj, LabelsAreOneLine) {
    TNaviObj navi;
    navi.AddPoint(MakeNaviPoint("a.html", "  Chapter\r\n\tOne \n  and   Two\n", 0, 0));
    navi.AddPoint(MakeNaviPoint("b.html", "\n \t", 0, 0));
    EXPECT_NE(navi.NavText.find("<text>Chapter One and Two</text>"), std::string::npos)
        << navi.NavText;
    // A label of whitespace alone shrinks to nothing, yet its text element is still written.
    EXPECT_NE(navi.NavText.find("<text></text>"), std::string::npos) << navi.NavText;
}

class NaviObjToc : public ::testing::Test {
protected:
    qmtest::TScratchDir Scratch;
    TNaviObj Navi;
};

TEST_F(NaviObjToc, WholeTextClosesOpenPoints) {
    Navi.AddPoint(MakeNaviPoint("title.html", "title", 0, 0));
    const std::string navText = Navi.NavText;
    // The point added above is still open, so the closing navPoint in this text comes from
    // TocNcxText. The title is escaped both as an attribute and as element text.
    EXPECT_EQ(TocNcxText(Navi, "Tom & Jerry", "id-1", "pt-BR"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
              "<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
              "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\r"
              "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" "
              "xml:lang=\"pt-BR\">\r"
              "<head>\r"
              "  <meta name=\"dc:title\" content=\"Tom &amp; Jerry\"/>\r"
              "  <meta name=\"dtb:uid\" content=\"id-1\"/>\r"
              "</head>\r"
              "<docTitle><text>Tom &amp; Jerry</text></docTitle>\r"
              "<navMap>\r"
              "  <navPoint id=\"title\" playOrder=\"1\">\r"
              "    <navLabel><text>title</text></navLabel>\r"
              "    <content src=\"title.html\"/>\r"
              "  </navPoint>\r"
              "</navMap>\r"
              "</ncx>");
    // The builder's own state is left as it was.
    EXPECT_EQ(Navi.NavText, navText);
    // Level 0 is still on the stack, so a later AddPoint or CloseAll can close the point in
    // NavText itself.
    EXPECT_EQ(Navi.OpenLevels[0], 0);
}

} // namespace
