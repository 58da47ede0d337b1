#include "tovarin/player_core/SteamGamepads.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

os::StandardGamepadRecord record(std::uint64_t deviceId, std::uint64_t steamHandle,
                                 os::StandardGamepadRecordKind kind = os::StandardGamepadRecordKind::Snapshot) {
    os::StandardGamepadRecord r;
    r.kind = kind;
    r.deviceId = deviceId;
    r.id = "pad";
    r.steamHandle = steamHandle;
    return r;
}

TEST(SteamGamepads, PassesSdlRecordsThroughAndMapsPadsThatSteamInputAlsoReports) {
    SteamGamepads merge;
    auto controllers = std::make_shared<std::vector<steamworks::InputController>>(1);
    (*controllers)[0].handle = 77;

    const auto out = merge.update({record(1, 77), record(2, 0), record(3, 99)}, controllers, 10.0, false, true);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].deviceId, 1u);
    EXPECT_EQ(merge.controllerMap(), (SteamControllerMap{{1, 77}})); // 99 is unknown to Steam Input
    EXPECT_EQ(merge.rememberedCount(), 3u);

    // Without a snapshot nothing new is mapped; a disconnect forgets the pad and its mapping.
    (void)merge.update({record(1, 77, os::StandardGamepadRecordKind::Disconnected)}, nullptr, 20.0, false, true);
    EXPECT_TRUE(merge.controllerMap().empty());
    EXPECT_EQ(merge.rememberedCount(), 2u);

    merge.clearRemembered();
    EXPECT_EQ(merge.rememberedCount(), 0u);

    SteamButtonGlyphs glyphs;
    glyphs.publish(controllers, merge.controllerMap());
    EXPECT_EQ(glyphs.controllers(), controllers);
}

} // namespace
} // namespace tovarin::player_core
