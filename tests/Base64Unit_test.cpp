/*
 * Checks Base64 coding first one group at a time, then over whole strings. A group packs up to
 * three bytes and their count into one 32-bit value, and the group tables pin that layout together
 * with padding, short input and characters outside the alphabet. The string tests add known pairs,
 * line breaks and cut-off ends, and finish with round trips that need no expected text. Tables
 * feed the parameterized tests, so a new case is one more row.
 */
#include "markup/Base64Unit.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm;

namespace {

// The expected value reads backwards from the text: "TWFu" stands for 4D 61 6E and is held as
// 0x036E614D.
struct TDecodeGroupCase {
    std::string chars;
    std::uint32_t group; // count in the high byte, first byte lowest
};

class Base64DecodeGroup : public testing::TestWithParam<TDecodeGroupCase> {};

TEST_P(Base64DecodeGroup, GivesBytesAndCount) {
    EXPECT_EQ(DecodeBase64Group(GetParam().chars), GetParam().group)
        << "chars " << GetParam().chars;
}

// In "TW!u" the values are 19, 22, 63 and 46, so the bits regroup as 4D, 6F, EE. In "/=//" the "="
// adds zero bits: the first byte is voided to 00, the second is 0F, and the count is still 3.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64DecodeGroup,
    testing::Values(TDecodeGroupCase{"TWFu", 0x036E614Du}, // "Man"
                    TDecodeGroupCase{"TWE=", 0x0200614Du}, // "Ma"
                    TDecodeGroupCase{"TQ==", 0x0100004Du}, // "M"
                    TDecodeGroupCase{"T===", 0x00000000u}, TDecodeGroupCase{"====", 0x00000000u},
                    TDecodeGroupCase{"////", 0x03FFFFFFu},
                    // Anything outside the alphabet reads as "/" (63).
                    TDecodeGroupCase{"TW!u", 0x03EE6F4Du},
                    TDecodeGroupCase{"\x80\n *", 0x03FFFFFFu},
                    // A "=" voids the byte it completes yet later characters still count.
                    TDecodeGroupCase{"/=//", 0x03FF0F00u},
                    // Missing characters read as "=".
                    TDecodeGroupCase{"TWE", 0x0200614Du}, TDecodeGroupCase{"TQ", 0x0100004Du},
                    TDecodeGroupCase{"T", 0x00000000u}, TDecodeGroupCase{"", 0x00000000u}));

struct TEncodeGroupCase {
    std::uint32_t group;
    std::string chars;
};

class Base64EncodeGroup : public testing::TestWithParam<TEncodeGroupCase> {};

TEST_P(Base64EncodeGroup, GivesFourCharacters) {
    EXPECT_EQ(EncodeBase64Group(GetParam().group), GetParam().chars);
}

// The count decides how many characters stay, one more than the bytes. With count 2 the third
// character still carries the top two bits of 6E, hence "TWF=", where a zero third byte gives
// "TWE=". Count 0 keeps the first character.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64EncodeGroup,
    testing::Values(TEncodeGroupCase{0x036E614Du, "TWFu"}, TEncodeGroupCase{0x0200614Du, "TWE="},
                    TEncodeGroupCase{0x0100004Du, "TQ=="},
                    // Bytes beyond the count are still encoded before "=" hides them.
                    TEncodeGroupCase{0x026E614Du, "TWF="}, TEncodeGroupCase{0x006E614Du, "T==="},
                    TEncodeGroupCase{0x00000000u, "A==="}, TEncodeGroupCase{0x03FFFFFFu, "////"},
                    TEncodeGroupCase{0x033E0FF8u, "+A8+"}));

TEST(Base64Group, MakeBase64GroupMatchesLayout) {
    EXPECT_EQ(MakeBase64Group('M', 'a', 'n', 3), 0x036E614Du);
    EXPECT_EQ(Base64GroupCount(0x0200614Du), 2);
}

