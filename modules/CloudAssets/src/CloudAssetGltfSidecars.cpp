/*
 * Checks that the external buffers and images named by each glTF scene in a plan are part of that
 * plan. It opens the scene from the snapshot directory, collects its URIs, drops those with a
 * scheme, then decodes and resolves the rest against the scene's own directory. The result must be
 * a valid logical path found among the plan's records. The first problem ends the check with a
 * failed future, so the scene files must already be on disk when it runs.
 */
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <unordered_set>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;

// Looks at the last path part alone and ignores case: "a/Chair.GLTF" is a scene, while a file
// named just ".gltf" is not.
bool isGltfScene(std::string_view logicalPath) {
    auto slash = logicalPath.rfind('/');
    auto name = slash == std::string_view::npos ? logicalPath : logicalPath.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return asciiLowercase(name.substr(dot)) == ".gltf";
}

// Tells "data:" or "https:" URIs from relative ones. A slash before the colon isn't a scheme
// character, so "dir/a:b" stays relative.
bool hasScheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (unsigned char c : uri.substr(0, colon)) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

// Entries of an unexpected shape are passed over, as are those without a uri, so they count as
// having no external file.
void collectExternalUriArray(nlohmann::json const& document, char const* arrayName, std::vector<std::string>& uris) {
    if (!document.is_object()) return;
    auto it = document.find(arrayName);
    if (it == document.end() || !it->is_array()) return;
    for (auto const& element : *it) {
        if (!element.is_object()) continue;
        auto uri = element.find("uri");
        if (uri == element.end() || !uri->is_string()) continue;
        auto text = uri->get<std::string>();
        if (text.empty() || hasScheme(text)) continue;
        uris.push_back(std::move(text));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exporters escape names in URIs ("my%20file.bin"); a malformed escape leaves no usable path.
std::optional<std::string> percentDecode(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out.push_back(uri[i]);
            continue;
        }
        // A missing digit counts as invalid, so "%4" at the end fails without reading past the
        // text. For "%41" the byte is 4 * 16 + 1 = 65, "A".
        int high = i + 1 < uri.size() ? hexValue(uri[i + 1]) : -1;
        int low = i + 2 < uri.size() ? hexValue(uri[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Lexical join and normalisation of a scene-relative URI; ".." above the top stays in place.
std::string resolveAgainst(std::string_view directory, std::string_view uri) {
    std::string joined;
    if (!uri.empty() && uri.front() == '/') {
        joined = uri;
    } else if (directory.empty()) {
        joined = uri;
    } else {
        joined = std::string(directory) + "/" + std::string(uri);
    }
    bool absolute = !joined.empty() && joined.front() == '/';
    bool trailingSlash = false;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        start = end + 1;
        // A path that ends in a separator, "." or a removed ".." names a directory.
        trailingSlash = part.empty() || part == "." || part == "..";
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Removes a named parent but not an earlier "..", so "../../a" keeps both steps.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "/";
        out += parts[i];
    }
    // Keeps the directory marker: "tex/" must not turn into "tex", which could match a file of
    // that name.
    if (trailingSlash && !parts.empty() && parts.back() != ".." && out != "/") out += "/";
    if (out.empty()) out = ".";
    return out;
}

} // namespace

// Returns nullopt when nothing is wrong and the caller can go on. These failures are marked as not
// retryable.
std::optional<CloudAssetEnsureFuture> failIfGltfSidecarsMissing(CloudAssetEnsureRequest const& request,
                                                                CloudAssetSnapshotPlan const& plan,
                                                                CloudAssetDownloadState state) {
    auto const& records = plan.snapshot.files;
    // The argument is an initial bucket count that limits rehashing. Lookups are exact, so a URI
    // whose case differs from the record counts as missing.
    std::unordered_set<std::string> present(records.size());
    for (auto const& record : records) present.insert(record.logicalPath);
    auto fail = [&](C code, std::string message) {
        return failWithProgress(request, plan, state, failedResult(code, std::move(message), false, std::nullopt));
    };
    for (auto const& record : records) {
        if (!isGltfScene(record.logicalPath)) continue;
        auto path = cloudAssetSnapshotFilePath(request.cacheRoot, plan.snapshot.assetId, plan.snapshotKey,
                                               record.logicalPath);
        if (!path) return fail(C::Internal, "Cloud asset glTF sidecar metadata is invalid.");
        std::ifstream in(*path, std::ios::binary);
        if (!in) return fail(C::Internal, "Cloud asset glTF sidecar metadata is invalid.");
        // Exceptions are turned off, so broken JSON comes back as a discarded value, and comments
        // in the JSON count as errors.
        auto document = nlohmann::json::parse(in, nullptr, false, false);
        if (document.is_discarded()) return fail(C::Internal, "Cloud asset glTF sidecar metadata is invalid.");
        std::vector<std::string> uris;
        collectExternalUriArray(document, "buffers", uris);
        collectExternalUriArray(document, "images", uris);
        auto slash = record.logicalPath.rfind('/');
        std::string_view directory =
            slash == std::string::npos ? std::string_view() : std::string_view(record.logicalPath).substr(0, slash);
        for (auto const& uri : uris) {
            // Decoding comes before resolving, so an escaped "%2e%2e" is treated as ".." and can't
            // slip past the path check.
            auto decoded = percentDecode(uri);
            std::optional<std::string> resolved;
            if (decoded) resolved = resolveAgainst(directory, *decoded);
            bool valid = resolved && isValidCloudAssetLogicalPath(*resolved);
            if (valid && present.count(*resolved)) continue;
            // Names the resolved path when there is one to show, and otherwise the URI as written
            // in the scene.
            return fail(C::NotFound, "Cloud asset glTF sidecar dependency is missing: " + (valid ? *resolved : uri));
        }
    }
    return std::nullopt;
}

} // namespace tovarin::cloud_assets
