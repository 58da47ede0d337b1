/*
 * Lets script add obstacles to a generated tile cache, remove them again and bring the navigation
 * mesh up to date. Adding or removing an obstacle only queues a request; the mesh changes when
 * update is called with it, possibly over several calls. The methods share one record and check it
 * again after converting arguments, before they use the native cache. Refusals by the library and
 * unusable obstacle bounds come back as status results, while missing arguments throw.
 */
#include "RecastBindingInternal.h"

namespace tovarin::recast_binding::recast_detail {

// ---------------------------------------------------------------------------------------------
// Tile cache


bool validObstacleRef(ValueView value, std::uint32_t& ref) {
    // Accepts whole numbers from 0 to 4294967294 and leaves ref untouched otherwise. The range is
    // tested before the cast because converting NaN, a negative or a too large double to an
    // unsigned integer is undefined; 3.5 fails the truncation test.
    if (value.kind() != ValueKind::Number) return false;
    const double number = value.number();
    if (!std::isfinite(number) || number < 0 || number >= 4294967295.0 || std::trunc(number) != number) return false;
    ref = static_cast<std::uint32_t>(number);
    return true;
}

// The tile cache walks every tile an obstacle's bounds touch, at each update that adds or removes
// it: bounds that are not finite, or that touch more tiles than a tile cache may hold, would keep
// it walking for ever (and non-finite ones convert to tile coordinates undefined).
bool obstacleBoundsUsable(const dtTileCacheParams& params, const float* bmin, const float* bmax) {
    constexpr double kMaxObstacleTiles = 4194304.0; // the most tiles a generated tile cache holds
    constexpr double kMaxTileCoordinate = 1073741824.0;
    // Tile size in world units, worked out in double. With 32 cells of 0.2 a tile is 6.4 wide, so
    // an obstacle from x = 5 to x = 14 with the origin at 0 covers columns 0 to 2, which is three.
    const double tileWidth = double(params.width) * params.cs, tileHeight = double(params.height) * params.cs;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(bmin[i]) || !std::isfinite(bmax[i]))
            return false;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // sizes, before the divisions below.
    if (!(tileWidth > 0) || !(tileHeight > 0))
        return false;
    const double x0 = std::floor((bmin[0] - params.orig[0]) / tileWidth),
                 x1 = std::floor((bmax[0] - params.orig[0]) / tileWidth);
    const double z0 = std::floor((bmin[2] - params.orig[2]) / tileHeight),
                 z1 = std::floor((bmax[2] - params.orig[2]) / tileHeight);
    // The limit is 2^30, so coordinates that pass also fit the 32-bit integers that the library
    // converts them to. Height plays no part, since tiles are laid out in x and z only.
    for (const double c : {x0, x1, z0, z1})
        if (std::abs(c) > kMaxTileCoordinate)
            return false;
    // Each span is held at zero before multiplying; otherwise two inverted spans, each with a
    // negative count, would give a positive product.
    return std::max(0.0, x1 - x0 + 1) * std::max(0.0, z1 - z0 + 1) <= kMaxObstacleTiles;
}

