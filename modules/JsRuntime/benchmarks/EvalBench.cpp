// A 1 MB script evaluated in a fresh engine runtime without a compiled-code cache and with an entry
// the engine accepts, and the same pair for ahead-of-time preparation (compiling in a temporary
// isolate beside running the prepared code cache). The aim is at least 3x faster with the cache.
// Runtime creation is kept out of the timing; the counter `compileMs` is the compile time the
// engine's code-cache line reports. Beside them, the entry's name for built-in text with and
// without the digest the build computed.

#include "engine/V8Engine.h"
#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <benchmark/benchmark.h>
#include <os/Sha256.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unistd.h>

namespace tovarin::js_runtime::v8_engine {
namespace {

const std::string kUrl = "tovarin://bundle/large.js";

// About 1 MB of plain game-like code: many small functions, a table of them, and a start-up that
// calls a share of them so that their compiled code is part of the cache.
std::string makeLargeScript() {
    std::string script;
    script.reserve(1 << 20);
    int index = 0;
    while (script.size() < (1u << 20)) {
        const std::string n = std::to_string(index);
        script += "function update" + n + "(state, dt) {\n"
                  "  const v = state.values || (state.values = []);\n"
                  "  for (let i = 0; i < 4; i++) { v[i] = (v[i] || 0) + dt * " + n + " * (i + 1); }\n"
                  "  if (state.mode === 'fast') { return v.reduce((a, b) => a + b, 0) * 2; }\n"
                  "  return { id: " + n + ", label: 'entity-" + n + "', sum: v[0] + v[1] + v[2] + v[3] };\n"
                  "}\n";
        ++index;
    }
    script += "const table = [";
    for (int i = 0; i < index; ++i) {
        script += "update" + std::to_string(i) + (i + 1 < index ? "," : "");
    }
    script += "];\nlet total = 0;\nfor (let i = 0; i < table.length; i += 8) { const r = table[i]({}, 0.016); "
              "total += typeof r === 'number' ? r : r.sum; }\ntotal;\n";
    return script;
}

const std::string& largeScript() {
    static const std::string script = makeLargeScript();
    return script;
}

// Keeps the code-cache lines out of the output and sums their compile times.
struct CompileTimes final : spdlog::sinks::base_sink<std::mutex> {
    std::atomic<double> totalMs{0};
    std::atomic<int> lines{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string_view text(message.payload.data(), message.payload.size());
        const std::size_t at = text.find("compileMs=");
        if (at == std::string_view::npos) {
            return;
        }
        totalMs = totalMs + std::stod(std::string(text.substr(at + 10, 16)));
        ++lines;
    }
    void flush_() override {}
};

std::shared_ptr<CompileTimes> captureCompileTimes() {
    auto sink = std::make_shared<CompileTimes>();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("bench", sink));
    return sink;
}

void reportCompileTime(benchmark::State& state, const CompileTimes& times) {
    if (times.lines > 0) {
        state.counters["compileMs"] = times.totalMs / times.lines;
    }
    state.counters["scriptBytes"] = static_cast<double>(largeScript().size());
}

std::filesystem::path cacheDirectory() {
    return std::filesystem::temp_directory_path() / ("tovarin-eval-bench-" + std::to_string(::getpid()));
}

std::unique_ptr<V8JsiRuntime> newRuntime(V8CodeCache* cache) {
    return std::make_unique<V8JsiRuntime>("bench", V8HeapConfig{}, V8GcSink{}, cache, false, nullptr);
}

void BM_EvaluateWithoutCodeCache(benchmark::State& state) {
    const auto times = captureCompileTimes();
    for (auto _ : state) {
        state.PauseTiming();
        auto runtime = newRuntime(nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(runtime->evaluateSource(largeScript(), kUrl, 0, 0).getNumber());
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }
    reportCompileTime(state, *times);
}

void BM_EvaluateWithCodeCache(benchmark::State& state) {
    const auto directory = cacheDirectory();
    std::filesystem::remove_all(directory);
    {
        V8CodeCache cache(directory, 128u << 20, 512u << 20);
        newRuntime(&cache)->evaluateSource(largeScript(), kUrl, 0, 0);
    }
    const auto times = captureCompileTimes();
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<V8CodeCache>(directory, 128u << 20, 512u << 20);
        auto runtime = newRuntime(cache.get());
        state.ResumeTiming();
        benchmark::DoNotOptimize(runtime->evaluateSource(largeScript(), kUrl, 0, 0).getNumber());
        state.PauseTiming();
        runtime.reset();
        cache.reset();
        state.ResumeTiming();
    }
    reportCompileTime(state, *times);
    std::filesystem::remove_all(directory);
}

// Preparation compiles from source in a temporary isolate of its own.
void BM_PrepareFromSource(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(V8JsiRuntime::compileForPreparation(largeScript(), kUrl, 0, 0).bytes.size());
    }
}

// A prepared script runs from its code cache bytes; this is the compile-and-run side that
// preparation saves, beside the same script compiled and run from source.
void BM_RunPreparedCodeCache(benchmark::State& state) {
    const auto output = V8JsiRuntime::compileForPreparation(largeScript(), kUrl, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto runtime = newRuntime(nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            runtime->evaluatePreparedCode(largeScript(), output.bytes, kUrl, 0, 0).getNumber());
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }
}

// The cache entry's name for a built-in script of the DOM script's size (about 2.7 MB): hashing
// the source at every start beside taking the digest the build wrote beside the text.
const std::string& builtInSizedScript() {
    static const std::string script = [] {
        std::string text;
        while (text.size() < 2'700'000) {
            text += largeScript();
        }
        return text;
    }();
    return script;
}

void BM_CacheIdentityHashingTheSource(benchmark::State& state) {
    const V8CodeCache cache(cacheDirectory(), 1u << 20, 1u << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.identity(builtInSizedScript(), kUrl, 0, 0).digest);
    }
}

void BM_CacheIdentityFromTheBuildDigest(benchmark::State& state) {
    const V8CodeCache cache(cacheDirectory(), 1u << 20, 1u << 20);
    const std::string digest = os::sha256(std::as_bytes(std::span(builtInSizedScript())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.identity(builtInSizedScript(), kUrl, 0, 0, digest).digest);
    }
}

BENCHMARK(BM_EvaluateWithoutCodeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateWithCodeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareFromSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunPreparedCodeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheIdentityHashingTheSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheIdentityFromTheBuildDigest)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovarin::js_runtime::v8_engine

BENCHMARK_MAIN();
