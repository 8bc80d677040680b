#include "app/TextEncoding.h"

#include "app/CommonProc.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qm {

namespace {

// Windows-1251 0x80..0xFF. 0x98 has no character in the code page; it maps to
// the C1 control of the same value so that no byte is lost.
constexpr std::array<char16_t, 128> Cp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

// The UTF-8 of a code point into out, which has room for four; its length.
// One that is no character (a surrogate, or past U+10FFFF) becomes U+FFFD.
constexpr std::size_t EncodeUtf8(char32_t codePoint, char* out) {
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

constexpr bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Where the run of ASCII bytes from pos ends; eight bytes are looked at a time.
std::size_t AsciiRunEnd(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t HighBits = 0x8080808080808080u;
    for (std::uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
        std::memcpy(&word, text.data() + pos, sizeof word);
        if (word & HighBits)
            break;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
        ++pos;
    return pos;
}

// Length of the well-formed sequence starting at pos, or 0 when it is not one
// (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t SequenceLength(std::string_view text, std::size_t pos, char32_t& codePoint) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(at(i)))
            return 0;
        codePoint = (codePoint << 6) | (at(i) & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t codePoint = 0;
    while (pos < text.size()) {
        // Runs of ASCII, most of most texts and every markup name, are passed
        // eight bytes at a time.
        for (std::uint64_t word = 0; pos + 8 <= text.size(); pos += 8) {
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
        }
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
            ++pos;
        if (pos == text.size())
            break;
        const std::size_t length = SequenceLength(text, pos, codePoint);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

namespace {

// The UTF-8 of every byte of the code page, so that a Russian text of a
// few megabytes is decoded by lookups rather than appended a character at a
// time. With dropUnassigned, 0x98 has no bytes, as iconv leaves it out.
struct TCp1251Utf8 {
    std::array<std::array<char, 3>, 256> Bytes{};
    std::array<std::uint8_t, 256> Length{};
};

constexpr TCp1251Utf8 MakeCp1251Utf8(bool dropUnassigned) {
    TCp1251Utf8 table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t cp = byte < 0x80 ? byte : Cp1251High[byte - 0x80];
        char bytes[4]{}; // the code page needs three at most
        table.Length[byte] = static_cast<std::uint8_t>(EncodeUtf8(cp, bytes));
        for (std::size_t i = 0; i < 3; ++i)
            table.Bytes[byte][i] = bytes[i];
    }
    if (dropUnassigned)
        table.Length[0x98] = 0;
    return table;
}

constexpr TCp1251Utf8 Cp1251Kept = MakeCp1251Utf8(false);
constexpr TCp1251Utf8 Cp1251Dropped = MakeCp1251Utf8(true);

// Counted first, then written three bytes at a time without a branch on
// the kind of byte: Russian text changes between one and two bytes every few
// letters.
std::string Cp1251Decoded(std::string_view text, const TCp1251Utf8& table) {
    std::size_t length = 0;
    for (const char ch : text)
        length += table.Length[static_cast<unsigned char>(ch)];
    // Each byte writes all three; the last may start at the very end.
    std::string out(length + 3, '\0');
    char* to = out.data();
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        std::memcpy(to, table.Bytes[byte].data(), 3);
        to += table.Length[byte];
    }
    out.resize(length);
    return out;
}

} // namespace

std::string Cp1251ToUtf8(std::string_view text) {
    return Cp1251Decoded(text, Cp1251Kept);
}

std::string ToUtf8Lenient(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : Cp1251ToUtf8(text);
}

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    if (pos >= text.size())
        return 0;
    char32_t codePoint = 0;
    const std::size_t length = SequenceLength(text, pos, codePoint);
    if (length == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return codePoint;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(codePoint, bytes));
}

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Utf8Left(std::string_view text, std::size_t maxChars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < maxChars && pos < text.size(); ++count)
        NextCodePoint(text, pos);
    return std::string(text.substr(0, pos));
}

// --- Named character sets ------------------------------------------------------

namespace {

std::string LowerTrimmedLabel(std::string_view label) {
    return LowerAscii(TrimChars(label, " \t\r\n\"'"));
}

// Web pages name legacy charsets by labels whose real meaning is a superset:
// "latin1" pages are written in Windows-1252, "euc-kr" in its Windows
// extension, and so on. Decoding by the superset keeps what browsers show.
std::string IconvName(std::string_view charset) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> aliases = {{
        {"latin1", "CP1252"},
        {"iso-8859-1", "CP1252"},
        {"iso8859-1", "CP1252"},
        {"iso_8859-1", "CP1252"},
        {"l1", "CP1252"},
        {"us-ascii", "CP1252"},
        {"ascii", "CP1252"},
        {"cp819", "CP1252"},
        {"ibm819", "CP1252"},
        {"windows-1252", "CP1252"},
        {"x-cp1252", "CP1252"},
        {"euc-kr", "CP949"},
        {"ks_c_5601-1987", "CP949"},
        {"korean", "CP949"},
        {"windows-949", "CP949"},
        {"gb2312", "GBK"},
        {"x-gbk", "GBK"},
        {"csgb2312", "GBK"},
        {"chinese", "GBK"},
        {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},
        {"sjis", "CP932"},
        {"x-sjis", "CP932"},
        {"ms_kanji", "CP932"},
        {"csshiftjis", "CP932"},
        {"utf8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"x-mac-roman", "MACINTOSH"},
        {"windows-874", "CP874"},
        {"tis-620", "CP874"},
    }};
    const std::string label = LowerTrimmedLabel(charset);
    for (const auto& [from, to] : aliases)
        if (label == from)
            return std::string(to);
    return label;
}

class TIconv {
public:
    explicit TIconv(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~TIconv() {
        if (IsOpen())
            iconv_close(cd_);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return cd_; }

private:
    iconv_t cd_;
};

bool IsUtf8Name(std::string_view name) {
    return name == "utf-8" || name == "UTF-8";
}

// Bytes a decoder steps over when one is not valid, keeping the code units of
// the wider encodings aligned.
std::size_t SkipWidth(std::string_view name) {
    const std::string lower = LowerTrimmedLabel(name);
    if (lower.starts_with("utf-16") || lower.starts_with("ucs-2"))
        return 2;
    if (lower.starts_with("utf-32") || lower.starts_with("ucs-4"))
        return 4;
    return 1;
}

std::string DropInvalidUtf8(std::string_view bytes, bool& hadErrors) {
    std::string out;
    out.reserve(bytes.size());
    // Valid stretches are copied whole.
    std::size_t valid = 0;
    std::size_t pos = 0;
    char32_t codePoint = 0;
    while ((pos = AsciiRunEnd(bytes, pos)) < bytes.size()) {
        const std::size_t length = SequenceLength(bytes, pos, codePoint);
        if (length == 0) {
            hadErrors = true;
            out.append(bytes.substr(valid, pos - valid));
            valid = ++pos;
            continue;
        }
        pos += length;
    }
    out.append(bytes.substr(valid));
    return out;
}

std::string ConvertWith(TIconv& converter, std::string_view bytes, std::size_t skip,
                        bool& hadErrors) {
    std::string out;
    out.resize(bytes.size() * 2 + 16);
    // iconv's interface is not const-correct; it never writes through inPtr.
    char* inPtr = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    while (true) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t result =
            inLeft == 0 ? iconv(converter.Handle(), nullptr, nullptr, &outPtr, &outLeft)
                        : iconv(converter.Handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        used = static_cast<std::size_t>(outPtr - out.data());
        if (result != static_cast<std::size_t>(-1)) {
            if (inLeft == 0)
                break; // the final flush above succeeded
            continue;
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2);
        } else if (error == EILSEQ) {
            hadErrors = true;
            const std::size_t step = std::min(skip, inLeft);
            inPtr += step;
            inLeft -= step;
        } else { // EINVAL: the text ends inside a character
            hadErrors = true;
            inLeft = 0;
        }
    }
    out.resize(used);
    return out;
}

bool StartsWithBytes(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

std::size_t FindNoCase(std::string_view text, std::string_view pattern, std::size_t from = 0) {
    if (pattern.empty() || text.size() < pattern.size())
        return std::string_view::npos;
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    };
    for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < pattern.size() && lower(text[i + k]) == pattern[k])
            ++k;
        if (k == pattern.size())
            return i;
    }
    return std::string_view::npos;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value after a name at pos and its "=": quoted, or up to a blank, ";",
// quote, "/", "?" or ">"; empty when no "=" follows.
std::string ValueAfter(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    if (pos >= text.size() || text[pos] != '=')
        return {};
    ++pos;
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    if (pos >= text.size())
        return {};
    if (text[pos] == '"' || text[pos] == '\'') {
        const std::size_t close = text.find(text[pos], pos + 1);
        if (close == std::string_view::npos)
            return {};
        return std::string(text.substr(pos + 1, close - pos - 1));
    }
    std::size_t end = pos;
    while (end < text.size() && !IsSpace(text[end]) &&
           std::string_view(";\"'/?>").find(text[end]) == std::string_view::npos)
        ++end;
    return std::string(text.substr(pos, end - pos));
}

std::string MetaCharset(std::string_view head) {
    std::size_t at = 0;
    while ((at = FindNoCase(head, "<meta", at)) != std::string_view::npos) {
        const std::size_t end = head.find('>', at);
        const std::string_view tag =
            head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::size_t key = 0;
        while ((key = FindNoCase(tag, "charset", key)) != std::string_view::npos) {
            key += 7;
            std::string value = LowerTrimmedLabel(ValueAfter(tag, key));
            if (!value.empty())
                return value;
        }
        at += 5;
    }
    return {};
}

// Where a page names its charset; the rest of it is not searched.
constexpr std::size_t CharsetScanLength = 4096;

} // namespace

