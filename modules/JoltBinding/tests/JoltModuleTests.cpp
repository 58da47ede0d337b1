/*
 * Drives the `jolt-physics` built-in module mostly from script: a test opens a JoltTestRealm, runs
 * JavaScript in it and compares the returned string or error text, while some tests look at the
 * arena, the log, the telemetry or Jolt's own C++ API. Tests that need a world run
 * parity-scenes.js first, and later scripts of that realm use the globals earlier ones left, so
 * the order of the runs matters. The arena, the default logger, Jolt's factory and the telemetry
 * outlive a realm, so tests compare them with a figure taken beforehand or reset them. Teardown is
 * checked by letting the realm's scope end first.
 */
#include "JoltTestRealm.h"

#include "../src/JoltEngine.h"
#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/jolt_binding/OperationScopes.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <Jolt/Jolt.h>
#include <Jolt/Core/Factory.h>
#include <Jolt/Physics/Collision/CastResult.h>
#include <Jolt/Physics/Collision/PhysicsMaterial.h>
#include <Jolt/Physics/Collision/RayCast.h>
#include <Jolt/Physics/Collision/Shape/MeshShape.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;

// Run this in a realm before any script that calls makeWorld, addSphere, addBox or ballOnFloor;
// tests that need just shapes or plain values leave it out.
std::string sceneScript() {
    return testing::readSceneFile("parity-scenes.js");
}

// The whole message is compared, so rewording an error in the binding means changing its case
// here.
struct ErrorCase {
    const char* source;
    const char* message; // "no error" where the source runs through
};

// Runs the cases in order in one realm, so a case may depend on what an earlier one did: in the
// destroy test one case ends `ray` and the next expects it refused. A mismatch does not stop the
// loop, and the printed source tells which case failed.
void expectErrors(JoltTestRealm& realm, std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase& c : cases)
        EXPECT_EQ(realm.error(c.source), c.message) << c.source;
}

// Captures the default logger's lines for the scope.
class LogCapture {
public:
    // The old default logger is saved before it is replaced, so the destructor can put it back.
    // Declare the capture ahead of the realm: locals end in reverse order, so lines logged while
    // the realm goes down still arrive here.
    LogCapture() : m_previous(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
        // The bare message without time or level lets tests search for exact text.
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    // The destructor body runs before the members end, so the default logger has stopped pointing
    // at the sink by the time m_out is gone.
    ~LogCapture() { spdlog::set_default_logger(m_previous); }
    // Returns everything captured since construction, not just what is new since the last call.
    std::string text() const { return m_out.str(); }

private:
    // The sink holds a reference to this stream and no copy of it, so the stream must outlive the
    // logger's time as the default.
    std::ostringstream m_out;
    std::shared_ptr<spdlog::logger> m_previous;
};

// The log capture comes before the realm because the provider line is written while the module is
// being resolved for it.
TEST(JoltModuleTest, AGameReceivesTheModuleThroughTheAwaitedDefaultExport) {
    LogCapture log;
    JoltTestRealm realm;
    EXPECT_EQ(realm.run("typeof Jolt.JoltInterface + ' ' + typeof Jolt.destroy + ' ' + (Jolt.HEAPU8 instanceof Uint8Array)"),
              "function function true");
    // This tests identity: the global `Jolt` and the registry's exports must be one object, or
    // classes taken from one would fail instanceof against the other.
    EXPECT_EQ(realm.run("Jolt === __tovarinBuiltinModules.resolve('jolt-physics').exports"), "true");
    EXPECT_NE(log.text().find("native jolt-physics provider resolved"), std::string::npos);
    // The same lookup from the C++ side, which here must give an object; the next test covers the
    // case where it has nothing to give.
    const auto exports = JoltBindingHostModule::exports(realm.realm());
    EXPECT_EQ(realm.realm().kind(exports), js_runtime::ValueKind::Object);
}

// The built-in modules host is registered with an empty selection, so the realm has the machinery
// for built-ins but no physics module. The lookup must then report a logic_error instead of
// returning some empty value.
TEST(JoltModuleTest, ExportsFailWhereTheModuleIsNotInstalled) {
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(bundle_loader::BuiltinModuleSelection()));
    auto realm = runtime.createRealm({});
    try {
        (void)JoltBindingHostModule::exports(*realm);
        // Reached when exports() returns normally. An exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "exports of a realm without the physics module";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Jolt built-in exports are not installed");
    }
}

// Name, version and provider id are pinned by value, integrity and fingerprint by length alone.
// The registry built at the end then applies its own checks of their form, so a malformed record
// shows up here before a runtime is made with it.
TEST(JoltModuleTest, TheRegistrationCarriesThePublishedPackageIdentity) {
    const auto record = joltBuiltinRegistration();
    EXPECT_EQ(record.name, "jolt-physics");
    EXPECT_EQ(record.version, "1.1.0");
    EXPECT_EQ(record.providerId, "jolt-physics");
    EXPECT_EQ(record.integrity.size(), 95u);
    EXPECT_EQ(record.guestAbiFingerprint.size(), 64u);
    // The selection accepts it (the registry checks name, integrity, id and fingerprint forms).
    EXPECT_NO_THROW(bundle_loader::BuiltinModuleRegistry({record}));
}

// Trailing undefined arguments do not count when an overload is chosen, but the error message
// reports the number that was passed. Arguments beyond the longest overload are ignored. The
// version check of ApplyBodyCreationSettings comes before the receiver check, since even a null
// receiver gets the version message.
TEST(JoltModuleTest, MethodsChooseTheirOverloadByEffectiveArity) {
    JoltTestRealm realm;
    // Vec3(1, 2, undefined) counts as two arguments, matches nothing and is reported as 3, while
    // Vec3(1, 2, 3, undefined) counts as three and succeeds. BoxShape with four arguments succeeds
    // too, the final 7 being dropped.
    expectErrors(realm, {
        {"new Jolt.BoxShape()", "BoxShape.BoxShape has no overload accepting 0 arguments"},
        {"new Jolt.BoxShape(undefined, undefined)", "BoxShape.BoxShape has no overload accepting 2 arguments"},
        {"new Jolt.BodyCreationSettings(1, 2)", "BodyCreationSettings.BodyCreationSettings has no overload accepting 2 arguments"},
        {"new Jolt.RRayCast(new Jolt.RVec3(0, 0, 0))", "RRayCast.RRayCast has no overload accepting 1 arguments"},
        {"new Jolt.Vec3(1, 2)", "Vec3.Vec3 has no overload accepting 2 arguments"},
        {"new Jolt.Vec3(1, 2, undefined)", "Vec3.Vec3 has no overload accepting 3 arguments"},
        {"new Jolt.RVec3(1)", "RVec3.RVec3 has no overload accepting 1 arguments"},
        {"new Jolt.RVec3(1, 2)", "RVec3.RVec3 has no overload accepting 2 arguments"},
        {"new Jolt.Quat(1, 2, 3)", "Quat.Quat has no overload accepting 3 arguments"},
        {"new Jolt.Float3()", "Float3.Float3 has no overload accepting 0 arguments"},
        {"new Jolt.Float3(1, 2)", "Float3.Float3 has no overload accepting 2 arguments"},
        {"new Jolt.Vec3(1, 2, 3, undefined); new Jolt.RVec3(); new Jolt.Quat(); new Jolt.Float3(1, 2, 3)", "no error"},
        {"new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1), 0.05, null, 7)", "no error"},
        {"new Jolt.SphereShape(1, undefined)", "no error"},
        {"Jolt.PhysicsSystem()", "PhysicsSystem is not constructible"},
        {"Jolt.Body.prototype.ApplyBodyCreationSettings.call(null)",
         "Body.ApplyBodyCreationSettings needs Jolt Physics 5.5; this runtime is built on Jolt Physics 5.4.0"},
    });
    // A function's `length` is visible to script, so it is pinned as part of the interface along
    // with the accepted argument counts.
    EXPECT_EQ(realm.run("Jolt.BodyCreationSettings.length + ' ' + Jolt.Body.prototype.AddForce.length"), "5 2");
    // As the package's build answers.
    EXPECT_EQ(realm.run("var s = new Jolt.RayCastSettings(); [s instanceof Jolt.RayCastSettings, "
                        "Object.getPrototypeOf(s) === Jolt.RayCastSettings.prototype, "
                        "Jolt.RayCastSettings.prototype.constructor === Jolt.RayCastSettings].join()"),
              "true,true,true");
    // Methods must not be enumerable, hence 0 keys on the prototype, and an accessor's setter
    // carries the name a native one would have. The quotes in the expected text come from
    // JSON.stringify.
    EXPECT_EQ(realm.run("Object.keys(Jolt.Body.prototype).length + ' ' + "
                        "JSON.stringify(Object.getOwnPropertyDescriptor(Jolt.BodyCreationSettings.prototype, 'mFriction').set.name)"),
              "0 \"set mFriction\"");
}

