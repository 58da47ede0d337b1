// The session state machine over scripted sessions: the launch road with its hold and handoff,
// the way back, failures and recovery budgets, and the lifetime gate.

#include "tovarin/player_core/GameSessionSupervisorCore.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "BundleFetcherTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace tovarin::player_core {
namespace {

using game_host::ConsoleFrameOutcome;
using game_host::ConsoleFrameRequest;
using game_host::GuestTeardownIntent;
using game_host::VadiDadiState;
using internal::SessionLifecycle;
using Clock = std::chrono::steady_clock;

// What one scripted session did and what it answers.
struct SessionScript {
    std::string gameId;
    SessionKind kind = SessionKind::Game;
    SessionCallbacks callbacks;
    std::optional<ResumeInfo> resume;
    // Copied from the start request by the factory, like the identity, callbacks and resume
    // information, so a test can check what the core asked for.
    bool handoffLaunch = false;
    bool catalogReturnOffered = false;
    // Answers.
    bool presents = true;       // each advance presents a frame
    bool changesContent = true; // each advance shows a DOM change
    bool handoffReady = true;
    bool commits = true;
    VadiDadiState hostState = VadiDadiState::Running;
    std::optional<std::string> sleepError;
    std::function<void()> duringAdvance; // a callback the session makes while it is advanced
    // Observations.
    int advances = 0;
    int handoffAdvances = 0;
    int inputs = 0;
    int resizes = 0;
    bool shutDown = false;
    std::vector<GuestTeardownIntent> intents;
};

// The session holds no state of its own. It shares its script with the factory, so a test can
// change the answers while the session runs and still read the observations after the core has
// destroyed it.
class ScriptedSession final : public ISession {
public:
    explicit ScriptedSession(std::shared_ptr<SessionScript> script) : s_(std::move(script)) {}
    // Destruction also counts as a shutdown, so a test sees the end of a session whether the core
    // called shutdown first or simply let it go.
    ~ScriptedSession() override { s_->shutDown = true; }
    std::string_view gameId() const override { return s_->gameId; }
    SessionKind kind() const override { return s_->kind; }
    game_host::VadiDadi* host() override { return nullptr; }
    const game_host::VadiDadi* host() const override { return nullptr; }
    std::optional<ConsoleFrameOutcome> advance(const ConsoleFrameRequest& request) override {
        // A stopped session neither counts the advance nor gives an outcome, so the advance
        // counters cover only live frames.
        if (s_->shutDown) {
            return std::nullopt;
        }
        ++s_->advances;
        // Runs after the shutdown check, so a callback that stops the core in the middle of an
        // advance does not take away the outcome of that same advance.
        if (s_->duringAdvance) {
            s_->duringAdvance();
        }
        if (request.handoff) {
            ++s_->handoffAdvances;
        }
        ConsoleFrameOutcome outcome;
        outcome.hostState = s_->hostState;
        outcome.frameEnded = s_->presents;
        outcome.presentedNow = s_->presents;
        outcome.displayListChanged = s_->changesContent;
        // The session itself asks for nothing more. A higher demand in the outcome a test receives
        // was therefore put there by the core.
        outcome.frameDemand = game_host::FrameDemand::Idle;
        return outcome;
    }
    bool flushDeferredPresent() override { return false; }
    bool discardDeferredPresent() override { return false; }
    void resize(dom_core::ViewportState) override { ++s_->resizes; }
    bool routeCatalogReturnShortcut(const os::InputEvent&) override {
        // Tests use this count to tell which session an input event reached. It returns true, as
        // if the event had been consumed.
        ++s_->inputs;
        return true;
    }
    bool routeCatalogReturnControl(const os::InputEvent&) override { return false; }
    // Constantly true, so when the core answers false, that is the core's own decision and not the
    // session's.
    bool pointerLockActive() const override { return true; }
    void releasePointerLock() override {}
    // An error here refuses both going to sleep and waking up, for as long as the script holds it.
    os::Expected<void, std::string> setSystemSleeping(bool) override {
        if (s_->sleepError) {
            return os::Unexpected(*s_->sleepError);
        }
        return {};
    }
    bool handoffReady() noexcept override { return s_->handoffReady; }
    bool commitHandoffPresentation(const std::function<bool()>& commit) noexcept override {
        // With commits off, the core's commit function is not even called. An empty function
        // counts as a successful commit.
        return s_->commits && (!commit || commit());
    }
    // Keeps the whole sequence, so a test can look at the latest intent after one was set and
    // later taken back.
    void setTeardownIntent(GuestTeardownIntent intent) noexcept override { s_->intents.push_back(intent); }
    void shutdown() override { s_->shutDown = true; }

private:
    std::shared_ptr<SessionScript> s_;
};

// The core owns the factory, and the fixture keeps a plain pointer to steer it. That pointer, and
// the scripts reached through it, are usable only while the core exists.
class ScriptedFactory final : public ISessionFactory {
public:
    ScriptedFactory() {
        catalog_.startupBundleId = "launcher";
        catalog_.launcherMode = true;
        catalog_.installedGameIds = {"sky-garden", "moon-base"};
    }
    const SessionCatalog& catalog() const override { return catalog_; }
    // Shorter than the catalog's id list: "moon-base" is installed by id but is not described
    // here.
    std::vector<InstalledGame> installedGames() const override { return {InstalledGame{"sky-garden", {}, {}, {}, {}}}; }
    os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest request) override {
        // Counts down, so a test can let the first few launchers fail and later ones start, and
        // can read from the remainder how many attempts were made.
        if (request.kind == SessionKind::Launcher && failLaunchers > 0) {
            --failLaunchers;
            return os::Unexpected(SessionStartError{1, "launcher broke at /opt/x/launcher.js:3"});
        }
        // Both error paths return before a script is recorded. The sessions vector therefore
        // counts sessions that really started, not attempts.
        if (request.kind == SessionKind::Game && !gameStartError.empty()) {
            return os::Unexpected(SessionStartError{2, gameStartError});
        }
        auto script = std::make_shared<SessionScript>();
        script->gameId = request.gameId;
        script->kind = request.kind;
        script->callbacks = request.callbacks;
        script->resume = request.resume;
        script->handoffLaunch = request.handoffLaunch;
        script->catalogReturnOffered = request.catalogReturnOffered;
        // The hook sees the kind and id already filled in and runs before the session exists, so
        // it can change the answers for games or launchers alone, in time for the first advance.
        if (shape) {
            shape(*script);
        }
        sessions.push_back(script);
        return std::unique_ptr<ISession>(std::make_unique<ScriptedSession>(script));
    }
    bool deliveredLauncherActive() const override { return delivered; }
    bool launcherSwapPending() const override { return candidate.has_value(); }
    std::optional<std::string> launcherCandidateIdentity() const override { return candidate; }
    // Turns the waiting candidate into the delivered launcher, so afterwards no swap is pending.
    void allowLauncherAdoption(std::string_view identity) override {
        allowed = std::string(identity);
        delivered = true;
        candidate.reset();
    }
    std::optional<std::string> rejectDeliveredLauncher() override {
        // Nothing to reject means no identity, which tells the core that there is no delivered
        // launcher to fall back from.
        if (!delivered) return std::nullopt;
        delivered = false;
        return std::string("delivered-1");
    }
    bool delivered = false;
    std::optional<std::string> candidate;
    std::optional<std::string> allowed;

    os::Expected<void, SessionStartError> prepare(std::string_view) override {
        ++prepares;
        if (!prepareError.empty()) {
            return os::Unexpected(SessionStartError{1, prepareError});
        }
        return {};
    }

