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

// --- What the bytes say ------------------------------------------------------

// Whether the first bytes of a file open a FictionBook: a FictionBook root
// element after an optional byte-order mark, XML declaration, comments,
// processing instructions and doctype, in UTF-8, UTF-16, UTF-32 or any code
// page that keeps ASCII. complete tells that the bytes are the whole file; a
// head that ends inside the prolog is given the benefit of the doubt.
bool OpensFictionBook(std::string_view bytes, bool complete);
// Whether the first bytes of a file read as text: anything with a Unicode
// byte-order mark, else bytes with next to no NUL or other control bytes.
bool IsTextContent(std::string_view bytes);
// Whether the first bytes are those of a word-processor document of a kind
// that needs no archive look-up: a compound (.doc) file or RTF.
bool OpensCompoundOrRtf(std::string_view bytes);
// Why the file at path is not the kind of source its extension names; empty
// when its bytes fit. A word-processor document may be any of its kinds,
// whatever its extension says: a .doc that is really RTF, or a web page,
// converts as well.
std::string SourceContentProblem(const std::string& path);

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
