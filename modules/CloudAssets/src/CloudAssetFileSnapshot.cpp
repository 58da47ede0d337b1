/*
 * Defines what a valid file snapshot is and derives a stable key from its contents. Validation
 * checks the asset id and then each record, stopping at the first error. Key creation validates
 * first, sorts the records by path and feeds their fields to a 64-bit FNV-1a hash, so the order in
 * which files were listed has no effect. The asset id is validated but not hashed: equal files
 * under two ids share a key and are kept apart by their asset directories.
 */
#include <tovarin/cloud_assets/CloudAssetFileSnapshot.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace tovarin::cloud_assets {

namespace {

using Error = CloudAssetFileSnapshotError;

os::Unexpected<CloudAssetFileSnapshotValidationError> validationError(Error code, std::string detail) {
    return os::Unexpected(CloudAssetFileSnapshotValidationError{code, std::move(detail)});
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Limits names to 1 to 128 ASCII bytes. "." and ".." pass this rule, so a caller that can't accept
// them has to refuse them itself.
bool obeysIdentifierRule(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (unsigned char c : text) {
        if (isControl(c)) return false;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != '-' && c != '.' && c != ':') return false;
    }
    return true;
}

bool isFiniteVector(CloudAssetVector3 const& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isValidGeometry(CloudAssetGeometry const& g) {
    if (!isFiniteVector(g.min) || !isFiniteVector(g.max) || !isFiniteVector(g.origin)) return false;
    // Finite corners don't guarantee a finite size, hence the separate test. Zero extents are
    // allowed, so flat or point-like geometry is valid.
    auto extent = g.size();
    if (!isFiniteVector(extent)) return false;
    return extent.x >= 0 && extent.y >= 0 && extent.z >= 0;
}

// Running hash over named fields. The bytes fed, their order and both constants define the key, so
// changing any of them gives existing snapshots new keys and their stored manifests no longer
// match.
class DeterministicHasher {
public:
    void appendField(std::string_view name, std::string_view value) {
        feed(name);
        feed("=");
        // The length in front marks where a value ends: kind BODY is fed as "kind=4:BODY". A
        // contentType, which isn't validated, can thus hold "=" or a line break without passing
        // for another field.
        feed(std::to_string(value.size()));
        feed(":");
        feed(value);
        feed("\n");
    }

    void appendDoubleField(std::string_view name, double value) {
        if (value == 0) value = 0.0; // -0 hashes as +0
        // Sixteen hex digits and the terminator. Hashing the bit pattern avoids decimal rounding:
        // 1.0 becomes "3ff0000000000000".
        char text[17];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
        appendField(name, std::string_view(text, 16));
    }

    std::uint64_t state() const { return state_; }

private:
    void feed(std::string_view bytes) {
        for (unsigned char b : bytes) {
            // FNV-1a mixes the byte in before multiplying; swapping the two steps gives a
            // different hash. The product wraps modulo 2^64 by design of unsigned arithmetic.
            state_ ^= b;
            state_ *= 0x100000001b3ULL;
        }
    }

    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

} // namespace

std::string_view cloudAssetFileKindText(CloudAssetFileKind kind) {
    switch (kind) {
    case CloudAssetFileKind::Body: return "BODY";
    case CloudAssetFileKind::Animation: return "ANIMATION";
    case CloudAssetFileKind::BundleFile: return "BUNDLE_FILE";
    }
    return "UNKNOWN";
}

// Changes A to Z and leaves the other bytes alone, so the result doesn't depend on the locale and
// UTF-8 sequences stay intact.
std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return out;
}

// Accepts relative paths with "/" as separator. Characters with a special role in URIs or Windows
// paths are refused, not escaped, so a valid path can be used as it stands.
bool isValidCloudAssetLogicalPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (unsigned char c : path) {
        if (isControl(c) || c == '\\' || c == '%' || c == '?' || c == '#') return false;
    }
    if (path.find("//") != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        // Refuses drive-like starts in any segment, not just the first: "C:" and "a/C:x" fail,
        // while "ab:c" passes.
        if (segment.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(segment[0])) &&
            (segment[1] == ':' || segment[1] == '|'))
            return false;
        start = end + 1;
    }
    return true;
}

