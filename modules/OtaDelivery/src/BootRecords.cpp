/*
 * Reads and writes the small JSON records a boot is steered by: the attempt and its markers in the
 * attempt directory, and the boot state and pending native update under the state root. Reads go
 * through readJson(), which caps the size and takes objects only; writes go through write(), which
 * applies the same cap and writes durably. Each reader then checks the members it relies on before
 * it hands out a value, and failures come back as text. Repairing the state or queueing a native
 * update needs the StateLock, so that the generation read is still the one on disk when the
 * request names it.
 */
#include "tovarin/ota_delivery/BootRecords.h"

#include "os/AtomicFile.h"
#include "os/Switches.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <chrono>
#include <system_error>

namespace tovarin::ota_delivery {
namespace {

// Applies to writing as well as reading, so write() refuses a record that readJson() would not
// take back.
constexpr std::uintmax_t kMaxRecordBytes = 65536;

std::optional<std::filesystem::path> pathFromEnvironment(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

bool tokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Shape of a nonce or request id: 8 to 64 characters from letters, digits, "_" and "-". "boot-123"
// just passes with 8, "boot-12" is too short.
bool token(std::string_view text) {
    if (text.size() < 8 || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!tokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Four to 64 lowercase hex digits: "00ff" passes, "00FF" does not. Since "s" is no hex digit,
// "seed" can never be read as a native slot.
bool nativeSlotId(std::string_view text) {
    if (text.size() < 4 || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool attemptSlot(std::string_view text) {
    return text == "seed" || nativeSlotId(text);
}

// The size is asked for before the file is opened, so an oversized file is turned away without
// being read. A missing file ends in the same error as an oversized one; callers that must tell
// absence apart ask recordExists() first.
os::Expected<nlohmann::json, std::string> readJson(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxRecordBytes) {
        return os::Unexpected(std::string("Boot record missing or too large."));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return os::Unexpected("Cannot read " + path.native());
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<nlohmann::json> value = bundle_loader::parseStrictJson(text);
    if (!value || !value->is_object()) {
        return os::Unexpected(std::string("Invalid boot JSON."));
    }
    return std::move(*value);
}

os::Expected<void, std::string> write(const std::filesystem::path& path, const nlohmann::json& record) {
    const std::string text = record.dump();
    if (text.size() > kMaxRecordBytes) {
        return os::Unexpected(std::string("Boot record too large."));
    }
    auto written = os::writePrivateTextFileDurablyStrict(path, text);
    if (!written) {
        return os::Unexpected(written.error().message());
    }
    return {};
}

os::Expected<void, std::string> writeMarker(const std::filesystem::path& attemptDir,
                                            const BootAttempt& attempt, const char* name) {
    if (!attemptSlot(attempt.slot) || !token(attempt.nonce)) {
        return os::Unexpected(std::string("Invalid boot attempt."));
    }
    // The object keeps its keys sorted, which is the marker's fixed order.
    const nlohmann::json record = {{"nonce", attempt.nonce}, {"schemaVersion", 1}, {"slot", attempt.slot}};
    return write(attemptDir / name, record);
}

// Absent, null, or a native slot id.
bool slotOrNull(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ||
           (found->is_string() && nativeSlotId(found->get_ref<const std::string&>()));
}

// Call only after slotOrNull() passed for the same key: get() throws on a value that is not a
// string. Absent and null both become an empty optional.
std::optional<std::string> slot(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// The JSON library parses a whole number without a minus sign as unsigned, so -1, 1.0 and "1" all
// fail here, and reading the member as std::uint64_t after a pass cannot lose a sign.
bool unsignedMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned();
}

// The version comes first because the other rules hold for version 1 only. attemptCount,
// lastRequestId and recovered are checked but not carried into BootState, so whoever writes a
// state back has to keep the JSON record or lose them.
os::Expected<BootState, std::string> parseBootState(const nlohmann::json& record) {
    const auto invalid = [] { return os::Unexpected(std::string("Invalid boot state.")); };
    if (!unsignedMember(record, "schemaVersion") || record["schemaVersion"].get<std::uint64_t>() != 1)
        return os::Unexpected(std::string("Unsupported boot state version."));
    if (!unsignedMember(record, "generation")) return invalid();
    if (!unsignedMember(record, "attemptCount") || record["attemptCount"].get<std::uint64_t>() > 4294967295ull)
        return invalid();
    if (!slotOrNull(record, "active") || !slotOrNull(record, "previous") || !slotOrNull(record, "candidate"))
        return invalid();
    if (const auto id = record.find("lastRequestId");
        id != record.end() && !id->is_null() && !(id->is_string() && token(id->get_ref<const std::string&>())))
        return invalid();
    if (const auto recovered = record.find("recovered"); recovered != record.end() && !recovered->is_boolean())
        return invalid();
    const auto rejected = record.find("rejected");
    if (rejected == record.end() || !rejected->is_array() || rejected->size() > 64) return invalid();
    BootState state;
    state.generation = record["generation"].get<std::uint64_t>();
    state.active = slot(record, "active");
    state.previous = slot(record, "previous");
    state.candidate = slot(record, "candidate");
    // One bad id fails the whole state; if it were skipped, its slot would no longer be held back
    // in writePendingNativeUpdateLocked().
    for (const nlohmann::json& element : *rejected) {
        if (!element.is_string() || !nativeSlotId(element.get_ref<const std::string&>()))
            return os::Unexpected(std::string("Invalid rejected slot."));
        state.rejected.push_back(element.get<std::string>());
    }
    return state;
}

// Status of a record file: true present, false absent, or the system error's message.
os::Expected<bool, std::string> recordExists(const std::filesystem::path& path) {
    std::error_code error;
    // A path that does not exist may also set the error code, so not_found has to be tested before
    // it; the other way round an absent record would look like a failure.
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) return os::Unexpected(error.message());
    return true;
}

} // namespace

// Waits up to five seconds for another holder of "state.lock", then reports the error. The lock
// moves into the returned StateLock, which the functions below take as proof that it is held.
os::Expected<StateLock, std::string> StateLock::acquire(const std::filesystem::path& root) {
    auto lock = os::InterprocessLock::acquire(root / "state.lock", std::chrono::milliseconds(5000), true);
    if (!lock) return os::Unexpected(lock.error().message());
    return StateLock(std::move(*lock));
}

bool validNativeSlotId(std::string_view text) { return nativeSlotId(text); }

std::optional<std::filesystem::path> bootStateRootFromEnvironment() {
    return pathFromEnvironment("TOVARIN_BOOT_STATE_ROOT");
}

std::optional<std::filesystem::path> bootAttemptDirFromEnvironment() {
    return pathFromEnvironment("TOVARIN_BOOT_ATTEMPT_DIR");
}

// The attempt is returned only when the version is 1 and slot, nonce and startedAt are all well
// formed; startedAt is required although the result does not carry it.
os::Expected<BootAttempt, std::string> readBootAttempt(const std::filesystem::path& attemptDir) {
    auto record = readJson(attemptDir / "boot-v1.json");
    if (!record) {
        return os::Unexpected(record.error());
    }
    const nlohmann::json& object = *record;
    const auto version = object.find("schemaVersion");
    if (version == object.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
        return os::Unexpected(std::string("Unsupported boot attempt version."));
    }
    const auto slot = object.find("slot");
    const auto nonce = object.find("nonce");
    const auto startedAt = object.find("startedAt");
    if (slot == object.end() || !slot->is_string() || !attemptSlot(slot->get<std::string>()) ||
        nonce == object.end() || !nonce->is_string() || !token(nonce->get<std::string>()) ||
        startedAt == object.end() || !startedAt->is_number_unsigned()) {
        return os::Unexpected(std::string("Invalid boot attempt."));
    }
    return BootAttempt{slot->get<std::string>(), nonce->get<std::string>()};
}

os::Expected<void, std::string> writeBootReady(const std::filesystem::path& attemptDir,
                                               const BootAttempt& attempt) {
    return writeMarker(attemptDir, attempt, "ready-v1");
}

os::Expected<void, std::string> writeBootHealthy(const std::filesystem::path& attemptDir,
                                                 const BootAttempt& attempt) {
    return writeMarker(attemptDir, attempt, "healthy-v1");
}

os::Expected<void, std::string> writeBootRestart(const std::filesystem::path& attemptDir, const BootAttempt& attempt,
                                                 std::string_view requestId) {
    if (!attemptSlot(attempt.slot) || !token(attempt.nonce) || !token(requestId)) {
        return os::Unexpected(std::string("Invalid restart request."));
    }
    const nlohmann::json record = {
        {"nonce", attempt.nonce}, {"requestId", std::string(requestId)}, {"schemaVersion", 1}, {"slot", attempt.slot}};
    return write(attemptDir / "restart-v1.json", record);
}

os::Expected<BootState, std::string> readBootState(const std::filesystem::path& root) {
    const std::filesystem::path path = root / "boot-v1.json";
    auto exists = recordExists(path);
    if (!exists) return os::Unexpected(exists.error());
    if (!*exists) return os::Unexpected(std::string("Boot state missing."));
    auto record = readJson(path);
    if (!record) return os::Unexpected(record.error());
    return parseBootState(*record);
}

// Returns the state as it stands when it is readable, and otherwise writes a new one: from the
// backup when that still parses, else an empty one marked fresh. The caller must hold the lock
// throughout, because reading the old generations and writing their successor must not interleave
// with another writer.
os::Expected<BootState, std::string> repairBootState(const StateLock&, const std::filesystem::path& root) {
    if (auto state = readBootState(root)) return state;
    const std::filesystem::path current = root / "boot-v1.json";
    const std::filesystem::path backup = root / "boot-v1.previous.json";
    // The new generation must exceed any number still legible, even in a record that is otherwise
    // invalid, so that a request tied to an older generation cannot match the repaired state. With
    // 7 in the damaged file and 5 in the backup it becomes 8; with neither legible it becomes 1.
    std::uint64_t highest = 0;
    for (const std::filesystem::path& path : {current, backup}) {
        if (auto record = readJson(path); record && unsignedMember(*record, "generation"))
            highest = std::max(highest, (*record)["generation"].get<std::uint64_t>());
    }
    // At the largest value the increment would wrap to 0 and fall below every earlier generation.
    if (highest == UINT64_MAX) return os::Unexpected(std::string("Boot generation exhausted."));
    const std::uint64_t generation = highest + 1;
    auto backupRecord = readJson(backup);
    std::optional<BootState> backupState;
    if (backupRecord) {
        if (auto parsed = parseBootState(*backupRecord)) backupState = std::move(*parsed);
    }
    nlohmann::json record;
    if (backupState) {
        // The JSON record is reused, not rebuilt from backupState, so members that BootState does
        // not hold, such as attemptCount, survive the repair.
        record = std::move(*backupRecord);
        record["generation"] = generation;
        record["recovered"] = true;
    } else {
        record = {{"attemptCount", 0},
                  {"generation", generation},
                  {"recovered", true},
                  {"rejected", nlohmann::json::array()},
                  {"schemaVersion", 1}};
    }
    if (auto written = write(current, record); !written) return os::Unexpected(written.error());
    if (backupState) {
        backupState->generation = generation;
        return std::move(*backupState);
    }
    BootState fresh;
    fresh.generation = generation;
    fresh.fresh = true;
    return fresh;
}

// False means the candidate was rejected before and no request was written; errors are kept for
// bad arguments, a state that cannot be repaired and a failed write.
os::Expected<bool, std::string> writePendingNativeUpdateLocked(const StateLock& lock, const std::filesystem::path& root,
                                                               std::string_view candidate, std::string_view requestId) {
    if (!nativeSlotId(candidate) || !token(requestId)) return os::Unexpected(std::string("Invalid pending request."));
    auto state = repairBootState(lock, root);
    if (!state) return os::Unexpected(state.error());
    for (const std::string& rejected : state->rejected) {
        if (rejected == candidate) return false;
    }
    // The generation comes from the state read or repaired under this same lock, so it is the one
    // on disk when the request is written.
    const nlohmann::json record = {{"candidate", std::string(candidate)},
                                   {"expectedGeneration", state->generation},
                                   {"requestId", std::string(requestId)},
                                   {"schemaVersion", 1}};
    if (auto written = write(root / "pending-v1.json", record); !written) return os::Unexpected(written.error());
    return true;
}

os::Expected<bool, std::string> writePendingNativeUpdate(const std::filesystem::path& root, std::string_view candidate,
                                                         std::string_view requestId) {
    auto lock = StateLock::acquire(root);
    if (!lock) return os::Unexpected(lock.error());
    return writePendingNativeUpdateLocked(*lock, root, candidate, requestId);
}

// An empty optional means that no update is pending, while a file that is there but malformed is
// an error, so a damaged request is not mistaken for none.
os::Expected<std::optional<PendingNativeUpdate>, std::string> readPendingNativeUpdate(const std::filesystem::path& root) {
    const std::filesystem::path path = root / "pending-v1.json";
    auto exists = recordExists(path);
    if (!exists) return os::Unexpected(exists.error());
    if (!*exists) return std::optional<PendingNativeUpdate>();
    auto record = readJson(path);
    if (!record) return os::Unexpected(record.error());
    const nlohmann::json& object = *record;
    const auto invalid = [] { return os::Unexpected(std::string("Invalid pending update.")); };
    if (!unsignedMember(object, "schemaVersion") || object["schemaVersion"].get<std::uint64_t>() != 1) return invalid();
    const auto id = object.find("requestId");
    if (id == object.end() || !id->is_string() || !token(id->get_ref<const std::string&>())) return invalid();
    if (!unsignedMember(object, "expectedGeneration")) return invalid();
    const auto candidate = object.find("candidate");
    if (candidate == object.end() || !candidate->is_string() || !nativeSlotId(candidate->get_ref<const std::string&>()))
        return invalid();
    return std::optional<PendingNativeUpdate>(PendingNativeUpdate{
        id->get<std::string>(), object["expectedGeneration"].get<std::uint64_t>(), candidate->get<std::string>()});
}

} // namespace tovarin::ota_delivery
