// Real games on the player's whole road (its staging or the publishing tool's build, the real
// installer, the game host over the real provider, the compositor on lavapipe into a window under
// a private Xvfb): the two built-in games, the 2048 and the Tetris from npm, each played by the
// steps of game-pixels/games.json under the clock of game-pixels/clock.js, and the window's pixels
// at each shot held against Chromium's screen for the same steps (game-pixels/record.mjs) within
// the reference tolerance of the page pixel tests. Each shot also prints the share of pixels within
// tolerance and the worst 16 x 16 block.

#include "CompositorTestSupport.h"
#include "xvfb/PrivateXvfb.h"
#include "ProviderHostFixture.h"
#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/testing/TestPeers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::game_host::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace pixels = dom_compositor::test;

const fs::path kHere = TOVARIN_GAME_PIXELS_DIR;
const fs::path kLibrary = TOVARIN_PLAYER_LIBRARY_DIR;
const fs::path kDeps = TOVARIN_DEPS_DIR;
// How long the page's own CSS animations are let run before a shot, as the recorder waits.
constexpr auto kSettle = std::chrono::milliseconds(1000);

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const json& games() {
    static const json file = json::parse(fileText(kHere / "games.json"));
    return file;
}

const json& game(const std::string& name) {
    for (const json& each : games().at("games")) {
        if (each.at("name") == name) {
            return each;
        }
    }
    throw std::runtime_error("games.json names no game " + name);
}

fs::path source(const std::string& name) {
    const std::size_t colon = name.find(':');
    const std::string where = name.substr(0, colon);
    const std::string path = name.substr(colon + 1);
    return where == "library" ? kLibrary / path : kDeps / path;
}

// Sets the clock of clock.js up before any of the game's scripts runs.
class GameClockModule final : public js_runtime::HostModule {
public:
    std::string_view name() const override { return "test-game-clock"; }
    std::span<const std::string_view> dependencies() const override { return kDependencies; }
    std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override {
        (void)realm.evaluate(fileText(kHere / "clock.js"), "tovarin-test://clock.js");
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}

private:
    static constexpr std::array<std::string_view, 1> kDependencies{dom_core::DomCoreHostModule::ModuleName};
};

class GamePixels : public ProviderHostTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        // Room for the largest game's window.
        ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x1024x24"));
        viewportWidth_ = game(GetParam()).at("width").get<std::int32_t>();
        viewportHeight_ = game(GetParam()).at("height").get<std::int32_t>();
        ProviderHostTest::SetUp();
    }

    // The game as the player installs it: staged by stage.py from its folder (with the folders
    // it is served beside), then installed by the real installer.
    std::shared_ptr<const bundle_loader::InstalledBundle> install(const json& description) {
        const fs::path folder = dir_ / "folder";
        fs::copy(source(description.at("folder")), folder, fs::copy_options::recursive);
        const json with = description.value("with", json::object());
        for (const auto& [at, from] : with.items()) {
            fs::copy(source(from.get<std::string>()), folder / at, fs::copy_options::recursive);
        }
        const std::string kind = description.at("kind");
        if (kind == "web") {
            std::ofstream(folder / "tovarin-game.json") << json{
                {"id", description.at("id")},
                {"title", description.at("name")},
                {"version", "1.0.0"}}.dump();
        }
        const fs::path staged = dir_ / "staged";
        const std::string command = "python3 '" + (kHere / "stage.py").string() + "' " + kind + " '" +
                                    folder.string() + "' '" + staged.string() + "' > '" +
                                    (dir_ / "stage.log").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << fileText(dir_ / "stage.log");
        const bundle_loader::BundleInstaller installer(
            bundle_loader::testing::testInstallerOptions(dir_ / "store"));
        auto installed = installer.install(staged, bundle_loader::BundleInstallSource::copy);
        EXPECT_TRUE(installed) << installed.error().message;
        return installed ? installed->bundle : nullptr;
    }

    // Host frames for `span` of real time: layout, paint and the page's own animations go on.
    void frames(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        do {
            advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        } while (std::chrono::steady_clock::now() < end);
    }

    std::string step(const std::string& expression) {
        const std::string answer = evaluated(expression);
        advance();
        return answer;
    }
};

