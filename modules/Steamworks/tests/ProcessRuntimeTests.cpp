#include "tovarin/steamworks/Auth.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"
#include "tovarin/steamworks/TextEntry.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace tovarin::steamworks {
namespace {

TEST(ProcessRuntime, PublishesAnInertSessionAndASecondRuntimeStaysInert) {
    test::LogCapture capture;
    EXPECT_EQ(ProcessRuntime::session(), nullptr);
    EXPECT_EQ(ProcessRuntime::service(), nullptr);
    EXPECT_EQ(ProcessRuntime::auth(), nullptr);
    ProcessRuntime::pump(); // nothing live: nothing to do

    {
        ProcessRuntime runtime;
        ASSERT_TRUE(runtime.live());
        auto session = ProcessRuntime::session();
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->available());
        EXPECT_FALSE(session->appID().has_value());
        ASSERT_NE(ProcessRuntime::service(), nullptr);
        EXPECT_EQ(ProcessRuntime::service()->lease()->begin(TextEntryRequest{}).status, "unavailable");
        ASSERT_NE(ProcessRuntime::auth(), nullptr);
        EXPECT_FALSE(ProcessRuntime::auth()->available());
        EXPECT_EQ(ProcessRuntime::auth()->acquire("x", {}, std::chrono::seconds(20)).reason, "unavailable");

        {
            ProcessRuntime second;
            EXPECT_FALSE(second.live());
            EXPECT_EQ(ProcessRuntime::session(), session);
            ProcessRuntime::pump();
        }
        EXPECT_EQ(ProcessRuntime::session(), session);
        EXPECT_EQ(capture.lines("steam session"),
                  std::vector<std::string>{"error steam session | a process runtime already exists; this one stays inert"});
    }
    // The runtime's end releases everything it published.
    EXPECT_EQ(ProcessRuntime::session(), nullptr);
    EXPECT_EQ(ProcessRuntime::service(), nullptr);
    EXPECT_EQ(ProcessRuntime::auth(), nullptr);

    std::shared_ptr<SteamSession> kept;
    std::shared_ptr<AuthService> keptAuth;
    {
        ProcessRuntime again;
        EXPECT_TRUE(again.live());
        kept = ProcessRuntime::session();
        keptAuth = ProcessRuntime::auth();
    }
    // A session still held keeps the old runtime's objects in service; a new runtime stays inert.
    EXPECT_EQ(ProcessRuntime::session(), kept);
    EXPECT_EQ(ProcessRuntime::auth()->acquire("x", {}, std::chrono::seconds(20)).reason, "shutdown");
    ProcessRuntime::pump();
    {
        ProcessRuntime blocked;
        EXPECT_FALSE(blocked.live());
    }
    EXPECT_EQ(capture.lines("steam session").size(), 2u);
    kept.reset();
    keptAuth.reset();
    ProcessRuntime last;
    EXPECT_TRUE(last.live());
}

} // namespace
} // namespace tovarin::steamworks
