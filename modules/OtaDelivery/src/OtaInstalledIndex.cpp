/*
 * Keeps the record of games delivered over the air, together with the counters that stop a game or
 * channel from going back to an older release. The record methods change an in-memory index, save
 * writes it as two JSON files, and loadOtaInstalledIndex reads both and merges them by taking the
 * higher counter. Damage in the index is reported rather than patched over, and
 * recoverCorruptOtaInstalledIndex is the separate step that rebuilds from the games that still
 * read and the floor record. Loading and saving take no lock themselves; the recovery holds the
 * interprocess lock around both.
 */
#include "tovarin/ota_delivery/OtaInstalledIndex.h"

#include "StateFileText.h"

#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tovarin::ota_delivery {

// ---- records and rules ----

const OtaInstalledGame* OtaInstalledIndex::find(std::string_view gameId) const {
    // The result points into the games vector, so it is valid only until the vector is next
    // changed, for example by recordInstall or recordRemoval.
    for (const OtaInstalledGame& game : games) {
        if (game.gameId == gameId) return &game;
    }
    return nullptr;
}

// An empty result means no release of this game was ever recorded, which differs from a recorded
// floor of 0.
std::optional<std::uint64_t> OtaInstalledIndex::acceptedReleaseCounter(std::string_view gameId) const {
    for (const OtaReleaseFloor& floor : releaseFloors) {
        if (floor.gameId == gameId) return floor.releaseCounter;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> OtaInstalledIndex::removalCounter(std::string_view gameId) const {
    for (const OtaRemovedGame& removed : removedGames) {
        if (removed.gameId == gameId) return removed.releaseCounter;
    }
    return std::nullopt;
}

// An unknown key reads as 0, so a caller cannot tell it from a key stored with counter 0.
std::uint64_t OtaInstalledIndex::channelCounter(std::string_view key) const {
    const auto found = channelFloors.find(key);
    return found == channelFloors.end() ? 0 : found->second;
}

// A floor is only raised here: with 7 stored, recording 5 leaves 7 and recording 9 makes it 9. An
// unknown game gets its first entry with the counter as given.
void OtaInstalledIndex::recordReleaseFloor(std::string_view gameId, std::uint64_t counter) {
    for (OtaReleaseFloor& floor : releaseFloors) {
        if (floor.gameId == gameId) {
            floor.releaseCounter = std::max(floor.releaseCounter, counter);
            return;
        }
    }
    releaseFloors.push_back({std::string(gameId), counter});
}

// Replaces the stored entry whole, so previous, bad and hostEmbeddedIdentity come from the
// argument and not from the old entry. The floor and the removal list are brought up to date
// first, because both need the fields of game before it is moved from.
void OtaInstalledIndex::recordInstall(OtaInstalledGame game) {
    recordReleaseFloor(game.gameId, game.releaseCounter);
    std::erase_if(removedGames, [&](const OtaRemovedGame& removed) { return removed.gameId == game.gameId; });
    for (OtaInstalledGame& stored : games) {
        if (stored.gameId == game.gameId) {
            // The later play time survives an update: a stored time of 200 and a new entry with 0
            // give 200.
            game.lastPlayedAt = std::max(game.lastPlayedAt, stored.lastPlayedAt);
            stored = std::move(game);
            return;
        }
    }
    games.push_back(std::move(game));
}

// Removes at the installed release's own counter, so the comparison in recordRemoval always
// matches the entry found. The release floor is left alone and still applies to a later reinstall.
bool OtaInstalledIndex::remove(std::string_view gameId) {
    const OtaInstalledGame* game = find(gameId);
    if (game == nullptr) return false;
    // This call erases the entry that game points to, so the pointer must not be used after it.
    recordRemoval(gameId, game->releaseCounter);
    return true;
}

// Records the removal even when the game is not installed, and keeps the highest counter if the
// game was removed before.
void OtaInstalledIndex::recordRemoval(std::string_view gameId, std::uint64_t counter) {
    bool found = false;
    for (OtaRemovedGame& removed : removedGames) {
        if (removed.gameId == gameId) {
            removed.releaseCounter = std::max(removed.releaseCounter, counter);
            found = true;
            break;
        }
    }
    if (!found) removedGames.push_back({std::string(gameId), counter});
    // A release newer than the removal stays installed: a removal at 5 drops an entry with counter
    // 5 or lower but keeps one with counter 7. The removal entry is then present beside the
    // installed game.
    std::erase_if(games, [&](const OtaInstalledGame& game) {
        return game.gameId == gameId && game.releaseCounter <= counter;
    });
}

bool OtaInstalledIndex::markReleaseBad(std::string_view gameId, std::string_view artifactIdentity) {
    for (OtaInstalledGame& game : games) {
        if (game.gameId == gameId) {
            // The identity must match the installed release, so a late report about a release that
            // has since been replaced does not mark its successor bad. False covers this case and
            // an unknown game alike.
            if (game.artifactIdentity != artifactIdentity) return false;
            game.bad = true;
            return true;
        }
    }
    return false;
}

// The time is stored as given, even when it is earlier than the stored one; the maximum is taken
// only in recordInstall. An unknown game is ignored.
void OtaInstalledIndex::recordLastPlayed(std::string_view gameId, std::int64_t time) {
    for (OtaInstalledGame& game : games) {
        if (game.gameId == gameId) {
            game.lastPlayedAt = time;
            return;
        }
    }
}

// The list acts as a set: an identity already present is not added again.
void OtaInstalledIndex::recordOrphanedIdentity(std::string_view identity) {
    if (std::find(orphanedIdentities.begin(), orphanedIdentities.end(), identity) == orphanedIdentities.end())
        orphanedIdentities.emplace_back(identity);
}

void OtaInstalledIndex::clearOrphanedIdentity(std::string_view identity) {
    std::erase(orphanedIdentities, identity);
}

// Records a counter that names no channel key. While there are no keyed floors it is marked
// unbound, meaning that migrateLegacyChannelCounter still has to assign it to a key.
void OtaInstalledIndex::recordChannelCounter(std::uint64_t counter) {
    legacyChannelCounter = std::max(legacyChannelCounter, counter);
    if (channelFloors.empty()) legacyChannelFloorUnbound = true;
}

// Call migrateLegacyChannelCounter before this when a non-zero unbound counter exists, or it
// throws. Otherwise the first keyed floor would clear the unbound mark and the old counter would
// no longer hold back any channel. An unbound counter of 0 restricts nothing and does not block
// the call.
void OtaInstalledIndex::recordChannelCounter(std::string_view key, std::uint64_t counter) {
    if (legacyChannelFloorUnbound && legacyChannelCounter != 0)
        throw std::logic_error("Legacy channel floor must be bound to the shipped identity first");
    legacyChannelFloorUnbound = false;
    auto [it, inserted] = channelFloors.try_emplace(std::string(key), 0);
    it->second = std::max(it->second, counter);
    // The keyless counter follows the highest keyed one, so it is at least as high as every
    // counter recorded through this method.
    legacyChannelCounter = std::max(legacyChannelCounter, counter);
}

// Moves the keyless floor onto a key: with 12 unbound and no entry for the key, the key's floor
// becomes 12. False means that nothing was waiting or that the key is empty or lacks the '|'
// separator; the index is then unchanged and a waiting counter stays unbound.
bool OtaInstalledIndex::migrateLegacyChannelCounter(std::string_view key) {
    if (!legacyChannelFloorUnbound || key.empty() || key.find('|') == std::string_view::npos) return false;
    auto [it, inserted] = channelFloors.try_emplace(std::string(key), 0);
    it->second = std::max(it->second, legacyChannelCounter);
    legacyChannelFloorUnbound = false;
    return true;
}

// ---- the file ----

namespace {

using nlohmann::json;
using state_file::readWholeFile;

// Eight attempts have seven pauses between them, so the sleeps ask for about 7 ms in total before
// a file is reported unreadable.
constexpr int kReadAttempts = 8;
// The same limit holds for reading and for writing, so save does not produce a floor record that
// readFloorRecord would turn down for its size.
constexpr std::uint64_t kMaxFloorRecordBytes = 16ull * 1024 * 1024;

// The type test must come first, since get_ref throws when the value is not a string.
bool hex64(const json& value) { return value.is_string() && os::isLowercaseHex(value.get_ref<const std::string&>(), 64); }

using state_file::member;

// The JSON library keeps unsigned, signed and floating numbers apart, so -1 and 1.0 are both
// refused here instead of being converted. On failure out keeps its old value.
bool readUnsigned(const json& object, std::string_view name, std::uint64_t& out) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_number_unsigned()) return false;
    out = value->get<std::uint64_t>();
    return true;
}

bool readSigned(const json& object, std::string_view name, std::int64_t& out) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_number_integer()) return false;
    // A value above INT64_MAX would turn negative in the conversion below: 9223372036854775808
    // would come out as the lowest signed number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    out = value->get<std::int64_t>();
    return true;
}

