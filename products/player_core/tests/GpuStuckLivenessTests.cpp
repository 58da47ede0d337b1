// GPU work that holds a game's GPU past its deadlines, watched from outside the game's script: while
// the page's GL thread or device is stuck, the player's own session menu opens at its key and is
// drawn, the player's frames go on, and a stop signal ends the player within the stop signal's
// bound. Each wait the page's task may be held by has its bound in the GPU wait table: the menu
// must be drawn within the longest of them for the form, and the frames come at least at the pace
// the table lets frames through while GPU work holds them.

#include "ChildMainThreadClock.h"
#include "GlWaitDeadlineTestHook.h"
#include "GpuWaitBoundsTesting.h"
#include "SupervisorHarness.h"
#include "tovarin/player_core/StopSignals.h"
#include "tovarin/testing/SelfChild.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sched.h>
#include <thread>

namespace tovarin::player_core::test {
namespace {

using namespace std::chrono_literals;

std::string stuckScriptText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A coloured page with animation frames, which starts its stuck work once the player is in the game:
// at a resize the test makes, in the task after the resize event's ("gpu-stuck: resized"), logging
// "gpu-stuck: begin" just before the call that is held or that starts the work, and "gpu-stuck: lost"
// once the context or device is lost.
const char* const kOnResize = R"(
document.body.style.background = 'rgb(40, 60, 80)';
(function tick() { requestAnimationFrame(tick); })();
function gpuStuckOnResize(start) {
  window.addEventListener('resize', function once() {
    window.removeEventListener('resize', once);
    console.log('gpu-stuck: resized');
    setTimeout(start, 0);
  });
  console.log('gpu-stuck: ready');
}
)";
// A device made before the resize.
const char* const kWebGpuPrelude = R"(
function gpuStuckDevice(then) {
  (function start() {
    if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(start); return; }
    navigator.gpu.requestAdapter().then((a) => a.requestDevice()).then((device) => {
      device.lost.then((info) => console.log('gpu-stuck: lost ' + info.reason));
      gpuStuckOnResize(() => { console.log('gpu-stuck: begin'); then(device); });
    }, (e) => console.log('gpu-stuck: failed ' + e));
  })();
}
)";

struct Form {
    const char* name;
    std::string script;
    // The longest a task of the page may hold the player's thread in this form.
    std::chrono::nanoseconds hold;
    // A stop signal ends that hold (or there is none).
    bool stopEndsHold;
    // A WebGPU device's work is still running at exit.
    bool deviceWorkAtExit;
    // The page asks for its lost context back, and gets it.
    bool restored = false;
};

// The GL deadline is shortened to 3 s and the GPU-work deadline to 3 s once the page's context or
// device is made (ShortDeadlines::arm), so a case ends within a test's time; the synchronous compile
// keeps its 2.5 s.
constexpr auto kGlDeadline = 3s;
constexpr auto kGpuWorkDeadline = 3s;

std::vector<Form> stuckForms() {
    const std::string gl = stuckScriptText(TOVARIN_WEBGL_DEADLINE_SCRIPT);
    const std::string module =
        stuckScriptText(std::filesystem::path(TOVARIN_WEBGPU_PIPELINE_DEADLINE_DIR) / "cases.js");
    const auto glCase = [&](const char* name) {
        return gl + kOnResize + "\ndeadlineCase('" + name +
               "', 60000, (r) => console.log('gpu-stuck: ' + (r.steps.includes('lost') ? 'lost ' : 'kept ') "
               "+\n"
               "    JSON.stringify(r.steps)),\n"
               "  (work) => gpuStuckOnResize(() => { console.log('gpu-stuck: begin'); work(); }));\n";
    };
    // A read-back of GL work past the deadline holds the task for one deadline from the call's
    // start, the GL thread given up at it whether it answers or not; a stop ends the wait.
    const std::chrono::nanoseconds glHold = kGlDeadline;
    return {
        {"endless fragment loop read back in the same task", glCase("sameTask"), glHold, true, false, true},
        {"two to the 24th instances on a 1024 canvas", glCase("instanced"), glHold, true, false, true},
        // No loop test in GLSL ES 1.00: the GL thread never answers the read.
        {"endless GLSL ES 1.00 loop read back", glCase("glsl100"), glHold, true, false, true},
        {"endless compute shader", std::string(kOnResize) + kWebGpuPrelude + R"(
gpuStuckDevice((device) => {
  const module = device.createShaderModule({code:
    '@group(0) @binding(0) var<storage, read_write> data: array<atomic<u32>>;\n' +
    '@compute @workgroup_size(1) fn main() { loop { if (atomicAdd(&data[0], 1u) == 0x40000000u) { break; } } }'});
  const pipeline = device.createComputePipeline({layout: 'auto', compute: {module}});
  const buffer = device.createBuffer({size: 16, usage: GPUBufferUsage.STORAGE});
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginComputePass();
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, device.createBindGroup({layout: pipeline.getBindGroupLayout(0),
    entries: [{binding: 0, resource: {buffer}}]}));
  pass.dispatchWorkgroups(1);
  pass.end();
  device.queue.submit([encoder.finish()]);
});
)",
         // The page's task never waits on the work; the frame waits a slice and lets one through.
         rhi::gpuWaitBound(rhi::GpuWait::gpuFrameLetThrough), true, true},
        {"pipeline compile past its deadline", module + kOnResize + kWebGpuPrelude + R"(
gpuStuckDevice((device) => {
  device.createComputePipeline({layout: 'auto',
    compute: {module: device.createShaderModule({code: webgpuPipelineDeadlineModule()}), entryPoint: 'main'}});
  console.log('gpu-stuck: returned');
});
)",
         rhi::gpuWaitBound(rhi::GpuWait::gpuPipelineCompileSync), true, true},
    };
}

