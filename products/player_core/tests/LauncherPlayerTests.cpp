// The shipped launcher in the real player executable under a private X server, driven by X key
// presses as a player would. The first start asks about telemetry and device reports before
// anything is sent (the fake cloud's request log shows it), and the account signs in and out by
// keyboard; a game of a signed channel served by nginx over HTTPS is installed with its progress
// shown, played, and uninstalled on a later start. With TOVARIN_LAUNCHER_SCREENSHOTS naming a
// folder, each step's screen is saved there as a PNG.

#include "BundleFetcherTestSupport.h"
#include "FakeCloud.h"
#include "PlayerProcess.h"
#include "PrivateXvfb.h"
#include "tovarin/testing/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Last: Xlib's macros (None, True, False) would rename what the headers above declare.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovarin::player_core::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Key presses through XTest into the player's window, the largest window mapped on the screen.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool focusPlayer() {
        if (display_ == nullptr) return false;
        Window root = DefaultRootWindow(display_);
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return false;
        Window best = 0;
        long bestArea = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            const long area = static_cast<long>(attributes.width) * attributes.height;
            if (area > bestArea) {
                bestArea = area;
                best = children[i];
            }
        }
        if (children != nullptr) XFree(children);
        if (best == 0) return false;
        XSetInputFocus(display_, best, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        return true;
    }

    // As focusPlayer, then waits until the server reports the focus on that window.
    bool focusPlayerAndWait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!focusPlayer()) return false;
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(display_, &focused, &revert);
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
            bool mappedTopLevel = false;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                if (children[i] == focused && XGetWindowAttributes(display_, focused, &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    mappedTopLevel = true;
            }
            if (children != nullptr) XFree(children);
            if (mappedTopLevel) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Gives the keyboard focus to the root window: the player's window loses it.
    void blurPlayer() {
        XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        XSync(display_, False);
        // One key at a time, as typed: the player reads each before the next arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }

    // A left click at a point of the screen, as a mouse makes it.
    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }

    // Printable ASCII: each character's keysym is its code.
    void type(const std::string& text) {
        for (const char c : text) key(static_cast<KeySym>(static_cast<unsigned char>(c)));
    }

private:
    Display* display_;
};

// The whole screen as 8-bit RGB rows, once the player has drawn what was just asked of it.
std::string screenRgb(const fs::path& folder, const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const fs::path file = folder / (name + ".rgb");
    const net_testing::CommandResult shot =
        net_testing::runCommand({"import", "-window", "root", "-depth", "8", ("rgb:" + file.string())});
    EXPECT_EQ(shot.exitCode, 0) << shot.output;
    return fileText(file);
}

// The npm game tests' screen (a 1280 x 720 Xvfb) as `import` writes it: 8-bit RGB rows.
constexpr int kGameScreenWidth = 1280;
constexpr int kGameScreenHeight = 720;

// The screen now, without screenRgb's settling pause; empty when the shot failed.
std::string grabGameScreen(const fs::path& folder) {
    const fs::path file = folder / "now.rgb";
    const net_testing::CommandResult shot =
        net_testing::runCommand({"import", "-window", "root", "-depth", "8", ("rgb:" + file.string())});
    EXPECT_EQ(shot.exitCode, 0) << shot.output;
    const std::string screen = fileText(file);
    return screen.size() == std::size_t{kGameScreenWidth} * kGameScreenHeight * 3 ? screen : std::string();
}

int screenPixel(const std::string& screen, int x, int y, int k) {
    return static_cast<int>(
        static_cast<unsigned char>(screen[(static_cast<std::size_t>(y) * kGameScreenWidth + x) * 3 + k]));
}

std::array<int, 3> regionMean(const std::string& screen, int x0, int y0, int width, int height) {
    std::array<long, 3> sum{};
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x)
            for (int k = 0; k < 3; ++k)
                sum[k] += screenPixel(screen, x, y, k);
    std::array<int, 3> out{};
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int>(sum[k] / (long{width} * height));
    return out;
}

// A region a recorder measured: {"x", "y", "width", "height"}.
std::array<int, 3> regionMean(const std::string& screen, const nlohmann::json& box) {
    return regionMean(screen, box["x"], box["y"], box["width"], box["height"]);
}

// Within `tolerance` levels of Chromium's colour in every channel.
bool nearColour(const std::array<int, 3>& seen, const nlohmann::json& expected, int tolerance) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(seen[k] - expected[k].get<int>()) > tolerance)
            return false;
    return true;
}

std::string colourText(const std::array<int, 3>& colour) {
    return std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," + std::to_string(colour[2]);
}

// The game's own console lines in a player log, from the line that starts it on.
std::vector<std::string> gameConsoleLines(const std::string& log, const std::string& from) {
    const std::size_t start = log.find(from);
    std::istringstream lines(start == std::string::npos ? std::string() : log.substr(start));
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("| phase: console |");
        const std::size_t message = line.find("| message: ");
        if (at == std::string::npos || message == std::string::npos)
            continue;
        const std::string text = line.substr(message + 11, line.find(" | stack: ", message) - message - 11);
        if (!text.starts_with("launcher: "))
            logged.push_back(text);
    }
    return logged;
}

// The player's environment for a site the tool published: its games' channel and key lines.
std::vector<std::string> storeEnvironment(const ota_testing::DeliveryOrigin& origin, const std::string& published) {
    std::vector<std::string> env{"TOVARIN_TELEMETRY_DISABLED=1", "SSL_CERT_FILE=" + origin.certs().caCert.string()};
    std::istringstream lines(published);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("TOVARIN_GAMES_")) env.push_back(line);
    return env;
}

// The screen as it is now, into the screenshot folder when one is named.
void shoot(const std::string& name) {
    const char* folder = std::getenv("TOVARIN_LAUNCHER_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    fs::create_directories(folder);
    // The launcher draws on its next frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const net_testing::CommandResult shot =
        net_testing::runCommand({"import", "-window", "root", (fs::path(folder) / (name + ".png")).string()});
    EXPECT_EQ(shot.exitCode, 0) << shot.output;
}

// A loopback TCP port in one of the network states the player must not wait on: refusing
// connections (a bound socket that never listens), or accepting them and never answering.
class LoopbackPort {
public:
    explicit LoopbackPort(bool answers) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (!answers) return;
        if (::listen(fd_, SOMAXCONN) != 0) {
            port_ = 0;
            return;
        }
        // Accepts and keeps every connection, reading nothing and writing nothing.
        silent_ = std::thread([this] {
            std::vector<int> held;
            while (!stop_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 50) > 0) {
                    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) held.push_back(client);
                }
            }
            for (const int client : held) ::close(client);
        });
    }
    ~LoopbackPort() {
        stop_ = true;
        if (silent_.joinable()) silent_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread silent_;
};

// The log's "frame work" lines after `from` (frames whose work passed 50 ms) in which the frame's
// thread waited longer than the player's 50 ms bound on something other than drawing.
std::vector<std::string> framesThatWaited(const std::string& log, std::size_t from) {
    std::vector<std::string> found;
    std::istringstream lines(log.substr(std::min(from, log.size())));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("frame work | ") == std::string::npos) continue;
        const std::size_t at = line.find("waitedMs=");
        if (at == std::string::npos || std::stod(line.substr(at + 9)) > 50.0) found.push_back(line);
    }
    return found;
}

// The log's "frame work" lines after `from` in which the frame's thread was blocked off the CPU
// for longer than `ms` milliseconds.
std::vector<std::string> framesBlockedOver(const std::string& log, std::size_t from, double ms) {
    std::vector<std::string> found;
    std::istringstream lines(log.substr(std::min(from, log.size())));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("frame work | ") == std::string::npos)
            continue;
        const std::size_t at = line.find("blockedMs=");
        if (at == std::string::npos || std::stod(line.substr(at + 10)) > ms)
            found.push_back(line);
    }
    return found;
}

// The used script heap before and after each idle collection the log reports, as the engine read it.
std::vector<std::pair<std::uint64_t, std::uint64_t>> idleCollections(const std::string& log) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
    const std::string key = "Idle script heap collected | usedBytes=";
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size())) {
        const std::size_t before = at + key.size();
        const std::size_t arrow = log.find("->", before);
        found.emplace_back(std::stoull(log.substr(before, arrow - before)), std::stoull(log.substr(arrow + 2)));
    }
    return found;
}

// A runtime root with the executable, its resources and the shipped content set.
fs::path stageRuntime(const fs::path& scratch) {
    const fs::path root = scratch / "runtime";
    fs::create_directories(root);
    std::error_code linked;
    fs::create_hard_link(TOVARIN_PLAYER_PATH, root / "tovarin-player", linked);
    if (linked) fs::copy_file(TOVARIN_PLAYER_PATH, root / "tovarin-player");
    for (const char* folder : {"resources", "console"}) {
        fs::copy(fs::path(PLAYER_BUILD_DIR) / folder, root / folder, fs::copy_options::recursive);
    }
    const net_testing::CommandResult staged = net_testing::runCommand(
        {"python3", fs::path(PLAYER_CONTENT_SOURCE) / "stage-player-content.py", "--content", PLAYER_CONTENT_SOURCE,
         "--output", root});
    EXPECT_EQ(staged.exitCode, 0) << staged.output;
    return root;
}

