// The DOM script's canvas front end in a real realm over the real canvas natives: every case of
// record/cases.js against headless Chromium's recording (record/record.mjs), the canvas surface in
// the display list, and the pixels a canvas keeps when it leaves the document and comes back.
//
// Comparison: exceptions by name (the messages are Chromium's own wording); sampled pixels ("pixels"
// entries) per channel within 3, since Chromium keeps premultiplied 8-bit texels and rounds again
// when it gives straight ones back, and every sample point is chosen inside a shape or outside all,
// so anti-aliasing never enters; covered areas ("coverage" entries, summed alpha / 255) within 1.5%
// plus one pixel plus what flattening round outlines within a quarter pixel may cut off (each case
// states its curved outline length), which absorbs the two rasterisers' different edge sampling
// but not a missing or doubled row, cap or join. The text cases (record/text-cases.js) run over the
// text engine with the fonts Chromium drew them with: text measures ("metrics" entries) within
// 0.02 px, ink extents of drawn text ("extent" entries) within a pixel on each side. Minified images
// ("minified" entries, record/image-cases.js) within 24 per channel and 5 on average: Chromium
// minifies from mipmap levels whose texels are not quite this raster's 2 x 2 means.
#include "DomCoreRealmControl.h"
#include "TextEngineProviders.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/testing/SelfChild.h"
#include "tovarin/testing/Sanitizers.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRecordDir = TOVARIN_CANVAS_SCRIPT_CASES_DIR;
constexpr int kPixelTolerance = 3;
constexpr double kCoverageRelative = 0.015;
// Curves flatten to within 0.25 px of the true outline: at most about 2/3 x 0.25 px of area per
// pixel of curved outline, which each case states.
constexpr double kFlatteningLoss = 0.17;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    std::string name;
    std::string body;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr double kMetricTolerance = 0.02;
constexpr int kMinifiedTolerance = 24;
constexpr double kMinifiedMeanTolerance = 5.0;
constexpr int kExtentTolerance = 1;
// What a text case at the limits may add to the resident peak, a realm and its fonts included (the
// million-character layout holds about 260 MB); the address sanitizer's redzones and quarantine add
// about half again.
const std::uint64_t kLimitCaseKib = (tovarin::testing::underAddressSanitizer() ? 768 : 448) * 1024;

std::vector<Case> readCases(const char* file = "cases.js") {
    std::vector<Case> cases;
    std::istringstream in(readText(kRecordDir / file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("//# case ", 0) == 0)
            cases.push_back({line.substr(9), ""});
        else if (!cases.empty())
            cases.back().body += line + "\n";
    }
    return cases;
}

struct CanvasRealm {
    // With an executor the realm's 2D canvases draw on it, presenting asynchronously when asked.
    explicit CanvasRealm(std::shared_ptr<canvas_cmd::Executor> executor = nullptr, bool asyncPresent = false,
                         std::chrono::milliseconds watchdog = tovarin::testing::kTestRealmWatchdog) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions options;
        options.decodedImageBudgetBytes = 33554432;
        options.canvasExecutor = std::move(executor);
        module = std::make_shared<DomCoreHostModule>(std::move(options));
        runtime->registerHostModule(module);
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "canvas";
        realmOptions.watchdogTimeout = watchdog;
        realm = runtime->createRealm(std::move(realmOptions));
        {
            std::lock_guard lock(dom().control().mutex);
            dom().control().canvasPresentation.asyncPresent = asyncPresent;
        }
        (void)realm->evaluate(readText(kRecordDir / "harness.js"), "harness.js");
        // Blob belongs to the game realm's prelude, which this bare DOM realm does not load: a
        // stand-in holds the parts toBlob hands over.
        (void)realm->evaluate(R"js(
          if (typeof Blob === 'undefined') {
            globalThis.Blob = class Blob {
              constructor(parts, options) { this.parts = parts; this.type = options.type; }
              get size() { return this.parts.reduce((sum, part) => sum + part.byteLength, 0); }
              async arrayBuffer() { return this.parts[0]; }
            };
          }
        )js", "blob.js");
    }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Runs a case body (an async function) and pumps the realm until it has finished; its log.
    json run(const std::string& body) {
        (void)realm->evaluate("globalThis.__log = []; globalThis.__finished = false; (async function () {\n" + body +
                                  "\n})().catch((e) => log('threw', e.name, e.message)).then(() => { __finished = true; });",
                              "case.js");
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!realm->toBoolean(realm->evaluate("__finished", "poll.js"))) {
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "the case never finished";
                break;
            }
            (void)realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return json::parse(eval("JSON.stringify(__log)"));
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::shared_ptr<DomCoreHostModule> module;
    std::shared_ptr<js_runtime::Realm> realm;
};