// Wall time less what this thread waited for a processor: the clock the realms' watchdogs and the
// harness's waits count by, so a loaded machine does not move the bounds.
class OwnClock {
public:
    OwnClock() : start_(std::chrono::steady_clock::now()), queuedAtStart_(queued()) {}
    std::chrono::nanoseconds elapsed() {
        return std::chrono::steady_clock::now() - start_ - (queued() - queuedAtStart_);
    }

private:
    std::chrono::nanoseconds queued() {
        const std::optional<ThreadSchedStat::Times> now = schedule_.read();
        return std::chrono::nanoseconds(now ? now->queued : 0);
    }
    ThreadSchedStat schedule_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds queuedAtStart_;
};

os::InputEvent catalogueShortcut(std::int32_t state) {
    os::KeyboardEvent event;
    event.keyCode = os::KeyCode::KeyL;
    event.key = "L";
    event.code = "KeyL";
    event.state = state;
    event.modifiers.control = true;
    event.modifiers.shift = true;
    return event;
}

os::InputEvent escapeKey() {
    os::KeyboardEvent event;
    event.keyCode = os::KeyCode::Escape;
    event.key = "Escape";
    event.code = "Escape";
    event.state = os::kKeyPressed;
    return event;
}

// One shell frame that composes and presents even when nothing changed.
bool presentedFrame(SupervisorHarness& h) {
    game_host::ConsoleFrameRequest request;
    request.presentWanted = true;
    request.forcePresent = true;
    const auto outcome = h.supervisor->advance(request);
    h.queue.drain();
    return outcome && outcome->frameEnded && outcome->presented;
}

bool shellDraws(const game_host::VadiDadi& host, std::string_view text) {
    for (const dom_core::DisplayItem& item : host.shellItems()) {
        if (item.kind == dom_core::DisplayItemKind::Text && item.text == text)
            return true;
    }
    return false;
}

// The bounds set for these cases from their stuck work's start, put back at the end.
struct ShortDeadlines {
    void arm() const {
        webgl::setDefaultGlWaitDeadlineForTesting(kGlDeadline);
        webgpu::GuestGpuSession::setDefaultGpuWorkDeadline(kGpuWorkDeadline);
    }
    ~ShortDeadlines() {
        webgl::setDefaultGlWaitDeadlineForTesting(glKept);
        webgpu::GuestGpuSession::setDefaultGpuWorkDeadline(gpuKept);
    }
    std::chrono::nanoseconds glKept = webgl::defaultGlWaitDeadline();
    std::chrono::nanoseconds gpuKept = webgpu::GuestGpuSession::defaultGpuWorkDeadline();
};

std::map<std::string, std::map<std::string, std::string>> gameOf(const std::string& script) {
    return {{"gpu-stuck", {{"main.js", script + "\nPromise.resolve();\n"}}}};
}

