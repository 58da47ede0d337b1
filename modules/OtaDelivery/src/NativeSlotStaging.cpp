#include "NativeCycle.h"
#include "NativeSlotState.h"

#include "os/AtomicFile.h"
#include "os/NativeFile.h"
#include "os/ProcessIdentity.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/BootRecords.h"
#include "tovarin/ota_delivery/OtaContentStore.h"
#include "tovarin/ota_delivery/OtaFileStream.h"

#include <chrono>
#include <set>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSpaceReserve = 268'435'456;

// True present, false absent; an error otherwise.
os::Expected<bool, std::error_code> entryExists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) return os::Unexpected(error);
    return true;
}

std::optional<std::uint64_t> systemFreeSpace(const fs::path& path) {
    std::error_code error;
    const fs::space_info space = fs::space(path, error);
    if (error) return std::nullopt;
    return space.available;
}

std::string ownerRecord(std::uint64_t pid, std::uint64_t start) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return "{\"pid\":" + std::to_string(pid) + ",\"processStart\":" + std::to_string(start) +
           ",\"startedAt\":" + std::to_string(now < 0 ? 0 : now) + "}";
}

// A store object may be linked only when its own mode is the file's: changing the bits of a link
// would change the shared, read-only object too.
bool modeFits(const fs::path& object, std::uint32_t mode) {
    struct stat info {};
    return ::stat(object.c_str(), &info) == 0 && (info.st_mode & 07777) == mode;
}

// Retires a slot: a leftover retired copy goes, then the slot moves to its retired name.
bool moveAside(const fs::path& slotDir, const fs::path& retiredDir) {
    auto leftover = entryExists(retiredDir);
    if (!leftover || (*leftover && !native_state::removeTreeWithSealedFiles(retiredDir))) return false;
    std::error_code error;
    fs::rename(slotDir, retiredDir, error);
    return !error;
}

} // namespace

std::optional<std::string> NativeCycle::stagedAppCheck(const NativeRuntimeUpdaterOptions& options, const fs::path& dir) {
    if (options.platform != "macos-universal") return std::nullopt;
    if (options.bundleIdentifier.empty()) return std::string("Missing product bundle identifier");
    if (auto app = validateSignedCode(dir / "BrevaneRuntime.app", options.bundleIdentifier + ".runtime", macosTeamId(),
                                      true, 0);
        !app)
        return "BrevaneRuntime.app: " + app.error();
    if (auto entry = validateSignedCode(dir / "entry-v1", options.bundleIdentifier + ".entry-v1", macosTeamId(), false, 0);
        !entry)
        return "entry-v1: " + entry.error();
    return std::nullopt;
}

