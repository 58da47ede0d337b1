// Script-implemented interfaces as the engine sees them: construction and callback properties of
// every class, missing callbacks, answer conversion, addresses valid only during a callback, and
// proxies ended while the engine still holds them.

#include "JoltTestRealm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;

void loadScenes(JoltTestRealm& realm) {
    realm.run(testing::readSceneFile("parity-scenes.js"));
}

// Every script-implemented class with its callback properties in the order they are defined.
constexpr const char* kClasses = R"({
    ContactListenerJS: ['OnContactValidate', 'OnContactAdded', 'OnContactPersisted', 'OnContactRemoved'],
    SoftBodyContactListenerJS: ['OnSoftBodyContactValidate', 'OnSoftBodyContactAdded'],
    BodyActivationListenerJS: ['OnBodyActivated', 'OnBodyDeactivated'],
    PhysicsStepListenerJS: ['OnStep'],
    CharacterContactListenerJS: ['OnAdjustBodyVelocity', 'OnContactValidate', 'OnCharacterContactValidate',
        'OnContactAdded', 'OnContactPersisted', 'OnContactRemoved', 'OnCharacterContactAdded',
        'OnCharacterContactPersisted', 'OnCharacterContactRemoved', 'OnContactSolve', 'OnCharacterContactSolve'],
    RayCastBodyCollectorJS: ['Reset', 'AddHit'], CollideShapeBodyCollectorJS: ['Reset', 'AddHit'],
    CastShapeBodyCollectorJS: ['Reset', 'AddHit'], CastRayCollectorJS: ['Reset', 'OnBody', 'AddHit'],
    CollidePointCollectorJS: ['Reset', 'OnBody', 'AddHit'], CollideShapeCollectorJS: ['Reset', 'OnBody', 'AddHit'],
    CastShapeCollectorJS: ['Reset', 'OnBody', 'AddHit'], TransformedShapeCollectorJS: ['Reset', 'OnBody', 'AddHit'],
    BodyFilterJS: ['ShouldCollide', 'ShouldCollideLocked'], ObjectLayerFilterJS: ['ShouldCollide'],
    ObjectLayerPairFilterJS: ['ShouldCollide'], ObjectVsBroadPhaseLayerFilterJS: ['ShouldCollide'],
    ShapeFilterJS: ['ShouldCollide'], ShapeFilterJS2: ['ShouldCollide'], SimShapeFilterJS: ['ShouldCollide'],
    GroupFilterJS: ['CanCollide'], BroadPhaseLayerInterfaceJS: ['GetNumBroadPhaseLayers', 'GetBPLayer'],
    StateRecorderFilterJS: ['ShouldSaveBody', 'ShouldSaveConstraint', 'ShouldSaveContact', 'ShouldRestoreContact'],
    StateRecorderJS: ['ReadBytes', 'WriteBytes', 'IsEOF', 'IsFailed'],
    PathConstraintPathJS: ['GetPathMaxFraction', 'GetClosestPoint', 'GetPointOnPath'],
    VehicleConstraintCallbacksJS: ['GetCombinedFriction', 'OnPreStepCallback', 'OnPostCollideCallback',
        'OnPostStepCallback'],
    WheeledVehicleControllerCallbacksJS: ['OnTireMaxImpulseCallback'], AssertFailedHandlerJS: ['OnAssertFailed']
})";

// Each class, each slot: empty at first, refuses what is not a function and keeps the old one,
// reads back the very function assigned, and names its receiver when read off another class.
TEST(ScriptProxyTest, EveryClassHoldsItsCallbacksByTheSameRules) {
    JoltTestRealm realm;
    const std::string report = realm.run(std::string("var classes = ") + kClasses + R"(;
        var problems = [], other = new Jolt.RayCastSettings();
        Object.keys(classes).forEach(function (name) {
            var object = new Jolt[name](1, 'ignored', {});
            var slots = classes[name];
            var own = Object.getOwnPropertyNames(Jolt[name].prototype).filter(function (p) { return p !== 'constructor'; });
            if (own.join() !== slots.join()) problems.push(name + ' defines ' + own.join());
            slots.forEach(function (slot) {
                if (object[slot] !== undefined) problems.push(name + '.' + slot + ' is not empty');
                var f = function () {};
                object[slot] = f;
                [undefined, null, 3, 'text'].forEach(function (bad) {
                    try { object[slot] = bad; problems.push(name + '.' + slot + ' took ' + bad); }
                    catch (e) { if (e.message !== 'Jolt callback must be a function') problems.push(e.message); }
                });
                if (object[slot] !== f) problems.push(name + '.' + slot + ' lost its function');
                var get = Object.getOwnPropertyDescriptor(Jolt[name].prototype, slot).get;
                try { get.call({}); problems.push(name + '.' + slot + ' read a plain object'); }
                catch (e) { if (e.message !== 'Value is not a Jolt object') problems.push(e.message); }
                try { get.call(other); problems.push(name + '.' + slot + ' read another class'); }
                catch (e) { if (e.message !== name + ' receiver cannot be null') problems.push(e.message); }
            });
            Jolt.destroy(object);
        });
        problems.join('\n') || 'ok';
    )");
    EXPECT_EQ(report, "ok");
}