    SessionCatalog catalog_;
    // In creation order: index 0 is the first launcher, and the later indexes follow the course of
    // each test.
    std::vector<std::shared_ptr<SessionScript>> sessions;
    std::function<void(SessionScript&)> shape;
    int failLaunchers = 0;
    std::string gameStartError;
    std::string prepareError;
    int prepares = 0;
};

// Writes each lifecycle event as one line, the name followed by the generation and then the id or
// reason, so a test can look for "started 2 sky-garden" as plain text.
struct TelemetryLog final : TelemetryClient {
    void launcherShown(std::uint64_t g) override { events.push_back("shown " + std::to_string(g)); }
    void launcherHidden(std::uint64_t g) override { events.push_back("hidden " + std::to_string(g)); }
    // The duration is dropped because it would make the line differ from run to run.
    void sessionStarted(std::uint64_t g, std::string_view id, std::chrono::milliseconds) override {
        events.push_back("started " + std::to_string(g) + " " + std::string(id));
    }
    void sessionPresented(std::uint64_t g) override { events.push_back("presented " + std::to_string(g)); }
    void sessionLaunchFailed(std::uint64_t g, std::string_view id, std::string_view reason) override {
        events.push_back("launch-failed " + std::to_string(g) + " " + std::string(id) + " " + std::string(reason));
    }
    void sessionEnded(std::uint64_t g, std::string_view reason) override {
        events.push_back("ended " + std::to_string(g) + " " + std::string(reason));
    }
    void recordClientEvent(ClientEventRecord record) override {
        std::lock_guard lock(mutex);
        clientEvents.push_back(std::move(record));
    }
    std::mutex mutex;
    std::vector<ClientEventRecord> clientEvents;
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    std::vector<std::string> events;
};

class SupervisorCoreTest : public ::testing::Test {
protected:
    // The adjust function runs last, on filled-in services, so a test can add or replace any of
    // them before the core takes them.
    void build(std::function<void(internal::GameSessionSupervisorCoreServices&)> adjust = {}) {
        auto factory = std::make_unique<ScriptedFactory>();
        factory_ = factory.get();
        // Has to be set before the core is constructed, because the constructor already starts the
        // first launcher.
        factory_->failLaunchers = failFirstLaunchers_;
        internal::GameSessionSupervisorCoreServices services;
        services.factory = std::move(factory);
        services.taskQueue = &queue_;
        services.initialViewport.width = 320;
        services.initialViewport.height = 200;
        services.telemetry = telemetry_;
        // The core reads the fixture's time, so the hold passes only when a test moves now_
        // forward and no test has to sleep for it.
        services.clock = [this] { return now_; };
        services.reportRuntimeError = [this](std::string text) { runtimeErrors_.push_back(std::move(text)); };
        if (adjust) {
            adjust(services);
        }
        // The new core is built before the assignment destroys an old one, and both would share
        // the queue. Tests that build in a loop therefore reset core_ at the end of each round.
        core_ = std::make_unique<internal::GameSessionSupervisorCore>(std::move(services));
    }

    // One display tick: the core advances, then the tasks it posted run. A transition posted
    // during the advance is thus complete before the next frame, while a test that calls advance
    // directly leaves it waiting in the queue.
    std::optional<ConsoleFrameOutcome> frame() {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        auto outcome = core_->advance(request);
        queue_.drain();
        return outcome;
    }

    // Uses at(), so asking for a session that was not started throws instead of reading past the
    // end.
    SessionScript& session(std::size_t index) { return *factory_->sessions.at(index); }
    SessionLifecycle lifecycle() { return core_->lifecycle().value_or(SessionLifecycle::ShuttingDown); }

    // Launcher 0 asks for sky-garden and the game takes the screen over.
    void launchSkyGarden() {
        // An ASSERT in this helper leaves only the helper, not the calling test. The frame loop is
        // limited so that a launch that hangs ends in the lifecycle check below and not in an
        // endless loop.
        const LaunchRequestResult accepted = session(0).callbacks.requestLaunch("sky-garden");
        ASSERT_TRUE(accepted.accepted) << accepted.message;
        for (int i = 0; i < 4 && lifecycle() == SessionLifecycle::LaunchQueued; ++i) {
            (void)frame();
        }
        ASSERT_EQ(lifecycle(), SessionLifecycle::GameActive);
        (void)frame(); // the game presents and commits its handoff
    }

    // Bound to the thread that builds the fixture, which is also the one that drains it in
    // frame().
    OwnerThreadTaskQueue queue_{std::this_thread::get_id()};
    std::shared_ptr<TelemetryLog> telemetry_ = std::make_shared<TelemetryLog>();
    // Starts an hour past the clock's zero, so a time point taken by the core differs from a
    // default one.
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    std::vector<std::string> runtimeErrors_;
    int failFirstLaunchers_ = 0;
    ScriptedFactory* factory_ = nullptr;
    // Declared last and so destroyed first, while the queue, the telemetry log and the error list
    // it uses are still alive.
    std::unique_ptr<internal::GameSessionSupervisorCore> core_;
};

TEST_F(SupervisorCoreTest, TheLauncherStartsFirstAndLaunchesAGameThroughTheHandoff) {
    build();
    ASSERT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
    // Generations count the sessions: the first launcher is 1, and the game started below becomes
    // 2.
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(1));
    EXPECT_TRUE(telemetry_->has("shown 1"));
    EXPECT_FALSE(session(0).resume);
    EXPECT_FALSE(session(0).catalogReturnOffered);

    // Refusals are answers, in their order of checks.
    EXPECT_EQ(session(0).callbacks.requestLaunch("unknown-game").code, LaunchErrorCode::NotInstalled);
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    const LaunchRequestResult twice = session(0).callbacks.requestLaunch("sky-garden");
    EXPECT_EQ(twice.code, LaunchErrorCode::AlreadyLaunching);
    EXPECT_EQ(twice.message, "A game launch is already queued");
    // Generation 7 was never handed out, and the stale answer comes even though a launch is
    // queued: the check of the caller precedes the check for a second launch.
    EXPECT_EQ(core_->requestLaunch(7, "sky-garden").message, "Launcher realm is stale");
    EXPECT_EQ(lifecycle(), SessionLifecycle::LaunchQueued);
    // The launch needs further frames to make progress, so the core asks for them even when the
    // launcher has nothing new to draw.
    EXPECT_TRUE(core_->demandsCadence());
    EXPECT_TRUE(core_->gameSessionActive());

    // The launcher shows and submits its "Starting" content in the first frame; the launch waits
    // for one more display tick, so no game exists yet.
    auto held = frame();
    ASSERT_TRUE(held);
    // The scripted launcher reports Idle. The core raises the demand, since without another tick
    // the held launch would not go on.
    EXPECT_NE(held->frameDemand, game_host::FrameDemand::Idle);
    EXPECT_EQ(factory_->sessions.size(), 1u);
    (void)frame();
    ASSERT_EQ(factory_->sessions.size(), 2u);
    EXPECT_EQ(lifecycle(), SessionLifecycle::GameActive);
    SessionScript& game = session(1);
    EXPECT_EQ(game.gameId, "sky-garden");
    EXPECT_TRUE(game.handoffLaunch);
    EXPECT_TRUE(game.catalogReturnOffered);
    EXPECT_FALSE(game.resume);
    EXPECT_FALSE(game.callbacks.consumeLaunchIntent); // launcher-only members stay empty
    EXPECT_FALSE(game.callbacks.textEntryLease);
    // The game's callbacks carry the game's generation, so an installed id does not help: only the
    // current launcher may launch.
    EXPECT_EQ(game.callbacks.requestLaunch("moon-base").message, "Launcher realm is stale");
    // The old launcher learns that it makes way for a game, before it is torn down.
    EXPECT_TRUE(session(0).intents.size() >= 1 && session(0).intents.back() == GuestTeardownIntent::LauncherHandoff);
    EXPECT_TRUE(telemetry_->has("started 2 sky-garden"));

    // Both alive: input reaches neither, both are resized, cadence is kept.
    os::InputEvent key = os::KeyboardEvent{};
    // True means the event was consumed. During the handoff the core swallows it, so a key does
    // not act in either session.
    EXPECT_TRUE(core_->routeSessionInput(key));
    EXPECT_EQ(session(0).inputs + game.inputs, 0);
    EXPECT_FALSE(core_->pointerLockActive());
    core_->resize(dom_core::ViewportState{});
    EXPECT_EQ(session(0).resizes, 1);
    EXPECT_EQ(game.resizes, 1);
    EXPECT_TRUE(core_->demandsCadence());

    // The game's first presented, committed frame retires the launcher.
    game.handoffReady = false;
    (void)frame();
    EXPECT_FALSE(session(0).shutDown) << "the launcher presents until the game has";
    // Two frames brought the launch about, and at least one more advanced the launcher while the
    // game was not ready.
    EXPECT_GE(session(0).advances, 3);
    game.handoffReady = true;
    (void)frame();
    EXPECT_TRUE(session(0).shutDown);
    EXPECT_TRUE(telemetry_->has("hidden 1"));
    EXPECT_TRUE(telemetry_->has("presented 2"));
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(2));
    // With the launcher gone, the same key now reaches the game.
    EXPECT_TRUE(core_->routeSessionInput(key));
    EXPECT_EQ(game.inputs, 1);
    // The transition is over and the game is idle, so the core no longer forces frames.
    EXPECT_FALSE(core_->demandsCadence());
}

