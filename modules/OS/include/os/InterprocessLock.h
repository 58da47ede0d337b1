#pragma once

// An exclusive advisory lock (flock) on a lock file, held as long as its
// descriptor is open. Locks conflict between open descriptors, so two threads
// of one process exclude each other as two processes do; the kernel releases
// the lock of a process that ends in any way. A lock object is used by one
// thread at a time.

#include "os/Expected.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace os {

struct InterprocessLockError {
    enum class Operation : std::int32_t {
        Open = 0,    // opening or creating the lock file
        Acquire = 1, // a locking failure or the timeout (ETIMEDOUT)
    };

    Operation operation = Operation::Open;
    std::filesystem::path path;
    std::error_code code;

    [[nodiscard]] std::string message() const;
};

class InterprocessLock {
public:
    // Adopts a descriptor that already holds the lock. `flag` is stored only.
    InterprocessLock(long descriptor, bool flag) noexcept;
    InterprocessLock(InterprocessLock&& other) noexcept;
    InterprocessLock& operator=(InterprocessLock&& other) noexcept;
    InterprocessLock(const InterprocessLock&) = delete;
    InterprocessLock& operator=(const InterprocessLock&) = delete;
    ~InterprocessLock();

    // Unlocks and closes; harmless when nothing is held.
    void close() noexcept;

    [[nodiscard]] bool holdsLock() const noexcept { return m_descriptor != -1; }
    [[nodiscard]] long descriptor() const noexcept { return m_descriptor; }

    // One attempt without waiting: a lock, nothing when another holder has
    // it, or an error. `flag` has no effect.
    [[nodiscard]] static Expected<std::optional<InterprocessLock>, InterprocessLockError>
    tryAcquire(const std::filesystem::path& path, bool flag = false);

    // Polls (every 5 ms at most) until the lock is taken, an attempt fails or
    // `timeout` passes; at least one attempt is made. Blocks the caller.
    [[nodiscard]] static Expected<InterprocessLock, InterprocessLockError>
    acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout, bool flag = false);

private:
    long m_descriptor = -1;
    bool m_flag = false;
};

} // namespace os
