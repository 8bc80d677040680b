/*
 * Checks the memory budget at two levels: first the arithmetic of ConversionMemoryNeed and
 * MemoryRefusal on chosen sizes, then the real path, where a source file is measured against
 * AvailableMemory and the command-line program is run on it. An empty refusal means the conversion
 * may go ahead, and a non-empty one carries the reason. The last test depends on how much memory
 * the machine has free at that moment.
 */
#include "core/MemoryBudget.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(MemoryBudget, RefusesOnlyWhatTheFreeMemoryCannotHold) {
    struct TCase {
        std::uint64_t Source, Available;
        bool Refused;
    };
    // The last two rows pin the boundary: memory equal to the need is accepted, one byte less is
    // refused.
    const TCase cases[] = {
        {1 * MiB, 8192 * MiB, false},
        {200 * MiB, 8192 * MiB, false},
        {200 * MiB, 1024 * MiB, true},
        {0, 32 * MiB, true}, // not even the program's own share
        {100 * MiB, ConversionMemoryNeed(100 * MiB), false},
        {100 * MiB, ConversionMemoryNeed(100 * MiB) - 1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Source / MiB) + " MB with " +
                     std::to_string(c.Available / MiB) + " MB free");
        const std::string refusal = MemoryRefusal(c.Source, c.Available);
        EXPECT_EQ(!refusal.empty(), c.Refused) << refusal;
        if (c.Refused) {
            EXPECT_NE(refusal.find("MB of memory"), std::string::npos) << refusal;
        }
    }
    // The boundary rows compare the need with itself, so this gives it a floor of its own:
    // converting takes more memory than the source's size.
    EXPECT_GT(ConversionMemoryNeed(200 * MiB), 200 * MiB);
}

TEST(MemoryBudget, ReadsWhatTheKernelCallsAvailable) {
    const auto available = AvailableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

// A source larger than the machine could ever convert (sparse, so it costs no
// disk) is refused with its reason before any of it is read.
TEST(MemoryBudget, HugeSourceIsRefusedWithItsReason) {
    TScratchDir scratch;
    const fs::path source = scratch.Path() / "huge.fb2";
    WriteFile(source, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body><p>x</p>");
    const auto available = AvailableMemory();
    ASSERT_TRUE(available.has_value());
    // truncate extends the file to the size of the memory now available, so a need above the
    // source size cannot be met from that same amount.
    ASSERT_EQ(truncate(source.c_str(), static_cast<off_t>(*available)), 0);
    EXPECT_NE(SourceMemoryProblem(source.string()).find("MB of memory"), std::string::npos);

    fs::create_directories(scratch.Path() / "out");
    fs::create_directories(scratch.Path() / "home");
    const TSettingsHome home(scratch.Path() / "home");
    const TRunResult run =
        RunProgram({QM_BIN_DIR "/quillmint-cli", "--temp-dir", scratch.Path().string(), "-o",
                    (scratch.Path() / "out").string(), source.string()});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_NE(run.Err.find("huge.fb2"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("MB of memory"), std::string::npos) << run.Err;
    EXPECT_TRUE(fs::is_empty(scratch.Path() / "out"));
}

} // namespace
