#include "wordimport/XmlTree.h"

#include "app/TextEncoding.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

namespace {

// The URI a prefix names in the declarations in force, empty when none (or
// when the default namespace was undeclared).
std::string_view UriOf(const TXmlScope* scope, std::string_view prefix) {
    if (prefix == "xml")
        return "http://www.w3.org/XML/1998/namespace";
    for (; scope != nullptr; scope = scope->Outer)
        if (scope->Prefix == prefix)
            return scope->Uri;
    return {};
}

} // namespace

class TXmlTree::TBuilder {
public:
    TBuilder(TStore& store, TXmlUriKinds kinds, TXmlLeaveOut leaveOut)
        : Arena(store.Arena), Kinds(kinds), LeaveOut(leaveOut), Parsed(store.Bytes) {}

    // The tree of the document element and all within it. Iterative, so
    // that a part nested ever so deep cannot exhaust the stack.
    const TXmlNode* Build(const pugi::xml_node& rootElement) {
        std::vector<TOpen> open;
        const TXmlScope* outer = Scope;
        open.push_back({Element(rootElement, true), nullptr, outer, rootElement.first_child()});
        const TXmlNode* root = open.back().Node;
        while (!open.empty()) {
            const pugi::xml_node child = open.back().Next;
            if (!child) {
                SetScope(open.back().OuterScope);
                open.pop_back();
                continue;
            }
            if (IsText(child)) {
                open.back().Next = Text(child, open.back());
                continue;
            }
            open.back().Next = child.next_sibling();
            if (child.type() != pugi::node_element)
                continue;
            outer = Scope;
            TXmlNode* node = Element(child);
            if (node == nullptr) {
                SetScope(outer);
                continue;
            }
            Append(open.back(), node);
            open.push_back({node, nullptr, outer, child.first_child()});
        }
        return root;
    }

    // Set by text that is not UTF-8 once read (a part in a code page that
    // is neither UTF-8, UTF-16 nor Latin-1, or broken bytes): the part is
    // refused rather than read with letters lost.
    bool Broken = false;

private:
    struct TOpen {
        TXmlNode* Node;
        TXmlNode* LastChild;
        const TXmlScope* OuterScope; // in force before the element
        pugi::xml_node Next;         // the next child to take
    };
    struct TResolved {
        std::string_view Prefix, Uri;
        std::uint8_t Kind;
    };

    template <typename T> T* New() {
        return std::construct_at(static_cast<T*>(Arena.allocate(sizeof(T), alignof(T))));
    }

    // Text in the parsed bytes is kept where it is; only joined text and
    // text pugixml converted from another encoding into its own buffer is
    // copied.
    std::string_view Keep(std::string_view text) {
        if (!Broken && !IsValidUtf8(text))
            Broken = true;
        return Stored(text);
    }

    // Names are only compared, never written out: kept unchecked.
    std::string_view Stored(std::string_view text) {
        if (text.empty())
            return {};
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        const auto begin = reinterpret_cast<std::uintptr_t>(Parsed.data());
        if (at >= begin && at - begin <= Parsed.size() &&
            text.size() <= Parsed.size() - (at - begin))
            return text;
        auto* copy = static_cast<char*>(Arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        return {copy, text.size()};
    }

    void SetScope(const TXmlScope* scope) {
        if (scope != Scope)
            Resolved.clear();
        Scope = scope;
    }

    // What a prefix names in the declarations in force. A part declares its
    // handful of namespaces once, at the root, and names them on every
    // element: each prefix is looked up once while they stay the same.
    const TResolved& Resolve(std::string_view prefix) {
        for (const TResolved& known : Resolved)
            if (known.Prefix == prefix)
                return known;
        const std::string_view uri = UriOf(Scope, prefix);
        std::uint8_t kind = 0;
        if (!uri.empty() && Kinds != nullptr)
            kind = Kinds(uri);
        return Resolved.emplace_back(TResolved{Stored(prefix), uri, kind});
    }

    // prefix:local, or local alone, which is in the default namespace for an
    // element and in none for an attribute.
    void Name(std::string_view name, bool element, std::string_view& uri, std::string_view& local,
              std::uint8_t& kind) {
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos && !element) {
            uri = {};
            kind = 0;
            local = Stored(name);
            return;
        }
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        const TResolved& resolved = Resolve(prefix);
        uri = resolved.Uri;
        kind = resolved.Kind;
        local = Stored(colon == std::string_view::npos ? name : name.substr(colon + 1));
    }

