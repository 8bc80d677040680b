/*
 * Checks the import of an HTML page from its source folder into a working file, together with the
 * pictures it names. Most tests write a page and its pictures under a scratch folder, run
 * ImportHtmlSource through the fixture's Import, and compare the target text, the copied files and
 * the new log lines. Some go on to ConvertHtmlWorkingFile, which cleans the imported file in
 * place, so it has to run after a successful import. The encoding table and the corpus test check
 * that text reaches the target as UTF-8 and that its words survive both stages.
 */
#include "markup/UHTMLParsProc.h"

#include "TestSupport.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// A source folder beside a working folder, both inside one scratch folder.
class HtmlImport : public testing::Test {
protected:
    // Both folders exist before a test body runs. The members are built before this body, so
    // scratch can already be used although it is declared further down.
    HtmlImport() {
        fs::create_directories(SourceDir());
        fs::create_directories(WorkDir());
    }

    fs::path SourceDir() const { return scratch.Path() / "src"; }
    fs::path WorkDir() const { return scratch.Path() / "work"; }
    std::string Target() const { return (WorkDir() / "page.htm").string(); }

    // Creates the folders on the way, so a test can name "images/a b.jpg" directly. A relative
    // name with ".." places the file beside the source folder.
    void Source(const std::string& relative, const std::string& contents) const {
        fs::create_directories((SourceDir() / relative).parent_path());
        qmtest::WriteFile(SourceDir() / relative, contents);
    }

    // Imports the page and returns the target text.
    std::string Import(const std::string& page, const std::string& name = "page.html") {
        Source(name, page);
        // The log is shared and goes on growing across tests, so its length is noted just before
        // the import; NewLogLines then returns only what came after it.
        logStart = LogLines().Count();
        // EXPECT and not ASSERT, because a fatal GoogleTest check returns without a value and
        // cannot be used in a function that returns a string.
        EXPECT_TRUE(ImportHtmlSource((SourceDir() / name).string(), Target()));
        return qmtest::ReadFile(Target());
    }

    std::vector<std::string> NewLogLines() const { return LogLines().LinesFrom(logStart); }

    // Every file under the scratch folder, relative to it.
    std::set<std::string> AllFiles() const {
        // fs::relative resolves symbolic links, so a link to a file is listed under the path of
        // its target and adds no second entry to the set.
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.Path()))
            if (entry.is_regular_file())
                files.insert(fs::relative(entry.path(), scratch.Path()).string());
        return files;
    }

    qmtest::TScratchDir scratch;
    std::size_t logStart = 0;
};

TEST_F(HtmlImport, CopiesPicturesUnderSafeUniqueNames) {
    // Pictures are judged by their first bytes; these carry just the signatures.
    const std::string jpeg1 = "\xFF\xD8\xFFJPEG1", jpeg2 = "\xFF\xD8\xFFJPEG2";
    const std::string png = "\x89PNG\r\n\x1A\nPNG", gif = "GIF89aGIF";
    Source("my pic.jpg", jpeg1);
    Source("images/a b.jpg", jpeg2);
    Source("Pic.PNG", png);
    Source("Жук.gif", gif);
    // The page's picture folder name is taken already.
    fs::create_directories(WorkDir() / "my_page");
    // "My Page.html" would give the picture folder my_page, which is taken, so my_page_1 is used.
    // Pictures beside the page go there, while one from a subfolder keeps its folder, as
    // images/a_b.jpg does. Names are put in lower case, blanks become underscores, Cyrillic
    // letters are transliterated, and %20 and the like are decoded before the file is looked up.
    const std::string out = Import("<html><body>"
                                   "<img src=\"my pic.jpg\">"
                                   "<IMG SRC=\"my pic.jpg\" ALT=Two>"
                                   "<img src=images/a%20b.jpg>"
                                   "<img src=\"Pic.PNG\">"
                                   "<img src=\"%D0%96%D1%83%D0%BA.gif\">"
                                   "<img src=\"./images/a b.jpg\">"
                                   "</body></html>",
                                   "My Page.html");
    // A picture named again, however spelled, is the one copy made before.
    EXPECT_EQ(out, "<html><body>"
                   "<img src=\"my_page_1/my_pic.jpg\" />"
                   "<img src=\"my_page_1/my_pic.jpg\" alt=\"two\" />"
                   "<img src=\"images/a_b.jpg\" />"
                   "<img src=\"my_page_1/pic.png\" />"
                   "<img src=\"my_page_1/zhuk.gif\" />"
                   "<img src=\"images/a_b.jpg\" />"
                   "</body></html>\n");
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"my_page_1/my_pic.jpg", jpeg1},
        {"images/a_b.jpg", jpeg2},
        {"my_page_1/pic.png", png},
        {"my_page_1/zhuk.gif", gif},
    };
    for (const auto& [name, contents] : copies)
        EXPECT_EQ(qmtest::ReadFile(WorkDir() / name), contents) << name;
    // Both pictures are named twice in the page, so a numbered second copy would show that the
    // repeated reference was not recognised.
    for (const char* name : {"my_page_1/my_pic_1.jpg", "images/a_b_1.jpg"})
        EXPECT_FALSE(fs::exists(WorkDir() / name)) << name;
}