// Components are tested for finiteness as doubles, before they are narrowed to the engine's float.
// A plain object with x, y and z serves as a vector, and a missing component fails like NaN, with
// its name in the message. Receivers have three separate failures: null or undefined, not a Jolt
// object, and a Jolt object of the wrong class.
TEST(JoltModuleTest, ValueArgumentsAreCheckedFiniteAsGiven) {
    JoltTestRealm realm;
    // 3.5e38 is a finite double just past the largest float, about 3.4e38, so it is accepted,
    // whereas a literal Infinity is refused. In the BodyCreationSettings case the null shape is
    // let through and the complaint is about the third argument, where 1 stands in place of a
    // quaternion.
    expectErrors(realm, {
        {"new Jolt.BoxShape(new Jolt.Vec3(1, NaN, 1))", "inHalfExtent needs a finite Vec3.y"},
        {"new Jolt.BoxShape(new Jolt.Vec3(1, Infinity, 1))", "inHalfExtent needs a finite Vec3.y"},
        // Finite as a double, infinite as the engine's float: passed on as the infinity.
        {"new Jolt.BoxShape({x: 1e300, y: 1, z: 1})", "no error"},
        {"if (new Jolt.RRayCast(new Jolt.RVec3(1e300, 0, 0), new Jolt.Vec3(0, 1, 0)).mOrigin.GetX() !== Infinity) "
         "throw new Error('not infinite')", "no error"},
        {"new Jolt.BoxShape({x: 1, y: 1})", "inHalfExtent needs a finite Vec3.z"},
        {"new Jolt.BoxShape({x: 1, y: 1, z: 1})", "no error"},
        {"new Jolt.BoxShape(undefined, 0.1)", "inHalfExtent cannot be null"},
        {"new Jolt.BoxShape(3)", "inHalfExtent is not a Vec3"},
        {"new Jolt.BodyCreationSettings(null, new Jolt.RVec3(0, 0, 0), 1, 0, 0)", "inRotation is not a Quat"},
        {"new Jolt.BoxShape({x: 1n, y: 1, z: 1})", "Cannot convert BigInt to a WebIDL number"},
        {"new Jolt.RRayCast(new Jolt.RVec3(0, 0, 0), new Jolt.Vec3(0, 3.5e38, 0))", "no error"},
        {"new Jolt.RRayCast(new Jolt.RVec3(0, 0, 0), {x: 0, y: -Infinity, z: 0})", "inDirection needs a finite Vec3.y"},
        {"Jolt.Body.prototype.GetPosition.call(undefined)", "Body receiver cannot be null"},
        {"Jolt.Body.prototype.GetPosition.call(null)", "Body receiver cannot be null"},
        {"Jolt.CastRayClosestHitCollisionCollector.prototype.HadHit.call(undefined)",
         "CastRayClosestHitCollisionCollector receiver cannot be null"},
        {"Jolt.Body.prototype.GetPosition.call({})", "Value is not a Jolt object"},
        {"Jolt.Body.prototype.GetPosition.call(new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1)))", "Jolt object has an incompatible class"},
    });
}

// The reused object of a value result is filled only after the native call succeeded: a refused
// call throws its TypeError and leaves the object as the last good call left it.
TEST(JoltModuleTest, ARefusedCallLeavesAReusedValueResultAsItWas) {
    // No reset is needed between the refused calls, because the check is that none of them touched
    // the objects already handed out.
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The four refusals are a missing argument, an argument of the wrong class, a receiver of the
    // wrong class and a receiver that is no Jolt object. `kept` must be read before `again` is
    // computed, as the good calls there refill the same objects and would hide damage. The
    // trailing 1 in the expected text is the w of an unrotated body.
    EXPECT_EQ(realm.run(R"((function () {
        var world = makeWorld(Jolt);
        var body = addSphere(Jolt, world, 0.5, [1, 2, 3], Jolt.EMotionType_Static, 0);
        var bi = world.bodies, id = body.GetID();
        var p = bi.GetPosition(id), q = body.GetRotation(), own = body.GetPosition();
        function refused(f) { try { f(); return 'no error'; } catch (e) { return e.name; } }
        var names = [refused(function () { bi.GetPosition(); }), refused(function () { bi.GetPosition(new Jolt.Vec3(4, 5, 6)); }),
                     refused(function () { Jolt.Body.prototype.GetPosition.call(new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1))); }),
                     refused(function () { Jolt.Body.prototype.GetRotation.call({}); })];
        var kept = [p.x, p.y, p.z, own.x, own.y, own.z, q.w].join(' ');
        var again = bi.GetPosition(id) === p && body.GetPosition() === own && body.GetRotation() === q;
        Jolt.destroy(world.jolt);
        return names.join() + ' | ' + kept + ' | ' + again;
    })())"),
              "TypeError,TypeError,TypeError,TypeError | 1 2 3 1 2 3 1 | true");
}

// The caller's own p and q are filled in place. A component that already holds the engine's value
// is not assigned again, so script setters do not run for nothing.
TEST(JoltModuleTest, OutParametersReceiveTheEngineAnswer) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The accessor defined on q shadows the class's own `w` and counts assignments. _w is set to
    // 1, which is also the engine's answer for an unrotated body, so the count stays 0 after both
    // calls, while p changes from 9,9,9 to 1,2,3.
    EXPECT_EQ(realm.run(R"((function () {
        var world = makeWorld(Jolt);
        var body = addSphere(Jolt, world, 0.5, [1, 2, 3], Jolt.EMotionType_Static, 0);
        var p = new Jolt.RVec3(9, 9, 9), q = new Jolt.Quat(0, 0, 0, 0);
        var sets = 0;
        Object.defineProperty(q, 'w', { get: function () { return this._w; }, set: function (v) { sets++; this._w = v; } });
        q._w = 1;
        world.bodies.GetPositionAndRotation(body.GetID(), p, q);
        var first = [p.x, p.y, p.z, q.w, sets].join();
        world.bodies.GetPositionAndRotation(body.GetID(), p, q);  // w already 1: not set again
        var second = sets;
        Jolt.destroy(world.jolt);
        return first + ' ' + second;
    })())"),
              "1,2,3,1,0 0");
}