bool readText(const json& object, std::string_view name, std::string& out) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// On a bad element out keeps the digests read so far; both callers drop the whole record in that
// case.
bool readDigests(const json& object, std::vector<std::string>& out) {
    const json* value = member(object, "contentDigests");
    if (value == nullptr || !value->is_array()) return false;
    out.reserve(value->size());
    for (const json& digest : *value) {
        if (!hex64(digest)) return false;
        out.push_back(digest.get<std::string>());
    }
    return true;
}

// All or nothing: one missing or mistyped member rejects the whole release, and through readGame
// the game that holds it.
std::optional<OtaRetainedRelease> readRetained(const json& value) {
    if (!value.is_object()) return std::nullopt;
    OtaRetainedRelease release;
    const json* identity = member(value, "artifactIdentity");
    if (identity == nullptr || !hex64(*identity)) return std::nullopt;
    release.artifactIdentity = identity->get<std::string>();
    if (!readText(value, "version", release.version) || !readUnsigned(value, "releaseCounter", release.releaseCounter) ||
        !readUnsigned(value, "totalBytes", release.totalBytes) || !readDigests(value, release.contentDigests))
        return std::nullopt;
    return release;
}

// Reads one entry of the games list. Required members must be present and well formed; unknown
// members are ignored here and survive through sourceText.
std::optional<OtaInstalledGame> readGame(const json& value) {
    if (!value.is_object()) return std::nullopt;
    OtaInstalledGame game;
    if (!readText(value, "gameId", game.gameId) || !bundle_loader::isStableBundleId(game.gameId)) return std::nullopt;
    const json* identity = member(value, "artifactIdentity");
    if (identity == nullptr || !hex64(*identity)) return std::nullopt;
    game.artifactIdentity = identity->get<std::string>();
    if (!readText(value, "version", game.version) || !readUnsigned(value, "releaseCounter", game.releaseCounter) ||
        !readUnsigned(value, "totalBytes", game.totalBytes) || !readSigned(value, "installedAt", game.installedAt) ||
        !readSigned(value, "lastPlayedAt", game.lastPlayedAt) || !readDigests(value, game.contentDigests))
        return std::nullopt;
    // The last three members are optional, but only by being absent. One that is present and
    // malformed rejects the game, so damage is not mistaken for a release without a previous
    // version or a bad mark.
    if (const json* previous = member(value, "previous")) {
        game.previous = readRetained(*previous);
        if (!game.previous) return std::nullopt;
    }
    if (const json* host = member(value, "hostEmbeddedIdentity")) {
        if (!hex64(*host)) return std::nullopt;
        game.hostEmbeddedIdentity = host->get<std::string>();
    }
    if (const json* bad = member(value, "bad")) {
        if (!bad->is_boolean()) return std::nullopt;
        game.bad = bad->get<bool>();
    }
    return game;
}

