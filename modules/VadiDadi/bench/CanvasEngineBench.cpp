// Not a test: bench/canvas-engine-bench.js's cases (pixi.js-legacy's bunnymark with 5,000 sprites and
// PNG toBlob at 1920 × 1080, a Phaser 3 and an Excalibur sprite scene, each on its engine's canvas
// renderer) in an installed game on a real game host, the same bodies bench/canvas-engine-bench.mjs
// runs in headless Chromium. Prints one JSON line per case with the script's figures,
// cpuPerFrameMs (the process CPU time over the measured frames, per frame) and
// scriptThreadCpuPerFrameMs (the realm thread's); run by hand under Xvfb
// (DISPLAY set), one case a process: --gtest_filter=CanvasEngineBench.Phaser etc.

#include "BundleFixture.h"
#include "ProviderHostFixture.h"

#include <gtest/gtest.h>

#include <v8.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovarin::game_host::test {
namespace {

// Engine flags for profiling or trying (for example TOVARIN_BENCH_V8_FLAGS=--perf-basic-prof), set
// before the engine starts: gtest's main runs after static initialisation.
[[maybe_unused]] const bool kBenchEngineFlags = [] {
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    return true;
}();

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class CanvasEngineBench : public ProviderHostTest {
protected:
    // engine: under the setup cache's canvas-engines; scene: under this module's source folder (as
    // canvasEngineBenchCases names them).
    void run(const std::string& name, const std::string& engine, const std::string& scene) {
        const std::filesystem::path script = TOVARIN_CANVAS_ENGINE_BENCH_SCRIPT;
        const std::filesystem::path module = script.parent_path().parent_path();
        const std::filesystem::path engineFile = std::filesystem::path(TOVARIN_CANVAS_ENGINES) / engine;
        ASSERT_TRUE(std::filesystem::exists(engineFile)) << "run tools/setup.sh for " << engineFile;
        const std::string entry = fileText(script) + "\n;\n" + fileText(module / "tests/canvas-engines/clock.js") +
                                  "\n;\ncanvasEngineBenchStart('" + name + "');\n;\n" + fileText(engineFile) +
                                  "\n;\n" + fileText(module / scene) + "\n";
        // The player's sessions start at 256 MiB and grow to 1 GiB; the engine's collector paces
        // itself by those sizes, so a realm's own defaults would collect far more often than a game's.
        heapLimits_ = js_runtime::HeapLimits{256ull << 20, 1024ull << 20, 768ull << 20};
        startHost(bundleFromFiles(dir_ / "bundle", "canvas-engine-bench", "vor-uzaduzov-urezode/2",
                                  {{"main.js", entry, bundle_loader::BundleContentRole::entry, "text/javascript"}}));
        runUntilRunning();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        const auto until = [&](const char* phase) {
            while (global("canvasEngineBenchPhase") != phase && evaluated("canvasFrames.error").empty() &&
                   std::chrono::steady_clock::now() < deadline) {
                advance();
            }
        };
        until("measuring");
        // The game's realm runs on this thread.
        const double cpuBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID), threadBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        until("done");
        const double cpuAfter = cpuMs(CLOCK_PROCESS_CPUTIME_ID), threadAfter = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        while (global("canvasEngineBenchResult").empty() && evaluated("canvasFrames.error").empty() &&
               std::chrono::steady_clock::now() < deadline) {
            advance();
        }
        ASSERT_EQ(evaluated("canvasFrames.error"), "");
        std::string result = global("canvasEngineBenchResult");
        ASSERT_EQ(result.substr(0, 1), "{") << (result.empty() ? "no figures in time" : result);
        const double frames = std::stod(evaluated("JSON.parse(canvasEngineBenchResult).frames"));
        char cpu[128];
        std::snprintf(cpu, sizeof cpu, ",\"cpuPerFrameMs\":%.2f,\"scriptThreadCpuPerFrameMs\":%.2f}",
                      (cpuAfter - cpuBefore) / frames, (threadAfter - threadBefore) / frames);
        result.replace(result.size() - 1, 1, cpu);
        std::printf("%s\n", result.c_str());
    }
};

TEST_F(CanvasEngineBench, PixiBunnymarkAndToBlob) {
    run("pixi-bunnymark", "pixi.js-legacy/dist/pixi-legacy.js", "tests/canvas-engines/pixi-bunnymark.js");
}

TEST_F(CanvasEngineBench, Phaser) { run("phaser-sprites", "phaser/dist/phaser.js", "bench/phaser-sprites.js"); }

TEST_F(CanvasEngineBench, Excalibur) {
    run("excalibur-sprites", "excalibur/build/dist/excalibur.js", "bench/excalibur-sprites.js");
}

} // namespace
} // namespace tovarin::game_host::test
