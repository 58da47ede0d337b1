/*
 * Checks the object that script in a realm sees as __tovarinNativeConsole, mostly by running
 * script text and comparing the strings it gives back. A test first fills in the options and then
 * calls install, which creates the realm and puts the surface into it; run needs that realm. The
 * options decide which members exist, so a test sets just those it examines. The fixture shares
 * the graphics recovery owner with the surface, which lets a test read and change from C++ the
 * state that script calls alter.
 */
#include "tovarin/game_host/NativeConsoleSurface.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tovarin::game_host {
namespace {

class NativeConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("native-console-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    void install(GuestRealmProviderOptions options) {
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:console";
        realm_ = runtime_.createRealm(realmOptions);
        installNativeConsoleSurface(*realm_, options, owner_, true);
    }
    std::string run(const std::string& source) {
        return realm_->toString(realm_->evaluate(source, "tovarin-test://console.js"));
    }

    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    // Declared after runtime_, so it is destroyed before the runtime that created it.
    std::unique_ptr<js_runtime::Realm> realm_;
    std::shared_ptr<GraphicsRecoveryOwner> owner_ = std::make_shared<GraphicsRecoveryOwner>();
    std::filesystem::path directory_;
};

TEST_F(NativeConsoleTest, MembersFollowTheOptions) {
    GuestRealmProviderOptions options;
    options.perfHud = true;
    options.preferredMsaaSampleCount = 4;
    options.deviceTier = "high";
    std::vector<GuestRealmEpoch> exits;
    // Captures the local vector by reference, so the callback may run only while this test body is
    // active.
    options.exitSession = [&](GuestRealmEpoch epoch) { exits.push_back(epoch); };
    options.activeGamepadIndex = [] { return std::optional<std::uint32_t>(); };
    options.activeInput = [] { return std::string_view("gamepad"); };
    install(std::move(options));
    // join() writes null and undefined as empty text, which is why the empty optional from
    // activeGamepadIndex leaves nothing between "high" and "gamepad". storage and graphicsRecovery
    // are undefined because their options were left unset.
    EXPECT_EQ(run("const c = __tovarinNativeConsole; [c.perfHud, c.debugUx, c.preferredMsaaSampleCount, c.deviceTier,"
                  " c.activeGamepadIndex(), c.activeInput(), typeof c.storage, typeof c.graphicsRecovery,"
                  " typeof c.claimMenuButton].join()"),
              "true,false,4,high,,gamepad,undefined,undefined,undefined");
    // The assignment neither throws nor changes the value, so script cannot alter what the host
    // reported.
    EXPECT_EQ(run("__tovarinNativeConsole.deviceTier = 'low'; __tovarinNativeConsole.deviceTier"), "high");
    (void)run("__tovarinNativeConsole.exitSession()");
    ASSERT_EQ(exits.size(), 1u);
    // The callback receives the id and generation of the realm whose script made the call.
    EXPECT_EQ(exits[0], (GuestRealmEpoch{realm_->generation().realmId, realm_->generation().generation}));
}

TEST_F(NativeConsoleTest, StorageRoundTripsAndRefusesWithTheNamedErrors) {
    GuestRealmProviderOptions options;
    options.storageDirectory = directory_;
    install(std::move(options));
    EXPECT_EQ(run("const s = __tovarinNativeConsole.storage; s.setItem('slot', 42); String(s.getItem('slot'))"), "42");
    EXPECT_EQ(run("String(__tovarinNativeConsole.storage.getItem())"), "null");
    (void)run("__tovarinNativeConsole.storage.setItem(undefined, 'u')");
    // An explicit undefined works as a key, whereas setItem('a') below, with its value left out,
    // is a TypeError: what counts is whether the argument was passed.
    EXPECT_EQ(run("__tovarinNativeConsole.storage.getItem(undefined)"), "u");
    const auto thrown = [&](const std::string& call) {
        // The call is placed as a statement inside a try block, so a whole loop can be passed as
        // well, and 'none' comes back when nothing was thrown.
        return run("(() => { try { " + call + "; return 'none'; } catch (e) { return e.name + ': ' + e.message; } })()");
    };
    EXPECT_EQ(thrown("__tovarinNativeConsole.storage.setItem('a')"), "TypeError: setItem requires a key and value");
    EXPECT_EQ(thrown("__tovarinNativeConsole.storage.setItem('k'.repeat(129), 'v')"),
              "TypeError: persistent storage key is invalid");
    EXPECT_EQ(thrown("__tovarinNativeConsole.storage.setItem('big', 'x'.repeat(262145))"),
              "RangeError: persistent storage value exceeds 256 KiB");
    // Twenty values of 262,144 bytes alone make 5 MiB and the keys count too, so the write at i =
    // 19 is the one that throws.
    EXPECT_EQ(thrown("for (let i = 0; i < 21; ++i) __tovarinNativeConsole.storage.setItem('q' + i, 'x'.repeat(262144))"),
              "QuotaExceededError: persistent storage quota exceeded");
    (void)run("__tovarinNativeConsole.storage.removeItem('slot')");
    EXPECT_EQ(run("String(__tovarinNativeConsole.storage.getItem('slot'))"), "null");
}

TEST_F(NativeConsoleTest, GraphicsRecoveryHasOneOwnerAtATime) {
    GuestRealmProviderOptions options;
    options.graphicsRecovery = true;
    install(std::move(options));
    const auto thrown = [&](const std::string& call) {
        return run("(() => { try { " + call + "; return 'none'; } catch (e) { return e.message; } })()");
    };
    EXPECT_EQ(thrown("__tovarinNativeConsole.graphicsRecovery.register(function () {})"),
              "graphicsRecovery.register requires a hooks object");
    EXPECT_EQ(thrown("__tovarinNativeConsole.graphicsRecovery.register({}, {})"),
              "graphicsRecovery.register requires a hooks object");
    // An object without onGraphicsRestored passes the argument check that stopped the two calls
    // above and fails on its hooks instead.
    EXPECT_EQ(thrown("__tovarinNativeConsole.graphicsRecovery.register({ onGraphicsLost() {} })"),
              "Graphics recovery hooks must be functions");
    (void)run("globalThis.hooks = { onGraphicsLost() {}, onGraphicsRestored() {} };"
              "globalThis.first = __tovarinNativeConsole.graphicsRecovery.register(hooks); undefined");
    EXPECT_FALSE(owner_->hooks.empty());
    EXPECT_EQ(thrown("__tovarinNativeConsole.graphicsRecovery.register(hooks)"), "Graphics recovery already has an owner");
    (void)run("first(); globalThis.second = __tovarinNativeConsole.graphicsRecovery.register(hooks); first(); undefined");
    EXPECT_FALSE(owner_->hooks.empty()); // the stale unregister did nothing
    // Fits one step for each change that took effect: the first registration, its release and the
    // second registration. The refused register calls and the repeated first() add nothing.
    EXPECT_EQ(owner_->serial, 3u);
    // Set by hand to stand for a recovery in progress. Unregistering now must clear the hooks and
    // also record an error, because the owner leaves before the recovery has ended.
    owner_->recoveryActive = true;
    (void)run("second()");
    EXPECT_TRUE(owner_->hooks.empty());
    EXPECT_EQ(owner_->recoveryError, "Graphics recovery owner unregistered during recovery");
    EXPECT_EQ(run("__tovarinNativeConsole.graphicsRecovery.version"), "1");
}

} // namespace
} // namespace tovarin::game_host
