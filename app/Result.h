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

// What a step that yields a value reports: the value, or what failed and why.
template <typename T> class [[nodiscard]] TResultOf {
public:
    TResultOf(T value) : Held(std::move(value)), Status(TResult::Ok()) {}
    TResultOf(TResult failure) : Status(std::move(failure)) {}

    explicit operator bool() const { return Status.IsOk(); }
    const TResult& Result() const { return Status; }
    const std::string& Error() const { return Status.Error(); }
    // Meaningful only when the step succeeded.
    T& Value() { return Held; }
    const T& Value() const { return Held; }

private:
    T Held{};
    TResult Status;
};

} // namespace qm
