// Shape queries filtered by a script body filter: answered in one batch per query, with the
// answers of the plain query, and refused or left to the plain query where a batch cannot hold.

#include "JoltTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;

const nlohmann::json& expectedAnswer(const std::string& name) {
    static const nlohmann::json recorded = nlohmann::json::parse(testing::readSceneFile("parity-expected.json"));
    return recorded.at("scenes").at(name);
}

// A world of `count` small static spheres inside a probe at the origin, a script filter that
// counts its questions and accepts what `accept` says, and `query(filter, collector)`.
const char* const kWorld = R"(
    var world = makeWorld(Jolt);
    var bodyList = [];
    function addRing(count) {
        for (var i = 0; i < count; ++i) {
            var angle = i * 2 * Math.PI / count;
            var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.05, null),
                new Jolt.RVec3(Math.cos(angle), 0, Math.sin(angle)), new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Static, 0);
            var body = world.bodies.CreateBody(cs);
            Jolt.destroy(cs);
            body.SetUserData(i);
            world.bodies.AddBody(body.GetID(), Jolt.EActivation_DontActivate);
            bodyList.push(body.GetID());
        }
        world.system.OptimizeBroadPhase();
    }
    var narrow = world.system.GetNarrowPhaseQuery();
    var bp = new Jolt.BroadPhaseLayerFilter(), ol = new Jolt.ObjectLayerFilter(), shapes = new Jolt.ShapeFilter();
    var probe = new Jolt.SphereShape(1.5, null);
    probe.AddRef();
    var settings = new Jolt.CollideShapeSettings();
    var asked = 0, accept = function () { return true; };
    var filter = new Jolt.BodyFilterJS();
    filter.ShouldCollide = function () { ++asked; return true; };
    filter.ShouldCollideLocked = function (body) { ++asked; return accept(body); };
    function query(f, collector, layers, broad) {
        var c = collector || new Jolt.CollideShapeAllHitCollisionCollector();
        narrow.CollideShape(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0, 0, 0)),
            settings, new Jolt.RVec3(0, 0, 0), c, broad || bp, layers || ol, f || filter, shapes);
        return c;
    }
    function hitCount(f, collector, layers, broad) {
        var c = query(f, collector, layers, broad);
        var n = c.mHits ? c.mHits.size() : -1;
        Jolt.destroy(c);
        return n;
    }
    function batched() { return Jolt.__tovarinJoltQueryBatchCount(); }
)";

class BatchedQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        realm.run(testing::readSceneFile("parity-scenes.js"));
        realm.run(kWorld);
    }
    JoltTestRealm realm;
};

TEST(BatchedQuerySceneTest, AScriptFilteredShapeQueryIsBatchedAndFindsWhatTheReferenceFinds) {
    JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    const nlohmann::json got = nlohmann::json::parse(realm.run("JSON.stringify(parityScenes.scriptFilteredShapeQueries(Jolt))"));
    const nlohmann::json& want = expectedAnswer("scriptFilteredShapeQueries");
    EXPECT_EQ(got["seen"], want["seen"]);
    EXPECT_EQ(got["locked"], want["locked"]); // the four table-backed reads and the forwarded ones
    ASSERT_EQ(got["hits"].size(), want["hits"].size());
    for (std::size_t i = 0; i < want["hits"].size(); ++i) {
        EXPECT_EQ(got["hits"][i][0], want["hits"][i][0]);
        EXPECT_NEAR(got["hits"][i][1].get<double>(), want["hits"][i][1].get<double>(), 1e-4);
    }
    ASSERT_EQ(got["nested"].size(), want["nested"].size());
    for (std::size_t i = 0; i < want["nested"].size(); ++i)
        EXPECT_EQ(got["nested"][i][0], want["nested"][i][0]);
    // The outer query and the one made from inside its filter both ran as batches.
    EXPECT_EQ(realm.run("Jolt.__tovarinJoltQueryBatchCount()"), "2");
}

