#pragma once

// Shape queries whose body filter is script, answered with at most two calls into script: the
// broad phase fills a candidate table in the arena, one script call filters every row, and the
// narrow phase runs natively over the accepted rows.

#include "Binding.h"

#include <Jolt/Physics/Body/BodyFilter.h>
#include <Jolt/Physics/Collision/CollideShape.h>
#include <Jolt/Physics/Collision/NarrowPhaseQuery.h>
#include <Jolt/Physics/PhysicsSystem.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovarin::jolt_binding::detail {

struct BatchState {
    struct QueryOwner {
        JPH::PhysicsSystem* system = nullptr;
        bool locking = false;
    };
    struct Table {
        std::uint32_t address = 0;
        std::uint32_t capacity = 0;
    };
    static constexpr std::uint32_t kDepths = 8;
    static constexpr std::uint32_t kMaxCandidates = 4095;

    std::unordered_map<const JPH::NarrowPhaseQuery*, QueryOwner> queryOwners;
    // The entry of `queryOwners` found last: a loop asks one query again and again. Null whenever
    // the map changes.
    const JPH::NarrowPhaseQuery* lastQuery = nullptr;
    QueryOwner lastOwner;
    std::unordered_set<const void*> taintedLayerFilters;
    std::array<std::uint32_t, kDepths> peakCandidates{};
    std::array<Table, kDepths> hitBuffers{};
    std::array<Table, kDepths> candidateBuffers{};
    std::vector<const void*> activeBodyFilters;
    std::uint32_t cells = 0;
    std::uint32_t depth = 0;
    std::int32_t callbackDepth = 0;
    std::uint64_t batchedQueries = 0;
    bool inlinePolicy = false;
    ValueHandle runBatch, attachHits, finalize, advanceGeneration;
    // Makes a script body filter's asker of both questions of one candidate in one entry.
    ValueHandle makeAsker;
    std::uint32_t bodyClass = 0; // Jolt.Body's, whose wrappers the asker is lent

    // The recorded owner of `query`, or null.
    [[nodiscard]] const QueryOwner* ownerOf(const JPH::NarrowPhaseQuery* query) {
        if (query == lastQuery)
            return &lastOwner;
        const auto found = queryOwners.find(query);
        if (found == queryOwners.end())
            return nullptr;
        lastQuery = query;
        lastOwner = found->second;
        return &lastOwner;
    }
    void forgetOwner(const JPH::NarrowPhaseQuery* query) {
        queryOwners.erase(query);
        lastQuery = nullptr;
    }
};

// A candidate's two questions asked of a script body filter in one script entry, while a query
// whose engine asks `ShouldCollide`, locks the body and then asks `ShouldCollideLocked` runs: the
// filter is told the query's lock interface for as long as this lives.
class CandidateQuestions {
public:
    CandidateQuestions(GeneratedState& state, const JPH::NarrowPhaseQuery& query, const JPH::BodyFilter& filter);
    ~CandidateQuestions();
    CandidateQuestions(const CandidateQuestions&) = delete;
    CandidateQuestions& operator=(const CandidateQuestions&) = delete;

    // The query's system and whether the query locks; its candidates are found by candidateLocks.
    const JPH::PhysicsSystem* system = nullptr;
    bool locking = false;
    const ValueHandle* makeAsker = nullptr;
    std::uint32_t bodyClass = 0;
    std::size_t depth = 0; // the callback scopes open when the query began
    // The second answer, given with the first, for the engine's next question on this body.
    const JPH::Body* pendingBody = nullptr;
    bool pendingAnswer = false;
    // The filter told, cleared if it ends during the query, and the record it held before.
    void* filter = nullptr;
    CandidateQuestions* previous = nullptr;
};

// The lock interface a query's own lookups of its candidates use now: with no world stepping on
// this thread and no update left running by an abandoned step, no other thread touches a world's
// bodies (a step's workers run only inside the step), so they are read unlocked, as the package's
// single-threaded build reads them. Asked again after script ran, which may have stepped.
[[nodiscard]] const JPH::BodyLockInterface& candidateLocks(const JPH::PhysicsSystem& system,
                                                           bool locking) noexcept;

// Whether the filter is a script-implemented body filter.
[[nodiscard]] bool isScriptBodyFilter(const JPH::BodyFilter& filter) noexcept;

// The batch of script calls of a query whose body filter is script's, made in the query's own
// frame (above every filter call); a query without one asks no script per candidate and opens none.
class QueryFilterCalls {
public:
    QueryFilterCalls(EmbindRuntime& runtime, const JPH::BodyFilter& filter) {
        if (isScriptBodyFilter(filter))
            m_batch.emplace(runtime);
    }

private:
    std::optional<EmbindRuntime::FilterCallBatch> m_batch;
};

// Which batch counter a script member advances before it runs.
enum class BatchCounter : std::uint8_t { None, WorldVersion, Epoch };
[[nodiscard]] BatchCounter batchCounterOf(std::string_view className, std::string_view member) noexcept;
void advanceBatchCounter(GeneratedState& state, BatchCounter counter) noexcept;

// Evaluates the batch script and defines its natives on `module`; the last registration step.
void installBatchedQueryRuntime(const std::shared_ptr<GeneratedState>& state, const ValueHandle& module);
// Lets the batch script patch the module helpers, once they exist.
void finalizeBatchedQueries(GeneratedState& state);
// The query's system, recorded when script asks the system for it.
void recordQueryOwner(GeneratedState& state, const JPH::NarrowPhaseQuery* query, JPH::PhysicsSystem* system,
                      bool locking);
// A default layer filter built over a script pair filter asks script, so it cannot be batched.
void noteLayerFilterTaint(GeneratedState& state, const void* filter, bool tainted);
// Whether the filter is exactly the package's default filter of a layer over a pair filter.
[[nodiscard]] bool isDefaultLayerFilter(const JPH::BroadPhaseLayerFilter& filter) noexcept;
[[nodiscard]] bool isDefaultLayerFilter(const JPH::ObjectLayerFilter& filter) noexcept;
// Whether a pair filter (an object-versus-broad-phase one when `broadPhase`) is script's.
[[nodiscard]] bool isScriptLayerPairFilter(const void* filter, bool broadPhase) noexcept;
// A running batch's filter whose callback is replaced invalidates that batch.
void noteBodyFilterCallbackReassigned(GeneratedState& state, const void* proxy) noexcept;
// A narrow-phase query points its collector's context at shapes of its own stack frame: the
// collector gets back the context it had, so nothing names them after the query.
template <typename Collector> class ContextRestore {
public:
    explicit ContextRestore(Collector& collector) : m_collector(collector), m_before(collector.GetContext()) {}
    ~ContextRestore() { m_collector.SetContext(m_before); }
    ContextRestore(const ContextRestore&) = delete;
    ContextRestore& operator=(const ContextRestore&) = delete;

private:
    Collector& m_collector;
    const JPH::TransformedShape* m_before;
};

// The queries of NarrowPhaseQuery that take a shape; CollideShape batched where it can be.
void registerBatchedCollideShape(const std::shared_ptr<GeneratedState>& state, const Registry& registry);
// Whether the filter is a script-implemented body filter; its two callbacks when it is.
bool scriptBodyFilterCallbacks(const JPH::BodyFilter& filter, NativeValue& shouldCollide,
                               NativeValue& shouldCollideLocked, ValueHandle& self);

} // namespace tovarin::jolt_binding::detail
