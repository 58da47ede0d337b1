#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"

#include "NativeCycle.h"
#include "NativeSlotState.h"

#include "os/Sha256.h"
#include "tovarin/ota_delivery/BootRecords.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <set>
#include <spdlog/spdlog.h>
#include <utility>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;

std::string feedKey(const NativeRuntimeUpdaterOptions& options) {
    return options.cdnBaseUrl + "|" + options.channel + "|" + options.platform;
}

std::string deliveryRecordPath(const NativeRuntimeUpdaterOptions& options) {
    return options.platform == "macos-universal" ? "BrevaneRuntime.app/Contents/Resources/delivery-v1.json"
                                                 : "delivery-v1.json";
}

std::optional<std::int64_t> contextSeconds(const NativeRuntimeUpdaterOptions& options) {
    if (!options.clock) return std::nullopt;
    return options.clock() / 1'000'000'000;
}

// The manifest agrees with the feed entry that named it.
bool matchesEntry(const OtaNativeReleaseManifest& manifest, const OtaNativeFeedEntry& entry,
                  const NativeRuntimeUpdaterOptions& options) {
    return manifest.platform == options.platform && manifest.releaseCounter == entry.releaseCounter &&
           manifest.signerKeyId == entry.signerKeyId && manifest.totalBytes == entry.totalBytes &&
           manifest.version == entry.version && manifest.providesContract == entry.providesContract &&
           manifest.trustsKeyIds == entry.trustsKeyIds;
}

} // namespace

std::string_view nativeUpdateStateText(NativeUpdateState state) {
    switch (state) {
    case NativeUpdateState::checking:
        return "checking";
    case NativeUpdateState::upToDate:
        return "upToDate";
    case NativeUpdateState::downloading:
        return "downloading";
    case NativeUpdateState::ready:
        return "ready";
    case NativeUpdateState::applied:
        return "applied";
    case NativeUpdateState::failed:
        return "failed";
    }
    return {};
}

NativeRuntimeUpdaterOptions nativeUpdaterOptions(const NativeReleaseIdentity& identity, std::string cdnBaseUrl,
                                                 std::string channel, std::vector<OtaTrustedKey> trustedKeys,
                                                 fs::path stateRoot, fs::path attemptDir) {
    NativeRuntimeUpdaterOptions options;
    options.cdnBaseUrl = std::move(cdnBaseUrl);
    options.channel = std::move(channel);
    options.platform = "linux-x86_64";
    options.trustedKeys = std::move(trustedKeys);
    options.runningPlatform = identity.platform;
    options.runningReleaseCounter = identity.releaseCounter;
    options.runningVersion = identity.version;
    options.runningTrustsKeyIds = identity.trustsKeyIds;
    options.stateRoot = std::move(stateRoot);
    options.attemptDir = std::move(attemptDir);
    options.feedSignersRequired = nativeFeedSignersRequired();
    return options;
}

void collectNativeRuntimeGarbage(const fs::path& stateRoot) { native_state::collectGarbage(stateRoot); }

NativeRuntimeUpdater::NativeRuntimeUpdater(NativeRuntimeUpdaterOptions options) : options_(std::move(options)) {
    auto floor = native_state::feedFloor(options_.stateRoot, feedKey(options_));
    if (floor) {
        status_.releaseFloor = floor->minimumReleaseCounter;
        status_.floorBlocksGames = options_.runningReleaseCounter < status_.releaseFloor;
    } else {
        spdlog::error("Native updater cannot read rollback state | root={}", options_.stateRoot.string());
        status_.state = NativeUpdateState::failed;
        status_.error = NativeUpdateError::Storage;
    }
    worker_ = std::jthread([this](std::stop_token stop) { workerLoop(std::move(stop)); });
}

NativeRuntimeUpdater::~NativeRuntimeUpdater() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void NativeRuntimeUpdater::wake() {
    {
        std::lock_guard lock(mutex_);
        if (status_.state != NativeUpdateState::applied) wakeRequested_ = true;
    }
    wakeup_.notify_all();
}