struct TTextCase {
    std::string bytes;
    std::string base64;
};

class Base64Text : public testing::TestWithParam<TTextCase> {};

TEST_P(Base64Text, EncodesAndDecodes) {
    EXPECT_EQ(EncodeBase64(GetParam().bytes), GetParam().base64);
    EXPECT_EQ(DecodeBase64(GetParam().base64), GetParam().bytes);
}

// The last row needs its explicit length of 3, since a plain literal would end at the leading NUL.
// Its values 0, 15, 63 and 62 reach both "/" and "+".
INSTANTIATE_TEST_SUITE_P(Base64, Base64Text,
                         testing::Values(TTextCase{"", ""}, TTextCase{"f", "Zg=="},
                                         TTextCase{"fo", "Zm8="}, TTextCase{"foo", "Zm9v"},
                                         TTextCase{"foob", "Zm9vYg=="},
                                         TTextCase{"fooba", "Zm9vYmE="},
                                         TTextCase{"foobar", "Zm9vYmFy"},
                                         TTextCase{std::string("\0\xFF\xFE", 3), "AP/+"}));

struct TDecodeTextCase {
    const char* label;
    std::string text;
    std::string bytes;
};

class Base64DecodeText : public testing::TestWithParam<TDecodeTextCase> {};

TEST_P(Base64DecodeText, JoinsLinesAndHandlesShortEnd) {
    EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

// In the last row the blank opens a group " Zm9" with the values 63, 25, 38 and 61, which gives FD
// 99 BD; the "v" left over is too short for a byte.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64DecodeText,
    testing::Values(TDecodeTextCase{"LineBreaksIgnored", "Zm9v\r\nYm\rF\ny\r\n", "foobar"},
                    TDecodeTextCase{"ShortEndOfThree", "Zm9vYmE", "fooba"},
                    TDecodeTextCase{"ShortEndOfTwo", "Zm9vYg", "foob"},
                    TDecodeTextCase{"ShortEndOfOneYieldsNothing", "Zm9vY", "foo"},
                    TDecodeTextCase{"OnlyLineBreaks", "\r\n\r\n", ""},
                    TDecodeTextCase{"PaddingMidText", "TQ==TWFu", "MMan"},
                    TDecodeTextCase{"InvalidCharactersReadAs63", "!!!!", "\xFF\xFF\xFF"},
                    TDecodeTextCase{"BlankIsNotSkipped", "Zm9v Zm9v", "foo\xFD\x99\xBD"}),
    [](const testing::TestParamInfo<TDecodeTextCase>& info) {
        // GoogleTest takes letters, digits and underscores in these names, and they must be unique
        // within the suite.
        return std::string(info.param.label);
    });

TEST(Base64RoundTrip, EveryByteValueAndShortLengths) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);

    // Ten is enough to meet each remainder of three several times, and the seeds vary the bits
    // beside the padding.
    for (std::size_t length = 0; length <= 10; ++length) {
        for (int seed : {0, 85, 251}) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i)
                bytes.push_back(static_cast<char>(seed + 97 * static_cast<int>(i)));
            const std::string encoded = EncodeBase64(bytes);
            // Rounds up to whole groups: 10 bytes give (10 + 2) / 3 * 4 = 16 characters.
            EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
            EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
            EXPECT_EQ(DecodeBase64(encoded), bytes) << "length " << length << " seed " << seed;
        }
    }
}

TEST(Base64RoundTrip, SurvivesLineWrapping) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>(i * 31 + 7));
    const std::string encoded = EncodeBase64(bytes);
    std::string wrapped;
    // The 1336 characters make 17 lines of 76 and one of 44. As 76 is a multiple of four, these
    // breaks fall between groups; breaks inside a group are covered by LineBreaksIgnored.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.substr(i, 76) + "\r\n";
    EXPECT_EQ(DecodeBase64(wrapped), bytes);
}

} // namespace
