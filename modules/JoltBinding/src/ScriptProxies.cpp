// The script-implemented interfaces the generated table registers: listeners, collectors, filters,
// the layer interface, the state recorder and its filter, paths, vehicle and tyre callbacks and
// the assertion handler. Each proxy turns an engine call into one call of the assigned script
// function; the glue classes between a proxy and its engine interface unpack what the engine
// passes by value so script can address it.

#include "ScriptProxy.h"

#include "JoltHeaders.h"
#include "JoltInterface.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tovarin::jolt_binding::detail {

// Interface behind the assertion callback. AssertFailedHandlerJSProxy implements it,
// JoltSettings.mAssertFailedHandler points at one, and the virtual destructor lets a handler be
// deleted through this base. The three texts are plain C strings, and the proxy accepts null for
// each of them.
class AssertFailedHandler {
public:
    virtual ~AssertFailedHandler() = default;
    virtual void OnAssertFailed(const char* expression, const char* message, const char* file, unsigned line) = 0;
};

namespace {

using namespace JPH;

// A process-wide tally that different threads may change, so it is atomic to keep concurrent
// additions from being lost. It is a count rather than a flag because several proxies can be live
// together: with two noted and one taken back, the value is 1 and the answer stays true.
std::atomic<int> g_stepReachableProxies{0};

} // namespace

// Callers pass a signed delta and have to balance it: a +1 without its later -1 would leave
// stepReachableProxiesLive answering true for the rest of the process. Relaxed order is enough for
// the number itself, but it publishes no other memory, so the count must not be used to hand data
// between threads.
void noteStepReachableProxy(int delta) noexcept {
    g_stepReachableProxies.fetch_add(delta, std::memory_order_relaxed);
}

// The answer is a snapshot: another thread may change the count right after the load. Code that
// acts on it needs its own reason why no proxy appears or goes in between.
bool stepReachableProxiesLive() noexcept {
    return g_stepReachableProxies.load(std::memory_order_relaxed) > 0;
}

namespace {
// Depth of the activation callbacks running on this thread. Being thread_local, it restricts the
// thread that is inside a callback and leaves calls from other threads alone.
// BodyActivationListenerJSProxy::Guard raises and lowers it around each script call.
thread_local int t_activationCallbacks = 0;
} // namespace

// Called ahead of a BodyInterface member, and returns normally when the call may go on. At depth 0
// it costs one comparison. Inside an activation callback it looks at which interface object the
// call was made on, since a system's locking and non-locking interfaces are both BodyInterface to
// script and differ here just by address.
void refuseLockingBodyCallInActivation(EmbindRuntime& runtime, const CallFrame& frame) {
    if (t_activationCallbacks == 0)
        return;
    const void* self = nullptr;
    try {
        self = runtime.nativePointerOfClass(frame.thisValue(), runtime.classIdNamed("BodyInterface"));
    } catch (...) {
        return; // the member's own receiver check reports it
    }
    // Each live world's non-locking interface is compared with the receiver, so the one belonging
    // to another world is accepted too. If no world matches, control falls through to the error.
    // Letting the call through would make this thread ask for a body lock the engine already holds
    // around the callback.
    for (void* world : runtime.liveArenaObjects("JoltInterface"))
        if (self == &static_cast<JoltInterface*>(world)->system().GetBodyInterfaceNoLock())
            return;
    typeError("BodyInterface calls that lock are refused inside BodyActivationListenerJS callbacks, where the "
              "engine holds its body locks; use PhysicsSystem.GetBodyInterfaceNoLock");
}

namespace {

// Exact, case-sensitive match by linear search. An empty list gives false.
bool oneOfNames(std::string_view member, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), member) != names.end();
}

// Whether a constraint in the system holds the body.
bool constraintHolds(PhysicsSystem& system, const BodyID& body) {
    // Walks the whole constraint list, so the cost grows with the number of constraints in the
    // world. Two-body constraints are tested on both ends, while a vehicle constraint has a single
    // body and needs its own branch. Constraints of other kinds are passed over and count as not
    // holding the body.
    for (const Ref<Constraint>& constraint : system.GetConstraints()) {
        if (constraint->GetType() == EConstraintType::TwoBodyConstraint) {
            const auto& pair = static_cast<const TwoBodyConstraint&>(*constraint);
            if (pair.GetBody1()->GetID() == body || pair.GetBody2()->GetID() == body)
                return true;
        } else if (constraint->GetSubType() == EConstraintSubType::Vehicle) {
            if (static_cast<const VehicleConstraint&>(*constraint).GetVehicleBody()->GetID() == body)
                return true;
        }
    }
    return false;
}

} // namespace

// Sorts a member by its script-visible names into the kind of check refuseUnsafeBodyCall has to
// make. A name missing from these lists gives None, so a newly bound member that locks, wakes or
// changes the world must be added here to be checked. The body interface groups are tested in turn
// and the first match decides.
BodyCallRisk bodyCallRisk(std::string_view className, std::string_view member) noexcept {
    if (className == "PhysicsSystem")
        return oneOfNames(member,
                          {"GetNumBodies", "GetBodyStats", "GetBodies", "AddConstraint", "AddConstraints",
                           "RemoveConstraint", "RemoveConstraints", "GetConstraints", "AddStepListener",
                           "RemoveStepListener", "OptimizeBroadPhase", "SaveState", "RestoreState"})
                   ? BodyCallRisk::LocksSystem
                   : BodyCallRisk::None;
    if (className != "BodyInterface")
        return BodyCallRisk::None;
    // Kept apart from the other world-changing members because it needs a check outside a step as
    // well: the body may still be held by a constraint. refuseUnsafeBodyCall treats Destroys as
    // ChangesWorld plus that test.
    if (member == "DestroyBody")
        return BodyCallRisk::Destroys;
    if (oneOfNames(member,
                   {"AddBody", "AddBodiesPrepare", "AddBodiesFinalize", "AddBodiesAbort", "RemoveBody",
                    "RemoveBodies", "DestroyBodies", "CreateAndAddBody", "CreateAndAddSoftBody", "CreateBody",
                    "CreateSoftBody", "CreateBodyWithID", "CreateSoftBodyWithID", "AssignBodyID"}))
        return BodyCallRisk::ChangesWorld;
    if (oneOfNames(member, {"ActivateBody", "AddImpulse", "AddAngularImpulse", "ApplyBuoyancyImpulse"}))
        return BodyCallRisk::Wakes;
    if (oneOfNames(member, {"AddForce", "AddTorque", "AddForceAndTorque"}))
        return BodyCallRisk::WakesWhenAsked; // by its last argument
    return BodyCallRisk::None;
}

// Runs before the engine member and throws when the call would break the engine's state; a plain
// return means the member may proceed. The checks go from cheap to costly: the risk class, whether
// this thread is stepping at all, the receiver's world, then the body itself and the constraint
// list.
void refuseUnsafeBodyCall(GeneratedState& state, const CallFrame& frame, std::string_view member,
                          BodyCallRisk risk) {
    const bool destroys = risk == BodyCallRisk::Destroys;
    const bool changesWorld = destroys || risk == BodyCallRisk::ChangesWorld;
    // WakesWhenAsked is settled by the call's last argument: it counts as waking when that
    // argument is a number equal to EActivation::Activate. Another number, or a value of another
    // kind, leaves wakes false, and the call then gets no body check.
    const bool wakes = risk == BodyCallRisk::Wakes ||
                       (risk == BodyCallRisk::WakesWhenAsked && frame.size() > 0 &&
                        frame.argument(frame.size() - 1).kind() == ValueKind::Number &&
                        frame.argument(frame.size() - 1).number() == double(EActivation::Activate));
    if (risk == BodyCallRisk::LocksSystem) {
        // With no step running on this thread there is nothing to protect, so the receiver is not
        // even looked up. During a step the call is refused just when the receiver's own world is
        // the one stepping; a listener may still use the members of a different, idle world.
        if (!JoltInterface::anySteppingOnThisThread())
            return;
        const PhysicsSystem* system = nullptr;
        try {
            system = static_cast<const PhysicsSystem*>(state.runtime.nativePointerOfClass(
                frame.thisValue(), state.runtime.classIdNamed("PhysicsSystem")));
        } catch (...) {
            // A receiver that is not a PhysicsSystem is left for the member itself to report, so
            // its error stays the same whether or not a world is stepping.
            return;
        }
        if (system != nullptr && JoltInterface::steppingWorldOf(system) != nullptr)
            runtimeError(
                "PhysicsSystem." + std::string(member) +
                " cannot be called while its world steps (from a listener or callback of its update)");
        return;
    }
    // The common way out. CreateBody outside a step returns here, as changesWorld alone matters
    // just during a step. Waking and destroying calls always go on, because their body checks hold
    // at any time.
    if (!wakes && !destroys && !(changesWorld && JoltInterface::anySteppingOnThisThread()))
        return;
    BodyInterface* self = nullptr;
    try {
        self = static_cast<BodyInterface*>(state.runtime.nativePointerOfClass(
            frame.thisValue(), state.runtime.classIdNamed("BodyInterface")));
    } catch (...) {
        return; // the member's own receiver check reports it
    }
    if (self == nullptr)
        return;
    // This test has to come before the body and constraint lookups below. It refuses a destroy
    // during the world's own step, so constraintHolds does not walk the constraint list while that
    // step is using it.
    if (changesWorld && JoltInterface::steppingWorldOf(self) != nullptr)
        runtimeError("BodyInterface." + std::string(member) +
                     " cannot be called while its world steps (from a listener or callback of its update)");
    // World-changing calls other than DestroyBody are finished here. Some take a list or creation
    // settings as their first argument, which must not reach bodyIdArgument. A call with no
    // arguments also leaves, and the member deals with the missing id.
    if (frame.size() == 0 || !(wakes || destroys))
        return;
    // The id is decoded once and serves the remaining checks. An id that names no body has no
    // shape, so a null shape is how a stale or made-up id is recognised before IsAdded, IsActive
    // or the constraint scan is asked about it.
    const BodyID body = bodyIdArgument(state, frame.argument(0), "inBodyID");
    // An id of no body is the member's own to answer.
    if (body.IsInvalid() || self->GetShape(body) == nullptr)
        return;
    // The engine adds a woken body to its active list whether or not it is in the broad phase,
    // and the next step reads it there.
    if (wakes && !self->IsAdded(body))
        runtimeError("BodyInterface." + std::string(member) + ": inBodyID (" +
                     std::to_string(body.GetIndexAndSequenceNumber()) + ") is not added to its world");
    // While the world steps its active-body list is being walked.
    if (wakes && !self->IsActive(body) && JoltInterface::steppingWorldOf(self) != nullptr)
        runtimeError("BodyInterface." + std::string(member) +
                     " cannot wake a body while its world steps (from a "
                     "listener or callback of its update)");
    if (destroys) {
        // An interface that belongs to no known world yields null, and the constraint test is then
        // skipped because there is no constraint list to look in.
        if (JoltInterface* world = JoltInterface::worldOf(self)) {
            // The constraint would go on reading the destroyed body, or the one given its slot.
            if (constraintHolds(world->system(), body))
                runtimeError("BodyInterface.DestroyBody: inBodyID (" +
                             std::to_string(body.GetIndexAndSequenceNumber()) +
                             ") is held by a constraint of its world; remove the constraint first");
        }
    }
}

