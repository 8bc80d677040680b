#pragma once
// One XML part as a read-only tree with its namespaces resolved. pugixml
// parses it; its static library is linked in, so that reading a .docx loads
// nothing at run time. pugixml knows no namespaces: they are resolved here,
// by URI, as the declarations in force say.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// Elements the caller never reads, by their namespace's number and local
// name: they and all within them are not built.
using TXmlLeaveOut = bool (*)(std::uint8_t uriKind, std::string_view name);

class TXmlTree {
public:
    TXmlTree() = default;

    // The tree of a whole document, or an empty one (Root() null) with the
    // reason in `failure` when it is not well-formed. No DTD, entity
    // declaration or outside entity is ever read: a reference to an entity
    // the five of XML do not cover stays in the text as it was written.
    static TXmlTree Parse(std::string bytes, TXmlUriKinds kinds, std::string* failure = nullptr,
                          TXmlLeaveOut leaveOut = nullptr);

    const TXmlNode* Root() const { return RootNode; }

    // The URI a prefix names at `node`, as written in an attribute value
    // (mc:Choice's Requires); nullopt when it names none.
    static std::optional<std::string_view> LookupPrefix(const TXmlNode* node,
                                                        std::string_view prefix);

private:
    class TBuilder;
    // The part's bytes, parsed where they lie: names and texts point into
    // them. The nodes are in the arena.
    struct TStore {
        explicit TStore(std::string bytes)
            : Bytes(std::move(bytes)), Arena(std::max<std::size_t>(Bytes.size(), 4096)) {}
        std::string Bytes;
        std::pmr::monotonic_buffer_resource Arena;
    };
    std::unique_ptr<TStore> Store;
    const TXmlNode* RootNode = nullptr;
};

} // namespace qm
