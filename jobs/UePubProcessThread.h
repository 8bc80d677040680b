#pragma once
// The job queue and the worker that builds its books one after another.
// The queue and everything the worker shows belong to the main thread; the
// worker reaches them only through its window's blocking main-thread calls.

#include "core/UePubTypes.h"

#include <deque>
#include <functional>
#include <string>
#include <thread>

namespace qm {

class TJobQueue {
public:
    void Add(TePubCell job) { Jobs.push_back(std::move(job)); }
    // The first job; an empty job when the queue is empty.
    TePubCell Take();
    void Clear() { Jobs.clear(); }
    int Count() const { return static_cast<int>(Jobs.size()); }

private:
    std::deque<TePubCell> Jobs;
};

// The process-wide queue; main thread only.
TJobQueue& JobQueue();
void AddJob(const ePubSettings& settings, const TBookInfo& bookInfo);
TePubCell TakeJob();
void ClearJobs();
int JobCount();

// What a worker needs from its window.
class TWorkerWindow {
public:
    virtual ~TWorkerWindow() = default;
    // Runs `step` on the main thread while the calling worker waits.
    virtual void Synchronize(const std::function<void()>& step) = 0;
    // Main thread: the job about to be built and the jobs queued before it was taken.
    virtual void ShowJob(const std::string& sources, int queuedCount) = 0;
    // Main thread: a build starts (spinner, Stop) or has ended (panels cleared).
    virtual void BuildStarted() = 0;
    virtual void BuildEnded() = 0;
    // Worker thread: builds one job; may throw.
    virtual void BuildJob(const TePubCell& job) = 0;
    // Worker thread, last call of the worker: hands over to the main thread
    // without waiting, so that the window can join the finished thread.
    virtual void WorkerEnded() = 0;
};

// One worker: takes one job, builds it, ends. The thread starts at once; the
// destructor joins it.
class TePubProcessThread {
public:
    explicit TePubProcessThread(TWorkerWindow& window);
    ~TePubProcessThread();
    TePubProcessThread(const TePubProcessThread&) = delete;
    TePubProcessThread& operator=(const TePubProcessThread&) = delete;

private:
    void Execute();

    TWorkerWindow& Window;
    TePubCell Job;
    std::string StatusText;
    int QueuedCount = 0;
    std::thread Thread;
};

} // namespace qm
