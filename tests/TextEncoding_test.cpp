/*
 * Checks UTF-8 validation, stepping through code points, conversion from named charsets and the
 * choice of a charset for HTML and XML text. Most tests walk a table of byte strings with their
 * expected results, while the windows-1251 and detection tests take reference data from iconv and
 * skip when it lacks the charset. Error and misdeclaration flags start out opposite to the
 * expected value, so a function that forgets to write them fails. Byte strings containing zeros
 * are built with an explicit length, since a plain literal would be cut at the first zero.
 */
#include "app/TextEncoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qm::AppendUtf8;
using qm::Cp1251ToUtf8;
using qm::IsValidUtf8;
using qm::NextCodePoint;

struct TValidityCase {
    const char* Name;
    std::string Bytes;
    bool Valid;
};

TEST(TextEncoding, Utf8ValidityFollowsRfc3629) {
    // The rejected rows sit just outside the limits. C0 AF would decode to 0x2F, which fits in one
    // byte and so is overlong; ED A0 80 gives U+D800, a surrogate; F4 90 80 80 gives 0x110000, one
    // past the last code point, which the accepted F4 8F BF BF encodes.
    const std::vector<TValidityCase> cases = {
        {"empty", "", true},
        {"ascii", "plain text", true},
        {"cyrillic", "Война", true},
        {"four bytes", "\xF0\x9F\x93\x96", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"largest two-byte", "\xDF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "a\x80z", false},
        {"truncated at end", "ok\xD0", false},
        {"truncated three bytes", "\xE2\x82", false},
        {"lead without continuation", "\xD0z", false},
        {"single byte code page", "\xC0\xE1\xE2", false},
    };
    // The name is printed on failure because many of the byte strings are not printable.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Name;
}

// One byte as glibc's converter reads it, or nullopt when it refuses it.
std::optional<std::string> IconvByte(iconv_t cd, int byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv moves the pointers it is given, so the arrays need separate cursors; afterwards outPtr
    // marks the end of the output.
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    // Neither CP1251 nor UTF-8 carries shift state, so the same descriptor can be used for the
    // next byte even after a refusal.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    return std::string(out, outPtr);
}

// glibc's converter is an independent reading of the code page.
TEST(TextEncoding, Cp1251MatchesIconvForEveryHighByte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // iconv_open reports failure as -1, not null, so this test has to come before the unique_ptr
    // takes the handle and would later close it.
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no CP1251";
    // In glibc iconv_t is a pointer to void, which lets unique_ptr hold it and close it even when
    // an ASSERT leaves the test early.
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        if (byte == 0x98)
            continue; // unassigned in the code page
        const std::optional<std::string> decoded = IconvByte(cd, byte);
        // ASSERT rather than EXPECT, because the next statement dereferences the optional.
        ASSERT_TRUE(decoded) << std::hex << byte;
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(byte))), *decoded)
            << std::hex << byte;
    }
    // For the unassigned byte only the validity of the output is required, not a particular
    // replacement.
    EXPECT_TRUE(IsValidUtf8(Cp1251ToUtf8("\x98")));
}

// A declared windows-1251 is read by table; it must read as iconv reads it,
// the unassigned 0x98 left out and reported.
TEST(TextEncoding, DeclaredCp1251ReadsAsIconvReadsIt) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no CP1251";
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    std::string every;
    std::string expected;
    // Byte 0x98 goes into the input but adds nothing to the expected text, as IconvByte returns
    // nullopt for it. Zero is not part of this run.
    for (int byte = 1; byte <= 0xFF; ++byte) {
        every += static_cast<char>(byte);
        if (const std::optional<std::string> decoded = IconvByte(cd, byte))
            expected += *decoded;
    }
    // The labels cover another letter case, an alias and surrounding spaces, which must all select
    // the same table.
    for (const char* label : {"windows-1251", "CP1251", " Windows-1251 "}) {
        bool hadErrors = false;
        // Doubling the input shows that conversion goes on after the first bad byte and treats the
        // second one alike.
        EXPECT_EQ(qm::ConvertToUtf8(every + every, label, &hadErrors), expected + expected)
            << label;
        EXPECT_TRUE(hadErrors) << label;
        // The flag is still true from the call above, so this also checks that a clean conversion
        // resets it.
        EXPECT_EQ(qm::ConvertToUtf8("\xD2\xEE\xEC text", label, &hadErrors), "Том text");
        EXPECT_FALSE(hadErrors) << label;
    }
}

