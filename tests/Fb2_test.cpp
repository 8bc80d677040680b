/*
 * Checks the way of a FictionBook from bytes to a page with pictures, in tables of cases and
 * single tests. The first groups stay in memory: they send strings through both conversion stages,
 * or through the declaration and description readers, and compare exact results. The Fb2Files
 * fixture adds a scratch folder and a mark in the shared log, so its tests can check decoding,
 * archives, written files and the lines logged on the way. The last test converts sample books, if
 * there are any, and looks for the words of each body in its page.
 */
#include "markup/UToXHTMLConvert.h"

#include "TestSupport.h"
#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace qm;
using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;

namespace {

// Both stages over a FictionBook text, the page without its line breaks and
// without the "<html>" frame.
std::string Convert(const std::string& fb2, std::vector<TBinaryObj>* kept = nullptr) {
    // Both stages work on these same objects: what the first one collects in the styles and the
    // binaries is input for the second, so the calls cannot be swapped or given separate lists.
    TStyleTable styles;
    TTagStack stack;
    std::vector<TBinaryObj> binaries;
    const std::string body = PrepareLines(ExtractFb2Binaries(styles, binaries, PrepareLines(fb2)));
    // Of this folder path only the last part appears in the pages, as in src="book/cover.png".
    // Nothing is read from or written to it here.
    std::string page = ConvertFb2Body(styles, stack, binaries, body, "/work/book");
    // Copied after the second stage, so the caller sees the list as both stages left it, file
    // names included.
    if (kept)
        *kept = binaries;
    // Line breaks must go before the frame is looked for, because a break after "</html>" would
    // make ends_with fail and leave the frame in place.
    std::erase_if(page, [](char c) { return c == '\r' || c == '\n'; });
    // The frame is 6 characters in front and 7 behind, 13 together. A page that is nothing but the
    // frame has size 13 and becomes an empty string.
    if (page.starts_with("<html>") && page.ends_with("</html>"))
        page = page.substr(6, page.size() - 13);
    return page;
}

std::string InBody(const std::string& content) {
    return "<FictionBook><body>" + content + "</body></FictionBook>";
}

// --- The body ----------------------------------------------------------------

struct TBodyCase {
    // Becomes the last part of the test's name, so it has to be unique within its table and hold
    // only letters, digits and underscores, or GoogleTest rejects it.
    const char* Label;
    std::string Fb2;  // a whole FictionBook text
    // Compared as a whole, so blanks count too: a converted link has two of them in "<a  href=".
    std::string Page; // the converted page, line breaks removed
};

class Fb2Body : public testing::TestWithParam<TBodyCase> {};

TEST_P(Fb2Body, ConvertsAsExpected) {
    EXPECT_EQ(Convert(GetParam().Fb2), GetParam().Page);
}

// Wraps the text in nested sections, so depth 2 around "x" gives
// "<section><section>x</section></section>". A depth of 0 returns the text unchanged.
std::string Sections(int depth, const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<section>";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</section>";
    return text;
}

// Heading levels follow the nesting: a title directly in the body and one in a first-level section
// are both h1, a second-level section gives h2, and a subtitle is one level below its section's
// title, here h3. Seven nested sections would ask for h7, but levels stop at h6, so title and
// subtitle meet there. A note's section id moves to an empty anchor before its heading, which
// keeps "#n1" links working after the section tags are gone.
INSTANTIATE_TEST_SUITE_P(
    Fb2, Fb2Body,
    testing::Values(
        TBodyCase{"TitleParagraphsBecomeOneHeading", InBody("<title><p>Part</p><p>One</p></title>"),
                  "<body><h1>Part One</h1></body>"},
        TBodyCase{"TitlesFollowSectionDepth",
                  InBody("<title><p>B</p></title><section><title><p>A</p></title><section><title>"
                         "<p>C</p></title><subtitle>S</subtitle></section></section>"),
                  "<body><h1>B</h1><h1>A</h1><h2>C</h2><h3>S</h3></body>"},
        TBodyCase{"DeepSectionsStopAtH6",
                  InBody(Sections(7, "<title><p>T</p></title><subtitle>S</subtitle>")),
                  "<body><h6>T</h6><h6>S</h6></body>"},
        TBodyCase{"EmptyLineBecomesEmptyParagraph", InBody("<p>a</p><empty-line/><p>b</p>"),
                  "<body><p class=\"usual\">a</p><p>&nbsp;</p><p class=\"usual\">b</p></body>"},
        TBodyCase{"EmptyLineWithBlankKeepsItsName", InBody("<empty-line />"),
                  "<body><empty-line  /=\"\"></body>"},
        TBodyCase{"ParagraphClassesInAndOutOfTables",
                  InBody("<table><tr><td><p>x</p></td></tr></table><p style=\"s\">y</p>"),
                  "<body><table><tr><td><p class=\"ptable\">x</p></td></tr></table><p "
                  "class=\"usual\">y</p></body>"},
        TBodyCase{"PoemVocabulary",
                  InBody("<poem><stanza><v>l</v></stanza><text-author>A</text-author><date>D</"
                         "date></poem>"),
                  "<body><div class=\"poem\"><div class=\"stanza\"><p class=\"v\">l</p></div><p "
                  "class=\"author\">A</p><p class=\"date\">D</p></div></body>"},
        TBodyCase{"EpigraphCiteEmphasis",
                  InBody("<epigraph><p><emphasis>e</emphasis></p></epigraph><cite><p><strong>c</"
                         "strong></p></cite>"),
                  "<body><div class=\"epigraph\"><p class=\"usual\"><i>e</i></p></div><div "
                  "class=\"cite\"><p class=\"usual\"><strong>c</strong></p></div></body>"},
        // The page is read as markup again, which decodes each reference once.
        TBodyCase{"ReferencesStayAsWritten",
                  InBody("<p>a &amp;amp; b &amp;oacute; c &lt; d &#x41;</p>"),
                  "<body><p class=\"usual\">a &amp;amp; b &amp;oacute; c &lt; d &#x41;</p></body>"},
        TBodyCase{"DescriptionBecomesComment",
                  "<FictionBook><description><title-info><book-title>B</book-title></"
                  "title-info></description><body><p>t</p></body></FictionBook>",
                  "<!--<description><title-info><book-title>B</book-title></title-info></"
                  "description> --><body><p class=\"usual\">t</p></body>"},
        TBodyCase{"UnclosedDescriptionEndsAtTheBody",
                  "<FictionBook><description><title-info></title-info><body><p>t</p></body>",
                  "<!--<description><title-info></title-info> --><body><p "
                  "class=\"usual\">t</p></body>"},
        TBodyCase{"NoteLinkReachesTheNote",
                  "<FictionBook><body><p>x<a l:href=\"#n1\" type=\"note\">1</a></p></body><body "
                  "name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>Note</p></"
                  "section></body></FictionBook>",
                  "<body><p class=\"usual\">x<a  href=\"#n1\">1</a></p></body><body  "
                  "name=\"notes\"><a id=\"n1\"></a><h1>1</h1><p class=\"usual\">Note</p></body>"},
        TBodyCase{"LinkVariantsAndIdsKept",
                  InBody("<p id=\"p7\"><a xlink : href=\"#p7\">b</a><a l:href=\"http://x.org/\" "
                         "xlink:type=\"simple\">c</a></p><cite id=\"c1\"><p>d</p></cite>"),
                  "<body><p class=\"usual\" id=\"p7\"><a  href=\"#p7\">b</a><a  "
                  "href=\"http://x.org/\">c</a></p><div class=\"cite\"  id=\"c1\"><p "
                  "class=\"usual\">d</p></div></body>"},
        TBodyCase{"InlineStyleKeepsItsText",
                  InBody("<p>a <style name=\"x\">b <emphasis>c</emphasis></style> d</p>"),
                  "<body><p class=\"usual\">a b <i>c</i> d</p></body>"},
        TBodyCase{"CommentsDropped", InBody("<!-- hidden --><p>t</p>"),
                  "<body><p class=\"usual\">t</p></body>"}),
    [](const testing::TestParamInfo<TBodyCase>& info) { return std::string(info.param.Label); });

// --- Pictures ------------------------------------------------------------------

struct TPictureCase {
    const char* Label;
    // Used twice in the text, as the link target after "#" and as the id of the binary, so the two
    // match even when the id is a path.
    std::string Id;
    std::string ContentType;
    // Expected both in the binary's record and after "book/" in the page. If the two differed, the
    // page would point at a file that is never written.
    std::string FileName;
};

class Fb2Pictures : public testing::TestWithParam<TPictureCase> {};

TEST_P(Fb2Pictures, FileNameAndSourceAgree) {
    const TPictureCase& c = GetParam();
    std::vector<TBinaryObj> binaries;
    const std::string page =
        Convert("<FictionBook><body><image l:href=\"#" + c.Id + "\"/></body><binary id=\"" + c.Id +
                    "\" content-type=\"" + c.ContentType + "\">TWFu</binary></FictionBook>",
                &binaries);
    // The checks below index the first element, so a list of another size has to end the test.
    ASSERT_EQ(binaries.size(), 1u);
    EXPECT_EQ(binaries[0].Id, c.Id);
    EXPECT_EQ(binaries[0].ContentType, c.ContentType);
    // The data is still Base64 text at this stage; the tests that write files check the decoded
    // bytes.
    EXPECT_EQ(binaries[0].Base64Text, "TWFu");
    EXPECT_EQ(binaries[0].ImageFileName, c.FileName);
    EXPECT_EQ(page, "<body><img src=\"book/" + c.FileName + "\"></body>");
}

// The content type decides the extension, but one that already fits is kept: "pic.jpeg" stays,
// while "img.bmp" sent as image/gif becomes "img.gif". Only the part after the last slash counts,
// so "../../etc/x.jpg" gives "x.jpg". When nothing usable is left, as with "..", the name is
// "image". In "a b&c.png" the blank and the ampersand each turn into an underscore.
INSTANTIATE_TEST_SUITE_P(
    Fb2, Fb2Pictures,
    testing::Values(TPictureCase{"NameFromPngType", "cover", "image/png", "cover.png"},
                    TPictureCase{"JpegKept", "pic.jpeg", "image/jpeg", "pic.jpeg"},
                    TPictureCase{"CoverJpgUnchanged", "cover.jpg", "image/jpeg", "cover.jpg"},
                    TPictureCase{"OtherExtensionReplaced", "img.bmp", "image/gif", "img.gif"},
                    TPictureCase{"JpgContentType", "p1", "image/jpg", "p1.jpg"},
                    TPictureCase{"UnknownTypeIsJpg", "x", "application/octet-stream", "x.jpg"},
                    // Page tags are lower-cased, so file names are too.
                    TPictureCase{"UpperCaseId", "Pic.JPG", "image/jpeg", "pic.jpg"},
                    TPictureCase{"ParentFolderStripped", "../../etc/x.jpg", "image/jpeg", "x.jpg"},
                    TPictureCase{"AbsolutePathStripped", "/abs/x.png", "image/png", "x.png"},
                    TPictureCase{"OnlyDots", "..", "image/png", "image.png"},
                    TPictureCase{"UnsafeCharacters", "a b&c.png", "image/png", "a_b_c.png"}),
    [](const testing::TestParamInfo<TPictureCase>& info) { return std::string(info.param.Label); });

// The ids "a/x.jpg" and "b/X.jpg" differ, but without folders and in lower case both come down to
// "x.jpg". The second one gets "_1" before its extension, and its link in the page has to follow,
// or both images would show the first picture.
TEST(Fb2, CollidingPictureNamesBecomeUnique) {
    std::vector<TBinaryObj> binaries;
    const std::string page =
        Convert("<FictionBook><body><image l:href=\"#a/x.jpg\"/><image l:href=\"#b/X.jpg\"/>"
                "<image l:href=\"#../../missing.png\"/></body>"
                "<binary id=\"a/x.jpg\" content-type=\"image/jpeg\">TWFu</binary>"
                "<binary id=\"b/X.jpg\" content-type=\"image/jpeg\">TWE=</binary></FictionBook>",
                &binaries);
    ASSERT_EQ(binaries.size(), 2u);
    EXPECT_EQ(binaries[0].ImageFileName, "x.jpg");
    EXPECT_EQ(binaries[1].ImageFileName, "x_1.jpg");
    // A reference to no picture cannot leave the folder either.
    EXPECT_EQ(page, "<body><img src=\"book/x.jpg\"><img src=\"book/x_1.jpg\"><img "
                    "src=\"book/missing.png\"></body>");
}

// --- The XML declaration ---------------------------------------------------------

struct TDeclarationCase {
    // The complete declaration tag, also printed when the check fails, since these cases carry no
    // label.
    std::string Tag;
    bool Utf8;
};

class Fb2Declaration : public testing::TestWithParam<TDeclarationCase> {};

TEST_P(Fb2Declaration, DecidesUtf8) {
    THTMLParser parser;
    // The body tag gives the parser something after the declaration, which is then item 0.
    parser.LoadDocument(GetParam().Tag + "<body>");
    parser.Parse();
    // Item(0) is read next, so there has to be at least one item.
    ASSERT_GE(parser.Count(), 1u);
    EXPECT_EQ(IsUtf8Declared(parser.Item(0)), GetParam().Utf8) << GetParam().Tag;
}

// UTF-8 is the XML default, so a declaration without an encoding counts as UTF-8. XML attribute
// names are case-sensitive, and so "Encoding" with a capital letter is not seen as an encoding:
// that case expects true although it names koi8-r. The value itself may be in either case.
INSTANTIATE_TEST_SUITE_P(
    Fb2, Fb2Declaration,
    testing::Values(TDeclarationCase{"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", false},
                    TDeclarationCase{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
                    TDeclarationCase{"<?xml version=\"1.0\" encoding=\"utf-8\" ?>", true},
                    TDeclarationCase{"<?xml version=\"1.0\"?>", true},
                    TDeclarationCase{"<?xml version=\"1.0\" Encoding=\"koi8-r\"?>", true}));

// --- The description ---------------------------------------------------------------

TEST(Fb2, HeadReadsTitleAuthorsLanguageAnnotationAndCover) {
    // The second author has only a nickname, and the binary that is not the cover comes first. A
    // reader that took every author or simply the first binary would fail below.
    const std::string text =
        "<?xml version=\"1.0\"?><FictionBook><description><title-info>"
        "<author><first-name>Lev</first-name><middle-name>N</middle-name>"
        "<last-name>Tolstoy</last-name></author>"
        "<author><nickname>anon</nickname></author>"
        "<author><first-name>Anna</first-name><middle-name>A</middle-name>"
        "<last-name>Ivanova</last-name></author>"
        "<book-title>War &amp; Peace</book-title><lang>english</lang>"
        "<annotation><p>One</p><p>Two</p></annotation>"
        "<coverpage><image l:href=\"#cover.jpg\"/></coverpage></title-info></description>"
        "<body><p>x</p></body><binary id=\"other.jpg\">AAAA</binary>"
        "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">TWFu</binary></FictionBook>";
    // The text is handed over in memory and no book.fb2 is written, so the name serves here only
    // for its extension.
    const TFBHeadInfo head = ReadFictionBookHead("book.fb2", &text);
    EXPECT_TRUE(head.HasText);
    // References are left as they were written; the title is not decoded here.
    EXPECT_EQ(head.BookTitle, "War &amp; Peace");
    // Each name is put together as last, first, middle, and names are joined with "; ". The author
    // with only a nickname adds nothing, not even a separator.
    EXPECT_EQ(head.Authors, "Tolstoy Lev N; Ivanova Anna A");
    EXPECT_EQ(head.BookLang, "eng");
    // Each paragraph is added with a blank in front, hence the one at the start.
    EXPECT_EQ(head.Annotation, " One Two");
    EXPECT_EQ(head.CoverImageName, "cover.jpg");
    // "TWFu" belongs to cover.jpg, so the binary was found by its id; taking the first one would
    // give "AAAA".
    EXPECT_EQ(head.CoverImageBase64, "TWFu");
}

TEST(Fb2, HeadLanguageKeepsThreeLetters) {
    struct TCase {
        std::string Lang;
        std::string BookLang;
    };
    // The value is trimmed and cut to three letters: "english" gives "eng" and " de\r\n" gives
    // "de". From "en-US" only "en" is left, without the hyphen. An empty element falls back to
    // "en", the same default as a description without a language.
    for (const TCase& c : {TCase{"english", "eng"}, TCase{"ru", "ru"}, TCase{" de\r\n", "de"},
                           TCase{"en-US", "en"}, TCase{"", "en"}}) {
        SCOPED_TRACE(c.Lang);
        const std::string text = "<FictionBook><description><title-info><lang>" + c.Lang +
                                 "</lang></title-info></description><body/>";
        EXPECT_EQ(ReadFictionBookHead("b.fb2", &text).BookLang, c.BookLang);
    }
}

TEST(Fb2, HeadDefaultsAndHostileCoverName) {
    // The link uses the prefix "xlink:" where the other head tests write "l:", and the binary has
    // no content type. Both must still lead to the cover.
    const std::string hostile = "<FictionBook><description><title-info><coverpage><image "
                                "xlink:href=\"#../../x.jpg\"/></coverpage></title-info>"
                                "</description><body/><binary id=\"../../x.jpg\">TWE=</binary>";
    const TFBHeadInfo head = ReadFictionBookHead("book.zip", &hostile);
    // The name loses its folders, yet the data below is found, so the lookup goes by the full id
    // and not by the shortened name.
    EXPECT_EQ(head.CoverImageName, "x.jpg");
    EXPECT_EQ(head.CoverImageBase64, "TWE=");
    EXPECT_EQ(head.BookLang, "en");
    EXPECT_TRUE(head.Authors.empty());

    // The same text under a .txt name yields nothing: the extension is checked even when the text
    // is passed in.
    const TFBHeadInfo other = ReadFictionBookHead("book.txt", &hostile);
    EXPECT_FALSE(other.HasText);
    EXPECT_TRUE(other.CoverImageBase64.empty());
}

// --- Files and archives ---------------------------------------------------------------

class Fb2Files : public testing::Test {
protected:
    qmtest::TScratchDir scratch;
    // Set when the fixture is built, before the test body runs. The log outlives single tests, so
    // without this mark lines from earlier tests would be counted. A test that checks several
    // books moves the mark itself.
    std::size_t logStart = LogLines().Count();

    std::vector<std::string> NewLogLines() const { return LogLines().LinesFrom(logStart); }

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = scratch.File(name);
        // The name may contain folders, as in "work/book.fb2", so they are made first.
        fs::create_directories(fs::path(path).parent_path());
        qmtest::WriteFile(path, bytes);
        return path;
    }

    // An archive holding the entries in the order given.
    std::string WriteZip(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& entries) const {
        const std::string path = scratch.File(name);
        int error = 0;
        // ZIP_TRUNCATE drops whatever an existing file of that name holds, so the archive has just
        // the entries given here.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [entryName, data] : entries) {
            // The last argument, 0, leaves the buffer with the caller. libzip keeps only the
            // pointer and reads the data in zip_close, so the strings must live until then; that
            // is why the loop binds to the caller's entries by reference and makes no copies.
            zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
            EXPECT_GE(zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        }
        // The archive is written to disk here. Before this call there is no finished file to read.
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }

    // Lists folders as well as files, relative to the scratch folder and with forward slashes. A
    // set makes the result independent of the order in which the file system returns entries.
    std::set<std::string> AllFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.Path()))
            files.insert(fs::relative(entry.path(), scratch.Path()).generic_string());
        return files;
    }
};

