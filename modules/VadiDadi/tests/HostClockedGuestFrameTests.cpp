/*
 * Calls runHostClockedGuestFrame once per host frame on a real realm with WebGPU on a software
 * driver, and checks what each call does with animation callbacks, waiting input, unfinished GPU
 * work and the code cache. HostClockedGuestFrameState carries everything that lasts from one frame
 * to the next, and it shares one SessionExecutionControl with the realm. The tests therefore set
 * up the state or the script first, run frames, and then read the outcome, the state and the
 * script's globals. The overdue completion warning, the GPU timer log and the timer switch are
 * tested without a realm, on plain values.
 */
#include "tovarin/game_host/HostClockedGuestFrame.h"

#include "rhi/GpuHost.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace tovarin::game_host {
namespace {

// One GPU host on the software Vulkan driver for the program, as the player keeps one.
rhi::GpuHost& frameTestHost() {
    // Made at first use and never deleted, so it outlives every fixture and is not torn down
    // during static destruction. The driver has to be in the environment before the GpuHost is
    // made; the final 0 keeps a VK_ICD_FILENAMES that is already set.
    static rhi::GpuHost* host = [] {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        return new rhi::GpuHost(settings);
    }();
    return *host;
}

// The realm under test. The host modules are registered before the realm is created, because the
// WebGPU state is looked up in the realm right afterwards.
class GuestFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime_.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime_.registerHostModule(std::make_shared<WebGpuHostModule>(frameTestHost()));
        // The same control goes into the frame state and into the realm's options, so a pause
        // reason set through state_ applies to both.
        state_.control = std::make_shared<js_runtime::SessionExecutionControl>();
        js_runtime::RealmOptions options;
        options.name = "game:frame";
        options.animationFrames = true;
        options.sessionExecutionControl = state_.control;
        realm_ = runtime_.createRealm(options);
        // Points into the realm's own module state, so it is valid only as long as realm_ lives.
        webGpu_ = &realm_->hostModuleState<WebGpuHostModuleRealmState>(realm_->hostModuleStateSlot("webgpu"));
    }

    // Runs one host frame. With held set, the animation callbacks are left waiting for a later
    // frame.
    HostClockedGuestFrameOutcome frame(bool held = false) {
        return runHostClockedGuestFrame(state_, *realm_, webGpu_, HostClockedGuestFrameRequest{1, held});
    }

    // Members are destroyed in reverse order, so the realm goes before the runtime that created
    // it.
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    HostClockedGuestFrameState state_;
    std::unique_ptr<js_runtime::Realm> realm_;
    WebGpuHostModuleRealmState* webGpu_ = nullptr;
};

TEST_F(GuestFrameTest, OneAnimationFrameRoundPerFrameUnlessHeld) {
    (void)realm_->evaluate("globalThis.n = 0; function tick() { n++; requestAnimationFrame(tick); } requestAnimationFrame(tick);",
                           "tovarin-test://raf.js");
    // tick asks for its next frame from inside the callback, so each call finds exactly one round
    // to run and n counts the rounds.
    for (int i = 0; i < 3; ++i) {
        const HostClockedGuestFrameOutcome outcome = frame();
        EXPECT_FALSE(outcome.failure);
        EXPECT_EQ(outcome.pumped, 1u);
        EXPECT_EQ(outcome.guestFrameProduced, 1u);
        EXPECT_TRUE(outcome.frameFlags[0]);
    }
    EXPECT_EQ(state_.guestFrameSequence, 3u);
    // A held frame runs no callback, so n stays at 3, but it still ends a WebGPU frame: three
    // normal frames and this one make 4.
    EXPECT_EQ(frame(true).guestFrameProduced, 0u);
    EXPECT_EQ(realm_->toString(realm_->global("n")), "3");
    EXPECT_EQ(webGpu_->binding().framesEnded(), 4u);
}

