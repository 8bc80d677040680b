// Arbitrary style sheets through the url scanner that decides which fonts go
// into a book. A url it finds never spans a line or a rule's end (a "{" may
// stand in an unquoted one), and one that the copy lets through (not leaving
// the folder) stays inside the book's folder once normalised, as the copy
// joins it to that folder.

#include "FuzzSupport.h"
#include "app/CommonProc.h"
#include "core/UStyles.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
    std::string kept;
    int depth = 0;
    qm::StripCssComments(input, kept, depth);
    if (kept.size() > input.size())
        qmfuzz::Fail("comments removed make the line longer", input, kept);
    qmfuzz::ForgetLog();
    return 0;
}