TEST(ScriptProxyTest, ACallbackTheEngineReachesUnassignedFailsTheCallThatStartedIt) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var scene = ballOnFloor(Jolt), world = scene.world;
        var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
        var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
        function castDown(collector) {
            world.system.GetNarrowPhaseQuery().CastRay(new Jolt.RRayCast(new Jolt.RVec3(0, 5, 0), new Jolt.Vec3(0, -10, 0)),
                new Jolt.RayCastSettings(), collector, bp, ol, new Jolt.BodyFilter(), new Jolt.ShapeFilter());
        }
        var hitsOnly = new Jolt.CastRayCollectorJS();
        hitsOnly.AddHit = function () {};
        var full = new Jolt.CastRayCollectorJS(), hits = 0;
        full.OnBody = function () {};
        full.AddHit = function () { ++hits; };
        var stepper = new Jolt.PhysicsStepListenerJS();
    )");
    EXPECT_EQ(realm.error("castDown(hitsOnly)"), "CastRayCollectorJS.OnBody is not implemented");
    // The engine needs no Reset here: a collector needs only what its query reaches.
    EXPECT_EQ(realm.run("castDown(full); hits"), "2");
    EXPECT_EQ(realm.error("world.system.AddStepListener(stepper); world.jolt.Step(1 / 60, 1)"),
              "PhysicsStepListenerJS.OnStep is not implemented");
    // The step finished; a throwing function surfaces the same way and leaves its slots as they were.
    EXPECT_EQ(realm.error("stepper.OnStep = function () { throw new Error('step refused'); }; world.jolt.Step(1 / 60, 1)"),
              "step refused");
    EXPECT_EQ(realm.run("var seen = 0; stepper.OnStep = function () { ++seen; }; world.jolt.Step(1 / 60, 2); seen"), "2");
}

// Answers are converted as script conversion does; a layer count outside what a world can hold is
// refused when the world is built, and a layer past the count when a body is added.
TEST(ScriptProxyTest, LayerAnswersAreConvertedAndCheckedAgainstTheWorld) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var layers = new Jolt.BroadPhaseLayerInterfaceJS();
        function count(answer) {
            layers.GetNumBroadPhaseLayers = function () { return answer; };
            return Jolt.BroadPhaseLayerInterface.prototype.GetNumBroadPhaseLayers.call(layers);
        }
        var w;
        function worldWith(layerCount, layerOf) {
            var settings = new Jolt.JoltSettings();
            var interface = new Jolt.BroadPhaseLayerInterfaceJS();
            interface.GetNumBroadPhaseLayers = function () { return layerCount; };
            interface.GetBPLayer = layerOf;
            var pairs = new Jolt.ObjectLayerPairFilterJS();
            pairs.ShouldCollide = function () { return true; };
            var versus = new Jolt.ObjectVsBroadPhaseLayerFilterJS();
            versus.ShouldCollide = function () { return true; };
            settings.mBroadPhaseLayerInterface = interface;
            settings.mObjectLayerPairFilter = pairs;
            settings.mObjectVsBroadPhaseLayerFilter = versus;
            var jolt = new Jolt.JoltInterface(settings);
            return { jolt: jolt, system: jolt.GetPhysicsSystem(), bodies: jolt.GetPhysicsSystem().GetBodyInterface(),
                     interface: interface };
        }
    )");
    EXPECT_EQ(realm.run("[3.7, -1, null, 4294967299, '5', NaN].map(count).join()"), "3,4294967295,0,3,5,0");
    EXPECT_EQ(realm.error("count(1n)"), "Cannot convert BigInt to a WebIDL number");
    EXPECT_EQ(realm.error("worldWith(0, function () { return 0; })"),
              "BroadPhaseLayerInterfaceJS.GetNumBroadPhaseLayers answered 0; a world has 1 to 256 broad-phase layers");
    EXPECT_EQ(realm.error("worldWith(300, function () { return 0; })"),
              "BroadPhaseLayerInterfaceJS.GetNumBroadPhaseLayers answered 300; a world has 1 to 256 broad-phase layers");
    EXPECT_EQ(realm.error("w = worldWith(2, function (layer) { return layer === 1 ? 1.9 : 258; });"
                          "addSphere(Jolt, w, 0.5, [0, 0, 0], Jolt.EMotionType_Dynamic, 1);"
                          "addSphere(Jolt, w, 0.5, [0, 3, 0], Jolt.EMotionType_Dynamic, 0)"),
              "BroadPhaseLayerInterfaceJS.GetBPLayer answered broad-phase layer 2 for object layer 0, past the 2 layers "
              "of the world");
    // Ending the world ends the interface it took over, with its functions.
    EXPECT_EQ(realm.error("Jolt.destroy(w.jolt); w.interface.GetBPLayer"), "Jolt object has been destroyed");
}