ValueHandle makeTileCache(Realm& realm, const State& state, const TileCachePtr& rec) {
    ValueHandle object = realm.createObject();
    installMethod(realm, object, "update", 1, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() == 0) throwTypeError("recast-navigation: tileCache.update requires a NavMesh");
        MeshPtr mesh = resolveNavMesh(r, *state, f.argument(0), "tileCache.update");
        // Both records are checked after the mesh has been resolved, because update works on the
        // cache and writes into the mesh.
        rec->requireLive();
        mesh->requireLive();
        bool upToDate = false;
        // Detour rebuilds at most one tile per call, so script repeats update until upToDate is
        // true. An obstacle that touches four tiles needs several calls before the mesh fully
        // reflects it.
        const dtStatus status = rec->tileCache->update(0, mesh->navMesh, &upToDate);
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, state->names.upToDate, NativeValue(upToDate));
        return NativeValue(result);
    });
    installMethod(realm, object, "addCylinderObstacle", 3, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() < 3) throwTypeError("recast-navigation: addCylinderObstacle requires position, radius, height");
        const Vec3 position = readVec3(r, *state, f.argument(0));
        const float radius = narrow(f.argument(1).toNumber());
        const float height = narrow(f.argument(2).toNumber());
        rec->requireLive();
        {
            // The position is the centre of the cylinder's base, so the bounds run upwards from
            // position.y by height and sideways by radius. They must match the bounds the library
            // derives, or the check would judge another area than the one it walks.
            const float bmin[3] = {position.x - radius, position.y, position.z - radius};
            const float bmax[3] = {position.x + radius, position.y + height, position.z + radius};
            if (!std::isfinite(radius) || !std::isfinite(height) ||
                !obstacleBoundsUsable(*rec->tileCache->getParams(), bmin, bmax))
                return NativeValue(statusResult(r, *state, kFailure | DT_INVALID_PARAM));
        }
        dtObstacleRef ref = 0;
        const dtStatus status = rec->tileCache->addObstacle(position.data(), radius, height, &ref);
        // Compared with plain success, not tested for the failure bit, so a status with additional
        // detail bits also returns without an obstacle.
        if (status != kSuccess) return NativeValue(statusResult(r, *state, status));
        ValueHandle obstacle = r.createObject();
        r.setProperty(obstacle, "type", NativeValue("cylinder"));
        r.setProperty(obstacle, "ref", unsignedNumber(ref));
        // The position comes from the caller's own argument, while radius and height are the
        // floats handed to Detour, so a radius of 0.1 reads back as about 0.1000000015.
        r.setProperty(obstacle, "position", NativeValue(f.argument(0).root()));
        r.setProperty(obstacle, "radius", NativeValue(static_cast<double>(radius)));
        r.setProperty(obstacle, "height", NativeValue(static_cast<double>(height)));
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, "obstacle", NativeValue(obstacle));
        return NativeValue(result);
    });
    installMethod(realm, object, "addBoxObstacle", 3, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() < 2) throwTypeError("recast-navigation: addBoxObstacle requires position and halfExtents");
        const Vec3 position = readVec3(r, *state, f.argument(0));
        const Vec3 halfExtents = readVec3(r, *state, f.argument(1));
        float angle = 0;
        if (const auto given = optionsAt(f, 2)) angle = narrow(given->toNumber());
        rec->requireLive();
        {
            // The library bounds an oriented box by its larger horizontal half extent times 1.41.
            const float reach = 1.41f * std::max(std::abs(halfExtents.x), std::abs(halfExtents.z));
            const float bmin[3] = {position.x - reach, position.y - std::abs(halfExtents.y),
                                   position.z - reach};
            const float bmax[3] = {position.x + reach, position.y + std::abs(halfExtents.y),
                                   position.z + reach};
            // The angle is tested separately because it has no influence on the bounds, so they
            // would not reveal a NaN or infinite angle.
            if (!std::isfinite(angle) || !obstacleBoundsUsable(*rec->tileCache->getParams(), bmin, bmax))
                return NativeValue(statusResult(r, *state, kFailure | DT_INVALID_PARAM));
        }
        dtObstacleRef ref = 0;
        const dtStatus status = rec->tileCache->addBoxObstacle(position.data(), halfExtents.data(), angle, &ref);
        if (status != kSuccess) return NativeValue(statusResult(r, *state, status));
        ValueHandle obstacle = r.createObject();
        r.setProperty(obstacle, "type", NativeValue("box"));
        r.setProperty(obstacle, "ref", unsignedNumber(ref));
        r.setProperty(obstacle, "position", NativeValue(f.argument(0).root()));
        r.setProperty(obstacle, "halfExtents", NativeValue(f.argument(1).root()));
        r.setProperty(obstacle, "angle", NativeValue(static_cast<double>(angle)));
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, "obstacle", NativeValue(obstacle));
        return NativeValue(result);
    });
    installMethod(realm, object, "removeObstacle", 1, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        std::uint32_t ref = 0;
        bool valid = false;
        // Takes either the bare reference or an object with a ref property, such as the obstacle
        // returned by the add methods. Anything else leaves valid false and gives a failure status
        // instead of an exception.
        if (f.size() > 0) {
            const ValueView argument = f.argument(0);
            if (argument.kind() == ValueKind::Number) {
                valid = validObstacleRef(argument, ref);
            } else if (argument.kind() == ValueKind::Object) {
                ScopedValue inner = readProperty(r, argument, "ref");
                valid = validObstacleRef(inner.view(), ref);
            }
        }
        if (!valid) return NativeValue(statusResult(r, *state, kFailure));
        // Reading the ref property lies between the first check and the use of tileCache, hence
        // the second check.
        rec->requireLive();
        return NativeValue(statusResult(r, *state, rec->tileCache->removeObstacle(ref)));
    });
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return object;
}

} // namespace tovarin::recast_binding::recast_detail