TEST_F(BatchedQueryTest, BatchedAndPlainQueriesGiveTheSameHitsAndQuestions) {
    realm.run("addRing(40); accept = function (p) { return Jolt.wrapPointer(p, Jolt.Body).GetUserData() % 3 !== 0; };");
    EXPECT_EQ(realm.run("var before = batched(); var auto = [hitCount(), asked]; asked = 0;"
                        "[batched() - before, Jolt.__tovarinJoltQueryBatchPolicy('inline'), Jolt.__tovarinJoltQueryBatchPolicy()].join()"),
              "1,auto,inline");
    EXPECT_EQ(realm.run("before = batched(); var plain = [hitCount(), asked];"
                        "[auto.join(), plain.join(), batched() - before, Jolt.__tovarinJoltQueryBatchPolicy('auto')].join('|')"),
              "26,80|26,80|0|inline");
}

// Games keep their state on the filter, as the package calls its callbacks with it as `this`.
TEST_F(BatchedQueryTest, FilterCallbacksRunWithTheFilterAsThis) {
    realm.run("addRing(6); var counting = new Jolt.BodyFilterJS();"
              "counting.ShouldCollide = function () { this.asked = (this.asked || 0) + 1; return true; };"
              "counting.ShouldCollideLocked = function () { this.locked = (this.locked || 0) + 1; return this.locked % 2 === 0; };");
    EXPECT_EQ(realm.run("var before = batched(); var n = hitCount(counting);"
                        "[n, counting.asked, counting.locked, batched() - before].join()"),
              "3,6,6,1");
    EXPECT_EQ(realm.run("Jolt.__tovarinJoltQueryBatchPolicy('inline'); counting.asked = counting.locked = 0;"
                        "[hitCount(counting), counting.asked, counting.locked].join()"),
              "3,6,6");
}

// A facade reads a vector argument's components once, before it locks the body, so a getter
// that asks the world about the body cannot wait on that lock.
TEST_F(BatchedQueryTest, FacadeArgumentsAreReadOnceBeforeTheBodyIsLocked) {
    realm.run("addRing(1); var reads = 0, answer, sub = new Jolt.SubShapeID();"
              "var point = { get x() { ++reads; world.bodies.GetPosition(bodyList[0]); return 0; }, y: 1, z: 0 };"
              "accept = function (p) { var n = Jolt.wrapPointer(p, Jolt.Body).GetWorldSpaceSurfaceNormal(sub, point);"
              "  answer = [n.GetX(), n.GetY(), n.GetZ()].join(); return true; };");
    const std::string batched = realm.run("var before = batched(); [hitCount(), reads, batched() - before].join() + '|' + answer");
    const std::string plain = realm.run("Jolt.__tovarinJoltQueryBatchPolicy('inline'); reads = 0; before = batched();"
                                        "[hitCount(), reads, batched() - before].join() + '|' + answer");
    EXPECT_EQ(batched.substr(0, batched.find('|')), "1,1,1");
    EXPECT_EQ(plain.substr(0, plain.find('|')), "1,1,0");
    EXPECT_EQ(batched.substr(batched.find('|')), plain.substr(plain.find('|'))); // the same normal

}

TEST_F(BatchedQueryTest, AQueryWithoutCandidatesAsksNothing) {
    EXPECT_EQ(realm.run("var before = batched(); [hitCount(), asked, batched() - before].join()"), "0,0,1");
}

TEST_F(BatchedQueryTest, NativeEntryPointsCheckTheirArguments) {
    const std::pair<const char*, const char*> cases[] = {
        {"Jolt.__tovarinJoltQueryBatchPolicy('fast')", "__tovarinJoltQueryBatchPolicy accepts 'inline' or 'auto'"},
        {"Jolt.__tovarinJoltQueryBatchPolicy(null)", "__tovarinJoltQueryBatchPolicy accepts 'inline' or 'auto'"},
        {"Jolt.__tovarinJoltQueryBatchPolicy('auto')", "no error"},
        {"Jolt.__tovarinJoltBatchFinalize()", "no error"},
        {"Jolt.__tovarinJoltQueryBatchAdvanceGeneration(0, 1)", "no error"},
    };
    for (const auto& [source, message] : cases)
        EXPECT_EQ(realm.error(source), message) << source;
}