const json& recorded() {
    static const json parsed = json::parse(readText(kRecordDir / "expectations" / "canvas2d.json"));
    return parsed;
}
const json& departures() {
    static const json parsed = json::parse(readText(kRecordDir / "expectations" / "canvas2d-departures.json"));
    return parsed;
}

// Why an entry differs, or empty when it matches under the rules above.
std::string entryDifference(const json& ours, const json& theirs) {
    if (!ours.is_array() || !theirs.is_array() || ours.empty() || theirs.empty())
        return ours == theirs ? "" : "differs";
    if (ours[0] == "threw" || theirs[0] == "threw")
        return ours.size() >= 2 && theirs.size() >= 2 && ours[0] == theirs[0] && ours[1] == theirs[1] ? "" : "exception";
    if (ours.size() >= 3 && theirs.size() >= 3 && ours[1] == "threw" && theirs[1] == "threw")
        return ours[0] == theirs[0] && ours[2] == theirs[2] ? "" : "exception";
    if (ours[0] == "pixels" && theirs[0] == "pixels" && ours.size() == 2 && theirs.size() == 2) {
        if (ours[1].size() != theirs[1].size())
            return "pixel count";
        for (std::size_t i = 0; i < ours[1].size(); ++i) {
            if (std::abs(ours[1][i].get<int>() - theirs[1][i].get<int>()) > kPixelTolerance)
                return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4);
        }
        return "";
    }
    if (ours[0] == "minified" && theirs[0] == "minified" && ours.size() == 2 && theirs.size() == 2) {
        if (ours[1].size() != theirs[1].size() || ours[1].empty())
            return "pixel count";
        double total = 0;
        for (std::size_t i = 0; i < ours[1].size(); ++i) {
            const int d = std::abs(ours[1][i].get<int>() - theirs[1][i].get<int>());
            if (d > kMinifiedTolerance)
                return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4);
            total += d;
        }
        return total / double(ours[1].size()) <= kMinifiedMeanTolerance ? "" : "mean difference";
    }
    if (ours[0] == "metrics" && theirs[0] == "metrics" && ours.size() == 3 && theirs.size() == 3) {
        if (ours[1] != theirs[1] || ours[2].size() != theirs[2].size())
            return "metric labels";
        for (std::size_t i = 0; i < ours[2].size(); ++i) {
            if (ours[2][i].is_null() || theirs[2][i].is_null()) {
                if (ours[2][i] != theirs[2][i])
                    return "metric " + std::to_string(i);
            } else if (std::abs(ours[2][i].get<double>() - theirs[2][i].get<double>()) > kMetricTolerance) {
                return "metric " + std::to_string(i);
            }
        }
        return "";
    }
    if (ours[0] == "extent" && theirs[0] == "extent" && ours.size() == 2 && theirs.size() == 2) {
        if (ours[1].is_null() || theirs[1].is_null())
            return ours[1] == theirs[1] ? "" : "extent";
        for (std::size_t i = 0; i < 4; ++i) {
            if (std::abs(ours[1][i].get<int>() - theirs[1][i].get<int>()) > kExtentTolerance)
                return "extent side " + std::to_string(i);
        }
        return "";
    }
    if (ours[0] == "coverage" && theirs[0] == "coverage" && ours.size() == 3 && theirs.size() == 3) {
        const double a = ours[1].get<double>();
        const double b = theirs[1].get<double>();
        const double curved = theirs[2].get<double>();
        return std::abs(a - b) <= kCoverageRelative * b + 1.0 + kFlatteningLoss * curved ? "" : "coverage";
    }
    return ours == theirs ? "" : "differs";
}

