// The native .docx reader: small packages written at test time, one per
// feature, read into the page the rest of the pipeline takes in.

#include "jobs/LogLines.h"
#include "tests/TestSupport.h"
#include "wordimport/DocxReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace qm;
using namespace qmtest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The command-line test at the end runs this program; the other tests call ConvertDocxToHtml
// directly.
const std::string CliPath = QM_BIN_DIR "/quillmint-cli";

// These constants must stay above Styles, Numbering and the notes. Those are put together by Xml()
// while the program's static data is set up, in order of definition, and would otherwise use
// strings not yet constructed. Entries() also searches for these exact values when it writes the
// Strict form.
const std::string W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
const std::string M = "http://schemas.openxmlformats.org/officeDocument/2006/math";
const std::string Pkg = "http://schemas.openxmlformats.org/package/2006/relationships";

// Starts with a blank because it follows an element name directly. Declaring the prefixes on the
// root lets the fragments in the tests use them freely; a case with a prefix of its own, such as
// foo or zz, declares it in place.
std::string Namespaces() {
    return " xmlns:w=\"" + W + "\" xmlns:r=\"" + R + "\" xmlns:a=\"" + A + "\" xmlns:wp=\"" + WP +
           "\" xmlns:m=\"" + M +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
           " xmlns:v=\"urn:schemas-microsoft-com:vml\""
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
           " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
           " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";
}

// The root is given without prefix, as in "styles". The prefix w is written out here and in the
// helpers below, and Entries() renames it afterwards where a test asks for another one.
std::string Xml(const std::string& root, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + root +
           Namespaces() + ">" + content + "</w:" + root + ">";
}

