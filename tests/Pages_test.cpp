/*
 * Builds books from small HTML sources and checks the finished archive: where headings cut a
 * source into pages, what those pages are called, which titles and labels they get, and where
 * links lead once their targets have moved to another page. A test prepares a job, hands it to
 * BuildBook and examines the returned zip entries, while the skipped sources and the book's path
 * stay behind in the fixture. Several tests also pass that path to EPUBCheck. The golden test
 * compares whole pages with stored files, and the last test needs no book because it calls the
 * page content check directly.
 */
#include "tests/BuildFixture.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// Skipped and LastBook describe the latest BuildBook call, so read them before building again. If
// a call makes no book, LastBook still holds the path of the earlier one.
class PagesTest : public TBuildFixture {
protected:
    // Builds one book and returns its entries.
    std::vector<TZipEntry> BuildBook(TePubCell job) {
        // The job is a copy, so the caller's settings stay as they were. Host.Edit is set on every
        // call because a test may have replaced Host since the last one. The fixed title is what
        // the unsplit page test looks for, and the fixed identifier keeps a value that could
        // differ per run out of the golden comparison.
        job.Settings.AskBookInfo = true;
        Host.Edit = [](TBookInfo& info) {
            info.Title = "Book";
            info.Identifier = "00000000-0000-4000-8000-000000000000";
        };
        TRecordingHost& host = Host;
        TEPubObject builder(job, host);
        builder.Build();
        // Taken before the early return, so that a job which yields no book still tells which
        // sources were skipped.
        Skipped = builder.SkippedSources();
        if (host.Books.empty())
            return {};
        auto entries = ReadZip(host.Books.back());
        LastBook = host.Books.back();
        return entries;
    }

    // Keeps archive order, which the splitting test compares as well as the names. The title and
    // cover pages are left out because they do not come from a source's text. substr(6) drops the
    // "OEBPS/" prefix: "OEBPS/first_part_1.html" becomes "first_part_1.html".
    std::vector<std::string> Pages(const std::vector<TZipEntry>& entries) {
        std::vector<std::string> names;
        for (const auto& e : entries)
            if (e.Name.rfind("OEBPS/", 0) == 0 && e.Name.ends_with(".html") &&
                e.Name != "OEBPS/title.html" && e.Name != "OEBPS/cover.html")
                names.push_back(e.Name.substr(6));
        return names;
    }

    std::vector<std::string> Skipped;
    std::string LastBook;
};

// Returns the text from <body> up to, but not including, </body>. A page lacking either tag comes
// back whole, so a failure message still has something to show; an empty string for a missing
// entry stays empty.
std::string Body(const std::string& page) {
    auto b = page.find("<body>");
    auto e = page.find("</body>");
    return b == std::string::npos || e == std::string::npos ? page : page.substr(b, e - b);
}

} // namespace

// Part numbers count the blank piece before the first heading. In "first" that piece is part 1,
// One is part 2 and Two is part 3. In "nosub" the h2 stays on its h1's page, so the same count
// ends at part 2.
TEST_F(PagesTest, SplittingNamesAndNavigation) {
    struct Case {
        const char* Name;
        const char* Body;
        bool SplitH1, SplitH2;
        std::vector<std::string> Pages;
    } cases[] = {
        // Unsplit: one page named like the staged file.
        {"whole", "<p>a</p><h1>b</h1><p>c</p>", false, false, {"whole.html"}},
        // The cleaner puts a line break before every heading, so the piece
        // before the first one is never empty: it makes a blank first page.
        {"first",
         "<h1>One</h1><p>a</p><h1>Two</h1><p>b</p>",
         true,
         false,
         {"first_part_1.html", "first_part_2.html", "first_part_3.html"}},
        // h2 pages only with SplitH2.
        {"two",
         "<h1>One</h1><h2>Sub</h2><p>a</p>",
         true,
         true,
         {"two_part_1.html", "two_part_2.html", "two_part_3.html"}},
        {"nosub",
         "<h1>One</h1><h2>Sub</h2><p>a</p>",
         true,
         false,
         {"nosub_part_1.html", "nosub_part_2.html"}},
    };
    for (const auto& c : cases) {
        // Host collects books across builds. Without a new one for each case, a build that made
        // nothing would go unnoticed, because BuildBook would find the previous case's book at the
        // end of the list.
        TRecordingHost fresh;
        Host = fresh;
        auto job = Job({Source(std::string(c.Name) + ".html",
                               std::string("<html><body>") + c.Body + "</body></html>")});
        job.Settings.SplitH1 = c.SplitH1;
        job.Settings.SplitH2 = c.SplitH2;
        auto entries = BuildBook(job);
        EXPECT_EQ(Pages(entries), c.Pages) << c.Name;
        EXPECT_TRUE(Skipped.empty()) << c.Name;
    }
}

