// three.js's WebGPURenderer and Babylon.js's WebGPUEngine (npm, from the setup cache) as library
// games of the real player executable, in its own window on a private X server: the window's
// pixels at frames 1, 60 and 300 of a fixed-clock scene match Chromium's screenshots of the same
// page (engine-screen/record.mjs); so does a page of two devices drawing two canvases, after a
// refused device request it plays on past, made while it draws or before its first frame (its
// canvases then take their contexts after the page was first shown). A key press steps the game
// from one frame to the next; after each frame the game makes the same stray validation error,
// which neither ends it nor is logged more than once. A page that asks for 2,000 pipelines at once
// ends with status 0 within the exit's bounded waits when SIGTERM comes while they compile.
// gtest comes before Xlib, whose macros (None, Bool, ...) break gtest's templates.
#include <gtest/gtest.h>
#include "PrivateXvfb.h"
#include "tovarin/testing/Sanitizers.h"
#include "tovarin/testing/TestPeers.h"
#include "three/ClassicThree.h"
#include "rhi/GpuWaitBounds.h"

#include "x11_pixels.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tovarin::webgpu_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kHere = TOVARIN_ENGINE_SCREEN_DIR;
const fs::path kDeps = TOVARIN_DEPS_DIR;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The player started with extra environment entries, its output into a file; killed when the
// test leaves it running.
class Player {
public:
  Player(const fs::path& program, const std::vector<std::string>& extra, const fs::path& output) {
    std::vector<std::string> entries(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);  // getenv takes the first
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    return waitpid(pid_, &status_, WNOHANG) == 0 ? true : (pid_ = -1, false);
  }
  // The wait status, or nothing when the player did not end within `timeout`.
  std::optional<int> waitForExit(std::chrono::nanoseconds timeout) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (running()) {
          if (std::chrono::steady_clock::now() >= deadline)
              return std::nullopt;
          std::this_thread::sleep_for(10ms);
      }
      return status_;
  }

private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// A PNG file as RGB rows.
std::optional<WindowImage> readPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  WindowImage result{int(image.width), int(image.height), {}};
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) result.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return result;
}

// How far the window is from the recording: pixels off by more than 24 levels in a channel
// (rasterisers differ along edges and shadow borders), and the mean difference per channel.
struct Difference {
  size_t off = 0;
  double mean = 0;
  std::string text() const { return std::to_string(off) + " pixels off, mean " + std::to_string(mean); }
};

Difference difference(const WindowImage& ours, const WindowImage& theirs) {
  Difference result;
  if (ours.width != theirs.width || ours.height != theirs.height) return {ours.pixels.size() + 1, 255};
  double total = 0;
  for (size_t i = 0; i < ours.pixels.size(); ++i) {
    bool off = false;
    for (size_t c = 0; c < 3; ++c) {
      const int d = std::abs(ours.pixels[i][c] - theirs.pixels[i][c]);
      total += d;
      off = off || d > 24;
    }
    result.off += off ? 1 : 0;
  }
  result.mean = total / double(ours.pixels.size() * 3);
  return result;
}

// What each engine's game holds: the engine as one classic script and the expression naming it.
struct Engine {
  const char* name;
  std::string script;
  const char* value;
};

std::optional<Engine> engine(const std::string& name) {
  if (name == "devices") return Engine{"devices", "", "null"};
  if (name == "refused") return Engine{"refused", "", "null"};
  if (name == "three") {
    const fs::path build = kDeps / "three-npm" / "build";
    if (!fs::exists(build / "three.webgpu.js")) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> modules;
    for (const char* module : {"three.core", "three.nodes", "three.webgpu"})
      modules.emplace_back(module, fileText(build / (std::string(module) + ".js")));
    return Engine{"three", game_host::test::classicModules(modules), "globalThis.classicModules['three.webgpu']"};
  }
  const fs::path babylon = kDeps / "babylonjs-npm" / "babylon.js";
  if (!fs::exists(babylon)) return std::nullopt;
  return Engine{"babylon", fileText(babylon), "BABYLON"};
}

