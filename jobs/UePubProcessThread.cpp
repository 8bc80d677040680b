#include "jobs/UePubProcessThread.h"

#include "app/USettings.h"
#include "jobs/LogLines.h"

#include <exception>

namespace qm {

TePubCell TJobQueue::Take() {
    if (Jobs.empty())
        return {};
    TePubCell job = std::move(Jobs.front());
    Jobs.pop_front();
    return job;
}

TJobQueue& JobQueue() {
    static TJobQueue queue;
    return queue;
}

void AddJob(const ePubSettings& settings, const TBookInfo& bookInfo) {
    JobQueue().Add(MakeJob(settings, bookInfo));
}

TePubCell TakeJob() {
    return JobQueue().Take();
}
void ClearJobs() {
    JobQueue().Clear();
}
int JobCount() {
    return JobQueue().Count();
}

namespace {

// The sources of a job on one log line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

TePubProcessThread::TePubProcessThread(TWorkerWindow& window)
    : Window(window), Thread([this] { Execute(); }) {}

TePubProcessThread::~TePubProcessThread() {
    if (Thread.joinable())
        Thread.join();
}

void TePubProcessThread::Execute() {
    try {
        Window.Synchronize([this] { QueuedCount = JobCount(); });
        if (QueuedCount > 0) {
            Window.Synchronize([this] { Job = TakeJob(); });
            StatusText = Job.Sources;
            Window.Synchronize([this] { Window.ShowJob(StatusText, QueuedCount); });
            if (!StatusText.empty()) {
                Window.Synchronize([this] { Window.BuildStarted(); });
                try {
                    Window.BuildJob(Job);
                } catch (const std::exception& error) {
                    // No message box: the next job runs. The log keeps a trace,
                    // or the book would vanish without one.
                    AddLogLine("error building " + OneLine(StatusText) + " : " + error.what());
                } catch (...) {
                    AddLogLine("error building " + OneLine(StatusText));
                }
                Window.Synchronize([this] { Window.BuildEnded(); });
            }
        }
    } catch (...) {
        // An error outside the build ends this worker; the chain goes on below.
    }
    Window.WorkerEnded();
}

} // namespace qm
