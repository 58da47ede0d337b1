// Not a test: the WebGPU benchmarks of WebGpuBinding/bench played as games (an entry of an installed
// bundle on a real game host, its frame loop, and the on-disk pipeline cache the player runs with):
// pipelines.js with bench/pipeline-game.js, devices.js with bench/device-game.js and bindgroups.js
// with bench/bindgroup-game.js. Each prints the page's figures, the host frames over 50 ms (count
// and longest) and the peak resident memory; bench/pipeline-game.sh and bench/webgpu-games.sh run
// them beside Dawn for Node. Run under Xvfb (DISPLAY set). Environment: PIPELINE_GAME_COUNT (2000
// pipelines), PIPELINE_GAME_ROUNDS (3 per kind), PIPELINE_GAME_CACHE=0 to run without the pipeline
// cache; DEVICE_GAME_ALIVE (64) and DEVICE_GAME_CHURN (300) devices; BINDGROUP_GAME_DRAWS (5000)
// and BINDGROUP_GAME_FRAMES (12) after two warm-up frames.

#include "BundleFixture.h"
#include "ProviderHostFixture.h"
#include "rhi/GpuHostContext.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovarin::game_host::test {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string argument(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

class PipelineGameBench : public ProviderHostTest {
protected:
    PipelineGameBench() { pipelineCache_ = argument("PIPELINE_GAME_CACHE", "1") != "0"; }
    void play(const std::string& entry, const char* resultName);
};

// Plays `entry` as the bundle's only script until the page's `resultName` holds its JSON (or a
// failure), counting the host frames over 50 ms, and prints the figures.
void PipelineGameBench::play(const std::string& entry, const char* resultName) {
    scriptTimeLimitMs_ = 600'000; // one run is one long task; the host's 5 s would end it
    startHost(bundleFromFiles(dir_ / "bundle", "pipeline-game-bench", "vor-uzaduzov-urezode/2",
                              {{"main.js", entry, bundle_loader::BundleContentRole::entry, "text/javascript"}}));
    // From the host's start: the first run begins while the entry script's first task settles.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(600);
    int stalls = 0;
    double longest = 0;
    const auto finished = [this, resultName] {
        if (provider_ == nullptr || provider_->realm() == nullptr) return false; // still preparing
        const std::string r = global(resultName);
        return r.rfind('{', 0) == 0 || r.rfind("failed", 0) == 0;
    };
    while (!finished() && host_->state() != VadiDadiState::Failed &&
           std::chrono::steady_clock::now() < deadline) {
        const auto before = std::chrono::steady_clock::now();
        advance();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        if (ms > 50) {
            ++stalls;
            longest = std::max(longest, ms);
        }
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string result = provider_ && provider_->realm() ? global(resultName) : std::string();
    ASSERT_EQ(host_->state(), VadiDadiState::Running)
        << (host_->failure() ? host_->failure()->message : std::string("not running"));
    ASSERT_EQ(result.rfind('{', 0), 0u) << (result.empty() ? std::string("no figures in time") : result);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::string cache = "null";
    if (const auto& pipelineCache = gpu_->host->context()->pipelineCache) {
        // How far the cache's writing lagged behind the game: the wait for what is still unwritten.
        const auto flushStart = std::chrono::steady_clock::now();
        const rhi::detail::PipelineCacheStatistics stats = pipelineCache->snapshot();
        const double lag = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - flushStart).count();
        cache = "{\"stores\":" + std::to_string(stats.stores) + ",\"lookups\":" + std::to_string(stats.lookups) +
                ",\"hits\":" + std::to_string(stats.hits) + ",\"mb\":" + std::to_string(stats.bytes >> 20) +
                ",\"unwritten_ms\":" + std::to_string(static_cast<long>(lag)) + "}";
    }
    std::printf("{\"player\":%s,\"total_s\":%.1f,\"stalls\":%d,\"longest_stall_ms\":%.0f,\"peak_rss_mb\":%.0f,"
                "\"cache\":%s}\n",
                result.c_str(), total, stalls, longest, static_cast<double>(usage.ru_maxrss) / 1024.0, cache.c_str());
}

TEST_F(PipelineGameBench, PipelinesInAGame) {
    play("globalThis.PIPELINE_GAME_COUNT = " + argument("PIPELINE_GAME_COUNT", "2000") +
             "; globalThis.PIPELINE_GAME_ROUNDS = " + argument("PIPELINE_GAME_ROUNDS", "3") + ";\n" +
             fileText(TOVARIN_PIPELINE_BENCH_SCRIPT) + "\n;\n" + fileText(TOVARIN_PIPELINE_GAME_SCRIPT),
         "pipelineGameResult");
}

TEST_F(PipelineGameBench, DevicesInAGame) {
    play("globalThis.DEVICE_GAME_ALIVE = " + argument("DEVICE_GAME_ALIVE", "64") +
             "; globalThis.DEVICE_GAME_CHURN = " + argument("DEVICE_GAME_CHURN", "300") + ";\n" +
             fileText(TOVARIN_DEVICE_BENCH_SCRIPT) + "\n;\n" + fileText(TOVARIN_DEVICE_GAME_SCRIPT),
         "deviceGameResult");
}

TEST_F(PipelineGameBench, BindGroupsInAGame) {
    play("globalThis.BINDGROUP_GAME_DRAWS = " + argument("BINDGROUP_GAME_DRAWS", "5000") +
             "; globalThis.BINDGROUP_GAME_FRAMES = " + argument("BINDGROUP_GAME_FRAMES", "12") + ";\n" +
             fileText(TOVARIN_BINDGROUP_BENCH_SCRIPT) + "\n;\n" + fileText(TOVARIN_BINDGROUP_GAME_SCRIPT),
         "bindGroupGameResult");
}

} // namespace
} // namespace tovarin::game_host::test
