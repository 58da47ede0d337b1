// Worlds and calls at the package's limits, run unchanged against the npm WASM build (recorder:
// record-parity.mjs --limits) and the native module (tests, each scene in a child process):
// capacities beyond the defaults, more collision steps than an update holds, ids and objects used
// after their end, and views of one class laid over another. Each call's outcome is recorded as
// its value or the name of the error it threw.
var limitSceneNames = ['contactConstraintCapacity', 'manyCollisionSteps', 'manyBodies', 'destroyBodyTwice',
  'destroyUnknownBody', 'destroyUsedShape', 'bodyWithoutShape', 'mismatchedViews', 'activateRemovedBody',
  'constraintOfDestroyedBody', 'destroyBodiesInContactListener', 'destroyWorldInContactListener', 'nestedStep',
  'worldCallsInContactListener', 'activateRemovedBodies'];

function limitWorld(Jolt, capacities) {
  var settings = new Jolt.JoltSettings();
  settings.mMaxWorkerThreads = 1;
  for (var key in capacities) settings[key] = capacities[key];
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

function limitBody(Jolt, world, shape, x, y, z, motion, layer) {
  var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(x, y, z), new Jolt.Quat(0, 0, 0, 1), motion, layer);
  var body = world.bodies.CreateBody(cs);
  Jolt.destroy(cs);
  world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
  return body;
}

function outcome(call) {
  try {
    var value = call();
    return { value: value === undefined ? 'undefined' : value };
  } catch (e) {
    return { error: e.name };
  }
}

