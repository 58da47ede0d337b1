#pragma once

// The process-wide record of runtime error texts (terminal session failures, guest runtime errors)
// for diagnostics and reports. Any thread; the buffer keeps the newest texts up to a fixed count.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tovarin::runtime_diagnostics {

class RuntimeErrorBuffer {
public:
    static constexpr std::size_t kCapacity = 64;

    // Appends one text; the oldest is dropped when the buffer is full.
    void push(std::string text);
    // The texts held, oldest first.
    [[nodiscard]] std::vector<std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

[[nodiscard]] RuntimeErrorBuffer& processRuntimeErrors();

} // namespace tovarin::runtime_diagnostics
