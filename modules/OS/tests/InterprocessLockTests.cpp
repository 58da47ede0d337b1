/*
 * Tests a lock held through a file, both between processes and within one. HolderProcess forks a
 * child that takes the lock and reports over a pipe, which gives the tests an owner they can
 * release or kill at a chosen moment. Other tests contend inside the process, with a helper thread
 * closing the first lock while the main thread waits in acquire. Each test works in a scratch
 * directory, so their lock files do not clash. Upper time limits are generous, since a busy
 * machine may wake a waiter late.
 */
#include "OsFileTestSupport.h"
#include "os/InterprocessLock.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using os::InterprocessLock;
using os::InterprocessLockError;
using os::test::ScratchDirectory;
using Clock = std::chrono::steady_clock;

// tryAcquire has three outcomes: an error, success with an empty optional when the lock is taken,
// and success with a lock. Only the second counts as held, so an error also gives false. A lock
// won here is dropped on return, which leaves the path free again.
bool isHeldElsewhere(const fs::path& path) {
    auto attempt = InterprocessLock::tryAcquire(path);
    return attempt && !attempt->has_value();
}

// A lock holder in another process. It takes the lock itself after the fork,
// so no open file description is shared with the test process, and holds it
// until told to release it (or until it is killed).
class HolderProcess {
public:
    // Returns once the child holds the lock or has failed to get it, so callers must check ready()
    // before relying on the holder. If a pipe cannot be made, no child exists and m_pid stays -1.
    explicit HolderProcess(const fs::path& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto lock = InterprocessLock::acquire(path, 2000ms);
            if (!lock) {
                ::_exit(2);
            }
            (void)!::write(ready[1], "l", 1);
            // Blocks until release() sends a byte. The child has closed its own copy of the write
            // end, so the read also ends when the parent's end is closed.
            char byte = 0;
            (void)!::read(release[0], &byte, 1);
            lock->close();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        // The parent's copy of the write end is closed by now. A child that exits without the
        // lock, or a failed fork, therefore gives end of file and m_ready stays false; with that
        // copy open the read would hang.
        char byte = 0;
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    // Kills and reaps a child that no test waited for, so neither a held lock nor a zombie
    // outlives the object.
    ~HolderProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        if (m_release != -1) {
            ::close(m_release);
        }
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    void release() { (void)!::write(m_release, "r", 1); }
    // Only sends the signal. The child may still hold the lock until wait() has returned.
    void kill() { ::kill(m_pid, SIGKILL); }
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Once reaped, the process id can be reused, so the destructor must not send a signal to
        // it any more.
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_ready = false;
    bool m_reaped = false;
};

TEST(InterprocessLock, AnotherProcessHoldsItUntilReleaseAndWaitersTimeOut) {
    ScratchDirectory scratch;
    const fs::path path = scratch / "index.json.lock";
    HolderProcess holder(path);
    ASSERT_TRUE(holder.ready());

    auto attempt = InterprocessLock::tryAcquire(path);
    ASSERT_TRUE(attempt) << attempt.error().message();
    EXPECT_FALSE(attempt->has_value());

    const auto start = Clock::now();
    auto timedOut = InterprocessLock::acquire(path, 60ms);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().operation, InterprocessLockError::Operation::Acquire);
    EXPECT_EQ(timedOut.error().code, std::errc::timed_out);
    EXPECT_EQ(timedOut.error().path, path);
    EXPECT_EQ(timedOut.error().message(), "failed to acquire interprocess lock '" + path.string() +
                                              "': " + std::generic_category().message(ETIMEDOUT));
    EXPECT_GE(waited, 60ms);
    EXPECT_LT(waited, 2000ms);

    // A waiter that is still polling sees the release.
    std::thread releaser([&] {
        // Runs on its own thread because the main thread sits in acquire. The delay makes it
        // likely that acquire is already waiting when the byte is sent.
        std::this_thread::sleep_for(50ms);
        holder.release();
    });
    auto taken = InterprocessLock::acquire(path, 5000ms);
    releaser.join();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_TRUE(taken->holdsLock());
    // Status 0 means that the child closed the lock and left normally; after a failed acquire it
    // exits with 2.
    EXPECT_EQ(holder.wait(), 0);
}

TEST(InterprocessLock, AHolderThatDiesLeavesNoStaleLock) {
    ScratchDirectory scratch;
    const fs::path path = scratch / "session.lock";
    HolderProcess holder(path);
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(isHeldElsewhere(path));

    holder.kill();
    const int status = holder.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    // A timeout of 0 leaves no time to wait, so success shows that the lock ended with its
    // process. The file itself remains, and its existence says nothing about whether the lock is
    // held.
    auto taken = InterprocessLock::acquire(path, 0ms);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_TRUE(fs::exists(path));
}

TEST(InterprocessLock, TimeoutZeroMakesExactlyOneAttempt) {
    ScratchDirectory scratch;
    const fs::path path = scratch / "a.lock";
    auto first = InterprocessLock::acquire(path, 0ms);
    ASSERT_TRUE(first);
    auto second = InterprocessLock::acquire(path, 0ms, true);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::timed_out);
}

