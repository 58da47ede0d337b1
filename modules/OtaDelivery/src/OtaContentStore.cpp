/*
 * Keeps files under names equal to their SHA-256 digest, either flat in the root or split as two
 * digits of directory and 62 of file name. New content is checked, sealed read-only and then
 * published at its name without replacing what is there; an existing object is first judged by
 * size and hash, and a bad one is removed. No lock is held between processes: temporaries have
 * names of their own, and a lost publishing race is settled by validating the object that won.
 * Objects adopted with a deferred flush are durable only once flush() has succeeded for them.
 */
#include "tovarin/ota_delivery/OtaContentStore.h"

#include "os/AtomicFile.h"
#include "os/ProcessIdentity.h"
#include "os/Sha256.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using StoreResult = os::Expected<void, os::NativeFileError>;

std::atomic<std::uint64_t> sequence{0};

constexpr std::string_view kTemporaryPrefix = ".tmp-";
// No copy or verification runs this long; a temporary older than this has lost its writer even
// when its process id came back.
constexpr auto kTemporaryLifetime = std::chrono::hours(24);

// What was found at an object's path. A failure to look travels as the error of the Expected, not
// as one of these.
enum class ObjectCheck { Missing = 0, Mismatch = 1, Valid = 2 };

os::Unexpected<os::NativeFileError> fileError(std::string_view step, fs::path path, std::error_code error) {
    return os::Unexpected(os::NativeFileError{step, std::move(path), error});
}

// Must be called before anything else can change errno. The fallback serves failures that leave
// errno at 0, as stream operations may.
std::error_code errnoCode(int fallback = 0) {
    const int value = errno != 0 ? errno : fallback;
    return {value, std::generic_category()};
}

bool digestForm(std::string_view digest) { return os::isLowercaseHex(digest, 64); }

// Removes its file when it goes out of scope, ignoring any failure.
struct FileCleanup {
    // Empty means nothing to remove, so a guard can be declared early and given its file later.
    fs::path path;
    FileCleanup() = default;
    FileCleanup(const FileCleanup&) = delete;
    FileCleanup& operator=(const FileCleanup&) = delete;
    ~FileCleanup() {
        if (!path.empty()) (void)os::removeFile(path);
    }
};

// Reads 64 KiB at a time, so memory does not grow with the file. An empty file is no error and
// gives the digest of no bytes.
os::Expected<std::string, os::NativeFileError> digestOfFile(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fileError("read_digest", path, errnoCode(EIO));
    std::vector<char> buffer(65536);
    os::Sha256 hasher;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and sets the fail state, yet its bytes count: a file
        // of 70000 bytes comes as 65536 and then 4464.
        const std::streamsize got = in.gcount();
        if (got > 0) hasher.update(std::as_bytes(std::span<const char>(buffer.data(), static_cast<std::size_t>(got))));
    }
    // Only reaching the end of the file is a good finish; otherwise the digest would cover just a
    // part of it.
    if (in.bad() || !in.eof()) return fileError("read_digest", path, errnoCode(EIO));
    return hasher.finish();
}

// Compares the size first, so an object of the wrong length is settled without reading it.
os::Expected<ObjectCheck, os::NativeFileError> validateObject(const fs::path& path, std::string_view digest,
                                                              std::uint64_t size) {
    std::error_code error;
    const std::uintmax_t actual = fs::file_size(path, error);
    if (error) {
        // Only a path that does not exist counts as missing. Other errors are passed on, so that
        // an unreadable object is not taken for an absent one.
        if (error == std::errc::no_such_file_or_directory) return ObjectCheck::Missing;
        return fileError("file_size", path, error);
    }
    if (actual != size) return ObjectCheck::Mismatch;
    auto hashed = digestOfFile(path);
    if (!hashed) return os::Unexpected(std::move(hashed).error());
    if (*hashed != digest) return ObjectCheck::Mismatch;
    const std::uintmax_t links = fs::hard_link_count(path, error);
    if (error) return fileError("hard_link_count", path, error);
    // Permissions belong to the file and not to the name, so sealing a file with more links would
    // change it under its other names too.
    if (links <= 1) {
        // Only a singly linked object is ours alone to seal again.
        if (auto sealed = os::makeFileReadOnly(path); !sealed) return os::Unexpected(std::move(sealed).error());
    }
    return ObjectCheck::Valid;
}

