/*
 * Checks a game's external files on disk against the list in its declaration, through two entry
 * points that do not call each other. validateExternalContentRoot reads and hashes the files and
 * keeps nothing open afterwards. prepareExternalContentMount compares names, opens the files and
 * hands the open handles to the source it returns, carrying the declared digests along without
 * hashing. Both require a strictly sorted list, parse each path before opening it below a root
 * handle, share checkOpened, and stop at the first failure.
 */
#include "PackagedContentSourceImpl.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace tovarin::bundle_loader {
namespace {

// Upper limit for one read, so hashing needs a 4 MiB buffer however large the file is.
constexpr std::size_t kValidationChunk = 4 * 1024 * 1024;

ExternalContentError fail(ExternalContentErrorCode code, std::string subject, std::string message) {
    return {code, std::move(subject), std::move(message)};
}

// Paths that cannot live side by side once case is folded.
class LogicalPathSet {
public:
    // Records the file and each directory above it: "mods/a/b.bin" adds the directories "mods" and
    // "mods/a". try_emplace keeps the first path given for a key, so a later error message names
    // the earliest owner.
    void insert(const std::string& key, const std::string& given) {
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            m_directories.try_emplace(key.substr(0, slash), given);
        }
        m_files.try_emplace(key, given);
    }
    // Finds three kinds of clash: the key is already a file, the key is already used as a
    // directory, or a parent of the key is already a file. Sharing a directory is no clash, so
    // "mods/a" and "mods/b" can coexist. The returned pointer refers to a string inside the set
    // and stays valid across later inserts, because unordered_map does not move its elements.
    [[nodiscard]] const std::string* collide(const std::string& key) const {
        if (const auto it = m_files.find(key); it != m_files.end())
            return &it->second;
        if (const auto it = m_directories.find(key); it != m_directories.end())
            return &it->second;
        // With "mods/a" stored as a file, the key "mods/a/b" is caught here when the prefix
        // "mods/a" is looked up.
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            if (const auto it = m_files.find(key.substr(0, slash)); it != m_files.end())
                return &it->second;
        }
        return nullptr;
    }

private:
    std::unordered_map<std::string, std::string> m_files;
    std::unordered_map<std::string, std::string> m_directories;
};

// Open errors without a case of their own are reported as ioFailure, so a new SecureOpenErrorCode
// needs a case here if callers must tell it apart.
ExternalContentErrorCode codeOfOpenError(os::SecureOpenErrorCode code) {
    switch (code) {
    case os::SecureOpenErrorCode::NotFound:
        return ExternalContentErrorCode::missingFile;
    case os::SecureOpenErrorCode::NotDirectory:
    case os::SecureOpenErrorCode::NotRegularFile:
        return ExternalContentErrorCode::nonRegularEntry;
    case os::SecureOpenErrorCode::LinkEntry:
        return ExternalContentErrorCode::linkEntry;
    case os::SecureOpenErrorCode::MultiplyLinked:
        return ExternalContentErrorCode::hardLinkEntry;
    default:
        return ExternalContentErrorCode::ioFailure;
    }
}

ExternalContentError openFailure(const os::SecureOpenError& error, std::string subject) {
    return fail(codeOfOpenError(error.code), std::move(subject),
                "External content file is unusable at component '" + error.path + "': " + error.message);
}

// Files are later opened by their segments relative to this handle, not by joining strings onto
// the folder path.
os::Expected<os::SecureHandle, ExternalContentError> openRoot(const std::filesystem::path& folder) {
    auto root = os::openSecureRoot(folder);
    if (!root) {
        return os::Unexpected(fail(ExternalContentErrorCode::mountRootUnavailable,
                                   os::genericFilePathUtf8(folder),
                                   "External content mount root is unusable: " + root.error().message));
    }
    return std::move(*root);
}

ExternalContentError tooMany(const std::string& mount) {
    return fail(ExternalContentErrorCode::tooManyFiles, mount,
                "External content declares more than " + std::to_string(kMaxExternalContentFiles) + " files");
}

