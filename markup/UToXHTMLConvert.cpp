/*
 * Turns a FictionBook, plain or zipped, into an HTML working page with picture files, and reads
 * the book's description and cover for its information. For the page, the source bytes are read
 * under a size cap and decoded to UTF-8. A first pass over the markup then moves the binary
 * elements into a list and gives them file names, and a second pass rewrites the remaining tags
 * and resolves picture references through that list, so the passes can not be swapped. The head
 * reader is separate: a small state machine fed item by item, first with pieces cut from the raw
 * bytes and, when that layout does not fit, with the whole decoded text. Failures while reading
 * yield an empty text or head with a line for the log, while a damaged picture is skipped or
 * written in part and the page still comes out.
 */
#include "markup/UToXHTMLConvert.h"

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "app/TextEncoding.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace qm {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A parameter name without blanks, lower case: "l : href" becomes "l:href".
std::string CompactName(std::string_view name) {
    std::string compact;
    compact.reserve(name.size());
    for (const char c : name)
        if (!IsBlank(c))
            compact += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return compact;
}

// l:href, xlink:href, any other prefix, or a plain href.
bool IsLinkName(std::string_view compactName) {
    // Compares exactly, so the name must have gone through CompactName first; "L : Href" would
    // match neither test as it stands.
    return compactName == "href" || compactName.ends_with(":href");
}

// A link's target without the trace of a self-closing tag and without "#".
std::string LinkTarget(std::string_view value) {
    std::string target = StripQuoteSlash(value);
    // "#cover.jpg" becomes "cover.jpg", the form in which a binary writes its id, so the two can
    // be compared. One "#" goes, a second would stay.
    if (target.starts_with('#'))
        target.erase(0, 1);
    return target;
}

// The value of the last parameter named id (any case); empty when none.
std::string_view IdOf(const THTMLItem& tag) {
    // The result is a view of the parameter's value and not a copy, so it must not outlive the
    // tag's data.
    std::string_view id;
    for (const THTMLParam& param : tag.Params())
        if (CompactName(param.Name) == "id")
            id = param.Value;
    return id;
}

// --- Names of pictures -------------------------------------------------------

bool IsPlainNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The last component of a reference as a plain file name of ASCII letters,
// digits, ".", "_" and "-", never starting with "."; may come out empty.
std::string PlainFileName(std::string_view reference) {
    // Both separators count, whatever the platform: "..\pics/Cover 1.png" is cut to "Cover 1.png"
    // and then becomes "Cover_1.png".
    const std::size_t cut = reference.find_last_of("/\\");
    std::string name(cut == std::string_view::npos ? reference : reference.substr(cut + 1));
    // Transliteration has to come before the replacement below. That loop works byte by byte and
    // would turn one letter of several UTF-8 bytes into as many underscores.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        name = Transliterate(name);
    for (char& c : name)
        if (!IsPlainNameChar(c))
            c = '_';
    // Leading dots go last, so ".." comes out empty and ".png" comes out as "png". The result can
    // therefore not name the folder itself or its parent.
    const std::size_t first = name.find_first_not_of('.');
    return first == std::string::npos ? std::string() : name.substr(first);
}

bool IsPlainFileName(std::string_view name) {
    // A name that passes holds no separator and does not start with a dot, so appending it to a
    // folder path gives an entry directly in that folder.
    return !name.empty() && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), IsPlainNameChar);
}

// The kind the first bytes of a binary's Base64 text show, if any.
std::optional<TPictureKind> BinaryKind(std::string_view base64) {
    // Sixteen digits are four whole groups of four and give twelve bytes, so the picture's
    // signature can be tested without decoding the rest. Blanks are not counted, because the text
    // may begin with a line break or indentation.
    std::string head;
    for (const char c : base64) {
        if (head.size() == 16)
            break;
        if (!IsBlank(c))
            head += c;
    }
    return PictureKindOf(DecodeBase64(head));
}

// The picture's extension: the one its bytes call for; when they show none,
// the id's own when it is one of ours, else one from the content type.
std::string BinaryExtension(std::string_view id, std::string_view contentType,
                            std::string_view base64) {
    const std::string own = LowerAscii(ExtractFileExt(id));
    if (const std::optional<TPictureKind> kind = BinaryKind(base64))
        return ExtractFileExt(PictureNameFor("x" + own, *kind));
    if (own == ".jpg" || own == ".png" || own == ".gif" || own == ".jpeg")
        return own;
    const std::string type = LowerAscii(contentType);
    if (Contains(type, "jpeg") || Contains(type, "jpg"))
        return ".jpg";
    if (Contains(type, "png"))
        return ".png";
    if (Contains(type, "gif"))
        return ".gif";
    // With no known bytes, extension or content type the name still gets an extension, since
    // BinaryFileName appends whatever comes back here to the stem.
    return ".jpg";
}

// The binary's file name, unique (without regard to case) among usedNames.
std::string BinaryFileName(const TBinaryObj& binary, std::unordered_set<std::string>& usedNames) {
    const std::string extension = BinaryExtension(binary.Id, binary.ContentType, binary.Base64Text);
    // Page tags are written in lower case, so the file's name must be too.
    std::string stem = LowerAscii(PlainFileName(ChangeFileExt(binary.Id, "")));
    // A binary without an id, or with one that leaves nothing after cleaning, still needs a name
    // to be written under.
    if (stem.empty())
        stem = "image";
    std::string name = stem + extension;
    // insert both tests and reserves the name, so the loop ends with the first free one. Two
    // binaries that both come to "cover.png" become "cover.png" and "cover_1.png", and a third
    // "cover_2.png": the number goes before the extension and is added to the unchanged stem.
    for (int number = 1; !usedNames.insert(LowerAscii(name)).second; ++number)
        name = stem + "_" + std::to_string(number) + extension;
    return name;
}

// Binaries by lower-case id; the tag writer of the first stage lower-cases
// every reference, so ids are matched without regard to case. First one wins.
using TBinaryIndex = std::unordered_map<std::string, const TBinaryObj*>;

