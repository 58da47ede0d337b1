/*
 * Maps asset ids, snapshot keys and logical paths to places under cacheRoot/cloud/assets. Ids and
 * keys pass through an encoder that yields one portable directory name or an error, and the path
 * builders stack on each other: asset root, then snapshot root, then the file wanted. A failure at
 * any level is returned before a longer path is built. Apart from the final directory scan, the
 * code is pure path arithmetic and creates nothing.
 */
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

#include <system_error>

namespace tovarin::cloud_assets {

namespace {

using Code = CloudAssetCacheManifestErrorCode;

bool isPortableByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '%';
}

// Judges the finished name, prefix and escapes included. The 240 limit counts bytes of that name,
// and a trailing dot is refused because Windows drops it, which would let two names meet in one
// directory.
bool isPortableCachePathSegment(std::string_view segment) {
    if (segment.empty() || segment.size() > 240) return false;
    if (segment == "." || segment == "..") return false;
    for (unsigned char c : segment) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    if (segment.back() == '.' || segment.back() == ' ') return false;
    for (unsigned char c : segment) {
        if (!isPortableByte(c)) return false;
    }
    return true;
}

// "%" is portable in a segment but never copied from a value, so every "%" starts an escape and
// the mapping stays one-to-one.
ManifestResult<std::string> encodeCachePathSegment(std::string_view value, Code code, std::string_view message) {
    auto refuse = [&] { return manifestFailure(code, std::string(message)); };
    if (value.empty()) return refuse();
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return refuse();
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    // The prefix keeps a value from standing alone as a name, so an id that matches a reserved
    // Windows device name is stored under a different one.
    std::string out = "k_";
    out.reserve(value.size() + 2);
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // Any other byte becomes three characters from its two halves: ":" is 0x3A, so "a:1"
            // turns into "k_a%3A1". Digits are always upper case, which gives each value a single
            // spelling.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    // Escapes count towards the limit: 79 escaped bytes give 2 + 237 = 239 characters and pass,
    // while 80 give 242 and are refused. Values ending in a dot, "." and ".." among them, fail
    // here too.
    if (!isPortableCachePathSegment(out)) return refuse();
    return out;
}

} // namespace

ManifestResult<std::string> cloudAssetCacheAssetPathSegment(std::string_view assetId) {
    // A snapshot without files is valid, so validating this one applies just the asset id rules
    // and keeps them in a single place.
    CloudAssetFileSnapshot bare{std::string(assetId), {}};
    if (!bare.validate()) return manifestFailure(Code::InvalidAssetId, "invalid cloud asset id for cache path");
    return encodeCachePathSegment(assetId, Code::InvalidAssetId,
                                  "cloud asset id is not representable as a cache path segment");
}

// Accepts any text the encoder can represent. Whether the key belongs to its files is checked in
// validateManifest.
ManifestResult<std::string> cloudAssetCacheSnapshotPathSegment(std::string_view snapshotKey) {
    return encodeCachePathSegment(snapshotKey, Code::InvalidSnapshotKey,
                                  "snapshot key is not representable as a cache path segment");
}

ManifestResult<std::filesystem::path> cloudAssetCacheAssetRootPath(std::filesystem::path const& cacheRoot,
                                                                   std::string_view assetId) {
    auto segment = cloudAssetCacheAssetPathSegment(assetId);
    if (!segment) return os::Unexpected(segment.error());
    return cacheRoot / "cloud" / "assets" / *segment;
}

ManifestResult<std::filesystem::path> cloudAssetActiveManifestPath(std::filesystem::path const& cacheRoot,
                                                                   std::string_view assetId) {
    auto root = cloudAssetCacheAssetRootPath(cacheRoot, assetId);
    if (!root) return root;
    return *root / "active.json";
}

ManifestResult<std::filesystem::path> cloudAssetSnapshotRootPath(std::filesystem::path const& cacheRoot,
                                                                 std::string_view assetId,
                                                                 std::string_view snapshotKey) {
    auto root = cloudAssetCacheAssetRootPath(cacheRoot, assetId);
    if (!root) return root;
    auto segment = cloudAssetCacheSnapshotPathSegment(snapshotKey);
    if (!segment) return os::Unexpected(segment.error());
    return *root / "snapshots" / *segment;
}

ManifestResult<std::filesystem::path> cloudAssetSnapshotFilesRoot(std::filesystem::path const& cacheRoot,
                                                                  std::string_view assetId,
                                                                  std::string_view snapshotKey) {
    auto root = cloudAssetSnapshotRootPath(cacheRoot, assetId, snapshotKey);
    if (!root) return root;
    return *root / "files";
}

ManifestResult<std::filesystem::path> cloudAssetSnapshotManifestPath(std::filesystem::path const& cacheRoot,
                                                                     std::string_view assetId,
                                                                     std::string_view snapshotKey) {
    auto root = cloudAssetSnapshotRootPath(cacheRoot, assetId, snapshotKey);
    if (!root) return root;
    return *root / "manifest.json";
}

ManifestResult<std::filesystem::path> cloudAssetSnapshotFilePath(std::filesystem::path const& cacheRoot,
                                                                 std::string_view assetId,
                                                                 std::string_view snapshotKey,
                                                                 std::string_view logicalPath) {
    auto root = cloudAssetSnapshotRootPath(cacheRoot, assetId, snapshotKey);
    if (!root) return root;
    auto local = deriveCloudAssetLocalRelativePath(logicalPath);
    if (!local) return os::Unexpected(local.error());
    // The derived path already starts with "files/", so it is joined to the snapshot root. Joining
    // it to cloudAssetSnapshotFilesRoot would double that directory.
    return *root / std::filesystem::path(*local);
}

// Yields the form stored in manifests, with forward slashes on every platform. Validation first
// rules out "..", so the result can't climb out of "files/".
ManifestResult<std::string> deriveCloudAssetLocalRelativePath(std::string_view logicalPath) {
    if (!isValidCloudAssetLogicalPath(logicalPath))
        return manifestFailure(Code::InvalidLogicalPath, "invalid cloud asset logical path",
                               std::filesystem::path(std::string(logicalPath)));
    return "files/" + std::string(logicalPath);
}

std::vector<std::filesystem::path> cloudAssetActiveManifestCandidatePaths(std::filesystem::path const& cacheRoot) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(cacheRoot / "cloud" / "assets", ec);
    // A cache directory that doesn't exist yet ends up here and gives an empty list, not an error.
    if (ec) return candidates;
    // A failure while advancing ends the list with what was found so far.
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto const& entry = *it;
        std::error_code typeError;
        bool take = false;
        // A plain directory is taken at once. A symlink goes on to status(), which follows it, so
        // a link to a directory is accepted while a dangling link is left out.
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            take = true;
        } else {
            auto status = std::filesystem::status(entry.path(), typeError);
            take = !typeError && std::filesystem::is_directory(status);
        }
        if (take) candidates.push_back(entry.path() / "active.json");
    }
    return candidates;
}

} // namespace tovarin::cloud_assets
