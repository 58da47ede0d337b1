// Play sessions, heartbeats, suspension, owner changes, anonymous client events, the native inbox and
// text-input telemetry, on a client whose steady clock the test moves. Posts fail on purpose, so
// that every queued event ends in the snapshot files that the test reads after shutdown; one test
// delivers client events to the fake cloud and counts them in its ledger.

#include "FakeCloud.h"
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/TelemetryClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace tovarin::player_core::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json snapshotEvents(const fs::path& path) {
    const json document = json::parse(slurp(path), nullptr, false);
    return document.is_object() && document.contains("events") ? document.at("events") : json::array();
}

// "type gameId sessionId durationMs reason" per event, as the snapshot holds them.
std::vector<std::string> lines(const json& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        out.push_back(e.at("type").get<std::string>() + " " + e.value("gameId", "") + " " + e.value("sessionId", "") +
                      " " + (e.contains("durationMs") ? std::to_string(e.at("durationMs").get<std::int64_t>()) : "-") +
                      " " + e.value("reason", ""));
    }
    return out;
}

std::vector<std::string> typesOf(const json& events, const std::string& only = {}) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        const std::string type = e.at("type").get<std::string>();
        if (only.empty() || type == only) out.push_back(type + " " + e.value("reason", "") +
                                                        (e.contains("elapsedMs") ? " " + std::to_string(e.at("elapsedMs").get<std::int64_t>()) : ""));
    }
    return out;
}

class TelemetrySessions : public ::testing::Test {
protected:
    // A steady clock that moves only when the test says.
    std::atomic<std::int64_t> clockMs{0};
    const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    std::atomic<int> playPosts{0};
    net_testing::ScratchDir scratch;

    void advanceTo(std::int64_t ms) { clockMs = ms; }

    TelemetryClient::Options options(const fs::path& root) {
        TelemetryClient::Options o;
        o.origin = "https://127.0.0.1:9";
        o.stateRoot = root;
        o.sessionFile = root / "console-session.json";
        o.platform = "linux";
        o.appVersion = "1.2.3";
        o.build = "b42";
        o.flushInterval = 3600000;
        o.clientHeartbeatInterval = 1000000000; // only the heartbeat test wants one
        o.steadyClock = [this] { return base + std::chrono::milliseconds(clockMs.load()); };
        o.wallClock = [] { return std::int64_t{1700000000}; };
        o.initialSession = [] { return CloudSessionRead{}; };
        o.launchKey = root.string(); // each root is a launch of its own, told by its first client
        const auto fail = [this](const std::string&, const std::string&, std::int64_t, std::stop_token) {
            ++playPosts;
            return TelemetryPostResult{};
        };
        o.postGuestBatch = fail;
        o.postBatch = [this](const std::string&, const std::string&, const std::string&, std::int64_t,
                             std::stop_token) {
            ++playPosts;
            return TelemetryPostResult{};
        };
        o.postClientEvents = [](const std::string&, const std::string&, std::int64_t, std::stop_token) {
            return TelemetryPostResult{};
        };
        return o;
    }

    // One turn of the flusher at the current test time, seen through a finished failed post.
    void tick(TelemetryClient& client) {
        const int before = playPosts.load();
        client.requestFlush();
        ASSERT_TRUE(waitUntil([&] { return playPosts.load() > before; }));
    }

    fs::path root(const std::string& name) { return scratch.path() / name; }

    static fs::path clientEventSnapshot(const TelemetryClient& client, const fs::path& root) {
        return root / "telemetry" / ("client-events-queue-" + client.instanceId() + ".json");
    }
};

