/*
 * Fetches texts over HTTP, keeps per-key feed counters in one JSON file under the state root, and
 * deletes slots, staging trees and stored content that nothing refers to any more. Counter reads,
 * counter writes and garbage collection each take the state lock themselves, while protectedSlots
 * relies on its caller holding it. Collection works from references: the boot state, pending
 * update and attempt records decide which slots stay, then the manifests of the remaining complete
 * slots decide which content stays. An unreadable record of these kinds stops collection before
 * the deletions that depend on it.
 */
#include "NativeSlotState.h"

#include "os/AtomicFile.h"
#include "os/NativeFile.h"
#include "os/ProcessIdentity.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/cloud_assets/ByteDownloader.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/OtaContentStore.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovarin::ota_delivery::native_state {
namespace {

namespace fs = std::filesystem;

// A function-local static is constructed on first use, so the hook exists whichever function asks
// first. Later assignments are not synchronised, which is why the hook has to be set before
// updater threads run.
CrashPointHook& crashHook() {
    static CrashPointHook hook;
    return hook;
}

// Turns the callback-driven transfer into a blocking call: the callbacks fill a shared body and
// promise while this thread waits on the future. A result that is already ready wins over a stop
// requested at the same time.
std::optional<std::string> fetchDirect(const std::string& address, const std::stop_token& stop) {
    net_transport::HttpRequestOptions options;
    options.method = net_transport::HttpMethod::Get;
    options.headers = {{"Cache-Control", "no-cache"}};
    options.maxResponseBodyBytes = kMaxTextBytes;
    options.resolveTimeout = std::chrono::seconds(30);
    options.connectTimeout = std::chrono::seconds(30);
    options.ioTimeout = std::chrono::seconds(180);
    options.totalTimeout = std::chrono::seconds(120);
    options.userAgent = "TOVarinNetTransport/1.0";
    // Shared with the transfer's thread, which may still finish after a stop has returned.
    auto body = std::make_shared<std::string>();
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = promise->get_future();
    net_transport::HttpTransferDelegate delegate;
    delegate.onBody = [body](std::span<const std::uint8_t> chunk) {
        body->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    };
    // A promise accepts one value only, so this relies on completion being reported once. The body
    // is moved out here, so no chunk may be appended afterwards.
    delegate.onComplete = [body, promise](const net_transport::HttpTransferResult& outcome) {
        if (!outcome.error && outcome.status == 200) {
            promise->set_value(std::move(*body));
        } else {
            promise->set_value(std::nullopt);
        }
    };
    auto transport = net_transport::makePlatformHttpTransport();
    auto handle = transport->startTransfer(address, options, std::move(delegate));
    // Waiting in 50 ms slices lets a stop be noticed within about that time, instead of only when
    // the transfer ends.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) {
            // Returns without waiting for onComplete. A late callback still finds its body and
            // promise alive because the delegate holds its own references to both.
            handle->cancel();
            handle.reset();
            return std::nullopt;
        }
    }
    return result.get();
}

std::optional<std::string> fetchDownloaded(const std::string& address, const std::stop_token& stop) {
    cloud_assets::NativeCloudAssetByteDownloaderOptions options;
    options.maxResponseBodyBytes = kMaxTextBytes;
    options.resolveTimeout = 30;
    options.connectTimeout = 30;
    options.ioTimeout = 180;
    options.totalTimeout = 300;
    options.maxAttempts = 3;
    options.initialBackoffMs = 250;
    options.maxBackoffMs = 5000;
    options.maxTransfersPerHost = 8;
    options.maxTransfersTotal = 16;
    auto downloader = std::make_unique<cloud_assets::NativeCloudAssetByteDownloader>(options);
    cloud_assets::CloudAssetCancellationSource source;
    std::optional<std::string> text;
    {
        // The callback runs at once if the stop was requested earlier, so a late start is
        // cancelled too. Its destructor waits for a callback running on another thread, so the
        // inner scope guarantees that source is not used after this block.
        std::stop_callback cancel(stop, [&source] { source.cancel(); });
        auto result = downloader->downloadAssetBytes(address, source.token(), {});
        // Any other alternative of the result leaves text unset, which is how failure and
        // cancellation both become "nothing". An empty download still yields an empty string, not
        // nothing.
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&result)) {
            text.emplace(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
    }
    downloader.reset();
    return text;
}

