// The one table of source formats and the texts made from it.

#include "app/CommonProc.h"
#include "app/SourceFormats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qm::TSourceKind;

TEST(SourceFormats, KindByExtension) {
    const std::vector<std::pair<std::string, std::optional<TSourceKind>>> cases = {
        {"/a/page.HTM", TSourceKind::WebPage},
        {"page.xml", TSourceKind::WebPage},
        {"Book.FB2", TSourceKind::FictionBook},
        {"book.fb2.zip", TSourceKind::ZippedFictionBook},
        {"letter.DocX", TSourceKind::WordDocument},
        {"notes.rtf", TSourceKind::WordDocument},
        {"notes.txt", std::nullopt},
        {"html", std::nullopt},
        {"dir.fb2/file", std::nullopt},
    };
    for (const auto& [path, kind] : cases) {
        const qm::TSourceFormat* format = qm::FindSourceFormat(path);
        ASSERT_EQ(format != nullptr, kind.has_value()) << path;
        if (format != nullptr) {
            EXPECT_EQ(format->Kind, *kind) << path;
        }
        EXPECT_EQ(qm::IsSupportedSource(path), kind.has_value()) << path;
        EXPECT_EQ(qm::IsFictionBookSource(path), kind && qm::IsFictionBookKind(*kind)) << path;
        EXPECT_EQ(qm::IsWordProcessorSource(path), kind == TSourceKind::WordDocument) << path;
    }
}

TEST(SourceFormats, TextsListEveryExtensionByGroup) {
    EXPECT_EQ(qm::SourceExtensionList(),
              ".htm, .html, .shtml, .xhtml, .xml, .fb2, .zip, .doc, .docx, .rtf");
    EXPECT_EQ(qm::SourceFormatsSentence(),
              "HTML pages (.htm, .html, .shtml, .xhtml, .xml), FictionBook books (.fb2, .zip) "
              "and word-processor documents (.doc, .docx, .rtf)");
    EXPECT_EQ(qm::SourceDialogFilter(),
              "All sources (*.htm *.html *.shtml *.xhtml *.xml *.fb2 *.zip *.doc *.docx *.rtf)"
              ";;HTML pages (*.htm *.html *.shtml *.xhtml *.xml)"
              ";;FictionBook books (*.fb2 *.zip)"
              ";;word-processor documents (*.doc *.docx *.rtf)"
              ";;All files (*)");
}

} // namespace
