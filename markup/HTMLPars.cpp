/*
 * Cuts a document into a flat item list in one forward pass and, separately, brings line ends into
 * one form. Parse() alternates between a markup item and the text up to the next one;
 * MakeMarkupItem() sorts out the kind and MakeTag() splits a tag into name and parameters. The
 * name left in currentTagName_ steers the next turn of Parse(), since the inside of a script or
 * style is taken whole. Parameters share one list, so tags hold indexes until the loop ends and
 * get pointers last. Unclosed markup, script or style is reported and ends the pass, with the
 * items found so far kept.
 */
#include "markup/HTMLPars.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool IsSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
constexpr bool IsQuote(char c) {
    return c == '"' || c == '\'';
}
constexpr bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds A-Z only: bytes above 127 belong to the document's code page and must
// match exactly.
constexpr char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// Needs at <= text.size(): the subtraction is unsigned and would wrap round past the end.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() &&
           EqualsNoCase(text.substr(at, prefix.size()), prefix);
}

// First case-insensitive occurrence of a short pattern at or after `from`.
std::size_t FindTextNoCase(std::string_view buf, std::size_t from, std::string_view pattern) {
    const std::size_t n = buf.size();
    const std::size_t m = pattern.size();
    if (m == 0 || from >= n || m > n - from)
        return npos;
    const char first = FoldAscii(pattern[0]);
    const bool firstIsLetter = IsAsciiLetter(first);
    const std::size_t last = n - m; // last index a match can start at
    for (std::size_t i = from; i <= last; ++i) {
        if (firstIsLetter) {
            if (FoldAscii(buf[i]) != first)
                continue;
        } else {
            // A first character that is no letter has one form only, so memchr can jump to it. The
            // search covers last - i + 1 bytes, the places where a whole match still fits.
            const void* hit = std::memchr(buf.data() + i, first, last - i + 1);
            if (hit == nullptr)
                return npos;
            i = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
        }
        std::size_t k = 1;
        while (k < m && FoldAscii(buf[i + k]) == FoldAscii(pattern[k]))
            ++k;
        if (k == m)
            return i;
    }
    return npos;
}

// First character satisfying `match` at or after `from`, skipping quoted runs.
// A run opened by a quote ends at the next same quote not preceded by a
// backslash; a run still open at the end of the buffer means "not found".
template <typename Match>
std::size_t FindOutsideQuotes(std::string_view buf, std::size_t from, Match match) {
    const std::size_t n = buf.size();
    for (std::size_t i = from; i < n; ++i) {
        const char c = buf[i];
        if (IsQuote(c)) {
            std::size_t j = i + 1;
            for (;;) {
                if (j >= n)
                    return npos;
                const void* hit = std::memchr(buf.data() + j, c, n - j);
                if (hit == nullptr)
                    return npos;
                j = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
                // In title="a\"b" the quote after the backslash is stepped over and the run ends
                // at the last one. j is past the opening quote, so j - 1 stays inside the buffer.
                if (buf[j - 1] != '\\')
                    break;
                ++j;
            }
            i = j;
        } else if (match(c)) {
            return i;
        }
    }
    return npos;
}

std::size_t FindCharOutsideQuotes(std::string_view buf, std::size_t from, char wanted) {
    return FindOutsideQuotes(buf, from, [wanted](char c) { return c == wanted; });
}

std::size_t FindSpaceOutsideQuotes(std::string_view buf, std::size_t from) {
    return FindOutsideQuotes(buf, from, IsSpace);
}

std::size_t SkipSpaceForward(std::string_view buf, std::size_t from) {
    for (std::size_t i = from; i < buf.size(); ++i)
        if (!IsSpace(buf[i]))
            return i;
    return npos;
}

// Last non-whitespace character before index `end`.
std::size_t LastNonSpaceBefore(std::string_view buf, std::size_t end) {
    for (std::size_t i = std::min(end, buf.size()); i > 0; --i)
        if (!IsSpace(buf[i - 1]))
            return i - 1;
    return npos;
}

// FictionBook passes through "<body"; anything without one of these words is
// plain text.
bool LooksLikeMarkup(std::string_view doc) {
    const std::size_t n = doc.size();
    std::size_t i = 0;
    while (i < n) {
        const void* hit = std::memchr(doc.data() + i, '<', n - i);
        if (hit == nullptr)
            return false;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - doc.data()) + 1;
        // i is at most n here, as StartsWithNoCase() needs. The word must follow the "<" at once
        // and only its beginning counts: "<BODY bgcolor" passes, "</body" alone does not.
        if (StartsWithNoCase(doc, i, "html") || StartsWithNoCase(doc, i, "script") ||
            StartsWithNoCase(doc, i, "body"))
            return true;
    }
    return false;
}

} // namespace