// The Enter that started a launch belongs to the launcher: the game sees neither its repeats nor
// its release, only the keys pressed once it is the active session.
TEST_F(SupervisorCoreTest, TheKeyThatStartedALaunchNeverReachesTheGame) {
    auto key = [](os::KeyCode code, std::int32_t state, bool repeated) {
        os::KeyboardEvent event;
        event.keyCode = code;
        event.state = state;
        event.repeated = repeated;
        return os::InputEvent{event};
    };
    build();
    // The press goes to the launcher and is also what the core has to remember, so it can hold
    // back the rest of this key's events later.
    EXPECT_TRUE(core_->routeSessionInput(key(os::KeyCode::Enter, os::kKeyPressed, false)));
    EXPECT_EQ(session(0).inputs, 1);
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    // Runs until the launcher is gone as well, because during the handoff no input is passed on
    // and the table below would prove nothing.
    for (int i = 0; i < 6 && !(factory_->sessions.size() == 2 && session(0).shutDown); ++i) {
        (void)frame();
    }
    ASSERT_EQ(lifecycle(), SessionLifecycle::GameActive);
    ASSERT_TRUE(session(0).shutDown);
    SessionScript& game = session(1);

    const struct {
        os::InputEvent event;
        int gameInputs; // the game's count after the event
    } steps[] = {
        {key(os::KeyCode::Enter, os::kKeyPressed, true), 0},   // the launch key repeats
        {key(os::KeyCode::KeyA, os::kKeyPressed, false), 1},   // a key pressed in the game
        {key(os::KeyCode::Enter, os::kKeyPressed, true), 1},
        {key(os::KeyCode::Enter, os::kKeyReleased, false), 1}, // the launch key's release
        {key(os::KeyCode::Enter, os::kKeyPressed, false), 2},  // pressed anew: the game's
        {key(os::KeyCode::Enter, os::kKeyPressed, true), 3},
        {key(os::KeyCode::Enter, os::kKeyReleased, false), 4},
        {key(os::KeyCode::KeyA, os::kKeyReleased, false), 5},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Held-back events are still reported as consumed, so the caller does not treat them as
        // free to use elsewhere.
        EXPECT_TRUE(core_->routeSessionInput(steps[i].event)) << i;
        EXPECT_EQ(game.inputs, steps[i].gameInputs) << i;
    }
    EXPECT_EQ(session(0).inputs, 1);
}

// A game that never gets ready behind "Starting…": Escape, Ctrl+Shift+L or a pad's back button
// gives the launch up and the launcher comes back as after a user exit; other input stays swallowed.
TEST_F(SupervisorCoreTest, APendingLaunchCanBeGivenUpAndTheLauncherComesBack) {
    os::KeyboardEvent escape;
    escape.state = os::kKeyPressed;
    escape.keyCode = os::KeyCode::Escape;
    os::KeyboardEvent shortcut;
    shortcut.state = os::kKeyPressed;
    shortcut.keyCode = os::KeyCode::KeyL;
    shortcut.modifiers.control = true;
    shortcut.modifiers.shift = true;
    os::StandardGamepadRecord pad;
    pad.buttons[8].pressed = true;
    // Each gesture gets a fresh core, since giving up the launch ends the state it was made in.
    for (const os::InputEvent& gesture : {os::InputEvent{escape}, os::InputEvent{shortcut}, os::InputEvent{pad}}) {
        build();
        ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
        for (int i = 0; i < 4 && lifecycle() == SessionLifecycle::LaunchQueued; ++i) {
            (void)frame();
        }
        ASSERT_EQ(lifecycle(), SessionLifecycle::GameActive);
        SessionScript& game = session(1);
        // Set after the game started but before its first presented frame, which is the span in
        // which a launch can still be given up.
        game.handoffReady = false; // still booting
        (void)frame();
        os::KeyboardEvent other;
        other.state = os::kKeyPressed;
        other.keyCode = os::KeyCode::KeyA;
        EXPECT_TRUE(core_->routeSessionInput(os::InputEvent{other}));
        EXPECT_EQ(lifecycle(), SessionLifecycle::GameActive) << "other keys do not cancel";
        EXPECT_TRUE(core_->routeSessionInput(gesture));
        // Giving up does not switch back on the spot. The return is posted, so a few frames are
        // needed until a new launcher is active.
        for (int i = 0; i < 6 && lifecycle() != SessionLifecycle::LauncherActive; ++i) {
            (void)frame();
        }
        ASSERT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
        EXPECT_TRUE(game.shutDown);
        // The launcher that showed the starting text is not revived: the sessions are the first
        // launcher, the game and a second launcher.
        ASSERT_EQ(factory_->sessions.size(), 3u);
        SessionScript& launcher = session(2);
        EXPECT_EQ(launcher.kind, SessionKind::Launcher);
        ASSERT_TRUE(launcher.resume);
        EXPECT_EQ(launcher.resume->gameId, "sky-garden");
        EXPECT_EQ(launcher.resume->reason, SessionEndReason::UserExit);
        // The new launcher takes over from the one that showed "Starting…".
        for (int i = 0; i < 4 && !session(0).shutDown; ++i) {
            (void)frame();
        }
        EXPECT_TRUE(session(0).shutDown);
        core_.reset();
    }
}

TEST_F(SupervisorCoreTest, TheLaunchHoldEndsAtTheFirstAdvanceAfter250Milliseconds) {
    build();
    // A content change would end the hold early. Without one, only the time limit can end it,
    // which isolates the limit.
    session(0).changesContent = false; // the launcher never shows its "Starting" content
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    // Five steps of 40 ms make 200 ms since the request. With the next 49 ms the total is 249 and
    // the launch still waits; one more millisecond makes 250 and the game starts. So the limit
    // itself already counts as reached.
    for (int i = 0; i < 5; ++i) {
        now_ += std::chrono::milliseconds(40);
        (void)frame();
        EXPECT_EQ(lifecycle(), SessionLifecycle::LaunchQueued) << i;
    }
    now_ += std::chrono::milliseconds(49); // 249 ms
    (void)frame();
    EXPECT_EQ(lifecycle(), SessionLifecycle::LaunchQueued);
    now_ += std::chrono::milliseconds(1);
    (void)frame();
    EXPECT_EQ(lifecycle(), SessionLifecycle::GameActive);
}