// Each animation frame submits a draw the software GPU takes many host frames to finish: frames
// are held while two are unfinished, so the game is never more than a frame or two ahead, where
// without the hold it would be as far ahead as the host frames it was given.
TEST_F(GuestFrameTest, AnimationFramesWaitWhileTwoFramesOfGpuWorkAreUnfinished) {
    (void)realm_->evaluate(R"js(
globalThis.drawn = 0; globalThis.finished = 0; globalThis.ahead = 0; globalThis.failed = '';
navigator.gpu.requestAdapter().then((adapter) => adapter.requestDevice()).then((device) => {
  const module = device.createShaderModule({ code: `
@group(0) @binding(0) var<uniform> count : u32;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let corners = array(vec2f(-1, -1), vec2f(3, -1), vec2f(-1, 3));
  return vec4f(corners[i], 0, 1);
}
@fragment fn fs(@builtin(position) at : vec4f) -> @location(0) vec4f {
  var x = at.x * 0.001 + at.y;
  for (var i = 0u; i < count; i++) { x = fract(x * 1.37 + 0.11); }
  return vec4f(x, 0, 0, 1);
}` });
  const pipeline = device.createRenderPipeline({ layout: 'auto', vertex: { module, entryPoint: 'vs' },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] } });
  const count = device.createBuffer({ size: 4, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(count, 0, new Uint32Array([4000]));
  const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
    entries: [{ binding: 0, resource: { buffer: count } }] });
  const view = device.createTexture({ size: [256, 256], format: 'rgba8unorm',
    usage: GPUTextureUsage.RENDER_ATTACHMENT }).createView();
  const tick = () => {
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'clear', storeOp: 'store' }] });
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.draw(3);
    pass.end();
    device.queue.submit([encoder.finish()]);
    ahead = Math.max(ahead, ++drawn - finished);
    device.queue.onSubmittedWorkDone().then(() => { ++finished; });
    if (drawn < 24) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}).catch((e) => { failed = String(e); });
)js",
                           "tovarin-test://behind.js");
    int frames = 0;
    // The loop ends at 24 draws, at a script error or at the deadline, and the two assertions
    // after it tell these apart. The deadline only bounds a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (realm_->toString(realm_->global("drawn")) != "24" && realm_->toString(realm_->global("failed")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        // The first calls go to the adapter and device promises, before there is anything to draw,
        // and they are counted in frames as well.
        EXPECT_FALSE(frame().failure);
        ++frames;
    }
    ASSERT_EQ(realm_->toString(realm_->global("failed")), "");
    ASSERT_EQ(realm_->toString(realm_->global("drawn")), "24");
    // Work-done answers reach script a frame after the GPU finished: one more than the two.
    EXPECT_LE(std::stoi(realm_->toString(realm_->global("ahead"))), 3);
    // A host frame runs at most one round, so 24 frames did the drawing. More than 48 in all means
    // that over 24 frames passed without a draw.
    EXPECT_GT(frames, 2 * 24) << "the GPU kept up, so nothing was held";
}

// A realm with a code cache, driven frame by frame as the host drives it after its first frame.
class GuestFrameCodeCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory. Clearing it first removes what an earlier process with the same id may have
        // left, which would otherwise be counted as entries of this run.
        root_ = std::filesystem::temp_directory_path() / ("guest-frame-code-cache-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        js_runtime::JsRuntimeOptions runtimeOptions;
        runtimeOptions.scriptCache = js_runtime::ScriptCacheOptions{root_};
        // The runtime is optional because its cache options need root_, which is known only here,
        // and because TearDown has to destroy it at a chosen moment.
        runtime_.emplace(std::move(runtimeOptions));
        runtime_->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime_->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime_->registerHostModule(std::make_shared<WebGpuHostModule>(frameTestHost()));
        state_.control = std::make_shared<js_runtime::SessionExecutionControl>();
        js_runtime::RealmOptions options;
        options.name = "game:frame";
        options.animationFrames = true;
        options.sessionExecutionControl = state_.control;
        realm_ = runtime_->createRealm(options);
        webGpu_ = &realm_->hostModuleState<WebGpuHostModuleRealmState>(realm_->hostModuleStateSlot("webgpu"));
    }
    // The order matters: the realm and then the runtime go first, so nothing is still writing to
    // the cache when its directory is removed. A test that has already counted entries has reset
    // realm_ before, and resetting it again does nothing.
    void TearDown() override {
        realm_.reset();
        runtime_.reset();
        std::filesystem::remove_all(root_);
    }

    // Here firstFramePresented tells the frame function whether the game's first picture has been
    // shown. The code cache is written only in frames where it is true.
    void frame(bool firstFramePresented) {
        const HostClockedGuestFrameOutcome outcome =
            runHostClockedGuestFrame(state_, *realm_, webGpu_, HostClockedGuestFrameRequest{1, false, firstFramePresented});
        EXPECT_FALSE(outcome.failure);
    }

    // Cache entries on disk by their mark, once the realm's writer has finished.
    std::pair<int, int> entriesUnmarkedAndMarked() {
        // Destroying the realm is what waits for the writer. After this neither frame() nor
        // webGpu_ may be used, so a test calls this helper last.
        realm_.reset();
        std::pair<int, int> counts{0, 0};
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "v8-code-cache")) {
            std::ifstream in(entry.path(), std::ios::binary);
            // Zeroed first, so a file too short to reach byte 12 is counted as unmarked.
            char header[16] = {};
            in.read(header, sizeof header);
            (header[12] == 1 ? counts.second : counts.first) += 1;
        }
        return counts;
    }

    std::filesystem::path root_;
    std::optional<js_runtime::JsRuntime> runtime_;
    HostClockedGuestFrameState state_;
    std::unique_ptr<js_runtime::Realm> realm_;
    WebGpuHostModuleRealmState* webGpu_ = nullptr;
};

