/*
 * Fetches the signed channel manifest, checks it against the configured keys and the stored
 * counter floor, caches it, and works out how many bytes each offered game still needs. A refresh
 * goes from runChannelRefresh through refreshAuthorization and fetchChannel to
 * measureOfferedDownloads, while loadCachedChannel restores the last accepted manifest from disk
 * without the network. Both channel paths hold the publication lock while they read, change and
 * save the installed index, so the counter floor and the cache file move together. Transfers run
 * with neither that lock nor the mutex held.
 */
#include "BundleFetcherImpl.h"
#include "StateFileText.h"

#include "os/AtomicFile.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kNoSpaceForChannel =
    "This device has no space left to keep the list of games. Free some space, then try again.";

std::string sha256Text(std::string_view text) {
    return os::sha256(std::as_bytes(std::span(text.data(), text.size())));
}

// Parses with exceptions turned off: bad text yields a discarded value, which fails the is_object
// checks the callers make next.
json parseOrDiscard(const std::string& text) { return json::parse(text, nullptr, false); }

} // namespace

// Ensures exactly one slash after the base, so "base//" and "channels/a.json" give
// "base/channels/a.json". Leading slashes in the path are not stripped.
std::string joinUrl(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    base += '/';
    base += path;
    return base;
}

// A validly parsed release may still belong to another game or build, so all four fields must
// equal the channel entry before its file list is used.
bool releaseMatchesOffer(const OtaReleaseManifest& release, const OtaChannelGame& entry) {
    return release.gameId == entry.gameId && release.artifactIdentity == entry.artifactIdentity &&
           release.releaseCounter == entry.releaseCounter && release.totalBytes == entry.totalBytes;
}

// Reads the index from disk before taking the mutex, then merges it into the copy in memory. The
// first load error sticks: a later good load is still merged, but the earlier error is what
// callers get back.
std::optional<OtaIndexLoadErrorCode> BundleFetcherImpl::refreshAuthorization() {
    AuthorizationLoad loaded = loadAuthorizationIndex(installedIndexPath);
    std::lock_guard lock(mutex);
    if (!loaded.error) {
        mergeAuthorization(authorizationIndex, loaded.index);
    } else if (!authorizationLoadError) {
        authorizationLoadError = loaded.error;
    }
    return authorizationLoadError;
}

// Keeps 16 characters of the digest, which gives a short, file-name-friendly name for a binding
// that contains a URL. loadCachedChannel compares the full address and channel stored inside the
// file, so the name alone is not relied on.
std::string channelCacheName(std::string_view binding) { return sha256Text(binding).substr(0, 16) + ".json"; }

// Counter floors are keyed by this text, so changing either the address or the channel starts a
// separate floor and a separate cache file.
std::string BundleFetcherImpl::channelBinding() const { return options.cdnBaseUrl + "|" + options.channel; }

std::filesystem::path BundleFetcherImpl::channelCachePath() const {
    return options.stateRoot / "ota" / "channel" / channelCacheName(channelBinding());
}

os::Expected<std::string, TextFailure> BundleFetcherImpl::fetchText(std::string_view path, std::uint64_t maxBytes) {
    // A channel or release document from a dripping mirror ends at the game files' rate floor.
    const OtaFileStreamPacing& pacing = options.transferPacing;
    // The last two values express the rate floor as bytes per grace window: a minimum of 1,000 per
    // second with a grace count of 20 becomes 20,000 bytes per 20.
    cloud_assets::NativeCloudAssetByteDownloader downloader(
        cloud_assets::NativeCloudAssetByteDownloaderOptions{
            maxBytes, 30, 30, 180, 300, 3, 250, 5'000, 8, 16,
            pacing.minimumBytesPerSecond * static_cast<std::uint64_t>(pacing.rateGrace.count()),
            pacing.rateGrace.count()});
    cloud_assets::CloudAssetCancellationToken token;
    {
        // Only the token is taken under the mutex; the download itself runs unlocked so other
        // threads can still reach the shared state.
        std::lock_guard lock(mutex);
        token = cancelSource.token();
    }
    if (token.isCancellationRequested()) return os::Unexpected(TextFailure{OtaInstallErrorCode::Cancelled, false});
    cloud_assets::DownloadResult result = downloader.downloadAssetBytes(joinUrl(options.cdnBaseUrl, path), token, {});
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&result)) {
        return std::string(bytes->begin(), bytes->end());
    }
    const auto& error = std::get<cloud_assets::CloudAssetDownloadError>(result);
    // Everything except cancellation collapses into Network, so the size overrun travels in its
    // own flag; fetchChannel needs it to report a rejected manifest instead of a connection
    // problem.
    return os::Unexpected(TextFailure{error.code == cloud_assets::CloudAssetDownloadErrorCode::Cancelled
                                          ? OtaInstallErrorCode::Cancelled
                                          : OtaInstallErrorCode::Network,
                                      error.retryable,
                                      error.code == cloud_assets::CloudAssetDownloadErrorCode::TooLarge});
}