TEST_F(SupervisorCoreTest, AGameThatEndsIsReplacedByALauncherCarryingResumeInformation) {
    // The end function is called on the game's script. The other members say what the next
    // launcher has to be told, which extra telemetry line appears and whether the game stays
    // visible until that launcher takes over.
    struct Case {
        const char* name;
        std::function<void(SessionScript&)> end;
        SessionEndReason reason;
        std::optional<std::string> detail;
        std::string telemetry;
        bool gameKeptOnScreen;
    };
    // The details show how a failure text is shortened for the launcher: a file path becomes
    // "[path]", and of several lines only the first is kept. The code "watchdog" changes the
    // telemetry reason to boot_watchdog, while a plain boot failure gives realm_failed.
    const Case cases[] = {
        {"exit", [](SessionScript& g) { g.callbacks.onExit(SessionEndReason::UserExit); }, SessionEndReason::UserExit,
         std::nullopt, "", true},
        {"crash",
         [](SessionScript& g) { g.callbacks.onFailure(SessionFailure{1, true, "TypeError at /srv/game/main.js:4", "", 1}); },
         SessionEndReason::Crash, "TypeError at [path]", "", false},
        {"watchdog",
         [](SessionScript& g) { g.callbacks.onFailure(SessionFailure{0, false, "Script ran too long", "watchdog", 1}); },
         SessionEndReason::BootFailed, "Script ran too long", "launch-failed 2 sky-garden boot_watchdog", false},
        {"boot",
         [](SessionScript& g) { g.callbacks.onFailure(SessionFailure{0, false, "Error: boom\n  at main.js", "", 1}); },
         SessionEndReason::BootFailed, "Error: boom", "launch-failed 2 sky-garden realm_failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telemetry_ = std::make_shared<TelemetryLog>();
        build();
        // In the failing cases the game never finishes its handoff. In the exit case it does, so
        // it owns the screen when it ends.
        if (c.reason != SessionEndReason::UserExit) {
            factory_->shape = [](SessionScript& s) {
                if (s.kind == SessionKind::Game) s.handoffReady = false; // fails before it presents
            };
        }
        launchSkyGarden();
        SessionScript& game = session(1);
        c.end(game);
        c.end(game); // a repeated report is handled once
        // The callback only queues the return. Replacing the session right here would destroy it
        // while its own callback is still running; the drain below does the work.
        EXPECT_EQ(lifecycle(), SessionLifecycle::ReturnQueued);
        EXPECT_TRUE(telemetry_->has("ended 2 " + std::string(sessionEndReasonName(c.reason))));
        if (!c.telemetry.empty()) {
            EXPECT_TRUE(telemetry_->has(c.telemetry));
        }
        queue_.drain();
        ASSERT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
        ASSERT_EQ(factory_->sessions.size(), 3u);
        SessionScript& launcher = session(2);
        ASSERT_TRUE(launcher.resume);
        EXPECT_EQ(launcher.resume->gameId, "sky-garden");
        EXPECT_EQ(launcher.resume->reason, c.reason);
        EXPECT_EQ(launcher.resume->detail, c.detail);
        // A game that exits in good order stays up so the screen is not empty, and
        // gameSessionActive stays true for just as long. A failed one is stopped at once.
        EXPECT_EQ(game.shutDown, !c.gameKeptOnScreen);
        EXPECT_EQ(core_->gameSessionActive(), c.gameKeptOnScreen);
        // The new launcher takes the screen over and the game is gone.
        (void)frame();
        (void)frame();
        EXPECT_TRUE(game.shutDown);
        // Launcher 1, game 2 and the new launcher 3: a returning launcher gets a new generation,
        // so callbacks from the first one stay stale.
        EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(3));
        EXPECT_FALSE(core_->demandsCadence());
        // A new launch is accepted, which shows that no state of the ended game blocks the next
        // one.
        EXPECT_TRUE(launcher.callbacks.requestLaunch("moon-base").accepted);
        core_.reset();
    }
}

TEST_F(SupervisorCoreTest, AFailedLaunchRestartsTheLauncherWithTheFailure) {
    build();
    // The quotes are part of the text on purpose: the whole quoted Windows path, quotes included,
    // has to collapse into "[path]".
    factory_->gameStartError = "Game bundle boot failed: 'C:\\games\\x.js' missing";
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    (void)frame();
    (void)frame();
    ASSERT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
    // The game was never created, so the second session is already the replacement launcher.
    ASSERT_EQ(factory_->sessions.size(), 2u);
    ASSERT_TRUE(session(1).resume);
    EXPECT_EQ(session(1).resume->reason, SessionEndReason::BootFailed);
    EXPECT_EQ(session(1).resume->detail, std::optional<std::string>("Game bundle boot failed: [path] missing"));
    // The line carries generation 1, that of the launcher that asked, because the game never
    // became a session with a number of its own.
    EXPECT_TRUE(telemetry_->has("launch-failed 1 sky-garden start_failed"));
    EXPECT_FALSE(session(0).shutDown) << "the old launcher presents until the new one has";
    (void)frame();
    EXPECT_TRUE(session(0).shutDown);
    EXPECT_FALSE(core_->takeTerminalFailure());
}

TEST_F(SupervisorCoreTest, LauncherRecoveryIsBoundedAndEndsWithATerminalFailure) {
    build();
    factory_->gameStartError = "no game";
    // More than the core may use up, so it is the recovery budget that ends the attempts and not a
    // launcher that finally starts.
    factory_->failLaunchers = 10;
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    for (int i = 0; i < 6; ++i) {
        (void)frame();
    }
    EXPECT_EQ(lifecycle(), SessionLifecycle::Stopped);
    // 10 - 8 = 2 starts were tried before the core gave up.
    EXPECT_EQ(factory_->failLaunchers, 8) << "two launcher attempts";
    EXPECT_TRUE(session(0).shutDown);
    // Unlike the detail given to a launcher, the terminal text keeps the path.
    EXPECT_EQ(core_->takeTerminalFailure(),
              std::optional<std::string>("Launcher recovery exhausted: launcher broke at /opt/x/launcher.js:3"));
    // Taking the failure clears it, so a caller that polls reports it once.
    EXPECT_FALSE(core_->takeTerminalFailure());
    EXPECT_FALSE(frame());
}

TEST_F(SupervisorCoreTest, ALauncherThatKeepsFailingDuringTheReturnLeavesTheGameOnScreenThenStopsIt) {
    build();
    launchSkyGarden();
    SessionScript& game = session(1);
    // Every new launcher fails before it can take over.
    factory_->shape = [](SessionScript& s) {
        if (s.kind == SessionKind::Launcher) s.handoffReady = false;
    };
    // The game has already presented, so it is what the screen shows while the new launchers fail
    // one after the other.
    game.callbacks.onExit(SessionEndReason::UserExit);
    queue_.drain();
    ASSERT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        SessionScript& launcher = *factory_->sessions.back();
        EXPECT_FALSE(game.shutDown) << "the game stays on screen";
        EXPECT_TRUE(core_->gameSessionActive());
        // Each report comes from the newest launcher. The first two lead to another attempt, and
        // the third uses up the budget.
        launcher.callbacks.onFailure(SessionFailure{1, false, "launcher crashed", "", 1});
        (void)frame(); // the failed launcher's frames are dropped; the game is shown
        EXPECT_TRUE(launcher.shutDown);
    }
    // Five in all: the original launcher, the game and three launchers for the return.
    EXPECT_EQ(factory_->sessions.size(), 5u) << "the first launcher and two more attempts";
    EXPECT_EQ(lifecycle(), SessionLifecycle::Stopped);
    // The game was kept only to bridge the gap. Once no launcher will come, it is stopped too and
    // the failure becomes terminal.
    EXPECT_TRUE(game.shutDown);
    EXPECT_EQ(core_->takeTerminalFailure(), std::optional<std::string>("Launcher recovery exhausted: launcher crashed"));
}

