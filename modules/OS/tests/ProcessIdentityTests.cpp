/*
 * Checks process lookup by id, start times and resource statistics against live processes. A
 * forked child, driven by single command bytes over two pipes, gives the tests a second process
 * whose name and lifetime they control. Cases that need another user or a hidden /proc run in a
 * short-lived fork, since what they change must not reach the test process. The parent then judges
 * them by exit status and captured output.
 */
#include "OsFileTestSupport.h"
#include "os/ProcessIdentity.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>

namespace {

// This is 2^31, one more than the largest signed 32-bit value (2147483647), so squeezing it into
// such an id would give a negative number.
constexpr std::uint64_t kAboveLargestId = 2'147'483'648ull;

// A child that waits for a command byte: 'n' renames itself, 'q' exits.
class IdleChild {
public:
    // If no child can be made, m_pid stays at or becomes -1, and stop() then returns at once.
    IdleChild() {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            char command = 0;
            // The read also returns 0 once the parent's write end is gone, so the child ends even
            // without a 'q'. That works because the child has closed its own copy of that end.
            while (::read(toChild[0], &command, 1) == 1) {
                if (command == 'n') {
                    // Parentheses and ") " in the command name must not shift the fields.
                    ::prctl(PR_SET_NAME, "a) b (c) d", 0, 0, 0);
                }
                if (command == 'q') {
                    ::_exit(0);
                }
                (void)!::write(fromChild[1], "k", 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
    }
    ~IdleChild() { stop(); }

    [[nodiscard]] std::uint64_t pid() const { return static_cast<std::uint64_t>(m_pid); }

    // The child replies after it has acted on the byte, so true means that a rename has already
    // taken effect. Do not send 'q' this way: it gets no reply.
    bool command(char c) {
        char reply = 0;
        return ::write(m_toChild, &c, 1) == 1 && ::read(m_fromChild, &reply, 1) == 1;
    }

    // Waiting for the child matters as much as ending it: until it is reaped, its id still belongs
    // to a zombie. Setting m_pid to -1 makes the later call from the destructor do nothing.
    void stop() {
        if (m_pid <= 0) {
            return;
        }
        char quit = 'q';
        (void)!::write(m_toChild, &quit, 1);
        ::close(m_toChild);
        ::close(m_fromChild);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

TEST(ProcessIdentity, OutOfRangeIdsAreNeverLookedUp) {
    EXPECT_EQ(os::ownProcessId(), static_cast<std::uint64_t>(::getpid()));
    // To kill(), 0 means the caller's own process group, and 2^64-1 cut down to a pid_t is -1,
    // which means every process it may signal. Neither names a single process.
    for (const std::uint64_t pid : {std::uint64_t{0}, kAboveLargestId, ~std::uint64_t{0}}) {
        EXPECT_FALSE(os::processExists(pid)) << pid;
        EXPECT_EQ(os::processStartTime(pid), std::nullopt) << pid;
    }
}

TEST(ProcessIdentity, StartTimeIsStableAndSurvivesOddCommandNames) {
    const auto own = os::processStartTime(os::ownProcessId());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(os::processStartTime(os::ownProcessId()), own);

    IdleChild child;
    ASSERT_TRUE(child.command('p'));
    EXPECT_TRUE(os::processExists(child.pid()));
    const auto before = os::processStartTime(child.pid());
    ASSERT_TRUE(before.has_value());
    // Equal times are allowed, because both processes may start within one unit of the clock.
    EXPECT_GE(*before, *own);

    ASSERT_TRUE(child.command('n'));
    EXPECT_EQ(os::test::readWholeFile("/proc/" + std::to_string(child.pid()) + "/comm"), "a) b (c) d\n");
    EXPECT_EQ(os::processStartTime(child.pid()), before);

    // Copied first because stop() resets the id that pid() reads.
    const std::uint64_t pid = child.pid();
    child.stop();
    EXPECT_FALSE(os::processExists(pid));
    EXPECT_EQ(os::processStartTime(pid), std::nullopt);
}

TEST(ProcessIdentity, AProcessOfAnotherUserExists) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const std::uint64_t parent = os::ownProcessId();
    const auto parentStart = os::processStartTime(parent);
    std::string output;
    // Exit codes 10 and 11 tell which step failed in the child. The start time itself comes back
    // as text through the redirected standard output.
    const int status = os::test::runInChild(
        [&] {
            if (!os::test::dropPrivilegesInChild()) {
                return 10;
            }
            // kill(parent, 0) now fails with EPERM.
            if (!os::processExists(parent)) {
                return 11;
            }
            const auto start = os::processStartTime(parent);
            std::printf("%llu", static_cast<unsigned long long>(start.value_or(0)));
            return 0;
        },
        &output);
    ASSERT_EQ(status, 0);
    // The fallbacks differ (0 in the child, 1 here), so two missing start times cannot compare
    // equal.
    EXPECT_EQ(output, std::to_string(parentStart.value_or(1)));
}

TEST(ProcessIdentity, StatsReportThisProcessAndLeaveOtherFieldsAlone) {
    os::ProcessStats stats;
    // A marker value: the query must fill in its own fields and leave this one at 7.
    stats.alternateMemoryBytes = 7;
    ASSERT_TRUE(os::queryProcessStats(stats));
    EXPECT_GT(stats.residentBytes, 1024u * 1024u);
    // Resident memory is held in whole pages, so a remainder would point to a wrong unit.
    EXPECT_EQ(stats.residentBytes % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_GE(stats.userCpuSeconds, 0.0);
    EXPECT_GE(stats.systemCpuSeconds, 0.0);
    EXPECT_EQ(stats.alternateMemoryBytes, 7u);
    EXPECT_FALSE(stats.additionalMemoryBytes.has_value());
}

TEST(ProcessIdentity, StatsWithoutProcLeaveTheRecordUntouched) {
    // A private mount namespace hides /proc in a child only.
    const int status = os::test::runInChild([] {
        // The mounts are made private before /proc is covered; otherwise the tmpfs could spread to
        // the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
            return 77;
        }
        os::ProcessStats stats;
        stats.residentBytes = 11;
        stats.userCpuSeconds = 2.5;
        stats.systemCpuSeconds = 3.5;
        if (os::queryProcessStats(stats)) {
            return 1;
        }
        const bool untouched = stats.residentBytes == 11 && stats.userCpuSeconds == 2.5 &&
                               stats.systemCpuSeconds == 3.5 && stats.alternateMemoryBytes == 0 &&
                               !stats.additionalMemoryBytes;
        if (!untouched) {
            return 2;
        }
        // Status 3 means that a start time was still found with /proc hidden.
        return os::processStartTime(os::ownProcessId()) ? 3 : 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "cannot make a private mount namespace here";
    }
    EXPECT_EQ(status, 0);
}

} // namespace
