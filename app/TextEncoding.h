#pragma once
// UTF-8 helpers and the single-byte code page that Cyrillic sources use.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Windows-1251 bytes to UTF-8 (the unassigned 0x98 becomes U+0098).
std::string Cp1251ToUtf8(std::string_view text);
// UTF-8 when valid, else read as Windows-1251.
std::string ToUtf8Lenient(std::string_view text);
// The charset of a text that names none: "utf-8" when valid, else "koi8-r"
// or "windows-1251", told apart by where most Cyrillic letters fall.
std::string DetectUndeclaredCharset(std::string_view text);
// True when text that calls itself UTF-8 is more than a few damaged bytes
// away from it: most of its bytes above ASCII are no UTF-8.
bool IsMislabelledUtf8(std::string_view text);
// True for the names UTF-8 goes by.
bool IsUtf8Label(std::string_view label);
// Decodes one code point at pos and advances pos; an invalid sequence yields
// U+FFFD and advances by one byte. At the end of the text: U+0000, pos kept.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);
// A character that XML 1.0 text may hold.
bool IsXmlChar(char32_t codePoint);
// Surrogates and values above U+10FFFF are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);
// The first maxChars characters; never splits a character.
std::string Utf8Left(std::string_view text, std::size_t maxChars);

// --- Named character sets ------------------------------------------------------

// True when the text can be decoded from the named charset (web labels such
// as latin1, euc-kr or shift_jis included).
bool IsKnownCharset(std::string_view charset);
// Decodes text in the named charset. Bytes that are not valid in it are left
// out and *hadErrors is set; an unknown charset reads the text as UTF-8 when
// valid, else as Windows-1251, and sets *hadErrors too.
std::string ConvertToUtf8(std::string_view bytes, std::string_view charset,
                          bool* hadErrors = nullptr);
// How the encoding of an XML declaration is read.
enum class TDeclarationSyntax {
    // As XML has it: a quoted value, only space, tab, CR and LF around "=";
    // the value is trimmed of blanks and control characters.
    Xml,
    // As pages write it: a bare value is taken too, form feed counts as a
    // blank; quotes and blanks around the value are dropped.
    Lenient,
};
// The encoding named by an XML declaration at the start of head (blanks may
// precede it), lower case; empty when there is none.
std::string XmlDeclarationCharset(std::string_view head, TDeclarationSyntax syntax);
// A Unicode form that a text's first bytes show: its byte-order mark, or for
// UTF-16 without one, markup whose "<" and next character take two bytes each.
struct TUnicodeForm {
    std::string_view Charset;   // "utf-8", "utf-16le", ...; empty when none shows
    std::size_t MarkLength = 0; // the byte-order mark's bytes, to be skipped
};
TUnicodeForm DetectUnicodeForm(std::string_view bytes);
// The charset an HTML page names for itself: its Unicode form, then a meta
// charset in its first few KB, then its XML declaration; empty when none.
std::string DetectHtmlCharset(std::string_view bytes);
// An HTML page as UTF-8: by its own charset (DetectHtmlCharset), else by
// DetectUndeclaredCharset, as is a page that says UTF-8 and is far from it
// (*misdeclared is set then). *charset receives the name used.
std::string DecodeHtmlSource(std::string_view bytes, std::string* charset = nullptr,
                             bool* hadErrors = nullptr, bool* misdeclared = nullptr);

} // namespace qm
