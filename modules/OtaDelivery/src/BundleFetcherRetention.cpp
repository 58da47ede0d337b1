#include "BundleFetcherImpl.h"
#include "StateFileText.h"

#include "tovarin/ota_delivery/OtaBundleLease.h"

#include "os/NativeFile.h"
#include "os/ProcessIdentity.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr auto kSevenDays = std::chrono::seconds(604'800);

bool isCount(const json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

json readJson(const fs::path& path, std::uint64_t maximum) {
    std::string text;
    if (!state_file::readWholeFile(path, maximum, text)) return json();
    return json::parse(text, nullptr, false);
}

bool ownerAlive(const json& value) {
    if (!value.is_object() || !value.contains("pid") || !value.contains("processStart") || !isCount(value["pid"]) ||
        !isCount(value["processStart"]))
        return false;
    const std::uint64_t pid = value["pid"].get<std::uint64_t>();
    if (auto started = os::processStartTime(pid)) return *started == value["processStart"].get<std::uint64_t>();
    return os::processExists(pid);
}

void salvageDigests(const json& node, std::set<std::string>& out) {
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.key() == "sha256" && it.value().is_string() && isLowerHexDigest(it.value().get<std::string>()))
                out.insert(it.value().get<std::string>());
            salvageDigests(it.value(), out);
        }
    } else if (node.is_array()) {
        for (const json& element : node) salvageDigests(element, out);
    }
}

void salvage(const json& envelope, std::set<std::string>& out) {
    if (!envelope.contains("payload") || !envelope["payload"].is_string()) return;
    auto decoded = decodeBase64(envelope["payload"].get<std::string>());
    if (!decoded) return;
    json payload = json::parse(decoded->begin(), decoded->end(), nullptr, false);
    if (payload.is_object()) salvageDigests(payload, out);
}

std::map<std::string, std::uint64_t> liveReservations(const fs::path& directory) {
    std::map<std::string, std::uint64_t> reserved;
    std::error_code error;
    if (!fs::is_directory(directory, error)) return reserved;
    for (fs::directory_iterator walk(directory, error), end; !error && walk != end; walk.increment(error)) {
        const json value = readJson(walk->path(), 1 << 20);
        if (ownerAlive(value) && value.contains("digest") && value["digest"].is_string() &&
            isLowerHexDigest(value["digest"].get<std::string>()) && value.contains("bytes") && isCount(value["bytes"])) {
            std::uint64_t& total = reserved[value["digest"].get<std::string>()];
            const std::uint64_t bytes = value["bytes"].get<std::uint64_t>();
            total = total > UINT64_MAX - bytes ? UINT64_MAX : total + bytes;
        } else {
            (void)os::removeFile(walk->path());
        }
    }
    return reserved;
}

} // namespace

AuthorizationLoad loadAuthorizationIndex(const std::filesystem::path& path) {
    auto loaded = loadOtaInstalledIndex(path);
    if (loaded) return AuthorizationLoad{loaded->value_or(OtaInstalledIndex{}), std::nullopt};
    AuthorizationLoad result;
    for (const OtaInstalledGame& game : loaded.error().readableGames) result.index.recordInstall(game);
    result.error = loaded.error().code;
    return result;
}

void mergeAuthorization(OtaInstalledIndex& into, const OtaInstalledIndex& from) {
    if (from.channelFloors.empty()) {
        into.recordChannelCounter(from.legacyChannelCounter);
    }
    for (const auto& [key, counter] : from.channelFloors) into.recordChannelCounter(key, counter);
    for (const OtaRemovedGame& removed : from.removedGames) into.recordRemoval(removed.gameId, removed.releaseCounter);
    for (const OtaInstalledGame& game : from.games) {
        if (auto removal = into.removalCounter(game.gameId); removal && *removal >= game.releaseCounter) continue;
        const OtaInstalledGame* present = into.find(game.gameId);
        if (present != nullptr && present->releaseCounter >= game.releaseCounter) {
            if (game.bad && present->releaseCounter == game.releaseCounter)
                into.markReleaseBad(game.gameId, game.artifactIdentity);
            continue;
        }
        into.recordInstall(game);
    }
    for (const OtaReleaseFloor& floor : from.releaseFloors) into.recordReleaseFloor(floor.gameId, floor.releaseCounter);
    for (const std::string& orphan : from.orphanedIdentities) into.recordOrphanedIdentity(orphan);
}

