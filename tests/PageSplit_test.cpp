// Pages too long for a reader are cut into several pages; links follow their targets.

#include "tests/BuildFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

using namespace qm;
using namespace qmtest;

namespace {

// Builds a book from a job and reads the finished zip back, so that tests look at what a reader
// program would get. BuildBook has to run before Book can be used.
class PageSplitTest : public TBuildFixture {
protected:
    std::vector<TZipEntry> BuildBook(const TePubCell& job) {
        TEPubObject builder(job, Host);
        builder.Build();
        // A build that delivers nothing gives an empty list, and the tests stop on it with an
        // ASSERT before they look for pages.
        if (Host.Books.empty())
            return {};
        Book = Host.Books.back();
        return ReadZip(Book);
    }

    // The pages in reading order (from the spine), names relative to OEBPS.
    static std::vector<std::string> SpinePages(const std::vector<TZipEntry>& entries) {
        // The spine names only manifest ids, so the first pass maps each id to its file and the
        // second follows the itemrefs through that map. An itemref with no matching item gives an
        // empty name.
        const std::string opf = EntryText(entries, "OEBPS/content.opf");
        std::map<std::string, std::string> hrefs;
        static const std::regex item("<item id=\"([^\"]+)\" href=\"([^\"]+)\"");
        for (std::sregex_iterator it(opf.begin(), opf.end(), item), end; it != end; ++it)
            hrefs[(*it)[1]] = (*it)[2];
        std::vector<std::string> pages;
        static const std::regex ref("<itemref idref=\"([^\"]+)\"");
        for (std::sregex_iterator it(opf.begin(), opf.end(), ref), end; it != end; ++it)
            pages.push_back(hrefs[(*it)[1]]);
        return pages;
    }

    // Every link inside the book reaches a page that holds its target id.
    static void ExpectLinksReachTheirTargets(const std::vector<TZipEntry>& entries) {
        // Keys are page names without the "OEBPS/" prefix, whose six characters substr(6) cuts
        // off, so that they compare directly with link values.
        std::map<std::string, std::set<std::string>> ids;
        static const std::regex id(" id=\"([^\"]+)\"");
        for (const auto& e : entries)
            if (e.Name.ends_with(".html"))
                for (std::sregex_iterator it(e.Data.begin(), e.Data.end(), id), end; it != end;
                     ++it)
                    ids[e.Name.substr(6)].insert((*it)[1]);
        static const std::regex src(" src=\"([^\"]+)\"");
        const std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
        // The whole src value is looked up as a file name, so a navigation point with a fragment
        // after the page name would fail here.
        for (std::sregex_iterator it(ncx.begin(), ncx.end(), src), end; it != end; ++it)
            EXPECT_TRUE(HasEntry(entries, "OEBPS/" + (*it)[1].str())) << (*it)[1];
        // Values with a colon are left out, which excludes web addresses and leaves the links
        // inside the book.
        static const std::regex href(" href=\"([^\":]*)\"");
        for (const auto& e : entries) {
            if (!e.Name.ends_with(".html") && !e.Name.ends_with(".ncx"))
                continue;
            for (std::sregex_iterator it(e.Data.begin(), e.Data.end(), href), end; it != end;
                 ++it) {
                const std::string value = (*it)[1];
                if (value.ends_with(".css"))
                    continue;
                // A link is split at the hash: "#p5" points into its own page, "a.html#p5" gives
                // the page "a.html" and the id "p5". Without a hash, npos makes substr return the
                // whole value.
                const std::size_t hash = value.find('#');
                const std::string page = hash == 0 ? e.Name.substr(6) : value.substr(0, hash);
                // A page without ids has no key in the map, so the zip entries are asked too. A
                // failure here leaves only this helper; the calling test goes on.
                ASSERT_TRUE(ids.contains(page) || HasEntry(entries, "OEBPS/" + page))
                    << e.Name << ": " << value;
                if (hash != std::string::npos) {
                    EXPECT_TRUE(ids[page].contains(value.substr(hash + 1)))
                        << e.Name << ": " << value;
                }
            }
        }
    }

    // Cuts off the head, so that words in a page title are not counted as text. Without a complete
    // body the whole page comes back, which keeps it visible in a failure message.
    static std::string Body(const std::string& page) {
        const std::size_t b = page.find("<body");
        const std::size_t e = page.find("</body>");
        return b == std::string::npos || e == std::string::npos ? page : page.substr(b, e - b);
    }

    std::string Book;
};

// Generated words: "q" and a number, so that their order can be checked.
std::vector<std::string> NumberedWords(const std::string& text) {
    static const std::regex word("\\bq[0-9]+\\b");
    std::vector<std::string> words;
    // Tags are replaced by a space, not by nothing, so that words on both sides of a tag stay
    // apart. The result needs a variable of its own because the iterators below point into it.
    std::string plain = std::regex_replace(text, std::regex("<[^>]*>"), " ");
    for (std::sregex_iterator it(plain.begin(), plain.end(), word), end; it != end; ++it)
        words.push_back(it->str());
    return words;
}

} // namespace

