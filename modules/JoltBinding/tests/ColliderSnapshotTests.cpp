// The collider wireframe the debug overlay draws: what is counted, what is drawn in which colour,
// and where the triangle budgets stop it.

#include "JoltTestRealm.h"
#include "tovarin/jolt_binding/ColliderLineSnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;
using Colour = std::array<std::uint8_t, 4>;

// Tallies vertices, not lines or triangles. Only the first vertexCount entries are read, and a
// colour that was never drawn has no key in the result.
std::map<Colour, std::size_t> verticesByColour(const ColliderLineSnapshot& snapshot) {
    std::map<Colour, std::size_t> counts;
    for (std::size_t i = 0; i < snapshot.vertexCount; ++i) {
        const auto& v = snapshot.vertices[i];
        ++counts[Colour{v.rgba[0], v.rgba[1], v.rgba[2], v.rgba[3]}];
    }
    return counts;
}

// Red, green, blue and alpha. They serve as exact map keys, so a change of one step in a drawn
// colour makes its count here drop to zero.
constexpr Colour kStatic{80, 210, 120, 190}, kActive{255, 170, 60, 200}, kAsleep{150, 110, 95, 150},
    kKinematic{90, 170, 255, 190}, kCharacter{240, 95, 205, 215};

// Covers two ways of having no world: no realm at all, and a realm that has loaded the scene
// helpers but never called makeWorld.
TEST(ColliderSnapshotTest, NoWorldGivesAnEmptySnapshot) {
    const ColliderLineSnapshot none = colliderLineSnapshot();
    EXPECT_EQ(none.vertexCount, 0u);
    EXPECT_EQ(none.bodyCount, 0u);
    EXPECT_EQ(none.characterCount, 0u);
    EXPECT_FALSE(none.truncated);
    JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    const ColliderLineSnapshot stillNone = colliderLineSnapshot();
    EXPECT_EQ(stillNone.vertexCount, 0u);
    EXPECT_EQ(stillNone.bodyCount, 0u);
}

