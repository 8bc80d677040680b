#pragma once
// The process-wide conversion log. Builds append from the worker; the front
// ends read copies. Every operation is serialized.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class TLogLines {
public:
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    // Lines from index `first` on; lets a reader follow the log incrementally.
    std::vector<std::string> LinesFrom(std::size_t first) const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Items;
};

TLogLines& LogLines();
void AddLogLine(std::string line);

} // namespace qm