void THTMLParser::LoadDocument(std::string text) {
    Clear();
    document_ = std::move(text);
}

void THTMLParser::Clear() {
    items_.clear();
    params_.clear();
    // A leftover "script" would make the next Parse() take leading text for a script's and look
    // for "</script".
    currentTagName_ = {};
}

void THTMLParser::Report(const char* message, std::string_view context) const {
    if (OnError)
        OnError(message, std::string(context));
}

void THTMLParser::AddText(std::size_t from, std::size_t to) {
    if (to <= from)
        return;
    THTMLItem& item = items_.emplace_back();
    item.kind_ = THTMLItemKind::THTMLText;
    item.view_ = std::string_view(document_).substr(from, to - from);
}

void THTMLParser::Parse() {
    Clear();
    const std::string_view doc = document_;
    const std::size_t n = doc.size();
    if (n == 0)
        return;
    if (!LooksLikeMarkup(doc)) {
        AddText(0, n);
        return;
    }
    // Markup runs at roughly one item per few dozen bytes; growing the list
    // step by step would copy it again and again on a large page.
    items_.reserve(n / 24 + 16);

    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t textFrom = 0; // one past the ">" of the previous markup item
    // In "<b>hi</b>" the first turn takes 0 to 2 and sets textFrom to 3; the second finds "<" at 5
    // and adds the text from 3 up to 5; the third starts on the closing tag.
    for (;;) {
        if (doc[start] == '<') {
            std::size_t found = npos;
            if (start + 1 < n && doc[start + 1] == '%') {
                // Starting past the "<%" keeps its "%" from serving twice: "<%>" is not closed.
                found = FindTextNoCase(doc, start + 2, "%>");
                if (found != npos)
                    found += 1;
            } else if (doc.substr(start + 1, 3) == "!--") {
                // Starting on the opening dashes lets "<!-->" count as complete. In all three
                // branches found ends up on the ">".
                found = FindTextNoCase(doc, start + 2, "-->");
                if (found != npos)
                    found += 2;
            } else {
                found = FindCharOutsideQuotes(doc, start + 1, '>');
            }
            if (found == npos) {
                Report("> not found", doc.substr(start));
                break;
            }
            end = found;
            MakeMarkupItem(start, end);
            // Leaves start on the ">", so the next turn takes the text branch even when another
            // tag follows directly; AddText() then drops the empty range.
            start = end;
            textFrom = end + 1;
            continue;
        }

        std::size_t next = npos;
        if (EqualsNoCase(currentTagName_, "script")) {
            // A "<" in a script, as in "a<b", stays part of one text item. The closing tag then
            // sets currentTagName_ to "/script", which ends this mode.
            next = FindTextNoCase(doc, end + 1, "</script");
            if (next == npos) {
                Report("</script> not match", doc.substr(end + 1));
                break;
            }
        } else if (EqualsNoCase(currentTagName_, "style")) {
            next = FindTextNoCase(doc, end + 1, "</style");
            if (next == npos) {
                Report("</style> not match", doc.substr(end + 1));
                break;
            }
        } else {
            next = end + 1 < n ? doc.find('<', end + 1) : npos;
            if (next == npos) {
                AddText(textFrom, n);
                break;
            }
        }
        // textFrom, not end + 1, is the start: before the first markup item end is still 0, and
        // end + 1 would lose the first character.
        AddText(textFrom, next);
        start = next;
    }

    // The parameter list has stopped growing: tags may now point into it.
    for (THTMLItem& item : items_)
        if (item.paramCount_ > 0)
            item.params_ = params_.data() + item.paramFirst_;
}

// start is the index of "<" and end that of ">", so n is one less than the item's full length.
// "<>" has n = 1 and yields no item.
void THTMLParser::MakeMarkupItem(std::size_t start, std::size_t end) {
    const std::string_view doc = document_;
    const std::size_t n = end - start;
    if (n <= 1)
        return;
    if (doc[start + 1] == '%') {
        THTMLItem& item = items_.emplace_back();
        item.kind_ = THTMLItemKind::THTMLServerScript;
        item.view_ = doc.substr(start + 2, n - 3);
    } else if (doc.substr(start + 1, 3) == "!--") {
        THTMLItem& item = items_.emplace_back();
        item.kind_ = THTMLItemKind::THTMLComment;
        // "<!-->" closes on its own opening dashes and holds nothing.
        if (n > 6)
            item.view_ = doc.substr(start + 4, n - 6);
    } else {
        MakeTag(doc.substr(start + 1, n - 1));
    }
}

