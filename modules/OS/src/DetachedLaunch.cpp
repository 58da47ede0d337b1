/*
 * Starts programs in a session of their own, with the standard streams on /dev/null and the higher
 * descriptors closed. startDetached forks once and gives the caller a child to collect with
 * reapZombieChild. startDetachedAndForget forks twice, so nothing is left to collect, and learns
 * of a failed exec through a pipe that readLaunchError reads. Both hold processForkMutex over the
 * fork and work out the argument array and the close ceiling before it, because a child forked
 * from a threaded process must not allocate.
 */
#include "os/DetachedLaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace os {

namespace {

constexpr long kDefaultCloseCeiling = 1048576;
// The highest number closed under this cap is 2^31 - 1, the largest int, so the casts to int in
// closeRange fit.
constexpr long kMaxCloseCeiling = 2147483648L; // 2^31
constexpr std::int64_t kLaunchReportTimeoutNs = 2'000'000'000;

// Monotonic, so setting the system clock does not move a deadline.
std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Async-signal-safe: runs in the children between fork and exec.
void closeRange(long first, long endExclusive) {
    if (first >= endExclusive) return;
#ifdef SYS_close_range
    // OPTIMIZATION: one system call instead of one close per number; the ceiling can be the soft
    // open-file limit, which reaches 2^31 on some systems.
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(endExclusive - 1), 0u) == 0)
        return;
#endif
    // Reached when the system call is missing or fails. Numbers that are not open just make
    // close() fail, which is harmless here.
    for (long fd = first; fd < endExclusive; ++fd) close(static_cast<int>(fd));
}

// Async-signal-safe.
void redirectDetachedToNull() {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // With 0, 1 or 2 closed beforehand, open() may return one of them; closing it then would undo
    // the redirection.
    if (null > 2) close(null);
}

// Async-signal-safe.
void writeLaunchError(int descriptor, int error) {
    const char* bytes = reinterpret_cast<const char*>(&error);
    std::size_t written = 0;
    while (written < sizeof error) {
        const ssize_t n = write(descriptor, bytes + written, sizeof error - written);
        if (n < 0 && errno == EINTR) continue;
        // Gives up silently: the child has no other way to report.
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// Points into the caller's strings, which must outlive the launch. Built before any fork.
std::vector<char*> argvForExec(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    // The exec functions find the end of the list by this null.
    pointers.push_back(nullptr);
    return pointers;
}

// Returns 0 or an errno value and sets resolved only on success. A directory or other non-regular
// file counts as EACCES, so the PATH search goes on past it but remembers it.
int resolveCandidate(const std::string& candidate, std::string& resolved) {
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if (access(candidate.c_str(), X_OK) != 0) return errno;
    char* canonical = realpath(candidate.c_str(), nullptr);
    if (!canonical) return errno;
    resolved = canonical;
    std::free(canonical);
    return 0;
}

// A name with a slash skips the search. With PATH "/a::/b" the command "x" is tried as "/a/x", "x"
// and "/b/x", and the first executable file wins.
int resolveCommand(const std::string& command, std::string& resolved) {
    if (command.find('/') != std::string::npos) return resolveCandidate(command, resolved);

    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable ? pathVariable : "/usr/bin:/bin";
    bool sawAccessDenied = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path.find(':', start);
        const std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry stands for the working directory.
        const std::string candidate = entry.empty() ? command : entry + "/" + command;
        const int result = resolveCandidate(candidate, resolved);
        if (result == 0) return 0;
        if (result == EACCES) sawAccessDenied = true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // A match that could not be run says more than "not found", so EACCES wins over the other
    // failures, which all become ENOENT.
    return sawAccessDenied ? EACCES : ENOENT;
}

void closeBoth(int a, int b) {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
}

} // namespace

// True means only that the fork worked. A failed exec shows up as exit status 127 when the child
// is collected, and until then the child stays a zombie after it ends.
bool startDetached(const std::vector<std::string>& argv, int& pid, std::string& error) {
    if (argv.empty()) {
        error = "Missing command";
        return false;
    }
    std::vector<char*> execArgv = argvForExec(argv);

    std::unique_lock lock(process_detail::processForkMutex());
    const long ceiling = process_detail::descriptorCloseCeiling();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        redirectDetachedToNull();
        closeRange(3, ceiling);
        execvp(execArgv[0], execArgv.data());
        // _exit() skips the exit handlers and buffered output copied from the parent, which exit()
        // would run a second time.
        _exit(127);
    }
    lock.unlock();
    if (child < 0) {
        error = "Failed to fork";
        return false;
    }
    pid = child;
    return true;
}