const std::string Cp1251Hello = "\xcf\xf0\xe8\xe2\xe5\xf2"; // "Привет" in windows-1251
// The same six letters at two bytes each: the first is 0xCF in windows-1251, U+041F in Unicode,
// and D0 9F here.
const std::string Utf8Hello = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

// Starts with the byte order mark and then writes each code unit low byte first, so U+041F becomes
// 1F 04. Surrogate pairs need no special care, since their halves are separate units already.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

struct TEncodingCase {
    const char* Label;
    std::string Bytes;
    std::vector<std::string> Expected; // UTF-8 pieces of the text read
    // Whether reading must leave at least one line in the log.
    bool Logged;
};

// Fb2Files is already a testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class Fb2Encodings : public Fb2Files, public testing::WithParamInterface<TEncodingCase> {};

TEST_P(Fb2Encodings, DecodedToUtf8) {
    const TEncodingCase& c = GetParam();
    const std::string text = ReadFictionBookText(Write("book.fb2", c.Bytes));
    EXPECT_TRUE(IsValidUtf8(text));
    for (const std::string& piece : c.Expected)
        EXPECT_THAT(text, HasSubstr(piece));
    // Works in both directions: a text with lost bytes or a guessed encoding has to be reported,
    // and one decoded as declared must stay silent.
    EXPECT_EQ(!NewLogLines().empty(), c.Logged);
}

