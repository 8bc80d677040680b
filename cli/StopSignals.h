#pragma once
// Stopping on SIGINT or SIGTERM without leaving working files or half-written
// books behind.

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qm::cli {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts later; to be called before any other thread exists.
void BlockStopSignals();

// Waits for SIGINT or SIGTERM on a thread of its own. On one it holds the
// thread that made it and every thread handed to Hold, so nothing new is
// written, removes this process's temporary archives in outputDir and, unless
// kept, its run folder, and ends the process with 128 + the signal's number.
class TStopWatcher {
public:
    // threads: how many threads it may hold, the one that makes it included.
    TStopWatcher(std::string runFolder, std::string outputDir, bool keepRunFolder,
                 std::size_t threads = 1);
    ~TStopWatcher();
    TStopWatcher(const TStopWatcher&) = delete;
    TStopWatcher& operator=(const TStopWatcher&) = delete;

    // The thread must live until Stop; one beyond the number given is not held.
    void Hold(pthread_t thread);
    // Ends the watch; a signal after it waits for the end of the process.
    void Stop();

private:
    // What the watcher reads; its own, as it is not waited for at the end.
    struct TWatch {
        TWatch(std::string runFolder, std::string outputDir, bool keepRunFolder,
               std::size_t capacity);
        ~TWatch();
        TWatch(const TWatch&) = delete;
        TWatch& operator=(const TWatch&) = delete;
        void Run();

        std::string RunFolder;
        std::string OutputDir;
        bool KeepRunFolder;
        // Fixed in size from the start: the watcher reads it without allocating.
        std::unique_ptr<std::atomic<pthread_t>[]> Held;
        std::size_t Capacity;
        std::atomic<std::size_t> HeldCount{0};
        // Which of Stop and a signal came first; the other gives way.
        enum class TState { Watching, Finishing, Cleaning };
        std::atomic<TState> State{TState::Watching};
        sem_t HeldSignal;
    };

    std::shared_ptr<TWatch> Watch;
    std::thread Watcher;
};

} // namespace qm::cli
