// Play telemetry against the fake cloud over TLS: the batches it receives (its ledger counts every
// event id), how answers settle a batch, the collection switches, snapshot adoption between writers,
// and, with a writer process killed by SIGKILL at named points, that no saved event is lost and
// none is taken in twice.

#include "FakeCloud.h"
#include "tovarin/player_core/AccountWatchHooks.h"
#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/PlayerServices.h"
#include "tovarin/player_core/TelemetryClient.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovarin::player_core::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> telemetryFiles(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(root / "telemetry", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The event ids in the saved snapshots and the native spool of a root, as the files hold them;
// each run's own "app_launch" is left out (it goes on the client-event schedule of its run).
std::set<std::string> savedEventIds(const fs::path& root) {
    std::set<std::string> ids;
    std::istringstream spool(readText(root / "telemetry" / "native-events.jsonl"));
    for (std::string line; std::getline(spool, line);) ids.insert(json::parse(line).at("eventId").get<std::string>());
    for (const auto& name : telemetryFiles(root)) {
        if (name.find("queue-") == std::string::npos || name.size() < 5 || name.substr(name.size() - 5) != ".json")
            continue;
        const json document = json::parse(readText(root / "telemetry" / name));
        for (const auto& event : document.at("events")) {
            if (event.value("type", "") == "app_launch") continue;
            ids.insert(event.at("eventId").get<std::string>());
        }
    }
    return ids;
}

TelemetryEvent installEvent(std::string gameId) {
    TelemetryEvent event;
    event.type = TelemetryEventType::InstallStarted;
    event.gameId = std::move(gameId);
    event.bytesTotal = 1234;
    return event;
}

class TelemetryCloud : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cloud = new FakeCloud();
        cloud->addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-123"}});
        cloud->addSession("tok-ada", "ada@example.test");
    }
    static void TearDownTestSuite() {
        delete cloud;
        cloud = nullptr;
    }

    TelemetryClient::Options options(const fs::path& root) const {
        TelemetryClient::Options o;
        o.origin = cloud->origin();
        o.stateRoot = root;
        o.sessionFile = root / "console-session.json";
        o.platform = "linux";
        o.appVersion = "1.2.3";
        o.flushInterval = 3600000; // only requested flushes post
        o.requestTimeout = 20000;
        o.initialSession = [] { return CloudSessionRead{}; };
        o.launchKey = root.string(); // each root is a launch of its own, told by its first client
        return o;
    }
    fs::path root(const std::string& name) const { return scratch_.path() / name; }

    // Event ids of every play batch the cloud received, with their counts, from its request log.
    static std::map<std::string, int> postedIds() {
        std::map<std::string, int> ids;
        for (const auto& entry : cloud->log()) {
            if (entry.at("path") != "/api/telemetry/events") continue;
            const json body = json::parse(entry.at("body").get<std::string>());
            for (const auto& event : body.at("events")) {
                ++ids[event.at("eventId").get<std::string>()];
            }
        }
        return ids;
    }

    static FakeCloud* cloud;
    net_testing::ScratchDir scratch_;
};
FakeCloud* TelemetryCloud::cloud = nullptr;

