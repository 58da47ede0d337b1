// One case of bench/page-size-bench.js in a realm with the DOM, the text engine over DejaVu Sans (and the
// system's fonts behind it, as the player has them) and
// the heap a game session gets on this machine without a `heapLimitMiB` in its manifest (the room a
// browser gives a page for the machine's memory; 256 MiB to start; TOVARIN_BENCH_HEAP_MIB for another
// maximum): the page is built and its first frame made (style, layout and display list), then one
// element's width changes and the next frame is made, then four more times (the second and fifth
// timed too). Prints one JSON line (milliseconds; the
// first frame's DOM build, style with layout, and display list apart, the change frame's layout and
// paint apart too; the script heap before and after, the peak resident
// set) and waits for standard input to close, so that bench/page-size-bench.py can read the
// process's memory. Not a test.
//
// TOVARIN_BENCH_CODE_CACHE=DIR runs the realm with the player's code cache rooted there (empty for a
// first start), TOVARIN_BENCH_SHIPPED_CODE_CACHE=DIR with the build's shipped entries as its second
// tier, as a page played in the player is; without either the realm's scripts compile from source.
// TOVARIN_BENCH_PAGES=PATH[:PATH...]: more scripts of cases, run after page-size-bench.js.
// TOVARIN_BENCH_COUNTERS=1 adds the pipeline's counters over the first change frame (what it restyled,
// laid out, painted and wrote), read just outside the timed frame, as `counter.<name>` figures.
// TOVARIN_BENCH_TEXT_CONTROLS=1 runs the DOM with editable controls painting their own text, caret
// and selection, as the player does for the pages that use them.
// TOVARIN_BENCH_LOG=1 keeps the runtime's information lines (the code cache's among them).
// TOVARIN_BENCH_BYTECODE=1 adds changeBytecodeKiB, the bytecode the change frame compiled.
// After each frame the realm collects between frames as the player does once a frame is handed over
// (TOVARIN_BENCH_NO_BETWEEN_FRAMES=1 leaves that out).
// TOVARIN_BENCH_MARKS=1 writes the first frame's start, layout start, display list start and end, and
// the change frame's start and end, on the monotonic clock to standard error, for `perf report --time`
// over a `perf record -k CLOCK_MONOTONIC` profile.
// TOVARIN_BENCH_ALLOCATIONS=PATH records every script allocation's stack over the first frame (build,
// style with layout, display list) and writes a heap snapshot carrying them at its end, freed ones
// counted too (bench/allocation-top.py ranks its functions); slow, take timings from runs without it.

#include "TextEngineProviders.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <jsi/instrumentation.h>
#include <jsi/jsi.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <v8.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using namespace tovarin;

