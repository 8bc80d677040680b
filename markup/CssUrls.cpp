#include "markup/CssUrls.h"

#include "app/CommonProc.h"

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

// Past a comment that starts at i ("/*"); the end when it is not closed.
std::size_t SkipComment(std::string_view text, std::size_t i) {
    const std::size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
}

// Past a string that starts at i; a string ends at its quote, or unclosed at
// a line break as CSS has it. `value` receives its content; escaped reports
// a backslash in it.
std::size_t SkipString(std::string_view text, std::size_t i, std::string* value, bool* escaped) {
    const char quote = text[i];
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        const char c = text[j];
        if (c == '\\') {
            if (escaped)
                *escaped = true;
            ++j;
            continue;
        }
        if (c == quote)
            return j + 1;
        if (c == '\n' || c == '\r' || c == '\f')
            return j;
        if (value)
            *value += c;
    }
    return text.size();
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
        const bool import = Text.size() >= i + 7 && LowerAscii(Text.substr(i, 7)) == "@import" &&
                            (Text.size() == i + 7 || !IsIdentChar(Text[i + 7]));
        const TCssUrlUse use = import ? TCssUrlUse::Import : TCssUrlUse::Value;
        std::string out(Text.substr(0, i));
        if (import) {
            out += Text.substr(i, 7);
            i = SkipSpaceAndComments(Text, i + 7);
            out += ' ';
            if (i < Text.size() && (Text[i] == '"' || Text[i] == '\'')) {
                std::string value;
                bool escaped = false;
                const std::size_t end = SkipString(Text, i, &value, &escaped);
                const std::optional<std::string> kept = Mapped(value, escaped, use);
                if (!kept)
                    return std::nullopt;
                out += *kept;
                i = end;
            } else if (!StartsUrl(i)) {
                return std::nullopt;
            }
        }
        bool sawImportUrl = !import || out.ends_with(")");
        while (i < Text.size()) {
            const char c = Text[i];
            if (c == '"' || c == '\'') {
                const std::size_t end = SkipString(Text, i, nullptr, nullptr);
                out += Text.substr(i, end - i);
                i = end;
            } else if (Text.substr(i, 2) == "/*") {
                const std::size_t end = SkipComment(Text, i);
                out += Text.substr(i, end - i);
                i = end;
            } else if (StartsUrl(i)) {
                std::size_t end = 0;
                const std::optional<std::string> kept = Url(i, use, end);
                if (!kept)
                    return std::nullopt;
                out += *kept;
                sawImportUrl = true;
                i = end;
            } else {
                out += c;
                ++i;
            }
        }
        if (!sawImportUrl)
            return std::nullopt;
        return out;
    }

private:
    bool StartsUrl(std::size_t i) const {
        return Text.size() >= i + 4 && LowerAscii(Text.substr(i, 4)) == "url(" &&
               (i == 0 || !IsIdentChar(Text[i - 1]));
    }

    std::optional<std::string> Mapped(const std::string& value, bool escaped, TCssUrlUse use) {
        if (escaped)
            return std::nullopt;
        const std::string url(Trim(value));
        std::optional<std::string> kept = url.empty() ? std::nullopt : Map(url, use);
        if (!kept || !IsWritableUrl(*kept))
            return std::nullopt;
        // Unquoted where it can be, so that it needs no escaping in an attribute either.
        if (kept->find_first_of(" \t'()") == std::string::npos)
            return "url(" + *kept + ")";
        return "url(\"" + *kept + "\")";
    }

    // The url token at i (at "url(") rewritten; `end` is set past its ")".
    std::optional<std::string> Url(std::size_t i, TCssUrlUse use, std::size_t& end) {
        std::size_t j = SkipSpaceAndComments(Text, i + 4);
        std::string value;
        bool escaped = false;
        if (j < Text.size() && (Text[j] == '"' || Text[j] == '\'')) {
            j = SkipString(Text, j, &value, &escaped);
            j = SkipSpaceAndComments(Text, j);
        } else {
            while (j < Text.size() && Text[j] != ')' && !IsCssSpace(Text[j])) {
                const char c = Text[j];
                if (c == '"' || c == '\'' || c == '(' || c == '\\')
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
        return Mapped(value, escaped, use);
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
    std::size_t i = 0;
    while (i < css.size()) {
        const char c = css[i];
        if (c == '"' || c == '\'') {
            i = SkipString(css, i, nullptr, nullptr);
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