// Ownership decides what destroy accepts: what script constructed may be destroyed, what the
// engine or a cast handed out may not. In the address script, eight rays are made and the odd ones
// destroyed at once, so ray 2 lands where ray 1 was. made[1] must still read as destroyed, and
// made[2], with origin x = 2 and direction (0, 1, 0), answers 2 for GetPointOnRay(1).GetX().
TEST(JoltModuleTest, DestroyEndsOwnedObjectsAndRefusesTheRest) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // Three kinds of object are set up for the cases below: `body` belongs to the world, `ray` is
    // owned by script in the arena, and `v` is a value kept in the JavaScript heap.
    realm.run("var world = makeWorld(Jolt);"
              "var body = addBox(Jolt, world, [1, 1, 1], [0, 0, 0], Jolt.EMotionType_Static, 0);"
              "var ray = new Jolt.RRayCast(); var v = new Jolt.Vec3(1, 2, 3);");
    // The order matters from the ray cases on: the ray is ended through its wrapPointer result,
    // after which the original variable must fail in destroy and in a method call. Destroying `v`
    // has no effect, since it owns nothing in the arena, so reading it afterwards still works.
    expectErrors(
        realm, {
                   {"Jolt.destroy()", "Jolt.destroy requires an object"},
                   {"Jolt.destroy(3)", "Value is not a Jolt object"},
                   {"Jolt.destroy(v); v.GetX()", "no error"},
                   {"Jolt.destroy(body)", "Cannot destroy an externally owned Jolt object"},
                   // The package's wrapPointer of a constructed object's address, as its class, is the
                   // constructor's wrapper (the npm build answers true), so it destroys as that one does.
                   {"if (Jolt.wrapPointer(Jolt.getPointer(ray), Jolt.RRayCast) !== ray) throw Error('other')",
                    "no error"},
                   {"Jolt.destroy(Jolt.wrapPointer(Jolt.getPointer(ray), Jolt.RRayCast))", "no error"},
                   {"Jolt.destroy(ray)", "Jolt object has been destroyed"},
                   {"ray.GetPointOnRay(0.5)", "Jolt object has been destroyed"},
                   {"Jolt.getPointer(v)",
                    "Vec3 lives in the JavaScript heap on this provider: it has no arena pointer, so "
                    "getPointer, compare, castObject, and the HEAP views cannot address it"},
                   {"Jolt.wrapPointer(0xF0000000, Jolt.Body)",
                    "Jolt foreign pointer does not refer to a registered object"},
                   {"Jolt.wrapPointer(1)", "Jolt.wrapPointer requires a pointer and class"},
                   {"Jolt.compare(body, Jolt.castObject(body, Jolt.Body)) && Jolt.castObject(body, "
                    "Jolt.Body) === body",
                    "no error"},
               });
    // A cast wrapper is not the owner; after the owner ends the object, it reads as destroyed.
    EXPECT_EQ(realm.run("var s = new Jolt.SphereShape(1); var base = Jolt.castObject(s, Jolt.Shape);"
                        "var refused = ''; try { Jolt.destroy(base); } catch (e) { refused = e.message; }"
                        "Jolt.destroy(s); var after = ''; try { base.GetRefCount(); } catch (e) { after = e.message; }"
                        "refused + ' | ' + after"),
              "Cannot destroy an externally owned Jolt object | Jolt object has been destroyed");
    // An object made where a destroyed one lay leaves the old wrappers destroyed, and the new
    // wrapper reads its own object.
    EXPECT_EQ(realm.run("var made = [], at = [];"
                        "for (var i = 0; i < 8; ++i) {"
                        "  var r = new Jolt.RRayCast(new Jolt.RVec3(i, 0, 0), new Jolt.Vec3(0, 1, 0));"
                        "  at.push(Jolt.getPointer(r)); made.push(r); if (i % 2 === 1) Jolt.destroy(r);"
                        "}"
                        "var stale = ''; try { made[1].GetPointOnRay(1); } catch (e) { stale = e.message; }"
                        "[at[2] === at[1], stale, made[2].GetPointOnRay(1).GetX(), made[1] !== made[2]].join()"),
              "true,Jolt object has been destroyed,2,true");
    // Results of class type come back in the call site's one reused object, which destroy leaves.
    EXPECT_EQ(realm.run("var shape = body.GetShape(); var a = shape.GetLocalBounds(); var b = shape.GetLocalBounds();"
                        "Jolt.destroy(a); [a === b, a.mMax.x, a.GetExtent().y].join()"),
              "true,1,1");
}

// A value class at a guest address is an arena wrapper: it reads the memory there, is accepted
// where values are, and is not script's to destroy.
// An object the engine hands out again is the one wrapper while it lives; one that ends, and a
// new object later made at its address, never answer with the old wrapper.
TEST(JoltModuleTest, AnObjectTheEngineReturnsAgainIsOneWrapperUntilItEnds) {
    // Two worlds are needed to show that wrappers are kept per object and not per class or per
    // method.
    JoltTestRealm realm;
    realm.run(sceneScript());
    // These wrappers are held across the whole test, so later cases can ask whether the engine's
    // next answer is the same object or, after world `a` ends, rightly a different one.
    realm.run("var a = makeWorld(Jolt), b = makeWorld(Jolt);"
              "var sysA = a.jolt.GetPhysicsSystem(), biA = sysA.GetBodyInterface();"
              "var body = addBox(Jolt, b, [1, 1, 1], [0, 0, 0], Jolt.EMotionType_Dynamic, 1);"
              "var shape = b.bodies.GetShape(body.GetID());");
    // The cases share globals and build on each other: the one that destroys a.jolt also creates
    // world `c`, and `bi` from the body case is used again by the last. In the body case cs is
    // destroyed while the second body still holds the shape, so GetShape works and GetType gives
    // 0, a convex shape. `id` is read before DestroyBody, because `first` refuses calls after it.
    const std::pair<const char*, const char*> cases[] = {
        {"a.jolt.GetPhysicsSystem() === sysA && sysA.GetBodyInterface() === biA", "true"},
        {"b.jolt.GetPhysicsSystem() !== sysA && b.jolt.GetPhysicsSystem().GetBodyInterface() !== biA", "true"},
        {"sysA.GetBodyInterfaceNoLock() !== biA && sysA.GetBodyInterfaceNoLock() === sysA.GetBodyInterfaceNoLock()",
         "true"},
        {"b.bodies.GetShape(body.GetID()) === shape && Jolt.castObject(shape, Jolt.BoxShape) !== shape &&"
         "b.bodies.GetShape(body.GetID()) === shape",
         "true"},
        // The world ends and another is made.
        {"Jolt.destroy(a.jolt); var c = makeWorld(Jolt); var sysC = c.jolt.GetPhysicsSystem();"
         "[sysC !== sysA, c.jolt.GetPhysicsSystem() === sysC].join()",
         "true,true"},
        {"(function () { try { sysA.GetBodyInterface(); return 'no error'; } catch (e) { return e.message; } })()",
         "Jolt object has been destroyed"},
        {"(function () { try { biA.GetPosition(body.GetID()); return 'no error'; } catch (e) { return e.message; } })()",
         "Jolt object has been destroyed"},
        {"sysC.GetBodyInterface() !== biA && sysC.GetBodyInterface().GetBodyType(addBox(Jolt, c, [1, 1, 1], [0, 0, 0],"
         "Jolt.EMotionType_Static, 0).GetID()) === Jolt.EBodyType_RigidBody",
         "true"},
        // A body handed out again and again, destroyed, and the next made in its place.
        {"var bi = b.bodies, cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(1), new Jolt.RVec3(0, 0, 0),"
         "new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);"
         "var locks = b.jolt.GetPhysicsSystem().GetBodyLockInterfaceNoLock();"
         "var first = bi.CreateBody(cs), at = Jolt.getPointer(first), id = first.GetID();"
         "var again = [locks.TryGetBody(id) === first, locks.TryGetBody(id) === first,"
         "  Jolt.wrapPointer(at, Jolt.Body) === first, Jolt.wrapPointer(at, Jolt.Body) === first];"
         "bi.DestroyBody(id);"
         "var second = bi.CreateBody(cs); Jolt.destroy(cs);"
         "var stale = ''; try { first.GetID(); } catch (e) { stale = e.message; }"
         "again.concat([Jolt.getPointer(second) === at, second !== first, locks.TryGetBody(second.GetID()) === second,"
         "Jolt.wrapPointer(at, Jolt.Body) === second, stale, bi.GetShape(second.GetID()).GetType()]).join()",
         "true,true,true,true,true,true,true,true,Jolt object has been destroyed,0"},
        // Wrapped by its address until kept, then destroyed with nothing made since: the address
        // answers with no wrapper, though no class was noted in between.
        {"var csLone = new Jolt.BodyCreationSettings(new Jolt.SphereShape(1), new Jolt.RVec3(0, 0, 0),"
         "new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);"
         "var lone = bi.CreateBody(csLone), loneAt = Jolt.getPointer(lone); Jolt.destroy(csLone);"
         "var kept = [1, 2, 3].map(function () { return Jolt.wrapPointer(loneAt, Jolt.Body) === lone; });"
         "bi.DestroyBody(lone.GetID());"
         "var gone = 'no error'; try { Jolt.wrapPointer(loneAt, Jolt.Body); } catch (e) { gone = e.message; }"
         "kept.concat([gone]).join()",
         "true,true,true,Jolt pointer does not refer to a live arena allocation"},
    };
    // Run strictly in the order of the table; reordering or skipping a case breaks those after it.
    for (const auto& [source, want] : cases)
        EXPECT_EQ(realm.run(source), want) << source;
    // World `a` was ended by one of the cases, so `b` and `c` are what is left to end.
    realm.run("Jolt.destroy(b.jolt); Jolt.destroy(c.jolt);");
}