// One reader serves OtaReleaseFloor and OtaRemovedGame, which both carry gameId and
// releaseCounter.
template <typename Floor>
std::optional<Floor> readFloor(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Floor floor;
    if (!readText(value, "gameId", floor.gameId) || !bundle_loader::isStableBundleId(floor.gameId) ||
        !readUnsigned(value, "releaseCounter", floor.releaseCounter))
        return std::nullopt;
    return floor;
}

// Must stay the same rule as in migrateLegacyChannelCounter; a key accepted there but refused here
// would make the saved index read as damaged.
bool validChannelKey(std::string_view key) { return !key.empty() && key.find('|') != std::string_view::npos; }

void warn(std::string_view event, const std::filesystem::path& path) {
    spdlog::warn("{} | path={}", event, os::filePathUtf8(path));
}

// Absent and Unreadable are kept apart because a missing index can be a normal first start, while
// an unreadable one blocks installs.
enum class TextRead { Absent, Text, Unreadable };

// The index text, a failed read retried a few times 1 ms apart so that a file being replaced is
// not taken for unreadable. A missing name is final at once: the writer replaces the index by a
// rename over it, so the name never goes missing while it is replaced (retrying it cost every start
// without delivered games about 7.7 ms of the main thread).
TextRead readIndexText(const std::filesystem::path& path, std::string& text) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const bool last = attempt == kReadAttempts - 1;
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        // The standard library may report a missing file with or without an error code, so both
        // forms count. A not_found status with some other error is not trusted as absence and goes
        // on to the read attempts.
        const bool missing = status.type() == std::filesystem::file_type::not_found &&
                             (!error || error == std::errc::no_such_file_or_directory);
        if (missing) return TextRead::Absent;
        if (readWholeFile(path, kMaxOtaInstalledIndexBytes, text)) {
            return TextRead::Text;
        } else if (last) {
            warn("Unreadable over-the-air index; installs are disabled until explicit repair", path);
            return TextRead::Unreadable;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not reached while kReadAttempts is above zero, since the last attempt returns inside the
    // loop.
    return TextRead::Unreadable;
}