namespace {

// The worlds of the runtime's realm, for taking a proxy off every engine object still holding it.
template <typename Visit> void forEachWorld(EmbindRuntime& runtime, Visit&& visit) {
    for (void* world : runtime.liveArenaObjects("JoltInterface"))
        visit(static_cast<JoltInterface*>(world)->system());
}

// ---- glue classes ----

class SoftBodyContactListenerEm : public SoftBodyContactListener {
public:
    // The settings arrive as a reference to the engine's own record and are passed on by address,
    // so what script writes into them is what the engine reads after the callback. The number
    // script answers is turned back into the engine's enum here, which keeps the proxy working
    // with plain integers.
    SoftBodyValidateResult OnSoftBodyContactValidate(const Body& softBody, const Body& other,
                                                     SoftBodyContactSettings& settings) override {
        return static_cast<SoftBodyValidateResult>(validate(softBody, other, &settings));
    }
    virtual std::int32_t validate(const Body& softBody, const Body& other, SoftBodyContactSettings* settings) = 0;
};

// The engine's 64-bit user data reaches script as its low 32 bits.
class BodyActivationListenerEm : public BodyActivationListener {
public:
    // The cast keeps the low half: user data 0x100000005 reaches script as 5, and 7 stays 7. Two
    // bodies whose user data differ just in the upper 32 bits look alike to script.
    void OnBodyActivated(const BodyID& body, uint64 userData) override {
        activated(body, static_cast<std::uint32_t>(userData));
    }
    void OnBodyDeactivated(const BodyID& body, uint64 userData) override {
        deactivated(body, static_cast<std::uint32_t>(userData));
    }
    virtual void activated(const BodyID& body, std::uint32_t userData) = 0;
    virtual void deactivated(const BodyID& body, std::uint32_t userData) = 0;
};

// Contacts arrive with their position and normal by value: script gets copies it can address.
class CharacterContactListenerEm : public CharacterContactListener {
public:
    void OnContactAdded(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape,
                        RVec3Arg position, Vec3Arg normal, CharacterContactSettings& settings) override {
        // The copies live on this stack frame and their addresses hold until the script call
        // returns. Script that wants a position or normal later has to copy the numbers. Changing
        // p or n has no effect on the engine, unlike the settings, which are the engine's own
        // object.
        Vec3 p(position), n(normal);
        added(character, body, subShape, &p, &n, settings);
    }
    void OnContactPersisted(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape,
                            RVec3Arg position, Vec3Arg normal, CharacterContactSettings& settings) override {
        Vec3 p(position), n(normal);
        persisted(character, body, subShape, &p, &n, settings);
    }
    void OnCharacterContactAdded(const CharacterVirtual* character, const CharacterVirtual* other,
                                 const SubShapeID& subShape, RVec3Arg position, Vec3Arg normal,
                                 CharacterContactSettings& settings) override {
        Vec3 p(position), n(normal);
        characterAdded(character, other, subShape, &p, &n, settings);
    }
    void OnCharacterContactPersisted(const CharacterVirtual* character, const CharacterVirtual* other,
                                     const SubShapeID& subShape, RVec3Arg position, Vec3Arg normal,
                                     CharacterContactSettings& settings) override {
        Vec3 p(position), n(normal);
        characterPersisted(character, other, subShape, &p, &n, settings);
    }
    void OnContactSolve(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape,
                        RVec3Arg position, Vec3Arg normal, Vec3Arg velocity, const PhysicsMaterial* material,
                        Vec3Arg characterVelocity, Vec3& newVelocity) override {
        // Four values arrive by value and are copied, so script can read them but not change the
        // contact through them. newVelocity stays a reference to the engine's variable: it is the
        // one result of this callback, and what it holds on return is what the engine goes on
        // with.
        Vec3 p(position), n(normal), v(velocity), c(characterVelocity);
        solve(character, body, subShape, &p, &n, &v, material, &c, newVelocity);
    }
    void OnCharacterContactSolve(const CharacterVirtual* character, const CharacterVirtual* other,
                                 const SubShapeID& subShape, RVec3Arg position, Vec3Arg normal, Vec3Arg velocity,
                                 const PhysicsMaterial* material, Vec3Arg characterVelocity,
                                 Vec3& newVelocity) override {
        Vec3 p(position), n(normal), v(velocity), c(characterVelocity);
        characterSolve(character, other, subShape, &p, &n, &v, material, &c, newVelocity);
    }
    virtual void added(const CharacterVirtual*, const BodyID&, const SubShapeID&, const Vec3*, const Vec3*,
                       CharacterContactSettings&) = 0;
    virtual void persisted(const CharacterVirtual*, const BodyID&, const SubShapeID&, const Vec3*, const Vec3*,
                           CharacterContactSettings&) = 0;
    virtual void characterAdded(const CharacterVirtual*, const CharacterVirtual*, const SubShapeID&, const Vec3*,
                                const Vec3*, CharacterContactSettings&) = 0;
    virtual void characterPersisted(const CharacterVirtual*, const CharacterVirtual*, const SubShapeID&,
                                    const Vec3*, const Vec3*, CharacterContactSettings&) = 0;
    virtual void solve(const CharacterVirtual*, const BodyID&, const SubShapeID&, const Vec3*, const Vec3*,
                       const Vec3*, const PhysicsMaterial*, const Vec3*, Vec3&) = 0;
    virtual void characterSolve(const CharacterVirtual*, const CharacterVirtual*, const SubShapeID&, const Vec3*,
                                const Vec3*, const Vec3*, const PhysicsMaterial*, const Vec3*, Vec3&) = 0;
};

class ObjectVsBroadPhaseLayerFilterEm : public ObjectVsBroadPhaseLayerFilter {
public:
    bool ShouldCollide(ObjectLayer layer, BroadPhaseLayer broadPhaseLayer) const override {
        // A fresh copy for every question, because the engine passes the layer by value and script
        // needs an address. The pointer is valid for this one call.
        BroadPhaseLayer copy = broadPhaseLayer;
        return shouldCollide(layer, &copy);
    }
    virtual bool shouldCollide(ObjectLayer layer, BroadPhaseLayer* broadPhaseLayer) const = 0;
};

class BroadPhaseLayerInterfaceEm : public BroadPhaseLayerInterface {
public:
    BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer layer) const override {
        // A broad-phase layer is stored in one byte, so the low eight bits of the answer are kept:
        // 258 becomes 2. The range check in BroadPhaseLayerInterfaceJSProxy::bpLayer applies the
        // same mask, and the two must stay in agreement or a layer could be checked as one number
        // and used as another.
        return BroadPhaseLayer(static_cast<BroadPhaseLayer::Type>(bpLayer(layer) & 0xFFu));
    }
#if defined(JPH_EXTERNAL_PROFILE) || defined(JPH_PROFILE_ENABLED)
    // The engine's interface has this pure virtual function just in builds with profiling, so the
    // override carries the same condition. Without it the class would be abstract in those builds;
    // with it unconditionally, override would not compile in the others.
    const char* GetBroadPhaseLayerName(BroadPhaseLayer) const override { return "Undefined"; }
#endif
    virtual std::uint32_t bpLayer(ObjectLayer layer) const = 0;
};

// Byte counts reach script as 32-bit numbers.
class StateRecorderEm : public StateRecorder {
public:
    void ReadBytes(void* data, size_t bytes) override { readBytes(data, static_cast<std::uint32_t>(bytes)); }
    void WriteBytes(const void* data, size_t bytes) override { writeBytes(data, static_cast<std::uint32_t>(bytes)); }
    virtual void readBytes(void* data, std::uint32_t bytes) = 0;
    virtual void writeBytes(const void* data, std::uint32_t bytes) = 0;
};

class PathConstraintPathEm : public PathConstraintPath {
public:
    // The position is copied so that script has something to address, and the copy ends with the
    // call. The hint is passed on as a plain number.
    float GetClosestPoint(Vec3Arg position, float fractionHint) const override {
        Vec3 copy(position);
        return closestPoint(&copy, fractionHint);
    }
    // These are output parameters. The pointers lead straight to the engine's four vectors, so
    // script writes its results in place and nothing is copied back. A vector script does not
    // write keeps whatever the engine put there.
    void GetPointOnPath(float fraction, Vec3& position, Vec3& tangent, Vec3& normal, Vec3& binormal) const override {
        pointOnPath(fraction, &position, &tangent, &normal, &binormal);
    }
    virtual float closestPoint(const Vec3* position, float fractionHint) const = 0;
    virtual void pointOnPath(float fraction, Vec3* position, Vec3* tangent, Vec3* normal, Vec3* binormal) const = 0;
};

enum class TireFrictionDirection : std::uint32_t { Longitudinal = 0, Lateral = 1 };

