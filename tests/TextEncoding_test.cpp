#include "app/TextEncoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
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
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Name;
}

// glibc's converter is an independent reading of the code page.
TEST(TextEncoding, Cp1251MatchesIconvForEveryHighByte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no CP1251";
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        if (byte == 0x98)
            continue; // unassigned in the code page
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1))
            << std::hex << byte;
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(byte))), std::string(out, outPtr))
            << std::hex << byte;
    }
    EXPECT_TRUE(IsValidUtf8(Cp1251ToUtf8("\x98")));
}

TEST(TextEncoding, Cp1251KeepsAsciiAndDecodesText) {
    EXPECT_EQ(Cp1251ToUtf8("Tom \xD2\xEE\xEC \xA8\xB8!"), "Tom Том Ёё!");
    EXPECT_EQ(Cp1251ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextEncoding, LenientReadingPrefersUtf8) {
    EXPECT_EQ(qm::ToUtf8Lenient("Кот"), "Кот");
    EXPECT_EQ(qm::ToUtf8Lenient("\xCA\xEE\xF2"), "Кот");
    EXPECT_EQ(qm::ToUtf8Lenient(""), "");
}

TEST(TextEncoding, AppendAndDecodeRoundTripAtEveryLengthBoundary) {
    for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                              U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        std::string bytes;
        AppendUtf8(bytes, cp);
        EXPECT_TRUE(IsValidUtf8(bytes)) << std::hex << static_cast<unsigned>(cp);
        std::size_t pos = 0;
        EXPECT_EQ(NextCodePoint(bytes, pos), cp);
        EXPECT_EQ(pos, bytes.size());
    }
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
    EXPECT_EQ(NextCodePoint(text, pos), U'\xFFFD');
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(NextCodePoint(text, pos), U'\xFFFD');
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(NextCodePoint(text, pos), U'\0');
    EXPECT_EQ(pos, 4u);
}

TEST(TextEncoding, LeftAndLengthCountCharacters) {
    struct TCase {
        std::string Text;
        std::size_t Count;
        std::string Left;
    };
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
        EXPECT_EQ(qm::Utf8Length(left), std::min(c.Count, qm::Utf8Length(c.Text))) << c.Text;
    }
    EXPECT_EQ(qm::Utf8Length("Ёж漢\xF0\x9F\x93\x96"), 4u);
    EXPECT_EQ(qm::Utf8Length("\xE2\x82"), 2u);
}

} // namespace