TEST_F(HtmlImport, PicturesAreHeldAsFarAsTheBudgetGoesAndTheRestCopied) {
    // The literals are split after the signature because a hex escape takes every hex digit that
    // follows: in "\xFFfirst" the f would become part of the escape.
    const std::string first = "\xFF\xD8\xFF"
                              "first",
                      second = "\x89PNG\r\n\x1A\n"
                               "second";
    Source("a.jpg", first);
    Source("b.png", second);
    Source("page.html", "<html><body><img src=a.jpg><img src=b.png><img src=\"./a.jpg\">"
                        "</body></html>");
    // The working folder is left for the folder callback to make.
    fs::remove_all(WorkDir());
    // The budget is exactly the 8 bytes of a.jpg. That picture fills it, so b.png with its 14
    // bytes has to be written to disk instead.
    TMemoryFiles held(first.size());
    int asked = 0;
    const TResultOf<std::string> page =
        ImportHtmlPage((SourceDir() / "page.html").string(), Target(),
                       [&] {
                           // The callback must run once only, although the page names three
                           // pictures. create_directories returns true only when it really made a
                           // folder, so a second call would report false.
                           ++asked;
                           return fs::create_directories(WorkDir());
                       },
                       &held);
    ASSERT_TRUE(page) << page.Error();
    // The returned page ends in CR LF, whereas the texts the other tests read back from the target
    // file show a plain line feed.
    EXPECT_EQ(page.Value(), "<html><body><img src=\"page/a.jpg\" /><img src=\"page/b.png\" />"
                            "<img src=\"page/a.jpg\" /></body></html>\r\n");
    // Held pictures are found under the full path they would have had on disk, and nothing may
    // exist at that path.
    ASSERT_TRUE(held.Has((WorkDir() / "page/a.jpg").string()));
    EXPECT_EQ(*held.Find((WorkDir() / "page/a.jpg").string()), first);
    EXPECT_FALSE(fs::exists(WorkDir() / "page/a.jpg"));
    EXPECT_EQ(qmtest::ReadFile(WorkDir() / "page/b.png"), second);
    EXPECT_EQ(asked, 1);
}

TEST_F(HtmlImport, KeepsTextCommentsScriptsAndRewritesTags) {
    // Tag and parameter names are put in lower case and values are quoted. The unquoted X and
    // Chapter2.htm are lowered too, while text, comment and server script pass through unchanged.
    // The <img> without parameters stays as it is; an img that had some is written with a closing
    // slash, even when it has lost them all.
    const std::string out = Import("<HTML>\r\n<Body Class=X>a &amp; b<!-- note --><%= x %>\r\n"
                                   "<A HREF=Chapter2.htm>Link</A><img>\n</body></html>");
    EXPECT_EQ(out, "<html>\n<body class=\"x\">a &amp; b<!-- note --><%= x %>\n"
                   "<a href=\"chapter2.htm\">Link</a><img>\n</body></html>\n");
}

