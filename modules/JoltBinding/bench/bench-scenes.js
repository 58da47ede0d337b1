// Benchmark scenes run unchanged by the npm WASM build (run-wasm.mjs) and the native module
// (jolt_binding_bench); each returns one figure per run. Loaded after tests/scenes/parity-scenes.js,
// whose world it uses.
var benchNow = (typeof performance !== 'undefined' && performance.now) ? function () { return performance.now(); }
                                                                      : function () { return Date.now(); };

// A call-bound loop of `count` calls timed in `slices` parts of equal work, in the one loop the case
// always ran (so that the engines tier it up as before): the whole loop's rate (the case's figure) and
// the median part's, which one part the loaded machine preempted (or a collection, or a compile)
// does not move, with each part's milliseconds. The loop calls partMark(clock, n) when n reaches
// the mark it returned last (0 first), and once more with `count` after the loop. Loops whose
// consecutive calls walk a region take call partIndex(clock, n) in turn, so that each part asks
// every slices-th call of the whole walk.
function partClock(count, slices) {
  return { count: count, slices: slices, per: count / slices, parts: [], at: 0 };
}
function partMark(clock, n) {
  var now = benchNow();
  if (n > 0) clock.parts.push(now - clock.at);
  clock.at = now;
  return n + clock.per;
}
function partIndex(clock, n) {
  return (n % clock.per) * clock.slices + ((n / clock.per) | 0);
}
function partFigures(clock) {
  var parts = clock.parts, total = 0;
  for (var k = 0; k < parts.length; ++k) total += parts[k];
  var times = parts.slice().sort(function (a, b) { return a - b; }), m = times.length;
  var middle = m % 2 ? times[(m - 1) / 2] : (times[m / 2 - 1] + times[m / 2]) / 2;
  return { whole: clock.count / (total / 1000), medianPart: clock.per / (middle / 1000), parts: parts };
}
var benchSlices = 5;

function benchBody(Jolt, jolt, shape, x, y, z, motion, layer) {
  var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(x, y, z), new Jolt.Quat(0, 0, 0, 1), motion, layer);
  var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var body = bodies.CreateBody(cs);
  Jolt.destroy(cs);
  bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
  return body;
}

