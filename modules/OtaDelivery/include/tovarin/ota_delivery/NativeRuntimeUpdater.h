#pragma once

// The native runtime self-updater: checks the signed native feed, stages a newer runtime release
// into a slot under the boot state root, records it as the pending update and, on `apply`, asks
// the outer launcher to restart into it. One worker thread runs the update cycles.

#include "os/Expected.h"
#include "tovarin/ota_delivery/NativeFeed.h"
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovarin::ota_delivery {

// What "native-release-identity.json" in an installation says of the running release.
struct NativeReleaseIdentity {
    std::string platform;
    std::uint64_t releaseCounter = 0;
    std::string version;
    std::vector<std::string> trustsKeyIds; // sorted
};

// Nothing inside when the file does not exist. The identity is accepted only when it trusts
// exactly the ids of `trustKeys`.
[[nodiscard]] os::Expected<std::optional<NativeReleaseIdentity>, std::string>
readNativeReleaseIdentity(const std::filesystem::path& directory, std::span<const OtaTrustedKey> trustKeys);

namespace detail {
// The 109-byte "delivery-v1.json" a release built for this delivery carries.
[[nodiscard]] std::string nativeDeliveryRecord(std::string_view baseUrl, std::string_view channel,
                                               std::string_view platform);
} // namespace detail

// Code-signature hooks of a macOS build; on this platform the checks are unavailable.
[[nodiscard]] std::string_view macosTeamId();
[[nodiscard]] bool macosSigningRequirementAvailable();
[[nodiscard]] bool macosNativeUpdateEnabled();
[[nodiscard]] os::Expected<void, std::string> validateSignedCode(const std::filesystem::path& path,
                                                                 std::string_view identifier,
                                                                 std::string_view teamIdentifier, bool isBundle,
                                                                 std::uint32_t flags);

// The keys that may sign native feeds and runtime releases, kept apart from the game release keys:
// those the build compiled in (TOVARIN_NATIVE_TRUST_ROOT); only when there are none and the build
// is not for distribution, the TOVARIN_NATIVE_TRUST_KEYS setting ("<key id>:<hex>" joined by ",").
[[nodiscard]] std::vector<OtaTrustedKey> nativeReleaseTrustRoot();
// Distinct signers a native feed needs: 2; a development build may lower it to 1 with
// TOVARIN_NATIVE_FEED_SIGNERS=1 (tests with one key).
[[nodiscard]] std::size_t nativeFeedSignersRequired();

// Removes abandoned staging directories, retired and unprotected slots, stale download
// temporaries and unreferenced content objects under a boot state root.
void collectNativeRuntimeGarbage(const std::filesystem::path& stateRoot);

enum class NativeUpdateState : std::uint32_t {
    checking = 0,
    upToDate = 1,
    downloading = 2,
    ready = 3,
    applied = 4,
    failed = 5,
};

enum class NativeUpdateError : std::uint32_t {
    None = 0,
    Network = 1,
    InvalidFeed = 2,
    Rollback = 3,
    Verification = 4,
    InsufficientSpace = 5,
    Storage = 6,
    Rejected = 7,
};

// "checking", "upToDate", ...; empty for a value outside the enumeration.
[[nodiscard]] std::string_view nativeUpdateStateText(NativeUpdateState state);

struct NativeUpdateStatus {
    NativeUpdateState state = NativeUpdateState::checking;
    NativeUpdateError error = NativeUpdateError::None;
    std::string slot;
    std::string version;
    std::string requestId;
    bool floorBlocksGames = false;
    std::uint64_t releaseFloor = 0;
    std::string detail;
};

struct NativeRuntimeUpdaterOptions {
    std::string cdnBaseUrl;
    std::string channel;
    std::string platform = "linux-x86_64";
    std::vector<OtaTrustedKey> trustedKeys;
    std::string runningPlatform;
    std::uint64_t runningReleaseCounter = 0;
    std::string runningVersion;
    std::vector<std::string> runningTrustsKeyIds;
    std::filesystem::path stateRoot;
    std::filesystem::path attemptDir;
    std::string bundleIdentifier;
    std::function<std::int64_t()> clock; // nanoseconds since the Unix epoch
    std::function<void(const NativeUpdateStatus&)> onStatus;
    std::vector<std::int64_t> retryDelays{30000, 60000, 120000, 300000}; // milliseconds
    std::function<void(std::int64_t)> beforeRetryWait;
    std::size_t feedSignersRequired = kNativeFeedSignersRequired;
    // Free bytes for an unprivileged user on the state root's file system; empty asks the system.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
};

// The options of the updater of a runtime running `identity` on Linux, with this build's feed
// signer count; the callbacks and retry waits keep their defaults.
[[nodiscard]] NativeRuntimeUpdaterOptions nativeUpdaterOptions(const NativeReleaseIdentity& identity,
                                                               std::string cdnBaseUrl, std::string channel,
                                                               std::vector<OtaTrustedKey> trustedKeys,
                                                               std::filesystem::path stateRoot,
                                                               std::filesystem::path attemptDir);

class NativeRuntimeUpdater {
public:
    explicit NativeRuntimeUpdater(NativeRuntimeUpdaterOptions options);
    ~NativeRuntimeUpdater();
    NativeRuntimeUpdater(const NativeRuntimeUpdater&) = delete;
    NativeRuntimeUpdater& operator=(const NativeRuntimeUpdater&) = delete;

    void refresh();
    [[nodiscard]] NativeUpdateStatus status() const;
    [[nodiscard]] bool floorBlocksGames() const;
    // True when the restart request for the ready release was written.
    bool apply();

    // 32 lowercase hexadecimal digits from the system's random device.
    [[nodiscard]] static std::string randomHex32();

private:
    friend struct NativeCycle;

    void workerLoop(std::stop_token stop);
    void run(std::stop_token stop);
    void publish(NativeUpdateStatus status);
    void reportFailure(NativeUpdateError error, std::string_view message,
                       std::source_location where = std::source_location::current());
    void wake();

    const NativeRuntimeUpdaterOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable_any wakeup_;
    bool wakeRequested_ = false;
    bool macOsInactiveLogged_ = false;
    NativeUpdateStatus status_;
    std::jthread worker_; // last: started once the rest exists
};

} // namespace tovarin::ota_delivery