// An empty file list is valid, which the cache path code uses to check an asset id by itself.
// Errors about a record carry its path as detail, except for an empty path.
os::Expected<void, CloudAssetFileSnapshotValidationError>
validateCloudAssetFileSnapshot(CloudAssetFileSnapshot const& snapshot) {
    if (snapshot.assetId.empty()) return validationError(Error::AssetIdEmpty, {});
    if (!obeysIdentifierRule(snapshot.assetId)) return validationError(Error::AssetIdInvalid, snapshot.assetId);
    std::set<std::string> seen;
    for (auto const& file : snapshot.files) {
        auto const& path = file.logicalPath;
        if (path.empty()) return validationError(Error::LogicalPathEmpty, {});
        if (!isValidCloudAssetLogicalPath(path)) return validationError(Error::LogicalPathInvalid, path);
        // Paths differing just in ASCII case count as duplicates: "Tex/A.png" and "tex/a.png"
        // would be one file on a case-insensitive file system.
        if (!seen.insert(asciiLowercase(path)).second) return validationError(Error::LogicalPathDuplicate, path);
        if (file.sha256.empty()) return validationError(Error::Sha256Empty, path);
        if (file.sizeBytes == 0) return validationError(Error::SizeBytesZero, path);
        // A body must have geometry. For the other kinds it is optional, but it is still checked
        // when given.
        if (file.kind == CloudAssetFileKind::Body && !file.geometry) return validationError(Error::GeometryMissing, path);
        if (file.geometry && !isValidGeometry(*file.geometry)) return validationError(Error::GeometryInvalid, path);
        if (file.kind == CloudAssetFileKind::Animation) {
            if (!file.animationId || file.animationId->empty()) return validationError(Error::AnimationIdMissing, path);
            auto const& id = *file.animationId;
            if (!obeysIdentifierRule(id) || id == "." || id == "..")
                return validationError(Error::AnimationIdInvalid, path);
        }
    }
    return {};
}

os::Expected<std::string, CloudAssetFileSnapshotValidationError>
makeCloudAssetFileSnapshotKey(CloudAssetFileSnapshot const& snapshot) {
    if (auto valid = validateCloudAssetFileSnapshot(snapshot); !valid) return os::Unexpected(valid.error());
    std::vector<CloudAssetFileRecord const*> ordered;
    ordered.reserve(snapshot.files.size());
    for (auto const& file : snapshot.files) ordered.push_back(&file);
    // Validation has ruled out equal lowercased paths, so this order is total and the same
    // whatever order the records came in.
    std::sort(ordered.begin(), ordered.end(), [](auto const* a, auto const* b) {
        auto la = asciiLowercase(a->logicalPath);
        auto lb = asciiLowercase(b->logicalPath);
        if (la != lb) return la < lb; // std::string compares as unsigned bytes
        return a->logicalPath < b->logicalPath;
    });
    DeterministicHasher hasher;
    hasher.appendField("format", "tovarin.cloud_assets.file_snapshot.v1");
    hasher.appendField("fileCount", std::to_string(ordered.size()));
    for (auto const* file : ordered) {
        hasher.appendField("record", "begin");
        hasher.appendField("kind", cloudAssetFileKindText(file->kind));
        hasher.appendField("logicalPath", file->logicalPath);
        hasher.appendField("sha256", file->sha256);
        hasher.appendField("sizeBytes", std::to_string(file->sizeBytes));
        hasher.appendField("contentType", file->contentType);
        // The flag keeps an absent value apart from an empty one, which kinds other than Animation
        // may carry.
        hasher.appendField("animationId.present", file->animationId ? "1" : "0");
        if (file->animationId) hasher.appendField("animationId", *file->animationId);
        hasher.appendField("geometry.present", file->geometry ? "1" : "0");
        if (file->geometry) {
            auto const& g = *file->geometry;
            hasher.appendDoubleField("geometry.min.x", g.min.x);
            hasher.appendDoubleField("geometry.min.y", g.min.y);
            hasher.appendDoubleField("geometry.min.z", g.min.z);
            hasher.appendDoubleField("geometry.max.x", g.max.x);
            hasher.appendDoubleField("geometry.max.y", g.max.y);
            hasher.appendDoubleField("geometry.max.z", g.max.z);
            hasher.appendDoubleField("geometry.origin.x", g.origin.x);
            hasher.appendDoubleField("geometry.origin.y", g.origin.y);
            hasher.appendDoubleField("geometry.origin.z", g.origin.z);
        }
        hasher.appendField("record", "end");
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hasher.state()));
    return std::string("fnv1a64-") + text;
}

os::Expected<void, CloudAssetFileSnapshotValidationError> CloudAssetFileSnapshot::validate() const {
    return validateCloudAssetFileSnapshot(*this);
}

os::Expected<std::string, CloudAssetFileSnapshotValidationError> CloudAssetFileSnapshot::stableKey() const {
    return makeCloudAssetFileSnapshotKey(*this);
}

} // namespace tovarin::cloud_assets