// A runtime root with the executable, its resources, and a content set of a launcher that starts
// the one library game at once and that game: `script` on the page of index.html.
fs::path stageGame(const fs::path& scratch, const std::string& id, const std::string& title,
                   const std::string& description, const std::string& script) {
    const fs::path root = scratch / "runtime";
    fs::create_directories(root);
    std::error_code linked;
    fs::create_hard_link(TOVARIN_PLAYER_PATH, root / "tovarin-player", linked);
    if (linked)
        fs::copy_file(TOVARIN_PLAYER_PATH, root / "tovarin-player");
    const fs::path build = fs::path(TOVARIN_PLAYER_PATH).parent_path();
    for (const char* folder : {"resources", "console"})
        fs::copy(build / folder, root / folder, fs::copy_options::recursive);
    const fs::path content = scratch / "content";
    fs::create_directories(content);
    fs::copy(kHere / "launcher", content / "launcher", fs::copy_options::recursive);
    const fs::path game = content / "library" / id;
    fs::create_directories(game);
    fs::copy_file(kHere / "index.html", game / "index.html");
    fs::copy_file(kHere / "style.css", game / "style.css");
    writeText(game / "bundle.json", "{\"id\": \"" + id + "\", \"title\": \"" + title +
                                        "\", \"description\": \"" + description + "\"}\n");
    writeText(game / "main.js", script);
    const std::string command = "python3 '" + std::string(TOVARIN_PLAYER_CONTENT_STAGER) + "' --content '" +
                                content.string() + "' --output '" + root.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return root;
}

// The engine's scene as such a game.
fs::path stageRuntime(const fs::path& scratch, const Engine& engine) {
    return stageGame(scratch, std::string(engine.name) + "-screen", std::string(engine.name) + " screen",
                     "The engine's scene on screen.",
                     engine.script + "\n" + fileText(kHere / "screen.js") + "\nengineScreenPlay('" +
                         engine.name + "', " + engine.value +
                         ", document.getElementById('screen'), true);\nPromise.resolve();\n");
}

// The lines of the log that name the engine screen, the game host and warnings.
std::string dump(const fs::path& log) {
  std::istringstream lines(fileText(log));
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.find("engine-screen") != std::string::npos || line.find("warn") != std::string::npos ||
        line.find("error") != std::string::npos || line.find("failure") != std::string::npos)
      kept += line.substr(0, 400) + "\n";
  return kept;
}

class PlayerEngineScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerEngineScreen, ShowsTheSceneAsChromiumDoesAtFrames1And60And300) {
  const std::optional<Engine> game = engine(GetParam());
  if (!game) TOVARIN_SKIP_WITHOUT_PEER() << "run tools/setup.sh for " << GetParam() << " under " << kDeps;
  ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x720x24")) << "no Xvfb";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  struct CloseDisplay {
    Display* d;
    ~CloseDisplay() { XCloseDisplay(d); }
  } closeDisplay{display};

  char scratchName[] = "/tmp/tovarin-engine-screen-XXXXXX";
  ASSERT_NE(mkdtemp(scratchName), nullptr);
  const fs::path scratch = scratchName;
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeScratch{scratch};
  const fs::path root = stageRuntime(scratch, *game);
  const fs::path log = root / "player.log";
  Player player(root / "tovarin-player",
                {"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                 "TOVARIN_INSTANCE_LOG_PATH=" + log.string(), "TOVARIN_WINDOW_CONTENT_SIZE=720x400",
                 "TOVARIN_TELEMETRY_DISABLED=1", "TOVARIN_GPU_PIPELINE_CACHE=0",
                 // No bus to autolaunch: libdbus would fork a helper from a threaded process.
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-session-bus").string()},
                root / "output.txt");
  ASSERT_GT(player.pid(), 0);

  const auto waitForLine = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && player.running()) {
      if (fileText(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return fileText(log).find(text) != std::string::npos;
  };
  Window window = 0;
  for (int frame : {1, 60, 300}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::string held = "engine-screen: " + std::string(game->name) + " frame " + std::to_string(frame);
    if (frame > 1) {
      // A key press into the player's window asks the game for its next frame.
      XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
      const KeyCode space = XKeysymToKeycode(display, XK_space);
      XTestFakeKeyEvent(display, space, True, CurrentTime);
      XTestFakeKeyEvent(display, space, False, CurrentTime);
      XSync(display, False);
    }
    ASSERT_TRUE(waitForLine(held)) << dump(log);
    if (window == 0) {
      window = findViewableWindowOf(display, player.pid());
      ASSERT_NE(window, 0u) << "no window of the player is mapped";
    }
    const std::string name = "chromium-" + std::string(game->name) + "-" + std::to_string(frame) + ".png";
    const std::optional<WindowImage> theirs = readPng(kHere / name);
    ASSERT_TRUE(theirs) << name;
    // The held frame reaches the window within a few of the player's frames. Chromium's frames 60
    // and 300 are 3 % of the pixels and 1.6 levels apart: the bounds tell frames apart.
    const size_t allowed = theirs->pixels.size() * 3 / 400;
    Difference seen{theirs->pixels.size(), 255};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      raiseWindow(display, window);
      std::this_thread::sleep_for(100ms);
      if (const std::optional<WindowImage> ours = windowImage(display, window)) seen = difference(*ours, *theirs);
      if (seen.off <= allowed && seen.mean <= 0.8) break;
    }
    EXPECT_LE(seen.off, allowed) << seen.text() << "\n" << dump(log);
    EXPECT_LE(seen.mean, 0.8) << seen.text();
    if (const char* folder = std::getenv("TOVARIN_ENGINE_SCREENSHOTS"); folder != nullptr && *folder != '\0') {
      const std::string shot = "import -window " + std::to_string(window) + " '" + folder + "/player-" +
                               game->name + "-" + std::to_string(frame) + ".png'";
      EXPECT_EQ(std::system(shot.c_str()), 0) << shot;
    }
  }
  // The stray validation error after each held frame ended nothing, and is logged once.
  EXPECT_TRUE(player.running()) << dump(log);
  const std::string text = fileText(log);
  EXPECT_EQ(text.find("terminal failure"), std::string::npos) << dump(log);
  size_t strays = 0;
  const std::string stray = "phase: webgpu-uncaptured-error | severity: warning";
  for (size_t at = text.find(stray); at != std::string::npos; at = text.find(stray, at + 1)) ++strays;
  EXPECT_EQ(strays, 1u) << dump(log);
}