bool IsKnownCharset(std::string_view charset) {
    const std::string name = IconvName(charset);
    if (name.empty())
        return false;
    return IsUtf8Name(name) || TIconv(name).IsOpen();
}

// The code page of most Russian FictionBooks, read by table: iconv loads a
// module for it and goes through UCS-4, several times slower. It gives what
// iconv gives, 0x98, which the code page leaves unassigned, left out.
std::string DecodeCp1251(std::string_view bytes, bool& hadErrors) {
    if (bytes.find('\x98') != std::string_view::npos)
        hadErrors = true;
    return Cp1251Decoded(bytes, Cp1251Dropped);
}

std::string ConvertToUtf8(std::string_view bytes, std::string_view charset, bool* hadErrors) {
    bool errors = false;
    const std::string name = IconvName(charset);
    std::string out;
    if (IsUtf8Name(name)) {
        out = DropInvalidUtf8(bytes, errors);
    } else if (name == "windows-1251" || name == "cp1251") {
        out = DecodeCp1251(bytes, errors);
    } else {
        TIconv converter(name);
        if (name.empty() || !converter.IsOpen()) {
            errors = true;
            out = ToUtf8Lenient(bytes);
        } else {
            out = ConvertWith(converter, bytes, SkipWidth(name), errors);
        }
    }
    if (hadErrors)
        *hadErrors = errors;
    return out;
}