TEST_F(TelemetryCloud, AccountBatchCarriesTheCookieAndNoOwnerStamp) {
    auto o = options(root("account"));
    CloudSessionRead stored;
    stored.status = CloudSessionReadStatus::Present;
    stored.session = "tok-ada";
    o.sessionReader = [stored](const fs::path&, std::string_view) { return stored; };
    o.initialSession = [stored] { return stored; };
    TelemetryClient client(std::move(o));
    client.record(installEvent("game-a"));
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedEventCount() == 0; }));
    const json request = cloud->lastRequest("/api/telemetry/events");
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(loggedHeader(request, "cookie"), "session=tok-ada");
    EXPECT_EQ(loggedHeader(request, "user-agent"), "TOVarinTelemetry/1.0");
    const std::string body = request.at("body").get<std::string>();
    const json document = json::parse(body);
    EXPECT_EQ(document.dump(), body) << "compact, keys in byte order";
    EXPECT_EQ(document.at("appVersion"), "1.2.3");
    EXPECT_EQ(document.at("platform"), "linux");
    ASSERT_EQ(document.at("events").size(), 1u);
    const json& event = document.at("events").at(0);
    EXPECT_EQ(event.at("type"), "install_started");
    EXPECT_EQ(event.at("gameId"), "game-a");
    EXPECT_EQ(event.at("bytesTotal"), 1234);
    EXPECT_EQ(event.at("eventId").get<std::string>().size(), 32u);
    EXPECT_FALSE(event.contains("ownerFingerprint"));
    EXPECT_FALSE(event.contains("ownerEpoch"));
    EXPECT_EQ(body.find("tok-ada"), std::string::npos);
    const json ledger = cloud->control(net_transport::HttpMethod::Get, "/__control/ledger");
    EXPECT_EQ(ledger.at(event.at("eventId").get<std::string>()).at("received"), 1);
}

// A 2xx acknowledgement whose counts do not add up still settles its batch: the events are never
// sent again.
TEST_F(TelemetryCloud, MismatchedAcknowledgementSettlesTheBatchOnce) {
    cloud->script({{"method", "POST"}, {"path", "/api/telemetry/events"}, {"status", 200},
                   {"body", {{"accepted", 1}, {"rejected", 0}}}});
    TelemetryClient client(options(root("mismatch")));
    for (int i = 0; i < 3; ++i) client.record(installEvent("mismatch-" + std::to_string(i)));
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedEventCount() == 0; }));
    client.record(installEvent("after"));
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedEventCount() == 0; }));
    client.shutdown();
    int mine = 0;
    for (const auto& [id, count] : postedIds()) {
        EXPECT_EQ(count, 1) << id;
        ++mine;
    }
    EXPECT_GE(mine, 4);
    EXPECT_TRUE(savedEventIds(root("mismatch")).empty());
}

// The same for anonymous client events: a valid 2xx settles the batch, and the event id is taken in
// once.
TEST_F(TelemetryCloud, MismatchedClientEventAcknowledgementSettlesTheBatchOnce) {
    cloud->script({{"method", "POST"}, {"path", "/api/telemetry/client-events"}, {"status", 200},
                   {"body", {{"accepted", 0}, {"rejected", 0}}}});
    TelemetryClient client(options(root("client-mismatch")));
    ClientEventRecord view;
    view.type = ClientEventType::signinViewShown;
    view.screen = "sign_in";
    client.recordClientEvent(view);
    ASSERT_EQ(client.queuedClientEventCount(), 2u) << "the launch and the view";
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedClientEventCount() == 0; }));
    client.requestFlush();
    client.shutdown();
    std::map<std::string, int> posted;
    for (const auto& entry : cloud->log()) {
        if (entry.at("path") != "/api/telemetry/client-events") continue;
        const json body = json::parse(entry.at("body").get<std::string>());
        EXPECT_EQ(loggedHeader(entry, "user-agent"), "TOVarinClientEvents/1.0");
        EXPECT_TRUE(loggedHeader(entry, "cookie").empty());
        for (const auto& event : body.at("events")) {
            if (event.at("type") == "signin_view_shown") ++posted[event.at("eventId").get<std::string>()];
        }
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.begin()->second, 1);
}

