#pragma once
// The process-wide conversion log. Builds append from the worker; the front
// ends read copies. Every operation is serialized.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A detail (a retry, a library's own warning) belongs in the full log but
// says nothing the user must act on; a front end may leave it out.
enum class TLogLevel { Warning, Detail };

struct TLogEntry {
    std::string Text;
    TLogLevel Level = TLogLevel::Warning;
    std::size_t Book = 0; // the book its thread was building; 0 for none
};

// While it lives, what the calling thread logs is marked as the book's, so a
// front end building several books at once can tell their lines apart.
class TLogBookScope {
public:
    explicit TLogBookScope(std::size_t book);
    ~TLogBookScope();
    TLogBookScope(const TLogBookScope&) = delete;
    TLogBookScope& operator=(const TLogBookScope&) = delete;

private:
    std::size_t Previous;
};

// While it lives, the warnings the calling thread logs are also kept here:
// what one build had to say, whatever other builds log at the same time.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;
    void Keep(const std::string& line);
    const std::vector<std::string>& Lines() const { return Kept; }
    std::vector<std::string> Take() { return std::move(Kept); }

private:
    std::vector<std::string> Kept;
    TLogCapture* Previous;
};

class TLogLines {
public:
    void Add(std::string line, TLogLevel level = TLogLevel::Warning);
    std::vector<std::string> Lines() const;
    // Lines from index `first` on; lets a reader follow the log incrementally.
    std::vector<std::string> LinesFrom(std::size_t first) const;
    std::vector<TLogEntry> EntriesFrom(std::size_t first) const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex Mutex;
    std::vector<TLogEntry> Items;
};

TLogLines& LogLines();
void AddLogLine(std::string line);
void AddLogDetail(std::string line);

// A reference a source or a style sheet makes (a src, a url, a file name) as
// a log line quotes it: on one line, and cut after its first 80 characters
// with "…" (a data: URI may be megabytes long).
std::string LoggedReference(std::string_view reference);

} // namespace qm
