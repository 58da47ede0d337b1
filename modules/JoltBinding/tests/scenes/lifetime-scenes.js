// Wrapper identity and lifetime across full garbage collections, run unchanged by the npm WASM
// build (record-parity.mjs --lifetime, under node --expose-gc) and the native module
// (LifetimeSceneTests.cpp). Each scene is a list of phases run in one module, with full
// collections between them; `kept` carries what a phase hands the next (only what it names), and
// the last phase's answer is compared.
var lifetimeSceneNames = ['engineReturnedWrappers', 'constructedWrappers', 'destroyedAndRemade', 'addressWrappers'];

function lifetimeWorld(Jolt) {
  var settings = new Jolt.JoltSettings();
  settings.mMaxWorkerThreads = 1;
  var layers = new Jolt.ObjectLayerPairFilterTable(2);
  layers.EnableCollision(0, 1);
  layers.EnableCollision(1, 1);
  var bpInterface = new Jolt.BroadPhaseLayerInterfaceTable(2, 2);
  bpInterface.MapObjectToBroadPhaseLayer(0, new Jolt.BroadPhaseLayer(0));
  bpInterface.MapObjectToBroadPhaseLayer(1, new Jolt.BroadPhaseLayer(1));
  settings.mObjectLayerPairFilter = layers;
  settings.mBroadPhaseLayerInterface = bpInterface;
  settings.mObjectVsBroadPhaseLayerFilter = new Jolt.ObjectVsBroadPhaseLayerFilterTable(bpInterface, 2, layers, 2);
  var jolt = new Jolt.JoltInterface(settings);
  Jolt.destroy(settings);
  return jolt;
}

function lifetimeBodies(Jolt, jolt, count) {
  var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var box = new Jolt.BoxShape(new Jolt.Vec3(0.4, 0.4, 0.4), 0.05, null);
  var made = [];
  for (var i = 0; i < count; ++i) {
    var cs = new Jolt.BodyCreationSettings(box, new Jolt.RVec3(i, 0, 0), new Jolt.Quat(0, 0, 0, 1),
                                           Jolt.EMotionType_Static, 1);
    made.push(bodies.CreateBody(cs));
    Jolt.destroy(cs);
  }
  return made;
}