// Launches the game, waits until it alone is on screen and ready (its context or device made),
// sets the short deadlines and gives it its signal: a narrower viewport.
bool enterStuckGame(SupervisorHarness& h, const gt::LogLines& log, const ShortDeadlines& deadlines) {
    const std::size_t ready = log.count("gpu-stuck: ready");
    if (!h.launch("gpu-stuck").accepted)
        return false;
    if (!h.frameUntil([&] {
            return h.lifecycle() == internal::SessionLifecycle::GameActive && h.core().sessionsHeld() == 1 &&
                   log.count("gpu-stuck: ready") > ready;
        })) {
        return false;
    }
    deadlines.arm();
    dom_core::ViewportState smaller = h.supervisor->viewport();
    smaller.width -= 10;
    h.supervisor->resize(smaller);
    return true;
}

// Whether the page's last "gpu-stuck: lost" line holds `text`.
bool lostLineHas(const gt::LogLines& log, std::string_view text) {
    std::string last;
    for (const std::string& line : log.lines()) {
        if (line.find("gpu-stuck: lost") != std::string::npos)
            last = line;
    }
    return last.find(text) != std::string::npos;
}

class GpuStuckLiveness : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb"; }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log_.lines()) {
                if (line.find("FrameController") == std::string::npos)
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        h_.reset();
    }
    gt::LogLines log_;
    std::unique_ptr<SupervisorHarness> h_;
};

// The session menu opens and is drawn away, the player's frames go on and the stuck work is lost at
// its deadline, for one form, in the harness `h` made here.
void expectLiveWhileStuck(const Form& form, gt::LogLines& log, std::unique_ptr<SupervisorHarness>& h,
                          const ShortDeadlines& deadlines) {
    // A frame's own work on this driver, beside the hold it may wait for.
    constexpr auto kFrameWork = 1s;
    constexpr int kFramesAfter = 4;
    h = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr, gameOf(form.script));
    ASSERT_TRUE(h->launcherShown());
    const std::size_t begun = log.count("gpu-stuck: begin");
    const std::size_t lost = log.count("gpu-stuck: lost");
    ASSERT_TRUE(enterStuckGame(*h, log, deadlines));
    // The key is pressed as the frame that starts the stuck work begins: the window queues it
    // while the page's task holds the player's thread, and the frame after takes it.
    std::optional<OwnClock> clock;
    OwnClock waited;
    while (log.count("gpu-stuck: begin") == begun && waited.elapsed() < 20s) {
        clock.emplace();
        (void)h->frame();
    }
    ASSERT_GT(log.count("gpu-stuck: begin"), begun);
    // The frame that held the page's call ended within the hold and the frame's own work.
    const auto heldFrame = clock->elapsed();
    EXPECT_LT(heldFrame, form.hold + kFrameWork) << heldFrame.count() / 1e6 << " ms";
    ASSERT_TRUE(h->supervisor->routeSessionInput(catalogueShortcut(os::kKeyPressed)));
    bool drawn = false;
    while (!drawn && clock->elapsed() < form.hold + kFrameWork) {
        const auto outcome = h->frame();
        drawn = outcome && outcome->frameEnded && shellDraws(*h->supervisor->activeHost(), "Exit game?");
    }
    const auto menuAfter = clock->elapsed();
    const bool lostBeforeMenu = log.count("gpu-stuck: lost") > lost;
    EXPECT_TRUE(drawn) << "the menu was not drawn within " << (form.hold + kFrameWork).count() / 1e6 << " ms";
    // Escape closes it, and the frame after shows the game again.
    ASSERT_TRUE(h->supervisor->routeSessionInput(escapeKey()));
    OwnClock closing;
    bool gone = false;
    while (!gone && closing.elapsed() < form.hold + kFrameWork) {
        const auto outcome = h->frame();
        gone = outcome && outcome->frameEnded && !shellDraws(*h->supervisor->activeHost(), "Exit game?");
    }
    EXPECT_TRUE(gone) << "the menu was not drawn away within " << (form.hold + kFrameWork).count() / 1e6
                      << " ms";
    // The player's frames, composed and presented whether the page changed or not, go on at
    // least at the pace GPU work lets them through.
    OwnClock frames;
    const auto framesBound =
        kFramesAfter * rhi::gpuWaitBound(rhi::GpuWait::gpuFrameLetThrough) + form.hold + kFrameWork;
    int ended = 0;
    while (ended < kFramesAfter && frames.elapsed() < framesBound) {
        ended += presentedFrame(*h) ? 1 : 0;
    }
    EXPECT_EQ(ended, kFramesAfter) << "frames within " << framesBound.count() / 1e6 << " ms";
    // Work the page's task does not wait for is still running when the menu is up.
    if (form.hold < kFrameWork) {
        EXPECT_FALSE(lostBeforeMenu);
    }
    ::testing::Test::RecordProperty(form.name,
                                    std::to_string(heldFrame.count() / 1'000'000) + " ms held, " +
                                        std::to_string(menuAfter.count() / 1'000'000) + " ms to the menu" +
                                        (lostBeforeMenu ? " (after the loss), " : " (before the loss), ") +
                                        std::to_string(frames.elapsed().count() / 1'000'000) + " ms for " +
                                        std::to_string(ended) + " frames");
    // The work was stuck: what it holds is lost at its deadline, the session is still the game's.
    EXPECT_TRUE(h->frameUntil([&] { return log.count("gpu-stuck: lost") > lost; }, 30s));
    if (form.restored) {
        // The page asked for its context back: it came, on a fresh GL thread.
        EXPECT_TRUE(lostLineHas(log, "\"restored\"")) << form.name;
    }
    EXPECT_TRUE(h->supervisor->gameSessionActive());
    EXPECT_EQ(h->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
}