// Every entry of a case's log against Chromium's under the rules above.
void expectMatches(const json& ours, const json& expected) {
    ASSERT_EQ(ours.size(), expected.size()) << "ours " << ours.dump() << "\nChromium " << expected.dump();
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string why = entryDifference(ours[i], expected[i]);
        EXPECT_EQ(why, "") << "entry " << i << "\nours     " << ours[i].dump() << "\nChromium " << expected[i].dump();
    }
}

class RecordedCanvasCase : public ::testing::TestWithParam<Case> {};

TEST_P(RecordedCanvasCase, MatchesChromium) {
    const Case& c = GetParam();
    // The drawable-image lookup of the draw natives does not resolve image bitmaps yet (they come
    // with identity 0, which it refuses as "Canvas drawImage requires an image source").
    const json& cases = recorded()["cases"];
    ASSERT_TRUE(cases.contains(c.name)) << "record.mjs has not recorded " << c.name;
    const json& expected = departures()["cases"].contains(c.name) ? departures()["cases"][c.name] : cases[c.name];
    CanvasRealm realm;
    const json ours = realm.run(c.body);
    expectMatches(ours, expected);
}

// The same case with the realm's canvases on the canvas executor over its CPU back end, presenting
// synchronously and asynchronously: the script sees exactly what it sees on the DOM core's own
// CPU road, which is what Chromium showed within the rules above.
TEST_P(RecordedCanvasCase, TheExecutorRoadMatchesTheCpuRoad) {
    const Case& c = GetParam();
    json cpu;
    std::uint64_t cpuOnly = 0; // canvases the CPU road kept for want of an executor
    {
        CanvasRealm realm;
        cpu = realm.run(c.body);
        std::lock_guard lock(realm.dom().control().mutex);
        for (const auto& [identity, record] : realm.dom().control().canvas.records) {
            cpuOnly += record.cpuReason == detail::CanvasCpuReason::NoGpuBackend ? 1 : 0;
        }
    }
    for (const bool async : {false, true}) {
        const auto executor = canvas_cmd::Executor::create();
        json ours;
        {
            CanvasRealm realm(executor, async);
            ours = realm.run(c.body);
            EXPECT_GE(realm.dom().canvasBackendStats().gpuAcquisitions, cpuOnly) << "the canvases went to the executor";
        }
        EXPECT_EQ(ours.dump(), cpu.dump()) << (async ? "asynchronous" : "synchronous") << " presents";
        executor->shutdown();
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}
INSTANTIATE_TEST_SUITE_P(Cases, RecordedCanvasCase, ::testing::ValuesIn(readCases()), caseName);

// The text cases over the text engine, with the font files Chromium's fontconfig gave those
// families on the recording machine.
std::shared_ptr<UiTextContext> recordedFonts() {
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), test::TextContextDeleter{});
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                             "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"}) {
        EXPECT_GT(ui_text_register_font_file(context.get(), path, std::strlen(path)), 0) << path;
    }
    return context;
}

void installRecordedFonts(CanvasRealm& realm) {
    const std::shared_ptr<UiTextContext> fonts = recordedFonts();
    realm.dom().installTextMeasureProvider(test::engineMeasure(fonts));
    realm.dom().installCanvasTextRasterProvider(test::engineCanvasText(fonts), [] {});
}

// A case's log drawn on the CPU road, or on a fresh canvas executor, with or without the text engine.
json runRecordedCase(const Case& c, bool fonts, bool onExecutor) {
    const auto executor = onExecutor ? canvas_cmd::Executor::create() : nullptr;
    json log;
    {
        CanvasRealm realm(executor, false);
        if (fonts) installRecordedFonts(realm);
        log = realm.run(c.body);
    }
    if (executor) executor->shutdown();
    return log;
}

// Chromium's log of a case in one of the expectation files.
json recordedLog(const char* file, const std::string& name) {
    const json cases = json::parse(readText(kRecordDir / "expectations" / file))["cases"];
    return cases.contains(name) ? cases[name] : json();
}

// Text (record/text-cases.js) over the text engine, and smoothed, scaled images
// (record/image-cases.js), each against Chromium on the CPU road and landing the same on the executor.
class RecordedTextCase : public ::testing::TestWithParam<Case> {};
class RecordedImageCase : public ::testing::TestWithParam<Case> {};