// First frame brings the first heartbeat forward to 15 s after it (never later than 120 s after the
// start); a heartbeat carries the session's foreground time, which stops while suspended.
TEST_F(TelemetrySessions, HeartbeatsCountForegroundTimeOnly) {
    const fs::path r = root("heartbeat");
    TelemetryClient client(options(r));
    client.record(TelemetryEvent{}); // a guest event, so that every tick posts
    client.sessionStarted(1, "game", 0ms);
    advanceTo(5000);
    client.sessionPresented(1);
    advanceTo(19999);
    tick(client);
    advanceTo(20000);
    tick(client);
    advanceTo(30000);
    client.suspend();
    advanceTo(90000);
    client.resume();
    advanceTo(104999);
    tick(client);
    advanceTo(105000);
    tick(client);
    advanceTo(110000);
    client.sessionEnded(1, "user_exit");
    client.shutdown();
    const std::string id = client.sessionIdFor(1);
    const std::vector<std::string> expected = {
        "install_started   - ",
        "game_launch game " + id + " - ",
        "game_first_frame game " + id + " 5000 ",
        "heartbeat game " + id + " 20000 ",
        "game_exit game " + id + " 30000 shutdown",
        "heartbeat game " + id + " 45000 ",
        "game_exit game " + id + " 50000 user_exit",
    };
    EXPECT_EQ(lines(snapshotEvents(client.guestSnapshotPath())), expected);
    EXPECT_EQ(typesOf(snapshotEvents(clientEventSnapshot(client, r))),
              (std::vector<std::string>{"app_launch  0", "app_inactive background", "app_active background 60000"}));
}

TEST_F(TelemetrySessions, FirstHeartbeatIsNeverLaterThanItsIntervalAfterTheStart) {
    const fs::path r = root("late-frame");
    TelemetryClient client(options(r));
    client.record(TelemetryEvent{});
    client.sessionStarted(1, "game", 0ms);
    advanceTo(110000);
    client.sessionPresented(1);
    advanceTo(119999);
    tick(client);
    advanceTo(120000);
    tick(client);
    client.sessionLaunchFailed(1, "game", "start_failed"); // after the first frame: nothing
    client.shutdown();
    EXPECT_EQ(typesOf(snapshotEvents(client.guestSnapshotPath()), "heartbeat"), std::vector<std::string>{"heartbeat "});
    EXPECT_TRUE(typesOf(snapshotEvents(client.guestSnapshotPath()), "game_launch_failed").empty());
}

// A failed launch carries a known code or "unknown", and no heartbeat follows it.
TEST_F(TelemetrySessions, LaunchFailureCodesAreClosedAndEndHeartbeats) {
    const fs::path r = root("failed");
    TelemetryClient client(options(r));
    client.record(TelemetryEvent{});
    client.sessionStarted(1, "game", 0ms);
    advanceTo(2000);
    client.sessionLaunchFailed(1, "game", "start_failed");
    client.sessionLaunchFailed(1, "game", "late");
    client.sessionLaunchFailed(1, "game", "");
    client.sessionLaunchFailed(2, "other", "realm_failed"); // no such session open
    advanceTo(500000);
    tick(client);
    client.shutdown();
    const std::string id = client.sessionIdFor(1);
    const std::vector<std::string> expected = {
        "install_started   - ",
        "game_launch game " + id + " - ",
        "game_launch_failed game " + id + " 2000 start_failed",
        "game_launch_failed game " + id + " 2000 unknown",
        "game_launch_failed game " + id + " 2000 unknown",
        "game_launch_failed other  - realm_failed",
        "game_exit game " + id + " 500000 shutdown",
    };
    EXPECT_EQ(lines(snapshotEvents(client.guestSnapshotPath())), expected);
}

// Time suspended during a launch is not launch time; a session or visit started while suspended
// is closed at once with nothing counted.
TEST_F(TelemetrySessions, SuspensionIsLeftOutOfLaunchTime) {
    const fs::path r = root("launch-time");
    TelemetryClient client(options(r));
    advanceTo(2000);
    client.suspend();
    client.sessionStarted(1, "asleep", 0ms);
    client.launcherShown(2);
    advanceTo(3000);
    client.resume();
    client.sessionStarted(3, "game", 3000ms);
    client.sessionRealmLoaded(3);
    advanceTo(3500);
    client.sessionBridgeReady(3);
    client.sessionBridgeReady(3);
    client.shutdown();
    const auto id = [&](int key) { return client.sessionIdFor(key); };
    const std::vector<std::string> expected = {
        "game_launch asleep " + id(1) + " - ",
        "game_exit asleep " + id(1) + " 0 shutdown",
        "catalog_open  " + id(2) + " - ",
        "catalog_close  " + id(2) + " 0 ",
        // Resumed, the replaced session ran again, for no time at all.
        "game_exit asleep " + id(1) + " 0 shutdown",
        "game_launch game " + id(3) + " - ",
        "game_realm_loaded game " + id(3) + " 2000 ",
        "game_bridge_ready game " + id(3) + " 2500 ",
        "game_exit game " + id(3) + " 500 shutdown",
        "catalog_close  " + id(2) + " 500 ",
    };
    EXPECT_EQ(lines(snapshotEvents(client.guestSnapshotPath())), expected);
}

