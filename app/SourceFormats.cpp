/*
 * Decides which sources can be converted, first by extension and then by whether the content bears
 * the extension out. One table of extensions and kinds drives the lookups and the texts shown to
 * the user. SourceContentProblem reads the head of the file, at most HeadLength bytes, and passes
 * it to the check for the kind; an empty string means no objection. Zip packages are opened from
 * that head when it holds the whole file, otherwise from the path, and their entries are read by
 * the same limited amount.
 */
#include "app/SourceFormats.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace qm {

namespace {

// Extensions must be lower case with their dot, since FindSourceFormat lowers only the path's
// side. Row order is the order users see in lists and dialog filters, and the array size must
// follow the number of rows.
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
    // Kinds may share a description: .fb2 and .zip both give "FictionBook books", so the ten rows
    // yield three entries.
    std::vector<std::string_view> result;
    for (const auto& format : Formats) {
        std::string_view description = SourceKindDescription(format.Kind);
        if (std::find(result.begin(), result.end(), description) == result.end())
            result.push_back(description);
    }
    return result;
}

// An empty description selects every row. For "FictionBook books" with a blank as separator and
// "*" as prefix the result is "*.fb2 *.zip".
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

// The span refers to the constant table and stays valid for the whole run, as do the pointers
// FindSourceFormat returns.
std::span<const TSourceFormat> SourceFormats() {
    return Formats;
}

// Null when the extension is not in the table, which the callers here test before using the
// result. "Book.FB2" is found through ".fb2".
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
    // Reached only by a value outside the enumeration. An empty description would select every row
    // in JoinedExtensions.
    return {};
}

// --- What the bytes say ------------------------------------------------------

