// Scenes run unchanged against the npm WASM build (recorder) and the native module (tests).
// Each returns plain JSON: numbers rounded by nobody, compared by the caller within tolerances.
var paritySceneNames = ['fallingSphere', 'boxStack', 'rayCasts', 'pointQueries', 'shapeFamily', 'constraintChain',
  'contactEvents', 'bodiesMidSimulation', 'stateSaveRestore', 'vectorMath', 'groupFilters', 'scriptCollectors',
  'scriptFilters', 'scriptListeners', 'scriptStateRecorder', 'virtualCharacter', 'wheeledVehicle', 'clothSoftBody',
  'memoryReferences', 'arrayAttributes', 'shapeTriangles', 'scriptFilteredShapeQueries',
  'libraryNamedMembers', 'bulkBodyAdd', 'valueClassForms', 'reusedValueResults', 'returnedObjectIdentity',
  'addressWrapIdentity', 'collectorHitIdentity', 'bodyIdIdentity', 'filterQuestionOrder', 'filterFailureCalls'];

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

// A dynamic unit box in a collision group of `filter`.
function groupedBox(Jolt, world, filter, group, subGroup, pos) {
  var cs = new Jolt.BodyCreationSettings(new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null),
    new Jolt.RVec3(pos[0], pos[1], pos[2]), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
  cs.mCollisionGroup = new Jolt.CollisionGroup(filter, group, subGroup);
  var body = world.bodies.CreateBody(cs);
  Jolt.destroy(cs);
  world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
  return body;
}