var lifetimeScenes = {
  // Bodies as CreateBody returned them: script marks each wrapper and lets most go; after the
  // collections their pointers wrap to the same objects, marks and all.
  engineReturnedWrappers: [
    function (Jolt, kept) {
      kept.jolt = lifetimeWorld(Jolt);
      var made = lifetimeBodies(Jolt, kept.jolt, 300);
      kept.pointers = made.map(function (b, i) { b.mark = 'body ' + i; return Jolt.getPointer(b); });
      kept.held = [made[0], made[150], made[299]];
      kept.system = kept.jolt.GetPhysicsSystem();
      kept.system.mark = 'system';
    },
    function (Jolt, kept) {
      var marks = 0, same = 0, casts = 0, pointers = 0;
      kept.pointers.forEach(function (p, i) {
        var w = Jolt.wrapPointer(p, Jolt.Body);
        if (w.mark === 'body ' + i) ++marks;
        if (w === Jolt.wrapPointer(p, Jolt.Body)) ++same;
        if (Jolt.castObject(w, Jolt.Body) === w) ++casts;
        if (Jolt.getPointer(w) === p) ++pointers;
      });
      var held = kept.held.map(function (b, k) {
        var p = kept.pointers[[0, 150, 299][k]], w = Jolt.wrapPointer(p, Jolt.Body);
        return [w === b, Jolt.compare(w, b), b.mark, b.GetID() === w.GetID()];
      });
      var system = kept.jolt.GetPhysicsSystem();
      var result = { marks: marks, same: same, casts: casts, pointers: pointers, held: held,
                     system: [system === kept.system, system.mark] };
      Jolt.destroy(kept.jolt);
      return result;
    }
  ],
  // Objects script made with their constructors, dropped without destroy: their pointers wrap to
  // the wrappers `new` gave; one made after a destroy is a fresh wrapper.
  constructedWrappers: [
    function (Jolt, kept) {
      kept.vectors = [];
      kept.settings = [];
      for (var i = 0; i < 100; ++i) {
        var s = new Jolt.BodyCreationSettings();
        s.mark = i;
        kept.settings.push(Jolt.getPointer(s));
        var r = new Jolt.RayCastSettings();
        r.mark = 'ray ' + i;
        kept.vectors.push(Jolt.getPointer(r));
      }
      kept.destroyed = new Jolt.RayCastSettings();
      kept.destroyed.mark = 'gone';
      kept.destroyedPointer = Jolt.getPointer(kept.destroyed);
      kept.wrappedBeforeDestroy = Jolt.wrapPointer(kept.destroyedPointer, Jolt.RayCastSettings) === kept.destroyed;
      Jolt.destroy(kept.destroyed);
    },
    function (Jolt, kept) {
      var settings = 0, rays = 0, same = 0;
      kept.settings.forEach(function (p, i) {
        var w = Jolt.wrapPointer(p, Jolt.BodyCreationSettings);
        if (w.mark === i) ++settings;
        if (w === Jolt.wrapPointer(p, Jolt.BodyCreationSettings)) ++same;
      });
      kept.vectors.forEach(function (p, i) { if (Jolt.wrapPointer(p, Jolt.RayCastSettings).mark === 'ray ' + i) ++rays; });
      var again = new Jolt.RayCastSettings();
      var result = { settings: settings, rays: rays, same: same, wrappedBeforeDestroy: kept.wrappedBeforeDestroy,
                     afterDestroy: [again === kept.destroyed, again.mark === undefined,
                                    Jolt.wrapPointer(Jolt.getPointer(again), Jolt.RayCastSettings) === again] };
      Jolt.destroy(again);
      kept.settings.forEach(function (p) { Jolt.destroy(Jolt.wrapPointer(p, Jolt.BodyCreationSettings)); });
      kept.vectors.forEach(function (p) { Jolt.destroy(Jolt.wrapPointer(p, Jolt.RayCastSettings)); });
      return result;
    }
  ],
  // An object destroyed and another of its class made: what the new one and a wrap of its pointer
  // answer, before and after the collections (no answer depends on whether the new object took
  // the old one's address; the destroyed wrapper itself is not asked, which this provider refuses).
  destroyedAndRemade: [
    function (Jolt, kept) {
      kept.old = new Jolt.RayCastSettings();
      kept.oldPointer = Jolt.getPointer(kept.old);
      Jolt.destroy(kept.old);
      kept.fresh = new Jolt.RayCastSettings();
      kept.fresh.mark = 'fresh';
      kept.freshPointer = Jolt.getPointer(kept.fresh);
      kept.before = [kept.fresh !== kept.old, Jolt.wrapPointer(kept.freshPointer, Jolt.RayCastSettings) === kept.fresh,
                     kept.fresh.mark];
    },
    function (Jolt, kept) {
      var w = Jolt.wrapPointer(kept.freshPointer, Jolt.RayCastSettings);
      var result = { before: kept.before,
                     after: [w === kept.fresh, w.mark, Jolt.compare(w, kept.fresh), kept.fresh !== kept.old,
                             Jolt.getPointer(w) === kept.freshPointer] };
      Jolt.destroy(kept.fresh);
      return result;
    }
  ],
  // Wrappers script made by address (wrapPointer of a body's pointer, castObject to a base and
  // back), marked and let go of, then asked for again after the collections.
  addressWrappers: [
    function (Jolt, kept) {
      kept.jolt = lifetimeWorld(Jolt);
      var made = lifetimeBodies(Jolt, kept.jolt, 40);
      kept.pointers = made.map(function (b) { return Jolt.getPointer(b); });
      kept.pointers.forEach(function (p, i) {
        Jolt.wrapPointer(p, Jolt.Body).byAddress = i;
      });
      made = null;
      var shape = new Jolt.SphereShape(1, null);
      shape.AddRef();
      kept.shapePointer = Jolt.getPointer(shape);
      Jolt.castObject(shape, Jolt.Shape).asShape = true;
      shape.asSphere = true;
    },
    function (Jolt, kept) {
      var byAddress = 0;
      kept.pointers.forEach(function (p, i) { if (Jolt.wrapPointer(p, Jolt.Body).byAddress === i) ++byAddress; });
      var sphere = Jolt.wrapPointer(kept.shapePointer, Jolt.SphereShape);
      var base = Jolt.wrapPointer(kept.shapePointer, Jolt.Shape);
      var result = { byAddress: byAddress, sphere: [sphere.asSphere === true, sphere.asShape === true],
                     base: [base.asShape === true, base.asSphere === true, base === Jolt.castObject(sphere, Jolt.Shape),
                            Jolt.compare(base, sphere)] };
      sphere.Release();
      Jolt.destroy(kept.jolt);
      return result;
    }
  ]
};