std::string XmlDeclarationCharset(std::string_view head, TDeclarationSyntax syntax) {
    const bool xml = syntax == TDeclarationSyntax::Xml;
    const auto blank = [xml](char c) { return xml ? IsXmlSpace(c) : IsSpace(c); };
    std::size_t start = 0;
    while (start < head.size() && blank(head[start]))
        ++start;
    if (!StartsWithBytes(head.substr(start), "<?xml"))
        return {};
    const std::size_t end = head.find("?>", start);
    const std::string_view declaration =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t key = FindNoCase(declaration, "encoding");
    if (key == std::string_view::npos)
        return {};
    if (!xml)
        return LowerTrimmedLabel(ValueAfter(declaration, key + 8));
    std::size_t at = key + 8;
    while (at < declaration.size() && blank(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return {};
    ++at;
    while (at < declaration.size() && blank(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return {};
    return LowerAscii(Trim(declaration.substr(at + 1, close - at - 1)));
}

TUnicodeForm DetectUnicodeForm(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-32 LE's mark begins with UTF-16 LE's, so the longer ones go first.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> marks = {{
        {"\xFF\xFE\0\0"sv, "utf-32le"},
        {"\0\0\xFE\xFF"sv, "utf-32be"},
        {"\xEF\xBB\xBF"sv, "utf-8"},
        {"\xFF\xFE"sv, "utf-16le"},
        {"\xFE\xFF"sv, "utf-16be"},
    }};
    for (const auto& [mark, charset] : marks)
        if (StartsWithBytes(bytes, mark))
            return {charset, mark.size()};
    if (bytes.size() >= 4) {
        if (bytes[0] == '<' && bytes[1] == '\0' && bytes[2] != '\0' && bytes[3] == '\0')
            return {"utf-16le", 0};
        if (bytes[0] == '\0' && bytes[1] == '<' && bytes[2] == '\0' && bytes[3] != '\0')
            return {"utf-16be", 0};
    }
    return {};
}

std::string DetectHtmlCharset(std::string_view bytes) {
    if (const TUnicodeForm form = DetectUnicodeForm(bytes); !form.Charset.empty())
        return std::string(form.Charset);
    const std::string_view head = bytes.substr(0, CharsetScanLength);
    std::string charset = MetaCharset(head);
    if (charset.empty())
        charset = XmlDeclarationCharset(head, TDeclarationSyntax::Lenient);
    // A page that could be searched for its label is not in a 16- or 32-bit
    // encoding, whatever the label says.
    if (charset.starts_with("utf-16") || charset.starts_with("ucs-2") ||
        charset.starts_with("utf-32") || charset.starts_with("ucs-4"))
        charset = "utf-8";
    return charset;
}

std::string DetectUndeclaredCharset(std::string_view text) {
    if (IsValidUtf8(text))
        return "utf-8";
    // Running text is mostly small letters: 0xE0-0xFF in Windows-1251,
    // 0xC0-0xDF in KOI8-R, where the capitals sit the other way round.
    std::size_t low = 0, high = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        low += byte >= 0xC0 && byte <= 0xDF;
        high += byte >= 0xE0;
    }
    // A few letters say little: Windows-1251 stays the usual guess.
    return low >= 4 && low > 2 * high ? "koi8-r" : "windows-1251";
}

bool IsMislabelledUtf8(std::string_view text) {
    constexpr std::size_t FewDamagedBytes = 3;
    std::size_t nonAscii = 0, invalid = 0;
    for (std::size_t pos = AsciiRunEnd(text, 0); pos < text.size(); pos = AsciiRunEnd(text, pos)) {
        const std::size_t start = pos;
        const char32_t cp = NextCodePoint(text, pos);
        nonAscii += pos - start;
        invalid += cp == 0xFFFD && pos - start == 1;
    }
    return invalid > FewDamagedBytes && invalid * 2 >= nonAscii;
}

bool IsUtf8Label(std::string_view label) {
    std::string lower;
    for (char c : label)
        if (c != ' ' && c != '\t' && c != '"' && c != '\'')
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8";
}

namespace {

std::string DecodeUndeclared(std::string_view bytes, std::string& name) {
    name = DetectUndeclaredCharset(bytes);
    if (name == "utf-8")
        return std::string(bytes);
    if (name == "windows-1251")
        return Cp1251ToUtf8(bytes);
    return ConvertToUtf8(bytes, name);
}

} // namespace

std::string DecodeHtmlSource(std::string_view bytes, std::string* charset, bool* hadErrors,
                             bool* misdeclared) {
    std::string name = DetectHtmlCharset(bytes);
    bytes.remove_prefix(DetectUnicodeForm(bytes).MarkLength);
    if (!name.empty() && !IsKnownCharset(name))
        name.clear();
    bool errors = false;
    bool wrongLabel = false;
    std::string text;
    if (!name.empty()) {
        text = ConvertToUtf8(bytes, name, &errors);
        if (errors && IsUtf8Label(name) && IsMislabelledUtf8(bytes)) {
            wrongLabel = true;
            errors = false;
            text = DecodeUndeclared(bytes, name);
        }
    } else {
        text = DecodeUndeclared(bytes, name);
    }
    if (misdeclared)
        *misdeclared = wrongLabel;
    if (charset)
        *charset = name;
    if (hadErrors)
        *hadErrors = errors;
    return text;
}

} // namespace qm
