/*
 * Collects log lines from several threads in one mutex-guarded list and marks each with the book
 * number its thread has set. That number and the current capture are thread-local, so each scope
 * or capture must be destroyed on the thread that made it, the innermost first, for the previous
 * value to come back. A warning goes to the thread's captures first and then to the shared list.
 */
#include "jobs/LogLines.h"

#include "app/TextEncoding.h"

namespace qm {

namespace {

thread_local std::size_t CurrentBook = 0;
thread_local TLogCapture* CurrentCapture = nullptr;

} // namespace

TLogCapture::TLogCapture() : Previous(CurrentCapture) {
    CurrentCapture = this;
}

TLogCapture::~TLogCapture() {
    CurrentCapture = Previous;
}

// Passes the line outward, so a nested capture hides nothing from those around it.
void TLogCapture::Keep(const std::string& line) {
    Kept.push_back(line);
    if (Previous)
        Previous->Keep(line);
}

TLogBookScope::TLogBookScope(std::size_t book) : Previous(CurrentBook) {
    CurrentBook = book;
}

TLogBookScope::~TLogBookScope() {
    CurrentBook = Previous;
}

void TLogLines::Add(std::string line, TLogLevel level) {
    // Comes before the move below, which gives the text away. The capture belongs to this thread,
    // so it needs no lock.
    if (CurrentCapture && level == TLogLevel::Warning)
        CurrentCapture->Keep(line);
    std::lock_guard lock(Mutex);
    Items.push_back({std::move(line), level, CurrentBook});
}

std::vector<std::string> TLogLines::Lines() const {
    return LinesFrom(0);
}

std::vector<std::string> TLogLines::LinesFrom(std::size_t first) const {
    std::lock_guard lock(Mutex);
    std::vector<std::string> lines;
    for (std::size_t i = first; i < Items.size(); ++i)
        lines.push_back(Items[i].Text);
    return lines;
}

std::vector<TLogEntry> TLogLines::EntriesFrom(std::size_t first) const {
    std::lock_guard lock(Mutex);
    // Keeps the iterator arithmetic below inside the list, since `first` may be stale after a
    // Clear.
    if (first >= Items.size())
        return {};
    return {Items.begin() + static_cast<std::ptrdiff_t>(first), Items.end()};
}

std::size_t TLogLines::Count() const {
    std::lock_guard lock(Mutex);
    return Items.size();
}

void TLogLines::Clear() {
    std::lock_guard lock(Mutex);
    Items.clear();
}

TLogLines& LogLines() {
    static TLogLines log;
    return log;
}

void AddLogLine(std::string line) {
    LogLines().Add(std::move(line));
}

void AddLogDetail(std::string line) {
    LogLines().Add(std::move(line), TLogLevel::Detail);
}

std::string LoggedReference(std::string_view reference) {
    constexpr std::size_t MaxChars = 80;
    // Looked at no further than the longest prefix that can be shown.
    const std::string_view head = reference.substr(0, MaxChars * 4 + 1);
    std::string line;
    for (const char c : head)
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    std::string shown = Utf8Left(line, MaxChars);
    // Control characters were replaced one for one, so a smaller size means a cut: 80 ASCII
    // letters stay as they are, 81 become 80 and the ellipsis.
    if (shown.size() < reference.size())
        shown += "\u2026";
    return shown;
}

} // namespace qm
