// The anonymous device report of the diagnostics service: when it is due, what an answer does to
// the state file, the day's pause after a failed attempt, and the cancellation by an account
// deletion. One run posts to the fake cloud over TLS; the others answer through a scripted post.

#include "FakeCloud.h"
#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/DeviceReport.h"
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/DeviceReporter.h"
#include "tovarin/player_core/PlayerServices.h"

#include "os/InterprocessLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace tovarin::player_core::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error, because the failed stream's
// buffer is at its end at once. state() then parses empty text for a root that has no state file.
// Binary mode keeps the bytes as they were written.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The CPU name is the only input that varies. Two calls without an argument give equal facts,
// while "Other CPU" gives changed facts for the due-time test.
DeviceReportInputs sampleInputs(const std::string& cpu = "Test CPU") {
    DeviceReportInputs inputs;
    inputs.installationID = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";
    inputs.systemFacts.osName = "Debian GNU/Linux";
    inputs.systemFacts.osVersion = "13";
    inputs.systemFacts.cpuModel = cpu;
    inputs.product = "tovarin";
    inputs.platform = "linux";
    inputs.appVersion = "1.0.0";
    inputs.build = "b1";
    inputs.jsEngine = "v8";
    return inputs;
}

class DeviceReportJob : public ::testing::Test {
protected:
    // The test's clock, in Unix seconds. It is atomic because the service reads it through
    // options().now, and a report runs off the test's thread. The starting value is what tests
    // expect in lastAttemptAt and lastSentAt when they leave the clock alone.
    std::atomic<std::int64_t> seconds{1700000000};
    // Tests put their state roots below this directory, one name per scenario, so a pause or a
    // choice stored by one case does not reach the next.
    net_testing::ScratchDir scratch;

    // The player's choice allowing reports is stored unless the test stored one.
    DeviceDiagnosticsService::Options options(const fs::path& root) {
        // A choice already on disk is left alone. That lets a test store false before calling
        // this, and lets a second run on the same root keep the state the first one wrote.
        if (!deviceReportChoiceStored(root)) {
            EXPECT_TRUE(storeCollectionPreference(root, true));
        }
        DeviceDiagnosticsService::Options o;
        o.stateRoot = root;
        o.diagnosticsAvailable = [] { return true; };
        o.origin = "https://127.0.0.1:9";
        // The lambda captures the fixture and not a copy of the time, so assigning to seconds
        // changes what later calls see. The service must therefore not outlive the fixture.
        o.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.load())); };
        return o;
    }

    // One run of the report with the given post; the number of posts it made.
    int run(const fs::path& root, DeviceDiagnosticsService::Poster post, DeviceReportInputs inputs = sampleInputs()) {
        // A fresh service is built per call, so a second run on the same root starts from the
        // state file that the first one left there.
        auto o = options(root);
        auto posts = std::make_shared<std::atomic<int>>(0);
        // The count goes up before the given post is called, so it counts attempts whatever their
        // answer: a post without any answer that is tried again counts as 2. The shared pointer
        // keeps the counter alive for as long as the service holds the wrapper.
        o.post = [posts, post](std::string_view origin, const std::string& body, std::chrono::milliseconds timeout,
                               std::stop_token stop) {
            ++*posts;
            return post(origin, body, timeout, std::move(stop));
        };
        DeviceDiagnosticsService service(std::move(o));
        service.start(std::move(inputs));
        // start() does not wait for the post, so the count and the state file are final only after
        // this call.
        service.waitForReport();
        return posts->load();
    }

    // Parses with the clock's present value, so a test that has moved seconds forward reads the
    // file as of the new time.
    DeviceReportState state(const fs::path& root) const {
        return parseDeviceReportState(readAll(root / kDeviceReportStateFileName), seconds.load());
    }
};

// The three values are independent. No status means that no HTTP answer came; delivered with
// accepted false means that the cloud answered but refused the report. The other fields keep their
// defaults, so a test that needs unauthorized sets it afterwards.
TelemetryPostResult answer(std::optional<std::uint32_t> status, bool delivered, std::optional<bool> accepted) {
    TelemetryPostResult result;
    result.status = status;
    result.delivered = delivered;
    result.accepted = accepted;
    return result;
}