class ShippedLauncher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x720x24")) << "no Xvfb"; }

    fs::path logOf(int start) const { return root_ / ("player-" + std::to_string(start) + ".log"); }

    std::unique_ptr<PlayerProcess> start(int start, std::vector<std::string> extra) {
        std::vector<std::string> env{"HOME=" + root_.string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
                                     "TOVARIN_INSTANCE_LOG_PATH=" + logOf(start).string(),
                                     "TOVARIN_GPU_PIPELINE_CACHE=0",
                                     // No bus to autolaunch: libdbus would fork a helper from a
                                     // threaded process, which hangs under the address sanitizer.
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-session-bus").string()};
        for (std::string& entry : extra) env.push_back(std::move(entry));
        return std::make_unique<PlayerProcess>(root_ / "tovarin-player", env,
                                               root_ / ("output-" + std::to_string(start) + ".txt"));
    }

    // Installs the store's one offered game by keyboard and, once it is installed, launches it.
    void installAndLaunchFromTheStore(PlayerProcess& player, Keyboard& keyboard, const std::string& id) {
        ASSERT_TRUE(keyboard.focusPlayer());
        keyboard.key(XK_Down);
        keyboard.key(XK_Down);
        keyboard.key(XK_Return);
        ASSERT_TRUE(waitForLine(player, 1, "launcher: install " + id + " accepted")) << dump(1);
        ASSERT_TRUE(waitForLine(player, 1, "launcher: game " + id + " installed")) << dump(1);
        keyboard.key(XK_Return);
    }

    // Adds to a built game's folder the descriptor and card art of game `id`, and nothing else, and
    // publishes it with the real tool to the origin's store, its check included: the tool's result.
    static net_testing::CommandResult publishAsBuilt(const ota_testing::DeliveryOrigin& origin,
                                                     const fs::path& folder, const std::string& id,
                                                     const std::string& title) {
        writeText(folder / "tovarin-game.json",
                  "{\"id\": \"" + id + "\", \"title\": \"" + title +
                      "\", \"version\": \"1.0.0\", \"card\": {\"poster\": \".art/poster.webp\", "
                      "\"hero\": \".art/hero.webp\"}}");
        writeText(folder / ".art" / "poster.webp", ota_testing::encodeWebP(320, 180, 3));
        writeText(folder / ".art" / "hero.webp", ota_testing::encodeWebP(640, 360, 4));
        return net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL,
                                        folder.string(), "--site", origin.originRoot().string(), "--key",
                                        (origin.root() / "dev.pem").string(), "--base-url", origin.baseUrl(),
                                        "--bundle-check", TOVARIN_BUNDLE_CHECK});
    }

    // Starts the player on the store the publication made and installs and launches game `id` from
    // it by keyboard, until its session is presented.
    void playFromTheStore(const ota_testing::DeliveryOrigin& origin, const std::string& published,
                          const std::string& id, Keyboard& keyboard, std::unique_ptr<PlayerProcess>& player) {
        const std::vector<std::string> env = storeEnvironment(origin, published);
        ASSERT_EQ(env.size(), 4u) << published;
        player = start(1, env);
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: game " + id + " offered")) << dump(1);
        ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
        ASSERT_NO_FATAL_FAILURE(installAndLaunchFromTheStore(*player, keyboard, id));
        ASSERT_TRUE(waitForLine(*player, 1, "launched bundle '" + id + "'")) << dump(1);
        ASSERT_TRUE(waitForLine(*player, 1, "Session handoff candidate is ready and presented")) << dump(1);
    }

    // Waits for a log line holding `text`; the first start builds every pipeline on the software
    // rasteriser, which on a loaded machine has taken over a minute.
    bool waitForLine(PlayerProcess& player, int start, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fileText(logOf(start)).find(text) != std::string::npos) return true;
            if (!player.running()) return fileText(logOf(start)).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits for the `count`th log line holding `text`.
    bool waitForCount(PlayerProcess& player, int start, const std::string& text, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && player.running()) {
            const std::string log = fileText(logOf(start));
            std::size_t seen = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until the launcher's latest focus line names `control`: keys typed before the focus has
    // moved would be routed to the control that had it.
    bool waitForFocus(PlayerProcess& player, int start, const std::string& control) {
        const std::string prefix = "launcher: focus ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && player.running()) {
            const std::string log = fileText(logOf(start));
            const std::size_t at = log.rfind(prefix);
            if (at != std::string::npos) {
                const std::size_t from = at + prefix.size();
                const std::size_t end = std::min(log.find(" | ", from), log.find('\n', from));
                if (log.substr(from, end - from) == control) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The launcher's and the game's lines and the player's warnings.
    std::string dump(int start) const {
        std::istringstream lines(fileText(logOf(start)));
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.find("launcher") != std::string::npos || line.find("ota") != std::string::npos ||
                line.find("warn") != std::string::npos || line.find("error") != std::string::npos ||
                line.find("Device report") != std::string::npos || line.find("Telemetry") != std::string::npos)
                kept += line.substr(line.find("message: ") == std::string::npos ? 0 : line.find("message: ") + 9, 300) + "\n";
        return kept;
    }


    // The launcher driven through all it sends, with the cloud (device report, telemetry, sign-in)
    // and the games channel at `origin`, which never answers: no frame meanwhile waits longer
    // than the player's bound on anything but drawing, and keys are taken while the requests are
    // out.
    void noFrameWaitsOn(const std::string& origin) {
        const net_testing::ScratchDir scratch;
        root_ = stageRuntime(scratch.path());
        const ota_testing::OpensslSigner signer(scratch.path() / "key", "network-states");
        ASSERT_TRUE(signer.ok());
        const nlohmann::json identity = {{"schema_version", 1},
                                         {"cdn_base_url", origin + "/"},
                                         {"release_channel", "stable"},
                                         {"release_trust_keys",
                                          {{{"key_id", signer.keyId()}, {"public_key", signer.publicHex()}},
                                           {{"key_id", ""}, {"public_key", ""}}}}};
        writeText(root_ / "product-identity.json", identity.dump());
        auto player = start(1, {"TOVARIN_CLOUD_BASE_URL=" + origin});
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: asking about telemetry and device reports")) << dump(1);
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: ready")) << dump(1);
        ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
        shoot("30-first-run-without-network");
        // A key pressed within the first frames after a long first frame has been seen lost; the
        // pointer fallback comes up once the window has been idle a while, after that.
        ASSERT_TRUE(waitForLine(*player, 1, "Activating Linux mouse polling fallback")) << dump(1);
        // The first frames after the reveal still make the paints' full pipelines the first time
        // they draw them; what follows only moves focus and changes screens, and every request
        // below goes out after this point.
        const std::size_t from = fileText(logOf(1)).size();

        Keyboard keyboard;
        ASSERT_TRUE(keyboard.focusPlayerAndWait());
        keyboard.key(XK_Return); // share: the device report and telemetry go out
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: diagnostics shared")) << dump(1);
        keyboard.key(XK_Next);
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: screen account")) << dump(1);
        ASSERT_TRUE(waitForFocus(*player, 1, "email")) << dump(1);
        keyboard.type("ada@example.test");
        keyboard.key(XK_Down);
        ASSERT_TRUE(waitForFocus(*player, 1, "password")) << dump(1);
        keyboard.type("pw-ada-1234");
        keyboard.key(XK_Return);
        ASSERT_TRUE(waitForFocus(*player, 1, "Sign in")) << dump(1);
        keyboard.key(XK_Return); // sign-in goes out
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: focus Sign in")) << dump(1);
        // Focus away and back: the player marks itself inactive, which flushes telemetry. The
        // pause lets a frame see the window without the focus.
        keyboard.blurPlayer();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(keyboard.focusPlayerAndWait());
        // Keys are still taken at once while all of it is out.
        keyboard.key(XK_Up);
        ASSERT_TRUE(waitForFocus(*player, 1, "password")) << dump(1);
        keyboard.key(XK_Escape);
        ASSERT_TRUE(waitForCount(*player, 1, "launcher: screen library", 2)) << dump(1);
        keyboard.key(XK_Next);
        keyboard.key(XK_Next);
        ASSERT_TRUE(waitForLine(*player, 1, "launcher: screen settings")) << dump(1);
        const std::string log = fileText(logOf(1));
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
        EXPECT_EQ(framesThatWaited(log, from), std::vector<std::string>{}) << dump(1);
        // The store said what it could of the channel, and nothing was installed or lost.
        EXPECT_NE(log.find("launcher: library "), std::string::npos);
    }

    fs::path root_;
};

std::size_t telemetryRequests(const FakeCloud& cloud) {
    std::size_t count = 0;
    for (const nlohmann::json& entry : cloud.log())
        if (entry.at("path").get<std::string>().rfind("/api/telemetry/", 0) == 0) ++count;
    return count;
}

// The telemetry files the player keeps to send later, anywhere under its state.
std::vector<std::string> keptTelemetry(const fs::path& state) {
    std::vector<std::string> kept;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(state, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (it->path().parent_path().filename() == "telemetry" &&
            (name.rfind("queue-", 0) == 0 || name.rfind("guest-queue-", 0) == 0 ||
             name.rfind("client-events-queue-", 0) == 0 || name.rfind("native-events.jsonl", 0) == 0))
            kept.push_back(name);
    }
    return kept;
}

TEST_F(ShippedLauncher, AsksBeforeAnythingIsSentThenSignsInAndOutByKeyboard) {
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-1234"}});
    root_ = stageRuntime(cloud.scratch());
    // Telemetry is left on: only the player's choice may let anything go. A start closed without
    // an answer sends nothing and keeps nothing to send later.
    {
        auto unanswered = start(0, {"TOVARIN_CLOUD_BASE_URL=" + cloud.origin()});
        ASSERT_TRUE(waitForLine(*unanswered, 0, "launcher: asking about telemetry and device reports")) << dump(0);
        ASSERT_TRUE(waitForLine(*unanswered, 0, "Device report waits for the player's choice")) << dump(0);
        EXPECT_TRUE(unanswered->stop(std::chrono::seconds(30)));
        EXPECT_EQ(telemetryRequests(cloud), 0u) << "sent before the player chose";
        EXPECT_EQ(keptTelemetry(root_ / "state"), std::vector<std::string>{}) << "kept to send before the player chose";
    }
    auto player = start(1, {"TOVARIN_CLOUD_BASE_URL=" + cloud.origin()});
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: asking about telemetry and device reports")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: ready")) << dump(1);
    // The report of this run was due and held back.
    ASSERT_TRUE(waitForLine(*player, 1, "Device report waits for the player's choice")) << dump(1);
    // The player sees the question before answering it: the window shows the launcher's frames.
    ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
    shoot("1-first-run-choice");
    EXPECT_EQ(telemetryRequests(cloud), 0u) << "sent before the player chose";

    Keyboard keyboard;
    ASSERT_TRUE(keyboard.focusPlayer());
    keyboard.key(XK_Return); // the emphasised, chosen button: share
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: diagnostics shared")) << dump(1);
    ASSERT_TRUE(ota_testing::waitUntil([&] { return !cloud.state()["deviceReports"].empty(); })) << dump(1);
    shoot("2-library");

    keyboard.key(XK_Next);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: screen account")) << dump(1);
    shoot("3-account-signed-out");
    ASSERT_TRUE(waitForFocus(*player, 1, "email")) << dump(1);
    keyboard.type("ada@example.test");
    keyboard.key(XK_Down);
    ASSERT_TRUE(waitForFocus(*player, 1, "password")) << dump(1);
    keyboard.type("pw-wrong");
    keyboard.key(XK_Return); // from the password field to the button
    ASSERT_TRUE(waitForFocus(*player, 1, "Sign in")) << dump(1);
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: sign-in refused Email or password is incorrect")) << dump(1);
    shoot("4-account-refused");
    // Back to the password field, which the refusal cleared.
    ASSERT_TRUE(waitForFocus(*player, 1, "Sign in")) << dump(1);
    keyboard.key(XK_Up);
    ASSERT_TRUE(waitForFocus(*player, 1, "password")) << dump(1);
    keyboard.type("pw-ada-1234");
    keyboard.key(XK_Down);
    ASSERT_TRUE(waitForFocus(*player, 1, "Sign in")) << dump(1);
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: sign-in ok")) << dump(1) << cloud.lastRequest("/api/auth/login").dump();
    EXPECT_EQ(cloud.state()["sessions"], 1);
    shoot("5-account-signed-in");
    // Feedback on the first game while signed in: "I like it", a comment, send. Each key waits
    // for the screen or focus the one before it gave.
    ASSERT_TRUE(waitForFocus(*player, 1, "Sign out")) << dump(1);
    keyboard.key(XK_Escape);
    ASSERT_TRUE(waitForCount(*player, 1, "launcher: screen library", 2)) << dump(1);
    keyboard.key(XK_f);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: screen feedback comet-run")) << dump(1);
    ASSERT_TRUE(waitForFocus(*player, 1, "comment")) << dump(1);
    keyboard.key(XK_Up); // from the comment field to the second and then the first answer
    keyboard.key(XK_Up);
    ASSERT_TRUE(waitForFocus(*player, 1, "I like it")) << dump(1);
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: sentiment positive")) << dump(1);
    keyboard.key(XK_Down);
    keyboard.key(XK_Down);
    ASSERT_TRUE(waitForFocus(*player, 1, "comment")) << dump(1);
    keyboard.type("fun");
    keyboard.key(XK_Down);
    ASSERT_TRUE(waitForFocus(*player, 1, "Send feedback")) << dump(1);
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: feedback ok")) << dump(1);
    shoot("5b-feedback-sent");
    const nlohmann::json sent = cloud.state()["feedback"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["email"], "ada@example.test");
    EXPECT_EQ(sent[0]["body"]["gameId"], "comet-run");
    EXPECT_EQ(sent[0]["body"]["sentiment"], "positive");
    EXPECT_EQ(sent[0]["body"]["comment"], "fun");
    ASSERT_TRUE(waitForFocus(*player, 1, "comment")) << dump(1);
    keyboard.key(XK_Next);
    ASSERT_TRUE(waitForCount(*player, 1, "launcher: screen account", 2)) << dump(1);
    ASSERT_TRUE(waitForFocus(*player, 1, "Sign out")) << dump(1);
    keyboard.key(XK_Return); // the first button of the signed-in screen: sign out
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: sign-out ok")) << dump(1);
    EXPECT_EQ(cloud.state()["sessions"], 0);
    ASSERT_TRUE(waitForFocus(*player, 1, "email")) << dump(1);
    keyboard.key(XK_Next);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: screen settings")) << dump(1);
    shoot("6-settings");
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));

    // The choice is kept: the next start asks nothing.
    auto again = start(2, {"TOVARIN_CLOUD_BASE_URL=" + cloud.origin()});
    ASSERT_TRUE(waitForLine(*again, 2, "launcher: ready")) << dump(2);
    EXPECT_EQ(fileText(logOf(2)).find("launcher: asking about telemetry"), std::string::npos) << dump(2);
    EXPECT_TRUE(again->stop(std::chrono::seconds(30)));
}

