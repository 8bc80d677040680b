// The one table of source formats and the texts made from it.

#include "app/CommonProc.h"
#include "app/SourceFormats.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using qm::TSourceKind;

// Only the last extension counts, in any case: "book.fb2.zip" goes by ".zip". A bare "html" has no
// extension, and in "dir.fb2/file" the dot belongs to the folder. The four functions are checked
// on the same path so that they can not drift apart.
TEST(SourceFormats, KindByExtension) {
    const std::vector<std::pair<std::string, std::optional<TSourceKind>>> cases = {
        {"/a/page.HTM", TSourceKind::WebPage},
        {"page.xml", TSourceKind::WebPage},
        {"Book.FB2", TSourceKind::FictionBook},
        {"book.fb2.zip", TSourceKind::ZippedFictionBook},
        {"letter.DocX", TSourceKind::WordDocument},
        {"notes.rtf", TSourceKind::WordDocument},
        {"notes.txt", std::nullopt},
        {"html", std::nullopt},
        {"dir.fb2/file", std::nullopt},
    };
    for (const auto& [path, kind] : cases) {
        const qm::TSourceFormat* format = qm::FindSourceFormat(path);
        // ASSERT ends the test on a mismatch, so the optional is never read when it is empty.
        ASSERT_EQ(format != nullptr, kind.has_value()) << path;
        if (format != nullptr) {
            EXPECT_EQ(format->Kind, *kind) << path;
        }
        EXPECT_EQ(qm::IsSupportedSource(path), kind.has_value()) << path;
        EXPECT_EQ(qm::IsFictionBookSource(path), kind && qm::IsFictionBookKind(*kind)) << path;
        // An empty optional compares unequal to any kind, so unsupported paths expect false here
        // without a check of their own.
        EXPECT_EQ(qm::IsWordProcessorSource(path), kind == TSourceKind::WordDocument) << path;
    }
}

// The texts are compared whole, so the order of groups and of extensions within them is fixed too.
// A new extension must be added in all three strings, and in the dialog filter twice: under all
// sources and under its own group.
TEST(SourceFormats, TextsListEveryExtensionByGroup) {
    EXPECT_EQ(qm::SourceExtensionList(),
              ".htm, .html, .shtml, .xhtml, .xml, .fb2, .zip, .doc, .docx, .rtf");
    EXPECT_EQ(qm::SourceFormatsSentence(),
              "HTML pages (.htm, .html, .shtml, .xhtml, .xml), FictionBook books (.fb2, .zip) "
              "and word-processor documents (.doc, .docx, .rtf)");
    EXPECT_EQ(qm::SourceDialogFilter(),
              "All sources (*.htm *.html *.shtml *.xhtml *.xml *.fb2 *.zip *.doc *.docx *.rtf)"
              ";;HTML pages (*.htm *.html *.shtml *.xhtml *.xml)"
              ";;FictionBook books (*.fb2 *.zip)"
              ";;word-processor documents (*.doc *.docx *.rtf)"
              ";;All files (*)");
}

// Each character of an ASCII text widened to width bytes, low byte first
// unless bigEndian, after the given byte-order mark.
std::string Widened(std::string_view mark, std::string_view text, int width, bool bigEndian) {
    std::string bytes(mark);
    for (const char c : text) {
        // Starts as all zero bytes, then one gets the character. With width 2, "A" becomes 41 00
        // with the low byte first and 00 41 with bigEndian.
        std::string unit(static_cast<std::size_t>(width), '\0');
        unit[bigEndian ? unit.size() - 1 : 0] = c;
        bytes += unit;
    }
    return bytes;
}

std::string RandomBytes(std::size_t size) {
    return qmtest::RandomBytes(size, 7);
}

// Just the opening tag of the root. Most cases leave it unclosed, since the start of the root
// element is enough to know a book.
const std::string BookStart = "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">";