// Joins one script object to the four callables a vehicle constraint keeps. SetVehicleConstraint
// installs them, the engine calls them during a step, and detach takes them off again. One object
// may serve several vehicles; each callable holds just a bare pointer to its owner, so the owner
// has to detach before its memory goes.
class VehicleConstraintCallbacksEm {
public:
    virtual ~VehicleConstraintCallbacksEm() = default;
    virtual float GetCombinedFriction(unsigned wheel, TireFrictionDirection direction, float friction,
                                      const Body& body, const SubShapeID& subShape) = 0;
    virtual void OnPreStepCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) = 0;
    virtual void OnPostCollideCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) = 0;
    virtual void OnPostStepCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) = 0;

    // The engine keeps these callables; each names its owner so a destroyed owner can be taken off.
    struct Friction {
        VehicleConstraintCallbacksEm* owner;
        void operator()(uint wheel, float& longitudinal, float& lateral, const Body& body,
                        const SubShapeID& subShape) const {
            // One engine call becomes two script calls, longitudinal first, then lateral. Each
            // gets the value the engine passed in and overwrites just that one, so the second call
            // does not see the first one's answer as its friction. A vehicle with four wheels in
            // contact makes eight script calls each time the engine combines friction.
            longitudinal = owner->GetCombinedFriction(wheel, TireFrictionDirection::Longitudinal, longitudinal, body,
                                                      subShape);
            lateral = owner->GetCombinedFriction(wheel, TireFrictionDirection::Lateral, lateral, body, subShape);
        }
    };
    struct Step {
        VehicleConstraintCallbacksEm* owner;
        // Picks the callback: 0 is before the step, 1 after collision detection, and other values
        // mean after the step. SetVehicleConstraint uses 0, 1 and 2.
        int which;
        void operator()(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) const {
            if (which == 0)
                owner->OnPreStepCallback(vehicle, context);
            else if (which == 1)
                owner->OnPostCollideCallback(vehicle, context);
            else
                owner->OnPostStepCallback(vehicle, context);
        }
    };
    // Sets all four callables together, replacing whatever the vehicle had. detach relies on this:
    // it looks at the friction callable alone and takes the other three to have the same owner.
    // Setting one of them separately would break that.
    void SetVehicleConstraint(VehicleConstraint& vehicle) {
        vehicle.SetCombineFriction(Friction{this});
        vehicle.SetPreStepCallback(Step{this, 0});
        vehicle.SetPostCollideCallback(Step{this, 1});
        vehicle.SetPostStepCallback(Step{this, 2});
    }
    // Back to the engine's own behaviour on every vehicle that still calls this object.
    void detach(EmbindRuntime& runtime) {
        forEachWorld(runtime, [this](PhysicsSystem& system) {
            for (const Ref<Constraint>& constraint : system.GetConstraints()) {
                if (constraint->GetSubType() != EConstraintSubType::Vehicle)
                    continue;
                auto& vehicle = static_cast<VehicleConstraint&>(*constraint);
                // target gives null when the stored callable is of another type, and the owner
                // comparison leaves out vehicles since taken over by a different callbacks object.
                // Either way the vehicle is left untouched, so destroying an old object does not
                // disconnect its successor.
                const Friction* friction = vehicle.GetCombineFriction().target<Friction>();
                if (friction == nullptr || friction->owner != this)
                    continue;
                // The friction callable gets a working formula, the square root of tyre times body
                // friction, while the step callbacks are simply emptied. For a tyre value of 0.8
                // on a body with friction 0.2 it gives sqrt(0.16) = 0.4. The lambda captures
                // nothing, so it cannot outlive anything it needs.
                vehicle.SetCombineFriction([](uint, float& longitudinal, float& lateral, const Body& body,
                                              const SubShapeID&) {
                    longitudinal = sqrt(longitudinal * body.GetFriction());
                    lateral = sqrt(lateral * body.GetFriction());
                });
                vehicle.SetPreStepCallback({});
                vehicle.SetPostCollideCallback({});
                vehicle.SetPostStepCallback({});
            }
        });
    }
};

// The pair of impulse limits script edits through a pointer. It is a separate record because the
// engine passes the two floats as independent references, and script needs one object with named
// members. installScriptProxyMembers binds both fields.
struct TireMaxImpulseCallbackResult {
    float mLongitudinalImpulse = 0;
    float mLateralImpulse = 0;
};

class WheeledVehicleControllerCallbacksEm {
public:
    virtual ~WheeledVehicleControllerCallbacksEm() = default;
    virtual void OnTireMaxImpulseCallback(unsigned wheel, TireMaxImpulseCallbackResult* result, float suspensionImpulse,
                                          float longitudinalFriction, float lateralFriction, float longitudinalSlip,
                                          float lateralSlip, float deltaTime) = 0;

    // Holds the owner by bare pointer, as the vehicle callables do, and is a named type for the
    // same reason: detach looks it up through target.
    struct Tire {
        WheeledVehicleControllerCallbacksEm* owner;
        void operator()(uint wheel, float& longitudinal, float& lateral, float suspension, float longitudinalFriction,
                        float lateralFriction, float longitudinalSlip, float lateralSlip, float deltaTime) const {
            // The record starts at friction times suspension impulse, the same formula detach
            // restores. With longitudinal friction 1.5 and a suspension impulse of 2000 the limit
            // starts at 3000, and it stays there if script leaves the field alone. The record is
            // on the stack, so its address must not be kept after the callback.
            TireMaxImpulseCallbackResult result{longitudinalFriction * suspension, lateralFriction * suspension};
            owner->OnTireMaxImpulseCallback(wheel, &result, suspension, longitudinalFriction, lateralFriction,
                                            longitudinalSlip, lateralSlip, deltaTime);
            // Read back after the script call: script's changes are in the local record and reach
            // the engine through these two assignments.
            longitudinal = result.mLongitudinalImpulse;
            lateral = result.mLateralImpulse;
        }
    };
    void SetWheeledVehicleController(WheeledVehicleController& controller) { controller.SetTireMaxImpulseCallback(Tire{this}); }
    void detach(EmbindRuntime& runtime) {
        forEachWorld(runtime, [this](PhysicsSystem& system) {
            for (const Ref<Constraint>& constraint : system.GetConstraints()) {
                if (constraint->GetSubType() != EConstraintSubType::Vehicle)
                    continue;
                // A vehicle may have a controller of another kind, such as one for tracks, so the
                // type is tested at run time. A failed dynamic_cast gives null and the vehicle is
                // skipped.
                auto* controller =
                    dynamic_cast<WheeledVehicleController*>(static_cast<VehicleConstraint&>(*constraint).GetController());
                if (controller == nullptr)
                    continue;
                const Tire* tire = controller->GetTireMaxImpulseCallback().target<Tire>();
                if (tire == nullptr || tire->owner != this)
                    continue;
                controller->SetTireMaxImpulseCallback([](uint, float& longitudinal, float& lateral, float suspension,
                                                         float longitudinalFriction, float lateralFriction, float,
                                                         float, float) {
                    longitudinal = longitudinalFriction * suspension;
                    lateral = lateralFriction * suspension;
                });
            }
        });
    }
};

// ---- the proxies ----

#define TOVARIN_PROXY_NAMES(ClassName, ...)                                                                  \
    static constexpr std::string_view kClass = ClassName;                                                    \
    static constexpr std::string_view kNames[] = {__VA_ARGS__};                                              \
    static constexpr std::size_t Count = std::size(kNames);

// The first base takes the engine's calls and the second stores and calls the script functions.
// The validate question goes through the glue class, which unpacks its arguments; the added event
// already has addressable arguments and overrides the engine's method directly.
class SoftBodyContactListenerJSProxy final : public SoftBodyContactListenerEm, public ScriptCallbacks<2> {
public:
    TOVARIN_PROXY_NAMES("SoftBodyContactListenerJS", "OnSoftBodyContactValidate", "OnSoftBodyContactAdded")
    explicit SoftBodyContactListenerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // Another listener may have been set since, so the world is cleared just where it still points
    // at this one. Clearing without the test would silence a listener that is still in use.
    ~SoftBodyContactListenerJSProxy() override {
        forEachWorld(*m_runtime, [this](PhysicsSystem& system) {
            if (system.GetSoftBodyContactListener() == this)
                system.SetSoftBodyContactListener(nullptr);
        });
    }
    std::int32_t validate(const Body& softBody, const Body& other, SoftBodyContactSettings* settings) override {
        // The fallback is AcceptContact, so a callback that fails does not make soft bodies fall
        // through what they touch. The failure itself is kept by the runtime, not signalled by
        // this number.
        return int32Answer(askNumber(kClass, kNames[0], 0, {&softBody, &other, settings},
                                     double(SoftBodyValidateResult::AcceptContact)));
    }
    void OnSoftBodyContactAdded(const Body& softBody, const SoftBodyManifold& manifold) override {
        notify(kClass, kNames[1], 1, {&softBody, &manifold});
    }
};

class BodyActivationListenerJSProxy final : public BodyActivationListenerEm, public ScriptCallbacks<2> {
public:
    TOVARIN_PROXY_NAMES("BodyActivationListenerJS", "OnBodyActivated", "OnBodyDeactivated")
    explicit BodyActivationListenerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    ~BodyActivationListenerJSProxy() override {
        forEachWorld(*m_runtime, [this](PhysicsSystem& system) {
            if (system.GetBodyActivationListener() == this)
                system.SetBodyActivationListener(nullptr);
        });
    }
    void activated(const BodyID& body, std::uint32_t userData) override {
        // The guard must be constructed before notify and live until it returns, since that is the
        // span in which script could reach a locking BodyInterface member. Its destructor also
        // runs when an exception passes, so the depth cannot stay raised.
        const Guard guard;
        notify(kClass, kNames[0], 0, {&body, userData});
    }
    void deactivated(const BodyID& body, std::uint32_t userData) override {
        const Guard guard;
        notify(kClass, kNames[1], 1, {&body, userData});
    }

private:
    // Raises the thread's activation depth for its lifetime. Counting matters when a callback
    // wakes another body through the non-locking interface and a second callback runs inside the
    // first: the depth goes 0, 1, 2, 1, 0, and the refusal still holds after the inner one ends.
    // Copying is deleted, as a copy would lower the count a second time.
    struct Guard {
        Guard() noexcept { ++t_activationCallbacks; }
        ~Guard() { --t_activationCallbacks; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };
};

// The systems each step listener was added to: the engine corrupts its list when asked to remove
// a listener it does not hold, so removal is checked against this.
struct StepListenerBook {
    std::mutex mutex;
    std::unordered_map<const PhysicsSystem*, std::vector<const PhysicsStepListener*>> added;
};
StepListenerBook& stepListenerBook() {
    // A function-local static is created on first use, and C++ makes that creation thread-safe, so
    // no initialisation order between source files is needed.
    static StepListenerBook book;
    return book;
}

class PhysicsStepListenerJSProxy final : public PhysicsStepListener, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("PhysicsStepListenerJS", "OnStep")
    explicit PhysicsStepListenerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // Removes the listener from each world of the runtime as many times as it was added there. The
    // return in the lambda leaves one world alone and the walk goes on to the next.
    ~PhysicsStepListenerJSProxy() override {
        forEachWorld(*m_runtime, [this](PhysicsSystem& system) {
            StepListenerBook& book = stepListenerBook();
            std::unique_lock lock(book.mutex);
            auto found = book.added.find(&system);
            if (found == book.added.end())
                return;
            auto& listeners = found->second;
            // The number is taken before the erase, which would destroy it. For a listener added
            // twice, ours is 2, both entries leave the book and the loop below makes two engine
            // removals.
            const auto ours = std::count(listeners.begin(), listeners.end(), this);
            std::erase(listeners, this);
            // The book's mutex is let go before the engine is called, so it is not held while
            // RemoveStepListener takes whatever lock the engine uses. AddStepListener and
            // RemoveStepListener in installScriptProxyMembers keep to the same rule; holding both
            // locks would invite a deadlock.
            lock.unlock();
            for (std::ptrdiff_t i = 0; i < ours; ++i)
                system.RemoveStepListener(this);
        });
    }
    void OnStep(const PhysicsStepListenerContext& context) override { notify(kClass, kNames[0], 0, {&context}); }
};

