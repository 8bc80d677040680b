/*
 * Converts between bytes and Base64 text, passing everything through the packed group value.
 * Encoding cuts the input into groups of three bytes and writes four characters for each; decoding
 * gathers four characters and appends as many bytes as their group counts. The Append helpers
 * write straight into the caller's string, and the single-group functions share the same
 * conversion, so both routes agree.
 */
#include "markup/Base64Unit.h"

#include <array>

namespace qm {

namespace {

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The order matters: the fill covers every byte value first, then the alphabet and "=" overwrite
// their own entries. Being constexpr, the table is built at compile time.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(63);
    for (std::size_t i = 0; i < Alphabet.size(); ++i)
        table[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::uint8_t>(i);
    table['='] = 0;
    return table;
}

constexpr std::array<std::uint8_t, 256> DecodeTable = MakeDecodeTable();

void AppendGroup(std::string& out, std::uint32_t group) {
    // A group holds its first byte lowest, but Base64 takes its bits from the first byte down, so
    // the bytes are swapped. "Man" gives 0x4D616E, which splits into 19, 22, 5 and 46, written as
    // "TWFu". The value has 24 bits, so the topmost index needs no mask.
    const unsigned v = (group & 0xFF) << 16 | (group >> 8 & 0xFF) << 8 | (group >> 16 & 0xFF);
    const unsigned count = Base64GroupCount(group);
    const char chars[4] = {Alphabet[v >> 18], count >= 1 ? Alphabet[v >> 12 & 63] : '=',
                           count >= 2 ? Alphabet[v >> 6 & 63] : '=',
                           count >= 3 ? Alphabet[v & 63] : '='};
    out.append(chars, 4);
}

void AppendDecoded(std::string& out, const char (&chars)[4]) {
    const std::uint32_t group = DecodeBase64Group(std::string_view(chars, 4));
    const unsigned count = Base64GroupCount(group);
    // The bound of 3 keeps the count byte itself from ever being written as data.
    for (unsigned k = 0; k < count && k < 3; ++k)
        out.push_back(static_cast<char>(group >> (8 * k) & 0xFF));
}

} // namespace

std::string EncodeBase64Group(std::uint32_t group) {
    std::string out;
    AppendGroup(out, group);
    return out;
}

std::uint32_t DecodeBase64Group(std::string_view fourChars) {
    char c[4] = {'=', '=', '=', '='};
    for (std::size_t i = 0; i < 4 && i < fourChars.size(); ++i)
        c[i] = fourChars[i];
    const std::uint32_t v =
        static_cast<std::uint32_t>(DecodeTable[static_cast<unsigned char>(c[0])]) << 18 |
        static_cast<std::uint32_t>(DecodeTable[static_cast<unsigned char>(c[1])]) << 12 |
        static_cast<std::uint32_t>(DecodeTable[static_cast<unsigned char>(c[2])]) << 6 |
        static_cast<std::uint32_t>(DecodeTable[static_cast<unsigned char>(c[3])]);
    std::uint8_t bytes[3] = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v)};
    // Byte k is completed by character k + 1; a "=" there voids it.
    std::uint8_t count = 0;
    // The count is the last position that is not "=". "TQ==" has only its second character, so it
    // counts one byte, "M". In "TW=u" the last character still sets the count to 3, and the voided
    // middle byte comes out as zero.
    for (std::uint8_t k = 1; k <= 3; ++k) {
        if (c[k] == '=')
            bytes[k - 1] = 0;
        else
            count = k;
    }
    return MakeBase64Group(bytes[0], bytes[1], bytes[2], count);
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 = 2 groups, or 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
        AppendGroup(out, MakeBase64Group(static_cast<std::uint8_t>(bytes[i]),
                                         static_cast<std::uint8_t>(bytes[i + 1]),
                                         static_cast<std::uint8_t>(bytes[i + 2]), 3));
    // One or two bytes may be left over. The missing ones are passed as zero, so the unused low
    // bits of the last letter are zero too.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0)
        AppendGroup(out, MakeBase64Group(static_cast<std::uint8_t>(bytes[i]),
                                         rest > 1 ? static_cast<std::uint8_t>(bytes[i + 1]) : 0, 0,
                                         static_cast<std::uint8_t>(rest)));
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    char chars[4];
    std::size_t filled = 0;
    for (const char c : text) {
        // Only line breaks are skipped. A space or a tab takes a place in the group and decodes as
        // 63.
        if (c == '\r' || c == '\n')
            continue;
        chars[filled++] = c;
        if (filled == 4) {
            AppendDecoded(out, chars);
            filled = 0;
        }
    }
    // The padding also overwrites what the previous group left in the buffer. Two leftover
    // characters give one byte and three give two; a single one counts no bytes and adds nothing.
    if (filled > 0) {
        for (std::size_t i = filled; i < 4; ++i)
            chars[i] = '=';
        AppendDecoded(out, chars);
    }
    return out;
}

} // namespace qm