// The supervisor's hooks as the saved snapshot holds them; what is open at shutdown is closed and saved.
TEST_F(TelemetryCloud, SessionHooksRecordTheirEventsOnceEach) {
    const fs::path r = root("sessions");
    TelemetryClient client(options(r));
    client.sessionStarted(7, "game-x", std::chrono::milliseconds(0));
    client.sessionRealmLoaded(7);
    client.sessionPresented(7);
    client.sessionPresented(7);
    client.sessionLaunchFailed(7, "game-x", "late"); // after the first frame: not a launch failure
    client.sessionEnded(7, "user_exit");
    client.launcherShown(8);
    client.sessionStarted(9, "game-y", std::chrono::milliseconds(0));
    client.shutdown();
    const std::string id = client.instanceId();
    ASSERT_EQ(id.size(), 16u);
    std::vector<std::string> seen;
    const json document = json::parse(readText(client.guestSnapshotPath()));
    for (const auto& event : document.at("events")) {
        seen.push_back(event.at("type").get<std::string>() + " " + event.value("gameId", "") + " " +
                       event.value("sessionId", "") + " " + event.value("reason", ""));
    }
    const std::vector<std::string> expected = {
        "game_launch game-x " + id + "-7 ",           "game_realm_loaded game-x " + id + "-7 ",
        "game_first_frame game-x " + id + "-7 ",      "game_exit game-x " + id + "-7 user_exit",
        "catalog_open  " + id + "-8 ",                "game_launch game-y " + id + "-9 ",
        "game_exit game-y " + id + "-9 shutdown",     "catalog_close  " + id + "-8 ",
    };
    EXPECT_EQ(seen, expected);
}

TEST(TelemetryAnswers, EachAnswerIsClassified) {
    struct Case {
        std::uint32_t status;
        std::string body;
        bool delivered, unauthorized, rejected;
    };
    const std::vector<Case> cases = {
        {200, R"({"accepted":2,"rejected":1})", true, false, false},
        {202, R"({"accepted":0,"rejected":0})", true, false, false},
        {200, R"({"accepted":-1,"rejected":0})", false, false, false},
        {200, R"({"accepted":1})", false, false, false},
        {204, "", false, false, false},
        {401, "", false, true, false},
        {403, "", false, true, false},
        {413, "", false, false, true},
        {422, "", false, false, true},
        {429, "", false, false, false},
        {503, "", false, false, false},
    };
    for (const auto& c : cases) {
        const auto result = telemetryPlayResult(c.status, c.body);
        EXPECT_EQ(result.delivered, c.delivered) << c.status << " " << c.body;
        EXPECT_EQ(result.unauthorized, c.unauthorized) << c.status;
        EXPECT_EQ(result.rejected, c.rejected) << c.status;
        EXPECT_EQ(result.status, c.status);
    }
}

// Switching collection off is on disk before the setter returns, empties the queue and its files,
// and a later client of the root starts off.
TEST_F(TelemetryCloud, SwitchingOffIsDurableAndStopsCollecting) {
    const fs::path r = root("consent");
    {
        TelemetryClient client(options(r));
        client.record(installEvent("kept"));
        ASSERT_TRUE(waitFor([&] { return !savedEventIds(r).empty(); }));
        ASSERT_TRUE(storeCollectionPreference(r, false));
        EXPECT_EQ(json::parse(readText(r / kDeviceReportStateFileName)).at("enabled"), false);
        EXPECT_TRUE(client.setEnabled(false));
        EXPECT_EQ(client.queuedEventCount(), 0u);
        EXPECT_TRUE(savedEventIds(r).empty());
        client.record(installEvent("dropped"));
        EXPECT_EQ(client.queuedEventCount(), 0u);
    }
    TelemetryClient later(options(r));
    EXPECT_FALSE(later.enabled());
    later.record(installEvent("dropped too"));
    EXPECT_EQ(later.queuedEventCount(), 0u);
}

// Switched off, the client's thread rests until its next interval instead of reading the state
// files again at once (it once did so about a thousand times a second, most of an idle launcher's
// cost). The opens of the state root are counted over one second.
TEST_F(TelemetryCloud, SwitchedOffTheClientRestsBetweenIntervals) {
    const fs::path r = root("resting");
    ASSERT_TRUE(storeCollectionPreference(r, false));
    auto o = options(r);
    // Every interval passes within the wait below, as in a launcher left open for minutes.
    o.flushInterval = o.clientEventInterval = o.clientHeartbeatInterval = 50;
    TelemetryClient client(std::move(o));
    EXPECT_TRUE(client.setEnabled(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its start-up reads
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, r.c_str(), IN_OPEN), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::size_t opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            ++opens;
    }
    close(watch);
    // A look at the saved choice once an interval stays far below this; the busy loop made thousands.
    EXPECT_LT(opens, 200u) << "files opened in the state root within a second while switched off";
}