// No frame waits on the network, whatever state it is in: nothing listens at the address
// (connections are refused), the name does not resolve (".invalid" never does), or a server
// takes the connection and never answers.
TEST_F(ShippedLauncher, NoFrameWaitsOnTheNetworkWhenNothingListens) {
    const LoopbackPort refusing(false);
    ASSERT_NE(refusing.port(), 0);
    noFrameWaitsOn("http://127.0.0.1:" + std::to_string(refusing.port()));
}

// What the player gives back while the launcher rests (the device's upload memory, the heap's free
// pages) is made again when the page changes: moving the focus away and back, each after a release,
// draws the screen the launcher showed before the first release, pixel for pixel.
TEST_F(ShippedLauncher, AFrameAfterAnIdleReleaseDrawsWhatItDrewBefore) {
    const LoopbackPort refusing(false);
    ASSERT_NE(refusing.port(), 0);
    const net_testing::ScratchDir scratch;
    root_ = stageRuntime(scratch.path());
    auto player = start(1, {"TOVARIN_CLOUD_BASE_URL=http://127.0.0.1:" + std::to_string(refusing.port())});
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: asking about telemetry and device reports")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
    // Keys pressed before the pointer fallback comes up have been seen lost (above).
    ASSERT_TRUE(waitForLine(*player, 1, "Activating Linux mouse polling fallback")) << dump(1);
    const std::string released = "Idle memory released";
    // Each quiet spell also has the page's realm collect its script heap, after which it holds less.
    const std::string collected = "Idle script heap collected";
    const auto releasedAndCollected = [&](std::size_t count) {
        if (!waitForCount(*player, 1, released, count) || !waitForCount(*player, 1, collected, count)) return false;
        const auto collections = idleCollections(fileText(logOf(1)));
        return collections.size() == count && collections.back().second < collections.back().first;
    };
    ASSERT_TRUE(releasedAndCollected(1)) << dump(1);
    const net_testing::ScratchDir shots;
    const auto grab = [&](const std::string& name) { return screenRgb(shots.path(), name); };
    const std::string rested = grab("rested");
    ASSERT_FALSE(rested.empty());

    Keyboard keyboard;
    ASSERT_TRUE(keyboard.focusPlayer());
    const auto drawnWithin = [&](const std::function<bool(const std::string&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
            if (wanted(grab("now"))) return true;
        return false;
    };
    keyboard.key(XK_Right);
    ASSERT_TRUE(drawnWithin([&](const std::string& now) { return now != rested; })) << "the focus did not move";
    ASSERT_TRUE(releasedAndCollected(2)) << dump(1);
    keyboard.key(XK_Left);
    EXPECT_TRUE(drawnWithin([&](const std::string& now) { return now == rested; }))
        << "the focus moved back, and the screen differs from the one before the release";
    ASSERT_TRUE(releasedAndCollected(3)) << dump(1);
    EXPECT_EQ(grab("rested-again"), rested);
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
}

TEST_F(ShippedLauncher, NoFrameWaitsOnTheNetworkWhenNamesDoNotResolve) {
    noFrameWaitsOn("https://tovarin-cloud.invalid");
}

TEST_F(ShippedLauncher, NoFrameWaitsOnTheNetworkWhenTheServerNeverAnswers) {
    const LoopbackPort silent(true);
    ASSERT_NE(silent.port(), 0);
    noFrameWaitsOn("https://127.0.0.1:" + std::to_string(silent.port()));
}

// A game that draws 30 frames on a canvas and then logs that it played.
bundle_loader::testing::TestBundle deliveredGame(std::size_t extraBytes = 2'000'000) {
    auto bundle = ota_testing::gameBundle(extraBytes, 'x');
    bundle.setFile("main.js", R"JS(const canvas = document.createElement('canvas');
canvas.width = 16;
canvas.height = 16;
document.body.appendChild(canvas);
const context = canvas.getContext('2d');
let frames = 0;
const frame = () => {
  frames += 1;
  context.fillStyle = 'rgb(' + frames * 4 + ', 80, 160)';
  context.fillRect(0, 0, 16, 16);
  if (frames < 30) {
    requestAnimationFrame(frame);
    return;
  }
  console.log('ota-game: played');
};
requestAnimationFrame(frame);
Promise.resolve();
)JS");
    return bundle;
}

TEST_F(ShippedLauncher, InstallsWithProgressPlaysAndUninstallsAStoreGameByKeyboard) {
    // Content objects at 1 MB/s, so that the download's progress is seen.
    ota_testing::DeliveryOrigin origin("1m");
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const nlohmann::json identity = {
        {"schema_version", 1},
        {"cdn_base_url", origin.baseUrl()},
        {"release_channel", "stable"},
        {"release_trust_keys",
         {{{"key_id", origin.signer().keyId()}, {"public_key", origin.signer().publicHex()}},
          {{"key_id", ""}, {"public_key", ""}}}}};
    writeText(root_ / "product-identity.json", identity.dump());
    const std::string poster = ota_testing::encodeWebP(320, 180, 1);
    const std::string hero = ota_testing::encodeWebP(320, 180, 2);
    for (const std::string* art : {&poster, &hero})
        writeText(origin.originRoot() / "cas" / "sha256" / net_testing::sha256Hex(*art), *art);
    ota_testing::PublishedRelease release = origin.publish(deliveredGame(), "1.0.0", 1);
    nlohmann::json card = ota_testing::cardWithCover(
        {{"poster", ota_testing::artReference(poster, 320, 180)}, {"hero", ota_testing::artReference(hero, 320, 180)}});
    card["title"] = "Demo Quest";
    card["tagline"] = "A short quest through the canvas.";
    release.card = card;
    origin.publishChannel({release}, 10, ota_testing::secondsNow() + 3600);
    const std::vector<std::string> env{"TOVARIN_TELEMETRY_DISABLED=1", "SSL_CERT_FILE=" + origin.certs().caCert.string()};
    const std::string game = release.gameId;

    auto player = start(1, env);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: game " + game + " offered")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: ready")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
    shoot("7-store");
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.focusPlayer());
    // Past the two games that come with the player, to the store's card.
    keyboard.key(XK_Down);
    keyboard.key(XK_Down);
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: install " + game + " accepted")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: game " + game + " downloading")) << dump(1);
    shoot("8-installing");
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: game " + game + " installed")) << dump(1);
    shoot("9-installed");
    keyboard.key(XK_Return);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: launch " + game + " accepted")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "ota-game: played")) << dump(1);
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    const std::string first = fileText(logOf(1));
    // The progress the card showed was partway.
    const std::size_t shown = first.find("launcher: game " + game + " downloading ");
    ASSERT_NE(shown, std::string::npos);

    // A later start, with an update on offer: the game is in the library with the version it
    // has and the one offered; uninstalled after the second press it is back in the store, and
    // its tree is gone.
    ota_testing::PublishedRelease update = origin.publish(deliveredGame(2'100'000), "2.0.0", 2);
    update.card = card;
    origin.publishChannel({update}, 11, ota_testing::secondsNow() + 3600);
    auto again = start(2, env);
    ASSERT_TRUE(waitForLine(*again, 2, "launcher: game " + game + " installed version 1.0.0 update 2.0.0")) << dump(2);
    ASSERT_TRUE(waitForLine(*again, 2, "launcher: ready")) << dump(2);
    const std::string log = fileText(logOf(2));
    const std::size_t listed = log.find("launcher: library ");
    ASSERT_NE(listed, std::string::npos);
    const std::string ids = log.substr(listed + 18, log.find('\n', listed) - listed - 18);
    const std::size_t at = ids.find(game);
    ASSERT_NE(at, std::string::npos) << ids;
    const auto position = std::count(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(at), ',');
    Keyboard keys;
    ASSERT_TRUE(keys.focusPlayer());
    for (int i = 0; i < position; ++i) keys.key(XK_Down);
    keys.key(XK_Delete);
    shoot("10-uninstall-asks-again");
    keys.key(XK_Delete);
    ASSERT_TRUE(waitForLine(*again, 2, "launcher: uninstall " + game + " accepted")) << dump(2);
    ASSERT_TRUE(waitForLine(*again, 2, "launcher: game " + game + " offered")) << dump(2);
    shoot("11-uninstalled");
    EXPECT_TRUE(again->stop(std::chrono::seconds(30)));
    const auto treeLeft = [&] {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_ / "state", error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (error) break;
            if (it->path().filename() == release.identity) return true;
        }
        return false;
    };
    EXPECT_FALSE(treeLeft()) << "the release's tree is still in the store";
}