// Records the engine holds only for a callback get addresses that die with it; arena objects
// keep theirs.
TEST(ScriptProxyTest, ForeignAddressesLiveOnlyForTheirCallback) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var settings = new Jolt.JoltSettings();
        var layers = new Jolt.BroadPhaseLayerInterfaceTable(2, 2);
        layers.MapObjectToBroadPhaseLayer(0, new Jolt.BroadPhaseLayer(0));
        layers.MapObjectToBroadPhaseLayer(1, new Jolt.BroadPhaseLayer(1));
        var pairs = new Jolt.ObjectLayerPairFilterTable(2);
        pairs.EnableCollision(0, 1);
        var keptLayer = null, during = [];
        var versus = new Jolt.ObjectVsBroadPhaseLayerFilterJS();
        versus.ShouldCollide = function (layer, broadPhase) {
            if (keptLayer === null) keptLayer = broadPhase;
            during.push(broadPhase >= 1073741824 && Jolt.wrapPointer(broadPhase, Jolt.BroadPhaseLayer).GetValue() <= 1);
            return true;
        };
        settings.mBroadPhaseLayerInterface = layers;
        settings.mObjectLayerPairFilter = pairs;
        settings.mObjectVsBroadPhaseLayerFilter = versus;
        var jolt = new Jolt.JoltInterface(settings);
        var world = { jolt: jolt, system: jolt.GetPhysicsSystem(), bodies: jolt.GetPhysicsSystem().GetBodyInterface() };
        addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
        var ball = addSphere(Jolt, world, 0.5, [0, 0.5, 0], Jolt.EMotionType_Dynamic, 1);
        var bodies = [];
        var listener = new Jolt.ContactListenerJS();
        listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
        listener.OnContactAdded = function (b1, b2) { bodies.push(b1, b2); };
        listener.OnContactPersisted = function () {};
        listener.OnContactRemoved = function () {};
        world.system.SetContactListener(listener);
        for (var i = 0; i < 3; ++i) jolt.Step(1 / 60, 1);
    )");
    EXPECT_EQ(realm.run("during.length > 0 && during.every(function (x) { return x; })"), "true");
    EXPECT_EQ(realm.error("Jolt.wrapPointer(keptLayer, Jolt.BroadPhaseLayer).GetValue()"), "Jolt object has been destroyed");
    EXPECT_EQ(realm.run("bodies.length >= 2 && bodies.some(function (b) { return Jolt.compare(Jolt.wrapPointer(b, Jolt.Body), ball); })"),
              "true");
}

