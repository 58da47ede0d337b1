/*
 * Replaces a file's content by filling a uniquely named temporary file beside it, flushing it and
 * renaming it over the destination, so a reader sees either the old content or the new. The public
 * writers differ only in the flags they hand to writeFileWithOptions, which takes a name from
 * temporaryPath, fills it through writeNewFile and passes it to replaceFile. Failures come back as
 * a value naming the step and the path. Shared by the whole process are the name sequence, the
 * count of writes in flight that waitForAtomicWrites polls, and a hook told of each step reached.
 */
#include "os/AtomicFile.h"

#include "os/NativeFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

namespace fs = std::filesystem;

// Process-wide, so that concurrent writers (also to one destination) always
// form distinct temporary names.
std::atomic<std::uint64_t> g_temporarySequence{0};

// Writes between their temporary file's creation and the rename's end, for a process that must
// end soon (waitForAtomicWrites).
std::atomic<int> g_writesInFlight{0};
// A lock-free counter keeps the poll in waitForAtomicWrites from blocking on a lock that another
// thread holds.
static_assert(std::atomic<int>::is_always_lock_free);

// Counting by scope covers each return path and an exception alike. Copying is deleted because a
// copy would subtract on destruction without ever having added.
struct InFlightWrite {
    InFlightWrite() noexcept { g_writesInFlight.fetch_add(1, std::memory_order_acq_rel); }
    ~InFlightWrite() { g_writesInFlight.fetch_sub(1, std::memory_order_acq_rel); }
    InFlightWrite(const InFlightWrite&) = delete;
    InFlightWrite& operator=(const InFlightWrite&) = delete;
};

// Counts names tried, not retries: 63 collisions lead to another name, the 64th is returned as the
// file_exists error.
constexpr int kNameAttempts = 64;

// Writers read the hook without a lock, so it may be replaced only while no write is running.
detail::AtomicWriteStepHook& stepHook() {
    static detail::AtomicWriteStepHook hook;
    return hook;
}

// Runs the hook on the writing thread, between two steps, so the write stands still until it
// returns.
void writeStep(std::string_view step, const fs::path& destination) {
    if (stepHook()) {
        stepHook()(step, destination);
    }
}

std::string_view stepText(AtomicFileOperation operation) {
    switch (operation) {
    case AtomicFileOperation::CreateTemporaryFile:
        return "create temporary file";
    case AtomicFileOperation::WriteTemporaryFile:
        return "write temporary file";
    case AtomicFileOperation::FlushTemporaryFile:
        return "flush temporary file";
    case AtomicFileOperation::CloseTemporaryFile:
        return "close temporary file";
    case AtomicFileOperation::ReplaceDestination:
        return "replace destination file";
    case AtomicFileOperation::FlushDestinationDirectory:
        return "flush destination directory";
    }
    // Reached only by a value outside the cases above.
    return "write file atomically";
}

// The generic category lets callers compare the error with std::errc values, as the file_exists
// test in writeFileWithOptions does.
Unexpected<AtomicFileError> failErrno(AtomicFileOperation operation, const fs::path& path, int errorNumber) {
    return Unexpected(
        detail::makeAtomicFileError(operation, path, std::error_code(errorNumber, std::generic_category())));
}