// Queues kept by a run that the environment switched off are erased, not sent, by a later run.
TEST_F(TelemetryCloud, QueuesKeptUnderAnEnvironmentOptOutAreNotSent) {
    const fs::path r = root("opt-out");
    {
        TelemetryClient client(options(r));
        client.record(installEvent("before opt-out"));
        client.shutdown();
    }
    const std::set<std::string> kept = savedEventIds(r);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(noteTelemetryOptedOutByEnvironment(r));
    TelemetryClient later(options(r));
    later.requestFlush();
    later.shutdown();
    EXPECT_TRUE(savedEventIds(r).empty());
    const auto posted = postedIds();
    for (const std::string& id : kept) EXPECT_EQ(posted.count(id), 0u) << id;
}

// A live writer's queue is never adopted by a second client; a dead writer's is, and its
// temporaries go; a snapshot of a newer version is left as it is.
TEST_F(TelemetryCloud, OnlyDeadWritersQueuesAreAdopted) {
    const fs::path r = root("writers");
    const fs::path dir = r / "telemetry";
    fs::create_directories(dir);
    const std::string newer = R"({"events":[],"version":3})";
    std::ofstream(dir / "guest-queue-0123456789abcdef.json") << newer;
    std::ofstream(dir / "guest-queue-fedcba9876543210.json") << R"({"events":[],"version":1})";
    std::ofstream(dir / "queue-00000000000000aa.json.tmp-5-1") << "{\"ev";

    TelemetryClient first(options(r));
    first.record(installEvent("live"));
    const fs::path firstFile = first.guestSnapshotPath();
    ASSERT_TRUE(waitFor([&] { return fs::exists(firstFile); }));
    {
        TelemetryClient second(options(r));
        second.shutdown();
        EXPECT_EQ(second.queuedEventCount(), 0u);
    }
    EXPECT_TRUE(fs::exists(firstFile));
    EXPECT_EQ(readText(dir / "guest-queue-0123456789abcdef.json"), newer);
    EXPECT_FALSE(fs::exists(dir / "guest-queue-fedcba9876543210.json"));
    EXPECT_FALSE(fs::exists(dir / "queue-00000000000000aa.json.tmp-5-1"));
    first.shutdown();
    TelemetryClient third(options(r));
    ASSERT_TRUE(waitFor([&] { return !fs::exists(firstFile); }));
    EXPECT_EQ(third.queuedEventCount(), 1u);
}

// The choice is on disk before it is applied (both on the service's thread, once the setter has
// answered); a choice that cannot be stored leaves telemetry as it was.
TEST_F(TelemetryCloud, DiagnosticsChoiceIsStoredBeforeItIsApplied) {
    const fs::path r = root("diagnostics");
    TelemetryClient client(options(r));
    std::vector<std::string> order;
    DeviceDiagnosticsService::Options o;
    o.stateRoot = r;
    o.diagnosticsAvailable = [] { return true; };
    o.applyEnabled = [&](bool on) {
        order.push_back(readText(r / kDeviceReportStateFileName));
        return client.setEnabled(on);
    };
    DeviceDiagnosticsService service(std::move(o));
    EXPECT_TRUE(service.snapshot().enabled);
    const auto off = service.setEnabled(false);
    EXPECT_FALSE(off.enabled);
    EXPECT_TRUE(off.error.empty());
    service.waitForReport();
    EXPECT_TRUE(service.snapshot().error.empty());
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(json::parse(order[0]).at("enabled"), false) << "stored before applied";
    EXPECT_FALSE(client.enabled());
    EXPECT_TRUE(service.setEnabled(true).enabled);
    service.waitForReport();
    EXPECT_TRUE(client.enabled());
    EXPECT_EQ(json::parse(readText(r / kDeviceReportStateFileName)).at("enabled"), true);

    std::ofstream(root("not-a-directory")) << "file";
    bool applied = false;
    DeviceDiagnosticsService::Options broken;
    broken.stateRoot = root("not-a-directory");
    broken.diagnosticsAvailable = [] { return true; };
    broken.applyEnabled = [&](bool) { return applied = true; };
    DeviceDiagnosticsService unsaved(std::move(broken));
    (void)unsaved.setEnabled(false);
    unsaved.waitForReport();
    EXPECT_FALSE(unsaved.snapshot().error.empty());
    EXPECT_FALSE(applied);
}

