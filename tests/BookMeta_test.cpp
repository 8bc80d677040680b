// What reader programs look for in a built book (the cover picture, the
// reading order, the table of contents' language and title) and the metadata
// a book takes from its sources.

#include "core/UePubObject.h"

#include "markup/Base64Unit.h"
#include "tests/BuildFixture.h"

#include <gtest/gtest.h>

#include <regex>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {


// Gives the first capture group of the first match, so a pattern needs a group. An empty string
// means either no match or an empty capture, which is why the cover test asserts that its id is
// not empty before it builds another pattern from it.
std::string Match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

std::string FictionBook(const std::string& documentInfo, bool cover = true) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                       "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                       "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
                       "<book-title>Sea Tale</book-title><lang>de</lang>";
    if (cover)
        text += "<coverpage><image l:href=\"#c.png\"/></coverpage>";
    text += "</title-info>" + documentInfo +
            "</description><body><section><title><p>One</p></title><p>Waves.</p></section></body>";
    if (cover)
        text += "<binary id=\"c.png\" content-type=\"image/png\">" + EncodeBase64(TinyPng) +
                "</binary>";
    return text + "</FictionBook>";
}

class BookMeta : public TBuildFixture {
protected:
    // Builds the job and returns the book's entries; fails the test when no
    // book or an invalid one came out.
    std::vector<TZipEntry> BuildBook(const TePubCell& job, bool check = true) {
        // A fresh host per build keeps the count of Books to this one book even when a test builds
        // several times. Only Edit is taken over from the fixture's Host, so a test sets Host.Edit
        // before calling this and reads the results from the returned entries, not from Host.
        TRecordingHost host;
        host.Edit = Host.Edit;
        TEPubObject builder(job, host);
        builder.Build();
        // A function that returns a value cannot use the ASSERT macros, hence ADD_FAILURE and an
        // empty list. EntryText then yields empty strings for the caller's own checks.
        if (host.Books.size() != 1u) {
            ADD_FAILURE() << "no book";
            return {};
        }
        if (check) {
            const auto result = RunEpubCheck(host.Books[0]);
            EXPECT_TRUE(result.Valid) << result.Report;
        }
        auto entries = ReadZip(host.Books[0]);
        fs::remove(host.Books[0]);
        return entries;
    }

    // The spine's idrefs, in order, each as the href its manifest item names.
    static std::vector<std::string> Spine(const std::string& opf) {
        std::vector<std::string> hrefs;
        // Both patterns depend on attribute order: idref comes first in an itemref, and href
        // directly follows id in an item. An idref that no item carries still adds an empty
        // string, so the positions in the result stay those of the spine.
        const std::regex itemref("<itemref idref=\"([^\"]+)\"");
        for (std::sregex_iterator it(opf.begin(), opf.end(), itemref), end; it != end; ++it)
            hrefs.push_back(Match(opf, "<item id=\"" + (*it)[1].str() + "\" href=\"([^\"]+)\""));
        return hrefs;
    }
};

