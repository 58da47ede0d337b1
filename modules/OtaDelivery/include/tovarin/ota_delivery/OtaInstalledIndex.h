#pragma once

// The installed index, "ota/installed.json" under the player's state root: the delivered games,
// the release and channel floors that protect them against rollback, removals and bundle trees
// still to delete. Read strictly; a present but damaged file is reported, never reset. Saving
// keeps every member this version does not know.
//
// The floors are also kept in a second record, "ota/rollback-floors.json", written before the
// index by every save: deleting or damaging either file lowers no floor, and a damaged index whose
// floors that record still proves can be repaired.
//
// The index has no lock of its own: writers hold "ota/installed.lock" from load to save.

#include "os/Expected.h"
#include "tovarin/ota_delivery/OtaInstalledGame.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

struct OtaReleaseFloor {
    std::string gameId;
    std::uint64_t releaseCounter = 0;
    friend bool operator==(const OtaReleaseFloor&, const OtaReleaseFloor&) = default;
};

struct OtaRemovedGame {
    std::string gameId;
    std::uint64_t releaseCounter = 0;
    friend bool operator==(const OtaRemovedGame&, const OtaRemovedGame&) = default;
};

// The largest index text a reader takes and a writer writes: room for hundreds of large games
// with their retained releases. A save that would exceed it fails instead of writing a file that
// would not load again.
inline constexpr std::uint64_t kMaxOtaInstalledIndexBytes = 128ull * 1024 * 1024;

struct OtaInstalledIndex {
    std::vector<OtaInstalledGame> games;
    std::vector<OtaReleaseFloor> releaseFloors;
    std::vector<OtaRemovedGame> removedGames;
    std::vector<std::string> orphanedIdentities;
    std::uint64_t legacyChannelCounter = 0;
    bool legacyChannelFloorUnbound = false;
    std::map<std::string, std::uint64_t, std::less<>> channelFloors;
    std::string sourceText; // what the index was loaded from; saving starts from it

    [[nodiscard]] const OtaInstalledGame* find(std::string_view gameId) const;
    [[nodiscard]] std::optional<std::uint64_t> acceptedReleaseCounter(std::string_view gameId) const;
    [[nodiscard]] std::optional<std::uint64_t> removalCounter(std::string_view gameId) const;
    [[nodiscard]] std::uint64_t channelCounter(std::string_view key) const;

    void recordInstall(OtaInstalledGame game);
    bool remove(std::string_view gameId);
    void recordRemoval(std::string_view gameId, std::uint64_t counter);
    void recordReleaseFloor(std::string_view gameId, std::uint64_t counter);
    bool markReleaseBad(std::string_view gameId, std::string_view artifactIdentity);
    void recordLastPlayed(std::string_view gameId, std::int64_t time);
    void recordOrphanedIdentity(std::string_view identity);
    void clearOrphanedIdentity(std::string_view identity);
    // The unkeyed floor of the legacy format.
    void recordChannelCounter(std::uint64_t counter);
    // Throws std::logic_error while a non-zero legacy floor is still unbound.
    void recordChannelCounter(std::string_view key, std::uint64_t counter);
    bool migrateLegacyChannelCounter(std::string_view key);

    [[nodiscard]] std::string serialize() const;
    // Writes the floor record, then the index; false when either could not be written (the
    // previous files then stay whole) or the index would be larger than a reader takes.
    bool save(const std::filesystem::path& indexPath) const;
};

enum class OtaIndexLoadErrorCode : std::uint32_t {
    Unusable = 0,
    NewerSchema = 1,
};

struct OtaIndexLoadError {
    OtaIndexLoadErrorCode code = OtaIndexLoadErrorCode::Unusable;
    // For a structurally damaged file only: the games that did parse, in file order.
    std::vector<OtaInstalledGame> readableGames;
};

enum class OtaIndexRecovery : std::uint32_t {
    Absent = 0,
    Intact = 1,
    NewerSchema = 2,
    Unprovable = 3,
    Unavailable = 4,
    // The index was damaged and has been rebuilt from its readable games and the floor record;
    // the damaged text is kept beside it as "installed.json.damaged".
    Repaired = 5,
};

[[nodiscard]] std::filesystem::path otaInstalledIndexPath(const std::filesystem::path& stateRoot);
[[nodiscard]] std::filesystem::path otaInstalledLockPath(const std::filesystem::path& indexPath);
[[nodiscard]] std::filesystem::path otaRollbackFloorsPath(const std::filesystem::path& indexPath);

// An index; none when neither the index nor the floor record exists (a missing index beside a
// floor record loads as an empty index holding those floors); or an error. Takes no lock.
[[nodiscard]] os::Expected<std::optional<OtaInstalledIndex>, OtaIndexLoadError>
loadOtaInstalledIndex(const std::filesystem::path& indexPath);

// Re-checks the index under its lock. A damaged index is rebuilt only when the floor record
// proves its floors; otherwise nothing is written.
[[nodiscard]] OtaIndexRecovery recoverCorruptOtaInstalledIndex(const std::filesystem::path& indexPath);

} // namespace tovarin::ota_delivery
