/*
 * Builds the script object that answers nearest-polygon, closest-point and path queries on a
 * navigation mesh. constructQuery resolves the mesh, sets up a Detour query with its node pool and
 * installs methods that share one QueryRec. A query method checks that record, converts its
 * arguments, checks the record again and only then calls Detour. Detour failures inside the
 * methods come back as result objects with success false, while missing arguments throw.
 * computePath chains several steps: the nearest polygons, a corridor of polygons between them,
 * then the corner points along that corridor.
 */
#include "RecastBindingInternal.h"

namespace tovarin::recast_binding::recast_detail {

// ---------------------------------------------------------------------------------------------
// NavMeshQuery

using QueryPtr = std::shared_ptr<QueryRec>;

// The status goes out as an unsigned number because Detour's failure flag is bit 31: a bare
// failure reads as 2147483648, where a signed reading would be negative. Callers add their own
// fields to the returned object.
ValueHandle statusResult(Realm& realm, const ProviderState& state, dtStatus status) {
    ValueHandle result = realm.createObject();
    realm.setProperty(result, state.names.success, NativeValue(statusSucceeded(status)));
    realm.setProperty(result, state.names.status, unsignedNumber(status));
    return result;
}

// The path is an empty array, not a missing field, so script can read its length without testing
// success first. The name is the message text, and status appears in the error only when a Detour
// call has failed.
NativeValue pathFailure(Realm& realm, const ProviderState& state, const char* name, std::optional<dtStatus> status) {
    const ResultNames& names = state.names;
    ValueHandle result = realm.createObject();
    realm.setProperty(result, names.success, NativeValue(false));
    ValueHandle error = realm.createObject();
    realm.setProperty(error, names.name, NativeValue(name));
    if (status) realm.setProperty(error, names.status, unsignedNumber(*status));
    realm.setProperty(result, names.error, NativeValue(error));
    realm.setProperty(result, names.path, NativeValue(realm.createArray(0)));
    return NativeValue(result);
}

// A buffer size read from the options: at most `limit`, since the buffers are sized from it and
// Detour never fills more than its node pool allows.
int bufferCount(Realm& realm, const std::optional<ValueView>& options, const char* name, int limit) {
    // Zero and negative counts pass: computePath sizes its vectors with max(0, count) and hands
    // Detour null buffers together with the count as given. Without options the count is 256.
    const std::int32_t count = options ? truncInt32(numberField(realm, *options, name, 256)) : 256;
    if (count > limit) {
        throwRangeError(std::string("recast-navigation: ") + name + " must be at most " + std::to_string(limit));
    }
    return count;
}

// Returns corner points from start to end, or a pathFailure result that names the step that
// failed. All steps use the record's default filter, so options with a custom filter are turned
// away before any query runs.
NativeValue computePath(const QueryPtr& rec, const CallFrame& f) {
    Realm& realm = *f.realm();
    rec->requireLive();
    if (f.size() < 2) throwTypeError("recast-navigation: computePath requires start and end positions");
    const std::optional<ValueView> options = optionsAt(f, 2);
    const ProviderState& state = *rec->provider;
    rejectCustomFilter(realm, options, "computePath");
    const Vec3 start = readVec3(realm, state, f.argument(0));
    const Vec3 end = readVec3(realm, state, f.argument(1));
    const Vec3 halfExtents = readHalfExtents(realm, state, options, f.thisValue());
    // Reading the positions and options lies between the first check and this one, so the record
    // is tested again before query is touched. The same is done after each later option read.
    rec->requireLive();
    dtPolyRef startRef = 0, endRef = 0;
    float startNearest[3] = {0, 0, 0}, endNearest[3] = {0, 0, 0};
    dtStatus status = rec->query->findNearestPoly(start.data(), halfExtents.data(), &rec->defaultFilter, &startRef,
                                            startNearest);
    if (statusFailed(status)) return pathFailure(realm, state, "findNearestPoly for start position failed", status);
    status = rec->query->findNearestPoly(end.data(), halfExtents.data(), &rec->defaultFilter, &endRef, endNearest);
    if (statusFailed(status)) return pathFailure(realm, state, "findNearestPoly for end position failed", status);

    const int maxPathPolys = bufferCount(realm, options, "maxPathPolys", detail::MaxPathPolys);
    rec->requireLive();
    std::vector<dtPolyRef> path(static_cast<std::size_t>(std::max(0, maxPathPolys)), 0);
    int pathCount = 0;
    status = rec->query->findPath(startRef, endRef, start.data(), end.data(), &rec->defaultFilter,
                            path.empty() ? nullptr : path.data(), &pathCount, maxPathPolys);
    // When no polygon lies within the search box, findNearestPoly succeeds with reference 0.
    // findPath refuses that reference, so the case surfaces here and not at the two earlier status
    // checks.
    if (statusFailed(status)) return pathFailure(realm, state, "findPath unsuccessful", status);
    // No Detour call has failed at this point, so the error carries no status. Past this line
    // path[pathCount - 1] exists, which the next step relies on.
    if (pathCount == 0) return pathFailure(realm, state, "no polygon path found", std::nullopt);

    float target[3] = {end.x, end.y, end.z};
    // findPath succeeds with a partial corridor when the end cannot be reached or the buffer is
    // full. If the corridor is A, B, C and the end lies on E, the target becomes the point on C
    // closest to the end, so the corner points stay within the corridor.
    if (path[static_cast<std::size_t>(pathCount - 1)] != endRef) {
        status = rec->query->closestPointOnPoly(path[static_cast<std::size_t>(pathCount - 1)], end.data(), target, nullptr);
        if (statusFailed(status)) return pathFailure(realm, state, "no closest point on last polygon found", status);
    }

    const int maxStraight = bufferCount(realm, options, "maxStraightPathPoints", detail::MaxStraightPathPoints);
    rec->requireLive();
    const std::size_t points = static_cast<std::size_t>(std::max(0, maxStraight));
    // Three floats are needed per point, while flags and refs take one entry each. All three are
    // sized from the same count that Detour is given as its limit.
    std::vector<float> straight(points * 3, 0.f);
    std::vector<unsigned char> flags(points, 0);
    std::vector<dtPolyRef> refs(points, 0);
    int straightCount = 0;
    status = rec->query->findStraightPath(start.data(), target, path.data(), pathCount,
                                    points ? straight.data() : nullptr, points ? flags.data() : nullptr,
                                    points ? refs.data() : nullptr, &straightCount, maxStraight, 0);
    // Detour reports a full buffer as success with a detail bit, so a path with more corners than
    // maxStraightPathPoints passes here and is returned cut short.
    if (statusFailed(status)) return pathFailure(realm, state, "findStraightPath unsuccessful", status);

    ValueHandle array;
    if (!state.appendVectors.empty()) {
        constexpr int kPointsPerCall = 1024;
        std::vector<NativeValue> arguments;
        arguments.reserve(1 + 3 * kPointsPerCall);
        // Points go to the script helper in batches, with the array built so far, or null at
        // first, as the leading argument. 2500 points take three calls, of 1024, 1024 and 452
        // points. The test for an empty handle forces one call even for zero points, so that an
        // array exists.
        for (int first = 0; first < straightCount || array.empty(); first += kPointsPerCall) {
            arguments.clear();
            arguments.emplace_back(array.empty() ? NativeValue(nullptr) : NativeValue(array));
            for (int i = first; i < std::min(straightCount, first + kPointsPerCall); ++i)
                for (int axis = 0; axis < 3; ++axis)
                    arguments.emplace_back(static_cast<double>(straight[static_cast<std::size_t>(3 * i + axis)]));
            array = realm.call(state.appendVectors, arguments);
        }
    } else {
        // Without the helper, the array is filled from here with one vector object per point.
        array = realm.createArray(static_cast<unsigned long>(straightCount));
        for (int i = 0; i < straightCount; ++i)
            realm.setArrayElement(array, static_cast<unsigned long>(i),
                                  NativeValue(makeVec3(realm, state, &straight[3 * i])));
    }
    ValueHandle result = realm.createObject();
    realm.setProperty(result, state.names.success, NativeValue(true));
    realm.setProperty(result, state.names.path, NativeValue(array));
    return NativeValue(result);
}

// The mesh is checked again after the options are read and before its pointer goes to init. Only
// undefined is accepted for defaultQueryFilter, so null is refused as well.
NativeValue constructQuery(const State& state, const CallFrame& f) {
    Realm& realm = *f.realm();
    if (f.size() == 0) throwTypeError("recast-navigation: new NavMeshQuery(navMesh)");
    MeshPtr mesh = resolveNavMesh(realm, *state, f.argument(0), "new NavMeshQuery");
    mesh->requireLive();
    std::int32_t maxNodes = 2048;
    if (const auto options = optionsAt(f, 1)) {
        maxNodes = truncInt32(numberField(realm, *options, "maxNodes", 2048));
        ScopedValue filter = readProperty(realm, *options, "defaultQueryFilter");
        if (filter.view().kind() != ValueKind::Undefined) {
            throw NativeError(NativeErrorKind::NotSupportedError,
                              "recast-navigation: defaultQueryFilter is not implemented by the native provider yet");
        }
    }
    auto rec = std::make_shared<QueryRec>(mesh, state);
    mesh->requireLive();
    rec->query = dtAllocNavMeshQuery();
    // The tests run from left to right, so init is reached only with an allocated query and a node
    // count from 1 to 65535, the most that Detour's 16-bit node indices allow. The query is
    // already stored in rec, so release can clean up on failure.
    if (!rec->query || maxNodes < 1 || maxNodes > 65535 || statusFailed(rec->query->init(mesh->navMesh, maxNodes))) {
        rec->release();
        throw NativeError(NativeErrorKind::OperationError, "recast-navigation: dtNavMeshQuery::init failed");
    }

    ValueHandle object = realm.createObject();
    // A plain property on the object. findNearestPoly and computePath pass their this value to
    // readHalfExtents along with the options.
    realm.setProperty(object, "defaultQueryHalfExtents", NativeValue(makeVec3(realm, *state, 1.f, 1.f, 1.f)));
    installMethod(realm, object, "findNearestPoly", 2, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        if (c.size() == 0) throwTypeError("recast-navigation: findNearestPoly requires a position");
        const std::optional<ValueView> options = c.size() >= 2 ? optionsAt(c, 1) : std::nullopt;
        rejectCustomFilter(r, options, "findNearestPoly");
        const Vec3 center = readVec3(r, *rec->provider, c.argument(0));
        const Vec3 halfExtents = readHalfExtents(r, *rec->provider, options, c.thisValue());
        rec->requireLive();
        dtPolyRef ref = 0;
        float nearest[3] = {0, 0, 0};
        bool over = false;
        const dtStatus status =
            rec->query->findNearestPoly(center.data(), halfExtents.data(), &rec->defaultFilter, &ref, nearest, &over);
        const ProviderState& state = *rec->provider;
        // Finding no polygon is not a failure in Detour: status succeeds, nearestRef is 0 and the
        // nearest point keeps its initial zeros. Script has to test nearestRef as well as success.
        ValueHandle result = statusResult(r, state, status);
        r.setProperty(result, state.names.nearestRef, unsignedNumber(ref));
        r.setProperty(result, state.names.nearestPoint, NativeValue(makeVec3(r, state, nearest)));
        r.setProperty(result, state.names.isOverPoly, NativeValue(over));
        return NativeValue(result);
    });
    installMethod(realm, object, "closestPointOnPoly", 2, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        const dtPolyRef ref = referenceOf(c.argument(0).toNumber());
        const Vec3 position = readVec3(r, *rec->provider, c.argument(1));
        rec->requireLive();
        float closest[3] = {0, 0, 0};
        bool over = false;
        const dtStatus status = rec->query->closestPointOnPoly(ref, position.data(), closest, &over);
        const ProviderState& state = *rec->provider;
        // For a reference that Detour rejects, the result has success false but still carries both
        // fields, with the zeros and false set above.
        ValueHandle result = statusResult(r, state, status);
        r.setProperty(result, state.names.closestPoint, NativeValue(makeVec3(r, state, closest)));
        r.setProperty(result, state.names.isPointOverPoly, NativeValue(over));
        return NativeValue(result);
    });
    installMethod(realm, object, "computePath", 3, [rec](const CallFrame& c) { return computePath(rec, c); });
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return NativeValue(object);
}

} // namespace tovarin::recast_binding::recast_detail
