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
      let ended = 0, errors = 0, firstError = '';
      const used = [];
      for (let i = 0; i < 5000; i++) {
        try {
          zzfx(...[, 0, 220 + (i % 50) * 10, 0, 0, 0.01]).onended = () => { ended++; };
        } catch (e) {
          if (errors++ === 0) firstError = e.name + ': ' + e.message;
        }
        if (i % 25 === 24) await new Promise((r) => setTimeout(r, 1));
        if (i % 1000 === 999) used.push(globalThis.__audioBudgetUsed());
      }
      for (let i = 0; i < 4000 && ended < 5000; i++) await new Promise((r) => setTimeout(r, 1));
      return { ended, errors, firstError, used };)", 120));
    ASSERT_TRUE(outcome.contains("value")) << outcome.dump();
    const auto& value = outcome["value"];
    EXPECT_EQ(value["errors"], 0) << value["firstError"];
    EXPECT_EQ(value["ended"], 5000);
    // Effects that ended and were collected give their buffers back: the budget in use does not
    // grow with the number of effects played.
    const auto& used = value["used"];
    ASSERT_EQ(used.size(), 5u);
    EXPECT_GT(used[0].get<double>(), 0.0);
    EXPECT_LT(used[4].get<double>(), 2.5 * used[0].get<double>()) << used.dump();
}

TEST(WebAudioLibraries, HowlerSpritesPlayLoopStopAndUnload) {
    const std::string howler = library("howler/dist/howler.js");
    ASSERT_FALSE(howler.empty());
    AudioRealm audio;
    // The page globals howler looks at; it loads data: URIs itself and plays through Web Audio.
    (void)audio.eval(R"(
      globalThis.window = globalThis;
      globalThis.location = { protocol: 'https:', href: 'https://game.invalid/' };
      globalThis.navigator = { userAgent: 'Tovarin', vendor: '', platform: 'Linux', appVersion: '' };
      globalThis.document = { addEventListener() {}, removeEventListener() {} };
      globalThis.Audio = class { canPlayType() { return 'probably'; } };
      const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
      globalThis.btoa = (text) => {
        let out = '';
        for (let i = 0; i < text.length; i += 3) {
          const n = (text.charCodeAt(i) << 16) | ((text.charCodeAt(i + 1) || 0) << 8) | (text.charCodeAt(i + 2) || 0);
          out += digits[n >> 18] + digits[(n >> 12) & 63] + (i + 1 < text.length ? digits[(n >> 6) & 63] : '=') +
            (i + 2 < text.length ? digits[n & 63] : '=');
        }
        return out;
      };
      globalThis.atob = (text) => {
        let out = '';
        const clean = text.replace(/=+$/, '');
        for (let i = 0; i < clean.length; i += 4) {
          const n = (digits.indexOf(clean[i]) << 18) | (digits.indexOf(clean[i + 1]) << 12) |
            ((digits.indexOf(clean[i + 2]) & 63) << 6) | (digits.indexOf(clean[i + 3]) & 63);
          out += String.fromCharCode(n >> 16);
          if (i + 2 < clean.length) out += String.fromCharCode((n >> 8) & 255);
          if (i + 3 < clean.length) out += String.fromCharCode(n & 255);
        }
        return out;
      };
      1)");
    (void)audio.realm->evaluate(howler, "howler.js");
    const auto outcome = nlohmann::json::parse(audio.run(R"(
      try {
      const tone = [];
      for (let i = 0; i < 48000; i++) tone.push(Math.round(8000 * Math.sin(i / 10)));
      const bytes = new Uint8Array(wave(tone, 48000));
      let binary = '';
      for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
      const log = [];
      const sound = new Howl({
        src: ['data:audio/wav;base64,' + btoa(binary)], format: ['wav'],
        sprite: { blip: [0, 100], blop: [200, 100], hum: [400, 200, true] },
        onloaderror: (id, e) => log.push('loaderror ' + e),
        onplayerror: (id, e) => log.push('playerror ' + e),
      });
      await new Promise((resolve) => sound.once('load', resolve));
      const ends = { blip: 0, blop: 0, hum: 0 };
      const ids = {};
      sound.on('end', (id) => { for (const k in ids) if (ids[k].includes(id)) ends[k]++; });
      ids.blip = [sound.play('blip')];
      ids.blop = [sound.play('blop')];
      ids.hum = [sound.play('hum')];
      for (let i = 0; i < 4000 && ends.blip < 1; i++) await new Promise((r) => setTimeout(r, 2));
      ids.blip.push(sound.play('blip'));
      for (let i = 0; i < 4000 && (ends.blip < 2 || ends.hum < 2); i++) await new Promise((r) => setTimeout(r, 2));
      const looping = sound.playing(ids.hum[0]);
      sound.stop(ids.hum[0]);
      const stopped = !sound.playing(ids.hum[0]);
      const state = sound.state();
      sound.unload();
      return { log, blip: ends.blip, blop: ends.blop, humLooped: ends.hum >= 2, looping, stopped, state,
               after: sound.state(), howls: Howler._howls.length, context: Howler.ctx.state };
      } catch (e) { return e.stack; })", 60));
    EXPECT_EQ(outcome, nlohmann::json::parse(
                           R"({"value":{"log":[],"blip":2,"blop":1,"humLooped":true,"looping":true,"stopped":true,)"
                           R"("state":"loaded","after":"unloaded","howls":0,"context":"running"}})"));
}

} // namespace
} // namespace tovarin::web_audio
