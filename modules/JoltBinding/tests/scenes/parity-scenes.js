// Scenes run unchanged against the npm WASM build (recorder) and the native module (tests).
// Each returns plain JSON: numbers rounded by nobody, compared by the caller within tolerances.
var paritySceneNames = ['fallingSphere', 'boxStack', 'rayCasts', 'pointQueries'];

// Also the benchmark's world (bench/bench-scenes.js), with its worker count.
function makeWorld(Jolt, workers) {
  var settings = new Jolt.JoltSettings();
  settings.mMaxWorkerThreads = workers === undefined ? 1 : workers;
  var pairs = new Jolt.ObjectLayerPairFilterTable(2);
  pairs.EnableCollision(0, 1);
  pairs.EnableCollision(1, 1);
  var layers = new Jolt.BroadPhaseLayerInterfaceTable(2, 2);
  layers.MapObjectToBroadPhaseLayer(0, new Jolt.BroadPhaseLayer(0));
  layers.MapObjectToBroadPhaseLayer(1, new Jolt.BroadPhaseLayer(1));
  settings.mObjectLayerPairFilter = pairs;
  settings.mBroadPhaseLayerInterface = layers;
  settings.mObjectVsBroadPhaseLayerFilter = new Jolt.ObjectVsBroadPhaseLayerFilterTable(layers, 2, pairs, 2);
  var jolt = new Jolt.JoltInterface(settings);
  Jolt.destroy(settings);
  var system = jolt.GetPhysicsSystem();
  return { jolt: jolt, system: system, bodies: system.GetBodyInterface() };
}

function addBox(Jolt, world, half, pos, motion, layer) {
  var shape = new Jolt.BoxShape(new Jolt.Vec3(half[0], half[1], half[2]), 0.05, null);
  var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(pos[0], pos[1], pos[2]),
    new Jolt.Quat(0, 0, 0, 1), motion, layer);
  var body = world.bodies.CreateBody(cs);
  Jolt.destroy(cs);
  world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
  return body;
}

function addSphere(Jolt, world, radius, pos, motion, layer) {
  var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(radius, null),
    new Jolt.RVec3(pos[0], pos[1], pos[2]), new Jolt.Quat(0, 0, 0, 1), motion, layer);
  var body = world.bodies.CreateBody(cs);
  Jolt.destroy(cs);
  world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
  return body;
}

// A ball resting just above a floor: the first step brings them into contact.
function ballOnFloor(Jolt) {
  var world = makeWorld(Jolt);
  addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
  return { world: world, ball: addSphere(Jolt, world, 0.5, [0, 0.6, 0], Jolt.EMotionType_Dynamic, 1) };
}

function position(body) {
  var p = body.GetPosition();
  return [p.GetX(), p.GetY(), p.GetZ()];
}