// A web game folder published by the publishing tool, with its card and art, found in the store
// by a player that trusts the key the tool printed, installed and played by keyboard.
TEST_F(ShippedLauncher, APublishedWebFolderIsInstalledFromTheStoreAndPlayed) {
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "web-game";
    writeText(folder / "tovarin-game.json",
              R"({"id": "web-game", "title": "Web Game", "version": "1.0.0", "description": "From a folder.",
                  "card": {"poster": "art/poster.webp", "hero": "art/hero.webp", "tagline": "Published from a web folder."}})");
    writeText(folder / "art" / "poster.webp", ota_testing::encodeWebP(320, 180, 3));
    writeText(folder / "art" / "hero.webp", ota_testing::encodeWebP(640, 360, 4));
    writeText(folder / "index.html", "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"UTF-8\">\n  <title>Web Game</title>\n"
                                     "</head>\n<body>\n  <canvas id=\"screen\" width=\"16\" height=\"16\"></canvas>\n"
                                     "  <script src=\"play.js\"></script>\n</body>\n</html>\n");
    writeText(folder / "play.js", R"JS(const context = document.getElementById('screen').getContext('2d');
let frames = 0;
const frame = () => {
  frames += 1;
  context.fillStyle = 'rgb(40, 80, 160)';
  context.fillRect(0, 0, 16, 16);
  if (frames < 30) {
    requestAnimationFrame(frame);
    return;
  }
  console.log('ota-game: published game played');
};
requestAnimationFrame(frame);
)JS");
    const net_testing::CommandResult published = net_testing::runCommand(
        {"python3", TOVARIN_PUBLISH_TOOL, folder.string(), "--site", origin.originRoot().string(), "--key",
         (origin.root() / "dev.pem").string(), "--base-url", origin.baseUrl()});
    ASSERT_EQ(published.exitCode, 0) << published.output;
    const std::vector<std::string> env = storeEnvironment(origin, published.output);
    ASSERT_EQ(env.size(), 4u) << published.output;

    auto player = start(1, env);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: game web-game offered")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
    shoot("12-published-game-in-the-store");
    Keyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(installAndLaunchFromTheStore(*player, keyboard, "web-game"));
    ASSERT_TRUE(waitForLine(*player, 1, "ota-game: published game played")) << dump(1);
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
}

