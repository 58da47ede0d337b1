// The presenting program opens its window, shows the backdrop colour and exits 0 on SIGTERM.
// gtest comes before Xlib, whose macros (None, Bool, ...) break gtest's templates.
#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include "x11_pixels.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace tovarin::webgpu_test {
namespace {

using namespace std::chrono_literals;

// The built-in launcher's page background, which its first frame paints over the backdrop.
constexpr Rgb kLauncherPage = {16, 20, 28};

// The program under test; killed if the test leaves it running. With a log path its standard output
// and error go there, so nothing it may leave behind holds the test runner's pipe.
class Child {
public:
  explicit Child(const char* path, const std::string& log = {}) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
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
  // The wait status, or nothing when the child did not end in time.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

private:
  pid_t pid_ = -1;
  int status_ = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PlayerWindow, ShowsTheBackdropAndExitsCleanlyOnSigterm) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') TOVARIN_SKIP_WITHOUT_PEER() << "needs an X server: DISPLAY is not set";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "cannot open X display " << name;
  struct CloseDisplay {
    Display* d;
    ~CloseDisplay() { XCloseDisplay(d); }
  } closeDisplay{display};

  char logDirectory[] = "/tmp/tovarin-player-window-XXXXXX";
  ASSERT_NE(mkdtemp(logDirectory), nullptr);
  const std::string log = std::string(logDirectory) + "/player.log";
  struct RemoveLog {
    std::string directory, file;
    ~RemoveLog() {
      unlink(file.c_str());
      rmdir(directory.c_str());
    }
  } removeLog{logDirectory, log};

  // A step that blocks (an X request the server never answers) ends the test with its name and the
  // program's log rather than running into the runner's timeout without a word.
  std::atomic<const char*> step{"starting the program"};
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(doneMutex);
    if (doneChanged.wait_for(lock, 60s, [&] { return done; })) return;
    std::fprintf(stderr, "stuck for 60 s while %s; the program's log:\n%s\n", step.load(), readFile(log).c_str());
    std::_Exit(1);
  });
  struct StopWatchdog {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& done;
    std::thread& thread;
    ~StopWatchdog() {
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      changed.notify_all();
      thread.join();
    }
  } stopWatchdog{doneMutex, doneChanged, done, watchdog};

  Child player(TOVARIN_PLAYER_PATH, log);
  ASSERT_GT(player.pid(), 0) << "cannot start " << TOVARIN_PLAYER_PATH;
  step = "waiting for the window to map";

  Window window = 0;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while ((window = findViewableWindowOf(display, player.pid())) == 0) {
    ASSERT_TRUE(player.running()) << "the program ended before its window appeared";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window of the program was mapped in time";
    std::this_thread::sleep_for(20ms);
  }

  char* title = nullptr;
  ASSERT_TRUE(XFetchName(display, window, &title) && title != nullptr);
  EXPECT_STREQ(title, "Brevane");
  XFree(title);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_EQ(attributes.width, 1280);
  EXPECT_EQ(attributes.height, 720);

  step = "reading the launcher's page";
  // The first frames may still be on their way when the window maps, and another test's window may
  // cover it for a while: raise it, give the program a few frames to redraw, read, until it shows.
  std::string last = "nothing read";
  deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    raiseWindow(display, window);
    std::this_thread::sleep_for(50ms);
    std::optional<std::vector<Rgb>> seen =
        windowPixels(display, window, {{attributes.width / 2, attributes.height * 9 / 10}});
    if (seen && allNear(*seen, kLauncherPage, 2, &last)) break;
    ASSERT_TRUE(player.running()) << "the program ended while showing its window";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page below the library never showed the launcher's page colour: " << last;
  }

  step = "waiting for the exit after SIGTERM";
  ASSERT_EQ(kill(player.pid(), SIGTERM), 0);
  std::optional<int> status = player.waitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "the program did not exit within 10 s of SIGTERM; its log:\n" << readFile(log);
  ASSERT_TRUE(WIFEXITED(*status)) << "the program ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << readFile(log);
}

TEST(PlayerWindow, StartFailureIsReportedWithStatus255) {
  // No X server to open: start-up fails with the fixed message.
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string display = "DISPLAY=:31999";  // no server listens there
  const char* icdPath = std::getenv("VK_ICD_FILENAMES");
  std::string icd = std::string("VK_ICD_FILENAMES=") + (icdPath ? icdPath : "");
  char* envp[] = {display.data(), icd.data(), nullptr};
  char* argv[] = {const_cast<char*>(TOVARIN_PLAYER_PATH), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TOVARIN_PLAYER_PATH, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  Child child(pid);
  std::string output;
  char buffer[256];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    pollfd fd{err[0], POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, size_t(n));
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program neither failed nor closed stderr in time";
  }
  close(err[0]);
  std::optional<int> exited = child.waitForExit(10s);
  ASSERT_TRUE(exited.has_value()) << "the program did not exit";
  int status = *exited;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(output.rfind("Brevane failed to start: ", 0), 0u) << output;
}

}  // namespace
}  // namespace tovarin::webgpu_test
