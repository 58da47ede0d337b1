// Strings that are not well-formed UTF-16 on every road from script to native text and back, in a
// realm with the real DOM script, the compositor's text answers and the game realm's preludes,
// against Chromium's answers for the same strings and roads (tests/text/ill-formed/record.mjs).

#include "TextEngineProviders.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace tovarin::dom_core {
namespace {

const std::string kIllFormedDir = TOVARIN_DOM_TEXT_CASES_DIR "/ill-formed";

std::string illFormedText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// DejaVu Sans alone, as Chromium saw it while recording, and as the generic families.
std::shared_ptr<UiTextContext> illFormedFonts() {
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), test::TextContextDeleter{});
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string family = "DejaVu Sans";
    EXPECT_GT(ui_text_register_font_file(context.get(), font.data(), font.size()), 0);
    EXPECT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SERIF, family.data(), family.size()),
              0);
    EXPECT_EQ(
        ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SANS_SERIF, family.data(), family.size()),
        0);
    return context;
}

// A game-like realm: web events, the DOM core answered by the compositor's text code, the
// preludes' TextEncoder and URL, and web storage connected with its reports kept as `reports`.
struct IllFormedRealm {
    explicit IllFormedRealm(std::string_view localSnapshot = "[]") {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "ill-formed-text";
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
        dom = &realm->hostModuleState<DomCoreRealmState>(
            realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
        const std::shared_ptr<UiTextContext> fonts = illFormedFonts();
        dom->installTextMeasureProvider(test::engineMeasure(fonts));
        dom->installNormalLineHeightProvider(test::engineNormalLineHeight(fonts));
        dom->installParagraphLayoutProvider(test::engineParagraphs(fonts));
        dom->installCanvasTextRasterProvider(test::engineCanvasText(fonts), [] {});
        (void)realm->evaluate(illFormedText(TOVARIN_BUNDLE_PRELUDE_DIR "/text.js"), "text.js");
        (void)realm->evaluate(illFormedText(TOVARIN_BUNDLE_PRELUDE_DIR "/url.js"), "url.js");
        realm->setGlobal("localSnapshot", js_runtime::NativeValue(std::string(localSnapshot)));
        (void)eval(
            "globalThis.reports = []; globalThis.connected = __domCoreWebStorage.connect(localSnapshot,"
            " (t) => reports.push(t), '[]', () => {});");
        (void)realm->evaluate(illFormedText(kIllFormedDir + "/strings.js"), "strings.js");
        (void)realm->evaluate(illFormedText(kIllFormedDir + "/roads.js"), "roads.js");
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    nlohmann::json json(std::string_view source) {
        return nlohmann::json::parse(eval("JSON.stringify(" + std::string(source) + ")"));
    }

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    DomCoreRealmState* dom = nullptr;
};

// Canvas widths over the same font and shaper differ by rounding only; page boxes within the DOM
// text suite's tolerance (CSS pixels).
constexpr double kIllFormedCanvasTolerance = 0.02;
constexpr double kIllFormedBoxTolerance = 0.5;

// Roads whose realms are the fetch module's (bodies) and the workers module's (worker messages):
// their own tests run them against the same recording.
bool illFormedRoadRunElsewhere(const std::string& road) {
    static const std::set<std::string> kElsewhere = {"response text", "response bytes", "request text",
                                                     "blob text",     "file name",      "blob url",
                                                     "worker message"};
    return kElsewhere.count(road) > 0;
}

bool illFormedSame(const nlohmann::json& ours, const nlohmann::json& theirs, double tolerance) {
    if (ours.is_number() && theirs.is_number()) {
        return std::fabs(ours.get<double>() - theirs.get<double>()) <= tolerance;
    }
    if (ours.is_array() && theirs.is_array() && ours.size() == theirs.size()) {
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!illFormedSame(ours[i], theirs[i], tolerance)) {
                return false;
            }
        }
        return true;
    }
    return ours == theirs;
}

