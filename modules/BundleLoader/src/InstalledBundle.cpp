/*
 * Answers questions about an installed bundle from its manifest and reads its files back with
 * verification. A read looks the path up in the content index, loads the file below the bundle's
 * directory and compares size and SHA-256 with the manifest entry. Callers that keep the returned
 * file stamp can pass it to the next read, which then may skip hashing as long as the file has not
 * changed. Lookups return pointers into the bundle's shared data, so they are valid only while
 * that data lives, and the member functions expect it to be present.
 */
#include "tovarin/bundle_loader/InstalledBundle.h"

#include "InstallerInternal.h"
#include "os/Sha256.h"

#include <ctime>

namespace tovarin::bundle_loader {

// The index stores positions in manifest.workers, so the two have to be built together: reordering
// the vector alone would return the wrong worker.
const BundleWorkerDescriptor* InstalledBundle::worker(std::string_view entryPath) const {
    const auto found = m_data->workerIndex.find(entryPath);
    return found == m_data->workerIndex.end() ? nullptr : &m_data->manifest.workers[found->second];
}

const BundleContentDescriptor* InstalledBundle::initialDocument() const noexcept {
    return m_data->manifest.initialDocument ? &*m_data->manifest.initialDocument : nullptr;
}

const BundleContentDescriptor* InstalledBundle::content(std::string_view path) const {
    const auto found = m_data->contentIndex.find(std::string(path));
    return found == m_data->contentIndex.end() ? nullptr : &m_data->contents[found->second];
}

// The stamp that comes back is dropped, so nothing carries over to the next call and the zero
// settle time has no influence on the result.
os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError>
InstalledBundle::readContent(std::string_view logicalPath) const {
    // Nothing vouched for: the bytes are hashed as they are read, every time.
    auto read = readContentVerifiedOnce(*this, logicalPath, std::nullopt, std::chrono::nanoseconds(0));
    if (!read)
        return os::Unexpected(std::move(read).error());
    return std::move(read->bytes);
}

// The stamp in `verified` should come from an earlier successful call for the same content. The
// result carries a stamp only if it may vouch for later reads; without one, the caller's next read
// hashes again.
os::Expected<VerifiedContentRead, BundleReadError>
readContentVerifiedOnce(const InstalledBundle& bundle, std::string_view logicalPath,
                        const std::optional<FileStamp>& verified, std::chrono::nanoseconds settle) {
    const BundleContentDescriptor* descriptor = bundle.content(logicalPath);
    if (descriptor == nullptr) {
        return os::Unexpected(BundleReadError{BundleReadErrorKind::notListed, std::string(logicalPath),
                                              "Content is not listed by the installed game manifest"});
    }
    const auto integrityFailure = [&] {
        return os::Unexpected(BundleReadError{BundleReadErrorKind::integrity, descriptor->path,
                                              "Installed content failed byte-count or SHA-256 verification"});
    };
    // The clock the kernel stamps files with, read before anything of the file is.
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
    try {
        FileReadWatch watch;
        watch.skipHashFor = verified ? &*verified : nullptr;
        auto bytes = readRegularFileBelow(bundle.path(), descriptor->path, descriptor->bytes,
                                          BundleInstallErrorCode::sizeMismatch, &watch);
        VerifiedContentRead result;
        // A hash is needed if the reader did not skip it, or if the file's stamp moved during the
        // read, since the earlier verification then says nothing about these bytes.
        result.hashed = watch.hashing || !(watch.after == watch.before);
        // Applies even when hashing was skipped.
        if (bytes.size() != descriptor->bytes)
            return integrityFailure();
        if (result.hashed) {
            // Touched while it was read: the digest fed on the way is of no use.
            const std::string digest = watch.hashing ? watch.hash.finish() : os::sha256(bytes);
            if (digest != descriptor->sha256)
                return integrityFailure();
            // A file changed very recently could change again within the same clock tick and keep
            // its stamp, so such a stamp is withheld. With a settle time of 2 s and a change at
            // 100 s, a read started at 101.5 s gets none and one started at 103 s does.
            const auto settled = [&](std::int64_t seconds, std::int64_t nanoseconds) {
                const auto at = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
                const auto now = std::chrono::seconds(started.tv_sec) + std::chrono::nanoseconds(started.tv_nsec);
                return at + settle < now;
            };
            // Both times have to be old enough: programs can set the modification time freely,
            // while the kernel maintains the change time.
            if (watch.after == watch.before && settled(watch.before.changedSeconds, watch.before.changedNanoseconds) &&
                settled(watch.before.modifiedSeconds, watch.before.modifiedNanoseconds)) {
                result.stamp = watch.before;
            }
        } else {
            result.stamp = verified;
        }
        result.bytes = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
        return result;
    } catch (const InstallFailure& failure) {
        // Wrong size and wrong digest are both reported as an integrity failure; other install
        // failures become read errors that keep their message.
        if (failure.code == BundleInstallErrorCode::sizeMismatch ||
            failure.code == BundleInstallErrorCode::digestMismatch) {
            return integrityFailure();
        }
        return os::Unexpected(BundleReadError{BundleReadErrorKind::io, descriptor->path, failure.message});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return os::Unexpected(BundleReadError{BundleReadErrorKind::io, descriptor->path, error.what()});
    }
}

// The kinds do not stand in for one another: a missing graph is an error even if the other one
// exists. Schema 4 is looked at only after the browser graph was found absent, so that the caller
// gets a separate code and a hint to rebuild.
os::Expected<const BundleGraphDescriptor*, BundleGraphSelectionError>
InstalledBundle::selectGraph(BundleGraphKind kind) const {
    const GameManifest& manifest = m_data->manifest;
    if (kind == BundleGraphKind::inProcess) {
        if (manifest.inProcessGraph)
            return &*manifest.inProcessGraph;
        return os::Unexpected(
            BundleGraphSelectionError{BundleGraphSelectionErrorCode::missingGraph, kind,
                                      "Installed bundle is missing its requested in-process graph"});
    }
    if (manifest.browserGraph)
        return &*manifest.browserGraph;
    if (manifest.schemaVersion == 4) {
        return os::Unexpected(BundleGraphSelectionError{
            BundleGraphSelectionErrorCode::browserGraphUnavailable, kind,
            "Browser graph is unavailable for schema-v4 bundle '" + manifest.id +
                "'; rebuild it with the schema-v5 dual-graph builder migration (slice 3)"});
    }
    return os::Unexpected(
        BundleGraphSelectionError{BundleGraphSelectionErrorCode::missingGraph, kind,
                                  "Installed bundle is missing its requested browser graph"});
}

// The 2 in the reservation covers the two slashes. The trailing one matters, because relative URLs
// resolve against the part up to the last slash.
std::string InstalledBundle::baseUrl() const {
    std::string url;
    url.reserve(kPackagedOrigin.size() + m_data->identity.size() + 2);
    url.append(kPackagedOrigin).append("/").append(m_data->identity).append("/");
    return url;
}

// Equals baseUrl() followed by the entry path, which is appended without escaping. The prefix is
// built separately in both, so a change to its shape has to be made twice.
std::string InstalledBundle::sourceUrl() const {
    const std::string& entry = m_data->manifest.entry.path;
    std::string url;
    url.reserve(kPackagedOrigin.size() + m_data->identity.size() + 2 + entry.size());
    url.append(kPackagedOrigin).append("/").append(m_data->identity).append("/").append(entry);
    return url;
}

} // namespace tovarin::bundle_loader