// Returns true when there is nothing to migrate, and after a migration only if the index was
// saved. A nonzero unbound counter with no delivery binding fails, because the floor would have
// nothing to attach to. Callers hold the publication lock, since this may write the index file.
bool BundleFetcherImpl::migrateLegacyFloorUnderLock(OtaInstalledIndex& index) {
    if (index.legacyChannelFloorUnbound && index.legacyChannelCounter != 0 && options.deliveryBinding.empty()) {
        spdlog::error("Legacy channel floor requires the staged product identity binding");
        return false;
    }
    if (index.legacyChannelFloorUnbound && index.legacyChannelCounter != 0 &&
        index.migrateLegacyChannelCounter(options.deliveryBinding)) {
        return index.save(installedIndexPath);
    }
    return true;
}

// Downloads first, then does all verification and disk work under the publication lock, and
// publishes to memory last. Each failure returns before currentChannel is touched, so the
// previously published channel stays in use.
os::Expected<OtaChannelManifest, ChannelFailure> BundleFetcherImpl::fetchChannel() {
    auto fail = [](OtaInstallErrorCode code, std::string message, bool retryable = false) {
        return os::Unexpected(ChannelFailure{code, std::move(message), retryable});
    };
    if (options.cdnBaseUrl.empty() || options.trustedKeys.empty())
        return fail(OtaInstallErrorCode::NotConfigured, "Over-the-air delivery is not configured.");
    auto body = fetchText("channels/" + options.channel + ".json", kChannelBodyBytes);
    if (!body && body.error().tooLarge)
        return fail(OtaInstallErrorCode::ManifestRejected,
                    "The channel manifest is larger than the 64 MiB this player accepts.");
    if (!body) return fail(body.error().code, "Could not fetch the channel manifest.", body.error().retryable);

    OtaChannelManifest manifest;
    {
        // Taken before the index is loaded and held until it is saved, so another holder of this
        // lock cannot raise a floor in between and have it overwritten.
        auto lock = publicationLock(std::chrono::milliseconds(30'000));
        if (!lock && outOfSpace(lock.error().code))
            return fail(OtaInstallErrorCode::InsufficientSpace, kNoSpaceForChannel);
        if (!lock)
            return fail(OtaInstallErrorCode::Unknown,
                        "Could not lock rollback protection state to record the channel counter: " +
                            lock.error().message());
        auto loaded = loadOtaInstalledIndex(installedIndexPath);
        if (!loaded) {
            std::lock_guard guard(mutex);
            if (!authorizationLoadError) authorizationLoadError = loaded.error().code;
            return fail(OtaInstallErrorCode::RollbackStateUnavailable, rollbackStateMessage(loaded.error().code));
        }
        // A load that succeeds without finding an index starts from an empty one; only a real load
        // error stops the refresh.
        OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
        if (!migrateLegacyFloorUnderLock(index))
            return fail(OtaInstallErrorCode::RollbackStateUnavailable, "Could not persist the legacy channel floor.");
        {
            std::lock_guard guard(mutex);
            // Adds what memory already knows to the disk copy, because this copy replaces
            // authorizationIndex at the end.
            mergeAuthorization(index, authorizationIndex);
        }
        const std::string binding = channelBinding();
        index.recordChannelCounter(binding, 0);
        const std::uint64_t floor = index.channelCounter(binding);
        OtaVerificationContext context{options.trustedKeys, options.contract, floor, now(), false};
        auto parsed = parseOtaChannelManifest(*body, options.channel, context);
        if (!parsed) return fail(OtaInstallErrorCode::ManifestRejected, parsed.error().message);
        manifest = std::move(*parsed);
        // The body is parsed a second time because the cache stores the signed envelope itself,
        // letting loadCachedChannel verify it again. The key ID is required here since the loader
        // rejects a cache without one.
        json envelope = parseOrDiscard(*body);
        if (!envelope.is_object() || !envelope.contains("keyId") || !envelope["keyId"].is_string())
            return fail(OtaInstallErrorCode::ManifestRejected, "Signed channel has no key ID.");
        std::error_code error;
        fs::create_directories(channelCachePath().parent_path(), error);
        if (error && outOfSpace(error))
            return fail(OtaInstallErrorCode::InsufficientSpace, kNoSpaceForChannel);
        if (error) return fail(OtaInstallErrorCode::Unknown, "Could not create the channel cache directory.");
        json cache = json::object();
        cache["cdnBaseUrl"] = options.cdnBaseUrl;
        cache["channel"] = options.channel;
        cache["envelope"] = envelope;
        cache["fetchedAtSeconds"] = now();
        cache["keyId"] = envelope["keyId"];
        const std::string cacheText = cache.dump();
        // The loader applies the same limit, so a larger file would be written only to be refused
        // at the next load.
        if (cacheText.size() > kChannelCacheBytes)
            return fail(OtaInstallErrorCode::Unknown, "Could not cache the signed channel.");
        if (auto written = os::writeTextFileAtomically(channelCachePath(), cacheText); !written) {
            if (outOfSpace(written.error().error))
                return fail(OtaInstallErrorCode::InsufficientSpace, kNoSpaceForChannel);
            return fail(OtaInstallErrorCode::Unknown, "Could not cache the signed channel.");
        }
        step("channel-cached");
        // The counter is raised only after the cache is on disk. With floor 7 and manifest 9,
        // stopping between the two leaves cache 9 above floor 7, which the loader accepts and then
        // records. In the opposite order, an old cache at 7 would sit below floor 9 and be deleted
        // as a rollback.
        index.recordChannelCounter(binding, manifest.channelCounter);
        if (!index.save(installedIndexPath))
            return tooFullToRecord(installedIndexPath.parent_path(), index)
                       ? fail(OtaInstallErrorCode::InsufficientSpace, kNoSpaceForChannel)
                       : fail(OtaInstallErrorCode::Unknown, "Could not record the accepted channel counter.");
        std::lock_guard guard(mutex);
        authorizationIndex = index;
    }
    const std::int64_t fetchedAt = now();
    std::lock_guard guard(mutex);
    // Checked under the same mutex that guards publication. An interrupted refresh leaves
    // currentChannel alone, although the cache and counter already written remain valid for later.
    if (interrupted) return fail(OtaInstallErrorCode::Cancelled, "The channel transfer was interrupted.");
    currentChannel = manifest;
    scheduleChannelArtLocked(manifest);
    channelFromCache = false;
    channelFetchedAt = fetchedAt;
    return manifest;
}

// Treats an envelope whose payload or expiry cannot be read as expired. The limit is inclusive:
// with expiresAt 1000, a clock at 999 passes and one at 1000 does not.
bool BundleFetcherImpl::cachedEnvelopeExpired(const std::string& envelopeText) const {
    json envelope = parseOrDiscard(envelopeText);
    if (!envelope.is_object() || !envelope.contains("payload") || !envelope["payload"].is_string()) return true;
    auto decoded = decodeBase64(envelope["payload"].get<std::string>());
    if (!decoded) return true;
    json payload = json::parse(decoded->begin(), decoded->end(), nullptr, false);
    if (!payload.is_object() || !payload.contains("expiresAt") || !payload["expiresAt"].is_number_integer()) return true;
    const json& expiresAt = payload["expiresAt"];
    const std::int64_t t = now();
    // Unsigned values are compared as unsigned, because one above the signed 64-bit range would
    // turn negative and look long expired. The check on t keeps a negative clock from becoming a
    // huge unsigned number.
    if (expiresAt.is_number_unsigned()) return t >= 0 && static_cast<std::uint64_t>(t) >= expiresAt.get<std::uint64_t>();
    return t >= expiresAt.get<std::int64_t>();
}

// Restores the channel from disk, and on any failure simply returns without setting
// currentChannel. The cached envelope goes through the same parser as a fresh one, followed by
// separate rollback and expiry checks.
void BundleFetcherImpl::loadCachedChannel() {
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) return;
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) return;
    OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
    if (!migrateLegacyFloorUnderLock(index)) {
        spdlog::warn("Channel cache rejected | reason=legacy-floor-migration-save-failed");
        return;
    }
    // Set before the cache is examined, so the installed state is available even when delivery is
    // not configured or no usable cache exists.
    authorizationIndex = index;
    if (options.cdnBaseUrl.empty() || options.trustedKeys.empty()) return;
    const std::string binding = channelBinding();
    // Read before the zero is recorded below, so it reflects what the loaded index held; a binding
    // without a floor is then saved even if the counters compare equal.
    const bool hadFloor = index.channelFloors.contains(binding);
    index.recordChannelCounter(binding, 0);
    const fs::path path = channelCachePath();
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return;
    if (size > kChannelCacheBytes) {
        spdlog::info("Channel cache rejected | reason=oversized");
        return;
    }
    auto reject = [&](std::string_view reason, bool remove) {
        if (remove) (void)os::removeFile(path);
        spdlog::info("Channel cache rejected | reason={}", reason);
    };
    std::string text;
    if (!state_file::readWholeFile(path, kChannelCacheBytes, text)) return;
    json cache = parseOrDiscard(text);
    if (!cache.is_object() || !cache.contains("cdnBaseUrl") || !cache["cdnBaseUrl"].is_string() ||
        cache["cdnBaseUrl"].get<std::string>() != options.cdnBaseUrl || !cache.contains("channel") ||
        !cache["channel"].is_string() || cache["channel"].get<std::string>() != options.channel ||
        !cache.contains("envelope") || !cache["envelope"].is_object() || !cache.contains("keyId") ||
        !cache["keyId"].is_string()) {
        return reject("malformed-or-binding-mismatch", true);
    }
    const std::string keyId = cache["keyId"].get<std::string>();
    const json& envelope = cache["envelope"];
    std::string envelopeKeyId;
    if (envelope.contains("keyId")) {
        if (!envelope["keyId"].is_string()) return reject("key-id-mismatch", true);
        envelopeKeyId = envelope["keyId"].get<std::string>();
    }
    if (keyId.empty() || keyId != envelopeKeyId) return reject("key-id-mismatch", true);
    const std::string envelopeText = envelope.dump();
    // No floor is passed to the parser here; the counter comparison further down does that job and
    // reports its own reason.
    OtaVerificationContext context{options.trustedKeys, options.contract, std::nullopt, now(), true};
    auto parsed = parseOtaChannelManifest(envelopeText, options.channel, context);
    if (!parsed) {
        // These two failures depend on the configured keys and contract, so the same file may pass
        // under other options and is kept. Other parse failures delete it.
        const bool keep = parsed.error().code == OtaManifestErrorCode::UntrustedKey ||
                          parsed.error().code == OtaManifestErrorCode::UnsupportedContract;
        return reject(parsed.error().message, !keep);
    }
    // An equal counter is accepted, as it is the normal case after a successful fetch: with floor
    // 9, a cache at 9 loads and one at 8 is removed.
    if (parsed->channelCounter < index.channelCounter(binding)) return reject("rollback", true);
    if (cachedEnvelopeExpired(envelopeText)) return reject("expired", true);
    if (!hadFloor || index.channelCounter(binding) < parsed->channelCounter) {
        index.recordChannelCounter(binding, parsed->channelCounter);
        // The raised floor must reach disk before the channel is used, so a failed save leaves the
        // cached channel unpublished.
        if (!index.save(installedIndexPath)) return;
    }
    authorizationIndex = std::move(index);
    currentChannel = *parsed;
    channelFetchedAt = cache.contains("fetchedAtSeconds") && cache["fetchedAtSeconds"].is_number_integer()
                           ? cache["fetchedAtSeconds"].get<std::int64_t>()
                           : 0;
    channelFromCache = true;
    spdlog::info("Channel cache accepted | bindingHash={} counter={} source=cached", sha256Text(binding).substr(0, 16),
                 parsed->channelCounter);
}

