/*
 * Holds the private state behind PackagedContentSource: the mounted files with their open handles,
 * the descriptor table, the indexes over it and the read bookkeeping. The tables are filled by the
 * constructor and only read afterwards; the mutable members change during const reads and are
 * guarded by their mutexes.
 */
#pragma once

#include "InstallerInternal.h"
#include "os/SecureFile.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tovarin::bundle_loader {

struct MountedFile {
    std::string path; // mount name + "/" + declared path
    std::uint64_t bytes = 0;
    std::string sha256;
    os::SecureHandle handle;
    std::uint64_t identity[3] = {0, 0, 0}; // device, second identity word, inode
    // Held by pointer because a std::mutex cannot be moved, while MountedFile must be movable to
    // live in a vector.
    std::unique_ptr<std::mutex> readMutex = std::make_unique<std::mutex>();
};

class PackagedContentSource::Impl {
public:
    Impl(std::shared_ptr<const InstalledBundle> bundle, os::SecureHandle root, std::vector<MountedFile> files,
         std::vector<std::string> declaredPaths);

    [[nodiscard]] os::Expected<PackagedContentBytes, BundleReadError> read(std::string_view path) const;
    [[nodiscard]] static BundleReadError ioFailure(const MountedFile& file, std::string message);
    [[nodiscard]] static BundleReadError integrityFailure(const MountedFile& file, std::string message);

    std::shared_ptr<const InstalledBundle> bundle;
    os::SecureHandle root;
    std::vector<MountedFile> mountedFiles;
    std::vector<std::string> declaredPaths;
    std::vector<PackagedContentDescriptor> descriptors;
    std::vector<PackagedContentDescriptor> reserved;
    std::shared_ptr<const std::vector<std::byte>> listingBytes;
    std::shared_ptr<const std::vector<std::byte>> absentBytes;
    // The keys of these three indexes are views into descriptors, mountedFiles and declaredPaths.
    // Changing those vectors after construction could leave the keys dangling.
    std::unordered_map<std::string_view, std::size_t> pathIndex;
    std::unordered_map<std::string_view, std::size_t> mountedIndex;
    std::unordered_map<std::string_view, std::size_t> declaredIndex;
    std::uint64_t readBudget = 0;
    // Bytes charged against readBudget so far, guarded by budgetMutex. It only grows, and it
    // includes reads that failed after being charged.
    mutable std::uint64_t servedBytes = 0;
    mutable std::mutex budgetMutex;
    // Bundle files whose bytes a read verified, by descriptor position, with what the
    // kernel recorded of them then; an unchanged file is served without hashing again.
    mutable std::unordered_map<std::size_t, FileStamp> verifiedFiles;
    mutable std::mutex verifiedMutex;

private:
    [[nodiscard]] os::Expected<PackagedContentBytes, BundleReadError>
    readExternal(const MountedFile& file) const;
};

} // namespace tovarin::bundle_loader
