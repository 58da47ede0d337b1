/*
 * Provides an advisory lock between processes by holding flock on a file's descriptor. tryAcquire
 * opens the file and makes one non-blocking attempt, and acquire repeats it until it succeeds,
 * fails or reaches the deadline. The returned object owns the descriptor, moves hand it over, and
 * destruction releases the lock. The lock file stays on disk afterwards.
 */
#include "os/InterprocessLock.h"

#include "os/NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace os {
namespace {

namespace fs = std::filesystem;

Unexpected<InterprocessLockError> fail(InterprocessLockError::Operation operation, const fs::path& path,
                                       int errorNumber) {
    return Unexpected(
        InterprocessLockError{operation, path, std::error_code(errorNumber, std::generic_category())});
}

// std::this_thread::sleep_for resumes after a signal for the time left.
void sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
}

} // namespace

std::string InterprocessLockError::message() const {
    std::string text = operation == Operation::Open ? "failed to open interprocess lock '"
                                                    : "failed to acquire interprocess lock '";
    text += filePathUtf8(path);
    text += "': ";
    text += code.message();
    return text;
}

InterprocessLock::InterprocessLock(long descriptor, bool flag) noexcept
    : m_descriptor(descriptor), m_flag(flag) {}

// The source is left at -1, which close() treats as empty, so one object alone unlocks and closes
// the descriptor.
InterprocessLock::InterprocessLock(InterprocessLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_flag(other.m_flag) {}

InterprocessLock& InterprocessLock::operator=(InterprocessLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released before the other one is taken over; the self-check
        // above keeps a self-move from dropping its own lock.
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_flag = other.m_flag;
    }
    return *this;
}

InterprocessLock::~InterprocessLock() {
    close();
}

void InterprocessLock::close() noexcept {
    if (m_descriptor == -1) {
        return;
    }
    ::flock(static_cast<int>(m_descriptor), LOCK_UN);
    ::close(static_cast<int>(m_descriptor));
    m_descriptor = -1;
}

Expected<std::optional<InterprocessLock>, InterprocessLockError>
InterprocessLock::tryAcquire(const fs::path& path, bool /*flag*/) {
    // Never truncated, written or removed: the file only carries the lock.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return fail(InterprocessLockError::Operation::Open, path, errno);
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return std::optional<InterprocessLock>(InterprocessLock(descriptor, false));
    }
    // Saved before close, which may overwrite errno.
    const int errorNumber = errno;
    ::close(descriptor);
    // Another open description holds the lock, which may belong to this same process. That is a
    // normal outcome, so the result is an empty optional and not an error.
    if (errorNumber == EWOULDBLOCK) {
        return std::optional<InterprocessLock>();
    }
    return fail(InterprocessLockError::Operation::Acquire, path, errorNumber);
}

Expected<InterprocessLock, InterprocessLockError>
InterprocessLock::acquire(const fs::path& path, std::chrono::milliseconds timeout, bool flag) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kPollInterval{5};
    // A timeout past the clock's range waits for good rather than wrapping into the past.
    const Clock::time_point start = Clock::now();
    // Comparing in milliseconds first avoids overflow when a huge timeout is converted to clock
    // ticks. A negative timeout is clamped to zero below.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    const Clock::time_point deadline =
        timeout >= room ? Clock::time_point::max()
                        : start + std::chrono::duration_cast<Clock::duration>(std::max(timeout, std::chrono::milliseconds{0}));
    for (;;) {
        // The attempt comes before the deadline check, so even a zero timeout tries once.
        auto attempt = tryAcquire(path, flag);
        if (!attempt) {
            return Unexpected(std::move(attempt).error());
        }
        if (attempt->has_value()) {
            return std::move(**attempt);
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return fail(InterprocessLockError::Operation::Acquire, path, ETIMEDOUT);
        }
        // The last sleep is cut to the time left: with a 12 ms timeout the sleeps are 5, 5 and at
        // most 2 ms.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        sleepFor(remaining >= kPollInterval ? kPollInterval : remaining);
    }
}

} // namespace os