TEST_F(SupervisorCoreTest, AGraphicsFailureBeforeTheGamePresentsGivesTheScreenBackToTheLauncher) {
    build();
    factory_->shape = [](SessionScript& s) {
        if (s.kind == SessionKind::Game) s.handoffReady = false;
    };
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    (void)frame();
    (void)frame();
    ASSERT_EQ(lifecycle(), SessionLifecycle::GameActive);
    // The code "graphics-recovery" sets this apart from an ordinary boot failure: the launcher is
    // still alive behind the game, so it is given the screen back and no new one is started.
    session(1).callbacks.onFailure(SessionFailure{0, true, "device lost", "graphics-recovery", 1});
    queue_.drain();
    EXPECT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
    EXPECT_TRUE(session(1).shutDown);
    EXPECT_FALSE(session(0).shutDown);
    // The handoff intent set for the launch has to be withdrawn, or the surviving launcher would
    // later be torn down as if a game were taking over.
    EXPECT_EQ(session(0).intents.back(), GuestTeardownIntent::None);
    // The generation goes back to 1, so the callbacks the launcher already holds work again, as
    // the next line shows.
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(1));
    EXPECT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted) << "the same launcher launches again";
}

TEST_F(SupervisorCoreTest, ALauncherCrashIsTerminalUnlessItsHostCanRestart) {
    build();
    // A failure the session's host can recover from by itself is left alone.
    session(0).callbacks.onFailure(SessionFailure{1, true, "restartable", "", 1});
    EXPECT_FALSE(core_->takeTerminalFailure());
    session(0).callbacks.onFailure(SessionFailure{1, false, "gone", "", 2});
    EXPECT_EQ(core_->takeTerminalFailure(), std::optional<std::string>("Launcher session failed: gone"));
    // The same text goes to the runtime error report as well as into the terminal failure.
    EXPECT_EQ(runtimeErrors_.back(), "Launcher session failed: gone");
}

TEST_F(SupervisorCoreTest, AFirstLauncherThatCannotStartFailsConstruction) {
    // Set on the fixture because the factory does not exist yet and the constructor would be too
    // late to influence.
    failFirstLaunchers_ = 1;
    try {
        build();
        FAIL();
    } catch (const std::runtime_error& error) {
        // With no earlier session to fall back on, the error leaves the constructor as an
        // exception with the factory's text unshortened.
        EXPECT_STREQ(error.what(), "Could not start initial game session: launcher broke at /opt/x/launcher.js:3");
    }
}

TEST_F(SupervisorCoreTest, CallbacksAndTasksThatOutliveTheSupervisorDoNothing) {
    build();
    // A copy is needed: the script lives in the factory, which goes away with the core.
    SessionCallbacks callbacks = session(0).callbacks;
    ASSERT_TRUE(callbacks.requestLaunch("sky-garden").accepted);
    (void)core_->advance(ConsoleFrameRequest{});
    (void)core_->advance(ConsoleFrameRequest{}); // the hold completes and the launch is posted
    // These advances bypass frame(), so the queue was not drained and the launch is still waiting
    // when the core is destroyed.
    ASSERT_EQ(factory_->sessions.size(), 1u);
    core_.reset();
    queue_.drain(); // the posted launch is skipped (it would need the factory, now gone)
    // The callbacks detect that the core is gone and answer with neutral values: a refusal, empty
    // lists, no intent.
    const LaunchRequestResult late = callbacks.requestLaunch("sky-garden");
    EXPECT_FALSE(late.accepted);
    EXPECT_EQ(late.code, LaunchErrorCode::Unknown);
    EXPECT_EQ(late.message, "Session supervisor is stopped");
    EXPECT_TRUE(callbacks.startableGameIds().empty());
    EXPECT_TRUE(callbacks.installedGames().empty());
    callbacks.onExit(SessionEndReason::UserExit);
    callbacks.onFailure(SessionFailure{});
    EXPECT_FALSE(callbacks.consumeLaunchIntent());
}

TEST_F(SupervisorCoreTest, LaunchIntentsAndConfirmationTokensAreTakenOnce) {
    build();
    // Intents come from outside, so the id is checked for its form before it is stored.
    EXPECT_FALSE(core_->submitLaunchIntent("Not A Stable Id"));
    EXPECT_FALSE(core_->submitConfirmationToken(""));
    EXPECT_TRUE(core_->submitConfirmationToken("tok"));
    // A waiting token asks for frames, so that the launcher gets a turn in which to collect it.
    EXPECT_TRUE(core_->demandsCadence());
    EXPECT_EQ(session(0).callbacks.consumeConfirmationToken(), std::optional<std::string>("tok"));
    EXPECT_FALSE(session(0).callbacks.consumeConfirmationToken());

    launchSkyGarden();
    // A game cannot act on an intent. The core ends the game like a user exit and keeps the intent
    // until the next launcher takes it.
    ASSERT_TRUE(core_->submitLaunchIntent("moon-base"));
    EXPECT_EQ(lifecycle(), SessionLifecycle::ReturnQueued); // the game is returned from
    queue_.drain();
    ASSERT_EQ(factory_->sessions.size(), 3u);
    EXPECT_EQ(session(2).resume->reason, SessionEndReason::UserExit);
    const auto intent = session(2).callbacks.consumeLaunchIntent();
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->gameId, "moon-base");
    EXPECT_FALSE(session(2).callbacks.consumeLaunchIntent());
}

TEST_F(SupervisorCoreTest, CancellingAQueuedLaunchGivesTheSameLauncherBack) {
    build();
    ASSERT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
    session(0).callbacks.cancelQueuedLaunch();
    EXPECT_EQ(lifecycle(), SessionLifecycle::LauncherActive);
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(1));
    // Two frames would have been enough to start the game, so three show that nothing of the
    // cancelled launch was left in the queue.
    for (int i = 0; i < 3; ++i) {
        (void)frame();
    }
    EXPECT_EQ(factory_->sessions.size(), 1u);
    EXPECT_TRUE(session(0).callbacks.requestLaunch("sky-garden").accepted);
}