// Returns 0 once the program has been exec'd, else an errno value. Waits for the launch only, not
// for the program.
int startDetachedAndForget(const std::vector<std::string>& argv) {
    if (argv.empty()) return EINVAL;
    if (argv[0].empty()) return ENOENT;

    std::string resolved;
    if (const int result = resolveCommand(argv[0], resolved); result != 0) return result;

    // The program still sees argv[0] as the caller gave it; the resolved path only selects the
    // file to run.
    std::vector<char*> execArgv = argvForExec(argv);
    static char* emptyEnvironment[] = {nullptr};
    char** environment = environ ? environ : emptyEnvironment;

    std::unique_lock lock(process_detail::processForkMutex());
    // Close-on-exec from the start: a program exec'd by another thread's fork (outside this mutex)
    // must never inherit the write end, or the report would wait for that program to end.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
    int readEnd = pipeEnds[0];
    int writeEnd = pipeEnds[1];
    // Keep the write end off 0, 1 and 2 so that the redirection in the grandchild cannot replace it.
    const int movedWriteEnd = fcntl(writeEnd, F_DUPFD_CLOEXEC, 3);
    if (movedWriteEnd < 0) {
        const int error = errno;
        closeBoth(readEnd, writeEnd);
        return error;
    }
    close(writeEnd);
    writeEnd = movedWriteEnd;

    // Taken after the pipe is made, so that the ceiling lies above the write end, and before the
    // fork, since it reads a directory.
    const long ceiling = process_detail::descriptorCloseCeiling();
    const pid_t intermediate = fork();
    if (intermediate < 0) {
        const int error = errno;
        closeBoth(readEnd, writeEnd);
        return error;
    }
    if (intermediate == 0) {
        close(readEnd);
        if (setsid() < 0) {
            writeLaunchError(writeEnd, errno);
            _exit(1);
        }
        // The intermediate process exits at once, so the grandchild is adopted and collected
        // elsewhere. As it does not lead the session, opening a terminal cannot give it a
        // controlling one.
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            writeLaunchError(writeEnd, errno);
            _exit(1);
        }
        if (grandchild > 0) {
            close(writeEnd);
            _exit(0);
        }
        redirectDetachedToNull();
        // The write end stays open up to the exec, which closes it. The reader therefore sees the
        // end of the pipe without data on success and an errno on failure.
        process_detail::closeDescriptorsAboveStdioExcept(writeEnd, ceiling);
        execve(resolved.c_str(), execArgv.data(), environment);
        writeLaunchError(writeEnd, errno);
        _exit(127);
    }

    // While this copy stays open, the reader would never see the end of the pipe.
    close(writeEnd);
    lock.unlock();

    int waitError = 0;
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0) {
        if (errno != EINTR) {
            waitError = errno;
            break;
        }
    }
    const int report = process_detail::readLaunchError(readEnd);
    close(readEnd);
    // The reported errno comes first because it names the cause; a failed setsid() or second fork
    // also makes the intermediate exit with 1, which alone gives only EIO.
    if (report != 0) return report;
    if (waitError != 0) return waitError;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EIO;
    return 0;
}