TEST_F(DeviceReportJob, FirstReportReachesTheCloudAndIsRecorded) {
    FakeCloud cloud;
    const fs::path r = scratch.path() / "first";
    auto o = options(r);
    // The post option stays unset here, so the service uses its own poster, and the origin has to
    // be the fake cloud's real address.
    o.origin = cloud.origin();
    {
        // The inner scope destroys the service before the cloud's log and the state file are read,
        // so nothing of it is still running during the checks.
        DeviceDiagnosticsService service(std::move(o));
        service.start(sampleInputs());
        service.waitForReport();
    }
    const json request = cloud.lastRequest("/api/telemetry/device");
    // Stops the test here when no request arrived, as the lookups below would throw on a null
    // value.
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(loggedHeader(request, "user-agent"), "TOVarinDeviceReport/1.0");
    // The anonymous report must not be tied to a signed-in player. The installation report further
    // down is the opposite case and carries the session cookie.
    EXPECT_TRUE(loggedHeader(request, "cookie").empty());
    const json body = json::parse(request.at("body").get<std::string>());
    EXPECT_EQ(body.at("installationID"), "6f1c2d3e-4a5b-4c6d-8e7f-001122334455");
    const json saved = json::parse(readAll(r / kDeviceReportStateFileName));
    EXPECT_EQ(saved.at("lastSentAt"), 1700000000);
    EXPECT_EQ(saved.at("lastAttemptAt"), 1700000000);
    EXPECT_EQ(saved.at("enabled"), true);
    // Only the form of the hash is checked, so the test does not depend on how the facts are
    // hashed.
    EXPECT_TRUE(isDeviceReportFactsHash(saved.at("factsHash").get<std::string>()));
}

// What each answer leaves in the state file, and how many posts it takes.
TEST_F(DeviceReportJob, EachAnswerIsRecordedAsTheStateSays) {
    // Here posts is the number of calls made within one run, and sent tells whether the state file
    // may record a delivery. Only the case without any status expects a second try; a 503 is an
    // answer and ends the run after one.
    struct Case {
        const char* name;
        TelemetryPostResult result;
        int posts;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"accepted", answer(200, true, true), 1, true},
        {"budget refused", answer(200, true, false), 1, false},
        {"unavailable", answer(503, false, std::nullopt), 1, false},
        {"no answer", answer(std::nullopt, false, std::nullopt), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, since a failed attempt in a shared one would pause the next
        // case for a day.
        const fs::path r = scratch.path() / c.name;
        const auto result = c.result;
        EXPECT_EQ(run(r, [result](auto, auto&, auto, auto) { return result; }), c.posts);
        const DeviceReportState s = state(r);
        // The attempt is recorded in all four cases, also when the run took two posts, because the
        // day's pause is counted from it.
        EXPECT_EQ(s.lastAttemptAt, 1700000000);
        EXPECT_EQ(s.lastSentAt, c.sent ? 1700000000 : 0);
        // The hash is stored only together with a delivery. A refused or failed report must not
        // leave facts marked as already known to the cloud.
        EXPECT_EQ(s.factsHash.empty(), !c.sent);
    }
}

// Unchanged facts go again after a week; after a failed attempt nothing goes for a day.
TEST_F(DeviceReportJob, ReportsWaitUntilTheyAreDue) {
    const auto accepted = [](auto, auto&, auto, auto) { return answer(200, true, true); };
    const auto unavailable = [](auto, auto&, auto, auto) { return answer(503, false, std::nullopt); };
    const fs::path r = scratch.path() / "due";
    // The rest of the test measures from this delivery, so a failure here ends it.
    ASSERT_EQ(run(r, accepted), 1);
    seconds = 1700000000 + 86400;
    EXPECT_EQ(run(r, accepted), 0) << "same facts a day later";
    // A week is 7 * 86400 = 604800 seconds, so this is the last second at which unchanged facts
    // still wait.
    seconds = 1700000000 + 604799;
    EXPECT_EQ(run(r, accepted), 0);
    // The limit is inclusive: at exactly 604800 seconds the report is due. The 503 then starts the
    // day's pause at 1700604800, while lastSentAt stays at 1700000000.
    seconds = 1700000000 + 604800;
    EXPECT_EQ(run(r, unavailable), 1) << "a week later";
    const std::int64_t attempted = seconds;
    // One second before the pause ends. The last delivery is over a week old and the CPU has
    // changed, so the report is due on both counts and only the pause holds it back.
    seconds = attempted + 86399;
    EXPECT_EQ(run(r, accepted, sampleInputs("Other CPU")), 0) << "changed facts within the day's pause";
    // The pause also ends on the exact second: 1700604800 + 86400 = 1700691200, which the delivery
    // below must record as lastSentAt.
    seconds = attempted + 86400;
    EXPECT_EQ(run(r, accepted, sampleInputs("Other CPU")), 1);
    EXPECT_EQ(state(r).lastSentAt, attempted + 86400);

    // Switched off in the state file: nothing goes, and the snapshot shows it.
    const fs::path off = scratch.path() / "off";
    // Stored before options() is called, which finds a choice and so does not overwrite it with
    // true.
    ASSERT_TRUE(storeCollectionPreference(off, false));
    auto o = options(off);
    o.post = accepted;
    DeviceDiagnosticsService service(std::move(o));
    service.start(sampleInputs());
    service.waitForReport();
    EXPECT_FALSE(service.snapshot().enabled);
    // A report that is switched off leaves no attempt either, so it starts no pause for a later
    // change of mind.
    EXPECT_EQ(state(off).lastAttemptAt, 0);
}