// Parsing goes on after damage is found, so that the games that still read can be handed to the
// recovery.
struct Parsed {
    OtaInstalledIndex index;
    bool damaged = false;
};

// Fails outright only when the document or its schema version cannot be used; damage further in
// sets the flag and still returns a result. The caller must check damaged before using the index.
os::Expected<Parsed, OtaIndexLoadError> parseIndex(const std::filesystem::path& path, std::string text) {
    const auto unusable = [] { return os::Unexpected(OtaIndexLoadError{OtaIndexLoadErrorCode::Unusable, {}}); };
    const std::optional<json> document = bundle_loader::parseStrictJson(text);
    if (!document || !document->is_object()) {
        warn("Malformed over-the-air index; installs are disabled until explicit repair", path);
        return unusable();
    }
    const json* schema = member(*document, "schemaVersion");
    if (schema == nullptr || !schema->is_number()) {
        warn("Over-the-air index has no valid schema version; installs are disabled until explicit repair", path);
        return unusable();
    }
    // Each number is compared in its own type, so nothing wraps or is cut off. A version of 2 or
    // 1.5 counts as newer, while -1 and 1.0 do not and are refused as invalid by the exact check
    // further down.
    const bool newer = schema->is_number_unsigned()  ? schema->get<std::uint64_t>() > 1
                       : schema->is_number_integer() ? schema->get<std::int64_t>() > 1
                                                     : schema->get<double>() > 1.0;
    if (newer) {
        spdlog::warn("Over-the-air index was written by a newer schema; update the player | path={} schema={}",
                     os::filePathUtf8(path), schema->dump());
        return os::Unexpected(OtaIndexLoadError{OtaIndexLoadErrorCode::NewerSchema, {}});
    }
    if (!schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) {
        warn("Over-the-air index has an unsupported invalid schema version; installs are disabled until explicit repair",
             path);
        return unusable();
    }
    Parsed parsed;
    OtaInstalledIndex& index = parsed.index;
    bool& damaged = parsed.damaged;
    const json* floors = member(*document, "channelFloors");
    const json* legacy = member(*document, "channelCounter");
    // Must run before the keyed floors are read: with none present yet, this marks the counter as
    // unbound. An index needs either this counter or a channelFloors object, and a counter of the
    // wrong type is damage even when floors exist.
    if (legacy != nullptr && legacy->is_number_unsigned()) index.recordChannelCounter(legacy->get<std::uint64_t>());
    else if (legacy != nullptr || floors == nullptr || !floors->is_object()) damaged = true;
    if (floors != nullptr) {
        if (!floors->is_object()) {
            damaged = true;
        } else if (!floors->empty()) {
            // Keyed floors show that the counter is already bound. Without this line the keyed
            // recordChannelCounter below would throw for a file with channelCounter 9 and a floor
            // of 12 under some key; with it the key gets 12 and the keyless counter rises to 12.
            index.legacyChannelFloorUnbound = false;
            for (const auto& item : floors->items()) {
                if (validChannelKey(item.key()) && item.value().is_number_unsigned())
                    index.recordChannelCounter(item.key(), item.value().get<std::uint64_t>());
                else
                    damaged = true;
            }
        }
    }
    const json* games = member(*document, "games");
    if (games == nullptr || !games->is_array()) {
        damaged = true;
    } else {
        for (const json& element : *games) {
            std::optional<OtaInstalledGame> game = readGame(element);
            // The first entry for a game id is kept, and a second one marks the index damaged.
            if (!game || index.find(game->gameId) != nullptr) {
                damaged = true;
                continue;
            }
            // This also raises the release floor to the game's own counter, so an installed game
            // has a floor even if the releaseFloors list lacks one.
            index.recordInstall(std::move(*game));
        }
    }
    const json* releaseFloors = member(*document, "releaseFloors");
    if (releaseFloors == nullptr || !releaseFloors->is_array()) {
        damaged = true;
    } else {
        for (const json& element : *releaseFloors) {
            if (auto floor = readFloor<OtaReleaseFloor>(element)) index.recordReleaseFloor(floor->gameId, floor->releaseCounter);
            else damaged = true;
        }
    }
    const json* removed = member(*document, "removedGames");
    if (removed == nullptr || !removed->is_array()) {
        damaged = true;
    } else {
        for (const json& element : *removed) {
            // Added directly and not through recordRemoval, which would erase an installed game
            // whose counter is not above the entry's.
            if (auto entry = readFloor<OtaRemovedGame>(element)) index.removedGames.push_back(std::move(*entry));
            else damaged = true;
        }
    }
    const json* orphans = member(*document, "orphanedIdentities");
    if (orphans == nullptr || !orphans->is_array()) {
        damaged = true;
    } else {
        for (const json& element : *orphans) {
            if (hex64(element)) index.recordOrphanedIdentity(element.get_ref<const std::string&>());
            else damaged = true;
        }
    }
    // The original text is kept so that serialize can write back members this code does not know.
    index.sourceText = std::move(text);
    return parsed;
}

