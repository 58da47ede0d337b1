#pragma once

// The player content set: the read-only layout under the runtime root that names the bundle the
// player starts first and, in launcher mode, the library games that come with the product. The
// loader validates the active manifest strictly and proves that the staged generation matches it
// entry for entry; it creates, changes and locks nothing. Any thread.

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovarin::player_core {

enum class PlayerContentMode : std::uint32_t { Direct = 0, Launcher = 1 };

struct PlayerContentLibraryEntry {
    std::string id;
    std::filesystem::path bundlePath; // canonical, inside the generation
};

struct PlayerContentManifest {
    PlayerContentMode mode = PlayerContentMode::Direct;
    std::string generation;
    std::filesystem::path startupBundlePath; // canonical, inside the generation
    std::vector<PlayerContentLibraryEntry> libraries; // manifest order; empty in direct mode
};

enum class PlayerContentManifestErrorCode : std::uint32_t {
    Unavailable = 0,
    MalformedManifest = 1,
    UnsupportedVersion = 2,
    InvalidMode = 3,
    InvalidGeneration = 4,
    InvalidContentPath = 5,
    InvalidLibraryId = 6,
    DuplicateBundleId = 7,
    InvalidGenerationDirectory = 8,
    InvalidBundle = 9,
    UnsafePath = 10,
    InvalidLibraryStaging = 11,
};

struct PlayerContentManifestError {
    PlayerContentManifestErrorCode code = PlayerContentManifestErrorCode::Unavailable;
    std::filesystem::path path; // the file or directory the failure concerns
    std::string message;
};

// The first failure in the loader's order, or the manifest.
[[nodiscard]] os::Expected<PlayerContentManifest, PlayerContentManifestError>
loadPlayerContentManifest(const std::filesystem::path& root);

struct StagedPlayerContent;

// What the session factory starts from: the manifest's bundles, when its mode is the product's.
// The error is the start-up failure's text ("Player content is unavailable: " and the reason).
[[nodiscard]] os::Expected<StagedPlayerContent, std::string> loadStagedPlayerContent(const std::filesystem::path& root,
                                                                                    bool launcherMode);

} // namespace tovarin::player_core