// An account deletion during the post cancels it, and returns only once the report has ended;
// no delivery is recorded.
TEST_F(DeviceReportJob, AccountDeletionCancelsTheReportInFlight) {
    const fs::path r = scratch.path() / "erased";
    // The post uses these locals by reference. They are declared before the service, so they are
    // destroyed after it.
    std::mutex mutex;
    std::condition_variable changed;
    bool posting = false;
    bool ended = false;
    auto o = options(r);
    // Announces that the post has begun, then blocks until the stop token fires. The wait releases
    // the mutex, which lets the test's own wait take it and see posting.
    o.post = [&](auto, auto&, auto, std::stop_token stop) {
        std::unique_lock lock(mutex);
        posting = true;
        changed.notify_all();
        // The wait that takes a stop token exists only on condition_variable_any. As the predicate
        // is constantly false, no notification can end it, only the stop request.
        std::condition_variable_any wait;
        wait.wait(lock, stop, [] { return false; });
        ended = true;
        return answer(200, true, true); // too late: the report was cancelled
    };
    DeviceDiagnosticsService service(std::move(o));
    service.start(sampleInputs());
    {
        std::unique_lock lock(mutex);
        // Ensures that the deletion meets a post in flight and not a report that has yet to begin.
        // The time limit turns a report that does not start into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return posting; }));
    }
    service.eraseForAccountDeletion();
    {
        std::lock_guard lock(mutex);
        // ended is set after the stop request reached the post, so finding it true right after the
        // erasure returned shows that the call waited for the post.
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(state(r).lastSentAt, 0);
    // The attempt stays on record although the answer said delivered and accepted; only the
    // delivery is withheld.
    EXPECT_EQ(state(r).lastAttemptAt, 1700000000);
}

// Started from the composition's facts, the report carries this machine's system facts and the
// installation id, but no id while a telemetry erasure is still pending.
TEST_F(DeviceReportJob, AnIdWaitsForAPendingErasure) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "erasure pending" : "no erasure");
        const fs::path r = scratch.path() / (pending ? "pending" : "settled");
        // Creates the id beforehand, so the test knows which value the service has to find in the
        // same root.
        const std::string id = readOrCreateInstallationID(r);
        ASSERT_FALSE(id.empty());
        if (pending) {
            fs::create_directories(r / "telemetry");
            // A marker that cannot be completed: its files are kept by a directory in their way.
            std::ofstream(r / "telemetry" / "pending-erasure") << "all";
            // The inner directory matters: an empty directory could still be deleted by a plain
            // remove, one with an entry cannot.
            fs::create_directories(r / "telemetry" / "queue-0000000000000001.json" / "busy");
        }
        std::string posted;
        auto o = options(r);
        o.post = [&](auto, const std::string& body, auto, auto) {
            posted = body;
            return answer(200, true, true);
        };
        DeviceDiagnosticsService service(std::move(o));
        // This start() takes the facts without an installation id or system facts; the service
        // adds those itself.
        DeviceReportFacts facts;
        facts.product = "game_catalogue";
        facts.platform = "linux";
        facts.appVersion = "1.0.0";
        facts.deviceModel = "Test Machine";
        facts.gpuVendor = "Mesa";
        service.start(std::move(facts));
        // posted is a plain string written by the post, so it may be read only after the report
        // has ended.
        service.waitForReport();
        ASSERT_FALSE(posted.empty());
        const json body = json::parse(posted);
        // value() turns a missing key into an empty string, so the pending case passes whether the
        // id is left out or sent empty.
        EXPECT_EQ(body.value("installationID", ""), pending ? "" : id);
        // Searches the whole body, so it holds whichever key carries the model. In the pending
        // case it also shows that the report still goes out, just without the id.
        EXPECT_EQ(body.dump().find("Test Machine") != std::string::npos, true) << posted;
    }
}

