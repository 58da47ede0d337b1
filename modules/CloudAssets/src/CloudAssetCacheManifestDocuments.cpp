/*
 * Converts manifests and active pointers to and from JSON. Both share a header of asset id,
 * snapshot key, generation and activation time; a manifest adds its file records. Parsing runs
 * from shape to meaning: root object, version, header, then files where there are some, and last
 * the validate function for the finished struct. Writers and parsers must agree on key names, kind
 * texts and nesting, or the cache could not read back what it stored.
 */
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

namespace tovarin::cloud_assets {

namespace {

using Code = CloudAssetCacheManifestErrorCode;

// The fields that manifests and pointers have in common, held until the caller moves them into its
// own struct.
struct ManifestHeader {
    std::string assetId;
    std::string snapshotKey;
    std::uint64_t generation = 0;
    std::string activatedAt;
};

// All four are read before deciding; which one failed is not reported.
std::optional<ManifestHeader> readHeader(nlohmann::json const& document, Code code) {
    auto assetId = readString(document, "assetID", code, "");
    auto snapshotKey = readString(document, "snapshotKey", code, "");
    auto generation = readUint64(document, "generation", code, "");
    auto activatedAt = readString(document, "activatedAt", code, "");
    // Tests presence and type alone, so an empty string gets through here; the values themselves
    // are left to validateManifest or validateActivePointer.
    if (!assetId || !snapshotKey || !generation || !activatedAt) return std::nullopt;
    // Filled by position. Three of the members are strings, so a swapped pair would still compile.
    return ManifestHeader{std::move(*assetId), std::move(*snapshotKey), *generation, std::move(*activatedAt)};
}

nlohmann::ordered_json vectorToJson(CloudAssetVector3 const& v) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

// The required fields of a file record, after the type checks but before the paths have been
// checked. Geometry and animation id are optional and are handled apart from these.
struct FileScalars {
    std::string path;
    CloudAssetFileKind kind = CloudAssetFileKind::Body;
    std::string sha256;
    std::uint64_t sizeBytes = 0;
    std::string contentType;
    std::string localRelativePath;
};

// The readers get empty messages because their errors are dropped: whichever field is bad, the
// caller sees the same record error.
ManifestResult<FileScalars> readFileScalars(nlohmann::json const& value) {
    auto path = readString(value, "path", Code::InvalidManifest, "");
    auto kind = readString(value, "kind", Code::InvalidManifest, "");
    auto sha = readString(value, "sha256", Code::InvalidManifest, "");
    auto size = readUint64(value, "sizeBytes", Code::InvalidManifest, "");
    auto contentType = readString(value, "contentType", Code::InvalidManifest, "");
    auto local = readString(value, "localRelativePath", Code::InvalidManifest, "");
    if (!path || !kind || !sha || !size || !contentType || !local)
        return manifestFailure(Code::InvalidManifest, "manifest file record is invalid");
    FileScalars scalars;
    // The match is exact and case-sensitive. These texts have to equal what cloudAssetFileKindText
    // gives manifestToJson, so a new kind needs a branch here as well.
    if (*kind == "BODY") {
        scalars.kind = CloudAssetFileKind::Body;
    } else if (*kind == "ANIMATION") {
        scalars.kind = CloudAssetFileKind::Animation;
    } else if (*kind == "BUNDLE_FILE") {
        scalars.kind = CloudAssetFileKind::BundleFile;
    } else {
        return manifestFailure(Code::InvalidManifest, "manifest file record has invalid kind");
    }
    scalars.path = std::move(*path);
    scalars.sha256 = std::move(*sha);
    scalars.sizeBytes = *size;
    scalars.contentType = std::move(*contentType);
    scalars.localRelativePath = std::move(*local);
    return scalars;
}

// Has three outcomes: no geometry key gives success with an empty optional, a good value gives a
// filled one, and a present but malformed value, null included, is an error.
ManifestResult<std::optional<CloudAssetGeometry>> parseOptionalGeometry(nlohmann::json const& value) {
    if (!value.is_object() || !value.contains("geometry")) return std::optional<CloudAssetGeometry>();
    auto geometry = parseGeometry(value["geometry"]);
    if (!geometry) return os::Unexpected(geometry.error());
    return std::optional<CloudAssetGeometry>(*geometry);
}

ManifestResult<std::vector<CloudAssetCacheManifestFileRecord>> readManifestFiles(nlohmann::json const& document) {
    // The order of the tests matters: indexing a const JSON object with an absent key is not
    // allowed, so contains has to come before the lookup.
    if (!document.is_object() || !document.contains("files") || !document["files"].is_array())
        return manifestFailure(Code::InvalidManifest, "cache manifest is missing files");
    auto const& array = document["files"];
    std::vector<CloudAssetCacheManifestFileRecord> records;
    records.reserve(array.size());
    for (auto const& element : array) {
        auto record = parseManifestFile(element);
        // One bad record rejects the whole list; no partial manifest is returned. An empty array
        // is fine at this stage and gives an empty vector.
        if (!record) return os::Unexpected(std::move(record).error());
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace

// All three axes must be present and finite. The caller supplies code and message, so a vector
// error reads as an error of the structure around it.
ManifestResult<CloudAssetVector3> parseVector(nlohmann::json const& value, Code code, char const* message) {
    if (!value.is_object()) return manifestFailure(code, message);
    auto x = readDouble(value, "x", code, message);
    auto y = readDouble(value, "y", code, message);
    auto z = readDouble(value, "z", code, message);
    if (!x || !y || !z) return manifestFailure(code, message);
    return CloudAssetVector3{*x, *y, *z};
}

ManifestResult<CloudAssetGeometry> parseGeometry(nlohmann::json const& value) {
    static constexpr char message[] = "manifest file has invalid geometry";
    // Each contains or is_object test guards a lookup further on, here or below the if, so a key
    // read later must be tested here first. Extra keys are ignored.
    if (!value.is_object() || !value.contains("boundingBox") || !value["boundingBox"].is_object() ||
        !value["boundingBox"].contains("min") || !value["boundingBox"].contains("max") || !value.contains("origin"))
        return manifestFailure(Code::InvalidManifest, message);
    auto const& box = value["boundingBox"];
    auto min = parseVector(box["min"], Code::InvalidManifest, message);
    auto max = parseVector(box["max"], Code::InvalidManifest, message);
    auto origin = parseVector(value["origin"], Code::InvalidManifest, message);
    if (!min || !max || !origin) return manifestFailure(Code::InvalidManifest, message);
    return CloudAssetGeometry{*min, *max, *origin};
}

// Checks a record in steps that build on each other: forbidden fields, scalars, logical path,
// local path, then the optional parts. The record is filled at the very end because the error
// results above still need the strings that are moved into it.
ManifestResult<CloudAssetCacheManifestFileRecord> parseManifestFile(nlohmann::json const& value) {
    if (!value.is_object() || hasForbiddenPersistedField(value))
        return manifestFailure(Code::InvalidManifest, "manifest file record is invalid");
    auto scalars = readFileScalars(value);
    if (!scalars) return os::Unexpected(std::move(scalars).error());
    // Comes before the derivation, so a malformed logical path is reported with its own code,
    // InvalidLogicalPath, and the path itself.
    if (!isValidCloudAssetLogicalPath(scalars->path))
        return manifestFailure(Code::InvalidLogicalPath, "manifest file record has invalid logical path",
                               std::filesystem::path(scalars->path));
    auto derived = deriveCloudAssetLocalRelativePath(scalars->path);
    if (!derived) return os::Unexpected(std::move(derived).error());
    // The local path is stored but has no say of its own: it is derived again from the logical
    // path and must match exactly. Changing the derivation rule would therefore make existing
    // manifests with the old paths unreadable.
    if (*derived != scalars->localRelativePath)
        return manifestFailure(Code::InvalidManifest, "manifest file record localRelativePath is not derived from path",
                               std::filesystem::path(scalars->localRelativePath));
    auto geometry = parseOptionalGeometry(value);
    std::optional<std::string> animationId;
    bool animationOk = true;
    // An absent key means no animation id, whereas a key holding something other than a string,
    // null included, spoils the record.
    if (auto it = value.find("animationID"); it != value.end()) {
        if (it->is_string()) {
            animationId = it->get<std::string>();
        } else {
            animationOk = false;
        }
    }
    // Geometry and animation errors are merged into one general message, so the more specific text
    // from parseGeometry stops here.
    if (!geometry || !animationOk) return manifestFailure(Code::InvalidManifest, "manifest file record is invalid");
    CloudAssetCacheManifestFileRecord record;
    record.kind = scalars->kind;
    record.path = std::move(scalars->path);
    record.localRelativePath = std::move(scalars->localRelativePath);
    // Unwraps the result but not the optional inside it, so a file without geometry stays without.
    record.geometry = *geometry;
    record.sha256 = std::move(scalars->sha256);
    record.sizeBytes = scalars->sizeBytes;
    record.contentType = std::move(scalars->contentType);
    record.animationID = std::move(animationId);
    return record;
}

// ordered_json keeps insertion order, so the order of the assignments is the order of keys in the
// stored document.
nlohmann::ordered_json manifestToJson(CloudAssetCacheManifest const& manifest) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["version"] = 1;
    document["assetID"] = manifest.assetId;
    document["snapshotKey"] = manifest.snapshotKey;
    document["generation"] = manifest.generation;
    document["activatedAt"] = manifest.activatedAt;
    // Set before the loop so that a manifest without files still writes an empty array;
    // readManifestFiles rejects a document lacking the key.
    document["files"] = nlohmann::ordered_json::array();
    for (auto const& file : manifest.files) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["path"] = file.path;
        entry["kind"] = std::string(cloudAssetFileKindText(file.kind));
        // Optional parts are left out when empty instead of being written as null, which the
        // parser would refuse. The nesting mirrors parseGeometry: min and max sit under
        // boundingBox, with origin beside it.
        if (file.geometry) {
            nlohmann::ordered_json box = nlohmann::ordered_json::object();
            box["min"] = vectorToJson(file.geometry->min);
            box["max"] = vectorToJson(file.geometry->max);
            nlohmann::ordered_json geometry = nlohmann::ordered_json::object();
            geometry["boundingBox"] = std::move(box);
            geometry["origin"] = vectorToJson(file.geometry->origin);
            entry["geometry"] = std::move(geometry);
        }
        entry["sha256"] = file.sha256;
        entry["sizeBytes"] = file.sizeBytes;
        entry["contentType"] = file.contentType;
        entry["localRelativePath"] = file.localRelativePath;
        if (file.animationID) entry["animationID"] = *file.animationID;
        document["files"].push_back(std::move(entry));
    }
    return document;
}

// The expected id and key come from the caller, so a document can be held against the place it was
// loaded from. Errors keep the code of the step that failed, while anything wrong in the header
// becomes a plain InvalidManifest.
ManifestResult<CloudAssetCacheManifest> parseManifestJson(nlohmann::json const& document,
                                                          std::string_view expectedAssetId,
                                                          std::string_view expectedSnapshotKey) {
    if (!document.is_object() || hasForbiddenPersistedField(document))
        return manifestFailure(Code::InvalidManifest, "cache manifest JSON root is invalid");
    if (auto version = validateVersion(document, Code::InvalidManifest, "cache manifest version is missing"); !version)
        return os::Unexpected(version.error());
    auto header = readHeader(document, Code::InvalidManifest);
    if (!header) return manifestFailure(Code::InvalidManifest, "cache manifest is invalid");
    // A well-formed manifest can still fail here: if key "k1" is expected and the document says
    // "k2", the result is IdentityMismatch. Testing this before the files saves parsing records
    // that belong to another snapshot.
    if (header->assetId != expectedAssetId || header->snapshotKey != expectedSnapshotKey)
        return manifestFailure(Code::IdentityMismatch, "cache manifest path does not match manifest identity");
    auto files = readManifestFiles(document);
    if (!files) return os::Unexpected(std::move(files).error());
    CloudAssetCacheManifest manifest{std::move(header->assetId), std::move(header->snapshotKey), header->generation,
                                     std::move(header->activatedAt), std::move(*files)};
    // Runs on the assembled struct, since the steps above looked at fields and records one at a
    // time.
    if (auto valid = validateManifest(manifest); !valid) return os::Unexpected(valid.error());
    return manifest;
}

// Writes the manifest's header keys without files, which lets readHeader parse both kinds of
// document.
nlohmann::ordered_json pointerToJson(CloudAssetActiveManifestPointer const& pointer) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["version"] = 1;
    document["assetID"] = pointer.assetId;
    document["snapshotKey"] = pointer.snapshotKey;
    document["generation"] = pointer.generation;
    document["activatedAt"] = pointer.activatedAt;
    return document;
}

// Follows the same steps as parseManifestJson but reports InvalidPointer for root, version and
// header faults, so callers can tell which document was bad. No id is compared here;
// parsePointerJsonForAssetPath adds that.
ManifestResult<CloudAssetActiveManifestPointer> parsePointerJson(nlohmann::json const& document) {
    if (!document.is_object() || hasForbiddenPersistedField(document))
        return manifestFailure(Code::InvalidPointer, "active manifest pointer JSON root is invalid");
    if (auto version = validateVersion(document, Code::InvalidPointer, "active manifest pointer version is missing");
        !version)
        return os::Unexpected(version.error());
    auto header = readHeader(document, Code::InvalidPointer);
    if (!header) return manifestFailure(Code::InvalidPointer, "active manifest pointer is invalid");
    CloudAssetActiveManifestPointer pointer{std::move(header->assetId), std::move(header->snapshotKey),
                                            header->generation, std::move(header->activatedAt)};
    if (auto valid = validateActivePointer(pointer); !valid) return os::Unexpected(valid.error());
    return pointer;
}

ManifestResult<CloudAssetActiveManifestPointer> parsePointerJsonForAssetPath(nlohmann::json const& document,
                                                                             std::string_view expectedAssetId) {
    auto pointer = parsePointerJson(document);
    if (!pointer) return pointer;
    // A pointer that is valid in itself is refused if it names another asset. The code is
    // InvalidPointer, not the IdentityMismatch used for manifests, so a caller testing for
    // mismatches must allow for both.
    if (pointer->assetId != expectedAssetId)
        return manifestFailure(Code::InvalidPointer, "active manifest pointer assetID does not match cache path");
    return pointer;
}

} // namespace tovarin::cloud_assets
