/*
 * Turns the live characters and bodies of one physics world into line vertices, three edges per
 * tessellated triangle, coloured by kind and motion state. The entry point picks the first world
 * it finds among the calling thread's runtimes and hands it to appendWorld, which goes through
 * characters first and bodies second and passes each to appendColliderWireframe. One snapshot-wide
 * triangle budget runs down through both loops, so characters take their share before bodies do.
 * The result points into storage that the next call clears and refills, so a caller has to use or
 * copy the vertices before then.
 */
#include "tovarin/jolt_binding/ColliderLineSnapshot.h"

#include "JoltHeaders.h"
#include "JoltInterface.h"
#include "tovarin/jolt_binding/EmbindRuntime.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tovarin::jolt_binding {

namespace {

using Colour = std::array<std::uint8_t, 4>;

constexpr Colour kStatic{80, 210, 120, 190};
constexpr Colour kKinematic{90, 170, 255, 190};
constexpr Colour kDynamicActive{255, 170, 60, 200};
constexpr Colour kDynamicAsleep{150, 110, 95, 150};
constexpr Colour kUnknown{0, 0, 0, 0};
constexpr Colour kCharacter{240, 95, 205, 215};

// Draws one character or body: its leaf shapes as the engine tessellates them, within its own
// budget and what is left of the snapshot's.
void appendColliderWireframe(std::vector<ColliderLineVertex>& out, const JPH::TransformedShape& shape,
                             const JPH::AABox& box, const Colour& colour, unsigned& triangleBudget, bool& truncated) {
    JPH::AllHitCollisionCollector<JPH::TransformedShapeCollector> leaves;
    shape.CollectTransformedShapes(box, leaves, JPH::ShapeFilter());
    // The separate allowance per object keeps one dense mesh from using up what is left for the
    // others.
    unsigned bodyBudget = kColliderObjectTriangleBudget;
    constexpr int kBatch = 256;
    std::array<JPH::Float3, kBatch * 3> corners;
    for (const JPH::TransformedShape& leaf : leaves.mHits) {
        JPH::Shape::GetTrianglesContext context;
        // With a zero base offset the corners come out relative to the world origin.
        leaf.GetTrianglesStart(context, box, JPH::RVec3::sZero());
        for (;;) {
            const unsigned allowed = std::min(bodyBudget, triangleBudget);
            if (allowed == 0) {
                truncated = true;
                return;
            }
            // The engine demands a minimum request size, so a nearly spent budget still asks for
            // at least that many and the surplus is dropped below. With 10 triangles allowed and
            // 20 returned, 10 are emitted and the snapshot is marked truncated.
            const int requested = std::max(JPH::Shape::cGetTrianglesMinTrianglesRequested,
                                           static_cast<int>(std::min(allowed, unsigned(kBatch))));
            const int returned = leaf.GetTrianglesNext(context, requested, corners.data());
            if (returned <= 0)
                break;
            const unsigned emitted = std::min(unsigned(returned), allowed);
            for (unsigned t = 0; t < emitted; ++t) {
                const JPH::Float3* triangle = &corners[std::size_t{t} * 3];
                // Corner pairs 0-1, 1-2 and 2-0 make a line list: six vertices for each triangle.
                for (const int corner : {0, 1, 1, 2, 2, 0}) {
                    const JPH::Float3& p = triangle[corner];
                    out.push_back(ColliderLineVertex{p.x, p.y, p.z, {colour[0], colour[1], colour[2], colour[3]}});
                }
            }
            bodyBudget -= emitted;
            triangleBudget -= emitted;
            if (unsigned(returned) > allowed) {
                truncated = true;
                break;
            }
        }
        if (bodyBudget == 0 || triangleBudget == 0)
            return;
    }
}

Colour bodyColour(const JPH::Body& body) {
    switch (body.GetMotionType()) {
    case JPH::EMotionType::Static:
        return kStatic;
    case JPH::EMotionType::Kinematic:
        return kKinematic;
    case JPH::EMotionType::Dynamic:
        return body.GetMotionPropertiesUnchecked() != nullptr && body.IsActive() ? kDynamicActive : kDynamicAsleep;
    }
    // Reached only by a motion type outside the three enumerators.
    return kUnknown;
}

void appendWorld(const EmbindRuntime& runtime, JPH::PhysicsSystem& system, std::vector<ColliderLineVertex>& out,
                 ColliderLineSnapshot& snapshot) {
    unsigned budget = kColliderSnapshotTriangleBudget;
    // Virtual characters are not among the system's bodies, so they are looked up in the runtime's
    // arena.
    for (void* object : runtime.liveArenaObjects("CharacterVirtual")) {
        const auto& character = *static_cast<const JPH::CharacterVirtual*>(object);
        ++snapshot.characterCount;
        // Going on with the loop instead of leaving it keeps the count complete after the budget
        // is spent; the body loop does the same.
        if (budget == 0) {
            snapshot.truncated = true;
            continue;
        }
        const JPH::RMat44 transform = character.GetCenterOfMassTransform();
        const JPH::Shape* shape = character.GetShape();
        const JPH::TransformedShape transformed(transform.GetTranslation(), transform.GetQuaternion(), shape,
                                                JPH::BodyID());
        // A character without a shape still counts, but has no leaves and draws nothing.
        const JPH::AABox box = shape != nullptr ? shape->GetWorldSpaceBounds(transform, JPH::Vec3::sOne()) : JPH::AABox();
        appendColliderWireframe(out, transformed, box, kCharacter, budget, snapshot.truncated);
    }
    JPH::BodyIDVector ids;
    system.GetBodies(ids);
    for (const JPH::BodyID& id : ids) {
        if (id.IsInvalid())
            continue;
        // The ids are a copy, so a body may be gone by now and the lock can fail. The lock lasts
        // to the end of the iteration because the body reference is read while drawing.
        const JPH::BodyLockRead lock(system.GetBodyLockInterface(), id);
        if (!lock.Succeeded() || !lock.GetBody().IsInBroadPhase())
            continue;
        const JPH::Body& body = lock.GetBody();
        ++snapshot.bodyCount;
        if (budget == 0) {
            snapshot.truncated = true;
            continue;
        }
        appendColliderWireframe(out, body.GetTransformedShape(), body.GetWorldSpaceBounds(), bodyColour(body), budget,
                                snapshot.truncated);
    }
}

} // namespace

ColliderLineSnapshot colliderLineSnapshot() {
    static std::vector<ColliderLineVertex> storage; // its capacity is kept from call to call
    std::vector<ColliderLineVertex>* vertices = &storage;
    vertices->clear();
    ColliderLineSnapshot snapshot;
    // Another thread's worlds may be stepping: only the calling thread's realms are walked.
    for (EmbindRuntime* runtime : EmbindRuntime::liveRuntimesOfCallingThread()) {
        bool drawn = false;
        for (void* world : runtime->liveArenaObjects("JoltInterface")) {
            appendWorld(*runtime, static_cast<detail::JoltInterface*>(world)->system(), *vertices, snapshot);
            drawn = true;
            break;
        }
        if (drawn)
            break;
    }
    // Taken only after the last append, since growth of the vector moves its elements.
    snapshot.vertices = vertices->data();
    snapshot.vertexCount = vertices->size();
    return snapshot;
}

} // namespace tovarin::jolt_binding
