/*
 * Answers collide-shape queries that have a scripted body filter with one call into script instead
 * of calls per candidate. The broad phase fills a table of candidate columns in the script region,
 * a script function asks the filter about the rows and marks the accepted ones, and the engine's
 * narrow phase then runs over those; the hits are copied into columns that script can read without
 * native calls. A query that does not qualify goes to the engine unchanged. Counters in shared
 * memory cells tell both sides when the world, the filter callbacks or the hits have changed. The
 * runtime must be installed and then finalized before snapshots are served.
 */
#include "BatchedQueries.h"

#include "JoltHeaders.h"
#include "ClassIndex.h"
#include "JoltInterface.h"
#include "ThunkSupport.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <Jolt/Physics/Body/BodyLock.h>
#include <Jolt/Physics/Collision/BroadPhase/BroadPhaseQuery.h>
#include <Jolt/Physics/Collision/CollisionCollectorImpl.h>
#include <Jolt/Physics/PhysicsSystem.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace tovarin::jolt_binding::detail {

namespace {

using namespace JPH;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;

constexpr std::string_view kNotInstalled = "Jolt batched queries are not installed";
// The batch script holds the same text: it throws it when it notices the change between two rows,
// and native code throws it when the change came with the last callback.
constexpr std::string_view kInvalidated =
    "Jolt batched query invalidated: the world or filter configuration changed during the query";
// One double for the user data, two 4-byte columns for body ID and object layer, and four byte
// columns for motion type, sensor, found and verdict: 8 + 4 + 4 + 4.
constexpr std::uint32_t kRowBytes = 20;
// The first table takes 64 * 20 = 1280 bytes and doubles when it is full. It is kept for later
// queries at the same depth.
constexpr std::uint32_t kFirstRows = 64;

[[noreturn]] void invalidState(std::string_view message) {
    throw NativeError(NativeErrorKind::InvalidStateError, std::string(message));
}

double* cellsOf(GeneratedState& state) {
    BatchState* batch = state.batch.get();
    // Null until the cells have been allocated, so callers can run before or without the batch
    // runtime and simply do nothing.
    if (batch == nullptr || batch->cells == 0)
        return nullptr;
    return static_cast<double*>(state.runtime.arenaData(batch->cells));
}

std::uint32_t allocateTable(EmbindRuntime& runtime, std::uint32_t bytes) {
    // Aligned to 8 because the first column holds doubles and script indexes it by address / 8.
    // The adoption has to be undone with releaseRealmAllocation before the block is freed.
    const auto block = runtime.arena().allocate(bytes, 8, ArenaHeap::Region::Script);
    runtime.adoptRealmAllocation(block.address);
    return block.address;
}

// The script reads and writes these in place through the heap views, so they are addressed by
// column offsets scaled by the table's capacity.
struct TableCursor {
    EmbindRuntime& runtime;
    // Refers to the table kept in the batch state, so a growth during the query is there for the
    // next one as well.
    BatchState::Table& table;
    // Rows written so far, at most the table's capacity.
    std::uint32_t rows = 0;
    std::exception_ptr failure; // thrown once the engine's broad phase has returned

    // Worked out anew on each use, since growing moves the table.
    std::uint8_t* base() const { return static_cast<std::uint8_t*>(runtime.arenaData(table.address)); }
    void grow() {
        // Where a column starts depends on the capacity, so the columns are copied one by one and
        // not as a block. Going from 64 to 128 rows moves the IDs from byte 512 to 1024, the
        // layers from 768 to 1536 and the motion types from 1024 to 2048.
        const std::uint32_t old = table.address, capacity = table.capacity, doubled = capacity * 2;
        // Allocated before anything is changed: if the arena is exhausted, the old table and its
        // rows are still whole.
        const std::uint32_t fresh = allocateTable(runtime, doubled * kRowBytes);
        auto* from = static_cast<std::uint8_t*>(runtime.arenaData(old));
        auto* to = static_cast<std::uint8_t*>(runtime.arenaData(fresh));
        std::memcpy(to, from, std::size_t(rows) * 8);
        for (std::uint32_t column = 0; column < 2; ++column)
            std::memcpy(to + (8 + 4 * column) * doubled, from + (8 + 4 * column) * capacity, std::size_t(rows) * 4);
        for (std::uint32_t column = 0; column < 4; ++column)
            std::memcpy(to + (16 + column) * doubled, from + (16 + column) * capacity, rows);
        // Switched over before the old block is freed, so the table does not name freed memory.
        table = {fresh, doubled};
        runtime.releaseRealmAllocation(old);
        runtime.arena().free(old);
    }
};

bool lookUp(const BodyLockInterface& locks, const BodyID& id, const std::function<void(const Body&)>& use) {
    // The lock is held until the function returns, so `use` reads the body under it.
    const BodyLockRead lock(locks, id);
    // A body that exists but has not been added to the world counts as not found.
    if (!lock.Succeeded() || !lock.GetBody().IsInBroadPhase())
        return false;
    use(lock.GetBody());
    return true;
}

// Writes one row per candidate the broad phase reports; the body's fields only where it is found.
class BatchCollideShapeBodyCollector final : public CollideShapeBodyCollector {
public:
    BatchCollideShapeBodyCollector(const BodyLockInterface& locks, TableCursor& cursor)
        : m_locks(locks), m_cursor(cursor) {}

    void AddHit(const BodyID& id) override {
        // The test below is "more than", so one row beyond the limit is still written. That extra
        // row is how tryBatchedCollideShape learns that the batch is too large.
        TableCursor& t = m_cursor;
        // Past the largest batch the plain query answers, so collecting further is wasted.
        if (t.rows > BatchState::kMaxCandidates) {
            ForceEarlyOut();
            return;
        }
        if (t.rows == t.table.capacity) {
            // No exception may cross the engine's broad phase.
            try {
                t.grow();
            } catch (...) {
                // Kept in the cursor, and thrown again by tryBatchedCollideShape after the broad
                // phase has returned.
                t.failure = std::current_exception();
                ForceEarlyOut();
                return;
            }
        }
        // Read after a possible growth, as the column offsets below need the new capacity.
        const std::uint32_t c = t.table.capacity, row = t.rows++;
        std::uint8_t* base = t.base();
        // The table is reused, so every column of the row is written here. Otherwise a verdict or
        // a found flag of an earlier query could pass for this candidate's.
        reinterpret_cast<double*>(base)[row] = 0.0;
        const std::uint32_t value = id.GetIndexAndSequenceNumber(), zero = 0;
        std::memcpy(base + 8 * c + 4 * row, &value, 4);
        std::memcpy(base + 12 * c + 4 * row, &zero, 4);
        for (std::uint32_t column = 16; column < 20; ++column)
            base[column * c + row] = 0;
        // The row stays, with its found flag at 0, so script still asks ShouldCollide about it but
        // skips the second question.
        if (id.IsInvalid())
            return;
        lookUp(m_locks, id, [&](const Body& body) {
            const std::uint32_t layer = body.GetObjectLayer();
            std::memcpy(base + 12 * c + 4 * row, &layer, 4);
            base[16 * c + row] = static_cast<std::uint8_t>(body.GetMotionType());
            base[17 * c + row] = body.IsSensor() ? 1 : 0;
            // Marks the body as found. Without it the script does not ask ShouldCollideLocked and
            // the row stays rejected.
            base[18 * c + row] = 1;
            // Script gets the low 32 bits as a signed number: user data 0xFFFFFFFF reads as -1,
            // and 0x100000005 reads as 5.
            reinterpret_cast<double*>(base)[row] =
                static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(body.GetUserData())));
        });
    }

private:
    const BodyLockInterface& m_locks;
    TableCursor& m_cursor;
};

using AllHitCollideShape = AllHitCollisionCollector<CollideShapeCollector>;

bool batchableBroadPhaseFilter(const BatchState& batch, const BroadPhaseLayerFilter& filter) {
    // Compares the exact type. A class derived from these may run code of its own for each
    // candidate, and such a query is left to the engine.
    const std::type_info& type = typeid(filter);
    if (type == typeid(BroadPhaseLayerFilter) || type == typeid(SpecifiedBroadPhaseLayerFilter))
        return true;
    // A default layer filter qualifies as long as noteLayerFilterTaint has not listed its address.
    return isDefaultLayerFilter(filter) && !batch.taintedLayerFilters.contains(&filter);
}

bool batchableObjectLayerFilter(const BatchState& batch, const ObjectLayerFilter& filter) {
    // The same rule as for broad-phase filters, with the same set of tainted addresses.
    const std::type_info& type = typeid(filter);
    if (type == typeid(ObjectLayerFilter) || type == typeid(SpecifiedObjectLayerFilter))
        return true;
    return isDefaultLayerFilter(filter) && !batch.taintedLayerFilters.contains(&filter);
}

struct CollideCall {
    // The shape, settings, collector and filters are references to what the arguments hold, while
    // scale, transform and base offset are copies.
    const Shape& shape;
    Vec3 scale;
    Mat44 transform;
    const CollideShapeSettings& settings;
    Vec3 baseOffset;
    CollideShapeCollector& collector;
    const BroadPhaseLayerFilter& broadPhaseFilter;
    const ObjectLayerFilter& layerFilter;
    const BodyFilter& bodyFilter;
    const ShapeFilter& shapeFilter;
};