var parityScenes = {
  // One body in free fall: the integrator alone, no contacts.
  fallingSphere: function (Jolt) {
    var world = makeWorld(Jolt);
    var sphere = addSphere(Jolt, world, 0.5, [0, 10, 0], Jolt.EMotionType_Dynamic, 1);
    var steps = [];
    for (var i = 0; i < 60; ++i) {
      world.jolt.Step(1 / 60, 1);
      var v = sphere.GetLinearVelocity();
      steps.push({ position: position(sphere), velocityY: v.GetY() });
    }
    Jolt.destroy(world.jolt);
    return { steps: steps };
  },
  // Five boxes dropped a little apart onto a floor until they settle and sleep.
  boxStack: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [20, 0.5, 20], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var boxes = [];
    for (var i = 0; i < 5; ++i)
      boxes.push(addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 0.55 + i * 1.05, 0], Jolt.EMotionType_Dynamic, 1));
    for (var s = 0; s < 240; ++s) world.jolt.Step(1 / 60, 1);
    var result = boxes.map(function (b) {
      return { position: position(b), active: b.IsActive() };
    });
    Jolt.destroy(world.jolt);
    return { boxes: result };
  },
  // Rays against static shapes: hit or miss, the body hit and the fraction along the ray.
  rayCasts: function (Jolt) {
    var world = makeWorld(Jolt);
    var floor = addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var ball = addSphere(Jolt, world, 1, [3, 2, 0], Jolt.EMotionType_Static, 0);
    var crate = addBox(Jolt, world, [0.5, 1, 0.5], [-3, 1, 1], Jolt.EMotionType_Static, 0);
    world.system.OptimizeBroadPhase();
    var names = {};
    names[floor.GetID().GetIndexAndSequenceNumber()] = 'floor';
    names[ball.GetID().GetIndexAndSequenceNumber()] = 'ball';
    names[crate.GetID().GetIndexAndSequenceNumber()] = 'crate';
    var rays = [
      [[0, 10, 0], [0, -20, 0]], [[3, 10, 0], [0, -20, 0]], [[-3, 10, 1], [0, -20, 0]],
      [[20, 10, 0], [0, -20, 0]], [[-10, 2, 0], [20, 0, 0]], [[3.5, 10, 0.5], [0, -20, 0]],
      [[0, 0.5, -8], [0, 0, 16]], [[3, 2, -5], [0, 0, 10]]
    ];
    var settings = new Jolt.RayCastSettings();
    var bpFilter = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var objFilter = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var bodyFilter = new Jolt.BodyFilter();
    var shapeFilter = new Jolt.ShapeFilter();
    var hits = rays.map(function (r) {
      var ray = new Jolt.RRayCast(new Jolt.RVec3(r[0][0], r[0][1], r[0][2]), new Jolt.Vec3(r[1][0], r[1][1], r[1][2]));
      var collector = new Jolt.CastRayClosestHitCollisionCollector();
      world.system.GetNarrowPhaseQuery().CastRay(ray, settings, collector, bpFilter, objFilter, bodyFilter, shapeFilter);
      var hit = collector.HadHit()
        ? { body: names[collector.mHit.mBodyID.GetIndexAndSequenceNumber()], fraction: collector.mHit.mFraction }
        : null;
      Jolt.destroy(collector);
      Jolt.destroy(ray);
      return hit;
    });
    [settings, bpFilter, objFilter, bodyFilter, shapeFilter].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(world.jolt);
    return { hits: hits };
  },
  // Point overlaps, with the engine's own body filter and with one script filter that keeps the
  // ball out: what each point is inside of, and what the script filter was asked.
  pointQueries: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var ball = addSphere(Jolt, world, 1, [3, 2, 0], Jolt.EMotionType_Static, 0);
    addBox(Jolt, world, [0.5, 1, 0.5], [-3, 1, 1], Jolt.EMotionType_Static, 0);
    world.system.OptimizeBroadPhase();
    var ballId = ball.GetID().GetIndexAndSequenceNumber();
    var asked = 0, ballAsked = 0;
    var scriptFilter = new Jolt.BodyFilterJS();
    scriptFilter.ShouldCollide = function (id) {
      if (Jolt.wrapPointer(id, Jolt.BodyID).GetIndexAndSequenceNumber() === ballId) ++ballAsked;
      return true;
    };
    scriptFilter.ShouldCollideLocked = function (body) {
      ++asked;
      return Jolt.wrapPointer(body, Jolt.Body).GetID().GetIndexAndSequenceNumber() !== ballId;
    };
    var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var plain = new Jolt.BodyFilter(), shapes = new Jolt.ShapeFilter();
    var collector = new Jolt.CollidePointAnyHitCollisionCollector();
    var points = [[0, -0.25, 0], [3, 2.5, 0], [3.9, 2, 0], [-3, 1.5, 1], [0, 5, 0], [3, 3.5, 0]];
    var hits = points.map(function (p) {
      var point = new Jolt.RVec3(p[0], p[1], p[2]);
      collector.Reset();
      world.system.GetNarrowPhaseQuery().CollidePoint(point, collector, bp, ol, plain, shapes);
      var any = collector.HadHit();
      collector.Reset();
      world.system.GetNarrowPhaseQuery().CollidePoint(point, collector, bp, ol, scriptFilter, shapes);
      return [any, collector.HadHit()];
    });
    [collector, bp, ol, plain, shapes, scriptFilter].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(world.jolt);
    return { hits: hits, asked: asked, ballAsked: ballAsked };
  }
};