// The source yields four pieces: the blank start, the h1 with "Part One", the empty h1, and the
// h2. That is why the title "One" is looked for in part 2.
TEST_F(PagesTest, TitlesAndLabels) {
    auto job = Job({Source("titles.html", "<html><body>\n<h1>Part <i>One</i></h1><p>x</p>"
                                          "<h1></h1><p>y</p><h2>Sub <b>Two</b></h2><p>z</p>"
                                          "</body></html>")});
    // Only SplitH2 is set here. The part_2 name checked below also relies on the job arriving with
    // h1 splitting switched on.
    job.Settings.SplitH2 = true;
    auto entries = BuildBook(job);
    std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
    // Inside h1 the last text run wins; inside h2 the first; no text: the source name.
    EXPECT_NE(ncx.find("<text>One</text>"), std::string::npos) << ncx;
    EXPECT_NE(ncx.find("<text>titles</text>"), std::string::npos) << ncx;
    EXPECT_NE(ncx.find("<text>Sub</text>"), std::string::npos) << ncx;
    EXPECT_NE(EntryText(entries, "OEBPS/titles_part_2.html").find("<title>One</title>"),
              std::string::npos);
}

TEST_F(PagesTest, UnsplitPageUsesBookTitleAndSourceLabel) {
    // The capital letters and the space in the name show two treatments at once: the entry becomes
    // whole_thing.html, while the table of contents keeps "Whole Thing". The h1 must influence
    // neither the label nor the page title, which is the "Book" set by BuildBook.
    auto job = Job({Source("Whole Thing.html", "<html><body><h1>H</h1><p>t</p></body></html>")});
    job.Settings.SplitH1 = job.Settings.SplitH2 = false;
    auto entries = BuildBook(job);
    std::string page = EntryText(entries, "OEBPS/whole_thing.html");
    EXPECT_NE(page.find("<title>Book</title>"), std::string::npos) << page;
    EXPECT_NE(EntryText(entries, "OEBPS/toc.ncx").find("<text>Whole Thing</text>"),
              std::string::npos);
}

// The target sits under b.html's second h1. Part 1 is the piece before B, part 2 is B and part 3
// is Later, so the link written as b.html#target has to become b_part_3.html#target.
TEST_F(PagesTest, TwoSourcesGetInformationBlocksAndLinkEachOther) {
    auto a = Source("a.html", "<html><body><p>See <a href=\"b.html#target\">b</a>.</p>"
                              "</body></html>");
    auto b = Source("b.html", "<html><body><h1>B</h1><p>start</p><h1>Later</h1>"
                              "<p id=\"target\">here</p></body></html>");
    auto entries = BuildBook(Job({a, b}));
    // a.html has no heading, yet its single page still carries the _part_1 suffix because
    // splitting is on. Only with splitting off does a page keep the plain source name.
    std::string pageA = EntryText(entries, "OEBPS/a_part_1.html");
    EXPECT_NE(pageA.find("<div class=\"sourceinfo\">"), std::string::npos);
    EXPECT_NE(pageA.find("href=\"b_part_3.html#target\""), std::string::npos) << Body(pageA);
    EXPECT_NE(EntryText(entries, "OEBPS/b_part_1.html").find("<div class=\"sourceinfo\">"),
              std::string::npos);
    // The string checks show how a link is written; EPUBCheck also confirms that the file and the
    // anchor it names exist in the book.
    auto check = RunEpubCheck(LastBook);
    EXPECT_TRUE(check.Valid) << check.Report;
}