// Errors are dropped because the caller already holds the failure that matters and returns that
// one.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Loops only when the temporary name is taken; any other outcome returns at once. A failure before
// the rename leaves the destination as it was.
Expected<void, AtomicFileError> writeFileWithOptions(const fs::path& destination,
                                                     std::span<const std::byte> bytes, bool ownerOnly,
                                                     bool flushDirectory, bool strictDirectoryFlush) {
    const InFlightWrite inFlight;
    int budget = kNameAttempts;
    for (;;) {
        const fs::path temporary = detail::temporaryPath(destination);
        auto written = detail::writeNewFile(temporary, bytes, ownerOnly, destination);
        if (!written) {
            const AtomicFileError& error = written.error();
            if (error.operation == AtomicFileOperation::CreateTemporaryFile &&
                error.error == std::errc::file_exists) {
                // A leftover of an earlier crash, or a link planted under the
                // name (O_EXCL never follows it): try the next name at once.
                if (--budget > 0) {
                    continue;
                }
                return written;
            }
            // When creation itself failed, whatever bears the name is not ours and must stay.
            // After a later failure the partial file is ours to remove.
            if (error.operation != AtomicFileOperation::CreateTemporaryFile) {
                removeQuietly(temporary);
            }
            return written;
        }

        writeStep("temporary-flushed", destination);
        auto replaced = detail::replaceFile(temporary, destination, flushDirectory, strictDirectoryFlush);
        if (!replaced) {
            // After a completed rename the name is gone and this does nothing.
            removeQuietly(temporary);
        }
        return replaced;
    }
}

std::span<const std::byte> textBytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

} // namespace

std::string AtomicFileError::message() const {
    std::string text = "failed to ";
    text += stepText(operation);
    text += " '";
    text += genericFilePathUtf8(path);
    text += "': ";
    text += error.message();
    return text;
}

// The destination ends up with the temporary file's mode, 0666 less the umask; the mode of the
// file it replaces is not carried over.
Expected<void, AtomicFileError> writeFileAtomically(const fs::path& destination,
                                                    std::span<const std::byte> bytes) {
    return writeFileWithOptions(destination, bytes, false, false, false);
}

Expected<void, AtomicFileError> writeTextFileAtomically(const fs::path& destination, std::string_view text) {
    return writeFileWithOptions(destination, textBytes(text), false, false, false);
}

// Success means that the content was flushed and renamed into place; a failed directory flush is
// only logged.
Expected<void, AtomicFileError> writePrivateTextFileDurably(const fs::path& destination,
                                                            std::string_view text) {
    return writeFileWithOptions(destination, textBytes(text), true, true, false);
}

// A FlushDestinationDirectory error from here arrives after the rename: the new content is already
// visible, but it may not survive a power loss.
Expected<void, AtomicFileError> writePrivateTextFileDurablyStrict(const fs::path& destination,
                                                                  std::string_view text) {
    return writeFileWithOptions(destination, textBytes(text), true, true, true);
}