// ---- the floor record ----

struct FloorRecord {
    std::vector<OtaReleaseFloor> releaseFloors;
    std::map<std::string, std::uint64_t, std::less<>> channelFloors;
    std::uint64_t legacyChannelCounter = 0;
    bool legacyChannelFloorUnbound = false;
};

enum class FloorRead { Absent, Read, Damaged };

// Unlike parseIndex this stops at the first flaw, because a record with some floors missing would
// pass for a complete one. After Damaged the record may be partly filled and must not be applied.
FloorRead readFloorRecord(const std::filesystem::path& path, FloorRecord& record) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // Only a missing file is Absent; a status that fails in another way goes on to the read, and
    // if that fails too the result is Damaged.
    if (status.type() == std::filesystem::file_type::not_found) return FloorRead::Absent;
    std::string text;
    if (!readWholeFile(path, kMaxFloorRecordBytes, text)) return FloorRead::Damaged;
    const std::optional<json> document = bundle_loader::parseStrictJson(text);
    if (!document || !document->is_object()) return FloorRead::Damaged;
    std::uint64_t schema = 0;
    if (!readUnsigned(*document, "schemaVersion", schema) || schema != 1) return FloorRead::Damaged;
    const json* floors = member(*document, "releaseFloors");
    const json* channels = member(*document, "channelFloors");
    const json* unbound = member(*document, "legacyChannelFloorUnbound");
    if (floors == nullptr || !floors->is_array() || channels == nullptr || !channels->is_object() ||
        unbound == nullptr || !unbound->is_boolean() ||
        !readUnsigned(*document, "legacyChannelCounter", record.legacyChannelCounter))
        return FloorRead::Damaged;
    for (const json& element : *floors) {
        auto floor = readFloor<OtaReleaseFloor>(element);
        if (!floor) return FloorRead::Damaged;
        record.releaseFloors.push_back(std::move(*floor));
    }
    for (const auto& item : channels->items()) {
        if (!validChannelKey(item.key()) || !item.value().is_number_unsigned()) return FloorRead::Damaged;
        record.channelFloors[item.key()] = item.value().get<std::uint64_t>();
    }
    record.legacyChannelFloorUnbound = unbound->get<bool>();
    return FloorRead::Read;
}

// Sorted by game id, so the same floors give the same text whatever order they were recorded in.
std::string serializeFloorRecord(const OtaInstalledIndex& index) {
    json floors = json::array();
    std::vector<OtaReleaseFloor> sorted = index.releaseFloors;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.gameId < b.gameId; });
    for (const OtaReleaseFloor& floor : sorted) floors.push_back({{"gameId", floor.gameId}, {"releaseCounter", floor.releaseCounter}});
    json channels = json::object();
    for (const auto& [key, counter] : index.channelFloors) channels[key] = counter;
    const json record{{"schemaVersion", 1},
                      {"releaseFloors", std::move(floors)},
                      {"channelFloors", std::move(channels)},
                      {"legacyChannelCounter", index.legacyChannelCounter},
                      {"legacyChannelFloorUnbound", index.legacyChannelFloorUnbound}};
    return state_file::pretty(record);
}