void NativeRuntimeUpdater::refresh() {
    {
        std::lock_guard lock(mutex_);
        if (status_.state == NativeUpdateState::applied) return;
        wakeRequested_ = true;
    }
    wakeup_.notify_all();
}

NativeUpdateStatus NativeRuntimeUpdater::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool NativeRuntimeUpdater::floorBlocksGames() const {
    std::lock_guard lock(mutex_);
    return options_.runningReleaseCounter < status_.releaseFloor;
}

void NativeRuntimeUpdater::publish(NativeUpdateStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (status_.state == NativeUpdateState::applied) return;
        status_ = status;
    }
    if (options_.onStatus) {
        try {
            options_.onStatus(status);
        } catch (const std::exception& error) {
            spdlog::error("Native updater status callback failed | error={}", error.what());
        }
    }
}

namespace {

// The reason a failure without a message of its own gives.
std::string_view failureReason(NativeUpdateError error) {
    switch (error) {
    case NativeUpdateError::Network:
        return "The runtime update server could not be reached.";
    case NativeUpdateError::InvalidFeed:
        return "The runtime update feed is not valid.";
    case NativeUpdateError::Rollback:
        return "The runtime update feed is older than one already seen.";
    case NativeUpdateError::Verification:
        return "The runtime release could not be verified.";
    case NativeUpdateError::InsufficientSpace:
        return "There is not enough free space for the runtime update.";
    case NativeUpdateError::Storage:
        return "The runtime update files could not be read or written.";
    case NativeUpdateError::Rejected:
        return "The runtime release was refused by an earlier start.";
    default:
        return "The runtime update failed.";
    }
}

} // namespace

void NativeRuntimeUpdater::reportFailure(NativeUpdateError error, std::string_view message, std::source_location where) {
    NativeUpdateStatus status = this->status();
    status.state = NativeUpdateState::failed;
    status.error = error;
    // The status carries the reason a person reads; where it arose goes to the log only.
    status.detail = message.empty() ? std::string(failureReason(error)) : std::string(message);
    spdlog::debug("Native update failed | error={} at={}:{} reason={}", static_cast<std::uint32_t>(error),
                 fs::path(where.file_name()).filename().string(), where.line(), status.detail);
    publish(std::move(status));
}

std::string NativeRuntimeUpdater::randomHex32() {
    std::random_device device("default");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned>(device()) & 0xFFu;
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xFu]);
    }
    return text;
}

void NativeRuntimeUpdater::workerLoop(std::stop_token stop) {
    std::size_t attempt = 0;
    if (stop.stop_requested()) return;
    run(stop);
    while (true) {
        if (stop.stop_requested()) return;
        const NativeUpdateError error = status().error;
        {
            std::unique_lock lock(mutex_);
            if (status_.state == NativeUpdateState::applied) {
                wakeup_.wait(lock, stop, [] { return false; });
                return;
            }
            if (error == NativeUpdateError::Network) {
                if (!wakeRequested_) {
                    const std::int64_t delay =
                        options_.retryDelays.empty()
                            ? 30000
                            : options_.retryDelays[std::min(attempt, options_.retryDelays.size() - 1)];
                    ++attempt;
                    if (options_.beforeRetryWait) {
                        lock.unlock();
                        options_.beforeRetryWait(delay);
                        lock.lock();
                    }
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
                    wakeup_.wait_until(lock, stop, deadline, [this] { return wakeRequested_; });
                }
            } else {
                wakeup_.wait(lock, stop, [this] { return wakeRequested_; });
            }
            if (stop.stop_requested()) return;
            if (wakeRequested_) attempt = 0;
            wakeRequested_ = false;
        }
        NativeUpdateStatus next = status();
        next.state = NativeUpdateState::checking;
        next.error = NativeUpdateError::None;
        publish(std::move(next));
        if (stop.stop_requested()) return;
        run(stop);
    }
}