TEST_F(HtmlImport, MissingPictureLosesItsSourceWithALogLine) {
    const std::string out = Import("<body><img src=gone.png></body>");
    EXPECT_EQ(out, "<body><img /></body>\n");
    EXPECT_FALSE(fs::exists(WorkDir() / "page" / "gone.png"));
    const std::vector<std::string> log = NewLogLines();
    // A fatal check, since the next line reads log[0].
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("gone.png does not exist"), std::string::npos) << log[0];
}

TEST_F(HtmlImport, ReferencesToAnythingButPicturesAreNeitherReadNorWritten) {
    Source("../secret.png", "SECRET");
    // Gives the source a real folder named sub, so that "sub/../../secret.png" leads through an
    // existing folder out to the scratch folder.
    Source("sub/inner.png", "INNER");
    fs::create_symlink(scratch.Path() / "secret.png", SourceDir() / "link.png");
    // Taken before the import, so the difference afterwards shows every file it created. The page
    // itself appears there as well, because Import writes it first.
    const std::set<std::string> before = AllFiles();
    const std::string out = Import("<body>"
                                   "<img src=\"../secret.png\" alt=a>"
                                   "<img src=\"sub/../../secret.png\" alt=b>"
                                   "<img src=\"%2E%2E/secret.png\" alt=c>"
                                   "<img src=\"/etc/passwd\" alt=d>"
                                   "<img src=\"..\\secret.png\" alt=e>"
                                   "<img src=\"link.png\" alt=f>"
                                   "<img src=\"file:///etc/passwd\" alt=g>"
                                   "<img src=\"data:image/png;base64,AAAA\" alt=h>"
                                   "</body>");
    EXPECT_EQ(out, "<body><img alt=\"a\" /><img alt=\"b\" /><img alt=\"c\" /><img alt=\"d\" />"
                   "<img alt=\"e\" /><img alt=\"f\" /><img alt=\"g\" /><img alt=\"h\" />"
                   "</body>\n");
    std::set<std::string> added;
    for (const std::string& file : AllFiles())
        if (!before.contains(file))
            added.insert(file);
    EXPECT_EQ(added, (std::set<std::string>{"src/page.html", "work/page.htm"}));
    const std::vector<std::string> log = NewLogLines();
    // One line for each of the eight references. The alt letters a to h in the expected text show
    // that every tag survives and loses only its src.
    EXPECT_EQ(log.size(), 8u);
    // Followed through ".." and links, they reach no picture.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.find("is not a JPEG, PNG or GIF picture") !=
                                       std::string::npos;
                            }),
              5);
}

TEST_F(HtmlImport, RemotePicturesAreDroppedAndTheirTextKept) {
    const std::string out = Import("<body><p>a<img src=\"http://example.com/x.png\" "
                                   "alt=\"Map <1>\">b<IMG SRC=HTTPS://e.org/y.png>c"
                                   "<img src=//e.org/z.png alt=z></p></body>");
    // Unlike a missing local picture, a remote one loses its whole tag and leaves its alt text,
    // escaped as text: "Map <1>" becomes "Map &lt;1&gt;". The second picture has no alt, so b and
    // c meet.
    EXPECT_EQ(out, "<body><p>aMap &lt;1&gt;bcz</p></body>\n");
    EXPECT_EQ(NewLogLines().size(), 3u);
}