// Only the 32 latest suspensions are left out of a later launch time; the launcher is ready once.
TEST_F(TelemetrySessions, OnlyTheLatestSuspensionsCount) {
    const fs::path r = root("forty");
    TelemetryClient client(options(r));
    std::int64_t at = 0;
    for (int i = 0; i < 40; ++i) {
        client.suspend();
        advanceTo(at += 100);
        client.resume();
        advanceTo(at += 100);
    }
    // 8000 ms of launch, 4000 of them suspended, of which the 32 kept intervals are 3200.
    client.sessionStarted(1, "game", 8000ms);
    client.sessionRealmLoaded(1);
    client.launcherShown(2);
    advanceTo(at += 250);
    client.launcherReady(2);
    client.launcherReady(2);
    client.launcherReady(3);
    client.shutdown();
    const json events = snapshotEvents(client.guestSnapshotPath());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.at(1).at("type"), "game_realm_loaded");
    EXPECT_EQ(events.at(1).at("durationMs"), 8000 - 3200);
    const auto ready = typesOf(snapshotEvents(clientEventSnapshot(client, r)), "launcher_ready");
    EXPECT_EQ(ready.size(), 1u);
}

// An owner change closes what is open under the old owner and reopens it as a continuation under
// the new one; the account that leaves takes its unsent events with it.
TEST_F(TelemetrySessions, OwnerChangeContinuesOpenSessions) {
    const fs::path r = root("owners");
    TelemetryClient client(options(r));
    client.sessionStarted(1, "game", 0ms);
    client.launcherShown(2);
    advanceTo(4000);
    client.publishIdentity(std::string("tok-a"));
    advanceTo(6000);
    client.publishIdentity(std::string("tok-a")); // the same account again: nothing
    client.publishIdentity(std::string("tok-b"));
    client.shutdown();
    const auto id = [&](int key) { return client.sessionIdFor(key); };
    EXPECT_EQ(lines(snapshotEvents(client.guestSnapshotPath())),
              (std::vector<std::string>{"game_launch game " + id(1) + " - ", "catalog_open  " + id(2) + " - ",
                                        "game_exit game " + id(1) + " 4000 shutdown", "catalog_close  " + id(2) + " 4000 "}));
    // Account a's continuation and its closing events went with it; b continues at generation 3.
    EXPECT_EQ(lines(snapshotEvents(client.snapshotPath())),
              (std::vector<std::string>{"game_launch game " + id(1) + "-i3 - continuation",
                                        "catalog_open  " + id(2) + "-i3 - ", "game_exit game " + id(1) + "-i3 0 shutdown",
                                        "catalog_close  " + id(2) + "-i3 0 "}));
}

// A publication from the stored session applies only what the file confirms.
TEST_F(TelemetrySessions, OnlyAConfirmedSessionIsPublished) {
    const fs::path r = root("confirmed");
    auto o = options(r);
    auto stored = std::make_shared<std::pair<std::mutex, CloudSessionRead>>();
    o.sessionReader = [stored](const fs::path&, std::string_view) {
        std::lock_guard lock(stored->first);
        return stored->second;
    };
    const auto store = [&](CloudSessionReadStatus status, std::string token) {
        std::lock_guard lock(stored->first);
        stored->second.status = status;
        stored->second.session = std::move(token);
    };
    TelemetryClient client(std::move(o));
    const auto mark = [&](const char* game) {
        TelemetryEvent event;
        event.gameId = game;
        client.record(event);
    };
    store(CloudSessionReadStatus::Present, "tok-b");
    client.publishIdentityFromSession(std::string("tok-a")); // the file holds another token
    mark("guest-1");
    store(CloudSessionReadStatus::Present, "tok-a");
    client.publishIdentityFromSession(std::string("tok-a"));
    mark("account-1");
    client.publishIdentityFromSession(std::nullopt); // a session is still stored: nothing changes
    mark("account-2");
    store(CloudSessionReadStatus::Absent, "");
    client.publishIdentityFromSession(std::nullopt);
    mark("guest-2");
    client.shutdown();
    std::vector<std::string> guests;
    for (const auto& e : snapshotEvents(client.guestSnapshotPath())) guests.push_back(e.at("gameId"));
    // The account's events left with the account.
    EXPECT_EQ(guests, (std::vector<std::string>{"guest-1", "guest-2"}));
}