// How long the player's close may take: the exit's bounded waits in the table (parked devices, the
// compositor's two threads, the two cache writers, the pipeline cache's queued writes), one after
// another, and 5 s for the rest of the close.
std::chrono::nanoseconds exitBound() {
    using rhi::GpuWait;
    std::chrono::nanoseconds bound = 5s;
    for (const GpuWait wait :
         {GpuWait::parkedDevicesAtExit, GpuWait::compositorThreadJoin, GpuWait::compositorThreadJoin,
          GpuWait::cacheWriterJoin, GpuWait::cacheWriterJoin, GpuWait::pipelineCacheClose})
        bound += rhi::gpuWaitBound(wait);
    return bound;
}

// SIGTERM while the page's 2,000 pipeline compiles are still going: the player exits with status 0
// within the exit's bound, three runs in a row on the same runtime.
TEST(PlayerPipelineExit, ASigtermWhileManyCompilesRunEndsWithStatusZeroWithinTheBound) {
    // The page asks for its 2,000 pipelines in its first task, which under the sanitizer runs past
    // the script time limit before the exit this case is about.
    if (tovarin::testing::underAddressSanitizer())
        GTEST_SKIP() << "the page's first task outlasts the script time limit under the sanitizer";
    ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x720x24")) << "no Xvfb";
    char scratchName[] = "/tmp/tovarin-pipeline-exit-XXXXXX";
    ASSERT_NE(mkdtemp(scratchName), nullptr);
    const fs::path scratch = scratchName;
    struct RemoveScratch {
        fs::path path;
        ~RemoveScratch() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeScratch{scratch};
    const fs::path root =
        stageGame(scratch, "pipeline-exit", "Pipeline exit", "Many pipelines, then an exit.",
                  fileText(fs::path(TOVARIN_PIPELINE_EXIT_DIR) / "pipelines.js"));
    const fs::path log = root / "player.log";
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(log);
        Player player(root / "tovarin-player",
                      {"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                       "TOVARIN_INSTANCE_LOG_PATH=" + log.string(), "TOVARIN_WINDOW_CONTENT_SIZE=720x400",
                       "TOVARIN_TELEMETRY_DISABLED=1", "TOVARIN_GPU_PIPELINE_CACHE=0",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-session-bus").string()},
                      root / "output.txt");
        ASSERT_GT(player.pid(), 0);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (fileText(log).find("pipeline-exit: asked 2000") == std::string::npos) {
            ASSERT_TRUE(player.running()) << dump(log) << fileText(root / "output.txt");
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << dump(log);
            std::this_thread::sleep_for(5ms);
        }
        // 2,000 compiles take seconds on the software driver: some are still going now.
        ASSERT_EQ(fileText(log).find("pipeline-exit: settled"), std::string::npos) << dump(log);
        ASSERT_EQ(kill(player.pid(), SIGTERM), 0);
        const std::optional<int> status = player.waitForExit(exitBound());
        ASSERT_TRUE(status.has_value())
            << "no exit within " << std::chrono::duration<double>(exitBound()).count() << " s of SIGTERM\n"
            << dump(log);
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << dump(log);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << dump(log);
        EXPECT_EQ(fileText(log).find("terminal failure"), std::string::npos) << dump(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PlayerEngineScreen, ::testing::Values("three", "babylon", "devices", "refused"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tovarin::webgpu_test
