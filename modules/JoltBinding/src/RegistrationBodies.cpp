// Shapes, bodies, body creation settings and the body interface, with the physics system's body
// members.

#include "BatchedQueries.h"
#include "Binding.h"
#include "JoltInterface.h"

#include <Jolt/Geometry/AABox.h>
#include <Jolt/Physics/Body/Body.h>
#include <Jolt/Physics/Body/BodyCreationSettings.h>
#include <Jolt/Physics/Body/BodyInterface.h>
#include <Jolt/Physics/Body/BodyLock.h>
#include <Jolt/Physics/Collision/Shape/BoxShape.h>
#include <Jolt/Physics/Collision/Shape/SphereShape.h>

#include <optional>

namespace tovarin::jolt_binding::detail {

namespace {

using namespace JPH;

// The reference-count hook stands on this root only; the concrete shapes below pass null in that
// place and name their base instead. With no size given, this row describes a class that is not
// constructed from script.
const ClassInfo kShape{"Shape", nullptr, nullptr, nullptr, &refCountArena<Shape>};
const ClassInfo kConvexShape{"ConvexShape", &kShape, &upcastObject<ConvexShape, Shape>};
const ClassInfo kSphereShape{"SphereShape", &kConvexShape, &upcastObject<SphereShape, ConvexShape>,
                             &destroyArena<SphereShape>, nullptr, sizeof(SphereShape), alignof(SphereShape)};
const ClassInfo kBoxShape{"BoxShape", &kConvexShape, &upcastObject<BoxShape, ConvexShape>, &destroyArena<BoxShape>,
                          nullptr, sizeof(BoxShape), alignof(BoxShape)};
// This class and the creation settings are built by script, so their rows carry a destroy
// function, a size and an alignment.
const ClassInfo kAABox{"AABox", nullptr, nullptr, &destroyArena<AABox>, nullptr, sizeof(AABox), alignof(AABox)};
const ClassInfo kBodyCreationSettings{"BodyCreationSettings", nullptr, nullptr, &destroyArena<BodyCreationSettings>,
                                      nullptr, sizeof(BodyCreationSettings), alignof(BodyCreationSettings)};
// Only a name: bodies are made and freed by the body interface, and script sees them through
// borrowed wrappers.
const ClassInfo kBody{"Body"};

using Shared = std::shared_ptr<GeneratedState>;

// For a bool this plain overload is preferred to the template, so flags reach script as booleans.
// Other field types, enums included, become doubles.
NativeValue toValue(bool v) { return NativeValue(v); }
template <typename F> NativeValue toValue(F v) { return NativeValue(static_cast<double>(v)); }

// The field's type picks the conversion: bool goes through toBoolean, floating types through
// toNumber, and the rest, enums among them, through uint32Argument and a cast.
template <typename F> F fromValue(ValueView value) {
    if constexpr (std::is_same_v<F, bool>)
        return value.toBoolean();
    else if constexpr (std::is_floating_point_v<F>)
        return static_cast<F>(value.toNumber());
    else
        return static_cast<F>(uint32Argument(value));
}

// A plain field as an attribute of class `T`.
template <typename T, typename F>
void fieldAttribute(ClassBuilder& c, const Shared& shared, std::string_view className, std::string_view name, F T::*field) {
    // The closures hold the state by raw pointer, so they must not outlive it. Capturing the
    // shared pointer would make the state own closures that own the state.
    GeneratedState* state = shared.get();
    const std::uint32_t id = c.id();
    // Copied because the closures outlive registration, while a string_view argument need not.
    const std::string cls(className);
    c.attribute(
        name, [state, id, cls, field](const CallFrame& f) { return toValue(receiver<T>(*state, f, id, cls).*field); },
        [state, id, cls, field](const CallFrame& f) {
            // The receiver is resolved before the value is converted, so a call on the wrong
            // object reports that first and changes nothing.
            T& self = receiver<T>(*state, f, id, cls);
            self.*field = fromValue<F>(f.argument(0));
            return NativeValue();
        });
}

// A value-class field (Vec3, RVec3 or Quat) as an attribute.
template <typename T, typename F>
void valueAttribute(ClassBuilder& c, const Shared& shared, std::string_view className, std::string_view name,
                    F T::*field, ValueClass kind) {
    GeneratedState* state = shared.get();
    const std::uint32_t id = c.id();
    const std::string cls(className);
    const std::string argument(name);
    // Made once per attribute and held by shared_ptr, so copies of the getter's closure all use
    // the same result holder.
    auto result = std::make_shared<ValueResult>(shared, kind);
    c.attribute(
        name,
        [state, id, cls, field, result](const CallFrame& f) {
            const F& value = receiver<T>(*state, f, id, cls).*field;
            // Quat has its own path. Vec3 and RVec3 fields are both brought to Vec3, so they can
            // share the other one.
            if constexpr (std::is_same_v<F, Quat>)
                return result->quat(value);
            else
                return result->vec3(Vec3(value));
        },
        [state, id, cls, field, kind, argument](const CallFrame& f) {
            T& self = receiver<T>(*state, f, id, cls);
            // The kind, not the field's type, chooses between the two vector readers: in a
            // single-precision build of Jolt, RVec3 and Vec3 are the same C++ type and could not
            // be told apart here.
            if constexpr (std::is_same_v<F, Quat>)
                self.*field = quatArgument(*state, f.argument(0), argument);
            else
                self.*field = kind == ValueClass::RVec3 ? F(rvec3Argument(*state, f.argument(0), argument))
                                                        : F(vec3Argument(*state, f.argument(0), argument));
            return NativeValue();
        });
}

// The engine makes a body's mass and bounds from its shape unchecked: settings without one (or
// with shape settings that fail) end in the package's build with a RuntimeError, raised here first.
void requireShape(const BodyCreationSettings& settings) {
    if (settings.GetShape() == nullptr)
        runtimeError("inSettings has no shape, and a body cannot be made without one");
}

// PhysicsMaterial is not served yet: the default material is the only one.
void requireDefaultMaterial(const CallFrame& f, std::size_t index) {
    // An argument that is left out, undefined or null passes. Anything else throws, so script is
    // not given a shape that silently lacks the material it asked for.
    if (f.size() > index) {
        const ValueKind kind = f.argument(index).kind();
        if (kind != ValueKind::Undefined && kind != ValueKind::Null)
            typeError("inMaterial is not a PhysicsMaterial this provider serves");
    }
}

} // namespace

// The order of the blocks matters. Each new class stores its id in the registry, and later blocks
// copy those ids into their closures by value: the box id must exist before Shape, and the Shape
// id before the creation settings and Body. The ids of the body interface, physics system and Jolt
// interface are only read here, so they must be set before this function runs.
void registerShapesAndBodies(const Shared& shared, Registry& r) {
    GeneratedState* state = shared.get();
    EmbindRuntime* runtime = &state->runtime;

    {
        ClassBuilder c(shared, kAABox);
        r.aaBox = c.id();
        const std::uint32_t id = c.id();
        // Overloads are keyed by argument count. With no arguments Jolt makes its empty box, min
        // at FLT_MAX and max at -FLT_MAX, so growing it by a first point gives exactly that point.
        c.constructors({{0, [runtime, id](const CallFrame&) {
                             return NativeValue(runtime->constructOwned(id, [](void* p) { new (p) AABox(); }));
                         }},
                        {2, [state, runtime, id](const CallFrame& f) {
                             // Both corners are converted before constructOwned is called, so a
                             // bad argument throws with no object begun.
                             const Vec3 min = vec3Argument(*state, f.argument(0), "inMin");
                             const Vec3 max = vec3Argument(*state, f.argument(1), "inMax");
                             return NativeValue(runtime->constructOwned(id, [&](void* p) { new (p) AABox(min, max); }));
                         }}});
        valueAttribute(c, shared, "AABox", "mMin", &AABox::mMin, ValueClass::Vec3);
        valueAttribute(c, shared, "AABox", "mMax", &AABox::mMax, ValueClass::Vec3);
        auto center = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        c.valueMethod("GetCenter", 0, center, [state, id, center](const CallFrame& f) {
            return center->vec3(receiver<AABox>(*state, f, id, "AABox").GetCenter());
        });
        auto extent = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        // Jolt's extent is half the size: corners (0, 0, 0) and (2, 4, 6) give (1, 2, 3).
        c.valueMethod("GetExtent", 0, extent, [state, id, extent](const CallFrame& f) {
            return extent->vec3(receiver<AABox>(*state, f, id, "AABox").GetExtent());
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kShape);
        r.shape = c.id();
        const std::uint32_t id = c.id(), boxId = r.aaBox;
        c.method("GetRefCount", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Shape>(*state, f, id, "Shape").GetRefCount()));
        });
        c.method("AddRef", 0, [state, id](const CallFrame& f) {
            Shape& shape = receiver<Shape>(*state, f, id, "Shape");
            shape.AddRef();
            // Recorded as a reference that script took, which is what allows a later Release to
            // give it back.
            noteScriptReference(*state, &shape);
            return NativeValue();
        });
        // AD-HOC: the package's build lets script release the references of the bodies and
        // compounds that use a shape, and frees it under them; here a Release beyond the ones
        // script took is a no-op, so the shape lives while anything uses it.
        c.method("Release", 0, [state, id](const CallFrame& f) {
            Shape& shape = receiver<Shape>(*state, f, id, "Shape");
            // The record is taken back before the engine's Release, because that call may free the
            // shape and leave the reference dangling.
            if (takeScriptReference(*state, &shape))
                shape.Release();
            return NativeValue();
        });
        // Enums reach script as their numeric value, here and in the other getters that return
        // one.
        c.method("GetType", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Shape>(*state, f, id, "Shape").GetType()));
        });
        c.method("GetSubType", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Shape>(*state, f, id, "Shape").GetSubType()));
        });
        c.method("GetVolume", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Shape>(*state, f, id, "Shape").GetVolume()));
        });
        c.method("MustBeStatic", 0, [state, id](const CallFrame& f) {
            return NativeValue(receiver<Shape>(*state, f, id, "Shape").MustBeStatic());
        });
        // Results of class type come back in the call site's one reused object.
        const std::uint32_t slot = runtime->addReturnSlot();
        // The first callback constructs a box in raw storage, the second assigns to one that
        // already exists. Script that keeps the result across calls sees it change, so it must
        // copy the box if it needs the old bounds.
        c.method("GetLocalBounds", 0, [state, id, boxId, slot](const CallFrame& f) {
            const AABox bounds = receiver<Shape>(*state, f, id, "Shape").GetLocalBounds();
            return NativeValue(state->runtime.storeReturnSlot(
                slot, boxId, [&](void* p) { new (p) AABox(bounds); }, [&](void* p) { *static_cast<AABox*>(p) = bounds; }));
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kConvexShape);
        r.convexShape = c.id();
        const std::uint32_t id = c.id();
        c.method("GetDensity", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<ConvexShape>(*state, f, id, "ConvexShape").GetDensity()));
        });
        c.method("SetDensity", 1, [state, id](const CallFrame& f) {
            receiver<ConvexShape>(*state, f, id, "ConvexShape").SetDensity(floatArgument(f.argument(0), "inDensity"));
            return NativeValue();
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kSphereShape);
        r.sphereShape = c.id();
        const std::uint32_t id = c.id();
        // One function serves both argument counts, since the material is only checked and never
        // passed on.
        const auto make = [runtime, id](const CallFrame& f) {
            requireDefaultMaterial(f, 1);
            const float radius = floatArgument(f.argument(0), "inRadius");
            return NativeValue(runtime->constructOwned(id, [&](void* p) { new (p) SphereShape(radius); }));
        };
        c.constructors({{1, make}, {2, make}});
        c.method("GetRadius", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<SphereShape>(*state, f, id, "SphereShape").GetRadius()));
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kBoxShape);
        r.boxShape = c.id();
        const std::uint32_t id = c.id();
        const auto make = [state, runtime, id](const CallFrame& f) {
            requireDefaultMaterial(f, 2);
            const Vec3 half = vec3Argument(*state, f.argument(0), "inHalfExtent");
            // The size is tested first so that a one-argument call does not read a second
            // argument. Left out or undefined, the radius is Jolt's default of 0.05; null is not
            // treated as left out and goes to floatArgument.
            const float radius = f.size() > 1 && f.argument(1).kind() != ValueKind::Undefined
                                     ? floatArgument(f.argument(1), "inConvexRadius")
                                     : cDefaultConvexRadius;
            return NativeValue(runtime->constructOwned(id, [&](void* p) { new (p) BoxShape(half, radius); }));
        };
        c.constructors({{1, make}, {2, make}, {3, make}});
        auto half = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        c.valueMethod("GetHalfExtent", 0, half, [state, id, half](const CallFrame& f) {
            return half->vec3(receiver<BoxShape>(*state, f, id, "BoxShape").GetHalfExtent());
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kBodyCreationSettings);
        r.bodyCreationSettings = c.id();
        const std::uint32_t id = c.id(), shapeId = r.shape;
        c.constructors(
            {{0, [runtime, id](const CallFrame&) {
                  // Settings made this way have no shape yet. They can be filled in at leisure,
                  // but requireShape refuses them in CreateBody and CreateAndAddBody until
                  // SetShape has been called.
                  return NativeValue(runtime->constructOwned(id, [](void* p) { new (p) BodyCreationSettings(); }));
              }},
             {5, [state, runtime, id, shapeId](const CallFrame& f) {
                  // This may be null. The settings then simply hold no shape, and are refused only
                  // when a body is made from them.
                  const Shape* shape = objectArgument<Shape>(*state, f.argument(0), shapeId);
                  const RVec3 position = rvec3Argument(*state, f.argument(1), "inPosition");
                  const Quat rotation = quatArgument(*state, f.argument(2), "inRotation");
                  const auto motion = static_cast<EMotionType>(uint32Argument(f.argument(3)));
                  // Script passes a plain number, so the cast can give a value that is no
                  // enumerator. 0, 1 and 2 pass; 3 throws before any settings are built.
                  if (motion != EMotionType::Static && motion != EMotionType::Kinematic && motion != EMotionType::Dynamic)
                      typeError("inMotionType is not an EMotionType");
                  const ObjectLayer layer = uint32Argument(f.argument(4));
                  // The settings keep a counted reference to the shape, so the shape stays alive
                  // for them after script gives up its own.
                  return NativeValue(runtime->constructOwned(id, [&](void* p) {
                      new (p) BodyCreationSettings(shape, position, rotation, motion, layer);
                  }));
              }}});
        // The only RVec3 attribute of this class: its kind sends the setter through rvec3Argument,
        // while the velocities below use vec3Argument.
        valueAttribute(c, shared, "BodyCreationSettings", "mPosition", &BodyCreationSettings::mPosition, ValueClass::RVec3);
        valueAttribute(c, shared, "BodyCreationSettings", "mRotation", &BodyCreationSettings::mRotation, ValueClass::Quat);
        valueAttribute(c, shared, "BodyCreationSettings", "mLinearVelocity", &BodyCreationSettings::mLinearVelocity,
                       ValueClass::Vec3);
        valueAttribute(c, shared, "BodyCreationSettings", "mAngularVelocity", &BodyCreationSettings::mAngularVelocity,
                       ValueClass::Vec3);
        fieldAttribute(c, shared, "BodyCreationSettings", "mObjectLayer", &BodyCreationSettings::mObjectLayer);
        fieldAttribute(c, shared, "BodyCreationSettings", "mMotionType", &BodyCreationSettings::mMotionType);
        fieldAttribute(c, shared, "BodyCreationSettings", "mIsSensor", &BodyCreationSettings::mIsSensor);
        fieldAttribute(c, shared, "BodyCreationSettings", "mAllowSleeping", &BodyCreationSettings::mAllowSleeping);
        fieldAttribute(c, shared, "BodyCreationSettings", "mFriction", &BodyCreationSettings::mFriction);
        fieldAttribute(c, shared, "BodyCreationSettings", "mRestitution", &BodyCreationSettings::mRestitution);
        fieldAttribute(c, shared, "BodyCreationSettings", "mLinearDamping", &BodyCreationSettings::mLinearDamping);
        fieldAttribute(c, shared, "BodyCreationSettings", "mAngularDamping", &BodyCreationSettings::mAngularDamping);
        fieldAttribute(c, shared, "BodyCreationSettings", "mGravityFactor", &BodyCreationSettings::mGravityFactor);
        c.method("GetShape", 0, [state, id, shapeId](const CallFrame& f) {
            const Shape* shape = receiver<BodyCreationSettings>(*state, f, id, "BodyCreationSettings").GetShape();
            // Borrowed, because the settings hold the reference. The const_cast is needed since
            // GetShape returns a const pointer and the wrapper takes a mutable one.
            return NativeValue(state->runtime.wrapNative(shapeId, const_cast<Shape*>(shape), Ownership::Borrowed));
        });
        c.method("SetShape", 1, [state, id, shapeId](const CallFrame& f) {
            auto& self = receiver<BodyCreationSettings>(*state, f, id, "BodyCreationSettings");
            // This replaces the settings' counted reference, so the previous shape is freed if
            // nothing else holds it.
            self.SetShape(objectArgument<Shape>(*state, f.argument(0), shapeId));
            return NativeValue();
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kBody);
        r.body = c.id();
        const std::uint32_t id = c.id(), shapeId = r.shape;
        auto bodyId = std::make_shared<ValueResult>(shared, ValueClass::BodyID);
        // The package hands out its wrapper of the body's own id: one per body, never shared.
        c.valueMethod(
            "GetID", 0, bodyId,
            [state, id, bodyId](const CallFrame& f) {
                return bodyId->bodyId(receiver<Body>(*state, f, id, "Body").GetID());
            },
            ClassBuilder::ResultReuse::PerReceiver);
        // Registers one boolean getter from a member pointer. The helper itself captures by
        // reference and is used only inside this block; the closure it registers copies what it
        // needs, because it lives on.
        const auto flag = [&](std::string_view name, bool (Body::*read)() const) {
            c.method(name, 0, [state, id, read](const CallFrame& f) {
                return NativeValue((receiver<Body>(*state, f, id, "Body").*read)());
            });
        };
        flag("IsActive", &Body::IsActive);
        flag("IsStatic", &Body::IsStatic);
        flag("IsKinematic", &Body::IsKinematic);
        flag("IsDynamic", &Body::IsDynamic);
        flag("IsRigidBody", &Body::IsRigidBody);
        flag("IsSensor", &Body::IsSensor);
        flag("IsInBroadPhase", &Body::IsInBroadPhase);
        c.method("GetMotionType", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Body>(*state, f, id, "Body").GetMotionType()));
        });
        c.method("GetObjectLayer", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Body>(*state, f, id, "Body").GetObjectLayer()));
        });
        c.method("GetFriction", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Body>(*state, f, id, "Body").GetFriction()));
        });
        c.method("SetFriction", 1, [state, id](const CallFrame& f) {
            receiver<Body>(*state, f, id, "Body").SetFriction(floatArgument(f.argument(0), "inFriction"));
            return NativeValue();
        });
        c.method("GetRestitution", 0, [state, id](const CallFrame& f) {
            return NativeValue(double(receiver<Body>(*state, f, id, "Body").GetRestitution()));
        });
        // The reader is a callable and not a member pointer, because positions come back as RVec3
        // and velocities as Vec3; the conversion brings both to one type. Each use makes its own
        // result holder, so reading a velocity does not overwrite a position read just before.
        const auto vec3Getter = [&](std::string_view name, auto read, ValueClass kind) {
            auto result = std::make_shared<ValueResult>(shared, kind);
            c.valueMethod(name, 0, result, [state, id, read, result](const CallFrame& f) {
                return result->vec3(Vec3(read(receiver<Body>(*state, f, id, "Body"))));
            });
        };
        vec3Getter("GetPosition", [](const Body& b) { return b.GetPosition(); }, ValueClass::RVec3);
        // This differs from GetPosition when the shape's centre of mass is not at its origin.
        vec3Getter("GetCenterOfMassPosition", [](const Body& b) { return b.GetCenterOfMassPosition(); }, ValueClass::RVec3);
        vec3Getter("GetLinearVelocity", [](const Body& b) { return b.GetLinearVelocity(); }, ValueClass::Vec3);
        vec3Getter("GetAngularVelocity", [](const Body& b) { return b.GetAngularVelocity(); }, ValueClass::Vec3);
        auto rotation = std::make_shared<ValueResult>(shared, ValueClass::Quat);
        c.valueMethod("GetRotation", 0, rotation, [state, id, rotation](const CallFrame& f) {
            return rotation->quat(receiver<Body>(*state, f, id, "Body").GetRotation());
        });
        // Velocity changes on bodies that are not dynamic or kinematic are ignored by the engine's
        // own checks; these go through the locked body interface in the full surface.
        c.method("SetLinearVelocity", 1, [state, id](const CallFrame& f) {
            auto& body = receiver<Body>(*state, f, id, "Body");
            const Vec3 v = vec3Argument(*state, f.argument(0), "inVelocity");
            // A static body normally has no motion properties for the engine to write to, so the
            // call is skipped. The vector is converted before this test, so a bad argument throws
            // on a static body too.
            if (!body.IsStatic())
                body.SetLinearVelocity(v);
            return NativeValue();
        });
        c.method("SetAngularVelocity", 1, [state, id](const CallFrame& f) {
            auto& body = receiver<Body>(*state, f, id, "Body");
            const Vec3 v = vec3Argument(*state, f.argument(0), "inAngularVelocity");
            // Same guard as for the linear velocity; kinematic bodies pass it, since they move by
            // their set velocities.
            if (!body.IsStatic())
                body.SetAngularVelocity(v);
            return NativeValue();
        });
        c.method("AddForce", {{1, [state, id](const CallFrame& f) {
                                   auto& body = receiver<Body>(*state, f, id, "Body");
                                   const Vec3 force = vec3Argument(*state, f.argument(0), "inForce");
                                   // Forces act on dynamic bodies only, and for others the call
                                   // does nothing and reports nothing. The force is accumulated
                                   // and takes effect in the next step.
                                   if (body.IsDynamic())
                                       body.AddForce(force);
                                   return NativeValue();
                               }},
                              {2, [state, id](const CallFrame& f) {
                                   auto& body = receiver<Body>(*state, f, id, "Body");
                                   const Vec3 force = vec3Argument(*state, f.argument(0), "inForce");
                                   const RVec3 at = rvec3Argument(*state, f.argument(1), "inPosition");
                                   // A force away from the centre of mass also adds torque, the
                                   // offset crossed with the force: (0, 10, 0) applied 2 units
                                   // along X from the centre gives (0, 0, 20). The point is in
                                   // world space, not relative to the body.
                                   if (body.IsDynamic())
                                       body.AddForce(force, at);
                                   return NativeValue();
                               }}});
        c.method("AddImpulse", {{1, [state, id](const CallFrame& f) {
                                     auto& body = receiver<Body>(*state, f, id, "Body");
                                     const Vec3 impulse = vec3Argument(*state, f.argument(0), "inImpulse");
                                     // Unlike a force, an impulse changes the velocity at once, by
                                     // impulse times inverse mass: (0, 10, 0) on a freely moving
                                     // body of 5 kg adds 2 m/s along Y.
                                     if (body.IsDynamic())
                                         body.AddImpulse(impulse);
                                     return NativeValue();
                                 }},
                                {2, [state, id](const CallFrame& f) {
                                     auto& body = receiver<Body>(*state, f, id, "Body");
                                     const Vec3 impulse = vec3Argument(*state, f.argument(0), "inImpulse");
                                     const RVec3 at = rvec3Argument(*state, f.argument(1), "inPosition");
                                     // The point is again in world space, and its offset from the
                                     // centre of mass changes the angular velocity as well.
                                     if (body.IsDynamic())
                                         body.AddImpulse(impulse, at);
                                     return NativeValue();
                                 }}});
        c.unavailable("ApplyBodyCreationSettings", 2, "5.5");
        c.method("GetShape", 0, [state, id, shapeId](const CallFrame& f) {
            const Shape* shape = receiver<Body>(*state, f, id, "Body").GetShape();
            return NativeValue(state->runtime.wrapNative(shapeId, const_cast<Shape*>(shape), Ownership::Borrowed));
        });
        c.finish();
    }
    {
        // Adds members to a class the registry already knows, so this block takes its id from
        // there and does not call finish().
        ClassBuilder c = ClassBuilder::extend(shared, r.bodyInterface);
        const std::uint32_t id = r.bodyInterface, settingsId = r.bodyCreationSettings, bodyClass = r.body;
        // The helpers in this block are copied into method closures that outlive it, so they must
        // capture by value only.
        const auto bi = [state, id](const CallFrame& f) -> BodyInterface& {
            return receiver<BodyInterface>(*state, f, id, "BodyInterface");
        };
        const auto bodyIdAt = [state](const CallFrame& f, std::size_t i) {
            return bodyIdArgument(*state, f.argument(i), "inBodyID");
        };
        const auto activation = [](const CallFrame& f, std::size_t i) {
            // Only the number of Activate wakes the body; any other one, such as 1 or 7, is taken
            // as DontActivate and not refused.
            return uint32Argument(f.argument(i)) == std::uint32_t(EActivation::Activate) ? EActivation::Activate
                                                                                          : EActivation::DontActivate;
        };
        c.method("CreateBody", 1, [state, bi, settingsId, bodyClass](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const auto& settings = referenceArgument<BodyCreationSettings>(*state, f.argument(0), settingsId, "inSettings");
            requireShape(settings);
            // The body interface owns the body, so script ends its life with DestroyBody and not
            // by dropping the wrapper. The body is not in the world until AddBody. Jolt returns
            // null when the body limit is reached, and that null goes to wrapNative as it is.
            return NativeValue(state->runtime.wrapNative(bodyClass, self.CreateBody(settings), Ownership::Borrowed));
        });
        auto created = std::make_shared<ValueResult>(shared, ValueClass::BodyID);
        c.valueMethod(
            "CreateAndAddBody", 2, created, [state, bi, settingsId, activation, created](const CallFrame& f) {
                BodyInterface& self = bi(f);
                const auto& settings =
                    referenceArgument<BodyCreationSettings>(*state, f.argument(0), settingsId, "inSettings");
                requireShape(settings);
                // When no more bodies can be made, Jolt returns an invalid id. Script gets that id
                // back and no exception, so it has to test the result.
                return created->bodyId(self.CreateAndAddBody(settings, activation(f, 1)));
            });
        // The engine trusts body ids blindly in several calls: ids of no body are refused here.
        // An id of a destroyed body, or one never made, indexes freed or unrelated memory in the
        // engine; the package's build traps there with a RuntimeError, raised here beforehand.
        // Whether a live body's id is added to its world. One body lock answers both questions
        // where the interface's world is known (the engine's calls after it take their own).
        const auto liveAndAdded = [](BodyInterface& self, BodyID bodyId) {
            // An invalid id is a type error, while a well-formed id that matches no body gets the
            // runtime error below.
            if (bodyId.IsInvalid())
                typeError("inBodyID is not a live body");
            // Ends as 0 for a body outside the broad phase and 1 for one inside it.
            int added = -1; // -1: no body
            // OPTIMIZATION: with no world stepping on this thread, no other thread touches this
            // world's bodies (a step's workers run only inside it), so the body is read unlocked.
            const BodyLockInterface* locks = JoltInterface::anySteppingOnThisThread()
                                                 ? JoltInterface::bodyLocksOf(&self)
                                                 : JoltInterface::unlockedBodyLocksOf(&self);
            if (locks != nullptr) {
                // Succeeded() compares the whole id, so a stale id fails even if its slot was
                // reused: index 5 with sequence 1 does not match a body with index 5 and sequence
                // 2. The lock ends with this branch, because the caller's next engine call locks
                // the same body and must not find it still held.
                const BodyLockRead lock(*locks, bodyId);
                if (lock.Succeeded())
                    added = lock.GetBody().IsInBroadPhase() ? 1 : 0;
            } else if (self.GetShape(bodyId) != nullptr) {
                // With no lock interface known, the body interface is asked twice: GetShape gives
                // null for an id without a body, and only then does IsAdded tell the two remaining
                // states apart.
                added = self.IsAdded(bodyId) ? 1 : 0;
            }
            if (added < 0)
                runtimeError("inBodyID (" + std::to_string(bodyId.GetIndexAndSequenceNumber()) +
                             ") names no body of this world");
            return added == 1;
        };
        c.method("AddBody", 2, [bi, bodyIdAt, activation, liveAndAdded](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            // Adding a body that is already in the world does nothing, since the engine expects it
            // to be outside the broad phase. The activation argument is then not read either.
            if (!liveAndAdded(self, bodyId))
                self.AddBody(bodyId, activation(f, 1));
            return NativeValue();
        });
        c.method("RemoveBody", 1, [bi, bodyIdAt, liveAndAdded](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            // A body that exists but was not added is left alone; an id without a body has already
            // thrown.
            if (liveAndAdded(self, bodyId))
                self.RemoveBody(bodyId);
            return NativeValue();
        });
        c.method("DestroyBody", 1, [bi, bodyIdAt, liveAndAdded](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            // Destroying frees the body, and the broad phase would be left with an entry for it.
            // Script must therefore call RemoveBody first, and then DestroyBody.
            if (liveAndAdded(self, bodyId))
                typeError("inBodyID must be removed before it is destroyed");
            self.DestroyBody(bodyId);
            return NativeValue();
        });
        // No liveAndAdded is needed for this one: Jolt looks the body up under its own lock and
        // answers false if there is none.
        c.method("IsAdded", 1, [bi, bodyIdAt](const CallFrame& f) { return NativeValue(bi(f).IsAdded(bodyIdAt(f, 0))); });
        c.method("IsActive", 1, [bi, bodyIdAt](const CallFrame& f) { return NativeValue(bi(f).IsActive(bodyIdAt(f, 0))); });
        c.method("ActivateBody", 1, [bi, bodyIdAt](const CallFrame& f) {
            bi(f).ActivateBody(bodyIdAt(f, 0));
            return NativeValue();
        });
        c.method("DeactivateBody", 1, [bi, bodyIdAt](const CallFrame& f) {
            bi(f).DeactivateBody(bodyIdAt(f, 0));
            return NativeValue();
        });
        auto position = std::make_shared<ValueResult>(shared, ValueClass::RVec3);
        c.valueMethod("GetPosition", 1, position, [bi, bodyIdAt, position](const CallFrame& f) {
            // Jolt answers zero for an id without a body, so script cannot tell that case from a
            // body at the origin.
            return position->vec3(Vec3(bi(f).GetPosition(bodyIdAt(f, 0))));
        });
        auto velocity = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        c.valueMethod("GetLinearVelocity", 1, velocity, [bi, bodyIdAt, velocity](const CallFrame& f) {
            // Static bodies and ids without a body both read as zero velocity.
            return velocity->vec3(bi(f).GetLinearVelocity(bodyIdAt(f, 0)));
        });
        c.method("SetLinearVelocity", 2, [state, bi, bodyIdAt](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            // No static test is needed, unlike in Body.SetLinearVelocity: the interface does that
            // itself. It also wakes a sleeping body when the new velocity is not close to zero,
            // which the Body member does not.
            self.SetLinearVelocity(bodyId, vec3Argument(*state, f.argument(1), "inVelocity"));
            return NativeValue();
        });
        c.method("SetPosition", 3, [state, bi, bodyIdAt, activation](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            const RVec3 at = rvec3Argument(*state, f.argument(1), "inPosition");
            // The body is placed at once, with no collision test along the way. The position is
            // that of its origin, not of its centre of mass.
            self.SetPosition(bodyId, at, activation(f, 2));
            return NativeValue();
        });
        // Out-parameters given as value objects receive the engine's answer after the call.
        c.method("GetPositionAndRotation", 3, [state, bi, bodyIdAt](const CallFrame& f) {
            BodyInterface& self = bi(f);
            const BodyID bodyId = bodyIdAt(f, 0);
            // The old components are kept so that writeBackComponents receives both the state
            // before the call and the answer. Reading both objects first also makes a wrong
            // argument fail before the engine is asked.
            std::array<float, 3> positionBefore{};
            std::array<float, 4> rotationBefore{};
            readValueComponents(*state, f.argument(1), ValueClass::RVec3, "outPosition", positionBefore);
            readValueComponents(*state, f.argument(2), ValueClass::Quat, "outRotation", rotationBefore);
            RVec3 p;
            Quat q;
            // Jolt fills both outputs even when the id has no body, with a zero position and the
            // identity rotation, so p and q are not read uninitialized.
            self.GetPositionAndRotation(bodyId, p, q);
            // Braces forbid narrowing, so this compiles only where RVec3 holds floats; with a
            // double-precision Jolt it would need explicit casts.
            const std::array<float, 3> positionAfter{p.GetX(), p.GetY(), p.GetZ()};
            const std::array<float, 4> rotationAfter{q.GetX(), q.GetY(), q.GetZ(), q.GetW()};
            writeBackComponents(*state, f.argument(1), ValueClass::RVec3, positionBefore, positionAfter);
            writeBackComponents(*state, f.argument(2), ValueClass::Quat, rotationBefore, rotationAfter);
            return NativeValue();
        });
        c.method("GetMotionType", 1, [bi, bodyIdAt](const CallFrame& f) {
            return NativeValue(double(bi(f).GetMotionType(bodyIdAt(f, 0))));
        });
    }
    {
        ClassBuilder c = ClassBuilder::extend(shared, r.physicsSystem);
        const std::uint32_t id = r.physicsSystem, biId = r.bodyInterface;
        const auto sys = [state, id](const CallFrame& f) -> PhysicsSystem& {
            return receiver<PhysicsSystem>(*state, f, id, "PhysicsSystem");
        };
        c.method("GetBodyInterface", 0, [state, sys, biId](const CallFrame& f) {
            return NativeValue(state->runtime.wrapNative(biId, &sys(f).GetBodyInterface(), Ownership::Borrowed));
        });
        // Uses the same class id as GetBodyInterface, so script sees the same members on both.
        // Only the locking differs: this one suits code that already holds the body's lock, where
        // locking again could deadlock.
        c.method("GetBodyInterfaceNoLock", 0, [state, sys, biId](const CallFrame& f) {
            return NativeValue(state->runtime.wrapNative(biId, &sys(f).GetBodyInterfaceNoLock(), Ownership::Borrowed));
        });
        c.method("GetNumBodies", 0, [sys](const CallFrame& f) { return NativeValue(double(sys(f).GetNumBodies())); });
        c.method("GetMaxBodies", 0, [sys](const CallFrame& f) { return NativeValue(double(sys(f).GetMaxBodies())); });
        c.method("GetNumActiveBodies", 1, [sys](const CallFrame& f) {
            // 1 counts soft bodies; any other number counts rigid ones.
            const auto type = uint32Argument(f.argument(0)) == 1 ? EBodyType::SoftBody : EBodyType::RigidBody;
            return NativeValue(double(sys(f).GetNumActiveBodies(type)));
        });
        c.method("OptimizeBroadPhase", 0, [sys](const CallFrame& f) {
            sys(f).OptimizeBroadPhase();
            return NativeValue();
        });
        c.method("SetGravity", 1, [state, sys](const CallFrame& f) {
            PhysicsSystem& self = sys(f);
            // Sleeping bodies are not woken by this, so they feel the new gravity only after
            // something else activates them.
            self.SetGravity(vec3Argument(*state, f.argument(0), "inGravity"));
            return NativeValue();
        });
        auto gravity = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        c.valueMethod("GetGravity", 0, gravity,
                      [sys, gravity](const CallFrame& f) { return gravity->vec3(sys(f).GetGravity()); });
    }
    {
        // The library's one body that constraints attach to for the world; static, so borrowed.
        ClassBuilder c = ClassBuilder::extend(shared, r.joltInterface);
        const std::uint32_t bodyClass = r.body;
        c.method("sGetFixedToWorldBody", 0, [state, bodyClass](const CallFrame&) {
            return NativeValue(state->runtime.wrapNative(bodyClass, &Body::sFixedToWorld, Ownership::Borrowed));
        });
        // Not finished: that would replace the interface's constructor.
    }
    // Runs script against one body while it is locked: (system, locking, bodyID, write, receiver,
    // fn, ...arguments for fn).
    const std::uint32_t systemId = r.physicsSystem, bodyClass = r.body;
    // Arguments are read and rooted first, then the callback scope is opened, then the body is
    // locked and script runs. The lock is a local of its branch, so it is released whether the
    // script function returns or throws.
    defineMethod(state->runtime.realm(), state->module, "__tovarinJoltBatchBodyCall", 6,
                 [state, systemId, bodyClass](const CallFrame& f) {
                     Realm& realm = state->runtime.realm();
                     // Gives nothing for an argument past the end of the call, so each optional
                     // argument can be tested without reading outside the frame.
                     const auto at = [&](std::size_t i) -> std::optional<ValueView> {
                         return i < f.size() ? std::optional<ValueView>(f.argument(i)) : std::nullopt;
                     };
                     if (!at(0))
                         typeError("batched Body owner cannot be null");
                     auto& system = referenceArgument<PhysicsSystem>(*state, *at(0), systemId, "batched Body owner");
                     const bool locking = at(1) && at(1)->toBoolean();
                     const double raw = at(2) ? at(2)->toNumber() : 0.0;
                     // The id arrives as one number that packs index and sequence number. It can
                     // exceed the signed 32-bit range, hence the unsigned conversion.
                     const BodyID bodyId(uint32OfNumber(raw));
                     const bool write = at(3) && at(3)->toBoolean();
                     // Rooted because script runs before these values are last used, and a
                     // collection during that time must not take them.
                     const ValueHandle receiverMap = at(4) ? at(4)->root() : ValueHandle();
                     const ValueHandle function = at(5) ? at(5)->root() : ValueHandle();
                     std::vector<NativeValue> rest;
                     // Everything from index 6 on is passed to fn, so a call with 8 arguments
                     // gives it two.
                     for (std::size_t i = 6; i < f.size(); ++i)
                         rest.emplace_back(f.argument(i).root());
                     if (function.empty())
                         typeError("fn is not a function");
                     // Inside a batch, what the call hands out lives as long as the batch.
                     std::optional<EmbindRuntime::ForeignCallbackScope> scope;
                     // Declared before the lock and so destroyed after it: the scope closes when
                     // the body is already unlocked.
                     if (!state->batch || state->batch->callbackDepth == 0)
                         scope.emplace(state->runtime);
                     if (bodyId.IsInvalid())
                         typeError("Jolt object has been destroyed");
                     // The two getters return different derived classes, and the cast to their
                     // common base gives the conditional one type.
                     const BodyLockInterface& locks = locking ? static_cast<const BodyLockInterface&>(system.GetBodyLockInterface())
                                                              : system.GetBodyLockInterfaceNoLock();
                     // Shared by both lock branches, hence the const parameter and the cast below.
                     // The lock is held during both script calls, so script that locks the same
                     // body again through the locking interface may deadlock.
                     const auto call = [&](const Body& body) {
                         ValueHandle self = state->runtime.wrapNative(bodyClass, const_cast<Body*>(&body), Ownership::Borrowed);
                         // A receiver function is called with the body wrapper as this, and what
                         // it returns becomes this for fn. Without one, fn gets the wrapper
                         // itself.
                         if (!receiverMap.empty() && realm.kind(receiverMap) == ValueKind::Function)
                             self = realm.callWithThis(receiverMap, self, {});
                         return NativeValue(realm.callWithThis(function, self, rest));
                     };
                     if (write) {
                         // The write lock is exclusive, while the read lock below can be shared
                         // with other readers, so the flag must be set whenever fn changes the
                         // body.
                         const BodyLockWrite lock(locks, bodyId);
                         if (!lock.Succeeded())
                             typeError("Jolt object has been destroyed");
                         return call(lock.GetBody());
                     }
                     const BodyLockRead lock(locks, bodyId);
                     // The id may be older than the body: one destroyed since script stored its id
                     // is noticed here, under the lock, before fn runs.
                     if (!lock.Succeeded())
                         typeError("Jolt object has been destroyed");
                     return call(lock.GetBody());
                 },
                 {});
}

} // namespace tovarin::jolt_binding::detail