// Byte 0x98 has no character in windows-1251 and 0xFF cannot occur in UTF-8, so those two cases
// lose a byte, keep the text on both sides and log it. In the UTF-8 case "ab" is directly followed
// by the next letter, so nothing takes the lost byte's place. Without a declaration, bytes that
// are not valid UTF-8 are read as windows-1251, and that is logged too. The "\r\n" expected in the
// second case is not in its input; reading puts it in.
INSTANTIATE_TEST_SUITE_P(
    Fb2, Fb2Encodings,
    testing::Values(
        TEncodingCase{"Windows1251",
                      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<FictionBook><body><p>" +
                          Cp1251Hello + "</p></body></FictionBook>",
                      {"<p>" + Utf8Hello + "</p>"},
                      false},
        TEncodingCase{"NoDeclarationIsUtf8",
                      "<FictionBook><body><p>" + Utf8Hello + "</p></body>",
                      {"\r\n", "<p>" + Utf8Hello + "</p>"},
                      false},
        TEncodingCase{"Koi8r",
                      "<?xml version='1.0' encoding='KOI8-R'?><FictionBook><body><p>"
                      "\xf0\xd2\xc9\xd7\xc5\xd4</p></body>",
                      {Utf8Hello},
                      false},
        TEncodingCase{"Utf16WithByteOrderMark",
                      Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><body><p>\u041f\u0440"
                              u"\u0438\u0432\u0435\u0442</p></body>"),
                      {"<p>" + Utf8Hello + "</p>"},
                      false},
        TEncodingCase{"Utf8ByteOrderMark",
                      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><body>" + Utf8Hello,
                      {"<?xml", Utf8Hello},
                      false},
        TEncodingCase{"InvalidByteKeepsTheRest",
                      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><body><p>" + Cp1251Hello +
                          "\x98" + Cp1251Hello + "</p></body>",
                      {"<p>" + Utf8Hello, Utf8Hello + "</p>"},
                      true},
        TEncodingCase{"InvalidUtf8KeepsTheRest",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><p>ab\xff" + Utf8Hello +
                          "</p></body>",
                      {"<p>ab" + Utf8Hello + "</p>"},
                      true},
        TEncodingCase{"UndeclaredWindows1251",
                      "<FictionBook><body><p>" + Cp1251Hello + "</p></body>",
                      {"<p>" + Utf8Hello + "</p>"},
                      true}),
    [](const testing::TestParamInfo<TEncodingCase>& info) {
        return std::string(info.param.Label);
    });

