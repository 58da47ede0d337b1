// The page-size cases of bench/page-bench.js in a realm with the DOM, the text engine over DejaVu
// Sans and a game session's heap (256 MiB to start, 1 GiB at most). Prints one JSON line of
// figures ([{name, value}] in milliseconds) per run; the argument is the number of runs (1 unless
// given; each in a new realm), further arguments name the cases. bench/page-bench.mjs runs the same cases in headless
// Chromium and bench/page-side-by-side.py runs both in turn. Not a test.

#include "TextEngineProviders.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <spdlog/spdlog.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tovarin;

constexpr std::uint64_t kMiB = 1024ull * 1024;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PageBenchRealm {
    PageBenchRealm() {
        const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        ui_text_register_font_file(context.get(), font, std::char_traits<char>::length(font));
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions dom;
        dom.initialViewport.width = 1280;
        dom.initialViewport.height = 720;
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
        js_runtime::RealmOptions options;
        options.name = "page-bench";
        options.watchdogTimeout = std::chrono::minutes(10);
        options.heapLimits = {256 * kMiB, 1024 * kMiB, js_runtime::HeapLimits::kNoTripwire};
        realm = runtime->createRealm(std::move(options));
        auto& state = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        state.installTextMeasureProvider(dom_core::test::engineMeasure(context));
        state.installNormalLineHeightProvider(dom_core::test::engineNormalLineHeight(context));
        state.installParagraphLayoutProvider(dom_core::test::engineParagraphs(context));
        const std::string dir = TOVARIN_PAGE_BENCH_DIR;
        for (const char* name : {"style-menu.js", "selector-bench.js", "markup-bench.js", "page-bench.js"}) {
            (void)realm->evaluate(readText(dir + "/" + name), name);
        }
    }

    std::shared_ptr<UiTextContext> context{ui_text_context_new_bundled_only(), dom_core::test::TextContextDeleter{}};
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

} // namespace

int main(int argc, char** argv) {
    // Engine flags for profiling (for example TOVARIN_BENCH_V8_FLAGS=--perf-basic-prof), before the engine starts.
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::string names = "null";
    if (argc > 2) {
        names = "[";
        for (int i = 2; i < argc; ++i) names += std::string(i > 2 ? "," : "") + "'" + argv[i] + "'";
        names += "]";
    }
    // Only the figures reach standard output.
    spdlog::set_level(spdlog::level::err);
    for (int run = 0; run < runs; ++run) {
        // A fresh realm each run: the last run's image elements may not have been collected yet.
        PageBenchRealm bench;
        const std::string figures = bench.realm->toString(
            bench.realm->evaluate("JSON.stringify(runPageBench(" + names + "))", "run.js"));
        std::printf("%s\n", figures.c_str());
        std::fflush(stdout);
    }
    return 0;
}
