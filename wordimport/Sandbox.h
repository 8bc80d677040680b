#pragma once
// Running an outside program under a time limit, tied to this process, and
// shut off from every file it was not handed.

#include <sys/types.h>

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

// A program left running, talked to through its standard input and
// output (standard error goes nowhere). It is killed, with its process group,
// when this object goes, and by the death signal when the thread that
// started it ends: start it from a thread that lives as long as it should.
class TRunningProcess {
public:
    TRunningProcess() = default;
    TRunningProcess(TRunningProcess&& other) noexcept;
    TRunningProcess& operator=(TRunningProcess&& other) noexcept;
    TRunningProcess(const TRunningProcess&) = delete;
    TRunningProcess& operator=(const TRunningProcess&) = delete;
    ~TRunningProcess();

    // Exited while the process was made (it may have ended since), else why not.
    TRunStatus Status = TRunStatus::NotStarted;
    pid_t Id() const { return Pid; }
    int Input() const { return InputFd; }   // its standard input, to write to
    int Output() const { return OutputFd; } // its standard output, to read from
    // False once it has ended; then its helpers are killed as well.
    bool Running();
    // Ends its input: a program that reads until the end then knows to quit.
    void CloseInput();
    // Kills it and its process group and waits for it.
    void Stop();

private:
    friend class TProcessStarting;
    pid_t Pid = -1;
    int InputFd = -1;
    int OutputFd = -1;
};

// Starts argv[0] confined by the given mechanism as RunConfined would, without
// a time limit; Status says NotConfined when that mechanism is not to be had here.
TRunningProcess StartConfined(const std::vector<std::string>& argv, const TConfinement& confinement,
                              TConfinementKind kind = AvailableConfinement());
// Starts argv[0] as it is, for programs of this system's own making.
TRunningProcess StartUnconfined(const std::vector<std::string>& argv);

} // namespace qm
