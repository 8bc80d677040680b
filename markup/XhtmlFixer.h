#pragma once
// Turns any HTML fragment into well-formed, valid XHTML 1.1 flow content (the
// content of a div), one page piece at a time, without losing its text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qm {

// The code point of a named HTML 4 character reference (the name without "&"
// and ";", case-sensitive), or 0 when unknown. The five names XML predefines
// (amp, lt, gt, quot, apos) are not in the table.
char32_t HtmlEntityCodePoint(std::string_view name);
// The code point of a name browsers take without its ";" (the Latin-1 set
// and the upper-case AMP, COPY, GT, LT, QUOT, REG), or 0.
char32_t LegacyEntityCodePoint(std::string_view name);

class TXhtmlFixer {
public:
    // Makes one page's fragment valid XHTML 1.1 flow content. Elements still open at the end
    // are closed; they are reopened (without their id) at the start of the next piece
    // (pages are cut inside elements such as a word processor's section div).
    std::string FixPiece(std::string_view fragment);
    // The same for a piece too long for one page: output beyond about `partSize` bytes is
    // cut at a block boundary, the shallowest one at hand, else between words, and every
    // part goes to `onPart` as soon as it is complete, as a piece of its own (for Ids()).
    // Elements open at a cut are closed and reopened in the next part. Output that stays
    // within `partSize` is one part, the same text FixPiece gives.
    using TPartSink = std::function<void(std::string part)>;
    void FixPiece(std::string_view fragment, std::size_t partSize, const TPartSink& onPart);
    // Forget the open elements and the ids (between sources): an id is unique
    // within its source, and links are resolved per source.
    void EndSource();
    // Ids kept in the pieces so far, in order, each with the index of the piece it is on.
    const std::vector<std::pair<std::string, std::size_t>>& Ids() const { return KeptIds; }

private:
    friend class TXhtmlPass;

    struct TOpenElement {
        std::uint8_t Element = 0;
        std::string Attributes; // as written, without the id
        std::string Source;     // lower-case name of the tag that opened it
        bool Implicit = false;  // opened by the fixer to make its content fit
        // State within the current piece.
        bool Repeated = false; // reopened or reconstructed copy
        bool HasId = false;
        bool HasChild = false; // an element or non-blank text was written inside
        std::uint8_t TablePhase = 0;
        std::size_t Start = 0;        // output position of its start tag
        std::size_t ContentStart = 0; // output position after its start tag
        bool ParentHadChild = false;
        std::uint8_t ParentPhase = 0;
        // Ordered lists: the number of the next item, and whether the items
        // carry their numbers as text (a start or a continuation that XHTML
        // 1.1 cannot say), in the style of the list's type.
        long NextNumber = 1;
        bool NumbersAsText = false;
        char NumberStyle = '1';
    };

    std::vector<TOpenElement> Open;       // carried from piece to piece
    std::vector<TOpenElement> Formatting; // closed by misnesting, reopened at the next text
    std::unordered_set<std::string> KnownIds;
    std::vector<std::pair<std::string, std::size_t>> KeptIds;
    std::size_t PieceCount = 0;
};

} // namespace qm
