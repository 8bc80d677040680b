// Arbitrary bytes as a FictionBook file: decoded, its description read, its
// pictures taken out and its body rewritten as a working page, which then
// goes through the fixer as a book's page. Picture names must be plain and
// unique, as they become file names, and the page must parse as XML.

#include "FuzzSupport.h"
#include "markup/Base64Unit.h"
#include "markup/UToXHTMLConvert.h"
#include "markup/XhtmlFixer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

bool IsPlainName(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string path = "/nonexistent/book.fb2";
    const std::string text = qm::FictionBookTextOf(path, input);

    const qm::TFBHeadInfo head = qm::ReadFictionBookHead(path, &text);
    if (!head.CoverImageName.empty() && !IsPlainName(head.CoverImageName))
        qmfuzz::Fail("the cover's name is no plain file name", input, head.CoverImageName);
    volatile std::size_t sink = qm::DecodeBase64(head.CoverImageBase64).size();

    std::vector<qm::TBinaryObj> binaries;
    const std::string page = qm::FictionBookPage(text, "/nonexistent/book", binaries);
    std::unordered_set<std::string> names;
    for (const qm::TBinaryObj& binary : binaries) {
        if (!IsPlainName(binary.ImageFileName))
            qmfuzz::Fail("a picture's name is no plain file name", input, binary.ImageFileName);
        if (!names.insert(qm::LowerAscii(binary.ImageFileName)).second)
            qmfuzz::Fail("two pictures share a name", input, binary.ImageFileName);
        sink = sink + qm::DecodeBase64(binary.Base64Text).size();
    }

    qm::TXhtmlFixer fixer;
    const std::string out = fixer.FixPiece(qmfuzz::CollectedBody(qm::PrepareLines(page)));
    const qmfuzz::TParsedContent parsed = qmfuzz::ParseContent(out);
    if (!parsed.WellFormed && !parsed.TooDeep)
        qmfuzz::Fail("the book's page is not well-formed XML", input, out);
    qmfuzz::ForgetLog();
    return 0;
}
