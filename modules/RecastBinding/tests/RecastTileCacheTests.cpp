// Tile caches and obstacles, tile-cache generation's argument and failure rules, and the FastLZ
// compressor's room for the smallest layers.
#include "RecastTestRealm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding::testing {
namespace {

// Drives tile caches through scripts evaluated in a JavaScript realm and compares each completion
// value or error text with an exact string. Every TEST_F gets its own fixture, so its own realm,
// and SetUp leaves a built scene and a few helper functions there as globals. Those globals
// persist from one script to the next within a test, so the order of the cases matters, and a test
// may destroy the tile cache or replace a constructor without affecting its neighbours. The FastLZ
// test at the end needs no realm and calls the size bound and the compressor directly.
class RecastTileCache : public ::testing::Test {
protected:
    void SetUp() override {
        // settle() updates the tile cache until it reports being up to date and gives the number
        // of updates, or -1 after 20, so callers test for a value above 0. through() counts the
        // points of a path along z = -1.5, just beside the fixture's box, whose near side is at z
        // = -1. A straight walk has 2 points, start and end, and a detour adds corners.
        realm.run("var built = Fixture.build(), mesh = built.navMesh, tc = built.tileCache, "
                  "query = new Recast.core.NavMeshQuery(mesh); "
                  "function json(v) { return JSON.stringify(v); } "
                  "function settle() { for (var i = 0; i < 20; i++) if (tc.update(mesh).upToDate) return i + 1; return -1; } "
                  "function through() { return query.computePath({x: -4, y: 0, z: -1.5}, {x: 4, y: 0, z: -1.5}).path.length; } 0");
    }
    void expectAll(const std::vector<Case>& cases) { expectRuns(realm, cases); }
    RecastTestRealm realm;
};

// An obstacle changes paths only once updates have rebuilt the tiles it touches, so each add or
// remove is followed by settle() before through() is compared with the count taken on the open
// floor.
TEST_F(RecastTileCache, ObstaclesRebuildTheTilesAndLeaveWhenRemoved) {
    // The cases form one sequence sharing open, position, added and box. The returned obstacle
    // keeps the caller's own position and halfExtents objects, but its numbers are rounded to
    // float: 0.8 reads back as Math.fround(0.8), and a null angle as 0. Setting position.x to 9
    // therefore shows in box.obstacle.position, yet the path still detours afterwards, so the
    // obstacle stays where it was added. removeObstacle takes either the obstacle object or its
    // bare ref. Status 1073741824 is Detour's success bit, 1 << 30.
    expectAll({
        {"Object.keys(tc).join()", "update,addCylinderObstacle,addBoxObstacle,removeObstacle,destroy"},
        {"json(tc.update(mesh))", R"({"success":true,"status":1073741824,"upToDate":true})"},
        {"var open = through(); open", "2"},
        {"var position = {x: 0, y: 0, z: -1.5}; var added = tc.addCylinderObstacle(position, 0.8, 2); "
         "[added.success, added.status, Object.keys(added.obstacle).join(), added.obstacle.type, "
         "typeof added.obstacle.ref, added.obstacle.position === position, added.obstacle.radius === Math.fround(0.8)].join(' ')",
         "true 1073741824 type,ref,position,radius,height cylinder number true true"},
        {"settle() > 0 && through() > open", "true"},
        {"json(tc.removeObstacle(added.obstacle))", R"({"success":true,"status":1073741824})"},
        {"settle() > 0 && through() === open", "true"},
        {"var half = {x: 0.5, y: 1, z: 0.5}; var box = tc.addBoxObstacle(position, half, null); "
         "[box.obstacle.type, box.obstacle.angle, box.obstacle.halfExtents === half, Object.keys(box.obstacle).join()].join(' ')",
         "box 0 true type,ref,position,halfExtents,angle"},
        {"position.x = 9; box.obstacle.position.x", "9"},
        {"settle() > 0 && through() > open", "true"},
        {"tc.removeObstacle(box.obstacle.ref).success && settle() > 0 && through() === open", "true"},
        {"tc.addBoxObstacle({x: 0, y: 0, z: 0}, {x: 1, y: 1, z: 1}, 0.5).obstacle.angle === Math.fround(0.5)", "true"},
    });
}

TEST_F(RecastTileCache, UnusableObstacleReferencesNeverReachTheTileCache) {
    // Strings are not converted to numbers, whether given directly or as an object's ref. The last
    // entry is empty, so its script calls removeObstacle() with no argument at all.
    for (const char* value : {"4294967295", "1.5", "-1", "NaN", "'1'", "({ref: '1'})", "({})", "null", "Infinity", ""}) {
        // A bad reference gives a result object, not an exception; status 2147483648 is Detour's
        // failure bit, 1 << 31.
        EXPECT_EQ(realm.run(std::string("json(tc.removeObstacle(") + value + "))"),
                  R"({"success":false,"status":2147483648})")
            << value;
    }
}

TEST_F(RecastTileCache, ArgumentCountsAndTheTombstone) {
    // The destroying case has to come last, since the ones before it need a live tile cache. It
    // also shows that a second destroy() is harmless, and that the destroyed state is checked
    // before the arguments: update() without a mesh now raises the tombstone error, where the
    // first case got the missing NavMesh error.
    const std::vector<Case> errors = {
        {"tc.update()", "TypeError: recast-navigation: tileCache.update requires a NavMesh"},
        {"tc.update({})", "TypeError: recast-navigation: tileCache.update requires a NavMesh created by this provider"},
        {"tc.addCylinderObstacle({x: 0, y: 0, z: 0}, 1)",
         "TypeError: recast-navigation: addCylinderObstacle requires position, radius, height"},
        {"tc.addBoxObstacle({x: 0, y: 0, z: 0})", "TypeError: recast-navigation: addBoxObstacle requires position and halfExtents"},
        {"tc.addCylinderObstacle({x: 0, y: 0, z: 0}, Symbol(), 1)", "TypeError: Cannot convert a Symbol value to a number"},
        {"tc.destroy(); tc.destroy(); tc.update()",
         "InvalidStateError: recast-navigation: TileCache was destroyed; the native provider tombstones use-after-destroy "
         "instead of reading freed memory"},
    };
    expectErrors(realm, errors);
    // The mesh the tile cache built stays usable after the cache goes.
    EXPECT_EQ(realm.run("through()"), "2");
}

TEST_F(RecastTileCache, GenerationFailuresAreResultsWithBothRecordsReleased) {
    // Nine numbers make three vertices, a single triangle, so 0 to 2 are the valid indices.
    const std::string quad = "[0, 0, 0, 0, 0, 4, 4, 0, 4]";
    // Whether bounds are given decides how far bad input gets. Index 3 without bounds already
    // fails at initialization, while with bounds the run reaches the index check and names the
    // index. Indices are read as signed 32-bit values, so 4294967295 is reported as -1. A failed
    // result holds empty navMesh and tileCache values, which join() prints as nothing, hence the
    // run of spaces; a successful one has no error key and lists its keys in another order. A
    // leftover index after the last whole triangle, as in [0, 1, 2, 0], does not fail the build.
    const std::vector<Case> cases = {
        {"Recast.generators.generateTileCache([], []).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache([], [], {bounds: [[0, 0, 0], [4, 1, 4]]}).error",
         "Failed to build chunky triangle mesh"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 3]).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 3], {bounds: [[0, 0, 0], [4, 1, 4]]}).error",
         "Index 3 is outside the 3 vertices supplied to generateTileCache"},
        {"Recast.generators.generateTileCache(" + quad + ", new Uint32Array([0, 1, 4294967295]), {bounds: [[0, 0, 0], [4, 1, 4]]}).error",
         "Index -1 is outside the 3 vertices supplied to generateTileCache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {tileSize: 0}).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {tileSize: -8}).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {tileSize: NaN}).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {maxObstacles: 0}).error", "Failed to initialize tile cache"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {bounds: [[0, 0, 0], [4, 1]]}).error",
         "Failed to initialize tile cache"},
        {"var r = Recast.generators.generateTileCache([], []); "
         "[Object.keys(r).join(), r.navMesh, r.tileCache, json(r.intermediates)].join(' ')",
         R"(success,navMesh,tileCache,intermediates,error   {"type":"tilecache","tileIntermediates":[]})"},
        {"var r = Recast.generators.generateTileCache(" + quad + ", [0, 1, 2]); [r.success, Object.keys(r).join()].join(' ')",
         "true success,tileCache,navMesh,intermediates"},
        // A bare ArrayBuffer and a DataView read as no vertices.
        {"Recast.generators.generateTileCache(new ArrayBuffer(36), [0, 1, 2], {bounds: [[0, 0, 0], [4, 1, 4]]}).error",
         "Index 0 is outside the 0 vertices supplied to generateTileCache"},
        {"Recast.generators.generateTileCache(new DataView(new ArrayBuffer(36)), [0, 1, 2], {bounds: [[0, 0, 0], [4, 1, 4]]}).error",
         "Index 0 is outside the 0 vertices supplied to generateTileCache"},
        // Typed arrays of every element kind, and array-likes, read as numbers.
        {"Recast.generators.generateTileCache(new Float64Array(" + quad + "), new Uint8Array([0, 1, 2])).success", "true"},
        {"Recast.generators.generateTileCache(new Int16Array(" + quad + "), new Int32Array([0, 1, 2])).success", "true"},
        {"Recast.generators.generateTileCache({length: 9, 0: 0, 1: 0, 2: 0, 3: 0, 4: 0, 5: 4, 6: 4, 7: 0, 8: 4}, {length: 3, 0: 0, 1: 1, 2: 2}).success", "true"},
        {"Recast.generators.generateTileCache(" + quad + ", [0, 1, 2, 0]).success", "true"},
    };
    expectRuns(realm, cases);
    // A bound that is not a sequence throws, unlike the two-number bound [4, 1] above, which comes
    // back as a failed result.
    EXPECT_EQ(realm.error("Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {bounds: [0, [4, 1, 4]]})"),
              "TypeError: recast-navigation: generateTileCache bounds[0] must be a three-number sequence; received the "
              "number 0.000000");
    // A string is refused too, although it has a length, and the message names the position of the
    // offending bound.
    EXPECT_EQ(realm.error("Recast.generators.generateTileCache(" + quad + ", [0, 1, 2], {bounds: [[0, 0, 0], 'x']})"),
              "TypeError: recast-navigation: generateTileCache bounds[1] must be a three-number sequence; received a string");
}