TEST_F(SupervisorCoreTest, SignInGatesLaunchesOnlyWithoutAKnownAccount) {
    struct Watch final : AccountWatch {
        AccountStatus status = AccountStatus::unknown;
        AccountSnapshot snapshot() const override { return AccountSnapshot{status, {}, {}}; }
    };
    struct Required final : SignInService {
        bool requiresSignIn() const override { return true; }
    };
    // Unreachable lets the launch through: a cloud that cannot be asked does not lock a player
    // out. An account whose state is not yet known is treated like an anonymous one.
    const std::pair<AccountStatus, bool> cases[] = {{AccountStatus::unknown, false},
                                                     {AccountStatus::anonymous, false},
                                                     {AccountStatus::signedIn, true},
                                                     {AccountStatus::unreachable, true}};
    for (const auto& [status, accepted] : cases) {
        auto watch = std::make_shared<Watch>();
        watch->status = status;
        build([&](internal::GameSessionSupervisorCoreServices& s) {
            s.signIn = std::make_shared<Required>();
            s.accountWatch = watch;
        });
        // The launcher is told about the requirement whatever the account's state is, and the
        // state decides only at the launch.
        EXPECT_TRUE(session(0).callbacks.accountCapabilities.signInRequired);
        const LaunchRequestResult result = session(0).callbacks.requestLaunch("sky-garden");
        EXPECT_EQ(result.accepted, accepted) << static_cast<int>(status);
        if (!accepted) {
            EXPECT_EQ(result.code, LaunchErrorCode::SignInRequired);
            EXPECT_EQ(result.detail, std::optional<std::string>("Sign in to play anything in the library."));
        }
        core_.reset();
    }
}

TEST_F(SupervisorCoreTest, ShutdownAskedDuringAnAdvanceWaitsForItsEnd) {
    build();
    internal::GameSessionSupervisorCore* core = core_.get();
    // Calls shutdown from inside the session's own advance. Stopping it there would pull the
    // session away under its running code, so the core only notes the wish and carries it out
    // after the advance.
    session(0).duringAdvance = [&] {
        core->shutdown();
        EXPECT_FALSE(session(0).shutDown) << "the advancing session is not stopped under itself";
    };
    EXPECT_TRUE(frame()) << "the advance returns the session's outcome";
    EXPECT_EQ(lifecycle(), SessionLifecycle::Stopped);
    EXPECT_TRUE(session(0).shutDown);
    EXPECT_FALSE(frame());
    core_->shutdown(); // twice is harmless
}

TEST_F(SupervisorCoreTest, AWakeThatASessionRefusesIsLoggedOnceAndHoldsFrames) {
    build();
    // The core applies the wake state before it advances the session. While that is refused there
    // is no frame, and each frame tries again, so the third one works once the error is gone.
    session(0).sleepError = "device busy";
    EXPECT_FALSE(frame());
    EXPECT_FALSE(frame());
    session(0).sleepError.reset();
    EXPECT_TRUE(frame());
    core_->setSystemSleeping(true);
    EXPECT_FALSE(frame());
    core_->setSystemSleeping(false);
    EXPECT_TRUE(frame());
}

TEST_F(SupervisorCoreTest, AGraphicsRecoveryHoldsFramesUntilTheNewDeviceIsAttached) {
    build();
    const auto prepared = core_->prepareGraphicsRecovery();
    ASSERT_TRUE(prepared);
    // Two levels: the call itself succeeded, and its value says that the sessions were prepared.
    EXPECT_TRUE(*prepared);
    EXPECT_FALSE(frame());
    // Only attaching a device ends the hold. The frame just before gives no outcome.
    ASSERT_TRUE(core_->attachGraphicsDevice(2));
    EXPECT_TRUE(frame());
    core_.reset();
}

TEST_F(SupervisorCoreTest, AfterShutdownTheCoreAnswersNeutralValues) {
    build();
    core_->shutdown();
    EXPECT_EQ(lifecycle(), SessionLifecycle::Stopped);
    EXPECT_FALSE(core_->pointerLockActive());
    EXPECT_EQ(core_->activeHost(), nullptr);
    EXPECT_FALSE(frame());
    EXPECT_FALSE(core_->activeSessionGeneration());
    EXPECT_FALSE(core_->gameSessionActive());
    // The core still exists here and answers "stopping". After its destruction the same callback
    // answers "stopped".
    EXPECT_EQ(session(0).callbacks.requestLaunch("sky-garden").message, "Session supervisor is stopping");
}

TEST_F(SupervisorCoreTest, TheContentBinderHandsOutPlansOnlyToTheCurrentLauncher) {
    build();
    auto binder = core_->makeContentBinder(1);
    // The caller is current, so the answer gets past the stale check and speaks of what these
    // services can do.
    EXPECT_EQ(binder("sky-garden").immediate.code, "unsupported");
    EXPECT_EQ(core_->makeContentBinder(9)("sky-garden").immediate.message, "Launcher session is stale");
    launchSkyGarden();
    // The binder keeps the generation it was made for. It was good a moment ago and turns stale
    // once the game is generation 2.
    EXPECT_EQ(binder("sky-garden").immediate.message, "Launcher session is stale");
    core_.reset();
    // The binder may outlive the core, so it has to notice that by itself and return a plan
    // without a picker.
    const BindExternalContentPlan gone = binder("sky-garden");
    EXPECT_EQ(gone.immediate.code, "stale");
    EXPECT_EQ(gone.immediate.message, "Session supervisor is stopped");
    EXPECT_FALSE(gone.pick);
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

// Answers with whatever a test sets and logs the calls, so a test can check both how the core
// translates an answer and whether the fetcher was asked at all.
struct FakeFetcher final : ota_delivery::BundleFetcher {
    ota_delivery::InstallQueueAnswer installAnswer = ota_delivery::InstallQueueAnswer::Queued;
    int cancelAnswer = 0;
    int uninstallAnswer = 0;
    std::vector<std::string> calls;
    ota_delivery::InstallQueueAnswer requestInstall(std::string id) override {
        calls.push_back("install " + id);
        return installAnswer;
    }
    int cancelInstall(const std::string& id) override {
        calls.push_back("cancel " + id);
        return cancelAnswer;
    }
    int requestUninstall(const std::string& id) override {
        calls.push_back("uninstall " + id);
        return uninstallAnswer;
    }
    void pauseTransfers() override { calls.push_back("pause"); }
    std::uint64_t channelFetchedAtSeconds() const override { return 1700; }
    ota_delivery::OtaChannelSource channelSource() const override { return ota_delivery::OtaChannelSource::Cached; }
    std::vector<ota_delivery::OtaGameOffer> channelOffers() const override {
        // Two offers alike but for the id and the card. The one without a card must reach the
        // launcher without one, not with an empty one.
        ota_delivery::OtaGameOffer plain{"moon-base", "1.0", 3, 900, std::nullopt, true, false, std::nullopt, std::nullopt};
        ota_delivery::OtaGameOffer carded = plain;
        carded.gameId = "sky-garden";
        carded.card = ota_delivery::OtaChannelCard{2, "{}", {{"cover", "ab", 10, "image/png", 0, 64, true}}};
        return {plain, carded};
    }
    std::vector<ota_delivery::OtaInstallState> installStates() const override {
        std::vector<ota_delivery::OtaInstallState> states;
        // Covers the phase numbers 0 to 6, each with the same error code, so a difference in the
        // converted code can only come from the phase.
        for (int phase = 0; phase <= 6; ++phase) {
            ota_delivery::OtaInstallState state;
            state.gameId = "g" + std::to_string(phase);
            state.phase = phase;
            state.errorCode = ota_delivery::OtaInstallErrorCode::Cancelled;
            states.push_back(state);
        }
        return states;
    }
    void pauseArtTransfers() override { calls.push_back("pause-art"); }
};

class SupervisorDeliveryTest : public SupervisorCoreTest {
protected:
    // With a fetcher among the services the launcher receives the install callbacks that these
    // tests require to be set.
    void SetUp() override {
        build([&](internal::GameSessionSupervisorCoreServices& s) {
            s.fetcher = fetcher_;
            s.storageUsage = std::make_shared<internal::StorageUsageCache>();
        });
    }
    std::shared_ptr<FakeFetcher> fetcher_ = std::make_shared<FakeFetcher>();
};

// An install the fetcher does not take is refused with the fetcher's reason, not accepted.
TEST_F(SupervisorDeliveryTest, InstallRequestsAnswerWhatTheFetcherDid) {
    using ota_delivery::InstallQueueAnswer;
    const std::tuple<InstallQueueAnswer, bool, std::string> cases[] = {
        {InstallQueueAnswer::Queued, true, ""},
        {InstallQueueAnswer::AlreadyQueued, true, ""},
        {InstallQueueAnswer::NotStableId, false, "INVALID_GAME"},
        {InstallQueueAnswer::QueueFull, false, "QUEUE_FULL"},
        {InstallQueueAnswer::Stopping, false, "NOT_AVAILABLE"},
    };
    const SessionCallbacks& c = session(0).callbacks;
    ASSERT_TRUE(c.requestInstall && c.cancelInstall && c.requestUninstall);
    for (const auto& [answer, accepted, code] : cases) {
        fetcher_->installAnswer = answer;
        const InstallRequestResult result = c.requestInstall("moon-base");
        EXPECT_EQ(result.accepted, accepted) << static_cast<int>(answer);
        EXPECT_EQ(result.code, code);
        // A refusal comes with a text and an acceptance with none.
        EXPECT_EQ(result.message.empty(), accepted);
    }
    // The answers 0 and 1 count as success and 2 and 3 both mean an install that is too far along.
    // Others, shown by 4 and -1, become NOT_ACTIVE.
    const std::pair<int, std::string> cancels[] = {{0, ""}, {1, ""}, {2, "INSTALLING"}, {3, "INSTALLING"}, {4, "NOT_ACTIVE"}, {-1, "NOT_ACTIVE"}};
    for (const auto& [answer, code] : cancels) {
        fetcher_->cancelAnswer = answer;
        EXPECT_EQ(c.cancelInstall("moon-base").code, code) << answer;
    }
}

TEST_F(SupervisorDeliveryTest, ReadersConvertTheFetchersChannelAndInstallStates) {
    const SessionCallbacks& c = session(0).callbacks;
    ASSERT_TRUE(c.channelSnapshot && c.installStates && c.storageUsage);
    const ChannelSnapshot channel = c.channelSnapshot();
    EXPECT_EQ(channel.source, "cached");
    EXPECT_EQ(channel.fetchedAtSeconds, 1700u);
    ASSERT_EQ(channel.offers.size(), 2u);
    EXPECT_FALSE(channel.offers[0].card) << "no card group at all";
    ASSERT_TRUE(channel.offers[1].card);
    ASSERT_EQ(channel.offers[1].card->art.size(), 1u);
    EXPECT_EQ(channel.offers[1].card->art[0].width, 0u);
    EXPECT_EQ(channel.offers[1].card->art[0].height, 64u);
    EXPECT_TRUE(channel.developmentCards.empty());

    const std::vector<InstallProgress> states = c.installStates();
    // Phases 0 and 1 both show as queued and 5 and 6 both as failed, so the launcher sees fewer
    // states than the fetcher has.
    const InstallPhase phases[] = {InstallPhase::queued,    InstallPhase::queued, InstallPhase::downloading,
                                   InstallPhase::installing, InstallPhase::installed, InstallPhase::failed,
                                   InstallPhase::failed};
    ASSERT_EQ(states.size(), 7u);
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].phase, phases[i]) << i;
        // Every state carries the Cancelled error, but only phase 5 passes it on. Phase 6 is
        // failed too and still has no code.
        EXPECT_EQ(states[i].code, i == 5 ? "CANCELLED" : "") << i;
    }
    const StorageUsageSnapshot storage = c.storageUsage();
    EXPECT_TRUE(storage.games.empty());
    // Nothing has been measured yet, which shows as time 0 and not as an error.
    EXPECT_EQ(storage.measuredAtSeconds, 0u);
}