TBinaryIndex IndexBinaries(const std::vector<TBinaryObj>& binaries) {
    // The index points into the vector it was built from, so the vector must not grow, shrink or
    // be destroyed while the index is in use.
    TBinaryIndex index;
    index.reserve(binaries.size());
    for (const TBinaryObj& binary : binaries)
        index.emplace(LowerAscii(binary.Id), &binary);
    return index;
}

// --- Reading the source --------------------------------------------------------

struct TZipDiscard {
    // The archive is opened for reading, so it is released by discarding; zip_close is the call
    // that would write changes back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string TooLargeMessage(const std::string& what) {
    return what + " : larger than " + std::to_string(MaxFictionBookSize / (1024 * 1024)) +
           " MB, not read";
}

bool ReadPlainFile(const std::string& path, std::string& bytes, const TFictionBookLog& log) {
    // The size is asked before reading so that an oversized file is not loaded at all. A file of
    // exactly the cap is accepted. Each way of failing adds one log line, so callers need not
    // report it again.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        log.Add(log.Name + " : can not read : " + error.message());
        return false;
    }
    if (size > MaxFictionBookSize) {
        log.Add(TooLargeMessage(log.Name));
        return false;
    }
    if (!ReadFileToString(path, bytes)) {
        log.Add(log.Name + " : can not read");
        return false;
    }
    return true;
}

// The first entry, in archive order, with the extension ".fb2".
bool ReadFirstFb2Entry(const std::string& path, std::string& bytes, const TFictionBookLog& log) {
    int code = 0;
    const std::unique_ptr<zip_t, TZipDiscard> archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        // At this point there is no archive to ask for the error text, so the code from zip_open
        // is wrapped in an error object, which has to be finished after its text is used.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        log.Add(log.Name + " : can not open the archive : " + zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto entry = static_cast<zip_uint64_t>(index);
        // An entry whose name can not be read is passed over like one with another extension. Once
        // a .fb2 entry is found it decides the outcome: if it is too large or unreadable the
        // function fails and does not try the next one.
        const char* name = zip_get_name(archive.get(), entry, ZIP_FL_ENC_GUESS);
        if (name == nullptr || LowerAscii(ExtractFileExt(name)) != ".fb2")
            continue;
        const std::string what = log.Name + " : " + name;
        zip_stat_t stat;
        // Initialising clears the valid flags. The test before the reserve below depends on this
        // when the stat call fails and leaves the structure unfilled.
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), entry, 0, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > MaxFictionBookSize) {
            log.Add(TooLargeMessage(what));
            return false;
        }
        // Declared after the archive, so it is destroyed first; an entry must be closed while its
        // archive is still open.
        const std::unique_ptr<zip_file_t, TZipFileClose> file(
            zip_fopen_index(archive.get(), entry, 0));
        if (!file) {
            log.Add(what + " : can not read : " + zip_strerror(archive.get()));
            return false;
        }
        bytes.clear();
        // A size marked valid has been held against the cap above, so a false entry in the
        // directory can not ask for an unlimited reservation.
        if ((stat.valid & ZIP_STAT_SIZE) != 0)
            bytes.reserve(static_cast<std::size_t>(stat.size));
        std::string chunk(64 * 1024, '\0');
        while (true) {
            const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
            if (got < 0) {
                // What was read so far is thrown away on an error, so half a book can not be taken
                // for a whole one.
                log.Add(what + " : can not read : " + zip_file_strerror(file.get()));
                bytes.clear();
                return false;
            }
            if (got == 0)
                break;
            // The size in the directory may lie; the cap holds for what is read.
            if (bytes.size() + static_cast<std::size_t>(got) > MaxFictionBookSize) {
                log.Add(TooLargeMessage(what));
                bytes.clear();
                return false;
            }
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
        // The first book is the book; any other one would vanish unseen.
        constexpr std::size_t NamesShown = 10;
        // Counting goes on after the tenth name while the list stops growing: with 13 other books
        // the line shows ten names and " and 3 more". The names come from the archive, so each is
        // shortened before it goes into the log.
        std::string others;
        std::size_t otherCount = 0;
        for (zip_int64_t next = index + 1; next < count; ++next) {
            const char* other =
                zip_get_name(archive.get(), static_cast<zip_uint64_t>(next), ZIP_FL_ENC_GUESS);
            if (other == nullptr || LowerAscii(ExtractFileExt(other)) != ".fb2")
                continue;
            if (++otherCount <= NamesShown)
                others += (others.empty() ? "" : ", ") + Utf8Left(other, 100);
        }
        if (otherCount > NamesShown)
            others += " and " + std::to_string(otherCount - NamesShown) + " more";
        if (otherCount > 0)
            log.Add(what + " : converted; the archive's other books are left out: " + others);
        return true;
    }
    log.Add(log.Name + " : the archive holds no .fb2 file");
    return false;
}

// Where a FictionBook names its encoding; the rest of it is not searched.
constexpr std::size_t DeclarationScanLength = 1024;

