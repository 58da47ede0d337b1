// A stand-in runtime for the outer launcher tests: records the ready milestone, reads its native
// release identity, runs the native updater and records the healthy milestone only when the
// updater exists (as the player does), then applies a ready update when asked.
//
// native_boot_probe --root <runtime directory>; the delivery comes from TOVARIN_PROBE_CDN, the
// keys from TOVARIN_NATIVE_TRUST_KEYS, and TOVARIN_PROBE_APPLY=1 applies a ready update.

#include "tovarin/ota_delivery/BootRecords.h"
#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace ota = tovarin::ota_delivery;

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--root") return 2;
    const std::filesystem::path root = argv[2];
    const auto stateRoot = ota::bootStateRootFromEnvironment();
    const auto attemptDir = ota::bootAttemptDirFromEnvironment();
    if (!stateRoot || !attemptDir) return 2;
    auto attempt = ota::readBootAttempt(*attemptDir);
    if (!attempt || !ota::writeBootReady(*attemptDir, *attempt)) return 3;

    const std::vector<ota::OtaTrustedKey> keys = ota::nativeReleaseTrustRoot();
    auto identity = ota::readNativeReleaseIdentity(root, keys);
    if (!identity || !*identity) {
        std::fprintf(stderr, "no usable native release identity\n");
        return 4;
    }
    const char* cdn = std::getenv("TOVARIN_PROBE_CDN");
    ota::NativeRuntimeUpdater updater(
        ota::nativeUpdaterOptions(**identity, cdn != nullptr ? cdn : "", "stable", keys, *stateRoot, *attemptDir));
    if (!ota::writeBootHealthy(*attemptDir, *attempt)) return 5;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ota::NativeUpdateStatus status = updater.status();
    while (std::chrono::steady_clock::now() < deadline) {
        status = updater.status();
        if (status.state == ota::NativeUpdateState::ready || status.state == ota::NativeUpdateState::upToDate ||
            status.state == ota::NativeUpdateState::failed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool applied = false;
    const char* apply = std::getenv("TOVARIN_PROBE_APPLY");
    if (status.state == ota::NativeUpdateState::ready && apply != nullptr && std::string_view(apply) == "1")
        applied = updater.apply();
    std::printf("{\"release\":%llu,\"state\":\"%s\",\"error\":%u,\"applied\":%s}\n",
                static_cast<unsigned long long>((*identity)->releaseCounter),
                std::string(ota::nativeUpdateStateText(status.state)).c_str(), static_cast<unsigned>(status.error),
                applied ? "true" : "false");
    return 0;
}