// Tells whether a good object is in place and clears away a bad one. After the removal the path is
// judged again, because another process may have published a good object meanwhile. Unless that
// second look finds a valid object or fails, a failed plain removal returns its error, and a
// remover that answers false gives Damaged.
os::Expected<ObjectPresence, os::NativeFileError> checkPresence(const fs::path& path, std::string_view digest,
                                                                std::uint64_t size,
                                                                const OtaContentStore::Remover& remover) {
    auto first = validateObject(path, digest, size);
    if (!first) return os::Unexpected(std::move(first).error());
    if (*first == ObjectCheck::Valid) return ObjectPresence::Present;
    if (*first == ObjectCheck::Missing) return ObjectPresence::Absent;
    bool removed = false;
    std::optional<os::NativeFileError> removeError;
    if (remover) {
        removed = remover(digest);
    } else if (auto result = os::removeFile(path)) {
        removed = *result;
    } else {
        removeError = std::move(result).error();
    }
    auto again = validateObject(path, digest, size);
    if (!again) return os::Unexpected(std::move(again).error());
    if (*again == ObjectCheck::Valid) return ObjectPresence::Present;
    if (removeError) return os::Unexpected(std::move(*removeError));
    return removed ? ObjectPresence::Absent : ObjectPresence::Damaged;
}

// Makes the rename of a published object survive a crash.
void flushDirectory(const fs::path& directory) {
    // Failures are ignored here: the object already has its name, and publish() reports success
    // either way.
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    (void)::fsync(descriptor);
    ::close(descriptor);
}

// ENOENT is answered as success when `missingOk`.
StoreResult flushEntry(const fs::path& path, bool directory, bool missingOk) {
    errno = 0;
    // Non-blocking: a FIFO planted at an object's name is refused, never waited on.
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
    if (descriptor < 0) {
        if (missingOk && errno == ENOENT)
            return {};
        return fileError("open_for_flush", path, errnoCode());
    }
    const int result = ::fsync(descriptor);
    // Taken before close(), which may change errno.
    const std::error_code error = errnoCode(EIO);
    ::close(descriptor);
    if (result != 0)
        return fileError(directory ? "flush_directory" : "flush_file", path, error);
    return {};
}

// Starts writing the bytes out without waiting, so that a later flush finds little left to do.
// Best effort: the flush reports failures.
void startWriteback(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return;
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(descriptor);
}

// The order matters. With AdoptFlush::Now the bytes reach the disk before the name appears, so a
// crash does not leave the name on unwritten content. Sealing comes before publishing, so the
// object is not writable when it shows up under its name. Otherwise the writing out is only
// started, and durability waits for OtaContentStore::flush().
StoreResult publish(const fs::path& from, const fs::path& objectPath, AdoptFlush flush) {
    if (flush == AdoptFlush::Now) {
        if (auto flushed = flushEntry(from, false, false); !flushed)
            return flushed;
    } else {
        startWriteback(from);
    }
    if (auto sealed = os::makeFileReadOnly(from); !sealed) return sealed;
    if (auto published = os::publishFileNoReplace(from, objectPath); !published) return published;
    if (flush == AdoptFlush::Now)
        flushDirectory(objectPath.parent_path());
    return {};
}

// A writable, verified copy of `source` beside the object, held by `guard`.
os::Expected<fs::path, os::NativeFileError> verifiedCopy(const fs::path& source, const fs::path& objectPath,
                                                         std::string_view digest, FileCleanup& guard) {
    // Placed in the object's own directory, so that publishing it does not have to cross file
    // systems.
    const fs::path temporary = objectPath.parent_path() / uniqueTemporaryName(kTemporaryPrefix);
    // Set before the copy begins, so that a half-written temporary is removed as well.
    guard.path = temporary;
    std::error_code error;
    fs::copy_file(source, temporary, error);
    if (error) return fileError("copy_file", temporary, error);
    // The copy takes over the source's mode, so a read-only source would give a read-only copy.
    fs::permissions(temporary, fs::perms::owner_write, fs::perm_options::add, error);
    if (error) return fileError("file_permissions", temporary, error);
    // The copy is hashed, not the source, so the bytes verified are the ones that get published.
    auto hashed = digestOfFile(temporary);
    if (!hashed) return os::Unexpected(std::move(hashed).error());
    if (*hashed != digest) return fileError("verify_content", temporary, {EILSEQ, std::generic_category()});
    return temporary;
}