// 12 levels of 12x12 down to 1x1 boxes: 650 bodies, stepped 120 times.
function pyramidWorld(Jolt, workers) {
  var jolt = makeWorld(Jolt, workers).jolt;
  benchBody(Jolt, jolt, new Jolt.BoxShape(new Jolt.Vec3(50, 0.5, 50), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
  var box = new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null);
  var bodies = [];
  for (var level = 0; level < 12; ++level) {
    var n = 12 - level;
    for (var i = 0; i < n; ++i)
      for (var j = 0; j < n; ++j)
        bodies.push(benchBody(Jolt, jolt, box, i - n / 2 + 0.5, 0.5 + level * 1.0, j - n / 2 + 0.5, Jolt.EMotionType_Dynamic, 1));
  }
  return { jolt: jolt, bodies: bodies };
}

var benchCases = {
  pyramidSteps: function (Jolt, workers) {
    var world = pyramidWorld(Jolt, workers);
    var start = benchNow();
    for (var s = 0; s < 120; ++s) world.jolt.Step(1 / 60, 1);
    var seconds = (benchNow() - start) / 1000;
    Jolt.destroy(world.jolt);
    return { name: 'pyramid steps/s (' + (workers ? 'job system' : 'one thread') + ')', value: 120 / seconds };
  },
  rayCasts: function (Jolt) {
    var world = pyramidWorld(Jolt, 0);
    for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
    var system = world.jolt.GetPhysicsSystem();
    var query = system.GetNarrowPhaseQuery();
    var settings = new Jolt.RayCastSettings();
    var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var bf = new Jolt.BodyFilter(), sf = new Jolt.ShapeFilter();
    var collector = new Jolt.CastRayClosestHitCollisionCollector();
    var ray = new Jolt.RRayCast(new Jolt.RVec3(0, 20, 0), new Jolt.Vec3(0, -40, 0));
    var hits = 0, count = 20000;
    var clock = partClock(count, benchSlices), next = 0;
    for (var n = 0; n < count; ++n) {
      if (n === next) next = partMark(clock, n);
      var i = partIndex(clock, n);
      ray.mOrigin = new Jolt.RVec3((i % 100) / 10 - 5, 20, ((i / 100) | 0) % 100 / 10 - 5);
      collector.Reset();
      query.CastRay(ray, settings, collector, bp, ol, bf, sf);
      if (collector.HadHit()) ++hits;
    }
    partMark(clock, count);
    var timed = partFigures(clock);
    Jolt.destroy(world.jolt);
    return { name: 'ray casts/s', value: timed.whole, medianPart: timed.medianPart, parts: timed.parts,
             hits: hits };
  },
  overlapQueries: function (Jolt, workers, queries) {
    var world = pyramidWorld(Jolt, 0);
    for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
    var query = world.jolt.GetPhysicsSystem().GetNarrowPhaseQuery();
    var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var filter = new Jolt.BodyFilterJS();
    var asked = 0;
    filter.ShouldCollide = function () { ++asked; return true; };
    filter.ShouldCollideLocked = function () { return true; };
    var sf = new Jolt.ShapeFilter();
    var collector = new Jolt.CollidePointAnyHitCollisionCollector();
    var hits = 0, count = queries || 10000;
    var clock = partClock(count, benchSlices), next = 0;
    for (var n = 0; n < count; ++n) {
      if (n === next) next = partMark(clock, n);
      var i = partIndex(clock, n);
      collector.Reset();
      query.CollidePoint(new Jolt.RVec3((i % 100) / 10 - 5, 0.5 + (i % 7), ((i / 100) | 0) % 100 / 10 - 5), collector, bp, ol,
                         filter, sf);
      if (collector.HadHit()) ++hits;
    }
    partMark(clock, count);
    var timed = partFigures(clock);
    Jolt.destroy(world.jolt);
    return { name: 'overlap queries/s (script body filter)', value: timed.whole, medianPart: timed.medianPart,
             parts: timed.parts, hits: hits, asked: asked };
  },
  // Shape overlaps with an all-hit collector and a script body filter; `policy` 'inline' makes
  // the native module ask the filter one body at a time (the WASM build always does).
  shapeOverlapQueries: function (Jolt, policy, queries) {
    var world = pyramidWorld(Jolt, 0);
    for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
    var query = world.jolt.GetPhysicsSystem().GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), sf = new Jolt.ShapeFilter();
    var filter = new Jolt.BodyFilterJS();
    var asked = 0;
    filter.ShouldCollide = function () { ++asked; return true; };
    filter.ShouldCollideLocked = function (body) { return Jolt.wrapPointer(body, Jolt.Body).GetMotionType() !== 0; };
    var probe = new Jolt.SphereShape(1.5, null);
    probe.AddRef();
    var settings = new Jolt.CollideShapeSettings(), scale = new Jolt.Vec3(1, 1, 1), offset = new Jolt.RVec3(0, 0, 0);
    var collector = new Jolt.CollideShapeAllHitCollisionCollector();
    var previous = Jolt.__tovarinJoltQueryBatchPolicy ? Jolt.__tovarinJoltQueryBatchPolicy(policy) : null;
    var hits = 0, count = queries || 2000;
    // Parts of 400 consecutive queries: each walks the probe's whole pattern (100 queries) four times.
    var clock = partClock(count, benchSlices), next = 0;
    for (var i = 0; i < count; ++i) {
      if (i === next) next = partMark(clock, i);
      collector.Reset();
      var at = Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3((i % 10) - 5, 1 + (i % 5), ((i / 10) | 0) % 10 - 5));
      query.CollideShape(probe, scale, at, settings, offset, collector, bp, ol, filter, sf);
      hits += collector.mHits.size();
    }
    partMark(clock, count);
    var timed = partFigures(clock);
    if (previous !== null) Jolt.__tovarinJoltQueryBatchPolicy(previous);
    Jolt.destroy(collector);
    Jolt.destroy(world.jolt);
    return { name: 'shape overlap queries/s (script body filter, ' + policy + ')', value: timed.whole,
             medianPart: timed.medianPart, parts: timed.parts, hits: hits, asked: asked };
  },
  // Building the pyramid world from nothing and destroying it: the calls a level load makes. 25
  // set-ups (about 40 ms native, 60 ms WASM), so that one time slice the loaded machine's scheduler
  // gives another process (a few ms) is a small part of the loop on either side.
  worldSetUp: function (Jolt, workers, count) {
    count = count || 25;
    var clock = partClock(count, count);
    for (var i = 0; i < count; ++i) {
      partMark(clock, i);
      Jolt.destroy(pyramidWorld(Jolt, 0).jolt);
    }
    partMark(clock, count);
    var timed = partFigures(clock);
    return { name: 'world set-ups/s (650 bodies)', value: timed.whole, medianPart: timed.medianPart,
             parts: timed.parts };
  },
  positionReads: function (Jolt) {
    var world = pyramidWorld(Jolt, 0);
    var sum = 0, bodies = world.bodies;
    var clock = partClock(200, benchSlices), next = 0;
    for (var r = 0; r < 200; ++r) {
      if (r === next) next = partMark(clock, r);
      for (var i = 0; i < bodies.length; ++i) sum += bodies[i].GetPosition().GetY();
    }
    partMark(clock, 200);
    var timed = partFigures(clock);
    Jolt.destroy(world.jolt);
    // Rounds of reads of every body: the rates are of rounds, given as reads.
    return { name: 'body position reads/s (call-bound)', value: timed.whole * bodies.length,
             medianPart: timed.medianPart * bodies.length, parts: timed.parts, sum: sum };
  }
};

