// Queries, navigation meshes and their tile views: construction rules, Detour's answers in result
// objects, conversions of indices and references, the path buffer bounds and the tombstones.
#include "RecastTestRealm.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding::testing {
namespace {

// These are the messages for an object that was destroyed itself. A query whose mesh was destroyed
// gives a different text, spelled out where it is tested.
const std::string kQueryTombstone = tombstone("NavMeshQuery");
const std::string kMeshTombstone = tombstone("NavMesh");

// The built object stays in a script variable because the obstacle test needs its tile cache
// besides the mesh. The query borrows the mesh, so destroying the mesh also disables the query.
class RecastQuery : public ::testing::Test {
protected:
    void SetUp() override {
        realm.run("var built = Fixture.build(), mesh = built.navMesh, query = new Recast.core.NavMeshQuery(mesh); "
                  "function json(v) { return JSON.stringify(v); } 0");
    }
    RecastTestRealm realm;
};

TEST_F(RecastQuery, ConstructionReadsItsOptionsAndRefusesWhatDetourCannotHold) {
    // The node limit is 65535: one more makes Detour's init fail, as do 0 and NaN. Null options
    // count as no options, but a null defaultQueryFilter counts as a filter that was given and is
    // refused; only undefined is taken as absent.
    const std::vector<Case> cases = {
        {"Recast.core.NavMeshQuery()", "TypeError: recast-navigation: new NavMeshQuery(navMesh)"},
        {"Recast.core.NavMeshQuery(mesh, null)", "no error"},
        {"Recast.core.NavMeshQuery(mesh, {maxNodes: 65535})", "no error"},
        {"Recast.core.NavMeshQuery(mesh, {maxNodes: 65536})", "OperationError: recast-navigation: dtNavMeshQuery::init failed"},
        {"Recast.core.NavMeshQuery(mesh, {maxNodes: 0})", "OperationError: recast-navigation: dtNavMeshQuery::init failed"},
        {"Recast.core.NavMeshQuery(mesh, {maxNodes: NaN})", "OperationError: recast-navigation: dtNavMeshQuery::init failed"},
        {"Recast.core.NavMeshQuery(mesh, {defaultQueryFilter: null})",
         "NotSupportedError: recast-navigation: defaultQueryFilter is not implemented by the native provider yet"},
        {"Recast.core.NavMeshQuery(mesh, {defaultQueryFilter: undefined})", "no error"},
    };
    expectErrors(realm, cases);
    // The constructor option doesn't change the half extents: 3 was passed and the property still
    // reads 1. Script changes them by assigning the property.
    EXPECT_EQ(realm.run("json(Recast.core.NavMeshQuery(mesh, {defaultQueryHalfExtents: {x: 3, y: 3, z: 3}})"
                        ".defaultQueryHalfExtents)"),
              R"({"x":1,"y":1,"z":1})");
    EXPECT_EQ(realm.run("Object.keys(query).join()"),
              "defaultQueryHalfExtents,findNearestPoly,closestPointOnPoly,computePath,destroy");
    EXPECT_EQ(realm.run("[query.findNearestPoly.length, query.closestPointOnPoly.length, query.computePath.length].join()"),
              "2,2,3");
}

TEST_F(RecastQuery, NearestPolygonsAndClosestPointsReportDetourStatuses) {
    // 1073741824 is Detour's success bit, 1 << 30. 2147483656 is the failure bit, 1 << 31, plus 8
    // for an invalid parameter. Finding no polygon is a success with nearestRef 0, so callers must
    // check the reference too. At height 4 the default half extent of 1 misses the mesh and 5
    // reaches it. The assignment to the property lasts, so the final case shows that extents in
    // the options win over it.
    const std::vector<Case> cases = {
        {"json(query.findNearestPoly({x: 40, y: 0, z: 40}))",
         R"({"success":true,"status":1073741824,"nearestRef":0,"nearestPoint":{"x":0,"y":0,"z":0},"isOverPoly":false})"},
        {"var r = query.findNearestPoly({x: NaN, y: 0, z: 0}); [r.success, r.status, r.nearestRef].join()",
         "false,2147483656,0"},
        {"var r = query.findNearestPoly({x: -4, y: 0, z: -4}); [r.success, r.nearestRef > 0, r.isOverPoly].join()",
         "true,true,true"},
        {"json(query.closestPointOnPoly(0, {x: 1, y: 0, z: 1}))",
         R"({"success":false,"status":2147483656,"closestPoint":{"x":0,"y":0,"z":0},"isPointOverPoly":false})"},
        // Half extents from the query's property, read anew each call, and from the options.
        {"query.findNearestPoly({x: 0, y: 4, z: -4}).nearestRef", "0"},
        {"query.findNearestPoly({x: 0, y: 4, z: -4}, {halfExtents: {x: 5, y: 5, z: 5}}).nearestRef > 0", "true"},
        {"query.findNearestPoly({x: 0, y: 4, z: -4}, {halfExtents: 5}).nearestRef", "0"},
        {"query.defaultQueryHalfExtents = {x: 5, y: 5, z: 5}; query.findNearestPoly({x: 0, y: 4, z: -4}).nearestRef > 0",
         "true"},
        {"query.findNearestPoly({x: 0, y: 4, z: -4}, {halfExtents: {x: 1, y: 1, z: 1}}).nearestRef", "0"},
    };
    expectRuns(realm, cases);
    EXPECT_EQ(realm.error("query.findNearestPoly()"), "TypeError: recast-navigation: findNearestPoly requires a position");
    EXPECT_EQ(realm.error("query.closestPointOnPoly(1)"), "Error: JavaScript argument index is out of range");
    // As in the constructor, a null filter counts as given and only undefined as absent.
    EXPECT_EQ(realm.error("query.findNearestPoly({x: 0, y: 0, z: 0}, {filter: null})"),
              "NotSupportedError: recast-navigation: custom QueryFilter options are not implemented by the native "
              "provider yet (findNearestPoly)");
    EXPECT_EQ(realm.error("query.findNearestPoly({x: 0, y: 0, z: 0}, {filter: undefined})"), "no error");
}

TEST_F(RecastQuery, PathsGoAroundTheBoxAndFailuresAreNamedResults) {
    // A successful result has no error key at all. More than two points means that the path bends,
    // and the last check keeps each corner out of the square within 1 m of the centre.
    EXPECT_EQ(realm.run("var p = query.computePath({x: -4, y: 0, z: 0}, {x: 4, y: 0, z: 0}); "
                        "[p.success, 'error' in p, p.path.length > 2, json(p.path[0]), "
                        "p.path.every(function (v) { return Math.abs(v.x) >= 1 || Math.abs(v.z) >= 1; })].join(' ')"),
              R"(true false true {"x":-4,"y":0,"z":0} true)");
    // The error name tells which step failed. A start at 40, 40 passes the nearest-polygon step
    // with reference 0 and fails only in findPath, whereas NaN already fails in findNearestPoly. A
    // zero buffer count makes the step that fills that buffer fail. Whatever the reason, path is
    // an empty array, so script can read its length without a check.
    const std::vector<Case> cases = {
        {"json(query.computePath({x: 40, y: 0, z: 40}, {x: 4, y: 0, z: 0}))",
         R"({"success":false,"error":{"name":"findPath unsuccessful","status":2147483656},"path":[]})"},
        {"json(query.computePath({x: NaN, y: 0, z: 0}, {x: 4, y: 0, z: 0}))",
         R"({"success":false,"error":{"name":"findNearestPoly for start position failed","status":2147483656},"path":[]})"},
        {"json(query.computePath({x: -4, y: 0, z: 0}, {x: 4, y: NaN, z: 0}))",
         R"({"success":false,"error":{"name":"findNearestPoly for end position failed","status":2147483656},"path":[]})"},
        {"json(query.computePath({x: -4, y: 0, z: 0}, {x: 4, y: 0, z: 0}, {maxPathPolys: 0}))",
         R"({"success":false,"error":{"name":"findPath unsuccessful","status":2147483656},"path":[]})"},
        {"json(query.computePath({x: -4, y: 0, z: 0}, {x: 4, y: 0, z: 0}, {maxStraightPathPoints: 0}))",
         R"({"success":false,"error":{"name":"findStraightPath unsuccessful","status":2147483656},"path":[]})"},
        // A partial path ends at the closest point of its last polygon.
        {"var p = query.computePath({x: -4, y: 0, z: 0}, {x: 4, y: 0, z: 0}, {maxPathPolys: 1}); [p.success, p.path.length].join()",
         "true,2"},
    };
    expectRuns(realm, cases);
    EXPECT_EQ(realm.error("query.computePath({x: 0, y: 0, z: 0})"),
              "TypeError: recast-navigation: computePath requires start and end positions");
}

// The buffers are sized from the options, so a huge count is refused instead of allocated; the
// largest counts Detour's node pool can fill still work and give the default's path.
TEST_F(RecastQuery, PathBufferCountsAreBoundedByTheNodeLimit) {
    // The path found with default counts is kept as text, so the run with the largest counts can
    // be compared in one step.
    realm.run("var a = {x: -4, y: 0, z: 0}, b = {x: 4, y: 0, z: 0}; var plain = json(query.computePath(a, b)); 0");
    // Both limits are inclusive. The point limit is one above the polygon limit: 65536 against
    // 65535.
    EXPECT_EQ(realm.run("json(query.computePath(a, b, {maxPathPolys: 65535, maxStraightPathPoints: 65536})) === plain"),
              "true");
    EXPECT_EQ(realm.error("query.computePath(a, b, {maxPathPolys: 2e9})"),
              "RangeError: recast-navigation: maxPathPolys must be at most 65535");
    // One above the limit is enough to be refused, which pins the exact bound; the 2e9 above
    // stands for a count far too large to allocate.
    EXPECT_EQ(realm.error("query.computePath(a, b, {maxStraightPathPoints: 65537})"),
              "RangeError: recast-navigation: maxStraightPathPoints must be at most 65536");
}

TEST_F(RecastQuery, DestroyTombstonesTheQueryAndScriptRunDuringReadsCannotPullItAway) {
    // The getter destroys the query while its position is being read, so the query must be checked
    // after the read, before Detour is called.
    EXPECT_EQ(realm.error("query.findNearestPoly({get x() { query.destroy(); return 0; }, y: 0, z: 0})"), kQueryTombstone);
    EXPECT_EQ(realm.run("String(query.destroy())"), "undefined");
    // These calls lack their arguments too, yet the tombstone is what they report: a destroyed
    // query is noticed before missing arguments.
    EXPECT_EQ(realm.error("query.computePath()"), kQueryTombstone);
    EXPECT_EQ(realm.error("query.closestPointOnPoly()"), kQueryTombstone);
    realm.run("var q2 = new Recast.core.NavMeshQuery(mesh); mesh.destroy(); 0");
    EXPECT_EQ(realm.error("q2.findNearestPoly({x: 0, y: 0, z: 0})"),
              "InvalidStateError: recast-navigation: NavMesh borrowed by this NavMeshQuery was destroyed; the native "
              "provider tombstones use-after-destroy instead of reading freed memory");
    // A query whose mesh is gone can still be released, and releasing it again does nothing.
    EXPECT_EQ(realm.error("q2.destroy(); q2.destroy()"), "no error");
}

// Reuses the query fixture under its own suite name, because the mesh tests need a query to obtain
// valid references.
class RecastNavMesh : public RecastQuery {};

TEST_F(RecastNavMesh, SlotsAndReferencesConvertTheirArguments) {
    // Indices are truncated, so -0.5 means slot 0, and each getTile call makes a new view object.
    // Reference parts wrap to unsigned 32 bits: -1 gives 4294967295, 4294967301.9 gives 5 and
    // 4294967296 gives 0. With salt and tile 0 the encoded result is just the polygon part, which
    // makes the conversion visible. getPolyRefBase needs only the tile index property, so a plain
    // object carrying it works like a view.
    const std::vector<Case> cases = {
        {"mesh.getMaxTiles()", "16"},
        {"mesh.getTile(-0.5).__tovarinRecastTileIndex", "0"},
        {"mesh.getTile(0) !== mesh.getTile(0)", "true"},
        {"var d = mesh.decodePolyId(mesh.encodePolyId(3, 2, 5)); [d.tileSalt, d.tileIndex, d.tilePolygonIndex].join()",
         "3,2,5"},
        {"mesh.isValidPolyRef(0)", "false"},
        {"mesh.isValidPolyRef(query.findNearestPoly({x: -4, y: 0, z: -4}).nearestRef)", "true"},
        {"mesh.encodePolyId(0, 0, -1)", "4294967295"},
        {"mesh.encodePolyId(0, 0, 4294967301.9)", "5"},
        {"mesh.encodePolyId(0, 0, 4294967296)", "0"},
        {"mesh.getPolyRefBase({__tovarinRecastTileIndex: 0}) === mesh.getPolyRefBase(mesh.getTile(0))", "true"},
        {"var d = mesh.decodePolyId(mesh.getPolyRefBase(mesh.getTile(3))); [d.tileIndex, d.tilePolygonIndex].join()", "3,0"},
    };
    expectRuns(realm, cases);
    // The mesh has 16 slots, so 16 is the first index refused. NaN converts to the smallest signed
    // 32-bit integer, and the message shows that converted number.
    const std::vector<Case> errors = {
        {"mesh.getTile(16)", "RangeError: recast-navigation: tile index 16 is outside [0, getMaxTiles())"},
        {"mesh.getTile(NaN)", "RangeError: recast-navigation: tile index -2147483648 is outside [0, getMaxTiles())"},
        {"mesh.getTile()", "Error: JavaScript argument index is out of range"},
        {"mesh.getPolyRefBase({})", "TypeError: recast-navigation: getPolyRefBase requires a MeshTile from getTile()"},
        {"mesh.getTile(0).polys()", "Error: JavaScript argument index is out of range"},
    };
    expectErrors(realm, errors);
}

TEST_F(RecastNavMesh, TileViewsReadDetourFieldsWithinTheirBounds) {
    // A slot may be empty, and then header() is null, so the test first looks for a slot that
    // holds a tile. A poly view from an empty slot would have no fields to read.
    realm.run("var slot = -1; for (var i = 0; i < mesh.getMaxTiles(); i++) if (mesh.getTile(i).header()) { slot = i; break; } "
              "var tile = mesh.getTile(slot), header = tile.header(), poly = tile.polys(0); 0");
    // The magic number and version 7 are those of Detour's tile format. areaAndType packs the area
    // into the low six bits and the type into the top two, hence the division by 64 and the mask
    // 63. A polygon has room for six vertex indices, and tile.verts counts single coordinates,
    // three for each vertex, so 3 * n - 1 is the last valid index.
    const std::vector<Case> cases = {
        {"slot >= 0", "true"},
        {"[header.magic() === 0x444e4156, header.version()].join()", "true,7"},
        {"header !== tile.header()", "true"},
        {"poly.verts(5) >= 0 && poly.vertCount() <= 6", "true"},
        {"poly.getType() === Math.floor(poly.areaAndType() / 64)", "true"},
        {"[poly.flags(), poly.areaAndType() & 63].join()", "1,0"},
        {"var n = header.vertCount(); typeof tile.verts(3 * n - 1)", "number"},
        {"header.bmin(0) <= header.bmax(0)", "true"},
        {"tile.links(header.maxLinkCount() - 1).edge() >= 0", "true"},
        {"var empty = -1; for (var i = 0; i < mesh.getMaxTiles(); i++) if (!mesh.getTile(i).header()) { empty = i; break; } "
         "empty < 0 || mesh.getTile(empty).header() === null",
         "true"},
    };
    expectRuns(realm, cases);
    // Each bound is probed at the first index outside it: polyCount, 6, 3 * vertCount,
    // maxLinkCount and 3 for a bounds axis. These checks keep script from reading beyond the
    // tile's arrays.
    const std::vector<Case> errors = {
        {"tile.polys(-1).firstLink()", "RangeError: recast-navigation: poly index is outside the tile's polys"},
        {"tile.polys(NaN).firstLink()", "RangeError: recast-navigation: poly index is outside the tile's polys"},
        {"tile.polys(header.polyCount()).flags()", "RangeError: recast-navigation: poly index is outside the tile's polys"},
        {"poly.verts(6)", "RangeError: recast-navigation: poly vert index range"},
        {"poly.verts(-1)", "RangeError: recast-navigation: poly vert index range"},
        {"poly.neis(6)", "RangeError: recast-navigation: poly nei index range"},
        {"tile.verts(3 * header.vertCount())", "RangeError: recast-navigation: tile vert index range"},
        {"tile.links(header.maxLinkCount()).ref()", "RangeError: recast-navigation: link index is outside the tile's links"},
        {"header.bmin(3)", "RangeError: recast-navigation: bmin index out of range"},
        {"header.bmax(-1)", "RangeError: recast-navigation: bmax index out of range"},
    };
    expectErrors(realm, errors);
}

TEST_F(RecastNavMesh, AnObstacleThatEmptiesTheTilesTombstonesTheirHeaders) {
    // The three views are taken while the tile still has data, because the test is about what they
    // report once it is gone.
    realm.run("var header = null, tile, poly; for (var i = 0; i < 16 && !header; i++) { tile = mesh.getTile(i); header = tile.header(); } "
              "poly = tile.polys(0); 0");
    // Each update handles only part of the work, so it is repeated until the cache reports
    // upToDate. The limit of 20 keeps a cache that stays behind from hanging the test.
    realm.run("var tc = built.tileCache; tc.addBoxObstacle({x: 0, y: 0, z: 0}, {x: 8, y: 3, z: 8}); "
              "for (var i = 0; i < 20 && !tc.update(mesh).upToDate; i++) {} 0");
    // Confirms that no slot holds a tile any more; otherwise the checks below could fail for
    // another reason.
    EXPECT_EQ(realm.run("var kept = []; for (var i = 0; i < mesh.getMaxTiles(); i++) if (mesh.getTile(i).header()) kept.push(i); "
                        "kept.length"),
              "0");
    EXPECT_EQ(realm.error("header.polyCount()"),
              "InvalidStateError: recast-navigation: MeshTile header was destroyed; the native provider tombstones "
              "use-after-destroy instead of reading freed memory");
    // The emptied slot has no polygons left, so even index 0 is out of range. The mesh itself is
    // alive, which is why this isn't a tombstone.
    EXPECT_EQ(realm.error("poly.flags()"), "RangeError: recast-navigation: poly index is outside the tile's polys");
    // The salt belongs to the slot and not to the tile data, so the tile view remains readable.
    EXPECT_EQ(realm.run("typeof tile.salt()"), "number");
}

TEST_F(RecastNavMesh, DestroyTombstonesTheMeshAndEveryView) {
    // Searches for a slot with a header, since a null header would make the header checks below
    // throw an ordinary script error.
    realm.run("var tile = mesh.getTile(0), header = null; for (var i = 0; i < 16 && !header; i++) { tile = mesh.getTile(i); header = tile.header(); } 0");
    EXPECT_EQ(realm.run("[String(mesh.destroy()), String(mesh.destroy())].join()"), "undefined,undefined");
    EXPECT_EQ(realm.error("mesh.getMaxTiles()"), kMeshTombstone);
    // decodePolyId checks the mesh before its arguments, but getTile checks for its argument
    // first, as the next line shows.
    EXPECT_EQ(realm.error("mesh.decodePolyId()"), kMeshTombstone);
    EXPECT_EQ(realm.error("mesh.getTile()"), "Error: JavaScript argument index is out of range");
    // The valueOf sets a global flag, which shows the order inside getTile: the index is converted
    // first, then the destroyed mesh is reported.
    EXPECT_EQ(realm.error("globalThis.converted = false; mesh.getTile({valueOf: function () { converted = true; return 0; }})"),
              kMeshTombstone);
    EXPECT_EQ(realm.run("converted"), "true");
    EXPECT_EQ(realm.error("tile.salt()"), kMeshTombstone);
    // The axis is checked before the mesh, so 3 gives a range error even now, while the valid 0
    // reaches the tombstone.
    EXPECT_EQ(realm.error("header.bmin(3)"), "RangeError: recast-navigation: bmin index out of range");
    EXPECT_EQ(realm.error("header.bmin(0)"), kMeshTombstone);
    // Making a polygon view doesn't touch the mesh, so it succeeds; the tombstone appears when a
    // field is read through the view.
    EXPECT_EQ(realm.error("tile.polys(0)"), "no error");
    EXPECT_EQ(realm.error("tile.polys(0).flags()"), kMeshTombstone);
    EXPECT_EQ(realm.error("new Recast.core.NavMeshQuery(mesh)"), kMeshTombstone);
}

} // namespace
} // namespace tovarin::recast_binding::testing
