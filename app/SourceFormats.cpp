#include "app/SourceFormats.h"

#include "app/CommonProc.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qm {

namespace {

constexpr std::array<TSourceFormat, 10> Formats = {{
    {".htm", TSourceKind::WebPage},
    {".html", TSourceKind::WebPage},
    {".shtml", TSourceKind::WebPage},
    {".xhtml", TSourceKind::WebPage},
    {".xml", TSourceKind::WebPage},
    {".fb2", TSourceKind::FictionBook},
    {".zip", TSourceKind::ZippedFictionBook},
    {".doc", TSourceKind::WordDocument},
    {".docx", TSourceKind::WordDocument},
    {".rtf", TSourceKind::WordDocument},
}};

// Descriptions in the order of their first row.
std::vector<std::string_view> Descriptions() {
    std::vector<std::string_view> result;
    for (const auto& format : Formats) {
        std::string_view description = SourceKindDescription(format.Kind);
        if (std::find(result.begin(), result.end(), description) == result.end())
            result.push_back(description);
    }
    return result;
}

std::string JoinedExtensions(std::string_view description, std::string_view separator,
                             std::string_view prefix) {
    std::string list;
    for (const auto& format : Formats) {
        if (!description.empty() && SourceKindDescription(format.Kind) != description)
            continue;
        if (!list.empty())
            list += separator;
        list += prefix;
        list += format.Extension;
    }
    return list;
}

} // namespace

std::span<const TSourceFormat> SourceFormats() {
    return Formats;
}

const TSourceFormat* FindSourceFormat(std::string_view path) {
    const std::string ext = LowerAscii(ExtractFileExt(path));
    for (const auto& format : Formats)
        if (ext == format.Extension)
            return &format;
    return nullptr;
}

bool IsFictionBookKind(TSourceKind kind) {
    return kind == TSourceKind::FictionBook || kind == TSourceKind::ZippedFictionBook;
}

bool IsFictionBookSource(std::string_view path) {
    const TSourceFormat* format = FindSourceFormat(path);
    return format != nullptr && IsFictionBookKind(format->Kind);
}

bool IsWordProcessorSource(std::string_view path) {
    const TSourceFormat* format = FindSourceFormat(path);
    return format != nullptr && format->Kind == TSourceKind::WordDocument;
}

std::string_view SourceKindDescription(TSourceKind kind) {
    switch (kind) {
    case TSourceKind::WebPage:
        return "HTML pages";
    case TSourceKind::FictionBook:
    case TSourceKind::ZippedFictionBook:
        return "FictionBook books";
    case TSourceKind::WordDocument:
        return "word-processor documents";
    }
    return {};
}

std::string SourceExtensionList() {
    return JoinedExtensions({}, ", ", "");
}

std::string SourceFormatsSentence() {
    const auto descriptions = Descriptions();
    std::string sentence;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i > 0)
            sentence += i + 1 == descriptions.size() ? " and " : ", ";
        sentence +=
            std::string(descriptions[i]) + " (" + JoinedExtensions(descriptions[i], ", ", "") + ")";
    }
    return sentence;
}

std::string SourceDialogFilter() {
    std::string filter = "All sources (" + JoinedExtensions({}, " ", "*") + ")";
    for (const auto description : Descriptions())
        filter +=
            ";;" + std::string(description) + " (" + JoinedExtensions(description, " ", "*") + ")";
    return filter + ";;All files (*)";
}

} // namespace qm