os::Expected<os::InterprocessLock, os::InterprocessLockError>
BundleFetcherImpl::publicationLock(std::chrono::milliseconds wait) const {
    std::error_code error;
    fs::create_directories(installedIndexPath.parent_path(), error);
    return os::InterprocessLock::acquire(otaInstalledLockPath(installedIndexPath), wait);
}

std::set<std::string> BundleFetcherImpl::cachedArtRootsUnderLock(const OtaInstalledIndex& index,
                                                                 std::string_view binding) const {
    std::set<std::string> digests;
    const fs::path directory = options.stateRoot / "ota" / "channel";
    std::error_code error;
    if (!fs::is_directory(directory, error)) return digests;
    for (fs::directory_iterator walk(directory, error), end; !error && walk != end; walk.increment(error)) {
        const fs::path path = walk->path();
        std::error_code sizeError;
        if (path.extension() != ".json" || fs::file_size(path, sizeError) > kChannelCacheBytes || sizeError) continue;
        const json cache = readJson(path, kChannelCacheBytes);
        if (!cache.is_object() || !cache.contains("cdnBaseUrl") || !cache["cdnBaseUrl"].is_string() ||
            !cache.contains("channel") || !cache["channel"].is_string() || !cache.contains("keyId") ||
            !cache["keyId"].is_string() || !cache.contains("envelope") || !cache["envelope"].is_object())
            continue;
        const std::string fileBinding = cache["cdnBaseUrl"].get<std::string>() + "|" + cache["channel"].get<std::string>();
        if (path.filename() != channelCacheName(fileBinding) || (!binding.empty() && fileBinding == binding)) continue;
        const json& envelope = cache["envelope"];
        if (!envelope.contains("keyId") || envelope["keyId"] != cache["keyId"]) continue;
        const std::string keyId = cache["keyId"].get<std::string>();
        const bool trusted = std::any_of(options.trustedKeys.begin(), options.trustedKeys.end(),
                                         [&](const OtaTrustedKey& key) { return key.keyId == keyId; });
        if (!trusted) {
            salvage(envelope, digests);
            continue;
        }
        const std::string text = envelope.dump();
        OtaVerificationContext context{options.trustedKeys, options.contract, index.channelCounter(fileBinding), now(),
                                       true};
        auto parsed = parseOtaChannelManifest(text, cache["channel"].get<std::string>(), context);
        if (!parsed) {
            if (parsed.error().code == OtaManifestErrorCode::UntrustedKey ||
                parsed.error().code == OtaManifestErrorCode::UnsupportedContract) {
                salvage(envelope, digests);
            } else {
                (void)os::removeFile(path);
            }
            continue;
        }
        if (cachedEnvelopeExpired(text)) {
            (void)os::removeFile(path);
            continue;
        }
        for (const OtaChannelGame& game : parsed->games) {
            if (!game.card) continue;
            for (const OtaArtRef& art : game.card->art) digests.insert(art.sha256);
        }
    }
    return digests;
}

std::optional<RootSet> BundleFetcherImpl::rootSetUnderLock(std::string_view binding) const {
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) return std::nullopt;
    return rootSetOfIndexUnderLock(loaded->value_or(OtaInstalledIndex{}), binding);
}

