#pragma once
// Tests that make their pictures with libvips start it themselves: the
// program reaches it only through its picture module.

#include "core/UImages.h"

#include <vips/vips8>

#include <stdexcept>

namespace qmtest {

// Started as the programs start it, without its add-on modules.
inline void StartVips() {
    static const bool Started = [] {
        qm::ConfinePictureLibrary();
        return VIPS_INIT("quillmint_tests") == 0;
    }();
    if (!Started)
        throw std::runtime_error("libvips could not be started");
}

} // namespace qmtest
