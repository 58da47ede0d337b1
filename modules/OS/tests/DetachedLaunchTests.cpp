/*
 * Starts real programs through the os launch functions and examines them from outside, using
 * /proc, pipes and wait statuses. In the launch tests a shell writes its process id to a file and
 * turns into `sleep`; the test waits for that, inspects parent, session and descriptors of the
 * live process, then kills it. The remaining tests feed the report reader hand-made pipes and run
 * the descriptor helpers in forked children, whose exit status carries the answer back. All of
 * this depends on Linux, down to its system call numbers.
 */
#include "os/DetachedLaunch.h"
#include "tovarin/testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six trailing X characters in place, so it needs the string's own
        // writable buffer and not a literal.
        std::string pattern = (fs::temp_directory_path() / "tovarin-launch-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

    // `name` may contain directories: "noexec/tool" creates `noexec` first and then the file in
    // it.
    fs::path file(const std::string& name, const std::string& content, fs::perms mode) const {
        const fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement. That matters for the scripts:
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(file) << content;
        fs::permissions(file, mode);
        return file;
    }

private:
    fs::path path_;
};

// These are modes 0750 and 0600. With no execute bit at all, even root cannot run the second kind.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

using tovarin::testing::ScopedEnv;

// The working directory belongs to the whole process, so it must be put back before other tests
// run. Declare this after the TempDir it points into: destruction runs in reverse, so the process
// leaves the directory before it is deleted.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& path) : old_(fs::current_path()) { fs::current_path(path); }
    ~ScopedWorkingDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Reads to end of file without asking for the size, which /proc files report as 0. A file that
// cannot be opened gives an empty string, which callers treat as "not there".
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcStat {
    char state = '?';
    int ppid = 0;
    int session = 0;
};

std::optional<ProcStat> procStat(int pid) {
    const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts after the last one. "7 (a) b) S 1 7 7" leaves " S 1 7 7":
    // state S, parent 1, group 7, session 7.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcStat stat;
    int group = 0;
    fields >> stat.state >> stat.ppid >> group >> stat.session;
    return stat;
}

// A shell that records its process id, then becomes `sleep`: the test inspects the live process.
std::vector<std::string> probeCommand(const fs::path& pidFile) {
    // "probe" becomes $0 and the file path $1. The rename makes the complete id appear in one
    // step, so a reader cannot see half a number, and exec keeps the process id, so $$ stays valid
    // for `sleep`. The 30 seconds bound the life of a probe that no test gets to kill.
    return {"/bin/sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30", "probe", pidFile.string()};
}

// True once `sleep` has reached its sleeping system call (nanosleep or clock_nanosleep). The name
// changes at exec, while the dynamic loader still holds library files open for a moment.
bool probeIsAsleep(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (readText(proc + "/comm") != "sleep\n") return false;
    const int call = std::atoi(readText(proc + "/syscall").c_str());
    // These numbers are those of x86-64. A process that is not blocked shows "running" instead of
    // a number, which atoi turns into 0, so it counts as not yet asleep.
    return call == 35 || call == 230;
}

// Waits until the probe has written its id, exec'd sleep and gone to sleep.
int waitForProbe(const fs::path& pidFile) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(pidFile)) {
            // An unreadable or empty file gives 0 here, and the loop simply tries again until the
            // deadline.
            const int pid = std::atoi(readText(pidFile).c_str());
            if (pid > 0 && probeIsAsleep(pid)) return pid;
        }
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// Meant for another process: the descriptor that does the listing belongs to the caller and so
// stays out of the set.
std::set<int> openDescriptors(int pid) {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::string descriptorTarget(int pid, int fd) {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).string();
}

void expectDetachedProbe(int pid) {
    // A failed ASSERT leaves only this helper, not the calling test, so the caller still gets to
    // its kill.
    ASSERT_GT(pid, 0) << "the probe did not start";
    const auto stat = procStat(pid);
    ASSERT_TRUE(stat.has_value());
    EXPECT_NE(stat->ppid, ::getpid()) << "the launched program must not be our child";
    EXPECT_NE(stat->session, ::getsid(0)) << "the launched program must be in a session of its own";
    // Equality, not inclusion: one extra descriptor or one missing standard stream fails the test.
    EXPECT_EQ(openDescriptors(pid), (std::set<int>{0, 1, 2}));
    for (int fd : {0, 1, 2}) EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << fd;
}

