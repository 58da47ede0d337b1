// Navigation calls at the package's limits, run the same way in Node 20 against the npm WASM build
// (record.mjs --limits writes limit-expected.json) and in the runtime's realm, each in a child
// process (LimitSceneTests.cpp): tile-cache configurations the library cannot build, and a crowd
// agent far larger than its crowd. Each outcome is the call's result or the name of its error.
var RecastLimitScenes = (function () {
  'use strict';

  function floorWithBox() {
    var positions = [], indices = [];
    function v(x, y, z) { positions.push(x, y, z); return positions.length / 3 - 1; }
    function quad(a, b, c, d) { indices.push(a, b, c, a, c, d); }
    quad(v(-5, 0, -5), v(-5, 0, 5), v(5, 0, 5), v(5, 0, -5));
    var b = [v(-1, 0, -1), v(-1, 0, 1), v(1, 0, 1), v(1, 0, -1)], t = [v(-1, 1, -1), v(-1, 1, 1), v(1, 1, 1), v(1, 1, -1)];
    quad(t[0], t[1], t[2], t[3]);
    for (var i = 0; i < 4; i++) quad(b[i], b[(i + 1) % 4], t[(i + 1) % 4], t[i]);
    return {positions: positions, indices: indices};
  }

  function outcome(call) {
    try {
      var result = call();
      return result && typeof result === 'object' && 'success' in result
        ? {success: result.success, error: result.error === undefined ? null : result.error} : {value: result};
    } catch (e) {
      return {threw: e.name};
    }
  }

  var configs = {
    cellsOfNoSize: {cs: 0},
    billionObstacles: {maxObstacles: 1e9},
    boundsOfAMillion: {bounds: [[-1e6, -1e6, -1e6], [1e6, 1e6, 1e6]]},
    boundsOf1e30: {bounds: [[-1e30, -1e30, -1e30], [1e30, 1e30, 1e30]]},
    tilesOfOneCell: {tileSize: 1},
    tilesOfTwoCells: {tileSize: 2},
    tilesOfThreeCells: {tileSize: 3}
  };

  function tileCache(name, R) {
    var g = floorWithBox();
    return outcome(function () { return R.generators.generateTileCache(g.positions, g.indices, configs[name]); });
  }

  // An agent of radius 10^9 in a crowd made for agents of 0.6 m, then a crowd update.
  function hugeAgent(R) {
    var g = floorWithBox();
    var mesh = R.generators.generateTileCache(g.positions, g.indices, {}).navMesh;
    var crowd = new R.core.Crowd(mesh, {maxAgents: 4, maxAgentRadius: 0.6});
    var small = crowd.addAgent({x: 2, y: 0, z: 2}, {radius: 0.5});
    var out = {
      add: outcome(function () { crowd.addAgent({x: 0, y: 0, z: 0}, {radius: 1e9}); return 'added'; }),
      grow: outcome(function () { small.updateParameters({radius: 1e9}); crowd.update(1 / 60); return 'updated'; }),
      hugeCrowd: outcome(function () { new R.core.Crowd(mesh, {maxAgents: 4, maxAgentRadius: 1e9}); return 'made'; })
    };
    out.after = outcome(function () { crowd.update(1 / 60); return crowd.getAgentCount(); });
    return out;
  }

  // Obstacles at non-finite places, of non-finite sizes and of a radius spanning a billion tiles,
  // then tile-cache updates.
  function nonFiniteObstacles(R) {
    var g = floorWithBox();
    var built = R.generators.generateTileCache(g.positions, g.indices, {});
    var cache = built.tileCache, mesh = built.navMesh;
    var out = {
      nanCylinder: outcome(function () { return cache.addCylinderObstacle({x: NaN, y: 0, z: 0}, 1, 1); }),
      infiniteBox: outcome(function () {
        return cache.addBoxObstacle({x: 0, y: 0, z: 0}, {x: Infinity, y: 1, z: Infinity}, 0);
      }),
      infiniteRadius: outcome(function () { return cache.addCylinderObstacle({x: 1, y: 0, z: 1}, Infinity, 1); }),
      hugeRadius: outcome(function () { return cache.addCylinderObstacle({x: 1, y: 0, z: 1}, 1e9, 1); })
    };
    out.update = outcome(function () {
      for (var i = 0; i < 8; i++) cache.update(mesh);
      return 'updated';
    });
    return out;
  }

  // A crowd of ten million agents.
  function millionsOfAgents(R) {
    var g = floorWithBox();
    var mesh = R.generators.generateTileCache(g.positions, g.indices, {}).navMesh;
    return outcome(function () { new R.core.Crowd(mesh, {maxAgents: 1e7, maxAgentRadius: 0.6}); return 'made'; });
  }

  var scenes = {hugeAgent: hugeAgent, nonFiniteObstacles: nonFiniteObstacles, millionsOfAgents: millionsOfAgents};
  Object.keys(configs).forEach(function (name) { scenes[name] = function (R) { return tileCache(name, R); }; });
  return {
    names: Object.keys(scenes),
    // The package's build runs these for ever: they are not recorded.
    unrecordable: ['hugeAgent', 'nonFiniteObstacles'],
    run: function (name, R) { return scenes[name](R); }
  };
})();
