// Arbitrary bytes through the picture header reader, from memory and from a
// file: both must end, agree, and never claim a side of no pixels.

#include "app/PictureHeader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One file for the whole run, rewritten for each input and removed at exit.
struct TScratchFile {
    std::string Path = "/tmp/picture-header-fuzz-" + std::to_string(::getpid());
    ~TScratchFile() { std::remove(Path.c_str()); }
};

const std::string& ScratchFile() {
    static const TScratchFile File;
    return File.Path;
}

bool SameHeader(const std::optional<qm::TPictureHeader>& a,
                const std::optional<qm::TPictureHeader>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->Kind == b->Kind && a->Width == b->Width && a->Height == b->Height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto fromMemory = qm::ReadPictureHeader(bytes);
    if (fromMemory && (fromMemory->Width < 1 || fromMemory->Height < 1))
        __builtin_trap();

    if (std::FILE* file = std::fopen(ScratchFile().c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, file) == size;
        const bool closed = std::fclose(file) == 0;
        if (written && closed && !SameHeader(fromMemory, qm::ReadPictureHeaderFile(ScratchFile())))
            __builtin_trap();
    }
    return 0;
}