namespace {

// How much of a file, or of an archive entry, is read to tell what it is.
constexpr std::size_t HeadLength = 1024 * 1024;

struct THead {
    std::string Bytes;
    bool Complete = false; // the bytes are the whole file or entry
};

std::optional<THead> ReadHead(const std::string& path) {
    // A buffer no larger than the file: a small book is checked several
    // times, and a fresh megabyte each time costs more than reading it.
    THead head;
    if (!ReadFileHead(path, HeadLength, head.Bytes))
        return std::nullopt;
    // A file of exactly HeadLength bytes counts as incomplete, since nothing shows that it ended
    // there. That errs on the harmless side: OpenZip goes back to the path, and OpensFictionBook
    // does not hold a missing root against it.
    head.Complete = head.Bytes.size() < HeadLength;
    return head;
}

// Discarding closes the archive without writing anything back, which fits archives opened only for
// reading.
struct TZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZipArchive = std::unique_ptr<zip_t, TZipDiscard>;

TZipArchive OpenZip(const std::string& path) {
    int code = 0;
    return TZipArchive(zip_open(path.c_str(), ZIP_RDONLY, &code));
}

// A package read whole already is looked into where it lies.
TZipArchive OpenZip(const std::string& path, const THead& head) {
    if (!head.Complete)
        return OpenZip(path);
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, and it makes no copy, so head must outlive the
    // returned archive. Both callers keep it through a reference from their own caller.
    zip_source_t* source =
        zip_source_buffer_create(head.Bytes.data(), head.Bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr)
        return nullptr;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    // An opened archive takes over the source and releases it with itself; after a failed open it
    // still belongs to this function and would leak.
    if (archive == nullptr)
        zip_source_free(source);
    return TZipArchive(archive);
}

// Empty when the entry can not be opened or unpacked. The entry's handle closes on return, while
// the caller's archive is still open.
std::optional<THead> ReadEntryHead(zip_t* archive, zip_uint64_t index) {
    const std::unique_ptr<zip_file_t, TZipFileClose> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return std::nullopt;
    THead head;
    head.Bytes.resize(HeadLength);
    std::size_t used = 0;
    // zip_fread may deliver less than asked, so it is repeated until the buffer is full or it
    // returns 0. Only that 0 proves the end, so an entry of exactly HeadLength bytes stays
    // incomplete, as in ReadHead.
    while (used < HeadLength) {
        const zip_int64_t got = zip_fread(file.get(), head.Bytes.data() + used, HeadLength - used);
        if (got < 0)
            return std::nullopt;
        if (got == 0) {
            head.Complete = true;
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    head.Bytes.resize(used);
    return head;
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// EndsInProlog means the text stopped before the root's name was certain. Whether that speaks
// against the file depends on whether the text was complete, which OpensFictionBook weighs.
enum class TRootScan { FictionBook, OtherContent, EndsInProlog };

// Steps over the prolog of an XML text and names what its root element is.
TRootScan ScanRoot(std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && IsXmlBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            return TRootScan::EndsInProlog;
        if (text[pos] != '<')
            return TRootScan::OtherContent;
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<?") || rest.starts_with("<!--")) {
            const bool instruction = rest.starts_with("<?");
            const std::string_view close = instruction ? "?>" : "-->";
            // The search starts behind the opening, or "<!-->" would be taken for a whole comment
            // through the dashes of its own start.
            const std::size_t end = text.find(close, pos + (instruction ? 2 : 4));
            if (end == std::string_view::npos)
                return TRootScan::EndsInProlog;
            pos = end + close.size();
            continue;
        }
        // With fewer than nine characters left, a cut "<!DOCTYPE" can not be told from an element,
        // so nothing is decided.
        if (rest.size() < 9)
            return TRootScan::EndsInProlog;
        if (SameTextAscii(rest.substr(0, 9), "<!DOCTYPE")) {
            // The internal subset and quoted literals may hold ">".
            char quote = 0;
            // In <!DOCTYPE a [<!ENTITY b "x>y">]> the first ">" is inside quotes and the second at
            // depth 1, so only the last one ends the declaration.
            int depth = 0;
            std::size_t at = pos + 9;
            for (; at < text.size(); ++at) {
                const char c = text[at];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    break;
                }
            }
            if (at >= text.size())
                return TRootScan::EndsInProlog;
            pos = at + 1;
            continue;
        }
        std::size_t end = pos + 1;
        while (end < text.size() && !IsXmlBlank(text[end]) && text[end] != '>' && text[end] != '/')
            ++end;
        // The name runs up to the end of the text and may be cut: "<Fiction" could still become
        // the right element.
        if (end >= text.size())
            return TRootScan::EndsInProlog;
        std::string_view name = text.substr(pos + 1, end - pos - 1);
        // A prefixed root ("fb:FictionBook") is the same element.
        if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        return SameTextAscii(name, "FictionBook") ? TRootScan::FictionBook
                                                  : TRootScan::OtherContent;
    }
}

std::string FictionBookProblem(const THead& head) {
    return OpensFictionBook(head.Bytes, head.Complete)
               ? std::string()
               : std::string(
                     "not a FictionBook book: there is no FictionBook element at its start");
}

std::string ZippedFictionBookProblem(const std::string& path, const THead& fileHead) {
    const TZipArchive archive = OpenZip(path, fileHead);
    if (!archive)
        return "not a zip archive";
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The converter reads the first .fb2 entry in archive order; so does this.
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto entry = static_cast<zip_uint64_t>(index);
        const char* name = zip_get_name(archive.get(), entry, ZIP_FL_ENC_GUESS);
        if (name == nullptr || LowerAscii(ExtractFileExt(name)) != ".fb2")
            continue;
        // The first .fb2 entry settles the answer, since each path from here returns. A sound
        // second book does not make up for a broken first one.
        const std::optional<THead> head = ReadEntryHead(archive.get(), entry);
        if (!head)
            return std::string("its ") + name + " can not be read";
        // Tested apart because OpensFictionBook also refuses empty text, and the user would then
        // be told that the content is wrong.
        if (head->Bytes.empty())
            return std::string("its ") + name + " is empty";
        if (!OpensFictionBook(head->Bytes, head->Complete))
            return std::string("its ") + name + " is not a FictionBook book";
        return {};
    }
    return "the archive holds no .fb2 file";
}