TEST(DetachedLaunch, ArgumentErrors) {
    // The return value is an errno code, with 0 for success. An empty list is an invalid call,
    // while an empty program name is a program that cannot be found, whatever arguments follow it.
    EXPECT_EQ(os::startDetachedAndForget({}), EINVAL);
    EXPECT_EQ(os::startDetachedAndForget({""}), ENOENT);
    EXPECT_EQ(os::startDetachedAndForget({"", "arg"}), ENOENT);

    // An arbitrary marker: a refused launch must leave the caller's pid as it was.
    int pid = 4242;
    std::string error;
    EXPECT_FALSE(os::startDetached({}, pid, error));
    EXPECT_EQ(error, "Missing command");
    EXPECT_EQ(pid, 4242);

    // For waitpid, 0 and negative numbers select whole process groups, so they must not be taken
    // as a child's id.
    EXPECT_FALSE(os::reapZombieChild(0));
    EXPECT_FALSE(os::reapZombieChild(-5));
    EXPECT_EQ(os::currentProcessId(), ::getpid());
}

TEST(DetachedLaunch, LaunchedProgramIsDetached) {
    TempDir dir;
    const fs::path pidFile = dir.path() / "pid";
    // A descriptor the runtime forgot to mark close-on-exec must not leak into the program.
    const int leaked = ::open("/dev/zero", O_RDONLY);
    // A number below 3 would mean a standard stream was closed, and the leak check would then
    // prove nothing.
    ASSERT_GE(leaked, 3);
    const int result = os::startDetachedAndForget(probeCommand(pidFile));
    ::close(leaked);
    ASSERT_EQ(result, 0);
    const int pid = waitForProbe(pidFile);
    expectDetachedProbe(pid);
    // The guard is essential: waitForProbe returns -1 on timeout, and kill(-1, ...) signals every
    // process this user may signal.
    if (pid > 0) ::kill(pid, SIGKILL);
}

