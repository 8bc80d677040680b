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
// Decodes one code point at pos and advances pos; an invalid sequence yields
// U+FFFD and advances by one byte. At the end of the text: U+0000, pos kept.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);
// Surrogates and values above U+10FFFF are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);
// The first maxChars characters; never splits a character.
std::string Utf8Left(std::string_view text, std::size_t maxChars);
// Characters in the text; each byte of an invalid sequence counts as one.
std::size_t Utf8Length(std::string_view text);

} // namespace qm
