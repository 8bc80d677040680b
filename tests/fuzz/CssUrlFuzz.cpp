// Arbitrary style sheets through the url scanner that decides which fonts go
// into a book. A url it finds never spans a line or a rule's end (a "{" may
// stand in an unquoted one), and one that the copy lets through (not leaving
// the folder) stays inside the book's folder once normalised, as the copy
// joins it to that folder. The url rewriter leaves only the urls its map
// accepted.

#include "FuzzSupport.h"
#include "app/CommonProc.h"
#include "core/UStyles.h"
#include "markup/CssUrls.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> urls;
    qm::ScanCssUrlsInText(input, urls);
    for (const std::string& url : urls) {
        if (url.find_first_of("\r\n}") != std::string::npos)
            qmfuzz::Fail("a url spans a line or a rule", input, url);
        if (url.empty() || qm::LeavesFolder(url))
            continue;
        const std::filesystem::path relative = std::filesystem::path(url).lexically_normal();
        if (relative.is_absolute() || (!relative.empty() && *relative.begin() == ".."))
            qmfuzz::Fail("a url that passes leads out of the folder", input, relative.string());
    }
    // The rewriter leaves no url in the sheet but those its map accepted.
    std::set<std::string> accepted;
    const std::string rewritten = qm::RewriteCssUrls(
        input, [&](const std::string& url, qm::TCssUrlUse) -> std::optional<std::string> {
            if (url.size() % 2 != 0 || qm::LeavesFolder(url))
                return std::nullopt;
            accepted.insert(url);
            return url;
        });
    qm::RewriteCssUrls(rewritten, [&](const std::string& url, qm::TCssUrlUse) {
        if (!accepted.contains(url))
            qmfuzz::Fail("a url the map refused stays in the sheet", input, url);
        return std::optional<std::string>(url);
    });
    std::string kept;
    int depth = 0;
    qm::StripCssComments(input, kept, depth);
    if (kept.size() > input.size())
        qmfuzz::Fail("comments removed make the line longer", input, kept);
    qmfuzz::ForgetLog();
    return 0;
}