TEST_P(RecordedTextCase, MatchesChromium) {
    const json recorded = recordedLog("canvas2d-text.json", GetParam().name);
    ASSERT_FALSE(recorded.is_null()) << "record.mjs has not recorded " << GetParam().name;
    // A named departure stands in for Chromium's log (its note says why).
    const json departed = recordedLog("canvas2d-text-departures.json", GetParam().name);
    expectMatches(runRecordedCase(GetParam(), true, false), departed.is_null() ? recorded : departed);
}
TEST_P(RecordedTextCase, TheExecutorRoadMatchesTheCpuRoad) {
    EXPECT_EQ(runRecordedCase(GetParam(), true, true).dump(), runRecordedCase(GetParam(), true, false).dump());
}
TEST_P(RecordedImageCase, MatchesChromium) {
    const json expected = recordedLog("canvas2d-images.json", GetParam().name);
    ASSERT_FALSE(expected.is_null()) << "record.mjs has not recorded " << GetParam().name;
    expectMatches(runRecordedCase(GetParam(), false, false), expected);
}
TEST_P(RecordedImageCase, TheExecutorRoadMatchesTheCpuRoad) {
    EXPECT_EQ(runRecordedCase(GetParam(), false, true).dump(), runRecordedCase(GetParam(), false, false).dump());
}
INSTANTIATE_TEST_SUITE_P(Cases, RecordedTextCase, ::testing::ValuesIn(readCases("text-cases.js")), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, RecordedImageCase, ::testing::ValuesIn(readCases("image-cases.js")), caseName);

// Family lists (record/family-cases.js) over the machine's own fonts and fontconfig configuration,
// as Chromium matched them on it: canvas and DOM text through the one family matcher.
class RecordedFamilyCase : public ::testing::TestWithParam<Case> {};
TEST_P(RecordedFamilyCase, MatchesChromium) {
    const json expected = recordedLog("canvas2d-families.json", GetParam().name);
    ASSERT_FALSE(expected.is_null()) << "record.mjs has not recorded " << GetParam().name;
    const std::shared_ptr<UiTextContext> fonts(ui_text_context_new(), test::TextContextDeleter{});
    ASSERT_TRUE(fonts);
    CanvasRealm realm(nullptr, false);
    realm.dom().installTextMeasureProvider(test::engineMeasure(fonts));
    realm.dom().installNormalLineHeightProvider(test::engineNormalLineHeight(fonts));
    realm.dom().installParagraphLayoutProvider(test::engineParagraphs(fonts));
    realm.dom().installCanvasTextRasterProvider(test::engineCanvasText(fonts), [] {});
    const json ours = realm.run(GetParam().body);
    expectMatches(ours, expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, RecordedFamilyCase, ::testing::ValuesIn(readCases("family-cases.js")),
                         caseName);

// Calls at the edges of what the canvas takes (record/limit-cases.js), text over the text engine:
// Chromium's answers, drawn or refused as it does.
class RecordedLimitCase : public ::testing::TestWithParam<Case> {};
TEST_P(RecordedLimitCase, MatchesChromium) {
    const json expected = recordedLog("canvas2d-limits.json", GetParam().name);
    ASSERT_FALSE(expected.is_null()) << "record.mjs has not recorded " << GetParam().name;
    expectMatches(runRecordedCase(GetParam(), true, false), expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, RecordedLimitCase, ::testing::ValuesIn(readCases("limit-cases.js")), caseName);

// A field of /proc/self/status in KiB.
std::uint64_t statusKib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    }
    return 0;
}

