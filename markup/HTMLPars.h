#pragma once

// Forgiving markup tokenizer shared by every converter and the page builder.
// It cuts a document into a flat list of tags, texts, comments and server
// scripts without building a tree, decoding entities or changing a byte.
// Every item is a view into the parser's own document buffer, so items stay
// valid only while the parser lives and its document is left unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class THTMLItemKind : std::uint8_t {
    THTMLText,         // text between two markup items
    THTMLComment,      // inside "<!--" ... "-->", without the markers
    THTMLServerScript, // inside "<%" ... "%>", without the markers
    THTMLTag,          // everything else between "<" and ">"
};

struct THTMLParam {
    std::string_view Name;
    std::string_view Value; // empty when the parameter has no "="

    std::string NameText() const { return std::string(Name); }
    std::string ValueText() const { return std::string(Value); }
};

// One entry of the item list. For a tag, View() is its raw text (everything
// between "<" and ">"); for the other kinds it is the item's text.
class THTMLItem {
public:
    THTMLItemKind Kind() const { return kind_; }
    bool IsText() const { return kind_ == THTMLItemKind::THTMLText; }
    bool IsComment() const { return kind_ == THTMLItemKind::THTMLComment; }
    bool IsServerScript() const { return kind_ == THTMLItemKind::THTMLServerScript; }
    bool IsTag() const { return kind_ == THTMLItemKind::THTMLTag; }

    std::string_view View() const { return view_; }
    std::string Text() const { return std::string(view_); }

    // Tag members; empty for the other kinds.
    std::string_view Name() const { return view_.substr(0, nameLength_); }
    std::string NameText() const { return std::string(Name()); }
    std::string_view RawText() const { return IsTag() ? view_ : std::string_view(); }
    std::span<const THTMLParam> Params() const { return {params_, paramCount_}; }

private:
    friend class THTMLParser;

    THTMLItemKind kind_ = THTMLItemKind::THTMLText;
    std::string_view view_;
    std::size_t nameLength_ = 0; // a tag's name is always the start of its raw text
    // Index into the parser's parameter list while parsing; the pointer is
    // set once parsing is over and that list no longer moves.
    std::size_t paramFirst_ = 0;
    std::size_t paramCount_ = 0;
    const THTMLParam* params_ = nullptr;
};

class THTMLParser {
public:
    using TErrorHandler =
        std::function<void(const std::string& message, const std::string& context)>;

    THTMLParser() = default;
    // Items point into this object's buffer: neither copying nor moving is safe.
    THTMLParser(const THTMLParser&) = delete;
    THTMLParser& operator=(const THTMLParser&) = delete;

    // Called for each malformed spot; parsing never throws.
    TErrorHandler OnError;

    // The buffer to fill before Parse. Changing it invalidates the items.
    std::string& Document() { return document_; }
    const std::string& Document() const { return document_; }
    void LoadDocument(std::string text);

    void Parse();
    void Clear();

    std::span<const THTMLItem> Items() const { return items_; }
    std::size_t Count() const { return items_.size(); }
    const THTMLItem& Item(std::size_t index) const { return items_.at(index); }

private:
    void MakeMarkupItem(std::size_t start, std::size_t end);
    void MakeTag(std::string_view tag);
    void AddText(std::size_t from, std::size_t to);
    void Report(const char* message, std::string_view context) const;

    std::string document_;
    std::vector<THTMLItem> items_;
    std::vector<THTMLParam> params_;
    std::string_view currentTagName_;
};

// Cuts text into lines at CR, LF or CR LF and writes every line back followed
// by CR LF, the last one included; the form every caller hands to the parser.
std::string PrepareLines(std::string_view text);
// The same for a text of its own: one already in that form, as a text made
// from prepared lines mostly is, comes back as it is, without a copy.
std::string PrepareLines(std::string&& text);
inline std::string PrepareLines(const char* text) {
    return PrepareLines(std::string_view(text));
}

} // namespace qm
