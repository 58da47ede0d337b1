// The module object, its registration, the provider state's ids, seeds and pointer objects, and
// the shared argument conversions as script meets them.
#include "RecastTestRealm.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding::testing {
namespace {

// The version and integrity are compared with the binding's own accessors as well, so the two
// sources can't drift apart.
TEST(RecastModule, RegistrationNamesThePublishedPackage) {
    const auto registration = recastBuiltinRegistration();
    EXPECT_EQ(registration.name, "recast-navigation");
    EXPECT_EQ(registration.version, "0.43.1");
    EXPECT_EQ(registration.version, RecastBinding::packageVersion());
    EXPECT_EQ(registration.integrity, RecastBinding::packageIntegrity());
    // The prefix "sha512-" has 7 characters and the base64 form of a 64-byte digest has 88, which
    // makes 95.
    EXPECT_EQ(registration.integrity.size(), 95u);
    EXPECT_TRUE(registration.integrity.starts_with("sha512-"));
    EXPECT_EQ(registration.providerId, "recast-navigation");
    // Together with the next check this requires 64 lowercase hexadecimal digits, that is 32
    // bytes.
    EXPECT_EQ(registration.guestAbiFingerprint.size(), 64u);
    EXPECT_EQ(registration.guestAbiFingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(registration.factory);
}

TEST(RecastModule, ExportsTheCoreAndGeneratorFunctions) {
    RecastTestRealm realm;
    // Object.keys follows insertion order, so these cases also fix the order in which the exports
    // are defined. The length values are the declared parameter counts that script sees.
    expectRuns(realm, {
        {"Object.keys(Recast).join()", "core,generators"},
        {"Object.keys(Recast.core).join()", "init,Crowd,NavMeshQuery,setRandomSeed,getRandomSeed"},
        {"Object.keys(Recast.generators).join()", "generateTileCache"},
        {"['init','Crowd','NavMeshQuery','setRandomSeed','getRandomSeed'].map(function (n) { return Recast.core[n].length; }).join()",
         "0,2,2,1,0"},
        {"Recast.generators.generateTileCache.length", "3"},
        {"Recast.core.Crowd.name + ' ' + Recast.core.NavMeshQuery.name", "Crowd NavMeshQuery"},
    });
}

TEST(RecastModule, InitReturnsADistinctResolvedPromiseEachCall) {
    RecastTestRealm realm;
    // Both callbacks push into settled, which shows that each promise is fulfilled and that its
    // value is undefined.
    realm.run("var a = Recast.core.init(), b = Recast.core.init(), settled = []; "
              "a.then(function (v) { settled.push(String(v)); }); b.then(function (v) { settled.push(String(v)); }); 0");
    // Promise callbacks wait in the microtask queue, so without this drain settled would still be
    // empty at the check below.
    realm.realm().drainMicrotasks();
    EXPECT_EQ(realm.run("[a instanceof Promise, a !== b, settled.join()].join()"), "true,true,undefined,undefined");
}

TEST(RecastModule, RandomSeedTruncatesTo32BitsAndSurvivesAMissingArgument) {
    RecastTestRealm realm;
    // The cases share one realm and its seed, which starts at 1337. Fractions are cut toward zero,
    // so 2.9 gives 2 and -2.9 gives -2. NaN and 3e9 don't fit a signed 32-bit integer and both
    // give its minimum, -2147483648, instead of wrapping. The 5 set before 3e9 shows that the
    // value really is replaced, and the last case leaves 5 for the checks after the list.
    expectRuns(realm, {
        {"Recast.core.getRandomSeed()", "1337"},
        {"Recast.core.setRandomSeed(2.9); Recast.core.getRandomSeed()", "2"},
        {"Recast.core.setRandomSeed(-2.9); Recast.core.getRandomSeed()", "-2"},
        {"Recast.core.setRandomSeed('7'); Recast.core.getRandomSeed()", "7"},
        {"Recast.core.setRandomSeed({valueOf: function () { return 11; }}); Recast.core.getRandomSeed()", "11"},
        {"Recast.core.setRandomSeed(NaN); Recast.core.getRandomSeed()", "-2147483648"},
        {"Recast.core.setRandomSeed(5); Recast.core.setRandomSeed(3e9); Recast.core.getRandomSeed()", "-2147483648"},
        {"Recast.core.setRandomSeed(5); 0", "0"},
    });
    EXPECT_EQ(realm.error("Recast.core.setRandomSeed()"), "Error: JavaScript argument index is out of range");
    // The call without an argument failed before it stored anything, so the 5 is still there.
    EXPECT_EQ(realm.run("Recast.core.getRandomSeed()"), "5");
}

TEST(RecastModule, NavMeshIdsCountFromOneInEveryRealmAndStayHidden) {
    RecastTestRealm realm;
    // Destroying m1 doesn't free its number: the next mesh gets 2, so an old id can't come to mean
    // a new mesh. The assignment runs in strict mode because sloppy mode would ignore a write to a
    // read-only property silently; the delete runs in sloppy mode, where it has no effect and
    // doesn't throw.
    expectRuns(realm, {
        {"var m1 = Fixture.build().navMesh; m1.__tovarinRecastNavMeshId", "1"},
        {"m1.destroy(); var m2 = Fixture.build().navMesh; m2.__tovarinRecastNavMeshId", "2"},
        {"Object.keys(m2).indexOf('__tovarinRecastNavMeshId')", "-1"},
        {"(function () { 'use strict'; try { m2.__tovarinRecastNavMeshId = 5; } catch (e) { return e.name; } })()",
         "TypeError"},
        {"delete m2.__tovarinRecastNavMeshId; m2.__tovarinRecastNavMeshId", "2"},
        {"Object.keys(m2).join()", "getMaxTiles,getTile,getPolyRefBase,decodePolyId,encodePolyId,isValidPolyRef,destroy"},
    });
    // The count belongs to the realm, so a second realm starts at 1 again while the first is still
    // alive.
    RecastTestRealm second;
    EXPECT_EQ(second.run("Fixture.build().navMesh.__tovarinRecastNavMeshId"), "1");
}

TEST(RecastModule, NavMeshArgumentsResolveByTheirIdOnly) {
    RecastTestRealm realm;
    realm.run("var mesh = Fixture.build().navMesh; 0");
    // Only the id property decides, so a plain object with the number 1 stands for the mesh, and
    // 1.9 truncates to 1. The string '1' isn't converted. Functions, buffers and numbers are
    // turned away before the id is looked up, hence their shorter message. The destroying case
    // must stay last, since the earlier ones need the mesh alive; it also shows that a destroyed
    // id is told apart from an unknown one such as 99.
    const std::vector<Case> cases = {
        {"new Recast.core.NavMeshQuery(function () {})", "TypeError: recast-navigation: new NavMeshQuery requires a NavMesh"},
        {"new Recast.core.NavMeshQuery(new ArrayBuffer(4))", "TypeError: recast-navigation: new NavMeshQuery requires a NavMesh"},
        {"new Recast.core.NavMeshQuery(7)", "TypeError: recast-navigation: new NavMeshQuery requires a NavMesh"},
        {"new Recast.core.NavMeshQuery({})",
         "TypeError: recast-navigation: new NavMeshQuery requires a NavMesh created by this provider"},
        {"new Recast.core.NavMeshQuery({__tovarinRecastNavMeshId: '1'})",
         "TypeError: recast-navigation: new NavMeshQuery requires a NavMesh created by this provider"},
        {"new Recast.core.NavMeshQuery({__tovarinRecastNavMeshId: 99})",
         "TypeError: recast-navigation: new NavMeshQuery received an unknown NavMesh"},
        {"new Recast.core.Crowd({__tovarinRecastNavMeshId: 99}, {})",
         "TypeError: recast-navigation: new Crowd received an unknown NavMesh"},
        {"new Recast.core.NavMeshQuery({__tovarinRecastNavMeshId: 1})", "no error"},
        {"new Recast.core.NavMeshQuery({__tovarinRecastNavMeshId: 1.9})", "no error"},
        {"Recast.core.NavMeshQuery(mesh).findNearestPoly({x: 0, y: 0, z: -4}).success", "no error"},
        {"mesh.destroy(); new Recast.core.NavMeshQuery({__tovarinRecastNavMeshId: 1})",
         "InvalidStateError: recast-navigation: NavMesh was destroyed; the native provider tombstones use-after-destroy "
         "instead of reading freed memory"},
    };
    expectErrors(realm, cases);
}

TEST(RecastModule, DescriptionsOfRejectedValuesFollowTheirKind) {
    RecastTestRealm realm;
    const std::string prefix = "TypeError: recast-navigation: generateTileCache bounds[0] must be a three-number sequence; received ";
    // Numbers are printed with six decimals, and the sign of -0 is kept. The values are script
    // source, so each one is evaluated in the realm when it is spliced into the call.
    const std::vector<Case> bounds = {
        {"1.5", "the number 1.500000"}, {"-0", "the number -0.000000"}, {"NaN", "the number nan"},
        {"Infinity", "the number inf"}, {"-Infinity", "the number -inf"}, {"false", "the boolean false"},
        {"true", "the boolean true"}, {"'abc'", "a string"}, {"Symbol()", "a symbol"}, {"10n", "a bigint"},
        {"function () {}", "a function"}, {"null", "null"}, {"undefined", "undefined"},
    };
    for (const auto& [value, description] : bounds) {
        // The second bounds entry is valid, so the error can only be about bounds[0].
        EXPECT_EQ(realm.error("Recast.generators.generateTileCache(Fixture.positions, Fixture.indices, {bounds: [" +
                              value + ", [1, 1, 1]]})"),
                  prefix + description)
            << value;
    }
    const std::string geometry = "TypeError: recast-navigation: positions must be an array of numbers, a TypedArray, an "
                                 "ArrayBuffer or a DataView; received ";
    // The BigInt arrays are typed arrays too, but their elements don't convert to numbers, so
    // their description adds the reason.
    const std::vector<Case> positions = {
        {"undefined", "undefined"},
        {"null", "null"},
        {"new BigInt64Array(3)", "a BigInt64Array; TypedArray.prototype.set refuses to mix BigInt and Number elements"},
        {"new BigUint64Array(3)", "a BigUint64Array; TypedArray.prototype.set refuses to mix BigInt and Number elements"},
    };
    for (const auto& [value, description] : positions) {
        EXPECT_EQ(realm.error("Recast.generators.generateTileCache(" + value + ", [0, 1, 2])"), geometry + description)
            << value;
    }
    // With indices left out, the call fails on the argument count before the positions are
    // examined.
    EXPECT_EQ(realm.error("Recast.generators.generateTileCache([0, 0, 0])"),
              "TypeError: recast-navigation: generateTileCache requires positions and indices");
}

TEST(RecastModule, UserDataAssignmentsConvertLikeToInt32AndShareOnePointerObject) {
    RecastTestRealm realm;
    realm.run("var crowd = new Recast.core.Crowd(Fixture.build().navMesh, {maxAgents: 4, maxAgentRadius: 1}); "
              "var agent = crowd.addAgent({x: -4, y: 0, z: -4}), other = crowd.addAgent({x: 4, y: 0, z: 4}); 0");
    // Numbers wrap modulo 2^32 into the signed range: 4294967295 gives -1, 4294967297 gives 1, and
    // NaN and Infinity give 0. For an object only its ptr property is read, so {} gives 0 and so
    // does an object that has just a valueOf. The ptr value itself is converted normally, which
    // lets a valueOf there yield 12.
    const std::vector<Case> cases = {
        {"4294967295", "-1"}, {"4294967297", "1"}, {"NaN", "0"}, {"Infinity", "0"}, {"({ptr: 7.9})", "7"},
        {"({})", "0"}, {"'3'", "3"}, {"-2.5", "-2"}, {"({valueOf: function () { return 9; }})", "0"},
        {"({ptr: {valueOf: function () { return 12; }}})", "12"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(realm.run("agent.userData = " + value + "; agent.userData.ptr"), expected) << value;
    // Equal pointer values give the identical object, across agents and through parameters().
    // Changing the other agent to 6 ends the sharing without touching the first agent, which keeps
    // its 5.
    expectRuns(realm, {
        {"agent.userData = 5; other.userData = 5; agent.userData === other.userData", "true"},
        {"agent.userData === agent.parameters().userData", "true"},
        {"other.userData = 6; agent.userData === other.userData", "false"},
        {"crowd.addAgent({x: 4, y: 0, z: -4}).userData.ptr", "0"},
    });
    // The conversion throws before the slot is written, which the next check confirms by reading
    // the 5 again.
    EXPECT_EQ(realm.error("agent.userData = Symbol()"), "TypeError: Cannot convert a Symbol value to a number");
    EXPECT_EQ(realm.run("agent.userData.ptr"), "5");
}

} // namespace
} // namespace tovarin::recast_binding::testing