TEST_F(TelemetryCloud, AccountDeletionErasesEveryTelemetryFile) {
    const fs::path r = root("deletion");
    const fs::path dir = r / "telemetry";
    fs::create_directories(dir);
    for (const char* name : {"queue-1111111111111111.json", "guest-queue-1111111111111111.json",
                             "unresolved-queue-1111111111111111.json", "client-events-queue-1111111111111111.json",
                             "native-events.jsonl", "guest-queue-1111111111111111.json.tmp-1-2",
                             "native-events.jsonl.tmp-3-4"}) {
        std::ofstream(dir / name) << "{}";
    }
    std::ofstream(dir / "unrelated.txt") << "stays";
    ASSERT_FALSE(readOrCreateInstallationID(r).empty());
    ASSERT_TRUE(eraseTelemetryStateForAccountDeletion(r));
    EXPECT_EQ(telemetryFiles(r), std::vector<std::string>{"unrelated.txt"});
    EXPECT_TRUE(readInstallationIDForCapture(r).empty());
}

// After an account deletion the player plays on as a guest under a new installation id: guest
// batches and client events keep reaching the cloud, carrying that id.
TEST_F(TelemetryCloud, AfterAnAccountDeletionGuestPlayGoesOnUnderANewInstallation) {
    const fs::path r = root("fresh-installation");
    ASSERT_TRUE(storeCollectionPreference(r, true));
    auto o = options(r);
    o.clientEventInterval = 50;
    TelemetryClient client(std::move(o));
    const auto lastBody = [](const std::string& path) {
        const json entry = cloud->lastRequest(path);
        return entry.is_null() ? json() : json::parse(entry.at("body").get<std::string>());
    };
    client.record(installEvent("game-before"));
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedEventCount() == 0; }));
    const std::string before = lastBody("/api/telemetry/events").value("installationID", "");
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(client.eraseForAccountDeletion());
    const std::string after = readInstallationIDForCapture(r);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
    client.record(installEvent("game-after"));
    ClientEventRecord view;
    view.type = ClientEventType::signinViewShown;
    view.screen = "sign_in";
    client.recordClientEvent(view);
    client.requestFlush();
    ASSERT_TRUE(waitFor([&] { return client.queuedEventCount() == 0; })) << "the guest batch was never sent";
    const json play = lastBody("/api/telemetry/events");
    EXPECT_EQ(play.value("installationID", ""), after);
    ASSERT_EQ(play.at("events").size(), 1u);
    EXPECT_EQ(play.at("events").at(0).value("gameId", ""), "game-after");
    ASSERT_TRUE(waitFor([&] { return client.queuedClientEventCount() == 0; }));
    EXPECT_EQ(lastBody("/api/telemetry/client-events").value("installationID", ""), after);
}

