#include "wordimport/XmlTree.h"

#include <dlfcn.h>
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

namespace {

// expat is loaded at the first part read, so that a run that reads no .docx
// never maps it. Never unloaded.
class TExpat {
public:
    decltype(&XML_ParserCreate) ParserCreate = nullptr;
    decltype(&XML_ParserFree) ParserFree = nullptr;
    decltype(&XML_SetUserData) SetUserData = nullptr;
    decltype(&XML_SetElementHandler) SetElementHandler = nullptr;
    decltype(&XML_SetCharacterDataHandler) SetCharacterDataHandler = nullptr;
    decltype(&XML_Parse) Parse = nullptr;
    decltype(&XML_GetErrorCode) GetErrorCode = nullptr;
    decltype(&XML_ErrorString) ErrorString = nullptr;
    decltype(&XML_GetCurrentLineNumber) GetCurrentLineNumber = nullptr;
    std::string Failure; // empty when loaded

    static const TExpat& Get() {
        static const TExpat library;
        return library;
    }

private:
    TExpat() {
        void* module = dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            Failure = why != nullptr ? why : "libexpat.so.1 could not be loaded";
            return;
        }
        const bool all = Bind(module, ParserCreate, "XML_ParserCreate") &&
                         Bind(module, ParserFree, "XML_ParserFree") &&
                         Bind(module, SetUserData, "XML_SetUserData") &&
                         Bind(module, SetElementHandler, "XML_SetElementHandler") &&
                         Bind(module, SetCharacterDataHandler, "XML_SetCharacterDataHandler") &&
                         Bind(module, Parse, "XML_Parse") &&
                         Bind(module, GetErrorCode, "XML_GetErrorCode") &&
                         Bind(module, ErrorString, "XML_ErrorString") &&
                         Bind(module, GetCurrentLineNumber, "XML_GetCurrentLineNumber");
        if (!all) {
            Failure = "libexpat.so.1 lacks a function this reader needs";
            ParserCreate = nullptr;
        }
    }
    template <typename T> static bool Bind(void* module, T& function, const char* name) {
        function = reinterpret_cast<T>(dlsym(module, name));
        return function != nullptr;
    }
};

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

struct TParserFree {
    void operator()(XML_ParserStruct* parser) const { TExpat::Get().ParserFree(parser); }
};

} // namespace

class TXmlTree::TBuilder {
public:
    TBuilder(std::pmr::monotonic_buffer_resource& arena, TXmlUriKinds kinds)
        : Arena(arena), Kinds(kinds) {}

    static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<TBuilder*>(self)->Start(name, attributes);
    }
    static void OnEnd(void* self, const XML_Char*) { static_cast<TBuilder*>(self)->End(); }
    static void OnText(void* self, const XML_Char* text, int length) {
        static_cast<TBuilder*>(self)->Pending.append(text, static_cast<std::size_t>(length));
    }

    const TXmlNode* Root = nullptr;

