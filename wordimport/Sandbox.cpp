#include "wordimport/Sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace qm {

namespace {

// A file descriptor owned by one object.
class TFileHandle {
public:
    explicit TFileHandle(int fd = -1) : Fd(fd) {}
    TFileHandle(TFileHandle&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
    TFileHandle& operator=(TFileHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            Fd = other.Fd;
            other.Fd = -1;
        }
        return *this;
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() { Reset(); }
    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    int Release() { return std::exchange(Fd, -1); }

private:
    void Reset() {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }
    int Fd;
};

// What the word processor needs of /etc and /var to start and lay out text
// (its installation links into both); the rest of them stays out of reach.
constexpr const char* SystemFiles[] = {
    "/etc/fonts",          "/etc/ld.so.cache",  "/etc/ld.so.conf",   "/etc/ld.so.conf.d",
    "/etc/libreoffice",    "/etc/passwd",       "/etc/group",        "/etc/nsswitch.conf",
    "/etc/localtime",      "/etc/locale.alias", "/etc/alternatives", "/var/spool/libreoffice",
    "/var/lib/libreoffice"};

// The top-level library and program folders, symbolic links into /usr on a
// merged system.
constexpr const char* SystemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

constexpr const char* Devices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};

std::string CanonicalProgram(const std::string& program) {
    std::error_code ec;
    fs::path canonical = fs::canonical(program, ec);
    return ec ? program : canonical.string();
}

bool UnderUsr(const std::string& path) {
    return path.rfind("/usr/", 0) == 0;
}

// A copy of the environment with the given variables replaced.
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : set)
            replaced = replaced || (entry.size() > name.size() && entry.rfind(name, 0) == 0 &&
                                    entry[name.size()] == '=');
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> PointerList(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (const auto& s : strings)
        list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

struct TChildSetup {
    const std::vector<std::string>* Environment = nullptr; // null: this process's
    const char* WorkDir = nullptr;
    int Ruleset = -1; // a Landlock rule set to enter before the program starts
    int Input = -1;   // the child's standard input; -1: /dev/null
    int Output = -1;  // the child's standard output; -1: /dev/null
};

// Starts the program in a process group of its own, tied to the calling
// thread by the death signal; -1 when no process could be made.
pid_t StartChild(const std::vector<std::string>& argv, const TChildSetup& setup) {
    if (argv.empty())
        return -1;
    // Everything the child touches is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char*> args = PointerList(argv);
    std::vector<char*> envp;
    if (setup.Environment)
        envp = PointerList(*setup.Environment);
    char** const env = setup.Environment ? envp.data() : environ;
    TFileHandle devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.Valid())
        return -1;
    const int input = setup.Input >= 0 ? setup.Input : devNull.Get();
    const int output = setup.Output >= 0 ? setup.Output : devNull.Get();
    const pid_t parent = ::getpid();
    sigset_t none;
    sigemptyset(&none);

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // A group of its own, so a timeout ends the program's helpers too.
        ::setpgid(0, 0);
        // The death signal follows the thread that forked: the program ends
        // with that thread, or with this process however it ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard error always goes nowhere: a program may write plenty there.
        if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(devNull.Get(), 2) < 0)
            ::_exit(127);
        if (setup.WorkDir && ::chdir(setup.WorkDir) != 0)
            ::_exit(127);
        if (setup.Ruleset >= 0 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                   ::syscall(SYS_landlock_restrict_self, setup.Ruleset, 0) != 0))
            ::_exit(127);
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    // Also here, so that a kill of the group cannot come before the child made it.
    ::setpgid(pid, pid);
    return pid;
}

TRunOutcome Spawn(const std::vector<std::string>& argv, const TChildSetup& setup,
                  std::chrono::seconds limit) {
    TRunOutcome outcome;
    const pid_t pid = StartChild(argv, setup);
    if (pid < 0)
        return outcome;
    // The thread that started the child waits for it, so the program ends with it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.Status = TRunStatus::TimedOut;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Helpers left behind by the program go with it.
    ::kill(-pid, SIGKILL);
    outcome.Status = TRunStatus::Exited;
    outcome.ExitCode = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    // The shell's convention: a program that could not be executed ends with 127.
    if (outcome.ExitCode == 127)
        outcome.Status = TRunStatus::NotStarted;
    return outcome;
}

// The system part of a bubblewrap command line: the programs and libraries
// read-only, the settings listed above, minimal /dev and /proc, an empty /tmp,
// no network and no other process in sight.
std::vector<std::string> SandboxBase(const std::string& bwrap) {
    std::vector<std::string> args = {
        bwrap, "--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"};
    std::error_code ec;
    for (const char* folder : SystemFolders) {
        if (fs::is_symlink(folder, ec))
            args.insert(args.end(), {"--symlink", fs::read_symlink(folder, ec).string(), folder});
        else if (fs::is_directory(folder, ec))
            args.insert(args.end(), {"--ro-bind", folder, folder});
    }
    for (const char* settings : SystemFiles)
        args.insert(args.end(), {"--ro-bind-try", settings, settings});
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    return args;
}

