/*
 * Finds a source document's title, author and language, and builds a stable identifier for a book.
 * ReadSourceMetadata() chooses by format: a web page is decoded and goes to HtmlMetadata(), a
 * .docx is opened as a zip archive and its core properties go to CorePropertiesMetadata(), with
 * the style defaults asked when no language comes out. These readers pass their text through
 * MarkupText() to the tokenizer and walk its items in order. Languages go through LanguageTagOf(),
 * which normalizes a tag or gives nothing. What cannot be read leaves empty fields; there is no
 * error result.
 */
#include "markup/SourceMetadata.h"

#include "app/CommonProc.h"
#include "app/SourceFormats.h"
#include "app/TextEncoding.h"
#include "markup/HTMLPars.h"
#include "markup/XhtmlFixer.h"

#include <zip.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm {

namespace {

// A core-properties part is a few hundred bytes; anything near this is no such part.
constexpr zip_uint64_t MaxCorePropertiesSize = 1024 * 1024;
constexpr zip_uint64_t MaxStylesSize = 16 * 1024 * 1024;

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// HTML's named references turned into characters. The ones XML knows (the
// five predefined and numeric ones) stay as written: metadata is kept as XML
// text, the way a FictionBook description gives it, so that "&amp;lt;" is
// never read twice.
std::string DecodeHtmlNames(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        out.append(text.substr(i, amp == std::string_view::npos ? text.npos : amp - i));
        if (amp == std::string_view::npos)
            break;
        i = amp + 1;
        const std::size_t semicolon = text.find(';', i);
        // The cap of 32 keeps a stray "&" from pairing with a semicolon far along the text. 0
        // stands for no replacement.
        const char32_t cp = semicolon == std::string_view::npos || semicolon - i > 32
                                ? 0
                                : HtmlEntityCodePoint(text.substr(i, semicolon - i));
        // Only the "&" is written and the scan goes on right behind it, so the characters after it
        // are copied as they are and a reference among them is still found.
        if (cp == 0) {
            out += '&';
            continue;
        }
        AppendUtf8(out, cp);
        i = semicolon + 1;
    }
    return out;
}

std::string CleanValue(std::string_view text) {
    return CollapseBlanks(DecodeHtmlNames(text));
}

// The tokenizer takes a text for markup only once it sees an html, body or
// script tag; a head cut before its body, or an XML part, holds none of them.
std::string MarkupText(std::string_view text) {
    // The added tag comes last and has no attributes, so it shifts no item and the readers gain no
    // value from it.
    return PrepareLines(std::string(text) + "<body>");
}

std::string_view LocalName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The parser leaves the '"/' of a self-closing tag on its last value.
std::string ParamValue(const THTMLItem& tag, std::string_view name) {
    for (const THTMLParam& param : tag.Params())
        if (SameTextAscii(param.Name, name))
            return StripQuoteSlash(param.Value);
    return {};
}

// --- SHA-1, for name-based identifiers ----------------------------------------

std::uint32_t Rotate(std::uint32_t value, int bits) {
    // bits must lie between 1 and 31, as a shift by 32 is undefined. Sha1() uses 1, 5 and 30.
    return (value << bits) | (value >> (32 - bits));
}

