#pragma once
// A word processor kept running between documents: a headless LibreOffice
// listening on a private pipe and a small Python script that drives it over
// UNO (python3-uno), both in one confinement. Starting LibreOffice takes about
// a second; a few pages through the running one take a tenth of that.

#include "wordimport/Sandbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm {

// A python3 that can load the UNO bridge of the installed LibreOffice; empty
// when there is none (python3-uno is not installed).
std::string FindUnoPython();

// The driver script: started with the word processor, its profile's URL and
// a pipe name, it starts the word processor, says "ready", then reads
// "source<TAB>page" lines and answers each with "ok" or "failed <why>", and
// "ping" lines, which it answers "pong" once the word processor has answered.
std::string_view WarmBridgeScript();

// Starts a confined program; tests replace it to count the starts or to use
// another confinement.
using TProcessStarter =
    std::function<TRunningProcess(const std::vector<std::string>& argv, const TConfinement&)>;
TProcessStarter DefaultProcessStarter();

struct TWarmSetup {
    std::string Interpreter; // FindUnoPython()
    std::string Script;      // the driver script's file
    std::string Program;     // the word processor
    std::string ProfileUrl;  // its private profile, as a file URL
    // What the process may reach: the script's folder, the documents and the
    // profile and output folders.
    TConfinement Confinement;
    TProcessStarter Start = DefaultProcessStarter();
    std::chrono::seconds Limit{120}; // for a start and for each document
};

// Safe to share between threads: one document at a time, the others wait. The
// process is started, spoken to and stopped by a thread of this object only,
// so that it lives as long as the object (and no longer than this process).
class TWarmWordProcess {
public:
    explicit TWarmWordProcess(TWarmSetup setup);
    ~TWarmWordProcess();
    TWarmWordProcess(const TWarmWordProcess&) = delete;
    TWarmWordProcess& operator=(const TWarmWordProcess&) = delete;

    // Writes the document as an HTML page at page (which names a folder the
    // process may write to), its pictures beside it; starts the process
    // when none runs, and again when it has ended. A document that takes
    // longer than the limit ends the process (TimedOut); one it could not
    // read exits with code 1; NotStarted or NotConfined when no process ran.
    TRunOutcome Convert(const std::string& source, const std::string& page);
    // Ends the process now; a later document starts another.
    void Stop();
    // How many processes were started so far.
    int Starts() const;

private:
    void Work(std::function<void()> task);
    void KeeperLoop();
    bool Answers();
    TRunStatus EnsureRunning();
    TRunOutcome ConvertOnce(const std::string& source, const std::string& page);
    // The next line the process writes, without its end; false at its end or
    // when the deadline passes (timedOut says which).
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline,
                  bool& timedOut);
    bool WriteLine(const std::string& line);

    TWarmSetup Setup;
    // Touched on the keeper thread only.
    TRunningProcess Process;
    std::string Pending; // read from the process, not yet a whole line
    std::atomic<int> StartCount{0};

    std::mutex CallMutex; // one caller at a time
    mutable std::mutex QueueMutex;
    std::condition_variable QueueChanged;
    std::deque<std::function<void()>> Tasks;
    bool Ending = false;
    std::thread Keeper;
};

} // namespace qm