TEST(ColliderSnapshotTest, BodiesInTheBroadPhaseAndCharactersAreDrawnInTheirStateColours) {
    JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    // No step is simulated, so each body is still exactly where it was created, and the position
    // checks below depend on that. The sleeper is put to sleep explicitly for the same reason. The
    // removed body still exists but has left the broad phase, and the virtual character is not a
    // body, so it has a count of its own.
    realm.run(R"(
        var world = makeWorld(Jolt);
        addBox(Jolt, world, [10, 0.5, 10], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
        var ball = addSphere(Jolt, world, 0.5, [0, 3, 0], Jolt.EMotionType_Dynamic, 1);
        var sleeper = addBox(Jolt, world, [0.5, 0.5, 0.5], [4, 0.5, 0], Jolt.EMotionType_Dynamic, 1);
        world.bodies.DeactivateBody(sleeper.GetID());
        addBox(Jolt, world, [0.5, 0.5, 0.5], [-4, 2, 0], Jolt.EMotionType_Kinematic, 1);
        var removed = addBox(Jolt, world, [0.5, 0.5, 0.5], [0, 8, 0], Jolt.EMotionType_Dynamic, 1);
        world.bodies.RemoveBody(removed.GetID());
        var settings = new Jolt.CharacterVirtualSettings();
        settings.mShape = new Jolt.CapsuleShape(0.5, 0.3, null);
        var character = new Jolt.CharacterVirtual(settings, new Jolt.RVec3(6, 1, 0), Jolt.Quat.prototype.sIdentity(),
                                                  world.system);
    )");
    const ColliderLineSnapshot snapshot = colliderLineSnapshot();
    // Floor, ball, sleeper and kinematic box.
    EXPECT_EQ(snapshot.bodyCount, 4u); // the removed body is neither counted nor drawn
    EXPECT_EQ(snapshot.characterCount, 1u);
    EXPECT_FALSE(snapshot.truncated);
    // A triangle is drawn as three separate edges of two vertices each, so six vertices per
    // triangle.
    EXPECT_EQ(snapshot.vertexCount % 6, 0u);
    const auto counts = verticesByColour(snapshot);
    // The map is const and at() throws for a missing key, so presence is tested first and a
    // missing colour fails as 0.
    for (const Colour& colour : {kStatic, kActive, kAsleep, kKinematic, kCharacter})
        EXPECT_GT(counts.count(colour) ? counts.at(colour) : 0u, 0u) << int(colour[0]);
    // The boxes' lines lie on their faces; the ball's on its sphere.
    for (std::size_t i = 0; i < snapshot.vertexCount; ++i) {
        const ColliderLineVertex& v = snapshot.vertices[i];
        const Colour colour{v.rgba[0], v.rgba[1], v.rgba[2], v.rgba[3]};
        // The ball is the only active body, so every vertex of this colour must lie 0.5 from its
        // centre at (0, 3, 0).
        if (colour == kActive) {
            EXPECT_NEAR(std::sqrt(v.x * v.x + (v.y - 3) * (v.y - 3) + v.z * v.z), 0.5, 1e-3) << i;
        } else if (colour == kStatic) {
            // The floor is centred at y = -0.5 with half extents 10, 0.5 and 10. A vertex passes
            // if it reaches a face on at least one axis: on the top, y = 0 gives 0.5, above the
            // 0.499 limit.
            EXPECT_TRUE(std::abs(std::abs(v.x) - 10) < 1e-3 || std::abs(v.y + 0.5) > 0.5 - 1e-3 ||
                        std::abs(std::abs(v.z) - 10) < 1e-3)
                << v.x << " " << v.y << " " << v.z;
        } else if (colour == kAsleep) {
            // On a cube's surface the largest distance from the centre along one axis equals the
            // half extent, so one comparison covers all six faces.
            EXPECT_NEAR(std::max({std::abs(v.x - 4), std::abs(v.y - 0.5f), std::abs(v.z)}), 0.5, 1e-3) << i;
        }
    }
}

// One body past its own budget stops there and the bodies after it are drawn; past the
// snapshot's budget the rest are only counted.
TEST(ColliderSnapshotTest, TriangleBudgetsStopTheDrawingAndEveryBodyIsStillCounted) {
    JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    // The mesh and meshBody stay global because the second script below makes more bodies from
    // them; AddRef gives the script its own reference to the shared shape.
    realm.run(R"(
        var world = makeWorld(Jolt);
        // One mesh of 130 x 130 quads, 33,800 triangles, shared by every mesh body.
        var triangles = new Jolt.TriangleList();
        function triangle(a, b, c) {
            var t = new Jolt.Triangle(new Jolt.Vec3(a[0], 0, a[1]), new Jolt.Vec3(b[0], 0, b[1]), new Jolt.Vec3(c[0], 0, c[1]));
            triangles.push_back(t);
            Jolt.destroy(t);
        }
        for (var i = 0; i < 130; ++i) for (var j = 0; j < 130; ++j) {
            triangle([i, j], [i, j + 1], [i + 1, j]);
            triangle([i + 1, j], [i, j + 1], [i + 1, j + 1]);
        }
        var mesh = new Jolt.MeshShapeSettings(triangles).Create().Get();
        mesh.AddRef();
        function meshBody(x) {
            var cs = new Jolt.BodyCreationSettings(mesh, new Jolt.RVec3(x, 0, 0), Jolt.Quat.prototype.sIdentity(),
                                                   Jolt.EMotionType_Static, 0);
            var body = world.bodies.CreateBody(cs);
            world.bodies.AddBody(body.GetID(), Jolt.EActivation_DontActivate);
            return body;
        }
        meshBody(0);
        addSphere(Jolt, world, 0.5, [0, 30, 0], Jolt.EMotionType_Dynamic, 1);
    )");
    ColliderLineSnapshot snapshot = colliderLineSnapshot();
    EXPECT_TRUE(snapshot.truncated);
    EXPECT_EQ(snapshot.bodyCount, 2u);
    auto counts = verticesByColour(snapshot);
    // The mesh is the only static body, and its 33,800 triangles exceed the object budget, so the
    // drawing must end exactly at the budget with six vertices per triangle.
    EXPECT_EQ(counts[kStatic], std::size_t{kColliderObjectTriangleBudget} * 6);
    // The ball is drawn although the mesh was cut short, so reaching one body's budget does not
    // end the snapshot.
    EXPECT_GT(counts[kActive], 0u);

    // Eight more meshes exhaust the snapshot's budget: the bodies after it are counted only.
    realm.run("for (var k = 1; k <= 8; ++k) meshBody(200 * k); addSphere(Jolt, world, 0.5, [0, 40, 0], Jolt.EMotionType_Dynamic, 1);");
    snapshot = colliderLineSnapshot();
    EXPECT_TRUE(snapshot.truncated);
    // The first two bodies, eight more meshes and a second ball.
    EXPECT_EQ(snapshot.bodyCount, 11u);
    counts = verticesByColour(snapshot);
    // Meshes and balls draw on the same budget, so only the sum of both colours is fixed, and it
    // must meet the limit exactly. Indexing with [] gives 0 for a colour with no vertices.
    EXPECT_EQ(counts[kStatic] + counts[kActive], std::size_t{kColliderSnapshotTriangleBudget} * 6);
}

} // namespace
} // namespace tovarin::jolt_binding