// Matches only directly under the root; a directory of the same name further down is walked.
bool reservedDirectory(const fs::path& root, const fs::path& path) {
    return path == root / "pins" || path == root / "reservations" || path == root / "download";
}

// Walks every regular file outside the reserved directories; `visit` answers false to stop.
template <typename Visit>
void walkFiles(const fs::path& root, Visit&& visit) {
    // A root that is missing or no directory gives an empty walk, and an error on the way ends the
    // walk quietly with what was visited so far.
    std::error_code error;
    if (!fs::is_directory(root, error) || error) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        fs::file_type type = entry.symlink_status(typeError).type();
        // A link is judged by its target, so a link to a regular file is visited. A link to a
        // directory is not entered, since the iterator does not follow those.
        if (type == fs::file_type::symlink || type == fs::file_type::none || type == fs::file_type::unknown)
            type = entry.status(typeError).type();
        if (type == fs::file_type::directory) {
            if (reservedDirectory(root, entry.path())) it.disable_recursion_pending();
            continue;
        }
        if (type != fs::file_type::regular) continue;
        if (!visit(entry)) return;
    }
}

// Judges by age first, then by the process id in the name: ".tmp-4711-99-0" gives 4711. A name
// without a number followed by a dash says nothing about its writer, so only its age can condemn
// it.
bool temporaryOwnerGone(const fs::path& path, fs::file_time_type modified) {
    const std::string name = path.filename().string();
    if (!name.starts_with(kTemporaryPrefix)) return false;
    if (fs::file_time_type::clock::now() - modified > kTemporaryLifetime) return true;
    const std::string_view rest = std::string_view(name).substr(kTemporaryPrefix.size());
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') return false;
    // This process's own temporaries are kept, because another thread may still be writing them.
    return pid != os::ownProcessId() && !os::processExists(pid);
}

} // namespace

// The process id tells processes apart and the counter tells calls within one apart. The id has to
// come right after the prefix, where temporaryOwnerGone() reads it.
std::string uniqueTemporaryName(std::string_view prefix) {
    const std::uint64_t number = sequence.fetch_add(1);
    return std::string(prefix) + std::to_string(os::ownProcessId()) + "-" +
           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" + std::to_string(number);
}

OtaContentStore::OtaContentStore(fs::path root, Remover remover, bool flat)
    : root_(os::nativeFilePath(root)), remover_(std::move(remover)), flat_(flat) {}

// Gives an empty path for anything but 64 lowercase hex digits, which callers must test for. A
// digest starting "ab12" lies at root/ab12... when flat, and at root/ab/12... otherwise.
fs::path OtaContentStore::pathFor(std::string_view digest) const {
    if (!digestForm(digest)) return {};
    if (flat_) return root_ / std::string(digest);
    return root_ / std::string(digest.substr(0, 2)) / std::string(digest.substr(2));
}

// Looks at the name alone; neither size nor content is checked.
bool OtaContentStore::contains(std::string_view digest) const {
    const fs::path path = pathFor(digest);
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// Compares name and size without hashing, so damage that keeps the length goes unnoticed. Nothing
// is removed.
bool OtaContentStore::holds(std::string_view digest, std::uint64_t size) const {
    const fs::path path = pathFor(digest);
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) return false;
    const std::uintmax_t actual = fs::file_size(path, error);
    return !error && actual == size;
}

// The method is const, but the disk may change: an object with the wrong size or hash is removed
// in passing. A malformed digest is simply Absent.
os::Expected<ObjectPresence, os::NativeFileError> OtaContentStore::containsChecked(std::string_view digest,
                                                                                   std::uint64_t size) const {
    const fs::path path = pathFor(digest);
    if (path.empty()) return ObjectPresence::Absent;
    return checkPresence(path, digest, size, remover_);
}

