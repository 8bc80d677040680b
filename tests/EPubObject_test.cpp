/*
 * Builds whole EPUB books from small sources written on the spot and checks what comes out: zip
 * entries, package file, working folders, log and build report. The usual path is that Job() makes
 * a job from source paths, a TEPubObject takes the job and a host, and Build() leaves the finished
 * book's path in the host's Books for ReadZip and RunEpubCheck. The fixture's Host gathers books
 * over a whole test, so tests that build in a loop use a new host per turn and index 0 is then the
 * current book. A host's Outcome and Edit act during Build() and must be set before it.
 */
#include "core/UePubObject.h"

#include "app/CommonProc.h"
#include "app/USettings.h"
#include "app/WorkFolders.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "tests/BuildFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

using EPubObjectTest = TBuildFixture;

} // namespace

TEST_F(EPubObjectTest, BookWithCoverAndTwoStyleSheetsIsValid) {
    // The sheet is written to the templates folder only, and the job names it below without a
    // folder, so the build has to find it there.
    WriteFile(Home.Path() / "templates" / "extra.css", "p.note { color: red; }\n");
    auto job = Job({Source("My Book.html")});
    // CssList is one string of paths. Appending keeps the job's own sheet in front, and the order
    // here is the order of the links checked in the title page.
    job.CssList += std::string(PathListSeparator) + "extra.css";
    // The folder in this name does not exist. Only its last part counts, giving OEBPS/cover.png,
    // while the picture itself comes from CoverData.
    job.BookInfo.CoverName = "/somewhere/cover.png";
    job.BookInfo.CoverData = EncodeBase64(TinyPng);
    TEPubObject builder(job, Host);
    builder.Build();

    ASSERT_EQ(Host.Books.size(), 1u);
    EXPECT_EQ(fs::path(Host.Books[0]).filename(), "My Book.epub");
    auto entries = ReadZip(Host.Books[0]);
    ASSERT_FALSE(entries.empty());
    // The EPUB container format wants this entry at the very start of the archive, so its position
    // is checked and not just its presence.
    EXPECT_EQ(entries[0].Name, "mimetype");
    EXPECT_TRUE(HasEntry(entries, "OEBPS/cover.png"));
    // Held in memory for the packer, and stored like every compressed picture.
    EXPECT_EQ(EntryText(entries, "OEBPS/cover.png"), std::string(TinyPng.begin(), TinyPng.end()));
    for (const auto& entry : entries) {
        if (entry.Name == "OEBPS/cover.png") {
            // Method 0 is the zip format's code for data stored without compression. The loop
            // alone would pass if the entry were absent, which the HasEntry check above rules out.
            EXPECT_EQ(entry.Method, 0);
        }
    }
    EXPECT_TRUE(HasEntry(entries, "OEBPS/extra.css"));
    EXPECT_TRUE(HasEntry(entries, "OEBPS/fonts/LiberationSerif-Regular.ttf"));
    std::string cover = EntryText(entries, "OEBPS/cover.html");
    EXPECT_NE(cover.find("src=\"cover.png\""), std::string::npos) << cover;
    EXPECT_NE(cover.find("alt=\"\""), std::string::npos) << cover;
    std::string title = EntryText(entries, "OEBPS/title.html");
    // One search string spans both links, so it proves that they stand next to each other and in
    // list order. Order matters because in CSS the later of two equally specific rules wins.
    EXPECT_NE(title.find("<link rel=\"stylesheet\" href=\"style.css\" type=\"text/css\"/>\n"
                         "<link rel=\"stylesheet\" href=\"extra.css\" type=\"text/css\"/>"),
              std::string::npos);
    std::string opf = EntryText(entries, "OEBPS/content.opf");
    // Cover page before title page in reading order; the cover image holds
    // the id "cover", so the cover page gets another one.
    EXPECT_NE(opf.find("<item id=\"cover_1\" href=\"cover.html\""), std::string::npos) << opf;
    auto t = opf.find("<itemref idref=\"title\"/>");
    auto c = opf.find("<itemref idref=\"cover_1\"/>");
    // Both positions must be real before they are compared: npos is the largest size_t, so with
    // the title missing the cover's position would still count as smaller.
    ASSERT_NE(t, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(c, t);
    EXPECT_NE(opf.find("<reference href=\"cover.html\" type=\"cover\" title=\"cover\"/>"),
              std::string::npos);
    EXPECT_TRUE(builder.SkippedSources().empty());
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
    EXPECT_FALSE(fs::exists(builder.WorkFolder())) << "working folder left behind";
}

// Words of a book that look like the templates' placeholders are its own.
TEST_F(EPubObjectTest, TextLikePlaceholdersIsKeptAsWritten) {
    // The marks sit in the title, a heading, a paragraph and the author. Title and author each
    // hold a mark of another field, so filling in one value after another over the whole page
    // would show: "Book of #author#" would become "Book of A. #bookname#".
    auto job = Job(
        {Source("marks.html", "<html><head><title>Book of #author#</title></head><body><h1>About "
                              "#pagearticle#</h1><p>Put #linkrel# and #PageTitle# in "
                              "page.html.</p></body></html>")});
    job.BookInfo.Author = "A. #bookname#";
    TEPubObject builder(job, Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    const auto entries = ReadZip(Host.Books[0]);
    const std::string title = EntryText(entries, "OEBPS/title.html");
    EXPECT_NE(title.find("Book of #author#"), std::string::npos) << title;
    EXPECT_NE(title.find("A. #bookname#"), std::string::npos) << title;
    // The text is looked for in all the pages of this source joined together, so the test does not
    // depend on how the source is split into files.
    std::string pages;
    for (const auto& entry : entries)
        if (entry.Name.starts_with("OEBPS/marks"))
            pages += entry.Data;
    EXPECT_NE(pages.find("Put #linkrel# and #PageTitle# in page.html."), std::string::npos)
        << pages;
    EXPECT_NE(pages.find("About #pagearticle#"), std::string::npos) << pages;
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
}

TEST_F(EPubObjectTest, CoverDataWithoutCoverPage) {
    auto job = Job({Source("a.html")});
    job.BookInfo.CoverName = "pic.png";
    job.BookInfo.CoverData = EncodeBase64(TinyPng);
    // Turning the page off must not drop the picture: pic.png is still packed, but cover.html is
    // neither in the archive nor named in the table of contents.
    job.BookInfo.InsertCover = false;
    TEPubObject builder(job, Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    auto entries = ReadZip(Host.Books[0]);
    EXPECT_TRUE(HasEntry(entries, "OEBPS/pic.png"));
    EXPECT_FALSE(HasEntry(entries, "OEBPS/cover.html"));
    std::string ncx = EntryText(entries, "OEBPS/toc.ncx");
    EXPECT_EQ(ncx.find("cover.html"), std::string::npos);
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
}

TEST_F(EPubObjectTest, CancelAndBreakBuildNothing) {
    for (auto outcome : {TBookInfoOutcome::Cancel, TBookInfoOutcome::Break}) {
        // A new host for each outcome, so that Books and Stops start from nothing and a count from
        // Cancel cannot leak into Break.
        TRecordingHost host;
        host.Outcome = outcome;
        auto job = Job({Source("War and Peace.doc")});
        // The host's outcome matters only when the builder asks for the book info, which this
        // setting turns on.
        job.Settings.AskBookInfo = true;
        TEPubObject builder(job, host);
        builder.Build();
        EXPECT_TRUE(host.Books.empty());
        // The two answers differ only here: Break also reports a stop to the host, while Cancel
        // gives up this book and nothing more.
        EXPECT_EQ(host.Stops, outcome == TBookInfoOutcome::Break ? 1 : 0);
        EXPECT_EQ(host.SeenTitle, "War and Peace") << "the dialog is pre-filled";
        EXPECT_FALSE(fs::exists(builder.WorkFolder()));
        // is_empty throws for a path that does not exist, so this also needs the output folder to
        // be there, with not even a partial book in it.
        EXPECT_TRUE(fs::is_empty(Out.Path() / "out"));
    }
}

TEST_F(EPubObjectTest, ArchiveNames) {
    struct Case {
        // An empty EpubFileName means the dialog is not used and the name comes from the source. A
        // typed name loses its folder and its extension, so "/d/x/name.txt" gives "name.epub", yet
        // the dot in "Author. Title" is not taken for the start of an extension. Translit also
        // turns spaces into underscores and capitalises each word.
        std::string Source, EpubFileName;
        bool Translit;
        std::string Expected;
    } cases[] = {
        {"War and Peace.doc", "", false, "War and Peace.epub"},
        {"War and Peace.doc", "", true, "War_And_Peace.epub"},
        {"x.doc", "Author. Title", false, "Author. Title.epub"},
        {"x.doc", "/d/x/name.txt", false, "name.epub"},
        {"Война и мир.doc", "", true, "Voyna_I_Mir.epub"},
    };
    for (const auto& c : cases) {
        TRecordingHost host;
        auto job = Job({Source(c.Source)});
        job.Settings.TranslitNames = c.Translit;
        if (!c.EpubFileName.empty()) {
            job.Settings.AskBookInfo = true;
            // Stands for the user typing a file name into the dialog. It holds c by reference,
            // which is fine because it is called within this turn of the loop.
            host.Edit = [&](TBookInfo& info) { info.EpubFileName = c.EpubFileName; };
        }
        TEPubObject builder(job, host);
        builder.Build();
        ASSERT_EQ(host.Books.size(), 1u) << c.Source;
        EXPECT_EQ(fs::path(host.Books[0]).filename().string(), c.Expected);
        fs::remove(host.Books[0]);
    }
}

TEST_F(EPubObjectTest, KeepTempKeepsWorkingFoldersAndNumbersThem) {
    auto job = Job({Source("same.html")});
    job.Settings.KeepTemp = true;
    TEPubObject first(job, Host);
    first.Build();
    // The first build's folder "same" is still on disk because it was kept, so this build has to
    // take another name, "same_1", instead of writing over it.
    TEPubObject second(job, Host);
    second.Build();
    EXPECT_EQ(fs::path(first.WorkFolder()).filename(), "same");
    EXPECT_EQ(fs::path(second.WorkFolder()).filename(), "same_1");
    // A kept folder holds both halves of the work: the source side and the unpacked book, laid out
    // as it is in the archive.
    for (const auto* b : {&first, &second}) {
        EXPECT_TRUE(fs::is_directory(fs::path(b->WorkFolder()) / "source"));
        EXPECT_TRUE(fs::exists(fs::path(b->EpubFolder()) / "mimetype"));
        EXPECT_TRUE(fs::exists(fs::path(b->EpubFolder()) / "OEBPS" / "content.opf"));
    }
    // Host was given to both builders, so the second book is at index 1. It gets a number too, as
    // same.epub already exists.
    ASSERT_EQ(Host.Books.size(), 2u);
    EXPECT_EQ(fs::path(Host.Books[1]).filename(), "same_1.epub");
}

TEST_F(EPubObjectTest, MissingSourcesAreNamed) {
    auto a = Source("a.txt");
    // The two .txt files exist but are not converted, and the one between them is not on disk, so
    // all three are skipped for two different reasons.
    auto job = Job({a, (Out.Path() / "src" / "gone.html").string(), Source("c.txt")});
    // The log is shared by the whole process, so the test notes its length now and later reads
    // only the lines added after it.
    const std::size_t logStart = LogLines().Count();
    TEPubObject builder(job, Host);
    builder.Build();
    // StagedSources keeps one place per source, in the order of the job. A source that is not
    // there leaves an empty string in its place, so index 1 is still gone.html.
    ASSERT_EQ(builder.StagedSources().size(), 3u);
    EXPECT_TRUE(builder.StagedSources()[1].empty());
    ASSERT_EQ(builder.SkippedSources().size(), 3u);
    EXPECT_NE(builder.SkippedSources()[1].find("gone.html: the file does not exist"),
              std::string::npos);
    // Sources that all failed leave no book, only the log's word for it.
    EXPECT_TRUE(Host.Books.empty());
    const auto lines = LogLines().LinesFrom(logStart);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("none of its sources could be converted") != std::string::npos;
    }));
    // One that converts is enough for a book.
    TEPubObject some(Job({a, Source("b.html", "<html><body><p>b</p></body></html>")}), Host);
    some.Build();
    EXPECT_EQ(Host.Books.size(), 1u);
    EXPECT_EQ(some.SkippedSources().size(), 1u);

    // Host already holds the book made just above, so a fresh one is needed to show that this
    // build adds none.
    TRecordingHost host;
    TEPubObject none(Job({(Out.Path() / "src" / "nothing.html").string()}), host);
    none.Build();
    EXPECT_TRUE(host.Books.empty());
    EXPECT_EQ(none.SkippedSources().size(), 1u);
}