// Switching off while the report's post holds the state file's lock cancels the post instead of
// waiting for it, and the choice is stored.
TEST_F(DeviceReportJob, SwitchingOffDuringThePostCancelsIt) {
    const fs::path r = scratch.path() / "switched-off";
    // Atomic because the test polls it without a mutex.
    std::atomic<bool> posting{false};
    auto o = options(r);
    o.post = [&](auto, auto&, auto, std::stop_token stop) {
        posting = true;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        // The mutex is local and shared with nobody; it is there because the wait needs a lock.
        // Only the stop request ends this wait, so without a cancellation the post would not
        // return.
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        return answer(200, true, true);
    };
    // Returning true reports that the choice took effect. False would put an error into the
    // snapshot, as AChoiceThatDoesNotTakeShowsItsError shows.
    o.applyEnabled = [](bool) { return true; };
    DeviceDiagnosticsService service(std::move(o));
    service.start(sampleInputs());
    // Bounds the polling loop; if the post has not begun after 20 seconds, the assertion below
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!posting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(posting);
    const DeviceDiagnosticsSnapshot off = service.setEnabled(false);
    EXPECT_TRUE(off.error.empty()) << off.error << " (a setter must not wait out the report's lock)";
    EXPECT_FALSE(off.enabled);
    service.waitForReport();
    // The cancelled post answered with success, yet it must neither record a delivery nor write
    // the old enabled value over the new choice.
    const DeviceReportState s = state(r);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.lastSentAt, 0);
}

// A post that does not hear the cancellation (stuck in the resolver, or on a server that never
// answers) holds no lock the setters need: switching off and on again answers at once and is stored,
// and the late answer records nothing.
TEST_F(DeviceReportJob, ASetterNeverWaitsForAStuckPost) {
    const fs::path r = scratch.path() / "stuck";
    std::mutex mutex;
    std::condition_variable changed;
    bool posting = false;
    bool released = false;
    auto o = options(r);
    o.stateLockWait = std::chrono::milliseconds(60000);
    // The stop token is left unnamed and unused, so the cancellation goes unheard and only
    // released lets the post return.
    o.post = [&](auto, auto&, auto, std::stop_token) {
        std::unique_lock lock(mutex);
        posting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return answer(200, true, true);
    };
    o.applyEnabled = [](bool) { return true; };
    DeviceDiagnosticsService service(std::move(o));
    service.start(sampleInputs());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return posting; }));
    }
    // Both setters run while the post is still blocked, since released is set only further down.
    const DeviceDiagnosticsSnapshot off = service.setEnabled(false);
    const DeviceDiagnosticsSnapshot on = service.setEnabled(true);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(released) << "the setters returned only after the post";
        // Has to come before waitForReport(), which would otherwise wait for a post that nothing
        // lets go.
        released = true;
    }
    changed.notify_all();
    service.waitForReport();
    EXPECT_TRUE(off.error.empty()) << off.error;
    EXPECT_FALSE(off.enabled);
    EXPECT_TRUE(on.error.empty()) << on.error;
    EXPECT_TRUE(on.enabled);
    const DeviceReportState s = state(r);
    EXPECT_TRUE(s.enabled);
    // released stays true, so any further post would be answered with success at once. A zero here
    // thus also shows that switching on again led to no recorded delivery.
    EXPECT_EQ(s.lastSentAt, 0) << "a cancelled report's late answer is not a delivery";
    EXPECT_EQ(s.lastAttemptAt, 1700000000);
}

