/*
 * Turns files on disk into snapshots that a cache can be asked for. `writeServed` puts bytes below
 * the server's root, `servedRecord` measures that file and builds its URL, and a test stores the
 * collected records in `TableProvider` under an asset id, where the cache looks them up. The order
 * matters: a file must be written before its record is made, and a later write leaves the record
 * with the old digest. `ProgressLog` keeps the cache's reports for checks afterwards.
 */
#pragma once

// Test peers of the cache: a file provider answering from a table (the system has none), snapshot
// records for files that nginx serves, with digests from sha256sum, and a record of progress.

#include "NetPeers.h"

#include <tovarin/cloud_assets/CloudAssetCache.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tovarin::cloud_assets::testing {

// The mutex guards the lookup, but tests fill `answers` directly without it, so they should do
// that while no request is running.
class TableProvider : public CloudAssetFileProvider {
public:
    std::variant<CloudAssetFileSnapshot, CloudAssetProviderError> fetchFileSnapshot(std::string_view assetId,
                                                                                   CloudAssetCancellationToken) override {
        std::lock_guard lock(mutex);
        ++calls;
        auto it = answers.find(std::string(assetId));
        if (it == answers.end()) return CloudAssetProviderError{CloudAssetProviderErrorKind::NotFound, "", false, {}};
        // Returned as a copy, so later changes to the table do not reach a request already
        // answered.
        return it->second;
    }
    std::mutex mutex;
    int calls = 0;
    std::map<std::string, std::variant<CloudAssetFileSnapshot, CloudAssetProviderError>> answers;
};

struct ProgressLog {
    CloudAssetProgressCallback callback() {
        // The callback holds a pointer to this log, so the log must outlive every request it is
        // given to.
        return [this](CloudAssetProgress const& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
    }
    std::vector<CloudAssetRequestPhase> phases() {
        std::lock_guard lock(mutex);
        std::vector<CloudAssetRequestPhase> out;
        for (auto const& r : reports) {
            // Only neighbours are folded: Downloading, Downloading, Verifying gives two entries,
            // while a phase that came back later would be listed again.
            if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
        }
        return out;
    }
    std::mutex mutex;
    std::vector<CloudAssetProgress> reports;
};

// Reproducible incompressible content.
inline std::string randomBytes(std::size_t n, unsigned seed) {
    // The standard fixes this generator's sequence, so equal seeds give equal bytes on every
    // platform.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

inline std::string sha256sumOf(std::filesystem::path const& file) {
    auto out = net_testing::runCommand({"sha256sum", file.string()}).output;
    // The tool prints the digest, then spaces and the name. If it printed nothing, the result is
    // an empty string.
    return out.substr(0, out.find(' '));
}

inline void writeServed(std::filesystem::path const& www, std::string const& logicalPath, std::string const& bytes) {
    auto path = www / logicalPath;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anyone measures or serves it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string urlPath(std::string const& logicalPath) {
    std::string out = "/";
    // Only spaces are escaped: `models/my file.bin` becomes `/models/my%20file.bin`. Names with
    // other reserved characters would pass unchanged.
    for (char c : logicalPath) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// A record of a file below www, served by nginx at the same path.
inline CloudAssetFileRecord servedRecord(std::filesystem::path const& www, net_testing::NginxServer const& nginx,
                                         std::string const& logicalPath,
                                         CloudAssetFileKind kind = CloudAssetFileKind::BundleFile) {
    CloudAssetFileRecord r;
    r.kind = kind;
    r.logicalPath = logicalPath;
    if (kind == CloudAssetFileKind::Body) r.geometry = CloudAssetGeometry{{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}};
    r.sha256 = sha256sumOf(www / logicalPath);
    r.sizeBytes = std::filesystem::file_size(www / logicalPath);
    r.contentType = "application/octet-stream";
    r.downloadUrl = nginx.url(urlPath(logicalPath));
    return r;
}

inline NativeCloudAssetByteDownloaderOptions downloaderOptions() {
    NativeCloudAssetByteDownloaderOptions o;
    // 64 MiB, above the 50 MiB asset of the streaming test, which is also downloaded whole.
    o.maxResponseBodyBytes = 64 << 20;
    o.resolveTimeout = 20;
    o.connectTimeout = 20;
    o.ioTimeout = 20;
    o.totalTimeout = 60;
    // A single attempt, so that a failure reaches the test without retries.
    o.maxAttempts = 1;
    o.maxTransfersPerHost = 4;
    o.maxTransfersTotal = 4;
    return o;
}

} // namespace tovarin::cloud_assets::testing