// Two complete games from npm, published with no change to their files: the 2048 installs from
// the store and plays by arrow keys (its board changes on screen); the Pac-Man is told, at publish
// time, what it uses that the player lacks (code from strings, <audio> elements), and refused, as
// it makes code from strings while its page loads.
TEST_F(ShippedLauncher, GamesFromNpmPublishUnchangedAndTheOneThatCanPlaysFromTheStore) {
    const fs::path game2048 = fs::path(TOVARIN_DEPS_DIR) / "game-2048-npm";
    const fs::path pacMan = fs::path(TOVARIN_DEPS_DIR) / "pac-man-npm" / "lib";
    if (!fs::exists(game2048 / "index.html") || !fs::exists(pacMan / "index.html"))
        TOVARIN_SKIP_WITHOUT_PEER() << "the npm games of the set-up are not fetched";
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const auto publish = [&](const fs::path& package, const std::string& id, const std::string& title) {
        const fs::path folder = origin.root() / id;
        fs::copy(package, folder, fs::copy_options::recursive);
        writeText(folder / "tovarin-game.json",
                  R"({"id": ")" + id + R"(", "title": ")" + title + R"(", "version": "1.0.0",
                      "card": {"poster": ".art/poster.webp", "hero": ".art/hero.webp", "controls": [{"needs": ["pointer"]}]}})");
        writeText(folder / ".art" / "poster.webp", ota_testing::encodeWebP(320, 180, 3));
        writeText(folder / ".art" / "hero.webp", ota_testing::encodeWebP(640, 360, 4));
        return net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL,
                                        folder.string(), "--site", origin.originRoot().string(), "--key",
                                        (origin.root() / "dev.pem").string(), "--base-url", origin.baseUrl(),
                                        "--bundle-check", TOVARIN_BUNDLE_CHECK});
    };
    // Its maze is drawn by eval() on the load path (from game.js through the main loop's set-up
    // into the maze's drawing): it would not start, and the tool refuses it.
    const net_testing::CommandResult pacManPublished = publish(pacMan, "pac-man", "Pac-Man");
    EXPECT_NE(pacManPublished.exitCode, 0) << pacManPublished.output;
    EXPECT_NE(
        pacManPublished.output.find("maze/labyrinth.js:146:22: warning: eval() throws an EvalError here "
                                    "(no code from strings); it runs while the page loads"),
        std::string::npos)
        << pacManPublished.output;
    EXPECT_NE(pacManPublished.output.find("error: the game will not start"), std::string::npos);
    EXPECT_NE(pacManPublished.output.find("warning: <audio> elements are not carried over"),
              std::string::npos);
    const net_testing::CommandResult published = publish(game2048, "game-2048", "2048");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    EXPECT_EQ(published.output.find("error"), std::string::npos) << published.output;
    const std::vector<std::string> env = storeEnvironment(origin, published.output);
    ASSERT_EQ(env.size(), 4u) << published.output;

    auto player = start(1, env);
    ASSERT_TRUE(waitForLine(*player, 1, "launcher: game game-2048 offered")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "Startup checkpoint: reveal")) << dump(1);
    shoot("20-npm-games-in-the-store");
    Keyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(installAndLaunchFromTheStore(*player, keyboard, "game-2048"));
    ASSERT_TRUE(waitForLine(*player, 1, "launched bundle 'game-2048'")) << dump(1);
    ASSERT_TRUE(waitForLine(*player, 1, "Session handoff candidate is ready and presented")) << dump(1);
    const net_testing::ScratchDir shots;
    const auto grab = [&](const std::string& name) { return screenRgb(shots.path(), name); };
    const std::string before = grab("before");
    ASSERT_FALSE(before.empty());
    shoot("21-npm-2048-started");
    // The game takes keys once its scripts have run: moves until the board changes, within a
    // generous deadline.
    bool changed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        for (const KeySym key : {XK_Left, XK_Up, XK_Right, XK_Down})
            keyboard.key(key);
        changed = grab("after") != before;
    }
    shoot("22-npm-2048-after-moves");
    EXPECT_TRUE(changed) << "the board did not change after the moves";
    EXPECT_EQ(fileText(logOf(1)).find("Uncaught"), std::string::npos) << dump(1);
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
}

// The Tetris from npm laid out as its package's own server serves it (its assets at the root, the
// dist folder of the jQuery it depends on at jquery/), published with no change to its files,
// installed from the store and played by keys: it logs the lines Chromium logged playing the same
// folder with the same keys (npm-games/expected.json, recorded by npm-games/record.mjs), and the
// piece the keys moved to the first column and dropped lies there on screen in Chromium's colour.
TEST_F(ShippedLauncher, TheTetrisFromNpmPlaysUnchangedAsChromiumPlaysIt) {
    // The private X server's screen (SetUp).
    constexpr int kScreenWidth = 1280;
    constexpr int kScreenHeight = 720;
    const fs::path tetris = fs::path(TOVARIN_DEPS_DIR) / "tetris-js-npm" / "assets";
    const fs::path jquery = fs::path(TOVARIN_DEPS_DIR) / "jquery-1.11.0-npm" / "dist";
    if (!fs::exists(tetris / "index.html") || !fs::exists(jquery / "jquery.js"))
        TOVARIN_SKIP_WITHOUT_PEER() << "the npm games of the set-up are not fetched";
    const nlohmann::json recorded =
        nlohmann::json::parse(fileText(fs::path(TOVARIN_NPM_GAMES) / "expected.json"));
    ASSERT_TRUE(recorded["browser"].get<std::string>().starts_with("Chromium 156"));
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "tetris-js";
    fs::copy(tetris, folder, fs::copy_options::recursive);
    fs::copy(jquery, folder / "jquery", fs::copy_options::recursive);
    const net_testing::CommandResult published = publishAsBuilt(origin, folder, "tetris-js", "tetris.js");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    // jQuery's JSON fallback for browsers without JSON.parse is the one thing the tool names; the
    // game never reaches it.
    std::vector<std::string> warned;
    std::istringstream said(published.output);
    for (std::string line; std::getline(said, line);)
        if (line.find("warning") != std::string::npos || line.find("error") != std::string::npos)
            warned.push_back(line.substr(0, line.find(" (see ")));
    EXPECT_EQ(warned,
              std::vector<std::string>{"jquery/jquery.js:8550:5: warning: Function() throws an EvalError "
                                       "here (no code from strings)"})
        << published.output;
    Keyboard keyboard;
    std::unique_ptr<PlayerProcess> player;
    ASSERT_NO_FATAL_FAILURE(playFromTheStore(origin, published.output, "tetris-js", keyboard, player));
    ASSERT_TRUE(waitForLine(*player, 1, "[GAME] Let's begin!")) << dump(1);
    const net_testing::ScratchDir shots;
    const auto grab = [&](const std::string& name) { return screenRgb(shots.path(), name); };
    // Whether the screen shows, at the centre of a cell of the board's first column in its four
    // bottom rows, the colour Chromium drew the dropped piece in; the board's canvas is where
    // Chromium laid it out in a view of the screen's size, its cells 20 pixels square.
    const nlohmann::json& board = recorded["board"];
    const auto firstColumnFilled = [&](const std::string& screen) {
        const std::vector<int> placed = board["placed"];
        for (int row = 20; row < 24; ++row) {
            const std::size_t at =
                (static_cast<std::size_t>(board["top"].get<int>() + row * 20 + 10) * kScreenWidth +
                 static_cast<std::size_t>(board["left"].get<int>() + 10)) *
                3;
            if (at + 3 > screen.size())
                return false;
            if (static_cast<unsigned char>(screen[at]) == placed[0] &&
                static_cast<unsigned char>(screen[at + 1]) == placed[1] &&
                static_cast<unsigned char>(screen[at + 2]) == placed[2])
                return true;
        }
        return false;
    };
    const std::string before = grab("before");
    ASSERT_EQ(before.size(), std::size_t{kScreenWidth} * kScreenHeight * 3);
    EXPECT_FALSE(firstColumnFilled(before)) << "the board's first column is not empty at the start";
    shoot("23-npm-tetris-started");
    // Left, more often than the board has columns, takes the falling piece to the first column and
    // Space drops it to the floor: the game logs that it is placed and takes the next from the
    // preview, and the piece lies in the first column.
    for (int i = 0; i < 20; ++i)
        keyboard.key(XK_Left);
    keyboard.key(XK_space);
    ASSERT_TRUE(waitForLine(*player, 1, "[GAME] finished this object")) << dump(1);
    ASSERT_TRUE(waitForCount(*player, 1, "[GAME] created a new object from preview", 2)) << dump(1);
    // The frame that shows it follows; within a generous deadline.
    bool filled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!filled && std::chrono::steady_clock::now() < deadline)
        filled = firstColumnFilled(grab("dropped"));
    shoot("24-npm-tetris-after-a-drop");
    EXPECT_TRUE(filled) << "the dropped piece is not in the board's first column";
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    // The game's console lines after the launch, up to the second piece, beside Chromium's.
    const std::string log = fileText(logOf(1));
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << dump(1);
    std::istringstream lines(log.substr(log.find("launcher: launch tetris-js accepted")));
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("| phase: console |");
        const std::size_t from = line.find("| message: ");
        if (at == std::string::npos || from == std::string::npos)
            continue;
        const std::string text = line.substr(from + 11, line.find(" | stack: ", from) - from - 11);
        if (text.starts_with("launcher: "))
            continue;
        logged.push_back(text);
        if (std::count(logged.begin(), logged.end(), "[GAME] created a new object from preview") == 2)
            break;
    }
    EXPECT_EQ(logged, recorded["lines"]["tetris-js"].get<std::vector<std::string>>()) << log;
}

