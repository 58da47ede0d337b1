/*
 * Decides which names the bundle loader accepts: logical content paths, bundle ids and relative
 * POSIX paths. It is string work throughout and opens no files. Parsing a logical path yields two
 * forms together: segments with their case kept, fit for opening files, and one lower-cased
 * string, fit for comparing names. asciiFoldedPath passes on only the second form and reports a
 * refusal through fail, while the public predicates answer yes or no without a reason.
 */
#include "tovarin/bundle_loader/ContentPaths.h"

#include "InstallerInternal.h"

#include <array>

namespace tovarin::bundle_loader {
namespace detail {
namespace {

os::Unexpected<LogicalPathError> refuse(LogicalPathErrorCode code, std::string message) {
    return os::Unexpected(LogicalPathError{code, std::move(message)});
}

} // namespace

// Whole-path checks run first, then a single pass over the bytes, and the first broken rule
// decides the error code. "Maps/Town.bin" yields the segments "Maps" and "Town.bin" and the folded
// string "maps/town.bin".
os::Expected<LogicalContentPath, LogicalPathError> parseLogicalContentPath(std::string_view path) {
    using Code = LogicalPathErrorCode;
    const std::string text(path);
    if (path.empty())
        return refuse(Code::empty, "Logical content path is empty");
    // The set needs its explicit length of 4 because its second character is NUL: read as a C
    // string it would stop after the backslash and let ':' and '%' through.
    if (path.front() == '/' || path.back() == '/' ||
        path.find_first_of(std::string_view("\\\0:%", 4)) != std::string_view::npos) {
        return refuse(Code::malformed,
                      "Logical content path is absolute, host-specific, percent-encoded, or malformed: " +
                          text);
    }
    // Only the start of the whole path is reserved, so "a/__b" passes this test.
    if (path.size() > 1 && path.starts_with("__")) {
        return refuse(Code::reservedPrefix,
                      "Logical content path begins with the reserved '__' prefix: " + text);
    }
    // Longer names cannot exist on the host; refusing them here keeps the refusal final.
    if (path.size() > kLogicalPathMaxBytes) {
        return refuse(Code::tooLong,
                      "Logical content path is longer than the host allows: " + text.substr(0, 256) + "...");
    }

    LogicalContentPath result;
    result.folded.reserve(path.size());
    std::size_t segmentStart = 0;
    // The index runs one past the last byte so that the final segment is closed by the same branch
    // as the others. The size test comes first in that condition, which keeps path[index] in
    // range.
    for (std::size_t index = 0; index <= path.size(); ++index) {
        if (index == path.size() || path[index] == '/') {
            const std::string_view segment = path.substr(segmentStart, index - segmentStart);
            if (segment.empty())
                return refuse(Code::emptySegment, "Logical content path contains an empty segment: " + text);
            if (segment == "." || segment == "..") {
                return refuse(Code::traversalSegment,
                              "Logical content path contains a traversal segment: " + text);
            }
            // Catches names such as "a..b", which are not traversal segments themselves.
            if (segment.find("..") != std::string_view::npos) {
                return refuse(Code::dotDotSubstring,
                              "Logical content path contains a forbidden '..' substring: " + text);
            }
            // Windows drops trailing dots from names, so "a." and "a" would reach the same file
            // there.
            if (segment.back() == '.')
                return refuse(Code::trailingDot, "Logical content path segment ends with a dot: " + text);
            if (segment.size() > kLogicalSegmentMaxBytes) {
                return refuse(Code::tooLong,
                              "Logical content path segment is longer than the host allows: " + text);
            }
            result.segments.emplace_back(segment);
            if (index < path.size()) {
                result.folded.push_back('/');
                segmentStart = index + 1;
            }
            continue;
        }
        const auto byte = static_cast<unsigned char>(path[index]);
        if (byte >= 0x80)
            return refuse(Code::nonAscii,
                          "Profile-3 logical content paths are ASCII and NFC-canonical: " + text);
        if (byte <= 0x20 || byte == 0x7F) {
            return refuse(Code::controlOrSpace,
                          "Logical content path contains a control character or space: " + text);
        }
        result.folded.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A'))
                                                           : static_cast<char>(byte));
    }
    return result;
}

// Two names collide when they are equal or when one would have to be a directory holding the
// other: "maps" collides with "maps/a" but not with "maps2". The comparison is bytewise, so "Maps"
// and "maps" count as different unless folded beforehand. Different names of equal length fail
// starts_with, so the index stays in range.
bool logicalPathsCollide(std::string_view a, std::string_view b) noexcept {
    if (a == b)
        return true;
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    return longer.starts_with(shorter) && longer[shorter.size()] == '/';
}

} // namespace detail

namespace {

bool isSeparator(char c) noexcept {
    return c == '-' || c == '.' || c == '_';
}

bool isReservedDeviceName(std::string_view label) noexcept {
    if (label == "con" || label == "prn" || label == "aux" || label == "nul")
        return true;
    return label.size() == 4 && (label.starts_with("com") || label.starts_with("lpt")) && label[3] >= '1' &&
           label[3] <= '9';
}

} // namespace

bool isStableBundleId(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128 || id.front() < 'a' || id.front() > 'z')
        return false;
    // Only the part before the first dot is compared, so "con.tools" is refused while "console"
    // passes.
    if (isReservedDeviceName(id.substr(0, id.find('.'))))
        return false;
    bool previousSeparator = false;
    for (const char c : id) {
        const bool separator = isSeparator(c);
        if (!separator && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9'))
            return false;
        if (separator && previousSeparator)
            return false;
        previousSeparator = separator;
    }
    // A separator still pending at the end means the id ends in one, as in "game-".
    return !previousSeparator;
}

// Looser than the logical path rules: spaces, non-ASCII bytes, '%' and names such as "a..b" pass.
bool isSafeRelativePosixPath(std::string_view path) noexcept {
    if (path.empty() || path.front() == '/')
        return false;
    // NUL and control bytes are refused too: the path reaches the file system,
    // where a NUL would silently cut it short.
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view segment =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A trailing slash is caught here as well, since "a/" leaves an empty last segment.
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::string asciiFoldedPath(std::string_view path, const std::filesystem::path& location) {
    auto parsed = detail::parseLogicalContentPath(path);
    // This relies on fail not returning, because the next statement reads the parsed value.
    if (!parsed)
        fail(BundleInstallErrorCode::invalidPath, location, std::move(parsed.error().message));
    return std::move(parsed->folded);
}

} // namespace tovarin::bundle_loader