TEST_F(GpuStuckLiveness, TheSessionMenuOpensAndThePlayersFramesGoOnWhileAGameIsStuckOnItsGpu) {
    const ShortDeadlines deadlines;
    for (const Form& form : stuckForms()) {
        SCOPED_TRACE(form.name);
        expectLiveWhileStuck(form, log_, h_, deadlines);
        if (HasFatalFailure())
            return;
        h_.reset();
    }
}

constexpr const char* kOneProcessorForm = "TOVARIN_GPU_STUCK_ONE_PROCESSOR_FORM";

// The child for one form on one processor, taken before any driver thread is made: the CPU driver
// sizes its shader threads by the processors it may use, and its threads take the child's mask.
TEST(DISABLED_GpuStuckOneProcessorChild, Run) {
    const char* name = std::getenv(kOneProcessorForm);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    ASSERT_TRUE(tovarin::testing::keepToOneProcessor());
    const ShortDeadlines deadlines;
    gt::LogLines log;
    std::unique_ptr<SupervisorHarness> h;
    for (const Form& form : stuckForms()) {
        if (form.name == std::string_view(name))
            expectLiveWhileStuck(form, log, h, deadlines);
    }
    if (::testing::Test::HasFailure()) {
        for (const std::string& line : log.lines()) {
            if (line.find("FrameController") == std::string::npos)
                std::cout << line << "\n";
        }
    }
    h.reset();
}

// A page's endless compute work while the whole player has one processor: the compositor's frame
// is not held behind the page's device in the driver.
TEST(GpuStuckOneProcessor, TheMenuAndFramesGoOnBesideEndlessComputeWork) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    const tovarin::testing::SelfChildResult child = tovarin::testing::runSelfChild(
        "DISABLED_GpuStuckOneProcessorChild.Run", kOneProcessorForm, "endless compute shader", 120s);
    EXPECT_TRUE(child.exitedCleanly()) << child.describe() << "\n" << child.output;
}

// A close with GL work still running on a thread already given up (its context lost and restored
// on a fresh thread) leaves that thread at once: the player's close does not wait for it.
TEST_F(GpuStuckLiveness, ACloseWithAGlThreadGivenUpToItsWorkDoesNotWaitForIt) {
    const ShortDeadlines deadlines;
    // The whole player's close over an idle game on this driver is well under this (milliseconds).
    constexpr auto kCloseBound = 1s;
    for (const Form& form : stuckForms()) {
        if (form.name != std::string_view("endless GLSL ES 1.00 loop read back"))
            continue;
        h_ = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr, gameOf(form.script));
        ASSERT_TRUE(h_->launcherShown());
        const std::size_t lost = log_.count("gpu-stuck: lost");
        ASSERT_TRUE(enterStuckGame(*h_, log_, deadlines));
        ASSERT_TRUE(h_->frameUntil([&] { return log_.count("gpu-stuck: lost") > lost; }, 30s));
        ASSERT_TRUE(lostLineHas(log_, "\"restored\""));
        const auto start = std::chrono::steady_clock::now();
        h_->supervisor->shutdown();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kCloseBound) << std::chrono::duration<double>(took).count() << " s";
        RecordProperty("close", std::to_string(std::chrono::duration<double>(took).count()) + " s");
        h_.reset();
    }
}