// Floors only grow: the record's are raised into the index, never the other way down.
void applyFloorRecord(OtaInstalledIndex& index, const FloorRecord& record) {
    for (const OtaReleaseFloor& floor : record.releaseFloors) index.recordReleaseFloor(floor.gameId, floor.releaseCounter);
    for (const auto& [key, counter] : record.channelFloors) {
        // The map is raised directly because recordChannelCounter would throw while the index
        // holds an unbound non-zero counter. Any keyed floor taken over also ends the unbound
        // state.
        auto [it, inserted] = index.channelFloors.try_emplace(key, 0);
        it->second = std::max(it->second, counter);
        index.legacyChannelFloorUnbound = false;
    }
    index.legacyChannelCounter = std::max(index.legacyChannelCounter, record.legacyChannelCounter);
    // Tested after both merges, so the mark returns only if no keyed floor exists on either side.
    // A record with 9 unbound over an empty index gives 9, still unbound and open to migration.
    if (record.legacyChannelFloorUnbound && index.channelFloors.empty() && index.legacyChannelCounter != 0)
        index.legacyChannelFloorUnbound = true;
}

// Four attempts with 1 ms between them; false means that all four failed.
bool writeWithRetries(const std::filesystem::path& path, const std::string& text) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (os::writeTextFileAtomically(path, text)) return true;
    }
    return false;
}

// Copies the elements of a list into out by game id; a later duplicate replaces an earlier one.
// Elements that are not objects or have no text id are skipped, and a missing list adds nothing.
json objectsById(const json& source, std::string_view name, std::map<std::string, json>& out) {
    if (const json* list = member(source, name); list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            if (element.is_object()) {
                if (const json* id = member(element, "gameId"); id != nullptr && id->is_string())
                    out[id->get<std::string>()] = element;
            }
        }
    }
    return json();
}

// Returns a copy to build on, or an empty object for a game that the source text did not hold.
json startFrom(std::map<std::string, json>& byId, const std::string& id) {
    const auto found = byId.find(id);
    return found == byId.end() ? json::object() : found->second;
}

} // namespace

// Builds on the text the index was loaded from and overwrites the members known here, so unknown
// members of the root and of games still listed are carried through a load and save. An index
// without source text starts from an empty object.
std::string OtaInstalledIndex::serialize() const {
    json root = json::object();
    if (!sourceText.empty()) {
        if (std::optional<json> source = bundle_loader::parseStrictJson(sourceText); source && source->is_object())
            root = std::move(*source);
    }
    // These maps hold copies, which must be taken before the lists in root are replaced below.
    std::map<std::string, json> sourceGames, sourceFloors, sourceRemoved;
    objectsById(root, "games", sourceGames);
    objectsById(root, "releaseFloors", sourceFloors);
    objectsById(root, "removedGames", sourceRemoved);
    root["schemaVersion"] = 1;
    // The keyless counter is written only while it waits for a key. Once bound, its value lives in
    // channelFloors, and parseIndex accepts the missing member because that object is written on
    // every save.
    if (legacyChannelFloorUnbound) root["channelCounter"] = legacyChannelCounter;
    else root.erase("channelCounter");
    json channels = json::object();
    for (const auto& [key, counter] : channelFloors) channels[key] = counter;
    root["channelFloors"] = std::move(channels);

    // Pointers are sorted instead of the games, since this method is const and the order in memory
    // should stay as it is.
    std::vector<const OtaInstalledGame*> sortedGames;
    for (const OtaInstalledGame& game : games) sortedGames.push_back(&game);
    std::stable_sort(sortedGames.begin(), sortedGames.end(), [](auto* a, auto* b) { return a->gameId < b->gameId; });
    json gameList = json::array();
    for (const OtaInstalledGame* game : sortedGames) {
        json element = startFrom(sourceGames, game->gameId);
        element["gameId"] = game->gameId;
        element["artifactIdentity"] = game->artifactIdentity;
        element["version"] = game->version;
        element["releaseCounter"] = game->releaseCounter;
        element["totalBytes"] = game->totalBytes;
        element["installedAt"] = game->installedAt;
        element["lastPlayedAt"] = game->lastPlayedAt;
        element["contentDigests"] = game->contentDigests;
        // The element may come from the old text, so an unset optional member has to be erased or
        // its old value would return on the next load. The same holds for bad and previous.
        if (game->hostEmbeddedIdentity) element["hostEmbeddedIdentity"] = *game->hostEmbeddedIdentity;
        else element.erase("hostEmbeddedIdentity");
        if (game->bad) element["bad"] = true;
        else element.erase("bad");
        if (game->previous) {
            json previous = element.contains("previous") && element["previous"].is_object() ? element["previous"] : json::object();
            previous["artifactIdentity"] = game->previous->artifactIdentity;
            previous["version"] = game->previous->version;
            previous["releaseCounter"] = game->previous->releaseCounter;
            previous["totalBytes"] = game->previous->totalBytes;
            previous["contentDigests"] = game->previous->contentDigests;
            element["previous"] = std::move(previous);
        } else {
            element.erase("previous");
        }
        gameList.push_back(std::move(element));
    }
    root["games"] = std::move(gameList);
    // Shared by floors and removals. The element type is taken from entries[0] inside decltype,
    // which is not evaluated, so an empty list is fine.
    const auto floorList = [](const auto& entries, std::map<std::string, json>& source) {
        std::vector<const std::remove_cvref_t<decltype(entries[0])>*> sorted;
        for (const auto& entry : entries) sorted.push_back(&entry);
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->gameId < b->gameId; });
        json list = json::array();
        for (const auto* entry : sorted) {
            json element = startFrom(source, entry->gameId);
            element["gameId"] = entry->gameId;
            element["releaseCounter"] = entry->releaseCounter;
            list.push_back(std::move(element));
        }
        return list;
    };
    root["releaseFloors"] = floorList(releaseFloors, sourceFloors);
    root["removedGames"] = floorList(removedGames, sourceRemoved);
    std::vector<std::string> orphans = orphanedIdentities;
    std::sort(orphans.begin(), orphans.end());
    root["orphanedIdentities"] = std::move(orphans);
    return state_file::pretty(root);
}