// Guest focus and keyboard changes are reported with the time since the last one; a text field
// focused in the game while the host's is not is reported once it has lasted a second.
TEST_F(TelemetrySessions, TextInputEdgesAndDesync) {
    const fs::path r = root("text");
    TelemetryClient client(options(r));
    client.record(TelemetryEvent{});
    advanceTo(1000);
    client.noteGuestTextFocus(true);
    client.noteGuestTextFocus(true);
    client.noteHostTextFocus(false);
    advanceTo(1800);
    client.noteHostTextFocus(true); // 0.8 s out of step: not reported
    client.noteHostTextFocus(false);
    advanceTo(4300);
    client.noteHostTextFocus(true); // 2.5 s: reported as it ends
    client.noteKeyboardVisible(true, base + 4700ms);
    client.noteKeyboardVisible(true, std::nullopt);
    client.noteKeyboardVisible(false, base + 4000ms); // earlier than the last edge
    client.noteHostTextFocus(false);
    advanceTo(14300);
    tick(client); // found due by the flusher: reported once, with its length then
    advanceTo(20000);
    client.noteGuestTextFocus(false);
    client.shutdown();
    EXPECT_EQ(typesOf(snapshotEvents(clientEventSnapshot(client, r))),
              (std::vector<std::string>{"app_launch  0", "text_input_state focus_acquired 1000",
                                        "text_input_desync host_unfocused 2500",
                                        "text_input_state keyboard_shown 3700", "text_input_state keyboard_hidden 0",
                                        "text_input_desync host_unfocused 10000", "text_input_state focus_lost 16000"}));
}

// Frequent client-event types share a budget of 16 a minute per root and type.
TEST_F(TelemetrySessions, FrequentClientEventsAreBudgeted) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path a = root("budget-a");
    const fs::path b = root("budget-b");
    int allowed = 0;
    for (int i = 0; i < 17; ++i) allowed += claimClientEventBudget(a, ClientEventType::windowLayoutChanged, start) ? 1 : 0;
    EXPECT_EQ(allowed, 16);
    EXPECT_FALSE(claimClientEventBudget(a, ClientEventType::windowLayoutChanged, start + 59999ms));
    EXPECT_TRUE(claimClientEventBudget(a, ClientEventType::textInputState, start));
    EXPECT_TRUE(claimClientEventBudget(b, ClientEventType::windowLayoutChanged, start));
    EXPECT_TRUE(claimClientEventBudget(a, ClientEventType::windowLayoutChanged, start + 60000ms));
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(claimClientEventBudget(a, ClientEventType::signinStart, start));
}

