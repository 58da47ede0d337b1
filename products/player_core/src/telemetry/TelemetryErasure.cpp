/*
 * Deletes stored telemetry for a state root and makes sure an erasure that could not finish is
 * tried again. A pending erasure is recorded twice, as a marker file in the telemetry directory
 * and as an entry in the shared registry, and completePendingTelemetryErasure merges the two
 * before deleting. Account deletion also covers sibling state roots and resets the session ids and
 * inbox held in memory. The remaining functions store the user's collection choice and an opt-out
 * note.
 */
#include "TelemetryClientInternal.h"

namespace tovarin::player_core {

// Normalizing lets spellings such as "a/./b" and "a/b" share one pendingErasures entry.
std::string stateRootKey(const fs::path& root) { return os::genericFilePathUtf8(root.lexically_normal()); }

fs::path pendingErasureMarkerPath(const fs::path& root) { return telemetryDir(root) / "pending-erasure"; }

// Returns nullopt when no marker file is found, meaning that nothing is pending on disk. A marker
// that exists but cannot be opened counts as All.
std::optional<TelemetryErasureScope> pendingErasureScope(const fs::path& root) {
    std::error_code error;
    if (!fs::is_regular_file(pendingErasureMarkerPath(root), error)) return std::nullopt;
    std::FILE* file = std::fopen(pendingErasureMarkerPath(root).c_str(), "rb");
    if (!file) return TelemetryErasureScope::All;
    char buffer[32] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    // The match is exact: "authenticated" is 13 bytes, so the same word followed by a newline
    // reads as 14 and selects All.
    std::fclose(file);
    // A marker that cannot be read as the narrower scope erases everything.
    return std::string_view(buffer, length) == "authenticated" ? TelemetryErasureScope::Authenticated
                                                               : TelemetryErasureScope::All;
}

bool eraseTelemetryFiles(const fs::path& root, TelemetryErasureScope scope, bool eraseInstallation) {
    bool result = true;
    // Runs before the directory checks, so the installation ID is erased even when there is no
    // telemetry directory.
    if (scope == TelemetryErasureScope::All && eraseInstallation) result = eraseInstallationID(root);
    const fs::path dir = telemetryDir(root);
    std::error_code error;
    const auto status = fs::status(dir, error);
    // Tested before error because a missing directory may also set the error code, yet it simply
    // means there is nothing to delete.
    if (status.type() == fs::file_type::not_found) return result;
    if (error || status.type() != fs::file_type::directory) return false;
    fs::directory_iterator it(dir, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const std::string name = os::filePathUtf8(it->path().filename());
        const std::string_view prefix = snapshotPrefixOf(name);
        // The Authenticated scope removes only kSnapshotPrefix files. All adds every other
        // recognized prefix, the native event spool and its temporary files; unrecognized names
        // stay.
        bool remove = prefix == kSnapshotPrefix;
        if (scope == TelemetryErasureScope::All) {
            remove = remove || !prefix.empty() || name == kNativeEventSpool ||
                     startsWith(name, std::string(kNativeEventSpool) + ".tmp-");
        }
        // A failed removal is remembered but does not stop the loop, so the remaining files are
        // still deleted.
        if (remove && !removeStatePath(it->path())) result = false;
    }
    // A failing increment turns the iterator into the end iterator, which leaves the loop without
    // reaching the check inside it, so error is tested again here.
    return !error && result;
}

bool completePendingTelemetryErasure(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto marker = pendingErasureScope(root);
    const auto entry = shared.pendingErasures.find(key);
    if (!marker && entry == shared.pendingErasures.end()) return true;
    // The wider scope wins. With an Authenticated marker on disk and All in the registry, the
    // result is All and the marker is rewritten to match.
    const bool all = (marker && *marker == TelemetryErasureScope::All) ||
                     (entry != shared.pendingErasures.end() && entry->second == TelemetryErasureScope::All);
    const auto scope = all ? TelemetryErasureScope::All : TelemetryErasureScope::Authenticated;
    shared.pendingErasures[key] = scope;
    if (!marker || *marker != scope) {
        std::error_code ignored;
        fs::create_directories(telemetryDir(root), ignored);
        (void)writeDurable(pendingErasureMarkerPath(root), scopeText(scope));
    }
    // The marker goes last, and only after every deletion succeeded. An interruption or failure
    // before that leaves it in place, so a later call repeats the erasure.
    if (eraseTelemetryFiles(root, scope, true) && removeStatePath(pendingErasureMarkerPath(root))) {
        shared.pendingErasures.erase(key);
        return true;
    }
    return false;
}

std::vector<fs::path> siblingConsoleStateRoots(const fs::path& root) {
    std::vector<fs::path> roots;
    const fs::path normal = root.lexically_normal();
    // A trailing separator leaves the normalized path with an empty filename, so the parent is
    // used: "x/y/" becomes "x/y".
    const fs::path leaf = normal.has_filename() ? normal : normal.parent_path();
    if (leaf.filename() != kPlayerStateLeaf || !leaf.has_parent_path() || !leaf.parent_path().has_parent_path())
        return roots;
    const fs::path common = leaf.parent_path().parent_path();
    // The parent of a filesystem root is itself, so a leaf directly under "/" stops here instead
    // of scanning all of "/".
    if (common == leaf.parent_path()) return roots;
    std::error_code error;
    fs::directory_iterator it(common, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        // symlink_status does not follow links, so a linked directory is never returned for
        // erasure. The result can include root itself, which the caller filters out.
        if (fs::symlink_status(it->path(), statusError).type() != fs::file_type::directory) continue;
        const fs::path candidate = it->path() / kPlayerStateLeaf;
        if (fs::symlink_status(candidate, statusError).type() == fs::file_type::directory) roots.push_back(candidate);
    }
    return roots;
}

bool eraseTelemetryStateForAccountDeletion(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    bool erased = eraseWithMarker(root, TelemetryErasureScope::All);
    // Every console instance beside this one may hold the deleted account's telemetry too.
    const std::string key = stateRootKey(root);
    for (const auto& sibling : siblingConsoleStateRoots(root)) {
        // The call stands left of && so that each sibling is erased even after an earlier failure.
        if (stateRootKey(sibling) != key) erased = eraseWithMarker(sibling, TelemetryErasureScope::All) && erased;
    }
    // Locks are taken in the order file, state, inbox. The memory reset below happens even if some
    // files could not be erased.
    std::lock_guard stateLock(shared.stateMutex);
    std::lock_guard inbox(shared.inboxMutex);
    // Ids must be retired before processSessionId is replaced and knownSessionIds is cleared, or
    // the old values would be lost.
    shared.retiredSessionIds.insert(shared.knownSessionIds.begin(), shared.knownSessionIds.end());
    shared.retiredSessionIds.insert(shared.processSessionId);
    ++shared.erasureGeneration;
    std::string fresh = mintUuidV4();
    if (!fresh.empty()) shared.processSessionId = std::move(fresh);
    shared.knownSessionIds.clear();
    // Earlier processes' sessions are retired too; their later events start new ones instead of
    // being dropped under a retired id.
    shared.earlierProcessSessions.clear();
    shared.inbox.clear();
    return erased;
}

bool eraseAuthenticatedTelemetryStateForAccountChange(const fs::path& root) {
    return eraseWithMarker(root, TelemetryErasureScope::Authenticated);
}

bool markTelemetryErasurePending(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    std::error_code ignored;
    fs::create_directories(telemetryDir(root), ignored);
    // Set before the write, so completePendingTelemetryErasure still finds the request in this
    // process if the marker cannot be written.
    shared.pendingErasures[stateRootKey(root)] = TelemetryErasureScope::All;
    return writeDurable(pendingErasureMarkerPath(root), scopeText(TelemetryErasureScope::All));
}

bool noteTelemetryOptedOutByEnvironment(const fs::path& root) {
    std::lock_guard files(registry().fileMutex);
    std::error_code error;
    fs::create_directories(telemetryDir(root), error);
    return !error && writeDurable(telemetryDir(root) / kEnvironmentOptOutNote, "opted out");
}

// nullopt means no saved state could be read, which callers must keep apart from a stored false.
std::optional<bool> savedCollectionEnabled(const fs::path& root) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto state = readDeviceReportState(root, now);
    if (!state) return std::nullopt;
    return state->enabled;
}

bool storeCollectionPreference(const fs::path& root, bool enabled) {
    std::error_code error;
    // The lock file lives in root, so the directory has to exist first.
    fs::create_directories(root, error);
    auto lock = os::InterprocessLock::acquire(root / kDeviceReportStateLockFileName, std::chrono::seconds(5));
    if (!lock) {
        spdlog::warn("Could not store the telemetry choice | error={}", lock.error().message());
        return false;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Read and written under the same lock, changing only enabled, so the other saved fields
    // survive; without saved state, defaults are used.
    DeviceReportState state = readDeviceReportState(root, now).value_or(DeviceReportState{});
    state.enabled = enabled;
    return writeDeviceReportState(root, state);
}

} // namespace tovarin::player_core