// A floor, a ball and a crate, all static: the names of their body ids.
function floorBallAndCrate(Jolt, world) {
  var floor = addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
  var ball = addSphere(Jolt, world, 1, [3, 2, 0], Jolt.EMotionType_Static, 0);
  var crate = addBox(Jolt, world, [0.5, 1, 0.5], [-3, 1, 1], Jolt.EMotionType_Static, 0);
  world.system.OptimizeBroadPhase();
  var names = {};
  names[floor.GetID().GetIndexAndSequenceNumber()] = 'floor';
  names[ball.GetID().GetIndexAndSequenceNumber()] = 'ball';
  names[crate.GetID().GetIndexAndSequenceNumber()] = 'crate';
  return names;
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
    var names = floorBallAndCrate(Jolt, world);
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
  },
  // Shapes made from settings: what the library computes of each, and each dropped on a floor.
  shapeFamily: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [20, 0.5, 20], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var hull = new Jolt.ConvexHullShapeSettings();
    [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]].forEach(function (p) {
      hull.mPoints.push_back(new Jolt.Vec3(p[0], p[1], p[2]));
    });
    var compound = new Jolt.StaticCompoundShapeSettings();
    compound.AddShape(new Jolt.Vec3(0.5, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.SphereShapeSettings(0.3), 0);
    compound.AddShape(new Jolt.Vec3(-0.5, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.BoxShapeSettings(new Jolt.Vec3(0.2, 0.2, 0.2)), 0);
    var settings = [
      new Jolt.SphereShapeSettings(0.5), new Jolt.BoxShapeSettings(new Jolt.Vec3(0.5, 0.25, 0.75), 0.05),
      new Jolt.CapsuleShapeSettings(0.5, 0.25), new Jolt.CylinderShapeSettings(0.5, 0.4, 0.05),
      new Jolt.TaperedCapsuleShapeSettings(0.5, 0.2, 0.4), hull, compound,
      new Jolt.RotatedTranslatedShapeSettings(new Jolt.Vec3(0, 0.2, 0), new Jolt.Quat(0, 0, 0.3826834, 0.9238795),
        new Jolt.BoxShapeSettings(new Jolt.Vec3(0.3, 0.3, 0.3)))
    ];
    var shapes = settings.map(function (s) {
      var result = s.Create();
      return { valid: result.IsValid(), shape: result.Get() };
    });
    var report = shapes.map(function (e) {
      var shape = e.shape;
      var bounds = shape.GetLocalBounds();
      var com = shape.GetCenterOfMass();
      return {
        valid: e.valid, type: shape.GetType(), subType: shape.GetSubType(), volume: shape.GetVolume(),
        innerRadius: shape.GetInnerRadius(), mass: shape.GetMassProperties().mMass,
        min: [bounds.mMin.GetX(), bounds.mMin.GetY(), bounds.mMin.GetZ()],
        max: [bounds.mMax.GetX(), bounds.mMax.GetY(), bounds.mMax.GetZ()],
        com: [com.GetX(), com.GetY(), com.GetZ()]
      };
    });
    var bodies = shapes.map(function (e, i) {
      var cs = new Jolt.BodyCreationSettings(e.shape, new Jolt.RVec3(i * 3 - 10, 2, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Dynamic, 1);
      var body = world.bodies.CreateBody(cs);
      Jolt.destroy(cs);
      world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
      return body;
    });
    for (var s = 0; s < 90; ++s) world.jolt.Step(1 / 60, 1);
    bodies.forEach(function (b, i) { report[i].restY = b.GetPosition().GetY(); });
    Jolt.destroy(world.jolt);
    return { shapes: report };
  },
  // A rope of boxes hanging from a static anchor by point constraints, with one hinge at the end.
  constraintChain: function (Jolt) {
    var world = makeWorld(Jolt);
    var previous = addBox(Jolt, world, [0.2, 0.2, 0.2], [0, 10, 0], Jolt.EMotionType_Static, 0);
    var links = [];
    for (var i = 1; i <= 4; ++i) {
      var link = addBox(Jolt, world, [0.2, 0.2, 0.2], [i * 0.6, 10, 0], Jolt.EMotionType_Dynamic, 1);
      var settings = i < 4 ? new Jolt.PointConstraintSettings() : new Jolt.HingeConstraintSettings();
      if (i < 4) {
        settings.mPoint1 = settings.mPoint2 = new Jolt.RVec3(i * 0.6 - 0.3, 10, 0);
      } else {
        settings.mPoint1 = settings.mPoint2 = new Jolt.RVec3(i * 0.6 - 0.3, 10, 0);
        settings.mHingeAxis1 = settings.mHingeAxis2 = new Jolt.Vec3(0, 0, 1);
        settings.mNormalAxis1 = settings.mNormalAxis2 = new Jolt.Vec3(1, 0, 0);
      }
      world.system.AddConstraint(settings.Create(previous, link));
      links.push(link);
      previous = link;
    }
    var trace = [];
    for (var s = 0; s < 120; ++s) {
      world.jolt.Step(1 / 60, 1);
      if (s % 30 === 29) trace.push(links.map(position));
    }
    Jolt.destroy(world.jolt);
    return { trace: trace };
  },
  // A script contact listener on a ball bouncing on a floor: the events of every step.
  contactEvents: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var ball = addSphere(Jolt, world, 0.5, [0, 1.5, 0], Jolt.EMotionType_Dynamic, 1);
    world.bodies.SetRestitution(ball.GetID(), 0.6);
    var events = [];
    var counts = { added: 0, persisted: 0, removed: 0, validated: 0 };
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { counts.validated++; return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.seen = 0; // the package calls listener members with the listener as `this`
    listener.OnContactAdded = function () { counts.added++; this.seen++; };
    listener.OnContactPersisted = function () { counts.persisted++; };
    listener.OnContactRemoved = function () { counts.removed++; };
    world.system.SetContactListener(listener);
    for (var s = 0; s < 120; ++s) {
      world.jolt.Step(1 / 60, 1);
      events.push([counts.added, counts.persisted, counts.removed, counts.validated]);
    }
    world.system.SetContactListener(null);
    Jolt.destroy(world.jolt);
    return { events: events, seenThroughThis: listener.seen };
  },
  // Bodies added and removed while the world runs, and sleep and wake-up.
  bodiesMidSimulation: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var first = addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 0.5, 0], Jolt.EMotionType_Dynamic, 1);
    var states = [];
    for (var s = 0; s < 200; ++s) {
      if (s === 20) var second = addSphere(Jolt, world, 0.5, [0, 4, 0], Jolt.EMotionType_Dynamic, 1);
      if (s === 150) {
        world.bodies.RemoveBody(second.GetID());
        world.bodies.DestroyBody(second.GetID());
        second = null;
      }
      if (s === 180) world.bodies.ActivateBody(first.GetID());
      world.jolt.Step(1 / 60, 1);
      if (s % 10 === 9)
        states.push({ first: position(first), firstActive: first.IsActive(),
                      second: second ? position(second) : null, bodies: world.system.GetNumBodies(),
                      active: world.system.GetNumActiveBodies(Jolt.EBodyType_RigidBody) });
    }
    Jolt.destroy(world.jolt);
    return { states: states };
  },
  // The world saved mid-flight, run on, restored, and run on again the same way.
  stateSaveRestore: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var ball = addSphere(Jolt, world, 0.5, [0, 3, 0], Jolt.EMotionType_Dynamic, 1);
    for (var s = 0; s < 20; ++s) world.jolt.Step(1 / 60, 1);
    var recorder = new Jolt.StateRecorderImpl();
    world.system.SaveState(recorder, Jolt.EStateRecorderState_All);
    var saved = position(ball);
    for (s = 0; s < 40; ++s) world.jolt.Step(1 / 60, 1);
    var later = position(ball);
    recorder.Rewind();
    var restored = world.system.RestoreState(recorder);
    var back = position(ball);
    for (s = 0; s < 40; ++s) world.jolt.Step(1 / 60, 1);
    var again = position(ball);
    Jolt.destroy(recorder);
    Jolt.destroy(world.jolt);
    return { saved: saved, later: later, restored: restored, back: back, again: again };
  },
  // Value-class constructors called with a form the package has no binding for (whatever it
  // throws), and a position beyond single-precision range carried into the engine.
  valueClassForms: function (Jolt) {
    function throws(make) { try { make(); return false; } catch (e) { return true; } }
    var far = new Jolt.RRayCast(new Jolt.RVec3(1e300, 0, 0), new Jolt.Vec3(0, 1, 0));
    var point = far.GetPointOnRay(0.5);
    return {
      throws: [throws(function () { return new Jolt.Vec3(1, 2); }), throws(function () { return new Jolt.RVec3(1); }),
               throws(function () { return new Jolt.RVec3(1, 2); }), throws(function () { return new Jolt.Quat(1, 2, 3); }),
               throws(function () { return new Jolt.Vec3(1, 2, 3); }), throws(function () { return new Jolt.Quat(); }),
               throws(function () { return new Jolt.Float3(1, 2, 3); })],
      farOrigin: [String(far.mOrigin.GetX()), far.mOrigin.GetY(), far.mOrigin.GetZ()],
      farPoint: [String(point.GetX()), point.GetY(), point.GetZ()]
    };
  },
  // Vector, quaternion and matrix members on value objects and their results.
  vectorMath: function (Jolt) {
    var v = new Jolt.Vec3(1, 2, 3), w = new Jolt.Vec3(-2, 0.5, 4);
    var q = Jolt.Quat.prototype.sRotation(new Jolt.Vec3(0, 1, 0), 0.7);
    var r = q.MulVec3(v);
    var e = q.GetEulerAngles();
    var m = Jolt.Mat44.prototype.sRotationTranslation(q, new Jolt.Vec3(1, 2, 3));
    var t = m.Multiply3x3(w);
    var inv = m.Inversed();
    var back = inv.GetTranslation();
    return {
      cross: [v.Cross(w).GetX(), v.Cross(w).GetY(), v.Cross(w).GetZ()],
      dot: v.Dot(w), length: w.Length(), normalized: w.Normalized().GetZ(),
      mulFloat: v.MulFloat(2.5).GetY(), abs: w.Abs().GetX(), minY: Jolt.Vec3.prototype.sMin(v, w).GetY(),
      rotated: [r.GetX(), r.GetY(), r.GetZ()], euler: [e.GetX(), e.GetY(), e.GetZ()],
      conjugated: q.Conjugated().GetY(), quatLength: q.Length(),
      transformed: [t.GetX(), t.GetY(), t.GetZ()], inverseTranslation: [back.GetX(), back.GetY(), back.GetZ()]
    };
  },
  // Boxes dropped on each other in one collision group: one pair in sub-groups 0 and 1, whose
  // collision the group filter table disables, one pair both in sub-group 0.
  groupFilters: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var table = new Jolt.GroupFilterTable(2);
    table.DisableCollision(0, 1);
    function grouped(x, y, sub) { return groupedBox(Jolt, world, table, 7, sub, [x, y, 0]); }
    var lowA = grouped(-2, 0.5, 0), highA = grouped(-2, 2, 1);
    var lowB = grouped(2, 0.5, 0), highB = grouped(2, 2, 0);
    var enabled = [table.IsCollisionEnabled(0, 1), table.IsCollisionEnabled(1, 1)];
    var group = highA.GetCollisionGroup();
    for (var s = 0; s < 120; ++s) world.jolt.Step(1 / 60, 1);
    var result = { enabled: enabled, groupID: group.GetGroupID(), subGroupID: group.GetSubGroupID(),
                   heights: [lowA, highA, lowB, highB].map(function (b) { return b.GetPosition().GetY(); }) };
    Jolt.destroy(world.jolt);
    return result;
  },
  // Every query kind delivering its hits to a script collector, and the collectors' early-out
  // state read and changed from script during a query.
  scriptCollectors: function (Jolt) {
    var world = makeWorld(Jolt);
    var names = floorBallAndCrate(Jolt, world);
    function nameOf(id) { return names[id.GetIndexAndSequenceNumber()]; }
    function byName(a, b) { return String(a[0] || a) < String(b[0] || b) ? -1 : 1; }
    var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var bodyFilter = new Jolt.BodyFilter(), shapeFilter = new Jolt.ShapeFilter();
    var narrow = world.system.GetNarrowPhaseQuery(), broad = world.system.GetBroadPhaseQuery();
    var out = {};

    var rays = new Jolt.CastRayCollectorJS();
    out.initialRayFraction = rays.GetEarlyOutFraction();
    var announced = [], hits = [];
    rays.Reset = function () {};
    rays.OnBody = function (body) { announced.push(nameOf(Jolt.wrapPointer(body, Jolt.Body).GetID())); };
    rays.AddHit = function (hit) {
      var r = Jolt.wrapPointer(hit, Jolt.RayCastResult);
      hits.push([nameOf(r.mBodyID), r.mFraction]);
    };
    var ray = new Jolt.RRayCast(new Jolt.RVec3(-10, 1.5, 0.6), new Jolt.Vec3(20, 0, 0));
    var settings = new Jolt.RayCastSettings();
    narrow.CastRay(ray, settings, rays, bp, ol, bodyFilter, shapeFilter);
    out.rayBodies = announced.sort();
    out.rayHits = hits.sort(byName);
    // The closest hit only, by lowering the early-out fraction from script.
    rays.ResetEarlyOutFraction();
    var closest = null;
    rays.OnBody = function () {};
    rays.AddHit = function (hit) {
      var r = Jolt.wrapPointer(hit, Jolt.RayCastResult);
      if (r.mFraction < rays.GetEarlyOutFraction()) {
        rays.UpdateEarlyOutFraction(r.mFraction);
        closest = [nameOf(r.mBodyID), r.mFraction];
      }
    };
    narrow.CastRay(ray, settings, rays, bp, ol, bodyFilter, shapeFilter);
    out.closestRay = [closest, rays.GetEarlyOutFraction()];
    // A forced early out ends the query after its first hit.
    rays.ResetEarlyOutFraction();
    var forced = 0;
    rays.AddHit = function () { ++forced; rays.ForceEarlyOut(); };
    narrow.CastRay(ray, settings, rays, bp, ol, bodyFilter, shapeFilter);
    out.forced = [forced, rays.ShouldEarlyOut(), rays.GetEarlyOutFraction()];

    var overlaps = new Jolt.CollideShapeCollectorJS();
    out.initialShapeFraction = overlaps.GetEarlyOutFraction();
    var shapeHits = [];
    overlaps.Reset = function () {};
    overlaps.OnBody = function () {};
    overlaps.AddHit = function (hit) {
      var r = Jolt.wrapPointer(hit, Jolt.CollideShapeResult);
      shapeHits.push([nameOf(r.mBodyID2), r.mPenetrationDepth]);
    };
    var probe = new Jolt.SphereShape(0.6, null);
    probe.AddRef();
    narrow.CollideShape(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(3, 0.5, 0)),
      new Jolt.CollideShapeSettings(), new Jolt.RVec3(0, 0, 0), overlaps, bp, ol, bodyFilter, shapeFilter);
    out.shapeHits = shapeHits.sort(byName);

    var casts = new Jolt.CastShapeCollectorJS();
    var castHits = [];
    casts.Reset = function () {};
    casts.OnBody = function () {};
    casts.AddHit = function (hit) {
      var r = Jolt.wrapPointer(hit, Jolt.ShapeCastResult);
      castHits.push([nameOf(r.mBodyID2), r.mFraction]);
    };
    var sweep = new Jolt.RShapeCast(probe, new Jolt.Vec3(1, 1, 1),
      Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(-8, 1.6, 0.6)), new Jolt.Vec3(16, 0, 0));
    narrow.CastShape(sweep, new Jolt.ShapeCastSettings(), new Jolt.RVec3(0, 0, 0), casts, bp, ol, bodyFilter, shapeFilter);
    out.castHits = castHits.sort(byName);

    var points = new Jolt.CollidePointCollectorJS();
    var pointHits = [];
    points.Reset = function () {};
    points.OnBody = function () {};
    points.AddHit = function (hit) { pointHits.push(nameOf(Jolt.wrapPointer(hit, Jolt.CollidePointResult).mBodyID)); };
    narrow.CollidePoint(new Jolt.RVec3(3, 2.5, 0), points, bp, ol, bodyFilter, shapeFilter);
    narrow.CollidePoint(new Jolt.RVec3(-3, 0.2, 1), points, bp, ol, bodyFilter, shapeFilter);
    out.pointHits = pointHits;

    var transformed = new Jolt.TransformedShapeCollectorJS();
    var shapes = [];
    transformed.Reset = function () {};
    transformed.OnBody = function () {};
    transformed.AddHit = function (shape) { shapes.push(nameOf(Jolt.wrapPointer(shape, Jolt.TransformedShape).mBodyID)); };
    narrow.CollectTransformedShapes(new Jolt.AABox(new Jolt.Vec3(-4, 0.5, -1), new Jolt.Vec3(4, 3, 2)), transformed,
      bp, ol, bodyFilter, shapeFilter);
    out.transformed = shapes.sort();

    var bodyRays = new Jolt.RayCastBodyCollectorJS();
    var candidates = [];
    bodyRays.Reset = function () {};
    bodyRays.AddHit = function (hit) { candidates.push(nameOf(Jolt.wrapPointer(hit, Jolt.BroadPhaseCastResult).mBodyID)); };
    broad.CastRay(new Jolt.RayCast(new Jolt.Vec3(-10, 1.5, 0.6), new Jolt.Vec3(20, 0, 0)), bodyRays, bp, ol);
    out.broadRay = candidates.sort();

    var boxes = new Jolt.CollideShapeBodyCollectorJS();
    var inBox = [];
    boxes.Reset = function () {};
    boxes.AddHit = function (id) { inBox.push(nameOf(Jolt.wrapPointer(id, Jolt.BodyID))); };
    broad.CollideAABox(new Jolt.AABox(new Jolt.Vec3(-4, -0.2, -1), new Jolt.Vec3(0, 3, 2)), boxes, bp, ol);
    out.broadBox = inBox.sort();

    [rays, overlaps, casts, points, transformed, bodyRays, boxes, ray, settings, bp, ol, bodyFilter, shapeFilter]
      .forEach(function (o) { Jolt.destroy(o); });
    probe.Release();
    Jolt.destroy(world.jolt);
    return out;
  },
  // A world whose layer interface and both layer filters are script, with a script group filter,
  // object-layer filter and shape filter: where the bodies come to rest and what each query finds.
  scriptFilters: function (Jolt) {
    var settings = new Jolt.JoltSettings();
    settings.mMaxWorkerThreads = 1;
    var layers = new Jolt.BroadPhaseLayerInterfaceJS();
    layers.GetNumBroadPhaseLayers = function () { return 2; };
    layers.GetBPLayer = function (layer) { return layer === 0 ? 0 : 1; };
    var pairsAsked = 0, broadAsked = 0;
    var pairs = new Jolt.ObjectLayerPairFilterJS();
    // Layer 2 bodies pass through each other and through layer 1, not through the floor.
    pairs.ShouldCollide = function (a, b) { ++pairsAsked; return a === 0 || b === 0 || (a === 1 && b === 1); };
    var versus = new Jolt.ObjectVsBroadPhaseLayerFilterJS();
    versus.ShouldCollide = function (layer, broadPhase) {
      ++broadAsked;
      var bpLayer = Jolt.wrapPointer(broadPhase, Jolt.BroadPhaseLayer).GetValue();
      return layer === 0 ? bpLayer === 1 : true;
    };
    settings.mBroadPhaseLayerInterface = layers;
    settings.mObjectLayerPairFilter = pairs;
    settings.mObjectVsBroadPhaseLayerFilter = versus;
    var jolt = new Jolt.JoltInterface(settings);
    Jolt.destroy(settings);
    var world = { jolt: jolt, system: jolt.GetPhysicsSystem(), bodies: jolt.GetPhysicsSystem().GetBodyInterface() };
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var low = addBox(Jolt, world, [0.5, 0.5, 0.5], [-3, 0.5, 0], Jolt.EMotionType_Dynamic, 1);
    var high = addBox(Jolt, world, [0.5, 0.5, 0.5], [-3, 2, 0], Jolt.EMotionType_Dynamic, 1);
    var ghostLow = addBox(Jolt, world, [0.5, 0.5, 0.5], [3, 0.5, 0], Jolt.EMotionType_Dynamic, 2);
    var ghostHigh = addBox(Jolt, world, [0.5, 0.5, 0.5], [3, 2, 0], Jolt.EMotionType_Dynamic, 2);
    // Sub-groups 0 and 1 of group 5 do not collide; everything else does.
    var groupsAsked = 0;
    var groups = new Jolt.GroupFilterJS();
    groups.CanCollide = function (a, b) {
      ++groupsAsked;
      var g1 = Jolt.wrapPointer(a, Jolt.CollisionGroup), g2 = Jolt.wrapPointer(b, Jolt.CollisionGroup);
      return g1.GetGroupID() !== 5 || g2.GetGroupID() !== 5 || g1.GetSubGroupID() === g2.GetSubGroupID();
    };
    function grouped(x, y, sub) { return groupedBox(Jolt, world, groups, 5, sub, [x, y, 0]); }
    var groupLow = grouped(0, 0.5, 0), groupHigh = grouped(0, 2, 1);
    var refCount = groups.GetRefCount();
    for (var s = 0; s < 120; ++s) jolt.Step(1 / 60, 1);
    var out = {
      heights: [low, high, ghostLow, ghostHigh, groupLow, groupHigh].map(function (b) { return b.GetPosition().GetY(); }),
      pairsAsked: pairsAsked > 0, broadAsked: broadAsked > 0, groupsAsked: groupsAsked > 0,
      groupRefCount: refCount, layerCount: Jolt.BroadPhaseLayerInterface.prototype.GetNumBroadPhaseLayers.call(layers)
    };
    // A ray down through the layer 1 stack, seen through a script object-layer filter and a
    // script shape filter.
    var bp = new Jolt.BroadPhaseLayerFilter();
    var layerAsked = [];
    var objectLayers = new Jolt.ObjectLayerFilterJS();
    objectLayers.ShouldCollide = function (layer) { layerAsked.push(layer); return layer !== 1; };
    var shapesAsked = 0;
    var shapeFilter = new Jolt.ShapeFilterJS();
    shapeFilter.ShouldCollide = function () { ++shapesAsked; return arguments.length === 2; };
    var bodyFilter = new Jolt.BodyFilter();
    var settingsRay = new Jolt.RayCastSettings();
    function castDown(x, layerFilter, shapes) {
      var collector = new Jolt.CastRayClosestHitCollisionCollector();
      var ray = new Jolt.RRayCast(new Jolt.RVec3(x, 10, 0), new Jolt.Vec3(0, -20, 0));
      world.system.GetNarrowPhaseQuery().CastRay(ray, settingsRay, collector, bp, layerFilter, bodyFilter, shapes);
      var hit = collector.HadHit() ? collector.mHit.mFraction : null;
      Jolt.destroy(collector);
      Jolt.destroy(ray);
      return hit;
    }
    var plainLayers = new Jolt.ObjectLayerFilter(), plainShapes = new Jolt.ShapeFilter();
    out.rays = [castDown(-3, plainLayers, plainShapes), castDown(-3, objectLayers, plainShapes),
                castDown(-3, plainLayers, shapeFilter)];
    out.layerAsked = layerAsked.sort();
    out.shapesAsked = shapesAsked > 0;
    [bp, objectLayers, shapeFilter, bodyFilter, settingsRay, plainLayers, plainShapes].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(jolt);
    return out;
  },
  // Step and activation listeners: what each step reports, and when bodies wake and sleep.
  scriptListeners: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var steps = [];
    var stepper = new Jolt.PhysicsStepListenerJS();
    stepper.OnStep = function (context) {
      var c = Jolt.wrapPointer(context, Jolt.PhysicsStepListenerContext);
      steps.push([c.mDeltaTime, c.mIsFirstStep, c.mIsLastStep]);
    };
    world.system.AddStepListener(stepper);
    var activity = [];
    var activation = new Jolt.BodyActivationListenerJS();
    activation.OnBodyActivated = function (id, userData) { activity.push(['on', userData]); };
    activation.OnBodyDeactivated = function (id, userData) { activity.push(['off', userData]); };
    world.system.SetBodyActivationListener(activation);
    var box = addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 1, 0], Jolt.EMotionType_Dynamic, 1);
    box.SetUserData(4294967301);
    world.bodies.DeactivateBody(box.GetID());
    world.bodies.ActivateBody(box.GetID());
    var sleptAt = -1;
    for (var s = 0; s < 240; ++s) {
      world.jolt.Step(1 / 60, s < 2 ? 2 : 1);
      if (sleptAt < 0 && !box.IsActive()) sleptAt = s;
    }
    world.system.RemoveStepListener(stepper);
    world.jolt.Step(1 / 60, 1);
    world.system.SetBodyActivationListener(null);
    var out = { firstSteps: steps.slice(0, 5), stepCount: steps.length, activity: activity, sleptAt: sleptAt };
    Jolt.destroy(stepper);
    Jolt.destroy(activation);
    Jolt.destroy(world.jolt);
    return out;
  },
  // The world saved into a script stream and restored from it, a script filter choosing what.
  scriptStateRecorder: function (Jolt) {
    var world = ballOnFloor(Jolt);
    world.world.bodies.SetLinearVelocity(world.ball.GetID(), new Jolt.Vec3(2, 3, 0));
    for (var s = 0; s < 20; ++s) world.world.jolt.Step(1 / 60, 1);
    var bytes = [], readAt = 0, writes = 0, reads = 0;
    var stream = new Jolt.StateRecorderJS();
    stream.WriteBytes = function (data, size) {
      ++writes;
      for (var i = 0; i < size; ++i) bytes.push(Jolt.HEAPU8[data + i]);
    };
    stream.ReadBytes = function (data, size) {
      ++reads;
      for (var i = 0; i < size; ++i) Jolt.HEAPU8[data + i] = bytes[readAt++];
    };
    stream.IsEOF = function () { return readAt >= bytes.length; };
    stream.IsFailed = function () { return false; };
    var saved = 0;
    var filter = new Jolt.StateRecorderFilterJS();
    filter.ShouldSaveBody = function () { ++saved; return true; };
    filter.ShouldSaveConstraint = function () { return true; };
    filter.ShouldSaveContact = function () { return true; };
    filter.ShouldRestoreContact = function () { return true; };
    world.world.system.SaveState(stream, Jolt.EStateRecorderState_All, filter);
    var path = [];
    for (var t = 0; t < 30; ++t) { world.world.jolt.Step(1 / 60, 1); path.push(position(world.ball)); }
    var restored = world.world.system.RestoreState(stream, filter);
    var again = [];
    for (var u = 0; u < 30; ++u) { world.world.jolt.Step(1 / 60, 1); again.push(position(world.ball)); }
    var out = { restored: restored, savedBodies: saved, wrote: writes > 0, read: reads > 0,
                consumedAll: readAt === bytes.length, path: path, again: again };
    Jolt.destroy(stream);
    Jolt.destroy(filter);
    Jolt.destroy(world.world.jolt);
    return out;
  },
  // A capsule character walking up a slope and a flight of stairs, its contacts reported to a
  // script listener that vetoes nothing and adjusts nothing.
  virtualCharacter: function (Jolt) {
    var world = makeWorld(Jolt);
    var floor = addBox(Jolt, world, [30, 0.5, 30], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var slopeCs = new Jolt.BodyCreationSettings(new Jolt.BoxShape(new Jolt.Vec3(3, 0.2, 2), 0.05, null),
      new Jolt.RVec3(6, 0.8, 0), Jolt.Quat.prototype.sRotation(new Jolt.Vec3(0, 0, 1), 0.3), Jolt.EMotionType_Static, 0);
    var slope = world.bodies.CreateBody(slopeCs);
    Jolt.destroy(slopeCs);
    world.bodies.AddBody(slope.GetID(), Jolt.EActivation_DontActivate);
    var stairs = [];
    for (var i = 0; i < 5; ++i)
      stairs.push(addBox(Jolt, world, [0.25, 0.1 * (i + 1), 2], [-2 - 0.5 * i, 0.1 * (i + 1), 0], Jolt.EMotionType_Static, 0));
    var names = {};
    names[floor.GetID().GetIndexAndSequenceNumber()] = 'floor';
    names[slope.GetID().GetIndexAndSequenceNumber()] = 'slope';
    stairs.forEach(function (b, k) { names[b.GetID().GetIndexAndSequenceNumber()] = 'stair' + k; });
    var settings = new Jolt.CharacterVirtualSettings();
    settings.mShape = new Jolt.CapsuleShape(0.5, 0.3, null);
    settings.mMaxSlopeAngle = 0.7;
    settings.mSupportingVolume = new Jolt.Plane(new Jolt.Vec3(0, 1, 0), -0.3);
    var touched = {}, counts = { validate: 0, added: 0, solve: 0, adjust: 0 };
    var listener = new Jolt.CharacterContactListenerJS();
    listener.OnAdjustBodyVelocity = function () { counts.adjust++; };
    listener.OnContactValidate = function () { counts.validate++; return true; };
    listener.OnCharacterContactValidate = function () { return true; };
    listener.OnContactAdded = function (character, body) {
      counts.added++;
      touched[names[Jolt.wrapPointer(body, Jolt.BodyID).GetIndexAndSequenceNumber()]] = true;
    };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () {};
    listener.OnCharacterContactAdded = function () {};
    listener.OnCharacterContactPersisted = function () {};
    listener.OnCharacterContactRemoved = function () {};
    listener.OnContactSolve = function () { counts.solve++; };
    listener.OnCharacterContactSolve = function () {};
    var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
    var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
    var bodyFilter = new Jolt.BodyFilter(), shapeFilter = new Jolt.ShapeFilter();
    var update = new Jolt.ExtendedUpdateSettings();
    var gravity = new Jolt.Vec3(0, -9.81, 0);
    function walk(start, speed, frames) {
      var character = new Jolt.CharacterVirtual(settings, new Jolt.RVec3(start, 0.9, 0), Jolt.Quat.prototype.sIdentity(),
        world.system);
      character.SetListener(listener);
      var track = [], highestSupported = 0;
      for (var f = 0; f < frames; ++f) {
        var v = character.GetLinearVelocity();
        var onGround = character.GetGroundState() === Jolt.EGroundState_OnGround;
        character.SetLinearVelocity(new Jolt.Vec3(speed, onGround ? 0 : v.GetY() - 9.81 / 60, 0));
        character.ExtendedUpdate(1 / 60, gravity, update, bp, ol, bodyFilter, shapeFilter, world.jolt.GetTempAllocator());
        var p = character.GetPosition();
        if (character.GetGroundState() === Jolt.EGroundState_OnGround) highestSupported = Math.max(highestSupported, p.GetY());
        if (f % 15 === 14) track.push([p.GetX(), p.GetY(), character.GetGroundState()]);
      }
      character.SetListener(null);
      return { track: track, highestSupported: highestSupported };
    }
    // Each stair is climbed on the frame it is reached, which engine versions place a frame apart:
    // of the stairs, the height climbed is compared.
    var out = { slope: walk(0, 2, 150).track, stairsClimbed: walk(0, -2, 150).highestSupported };
    out.touched = Object.keys(touched).sort();
    out.listened = [counts.validate > 0, counts.added > 0, counts.solve > 0];
    [listener, bp, ol, bodyFilter, shapeFilter, update].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(world.jolt);
    return out;
  },
  // A four-wheeled car accelerating, its friction and tyre impulses passing through script
  // callbacks that change nothing.
  wheeledVehicle: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [100, 0.5, 100], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var carCs = new Jolt.BodyCreationSettings(new Jolt.BoxShape(new Jolt.Vec3(0.9, 0.2, 2), 0.05, null),
      new Jolt.RVec3(0, 1.2, 0), Jolt.Quat.prototype.sIdentity(), Jolt.EMotionType_Dynamic, 1);
    carCs.mOverrideMassProperties = Jolt.EOverrideMassProperties_CalculateInertia;
    carCs.mMassPropertiesOverride.mMass = 1500;
    var car = world.bodies.CreateBody(carCs);
    Jolt.destroy(carCs);
    world.bodies.AddBody(car.GetID(), Jolt.EActivation_Activate);
    var vehicle = new Jolt.VehicleConstraintSettings();
    var positions = [[-0.9, -0.1, 1.4], [0.9, -0.1, 1.4], [-0.9, -0.1, -1.4], [0.9, -0.1, -1.4]];
    positions.forEach(function (p, k) {
      var wheel = new Jolt.WheelSettingsWV();
      wheel.mPosition = new Jolt.Vec3(p[0], p[1], p[2]);
      wheel.mRadius = 0.35;
      wheel.mWidth = 0.2;
      wheel.mMaxSteerAngle = k < 2 ? 0.5 : 0;
      wheel.mMaxHandBrakeTorque = k < 2 ? 0 : 4000;
      vehicle.mWheels.push_back(wheel);
    });
    var controllerSettings = new Jolt.WheeledVehicleControllerSettings();
    var differential = new Jolt.VehicleDifferentialSettings();
    differential.mLeftWheel = 0;
    differential.mRightWheel = 1;
    controllerSettings.mDifferentials.push_back(differential);
    vehicle.mController = controllerSettings;
    var constraint = new Jolt.VehicleConstraint(car, vehicle);
    constraint.SetVehicleCollisionTester(new Jolt.VehicleCollisionTesterRay(1, new Jolt.Vec3(0, 1, 0), 1));
    world.system.AddConstraint(constraint);
    world.system.AddStepListener(new Jolt.VehicleConstraintStepListener(constraint));
    var calls = { friction: 0, pre: 0, collide: 0, post: 0, tyre: 0, directions: {} };
    var callbacks = new Jolt.VehicleConstraintCallbacksJS();
    callbacks.GetCombinedFriction = function (wheel, direction, friction) {
      calls.friction++;
      calls.directions[direction] = true;
      return friction;
    };
    callbacks.OnPreStepCallback = function () { calls.pre++; };
    callbacks.OnPostCollideCallback = function () { calls.collide++; };
    callbacks.OnPostStepCallback = function () { calls.post++; };
    callbacks.SetVehicleConstraint(constraint);
    var controller = Jolt.castObject(constraint.GetController(), Jolt.WheeledVehicleController);
    var tyres = new Jolt.WheeledVehicleControllerCallbacksJS();
    tyres.OnTireMaxImpulseCallback = function () { calls.tyre++; };
    tyres.SetWheeledVehicleController(controller);
    var track = [];
    // Straight ahead: a turn at speed amplifies rounding differences into a different path.
    for (var s = 0; s < 150; ++s) {
      controller.SetDriverInput(0.6, 0, 0, 0);
      world.bodies.ActivateBody(car.GetID());
      world.jolt.Step(1 / 60, 1);
      if (s % 30 === 29) {
        var p = car.GetPosition(), v = car.GetLinearVelocity();
        track.push([p.GetX(), p.GetY(), p.GetZ(), v.Length()]);
      }
    }
    var out = { track: track, frictionCalled: calls.friction > 0, bothDirections: calls.directions[0] === true && calls.directions[1] === true,
                steps: [calls.pre, calls.collide, calls.post], tyreCalled: calls.tyre > 0,
                wheelContacts: [0, 1, 2, 3].map(function (k) { return constraint.GetWheel(k).HasContact(); }) };
    Jolt.destroy(world.jolt);
    return out;
  },
  // A square of cloth pinned at two corners, settling under gravity.
  clothSoftBody: function (Jolt) {
    var world = makeWorld(Jolt);
    var n = 8, spacing = 0.25;
    var shared = new Jolt.SoftBodySharedSettings();
    for (var y = 0; y < n; ++y) {
      for (var x = 0; x < n; ++x) {
        var vertex = new Jolt.SoftBodySharedSettingsVertex();
        vertex.mPosition = new Jolt.Float3(x * spacing, 0, y * spacing);
        vertex.mInvMass = y === 0 && (x === 0 || x === n - 1) ? 0 : 1;
        shared.mVertices.push_back(vertex);
      }
    }
    function index(x, y) { return x + y * n; }
    for (var j = 0; j < n; ++j) {
      for (var i = 0; i < n; ++i) {
        if (i + 1 < n) shared.mEdgeConstraints.push_back(new Jolt.SoftBodySharedSettingsEdge(index(i, j), index(i + 1, j), 0));
        if (j + 1 < n) shared.mEdgeConstraints.push_back(new Jolt.SoftBodySharedSettingsEdge(index(i, j), index(i, j + 1), 0));
        if (i + 1 < n && j + 1 < n) {
          shared.mEdgeConstraints.push_back(new Jolt.SoftBodySharedSettingsEdge(index(i, j), index(i + 1, j + 1), 0.0001));
          shared.AddFace(new Jolt.SoftBodySharedSettingsFace(index(i, j), index(i, j + 1), index(i + 1, j + 1), 0));
          shared.AddFace(new Jolt.SoftBodySharedSettingsFace(index(i, j), index(i + 1, j + 1), index(i + 1, j), 0));
        }
      }
    }
    shared.CalculateEdgeLengths();
    shared.Optimize();
    var cs = new Jolt.SoftBodyCreationSettings(shared, new Jolt.RVec3(0, 3, 0), Jolt.Quat.prototype.sIdentity(), 1);
    var cloth = world.bodies.CreateSoftBody(cs);
    Jolt.destroy(cs);
    world.bodies.AddBody(cloth.GetID(), Jolt.EActivation_Activate);
    var motion = Jolt.castObject(cloth.GetMotionProperties(), Jolt.SoftBodyMotionProperties);
    var samples = [];
    for (var s = 0; s < 90; ++s) {
      world.jolt.Step(1 / 60, 1);
      if (s % 30 === 29) {
        var row = [];
        [index(0, n - 1), index(n - 1, n - 1), index(3, 4), index(n - 1, 0)].forEach(function (k) {
          var p = motion.GetVertex(k).mPosition;
          row.push([p.GetX(), p.GetY(), p.GetZ()]);
        });
        samples.push(row);
      }
    }
    var out = { vertices: motion.GetVertices().size(), faces: motion.GetFaces().size(), samples: samples };
    Jolt.destroy(world.jolt);
    return out;
  },
  // Typed pointers into native memory: array storage and script blocks handed to members that
  // read or write many elements at once, and strings of the library.
  memoryReferences: function (Jolt) {
    var world = makeWorld(Jolt);
    var field = new Jolt.HeightFieldShapeSettings();
    field.mSampleCount = 8;
    field.mBlockSize = 4;
    field.mScale = new Jolt.Vec3(1, 1, 1);
    for (var i = 0; i < 64; ++i) field.mHeightSamples.push_back(((i * 7) % 5) * 0.25);
    var shape = Jolt.castObject(field.Create().Get(), Jolt.HeightFieldShape);
    shape.AddRef();
    var out = new Jolt.ArrayFloat();
    out.resize(16);
    shape.GetHeights(0, 0, 4, 4, out.data(), 4);
    var heights = [];
    for (var k = 0; k < 16; ++k) heights.push(out.at(k));
    // Into another array's storage, addressed by number.
    var wide = new Jolt.ArrayFloat();
    wide.resize(16);
    shape.GetHeights(4, 4, 4, 4, Jolt.wrapPointer(Jolt.getPointer(wide.data()), Jolt.FloatMemRef), 4);
    var out2 = wide;
    var after = [];
    for (var a = 0; a < 16; ++a) after.push(out2.at(a));
    // Bodies put to sleep and woken by id lists.
    var boxes = [], ids = new Jolt.ArrayBodyID();
    for (var b = 0; b < 4; ++b) {
      boxes.push(addBox(Jolt, world, [0.5, 0.5, 0.5], [b * 2, 5, 0], Jolt.EMotionType_Dynamic, 1));
      if (b % 2 === 0) ids.push_back(boxes[b].GetID());
    }
    world.bodies.DeactivateBodies(ids.data(), ids.size());
    var asleep = boxes.map(function (x) { return x.IsActive(); });
    world.bodies.ActivateBodies(ids.data(), ids.size());
    var awake = boxes.map(function (x) { return x.IsActive(); });
    var text = new Jolt.JPHString('physics', 4);
    var result = { heights: heights, after: after, asleep: asleep, awake: awake,
                   text: [text.c_str(), text.size()],
                   noCollision: Jolt.HeightFieldShapeConstantValues.prototype.get_cNoCollisionValue() };
    shape.Release();
    Jolt.destroy(world.jolt);
    return result;
  },
  // Fixed-size array fields: the property reads element 0, get_ and set_ with an index reach any.
  arrayAttributes: function (Jolt) {
    var triangle = new Jolt.Triangle(new Jolt.Vec3(1, 2, 3), new Jolt.Vec3(4, 5, 6), new Jolt.Vec3(7, 8, 9));
    var corner = triangle.get_mV(2);
    var first = triangle.mV;
    triangle.set_mV(1, new Jolt.Float3(-1, -2, -3));
    var middle = triangle.get_mV(1);
    var indexed = new Jolt.IndexedTriangle(3, 4, 5, 0);
    indexed.set_mIdx(2, 9);
    var face = new Jolt.SoftBodySharedSettingsFace(10, 11, 12, 0);
    var six = new Jolt.SixDOFConstraintSettings();
    six.set_mLimitMin(3, -0.5);
    var motor = six.get_mMotorSettings(4);
    motor.mMinForceLimit = -7;
    return {
      corner: [corner.x, corner.y, corner.z], first: [first.x, first.y, first.z],
      middle: [middle.x, middle.y, middle.z],
      indices: [indexed.get_mIdx(0), indexed.get_mIdx(1), indexed.get_mIdx(2), indexed.mIdx],
      face: [face.get_mVertex(0), face.get_mVertex(1), face.get_mVertex(2)],
      limits: [six.get_mLimitMin(3), six.get_mMaxFriction(0), six.get_mMaxFriction(1),
               six.get_mMotorSettings(4).mMinForceLimit, six.get_mMotorSettings(5).mMinForceLimit]
    };
  },
  // The triangles of shapes inside a box, read from the heap as script draws them.
  shapeTriangles: function (Jolt) {
    function triangles(shape, min, max, position, rotation, scale) {
      var all = new Jolt.ShapeGetTriangles(shape, new Jolt.AABox(new Jolt.Vec3(min[0], min[1], min[2]),
        new Jolt.Vec3(max[0], max[1], max[2])), new Jolt.Vec3(position[0], position[1], position[2]), rotation,
        new Jolt.Vec3(scale[0], scale[1], scale[2]));
      var count = all.GetNumTriangles(), data = all.GetVerticesData(), floats = [];
      for (var i = 0; i < Math.min(count, 4) * 9; ++i) floats.push(Jolt.HEAPF32[data / 4 + i]);
      var result = { count: count, bytes: all.GetVerticesSize(), empty: data === 0, firstTriangles: floats,
                     material: count > 0 ? all.GetMaterial(0) !== null : null };
      Jolt.destroy(all);
      return result;
    }
    var box = new Jolt.BoxShape(new Jolt.Vec3(1, 2, 3), 0.05, null);
    var sphere = new Jolt.SphereShape(0.5, null);
    box.AddRef(); // the walk holds and drops references to the shapes
    sphere.AddRef();
    var identity = new Jolt.Quat(0, 0, 0, 1);
    return {
      box: triangles(box, [-10, -10, -10], [10, 10, 10], [1, 0, 0], identity, [1, 1, 1]),
      scaledBox: triangles(box, [-10, -10, -10], [10, 10, 10], [0, 0, 0], identity, [2, 1, 1]),
      sphereCount: triangles(sphere, [-10, -10, -10], [10, 10, 10], [0, 0, 0], identity, [1, 1, 1]).count,
      missed: triangles(box, [50, 50, 50], [60, 60, 60], [0, 0, 0], identity, [1, 1, 1])
    };
  },
  // A sphere overlapping a ring of bodies of every motion type, layer, sensor flag and user data,
  // filtered by script: what the filter read of each candidate, what was hit, and a query made
  // from inside a filter callback.
  scriptFilteredShapeQueries: function (Jolt) {
    var world = makeWorld(Jolt);
    addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
    var motions = [Jolt.EMotionType_Static, Jolt.EMotionType_Kinematic, Jolt.EMotionType_Dynamic];
    var names = {};
    for (var i = 0; i < 12; ++i) {
      var angle = i * Math.PI / 6;
      var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.5, null),
        new Jolt.RVec3(Math.cos(angle) * 2, 1, Math.sin(angle) * 2), new Jolt.Quat(0, 0, 0, 1), motions[i % 3], i % 2);
      cs.mIsSensor = i % 4 === 3;
      var body = world.bodies.CreateBody(cs);
      Jolt.destroy(cs);
      body.SetUserData(100 + i);
      world.bodies.AddBody(body.GetID(), Jolt.EActivation_DontActivate);
      names[body.GetID().GetIndexAndSequenceNumber()] = 'ring' + i;
    }
    world.system.OptimizeBroadPhase();
    var narrow = world.system.GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new Jolt.ShapeFilter();
    var probe = new Jolt.SphereShape(2.2, null);
    probe.AddRef();
    var settings = new Jolt.CollideShapeSettings();
    function collide(filter, at) {
      var collector = new Jolt.CollideShapeAllHitCollisionCollector();
      narrow.CollideShape(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(at[0], at[1], at[2])),
        settings, new Jolt.RVec3(0, 0, 0), collector, bp, ol, filter, shapes);
      var hits = [];
      for (var h = 0; h < collector.mHits.size(); ++h) {
        var hit = collector.mHits.at(h);
        hits.push([names[hit.mBodyID2.GetIndexAndSequenceNumber()] || 'floor', hit.mPenetrationDepth]);
      }
      Jolt.destroy(collector);
      return hits.sort(function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
    }
    var seen = [], locked = [], nested = null;
    var filter = new Jolt.BodyFilterJS();
    filter.ShouldCollide = function (id) {
      var name = names[Jolt.wrapPointer(id, Jolt.BodyID).GetIndexAndSequenceNumber()] || 'floor';
      seen.push(name);
      return name !== 'ring5';
    };
    filter.ShouldCollideLocked = function (pointer) {
      var body = Jolt.wrapPointer(pointer, Jolt.Body);
      var name = names[body.GetID().GetIndexAndSequenceNumber()] || 'floor';
      locked.push([name, body.GetMotionType(), body.GetObjectLayer(), body.GetUserData(), body.IsSensor(),
        Math.round(body.GetPosition().GetX() * 1000) / 1000, body.IsStatic()]);
      if (name === 'ring0' && nested === null) {
        var inner = new Jolt.BodyFilterJS();
        inner.ShouldCollide = function () { return true; };
        inner.ShouldCollideLocked = function (p) { return Jolt.wrapPointer(p, Jolt.Body).GetUserData() % 3 === 0; };
        nested = collide(inner, [2, 1, 0]);
        Jolt.destroy(inner);
      }
      return body.GetUserData() % 2 === 0 || name === 'floor';
    };
    var hits = collide(filter, [0, 1, 0]);
    var byName = function (a, b) { var x = String(a), y = String(b); return x < y ? -1 : x > y ? 1 : 0; };
    Jolt.destroy(filter);
    Jolt.destroy(world.jolt);
    return { hits: hits, seen: seen.sort(byName), locked: locked.sort(byName), nested: nested };
  },
  // Members the package names apart that the library overloads under one name or an operator,
  // and the world's fixed body.
  libraryNamedMembers: function (Jolt) {
    function v3(v) { return [v.GetX(), v.GetY(), v.GetZ()].map(function (x) { return Math.round(x * 1e5) / 1e5; }); }
    function box(b) { return v3(b.mMin).concat(v3(b.mMax)); }
    var out = {};
    var a = new Jolt.AABox(new Jolt.Vec3(-1, -1, -1), new Jolt.Vec3(1, 1, 1));
    var b = new Jolt.AABox(new Jolt.Vec3(0.5, 0.5, 0.5), new Jolt.Vec3(3, 2, 2));
    var c = new Jolt.AABox(new Jolt.Vec3(-1, -1, -1), new Jolt.Vec3(1, 1, 1));
    out.contains = [a.ContainsVec3(new Jolt.Vec3(0.5, 0, 0)), a.ContainsVec3(new Jolt.Vec3(2, 0, 0)),
      a.ContainsRVec3(new Jolt.RVec3(0, 0.9, 0)), a.ContainsRVec3(new Jolt.RVec3(0, -1.1, 0))];
    out.equals = [a.Equals(c), a.Equals(b), a.NotEquals(b), a.NotEquals(c)];
    out.overlaps = [a.OverlapsAABox(b), a.OverlapsAABox(new Jolt.AABox(new Jolt.Vec3(2, 2, 2), new Jolt.Vec3(3, 3, 3)))];
    var moved = new Jolt.AABox(new Jolt.Vec3(-1, -1, -1), new Jolt.Vec3(1, 1, 1));
    moved.TranslateVec3(new Jolt.Vec3(1, 2, 3));
    out.translated = box(moved);
    moved.TranslateRVec3(new Jolt.RVec3(-1, 0, 0.5));
    out.translatedAgain = box(moved);
    var q = Jolt.Quat.prototype.sRotation(new Jolt.Vec3(0, 0, 1), 0.5);
    var m = Jolt.Mat44.prototype.sRotationTranslation(q, new Jolt.Vec3(1, 0, 0));
    out.transformed = box(a.TransformedMat44(m));
    out.transformedR = box(a.TransformedRMat44(Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0, 5, 0))));
    var grown = new Jolt.AABox(new Jolt.Vec3(0, 0, 0), new Jolt.Vec3(0, 0, 0));
    grown.EncapsulateVec3(new Jolt.Vec3(2, -1, 0));
    out.encapsulatedPoint = box(grown);
    grown.EncapsulateAABox(b);
    out.encapsulatedBox = box(grown);
    grown.EncapsulateTriangle(new Jolt.Triangle(new Jolt.Vec3(-4, 0, 0), new Jolt.Vec3(0, 6, 0), new Jolt.Vec3(0, 0, -5)));
    out.encapsulatedTriangle = box(grown);
    var vertices = new Jolt.VertexList();
    [[0, 0, 9], [1, -7, 0], [0, 0, 0]].forEach(function (p) { vertices.push_back(new Jolt.Float3(p[0], p[1], p[2])); });
    grown.EncapsulateIndexedTriangle(vertices, new Jolt.IndexedTriangle(0, 1, 2, 0));
    out.encapsulatedIndexed = box(grown);
    var oriented = new Jolt.OrientedBox(Jolt.Mat44.prototype.sRotationTranslation(q, new Jolt.Vec3(2.2, 0, 0)), new Jolt.Vec3(1, 1, 1));
    var far = new Jolt.OrientedBox(Jolt.Mat44.prototype.sTranslation(new Jolt.Vec3(9, 0, 0)), new Jolt.Vec3(1, 1, 1));
    out.orientedOverlaps = [oriented.OverlapsAABox(a), far.OverlapsAABox(a), oriented.OverlapsOrientedBox(far),
      oriented.OverlapsOrientedBox(new Jolt.OrientedBox(Jolt.Mat44.prototype.sTranslation(new Jolt.Vec3(3, 0.5, 0)), new Jolt.Vec3(1, 1, 1)))];
    var r = Jolt.Mat44.prototype.sRotationAxisAngle(new Jolt.Vec3(0, 1, 0), 0.25);
    var s = Jolt.Mat44.prototype.sScaleVec3(new Jolt.Vec3(2, 3, 4));
    out.rotated = v3(r.Multiply3x3(new Jolt.Vec3(1, 0, 0)));
    out.scaled = v3(s.Multiply3x3(new Jolt.Vec3(1, 1, 1)));
    out.matrixEquals = [r.Equals(r), r.Equals(s), r.NotEquals(s), s.NotEquals(s)];
    // Two call sites, as each reuses one result object.
    var t1 = Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(1, 2, 3));
    var t2 = Jolt.RMat44.prototype.sRotationTranslation(new Jolt.Quat(0, 0, 0, 1), new Jolt.RVec3(-4, 0, 1));
    // Cast, as here an RMat44 result comes back as a Mat44 (the two are one library type).
    var r1 = Jolt.castObject(t1, Jolt.RMat44);
    out.rmatrix = [r1.Equals(t1), r1.Equals(t2), r1.NotEquals(t2)].concat(v3(r1.MulRMat44(t2).GetTranslation()));
    var v4 = new Jolt.Vec4(1.5, -2, 3.25, 4);
    out.vec4 = [v4.GetComponent(0), v4.GetComponent(1), v4.GetComponent(2), v4.GetComponent(3)];
    var p = new Jolt.Vector2(), w = new Jolt.Vector2();
    p.SetZero(); w.SetZero(); // the package gives a Vector2 no component setter
    var sum = p.AddVector2(w), diff = p.SubVector2(w);
    out.vector2 = [p.GetComponent(0), p.GetComponent(1), sum.GetComponent(0), sum.GetComponent(1), diff.GetComponent(0), diff.GetComponent(1)];
    var q2 = new Jolt.Quat(0.1, 0, 0, Math.sqrt(0.99));
    out.quatNotEquals = [q.NotEquals(q2), q.NotEquals(q)];
    var compound = new Jolt.StaticCompoundShapeSettings();
    compound.AddShapeShape(new Jolt.Vec3(1, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.SphereShape(0.5, null), 7);
    compound.AddShapeShapeSettings(new Jolt.Vec3(-2, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.BoxShapeSettings(new Jolt.Vec3(0.5, 0.5, 0.5), 0, null), 9);
    var shape = Jolt.castObject(compound.Create().Get(), Jolt.StaticCompoundShape);
    var text = new Jolt.JPHString('collider', 5);
    out.string = [text.c_str(), text.size()];
    // Constraints made by the library from per-vertex attributes, over a 3 × 3 grid of two faces a cell.
    var grid = new Jolt.SoftBodySharedSettings();
    for (var gy = 0; gy < 3; ++gy) {
      for (var gx = 0; gx < 3; ++gx) {
        var vertex = new Jolt.SoftBodySharedSettingsVertex();
        vertex.mPosition = new Jolt.Float3(gx * 0.5, 0, gy * 0.5);
        vertex.mInvMass = 1;
        grid.mVertices.push_back(vertex);
      }
    }
    for (var cy = 0; cy < 2; ++cy) {
      for (var cx = 0; cx < 2; ++cx) {
        var at = cx + 3 * cy;
        grid.AddFace(new Jolt.SoftBodySharedSettingsFace(at, at + 3, at + 4, 0));
        grid.AddFace(new Jolt.SoftBodySharedSettingsFace(at, at + 4, at + 1, 0));
      }
    }
    var attributes = new Jolt.SoftBodySharedSettingsVertexAttributes();
    attributes.mCompliance = 0.001; attributes.mShearCompliance = 0.002; attributes.mBendCompliance = 0.5;
    grid.CreateConstraints(attributes, 1, Jolt.SoftBodySharedSettings_EBendType_Dihedral);
    var edges = [];
    for (var e = 0; e < grid.mEdgeConstraints.size(); ++e) {
      var edge = grid.mEdgeConstraints.at(e);
      edges.push([Math.round(edge.mRestLength * 1e5) / 1e5, edge.mCompliance]);
    }
    edges.sort(function (p, q) { return p[0] - q[0] || p[1] - q[1]; });
    out.createdConstraints = { edges: edges, bends: grid.mDihedralBendConstraints.size(), attribute: attributes.mBendCompliance };
    var skeleton = new Jolt.Skeleton();
    out.joints = [skeleton.AddJoint(new Jolt.JPHString('root', 4), -1), skeleton.AddJoint(new Jolt.JPHString('arm', 3), 0),
      skeleton.AddJoint(new Jolt.JPHString('hand', 4), 1), skeleton.GetJointCount(), skeleton.AreJointsCorrectlyOrdered()];
    var fixed = Jolt.JoltInterface.prototype.sGetFixedToWorldBody();
    out.fixedToWorld = [fixed.IsStatic(), fixed.GetID().GetIndexAndSequenceNumber(), fixed.GetMotionType()];
    out.compound = [shape.GetNumSubShapes(), shape.GetSubShape(0).mUserData, shape.GetSubShape(1).mUserData].concat(box(shape.GetLocalBounds()));
    return out;

  },
  // Bodies added to the world in bulk, and a bulk add abandoned, through the add-state handle;
  // the broad phase's bounds of what was added.
  bulkBodyAdd: function (Jolt) {
    var world = makeWorld(Jolt);
    function create(x, y) {
      var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.5, null), new Jolt.RVec3(x, y, 0),
        new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
      var body = world.bodies.CreateBody(cs);
      Jolt.destroy(cs);
      return body;
    }
    var added = [], kept = [], ids = new Jolt.ArrayBodyID(), others = new Jolt.ArrayBodyID();
    for (var i = 0; i < 5; ++i) { added.push(create(i * 2, 4)); ids.push_back(added[i].GetID()); }
    for (var j = 0; j < 3; ++j) { kept.push(create(j * 2, 8)); others.push_back(kept[j].GetID()); }
    var state = world.bodies.AddBodiesPrepare(ids.data(), ids.size());
    var abandoned = world.bodies.AddBodiesPrepare(others.data(), others.size());
    world.bodies.AddBodiesAbort(others.data(), others.size(), abandoned);
    world.bodies.AddBodiesFinalize(ids.data(), ids.size(), state, Jolt.EActivation_Activate);
    for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
    var result = {
      added: added.map(function (b) { return [b.IsInBroadPhase(), b.IsActive(), Math.round(b.GetPosition().GetY() * 1e4) / 1e4]; }),
      abandoned: kept.map(function (b) { return [b.IsInBroadPhase(), b.IsActive()]; }),
      bodies: world.system.GetNumBodies(), active: world.system.GetNumActiveBodies(Jolt.EBodyType_RigidBody)
    };
    var bounds = world.system.GetBroadPhaseQuery().GetBounds();
    result.bounds = [bounds.mMin.GetX(), bounds.mMin.GetY(), bounds.mMin.GetZ(), bounds.mMax.GetX(), bounds.mMax.GetY(),
      bounds.mMax.GetZ()].map(function (x) { return Math.round(x * 1e3) / 1e3; });
    Jolt.destroy(world.jolt);
    return result;

  },
  // Members whose value results the package hands out as one reused object: which calls share it
  // and what a kept result reads after another body's call; and a body's id, which is its own.
  reusedValueResults: function (Jolt) {
    var world = makeWorld(Jolt);
    var a = addBox(Jolt, world, [0.5, 0.5, 0.5], [1, 2, 3], Jolt.EMotionType_Dynamic, 1);
    var b = addSphere(Jolt, world, 0.5, [-4, 5, 6], Jolt.EMotionType_Dynamic, 1);
    var bi = world.bodies;
    var idA = a.GetID(), idB = b.GetID();
    var ids = [idA === idB, idA === a.GetID(), idA.GetIndexAndSequenceNumber() !== idB.GetIndexAndSequenceNumber(),
               bi.GetPosition(idA).GetX(), bi.GetPosition(idB).GetX()];
    var kept = a.GetPosition(), keptY = kept.GetY();
    var other = b.GetPosition();
    var result = {
      same: [a.GetPosition() === a.GetPosition(), kept === other, a.GetRotation() === b.GetRotation(),
             a.GetLinearVelocity() === b.GetLinearVelocity(), bi.GetPosition(a.GetID()) === bi.GetPosition(b.GetID()),
             a.GetPosition() === bi.GetPosition(a.GetID())],
      kept: [keptY, kept.GetY(), other.GetX(), other.GetZ()],
      through: [bi.GetPosition(b.GetID()).GetY(), bi.GetLinearVelocity(a.GetID()).GetY(), a.GetRotation().GetW(),
                a.GetCenterOfMassPosition().GetZ()],
      lengths: [Jolt.Body.prototype.GetPosition.length, Jolt.BodyInterface.prototype.GetPosition.length,
                Jolt.Body.prototype.GetRotation.length],
      ids: ids
    };
    Jolt.destroy(world.jolt);
    return result;
  },
  // Objects the engine returns again, asked for over and over, from two worlds.
  returnedObjectIdentity: function (Jolt) {
    var a = makeWorld(Jolt), b = makeWorld(Jolt);
    var body = addBox(Jolt, b, [1, 1, 1], [0, 0, 0], Jolt.EMotionType_Dynamic, 1);
    var sysA = a.jolt.GetPhysicsSystem(), sysB = b.jolt.GetPhysicsSystem(), shape = sysB.GetBodyInterface().GetShape(body.GetID());
    var same = [];
    for (var i = 0; i < 3; ++i)
      same.push(a.jolt.GetPhysicsSystem() === sysA, sysA.GetBodyInterface() === a.jolt.GetPhysicsSystem().GetBodyInterface(),
                sysA.GetBodyInterface() === sysB.GetBodyInterface(), sysA.GetBodyInterface() === sysA.GetBodyInterfaceNoLock(),
                sysA.GetNarrowPhaseQuery() === sysA.GetNarrowPhaseQuery(), sysA.GetNarrowPhaseQuery() === sysB.GetNarrowPhaseQuery(),
                sysB.GetBodyInterface().GetShape(body.GetID()) === shape, Jolt.castObject(shape, Jolt.BoxShape) === shape,
                sysB.GetBodyLockInterface() === sysB.GetBodyLockInterface());
    var result = { same: same, shapeType: shape.GetSubType() === Jolt.EShapeSubType_Box };
    Jolt.destroy(a.jolt);
    Jolt.destroy(b.jolt);
    return result;
  },
  // Bodies a script body filter wraps by address, many more than a handful, over several shape
  // queries: one wrapper per body, the one its creation gave, within a call and across queries.
  addressWrapIdentity: function (Jolt) {
    var world = makeWorld(Jolt), made = {}, names = {};
    for (var i = 0; i < 12; ++i)
      for (var j = 0; j < 12; ++j) {
        var body = addBox(Jolt, world, [0.4, 0.4, 0.4], [i - 6, 0.5, j - 6], Jolt.EMotionType_Static, 1);
        made[Jolt.getPointer(body)] = body;
        names[body.GetID().GetIndexAndSequenceNumber()] = i * 12 + j;
      }
    var seen = {}, counts = { asked: 0, withinCall: 0, asCreated: 0, acrossQueries: 0, firstSeen: 0, idsAgree: 0 };
    var filter = new Jolt.BodyFilterJS();
    filter.ShouldCollide = function () { return true; };
    filter.ShouldCollideLocked = function (p) {
      var w = Jolt.wrapPointer(p, Jolt.Body);
      ++counts.asked;
      if (w === Jolt.wrapPointer(p, Jolt.Body)) ++counts.withinCall;
      if (w === made[p]) ++counts.asCreated;
      if (seen[p] === undefined) { seen[p] = w; ++counts.firstSeen; } else if (seen[p] === w) ++counts.acrossQueries;
      if (names[w.GetID().GetIndexAndSequenceNumber()] !== undefined) ++counts.idsAgree;
      return (names[w.GetID().GetIndexAndSequenceNumber()] & 1) === 0;
    };
    var query = world.system.GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), sf = new Jolt.ShapeFilter();
    var probe = new Jolt.SphereShape(3, null);
    probe.AddRef();
    var settings = new Jolt.CollideShapeSettings(), scale = new Jolt.Vec3(1, 1, 1), offset = new Jolt.RVec3(0, 0, 0);
    var collector = new Jolt.CollideShapeAllHitCollisionCollector();
    var previous = Jolt.__tovarinJoltQueryBatchPolicy ? Jolt.__tovarinJoltQueryBatchPolicy('inline') : null;
    var hits = [];
    for (var q = 0; q < 8; ++q) {
      collector.Reset();
      var at = Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3((q % 4) * 3 - 5, 0.5, ((q / 4) | 0) * 6 - 3));
      query.CollideShape(probe, scale, at, settings, offset, collector, bp, ol, filter, sf);
      var inQuery = [];
      for (var h = 0; h < collector.mHits.size(); ++h) inQuery.push(names[collector.mHits.at(h).mBodyID2.GetIndexAndSequenceNumber()]);
      hits.push(inQuery.sort(function (a, b) { return a - b; }));
    }
    if (previous !== null) Jolt.__tovarinJoltQueryBatchPolicy(previous);
    Jolt.destroy(collector);
    probe.Release();
    Jolt.destroy(world.jolt);
    return { counts: counts, hits: hits };
  },
  // A filter wrapping its body by address around what may change the answer: a query of its own
  // (whose filter wraps it and other bodies), a write to the body, a wrap of its shape and a cast;
  // over queries, so each body is asked again.
  addressWrapAroundChanges: function (Jolt) {
    var world = makeWorld(Jolt), names = {};
    for (var i = 0; i < 8; ++i) {
      var body = addBox(Jolt, world, [0.4, 0.4, 0.4], [i - 4, 0.5, 0], Jolt.EMotionType_Static, 1);
      names[body.GetID().GetIndexAndSequenceNumber()] = i;
    }
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), sf = new Jolt.ShapeFilter();
    var settings = new Jolt.CollideShapeSettings(), scale = new Jolt.Vec3(1, 1, 1), offset = new Jolt.RVec3(0, 0, 0);
    var probe = new Jolt.SphereShape(1.2, null);
    probe.AddRef();
    var narrow = world.system.GetNarrowPhaseQueryNoLock();
    function collide(filter, x) {
      var collector = new Jolt.CollideShapeAllHitCollisionCollector();
      narrow.CollideShape(probe, scale, Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(x, 0.5, 0)), settings, offset,
                          collector, bp, ol, filter, sf);
      var out = [];
      for (var h = 0; h < collector.mHits.size(); ++h) out.push(names[collector.mHits.at(h).mBodyID2.GetIndexAndSequenceNumber()]);
      Jolt.destroy(collector);
      return out.sort(function (a, b) { return a - b; });
    }
    var inner = new Jolt.BodyFilterJS(), innerWrapped = [];
    inner.ShouldCollide = function () { return true; };
    inner.ShouldCollideLocked = function (p) {
      innerWrapped.push(Jolt.wrapPointer(p, Jolt.Body));
      return true;
    };
    var asked = 0, log = [];
    var outer = new Jolt.BodyFilterJS();
    outer.ShouldCollide = function () { return true; };
    outer.ShouldCollideLocked = function (p) {
      var k = asked++, w = Jolt.wrapPointer(p, Jolt.Body), name = names[w.GetID().GetIndexAndSequenceNumber()];
      var entry = [name, w.GetMotionType()];
      if (k % 4 === 0) {
        innerWrapped = [];
        entry.push(collide(inner, name - 3));
        var again = Jolt.wrapPointer(p, Jolt.Body);
        entry.push(again === w, innerWrapped.indexOf(again), names[again.GetID().GetIndexAndSequenceNumber()]);
      } else if (k % 4 === 1) {
        w.SetUserData(100 + k);
        var after = Jolt.wrapPointer(p, Jolt.Body);
        entry.push(after === w, after.GetUserData());
      } else if (k % 4 === 2) {
        var shape = Jolt.wrapPointer(Jolt.getPointer(w.GetShape()), Jolt.Shape);
        entry.push(shape.GetSubType() === w.GetShape().GetSubType(), Jolt.wrapPointer(p, Jolt.Body) === w);
      } else {
        entry.push(Jolt.wrapPointer(p + 0, Jolt.Body) === w, Jolt.castObject(w, Jolt.Body) === w);
      }
      log.push(entry);
      return name % 3 !== 0;
    };
    var previous = Jolt.__tovarinJoltQueryBatchPolicy ? Jolt.__tovarinJoltQueryBatchPolicy('inline') : null;
    var hits = [];
    for (var q = 0; q < 6; ++q) hits.push(collide(outer, (q % 3) * 2 - 2));
    if (previous !== null) Jolt.__tovarinJoltQueryBatchPolicy(previous);
    probe.Release();
    Jolt.destroy(world.jolt);
    return { log: log, hits: hits, asked: asked };
  },
  // A body's own id: one object per body over repeated calls and its other wrappers, none shared
  // between bodies, asked first of the last of many bodies, and of a body made where one was destroyed.
  bodyIdIdentity: function (Jolt) {
    var world = makeWorld(Jolt), made = [];
    var box = new Jolt.BoxShape(new Jolt.Vec3(0.4, 0.4, 0.4), 0.05, null);
    box.AddRef();
    var cs = new Jolt.BodyCreationSettings(box, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Static, 1);
    for (var i = 0; i < 1200; ++i) made.push(world.bodies.CreateBody(cs));
    var picks = [1199, 0, 600, 1], same = [], values = [], first = [];
    picks.forEach(function (k) {
      var b = made[k], id = b.GetID();
      first.push(id);
      same.push(b.GetID() === id, Jolt.wrapPointer(Jolt.getPointer(b), Jolt.Body).GetID() === id,
                Jolt.castObject(b, Jolt.Body).GetID() === id);
      values.push(id.GetIndexAndSequenceNumber());
    });
    picks.forEach(function (k, n) { same.push(made[k].GetID() === first[n]); }); // after the others' calls
    var apart = made[0].GetID() !== made[1].GetID() && made[1199].GetID() !== made[600].GetID();
    var before = made[600].GetID().GetIndexAndSequenceNumber();
    world.bodies.DestroyBody(made[600].GetID());
    var again = world.bodies.CreateBody(cs), againId = again.GetID();
    var remade = [againId.GetIndexAndSequenceNumber() !== before, again.GetID() === againId,
                  againId.GetIndex() === (before & 0x7fffff), againId !== made[601].GetID()];
    Jolt.destroy(cs);
    box.Release();
    Jolt.destroy(world.jolt);
    return { same: same, values: values, apart: apart, remade: remade };
  },
  // Script collectors wrapping each hit they are handed, over two queries each: what the hit
  // addresses and their wrappers share within a query and across queries, and what a wrapper kept
  // from an earlier hit reads in a later one.
  collectorHitIdentity: function (Jolt) {
    var world = makeWorld(Jolt), names = {};
    for (var i = 0; i < 6; ++i) {
      var body = addBox(Jolt, world, [0.4, 0.4, 0.4], [i - 2.5, 0.5, 0], Jolt.EMotionType_Static, 1);
      names[body.GetID().GetIndexAndSequenceNumber()] = i;
    }
    var box = addBox(Jolt, world, [0.4, 0.4, 0.4], [0, 0.5, 5], Jolt.EMotionType_Static, 1);
    names[box.GetID().GetIndexAndSequenceNumber()] = 6;
    world.system.OptimizeBroadPhase();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter();
    var bf = new Jolt.BodyFilter(), sf = new Jolt.ShapeFilter();
    var narrow = world.system.GetNarrowPhaseQuery(), broad = world.system.GetBroadPhaseQuery();
    var probe = new Jolt.BoxShape(new Jolt.Vec3(3.5, 0.3, 0.3), 0.05, null);
    probe.AddRef();
    var previous = Jolt.__tovarinJoltQueryBatchPolicy ? Jolt.__tovarinJoltQueryBatchPolicy('inline') : null;
    function watch(collector, type, bodyOf, queries) {
      var current = null, first = null;
      collector.Reset = function () {};
      collector.OnBody = function () {};
      collector.AddHit = function (hit) {
        var q = current, held = q.wrapper;
        var heldName = held === null ? null : names[bodyOf(held)];
        var w = Jolt.wrapPointer(hit, type), name = names[bodyOf(w)];
        q.names.push(name);
        ++q.counts.hits;
        if (w === Jolt.wrapPointer(hit, type)) ++q.counts.withinCall;
        if (q.address === null) {
          q.address = hit;
          q.wrapper = w;
        } else {
          if (hit === q.address) ++q.counts.sameAddress;
          if (w === q.wrapper) ++q.counts.sameWrapper;
          if (heldName === name) ++q.counts.heldReadsCurrent;
        }
      };
      var out = [];
      queries.forEach(function (query) {
        current = { names: [], address: null, wrapper: null,
          counts: { hits: 0, withinCall: 0, sameAddress: 0, sameWrapper: 0, heldReadsCurrent: 0 } };
        query(collector);
        if (first === null) first = current;
        out.push({ names: current.names.sort(), counts: current.counts,
          addressAsFirstQuery: current.address === first.address, wrapperAsFirstQuery: current.wrapper === first.wrapper });
      });
      Jolt.destroy(collector);
      return out;
    }
    function shapeAt(x, z) {
      return function (c) {
        narrow.CollideShape(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(x, 0.5, z)),
          new Jolt.CollideShapeSettings(), new Jolt.RVec3(0, 0, 0), c, bp, ol, bf, sf);
      };
    }
    function rayAlong(z) {
      return function (c) {
        narrow.CastRay(new Jolt.RRayCast(new Jolt.RVec3(-10, 0.5, z), new Jolt.Vec3(20, 0, 0)), new Jolt.RayCastSettings(),
          c, bp, ol, bf, sf);
      };
    }
    function sweepAlong(z) {
      return function (c) {
        narrow.CastShape(new Jolt.RShapeCast(probe, new Jolt.Vec3(1, 1, 1),
          Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0, 3, z)), new Jolt.Vec3(0, -4, 0)),
          new Jolt.ShapeCastSettings(), new Jolt.RVec3(0, 0, 0), c, bp, ol, bf, sf);
      };
    }
    function pointAt(x, z) {
      return function (c) { narrow.CollidePoint(new Jolt.RVec3(x, 0.5, z), c, bp, ol, bf, sf); };
    }
    function broadRayAlong(z) {
      return function (c) { broad.CastRay(new Jolt.RayCast(new Jolt.Vec3(-10, 0.5, z), new Jolt.Vec3(20, 0, 0)), c, bp, ol); };
    }
    var result = {
      collideShape: watch(new Jolt.CollideShapeCollectorJS(), Jolt.CollideShapeResult,
        function (r) { return r.mBodyID2.GetIndexAndSequenceNumber(); }, [shapeAt(0, 0), shapeAt(1, 0), shapeAt(0, 5)]),
      castRay: watch(new Jolt.CastRayCollectorJS(), Jolt.RayCastResult,
        function (r) { return r.mBodyID.GetIndexAndSequenceNumber(); }, [rayAlong(0), rayAlong(0.2), rayAlong(5)]),
      castShape: watch(new Jolt.CastShapeCollectorJS(), Jolt.ShapeCastResult,
        function (r) { return r.mBodyID2.GetIndexAndSequenceNumber(); }, [sweepAlong(0), sweepAlong(5)]),
      collidePoint: watch(new Jolt.CollidePointCollectorJS(), Jolt.CollidePointResult,
        function (r) { return r.mBodyID.GetIndexAndSequenceNumber(); }, [pointAt(-2.5, 0), pointAt(0.5, 0)]),
      broadRay: watch(new Jolt.RayCastBodyCollectorJS(), Jolt.BroadPhaseCastResult,
        function (r) { return r.mBodyID.GetIndexAndSequenceNumber(); }, [broadRayAlong(0), broadRayAlong(5)])
    };
    if (previous !== null) Jolt.__tovarinJoltQueryBatchPolicy(previous);
    [bp, ol, bf, sf].forEach(function (o) { Jolt.destroy(o); });
    probe.Release();
    Jolt.destroy(world.jolt);
    return result;
  },  // A script body filter whose two callbacks log every question, over point and shape overlaps:
  // the questions of each candidate in the order asked, with the first callback rejecting a body,
  // taking one out of the world, replacing the second callback, making a query of its own with the
  // same filter, changing a body the second question then reads, and failing.
  filterQuestionOrder: function (Jolt) {
    var world = makeWorld(Jolt), names = {}, boxes = [];
    for (var i = 0; i < 6; ++i) {
      var body = addBox(Jolt, world, [1, 1, 1], [i * 0.1, 0, 0], Jolt.EMotionType_Static, 0);
      body.SetUserData(i);
      names[body.GetID().GetIndexAndSequenceNumber()] = 'box' + i;
      boxes.push(body);
    }
    world.system.OptimizeBroadPhase();
    var narrow = world.system.GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new Jolt.ShapeFilter();
    var log = [], mode = '', nested = null, filter = new Jolt.BodyFilterJS();
    function idName(p) { return names[Jolt.wrapPointer(p, Jolt.BodyID).GetIndexAndSequenceNumber()]; }
    function bodyName(p) { return names[Jolt.wrapPointer(p, Jolt.Body).GetID().GetIndexAndSequenceNumber()]; }
    var locked = function (p) {
      var body = Jolt.wrapPointer(p, Jolt.Body), name = bodyName(p);
      log.push('locked ' + name + (body.IsSensor() ? ' sensor' : ''));
      if (mode === 'throwLocked' && name === 'box4') throw new Error('second failed');
      return name !== 'box2';
    };
    filter.ShouldCollide = function (p) {
      var name = idName(p);
      log.push('first ' + name);
      if (mode === 'remove' && name === 'box3') world.bodies.RemoveBody(boxes[3].GetID());
      if (mode === 'replace' && name === 'box1') {
        filter.ShouldCollideLocked = function (q) { log.push('replaced ' + bodyName(q)); return true; };
      }
      if (mode === 'sensor' && name === 'box5') boxes[5].SetIsSensor(true);
      if (mode === 'nested' && name === 'box4') {
        var outer = log;
        mode = '';
        log = [];
        nested = { hits: pointHits(new Jolt.RVec3(0.45, 0, 0)), questions: questions() };
        log = outer;
        mode = 'nested';
      }
      if (mode === 'throwFirst' && name === 'box3') throw new Error('first failed');
      return name !== 'box0';
    };
    filter.ShouldCollideLocked = locked;
    function pointHits(point) {
      var collector = new Jolt.CollidePointAllHitCollisionCollector();
      narrow.CollidePoint(point, collector, bp, ol, filter, shapes);
      var hits = [];
      for (var h = 0; h < collector.mHits.size(); ++h) hits.push(names[collector.mHits.at(h).mBodyID.GetIndexAndSequenceNumber()]);
      Jolt.destroy(collector);
      return hits.sort().join(' ');
    }
    function shapeHits() {
      var collector = new Jolt.CollideShapeClosestHitCollisionCollector();
      narrow.CollideShape(new Jolt.SphereShape(0.2, null), new Jolt.Vec3(1, 1, 1),
        Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0.25, 0, 0)), new Jolt.CollideShapeSettings(),
        new Jolt.RVec3(0, 0, 0), collector, bp, ol, filter, shapes);
      var hit = collector.HadHit();
      Jolt.destroy(collector);
      return hit;
    }
    // Each candidate's questions as one entry, the entries sorted: the engine's order of
    // candidates is its own, the order of one candidate's questions is the filter's.
    function questions() {
      var entries = [], entry = null;
      for (var k = 0; k < log.length; ++k) {
        if (log[k].indexOf('first ') === 0) { if (entry !== null) entries.push(entry); entry = log[k]; }
        else entry = (entry === null ? '' : entry + ' > ') + log[k];
      }
      if (entry !== null) entries.push(entry);
      log = [];
      return entries.sort();
    }
    var out = {};
    ['plain', 'replace', 'remove', 'sensor', 'nested'].forEach(function (m) {
      mode = m;
      var hits = pointHits(new Jolt.RVec3(0.25, 0, 0));
      out[m] = { hits: hits, questions: questions() };
      filter.ShouldCollideLocked = locked;
      if (m === 'remove') world.bodies.AddBody(boxes[3].GetID(), Jolt.EActivation_DontActivate);
      if (m === 'sensor') boxes[5].SetIsSensor(false);
    });
    out.nested.inner = nested;
    mode = '';
    out.shape = { hit: shapeHits(), questions: questions() };
    ['throwFirst', 'throwLocked'].forEach(function (m) {
      mode = m;
      var error = null;
      try { pointHits(new Jolt.RVec3(0.25, 0, 0)); } catch (e) { error = e.message; }
      out[m] = { error: error, questions: questions() };
    });
    [bp, ol, shapes, filter].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(world.jolt);
    return out;
  },
  // Failures of a body filter's calls within one query, by the query (point, shape, ray), the
  // call that fails (the first, an early one, and ones past the first 64 of a query with 150
  // candidates), and what is thrown (an Error, a string, a number); a filter that throws and
  // catches inside itself at every call; a query inside a filter whose own filter fails, the
  // failure caught by the outer filter or passed on. Each case gives what the game caught and how
  // often each question was asked; a query after it gives every hit again.
  filterFailureCalls: function (Jolt) {
    var world = makeWorld(Jolt);
    for (var i = 0; i < 150; ++i)
      addBox(Jolt, world, [1, 1, 1], [(i % 10) * 0.01, Math.floor(i / 10) * 0.01, 0], Jolt.EMotionType_Static, 0);
    world.system.OptimizeBroadPhase();
    var narrow = world.system.GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new Jolt.ShapeFilter();
    var probe = new Jolt.SphereShape(0.2, null);
    probe.AddRef();
    var shapeSettings = new Jolt.CollideShapeSettings(), raySettings = new Jolt.RayCastSettings();
    var queries = {
      point: function (filter) {
        var collector = new Jolt.CollidePointAllHitCollisionCollector();
        narrow.CollidePoint(new Jolt.RVec3(0.05, 0.05, 0), collector, bp, ol, filter, shapes);
        var n = collector.mHits.size();
        Jolt.destroy(collector);
        return n;
      },
      shape: function (filter) {
        var collector = new Jolt.CollideShapeAllHitCollisionCollector();
        narrow.CollideShape(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0.05, 0.05, 0)),
          shapeSettings, new Jolt.RVec3(0, 0, 0), collector, bp, ol, filter, shapes);
        var n = collector.mHits.size();
        Jolt.destroy(collector);
        return n;
      },
      ray: function (filter) {
        var collector = new Jolt.CastRayClosestHitCollisionCollector();
        var ray = new Jolt.RRayCast(new Jolt.RVec3(0.05, 0.05, -5), new Jolt.Vec3(0, 0, 10));
        narrow.CastRay(ray, raySettings, collector, bp, ol, filter, shapes);
        var hit = collector.HadHit();
        Jolt.destroy(collector);
        Jolt.destroy(ray);
        return hit;
      }
    };
    var thrown = {
      error: function (n) { return new Error('failed at ' + n); },
      string: function (n) { return 'string at ' + n; },
      number: function (n) { return n * 1000; }
    };
    function caught(e) { return e instanceof Error ? 'Error: ' + e.message : typeof e + ': ' + String(e); }
    // A filter whose `at`-th first question runs `onCall` (which may throw); counts both questions.
    function countingFilter(at, onCall) {
      var filter = new Jolt.BodyFilterJS(), counts = { first: 0, locked: 0 };
      filter.ShouldCollide = function () {
        ++counts.first;
        if (counts.first === at) onCall(counts.first);
        return true;
      };
      filter.ShouldCollideLocked = function () { ++counts.locked; return true; };
      return { filter: filter, counts: counts };
    }
    function run(query, at, onCall) {
      var f = countingFilter(at, onCall), result = {};
      try { result.value = queries[query](f.filter); } catch (e) { result.caught = caught(e); }
      result.first = f.counts.first;
      result.locked = f.counts.locked;
      Jolt.destroy(f.filter);
      var clean = countingFilter(-1, null);
      result.after = queries[query](clean.filter);
      Jolt.destroy(clean.filter);
      return result;
    }
    var out = {};
    [['point', [1, 2, 40, 65, 130]], ['shape', [1, 2, 40, 65, 130]], ['ray', [1]]].forEach(function (q) {
      q[1].forEach(function (at) {
        Object.keys(thrown).forEach(function (kind) {
          out[q[0] + ' ' + kind + ' at ' + at] = run(q[0], at, function (n) { throw thrown[kind](n); });
        });
      });
    });
    ['point', 'shape', 'ray'].forEach(function (query) {
      var f = new Jolt.BodyFilterJS(), inside = 0;
      f.ShouldCollide = function () { try { throw new Error('inside'); } catch (e) { ++inside; } return true; };
      f.ShouldCollideLocked = function () { try { null.x; } catch (e) { ++inside; } return true; };
      var value = queries[query](f);
      Jolt.destroy(f);
      out[query + ' caught inside'] = { value: value, caughtInside: inside > 0 };
    });
    ['point', 'shape'].forEach(function (query) {
      [true, false].forEach(function (catchInner) {
        var inner = null;
        out[query + ' inner failure ' + (catchInner ? 'caught' : 'passed on')] = run(query, 3, function () {
          var f = countingFilter(2, function () { throw new Error('inner failed'); });
          try { queries.point(f.filter); } catch (e) { inner = caught(e); if (!catchInner) throw e; }
          finally { Jolt.destroy(f.filter); }
        });
        out[query + ' inner failure ' + (catchInner ? 'caught' : 'passed on')].inner = inner;
      });
    });
    probe.Release();
    [bp, ol, shapes, shapeSettings, raySettings].forEach(function (o) { Jolt.destroy(o); });
    Jolt.destroy(world.jolt);
    return out;
  }
};
