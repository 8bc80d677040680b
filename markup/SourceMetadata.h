#pragma once
// What a source already says about its book: title, author, language and a
// stable identifier, used where the user gave none.

#include <string>
#include <string_view>

namespace qm {

// Title and author are XML text, as in a FictionBook description: the
// references XML knows are kept as written, HTML's named ones are characters.
struct TSourceMetadata {
    std::string Title;
    std::string Author;   // several authors separated by "; "
    std::string Language; // a well-formed language tag, or empty
};

// A well-formed language tag ("de", "pt-BR", "zh-Hant-TW") in its usual case,
// from text such as "EN_us"; empty when the text is no tag ("English", "en-").
std::string LanguageTagOf(std::string_view text);

// The book identifier for a source's own document id: a UUID stays itself
// (upper case, no braces or "urn:uuid:"), any other id becomes the name-based
// UUID derived from it, so that every conversion of the book gets the same
// one. Empty for a blank id.
std::string BookIdentifierFor(std::string_view documentId);

// The head of an HTML page (UTF-8 text): <title>, <meta name="author"> and the
// lang or xml:lang of <html>.
TSourceMetadata HtmlMetadata(std::string_view text);
// The language of a page the word processor wrote: that of its default
// paragraph style ("p.western { ... so-language: ru-RU }"), which a binary
// document keeps while the body names the program's own; empty when absent.
std::string WordProcessorPageLanguage(std::string_view page);
// The core properties of a word-processor document (docProps/core.xml):
// dc:title, dc:creator and dc:language.
TSourceMetadata CorePropertiesMetadata(std::string_view xml);

// The metadata of a web page or a .docx document, read from the file; empty
// for any other source and for a file that cannot be read.
TSourceMetadata ReadSourceMetadata(const std::string& path);

} // namespace qm
