// Build-time tool: deflates one bundled file so that packing a book need not.
// qm_deflate INPUT DEFLATED INFO writes the raw deflate stream of INPUT to
// DEFLATED and "CRC-32 of INPUT, CRC-32 of DEFLATED, size of DEFLATED" to INFO.

#include "resources/RawDeflate.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool WriteAll(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm_deflate INPUT DEFLATED INFO\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    if (!in || in.bad()) {
        std::fprintf(stderr, "qm_deflate: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string data = bytes.str();
    std::string deflated;
    if (!qm::RawDeflate(data, deflated)) {
        std::fprintf(stderr, "qm_deflate: cannot deflate %s\n", argv[1]);
        return 1;
    }
    char info[64];
    std::snprintf(info, sizeof info, "0x%08x 0x%08x %zu\n", qm::Crc32(data), qm::Crc32(deflated),
                  deflated.size());
    if (!WriteAll(argv[2], deflated) || !WriteAll(argv[3], info)) {
        std::fprintf(stderr, "qm_deflate: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