constexpr std::uint64_t kMiB = 1024ull * 1024;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The peak resident set of this process in MiB (VmHWM).
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dom_core_page_size_bench <case>\n");
        return 2;
    }
    const std::string name = argv[1];
    // The heap a session gives a game without a manifest value on this machine (a browser's for its memory).
    std::uint64_t maximum =
        js_runtime::pageHeapMaximumFor(std::uint64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    if (const char* mib = std::getenv("TOVARIN_BENCH_HEAP_MIB")) maximum = std::strtoull(mib, nullptr, 10) * kMiB;
    spdlog::set_level(std::getenv("TOVARIN_BENCH_LOG") != nullptr ? spdlog::level::info : spdlog::level::err);
    // TOVARIN_BENCH_STAGES=1: the script heap after a full collection at each stage of the first
    // frame and after each repeated change, its committed pages and external buffers, and the C heap in use
    // (malloc's arenas and its mapped blocks), on standard error (the engine's gc() is exposed for it).
    // TOVARIN_BENCH_V8_FLAGS: engine
    // flags. TOVARIN_BENCH_HEAP_SNAPSHOT: a heap snapshot of the first frame is written to that path.
    const bool stages = std::getenv("TOVARIN_BENCH_STAGES") != nullptr;
    if (stages) v8::V8::SetFlagsFromString("--expose-gc");
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);

    // The system's fonts behind the page's families and generic names, as the player resolves them
    // (TOVARIN_UI_WEB_BUNDLED_ONLY=1 leaves DejaVu Sans alone, as it does the player's): a family the
    // page names and DejaVu Sans lacks falls back to a system font, as in the browser beside it.
    const bool systemFonts = std::getenv("TOVARIN_UI_WEB_BUNDLED_ONLY") == nullptr;
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::shared_ptr<UiTextContext> context{systemFonts ? ui_text_context_new()
                                                       : ui_text_context_new_bundled_only(),
                                           dom_core::test::TextContextDeleter{}};
    ui_text_register_font_file(context.get(), font, std::char_traits<char>::length(font));
    js_runtime::JsRuntimeOptions runtimeOptions;
    const char* cacheRoot = std::getenv("TOVARIN_BENCH_CODE_CACHE");
    const char* shipped = std::getenv("TOVARIN_BENCH_SHIPPED_CODE_CACHE");
    if (cacheRoot != nullptr || shipped != nullptr) {
        if (cacheRoot == nullptr) {
            std::fprintf(stderr, "TOVARIN_BENCH_SHIPPED_CODE_CACHE needs TOVARIN_BENCH_CODE_CACHE\n");
            return 2;
        }
        runtimeOptions.scriptCache = js_runtime::makeGameRealmScriptCacheOptions(
            cacheRoot, std::string(js_runtime::JsRuntime::engineBuildIdentity()), "page-size-bench", {});
        if (shipped != nullptr) runtimeOptions.scriptCache->shippedCodeCache = shipped;
    }
    js_runtime::JsRuntime runtime{std::move(runtimeOptions)};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    dom_core::DomCoreOptions dom;
    dom.initialViewport.width = 1280;
    dom.initialViewport.height = 720;
    dom.textControlsEnabled = std::getenv("TOVARIN_BENCH_TEXT_CONTROLS") != nullptr;
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
    js_runtime::RealmOptions options;
    options.name = "page-size-bench";
    options.watchdogTimeout = std::chrono::minutes(30);
    // TOVARIN_BENCH_TRIPWIRE_MIB: a heap snapshot is written (to the temporary folder) when the heap crosses it.
    std::uint64_t tripwire = js_runtime::HeapLimits::kNoTripwire;
    if (const char* mib = std::getenv("TOVARIN_BENCH_TRIPWIRE_MIB")) tripwire = std::strtoull(mib, nullptr, 10) * kMiB;
    options.heapLimits = {std::min(256 * kMiB, maximum), maximum, tripwire};
    auto realm = runtime.createRealm(std::move(options));
    // Again once the engine is up: it sets its own flags as it starts, over the ones above (a
    // `--no-...` of one of them would be lost otherwise); heap sizes count from the first call.
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    auto& state = realm->hostModuleState<dom_core::DomCoreRealmState>(
        realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    state.installTextMeasureProvider(dom_core::test::engineMeasure(context));
    state.installNormalLineHeightProvider(dom_core::test::engineNormalLineHeight(context));
    // The page's paragraphs shaped ahead of the solve, each thread with a context made as this one.
    auto ahead = std::make_shared<dom_core::ParagraphsAhead>();
    state.installParagraphLayoutProvider(dom_core::test::engineParagraphs(context, ahead));
    state.installParagraphPrepareProvider(dom_core::test::engineParagraphsAhead(context, [font] {
        UiTextContext* made = ui_text_context_new_bundled_only();
        ui_text_register_font_file(made, font, std::char_traits<char>::length(font));
        return made;
    }, ahead));
    // Its leaves' measures taken from the batch without a call into script (TOVARIN_BENCH_SCRIPT_MEASURES
    // leaves them to the script, for a comparison in one build).
    if (std::getenv("TOVARIN_BENCH_SCRIPT_MEASURES") == nullptr) {
        state.installParagraphAheadProvider(dom_core::test::engineParagraphsAheadSizes(context, ahead));
    }
    (void)realm->evaluate(readText(std::string(TOVARIN_PAGE_BENCH_DIR) + "/page-size-bench.js"), "page-size-bench.js");
    if (const char* pages = std::getenv("TOVARIN_BENCH_PAGES")) {
        std::stringstream paths{std::string(pages)};
        for (std::string path; std::getline(paths, path, ':');) {
            if (path.empty())
                continue;
            if (!std::ifstream(path)) {
                std::fprintf(stderr, "TOVARIN_BENCH_PAGES: cannot read %s\n", path.c_str());
                return 2;
            }
            (void)realm->evaluate(readText(path), path);
        }
    }
    const auto stage = [&](const char* what) {
        if (!stages) return;
        (void)realm->evaluate("gc()", "gc.js");
        const auto info = realm->rawJsiRuntime().instrumentation().getHeapInfo(false);
        const struct mallinfo2 c = mallinfo2();
        std::fprintf(stderr, "stage %s: %.1f MiB (committed %.1f, external %.1f; C heap %.1f MiB, %.1f of it mapped)\n",
                     what, double(realm->liveHeapBytes()) / kMiB, double(info.at("v8_totalHeapBytes")) / kMiB,
                     double(info.at("v8_externalBytes")) / kMiB, double(c.uordblks + c.hblkhd) / kMiB,
                     double(c.hblkhd) / kMiB);
    };
    const auto frame = [&] {
        stage("before layout");
        state.flushLayout();
        stage("after layout");
        (void)state.buildDisplayList();
        stage("after display list");
    };
    // What the player does once a frame is handed over, outside the timed frames.
    const bool betweenFrames = std::getenv("TOVARIN_BENCH_NO_BETWEEN_FRAMES") == nullptr;
    const auto handedOver = [&] {
        if (betweenFrames) (void)realm->collectBetweenFrames();
    };
    frame();
    handedOver();

    std::string figures;
    try {
        const std::uint64_t heapBefore = realm->liveHeapBytes();
        const char* allocations = std::getenv("TOVARIN_BENCH_ALLOCATIONS");
        if (allocations != nullptr)
            realm->rawJsiRuntime().instrumentation().startTrackingHeapObjectStackTraces({});
        const auto start = std::chrono::steady_clock::now();
        (void)realm->evaluate("pageSizeCases['" + name + "'].build()", "build.js");
        const double firstBuild = msSince(start);
        stage("before layout");
        state.flushLayout();
        const double firstLayout = msSince(start) - firstBuild;
        stage("after layout");
        (void)state.buildDisplayList();
        stage("after display list");
        const double first = msSince(start);
        if (allocations != nullptr) {
            realm->rawJsiRuntime().instrumentation().createSnapshotToFile(allocations, {});
            realm->rawJsiRuntime().instrumentation().stopTrackingHeapObjectStackTraces();
        }
        handedOver();
        if (std::getenv("TOVARIN_BENCH_MARKS") != nullptr) {
            const auto at = [&](double ms) {
                return std::chrono::duration<double>(start.time_since_epoch()).count() + ms / 1000;
            };
            std::fprintf(stderr, "first frame: %.6f %.6f %.6f %.6f\n", at(0), at(firstBuild), at(firstBuild + firstLayout),
                         at(first));
        }
        stage("first frame");
        if (const char* path = std::getenv("TOVARIN_BENCH_HEAP_SNAPSHOT")) {
            realm->rawJsiRuntime().instrumentation().createSnapshotToFile(path, {});
        }
        (void)realm->evaluate("globalThis.pageSizeStep = pageSizeCases['" + name + "'].change()", "prepare.js");
        frame();
        handedOver();
        // TOVARIN_BENCH_BYTECODE=1: the bytecode the change frame adds (compiled then, not read from
        // the code cache), from heap walks outside the timed frame.
        const bool bytecode = std::getenv("TOVARIN_BENCH_BYTECODE") != nullptr;
        const auto bytecodeBytes = [&] {
            return realm->rawJsiRuntime().instrumentation().getHeapInfo(true).at("v8_bytecodeAndMetadataBytes");
        };
        const std::int64_t bytecodeBefore = bytecode ? bytecodeBytes() : 0;
        const bool counting = std::getenv("TOVARIN_BENCH_COUNTERS") != nullptr;
        const auto counters = [&] {
            return nlohmann::json::parse(realm->toString(state.callHook("frameCounters", {})));
        };
        const nlohmann::json countersBefore = counting ? counters() : nlohmann::json::object();
        // TOVARIN_BENCH_PROFILE=<file>: the script's sampling profile of the first change frame
        // (take timings from runs without it).
        const char* profile = std::getenv("TOVARIN_BENCH_PROFILE");
        const bool profiling = profile != nullptr && realm->beginSamplingProfile();
        const auto changed = std::chrono::steady_clock::now();
        (void)realm->evaluate("pageSizeStep()", "change.js");
        state.flushLayout();
        const double changeLayout = msSince(changed);
        (void)state.buildDisplayList();
        const double change = msSince(changed);
        if (profiling) {
            std::ofstream out(profile);
            realm->finishSamplingProfile(out);
        }
        if (std::getenv("TOVARIN_BENCH_MARKS") != nullptr) {
            const auto seconds = [](std::chrono::steady_clock::time_point t) {
                return std::chrono::duration<double>(t.time_since_epoch()).count();
            };
            std::fprintf(stderr, "change frame: %.6f %.6f\n", seconds(changed), seconds(std::chrono::steady_clock::now()));
        }
        const std::int64_t bytecodeAdded = bytecode ? bytecodeBytes() - bytecodeBefore : 0;
        std::string counted;
        if (counting) {
            const nlohmann::json after = counters();
            for (const auto& [key, value] : after.items()) {
                if (!value.is_number() || !countersBefore.contains(key))
                    continue;
                const double moved = value.get<double>() - countersBefore[key].get<double>();
                if (moved != 0)
                    counted += ",\"counter." + key + "\":" + std::to_string(static_cast<long long>(moved));
            }
        }
        const std::uint64_t heapAfter = realm->liveHeapBytes();
        handedOver();
        // The same change made four more times, a frame each: the second and fifth are timed.
        double change2 = 0;
        double change5 = 0;
        for (int n = 2; n <= 5; ++n) {
            const auto again = std::chrono::steady_clock::now();
            (void)realm->evaluate("pageSizeStep()", "change.js");
            state.flushLayout();
            (void)state.buildDisplayList();
            const double ms = msSince(again);
            handedOver();
            stage("after a repeated change");
            if (n == 2) change2 = ms;
            if (n == 5) change5 = ms;
        }
        const double elements = std::stod(realm->toString(realm->evaluate("pageSizeCases['" + name + "'].elements", "n.js")));
        std::ostringstream out;
        out << "{\"first\":" << first << ",\"firstBuild\":" << firstBuild << ",\"firstLayout\":" << firstLayout
            << ",\"firstPaint\":" << first - firstBuild - firstLayout << ",\"change\":" << change
            << ",\"changeLayout\":" << changeLayout << ",\"changePaint\":" << change - changeLayout
            << ",\"change2\":" << change2 << ",\"change5\":" << change5
            << ",\"heapMiB\":" << double(heapAfter) / kMiB
            << ",\"heapPerElementKiB\":" << (double(heapAfter) - double(heapBefore)) / 1024.0 / elements
            << ",\"peakRssMiB\":" << peakResidentMiB();
        if (bytecode) out << ",\"changeBytecodeKiB\":" << double(bytecodeAdded) / 1024.0;
        out << counted;
        out << "}";
        figures = out.str();
    } catch (const js_runtime::JsException& error) {
        figures = "{\"error\":\"" + std::string(error.what()) + "\",\"peakRssMiB\":" + std::to_string(peakResidentMiB()) + "}";
    }
    std::printf("page-size: %s\n", figures.c_str());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