TEST(DetachedLaunch, ClosedStandardInputStillGivesDevNull) {
    TempDir dir;
    const fs::path pidFile = dir.path() / "pid";
    const auto argv = probeCommand(pidFile);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Standard input is closed in a forked child so that the test process keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::close(0);
        // With 0 free, the next descriptor opened in this process gets that number. The launcher
        // must still end up with /dev/null on 0 rather than lose a descriptor of its own that
        // landed there.
        const int result = os::startDetachedAndForget(argv);
        (void)!::write(report[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(report[1]);
    int result = -1;
    // The parent has closed its write end, so a child that dies without writing yields end of file
    // and a short count, and the assertion fails.
    ASSERT_EQ(::read(report[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(result, 0);
    const int pid = waitForProbe(pidFile);
    expectDetachedProbe(pid);
    if (pid > 0) ::kill(pid, SIGKILL);
}

TEST(DetachedLaunch, CommandResolutionAndLaunchErrors) {
    TempDir dir;
    const fs::path noExec = dir.path() / "noexec";
    const fs::path good = dir.path() / "good";
    const fs::path cwd = dir.path() / "cwd";
    dir.file("noexec/tool", "#!/bin/sh\nexit 0\n", kNotExecutable);
    dir.file("good/tool", "#!/bin/sh\nexit 0\n", kExecutable);
    dir.file("cwd/tool", "#!/bin/sh\nexit 0\n", kExecutable);
    // Without a "#!" line the kernel answers ENOEXEC. The table expects that error itself, so the
    // launcher must not fall back to running the file with a shell.
    dir.file("cwd/script-without-interpreter", "exit 0\n", kExecutable);
    dir.file("cwd/not-executable", "#!/bin/sh\nexit 0\n", kNotExecutable);
    // Here `tool` is a directory: it has execute bits but is not a program.
    fs::create_directories(dir.path() / "dirs/tool");
    const fs::path dirs = dir.path() / "dirs";
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);

    ScopedWorkingDirectory inside(cwd);
    struct Case {
        const char* label;
        // Unset and empty differ: an unset PATH uses a default search path that finds `true`,
        // while an empty one searches only the working directory.
        std::optional<std::string> path; // PATH, unset when empty optional
        std::string command;
        int result;
    };
    // A non-executable match does not stop the search but is remembered. With "noexec:good" the
    // search moves on and starts good/tool, giving 0; with "noexec:empty" nothing better turns up,
    // and the result is EACCES rather than ENOENT.
    const Case cases[] = {
        {"PATH unset finds /usr/bin", std::nullopt, "true", 0},
        {"PATH unset misses", std::nullopt, "tool", ENOENT},
        {"first executable candidate wins", noExec.string() + ":" + good.string(), "tool", 0},
        {"only a non-executable candidate", noExec.string() + ":" + empty.string(), "tool", EACCES},
        {"a directory is not a program", dirs.string(), "tool", EACCES},
        {"nothing anywhere", empty.string(), "tool", ENOENT},
        {"\":\" means the working directory only", ":", "tool", 0},
        {"\":\" does not reach /usr/bin", ":", "true", ENOENT},
        {"empty PATH is the working directory", "", "tool", 0},
        {"trailing empty entry", empty.string() + ":", "tool", 0},
        {"./name ignores PATH", good.string(), "./tool", 0},
        {"./name that is missing", good.string(), "./missing", ENOENT},
        {"name with a slash is not searched", good.string(), "sub/tool", ENOENT},
        {"absolute path", empty.string(), (good / "tool").string(), 0},
        {"not executable by path", empty.string(), "./not-executable", EACCES},
        {"exec failure comes back through the report", empty.string(), "./script-without-interpreter", ENOEXEC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv path("PATH", c.path ? c.path->c_str() : nullptr);
        EXPECT_EQ(os::startDetachedAndForget({c.command}), c.result);
    }
}

TEST(DetachedLaunch, ConcurrentLaunches) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock. The -1 exposes an element that was never written.
    std::vector<int> results(6, -1);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = os::startDetachedAndForget({"/bin/true"}); });
    for (auto& thread : threads) thread.join();
    for (int result : results) EXPECT_EQ(result, 0);
}

TEST(DetachedLaunch, DirectChildIsReapedByTheCaller) {
    TempDir dir;
    const fs::path pidFile = dir.path() / "pid";
    int pid = 0;
    std::string error = "untouched";
    ASSERT_TRUE(os::startDetached(probeCommand(pidFile), pid, error));
    EXPECT_EQ(error, "untouched");
    // The pid handed back is the shell's, and exec keeps it, so it must equal the one in the file.
    ASSERT_EQ(waitForProbe(pidFile), pid);
    const auto stat = procStat(pid);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->ppid, ::getpid());
    EXPECT_EQ(stat->session, pid) << "the child leads a session of its own";
    EXPECT_EQ(openDescriptors(pid), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(descriptorTarget(pid, 1), "/dev/null");

    // The child is still running: the call must return false at once, without waiting for it.
    EXPECT_FALSE(os::reapZombieChild(pid));
    ::kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool reaped = false;
    // SIGKILL takes effect some time after kill returns, so the test polls until the child has
    // become a zombie.
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
        reaped = os::reapZombieChild(pid);
        if (!reaped) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(reaped);
    EXPECT_FALSE(os::reapZombieChild(pid)) << "a reaped child is gone";

    // Exec failures are not reported: the child exits with 127.
    ASSERT_TRUE(os::startDetached({"/nonexistent/tovarin-no-such-program"}, pid, error));
    int status = 0;
    // This wait also reaps the child, as startDetached leaves that to its caller.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(DetachedLaunchReport, ReadLaunchError) {
    struct Case {
        const char* label;
        std::string bytes;
        int result;
    };
    const int enoexec = ENOEXEC;
    const int zero = 0;
    // A report is one int holding an errno value. End of file with no bytes means the launch
    // succeeded; a short report or a value of 0 names no error and becomes EIO. The strings get
    // explicit lengths because the bytes include zeros: ENOEXEC is 8, stored as 08 00 00 00 on a
    // little-endian machine.
    const Case cases[] = {
        {"closed without a report", "", 0},
        {"a full report", std::string(reinterpret_cast<const char*>(&enoexec), 4), ENOEXEC},
        {"a report of 0", std::string(reinterpret_cast<const char*>(&zero), 4), EIO},
        {"a partial report", std::string(reinterpret_cast<const char*>(&enoexec), 2), EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // A few bytes fit in the pipe's buffer, so writing before anyone reads does not block.
        ASSERT_EQ(::write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ::close(ends[1]);
        EXPECT_EQ(os::process_detail::readLaunchError(ends[0]), c.result);
        ::close(ends[0]);
    }

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    EXPECT_EQ(os::process_detail::readLaunchError(ends[0]), EBADF);
    ::close(ends[1]);
}

TEST(DetachedLaunchReport, SilentPipeTimesOutAfterTwoSeconds) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto start = std::chrono::steady_clock::now();
    // Both ends stay open here, so neither data nor end of file arrives and only the time limit
    // can end the call.
    EXPECT_EQ(os::process_detail::readLaunchError(ends[0]), ETIMEDOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 4s);
    ::close(ends[0]);
    ::close(ends[1]);
}

// Runs `body` in a forked child (closing descriptors would disturb the test process) and returns
// its exit status.
template <typename Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // 255 stands for a child killed by a signal; the bodies in this test return at most 15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(DetachedLaunchDescriptors, ClosingAndCeiling) {
    // Bit 0: 10 closed, bit 1: 11 kept, bit 2: 12 kept (at the ceiling), bit 3: stdio kept.
    EXPECT_EQ(inChild([] {
                  // Duplicating standard output onto chosen numbers gives valid descriptors at
                  // exactly those places.
                  for (int fd : {10, 11, 12}) ::dup2(1, fd);
                  // The first argument is the descriptor to keep, the second an exclusive ceiling.
                  // So 10 is closed, 11 is spared and 12 is out of range: 1 + 2 + 4 + 8 = 15.
                  os::process_detail::closeDescriptorsAboveStdioExcept(11, 12);
                  return (!isOpen(10) ? 1 : 0) | (isOpen(11) ? 2 : 0) | (isOpen(12) ? 4 : 0) |
                         (isOpen(0) && isOpen(1) && isOpen(2) ? 8 : 0);
              }),
              15);
    EXPECT_EQ(inChild([] {
                  ::dup2(1, 3);
                  os::process_detail::closeDescriptorsAboveStdioExcept(-1, 3); // below 4: nothing
                  os::process_detail::closeDescriptorsAboveStdioExcept(-1, 4);
                  return isOpen(3) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  for (int fd : {3, 700, 5000}) ::dup2(1, fd);
                  os::closeDescriptorsAboveStdio();
                  return (isOpen(3) || isOpen(700) || isOpen(5000)) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  for (int fd : {3, 700}) ::dup2(1, fd);
                  os::process_detail::closeDescriptorsAboveStdioExcept(700);
                  return (!isOpen(3) && isOpen(700)) ? 0 : 1;
              }),
              0);

    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // An unlimited value is no usable number for comparison; a finite one is capped at 2^31 before
    // the cast.
    if (files.rlim_cur != RLIM_INFINITY) {
        EXPECT_GE(os::process_detail::descriptorCloseCeiling(),
                  static_cast<long>(std::min<rlim_t>(files.rlim_cur, rlim_t(1) << 31)));
    }
    // A descriptor above a lowered soft limit raises the ceiling past it.
    // The children first close what they inherited, so that only the descriptors they open count.
    EXPECT_EQ(inChild([] {
                  os::closeDescriptorsAboveStdio();
                  ::dup2(1, 500);
                  // The descriptor must exist before this, since dup2 onto 500 fails under a limit
                  // of 64. The ceiling is exclusive, hence 500 + 1 = 501.
                  rlimit lowered{64, 64};
                  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 2;
                  return os::process_detail::descriptorCloseCeiling() == 501 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  os::closeDescriptorsAboveStdio();
                  rlimit lowered{64, 64};
                  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 2;
                  // With nothing open above the limit, the soft limit itself is the ceiling.
                  return os::process_detail::descriptorCloseCeiling() == 64 ? 0 : 1;
              }),
              0);

    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(os::setNoInheritOnExec(fd));
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
    EXPECT_FALSE(os::setNoInheritOnExec(fd));
    EXPECT_FALSE(os::setNoInheritOnExec(-1));
}

} // namespace
