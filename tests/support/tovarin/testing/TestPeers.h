#pragma once

// Tests that need a peer the machine may lack (an X server, a Wayland compositor, a Vulkan driver,
// a bus daemon) skip without it on a developer's machine, and fail where TOVARIN_REQUIRE_TEST_PEERS
// is set to anything but "0" (the full test run sets it): a missing peer never passes silently.
//
//     if (!server.running()) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << server.error();

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tovarin::testing {

inline bool testPeersRequired() {
    const char* value = std::getenv("TOVARIN_REQUIRE_TEST_PEERS");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

} // namespace tovarin::testing

#define TOVARIN_SKIP_WITHOUT_PEER()                                                                              \
    return ::testing::internal::AssertHelper(::tovarin::testing::testPeersRequired()                               \
                                                 ? ::testing::TestPartResult::kFatalFailure                        \
                                                 : ::testing::TestPartResult::kSkip,                               \
                                             __FILE__, __LINE__,                                                   \
                                             ::tovarin::testing::testPeersRequired() ? "Missing test peer"         \
                                                                                     : "Skipped")                  \
        = ::testing::Message()
