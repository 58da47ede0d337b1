#pragma once

// The process-wide record of runtime error texts (terminal session failures, guest runtime errors)
// for diagnostics and reports: the newest 256 texts, numbered, so a reader can fetch what went
// wrong since it last looked. Any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tovarin::runtime_diagnostics {

struct RuntimeErrorRecord {
    std::uint64_t sequence = 0; // from 1, never reused
    std::string text;

    friend bool operator==(const RuntimeErrorRecord&, const RuntimeErrorRecord&) = default;
};

struct RuntimeErrorBatch {
    std::vector<RuntimeErrorRecord> records; // ascending by sequence
    std::uint64_t cursor = 0;
    std::uint64_t createdAtMs = 0; // another value means another buffer: the cursor no longer applies
};

class RuntimeErrorBuffer {
public:
    static constexpr std::size_t kCapacity = 256;

    RuntimeErrorBuffer();

    // Empty texts are ignored; the oldest record is dropped when the buffer is full.
    void push(std::string text);
    [[nodiscard]] RuntimeErrorBatch readSince(std::uint64_t cursor) const;
    [[nodiscard]] RuntimeErrorBatch snapshotCursor() const;

private:
    mutable std::mutex mutex_;
    std::deque<RuntimeErrorRecord> records_;
    std::uint64_t lastSequence_ = 0;
    std::uint64_t createdAtMs_ = 0;
};

[[nodiscard]] RuntimeErrorBuffer& processRuntimeErrors();

} // namespace tovarin::runtime_diagnostics