// The checks after a no-follow open that both entry points share.
std::optional<ExternalContentError>
checkOpened(const os::SecureFileInfo& info, const ExternalContentFile& declared, const std::string& subject) {
    if (!info.isRegular || info.isLinkEntry) {
        return fail(ExternalContentErrorCode::nonRegularEntry, subject,
                    "External content path is not an ordinary regular file");
    }
    // A second directory entry would let the bytes be changed through a name outside the mount
    // folder.
    if (info.linkCount > 1) {
        return fail(ExternalContentErrorCode::hardLinkEntry, subject,
                    "External content file has more than one directory entry");
    }
    // Comparing sizes here rejects a file of the wrong length before validation spends time
    // hashing it.
    if (info.size != declared.bytes) {
        return fail(ExternalContentErrorCode::byteCountMismatch, subject,
                    "External content file size does not match its declared byte count");
    }
    return std::nullopt;
}

} // namespace

std::string_view externalContentErrorName(ExternalContentErrorCode code) noexcept {
    // The enum value is used as the index, so the order here must follow ExternalContentErrorCode.
    // A new code inserted in the enum needs its name at the same position, or the names after it
    // shift.
    static constexpr std::string_view kNames[] = {
        "external-content-not-declared",
        "external-content-mount-name-mismatch",
        "external-content-mount-root-unavailable",
        "external-content-unsafe-path",
        "external-content-duplicate-path",
        "external-content-path-collision",
        "external-content-artifact-path-collision",
        "external-content-missing-file",
        "external-content-non-regular-entry",
        "external-content-link-entry",
        "external-content-hard-link-entry",
        "external-content-byte-count-mismatch",
        "external-content-digest-mismatch",
        "external-content-short-read",
        "external-content-mutated-file",
        "external-content-too-many-files",
        "external-content-cancelled",
    };
    // The table has 17 names, for the values 0 to 16. Values outside that range, negative ones
    // included, get the I/O failure name.
    const auto index = static_cast<std::int32_t>(code);
    if (index < 0 || index >= static_cast<std::int32_t>(std::size(kNames)))
        return "external-content-io-failure";
    return kNames[index];
}