// Evidence is weighed in order: the Unicode form the first bytes show, then the encoding in the
// XML declaration, then the bytes themselves. A declared UTF-8 is still checked against the bytes.
// Apart from a text without a declaration that is valid UTF-8, the doubtful cases leave a log line
// naming what was assumed.
std::string DecodeFictionBook(std::string_view bytes, const TFictionBookLog& log) {
    std::string charset;
    if (const TUnicodeForm form = DetectUnicodeForm(bytes); !form.Charset.empty()) {
        charset = form.Charset;
        bytes.remove_prefix(form.MarkLength);
    } else {
        charset =
            XmlDeclarationCharset(bytes.substr(0, DeclarationScanLength), TDeclarationSyntax::Xml);
        // A label that could be read byte by byte is not on a 16-bit text.
        if (charset.starts_with("utf-16") || charset.starts_with("ucs-2") ||
            charset.starts_with("utf-32"))
            charset = "utf-8";
    }

    // The view is captured by reference, so the detection works on the bytes as they stand after a
    // byte order mark was taken off.
    auto readUndeclared = [&bytes]() {
        const std::string detected = DetectUndeclaredCharset(bytes);
        return std::pair(detected, detected == "windows-1251" ? Cp1251ToUtf8(bytes)
                                                              : ConvertToUtf8(bytes, detected));
    };
    if (charset.empty()) {
        // Pure ASCII is valid UTF-8 too, so a book without a declaration passes here silently when
        // it has no other bytes.
        if (IsValidUtf8(bytes))
            return std::string(bytes);
        auto [detected, text] = readUndeclared();
        log.Add(log.Name + " : declares no encoding and is not valid UTF-8; read as " + detected);
        return text;
    }
    if (IsUtf8Label(charset) && IsMislabelledUtf8(bytes)) {
        auto [detected, text] = readUndeclared();
        log.Add(log.Name + " : says it is UTF-8 but is not; read as " + detected);
        return text;
    }
    if (!IsKnownCharset(charset)) {
        log.Add(log.Name + " : unknown encoding " + LoggedReference(charset) +
                "; read as UTF-8 when valid, else as windows-1251");
        return ToUtf8Lenient(bytes);
    }
    // Bytes that do not fit a known encoding do not stop the conversion; they are reported and the
    // decoded rest is used.
    bool hadErrors = false;
    std::string text = ConvertToUtf8(bytes, charset, &hadErrors);
    if (hadErrors)
        log.Add(log.Name + " : text not valid in its encoding " + charset +
                "; what could be decoded is kept");
    return text;
}

bool HasFictionBookExtension(const std::string& path) {
    const std::string ext = LowerAscii(ExtractFileExt(path));
    return ext == ".fb2" || ext == ".zip";
}

// --- The second stage ------------------------------------------------------------

// FictionBook names that become other markup; the opening text is "<" + the
// mapped name + attributes + ">".
std::string_view MappedName(std::string_view name) {
    struct TMapping {
        std::string_view From;
        std::string_view To;
    };
    // Names are matched whole and in lower case, with the slash of a closing tag in front. The
    // entry for "empty-line/" carries its own inner brackets: between the "<" and ">" added by the
    // caller, "p>&nbsp;</p" becomes a complete paragraph with a non-breaking space.
    static constexpr std::array<TMapping, 20> mappings = {{
        {"image", "img"},
        {"emphasis", "i"},
        {"/emphasis", "/i"},
        {"empty-line/", "p>&nbsp;</p"},
        {"epigraph", "div class=\"epigraph\""},
        {"/epigraph", "/div"},
        {"cite", "div class=\"cite\""},
        {"/cite", "/div"},
        {"poem", "div class=\"poem\""},
        {"/poem", "/div"},
        {"stanza", "div class=\"stanza\""},
        {"/stanza", "/div"},
        {"v", "p class=\"v\""},
        {"/v", "/p"},
        {"text-author", "p class=\"author\""},
        {"/text-author", "/p"},
        {"date", "p class=\"date\""},
        {"/date", "/p"},
        {"annotation", "div class=\"annotation\""},
        {"/annotation", "/div"},
    }};
    for (const TMapping& mapping : mappings)
        if (mapping.From == name)
            return mapping.To;
    return name;
}

bool IsRemovedWrapper(std::string_view name) {
    // Just the tags are removed, the text between them stays. Opening and closing forms are listed
    // separately, so a new wrapper needs both or one half would remain in the page.
    static constexpr std::array<std::string_view, 15> wrappers = {
        "font",  "span",  "o:p",  "dl",  "u",  "section",  "?xml",        "fictionbook",
        "/font", "/span", "/o:p", "/dl", "/u", "/section", "/fictionbook"};
    return std::find(wrappers.begin(), wrappers.end(), name) != wrappers.end();
}

bool IsTitleTag(std::string_view name) {
    // While a title or subtitle is open, these are the tags that are still written; Fb2OpeningText
    // drops the others and leaves their text.
    return name == "title" || name == "/title" || name == "subtitle" || name == "/subtitle";
}

struct TBodyState {
    std::int16_t TableDepth = 0;
    std::int16_t DivDepth = 0;
    // Counts the open sections and gives the heading level. A stray closing tag can push it below
    // zero, so it is clamped where it is used.
    std::int16_t SectionDepth = 0;
    bool InTitle = false;
    bool InSubtitle = false;
    int TitleParagraphs = 0; // paragraphs met in the current title or subtitle
};

void Step(std::int16_t& counter, int by) {
    counter = static_cast<std::int16_t>(counter + by);
}

// The src of an image: its binary's file name in the image folder. A reference
// to no binary keeps only a plain file name, so it can never leave the folder.
std::string ImageSource(const THTMLItem& tag, const TBinaryIndex& index,
                        std::string_view folderName) {
    // The first link parameter decides and later ones are ignored; without one the result is empty
    // and the id is not written either. For l:href="#Cover.PNG" and the folder "book", the lookup
    // key is "cover.png", and a binary stored as "cover.png" gives src="book/cover.png".
    for (const THTMLParam& param : tag.Params()) {
        if (!IsLinkName(CompactName(param.Name)))
            continue;
        const std::string target = LinkTarget(param.Value);
        const auto found = index.find(LowerAscii(target));
        const std::string fileName =
            found != index.end() ? found->second->ImageFileName : PlainFileName(target);
        std::string source = "src=";
        source += QuoteValue("src", std::string(folderName) + "/" + fileName);
        const std::string_view id = IdOf(tag);
        if (!id.empty())
            source += " id=" + QuoteValue("id", id);
        return source;
    }
    return {};
}

// A link keeps its target as href and its id; FictionBook's own attributes
// (type="note" and the like) mean nothing in XHTML.
std::string LinkAttributes(const THTMLItem& tag) {
    std::string attributes;
    bool hasHref = false;
    for (const THTMLParam& param : tag.Params()) {
        const std::string name = CompactName(param.Name);
        // Unlike a picture reference the target keeps its "#", since a link to a note has to go on
        // pointing into the page. When several link parameters are present the first one is used.
        if (IsLinkName(name) && !hasHref) {
            hasHref = true;
            attributes += " href=" + QuoteValue("href", StripQuoteSlash(param.Value));
        }
    }
    const std::string_view id = IdOf(tag);
    if (!id.empty())
        attributes += " id=" + QuoteValue("id", id);
    return attributes;
}

