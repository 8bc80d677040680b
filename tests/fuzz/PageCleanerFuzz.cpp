// Arbitrary bytes through the cleaner that turns an imported HTML page into
// the small working vocabulary, then on through the page tag writer and the
// fixer as a book's page: what comes out must parse as XML.

#include "FuzzSupport.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"
#include "markup/XhtmlFixer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qm::TStyleTable styles;
    qm::TTagStack stack;
    // The converter reads the whole file in lines before and writes it so after.
    const std::string cleaned =
        qm::PrepareLines(qm::CleanHtml(styles, stack, qm::PrepareLines(input)));
    qm::TXhtmlFixer fixer;
    const std::string out = fixer.FixPiece(qmfuzz::CollectedBody(cleaned));
    const qmfuzz::TParsedContent parsed = qmfuzz::ParseContent(out);
    if (!parsed.WellFormed && !parsed.TooDeep)
        qmfuzz::Fail("the cleaned page is not well-formed XML", input, out);
    qmfuzz::ForgetLog();
    return 0;
}