// The ten arguments of the collide-shape queries, converted; valid while `a` lives.
CollideCall collideArguments(thunks::Args& a) {
    // The positions follow the ten-argument script signature. Position 5, the collector, matters
    // elsewhere too: the batch and the snapshot pass frame.argument(5) to script as that object.
    const Shape& shape = a.in<Shape>(0, "inShape");
    const Vec3& scale = a.in<Vec3>(1, "inShapeScale");
    const Mat44& transform = a.in<thunks::Any>(2, "inCenterOfMassTransform");
    const CollideShapeSettings& settings = a.in<CollideShapeSettings>(3, "inCollideShapeSettings");
    const Vec3& baseOffset = a.in<Vec3>(4, "inBaseOffset");
    CollideShapeCollector& collector = a.out<CollideShapeCollector>(5, "ioCollector");
    const BroadPhaseLayerFilter& bp = a.in<BroadPhaseLayerFilter>(6, "inBroadPhaseLayerFilter");
    const ObjectLayerFilter& layer = a.in<ObjectLayerFilter>(7, "inObjectLayerFilter");
    const BodyFilter& body = a.in<BodyFilter>(8, "inBodyFilter");
    const ShapeFilter& shapeFilter = a.in<ShapeFilter>(9, "inShapeFilter");
    return CollideCall{shape, scale, transform, settings, baseOffset, collector, bp, layer, body, shapeFilter};
}

// Restores what a batched query changed on the state, however it ends.
struct DepthGuard {
    BatchState& batch;
    // The value from before the query, not a step to subtract, so the depth comes out right when
    // an exception ends the query early.
    std::uint32_t depth;
    ~DepthGuard() { batch.depth = depth; }
};

// The engine's narrow phase over the rows the filter accepted, in row order.
void runNarrowPhase(EmbindRuntime& runtime, const BatchState::Table& table, std::uint32_t n,
                    const BodyLockInterface& locks, const CollideCall& call) {
    // Covers the whole loop, so the time of the locks and collector callbacks counts as engine
    // work.
    const ScopedJoltWork work;
    // The address is taken after the script has run. A query nested in a filter callback uses the
    // tables of the next depth, so these rows are as the script left them.
    const std::uint8_t* base = static_cast<const std::uint8_t*>(runtime.arenaData(table.address));
    const std::uint32_t capacity = table.capacity;
    // The collector may have had enough after any body, so it is asked again before each row.
    for (std::uint32_t row = 0; row < n && !call.collector.ShouldEarlyOut(); ++row) {
        // Column 19 is the verdict the script set to 1. It is 0 for rejected rows and for bodies
        // that were not found.
        if (base[19 * capacity + row] == 0)
            continue;
        std::uint32_t value;
        std::memcpy(&value, base + 8 * capacity + 4 * row, 4);
        const BodyID id(value);
        if (id.IsInvalid())
            continue;
        // Filled under the body lock and used after it is released, so the lock is not held while
        // the shapes are tested.
        std::optional<TransformedShape> shape;
        {
            const BodyLockRead lock(locks, id);
            // The body is looked up again because script ran since the table was filled. One that
            // is gone, or out of the broad phase, is skipped.
            if (!lock.Succeeded() || !lock.GetBody().IsInBroadPhase())
                continue;
            shape = lock.GetBody().GetTransformedShape();
            // Called while the body is still locked, since the collector receives the body itself.
            // OnBodyEnd below follows for the same bodies and no others.
            call.collector.OnBody(lock.GetBody());
        }
        shape->CollideShape(&call.shape, call.scale, RMat44(call.transform), call.settings, RVec3(call.baseOffset),
                            call.collector, call.shapeFilter);
        call.collector.OnBodyEnd();
    }
}

// Eight bytes of penetration depth, four of body ID and four of sub-shape ID.
constexpr std::uint32_t kHitRowBytes = 16;

// Hands script a column copy of every hit the collector holds, so reading them costs no native
// call until anything could have changed them.
void attachHitSnapshot(GeneratedState& state, const CallFrame& frame, std::uint32_t d, AllHitCollideShape& collector) {
    BatchState& batch = *state.batch;
    double* cells = cellsOf(state);
    // Without the cells or the script function no snapshot is attached, and the collector's hits
    // are read through the real members.
    if (cells == nullptr || batch.attachHits.empty())
        return;
    EmbindRuntime& runtime = state.runtime;
    const auto& hits = collector.mHits;
    const auto h = static_cast<std::uint32_t>(hits.size());
    // One hit table per depth, so that a query made inside a filter callback does not overwrite
    // the snapshot of the one around it.
    BatchState::Table& table = batch.hitBuffers[d];
    if (h > table.capacity) {
        // At least 64 rows, at least double, and at least what is needed: from 64 rows, 65 hits
        // give 128 and 200 hits give 200. Old rows are not copied, as all of them are written
        // again below.
        const std::uint32_t rows = std::max({64u, 2 * table.capacity, h});
        const std::uint32_t fresh = allocateTable(runtime, rows * kHitRowBytes);
        // Address 0 is the null address and stands for a table that was not made yet.
        if (table.address != 0) {
            runtime.releaseRealmAllocation(table.address);
            runtime.arena().free(table.address);
        }
        table = {fresh, rows};
    }
    const std::uint32_t a = table.address, capacity = table.capacity;
    // With no hits there may be no table at all. The indexes passed to script then start from
    // address 0, but the count of 0 keeps a row from being read through them.
    if (h > 0) {
        auto* base = static_cast<std::uint8_t*>(runtime.arenaData(a));
        for (std::uint32_t i = 0; i < h; ++i) {
            const CollideShapeResult& hit = hits[i];
            // Widened from float to double without loss, so script sees the number the real getter
            // would return.
            const double depth = hit.mPenetrationDepth;
            const std::uint32_t body = hit.mBodyID2.GetIndexAndSequenceNumber(), sub = hit.mSubShapeID2.GetValue();
            std::memcpy(base + 8 * i, &depth, 8);
            std::memcpy(base + 8 * capacity + 4 * i, &body, 4);
            std::memcpy(base + 12 * capacity + 4 * i, &sub, 4);
        }
    }
    cells = cellsOf(state);
    // A facade answers from its snapshot only while the epoch it was given equals this cell.
    // Raising it retires the older snapshots, and the new value goes along as this snapshot's
    // epoch.
    cells[0] += 1;
    const std::uint32_t hitsClass = state.tableClassIds[thunks::classIndexOf<Array<CollideShapeResult>>];
    // The order is that of the script's attachHits. Addresses are turned into typed-array indexes:
    // with a table at 4096 and 64 rows, the depths start at double 512, the bodies at word 1152
    // and the sub-shapes at word 1216. The hits array is wrapped as borrowed, since it still
    // belongs to the collector.
    const NativeValue arguments[] = {
        NativeValue(frame.argument(5).root()),
        NativeValue(runtime.wrapNative(hitsClass, const_cast<Array<CollideShapeResult>*>(&hits), Ownership::Borrowed)),
        NativeValue(cells[0]),
        NativeValue(double(d)),
        NativeValue(double(h)),
        NativeValue(double(a / 8)),
        NativeValue(double((a + 8 * capacity) / 4)),
        NativeValue(double((a + 12 * capacity) / 4)),
    };
    (void)runtime.realm().call(batch.attachHits, arguments);
}

