// Text boxes the word processor writes inside a paragraph move in front of it,
// so the paragraph's words stay whole.

#include "wordimport/UMSWordObj.h"

#include <gtest/gtest.h>

using namespace qm;

// In these cases a span counts as a box when it lies in a paragraph or heading and holds a block
// such as p, table or ul. It becomes a div with its attributes unchanged, and the text around it
// closes up: "F" and "ootnote" join to "Footnote".
TEST(HoistFrames, BoxesHoldingBlocksMoveInFrontOfTheirParagraph) {
    struct TCase {
        const char* Name;
        const char* Html;
        const char* Expected;
    };
    const TCase cases[] = {
        {"box in the middle of a word",
         "<p class=\"w\">F<span id=\"Frame1\" style=\"float: left\"><p>a box</p>\n</span>ootnote "
         "here</p><p>next</p>",
         "<div id=\"Frame1\" style=\"float: left\"><p>a box</p>\n</div><p class=\"w\">Footnote "
         "here</p><p>next</p>"},
        {"two boxes of one paragraph keep their order",
         "<P>a<SPAN id=\"f1\"><P>one</P></SPAN>b<span id=\"f2\"><table><tr><td>two</td></tr>"
         "</table></span>c</P>",
         "<div id=\"f1\"><P>one</P></div><div id=\"f2\"><table><tr><td>two</td></tr></table></div>"
         "<P>abc</P>"},
        {"inner spans stay inside the box",
         "<h2>T<span id=\"f\"><span>x</span><p>y</p></span>itle</h2>",
         "<div id=\"f\"><span>x</span><p>y</p></div><h2>Title</h2>"},
        {"boxes in two paragraphs",
         "<p>a<span><p>1</p></span>b</p><p>c<span><ul><li>2</li></ul></span>d</p>",
         "<div><p>1</p></div><p>ab</p><div><ul><li>2</li></ul></div><p>cd</p>"},
        {"inline span is left alone", "<p>a <span lang=\"en\">b</span> c</p>",
         "<p>a <span lang=\"en\">b</span> c</p>"},
        {"box outside a paragraph is left alone", "<div><span><p>z</p></span></div>",
         "<div><span><p>z</p></span></div>"},
        {"box never closed is left alone", "<p>a<span><p>b</p>c", "<p>a<span><p>b</p>c"},
    };
    // Input and expected text get the same wrapper, so the html and body tags must also come
    // through unchanged.
    auto page = [](const char* body) {
        return "<html><body>" + std::string(body) + "</body></html>";
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HoistFrames(page(c.Html)), page(c.Expected)) << c.Name;
    // With no page tags and neither paragraph nor box closed, the text must come back exactly as
    // given.
    EXPECT_EQ(HoistFrames("plain <p>a<span><p>text"), "plain <p>a<span><p>text");
}