std::string AllAttributes(const THTMLItem& tag) {
    std::string attributes;
    for (const THTMLParam& param : tag.Params()) {
        attributes += ' ';
        attributes += param.Name;
        attributes += '=';
        // The name is passed in lower case because QuoteValue picks the kind of quote by it, and
        // "STYLE" has to be treated like "style". The name written out keeps its own case.
        attributes += QuoteValue(LowerAscii(param.Name), param.Value);
    }
    return attributes;
}

// Points an img src whose file name is a binary's id at that binary's file.
void FixImageName(std::string& opening, const TBinaryIndex& index) {
    // Serves img tags the book already holds as HTML. With a binary whose id is "a1" and whose
    // file is "a1.jpg", src="pics/a1" becomes src="pics/a1.jpg": the folder part is kept and the
    // last component is exchanged. Without a match the tag is left exactly as it was.
    if (!Contains(opening, "img"))
        return;
    const std::size_t start = opening.find("src=\"");
    if (start == std::string::npos)
        return;
    const std::size_t valueStart = start + 5;
    const std::size_t valueEnd = opening.find('"', valueStart);
    if (valueEnd == std::string::npos)
        return;
    const std::string value = ToSlashes(opening.substr(valueStart, valueEnd - valueStart));
    const std::size_t slash = value.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "" : value.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? value : value.substr(slash + 1);
    const auto found = index.find(LowerAscii(fileName));
    if (found == index.end())
        return;
    opening.replace(valueStart, valueEnd - valueStart, folderPart + found->second->ImageFileName);
}

// The opening text for one tag of the body (possibly empty).
std::string Fb2OpeningText(const THTMLItem& tag, const std::string& name, const TBodyState& state,
                           const TBinaryIndex& index, std::string_view folderName) {
    // ConvertFb2Body moves the counters before it calls this function, so the depth seen here
    // already includes the effect of the current tag.
    if (name == "br" && state.DivDepth == 0)
        return {};
    const bool dropped =
        IsRemovedWrapper(name) || ((state.InTitle || state.InSubtitle) && !IsTitleTag(name));
    if (dropped) {
        // A vanished section, or a paragraph inside a title, still holds the
        // target of the links to its id.
        const std::string_view id = IdOf(tag);
        // A closing tag is no link target. An opening one such as a section with the id "n1"
        // leaves an empty anchor with that id, so links to "#n1" still arrive.
        if (id.empty() || name.starts_with('/'))
            return {};
        return "<a id=" + QuoteValue("id", id) + "></a>";
    }

    std::string attributes;
    if (!tag.Params().empty()) {
        if (name == "image")
            attributes = ImageSource(tag, index, folderName);
        else if (name == "a")
            attributes = LinkAttributes(tag);
        else
            attributes = AllAttributes(tag);
    }
    if (name == "p") {
        // ParagraphClass puts a class in place of the whole attribute text, so the id would be
        // lost here and is added again afterwards.
        attributes = ParagraphClass(name, state.TableDepth, attributes);
        const std::string_view id = IdOf(tag);
        if (!id.empty())
            attributes += " id=" + QuoteValue("id", id);
    }

    std::string mapped;
    // A title at section depth 3 becomes h3 and a subtitle there h4. A title outside the sections,
    // at depth 0, becomes h1, and from depth 6 on both are h6. The closing tag repeats the
    // calculation, so the pair matches as long as no section opens or closes inside the title.
    const int depth = std::clamp<int>(state.SectionDepth, 1, 6);
    const int subDepth = std::min(depth + 1, 6);
    if (name == "title")
        mapped = "h" + std::to_string(depth);
    else if (name == "/title")
        mapped = "/h" + std::to_string(depth);
    else if (name == "subtitle")
        mapped = "h" + std::to_string(subDepth);
    else if (name == "/subtitle")
        mapped = "/h" + std::to_string(subDepth);
    else
        mapped = MappedName(name);

    const std::string inner = mapped + " " + attributes;
    // Trimming removes the blank left behind when there are no attributes: emphasis gives "<i>"
    // and not "<i >".
    std::string opening = "<" + std::string(Trim(inner)) + ">";
    opening = ReplaceDefinitionTags(opening);
    if (name == "description")
        opening = "<!--\r" + opening;
    else if (name == "/description")
        opening += "\r -->";
    // An image already has its file name from ImageSource. A second lookup could go wrong, as the
    // file name of one binary may equal the id of another.
    if (name != "image")
        FixImageName(opening, index);
    return opening;
}

// Every "from" (ASCII letters in any case) replaced by "to", left to right.
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to) {
    // The text to find must not be empty, as its first character is read. Replaced text is not
    // searched again, so three LF CR pairs in a row shrink to two and not to one.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t hit = text.find(from.front(), at);
        if (hit == std::string_view::npos || text.size() - hit < from.size()) {
            out.append(text.substr(at));
            break;
        }
        if (SameTextAscii(text.substr(hit, from.size()), from)) {
            out.append(text.substr(at, hit - at));
            out.append(to);
            at = hit + from.size();
        } else {
            out.append(text.substr(at, hit + 1 - at));
            at = hit + 1;
        }
    }
    return out;
}

std::string LastComponent(std::string_view folder) {
    // Trailing slashes go first, so "out/book/" gives "book" and not an empty name.
    while (folder.ends_with('/'))
        folder.remove_suffix(1);
    const std::size_t slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

} // namespace

void TFictionBookLog::Add(const std::string& line) const {
    // A list for held lines takes precedence over Quiet: with both set the line is still kept in
    // the list and does not reach the log.
    if (Held)
        Held->push_back(line);
    else if (!Quiet)
        AddLogLine(line);
}

std::string ReadFictionBookText(const std::string& path) {
    return ReadFictionBookText(path, TFictionBookLog{path});
}