// The conversions captured the realm's constructors when the module was made: later changes to
// the globals leave geometry reading alone.
TEST_F(RecastTileCache, GeometryReadingKeepsTheConstructorsCapturedAtSetUp) {
    // The typed array is made before the globals are replaced, because the script could not make
    // one afterwards. Calling a replaced constructor would throw, and an instanceof test against
    // it would no longer recognise the arrays. Array literals don't look up the global Array, so
    // [0, 1, 2] is still a real array.
    EXPECT_EQ(realm.run("var positions = new Float32Array([0, 0, 0, 0, 0, 4, 4, 0, 4]); "
                        "Float32Array = function () { throw new Error('replaced'); }; Array = Float32Array; "
                        "[Recast.generators.generateTileCache(positions, {length: 3, 0: 0, 1: 1, 2: 2}).success, "
                        "Recast.generators.generateTileCache(positions, [0, 1, 2]).success].join()"),
              "true,true");
}

TEST_F(RecastTileCache, ConfigurationGettersRunInTableOrder) {
    // Each getter records its name and returns undefined, so the build succeeds on defaults while
    // the list shows both the order and that every option is read exactly once. The left operand
    // of + is evaluated first, so the list is complete before it is joined.
    EXPECT_EQ(realm.run("var seen = [], config = {}; "
                        "['borderSize','tileSize','cs','ch','walkableSlopeAngle','walkableHeight','walkableClimb','walkableRadius',"
                        "'maxEdgeLen','maxSimplificationError','minRegionArea','mergeRegionArea','maxVertsPerPoly','detailSampleDist',"
                        "'detailSampleMaxError','expectedLayersPerTile','maxObstacles','bounds'].forEach(function (k) { "
                        "Object.defineProperty(config, k, {get: function () { seen.push(k); return undefined; }}); }); "
                        "Recast.generators.generateTileCache(Fixture.positions, Fixture.indices, config).success + ' ' + seen.join()"),
              "true borderSize,tileSize,cs,ch,walkableSlopeAngle,walkableHeight,walkableClimb,walkableRadius,maxEdgeLen,"
              "maxSimplificationError,minRegionArea,mergeRegionArea,maxVertsPerPoly,detailSampleDist,detailSampleMaxError,"
              "expectedLayersPerTile,maxObstacles,bounds");
    // An exception from a getter reaches the caller unchanged instead of becoming the error text
    // of a failed result.
    EXPECT_EQ(realm.error("Recast.generators.generateTileCache(Fixture.positions, Fixture.indices, "
                          "{get cs() { throw new RangeError('no cs'); }})"),
              "RangeError: no cs");
}