// What the filter's callbacks are handed is valid for their batch only; facades go on working.
TEST_F(BatchedQueryTest, SyntheticAddressesDieWithTheirBatchAndFacadesForwardAfterIt) {
    realm.run("addRing(3); var kept = [], facades = [];"
              "var wrongType = 'no error';"
              "accept = function (p) { var b = Jolt.wrapPointer(p, Jolt.Body); kept.push(p); facades.push(b);"
              "  try { Jolt.wrapPointer(p, Jolt.Shape); } catch (e) { wrongType = e.message; }"
              "  return Jolt.getPointer(b) === p && Jolt.wrapPointer(p, Jolt.Body) === b && Jolt.compare(b, b) &&"
              "    Jolt.castObject(b, Jolt.Body) === b && (facades.length === 1 || !Jolt.compare(b, facades[0])); };");
    EXPECT_EQ(realm.run("hitCount()"), "3");
    EXPECT_EQ(realm.run("wrongType"), "Jolt object has been destroyed");
    EXPECT_EQ(realm.error("Jolt.wrapPointer(kept[0], Jolt.Body)"), "Jolt object has been destroyed");
    EXPECT_EQ(realm.error("Jolt.wrapPointer(kept[0], Jolt.BodyID)"), "Jolt object has been destroyed");
    // Past its batch a facade reads the real body: a changed motion type shows.
    EXPECT_EQ(realm.run("world.bodies.SetMotionType(facades[1].GetID(), Jolt.EMotionType_Kinematic, Jolt.EActivation_DontActivate);"
                        "[facades[1].GetMotionType() === Jolt.EMotionType_Kinematic, facades[1].GetUserData(),"
                        " Math.round(facades[1].GetPosition().GetX() * 100)].join()"),
              "true,1,-50");
    // A facade of a body that is gone says so.
    EXPECT_EQ(realm.error("world.bodies.RemoveBody(bodyList[2]); world.bodies.DestroyBody(bodyList[2]); facades[2].GetPosition()"),
              "Jolt object has been destroyed");
}

TEST_F(BatchedQueryTest, AWorldChangeInsideAFilterEndsTheQueryWithoutTouchingTheCollector) {
    realm.run("addRing(4); var collector = new Jolt.CollideShapeAllHitCollisionCollector();");
    const std::pair<const char*, const char*> cases[] = {
        // Checked again by the batch before its next question.
        {"accept = function () { world.bodies.SetPosition(bodyList[3], new Jolt.RVec3(0, 0, 0), Jolt.EActivation_DontActivate); return true; }",
         "Jolt batched query invalidated: the world or filter configuration changed during the query"},
        // Only the last question may change it: found after the batch returns.
        {"var calls = 0; accept = function () { if (++calls === 4) world.bodies.SetUserData(bodyList[0], 9); return true; }",
         "Jolt batched query invalidated: the world or filter configuration changed during the query"},
        {"accept = function () { filter.ShouldCollide = function () { return true; }; return true; }",
         "Jolt batched query invalidated: the world or filter configuration changed during the query"},
        {"accept = function () { throw new RangeError('refused'); }", "refused"},
    };
    for (const auto& [setup, message] : cases) {
        realm.run(setup);
        EXPECT_EQ(realm.error("query(filter, collector)"), message) << setup;
        EXPECT_EQ(realm.run("collector.mHits.size()"), "0") << setup;
    }
    // Nothing of the failed queries is left over: the next one runs batched at the first depth.
    EXPECT_EQ(realm.run("accept = function () { return true; }; var before = batched();"
                        "[hitCount(), batched() - before].join()"),
              "4,1");
}

TEST_F(BatchedQueryTest, QueriesABatchCannotServeRunThePlainWay) {
    realm.run("addRing(5);"
              "var scriptLayers = new Jolt.ObjectLayerFilterJS(); scriptLayers.ShouldCollide = function () { return true; };"
              "var scriptPairs = new Jolt.ObjectLayerPairFilterJS(); scriptPairs.ShouldCollide = function () { return true; };"
              "var overScript = new Jolt.DefaultObjectLayerFilter(scriptPairs, 1);"
              "var overTable = new Jolt.DefaultObjectLayerFilter(world.jolt.GetObjectLayerPairFilter(), 1);"
              "var plainFilter = new Jolt.BodyFilter();");
    const std::pair<const char*, const char*> cases[] = {
        {"hitCount()", "5,1"},
        {"hitCount(filter, undefined, overTable)", "5,1"},
        {"hitCount(filter, undefined, scriptLayers)", "5,0"},
        {"hitCount(filter, undefined, overScript)", "5,0"},
        {"hitCount(plainFilter)", "5,0"},
        {"hitCount(filter, new Jolt.CollideShapeClosestHitCollisionCollector())", "-1,0"},
    };
    for (const auto& [source, want] : cases)
        EXPECT_EQ(realm.run("var before = batched(); [" + std::string(source) + ", batched() - before].join()"), want)
            << source;
}