// Before the player's first choice the anonymous report is neither posted nor recorded; the choice
// that allows reports sends the report held back, the one that refuses them sends nothing.
TEST_F(DeviceReportJob, NothingGoesBeforeThePlayerChooses) {
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share ? "shared" : "not shared");
        const fs::path r = scratch.path() / (share ? "chose-to-share" : "chose-not-to");
        auto posts = std::make_shared<std::atomic<int>>(0);
        // Built by hand because options() would store a choice, and this test needs a root without
        // one.
        DeviceDiagnosticsService::Options o;
        o.stateRoot = r;
        o.diagnosticsAvailable = [] { return true; };
        o.origin = "https://127.0.0.1:9";
        o.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.load())); };
        o.post = [posts](auto, auto&, auto, auto) {
            ++*posts;
            return answer(200, true, true);
        };
        o.applyEnabled = [](bool) { return true; };
        DeviceDiagnosticsService service(std::move(o));
        EXPECT_FALSE(service.snapshot().chosen);
        service.start(sampleInputs());
        service.waitForReport();
        EXPECT_EQ(posts->load(), 0);
        // No file means no recorded attempt. Had the held-back report been recorded as one, the
        // day's pause would stop it from going out after the choice.
        EXPECT_FALSE(fs::exists(r / kDeviceReportStateFileName));
        // start() is not called again: allowing reports is enough to send the one that start() was
        // given earlier.
        const DeviceDiagnosticsSnapshot chosen = service.setEnabled(share);
        EXPECT_TRUE(chosen.chosen);
        EXPECT_EQ(chosen.enabled, share);
        service.waitForReport();
        EXPECT_EQ(posts->load(), share ? 1 : 0);
        EXPECT_EQ(state(r).lastSentAt, share ? 1700000000 : 0);
    }
}

// The choice is made on the frame's thread, and storing it waits on the state file's lock and on
// fsync: while another holder has the lock the setter still answers at once, and the choices made
// meanwhile are stored and applied afterwards, in the order they were made.
TEST_F(DeviceReportJob, TheChoiceNeverWaitsForTheStateFile) {
    const fs::path r = scratch.path() / "held";
    fs::create_directories(r);
    // The test itself plays the other holder of the lock, so it decides when the service can reach
    // the state file.
    auto held = os::InterprocessLock::acquire(r / kDeviceReportStateLockFileName, std::chrono::seconds(20));
    ASSERT_TRUE(held);
    std::mutex mutex;
    std::vector<bool> applied;
    DeviceDiagnosticsService::Options o;
    o.stateRoot = r;
    o.diagnosticsAvailable = [] { return true; };
    o.origin = "https://127.0.0.1:9";
    o.post = [](auto, auto&, auto, auto) { return answer(200, true, true); };
    // Notes each applied value in the order of the calls. The mutex is needed because the service
    // may call this while the test looks at the list.
    o.applyEnabled = [&](bool enabled) {
        std::lock_guard lock(mutex);
        applied.push_back(enabled);
        return true;
    };
    DeviceDiagnosticsService service(std::move(o));
    const std::vector<bool> choices = {true, false, true};
    std::vector<DeviceDiagnosticsSnapshot> answers;
    // The answers are kept and compared later, so all three choices are made while the lock is
    // held.
    for (const bool choice : choices) answers.push_back(service.setEnabled(choice));
    {
        std::lock_guard lock(mutex);
        // A choice is applied only after it could be stored, so the list must still be empty here.
        EXPECT_TRUE(applied.empty()) << "a choice was applied while the state file's lock was held elsewhere";
    }
    // Confirms that the lock was held through all the setter calls; without that, the empty list
    // above would prove nothing.
    ASSERT_TRUE(held->holdsLock());
    held->close();
    // Waits for the queued choices as well, though start() was not called and no report is under
    // way.
    service.waitForReport();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answers[i].error.empty()) << answers[i].error;
        EXPECT_TRUE(answers[i].chosen);
        // Each answer shows the choice just made, before it is on disk: true, then false, then
        // true.
        EXPECT_EQ(answers[i].enabled, choices[i]);
    }
    // Every choice is applied, not just the last one; joining them into a single true would fail
    // this comparison.
    EXPECT_EQ(applied, choices);
    EXPECT_TRUE(deviceReportChoiceStored(r));
    EXPECT_TRUE(state(r).enabled);
    const DeviceDiagnosticsSnapshot now = service.snapshot();
    EXPECT_TRUE(now.enabled);
    EXPECT_TRUE(now.error.empty()) << now.error;
}