TEST_F(GuestFrameCodeCacheTest, AnIdlePageWritesItsCodeCacheAtItsFirstFrameAfterThePresentedOne) {
    // The page has no script and so no animation callback waiting, yet three frames before the
    // presented one write nothing.
    for (int i = 0; i < 3; ++i) frame(false);
    EXPECT_FALSE(state_.codeCacheWrittenAfterFirstUse);
    frame(true);
    EXPECT_TRUE(state_.codeCacheWrittenAfterFirstUse);
    // Has to come before the entries are counted, as counting destroys the realm.
    EXPECT_EQ(realm_->writeCodeCacheAfterFirstUse(), 0u); // done once
    const auto [unmarked, marked] = entriesUnmarkedAndMarked();
    EXPECT_EQ(unmarked, 0);
    EXPECT_GT(marked, 0);
}

// tick always leaves another callback waiting, so this page is never idle and the count of
// presented frames decides: 59 are not enough and the 60th writes.
TEST_F(GuestFrameCodeCacheTest, AnAnimatedPageWritesItAfterSixtyPresentedFramesAtTheLatest) {
    (void)realm_->evaluate("function tick() { requestAnimationFrame(tick); } requestAnimationFrame(tick);",
                           "tovarin-test://raf.js");
    for (int i = 0; i < 59; ++i) frame(true);
    EXPECT_FALSE(state_.codeCacheWrittenAfterFirstUse);
    frame(true);
    EXPECT_TRUE(state_.codeCacheWrittenAfterFirstUse);
}

