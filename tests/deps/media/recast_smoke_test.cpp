// Recast builds a navigation mesh from a floor with a box standing in the middle; Detour finds a
// path between opposite corners that bends around the box, and a DetourCrowd agent walks it.
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr float kFloorHalf = 5.f;    // floor spans [-5, 5] in x and z (metres)
constexpr float kBoxHalf = 1.5f;     // box spans [-1.5, 1.5] in x and z
// 1 m against a climb of 0.4 m, so the box top cannot join up with the floor.
constexpr float kBoxHeight = 1.f;    // well above the agent's climb
constexpr float kAgentRadius = 0.3f;
// How close to the box a path may come: the agent radius keeps it away, less the contour
// simplification error.
constexpr float kClearBox = kBoxHalf + 0.1f;

// The straight line from start to goal runs through the centre of the box, so a valid path has to
// bend. Both points lie 1 m inside the floor's edges, clear of the strip that erosion removes.
const float kStart[3] = {-4.f, 0.f, -4.f};
const float kGoal[3] = {4.f, 0.f, 4.f};

struct Geometry {
  std::vector<float> verts;
  std::vector<int> tris;

  // Returns the index of the new vertex, which is what the triangles refer to; each vertex takes
  // three floats.
  int addVertex(float x, float y, float z) {
    verts.insert(verts.end(), {x, y, z});
    return static_cast<int>(verts.size() / 3 - 1);
  }
  // A quad a-b-c-d; Recast takes faces whose normal (b-a)x(c-a) points up as walkable.
  void addQuad(int a, int b, int c, int d) { tris.insert(tris.end(), {a, b, c, a, c, d}); }
};

Geometry floorWithBox() {
  Geometry g;
  const float f = kFloorHalf, b = kBoxHalf, h = kBoxHeight;
  // The calls may run in any order, but each returns its own vertex's index, so the winding holds.
  // For the first triangle (b-a)x(c-a) is (0, 100, 0), pointing up.
  g.addQuad(g.addVertex(-f, 0, -f), g.addVertex(-f, 0, f), g.addVertex(f, 0, f), g.addVertex(f, 0, -f));
  // Box corners, bottom then top, counter-clockwise seen from above.
  const float cx[4] = {-b, -b, b, b}, cz[4] = {-b, b, b, -b};
  int bottom[4], top[4];
  for (int i = 0; i < 4; ++i) {
    bottom[i] = g.addVertex(cx[i], 0, cz[i]);
    top[i] = g.addVertex(cx[i], h, cz[i]);
  }
  // Wound like the floor, so the top counts as walkable too.
  g.addQuad(top[0], top[1], top[2], top[3]);
  for (int i = 0; i < 4; ++i) {
    // Wraps from the last corner back to the first, closing the ring of four walls.
    const int j = (i + 1) % 4;
    g.addQuad(bottom[i], bottom[j], top[j], top[i]);
  }
  return g;
}

// Whether the segment p-q (in the xz plane) touches the square [-half, half]^2 (Liang-Barsky).
bool segmentHitsSquare(const float* p, const float* q, float half) {
  // The part of the segment, as a range of t, that lies inside the sides tested so far. It only
  // ever shrinks.
  float t0 = 0.f, t1 = 1.f;
  const float d[2] = {q[0] - p[0], q[2] - p[2]};
  const float s[2] = {p[0], p[2]};
  for (int axis = 0; axis < 2; ++axis) {
    for (float sign : {-1.f, 1.f}) {
      // Being inside this side means t * denom <= num. For (-4, -4) to (4, 4) and half 1.6, each
      // axis gives 0.3 <= t <= 0.7, so the segment hits.
      const float denom = sign * d[axis];
      const float num = half - sign * s[axis];
      // The segment runs parallel to this side: it is either wholly outside, or the side sets no
      // limit and the division must be skipped.
      if (denom == 0.f) {
        if (num < 0.f) return false;
        continue;
      }
      const float t = num / denom;
      if (denom > 0.f) t1 = std::min(t1, t);
      else t0 = std::max(t0, t);
      if (t0 > t1) return false;
    }
  }
  return true;
}