// A choice that cannot be stored or applied shows its error once it has been tried, and the
// snapshot goes back to what is on disk.
TEST_F(DeviceReportJob, AChoiceThatDoesNotTakeShowsItsError) {
    // rootIsAFile makes storing fail, and applies is what applyEnabled returns. With a failed
    // store nothing counts as chosen; with a failed apply the choice counts as made, but reports
    // stay off.
    struct Case {
        const char* name;
        bool rootIsAFile;
        bool applies;
        std::string error;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"unsaved", true, true, "The diagnostics choice could not be saved", false},
        {"unapplied", false, false, "The diagnostics choice could not be applied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path r = scratch.path() / c.name;
        // A regular file in place of the state root means that no state file can be created below
        // it.
        if (c.rootIsAFile) std::ofstream(r) << "not a directory";
        DeviceDiagnosticsService::Options o;
        o.stateRoot = r;
        o.diagnosticsAvailable = [] { return true; };
        o.origin = "https://127.0.0.1:9";
        o.applyEnabled = [applies = c.applies](bool) { return applies; };
        DeviceDiagnosticsService service(std::move(o));
        (void)service.setEnabled(true);
        // The result of setEnabled() is ignored above because the choice has not necessarily been
        // tried when it returns; the error is certain to show only after this wait.
        service.waitForReport();
        const DeviceDiagnosticsSnapshot now = service.snapshot();
        EXPECT_EQ(now.error, c.error);
        EXPECT_FALSE(now.enabled);
        EXPECT_EQ(now.chosen, c.chosen);
        if (!c.rootIsAFile) {
            // The choice asked for was true, but as it could not be applied the file must say off,
            // in line with the snapshot.
            EXPECT_FALSE(state(r).enabled);
        }
    }
}

// What counts is a JSON object whose accepted member is a boolean. False is as good as true and
// extra members are allowed, but the number 1, an array around the object or text after it are
// not.
TEST(DeviceReportAnswers, OnlyTheDeviceShapeCounts) {
    const std::vector<std::pair<std::string, bool>> device = {
        {R"({"accepted":true})", true},  {R"({"accepted":false,"x":1})", true}, {R"({"accepted":1})", false},
        {R"({})", false},                {"not json", false},                    {R"({"accepted":true} x)", false},
        {R"([{"accepted":true}])", false}};
    for (const auto& [body, expected] : device) EXPECT_EQ(hasDeviceAnswerShape(body), expected) << body;
    // An empty deviceID still has the right shape because it is a string. The number 7 fails, and
    // so does leaving out snapshotCreated.
    EXPECT_TRUE(hasInstallationAnswerShape(R"({"accepted":true,"deviceID":"","snapshotCreated":false})"));
    EXPECT_FALSE(hasInstallationAnswerShape(R"({"accepted":true,"deviceID":7,"snapshotCreated":false})"));
    EXPECT_FALSE(hasInstallationAnswerShape(R"({"accepted":true,"deviceID":"d"})"));
}

} // namespace
} // namespace tovarin::player_core::test

