// The Web Audio binding and its embedded script in a real realm with the events module: the
// library cases recorded from Chromium, and the binding's own contract (globals, branding,
// promises, ended events, close).

#include "AudioTestRealm.h"

#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tovarin::web_audio {
namespace {

using testing::AudioRealm;
using testing::readFile;
const std::string kDir = TOVARIN_WEB_AUDIO_TEST_DIR;

using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

// Splits a case table into pairs of name and script body, in file order. A marker line opens a
// case and the lines up to the next marker become its body; lines before the first marker are
// dropped. A missing file reads as empty and gives no cases, which the callers' size check is
// there to catch.
std::vector<std::pair<std::string, std::string>> loadCases(const std::string& table) {
    std::vector<std::pair<std::string, std::string>> cases;
    std::istringstream lines(readFile(kDir + "/cases/" + table + ".cases.js"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("//# case ")) {
            // The marker, with its trailing space, is 9 characters long. All that follows it is
            // the name, which has to equal a key in the expectations exactly.
            cases.emplace_back(line.substr(9), "");
        } else if (!cases.empty()) {
            cases.back().second += line + "\n";
        }
    }
    return cases;
}

// Each expected outcome is a string that itself holds JSON, so both sides are parsed before they
// are compared: key order and spacing do not count, values and array order do.
TEST(WebAudioScript, LibraryCasesMatchChromium) {
    const auto expectations =
        nlohmann::json::parse(readFile(kDir + "/expectations/library-paths.json"))["cases"];
    const auto cases = loadCases("library-paths");
    // Catches a case added to one file and not to the other, before any case runs.
    ASSERT_EQ(cases.size(), expectations.size());
    for (const auto& [name, body] : cases) {
        // A fresh realm for each case, so globals, contexts and audio budget used by one cannot
        // affect the next.
        AudioRealm audio;
        EXPECT_EQ(nlohmann::json::parse(audio.run(body)), nlohmann::json::parse(expectations[name].get<std::string>()))
            << name;
    }
}

// A game's load and level end: every sound decoded at once (queued within the audio budget, none
// refused by count), two hundred suspend and resume calls left unawaited (all settle, the last
// wins), a second close refused, decodes pending at close ending as they would have, decodes asked
// of a closed context, and buffers read, written and played after their context closed.
TEST(WebAudioScript, LifecycleCasesMatchChromium) {
    const auto expectations = nlohmann::json::parse(readFile(kDir + "/expectations/lifecycle.json"))["cases"];
    const auto cases = loadCases("lifecycle");
    ASSERT_EQ(cases.size(), expectations.size());
    for (const auto& [name, body] : cases) {
        AudioRealm audio;
        // A case that times out makes the parse throw, which ends the test before the remaining
        // cases run; a plain mismatch lets the loop go on.
        EXPECT_EQ(nlohmann::json::parse(audio.run(body)),
                  nlohmann::json::parse(expectations[name].get<std::string>()))
            << name;
    }
}

// AudioBuffers made without a context: the options' range errors as Chromium words them, and a
// made buffer read, written and played in a context.
TEST(WebAudioScript, ConstructedBuffersMatchChromium) {
    const auto expectations =
        nlohmann::json::parse(readFile(kDir + "/expectations/audio-buffer.json"))["cases"];
    const auto cases = loadCases("audio-buffer");
    ASSERT_EQ(cases.size(), expectations.size());
    for (const auto& [name, body] : cases) {
        AudioRealm audio;
        EXPECT_EQ(nlohmann::json::parse(audio.run(body)),
                  nlohmann::json::parse(expectations[name].get<std::string>()))
            << name;
    }
}

TEST(WebAudioScript, GlobalsAndConstructorsFollowTheInterfaceRules) {
    AudioRealm audio;
    // The bootstrap global must be gone once the binding is installed, so that scripts do not see
    // it.
    EXPECT_EQ(audio.eval("typeof __webAudioBootstrap"), "undefined");
    // Each interface must be a writable, non-enumerable, configurable global whose prototype
    // carries its own name as toStringTag, which joins to 'true,false,true,true'. One deviation
    // turns the first word into false. The 0 is AudioContext.length, as its options argument is
    // optional.
    EXPECT_EQ(audio.eval(R"(
      ['AudioContext', 'BaseAudioContext', 'AudioNode', 'AudioParam', 'AudioBuffer', 'AudioBufferSourceNode',
       'AudioDestinationNode', 'AudioListener', 'GainNode', 'PannerNode', 'StereoPannerNode', 'OscillatorNode',
       'BiquadFilterNode', 'DynamicsCompressorNode', 'ConvolverNode', 'WaveShaperNode',
       'MediaElementAudioSourceNode'].map((n) => {
        const d = Object.getOwnPropertyDescriptor(globalThis, n);
        return [d.writable, d.enumerable, d.configurable, globalThis[n].prototype[Symbol.toStringTag] === n].join();
      }).every((t) => t === 'true,false,true,true') + ' ' + AudioContext.length)"),
              "true 0");
    // Each of the eight calls pushes its error, or 'none' if it did not throw, so an unexpected
    // success shows at its own position. The result is compared as raw text, so the wording of the
    // messages counts. Calling createGain on a plain object covers the receiver check; the last
    // three calls cover options that are no dictionary and bad values inside one.
    EXPECT_EQ(
        audio.run(R"(
      const names = [];
      for (const f of [() => new BaseAudioContext(), () => new AudioBuffer(), () => new AudioParam(),
                       () => new AudioNode(), () => AudioContext.prototype.createGain.call({}),
                       () => new AudioContext(5), () => new AudioContext({ latencyHint: 'fast' }),
                       () => new AudioContext({ sampleRate: 'x' })]) {
        try { f(); names.push('none'); } catch (e) { names.push(e.name + ': ' + e.message); }
      }
      return names;)"),
        R"({"value":["TypeError: Illegal constructor",)"
        R"("TypeError: Failed to construct 'AudioBuffer': 1 argument required, but only 0 present.",)"
        R"("TypeError: Illegal constructor","TypeError: Illegal constructor",)"
        R"("TypeError: Illegal invocation on AudioContext","TypeError: AudioContext options must be a dictionary",)"
        R"("TypeError: Invalid latencyHint","TypeError: Invalid sampleRate"]})");
}

// 17179869184 is 2 to the power of 34: in 32-bit samples that is 64 GiB, and a length cut to 32
// bits would become 0 and never strain the budget. Only the start of the message is compared, so
// what follows the bracket may vary.
TEST(WebAudioScript, NativeErrorsArriveBrandedAndPromisesSettle) {
    AudioRealm audio;
    // The second close is asked for before the first is awaited; it must be refused while the
    // first still resolves. The fields come out in the order they are assigned, and the text
    // comparison relies on that.
    EXPECT_EQ(audio.run(R"(
      const ctx = new AudioContext();
      const out = {};
      try { ctx.createBuffer(1, 17179869184, 48000); } catch (e) {
        out.quota = [e instanceof DOMException, e.name, e.message.startsWith("The realm's audio buffer budget is exhausted (")];
      }
      out.resume = await ctx.resume().then(() => ctx.state);
      const close = ctx.close();
      out.secondClose = await ctx.close().then(() => 'resolved', (e) => e.name);
      await close;
      out.afterClose = [ctx.state, errorName(() => ctx.createGain())];
      out.resumeClosed = await ctx.resume().then(() => 'resolved', (e) => e.name);
      return out;)"),
              R"({"value":{"quota":[true,"QuotaExceededError",true],)"
              R"("resume":"running","secondClose":"InvalidStateError",)"
              R"("afterClose":["closed","InvalidStateError"],"resumeClosed":"InvalidStateError"}})");
}

// Covers three ways to end: source 0 plays out its buffer, 480 / 48000 = 10 ms; source 1 is
// stopped right after its start; source 2 gets a duration of 0.001 s, 48 frames. All three are
// started before resume().
TEST(WebAudioScript, SourcesEndOnceAndStopNoFurtherWork) {
    AudioRealm audio;
    // After the third event the script waits 50 ms more, so a source that ended twice would add a
    // fourth entry. Sorting by index keeps the order in which the sources end out of the check.
    EXPECT_EQ(audio.run(R"(
      const ctx = new AudioContext();
      const buffer = ctx.createBuffer(1, 480, 48000);
      const ended = [];
      const sources = [0, 1, 2].map((i) => {
        const s = ctx.createBufferSource();
        s.buffer = buffer;
        s.connect(ctx.destination);
        s.onended = (e) => ended.push([i, e.type, e.target === s]);
        return s;
      });
      sources[0].start();
      sources[1].start();
      sources[1].stop();
      sources[2].start(0, 0, 0.001);
      await ctx.resume();
      for (const end = Date.now() + 20000; ended.length < 3 && Date.now() < end;) await new Promise((r) => setTimeout(r, 5));
      await new Promise((r) => setTimeout(r, 50));
      ended.sort((a, b) => a[0] - b[0]);
      return ended;)"),
              R"({"value":[[0,"ended",true],[1,"ended",true],[2,"ended",true]]})");
    // The listener and the three sources, which the script still holds.
    EXPECT_EQ(audio.binding().liveNodeRecordCount(), 4u);
}

// The last field reads "resolved" because a decode pending when close() is called still completes.
// The byte length is read directly after the decode call and must be 0, so the buffer is detached
// at once and not when decoding finishes. Eight zero bytes fail with an EncodingError, while a
// Uint8Array, which is not an ArrayBuffer, gives a TypeError.
TEST(WebAudioScript, DecodeFailuresAreReportedAndCloseWaitsForWhatIsPending) {
    AudioRealm audio;
    EXPECT_EQ(
        audio.run(R"(
      const ctx = new AudioContext();
      const bad = await ctx.decodeAudioData(new ArrayBuffer(8)).then(() => 'resolved', (e) => [e.name, e instanceof DOMException]);
      const view = await ctx.decodeAudioData(new Uint8Array(4)).then(() => 'resolved', (e) => e.name);
      const bytes = wave([1, 2, 3], 48000);
      const pending = ctx.decodeAudioData(bytes);
      const detached = bytes.byteLength;
      await ctx.close();
      const aborted = await pending.then(() => 'resolved', (e) => e.name);
      return { bad, view, detached, aborted };)"),
        R"({"value":{"bad":["EncodingError",true],"view":"TypeError","detached":0,"aborted":"resolved"}})");
    // The diagnostic sink appends under the same mutex. The lock is declared after audio, so it is
    // released before the realm is destroyed, and a diagnostic sent during that cannot block on
    // it.
    const std::lock_guard lock(audio.diagnostics->mutex);
    bool reported = false;
    for (const auto& d : audio.diagnostics->records) {
        if (d.cause == "web-audio-decode-malformed") {
            reported = true;
            EXPECT_EQ(d.moduleName, "web-audio");
            EXPECT_EQ(d.severity, js_runtime::DiagnosticSeverity::Warning);
        }
    }
    EXPECT_TRUE(reported);
}

// At 32,000 Hz FastBackend gives 256 / 32000 = 0.008 s and 1256 / 32000 = 0.03925 s. After close()
// the base latency keeps its value and the output latency reads 0.
TEST(WebAudioScript, LatenciesAreTheOutputsAndAClosedContextKeepsOnlyItsBase) {
    AudioRealm audio;
    // Both getters have to sit on AudioContext.prototype, be absent from
    // BaseAudioContext.prototype, and throw when called on a foreign object.
    EXPECT_EQ(audio.run(R"(
      const ctx = new AudioContext({ sampleRate: 32000 });
      const open = [ctx.baseLatency, ctx.outputLatency];
      await ctx.close();
      const own = ['baseLatency', 'outputLatency'].map((name) => [
        typeof Object.getOwnPropertyDescriptor(AudioContext.prototype, name).get,
        Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, name) === undefined]);
      let foreign = '';
      try { Object.getOwnPropertyDescriptor(AudioContext.prototype, 'outputLatency').get.call({}); }
      catch (e) { foreign = e.name + ': ' + e.message; }
      return { open, closed: [ctx.baseLatency, ctx.outputLatency], own, foreign };)"),
              R"({"value":{"open":[0.008,0.03925],"closed":[0.008,0],"own":[["function",true],["function",true]],)"
              R"("foreign":"TypeError: Illegal invocation on AudioContext"}})");
}