// Where the engine versions part: figures, not timings, of the benchmark's world run with the
// same calls on both builds (run one by name: jolt_binding_bench 1 <case>, run-wasm.mjs <pkg> 1 <case>).
var driftCases = {
  // Contact events of the falling pyramid, reported to a script listener (which steps on one thread).
  pyramidContacts: function (Jolt) {
    var world = pyramidWorld(Jolt, 0);
    var counts = { added: 0, removed: 0 };
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.OnContactAdded = function () { counts.added++; };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () { counts.removed++; };
    world.jolt.GetPhysicsSystem().SetContactListener(listener);
    var track = [];
    for (var s = 0; s < 120; ++s) {
      world.jolt.Step(1 / 60, 1);
      if (s % 30 === 29) track.push([counts.added, counts.removed]);
    }
    world.jolt.GetPhysicsSystem().SetContactListener(null);
    Jolt.destroy(world.jolt);
    return { name: 'pyramid contacts added/removed at steps 30, 60, 90, 120', value: track };
  },
  // The pyramid saved after 10 steps, run 60 more, rewound and run the same 60 again: how far the
  // second run's bodies end from the first run's.
  pyramidRewind: function (Jolt) {
    var world = pyramidWorld(Jolt, 0), system = world.jolt.GetPhysicsSystem();
    for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
    var recorder = new Jolt.StateRecorderImpl();
    system.SaveState(recorder, Jolt.EStateRecorderState_All);
    function positions() { return world.bodies.map(function (b) { var p = b.GetPosition(); return [p.GetX(), p.GetY(), p.GetZ()]; }); }
    for (s = 0; s < 60; ++s) world.jolt.Step(1 / 60, 1);
    var first = positions();
    recorder.Rewind();
    system.RestoreState(recorder);
    for (s = 0; s < 60; ++s) world.jolt.Step(1 / 60, 1);
    var second = positions(), worst = 0, topY = 0;
    for (var i = 0; i < first.length; ++i) {
      worst = Math.max(worst, Math.hypot(first[i][0] - second[i][0], first[i][1] - second[i][1], first[i][2] - second[i][2]));
      topY = Math.max(topY, first[i][1]);
    }
    Jolt.destroy(recorder);
    Jolt.destroy(world.jolt);
    return { name: 'pyramid rewind: largest drift, highest body', value: [worst, topY] };
  },
  // The benchmark's pyramid after its 120 steps: a digest of every body's position and rotation
  // bits, which a change of the engine's build or of its job system must leave as it is, on the
  // calling thread and on any number of workers (run by name with a worker count).
  pyramidEndDigest: function (Jolt, workers) {
    var world = pyramidWorld(Jolt, workers);
    for (var s = 0; s < 120; ++s) world.jolt.Step(1 / 60, 1);
    var f = new Float32Array(7), u = new Uint32Array(f.buffer), h = 0x811c9dc5;
    for (var i = 0; i < world.bodies.length; ++i) {
      var p = world.bodies[i].GetPosition(), q = world.bodies[i].GetRotation();
      f[0] = p.GetX(); f[1] = p.GetY(); f[2] = p.GetZ(); f[3] = q.GetX(); f[4] = q.GetY(); f[5] = q.GetZ(); f[6] = q.GetW();
      for (var k = 0; k < 7; ++k) h = Math.imul(h ^ u[k], 16777619) >>> 0;
    }
    Jolt.destroy(world.jolt);
    return { name: 'pyramid end digest (' + (workers || 0) + ' workers)', value: h.toString(16) };
  }
};