// Runs one refresh attempt. It ends either through finish, which drops the retry entry, or by
// setting refreshRequested and returning early so the attempt is repeated with that entry intact.
void BundleFetcherImpl::runChannelRefresh() {
    const std::optional<OtaIndexLoadErrorCode> loadError = refreshAuthorization();
    // The empty string is the channel refresh's own key in recoveryRetries. The lambda locks the
    // mutex itself, so it is called only after the caller's lock scope has closed.
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            recoveryRetries.erase("");
        }
    };
    if (loadError) {
        spdlog::warn("Channel refresh skipped | reason={}", rollbackStateMessage(*loadError));
        {
            std::lock_guard lock(mutex);
            launcherUpdateState = StateUnreadable;
        }
        return finish();
    }
    auto fetched = fetchChannel();
    if (!fetched) {
        {
            std::lock_guard lock(mutex);
            if (deferInterruptedAttemptLocked("", fetched.error().code, fetched.error().retryable)) {
                refreshRequested = true;
                return;
            }
        }
        spdlog::warn("Channel refresh failed | code={} error={}", otaInstallErrorCodeName(fetched.error().code),
                     fetched.error().message);
        {
            std::lock_guard lock(mutex);
            launcherUpdateState = ChannelUnreachable;
        }
        return finish();
    }
    spdlog::info("Channel refreshed | channel={} counter={} games={}", fetched->channel, fetched->channelCounter,
                 fetched->games.size());
    requestLauncherUpdate(*fetched);
    measureOfferedDownloads(*fetched);
    {
        std::lock_guard lock(mutex);
        // An interruption during measuring leaves sizes out of date, so another refresh is
        // requested unless shutdown has begun. try_emplace leaves an existing retry entry as it
        // is.
        if (interrupted && !stopping) {
            recoveryRetries.try_emplace("");
            refreshRequested = true;
            return;
        }
    }
    finish();
}