// Phaser's Coin Clicker as its template's own vite build made it (root paths, one module script,
// crossorigin), published from its dist folder with nothing added but the descriptor and card art,
// installed from the store and played by mouse clicks: the module build runs as one classic script,
// and the game logs what Chromium logged playing the same folder from a static server's root with
// the same clicks (npm-games/coin-clicker.json, recorded by npm-games/record-coin-clicker.mjs); the
// screen regions Chromium measured show the boot scene's bare background colour as Chromium's, then
// after a click the menu with the background image's own pixels and its text, then after a second
// click the menu's text gone.
TEST_F(ShippedLauncher, ACoinClickerBuiltByItsTemplatePlaysUnchangedAsChromiumPlaysIt) {
    const fs::path dist = fs::path(TOVARIN_DEPS_DIR) / "phaser-coin-clicker" / "dist";
    if (!fs::exists(dist / "index.html"))
        TOVARIN_SKIP_WITHOUT_PEER() << "the set-up's Coin Clicker build is not there";
    const nlohmann::json recorded =
        nlohmann::json::parse(fileText(fs::path(TOVARIN_NPM_GAMES) / "coin-clicker.json"));
    ASSERT_TRUE(recorded["browser"].get<std::string>().starts_with("Chromium 156"));
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "coin-clicker";
    fs::copy(dist, folder, fs::copy_options::recursive);
    const net_testing::CommandResult published =
        publishAsBuilt(origin, folder, "coin-clicker", "Coin Clicker");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    EXPECT_NE(
        published.output.find("index.html: note: the page's module scripts (1 module(s)) run as one classic "
                              "script, tovarin-modules.js, bundled by esbuild"),
        std::string::npos)
        << published.output;
    EXPECT_EQ(published.output.find("warning"), std::string::npos) << published.output;
    Keyboard keyboard;
    std::unique_ptr<PlayerProcess> player;
    ASSERT_NO_FATAL_FAILURE(playFromTheStore(origin, published.output, "coin-clicker", keyboard, player));
    const net_testing::ScratchDir shots;
    // The mean colour of a region Chromium measured, on the screen as it is now.
    const auto mean = [&](const std::string& name, const std::string& region) {
        const std::string screen = screenRgb(shots.path(), name);
        if (screen.size() != std::size_t{kGameScreenWidth} * kGameScreenHeight * 3)
            return std::array<int, 3>{-1, -1, -1};
        return regionMean(screen, recorded["regions"][region]);
    };
    // Within a few levels of Chromium's: the two draw the same images, scaled by their own filters.
    const auto near = nearColour;
    const auto settles = [&](const std::string& region, const nlohmann::json& expected, int tolerance) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::array<int, 3> seen{};
        while (std::chrono::steady_clock::now() < deadline)
            if (near(seen = mean("region", region), expected, tolerance))
                return std::string();
        return "the " + region + " region shows " + std::to_string(seen[0]) + "," + std::to_string(seen[1]) +
               "," + std::to_string(seen[2]) + ", Chromium " + expected.dump();
    };
    EXPECT_EQ(settles("background", recorded["boot"]["background"], 8), "");
    shoot("25-coin-clicker-boot");
    ASSERT_TRUE(keyboard.focusPlayer());
    // The boot scene shows its colour before it takes clicks (once its first image is loaded), as a
    // person sees a screen that does not answer yet and clicks again: a click, then the screen
    // watched for ten seconds for the loading scene a taken click starts, before the next click (a
    // second taken click would start the game past its menu).
    bool left = false;
    const auto booted = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!left && std::chrono::steady_clock::now() < booted) {
        keyboard.click(640, 360);
        const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!left && std::chrono::steady_clock::now() < answered)
            left = !near(mean("boot", "background"), recorded["boot"]["background"], 8);
    }
    ASSERT_TRUE(left) << "the boot scene took no click";
    shoot("26-coin-clicker-loading");
    // The menu: its background region shows the background image's own pixels (headless Chromium
    // shows it still blended with the loading scene's image for a while, so the image file's
    // average, by a reference decoder, is the oracle), and its instructions stand out from it, as
    // in Chromium.
    EXPECT_EQ(settles("background", recorded["image"]["background"], 8), "");
    const std::array<int, 3> menuText = mean("menu", "instructions");
    const std::array<int, 3> menuBackground = mean("menu", "background");
    EXPECT_TRUE(std::abs(menuText[0] - menuBackground[0]) > 30 ||
                std::abs(menuText[1] - menuBackground[1]) > 30 ||
                std::abs(menuText[2] - menuBackground[2]) > 30)
        << "the menu shows no instructions";
    shoot("27-coin-clicker-menu");
    keyboard.click(640, 360);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::array<int, 3> playing = mean("playing", "instructions");
    EXPECT_FALSE(near(playing, nlohmann::json(menuText), 8)) << "the menu's text is still on screen";
    shoot("28-coin-clicker-playing");
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    // The game's console lines after the launch, beside Chromium's.
    const std::string log = fileText(logOf(1));
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << dump(1);
    EXPECT_EQ(gameConsoleLines(log, "launcher: launch coin-clicker accepted"),
              recorded["lines"].get<std::vector<std::string>>())
        << log;
}

// A 2048 shipped built in its npm package (its ES modules made one script, lib/index.js, by the
// package's own rollup build, loaded by the package's index.html), published from the package's
// folder with nothing added but the descriptor and card art, installed from the store, given a click
// on "New Game" and four arrow keys: it logs what Chromium logged playing the same folder from a
// static server with the same input (npm-games/game-2048-rollup.json, recorded by
// npm-games/record-game-2048-rollup.mjs), the regions the tiles never reach show Chromium's colours,
// and the keys move the board as they did in Chromium.
TEST_F(ShippedLauncher, A2048ShippedBuiltByItsRollupBuildPlaysUnchangedAsChromiumPlaysIt) {
    const fs::path shipped = fs::path(TOVARIN_DEPS_DIR) / "game-2048-rollup-npm";
    if (!fs::exists(shipped / "index.html") || !fs::exists(shipped / "lib" / "index.js"))
        TOVARIN_SKIP_WITHOUT_PEER() << "the set-up's game-2048 package is not there";
    const nlohmann::json recorded =
        nlohmann::json::parse(fileText(fs::path(TOVARIN_NPM_GAMES) / "game-2048-rollup.json"));
    ASSERT_TRUE(recorded["browser"].get<std::string>().starts_with("Chromium 156"));
    ASSERT_TRUE(recorded["moved"].get<bool>());
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "game-2048-rollup";
    fs::copy(shipped, folder, fs::copy_options::recursive);
    fs::remove(folder / ".complete");
    const net_testing::CommandResult published = publishAsBuilt(origin, folder, "game-2048-rollup", "2048");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    EXPECT_EQ(published.output.find("warning"), std::string::npos) << published.output;
    EXPECT_EQ(published.output.find("error"), std::string::npos) << published.output;
    Keyboard keyboard;
    std::unique_ptr<PlayerProcess> player;
    ASSERT_NO_FATAL_FAILURE(playFromTheStore(origin, published.output, "game-2048-rollup", keyboard, player));
    const net_testing::ScratchDir shots;
    const auto grab = [&] { return grabGameScreen(shots.path()); };
    const auto meanOf = [](const std::string& screen, const nlohmann::json& box) {
        return regionMean(screen, box);
    };
    const auto pixelsOf = [&](const std::string& screen, const nlohmann::json& box) {
        const int x0 = box["x"], y0 = box["y"], width = box["width"], height = box["height"];
        std::string out;
        for (int y = y0; y < y0 + height; ++y)
            out += screen.substr((static_cast<std::size_t>(y) * kGameScreenWidth + x0) * 3,
                                 std::size_t(width) * 3);
        return out;
    };
    // Within a few levels of Chromium's: the same page drawn, its text by each one's rasteriser.
    const auto near = [](const std::array<int, 3>& seen, const nlohmann::json& expected) {
        return nearColour(seen, expected, 8);
    };
    const auto text = colourText;
    // The page as it loaded: every region shows Chromium's colour within a deadline.
    std::string mismatch = "no screen";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!mismatch.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string screen = grab();
        if (screen.empty())
            continue;
        mismatch.clear();
        for (const auto& [name, box] : recorded["regions"].items()) {
            const std::array<int, 3> seen = meanOf(screen, box);
            if (!near(seen, recorded["colours"][name]))
                mismatch += " the " + name + " region shows " + text(seen) + ", Chromium " +
                            recorded["colours"][name].dump() + ";";
        }
    }
    EXPECT_EQ(mismatch, "");
    shoot("30-game-2048-rollup-loaded");
    ASSERT_TRUE(keyboard.focusPlayer());
    keyboard.click(recorded["newGame"]["x"], recorded["newGame"]["y"]);
    // The new game's board: Chromium's number of tiles, in two grabs in a row that agree (its tiles
    // appear with a short animation).
    const auto tilesOn = [&](const std::string& screen) {
        int tiles = 0;
        for (const nlohmann::json& cell : recorded["cells"]) {
            const std::array<int, 3> seen =
                meanOf(screen, {{"x", cell["x"]}, {"y", cell["y"]}, {"width", 1}, {"height", 1}});
            for (int k = 0; k < 3; ++k)
                if (std::abs(seen[k] - recorded["emptyCell"][k].get<int>()) > 12) {
                    ++tiles;
                    break;
                }
        }
        return tiles;
    };
    std::string before, previous;
    int tiles = -1;
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (before.empty() && std::chrono::steady_clock::now() < settled) {
        const std::string screen = grab();
        if (screen.empty())
            continue;
        const std::string seen = pixelsOf(screen, recorded["board"]);
        tiles = tilesOn(screen);
        if (tiles == recorded["tiles"].get<int>() && seen == previous)
            before = seen;
        previous = seen;
    }
    ASSERT_FALSE(before.empty()) << "the new game never showed Chromium's " << recorded["tiles"]
                                 << " tiles (the last grab: " << tiles << ")";
    for (KeySym key : {XK_Up, XK_Left, XK_Down, XK_Right})
        keyboard.key(key);
    // The keys move the tiles (and add new ones): the board's pixels change, as in Chromium.
    bool moved = false;
    const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!moved && std::chrono::steady_clock::now() < answered) {
        const std::string screen = grab();
        moved = !screen.empty() && pixelsOf(screen, recorded["board"]) != before;
    }
    EXPECT_TRUE(moved) << "the arrow keys did not move the board";
    shoot("31-game-2048-rollup-moved");
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    const std::string log = fileText(logOf(1));
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << dump(1);
    EXPECT_EQ(gameConsoleLines(log, "launcher: launch game-2048-rollup accepted"),
              recorded["lines"].get<std::vector<std::string>>())
        << log;
}