namespace tovarin::player_core::test {
namespace {

// appVersion is left unset, and the architecture and distribution hold values the report does not
// take, so one set of inputs covers both the fallback and the dropped fields.
InstallationReportInputs installationInputs() {
    InstallationReportInputs inputs;
    inputs.system.osName = "Debian GNU/Linux";
    inputs.system.osVersion = "13";
    inputs.system.hardwareArch = os::SystemFacts::Arch::Riscv64; // not an installation report architecture
    inputs.system.cpuModel = "Test CPU";
    // Filled by position; the third value is the one the report shows as gpu.driver.
    inputs.gpu = GpuFacts{"Mesa", "llvmpipe", "driver", "vulkan"};
    inputs.product = "game_catalogue";
    inputs.platform = "linux";
    inputs.distribution = "not a distribution";
    inputs.build = "b1";
    return inputs;
}

TEST(InstallationReport, IsBoundedAndShedsTheLongestFactsFirst) {
    const std::string body = serializeInstallationReport(assembleInstallationReport(installationInputs()));
    const json document = json::parse(body);
    // dump() without arguments writes no spaces, and this json type sorts its keys, so equality
    // proves both properties of the body.
    EXPECT_EQ(document.dump(), body) << "compact, keys in byte order";
    // A missing version is replaced by a fixed word, while an unsupported architecture or
    // distribution is left out altogether.
    EXPECT_EQ(document.at("appVersion"), "unknown");
    EXPECT_FALSE(document.contains("arch"));
    EXPECT_FALSE(document.contains("distribution"));
    EXPECT_EQ(document.at("gpu").at("driver"), "driver");
    EXPECT_EQ(document.at("cpu").at("model"), "Test CPU");

    InstallationReportInputs big = installationInputs();
    big.gpu.driver = std::string(500, 'd'); // cut to 128
    big.system.machineModel = std::string(9000, 'm');
    const json shed = json::parse(serializeInstallationReport(assembleInstallationReport(big)));
    // Even after the cut, the driver's 128 characters are far longer than the eight of "Test CPU",
    // so it goes while the CPU model stays.
    EXPECT_FALSE(shed.at("gpu").contains("driver"));
    EXPECT_FALSE(shed.contains("machineModel"));
    EXPECT_EQ(shed.at("cpu").at("model"), "Test CPU");
    big.system.cpuModel = std::string(9000, 'c');
    big.system.osName = std::string(9000, 'o');
    // When shedding cannot bring the report within its bound, the result is an empty string and
    // not a body that is too long or cut off.
    EXPECT_TRUE(serializeInstallationReport(assembleInstallationReport(big)).empty());
}

class InstallationReporter : public ::testing::Test {
protected:
    net_testing::ScratchDir scratch;
    // The process-wide latch outlives a test: tokens of their own for each run.
    std::string token(const std::string& name) const { return name + "-" + scratch.path().filename().string(); }
    // What the session check below answers. Setting it to false acts out a session that has left
    // the device between its validation and the report.
    std::atomic<bool> sessionHeld{true};

    DeviceReporter::Options options(const fs::path& root, DeviceReporter::Sender send) {
        if (!deviceReportChoiceStored(root)) {
            EXPECT_TRUE(storeCollectionPreference(root, true));
        }
        DeviceReporter::Options o;
        o.cloudOrigin = "https://127.0.0.1:9";
        o.stateDirectory = root;
        o.sessionFile = root / "console-session.json";
        o.sessionHoldsToken = [this](auto&, auto, auto) { return os::Expected<bool, std::string>(sessionHeld.load()); };
        o.reportInputs = std::make_shared<InstallationReportInputs>(installationInputs());
        // An empty function leaves the reporter to its own sender, which the test against the fake
        // cloud relies on.
        o.sendReport = std::move(send);
        return o;
    }
};

TEST_F(InstallationReporter, ReportsEachValidatedSessionOnceWithItsCookie) {
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-123"}});
    const std::string reportToken = token("tok-report");
    cloud.addSession(reportToken, "ada@example.test");
    const fs::path r = scratch.path() / "reporter";
    auto o = options(r, {});
    o.cloudOrigin = cloud.origin();
    DeviceReporter reporter(std::move(o));
    reporter.onValidatedSession(reportToken);
    // The first report must have ended before the second validation, so that the test shows the
    // token being remembered and not two calls merged while one was running.
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    reporter.onValidatedSession(reportToken);
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    int posts = 0;
    // Goes through the whole log, because lastRequest() would look the same after one post or two.
    for (const auto& entry : cloud.log()) posts += entry.at("path") == "/api/telemetry/device" ? 1 : 0;
    EXPECT_EQ(posts, 1) << "the same token is reported once a process";
    const json request = cloud.lastRequest("/api/telemetry/device");
    EXPECT_EQ(loggedHeader(request, "cookie"), "session=" + reportToken);
    EXPECT_EQ(loggedHeader(request, "user-agent"), "TOVarinDeviceReport/1.0");
    const json body = json::parse(request.at("body").get<std::string>());
    EXPECT_EQ(body.at("installationID"), readInstallationIDForCapture(r));
    // Without this, an id missing on both sides would pass the comparison above.
    EXPECT_FALSE(body.at("installationID").get<std::string>().empty());
}

// How many posts each answer takes; a report that ended before posting leaves the token free for
// a later validation.
TEST_F(InstallationReporter, AttemptsFollowTheAnswers) {
    struct Case {
        const char* token;
        TelemetryPostResult result;
        int posts;
    };
    TelemetryPostResult unauthorized = answer(401, false, std::nullopt);
    // answer() does not derive this flag from the 401, so it is set by hand.
    unauthorized.unauthorized = true;
    const std::vector<Case> cases = {
        {"tok-none", answer(std::nullopt, false, std::nullopt), 2},
        {"tok-401", unauthorized, 1},
        {"tok-budget", answer(200, true, false), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        std::atomic<int> posts{0};
        const auto result = c.result;
        DeviceReporter reporter(options(scratch.path() / c.token, [&, result](auto, auto, auto&, auto, auto) {
            ++posts;
            return result;
        }));
        reporter.onValidatedSession(token(c.token));
        ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
        // The second validation of the same token must add nothing. A report without an answer
        // therefore ends at 2 posts over both calls, not 4: once posted, the token is used up even
        // if the report failed.
        reporter.onValidatedSession(token(c.token));
        ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
        EXPECT_EQ(posts.load(), c.posts);
    }

    std::atomic<int> posts{0};
    DeviceReporter reporter(options(scratch.path() / "moved", [&](auto, auto, auto&, auto, auto) {
        ++posts;
        return answer(200, true, true);
    }));
    sessionHeld = false;
    reporter.onValidatedSession(token("tok-moved"));
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 0) << "the session is no longer on this device";
    sessionHeld = true;
    // The same token again, now with the session present. It posts because the first validation
    // ended before any post.
    reporter.onValidatedSession(token("tok-moved"));
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 1);
    reporter.setDiagnosticsEnabled(false);
    // A new token, so the zero increase comes from the switch and not from a token already
    // reported.
    reporter.onValidatedSession(token("tok-other"));
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 1) << "no reports while diagnostics are off";
    const fs::path off = scratch.path() / "state-off";
    // Stored first, so options() keeps it. This covers the choice on disk, where
    // setDiagnosticsEnabled() above covered the switch in memory. The counter is shared and must
    // stay at 1.
    ASSERT_TRUE(storeCollectionPreference(off, false));
    DeviceReporter refused(options(off, [&](auto, auto, auto&, auto, auto) {
        ++posts;
        return answer(200, true, true);
    }));
    refused.onValidatedSession(token("tok-off"));
    ASSERT_TRUE(refused.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 1) << "the stored choice is off";
}

