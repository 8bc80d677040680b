#pragma once
// What a conversion step reports: done, or what failed and why.

#include <string>
#include <utility>

namespace qm {

class [[nodiscard]] TResult {
public:
    static TResult Ok() { return TResult(); }
    // The reason reaches the log and the user; it names what failed.
    static TResult Failed(std::string why) {
        TResult result;
        result.Reason = why.empty() ? std::string("failed") : std::move(why);
        return result;
    }

    bool IsOk() const { return Reason.empty(); }
    explicit operator bool() const { return IsOk(); }
    // Empty when the step succeeded.
    const std::string& Error() const { return Reason; }

private:
    TResult() = default;
    std::string Reason;
};

} // namespace qm
