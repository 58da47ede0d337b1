// Navigation scenes run the same way in Node 20 against the npm WASM build (record.mjs writes
// expected.json) and in the runtime's realm against the native provider (ParitySceneTests.cpp).
// Each scene takes the module ({core, generators}) and returns plain data.
var RecastScenes = (function () {
  'use strict';

  // The npm build hands statuses, link indices and first links out as signed numbers: compare them as the unsigned words.
  function u32(status) {
    return status === undefined ? null : status >>> 0;
  }

  function Geometry() {
    this.positions = [];
    this.indices = [];
  }
  Geometry.prototype.vertex = function (x, y, z) {
    this.positions.push(x, y, z);
    return this.positions.length / 3 - 1;
  };
  // Corners in the order (x0, z0), (x0, z1), (x1, z1), (x1, z0): the face points up.
  Geometry.prototype.quad = function (a, b, c, d) {
    this.indices.push(a, b, c, a, c, d);
  };
  Geometry.prototype.floor = function (x0, z0, x1, z1, y, cells) {
    var grid = [];
    for (var i = 0; i <= cells; i++) {
      for (var j = 0; j <= cells; j++) {
        grid.push(this.vertex(x0 + (x1 - x0) * i / cells, y, z0 + (z1 - z0) * j / cells));
      }
    }
    var row = cells + 1;
    for (var a = 0; a < cells; a++) {
      for (var b = 0; b < cells; b++) {
        this.quad(grid[a * row + b], grid[a * row + b + 1], grid[(a + 1) * row + b + 1], grid[(a + 1) * row + b]);
      }
    }
  };
  Geometry.prototype.box = function (x0, z0, x1, z1, y0, y1) {
    var b = [this.vertex(x0, y0, z0), this.vertex(x0, y0, z1), this.vertex(x1, y0, z1), this.vertex(x1, y0, z0)];
    var t = [this.vertex(x0, y1, z0), this.vertex(x0, y1, z1), this.vertex(x1, y1, z1), this.vertex(x1, y1, z0)];
    this.quad(t[0], t[1], t[2], t[3]);
    for (var i = 0; i < 4; i++) {
      var j = (i + 1) % 4;
      this.quad(b[i], b[j], t[j], t[i]);
    }
  };
  // A slope rising along +z from (x0, y0, z0) to (x1, y1, z1).
  Geometry.prototype.ramp = function (x0, z0, x1, z1, y0, y1) {
    this.quad(this.vertex(x0, y0, z0), this.vertex(x0, y1, z1), this.vertex(x1, y1, z1), this.vertex(x1, y0, z0));
  };

  function floorWithObstacles() {
    var g = new Geometry();
    g.floor(-10, -10, 10, 10, 0, 4);
    g.box(-4, -4, -2, 4, 0, 1.5);
    g.box(2, -6, 4, -1, 0, 1.5);
    g.box(1, 3, 6, 5, 0, 1.5);
    g.box(-8, 6, -6, 8, 0, 0.3);
    return g;
  }

  function stairsAndRamp() {
    var g = new Geometry();
    g.floor(-8, -8, 8, 8, 0, 2);
    // Twelve steps of 0.15 m up to a platform at 1.8 m.
    for (var i = 0; i < 12; i++) g.box(-6, -6 + i * 0.4, -4, 4, 0, (i + 1) * 0.15);
    g.box(-6, 3.6, 2, 6, 0, 1.8);
    // A ramp back down, about 17 degrees.
    g.ramp(0, -4, 2, 3.6, 0, 1.8);
    return g;
  }

  function maze() {
    var g = new Geometry();
    g.floor(-8, -8, 8, 8, 0, 4);
    // Serpentine walls with the gap at alternating ends.
    for (var k = 0; k < 6; k++) {
      var z = -6 + k * 2.4;
      if (k % 2 === 0) g.box(-8, z, 5.5, z + 0.4, 0, 1.5);
      else g.box(-5.5, z, 8, z + 0.4, 0, 1.5);
    }
    g.box(-1, -4.8, -0.6, -3.9, 0, 1.5);
    return g;
  }

  function links(tile, count) {
    var out = [];
    for (var i = 0; i < count; i++) {
      var link = tile.links(i);
      out.push([link.ref(), u32(link.next()), link.edge(), link.side(), link.bmin(), link.bmax()]);
    }
    return out;
  }

  function structure(mesh) {
    var tiles = [];
    for (var i = 0; i < mesh.getMaxTiles(); i++) {
      var tile = mesh.getTile(i);
      var h = tile.header();
      if (!h) continue;
      var verts = [];
      for (var v = 0; v < 3 * h.vertCount(); v++) verts.push(tile.verts(v));
      var polys = [];
      for (var p = 0; p < h.polyCount(); p++) {
        var poly = tile.polys(p);
        var pv = [], pn = [];
        for (var k = 0; k < poly.vertCount(); k++) {
          pv.push(poly.verts(k));
          pn.push(poly.neis(k));
        }
        polys.push([pv, pn, poly.flags(), poly.areaAndType(), poly.getType(), u32(poly.firstLink())]);
      }
      tiles.push({
        slot: i, salt: tile.salt(), base: mesh.getPolyRefBase(tile),
        header: [h.magic(), h.version(), h.x(), h.y(), h.layer(), h.userId(), h.polyCount(), h.vertCount(),
          h.maxLinkCount(), h.detailMeshCount(), h.detailVertCount(), h.detailTriCount(), h.bvNodeCount(),
          h.offMeshConCount(), h.offMeshBase(), h.walkableHeight(), h.walkableRadius(), h.walkableClimb(),
          h.bvQuantFactor(), h.bmin(0), h.bmin(1), h.bmin(2), h.bmax(0), h.bmax(1), h.bmax(2)],
        verts: verts, polys: polys, links: links(tile, h.maxLinkCount())
      });
    }
    return {maxTiles: mesh.getMaxTiles(), tiles: tiles};
  }

  function vec(v) {
    return [v.x, v.y, v.z];
  }

  function nearest(query, points) {
    return points.map(function (p) {
      var r = query.findNearestPoly({x: p[0], y: p[1], z: p[2]}, {halfExtents: {x: 2, y: 4, z: 2}});
      var c = query.closestPointOnPoly(r.nearestRef, {x: p[0], y: p[1], z: p[2]});
      // Without a polygon the npm build leaves its over-polygon outputs uninitialised.
      var found = r.nearestRef !== 0;
      return [r.success, u32(r.status), r.nearestRef, vec(r.nearestPoint), found ? r.isOverPoly : null,
        c.success, u32(c.status), found ? vec(c.closestPoint) : null, found ? c.isPointOverPoly : null];
    });
  }

  function paths(query, pairs) {
    return pairs.map(function (pair) {
      var r = query.computePath({x: pair[0][0], y: pair[0][1], z: pair[0][2]}, {x: pair[1][0], y: pair[1][1], z: pair[1][2]});
      return r.success ? [true, r.path.map(vec)] : [false, r.error.name, u32(r.error.status)];
    });
  }

  function generate(R, geometry, config) {
    var result = R.generators.generateTileCache(geometry.positions, geometry.indices, config);
    if (!result.success) throw new Error('generateTileCache failed: ' + result.error);
    return result;
  }

  function settle(tileCache, navMesh) {
    var updates = [];
    for (var i = 0; i < 64; i++) {
      var r = tileCache.update(navMesh);
      updates.push([r.success, u32(r.status), r.upToDate]);
      if (r.upToDate) break;
    }
    return updates;
  }

  var floorConfig = {cs: 0.2, ch: 0.2, tileSize: 32, walkableRadius: 2, walkableClimb: 2, walkableHeight: 9,
    maxSimplificationError: 1.3, expectedLayersPerTile: 4, maxObstacles: 32};

  var floorPoints = [[-9, 0, -9], [0, 0, 0], [-3, 2, 0], [5, 0, 5], [9.5, 0, 9.5], [-7, 0.3, 7], [30, 0, 30]];
  var floorPairs = [[[-9, 0, -9], [9, 0, 9]], [[-9, 0, 0], [9, 0, 0]], [[0, 0, -9], [0, 0, 9]],
    [[-7, 0.3, 7], [7, 0, -8]], [[-9, 0, 9], [30, 0, 30]], [[40, 0, 40], [0, 0, 0]]];

  function floorScene(R) {
    var built = generate(R, floorWithObstacles(), floorConfig);
    var mesh = built.navMesh, tileCache = built.tileCache;
    var query = new R.core.NavMeshQuery(mesh);
    var out = {structure: structure(mesh), queries: nearest(query, floorPoints), paths: paths(query, floorPairs)};

    var cylinder = tileCache.addCylinderObstacle({x: 0, y: 0, z: 0}, 1.5, 2);
    var box = tileCache.addBoxObstacle({x: 6, y: 0, z: -7}, {x: 1, y: 1, z: 1.5}, 0.6);
    // The npm build's obstacle refs are pointer objects, the native ones numbers: only the outcome is compared.
    out.obstacles = {added: [cylinder.success, u32(cylinder.status), box.success, u32(box.status)],
      updates: settle(tileCache, mesh)};
    out.blocked = {structure: structure(mesh)};
    out.paths_blocked = paths(query, floorPairs);
    var removed = tileCache.removeObstacle(cylinder.obstacle);
    out.obstacles.removed = [removed.success, u32(removed.status)];
    out.obstacles.updatesAfterRemove = settle(tileCache, mesh);
    out.reopened = {structure: structure(mesh)};
    out.paths_reopened = paths(query, floorPairs);
    query.destroy();
    tileCache.destroy();
    mesh.destroy();
    return out;
  }

  function stairsScene(R) {
    var built = generate(R, stairsAndRamp(), {cs: 0.2, ch: 0.1, tileSize: 24, walkableRadius: 1, walkableClimb: 3,
      walkableHeight: 18, walkableSlopeAngle: 40, expectedLayersPerTile: 4, maxObstacles: 8});
    var query = new R.core.NavMeshQuery(built.navMesh);
    var out = {
      structure: structure(built.navMesh),
      queries: nearest(query, [[-5, 2, 5], [1, 1, 0], [-5, 0.5, -4], [6, 0, 6]]),
      paths: paths(query, [[[-5, 0, -7.5], [-5, 1.8, 5]], [[6, 0, -6], [-2, 1.8, 5]], [[1, 0, -6], [1, 1.8, 5]],
        [[-7, 0, 7], [7, 0, 7]]])
    };
    query.destroy();
    built.tileCache.destroy();
    built.navMesh.destroy();
    return out;
  }

  function mazeScene(R) {
    var built = generate(R, maze(), {cs: 0.2, ch: 0.2, tileSize: 32, walkableRadius: 1, walkableClimb: 2,
      walkableHeight: 9, expectedLayersPerTile: 2, maxObstacles: 16});
    var mesh = built.navMesh;
    var query = new R.core.NavMeshQuery(mesh);
    var out = {
      structure: structure(mesh),
      paths: paths(query, [[[-7, 0, -7.5], [7, 0, 7.5]], [[7, 0, -7], [-7, 0, 7.5]], [[0, 0, -7], [0, 0, -5]]])
    };
    query.destroy();
    built.tileCache.destroy();
    mesh.destroy();
    return out;
  }

  function crowdScene(R) {
    var built = generate(R, floorWithObstacles(), floorConfig);
    var mesh = built.navMesh;
    var crowd = new R.core.Crowd(mesh, {maxAgents: 60, maxAgentRadius: 0.6});
    var agents = [];
    for (var i = 0; i < 60; i++) {
      var row = Math.floor(i / 6), col = i % 6;
      var agent = crowd.addAgent({x: -9 + col * 0.9, y: 0, z: -9 + row * 1.8}, {
        radius: 0.3 + (i % 3) * 0.05, height: 1.8, maxAcceleration: 8, maxSpeed: 3 + (i % 4) * 0.25,
        collisionQueryRange: 2, pathOptimizationRange: 6, separationWeight: 1.5, updateFlags: 7,
        obstacleAvoidanceType: 0, queryFilterType: 0
      });
      agent.requestMoveTarget({x: 8.5 - col * 0.5, y: 0, z: 9 - row * 1.7});
      agents.push(agent);
    }
    var out = {active: crowd.getActiveAgentCount(), frames: []};
    for (var step = 1; step <= 150; step++) {
      crowd.update(1 / 60);
      if (step % 30 === 0) {
        out.frames.push(agents.map(function (a) {
          return [vec(a.position()), vec(a.velocity()), a.state(), a.corners().length];
        }));
      }
    }
    // Fixed steps from elapsed time, with the interpolated positions following.
    for (var k = 0; k < 6; k++) crowd.update(1 / 60, 0.037);
    out.interpolated = agents.map(function (a) { return [vec(a.interpolatedPosition), vec(a.position())]; });
    crowd.destroy();
    built.tileCache.destroy();
    mesh.destroy();
    return out;
  }

  var scenes = {floor: floorScene, stairs: stairsScene, maze: mazeScene, crowd: crowdScene};
  return {
    geometry: {floorWithObstacles: floorWithObstacles, stairsAndRamp: stairsAndRamp, maze: maze},
    floorConfig: floorConfig,
    names: Object.keys(scenes),
    run: function (name, R) { return scenes[name](R); }
  };
})();