RootSet BundleFetcherImpl::rootSetOfIndexUnderLock(const OtaInstalledIndex& index, std::string_view binding) const {
    RootSet set;
    set.roots = cachedArtRootsUnderLock(index, binding);
    for (const OtaInstalledGame& game : index.games) {
        set.roots.insert(game.contentDigests.begin(), game.contentDigests.end());
        if (game.previous) set.roots.insert(game.previous->contentDigests.begin(), game.previous->contentDigests.end());
    }
    std::error_code error;
    if (fs::exists(pendingDownloadsPath, error)) {
        if (auto pending = OtaPendingDownloads::load(pendingDownloadsPath)) {
            for (const std::string& digest : pending->contentDigests()) set.roots.insert(digest);
        }
    }
    for (const auto& [digest, bytes] : liveReservations(contentStore.root() / "reservations")) {
        set.roots.insert(digest);
        set.reserved.insert(digest);
        set.reservedBytes = set.reservedBytes > UINT64_MAX - bytes ? UINT64_MAX : set.reservedBytes + bytes;
    }
    const fs::path pins = contentStore.root() / "pins";
    for (fs::directory_iterator walk(pins, error), end; !error && walk != end; walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        const std::string digest = name.substr(0, name.find('.'));
        if (isLowerHexDigest(digest) && ownerAlive(readJson(walk->path(), 1 << 20))) {
            set.pins.insert(digest);
        } else {
            (void)os::removeFile(walk->path());
        }
    }
    return set;
}

bool BundleFetcherImpl::removeWithRootsUnderLock(std::string_view digest, const RootSet& roots, RemovalMode mode) const {
    if (!isLowerHexDigest(digest)) return false;
    const std::string key(digest);
    if (roots.pins.contains(key)) return false;
    if (mode == RemovalMode::Damaged) {
        if (contentStore.hashesToName(digest)) return false;
    } else if (roots.roots.contains(key)) {
        return false;
    }
    auto removed = os::removeFile(contentStore.pathFor(digest));
    return removed && *removed;
}

bool BundleFetcherImpl::identityLeased(std::string_view identity) const {
    return otaBundleLeased(options.stateRoot, identity);
}

bool BundleFetcherImpl::identityRooted(const OtaInstalledIndex& index, std::string_view identity) const {
    for (const OtaInstalledGame& game : index.games) {
        if (game.artifactIdentity == identity || (game.previous && game.previous->artifactIdentity == identity))
            return true;
    }
    if (options.launcherIdentity && options.launcherIdentity->artifactIdentity == identity) return true;
    if (options.liveIdentities) {
        for (const std::string& live : options.liveIdentities()) {
            if (live == identity) return true;
        }
    }
    return false;
}

std::vector<std::string> BundleFetcherImpl::unrootedIdentities(const OtaInstalledIndex& index,
                                                               const std::vector<OtaRetainedRelease>& releases) const {
    std::vector<std::string> out;
    for (const OtaRetainedRelease& release : releases) {
        if (identityRooted(index, release.artifactIdentity)) continue;
        if (std::find(out.begin(), out.end(), release.artifactIdentity) == out.end())
            out.push_back(release.artifactIdentity);
    }
    return out;
}

void BundleFetcherImpl::dropRetainedReleases(OtaInstalledIndex& index, const std::vector<OtaRetainedRelease>& releases) {
    if (releases.empty()) return;
    for (const std::string& identity : unrootedIdentities(index, releases)) {
        if (identityLeased(identity)) {
            // Played by some process now: it stays recorded as orphaned and goes once released.
            spdlog::info("Kept a removed bundle tree while it is in use | identity={}", identity);
            continue;
        }
        auto removed = installer->uninstall(identity);
        if (removed) {
            index.clearOrphanedIdentity(identity);
        } else {
            spdlog::warn("Could not remove a superseded bundle tree | identity={} error={}", identity,
                         removed.error().message);
        }
    }
    step("dropping");
    auto roots = rootSetUnderLock({});
    if (!roots) return;
    std::size_t count = 0;
    for (const OtaRetainedRelease& release : releases) {
        for (const std::string& digest : release.contentDigests) {
            if (roots->roots.contains(digest) || roots->pins.contains(digest)) continue;
            if (removeWithRootsUnderLock(digest, *roots, RemovalMode::Unrooted)) ++count;
        }
    }
    if (count > 0) spdlog::info("Dropped {} cached file(s) the removed release was the last root of", count);
    if (index.save(installedIndexPath)) {
        std::lock_guard lock(mutex);
        authorizationIndex = index;
    } else {
        spdlog::warn("Could not clear reclaimed release trees from the installed index");
    }
}