TEST(TextEncoding, Cp1251KeepsAsciiAndDecodesText) {
    EXPECT_EQ(Cp1251ToUtf8("Tom \xD2\xEE\xEC \xA8\xB8!"), "Tom Том Ёё!");
    // The length of 3 keeps the zero byte in the string; it must pass through and not end the
    // text.
    EXPECT_EQ(Cp1251ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextEncoding, LenientReadingPrefersUtf8) {
    EXPECT_EQ(qm::ToUtf8Lenient("Кот"), "Кот");
    // CA opens a two-byte UTF-8 sequence but EE cannot continue it, so the text is not valid UTF-8
    // and is read as windows-1251.
    EXPECT_EQ(qm::ToUtf8Lenient("\xCA\xEE\xF2"), "Кот");
    EXPECT_EQ(qm::ToUtf8Lenient(""), "");
}

TEST(TextEncoding, AppendAndDecodeRoundTripAtEveryLengthBoundary) {
    // The values stand on both sides of each change in length: 7F and 80, 7FF and 800, FFFF and
    // 10000. D7FF and E000 border the surrogate range, and 10FFFF is the last code point.
    for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                              U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        std::string bytes;
        AppendUtf8(bytes, cp);
        EXPECT_TRUE(IsValidUtf8(bytes)) << std::hex << static_cast<unsigned>(cp);
        std::size_t pos = 0;
        EXPECT_EQ(NextCodePoint(bytes, pos), cp);
        EXPECT_EQ(pos, bytes.size());
    }
    // Surrogates and values above U+10FFFF have no UTF-8 form; AppendUtf8 must write U+FFFD, the
    // bytes EF BF BD, in their place.
    for (const char32_t bad : {U'\xD800', U'\xDFFF', static_cast<char32_t>(0x110000)}) {
        std::string bytes;
        AppendUtf8(bytes, bad);
        EXPECT_EQ(bytes, "\xEF\xBF\xBD");
    }
}

TEST(TextEncoding, NextCodePointStepsOverBadBytesAndStopsAtTheEnd) {
    // An exact-size heap buffer lets the address sanitizer see any read past it.
    const std::string source = "\xD0\x96\xE2\x82";
    const auto buffer = std::make_unique<char[]>(source.size());
    std::copy(source.begin(), source.end(), buffer.get());
    const std::string_view text(buffer.get(), source.size());

    std::size_t pos = 0;
    EXPECT_EQ(NextCodePoint(text, pos), U'Ж');
    EXPECT_EQ(pos, 2u);
    // E2 announces three bytes but only two are left. The step is a single byte, from 2 to 3, so
    // the stray 82 is then reported as a bad character of its own.
    EXPECT_EQ(NextCodePoint(text, pos), U'\xFFFD');
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(NextCodePoint(text, pos), U'\xFFFD');
    EXPECT_EQ(pos, 4u);
    // At the end the result is zero and the position stays put. Since zero can also be a real
    // character, a loop has to test the position, not the value.
    EXPECT_EQ(NextCodePoint(text, pos), U'\0');
    EXPECT_EQ(pos, 4u);
}

TEST(TextEncoding, LeftAndLengthCountCharacters) {
    struct TCase {
        std::string Text;
        std::size_t Count;
        std::string Left;
    };
    // Count is in characters, not bytes: two characters of "Жук" are its first four bytes. A count
    // beyond the end gives the whole text, and a bad byte such as C0 counts as one character and
    // is kept unchanged.
    const std::vector<TCase> cases = {
        {"Жук", 2, "Жу"},
        {"Жук", 0, ""},
        {"Жук", 10, "Жук"},
        {"a漢b", 2, "a漢"},
        {"\xF0\x9F\x93\x96x", 1, "\xF0\x9F\x93\x96"},
        {"\xC0z", 1, "\xC0"},
    };
    for (const auto& c : cases) {
        const std::string left = qm::Utf8Left(c.Text, c.Count);
        EXPECT_EQ(left, c.Left) << c.Text;
    }
}

} // namespace