// A 1.2 MB chapter without headings becomes several pages under one
// navigation point; every word stays in order and every link follows its
// target, from another source, from the same chapter and from the NCX.
TEST_F(PageSplitTest, LongChapterIsCutAtParagraphs) {
    constexpr int paragraphs = 12000;
    // The link on the first page leads to the last paragraph, p11999, and so has to cross every
    // cut.
    std::string body = "<h1>Long</h1>\n<p>to the end <a href=\"#p" +
                       std::to_string(paragraphs - 1) + "\">last</a></p>\n";
    std::vector<std::string> words;
    for (int i = 0; i < paragraphs; ++i) {
        body += "<p id=\"p" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) {
            // The numbers run from q0 to q119999 without repeats, so comparing the lists reveals a
            // word that is lost, doubled or out of place.
            words.push_back("q" + std::to_string(i * 10 + k));
            body += words.back() + " ";
        }
        // Every thousandth paragraph links 990 paragraphs back: paragraph 999 to p9, paragraph
        // 1999 to p1009. Some of these links are likely to cross a cut and others to stay on their
        // page.
        if (i % 1000 == 999)
            body += "<a href=\"#p" + std::to_string(i - 990) + "\">back</a>";
        body += "</p>\n";
    }
    const std::string longPage = Source("long.html", "<html><body>" + body + "</body></html>");
    const std::string shortPage =
        Source("short.html", "<html><body><p>see <a href=\"long.html#p6000\">the middle</a> and "
                             "<a href=\"long.html#p11000\">near the end</a></p></body></html>");
    // The short source comes first, so the long chapter is the second one and its pages are named
    // after "long_part_2".
    auto job = Job({shortPage, longPage});
    job.Settings.SplitH1 = true;
    const auto entries = BuildBook(job);
    ASSERT_FALSE(entries.empty());

    const std::vector<std::string> pages = SpinePages(entries);
    // A page under the limit stays whole; the long chapter follows its first page in order.
    ASSERT_GE(pages.size(), 3u);
    // The prefix matches the first page, long_part_2.html, as well as its continuations such as
    // long_part_2_2.html. Joining the bodies in spine order tests the reading order together with
    // the content.
    std::vector<std::string> longParts;
    std::string joined;
    for (const auto& page : pages) {
        if (!page.starts_with("long_part_2"))
            continue;
        longParts.push_back(page);
        const std::string text = EntryText(entries, "OEBPS/" + page);
        EXPECT_LE(text.size(), MaxPageBytes + 200) << page;
        joined += Body(text);
    }
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                            [](const std::string& p) { return p.starts_with("short"); }),
              1);
    ASSERT_GE(longParts.size(), 5u);
    EXPECT_EQ(longParts[0], "long_part_2.html");
    // The first page keeps the chapter's name, so numbering starts with the second: index 1 is
    // long_part_2_2.html.
    for (std::size_t n = 1; n < longParts.size(); ++n)
        EXPECT_EQ(longParts[n], "long_part_2_" + std::to_string(n + 1) + ".html");
    EXPECT_EQ(NumberedWords(joined), words);

    // One navigation point for the chapter, at its first page.
    const std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
    EXPECT_NE(ncx.find("<content src=\"long_part_2.html\"/>"), std::string::npos) << ncx;
    EXPECT_EQ(ncx.find("long_part_2_"), std::string::npos) << ncx;

    // Links into later parts, and back from them.
    const std::string first = Body(EntryText(entries, "OEBPS/long_part_2.html"));
    // In the source this was a link within one page; after the cut it must name the file that now
    // holds the target.
    EXPECT_NE(first.find("href=\"" + longParts.back() + "#p11999\""), std::string::npos);
    const std::string fromShort = Body(EntryText(entries, "OEBPS/short_part_1.html"));
    EXPECT_NE(fromShort.find("#p6000\""), std::string::npos) << fromShort;
    // Paragraph 6000 lies well past the first page, so neither of the short page's links may still
    // lead there.
    EXPECT_EQ(fromShort.find("href=\"long_part_2.html#"), std::string::npos) << fromShort;
    ExpectLinksReachTheirTargets(entries);

    const auto check = RunEpubCheck(Book);
    EXPECT_TRUE(check.Valid) << check.Report;
}

