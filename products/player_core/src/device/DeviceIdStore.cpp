/*
 * Keeps one installation id, a lowercase version 4 UUID, in a small file and mints fresh UUIDs
 * from system entropy. Reading, creating and erasing take the same lock file, so a process cannot
 * mint while another erases; the capture read alone skips the lock. Text from disk is trimmed and
 * checked for canonical form before use. Failures come back as an empty string, or false from
 * erasure, so callers must test for that.
 */
#include "tovarin/player_core/DeviceIdStore.h"

#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"
#include "os/NativeFile.h"
#include "os/SecureFile.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <spdlog/spdlog.h>
#include <sys/random.h>
#include <system_error>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdFileName = "device_id";
constexpr const char* kDeviceLockFileName = "device_id.lock";
// A 36-character id leaves 28 bytes for surrounding whitespace; a larger file is rejected unread,
// which also bounds the fixed buffer in readExisting.
constexpr std::uint64_t kMaxIdFileBytes = 64;
constexpr std::chrono::milliseconds kDeviceLockWait{2000};

// For log text only: a path that cannot be converted falls back to its native string, so logging
// does not fail the operation.
std::string utf8(const fs::path& path) {
    try {
        return os::filePathUtf8(path);
    } catch (const std::exception&) {
        return path.string();
    }
}

bool strippable(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The stripped text of `device_id`, opened without following links; empty on any failure.
std::string readExisting(const fs::path& directory) {
    auto root = os::openSecureRoot(directory);
    if (!root) {
        return {};
    }
    auto file = os::openSecureFileAt(*root, kIdFileName);
    if (!file) {
        return {};
    }
    auto info = os::querySecureFile(*file);
    if (!info || !info->isRegular || info->isLinkEntry || info->size > kMaxIdFileBytes) {
        return {};
    }
    // A second hard link means the same bytes can be changed under another name, so the id is not
    // used and readOrCreateInstallationID goes on to mint a new one.
    if (info->linkCount != 1) {
        spdlog::warn("Installation id file rejected | reason=hard-linked links={}", info->linkCount);
        return {};
    }
    std::array<std::byte, kMaxIdFileBytes> buffer{};
    const auto size = static_cast<std::size_t>(info->size);
    auto read = os::readSecureFileAt(*file, 0, std::span(buffer.data(), size));
    if (!read || *read != size) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(buffer.data()), size);
    while (!text.empty() && strippable(text.back())) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && strippable(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string canonicalOrEmpty(std::string text) {
    return isCanonicalUuidV4(text) ? text : std::string();
}

// Makes room for the id file: anything but a regular file (a link itself, an empty directory, a
// special file) is removed. False, with a warning, when it could not be.
bool reclaimIdPath(const fs::path& idPath) {
    std::error_code looked;
    const fs::file_status status = fs::symlink_status(idPath, looked);
    // A lookup error also returns true, leaving the write that follows to report the problem.
    if (looked || !fs::exists(status) || fs::is_regular_file(status)) {
        return true;
    }
    std::error_code removed;
    // remove is not recursive, so a directory with contents stays and no id is created. It can
    // also return false without an error when the path has already vanished; io_error then gives
    // the warning a reason.
    if (!fs::remove(idPath, removed)) {
        if (!removed) {
            removed = std::make_error_code(std::errc::io_error);
        }
        spdlog::warn("Installation id path could not be reclaimed | path={} reason={}", utf8(idPath),
                     removed.message());
        return false;
    }
    return true;
}

} // namespace

bool isCanonicalUuidV4(std::string_view text) noexcept {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Hyphens split the text 8-4-4-4-12. Uppercase hex is refused, so one id has exactly one
        // accepted spelling.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 holds the version digit and index 19 the variant, whose top bits 10 allow only 8,
    // 9, a or b.
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

std::string mintUuidV4() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what is filled. Any other error gives an empty string, not a weaker id.
        const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        filled += static_cast<std::size_t>(count);
    }
    // Fixes the version and variant bits and keeps the rest random: 0xAB becomes 0x4B, and 0xFF in
    // byte 8 becomes 0xBF. These land at text indexes 14 and 19, where isCanonicalUuidV4 looks.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string mintDeviceLaunchID() {
    return mintUuidV4();
}

// Does not create an id. Empty can mean a lock not obtained within two seconds, no file, or
// malformed content; the caller cannot tell which.
std::string readInstallationID(const fs::path& directory) {
    auto lock = os::InterprocessLock::acquire(directory / kDeviceLockFileName, kDeviceLockWait, false);
    if (!lock) {
        return {};
    }
    return canonicalOrEmpty(readExisting(directory));
}

// Does not wait for the lock, so it may overlap a create or an erase; a partly written id is too
// short and comes back empty.
std::string readInstallationIDForCapture(const fs::path& directory) {
    return canonicalOrEmpty(readExisting(directory));
}

std::string readOrCreateInstallationID(const fs::path& directory) {
    std::error_code made;
    fs::create_directories(directory, made);
    if (made) {
        spdlog::warn("Installation id directory could not be created | path={} reason={}", utf8(directory),
                     made.message());
        return {};
    }
    auto lock = os::InterprocessLock::acquire(directory / kDeviceLockFileName, kDeviceLockWait, false);
    if (!lock) {
        spdlog::warn("Installation id lock unavailable | reason={}", lock.error().message());
        return {};
    }
    // Checked under the lock that is held until the write is done, so of two processes starting
    // together the second finds the first one's id. Malformed content is replaced by a new id.
    if (std::string existing = readExisting(directory); isCanonicalUuidV4(existing)) {
        return existing;
    }
    const std::string minted = mintUuidV4();
    if (minted.empty()) {
        spdlog::warn("Installation id could not be minted | reason=no system entropy source");
        return {};
    }
    const fs::path idPath = directory / kIdFileName;
    if (!reclaimIdPath(idPath)) {
        return {};
    }
    // The id is returned only once written; otherwise the caller could use one that the next run
    // would not find.
    if (auto written = os::writePrivateTextFileDurably(idPath, minted); !written) {
        spdlog::warn("Installation id could not be written | reason={}", written.error().message());
        return {};
    }
    spdlog::info("Installation id minted | path={}", utf8(idPath));
    return minted;
}

bool eraseInstallationID(const fs::path& directory) {
    std::error_code looked;
    const fs::file_status status = fs::status(directory, looked);
    if (looked && looked != std::errc::no_such_file_or_directory) {
        return false;
    }
    // With no directory there is nothing to erase, and the lock file, which lives inside it, is
    // not attempted.
    if (!fs::exists(status)) {
        return true;
    }
    auto lock = os::InterprocessLock::acquire(directory / kDeviceLockFileName, kDeviceLockWait, false);
    if (!lock) {
        spdlog::warn("Installation id lock unavailable for erasure | reason={}", lock.error().message());
        return false;
    }
    const fs::path idPath = directory / kIdFileName;
    std::error_code removed;
    // Removes a link itself, not its target. A file that is already missing counts as erased, so
    // the call can be repeated.
    fs::remove(idPath, removed);
    if (removed && removed != std::errc::no_such_file_or_directory) {
        spdlog::warn("Installation id could not be erased | path={} reason={}", utf8(idPath),
                     removed.message());
        return false;
    }
    return true;
}

} // namespace tovarin::player_core