// Builds a fresh map and swaps it in whole, so games no longer offered disappear. A game whose
// release cannot be fetched, parsed or matched is left out without stopping the others.
void BundleFetcherImpl::measureOfferedDownloads(const OtaChannelManifest& manifest) {
    std::map<std::string, MeasuredRelease> previous;
    {
        std::lock_guard lock(mutex);
        previous = measuredReleases;
    }
    if (contentStore.empty()) {
        std::lock_guard lock(mutex);
        measuredReleases.clear();
        return;
    }
    std::map<std::string, MeasuredRelease> result;
    for (const OtaChannelGame& game : manifest.games) {
        if (isLauncher(game.gameId) || game.minContract > options.contract) continue;
        std::optional<std::uint64_t> floor;
        {
            std::lock_guard lock(mutex);
            const OtaInstalledGame* installed = authorizationIndex.find(game.gameId);
            // The exact offered release is already installed, so there is nothing to download and
            // no entry is made.
            if (installed && installed->releaseCounter == game.releaseCounter &&
                installed->artifactIdentity == game.artifactIdentity)
                continue;
            floor = authorizationIndex.acceptedReleaseCounter(game.gameId);
        }
        MeasuredRelease record{game.releaseCounter, game.artifactIdentity, 0, {}};
        auto known = previous.find(game.gameId);
        if (known != previous.end() && known->second.releaseCounter == game.releaseCounter &&
            known->second.artifactIdentity == game.artifactIdentity) {
            // An unchanged release reuses its known file list and saves a fetch. The byte total is
            // still recomputed below, because the store's contents may have changed since.
            record.items = known->second.items;
        } else {
            auto text = fetchText(game.releaseManifestPath, kMaxSignedDocumentBytes);
            if (!text) continue;
            OtaVerificationContext context{options.trustedKeys, options.contract, floor, now(), false};
            auto release = parseOtaReleaseManifest(*text, context);
            if (!release || !releaseMatchesOffer(*release, game)) continue;
            for (const OtaReleaseFile& file : release->files) record.items.push_back({file.sha256, file.bytes});
        }
        // Counts only content the store lacks: items of 100, 250 and 50 bytes with the 250 already
        // held give 150.
        for (const OtaContentItem& item : record.items) {
            if (!contentStore.holds(item.sha256, item.bytes)) record.downloadBytes += item.bytes;
        }
        result.emplace(game.gameId, std::move(record));
    }
    std::lock_guard lock(mutex);
    // After an interruption the earlier measurements stay, since this pass may have skipped games
    // whose fetch was cancelled.
    if (!interrupted) measuredReleases = std::move(result);
}

} // namespace tovarin::ota_delivery
