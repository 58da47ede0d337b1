// The generated surface: the realm's module walked as the npm build's was (tests/surface), the
// counts of what the module registers, the constants, and members the table generates.

#include "JoltTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;

std::string readSurfaceFile(const std::string& name) {
    return testing::readSceneFile("../surface/" + name);
}

bool scriptInterface(const std::string& name) {
    return name.ends_with("JS") || name.ends_with("JS2");
}

// What the npm build has that this module leaves out on purpose: its wrapper base and void
// pointer classes (the root classes have no base here), its per-object __destroy__ (the module's
// destroy serves), the Clone and ToString its value and box classes carry beyond their declared
// members, and the interface members of script-implemented classes, which are callback accessors
// here (methods there).
std::vector<std::string> surfaceDifferences(const nlohmann::json& got, const nlohmann::json& want) {
    std::vector<std::string> out;
    const std::set<std::string> internalClasses = {"WrapperObject", "VoidPtr"};
    const std::set<std::string> undeclared = {"Vec3", "RVec3", "Quat", "BodyID", "AABox"};
    for (const auto& [name, cls] : want["classes"].items()) {
        if (internalClasses.contains(name))
            continue;
        if (!got["classes"].contains(name)) {
            out.push_back("missing class " + name);
            continue;
        }
        const nlohmann::json& mine = got["classes"][name];
        const nlohmann::json base = cls["base"] == "WrapperObject" ? nlohmann::json() : cls["base"];
        if (mine["base"] != base)
            out.push_back(name + " base " + mine["base"].dump() + " instead of " + base.dump());
        if (mine["length"] != cls["length"])
            out.push_back(name + " length " + mine["length"].dump() + " instead of " + cls["length"].dump());
        for (const auto& [member, kind] : cls["members"].items()) {
            if (member == "__destroy__" || (undeclared.contains(name) && (member == "Clone" || member == "ToString")))
                continue;
            nlohmann::json expectedKind = kind;
            if (scriptInterface(name) && kind.is_number() && mine["members"].value(member, nlohmann::json()) == "get/set")
                expectedKind = "get/set";
            if (!mine["members"].contains(member))
                out.push_back("missing " + name + "." + member);
            else if (mine["members"][member] != expectedKind)
                out.push_back(name + "." + member + " is " + mine["members"][member].dump() + " instead of " +
                              expectedKind.dump());
        }
        for (const auto& [member, kind] : mine["members"].items()) {
            if (!cls["members"].contains(member))
                out.push_back("extra " + name + "." + member);
        }
    }
    for (const auto& [name, cls] : got["classes"].items()) {
        if (!want["classes"].contains(name))
            out.push_back("extra class " + name);
    }
    for (const auto& [name, value] : want["constants"].items()) {
        if (!got["constants"].contains(name))
            out.push_back("missing constant " + name);
        else if (got["constants"][name] != value)
            out.push_back(name + " is " + got["constants"][name].dump() + " instead of " + value.dump());
    }
    for (const auto& [name, value] : got["constants"].items()) {
        if (!want["constants"].contains(name))
            out.push_back("extra constant " + name);
    }
    return out;
}

TEST(SurfaceTableTest, TheModuleHasTheNpmBuildsClassesMembersLengthsAndConstants) {
    JoltTestRealm realm;
    realm.run(readSurfaceFile("surface-walk.js"));
    const nlohmann::json got = nlohmann::json::parse(realm.run("JSON.stringify(joltSurface(Jolt))"));
    const nlohmann::json want = nlohmann::json::parse(readSurfaceFile("surface-expected.json"));
    const std::vector<std::string> differences = surfaceDifferences(got, want);
    std::string listed;
    for (const std::string& d : differences)
        listed += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences:\n" << listed;
}

