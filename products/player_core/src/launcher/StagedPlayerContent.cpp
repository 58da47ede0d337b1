/*
 * Loads the player content manifest under a root and turns it into the startup bundle path and
 * library list, refusing content whose mode differs from the caller's. Either failure comes back
 * as text behind one shared prefix.
 */
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerContentManifest.h"

namespace tovarin::player_core {

os::Expected<StagedPlayerContent, std::string> loadStagedPlayerContent(const std::filesystem::path& root, bool launcherMode) {
    constexpr std::string_view kPrefix = "Player content is unavailable: ";
    const auto manifest = loadPlayerContentManifest(root);
    if (!manifest) {
        return os::Unexpected(std::string(kPrefix) + manifest.error().message);
    }
    // Both directions count as a mismatch: launcherMode false with a Launcher manifest fails just
    // as true with a direct one.
    if ((manifest->mode == PlayerContentMode::Launcher) != launcherMode) {
        return os::Unexpected(std::string(kPrefix) +
                              (launcherMode ? "the product runs a launcher but the content is direct"
                                            : "the product runs one game but the content has a launcher"));
    }
    StagedPlayerContent content;
    content.launcherMode = launcherMode;
    content.startup = manifest->startupBundlePath;
    for (const PlayerContentLibraryEntry& entry : manifest->libraries) {
        content.libraries.push_back(StagedLibraryEntry{entry.id, entry.bundlePath});
    }
    return content;
}

} // namespace tovarin::player_core