// An empty optional means that the whole list passed. Paths that differ only in case are not
// compared with each other here; prepareExternalContentMount does that.
std::optional<ExternalContentError> validateExternalContentRoot(const ExternalContentDeclaration& declaration,
                                                                const std::filesystem::path& folder,
                                                                const ExternalContentProgress& progress,
                                                                std::stop_token stop) {
    auto root = openRoot(folder);
    if (!root)
        return root.error();
    const auto& files = declaration.files;
    if (files.size() > kMaxExternalContentFiles)
        return tooMany(declaration.mount);
    // Tested after the root was opened, so an unusable folder is reported even when no files are
    // declared.
    if (files.empty())
        return std::nullopt;
    std::vector<std::byte> buffer(kValidationChunk);
    const auto cancelled = [](const std::string& subject) {
        return fail(ExternalContentErrorCode::cancelled, subject,
                    "External content validation was cancelled");
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ExternalContentFile& file = files[i];
        if (stop.stop_requested())
            return cancelled(file.path);
        // Comparing with the previous entry alone is enough to rule out duplicates, since a
        // strictly rising list cannot repeat a path. Both "b" after "b" and "a" after "b" are
        // refused with the same code.
        if (i > 0 && !(file.path > files[i - 1].path)) {
            return fail(ExternalContentErrorCode::duplicatePath, file.path,
                        "External content files must be strictly path-sorted");
        }
        auto parsed = detail::parseLogicalContentPath(file.path);
        if (!parsed)
            return fail(ExternalContentErrorCode::unsafePath, file.path, parsed.error().message);
        // Called before the file is opened, with a count starting at 1, so a report means that
        // work on the file has begun, not that it passed.
        if (progress)
            progress(i + 1, files.size(), file.path);
        auto handle = os::openSecureFilePath(*root, parsed->segments);
        if (!handle)
            return openFailure(handle.error(), file.path);
        const auto before = os::querySecureFile(*handle);
        if (!before)
            return fail(ExternalContentErrorCode::ioFailure, file.path, before.error().message);
        if (auto error = checkOpened(*before, file, file.path))
            return error;
        os::Sha256 digest;
        std::uint64_t offset = 0;
        // Reads may return less than was asked for; the offset moves by the actual count. With
        // full reads, a 10 MiB file takes steps of 4, 4 and 2 MiB. A file declared with zero bytes
        // skips the loop, and the digest of no data is compared.
        while (offset < file.bytes) {
            // Asked again before each chunk, so a stop request waits for at most one read and its
            // hashing, even within a large file.
            if (stop.stop_requested())
                return cancelled(file.path);
            // The minimum is taken in 64 bits and narrowed afterwards, so a large remainder cannot
            // wrap where size_t is smaller.
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kValidationChunk, file.bytes - offset));
            const auto count = os::readSecureFileAt(*handle, offset, std::span(buffer).first(want));
            if (!count)
                return fail(ExternalContentErrorCode::ioFailure, file.path, count.error().message);
            // Without this exit a file that ends early would keep the loop running, because the
            // offset would no longer advance.
            if (*count == 0) {
                return fail(ExternalContentErrorCode::shortRead, file.path,
                            "External content file ended before its declared byte count");
            }
            digest.update(std::span(buffer).first(*count));
            offset += *count;
        }
        if (digest.finish() != file.sha256) {
            return fail(ExternalContentErrorCode::digestMismatch, file.path,
                        "External content file bytes do not match the declared SHA-256");
        }
        const auto after = os::querySecureFile(*handle);
        if (!after)
            return fail(ExternalContentErrorCode::ioFailure, file.path, after.error().message);
        if (after->device != before->device || after->fileId[1] != before->fileId[1] ||
            after->size != file.bytes || after->linkCount != 1 || !after->isRegular) {
            return fail(ExternalContentErrorCode::mutatedFile, file.path,
                        "External content file changed while it was being validated");
        }
    }
    return std::nullopt;
}