class CharacterContactListenerJSProxy final : public CharacterContactListenerEm, public ScriptCallbacks<11> {
public:
    TOVARIN_PROXY_NAMES("CharacterContactListenerJS", "OnAdjustBodyVelocity", "OnContactValidate",
                        "OnCharacterContactValidate", "OnContactAdded", "OnContactPersisted", "OnContactRemoved",
                        "OnCharacterContactAdded", "OnCharacterContactPersisted", "OnCharacterContactRemoved",
                        "OnContactSolve", "OnCharacterContactSolve")
    enum Slot : std::size_t {
        AdjustBodyVelocity, ContactValidate, CharacterContactValidate, ContactAdded, ContactPersisted,
        ContactRemoved, CharacterContactAdded, CharacterContactPersisted, CharacterContactRemoved, ContactSolve,
        CharacterContactSolve
    };
    explicit CharacterContactListenerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // This listener is attached to characters, not to a world, so the destructor goes through the
    // live CharacterVirtual objects instead of using forEachWorld. A character that has moved on
    // to another listener keeps it.
    ~CharacterContactListenerJSProxy() override {
        for (void* character : m_runtime->liveArenaObjects("CharacterVirtual")) {
            auto* virtualCharacter = static_cast<CharacterVirtual*>(character);
            if (virtualCharacter->GetListener() == this)
                virtualCharacter->SetListener(nullptr);
        }
    }
    // Both velocities are references to the engine's variables and are passed by address, so
    // script adjusts them by writing into them. If script does nothing, the body's velocities are
    // used unchanged.
    void OnAdjustBodyVelocity(const CharacterVirtual* character, const Body& body, Vec3& linear,
                              Vec3& angular) override {
        notify(kClass, kNames[AdjustBodyVelocity], AdjustBodyVelocity, {character, &body, &linear, &angular});
    }
    // The fallback is true, which accepts the contact. A failing callback therefore leaves the
    // character standing on the world rather than passing through it.
    bool OnContactValidate(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape) override {
        return askBoolean(kClass, kNames[ContactValidate], ContactValidate, {character, &body, &subShape}, true);
    }
    bool OnCharacterContactValidate(const CharacterVirtual* character, const CharacterVirtual* other,
                                    const SubShapeID& subShape) override {
        return askBoolean(kClass, kNames[CharacterContactValidate], CharacterContactValidate,
                          {character, other, &subShape}, true);
    }
    void added(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape,
               const Vec3* position, const Vec3* normal, CharacterContactSettings& settings) override {
        notify(kClass, kNames[ContactAdded], ContactAdded, {character, &body, &subShape, position, normal, &settings});
    }
    void persisted(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape,
                   const Vec3* position, const Vec3* normal, CharacterContactSettings& settings) override {
        notify(kClass, kNames[ContactPersisted], ContactPersisted,
               {character, &body, &subShape, position, normal, &settings});
    }
    void OnContactRemoved(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape) override {
        notify(kClass, kNames[ContactRemoved], ContactRemoved, {character, &body, &subShape});
    }
    void characterAdded(const CharacterVirtual* character, const CharacterVirtual* other, const SubShapeID& subShape,
                        const Vec3* position, const Vec3* normal, CharacterContactSettings& settings) override {
        notify(kClass, kNames[CharacterContactAdded], CharacterContactAdded,
               {character, other, &subShape, position, normal, &settings});
    }
    void characterPersisted(const CharacterVirtual* character, const CharacterVirtual* other,
                            const SubShapeID& subShape, const Vec3* position, const Vec3* normal,
                            CharacterContactSettings& settings) override {
        notify(kClass, kNames[CharacterContactPersisted], CharacterContactPersisted,
               {character, other, &subShape, position, normal, &settings});
    }
    // The engine gives an id and not a pointer here, since the other character may no longer exist
    // when its contact is reported as removed. Script gets the address of that id, valid for the
    // length of the call.
    void OnCharacterContactRemoved(const CharacterVirtual* character, const CharacterID& other,
                                   const SubShapeID& subShape) override {
        notify(kClass, kNames[CharacterContactRemoved], CharacterContactRemoved, {character, &other, &subShape});
    }
    void solve(const CharacterVirtual* character, const BodyID& body, const SubShapeID& subShape, const Vec3* position,
               const Vec3* normal, const Vec3* velocity, const PhysicsMaterial* material, const Vec3* characterVelocity,
               Vec3& newVelocity) override {
        // Nine arguments go out and one comes back: newVelocity is the engine's variable, which
        // script overwrites to steer the character. The other vectors are the glue class's stack
        // copies. material is passed on as the engine gave it.
        notify(kClass, kNames[ContactSolve], ContactSolve,
               {character, &body, &subShape, position, normal, velocity, material, characterVelocity, &newVelocity});
    }
    void characterSolve(const CharacterVirtual* character, const CharacterVirtual* other, const SubShapeID& subShape,
                        const Vec3* position, const Vec3* normal, const Vec3* velocity, const PhysicsMaterial* material,
                        const Vec3* characterVelocity, Vec3& newVelocity) override {
        notify(kClass, kNames[CharacterContactSolve], CharacterContactSolve,
               {character, other, &subShape, position, normal, velocity, material, characterVelocity, &newVelocity});
    }
};

// Collectors: the engine's result records go to script by address; the early-out fraction and the
// context are the engine base's own, which script changes through the base class's methods.
// Every hit of a collector is handed at one address, as the package's build hands a query's hits
// (and the next query's) at one stack address: a wrapper script keeps reads the hit in hand, and
// wrapping the address again gives that wrapper.
template <typename Base, bool Narrow> class CollectorProxy : public Base, public ScriptCallbacks<Narrow ? 3 : 2> {
    using Callbacks = ScriptCallbacks<Narrow ? 3 : 2>;

public:
    // The hit class is looked up once per collector instead of once per hit, since AddHit can run
    // very often in a query. An id of 0 means the name has no registered class.
    CollectorProxy(EmbindRuntime& runtime, std::string_view className, std::string_view hitClass)
        : Callbacks(runtime), m_className(className), m_hitClass(runtime.classIdNamed(hitClass)) {}
    // The engine's base Reset is replaced and not called, so resetting the early-out fraction is
    // up to script. The this-> is required: notify is in a base that depends on template
    // parameters, and an unqualified name would not be found there.
    void Reset() override { this->notify(m_className, "Reset", 0, {}); }
    // For a collector without the OnBody slot the if constexpr removes the call entirely. Passing
    // slot 1 there would reach AddHit with a body as its argument.
    void OnBody(const Body& body) override {
        if constexpr (Narrow)
            this->notify(m_className, "OnBody", 1, {&body});
    }
    void AddHit(const typename Base::ResultType& result) override {
        // Without a hit class the record goes out by its plain address. Otherwise the member
        // m_hitAddress goes along with the class id, which is how successive hits come to share
        // one address. Script must copy a hit it wants to keep, as the next one takes its place.
        if (m_hitClass == 0)
            this->notify(m_className, "AddHit", Narrow ? 2 : 1, {&result});
        else
            this->notify(m_className, "AddHit", Narrow ? 2 : 1, {{&result, m_hitAddress, m_hitClass}});
    }

private:
    std::string_view m_className;
    std::uint32_t m_hitClass;
    std::uint32_t m_hitAddress = 0;
};

// Defines one named collector class. The script-visible name is made from the macro argument with
// #Name, so the C++ class is that name with Proxy added, and kRecords must use the same spelling.
// The trailing names fill kNames and have to be in slot order.
#define TOVARIN_COLLECTOR_PROXY(Name, Base, Narrow, Hit, ...)                                                \
    class Name##Proxy final : public CollectorProxy<Base, Narrow> {                                          \
    public:                                                                                                  \
        TOVARIN_PROXY_NAMES(#Name, __VA_ARGS__)                                                              \
        explicit Name##Proxy(EmbindRuntime& runtime) : CollectorProxy(runtime, kClass, Hit) {}               \
    };

TOVARIN_COLLECTOR_PROXY(RayCastBodyCollectorJS, RayCastBodyCollector, false, "BroadPhaseCastResult", "Reset",
                        "AddHit")
TOVARIN_COLLECTOR_PROXY(CollideShapeBodyCollectorJS, CollideShapeBodyCollector, false, "BodyID", "Reset",
                        "AddHit")
TOVARIN_COLLECTOR_PROXY(CastShapeBodyCollectorJS, CastShapeBodyCollector, false, "BroadPhaseCastResult",
                        "Reset", "AddHit")
TOVARIN_COLLECTOR_PROXY(CastRayCollectorJS, CastRayCollector, true, "RayCastResult", "Reset", "OnBody",
                        "AddHit")
TOVARIN_COLLECTOR_PROXY(CollidePointCollectorJS, CollidePointCollector, true, "CollidePointResult", "Reset",
                        "OnBody", "AddHit")
TOVARIN_COLLECTOR_PROXY(CollideShapeCollectorJS, CollideShapeCollector, true, "CollideShapeResult", "Reset",
                        "OnBody", "AddHit")
TOVARIN_COLLECTOR_PROXY(CastShapeCollectorJS, CastShapeCollector, true, "ShapeCastResult", "Reset", "OnBody",
                        "AddHit")
TOVARIN_COLLECTOR_PROXY(TransformedShapeCollectorJS, TransformedShapeCollector, true, "TransformedShape",
                        "Reset", "OnBody", "AddHit")

class ObjectLayerFilterJSProxy final : public ObjectLayerFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("ObjectLayerFilterJS", "ShouldCollide")
    explicit ObjectLayerFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // The fallback is false, so a filter whose callback fails lets no layer through and the query
    // finds nothing, in contrast to the contact filters below, which fall back to true.
    bool ShouldCollide(ObjectLayer layer) const override {
        return askBoolean(kClass, kNames[0], 0, {std::uint32_t(layer)}, false);
    }
};