// A collector's one hit object reads the hit in hand: stale between its callbacks and after its
// query, never anything else; a query run from a hit's callback gives the outer hit back when it
// returns, on the same collector or another.
TEST(ScriptProxyTest, ACollectorsHitObjectReadsOnlyTheHitInHand) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var world = makeWorld(Jolt), names = {};
        for (var i = 0; i < 4; ++i) {
            var body = addBox(Jolt, world, [0.4, 0.4, 0.4], [i * 2, 0.5, 0], Jolt.EMotionType_Static, 1);
            names[body.GetID().GetIndexAndSequenceNumber()] = i;
        }
        var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter();
        var bf = new Jolt.BodyFilter(), sf = new Jolt.ShapeFilter(), narrow = world.system.GetNarrowPhaseQuery();
        function cast(collector, x) {
            narrow.CastRay(new Jolt.RRayCast(new Jolt.RVec3(x, 0.5, -5), new Jolt.Vec3(0, 0, 10)),
                new Jolt.RayCastSettings(), collector, bp, ol, bf, sf);
        }
        function nameOf(hit) { return names[hit.mBodyID.GetIndexAndSequenceNumber()]; }
        var outer = new Jolt.CastRayCollectorJS(), other = new Jolt.CastRayCollectorJS();
        var kept = null, at = 0, log = [], nested = null;
        [outer, other].forEach(function (c) { c.Reset = function () {}; c.OnBody = function () {}; });
        other.AddHit = function (hit) { log.push('other ' + nameOf(Jolt.wrapPointer(hit, Jolt.RayCastResult))); };
        outer.AddHit = function (hit) {
            var w = Jolt.wrapPointer(hit, Jolt.RayCastResult);
            kept = w; at = hit;
            var before = nameOf(w);
            if (nested !== null) { var run = nested; nested = null; run(); }
            log.push(before + '/' + nameOf(w) + (w === Jolt.wrapPointer(hit, Jolt.RayCastResult) ? '' : ' apart'));
        };
        function stale(read) { try { read(); return 'read'; } catch (e) { return e.message; } }
    )");
    EXPECT_EQ(realm.run("cast(outer, 0); log.join()"), "0/0");
    const char* staleAfterQuery = "Jolt object has been destroyed";
    EXPECT_EQ(realm.run("stale(function () { return kept.mFraction; })"), staleAfterQuery);
    EXPECT_EQ(realm.run("stale(function () { return Jolt.wrapPointer(at, Jolt.RayCastResult); })"),
              staleAfterQuery);
    EXPECT_EQ(realm.run("stale(function () { return Jolt.getPointer(kept); })"), staleAfterQuery);
    // The address only ever holds hits: no other class may be laid over it.
    EXPECT_EQ(realm.run("stale(function () { return Jolt.wrapPointer(at, Jolt.Body); })"),
              realm.run("'Jolt.wrapPointer: the object at ' + at + ' is a RayCastResult, not a Body'"));
    // Nested on another collector, then on the same one: the outer hit reads its own body again.
    EXPECT_EQ(realm.run("log = []; nested = function () { cast(other, 2); }; cast(outer, 0); log.join()"),
              "other 1,0/0");
    EXPECT_EQ(realm.run("log = []; nested = function () { cast(outer, 4); }; cast(outer, 0); log.join()"),
              "2/2,0/0");
    EXPECT_EQ(realm.run("stale(function () { return kept.mFraction; })"), staleAfterQuery);
    // A collector ended with its hit object kept: the object stays stale, and a new collector's
    // hits are objects of its own.
    EXPECT_EQ(realm.run("var first = kept; Jolt.destroy(outer); var again = new Jolt.CastRayCollectorJS();"
                        "again.OnBody = function () {}; again.AddHit = function (hit) {"
                        "  log.push(Jolt.wrapPointer(hit, Jolt.RayCastResult) !== first, nameOf(first)); };"
                        "log = []; stale(function () { cast(again, 6); }) + ' ' + log.join()"),
              "Jolt object has been destroyed ");
}

TEST(ScriptProxyTest, ListenersAndFiltersEndedWhileInstalledAreTakenOffFirst) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var scene = ballOnFloor(Jolt), world = scene.world, ball = scene.ball;
        var activation = new Jolt.BodyActivationListenerJS(), woken = 0;
        activation.OnBodyActivated = function () { ++woken; };
        activation.OnBodyDeactivated = function () {};
        world.system.SetBodyActivationListener(activation);
        var stepper = new Jolt.PhysicsStepListenerJS(), steps = 0;
        stepper.OnStep = function () { ++steps; };
        world.system.AddStepListener(stepper);
        world.system.AddStepListener(stepper);
        var sim = new Jolt.SimShapeFilterJS();
        sim.ShouldCollide = function () { return true; };
        world.system.SetSimShapeFilter(sim);
        world.jolt.Step(1 / 60, 1);
    )");
    EXPECT_EQ(realm.run("steps"), "2"); // added twice, called twice
    EXPECT_EQ(realm.run("[activation, stepper, sim].forEach(function (o) { Jolt.destroy(o); });"
                        "world.bodies.DeactivateBody(ball.GetID()); world.bodies.ActivateBody(ball.GetID());"
                        "world.jolt.Step(1 / 60, 1);"
                        "[Jolt.getPointer(world.system.GetBodyActivationListener()),"
                        " Jolt.getPointer(world.system.GetSimShapeFilter()), steps].join()"),
              "0,0,2");
    // The engine would corrupt its list removing a listener it does not hold.
    EXPECT_EQ(realm.error("world.system.RemoveStepListener(new Jolt.PhysicsStepListenerJS())"),
              "inListener is not a step listener of this PhysicsSystem");
}

