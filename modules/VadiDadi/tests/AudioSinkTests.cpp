// Games that play sound through audio libraries from npm, booted in a real game host whose audio
// goes to the system device: a PulseAudio daemon of the test's own with a null sink, whose monitor
// is recorded and read as sounds (onsets within their phase, lengths, levels per channel). Chromium
// played the same pages into a sink of its own (WebAudio/tests/sink/record.mjs); the sounds must
// match within 10 ms and 1 dB.

#include "ProviderHostFixture.h"
#include "TestBundles.h"
#include "support/PulseAudioServer.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace tovarin::game_host::test {
namespace {

const std::filesystem::path kSinkDir = TOVARIN_WEB_AUDIO_SINK_DIR;
const std::filesystem::path kLibraries = TOVARIN_WEB_AUDIO_LIBRARIES;

std::string text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The page's scripts in the order the recorder loads them, as one entry script.
std::string pageScript(const std::string& page) {
    const std::string body = text(kSinkDir / page);
    std::string script = text(kSinkDir / ".." / "cases" / "harness.js") + "\n" + text(kSinkDir / "runner.js") + "\n";
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("//# requires ")) {
            continue;
        }
        std::istringstream words(line.substr(13));
        std::string path;
        std::string mode;
        words >> path >> mode;
        const std::filesystem::path file = kLibraries / path;
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << file << " is missing: run tools/setup.sh";
            return {};
        }
        std::string library = text(file);
        if (mode == "as-script") {
            // An ES module's exports become globals of the classic script.
            for (std::size_t at = 0; (at = library.find("export ", at)) != std::string::npos;) {
                if (at == 0 || library[at - 1] == '\n') {
                    library.erase(at, 7);
                } else {
                    at += 7;
                }
            }
        }
        script += library + "\n";
    }
    return script + body + "\nrunSinkCase();\nPromise.resolve();\n";
}

class CaptureBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit CaptureBacking(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(bytes_.data()); }
    [[nodiscard]] std::size_t size() const override { return bytes_.size() - bytes_.size() % 8; }

private:
    std::string bytes_;
};

// A bare realm for the test's own scripts.
struct ScriptRealm {
    ScriptRealm() {
        js_runtime::RealmOptions options;
        options.name = "sink-test";
        realm = runtime.createRealm(std::move(options));
    }
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm;
};

// The sounds of a capture as analysis.js reads them.
nlohmann::json analyse(std::string capture) {
    ScriptRealm script;
    js_runtime::Realm& realm = *script.realm;
    (void)realm.evaluate(text(kSinkDir / "analysis.js"), "analysis.js");
    realm.setGlobal("capture", realm.createExternalArrayBuffer(std::make_shared<CaptureBacking>(std::move(capture))));
    return nlohmann::json::parse(realm.toString(
        realm.evaluate("JSON.stringify(analyseCapture(new Float32Array(capture), 48000))", "analyse.js")));
}

// The files the page declares in `sinkAssets`, made by the page's own code as the recorder makes
// them.
std::vector<std::pair<std::string, std::string>> pageAssets(const std::string& page) {
    ScriptRealm script;
    js_runtime::Realm& realm = *script.realm;
    (void)realm.evaluate(text(kSinkDir / ".." / "cases" / "harness.js"), "harness.js");
    (void)realm.evaluate(text(kSinkDir / page), page);
    const nlohmann::json assets = nlohmann::json::parse(realm.toString(realm.evaluate(
        "JSON.stringify(Object.entries(globalThis.sinkAssets || {}).map(([name, make]) => "
        "[name, Array.from(new Uint8Array(make()))]))",
        "assets.js")));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& asset : assets) {
        std::string bytes;
        for (const auto& b : asset[1]) {
            bytes.push_back(static_cast<char>(b.get<int>()));
        }
        out.emplace_back(asset[0].get<std::string>(), std::move(bytes));
    }
    return out;
}

class AudioSinkTest : public ProviderHostTest {
protected:
    void SetUp() override {
        pulse_ = std::make_unique<audio_test::PulseAudioServer>();
        ASSERT_TRUE(pulse_->error().empty()) << pulse_->error();
        // The device's stream keeps 40 ms queued, so that on a loaded machine a late period leaves
        // no gap in the sink. The null sink takes about a quarter of that at a time, and the
        // context's clock moves in steps of what it takes: at 40 ms those are 10 ms, one device
        // period.
        setenv("PULSE_LATENCY_MSEC", "40", 1);
        ProviderHostTest::SetUp();
    }
    void TearDown() override {
        ProviderHostTest::TearDown();
        unsetenv("PULSE_LATENCY_MSEC");
        pulse_.reset();
    }

