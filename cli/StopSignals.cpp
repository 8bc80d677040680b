#include "cli/StopSignals.h"

#include "app/WorkFolders.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace qm::cli {

namespace {

// A run stopped by a signal ends within about this: what is left of a large
// working folder by then stays for a later run, which finds it abandoned.
constexpr int StopRemovalMilliseconds = 400;

// The signal that holds the building thread; a real-time one, which nothing
// else sends.
int HoldSignal() {
    return SIGRTMIN;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Parks the thread for good once the watcher has been told; the process ends
// from the watcher. Only a request from this process counts.
void HoldThread(int, siginfo_t* info, void*) {
    if (info->si_code != SI_QUEUE || info->si_pid != getpid())
        return;
    sem_post(static_cast<sem_t*>(info->si_value.sival_ptr));
    for (;;)
        pause();
}

void Say(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, length);
}

} // namespace

void BlockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_sigaction = HoldThread;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(HoldSignal(), &action, nullptr);
}

TStopWatcher::TWatch::TWatch(std::string runFolder, std::string outputDir, bool keepRunFolder,
                             std::size_t capacity)
    : RunFolder(std::move(runFolder)), OutputDir(std::move(outputDir)),
      KeepRunFolder(keepRunFolder), Held(std::make_unique<std::atomic<pthread_t>[]>(capacity)),
      Capacity(capacity) {
    sem_init(&HeldSignal, 0, 0);
}

TStopWatcher::TWatch::~TWatch() {
    sem_destroy(&HeldSignal);
}

TStopWatcher::TStopWatcher(std::string runFolder, std::string outputDir, bool keepRunFolder,
                           std::size_t threads)
    : Watch(std::make_shared<TWatch>(std::move(runFolder), std::move(outputDir), keepRunFolder,
                                     std::max<std::size_t>(threads, 1))) {
    Hold(pthread_self());
    Watcher = std::thread([watch = Watch] { watch->Run(); });
}

TStopWatcher::~TStopWatcher() {
    Stop();
}

void TStopWatcher::Hold(pthread_t thread) {
    const std::size_t slot = Watch->HeldCount.fetch_add(1);
    if (slot < Watch->Capacity)
        Watch->Held[slot].store(thread);
}

void TStopWatcher::Stop() {
    if (!Watcher.joinable())
        return;
    auto watching = TWatch::TState::Watching;
    if (!Watch->State.compare_exchange_strong(watching, TWatch::TState::Finishing)) {
        // A signal came first: the watcher holds the threads, this one
        // included, and ends the process.
        Watcher.join();
        return;
    }
    // Woken by this process itself, the watcher returns without cleaning up.
    // It is not waited for: waking a sleeping thread on another processor
    // takes longer than the rest of a small book's ending, and what it reads
    // is its own.
    pthread_kill(Watcher.native_handle(), SIGTERM);
    Watcher.detach();
}

void TStopWatcher::TWatch::Run() {
    const sigset_t set = StopSignals();
    siginfo_t info{};
    int signal = -1;
    while (signal < 0) {
        signal = sigwaitinfo(&set, &info);
        if (signal < 0 && errno != EINTR)
            return;
    }
    auto watching = TState::Watching;
    if (!State.compare_exchange_strong(watching, TState::Cleaning))
        return; // the run is ending: Stop came first
    // A held thread may hold the allocator's lock when it stops, so from here
    // on nothing allocates.
    union sigval value {};
    value.sival_ptr = &HeldSignal;
    std::size_t asked = 0;
    const std::size_t count = std::min(HeldCount.load(), Capacity);
    for (std::size_t i = 0; i < count; ++i) {
        // A slot taken a moment ago may not hold its thread yet.
        const pthread_t thread = Held[i].load();
        if (thread != pthread_t{} && pthread_sigqueue(thread, HoldSignal(), value) == 0)
            ++asked;
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    for (std::size_t held = 0; held < asked;) {
        if (sem_timedwait(&HeldSignal, &until) == 0)
            ++held;
        else if (errno != EINTR)
            break;
    }
    Say(signal == SIGINT ? "quillmint-cli: interrupted, unfinished files removed\n"
                         : "quillmint-cli: terminated, unfinished files removed\n");
    RemoveArchivesWithoutAllocating(OutputDir.c_str(), getpid());
    if (!KeepRunFolder)
        RemoveTreeWithoutAllocating(RunFolder.c_str(), StopRemovalMilliseconds);
    _exit(128 + signal);
}

} // namespace qm::cli