// Reads the whole object when the size fits, and answers false for an error too.
bool OtaContentStore::contains(std::string_view digest, std::uint64_t size) const {
    auto presence = containsChecked(digest, size);
    return presence && *presence == ObjectPresence::Present;
}

// Needs no expected size, and leaves a mismatching object where it is, unlike containsChecked().
bool OtaContentStore::hashesToName(std::string_view digest) const {
    const fs::path path = pathFor(digest);
    if (path.empty()) return false;
    auto hashed = digestOfFile(path);
    return hashed && *hashed == digest;
}

// Brings `source` in under `digest`. The source is consumed once the outcome is settled: adopted,
// already present, damaged, or rejected for its bytes. When an error is returned, or the digest is
// malformed, it is not consumed, so the caller still has to deal with it.
os::Expected<AdoptOutcome, os::NativeFileError>
OtaContentStore::adoptChecked(std::string_view digest, const fs::path& source, const Remover& callRemover,
                              AdoptFlush flush, AdoptCheck check) const {
    // Both guards act on return, after the last use of their files.
    FileCleanup sourceGuard;
    FileCleanup temporaryGuard;
    const fs::path objectPath = pathFor(digest);
    if (objectPath.empty()) return AdoptOutcome::Rejected;
    const auto consume = [&] {
        // Adopting an object from its own place must not delete it.
        if (source != objectPath) sourceGuard.path = source;
    };
    // With any other check the caller answers for the source's hash. Copies made below are hashed
    // in either case.
    if (check == AdoptCheck::Read) {
        auto hashed = digestOfFile(source);
        if (!hashed)
            return os::Unexpected(std::move(hashed).error());
        if (*hashed != digest) {
            consume();
            return AdoptOutcome::Rejected;
        }
    }
    std::error_code error;
    // The source has the wanted digest, so its size is also the one an existing object must have.
    const std::uintmax_t size = fs::file_size(source, error);
    if (error) return fileError("file_size", source, error);
    fs::create_directories(objectPath.parent_path(), error);
    if (error) return fileError("create_directories", objectPath.parent_path(), error);
    auto presence = checkPresence(objectPath, digest, size, callRemover ? callRemover : remover_);
    if (!presence) return os::Unexpected(std::move(presence).error());
    if (*presence != ObjectPresence::Absent) {
        consume();
        return *presence == ObjectPresence::Present ? AdoptOutcome::AlreadyPresent : AdoptOutcome::Damaged;
    }
    auto readOnly = os::isFileReadOnly(source);
    if (!readOnly) return os::Unexpected(std::move(readOnly).error());
    fs::path publishFrom = source;
    // A read-only source is not published itself; a verified copy goes in its place, and the
    // source is still consumed at the end.
    if (*readOnly) {
        auto copy = verifiedCopy(source, objectPath, digest, temporaryGuard);
        if (!copy) return os::Unexpected(std::move(copy).error());
        publishFrom = *copy;
    }
    StoreResult published = publish(publishFrom, objectPath, flush);
    // A source on another file system cannot be moved or linked into place, so it is copied beside
    // the object and published from there. The condition on `publishFrom` keeps a copy that
    // already failed from being copied again.
    if (!published && published.error().error == std::errc::cross_device_link && publishFrom == source) {
        auto copy = verifiedCopy(source, objectPath, digest, temporaryGuard);
        if (!copy) return os::Unexpected(std::move(copy).error());
        publishFrom = *copy;
        published = publish(publishFrom, objectPath, flush);
    }
    if (!published) {
        // Another writer may have published the same digest first. A valid object at the name then
        // counts as success; otherwise the error from publishing is the one returned.
        auto check = validateObject(objectPath, digest, size);
        if (!check) return os::Unexpected(std::move(check).error());
        if (*check != ObjectCheck::Valid) return os::Unexpected(std::move(published).error());
        consume();
        return AdoptOutcome::AlreadyPresent;
    }
    consume();
    return AdoptOutcome::Adopted;
}

