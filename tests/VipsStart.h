#pragma once
// Tests that make their pictures with libvips start it themselves: the
// program reaches it only through its picture module.

#include <vips/vips8>

#include <stdexcept>

namespace qmtest {

inline void StartVips() {
    static const bool Started = VIPS_INIT("quillmint_tests") == 0;
    if (!Started)
        throw std::runtime_error("libvips could not be started");
}

} // namespace qmtest