private:
    struct TOpen {
        TXmlNode* Node;
        TXmlNode* LastChild;
        const TXmlScope* OuterScope; // in force before the element
    };
    struct TResolved {
        std::string_view Prefix, Uri;
        std::uint8_t Kind;
    };

    template <typename T> T* New() {
        return std::construct_at(static_cast<T*>(Arena.allocate(sizeof(T), alignof(T))));
    }

    std::string_view Keep(std::string_view text) {
        if (text.empty())
            return {};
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
        // The name is expat's until the callback returns.
        return Resolved.emplace_back(TResolved{Keep(prefix), uri, kind});
    }

    // prefix:local, or local alone, which is in the default namespace for an
    // element and in none for an attribute.
    void Name(std::string_view name, bool element, std::string_view& uri, std::string_view& local,
              std::uint8_t& kind) {
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos && !element) {
            uri = {};
            kind = 0;
            local = Keep(name);
            return;
        }
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        const TResolved& resolved = Resolve(prefix);
        uri = resolved.Uri;
        kind = resolved.Kind;
        local = Keep(colon == std::string_view::npos ? name : name.substr(colon + 1));
    }

    void Append(TXmlNode* node) {
        if (Open.empty()) {
            Root = node;
            return;
        }
        TOpen& parent = Open.back();
        if (parent.LastChild != nullptr)
            parent.LastChild->Next = node;
        else
            parent.Node->Children = node;
        parent.LastChild = node;
    }

    void FlushText() {
        if (Pending.empty() || Open.empty())
            return;
        TXmlNode* text = New<TXmlNode>();
        text->Text = Keep(Pending);
        Pending.clear();
        Append(text);
    }

    static bool IsDeclaration(std::string_view name) {
        return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
    }

    void Start(const XML_Char* name, const XML_Char** attributes) {
        FlushText();
        const TXmlScope* outer = Scope;
        const TXmlScope* scope = Scope;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view attribute(a[0]);
            if (!IsDeclaration(attribute))
                continue;
            TXmlScope* declared = New<TXmlScope>();
            declared->Prefix =
                Keep(attribute.size() > 5 ? attribute.substr(6) : std::string_view());
            declared->Uri = Keep(a[1]);
            declared->Outer = scope;
            scope = declared;
        }
        SetScope(scope);

        TXmlNode* node = New<TXmlNode>();
        node->Element = true;
        node->Scope = Scope;
        Name(name, true, node->Uri, node->Name, node->UriKind);
        TXmlAttr* last = nullptr;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view attribute(a[0]);
            if (IsDeclaration(attribute))
                continue;
            TXmlAttr* attr = New<TXmlAttr>();
            Name(attribute, false, attr->Uri, attr->Name, attr->UriKind);
            attr->Value = Keep(a[1]);
            if (last != nullptr)
                last->Next = attr;
            else
                node->Attrs = attr;
            last = attr;
        }
        Append(node);
        Open.push_back({node, nullptr, outer});
    }

    void End() {
        FlushText();
        if (Open.empty())
            return;
        SetScope(Open.back().OuterScope);
        Open.pop_back();
    }

    std::pmr::monotonic_buffer_resource& Arena;
    TXmlUriKinds Kinds;
    std::vector<TOpen> Open;
    std::string Pending;
    const TXmlScope* Scope = nullptr;
    std::vector<TResolved> Resolved;
};

TXmlTree TXmlTree::Parse(std::string_view bytes, TXmlUriKinds kinds, std::string* failure) {
    const TExpat& expat = TExpat::Get();
    auto fail = [&](std::string why) {
        if (failure != nullptr)
            *failure = std::move(why);
        return TXmlTree();
    };
    if (expat.ParserCreate == nullptr)
        return fail("the XML library could not be loaded (" + expat.Failure + ")");
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return fail("the part is too large");
    const std::unique_ptr<XML_ParserStruct, TParserFree> parser(expat.ParserCreate(nullptr));
    if (!parser)
        return fail("out of memory");

    TXmlTree tree;
    // About as much again as the text, in few blocks.
    tree.Arena = std::make_unique<std::pmr::monotonic_buffer_resource>(
        std::max<std::size_t>(bytes.size(), 4096));
    TBuilder builder(*tree.Arena, kinds);
    // No handler for outside entities: expat then reads none, and no DTD
    // is fetched; its own limits stop entities that multiply.
    expat.SetUserData(parser.get(), &builder);
    expat.SetElementHandler(parser.get(), TBuilder::OnStart, TBuilder::OnEnd);
    expat.SetCharacterDataHandler(parser.get(), TBuilder::OnText);
    if (expat.Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), 1) !=
        XML_STATUS_OK) {
        const XML_Error code = expat.GetErrorCode(parser.get());
        const char* words = expat.ErrorString(code);
        return fail(std::string(words != nullptr ? words : "not well-formed") + " at line " +
                    std::to_string(expat.GetCurrentLineNumber(parser.get())));
    }
    tree.RootNode = builder.Root;
    return tree;
}

std::string TXmlTree::LibraryFailure() {
    return TExpat::Get().Failure;
}

std::optional<std::string_view> TXmlTree::LookupPrefix(const TXmlNode* node,
                                                       std::string_view prefix) {
    const std::string_view uri = node != nullptr ? UriOf(node->Scope, prefix) : std::string_view();
    return uri.empty() ? std::nullopt : std::optional(uri);
}

} // namespace qm