TEST_F(SupervisorDeliveryTest, AnAppliedLauncherUpdateSwapsTheLauncherAndAFailingOneIsDemoted) {
    // Copied so that the first launcher's callbacks can be used without going through its script
    // again.
    const SessionCallbacks first = session(0).callbacks;
    ASSERT_TRUE(first.applyLauncherUpdate && first.launcherUpdate && first.startLauncherUpdate);
    EXPECT_EQ(first.applyLauncherUpdate().code, "NOT_READY") << "no candidate";
    factory_->candidate = "delivered-1";
    // Accepting only posts the swap. It happens in the drain, outside the callback of the launcher
    // that is being replaced.
    ASSERT_TRUE(first.applyLauncherUpdate().accepted);
    queue_.drain();
    ASSERT_EQ(factory_->sessions.size(), 2u);
    EXPECT_EQ(factory_->allowed, std::optional<std::string>("delivered-1"));
    // No handoff frame is needed here, unlike a launch: the old launcher is already stopped when
    // the drain returns.
    EXPECT_TRUE(session(0).shutDown);
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(2));
    EXPECT_TRUE(telemetry_->has("hidden 1"));
    EXPECT_TRUE(telemetry_->has("shown 2"));

    // The delivered launcher: a first restartable failure is left to its host; the next demotes it.
    session(1).callbacks.onFailure(SessionFailure{1, true, "flaky", "", 1});
    queue_.drain();
    EXPECT_EQ(factory_->sessions.size(), 2u);
    session(1).callbacks.onFailure(SessionFailure{1, true, "flaky", "", 2});
    queue_.drain();
    EXPECT_FALSE(factory_->delivered);
    // The demoted launcher is replaced by a third session with a new generation, and the player
    // sees no terminal failure.
    ASSERT_EQ(factory_->sessions.size(), 3u);
    EXPECT_TRUE(session(1).shutDown);
    EXPECT_EQ(core_->activeSessionGeneration(), std::optional<std::uint64_t>(3));
    EXPECT_EQ(runtimeErrors_.back(), "Falling back to the launcher this build ships with.");
    EXPECT_FALSE(core_->takeTerminalFailure());
}