TEST_F(BookMeta, CoverPictureIsNamedAndItsPageOpensTheSpine) {
    const struct {
        const char* what;
        std::function<TePubCell()> job;
        std::string picture;
        bool coverPage;
    } cases[] = {
        {"FictionBook description", [&] { return Job({Source("sea.fb2", FictionBook(""))}); },
         "c.png", true},
        {"given cover (--cover, book information)",
         [&] {
             auto job = Job({Source("page.html")});
             // The test does not create this file: the picture's bytes come from CoverData as
             // Base64, and the path supplies the last part, cover.png, which the book is expected
             // to use.
             job.BookInfo.CoverName = "/pictures/cover.png";
             job.BookInfo.CoverData = EncodeBase64(TinyPng);
             return job;
         },
         "cover.png", true},
        {"without a cover page",
         [&] {
             auto job = Job({Source("page.html")});
             job.BookInfo.CoverName = "front.png";
             job.BookInfo.CoverData = EncodeBase64(TinyPng);
             job.BookInfo.InsertCover = false;
             return job;
         },
         "front.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entries = BuildBook(c.job());
        const std::string opf = EntryText(entries, "OEBPS/content.opf");
        // A dot in an ECMAScript pattern stops at line breaks, so the class of blanks and
        // non-blanks is used to span the whole element. The cover entry must stand inside
        // metadata; its content is a manifest id, which the next pattern follows to the picture's
        // href.
        const std::string metadata = Match(opf, "<metadata>([\\s\\S]*)</metadata>");
        const std::string coverId = Match(metadata, "<meta name=\"cover\" content=\"([^\"]+)\"/>");
        ASSERT_FALSE(coverId.empty()) << opf;
        EXPECT_EQ(Match(opf, "<item id=\"" + coverId + "\" href=\"([^\"]+)\""), c.picture) << opf;
        const auto spine = Spine(opf);
        ASSERT_GE(spine.size(), 2u) << opf;
        if (c.coverPage) {
            EXPECT_EQ(spine[0], "cover.html") << opf;
            EXPECT_EQ(spine[1], "title.html") << opf;
        } else {
            EXPECT_EQ(spine[0], "title.html") << opf;
        }
    }
}

TEST_F(BookMeta, TableOfContentsSpeaksTheBooksLanguageAndTitle) {
    const auto entries = BuildBook(Job({Source(
        "sea.html", "<html lang=\"pt-BR\"><head><title>Mar &amp; Céu</title></head><body>"
                    "<h1>Chapter\n   One,\r\n\tthe   Sea</h1><p>Waves.</p></body></html>")}));
    // The heading holds line breaks, a tab and runs of blanks; the last check wants each run as
    // one blank. The title's ampersand must come out escaped once, neither bare nor escaped a
    // second time.
    const std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
    EXPECT_EQ(Match(ncx, "<ncx [^>]*xml:lang=\"([^\"]*)\""), "pt-BR") << ncx;
    EXPECT_EQ(Match(ncx, "<docTitle><text>([^<]*)</text></docTitle>"), "Mar &amp; Céu") << ncx;
    EXPECT_NE(ncx.find("<text>Chapter One, the Sea</text>"), std::string::npos) << ncx;
}

TEST_F(BookMeta, HtmlHeadGivesTitleAuthorAndLanguage) {
    // The second source's head is not asked: a book of several sources takes its first one's.
    const auto entries = BuildBook(Job(
        {Source("page.html", "<html xml:lang=\"en-GB\"><head><title>\n  The Long\n Walk </title>"
                             "<meta name=\"author\" content=\"Ann Lee\"></head>"
                             "<body><p>Text.</p></body></html>"),
         Source("second.html", "<html lang=\"fr\"><head><title>Other</title></head>"
                               "<body><p>More.</p></body></html>")}));
    const std::string opf = EntryText(entries, "OEBPS/content.opf");
    EXPECT_NE(opf.find("<dc:title>The Long Walk</dc:title>"), std::string::npos) << opf;
    EXPECT_NE(opf.find("<dc:creator opf:role=\"aut\">Ann Lee</dc:creator>"), std::string::npos)
        << opf;
    EXPECT_NE(opf.find("<dc:language>en-GB</dc:language>"), std::string::npos) << opf;
    EXPECT_NE(EntryText(entries, "OEBPS/title.html").find("The Long Walk"), std::string::npos);
}

// The word processor is not needed to read a .docx's own properties: they
// settle the book information before it would run.
TEST_F(BookMeta, DocxCorePropertiesSettleTheBookInformation) {
    const std::string docx = (Out.Path() / "src" / "letters.docx").string();
    ASSERT_TRUE(WriteZip(docx, {{"[Content_Types].xml", "<Types/>"},
                                {"word/document.xml", "<w:document/>"},
                                {"docProps/core.xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties>"
                                 "<dc:title>Letters Home</dc:title><dc:creator>Bob Ray</dc:creator>"
                                 "<dc:language>de-CH</dc:language></cp:coreProperties>"}}));
    auto job = Job({docx});
    job.Settings.AskBookInfo = true;
    TRecordingHost host;
    TBookInfo seen;
    // Copies the information at the moment the host is asked. If the question did not come, seen
    // would keep its defaults and the checks below would fail, so they cover both the question and
    // its contents.
    host.Edit = [&](TBookInfo& info) { seen = info; };
    TProcessLauncher absent = DefaultProcessLauncher();
    // An empty path stands for a program that was not found. The launcher has to be set before
    // Build, and the checks concern what the host was shown, not whether a book came out.
    absent.FindProgram = [] { return std::string(); };
    TEPubObject builder(job, host);
    builder.SetWordProcessor(absent, std::chrono::seconds(1));
    builder.Build();
    EXPECT_EQ(seen.Title, "Letters Home");
    EXPECT_EQ(seen.Author, "Bob Ray");
    EXPECT_EQ(seen.Language, "de-CH");
}

TEST_F(BookMeta, UserValuesWinOverTheSource) {
    auto job = Job({Source("page.html", "<html lang=\"fr\"><head><title>Source Title</title>"
                                        "<meta name=\"author\" content=\"Source Author\"></head>"
                                        "<body><p>Text.</p></body></html>")});
    job.Settings.AskBookInfo = true;
    Host.Edit = [](TBookInfo& info) {
        info.Title = "Given Title";
        info.Author = "Given Author";
        info.Language = "it";
    };
    const auto entries = BuildBook(job);
    const std::string opf = EntryText(entries, "OEBPS/content.opf");
    EXPECT_NE(opf.find("<dc:title>Given Title</dc:title>"), std::string::npos) << opf;
    EXPECT_NE(opf.find(">Given Author</dc:creator>"), std::string::npos) << opf;
    EXPECT_NE(opf.find("<dc:language>it</dc:language>"), std::string::npos) << opf;
    // Both the source's title and its author contain the word Source, so this one search shows
    // that neither slipped in beside the given values.
    EXPECT_EQ(opf.find("Source"), std::string::npos) << opf;
    EXPECT_NE(EntryText(entries, "OEBPS/toc.ncx").find("xml:lang=\"it\""), std::string::npos);
}

TEST_F(BookMeta, FictionBookIdKeepsTheIdentifierAcrossConversions) {
    const auto identifiers = [&](const std::string& name, const std::string& text) {
        const std::string source = Source(name, text);
        std::vector<std::string> ids;
        for (int run = 0; run < 2; ++run) {
            const auto entries = BuildBook(Job({source}), run == 0);
            const std::string opf = EntryText(entries, "OEBPS/content.opf");
            const std::string id = Match(opf, "<dc:identifier id=\"BookId\"[^>]*>([^<]*)<");
            // The table of contents must carry the same identifier as the package. Two missing
            // ones would agree too, as Match gives an empty string for each; the expected values
            // and the length check further down rule that out.
            EXPECT_EQ(Match(EntryText(entries, "OEBPS/toc.ncx"),
                            "<meta name=\"dtb:uid\" content=\"([^\"]*)\""),
                      id);
            ids.push_back(id);
        }
        return ids;
    };
    // The author's id comes first in the text, so a search for just any id element would find
    // author-7. The fixed value expected below pins how the identifier is derived: a change there
    // would give a new identifier to books that were converted before.
    const auto named =
        identifiers("named.fb2", FictionBook("<document-info><author><id>author-7</id></author>"
                                             "<id> Lee_Ann_Sea_Tale </id></document-info>"));
    EXPECT_EQ(named[0], "D9BDD9E5-5EA5-5D69-ABFE-48A5DE9D36DA");
    EXPECT_EQ(named[1], named[0]);
    const auto uuid = identifiers(
        "uuid.fb2", FictionBook("<document-info><id>{6a3e1f0c-2b4d-4e8f-9a1b-3c5d7e9f0a2b}</id>"
                                "</document-info>",
                                false));
    // An id that already is a UUID is kept: the braces go and the letters turn to upper case.
    EXPECT_EQ(uuid[0], "6A3E1F0C-2B4D-4E8F-9A1B-3C5D7E9F0A2B");
    EXPECT_EQ(uuid[1], uuid[0]);
    // Without an id of its own a book gets a fresh one each time.
    const auto none = identifiers("none.fb2", FictionBook("", false));
    // 36 characters are the 32 hexadecimal digits of a UUID and its four hyphens.
    EXPECT_EQ(none[0].size(), 36u);
    EXPECT_NE(none[1], none[0]);
}

} // namespace