bool NativeRuntimeUpdater::apply() {
    const NativeUpdateStatus current = status();
    if (current.state != NativeUpdateState::ready) return false;
    auto acquired = StateLock::acquire(options_.stateRoot);
    if (!acquired) return false;
    std::optional<StateLock> stateLock(std::move(*acquired));
    {
        std::lock_guard lock(mutex_);
        if (status_.state == NativeUpdateState::applied) return false;
    }
    // Failures that a fresh cycle can mend wake the worker once the state lock is released.
    bool wakeAfter = false;
    const auto refuse = [&](bool renew) {
        wakeAfter = renew;
        return false;
    };
    const auto decide = [&]() -> bool {
        auto state = repairBootState(*stateLock, options_.stateRoot);
        if (!state) return refuse(true);
        auto pending = readPendingNativeUpdate(options_.stateRoot);
        if (!pending || !*pending) return refuse(true);
        if ((*pending)->requestId != current.requestId || (*pending)->candidate != current.slot) return refuse(true);
        if (std::find(state->rejected.begin(), state->rejected.end(), current.slot) != state->rejected.end())
            return refuse(true);
        std::error_code error;
        if (!fs::exists(options_.stateRoot / "slots" / current.slot / "COMPLETE-v1", error) || error)
            return refuse(true);
        std::string requestId = current.requestId;
        if (state->generation != (*pending)->expectedGeneration) {
            requestId = randomHex32();
            auto rewritten = writePendingNativeUpdateLocked(*stateLock, options_.stateRoot, current.slot, requestId);
            if (!rewritten || !*rewritten) return refuse(true);
        }
        auto attempt = readBootAttempt(options_.attemptDir);
        if (!attempt) return refuse(false);
        if (!writeBootRestart(options_.attemptDir, *attempt, requestId)) return refuse(false);
        std::lock_guard lock(mutex_);
        status_ = current;
        status_.state = NativeUpdateState::applied;
        wakeRequested_ = false;
        return true;
    };
    const bool applied = decide();
    stateLock.reset();
    if (applied) {
        wakeup_.notify_all();
    } else if (wakeAfter) {
        wake();
    }
    return applied;
}