TEST_F(HtmlImport, NothingIsWrittenForAMissingOrEmptySource) {
    Source("empty.html", "");
    for (const char* name : {"none.html", "empty.html"}) {
        const std::string source = (SourceDir() / name).string();
        const TResult result = ImportHtmlSource(source, Target());
        EXPECT_FALSE(result) << name;
        // rfind with start position 0 can match only at the beginning, so this checks that the
        // message starts with the source path and " : ".
        EXPECT_EQ(result.Error().rfind(source + " : ", 0), 0u) << result.Error();
    }
    EXPECT_FALSE(fs::exists(Target()));
}

// The XML declaration and a DOCTYPE spread over two lines stand before the page. The paragraph
// must still be there after the second stage has rewritten the imported file.
TEST_F(HtmlImport, DeclarationsDoNotSwallowThePageWhenCleaned) {
    Import("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
           "  \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
           "<html><head><title>T</title></head><body><p>First words</p></body></html>");
    ASSERT_TRUE(ConvertHtmlWorkingFile(Target()));
    EXPECT_NE(qmtest::ReadFile(Target()).find("<p>First words</p>"), std::string::npos);
}

struct TEncodingCase {
    const char* Label;
    std::string Page;
    std::string Expected; // the UTF-8 text that must come out
    // Whether the import must write at least one log line; when false, it must write none.
    bool Logged;
};

// Adds the parameter to the existing fixture through WithParamInterface. TestWithParam would bring
// in a second testing::Test base beside the one HtmlImport already has.
class HtmlImportEncodings : public HtmlImport, public testing::WithParamInterface<TEncodingCase> {};

TEST_P(HtmlImportEncodings, PageBecomesUtf8) {
    const TEncodingCase& c = GetParam();
    const std::string out = Import(c.Page);
    EXPECT_TRUE(IsValidUtf8(out));
    EXPECT_NE(out.find(c.Expected), std::string::npos) << out;
    EXPECT_EQ(!NewLogLines().empty(), c.Logged);
}

