#pragma once
// Running an outside program under a time limit, tied to this process, and
// shut off from every file it was not handed.

#include <chrono>
#include <string>
#include <vector>

namespace qm {

// How one run of an outside program ended.
enum class TRunStatus { Exited, TimedOut, NotStarted, NotConfined };
struct TRunOutcome {
    TRunStatus Status = TRunStatus::NotStarted;
    int ExitCode = -1; // with Exited; a signal's death counts as -1
};

// What a confined program may reach besides the system's own programs,
// libraries, fonts and settings. The paths must exist.
struct TConfinement {
    std::vector<std::string> ReadOnly;  // files and folders
    std::vector<std::string> ReadWrite; // folders
    std::string TempDir;                // a private folder for its temporary files
};

// Which mechanism keeps a confined run from the rest of the machine.
enum class TConfinementKind { Namespaces, Landlock, None };

// The first executable of that name in the folders of PATH, or empty.
std::string FindProgramOnPath(const std::string& name);

// Runs argv[0] without a shell in a process group of its own, output
// discarded; the whole group is killed when the limit passes, and the
// program is killed when the thread that started it ends.
TRunOutcome RunWithTimeLimit(const std::vector<std::string>& argv, std::chrono::seconds limit);

// As RunWithTimeLimit, but the program sees only what the confinement lists:
// in a bubblewrap sandbox where the machine allows one, else under a Landlock
// rule set. Where neither works, the program is not run (NotConfined).
TRunOutcome RunConfined(const std::vector<std::string>& argv, const TConfinement& confinement,
                        std::chrono::seconds limit);

// The mechanism RunConfined uses in this process; probed once.
TConfinementKind AvailableConfinement();

} // namespace qm