TEST(IllFormedText, EveryRoadAnswersAsChromium) {
    const nlohmann::json recorded =
        nlohmann::json::parse(illFormedText(kIllFormedDir + "/expectations.json"));
    const nlohmann::json departures =
        nlohmann::json::parse(illFormedText(kIllFormedDir + "/departures.json"));
    IllFormedRealm realm;
    ASSERT_EQ(realm.eval("connected"), "true");
    nlohmann::json ours = realm.json("illFormedOutcomes()");
    // The messages arrive as the realm's frames run them.
    (void)realm.eval("globalThis.messages = undefined; illFormedMessages().then((m) => { messages = m; });");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (realm.eval("String(messages === undefined)") == "true" &&
           std::chrono::steady_clock::now() < deadline) {
        (void)realm.realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const nlohmann::json messages = realm.json("messages ?? null");
    ASSERT_TRUE(messages.is_object()) << "the messages never arrived";
    for (const auto& [name, kept] : messages.items()) {
        ours[name]["message channel"] = kept;
    }
    ASSERT_EQ(ours.size(), recorded["cases"].size());
    for (const auto& [name, theirs] : recorded["cases"].items()) {
        ASSERT_TRUE(ours.contains(name)) << name;
        for (const auto& [road, want] : theirs.items()) {
            if (illFormedRoadRunElsewhere(road))
                continue;
            const nlohmann::json& departed = departures["roads"].contains(road)
                                                 ? departures["roads"][road]["cases"]
                                                 : nlohmann::json::object();
            const nlohmann::json& expected = departed.contains(name) ? departed[name] : want;
            const double tolerance =
                road.find("box") != std::string::npos ? kIllFormedBoxTolerance : kIllFormedCanvasTolerance;
            EXPECT_TRUE(illFormedSame(ours[name][road], expected, tolerance))
                << name << " | " << road << ": ours " << ours[name][road].dump() << ", Chromium "
                << want.dump();
        }
    }
}

// The frame after such text: the display list with every string in page text, attributes and
// canvas text is built and decoded, and the realm goes on.
TEST(IllFormedText, TheNextFramePaintsIt) {
    IllFormedRealm realm;
    (void)realm.eval(R"(
      const canvas = document.createElement('canvas');
      document.body.append(canvas);
      const context = canvas.getContext('2d');
      for (const [name, text] of illFormedStrings()) {
        const span = document.createElement('span');
        span.textContent = text;
        span.title = text;
        span.className = text;
        span.style.fontFamily = '"' + text + '", "DejaVu Sans"';
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        const svgText = document.createElementNS('http://www.w3.org/2000/svg', 'text');
        svgText.setAttribute('y', '20');
        svgText.setAttribute('font-family', '"' + text + '", "DejaVu Sans"');
        svgText.textContent = text;
        svg.append(svgText);
        document.body.append(span, svg, document.createElement('br'));
        context.font = '16px "' + text + '", "DejaVu Sans"';
        context.fillText(text, 4, 20);
        context.strokeText(text, 4, 40);
      }
      document.body.getBoundingClientRect();
    )");
    const DisplayList& first = realm.dom->buildDisplayList();
    // Each lone surrogate reaches native text as U+FFFD.
    const auto replaced = std::count_if(first.items.begin(), first.items.end(), [](const DisplayItem& item) {
        return item.text.find("\xEF\xBF\xBD") != std::string::npos;
    });
    EXPECT_GT(replaced, 0);
    (void)realm.eval("for (const e of document.querySelectorAll('span, text')) e.textContent += '\\uD83D';");
    (void)realm.dom->buildDisplayList();
    EXPECT_EQ(realm.eval("String(document.querySelectorAll('span').length)"),
              std::to_string(realm.json("illFormedStrings().length").get<int>()));
}

// What the host persists of localStorage restores every string exactly, lone surrogates included,
// as Chromium keeps them.
TEST(IllFormedText, StorageSnapshotsRestoreExactly) {
    std::string snapshot;
    {
        IllFormedRealm realm;
        (void)realm.eval(
            "for (const [name, text] of illFormedStrings()) localStorage.setItem(name + text, text);");
        snapshot = realm.json("reports.at(-1)").get<std::string>();
    }
    // Native text in between, as the host's save file holds it.
    EXPECT_TRUE(nlohmann::json::accept(nlohmann::json(snapshot).dump()));
    IllFormedRealm restored(snapshot);
    ASSERT_EQ(restored.eval("connected"), "true");
    EXPECT_EQ(
        restored.eval(
            "String(illFormedStrings().every(([name, text]) => localStorage.getItem(name + text) === text)"
            " && localStorage.length === illFormedStrings().length)"),
        "true");
}

} // namespace
} // namespace tovarin::dom_core