var limitScenes = {
  // Contact capacities above the defaults, with a pile of spheres on a floor using the contacts.
  contactConstraintCapacity: function (Jolt) {
    var out = {};
    [12288, 16384].forEach(function (capacity) {
      var world = limitWorld(Jolt, { mMaxContactConstraints: capacity });
      limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(20, 0.5, 20), 0.05, null), 0, -0.5, 0,
        Jolt.EMotionType_Static, 0);
      var balls = [];
      for (var i = 0; i < 64; ++i)
        balls.push(limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), (i % 8) * 1.1 - 4, 0.6 + Math.floor(i / 8) * 1.2,
          0, Jolt.EMotionType_Dynamic, 1));
      out[capacity] = outcome(function () {
        for (var s = 0; s < 30; ++s) world.jolt.Step(1 / 60, 1);
        return [0, 21, 63].map(function (b) {
          var p = balls[b].GetPosition();
          return [p.GetX(), p.GetY(), p.GetZ()];
        });
      });
    });
    return out;
  },

  // An update of as many collision steps as a step holds, then of far more.
  manyCollisionSteps: function (Jolt) {
    var world = limitWorld(Jolt, {});
    var ball = limitBody(Jolt, world, new Jolt.SphereShape(1, null), 0, 5, 0, Jolt.EMotionType_Dynamic, 1);
    return {
      few: outcome(function () { world.jolt.Step(1 / 60, 100); return ball.GetPosition().GetY(); }),
      many: outcome(function () { world.jolt.Step(1 / 60, 100000); return ball.GetPosition().GetY(); })
    };
  },

  // 120,000 bodies in a world made for 200,000, its broad phase optimised (as the library asks
  // after adding many bodies), stepped once.
  manyBodies: function (Jolt) {
    var world = limitWorld(Jolt, { mMaxBodies: 200000, mMaxBodyPairs: 200000 });
    var shape = new Jolt.SphereShape(0.4, null);
    var first, last;
    for (var i = 0; i < 120000; ++i) {
      last = limitBody(Jolt, world, shape, (i % 400) * 2, Math.floor(i / 400) * 2, 0, Jolt.EMotionType_Dynamic, 1);
      if (i === 0) first = last;
    }
    return {
      bodies: world.system.GetNumBodies(),
      step: outcome(function () {
        world.system.OptimizeBroadPhase();
        world.jolt.Step(1 / 60, 1);
        return [first.GetPosition().GetY(), last.GetPosition().GetY()];
      })
    };
  },

  destroyBodyTwice: function (Jolt) {
    var world = limitWorld(Jolt, {});
    var id = limitBody(Jolt, world, new Jolt.SphereShape(1, null), 0, 5, 0, Jolt.EMotionType_Dynamic, 1).GetID();
    world.bodies.RemoveBody(id);
    return [outcome(function () { world.bodies.DestroyBody(id); }), outcome(function () { world.bodies.DestroyBody(id); })];
  },

  destroyUnknownBody: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.SphereShape(1, null), 0, 5, 0, Jolt.EMotionType_Dynamic, 1);
    return outcome(function () { world.bodies.DestroyBody(new Jolt.BodyID(4000)); });
  },

  // A shape script destroys while a body still uses it, then the world steps.
  destroyUsedShape: function (Jolt) {
    var world = limitWorld(Jolt, {});
    var shape = new Jolt.SphereShape(1, null);
    var ball = limitBody(Jolt, world, shape, 0, 5, 0, Jolt.EMotionType_Dynamic, 1);
    var twin = limitBody(Jolt, world, new Jolt.SphereShape(1, null), 10, 5, 0, Jolt.EMotionType_Dynamic, 1);
    return {
      destroy: outcome(function () { Jolt.destroy(shape); }),
      step: outcome(function () {
        for (var s = 0; s < 10; ++s) world.jolt.Step(1 / 60, 1);
        return [ball.GetPosition().GetY(), twin.GetPosition().GetY()];
      })
    };
  },

  bodyWithoutShape: function (Jolt) {
    var world = limitWorld(Jolt, {});
    return outcome(function () {
      var cs = new Jolt.BodyCreationSettings(null, new Jolt.RVec3(0, 5, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Dynamic, 1);
      return world.bodies.CreateBody(cs) ? 'body' : 'null';
    });
  },

  // A Float3 laid over a shape, a shape cast over body creation settings, then a call through it.
  mismatchedViews: function (Jolt) {
    var shape = new Jolt.SphereShape(1, null);
    var settings = new Jolt.BodyCreationSettings(new Jolt.SphereShape(1, null), new Jolt.RVec3(0, 5, 0),
      new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
    return {
      float3OverShape: outcome(function () {
        var view = Jolt.wrapPointer(Jolt.getPointer(shape), Jolt.Float3);
        view.set_x(5);
        return shape.GetVolume();
      }),
      shapeOverSettings: outcome(function () { return Jolt.castObject(settings, Jolt.SphereShape).GetVolume(); }),
      shapeAsItself: outcome(function () {
        return Jolt.castObject(Jolt.wrapPointer(Jolt.getPointer(shape), Jolt.Shape), Jolt.SphereShape).GetVolume();
      })
    };
  },

  // A body removed after a step, then woken and stepped.
  activateRemovedBody: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    var ball = limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 2, 0, Jolt.EMotionType_Dynamic, 1);
    var id = ball.GetID();
    world.jolt.Step(1 / 60, 1);
    world.bodies.RemoveBody(id);
    return {
      activate: outcome(function () { world.bodies.ActivateBody(id); }),
      step: outcome(function () { world.jolt.Step(1 / 60, 1); return world.system.GetNumActiveBodies(Jolt.EBodyType_RigidBody); })
    };
  },

  // A hinge left in the world after one of its bodies is destroyed; a new body takes the freed
  // slot, and the world steps.
  constraintOfDestroyedBody: function (Jolt) {
    var world = limitWorld(Jolt, {});
    var anchor = limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(0.2, 0.2, 0.2), 0.05, null), 0, 10, 0,
      Jolt.EMotionType_Static, 0);
    var link = limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(0.2, 0.2, 0.2), 0.05, null), 0.6, 10, 0,
      Jolt.EMotionType_Dynamic, 1);
    var settings = new Jolt.HingeConstraintSettings();
    settings.mPoint1 = settings.mPoint2 = new Jolt.RVec3(0.3, 10, 0);
    settings.mHingeAxis1 = settings.mHingeAxis2 = new Jolt.Vec3(0, 0, 1);
    settings.mNormalAxis1 = settings.mNormalAxis2 = new Jolt.Vec3(1, 0, 0);
    world.system.AddConstraint(settings.Create(anchor, link));
    world.jolt.Step(1 / 60, 1);
    var id = link.GetID(), index = id.GetIndex();
    world.bodies.RemoveBody(id);
    var destroy = outcome(function () { world.bodies.DestroyBody(id); });
    var next = limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 3, 10, 0, Jolt.EMotionType_Dynamic, 1);
    return {
      destroy: destroy,
      sameSlot: next.GetID().GetIndex() === index,
      step: outcome(function () { world.jolt.Step(1 / 60, 1); return next.GetPosition().GetY() < 10; })
    };
  },

  // A contact listener that removes and destroys the touching bodies through the unlocked body
  // interface while the step runs.
  destroyBodiesInContactListener: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 0.45, 0, Jolt.EMotionType_Dynamic, 1);
    var calls = [];
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () {};
    listener.OnContactAdded = function (body1, body2) {
      var unlocked = world.system.GetBodyInterfaceNoLock();
      var id = Jolt.wrapPointer(body2, Jolt.Body).GetID();
      calls.push(outcome(function () { unlocked.RemoveBody(id); }));
      calls.push(outcome(function () { unlocked.DestroyBody(id); }));
    };
    world.system.SetContactListener(listener);
    var step = outcome(function () { for (var s = 0; s < 5; ++s) world.jolt.Step(1 / 60, 1); return world.system.GetNumBodies(); });
    return { calls: calls, step: step };
  },

  // A contact listener that destroys the world it is called from.
  destroyWorldInContactListener: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 0.45, 0, Jolt.EMotionType_Dynamic, 1);
    var calls = [];
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () {};
    listener.OnContactAdded = function () { calls.push(outcome(function () { Jolt.destroy(world.jolt); })); };
    world.system.SetContactListener(listener);
    var step = outcome(function () { world.jolt.Step(1 / 60, 1); return 'stepped'; });
    return { calls: calls, step: step };
  },

  // A contact listener that steps the world it is called from.
  nestedStep: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 0.45, 0, Jolt.EMotionType_Dynamic, 1);
    var calls = [];
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () {};
    listener.OnContactAdded = function () {
      if (calls.length < 3) calls.push(outcome(function () { world.jolt.Step(1 / 60, 1); return 'stepped'; }));
    };
    world.system.SetContactListener(listener);
    var step = outcome(function () { world.jolt.Step(1 / 60, 1); return 'stepped'; });
    return { calls: calls, step: step };
  },

  // A contact listener that counts the world's bodies, makes a body and optimises the broad phase:
  // calls that take the locks the running update holds.
  worldCallsInContactListener: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 0.45, 0, Jolt.EMotionType_Dynamic, 1);
    var settings = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.5, null), new Jolt.RVec3(5, 5, 0),
      new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
    var calls = [];
    var listener = new Jolt.ContactListenerJS();
    listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
    listener.OnContactPersisted = function () {};
    listener.OnContactRemoved = function () {};
    listener.OnContactAdded = function () {
      var unlocked = world.system.GetBodyInterfaceNoLock();
      calls.push(outcome(function () { return world.system.GetNumBodies(); }));
      calls.push(outcome(function () { return unlocked.CreateBody(settings) ? 'body' : 'null'; }));
      calls.push(outcome(function () { world.system.OptimizeBroadPhase(); }));
    };
    world.system.SetContactListener(listener);
    var step = outcome(function () { world.jolt.Step(1 / 60, 1); return world.system.GetNumBodies(); });
    return { calls: calls, step: step };
  },

  // A list of ids woken at once, holding a body removed after a step, then a step.
  activateRemovedBodies: function (Jolt) {
    var world = limitWorld(Jolt, {});
    limitBody(Jolt, world, new Jolt.BoxShape(new Jolt.Vec3(10, 0.5, 10), 0.05, null), 0, -0.5, 0, Jolt.EMotionType_Static, 0);
    var ball = limitBody(Jolt, world, new Jolt.SphereShape(0.5, null), 0, 2, 0, Jolt.EMotionType_Dynamic, 1);
    world.jolt.Step(1 / 60, 1);
    world.bodies.RemoveBody(ball.GetID());
    var ids = new Jolt.ArrayBodyID();
    ids.push_back(ball.GetID());
    return {
      activate: outcome(function () { world.bodies.ActivateBodies(ids.data(), ids.size()); }),
      step: outcome(function () { world.jolt.Step(1 / 60, 1); return world.system.GetNumActiveBodies(Jolt.EBodyType_RigidBody); })
    };
  }
};