TEST(SourceFormats, FictionBookIsKnownByItsRootElement) {
    // Puts everything that may stand before a root element in its way: declaration, comment,
    // processing instruction and a DOCTYPE. The entity value holds ">>" inside quotes, so a search
    // for the next ">" would end the DOCTYPE too early.
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                               "<!-- made by hand -->\n<?xml-stylesheet href=\"a.xsl\"?>\n"
                               "<!DOCTYPE FictionBook [ <!ENTITY gt2 \">>\"> ]>\n";
    struct TCase {
        const char* Label;
        std::string Bytes;
        // Tells whether Bytes is the whole file or only its beginning. It settles the case where
        // no root has been reached: the same unfinished comment passes as a possible book when
        // more may follow, and fails when nothing does.
        bool Complete;
        bool Book;
    };
    // The marks that hold NUL bytes are built with an explicit length, as a plain literal would
    // end at the first NUL. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the
    // longer one has to be tried first. "FictionBooks" shows that the element name must match as a
    // whole, and "fb:FictionBook" that a prefix is allowed.
    const TCase cases[] = {
        {"BareRoot", BookStart + "<body/></FictionBook>", true, true},
        {"FullProlog", prolog + BookStart, true, true},
        {"Utf8Mark", "\xEF\xBB\xBF" + BookStart, true, true},
        {"PrefixedRoot", "<fb:FictionBook xmlns:fb=\"x\">", true, true},
        {"Utf16LeMark", Widened("\xFF\xFE", prolog + BookStart, 2, false), true, true},
        {"Utf16BeMark", Widened("\xFE\xFF", prolog + BookStart, 2, true), true, true},
        {"Utf16LeWithoutMark", Widened("", "<?xml version=\"1.0\"?>" + BookStart, 2, false), true,
         true},
        {"Utf32LeMark", Widened(std::string("\xFF\xFE\0\0", 4), BookStart, 4, false), true, true},
        {"Utf32BeMark", Widened(std::string("\0\0\xFE\xFF", 4), BookStart, 4, true), true, true},
        {"HeadEndsInsideProlog", "<?xml version=\"1.0\"?><!-- a long comment", false, true},
        {"WholeFileEndsInsideProlog", "<?xml version=\"1.0\"?><!-- a long comment", true, false},
        {"HtmlPage", "<!DOCTYPE html>\n<html><body><p>FictionBook</p></body></html>", true, false},
        {"OtherRootWithLongerName", "<FictionBooks>", true, false},
        {"PlainText", "Chapter one. It was a dark night.", true, false},
        {"TextBeforeRoot", "x" + BookStart, true, false},
        {"RandomBytes", RandomBytes(4096), true, false},
        {"NothingButBlanks", "  \r\n", true, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(qm::OpensFictionBook(c.Bytes, c.Complete), c.Book) << c.Label;
}

TEST(SourceFormats, TextIsTellingApartFromBinary) {
    struct TCase {
        const char* Label;
        std::string Bytes;
        bool Text;
    };
    // 3 + 1000 + 4 = 1007 characters. Two of them around a single NUL make 2015 bytes, where one
    // stray byte is too rare to matter.
    std::string longPage = "<p>" + std::string(1000, 'a') + "</p>";
    // Stray control bytes are weighed, not simply forbidden. One NUL in 2015 bytes passes and so
    // do three controls in a short page with markup, but one NUL in the five bytes of "ab\0cd"
    // does not. Wide text passes with a byte-order mark; without a mark or any markup its many
    // NULs make it binary.
    const TCase cases[] = {
        {"Html", "<html><body>\t<p>x</p>\r\n\f</body></html>", true},
        {"Cp1251", "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>", true},
        {"Iso2022JpEscapes", "<p>\x1B$B$3$s\x1B(B</p>", true},
        {"OneStrayNulInALongPage", longPage + std::string(1, '\0') + longPage, true},
        {"ControlsInAShortPage", "<title>Ti\x01tle</title><h1>Head\x02ing</h1><p>Te\x03xt</p>",
         true},
        {"Utf16LeMark", Widened("\xFF\xFE", "<p>x</p>", 2, false), true},
        {"Utf32BeMark", Widened(std::string("\0\0\xFE\xFF", 4), "<p>x</p>", 4, true), true},
        {"RandomBytes", RandomBytes(4096), false},
        {"Utf16WithoutMarkOrMarkup", Widened("", "plain words", 2, false), false},
        {"ShortWithNul", std::string("ab\0cd", 5), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(qm::IsTextContent(c.Bytes), c.Text) << c.Label;
}

// Sources made at test time, each named by its extension and judged by its
// bytes: "" when they fit, else a part of the reason given.
class SourceContent : public testing::Test {
protected:
    // Returns the path of the new file, so a table row can create its file and name it in one
    // expression.
    std::string Write(const std::string& name, const std::string& bytes) const {
        qmtest::WriteFile(scratch.Path() / name, bytes);
        return scratch.File(name);
    }
    std::string WriteZip(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& entries) const {
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(qmtest::WriteZip(scratch.Path() / name, entries)) << name;
        return scratch.File(name);
    }
    qmtest::TScratchDir scratch;
};

TEST_F(SourceContent, BytesMustFitTheKindTheNameSays) {
    const std::string book = BookStart + "<body><p>x</p></body></FictionBook>";
    const std::string rtf = "{\\rtf1\\ansi Hello}";
    // The eight signature bytes and 504 random ones make 512 bytes. The rest being noise, the
    // signature alone has to carry the decision.
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + RandomBytes(504);
    // Names the main document by a path other than the usual word/document.xml. Target begins with
    // a slash, while the zip entry is called "main/text.xml", so the slash has to be dropped
    // before the lookup.
    const std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"x\"><Relationship Id=\"r1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/main/text.xml\"/></Relationships>";
    struct TCase {
        std::string Path;
        // Empty means that the content fits. Otherwise it is a part of the message, so the wording
        // around it may change.
        std::string Problem;
    };
    // All files are written while this table is built, before the first check, so every name in it
    // must be different. In a zip the first .fb2 entry decides: text.zip is refused for book.fb2
    // although later.fb2 is a book. moved.docx and dangling.docx share the same relationships, but
    // only the first holds the part they point to. Word-processor names are judged loosely among
    // themselves: RTF or web page bytes in a .doc pass, and so do OLE bytes in a .docx.
    const TCase cases[] = {
        {Write("book.fb2", book), ""},
        {Write("empty.fb2", ""), "the file is empty"},
        {Write("page.fb2", "<html><body><p>x</p></body></html>"), "not a FictionBook"},
        {Write("noise.fb2", RandomBytes(4096)), "not a FictionBook"},
        {WriteZip("book.fb2.zip", {{"readme.txt", "x"}, {"a/book.fb2", book}}), ""},
        {WriteZip("text.zip", {{"book.fb2", "just words"}, {"later.fb2", book}}),
         "book.fb2 is not a FictionBook"},
        {WriteZip("nofb2.zip", {{"readme.txt", book}}), "holds no .fb2 file"},
        {Write("noise.zip", RandomBytes(4096)), "not a zip archive"},
        {Write("letter.doc", ole), ""},
        {Write("letter-rtf.doc", rtf), ""},
        {Write("letter-ole.docx", ole), ""},
        {Write("letter.rtf", "\xEF\xBB\xBF" + rtf), ""},
        {WriteZip("letter.docx", {{"word/document.xml", "<w:document/>"}}), ""},
        {WriteZip("moved.docx", {{"_rels/.rels", rels}, {"main/text.xml", "<w:document/>"}}), ""},
        {WriteZip("dangling.docx", {{"_rels/.rels", rels}}), "without a word-processor document"},
        {WriteZip("other.docx", {{"content.xml", "<x/>"}}), "without a word-processor document"},
        {Write("empty.docx", ""), "the file is empty"},
        {Write("noise.docx", RandomBytes(4096)), "not a word-processor document"},
        {Write("page.doc", "\r\n<html><body><p>x</p></body></html>"), ""},
        {Write("page16.doc", Widened("\xFE\xFF", " <html></html>", 2, true)), ""},
        {Write("text.rtf", "Plain text, no markup."), "not a word-processor document"},
        {Write("page.html", "<p>x</p>"), ""},
        {Write("page16.htm", Widened("\xFF\xFE", "<p>x</p>", 2, false)), ""},
        {Write("noise.html", RandomBytes(4096)), "binary data"},
        {scratch.File("missing.html"), "can not be read"},
    };
    for (const TCase& c : cases) {
        const std::string problem = qm::SourceContentProblem(c.Path);
        // find("") succeeds on any text, so the empty case needs its own exact comparison or a
        // wrong complaint would go unnoticed.
        if (c.Problem.empty())
            EXPECT_EQ(problem, "") << c.Path;
        else
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Path << ": " << problem;
    }
}

} // namespace
