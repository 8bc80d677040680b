#include "core/UePubTypes.h"

namespace qm {

namespace {

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trimmed(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

} // namespace

std::vector<std::string> SplitPathList(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (std::size_t sep = text.find(PathListSeparator); sep != std::string_view::npos;
         sep = text.find(PathListSeparator, start)) {
        paths.push_back(Trimmed(text.substr(start, sep - start)));
        start = sep + PathListSeparator.size();
    }
    std::string rest = Trimmed(text.substr(start));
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