// The folders under the working root when the finished book takes its name.
class TFoldersAtClaim : public TRecordingHost {
public:
    // Called in the middle of Build(), which is the one moment to see the working folders, since
    // those not kept are gone by the time Build() returns. Returning true lets the build go on to
    // its book.
    bool ClaimBookPath(const std::string&) override {
        std::error_code ec;
        // The error_code forms are needed because the root may not exist, which is what the test
        // expects of books that are not kept. The iterator then equals end and Folders stays
        // empty, where the plain forms would throw.
        for (fs::recursive_directory_iterator it(Root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory())
                Folders.insert(it->path().lexically_relative(Root).generic_string());
        return true;
    }
    // Must be set before Build(), since the claim reads it from there.
    fs::path Root;
    // Paths are relative to Root and use forward slashes, so a test for the ending "/epub" works
    // on every platform.
    std::set<std::string> Folders;
};

TEST_F(EPubObjectTest, WorkingFoldersAreMadeOnlyForWhatIsWrittenIntoThem) {
    // The body part goes inside the section and the binaries after it, so a picture can be carried
    // with or without an image element that shows it.
    const auto fb2 = [](const std::string& body, const std::string& binaries) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
               "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
               "<book-title>T</book-title></title-info></description><body><section><p>words</p>" +
               body + "</section></body>" + binaries + "</FictionBook>";
    };
    const std::string picture =
        "<binary id=\"pic\" content-type=\"image/png\">" + EncodeBase64(TinyPng) + "</binary>";
    WriteFile(Out.Path() / "src" / "shown.png", TinyPng);
    const std::string pictured =
        Source("pictured.html", "<html><body><p>t</p><img src=\"shown.png\"></body></html>");
    const std::string document = (Out.Path() / "src" / "text.docx").string();
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    // A bare word processor file: the content types, the relationship that points to the main
    // part, and that part with a single run of text.
    ASSERT_TRUE(WriteZip(
        document,
        {{"[Content_Types].xml", "<Types/>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
          "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml", "<w:document xmlns:w=\"" + w +
                                   "\"><w:body><w:p><w:r><w:t>words</w:t></w:r></w:p></w:body>"
                                   "</w:document>"}}));
    // In every row FoldersMade equals Keep: neither the kind of source nor a picture is a reason
    // to make a folder, only the wish to keep it. The second row has a picture that no page shows,
    // and it must stay out of the book.
    struct Case {
        std::string Name;
        std::string Source;
        bool Keep;
        bool FoldersMade;
        std::string Word; // on its first page
        bool Picture;     // in the book
    } cases[] = {
        {"text alone", Source("text.fb2", fb2("", "")), false, false, "words", false},
        {"text and a picture it does not show", Source("unshown.fb2", fb2("", picture)), false,
         false, "words", false},
        {"text with a picture", Source("pic.fb2", fb2("<image l:href=\"#pic\"/>", picture)), false,
         false, "words", true},
        {"a web page of text", Source("page.html"), false, false, "x", false},
        {"a web page with a picture", pictured, false, false, "t", true},
        {"a document of text", document, false, false, "words", false},
        {"text alone, kept", Source("kept.fb2", fb2("", "")), true, true, "words", false},
        {"text with a picture, kept",
         Source("pickept.fb2", fb2("<image l:href=\"#pic\"/>", picture)), true, true, "words",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFoldersAtClaim host;
        TePubCell job = Job({c.Source});
        job.Settings.KeepTemp = c.Keep;
        TEPubObject builder(job, host);
        // The root depends on the job's temporary folder. Setting it after the builder is made is
        // early enough, because the host uses it only during Build().
        host.Root = PrivateWorkRoot(job.Settings.TempDir);
        const TBuildReport report = builder.Build();
        ASSERT_EQ(host.Books.size(), 1u) << report.Failure;
        EXPECT_EQ(!host.Folders.empty(), c.FoldersMade) << testing::PrintToString(host.Folders);
        // A book packed at once holds its own files, pictures too: its folder is never made.
        EXPECT_EQ(std::any_of(host.Folders.begin(), host.Folders.end(),
                              [](const std::string& folder) { return folder.ends_with("/epub"); }),
                  c.Keep)
            << testing::PrintToString(host.Folders);
        // Whatever was made is gone again, unless kept.
        EXPECT_EQ(fs::exists(builder.WorkFolder()), c.Keep);
        EXPECT_FALSE(fs::exists(builder.TempRootFolder()) && !c.Keep);
        const auto entries = ReadZip(host.Books[0]);
        // Pages are named after the source, so text.fb2 has its first page in
        // OEBPS/text_part_1.html.
        const std::string stem = fs::path(c.Source).stem().string();
        EXPECT_NE(EntryText(entries, "OEBPS/" + stem + "_part_1.html").find(c.Word),
                  std::string::npos);
        EXPECT_EQ(std::any_of(entries.begin(), entries.end(),
                              [](const auto& entry) { return entry.Name.ends_with(".png"); }),
                  c.Picture);
        auto check = RunEpubCheck(host.Books[0]);
        EXPECT_TRUE(check.Valid) << check.Report;
        fs::remove(host.Books[0]);
        // The builder leaves a kept folder behind on purpose, so the test has to clear it away
        // itself.
        if (c.Keep)
            fs::remove_all(builder.WorkFolder());
    }
}

TEST_F(EPubObjectTest, SourcesOfOneNameKeepTheirOwnPagesAndPictures) {
    // Working pages stay in memory, so the names they are given must not clash.
    const auto fb2 = [](const std::string& word) {
        // Both books made from this text share the ids "s" and "pic" and differ only in their
        // word, so a link or picture taken from the wrong book is possible unless the names are
        // kept apart.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
               "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
               "<book-title>T</book-title></title-info></description><body>"
               "<section id=\"s\"><title><p>Head " +
               word + "</p></title><p>" + word +
               " <a l:href=\"#s\">back</a></p>"
               "<image l:href=\"#pic\"/></section></body>"
               "<binary id=\"pic\" content-type=\"image/png\">" +
               EncodeBase64(TinyPng) + "</binary></FictionBook>";
    };
    std::vector<std::string> sources;
    // Each folder gets the same three file names, book.fb2, pic.png and page.html. Only the folder
    // and the word inside tell the four sources apart.
    for (const std::string folder : {"one", "two"}) {
        fs::create_directories(Out.Path() / folder);
        const std::string word = "word" + folder;
        WriteFile(Out.Path() / folder / "book.fb2", fb2(word));
        WriteFile(Out.Path() / folder / "pic.png", std::string(TinyPng.begin(), TinyPng.end()));
        WriteFile(
            Out.Path() / folder / "page.html",
            "<html><body><h1 id=\"top\">Page " + word + "</h1><p>" + word +
                "page <a href=\"#top\">up</a></p><img src=\"pic.png\" alt=\"\"></body></html>");
        sources.push_back((Out.Path() / folder / "book.fb2").string());
        sources.push_back((Out.Path() / folder / "page.html").string());
    }
    // Kept working folders write each working page, which would hide a clash.
    for (const bool keep : {false, true}) {
        TRecordingHost host;
        TePubCell job = Job(sources);
        job.Settings.KeepTemp = keep;
        TEPubObject builder(job, host);
        const TBuildReport report = builder.Build();
        ASSERT_EQ(host.Books.size(), 1u) << report.Failure;
        const std::vector<std::string> staged = builder.StagedSources();
        ASSERT_EQ(staged.size(), 4u);
        // A set drops duplicates, so a size of 4 proves that no two sources were given the same
        // working path.
        EXPECT_EQ(std::set<std::string>(staged.begin(), staged.end()).size(), 4u) << keep;
        std::string pages;
        // Two entries of one name would fall together in this set, and the count of pictures below
        // would then be less than 4.
        std::set<std::string> names;
        for (const TZipEntry& entry : ReadZip(host.Books[0])) {
            names.insert(entry.Name);
            if (entry.Name.ends_with(".html"))
                pages += entry.Data;
        }
        // In page.html the word runs straight into "page", so "wordonepage" can only come from the
        // paragraph of the page in folder one.
        for (const std::string word : {"wordone", "wordtwo", "wordonepage", "wordtwopage"})
            EXPECT_NE(pages.find(word), std::string::npos) << word << " " << keep;
        // Two pictures come from the binaries and two from the pic.png files. Their bytes are the
        // same, yet each source has to keep its own copy.
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.ends_with(".png"); }),
                  4)
            << keep;
        auto check = RunEpubCheck(host.Books[0]);
        EXPECT_TRUE(check.Valid) << check.Report;
        // The next turn builds from the same sources, so the book is removed to give it the same
        // starting point.
        fs::remove(host.Books[0]);
        // Kept, the source folder shows each working page, and no copy of a source.
        for (const std::string& path : staged) {
            // The working page has the staged path's name with the extension .htm, whatever the
            // source was. It reaches the disk only when the folder is kept.
            EXPECT_EQ(fs::exists(ChangeFileExt(path, ".htm")), keep) << path;
            EXPECT_FALSE(path.ends_with(".fb2") && fs::exists(path)) << path;
        }
    }
}

