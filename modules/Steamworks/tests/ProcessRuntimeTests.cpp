#include "tovarin/steamworks/AuthService.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"
#include "tovarin/steamworks/TextEntryService.h"

#include <gtest/gtest.h>

namespace tovarin::steamworks {
namespace {

TEST(ProcessRuntime, PublishesAnInertSessionAndASecondRuntimeStaysInert) {
    EXPECT_EQ(ProcessRuntime::session(), nullptr);
    ProcessRuntime::pump(); // nothing live: nothing to do

    {
        ProcessRuntime runtime;
        ASSERT_TRUE(runtime.live());
        auto session = ProcessRuntime::session();
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->available());
        EXPECT_FALSE(session->appID().has_value());
        EXPECT_FALSE(session->overlayActive());
        EXPECT_FALSE(session->needsPresent());
        EXPECT_EQ(session->inputSnapshot(), nullptr);
        ASSERT_NE(ProcessRuntime::service(), nullptr);
        EXPECT_FALSE(ProcessRuntime::service()->lease()->available());
        ASSERT_NE(ProcessRuntime::auth(), nullptr);
        EXPECT_FALSE(ProcessRuntime::auth()->available());

        ProcessRuntime second;
        EXPECT_FALSE(second.live());
        EXPECT_EQ(ProcessRuntime::session(), session);
        ProcessRuntime::pump();
    }
    // The runtime's end releases everything it published.
    EXPECT_EQ(ProcessRuntime::session(), nullptr);
    EXPECT_EQ(ProcessRuntime::service(), nullptr);
    EXPECT_EQ(ProcessRuntime::auth(), nullptr);

    ProcessRuntime again;
    EXPECT_TRUE(again.live());
}

} // namespace
} // namespace tovarin::steamworks
