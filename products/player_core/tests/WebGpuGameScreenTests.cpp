// WebGPU games in the player, read from the window itself: a canvas cleared once or on every frame
// shows its colour over the page, also when it comes from the game's index.html or covers only part
// of the window (where the page is composed again only where it changed), and a game whose
// canvas has drawn nothing yet leaves "Starting…" and shows its page. The colours are Chromium's
// (tests/webgpu-screen/record.mjs): the canvas texel it holds and the page's background.

#include "GpuWaitBoundsTesting.h"
#include "SupervisorHarness.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace tovarin::player_core::test {
namespace {

using internal::SessionLifecycle;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::filesystem::path kHere = TOVARIN_PLAYER_WEBGPU_SCREEN_DIR;

// A canvas of the window's size made by the entry, or the one of index.html.
std::string entryMaking(const std::string& mode, bool inset = false) {
    return fileText(kHere / "scene.js") +
           "\nvar canvas = document.createElement('canvas'); canvas.width = 160; canvas.height = 120;"
           "\ndocument.body.appendChild(canvas);\nwebgpuScreen(canvas, '" + mode + "', " + (inset ? "true" : "false") +
           ");\nPromise.resolve();\n";
}

std::map<std::string, std::map<std::string, std::string>> games() {
    return {
        {"gpu-once", {{"main.js", entryMaking("once")}}},
        {"gpu-frames", {{"main.js", entryMaking("frames")}}},
        {"gpu-blank", {{"main.js", entryMaking("blank")}}},
        {"gpu-inset", {{"main.js", entryMaking("frames", true)}}},
        // As engines size theirs: more pixels than its box, premultiplied.
        {"gpu-big",
         {{"main.js", fileText(kHere / "scene.js") +
                          "\nvar canvas = document.createElement('canvas'); canvas.width = 640; canvas.height = 360;"
                          "\ndocument.body.appendChild(canvas);\nwebgpuScreen(canvas, 'frames', false, 'premultiplied');"
                          "\nPromise.resolve();\n"}}},
        // As engines do: the context is made and drawn into before the canvas joins the document.
        {"gpu-late",
         {{"main.js", fileText(kHere / "scene.js") +
                          "\nvar canvas = document.createElement('canvas'); canvas.width = 160; canvas.height = 120;"
                          "\nwebgpuScreen(canvas, 'frames', false);"
                          "\n(function join() { if (globalThis.webgpuScreenState === 'drawn') document.body.appendChild(canvas);"
                          " else requestAnimationFrame(join); })();\nPromise.resolve();\n"}}},
        {"gpu-page",
         {{"index.html", "<!doctype html><html><head><title>page</title></head><body>"
                         "<canvas height=\"120\" id=\"screen\" width=\"160\"></canvas></body></html>\n"},
          {"main.js", fileText(kHere / "scene.js") + "\nwebgpuScreen(document.getElementById('screen'), 'frames');\nPromise.resolve();\n"}}},
    };
}

std::uint32_t rgbOf(const nlohmann::json& triple) {
    return (triple.at(0).get<std::uint32_t>() << 16) | (triple.at(1).get<std::uint32_t>() << 8) |
           triple.at(2).get<std::uint32_t>();
}

class WebGpuGameScreen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb"; }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log_.lines()) {
                if (line.find("FrameController") == std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        h_.reset();
    }
    gt::LogLines log_;
    std::unique_ptr<SupervisorHarness> h_;
};