// The class a constructor names does not depend on which classes were named before it.
TEST(JoltModuleTest, AClassArgumentNamesItsClassWhateverWasNamedBefore) {
    // One realm is kept for the whole test, so whatever the class lookup remembers from one call
    // is still there at the next.
    JoltTestRealm realm;
    // The factor round + 1 changes which class precedes which: with six objects, round 0 visits
    // 0,1,2,3,4,5, round 1 visits 0,2,4,0,2,4 and round 2 visits 0,3,0,3,0,3. A wrong class or
    // wrapper would add an entry such as 1:4 to `out`, so a lone `true` means the loop found none.
    // That `true` is the upcast check: a box cast to Shape is a Shape but not a BoxShape.
    EXPECT_EQ(realm.run("var made = [new Jolt.SphereShape(1), new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1)), new Jolt.RRayCast(),"
                        "  new Jolt.RayCastSettings(), new Jolt.CapsuleShape(1, 0.5), new Jolt.BodyFilter()];"
                        "var classes = [Jolt.SphereShape, Jolt.BoxShape, Jolt.RRayCast, Jolt.RayCastSettings, Jolt.CapsuleShape,"
                        "  Jolt.BodyFilter];"
                        "var out = [];"
                        "for (var round = 0; round < 3; ++round)"
                        "  for (var i = 0; i < made.length; ++i) {"
                        "    var j = (i * (round + 1)) % made.length, w = Jolt.wrapPointer(Jolt.getPointer(made[j]), classes[j]);"
                        "    if (!(w instanceof classes[j]) || Jolt.getPointer(w) !== Jolt.getPointer(made[j]) ||"
                        "        Jolt.castObject(made[j], classes[j]) !== made[j]) out.push(round + ':' + j);"
                        "  }"
                        "var shape = Jolt.castObject(made[1], Jolt.Shape);"
                        "out.push(shape instanceof Jolt.Shape && !(shape instanceof Jolt.BoxShape));"
                        "made.forEach(function (m) { Jolt.destroy(m); }); out.join()"),
              "true");
    // A class is recognised by being this module's constructor, not by its function name, and this
    // is checked even with the address 0.
    EXPECT_EQ(realm.error("Jolt.wrapPointer(0, function BoxShape() {})"),
              "Jolt class argument must be a class constructor of this module");
}

// Jolt's Vec3 fills four floats, hence 16 bytes and a fourth element of 0, and the index p / 4
// because HEAPF32 counts in floats. The wrapper at p reads that memory and passes as a half
// extent, so the box reports 0.5, 1.5, 2.5. Unlike a constructed Vec3 it has an arena pointer, is
// not instanceof Jolt.Vec3 and cannot be destroyed by script, which still has to free the block.
TEST(JoltModuleTest, ValueClassesAtGuestAddressesAreReadInPlace) {
    JoltTestRealm realm;
    EXPECT_EQ(realm.run(R"((function () {
        var p = Jolt._malloc(16);
        Jolt.HEAPF32.set([0.5, 1.5, 2.5, 0], p / 4);
        var v = Jolt.wrapPointer(p, Jolt.Vec3);
        var box = new Jolt.BoxShape(v, 0.1);
        var half = box.GetHalfExtent();
        var refused = ''; try { Jolt.destroy(v); } catch (e) { refused = e.message; }
        var value = new Jolt.Vec3(1, 2, 3);
        return [v.GetX(), v.GetZ(), half.x, half.y, half.z, v instanceof Jolt.Vec3, value instanceof Jolt.Vec3,
                Jolt.getPointer(v) === p, refused].join();
    })())"),
              "0.5,2.5,0.5,1.5,2.5,false,true,true,Cannot destroy an externally owned Jolt object");
}

// Destroyed objects give their bytes back to the free-memory figure, as the WASM build's do, also
// when their blocks are kept for the next object of their class.
TEST(JoltModuleTest, FreeMemoryRecoversWhenObjectsAreDestroyed) {
    // The measurements are differences within a single script, so what the realm itself takes from
    // the arena does not matter.
    JoltTestRealm realm;
    // AddRef keeps the shape alive when the settings that refer to it end; otherwise its memory
    // would be counted too. One more settings object made after the hundred were destroyed must
    // cost exactly a hundredth of what they cost together, so a block reused from a kept list is
    // charged like a fresh one.
    EXPECT_EQ(realm.run(R"((function () {
        var free = function () { return Jolt.JoltInterface.prototype.sGetFreeMemory(); };
        var shape = new Jolt.SphereShape(1);
        shape.AddRef();
        var before = free(), made = [];
        for (var i = 0; i < 100; ++i)
            made.push(new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), 0, 0));
        var held = free();
        made.forEach(function (s) { Jolt.destroy(s); });
        var after = free();
        var again = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), 0, 0);
        var one = after - free();
        Jolt.destroy(again);
        return [held < before, after === before, one > 0 && one * 100 === before - held, free() === before].join();
    })())"),
              "true,true,true,true");
}

// A new shape starts with no references, and settings that refer to it add one. Ending the
// settings of `lone` drops its count from 1 to 0 and the shape ends without a destroy call.
// `shared` goes from 2 to 1 when `a` ends, so it can still be asked for its count.
TEST(JoltModuleTest, ShapesEndWithTheirLastReference) {
    JoltTestRealm realm;
    EXPECT_EQ(realm.run(R"((function () {
        var lone = new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1));
        var cs = new Jolt.BodyCreationSettings(lone, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Static, 0);
        var count = lone.GetRefCount();
        Jolt.destroy(cs);
        var gone = ''; try { lone.GetRefCount(); } catch (e) { gone = e.message; }
        var shared = new Jolt.SphereShape(1);
        var a = new Jolt.BodyCreationSettings(shared, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), 0, 0);
        var b = new Jolt.BodyCreationSettings(shared, new Jolt.RVec3(0, 0, 0), new Jolt.Quat(0, 0, 0, 1), 0, 0);
        Jolt.destroy(a);
        var kept = shared.GetRefCount();
        Jolt.destroy(b);
        return [count, gone, kept].join();
    })())"),
              "1,Jolt object has been destroyed,1");
}

// A block of a cache line or more the engine takes starts on a line of its own: a dynamic body is
// followed by its motion properties, and a body starting mid-line would share the line of its
// motion type with the velocities the workers write while they solve (each read then misses).
TEST(JoltModuleTest, EngineObjectsOfACacheLineOrMoreStartOnALineOfTheirOwn) {
    // Both static and dynamic bodies are made, so the check does not depend on which of the two a
    // block held.
    JoltTestRealm realm;
    realm.run(sceneScript());
    // Six rounds of a sphere body, a box body and a bare shape, plus the physics system, give 19
    // addresses. Each must be a multiple of 64, the cache line size, so its remainder is 0.
    EXPECT_EQ(realm.run(R"((function () {
        var world = makeWorld(Jolt, 2), at = [];
        for (var i = 0; i < 6; ++i) {
          at.push(addSphere(Jolt, world, 0.5, [i * 2, 1, 0], Jolt.EMotionType_Dynamic, 1));
          at.push(addBox(Jolt, world, [0.5, 0.5, 0.5], [i * 2, -1, 0], Jolt.EMotionType_Static, 0));
          at.push(new Jolt.BoxShape(new Jolt.Vec3(1, 2, 3), 0.05, null));
        }
        at.push(world.system);
        var offsets = at.map(function (o) { return Jolt.getPointer(o) % 64; });
        Jolt.destroy(world.jolt);
        return offsets.join();
    })())"),
              "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