constexpr const char* kChildCase = "TOVARIN_GPU_STUCK_CASE";
constexpr const char* kAfterItsLoss = "endless compute shader, stopped after its device's loss";
constexpr const char* kAfterGlLoss = "endless GLSL ES 1.00 loop, stopped after its context's loss";

// The child: a player over one game (its script the case's), its stop signal handlers installed.
// Prints "stuck" as soon as the page logs that its stuck work starts (from another thread, so that
// the signal may come while the page's task is held), runs the player's frames until a stop signal,
// closes in the player's order and exits.
TEST(DISABLED_GpuStuckChild, Run) {
    const char* request = std::getenv(kChildCase);
    ASSERT_NE(request, nullptr);
    const std::string name(request);
    ASSERT_TRUE(gt::ensureDisplay());
    gt::LogLines log;
    const ShortDeadlines deadlines;
    std::string script;
    // The compute and GLSL ES 1.00 forms again, stopped once the work took their device or
    // context (the GL thread left to its endless draw, the context restored on a fresh one).
    const bool afterLoss = name == kAfterItsLoss || name == kAfterGlLoss;
    const std::string_view lostForm =
        name == kAfterGlLoss ? "endless GLSL ES 1.00 loop read back" : "endless compute shader";
    for (const Form& form : stuckForms()) {
        if (form.name == name || (afterLoss && form.name == lostForm))
            script = form.script;
    }
    if (name == "device held past its bound") {
        // The driver holds the page's device for far longer than any bound.
        script = std::string(kOnResize) + R"(
gpuStuckOnResize(() => navigator.gpu.requestAdapter().then((adapter) => {
  adapter.requestDevice().then(() => console.log('gpu-stuck: made'), (e) => console.log('gpu-stuck: ' + e.name));
  console.log('gpu-stuck: begin');
}));
)";
    } else if (name == "asynchronous compile past the synchronous bound") {
        script = stuckScriptText(std::filesystem::path(TOVARIN_WEBGPU_PIPELINE_DEADLINE_DIR) / "cases.js") +
                 kOnResize + kWebGpuPrelude + R"(
gpuStuckDevice((device) => {
  device.createComputePipelineAsync({layout: 'auto',
    compute: {module: device.createShaderModule({code: webgpuPipelineDeadlineModule()}), entryPoint: 'main'}});
  setTimeout(() => console.log('gpu-stuck: begin'), 2600);
});
)";
        webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(10min);
    }
    ASSERT_FALSE(script.empty()) << name;
    installStopSignalHandlers();
    auto h = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr, gameOf(script));
    ASSERT_TRUE(h->launcherShown());
    // The game's first device request is the one the driver holds.
    if (name == "device held past its bound")
        webgpu::GuestGpuSession::setDeviceRequestDelayForTesting(10min);
    ASSERT_TRUE(enterStuckGame(*h, log, deadlines));
    // The second "begin" of the page's scripts that log two (the device's, then the work's) is the one.
    const std::size_t wanted = name == "asynchronous compile past the synchronous bound" ? 2 : 1;
    std::atomic<bool> done{false};
    const char* const awaited = afterLoss ? "gpu-stuck: lost" : "gpu-stuck: begin";
    std::thread watch([&] {
        while (!done && log.count(awaited) < wanted)
            std::this_thread::sleep_for(2ms);
        if (!done)
            std::cout << "stuck\n" << std::flush;
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!stopSignalReceived() && std::chrono::steady_clock::now() < end) {
        (void)h->frame();
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    watch.join();
    markApplicationClosing();
    h.reset();
    markApplicationClosed();
    std::cout << "closed\n" << std::flush;
    endProcess(0);
}

// SIGTERM while the game is stuck: the player ends within the stop signal's bound of its main
// thread's own time (1.5 s before a close that has not begun is cut, 3 s more for one under way,
// 0.35 s for state writes in flight), with the normal close's status or, where the page's task held
// the player past the first grace, the stop signal's own. A device whose work is still running at
// exit gets the exit's bounded wait for it on top, which the stop signal does not cut (the close is
// over by then). The time is counted from the signal on the graces' clock, and on the wall clock
// for the record.
struct Stopped {
    tovarin::testing::SelfChildResult child;
    bool signalled = false;
    double seconds = 0;
    double wallSeconds = 0;
};

Stopped stopWhileStuck(const std::string& name) {
    Stopped out;
    ChildMainThreadClock clock;
    out.child = tovarin::testing::runSelfChild(
        "DISABLED_GpuStuckChild.Run", kChildCase, name, 120s,
        [&](pid_t pid, const std::string& output) {
            if (!out.signalled && output.find("stuck\n") != std::string::npos) {
                out.signalled = true;
                clock.signalled(pid);
                ::kill(pid, SIGTERM);
            }
        },
        [&](pid_t pid) { clock.exited(pid); });
    out.seconds = clock.ownSeconds();
    out.wallSeconds = clock.wallSeconds();
    return out;
}

constexpr double kStopBoundSeconds = 1.5 + 3.0 + 0.35;

void expectCleanStop(const Stopped& stopped, bool closedInOrder, bool deviceWorkAtExit) {
    ASSERT_TRUE(stopped.signalled) << stopped.child.output;
    ASSERT_TRUE(stopped.child.started && !stopped.child.timedOut) << stopped.child.describe();
    ASSERT_TRUE(WIFEXITED(stopped.child.status)) << stopped.child.describe() << "\n" << stopped.child.output;
    const int status = WEXITSTATUS(stopped.child.status);
    if (closedInOrder) {
        EXPECT_EQ(status, 0) << stopped.child.output;
        EXPECT_NE(stopped.child.output.find("closed\n"), std::string::npos) << stopped.child.output;
    } else {
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "\n" << stopped.child.output;
    }
    const double exitWait =
        deviceWorkAtExit
            ? std::chrono::duration<double>(rhi::gpuWaitBound(rhi::GpuWait::parkedDevicesAtExit)).count()
            : 0.0;
    EXPECT_LT(stopped.seconds, kStopBoundSeconds + exitWait) << stopped.wallSeconds << " s on the clock\n"
                                                             << stopped.child.output;
}

TEST(GpuStuckStop, AStopSignalEndsThePlayerWhileAGameIsStuckOnItsGpu) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    for (const Form& form : stuckForms()) {
        SCOPED_TRACE(form.name);
        const Stopped stopped = stopWhileStuck(form.name);
        // A synchronous compile's wait and a GL read-back's end at the stop: the player closes in its order.
        expectCleanStop(stopped, form.stopEndsHold, form.deviceWorkAtExit);
        RecordProperty(form.name, std::to_string(stopped.seconds) + " s (" +
                                      std::to_string(stopped.wallSeconds) + " s on the clock)");
    }
}