class ObjectLayerPairFilterJSProxy final : public ObjectLayerPairFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("ObjectLayerPairFilterJS", "ShouldCollide")
    explicit ObjectLayerPairFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // The two layers go to script in the order the engine gives them. The filter has to answer the
    // same for (1, 2) and (2, 1), because the engine may ask about a pair in either order.
    bool ShouldCollide(ObjectLayer layer1, ObjectLayer layer2) const override {
        return askBoolean(kClass, kNames[0], 0, {std::uint32_t(layer1), std::uint32_t(layer2)}, false);
    }
};

class ObjectVsBroadPhaseLayerFilterJSProxy final : public ObjectVsBroadPhaseLayerFilterEm, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("ObjectVsBroadPhaseLayerFilterJS", "ShouldCollide")
    explicit ObjectVsBroadPhaseLayerFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // broadPhaseLayer is the address of the glue class's local copy, so it is good for this call
    // and no longer. The object layer is a plain number and needs no such care.
    bool shouldCollide(ObjectLayer layer, BroadPhaseLayer* broadPhaseLayer) const override {
        return askBoolean(kClass, kNames[0], 0, {std::uint32_t(layer), broadPhaseLayer}, false);
    }
};

// Each shape filter answers one of the engine's two questions; the other lets everything through.
class ShapeFilterJSProxy final : public ShapeFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("ShapeFilterJS", "ShouldCollide")
    explicit ShapeFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    bool ShouldCollide(const Shape* shape, const SubShapeID& subShape) const override {
        return askBoolean(kClass, kNames[0], 0, {shape, &subShape}, false);
    }
    // Overriding one overload would hide the other, so both are spelled out. This one asks no
    // script function: script assigned to ShapeFilterJS is asked about one shape, and a query that
    // compares two shapes passes every pair.
    bool ShouldCollide(const Shape*, const SubShapeID&, const Shape*, const SubShapeID&) const override { return true; }
};

class ShapeFilterJS2Proxy final : public ShapeFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("ShapeFilterJS2", "ShouldCollide")
    explicit ShapeFilterJS2Proxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    bool ShouldCollide(const Shape*, const SubShapeID&) const override { return true; }
    // The mirror image of ShapeFilterJS: here the question about two shapes goes to script and the
    // one about a single shape is answered with true. Both classes use the property name
    // ShouldCollide, so the class script picks decides which question it gets.
    bool ShouldCollide(const Shape* shape1, const SubShapeID& subShape1, const Shape* shape2,
                       const SubShapeID& subShape2) const override {
        return askBoolean(kClass, kNames[0], 0, {shape1, &subShape1, shape2, &subShape2}, false);
    }
};

class SimShapeFilterJSProxy final : public SimShapeFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("SimShapeFilterJS", "ShouldCollide")
    explicit SimShapeFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // A world holds at most one such filter, by pointer. It is reset to null when that pointer is
    // this object, after which the engine simulates without a shape filter.
    ~SimShapeFilterJSProxy() override {
        forEachWorld(*m_runtime, [this](PhysicsSystem& system) {
            if (system.GetSimShapeFilter() == this)
                system.SetSimShapeFilter(nullptr);
        });
    }
    bool ShouldCollide(const Body& body1, const Shape* shape1, const SubShapeID& subShape1, const Body& body2,
                       const Shape* shape2, const SubShapeID& subShape2) const override {
        // The fallback is true here: if the callback fails, the two shapes collide as they would
        // without a filter.
        return askBoolean(kClass, kNames[0], 0, {&body1, shape1, &subShape1, &body2, shape2, &subShape2}, true);
    }
};

class GroupFilterJSProxy final : public GroupFilter, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("GroupFilterJS", "CanCollide")
    explicit GroupFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // Falls back to true, as if the two groups had no filter. Group filters are reference counted
    // by the engine, which is why this proxy's record carries a refCountArena hook while most
    // others leave it null.
    bool CanCollide(const CollisionGroup& group1, const CollisionGroup& group2) const override {
        return askBoolean(kClass, kNames[0], 0, {&group1, &group2}, true);
    }
};

// The engine sizes the broad phase by the count and indexes it by the layer unchecked: a layer
// past the count the world was built with is refused, and the engine gets layer 0.
class BroadPhaseLayerInterfaceJSProxy final : public BroadPhaseLayerInterfaceEm, public ScriptCallbacks<2> {
public:
    TOVARIN_PROXY_NAMES("BroadPhaseLayerInterfaceJS", "GetNumBroadPhaseLayers", "GetBPLayer")
    explicit BroadPhaseLayerInterfaceJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // The count is remembered because bpLayer checks against it later. Script's number is
    // truncated and cut to 32 bits: 2.9 gives 2, -1 gives 4294967295, and NaN becomes the lowest
    // 64-bit integer, whose low half is 0. checkedScriptLayerCount refuses the last two. A failing
    // callback counts as 1.
    uint GetNumBroadPhaseLayers() const override {
        const double answer = askNumber(kClass, kNames[0], 0, {}, 1.0);
        const auto count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(thunks_integer(answer)));
        m_lastCount = count;
        return count;
    }
    std::uint32_t bpLayer(ObjectLayer layer) const override {
        const double answer = askNumber(kClass, kNames[1], 1, {std::uint32_t(layer)}, 0.0);
        const auto value = static_cast<std::uint32_t>(int32Answer(answer));
        // The check uses the low byte, the part the engine will get. With two layers, an answer of
        // 5 is refused, while 257 has the low byte 1 and passes. Once a callback has failed, no
        // further error is made, so the first cause is not buried under later ones.
        if ((value & 0xFFu) >= m_lastCount && !m_runtime->callbackFailed()) {
            try {
                typeError("BroadPhaseLayerInterfaceJS.GetBPLayer answered broad-phase layer " +
                          std::to_string(value & 0xFFu) + " for object layer " + std::to_string(layer) +
                          ", past the " + std::to_string(m_lastCount) + " layers of the world");
            } catch (...) {
                // The engine is on the call stack and cannot take an exception through its own
                // code, so the error is thrown and caught on the spot to get an exception object,
                // then left with the runtime. checkedScriptLayerCount shows the other half, where
                // a kept failure is rethrown outside the callback.
                m_runtime->noteCallbackFailure(std::current_exception());
            }
            return 0;
        }
        return value;
    }
    [[nodiscard]] std::uint32_t lastCount() const noexcept { return m_lastCount; }

private:
    // Truncation to 64 bits; NaN, infinities and numbers past the range give the lowest integer.
    static std::int64_t thunks_integer(double number) noexcept {
        if (!std::isfinite(number))
            return std::numeric_limits<std::int64_t>::min();
        const double t = std::trunc(number);
        // Both bounds are powers of two and exact as doubles. The upper test uses >= because 2 to
        // the 63rd is itself one past the largest 64-bit integer. Casting a number outside this
        // range would be undefined behaviour.
        if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    // Starts at 256, so until the count has been asked every low byte, 0 to 255, is accepted. It
    // is mutable because the engine's query methods are const.
    mutable std::uint32_t m_lastCount = 256;
};

class StateRecorderFilterJSProxy final : public StateRecorderFilter, public ScriptCallbacks<4> {
public:
    TOVARIN_PROXY_NAMES("StateRecorderFilterJS", "ShouldSaveBody", "ShouldSaveConstraint", "ShouldSaveContact",
                        "ShouldRestoreContact")
    explicit StateRecorderFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // All four questions fall back to true, so a failing callback leaves the recorder handling
    // everything, as it would without a filter. Leaving things out must be an explicit answer from
    // script.
    bool ShouldSaveBody(const Body& body) const override { return askBoolean(kClass, kNames[0], 0, {&body}, true); }
    bool ShouldSaveConstraint(const Constraint& constraint) const override {
        return askBoolean(kClass, kNames[1], 1, {&constraint}, true);
    }
    bool ShouldSaveContact(const BodyID& body1, const BodyID& body2) const override {
        return askBoolean(kClass, kNames[2], 2, {&body1, &body2}, true);
    }
    bool ShouldRestoreContact(const BodyID& body1, const BodyID& body2) const override {
        return askBoolean(kClass, kNames[3], 3, {&body1, &body2}, true);
    }
};

// Bytes cross through a temporary arena block, so script reads and writes them with the heap views.
class StateRecorderJSProxy final : public StateRecorderEm, public ScriptCallbacks<4> {
public:
    TOVARIN_PROXY_NAMES("StateRecorderJS", "ReadBytes", "WriteBytes", "IsEOF", "IsFailed")
    explicit StateRecorderJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // Script fills the block first and the bytes are copied to the engine afterwards. After a
    // failed callback the block may be half written, so nothing is copied and the engine's buffer
    // keeps its content; IsFailed then tells the engine to stop.
    void readBytes(void* data, std::uint32_t bytes) override {
        withBlock(bytes, [&](std::uint32_t address, void* block) {
            notify(kClass, kNames[0], 0, {std::uint32_t(address), bytes});
            if (bytes != 0 && !m_runtime->callbackFailed())
                std::memcpy(data, block, bytes);
        });
    }
    // The reverse order of readBytes: the block has to be filled before script is told about it.
    // The byte tests around memcpy also cover an empty write, where the source pointer need not be
    // valid.
    void writeBytes(const void* data, std::uint32_t bytes) override {
        withBlock(bytes, [&](std::uint32_t address, void* block) {
            if (bytes != 0)
                std::memcpy(block, data, bytes);
            notify(kClass, kNames[1], 1, {std::uint32_t(address), bytes});
        });
    }
    // A failed callback reads as a failed stream, so the engine stops reading or writing.
    bool IsEOF() const override { return askBoolean(kClass, kNames[2], 2, {}, true); }
    bool IsFailed() const override { return askBoolean(kClass, kNames[3], 3, {}, true); }

private:
    // Lends a block to one callback and takes it back afterwards, so script must copy what it
    // wants to keep. When a callback has already failed nothing is allocated or called. An
    // allocation that fails is noted like a script failure, since no exception may go out through
    // the engine.
    template <typename Use> void withBlock(std::uint32_t bytes, Use&& use) {
        if (m_runtime->callbackFailed())
            return;
        ArenaHeap::Allocation block;
        try {
            // A request for zero bytes still takes one byte, so script gets a real address
            // together with the length 0.
            block = m_runtime->arena().allocate(std::max<std::uint32_t>(bytes, 1), 16, ArenaHeap::Region::Script);
        } catch (...) {
            m_runtime->noteCallbackFailure(std::current_exception());
            return;
        }
        use(block.address, m_runtime->arenaData(block.address));
        m_runtime->arena().release(block.record, block.generation);
    }
};

