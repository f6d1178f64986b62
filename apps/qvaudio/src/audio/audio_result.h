// Result of an audio-chain operation that fails with a user-facing text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qva {

// Holds a value or an error text, and the absence of an error is what ok() reports. Call value()
// only after success and error() only after failure, since neither checks its optional.
template <class T>
class AudioResult {
public:
    // Not explicit, so a function can return a plain T.
    AudioResult(T value) : value_(std::move(value)) {}
    static AudioResult failure(std::string text) {
        AudioResult r;
        r.error_ = std::move(text);
        return r;
    }
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const std::string& error() const { return *error_; }

private:
    AudioResult() = default;
    std::optional<T> value_;
    std::optional<std::string> error_;
};

}  // namespace qva
