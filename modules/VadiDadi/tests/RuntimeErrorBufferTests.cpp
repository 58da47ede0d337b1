#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tovarin::runtime_diagnostics {
namespace {

TEST(RuntimeErrorBuffer, KeepsTheNewestNumberedTexts) {
    RuntimeErrorBuffer buffer;
    EXPECT_EQ(buffer.snapshotCursor().cursor, 0u);
    buffer.push("");
    for (int i = 1; i <= 300; ++i) {
        buffer.push("error " + std::to_string(i));
    }
    const RuntimeErrorBatch all = buffer.readSince(0);
    ASSERT_EQ(all.records.size(), 256u);
    EXPECT_EQ(all.records.front(), (RuntimeErrorRecord{45, "error 45"}));
    EXPECT_EQ(all.records.back().sequence, 300u);
    EXPECT_EQ(all.cursor, 300u);
    EXPECT_EQ(buffer.snapshotCursor().cursor, 300u);
    EXPECT_EQ(buffer.snapshotCursor().createdAtMs, all.createdAtMs);
}

TEST(RuntimeErrorBuffer, ReadersPollByCursor) {
    RuntimeErrorBuffer buffer;
    buffer.push("first");
    RuntimeErrorBatch seen = buffer.readSince(0);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_TRUE(buffer.readSince(seen.cursor).records.empty());
    EXPECT_EQ(buffer.readSince(seen.cursor).cursor, seen.cursor);
    EXPECT_EQ(buffer.readSince(999).cursor, 999u);
    buffer.push("");
    buffer.push("second");
    seen = buffer.readSince(seen.cursor);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0], (RuntimeErrorRecord{2, "second"}));
}

TEST(RuntimeErrorBuffer, PushesFromManyThreadsGetDistinctSequences) {
    RuntimeErrorBuffer buffer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&buffer, t] {
            for (int i = 0; i < 50; ++i) {
                buffer.push("t" + std::to_string(t));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const RuntimeErrorBatch batch = buffer.readSince(0);
    ASSERT_EQ(batch.records.size(), 200u);
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        EXPECT_EQ(batch.records[i].sequence, i + 1);
    }
}

} // namespace
} // namespace tovarin::runtime_diagnostics