TEST_F(SupervisorDeliveryTest, UninstallChecksTheSessionStateBeforeTheFetcher) {
    const SessionCallbacks c = session(0).callbacks;
    // The fetcher would answer 0, which means success, so this refusal is the core's own: the
    // running launcher's bundle cannot be removed.
    EXPECT_EQ(c.requestUninstall("launcher").code, "PROTECTED");
    const std::pair<int, std::string> answers[] = {{0, ""}, {1, "PROTECTED"}, {2, "INSTALLING"}, {3, "NOT_INSTALLED"}, {4, "ROLLBACK_STATE_UNAVAILABLE"}};
    for (const auto& [answer, code] : answers) {
        fetcher_->uninstallAnswer = answer;
        EXPECT_EQ(c.requestUninstall("moon-base").code, code) << answer;
    }
    const std::size_t asked = fetcher_->calls.size();
    // With a launch queued the launcher is no longer the plain active session, and an uninstall
    // could take files from under a starting game.
    ASSERT_TRUE(c.requestLaunch("sky-garden").accepted);
    const InstallRequestResult queued = c.requestUninstall("moon-base");
    EXPECT_EQ(queued.code, "NOT_AVAILABLE");
    EXPECT_EQ(queued.message, "Games are removed from the catalog");
    EXPECT_EQ(fetcher_->calls.size(), asked) << "the fetcher is not asked";
    // Going to sleep also halts the transfer of artwork, which is the last call the fetcher sees.
    core_->setSystemSleeping(true);
    EXPECT_EQ(fetcher_->calls.back(), "pause-art");
    core_.reset();
    // The copied callbacks survive the core and refuse, although the fetcher itself still exists.
    EXPECT_EQ(c.requestUninstall("moon-base").message, "Session supervisor is stopped");
    EXPECT_EQ(c.requestInstall("moon-base").message, "Session supervisor is stopped");
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

TEST_F(SupervisorCoreTest, SignInActionsAreTimedIntoOneStartAndOneResultEvent) {
    // Provides the three ways an action can end: an answer given at once, an answer after work,
    // and an exception.
    struct Service final : SignInService {
        AccountActionPlan plan(const AccountActionRequest& request) const override {
            if (request.action == AccountAction::registerAccount) { // answered after work
                return AccountActionPlan{{}, [](std::stop_token) { return AccountActionResult{false, "email-taken", "", ""}; }};
            }
            if (request.action == AccountAction::signInWithSteam) {
                throw std::runtime_error("steam is gone");
            }
            return AccountActionPlan{AccountActionResult{false, code, "", ""}, {}};
        }
        std::string code;
    };
    auto service = std::make_shared<Service>();
    build([&](internal::GameSessionSupervisorCoreServices& s) { s.signIn = service; });
    const auto plan = session(0).callbacks.planAccountAction;
    ASSERT_TRUE(plan);
    // Recorded codes come from a fixed set. Hyphens become underscores ("signed-out" gives
    // signed_out), and a code outside the set, or none, is recorded as unknown.
    const std::pair<std::string, std::string> immediate[] = {
        {"conflict", "conflict"}, {"rate-limited", "unknown"}, {"", "unknown"}, {"signed-out", "signed_out"}};
    for (const auto& [code, recorded] : immediate) {
        telemetry_->clientEvents.clear();
        service->code = code;
        const auto asked = std::chrono::steady_clock::now();
        (void)plan(AccountActionRequest{AccountAction::signIn});
        // The action's own time, in whole milliseconds: none at all on a fast machine.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        ASSERT_EQ(telemetry_->clientEvents.size(), 2u);
        EXPECT_EQ(telemetry_->clientEvents[0].type, ClientEventType::signinStart);
        EXPECT_EQ(telemetry_->clientEvents[0].method, "password");
        EXPECT_EQ(telemetry_->clientEvents[1].type, ClientEventType::signinResult);
        EXPECT_EQ(telemetry_->clientEvents[1].code, recorded) << code;
        ASSERT_TRUE(telemetry_->clientEvents[1].elapsedMs.has_value());
        EXPECT_GE(*telemetry_->clientEvents[1].elapsedMs, 0);
        // The action lies inside the span measured here, and both are cut to whole milliseconds,
        // so its time cannot exceed this one.
        EXPECT_LE(*telemetry_->clientEvents[1].elapsedMs, took.count());
    }
    telemetry_->clientEvents.clear();
    AccountActionPlan later = plan(AccountActionRequest{AccountAction::registerAccount});
    ASSERT_EQ(telemetry_->clientEvents.size(), 1u) << "the result waits for the work";
    ASSERT_TRUE(later.work);
    // The result event is sent when the work has finished, so the recorded time covers the work
    // and not just the planning.
    EXPECT_EQ(later.work(std::stop_token{}).code, "email-taken");
    ASSERT_EQ(telemetry_->clientEvents.size(), 2u);
    EXPECT_EQ(telemetry_->clientEvents[1].method, "register");
    EXPECT_EQ(telemetry_->clientEvents[1].code, "email_taken");

    telemetry_->clientEvents.clear();
    // The exception reaches the caller, but a result event is still recorded first, so a start
    // does not stay without its result.
    EXPECT_THROW((void)plan(AccountActionRequest{AccountAction::signInWithSteam}), std::runtime_error);
    ASSERT_EQ(telemetry_->clientEvents.size(), 2u);
    EXPECT_EQ(telemetry_->clientEvents[1].code, "unknown");
    telemetry_->clientEvents.clear();
    (void)plan(AccountActionRequest{AccountAction::signOut}); // sign-out is not timed
    EXPECT_TRUE(telemetry_->clientEvents.empty());
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

// The launcher's install, cancel and uninstall flows against the real fetcher and a loopback origin.
class SupervisorRealDeliveryTest : public SupervisorCoreTest {
protected:
    void SetUp() override {
        // Plain HTTP: this suite also runs under the thread sanitizer, which cannot see libcrypto's
        // own synchronisation; the fetcher's own tests cover HTTPS.
        origin_ = std::make_unique<ota_testing::DeliveryOrigin>("", false);
        // A skip in SetUp leaves out the test body but still runs TearDown, which is why that
        // checks the fetcher before using it.
        if (!origin_->ok()) GTEST_SKIP() << "no delivery origin: " << origin_->problem();
        release_ = origin_->publish(ota_testing::gameBundle(20'000), "1.0.0", 1);
        origin_->publishChannel({release_}, 10, ota_testing::secondsNow() + 3600);
        fetcher_ = ota_delivery::makeBundleFetcher(origin_->options());
        build([&](internal::GameSessionSupervisorCoreServices& s) {
            s.fetcher = fetcher_;
            s.storageUsage = std::make_shared<internal::StorageUsageCache>();
        });
    }
    void TearDown() override {
        // The core goes first, so it cannot call into a fetcher that is shutting down.
        core_.reset();
        if (fetcher_) fetcher_->shutdown();
    }
    // Returns a copy of the state, or no value while the fetcher lists nothing for the game.
    std::optional<InstallProgress> progressOf(const SessionCallbacks& c, const std::string& gameId) {
        for (const InstallProgress& state : c.installStates())
            if (state.gameId == gameId) return state;
        return std::nullopt;
    }

    std::unique_ptr<ota_testing::DeliveryOrigin> origin_;
    ota_testing::PublishedRelease release_;
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher_;
};

TEST_F(SupervisorRealDeliveryTest, InstallsCancelsAndUninstallsThroughTheLauncherCallbacks) {
    const SessionCallbacks c = session(0).callbacks;
    ASSERT_TRUE(c.requestInstall && c.cancelInstall && c.requestUninstall && c.installStates && c.channelSnapshot);
    c.refreshChannel();
    // The refresh runs in the background. The source turns to "live" once the channel has come
    // from the origin, and only then are the offers complete enough to check.
    ASSERT_TRUE(ota_testing::waitUntil([&] { return c.channelSnapshot().source == "live"; }));
    const ChannelSnapshot channel = c.channelSnapshot();
    ASSERT_EQ(channel.offers.size(), 1u);
    EXPECT_EQ(channel.offers[0].gameId, release_.gameId);
    EXPECT_EQ(channel.offers[0].sizeBytes, release_.totalBytes);

    // Nothing was requested yet, so there is nothing to cancel. This has to stand before the
    // install request.
    EXPECT_EQ(c.cancelInstall(release_.gameId).code, "NOT_ACTIVE");
    ASSERT_TRUE(c.requestInstall(release_.gameId).accepted);
    ASSERT_TRUE(ota_testing::waitUntil([&] {
        auto state = progressOf(c, release_.gameId);
        return state && state->phase == InstallPhase::installed;
    }));
    // The state outlives the install and its byte count equals the size of the whole release.
    EXPECT_EQ(progressOf(c, release_.gameId)->bytesDone, release_.totalBytes);
    EXPECT_EQ(fetcher_->installedGameIds(), std::vector<std::string>{release_.gameId});

    ASSERT_TRUE(c.requestUninstall(release_.gameId).accepted);
    // Accepted means that the removal was taken on, not that it is done, so the test waits for the
    // list to empty before it asks again.
    ASSERT_TRUE(ota_testing::waitUntil([&] { return fetcher_->installedGameIds().empty(); }));
    EXPECT_EQ(c.requestUninstall(release_.gameId).code, "NOT_INSTALLED");
}

} // namespace
} // namespace tovarin::player_core
