/*
 * Measures the throughput of HTML parsing, line-break preparation and Base64 decoding with Google
 * Benchmark. The parsing and line-break runs take their input from one page generator, while the
 * decoding run builds its own bytes. Input is built before the timed loop, and each result's data
 * pointer goes to DoNotOptimize so the work can't be dropped. Bytes processed are iterations times
 * input size, so the reported rates refer to input consumed, not output produced.
 */
#include "markup/Base64Unit.h"
#include "markup/HTMLPars.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// A page in the shape converters see: paragraphs with classed spans and
// links, comments, a script and a style sheet, CR LF line ends.
std::string MakePage(std::size_t bytes) {
    std::string page =
        "<html>\r\n<head><title>Bench</title>\r\n"
        "<style type=\"text/css\">p.usual { margin: 0 } a > b { x: \"<\" }</style>\r\n"
        "<script type='text/javascript'>if (a < b && c > d) s = \"</p>\";</script>\r\n"
        "</head>\r\n<body class=\"book\">\r\n";
    int n = 0;
    // The size is checked only before a whole paragraph is added, so the page ends somewhat above
    // the requested bytes, closing tags included.
    while (page.size() < bytes) {
        page += "<p class=\"usual\" id=\"p" + std::to_string(n) +
                "\">Lorem ipsum dolor sit amet, <span class='bold' style=\"font-weight: bold\">"
                "consectetur</span> adipiscing elit, <a href=\"chapter2.html#n" +
                std::to_string(n) +
                "\" title=\"a &amp; b\">sed do</a> eiusmod tempor incididunt ut labore.</p>\r\n";
        // True for n = 0 as well, so even a tiny nonzero size gets one comment, image and break;
        // after that every twentieth paragraph does.
        if (n % 20 == 0)
            page += "<!-- section " + std::to_string(n) + " -->\r\n<img src=\"images/pic" +
                    std::to_string(n) + ".jpg\" alt='' />\r\n<br/>\r\n";
        ++n;
    }
    page += "</body>\r\n</html>\r\n";
    return page;
}

void BM_HTMLParse(benchmark::State& state) {
    const std::string page = MakePage(static_cast<std::size_t>(state.range(0)));
    // One parser serves all iterations and the document is loaded once, so loading stays outside
    // the timing.
    qm::THTMLParser parser;
    parser.LoadDocument(page);
    for (auto _ : state) {
        parser.Parse();
        benchmark::DoNotOptimize(parser.Items().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
    // Items from the last parse alone, a plain count rather than a rate.
    state.counters["items"] = static_cast<double>(parser.Count());
}
// The arguments are page sizes in bytes: 8 << 20 is 8 MiB, 48 << 20 is 48 MiB.
BENCHMARK(BM_HTMLParse)->Arg(8 << 20)->Arg(48 << 20)->Unit(benchmark::kMillisecond);

// As converters use it: a new parser per document, so the item lists grow
// from nothing each time.
void BM_HTMLParseFresh(benchmark::State& state) {
    const std::string page = MakePage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto parser = std::make_unique<qm::THTMLParser>();
        parser->LoadDocument(page);
        state.ResumeTiming();
        parser->Parse();
        benchmark::DoNotOptimize(parser->Items().data());
        // Freeing the parser is kept out of the timing too; the clock must run again before the
        // iteration ends.
        state.PauseTiming();
        parser.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_HTMLParseFresh)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_PrepareLines(benchmark::State& state) {
    std::string page = MakePage(8 << 20);
    for (auto& c : page)
        if (c == '\r')
            c = '\n'; // every break becomes a bare LF pair to rewrite
    for (auto _ : state) {
        std::string prepared = qm::PrepareLines(page);
        benchmark::DoNotOptimize(prepared.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_PrepareLines)->Unit(benchmark::kMillisecond);

void BM_DecodeBase64(benchmark::State& state) {
    std::string bytes;
    for (int i = 0; i < (3 << 20); ++i)
        bytes.push_back(static_cast<char>(i * 131 + (i >> 7)));
    const std::string encoded = qm::EncodeBase64(bytes);
    std::string wrapped; // as stored in books: lines of 76 characters
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.substr(i, 76) + "\r\n";
    for (auto _ : state) {
        std::string decoded = qm::DecodeBase64(wrapped);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(wrapped.size()));
}
BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);

} // namespace