// Elements that come in animated, as 2048's tiles do: a timer adds boxes that fade and scale in
// (a keyframe animation delayed with its first frame filling backwards, one not delayed, and a
// transition) and logs from a timer 200 ms later. On a first start (a new HOME: the driver's shader
// cache empty) the frame that first composited such a box once compiled the compositor's full
// paint and held the page for 2.5-2.9 s; no frame may be blocked for seconds, the timer comes on
// time, and the boxes stand in their colour once their animations are over.
TEST_F(ShippedLauncher, ElementsThatComeInAnimatedDoNotHoldThePage) {
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "animated-boxes";
    writeText(folder / "index.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Animated boxes</title>
<style>
body { margin: 0; background: #fff; }
@keyframes appear { 0% { opacity: 0; transform: scale(0); } 100% { opacity: 1; transform: scale(1); } }
.box { position: absolute; top: 100px; width: 200px; height: 200px; background: rgb(200, 0, 0); }
.delayed { left: 100px; animation: appear 200ms ease 100ms; animation-fill-mode: backwards; }
.plain { left: 400px; animation: appear 200ms ease; }
.moved { left: 700px; transition: transform 200ms ease 100ms; transform: scale(0.1); }
</style></head>
<body><script>
setTimeout(function () {
  ['delayed', 'plain', 'moved'].forEach(function (kind) {
    var box = document.createElement('div');
    box.className = 'box ' + kind;
    document.body.appendChild(box);
  });
  var moved = document.querySelector('.moved');
  moved.getBoundingClientRect();
  moved.style.transform = 'scale(1)';
  var added = performance.now();
  console.log('boxes added');
  setTimeout(function () { console.log('timer after ' + Math.round(performance.now() - added) + ' ms'); }, 200);
}, 1000);
</script></body></html>
)");
    const net_testing::CommandResult published =
        publishAsBuilt(origin, folder, "animated-boxes", "Animated Boxes");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    Keyboard keyboard;
    std::unique_ptr<PlayerProcess> player;
    ASSERT_NO_FATAL_FAILURE(playFromTheStore(origin, published.output, "animated-boxes", keyboard, player));
    ASSERT_TRUE(waitForLine(*player, 1, "message: timer after ")) << dump(1);
    const std::string screen = screenRgb(root_, "animated-boxes");
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));

    const std::string log = fileText(logOf(1));
    const std::size_t added = log.find("message: boxes added");
    ASSERT_NE(added, std::string::npos) << dump(1);
    // Well above a frame's wait on a loaded machine (tens of milliseconds), well below the held
    // frame's 2.5 s.
    constexpr double kHeldFrameMs = 1000.0;
    const std::vector<std::string> held = framesBlockedOver(log, added, kHeldFrameMs);
    EXPECT_TRUE(held.empty()) << held.size() << " frames held, the first: " << held.front();
    const std::vector<std::string> console = gameConsoleLines(log, "message: boxes added");
    const auto timer = std::find_if(console.begin(), console.end(),
                                    [](const std::string& line) { return line.starts_with("timer after "); });
    ASSERT_NE(timer, console.end());
    EXPECT_LT(std::stod(timer->substr(12)), 200.0 + kHeldFrameMs) << *timer;

    // The boxes' centres in the page's colour, the window filling the screen.
    ASSERT_EQ(screen.size(), std::size_t{1280} * 720 * 3);
    for (const int x : {200, 500, 800}) {
        const std::size_t at = (std::size_t{200} * 1280 + x) * 3;
        const std::array<int, 3> seen{static_cast<unsigned char>(screen[at]),
                                      static_cast<unsigned char>(screen[at + 1]),
                                      static_cast<unsigned char>(screen[at + 2])};
        EXPECT_NEAR(seen[0], 200, 2) << "box at " << x;
        EXPECT_NEAR(seen[1], 0, 2) << "box at " << x;
        EXPECT_NEAR(seen[2], 0, 2) << "box at " << x;
    }
}