// A stored session the cloud has revoked: the account watch removes it, and play from then on is
// the guest's and reaches the cloud, instead of going under the revoked account (whose events leave
// with it). A slow sign-out hook widens the window in which the watch's answer could be seen before
// telemetry changed owner.
TEST_F(TelemetryCloud, PlayAfterTheCloudRevokedTheSessionIsSentAsTheGuests) {
    const fs::path r = root("revoked");
    ASSERT_TRUE(storeCollectionPreference(r, true));
    auto stored = std::make_shared<CloudSessionRead>();
    stored->status = CloudSessionReadStatus::Present;
    stored->session = "tok-revoked"; // unknown to the cloud: its answers are 401
    auto storedMutex = std::make_shared<std::mutex>();
    const auto read = [stored, storedMutex](const fs::path&, std::string_view) {
        std::lock_guard lock(*storedMutex);
        return *stored;
    };
    auto o = options(r);
    o.sessionReader = read;
    o.initialSession = [read] { return read({}, {}); };
    auto telemetry = std::make_shared<TelemetryClient>(std::move(o));

    AccountWatch::Options w;
    w.origin = cloud->origin();
    w.sessionPath = r / "console-session.json";
    w.readSession = read;
    w.clearRejectedSession = [stored, storedMutex](const fs::path&, std::string_view, std::string_view token) {
        std::lock_guard lock(*storedMutex);
        if (stored->session == token) *stored = CloudSessionRead{};
        return std::string();
    };
    w.currentSteamSubject = [] { return std::string(); };
    internal::addAccountWatchIdentityHooks(w, telemetry, nullptr);
    w.onSignedOut = [inner = w.onSignedOut] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inner();
    };
    AccountWatch watch(std::move(w));
    watch.refreshNow({});
    ASSERT_EQ(watch.snapshot().status, AccountStatus::anonymous);

    telemetry->record(installEvent("game-after-revocation"));
    telemetry->requestFlush();
    ASSERT_TRUE(waitFor([&] { return telemetry->queuedEventCount() == 0; })) << "the play was never sent";
    const json entry = cloud->lastRequest("/api/telemetry/events");
    ASSERT_FALSE(entry.is_null());
    EXPECT_TRUE(loggedHeader(entry, "cookie").empty());
    const json body = json::parse(entry.at("body").get<std::string>());
    ASSERT_EQ(body.at("events").size(), 1u);
    EXPECT_EQ(body.at("events").at(0).value("gameId", ""), "game-after-revocation");
    telemetry->shutdown();
}