TEST_F(WebGpuGameScreen, CanvasesShowTheirFramesAndBlankOnesShowThePage) {
    const nlohmann::json chromium = nlohmann::json::parse(fileText(kHere / "chromium.json"));
    struct Case {
        const char* game;
        const char* mode;
    };
    for (const Case& c : {Case{"gpu-once", "once"}, Case{"gpu-frames", "frames"}, Case{"gpu-page", "frames"},
                          Case{"gpu-inset", "frames"}, Case{"gpu-late", "frames"},
                          Case{"gpu-big", "frames"},
                          Case{"gpu-blank", "blank"}}) {
        SCOPED_TRACE(c.game);
        const nlohmann::json& expected = chromium.at(c.mode);
        ASSERT_EQ(expected.at("state"), "drawn");
        // An opaque canvas over the window's centre shows its texel (the same all over: it is one
        // clear); a blank one the page.
        const std::uint32_t shown =
            expected.at("texel").is_null() ? rgbOf(expected.at("background")) : rgbOf(expected.at("texel"));
        // A player of its own for each game, the launcher in front.
        h_ = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr, games());
        ASSERT_TRUE(h_->launcherShown());
        ASSERT_TRUE(h_->launch(c.game).accepted);
        const bool onScreen = h_->frameUntil([&] {
            return h_->lifecycle() == SessionLifecycle::GameActive && h_->core().sessionsHeld() == 1 &&
                   h_->centreIs(shown);
        });
        ASSERT_TRUE(onScreen) << "centre 0x" << std::hex << h_->centre().value_or(0) << " wanted 0x" << shown;
        // It stays there over later frames, drawn again or not.
        for (int i = 0; i < 60; ++i) {
            (void)h_->frame();
        }
        EXPECT_TRUE(h_->centreIs(shown)) << "0x" << std::hex << h_->centre().value_or(0);
        EXPECT_EQ(h_->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
        h_.reset();
    }
}

// A compute shader that runs far past the GPU-work deadline (2^30 atomic additions in one
// invocation; an endless loop or a dispatch of hours is the same to the player): the page stays
// live, its timers and animation frames going on while the work runs and after, only that device
// is lost (reason unknown), and a new device works. The deadline is shortened to 3 s, so the case
// ends within the test's time.
TEST_F(WebGpuGameScreen, ComputeWorkPastTheDeadlineLosesOnlyItsDeviceAndThePageGoesOn) {
    const std::string game = R"(
var ticks = 0, frames = 0;
setInterval(() => { ++ticks; }, 10);
(function frame() { ++frames; requestAnimationFrame(frame); })();
(function start() {
  if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(start); return; }
  (async () => {
    const adapter = await navigator.gpu.requestAdapter();
    const device = await adapter.requestDevice();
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
    const atSubmit = [ticks, frames];
    const info = await device.lost;
    // Until the deadline the page's timers and frames went on (the frames at a lower pace).
    const during = ticks - atSubmit[0] >= 5 && frames - atSubmit[1] >= 3;
    // The lost device's work goes on for seconds: the page meanwhile.
    const since = [ticks, frames];
    await new Promise((resolve) => setTimeout(resolve, 500));
    const live = ticks - since[0] >= 5 && frames - since[1] >= 5;
    const next = await (await navigator.gpu.requestAdapter()).requestDevice();
    const probe = next.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ, mappedAtCreation: true});
    new Uint32Array(probe.getMappedRange())[0] = 42;
    probe.unmap();
    await probe.mapAsync(GPUMapMode.READ);
    const read = new Uint32Array(probe.getMappedRange())[0];
    console.log('freeze-case: lost ' + info.reason + ' during ' + during + ' live ' + live + ' next ' + read);
  })().catch((e) => console.log('freeze-case: failed ' + e));
})();
Promise.resolve();
)";
    const std::chrono::nanoseconds kept = webgpu::GuestGpuSession::defaultGpuWorkDeadline();
    // Long enough for frames and timers to show meanwhile.
    webgpu::GuestGpuSession::setDefaultGpuWorkDeadline(std::chrono::seconds(3));
    h_ = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr,
                                             std::map<std::string, std::map<std::string, std::string>>{
                                                 {"gpu-freeze", {{"main.js", entryMaking("blank") + game}}}});
    ASSERT_TRUE(h_->launcherShown());
    ASSERT_TRUE(h_->launch("gpu-freeze").accepted);
    const bool answered = h_->frameUntil([&] { return log_.count("freeze-case: ") > 0; });
    webgpu::GuestGpuSession::setDefaultGpuWorkDeadline(kept);
    ASSERT_TRUE(answered);
    EXPECT_EQ(log_.count("freeze-case: lost unknown during true live true next 42"), 1u);
    EXPECT_EQ(h_->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
    h_.reset();
}