void NativeRuntimeUpdater::run(std::stop_token stop) {
    try {
        if (stop.stop_requested()) return;
        if (options_.platform == "macos-universal" &&
            (!macosSigningRequirementAvailable() || !macosNativeUpdateEnabled())) {
            if (!macOsInactiveLogged_) {
                macOsInactiveLogged_ = true;
                const bool team = !macosSigningRequirementAvailable();
                const bool enabled = macosNativeUpdateEnabled();
                spdlog::info("Native macOS updater inactive: {}{}", team ? "compiled Team ID missing" : "",
                             enabled ? "" : (team ? "; tovarin.native_update_macos=1 missing"
                                                  : "tovarin.native_update_macos=1 missing"));
            }
            reportFailure(NativeUpdateError::Verification, "macOS native update policy unavailable");
            return;
        }
        const fs::path& root = options_.stateRoot;
        fs::create_directories(root / "runtime-state");
        fs::create_directories(root / "staging");
        fs::create_directories(root / "slots");
        native_state::collectGarbage(root);

        const std::string key = feedKey(options_);
        auto floor = native_state::feedFloor(root, key);
        if (!floor) return reportFailure(NativeUpdateError::Storage, "The runtime update state could not be read.");
        const auto feedText = native_state::fetchText(
            native_state::url(options_.cdnBaseUrl, "native/" + options_.channel + "/" + options_.platform + ".json"),
            stop, true);
        if (!feedText) return reportFailure(NativeUpdateError::Network, "The runtime update feed could not be fetched.");
        OtaVerificationContext feedContext;
        feedContext.trustedKeys = options_.trustedKeys;
        feedContext.minimumCounter = floor->feedCounter;
        feedContext.now = contextSeconds(options_);
        auto feed = parseOtaNativeFeed(*feedText, options_.channel, options_.platform, feedContext,
                                       options_.feedSignersRequired);
        if (!feed) {
            return reportFailure(feed.error().code == OtaManifestErrorCode::RolledBack ? NativeUpdateError::Rollback
                                                                                       : NativeUpdateError::InvalidFeed,
                                 feed.error().message);
        }
        auto recorded = native_state::recordFeedFloor(root, key, feed->feedCounter, feed->minimumReleaseCounter);
        if (recorded && !*recorded) return reportFailure(NativeUpdateError::Rollback, {});
        NativeUpdateStatus base;
        base.releaseFloor = feed->minimumReleaseCounter;
        base.floorBlocksGames = options_.runningReleaseCounter < base.releaseFloor;
        publish(base);
        if (!recorded) return reportFailure(NativeUpdateError::Storage, "The runtime update state could not be written.");

        auto bootState = readBootState(root);
        if (!bootState) return reportFailure(NativeUpdateError::Storage, "The runtime boot state could not be read.");
        const std::vector<std::string>& rejected = bootState->rejected;

        std::set<std::string> trusted;
        for (const OtaTrustedKey& trustedKey : options_.trustedKeys) trusted.insert(trustedKey.keyId);
        const std::string record = detail::nativeDeliveryRecord(options_.cdnBaseUrl, options_.channel, options_.platform);
        const std::string recordDigest = os::sha256(std::as_bytes(std::span(record.data(), record.size())));
        std::vector<const OtaNativeFeedEntry*> candidates{&feed->current};
        for (const OtaNativeFeedEntry& bridge : feed->bridges) candidates.push_back(&bridge);
        bool metRejected = false;
        for (const OtaNativeFeedEntry* candidate : candidates) {
            if (candidate->releaseCounter <= options_.runningReleaseCounter) continue;
            if (!trusted.contains(candidate->signerKeyId)) continue;
            const auto manifestText =
                native_state::fetchText(native_state::url(options_.cdnBaseUrl, candidate->manifest), stop, false);
            if (!manifestText)
                return reportFailure(NativeUpdateError::Network, "A runtime release manifest could not be fetched.");
            const std::string digest =
                os::sha256(std::as_bytes(std::span(manifestText->data(), manifestText->size())));
            if (digest != candidate->manifestSha256)
                return reportFailure(NativeUpdateError::Verification,
                                     "The runtime release manifest does not match the digest its feed names.");
            OtaVerificationContext manifestContext;
            manifestContext.trustedKeys = options_.trustedKeys;
            manifestContext.now = contextSeconds(options_);
            auto manifest = parseOtaNativeReleaseManifest(*manifestText, manifestContext);
            if (!manifest) return reportFailure(NativeUpdateError::Verification, manifest.error().message);
            if (!matchesEntry(*manifest, *candidate, options_))
                return reportFailure(NativeUpdateError::Verification,
                                     "The runtime release manifest does not match its feed entry.");
            const std::string recordPath = deliveryRecordPath(options_);
            const bool ours = std::any_of(manifest->files.begin(), manifest->files.end(), [&](const auto& file) {
                return file.path == recordPath && file.bytes == record.size() && file.sha256 == recordDigest;
            });
            if (!ours) {
                spdlog::warn("Native updater skips release with a foreign delivery | releaseCounter={}",
                             candidate->releaseCounter);
                continue;
            }
            if (std::find(rejected.begin(), rejected.end(), manifest->payloadSha256) != rejected.end()) {
                metRejected = true;
                continue;
            }
            return NativeCycle::stage(*this, *manifest, *manifestText, stop, base);
        }
        if (metRejected)
            return reportFailure(NativeUpdateError::Rejected, "Every newer runtime release was refused by an earlier start.");
        NativeUpdateStatus upToDate = base;
        upToDate.state = NativeUpdateState::upToDate;
        publish(std::move(upToDate));
    } catch (const std::exception& error) {
        spdlog::error("Native updater failed | error={}", error.what());
        reportFailure(NativeUpdateError::Storage, std::string("The runtime update stopped: ") + error.what());
    }
}

} // namespace tovarin::ota_delivery