// A page declared as ISO-8859-1 is read as windows-1252: the bytes 93 and 94 become curly quotes.
// Without a declaration, bytes that are not valid UTF-8 are read as windows-1251, so CF becomes D0
// 9F. A bad byte under a declared charset is dropped and logged. The UTF-16 text holds zero bytes,
// so its length is given: 2 for the byte order mark plus 16 characters of 2 bytes, 34 in all.
INSTANTIATE_TEST_SUITE_P(
    HtmlImport, HtmlImportEncodings,
    testing::Values(
        TEncodingCase{"Latin1Meta",
                      "<html><head><meta charset=\"ISO-8859-1\"></head><body>caf\xE9 "
                      "\x93q\x94</body></html>",
                      "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", false},
        TEncodingCase{"Windows1252HttpEquiv",
                      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=windows-1252\"></head><body>na\xEFve</body></html>",
                      "na\xC3\xAFve", false},
        TEncodingCase{"EucKr",
                      "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=EUC-KR\"></head><body>\xC7\xD1\xB1\xB9\xBE\xEE</body></html>",
                      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", false},
        TEncodingCase{
            "Utf16LeBom",
            std::string("\xFF\xFE<\0b\0o\0d\0y\0>\0\x16\x04\x43\x04\x3A\x04<\0/\0b\0o\0d\0y\0>\0",
                        34),
            "<body>\xD0\x96\xD1\x83\xD0\xBA</body>", false},
        TEncodingCase{"InvalidUtf8WithoutDeclarationIsWindows1251",
                      "<html><body>\xCF\xF0\xE8\xE2\xE5\xF2</body></html>",
                      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false},
        TEncodingCase{"InvalidInDeclaredCharsetIsLogged",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><body>ok\xFF "
                      "text</body></html>",
                      "ok text", true}),
    [](const testing::TestParamInfo<TEncodingCase>& info) {
        return std::string(info.param.Label);
    });

// The text between the body tags without markup, comments, scripts, style
// elements and white space: what no stage may lose or change.
std::string BodyText(std::string_view page) {
    // std::tolower is undefined for negative values other than EOF, and bytes of UTF-8 text can be
    // negative as plain char, hence the cast.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // pos must not exceed the page size, or the unsigned subtraction would wrap round and the
    // comparison would read past the end.
    const auto startsAt = [&](std::size_t pos, std::string_view what) {
        return page.size() - pos >= what.size() &&
               std::equal(what.begin(), what.end(), page.begin() + static_cast<std::ptrdiff_t>(pos),
                          [&](char a, char b) { return lower(a) == lower(b); });
    };
    // Returns the page size when nothing is found, not npos. A page without a body tag therefore
    // gives an empty text, and one without an end tag is read to its end.
    const auto find = [&](std::string_view what, std::size_t from) {
        while (from < page.size() && !startsAt(from, what))
            ++from;
        return from;
    };
    std::size_t pos = find("<body", 0);
    const std::size_t end = find("</body", pos);
    std::string text;
    while (pos < end) {
        if (page[pos] == '<') {
            std::string_view close = ">";
            if (startsAt(pos, "<!--"))
                close = "-->";
            else if (startsAt(pos, "<script"))
                close = "</script>";
            else if (startsAt(pos, "<style"))
                close = "</style>";
            // An element that is never closed puts the search at the page size, and adding the
            // length of close would go beyond it. The minimum holds pos at end, which stops the
            // loop.
            pos = std::min(end, find(close, pos) + close.size());
            continue;
        }
        const char c = page[pos++];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            text += c;
    }
    return text;
}

// Real pages: every picture that stays referenced lies inside the working
// folder, the text is UTF-8, and cleaning loses no word of the body.
TEST_F(HtmlImport, CorpusPagesImportCleanly) {
    const fs::path corpus = qmtest::CorpusDir();
    if (corpus.empty() || !fs::is_directory(corpus / "html"))
        GTEST_SKIP() << "no corpus";
    // Group 1 is the value of src. The pattern expects lower case names and double quotes, which
    // is how the importer writes the tags it has rewritten.
    const std::regex srcPattern("<img[^>]*\\ssrc=\"([^\"]*)\"");
    int pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus / "html")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".html" && ext != ".htm")
            continue;
        ++pages;
        // A fresh folder for each page, so that pictures and page.htm from one page cannot affect
        // the names or contents of the next.
        qmtest::TScratchDir work;
        const std::string target = work.File("page.htm");
        ASSERT_TRUE(ImportHtmlSource(entry.path().string(), target)) << entry.path();
        const std::string out = qmtest::ReadFile(target);
        EXPECT_TRUE(IsValidUtf8(out)) << entry.path();
        for (std::sregex_iterator it(out.begin(), out.end(), srcPattern), end; it != end; ++it) {
            const std::string src = (*it)[1];
            // A reference that stays must be relative: no leading slash, no step upwards, and no
            // colon, which rules out URL schemes and drive letters.
            EXPECT_FALSE(src.starts_with("/") || src.find("..") != std::string::npos ||
                         src.find(':') != std::string::npos)
                << entry.path() << ": " << src;
        }

        ASSERT_TRUE(ConvertHtmlWorkingFile(target));
        // The source is decoded first because the target is UTF-8; comparing raw bytes would fail
        // for pages in other encodings.
        const std::string source = BodyText(DecodeHtmlSource(qmtest::ReadFile(entry.path())));
        const std::string cleaned = BodyText(qmtest::ReadFile(target));
        // This form of mismatch stops at the end of the shorter text, so differs equals
        // source.end() also when the cleaned text merely has more at its end. The size check below
        // catches that case.
        const auto [differs, unused] =
            std::mismatch(source.begin(), source.end(), cleaned.begin(), cleaned.end());
        EXPECT_EQ(cleaned.size(), source.size()) << entry.path();
        EXPECT_TRUE(differs == source.end())
            << entry.path() << " differs at: " << std::string(differs, source.end()).substr(0, 80);
    }
    // Without this, a corpus folder holding no pages would pass with nothing checked.
    EXPECT_GT(pages, 0);
}

} // namespace