class PathConstraintPathJSProxy final : public PathConstraintPathEm, public ScriptCallbacks<3> {
public:
    TOVARIN_PROXY_NAMES("PathConstraintPathJS", "GetPathMaxFraction", "GetClosestPoint", "GetPointOnPath")
    explicit PathConstraintPathJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // The fallback of 0 describes a path without length. Script's double is narrowed to float
    // here, as the engine works with floats.
    float GetPathMaxFraction() const override { return static_cast<float>(askNumber(kClass, kNames[0], 0, {}, 0.0)); }
    float closestPoint(const Vec3* position, float fractionHint) const override {
        return static_cast<float>(askNumber(kClass, kNames[1], 1, {position, fractionHint}, 0.0));
    }
    // No default is written for the output vectors: a failing callback leaves them as the engine
    // passed them.
    void pointOnPath(float fraction, Vec3* position, Vec3* tangent, Vec3* normal, Vec3* binormal) const override {
        notify(kClass, kNames[2], 2, {fraction, position, tangent, normal, binormal});
    }
};

class VehicleConstraintCallbacksJSProxy final : public VehicleConstraintCallbacksEm, public ScriptCallbacks<4> {
public:
    TOVARIN_PROXY_NAMES("VehicleConstraintCallbacksJS", "GetCombinedFriction", "OnPreStepCallback",
                        "OnPostCollideCallback", "OnPostStepCallback")
    explicit VehicleConstraintCallbacksJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    // detach runs in this class's destructor, while the object is still whole. It compares owners
    // by the VehicleConstraintCallbacksEm address, the same pointer SetVehicleConstraint stored.
    ~VehicleConstraintCallbacksJSProxy() override { detach(*m_runtime); }
    float GetCombinedFriction(unsigned wheel, TireFrictionDirection direction, float friction, const Body& body,
                              const SubShapeID& subShape) override {
        // The incoming friction is also the fallback, so a failing callback leaves that
        // coefficient as it was. The direction reaches script as a number, 0 for longitudinal and
        // 1 for lateral.
        return static_cast<float>(askNumber(kClass, kNames[0], 0,
                                            {std::uint32_t(wheel), std::uint32_t(direction), friction, &body, &subShape},
                                            friction));
    }
    void OnPreStepCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) override {
        notify(kClass, kNames[1], 1, {&vehicle, &context});
    }
    void OnPostCollideCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) override {
        notify(kClass, kNames[2], 2, {&vehicle, &context});
    }
    void OnPostStepCallback(VehicleConstraint& vehicle, const PhysicsStepListenerContext& context) override {
        notify(kClass, kNames[3], 3, {&vehicle, &context});
    }
};

class WheeledVehicleControllerCallbacksJSProxy final : public WheeledVehicleControllerCallbacksEm,
                                                       public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("WheeledVehicleControllerCallbacksJS", "OnTireMaxImpulseCallback")
    explicit WheeledVehicleControllerCallbacksJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime, true) {}
    ~WheeledVehicleControllerCallbacksJSProxy() override { detach(*m_runtime); }
    // Script's answer comes through result and not through a return value. The pointer leads to
    // the record on the stack of Tire's call operator, which was filled with the standard limits
    // before this call.
    void OnTireMaxImpulseCallback(unsigned wheel, TireMaxImpulseCallbackResult* result, float suspensionImpulse,
                                  float longitudinalFriction, float lateralFriction, float longitudinalSlip,
                                  float lateralSlip, float deltaTime) override {
        notify(kClass, kNames[0], 0,
               {std::uint32_t(wheel), result, suspensionImpulse, longitudinalFriction, lateralFriction,
                longitudinalSlip, lateralSlip, deltaTime});
    }
};

// Texts reach script as NUL-terminated arena blocks it reads with the heap views.
class AssertFailedHandlerJSProxy final : public AssertFailedHandler, public ScriptCallbacks<1> {
public:
    TOVARIN_PROXY_NAMES("AssertFailedHandlerJS", "OnAssertFailed")
    explicit AssertFailedHandlerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // Each text is copied into its own arena block with room for the closing NUL: a five-letter
    // text takes six bytes. A null text becomes an empty one, so script gets a readable address in
    // each case. Nothing is done when a callback has failed before, which also keeps one failure
    // from setting off another.
    void OnAssertFailed(const char* expression, const char* message, const char* file, unsigned line) override {
        if (m_runtime->callbackFailed())
            return;
        ArenaHeap::Allocation blocks[3];
        // Counts the blocks that are complete, and is raised after the copy. If the second
        // allocation throws, made is 1 and the clean-up loop releases just the first block,
        // leaving the unfilled entries alone.
        std::size_t made = 0;
        try {
            for (const char* text : {expression, message, file}) {
                const std::size_t length = text == nullptr ? 0 : std::strlen(text);
                blocks[made] = m_runtime->arena().allocate(length + 1, 16, ArenaHeap::Region::Script);
                auto* bytes = static_cast<char*>(m_runtime->arenaData(blocks[made].address));
                if (length != 0)
                    std::memcpy(bytes, text, length);
                bytes[length] = '\0';
                ++made;
            }
            notify(kClass, kNames[0], 0,
                   {std::uint32_t(blocks[0].address), std::uint32_t(blocks[1].address),
                    std::uint32_t(blocks[2].address), std::uint32_t(line)});
        } catch (...) {
            m_runtime->noteCallbackFailure(std::current_exception());
        }
        // Runs after success and after failure alike, so the blocks do not outlast the call on
        // either path. Script has to decode the texts during the callback.
        while (made > 0) {
            --made;
            m_runtime->arena().release(blocks[made].record, blocks[made].generation);
        }
    }
};

#undef TOVARIN_COLLECTOR_PROXY
#undef TOVARIN_PROXY_NAMES

// ---- records ----

void* sameObject(void* pointer) {
    return pointer;
}

// Any arguments are ignored.
template <typename Proxy>
js_runtime::ValueHandle constructProxy(GeneratedState& state, std::uint32_t classId, const CallFrame&) {
    EmbindRuntime& runtime = state.runtime;
    return runtime.constructOwned(classId, [&runtime](void* p) { new (p) Proxy(runtime); });
}

// Steps a vehicle constraint as one of the world's step listeners; it keeps the constraint alive.
class VehicleConstraintStepListener final : public PhysicsStepListener {
public:
    // Takes a counted reference, so dropping the script's constraint object does not leave the
    // world's listener list stepping a destroyed constraint.
    explicit VehicleConstraintStepListener(VehicleConstraint& constraint) : m_constraint(&constraint) {}
    void OnStep(const PhysicsStepListenerContext& context) override {
        // The call goes through the interface and dispatches virtually to the constraint's own
        // OnStep, so this object is just a stand-alone address that a world can hold as its
        // listener.
        static_cast<PhysicsStepListener&>(*m_constraint).OnStep(context);
    }

private:
    Ref<VehicleConstraint> m_constraint;
};

// The triangles of a shape's leaves inside a box, for drawing: the vertices in a block of the
// script-visible region, which script reads with the heap views, and one material per triangle.
class ShapeGetTriangles {
public:
    // Works in two passes: the shape is broken into its placed leaf shapes inside the box, then
    // each leaf is read out in blocks. The result is a snapshot: a later change to the shape, box
    // or scale does not reach it.
    ShapeGetTriangles(const Shape& shape, const AABox& box, Vec3Arg position, QuatArg rotation, Vec3Arg scale) {
        AllHitCollisionCollector<TransformedShapeCollector> leaves;
        shape.CollectTransformedShapes(box, position, rotation, scale, SubShapeIDCreator(), leaves, ShapeFilter());
        // Triangles per request. A leaf with more simply takes further rounds of the loop, so the
        // value affects speed and peak memory and not the result.
        constexpr int kBlock = 8096;
        std::vector<Float3> vertices;
        for (const TransformedShape& leaf : leaves.mHits) {
            Shape::GetTrianglesContext context;
            leaf.GetTrianglesStart(context, box, RVec3::sZero());
            for (;;) {
                const std::size_t done = m_materials.size();
                // Both arrays grow by a full block, receive up to that many triangles and are cut
                // back to what arrived. For a first leaf of 100 triangles: 24288 vertices of room,
                // got is 100, cut to 300 vertices and 100 materials; the next round gets 0, cuts
                // back to the same sizes and stops. The pointers are taken after the resize, which
                // may move the storage.
                vertices.resize((done + kBlock) * 3);
                m_materials.resize(done + kBlock);
                const int got = leaf.GetTrianglesNext(context, kBlock, &vertices[done * 3], &m_materials[done]);
                vertices.resize((done + std::max(got, 0)) * 3);
                m_materials.resize(done + std::max(got, 0));
                if (got <= 0)
                    break;
            }
        }
        m_materials.shrink_to_fit();
        // Vertices are gathered in a vector because the total is unknown until the end, then
        // copied once into a block of exact size. With no triangles no block is taken and the
        // destructor has nothing to release.
        if (!vertices.empty()) {
            ArenaHeap& arena = ArenaHeap::instance();
            m_vertices = arena.allocate(vertices.size() * sizeof(Float3), 16, ArenaHeap::Region::Script);
            std::memcpy(arena.data(m_vertices.address), vertices.data(), vertices.size() * sizeof(Float3));
        }
    }
    ~ShapeGetTriangles() {
        if (m_vertices.record != nullptr)
            ArenaHeap::instance().release(m_vertices.record, m_vertices.generation);
    }
    // The object owns its vertex block. A copy would hold the same record and release it a second
    // time, so copying is deleted.
    ShapeGetTriangles(const ShapeGetTriangles&) = delete;
    ShapeGetTriangles& operator=(const ShapeGetTriangles&) = delete;

    // One material is stored per triangle, so the material count is the triangle count. The vertex
    // block always holds three times as many entries.
    [[nodiscard]] std::size_t count() const noexcept { return m_materials.size(); }
    [[nodiscard]] std::uint32_t verticesAddress() const noexcept { return m_vertices.address; }
    // Unchecked: index must be below count(). The GetMaterial binding makes that test before
    // calling.
    [[nodiscard]] const PhysicsMaterial* material(std::size_t index) const noexcept { return m_materials[index]; }

private:
    ArenaHeap::Allocation m_vertices;
    std::vector<const PhysicsMaterial*> m_materials;
};