std::array<std::uint8_t, 20> Sha1(std::string_view data) {
    std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message(data);
    const std::uint64_t bitLength = static_cast<std::uint64_t>(data.size()) * 8;
    message += '\x80';
    // Leaves 8 bytes of the last block for the length. Three bytes of data take the 0x80 byte, 52
    // zeros and the length, 64 in all; 56 bytes of data already need a second block.
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bitLength >> shift) & 0xFF);
    std::array<std::uint32_t, 80> w{};
    for (std::size_t block = 0; block < message.size(); block += 64) {
        for (std::size_t t = 0; t < 16; ++t) {
            w[t] = 0;
            // The bytes are joined highest first. Without the cast a char above 127 could be
            // negative, and its sign bits would overwrite the bytes already joined.
            for (std::size_t k = 0; k < 4; ++k)
                w[t] = (w[t] << 8) | static_cast<std::uint8_t>(message[block + t * 4 + k]);
        }
        for (std::size_t t = 16; t < 80; ++t)
            w[t] = Rotate(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (std::size_t t = 0; t < 80; ++t) {
            std::uint32_t f = 0, k = 0;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Needs the old values of all five variables, so it is computed before they move
            // along; the moves run from e back to a for the same reason.
            const std::uint32_t next = Rotate(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rotate(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (std::size_t i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// Reads 16 bytes and writes 32 upper-case digits with 4 dashes, grouped 8-4-4-4-12. A 20-byte
// digest is thus cut to its first 16.
std::string UuidText(const std::uint8_t* bytes) {
    constexpr std::string_view Hex = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += Hex[bytes[i] >> 4];
        text += Hex[bytes[i] & 0x0F];
    }
    return text;
}

bool IsUuidText(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHexDigit(text[i]))
            return false;
    }
    return true;
}

// --- Reading files --------------------------------------------------------------

struct TZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Returns the whole unpacked part, or an empty string when it is missing, too large or not fully
// readable; an empty part looks the same to the caller.
std::string ReadPackagePart(zip_t* archive, const char* name, zip_uint64_t maxSize) {
    const zip_int64_t index = zip_name_locate(archive, name, 0);
    zip_stat_t stat;
    // The order matters: stat is filled only by zip_stat_index(), and its size counts only when
    // the valid bit says so. The limit is tested before memory is taken for the part.
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > maxSize)
        return {};
    const std::unique_ptr<zip_file_t, TZipFileClose> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file)
        return {};
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_fread(file.get(), bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
        return {};
    return bytes;
}

// The language of the text where the document's properties name none: the
// w:lang of its style defaults.
std::string DefaultTextLanguage(std::string_view stylesXml) {
    // Looking for the bare word accepts any namespace prefix. The first hit is taken for the
    // opening tag and the next, searched from 11 characters on, for the closing one.
    const std::size_t start = stylesXml.find("docDefaults");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = stylesXml.find("docDefaults", start + 11);
    std::string_view defaults =
        stylesXml.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t open = defaults.find('>');
    defaults = open == std::string_view::npos ? std::string_view() : defaults.substr(open + 1);
    THTMLParser parser;
    parser.LoadDocument(MarkupText(defaults));
    parser.Parse();
    for (const THTMLItem& item : parser.Items()) {
        if (!item.IsTag() || !SameTextAscii(LocalName(item.Name()), "lang"))
            continue;
        // A lang element without a val attribute, such as one with only w:eastAsia, is passed over
        // and the next one is tried.
        for (const THTMLParam& param : item.Params())
            if (SameTextAscii(LocalName(param.Name), "val"))
                return LanguageTagOf(StripQuoteSlash(param.Value));
    }
    return {};
}

} // namespace

// Accepts "-" or "_" between subtags and writes the usual letter case: "EN_us" gives "en-US" and
// "zh-hans-cn" gives "zh-Hans-CN". One bad subtag empties the whole result.
std::string LanguageTagOf(std::string_view text) {
    text = Trim(text);
    std::string tag;
    std::size_t index = 0; // of the subtag
    while (true) {
        const std::size_t end = text.find_first_of("-_");
        const std::string_view part = text.substr(0, end);
        // The first subtag is the language itself, letters only; the rest
        // (script, region, variants) letters and digits.
        if (part.empty() || part.size() > 8 || (index == 0 && (part.size() < 2 || part.size() > 3)))
            return {};
        std::string subtag;
        for (const char c : part) {
            if (!IsAsciiLetter(c) && (index == 0 || !IsAsciiDigit(c)))
                return {};
            subtag += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // The first-letter tests here and below leave a variant such as "1996" in "de-1996" alone.
        if (index > 0 && subtag.size() == 2 && IsAsciiLetter(subtag[0])) {
            for (char& c : subtag)
                c = UpperAscii(c);
        } else if (index > 0 && subtag.size() == 4 && IsAsciiLetter(subtag[0])) {
            subtag[0] = UpperAscii(subtag[0]);
        }
        if (index > 0)
            tag += '-';
        tag += subtag;
        ++index;
        if (end == std::string_view::npos)
            return tag;
        // After a trailing separator, as in "en-", the text is empty here and the next turn
        // refuses it.
        text.remove_prefix(end + 1);
    }
}

std::string BookIdentifierFor(std::string_view documentId) {
    std::string_view id = Trim(documentId);
    if (id.empty())
        return {};
    // Prefix and braces come off for the UUID test only; an id that fails it is hashed below from
    // id, with these still on.
    std::string_view bare = id;
    if (bare.size() > 9 && SameTextAscii(bare.substr(0, 9), "urn:uuid:"))
        bare.remove_prefix(9);
    if (bare.size() == 38 && bare.front() == '{' && bare.back() == '}')
        bare = bare.substr(1, 36);
    // An id that is a UUID already is kept, in upper case, so that two spellings of it come out
    // equal.
    if (IsUuidText(bare)) {
        std::string text(bare);
        for (char& c : text)
            c = UpperAscii(c);
        return text;
    }
    // A name-based (version 5) UUID in a namespace of our own: stable for the
    // same id, and valid where the package wants a UUID.
    static constexpr std::array<std::uint8_t, 16> Namespace = {0x5f, 0x3b, 0x8e, 0x21, 0x4c, 0x7a,
                                                               0x4d, 0x19, 0x9a, 0x60, 0x2b, 0xd4,
                                                               0x71, 0x0e, 0xc3, 0x58};
    // The 16 namespace bytes go first, as version 5 asks. Changing one of them would change the
    // identifier of each book that gets a derived one.
    std::string name(reinterpret_cast<const char*>(Namespace.data()), Namespace.size());
    name += id;
    std::array<std::uint8_t, 20> digest = Sha1(name);
    // The high half becomes the version: 0xA7 turns into 0x57.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
    // The top two bits become 10, the variant: 0xFF turns into 0xBF.
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    return UuidText(digest.data());
}

TSourceMetadata HtmlMetadata(std::string_view text) {
    // Only the head and the body's start tag are wanted; the body of a long
    // page need not be tokenized.
    std::size_t headEnd = std::string_view::npos;
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos;
         pos = text.find('<', pos + 1)) {
        const std::string_view rest = text.substr(pos + 1);
        // The start tag is kept up to its ">" because its attributes may name the language;
        // without a ">" the text is cut before the tag.
        if (rest.size() >= 4 && SameTextAscii(rest.substr(0, 4), "body")) {
            const std::size_t end = text.find('>', pos);
            text = text.substr(0, end == std::string_view::npos ? pos : end + 1);
            break;
        }
        // Past "</head", comments and declarations are skipped in search of a body; any other tag
        // ends the search, and the text is cut before "</head".
        if (headEnd != std::string_view::npos && !rest.starts_with('!')) {
            text = text.substr(0, headEnd);
            break;
        }
        if (rest.size() >= 5 && SameTextAscii(rest.substr(0, 5), "/head"))
            headEnd = pos;
    }
    THTMLParser parser;
    parser.LoadDocument(MarkupText(text));
    parser.Parse();
    TSourceMetadata meta;
    bool inTitle = false;
    std::string title;
    for (const THTMLItem& item : parser.Items()) {
        if (item.IsText()) {
            // Title text comes in several items when a tag or comment stands in it, so it is
            // joined here and cleaned once at the end.
            if (inTitle)
                title += item.View();
            continue;
        }
        if (!item.IsTag())
            continue;
        const std::string name = LowerAscii(item.Name());
        if (name == "title") {
            inTitle = true;
        } else if (name == "/title") {
            inTitle = false;
        } else if (name == "html" || (name == "body" && meta.Language.empty())) {
            // A word processor's page says its language on the body.
            std::string lang = ParamValue(item, "xml:lang");
            // lang is asked only when xml:lang is missing or blank. If html yields no valid tag,
            // Language stays empty and the body gets its turn.
            if (Trim(lang).empty())
                lang = ParamValue(item, "lang");
            meta.Language = LanguageTagOf(lang);
        } else if (name == "meta" && meta.Author.empty() &&
                   SameTextAscii(Trim(ParamValue(item, "name")), "author")) {
            // An empty content leaves Author empty, so the next author tag is still read.
            meta.Author = CleanValue(ParamValue(item, "content"));
        }
    }
    meta.Title = CleanValue(title);
    return meta;
}

std::string WordProcessorPageLanguage(std::string_view page) {
    // Looks for the exact spelling "p.western {" in the head, or in the whole page when there is
    // no "</head>". From "p.western { so-language: en-US; }" the result is "en-US".
    const std::size_t head = page.find("</head>");
    const std::size_t rule = page.substr(0, head).find("p.western {");
    if (rule == std::string_view::npos)
        return {};
    const std::string_view body = page.substr(rule, page.find('}', rule) - rule);
    constexpr std::string_view Property = "so-language:";
    const std::size_t at = body.find(Property);
    if (at == std::string_view::npos)
        return {};
    std::string_view value = body.substr(at + Property.size());
    value = value.substr(0, value.find_first_of(";}"));
    return LanguageTagOf(Trim(value));
}

TSourceMetadata CorePropertiesMetadata(std::string_view xml) {
    THTMLParser parser;
    parser.LoadDocument(MarkupText(xml));
    parser.Parse();
    TSourceMetadata meta;
    // Where the text now read belongs, or null between elements, so that the blanks there are
    // dropped. It points at current for a creator, as there may be several.
    std::string* field = nullptr;
    std::vector<std::string> creators;
    std::string current;
    for (const THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            const std::string name = LowerAscii(item.Name());
            const bool closing = name.starts_with('/');
            const std::string_view local =
                LocalName(closing ? std::string_view(name).substr(1) : name);
            // Closing any element ends the field. A blank creator is left out, so the joined list
            // gets no empty entry.
            if (closing && field != nullptr) {
                if (field == &current && !CleanValue(current).empty())
                    creators.push_back(CleanValue(current));
                field = nullptr;
            } else if (!closing && !item.View().ends_with('/')) {
                // A self-closing element does not get here: it has no closing tag to reset field,
                // and the text after it would be gathered.
                current.clear();
                if (local == "title")
                    field = &meta.Title;
                else if (local == "creator")
                    field = &current;
                else if (local == "language")
                    field = &meta.Language;
            }
        } else if (item.IsText() && field != nullptr) {
            *field += item.View();
        }
    }
    meta.Title = CleanValue(meta.Title);
    meta.Language = LanguageTagOf(CleanValue(meta.Language));
    for (const std::string& creator : creators) {
        if (!meta.Author.empty())
            meta.Author += "; ";
        meta.Author += creator;
    }
    return meta;
}