// The arena has a part that script can reach through the HEAP views and a part it cannot. Blocks
// from _malloc lie in the first and engine objects in the second, and the cases at the end check
// that no engine class can be wrapped over the first.
TEST(JoltModuleTest, HeapViewsReachScriptBlocksButNoEngineObject) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The views must cover exactly this many bytes, so HEAPF64, with 8 bytes an element, has an
    // eighth of that length.
    const std::size_t scriptBytes = ArenaHeap::instance().scriptBytes();
    EXPECT_EQ(realm.run("Jolt.HEAPU8.length + ' ' + Jolt.HEAPF64.length"),
              std::to_string(scriptBytes) + " " + std::to_string(scriptBytes / 8));
    // Index p / 4 + 1 is the second float of the block, and a fresh Float32Array at byte offset p
    // sees it as element 1. A second _free of the same pointer is an error. A request for 0 bytes
    // is accepted and its result is a multiple of 16.
    EXPECT_EQ(realm.run(R"((function () {
        var p = Jolt._malloc(12);
        Jolt.HEAPF32[p / 4 + 1] = 2.5;
        var seen = new Float32Array(Jolt.HEAPU8.buffer, p, 3)[1];
        Jolt._free(p);
        var twice = ''; try { Jolt._free(p); } catch (e) { twice = e.message; }
        var world = makeWorld(Jolt);
        var body = addSphere(Jolt, world, 1, [0, 0, 0], Jolt.EMotionType_Dynamic, 1);
        // The body, its system and the world sit above every view: script cannot read or write
        // their virtual tables or native pointers.
        var ptrs = [Jolt.getPointer(body), Jolt.getPointer(world.system), Jolt.getPointer(world.jolt)];
        var hidden = ptrs.every(function (q) { return q >= Jolt.HEAPU8.length && Jolt.HEAPU8[q] === undefined; });
        Jolt.destroy(world.jolt);
        return [seen, twice, hidden, Jolt._malloc(0) % 16].join();
    })())"),
              "2.5,Jolt._free accepts only live Jolt._malloc pointers,true,0");
    // Value classes such as Vec3 and Quat may be wrapped over script memory, engine classes may
    // not, even by casting a value wrapper already there. Sizes are not converted, so the string
    // '8' is refused like -1 and 1.5. _free(0) does nothing, as in C, but the address of an engine
    // object is refused.
    expectErrors(realm, {
        // A body forged in script-writable memory would have native code call through script's bytes.
        {"Jolt.wrapPointer(Jolt._malloc(256), Jolt.Body)", "Body cannot be wrapped in memory that script can write"},
        {"Jolt.castObject(Jolt.wrapPointer(Jolt._malloc(16), Jolt.Vec3), Jolt.BoxShape)",
         "BoxShape cannot be wrapped in memory that script can write"},
        {"Jolt.wrapPointer(Jolt._malloc(16), Jolt.Quat).GetW()", "no error"},
        {"Jolt._malloc(-1)", "allocation size must be a non-negative integer"},
        {"Jolt._malloc(1.5)", "allocation size must be a non-negative integer"},
        {"Jolt._malloc('8')", "allocation size must be a non-negative integer"},
        {"Jolt._malloc(Jolt.HEAPU8.length + 1)", "allocation size must be a non-negative integer within the Jolt arena"},
        {"Jolt._free(Jolt.getPointer(new Jolt.RRayCast()))", "Jolt._free accepts only live Jolt._malloc pointers"},
        {"Jolt._free(0)", "no error"},
    });
}

// Two live worlds, in one realm and in two: ending one leaves the engine's process-wide types and
// default material to the others.
TEST(JoltModuleTest, EndingOneWorldLeavesTheEngineToTheOthers) {
    // Both realms are open together and share the engine's process-wide state, which is what the
    // checks after first.close() rely on.
    JoltTestRealm first;
    JoltTestRealm second;
    first.run(sceneScript());
    second.run(sceneScript());
    first.run("var a = makeWorld(Jolt), b = makeWorld(Jolt);");
    second.run("var c = makeWorld(Jolt);");
    // Taken with three worlds alive, so the drop by one below shows that ending a world gives back
    // a single reference.
    const std::size_t before = detail::joltTypeReferences();
    first.run("Jolt.destroy(a.jolt)");
    EXPECT_EQ(detail::joltTypeReferences(), before - 1);
    // Closing the realm also ends world `b`, which script left alive. World `c` in the other realm
    // still holds the engine's types.
    first.close();
    // An assertion and not an expectation, because the factory pointer is followed just below.
    ASSERT_NE(JPH::Factory::sInstance, nullptr);
    ASSERT_NE(JPH::PhysicsMaterial::sDefault, nullptr);
    EXPECT_NE(JPH::Factory::sInstance->Find("BoxShapeSettings"), nullptr);
    // World `c`, the last of the three, is ended first, so the ray cast scene shows that a realm
    // can go on using the engine after that.
    const std::string parity = second.run("Jolt.destroy(c.jolt); JSON.stringify(parityScenes.rayCasts(Jolt).hits[0])");
    EXPECT_EQ(parity, R"({"body":"floor","fraction":0.5})");
}

TEST(JoltModuleTest, AThrowingContactListenerLeavesTheWorldUsable) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The callbacks receive bodies as addresses and wrap them to use them. The ball may be either
    // of the two, so both are compared with it. stepUntilThrow allows 120 steps of 1/60, two
    // seconds of simulated time, for the ball to land.
    realm.run(R"(
        var scene = ballOnFloor(Jolt), world = scene.world, ball = scene.ball;
        var listener = new Jolt.ContactListenerJS();
        var added = 0;
        listener.OnContactValidate = function () { return Jolt.ValidateResult_AcceptAllContactsForThisBodyPair; };
        listener.OnContactAdded = function (b1, b2) {
            added++;
            var a = Jolt.wrapPointer(b1, Jolt.Body), b = Jolt.wrapPointer(b2, Jolt.Body);
            if (!a.IsStatic() && !b.IsStatic()) throw new Error('two dynamic bodies');
            throw new Error('boom ' + (Jolt.compare(b, ball) || Jolt.compare(a, ball)));
        };
        listener.OnContactPersisted = function () {};
        listener.OnContactRemoved = function () {};
        world.system.SetContactListener(listener);
        function stepUntilThrow() {
            for (var i = 0; i < 120; ++i) { try { world.jolt.Step(1 / 60, 1); } catch (e) { return e.message; } }
            return 'never threw';
        }
    )");
    // "boom true" means the script's own message came out of Step and one of the two bodies was
    // the ball.
    EXPECT_EQ(realm.run("stepUntilThrow()"), "boom true");
    // The step finished and later steps run; the ball rests on the floor.
    EXPECT_EQ(realm.run("for (var i = 0; i < 60; ++i) world.jolt.Step(1 / 60, 1);"
                        "[added, Math.abs(ball.GetPosition().GetY() - 0.5) < 0.02].join()"),
              "1,true");
    // A missing callback is reported the same way.
    EXPECT_EQ(realm.run("world.bodies.SetPosition(ball.GetID(), new Jolt.RVec3(0, 1.5, 0), Jolt.EActivation_Activate);"
                        "world.jolt.Step(1 / 60, 1);"
                        "var bare = new Jolt.ContactListenerJS(); world.system.SetContactListener(bare);"
                        "stepUntilThrow()"),
              "ContactListenerJS.OnContactValidate is not implemented");
    // Setting null detaches the listener that has no callbacks, so the step after it has nothing
    // to report.
    EXPECT_EQ(realm.run("world.system.SetContactListener(null); world.jolt.Step(1 / 60, 1); 'stepped'"), "stepped");
    // Ending a listener a world still holds takes it off the world.
    EXPECT_EQ(realm.run("world.system.SetContactListener(listener); Jolt.destroy(listener);"
                        "world.bodies.SetPosition(ball.GetID(), new Jolt.RVec3(0, 0.7, 0), Jolt.EActivation_Activate);"
                        "for (var i = 0; i < 30; ++i) world.jolt.Step(1 / 60, 1);"
                        "[Jolt.getPointer(world.system.GetContactListener()), Math.abs(ball.GetPosition().GetY() - 0.5) < 0.02].join()"),
              "0,true");
}