void THTMLParser::MakeTag(std::string_view s) {
    const std::size_t m = s.size();
    THTMLItem tag;
    tag.kind_ = THTMLItemKind::THTMLTag;
    tag.view_ = s;
    tag.paramFirst_ = params_.size();

    // A slash with no blank before it stays in the name: "br/" is a name of its own, while "br /"
    // is the name "br" with a parameter "/".
    const std::size_t w = FindSpaceOutsideQuotes(s, 0);
    tag.nameLength_ = w == npos ? m : w;
    currentTagName_ = s.substr(0, tag.nameLength_);

    std::size_t p = w;
    while (p != npos) {
        const std::size_t ks = SkipSpaceForward(s, p + 1);
        if (ks == npos)
            break;
        const std::size_t eq = FindCharOutsideQuotes(s, ks, '=');
        if (eq == npos) {
            // A bare name counts only when no "=" follows it anywhere in the tag.
            const std::size_t ke = LastNonSpaceBefore(s, m);
            if (ke != npos && ke >= ks)
                params_.push_back({s.substr(ks, ke - ks + 1), {}});
            break;
        }
        std::size_t vs = SkipSpaceForward(s, eq + 1);
        if (vs == npos)
            vs = m;
        std::size_t ve = FindSpaceOutsideQuotes(s, vs);
        if (ve == npos)
            ve = m;
        // One quote is dropped at each end independently, whatever its kind.
        std::size_t valueFrom = vs;
        // For src="a.png"/ the last character is the slash, so the closing quote stays and the
        // value reads a.png"/ until its reader strips that.
        std::size_t valueTo = ve;
        if (valueFrom < valueTo && IsQuote(s[valueFrom]))
            ++valueFrom;
        if (vs < valueTo && IsQuote(s[valueTo - 1]))
            --valueTo;
        // A lone quote is dropped at both ends, which puts valueTo below valueFrom; the test keeps
        // the length from wrapping.
        const std::string_view value =
            valueTo > valueFrom ? s.substr(valueFrom, valueTo - valueFrom) : std::string_view();

        const std::size_t ke = LastNonSpaceBefore(s, eq);
        // With ="x" and no name, ke lies before ks or is npos. That value is reported and skipped,
        // and the tag's other parameters are still read.
        if (ke != npos && ke >= ks) {
            params_.push_back({s.substr(ks, ke - ks + 1), value});
        } else {
            std::string context;
            context.reserve(m + 2);
            context.append("<").append(s).append(">");
            Report("key not defined in tag", context);
        }
        p = ve;
    }
    tag.paramCount_ = params_.size() - tag.paramFirst_;
    items_.push_back(tag);
}

namespace {

// True when every line ends with CR LF, the last one included.
bool LinesArePrepared(std::string_view text) {
    if (!text.ends_with("\r\n"))
        return false;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // After a hit on the last byte the search covers zero bytes and returns null, which ends the
    // loop. This loop refuses a lone LF, the next one a lone CR.
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));
         ++at)
        if (at == begin || at[-1] != '\r')
            return false;
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\r', end - at)));
         ++at)
        if (at + 1 == end || at[1] != '\n')
            return false;
    return true;
}

} // namespace

std::string PrepareLines(std::string&& text) {
    if (LinesArePrepared(text))
        return std::move(text);
    return PrepareLines(std::string_view(text));
}

std::string PrepareLines(std::string_view text) {
    std::string out;
    const std::size_t n = text.size();
    if (n == 0)
        return out;
    out.reserve(n + n / 32 + 2);
    const char* const end = text.data() + n;
    const auto next = [end](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return at ? static_cast<const char*>(at) : end;
    };
    // The next CR and LF, each looked for again only once passed.
    const char* cr = next(text.data(), '\r');
    const char* lf = next(text.data(), '\n');
    for (const char* line = text.data(); line < end;) {
        // A position behind line is used up and looked for again. A kind that does not occur stays
        // at end, so it is searched for once and not at every line.
        if (cr < line)
            cr = next(line, '\r');
        if (lf < line)
            lf = next(line, '\n');
        const char* stop = std::min(cr, lf);
        out.append(line, static_cast<std::size_t>(stop - line));
        out.append("\r\n");
        if (stop == end)
            break;
        // CR LF counts as one break, LF CR as two: "a\rb\n\r\nc" gives the lines a, b, an empty
        // one and c. The step of 2 needs stop + 1 < end, so line never passes end.
        line = stop + (stop == cr && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
    }
    return out;
}

} // namespace qm
