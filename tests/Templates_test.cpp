/*
 * Covers templates from their built-in texts to filled pages. The readers take a path, and most
 * also a kind, with a restore callback: an existing file is decoded and its line ends made
 * uniform, while a missing one gives the built-in text and reports its kind. Placeholders of the
 * form #name# are then replaced one at a time or in a single pass. The fixture records the
 * reported kinds, so its tests check both the text and whether a restore was asked for. The cover
 * picture and the source information block are tested as finished markup.
 */
#include "core/UTemplates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qm;

// Gives one more line than there are line breaks: "a\nb" makes two, and an empty text makes one
// empty line.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The step moves start past the break before searching again; in the other order the search
    // would find the same break for ever.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         start = end + 1, end = text.find('\n', start))
        lines.emplace_back(text.substr(start, end - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

TEST(Templates, BuiltInTexts) {
    const struct {
        TTemplateKind kind;
        const char* key;
        const char* file;
        std::size_t lineCount;
        std::size_t line; // 1-based
        const char* text;
    } cases[] = {
        {TTemplateKind::SimplePage, "SimplePage", "page.html", 13, 5,
         "   <title>#pagetitle#</title>"},
        {TTemplateKind::SimplePage, "SimplePage", "page.html", 13, 10, "#pagearticle#"},
        {TTemplateKind::SimplePage, "SimplePage", "page.html", 13, 3,
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\">"},
        {TTemplateKind::CoverPage, "CoverPage", "cover.html", 13, 10, "     #coverimage#"},
        {TTemplateKind::CoverPage, "CoverPage", "cover.html", 13, 2,
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"},
        {TTemplateKind::TitlePage, "TitlePage", "title.html", 14, 9, " <div class=\"titlepage\">"},
        {TTemplateKind::TitlePage, "TitlePage", "title.html", 14, 11, "  <p>#author#</p>"},
        {TTemplateKind::ImgSrc, "ImgSrc", "coverimgsrc.html", 1, 1,
         "<img src=\"#coversrc#\" class=\"coverimage\" />"},
        {TTemplateKind::LinkRel, "LinkRel", "linkrel.html", 1, 1,
         "<link rel=\"stylesheet\" href=\"#pagestyle#\" type=\"text/css\"/>"},
    };
    for (const auto& c : cases) {
        const std::string_view text = BuiltInTemplate(c.kind);
        EXPECT_EQ(TemplateKey(c.kind), c.key);
        EXPECT_EQ(TemplateDefaultFile(c.kind), c.file);
        // A final break would also add an empty line to the count checked below.
        EXPECT_FALSE(text.ends_with('\n')) << c.key;
        const auto lines = Lines(text);
        // Must hold before the lines are indexed, as c.line - 1 could otherwise lie past the end.
        ASSERT_EQ(lines.size(), c.lineCount) << c.key;
        EXPECT_EQ(lines[c.line - 1], c.text) << c.key << " line " << c.line;
        // The page templates open with an XML declaration; the one-line templates are fragments to
        // be put into a page and must not.
        EXPECT_EQ(lines[0].starts_with("<?xml"), c.lineCount > 1) << c.key;
    }
}

TEST(Templates, PresenceIsExactReplacementIgnoresCase) {
    const struct {
        const char* text;
        const char* placeholder;
        const char* value;
        bool present;
        const char* replaced;
    } cases[] = {
        {"<h1>#BookName#</h1><p>#BOOKNAME#</p>", "#bookname#", "Tales", false,
         "<h1>Tales</h1><p>Tales</p>"},
        {"a\n#linkrel#\nb #linkrel#", "#linkrel#", "<link/>", true, "a\n<link/>\nb <link/>"},
        {"   #LinkRel#", "#linkrel#", "L", false, "   L"},
        {"#a##a#", "#a#", "#A#", true, "#A##A#"}, // the value is not searched again
        {"nothing here", "#author#", "X", false, "nothing here"},
        {"#pagetitle", "#pagetitle#", "X", false, "#pagetitle"},
        {"", "#author#", "X", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceholderPresent(c.text, c.placeholder), c.present) << c.text;
        // The replacement works in place, so each case needs a string of its own.
        std::string text = c.text;
        ReplacePlaceholder(text, c.placeholder, c.value);
        EXPECT_EQ(text, c.replaced) << c.text;
    }
}

TEST(Templates, PlaceholdersAreFilledInOnePassAndValuesStayAsWritten) {
    // Two values contain placeholders themselves, which must come out untouched: the title stays
    // "On #pagearticle#" although that name has a value. The entry with an empty name must match
    // nowhere, or "never" would turn up in the results.
    const TPlaceholderValue values[] = {{"#pagetitle#", "On #pagearticle#"},
                                        {"#pagearticle#", "<p>#LinkRel# and #pagetitle#</p>"},
                                        {"#linkrel#", "<link/>"},
                                        {"", "never"}};
    // A "#" that starts no known name is copied and the search goes on behind it. In
    // "#page#pagetitle#" the first one stays, and the second still starts a placeholder.
    const struct {
        const char* Template;
        const char* Filled;
    } cases[] = {
        {"<title>#pagetitle#</title>#linkrel#<body>#PageArticle#</body>",
         "<title>On #pagearticle#</title><link/><body><p>#LinkRel# and #pagetitle#</p></body>"},
        {"#linkrel##linkrel#", "<link/><link/>"},
        {"#pagetitle #page#pagetitle#", "#pagetitle #pageOn #pagearticle#"},
        {"no placeholder", "no placeholder"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillPlaceholders(c.Template, values), c.Filled) << c.Template;
}

class TemplatesFiles : public ::testing::Test {
protected:
    qmtest::TScratchDir Scratch;
    std::vector<TTemplateKind> Restored;
    // Notes the kind and writes no file, so a missing template is still missing at the next read.
    TRestoreTemplate Restore = [this](TTemplateKind kind) { Restored.push_back(kind); };
};

TEST_F(TemplatesFiles, FileReadAsLines) {
    // CR LF, a lone CR and LF each become one "\n", and a last line without an end gets one:
    // "a\r\nb\nc" becomes "a\nb\nc\n". An empty file stays empty. Bytes that are already UTF-8 are
    // kept as they are.
    const struct {
        std::string contents;
        std::string text;
    } cases[] = {
        {"a\r\nb\nc", "a\nb\nc\n"},
        {"a\rb\n", "a\nb\n"},
        {"one\n\n", "one\n\n"},
        {"", ""},
        {"\xC7\xE0\xE3\xEE\xEB\xEE\xE2\xEE\xEA", "\xD0\x97\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE"
                                                 "\xD0\xB2\xD0\xBE\xD0\xBA\n"}, // Windows-1251
        {"\xD0\x97 #pagearticle#", "\xD0\x97 #pagearticle#\n"},
    };
    const std::string path = Scratch.File("page.html");
    for (const auto& c : cases) {
        qmtest::WriteFile(path, c.contents);
        EXPECT_EQ(ReadTemplate(path, TTemplateKind::SimplePage, Restore), c.text) << c.contents;
    }
    // An empty file counts as present too, so no restore is asked for.
    EXPECT_TRUE(Restored.empty());
}

TEST_F(TemplatesFiles, MissingFileGivesBuiltInAndRestoresIt) {
    for (TTemplateKind kind : AllTemplateKinds) {
        Restored.clear();
        // Nothing has been written to the scratch folder, so this path leads to no file; the
        // second read below uses an empty path, which is treated the same way.
        const std::string path = Scratch.File(std::string(TemplateDefaultFile(kind)));
        // The built-in text comes back as it is, without the final line break that text read from
        // a file gets.
        EXPECT_EQ(ReadTemplate(path, kind, Restore), BuiltInTemplate(kind));
        EXPECT_EQ(Restored, std::vector<TTemplateKind>{kind});
        Restored.clear();
        EXPECT_EQ(ReadOneLineTemplate("", kind, Restore), BuiltInTemplate(kind));
        EXPECT_EQ(Restored, std::vector<TTemplateKind>{kind});
    }
}

TEST_F(TemplatesFiles, OneLineTemplateTakesFirstLineWithText) {
    // The chosen line is trimmed at both ends. A file with no text in it gives an empty line and
    // not the built-in template, because the fallback depends on the file being absent.
    const struct {
        std::string contents;
        std::string line;
    } cases[] = {
        {"\n  \t\r\n  <link href=\"#pagestyle#\"/>  \r\n<second/>", "<link href=\"#pagestyle#\"/>"},
        {"<only/>", "<only/>"},
        {"\n \n", ""},
        {"", ""},
    };
    const std::string path = Scratch.File("linkrel.html");
    for (const auto& c : cases) {
        qmtest::WriteFile(path, c.contents);
        EXPECT_EQ(ReadOneLineTemplate(path, TTemplateKind::LinkRel, Restore), c.line);
    }
    EXPECT_TRUE(Restored.empty());
}

TEST_F(TemplatesFiles, CoverPictureGetsAnAltText) {
    const struct {
        std::string contents; // empty: no file
        std::string text;
    } cases[] = {
        {"", "<img alt=\"\" src=\"#coversrc#\" class=\"coverimage\" />"},
        {"<IMG src=\"#coversrc#\" ALT=\"cover\"/>", "<IMG src=\"#coversrc#\" ALT=\"cover\"/>"},
        {"<img alt = 'x' src=\"#coversrc#\"/>", "<img alt = 'x' src=\"#coversrc#\"/>"},
        {"<img src=\"salt=.png\"/>", "<img alt=\"\" src=\"salt=.png\"/>"},
        {"<span>#coversrc#</span>", "<span>#coversrc#</span>"},
    };
    for (const auto& c : cases) {
        const std::string path = Scratch.File("coverimgsrc.html");
        // The cases share one path, so a file left by an earlier case has to go before a case that
        // expects none.
        std::filesystem::remove(path);
        if (!c.contents.empty())
            qmtest::WriteFile(path, c.contents);
        EXPECT_EQ(CoverPictureText(path, Restore), c.text) << c.contents;
    }
    // Of these cases just the first has no file, so the whole loop asks for one restore.
    EXPECT_EQ(Restored, std::vector<TTemplateKind>{TTemplateKind::ImgSrc});
}

TEST(Templates, SourceInfoBlock) {
    // Lines in this block end in a lone "\r", unlike the "\n" of the templates.
    const std::string head =
        "<div class=\"sourceinfo\"><p class=\"sourceinfo\"><strong>source info "
        ":</strong></p>\r<p>&nbsp;</p>\r";
    const std::string tail = "<p> </p><p> </p></div>\r";
    const struct {
        const char* source;
        const char* title;
        const char* authors;
        const char* cover;
        std::string expected;
    } cases[] = {
        {"/in/Tales.fb2", "", "", "",
         head + "<p class=\"sourceinfo\"><strong>file : </strong>Tales.fb2</p>\r" + tail},
        {"/in/Tales.fb2", "Old Tales", "Ann Lee", "Tales\\cover.jpg",
         head + "<p class=\"sourceinfo\"><strong>file : </strong>Tales.fb2</p>\r" +
             "<p class=\"sourceinfo\"><strong>book-title : </strong>Old Tales</p>\r" +
             "<p class=\"sourceinfo\"><strong>authors : </strong>Ann Lee</p>\r<p>&nbsp;</p>\r" +
             "<img src=\"Tales/cover.jpg\" class=\"socover\" alt=\"\" />" + tail},
        {"/in/R&D.htm", "A &amp; B <i>", "", "",
         head + "<p class=\"sourceinfo\"><strong>file : </strong>R&amp;D.htm</p>\r" +
             "<p class=\"sourceinfo\"><strong>book-title : </strong>A &amp; B &lt;i&gt;</p>\r" +
             tail},
        {"/in/b.fb2", "", "Bob", "b/c.png",
         head + "<p class=\"sourceinfo\"><strong>file : </strong>b.fb2</p>\r" +
             "<p class=\"sourceinfo\"><strong>authors : </strong>Bob</p>\r<p>&nbsp;</p>\r" +
             "<img src=\"b/c.png\" class=\"socover\" alt=\"\" />" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceInfoBlock(c.source, c.title, c.authors, c.cover), c.expected) << c.source;
}

} // namespace