// Never blocks: a child still running gives false, so the caller can ask again. Zero and negative
// values are refused because waitpid() would take them as process groups or any child.
bool reapZombieChild(int pid) {
    if (pid <= 0) return false;
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

std::int32_t currentProcessId() { return static_cast<std::int32_t>(getpid()); }

bool setNoInheritOnExec(long descriptor) {
    const int fd = static_cast<int>(descriptor);
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Uses the fixed ceiling and so reads no directory and allocates nothing.
void closeDescriptorsAboveStdio() { closeRange(3, kDefaultCloseCeiling); }

namespace process_detail {

// With keep 7 and ceiling 10 this closes 3 to 6, then 8 and 9. A keep outside the range protects
// nothing, and a ceiling below 4 leaves nothing to close.
void closeDescriptorsAboveStdioExcept(int keep, long ceiling) {
    if (ceiling < 4) return;
    if (keep < 3 || keep >= ceiling) {
        closeRange(3, ceiling);
        return;
    }
    closeRange(3, keep);
    closeRange(static_cast<long>(keep) + 1, ceiling);
}

void closeDescriptorsAboveStdioExcept(int keep) { closeDescriptorsAboveStdioExcept(keep, kDefaultCloseCeiling); }

// Gives the larger of the soft limit and one past the highest open descriptor, since descriptors
// opened before the limit was lowered can lie above it. With limit 1024, a highest of 12 gives
// 1024 and a highest of 2000 gives 2001.
long descriptorCloseCeiling() {
    long highest = -1;
    if (DIR* directory = opendir("/dev/fd")) {
        bool readFailed = false;
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno tells them apart.
            errno = 0;
            const dirent* entry = readdir(directory);
            if (!entry) {
                readFailed = errno != 0;
                break;
            }
            const char* name = entry->d_name;
            if (*name == '\0') continue;
            long value = 0;
            bool numeric = true;
            for (const char* p = name; *p; ++p) {
                // Skips "." and ".." and tests for overflow before multiplying: 2147483647 is
                // accepted, 2147483648 is not.
                if (*p < '0' || *p > '9' || value > (INT_MAX - (*p - '0')) / 10) {
                    numeric = false;
                    break;
                }
                value = value * 10 + (*p - '0');
            }
            if (numeric && value > highest) highest = value;
        }
        closedir(directory);
        // A partial listing may have missed the highest descriptor, so it is not used.
        if (readFailed) highest = -1;
    }
    if (highest < 0) return kDefaultCloseCeiling;

    long limit = kDefaultCloseCeiling;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = files.rlim_cur > rlim_t(kMaxCloseCeiling) ? kMaxCloseCeiling : static_cast<long>(files.rlim_cur);
    return limit > highest + 1 ? limit : highest + 1;
}

// Returns 0 when the pipe ends without data, the sent errno when one arrives, and an errno of its
// own when waiting or reading fails. ETIMEDOUT does not prove that the program failed to start.
int readLaunchError(int readDescriptor) {
    const std::int64_t deadline = monotonicNanoseconds() + kLaunchReportTimeoutNs;
    int report = 0;
    std::size_t received = 0;
    for (;;) {
        const std::int64_t remaining = deadline - monotonicNanoseconds();
        if (remaining <= 0) return ETIMEDOUT;
        pollfd entry{readDescriptor, POLLIN, 0};
        // Rounded up, so that 1 ns left waits 1 ms; rounding down would give 0 and time out before
        // the deadline.
        const int timeoutMs = static_cast<int>((remaining + 999'999) / 1'000'000);
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready == 0) return ETIMEDOUT;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (entry.revents & POLLNVAL) return EBADF;
        const ssize_t n = read(readDescriptor, reinterpret_cast<char*>(&report) + received, sizeof report - received);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // An end after only part of the int is a broken report, not a success.
        if (n == 0) return received == 0 ? 0 : EIO;
        received += static_cast<std::size_t>(n);
        // Success sends nothing, so a report of 0 is treated as an error as well.
        if (received == sizeof report) return report != 0 ? report : EIO;
    }
}

std::mutex& processForkMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace process_detail

} // namespace os