void NativeCycle::stage(NativeRuntimeUpdater& updater, const OtaNativeReleaseManifest& manifest,
                        const std::string& manifestText, const std::stop_token& stop, const NativeUpdateStatus& base) {
    using Error = NativeUpdateError;
    const NativeRuntimeUpdaterOptions& options = updater.options_;
    const fs::path& root = options.stateRoot;
    const std::string& slot = manifest.payloadSha256;
    const fs::path slotDir = root / "slots" / slot;
    const fs::path retiredDir = root / "staging" / (slot + ".retired");

    // 1. An existing slot: reuse it when complete and sound, else retire it.
    {
        auto lock = StateLock::acquire(root);
        if (!lock) return updater.reportFailure(Error::Storage, {});
        auto retired = entryExists(retiredDir);
        auto current = entryExists(slotDir);
        if (!retired || !current) return updater.reportFailure(Error::Storage, {});
        if (*retired && !*current) {
            std::error_code error;
            fs::rename(retiredDir, slotDir, error);
            if (error) return updater.reportFailure(Error::Storage, {});
        }
    }
    auto slotPresent = entryExists(slotDir);
    if (!slotPresent) return updater.reportFailure(Error::Storage, {});
    bool slotReady = false;
    if (*slotPresent) {
        auto complete = entryExists(slotDir / "COMPLETE-v1");
        std::optional<std::string> appMessage;
        if (complete && *complete && native_state::verifyFiles(slotDir, manifest)) {
            appMessage = stagedAppCheck(options, slotDir);
            slotReady = !appMessage;
        }
        if (!slotReady) {
            auto lock = StateLock::acquire(root);
            if (!lock) return updater.reportFailure(Error::Storage, {});
            auto pending = readPendingNativeUpdate(root);
            if (!pending) return updater.reportFailure(Error::Storage, {});
            const auto protectedSet = native_state::protectedSlots(root, slot);
            if (!protectedSet) return updater.reportFailure(Error::Storage, {});
            if (protectedSet->contains(slot)) {
                return appMessage ? updater.reportFailure(Error::Verification, *appMessage)
                                  : updater.reportFailure(Error::Storage, {});
            }
            if (*pending && (*pending)->candidate == slot) {
                auto removed = os::removeFile(root / "pending-v1.json");
                if (!removed || !*removed || !native_state::syncPath(root, true))
                    return updater.reportFailure(Error::Storage, {});
            }
            if (!moveAside(slotDir, retiredDir)) return updater.reportFailure(Error::Storage, {});
            if (!native_state::removeTreeWithSealedFiles(retiredDir))
                spdlog::warn("Native updater could not remove retired slot | path={}", retiredDir.string());
            if (appMessage) return updater.reportFailure(Error::Verification, *appMessage);
            if (!complete) return updater.reportFailure(Error::Storage, {});
        }
    }

    // 2. Staging into a private directory, filled without the state lock.
    native_state::StageCleanup cleanup;
    bool staged = false;
    if (!slotReady) {
        const OtaContentStore store(root / "cas" / "sha256", nullptr, true);
        std::uint64_t missing = 0;
        for (const OtaNativeReleaseFile& file : manifest.files) {
            auto presence = store.containsChecked(file.sha256, file.bytes);
            if (!presence) return updater.reportFailure(Error::Storage, {});
            if (*presence == ObjectPresence::Present) continue;
            if (missing > UINT64_MAX - file.bytes) return updater.reportFailure(Error::InsufficientSpace, {});
            missing += file.bytes;
        }
        const std::optional<std::uint64_t> available =
            options.freeSpace ? options.freeSpace(root) : systemFreeSpace(root);
        if (manifest.totalBytes >= UINT64_MAX - kSpaceReserve ||
            missing > UINT64_MAX - kSpaceReserve - manifest.totalBytes || !available ||
            missing + manifest.totalBytes + kSpaceReserve > *available)
            return updater.reportFailure(Error::InsufficientSpace, {});
        NativeUpdateStatus downloading = base;
        downloading.state = NativeUpdateState::downloading;
        downloading.version = manifest.version;
        updater.publish(std::move(downloading));

        fs::path stagingDir;
        {
            auto lock = StateLock::acquire(root);
            if (!lock) return updater.reportFailure(Error::Storage, {});
            for (int i = 0; i < 5 && stagingDir.empty(); ++i) {
                const fs::path candidate = root / "staging" / (NativeRuntimeUpdater::randomHex32() + ".partial");
                std::error_code error;
                if (fs::create_directory(candidate, error) && !error) stagingDir = candidate;
            }
            if (stagingDir.empty()) return updater.reportFailure(Error::Storage, {});
            cleanup.set(stagingDir);
            const std::uint64_t pid = os::ownProcessId();
            const std::optional<std::uint64_t> start = os::processStartTime(pid);
            if (!start) return updater.reportFailure(Error::Storage, {});
            if (!os::writePrivateTextFileDurablyStrict(stagingDir / "owner-v1.json", ownerRecord(pid, *start)))
                return updater.reportFailure(Error::Storage, {});
        }

        auto transport = net_transport::makePlatformHttpTransport();
        std::set<fs::path> linked;
        for (const OtaNativeReleaseFile& file : manifest.files) {
            auto presence = store.containsChecked(file.sha256, file.bytes);
            if (!presence) return updater.reportFailure(Error::Storage, {});
            if (*presence != ObjectPresence::Present) {
                OtaFileStreamRequest request;
                request.url = native_state::url(options.cdnBaseUrl, "cas/sha256/" + file.sha256);
                request.sha256 = file.sha256;
                request.size = file.bytes;
                request.partPath = root / "staging" / (file.sha256 + ".part");
                request.lockPath = root / "staging" / (file.sha256 + ".lock");
                OtaFileStreamCallbacks callbacks;
                callbacks.cancelled = [&stop] { return stop.stop_requested(); };
                auto streamed = streamOtaFile(*transport, request, store, callbacks);
                if (!streamed) {
                    return updater.reportFailure(
                        streamed.error() == OtaFileStreamError::WriteFailed ||
                                streamed.error() == OtaFileStreamError::OutOfSpace
                            ? Error::Storage
                            : Error::Network, {});
                }
            }
            const fs::path target = stagingDir / file.path;
            fs::create_directories(target.parent_path());
            const fs::path object = store.pathFor(file.sha256);
            bool isLinked = false;
            if (file.mode == 0644 && modeFits(object, file.mode)) {
                isLinked = static_cast<bool>(os::createHardLink(object, target));
                if (isLinked) linked.insert(target);
            }
            if (!isLinked) {
                std::error_code error;
                fs::copy_file(object, target, fs::copy_options::none, error);
                if (error) {
                    std::string message = "copy " + file.path + ": " + error.message();
                    if (auto there = entryExists(object); there && !*there) message += " (source missing)";
                    if (auto there = entryExists(target); there && *there) message += " (target exists)";
                    message += " src=" + object.string() + " dst=" + target.string();
                    return updater.reportFailure(Error::Storage, message);
                }
            }
            if (!isLinked) fs::permissions(target, static_cast<fs::perms>(file.mode), fs::perm_options::replace);
            native_state::crashPoint("file-staged");
        }
        if (!native_state::verifyFiles(stagingDir, manifest)) return updater.reportFailure(Error::Storage, {});
        if (auto message = stagedAppCheck(options, stagingDir)) return updater.reportFailure(Error::Verification, *message);
        for (const OtaNativeReleaseFile& file : manifest.files) {
            const fs::path target = stagingDir / file.path;
            if (!linked.contains(target) && !native_state::syncPath(target, false))
                return updater.reportFailure(Error::Storage, {});
        }
        if (!os::writePrivateTextFileDurablyStrict(stagingDir / "manifest-v1.json", manifestText) ||
            !os::writePrivateTextFileDurablyStrict(stagingDir / "COMPLETE-v1", "1"))
            return updater.reportFailure(Error::Storage, {});
        std::error_code error;
        for (fs::recursive_directory_iterator it(stagingDir, error), end; !error && it != end; it.increment(error)) {
            if (it->is_directory() && !it->is_symlink() && !native_state::syncPath(it->path(), true))
                return updater.reportFailure(Error::Storage, {});
        }
        if (error || !native_state::syncPath(stagingDir, true)) return updater.reportFailure(Error::Storage, {});
        staged = true;
    }

    // 3. Promotion under the state lock, then the pending update.
    const std::string requestId = NativeRuntimeUpdater::randomHex32();
    if (stop.stop_requested()) return;
    auto acquired = StateLock::acquire(root);
    if (!acquired) return updater.reportFailure(Error::Storage, {});
    std::optional<StateLock> lock(std::move(*acquired));
    if (staged) {
        auto present = entryExists(slotDir);
        if (!present) return updater.reportFailure(Error::Storage, {});
        bool retiredNow = false;
        bool retain = false;
        if (*present) {
            retain = native_state::verifyFiles(slotDir, manifest) && !stagedAppCheck(options, slotDir);
            if (!retain) {
                if (!moveAside(slotDir, retiredDir)) return updater.reportFailure(Error::Storage, {});
                retiredNow = true;
            }
        }
        if (!retain) {
            std::error_code error;
            native_state::crashPoint("before-promotion");
            fs::rename(cleanup.path(), slotDir, error);
            if (error) {
                if (retiredNow) {
                    std::error_code restoreError;
                    fs::rename(retiredDir, slotDir, restoreError);
                    if (restoreError)
                        spdlog::error("Native updater could not restore slot | slot={} error={}", slot,
                                      restoreError.message());
                }
                return updater.reportFailure(Error::Storage, {});
            }
            cleanup.set({});
            native_state::crashPoint("after-promotion");
            if (retiredNow && !native_state::removeTreeWithSealedFiles(retiredDir))
                spdlog::warn("Native updater could not remove retired slot | path={}", retiredDir.string());
        }
        if (!native_state::syncPath(root / "slots", true)) return updater.reportFailure(Error::Storage, {});
    }
    auto complete = entryExists(slotDir / "COMPLETE-v1");
    if (!complete) throw fs::filesystem_error("COMPLETE-v1", slotDir, complete.error());
    if (!*complete) return updater.reportFailure(Error::Storage, {});

    os::Expected<bool, std::string> written = false;
    {
        std::lock_guard statusLock(updater.mutex_);
        if (updater.status_.state == NativeUpdateState::applied) return;
        native_state::crashPoint("before-pending");
        written = writePendingNativeUpdateLocked(*lock, root, slot, requestId);
    }
    lock.reset();
    if (!written) return updater.reportFailure(Error::Storage, {});
    if (!*written) return updater.reportFailure(Error::Rejected, {});
    NativeUpdateStatus ready = base;
    ready.state = NativeUpdateState::ready;
    ready.slot = slot;
    ready.version = manifest.version;
    ready.requestId = requestId;
    updater.publish(std::move(ready));
}

} // namespace tovarin::ota_delivery