// Eight levels of queries from inside filter callbacks run batched, a ninth the plain way.
TEST_F(BatchedQueryTest, NestedQueriesBatchUpToEightLevels) {
    realm.run("addRing(1); var level = 0, deepest = 0;"
              "accept = function () { if (level < 9) { ++level; deepest = Math.max(deepest, level); hitCount(); --level; } return true; };");
    EXPECT_EQ(realm.run("level = 1; var before = batched(); var n = hitCount(); [n, deepest, batched() - before].join()"),
              "1,9,8");
}

TEST_F(BatchedQueryTest, MoreThan4095CandidatesRunThePlainWay) {
    realm.run("addRing(4095);");
    EXPECT_EQ(realm.run("var before = batched(); [hitCount(), batched() - before].join()"), "4095,1");
    realm.run("addRing(1);");
    EXPECT_EQ(realm.run("before = batched(); [hitCount(), batched() - before].join()"), "4096,0");
}

// The engine points a collector's context at shapes that live only while its query runs: after
// the query the collector names the context it had before, never one of those.
TEST_F(BatchedQueryTest, ANarrowPhaseQueryLeavesItsCollectorsContextAsItFoundIt) {
    realm.run("addRing(3); var mine = new Jolt.TransformedShape(), plainFilter = new Jolt.BodyFilter();"
              "var origin = Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(-3, 0, 0));"
              "var queries = {"
              " CastRay: [new Jolt.CastRayClosestHitCollisionCollector(), function (c) {"
              "   narrow.CastRay(new Jolt.RRayCast(new Jolt.RVec3(-3, 0, 0), new Jolt.Vec3(6, 0, 0)), new Jolt.RayCastSettings(), c, bp, ol, plainFilter, shapes); }],"
              " CollidePoint: [new Jolt.CollidePointAllHitCollisionCollector(), function (c) {"
              "   narrow.CollidePoint(new Jolt.RVec3(1, 0, 0), c, bp, ol, plainFilter, shapes); }],"
              " CollideShape: [new Jolt.CollideShapeAllHitCollisionCollector(), function (c) { query(plainFilter, c); }],"
              " BatchedCollideShape: [new Jolt.CollideShapeAllHitCollisionCollector(), function (c) { query(filter, c); }],"
              " CollideShapeWithInternalEdgeRemoval: [new Jolt.CollideShapeAllHitCollisionCollector(), function (c) {"
              "   narrow.CollideShapeWithInternalEdgeRemoval(probe, new Jolt.Vec3(1, 1, 1), Jolt.RMat44.prototype.sTranslation(new Jolt.RVec3(0, 0, 0)),"
              "     settings, new Jolt.RVec3(0, 0, 0), c, bp, ol, plainFilter, shapes); }],"
              " CastShape: [new Jolt.CastShapeAllHitCollisionCollector(), function (c) {"
              "   narrow.CastShape(new Jolt.RShapeCast(probe, new Jolt.Vec3(1, 1, 1), origin, new Jolt.Vec3(6, 0, 0)), new Jolt.ShapeCastSettings(),"
              "     new Jolt.RVec3(0, 0, 0), c, bp, ol, plainFilter, shapes); }],"
              "};"
              "function contextAfter(name, before) {"
              "  var c = queries[name][0]; c.SetContext(before); queries[name][1](c);"
              "  var context = c.GetContext(), found = c.mHits ? c.mHits.size() : c.HadHit() ? 1 : 0;"
              "  return [found > 0, before ? Jolt.compare(context, before) : context === null || Jolt.getPointer(context) === 0].join();"
              "}");
    for (const char* name : {"CastRay", "CollidePoint", "CollideShape", "BatchedCollideShape",
                             "CollideShapeWithInternalEdgeRemoval", "CastShape"}) {
        EXPECT_EQ(realm.run("contextAfter('" + std::string(name) + "', mine)"), "true,true") << name;
        EXPECT_EQ(realm.run("contextAfter('" + std::string(name) + "', null)"), "true,true") << name;
    }
}