// Native events go to the live client of their own root, in the order recorded; events of other
// roots stay for their own client or the spool. The host-read de-duplication keeps one a minute.
TEST_F(TelemetrySessions, NativeInboxFeedsTheClientOfItsRoot) {
    const fs::path mine = root("inbox-mine");
    const fs::path other = root("inbox-other");
    fs::create_directories(mine);
    fs::create_directories(other);
    ASSERT_TRUE(storeCollectionPreference(mine, true));
    ASSERT_TRUE(storeCollectionPreference(other, true));
    const fs::path unsaved = root("inbox-unsaved");
    fs::create_directories(unsaved / kDeviceReportStateFileName); // a preference that cannot be read

    ClientEventRecord hang;
    hang.type = ClientEventType::processHang;
    hang.elapsedMs = 3000;
    hang.supportCode = "0a1b2c3d";
    ClientEventRecord crash;
    crash.type = ClientEventType::processCrash;
    crash.reason = "sigsegv";
    crash.supportCode = "0a1b2c3d";
    ClientEventRecord launch; // not a native type
    launch.type = ClientEventType::appLaunch;
    EXPECT_TRUE(recordNativeClientEvent(mine, hang, 1700000010));
    EXPECT_TRUE(recordNativeClientEvent(other, crash, 1700000011));
    EXPECT_TRUE(recordNativeClientEvent(mine, crash, 1700000005));
    EXPECT_FALSE(recordNativeClientEvent(mine, launch, 1700000012));
    EXPECT_FALSE(recordNativeClientEvent(unsaved, crash, 1700000012));
    EXPECT_FALSE(persistNativeClientEvents(unsaved));
    ClientEventSessionMetadata earlier;
    earlier.platform = "linux";
    earlier.appVersion = "0.9";
    earlier.sessionStartedAt = 1600000000;
    EXPECT_TRUE(recordNativeClientEventOfEarlierProcess(mine, crash, 1600000100, earlier));

    TelemetryClient client(options(mine));
    ASSERT_TRUE(waitUntil([&] { return client.queuedClientEventCount() == 4; }));
    ClientEventRecord stale;
    stale.type = ClientEventType::hostReadStale;
    stale.reason = "account";
    client.recordClientEvent(stale);
    advanceTo(59999);
    client.recordClientEvent(stale);
    advanceTo(60000);
    client.recordClientEvent(stale);
    client.shutdown();
    const json events = snapshotEvents(clientEventSnapshot(client, mine));
    EXPECT_EQ(typesOf(events), (std::vector<std::string>{"process_crash sigsegv", "app_launch  0",
                                                         "process_crash sigsegv", "process_hang  3000",
                                                         "host_read_stale account", "host_read_stale account"}));
    const std::string session = clientEventProcessSessionId();
    EXPECT_NE(events.at(0).at("sessionId"), session) << "an earlier process has a session of its own";
    EXPECT_EQ(events.at(0).at("appVersion"), "0.9");
    EXPECT_EQ(events.at(2).at("sessionId"), session);
    EXPECT_EQ(events.at(4).at("sessionId"), session);
    EXPECT_EQ(events.at(4).at("build"), "b42");

    // The other root's event was left in the inbox; persisting writes it to that root's spool.
    ASSERT_TRUE(persistNativeClientEvents(other));
    const std::string spool = slurp(other / "telemetry" / "native-events.jsonl");
    ASSERT_FALSE(spool.empty());
    const json line = json::parse(spool.substr(0, spool.find('\n')));
    EXPECT_EQ(line.at("type"), "process_crash");
    EXPECT_EQ(line.at("occurredAt"), 1700000011);
    EXPECT_EQ(line.dump(), spool.substr(0, spool.find('\n'))) << "compact, keys in byte order";
}

// Before sign-in the client sends a heartbeat every 30 s with the time since the process started.
TEST_F(TelemetrySessions, PreloginHeartbeatCarriesTheTimeSinceStart) {
    const fs::path r = root("prelogin");
    auto o = options(r);
    o.clientHeartbeatInterval = 30000;
    o.launchKey = r.string(); // a launch of its own
    setClientEventProcessStart(base - 5000ms, o.launchKey);
    setClientEventProcessStart(base - 2000ms, o.launchKey); // a later start does not move it
    TelemetryClient client(std::move(o));
    client.record(TelemetryEvent{});
    advanceTo(29999);
    tick(client);
    advanceTo(30000);
    tick(client);
    client.shutdown();
    EXPECT_EQ(typesOf(snapshotEvents(clientEventSnapshot(client, r)), "prelogin_heartbeat"),
              std::vector<std::string>{"prelogin_heartbeat  35000"});
}