// A validated session is not reported before the player's first choice is stored.
TEST_F(InstallationReporter, WaitsForThePlayersChoice) {
    const fs::path r = scratch.path() / "unchosen";
    std::atomic<int> posts{0};
    const auto send = [&](auto, auto, auto&, auto, auto) {
        ++posts;
        return answer(200, true, true);
    };
    auto o = options(r, send);
    // options() has just stored a choice, so the state file is removed again to get back to a
    // player who has not chosen.
    fs::remove(r / kDeviceReportStateFileName);
    DeviceReporter reporter(std::move(o));
    reporter.onValidatedSession(token("tok-unchosen"));
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 0);
    // Written straight to disk without telling the reporter, which must notice it at the next
    // validation. The token is still free, as nothing was posted for it.
    ASSERT_TRUE(storeCollectionPreference(r, true));
    reporter.onValidatedSession(token("tok-unchosen"));
    ASSERT_TRUE(reporter.waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(posts.load(), 1);
}

// An account deletion cancels the post in flight and erases the telemetry once it has ended.
TEST_F(InstallationReporter, AccountDeletionWaitsForTheReportInFlight) {
    const fs::path r = scratch.path() / "deleting";
    std::atomic<bool> posting{false};
    std::atomic<bool> ended{false};
    DeviceReporter reporter(options(r, [&](auto, auto, auto&, auto, std::stop_token stop) {
        posting = true;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        ended = true;
        return answer(200, true, true);
    }));
    fs::create_directories(r / "telemetry");
    // Plants a queued telemetry file, so the test can see that the erasure removes data as well as
    // cancelling the post.
    std::ofstream(r / "telemetry" / "queue-3333333333333333.json") << "{}";
    reporter.onValidatedSession(token("tok-deleted"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!posting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(posting);
    EXPECT_TRUE(reporter.eraseForAccountDeletion(nullptr));
    // True as soon as the call returns, so the post was over by then and could not go on working
    // beside the finished erasure.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fs::exists(r / "telemetry" / "queue-3333333333333333.json"));
    // The installation id goes together with the queue, so a later report cannot be linked to the
    // deleted account through it.
    EXPECT_TRUE(readInstallationIDForCapture(r).empty());
}

} // namespace
} // namespace tovarin::player_core::test