// Height is ignored, because the mesh surface is quantised to cells and may lie slightly off the
// true floor.
float distanceXZ(const float* a, const float* b) { return std::hypot(a[0] - b[0], a[2] - b[2]); }

// Wraps a library's free function as a stateless unique_ptr deleter, so every early return in the
// build releases what was allocated up to then.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};

// Members are destroyed in reverse order, so the query goes before the mesh it points to. Keep
// them in this order.
struct NavMeshBuild {
  std::unique_ptr<dtNavMesh, Deleter<dtFreeNavMesh>> navMesh;
  std::unique_ptr<dtNavMeshQuery, Deleter<dtFreeNavMeshQuery>> query;
};

// The usual single-tile pipeline: rasterize, filter, regions, contours, polygons, detail, Detour data.
::testing::AssertionResult buildNavMesh(const Geometry& g, NavMeshBuild& out) {
  rcContext ctx(false);
  rcConfig cfg{};
  cfg.cs = 0.1f;
  cfg.ch = 0.1f;
  cfg.walkableSlopeAngle = 45.f;
  // Recast takes these limits in cells: 20 for height, 4 for climb, 3 for radius. Height and
  // radius round up and climb rounds down, so rounding never makes the agent more capable than
  // asked.
  cfg.walkableHeight = static_cast<int>(std::ceil(2.f / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(0.4f / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(kAgentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Region areas are in cells: 64 cells of 0.1 m by 0.1 m are 0.64 square metres.
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  cfg.detailSampleDist = 6.f * cfg.cs;
  cfg.detailSampleMaxError = 1.f * cfg.ch;
  const int nverts = static_cast<int>(g.verts.size() / 3), ntris = static_cast<int>(g.tris.size() / 3);
  rcCalcBounds(g.verts.data(), nverts, cfg.bmin, cfg.bmax);
  // The 10 m by 10 m floor in 0.1 m cells gives a grid of 100 by 100.
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

  std::unique_ptr<rcHeightfield, Deleter<rcFreeHeightField>> solid(rcAllocHeightfield());
  if (!rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return ::testing::AssertionFailure() << "rcCreateHeightfield failed";
  // Everything starts as unwalkable; the marking call changes only the triangles that are flat
  // enough.
  std::vector<unsigned char> areas(ntris, 0);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.verts.data(), nverts, g.tris.data(), ntris, areas.data());
  // Of the 12 triangles, the 8 in the walls are vertical and fail the slope limit. A quad wound
  // the wrong way would show up here as a lower count.
  if (std::count(areas.begin(), areas.end(), RC_WALKABLE_AREA) != 4)
    return ::testing::AssertionFailure() << "expected the floor and box top (4 triangles) to be walkable";
  if (!rcRasterizeTriangles(&ctx, g.verts.data(), nverts, g.tris.data(), areas.data(), ntris, *solid, cfg.walkableClimb))
    return ::testing::AssertionFailure() << "rcRasterizeTriangles failed";
  // The filters work on the rasterized spans and must finish before the compact heightfield is
  // built, since that takes over only spans still marked walkable.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  // The floor quad also runs beneath the box, which has no bottom face. Clearance there is about
  // 10 cells, less than the 20 required, so this filter keeps paths from passing under the box
  // top.
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

  std::unique_ptr<rcCompactHeightfield, Deleter<rcFreeCompactHeightfield>> compact(rcAllocCompactHeightfield());
  // Each stage needs the result of the one before, and || stops at the first failure. Erosion
  // takes 3 cells off every border, so the mesh starts about 0.3 m from the box and a path can
  // treat the agent as a point.
  if (!rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *compact) ||
      !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *compact) || !rcBuildDistanceField(&ctx, *compact) ||
      !rcBuildRegions(&ctx, *compact, 0, cfg.minRegionArea, cfg.mergeRegionArea))
    return ::testing::AssertionFailure() << "building the compact heightfield or its regions failed";
  std::unique_ptr<rcContourSet, Deleter<rcFreeContourSet>> contours(rcAllocContourSet());
  if (!rcBuildContours(&ctx, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours))
    return ::testing::AssertionFailure() << "rcBuildContours failed";
  std::unique_ptr<rcPolyMesh, Deleter<rcFreePolyMesh>> poly(rcAllocPolyMesh());
  if (!rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *poly) || poly->npolys == 0)
    return ::testing::AssertionFailure() << "rcBuildPolyMesh failed or gave no polygons";
  std::unique_ptr<rcPolyMeshDetail, Deleter<rcFreePolyMeshDetail>> detail(rcAllocPolyMeshDetail());
  if (!rcBuildPolyMeshDetail(&ctx, *poly, *compact, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail))
    return ::testing::AssertionFailure() << "rcBuildPolyMeshDetail failed";

  // The default query filter only passes polygons with a flag set.
  for (int i = 0; i < poly->npolys; ++i) poly->flags[i] = poly->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

  dtNavMeshCreateParams params{};
  params.verts = poly->verts;
  params.vertCount = poly->nverts;
  params.polys = poly->polys;
  params.polyAreas = poly->areas;
  params.polyFlags = poly->flags;
  params.polyCount = poly->npolys;
  params.nvp = poly->nvp;
  params.detailMeshes = detail->meshes;
  params.detailVerts = detail->verts;
  params.detailVertsCount = detail->nverts;
  params.detailTris = detail->tris;
  params.detailTriCount = detail->ntris;
  // Detour wants world units, so the rounded cell counts are turned back into metres: 20 * 0.1 is
  // 2 m.
  params.walkableHeight = cfg.walkableHeight * cfg.ch;
  params.walkableRadius = cfg.walkableRadius * cfg.cs;
  params.walkableClimb = cfg.walkableClimb * cfg.ch;
  rcVcopy(params.bmin, poly->bmin);
  rcVcopy(params.bmax, poly->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int dataSize = 0;
  if (!dtCreateNavMeshData(&params, &data, &dataSize))
    return ::testing::AssertionFailure() << "dtCreateNavMeshData failed";

  out.navMesh.reset(dtAllocNavMesh());
  // With DT_TILE_FREE_DATA the mesh owns the data once init succeeds and frees it with the tile.
  // After a failure it is still ours to free.
  if (dtStatusFailed(out.navMesh->init(data, dataSize, DT_TILE_FREE_DATA))) {
    dtFree(data);
    return ::testing::AssertionFailure() << "dtNavMesh::init failed";
  }
  out.query.reset(dtAllocNavMeshQuery());
  if (dtStatusFailed(out.query->init(out.navMesh.get(), 2048)))
    return ::testing::AssertionFailure() << "dtNavMeshQuery::init failed";
  return ::testing::AssertionSuccess();
}

TEST(RecastSmoke, PathAndCrowdAgentGoAroundObstacle) {
  NavMeshBuild nav;
  // The assertion has to stop the test on failure, because the query is dereferenced next.
  ASSERT_TRUE(buildNavMesh(floorWithBox(), nav));
  dtNavMeshQuery& query = *nav.query;
  const dtQueryFilter filter;
  const float halfExtents[3] = {0.5f, 1.f, 0.5f};

  dtPolyRef startRef = 0, goalRef = 0;
  float startPos[3], goalPos[3];
  ASSERT_TRUE(dtStatusSucceed(query.findNearestPoly(kStart, halfExtents, &filter, &startRef, startPos)));
  ASSERT_TRUE(dtStatusSucceed(query.findNearestPoly(kGoal, halfExtents, &filter, &goalRef, goalPos)));
  // findNearestPoly can report success without finding a polygon, leaving the reference at 0, so
  // the status alone proves nothing.
  ASSERT_NE(startRef, 0u);
  ASSERT_NE(goalRef, 0u);
  EXPECT_LT(distanceXZ(startPos, kStart), 0.01f);
  EXPECT_LT(distanceXZ(goalPos, kGoal), 0.01f);

  dtPolyRef corridor[256];
  int corridorSize = 0;
  // findPath also succeeds when it gets only part of the way, ending at the polygon nearest the
  // goal. The partial flag and the last polygon are therefore both checked.
  const dtStatus pathStatus =
      query.findPath(startRef, goalRef, startPos, goalPos, &filter, corridor, &corridorSize, 256);
  ASSERT_TRUE(dtStatusSucceed(pathStatus));
  ASSERT_FALSE(pathStatus & DT_PARTIAL_RESULT) << "the goal was not reached";
  ASSERT_EQ(corridor[corridorSize - 1], goalRef);

  float points[3 * 32];
  unsigned char flags[32];
  int pointCount = 0;
  ASSERT_TRUE(dtStatusSucceed(
      query.findStraightPath(startPos, goalPos, corridor, corridorSize, points, flags, nullptr, &pointCount, 32)));
  // Start, at least one corner of the box, goal.
  ASSERT_GE(pointCount, 3);
  EXPECT_TRUE(flags[0] & DT_STRAIGHTPATH_START);
  EXPECT_TRUE(flags[pointCount - 1] & DT_STRAIGHTPATH_END);
  EXPECT_LT(distanceXZ(&points[3 * (pointCount - 1)], kGoal), 0.01f);
  float length = 0.f;
  for (int i = 0; i + 1 < pointCount; ++i) {
    const float* p = &points[3 * i];
    const float* q = &points[3 * (i + 1)];
    EXPECT_FALSE(segmentHitsSquare(p, q, kClearBox)) << "segment " << i << " crosses the box";
    EXPECT_NEAR(p[1], 0.f, 0.2f) << "point " << i << " left the floor";
    length += distanceXZ(p, q);
  }
  // Around a corner of the box: start -> (1.8, -1.8) -> goal is about 12.4 m against 11.3 straight.
  EXPECT_GT(length, distanceXZ(kStart, kGoal) + 0.8f);
  // Together the bounds accept about 12.1 to 14 m, which leaves room for corners that contour
  // simplification has moved.
  EXPECT_LT(length, 14.f);

  // Declared after nav, so the crowd is destroyed before the mesh it uses.
  std::unique_ptr<dtCrowd, Deleter<dtFreeCrowd>> crowd(dtAllocCrowd());
  ASSERT_TRUE(crowd->init(4, kAgentRadius, nav.navMesh.get()));
  dtCrowdAgentParams agent{};
  agent.radius = kAgentRadius;
  agent.height = 2.f;
  agent.maxAcceleration = 8.f;
  agent.maxSpeed = 3.5f;
  agent.collisionQueryRange = agent.radius * 12.f;
  agent.pathOptimizationRange = agent.radius * 30.f;
  agent.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                      DT_CROWD_OBSTACLE_AVOIDANCE;
  const int index = crowd->addAgent(startPos, &agent);
  ASSERT_GE(index, 0);
  // This only files the request; the path is planned and followed in the update calls below.
  ASSERT_TRUE(crowd->requestMoveTarget(index, goalRef, goalPos));

  const float dt = 0.1f;  // seconds
  float walked = 0.f;
  float previous[3];
  // A copy is needed, because npos is the agent's own storage and changes with each update.
  rcVcopy(previous, crowd->getAgent(index)->npos);
  int steps = 0;
  // At 3.5 m/s the 12.4 m route needs at least 3.6 s, or 36 steps, so 100 steps leave time for
  // speeding up and turning.
  for (; steps < 100 && distanceXZ(crowd->getAgent(index)->npos, goalPos) > 0.3f; ++steps) {
    crowd->update(dt, nullptr);
    const float* now = crowd->getAgent(index)->npos;
    // The whole move is tested, not just its end: a step of up to 0.35 m could otherwise cut a
    // corner unseen.
    ASSERT_FALSE(segmentHitsSquare(previous, now, kClearBox)) << "the agent walked into the box at step " << steps;
    walked += distanceXZ(previous, now);
    rcVcopy(previous, now);
  }
  EXPECT_LT(distanceXZ(crowd->getAgent(index)->npos, goalPos), 0.3f) << "the agent did not arrive in 10 s";
  // It follows the corridor: no shortcut through the box, no long detour, no faster than maxSpeed.
  EXPECT_GT(walked, distanceXZ(kStart, kGoal) + 0.5f);
  // steps counts completed updates, so 36 of them allow at most 12.6 m. The extra centimetre
  // absorbs rounding in the sum.
  EXPECT_LE(walked, agent.maxSpeed * dt * steps + 0.01f);
}

}  // namespace