    // Plays the page as a game into the sink and returns its outcome and the sounds heard.
    std::pair<nlohmann::json, nlohmann::json> play(const std::string& page) {
        const std::string script = pageScript(page + ".page.js");
        if (script.empty()) {
            return {};
        }
        bundle_loader::testing::TestBundle source =
            bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
        source.setFile("index.html", "<!doctype html><html><head><title>sink</title></head><body></body></html>\n");
        source.setFile("main.js", script);
        for (const auto& [name, bytes] : pageAssets(page + ".page.js")) {
            source.addAsset(name, bytes, "audio/wav", "audio");
        }
        const std::filesystem::path from = dir_ / ("source-" + page);
        source.write(from);
        const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
        auto installed = installer.install(from, bundle_loader::BundleInstallSource::copy);
        EXPECT_TRUE(installed) << installed.error().message;
        if (!installed) {
            return {};
        }
        const std::string capture = pulse_->directory() + "/" + page + ".raw";
        EXPECT_TRUE(pulse_->startRecording(capture));
        // parec takes a moment to connect: the game starts once the capture grows.
        EXPECT_TRUE(audio_test::waitFor([&] {
            return std::filesystem::exists(capture) && std::filesystem::file_size(capture) > 48000 * 8 / 5;
        })) << "parec records nothing";
        startHost(installed->bundle);
        bool done = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && host_->state() != VadiDadiState::Failed && std::chrono::steady_clock::now() < end) {
            advance();
            done = provider_->realm() != nullptr && evaluated("globalThis.caseDone === true") == "true";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(done) << (host_->failure() ? host_->failure()->message : std::string("the page did not finish"));
        const nlohmann::json outcome = done ? nlohmann::json::parse(evaluated("JSON.stringify(caseLog)")) : nlohmann::json();
        // The sink plays what the device was given a moment later.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             std::chrono::steady_clock::now() < until;) {
            advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopHost();
        pulse_->stopRecording();
        return {outcome, analyse(text(capture))};
    }

    void expectAsChromium(const std::string& page) {
        SCOPED_TRACE(page);
        const nlohmann::json expected =
            nlohmann::json::parse(text(kSinkDir / ".." / "expectations" / "sink.json")).at("cases").at(page);
        const auto [outcome, phases] = play(page);
        EXPECT_EQ(outcome, expected.at("outcome"));
        const nlohmann::json& want = expected.at("phases");
        ASSERT_EQ(phases.size(), want.size()) << "heard " << phases.dump() << "\nChromium " << want.dump();
        for (std::size_t p = 0; p < want.size(); ++p) {
            ASSERT_EQ(phases[p].size(), want[p].size()) << "phase " << p << ": heard " << phases[p].dump()
                                                        << "\nChromium " << want[p].dump();
            for (std::size_t s = 0; s < want[p].size(); ++s) {
                const nlohmann::json& got = phases[p][s];
                const nlohmann::json& w = want[p][s];
                const auto near = [&](const char* key, double tolerance) {
                    EXPECT_LE(std::fabs(got.at(key).get<double>() - w.at(key).get<double>()), tolerance)
                        << key << " of sound " << s << " in phase " << p << ": heard " << got.dump() << ", Chromium "
                        << w.dump();
                };
                near("at", 10.0);
                near("length", 10.0);
                near("left", 1.0);
                near("right", 1.0);
            }
        }
    }

    std::unique_ptr<audio_test::PulseAudioServer> pulse_;
};

TEST_F(AudioSinkTest, HowlerSpritesSoundAsInChromium) { expectAsChromium("howler"); }

TEST_F(AudioSinkTest, ZzfxEffectsSoundAsInChromium) { expectAsChromium("zzfx"); }

// Phaser on a canvas: its loader decodes the sound and `sound.add(key).play()` plays it, three times.
TEST_F(AudioSinkTest, PhaserSoundsSoundAsInChromium) { expectAsChromium("phaser"); }

// A music track of the game's files in an <audio> element, played as it is and then through
// createMediaElementSource into a gain.
TEST_F(AudioSinkTest, AudioElementTrackSoundsAsInChromium) { expectAsChromium("audio"); }

// A looped sound through a lowpass put on the master bus while it plays and taken off again, and a
// playing source unplugged for a while and plugged in again.
TEST_F(AudioSinkTest, RewiringWhileSoundsPlaySoundsAsInChromium) { expectAsChromium("rewire"); }

// Two contexts open at once at two rates, each on a device stream of its own.
TEST_F(AudioSinkTest, TwoContextsAtOnceSoundAsInChromium) { expectAsChromium("contexts"); }

// Three fresh contexts one after another, each starting a burst the moment it is made: the clock
// moves and the burst ends as soon as in Chromium, however long the device takes to open.
TEST_F(AudioSinkTest, FreshContextsRunTheirClockAndEndTheirFirstSoundsAsInChromium) {
    expectAsChromium("fresh");
}

} // namespace
} // namespace tovarin::game_host::test