// SIGTERM once the device or context was lost to work that never ends: the exit does not wait for
// that work (it would not see it end), nor runs the libraries' exit teardown under the thread still
// in it, so the player ends with its close's status within the stop signal's bound alone.
TEST(GpuStuckStop, AStopSignalAfterADeviceOrContextWasLostToItsWorkDoesNotWaitForTheWork) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    for (const char* name : {kAfterItsLoss, kAfterGlLoss}) {
        SCOPED_TRACE(name);
        const Stopped stopped = stopWhileStuck(name);
        expectCleanStop(stopped, true, false);
        // Well within the exit's wait for live work, which would have run out in full.
        EXPECT_LT(stopped.seconds,
                  std::chrono::duration<double>(rhi::gpuWaitBound(rhi::GpuWait::parkedDevicesAtExit)).count())
            << stopped.child.output;
        RecordProperty(name, std::to_string(stopped.seconds) + " s (" + std::to_string(stopped.wallSeconds) +
                                 " s on the clock)");
    }
}

// A device the driver holds, or a compile, still in flight past the page's 2.5 s synchronous bound
// when the stop signal comes: the player closes in its order, each time.
TEST(GpuStuckStop, AStopSignalDuringADeviceOrPipelineCreationPastItsBoundClosesInOrder) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    // The device the driver holds is not made yet; the compile runs on its device.
    for (const auto& [name, deviceWork] :
         {std::pair{"device held past its bound", false},
          std::pair{"asynchronous compile past the synchronous bound", true}}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            const Stopped stopped = stopWhileStuck(name);
            expectCleanStop(stopped, true, deviceWork);
            RecordProperty(std::string(name) + " " + std::to_string(round),
                           std::to_string(stopped.seconds) + " s (" + std::to_string(stopped.wallSeconds) +
                               " s on the clock)");
        }
    }
}

} // namespace
} // namespace tovarin::player_core::test