// Part 2 holds A and part 3 holds Notes. The same "#n1" must therefore gain a file name when
// followed from part 2, but stay bare when followed from part 3, where its target is.
TEST_F(PagesTest, LinksAcrossPageCuts) {
    auto job = Job({Source("links.html",
                           "<html><body><h1>A</h1><p>note<a href=\"#n1\">1</a> "
                           "<a href=\"gone.html\">gone</a> <a href=\"http://example.org/\">web</a> "
                           "<a href=\"#nowhere\">nowhere</a></p>"
                           "<h1>Notes</h1><p id=\"n1\">the note</p><p><a href=\"#n1\">self</a></p>"
                           "</body></html>")});
    auto entries = BuildBook(job);
    std::string first = Body(EntryText(entries, "OEBPS/links_part_2.html"));
    std::string notes = Body(EntryText(entries, "OEBPS/links_part_3.html"));
    EXPECT_NE(first.find("<a href=\"links_part_3.html#n1\">1</a>"), std::string::npos) << first;
    // A link to a file that is not in the book, or to no anchor, keeps only its text.
    EXPECT_NE(first.find("<a>gone</a>"), std::string::npos) << first;
    EXPECT_NE(first.find("<a>nowhere</a>"), std::string::npos) << first;
    EXPECT_NE(first.find("href=\"http://example.org/\""), std::string::npos) << first;
    EXPECT_NE(notes.find("<a href=\"#n1\">self</a>"), std::string::npos) << notes;
    auto check = RunEpubCheck(LastBook);
    EXPECT_TRUE(check.Valid) << check.Report;
}

// Word processors number notes alike in every document: each source's
// links must reach its own notes, and the second source keeps its ids.
TEST_F(PagesTest, SourcesSharingIdsKeepTheirOwnTargets) {
    auto note = [](const std::string& name) {
        return "<html><body><h1>" + name + "</h1><p>text<a href=\"#note1\">1</a></p>" +
               "<h1>Notes</h1><p id=\"note1\">note of " + name + "</p></body></html>";
    };
    auto a = Source("a.html", note("a"));
    // substr(12) drops the "<html><body>" that note() begins with, six characters for each tag, so
    // the extra paragraph can come first in the body. That paragraph fills b_part_1.html, which
    // moves neither b's text from part 2 nor its notes from part 3.
    auto b = Source("b.html", "<html><body><p>See <a href=\"a.html#note1\">a's note</a>.</p>" +
                                  note("b").substr(12));
    auto entries = BuildBook(Job({a, b}));
    EXPECT_NE(EntryText(entries, "OEBPS/a_part_2.html").find("href=\"a_part_3.html#note1\""),
              std::string::npos);
    const std::string bFirst = Body(EntryText(entries, "OEBPS/b_part_1.html"));
    EXPECT_NE(bFirst.find("href=\"a_part_3.html#note1\""), std::string::npos) << bFirst;
    EXPECT_NE(EntryText(entries, "OEBPS/b_part_2.html").find("href=\"b_part_3.html#note1\""),
              std::string::npos);
    // The id has to be exactly "note1" here. A renamed id would still work for links inside the
    // book, but would break the promise that the second source keeps its own.
    const std::string bNotes = Body(EntryText(entries, "OEBPS/b_part_3.html"));
    EXPECT_NE(bNotes.find("<p id=\"note1\" class=\"usual\">note of b"), std::string::npos)
        << bNotes;
    auto check = RunEpubCheck(LastBook);
    EXPECT_TRUE(check.Valid) << check.Report;
}