// A point or shape overlap asks a script body filter both questions of a candidate in one entry
// into script; what the first callback did that could change the engine's second question
// (a world change, a callback assigned) leaves that question to the engine, as do queries the
// engine makes for other callers than these two. The order and answers are the reference's
// (ParitySceneTest, filterQuestionOrder); this tells which road each second question took.
TEST(ScriptProxyTest, ACandidatesTwoQuestionsShareOneEntryUnlessTheFirstChangedSomething) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var world = makeWorld(Jolt), boxes = [];
        for (var i = 0; i < 3; ++i) boxes.push(addBox(Jolt, world, [1, 1, 1], [i * 0.1, 0, 0], Jolt.EMotionType_Static, 0));
        world.system.OptimizeBroadPhase();
        var narrow = world.system.GetNarrowPhaseQuery();
        var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new Jolt.ShapeFilter();
        var filter = new Jolt.BodyFilterJS(), first = function () {}, roads = [];
        function road() { return new Error().stack.indexOf('askBoth') >= 0 ? 'one' : 'two'; }
        filter.ShouldCollide = function () { first(); return true; };
        var locked = function () { roads.push(road()); return true; };
        filter.ShouldCollideLocked = locked;
        function pointOverlap() {
            var c = new Jolt.CollidePointAllHitCollisionCollector();
            narrow.CollidePoint(new Jolt.RVec3(0.1, 0, 0), c, bp, ol, filter, shapes);
            Jolt.destroy(c);
        }
        function shapeOverlap() {
            var c = new Jolt.CollideShapeClosestHitCollisionCollector();
            narrow.CollideShape(new Jolt.SphereShape(0.2, null), new Jolt.Vec3(1, 1, 1),
                Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0.1, 0, 0)), new Jolt.CollideShapeSettings(),
                new Jolt.RVec3(0, 0, 0), c, bp, ol, filter, shapes);
            Jolt.destroy(c);
        }
        function rayCast() {
            var c = new Jolt.CastRayClosestHitCollisionCollector();
            narrow.CastRay(new Jolt.RRayCast(new Jolt.RVec3(0.1, 5, 0), new Jolt.Vec3(0, -10, 0)), new Jolt.RayCastSettings(),
                c, bp, ol, filter, shapes);
            Jolt.destroy(c);
        }
    )");
    struct Case {
        const char* query;
        const char* first; // what the first callback does
        const char* roads; // the road of each second question, sorted
    };
    const Case cases[] = {
        {"pointOverlap", "", "one,one,one"},
        {"shapeOverlap", "", "one,one,one"},
        {"rayCast", "", "two"}, // the closest hit: the others lie past it
        // Reads of the world change nothing.
        {"pointOverlap", "world.bodies.GetPosition(boxes[0].GetID())", "one,one,one"},
        {"pointOverlap", "boxes[1].SetUserData(roads.length)", "two,two,two"},
        {"pointOverlap", "filter.ShouldCollideLocked = locked", "two,two,two"},
        {"shapeOverlap", "world.bodies.SetObjectLayer(boxes[2].GetID(), 0)", "two,two,two"},
        // A query of its own from inside the first: its candidates and the outer ones each take one entry.
        {"pointOverlap", "if (!this.inner) { this.inner = true; pointOverlap(); this.inner = false; }",
         "one,one,one,one,one,one,one,one,one,one,one,one"},
    };
    for (const Case& c : cases) {
        realm.run(std::string("roads = []; first = function () { ") + c.first + " };");
        EXPECT_EQ(realm.run(std::string(c.query) + "(); roads.sort().join()"), c.roads)
            << c.query << " with " << c.first;
    }
}

TEST(ScriptProxyTest, StateStreamsMoveBytesThroughTheHeapAndFiltersChooseWhatIsSaved) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var scene = ballOnFloor(Jolt), world = scene.world;
        var bytes = [], sizes = [];
        var stream = new Jolt.StateRecorderJS();
        stream.WriteBytes = function (data, size) { sizes.push(size); for (var i = 0; i < size; ++i) bytes.push(Jolt.HEAPU8[data + i]); };
        stream.IsFailed = function () { return 0; };
        var filter = new Jolt.StateRecorderFilterJS(), asked = 0;
        filter.ShouldSaveBody = function () { ++asked; return ''; };
        filter.ShouldSaveConstraint = function () { return {}; };
        filter.ShouldSaveContact = function () { return null; };
        filter.ShouldRestoreContact = function () { return undefined; };
    )");
    EXPECT_EQ(realm.run("world.system.SaveState(stream, Jolt.EStateRecorderState_Bodies, filter); var filtered = bytes.length;"
                        "bytes = []; world.system.SaveState(stream, Jolt.EStateRecorderState_Bodies, null);"
                        "[asked, filtered < bytes.length, sizes.every(function (n) { return n >= 0; })].join()"),
              "2,true,true");
    // A stream whose reads fail is reported failed to the engine.
    EXPECT_EQ(realm.error("world.system.RestoreState(stream)"), "StateRecorderJS.ReadBytes is not implemented");
    EXPECT_EQ(realm.run("var handler = new Jolt.AssertFailedHandlerJS(); var settings = new Jolt.JoltSettings();"
                        "settings.mAssertFailedHandler = handler;"
                        "[Jolt.getPointer(settings.mAssertFailedHandler) === Jolt.getPointer(handler),"
                        " settings.get_mAssertFailedHandler() instanceof Jolt.AssertFailedHandler].join()"),
              "true,true");
}