// A FictionBook of thousands of notes made into one page: the page is cut,
// note links reach their notes and the notes' back-links their paragraphs.
TEST_F(PageSplitTest, ThousandsOfNotesKeepTheirLinks) {
    constexpr int notes = 3000;
    std::string text, noteBody;
    // Text paragraph r1 links to note n1 and the note links back to r1, and so on for each number,
    // so cutting the page affects links in both directions.
    for (int i = 1; i <= notes; ++i) {
        const std::string n = std::to_string(i);
        text += "<p id=\"r" + n + "\">Text q" + n + " with a note<a l:href=\"#n" + n +
                "\" type=\"note\">" + n + "</a>.</p>";
        noteBody += "<section id=\"n" + n + "\"><title><p>" + n + "</p></title><p>Note of q" + n +
                    " <a l:href=\"#r" + n + "\">back</a></p></section>";
    }
    const std::string fb2 = Source(
        "notes.fb2", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                     "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                     "<book-title>Notes</book-title><lang>en</lang></title-info></description>"
                     "<body><section>" +
                         text + "</section></body><body name=\"notes\">" + noteBody +
                         "</body></FictionBook>");
    auto job = Job({fb2});
    // With both heading splits off, only the length can cause a cut. The file keeps the plain name
    // notes.html, and its continuations count as notes_part_2.html and on.
    job.Settings.SplitH1 = job.Settings.SplitH2 = false;
    const auto entries = BuildBook(job);
    ASSERT_FALSE(entries.empty());

    const std::vector<std::string> pages = SpinePages(entries);
    std::vector<std::string> parts;
    for (const auto& page : pages)
        if (page.starts_with("notes"))
            parts.push_back(page);
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0], "notes.html");
    EXPECT_EQ(parts[1], "notes_part_2.html");
    // The first note link leads from the first page into a later one, and back.
    const std::string first = Body(EntryText(entries, "OEBPS/notes.html"));
    // The closing quote is part of the search, otherwise "#n1" would also match "#n10".
    const std::size_t link = first.find("#n1\"");
    ASSERT_NE(link, std::string::npos);
    // Searching backwards from the hash finds the quote that opens the attribute; the text between
    // the two is the page name. From href="notes_part_3.html#n1" this takes notes_part_3.html.
    const std::size_t quote = first.rfind('"', link);
    const std::string notesPage = first.substr(quote + 1, link - quote - 1);
    EXPECT_NE(notesPage, "notes.html");
    EXPECT_NE(EntryText(entries, "OEBPS/" + notesPage).find("href=\"notes.html#r1\""),
              std::string::npos);
    ExpectLinksReachTheirTargets(entries);
    const std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
    // Cuts made for length must not show up in the navigation, which knows the file by its first
    // page only.
    EXPECT_EQ(ncx.find("notes_part_"), std::string::npos) << ncx;

    const auto check = RunEpubCheck(Book);
    EXPECT_TRUE(check.Valid) << check.Report;
}

// A section's id stands just before its title: where the title starts a page,
// the id goes with it, so that a note link opens the note and not the end of
// the note before it.
TEST_F(PageSplitTest, IdsJustBeforeASplitHeadingGoToItsPage) {
    // Three short notes stay far below the length limit, so any page break here comes from a
    // heading.
    std::string text, noteBody;
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        text += "<p>Text " + n + "<a l:href=\"#n" + n + "\" type=\"note\">" + n + "</a>.</p>";
        noteBody += "<section id=\"n" + n + "\"><title><p>" + n + "</p></title><p>Note text " + n +
                    ".</p></section>";
    }
    const std::string fb2 =
        Source("notes.fb2",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
               "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
               "<book-title>Notes</book-title><lang>en</lang></title-info></description>"
               "<body><section><title><p>Chapter</p></title>" +
                   text + "</section></body><body name=\"notes\"><title><p>Notes</p></title>" +
                   noteBody + "</body></FictionBook>");
    auto job = Job({fb2});
    job.Settings.SplitH1 = true;
    const auto entries = BuildBook(job);
    ASSERT_FALSE(entries.empty());
    // The search for "Text 1" is case-sensitive and so passes over the notes, which say "Note text
    // 1".
    std::string chapter;
    for (const auto& e : entries)
        if (e.Name.ends_with(".html") && e.Data.find("Text 1") != std::string::npos)
            chapter = e.Data;
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE("note " + n);
        // The pattern wants a page name before the hash, so a link within the same page does not
        // count. The match refers to chapter, which outlives it, and not to the temporary regex.
        const std::smatch link = [&] {
            std::smatch m;
            std::regex_search(chapter, m, std::regex("href=\"([^\"#]+)#n" + n + "\""));
            return m;
        }();
        ASSERT_FALSE(link.empty()) << chapter;
        // The id and the note's text must be on the same page. An id left behind at the end of the
        // page before would pass a mere link check but open the wrong note.
        const std::string page = EntryText(entries, "OEBPS/" + link[1].str());
        EXPECT_NE(page.find("id=\"n" + n + "\""), std::string::npos) << page;
        EXPECT_NE(page.find("Note text " + n + "."), std::string::npos) << page;
    }
    ExpectLinksReachTheirTargets(entries);
    const auto check = RunEpubCheck(Book);
    EXPECT_TRUE(check.Valid) << check.Report;
}
