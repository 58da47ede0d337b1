/*
 * Loads and stores the small JSON file that holds the user's reporting choice, the last facts hash
 * and the report timestamps. Text becomes a JSON object first and then a state, with each field
 * checked on its own, so one bad timestamp does not discard the others. Parsing from text falls
 * back to the default state on bad input, while reading from disk returns nothing for a damaged or
 * unreadable file. Only a missing file reads as the default there, and deviceReportChoiceStored
 * exists to tell that case apart.
 */
#include "tovarin/player_core/DeviceReportState.h"

#include "os/AtomicFile.h"
#include "os/SecureFile.h"
#include "os/Sha256.h"

#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace tovarin::player_core {
namespace {

using json = nlohmann::json;

// Up to this value a double holds every integer exactly, so other JSON readers that use doubles
// see the same number.
constexpr std::int64_t kLargestExactSecond = 9007199254740992; // 2^53
constexpr std::int64_t kOneDay = 86400;
// Limits how much is read back and sets the size of the stack buffer in readDeviceReportState.
constexpr std::size_t kMaxStateBytes = 1024;

// A plain non-negative integer of at most 2^53 (the parser keeps such numbers unsigned).
std::optional<std::int64_t> plainTime(const json& value) {
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(kLargestExactSecond)) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    // The parser stores "-0" as a signed integer, so it arrives here and counts as zero. Negative
    // numbers and fractions such as 5.0 are refused.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
        return 0;
    }
    return std::nullopt;
}

// Returns 0 for a missing or malformed time, and for one more than a day ahead of now, which
// tolerates modest clock changes. With now at 1000000, 1086400 is kept and 1086401 becomes 0.
std::int64_t timestampField(const json& document, const char* key, std::int64_t now) {
    if (!document.is_object()) {
        return 0;
    }
    const auto found = document.find(key);
    if (found == document.end()) {
        return 0;
    }
    const auto time = plainTime(*found);
    if (!time || *time > now + kOneDay) {
        return 0;
    }
    return *time;
}

// Parsed without throwing; duplicate keys take their last value. Nothing for text that is not an object.
std::optional<json> parseObject(std::string_view text) {
    // The two flags turn off exceptions and comment support; a syntax error yields a discarded
    // value, tested next.
    json document = json::parse(text.begin(), text.end(), nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

DeviceReportState fromDocument(const json& document, std::int64_t now) {
    DeviceReportState state;
    if (const auto enabled = document.find("enabled"); enabled != document.end() && enabled->is_boolean()) {
        state.enabled = enabled->get<bool>();
    }
    if (const auto hash = document.find("factsHash");
        hash != document.end() && hash->is_string() && isDeviceReportFactsHash(hash->get<std::string>())) {
        state.factsHash = hash->get<std::string>();
    }
    state.lastSentAt = timestampField(document, "lastSentAt", now);
    state.lastAttemptAt = timestampField(document, "lastAttemptAt", now);
    if (const auto started = document.find("collectionStartedAt"); started != document.end()) {
        // A value that is present but malformed becomes the maximum, not 0, because 0 stands for
        // "no start time" when the state is written. The maximum is itself above 2^53, so it reads
        // back as the maximum again.
        state.collectionStartedAt = plainTime(*started).value_or(std::numeric_limits<std::int64_t>::max());
    }
    return state;
}

} // namespace

bool isDeviceReportFactsHash(std::string_view text) noexcept {
    return os::isLowercaseHex(text, 16);
}

// An empty hash and a zero start time are left out, matching what fromDocument yields when those
// keys are absent. Invalid UTF-8 is replaced instead of throwing, unlike in the report bodies.
std::string serializeDeviceReportState(const DeviceReportState& state) {
    json document = json::object();
    document["version"] = 1;
    document["enabled"] = state.enabled;
    if (!state.factsHash.empty()) {
        document["factsHash"] = state.factsHash;
    }
    document["lastSentAt"] = state.lastSentAt;
    document["lastAttemptAt"] = state.lastAttemptAt;
    if (state.collectionStartedAt != 0) {
        document["collectionStartedAt"] = state.collectionStartedAt;
    }
    // The library keeps object members in key order.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool writeDeviceReportState(const std::filesystem::path& directory, const DeviceReportState& state) {
    auto written = os::writePrivateTextFileDurably(directory / kDeviceReportStateFileName,
                                                   serializeDeviceReportState(state));
    if (!written) {
        spdlog::warn("Device report state could not be written | reason={}", written.error().message());
        return false;
    }
    return true;
}

// For callers that can accept defaults: text that is not a JSON object gives a default state, with
// no sign that parsing failed.
DeviceReportState parseDeviceReportState(std::string_view text, std::int64_t now) {
    const auto document = parseObject(text);
    return document ? fromDocument(*document, now) : DeviceReportState{};
}

// An empty result means the stored choice is unknown, and callers must not treat it as enabled.
// now is used only to discard timestamps too far in the future.
std::optional<DeviceReportState> readDeviceReportState(const std::filesystem::path& directory,
                                                       std::int64_t now) {
    struct stat status {};
    // lstat does not follow links, so a dangling symlink counts as present and goes on to the
    // stricter open below. ENOENT also covers a missing directory, which therefore reads as the
    // default state.
    if (::lstat((directory / kDeviceReportStateFileName).c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return DeviceReportState{};
        }
        return std::nullopt;
    }
    auto root = os::openSecureRoot(directory);
    if (!root) {
        return std::nullopt;
    }
    auto file = os::openSecureFileAt(*root, kDeviceReportStateFileName);
    if (!file) {
        // The file can vanish between lstat and this open; that is treated like a file that was
        // never there.
        if (file.error().code == os::SecureOpenErrorCode::NotFound) {
            return DeviceReportState{};
        }
        return std::nullopt;
    }
    auto info = os::querySecureFile(*file);
    // Requires a regular file with a single hard link, so that no second name refers to the same
    // contents.
    if (!info || !info->isRegular || info->linkCount != 1) {
        return std::nullopt;
    }
    // A damaged choice must not read as the default, whose diagnostics are on.
    if (info->size > kMaxStateBytes) {
        return std::nullopt;
    }
    std::array<std::byte, kMaxStateBytes> buffer{};
    const auto size = static_cast<std::size_t>(info->size);
    auto read = os::readSecureFileAt(*file, 0, std::span(buffer.data(), size));
    // A short read means the contents no longer match the size just queried, so the partial text
    // is not parsed.
    if (!read || *read != size) {
        return std::nullopt;
    }
    const auto document = parseObject(std::string_view(reinterpret_cast<const char*>(buffer.data()), size));
    if (!document) {
        return std::nullopt;
    }
    return fromDocument(*document, now);
}

// True only if the file exists and can be read as a state. The existence test is needed because
// readDeviceReportState returns a value for a missing file too.
bool deviceReportChoiceStored(const std::filesystem::path& directory) {
    struct stat status {};
    if (::lstat((directory / kDeviceReportStateFileName).c_str(), &status) != 0) {
        return false;
    }
    // Passing 0 as the time makes later timestamps read as 0, which is harmless because only
    // success or failure is used.
    return readDeviceReportState(directory, 0).has_value();
}

} // namespace tovarin::player_core
