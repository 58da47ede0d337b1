#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace tovarin::runtime_diagnostics {
namespace {

TEST(RuntimeErrorBuffer, KeepsTheNewestTextsOldestFirst) {
    RuntimeErrorBuffer buffer;
    EXPECT_TRUE(buffer.snapshot().empty());
    const std::size_t pushed = RuntimeErrorBuffer::kCapacity + 6;
    for (std::size_t i = 0; i < pushed; ++i) {
        buffer.push("error " + std::to_string(i));
    }
    const auto texts = buffer.snapshot();
    ASSERT_EQ(texts.size(), RuntimeErrorBuffer::kCapacity);
    EXPECT_EQ(texts.front(), "error 6");
    EXPECT_EQ(texts.back(), "error " + std::to_string(pushed - 1));
}

} // namespace
} // namespace tovarin::runtime_diagnostics
