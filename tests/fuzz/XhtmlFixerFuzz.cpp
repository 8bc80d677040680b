// Arbitrary markup through the XHTML fixer, cut into pieces at each form
// feed so that elements carry over from piece to piece. Every piece it writes
// must parse as XML, and every id it reports must stand on that piece, once.

#include "FuzzSupport.h"
#include "markup/XhtmlFixer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qm::TXhtmlFixer fixer;
    std::unordered_set<std::string> seenIds;
    std::size_t reported = 0;
    std::size_t start = 0;
    for (std::size_t piece = 0; start <= input.size(); ++piece) {
        std::size_t end = input.find('\f', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view fragment = input.substr(start, end - start);
        start = end + 1;

        const std::string out = fixer.FixPiece(fragment);
        const qmfuzz::TParsedContent parsed = qmfuzz::ParseContent(out);
        if (parsed.TooDeep)
            return 0;
        if (!parsed.WellFormed)
            qmfuzz::Fail("the fixed piece is not well-formed XML", fragment, out);
        for (const std::string& id : parsed.Ids)
            if (!seenIds.insert(id).second)
                qmfuzz::Fail("an id stands twice in one source: " + id, input, out);

        const auto& kept = fixer.Ids();
        for (; reported < kept.size(); ++reported) {
            const auto& [id, onPiece] = kept[reported];
            bool found = false;
            for (const std::string& written : parsed.Ids)
                found = found || written == id;
            if (onPiece != piece || !found)
                qmfuzz::Fail("a reported id is not on its piece: " + id, fragment, out);
        }
    }
    return 0;
}