namespace {

struct THtmlCharsetCase {
    const char* Name;
    std::string Bytes;
    std::string Charset; // what the page names for itself
    std::string Text;    // the page as UTF-8
    // True when bytes were left out of Text because the charset could not read them.
    bool HadErrors;
};

class TextEncodingHtml : public testing::TestWithParam<THtmlCharsetCase> {};

TEST_P(TextEncodingHtml, DecodesByTheFirstCharsetFound) {
    const THtmlCharsetCase& c = GetParam();
    // Detection returns the label even when it is unusable: "x-nothing" is reported as found, yet
    // the page is then decoded as windows-1251, where C6 is Ж.
    EXPECT_EQ(qm::DetectHtmlCharset(c.Bytes), c.Charset);
    std::string used;
    bool hadErrors = !c.HadErrors;
    EXPECT_EQ(qm::DecodeHtmlSource(c.Bytes, &used, &hadErrors), c.Text);
    EXPECT_EQ(hadErrors, c.HadErrors);
    // Only checked for being filled in, because after a fallback the charset used is not the one
    // in c.Charset.
    EXPECT_FALSE(used.empty());
}

// The rows fix the precedence: a byte order mark beats a meta tag, and a meta tag beats the XML
// declaration. A 16- or 32-bit label that could be read as plain ASCII contradicts itself, so such
// a page counts as UTF-8. Undeclared text is UTF-8 if valid, otherwise windows-1251. Some literals
// are split, as in "\xFF" "b", because a hex escape would otherwise swallow the following letter.
INSTANTIATE_TEST_SUITE_P(
    TextEncodingHtml, TextEncodingHtml,
    testing::Values(
        THtmlCharsetCase{"Utf8BomWinsOverMeta", "\xEF\xBB\xBF<meta charset=latin1>\xC3\xA9",
                         "utf-8", "<meta charset=latin1>\xC3\xA9", false},
        THtmlCharsetCase{"Utf16BeBom", std::string("\xFE\xFF\0<\x04\x16", 6), "utf-16be",
                         "<\xD0\x96", false},
        // A UTF-32 LE mark begins with the UTF-16 LE one.
        THtmlCharsetCase{"Utf32LeBom",
                         std::string("\xFF\xFE\0\0<\0\0\0\x16\x04\0\0\x00\xF6\x01\0", 16),
                         "utf-32le", "<\xD0\x96\xF0\x9F\x98\x80", false},
        THtmlCharsetCase{"Utf32BeBom",
                         std::string("\0\0\xFE\xFF\0\0\0<\0\0\x04\x16\0\x01\xF6\x00", 16),
                         "utf-32be", "<\xD0\x96\xF0\x9F\x98\x80", false},
        THtmlCharsetCase{"Utf16LeMarkupWithoutBom", std::string("<\0p\0>\0\x16\x04", 8), "utf-16le",
                         "<p>\xD0\x96", false},
        THtmlCharsetCase{"Utf32LabelWithoutBomReadsAsUtf8", "<meta charset=utf-32>\xC3\xA9",
                         "utf-8", "<meta charset=utf-32>\xC3\xA9", false},
        THtmlCharsetCase{"MetaCharsetUnquoted", "<META CHARSET=latin1>\xE9", "latin1",
                         "<META CHARSET=latin1>\xC3\xA9", false},
        THtmlCharsetCase{"MetaContentType",
                         "<meta http-equiv=Content-Type content='text/html;charset=KOI8-R'>\xF0",
                         "koi8-r",
                         "<meta http-equiv=Content-Type "
                         "content='text/html;charset=KOI8-R'>\xD0\x9F",
                         false},
        THtmlCharsetCase{
            "MetaBeforeXmlDeclaration",
            "<?xml version='1.0' encoding='utf-8'?><meta charset=\"windows-1251\">\xC6",
            "windows-1251",
            "<?xml version='1.0' encoding='utf-8'?><meta "
            "charset=\"windows-1251\">\xD0\x96",
            false},
        THtmlCharsetCase{"XmlDeclaration", "  <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xE9",
                         "iso-8859-1", "  <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xC3\xA9",
                         false},
        THtmlCharsetCase{"ShiftJis", "<meta charset=shift_jis>\x93\xFA", "shift_jis",
                         "<meta charset=shift_jis>\xE6\x97\xA5", false},
        THtmlCharsetCase{"Utf16LabelWithoutBomReadsAsUtf8", "<meta charset=utf-16>\xC3\xA9",
                         "utf-8", "<meta charset=utf-16>\xC3\xA9", false},
        THtmlCharsetCase{"UnknownLabelFallsBack", "<meta charset=x-nothing>\xC6", "x-nothing",
                         "<meta charset=x-nothing>\xD0\x96", false},
        THtmlCharsetCase{"UndeclaredValidUtf8", "<p>\xC3\xA9</p>", "", "<p>\xC3\xA9</p>", false},
        THtmlCharsetCase{"UndeclaredInvalidUtf8IsWindows1251", "<p>\xC6\xF3\xEA</p>", "",
                         "<p>\xD0\x96\xD1\x83\xD0\xBA</p>", false},
        THtmlCharsetCase{"BadBytesOfDeclaredCharsetAreLeftOut",
                         "<meta charset=\"EUC-KR\">a\xC7\xD1\xFF\xFF"
                         "b\xB1",
                         "euc-kr",
                         "<meta charset=\"EUC-KR\">a\xED\x95\x9C"
                         "b",
                         true},
        THtmlCharsetCase{"BadUtf8OfDeclaredUtf8IsLeftOut", "<meta charset=utf-8>a\xC3(b", "utf-8",
                         "<meta charset=utf-8>a(b", true}),
    [](const testing::TestParamInfo<THtmlCharsetCase>& info) {
        // GoogleTest makes this part of the test's name, so names must be unique and hold only
        // letters, digits and underscores.
        return std::string(info.param.Name);
    });

// Book files are read as XML has it, pages as they are written: the two
// differ on bare values, form feed and what is trimmed inside the quotes.
TEST(TextEncoding, XmlDeclarationCharset) {
    struct TCase {
        std::string Head;
        std::string Xml;
        std::string Lenient;
    };
    // Results come back in lower case, and leading white space is allowed. ENCODING may be in
    // capitals but <?XML may not, an encoding after the closing ?> is ignored, and a value without
    // its closing quote gives nothing. In the row with \v, the XML reading trims that character
    // while the lenient one trims only the leading space.
    const std::vector<TCase> cases = {
        {"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>", "windows-1251", "windows-1251"},
        {"\r\n <?xml version='1.0' ENCODING = 'KOI8-R' ?><p>", "koi8-r", "koi8-r"},
        {"<?xml version=\"1.0\"?><p encoding=\"koi8-r\">", "", ""},
        {"<?xml version=\"1.0\"?>", "", ""},
        {"<p>encoding=\"koi8-r\"</p>", "", ""},
        {"<?XML encoding=\"koi8-r\"?>", "", ""},
        {"<?xml encoding=\"koi8-r", "", ""},
        {"<?xml version=\"1.0\" encoding=koi8-r?>", "", "koi8-r"},
        {"\f<?xml encoding=\"koi8-r\"?>", "", "koi8-r"},
        {"<?xml encoding\f=\"koi8-r\"?>", "", "koi8-r"},
        {"<?xml encoding=\" koi8-r\v\"?>", "koi8-r", "koi8-r\v"},
        {"<?xml encoding=\"'utf-8'\"?>", "'utf-8'", "utf-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::XmlDeclarationCharset(c.Head, qm::TDeclarationSyntax::Xml), c.Xml) << c.Head;
        EXPECT_EQ(qm::XmlDeclarationCharset(c.Head, qm::TDeclarationSyntax::Lenient), c.Lenient)
            << c.Head;
    }
}

TEST(TextEncodingHtml, ConvertsNamedCharsets) {
    struct TCase {
        std::string Charset;
        std::string Bytes;
        std::string Text;
    };
    // The label latin1 is read as windows-1252, as the web does, so byte 80 becomes the euro sign
    // and not a control character. The last row shows that spaces and quotes around a label are
    // ignored.
    const std::vector<TCase> cases = {
        {"latin1", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
        {"ISO-8859-5", "\xB6", "\xD0\x96"},
        {"windows-1251", "\xC6", "\xD0\x96"},
        {"EUC-KR", "\xC7\xD1", "\xED\x95\x9C"},
        {"GB2312", "\xD6\xD0", "\xE4\xB8\xAD"},
        {" 'UTF-16LE' ", std::string("\x16\x04", 2), "\xD0\x96"},
    };
    for (const TCase& c : cases) {
        EXPECT_TRUE(qm::IsKnownCharset(c.Charset)) << c.Charset;
        bool hadErrors = true;
        EXPECT_EQ(qm::ConvertToUtf8(c.Bytes, c.Charset, &hadErrors), c.Text) << c.Charset;
        EXPECT_FALSE(hadErrors) << c.Charset;
    }
    EXPECT_FALSE(qm::IsKnownCharset("no-such-charset"));
    EXPECT_FALSE(qm::IsKnownCharset(""));
    bool hadErrors = false;
    // A truncated character at the end of a 16-bit text is left out.
    EXPECT_EQ(qm::ConvertToUtf8(std::string("a\0b", 3), "utf-16le", &hadErrors), "a");
    // Three bytes hold one 16-bit unit and half of the next; the lone half must raise the flag.
    EXPECT_TRUE(hadErrors);
}

TEST(TextEncodingUtf8, InvalidBytesAreLeftOutWhereverTheyStand) {
    struct TCase {
        std::string Bytes, Text;
        bool HadErrors;
    };
    const std::string ascii16 = "0123456789abcdef"; // two whole words of ASCII
    // The longer rows put special bytes near eight-byte boundaries, where a reader taking ASCII a
    // word at a time could slip. The 80 after "0123456" is the last byte of the first word, the 80
    // after ascii16 is the first byte of the third, and the four-byte character after "1234567"
    // crosses from index 7 to 10.
    const std::vector<TCase> cases = {
        {"\xFF"
         "abc",
         "abc", true},
        {"abc\xFF", "abc", true},
        {"ab\xC3", "ab", true}, // cut short at the end
        {"\xC3\xA9\xFF\xFF\xC3\xA9", "\xC3\xA9\xC3\xA9", true},
        {ascii16 + "\x80xyz", ascii16 + "xyz", true},
        {"0123456\x80" + ascii16, "0123456" + ascii16, true},
        {"1234567\xF0\x9F\x98\x80" + ascii16, "1234567\xF0\x9F\x98\x80" + ascii16, false},
        {ascii16 + ascii16, ascii16 + ascii16, false},
        {"", "", false},
    };
    for (const TCase& c : cases) {
        bool hadErrors = !c.HadErrors;
        EXPECT_EQ(qm::ConvertToUtf8(c.Bytes, "utf-8", &hadErrors), c.Text) << c.Bytes;
        EXPECT_EQ(hadErrors, c.HadErrors) << c.Bytes;
    }
    // Text that is mostly not UTF-8 says so; a few damaged bytes do not.
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
    // The plain ASCII on both sides must not count in favour of UTF-8, or it would outweigh the
    // nine windows-1251 letters. In the next check two good characters stand against one bad byte,
    // and pure ASCII gives no evidence of a wrong label.
    EXPECT_TRUE(qm::IsMislabelledUtf8(ascii16 + cp1251 + ascii16));
    EXPECT_FALSE(qm::IsMislabelledUtf8(ascii16 + "\xD0\x96\xD0\x96\xFF" + ascii16));
    EXPECT_FALSE(qm::IsMislabelledUtf8(ascii16));
}

TEST(TextEncodingHtml, LongTextsConvertCompletely) {
    // Several output buffer growths: every byte expands to three.
    const std::string euro(100000, '\x80');
    std::string expected;
    for (std::size_t i = 0; i < euro.size(); ++i)
        expected += "\xE2\x82\xAC";
    // The result is 300000 bytes long; comparing all of it reveals a piece lost or repeated where
    // the buffer grows.
    EXPECT_EQ(qm::ConvertToUtf8(euro, "windows-1252"), expected);
}

} // namespace

namespace {

// UTF-8 text in another charset, by iconv; empty when iconv lacks it.
std::string Encode(const std::string& text, const char* charset) {
    // The target charset comes first and the source second, the reverse of the reading direction
    // in IconvByte's callers.
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    // The text is copied because iconv takes a non-const input pointer. Four output bytes per
    // input byte is ample for the single-byte charsets used here.
    std::string in = text, out(text.size() * 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    // A character the charset cannot express also gives an empty string, so the caller skips in
    // that case too.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return {};
    // outLeft is the unused tail, so the subtraction leaves just the bytes written.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

TEST(TextEncodingHtml, DeclaredUtf8ThatIsNotIsReadByDetection) {
    // CP1251 and KOI8-R place their Cyrillic letters in the same byte range but in a different
    // order, so detection needs real words to tell them apart.
    const std::string words = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                              "\xD0\xBA\xD0\xB0\xD0\xBA \xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0? "
                              "\xD0\x92\xD1\x81\xD1\x91 \xD1\x85\xD0\xBE\xD1\x80\xD0\xBE\xD1\x88"
                              "\xD0\xBE.";
    struct TCase {
        const char* Charset; // the text's own
        const char* Head;    // what the page says
        const char* Read;    // what it is read as
        // True only when the page claims UTF-8 and its text is something else; a page without a
        // declaration is guessed but not misdeclared.
        bool Misdeclared;
    };
    const TCase cases[] = {
        {"CP1251", "<meta charset=\"utf-8\">", "windows-1251", true},
        {"KOI8-R", "<meta charset=UTF-8>", "koi8-r", true},
        {"CP1251", "<?xml version=\"1.0\" encoding=\"utf8\"?>", "windows-1251", true},
        {"KOI8-R", "", "koi8-r", false},
        {"CP1251", "", "windows-1251", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Charset) + " " + c.Head);
        const std::string body = Encode(words, c.Charset);
        // GTEST_SKIP returns from the test function, so it ends the whole test and not just this
        // row.
        if (body.empty())
            GTEST_SKIP() << "iconv has no " << c.Charset;
        const std::string page = std::string(c.Head) + "<p>" + body + "</p>";
        std::string used;
        bool hadErrors = true, misdeclared = !c.Misdeclared;
        // The markup is returned as written: the wrong label stays in the text even though it was
        // not followed.
        EXPECT_EQ(qm::DecodeHtmlSource(page, &used, &hadErrors, &misdeclared),
                  std::string(c.Head) + "<p>" + words + "</p>");
        EXPECT_EQ(used, c.Read);
        EXPECT_FALSE(hadErrors);
        EXPECT_EQ(misdeclared, c.Misdeclared);
    }
    // A few damaged bytes in real UTF-8 are only left out.
    bool hadErrors = false, misdeclared = true;
    // C0 and FF never occur in UTF-8, and E0 is followed by D0, which cannot continue it. Only
    // these three bytes may vanish; the words after them must survive whole.
    const std::string damaged = "<meta charset=utf-8>" + words + "\xC0\xFF\xE0" + words;
    const std::string read = qm::DecodeHtmlSource(damaged, nullptr, &hadErrors, &misdeclared);
    EXPECT_TRUE(hadErrors);
    // Three bad bytes among many good characters are damage, not a wrong label, so the page is
    // still read as UTF-8.
    EXPECT_FALSE(misdeclared);
    EXPECT_EQ(read, "<meta charset=utf-8>" + words + words);
}