// Text at the limits is drawn without rasters the size of its layout: the process's resident peak
// (reset before each case) grows by a bounded amount while a case runs.
TEST(CanvasScript, TextAtTheLimitsHoldsBoundedMemory) {
    const std::set<std::string> text{"text-font-above-4096-pixels", "text-of-a-million-characters",
                                     "dashed-stroke-of-a-hundred-thousand-characters",
                                     "letter-spacing-of-a-billion-pixels",
                                     "condensed-line-of-many-colour-glyphs"};
    std::size_t ran = 0;
    for (const Case& c : readCases("limit-cases.js")) {
        if (!text.contains(c.name)) continue;
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::uint64_t before = statusKib("VmRSS:");
        runRecordedCase(c, true, false);
        const std::uint64_t grown = statusKib("VmHWM:") - before;
        std::printf("%s: resident peak grew %llu KiB\n", c.name.c_str(), static_cast<unsigned long long>(grown));
        EXPECT_LT(grown, kLimitCaseKib) << c.name;
        ++ran;
    }
    EXPECT_EQ(ran, text.size());
}

// The child of the watchdog test: a stroke of 200,000 segments zigzagging across a 1024 x 768
// canvas takes minutes to cover; script that waits for it meets its 1 s watchdog, the draw is
// abandoned and the realm draws again at once. Prints the seconds each step took.
constexpr const char* kWatchdogMarker = "canvas-watchdog-result";
TEST(DISABLED_CanvasWatchdogChild, Run) {
    CanvasRealm realm;
    (void)realm.eval(R"js(
      const c = document.createElement('canvas');
      c.width = 1024; c.height = 768;
      globalThis.ctx = c.getContext('2d');
    )js");
    // Only the stroke runs under the short watchdog: the realm's and the canvas's making, and the
    // draw after it, can outlast it under a sanitizer.
    realm.realm->setWatchdogTimeout(std::chrono::milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    std::string phase = "none";
    try {
        (void)realm.eval(R"js(
          ctx.beginPath();
          for (let i = 0; i < 200000; i++) ctx.lineTo((i * 7919) % 1024, (i * 104729) % 768);
          ctx.stroke();
          ctx.getImageData(0, 0, 1, 1).data[3];
        )js");
    } catch (const js_runtime::JsException& e) {
        phase = std::string(js_runtime::diagnosticPhaseName(e.diagnostic().phase));
    }
    const double interrupted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    realm.realm->setWatchdogTimeout(tovarin::testing::kTestRealmWatchdog);
    const std::string after = realm.eval(
        "ctx.fillStyle = 'rgb(0, 200, 0)'; ctx.fillRect(0, 0, 4, 4); Array.from(ctx.getImageData(1, 1, 1, 1).data).join()");
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << kWatchdogMarker << "\n"
              << json{{"phase", phase}, {"interrupted", interrupted}, {"total", total}, {"after", after}}.dump() << "\n"
              << std::flush;
}

// The abandoned stroke peaks at 380-430 MiB (its outline and edges, and each raster thread's lists of
// the edges crossing its row, which grow as the rows near the canvas's middle); the address
// sanitizer's redzones and quarantine add about half again.
const long kWatchdogStrokeRssLimitKiB = (tovarin::testing::underAddressSanitizer() ? 1024 : 640) * 1024;

TEST(CanvasScript, AStrokeThatOutlivesTheWatchdogIsAbandoned) {
    const auto child = tovarin::testing::runSelfChild("DISABLED_CanvasWatchdogChild.Run", "TOVARIN_CANVAS_WATCHDOG_CHILD",
                                                      "1", std::chrono::seconds(60));
    ASSERT_TRUE(child.exitedCleanly()) << child.describe() << "\n" << child.output;
    const json report = json::parse(tovarin::testing::childReport(child.output, kWatchdogMarker));
    EXPECT_EQ(report["phase"], "watchdog") << report.dump();
    EXPECT_LT(report["interrupted"].get<double>(), 3.0) << report.dump();
    EXPECT_EQ(report["after"], "0,200,0,255") << report.dump();
    EXPECT_LT(report["total"].get<double>(), 4.0) << report.dump();
    EXPECT_LT(child.maxRssKiB, kWatchdogStrokeRssLimitKiB) << "KiB";
}

TEST(CanvasScript, EveryRecordedCaseIsInTheTable) {
    std::size_t count = 0;
    for (const Case& c : readCases()) {
        EXPECT_TRUE(recorded()["cases"].contains(c.name)) << c.name;
        ++count;
    }
    EXPECT_EQ(count, recorded()["cases"].size());
}

// A drawn canvas paints its raster in its content box; a canvas without a context keeps the
// presented-surface item.
TEST(CanvasScript, ADrawnCanvasPaintsItsRaster) {
    CanvasRealm realm;
    (void)realm.eval(R"js(
      document.body.style.margin = '0';
      const drawn = document.createElement('canvas');
      drawn.width = 30; drawn.height = 20;
      drawn.style.cssText = 'position: absolute; left: 10px; top: 5px; padding: 2px';
      document.body.appendChild(drawn);
      const ctx = drawn.getContext('2d');
      ctx.fillStyle = 'rgb(0, 0, 255)';
      ctx.fillRect(0, 0, 30, 20);
      const plain = document.createElement('canvas');
      plain.style.cssText = 'position: absolute; left: 100px; top: 0';
      document.body.appendChild(plain);
    )js");
    const DisplayList& list = realm.dom().buildDisplayList();
    const DisplayItem* raster = nullptr;
    int canvasItems = 0;
    for (const DisplayItem& item : list.items) {
        if (item.kind == DisplayItemKind::RasterCanvas) raster = &item;
        if (item.kind == DisplayItemKind::Canvas) ++canvasItems;
    }
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(canvasItems, 1);
    EXPECT_DOUBLE_EQ(raster->bounds.x, 12);
    EXPECT_DOUBLE_EQ(raster->bounds.y, 7);
    EXPECT_DOUBLE_EQ(raster->bounds.width, 30);
    EXPECT_DOUBLE_EQ(raster->bounds.height, 20);
    EXPECT_NE(raster->canvasIdentity, 0u);
    ASSERT_NE(raster->image, nullptr);
    ASSERT_EQ(raster->image->width, 30u);
    ASSERT_EQ(raster->image->height, 20u);
    const auto& pixels = raster->image->pixels;
    ASSERT_GE(pixels.size(), 4u);
    EXPECT_EQ((std::vector<int>{std::to_integer<int>(pixels[0]), std::to_integer<int>(pixels[1]),
                                std::to_integer<int>(pixels[2]), std::to_integer<int>(pixels[3])}),
              (std::vector<int>{0, 0, 255, 255}));
}

// Without a canvas text raster provider the host cannot draw text: fillText and strokeText throw
// rather than draw nothing, whatever the font's size.
TEST(CanvasScript, TextNeedsTheHostsTextRaster) {
    CanvasRealm realm;
    const json out = realm.run(R"js(
      const ctx = canvasOf(20, 20).getContext('2d');
      attempt('fill', () => ctx.fillText('Hi', 2, 10));
      attempt('stroke', () => ctx.strokeText('Hi', 2, 10, 30));
      attempt('empty text draws nothing', () => ctx.fillText('', 2, 10));
      attempt('zero max width draws nothing', () => ctx.fillText('Hi', 2, 10, 0));
      ctx.font = '5000px serif';
      attempt('too large', () => ctx.fillText('Hi', 2, 10));
      try { ctx.font = '10px serif'; ctx.fillText('Hi', 2, 10); } catch (e) { log(e.message); }
    )js");
    EXPECT_EQ(out, json::parse(R"([["fill", "threw", "InvalidStateError"], ["stroke", "threw", "InvalidStateError"],
        ["empty text draws nothing", "ok", null], ["zero max width draws nothing", "ok", null],
        ["too large", "threw", "InvalidStateError"], ["This host cannot rasterize text for a 2D canvas."]])"));
}

// A canvas leaving the document gives its raster back and shows the same pixels when it returns;
// a resize meanwhile drops them.
TEST(CanvasScript, ACanvasKeepsItsPixelsAcrossRemoval) {
    CanvasRealm realm;
    const json out = realm.run(R"js(
      const canvas = canvasOf(6, 6);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = 'rgb(10, 20, 30)';
      ctx.fillRect(0, 0, 6, 6);
      canvas.remove();
      document.body.appendChild(canvas);
      log(Array.from(ctx.getImageData(3, 3, 1, 1).data));
      canvas.remove();
      canvas.width = 6;
      document.body.appendChild(canvas);
      log(Array.from(ctx.getImageData(3, 3, 1, 1).data));
    )js");
    EXPECT_EQ(out, json::parse("[[[10, 20, 30, 255]], [[0, 0, 0, 0]]]"));
}

// With the host's text raster installed, fillText hands the text, font and placement through the
// text paint and geometry records, and the raster it gets back lands on the canvas in the fill
// colour.
TEST(CanvasScript, TextReachesTheHostsTextRasterAndLands) {
    CanvasRealm realm;
    std::vector<CanvasTextRasterRequest> seen;
    std::vector<std::string> texts;
    realm.dom().installCanvasTextRasterProvider(
        [&](const CanvasTextRasterRequest& request) {
            seen.push_back(request);
            texts.emplace_back(request.text);
            CanvasTextRasterResult result;
            result.run.width = 3;
            result.run.height = 2;
            result.run.coverage.assign(6, 255);
            result.originX = 4;
            result.originY = 5;
            result.available = true;
            return result;
        },
        [] {});
    const json out = realm.run(R"js(
      const ctx = canvasOf(12, 12).getContext('2d');
      ctx.font = 'italic bold 20px serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = 'rgb(0, 128, 0)';
      ctx.translate(3, 0);
      ctx.fillText('a\tb', 1, 2, 50);
      pixels(ctx, [4, 5], [6, 6], [3, 5], [7, 5], [4, 7]);
    )js");
    ASSERT_EQ(seen.size(), 1u) << out.dump();
    const CanvasTextRasterRequest& request = seen[0];
    EXPECT_EQ(texts[0], "a b");
    EXPECT_DOUBLE_EQ(request.style.fontSize, 20);
    EXPECT_DOUBLE_EQ(request.style.fontWeight, 700);
    EXPECT_EQ(request.style.fontStyle, 1);
    EXPECT_NE(request.style.fontFamily.find("serif"), std::string::npos);
    EXPECT_DOUBLE_EQ(request.e, 3);
    EXPECT_DOUBLE_EQ(request.x, 1);
    EXPECT_DOUBLE_EQ(request.y, 2);
    EXPECT_DOUBLE_EQ(request.maxWidth, 50);
    EXPECT_EQ(request.mode, 0u);
    EXPECT_EQ(request.align, 1u);
    EXPECT_EQ(request.baseline, 2u);
    EXPECT_EQ(request.color, 0x008000ffu);
    EXPECT_EQ(out, json::parse(R"([["pixels", [0, 128, 0, 255, 0, 128, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]])"));
}

// WebGL and WebGPU contexts come from the host's providers, which see the canvas element itself; a
// canvas claimed by one kind refuses the others, and a probe without a provider leaves it free.
TEST(CanvasScript, OtherContextKindsComeFromTheHostsProviders) {
    CanvasRealm realm;
    int resizes = 0;
    realm.dom().installCanvasWebGlContextProvider(
        [](js_runtime::Realm& r, const js_runtime::ValueHandle& handle, const js_runtime::ValueHandle& attributes) {
            js_runtime::ValueHandle context = r.createObject();
            r.setProperty(context, "handle", js_runtime::NativeValue(handle));
            r.setProperty(context, "attributes", js_runtime::NativeValue(attributes));
            return js_runtime::NativeValue(context);
        });
    realm.dom().installCanvasWebGlResizeObserver([&](js_runtime::Realm&, const js_runtime::ValueHandle&) { ++resizes; });
    const json out = realm.run(R"js(
      const canvas = canvasOf(8, 8);
      const gl = canvas.getContext('webgl2', { antialias: false });
      log(gl !== null, gl.handle === canvas, gl.attributes.antialias, canvas.getContext('webgl2') === gl,
        canvas.getContext('2d'), canvas.getContext('webgl'), canvas.getContext('webgpu'));
      canvas.width = 16;
      const free = canvasOf(8, 8);
      log(free.getContext('webgpu'), free.getContext('2d') !== null, free.getContext('webgl2'));
      log(canvas.toDataURL('image/jpeg').slice(0, 22));
    )js");
    EXPECT_EQ(out, json::parse(R"([[true, true, false, true, null, null, null], [null, true, null],
        ["data:image/png;base64,"]])"));
    EXPECT_EQ(resizes, 1);
}

}  // namespace
}  // namespace tovarin::dom_core