// An account deletion retires the process's client-event session: what was queued under it is not
// sent, and later events go under a new session.
TEST_F(TelemetrySessions, AccountDeletionRetiresTheClientEventSession) {
    const fs::path r = root("retire");
    ASSERT_TRUE(storeCollectionPreference(r, true));
    TelemetryClient client(options(r));
    ClientEventRecord view;
    view.type = ClientEventType::signinViewShown;
    view.screen = "sign_in";
    client.recordClientEvent(view);
    ClientEventRecord crash;
    crash.type = ClientEventType::processCrash;
    crash.reason = "sigabrt";
    crash.supportCode = "00ff00ff";
    ClientEventSessionMetadata earlier;
    earlier.platform = "linux";
    earlier.appVersion = "0.8";
    ASSERT_TRUE(recordNativeClientEventOfEarlierProcess(r, crash, 1700000100, earlier));
    const std::string before = clientEventProcessSessionId();
    EXPECT_EQ(client.queuedClientEventCount(), 2u) << "the launch and the view";
    ASSERT_TRUE(client.eraseForAccountDeletion());
    EXPECT_EQ(client.queuedClientEventCount(), 0u);
    const std::string after = clientEventProcessSessionId();
    EXPECT_NE(before, after);
    client.recordClientEvent(view);
    // An earlier process's event recorded after the deletion is not lost under a retired session.
    ASSERT_TRUE(recordNativeClientEventOfEarlierProcess(r, crash, 1700000200, earlier));
    client.requestFlush();
    ASSERT_TRUE(waitUntil([&] { return client.queuedClientEventCount() == 2; }));
    client.shutdown();
    const json events = snapshotEvents(clientEventSnapshot(client, r));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.at(0).at("sessionId"), after);
    EXPECT_EQ(events.at(1).at("occurredAt"), 1700000200);
    EXPECT_NE(events.at(1).at("sessionId"), after);
}

// An account change without a live client erases only the account's files of the root.
TEST_F(TelemetrySessions, AccountChangeByPathKeepsTheGuestsQueue) {
    const fs::path dir = root("change") / "telemetry";
    fs::create_directories(dir);
    for (const char* name : {"queue-4444444444444444.json", "guest-queue-4444444444444444.json",
                             "client-events-queue-4444444444444444.json"}) {
        std::ofstream(dir / name) << "{}";
    }
    ASSERT_TRUE(eraseAuthenticatedTelemetryStateForAccountChange(root("change")));
    EXPECT_FALSE(fs::exists(dir / "queue-4444444444444444.json"));
    EXPECT_TRUE(fs::exists(dir / "guest-queue-4444444444444444.json"));
    EXPECT_TRUE(fs::exists(dir / "client-events-queue-4444444444444444.json"));
    EXPECT_FALSE(fs::exists(dir / "pending-erasure"));
}

// Console instances keep their state roots side by side; an account deletion erases them all.
TEST_F(TelemetrySessions, AccountDeletionErasesSiblingStateRoots) {
    const fs::path instances = root("instances");
    for (const char* name : {"one", "two"}) fs::create_directories(instances / name / "game_host" / "telemetry");
    fs::create_directories(instances / "bare");
    fs::create_directories(instances / "target" / "game_host");
    fs::create_directory_symlink(instances / "target", instances / "linked");
    fs::create_directories(instances / "link-leaf");
    fs::create_directory_symlink(instances / "target" / "game_host", instances / "link-leaf" / "game_host");
    std::ofstream(instances / "two" / "game_host" / "telemetry" / "queue-2222222222222222.json") << "{}";
    std::ofstream(instances / "target" / "game_host" / "keep.txt") << "{}";

    std::vector<std::string> found;
    for (const auto& p : siblingConsoleStateRoots(instances / "one" / "game_host"))
        found.push_back(p.parent_path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"one", "target", "two"}));
    EXPECT_TRUE(siblingConsoleStateRoots(instances / "one").empty());

    ASSERT_TRUE(eraseTelemetryStateForAccountDeletion(instances / "one" / "game_host"));
    EXPECT_FALSE(fs::exists(instances / "two" / "game_host" / "telemetry" / "queue-2222222222222222.json"));
    EXPECT_TRUE(fs::exists(instances / "target" / "game_host" / "keep.txt"));
}

} // namespace
} // namespace tovarin::player_core::test