// Takes no lock, so callers that may run beside another process need to hold one from loading to
// saving. False can also mean that the floor record was written and the index was not; the next
// load then merges the higher floors into the old index.
bool OtaInstalledIndex::save(const std::filesystem::path& indexPath) const {
    std::error_code error;
    std::filesystem::create_directories(indexPath.parent_path(), error);
    // The error code is tested and not the return value, which is also false when the directory
    // already exists.
    if (error) return false;
    const std::string text = serialize();
    // A file a reader would refuse is never written: it would lock every later install.
    if (text.size() > kMaxOtaInstalledIndexBytes) return false;
    const std::string floors = serializeFloorRecord(*this);
    if (floors.size() > kMaxFloorRecordBytes) return false;
    // The floor record first: a crash between the two leaves it ahead of the index, never behind.
    if (!writeWithRetries(otaRollbackFloorsPath(indexPath), floors)) return false;
    return writeWithRetries(indexPath, text);
}

std::filesystem::path otaInstalledIndexPath(const std::filesystem::path& stateRoot) {
    return stateRoot / "ota" / "installed.json";
}

// The lock and the floor record sit beside the index under fixed names, so two indexes in one
// directory would share both.
std::filesystem::path otaInstalledLockPath(const std::filesystem::path& indexPath) {
    return indexPath.parent_path() / "installed.lock";
}

std::filesystem::path otaRollbackFloorsPath(const std::filesystem::path& indexPath) {
    return indexPath.parent_path() / "rollback-floors.json";
}