const std::string SmallBook =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><body><p>Inside</p></body>"
    "</FictionBook>";

// A book's head is read from its description and binaries alone when the
// bytes allow it; it must say what reading the whole text would say.
TEST_F(Fb2Files, HeadFromFileEqualsHeadFromWholeText) {
    // The annotation contains windows-1251 letters, so a difference in decoding between the two
    // ways of reading would show. The same bytes are used after a UTF-8 mark below, where they are
    // invalid and must be treated alike as well.
    const std::string description =
        "<description><title-info><author><first-name>Lev</first-name>"
        "<last-name>Tolstoy</last-name></author><book-title>Peace</book-title>"
        "<lang>ru</lang><annotation><p>About " +
        Cp1251Hello +
        "</p></annotation><coverpage><image l:href=\"#c.jpg\"/></coverpage></title-info>"
        "<document-info><id>doc-1</id></document-info></description>";
    const std::string body = "<body><section><p>Text</p></section></body>";
    // The cover is the second binary and its data is broken across lines, so neither the first
    // binary nor a single line of text is enough.
    const std::string binaries = "<binary id=\"other.jpg\">AAAA</binary>\n"
                                 "<binary id=\"c.jpg\" content-type=\"image/jpeg\">\nTW\r\nFu\n"
                                 "</binary>";
    const std::string cp1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook>";
    // In UTF-16 each of these letters takes two bytes, so a plain byte search for a tag name finds
    // nothing in this file.
    std::u16string wide = u"<FictionBook><description><title-info><book-title>Wide</book-title>"
                          u"</title-info></description><body><p>x</p></body></FictionBook>";
    struct TCase {
        const char* Label;
        std::string Bytes;
    };
    // The literal in the last case is split after \xe9 because F is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const std::vector<TCase> cases = {
        {"Cp1251WithCover", cp1251 + description + body + binaries + "</FictionBook>"},
        {"Utf8MarkWithCover",
         "\xEF\xBB\xBF<FictionBook>" + description + body + binaries + "</FictionBook>"},
        {"CoverBinaryMissing", cp1251 + description + body + "</FictionBook>"},
        {"NoDescription", cp1251 + body + binaries + "</FictionBook>"},
        {"Utf16", Utf16Le(wide)},
        {"NonAsciiInsideTheCoverBinary", cp1251 + description + body +
                                             "<binary id=\"c.jpg\">TW\xe9"
                                             "Fu</binary></FictionBook>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string path = Write(std::string(c.Label) + ".fb2", c.Bytes);
        const std::string text = ReadFictionBookText(path);
        // With the text passed in, the head comes from the whole decoded book; the next call gets
        // only the path and has to read the file itself.
        const TFBHeadInfo whole = ReadFictionBookHead(path, &text);
        const TFBHeadInfo quick = ReadFictionBookHead(path);
        // Fields are compared one by one, so a field added to TFBHeadInfo is covered only once it
        // gets its own line here.
        EXPECT_EQ(quick.BookTitle, whole.BookTitle);
        EXPECT_EQ(quick.Authors, whole.Authors);
        EXPECT_EQ(quick.BookLang, whole.BookLang);
        EXPECT_EQ(quick.Annotation, whole.Annotation);
        EXPECT_EQ(quick.CoverImageName, whole.CoverImageName);
        EXPECT_EQ(quick.CoverImageBase64, whole.CoverImageBase64);
        EXPECT_EQ(quick.DocumentId, whole.DocumentId);
        EXPECT_EQ(quick.HasText, whole.HasText);
    }
    // Equal results could also be equally empty, so the first case is checked against fixed values
    // too.
    const TFBHeadInfo cover = ReadFictionBookHead(Write("cover.fb2", cases[0].Bytes));
    EXPECT_EQ(cover.BookTitle, "Peace");
    EXPECT_EQ(cover.Annotation, " About " + Utf8Hello);
    std::string data = cover.CoverImageBase64;
    // The binary was written as "TW\r\nFu". Removing line breaks first makes the check hold
    // whether or not reading keeps them.
    std::erase_if(data, [](char ch) { return ch == '\r' || ch == '\n'; });
    EXPECT_EQ(data, "TWFu");
}