// Landlock rights without the ones of later kernel versions.
constexpr __u64 ReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr __u64 FileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr __u64 AllRights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;

int LandlockVersion() {
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : static_cast<int>(version);
}

bool AddLandlockRule(int ruleset, const std::string& path, __u64 rights) {
    TFileHandle target(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!target.Valid())
        return false;
    struct stat st {};
    if (::fstat(target.Get(), &st) != 0)
        return false;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = S_ISDIR(st.st_mode) ? rights : (rights & FileRights);
    rule.parent_fd = target.Get();
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// A rule set that lets the program read the system's programs and settings
// and its own inputs, and write only its folders; invalid when the kernel
// has no Landlock or a listed path cannot be added.
TFileHandle MakeRuleset(const std::string& program, const TConfinement& confinement) {
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = AllRights;
    TFileHandle ruleset(
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (!ruleset.Valid())
        return ruleset;
    AddLandlockRule(ruleset.Get(), "/usr", ReadRights);
    for (const char* folder : SystemFolders)
        AddLandlockRule(ruleset.Get(), folder, ReadRights);
    for (const char* settings : SystemFiles)
        AddLandlockRule(ruleset.Get(), settings, ReadRights);
    for (const char* device : Devices)
        AddLandlockRule(ruleset.Get(), device, FileRights & ~LANDLOCK_ACCESS_FS_EXECUTE);
    bool complete = AddLandlockRule(ruleset.Get(), CanonicalProgram(program), ReadRights);
    for (const auto& path : confinement.ReadOnly)
        complete = complete && AddLandlockRule(ruleset.Get(), path, ReadRights);
    for (const auto& path : confinement.ReadWrite)
        complete = complete && AddLandlockRule(ruleset.Get(), path, AllRights);
    complete = complete && AddLandlockRule(ruleset.Get(), confinement.TempDir, AllRights);
    // The word processor makes the socket it talks to itself through in /tmp,
    // whatever TMPDIR says, and removes it on its way out; it reads nothing there.
    AddLandlockRule(ruleset.Get(), "/tmp",
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_REMOVE_FILE);
    return complete ? std::move(ruleset) : TFileHandle();
}

struct TProbe {
    TConfinementKind Kind = TConfinementKind::None;
    std::string Bubblewrap;
};

// Namespaces may be switched off for this user or in this container: one
// empty sandbox shows whether bubblewrap works.
TProbe ProbeConfinement() {
    TProbe probe;
    probe.Bubblewrap = FindProgramOnPath("bwrap");
    if (!probe.Bubblewrap.empty()) {
        std::vector<std::string> argv = SandboxBase(probe.Bubblewrap);
        argv.push_back(fs::exists("/usr/bin/true") ? "/usr/bin/true" : "/bin/true");
        const TRunOutcome outcome = Spawn(argv, {}, std::chrono::seconds(30));
        if (outcome.Status == TRunStatus::Exited && outcome.ExitCode == 0) {
            probe.Kind = TConfinementKind::Namespaces;
            return probe;
        }
    }
    if (LandlockVersion() >= 1)
        probe.Kind = TConfinementKind::Landlock;
    return probe;
}

const TProbe& Probe() {
    static const TProbe probe = ProbeConfinement();
    return probe;
}

} // namespace

std::string FindProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string_view rest(path);
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

TRunOutcome RunWithTimeLimit(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    return Spawn(argv, {}, limit);
}

TConfinementKind AvailableConfinement() {
    return Probe().Kind;
}

namespace {

// A confined command ready to start: bubblewrap's command line, or the
// program itself with the Landlock rule set it enters.
struct TConfinedCommand {
    TRunStatus Problem = TRunStatus::Exited; // NotConfined when it cannot be confined
    std::vector<std::string> Argv;
    std::vector<std::string> Environment;
    TFileHandle Ruleset;
    const char* WorkDir = nullptr;
    TChildSetup Setup() const {
        TChildSetup setup;
        if (Ruleset.Valid()) {
            setup.Environment = &Environment;
            setup.Ruleset = Ruleset.Get();
            setup.WorkDir = WorkDir;
        }
        return setup;
    }
};

TConfinedCommand Confine(const std::vector<std::string>& argv, const TConfinement& confinement,
                         TConfinementKind kind) {
    TConfinedCommand command;
    const TProbe& probe = Probe();
    switch (kind) {
    case TConfinementKind::Namespaces: {
        if (probe.Bubblewrap.empty())
            break;
        std::vector<std::string>& sandboxed = command.Argv;
        sandboxed = SandboxBase(probe.Bubblewrap);
        // A program installed outside /usr is let in by itself, not its folder.
        const std::string program = CanonicalProgram(argv[0]);
        if (!UnderUsr(program))
            sandboxed.insert(sandboxed.end(), {"--ro-bind", program, argv[0]});
        for (const auto& path : confinement.ReadOnly)
            sandboxed.insert(sandboxed.end(), {"--ro-bind", path, path});
        for (const auto& path : confinement.ReadWrite)
            sandboxed.insert(sandboxed.end(), {"--bind", path, path});
        sandboxed.insert(sandboxed.end(), {"--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp",
                                           "--chdir", "/tmp", "--"});
        sandboxed.insert(sandboxed.end(), argv.begin(), argv.end());
        return command;
    }
    case TConfinementKind::Landlock: {
        if (LandlockVersion() < 1)
            break;
        command.Ruleset = MakeRuleset(argv[0], confinement);
        if (!command.Ruleset.Valid())
            break;
        command.Argv = argv;
        command.Environment =
            EnvironmentWith({{"HOME", confinement.TempDir}, {"TMPDIR", confinement.TempDir}});
        command.WorkDir = confinement.TempDir.c_str();
        return command;
    }
    case TConfinementKind::None:
        break;
    }
    command.Problem = TRunStatus::NotConfined;
    return command;
}

} // namespace

TRunOutcome RunConfined(const std::vector<std::string>& argv, const TConfinement& confinement,
                        std::chrono::seconds limit) {
    if (argv.empty())
        return {};
    const TConfinedCommand command = Confine(argv, confinement, Probe().Kind);
    if (command.Problem == TRunStatus::NotConfined) {
        TRunOutcome refused;
        refused.Status = TRunStatus::NotConfined;
        return refused;
    }
    return Spawn(command.Argv, command.Setup(), limit);
}

TRunningProcess::TRunningProcess(TRunningProcess&& other) noexcept
    : Status(other.Status), Pid(std::exchange(other.Pid, -1)),
      InputFd(std::exchange(other.InputFd, -1)), OutputFd(std::exchange(other.OutputFd, -1)) {}

TRunningProcess& TRunningProcess::operator=(TRunningProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        Status = other.Status;
        Pid = std::exchange(other.Pid, -1);
        InputFd = std::exchange(other.InputFd, -1);
        OutputFd = std::exchange(other.OutputFd, -1);
    }
    return *this;
}

