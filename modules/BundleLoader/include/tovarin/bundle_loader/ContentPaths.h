#pragma once

// Grammars of the names that travel through bundles and delivery documents:
// logical content paths (file names inside a bundle), stable bundle ids and
// safe relative POSIX paths. Pure functions; any thread.

#include "os/Expected.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::bundle_loader {

// Longer paths and segments could not be opened on the host at all; they are
// refused by the grammar so that the refusal is final.
inline constexpr std::size_t kLogicalPathMaxBytes = 4096;
inline constexpr std::size_t kLogicalSegmentMaxBytes = 255;

[[nodiscard]] bool isStableBundleId(std::string_view id) noexcept;
[[nodiscard]] bool isSafeRelativePosixPath(std::string_view path) noexcept;

namespace detail {

struct LogicalContentPath {
    std::vector<std::string> segments;
    // ASCII letters lowered, segments joined by "/": the key of every collision rule.
    std::string folded;
};

enum class LogicalPathErrorCode {
    empty,
    malformed,
    nonAscii,
    controlOrSpace,
    emptySegment,
    traversalSegment,
    dotDotSubstring,
    reservedPrefix,
    trailingDot,
    tooLong,
};

struct LogicalPathError {
    LogicalPathErrorCode code = LogicalPathErrorCode::empty;
    std::string message;
};

[[nodiscard]] os::Expected<LogicalContentPath, LogicalPathError>
parseLogicalContentPath(std::string_view path);

// Equal, or one names a directory holding the other. Callers pass folded forms.
[[nodiscard]] bool logicalPathsCollide(std::string_view a, std::string_view b) noexcept;

} // namespace detail
} // namespace tovarin::bundle_loader
