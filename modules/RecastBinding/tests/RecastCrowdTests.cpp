// Crowds, their agents and agent parameters: capacity and slots, the two update modes with the
// interpolated positions, the parameter accessors' conversions, steering, and the crowd check.
#include "RecastTestRealm.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding::testing {
namespace {

// The two messages tell apart who was destroyed: the crowd itself, or the mesh it borrows while
// the crowd object is still there.
const std::string kCrowdTombstone = tombstone("Crowd");
const std::string kBorrowedTombstone = tombstone("NavMesh borrowed by this Crowd");

// Each test gets its own realm with a fresh mesh and a crowd of three slots, so destroying either
// in one test can't affect another. Script variables persist between runs within a test, and many
// cases build on the ones before them.
class RecastCrowd : public ::testing::Test {
protected:
    void SetUp() override {
        realm.run("var mesh = Fixture.build().navMesh, crowd = new Recast.core.Crowd(mesh, {maxAgents: 3, maxAgentRadius: 1}); "
                  "function json(v) { return JSON.stringify(v); } "
                  "function f32(v) { return Math.fround(v); } 0");
    }
    void expectAll(const std::vector<Case>& cases) { expectRuns(realm, cases); }
    // The qualifier is needed because this member hides the namespace function of the same name.
    // Here testing:: finds the enclosing tovarin namespace, which is why GoogleTest is written
    // ::testing.
    void expectErrors(const std::vector<Case>& cases) { testing::expectErrors(realm, cases); }
    RecastTestRealm realm;
};

TEST_F(RecastCrowd, ConstructionReadsCapacityAndRadius) {
    // In the last case x is undeclared, so a count other than 2 would evaluate it and throw a
    // ReferenceError; "no error" therefore also checks the count. That case calls Crowd without
    // new, which works like a construction.
    expectErrors({
        {"new Recast.core.Crowd(mesh)", "TypeError: recast-navigation: new Crowd(navMesh, {maxAgents, maxAgentRadius})"},
        {"new Recast.core.Crowd({}, {})", "TypeError: recast-navigation: new Crowd requires a NavMesh created by this provider"},
        {"new Recast.core.Crowd(1, {})", "TypeError: recast-navigation: new Crowd requires a NavMesh"},
        {"Recast.core.Crowd(mesh, {maxAgents: 2.9, maxAgentRadius: 1}).getAgentCount() === 2 || x", "no error"},
    });
    // getAgentCount gives the capacity and getActiveAgentCount the slots in use, hence "3 0" for a
    // crowd without agents. maxAgents is converted as a number and truncated: 2.9 gives 2, and
    // null gives 0, which still constructs.
    expectAll({
        {"Object.keys(crowd).join()",
         "addAgent,getAgent,removeAgent,getAgentCount,getActiveAgentCount,getAgents,update,destroy"},
        {"crowd.getAgentCount() + ' ' + crowd.getActiveAgentCount()", "3 0"},
        {"Recast.core.Crowd(mesh, {maxAgents: 2.9, maxAgentRadius: 1}).getAgentCount()", "2"},
        {"Recast.core.Crowd(mesh, {maxAgents: null, maxAgentRadius: 1}).getAgentCount()", "0"},
    });
}

TEST_F(RecastCrowd, SlotsAreReusedAndTheTableListsTheLiveAgentObjects) {
    // Three agents fill the capacity set in SetUp, so the next addAgent has no slot left.
    realm.run("var a0 = crowd.addAgent({x: -4, y: 0, z: -4}), a1 = crowd.addAgent({x: 4, y: 0, z: -4}), "
              "a2 = crowd.addAgent({x: -4, y: 0, z: 4}); 0");
    // An index inside an agent-like object must already be a number: the string '0' is refused,
    // not converted. The full crowd throws instead of returning null.
    expectErrors({{"crowd.addAgent({x: 4, y: 0, z: 4})", "OperationError: recast-navigation: the crowd is full (maxAgents reached)"},
                  {"crowd.addAgent()", "TypeError: recast-navigation: addAgent requires a position"},
                  {"crowd.removeAgent({agentIndex: '0'})",
                   "TypeError: recast-navigation: removeAgent requires an agent or an agent index"},
                  {"crowd.getAgent()", "Error: JavaScript argument index is out of range"}});
    // The cases run in order. Index 1.7 truncates to slot 1, and removing it leaves agents 0 and
    // 2. The next addAgent takes slot 1 again with a new object, so a1 is no longer what
    // getAgent(1) returns. That makes three active agents; removing a0 leaves two, and repeating
    // the removal by index or passing 99 changes nothing.
    expectAll({
        {"[a0.agentIndex, a1.agentIndex, a2.agentIndex, crowd.getActiveAgentCount()].join()", "0,1,2,3"},
        {"crowd.getAgent(1) === a1 && crowd.getAgent(1.7) === a1", "true"},
        {"[crowd.getAgent(5), crowd.getAgent(NaN)].join() === ','", "true"},
        {"crowd.removeAgent(1.7); crowd.getAgents().map(function (a) { return a.agentIndex; }).join()", "0,2"},
        {"crowd.getActiveAgentCount() + ' ' + crowd.getAgent(1)", "2 null"},
        {"var b = crowd.addAgent({x: 4, y: 0, z: 4}); b.agentIndex + ' ' + (crowd.getAgent(1) === b) + ' ' + (b !== a1)",
         "1 true true"},
        {"crowd.removeAgent(a0); crowd.removeAgent(a0.agentIndex); crowd.removeAgent(99); crowd.getActiveAgentCount()", "2"},
    });
}

TEST_F(RecastCrowd, AgentsStartWithThePackageDefaultsAndConvertAssignments) {
    realm.run("var agent = crowd.addAgent({x: -4, y: 0, z: -4}); 0");
    // updateFlags keeps one byte: 300 - 256 = 44, and -1 reads back as 255. obstacleAvoidanceType
    // drops the fraction, and radius is held as a 32-bit float without a range check, so -1 stays
    // -1. parameters() returns a snapshot, which is why changing p.maxSpeed leaves the agent at 6.
    // In addAgent a null radius keeps the default 0.5, while '3' and false convert to 3 and 0.
    expectAll({
        {"json(agent.parameters())",
         R"({"radius":0.5,"height":1,"maxAcceleration":20,"maxSpeed":6,"collisionQueryRange":2.5,"pathOptimizationRange":0,"separationWeight":0,"updateFlags":7,"obstacleAvoidanceType":0,"queryFilterType":0,"userData":{"ptr":0}})"},
        {"json(agent.interpolatedPosition) === json(agent.position()) && agent.interpolatedPosition !== agent.position()", "true"},
        {"agent.updateFlags = 300; agent.updateFlags", "44"},
        {"agent.updateFlags = -1; agent.updateFlags", "255"},
        {"agent.obstacleAvoidanceType = 2.9; agent.obstacleAvoidanceType", "2"},
        {"agent.radius = 0.1; agent.radius === f32(0.1)", "true"},
        {"agent.radius = -1; agent.radius", "-1"},
        {"var p = agent.parameters(); p.maxSpeed = 99; agent.maxSpeed", "6"},
        {"var c = crowd.addAgent({x: 4, y: 0, z: 4}, {radius: null, maxSpeed: '3', separationWeight: false}); "
         "[c.radius, c.maxSpeed, c.separationWeight].join()", "0.5,3,0"},
    });
    // setParameters starts from the defaults, updateParameters from the agent's values.
    expectAll({
        {"agent.updateParameters({radius: 0.25, userData: 4}); agent.updateParameters({maxSpeed: 2}); "
         "[agent.radius, agent.maxSpeed, agent.userData.ptr].join()", "0.25,2,4"},
        {"agent.updateParameters(); agent.updateParameters({}); agent.userData.ptr", "4"},
        {"agent.updateParameters({userData: undefined}); agent.userData.ptr", "0"},
        {"agent.updateParameters({userData: 4}); agent.setParameters({maxSpeed: 2}); "
         "[agent.radius, agent.maxSpeed, agent.updateFlags, agent.userData.ptr].join()", "0.5,2,7,0"},
    });
    // Both conversions throw while the value is being read, one in a setter and one in a getter of
    // the passed object.
    expectErrors({{"agent.radius = Symbol()", "TypeError: Cannot convert a Symbol value to a number"},
                  {"agent.updateParameters({get radius() { throw new Error('no radius'); }})", "Error: no radius"}});
    // The setParameters call above put the radius back to 0.5, and neither failed assignment may
    // have changed it.
    EXPECT_EQ(realm.run("agent.radius"), "0.5");
}

TEST_F(RecastCrowd, SteeringRequestsAndTeleportsChangeTheSlot) {
    realm.run("var agent = crowd.addAgent({x: -4, y: 0, z: -4}); 0");
    // A target with no polygon nearby is refused with false instead of an exception. A velocity
    // request is stored where target() reads, so it shows 1, 0, 2, and a reset zeroes it.
    // Teleporting moves position and interpolatedPosition together; 3.3 comes back as
    // 3.299999952316284, its nearest 32-bit float. Teleporting to x 40 still moves the agent but
    // leaves it in Detour's invalid state 0 instead of walking state 1.
    expectAll({
        {"agent.requestMoveTarget({x: 40, y: 0, z: 40})", "false"},
        {"agent.requestMoveTarget({x: 4, y: 0, z: 4})", "true"},
        {"agent.requestMoveVelocity({x: 1, y: 0, z: 2}) + ' ' + json(agent.target())", R"(true {"x":1,"y":0,"z":2})"},
        {"agent.resetMoveTarget() + ' ' + json(agent.target())", R"(true {"x":0,"y":0,"z":0})"},
        {"agent.teleport({x: 3.3, y: 0, z: -3.3}); [agent.state(), json(agent.velocity()), json(agent.position()), "
         "json(agent.interpolatedPosition)].join(' ')",
         "1 " R"({"x":0,"y":0,"z":0} )" "{\"x\":" + std::string("3.299999952316284") + ",\"y\":0,\"z\":-3.299999952316284} " +
             "{\"x\":3.299999952316284,\"y\":0,\"z\":-3.299999952316284}"},
        {"agent.teleport({x: 40, y: 0, z: 40}); agent.state() + ' ' + agent.position().x", "0 40"},
        {"agent.overOffMeshConnection()", "false"},
    });
    // The two methods report a missing position differently: requestMoveTarget has its own
    // message, while teleport gives the general argument error.
    expectErrors({{"agent.requestMoveTarget()", "TypeError: recast-navigation: requestMoveTarget requires a position"},
                  {"agent.teleport()", "Error: JavaScript argument index is out of range"}});
}

TEST_F(RecastCrowd, AgentsWalkToTheirTargetsAroundTheBox) {
    // Start and target lie on opposite sides of the box, so a straight walk would cross the
    // centre. The 300 steps of 1/30 s give the agent ten seconds for a direct distance of 8 m at a
    // maximum speed of 6. nearBox records whether any step came within 1 m of the centre on both
    // axes.
    realm.run("var agent = crowd.addAgent({x: -4, y: 0, z: 0}); agent.requestMoveTarget({x: 4, y: 0, z: 0}); "
              "var nearBox = false; for (var i = 0; i < 300; i++) { crowd.update(1 / 30); var p = agent.position(); "
              "if (Math.abs(p.x) < 1 && Math.abs(p.z) < 1) nearBox = true; } 0");
    expectAll({{"var p = agent.position(); Math.abs(p.x - 4) < 0.5 && Math.abs(p.z) < 0.5", "true"},
               {"nearBox", "false"},
               {"agent.state()", "1"}});
}

TEST_F(RecastCrowd, FixedStepsTakeTimeFromTheAccumulatorAndBlendTheInterpolatedPositions) {
    // The start is saved because the blend runs from the old interpolated position to the new one.
    // The times used below, 0.25, 0.625 and 0.125, are exact in binary, so no rounding blurs the
    // step count. In the second update the kept 0.125 plus 0.125 makes one full step with nothing
    // left over; the blend factor is 0 and the interpolated position doesn't move. Without a
    // second argument, or with undefined or null, update steps directly and leaves that position
    // alone.
    realm.run("var agent = crowd.addAgent({x: -4, y: 0, z: 0}); agent.requestMoveTarget({x: 4, y: 0, z: 0}); "
              "var before = agent.interpolatedPosition.x; 0");
    // Two steps of 0.25 s leave 0.125 s: the interpolated position moves half way.
    expectAll({
        {"crowd.update(0.25, 0.625); var half = before + (agent.position().x - before) * 0.5; "
         "Math.abs(agent.interpolatedPosition.x - half) < 1e-12", "true"},
        {"var kept = agent.interpolatedPosition.x; crowd.update(0.25, 0.125); agent.interpolatedPosition.x === kept", "true"},
        {"var ip = agent.interpolatedPosition; crowd.update(0.1); agent.interpolatedPosition === ip && ip.x === kept", "true"},
        {"crowd.update(0.1, undefined); crowd.update(0.1, null); agent.interpolatedPosition.x === kept", "true"},
    });
    // The step count: ten steps at most unless maxSteps says otherwise; the rest stays for later.
    realm.run("var c2 = new Recast.core.Crowd(mesh, {maxAgents: 1, maxAgentRadius: 1}); "
              "var w = c2.addAgent({x: -4, y: 0, z: 0}); w.requestMoveVelocity({x: 1, y: 0, z: 0}); 0");
    // Five seconds would be twenty steps, but maxSteps ends the call early. The unspent time stays
    // in the accumulator, so the next call moves the agent even though it adds 0. An
    // interpolatedPosition that isn't an object is skipped and not replaced, so the 5 survives.
    expectAll({
        {"var x0 = w.position().x; c2.update(0.25, 5, 2.5); var x3 = w.position().x; "
         "c2.update(0.25, 0); var x4 = w.position().x; x3 > x0 && x4 > x3", "true"},
        {"w.interpolatedPosition = 5; c2.update(0.25, 0.25); w.interpolatedPosition", "5"},
    });
    // Blending reads x from a script object, so this getter runs in the middle of update and
    // destroys the crowd under it.
    realm.run("agent.interpolatedPosition = {get x() { crowd.destroy(); return 0; }, y: 0, z: 0}; 0");
    // The running update must still end normally; only the next call on the crowd reports the
    // destruction.
    EXPECT_EQ(realm.error("crowd.update(0.25, 0.3)"), "no error");
    EXPECT_EQ(realm.error("crowd.getAgentCount()"), kCrowdTombstone);
}

TEST_F(RecastCrowd, ReleasedCrowdsAndDestroyedMeshesTombstoneEveryAgentFunction) {
    realm.run("var agent = crowd.addAgent({x: -4, y: 0, z: -4}); 0");
    // The position is read before the agent is added, and its getter destroys the crowd. The call
    // must notice this after the read and report the tombstone instead of adding to a released
    // crowd.
    EXPECT_EQ(realm.error("crowd.addAgent({get x() { crowd.destroy(); return 0; }, y: 0, z: 0})"), kCrowdTombstone);
    // A second destroy is harmless and returns undefined. agentIndex and interpolatedPosition stay
    // readable because they don't need the native crowd.
    EXPECT_EQ(realm.run("[String(crowd.destroy()), agent.agentIndex, typeof agent.interpolatedPosition.x].join()"),
              "undefined,0,number");
    // The accessors fail for reading and writing alike. getAgent() without an argument reports the
    // tombstone here, while on a live crowd it reports the missing argument, so the crowd is
    // checked first.
    expectErrors({{"crowd.getAgentCount()", kCrowdTombstone}, {"agent.radius", kCrowdTombstone},
                  {"agent.radius = 1", kCrowdTombstone}, {"agent.position()", kCrowdTombstone},
                  {"agent.userData", kCrowdTombstone}, {"agent.setParameters({})", kCrowdTombstone},
                  {"crowd.getAgent()", kCrowdTombstone}});
    realm.run("var c2 = new Recast.core.Crowd(mesh, {maxAgents: 2, maxAgentRadius: 1}), a2 = c2.addAgent({x: 4, y: 0, z: 4}); "
              "mesh.destroy(); 0");
    // With the mesh gone the crowd is still the caller's to destroy, even twice, but its other
    // calls here name the borrowed mesh. Constructing a crowd on the destroyed mesh gives the
    // mesh's own message instead.
    expectErrors({{"c2.update(0.1)", kBorrowedTombstone}, {"a2.velocity()", kBorrowedTombstone},
                  {"a2.requestMoveTarget({x: 0, y: 0, z: 0})", kBorrowedTombstone},
                  {"new Recast.core.Crowd(mesh, {})",
                   "InvalidStateError: recast-navigation: NavMesh was destroyed; the native provider tombstones "
                   "use-after-destroy instead of reading freed memory"},
                  {"c2.destroy(); c2.destroy()", "no error"}});
}

} // namespace
} // namespace tovarin::recast_binding::testing