// The failure belongs to the query that asked the filter; the next query starts clean. In the last
// script the callback replaces itself and then creates 20,000 objects, so if its own function were
// released too early, its memory would likely be reused while it runs. It returns false and its
// replacement returns true, hence false,true.
TEST(JoltModuleTest, AFailingBodyFilterFailsItsQueryAlone) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The point lies inside the static sphere, so the query has one body to ask the filter about.
    // The collector keeps its hit from call to call and is therefore reset before each query.
    realm.run(R"(
        var world = makeWorld(Jolt);
        addSphere(Jolt, world, 1, [0, 0, 0], Jolt.EMotionType_Static, 0);
        var bp = new Jolt.DefaultBroadPhaseLayerFilter(world.jolt.GetObjectVsBroadPhaseLayerFilter(), 1);
        var ol = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);
        var collector = new Jolt.CollidePointAnyHitCollisionCollector();
        var filter = new Jolt.BodyFilterJS();
        function query() {
            collector.Reset();
            world.system.GetNarrowPhaseQuery().CollidePoint(new Jolt.RVec3(0, 0, 0), collector, bp, ol, filter, new Jolt.ShapeFilter());
            return collector.HadHit();
        }
    )");
    // A missing or throwing callback fails when the query runs, but a value that is not a function
    // is refused at the assignment itself.
    expectErrors(realm, {
        {"query()", "BodyFilterJS.ShouldCollide is not implemented"},
        {"filter.ShouldCollide = function () { throw new Error('refused'); }; query()", "refused"},
        {"filter.ShouldCollide = 3", "Jolt callback must be a function"},
    });
    // The same filter and collector work again once proper callbacks are set. ShouldCollideLocked
    // is needed too, as the query consults the filter again with the body locked.
    EXPECT_EQ(realm.run("filter.ShouldCollide = function () { return true; };"
                        "filter.ShouldCollideLocked = function () { return true; }; query()"),
              "true");
    // A function that replaces itself while it runs is released inside its own call; it still
    // runs to its end, and the replacement answers from then on.
    EXPECT_EQ(realm.run(R"(
        var asked = [];
        filter.ShouldCollide = function () {
            filter.ShouldCollide = function () { asked.push('second'); return true; };
            var garbage = [];
            for (var i = 0; i < 20000; ++i) garbage.push({ i: i });
            asked.push('first ' + garbage.length);
            return false;
        };
        [query(), query(), asked.join()].join()
    )"),
              "false,true,first 20000,second");
}

TEST(JoltModuleTest, TenThousandBodiesAndTeardownEndsWhatScriptLeft) {
    // Counted before the realm exists, so the comparison at the end covers what the realm itself
    // took as well as the bodies.
    const std::size_t blocksBefore = ArenaHeap::instance().liveBlocks();
    LogCapture log;
    {
        // The inner scope ends the realm while the log capture is still in place, so the teardown
        // line can be read afterwards.
        JoltTestRealm realm;
        realm.run(sceneScript());
        // The bodies form a grid of 100 by 100, x from 0 to 99 and y from 1 to 100. The settings
        // of each body are destroyed at once, while the world, a ray and a 64-byte block are left
        // in a global on purpose, for teardown to end.
        EXPECT_EQ(realm.run(R"((function () {
            var world = makeWorld(Jolt);
            var shape = new Jolt.SphereShape(0.25);
            for (var i = 0; i < 10000; ++i) {
                var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(i % 100, 1 + Math.floor(i / 100), 0),
                    new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Static, 0);
                world.bodies.AddBody(world.bodies.CreateBody(cs).GetID(), Jolt.EActivation_DontActivate);
                Jolt.destroy(cs);
            }
            world.jolt.Step(1 / 60, 1);
            globalThis.keep = [world, new Jolt.RRayCast(), Jolt._malloc(64)];
            return world.system.GetNumBodies();
        })())"),
                  "10000");
    }
    // The single malloc block is the one of 64 bytes, and the zero leak figures mean nothing owned
    // or external had to be left behind.
    EXPECT_NE(log.text().find("JoltBinding realm teardown | destroyedOwned=4 destroyedReturnSlots=0 freedMallocBlocks=1 "
                              "leakedOwnedRefTargets=0 leakedOwnedBytes=0 leakedExternalRecords=0 leakedExternalBytes=0"),
              std::string::npos)
        << log.text();
    // The log gives the binding's own count; this asks the arena directly, and it must be back
    // where it started.
    EXPECT_EQ(ArenaHeap::instance().liveBlocks(), blocksBefore);
}

// Two calls of GetLocalBounds share one return slot, while two _malloc calls are two blocks, hence
// 1 and 2 in the second case. Settings and their shape count as one destroyed object, because the
// shape ends when the settings release it.
TEST(JoltModuleTest, TeardownCountsWhatItEndedAndWhatItHadToLeave) {
    struct Case {
        const char* script;
        // The text is matched as the start of the line's figures, so a case can stop early. The
        // AddRef case ends at leakedOwnedBytes= since the number depends on the size of the shape.
        const char* line; // empty: no teardown line at all
    } cases[] = {
        {"1", ""},
        {"var s = new Jolt.SphereShape(1); s.GetLocalBounds(); s.GetLocalBounds(); Jolt._malloc(8); Jolt._malloc(8);",
         "destroyedOwned=1 destroyedReturnSlots=1 freedMallocBlocks=2 leakedOwnedRefTargets=0 leakedOwnedBytes=0"},
        // A reference script took and never gave back keeps the shape: it is left and counted.
        {"var s = new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1)); s.AddRef();",
         "destroyedOwned=0 destroyedReturnSlots=0 freedMallocBlocks=0 leakedOwnedRefTargets=1 leakedOwnedBytes="},
        // Settings that held the last reference to a shape: the shape goes in a later round.
        {"var s = new Jolt.SphereShape(1); var cs = new Jolt.BodyCreationSettings(s, new Jolt.RVec3(0, 0, 0), "
         "new Jolt.Quat(0, 0, 0, 1), 0, 0);",
         "destroyedOwned=1 destroyedReturnSlots=0 freedMallocBlocks=0 leakedOwnedRefTargets=0"},
    };
    for (const Case& c : cases) {
        // Read anew for each case, because the AddRef case leaves a block in the shared arena that
        // would otherwise upset the cases after it.
        const std::size_t blocksBefore = ArenaHeap::instance().liveBlocks();
        LogCapture log;
        {
            // The realm's end at the closing brace is what produces the line the checks below look
            // for.
            JoltTestRealm realm;
            realm.run(c.script);
        }
        const std::string text = log.text();
        // A realm that made no Jolt objects must not log a teardown at all, so here the test is
        // that the text is absent.
        if (std::string(c.line).empty()) {
            EXPECT_EQ(text.find("JoltBinding realm teardown"), std::string::npos) << c.script << "\n" << text;
        } else {
            EXPECT_NE(text.find(std::string("JoltBinding realm teardown | ") + c.line), std::string::npos) << c.script << "\n" << text;
        }
        // The AddRef case keeps its shape alive by design, so the arena is not expected to return
        // to its old count there.
        if (std::string(c.script).find("AddRef") == std::string::npos) {
            EXPECT_EQ(ArenaHeap::instance().liveBlocks(), blocksBefore) << c.script;
        }
    }
}