void BundleFetcherImpl::reclaimOrphanedTrees() {
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) return;
    // Trees an install or uninstall of an ended process had moved into the staging area.
    std::size_t count = installer->removeAbandonedStaging();
    auto report = [&count] {
        if (count > 0) spdlog::info("Reclaimed {} bundle tree(s) an interrupted run left behind", count);
    };
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded || !loaded->has_value() || (*loaded)->orphanedIdentities.empty()) return report();
    OtaInstalledIndex merged = std::move(**loaded);
    {
        std::lock_guard guard(mutex);
        mergeAuthorization(merged, authorizationIndex);
    }
    const std::vector<std::string> orphans = merged.orphanedIdentities;
    for (const std::string& identity : orphans) {
        if (identityRooted(merged, identity)) {
            merged.clearOrphanedIdentity(identity);
            continue;
        }
        if (identityLeased(identity)) continue;
        auto removed = installer->uninstall(identity);
        if (removed) {
            merged.clearOrphanedIdentity(identity);
            ++count;
        } else {
            spdlog::warn("Could not reclaim an abandoned bundle tree | identity={} error={}", identity,
                         removed.error().message);
        }
    }
    if (merged.save(installedIndexPath)) {
        std::lock_guard guard(mutex);
        authorizationIndex = merged;
    }
    report();
}

void BundleFetcherImpl::sweepDownloadCache(bool publicationLockHeld) {
    std::optional<os::InterprocessLock> held;
    if (!publicationLockHeld) {
        auto lock = publicationLock(std::chrono::milliseconds(30'000));
        if (!lock) return;
        held = std::move(*lock);
    }
    auto roots = rootSetUnderLock({});
    if (!roots) return;
    std::vector<std::string> keep(roots->roots.begin(), roots->roots.end());
    keep.insert(keep.end(), roots->pins.begin(), roots->pins.end());
    const std::size_t removed = contentStore.collectGarbage(keep, kSevenDays, [&](std::string_view digest) {
        return removeWithRootsUnderLock(digest, *roots, RemovalMode::Unrooted);
    });
    if (removed > 0) spdlog::info("Dropped {} cached file(s) nothing on this device still points at", removed);
    sweepStalePartials(keep, roots->reserved);
}

void BundleFetcherImpl::sweepStalePartials(const std::vector<std::string>& keepPartials,
                                           const std::set<std::string>& keepArt) {
    std::error_code error;
    if (!fs::is_directory(downloadRoot, error)) return;
    const OtaContentStore artStage(downloadRoot / "art-stage", {}, false);
    const std::vector<std::string> art(keepArt.begin(), keepArt.end());
    (void)artStage.collectGarbage(art, kSevenDays, {});
    const std::set<std::string> keep(keepPartials.begin(), keepPartials.end());
    const auto nowTime = fs::file_time_type::clock::now();
    for (fs::directory_iterator walk(downloadRoot, error), end; !error && walk != end; walk.increment(error)) {
        std::error_code entryError;
        if (!fs::is_regular_file(walk->path(), entryError) || walk->path().extension() != ".part") continue;
        const std::string digest = walk->path().stem().string();
        if (keep.contains(digest)) continue;
        const auto modified = fs::last_write_time(walk->path(), entryError);
        if (!entryError && nowTime - modified < kSevenDays) continue;
        auto lock = os::InterprocessLock::tryAcquire(partLockPathFor(digest));
        if (lock && lock->has_value()) {
            (void)os::removeFile(walk->path());
            (void)os::removeFile(partLockPathFor(digest));
        }
    }
}

void BundleFetcherImpl::discardStoppedDownloadContent(const std::vector<std::string>& digests, const std::string& gameId) {
    if (digests.empty()) return;
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) return;
    auto roots = rootSetUnderLock({});
    if (!roots) return;
    std::size_t count = 0;
    for (const std::string& digest : digests) {
        if (removeWithRootsUnderLock(digest, *roots, RemovalMode::Unrooted)) ++count;
    }
    if (count > 0) spdlog::info("Gave back {} cached file(s) a stopped download had fetched | game={}", count, gameId);
}

} // namespace tovarin::ota_delivery