// An annotation of a section in the body is not the book's annotation and
// must not wipe it out.
TEST_F(Fb2Files, SectionAnnotationLeavesTheBookAnnotation) {
    const std::string path =
        Write("a.fb2", "<FictionBook><description><title-info><annotation><p>Book</p>"
                       "</annotation></title-info></description><body><section><annotation>"
                       "<p>Section</p></annotation><p>x</p></section></body></FictionBook>");
    // Neither " Section" nor " Book Section" will do: the paragraph in the body must not replace
    // the book's annotation or be added to it.
    EXPECT_EQ(ReadFictionBookHead(path).Annotation, " Book");
}

TEST_F(Fb2Files, ArchiveEntriesAndBrokenSources) {
    struct TCase {
        const char* Label;
        // A function instead of a finished path, so each source is made when its turn comes in the
        // loop and not while the table is built.
        std::function<std::string()> Make; // returns the path
        bool Read;
    };
    const std::vector<TCase> cases = {
        {"FirstFb2EntryInArchiveOrder",
         [&] {
             return WriteZip("second.zip", {{"readme.txt", "not a book"},
                                            {"dir/Book.FB2", SmallBook},
                                            {"later.fb2", "<body>Later</body>"}});
         },
         true},
        {"ArchiveWithoutFb2",
         [&] {
             return WriteZip("none.zip", {{"readme.txt", "<body>no</body>"}});
         },
         false},
        {"TruncatedArchive",
         [&] {
             const std::string whole =
                 qmtest::ReadFile(WriteZip("whole.zip", {{"book.fb2", SmallBook}}));
             // A zip keeps its directory of entries at the end, so the first half of the file has
             // lost it and the archive cannot be opened normally.
             return Write("cut.zip", whole.substr(0, whole.size() / 2));
         },
         false},
        {"EmptyFile", [&] { return Write("empty.fb2", ""); }, false},
        {"MissingFile", [&] { return scratch.File("missing.fb2"); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string path = c.Make();
        // Moved after the source is made and for each case, so that the lines counted below come
        // from reading this one alone.
        logStart = LogLines().Count();
        const std::string text = ReadFictionBookText(path);
        if (c.Read) {
            // The entry is found inside a folder and with its extension in capitals, after
            // readme.txt has been passed over.
            EXPECT_THAT(text, HasSubstr("<p>Inside</p>"));
            EXPECT_THAT(text, Not(HasSubstr("Later")));
            // The book left out is named.
            const auto lines = NewLogLines();
            // Exactly one line is expected, and the test must stop if there is none, because
            // lines[0] is read next.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], HasSubstr("dir/Book.FB2 : converted; the archive's other books "
                                            "are left out: later.fb2"));
        } else {
            // An empty string is how ReadFictionBookText reports failure; the reason goes to the
            // log.
            EXPECT_EQ(text, "");
            EXPECT_FALSE(NewLogLines().empty());
            // The conversion reads the source again and has to turn the empty text into an error
            // that names the path, without leaving a page behind.
            const TResult converted = ConvertFictionBook(path);
            EXPECT_FALSE(converted);
            EXPECT_EQ(converted.Error(), path + " : no FictionBook text could be read");
            EXPECT_FALSE(fs::exists(fs::path(path).replace_extension(".htm")));
        }
    }
    // The content is a valid book, but the .txt extension alone is enough to have it turned away.
    EXPECT_EQ(ReadFictionBookText(Write("book.txt", SmallBook)), "");
}

