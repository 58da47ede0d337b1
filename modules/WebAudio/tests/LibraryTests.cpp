// Audio libraries from npm (fetched by tools/setup.sh) run in a realm as games run them: zzfx's
// effects with a flat audio budget, and howler's sprites through play, pooled replays, a looped
// sprite, stop and unload.

#include "AudioTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tovarin::web_audio {
namespace {

using testing::AudioRealm;
using testing::readFile;

const std::string kLibraries = TOVARIN_WEB_AUDIO_LIBRARIES;
const std::string kDir = TOVARIN_WEB_AUDIO_TEST_DIR;

std::string library(const std::string& path) {
    const std::string full = kLibraries + "/" + path;
    if (!std::filesystem::exists(full)) {
        ADD_FAILURE() << full << " is missing: run tools/setup.sh";
        return {};
    }
    return readFile(full);
}

TEST(WebAudioLibraries, ZzfxPlaysFiveThousandEffectsOnAFlatBudget) {
    std::string zzfx = library("zzfx/ZzFX.js");
    ASSERT_FALSE(zzfx.empty());
    // The package is an ES module; as a classic script its exports become globals.
    for (const std::string keyword : {"export function", "export const", "export class"}) {
        for (auto at = zzfx.find(keyword); at != std::string::npos; at = zzfx.find(keyword, at)) {
            zzfx.erase(at, 7);
        }
    }
    AudioRealm audio;
    (void)audio.realm->evaluate("(function () {" + zzfx + "\nglobalThis.zzfx = zzfx; globalThis.ZZFX = ZZFX; })();",
                                "ZzFX.js");
    const auto outcome = nlohmann::json::parse(audio.run(R"(
      const ctx = ZZFX.audioContext;
      await ctx.resume();
      let ended = 0, errors = 0, firstError = '', peak = 0;
      const effect = (i) => {
        try {
          zzfx(...[, 0, 220 + (i % 50) * 10, 0, 0, 0.01]).onended = () => { ended++; };
        } catch (e) {
          if (errors++ === 0) firstError = e.name + ': ' + e.message;
        }
      };
      const before = __audioBudgetUsed();
      effect(0);
      const perEffect = __audioBudgetUsed() - before;
      for (let i = 1; i < 5000; i++) {
        effect(i);
        if (i % 25 === 0) {
          peak = Math.max(peak, __audioBudgetUsed());
          await new Promise((r) => setTimeout(r, 1));
        }
      }
      for (const deadline = Date.now() + 60000; ended < 5000 && Date.now() < deadline;) {
        await new Promise((r) => setTimeout(r, 5));
      }
      return { ended, errors, firstError, peak, perEffect };)", 120));
    ASSERT_TRUE(outcome.contains("value")) << outcome.dump();
    const auto& value = outcome["value"];
    EXPECT_EQ(value["errors"], 0) << value["firstError"];
    EXPECT_EQ(value["ended"], 5000);
    // Effects that ended and were collected give their buffers and nodes back: at no point does
    // the budget hold anywhere near all 5,000 effects (without collection it would, and the node
    // table would run out after 682).
    ASSERT_GT(value["perEffect"].get<double>(), 0.0);
    EXPECT_LT(value["peak"].get<double>(), 2000.0 * value["perEffect"].get<double>()) << value.dump();
}

TEST(WebAudioLibraries, HowlerSpritesMatchChromium) {
    const std::string howler = library("howler/dist/howler.js");
    ASSERT_FALSE(howler.empty());
    AudioRealm audio;
    (void)audio.eval("pageGlobals(); 1");
    (void)audio.realm->evaluate(howler, "howler.js");
    const std::string cases = readFile(kDir + "/cases/howler.cases.js");
    const std::string body = cases.substr(cases.find("//# case sprites") + 16);
    const auto expected = nlohmann::json::parse(readFile(kDir + "/expectations/howler.json"))["cases"]["sprites"];
    EXPECT_EQ(nlohmann::json::parse(audio.run(body, 60)), nlohmann::json::parse(expected.get<std::string>()));
}

} // namespace
} // namespace tovarin::web_audio