TEST_F(PagesTest, MissingWorkingPageIsLogged) {
    // A page that cannot be read is named, and the book still holds the rest.
    auto good = Source("good.html", "<html><body><p>kept</p></body></html>");
    // An empty source is enough to be skipped. Exactly one entry naming it is expected, and the
    // size is asserted first because the next check indexes the list.
    auto bad = Source("bad.html", "");
    auto entries = BuildBook(Job({good, bad}));
    EXPECT_TRUE(HasEntry(entries, "OEBPS/good_part_1.html"));
    ASSERT_EQ(Skipped.size(), 1u);
    EXPECT_NE(Skipped[0].find("bad.html"), std::string::npos);
}

// Hand-made pages against their expected page texts and table of contents.
// QM_UPDATE_GOLDEN=1 writes the expected files anew (review them before committing).
TEST_F(PagesTest, GoldenBooks) {
    fs::path root = fs::path(QM_TEST_DATA_DIR) / "golden";
    // Only the presence of the variable counts, so QM_UPDATE_GOLDEN=0 also rewrites the files.
    bool update = std::getenv("QM_UPDATE_GOLDEN") != nullptr;
    for (const char* name : {"chapters", "wordish", "broken"}) {
        SCOPED_TRACE(name);
        TRecordingHost fresh;
        Host = fresh;
        auto dir = root / name;
        auto job = Job({(dir / (std::string(name) + ".html")).string()});
        job.Settings.SplitH2 = true;
        auto entries = BuildBook(job);
        // Must stay ahead of the update step: a build that produced nothing would otherwise delete
        // the expected files and put none in their place.
        ASSERT_FALSE(entries.empty());
        auto expectedDir = dir / "expected";
        if (update) {
            // Clearing the directory first removes pages that the book no longer has; a leftover
            // would fail the lookup below.
            fs::remove_all(expectedDir);
            for (const auto& e : entries)
                if (e.Name.ends_with(".html") || e.Name.ends_with(".ncx"))
                    WriteFile(expectedDir / fs::path(e.Name).filename(), e.Data);
        }
        ASSERT_TRUE(fs::is_directory(expectedDir));
        std::size_t compared = 0;
        for (const auto& file : fs::directory_iterator(expectedDir)) {
            std::string entry = "OEBPS/" + file.path().filename().string();
            ASSERT_TRUE(HasEntry(entries, entry)) << entry;
            EXPECT_EQ(EntryText(entries, entry), ReadFile(file.path())) << entry;
            ++compared;
        }
        // The loop above goes from expected files to book entries, so it cannot see a page that
        // exists only in the book. The count can: with five pages from the source, seven files
        // must have been compared.
        EXPECT_EQ(compared, Pages(entries).size() + 2) << "pages, title page and toc.ncx";
        auto check = RunEpubCheck(LastBook);
        EXPECT_TRUE(check.Valid) << check.Report;
    }
}

// Blank space does not count as text in any spelling: plain, as an entity, or as the raw UTF-8
// bytes C2 A0. Words in the head, in a comment or outside a body do not count either, while a
// picture without any text does.
TEST(PageContent, TextOrPictureInTheBodyCounts) {
    struct TCase {
        const char* Page;
        bool Holds;
    };
    const TCase cases[] = {
        {"<html><body><p>word</p></body></html>", true},
        {"<html><body><div><img src=\"a/b.png\" /></div></body></html>", true},
        {"<html><head><title>Only a title</title></head><body>\r\n <p> </p></body></html>", false},
        {"<html><body><p>&nbsp;</p><p>&#160;\xC2\xA0</p></body></html>", false},
        {"<html><body><!-- <p>description</p> --></body></html>", false},
        {"<html><head><title>t</title></head></html>", false},
        {"<p>text outside any body</p>", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HoldsTextOrPicture(c.Page), c.Holds) << c.Page;
}