TEST_P(GamePixels, EachShotMatchesChromium) {
    const json& description = game(GetParam());
    const fs::path folder = source(description.at("folder"));
    if (!fs::exists(folder / "index.html")) {
        TOVARIN_SKIP_WITHOUT_PEER() << "the set-up has not fetched " << folder;
    }
    const json recorded = json::parse(fileText(kHere / "expected" / "recorded.json"));
    ASSERT_TRUE(recorded.at("browser").get<std::string>().starts_with("Chromium 156"));
    const auto bundle = install(description);
    ASSERT_TRUE(bundle);
    extraModules_ = {std::make_shared<GameClockModule>()};
    startHost(bundle);
    runUntilRunning();
    frames(std::chrono::milliseconds(200));
    ASSERT_EQ(evaluated("typeof gameSteps"), "object") << "the clock did not run before the game";
    // Web fonts the page asked for land before the first step, as the recorder waits for them.
    (void)evaluated(
        "globalThis.fontsReady = false; document.fonts.ready.then(() => { fontsReady = true; }); ''");
    const auto fontDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (evaluated("String(fontsReady)") != "true" && std::chrono::steady_clock::now() < fontDeadline) {
        frames(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(evaluated("String(fontsReady)"), "true") << "the page's fonts did not load";

    const json& keys = games().at("keys");
    const auto width = static_cast<std::uint32_t>(viewportWidth_);
    const auto height = static_cast<std::uint32_t>(viewportHeight_);
    std::vector<std::string> shots;
    for (const json& each : description.at("steps")) {
        const std::string what = each.at(0);
        const auto key = [&](const char* type) {
            const std::string name = each.at(1);
            return "gameSteps.key('" + std::string(type) + "', " + json(name).dump() + ", " +
                   keys.at(name).at(0).dump() + ", " + keys.at(name).at(1).dump() + ")";
        };
        if (what == "advance") {
            (void)step("gameSteps.advance(" + each.at(1).dump() + ")");
        } else if (what == "down") {
            (void)step(key("keydown"));
        } else if (what == "up") {
            (void)step(key("keyup"));
        } else if (what == "press") {
            (void)step(key("keydown") + " + " + key("keyup") + " + gameSteps.advance(1)");
        } else if (what == "shot") {
            const std::string shot = each.at(1);
            shots.push_back(shot);
            // The page's animations run on the host's frame times, which a slow first frame stretches:
            // after the recorder's wait, frames go on until the window holds still.
            frames(kSettle);
            auto screen = gpu_->pixels();
            const auto stillDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                frames(std::chrono::milliseconds(100));
                auto again = gpu_->pixels();
                if (again == screen || std::chrono::steady_clock::now() > stillDeadline) {
                    break;
                }
                screen = std::move(again);
            }
            ASSERT_TRUE(screen.has_value());
            ASSERT_EQ(screen->size(), std::size_t{width} * height);
            std::vector<std::uint8_t> ours(screen->size() * 4);
            for (std::size_t i = 0; i < screen->size(); ++i) {
                const std::uint32_t v = (*screen)[i];
                ours[i * 4] = static_cast<std::uint8_t>(v >> 16);
                ours[i * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
                ours[i * 4 + 2] = static_cast<std::uint8_t>(v);
                ours[i * 4 + 3] = 255;
            }
            const auto reference =
                image_loader::decodeImageFile(kHere / "expected" / (GetParam() + "-" + shot + ".png"));
            ASSERT_TRUE(reference.has_value()) << shot;
            ASSERT_EQ(reference.value().width, width);
            ASSERT_EQ(reference.value().height, height);
            const pixels::PixelView a{width, height, ours.data()};
            const pixels::PixelView b{width, height,
                                      reinterpret_cast<const std::uint8_t*>(reference.value().pixels.data())};
            const std::string name = "game-" + GetParam() + "-" + shot;
            const std::size_t count = pixels::differingPixels(a, b, name);
            const pixels::WorstBlock worst = pixels::worstBlock(pixels::differingMask(a, b), width, height);
            std::printf(
                "game pixels | %s | %s | within tolerance %.4f %% | worst block (%u, %u) %u of 256 differ\n",
                GetParam().c_str(), shot.c_str(), 100.0 * (1.0 - double(count) / double(width * height)),
                worst.x, worst.y, worst.differing);
            EXPECT_LT(static_cast<double>(count), pixels::kDifferingFraction * width * height)
                << shot << ": " << count << " of " << width * height
                << " pixels differ (marked in /tmp/dom-compositor-" << name << "-ours.ppm)";
        } else {
            FAIL() << "unknown step " << what;
        }
    }
    EXPECT_EQ(evaluated("gameSteps.errors()"), "");
    EXPECT_EQ(shots, recorded.at("games").at(GetParam()).at("shots").get<std::vector<std::string>>());
}

INSTANTIATE_TEST_SUITE_P(Games, GamePixels, ::testing::Values("slide-garden", "comet-run", "2048", "tetris"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name[0] >= '0' && name[0] <= '9' ? "game" + name : name;
                         });

} // namespace
} // namespace tovarin::game_host::test