// A null bundle is a caller error and throws; the other failures detected here come back as
// ExternalContentError. Names and the bundle's own contents are checked before the folder is
// opened. On success one handle per declared file remains open, owned by the returned source.
os::Expected<std::shared_ptr<const PackagedContentSource>, ExternalContentError>
prepareExternalContentMount(std::shared_ptr<const InstalledBundle> bundle,
                            const ExternalContentMountRequest& request) {
    if (!bundle)
        throw std::invalid_argument("Installed bundle is required to prepare an external mount");
    const auto& declaration = bundle->manifest().externalContent;
    if (!declaration) {
        return os::Unexpected(fail(ExternalContentErrorCode::notDeclared, request.mount,
                                   "Game manifest declares no external content mount"));
    }
    if (request.mount != declaration->mount) {
        return os::Unexpected(
            fail(ExternalContentErrorCode::mountNameMismatch, request.mount,
                 "Requested mount name is not the one the game manifest declares: " + declaration->mount));
    }
    // Holds the bundle's own paths, complete before the first external file is compared with it.
    // The unfolded path is stored as the value so that messages show the name as the bundle spells
    // it.
    LogicalPathSet artifacts;
    for (const auto& entry : bundle->contents()) {
        auto parsed = detail::parseLogicalContentPath(entry.path);
        if (!parsed)
            return os::Unexpected(
                fail(ExternalContentErrorCode::unsafePath, entry.path, parsed.error().message));
        artifacts.insert(parsed->folded, entry.path);
    }
    const std::string& mount = declaration->mount;
    auto mountParsed = detail::parseLogicalContentPath(mount);
    // "mods" is accepted, while "a/b" parses into two segments and is refused. The parse result is
    // tested first because segments exist only on success.
    if (!mountParsed || mountParsed->segments.size() != 1) {
        return os::Unexpected(fail(ExternalContentErrorCode::unsafePath, mount,
                                   "External content mount name must be exactly one logical path segment"));
    }
    // The folded form is compared, so "Assets" is as reserved as "assets".
    if (mountParsed->folded == "assets" || mountParsed->folded == "game.json" ||
        mountParsed->folded == "provenance.json") {
        return os::Unexpected(fail(ExternalContentErrorCode::artifactPathCollision, mount,
                                   "External content mount name is reserved by the artifact layout"));
    }
    auto root = openRoot(request.folder);
    if (!root)
        return os::Unexpected(std::move(root).error());
    const auto& files = declaration->files;
    // Each accepted file keeps a handle open, so this also bounds how many the mount can hold. It
    // runs before the loop, so a list that is too long opens none of its files.
    if (files.size() > kMaxExternalContentFiles)
        return os::Unexpected(tooMany(mount));

    LogicalPathSet external;
    std::vector<MountedFile> mounted;
    std::vector<std::string> declaredPaths;
    mounted.reserve(files.size());
    declaredPaths.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ExternalContentFile& file = files[i];
        if (i > 0 && !(file.path > files[i - 1].path)) {
            return os::Unexpected(fail(ExternalContentErrorCode::duplicatePath, file.path,
                                       "External content files must be strictly path-sorted"));
        }
        auto parsed = detail::parseLogicalContentPath(file.path);
        if (!parsed)
            return os::Unexpected(
                fail(ExternalContentErrorCode::unsafePath, file.path, parsed.error().message));
        // For a mount "mods" and a file "maps/a.bin" this gives "mods/maps/a.bin". Errors from the
        // open onwards use this name as their subject, while path errors name the declared path.
        const std::string logicalPath = mount + "/" + file.path;
        const std::string key = mount + "/" + parsed->folded;
        // Sorting does not exclude these clashes: "Maps/a.bin" and "maps/a.bin" are in strict
        // order yet fold to the same key. The lookup must come before the insert below, or each
        // file would collide with itself.
        if (const std::string* earlier = external.collide(key)) {
            return os::Unexpected(fail(
                *earlier == file.path ? ExternalContentErrorCode::duplicatePath
                                      : ExternalContentErrorCode::pathCollision,
                file.path,
                "External content paths collide after normalization and ASCII case folding: " + *earlier +
                    " and " + file.path));
        }
        if (const std::string* bundlePath = artifacts.collide(key)) {
            return os::Unexpected(
                fail(ExternalContentErrorCode::artifactPathCollision, logicalPath,
                     "External content path collides with artifact content: " + *bundlePath));
        }
        external.insert(key, file.path);
        // Opening uses the segments with their original case; the folded key serves comparison
        // only.
        auto handle = os::openSecureFilePath(*root, parsed->segments);
        if (!handle)
            return os::Unexpected(openFailure(handle.error(), logicalPath));
        const auto info = os::querySecureFile(*handle);
        if (!info)
            return os::Unexpected(
                fail(ExternalContentErrorCode::ioFailure, logicalPath, info.error().message));
        if (auto error = checkOpened(*info, file, logicalPath))
            return os::Unexpected(std::move(*error));
        MountedFile entry;
        entry.path = logicalPath;
        entry.bytes = file.bytes;
        entry.sha256 = file.sha256;
        entry.handle = std::move(*handle);
        // The identity comes from the same query that checkOpened approved, so it describes the
        // file behind the stored handle.
        entry.identity[0] = info->device;
        entry.identity[1] = info->fileId[0];
        entry.identity[2] = info->fileId[1];
        mounted.push_back(std::move(entry));
        // Pushed together with the entry above, so index i refers to the same file in both
        // vectors.
        declaredPaths.push_back(file.path);
    }
    // The bundle, the root handle and the file handles move into the source together. The bundle
    // pointer is given up only here, after the last use of the declaration obtained through it. An
    // earlier error return closes the handles gathered so far as the local vector is destroyed.
    return std::shared_ptr<const PackagedContentSource>(
        std::make_shared<const PackagedContentSource>(std::make_unique<PackagedContentSource::Impl>(
            std::move(bundle), std::move(*root), std::move(mounted), std::move(declaredPaths))));
}

} // namespace tovarin::bundle_loader