function benchRun(Jolt, workers) {
  return [benchCases.pyramidSteps(Jolt, 0), benchCases.pyramidSteps(Jolt, workers),
          benchCases.rayCasts(Jolt), benchCases.overlapQueries(Jolt), benchCases.shapeOverlapQueries(Jolt, 'auto'),
          benchCases.shapeOverlapQueries(Jolt, 'inline'), benchCases.positionReads(Jolt), benchCases.worldSetUp(Jolt)];
}
// Microseconds per call of the members a level load makes per body, warm (run by name: the
// value lists creation settings made and destroyed, CreateBody, GetID with DestroyBody, and
// GetPhysicsSystem().GetBodyInterface()).
benchCases.setUpCalls = function (Jolt) {
  var jolt = makeWorld(Jolt, 0).jolt;
  var box = new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null);
  box.AddRef(); // the settings' references alone would end it with the first destroy
  var p = new Jolt.RVec3(0, 0, 0), q = new Jolt.Quat(0, 0, 0, 1);
  var n = 200000, start = benchNow(), i;
  for (i = 0; i < n; ++i) Jolt.destroy(new Jolt.BodyCreationSettings(box, p, q, Jolt.EMotionType_Dynamic, 1));
  var settings = (benchNow() - start) * 1000 / n;
  var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var cs = new Jolt.BodyCreationSettings(box, p, q, Jolt.EMotionType_Dynamic, 1), made = [], m = 5000;
  start = benchNow();
  for (i = 0; i < m; ++i) made.push(bodies.CreateBody(cs));
  var create = (benchNow() - start) * 1000 / m;
  start = benchNow();
  for (i = 0; i < m; ++i) bodies.DestroyBody(made[i].GetID());
  var destroy = (benchNow() - start) * 1000 / m;
  start = benchNow();
  for (i = 0; i < n; ++i) bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var reach = (benchNow() - start) * 1000 / n;
  Jolt.destroy(cs);
  Jolt.destroy(jolt);
  return { name: 'set-up calls, us: settings+destroy, CreateBody, GetID+DestroyBody, GetBodyInterface',
           value: [settings, create, destroy, reach] };
};
// The one-body-at-a-time shape overlaps alone (run by name, for profiling).
benchCases.shapeOverlapQueriesInline = function (Jolt) { return benchCases.shapeOverlapQueries(Jolt, 'inline'); };
// Point overlaps and one-body shape overlaps in loops long enough that the loop's tiering is a
// small part of them (run by name): what the calls cost once the code is optimized.
benchCases.overlapQueriesLong = function (Jolt) { return benchCases.overlapQueries(Jolt, 0, 300000); };
benchCases.shapeOverlapQueriesInlineLong = function (Jolt) { return benchCases.shapeOverlapQueries(Jolt, 'inline', 30000); };
benchCases.shapeOverlapQueriesLong = function (Jolt) { return benchCases.shapeOverlapQueries(Jolt, 'auto', 30000); };
benchCases.worldSetUpLong = function (Jolt) { return benchCases.worldSetUp(Jolt, 0, 200); };
// Microseconds per CreateBody where destroyed bodies lay, as in a game that spawns and despawns
// (5,000 made, destroyed and made again, 40 times; run by name).
benchCases.remadeBodies = function (Jolt) {
  var jolt = makeWorld(Jolt, 0).jolt;
  var box = new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null);
  box.AddRef();
  var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var cs = new Jolt.BodyCreationSettings(box, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
  var m = 5000, rounds = 40, spent = 0, i;
  for (var r = 0; r < rounds; ++r) {
    var made = [], start = benchNow();
    for (i = 0; i < m; ++i) made.push(bodies.CreateBody(cs));
    spent += benchNow() - start;
    for (i = 0; i < m; ++i) bodies.DestroyBody(made[i].GetID());
  }
  Jolt.destroy(cs);
  Jolt.destroy(jolt);
  return { name: 'CreateBody where destroyed bodies lay, us', value: spent * 1000 / (rounds * m) };
};
// Microseconds per object script makes with its constructor and destroys at once (run by name):
// the binding's own cost of an owned wrapper, with an engine object that does next to nothing.
benchCases.ownedObjects = function (Jolt) {
  var n = 300000, start = benchNow();
  for (var i = 0; i < n; ++i) Jolt.destroy(new Jolt.RayCastSettings());
  return { name: 'owned objects made and destroyed, us', value: (benchNow() - start) * 1000 / n };
};
