#pragma once
// HTML cleaning into a small XHTML vocabulary, the bold/italic class mapping
// read from a page's style elements, the tag writers shared by every stage
// that rewrites markup, and the import of an HTML source page with its
// pictures into the working folder.

#include "app/MemoryFiles.h"
#include "app/Result.h"
#include "markup/HTMLPars.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

// --- Inline style mapping -----------------------------------------------------

// One selector whose rule makes text bold and/or italic.
struct THTMLStyle {
    std::string TagName;   // lower case, may be empty
    std::string ClassName; // lower case, empty when the selector has none
    std::string BoldOpen;
    std::string ItalicOpen;
    std::string BoldClose;
    std::string ItalicClose;
    std::string Declarations; // each trimmed and followed by ";"
};

// Bold and italic rules of the page being converted. The entry at StyleCount
// is always present and empty. Entries are added through AddStyle only:
// FindStyle answers from an index that AddStyle keeps.
class TStyleTable {
public:
    TStyleTable() { ResetStyles(); }

    std::vector<THTMLStyle> Styles;
    std::int32_t StyleCount = 0;

    void ResetStyles();
    void AddStyle(std::string_view tag, std::string_view className, std::string_view declarations,
                  bool italic, bool bold);
    // The first entry added for exactly this tag and class; nullptr when none.
    const THTMLStyle* FindStyle(std::string_view tag, std::string_view className) const;

private:
    // tag and class → index of the first entry added for them
    std::unordered_map<std::string, std::size_t> index_;
};

// Adds the bold and italic rules of one style element's text.
void ReadStyleSheet(TStyleTable& styles, std::string_view styleText);

// Script and style elements while a converter walks the items: their content
// is no text of the book, and a style element's rules go into the table.
class TScriptAndStyle {
public:
    // Follows a tag by its lower-case name; the closing tag of either element
    // clears the name, as it is written nowhere.
    void Tag(std::string& name, TStyleTable& styles);
    // True when the item belongs to one of them: it is taken here.
    bool TakeContent(const THTMLItem& item);
    bool Inside() const { return InScript || InStyle; }

private:
    std::string StyleText;
    bool InScript = false;
    bool InStyle = false;
};

struct TClassStyling {
    std::string Open;  // b then i
    std::string Close; // /i then /b
    bool Closing = false;
};

TClassStyling ClassTagsFor(const TStyleTable& styles, const THTMLItem& tag);

// --- Cleaning -----------------------------------------------------------------

// What the cleaner writes for one tag.
struct TClassTags {
    std::string OpenTags;
    std::string CloseTags;
    std::string CloseKey; // "</name>" unless the element is single
    std::string ClassCloseTags;
    bool IsClosing = false;
    bool IsSingle = false;
    bool IsSelfClosing = false;
};

// One open element.
struct TTagsSet {
    std::string CloseKey;
    std::string CloseTags;
    std::string ClassCloseTags;
};

// Stack of open elements; entry 0 is an empty floor that is never pushed.
class TTagStack {
public:
    TTagStack() { ResetTagSets(); }

    std::vector<TTagsSet> TagSets;
    std::int32_t TagSetTop = 0;

    void ResetTagSets();
    void PushTagSet(std::string closeKey, std::string closeTags, std::string classCloseTags);
    // The top entry, taken off; at the floor an empty entry and the top stays 0.
    TTagsSet PopTagSet();
    bool TopTagSetIs(std::string_view closeKey) const;
};

// LF CR when a line break goes before the tag, else empty.
std::string LineBreakBefore(std::string_view name);
// "</name>", or empty for a single element.
std::string ClosingTagFor(std::string_view name);
// For a p the attribute text becomes its paragraph class; other names keep it.
std::string ParagraphClass(std::string_view name, int tableDepth, std::string_view attributes);
// Single quotes for a style attribute, double quotes otherwise; a quote of
// that kind inside the value is written as a character reference.
std::string QuoteValue(std::string_view attributeName, std::string_view value);
// The first definition term or description tag becomes a paragraph tag.
std::string ReplaceDefinitionTags(std::string_view text);
// nullopt for a line break outside every div: it is dropped.
std::optional<TClassTags> BuildTagRecord(const TStyleTable& styles, const THTMLItem& tag,
                                         int tableDepth, int divDepth);
// Resets both the style table and the stack, then cleans the text.
std::string CleanHtml(TStyleTable& styles, TTagStack& stack, std::string_view text);
// The cleaned working page of a page's text, lines ended CR LF.
std::string CleanWorkingPage(std::string_view text);
// Cleans an HTML working file in place, bytes kept in their encoding.
TResult ConvertHtmlWorkingFile(const std::string& path);

// A picture as it goes into the book: its file and pixel size.
struct TResizedImage {
    std::string FileName;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Found = false;
    // Left out on purpose, with the reason in the log already.
    bool Refused = false;
};

// --- Tag writers ----------------------------------------------------------------
// Every writer returns the whole tag with ASCII letters lower-cased, values
// included.

// `style`, when given, replaces the value of the tag's style attribute; an
// empty one leaves the attribute out.
using TNewStyle = std::optional<std::string>;

std::string WriteCopyTag(const THTMLItem& tag, const TNewStyle& style = std::nullopt);
// Empty for anything but an img tag.
std::string WriteImportedImgTag(const THTMLItem& tag, std::string_view newSrc,
                                const TNewStyle& style = std::nullopt);
// WriteImportedImgTag without any src: for a picture that is not imported.
std::string WriteImgTagWithoutSrc(const THTMLItem& tag, const TNewStyle& style = std::nullopt);
std::string WriteFb2Tag(const THTMLItem& tag);
// An img gets the picture's size (0 means none) in place of its own.
std::string WritePageTag(const THTMLItem& tag, const TResizedImage& image,
                         const TNewStyle& style = std::nullopt);

// --- Source import --------------------------------------------------------------

// Decodes the source page into UTF-8 and copies the pictures it references
// into the target's folder under safe, unique names; the page refers to them
// as if it stood at target. Fails when the source is missing or yields
// nothing. With folderReady, that is asked first, once, when a picture is to
// be copied; when it says no, the pictures are left out with a log line. With
// held, the copies are held there instead, and no folder is asked for.
TResultOf<std::string> ImportHtmlPage(const std::string& source, const std::string& target,
                                      const std::function<bool()>& folderReady = {},
                                      TMemoryFiles* held = nullptr);
// ImportHtmlPage, the page written to target.
TResult ImportHtmlSource(const std::string& source, const std::string& target);

} // namespace qm