// Reaches the binding's C++ runtime through the module's state in this realm. The module must
// already be set up there, and the reference is for use while the realm lives.
EmbindRuntime& runtimeOf(js_runtime::Realm& realm) {
    auto& state = realm.hostModuleState<JoltBindingRealmState>(realm.hostModuleStateSlot(JoltBindingHostModule::ModuleName));
    return *state.runtime();
}

// The lookup goes by class name and reports living objects, so the count follows destroy at once:
// 2 worlds, then 1.
TEST(JoltModuleTest, LiveWorldsAreFoundPerRealm) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    realm.run("var a = makeWorld(Jolt), b = makeWorld(Jolt);");
    EmbindRuntime& runtime = runtimeOf(realm.realm());
    EXPECT_EQ(runtime.liveArenaObjects("JoltInterface").size(), 2u);
    realm.run("Jolt.destroy(a.jolt)");
    EXPECT_EQ(runtime.liveArenaObjects("JoltInterface").size(), 1u);
    // An unknown class name gives an empty result and no error.
    EXPECT_TRUE(runtime.liveArenaObjects("NoSuchClass").empty());
    // Base-class queries find derived objects, as the base.
    realm.run("var box = new Jolt.BoxShape(new Jolt.Vec3(1, 1, 1)), ball = new Jolt.SphereShape(1);");
    // Exactly the box and the sphere just made, though neither was constructed as a plain Shape.
    EXPECT_EQ(runtime.liveArenaObjects("Shape").size(), 2u);
    // This list covers the process and not one realm, so the test looks for its own runtime and
    // does not rely on the list's size.
    const auto runtimes = EmbindRuntime::liveRuntimes();
    EXPECT_NE(std::find(runtimes.begin(), runtimes.end(), &runtime), runtimes.end());
}

// The call takes a body's raw id number and finds the body afresh, so an id whose body has ended
// must be refused even when another body now uses the same index.
TEST(JoltModuleTest, ALockedBodyCallRunsScriptAgainstALiveBodyOnly) {
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The id is kept as a plain number, which stays usable for the test after the body's wrapper
    // reads as destroyed.
    realm.run("var world = makeWorld(Jolt);"
              "var body = addSphere(Jolt, world, 1, [0, 4, 0], Jolt.EMotionType_Dynamic, 1);"
              "var id = body.GetID().GetIndexAndSequenceNumber();"
              "function y(extra, more) { return [this.GetPosition().GetY(), extra, more].join(); }");
    // With false in fourth place the function runs with the body as `this`, the 7 after it is
    // ignored and the rest are passed on, so y gives 4,a,b.
    EXPECT_EQ(realm.run("Jolt.__tovarinJoltBatchBodyCall(world.system, true, id, false, 7, y, 'a', 'b')"), "4,a,b");
    // With true, the function in fifth place first picks the receiver. Here it returns the body's
    // shape as a SphereShape, so GetRadius works on `this` and gives 1.
    EXPECT_EQ(realm.run("Jolt.__tovarinJoltBatchBodyCall(world.system, false, id, true, function () { return Jolt.castObject(this.GetShape(), Jolt.SphereShape); },"
                        "function () { return this.GetRadius(); })"),
              "1");
    // Ending one body and making another at once is meant to give the new one the old index.
    realm.run("world.bodies.RemoveBody(body.GetID()); world.bodies.DestroyBody(body.GetID());"
              "var reused = addSphere(Jolt, world, 1, [0, 4, 0], Jolt.EMotionType_Dynamic, 1);");
    // The low 23 bits of a Jolt body id are the index and the top byte is a sequence number. The
    // check proves the index was reused, so without it the refusals below would prove less.
    EXPECT_EQ(realm.run("reused.GetID().GetIndex() === (id & 0x7fffff)"), "true");
    // The first id differs from the living body's in its sequence number, the second, 4294967295,
    // is Jolt's invalid id, and both read as destroyed. The third case fails earlier, on the
    // missing owner.
    expectErrors(realm, {
        {"Jolt.__tovarinJoltBatchBodyCall(world.system, true, id, false, null, y)", "Jolt object has been destroyed"},
        {"Jolt.__tovarinJoltBatchBodyCall(world.system, true, 4294967295, false, null, y)", "Jolt object has been destroyed"},
        {"Jolt.__tovarinJoltBatchBodyCall(null, true, id, false, null, y)", "batched Body owner cannot be null"},
    });
}

// With the telemetry on, a step is charged to its operation, and the script it calls back into
// (with the operations that script calls) is charged to those alone.
TEST(JoltModuleTest, OperationTelemetryChargesNestedOperationsApart) {
    // Switched on before the realm exists, so its first operations are charged too.
    detail::forceOperationCharges(true);
    resetJoltOperationTelemetry();
    // The operation rows are reset above, but these totals keep running over the process, so the
    // test compares them with a starting value.
    const PhysicsTelemetry before = physicsTelemetry();
    {
        JoltTestRealm realm;
        realm.run(sceneScript());
        // The added callback calls wrapPointer and GetID, which gives the nested operations that
        // need rows of their own. Assigning a callback is an operation as well and appears under
        // the name `set OnContactAdded`.
        realm.run(R"(
            var scene = ballOnFloor(Jolt), world = scene.world;
            var listener = new Jolt.ContactListenerJS();
            listener.OnContactValidate = function () { return 0; };
            listener.OnContactAdded = function (b1) { Jolt.wrapPointer(b1, Jolt.Body).GetID(); };
            listener.OnContactPersisted = function () {};
            listener.OnContactRemoved = function () {};
            world.system.SetContactListener(listener);
            for (var i = 0; i < 20; ++i) world.jolt.Step(1 / 60, 1);
        )");
    }
    // Turned off again before the checks, so the setting does not carry over to the tests that
    // follow.
    detail::forceOperationCharges(false);
    const auto rows = joltOperationTelemetry();
    // An operation that was not recorded gives an empty row, so its check fails on a count of 0
    // and no missing entry is dereferenced.
    const auto row = [&](std::string_view name) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
        return found == rows.end() ? JoltOperationTelemetry{} : *found;
    };
    const JoltOperationTelemetry step = row("JoltInterface.Step");
    EXPECT_EQ(step.calls, 20u);
    EXPECT_LE(step.workNanoseconds, step.totalNanoseconds); // script time inside the step is neither
    EXPECT_GE(row("Body.GetID").calls, 1u);
    EXPECT_GE(row("wrapPointer").calls, 1u);
    EXPECT_GE(row("set OnContactAdded").calls, 1u);
    const PhysicsTelemetry after = physicsTelemetry();
    // The 20 steps of the script and no more, measured from the value taken at the start.
    EXPECT_EQ(after.worldStepCalls, before.worldStepCalls + 20);
    // The floor and the ball. The realm has ended by now, so this is a recorded figure and not a
    // live count.
    EXPECT_EQ(after.bodyCount, 2u);
}

