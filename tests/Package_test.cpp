/*
 * Checks how the package files of an EPUB are made, from path lists, media types, times and ids up
 * to the manifest, spine, guide and whole content.opf. The small helpers run through tables of
 * input and expected result. The package tests register files with a TPackage and compare its text
 * exactly, down to the bare carriage returns between lines. The order of the Register calls
 * matters there, because ids are given out in call order while some entries move to the front of a
 * list. The last test writes a complete book to a scratch folder, zips it and lets EPUBCheck judge
 * the parts together.
 */
#include "core/UNaviObj.h"
#include "core/UPackage.h"
#include "core/UTemplates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qm;

// The ids of all manifest items, in order.
std::vector<std::string> ManifestIds(const std::string& manifest) {
    // The raw string needs its own delimiter because the pattern itself contains a bracket
    // followed by a quote, which would end a plain one. The space after "<item" keeps itemref
    // elements out, and id has to be the first attribute to be found.
    static const std::regex Id(R"re(<item id="([^"]*)")re");
    std::vector<std::string> ids;
    // The iterators point into the caller's string, so the ids are copied out as strings before
    // the function returns.
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), Id);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// A blank piece keeps its place in the list unless it is the last one. "/a", " " and "/c" followed
// by a separator and blanks give "/a", "" and "/c": the middle entry stays as an empty path, the
// tail is dropped. Blanks around a path are trimmed. The separator is LF then CR, so the more
// common CR LF is ordinary text inside a path.
TEST(PackagePathList, SplitAndJoin) {
    const struct {
        const char* text;
        std::vector<std::string> paths;
    } cases[] = {
        {"", {}},
        {"/a/b.fb2", {"/a/b.fb2"}},
        {" /a.htm \n\r\t/b.doc\n\r", {"/a.htm", "/b.doc"}},
        {"\n\r/style.css", {"", "/style.css"}},
        {"/a\n\r \n\r/c\n\r  ", {"/a", "", "/c"}},
        {"/a\r\n/b", {"/a\r\n/b"}}, // only LF CR separates
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitPathList(c.text), c.paths) << c.text;
    // The space inside the first path and the empty entry in the middle must both survive the
    // round trip. The list ends in a real path because splitting drops an empty last entry.
    const std::vector<std::string> paths = {"/a b/c.fb2", "", "/d.html"};
    EXPECT_EQ(JoinPathList(paths), "/a b/c.fb2\n\r\n\r/d.html");
    EXPECT_EQ(SplitPathList(JoinPathList(paths)), paths);
}

// The dot belongs to the extension: ".jpg" is known, while "jpg" and the empty string fall through
// to application/octet-stream, as an unknown extension does. A .fb2 name gets the XHTML type, the
// same as .html.
TEST(PackageMediaType, ByExtensionIgnoringCase) {
    const struct {
        const char* ext;
        const char* type;
    } cases[] = {
        {".html", "application/xhtml+xml"},
        {".HTM", "application/xhtml+xml"},
        {".xhtml", "application/xhtml+xml"},
        {".fb2", "application/xhtml+xml"},
        {".jpg", "image/jpeg"},
        {".JPG", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".Gif", "image/gif"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".css", "text/css"},
        {".ttf", "application/x-font-ttf"},
        {".otf", "application/vnd.ms-opentype"},
        {".ncx", "application/x-dtbncx+xml"},
        {".txt", "application/octet-stream"},
        {"jpg", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaTypeOf(c.ext), c.type) << c.ext;
}

// The fields go into the text as they stand, padded to two digits, so hour 9 becomes "09" and
// midnight on 1 January becomes "00:00:00" with month and day "01".
TEST(PackageModifiedTime, LocalTimeWithTwoDigitFields) {
    const struct {
        int year, month, day, hour, minute, second;
        const char* expected;
    } cases[] = {
        {2014, 3, 5, 9, 7, 2, "2014-03-05T09:07:02Z"},
        {1999, 12, 31, 23, 59, 59, "1999-12-31T23:59:59Z"},
        {2000, 1, 1, 0, 0, 0, "2000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        // The braces zero the fields that are not set below, such as the weekday and the daylight
        // saving flag, so that no case depends on leftover memory.
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so 2014 is stored as 114 and March as
        // 2. The two fields need these offsets; the day, hour, minute and second are stored
        // unchanged.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(ModifiedTimeText(local), c.expected);
    }
    // The clock decides the value, so only its shape can be checked. regex_match has to cover the
    // whole string, which rules out extra text at either end.
    EXPECT_TRUE(
        std::regex_match(CurrentModifiedTime(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// An XML id may not begin with a digit, a hyphen or a dot, so such names get the prefix "id_".
// Characters that are not allowed become "_" first: "#a" turns into "_a", which is a valid start
// and needs no prefix. In "my pic(1)" the space and both brackets are replaced, giving
// "my_pic_1_". A byte that is not valid UTF-8 counts as one character, and an empty name becomes
// "id".
TEST(PackageXmlId, MadeFromFileNames) {
    const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"intro_part_3", "intro_part_3"},
        {"Cover", "Cover"},
        {"a.b-c", "a.b-c"},
        {"_x", "_x"},
        {"3intro", "id_3intro"},
        {"-x", "id_-x"},
        {".x", "id_.x"},
        {"my pic(1)", "my_pic_1_"},
        {"#a", "_a"},
        {"\xD0\xB3\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0", "_____"}, // one "_" per character
        {"a\xFF", "a_"},
        {"", "id"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeXmlId(c.name), c.id) << c.name;
}

// Reserve marks a name as used without handing it out, so the first Take of "ncx" already gets a
// suffix. Suffixes count up from 1 to the first free name: the second "a" would be "a_1", but that
// was taken as a name of its own, so it becomes "a_2", and the third becomes "a_3".
TEST(PackageUniqueIds, SuffixesRepeatsAndSkipsTakenOnes) {
    TUniqueIds ids;
    ids.Reserve("ncx");
    EXPECT_EQ(ids.Take("ncx"), "ncx_1");
    EXPECT_EQ(ids.Take("a"), "a");
    EXPECT_EQ(ids.Take("a_1"), "a_1");
    EXPECT_EQ(ids.Take("a"), "a_2");
    EXPECT_EQ(ids.Take("a"), "a_3");
}

class PackageFiles : public ::testing::Test {
protected:
    qmtest::TScratchDir Scratch;
    std::vector<std::string> Errors;
    // The handler captures the fixture and appends to its Errors, so it must not be called after
    // the test object is gone. Tests read Errors to see how often and with what text a write
    // failed.
    TWriteErrorHandler OnError = [this](const std::string& message) { Errors.push_back(message); };
};

// The EPUB container format wants this file to hold the media type and nothing else. Comparing the
// whole content catches a trailing line break or a byte order mark.
TEST_F(PackageFiles, MimetypeIsExactlyTwentyBytes) {
    ASSERT_TRUE(WriteMimetype(Scratch.Dir(), OnError));
    EXPECT_EQ(qmtest::ReadFile(Scratch.Path() / "mimetype"), "application/epub+zip");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PackageFiles, MimetypeInMissingFolderReportsTheError) {
    // The folder is not created on demand: the write fails, returns false and reports once. Folder
    // names are passed with their closing slash.
    EXPECT_FALSE(WriteMimetype(Scratch.File("missing/"), OnError));
    // This has to be an ASSERT, because the next line reads Errors[0] and an empty vector has no
    // such element.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("mimetype"), std::string::npos);
}

// Six lines have five breaks because the last line ends without one. The breaks here are plain LF,
// unlike the manifest, spine and content.opf texts, which use CR.
TEST(PackageContainer, HasSixLinesAnd251Bytes) {
    const std::string_view text = ContainerXmlText();
    EXPECT_EQ(text.size(), 251u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container "));
    EXPECT_NE(text.find("\n    <rootfile full-path=\"OEBPS/content.opf\" "
                        "media-type=\"application/oebps-package+xml\"/>\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n</container>"));
}

class PackageLists : public ::testing::Test {
protected:
    // Oebps has to be declared before Package and Dirs: members are initialised in the order of
    // declaration, and both are built from it. The tests create none of these folders, so
    // registration has to work from the path text alone.
    const std::string Oebps = "/work/book/epub/OEBPS/";
    TPackage Package{Oebps};
    TwoDirs Dirs{"/work/book/source/", Oebps};
};

// Ids follow the order of the calls, places in the list do not. The picture is registered first
// and gets "cover", so the page of the same name gets "cover_1". The cover page, title page and
// table of contents each go to the front, so the one registered last stands first; the other files
// are appended.
TEST_F(PackageLists, BuildOrderPutsTocTitleAndCoverFirst) {
    Package.RegisterCoverPicture(Oebps + "cover.jpg");
    Package.RegisterCoverPage(Oebps + "cover.html");
    Package.PrependSpineItem("cover.html");
    Package.RegisterTitlePage();
    Package.RegisterToc();
    Package.AddManifestItem(Oebps + "style.css");
    EXPECT_TRUE(Package.RegisterPage(Oebps + "book_part_1.html", Dirs));

    // An entry put at the front ends with a carriage return, an appended one begins with it. Where
    // the two groups meet there are two in a row, which is the empty line expected here and in the
    // spine.
    EXPECT_EQ(Package.ManifestItems(),
              "  <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\r"
              "  <item id=\"title\" href=\"title.html\" media-type=\"application/xhtml+xml\"/>\r"
              "  <item id=\"cover_1\" href=\"cover.html\" media-type=\"application/xhtml+xml\"/>\r"
              "\r"
              "  <item id=\"cover\" href=\"cover.jpg\" media-type=\"image/jpeg\"/>\r"
              "  <item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\r"
              "  <item id=\"book_part_1\" href=\"book_part_1.html\" "
              "media-type=\"application/xhtml+xml\"/>");
    // The cover page opens the spine, before the title page; its idref
    // follows the id its manifest item got beside cover.jpg.
    EXPECT_EQ(Package.SpineItems(), "  <itemref idref=\"cover_1\"/>\r"
                                    "  <itemref idref=\"title\"/>\r"
                                    "\r"
                                    "  <itemref idref=\"book_part_1\"/>");
    EXPECT_EQ(Package.GuideItems(),
              "\r  <reference href=\"cover.html\" type=\"cover\" title=\"cover\"/>");
}

// A page goes into the manifest and the spine, a picture into the manifest only. The href is
// relative to the OEBPS folder and keeps subfolders, while the id comes from the bare file name:
// "intro/pic.jpg" gets the id "pic". A path outside the folder, or the folder itself, is refused
// with false and leaves the lists empty.
TEST_F(PackageLists, RegisterPageByPlace) {
    const struct {
        std::string path;
        bool registered;
        const char* manifest;
        const char* spine;
    } cases[] = {
        {Oebps + "intro_part_3.html", true,
         "\r  <item id=\"intro_part_3\" href=\"intro_part_3.html\" "
         "media-type=\"application/xhtml+xml\"/>",
         "\r  <itemref idref=\"intro_part_3\"/>"},
        {Oebps + "intro/pic.jpg", true,
         "\r  <item id=\"pic\" href=\"intro/pic.jpg\" media-type=\"image/jpeg\"/>", ""},
        {Oebps + "PIC.JPG", true,
         "\r  <item id=\"PIC\" href=\"PIC.JPG\" media-type=\"image/jpeg\"/>", ""},
        {"/elsewhere/outside.html", false, "", ""},
        {Oebps, false, "", ""},
    };
    for (const auto& c : cases) {
        // Each case gets a package of its own, since entries and used ids of an earlier case would
        // change the expected text.
        TPackage package(Oebps);
        EXPECT_EQ(package.RegisterPage(c.path, Dirs), c.registered) << c.path;
        EXPECT_EQ(package.ManifestItems(), c.manifest) << c.path;
        EXPECT_EQ(package.SpineItems(), c.spine) << c.path;
        EXPECT_EQ(package.GuideItems(), "") << c.path;
    }
}

// The path identifies a file, whichever method registers it: p.png comes in four times through two
// methods and still has one item. Without this the repeats would get ids such as "p_1", and the
// manifest would list one file twice.
TEST_F(PackageLists, FileRegisteredTwiceStandsOnce) {
    for (int i = 0; i < 2; ++i) {
        Package.RegisterPage(Oebps + "a.html", Dirs);
        Package.RegisterPage(Oebps + "img/p.png", Dirs);
        Package.RegisterBookFile(Oebps + "img/p.png");
        Package.AddManifestItem(Oebps + "style.css");
        Package.RegisterCoverPage(Oebps + "cover.html");
    }
    // The cover page stands first although it is registered last in the loop, because it goes to
    // the front; the others keep the order of their first registration.
    EXPECT_EQ(ManifestIds(Package.ManifestItems()),
              (std::vector<std::string>{"cover", "a", "p", "style"}));
    EXPECT_EQ(Package.SpineItems(), "\r  <itemref idref=\"a\"/>");
    EXPECT_EQ(Package.GuideItems(),
              "\r  <reference href=\"cover.html\" type=\"cover\" title=\"cover\"/>");
}

TEST_F(PackageLists, IdsStayUniqueAcrossFolders) {
    // Worked through in order: the first pic.jpg gets "pic" and the second "pic_1". The file
    // pic_1.png finds its own name taken and becomes "pic_1_1", and pic.html finds "pic" and
    // "pic_1" taken and becomes "pic_2". The name "1" may not start an id and becomes "id_1".
    const std::vector<std::string> files = {"a/pic.jpg", "b/pic.jpg", "pic_1.png",
                                            "pic.html",  "ncx.html",  "1.html"};
    for (const auto& file : files)
        Package.RegisterPage(Oebps + file, Dirs);
    // The table of contents is registered after ncx.html and still gets the id "ncx". The name is
    // therefore held back from the start, which matters because the spine's toc attribute refers
    // to it.
    Package.RegisterToc();
    const auto ids = ManifestIds(Package.ManifestItems());
    EXPECT_EQ(ids, (std::vector<std::string>{"ncx", "pic", "pic_1", "pic_1_1", "pic_2", "ncx_1",
                                             "id_1"}));
    EXPECT_EQ(Package.SpineItems(), "\r  <itemref idref=\"pic_2\"/>"
                                    "\r  <itemref idref=\"ncx_1\"/>"
                                    "\r  <itemref idref=\"id_1\"/>");
}

// A guide entry must point to a content document, so a cover that is a picture yields an empty
// string, whatever the case of its extension.
TEST_F(PackageLists, GuideOnlyForContentDocuments) {
    const struct {
        const char* name;
        bool referenced;
    } cases[] = {
        {"cover.jpg", false}, {"cover.JPG", false}, {"cover.jpeg", false},
        {"cover.png", false}, {"cover.gif", false}, {"cover.html", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Package.GuideReference(Oebps + c.name).empty(), !c.referenced) << c.name;
}

class PackageOpf : public ::testing::Test {
protected:
    const std::string Oebps = "/b/OEBPS/";
    TPackage Package{Oebps};

    // A valid record that tests copy and then change in one respect. Description is left unset, so
    // no description line appears unless a test adds one.
    TBookInfo Info() const {
        TBookInfo info;
        info.Title = "Tales";
        info.Author = "Ann Lee";
        info.ModifiedTime = "2014-03-05T09:07:02Z";
        info.Identifier = "0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
        info.Language = "ru";
        return info;
    }
};

// With no cover, description or guide entry, the text shows the least a book contains. Two pairs
// have to agree: unique-identifier names the id of the dc:identifier element, and the spine's toc
// names the id of the NCX item. The empty line before each closing tag comes from front entries
// ending in a carriage return and the closing tag adding another.
TEST_F(PackageOpf, WholeText) {
    Package.RegisterTitlePage();
    Package.RegisterToc();
    EXPECT_EQ(Package.ContentOpfText(Info()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
              "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
              "unique-identifier=\"BookId\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:opf=\"http://www.idpf.org/2007/opf\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:dcterms=\"http://purl.org/dc/terms/\">\r"
              "<metadata>\r"
              "  <dc:title>Tales</dc:title>\r"
              "  <dc:creator opf:role=\"aut\">Ann Lee</dc:creator>\r"
              "  <dc:date opf:event=\"modification\">2014-03-05T09:07:02Z</dc:date>\r"
              "  <dc:language>ru</dc:language>\r"
              "  <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">"
              "0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b</dc:identifier>\r"
              "</metadata>\r"
              "<manifest>\r"
              "  <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\r"
              "  <item id=\"title\" href=\"title.html\" media-type=\"application/xhtml+xml\"/>\r"
              "\r"
              "</manifest>\r"
              "<spine toc=\"ncx\">\r"
              "  <itemref idref=\"title\"/>\r"
              "\r"
              "</spine>\r"
              "</package>");
}

// Each case changes one thing in the record and looks for exact pieces of the result. In the
// authors "R&D;x&;" the semicolons do separate, because "&D;" and "&;" are no character
// references, and the bare ampersands get escaped. The semicolons that end "&amp;" and "&#233;"
// stay part of the name.
TEST_F(PackageOpf, MetadataLines) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(TBookInfo&);
        // Some pieces reach into the neighbouring line on purpose. "Bob Ray" with its closing tag
        // directly followed by dc:date shows that the last semicolon did not produce an empty
        // third creator.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"two authors",
         [](TBookInfo& i) { i.Author = "Ann Lee; Bob Ray;"; },
         {"  <dc:creator opf:role=\"aut\">Ann Lee</dc:creator>\r"
          "  <dc:creator opf:role=\"aut\">Bob Ray</dc:creator>\r  <dc:date"},
         {}},
        {"no author", [](TBookInfo& i) { i.Author = " ; "; }, {}, {"dc:creator"}},
        {"references in authors are no separators",
         [](TBookInfo& i) { i.Author = "Smith &amp; Jones;Jos&#233; Garc&#xED;a; R&D;x&;"; },
         {"  <dc:creator opf:role=\"aut\">Smith &amp; Jones</dc:creator>\r"
          "  <dc:creator opf:role=\"aut\">Jos&#233; Garc&#xED;a</dc:creator>\r"
          "  <dc:creator opf:role=\"aut\">R&amp;D</dc:creator>\r"
          "  <dc:creator opf:role=\"aut\">x&amp;</dc:creator>\r  <dc:date"},
         {}},
        {"empty language",
         [](TBookInfo& i) { i.Language.clear(); },
         {"  <dc:language>en</dc:language>\r"},
         {}},
        {"language tag in its usual case",
         [](TBookInfo& i) { i.Language = "pt_br"; },
         {"  <dc:language>pt-BR</dc:language>\r"},
         {}},
        {"language that is no tag",
         [](TBookInfo& i) { i.Language = "en-"; },
         {"  <dc:language>en</dc:language>\r"},
         {"en-<"}},
        {"no cover meta without a cover picture", [](TBookInfo&) {}, {}, {"name=\"cover\""}},
        {"blank description", [](TBookInfo& i) { i.Description = " \t "; }, {}, {"description"}},
        {"description kept untrimmed",
         [](TBookInfo& i) { i.Description = "  Once upon a time"; },
         {"  <dc:description>  Once upon a time</dc:description>\r</metadata>"},
         {}},
        {"empty identifier",
         [](TBookInfo& i) { i.Identifier.clear(); },
         {"unique-identifier=\"BookId\""},
         {"dc:identifier"}},
        {"no modification time",
         [](TBookInfo& i) { i.ModifiedTime.clear(); },
         {},
         {"dc:date", "dcterms:modified"}},
        {"empty title", [](TBookInfo& i) { i.Title.clear(); }, {"  <dc:title></dc:title>\r"}, {}},
        {"escaped metadata",
         [](TBookInfo& i) {
             // The bare ampersand is escaped while the "&amp;" already there is kept, so it does
             // not turn into "&amp;amp;". Titles may therefore arrive with or without escaping.
             i.Title = "Tom & Jerry &amp; <Co>";
             i.Author = "A \"B\"";
         },
         {"<dc:title>Tom &amp; Jerry &amp; &lt;Co&gt;</dc:title>",
          "<dc:creator opf:role=\"aut\">A &quot;B&quot;</dc:creator>"},
         {}},
        {"no guide without entries", [](TBookInfo&) {}, {"</spine>\r</package>"}, {"guide"}},
    };
    for (const auto& c : cases) {
        TBookInfo info = Info();
        c.change(info);
        const std::string text = Package.ContentOpfText(info);
        for (const auto& piece : c.present)
            EXPECT_NE(text.find(piece), std::string::npos) << c.what << ": " << piece;
        for (const auto& piece : c.absent)
            EXPECT_EQ(text.find(piece), std::string::npos) << c.what << ": " << piece;
    }
}

// Reader programs find the cover picture through the cover meta, which must
// name the picture's manifest item, not the cover page beside it; a second
// picture registered as a cover does not take its place.
TEST_F(PackageOpf, CoverMetaNamesThePicture) {
    // The page comes before the picture here, the reverse of the usual build order, so the page
    // takes "cover" and the picture "cover_1". A meta with a fixed content of "cover" would then
    // name the page.
    Package.RegisterCoverPage(Oebps + "cover.html");
    Package.RegisterCoverPicture(Oebps + "cover.jpg");
    Package.RegisterCoverPicture(Oebps + "other.png");
    const std::string text = Package.ContentOpfText(Info());
    EXPECT_EQ(Package.CoverPictureId(), "cover_1");
    EXPECT_NE(text.find("  <meta name=\"cover\" content=\"cover_1\"/>\r</metadata>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<item id=\"cover_1\" href=\"cover.jpg\""), std::string::npos) << text;
}

// The entry brings its own leading carriage return, so the opening guide tag is written without
// one. Matching the end of the text also shows that nothing follows the guide but the closing
// package tag.
TEST_F(PackageOpf, GuideFollowsTheSpine) {
    Package.RegisterCoverPage(Oebps + "cover.html");
    EXPECT_TRUE(Package.ContentOpfText(Info()).ends_with(
        "</spine>\r<guide>\r  <reference href=\"cover.html\" type=\"cover\" "
        "title=\"cover\"/>\r</guide>\r</package>"));
}

// The package files, navigation and built-in pages together make a book that
// EPUBCheck accepts, with a cover picture that shares its name with the cover
// page and metadata that needs escaping.
TEST(PackageBook, PassesEpubCheck) {
    // EPUBCheck is an outside program, so a machine without it skips the test instead of failing
    // it.
    if (!std::filesystem::exists("/usr/share/java/epubcheck.jar"))
        GTEST_SKIP() << "EPUBCheck is not installed";
    qmtest::TScratchDir scratch;
    const std::string epub = scratch.Dir() + "epub/";
    const std::string oebps = epub + "OEBPS/";
    // This also creates the epub folder itself, which has to exist before WriteMimetype runs.
    std::filesystem::create_directories(epub + "META-INF");
    std::filesystem::create_directories(oebps);

    TBookInfo info;
    info.Title = "Tom & Jerry &amp; Co";
    info.Author = "Ann Lee; Bob Ray;";
    info.ModifiedTime = CurrentModifiedTime();
    info.Identifier = "0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    info.Description = "  <none> &nbsp;";

    // No error handler is passed in this test; the returned value alone tells whether a write
    // worked.
    ASSERT_TRUE(WriteMimetype(epub, {}));
    ASSERT_TRUE(WriteTextFile(epub + "META-INF/container.xml", ContainerXmlText(), {}));
    // The length must be given because the data contains zero bytes: a string made from the
    // literal alone would end at the first of them.
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
                          "\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00"
                          "\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4"
                          "\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                          67);
    qmtest::WriteFile(oebps + "cover.png", png);

    // Fills a built-in template of the given kind. The body goes in as it is, so it must be
    // finished markup, and it goes in last, so placeholder text inside it would not be replaced.
    const auto page = [&](TTemplateKind kind, const std::string& body) {
        std::string text(BuiltInTemplate(kind));
        ReplacePlaceholder(text, "#bookname#", EscapeXml(info.Title));
        ReplacePlaceholder(text, "#author#", EscapeXml(info.Author));
        // The picture markup has a placeholder of its own, which is filled before the markup goes
        // into the page, as no later step replaces it.
        std::string picture = CoverPictureText({}, {});
        ReplacePlaceholder(picture, "#coversrc#", "cover.png");
        ReplacePlaceholder(text, "#coverimage#", picture);
        ReplacePlaceholder(text, "#linkrel#", "");
        ReplacePlaceholder(text, "#pagetitle#", "One");
        ReplacePlaceholder(text, "#pagearticle#", body);
        return text;
    };
    ASSERT_TRUE(WriteTextFile(oebps + "cover.html", page(TTemplateKind::CoverPage, ""), {}));
    ASSERT_TRUE(WriteTextFile(oebps + "title.html", page(TTemplateKind::TitlePage, ""), {}));
    // The path has a bare ampersand and the title an escaped one; the block has to turn both into
    // valid XHTML.
    const std::string info2 = SourceInfoBlock("/in/a&b.fb2", "T &amp; U", "Ann", "");
    ASSERT_TRUE(WriteTextFile(oebps + "book_part_1.html",
                              page(TTemplateKind::SimplePage, info2 + "\r<p>one</p>"), {}));
    ASSERT_TRUE(WriteTextFile(oebps + "book_part_2.html",
                              page(TTemplateKind::SimplePage, "<h1>Two</h1>"), {}));

    TPackage package(oebps);
    TNaviObj navi;
    // The source folder is never created; only its name is needed to register pages.
    const TwoDirs dirs{scratch.Dir() + "source/", oebps};
    package.RegisterCoverPicture(oebps + "cover.png");
    package.RegisterCoverPage(oebps + "cover.html");
    package.PrependSpineItem("cover.html");
    // These two points are given by page name and the later ones by full path, so the table of
    // contents must resolve both forms to a file in the book.
    navi.AddPoint(MakeNaviPoint("cover.html", "cover", 0, 0));
    navi.AddPoint(MakeNaviPoint("title.html", "title", 0, 0));
    package.RegisterTitlePage();
    package.RegisterToc();
    package.RegisterPage(oebps + "book_part_1.html", dirs);
    navi.AddPoint(MakeNaviPoint(oebps + "book_part_1.html", "a&b", 0, 1));
    package.RegisterPage(oebps + "book_part_2.html", dirs);
    navi.AddPoint(MakeNaviPoint(oebps + "book_part_2.html", "Two &amp; <2>", 1, 0));
    // Left open on purpose: the written table of contents closes it.
    ASSERT_TRUE(WriteTextFile(oebps + "content.opf", package.ContentOpfText(info), {}));
    // The title is passed unescaped, so the table of contents has to do the escaping. The
    // identifier must be the one in content.opf, as EPUBCheck compares the two.
    ASSERT_TRUE(WriteTextFile(oebps + "toc.ncx",
                              TocNcxText(navi, info.Title, info.Identifier, "pt-BR"), {}));

    const std::string book = scratch.File("book.epub");
    // The container format requires mimetype to be the first entry, stored without compression and
    // without extra fields, hence -0 and -X and a run of its own. The second run adds the rest,
    // compressed, to the same archive, so the two must not be swapped.
    ASSERT_EQ(qmtest::RunProgram({"zip", "-X0q", book, "mimetype"}, epub).ExitCode, 0);
    ASSERT_EQ(qmtest::RunProgram({"zip", "-X9rq", book, "META-INF", "OEBPS"}, epub).ExitCode, 0);
    const auto check = qmtest::RunEpubCheck(book);
    EXPECT_TRUE(check.Valid) << check.Report;
}

} // namespace
