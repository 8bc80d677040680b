/*
 * Converts between a list of paths and the single strings in which the job records hold one;
 * splitting trims its pieces, joining writes them unchanged.
 */
#include "core/UePubTypes.h"

#include "app/CommonProc.h"

namespace qm {

std::vector<std::string> SplitPathList(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // For "a", two separators and "b" this pushes a and an empty entry, and b follows as the rest.
    for (std::size_t sep = text.find(PathListSeparator); sep != std::string_view::npos;
         sep = text.find(PathListSeparator, start)) {
        paths.emplace_back(Trim(text.substr(start, sep - start)));
        start = sep + PathListSeparator.size();
    }
    std::string rest(Trim(text.substr(start)));
    if (!rest.empty())
        paths.push_back(std::move(rest));
    return paths;
}

std::string JoinPathList(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            text += PathListSeparator;
        text += paths[i];
    }
    return text;
}

} // namespace qm