// On a full disk every flush fails to save the queue; the log says so once, and once more with
// the count when the files can be written again. The disk is a small tmpfs in a child's own mount
// namespace.
TEST_F(TelemetryCloud, AFailingTelemetryWriteIsLoggedOnceWithACount) {
    const fs::path mount = root("small-disk");
    fs::create_directories(mount);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        const fs::path r = mount / "state";
        if (!storeCollectionPreference(r, true)) ::_exit(3);
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
        const auto linesWith = [&](std::string_view text) {
            int n = 0;
            for (const std::string& line : sink->last_formatted()) n += line.find(text) != std::string::npos ? 1 : 0;
            return n;
        };
        auto o = options(r);
        o.flushInterval = 20;
        o.origin = "https://127.0.0.1:9"; // nothing is delivered, so the queue is saved on every turn
        TelemetryClient client(std::move(o));
        fs::create_directories(r / "telemetry");
        {
            std::ofstream filler(mount / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) {
            }
        }
        for (int i = 0; i < 10; ++i) {
            client.record(installEvent("game-" + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        fs::remove(mount / "filler");
        const bool recovered = waitFor([&] { return linesWith("Telemetry files are written again") == 1; });
        client.shutdown();
        const int first = linesWith("Could not write telemetry file");
        ::_exit(first != 1 ? 10 + std::min(first, 50) : recovered ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + n: the failure was logged n times; 2: the recovery was not logged";
}

// The start of the player is told to the cloud as one "app_launch" per launch, however many
// clients the launch builds.
TEST_F(TelemetryCloud, TheLaunchIsToldOncePerLaunch) {
    const fs::path r = root("launch");
    ASSERT_TRUE(storeCollectionPreference(r, true));
    const auto launchesSent = [&] {
        int n = 0;
        const std::string installation = readInstallationIDForCapture(r);
        for (const auto& entry : cloud->log()) {
            if (entry.at("path") != "/api/telemetry/client-events") continue;
            const json body = json::parse(entry.at("body").get<std::string>());
            if (body.value("installationID", "") != installation) continue;
            for (const auto& event : body.at("events")) n += event.at("type") == "app_launch" ? 1 : 0;
        }
        return n;
    };
    for (int client = 0; client < 2; ++client) {
        auto o = options(r);
        o.clientEventInterval = 50;
        TelemetryClient telemetry(std::move(o));
        ClientEventRecord view;
        view.type = ClientEventType::signinViewShown;
        view.screen = "sign_in";
        telemetry.recordClientEvent(view);
        ASSERT_TRUE(waitFor([&] { return telemetry.queuedClientEventCount() == 0; }));
        telemetry.shutdown();
    }
    EXPECT_EQ(launchesSent(), 1);
}

// Each writer run is a process of its own; the middle one dies by SIGKILL at the named point.
TEST_F(TelemetryCloud, KilledWriterLosesNoSavedEventAndNoneIsTakenTwice) {
    struct Case {
        const char* point;
        bool erased; // the saved events must never reach the cloud
        int mostReceived;
        const char* leftover; // what the killed run leaves behind, showing where it died
    };
    for (const Case c : {Case{"kill-mid-save", false, 1, ".json.tmp-1-1"}, Case{"kill-after-post", false, 2, ""},
                         Case{"kill-mid-drain", false, 1, "native-events.jsonl.tmp-drain-"},
                         Case{"kill-mid-erasure", true, 0, "pending-erasure"}}) {
        SCOPED_TRACE(c.point);
        const fs::path r = root(std::string("crash-") + c.point);
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {TOVARIN_TELEMETRY_CRASH_WRITER, cloud->origin(), r.string()});
            const pid_t child = fork();
            if (child == 0) {
                std::vector<char*> argv;
                for (auto& arg : args) argv.push_back(arg.data());
                argv.push_back(nullptr);
                execv(argv[0], argv.data());
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            return status;
        };
        const int recorded = run({"record", "5"});
        ASSERT_TRUE(WIFEXITED(recorded) && WEXITSTATUS(recorded) == 0);
        const std::set<std::string> saved = savedEventIds(r);
        ASSERT_EQ(saved.size(), 8u) << "five play events, three spooled native events";
        const int killed = run({c.point, "3"});
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
        const auto left = telemetryFiles(r);
        EXPECT_TRUE(std::any_of(left.begin(), left.end(),
                                [&](const std::string& name) { return name.find(c.leftover) != std::string::npos; }))
            << ::testing::PrintToString(left);
        const int delivered = run({"deliver"});
        ASSERT_TRUE(WIFEXITED(delivered) && WEXITSTATUS(delivered) == 0) << delivered;

        const json ledger = cloud->control(net_transport::HttpMethod::Get, "/__control/ledger");
        for (const auto& id : saved) {
            if (c.erased) {
                EXPECT_FALSE(ledger.contains(id)) << id;
                continue;
            }
            ASSERT_TRUE(ledger.contains(id)) << "lost " << id;
            EXPECT_EQ(ledger.at(id).at("accepted"), 1) << id;
            EXPECT_LE(ledger.at(id).at("received").get<int>(), c.mostReceived) << id;
        }
        for (const auto& name : telemetryFiles(r)) {
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            EXPECT_EQ(name.find("writer-"), std::string::npos) << "a writer's lock outlived it: " << name;
            EXPECT_EQ(name.find("queue-"), std::string::npos) << name;
            EXPECT_EQ(name.find("native-events.jsonl"), std::string::npos) << name;
        }
    }
}

} // namespace
} // namespace tovarin::player_core::test