TEST_F(Fb2Files, ConvertWritesPageAndPicturesInsideTheImageFolder) {
    // Two ids are paths, "broken" has characters outside the Base64 alphabet, and the last two
    // binaries are not linked from the page. Each group has its own expectation below.
    const std::string path = Write(
        "work/book.fb2",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<FictionBook><body>\n"
        "<section><title><p>" +
            Cp1251Hello +
            "</p></title><p>x</p><image l:href=\"#../../etc/x.jpg\"/>"
            "<image l:href=\"#/abs/x.png\"/><image l:href=\"#broken\"/></section>\n</body>\n"
            "<binary id=\"../../etc/x.jpg\" content-type=\"image/jpeg\">\n TWFu\n TWE=\n</binary>\n"
            "<binary id=\"/abs/x.png\" content-type=\"image/png\">TQ==</binary>\n"
            "<binary id=\"broken\" content-type=\"image/gif\">TWFu!!</binary>\n"
            "<binary id=\"unshown\" content-type=\"image/png\">TQ==</binary>\n"
            "<binary id=\"empty\" content-type=\"image/gif\">\n</binary>\n</FictionBook>");
    ASSERT_TRUE(ConvertFictionBook(path));

    const std::string page = qmtest::ReadFile(scratch.File("work/book.htm"));
    EXPECT_TRUE(page.starts_with("<html>\r\n"));
    EXPECT_TRUE(page.ends_with("</html>\r\n"));
    EXPECT_EQ(page.find('\n'), page.find("\r\n") + 1);
    // The heading is checked in two parts because the page keeps its line breaks here, unlike in
    // Convert, and one may stand between the tag and its text.
    EXPECT_THAT(page, HasSubstr("<h1>"));
    EXPECT_THAT(page, HasSubstr(Utf8Hello + "</h1>"));
    EXPECT_THAT(page, HasSubstr("<img src=\"book/x.jpg\">"));
    EXPECT_THAT(page, HasSubstr("<img src=\"book/x.png\">"));
    EXPECT_THAT(page, HasSubstr("<img src=\"book/broken.gif\">"));
    // The picture data must end up in the files and not as text in the page.
    EXPECT_THAT(page, Not(HasSubstr("TWFu")));

    // Binaries the page does not show (a cover, say) are not written.
    EXPECT_EQ(AllFiles(), (std::set<std::string>{"work", "work/book.fb2", "work/book.htm",
                                                 "work/book", "work/book/x.jpg", "work/book/x.png",
                                                 "work/book/broken.gif"}));
    // "TWFu" decodes to "Man" and "TWE=" to "Ma". The padding ends the data, and the blanks and
    // line breaks between the two groups are skipped.
    EXPECT_EQ(qmtest::ReadFile(scratch.File("work/book/x.jpg")), "ManMa");
    EXPECT_EQ(qmtest::ReadFile(scratch.File("work/book/x.png")), "M");
    // What decodes is written: "!" is read as the last character of the alphabet.
    EXPECT_EQ(qmtest::ReadFile(scratch.File("work/book/broken.gif")), "Man\xff");
    const std::vector<std::string> log = NewLogLines();
    // The unlinked binaries add no line, not even the one without data.
    EXPECT_EQ(log.size(), 1u) << testing::PrintToString(log); // the broken picture
}

