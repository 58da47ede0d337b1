// Strings that are not well-formed UTF-16 on every road from script to native text and back, in a
// realm with the real DOM script, the compositor's text answers and the game realm's preludes,
// against Chromium's answers for the same strings and roads (tests/text/ill-formed/record.mjs).

#include "GameLikeRealm.h"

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
    return test::gameRealmFile(path);
}

// The game-like realm with the strings and roads of the recording.
struct IllFormedRealm : test::GameLikeRealm {
    explicit IllFormedRealm(std::string_view localSnapshot = "[]")
        : GameLikeRealm("ill-formed-text", localSnapshot) {
        (void)realm->evaluate(illFormedText(kIllFormedDir + "/strings.js"), "strings.js");
        (void)realm->evaluate(illFormedText(kIllFormedDir + "/roads.js"), "roads.js");
    }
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