    static void Append(TOpen& parent, TXmlNode* node) {
        if (parent.LastChild != nullptr)
            parent.LastChild->Next = node;
        else
            parent.Node->Children = node;
        parent.LastChild = node;
    }

    static bool IsText(const pugi::xml_node& node) {
        return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }

    // Character data and CDATA sections next to each other are one text, as
    // the part reads; the node after them is returned.
    pugi::xml_node Text(pugi::xml_node node, TOpen& parent) {
        const std::string_view first = node.value();
        node = node.next_sibling();
        std::string_view text = first;
        if (node && IsText(node)) {
            Joined.assign(first);
            for (; node && IsText(node); node = node.next_sibling())
                Joined += node.value();
            text = Joined;
        }
        if (!text.empty()) {
            TXmlNode* textNode = New<TXmlNode>();
            textNode->Text = Keep(text);
            Append(parent, textNode);
        }
        return node;
    }

    static bool IsDeclaration(std::string_view name) {
        return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
    }

    // The element with its attributes, its declarations put in force; null
    // when the caller leaves it out, which the document element never is.
    TXmlNode* Element(const pugi::xml_node& element, bool root = false) {
        const pugi::xml_attribute first = element.first_attribute();
        const TXmlScope* scope = Scope;
        bool plain = false; // an attribute that is not a declaration
        for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
            const std::string_view attribute = a.name();
            if (!IsDeclaration(attribute)) {
                plain = true;
                continue;
            }
            TXmlScope* declared = New<TXmlScope>();
            declared->Prefix =
                Stored(attribute.size() > 5 ? attribute.substr(6) : std::string_view());
            declared->Uri = Stored(a.value());
            declared->Outer = scope;
            scope = declared;
        }
        SetScope(scope);

        TXmlNode* node = New<TXmlNode>();
        node->Element = true;
        node->Scope = Scope;
        Name(element.name(), true, node->Uri, node->Name, node->UriKind);
        if (!root && LeaveOut != nullptr && LeaveOut(node->UriKind, node->Name))
            return nullptr;
        TXmlAttr* last = nullptr;
        for (pugi::xml_attribute a = first; plain && a; a = a.next_attribute()) {
            const std::string_view attribute = a.name();
            if (IsDeclaration(attribute))
                continue;
            TXmlAttr* attr = New<TXmlAttr>();
            Name(attribute, false, attr->Uri, attr->Name, attr->UriKind);
            attr->Value = Keep(a.value());
            if (last != nullptr)
                last->Next = attr;
            else
                node->Attrs = attr;
            last = attr;
        }
        return node;
    }

    std::pmr::monotonic_buffer_resource& Arena;
    TXmlUriKinds Kinds;
    TXmlLeaveOut LeaveOut;
    std::string_view Parsed;
    std::string Joined;
    const TXmlScope* Scope = nullptr;
    std::vector<TResolved> Resolved;
};

TXmlTree TXmlTree::Parse(std::string bytes, TXmlUriKinds kinds, std::string* failure,
                         TXmlLeaveOut leaveOut) {
    auto fail = [&](std::string why) {
        if (failure != nullptr)
            *failure = std::move(why);
        return TXmlTree();
    };
    TXmlTree tree;
    tree.Store = std::make_unique<TStore>(std::move(bytes));
    std::string& text = tree.Store->Bytes;
    // Blank text is kept (a w:t of blanks is text); line ends and attribute
    // values are normalised as XML says; comments and processing
    // instructions are not kept. A DTD is skipped, never read.
    constexpr unsigned Options = pugi::parse_default | pugi::parse_ws_pcdata;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(text.data(), text.size(), Options, pugi::encoding_auto);
    if (!parsed) {
        const auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
        const auto line = std::count(text.begin(), text.begin() + std::min(at, text.size()), '\n');
        return fail(std::string(parsed.description()) + " at line " + std::to_string(line + 1));
    }
    pugi::xml_node rootElement;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() != pugi::node_element)
            continue;
        if (rootElement)
            return fail("more than one root element");
        rootElement = node;
    }
    if (!rootElement)
        return fail("no root element");

    TBuilder builder(*tree.Store, kinds, leaveOut);
    tree.RootNode = builder.Build(rootElement);
    if (builder.Broken)
        return fail("text that is not UTF-8");
    return tree;
}

std::optional<std::string_view> TXmlTree::LookupPrefix(const TXmlNode* node,
                                                       std::string_view prefix) {
    const std::string_view uri = node != nullptr ? UriOf(node->Scope, prefix) : std::string_view();
    return uri.empty() ? std::nullopt : std::optional(uri);
}

} // namespace qm