// nlohmann's parser stores non-negative integers as unsigned, so -1, 1.0 and "1" are all refused.
// Callers use this before get<std::uint64_t>(), which would otherwise convert a negative or
// fractional number silently.
bool isUnsigned(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned();
}

// Checks only the outer shape. Entries under "counters" are checked one at a time by
// validFloorEntry, so a malformed entry for one key does not block the others.
bool validFloorDocument(const std::optional<nlohmann::json>& document) {
    if (!document || !document->is_object()) return false;
    const auto counters = document->find("counters");
    return counters != document->end() && counters->is_object() && isUnsigned(*document, "schemaVersion") &&
           (*document)["schemaVersion"].get<std::uint64_t>() == 1;
}

bool validFloorEntry(const nlohmann::json& entry) {
    return entry.is_object() && isUnsigned(entry, "feedCounter") && isUnsigned(entry, "minimumReleaseCounter");
}

fs::path floorPath(const fs::path& root) { return root / "runtime-state" / "native-feed.json"; }

// A staging directory whose owner process still runs (same id, same start time).
bool liveOwner(const std::optional<nlohmann::json>& owner) {
    // A missing or malformed owner record counts as not live, so collectGarbage removes a .partial
    // directory that has no readable owner-v1.json. A stage must therefore have its owner record
    // in place before a collection can see it.
    if (!owner || !owner->is_object() || !isUnsigned(*owner, "pid") || !isUnsigned(*owner, "processStart"))
        return false;
    const std::uint64_t pid = (*owner)["pid"].get<std::uint64_t>();
    const std::optional<std::uint64_t> start = os::processStartTime(pid);
    // Process ids are reused, so the id alone proves nothing. With a record of pid 500 and start
    // 1000, a process 500 that started at 2000 is a different one and the directory is treated as
    // abandoned.
    return start && *start == (*owner)["processStart"].get<std::uint64_t>();
}

// Separates "not a directory" from "could not tell". A missing path returns false with failed
// unset; a permission or I/O error returns false with failed set, so that a caller about to delete
// can stop instead.
bool isDirectory(const fs::path& path, bool& failed) {
    std::error_code error;
    const auto status = fs::status(path, error);
    failed = static_cast<bool>(error) && status.type() != fs::file_type::not_found;
    return status.type() == fs::file_type::directory;
}

// The entries of a directory, or nothing when it cannot be listed.
std::optional<std::vector<fs::path>> listDirectory(const fs::path& dir) {
    std::error_code error;
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        entries.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop ends as if the
    // listing were complete. This check is what keeps a partial list from being returned as a full
    // one.
    if (error) return std::nullopt;
    return entries;
}

// The content digests a complete slot's manifest lists; nothing on any deviation.
bool addManifestDigests(const fs::path& slot, std::vector<std::string>& keep) {
    // The manifest is an envelope whose "payload" string is base64 of a second JSON document, and
    // the file list is in that inner document. Digests are appended as they are met, so after a
    // false return keep may hold a partial list and must not be used.
    const std::optional<nlohmann::json> envelope = readJson(slot / "manifest-v1.json");
    if (!envelope || !envelope->is_object()) return false;
    const auto payload = envelope->find("payload");
    if (payload == envelope->end() || !payload->is_string()) return false;
    const auto decoded = decodeBase64(payload->get_ref<const std::string&>());
    if (!decoded) return false;
    // The final false turns parse exceptions off; bad input comes back as a discarded value,
    // tested next.
    const nlohmann::json document = nlohmann::json::parse(decoded->begin(), decoded->end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array()) return false;
    for (const nlohmann::json& file : *files) {
        if (!file.is_object()) return false;
        const auto digest = file.find("sha256");
        if (digest == file.end() || !digest->is_string()) return false;
        keep.push_back(digest->get<std::string>());
    }
    return true;
}

} // namespace

std::optional<std::string> fetchText(const std::string& address, std::stop_token stop, bool noCache) {
    return noCache ? fetchDirect(address, stop) : fetchDownloaded(address, stop);
}

std::string url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // "a//" with "x" gives "a/x". Only the base is trimmed, so "a" with "/x" gives "a//x", and a
    // base of only slashes becomes empty and gives "/x".
    return std::string(base) + "/" + std::string(path);
}