TRunningProcess::~TRunningProcess() {
    Stop();
}

bool TRunningProcess::Running() {
    if (Pid < 0)
        return false;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(Pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0)
        return true;
    // Gone: its helpers go too, and nothing is left to wait for.
    ::kill(-Pid, SIGKILL);
    Pid = -1;
    return false;
}

void TRunningProcess::CloseInput() {
    if (InputFd >= 0)
        ::close(std::exchange(InputFd, -1));
}

void TRunningProcess::Stop() {
    if (InputFd >= 0)
        ::close(std::exchange(InputFd, -1));
    if (OutputFd >= 0)
        ::close(std::exchange(OutputFd, -1));
    if (Pid < 0)
        return;
    ::kill(-Pid, SIGKILL);
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
}

// Starts a program with pipes to its standard input and output.
class TProcessStarting {
public:
    static TRunningProcess Start(const std::vector<std::string>& argv, TChildSetup setup) {
        TRunningProcess process;
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0)
            return process;
        TFileHandle childInput(toChild[0]), input(toChild[1]);
        if (::pipe2(fromChild, O_CLOEXEC) != 0)
            return process;
        TFileHandle output(fromChild[0]), childOutput(fromChild[1]);
        setup.Input = childInput.Get();
        setup.Output = childOutput.Get();
        const pid_t pid = StartChild(argv, setup);
        if (pid < 0)
            return process;
        process.Status = TRunStatus::Exited;
        process.Pid = pid;
        process.InputFd = input.Release();
        process.OutputFd = output.Release();
        return process;
    }
};

TRunningProcess StartConfined(const std::vector<std::string>& argv, const TConfinement& confinement,
                              TConfinementKind kind) {
    if (argv.empty())
        return {};
    const TConfinedCommand command = Confine(argv, confinement, kind);
    if (command.Problem == TRunStatus::NotConfined) {
        TRunningProcess refused;
        refused.Status = TRunStatus::NotConfined;
        return refused;
    }
    return TProcessStarting::Start(command.Argv, command.Setup());
}

TRunningProcess StartUnconfined(const std::vector<std::string>& argv) {
    if (argv.empty())
        return {};
    return TProcessStarting::Start(argv, {});
}

} // namespace qm