TEST(InterprocessLock, ThreadsOfOneProcessExcludeEachOther) {
    ScratchDirectory scratch;
    const fs::path path = scratch / "a.lock";
    auto first = InterprocessLock::acquire(path, 0ms);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InterprocessLock::acquire(path, 30ms));

    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        first->close();
    });
    auto second = InterprocessLock::acquire(path, 5000ms);
    // Joining first makes sure that close() has finished in the other thread before first is read
    // and closed again here.
    releaser.join();
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->holdsLock());
    first->close(); // harmless twice
}

// Timeouts beyond the clock's range wait for the holder instead of wrapping into an instant timeout.
TEST(InterprocessLock, AHugeTimeoutWaitsForTheRelease) {
    ScratchDirectory scratch;
    const fs::path path = scratch / "a.lock";
    // Even the smallest of these does not fit into 64-bit nanoseconds: 400 years are about 1.26e19
    // ns, and the maximum is about 9.22e18.
    for (const std::chrono::milliseconds timeout :
         {std::chrono::milliseconds::max(), std::chrono::milliseconds::max() / 2,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 400))}) {
        SCOPED_TRACE(timeout.count());
        auto first = InterprocessLock::acquire(path, 0ms);
        ASSERT_TRUE(first);
        std::atomic<bool> released{false};
        std::thread releaser([&] {
            std::this_thread::sleep_for(30ms);
            // Set before the close, so a waiter that got the lock through that close must see
            // true.
            released = true;
            first->close();
        });
        auto second = InterprocessLock::acquire(path, timeout);
        releaser.join();
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_TRUE(released);
    }
}

TEST(InterprocessLock, LockFileIsCreatedOwnerOnlyAndNeverChanged) {
    // With this umask a file created with mode 0666 would end up as 0644, so the 0600 below has to
    // come from the lock's own request.
    os::test::ScopedUmask umask(022);
    ScratchDirectory scratch;
    const fs::path created = scratch / "new.lock";
    {
        auto lock = InterprocessLock::acquire(created, 0ms);
        ASSERT_TRUE(lock);
        EXPECT_EQ(os::test::modeOf(created), 0600u);
        EXPECT_NE(::fcntl(static_cast<int>(lock->descriptor()), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_TRUE(fs::exists(created));
    EXPECT_EQ(fs::file_size(created), 0u);

    const fs::path existing = scratch / "data.lock";
    // Existing content must survive, so the lock may neither truncate the file on opening nor
    // write anything into it.
    os::test::writePlainFile(existing, "owner 1234");
    {
        auto lock = InterprocessLock::acquire(existing, 0ms);
        ASSERT_TRUE(lock);
    }
    EXPECT_EQ(os::test::readWholeFile(existing), "owner 1234");
}

TEST(InterprocessLock, MovingReleasesTheOverwrittenLock) {
    ScratchDirectory scratch;
    const fs::path pathA = scratch / "a.lock";
    const fs::path pathB = scratch / "b.lock";
    auto a = InterprocessLock::acquire(pathA, 0ms);
    auto b = InterprocessLock::acquire(pathB, 0ms);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);

    // Assigning through this reference is a self-move. An assignment that closed its own lock
    // before looking at the source would lose it here.
    InterprocessLock& self = *a;
    *a = std::move(self);
    EXPECT_TRUE(a->holdsLock());
    EXPECT_TRUE(isHeldElsewhere(pathA));

    *a = std::move(*b);
    // The source is left empty, so the lock on pathB has one owner, and destroying b later cannot
    // release it.
    EXPECT_FALSE(b->holdsLock());
    EXPECT_TRUE(a->holdsLock());
    EXPECT_FALSE(isHeldElsewhere(pathA)); // released first
    EXPECT_TRUE(isHeldElsewhere(pathB));

    InterprocessLock moved(std::move(*a));
    EXPECT_FALSE(a->holdsLock());
    EXPECT_TRUE(isHeldElsewhere(pathB));
    moved.close();
    EXPECT_FALSE(isHeldElsewhere(pathB));
}

TEST(InterprocessLock, UnopenableLockFileIsAnOpenError) {
    ScratchDirectory scratch;
    // The parent directory does not exist, so opening fails with ENOENT. The last check of the
    // test shows that the lock does not create missing directories.
    const fs::path path = scratch / "missing" / "x.lock";
    auto attempt = InterprocessLock::tryAcquire(path);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().operation, InterprocessLockError::Operation::Open);
    EXPECT_EQ(attempt.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(attempt.error().message(), "failed to open interprocess lock '" + path.string() +
                                             "': " + std::generic_category().message(ENOENT));

    // Errors other than "held" come back at once, without waiting out the timeout.
    const auto start = Clock::now();
    auto waited = InterprocessLock::acquire(path, 5000ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().operation, InterprocessLockError::Operation::Open);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

} // namespace