// Flushing a directory makes the creation, renaming or removal of its entries durable, which
// flushing a file inside it does not guarantee. With directory set, the open fails if the path is
// something else.
bool syncPath(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

std::optional<nlohmann::json> readJson(const fs::path& path) {
    std::error_code error;
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory. A file of exactly kMaxTextBytes is still accepted.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > kMaxTextBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bundle_loader::parseStrictJson(text);
}

// No file, or no entry for the key, means nothing was recorded and gives a floor of 0 and 0. A
// file or entry that exists but is malformed is an error, because reading it as zero would quietly
// drop the rollback floor.
os::Expected<NativeFeedFloor, std::string> feedFloor(const fs::path& root, std::string_view key) {
    auto lock = StateLock::acquire(root);
    if (!lock) return os::Unexpected(lock.error());
    std::error_code error;
    const auto status = fs::status(floorPath(root), error);
    // A missing file can also set the error code, so the type has to be tested before the error;
    // the other order would make the first run fail.
    if (status.type() == fs::file_type::not_found) return NativeFeedFloor{};
    if (error) return os::Unexpected(std::string("Cannot inspect native feed state."));
    const std::optional<nlohmann::json> document = readJson(floorPath(root));
    if (!validFloorDocument(document)) return os::Unexpected(std::string("Invalid native feed rollback state."));
    const nlohmann::json& counters = (*document)["counters"];
    const auto entry = counters.find(key);
    if (entry == counters.end()) return NativeFeedFloor{};
    if (!validFloorEntry(*entry)) return os::Unexpected(std::string("Invalid native feed counter."));
    return NativeFeedFloor{(*entry)["feedCounter"].get<std::uint64_t>(),
                           (*entry)["minimumReleaseCounter"].get<std::uint64_t>()};
}

os::Expected<bool, std::string> recordFeedFloor(const fs::path& root, std::string_view key, std::uint64_t feedCounter,
                                                std::uint64_t minimumReleaseCounter) {
    auto lock = StateLock::acquire(root);
    if (!lock) return os::Unexpected(lock.error());
    nlohmann::json document = {{"counters", nlohmann::json::object()}, {"schemaVersion", 1}};
    std::error_code error;
    const auto status = fs::status(floorPath(root), error);
    if (error && status.type() != fs::file_type::not_found) return os::Unexpected(error.message());
    // An existing file must be valid before it is rewritten. Starting afresh over a damaged one
    // would lose the floors of the other keys.
    if (status.type() != fs::file_type::not_found) {
        std::optional<nlohmann::json> read = readJson(floorPath(root));
        if (!validFloorDocument(read)) return os::Unexpected(std::string("Invalid native feed rollback state."));
        document = std::move(*read);
    }
    nlohmann::json& counters = document["counters"];
    if (const auto entry = counters.find(key); entry != counters.end()) {
        if (!validFloorEntry(*entry)) return os::Unexpected(std::string("Invalid native feed counter."));
        // Only a lower counter is refused. With 7 recorded, 6 returns false, while 7 and 8 both go
        // on to write, so recording the same feed again succeeds.
        if (feedCounter < (*entry)["feedCounter"].get<std::uint64_t>()) return false;
    }
    // Replaces this key's entry only; the other keys read from the file are written back with it.
    // The lock spans the read and the write, so two updaters cannot overwrite each other's
    // entries.
    counters[std::string(key)] = {{"feedCounter", feedCounter}, {"minimumReleaseCounter", minimumReleaseCounter}};
    // nlohmann's object keeps its members in byte order of their keys, the file's fixed order.
    auto written = os::writePrivateTextFileDurablyStrict(floorPath(root), document.dump());
    if (!written) return os::Unexpected(written.error().message());
    return true;
}

// Collects every slot that some record still names; the caller treats anything outside the set as
// deletable, so a record that cannot be read yields no set at all rather than a smaller one.
std::optional<std::set<std::string>> protectedSlots(const fs::path& root, const std::optional<std::string>& excluded) {
    auto state = readBootState(root);
    if (!state) return std::nullopt;
    std::set<std::string> slots;
    for (const auto* slot : {&state->active, &state->previous, &state->candidate}) {
        if (*slot) slots.insert(**slot);
    }
    auto pending = readPendingNativeUpdate(root);
    if (!pending) return std::nullopt;
    // The exclusion covers the pending record only. An excluded slot still enters the set when the
    // boot state or an attempt names it.
    if (*pending && (!excluded || (*pending)->candidate != *excluded)) slots.insert((*pending)->candidate);
    const fs::path attempts = root / "attempts";
    std::error_code error;
    fs::directory_iterator it(attempts, error);
    if (error) {
        std::error_code statusError;
        const auto status = fs::status(attempts, statusError);
        // No attempts directory simply means there are no attempts to protect; any other listing
        // error gives no answer.
        if (status.type() == fs::file_type::not_found) return slots;
        return std::nullopt;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        bool failed = false;
        if (!isDirectory(it->path(), failed)) {
            if (failed) return std::nullopt;
            continue;
        }
        std::error_code existsError;
        const bool exists = fs::exists(it->path() / "boot-v1.json", existsError);
        if (existsError) return std::nullopt;
        // An attempt directory without a boot record names no slot, so it is skipped, unlike a
        // record that is present but unreadable.
        if (!exists) continue;
        auto attempt = readBootAttempt(it->path());
        if (!attempt) return std::nullopt;
        if (validNativeSlotId(attempt->slot)) slots.insert(attempt->slot);
    }
    if (error) return std::nullopt;
    return slots;
}

// The order matters: retired slots are restored first, then unprotected slots go, then abandoned
// staging, and stored content last, so that its keep list reflects the slots that survived. The
// lock is held throughout, so the protected set stays valid while slots are deleted.
void collectGarbage(const fs::path& root) {
    auto lock = StateLock::acquire(root);
    if (!lock) return;
    auto state = repairBootState(*lock, root);
    // A fresh state offers no references to judge slots by, so nothing is removed.
    if (!state || state->fresh) return;
    const std::optional<std::set<std::string>> keepSlots = protectedSlots(root, std::nullopt);
    if (!keepSlots) return;
    const fs::path staging = root / "staging";
    const fs::path slots = root / "slots";
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return;

    // An interrupted retirement is undone; a retired copy beside its slot goes.
    const auto stagingEntries = listDirectory(staging);
    if (!stagingEntries) return;
    std::vector<fs::path> retired;
    for (const fs::path& entry : *stagingEntries) {
        bool failed = false;
        if (entry.extension() == ".retired" && validNativeSlotId(entry.stem().string()) && isDirectory(entry, failed))
            retired.push_back(entry);
    }
    for (const fs::path& entry : retired) {
        const fs::path slot = slots / entry.stem();
        const auto status = fs::symlink_status(slot, error);
        // With staging/X.retired present and slots/X missing, the copy is renamed back to slots/X.
        // If slots/X exists, the retired copy is surplus and is removed. A restored slot then
        // faces the slot pass below like any other.
        if (status.type() == fs::file_type::not_found) {
            // The not-found lookup may have left the error code set, so it is cleared before the
            // next calls.
            error.clear();
            fs::create_directories(slots, error);
            if (error) return;
            fs::rename(entry, slot, error);
            if (error) return;
        } else if (error) {
            return;
        } else if (!removeTreeWithSealedFiles(entry)) {
            return;
        }
    }

    if (const auto slotEntries = listDirectory(slots)) {
        for (const fs::path& entry : *slotEntries) {
            const std::string name = entry.filename().string();
            // Names that are not slot ids are left alone, so unrelated entries in this directory
            // survive.
            if (!validNativeSlotId(name)) continue;
            bool failed = false;
            const bool directory = isDirectory(entry, failed);
            if (failed) return;
            if (!directory || keepSlots->contains(name)) continue;
            if (!removeTreeWithSealedFiles(entry)) return;
        }
    }

    bool liveStaging = false;
    if (const auto entries = listDirectory(staging)) {
        for (const fs::path& entry : *entries) {
            bool failed = false;
            if (entry.extension() != ".partial" || !isDirectory(entry, failed)) continue;
            if (liveOwner(readJson(entry / "owner-v1.json"))) {
                liveStaging = true;
                continue;
            }
            if (!removeTreeWithSealedFiles(entry)) return;
        }
    }
    // A running stage may still be using part files, locks and stored content that no complete
    // slot lists yet, so both remaining passes are skipped while one is live.
    if (liveStaging) return;

    if (const auto entries = listDirectory(staging)) {
        const auto now = fs::file_time_type::clock::now();
        for (const fs::path& entry : *entries) {
            const auto status = fs::symlink_status(entry, error);
            // symlink_status does not follow links, so links and directories are skipped and only
            // regular files can be removed here.
            if (error || status.type() != fs::file_type::regular) {
                error.clear();
                continue;
            }
            if (entry.extension() != ".part" && entry.extension() != ".lock") continue;
            const auto modified = fs::last_write_time(entry, error);
            if (error) return;
            // The limit is one nanosecond short of 24 hours (86,400 s), so with the strict
            // comparison a file aged exactly 24 hours is already removed.
            if (now - modified > std::chrono::nanoseconds(86'399'999'999'999)) {
                if (!os::removeFile(entry)) return;
            }
        }
    }

    std::vector<std::string> keep;
    const auto slotEntries = listDirectory(slots);
    if (!slotEntries) return;
    for (const fs::path& entry : *slotEntries) {
        bool failed = false;
        if (!isDirectory(entry, failed)) continue;
        std::error_code existsError;
        if (!fs::exists(entry / "COMPLETE-v1", existsError) || existsError) continue;
        // A complete slot whose manifest cannot be read ends the collection here, since content it
        // needs would be missing from keep and could be swept. Slots without the marker add
        // nothing to the list.
        if (!addManifestDigests(entry, keep)) return;
    }
    const OtaContentStore store(root / "cas" / "sha256", nullptr, true);
    (void)store.collectGarbage(keep, std::chrono::seconds(86400), nullptr);
}

bool removeTreeWithSealedFiles(const fs::path& path) {
    std::error_code error;
    // The marker goes first and durably: a cut removal then leaves an incomplete slot, never a
    // complete-looking one with files missing.
    const fs::path marker = path / "COMPLETE-v1";
    if (fs::symlink_status(marker, error).type() != fs::file_type::not_found && !error) {
        auto removed = os::removeFile(marker);
        // The marker's name is an entry of this directory, so the directory is what gets flushed,
        // before any other entry is touched.
        if (!removed || !*removed || !syncPath(path, true)) return false;
    }
    error.clear();
    std::vector<std::pair<std::size_t, fs::path>> entries;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, error);
    if (error) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) return false;
        // Depth is the number of path components, and the sort below puts the deepest first so
        // that a directory is empty when its turn comes. For example /r/x/bin/a has 5 and /r/x/bin
        // has 4, so the file goes before its directory. Collecting all paths first also avoids
        // deleting under a running iterator.
        const std::size_t depth = static_cast<std::size_t>(std::distance(it->path().begin(), it->path().end()));
        entries.emplace_back(depth, it->path());
    }
    if (error) return false;
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, entry] : entries) {
        const auto status = fs::status(entry, error);
        if (error) return false;
        if (status.type() == fs::file_type::directory) {
            fs::remove(entry, error);
            if (error) return false;
        } else {
            auto removed = os::removeFile(entry);
            if (!removed || !*removed) return false;
        }
        crashPoint("entry-removed");
    }
    // The root goes last. fs::remove returns false for a path that no longer exists, so that also
    // counts as failure.
    return fs::remove(path, error) && !error;
}

