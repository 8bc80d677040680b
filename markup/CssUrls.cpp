#include "markup/CssUrls.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qm {

namespace {

bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNewline(char c) {
    return c == '\n' || c == '\r' || c == '\f';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Decodes the escape whose backslash is at i into out; past it. A browser
// reads "\75 rl(" as "url(", so every name and value is judged decoded.
// The caller has ruled out a line break after the backslash.
std::size_t DecodeEscape(std::string_view text, std::size_t i, std::string& out) {
    std::size_t j = i + 1;
    if (j >= text.size()) {
        AppendUtf8(out, 0xFFFD);
        return j;
    }
    if (!IsHexDigit(text[j])) {
        out += text[j];
        return j + 1;
    }
    char32_t code = 0;
    const std::size_t digitsEnd = std::min(text.size(), j + 6);
    for (; j < digitsEnd && IsHexDigit(text[j]); ++j)
        code = code * 16 + static_cast<char32_t>(HexValue(text[j]));
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    AppendUtf8(out, code);
    // One blank ends the escape and belongs to it; CR LF counts as one.
    if (j < text.size() && IsCssSpace(text[j])) {
        if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n')
            ++j;
        ++j;
    }
    return j;
}

// Past the name (letters, digits, "-", "_", non-ASCII, escapes) that starts
// at i; `name` receives it decoded.
std::size_t ReadName(std::string_view text, std::size_t i, std::string& name) {
    while (i < text.size()) {
        const std::size_t run = i;
        while (i < text.size() && text[i] != '\\' && IsIdentChar(text[i]))
            ++i;
        name.append(text.substr(run, i - run));
        if (i >= text.size() || text[i] != '\\' || (i + 1 < text.size() && IsNewline(text[i + 1])))
            break;
        i = DecodeEscape(text, i, name);
    }
    return i;
}

// Functions whose quoted arguments are urls as well as their url()s.
bool TakesStringUrls(std::string_view lowerName) {
    return lowerName == "image-set" || lowerName == "-webkit-image-set" || lowerName == "image" ||
           lowerName == "src";
}

// Past a comment that starts at i ("/*"); the end when it is not closed.
std::size_t SkipComment(std::string_view text, std::size_t i) {
    const std::size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
}

// Past a string that starts at i; a string ends at its quote, or unclosed at
// a line break as CSS has it. `value` receives its content with escapes
// decoded; closed reports that it ended at its quote.
std::size_t SkipString(std::string_view text, std::size_t i, std::string* value, bool* closed) {
    const char quote = text[i];
    if (closed)
        *closed = false;
    std::size_t j = i + 1;
    while (j < text.size()) {
        const char c = text[j];
        if (c == '\\') {
            if (j + 1 < text.size() && IsNewline(text[j + 1])) {
                // An escaped line break continues the string.
                j += text[j + 1] == '\r' && j + 2 < text.size() && text[j + 2] == '\n' ? 3 : 2;
                continue;
            }
            if (j + 1 >= text.size())
                return text.size();
            // Decoded even when unwanted: a hex escape takes a line break after it.
            std::string scratch;
            j = DecodeEscape(text, j, value ? *value : scratch);
            continue;
        }
        if (c == quote) {
            if (closed)
                *closed = true;
            return j + 1;
        }
        if (IsNewline(c))
            return j;
        if (value)
            *value += c;
        ++j;
    }
    return std::min(j, text.size());
}

std::size_t SkipSpaceAndComments(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        if (IsCssSpace(text[i]))
            ++i;
        else if (text.substr(i, 2) == "/*")
            i = SkipComment(text, i);
        else
            break;
    }
    return i;
}

// The piece of a url's value a book may carry in a url("...") as it is.
bool IsWritableUrl(std::string_view url) {
    if (url.empty())
        return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

// One statement or declaration (or a selector, ending in "{"), without its end.
class TSegment {
public:
    TSegment(std::string_view text, const TCssUrlMap& map) : Text(text), Map(map) {}

    // The segment with its urls rewritten; nothing when it must go.
    std::optional<std::string> Rewrite() {
        std::size_t i = SkipSpaceAndComments(Text, 0);
        std::string out(Text.substr(0, i));
        bool import = false;
        if (i < Text.size() && Text[i] == '@') {
            std::string name;
            const std::size_t end = ReadName(Text, i + 1, name);
            import = LowerAscii(name) == "import";
            if (import) {
                out += "@import ";
                i = SkipSpaceAndComments(Text, end);
            }
        }
        const TCssUrlUse use = import ? TCssUrlUse::Import : TCssUrlUse::Value;
        if (import && i < Text.size() && (Text[i] == '"' || Text[i] == '\'')) {
            std::string value;
            bool closed = false;
            const std::size_t end = SkipString(Text, i, &value, &closed);
            const std::optional<std::string> kept = closed ? Mapped(value, use) : std::nullopt;
            if (!kept)
                return std::nullopt;
            out += "url(" + Written(*kept) + ")";
            i = end;
        }
        bool sawImportUrl = !import || out.ends_with(")");
        // For each open parenthesis: whether its function takes quoted urls.
        std::vector<bool> stringUrls;
        while (i < Text.size()) {
            const char c = Text[i];
            if (c == '"' || c == '\'') {
                std::string value;
                bool closed = false;
                const std::size_t end = SkipString(Text, i, &value, &closed);
                if (std::find(stringUrls.begin(), stringUrls.end(), true) != stringUrls.end()) {
                    const std::optional<std::string> kept =
                        closed ? Mapped(value, use) : std::nullopt;
                    if (!kept)
                        return std::nullopt;
                    out += "\"" + *kept + "\"";
                    sawImportUrl = true;
                } else {
                    out += Text.substr(i, end - i);
                }
                i = end;
            } else if (Text.substr(i, 2) == "/*") {
                const std::size_t end = SkipComment(Text, i);
                out += Text.substr(i, end - i);
                i = end;
            } else if (c == '\\' || IsIdentChar(c)) {
                std::string name;
                std::size_t end = ReadName(Text, i, name);
                if (end == i) // a backslash before a line break
                    end = i + 1;
                // Only a name before "(" is a function, url() or another.
                const bool function = end < Text.size() && Text[end] == '(';
                const std::string lower = function ? LowerAscii(name) : std::string();
                if (function && lower == "url") {
                    std::size_t past = 0;
                    const std::optional<std::string> kept = Url(end + 1, use, past);
                    if (!kept)
                        return std::nullopt;
                    out += "url(" + Written(*kept) + ")";
                    sawImportUrl = true;
                    i = past;
                    continue;
                }
                if (function) {
                    stringUrls.push_back(TakesStringUrls(lower));
                    ++end;
                }
                out += Text.substr(i, end - i);
                i = end;
            } else {
                if (c == '(')
                    stringUrls.push_back(false);
                else if (c == ')' && !stringUrls.empty())
                    stringUrls.pop_back();
                out += c;
                ++i;
            }
        }
        if (!sawImportUrl)
            return std::nullopt;
        return out;
    }

private:
    // The map's answer for a decoded url, when the book can carry it as written.
    std::optional<std::string> Mapped(const std::string& value, TCssUrlUse use) {
        const std::string url(Trim(value));
        std::optional<std::string> kept = url.empty() ? std::nullopt : Map(url, use);
        if (!kept || !IsWritableUrl(*kept))
            return std::nullopt;
        return kept;
    }

    // Unquoted where it can be, so that it needs no escaping in an attribute either.
    static std::string Written(const std::string& url) {
        if (url.find_first_of(" \t'()") == std::string::npos)
            return url;
        return "\"" + url + "\"";
    }

    // The value of the url token whose "(" ends before i, decoded and mapped;
    // `end` is set past its ")".
    std::optional<std::string> Url(std::size_t i, TCssUrlUse use, std::size_t& end) {
        std::size_t j = SkipSpaceAndComments(Text, i);
        std::string value;
        if (j < Text.size() && (Text[j] == '"' || Text[j] == '\'')) {
            bool closed = false;
            j = SkipString(Text, j, &value, &closed);
            if (!closed)
                return std::nullopt;
            j = SkipSpaceAndComments(Text, j);
        } else {
            while (j < Text.size() && Text[j] != ')' && !IsCssSpace(Text[j])) {
                const char c = Text[j];
                if (c == '\\') {
                    if (j + 1 >= Text.size() || IsNewline(Text[j + 1]))
                        return std::nullopt;
                    j = DecodeEscape(Text, j, value);
                    continue;
                }
                if (c == '"' || c == '\'' || c == '(' || static_cast<unsigned char>(c) < 0x20 ||
                    c == 0x7F)
                    return std::nullopt;
                value += c;
                ++j;
            }
            while (j < Text.size() && IsCssSpace(Text[j]))
                ++j;
        }
        if (j >= Text.size() || Text[j] != ')')
            return std::nullopt;
        end = j + 1;
        return Mapped(value, use);
    }

    std::string_view Text;
    const TCssUrlMap& Map;
};

} // namespace

std::string RewriteCssUrls(std::string_view css, const TCssUrlMap& map) {
    std::string out;
    out.reserve(css.size());
    int depth = 0;
    int parens = 0;
    // While a block is dropped: the depth its closing brace returns to.
    int skipTo = -1;
    std::size_t start = 0;
    const auto finish = [&](std::size_t end, char terminator) {
        const std::string_view text = css.substr(start, end - start);
        start = end + (terminator ? 1 : 0);
        if (skipTo >= 0) {
            if (terminator == '{')
                ++depth;
            else if (terminator == '}' && --depth <= skipTo) {
                depth = skipTo;
                skipTo = -1;
            }
            return;
        }
        // Without a function or an at-rule there is nothing a url could be
        // in: most of a sheet, its selectors and plain declarations.
        if (text.find_first_of("(@") == std::string_view::npos) {
            out += text;
            if (terminator == '{')
                ++depth;
            else if (terminator == '}')
                depth = depth > 0 ? depth - 1 : 0;
            if (terminator)
                out += terminator;
            return;
        }
        std::optional<std::string> kept = TSegment(text, map).Rewrite();
        if (terminator == '{') {
            if (!kept) {
                skipTo = depth;
                ++depth;
                return;
            }
            ++depth;
        } else if (terminator == '}') {
            depth = depth > 0 ? depth - 1 : 0;
        }
        if (kept)
            out += *kept;
        if (terminator && (kept || terminator == '}'))
            out += terminator;
    };
    // Only these characters end or open anything.
    static constexpr auto special = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("\"'\\/(){};"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    std::size_t i = 0;
    while (i < css.size()) {
        while (i < css.size() && !special[static_cast<unsigned char>(css[i])])
            ++i;
        if (i == css.size())
            break;
        const char c = css[i];
        if (c == '"' || c == '\'') {
            i = SkipString(css, i, nullptr, nullptr);
        } else if (c == '\\') {
            // An escaped character is part of a name; it ends nothing.
            i += i + 1 < css.size() && !IsNewline(css[i + 1]) ? 2 : 1;
        } else if (css.substr(i, 2) == "/*") {
            i = SkipComment(css, i);
        } else if (c == '(') {
            ++parens;
            ++i;
        } else if (c == ')') {
            parens -= parens > 0;
            ++i;
        } else if ((c == ';' && parens == 0) || c == '{' || c == '}') {
            parens = 0;
            finish(i, c);
            ++i;
        } else {
            ++i;
        }
    }
    if (start < css.size())
        finish(css.size(), 0);
    return out;
}

} // namespace qm