// Three outcomes: an error when the stored state cannot be used, an empty optional when neither
// file exists, and otherwise an index with the floors of both files merged. Callers have to test
// the error before the optional, since an error must not be treated as a first start.
os::Expected<std::optional<OtaInstalledIndex>, OtaIndexLoadError>
loadOtaInstalledIndex(const std::filesystem::path& indexPath) {
    FloorRecord record;
    const std::filesystem::path floorsPath = otaRollbackFloorsPath(indexPath);
    std::string text;
    const TextRead read = readIndexText(indexPath, text);
    if (read == TextRead::Unreadable) return os::Unexpected(OtaIndexLoadError{OtaIndexLoadErrorCode::Unusable, {}});
    // With the index gone, the floor record decides whether this is a first start or a loss.
    if (read == TextRead::Absent) {
        switch (readFloorRecord(floorsPath, record)) {
        case FloorRead::Absent:
            return std::optional<OtaInstalledIndex>();
        case FloorRead::Damaged:
            warn("Over-the-air index is missing and its floor record is damaged; installs are disabled until explicit "
                 "repair",
                 floorsPath);
            return os::Unexpected(OtaIndexLoadError{OtaIndexLoadErrorCode::Unusable, {}});
        case FloorRead::Read:
            break;
        }
        // A deleted index lowers no floor.
        OtaInstalledIndex index;
        // The result has floors but no games: a game recorded at 7 is no longer listed as
        // installed, yet its accepted counter is still 7.
        applyFloorRecord(index, record);
        return std::optional<OtaInstalledIndex>(std::move(index));
    }
    auto parsed = parseIndex(indexPath, std::move(text));
    if (!parsed) return os::Unexpected(std::move(parsed).error());
    if (parsed->damaged) {
        warn("Structurally damaged over-the-air index; installs are disabled until explicit repair", indexPath);
        // The readable games travel with the error for the recovery's use; they are not an index
        // to work with.
        return os::Unexpected(OtaIndexLoadError{OtaIndexLoadErrorCode::Unusable, parsed->index.games});
    }
    // An absent record takes the else branch too, where the empty record changes nothing.
    if (readFloorRecord(floorsPath, record) == FloorRead::Damaged) {
        // The index holds every floor the record was written from; the next save rewrites it.
        warn("Over-the-air floor record is damaged; the index's own floors stand", floorsPath);
    } else {
        applyFloorRecord(parsed->index, record);
    }
    return std::optional<OtaInstalledIndex>(std::move(parsed->index));
}

// Changes files only when the index is unusable and the floor record reads; in the other cases the
// result says why nothing was repaired.
OtaIndexRecovery recoverCorruptOtaInstalledIndex(const std::filesystem::path& indexPath) {
    std::error_code error;
    std::filesystem::create_directories(indexPath.parent_path(), error);
    if (error) return OtaIndexRecovery::Unavailable;
    // Taken before loading, so the state that is judged is the state that gets replaced. After 30
    // seconds without the lock the recovery gives up and leaves the index as it is.
    auto lock = os::InterprocessLock::acquire(otaInstalledLockPath(indexPath), std::chrono::milliseconds(30000));
    if (!lock) return OtaIndexRecovery::Unavailable;
    auto loaded = loadOtaInstalledIndex(indexPath);
    if (loaded) return loaded->has_value() ? OtaIndexRecovery::Intact : OtaIndexRecovery::Absent;
    if (loaded.error().code == OtaIndexLoadErrorCode::NewerSchema) return OtaIndexRecovery::NewerSchema;
    // Rebuild only what can be proven: the games that still read, under the floors of the
    // independent record (raised by those games' own counters).
    FloorRecord record;
    // Without a readable record the floors cannot be known, and a rebuilt index could let an older
    // release back in.
    if (readFloorRecord(otaRollbackFloorsPath(indexPath), record) != FloorRead::Read) return OtaIndexRecovery::Unprovable;
    std::string damagedText;
    // The read may fail, as the index can be missing or unreadable; the rebuild then goes ahead
    // without a copy of the old text.
    const bool haveText = readWholeFile(indexPath, kMaxOtaInstalledIndexBytes, damagedText);
    OtaInstalledIndex rebuilt;
    applyFloorRecord(rebuilt, record);
    // For a game at 8, a record floor of 5 becomes 8, while one of 9 stays 9 and the game is still
    // listed. Removals, orphaned identities and unknown members are not carried over. The list is
    // empty if the text did not parse at all, which leaves an index of floors only.
    for (OtaInstalledGame& game : loaded.error().readableGames) rebuilt.recordInstall(std::move(game));
    std::filesystem::path aside = indexPath;
    aside += ".damaged";
    // The copy must be in place before save replaces the damaged file, and the repair stops if it
    // cannot be written.
    if (haveText && !os::writeTextFileAtomically(aside, damagedText)) return OtaIndexRecovery::Unavailable;
    if (!rebuilt.save(indexPath)) return OtaIndexRecovery::Unavailable;
    spdlog::warn("Over-the-air index rebuilt from its readable games and floor record | path={} games={}",
                 os::filePathUtf8(indexPath), rebuilt.games.size());
    return OtaIndexRecovery::Repaired;
}

} // namespace tovarin::ota_delivery
