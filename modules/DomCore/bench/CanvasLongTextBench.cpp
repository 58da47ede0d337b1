// Single text calls on long strings (bench/canvas-long-text-bench.js) in a realm with the DOM and the
// text engine over the system's fonts, so mixed text falls back as it does in the player: prints the
// median and range of milliseconds of each kind at each length (5 rounds after one warm-up).
// Usage: dom_core_canvas_long_text_bench [kind units]...   (no arguments: every kind at 30,000 and
// 300,000 code units). Run by hand; bench/canvas-long-text-bench.mjs runs the same body in headless
// Chromium.

#include "TextEngineProviders.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    using namespace tovarin;
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    js_runtime::RealmOptions options;
    options.name = "canvas-long-text-bench";
    options.heapLimits.maximumBytes = 2048ull * 1024 * 1024;
    options.heapLimits.tripwireBytes = js_runtime::HeapLimits::kNoTripwire;
    std::shared_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(options));
    // The slow side of a comparison runs single calls for many seconds.
    realm->setWatchdogTimeout(std::chrono::minutes(10));
    auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
        realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    std::shared_ptr<UiTextContext> fonts(ui_text_context_new(), dom_core::test::TextContextDeleter{});
    dom.installTextMeasureProvider(dom_core::test::engineMeasure(fonts));
    dom.installCanvasTextRasterProvider(dom_core::test::engineCanvasText(fonts), [] {});
    std::ifstream in(TOVARIN_CANVAS_LONG_TEXT_BENCH_SCRIPT);
    std::stringstream body;
    body << in.rdbuf();
    (void)realm->evaluate(body.str(), "canvas-long-text-bench.js");
    (void)realm->evaluate("longTextSetup()", "setup.js");

    std::vector<std::pair<std::string, std::string>> runs;
    for (int i = 1; i + 1 < argc; i += 2)
        runs.emplace_back(argv[i], argv[i + 1]);
    if (runs.empty()) {
        for (const char* kind : {"measureTextMixed", "fillTextMixed", "measureText", "fillText", "strokeText",
                                 "fillTextMaxWidth"}) {
            for (const char* units : {"30000", "300000"})
                runs.emplace_back(kind, units);
        }
    }
    for (const auto& [kind, units] : runs) {
        const std::string call = "(() => { try { return String(runLongTextBench('" + kind + "', " + units +
                                 ")); } catch (e) { return "
                                 "e.name; } })()";
        std::vector<double> times;
        std::string answer;
        for (int round = 0; round < 6; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const std::string result = realm->toString(realm->evaluate(call, "bench.js"));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (round == 0) {
                answer = result;
                continue;
            }
            times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        std::printf("%-18s %8s units: median %9.2f ms (%.2f to %.2f) %s\n", kind.c_str(), units.c_str(),
                    times[times.size() / 2], times.front(), times.back(), answer.c_str());
    }
    return 0;
}