bool ReadFictionBookBytes(const std::string& path, std::string& bytes, const TFictionBookLog& log) {
    // Whatever is not a .zip is read as a plain file. Callers that accept just the two book
    // extensions check that before they come here.
    return LowerAscii(ExtractFileExt(path)) == ".zip" ? ReadFirstFb2Entry(path, bytes, log)
                                                      : ReadPlainFile(path, bytes, log);
}

std::string ReadFictionBookText(const std::string& path, const TFictionBookLog& log) {
    // Another extension returns an empty text without a log line, while the failures below are
    // logged. The caller sees an empty string in both cases.
    if (!HasFictionBookExtension(path))
        return {};
    std::string bytes;
    if (!ReadFictionBookBytes(path, bytes, log))
        return {};
    if (bytes.empty()) {
        log.Add(log.Name + " : the book is empty");
        return {};
    }
    return FictionBookTextOf(bytes, log);
}

std::string FictionBookTextOf(const std::string& path, std::string_view bytes) {
    return FictionBookTextOf(bytes, TFictionBookLog{path});
}

std::string FictionBookTextOf(std::string_view bytes, const TFictionBookLog& log) {
    return PrepareLines(DecodeFictionBook(bytes, log));
}

std::string ExtractFb2Binaries(TStyleTable& styles, std::vector<TBinaryObj>& binaries,
                               std::string_view text) {
    // First stage. The list of binaries is added to and not cleared, and the file names of entries
    // already in it are reserved below so that new pictures can not take them.
    styles.ResetStyles();
    THTMLParser parser;
    parser.LoadDocument(std::string(text));
    parser.Parse();
    if (parser.Count() == 0)
        return {};

    std::unordered_set<std::string> usedNames;
    for (const TBinaryObj& binary : binaries)
        usedNames.insert(LowerAscii(binary.ImageFileName));

    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::string out;
    out.reserve(text.size());
    bool inBinary = false;
    TBinaryObj current;
    // An index and not a pointer, because push_back may move the entries to new memory.
    std::size_t currentIndex = none; // the entry that receives the binary's text
    for (const THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            const std::string name = LowerAscii(item.Name());
            if (name == "binary") {
                // A self-closed binary holds nothing and opens nothing.
                inBinary = !item.View().ends_with('/');
                // Starting a binary resets whatever the one before left behind, so one without an
                // id or content type does not inherit them, even if the earlier element was never
                // closed.
                current = TBinaryObj{};
                currentIndex = none;
                for (const THTMLParam& param : item.Params()) {
                    const std::string paramName = LowerAscii(param.Name);
                    if (paramName == "content-type")
                        current.ContentType = param.Value;
                    else if (paramName == "id")
                        current.Id = param.Value;
                }
            } else if (name == "/binary") {
                inBinary = false;
                current = TBinaryObj{};
                currentIndex = none;
            }
            // Drops tags inside a binary as well. The closing tag has to be named here because it
            // has just cleared inBinary and would otherwise be written to the page.
            if (inBinary || name == "/binary")
                continue;
            // FictionBook's inline style element is no style sheet: as a span
            // its text stays text and its inner tags are read as tags.
            if (name == "style")
                out += "<span>";
            else if (name == "/style")
                out += "</span>";
            else
                out += WriteFb2Tag(item);
        } else if (item.IsText()) {
            // Empty text must not reach the branch below, where it would create a picture entry
            // without data.
            if (item.View().empty())
                continue;
            if (!inBinary) {
                out += item.View();
            } else if (currentIndex == none) {
                // The entry is made at the first text and not at the opening tag, since its file
                // name depends on the id, the content type and the first bytes of the data. A
                // binary without text thus adds no entry and uses up no name.
                current.Base64Text = item.View();
                current.ImageFileName = BinaryFileName(current, usedNames);
                binaries.push_back(current);
                currentIndex = binaries.size() - 1;
            } else {
                // Text split by a comment inside the element is one picture.
                binaries[currentIndex].Base64Text += item.View();
            }
        } else if (item.IsComment() && !inBinary) {
            out += "<!--";
            out += item.View();
            out += "-->";
        }
    }
    return out;
}

std::string ConvertFb2Body(TStyleTable& styles, TTagStack& stack,
                           const std::vector<TBinaryObj>& binaries, std::string_view text,
                           const std::string& imageFolder) {
    // Second stage. The binaries must already carry their final file names, and of the image
    // folder only the last component goes into the page, so the page has to stand beside that
    // folder for its references to work.
    styles.ResetStyles();
    stack.ResetTagSets();
    THTMLParser parser;
    parser.LoadDocument(std::string(text));
    parser.Parse();
    if (parser.Count() == 0)
        return {};

    const TBinaryIndex index = IndexBinaries(binaries);
    const std::string folderName = LastComponent(imageFolder);
    std::string out;
    // Room for a quarter more than the input, because mapped tags grow: "cite" turns into a div
    // with a class.
    out.reserve(text.size() + text.size() / 4);
    TScriptAndStyle skipped;
    TBodyState state;
    bool inDescription = false;

    for (const THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            std::string name = LowerAscii(item.Name());
            // Comes before the tests on the name, since it may clear the name and it sets the
            // state that Inside reports below.
            skipped.Tag(name, styles);
            // The counters move before the tag is written, so the title of the first section sees
            // depth 1.
            if (name == "table") {
                Step(state.TableDepth, 1);
            } else if (name == "/table") {
                Step(state.TableDepth, -1);
            } else if (name == "div") {
                Step(state.DivDepth, 1);
            } else if (name == "/div") {
                Step(state.DivDepth, -1);
            } else if (name == "section") {
                Step(state.SectionDepth, 1);
            } else if (name == "/section") {
                Step(state.SectionDepth, -1);
            } else if (name == "title" || name == "subtitle") {
                (name == "title" ? state.InTitle : state.InSubtitle) = true;
                state.TitleParagraphs = 0;
            } else if (name == "/title") {
                state.InTitle = false;
            } else if (name == "/subtitle") {
                state.InSubtitle = false;
            }
            // A self-closed binary passes the first stage as an ordinary tag, so binary tags are
            // dropped here too.
            if (skipped.Inside() || name.empty() || name == "binary" || name == "/binary")
                continue;
            // The description is written as a comment; one left open would hide
            // every body after it.
            if (name == "description") {
                inDescription = true;
            } else if (name == "/description") {
                inDescription = false;
            } else if (name == "body" && inDescription) {
                inDescription = false;
                out += "\r -->";
            }
            // The paragraphs of a title become one heading: keep their texts apart.
            if ((state.InTitle || state.InSubtitle) && name == "p" && state.TitleParagraphs++ > 0)
                out += ' ';
            out += LineBreakBefore(name);
            out += Fb2OpeningText(item, name, state, index, folderName);
            continue;
        }
        if (skipped.TakeContent(item))
            continue;
        // Comments are not carried over. The description is itself written inside a comment, and
        // the end of an inner one would close it early.
        if (item.IsText())
            out += item.View();
    }

    std::string page = "<html>\r";
    // The text's references stay as the book wrote them: the page is read as
    // markup again, so turning "&amp;" into "&" here would decode it twice.
    page += ReplaceAllNoCase(out, "\n\r\n\r", "\n\r");
    page += "\r</html>";
    return page;
}