// Polls about every 2 ms. The count is tested before the deadline, so a limit of zero still gives
// true when nothing is in flight. New writes are not held back: true means that the count was zero
// at one moment.
bool waitForAtomicWrites(std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (g_writesInFlight.load(std::memory_order_acquire) == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Plain sleeps: this runs on a thread about to end the process.
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

namespace detail {

void setAtomicWriteStepHook(AtomicWriteStepHook hook) { stepHook() = std::move(hook); }

Expected<void, AtomicFileError> writeNewFile(const fs::path& path, std::span<const std::byte> bytes,
                                             bool ownerOnly) {
    return writeNewFile(path, bytes, ownerOnly, path);
}

// On a failure after creation the partial file stays on disk, and the error's operation tells the
// caller so. The destination serves only as the name given to the step hook.
Expected<void, AtomicFileError> writeNewFile(const fs::path& path, std::span<const std::byte> bytes,
                                             bool ownerOnly, const fs::path& destination) {
    // O_EXCL also refuses a symbolic link under the name, whatever it points at.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  static_cast<mode_t>(ownerOnly ? 0600 : 0666));
    if (descriptor < 0) {
        return failErrno(AtomicFileOperation::CreateTemporaryFile, path, errno);
    }
    writeStep("temporary-created", destination);

    const auto* cursor = reinterpret_cast<const char*>(bytes.data());
    std::size_t remaining = bytes.size();
    // Empty content skips the loop and leaves an empty file. A short write goes round again: of
    // 10000 bytes with 4096 taken, 5904 remain.
    while (remaining > 0) {
        const std::size_t request = std::min<std::size_t>(remaining, std::numeric_limits<ssize_t>::max());
        const ssize_t count = ::write(descriptor, cursor, request);
        if (count < 0) {
            // Kept before close(), which may overwrite errno.
            const int errorNumber = errno;
            if (errorNumber == EINTR) {
                continue;
            }
            ::close(descriptor);
            return failErrno(AtomicFileOperation::WriteTemporaryFile, path, errorNumber);
        }
        // No progress without an errno is reported as EIO; going round again could loop forever.
        if (count == 0) {
            ::close(descriptor);
            return failErrno(AtomicFileOperation::WriteTemporaryFile, path, EIO);
        }
        cursor += count;
        remaining -= static_cast<std::size_t>(count);
    }

    writeStep("temporary-written", destination);
    // The data must reach the disk before the rename, or a crash could leave the destination's
    // name on a file with missing content.
    if (::fsync(descriptor) != 0) {
        const int errorNumber = errno;
        ::close(descriptor);
        return failErrno(AtomicFileOperation::FlushTemporaryFile, path, errorNumber);
    }
    // Some file systems report a delayed write error only here, so it still stops the rename.
    if (::close(descriptor) != 0) {
        return failErrno(AtomicFileOperation::CloseTemporaryFile, path, errno);
    }
    return {};
}

Expected<void, AtomicFileError> replaceFile(const fs::path& from, const fs::path& to, bool flushDirectory,
                                            bool strictDirectoryFlush) {
    // rename() replaces a link at `to` itself; the link's target is untouched.
    std::error_code renameError;
    fs::rename(from, to, renameError);
    if (renameError) {
        return Unexpected(makeAtomicFileError(AtomicFileOperation::ReplaceDestination, to, renameError));
    }
    writeStep("destination-replaced", to);
    // Without the directory flush the new file is visible at once, but a power loss may bring the
    // old one back.
    if (!flushDirectory) {
        return {};
    }

    fs::path directory = to.parent_path();
    // A bare name such as "notes.txt" has an empty parent path, which open() would refuse; it lies
    // in the working directory.
    if (directory.empty()) {
        directory = ".";
    }
    Expected<void, AtomicFileError> flushed;
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        flushed = failErrno(AtomicFileOperation::FlushDestinationDirectory, directory, errno);
    } else {
        if (::fsync(descriptor) != 0) {
            flushed = failErrno(AtomicFileOperation::FlushDestinationDirectory, directory, errno);
        }
        ::close(descriptor);
    }
    // Starts out as success, so it holds an error only if opening or flushing the directory
    // failed.
    if (flushed || strictDirectoryFlush) {
        return flushed;
    }
    return acceptCommittedReplacement(std::move(flushed));
}

// Turns a failed directory flush into success after logging it, since the rename cannot be taken
// back.
Expected<void, AtomicFileError> acceptCommittedReplacement(Expected<void, AtomicFileError> result) {
    if (!result) {
        try {
            spdlog::default_logger_raw()->warn(
                "Atomic replacement committed but parent directory flush failed | error={}",
                result.error().message());
        } catch (...) {
            // The content is in place; a failing logger must not turn that into a failure.
        }
    }
    return {};
}

AtomicFileError makeAtomicFileError(AtomicFileOperation operation, fs::path path, std::error_code error) {
    return AtomicFileError{operation, std::move(path), error};
}

fs::path temporaryPath(const fs::path& destination) {
    // The sequence starts at 0 in each process, so the clock value is what keeps names from
    // different processes apart.
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Relaxed order is enough: the number only has to be unique and publishes no other data.
    const auto sequence = g_temporarySequence.fetch_add(1, std::memory_order_relaxed);
    // Appending to the whole path keeps the temporary file in the destination's directory, as
    // rename() cannot cross file systems. With ticks 5000 and sequence 3, "a.json" gives
    // "a.json.tmp-5000-3".
    fs::path temporary = destination;
    temporary += ".tmp-" + std::to_string(ticks) + "-" + std::to_string(sequence);
    return temporary;
}

} // namespace detail
} // namespace os