// Both arguments are raw markup. The properties element has to come before the runs and is left
// out altogether when there are none.
std::string P(const std::string& runs, const std::string& pPr = "") {
    return "<w:p>" + (pPr.empty() ? "" : "<w:pPr>" + pPr + "</w:pPr>") + runs + "</w:p>";
}
// The text goes in unescaped, so a caller writes "&lt;" for a literal bracket. The space attribute
// keeps a run that holds a single blank, on which the expected "one two" depends.
std::string Wr(const std::string& text, const std::string& rPr = "") {
    return "<w:r>" + (rPr.empty() ? "" : "<w:rPr>" + rPr + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string Styled(const std::string& style, const std::string& text) {
    return P(Wr(text), "<w:pStyle w:val=\"" + style + "\"/>");
}
// The number id refers to a w:num in Numbering, and levels count from zero: Item("1", 1, "sub") is
// a bullet below the decimal list.
std::string Item(const std::string& numId, int level, const std::string& text) {
    return P(Wr(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
                           "\"/><w:numId w:val=\"" + numId + "\"/></w:numPr>");
}

// Each style serves a case. Chapter has outline level 9, which marks body text, yet is expected as
// h2 through the Heading2 it is based on. Deep has level 3, counted from zero, and becomes h4.
// Heading1 is bold, and the page must not repeat that inside the h1. The default language is the
// one expected in the page's head.
const std::string Styles = Xml(
    "styles",
    "<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"ru-RU\"/></w:rPr></w:rPrDefault>"
    "</w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
    "w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
    "<w:rPr><w:b/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Chapter\"><w:name w:val=\"Chapter\"/>"
    "<w:basedOn w:val=\"Heading2\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Deep\"><w:name w:val=\"Deep\"/>"
    "<w:pPr><w:outlineLvl w:val=\"3\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/>"
    "<w:rPr><w:i/></w:rPr></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/>"
    "<w:rPr><w:b/></w:rPr></w:style>");

// Decimal at level 0, bullets at level 1; num 2 restarts the same list at 5.
const std::string Numbering =
    Xml("numbering",
        "<w:abstractNum w:abstractNumId=\"0\">"
        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/></w:lvl>"
        "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\">"
        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/></w:lvl>"
        "</w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/>"
        "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>");

// The separator note is there to be ignored; its name must not reach the page. The real note's
// text begins with a blank of its own, which is one of the two expected after the number.
const std::string Footnotes = Xml(
    "footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
                 "</w:footnote>"
                 "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r>" +
                     Wr(" The footnote text.") + "</w:p></w:footnote>");
// The id is 4 on purpose unlike the expected result: the page calls this note endnote1 and shows
// "i", so numbers follow the references in the text rather than the ids.
const std::string Endnotes =
    Xml("endnotes", "<w:endnote w:id=\"4\"><w:p><w:r><w:endnoteRef/></w:r>" +
                        Wr(" The endnote text.") + "</w:p></w:endnote>");

// The title holds an escaped ampersand, so the tests can see that it is neither decoded nor
// escaped a second time on its way to the page and the book.
const std::string Core =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>A Report &amp; Notes</dc:title>"
    "<dc:creator>Ann Writer</dc:creator></cp:coreProperties>";

// The type is the last word of the relationship's type and is appended to R. The target is written
// as given, so an ampersand in it must already be escaped. An external target is an address rather
// than a part of the package.
std::string Relationship(const std::string& id, const std::string& type, const std::string& target,
                         bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + R + "/" + type + "\" Target=\"" + target +
           "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// The size is in EMU, 914400 to the inch. At 96 pixels to the inch a pixel is 9525 of them, so
// 381000 is the 40 pixels the picture test expects. The first argument is a whole attribute, which
// lets a caller choose between embedding and linking.
std::string Drawing(const std::string& relAttr, const std::string& descr) {
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"381000\" cy=\"381000\"/>"
           "<wp:docPr id=\"1\" name=\"Picture 1\" descr=\"" +
           descr + "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip " + relAttr +
           "/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// A whole package around the body; prefix renames the main namespace's
// prefix, strict swaps every namespace for its Strict twin.
struct TPackage {
    // Markup for inside the body element, written with the prefix w whatever Prefix says;
    // Entries() does the renaming.
    std::string Body;
    std::string Prefix = "w";
    bool Strict = false;
    // Stored as media/image1.png whatever the bytes are, so a test can put another kind of picture
    // under that name.
    std::string Picture = TinyPng;
    // Further parts, added after the standard ones. They go through the same renaming of prefix
    // and namespaces.
    std::vector<std::pair<std::string, std::string>> Extra;

    std::vector<std::pair<std::string, std::string>> Entries() const {
        // The ids are what the test bodies refer to: rId5 is the picture, rId6 a web link, rId7 a
        // picture outside the package and rId8 a script address. The endnotes target starts with a
        // slash while the others are relative, so both ways of naming a part are covered.
        const std::string docRels =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + Pkg + "\">" +
            Relationship("rId1", "styles", "styles.xml") +
            Relationship("rId2", "numbering", "numbering.xml") +
            Relationship("rId3", "footnotes", "footnotes.xml") +
            Relationship("rId4", "endnotes", "/word/endnotes.xml") +
            Relationship("rId5", "image", "media/image1.png") +
            Relationship("rId6", "hyperlink", "https://example.org/a?b=1&amp;c=2", true) +
            Relationship("rId7", "image", "file:///etc/secret.png", true) +
            Relationship("rId8", "hyperlink", "javascript:alert(1)", true) + "</Relationships>";
        // Leads to the main part and to the document's properties. The second type is spelled out
        // because it does not begin with R.
        const std::string packageRels =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + Pkg + "\">" +
            Relationship("rId1", "officeDocument", "word/document.xml") +
            "<Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
            "core-properties\" Target=\"docProps/core.xml\"/></Relationships>";
        // The content types part is an empty element, so a reader that passes these tests finds
        // the parts without it.
        std::vector<std::pair<std::string, std::string>> entries = {
            {"[Content_Types].xml", "<Types/>"},
            {"_rels/.rels", packageRels},
            {"word/document.xml", Xml("document", "<w:body>" + Body + "</w:body>")},
            {"word/_rels/document.xml.rels", docRels},
            {"word/styles.xml", Styles},
            {"word/numbering.xml", Numbering},
            {"word/footnotes.xml", Footnotes},
            {"word/endnotes.xml", Endnotes},
            {"word/media/image1.png", Picture},
            {"docProps/core.xml", Core}};
        entries.insert(entries.end(), Extra.begin(), Extra.end());
        for (auto& [name, data] : entries) {
            // The picture must keep its exact bytes, so the replacements are confined to markup
            // parts.
            if (!name.ends_with(".xml") && !name.ends_with(".rels"))
                continue;
            if (Prefix != "w") {
                // A prefix is recognised after an opening bracket, a closing tag's slash or white
                // space, which covers both elements and attributes: "<w:p w:x" turns into "<word:p
                // word:x".
                data = std::regex_replace(data, std::regex("(</?|\\s)w:"), "$1" + Prefix + ":");
                // The declaration needs a replacement of its own, as its w follows a colon. The
                // equals sign in the pattern keeps "xmlns:wp=" from being hit.
                data = std::regex_replace(data, std::regex("xmlns:w="), "xmlns:" + Prefix + "=");
            }
            // The relationship types are built from R, so they change along with the declarations.
            // Pkg is not in the table and stays the same. Each search goes on behind the text just
            // put in.
            if (Strict)
                for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                         {W, "http://purl.oclc.org/ooxml/wordprocessingml/main"},
                         {R, "http://purl.oclc.org/ooxml/officeDocument/relationships"},
                         {A, "http://purl.oclc.org/ooxml/drawingml/main"},
                         {WP, "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"},
                         {M, "http://purl.oclc.org/ooxml/officeDocument/math"}})
                    for (std::size_t at = data.find(from); at != std::string::npos;
                         at = data.find(from, at + to.size()))
                        data.replace(at, from.size(), to);
        }
        return entries;
    }
};

// Everything one conversion leaves behind, so a test can check the result, the page and the
// messages together.
struct TRead {
    TDocxOutcome Outcome;
    std::string Page;
    // The lines logged during this read, without those of earlier ones.
    std::vector<std::string> Log;
};

// The folder belongs to the caller, who may put files there beforehand and look at the extracted
// pictures afterwards.
TRead ReadPackage(const TScratchDir& dir, const TPackage& package, bool leaveOutMetafiles = false) {
    const std::string docx = dir.File("doc.docx");
    EXPECT_TRUE(WriteZip(docx, package.Entries()));
    // The log is shared by all reads in the process; remembering its length first separates this
    // read's lines from older ones.
    const std::size_t logStart = LogLines().Count();
    TRead read;
    // The path of page.htm is passed although no such file appears: the pictures are put beside it
    // and named after it, as in page_img1_1.png.
    read.Outcome = ConvertDocxToHtml(docx, dir.File("page.htm"), read.Page, leaveOutMetafiles);
    // The page is handed over, never written.
    EXPECT_FALSE(fs::exists(dir.Path() / "page.htm"));
    read.Log = LogLines().LinesFrom(logStart);
    return read;
}

// One feature with its input and the traces it must leave. The expectations are pieces of the page
// rather than a whole page, so a change elsewhere in the output does not break every case.
struct TFeatureCase {
    const char* Name;
    // Relies on the fixed parts of TPackage: style ids from Styles, number ids 1 to 3, footnote 1,
    // endnote 4 and the relationship ids.
    std::string Body;
    // Each piece must occur as it stands, with tags, line breaks and bytes. The symbol case, for
    // instance, expects F061 in the Symbol font as a Greek alpha and F0FC in Wingdings as a check
    // mark, both in UTF-8.
    std::vector<std::string> Present;
    // Guards against content that should be hidden or replaced. A field's "page 7" has to be
    // present, for example, while its instruction "PAGEREF" must not be.
    std::vector<std::string> Absent;
};

// Built anew at each call, by the helpers above. The expected text is the same for each variant of
// prefix and namespace the test loops over.
std::vector<TFeatureCase> FeatureCases() {
    // The list case shows how counting works. After "one" and "two" a plain paragraph closes the
    // list, so "three" opens a new one with start 3. Number 2 uses the same list definition but
    // restarts at 5, and number 3 uses letters, hence type "a". In the table case the cell "tall"
    // is continued by one merged cell below it, which gives a rowspan of 2 and leaves b3 and c3
    // alone in the last row.
    return {
        {"headings from styles, basedOn and outline levels",
         Styled("Heading1", "Top") + Styled("Chapter", "Derived") +
             P(Wr("Outlined"), "<w:outlineLvl w:val=\"2\"/>") + Styled("Title", "The Title") +
             Styled("Quote", "Quoted") + Styled("Deep", "Deeper"),
         {"<h1>Top</h1>", "<h2>Derived</h2>", "<h3>Outlined</h3>", "<h1>The Title</h1>",
          "<p><i>Quoted</i></p>", "<h4>Deeper</h4>"},
         {"<b>Top"}},
        {"inline formatting, hidden text and blanks",
         P(Wr("bold", "<w:b/>") + Wr("italic", "<w:i/>") + Wr("under", "<w:u w:val=\"single\"/>") +
           Wr("struck", "<w:strike/>") + Wr("up", "<w:vertAlign w:val=\"superscript\"/>") +
           Wr("down", "<w:vertAlign w:val=\"subscript\"/>") + Wr("caps", "<w:smallCaps/>") +
           Wr("secret", "<w:vanish/>") + Wr("notbold", "<w:b w:val=\"0\"/>") +
           Wr("strong", "<w:rStyle w:val=\"Strong\"/>") + Wr("one") + Wr(" ") + Wr("two")),
         {"<b>bold</b>", "<i>italic</i>", "<u>under</u>", "<strike>struck</strike>",
          "<sup>up</sup>", "<sub>down</sub>", "<span class=\"smallcaps\">caps</span>",
          "<b>strong</b>", "one two"},
         {"secret", "<b>notbold"}},
        {"breaks, tabs, hyphens and symbols",
         P("<w:r><w:t>line</w:t><w:br/><w:t>next</w:t><w:tab/><w:t>col</w:t><w:softHyphen/>"
           "<w:t>x</w:t><w:noBreakHyphen/><w:t>y</w:t><w:sym w:font=\"Symbol\" w:char=\"F061\"/>"
           "<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/></w:r>"),
         {"line<br/>next\tcol\xC2\xADx\xE2\x80\x91y\xCE\xB1\xE2\x9C\x93"},
         {}},
        {"links out, links in and bookmarks",
         P("<w:hyperlink r:id=\"rId6\">" + Wr("outside") + "</w:hyperlink>" +
           "<w:hyperlink w:anchor=\"target\">" + Wr("inside") + "</w:hyperlink>" +
           "<w:hyperlink r:id=\"rId8\">" + Wr("scripted") + "</w:hyperlink>") +
             P("<w:bookmarkStart w:id=\"0\" w:name=\"target\"/>" + Wr("aim") +
               "<w:bookmarkEnd w:id=\"0\"/>"),
         {"<a href=\"https://example.org/a?b=1&amp;c=2\">outside</a>",
          "<a href=\"#target\">inside</a>", "<a id=\"target\"></a>aim", "scripted"},
         {"javascript"}},
        {"nested lists, start values and restarts",
         Item("1", 0, "one") + Item("1", 1, "sub") + Item("1", 0, "two") + P(Wr("between")) +
             Item("1", 0, "three") + Item("2", 0, "five") + Item("3", 0, "alpha"),
         {"<ol><li>one<ul><li>sub</li></ul>\n</li>\n<li>two</li></ol>",
          "<ol start=\"3\"><li>three</li></ol>", "<ol start=\"5\"><li>five</li></ol>",
          "<ol type=\"a\"><li>alpha</li></ol>"},
         {}},
        {"tables with merged cells, header rows and nesting, without a grid",
         "<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc>" + P(Wr("H1")) +
             "</w:tc><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + P(Wr("H23")) +
             "</w:tc></w:tr>"
             "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" +
             P(Wr("tall")) + "</w:tc><w:tc>" + P(Wr("b2")) + "</w:tc><w:tc>" +
             "<w:tbl><w:tr><w:tc>" + P(Wr("inner")) + "</w:tc></w:tr></w:tbl>" +
             "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc>" +
             P(Wr("b3")) + "</w:tc><w:tc>" + P(Wr("c3")) + "</w:tc></w:tr></w:tbl>",
         {"<th><p>H1</p>\n</th><th colspan=\"2\"><p>H23</p>\n</th>",
          "<td rowspan=\"2\"><p>tall</p>\n</td>", "<td><table border=\"1\">\n<tr><td><p>inner</p>",
          "<tr><td><p>b3</p>\n</td><td><p>c3</p>\n</td></tr>"},
         {}},
        {"footnotes and endnotes with links both ways",
         P(Wr("Claim") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>" + Wr(" and more") +
           "<w:r><w:endnoteReference w:id=\"4\"/></w:r>"),
         {"Claim<sup><a id=\"footnote1-ref\" href=\"#footnote1\">1</a></sup>",
          "<sup><a id=\"endnote1-ref\" href=\"#endnote1\">i</a></sup>",
          "<a id=\"footnote1\" href=\"#footnote1-ref\">1</a>  The footnote text.",
          "<a id=\"endnote1\" href=\"#endnote1-ref\">i</a>  The endnote text."},
         {"separator"}},
        {"fields: results kept, instructions not, hyperlink fields as links",
         P("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK "
           "\"https://example.org/f\"</w:instrText></w:r><w:r><w:fldChar "
           "w:fldCharType=\"separate\"/></w:r>" +
           Wr("field link") +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGEREF x "
           "\\h</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           Wr("page 7") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" +
           "<w:fldSimple w:instr=\" HYPERLINK \\l &quot;target&quot; \">" + Wr("simple") +
           "</w:fldSimple>"),
         {"<a href=\"https://example.org/f\">field link</a>", "page 7",
          "<a href=\"#target\">simple</a>"},
         {"PAGEREF", "HYPERLINK"}},
        {"a hyperlink field's link ends with the paragraph it began in, loose runs too",
         "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK "
         "\"https://example.org/g\"</w:instrText><w:fldChar w:fldCharType=\"separate\"/>"
         "<w:t>loose link</w:t></w:r>" +
             P(Wr("rest") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
         {"<p><a href=\"https://example.org/g\">loose link</a></p>", "<p>rest</p>"},
         {}},
        {"tracked changes: insertions kept, deletions dropped",
         P("<w:ins w:id=\"1\" w:author=\"a\">" + Wr("added") +
           "</w:ins><w:del w:id=\"2\" "
           "w:author=\"a\"><w:r><w:delText>removed</w:delText></w:r></w:del>"),
         {"added"},
         {"removed"}},
        {"text boxes, content controls and alternate content",
         P(Wr("Before") +
           "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor>"
           "<wp:docPr id=\"2\" name=\"Box\"/><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
           "<w:txbxContent>" +
           P(Wr("boxed words")) +
           "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>"
           "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
           P(Wr("boxed words")) +
           "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>"
           "</w:r>" +
           Wr(" after")) +
             "<w:sdt><w:sdtPr><w:alias w:val=\"hidden name\"/></w:sdtPr><w:sdtContent>" +
             P(Wr("controlled")) + "</w:sdtContent></w:sdt>" +
             P("<mc:AlternateContent xmlns:zz=\"urn:unknown\"><mc:Choice Requires=\"zz\">" +
               Wr("unknown choice") + "</mc:Choice><mc:Fallback>" + Wr("fallback") +
               "</mc:Fallback></mc:AlternateContent>"),
         {"<p>Before after</p>\n<div><p>boxed words</p>\n</div>", "<p>controlled</p>",
          "<p>fallback</p>"},
         {"unknown choice", "hidden name"}},
        {"equations as text, right-to-left paragraphs, unknown markup keeps its text",
         P("<m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath>") +
             P(Wr("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), "<w:bidi/>") +
             P("<foo:wrap xmlns:foo=\"urn:other\">" + Wr("kept anyway") + "</foo:wrap>"),
         {"<p>x=1</p>", "<p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p>", "kept anyway"},
         {}},
        {"markup in the text is escaped",
         P(Wr("a &lt;b&gt; &amp; &quot;c&quot;")),
         {"a &lt;b&gt; &amp; &quot;c&quot;"},
         {"<b>"}},
    };
}

TEST(DocxReader, EachFeatureReadsAsThePageShowsIt) {
    // Each case is read four times, with the usual and another prefix and in both namespace sets.
    // The same page must come out, which a reader that matches on the literal prefix w would fail.
    for (const std::string prefix : {"w", "word"}) {
        for (const bool strict : {false, true}) {
            for (const TFeatureCase& c : FeatureCases()) {
                SCOPED_TRACE(std::string(c.Name) + ", prefix " + prefix +
                             (strict ? ", Strict" : ""));
                // A fresh folder for each read keeps the files of one case from affecting the
                // next.
                TScratchDir dir;
                TPackage package;
                package.Body = c.Body;
                package.Prefix = prefix;
                package.Strict = strict;
                const TRead read = ReadPackage(dir, package);
                // Stops the whole test when a package cannot be read, since the checks on an empty
                // page would merely repeat the failure.
                ASSERT_TRUE(read.Outcome) << read.Outcome.Reason;
                for (const std::string& part : c.Present)
                    EXPECT_THAT(read.Page, HasSubstr(part));
                for (const std::string& part : c.Absent)
                    EXPECT_THAT(read.Page, Not(HasSubstr(part)));
            }
        }
    }
}

// The page's head carries what the book takes as its metadata.
TEST(DocxReader, TitleAuthorAndLanguageInTheHead) {
    TScratchDir dir;
    TPackage package;
    package.Body = P(Wr("Text"));
    const TRead read = ReadPackage(dir, package);
    ASSERT_TRUE(read.Outcome) << read.Outcome.Reason;
    // The language comes from the document defaults in Styles, not from the text.
    EXPECT_THAT(read.Page, HasSubstr("<html lang=\"ru-RU\">"));
    EXPECT_THAT(read.Page, HasSubstr("<title>A Report &amp; Notes</title>"));
    EXPECT_THAT(read.Page, HasSubstr("<meta name=\"author\" content=\"Ann Writer\"/>"));
    // The same, handed to the book without reading the page again.
    EXPECT_EQ(read.Outcome.Meta.Title, "A Report &amp; Notes"); // XML text, as the head holds it
    EXPECT_EQ(read.Outcome.Meta.Author, "Ann Writer");
    EXPECT_EQ(read.Outcome.Meta.Language, "ru-RU");
}

TEST(DocxReader, PicturesBesideThePageAndOutsidePicturesRefused) {
    TScratchDir dir;
    // Occupies the first name the reader would choose for a picture, so that the test can see it
    // move on to another.
    WriteFile(dir.Path() / "page_img1.png", "taken");
    TPackage package;
    package.Body = P(Drawing("r:embed=\"rId5\"", "A red &amp; square") +
                     Drawing("r:embed=\"rId5\"", "again")) +
                   P("<w:r><w:pict><v:shape style=\"width:30pt;height:15pt\"><v:imagedata "
                     "r:id=\"rId5\" o:title=\"vml title\"/></v:shape></w:pict></w:r>") +
                   P(Drawing("r:link=\"rId7\"", "outside") + Drawing("r:embed=\"rId7\"", "out2"));
    const TRead read = ReadPackage(dir, package);
    ASSERT_TRUE(read.Outcome) << read.Outcome.Reason;
    // The name taken already in the folder is left alone; the same part is
    // stored once.
    EXPECT_EQ(ReadFile(dir.Path() / "page_img1.png"), "taken");
    // The description becomes the alt text with its escaped ampersand intact, and 381000 EMU
    // become 40 pixels.
    EXPECT_THAT(read.Page, HasSubstr("<img src=\"page_img1_1.png\" alt=\"A red &amp; square\" "
                                     "width=\"40\" height=\"40\"/>"));
    // The second drawing refers to the same part and must share its file instead of getting a copy
    // under a new name.
    EXPECT_THAT(read.Page, HasSubstr("<img src=\"page_img1_1.png\" alt=\"again\""));
    // The older VML form gives its size in points: at 96 pixels and 72 points to the inch, 30pt
    // are 40 pixels and 15pt are 20.
    EXPECT_THAT(read.Page, HasSubstr("<img src=\"page_img1_1.png\" alt=\"vml title\" width=\"40\" "
                                     "height=\"20\"/>"));
    EXPECT_EQ(ReadFile(dir.Path() / "page_img1_1.png"), TinyPng);
    // Neither the target of the outside picture nor its description may show up, whether it was
    // linked or embedded.
    EXPECT_THAT(read.Page, Not(HasSubstr("secret")));
    EXPECT_THAT(read.Page, Not(HasSubstr("outside")));
    int refusals = 0;
    // Each comparison adds 0 or 1. A line counts when it holds both the refusal and the address
    // refused.
    for (const std::string& line : read.Log)
        refusals += line.find("outside file") != std::string::npos &&
                    line.find("file:///etc/secret.png") != std::string::npos;
    // The outside picture is referred to twice, and each reference is reported on its own.
    EXPECT_EQ(refusals, 2);
}

// Windows metafiles go to the word processor, or are left out when asked.
TEST(DocxReader, MetafilePicturesAskForTheWordProcessor) {
    TScratchDir dir;
    TPackage package;
    package.Body = P(Wr("Chart:") + Drawing("r:embed=\"rId5\"", "chart"));
    package.Picture = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(60, '\0');
    // The part is still called image1.png, so the reader has to recognise the metafile by its
    // content and not by its name.
    const TRead asked = ReadPackage(dir, package);
    EXPECT_EQ(asked.Outcome.Status, TDocxStatus::NeedsWordProcessor);
    EXPECT_THAT(asked.Outcome.Reason, HasSubstr("metafile"));
    EXPECT_FALSE(fs::exists(dir.Path() / "page.htm"));

    // With the last argument set, the same document is read after all: its words are kept and no
    // image tag is left where the chart stood.
    const TRead leftOut = ReadPackage(dir, package, true);
    ASSERT_TRUE(leftOut.Outcome) << leftOut.Outcome.Reason;
    EXPECT_THAT(leftOut.Page, HasSubstr("Chart:"));
    EXPECT_THAT(leftOut.Page, Not(HasSubstr("<img")));
}

TEST(DocxReader, UnreadableDocumentsAreRefusedWithTheirReason) {
    struct TCase {
        const char* Name;
        std::string Bytes; // the file; empty: a package of Entries
        // Used when Bytes is empty; written as a zip without the standard parts of TPackage.
        std::vector<std::pair<std::string, std::string>> Entries;
        TDocxStatus Status;
        // A piece of the message that must be given, so that a refusal for another reason does not
        // pass.
        const char* Reason;
    };
    // Begins with the same eight bytes as the binary document below, padded to 512. The two cases
    // therefore differ in what follows, not in their start.
    std::string encrypted = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(504, '\0');
    // The name is written with a zero byte after each letter, which is UTF-16 in little-endian
    // order.
    for (char c : std::string("EncryptedPackage"))
        encrypted += {c, '\0'};
    encrypted += std::string(512, '\0');
    // A zip entry's signature with noise behind it: it looks like a zip at the start but holds no
    // readable archive.
    std::string noise = "PK\x03\x04" + RandomBytes(300);
    // The packages here have no relationships part. The last two are still refused for what their
    // main part contains, so word/document.xml has to be found by its usual name.
    const std::vector<TCase> cases = {
        {"password-protected", encrypted, {}, TDocxStatus::Protected, "protected by a password"},
        {"binary document under the name",
         "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(600, 'x'),
         {},
         TDocxStatus::NeedsWordProcessor,
         "binary"},
        {"damaged zip", noise, {}, TDocxStatus::Damaged, "damaged"},
        {"no main part", "", {{"word/other.xml", "<x/>"}}, TDocxStatus::Damaged, "main part"},
        {"main part not XML",
         "",
         {{"word/document.xml", "<w:document><w:body>"}},
         TDocxStatus::Damaged,
         "not well-formed"},
        {"main part of another kind",
         "",
         {{"word/document.xml", "<html/>"}},
         TDocxStatus::Damaged,
         "not a word-processing document"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir;
        const std::string docx = dir.File("doc.docx");
        // Either the raw bytes are written as the file, or a real zip is made of the entries.
        if (c.Bytes.empty())
            ASSERT_TRUE(WriteZip(docx, c.Entries));
        else
            WriteFile(docx, c.Bytes);
        std::string page;
        const TDocxOutcome outcome = ConvertDocxToHtml(docx, dir.File("page.htm"), page);
        EXPECT_EQ(outcome.Status, c.Status);
        EXPECT_THAT(outcome.Reason, HasSubstr(c.Reason));
        // A refused document must not leave a half-made page behind.
        EXPECT_FALSE(fs::exists(dir.Path() / "page.htm"));
    }
}

// A part that claims more than a part may hold is not read, so a small file
// cannot make the reader unpack gigabytes.
TEST(DocxReader, OversizedPartsAreNotUnpacked) {
    TScratchDir dir;
    TPackage package;
    package.Body = P(Wr("small"));
    package.Extra = {};
    auto entries = package.Entries();
    // Puts 130 MiB of blanks directly behind the body tag, whose text is eight characters long.
    // The markup stays well-formed, so the size is what the refusal has to rest on.
    for (auto& [name, data] : entries)
        if (name == "word/document.xml")
            data.insert(data.find("<w:body>") + 8, std::string(130u << 20, ' '));
    ASSERT_TRUE(WriteZip(dir.File("big.docx"), entries));
    // Confirms that the blanks were compressed to under 2 MiB; otherwise the file would not show
    // that a small one can claim a large part.
    EXPECT_LT(fs::file_size(dir.File("big.docx")), 2u << 20);
    std::string page;
    const TDocxOutcome outcome =
        ConvertDocxToHtml(dir.File("big.docx"), dir.File("page.htm"), page);
    EXPECT_EQ(outcome.Status, TDocxStatus::Damaged);
}

// A part whose stored bytes were damaged after it was written is not read as
// other text: its checksum no longer agrees.
TEST(DocxReader, DamagedPartIsNotRead) {
    TScratchDir dir;
    TPackage package;
    std::string words;
    // Two hundred paragraphs give enough compressed data to have a middle well away from both
    // ends.
    for (int i = 0; i < 200; ++i)
        words += P(Wr("Paragraph " + std::to_string(i) + " of the report."));
    package.Body = words;
    const std::string docx = dir.File("doc.docx");
    ASSERT_TRUE(WriteZip(docx, package.Entries()));
    std::string bytes = ReadFile(docx);
    const std::size_t name = bytes.find("word/document.xml");
    ASSERT_NE(name, std::string::npos);
    // The compressed data follows the name and the extra field.
    const std::size_t header2 = bytes.rfind("PK\x03\x04", name);
    // Reads two bytes in zip's little-endian order. The shift binds more tightly than the or, so
    // the second byte becomes the high one: 0x34 0x12 gives 0x1234.
    const auto le16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                           << 8;
    };
    // A local header has 30 fixed bytes, with the lengths of the name and the extra field at 26
    // and 28. With a 17-character name and no extra field the data starts 47 bytes after the
    // signature.
    const std::size_t data = header2 + 30 + le16(header2 + 26) + le16(header2 + 28);
    // The compressed size takes four bytes from 18 on and is put together from two halves.
    const std::size_t size = le16(header2 + 18) | le16(header2 + 20) << 16;
    // Also fails when the header holds no size, in which case the middle worked out below would be
    // wrong.
    ASSERT_GT(size, 40u);
    // Flips one bit in the middle of the data. The length and the headers stay as they were, so
    // the damage does not show until the part is unpacked and checked.
    bytes[data + size / 2] = static_cast<char>(bytes[data + size / 2] ^ 0x10);
    WriteFile(docx, bytes);
    std::string page;
    const TDocxOutcome outcome = ConvertDocxToHtml(docx, dir.File("page.htm"), page);
    EXPECT_EQ(outcome.Status, TDocxStatus::Damaged) << page;
}

// The whole way through the command line: a valid book whose table of
// contents holds the headings and whose note links meet.
TEST(DocxReaderBook, CommandLineBookFromADocxIsValid) {
    TScratchHome home;
    fs::create_directories(home.Path() / "out");
    fs::create_directories(home.Path() / "tmp");
    TPackage package;
    package.Body = Styled("Heading1", "First Chapter") +
                   P(Wr("Claim") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") +
                   P(Drawing("r:embed=\"rId5\"", "red square")) + Item("1", 0, "one") +
                   Item("1", 1, "sub") + Styled("Heading2", "A Section") + P(Wr("Body text."));
    const std::string docx = home.File("report.docx");
    ASSERT_TRUE(WriteZip(docx, package.Entries()));
    // The second value is not a known choice and shows that the program refuses it instead of
    // falling back to one of its own.
    for (const char* choice : {"native", "bogus"}) {
        SCOPED_TRACE(choice);
        const TRunResult run = RunProgram({CliPath, "--temp-dir", home.File("tmp"), "-o",
                                           home.File("out"), "--word-processor", choice, docx},
                                          home.Path().string());
        if (std::string(choice) == "bogus") {
            // A wrong option gives exit code 2 and a message naming the accepted values. There is
            // no new book to look at, so the loop goes on.
            EXPECT_EQ(run.ExitCode, 2);
            EXPECT_THAT(run.Err, HasSubstr("native or libreoffice"));
            continue;
        }
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        // The book is named after the document, report.docx giving report.epub.
        const fs::path book = home.Path() / "out" / "report.epub";
        const auto check = RunEpubCheck(book);
        EXPECT_TRUE(check.Valid) << check.Report;
        std::string toc, text, opf;
        bool picture = false;
        for (const TZipEntry& entry : ReadZip(book)) {
            if (entry.Name == "OEBPS/toc.ncx")
                toc = entry.Data;
            else if (entry.Name == "OEBPS/content.opf")
                opf = entry.Data;
            else if (entry.Name.ends_with(".html"))
                text += entry.Data;
            // Stays true once a picture was seen, whatever entries follow it.
            picture = picture || entry.Name.ends_with(".png");
        }
        EXPECT_THAT(toc, HasSubstr("First Chapter"));
        EXPECT_THAT(toc, HasSubstr("A Section"));
        // The package's title, author and language must reach the book's own metadata. The
        // ampersand is still escaped once, not twice.
        EXPECT_THAT(opf, HasSubstr("A Report &amp; Notes"));
        EXPECT_THAT(opf, HasSubstr("Ann Writer"));
        EXPECT_THAT(opf, HasSubstr(">ru-RU<"));
        // The pages are searched together, as the note need not be on the page that refers to it.
        EXPECT_THAT(text, HasSubstr("The footnote text."));
        EXPECT_THAT(text, HasSubstr("red square"));
        EXPECT_TRUE(picture);
    }
}

} // namespace