std::string FictionBookPage(std::string_view text, const std::string& imageFolder,
                            std::vector<TBinaryObj>& binaries) {
    TStyleTable styles;
    TTagStack stack;
    // The first stage fills the binaries and names them, and the second reads those names through
    // an index of pointers, so the list must not change between the two or during the second.
    const std::string body = PrepareLines(ExtractFb2Binaries(styles, binaries, text));
    return ConvertFb2Body(styles, stack, binaries, body, imageFolder);
}

bool IsUtf8Declared(const THTMLItem& tag) {
    // Without an encoding parameter the answer is yes, as UTF-8 is the default of XML. If there
    // are several, the last one counts.
    bool utf8 = true;
    for (const THTMLParam& param : tag.Params()) {
        if (param.Name != "encoding")
            continue;
        std::string value = LowerAscii(param.Value);
        // The closing "?>" of the declaration can leave its question mark in the value, so utf-8"?
        // is cut back to utf-8 before comparing.
        const std::size_t trace = value.find("\"?");
        if (trace != std::string::npos)
            value.erase(trace);
        utf8 = value == "utf-8";
    }
    return utf8;
}

namespace {

// Follows a FictionBook text item by item and keeps what its description
// says, and the data of the picture its cover page names.
class TFictionBookHeadReader {
public:
    // False once the cover's picture data is read: nothing after it is needed.
    bool Take(const THTMLItem& item) {
        // A tag just changes the state, so reading goes on after it. Text can end the reading,
        // once it was the cover's data.
        if (item.IsTag()) {
            Tag(item);
            return true;
        }
        if (!item.IsText() || item.View().empty())
            return true;
        return Text(item.View());
    }

    // True while the cover page names a picture whose data is not read yet.
    bool NeedsCoverData() const { return !CoverReference.empty() && Head.CoverImageBase64.empty(); }

    TFBHeadInfo Finish() {
        // "en-US" would leave "en-": the region part is no language.
        const std::string_view language = Trim(Lang);
        // "en-US" is cut to "en" and "ru_RU" to "ru"; a value without a separator is kept up to
        // the limit of 3.
        if (!language.empty())
            Head.BookLang = Utf8Left(language.substr(0, language.find_first_of("-_")), 3);
        Head.CoverImageName = PlainFileName(Head.CoverImageName);
        // Set for any book that got this far, even if its description was empty, so the caller can
        // tell it from a book that could not be read. The head is then moved out, after which the
        // reader must not be used again.
        Head.HasText = true;
        return std::move(Head);
    }

private:
    void Tag(const THTMLItem& item) {
        // Closing tags are remembered too. Text after the end of the book title thus finds
        // "/book-title" here and is not taken for the title.
        LastTag = LowerAscii(item.Name());
        const std::string_view name = LastTag;
        // Runs before the others because it updates InCoverPage, which is tested below for this
        // same tag.
        SectionTag(name);
        AuthorTag(name);
        BinaryTag(name, item);
        if (InCoverPage && name != "coverpage")
            CoverPageTag(name, item);
    }

    void SectionTag(std::string_view name) {
        if (name == "description" || name == "/description") {
            InDescription = name == "description";
        } else if (name == "title-info" || name == "/title-info") {
            InTitleInfo = name == "title-info";
        } else if (name == "document-info" || name == "/document-info") {
            InDocumentInfo = name == "document-info";
        } else if (InDescription && (name == "annotation" || name == "/annotation")) {
            // Taken inside the description only, because sections of the body may have annotations
            // of their own. An opening tag starts the text afresh.
            InAnnotation = name == "annotation";
            if (InAnnotation)
                Head.Annotation.clear();
        } else if (name == "coverpage" || name == "/coverpage") {
            InCoverPage = name == "coverpage";
            if (InCoverPage)
                Head.CoverImageName.clear();
        }
    }

    void AuthorTag(std::string_view name) {
        if (name == "author") {
            InAuthor = true;
            FirstName.clear();
            MiddleName.clear();
            LastName.clear();
        } else if (name == "/author") {
            InAuthor = false;
            // Text fills the name parts only inside title-info, so an author from document-info,
            // usually the maker of the file, arrives here with empty names and adds nothing.
            // Several authors are joined as "Last First Middle; Last First Middle".
            if (!FirstName.empty() || !MiddleName.empty() || !LastName.empty()) {
                if (!Head.Authors.empty())
                    Head.Authors += "; ";
                Head.Authors += LastName + " " + FirstName + " " + MiddleName;
            }
        }
    }

