// The desktop opener starts the URL handler found on PATH with the page as its only argument.

#include "TestBundles.h"
#include "tovarin/player_core/PlatformExternalUrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;

class PathOverride {
public:
    explicit PathOverride(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(PlatformExternalUrl, StartsTheDesktopHandlerWithThePageOrSaysItIsUnsupported) {
    bt::ScratchDirectory scratch;
    const auto handler = scratch.path() / "bin" / "xdg-open";
    const auto opened = scratch.path() / "opened";
    // PATH holds only the handler, so the script names every other program by its path.
    bt::writeFile(handler, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" + opened.string() + ".tmp'\n" +
                               "/bin/mv '" + opened.string() + ".tmp' '" + opened.string() + "'\n");
    ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
    {
        PathOverride path(scratch.path() / "bin");
        const ExternalUrlOpener open = makePlatformExternalUrl([] { return nullptr; });
        const OpenUrlResult result = open(ExternalDestination::privacyPolicy());
        EXPECT_TRUE(result.ok);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(opened);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, std::string(kPrivacyPolicyUrl) + "|1");
        std::filesystem::remove(handler);
        const OpenUrlResult missing = open(ExternalDestination::privacyPolicy());
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.code, OpenUrlErrorCode::unsupported);
    }
}

} // namespace
} // namespace tovarin::player_core
