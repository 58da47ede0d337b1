// Benchmark cases run unchanged by the npm WASM build (run-wasm.mjs) and the native module
// (recast_binding_bench); each returns one figure per run. Loaded after tests/scenes/scenes.js,
// whose geometry it uses.
var benchNow = (typeof performance !== 'undefined' && performance.now) ? function () { return performance.now(); }
                                                                      : function () { return Date.now(); };

function benchRandom(seed) {
  var state = seed >>> 0;
  return function () {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

var benchCases = {
  tileCacheBuild: function (R) {
    var floor = RecastScenes.geometry.floorWithObstacles(), maze = RecastScenes.geometry.maze();
    var start = benchNow();
    for (var i = 0; i < 10; i++) {
      var a = R.generators.generateTileCache(floor.positions, floor.indices, RecastScenes.floorConfig);
      var b = R.generators.generateTileCache(maze.positions, maze.indices, RecastScenes.floorConfig);
      a.tileCache.destroy(); a.navMesh.destroy(); b.tileCache.destroy(); b.navMesh.destroy();
    }
    return {name: 'tile-cache builds/s (floor and maze)', value: 20 / ((benchNow() - start) / 1000)};
  },
  pathQueries: function (R) {
    var geometry = RecastScenes.geometry.floorWithObstacles();
    var built = R.generators.generateTileCache(geometry.positions, geometry.indices, RecastScenes.floorConfig);
    var query = new R.core.NavMeshQuery(built.navMesh);
    var random = benchRandom(17), points = 0;
    var start = benchNow();
    for (var i = 0; i < 10000; i++) {
      var r = query.computePath({x: random() * 19 - 9.5, y: 0, z: random() * 19 - 9.5},
                                {x: random() * 19 - 9.5, y: 0, z: random() * 19 - 9.5});
      points += r.path.length;
    }
    var seconds = (benchNow() - start) / 1000;
    query.destroy(); built.tileCache.destroy(); built.navMesh.destroy();
    if (points === 0) throw new Error('no paths');
    return {name: 'path queries/s (10,000)', value: 10000 / seconds};
  },
  crowdUpdates: function (R) {
    var geometry = RecastScenes.geometry.floorWithObstacles();
    var built = R.generators.generateTileCache(geometry.positions, geometry.indices, RecastScenes.floorConfig);
    var crowd = new R.core.Crowd(built.navMesh, {maxAgents: 60, maxAgentRadius: 0.6});
    var random = benchRandom(5);
    var agents = [];
    for (var i = 0; i < 60; i++) {
      var agent = crowd.addAgent({x: -9 + (i % 6) * 0.9, y: 0, z: -9 + Math.floor(i / 6) * 1.8},
                                 {radius: 0.3, height: 1.8, maxAcceleration: 8, maxSpeed: 3.5, separationWeight: 1.5,
                                  collisionQueryRange: 2, pathOptimizationRange: 6});
      agent.requestMoveTarget({x: random() * 18 - 9, y: 0, z: random() * 18 - 9});
      agents.push(agent);
    }
    var start = benchNow();
    for (var s = 0; s < 600; s++) {
      crowd.update(1 / 60);
      if (s % 120 === 119) agents.forEach(function (a) { a.requestMoveTarget({x: random() * 18 - 9, y: 0, z: random() * 18 - 9}); });
    }
    var seconds = (benchNow() - start) / 1000;
    crowd.destroy(); built.tileCache.destroy(); built.navMesh.destroy();
    return {name: 'crowd updates/s (60 agents)', value: 600 / seconds};
  }
};

function benchRun(R) {
  return Object.keys(benchCases).map(function (name) { return benchCases[name](R); });
}
