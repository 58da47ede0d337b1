// The stamp that says a CPU driver's shader cache holds the player's shaders.

#include "rhi/DriverShaderStamp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace rhi::detail {
namespace {

// Each test gets a cache root named after the process id, so test processes running side by side
// do not share one, and the whole tree is removed on both sides of the test.
class DriverShaderStamp : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() / ("driver-shader-stamp-" + std::to_string(::getpid()));
        // Process ids are reused, so a tree left by a run that died is cleared first; a missing
        // path is no error for remove_all.
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
};

TEST_F(DriverShaderStamp, OnlyTheIdentityItWasWrittenForMatches) {
    EXPECT_TRUE(driverShaderStampPath({}).empty()) << "a driver with no disk cache has no stamp";
    const std::filesystem::path stamp = driverShaderStampPath(root_);
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1")) << "none written yet";

    writeDriverShaderStamp(stamp, "lavapipe shaders 1");
    EXPECT_TRUE(driverShaderStampMatches(stamp, "lavapipe shaders 1"));
    // The near misses change the last character, add a trailing space or stop early, so neither a
    // prefix nor a longer text may match.
    for (const char* other : {"lavapipe shaders 2", "lavapipe shaders 1 ", "lavapipe", ""}) {
        EXPECT_FALSE(driverShaderStampMatches(stamp, other)) << '"' << other << '"';
    }

    writeDriverShaderStamp(stamp, "lavapipe shaders 2");
    EXPECT_TRUE(driverShaderStampMatches(stamp, "lavapipe shaders 2"));
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1"));
    std::size_t files = 0;
    // The count comes after two writes to the same path, so it covers the first write and the
    // replacement together.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(stamp.parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "the replaced stamp leaves no temporary beside it";
}

TEST_F(DriverShaderStamp, AnythingElseAtItsPlaceIsNoStamp) {
    const std::filesystem::path stamp = driverShaderStampPath(root_);
    std::filesystem::create_directories(stamp.parent_path());
    {
        // The inner scope closes the stream, which puts the twelve characters on disk before the
        // stamp is read.
        std::ofstream cut(stamp, std::ios::binary);
        cut << "lavapipe sha"; // a write cut short
    }
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1"));
    std::filesystem::remove(stamp);
    std::filesystem::create_directories(stamp);
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1")) << "a folder in its place";
    writeDriverShaderStamp(stamp, "lavapipe shaders 1");
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1")) << "nor is it replaced";
    EXPECT_TRUE(std::filesystem::is_directory(stamp));
}

TEST_F(DriverShaderStamp, AnUnwritableCacheFolderIsNoFailure) {
    std::filesystem::create_directories(root_.parent_path());
    {
        std::ofstream blocker(root_, std::ios::binary); // a file where the folder would be
    }
    const std::filesystem::path stamp = driverShaderStampPath(root_);
    // The write has no result to check; an exception escaping from it would fail the test here.
    writeDriverShaderStamp(stamp, "lavapipe shaders 1");
    EXPECT_FALSE(driverShaderStampMatches(stamp, "lavapipe shaders 1"));
    std::filesystem::remove(root_);
}

} // namespace
} // namespace rhi::detail