TEST_F(Fb2Files, PicturesAreHeldAsFarAsTheBudgetGoesAndTheRestWritten) {
    // The pictures decode to 3 bytes, "Man", and 2 bytes, "Ma".
    const std::string path =
        Write("book.fb2", "<FictionBook><body><section><p>x</p><image l:href=\"#a.jpg\"/>"
                          "<image l:href=\"#b.png\"/></section></body>"
                          "<binary id=\"a.jpg\" content-type=\"image/jpeg\">TWFu</binary>"
                          "<binary id=\"b.png\" content-type=\"image/png\">TWE=</binary>"
                          "</FictionBook>");
    // This folder does not exist yet; the call below has to create it for the picture that goes to
    // disk.
    const std::string folder = scratch.File("work/book");
    // With a limit of 4, a.jpg takes 3 and leaves 1, which is too little for the 2 bytes of b.png.
    TMemoryFiles held(4); // room for a.jpg alone
    int asked = 0;
    // The page comes back in the result, while each picture ends up either in the memory store or
    // in the folder.
    const TResultOf<std::string> page = FictionBookWorkingPage(
        ReadFictionBookText(path), folder, "book.fb2",
        [&] {
            ++asked;
            return true;
        },
        &held);
    ASSERT_TRUE(page);
    // Find's result is dereferenced next, so the picture has to be there.
    ASSERT_TRUE(held.Has(folder + "/a.jpg"));
    EXPECT_EQ(*held.Find(folder + "/a.jpg"), "Man");
    EXPECT_FALSE(held.Has(folder + "/b.png"));
    EXPECT_EQ(qmtest::ReadFile(folder + "/b.png"), "Ma");
    // A picture is kept in one place only: what is held in memory is not written as well.
    EXPECT_FALSE(fs::exists(folder + "/a.jpg"));
    // Two pictures were placed, but the callback ran just once.
    EXPECT_EQ(asked, 1);
}

TEST_F(Fb2Files, MalformedXmlKeepsWhatCouldBeRead) {
    // The quote opened after "a=" is never closed, so the closing tags that follow can be taken
    // for part of the attribute value.
    const std::string path = Write("bad.fb2", "<FictionBook><body><p>Good text</p><p>Cut <emphasis "
                                              "a=\"unclosed></p></body></FictionBook>");
    // Broken markup is no reason to fail: the conversion has to succeed, and the paragraph before
    // the damage must come through complete.
    ASSERT_TRUE(ConvertFictionBook(path));
    EXPECT_THAT(qmtest::ReadFile(scratch.File("bad.htm")),
                HasSubstr("<p class=\"usual\">Good text</p>"));
}

TEST_F(Fb2Files, WriteBinaryFileRefusesPaths) {
    const std::string folder = scratch.File("images");
    fs::create_directories(folder);
    // A step up, an absolute path, a bare parent folder and an empty name: none of them is a plain
    // file name inside the folder.
    for (const std::string name : {"../x.jpg", "/tmp/x.jpg", "..", ""}) {
        SCOPED_TRACE(name);
        // The Base64 text is valid, so the refusal can only come from the file name.
        EXPECT_FALSE(WriteBinaryFile(TBinaryObj{"image/jpeg", "x", name, "TWFu"}, folder));
    }
    // Written literally, "../x.jpg" would land next to the images folder, and this listing starts
    // one level up to catch that.
    EXPECT_EQ(AllFiles(), std::set<std::string>{"images"});
}

// --- The sample corpus ----------------------------------------------------------------