    void BinaryTag(std::string_view name, const THTMLItem& item) {
        if (name == "binary") {
            if (!Head.CoverImageBase64.empty())
                return;
            std::string_view id;
            bool hasId = false;
            for (const THTMLParam& param : item.Params()) {
                if (LowerAscii(param.Name) == "id") {
                    id = param.Value;
                    hasId = true;
                }
            }
            // The comparison is exact, including case, as both sides come from the book's own text
            // and not from the first stage. It can succeed only if the cover page was read before
            // the binary, which is the usual order of a FictionBook.
            InCoverBinary = hasId && !CoverReference.empty() && id == CoverReference;
        } else if (name == "/binary") {
            InCoverBinary = false;
        }
    }

    void CoverPageTag(std::string_view name, const THTMLItem& item) {
        std::string reference;
        for (const THTMLParam& param : item.Params())
            if (IsLinkName(CompactName(param.Name)))
                reference = LinkTarget(param.Value);
        // Any tag in the cover page may contribute to the name, whereas the reference used to find
        // the data comes from an image tag alone. Tags without a link add an empty string.
        Head.CoverImageName += reference;
        if (name == "image")
            CoverReference = reference;
    }

    bool Text(std::string_view text) {
        // Asked before the rest, as the text of the cover's binary belongs to no other field.
        // Returning false lets ReadItems stop without going through the remaining items.
        if (InCoverBinary) {
            Head.CoverImageBase64 = text;
            return false;
        }
        if (InDescription && InTitleInfo) {
            if (InAuthor) {
                if (LastTag == "first-name")
                    FirstName = text;
                else if (LastTag == "middle-name")
                    MiddleName = text;
                else if (LastTag == "last-name")
                    LastName = text;
            } else if (LastTag == "book-title") {
                Head.BookTitle = text;
            } else if (LastTag == "lang") {
                Lang = text;
            }
        }
        // An author in document-info can have an id element as well, so text inside an author is
        // passed over. The first id that is not blank is kept.
        if (InDescription && InDocumentInfo && !InAuthor && LastTag == "id" &&
            Head.DocumentId.empty())
            Head.DocumentId = Trim(text);
        if (InDescription && InAnnotation) {
            // The blank keeps neighbouring paragraphs from running together, so a non-empty
            // annotation starts with one.
            Head.Annotation += ' ';
            Head.Annotation += text;
        }
        return true;
    }

    TFBHeadInfo Head;
    std::string LastTag;
    bool InDescription = false, InTitleInfo = false, InAnnotation = false, InDocumentInfo = false;
    bool InCoverPage = false, InAuthor = false, InCoverBinary = false;
    std::string FirstName, MiddleName, LastName;
    std::string Lang;
    std::string CoverReference;
};

} // namespace

