/*
 * Decides whether a snapshot or a stored manifest holds the one resource a request insists on. A
 * resource is a kind with an optional path: Any passes at once, while File and Animation go to one
 * shared scan over the records. Snapshot and manifest records name their path field differently,
 * so the scan takes small accessors for kind and path. A kind value outside the enum falls past
 * the switch and is refused.
 */
#include <tovarin/cloud_assets/CloudAssetCacheManifest.h>

namespace tovarin::cloud_assets {

namespace {

using Kind = CloudAssetRequiredResourceKind;

// Kind and path must match within the same record: a Body record at "a/b" does not answer for an
// Animation at "a/b". An empty list gives false.
template <typename Records, typename KindOf, typename PathOf>
bool holds(Records const& records, CloudAssetFileKind kind, std::string_view path, KindOf kindOf, PathOf pathOf) {
    for (auto const& record : records) {
        if (kindOf(record) == kind && pathOf(record) == path) return true;
    }
    return false;
}

} // namespace

CloudAssetRequiredResource CloudAssetRequiredResource::any() { return {Kind::Any, std::nullopt}; }
CloudAssetRequiredResource CloudAssetRequiredResource::file(std::string path) { return {Kind::File, std::move(path)}; }
CloudAssetRequiredResource CloudAssetRequiredResource::animation(std::string path) {
    return {Kind::Animation, std::move(path)};
}

bool hasValidRequiredResource(std::string_view, CloudAssetRequiredResource const& resource) {
    switch (resource.kind) {
    case Kind::Any: return true;
    case Kind::File:
    case Kind::Animation: return resource.value && isValidCloudAssetLogicalPath(*resource.value);
    }
    return false;
}

// Compares the path as given, without the validity check that satisfies() makes first on the
// manifest side.
bool snapshotSatisfies(CloudAssetFileSnapshot const& snapshot, CloudAssetRequiredResource const& resource) {
    auto kindOf = [](CloudAssetFileRecord const& r) { return r.kind; };
    auto pathOf = [](CloudAssetFileRecord const& r) -> std::string_view { return r.logicalPath; };
    switch (resource.kind) {
    case Kind::Any: return true;
    case Kind::File:
        return resource.value && holds(snapshot.files, CloudAssetFileKind::Body, *resource.value, kindOf, pathOf);
    case Kind::Animation:
        return resource.value && holds(snapshot.files, CloudAssetFileKind::Animation, *resource.value, kindOf, pathOf);
    }
    return false;
}

bool CloudAssetCacheManifest::containsFile(std::string_view logicalPath) const {
    return holds(
        files, CloudAssetFileKind::Body, logicalPath, [](auto const& r) { return r.kind; },
        [](auto const& r) -> std::string_view { return r.path; });
}

// Looks up by animation ID, whereas satisfies() looks animations up by path, so the two are not
// interchangeable. Records without an ID are passed over.
bool CloudAssetCacheManifest::containsAnimation(std::string_view animationId) const {
    for (auto const& record : files) {
        if (record.kind == CloudAssetFileKind::Animation && record.animationID && *record.animationID == animationId)
            return true;
    }
    return false;
}

bool CloudAssetCacheManifest::satisfies(CloudAssetRequiredResource const& resource) const {
    switch (resource.kind) {
    case Kind::Any: return true;
    case Kind::File:
        return resource.value && isValidCloudAssetLogicalPath(*resource.value) && containsFile(*resource.value);
    case Kind::Animation:
        return resource.value && isValidCloudAssetLogicalPath(*resource.value) &&
               holds(
                   files, CloudAssetFileKind::Animation, *resource.value, [](auto const& r) { return r.kind; },
                   [](auto const& r) -> std::string_view { return r.path; });
    }
    return false;
}

} // namespace tovarin::cloud_assets