TEST_F(EPubObjectTest, StagedPaths) {
    std::string dir = (Out.Path() / "stage").string();
    fs::create_directories(dir);
    // The base name is put in lower case while an fb2 extension stays as written, so BOOK.FB2
    // becomes book.FB2. A .html extension becomes .htm.
    EXPECT_EQ(StagedPathFor(dir, "/x/BOOK.FB2"), dir + "/book.FB2");
    EXPECT_EQ(StagedPathFor(dir, "/x/book.fb2"), dir + "/book.fb2");
    EXPECT_EQ(StagedPathFor(dir, "/x/Page.html"), dir + "/page.htm");
    WriteFile(dir + "/page.htm", "");
    // With page.htm now on disk, a page of that name from another folder gets the first free
    // number instead of the same path.
    EXPECT_EQ(StagedPathFor(dir, "/y/page.html"), dir + "/page_1.htm");
}

TEST_F(EPubObjectTest, MissingTemplatesAreRestoredOnce) {
    auto job = Job({Source("a.html")});
    // Neither of these two files exists, so the builder has to turn to the host to restore them.
    job.Settings.TitlePage = (Out.Path() / "no-such-title.html").string();
    job.Settings.LinkRel = (Out.Path() / "no-such-link.html").string();
    TEPubObject builder(job, Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    // The order in which the templates are asked for is not part of the test, so the list is
    // sorted by enum value. Comparing whole lists also fails if one template is restored twice.
    std::sort(Host.Restored.begin(), Host.Restored.end());
    EXPECT_EQ(Host.Restored,
              (std::vector<TTemplateKind>{TTemplateKind::TitlePage, TTemplateKind::LinkRel}));
    std::string title = EntryText(ReadZip(Host.Books[0]), "OEBPS/title.html");
    EXPECT_NE(title.find("<h1>a</h1>"), std::string::npos);
}

TEST_F(EPubObjectTest, TheReportSaysWhatBecameOfTheBook) {
    // The missing picture is a flaw the build can live with: it gives a warning that names
    // gone.png, not a failure, and the book is still made.
    const std::string page =
        Source("p.html", "<html><body><p>text</p><img src=\"gone.png\"></body></html>");
    {
        TEPubObject builder(Job({page}), Host);
        const TBuildReport report = builder.Build();
        ASSERT_EQ(Host.Books.size(), 1u);
        EXPECT_EQ(report.BookPath, Host.Books[0]);
        EXPECT_TRUE(report.Failure.empty()) << report.Failure;
        EXPECT_FALSE(report.Declined);
        ASSERT_FALSE(report.Warnings.empty());
        EXPECT_NE(report.Warnings[0].find("gone.png"), std::string::npos) << report.Warnings[0];
    }
    struct Case {
        std::string Name;
        // Takes the job by reference so that a case can change single settings or, like the first
        // one, replace the job altogether.
        std::function<void(TePubCell&)> Change;
        std::string Failure;
    };
    const std::vector<Case> cases = {
        {"every source unreadable",
         [&](TePubCell& job) {
             job = Job({Source("a.txt"), (Out.Path() / "src" / "gone.html").string()});
         },
         "none of its sources could be converted"},
        {"no working folder to keep",
         [&](TePubCell& job) {
             // Keeping the files makes the build need its folder from the start. The parent of the
             // temporary folder is missing as well, so it cannot be made.
             job.Settings.KeepTemp = true;
             job.Settings.TempDir = (Out.Path() / "missing" / "deeper").string() + "/";
         },
         "its working folder "},
        {"output folder is a file",
         [&](TePubCell& job) {
             // A plain file stands where the output folder should be, so no book can be written
             // below that path.
             WriteFile(Out.Path() / "blocked", "x");
             job.Settings.OutputDir = (Out.Path() / "blocked").string() + "/";
         },
         "the book could not be written: "},
    };
    for (const Case& c : cases) {
        TRecordingHost host;
        TePubCell job = Job({page});
        c.Change(job);
        TEPubObject builder(job, host);
        const TBuildReport report = builder.Build();
        EXPECT_TRUE(report.BookPath.empty()) << c.Name;
        EXPECT_TRUE(host.Books.empty()) << c.Name;
        // Only the beginning of the message is compared, as the rest can depend on the paths and
        // the system of the machine.
        EXPECT_TRUE(report.Failure.starts_with(c.Failure)) << c.Name << ": " << report.Failure;
        EXPECT_FALSE(report.Declined) << c.Name;
    }
    TRecordingHost host;
    host.Outcome = TBookInfoOutcome::Cancel;
    TePubCell job = Job({page});
    job.Settings.AskBookInfo = true;
    TEPubObject declined(job, host);
    const TBuildReport report = declined.Build();
    // Giving up in the dialog is not an error. A caller can tell the three results apart: a path
    // for a finished book, a text in Failure, or Declined with Failure empty.
    EXPECT_TRUE(report.Declined);
    EXPECT_TRUE(report.Failure.empty()) << report.Failure;
}

TEST_F(EPubObjectTest, EachBuildReportsOnlyItsOwnWarnings) {
    // Books built side by side log into one process-wide log.
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(Source("b" + std::to_string(i) + ".html",
                                 "<html><body><p>t</p><img src=\"missing" + std::to_string(i) +
                                     ".png\"></body></html>"));
    // Both vectors get their full size before any thread starts. Each thread then writes only to
    // its own element and nothing is moved in memory, so no lock is needed here.
    std::vector<TBuildReport> reports(sources.size());
    std::vector<TRecordingHost> hosts(sources.size());
    {
        // A jthread joins when it is destroyed, so the end of this inner block waits for every
        // build. Only after that may the reports be read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < sources.size(); ++i)
            threads.emplace_back([&, i] {
                // The index is captured by value because the loop changes it while the threads
                // run; the vectors are captured by reference and outlive the threads.
                TEPubObject builder(Job({sources[i]}), hosts[i]);
                reports[i] = builder.Build();
            });
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_FALSE(reports[i].Warnings.empty()) << i;
        // Checked both ways: for i = 2 each warning must name b2.html and must not name b0, b1 or
        // b3. With one digit each, no name is contained in another.
        for (const std::string& line : reports[i].Warnings)
            for (std::size_t j = 0; j < sources.size(); ++j)
                EXPECT_EQ(line.find("b" + std::to_string(j) + ".html") != std::string::npos, i == j)
                    << i << ": " << line;
    }
}

TEST_F(EPubObjectTest, FolderThatCannotBeCreatedEndsTheBuild) {
    // Only a book whose working files are kept asks for the folder at once.
    auto job = Job({Source("a.html")});
    job.Settings.KeepTemp = true;
    job.Settings.TempDir = (Out.Path() / "missing" / "deeper").string() + "/";
    // Read before the build so that lines[0] below is the first line logged from here on, not one
    // left by an earlier test.
    auto before = LogLines().Count();
    TEPubObject builder(job, Host);
    builder.Build();
    EXPECT_TRUE(Host.Books.empty());
    auto lines = LogLines().LinesFrom(before);
    ASSERT_FALSE(lines.empty());
    // The builder still tells which folder it wanted, although that folder was never made, so the
    // message can be compared whole.
    EXPECT_EQ(lines[0], builder.TempRootFolder() + " can not create");
}

TEST_F(EPubObjectTest, MetadataIsEscapedAndTitleShown) {
    auto job = Job({Source("a.html")});
    job.Settings.AskBookInfo = true;
    // Plays the part of the user changing the fields in the dialog, and so it works only with
    // AskBookInfo on. The title has the three characters that markup must escape.
    Host.Edit = [](TBookInfo& info) {
        info.Title = "Tom & Jerry: <1>";
        info.Author = "Ann Lee; Bob Ray;";
    };
    TEPubObject builder(job, Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    auto entries = ReadZip(Host.Books[0]);
    EXPECT_NE(EntryText(entries, "OEBPS/title.html").find("<h1>Tom &amp; Jerry: &lt;1&gt;</h1>"),
              std::string::npos);
    std::string opf = EntryText(entries, "OEBPS/content.opf");
    // Authors are split at semicolons, and each gets a creator element of its own. The space
    // before "Bob Ray" is trimmed, and the semicolon after it does no harm to the entry.
    EXPECT_NE(opf.find("<dc:creator opf:role=\"aut\">Bob Ray</dc:creator>"), std::string::npos);
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
}

TEST_F(EPubObjectTest, FictionBookDescriptionGivesMetadataAndCover) {
    // The text declares no namespaces, not even for the l: prefix of the cover link, and the
    // reader has to take it all the same.
    std::string fb2 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><description><title-info>"
        "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
        "<book-title>Sea &amp; Sky</book-title><lang>english</lang>"
        "<annotation><p>About the sea.</p></annotation>"
        "<coverpage><image l:href=\"#c.png\"/></coverpage></title-info></description>"
        "<body><section><title><p>One</p></title><p>Waves.</p></section></body>"
        "<binary id=\"c.png\" content-type=\"image/png\">" +
        EncodeBase64(TinyPng) + "</binary></FictionBook>";
    TEPubObject builder(Job({Source("sea.fb2", fb2)}), Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    auto entries = ReadZip(Host.Books[0]);
    std::string opf = EntryText(entries, "OEBPS/content.opf");
    EXPECT_NE(opf.find("<dc:title>Sea &amp; Sky</dc:title>"), std::string::npos) << opf;
    // The name is put together with the last name first, so Ann and Lee give "Lee Ann".
    EXPECT_NE(opf.find("<dc:creator opf:role=\"aut\">Lee Ann</dc:creator>"), std::string::npos);
    // The language written out as "english" is turned into its three-letter code.
    EXPECT_NE(opf.find("<dc:language>eng</dc:language>"), std::string::npos);
    EXPECT_NE(opf.find("About the sea."), std::string::npos);
    // The cover page refers to the binary by its id, and that id, c.png, is also the name of the
    // picture in the book.
    EXPECT_TRUE(HasEntry(entries, "OEBPS/c.png"));
    EXPECT_TRUE(HasEntry(entries, "OEBPS/cover.html"));
    std::string pages;
    for (const auto& e : entries)
        if (e.Name.starts_with("OEBPS/sea_part_"))
            pages += e.Data;
    // The section's title becomes a top-level heading. Only its end is searched for, so attributes
    // or inner tags before the text do not matter.
    EXPECT_NE(pages.find("One</h1>"), std::string::npos) << pages;
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
}