namespace {

// Feeds the items of text to the reader; false once it needs nothing more.
bool ReadItems(TFictionBookHeadReader& reader, std::string text) {
    // The tokenizer reads a text without "<body" as plain text; a piece cut
    // out of a book gets one at its end, which the reader passes over.
    if (text.find("<body") == std::string::npos)
        text += "<body>";
    THTMLParser parser;
    parser.LoadDocument(std::move(text));
    parser.Parse();
    for (const THTMLItem& item : parser.Items())
        if (!reader.Take(item))
            return false;
    return true;
}

bool IsAsciiText(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The head without decoding and tokenizing the whole book: its description,
// then only the binary elements, which the cover's data is one of. Both are
// cut from the bytes where markup is ASCII, so they decode as the whole book
// would. Nothing when the book is not laid out that way.
std::optional<TFBHeadInfo> ReadHeadQuickly(std::string_view bytes, const TFictionBookLog& log) {
    // The searches below look for ASCII bytes, which do not stand side by side in a 16-bit text;
    // such a book takes the full path.
    const std::string_view form = DetectUnicodeForm(bytes).Charset;
    if (!form.empty() && form != "utf-8")
        return std::nullopt;
    constexpr std::string_view DescriptionEnd = "</description>";
    const std::size_t descriptionEnd = bytes.find(DescriptionEnd);
    if (descriptionEnd == std::string_view::npos)
        return std::nullopt;
    // The piece starts at the first byte of the file, so it includes the XML declaration and is
    // decoded by the same label as the whole book.
    const std::string_view description = bytes.substr(0, descriptionEnd + DescriptionEnd.size());
    const std::string text = FictionBookTextOf(description, log);
    if (text.empty())
        return std::nullopt;
    TFictionBookHeadReader reader;
    // The binaries are visited only if the cover page named a picture. The reader keeps its state
    // between calls, so it still knows the reference taken from the description when the elements
    // are fed to it one at a time.
    if (ReadItems(reader, text) && reader.NeedsCoverData()) {
        constexpr std::string_view BinaryStart = "<binary", BinaryEnd = "</binary>";
        std::size_t at = bytes.find(BinaryStart, description.size());
        while (at != std::string_view::npos) {
            const std::size_t end = bytes.find(BinaryEnd, at);
            if (end == std::string_view::npos)
                break;
            const std::string_view element = bytes.substr(at, end + BinaryEnd.size() - at);
            // A cut-out element carries no declaration, so it can be used undecoded only when it
            // is pure ASCII. Otherwise the work so far is given up and the caller reads the whole
            // book.
            if (!IsAsciiText(element))
                return std::nullopt;
            // False means the cover's data has been read, so the remaining pictures need not be
            // searched.
            if (!ReadItems(reader, PrepareLines(element)))
                break;
            at = bytes.find(BinaryStart, end);
        }
    }
    return reader.Finish();
}

} // namespace

TFBHeadInfo FictionBookHeadOf(std::string_view bytes, const TFictionBookLog& log) {
    if (bytes.empty())
        return {};
    // The quick way returns nothing if the layout does not suit it, and the whole book is then
    // decoded and read with a new reader, free of anything half read.
    if (std::optional<TFBHeadInfo> head = ReadHeadQuickly(bytes, log))
        return std::move(*head);
    const std::string text = FictionBookTextOf(bytes, log);
    if (text.empty())
        return {};
    TFictionBookHeadReader reader;
    ReadItems(reader, text);
    return reader.Finish();
}

TFBHeadInfo ReadFictionBookHead(const std::string& path, const std::string* text) {
    if (!HasFictionBookExtension(path))
        return {};
    // A caller that already has the decoded text passes it and the file is not opened again; with
    // a null pointer the book is read from disk here.
    if (text == nullptr) {
        // The conversion of the source reports what is wrong with its text.
        const TFictionBookLog quiet{path, true};
        std::string bytes;
        if (!ReadFictionBookBytes(path, bytes, quiet))
            return {};
        return FictionBookHeadOf(bytes, quiet);
    }
    if (text->empty())
        return {};
    TFictionBookHeadReader reader;
    ReadItems(reader, *text);
    return reader.Finish();
}

namespace {

std::string BinaryInLog(const TBinaryObj& binary, const std::string& folder,
                        const std::string& sourceName) {
    return (sourceName.empty() ? folder : sourceName) + " : picture " +
           LoggedReference(binary.ImageFileName);
}

// The picture's bytes, or none with a log line when nothing usable decodes.
std::optional<std::string> DecodeBinary(const TBinaryObj& binary, const std::string& what) {
    // The name is about to be joined to a folder path, and the binary may have been filled by a
    // caller outside this conversion, so it is checked again here.
    if (!IsPlainFileName(binary.ImageFileName)) {
        AddLogLine(what + " : not a plain file name, picture skipped");
        return std::nullopt;
    }
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::string joined;
    joined.reserve(binary.Base64Text.size());
    bool broken = false;
    // XML lets Base64 text be laid out with any white space.
    for (const char c : binary.Base64Text) {
        if (IsBlank(c))
            continue;
        // A foreign character does not stop the picture. It is noted for the log, and the decoder
        // makes what it can of the text.
        if (alphabet.find(c) == std::string_view::npos)
            broken = true;
        joined += c;
    }
    // The cap of page pictures, judged before decoding.
    if (joined.size() / 4 * 3 > MaxForeignPictureSize + 3) {
        AddLogLine(what + " : over " + std::to_string(MaxForeignPictureSize >> 20) +
                   " MB, picture skipped");
        return std::nullopt;
    }
    std::string bytes = DecodeBase64(joined);
    if (bytes.empty()) {
        AddLogLine(what + " : no picture data, picture skipped");
        return std::nullopt;
    }
    if (broken)
        AddLogLine(what + " : damaged Base64 text, written as far as it decodes");
    return bytes;
}

bool WriteBinaryBytes(const std::string& bytes, const std::string& path, const std::string& what) {
    if (WriteFileBytes(path, bytes))
        return true;
    AddLogLine(what + " can not create");
    return false;
}

} // namespace

bool WriteBinaryFile(const TBinaryObj& binary, const std::string& folder,
                     const std::string& sourceName) {
    const std::string what = BinaryInLog(binary, folder, sourceName);
    const std::optional<std::string> bytes = DecodeBinary(binary, what);
    // Writes into a folder that must already exist. False covers both a picture that was skipped
    // and one that could not be written, and the log says which.
    return bytes &&
           WriteBinaryBytes(*bytes, (fs::path(folder) / binary.ImageFileName).string(), what);
}

TResultOf<std::string> FictionBookWorkingPage(std::string_view text, const std::string& imageFolder,
                                              const std::string& name,
                                              const std::function<bool()>& folderReady,
                                              TMemoryFiles* held) {
    if (text.empty())
        return TResult::Failed(name + " : no FictionBook text could be read");
    std::vector<TBinaryObj> binaries;
    std::string page = PrepareLines(FictionBookPage(text, imageFolder, binaries));
    // Only what the page shows is written: a cover held in the description
    // alone goes into the book from the book's information.
    std::erase_if(binaries, [&page](const TBinaryObj& binary) {
        // The slash in front matches the way ImageSource joins folder and name, and keeps "1.png"
        // from being found inside "/cover1.png".
        return page.find("/" + binary.ImageFileName) == std::string::npos;
    });
    // Each picture decoded once (their names are unique): held when it may
    // be, else written to disk.
    std::vector<std::pair<const TBinaryObj*, std::string>> onDisk;
    // From here on the list must stay as it is, because onDisk stores pointers to its entries.
    for (const TBinaryObj& binary : binaries) {
        std::optional<std::string> bytes =
            DecodeBinary(binary, BinaryInLog(binary, imageFolder, name));
        if (bytes && !(held && held->Put((fs::path(imageFolder) / binary.ImageFileName).string(),
                                         std::move(*bytes))))
            onDisk.emplace_back(&binary, std::move(*bytes));
    }
    // The folder is asked for only when a picture really has to go to disk, so a book without
    // pictures, or with all of them held in memory, leaves no empty folder.
    if (!onDisk.empty()) {
        std::error_code error;
        if (!folderReady || folderReady())
            fs::create_directories(imageFolder, error);
        // The folder itself is tested and not the result of creating it, since create_directories
        // also returns false when the folder was there before. A picture that fails to be written
        // is logged and does not fail the page.
        if (fs::is_directory(imageFolder, error)) {
            for (const auto& [binary, bytes] : onDisk)
                WriteBinaryBytes(bytes, (fs::path(imageFolder) / binary->ImageFileName).string(),
                                 BinaryInLog(*binary, imageFolder, name));
        } else {
            AddLogLine(name + " : the folder for its pictures " + imageFolder + " can not create");
        }
    }
    return page;
}

TResult ConvertFictionBook(const std::string& workingPath, const std::string& sourceName) {
    const std::string name = sourceName.empty() ? workingPath : sourceName;
    // For "work/book.fb2" the pictures go to "work/book" and the page to "work/book.htm", so its
    // references of the form "book/cover.jpg" resolve from where it stands. A source that can not
    // be read arrives as empty text and becomes the failure returned below.
    TResultOf<std::string> page =
        FictionBookWorkingPage(ReadFictionBookText(workingPath, TFictionBookLog{name}),
                               ChangeFileExt(workingPath, ""), name);
    if (!page)
        return page.Result();
    const std::string pagePath = ChangeFileExt(workingPath, ".htm");
    if (!WriteFileBytes(pagePath, page.Value()))
        return TResult::Failed(pagePath + " can not create");
    return TResult::Ok();
}

} // namespace qm