// Every engine allocation of a mesh of a million triangles lands in the arena, and the index keeps
// the many blocks of its build from slowing allocation down.
TEST(JoltModuleTest, AMillionTriangleMeshIsBuiltInTheArena) {
    // No realm is involved, so the test holds the engine's types itself. The block below ends the
    // triangles, the settings and the mesh before the reference is given back.
    detail::acquireJoltTypes();
    {
        constexpr int kCells = 708; // 708 x 708 quads: 1,002,528 triangles
        JPH::TriangleList triangles;
        // Room for two triangles per quad is taken in one go, so the list does not have to grow
        // and copy itself along the way.
        triangles.reserve(std::size_t{kCells} * kCells * 2);
        for (int x = 0; x < kCells; ++x) {
            for (int z = 0; z < kCells; ++z) {
                const float x0 = float(x), x1 = float(x + 1), z0 = float(z), z1 = float(z + 1);
                // Gives each quad one of five heights from 0 to 0.04, so neighbouring quads mostly
                // do not lie in one plane while the surface stays close to y = 0.
                const float y = float((x * 7 + z * 13) % 5) * 0.01f;
                // Both triangles of a quad are wound so that their normals point up, towards the
                // ray cast below.
                triangles.push_back(JPH::Triangle(JPH::Float3(x0, y, z0), JPH::Float3(x0, y, z1), JPH::Float3(x1, y, z0)));
                triangles.push_back(JPH::Triangle(JPH::Float3(x1, y, z0), JPH::Float3(x0, y, z1), JPH::Float3(x1, y, z1)));
            }
        }
        // The list uses Jolt's allocator, so its storage should already be in the arena before the
        // mesh is built.
        EXPECT_TRUE(ArenaHeap::instance().contains(triangles.data()));
        JPH::MeshShapeSettings settings(triangles);
        const JPH::ShapeSettings::ShapeResult result = settings.Create();
        // Stops here if the build failed, because result.Get() needs a valid result; the engine's
        // own message is printed.
        ASSERT_TRUE(result.IsValid()) << result.GetError().c_str();
        // Holds its own reference to the mesh for the checks below, apart from the one in the
        // result.
        const JPH::ShapeRefC mesh = result.Get();
        EXPECT_TRUE(ArenaHeap::instance().contains(mesh.GetPtr()));
        JPH::RayCastResult hit;
        // The direction's length is the reach of the ray, so it runs from y = 10 to y = -10. It
        // meets quad (100, 200), whose height is (700 + 2600) % 5 * 0.01 = 0, after 10 of 20
        // units, so the fraction is about 0.5.
        EXPECT_TRUE(mesh->CastRay(JPH::RayCast{JPH::Vec3(100.5f, 10, 200.5f), JPH::Vec3(0, -20, 0)}, JPH::SubShapeIDCreator(), hit));
        EXPECT_NEAR(hit.mFraction, 0.5f, 0.01f);
    }
    detail::releaseJoltTypes();
}


// The add state of a bulk add is the library's own allocation: a finished one, or none for a
// non-empty list, is refused instead of being read.
TEST(JoltModuleTest, ABulkAddStateServesOneFinishAndIsRefusedAfterIt) {
    // The bodies are created but not added to the world, as a bulk add needs.
    JoltTestRealm realm;
    realm.run(sceneScript());
    realm.run("var world = makeWorld(Jolt), ids = new Jolt.ArrayBodyID();"
              "for (var i = 0; i < 3; ++i) {"
              "  var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.5, null), new Jolt.RVec3(i * 2, 0, 0),"
              "    new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);"
              "  ids.push_back(world.bodies.CreateBody(cs).GetID()); }");
    // The state is stored on globalThis because the next case passes it again, after the first
    // finish has ended it. The list holds 3 ids, so a claimed count of 100 is refused before
    // anything is prepared.
    expectErrors(realm, {
        {"world.bodies.AddBodiesFinalize(ids.data(), 3, null, Jolt.EActivation_Activate)", "inAddState cannot be null"},
        {"world.bodies.AddBodiesAbort(ids.data(), 3, null)", "inAddState cannot be null"},
        {"globalThis.state = world.bodies.AddBodiesPrepare(ids.data(), 3);"
         "world.bodies.AddBodiesFinalize(ids.data(), 3, state, Jolt.EActivation_Activate)", "no error"},
        {"world.bodies.AddBodiesFinalize(ids.data(), 3, state, Jolt.EActivation_Activate)", "Jolt object has been destroyed"},
        {"world.bodies.AddBodiesPrepare(ids.data(), 100)", "ioBodies holds fewer than 100 elements"},
        // Nothing prepared for nothing: an empty add needs no state.
        {"world.bodies.AddBodiesFinalize(ids.data(), 0, world.bodies.AddBodiesPrepare(ids.data(), 0), Jolt.EActivation_Activate)",
         "no error"},
    });
    // Three active bodies mean that the one good finish added them all and the refused calls
    // changed nothing.
    EXPECT_EQ(realm.run("world.system.GetNumActiveBodies(Jolt.EBodyType_RigidBody)"), "3");
}
} // namespace
// The engine reads and writes as many elements behind a memory reference as the other
// arguments say; a reference that does not hold them is refused before the engine runs.
TEST(JoltModuleTest, MemoryReferencesMustHoldWhatTheCountsSay) {
    // Every case below uses this one realm, so a refused call that did change something would show
    // in the final check.
    JoltTestRealm realm;
    realm.run(sceneScript());
    // The list holds two ids, 8 bytes, and idsAt makes a reference from a bare address, whose room
    // must then be found from the arena. The height field has 8 by 8 samples, hence the 64 values,
    // and `out` has room for one block of 4 by 4. AddRef keeps the shape once the result of Create
    // is gone.
    realm.run(R"(
        var world = makeWorld(Jolt);
        var body = addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 5, 0], Jolt.EMotionType_Dynamic, 1);
        var list = new Jolt.ArrayBodyID();
        list.push_back(body.GetID());
        list.push_back(body.GetID());
        var ids = Jolt.getPointer(list.data());
        function idsAt(address) { return Jolt.wrapPointer(address, Jolt.BodyIDMemRef); }
        var field = new Jolt.HeightFieldShapeSettings();
        field.mSampleCount = 8;
        field.mBlockSize = 4;
        for (var i = 0; i < 64; ++i) field.mHeightSamples.push_back(i * 0.25);
        var shape = Jolt.castObject(field.Create().Get(), Jolt.HeightFieldShape);
        shape.AddRef();
        var out = new Jolt.ArrayFloat(), heights;
        out.resize(16);
    )");
    // With rows a stride apart, a block needs (rows - 1) * stride + columns elements: 3 * 64 + 4 =
    // 196 for GetHeights and 4 * 4 + 4 = 20 for SetHeights, both more than the 16 in `out`. A
    // block from 6 with size 4 would reach 10, past 8 samples. For 4294967295 with size 2 the sum
    // wraps to 1 in 32 bits and must still be refused.
    const std::pair<const char*, const char*> cases[] = {
        {"world.bodies.DeactivateBodies(idsAt(ids), 2)", "no error"},
        {"world.bodies.ActivateBodies(idsAt(ids), 1000)", "inBodyIDs holds fewer than 1000 elements"},
        {"world.bodies.ActivateBodies(idsAt(ids + 4), 1000)", "inBodyIDs holds fewer than 1000 elements"},
        {"world.bodies.ActivateBodies(null, 1)", "inBodyIDs cannot be null"},
        {"world.bodies.ActivateBodies(null, 0)", "no error"},
        {"shape.GetHeights(0, 0, 4, 4, out.data(), 4); heights = [out.at(0), out.at(5)].join()", "no error"},
        // Counts are taken modulo 2^32, as the call takes them.
        {"world.bodies.ActivateBodies(idsAt(ids), 4294967296 + 1000)", "inBodyIDs holds fewer than 1000 elements"},
        {"shape.GetHeights(0, 0, 4, 4, out.data(), 64)", "outHeights holds fewer than 196 elements"},
        {"shape.SetHeights(0, 0, 4, 5, out.data(), 4, world.jolt.GetTempAllocator())", "inHeights holds fewer than 20 elements"},
        {"shape.GetHeights(6, 0, 4, 4, out.data(), 4)", "the block is past the height field's 8 samples"},
        {"shape.GetHeights(0, 4294967295, 4, 2, out.data(), 4)", "the block is past the height field's 8 samples"},
    };
    // The order matters: the first case puts the body to sleep and the good GetHeights saves
    // `heights`, and the final check compares both with what the refused calls left.
    for (const auto& [source, message] : cases)
        EXPECT_EQ(realm.error(source), message) << source;
    // What the refused calls were given is as it was.
    EXPECT_EQ(realm.run("[[out.at(0), out.at(5)].join() === heights, body.IsActive()].join()"), "true,false");
}

} // namespace tovarin::jolt_binding
