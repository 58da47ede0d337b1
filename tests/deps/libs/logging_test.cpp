// spdlog on the external fmt, writing into memory.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>

namespace {

TEST(Spdlog, OstreamSinkReceivesFormattedLine)
{
    // Declared before the sink and the logger, because the sink writes to this stream by
    // reference.
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    spdlog::logger logger("smoke", sink);
    // Leaves out the timestamp, so the output is the same on each run and can be compared exactly.
    logger.set_pattern("[%n] %l: %v");
    logger.set_level(spdlog::level::info);

    logger.debug("below the level, dropped");
    logger.info("frame {} took {:.2f} ms", 42, 16.666);
    // Right-aligns "ab" in five columns, which puts three spaces before it.
    logger.warn("{:>5}|", "ab");
    logger.flush();

    EXPECT_EQ(out.str(), "[smoke] info: frame 42 took 16.67 ms\n[smoke] warning:    ab|\n");
    EXPECT_EQ(fmt::format("{:#x}", 255), "0xff");
}

} // namespace