// What a game reads of the hits, as text: count, then per hit its body, sub-shape, depth and a
// forwarded field; `distinct` says whether the collector hands out the snapshot's facade of its
// hits or the real array.
const char* const kHitReads = R"(
    function readHits(c) {
        var hits = c.mHits, out = [hits.size(), hits.empty()];
        for (var i = 0; i < hits.size(); ++i) {
            var hit = hits.at(i);
            out.push([hit.mBodyID2.GetIndexAndSequenceNumber(), hit.get_mSubShapeID2().GetValue(),
                      hit.mPenetrationDepth.toFixed(5), hit.mContactPointOn2.GetX().toFixed(4)].join(':'));
        }
        return out.join();
    }
    function distinct(c) { return Object.getPrototypeOf(c.mHits) !== Jolt.ArrayCollideShapeResult.prototype; }
)";

TEST_F(BatchedQueryTest, HitsAreReadFromTheSnapshotAndAgreeWithThePlainQuery) {
    realm.run(kHitReads);
    realm.run("addRing(7); accept = function (p) { return Jolt.wrapPointer(p, Jolt.Body).GetUserData() !== 2; };");
    const std::string batched = realm.run("var c = query(); [readHits(c), distinct(c), c.mHits.at(0) !== c.mHits.at(1),"
                                          " Object.prototype.hasOwnProperty.call(c, '__joltHitShadowed')].join('|')");
    const std::string plain = realm.run("Jolt.__tovarinJoltQueryBatchPolicy('inline'); var p = query();"
                                        "[readHits(p), distinct(p), p.mHits.at(0) !== p.mHits.at(1),"
                                        " Object.prototype.hasOwnProperty.call(p, '__joltHitShadowed')].join('|')");
    const std::string reads = batched.substr(0, batched.find('|'));
    EXPECT_EQ(reads, plain.substr(0, plain.find('|')));
    EXPECT_EQ(reads.substr(0, 8), "6,false,");
    EXPECT_EQ(batched.substr(batched.find('|')), "|true|true|true");
    EXPECT_EQ(plain.substr(plain.find('|')), "|false|true|false");
    // A snapshot facade stands for its real hit: compare says so and the snapshot stays live.
    EXPECT_EQ(realm.run("var hit = c.mHits.at(3);"
                        "[Jolt.compare(hit, Jolt.wrapPointer(Jolt.getPointer(c.get_mHits()), Jolt.ArrayCollideShapeResult)) ,"
                        " hit instanceof Jolt.CollideShapeResult, c.mHits instanceof Jolt.ArrayCollideShapeResult].join()"),
              "false,true,true");
}