void setCrashPointHook(CrashPointHook hook) { crashHook() = std::move(hook); }

void crashPoint(std::string_view point) {
    // Calling an empty std::function throws, so without a hook this does nothing.
    if (crashHook()) crashHook()(point);
}

// A destructor cannot report failure, so the result is dropped. If the tree has been renamed away,
// the removal finds nothing at the path and returns false harmlessly; setting an empty path also
// disarms the cleanup.
StageCleanup::~StageCleanup() {
    if (!path_.empty()) (void)removeTreeWithSealedFiles(path_);
}

// Runs the cheap metadata checks before hashing, and stops at the first mismatch. It walks the
// manifest, so an empty file list returns true.
bool verifyFiles(const fs::path& dir, const OtaNativeReleaseManifest& manifest) {
    for (const OtaNativeReleaseFile& file : manifest.files) {
        const fs::path path = dir / file.path;
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a matching file is refused.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        if (static_cast<std::uint64_t>(info.st_size) != file.bytes) return false;
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100755 becomes 0755. The match must be exact, so an extra write bit fails.
        if ((info.st_mode & 07777) != file.mode) return false;
        std::ifstream in(path, std::ios::binary);
        std::string digest;
        if (in) {
            try {
                digest = os::sha256(in);
            } catch (const std::exception&) {
                digest.clear();
            }
        }
        if (digest != file.sha256) return false;
    }
    return true;
}

} // namespace tovarin::ota_delivery::native_state