// A soft body's contacts go through a script listener, which reaches the engine's settings record
// and can reject a contact. (Sensor contacts are left out: the engine reads an unset flag there.)
TEST(ScriptProxyTest, SoftBodyContactsAreValidatedByScript) {
    JoltTestRealm realm;
    loadScenes(realm);
    EXPECT_EQ(realm.run(R"(
        var world = makeWorld(Jolt);
        addBox(Jolt, world, [1, 0.5, 1], [0.5, -0.5, 0.5], Jolt.EMotionType_Static, 0);
        var ghost = addBox(Jolt, world, [1, 0.5, 1], [4.5, -0.5, 0.5], Jolt.EMotionType_Static, 0);
        function cloth(x) {
            var shared = new Jolt.SoftBodySharedSettings();
            for (var j = 0; j < 4; ++j) for (var i = 0; i < 4; ++i) {
                var vertex = new Jolt.SoftBodySharedSettingsVertex();
                vertex.mPosition = new Jolt.Float3(i * 0.3, 0, j * 0.3);
                vertex.mInvMass = 1;
                shared.mVertices.push_back(vertex);
            }
            for (var b = 0; b < 4; ++b) for (var a = 0; a < 4; ++a) {
                if (a < 3) shared.mEdgeConstraints.push_back(new Jolt.SoftBodySharedSettingsEdge(a + 4 * b, a + 1 + 4 * b, 0));
                if (b < 3) shared.mEdgeConstraints.push_back(new Jolt.SoftBodySharedSettingsEdge(a + 4 * b, a + 4 * b + 4, 0));
                if (a < 3 && b < 3) {
                    shared.AddFace(new Jolt.SoftBodySharedSettingsFace(a + 4 * b, a + 4 * b + 4, a + 4 * b + 5, 0));
                    shared.AddFace(new Jolt.SoftBodySharedSettingsFace(a + 4 * b, a + 4 * b + 5, a + 4 * b + 1, 0));
                }
            }
            shared.CalculateEdgeLengths();
            shared.Optimize(); // the engine steps only optimised settings
            var cs = new Jolt.SoftBodyCreationSettings(shared, new Jolt.RVec3(x, 0.5, 0), Jolt.Quat.prototype.sIdentity(), 1);
            var body = world.bodies.CreateSoftBody(cs);
            world.bodies.AddBody(body.GetID(), Jolt.EActivation_Activate);
            return body;
        }
        var resting = cloth(0), falling = cloth(4);
        var ghostId = ghost.GetID().GetIndexAndSequenceNumber(), validated = 0, added = 0;
        var listener = new Jolt.SoftBodyContactListenerJS();
        listener.OnSoftBodyContactValidate = function (softBody, other, settings) {
            ++validated;
            var contact = Jolt.wrapPointer(settings, Jolt.SoftBodyContactSettings);
            contact.mInvMassScale1 = 1; // the engine's own record, writable during the call
            return Jolt.wrapPointer(other, Jolt.Body).GetID().GetIndexAndSequenceNumber() === ghostId
                ? Jolt.SoftBodyValidateResult_RejectContact : Jolt.SoftBodyValidateResult_AcceptContact;
        };
        listener.OnSoftBodyContactAdded = function () { ++added; };
        world.system.SetSoftBodyContactListener(listener);
        for (var s = 0; s < 60; ++s) world.jolt.Step(1 / 60, 1);
        [validated > 0, added > 0, resting.GetPosition().GetY() > -0.1, falling.GetPosition().GetY() < -1].join();
    )"),
              "true,true,true,true");
}

// A path written by script: the engine asks for points on it when the constraint is made and
// while the world steps, and finds the vectors as script left them.
TEST(ScriptProxyTest, APathConstraintFollowsAScriptPath) {
    JoltTestRealm realm;
    loadScenes(realm);
    EXPECT_EQ(realm.run(R"(
        var world = makeWorld(Jolt);
        var anchor = addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 5, 0], Jolt.EMotionType_Static, 0);
        var bead = addSphere(Jolt, world, 0.2, [0, 5, 0], Jolt.EMotionType_Dynamic, 1);
        var path = new Jolt.PathConstraintPathJS(), points = 0, closest = 0;
        path.GetPathMaxFraction = function () { return 4; };
        path.GetClosestPoint = function (position, hint) {
            ++closest;
            return Math.max(0, Math.min(4, Jolt.wrapPointer(position, Jolt.Vec3).GetX()));
        };
        path.GetPointOnPath = function (fraction, position, tangent, normal, binormal) {
            ++points; // a straight line along x
            Jolt.wrapPointer(position, Jolt.Vec3).SetX(fraction);
            Jolt.wrapPointer(position, Jolt.Vec3).SetY(0);
            Jolt.wrapPointer(position, Jolt.Vec3).SetZ(0);
            Jolt.wrapPointer(tangent, Jolt.Vec3).Set(1, 0, 0);
            Jolt.wrapPointer(normal, Jolt.Vec3).Set(0, 1, 0);
            Jolt.wrapPointer(binormal, Jolt.Vec3).Set(0, 0, 1);
        };
        var settings = new Jolt.PathConstraintSettings();
        settings.mPath = path;
        var constraint = settings.Create(anchor, bead);
        world.system.AddConstraint(constraint);
        var pointsAtCreation = points;
        world.bodies.SetLinearVelocity(bead.GetID(), new Jolt.Vec3(1, 0, 0));
        for (var s = 0; s < 60; ++s) world.jolt.Step(1 / 60, 1);
        var p = bead.GetPosition();
        [pointsAtCreation > 0, closest > 0, p.GetX() > 0.5, Math.abs(p.GetY() - 5) < 0.05, path.GetRefCount() > 0].join();
    )"),
              "true,true,true,true,true");
}