// Decodes character references until none is left, so that "&amp;amp;" and
// "&" meet as the same text.
std::string DecodeEntities(std::string text) {
    // "&amp;amp;" becomes "&amp;" in the first round and "&" in the second. A lone ampersand never
    // goes away, so the limit of four rounds is what ends the loop for such a text.
    for (int round = 0; round < 4 && text.find('&') != std::string::npos; ++round) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string::npos;
            // A name may have up to nine characters: with the ampersand at 0, a semicolon at 10 is
            // still accepted. Anything longer is ordinary text with an ampersand in it.
            if (semicolon == std::string::npos || semicolon - i > 10) {
                out += text[i];
                continue;
            }
            const std::string name = text.substr(i + 1, semicolon - i - 1);
            // Zero stands for "not recognised", so a reference to character 0 is left as it was
            // written too.
            char32_t code = 0;
            if (name == "amp")
                code = '&';
            else if (name == "lt")
                code = '<';
            else if (name == "gt")
                code = '>';
            else if (name == "quot")
                code = '"';
            else if (name == "apos")
                code = '\'';
            else if (name == "nbsp")
                code = 0xA0;
            else if (name.starts_with("#x") || name.starts_with("#X"))
                code = static_cast<char32_t>(std::strtoul(name.c_str() + 2, nullptr, 16));
            else if (name.starts_with('#'))
                code = static_cast<char32_t>(std::strtoul(name.c_str() + 1, nullptr, 10));
            // Only the ampersand is copied, and the loop goes on with the next character. In
            // "&a&lt;" the first semicolon belongs to the second reference, which is still decoded
            // when its own ampersand is reached.
            if (code == 0) {
                out += text[i];
                continue;
            }
            AppendUtf8(out, code);
            // Points at the semicolon, and the loop's increment then steps past it.
            i = semicolon;
        }
        text = std::move(out);
    }
    return text;
}

// A no-break space is not counted. Decoded, it is the bytes C2 A0, which stay in the text of book
// and page alike.
bool IsSpaceChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words of the body text: text items between body tags, outside binaries,
// with markup that an inline style element hides from the tokenizer removed.
std::vector<std::string> BodyWords(const std::string& fb2) {
    THTMLParser parser;
    parser.LoadDocument(fb2);
    parser.Parse();
    std::vector<std::string> words;
    bool inBody = false;
    for (const THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            const std::string name = LowerAscii(item.Name());
            // A closing tag's name includes its slash. Each body, the notes included, switches
            // collecting on and off again, so the Base64 text of binaries after the last body is
            // not collected.
            if (name == "body" || name == "/body")
                inBody = name == "body";
            continue;
        }
        if (!inBody || !item.IsText())
            continue;
        std::string text;
        // Starts anew for each text item, so an unclosed "<" cannot hide the text of later items.
        bool inMarkup = false;
        for (const char c : item.View()) {
            if (c == '<')
                inMarkup = true;
            // Markup becomes blanks, one for each character, so "b<i>c" turns into "b", three
            // blanks and "c", and yields two words. The flag is set before this line and cleared
            // after it, which blanks out both angle brackets.
            text += inMarkup ? ' ' : c;
            if (c == '>')
                inMarkup = false;
        }
        std::string word;
        // References are decoded only after markup is gone, so that "&lt;" is not mistaken for the
        // start of a tag. The added blank closes the last word, which would otherwise be lost.
        for (const char c : DecodeEntities(text) + " ") {
            if (!IsSpaceChar(c)) {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
    }
    return words;
}

// The page's text items in order, without any white space.
std::string PageStream(const std::string& page) {
    // Without white space, a word that inline tags or line breaks split in the page is whole
    // again: "wo<i>rd</i>" gives "word". That lets the corpus test search for words without
    // knowing how the page was laid out.
    THTMLParser parser;
    parser.LoadDocument(page);
    parser.Parse();
    std::string stream;
    for (const THTMLItem& item : parser.Items())
        if (item.IsText())
            for (const char c : DecodeEntities(item.Text()))
                if (!IsSpaceChar(c))
                    stream += c;
    return stream;
}

TEST_F(Fb2Files, CorpusBooksKeepEveryWordOfTheirBody) {
    const fs::path corpus = qmtest::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "no sample corpus";
    std::vector<fs::path> books;
    for (const char* folder : {"fb2", "zip"}) {
        // With an error code the iterator does not throw for a missing folder; it equals the end
        // iterator, and the corpus may have just one of the two.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(corpus / folder, error)) {
            const std::string ext = LowerAscii(entry.path().extension().string());
            if (ext == ".fb2" || ext == ".zip")
                books.push_back(entry.path());
        }
    }
    if (books.empty())
        GTEST_SKIP() << "no FictionBook samples";
    for (const fs::path& book : books) {
        SCOPED_TRACE(book.string());
        // The conversion writes its page and pictures next to the source, so it works on a copy
        // and leaves the corpus as it was.
        const std::string working = scratch.File(book.filename().string());
        // Both folders may hold a book of the same name, and the later copy then replaces the
        // earlier one.
        fs::copy_file(book, working, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(ConvertFictionBook(working));
        // Read straight away, because "a.fb2" and "a.zip" both convert to "a.htm" and the later
        // one would overwrite it.
        const std::string page = qmtest::ReadFile(fs::path(working).replace_extension(".htm"));
        EXPECT_TRUE(IsValidUtf8(page));

        // The words come from the decoded text, so this test measures what the conversion loses
        // and not what decoding does.
        const std::vector<std::string> words = BodyWords(ReadFictionBookText(working));
        // With no words to look for, the check at the end would pass without having tested
        // anything.
        EXPECT_FALSE(words.empty());
        const std::string stream = PageStream(page);
        std::size_t at = 0;
        std::vector<std::string> missing;
        for (const std::string& word : words) {
            // The search goes on from the end of the last match, so order counts: in "onetwo",
            // "one" is found at 0 and "two" from 3 on. Extra text in the page is stepped over. A
            // word that is not found leaves the position alone, so it does not drag the following
            // words down with it.
            const std::size_t found = stream.find(word, at);
            if (found == std::string::npos)
                missing.push_back(word);
            else
                at = found + word.size();
        }
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(missing.empty())
            << missing.size() << " words lost, the first: " << missing.front();
    }
}

} // namespace
