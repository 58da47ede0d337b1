// Misuse scenes made by a generator, run unchanged against the npm WASM build (recorder:
// record-parity.mjs --misuse) and the native module (MisuseSceneTests.cpp, each scene in a child
// process): height-field settings with one field at zero, negative, NaN, infinite or huge; sample
// grids of many sizes; compound settings that contain themselves through cycles of several lengths
// and kinds, and long chains without a cycle; and shapes a body uses, released and destroyed in
// different orders before the world steps; members called on objects of another class or on ended
// objects (their blocks reused), and ended objects passed on; memory filled and then exhausted by
// one kind of call or another (bodies, steps, shapes, constraints, queries that keep their hits).
// Each call's outcome is its value or the name of the error it threw.
var misuseScenes = (function () {
  function outcome(call) {
    try {
      var value = call();
      return { value: value === undefined ? 'undefined' : value };
    } catch (e) {
      return { error: e && typeof e.name === 'string' ? e.name : 'thrown ' + typeof e };
    }
  }

  // maxBodies, when given, also bounds the body pairs and contact constraints.
  function world(Jolt, maxBodies) {
    var settings = new Jolt.JoltSettings();
    settings.mMaxWorkerThreads = 1;
    if (maxBodies !== undefined) {
      settings.mMaxBodies = maxBodies;
      settings.mMaxBodyPairs = maxBodies;
      settings.mMaxContactConstraints = maxBodies;
    }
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
    return { jolt: jolt, system: jolt.GetPhysicsSystem(), bodies: jolt.GetPhysicsSystem().GetBodyInterface() };
  }

  function body(Jolt, w, shape, y) {
    var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(0, y, 0), new Jolt.Quat(0, 0, 0, 1),
      Jolt.EMotionType_Dynamic, 1);
    var b = w.bodies.CreateBody(cs);
    Jolt.destroy(cs);
    w.bodies.AddBody(b.GetID(), Jolt.EActivation_Activate);
    return b;
  }

  // A ShapeResult as [valid, error text].
  function result(r) {
    return [r.IsValid(), r.HasError() ? r.GetError().c_str() : ''];
  }

  // ---- height fields: each field of a working 16 x 16 field set to each misuse value
  var fieldValues = { zero: 0, negative: -1, nan: NaN, infinite: Infinity, huge: 4294967295 };
  var heightFields = ['mSampleCount', 'mBlockSize', 'mBitsPerSample', 'mMaterialsCapacity', 'mMinHeightValue',
    'mMaxHeightValue', 'mActiveEdgeCosThresholdAngle', 'mScale.y', 'mOffset.x'];

  function heightField(Jolt, samples, edit) {
    var s = new Jolt.HeightFieldShapeSettings();
    s.mSampleCount = samples;
    s.mBlockSize = 4;
    s.mHeightSamples.resize(samples * samples);
    if (edit) edit(s);
    return s;
  }

  function heightFieldWithField(Jolt, field, value) {
    return outcome(function () {
      var s = heightField(Jolt, 16, function (s) {
        var dot = field.indexOf('.');
        if (dot < 0) {
          s[field] = value;
        } else {
          var v = s[field.slice(0, dot)];
          var axis = field.slice(dot + 1);
          var next = new Jolt.Vec3(v.GetX(), v.GetY(), v.GetZ());
          next['Set' + axis.toUpperCase()](value);
          s[field.slice(0, dot)] = next;
        }
      });
      var r = s.Create();
      var out = result(r);
      if (r.IsValid()) out.push(Jolt.castObject(r.Get(), Jolt.HeightFieldShape).GetSampleCount());
      return out;
    });
  }

  // Sample grids where the samples array holds fewer (or more) heights than the count says.
  function heightFieldSamples(Jolt, count, heights) {
    return outcome(function () {
      var s = new Jolt.HeightFieldShapeSettings();
      s.mSampleCount = count;
      s.mBlockSize = 2;
      s.mHeightSamples.resize(heights);
      return result(s.Create());
    });
  }

  // Material indices, over two materials, with fewer entries than the field's cells.
  function heightFieldMaterials(Jolt, indices) {
    return outcome(function () {
      var s = heightField(Jolt, 16);
      s.mMaterials.push_back(new Jolt.PhysicsMaterial());
      s.mMaterials.push_back(new Jolt.PhysicsMaterial());
      s.mMaterialIndices.resize(indices);
      return result(s.Create());
    });
  }

  // A square grid of `samples` heights a side.
  function heightFieldOfSize(Jolt, samples) {
    return outcome(function () {
      var s = new Jolt.HeightFieldShapeSettings();
      s.mSampleCount = samples;
      s.mHeightSamples.resize(samples * samples);
      var r = s.Create();
      var out = result(r);
      Jolt.destroy(s);
      return out;
    });
  }

  // ---- compounds: cycles of `length` settings, each `kind`, closed by the first adding the last
  function compoundSettings(Jolt, kind, inner) {
    if (kind === 'static' || kind === 'mutable') {
      var c = kind === 'static' ? new Jolt.StaticCompoundShapeSettings() : new Jolt.MutableCompoundShapeSettings();
      c.AddShape(new Jolt.Vec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.SphereShapeSettings(0.5, null), 0);
      if (inner) c.AddShape(new Jolt.Vec3(1, 0, 0), new Jolt.Quat(0, 0, 0, 1), inner, 0);
      return c;
    }
    var within = inner || new Jolt.SphereShapeSettings(0.5, null);
    if (kind === 'rotated') return new Jolt.RotatedTranslatedShapeSettings(new Jolt.Vec3(0, 1, 0), new Jolt.Quat(0, 0, 0, 1), within);
    if (kind === 'scaled') return new Jolt.ScaledShapeSettings(within, new Jolt.Vec3(2, 2, 2));
    return new Jolt.OffsetCenterOfMassShapeSettings(new Jolt.Vec3(0, 0.1, 0), within);
  }

  // kinds[0] must be a compound: it is the one that closes the cycle.
  function compoundCycle(Jolt, kinds) {
    return outcome(function () {
      var first = compoundSettings(Jolt, kinds[0], null);
      var last = first;
      for (var i = 1; i < kinds.length; ++i) last = compoundSettings(Jolt, kinds[i], last);
      first.AddShape(new Jolt.Vec3(0, 2, 0), new Jolt.Quat(0, 0, 0, 1), last, 0);
      return result(first.Create());
    });
  }

  // A chain of `depth` single-child settings of one kind, no cycle.
  function compoundChain(Jolt, kind, depth) {
    return outcome(function () {
      var s = new Jolt.SphereShapeSettings(0.5, null);
      for (var i = 0; i < depth; ++i) {
        if (kind === 'static') {
          var c = new Jolt.StaticCompoundShapeSettings();
          c.AddShape(new Jolt.Vec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), s, 0);
          s = c;
        } else {
          s = new Jolt.RotatedTranslatedShapeSettings(new Jolt.Vec3(0, 0.01, 0), new Jolt.Quat(0, 0, 0, 1), s);
        }
      }
      var r = s.Create();
      return r.IsValid() ? [true, '', r.Get().GetLocalBounds().mMax.GetY()] : result(r);
    });
  }

  // A mutable compound shape given itself, or a static compound that holds it, as a part.
  function mutableShapeContainingItself(Jolt, through) {
    return outcome(function () {
      var settings = new Jolt.MutableCompoundShapeSettings();
      settings.AddShape(new Jolt.Vec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), new Jolt.SphereShapeSettings(0.5, null), 0);
      var shape = Jolt.castObject(settings.Create().Get(), Jolt.MutableCompoundShape);
      var part = shape;
      if (through === 'compound') {
        var holder = new Jolt.StaticCompoundShapeSettings();
        holder.AddShapeShape(new Jolt.Vec3(0, 1, 0), new Jolt.Quat(0, 0, 0, 1), shape, 0);
        part = holder.Create().Get();
      }
      var index = shape.AddShape(new Jolt.Vec3(0, 1, 0), new Jolt.Quat(0, 0, 0, 1), part, 0);
      return [index, shape.GetNumSubShapes(), shape.GetLocalBounds().mMax.GetY()];
    });
  }

  // ---- references: a shape a body uses, released and destroyed in the order given, then steps
  var releaseOrders = {
    releaseTwiceThenStep: ['release', 'release', 'step'],
    releaseThriceThenStep: ['release', 'release', 'release', 'step'],
    addRefThenReleaseThrice: ['addRef', 'release', 'release', 'release', 'step'],
    releaseThenDestroyBody: ['release', 'release', 'removeBody', 'destroyBody', 'count'],
    destroyBodyThenRelease: ['removeBody', 'destroyBody', 'count', 'release', 'release'],
    releaseThenDestroyShape: ['release', 'release', 'destroyShape', 'step'],
    destroyShapeThenRelease: ['destroyShape', 'release', 'step'],
    releaseThenNewBody: ['release', 'release', 'newBody', 'step'],
    releaseCompoundPartThenStep: ['releasePart', 'releasePart', 'releasePart', 'step']
  };

  function releaseOrder(Jolt, steps) {
    var w = world(Jolt);
    var shape = new Jolt.SphereShape(1, null);
    var partSettings = new Jolt.StaticCompoundShapeSettings();
    var part = new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null);
    partSettings.AddShapeShape(new Jolt.Vec3(3, 0, 0), new Jolt.Quat(0, 0, 0, 1), part, 0);
    var compound = partSettings.Create().Get();
    var used = body(Jolt, w, shape, 5);
    var other = body(Jolt, w, compound, 10);
    var id = used.GetID();
    var out = [];
    var actions = {
      release: function () { shape.Release(); },
      addRef: function () { shape.AddRef(); },
      releasePart: function () { part.Release(); },
      removeBody: function () { w.bodies.RemoveBody(id); },
      destroyBody: function () { w.bodies.DestroyBody(id); },
      destroyShape: function () { Jolt.destroy(shape); },
      newBody: function () { body(Jolt, w, new Jolt.SphereShape(1, null), 20); },
      count: function () { return w.system.GetNumBodies(); },
      step: function () {
        for (var s = 0; s < 10; ++s) w.jolt.Step(1 / 60, 1);
        return [used.GetPosition().GetY() < 5, other.GetPosition().GetY() < 10];
      }
    };
    steps.forEach(function (step) { out.push(outcome(actions[step])); });
    return out;
  }

  // ---- wrappers: a member called on an object of another class or on one that ended, and an
  // ended object passed on, each step followed by the same kind of call on a live object of the
  // right class. A scene's answer is a list of [misuse, outcome]: misuse steps must be errors the
  // game catches, the others answer as the package's build does.
  var wrapperKinds = {
    body: function (Jolt, w) { return body(Jolt, w, new Jolt.SphereShape(1, null), 5); },
    settings: function (Jolt) {
      return new Jolt.BodyCreationSettings(new Jolt.SphereShape(1, null), new Jolt.RVec3(0, 1, 0),
        new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
    },
    shape: function (Jolt) { return new Jolt.SphereShape(0.75, null); },
    system: function (Jolt, w) { return w.system; },
    raySettings: function (Jolt) { return new Jolt.RayCastSettings(); }
  };
  // Each kind's own member, as [class name, member].
  var wrapperMembers = {
    body: ['Body', 'IsStatic'],
    settings: ['BodyCreationSettings', 'get_mGravityFactor'],
    shape: ['Shape', 'GetInnerRadius'],
    system: ['PhysicsSystem', 'GetNumBodies'],
    raySettings: ['RayCastSettings', 'get_mTreatConvexAsSolid']
  };

  function memberOf(Jolt, kind) {
    var m = wrapperMembers[kind];
    return Jolt[m[0]].prototype[m[1]];
  }

  // The member of `member`'s kind called on an object of kind `on`, then on one of its own kind.
  function wrongReceiver(Jolt, member, on) {
    var w = world(Jolt);
    var other = wrapperKinds[on](Jolt, w);
    var own = wrapperKinds[member](Jolt, w);
    var call = memberOf(Jolt, member);
    return [[true, outcome(function () { return call.call(other); })],
      [false, outcome(function () { return call.call(own); })]];
  }

  // How an object of a kind ends; null for a kind script cannot end.
  var endings = {
    body: function (Jolt, w, b) { w.bodies.RemoveBody(b.GetID()); w.bodies.DestroyBody(b.GetID()); },
    settings: function (Jolt, w, s) { Jolt.destroy(s); },
    shape: function (Jolt, w, s) { Jolt.destroy(s); },
    raySettings: function (Jolt, w, s) { Jolt.destroy(s); }
  };

  // An object ended, another of its kind made (likely in the block it left), then the old wrapper
  // used by `use`, and the new one read.
  var endedUses = {
    ownMember: function (Jolt, kind, old) { return memberOf(Jolt, kind).call(old); },
    getPointer: function (Jolt, kind, old) { return Jolt.getPointer(old) > 0; },
    castObject: function (Jolt, kind, old) { return memberOf(Jolt, kind).call(Jolt.castObject(old, Jolt[wrapperMembers[kind][0]])); },
    destroyAgain: function (Jolt, kind, old) { Jolt.destroy(old); return 'destroyed'; },
    asArgument: function (Jolt, kind, old, w) {
      if (kind === 'body') return w.bodies.GetShape(old.GetID()) !== null;
      if (kind === 'settings') return w.bodies.CreateBody(old) !== null;
      if (kind === 'shape') return new Jolt.BodyCreationSettings(old, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Static, 0) !== null;
      var ray = new Jolt.RRayCast(new Jolt.RVec3(0, 10, 0), new Jolt.Vec3(0, -20, 0));
      var hits = new Jolt.CastRayAllHitCollisionCollector();
      w.system.GetNarrowPhaseQuery().CastRay(ray, old, hits, new Jolt.BroadPhaseLayerFilter(), new Jolt.ObjectLayerFilter(),
        new Jolt.BodyFilter(), new Jolt.ShapeFilter());
      return hits.mHits.size();
    }
  };

  function endedObject(Jolt, kind, use) {
    var w = world(Jolt);
    var old = wrapperKinds[kind](Jolt, w);
    var out = [[false, outcome(function () { endings[kind](Jolt, w, old); return 'ended'; })]];
    var made = wrapperKinds[kind](Jolt, w);
    out.push([true, outcome(function () { return endedUses[use](Jolt, kind, old, w); })]);
    out.push([false, outcome(function () { return memberOf(Jolt, kind).call(made); })]);
    out.push([true, outcome(function () { return memberOf(Jolt, kind).call(old); })]);
    return out;
  }

  // An object passed where a member takes another class.
  var wrongArguments = {
    createBodyFromShape: function (Jolt, w) { return w.bodies.CreateBody(wrapperKinds.shape(Jolt)) !== null; },
    createBodyFromRaySettings: function (Jolt, w) { return w.bodies.CreateBody(wrapperKinds.raySettings(Jolt)) !== null; },
    settingsFromSettings: function (Jolt) {
      return new Jolt.BodyCreationSettings(wrapperKinds.settings(Jolt), new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Static, 0) !== null;
    },
    settingsFromSystem: function (Jolt, w) {
      return new Jolt.BodyCreationSettings(w.system, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Static, 0) !== null;
    },
    castToUnrelated: function (Jolt, w) { return Jolt.castObject(wrapperKinds.body(Jolt, w), Jolt.Shape).GetInnerRadius(); },
    wrapBodyAsShape: function (Jolt, w) {
      return Jolt.wrapPointer(Jolt.getPointer(wrapperKinds.body(Jolt, w)), Jolt.Shape).GetInnerRadius();
    }
  };

  function wrongArgument(Jolt, name) {
    var w = world(Jolt);
    var out = [[true, outcome(function () { return wrongArguments[name](Jolt, w); })]];
    out.push([false, outcome(function () {
      var b = body(Jolt, w, new Jolt.SphereShape(1, null), 2);
      return [w.system.GetNumBodies(), b.IsStatic()];
    })]);
    return out;
  }

  // ---- memory exhausted at one call or another: ballast of a seeded size, then the call repeated,
  // all it makes kept, until it fails; what it made and the ballast are then destroyed and the
  // world is asked to make a body and step.
  function seeded(seed) {
    var state = seed >>> 0;
    return function () {
      state = (state + 0x6d2b79f5) >>> 0;
      var t = Math.imul(state ^ (state >>> 15), 1 | state);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  function boxesAtOrigin(Jolt, w, count) {
    var shape = new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1), 0.05, null);
    for (var i = 0; i < count; ++i) {
      var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1),
        Jolt.EMotionType_Static, 0);
      w.bodies.AddBody(w.bodies.CreateBody(cs).GetID(), Jolt.EActivation_DontActivate);
      Jolt.destroy(cs);
    }
    w.system.OptimizeBroadPhase();
  }

  function shapeOf(Jolt, settings) {
    var r = settings.Create();
    if (!r.IsValid()) throw new Error(r.GetError().c_str());
    return r.Get();
  }

  // Each makes one thing per call of `once`, and says how to let it go.
  var exhaustions = {
    createBody: {
      bodies: 65536,
      setUp: function () {},
      once: function (Jolt, w, rand) {
        var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.1 + rand(), null), new Jolt.RVec3(rand() * 100, 0, 0),
          new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
        var b = w.bodies.CreateBody(cs);
        Jolt.destroy(cs);
        if (b === null || Jolt.getPointer(b) === 0) throw new Error('no body');
        return function () { w.bodies.DestroyBody(b.GetID()); };
      }
    },
    stepWithContacts: {
      bodies: 65536,
      setUp: function () {},
      // A heap of 100 overlapping spheres in a place of its own, stepped once and put to sleep.
      once: function (Jolt, w, rand) {
        var ids = [], x = (w.heaps = (w.heaps || 0) + 1) * 4;
        for (var i = 0; i < 100; ++i) {
          var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.5, null),
            new Jolt.RVec3(x + rand() - 0.5, 1 + rand(), rand() - 0.5), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);
          var id = w.bodies.CreateBody(cs).GetID();
          Jolt.destroy(cs);
          w.bodies.AddBody(id, Jolt.EActivation_Activate);
          ids.push(id);
        }
        w.jolt.Step(1 / 60, 1);
        ids.forEach(function (id) { w.bodies.DeactivateBody(id); });
        return function () { ids.forEach(function (id) { w.bodies.RemoveBody(id); w.bodies.DestroyBody(id); }); };
      }
    },
    constructSettings: {
      bodies: 16,
      setUp: function () {},
      once: function (Jolt) {
        var made = [];
        for (var i = 0; i < 1000; ++i) made.push(new Jolt.BodyCreationSettings());
        return function () { made.forEach(function (cs) { Jolt.destroy(cs); }); };
      }
    },
    meshShape: {
      bodies: 16,
      setUp: function () {},
      once: function (Jolt, w, rand) {
        var list = new Jolt.TriangleList(), n = 500 + Math.floor(rand() * 2000);
        list.resize(n);
        for (var i = 0; i < n; ++i) {
          var t = list.at(i), x = rand() * 100, z = rand() * 100;
          t.set_mV(0, new Jolt.Float3(x, rand(), z));
          t.set_mV(1, new Jolt.Float3(x + 1, rand(), z));
          t.set_mV(2, new Jolt.Float3(x, rand(), z + 1));
        }
        var settings = new Jolt.MeshShapeSettings(list);
        Jolt.destroy(list);
        var shape = shapeOf(Jolt, settings);
        shape.AddRef();
        Jolt.destroy(settings);
        return function () { shape.Release(); };
      }
    },
    convexHull: {
      bodies: 16,
      setUp: function () {},
      once: function (Jolt, w, rand) {
        var settings = new Jolt.ConvexHullShapeSettings(), n = 100 + Math.floor(rand() * 400);
        for (var i = 0; i < n; ++i) settings.mPoints.push_back(new Jolt.Vec3(rand(), rand(), rand()));
        var shape = shapeOf(Jolt, settings);
        shape.AddRef();
        Jolt.destroy(settings);
        return function () { shape.Release(); };
      }
    },
    heightField: {
      bodies: 16,
      setUp: function () {},
      once: function (Jolt, w, rand) {
        var settings = new Jolt.HeightFieldShapeSettings(), n = 128 << Math.floor(rand() * 3);
        settings.mSampleCount = n;
        settings.mBlockSize = 4;
        settings.mHeightSamples.resize(n * n);
        var shape = shapeOf(Jolt, settings);
        shape.AddRef();
        Jolt.destroy(settings);
        return function () { shape.Release(); };
      }
    },
    compoundShape: {
      bodies: 16,
      setUp: function () {},
      once: function (Jolt, w, rand) {
        var settings = new Jolt.StaticCompoundShapeSettings(), n = 200 + Math.floor(rand() * 800);
        var sphere = new Jolt.SphereShape(0.5, null);
        for (var i = 0; i < n; ++i)
          settings.AddShapeShape(new Jolt.Vec3(rand() * 50, rand() * 50, rand() * 50), new Jolt.Quat(0, 0, 0, 1), sphere, 0);
        var shape = shapeOf(Jolt, settings);
        shape.AddRef();
        Jolt.destroy(settings);
        return function () { shape.Release(); };
      }
    },
    constraint: {
      bodies: 16,
      setUp: function (Jolt, w) {
        w.pair = [0, 1].map(function (i) { return body(Jolt, w, new Jolt.SphereShape(0.5, null), 10 + i * 2); });
        w.fixed = new Jolt.FixedConstraintSettings();
      },
      once: function (Jolt, w) {
        var c = w.fixed.Create(w.pair[0], w.pair[1]);
        w.system.AddConstraint(c);
        return function () { w.system.RemoveConstraint(c); };
      }
    },
    collideShapeHits: {
      bodies: 1024,
      setUp: function (Jolt, w) {
        boxesAtOrigin(Jolt, w, 500);
        w.collector = new Jolt.CollideShapeAllHitCollisionCollector();
      },
      once: function (Jolt, w) {
        var probe = new Jolt.BoxShape(new Jolt.Vec3(0.5, 0.5, 0.5), 0.05, null);
        w.system.GetNarrowPhaseQuery().CollideShape(probe, new Jolt.Vec3(1, 1, 1),
          Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0, 0, 0)), new Jolt.CollideShapeSettings(), new Jolt.RVec3(0, 0, 0),
          w.collector, new Jolt.DefaultBroadPhaseLayerFilter(w.jolt.GetObjectVsBroadPhaseLayerFilter(), 1),
          new Jolt.DefaultObjectLayerFilter(w.jolt.GetObjectLayerPairFilter(), 1), new Jolt.BodyFilter(), new Jolt.ShapeFilter());
        return function () { w.collector.Reset(); };
      }
    },
    castRayHits: {
      bodies: 1024,
      setUp: function (Jolt, w) {
        boxesAtOrigin(Jolt, w, 500);
        w.collector = new Jolt.CastRayAllHitCollisionCollector();
      },
      once: function (Jolt, w) {
        var ray = new Jolt.RRayCast(new Jolt.RVec3(0, 5, 0), new Jolt.Vec3(0, -10, 0));
        w.system.GetNarrowPhaseQuery().CastRay(ray, new Jolt.RayCastSettings(), w.collector,
          new Jolt.DefaultBroadPhaseLayerFilter(w.jolt.GetObjectVsBroadPhaseLayerFilter(), 1),
          new Jolt.DefaultObjectLayerFilter(w.jolt.GetObjectLayerPairFilter(), 1), new Jolt.BodyFilter(), new Jolt.ShapeFilter());
        return function () { w.collector.Reset(); };
      }
    }
  };

  // [the filling's outcome, the repeated call's, whether it made something first, the world afterwards].
  function exhaust(Jolt, kind, seed) {
    var rand = seeded(seed), how = exhaustions[kind];
    var w = world(Jolt, how.bodies);
    how.setUp(Jolt, w);
    // Memory filled a MiB at a time until a MiB no longer fits, then one to eight MiB given back.
    var ballast = [];
    var filled = outcome(function () {
      for (var i = 0; i < 4096; ++i) {
        ballast.push(new Jolt.ArrayVec3());
        ballast[ballast.length - 1].resize(65536); // 16-byte vectors
      }
      return 'never full';
    });
    for (var room = 1 + Math.floor(rand() * 8); room > 0 && ballast.length > 0; --room) Jolt.destroy(ballast.pop());
    var undo = [];
    var failed = outcome(function () {
      for (var i = 0; i < 2000000; ++i) undo.push(how.once(Jolt, w, rand));
      return 'never exhausted';
    });
    var made = undo.length > 0;
    var after = outcome(function () {
      ballast.forEach(function (b) { Jolt.destroy(b); });
      while (undo.length > 0) undo.pop()();
      var b = body(Jolt, w, new Jolt.SphereShape(1, null), 20);
      for (var s = 0; s < 10; ++s) w.jolt.Step(1 / 60, 1);
      return b.GetPosition().GetY() < 20;
    });
    return [filled, failed, made, after];
  }

  var scenes = {};
  heightFields.forEach(function (field) {
    Object.keys(fieldValues).forEach(function (name) {
      scenes['heightField_' + field + '_' + name] = function (Jolt) { return heightFieldWithField(Jolt, field, fieldValues[name]); };
    });
  });
  [[16, 0], [16, 100], [16, 255], [16, 257], [4096, 16], [65536, 16]].forEach(function (c) {
    scenes['heightFieldSamples_' + c[0] + '_' + c[1]] = function (Jolt) { return heightFieldSamples(Jolt, c[0], c[1]); };
  });
  [1, 100, 224, 225, 256].forEach(function (n) {
    scenes['heightFieldMaterials_' + n] = function (Jolt) { return heightFieldMaterials(Jolt, n); };
  });
  [64, 1024, 8192].forEach(function (n) {
    scenes['heightFieldOfSize_' + n] = function (Jolt) { return heightFieldOfSize(Jolt, n); };
  });
  [['static'], ['mutable'], ['static', 'static'], ['static', 'mutable'], ['static', 'rotated'], ['mutable', 'scaled'],
    ['static', 'offset', 'static'], ['static', 'rotated', 'scaled', 'offset', 'mutable'],
    ['static', 'static', 'static', 'static', 'static', 'static', 'static', 'static']].forEach(function (kinds) {
    scenes['compoundCycle_' + kinds.join('_')] = function (Jolt) { return compoundCycle(Jolt, kinds); };
  });
  [10, 100, 1000, 10000].forEach(function (depth) {
    ['static', 'rotated'].forEach(function (kind) {
      scenes['compoundChain_' + kind + '_' + depth] = function (Jolt) { return compoundChain(Jolt, kind, depth); };
    });
  });
  ['itself', 'compound'].forEach(function (through) {
    scenes['mutableShapeContaining_' + through] = function (Jolt) { return mutableShapeContainingItself(Jolt, through); };
  });
  Object.keys(releaseOrders).forEach(function (name) {
    scenes['release_' + name] = function (Jolt) { return releaseOrder(Jolt, releaseOrders[name]); };
  });
  Object.keys(wrapperKinds).forEach(function (member) {
    Object.keys(wrapperKinds).forEach(function (on) {
      if (on !== member)
        scenes['wrongReceiver_' + member + '_on_' + on] = function (Jolt) { return wrongReceiver(Jolt, member, on); };
    });
  });
  Object.keys(endings).forEach(function (kind) {
    Object.keys(endedUses).forEach(function (use) {
      scenes['ended_' + kind + '_' + use] = function (Jolt) { return endedObject(Jolt, kind, use); };
    });
  });
  Object.keys(wrongArguments).forEach(function (name) {
    scenes['wrongArgument_' + name] = function (Jolt) { return wrongArgument(Jolt, name); };
  });
  Object.keys(exhaustions).forEach(function (kind) {
    [1, 2].forEach(function (seed) {
      scenes['exhaust_' + kind + '_' + seed] = function (Jolt) { return exhaust(Jolt, kind, seed); };
    });
  });
  return scenes;
})();
var misuseSceneNames = Object.keys(misuseScenes);