// All arguments are converted and checked before any storage is asked for, so a bad argument
// leaves nothing half built. The null test on the shape is separate because objectArgument lets
// null through, and the constructor dereferences the shape.
js_runtime::ValueHandle constructShapeGetTriangles(GeneratedState& state, std::uint32_t classId, const CallFrame& frame) {
    EmbindRuntime& runtime = state.runtime;
    const auto* shape = objectArgument<Shape>(state, frame.argument(0), runtime.classIdNamed("Shape"));
    if (shape == nullptr)
        typeError("inShape cannot be null");
    const auto& box = referenceArgument<AABox>(state, frame.argument(1), runtime.classIdNamed("AABox"), "inBox");
    const Vec3 position = vec3Argument(state, frame.argument(2), "inPositionCOM");
    const Quat rotation = quatArgument(state, frame.argument(3), "inRotation");
    const Vec3 scale = vec3Argument(state, frame.argument(4), "inScale");
    return runtime.constructOwned(
        classId, [&](void* p) { new (p) ShapeGetTriangles(*shape, box, position, rotation, scale); });
}

// The first `length` bytes of the text's UTF-8 form, the length clamped to what the text has.
js_runtime::ValueHandle constructString(GeneratedState& state, std::uint32_t classId, const CallFrame& frame) {
    const std::string text = frame.argument(0).toString();
    const double wanted = frame.argument(1).toNumber();
    // Written as !(wanted > 0) so that NaN lands on 0 together with negative numbers. The upper
    // comparison comes before the cast, since turning a huge double into an integer is undefined.
    // For a six-byte text, -1 gives 0, 2.9 gives 2 and 100 gives 6.
    const std::size_t length =
        !(wanted > 0) ? 0 : wanted >= double(text.size()) ? text.size() : static_cast<std::size_t>(wanted);
    return state.runtime.constructOwned(classId, [&](void* p) { new (p) JPH::String(text.data(), length); });
}

js_runtime::ValueHandle constructVehicleStepListener(GeneratedState& state, std::uint32_t classId,
                                                     const CallFrame& frame) {
    auto& constraint = referenceArgument<VehicleConstraint>(state, frame.argument(0),
                                                            state.runtime.classIdNamed("VehicleConstraint"),
                                                            "inConstraint");
    return state.runtime.constructOwned(classId,
                                        [&](void* p) { new (p) VehicleConstraintStepListener(constraint); });
}

// Turns a property name into its callback slot by its position in kNames. An unknown name is a
// mismatch between the registered properties and the proxy, not a mistake in script, hence
// logic_error.
template <typename Proxy> std::size_t slotOf(std::string_view property) {
    for (std::size_t i = 0; i < Proxy::Count; ++i)
        if (Proxy::kNames[i] == property)
            return i;
    throw std::logic_error("Unknown callback property");
}

template <typename Proxy> std::string receiverName() {
    return std::string(Proxy::kClass) + " receiver";
}

// Reads the function assigned to a callback property. The receiver is checked first, so a getter
// applied to some other object fails with an error naming the proxy class. setSlot follows the
// same path.
template <typename Proxy>
NativeValue getSlot(EmbindRuntime& runtime, const CallFrame& frame, std::uint32_t classId, std::string_view property) {
    return callbackReceiver<Proxy>(runtime, frame, classId, receiverName<Proxy>()).assigned(slotOf<Proxy>(property));
}

// Stores the assigned value in the property's slot. From then on the engine's calls reach the new
// function, because the proxy's methods use the slot each time and keep no copy of their own.
template <typename Proxy>
void setSlot(EmbindRuntime& runtime, const CallFrame& frame, std::uint32_t classId, std::string_view property) {
    callbackReceiver<Proxy>(runtime, frame, classId, receiverName<Proxy>())
        .assign(slotOf<Proxy>(property), frame.argument(0), frame.thisValue());
}

// Gathers what the runtime needs to create, convert, destroy and assign to one proxy class. The
// upcast to Engine is needed because a proxy has several bases: the interface the engine expects
// may lie at another address than the proxy itself. refCount stays null unless the engine counts
// references to the type.
template <typename Proxy, typename Engine> constexpr ScriptClassRecord proxyRecord(RefCountHook refCount = nullptr) {
    return ScriptClassRecord{Proxy::kClass,
                             &upcastObject<Proxy, Engine>,
                             &destroyArena<Proxy>,
                             refCount,
                             sizeof(Proxy),
                             alignof(Proxy),
                             &constructProxy<Proxy>,
                             &getSlot<Proxy>,
                             &setSlot<Proxy>};
}

// Glue classes: a proxy's upcast already reaches the engine interface, so theirs is the identity.
constexpr ScriptClassRecord glueRecord(std::string_view name) {
    return ScriptClassRecord{name, &sameObject};
}

// Lookup table for scriptClassRecord, searched by exact name. Fields left out of an entry take
// their defaults, so a class with no construct function here, such as
// TireMaxImpulseCallbackResult, gives script no constructor through this table. A new proxy needs
// its line here as well as its class.
const ScriptClassRecord kRecords[] = {
    glueRecord("SoftBodyContactListenerEm"),
    glueRecord("BodyActivationListenerEm"),
    glueRecord("CharacterContactListenerEm"),
    glueRecord("ObjectVsBroadPhaseLayerFilterEm"),
    glueRecord("BroadPhaseLayerInterfaceEm"),
    glueRecord("StateRecorderEm"),
    glueRecord("PathConstraintPathEm"),
    ScriptClassRecord{"VehicleConstraintCallbacksEm"},
    ScriptClassRecord{"WheeledVehicleControllerCallbacksEm"},
    ScriptClassRecord{"AssertFailedHandler"},
    ScriptClassRecord{"VehicleConstraintStepListener", &upcastObject<VehicleConstraintStepListener, PhysicsStepListener>,
                      &destroyArena<VehicleConstraintStepListener>, nullptr, sizeof(VehicleConstraintStepListener),
                      alignof(VehicleConstraintStepListener), &constructVehicleStepListener},
    ScriptClassRecord{"ShapeGetTriangles", nullptr, &destroyArena<ShapeGetTriangles>, nullptr,
                      sizeof(ShapeGetTriangles), alignof(ShapeGetTriangles), &constructShapeGetTriangles},
    ScriptClassRecord{"JPHString", nullptr, &destroyArena<JPH::String>, nullptr, sizeof(JPH::String),
                      alignof(JPH::String), &constructString},
    ScriptClassRecord{"TireMaxImpulseCallbackResult", nullptr, &destroyArena<TireMaxImpulseCallbackResult>, nullptr,
                      sizeof(TireMaxImpulseCallbackResult), alignof(TireMaxImpulseCallbackResult)},
    proxyRecord<SoftBodyContactListenerJSProxy, SoftBodyContactListener>(),
    proxyRecord<BodyActivationListenerJSProxy, BodyActivationListener>(),
    proxyRecord<PhysicsStepListenerJSProxy, PhysicsStepListener>(),
    proxyRecord<CharacterContactListenerJSProxy, CharacterContactListener>(),
    proxyRecord<RayCastBodyCollectorJSProxy, RayCastBodyCollector>(),
    proxyRecord<CollideShapeBodyCollectorJSProxy, CollideShapeBodyCollector>(),
    proxyRecord<CastShapeBodyCollectorJSProxy, CastShapeBodyCollector>(),
    proxyRecord<CastRayCollectorJSProxy, CastRayCollector>(),
    proxyRecord<CollidePointCollectorJSProxy, CollidePointCollector>(),
    proxyRecord<CollideShapeCollectorJSProxy, CollideShapeCollector>(),
    proxyRecord<CastShapeCollectorJSProxy, CastShapeCollector>(),
    proxyRecord<TransformedShapeCollectorJSProxy, TransformedShapeCollector>(),
    proxyRecord<ObjectLayerFilterJSProxy, ObjectLayerFilter>(),
    proxyRecord<ObjectLayerPairFilterJSProxy, ObjectLayerPairFilter>(),
    proxyRecord<ObjectVsBroadPhaseLayerFilterJSProxy, ObjectVsBroadPhaseLayerFilter>(),
    proxyRecord<ShapeFilterJSProxy, ShapeFilter>(),
    proxyRecord<ShapeFilterJS2Proxy, ShapeFilter>(),
    proxyRecord<SimShapeFilterJSProxy, SimShapeFilter>(),
    proxyRecord<GroupFilterJSProxy, GroupFilter>(&refCountArena<GroupFilterJSProxy>),
    proxyRecord<BroadPhaseLayerInterfaceJSProxy, BroadPhaseLayerInterface>(),
    proxyRecord<StateRecorderFilterJSProxy, StateRecorderFilter>(),
    proxyRecord<StateRecorderJSProxy, StateRecorder>(),
    proxyRecord<PathConstraintPathJSProxy, PathConstraintPath>(&refCountArena<PathConstraintPathJSProxy>),
    proxyRecord<VehicleConstraintCallbacksJSProxy, VehicleConstraintCallbacksEm>(),
    proxyRecord<WheeledVehicleControllerCallbacksJSProxy, WheeledVehicleControllerCallbacksEm>(),
    proxyRecord<AssertFailedHandlerJSProxy, AssertFailedHandler>(),
};

} // namespace

// The flag has to tell the truth about the pointer: a void pointer may be cast back just to the
// type it was made from, and the two filter interfaces are unrelated. The dynamic_cast then tells
// a script filter from a native one. A null filter gives false.
bool isScriptLayerPairFilter(const void* filter, bool broadPhase) noexcept {
    if (broadPhase)
        return dynamic_cast<const ObjectVsBroadPhaseLayerFilterJSProxy*>(
                   static_cast<const ObjectVsBroadPhaseLayerFilter*>(filter)) != nullptr;
    return dynamic_cast<const ObjectLayerPairFilterJSProxy*>(static_cast<const ObjectLayerPairFilter*>(filter)) !=
           nullptr;
}

// The result points into a static table and stays valid for the whole run. An unknown name gives
// null, which the caller has to test.
const ScriptClassRecord* scriptClassRecord(std::string_view name) noexcept {
    for (const ScriptClassRecord& record : kRecords)
        if (record.name == name)
            return &record;
    return nullptr;
}