bool tryBatchedCollideShape(GeneratedState& state, const CallFrame& frame, const NarrowPhaseQuery& query,
                            const CollideCall& call, std::uint32_t systemClass) {
    // False tells the caller to run the engine's own query; true means that the query is finished.
    // On each path that returns false the collector has only been read, so the engine starts from
    // the state the game passed in. An exception from a filter callback leaves through here before
    // a hit has been added.
    BatchState* batch = state.batch.get();
    // A filter callback may itself start a query, and each nesting level needs tables of its own.
    // Beyond the last level, or with the policy set to inline, the engine answers.
    if (batch == nullptr || batch->inlinePolicy || batch->runBatch.empty() || batch->depth >= BatchState::kDepths)
        return false;
    NativeValue shouldCollide, shouldCollideLocked;
    ValueHandle filterSelf;
    // Gets the two script functions and the object to call them on. A filter that does not provide
    // them goes to the engine.
    if (!scriptBodyFilterCallbacks(call.bodyFilter, shouldCollide, shouldCollideLocked, filterSelf))
        return false;
    // The exact collector type is needed because its hits array is copied later, and the plain
    // shape filter because the batch asks script about bodies alone. The comparison is negated so
    // that a NaN fraction is refused, together with a collector that has already been told to
    // stop.
    if (typeid(call.collector) != typeid(AllHitCollideShape) || typeid(call.shapeFilter) != typeid(ShapeFilter) ||
        !batchableBroadPhaseFilter(*batch, call.broadPhaseFilter) ||
        !batchableObjectLayerFilter(*batch, call.layerFilter) || !(call.collector.GetEarlyOutFraction() > -FLT_MAX))
        return false;
    // The query object does not name its system, so the owner comes from what recordQueryOwner
    // noted under its address.
    const BatchState::QueryOwner* owner = batch->ownerOf(&query);
    if (owner == nullptr)
        return false;
    PhysicsSystem& system = *owner->system;
    const bool locking = owner->locking;
    // The system may be gone and its address reused: the entry is current only while the
    // recorded system still holds this very query.
    const NarrowPhaseQuery* current = locking ? &system.GetNarrowPhaseQuery() : &system.GetNarrowPhaseQueryNoLock();
    if (current != &query) {
        // The outdated entry is dropped, so that the address does not lead to the wrong system
        // again.
        batch->forgetOwner(&query);
        return false;
    }
    double* cells = cellsOf(state);
    if (cells == nullptr)
        return false;

    EmbindRuntime& runtime = state.runtime;
    Realm& realm = runtime.realm();
    // Picks this query's tables. The depth rises before script can run, so a nested query takes
    // the next set.
    const std::uint32_t d = batch->depth;
    // Made before the depth is raised, so that every way out from here on lowers it again.
    const DepthGuard restore{*batch, d};
    batch->depth = d + 1;
    BatchState::Table& table = batch->candidateBuffers[d];
    // Made when a depth is first reached, so nesting levels that are never used cost no arena
    // memory.
    if (table.capacity == 0)
        table = {allocateTable(runtime, kFirstRows * kRowBytes), kFirstRows};
    TableCursor cursor{runtime, table};

    AABox bounds = call.shape.GetWorldSpaceBounds(call.transform, call.scale);
    // Bodies that do not touch but lie within the separation distance can be hits too, so they
    // have to be among the candidates.
    bounds.ExpandBy(Vec3::sReplicate(call.settings.mMaxSeparationDistance));
    {
        // The block ends before script is called, which closes the work scope and keeps script
        // time out of the engine's figure.
        BatchCollideShapeBodyCollector candidates(candidateLocks(system, locking), cursor);
        // The broad phase talks to this collector instead of the caller's, so it takes over the
        // caller's early-out fraction and context.
        candidates.ResetEarlyOutFraction(call.collector.GetEarlyOutFraction());
        candidates.SetContext(call.collector.GetContext());
        const ScopedJoltWork work;
        system.GetBroadPhaseQuery().CollideAABox(bounds, candidates, call.broadPhaseFilter, call.layerFilter);
    }
    if (cursor.failure)
        std::rethrow_exception(cursor.failure);
    const std::uint32_t n = cursor.rows;
    // Nothing has been asked of script yet, so the plain query can take over without a filter
    // callback seeing a candidate twice.
    if (n > BatchState::kMaxCandidates)
        return false;
    batch->peakCandidates[d] = std::max(batch->peakCandidates[d], n);
    // Nobody is asked and no hit can be added. The epoch stays as it is, and a snapshot attached
    // earlier goes on answering.
    if (n == 0) {
        ++batch->batchedQueries;
        return true;
    }

    // The version the whole batch is held to. The script compares the cell with it before each
    // question, and native code compares once more at the end.
    const double startVersion = cells[1];
    // Copied before the call, because the script works with indexes made from this address and
    // capacity.
    const std::uint32_t a = table.address, c = table.capacity;
    bool ran = false;
    {
        const EmbindRuntime::ForeignCallbackScope scope(runtime);
        ++batch->callbackDepth;
        // While the filter is listed, assigning one of its callbacks counts as a change of the
        // world; see noteBodyFilterCallbackReassigned.
        batch->activeBodyFilters.push_back(&call.bodyFilter);
        // Takes the filter off the list and lowers the callback depth even when a callback throws.
        struct Pop {
            BatchState& batch;
            ~Pop() {
                batch.activeBodyFilters.pop_back();
                --batch.callbackDepth;
            }
        } pop{*batch};
        // The order is that of the script's runBatch. The user data column is passed as an index
        // of doubles, the IDs and layers as indexes of 4-byte words, and the four byte columns as
        // plain addresses. The cells are passed as an index of doubles as well, since the script
        // reads the version at the place after it.
        const NativeValue arguments[] = {
            NativeValue(frame.argument(5).root()),
            NativeValue(double(d)),
            NativeValue(double(n)),
            shouldCollide,
            shouldCollideLocked,
            NativeValue(runtime.wrapNative(systemClass, &system, Ownership::Borrowed)),
            NativeValue(locking),
            NativeValue(double(a / 8)),
            NativeValue(double((a + 8 * c) / 4)),
            NativeValue(double((a + 12 * c) / 4)),
            NativeValue(double(a + 16 * c)),
            NativeValue(double(a + 17 * c)),
            NativeValue(double(a + 18 * c)),
            NativeValue(double(a + 19 * c)),
            NativeValue(double(batch->cells / 8)),
            NativeValue(startVersion),
            NativeValue(filterSelf),
        };
        // Candidates reach the callbacks as made-up addresses from 0xE0000000 up, beyond the
        // largest arena. Generation 3, depth 1 and row 5 give 0xE0000000 + 0x18000 + 0x1000 + 5 =
        // 0xE0019005. The patched wrapPointer takes this apart again, and refuses it once the
        // batch has ended or the generation has moved on.
        ran = realm.toBoolean(realm.call(batch->runBatch, arguments));
    }
    // The script declines when the game has changed the collector's members. It checks this before
    // it asks the filter anything, so the engine's query asks each question for the first time.
    if (!ran)
        return false;
    ++batch->batchedQueries;
    cells = cellsOf(state);
    // The script compares before each question, so a change made by the last callback shows up
    // only here. The collector has no new hits yet when this throws.
    if (!(cells[1] == startVersion))
        invalidState(kInvalidated);
    // Raised before the narrow phase adds hits, so an earlier snapshot of this or another
    // collector cannot answer with a stale list.
    cells[0] += 1;

    // The lock interface is chosen again, because what it depends on may have changed while script
    // ran.
    runNarrowPhase(runtime, table, n, candidateLocks(system, locking), call);
    // The cast is covered by the exact type check made at the top.
    attachHitSnapshot(state, frame, d, static_cast<AllHitCollideShape&>(call.collector));
    return true;
}

// The members each counter follows: changes to the world or the filter configuration, and
// changes to a collector's hits.
constexpr std::string_view kWorldVersionMembers[] = {
    "Body.ApplyBodyCreationSettings", "Body.ApplySoftBodyCreationSettings", "Body.ApplyBuoyancyImpulse",
    "Body.MoveKinematic", "Body.RestoreState", "Body.SetApplyGyroscopicForce", "Body.SetCollideKinematicVsNonDynamic",
    "Body.SetEnhancedInternalEdgeRemoval", "Body.SetIsSensor", "Body.SetUseManifoldReduction", "Body.SetUserData",
    "BodyInterface.ActivateBodiesInAABox", "BodyInterface.AddBodiesAbort", "BodyInterface.AddBodiesFinalize",
    "BodyInterface.AddBodiesPrepare", "BodyInterface.AddBody", "BodyInterface.ApplyBuoyancyImpulse",
    "BodyInterface.AssignBodyID", "BodyInterface.CreateAndAddBody", "BodyInterface.CreateAndAddSoftBody",
    "BodyInterface.CreateBody", "BodyInterface.CreateBodyWithID", "BodyInterface.CreateBodyWithoutID",
    "BodyInterface.CreateConstraint", "BodyInterface.CreateSoftBody", "BodyInterface.CreateSoftBodyWithID",
    "BodyInterface.CreateSoftBodyWithoutID", "BodyInterface.DestroyBodies", "BodyInterface.DestroyBody",
    "BodyInterface.DestroyBodyWithoutID", "BodyInterface.InvalidateContactCache", "BodyInterface.MoveKinematic",
    "BodyInterface.NotifyShapeChanged", "BodyInterface.RemoveBodies", "BodyInterface.RemoveBody",
    "BodyInterface.ResetSleepTimer", "BodyInterface.SetCollisionGroup", "BodyInterface.SetIsSensor",
    "BodyInterface.SetMaxAngularVelocity", "BodyInterface.SetMaxLinearVelocity", "BodyInterface.SetMotionType",
    "BodyInterface.SetObjectLayer", "BodyInterface.SetPosition", "BodyInterface.SetPositionAndRotation",
    "BodyInterface.SetPositionAndRotationWhenChanged", "BodyInterface.SetPositionRotationAndVelocity",
    "BodyInterface.SetRotation", "BodyInterface.SetShape", "BodyInterface.SetUserData",
    "BodyInterface.UnassignBodyID", "BodyInterface.UnassignBodyIDs", "CharacterVirtual.ExtendedUpdate",
    "CharacterVirtual.FinishTrackingContactChanges", "CharacterVirtual.HasCollidedWith",
    "CharacterVirtual.HasCollidedWithCharacter", "CharacterVirtual.HasCollidedWithCharacterID",
    "CharacterVirtual.RefreshContacts", "CharacterVirtual.RestoreState",
    "CharacterVirtual.SetCharacterVsCharacterCollision", "CharacterVirtual.SetHitReductionCosMaxAngle",
    "CharacterVirtual.SetInnerBodyShape", "CharacterVirtual.SetLinearVelocity", "CharacterVirtual.SetListener",
    "CharacterVirtual.SetMass", "CharacterVirtual.SetMaxNumHits", "CharacterVirtual.SetMaxStrength",
    "CharacterVirtual.SetPenetrationRecoverySpeed", "CharacterVirtual.SetPosition", "CharacterVirtual.SetRotation",
    "CharacterVirtual.SetShape", "CharacterVirtual.SetShapeOffset", "CharacterVirtual.SetUserData",
    "CharacterVirtual.StartTrackingContactChanges", "CharacterVirtual.StickToFloor", "CharacterVirtual.Update",
    "CharacterVirtual.UpdateGroundVelocity", "CharacterVirtual.WalkStairs", "Ragdoll.Activate", "Ragdoll.AddImpulse",
    "Ragdoll.AddLinearVelocity", "Ragdoll.AddToPhysicsSystem", "Ragdoll.DriveToPoseUsingKinematics",
    "Ragdoll.DriveToPoseUsingMotors", "Ragdoll.RemoveFromPhysicsSystem", "Ragdoll.ResetWarmStart",
    "Ragdoll.SetGroupID", "Ragdoll.SetLinearAndAngularVelocity", "Ragdoll.SetLinearVelocity", "Ragdoll.SetPose",
    "MutableCompoundShape.AddShape", "MutableCompoundShape.AdjustCenterOfMass", "MutableCompoundShape.ModifyShape",
    "MutableCompoundShape.ModifyShapes", "MutableCompoundShape.RemoveShape", "HeightFieldShape.SetHeights",
    "HeightFieldShape.SetMaterials", "PhysicsSystem.OptimizeBroadPhase", "PhysicsSystem.RestoreState",
    "JoltInterface.Step", "JoltInterface.sGetFixedToWorldBody", "JoltInterface.sGetFreeMemory",
    "JoltInterface.sGetTotalMemory", "BroadPhaseLayerInterfaceMask.ConfigureLayer",
    "BroadPhaseLayerInterfaceTable.MapObjectToBroadPhaseLayer", "ObjectLayerPairFilterTable.DisableCollision",
    "ObjectLayerPairFilterTable.EnableCollision",
};
// Names are matched whole, as class, dot and member. NarrowPhaseQuery.CollideShape is absent
// because it raises the epoch itself, on the batched path as well as on the plain one.
constexpr std::string_view kEpochMembers[] = {
    "NarrowPhaseQuery.CollideShapeWithInternalEdgeRemoval", "TransformedShape.CollideShape",
    "CollideShapeCollector.Reset", "CollideShapeAllHitCollisionCollector.Sort",
    "CollideShapeAllHitCollisionCollector.set_mHits", "ArrayCollideShapeResult.push_back",
    "ArrayCollideShapeResult.resize", "ArrayCollideShapeResult.clear", "SubShapeID.SetValue",
};
// Assigning one of these changes a hit under the snapshot. They are listed without a prefix,
// because batchCounterOf strips "set_" before it compares.
constexpr std::string_view kHitFields[] = {"mContactPointOn1", "mContactPointOn2", "mPenetrationAxis",
                                           "mPenetrationDepth", "mSubShapeID1", "mSubShapeID2",
                                           "mBodyID2", "mShape1Face", "mShape2Face"};