// The engine calls activation listeners holding body locks it cannot take twice: a locking body
// interface call there is refused instead of hanging, and the non-locking interface is served.
TEST(ScriptProxyTest, ActivationListenersReadBodiesOnlyWithoutLocking) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(R"(
        var scene = ballOnFloor(Jolt), world = scene.world, ball = scene.ball;
        var noLock = world.system.GetBodyInterfaceNoLock(), heights = [];
        var activation = new Jolt.BodyActivationListenerJS();
        activation.OnBodyDeactivated = function () {};
        world.system.SetBodyActivationListener(activation);
        world.bodies.DeactivateBody(ball.GetID());
    )");
    EXPECT_EQ(realm.error("activation.OnBodyActivated = function (id) { world.bodies.GetPosition(Jolt.wrapPointer(id, Jolt.BodyID)); };"
                          "world.bodies.ActivateBody(ball.GetID())"),
              "BodyInterface calls that lock are refused inside BodyActivationListenerJS callbacks, where the engine "
              "holds its body locks; use PhysicsSystem.GetBodyInterfaceNoLock");
    EXPECT_EQ(realm.run("activation.OnBodyActivated = function (id) {"
                        "  heights.push(noLock.GetPosition(Jolt.wrapPointer(id, Jolt.BodyID)).GetY()); };"
                        "world.bodies.DeactivateBody(ball.GetID()); world.bodies.ActivateBody(ball.GetID());"
                        "[heights.length, Math.abs(heights[0] - 0.6) < 1e-6, world.bodies.GetPosition(ball.GetID()).GetY() > 0].join()"),
              "1,true,true");
}

// Memory references to plain numbers may name script memory; those to body ids or pointers,
// which the engine would follow, may not. Shape triangles lie where script reads them, and a
// library string is cut at the text's length.
TEST(ScriptProxyTest, MemoryReferencesAndStringsKeepToTheirMemory) {
    JoltTestRealm realm;
    realm.run(R"(
        var field = new Jolt.HeightFieldShapeSettings();
        field.mSampleCount = 4;
        field.mBlockSize = 2;
        for (var i = 0; i < 16; ++i) field.mHeightSamples.push_back(i % 2);
        var shape = Jolt.castObject(field.Create().Get(), Jolt.HeightFieldShape);
        var block = Jolt._malloc(16);
    )");
    EXPECT_EQ(realm.run("shape.GetHeights(0, 0, 2, 2, Jolt.wrapPointer(block, Jolt.FloatMemRef), 2);"
                        "var h = []; for (var k = 0; k < 4; ++k) h.push(Math.round(Jolt.HEAPF32[block / 4 + k])); h.join()"),
              "0,1,0,1");
    EXPECT_EQ(realm.error("Jolt.wrapPointer(block, Jolt.BodyIDMemRef)"),
              "BodyIDMemRef cannot be wrapped in memory that script can write");
    EXPECT_EQ(realm.error("new Jolt.Vec3MemRef()"), "Vec3MemRef is not constructible");
    EXPECT_EQ(realm.run("var ids = new Jolt.ArrayBodyID(); [Jolt.getPointer(ids.data()), ids.data() instanceof Jolt.BodyIDMemRef].join()"),
              "0,true");
    realm.run("var box = new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1), 0.05, null); box.AddRef();"
              "var everywhere = new Jolt.AABox(new Jolt.Vec3(-9, -9, -9), new Jolt.Vec3(9, 9, 9));"
              "var one = new Jolt.Vec3(1, 1, 1), none = new Jolt.Vec3(0, 0, 0), identity = new Jolt.Quat(0, 0, 0, 1);");
    EXPECT_EQ(realm.error("new Jolt.ShapeGetTriangles(null, everywhere, none, identity, one)"), "inShape cannot be null");
    EXPECT_EQ(realm.error("new Jolt.ShapeGetTriangles(box, everywhere, none, identity, one).GetMaterial(12)"),
              "ShapeGetTriangles.GetMaterial index is outside the triangles");
    EXPECT_EQ(realm.run("var t = new Jolt.ShapeGetTriangles(box, everywhere, none, identity, one);"
                        "[t.GetVerticesSize() === 36 * t.GetNumTriangles(), Math.abs(Jolt.HEAPF32[t.GetVerticesData() / 4])].join()"),
              "true,1");
    EXPECT_EQ(realm.run("[new Jolt.JPHString('h\u00e9llo', 3).c_str(), new Jolt.JPHString('abc', 99).size(),"
                        " new Jolt.JPHString('abc', -1).size()].join()"),
              "h\u00e9,3,0");
}