// A driver that does not make a device in time (held 4 s here, past a request bound shortened to
// 1.5 s, with the page's own wait shortened to 0.1 s): the page's timers and frames go on while
// the request waits, the request fails with OperationError at its bound, and the next device,
// asked for once the driver answers again, works. The short bounds hold from the held request to
// its answer only: the page has its adapter first, and the next device is made under the usual ones.
// Each step starts at a resize the test makes once the bounds are set.
TEST_F(WebGpuGameScreen, ADeviceTheDriverDoesNotMakeInTimeFailsItsRequestWhileThePageGoesOn) {
    const std::string game = R"(
var ticks = 0, frames = 0;
setInterval(() => { ++ticks; }, 10);
(function frame() { ++frames; requestAnimationFrame(frame); })();
const resized = (step) => new Promise((resolve) => {
  window.addEventListener('resize', function once() { window.removeEventListener('resize', once); resolve(); });
  console.log('device-request-step: ' + step);
});
(function start() {
  if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(start); return; }
  (async () => {
    const adapter = await navigator.gpu.requestAdapter();
    await resized('adapter');
    const at = [ticks, frames, performance.now()];
    const answer = await adapter.requestDevice().then(() => 'device', (e) => e.name);
    const record = {answer, ms: Math.round(performance.now() - at[2]), ticks: ticks - at[0], frames: frames - at[1]};
    await resized('answered');
    // Until the held driver answers, later requests wait behind it.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const next = await (await navigator.gpu.requestAdapter()).requestDevice();
    const probe = next.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ, mappedAtCreation: true});
    new Uint32Array(probe.getMappedRange())[0] = 42;
    probe.unmap();
    await probe.mapAsync(GPUMapMode.READ);
    record.next = new Uint32Array(probe.getMappedRange())[0];
    console.log('device-request-case: ' + JSON.stringify(record));
  })().catch((e) => console.log('device-request-case: failed ' + e));
})();
Promise.resolve();
)";
    h_ = std::make_unique<SupervisorHarness>(
        false, std::string{}, nullptr,
        std::map<std::string, std::map<std::string, std::string>>{{"gpu-slow-device", {{"main.js", game}}}});
    ASSERT_TRUE(h_->launcherShown());
    ASSERT_TRUE(h_->launch("gpu-slow-device").accepted);
    // The page waits at each step for a resize.
    const auto reached = [&](const char* step) {
        return h_->frameUntil([&] { return log_.count(std::string("device-request-step: ") + step) > 0; });
    };
    const auto resize = [&] {
        dom_core::ViewportState smaller = h_->supervisor->viewport();
        smaller.width -= 10;
        h_->supervisor->resize(smaller);
    };
    ASSERT_TRUE(reached("adapter"));
    // The page has its adapter: its first device request is the one the driver holds.
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::guestDeviceRequest, std::chrono::milliseconds(1500));
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::guestDeviceRequestHold, std::chrono::milliseconds(100));
    webgpu::GuestGpuSession::setDeviceRequestDelayForTesting(std::chrono::seconds(4));
    resize();
    const bool firstAnswered = reached("answered");
    webgpu::GuestGpuSession::setDeviceRequestDelayForTesting(std::chrono::nanoseconds(0));
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::guestDeviceRequest, std::chrono::nanoseconds(0));
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::guestDeviceRequestHold, std::chrono::nanoseconds(0));
    ASSERT_TRUE(firstAnswered);
    resize();
    const bool answered = h_->frameUntil([&] { return log_.count("device-request-case: ") > 0; });
    ASSERT_TRUE(answered);
    std::string line;
    for (const std::string& seen : log_.lines()) {
        if (const std::size_t at = seen.find("device-request-case: "); at != std::string::npos) {
            line = seen.substr(at + 21);
            line = line.substr(0, line.find(" | stack:"));
        }
    }
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << line;
    EXPECT_EQ(record.at("answer"), "OperationError") << line;
    EXPECT_GE(record.at("ms").get<double>(), 1500.0) << line;
    EXPECT_GE(record.at("ticks").get<int>(), 50) << line;
    EXPECT_GE(record.at("frames").get<int>(), 10) << line;
    EXPECT_EQ(record.at("next"), 42) << line;
    EXPECT_EQ(h_->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
    h_.reset();
}

