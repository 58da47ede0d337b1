#pragma once

// A directory of immutable, read-only files named by the SHA-256 of their bytes. Objects are
// admitted only after re-hashing (or hashed by their writer as it wrote them), published by a rename that
// never replaces, and checked on demand. The store object holds no cache and no lock: several objects,
// threads and processes may share one root.

#include "os/Expected.h"
#include "os/NativeFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

// prefix + pid + "-" + thread hash + "-" + a process-wide sequence number.
[[nodiscard]] std::string uniqueTemporaryName(std::string_view prefix);

struct StoredObject {
    std::string digest;
    std::uint64_t size = 0; // bytes
    std::filesystem::file_time_type modified;
    std::filesystem::path path;
};

enum class ObjectPresence : std::uint32_t { Absent = 0, Present = 1, Damaged = 2 };
enum class AdoptOutcome : std::uint32_t { Adopted = 0, AlreadyPresent = 1, Damaged = 2, Rejected = 3 };
// When an adopted object reaches the disk: before it is named, or only at a later flush() of its
// digest, which must come before anything relies on it surviving a power loss.
enum class AdoptFlush : std::uint32_t { Now = 0, Later = 1 };
// How the store learns that an adopted file's bytes are the digest's: by reading them, or from the
// caller that hashed the file's bytes itself (a download's stream, as it wrote them and closed the
// file without error, and found its size the digest's), so that a large object is not read once
// more. An installer still checks what it reads against the release's manifest.
enum class AdoptCheck : std::uint32_t { Read = 0, HashedByCaller = 1 };

class OtaContentStore {
public:
    // Answers true when it removed the object of that digest.
    using Remover = std::function<bool(std::string_view digest)>;

    // `flat`: objects at root/<digest>; otherwise at root/<2 digits>/<62 digits>. Touches nothing.
    OtaContentStore(std::filesystem::path root, Remover remover, bool flat);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // Empty for a digest that is not 64 lowercase hexadecimal digits.
    [[nodiscard]] std::filesystem::path pathFor(std::string_view digest) const;
    [[nodiscard]] bool contains(std::string_view digest) const;
    [[nodiscard]] bool holds(std::string_view digest, std::uint64_t size) const;
    [[nodiscard]] os::Expected<ObjectPresence, os::NativeFileError> containsChecked(std::string_view digest,
                                                                                    std::uint64_t size) const;
    [[nodiscard]] bool contains(std::string_view digest, std::uint64_t size) const;
    [[nodiscard]] bool hashesToName(std::string_view digest) const;
    [[nodiscard]] os::Expected<AdoptOutcome, os::NativeFileError>
    adoptChecked(std::string_view digest, const std::filesystem::path& source, const Remover& callRemover,
                 AdoptFlush flush = AdoptFlush::Now, AdoptCheck check = AdoptCheck::Read) const;
    [[nodiscard]] bool adopt(std::string_view digest, const std::filesystem::path& source,
                             AdoptFlush flush = AdoptFlush::Now, AdoptCheck check = AdoptCheck::Read) const;
    // Brings the named objects and the directories that name them to stable storage, many at once;
    // a digest with no object is passed over. The first failure.
    [[nodiscard]] os::Expected<void, os::NativeFileError> flush(std::span<const std::string> digests) const;
    [[nodiscard]] bool store(std::string_view digest, std::span<const std::byte> bytes) const;
    [[nodiscard]] os::Expected<void, os::NativeFileError> materialize(std::string_view digest,
                                                                      const std::filesystem::path& target) const;
    // As materialize, without reading the object again: for a tree whose files the installer
    // reads against their digests.
    [[nodiscard]] os::Expected<void, os::NativeFileError> place(std::string_view digest,
                                                                const std::filesystem::path& target) const;
    [[nodiscard]] std::vector<StoredObject> objects() const;
    [[nodiscard]] bool empty() const;
    std::size_t discard(std::span<const std::string> digests) const;
    // Removes every object not kept whose last write is at least `minimumAge` old, after sweeping
    // abandoned temporaries; the number of objects removed.
    std::size_t collectGarbage(std::span<const std::string> keep, std::chrono::seconds minimumAge,
                               const Remover& callRemover) const;
    // Removes ".tmp-" files whose writer is gone: its process no longer runs, or the file is
    // older than any copy takes (so that a reused process id cannot keep it). The number removed.
    std::size_t sweepTemporaries() const;

private:
    std::filesystem::path root_;
    Remover remover_;
    bool flat_ = false;
};

} // namespace tovarin::ota_delivery