// The text of the batch script, evaluated once per registration.
constexpr const char* kBatchQueryGlue = R"glue((function (module, plainBodyIdPrototype, invokeBody) {
  'use strict';
  const create = Object.create, defineProperty = Object.defineProperty;
  const ownNames = Object.getOwnPropertyNames, ownDescriptor = Object.getOwnPropertyDescriptor;
  const apply = Reflect.apply, toNumber = Number, TypeErrorClass = TypeError, ErrorClass = Error;
  const SyntheticBase = 0xE0000000, SyntheticLimit = 0xF0000000;
  const invalidated = 'Jolt batched query invalidated: the world or filter configuration changed during the query';
  let epochIndex = -1, worldVersionIndex = -1, stampIndex = -1, patched = false;
  // The wrapper native code lent a filter's ShouldCollideLocked for the body it asks about, and the
  // stamp and world version it was lent under: Jolt.wrapPointer(body, Jolt.Body) answers with it,
  // as the native call would, while both stay, for that call's length.
  let lentAddress = -1, lentWrapper = undefined, lentStamp = -1, lentVersion = -1;
  let HEAPU8 = null, HEAPU32 = null, HEAP32 = null, HEAPF64 = null, facadePrototype = null;
  const depthFrames = create(null), activeFrames = create(null);
  const writesPattern = /^(Get|Is|Can|Had|Should|Test|Contains)/;
  const patternTest = RegExp.prototype.test;

  // Metadata lives in a private field stamped onto the facade itself: no game code can read it.
  class Stamp { constructor(target) { return target; } }
  class FacadeSlot extends Stamp {
    #meta;
    static get(value) { return (typeof value === 'object' && value !== null && #meta in value) ? value.#meta : undefined; }
    static set(target, meta) { if (!(#meta in target)) new FacadeSlot(target); target.#meta = meta; }
  }
  class ChildSlot extends Stamp {
    #meta;
    static get(value) { return (typeof value === 'object' && value !== null && #meta in value) ? value.#meta : undefined; }
    static set(target, meta) { if (!(#meta in target)) new ChildSlot(target); target.#meta = meta; }
  }
  class HitSlot extends Stamp {
    #meta;
    static get(value) { return (typeof value === 'object' && value !== null && #meta in value) ? value.#meta : undefined; }
    static set(target, meta) { if (!(#meta in target)) new HitSlot(target); target.#meta = meta; }
  }
  // A collector's last hit entry, reused by its next snapshot so a query makes no new objects.
  class EntrySlot extends Stamp {
    #entry;
    static get(value) { return #entry in value ? value.#entry : undefined; }
    static set(target, entry) { if (!(#entry in target)) new EntrySlot(target); target.#entry = entry; }
  }
  const getPrototypeOf = Object.getPrototypeOf, isExtensible = Object.isExtensible;
  const hasOwn = Object.prototype.hasOwnProperty;
  const weakMapGet = WeakMap.prototype.get, weakMapSet = WeakMap.prototype.set, weakMapDelete = WeakMap.prototype.delete;
  const weakSetAdd = WeakSet.prototype.add, weakSetHas = WeakSet.prototype.has;
  const hitRegistry = new WeakMap(), escapedCollectors = new WeakSet();
  function registered(collector) {
    return (typeof collector === 'object' && collector !== null) ? apply(weakMapGet, hitRegistry, [collector]) : undefined;
  }
  function unregister(collector) {
    if (typeof collector === 'object' && collector !== null) apply(weakMapDelete, hitRegistry, [collector]);
  }
  // A raw pointer lets the game reach the hits past the snapshot: that collector is never shadowed again.
  function escape(entry) {
    entry.epoch = -1;
    apply(weakSetAdd, escapedCollectors, [entry.collector]);
    unregister(entry.collector);
  }
  function live(entry) { return epochIndex >= 0 && entry.epoch === HEAPF64[epochIndex]; }
  // A row facade kept from an earlier snapshot may name a row past this one's hits.
  function liveRow(meta) { return live(meta.entry) && meta.row < meta.entry.count; }

  function encodeHandle(gen, depth, row) { return SyntheticBase + (gen % 8192) * 0x8000 + depth * 0x1000 + row; }
  // The records below never reach game code. Object.create(null) makes a dictionary, where each
  // property added allocates: made per candidate and per hit, that was a tenth of a batched query.
  // Classes give them one fixed shape; their prototypes lead nowhere, so no setter a game puts on
  // Object.prototype sees their fields.
  class Frame {
    constructor(depth) {
      this.depth = depth; this.gen = 0; this.count = 0; this.system = null; this.locking = false;
      this.startVersion = 0; this.userData = 0; this.ids = 0; this.layers = 0; this.motion = 0; this.sensor = 0;
      this.plains = create(null); this.plainsGen = create(null); this.facades = create(null); this.facadesGen = create(null);
    }
  }
  class FacadeMeta {
    constructor(frame, row, handle) {
      this.frame = frame; this.gen = frame.gen; this.row = row; this.id = HEAPU32[frame.ids + row];
      this.handle = handle; this.system = frame.system; this.locking = frame.locking;
    }
  }
  class HitMeta {
    constructor(kind, entry, row) { this.kind = kind; this.entry = entry; this.row = row; }
  }
  const setPrototypeOf = Object.setPrototypeOf;
  setPrototypeOf(Frame.prototype, null); setPrototypeOf(FacadeMeta.prototype, null); setPrototypeOf(HitMeta.prototype, null);
  function frameOf(depth) {
    let frame = depthFrames[depth];
    if (frame === undefined) {
      frame = new Frame(depth);
      depthFrames[depth] = frame;
    }
    return frame;
  }
  const idDescriptor = create(null);
  idDescriptor.writable = true; idDescriptor.enumerable = true; idDescriptor.configurable = true;
  function plainBodyId(value) {
    const id = create(plainBodyIdPrototype);
    idDescriptor.value = value;
    defineProperty(id, 'indexAndSequenceNumber', idDescriptor);
    idDescriptor.value = undefined;
    return id;
  }
  function method(fn) {
    const d = create(null);
    d.value = fn; d.writable = true; d.configurable = true;
    return d;
  }
  function metaOf(value) {
    const meta = FacadeSlot.get(value);
    if (meta === undefined) throw new TypeErrorClass('Value is not a Jolt object');
    return meta;
  }
  function childOf(value) {
    const meta = ChildSlot.get(value);
    if (meta === undefined) throw new TypeErrorClass('Value is not a Jolt object');
    return meta;
  }
  function hitOf(value, kind) {
    const meta = HitSlot.get(value);
    if (meta === undefined || meta.kind !== kind) throw new TypeErrorClass('Value is not a Jolt object');
    return meta;
  }

  // What the hit snapshot stands for, read through the real members captured with the patches.
  let realAt = null, realSize = null, realEmpty = null, realGetBodyId = null, realGetSubShape = null;
  let realGetDepth = null, realGetValue = null, realGetHits = null, realSetHits = null, realReset = null;
  let realSort = null, realHitsGetter = null, realHitsSetter = null, collectorPrototype = null;
  let hitsPrototype = null, hitPrototype = null, subShapePrototype = null, hitSurface = null;
  function realOfHit(meta) {
    const entry = meta.entry;
    if (meta.kind === 0) return entry.realHits;
    const hit = apply(realAt, entry.realHits, [meta.row]);
    return meta.kind === 1 ? hit : apply(realGetSubShape, hit, []);
  }
  function unwrapHit(value) {
    const meta = HitSlot.get(value);
    return meta === undefined ? value : realOfHit(meta);
  }
  function rowFacade(entry, row) {
    let facade = entry.rowFacades[row];
    if (facade === undefined) {
      facade = create(hitPrototype);
      HitSlot.set(facade, new HitMeta(1, entry, row));
      entry.rowFacades[row] = facade;
    }
    return facade;
  }
  function accessorDescriptor(get, set) {
    const d = create(null);
    d.get = get; d.set = set; d.configurable = true; d.enumerable = false;
    return d;
  }
  function lookUp(object, name) {
    for (let o = object; o !== null; o = getPrototypeOf(o)) {
      const d = ownDescriptor(o, name);
      if (d !== undefined) return d;
    }
    return undefined;
  }
  function lookUpValue(object, name) {
    const d = lookUp(object, name);
    return d === undefined ? undefined : d.value;
  }
  function sanitizedList(args) {
    const list = [];
    for (let i = 0; i < args.length; ++i) {
      descriptor.value = sanitizeArgument(args[i]);
      defineProperty(list, i, descriptor);
    }
    descriptor.value = undefined;
    return list;
  }
  // A prototype over `real` with each of its own methods and accessors replaced by what
  // `forward` makes of the real one (a null-prototype object of three functions).
  function derivedPrototype(real, forward) {
    const prototype = create(real);
    const names = ownNames(real);
    for (let i = 0; i < names.length; ++i) {
      const name = names[i];
      if (name === 'constructor') continue;
      const d = ownDescriptor(real, name);
      if (typeof d.value === 'function') {
        defineProperty(prototype, name, method(forward.method(name, d.value)));
      } else if (d.get !== undefined || d.set !== undefined) {
        defineProperty(prototype, name, accessorDescriptor(d.get === undefined ? undefined : forward.get(d.get),
                                                           d.set === undefined ? undefined : forward.set(d.set)));
      }
    }
    return prototype;
  }
  // Members run on what `resolve` makes of the receiver.
  function forwardingPrototype(real, resolve) {
    const forward = create(null);
    forward.method = function (name, fn) {
      return function () { return apply(fn, resolve(this), sanitizedList(arguments)); };
    };
    forward.get = function (getter) { return function () { return apply(getter, resolve(this), []); }; };
    forward.set = function (setter) { return function (value) { apply(setter, resolve(this), [unwrapHit(value)]); }; };
    return derivedPrototype(real, forward);
  }
  // A child of a body facade: every member runs on the real child of the locked body.
  function childPrototype(real, accessor) {
    const forward = create(null);
    forward.method = function (name, fn) {
      const writes = !apply(patternTest, writesPattern, [name]);
      return function () { return invokeBodyWith(childOf(this), writes, fn, arguments, accessor); };
    };
    forward.get = function (getter) {
      return function () {
        const meta = childOf(this);
        return apply(invokeBody, undefined, [meta.system, meta.locking, meta.id, false, accessor, getter]);
      };
    };
    forward.set = function (setter) {
      return function (value) {
        const meta = childOf(this);
        const sanitized = sanitizeArgument(value);
        apply(invokeBody, undefined, [meta.system, meta.locking, meta.id, true, accessor, setter, sanitized]);
      };
    };
    return derivedPrototype(real, forward);
  }

  // What the game sees on a shadowed collector: the same functions on every one, so a collector
  // carrying them is still pristine.
  const shadowGetHits = function () {
    const entry = registered(this);
    if (entry !== undefined && live(entry)) return entry.hitsFacade;
    return apply(realGetHits, this, arguments);
  };
  const shadowSetHits = function (value) {
    unregister(this);
    return apply(realSetHits, this, [unwrapHit(value)]);
  };
  const shadowReset = function () { unregister(this); return apply(realReset, this, arguments); };
  const shadowSort = function () { unregister(this); return apply(realSort, this, arguments); };
  function collectorPristine(collector) {
    if (typeof collector !== 'object' || collector === null) return false;
    if (getPrototypeOf(collector) !== collectorPrototype || !isExtensible(collector)) return false;
    const names = ownNames(collector);
    for (let i = 0; i < names.length; ++i) {
      const name = names[i], d = ownDescriptor(collector, name);
      if (name === '__joltHitShadowed') { if (d.value !== true) return false; }
      else if (name === 'get_mHits') { if (d.value !== shadowGetHits) return false; }
      else if (name === 'set_mHits') { if (d.value !== shadowSetHits) return false; }
      else if (name === 'Reset') { if (d.value !== shadowReset) return false; }
      else if (name === 'Sort') { if (d.value !== shadowSort) return false; }
      else if (name === 'mHits') { if (d.get !== shadowGetHits || d.set !== shadowSetHits) return false; }
      else return false;
    }
    const accessor = lookUp(collectorPrototype, 'mHits');
    return lookUpValue(collectorPrototype, 'get_mHits') === realGetHits &&
      lookUpValue(collectorPrototype, 'set_mHits') === realSetHits && lookUpValue(collectorPrototype, 'Sort') === realSort &&
      lookUpValue(collectorPrototype, 'Reset') === realReset && accessor !== undefined &&
      accessor.get === realHitsGetter && accessor.set === realHitsSetter;
  }
  function captureHitSurface() {
    const surface = [];
    const add = function (prototype, names) {
      for (let i = 0; i < names.length; ++i) {
        const d = ownDescriptor(prototype, names[i]);
        const entry = create(null);
        entry.prototype = prototype; entry.name = names[i]; entry.value = d === undefined ? undefined : d.value;
        defineProperty(surface, surface.length, method(entry));
      }
    };
    add(module.ArrayCollideShapeResult.prototype, ['empty', 'size', 'at', 'push_back', 'reserve', 'resize', 'clear']);
    add(module.CollideShapeResult.prototype, ['get_mBodyID2', 'get_mSubShapeID2', 'get_mPenetrationDepth']);
    add(module.SubShapeID.prototype, ['GetValue']);
    return surface;
  }
  function hitSurfacePristine() {
    for (let i = 0; i < hitSurface.length; ++i) {
      const entry = hitSurface[i], d = ownDescriptor(entry.prototype, entry.name);
      if (d === undefined || d.value !== entry.value) return false;
    }
    return true;
  }
  function buildHitPrototypes() {
    const arrayPrototype = module.ArrayCollideShapeResult.prototype, resultPrototype = module.CollideShapeResult.prototype;
    const subShapeIdPrototype = module.SubShapeID.prototype;
    realAt = arrayPrototype.at; realSize = arrayPrototype.size; realEmpty = arrayPrototype.empty;
    realGetBodyId = resultPrototype.get_mBodyID2; realGetSubShape = resultPrototype.get_mSubShapeID2;
    realGetDepth = resultPrototype.get_mPenetrationDepth; realGetValue = subShapeIdPrototype.GetValue;
    const realSetBodyId = resultPrototype.set_mBodyID2, realSetDepth = resultPrototype.set_mPenetrationDepth;
    const realSetSubShape = resultPrototype.set_mSubShapeID2, realSetValue = subShapeIdPrototype.SetValue;
    const bodyIdValue = module.BodyID.prototype.GetIndexAndSequenceNumber;
    collectorPrototype = module.CollideShapeAllHitCollisionCollector.prototype;
    realGetHits = lookUpValue(collectorPrototype, 'get_mHits'); realSetHits = lookUpValue(collectorPrototype, 'set_mHits');
    realSort = lookUpValue(collectorPrototype, 'Sort'); realReset = lookUpValue(collectorPrototype, 'Reset');
    const hitsAccessor = lookUp(collectorPrototype, 'mHits');
    realHitsGetter = hitsAccessor === undefined ? undefined : hitsAccessor.get;
    realHitsSetter = hitsAccessor === undefined ? undefined : hitsAccessor.set;
    hitSurface = captureHitSurface();

    hitsPrototype = forwardingPrototype(arrayPrototype, function (value) { return realOfHit(hitOf(value, 0)); });
    defineProperty(hitsPrototype, 'size', method(function () {
      const entry = hitOf(this, 0).entry;
      return live(entry) ? entry.count : apply(realSize, entry.realHits, []);
    }));
    defineProperty(hitsPrototype, 'empty', method(function () {
      const entry = hitOf(this, 0).entry;
      return live(entry) ? entry.count === 0 : apply(realEmpty, entry.realHits, []);
    }));
    defineProperty(hitsPrototype, 'at', method(function (index) {
      const entry = hitOf(this, 0).entry;
      if (live(entry)) {
        const row = index | 0;
        if (row >= 0 && row < entry.count) return rowFacade(entry, row);
      }
      return apply(realAt, entry.realHits, arguments);
    }));

    hitPrototype = forwardingPrototype(resultPrototype, function (value) { return realOfHit(hitOf(value, 1)); });
    const getBodyId = function () {
      const meta = hitOf(this, 1), entry = meta.entry;
      if (liveRow(meta)) return plainBodyId(HEAPU32[entry.body + meta.row]);
      return apply(realGetBodyId, realOfHit(meta), []);
    };
    const setBodyId = function (value) {
      const meta = hitOf(this, 1), entry = meta.entry, real = realOfHit(meta);
      apply(realSetBodyId, real, [unwrapHit(value)]);
      if (liveRow(meta)) HEAPU32[entry.body + meta.row] = apply(bodyIdValue, apply(realGetBodyId, real, []), []);
    };
    const getDepth = function () {
      const meta = hitOf(this, 1), entry = meta.entry;
      if (liveRow(meta)) return HEAPF64[entry.pen + meta.row];
      return apply(realGetDepth, realOfHit(meta), []);
    };
    const setDepth = function (value) {
      const meta = hitOf(this, 1), entry = meta.entry, real = realOfHit(meta);
      apply(realSetDepth, real, [unwrapHit(value)]);
      if (liveRow(meta)) HEAPF64[entry.pen + meta.row] = apply(realGetDepth, real, []);
    };
    const getSubShape = function () {
      const meta = hitOf(this, 1);
      const facade = create(subShapePrototype);
      HitSlot.set(facade, new HitMeta(2, meta.entry, meta.row));
      return facade;
    };
    const setSubShape = function (value) {
      const meta = hitOf(this, 1), entry = meta.entry, real = realOfHit(meta);
      apply(realSetSubShape, real, [unwrapHit(value)]);
      if (liveRow(meta)) HEAP32[entry.sub + meta.row] = apply(realGetValue, apply(realGetSubShape, real, []), []);
    };
    defineProperty(hitPrototype, 'get_mBodyID2', method(getBodyId));
    defineProperty(hitPrototype, 'set_mBodyID2', method(setBodyId));
    defineProperty(hitPrototype, 'mBodyID2', accessorDescriptor(getBodyId, setBodyId));
    defineProperty(hitPrototype, 'get_mPenetrationDepth', method(getDepth));
    defineProperty(hitPrototype, 'set_mPenetrationDepth', method(setDepth));
    defineProperty(hitPrototype, 'mPenetrationDepth', accessorDescriptor(getDepth, setDepth));
    defineProperty(hitPrototype, 'get_mSubShapeID2', method(getSubShape));
    defineProperty(hitPrototype, 'set_mSubShapeID2', method(setSubShape));
    defineProperty(hitPrototype, 'mSubShapeID2', accessorDescriptor(getSubShape, setSubShape));

    subShapePrototype = forwardingPrototype(subShapeIdPrototype, function (value) { return realOfHit(hitOf(value, 2)); });
    defineProperty(subShapePrototype, 'GetValue', method(function () {
      const meta = hitOf(this, 2), entry = meta.entry;
      if (liveRow(meta)) return HEAP32[entry.sub + meta.row];
      return apply(realGetValue, realOfHit(meta), []);
    }));
    defineProperty(subShapePrototype, 'SetValue', method(function () {
      const meta = hitOf(this, 2), entry = meta.entry, real = realOfHit(meta);
      apply(realSetValue, real, sanitizedList(arguments));
      if (liveRow(meta)) HEAP32[entry.sub + meta.row] = apply(realGetValue, real, []);
    }));
  }
  function sanitizeArgument(value) {
    if (typeof value !== 'object' || value === null || FacadeSlot.get(value) !== undefined) return value;
    const hit = HitSlot.get(value);
    if (hit !== undefined) return realOfHit(hit);
    const names = ['x', 'y', 'z', 'w', 'indexAndSequenceNumber'];
    let plain = null;
    for (let i = 0; i < 5; ++i) {
      const name = names[i];
      if (name in value) {
        if (plain === null) plain = create(null);
        plain[name] = toNumber(value[name]);
      }
    }
    return plain === null ? value : plain;
  }
  const descriptor = create(null);
  descriptor.writable = true; descriptor.enumerable = true; descriptor.configurable = true;
  // The list is built by definitions, so no array setter or prototype of the game's sees it.
  function invokeBodyWith(meta, writable, method, args, accessor) {
    const list = [meta.system, meta.locking, meta.id, writable, accessor === undefined ? null : accessor, method];
    for (let i = 0; i < args.length; ++i) {
      descriptor.value = sanitizeArgument(args[i]);
      defineProperty(list, 6 + i, descriptor);
    }
    descriptor.value = undefined;
    return apply(invokeBody, undefined, list);
  }
  // Answers from the candidate table while the facade's batch runs and the world is unchanged.
  function snapshotRow(meta) {
    const frame = meta.frame;
    if (activeFrames[frame.depth] !== frame || frame.gen !== meta.gen || worldVersionIndex < 0 ||
        HEAPF64[worldVersionIndex] !== frame.startVersion) return -1;
    return meta.row;
  }

  function applyPatches() {
    if (patched) return;
    patched = true;
    HEAPU8 = module.HEAPU8; HEAPU32 = module.HEAPU32; HEAP32 = module.HEAP32; HEAPF64 = module.HEAPF64;
    const bodyPrototype = module.Body.prototype;
    facadePrototype = create(bodyPrototype);
    const names = ownNames(bodyPrototype);
    for (let i = 0; i < names.length; ++i) {
      const name = names[i];
      if (name === 'constructor') continue;
      const d = ownDescriptor(bodyPrototype, name);
      if (d === undefined || typeof d.value !== 'function') continue;
      const real = d.value, writes = !apply(patternTest, writesPattern, [name]);
      defineProperty(facadePrototype, name, method(function () { return invokeBodyWith(metaOf(this), writes, real, arguments); }));
    }
    const snapshot = function (name, read) {
      const real = bodyPrototype[name];
      defineProperty(facadePrototype, name, method(function () {
        const meta = metaOf(this);
        const row = snapshotRow(meta);
        if (row < 0) return invokeBodyWith(meta, false, real, arguments);
        return read(meta.frame, row);
      }));
    };
    snapshot('GetMotionType', function (frame, row) { return HEAPU8[frame.motion + row]; });
    snapshot('IsSensor', function (frame, row) { return HEAPU8[frame.sensor + row] !== 0; });
    snapshot('GetObjectLayer', function (frame, row) { return HEAP32[frame.layers + row]; });
    snapshot('GetUserData', function (frame, row) { return HEAPF64[frame.userData + row]; });
    defineProperty(facadePrototype, 'GetID', method(function () { return plainBodyId(metaOf(this).id); }));
    const child = function (name, real) {
      const prototype = childPrototype(real, bodyPrototype[name]);
      defineProperty(facadePrototype, name, method(function () {
        const meta = metaOf(this), facade = create(prototype);
        ChildSlot.set(facade, meta);
        return facade;
      }));
    };
    child('GetMotionProperties', module.MotionProperties.prototype);
    child('GetCollisionGroup', module.CollisionGroup.prototype);
    buildHitPrototypes();

    const wrapPointer = module.wrapPointer, getPointer = module.getPointer, compare = module.compare;
    const BodyID = module.BodyID, Body = module.Body;
    defineProperty(module, 'wrapPointer', method(function (pointer, type) {
      if (pointer === lentAddress && type === Body && lentWrapper !== undefined && HEAPF64[stampIndex] === lentStamp &&
          HEAPF64[worldVersionIndex] === lentVersion) return lentWrapper;
      const address = toNumber(pointer);
      if (!(address >= SyntheticBase && address < SyntheticLimit)) return apply(wrapPointer, this, arguments);
      const relative = address - SyntheticBase, row = relative % 0x1000, upper = (relative - row) / 0x1000;
      const depth = upper % 8, gen = (upper - depth) / 8;
      const frame = activeFrames[depth];
      if (frame === undefined || frame.gen % 8192 !== gen || row >= frame.count) throw new TypeErrorClass('Jolt object has been destroyed');
      if (type === BodyID) {
        if (frame.plainsGen[row] !== frame.gen) { frame.plains[row] = plainBodyId(HEAPU32[frame.ids + row]); frame.plainsGen[row] = frame.gen; }
        return frame.plains[row];
      }
      if (type === Body) {
        if (frame.facadesGen[row] !== frame.gen) {
          const facade = create(facadePrototype);
          FacadeSlot.set(facade, new FacadeMeta(frame, row, address));
          frame.facades[row] = facade; frame.facadesGen[row] = frame.gen;
        }
        return frame.facades[row];
      }
      throw new TypeErrorClass('Jolt object has been destroyed');
    }));
    const comparable = function (value) {
      const meta = FacadeSlot.get(value);
      if (meta !== undefined) return meta.handle;
      const hit = HitSlot.get(value);
      return apply(getPointer, module, [hit !== undefined ? realOfHit(hit) : value]);
    };
    defineProperty(module, 'getPointer', method(function (value) {
      const meta = FacadeSlot.get(value);
      if (meta !== undefined) return meta.handle;
      const hit = HitSlot.get(value);
      if (hit !== undefined) {
        escape(hit.entry);
        return apply(getPointer, this, [realOfHit(hit)]);
      }
      const entry = registered(value);
      if (entry !== undefined) escape(entry);
      return apply(getPointer, this, arguments);
    }));
    const castObject = module.castObject;
    defineProperty(module, 'castObject', method(function (value, type) {
      if (FacadeSlot.get(value) !== undefined && type === Body) return value;
      const hit = HitSlot.get(value);
      if (hit !== undefined) {
        escape(hit.entry);
        return apply(castObject, this, [realOfHit(hit), type]);
      }
      const entry = registered(value);
      if (entry !== undefined) escape(entry);
      return apply(castObject, this, arguments);
    }));
    const destroy = module.destroy;
    defineProperty(module, 'destroy', method(function (value) {
      const entry = registered(value);
      if (entry !== undefined) {
        entry.epoch = -1;
        unregister(value);
      }
      if (HitSlot.get(value) === undefined) return apply(destroy, this, arguments);
      return apply(destroy, this, [unwrapHit(value)]);
    }));
    defineProperty(module, 'compare', method(function (left, right) {
      if (FacadeSlot.get(left) === undefined && FacadeSlot.get(right) === undefined &&
          HitSlot.get(left) === undefined && HitSlot.get(right) === undefined) return apply(compare, this, arguments);
      return comparable(left) === comparable(right);
    }));
  }

  function runBatch(collector, depth, count, shouldCollide, shouldCollideLocked, system, locking, userDataIndex,
                    idsIndex, layersIndex, motionIndex, sensorIndex, flagsIndex, verdictIndex, cellsIndex, startVersion, filter) {
    applyPatches();
    if (!collectorPristine(collector)) return false;
    const frame = frameOf(depth);
    frame.gen += 1;
    frame.count = count; frame.system = system; frame.locking = locking; frame.startVersion = startVersion;
    frame.userData = userDataIndex; frame.ids = idsIndex; frame.layers = layersIndex; frame.motion = motionIndex; frame.sensor = sensorIndex;
    activeFrames[depth] = frame;
    try {
      if (typeof shouldCollide !== 'function') throw new TypeErrorClass('BodyFilterJS.ShouldCollide is not implemented');
      const base = encodeHandle(frame.gen, depth, 0);
      for (let row = 0; row < count; ++row) {
        if (HEAPF64[cellsIndex + 1] !== startVersion) throw new ErrorClass(invalidated);
        if (!apply(shouldCollide, filter, [base + row])) continue;
        if (HEAPU8[flagsIndex + row] === 0) continue;
        if (HEAPF64[cellsIndex + 1] !== startVersion) throw new ErrorClass(invalidated);
        if (typeof shouldCollideLocked !== 'function') throw new TypeErrorClass('BodyFilterJS.ShouldCollideLocked is not implemented');
        if (!apply(shouldCollideLocked, filter, [base + row])) continue;
        HEAPU8[verdictIndex + row] = 1;
      }
    } finally {
      activeFrames[depth] = undefined;
    }
    return true;
  }

  function attachHits(collector, realHits, epoch, depth, count, penetrationIndex, bodyIndex, subShapeIndex) {
    applyPatches();
    if (typeof collector !== 'object' || collector === null || apply(weakSetHas, escapedCollectors, [collector]) ||
        !isExtensible(collector) || !hitSurfacePristine()) {
      unregister(collector);
      return;
    }
    // Row facades of the last snapshot stand for the same rows of this one, as the real array's
    // wrappers do, so the entry and its facades are reused.
    let entry = EntrySlot.get(collector);
    if (entry === undefined) {
      entry = create(null);
      entry.collector = collector; entry.rowFacades = create(null);
      const hits = create(hitsPrototype), meta = create(null);
      meta.kind = 0; meta.entry = entry;
      HitSlot.set(hits, meta);
      entry.hitsFacade = hits;
      EntrySlot.set(collector, entry);
    }
    entry.epoch = epoch; entry.depth = depth; entry.count = count; entry.realHits = realHits;
    entry.pen = penetrationIndex; entry.body = bodyIndex; entry.sub = subShapeIndex;
    if (!apply(hasOwn, collector, ['__joltHitShadowed'])) {
      defineProperty(collector, '__joltHitShadowed', method(true));
      defineProperty(collector, 'get_mHits', method(shadowGetHits));
      defineProperty(collector, 'set_mHits', method(shadowSetHits));
      defineProperty(collector, 'Reset', method(shadowReset));
      defineProperty(collector, 'Sort', method(shadowSort));
      defineProperty(collector, 'mHits', accessorDescriptor(shadowGetHits, shadowSetHits));
    }
    apply(weakMapSet, hitRegistry, [collector, entry]);
  }

  // A filter's asker of one candidate's two questions, made once for the functions assigned:
  // `ShouldCollideLocked` is asked only where the engine would ask it, the first answer allowing
  // the body and no world change or callback assignment between (otherwise the engine asks it
  // itself). 0: rejected; 1: allowed, second not asked; 2 and 3: allowed, then rejected or allowed.
  // With `lent`, the asker takes a third argument: the body's wrapper Jolt.wrapPointer answered
  // with as the call began, lent to ShouldCollideLocked.
  function makeAsker(shouldCollide, shouldCollideLocked, filter, lent) {
    if (!lent) {
      return function askBoth(id, body) {
        const version = HEAPF64[worldVersionIndex], assigned = HEAPF64[worldVersionIndex + 1];
        if (!apply(shouldCollide, filter, [id])) return 0;
        if (HEAPF64[worldVersionIndex] !== version || HEAPF64[worldVersionIndex + 1] !== assigned) return 1;
        return apply(shouldCollideLocked, filter, [body]) ? 3 : 2;
      };
    }
    return function askBothLent(id, body, wrapped) {
      const version = HEAPF64[worldVersionIndex], assigned = HEAPF64[worldVersionIndex + 1];
      const stamp = HEAPF64[stampIndex];
      if (!apply(shouldCollide, filter, [id])) return 0;
      if (HEAPF64[worldVersionIndex] !== version || HEAPF64[worldVersionIndex + 1] !== assigned) return 1;
      const outerAddress = lentAddress, outerWrapper = lentWrapper, outerStamp = lentStamp, outerVersion = lentVersion;
      lentAddress = body; lentWrapper = wrapped; lentStamp = stamp; lentVersion = version;
      try {
        return apply(shouldCollideLocked, filter, [body]) ? 3 : 2;
      } finally {
        lentAddress = outerAddress; lentWrapper = outerWrapper; lentStamp = outerStamp; lentVersion = outerVersion;
      }
    };
  }

  return {
    runBatch: runBatch,
    attachHits: attachHits,
    makeAsker: makeAsker,
    finalize: function (cellsIndex) {
      epochIndex = cellsIndex; worldVersionIndex = cellsIndex + 1; stampIndex = cellsIndex + 3; applyPatches();
    },
    advanceGeneration: function (depth, count) { frameOf(depth).gen += count; },
  };
})
)glue";

} // namespace

// Decides by name which counter a bound member moves: Body.SetUserData gives WorldVersion,
// CollideShapeCollector.Reset gives Epoch, and Body.GetID gives None. A member that changes
// bodies, shapes or layer tables and is missing from the lists would leave old snapshots
// answering.
BatchCounter batchCounterOf(std::string_view className, std::string_view member) noexcept {
    std::string name;
    name.reserve(className.size() + member.size() + 1);
    name.append(className).append(".").append(member);
    for (const std::string_view m : kWorldVersionMembers)
        if (m == name)
            return BatchCounter::WorldVersion;
    for (const std::string_view m : kEpochMembers)
        if (m == name)
            return BatchCounter::Epoch;
    if (className == "CollideShapeResult") {
        // Both spellings of a write match, "set_mBodyID2" and the property name "mBodyID2".
        // "get_mBodyID2" keeps its prefix, matches nothing and counts as a read.
        const std::string_view field = member.starts_with("set_") ? member.substr(4) : member;
        for (const std::string_view f : kHitFields)
            if (f == field)
                return BatchCounter::Epoch;
    }
    return BatchCounter::None;
}

void advanceBatchCounter(GeneratedState& state, BatchCounter counter) noexcept {
    if (counter == BatchCounter::None)
        return;
    // The cells are doubles, since script compares them as numbers. They only need to differ from
    // an earlier value, and steps of one stay exact up to 2^53.
    if (double* cells = cellsOf(state))
        cells[counter == BatchCounter::WorldVersion ? 1 : 0] += 1;
}

void recordQueryOwner(GeneratedState& state, const NarrowPhaseQuery* query, PhysicsSystem* system, bool locking) {
    if (state.batch) {
        // A query address seen before is given its new owner. `locking` records which of the
        // system's two query objects this is, and tryBatchedCollideShape uses it to ask the system
        // for the same one again.
        state.batch->queryOwners[query] = {system, locking};
        // The remembered last lookup may belong to the entry just replaced, so it is cleared as
        // well.
        state.batch->lastQuery = nullptr;
    }
}

const BodyLockInterface& candidateLocks(const PhysicsSystem& system, bool locking) noexcept {
    // Body locks are taken only for a locking query while a step runs on this thread or an
    // abandoned world update is still going on some thread. In other cases the interface without
    // locks is used, which spares a mutex per candidate.
    if (locking && (JoltInterface::anySteppingOnThisThread() ||
                    abandonedWorldUpdates.load(std::memory_order_acquire) != 0))
        return system.GetBodyLockInterface();
    return system.GetBodyLockInterfaceNoLock();
}

void noteLayerFilterTaint(GeneratedState& state, const void* filter, bool tainted) {
    if (!state.batch)
        return;
    // The set is keyed by address, so a filter has to be taken off when it no longer applies.
    // Otherwise its queries would go on missing the batch.
    if (tainted)
        state.batch->taintedLayerFilters.insert(filter);
    else
        state.batch->taintedLayerFilters.erase(filter);
}

void noteBodyFilterCallbackReassigned(GeneratedState& state, const void* proxy) noexcept {
    BatchState* batch = state.batch.get();
    if (batch == nullptr)
        return;
    if (double* cells = cellsOf(state))
        cells[2] += 1;
    // The batch was handed the old functions when it started. Raising the world version makes it
    // end with the invalidated error instead of finishing with callbacks that are no longer
    // assigned.
    if (std::find(batch->activeBodyFilters.begin(), batch->activeBodyFilters.end(), proxy) !=
        batch->activeBodyFilters.end())
        advanceBatchCounter(state, BatchCounter::WorldVersion);
}

void installBatchedQueryRuntime(const std::shared_ptr<GeneratedState>& shared, const ValueHandle& module) {
    GeneratedState& state = *shared;
    EmbindRuntime& runtime = state.runtime;
    Realm& realm = runtime.realm();
    // A fresh state, so neither tables, owners nor tainted filters of an earlier installation
    // carry over.
    state.batch = std::make_shared<BatchState>();
    BatchState& batch = *state.batch;
    const ValueHandle bodyCall = realm.property(module, "__tovarinJoltBatchBodyCall");
    // The text evaluates to a factory function, so nothing of the module is touched until the call
    // below. The factory keeps its own references to the built-in functions it relies on, so
    // replacing those later does not change how it works.
    const ValueHandle factory = realm.evaluate(kBatchQueryGlue, "jolt-binding://batched-queries.js");
    // The order is that of the factory's parameters: module, prototype of the plain body IDs, and
    // the function that runs a member on a body.
    const NativeValue arguments[] = {NativeValue(module),
                                     NativeValue(state.prototypes[static_cast<std::size_t>(ValueClass::BodyID)]),
                                     NativeValue(bodyCall)};
    const ValueHandle entry = realm.call(factory, arguments);
    // Held in a local until the last step. A filled runBatch is what marks the installation as
    // complete, so if a step in between throws, queries go on using the engine and the script
    // functions report that nothing is installed.
    ValueHandle runBatch = realm.property(entry, "runBatch");
    // Receives the collector and its hit columns after a batch. It puts the same few functions on
    // the collector, which answer from the columns while the epoch holds and otherwise from the
    // real array.
    batch.attachHits = realm.property(entry, "attachHits");
    batch.finalize = realm.property(entry, "finalize");
    batch.advanceGeneration = realm.property(entry, "advanceGeneration");
    // Makes a function that asks a filter both questions about one candidate in a single call: 0
    // is rejected, 1 is allowed with the second question left open, 2 is rejected by the second
    // and 3 is allowed by both.
    batch.makeAsker = realm.property(entry, "makeAsker");
    // The hits' epoch, the world's version, the body filters' callback assignments and the stamp of
    // the wrappers lent to them.
    const auto block = runtime.arena().allocate(32, 8, ArenaHeap::Region::Script);
    runtime.adoptRealmAllocation(block.address);
    batch.cells = block.address;
    auto* cells = static_cast<double*>(runtime.arenaData(block.address));
    // The counters start at 1 and only rise, while the script marks a retired snapshot with -1, so
    // a retired one cannot match by chance.
    cells[0] = cells[1] = cells[2] = cells[3] = 1.0;
    // The fourth double, 24 bytes in. The script reads the same cell at its index of the first one
    // plus 3, so the two have to move together.
    runtime.setWrapperStampCell(block.address + 24);
    batch.bodyClass = runtime.classIdNamed("Body");
    batch.runBatch = std::move(runBatch);

    // The functions below hold a plain pointer and do not keep the state alive, so it has to
    // outlive the calls made through the module.
    GeneratedState* raw = shared.get();
    const auto installed = [raw]() -> BatchState& {
        // Tests runBatch as well as the state, because the state exists from the start of the
        // installation while runBatch is set at its end.
        if (!raw->batch || raw->batch->runBatch.empty())
            invalidState(kNotInstalled);
        return *raw->batch;
    };
    defineMethod(realm, module, "__tovarinJoltBatchFinalize", 0,
                 [raw](const CallFrame&) {
                     finalizeBatchedQueries(*raw);
                     return NativeValue();
                 },
                 {});
    defineMethod(realm, module, "__tovarinJoltQueryBatchPolicy", 1,
                 [raw, installed](const CallFrame& f) {
                     BatchState& b = installed();
                     // Taken before the change, so that a caller can put the former policy back
                     // afterwards.
                     const NativeValue before(std::string(b.inlinePolicy ? "inline" : "auto"));
                     // Without an argument the call only reports the policy.
                     if (f.size() == 0 || f.argument(0).kind() == ValueKind::Undefined)
                         return before;
                     const std::string policy =
                         f.argument(0).kind() == ValueKind::Null ? std::string() : raw->runtime.realm().toString(f.argument(0).root());
                     // With "inline" the engine answers every query and asks the filter as it
                     // goes; "auto" batches the queries that qualify. The names are matched
                     // exactly, and anything else is an error that leaves the policy as it was.
                     if (policy == "inline")
                         b.inlinePolicy = true;
                     else if (policy == "auto")
                         b.inlinePolicy = false;
                     else
                         typeError("__tovarinJoltQueryBatchPolicy accepts 'inline' or 'auto'");
                     return before;
                 },
                 {});
    // Counts queries that had no candidates and those whose filter run was completed. Queries
    // handed back to the engine are not in it.
    defineMethod(realm, module, "__tovarinJoltQueryBatchCount", 0,
                 [installed](const CallFrame&) { return NativeValue(static_cast<double>(installed().batchedQueries)); },
                 {});
    // Moves the generation of one depth on by a count. Handles carry the generation modulo 8192,
    // so generations 3 and 8195 give the same address for the same row.
    defineMethod(realm, module, "__tovarinJoltQueryBatchAdvanceGeneration", 2,
                 [raw, installed](const CallFrame& f) {
                     BatchState& b = installed();
                     if (b.advanceGeneration.empty())
                         invalidState(kNotInstalled);
                     // A missing argument is passed as NaN, which is also what script makes of
                     // undefined when it turns it into a number.
                     const NativeValue arguments[] = {
                         NativeValue(f.size() > 0 ? f.argument(0).toNumber() : std::nan("")),
                         NativeValue(f.size() > 1 ? f.argument(1).toNumber() : std::nan(""))};
                     (void)raw->runtime.realm().call(b.advanceGeneration, arguments);
                     return NativeValue();
                 },
                 {});
}

// Tells the script where the cells are and lets it patch the module at once. Until then it has no
// epoch to compare with, so snapshots count as outdated and the real members answer. The patches
// are made a single time from the functions present at that moment, so the classes have to be
// complete before this is called.
void finalizeBatchedQueries(GeneratedState& state) {
    BatchState* batch = state.batch.get();
    if (batch == nullptr || batch->finalize.empty())
        return;
    // The byte address divided by 8, as the script indexes the cells as doubles. It takes the
    // world version from the next place and the wrapper stamp from the one three further on.
    const NativeValue arguments[] = {NativeValue(double(batch->cells / 8))};
    (void)state.runtime.realm().call(batch->finalize, arguments);
}

void registerBatchedCollideShape(const std::shared_ptr<GeneratedState>& shared, const Registry& registry) {
    GeneratedState* state = shared.get();
    const std::uint32_t queryClass = registry.narrowPhaseQuery, systemClass = registry.physicsSystem;
    // Adds to the query class that is already registered instead of making a new one.
    ClassBuilder c = ClassBuilder::extend(shared, queryClass);
    c.method("CollideShape", 10, [state, queryClass, systemClass](const CallFrame& f) {
        auto& self = receiver<NarrowPhaseQuery>(*state, f, queryClass, "NarrowPhaseQuery");
        // Declared before the converted call because that call holds references into it.
        thunks::Args a(*state, f);
        const CollideCall call = collideArguments(a);
        const ContextRestore<CollideShapeCollector> context(call.collector);
        // The batch comes first. When it declines, the block below runs the same query through the
        // engine with the arguments that were already converted.
        if (!tryBatchedCollideShape(*state, f, self, call, systemClass)) {
            // The engine is about to add hits to a collector that may carry a snapshot. Raising
            // the epoch first keeps the old columns from answering for the new list.
            advanceBatchCounter(*state, BatchCounter::Epoch);
            // Both helpers stay alive until the block ends and so span the whole engine query,
            // callbacks included.
            const QueryFilterCalls calls(state->runtime, call.bodyFilter);
            const CandidateQuestions questions(*state, self, call.bodyFilter);
            // Opened last, so that preparing the helpers does not count as engine work.
            const ScopedJoltWork work;
            self.CollideShape(&call.shape, call.scale, RMat44(call.transform), call.settings, RVec3(call.baseOffset),
                              call.collector, call.broadPhaseFilter, call.layerFilter, call.bodyFilter, call.shapeFilter);
        }
        // Reached after either path, but not when the query threw.
        a.writeBack();
        return NativeValue();
    });
    // This variant goes straight to the engine and is not batched. Its name is among
    // kEpochMembers, which is how batchCounterOf tells that its hits outdate a snapshot.
    c.method("CollideShapeWithInternalEdgeRemoval", 10, [state, queryClass](const CallFrame& f) {
        auto& self = receiver<NarrowPhaseQuery>(*state, f, queryClass, "NarrowPhaseQuery");
        thunks::Args a(*state, f);
        const CollideCall call = collideArguments(a);
        const ContextRestore<CollideShapeCollector> context(call.collector);
        const QueryFilterCalls calls(state->runtime, call.bodyFilter);
        const ScopedJoltWork work;
        self.CollideShapeWithInternalEdgeRemoval(&call.shape, call.scale, RMat44(call.transform), call.settings,
                                                 RVec3(call.baseOffset), call.collector, call.broadPhaseFilter,
                                                 call.layerFilter, call.bodyFilter, call.shapeFilter);
        a.writeBack();
        return NativeValue();
    });
    // Casts also stay with the engine. Their collector is of another kind than the one the
    // snapshot copies, so no columns are attached to it.
    c.method("CastShape", 8, [state, queryClass](const CallFrame& f) {
        auto& self = receiver<NarrowPhaseQuery>(*state, f, queryClass, "NarrowPhaseQuery");
        thunks::Args a(*state, f);
        const RShapeCast& cast = a.in<RShapeCast>(0, "inShapeCast");
        const ShapeCastSettings& settings = a.in<ShapeCastSettings>(1, "inShapeCastSettings");
        const Vec3& baseOffset = a.in<Vec3>(2, "inBaseOffset");
        CastShapeCollector& collector = a.out<CastShapeCollector>(3, "ioCollector");
        const ContextRestore<CastShapeCollector> context(collector);
        const ScopedJoltWork work;
        self.CastShape(cast, settings, RVec3(baseOffset), collector, a.in<BroadPhaseLayerFilter>(4, "inBroadPhaseLayerFilter"),
                       a.in<ObjectLayerFilter>(5, "inObjectLayerFilter"), a.in<BodyFilter>(6, "inBodyFilter"),
                       a.in<ShapeFilter>(7, "inShapeFilter"));
        a.writeBack();
        return NativeValue();
    });
    c.finish();
}

} // namespace tovarin::jolt_binding::detail