TEST(WebAudioScript, DroppedNodesLeaveRoomWithoutWaitingForTheCollector) {
    // Eight times the node table in nodes and chains the script makes and drops, a turn of 1,000
    // at a time, beside nodes it keeps; no collection is asked for by the script.
    AudioRealm audio;
    // The made counter counts maker calls, not nodes: two of the five makers create two nodes, so
    // a turn makes 1,400 and sixteen turns 22,400. The zero timeout ends each turn. Multiples of
    // 1/64 are exact in 32-bit floats, so a kept gain that reads anything else has lost its state.
    const auto outcome = nlohmann::json::parse(audio.run(R"(
      const ctx = new AudioContext();
      const kept = [];
      for (let i = 0; i < 64; i++) {
        const g = ctx.createGain();
        g.gain.value = i / 64;
        g.connect(ctx.destination);
        kept.push(g);
      }
      let made = 0, error = '';
      const makers = [
        () => ctx.createGain(),
        () => ctx.createBufferSource(),
        () => { const o = ctx.createOscillator(); o.connect(ctx.createBiquadFilter()).connect(ctx.destination); },
        () => { const p = ctx.createStereoPanner(); ctx.createGain().connect(p); p.connect(kept[0]); },
        () => ctx.createPanner(),
      ];
      for (let turn = 0; turn < 16 && error === ''; turn++) {
        try {
          for (let i = 0; i < 1000; i++) { makers[i % makers.length](); made++; }
        } catch (e) {
          error = e.name + ': ' + e.message;
        }
        await new Promise((r) => setTimeout(r, 0));
      }
      const values = kept.map((g, i) => g.gain.value === Math.fround(i / 64));
      kept[1].connect(kept[2]);
      return { made, error, keptValues: values.every((v) => v), keptLive: kept.length };)", 60));
    ASSERT_TRUE(outcome.contains("value")) << outcome.dump();
    EXPECT_EQ(outcome["value"]["error"], "");
    EXPECT_EQ(outcome["value"]["made"], 16000);
    EXPECT_EQ(outcome["value"]["keptValues"], true);
    // The 64 kept gains are the least that can be alive; a count under 2,048 shows that dropped
    // nodes give up their records.
    EXPECT_GE(audio.binding().liveNodeRecordCount(), 64u);
    EXPECT_LT(audio.binding().liveNodeRecordCount(), 2048u);
}

TEST(WebAudioScript, NodesDroppedWithinOneTaskLeaveRoom) {
    // Eight times the node table made and dropped in one task, with no turn of the loop between,
    // beside nodes made before and during the task that the script keeps and uses afterwards.
    AudioRealm audio;
    // The script awaits nothing, so room has to be made while the loop is still running. keep()
    // reads kept.length before the push, so each gain holds its own index / 128. The connect and
    // the scheduled value at the end show that kept nodes can still be used.
    const auto outcome = nlohmann::json::parse(audio.run(R"(
      const ctx = new AudioContext();
      const kept = [];
      const keep = () => {
        const g = ctx.createGain();
        g.gain.value = kept.length / 128;
        g.connect(ctx.destination);
        kept.push(g);
      };
      for (let i = 0; i < 64; i++) keep();
      const makers = [
        () => ctx.createGain(),
        () => { const g = ctx.createGain(); g.gain.value = 0.5; g.connect(kept[3]); },
        () => ctx.createOscillator().connect(ctx.createBiquadFilter()),
        () => ctx.createBufferSource(),
      ];
      let made = 0, error = '';
      try {
        for (let i = 0; i < 16000; i++) {
          makers[i % makers.length]();
          made++;
          if (i % 250 === 0) keep();
        }
      } catch (e) {
        error = e.name + ': ' + e.message;
      }
      const values = kept.map((g, i) => g.gain.value === Math.fround(i / 128));
      kept[1].connect(kept[2]);
      kept[kept.length - 1].gain.setValueAtTime(0.25, 0);
      return { made, error, kept: kept.length, keptValues: values.every((v) => v) };)", 60));
    ASSERT_TRUE(outcome.contains("value")) << outcome.dump();
    EXPECT_EQ(outcome["value"]["error"], "");
    EXPECT_EQ(outcome["value"]["made"], 16000);
    // 64 made up front, and one more at each i divisible by 250: 16000 / 250 = 64.
    EXPECT_EQ(outcome["value"]["kept"], 128);
    EXPECT_EQ(outcome["value"]["keptValues"], true);
    EXPECT_GE(audio.binding().liveNodeRecordCount(), 128u);
    EXPECT_LT(audio.binding().liveNodeRecordCount(), 2048u);
}

TEST(WebAudioScript, ClosedBindingRefusesEveryNative) {
    AudioRealm audio;
    (void)audio.eval("globalThis.ctx = new AudioContext(); globalThis.g = ctx.createGain(); 1");
    // Called twice to check that close can be repeated; TestAudioModule::teardown calls it on the
    // binding as well.
    audio.binding().close(audio.realm.get());
    audio.binding().close(audio.realm.get());
    EXPECT_EQ(audio.binding().pendingDecodeCount(), 0u);
    // The gain node was made before the close and the script still holds it, so the error has to
    // come from setting the value, not from making the node.
    EXPECT_EQ(audio.eval("try { g.gain.value = 1; 'none' } catch (e) { e.name + ': ' + e.message }"),
              "InvalidStateError: The audio host module is closed");
}


// Drives the events module's audio hooks with plain objects in place of real elements:
// setAudioElementState is given a function that returns an element's media object, and the test
// reads the results back from that object.
TEST(WebAudioScript, AudioElementsPlayThroughTheMediaBridge) {
    AudioRealm audio;
    audio.realm->setGlobal("__events", web_events::webEventsInternals(*audio.realm));
    // The stub fetch answers with 4,800 samples at 48,000 Hz, hence the duration of 0.1. It is
    // called four times: once for music.wav, once for missing.wav, whose false ok leads to
    // NotSupportedError, and twice for other.wav, where reload replaces the first load and rejects
    // it with AbortError. A seek before play moves currentTime without starting playback. The last
    // element is loaded but never played, so its time is 0.
    EXPECT_EQ(audio.run(R"(
      const events = __events;
      events.setAudioElementState((element) => element.media);
      let fetches = 0;
      globalThis.fetch = async (url) => {
        fetches++;
        const samples = new Array(4800).fill(1000);
        return { ok: url !== 'missing.wav', headers: { get: () => null }, arrayBuffer: async () => wave(samples, 48000) };
      };
      class Element extends EventTarget {
        constructor(src) {
          super();
          this.src = src;
          this.media = { src, currentTime: 0, duration: NaN, paused: true, ended: false, loop: false, readyState: 0,
                         volume: 1, muted: false };
        }
      }
      const element = new Element('music.wav');
      const seen = [];
      for (const type of ['loadedmetadata', 'canplaythrough', 'ended']) element.addEventListener(type, () => seen.push(type));
      const op = (el, name, ...args) => events.audioMedia(el, el.media, name, ...args);
      op(element, 'seek', 0.05);
      const seekedIdle = element.media.currentTime;
      element.media.currentTime = 0;
      element.media.paused = false;
      await op(element, 'play');
      const playing = { readyState: element.media.readyState, duration: element.media.duration };
      for (const end = Date.now() + 20000; !element.media.ended && Date.now() < end;) await new Promise((r) => setTimeout(r, 2));
      const ended = { ended: element.media.ended, paused: element.media.paused, time: element.media.currentTime };
      const missing = new Element('missing.wav');
      missing.media.paused = false;
      const refused = await op(missing, 'play').then(() => 'played', (e) => e.name);
      const other = new Element('other.wav');
      const first = op(other, 'load');
      const second = op(other, 'reload');
      const replaced = await first.then(() => 'loaded', (e) => e.name + ': ' + e.message);
      await second;
      return { seekedIdle, playing, ended, seen, refused, replaced, fetches, time: op(other, 'time') };)"),
              R"({"value":{"seekedIdle":0.05,"playing":{"readyState":4,"duration":0.1},)"
              R"("ended":{"ended":true,"paused":true,"time":0.1},"seen":["loadedmetadata","canplaythrough","ended"],)"
              R"("refused":"NotSupportedError","replaced":"AbortError: Media load replaced","fetches":4,"time":0}})");
}

} // namespace
} // namespace tovarin::web_audio