TEST(GuestFrameSettleWatchTest, TheOldestCompletionIsNamedOnceAfterTenSeconds) {
    using Completion = webgpu::PendingHostCompletion;
    // A row gives the completions outstanding in one frame, each with its name, its number and the
    // milliseconds it has been pending, and the warning expected for them.
    struct Case {
        std::vector<Completion> outstanding;
        std::optional<std::string> warning;
    };
    // One watch across the rows: each row sees what the rows before it reported.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"mapAsync", 7, 9'999.0f}}, std::nullopt},
        {{{"mapAsync", 7, 10'000.0f}}, "GPU completion mapAsync#7 still pending after 10000ms"},
        {{{"mapAsync", 7, 25'000.4f}}, std::nullopt},
        // Only the oldest is looked at.
        {{{"mapAsync", 7, 26'000.0f}, {"onSubmittedWorkDone", 9, 30'000.0f}}, std::nullopt},
        {{{"onSubmittedWorkDone", 9, 12'345.6f}}, "GPU completion onSubmittedWorkDone#9 still pending after 12346ms"},
    };
    // Remembers the completion named last. #7 is silent at 9,999 ms, named at 10,000 and silent
    // again at 25,000. In the next row #7 still comes first, so #9 is not named although its time
    // is longer: the place in the list decides, not the largest time. Once #9 stands first it is
    // named, with 12,345.6 rounded to 12346.
    std::optional<std::uint64_t> reported;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(detail::overdueCompletionWarning(cases[i].outstanding, reported), cases[i].warning) << i;
    }
}

// What a device tells the timer log, frame by frame.
struct TimerDevice {
    std::array<bool, 2> supported{false, false};
    std::vector<std::uint32_t> features;
    webgpu::FrameGpuTimerDebug debug;
    // The log needs only these three member functions from a device, so a plain struct with no
    // base class can stand in for a real one.
    [[nodiscard]] std::array<bool, 2> frameGpuTimerSupported() const { return supported; }
    [[nodiscard]] std::vector<std::uint32_t> deviceFeatures() const { return features; }
    [[nodiscard]] webgpu::FrameGpuTimerDebug frameGpuTimerDebug() const { return debug; }
};

TEST(FrameGpuTimerLogTest, AnnouncesOnceKnownThenReportsTheFirstAnswerOrAfter240Frames) {
    TimerDevice device;
    FrameGpuTimerLog log;
    EXPECT_FALSE(log.observe(device)) << "support not known yet";
    // The second flag tells that the answer is known and the first is the answer. {false, false}
    // above gave no line, while {false, true} further down is logged as supported=false.
    device.supported = {true, true};
    device.features = {1, 9, 12};
    EXPECT_EQ(log.observe(device),
              std::optional<std::string>("frame gpu timer | supported=true deviceFeatures=3 timestampQuery=true"));
    // The announcement is followed by 239 silent frames. The next call is the 240th and reports
    // even though completions is still 0.
    for (int frame = 1; frame < 240; ++frame) {
        EXPECT_FALSE(log.observe(device)) << frame;
    }
    device.debug = {0, 2, 11, 17};
    EXPECT_EQ(log.observe(device),
              std::optional<std::string>("frame gpu timer | completions=0 status=2 beginTicks=11 endTicks=17"));
    for (int frame = 0; frame < 500; ++frame) {
        EXPECT_FALSE(log.observe(device)) << "each line is written once";
    }

    // A first answer is reported on the frame it arrives.
    TimerDevice answered{{false, true}, {4}, {}};
    // A fresh log is needed, since the first one has written both of its lines.
    FrameGpuTimerLog early;
    EXPECT_EQ(early.observe(answered),
              std::optional<std::string>("frame gpu timer | supported=false deviceFeatures=1 timestampQuery=false"));
    EXPECT_FALSE(early.observe(answered));
    // The completion count going from 0 to 1 brings the second line at once, on the third call
    // instead of after 240.
    answered.debug = {1, 0, 5, 9};
    EXPECT_EQ(early.observe(answered),
              std::optional<std::string>("frame gpu timer | completions=1 status=0 beginTicks=5 endTicks=9"));
}

// The text has to be exactly "0" to switch the timers off, so "00" leaves them on. A null pointer
// means off.
TEST(GuestFrameSettleWatchTest, PassTimersAreOnForAnythingButZero) {
    for (const char* on : {"1", "yes", "", "00"}) {
        EXPECT_TRUE(detail::passGpuTimersSwitch(on)) << on;
    }
    EXPECT_FALSE(detail::passGpuTimersSwitch("0"));
    EXPECT_FALSE(detail::passGpuTimersSwitch(nullptr));
}

TEST_F(GuestFrameTest, PausedFrameRunsNothingAndKeepsConnectionChanges) {
    (void)realm_->evaluate("globalThis.n = 0; requestAnimationFrame(() => n++);", "tovarin-test://raf.js");
    os::StandardGamepadRecord connect;
    connect.kind = os::StandardGamepadRecordKind::Connected;
    // The stick is pushed when the pad connects, so that the reset of the axes can be seen below.
    connect.axes[1] = 1.0;
    state_.pendingInput.emplace_back(connect);
    state_.pendingInput.emplace_back(os::KeyboardEvent{});
    state_.control->setPauseReason(state_.control->sessionPaused, true);
    const HostClockedGuestFrameOutcome outcome = frame();
    EXPECT_EQ(outcome.pumped, 0u);
    EXPECT_FALSE(outcome.frameFlags[0]);
    // The keyboard event is dropped and the connection stays queued, so the game still hears of
    // the pad after the pause. Its axes are back at 0, so a push made during the pause is not
    // replayed.
    ASSERT_EQ(state_.pendingInput.size(), 1u);
    EXPECT_EQ(std::get<os::StandardGamepadRecord>(state_.pendingInput[0]).axes[1], 0.0);
    // Unlike a held frame, a paused one does not even end a WebGPU frame.
    EXPECT_EQ(webGpu_->binding().framesEnded(), 0u);
    state_.control->setPauseReason(state_.control->sessionPaused, false);
    // The callback requested before the pause was kept and runs in the first frame after it.
    EXPECT_EQ(frame().guestFrameProduced, 1u);
}

// The DOM's side of the ingress: every event is routed as it is and each batch is one post.
struct CountingRealm final : dom_compositor::InputIngressRealm {
    dom_core::RoutedInputRecord routeInput(const os::InputEvent& event, double) override {
        dom_core::RoutedInputRecord record;
        record.event = event;
        return record;
    }
    void releaseInputOwnership() override {}
    // Both counters go up before the outcome is chosen, so they count attempts. A stale realm
    // refuses the batch and reports 0 tasks.
    dom_core::InputPostResult postBatch(std::span<const dom_core::RoutedInputRecord> records) override {
        posted += records.size();
        ++batches;
        dom_core::InputPostResult result;
        result.status = stale ? js_runtime::CompletionPostOutcome::Refused : js_runtime::CompletionPostOutcome::Posted;
        result.tasks = stale ? 0 : records.size();
        return result;
    }
    std::size_t posted = 0;
    std::size_t batches = 0;
    bool stale = false;
};

TEST_F(GuestFrameTest, InputIsCountedByNewerTimestampsAndARealmWithoutWebGpuIsNotPumped) {
    CountingRealm dom;
    dom_compositor::InputIngress ingress(dom, 1.0, nullptr);
    // The frame state only borrows this pointer. The ingress and the realm behind it are locals of
    // this test, while state_ belongs to the fixture, so no frame may run once the body has ended.
    state_.ingress = &ingress;
    std::size_t& posted = dom.posted;
    os::KeyboardEvent a;
    a.identity.timestamp = 10;
    os::KeyboardEvent b;
    b.identity.timestamp = 5; // older: not counted again
    os::KeyboardEvent c;
    c.identity.timestamp = 12;
    state_.pendingInput = {a, b, c};
    const HostClockedGuestFrameOutcome outcome = frame();
    EXPECT_TRUE(outcome.inputPosted);
    EXPECT_EQ(posted, 3u);
    // 10 counts as the first, 5 is older and does not, 12 is newer and does: two counted, the
    // latest being 12, although all three events were posted.
    EXPECT_EQ(state_.deliveredInputCount, 2u);
    EXPECT_EQ(state_.latestInputTimestamp, 12.0);
    EXPECT_EQ(outcome.inputCounts[0], 3u);
    EXPECT_EQ(dom.batches, 1u);
    EXPECT_TRUE(state_.pendingInput.empty());

    // A stale port delivers nothing, so nothing counts as delivered.
    dom.stale = true;
    os::KeyboardEvent d;
    d.identity.timestamp = 20;
    state_.pendingInput = {d};
    // inputPosted is true even for a refused batch, so it tells that a post was tried. The event
    // at 20 changes neither the count nor the latest timestamp.
    EXPECT_TRUE(frame().inputPosted);
    EXPECT_EQ(state_.deliveredInputCount, 2u);
    EXPECT_EQ(state_.latestInputTimestamp, 12.0);
    dom.stale = false;

    state_.pendingInput = {a};
    // With no WebGPU state the frame succeeds without running an animation round, but the waiting
    // input is still taken from the queue.
    const HostClockedGuestFrameOutcome missing =
        runHostClockedGuestFrame(state_, *realm_, nullptr, HostClockedGuestFrameRequest{2, false});
    EXPECT_FALSE(missing.failure);
    EXPECT_EQ(missing.pumped, 0u);
    EXPECT_FALSE(missing.frameFlags[0]);
    EXPECT_TRUE(state_.pendingInput.empty());
}

} // namespace
} // namespace tovarin::game_host
