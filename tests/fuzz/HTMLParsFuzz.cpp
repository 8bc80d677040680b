// Arbitrary bytes through the tokenizer (raw and line-prepared) and the
// Base64 decoder. Every view is read in full so that one reaching outside
// the document is caught by the address sanitizer.

#include "markup/Base64Unit.h"
#include "markup/HTMLPars.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::size_t Touch(std::string_view view) {
    std::size_t sum = view.size();
    for (const char c : view)
        sum += static_cast<unsigned char>(c);
    return sum;
}

std::size_t ParseAndTouch(std::string text) {
    qm::THTMLParser parser;
    std::size_t errors = 0;
    parser.OnError = [&errors](const std::string& message, const std::string& context) {
        errors += message.size() + context.size();
    };
    parser.LoadDocument(std::move(text));
    parser.Parse();
    std::size_t sum = errors;
    for (const qm::THTMLItem& item : parser.Items()) {
        sum += Touch(item.View()) + Touch(item.Name()) + Touch(item.RawText());
        for (const qm::THTMLParam& param : item.Params())
            sum += Touch(param.Name) + Touch(param.Value);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    volatile std::size_t sink = 0;
    sink = sink + ParseAndTouch(std::string(bytes));
    sink = sink + ParseAndTouch(qm::PrepareLines(bytes));
    // Make the probe pass so that the tag scanner sees most inputs.
    sink = sink + ParseAndTouch("<html>" + std::string(bytes));
    const std::string decoded = qm::DecodeBase64(bytes);
    sink = sink + decoded.size();
    if (size % 4 == 0 && bytes.find_first_not_of(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
                             std::string_view::npos) {
        // Unpadded alphabet text decodes and re-encodes to itself.
        if (qm::EncodeBase64(decoded) != bytes)
            __builtin_trap();
    }
    return 0;
}
