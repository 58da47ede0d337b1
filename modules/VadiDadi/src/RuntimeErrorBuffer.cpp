/*
 * Keeps the most recent error texts in a bounded queue that readers poll with a cursor. Each text
 * gets a rising sequence number, and a reader passes back the cursor of its last batch to get only
 * what came later.
 */
#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <chrono>
#include <utility>

namespace tovarin::runtime_diagnostics {

RuntimeErrorBuffer::RuntimeErrorBuffer()
    : createdAtMs_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count())) {}

void RuntimeErrorBuffer::push(std::string text) {
    if (text.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    records_.push_back(RuntimeErrorRecord{++lastSequence_, std::move(text)});
    // Numbers are not reused when old records drop out, so a gap after the reader's cursor shows
    // that some were lost.
    while (records_.size() > kCapacity) {
        records_.pop_front();
    }
}

// With records 5, 6 and 7, cursor 5 returns 6 and 7 and the new cursor 7. When nothing is newer,
// the cursor comes back unchanged.
RuntimeErrorBatch RuntimeErrorBuffer::readSince(std::uint64_t cursor) const {
    const std::lock_guard lock(mutex_);
    RuntimeErrorBatch batch;
    batch.cursor = cursor;
    batch.createdAtMs = createdAtMs_;
    for (const RuntimeErrorRecord& record : records_) {
        if (record.sequence > cursor) {
            batch.records.push_back(record);
            batch.cursor = record.sequence;
        }
    }
    return batch;
}

// Returns no records, so a reader starting from this cursor sees only later errors.
RuntimeErrorBatch RuntimeErrorBuffer::snapshotCursor() const {
    const std::lock_guard lock(mutex_);
    RuntimeErrorBatch batch;
    batch.cursor = records_.empty() ? lastSequence_ : records_.back().sequence;
    batch.createdAtMs = createdAtMs_;
    return batch;
}

RuntimeErrorBuffer& processRuntimeErrors() {
    static RuntimeErrorBuffer buffer;
    return buffer;
}

} // namespace tovarin::runtime_diagnostics