bool OtaContentStore::adopt(std::string_view digest, const fs::path& source, AdoptFlush flush,
                            AdoptCheck check) const {
    // The empty remover makes adoptChecked() fall back to the store's own.
    auto outcome = adoptChecked(digest, source, {}, flush, check);
    return outcome && (*outcome == AdoptOutcome::Adopted || *outcome == AdoptOutcome::AlreadyPresent);
}

// The bytes are hashed before the disk is touched, so a wrong digest leaves no trace. A good
// object already in place ends the call without writing.
bool OtaContentStore::store(std::string_view digest, std::span<const std::byte> bytes) const {
    if (!digestForm(digest) || os::sha256(bytes) != digest) return false;
    const fs::path objectPath = pathFor(digest);
    auto presence = checkPresence(objectPath, digest, bytes.size(), remover_);
    if (!presence || *presence == ObjectPresence::Damaged) return false;
    if (*presence == ObjectPresence::Present) return true;
    std::error_code error;
    fs::create_directories(objectPath.parent_path(), error);
    if (error) return false;
    // adopt() may have moved or removed the temporary by the time this guard acts; the second
    // removal's failure is ignored.
    FileCleanup temporary;
    temporary.path = objectPath.parent_path() / uniqueTemporaryName(kTemporaryPrefix);
    if (!os::writeFileAtomically(temporary.path, bytes)) return false;
    return adopt(digest, temporary.path);
}

// Makes objects adopted with a deferred flush durable, both their bytes and the directory entries
// that name them. Malformed digests are skipped and missing objects count as flushed. Entries
// finish in no fixed order, so only a successful return says that all of them are on disk.
StoreResult OtaContentStore::flush(std::span<const std::string> digests) const {
    std::vector<fs::path> files;
    // A set, so a directory shared by many objects is flushed once.
    std::set<fs::path> directories;
    for (const std::string& digest : digests) {
        fs::path path = pathFor(digest);
        if (path.empty())
            continue;
        directories.insert(path.parent_path());
        files.push_back(std::move(path));
    }
    // In the split layout the root holds the entries of the two-digit directories, which may be
    // new themselves.
    if (!flat_ && !directories.empty())
        directories.insert(root_);
    std::vector<std::pair<fs::path, bool>> entries;
    entries.reserve(files.size() + directories.size());
    for (fs::path& file : files)
        entries.emplace_back(std::move(file), false);
    for (const fs::path& directory : directories)
        entries.emplace_back(directory, true);
    // Flushes that run together share the file system's commits; one after another, each waits
    // for a commit of its own.
    constexpr std::size_t kFlushThreads = 8;
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::optional<os::NativeFileError> failure;
    const auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= entries.size())
                return;
            {
                // One worker's failure stops the others before their next entry; flushes already
                // under way run to their end.
                std::lock_guard lock(failureMutex);
                if (failure)
                    return;
            }
            auto flushed = flushEntry(entries[index].first, entries[index].second, true);
            if (!flushed) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::move(flushed).error();
                return;
            }
        }
    };
    {
        // The threads are joined at the end of this scope, so `failure` can be read afterwards
        // without the mutex.
        std::vector<std::jthread> threads;
        // The count includes the calling thread: 10 entries give 1 and start no thread, 40 give 3,
        // and from 112 on it stays at 8.
        const std::size_t count = std::min(kFlushThreads, entries.size() / 16 + 1);
        for (std::size_t i = 1; i < count; ++i)
            threads.emplace_back(work);
        work();
    }
    if (failure)
        return os::Unexpected(std::move(*failure));
    return {};
}

// Hashes the stored object in full before handing it out. A mismatch is reported and the object
// stays where it is.
StoreResult OtaContentStore::materialize(std::string_view digest, const fs::path& target) const {
    const fs::path objectPath = pathFor(digest);
    if (objectPath.empty()) return fileError("resolve_content", target, {EINVAL, std::generic_category()});
    auto hashed = digestOfFile(objectPath);
    if (!hashed) return os::Unexpected(std::move(hashed).error());
    if (*hashed != digest) return fileError("verify_content", objectPath, {EILSEQ, std::generic_category()});
    return place(digest, target);
}

