/*
 * Builds the guest-side Crowd object and its agent objects over Detour's dtCrowd. constructCrowd
 * checks the options, allocates the crowd into a shared CrowdRec and installs methods whose
 * closures hold that record; addAgent then wraps a slot of the crowd's agent table through
 * makeCrowdAgent. Agent objects carry only the record and a slot index, so a call finds its
 * dtCrowdAgent again instead of keeping a pointer. Reading guest values can run script that
 * destroys the crowd, so liveness is checked again after such reads and before the crowd is
 * touched. Radius and query range are bounded when parameters are stored as a set and once more
 * before the crowd is stepped.
 */
#include "RecastBindingInternal.h"

namespace tovarin::recast_binding::recast_detail {

// ---------------------------------------------------------------------------------------------
// Crowd agents

// The crowd's proximity grid, of cells 3 × maxAgentRadius wide, is walked cell by cell over each
// agent's radius and collision query range; so is the navigation mesh, tile by tile, over the
// placement extents of 2 × maxAgentRadius. The library bounds neither walk (a radius of 10^9 is
// 10^17 cells), so spans are limited to this many cells or tiles per axis.
constexpr double kMaxCrowdSpanCells = 256;

std::string plainNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// AD-HOC: the package's build runs such an agent for ever; here it is refused with a RangeError.
void requireBoundedAgentParams(const CrowdRec& rec, const dtCrowdAgentParams& params) {
    const double cell = 3.0 * static_cast<double>(rec.maxAgentRadius);
    if (!(cell > 0)) return; // a grid of no size: every agent falls into one cell
    const double reach = std::max(static_cast<double>(params.radius), static_cast<double>(params.collisionQueryRange));
    // The walk covers the reach on both sides of the agent, hence the factor 2. With
    // maxAgentRadius 0.5 a cell is 1.5 wide, so a reach of 192 gives 2 × 192 / 1.5 = 256 and is
    // the largest accepted. Both inputs are tested for finiteness separately because std::max can
    // drop a NaN.
    if (std::isfinite(params.radius) && std::isfinite(params.collisionQueryRange) && 2 * reach / cell <= kMaxCrowdSpanCells)
        return;
    throw NativeError(NativeErrorKind::RangeError,
                      "recast-navigation: an agent's radius (" + plainNumber(params.radius) +
                          ") and collision query range (" + plainNumber(params.collisionQueryRange) +
                          ") must be finite and span at most 256 cells of the crowd's grid (cells of 3 × maxAgentRadius = " +
                          plainNumber(cell) + ")");
}

// Needed although parameter sets are checked on their way in: the radius and collisionQueryRange
// accessors of an agent object write straight into the slot without a check. updateCrowd calls
// this before it steps. getAgentCount is the size of the table, not the number of agents in use,
// so inactive slots are skipped.
void requireBoundedAgents(const CrowdRec& rec) {
    for (int i = 0; i < rec.crowd->getAgentCount(); ++i) {
        const dtCrowdAgent* agent = rec.crowd->getAgent(i);
        if (agent != nullptr && agent->active) requireBoundedAgentParams(rec, agent->params);
    }
}


// Fallbacks for fields the guest leaves out. addAgent and setParameters use these initial values;
// updateParameters overwrites them with the agent's current ones first. Numbers are held as
// doubles and narrowed only when readAgentParams stores them.
struct CrowdAgentParamsDefaults {
    double radius = 0.5, height = 1, maxAcceleration = 20, maxSpeed = 6, collisionQueryRange = 2.5,
           pathOptimizationRange = 0, separationWeight = 0, updateFlags = 7, obstacleAvoidanceType = 0,
           queryFilterType = 0;
    std::int32_t userData = 0;
};

// The guest's userData travels beside the library struct as an integer, since
// dtCrowdAgentParams::userData is a pointer and stays null here. Callers store the integer in
// CrowdRec::agentUserData under the slot index.
struct AgentParams {
    dtCrowdAgentParams params{};
    std::int32_t userData = 0;
};

// The order is a contract: entry i must name the field that floatParam(p, i) returns, and the
// arrays in readAgentParams and updateParameters follow it too. Index 4, for example, is
// collisionQueryRange in all of them. A new field has to be added at the same place in each, and
// the literal loop bounds of 7 raised.
constexpr std::array<const char*, 7> kFloatParams = {"radius", "height", "maxAcceleration", "maxSpeed",
                                                     "collisionQueryRange", "pathOptimizationRange",
                                                     "separationWeight"};
// Bound by index to byteParam in the same way, with loop bounds of 3.
constexpr std::array<const char*, 3> kByteParams = {"updateFlags", "obstacleAvoidanceType", "queryFilterType"};

// The array is local but holds pointers into p, so the returned reference stays valid as long as p
// does. The index is not checked; i must be below 7.
float& floatParam(dtCrowdAgentParams& p, std::size_t i) {
    float* fields[] = {&p.radius, &p.height, &p.maxAcceleration, &p.maxSpeed, &p.collisionQueryRange,
                       &p.pathOptimizationRange, &p.separationWeight};
    return *fields[i];
}
unsigned char& byteParam(dtCrowdAgentParams& p, std::size_t i) {
    unsigned char* fields[] = {&p.updateFlags, &p.obstacleAvoidanceType, &p.queryFilterType};
    return *fields[i];
}

// Merges a guest options object over the defaults d. The result is complete even without a source,
// because the defaults are written first. Property reads may run guest script, so a caller must
// check that the crowd is still live before it uses the result.
AgentParams readAgentParams(Realm& realm, const GuestIntrinsics& intrinsics, const std::optional<ValueView>& source,
                            const CrowdAgentParamsDefaults& d) {
    const double floats[7] = {d.radius, d.height, d.maxAcceleration, d.maxSpeed, d.collisionQueryRange,
                              d.pathOptimizationRange, d.separationWeight};
    const double bytes[3] = {d.updateFlags, d.obstacleAvoidanceType, d.queryFilterType};
    AgentParams out;
    out.params.userData = nullptr;
    out.userData = d.userData;
    for (std::size_t i = 0; i < 7; ++i) floatParam(out.params, i) = narrow(floats[i]);
    for (std::size_t i = 0; i < 3; ++i) byteParam(out.params, i) = byteOf(bytes[i]);
    if (!source) return out;
    for (std::size_t i = 0; i < 7; ++i)
        floatParam(out.params, i) = narrow(numberField(realm, *source, kFloatParams[i], floats[i]));
    for (std::size_t i = 0; i < 3; ++i)
        byteParam(out.params, i) = byteOf(numberField(realm, *source, kByteParams[i], bytes[i]));
    ScopedValue userData = readProperty(realm, *source, "userData");
    if (userData.view().kind() != ValueKind::Undefined) {
        out.userData = readUserDataAssignment(realm, intrinsics, userData.view());
    } else {
        // An undefined userData has two meanings. If the object has its own enumerable userData
        // property, the value was given explicitly and becomes 0; if there is none, the default
        // stays. For an agent whose userData is 5, updateParameters({}) keeps 5 and
        // updateParameters({userData: undefined}) stores 0.
        const ValueHandle handle = source->root();
        for (const std::string& name : realm.ownEnumerablePropertyNames(handle)) {
            if (name == "userData") {
                out.userData = 0;
                break;
            }
        }
    }
    return out;
}

// Common entry to a slot: it throws if the crowd is not live or the library knows no such index,
// so callers need no null test. The pointer leads into the crowd's own table and must not be kept
// across anything that can run guest script.
dtCrowdAgent* editableAgent(const CrowdRec& rec, std::int32_t index) {
    rec.requireLive();
    dtCrowdAgent* agent = rec.crowd->getEditableAgent(index);
    if (!agent)
        throwRangeError("recast-navigation: agent index " + std::to_string(index) + " is not a live crowd agent");
    return agent;
}

// A slot without an entry reads as 0, the same value CrowdAgentParamsDefaults starts with.
std::int32_t userDataOf(const CrowdRec& rec, std::int32_t index) {
    const auto found = rec.agentUserData.find(index);
    return found == rec.agentUserData.end() ? 0 : found->second;
}

// Purely diagnostic: it reads the property's descriptor back through the guest's own
// getOwnPropertyDescriptor and logs an error if the property or its setter is absent. It neither
// repairs nor throws for what it finds, so building the agent goes on.
void verifyWritableAccessor(Realm& realm, ProviderState& state, const ValueHandle& agent, const char* name) {
    const spdlog::source_loc where{__FILE__, __LINE__, "verifyWritableAccessor"};
    const NativeValue arguments[] = {NativeValue(agent), NativeValue(name)};
    const ValueHandle descriptor = realm.call(*state.getOwnPropertyDescriptor, arguments);
    if (realm.kind(descriptor) != ValueKind::Object) {
        spdlog::default_logger_raw()->log(
            where, spdlog::level::err,
            "recast-navigation provider: property '{}' vanished after it was defined — the guest will see a missing "
            "property where the package has an accessor",
            name);
        return;
    }
    if (realm.kind(realm.property(descriptor, "set")) == ValueKind::Function) return;
    const bool getter = realm.kind(realm.property(descriptor, "get")) == ValueKind::Function;
    spdlog::default_logger_raw()->log(
        where, spdlog::level::err,
        "recast-navigation provider: property '{}' installed WITHOUT its setter (getter present={}, realm termination "
        "requested={}) — guest code assigning it will die with \"Cannot assign to property '{}' which has only a "
        "getter\". This is a HOST seam failure, not a package divergence: Realm::defineAccessorProperty installs the "
        "getter unconditionally but the setter only `if (setter.valid())`, and ValueHandle::valid() reports false for "
        "every handle in the realm once requestTermination has closed the completion port. If termination was "
        "requested, look upstream for what killed the session — this agent is a casualty, not the cause",
        name, getter ? "true" : "false", realm.terminationRequested() ? "true" : "false", name);
}

// Returns a snapshot made of plain data properties: assigning to a field of the result does not
// change the agent, unlike assigning to the accessors that makeCrowdAgent installs. The slot is
// looked up first, so a dead crowd throws before an object is created.
ValueHandle makeParametersObject(Realm& realm, ProviderState& state, const CrowdRec& rec, std::int32_t index) {
    dtCrowdAgent* agent = editableAgent(rec, index);
    ValueHandle out = realm.createObject();
    for (std::size_t i = 0; i < 7; ++i)
        realm.setProperty(out, kFloatParams[i], NativeValue(static_cast<double>(floatParam(agent->params, i))));
    for (std::size_t i = 0; i < 3; ++i)
        realm.setProperty(out, kByteParams[i], NativeValue(static_cast<double>(byteParam(agent->params, i))));
    realm.setProperty(out, "userData", NativeValue(userDataPointer(realm, state, userDataOf(rec, index))));
    return out;
}

// The closures capture the shared record by value, which keeps the CrowdRec itself in memory while
// the agent object exists, even after destroy. That does not keep the crowd usable, so the
// closures still check liveness when called.
ValueHandle makeCrowdAgent(Realm& realm, const State& state, const CrowdPtr& rec, std::int32_t index) {
    ValueHandle agent = realm.createObject();
    // removeAgent reads this property when it is handed an agent object instead of a number.
    realm.defineDataProperty(agent, AgentIndexProperty, NativeValue(static_cast<double>(index)), {true, true, true});
    // Starts at the agent's simulated position. From then on it is ordinary guest data:
    // updateCrowd blends it towards npos and teleport moves it at once.
    realm.setProperty(agent, "interpolatedPosition", NativeValue(makeVec3(realm, *state, editableAgent(*rec, index)->npos)));

    // The float and byte members of one accessor family: a getter and setter over the slot's field.
    auto installAccessor = [&](const std::string& name, auto field, auto store) {
        ValueHandle getter = realm.createFunction(name, 0, [rec, index, field](const CallFrame&) {
            return NativeValue(static_cast<double>(field(editableAgent(*rec, index)->params)));
        });
        ValueHandle setter = realm.createFunction(name, 1, [rec, index, field, store](const CallFrame& f) {
            // Conversion comes before the slot lookup because toNumber can call a guest valueOf,
            // which might destroy the crowd. Looking the slot up afterwards makes that case throw
            // instead of writing through a stale pointer.
            const double value = f.argument(0).toNumber();
            field(editableAgent(*rec, index)->params) = store(value);
            return NativeValue();
        });
        realm.defineAccessorProperty(agent, realm.intern(name), getter, setter, {true, true, false});
    };
    for (std::size_t i = 0; i < kFloatParams.size(); ++i)
        installAccessor(kFloatParams[i], [i](dtCrowdAgentParams& p) -> float& { return floatParam(p, i); }, narrow);
    for (std::size_t i = 0; i < kByteParams.size(); ++i)
        installAccessor(kByteParams[i], [i](dtCrowdAgentParams& p) -> unsigned char& { return byteParam(p, i); }, byteOf);
    // userData needs its own accessor pair because it lives in the record's agentUserData table
    // and not in the library's params, which the shared installer reads and writes.
    ValueHandle userGetter = realm.createFunction("userData", 0, [state, rec, index](const CallFrame& f) {
        rec->requireLive();
        return NativeValue(userDataPointer(*f.realm(), *state, userDataOf(*rec, index)));
    });
    ValueHandle userSetter = realm.createFunction("userData", 1, [state, rec, index](const CallFrame& f) {
        rec->requireLive();
        const std::int32_t value = readUserDataAssignment(*f.realm(), state->intrinsics, f.argument(0));
        rec->agentUserData[index] = value;
        return NativeValue();
    });
    realm.defineAccessorProperty(agent, realm.intern("userData"), userGetter, userSetter, {true, true, false});
    if (state->getOwnPropertyDescriptor) verifyWritableAccessor(realm, *state, agent, "userData");

    installMethod(realm, agent, "requestMoveTarget", 1, [rec, index](const CallFrame& f) {
        rec->requireLive();
        if (f.size() == 0) throwTypeError("recast-navigation: requestMoveTarget requires a position");
        const Vec3 position = readVec3(*f.realm(), *rec->provider, f.argument(0));
        // Second check: reading the position's components may have run script that destroyed the
        // crowd since the first one.
        rec->requireLive();
        // Half extents of 1 search a box reaching 1 unit from the position along each axis, using
        // a default filter and not the one selected by the agent's queryFilterType. If no polygon
        // lies in the box, ref stays 0 and the crowd's requestMoveTarget returns false.
        const float halfExtents[3] = {1, 1, 1};
        const dtQueryFilter filter;
        dtPolyRef ref = 0;
        float nearest[3] = {0, 0, 0};
        bool over = false;
        (void)rec->crowd->getNavMeshQuery()->findNearestPoly(position.data(), halfExtents, &filter, &ref, nearest,
                                                             &over);
        return NativeValue(rec->crowd->requestMoveTarget(index, ref, nearest));
    });
    installMethod(realm, agent, "requestMoveVelocity", 1, [rec, index](const CallFrame& f) {
        rec->requireLive();
        const Vec3 velocity = readVec3(*f.realm(), *rec->provider, f.argument(0));
        rec->requireLive();
        return NativeValue(rec->crowd->requestMoveVelocity(index, velocity.data()));
    });
    installMethod(realm, agent, "resetMoveTarget", 0, [rec, index](const CallFrame&) {
        rec->requireLive();
        return NativeValue(rec->crowd->resetMoveTarget(index));
    });
    // Puts the agent in the state of one just placed: new corridor, no neighbours, no target and
    // no velocity. State left from the old place would otherwise steer it at the new one. A move
    // target has to be requested again afterwards.
    installMethod(realm, agent, "teleport", 1, [rec, index](const CallFrame& f) {
        Realm& r = *f.realm();
        const Vec3 position = readVec3(r, *rec->provider, f.argument(0));
        rec->requireLive();
        const float halfExtents[3] = {1, 1, 1};
        const dtQueryFilter filter;
        dtPolyRef ref = 0;
        (void)rec->crowd->getNavMeshQuery()->findNearestPoly(position.data(), halfExtents, &filter, &ref, nullptr);
        dtCrowdAgent* a = editableAgent(*rec, index);
        a->corridor.reset(ref, position.data());
        a->boundary.reset();
        a->topologyOptTime = 0;
        a->targetReplanTime = 0;
        dtVset(a->dvel, 0, 0, 0);
        dtVset(a->nvel, 0, 0, 0);
        dtVset(a->vel, 0, 0, 0);
        a->partial = false;
        dtVcopy(a->npos, position.data());
        a->nneis = 0;
        a->desiredSpeed = 0;
        a->targetState = DT_CROWDAGENT_TARGET_NONE;
        // With no polygon within reach there is nothing to walk on, so the agent is marked
        // invalid; the crowd steers only agents in the walking state.
        a->state = ref ? DT_CROWDAGENT_STATE_WALKING : DT_CROWDAGENT_STATE_INVALID;
        // The displayed position jumps along with the agent; otherwise updateCrowd would blend it
        // across from the old place. This comes last because the property accesses may run script,
        // and the slot is not used after them.
        ScopedValue interpolated = readProperty(r, f.thisValue(), "interpolatedPosition");
        if (interpolated.view().kind() == ValueKind::Object) {
            const ValueHandle target = interpolated.view().root();
            r.setProperty(target, "x", NativeValue(static_cast<double>(position.x)));
            r.setProperty(target, "y", NativeValue(static_cast<double>(position.y)));
            r.setProperty(target, "z", NativeValue(static_cast<double>(position.z)));
        }
        return NativeValue();
    });
    auto vectorMethod = [&](const char* name, int which) {
        installMethod(realm, agent, name, 0, [rec, index, which](const CallFrame& f) {
            const dtCrowdAgent* a = editableAgent(*rec, index);
            // Numbers 0 to 4 select a field of their own and anything else selects cornerVerts,
            // whose first three floats are the first corner of the path ahead.
            const float* v = which == 0   ? a->npos
                             : which == 1 ? a->vel
                             : which == 2 ? a->dvel
                             : which == 3 ? a->nvel
                             : which == 4 ? a->targetPos
                                          : a->cornerVerts;
            return NativeValue(makeVec3(*f.realm(), *rec->provider, v));
        });
    };
    vectorMethod("position", 0);
    vectorMethod("velocity", 1);
    vectorMethod("desiredVelocity", 2);
    vectorMethod("desiredVelocityObstacleAdjusted", 3);
    vectorMethod("target", 4);
    vectorMethod("nextTargetInPath", 5);
    installMethod(realm, agent, "state", 0, [rec, index](const CallFrame&) {
        return NativeValue(static_cast<double>(editableAgent(*rec, index)->state));
    });
    installMethod(realm, agent, "corners", 0, [rec, index](const CallFrame& f) {
        const dtCrowdAgent* a = editableAgent(*rec, index);
        Realm& r = *f.realm();
        const int count = std::max(0, a->ncorners);
        ValueHandle array = r.createArray(static_cast<unsigned long>(count));
        // cornerVerts packs x, y, z triples, so corner 2 starts at float 6.
        for (int i = 0; i < count; ++i)
            r.setArrayElement(array, static_cast<unsigned long>(i), NativeValue(makeVec3(r, *rec->provider, &a->cornerVerts[3 * i])));
        return NativeValue(array);
    });
    installMethod(realm, agent, "parameters", 0, [state, rec, index](const CallFrame& f) {
        return NativeValue(makeParametersObject(*f.realm(), *state, *rec, index));
    });
    // Partial update: the agent's current values serve as the defaults, so omitted fields keep
    // them. For an agent with maxSpeed 3, updateParameters({radius: 1}) leaves 3, while
    // setParameters({radius: 1}) goes back to 6.
    installMethod(realm, agent, "updateParameters", 1, [state, rec, index](const CallFrame& f) {
        dtCrowdAgent* a = editableAgent(*rec, index);
        CrowdAgentParamsDefaults current;
        double* floats[] = {&current.radius, &current.height, &current.maxAcceleration, &current.maxSpeed,
                            &current.collisionQueryRange, &current.pathOptimizationRange, &current.separationWeight};
        double* bytes[] = {&current.updateFlags, &current.obstacleAvoidanceType, &current.queryFilterType};
        for (std::size_t i = 0; i < 7; ++i) *floats[i] = floatParam(a->params, i);
        for (std::size_t i = 0; i < 3; ++i) *bytes[i] = byteParam(a->params, i);
        current.userData = userDataOf(*rec, index);
        const AgentParams params = readAgentParams(*f.realm(), state->intrinsics, optionsAt(f, 0), current);
        rec->requireLive();
        // Checked before anything is written, so a refused set leaves both the slot and the
        // userData entry as they were.
        requireBoundedAgentParams(*rec, params.params);
        rec->crowd->updateAgentParameters(index, &params.params);
        rec->agentUserData[index] = params.userData;
        return NativeValue();
    });
    // Full replacement: an omitted field falls back to the initial values of
    // CrowdAgentParamsDefaults, userData included, whatever the agent had before.
    installMethod(realm, agent, "setParameters", 1, [state, rec, index](const CallFrame& f) {
        const AgentParams params = readAgentParams(*f.realm(), state->intrinsics, optionsAt(f, 0), {});
        rec->requireLive();
        requireBoundedAgentParams(*rec, params.params);
        rec->crowd->updateAgentParameters(index, &params.params);
        rec->agentUserData[index] = params.userData;
        return NativeValue();
    });
    installMethod(realm, agent, "overOffMeshConnection", 0, [rec, index](const CallFrame&) {
        const dtCrowdAgent* a = editableAgent(*rec, index);
        if (a->ncorners <= 0) return NativeValue(false);
        // Only the last known corner is examined, since it is the one that can be the entry to an
        // off-mesh connection.
        if (!(a->cornerFlags[a->ncorners - 1] & DT_STRAIGHTPATH_OFFMESH_CONNECTION)) return NativeValue(false);
        const float* last = &a->cornerVerts[(a->ncorners - 1) * 3];
        const float trigger = a->params.radius * 2.25f;
        const float dx = last[0] - a->npos[0];
        const float dz = last[2] - a->npos[2];
        // Compares squared horizontal distances, ignoring height and avoiding a square root. With
        // radius 0.5 the trigger is 1.125, squared about 1.266: an offset of dx 1, dz 0.5 gives
        // 1.25 and is true, dx 1, dz 0.6 gives 1.36 and is false.
        return NativeValue(trigger * trigger > dx * dx + dz * dz);
    });
    return agent;
}

// ---------------------------------------------------------------------------------------------
// Crowd

void updateCrowd(const CrowdPtr& rec, const CallFrame& f) {
    Realm& realm = *f.realm();
    const float dt = narrow(f.argument(0).toNumber());
    if (f.size() <= 1 || isNullish(f.argument(1).kind())) {
        rec->requireLive();
        requireBoundedAgents(*rec);
        rec->crowd->update(dt, nullptr);
        return;
    }
    double maxSteps = 10;
    if (f.size() > 2 && !isNullish(f.argument(2).kind())) maxSteps = f.argument(2).toNumber();
    const double elapsed = f.argument(1).toNumber();
    rec->updateAccumulator += elapsed;
    const double step = static_cast<double>(dt);
    // Checked after the last argument conversion, because toNumber can run guest script.
    rec->requireLive();
    requireBoundedAgents(*rec);
    int steps = 0;
    // With dt 0.25, an empty accumulator and 0.625 elapsed, two steps run and 0.125 remains.
    // maxSteps caps the work after a long pause, and the time not simulated stays in the
    // accumulator for later calls. The cap is also what ends the loop when dt is 0, as subtracting
    // 0 makes no progress.
    while (rec->updateAccumulator >= step && maxSteps > steps) {
        rec->crowd->update(dt, nullptr);
        rec->updateAccumulator -= step;
        ++steps;
    }
    // The share of a step still waiting, 0.125 / 0.25 = 0.5 in the example above. fmod is needed
    // because the accumulator can hold several steps when maxSteps ended the loop; a dt of 0 is
    // kept out of the division, which would give NaN.
    const double t = dt == 0.f ? 0.0 : std::fmod(rec->updateAccumulator, step) / step;

    // Script run by the property accesses may remove agents or destroy the crowd: walk a copy of
    // the table and look each slot up again.
    std::vector<std::pair<std::int32_t, ValueHandle>> agents(rec->agentObjects.begin(), rec->agentObjects.end());
    for (const auto& [index, object] : agents) {
        if (rec->destroyed || !rec->crowd || rec->navMeshRec->destroyed) return;
        if (!rec->crowd->getEditableAgent(index)) continue;
        ValueHandle interpolated = realm.property(object, "interpolatedPosition");
        if (realm.kind(interpolated) != ValueKind::Object) continue;
        const double ox = realm.toNumber(realm.property(interpolated, "x"));
        const double oy = realm.toNumber(realm.property(interpolated, "y"));
        const double oz = realm.toNumber(realm.property(interpolated, "z"));
        // The reads and conversions above can also run script, so both checks are repeated and the
        // slot is fetched again. If the crowd or its mesh has gone, the call ends quietly, as the
        // steps have already been made.
        if (rec->destroyed || !rec->crowd || rec->navMeshRec->destroyed) return;
        const dtCrowdAgent* a = rec->crowd->getEditableAgent(index);
        if (!a) continue;
        // Copied to locals before the first setProperty: a guest setter could destroy the crowd,
        // and the agent pointer must not be read after that.
        const double px = a->npos[0], py = a->npos[1], pz = a->npos[2];
        // Moves from the position shown now towards the simulated one, not from the previous
        // step's position. With ox 0, px 4 and t 0.5 the new x is 2; with t 0 nothing moves.
        realm.setProperty(interpolated, "x", NativeValue(ox + (px - ox) * t));
        realm.setProperty(interpolated, "y", NativeValue(oy + (py - oy) * t));
        realm.setProperty(interpolated, "z", NativeValue(oz + (pz - oz) * t));
    }
}

NativeValue constructCrowd(const State& state, const CallFrame& f) {
    Realm& realm = *f.realm();
    if (f.size() < 2) throwTypeError("recast-navigation: new Crowd(navMesh, {maxAgents, maxAgentRadius})");
    MeshPtr mesh = resolveNavMesh(realm, *state, f.argument(0), "new Crowd");
    mesh->requireLive();
    const ValueView options = f.argument(1);
    ScopedValue maxAgentsValue = readProperty(realm, options, "maxAgents");
    // A missing maxAgents becomes 0, as a missing maxAgentRadius becomes 0 below; neither is
    // refused at this point.
    const std::int32_t maxAgents =
        isNullish(maxAgentsValue.view().kind()) ? 0 : truncInt32(maxAgentsValue.view().toNumber());
    ScopedValue radiusValue = readProperty(realm, options, "maxAgentRadius");
    const float maxAgentRadius = isNullish(radiusValue.view().kind()) ? 0.f : narrow(radiusValue.view().toNumber());
    auto rec = std::make_shared<CrowdRec>(mesh, state);
    // The option reads above may have run script that destroyed the mesh, whose parameters are
    // read next.
    mesh->requireLive();
    // AD-HOC: placement queries walk the mesh's tiles over 2 × maxAgentRadius each way; a radius
    // spanning more tiles than the bound is refused (the package's build runs for ever).
    {
        const dtNavMeshParams* meshParams = mesh->navMesh->getParams();
        const double tile = std::min(meshParams->tileWidth, meshParams->tileHeight);
        // Extents of 2 × maxAgentRadius each way make a box 4 × maxAgentRadius wide, measured
        // against the smaller tile side as the worse case. With tiles of 32 by 48, a radius of
        // 2048 gives 4 × 2048 / 32 = 256 and just passes.
        if (!std::isfinite(maxAgentRadius) || (tile > 0 && 4.0 * maxAgentRadius / tile > kMaxCrowdSpanCells))
            throw NativeError(NativeErrorKind::RangeError,
                              "recast-navigation: maxAgentRadius (" + plainNumber(maxAgentRadius) +
                                  ") must be finite and its placement extents span at most 256 navigation-mesh tiles");
    }
    rec->maxAgentRadius = maxAgentRadius;
    // The crowd's agent tables (each agent with a corridor of 256 polygons) are allocated whole by
    // init: a capacity the realm's heap budget cannot hold fails as the allocation would, before
    // anything is allocated, as the package's build fails it at its memory limit.
    if (maxAgents > 0) {
        // An estimate per slot, kept as a double so that multiplying by a large maxAgents cannot
        // overflow an integer.
        const double perAgent =
            double(sizeof(dtCrowdAgent) + sizeof(dtCrowdAgent*) + sizeof(dtCrowdAgentAnimation) +
                   256 * sizeof(dtPolyRef) + 64); // and the proximity grid's share
        if (perAgent * maxAgents > double(realm.configuredHeapLimits().maximumBytes)) {
            rec->release();
            throw NativeError(NativeErrorKind::OperationError, "recast-navigation: dtCrowd::init failed");
        }
    }
    rec->crowd = dtAllocCrowd();
    if (!rec->crowd || !rec->crowd->init(maxAgents, maxAgentRadius, mesh->navMesh)) {
        rec->release();
        throw NativeError(NativeErrorKind::OperationError, "recast-navigation: dtCrowd::init failed");
    }

    ValueHandle object = realm.createObject();
    // Arguments are read and checked in full before the crowd is changed, so a bad position or an
    // unbounded radius leaves no half-added agent behind.
    installMethod(realm, object, "addAgent", 2, [state, rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        if (c.size() == 0) throwTypeError("recast-navigation: addAgent requires a position");
        const Vec3 position = readVec3(r, *state, c.argument(0));
        const AgentParams params = readAgentParams(r, state->intrinsics, optionsAt(c, 1), {});
        rec->requireLive();
        requireBoundedAgentParams(*rec, params.params);
        const int index = rec->crowd->addAgent(position.data(), &params.params);
        if (index < 0)
            throw NativeError(NativeErrorKind::OperationError, "recast-navigation: the crowd is full (maxAgents reached)");
        // The library hands freed slots out again, so this replaces whatever an earlier agent left
        // under the same index.
        rec->agentUserData[index] = params.userData;
        ValueHandle agent = makeCrowdAgent(r, state, rec, index);
        // Storing the object gives agents a stable identity: getAgent and getAgents return this
        // same object, and updateCrowd finds the interpolatedPosition to blend through it.
        rec->agentObjects[index] = agent;
        return NativeValue(agent);
    });
    // Looks in the table of agent objects, not in the crowd, so an index that was never handed
    // out, or whose agent was removed, gives null.
    installMethod(realm, object, "getAgent", 1, [rec](const CallFrame& c) {
        rec->requireLive();
        const std::int32_t index = truncInt32(c.argument(0).toNumber());
        rec->requireLive();
        const auto found = rec->agentObjects.find(index);
        if (found == rec->agentObjects.end()) return NativeValue(nullptr);
        return NativeValue(found->second);
    });
    installMethod(realm, object, "removeAgent", 1, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        const ValueView argument = c.argument(0);
        std::int32_t index = 0;
        if (argument.kind() == ValueKind::Number) {
            index = truncInt32(argument.number());
        } else {
            ScopedValue value = readProperty(r, argument, AgentIndexProperty);
            if (value.view().kind() != ValueKind::Number)
                throwTypeError("recast-navigation: removeAgent requires an agent or an agent index");
            index = truncInt32(value.view().number());
        }
        rec->requireLive();
        rec->crowd->removeAgent(index);
        // Dropping the entry takes the agent out of getAgent, getAgents and the blending in
        // updateCrowd. Erasing an index that is not in the table does nothing.
        rec->agentObjects.erase(index);
        return NativeValue();
    });
    // This is the capacity of the agent table, so it does not change as agents come and go;
    // getActiveAgentCount counts the slots in use.
    installMethod(realm, object, "getAgentCount", 0, [rec](const CallFrame&) {
        rec->requireLive();
        return signedNumber(rec->crowd->getAgentCount());
    });
    installMethod(realm, object, "getActiveAgentCount", 0, [rec](const CallFrame&) {
        rec->requireLive();
        const int capacity = rec->crowd->getAgentCount();
        // The library fills a caller's buffer and returns how many entries it wrote. Sizing the
        // buffer to the full capacity means the count is not cut short; the pointers themselves
        // are not used.
        std::vector<dtCrowdAgent*> agents(static_cast<std::size_t>(std::max(0, capacity)), nullptr);
        return signedNumber(rec->crowd->getActiveAgents(agents.data(), capacity));
    });
    installMethod(realm, object, "getAgents", 0, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        ValueHandle array = r.createArray(static_cast<unsigned long>(rec->agentObjects.size()));
        unsigned long i = 0;
        for (const auto& entry : rec->agentObjects) r.setArrayElement(array, i++, NativeValue(entry.second));
        return NativeValue(array);
    });
    installMethod(realm, object, "update", 3, [rec](const CallFrame& c) {
        rec->requireLive();
        updateCrowd(rec, c);
        return NativeValue();
    });
    // Has no liveness check, unlike the methods above, so calling it again is not refused here.
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return NativeValue(object);
}

} // namespace tovarin::recast_binding::recast_detail