// The value of an attribute in the text of one start tag; empty when absent.
std::string_view AttributeValue(std::string_view tag, std::string_view name) {
    // A hit counts only with a blank before it and "=" after it, blanks allowed around the sign.
    // Looking for Target in TargetMode="Internal" Target="a.xml", the first hit is followed by "M"
    // and passed over, and the second gives a.xml. The result points into tag and lives as long as
    // its text.
    for (std::size_t at = tag.find(name); at != std::string_view::npos;
         at = tag.find(name, at + 1)) {
        if (at == 0 || !IsXmlBlank(tag[at - 1]))
            continue;
        std::size_t pos = at + name.size();
        while (pos < tag.size() && IsXmlBlank(tag[pos]))
            ++pos;
        if (pos >= tag.size() || tag[pos] != '=')
            continue;
        ++pos;
        while (pos < tag.size() && IsXmlBlank(tag[pos]))
            ++pos;
        if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\''))
            continue;
        // Closes with the same kind of quote that opened, so the other kind may stand inside the
        // value.
        const std::size_t close = tag.find(tag[pos], pos + 1);
        if (close == std::string_view::npos)
            return {};
        return tag.substr(pos + 1, close - pos - 1);
    }
    return {};
}

// A word-processing package: its main part where packages usually keep it,
// or wherever the package's relationships say it is.
bool HoldsWordMainPart(zip_t* archive) {
    if (zip_name_locate(archive, "word/document.xml", ZIP_FL_NOCASE) >= 0)
        return true;
    const zip_int64_t rels = zip_name_locate(archive, "_rels/.rels", ZIP_FL_NOCASE);
    if (rels < 0)
        return false;
    const std::optional<THead> head = ReadEntryHead(archive, static_cast<zip_uint64_t>(rels));
    if (!head)
        return false;
    const std::string_view text = head->Bytes;
    // The enclosing "<Relationships" tag matches this search as well; having no Type of its own,
    // it is passed over like any other relation.
    for (std::size_t at = text.find("<Relationship"); at != std::string_view::npos;
         at = text.find("<Relationship", at + 1)) {
        const std::size_t end = text.find('>', at);
        // When no ">" follows, the rest of the text is taken as the tag, since npos as a length
        // means up to the end.
        const std::string_view tag =
            text.substr(at, end == std::string_view::npos ? end : end - at);
        if (!AttributeValue(tag, "Type").ends_with("/officeDocument"))
            continue;
        std::string target(AttributeValue(tag, "Target"));
        // A target may be written from the package root, "/word/main.xml", while zip entry names
        // carry no leading slash.
        while (target.starts_with('/'))
            target.erase(0, 1);
        if (!target.empty() && zip_name_locate(archive, target.c_str(), ZIP_FL_NOCASE) >= 0)
            return true;
    }
    return false;
}

// The bytes as UTF-8, or as their own ASCII-keeping code page, without any
// byte-order mark; the wide Unicode forms are decoded.
std::string NarrowText(std::string_view bytes) {
    const TUnicodeForm form = DetectUnicodeForm(bytes);
    bytes.remove_prefix(form.MarkLength);
    if (!form.Charset.empty() && form.Charset != "utf-8")
        return ConvertToUtf8(bytes, form.Charset);
    return std::string(bytes);
}

// A web page or XML document saved under a word-processor name, as word
// processors themselves do; it converts like the real thing.
bool IsMarkupText(std::string_view bytes) {
    // Only the first 4096 bytes are converted, enough to find the first character that is not
    // blank, while the text test runs over all the bytes given.
    const std::string text = NarrowText(bytes.substr(0, 4096));
    const std::size_t first = std::find_if_not(text.begin(), text.end(), IsXmlBlank) - text.begin();
    return first < text.size() && text[first] == '<' && IsTextContent(bytes);
}