TEST_F(BatchedQueryTest, TheSnapshotEndsWithAnythingThatCouldChangeTheHits) {
    realm.run(kHitReads);
    realm.run("addRing(5); var other = new Jolt.CollideShapeAllHitCollisionCollector();");
    const std::pair<const char*, const char*> cases[] = {
        {"", "true,5"},
        {"query(new Jolt.BodyFilter(), other)", "false,5"},
        {"query(filter, other)", "false,5"},
        {"c.Reset()", "false,0"},
        {"c.mHits.clear()", "false,0"},
        {"c.mHits.at(0).mPenetrationDepth = 2", "false,5"},
        {"c.mHits.at(0).get_mSubShapeID2().SetValue(7)", "false,5"},
        {"c.mHits.push_back(c.mHits.at(0))", "false,6"},
        {"c.Sort()", "false,5"},
        {"c.mHits = new Jolt.CollideShapeAllHitCollisionCollector().mHits", "false,0"},
        {"Jolt.compare(c.mHits.at(1), c.mHits.at(2))", "true,5"},
        {"Jolt.getPointer(c.mHits.at(1))", "false,5"},
        {"Jolt.castObject(c, Jolt.CollideShapeCollector)", "false,5"},
    };
    for (const auto& [action, want] : cases) {
        EXPECT_EQ(realm.run("var c = query(); " + std::string(action) + "; [distinct(c), c.mHits.size()].join()"), want)
            << action;
    }
    // A hit change read through the real array is the change made.
    EXPECT_EQ(realm.run("c = query(); c.mHits.at(0).mPenetrationDepth = 2; c.mHits.at(0).mPenetrationDepth"), "2");
    // A collector whose raw pointer the game took is never shadowed again, though its queries
    // still run batched.
    EXPECT_EQ(realm.run("var before = batched(); var kept = query(); Jolt.getPointer(kept); query(filter, kept);"
                        "[distinct(kept), kept.mHits.size(), batched() - before].join()"),
              "false,10,2");
    // Hits the collector held before the query are in the snapshot too.
    EXPECT_EQ(realm.run("var twice = query(); query(filter, twice); [distinct(twice), twice.mHits.size(),"
                        " twice.mHits.at(9).mBodyID2.GetIndexAndSequenceNumber() === twice.mHits.at(4).mBodyID2.GetIndexAndSequenceNumber()].join()"),
              "true,10,true");
    // A hit kept from an earlier snapshot of the collector stands for its row of the current
    // hits, as the real array's hit does, and past their end it reads the real array.
    EXPECT_EQ(realm.run("var reused = new Jolt.CollideShapeAllHitCollisionCollector(); query(filter, reused);"
                        "var first = reused.mHits.at(1), last = reused.mHits.at(4); reused.Reset();"
                        "accept = function (p) { return Jolt.wrapPointer(p, Jolt.Body).GetUserData() < 3; }; query(filter, reused);"
                        "[distinct(reused), reused.mHits.size(), first === reused.mHits.at(1),"
                        " first.mBodyID2.GetIndexAndSequenceNumber() === reused.mHits.at(1).mBodyID2.GetIndexAndSequenceNumber()].join()"),
              "true,3,true,true");
    EXPECT_EQ(realm.error("last.mPenetrationDepth"), "ArrayCollideShapeResult.at index is outside the array");
    realm.run("accept = function () { return true; };");
    // Destroying the collector ends its snapshot; a facade kept past it reads as destroyed.
    EXPECT_EQ(realm.error("var gone = query(); var hits = gone.mHits; Jolt.destroy(gone); hits.size()"),
              "Jolt object has been destroyed");
}

TEST_F(BatchedQueryTest, CustomizedCollectorsAndHitClassesAreNeverShadowed) {
    realm.run(kHitReads);
    realm.run("addRing(4);");
    EXPECT_EQ(realm.run("var before = batched(); var own = new Jolt.CollideShapeAllHitCollisionCollector(); own.tag = 1;"
                        "query(filter, own); [distinct(own), own.mHits.size(), batched() - before].join()"),
              "false,4,0");
    EXPECT_EQ(realm.run("var proto = Jolt.CollideShapeAllHitCollisionCollector.prototype, sort = proto.Sort;"
                        "proto.Sort = function () { return sort.apply(this, arguments); };"
                        "before = batched(); var c = query(); var r = [distinct(c), c.mHits.size(), batched() - before].join();"
                        "proto.Sort = sort; r"),
              "false,4,0");
    EXPECT_EQ(realm.run("var array = Jolt.ArrayCollideShapeResult.prototype, at = array.at;"
                        "array.at = function (i) { return at.call(this, i); };"
                        "before = batched(); c = query(); r = [distinct(c), c.mHits.size(), batched() - before].join();"
                        "array.at = at; r"),
              "false,4,1");
    // With the prototypes as they were, the next query is shadowed again.
    EXPECT_EQ(realm.run("c = query(); distinct(c)"), "true");
    EXPECT_EQ(realm.error("Jolt.ArrayCollideShapeResult.prototype.size.call(Object.getPrototypeOf(c.mHits))"),
              "Value is not a Jolt object");
}

