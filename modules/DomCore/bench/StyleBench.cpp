// The style side's frame costs over a 2,000-element game menu (bench/style-menu.js): a frame in
// which only one element animates (a time-only style pass), and the full restyle after a class
// toggle on the root element. Each iteration ends with the layout flush that runs the style pass.
// Run by hand; bench/style-bench.mjs measures the same page in headless Chromium.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace tovarin;

struct BenchRealm {
    BenchRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions dom;
        // The style engine's traffic and pass lines, as the runtime's knob gives them.
        const char* diffLog = std::getenv("TOVARIN_STYLE_DIFF_LOG");
        dom.styleDiffLog = diffLog != nullptr && std::string(diffLog) == "1";
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
        js_runtime::RealmOptions options;
        options.name = "style-bench";
        realm = runtime->createRealm(std::move(options));
        std::ifstream in(TOVARIN_STYLE_BENCH_SCRIPT);
        std::stringstream text;
        text << in.rdbuf();
        (void)realm->evaluate(text.str() + "\nvar menu = buildStyleMenu();", "style-menu.js");
        flush();
    }
    dom_core::DomCoreRealmState& dom() {
        return realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }
    void flush() { (void)dom().callHook("flushLayout", {}); }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

void BM_AnimatedMenuFrame(benchmark::State& state) {
    BenchRealm bench;
    for (auto _ : state) {
        bench.flush();
    }
    const std::string opacity =
        bench.realm->toString(bench.realm->evaluate("getComputedStyle(menu.animated).opacity", "check.js"));
    state.SetLabel("opacity=" + opacity);
}

void BM_RootClassToggleRestyle(benchmark::State& state) {
    BenchRealm bench;
    // TOVARIN_STYLE_BENCH_PROFILE=<file> writes the script's sampling profile of the toggles there.
    const char* profile = std::getenv("TOVARIN_STYLE_BENCH_PROFILE");
    const bool profiling = profile != nullptr && bench.realm->beginSamplingProfile();
    for (auto _ : state) {
        (void)bench.realm->evaluate("document.documentElement.classList.toggle('dark')", "toggle.js");
        bench.flush();
    }
    if (profiling) {
        std::ofstream out(profile);
        bench.realm->finishSamplingProfile(out);
    }
}

void BM_OneEntryClassToggle(benchmark::State& state) {
    BenchRealm bench;
    for (auto _ : state) {
        (void)bench.realm->evaluate("menu.menu.children[50].classList.toggle('picked')", "toggle.js");
        bench.flush();
    }
}

BENCHMARK(BM_AnimatedMenuFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RootClassToggleRestyle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneEntryClassToggle)->Unit(benchmark::kMicrosecond);

} // namespace

#include "ScriptBenchMain.h"
