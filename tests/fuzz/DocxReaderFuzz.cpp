// Arbitrary bytes as the parts of a .docx package, cut at "\n--\n": the main
// document, its relationships, styles, numbering, footnotes and the
// package's relationships. The page must be well-formed with unique ids, and
// every picture it names must be one the reader stored.

#include "FuzzSupport.h"
#include "wordimport/DocxReader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Each input takes one path: cut into parts, read through callbacks, then the resulting page
// checked from the outside in, body markers first, then XML form, ids and pictures. The later
// checks rely on the earlier ones having passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const char* const names[] = {"word/document.xml",  "word/_rels/document.xml.rels",
                                        "word/styles.xml",    "word/numbering.xml",
                                        "word/footnotes.xml", "_rels/.rels"};
    std::map<std::string, std::string> parts;
    std::size_t pos = 0;
    for (const char* name : names) {
        // The last piece leaves pos at size + 4, so the remaining names get no entry and the
        // reader sees those parts as absent. A separator at the very end leaves pos equal to size,
        // which still stores one empty part.
        if (pos > input.size())
            break;
        std::size_t end = input.find("\n--\n", pos);
        if (end == std::string_view::npos)
            end = input.size();
        parts[name] = std::string(input.substr(pos, end - pos));
        pos = end + 4;
    }
    // Every relationship target a document could name: a small picture.
    const qm::TPartReader reader = [&](const std::string& name) -> std::optional<std::string> {
        if (auto found = parts.find(name); found != parts.end())
            return found->second;
        // Only the eight-byte PNG signature is returned, so any media target resolves without the
        // input having to carry a picture.
        if (name.starts_with("word/media/"))
            return std::string("\x89PNG\r\n\x1a\n", 8);
        return std::nullopt;
    };
    std::set<std::string> stored;
    qm::TDocxReadOptions options;
    options.StorePicture = [&](const std::string&, const std::string& ext, const std::string&) {
        // The number is the set's size before the insert, so the first picture with ".png" becomes
        // "p0.png".
        std::string name = "p" + std::to_string(stored.size()) + ext;
        stored.insert(name);
        return name;
    };
    std::string html;
    const qm::TDocxOutcome outcome = qm::ReadDocxParts(reader, options, html);
    qmfuzz::ForgetLog();
    // Refusing the input is a valid result; only a page reported as read is checked.
    if (!outcome)
        return 0;
    const std::size_t body = html.find("<body>\n");
    const std::size_t bodyEnd = html.rfind("</body>");
    if (body == std::string::npos || bodyEnd == std::string::npos || bodyEnd < body)
        qmfuzz::Fail("the page has no body", input, html);
    // 7 is the length of "<body>\n". The two markers cannot overlap, so once bodyEnd is past body
    // the length cannot wrap below zero.
    const std::string_view content = std::string_view(html).substr(body + 7, bodyEnd - body - 7);
    const qmfuzz::TParsedContent parsed = qmfuzz::ParseContent(content);
    if (parsed.TooDeep)
        return 0;
    if (!parsed.WellFormed)
        qmfuzz::Fail("the page is not well-formed", input, html);
    std::set<std::string> ids;
    for (const std::string& id : parsed.Ids)
        if (!ids.insert(id).second)
            qmfuzz::Fail("an id is given twice", input, html);
    for (std::size_t at = html.find("<img src=\""); at != std::string::npos;
         at = html.find("<img src=\"", at + 1)) {
        // 10 is the length of the searched text: with at = 0 and "p0.png", end is 16 and the name
        // is the 6 characters from 10.
        const std::size_t end = html.find('"', at + 10);
        if (!stored.contains(html.substr(at + 10, end - at - 10)))
            qmfuzz::Fail("a picture the reader never stored", input, html);
    }
    return 0;
}