// Does the same without the hash, for callers that already know the object is good. Object and
// target are both sealed, so the target ends up read-only whichever way it was made.
StoreResult OtaContentStore::place(std::string_view digest, const fs::path& target) const {
    const fs::path objectPath = pathFor(digest);
    if (objectPath.empty())
        return fileError("resolve_content", target, {EINVAL, std::generic_category()});
    if (auto sealed = os::makeFileReadOnly(objectPath); !sealed) return sealed;
    if (auto placed = os::materializeFile(objectPath, target); !placed) return placed;
    return os::makeFileReadOnly(target);
}

// Rebuilds each digest from the path: in the split layout root/ab/12... gives "ab12...".
// Temporaries and other names that form no digest are skipped, as are files whose size or time
// cannot be read, such as one deleted during the walk.
std::vector<StoredObject> OtaContentStore::objects() const {
    std::vector<StoredObject> found;
    walkFiles(root_, [&](const fs::directory_entry& entry) {
        const std::string name = flat_ ? os::filePathUtf8(entry.path().filename())
                                       : os::filePathUtf8(entry.path().parent_path().filename()) +
                                             os::filePathUtf8(entry.path().filename());
        if (!digestForm(name)) return true;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(entry.path(), error);
        if (error) return true;
        const fs::file_time_type modified = fs::last_write_time(entry.path(), error);
        if (error) return true;
        found.push_back({name, size, modified, entry.path()});
        return true;
    });
    return found;
}

// Any regular file outside the reserved directories counts, temporaries included, and the first
// one ends the walk.
bool OtaContentStore::empty() const {
    bool any = false;
    walkFiles(root_, [&](const fs::directory_entry&) {
        any = true;
        return false;
    });
    return !any;
}

// Counts only removals that reported success. A remover is given the digest and does the whole
// removal itself.
std::size_t OtaContentStore::discard(std::span<const std::string> digests) const {
    std::size_t removed = 0;
    for (const std::string& digest : digests) {
        const fs::path path = pathFor(digest);
        if (path.empty()) continue;
        if (remover_) {
            removed += remover_(digest) ? 1 : 0;
        } else if (auto result = os::removeFile(path); result && *result) {
            ++removed;
        }
    }
    return removed;
}

std::size_t OtaContentStore::sweepTemporaries() const {
    // Collected first and removed after the walk, so the directories do not change under the
    // iterator.
    std::vector<fs::path> abandoned;
    walkFiles(root_, [&](const fs::directory_entry& entry) {
        std::error_code error;
        const fs::file_time_type modified = fs::last_write_time(entry.path(), error);
        if (!error && temporaryOwnerGone(entry.path(), modified)) abandoned.push_back(entry.path());
        return true;
    });
    std::size_t removed = 0;
    for (const fs::path& path : abandoned) {
        if (auto result = os::removeFile(path); result && *result) ++removed;
    }
    return removed;
}

// Removes objects that are neither kept nor recent. The minimum age protects an object that was
// just adopted and that no keep list names yet. The call's own remover goes before the store's,
// and plain deletion is used when neither is set.
std::size_t OtaContentStore::collectGarbage(std::span<const std::string> keep, std::chrono::seconds minimumAge,
                                            const Remover& callRemover) const {
    (void)sweepTemporaries();
    const std::set<std::string, std::less<>> kept(keep.begin(), keep.end());
    const auto now = fs::file_time_type::clock::now();
    const fs::file_time_type cutoff = now - std::chrono::duration_cast<fs::file_time_type::duration>(minimumAge);
    std::size_t removed = 0;
    for (const StoredObject& object : objects()) {
        // With a minimum age of 3600 seconds at 12:00 the cutoff is 11:00: an object modified at
        // 11:30 stays even when nobody keeps it.
        if (kept.contains(object.digest) || object.modified > cutoff) continue;
        if (callRemover) {
            removed += callRemover(object.digest) ? 1 : 0;
        } else if (remover_) {
            removed += remover_(object.digest) ? 1 : 0;
        } else if (auto result = os::removeFile(object.path); result && *result) {
            ++removed;
        }
    }
    return removed;
}

} // namespace tovarin::ota_delivery