// Assigning an array attribute's property writes element 0 (the npm build takes the value for an
// index there and writes past the array); an index outside the array is refused.
TEST(ScriptProxyTest, ArrayAttributesKeepTheirIndexInside) {
    JoltTestRealm realm;
    realm.run("var indexed = new Jolt.IndexedTriangle(3, 4, 5, 0); var six = new Jolt.SixDOFConstraintSettings();");
    EXPECT_EQ(realm.run("indexed.mIdx = 7; six.mMaxFriction = 2;"
                        "[indexed.get_mIdx(0), indexed.get_mIdx(1), six.get_mMaxFriction(0), six.get_mMaxFriction(1)].join()"),
              "7,4,2,0");
    for (const char* index : {"3", "-1", "1.5", "NaN"})
        EXPECT_EQ(realm.error(std::string("indexed.get_mIdx(") + index + ")"),
                  "IndexedTriangle.mIdx index is outside the attribute array")
            << index;
    EXPECT_EQ(realm.error("six.set_mLimitMin(6, 1)"), "SixDOFConstraintSettings.mLimitMin index is outside the attribute array");
    EXPECT_EQ(realm.error("six.set_mMotorSettings(0, null)"), "mMotorSettings cannot be null");
}

// A deadline that passes inside a body filter's call ends the query and its script as a watchdog
// failure, with no later question asked, in a point and a shape query (one batch of filter calls
// each); the world then answers the same queries in full.
TEST(ScriptProxyTest, ADeadlinePassingInABodyFilterEndsTheQuery) {
    JoltTestRealm realm;
    loadScenes(realm);
    realm.run(
        "var world = makeWorld(Jolt);"
        "for (var i = 0; i < 150; ++i) addBox(Jolt, world, [1, 1, 1], [(i % 10) * 0.01, Math.floor(i / 10) * "
        "0.01, 0],"
        " Jolt.EMotionType_Static, 0);"
        "world.system.OptimizeBroadPhase();"
        "var narrow = world.system.GetNarrowPhaseQuery(), spinAt = 0, asked = 0;"
        "var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new "
        "Jolt.ShapeFilter();"
        "var filter = new Jolt.BodyFilterJS();"
        "filter.ShouldCollide = function () { if (++asked === spinAt) for (;;) {} return true; };"
        "filter.ShouldCollideLocked = function () { return true; };"
        "function point() { var c = new Jolt.CollidePointAllHitCollisionCollector();"
        " narrow.CollidePoint(new Jolt.RVec3(0.05, 0.05, 0), c, bp, ol, filter, shapes); return "
        "c.mHits.size(); }"
        "function shape() { var c = new Jolt.CollideShapeAllHitCollisionCollector();"
        " narrow.CollideShape(new Jolt.SphereShape(0.2, null), new Jolt.Vec3(1, 1, 1),"
        " Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0.05, 0.05, 0)), new Jolt.CollideShapeSettings(),"
        " new Jolt.RVec3(0, 0, 0), c, bp, ol, filter, shapes); return c.mHits.size(); }"
        "0");
    for (const char* query : {"point", "shape"}) {
        for (const int at : {1, 70}) {
            SCOPED_TRACE(std::string(query) + " spinning at call " + std::to_string(at));
            realm.run("asked = 0; spinAt = " + std::to_string(at) + "; 0");
            // Only the query runs under the short watchdog: the world's making and the full
            // queries after it can outlast it on a loaded machine (a sanitizer's).
            realm.realm().setWatchdogTimeout(std::chrono::milliseconds(300));
            try {
                realm.run(std::string(query) + "()");
                ADD_FAILURE() << "not interrupted";
            } catch (const js_runtime::JsException& error) {
                EXPECT_EQ(error.diagnostic().phase, js_runtime::DiagnosticPhase::Watchdog);
            }
            realm.realm().setWatchdogTimeout(tovarin::testing::kTestRealmWatchdog);
            EXPECT_EQ(realm.run("asked"), std::to_string(at));
            EXPECT_EQ(realm.run("asked = 0; spinAt = 0; " + std::string(query) + "() + ' ' + asked"),
                      "150 150");
        }
    }
}

} // namespace
} // namespace tovarin::jolt_binding