TEST(SurfaceTableTest, TheModuleRegistersTheCountedSurface) {
    JoltTestRealm realm;
    // Own properties only: inherited members count once, on the class that declares them, unless
    // registered again on a subclass.
    const nlohmann::json counts = nlohmann::json::parse(realm.run(R"((function () {
        var refused = [];
        var classes = 0, constructible = 0, methods = 0, accessors = 0, readOnly = 0, constants = 0;
        Object.keys(Jolt).forEach(function (name) {
            var value = Jolt[name];
            if (typeof value === 'number') { constants++; return; }
            if (typeof value !== 'function' || !/^[A-Z]/.test(name) || !value.prototype ||
                value.prototype.constructor !== value) return;
            classes++;
            try { new value(); constructible++; } catch (e) {
                if (!/ is not constructible$/.test(e.message)) constructible++; else refused.push(name);
            }
            // Value classes keep their members on the prototype behind the value prototype.
            var prototypes = [value.prototype];
            var inner = Object.getPrototypeOf(value.prototype);
            if (['Vec3', 'RVec3', 'Quat', 'Float3', 'BodyID'].indexOf(name) >= 0) prototypes.push(inner);
            var seen = {};
            prototypes.forEach(function (p) {
                Object.getOwnPropertyNames(p).forEach(function (n) {
                    if (n === 'constructor' || seen[n]) return;
                    var d = Object.getOwnPropertyDescriptor(p, n);
                    if (d.get) { seen[n] = 1; accessors++; if (!d.set) readOnly++; }
                    else if (typeof d.value === 'function') { seen[n] = 1; methods++; }
                });
            });
        });
        return JSON.stringify({ classes: classes, constructible: constructible, methods: methods,
                                accessors: accessors, readOnly: readOnly, constants: constants,
                                refused: refused });
    })())"));
    EXPECT_EQ(counts["classes"], 336);
    EXPECT_EQ(counts["constructible"], 223) << counts["refused"].dump();
    EXPECT_EQ(counts["methods"], 2889);
    EXPECT_EQ(counts["accessors"], 612);
    EXPECT_EQ(counts["readOnly"], 12);
    EXPECT_EQ(counts["constants"], 115);
}

TEST(SurfaceTableTest, GeneratedMembersConvertByTheLibrarysTypes) {
    JoltTestRealm realm;
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        // Arrays: elements by value in, borrowed views out; an index past the end is refused.
        {"var a = new Jolt.ArrayVec3(); a.push_back(new Jolt.Vec3(1, 2, 3)); [a.size(), a.at(0).GetY()].join()", "1,2"},
        {"var e = new Jolt.ArrayVec3(); (function () { try { e.at(0); } catch (x) { return x.name + ': ' + x.message; } })()",
         "RangeError: ArrayVec3.at index is outside the array"},
        {"var f = new Jolt.ArrayFloat(); f.push_back(0.1); f.resize(3); [f.size(), f.at(0) === Math.fround(0.1), f.at(2)].join()",
         "3,true,0"},
        // Counted reference fields hold a reference of their own; clearing one releases it, and the
        // library frees the object its last release leaves unreferenced.
        {"var m = new Jolt.PhysicsMaterial(); var s = new Jolt.SphereShapeSettings(1); s.mMaterial = m;"
         "var counts = [m.GetRefCount(), s.mMaterial.GetRefCount()]; s.mMaterial = null;"
         "counts.concat([Jolt.getPointer(s.mMaterial), (function () { try { m.GetRefCount(); } catch (x) { return x.message; } })()]).join()",
         "1,1,0,Jolt object has been destroyed"},
        // Operators of the library under their own names.
        {"var q = Jolt.Quat.prototype.sRotation(new Jolt.Vec3(0, 0, 1), Math.PI / 2);"
         "var v = q.MulVec3(new Jolt.Vec3(1, 0, 0)); [Math.round(v.GetX() * 1e6), Math.round(v.GetY() * 1e6)].join()",
         "0,1000000"},
        // A method result of a value class is reused per member; a mutating member writes back.
        {"var u = new Jolt.Vec3(3, 4, 0); var n1 = u.Normalized(); var p = new Jolt.Vec3(1, 1, 1); p.SetComponent(1, 7);"
         "[n1.GetX(), p.y].join()",
         "0.6000000238418579,7"},
        // Unknown arities are refused with the declaring class's name.
        {"(function () { try { new Jolt.BoxShapeSettings(); } catch (x) { return x.message; } })()",
         "BoxShapeSettings.BoxShapeSettings has no overload accepting 0 arguments"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realm.run(c.source), c.expected) << c.source;
}

} // namespace
} // namespace tovarin::jolt_binding
