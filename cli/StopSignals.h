#pragma once
// Stopping on SIGINT or SIGTERM without leaving working files or half-written
// books behind.

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <string>
#include <thread>

namespace qm::cli {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts later; to be called before any other thread exists.
void BlockStopSignals();

// Waits for SIGINT or SIGTERM on a thread of its own. On one it holds the
// thread that made it, so nothing new is written, removes this process's
// temporary archives in outputDir and, unless kept, its run folder, and ends
// the process with 128 + the signal's number.
class TStopWatcher {
public:
    TStopWatcher(std::string runFolder, std::string outputDir, bool keepRunFolder);
    ~TStopWatcher();
    TStopWatcher(const TStopWatcher&) = delete;
    TStopWatcher& operator=(const TStopWatcher&) = delete;

private:
    void Watch();

    std::string RunFolder;
    std::string OutputDir;
    bool KeepRunFolder;
    pthread_t Held;
    std::atomic<bool> Finishing{false};
    sem_t HeldSignal;
    std::thread Watcher;
};

} // namespace qm::cli