std::string WordDocumentProblem(const std::string& path, const THead& head) {
    // The cheap looks at the leading bytes come first, and a zip archive is tried only when they
    // fail. The extension plays no part, so a .doc holding a zipped document or RTF passes too.
    if (OpensCompoundOrRtf(head.Bytes) || IsMarkupText(head.Bytes))
        return {};
    const TZipArchive archive = OpenZip(path, head);
    if (!archive)
        return "not a word-processor document: neither .doc, .docx, .rtf nor markup content";
    if (!HoldsWordMainPart(archive.get()))
        return "a zip archive without a word-processor document (no word/document.xml)";
    return {};
}

} // namespace

// With complete false, a text that ends before its root element gets the benefit of the doubt, as
// a long comment may fill the whole head. With complete true the same text is refused, and so is
// an empty one in either case.
bool OpensFictionBook(std::string_view bytes, bool complete) {
    const std::string text = NarrowText(bytes);
    switch (ScanRoot(text)) {
    case TRootScan::FictionBook:
        return true;
    case TRootScan::OtherContent:
        return false;
    case TRootScan::EndsInProlog:
        return !complete && !text.empty();
    }
    return false;
}

bool IsTextContent(std::string_view bytes) {
    // Must precede the count: UTF-16 text in Latin letters is half zero bytes and would be taken
    // for binary data.
    if (!DetectUnicodeForm(bytes).Charset.empty())
        return true;
    // Tab, line ends, form feed, the old end-of-file mark and the escape of
    // ISO-2022 texts are at home in text; other control bytes are not.
    static constexpr std::string_view textControls = "\t\n\v\f\r\x1A\x1B";
    // Seven of the 32 codes below 0x20 are allowed; the other 25, the zero byte among them, are
    // counted. At most one byte in 16 may be odd: 1600 bytes pass with 100 and fail with 101.
    // Empty input passes, so SourceContentProblem refuses it beforehand.
    const auto odd = std::count_if(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && textControls.find(c) == std::string_view::npos;
    });
    // Control bytes scattered through a text are damage that the page keeps
    // without them; random bytes hold about one in ten.
    return static_cast<std::size_t>(odd) * 16 <= bytes.size();
}

bool OpensCompoundOrRtf(std::string_view bytes) {
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return true;
    // Only the RTF opening may follow a UTF-8 byte-order mark; the binary signature above must
    // stand at the very start.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return bytes.starts_with("{\\rtf");
}

// Returns the reason to refuse the file, or an empty string. The extension is judged before the
// file is touched, and empty files are turned away here so that the checks per kind always get
// some bytes.
std::string SourceContentProblem(const std::string& path) {
    const TSourceFormat* format = FindSourceFormat(path);
    if (format == nullptr)
        return "this kind of file is not supported";
    const std::optional<THead> head = ReadHead(path);
    if (!head)
        return "the file can not be read";
    if (head->Bytes.empty())
        return "the file is empty";
    switch (format->Kind) {
    case TSourceKind::WebPage:
        return IsTextContent(head->Bytes) ? std::string()
                                          : std::string("binary data, not a text page");
    case TSourceKind::FictionBook:
        return FictionBookProblem(*head);
    case TSourceKind::ZippedFictionBook:
        return ZippedFictionBookProblem(path, *head);
    case TSourceKind::WordDocument:
        return WordDocumentProblem(path, *head);
    }
    return "this kind of file is not supported";
}

std::string SourceExtensionList() {
    return JoinedExtensions({}, ", ", "");
}

// Commas stand between descriptions and "and" before the last. With three of them, i = 1 adds ", "
// and i = 2 adds " and ", so the sentence ends in "FictionBook books (.fb2, .zip) and
// word-processor documents (.doc, .docx, .rtf)".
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

// Filters are separated by ";;", each with its patterns in parentheses and blanks between them.
// The one for all sources stands first and "All files" last, so a file with an unlisted extension
// can still be picked.
std::string SourceDialogFilter() {
    std::string filter = "All sources (" + JoinedExtensions({}, " ", "*") + ")";
    for (const auto description : Descriptions())
        filter +=
            ";;" + std::string(description) + " (" + JoinedExtensions(description, " ", "*") + ")";
    return filter + ";;All files (*)";
}

} // namespace qm