// A body facade's motion properties and collision group are facades too: each call locks the
// body and asks its real child.
TEST_F(BatchedQueryTest, ChildFacadesForwardToTheLockedBodysChildren) {
    realm.run("var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(0.2, null), new Jolt.RVec3(0.5, 0, 0),"
              "  new Jolt.Quat(0, 0, 0, 1), Jolt.EMotionType_Dynamic, 1);"
              "cs.mLinearDamping = 0.25; cs.mCollisionGroup.SetGroupID(7); cs.mCollisionGroup.SetSubGroupID(3);"
              "var dyn = world.bodies.CreateBody(cs); world.bodies.AddBody(dyn.GetID(), Jolt.EActivation_DontActivate);"
              "world.system.OptimizeBroadPhase(); var seen = [], kept;"
              "accept = function (p) { var b = Jolt.wrapPointer(p, Jolt.Body), mp = b.GetMotionProperties(), g = b.GetCollisionGroup();"
              "  kept = mp; seen.push([mp instanceof Jolt.MotionProperties, mp !== b.GetMotionProperties(), mp.GetLinearDamping(),"
              "    g.GetGroupID(), g.GetSubGroupID(), mp.GetInverseMass().toFixed(3)].join()); mp.SetLinearDamping(0.5); return true; };");
    const std::string batched = realm.run("var before = batched(); hitCount(); [seen.join('|'), batched() - before].join('#')");
    EXPECT_EQ(batched, "true,true,0.25,7,3," + realm.run("(1 / dyn.GetMotionProperties().GetInverseMass() > 0 ? dyn.GetMotionProperties().GetInverseMass().toFixed(3) : '')") + "#1");
    EXPECT_EQ(realm.run("dyn.GetMotionProperties().GetLinearDamping()"), "0.5");
    // Kept past its batch it still forwards; a child method on anything else is refused.
    EXPECT_EQ(realm.run("dyn.GetMotionProperties().SetLinearDamping(0.75); kept.GetLinearDamping()"), "0.75");
    EXPECT_EQ(realm.error("Object.getPrototypeOf(kept).GetLinearDamping.call(dyn.GetMotionProperties())"),
              "Value is not a Jolt object");
}

// The batch keeps its own records of each candidate, body and hit. Accessors a game puts on the
// shared object prototype under those records' field names never run, and the answers stay the plain
// query's.
TEST_F(BatchedQueryTest, AccessorsOnSharedPrototypesNeverSeeTheBatchsRecords) {
    realm.run(kHitReads);
    realm.run(R"(
        addRing(6);
        accept = function (p) { var b = Jolt.wrapPointer(p, Jolt.Body); return b.GetMotionType() === Jolt.EMotionType_Static && b.GetUserData() !== 4; };
        function readAll(c) { var s = readHits(c); for (var i = 0; i < c.mHits.size(); ++i) s += ';' + c.mHits.at(i).get_mSubShapeID2().GetValue(); return s; }
        var trapped = 0, trapNames = ['frame', 'gen', 'row', 'id', 'handle', 'system', 'locking', 'kind', 'entry', 'depth',
            'count', 'startVersion', 'userData', 'ids', 'layers', 'motion', 'sensor', 'plains', 'plainsGen', 'facades',
            'facadesGen', 'collector', 'rowFacades', 'epoch'];
        function trap(on) {
            trapNames.forEach(function (name) {
                if (on) Object.defineProperty(Object.prototype, name, { configurable: true,
                    get: function () { ++trapped; return undefined; }, set: function () { ++trapped; } });
                else delete Object.prototype[name];
            });
        }
    )");
    const std::string plain = realm.run("Jolt.__tovarinJoltQueryBatchPolicy('inline'); readAll(query())");
    realm.run("Jolt.__tovarinJoltQueryBatchPolicy('auto')");
    const std::string batched =
        realm.run("var before = batched(); trap(true); var got;"
                  "try { got = readAll(query()) + readAll(query()); } finally { trap(false); }"
                  "[got, batched() - before, trapped].join('|')");
    EXPECT_EQ(batched, plain + plain + "|2|0");
    EXPECT_EQ(plain.substr(0, 8), "5,false,");
}

} // namespace
} // namespace tovarin::jolt_binding
