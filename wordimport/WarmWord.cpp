#include "wordimport/WarmWord.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Loaded read-only and hidden, no macro run and no link updated, as a
// command-line conversion loads it. The word processor that has gone away is
// noticed on the next call that fails, and this script then ends, so that its
// caller starts both again.
constexpr std::string_view BridgeScript = R"PY(import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


program, profile, pipe = sys.argv[1:4]
office = subprocess.Popen(
    [program, "--headless", "--invisible", "--norestore", "--nologo", "--nolockcheck",
     "--nodefault", "-env:UserInstallation=" + profile, "--accept=pipe,name=%s;urp;" % pipe],
    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext(
    "com.sun.star.bridge.UnoUrlResolver", local)
while True:
    try:
        context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        break
    except NoConnectException:
        if office.poll() is not None:
            sys.exit(2)
        time.sleep(0.02)
desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
load = (prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0),
        prop("UpdateDocMode", 0))
store = (prop("FilterName", "HTML (StarWriter)"), prop("Overwrite", True))
print("ready", flush=True)
for line in sys.stdin:
    if line == "ping\n":
        desktop.getComponents()
        print("pong", flush=True)
        continue
    source, page = line.rstrip("\n").split("\t")
    document = None
    try:
        document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, load)
        if document is None:
            raise RuntimeError("not loaded")
        document.storeToURL(uno.systemPathToFileUrl(page), store)
        answer = "ok"
    except Exception as error:
        answer = "failed " + type(error).__name__
    if document is not None:
        try:
            document.close(True)
        except Exception:
            try:
                document.dispose()
            except Exception:
                pass
    if answer != "ok":
        try:
            desktop.getComponents()
        except Exception:
            sys.exit(3)
    if office.poll() is not None:
        sys.exit(3)
    print(answer, flush=True)
try:
    desktop.terminate()
except Exception:
    pass
)PY";

bool ReadsUno(const std::string& python) {
    std::error_code ec;
    if (!fs::is_regular_file(python, ec))
        return false;
    // Debian's python3-uno puts its module where only the system's python3 looks.
    return fs::is_regular_file("/usr/lib/python3/dist-packages/uno.py", ec) &&
           fs::canonical(python, ec).string().rfind("/usr/", 0) == 0;
}

// Writing to a process that has ended raises SIGPIPE; on this thread it is
// held back, and one that came is taken off again.
void DropPendingSigpipe() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
}

} // namespace

std::string FindUnoPython() {
    for (const std::string& candidate :
         {std::string("/usr/bin/python3"), FindProgramOnPath("python3")})
        if (!candidate.empty() && ReadsUno(candidate))
            return candidate;
    return {};
}

std::string_view WarmBridgeScript() {
    return BridgeScript;
}

TProcessStarter DefaultProcessStarter() {
    return [](const std::vector<std::string>& argv, const TConfinement& confinement) {
        return StartConfined(argv, confinement);
    };
}

TWarmWordProcess::TWarmWordProcess(TWarmSetup setup)
    : Setup(std::move(setup)), Keeper([this] { KeeperLoop(); }) {}

TWarmWordProcess::~TWarmWordProcess() {
    {
        std::lock_guard lock(QueueMutex);
        Ending = true;
    }
    QueueChanged.notify_all();
    Keeper.join();
}

void TWarmWordProcess::KeeperLoop() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(QueueMutex);
            QueueChanged.wait(lock, [this] { return Ending || !Tasks.empty(); });
            if (Tasks.empty())
                break;
            task = std::move(Tasks.front());
            Tasks.pop_front();
        }
        task();
    }
    // Told to end: the script takes the end of its input as the word to quit;
    // a word processor that does not within a moment is killed.
    if (Process.Running()) {
        Process.CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Process.Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Process.Stop();
}

void TWarmWordProcess::Work(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    {
        std::lock_guard lock(QueueMutex);
        Tasks.emplace_back([&job] { job(); });
    }
    QueueChanged.notify_all();
    done.get();
}

int TWarmWordProcess::Starts() const {
    return StartCount.load();
}

void TWarmWordProcess::Stop() {
    std::lock_guard call(CallMutex);
    Work([this] { Process.Stop(); });
}

TRunOutcome TWarmWordProcess::Convert(const std::string& source, const std::string& page) {
    std::lock_guard call(CallMutex);
    TRunOutcome outcome;
    Work([&] {
        outcome = ConvertOnce(source, page);
        // A process that ended by itself may have been on its way out before
        // this document came: the document gets one more, fresh process.
        if (outcome.Status == TRunStatus::Exited && outcome.ExitCode < 0)
            outcome = ConvertOnce(source, page);
    });
    return outcome;
}

bool TWarmWordProcess::Answers() {
    if (!Process.Running())
        return false;
    // One call into the word processor, which answers at once unless it hangs.
    const auto limit = std::min<std::chrono::seconds>(Setup.Limit, std::chrono::seconds(10));
    std::string answer;
    bool timedOut = false;
    return WriteLine("ping") &&
           ReadLine(answer, std::chrono::steady_clock::now() + limit, timedOut) && answer == "pong";
}

TRunStatus TWarmWordProcess::EnsureRunning() {
    // A process that died or hangs since the last document is replaced
    // before it can cost this one.
    if (Answers())
        return TRunStatus::Exited;
    Process.Stop();
    Pending.clear();
    // Under Landlock the pipe is made in the machine's /tmp: a name of its own.
    static std::atomic<unsigned> serial{0};
    const std::string pipeName =
        "quillmint-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Process = Setup.Start(
        {Setup.Interpreter, "-I", Setup.Script, Setup.Program, Setup.ProfileUrl, pipeName},
        Setup.Confinement);
    if (Process.Status != TRunStatus::Exited)
        return Process.Status;
    ++StartCount;
    std::string line;
    bool timedOut = false;
    if (ReadLine(line, std::chrono::steady_clock::now() + Setup.Limit, timedOut) && line == "ready")
        return TRunStatus::Exited;
    Process.Stop();
    return TRunStatus::NotStarted;
}

TRunOutcome TWarmWordProcess::ConvertOnce(const std::string& source, const std::string& page) {
    TRunOutcome outcome;
    outcome.Status = EnsureRunning();
    if (outcome.Status != TRunStatus::Exited)
        return outcome;
    // Lines are the protocol: a name that breaks one is refused.
    if (source.find_first_of("\t\n") != std::string::npos ||
        page.find_first_of("\t\n") != std::string::npos) {
        outcome.ExitCode = 1;
        return outcome;
    }
    std::string answer;
    bool timedOut = false;
    if (!WriteLine(source + "\t" + page) ||
        !ReadLine(answer, std::chrono::steady_clock::now() + Setup.Limit, timedOut)) {
        Process.Stop();
        outcome.Status = timedOut ? TRunStatus::TimedOut : TRunStatus::Exited;
        outcome.ExitCode = -1;
        return outcome;
    }
    outcome.ExitCode = answer == "ok" ? 0 : 1;
    return outcome;
}

bool TWarmWordProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(Process.Input(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            DropPendingSigpipe();
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool TWarmWordProcess::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline,
                                bool& timedOut) {
    timedOut = false;
    while (true) {
        const std::size_t end = Pending.find('\n');
        if (end != std::string::npos) {
            line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd wanted{Process.Output(), POLLIN, 0};
        const int ready =
            ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(Process.Output(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Pending.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace qm