// FastLZ writes up to 5% past its input and needs at least 66 bytes of room: the compressor's
// reserve covers both, so even one-byte layers fit (the heap buffers are exactly that large).
TEST(RecastFastLz, TheReservedRoomHoldsEveryCompressionOfSmallAndIncompressibleInput) {
    // Up to 62 bytes the 66-byte minimum decides: 62 plus 5% is 65.1, which rounds up to 66.
    // Beyond that the 5% decides, and fractions round up: 100 gives 105, while 101 gives 106.05
    // and so 107.
    EXPECT_EQ(detail::fastLzMaxCompressedSize(1), 66);
    EXPECT_EQ(detail::fastLzMaxCompressedSize(62), 66);
    EXPECT_EQ(detail::fastLzMaxCompressedSize(100), 105);
    EXPECT_EQ(detail::fastLzMaxCompressedSize(101), 107);
    // The fixed seed gives the same bytes on every run, so a failing size can be reproduced.
    std::mt19937 random(7);
    // The sizes run across the point where the bound changes from the fixed minimum to the 5%
    // margin.
    for (int size = 1; size <= 400; ++size) {
        std::vector<unsigned char> input(static_cast<std::size_t>(size));
        for (auto& byte : input) byte = static_cast<unsigned char>(random());
        const int room = detail::fastLzMaxCompressedSize(size);
        const auto output = std::make_unique<unsigned char[]>(static_cast<std::size_t>(room));
        // The compressor is not told how large the output buffer is, so the reserve computed above
        // is the only thing that keeps its writes inside.
        const int written = detail::fastLzCompress(input.data(), size, output.get());
        EXPECT_GT(written, 0) << size;
        EXPECT_LE(written, room) << size;
    }
}

} // namespace
} // namespace tovarin::recast_binding::testing