TSourceMetadata ReadSourceMetadata(const std::string& path) {
    const TSourceFormat* format = FindSourceFormat(path);
    if (format == nullptr)
        return {};
    if (format->Kind == TSourceKind::WebPage) {
        std::string bytes;
        if (!ReadFileToString(path, bytes))
            return {};
        return HtmlMetadata(DecodeHtmlSource(bytes));
    }
    if (format->Kind == TSourceKind::WordDocument && SameTextAscii(ExtractFileExt(path), ".docx")) {
        int code = 0;
        const std::unique_ptr<zip_t, TZipDiscard> archive(
            zip_open(path.c_str(), ZIP_RDONLY, &code));
        if (!archive)
            return {};
        const std::string xml =
            ReadPackagePart(archive.get(), "docProps/core.xml", MaxCorePropertiesSize);
        // A missing part and one that is not UTF-8 both leave the fields empty; the language is
        // still looked for in the styles.
        TSourceMetadata meta = IsValidUtf8(xml) ? CorePropertiesMetadata(xml) : TSourceMetadata{};
        if (meta.Language.empty())
            meta.Language = DefaultTextLanguage(
                ReadPackagePart(archive.get(), "word/styles.xml", MaxStylesSize));
        return meta;
    }
    return {};
}

} // namespace qm