// Asks for the number of layers when a world is being made. Besides checking the answer, the call
// through the proxy stores it in m_lastCount, which later layer answers are measured against, so
// it must come before the engine asks for layers. An interface that is not script-made is returned
// as it answers.
std::uint32_t checkedScriptLayerCount(JPH::BroadPhaseLayerInterface& layers) {
    auto* script = dynamic_cast<BroadPhaseLayerInterfaceJSProxy*>(&layers);
    if (script == nullptr)
        return layers.GetNumBroadPhaseLayers();
    const std::uint32_t count = script->GetNumBroadPhaseLayers();
    // Has to come before the range test. A failed callback answers 1, which is within range, and
    // the world would be built with a single layer while the real error went unseen.
    script->runtime().rethrowCallbackFailure();
    // One byte numbers the layers, which gives the limit of 256. Negative, infinite and NaN
    // answers have been turned into 0 or a large number by now, so -1 arrives as 4294967295 and is
    // refused here.
    if (count == 0 || count > 256)
        throw std::invalid_argument("BroadPhaseLayerInterfaceJS.GetNumBroadPhaseLayers answered " +
                                    std::to_string(count) + "; a world has 1 to 256 broad-phase layers");
    return count;
}

// Has to accompany the end of a system. The book knows systems by address, and a new system
// created at the same address would otherwise start with the old one's listeners listed as its
// own. Forgetting a system that was not listed does nothing.
void forgetStepListeners(const JPH::PhysicsSystem& system) noexcept {
    StepListenerBook& book = stepListenerBook();
    const std::lock_guard lock(book.mutex);
    book.added.erase(&system);
}

// Counts additions, not distinct listeners: one listener added twice gives 2. The lookup uses find
// and not operator[], so asking does not create an entry.
std::size_t addedStepListeners(const JPH::PhysicsSystem& system) noexcept {
    StepListenerBook& book = stepListenerBook();
    const std::lock_guard lock(book.mutex);
    const auto found = book.added.find(&system);
    return found == book.added.end() ? 0 : found->second.size();
}

// Adds the members that need hand-written code to classes that already exist, so the classes must
// be registered before this runs. The closures keep the bare state pointer and class ids looked up
// once here; the state has to outlive the members that use it.
void installScriptProxyMembers(const std::shared_ptr<GeneratedState>& shared) {
    GeneratedState* state = shared.get();
    EmbindRuntime& runtime = state->runtime;
    const auto idOf = [&](std::string_view name) {
        const std::uint32_t id = runtime.classIdNamed(name);
        // An id of 0 means the name is unknown. Stopping here reports a missing class at start-up
        // instead of as a puzzling receiver error on the first call.
        if (id == 0)
            throw std::logic_error("Script proxy class is not registered");
        return id;
    };
    const std::uint32_t vehicleId = idOf("VehicleConstraint"), controllerId = idOf("WheeledVehicleController");
    // Numbers only: a forged one cannot steer native code. Body ids and body pointers stay out.
    for (const std::string_view plain : {"Vec3MemRef", "QuatMemRef", "Mat44MemRef", "FloatMemRef", "Uint8MemRef", "UintMemRef"})
        runtime.registerPlainMemoryClass(idOf(plain));
    {
        const std::uint32_t id = idOf("VehicleConstraintCallbacksEm");
        ClassBuilder::extend(shared, id).method("SetVehicleConstraint", 1, [state, id, vehicleId](const CallFrame& f) {
            // The receiver is taken as the Em base and not as the JS proxy. Its address is the one
            // stored in the callables, and therefore the one detach compares with.
            auto& self = receiver<VehicleConstraintCallbacksEm>(*state, f, id, "VehicleConstraintCallbacksEm");
            self.SetVehicleConstraint(
                referenceArgument<VehicleConstraint>(*state, f.argument(0), vehicleId, "inConstraint"));
            return NativeValue();
        });
    }
    {
        const std::uint32_t id = idOf("WheeledVehicleControllerCallbacksEm");
        ClassBuilder::extend(shared, id).method(
            "SetWheeledVehicleController", 1, [state, id, controllerId](const CallFrame& f) {
                auto& self =
                    receiver<WheeledVehicleControllerCallbacksEm>(*state, f, id, "WheeledVehicleControllerCallbacksEm");
                self.SetWheeledVehicleController(
                    referenceArgument<WheeledVehicleController>(*state, f.argument(0), controllerId, "inController"));
                return NativeValue();
            });
    }
    {
        const std::uint32_t id = idOf("ShapeGetTriangles"), materialId = idOf("PhysicsMaterial");
        ClassBuilder c = ClassBuilder::extend(shared, id);
        const auto self = [state, id](const CallFrame& f) -> ShapeGetTriangles& {
            return receiver<ShapeGetTriangles>(*state, f, id, "ShapeGetTriangles");
        };
        c.method("GetNumTriangles", 0, [self](const CallFrame& f) { return NativeValue(double(self(f).count())); });
        c.method("GetVerticesSize", 0, [self](const CallFrame& f) {
            // Size in bytes, not a count of vertices: 100 triangles have 300 vertices of 12 bytes
            // each, which gives 3600. Script uses it with GetVerticesData to lay a view over the
            // block, and that view is good while this object lives.
            return NativeValue(double(self(f).count() * 3 * sizeof(Float3)));
        });
        c.method("GetVerticesData", 0,
                 [self](const CallFrame& f) { return NativeValue(double(self(f).verticesAddress())); });
        // The material array is not read past its end.
        c.method("GetMaterial", 1, [self, state, materialId](const CallFrame& f) {
            ShapeGetTriangles& triangles = self(f);
            // Truncated towards zero, so 2.9 reads material 2 and -0.5 reads material 0. The test
            // is phrased as a negation so that NaN, for which each comparison is false, is refused
            // along with negative and too large indices.
            const double index = std::trunc(f.argument(0).toNumber());
            if (!(index >= 0 && index < double(triangles.count())))
                throw js_runtime::NativeError(js_runtime::NativeErrorKind::RangeError,
                                              "ShapeGetTriangles.GetMaterial index is outside the triangles");
            // Borrowed, because the material belongs to the shape: letting go of the script object
            // must not free it. The const_cast is there for wrapNative, which takes a pointer to
            // non-const.
            return NativeValue(state->runtime.wrapNative(
                materialId, const_cast<PhysicsMaterial*>(triangles.material(std::size_t(index))), Ownership::Borrowed));
        });
    }
    {
        // A constant of the library: read off the prototype, no object needed.
        ClassBuilder::extend(shared, idOf("HeightFieldShapeConstantValues"))
            .attribute("cNoCollisionValue",
                       [](const CallFrame&) { return NativeValue(double(HeightFieldShapeConstants::cNoCollisionValue)); },
                       nullptr);
    }
    {
        const std::uint32_t id = idOf("TireMaxImpulseCallbackResult");
        ClassBuilder c = ClassBuilder::extend(shared, id);
        // Makes one read-write attribute per float. The helper itself captures by reference and is
        // used up within this block, while the getter and setter outlive it and so capture the
        // state, id and member pointer by value.
        const auto field = [&](std::string_view name, float TireMaxImpulseCallbackResult::*member) {
            c.attribute(
                name,
                [state, id, member](const CallFrame& f) {
                    auto& self = receiver<TireMaxImpulseCallbackResult>(*state, f, id, "TireMaxImpulseCallbackResult");
                    return NativeValue(double(self.*member));
                },
                [state, id, member](const CallFrame& f) {
                    auto& self = receiver<TireMaxImpulseCallbackResult>(*state, f, id, "TireMaxImpulseCallbackResult");
                    // Script numbers are doubles and are rounded to float, so reading 0.1 back
                    // gives a slightly different number. During a tyre callback this writes into
                    // the record that Tire reads as soon as script returns.
                    self.*member = static_cast<float>(f.argument(0).toNumber());
                    return NativeValue();
                });
        };
        field("mLongitudinalImpulse", &TireMaxImpulseCallbackResult::mLongitudinalImpulse);
        field("mLateralImpulse", &TireMaxImpulseCallbackResult::mLateralImpulse);
    }
    {
        const std::uint32_t id = idOf("JoltSettings"), handlerId = idOf("AssertFailedHandler");
        ClassBuilder::extend(shared, id).attribute(
            "mAssertFailedHandler",
            [state, id, handlerId](const CallFrame& f) {
                auto& self = receiver<JoltSettings>(*state, f, id, "JoltSettings");
                // Gives script the handler as a borrowed object of the interface class, so
                // dropping that wrapper does not destroy the handler.
                return NativeValue(state->runtime.wrapNative(handlerId, self.mAssertFailedHandler, Ownership::Borrowed));
            },
            [state, id, handlerId](const CallFrame& f) {
                auto& self = receiver<JoltSettings>(*state, f, id, "JoltSettings");
                // Passing null takes the handler off, as objectArgument turns null into a null
                // pointer instead of an error. A value of another class does not get this far.
                self.mAssertFailedHandler = objectArgument<AssertFailedHandler>(*state, f.argument(0), handlerId);
                return NativeValue();
            });
    }
    {
        // The engine corrupts its listener list when asked to remove one it does not hold.
        const std::uint32_t id = idOf("PhysicsSystem"), listenerId = idOf("PhysicsStepListener");
        ClassBuilder system = ClassBuilder::extend(shared, id);
        system.method("AddStepListener", 1, [state, id, listenerId](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, id, "PhysicsSystem");
            auto& listener = referenceArgument<PhysicsStepListener>(*state, f.argument(0), listenerId, "inListener");
            {
                StepListenerBook& book = stepListenerBook();
                const std::lock_guard lock(book.mutex);
                // Entered in the book on every call, repeats included, so the book and the
                // engine's list hold the listener equally often. The inner block ends the lock
                // before the engine is called.
                book.added[&self].push_back(&listener);
            }
            self.AddStepListener(&listener);
            return NativeValue();
        });
        system.method("RemoveStepListener", 1, [state, id, listenerId](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, id, "PhysicsSystem");
            auto& listener = referenceArgument<PhysicsStepListener>(*state, f.argument(0), listenerId, "inListener");
            {
                StepListenerBook& book = stepListenerBook();
                const std::lock_guard lock(book.mutex);
                auto& listeners = book.added[&self];
                // One call takes out one entry, matching the single engine removal below. A
                // listener added twice can be removed twice, and the third attempt finds nothing
                // and throws before the engine is reached; the lock guard gives the mutex back on
                // that path too.
                const auto found = std::find(listeners.begin(), listeners.end(), &listener);
                if (found == listeners.end())
                    typeError("inListener is not a step listener of this PhysicsSystem");
                listeners.erase(found);
            }
            self.RemoveStepListener(&listener);
            return NativeValue();
        });
    }
}

} // namespace tovarin::jolt_binding::detail
