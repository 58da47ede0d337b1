#pragma once

// Atomic and durable replacement of whole files.
//
// A write goes into a fresh temporary file beside the destination
// ("<dest>.tmp-<ticks>-<sequence>"), which is flushed and closed and then
// renamed over the destination, so readers and restarts after a crash see
// either the old or the new content, never a mix. Any thread may call these
// concurrently; the only shared state is the lock-free sequence counter.

#include "os/Expected.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace os {

// The step that failed; the values are part of the error record.
enum class AtomicFileOperation : std::int32_t {
    CreateTemporaryFile = 0,
    WriteTemporaryFile = 1,
    FlushTemporaryFile = 2,
    CloseTemporaryFile = 3,
    ReplaceDestination = 4,
    FlushDestinationDirectory = 5,
};

struct AtomicFileError {
    AtomicFileOperation operation = AtomicFileOperation::CreateTemporaryFile;
    // The temporary file for steps 0 to 3, the destination for step 4, the
    // directory for step 5.
    std::filesystem::path path;
    std::error_code error;

    // "failed to <step> '<path>': <reason>"
    [[nodiscard]] std::string message() const;
};

// Plain writers: created 0666 less the umask; the directory is not flushed.
[[nodiscard]] Expected<void, AtomicFileError> writeFileAtomically(const std::filesystem::path& destination,
                                                                  std::span<const std::byte> bytes);
[[nodiscard]] Expected<void, AtomicFileError>
writeTextFileAtomically(const std::filesystem::path& destination, std::string_view text);

// Owner-only writers: created 0600, and the directory is flushed after the
// rename. The lenient form logs a failed directory flush as a warning and
// reports success (the new content is already in place); the strict form
// reports it as FlushDestinationDirectory.
[[nodiscard]] Expected<void, AtomicFileError>
writePrivateTextFileDurably(const std::filesystem::path& destination, std::string_view text);
[[nodiscard]] Expected<void, AtomicFileError>
writePrivateTextFileDurablyStrict(const std::filesystem::path& destination, std::string_view text);

// Waits until no atomic write of this process is between its temporary file's creation and its
// rename, for at most `limit`; true when none is. Any thread; for a process about to end at once,
// so that no write it started is cut short (a write begun later may still be: it leaves only its
// temporary file behind, never a partial destination).
[[nodiscard]] bool waitForAtomicWrites(std::chrono::milliseconds limit) noexcept;

namespace detail {

// Creates `path` exclusively (it must not exist), writes every byte, fsyncs
// and closes it. Fails with steps 0 to 3; never removes the file itself.
[[nodiscard]] Expected<void, AtomicFileError> writeNewFile(const std::filesystem::path& path,
                                                           std::span<const std::byte> bytes, bool ownerOnly);
// The same, naming `destination` to the step hook.
[[nodiscard]] Expected<void, AtomicFileError> writeNewFile(const std::filesystem::path& path,
                                                           std::span<const std::byte> bytes, bool ownerOnly,
                                                           const std::filesystem::path& destination);

// Renames `from` over `to` and, when asked, fsyncs `to`'s directory.
// Fails with steps 4 and 5.
[[nodiscard]] Expected<void, AtomicFileError> replaceFile(const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          bool flushDirectory, bool strictDirectoryFlush);

// A rename that succeeded cannot be undone, so a later directory-flush failure
// is logged as a warning and turned into success.
[[nodiscard]] Expected<void, AtomicFileError>
acceptCommittedReplacement(Expected<void, AtomicFileError> result);

[[nodiscard]] AtomicFileError makeAtomicFileError(AtomicFileOperation operation, std::filesystem::path path,
                                                  std::error_code error);

// Crash tests stop a writer at a named step: "temporary-created",
// "temporary-written", "temporary-flushed" (closed, not yet renamed) and
// "destination-replaced" (renamed, directory not yet flushed). Set it before
// any writer runs; an empty hook ends the observation.
using AtomicWriteStepHook = std::function<void(std::string_view step, const std::filesystem::path& destination)>;
void setAtomicWriteStepHook(AtomicWriteStepHook hook);

// The next temporary name for `destination`; draws one sequence number.
[[nodiscard]] std::filesystem::path temporaryPath(const std::filesystem::path& destination);

} // namespace detail
} // namespace os
