#pragma once
// One XML part as a read-only tree with its namespaces resolved, built by
// expat. expat is C alone, where libxml2 brings ICU and with it the shared C++
// runtime, about a millisecond of every run that reads a .docx; and expat with
// this tree reads a large part in two thirds of libxml2's time.

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A namespace declaration in force, innermost first.
struct TXmlScope {
    std::string_view Prefix; // empty for the default namespace
    std::string_view Uri;
    const TXmlScope* Outer = nullptr;
};

struct TXmlAttr {
    std::string_view Uri; // empty for an unqualified attribute
    std::string_view Name;
    std::string_view Value;
    std::uint8_t UriKind = 0;
    const TXmlAttr* Next = nullptr;
};

// An element or a run of character data (CDATA sections and references
// included, joined as the text reads).
struct TXmlNode {
    bool Element = false;
    std::uint8_t UriKind = 0;
    std::string_view Uri;  // element: its namespace, empty when none
    std::string_view Name; // element: its local name
    std::string_view Text; // character data
    const TXmlNode* Children = nullptr;
    const TXmlNode* Next = nullptr;
    const TXmlAttr* Attrs = nullptr;
    const TXmlScope* Scope = nullptr; // element: the declarations in force
};

// Gives each namespace URI the caller's own small number, asked once per
// distinct URI of a part; 0 for one the caller does not know.
using TXmlUriKinds = std::uint8_t (*)(std::string_view uri);

class TXmlTree {
public:
    TXmlTree() = default;

    // The tree of a whole document, or an empty one (Root() null) with the
    // reason in `failure` when it is not well-formed or expat can not be
    // loaded. No DTD or outside entity is ever read.
    static TXmlTree Parse(std::string_view bytes, TXmlUriKinds kinds,
                          std::string* failure = nullptr);

    const TXmlNode* Root() const { return RootNode; }

    // The URI a prefix names at `node`, as written in an attribute value
    // (mc:Choice's Requires); nullopt when it names none.
    static std::optional<std::string_view> LookupPrefix(const TXmlNode* node,
                                                        std::string_view prefix);

    // Why expat can not be loaded, or empty.
    static std::string LibraryFailure();

private:
    class TBuilder;
    std::unique_ptr<std::pmr::monotonic_buffer_resource> Arena;
    const TXmlNode* RootNode = nullptr;
};

} // namespace qm