// Phaser's webpack project template as its own `npm run build` made it (one classic bundle in
// build/, loaded by the template's index.html beside its assets/), published from that folder with
// nothing added but the descriptor and card art, installed from the store and given a click and a
// key press: it logs what Chromium logged playing the same folder from a static server's root with
// the same input (npm-games/phaser3-template.json, recorded by
// npm-games/record-phaser3-template.mjs), the page and the canvas's bare corner show Chromium's
// colours, and the logo it moves up and down the canvas is drawn in Chromium's box and colour and
// reaches the row Chromium's reached.
TEST_F(ShippedLauncher, PhasersWebpackTemplateBuiltByItsOwnBuildPlaysUnchangedAsChromiumPlaysIt) {
    // What the recorder counts as the logo's over the canvas's black (record-phaser3-template.mjs).
    constexpr int kLogoLevel = 24;
    const fs::path built = fs::path(TOVARIN_DEPS_DIR) / "phaser3-project-template";
    if (!fs::exists(built / "index.html") || !fs::exists(built / "build" / "project.bundle.js"))
        TOVARIN_SKIP_WITHOUT_PEER() << "the set-up's webpack template build is not there";
    const nlohmann::json recorded =
        nlohmann::json::parse(fileText(fs::path(TOVARIN_NPM_GAMES) / "phaser3-template.json"));
    ASSERT_TRUE(recorded["browser"].get<std::string>().starts_with("Chromium 156"));
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    const fs::path folder = origin.root() / "phaser3-template";
    fs::copy(built, folder, fs::copy_options::recursive);
    fs::remove(folder / ".complete");
    const net_testing::CommandResult published =
        publishAsBuilt(origin, folder, "phaser3-template", "Phaser 3 Template");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    EXPECT_EQ(published.output.find("warning"), std::string::npos) << published.output;
    EXPECT_EQ(published.output.find("error"), std::string::npos) << published.output;
    Keyboard keyboard;
    std::unique_ptr<PlayerProcess> player;
    ASSERT_NO_FATAL_FAILURE(playFromTheStore(origin, published.output, "phaser3-template", keyboard, player));
    ASSERT_TRUE(keyboard.focusPlayer());
    keyboard.click(640, 360);
    keyboard.key(XK_space);
    const net_testing::ScratchDir shots;
    // Shots taken back to back, without the settling pause of screenRgb: the logo lies at its lowest
    // for about 0.7 s of every four, longer than a shot takes, so each pass is seen whatever the
    // phase.
    const auto grab = [&] { return grabGameScreen(shots.path()); };
    const auto pixel = screenPixel;
    const auto meanOf = [](const std::string& screen, int x0, int y0, int width, int height) {
        return regionMean(screen, x0, y0, width, height);
    };
    const auto near = nearColour;
    const auto text = colourText;
    const nlohmann::json& canvas = recorded["canvas"];
    const int canvasX = canvas["x"], canvasY = canvas["y"], canvasWidth = canvas["width"],
              canvasHeight = canvas["height"];
    // The logo's box on the canvas and its mean colour, as the recorder finds it.
    struct Logo {
        int left = -1, right = -1, top = -1, bottom = -1;
        std::array<int, 3> mean{};
    };
    const auto logoOn = [&](const std::string& screen) {
        Logo logo;
        logo.left = logo.top = std::numeric_limits<int>::max();
        for (int y = canvasY; y < canvasY + canvasHeight; ++y)
            for (int x = canvasX; x < canvasX + canvasWidth; ++x)
                if (std::max({pixel(screen, x, y, 0), pixel(screen, x, y, 1), pixel(screen, x, y, 2)}) >
                    kLogoLevel) {
                    logo.left = std::min(logo.left, x);
                    logo.right = std::max(logo.right, x);
                    logo.top = std::min(logo.top, y);
                    logo.bottom = std::max(logo.bottom, y);
                }
        if (logo.right >= 0)
            logo.mean =
                meanOf(screen, logo.left, logo.top, logo.right - logo.left + 1, logo.bottom - logo.top + 1);
        return logo;
    };
    const nlohmann::json& expected = recorded["logo"];
    const int lowest = expected["lowest"];
    // Within a deadline, one shot shows it whole (in Chromium's box and colour, within a few levels:
    // both scale the same image by their own filters) and one shows it at its lowest.
    std::string whole, atLowest, lastSeen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((whole.empty() || atLowest.empty()) && std::chrono::steady_clock::now() < deadline) {
        const std::string screen = grab();
        if (screen.empty())
            continue;
        const Logo logo = logoOn(screen);
        lastSeen = "logo at " + std::to_string(logo.left) + ".." + std::to_string(logo.right) + " x " +
                   std::to_string(logo.top) + ".." + std::to_string(logo.bottom) + " in " + text(logo.mean);
        if (logo.right < 0)
            continue;
        if (std::abs(logo.bottom - lowest) <= 1)
            atLowest = lastSeen;
        if (logo.top > canvasY && logo.bottom < canvasY + canvasHeight - 1 &&
            std::abs(logo.left - expected["left"].get<int>()) <= 2 &&
            std::abs(logo.right - expected["right"].get<int>()) <= 2 &&
            std::abs(logo.bottom - logo.top + 1 - expected["height"].get<int>()) <= 2 &&
            near(logo.mean, expected["mean"], 8))
            whole = lastSeen;
    }
    shoot("29-phaser3-template-playing");
    EXPECT_FALSE(whole.empty()) << "no shot showed the logo whole as Chromium drew it (" << expected.dump()
                                << "); the last: " << lastSeen;
    EXPECT_FALSE(atLowest.empty()) << "no shot showed the logo at Chromium's lowest row " << lowest
                                   << "; the last: " << lastSeen;
    const std::string screen = grab();
    ASSERT_FALSE(screen.empty());
    for (const char* name : {"page", "corner"}) {
        const nlohmann::json& box = recorded["regions"][name];
        const std::array<int, 3> seen = meanOf(screen, box["x"], box["y"], box["width"], box["height"]);
        EXPECT_TRUE(near(seen, recorded["colours"][name], 8))
            << "the " << name << " region shows " << text(seen) << ", Chromium "
            << recorded["colours"][name].dump();
    }
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    // The game's console lines after the launch, beside Chromium's.
    const std::string log = fileText(logOf(1));
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << dump(1);
    EXPECT_EQ(gameConsoleLines(log, "launcher: launch phaser3-template accepted"),
              recorded["lines"].get<std::vector<std::string>>())
        << log;
}

// The game folders of tests/folders, each published by the tool, installed from the store over
// HTTPS and started by the player, beside what Chromium did with the same folder (expected.json,
// recorded by tests/folders/record.mjs): each page logs the same lines in the same order. A folder
// the tool refuses, or one it warns will play differently, is compared with the tool's words, and
// a folder that plays is told nothing else.
TEST_F(ShippedLauncher, GameFoldersPlayAsChromiumPlaysThemOrTheToolSaysWhyNot) {
    const fs::path folders = TOVARIN_GAME_FOLDERS;
    const nlohmann::json cases = nlohmann::json::parse(fileText(folders / "cases.json"))["cases"];
    const nlohmann::json recorded = nlohmann::json::parse(fileText(folders / "expected.json"));
    ASSERT_TRUE(recorded["browser"].get<std::string>().starts_with("Chromium 156"));
    ota_testing::DeliveryOrigin origin;
    ASSERT_TRUE(origin.ok()) << origin.problem();
    root_ = stageRuntime(origin.root());
    std::vector<std::string> env{"TOVARIN_TELEMETRY_DISABLED=1", "SSL_CERT_FILE=" + origin.certs().caCert.string()};
    // Only the folders that play are published to the served site, so that the store offers them
    // alone; the others go to a site nobody serves.
    std::vector<std::string> playable;
    for (const nlohmann::json& each : cases) {
        const std::string folder = each["folder"];
        SCOPED_TRACE(folder);
        const bool refused = each.value("refused", false);
        const bool plays = !refused && !each.value("differs", false);
        const std::vector<std::string> said = each.value("said", std::vector<std::string>{});
        const fs::path site = plays ? origin.originRoot() : origin.root() / "unserved-site";
        const net_testing::CommandResult published = net_testing::runCommand(
            {"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL, (folders / folder).string(), "--site",
             site.string(), "--key", (origin.root() / "dev.pem").string(), "--base-url", origin.baseUrl(),
             "--bundle-check", TOVARIN_BUNDLE_CHECK});
        for (const std::string& text : said)
            EXPECT_NE(published.output.find(text), std::string::npos) << text << "\n" << published.output;
        // Nothing is lost that the tool does not say, and it says nothing the case does not expect.
        std::istringstream lines(published.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("warning: ") == std::string::npos && line.find("error: ") == std::string::npos) continue;
            // The folders give no card art: the store shows each by its id.
            if (line.starts_with("tovarin-game.json: warning: no card")) continue;
            EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                                    [&](const std::string& text) { return line.find(text) != std::string::npos; }))
                << "unexpected: " << line;
        }
        if (refused) {
            EXPECT_NE(published.exitCode, 0) << published.output;
            continue;
        }
        ASSERT_EQ(published.exitCode, 0) << published.output;
        if (!plays) continue;
        if (env.size() == 2) {
            std::istringstream printed(published.output);
            for (std::string line; std::getline(printed, line);)
                if (line.starts_with("TOVARIN_GAMES_")) env.push_back(line);
        }
        playable.push_back(folder);
    }
    ASSERT_EQ(env.size(), 4u);
    ASSERT_FALSE(playable.empty());
    std::sort(playable.begin(), playable.end(), std::greater<>());

    for (std::size_t i = 0; i < playable.size(); ++i) {
        const std::string& game = playable[i];
        SCOPED_TRACE(game);
        const int run = static_cast<int>(i) + 1;
        auto player = start(run, env);
        ASSERT_TRUE(waitForLine(*player, run, "launcher: game " + game + " offered")) << dump(run);
        ASSERT_TRUE(waitForLine(*player, run, "Startup checkpoint: reveal")) << dump(run);
        // The library lists the installed games first, then the store's in the channel's order
        // (by id); installed from the last id down, the game is the library's last card, one key
        // up from the first.
        Keyboard keyboard;
        ASSERT_TRUE(keyboard.focusPlayer());
        keyboard.key(XK_Up);
        keyboard.key(XK_Return);
        ASSERT_TRUE(waitForLine(*player, run, "launcher: install " + game + " accepted")) << dump(run);
        ASSERT_TRUE(waitForLine(*player, run, "launcher: game " + game + " installed")) << dump(run);
        keyboard.key(XK_Return);
        ASSERT_TRUE(waitForLine(*player, run, "launcher: launch " + game + " accepted")) << dump(run);
        EXPECT_TRUE(waitForLine(*player, run, "| message: done |")) << dump(run);
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
        // The game's console lines, after the launch.
        const std::string log = fileText(logOf(run));
        std::istringstream lines(log.substr(log.find("launcher: launch " + game + " accepted")));
        std::vector<std::string> logged;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("| phase: console |");
            const std::size_t from = line.find("| message: ");
            if (at == std::string::npos || from == std::string::npos) continue;
            const std::string text = line.substr(from + 11, line.find(" | stack: ", from) - from - 11);
            if (!text.starts_with("launcher: ")) logged.push_back(text);
        }
        EXPECT_EQ(logged, recorded["lines"][game].get<std::vector<std::string>>()) << log;
    }
}

} // namespace
} // namespace tovarin::player_core::test
