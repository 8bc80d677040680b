#pragma once
// The one table of source formats: which extensions the program converts and
// what kind of source each one is. The builder maps every kind to its
// converter; checks, messages, help texts and file-dialog filters read the
// table, so a new extension is one row here.

#include <span>
#include <string>
#include <string_view>

namespace qm {

enum class TSourceKind {
    WebPage,           // cleaned like any HTML page
    FictionBook,       // an .fb2 file
    ZippedFictionBook, // a .zip whose first .fb2 entry is the book
    WordDocument,      // saved as HTML by the word processor first
};

struct TSourceFormat {
    std::string_view Extension; // lower case, dot included
    TSourceKind Kind;
};

std::span<const TSourceFormat> SourceFormats();
// The row of the path's extension (compared without regard to ASCII case);
// nullptr for a file the program does not convert.
const TSourceFormat* FindSourceFormat(std::string_view path);
// FictionBook and zipped FictionBook sources are copied, not turned into HTML.
bool IsFictionBookKind(TSourceKind kind);
bool IsFictionBookSource(std::string_view path);
bool IsWordProcessorSource(std::string_view path);
// "HTML pages", "FictionBook books", ...: how help texts name each group.
std::string_view SourceKindDescription(TSourceKind kind);
// ".htm, .html, ..." in table order: for messages that list what is accepted.
std::string SourceExtensionList();
// "HTML pages (.htm, .html, ...), FictionBook books (.fb2, .zip) and ...":
// one phrase per description in table order.
std::string SourceFormatsSentence();
// A file-dialog filter in the "Name (*.a *.b);;Name (*.c)" form: all sources,
// then each group, then all files.
std::string SourceDialogFilter();

} // namespace qm