// A pipeline over a module the driver compiles for minutes (1,000 private arrays of 64 KiB), made
// by each of the four creation calls: the asynchronous ones never hold the page, the synchronous
// ones wait up to the compile's deadline; then that device is lost (reason unknown, as Chromium's
// is when its GPU watchdog ends the compile), calls on it answer as after any loss, the compile's
// thread is left, and the page's timers and frames, a second device drawing on its own canvas and
// a new device go on (in Chromium the other device is lost too, and the page's animation frames
// stop until the loss). The asynchronous deadline is shortened to 2 s; the synchronous wait keeps
// its 2.5 s. The player ends at once after each case.
// Threads the library runs the player's pipeline compiles on that are still alive and have the idle
// scheduling class.
std::size_t idleCompileThreads() {
    std::size_t idle = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("gpucompile-") &&
            sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string()))) ==
                SCHED_IDLE) {
            ++idle;
        }
    }
    return idle;
}

TEST_F(WebGpuGameScreen, APipelineCompilePastItsDeadlineLosesOnlyItsDeviceAndThePageGoesOn) {
    const std::filesystem::path here = TOVARIN_WEBGPU_PIPELINE_DEADLINE_DIR;
    const nlohmann::json chromium = nlohmann::json::parse(fileText(here / "chromium.json"));
    // What a page gets from a lost device's calls: objects, a clear scope and a usable-looking
    // pipeline, as Dawn for Node answers after a loss (Chromium's GPU process is gone there, so
    // its own answers are those of a dropped connection).
    const nlohmann::json afterLoss = nlohmann::json::parse(fileText(here / "node-after-loss.json"));
    const std::chrono::nanoseconds kept = webgpu::GuestGpuSession::defaultPipelineCompileDeadline();
    for (const char* kind : {"computeAsync", "renderAsync", "computeSync", "renderSync"}) {
        SCOPED_TRACE(kind);
        const bool async = std::string_view(kind).ends_with("Async");
        // A synchronous creation waits its own bound, within the realm's script watchdog.
        webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(async ? std::chrono::seconds(2) : kept);
        const std::string game =
            fileText(here / "cases.js") +
            "\nvar canvas = document.createElement('canvas'); canvas.width = 64; canvas.height = 64;"
            "\ndocument.body.appendChild(canvas);"
            "\n(function start() {"
            "\n  if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(start); "
            "return; }"
            "\n  webgpuPipelineDeadlineCase(navigator.gpu, '" +
            kind +
            "', canvas, 60000).then("
            "\n    (r) => console.log('pipeline-deadline: ' + JSON.stringify(r)),"
            "\n    (e) => console.log('pipeline-deadline: failed ' + e));"
            "\n})();\nPromise.resolve();\n";
        h_ = std::make_unique<SupervisorHarness>(
            false, std::string{}, nullptr,
            std::map<std::string, std::map<std::string, std::string>>{{"gpu-compile", {{"main.js", game}}}});
        ASSERT_TRUE(h_->launcherShown());
        const std::size_t answersBefore = log_.count("pipeline-deadline: ");
        ASSERT_TRUE(h_->launch("gpu-compile").accepted);
        const bool answered = h_->frameUntil(
            [&] { return log_.count("pipeline-deadline: ") > answersBefore; }, std::chrono::seconds(90));
        ASSERT_TRUE(answered);
        std::string line;
        for (const std::string& seen : log_.lines()) {
            if (const std::size_t at = seen.find("pipeline-deadline: "); at != std::string::npos) {
                line = seen.substr(at + 19);
                line = line.substr(0, line.find(" | stack:"));
            }
        }
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line;
        // Chromium's driver compiles a render pipeline at its first draw, not at its creation: its
        // render pipelines are made, and the device is lost some seconds into the first draw's work
        // (the `...Draw` references). This driver compiles at creation, so the player loses the
        // device at the compile's deadline and its creation answers as a compute pipeline's made the
        // same way; the loss itself is the drawn one's.
        const bool render = std::string_view(kind).starts_with("render");
        const nlohmann::json& reference = chromium.at(async ? "computeAsync" : "computeSync");
        const nlohmann::json& loss = render ? chromium.at(std::string(kind) + "Draw") : reference;
        EXPECT_EQ(record.at("call"), reference.at("call"));
        EXPECT_EQ(record.at("reason"), loss.at("reason")) << line;
        EXPECT_EQ(record.at("messageIsText"), loss.at("messageIsText"));
        ASSERT_TRUE(record.at("lostMs").is_number()) << line;
        EXPECT_GE(record.at("lostMs").get<double>(), 2000.0) << line;
        if (async) {
            // The creation returned at once; until the loss the page's timers and frames went on,
            // and the other device drew on its canvas.
            EXPECT_LT(record.at("returnedMs").get<double>(), 2000.0) << line;
            EXPECT_GE(record.at("ticks").get<int>(), 5) << line;
            EXPECT_GE(record.at("frames").get<int>(), 3) << line;
            EXPECT_GE(record.at("otherFramesDrawn").get<int>(), 3) << line;
            EXPECT_EQ(record.value("promise", ""), reference.at("promise")) << line;
        } else {
            // The call itself waited for the compile, up to its bound and no longer.
            EXPECT_GE(record.at("returnedMs").get<double>(), 2500.0) << line;
            EXPECT_LT(record.at("lostMs").get<double>(), 9000.0) << line;
            EXPECT_EQ(record.at("made"), chromium.at(kind).at("made"));
        }
        RecordProperty(kind, line);
        EXPECT_EQ(record.at("afterLoss"), afterLoss) << line;
        EXPECT_EQ(record.at("otherLost"), false) << line;
        EXPECT_EQ(record.at("otherRead"), 42) << line;
        EXPECT_EQ(record.at("freshRead"), 42) << line;
        EXPECT_EQ(record.at("liveAfterLoss"), loss.at("liveAfterLoss")) << line;
        EXPECT_EQ(h_->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
        EXPECT_GE(webgpu::GuestGpuSession::abandonedDeviceCount(), 1u);
        // The compile left behind still runs, after every other thread.
        EXPECT_GE(idleCompileThreads(), 1u);
        // The player ends without waiting for the compile it left.
        const auto before = std::chrono::steady_clock::now();
        h_.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    }
    webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(kept);
}

std::atomic<bool> stopRequestedForTesting{false};

// The player ends while such a compile runs, long before its deadline: it does not wait for it.
// A synchronous creation's wait ends at the process's stop request (a stop signal), so that the
// close goes on; an asynchronous one holds nothing.
TEST_F(WebGpuGameScreen, APlayerEndingDuringAPipelineCompileDoesNotWaitForIt) {
    const std::filesystem::path here = TOVARIN_WEBGPU_PIPELINE_DEADLINE_DIR;
    webgpu::GuestGpuSession::setProcessStopTest(+[]() noexcept { return stopRequestedForTesting.load(); });
    // Bounds far past what the case may take: only the stop can end the synchronous wait.
    const std::chrono::nanoseconds kept = webgpu::GuestGpuSession::defaultPipelineCompileDeadline();
    webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(std::chrono::minutes(2));
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::gpuPipelineCompileSync, std::chrono::minutes(2));
    for (const char* kind : {"computeAsync", "renderAsync", "computeSync"}) {
        SCOPED_TRACE(kind);
        const std::string game = fileText(here / "cases.js") +
                                 "\nvar canvas = document.createElement('canvas');"
                                 "\n(function start() {"
                                 "\n  if (typeof navigator === 'undefined' || !navigator.gpu) { "
                                 "requestAnimationFrame(start); return; }"
                                 "\n  webgpuPipelineDeadlineCase(navigator.gpu, '" +
                                 kind +
                                 "', canvas, 60000);"
                                 "\n  setTimeout(() => console.log('pipeline-compiling'), 500);"
                                 "\n})();\nPromise.resolve();\n";
        h_ = std::make_unique<SupervisorHarness>(false, std::string{}, nullptr,
                                                 std::map<std::string, std::map<std::string, std::string>>{
                                                     {"gpu-compiling", {{"main.js", game}}}});
        ASSERT_TRUE(h_->launcherShown());
        const std::size_t before = log_.count("pipeline-compiling");
        ASSERT_TRUE(h_->launch("gpu-compiling").accepted);
        // The stop comes from another thread while the synchronous wait holds the page's.
        stopRequestedForTesting = false;
        std::thread stop([] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            stopRequestedForTesting = true;
        });
        const auto start = std::chrono::steady_clock::now();
        const bool seen = h_->frameUntil([&] { return log_.count("pipeline-compiling") > before; });
        stop.join();
        ASSERT_TRUE(seen);
        h_.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    stopRequestedForTesting = false;
    webgpu::GuestGpuSession::setProcessStopTest(nullptr);
    webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(kept);
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::gpuPipelineCompileSync, std::chrono::nanoseconds(0));
}

} // namespace
} // namespace tovarin::player_core::test
