// Layer and body filters, ray casts through the narrow phase with their collectors and results,
// and contact listeners implemented by script.

#include "BatchedQueries.h"
#include "JoltInterface.h"
#include "ScriptProxy.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <Jolt/Physics/Body/Body.h>
#include <Jolt/Physics/Body/BodyLock.h>
#include <Jolt/Physics/Collision/CastResult.h>
#include <Jolt/Physics/Collision/CollidePointResult.h>
#include <Jolt/Physics/Collision/CollisionCollectorImpl.h>
#include <Jolt/Physics/Collision/ContactListener.h>
#include <Jolt/Physics/Collision/NarrowPhaseQuery.h>
#include <Jolt/Physics/Collision/RayCast.h>
#include <Jolt/Physics/Collision/ShapeFilter.h>

namespace tovarin::jolt_binding::detail {

namespace {

using namespace JPH;
using Shared = std::shared_ptr<GeneratedState>;

// Filters the package adds over the engine's interfaces.
class DefaultBroadPhaseLayerFilter final : public BroadPhaseLayerFilter {
public:
    // Binds one half of the pair question for the life of the object. The pair filter is held by
    // reference and not copied or owned, so it has to outlive this filter.
    DefaultBroadPhaseLayerFilter(const ObjectVsBroadPhaseLayerFilter& filter, ObjectLayer layer)
        : m_filter(filter), m_layer(layer) {}
    // The stored object layer goes first and the layer the engine is testing second. With m_layer
    // 1, a query about broad phase layer 0 becomes m_filter.ShouldCollide(1, 0).
    bool ShouldCollide(BroadPhaseLayer layer) const override { return m_filter.ShouldCollide(m_layer, layer); }

private:
    // A reference, so the object layer pairing rules are read from the pair filter at each
    // question and not fixed at construction.
    const ObjectVsBroadPhaseLayerFilter& m_filter;
    ObjectLayer m_layer;
};

// The same binding one stage later: after the broad phase layers are accepted, a candidate's own
// object layer is tested against the fixed layer.
class DefaultObjectLayerFilter final : public ObjectLayerFilter {
public:
    DefaultObjectLayerFilter(const ObjectLayerPairFilter& filter, ObjectLayer layer) : m_filter(filter), m_layer(layer) {}
    // Both arguments are object layers here, so nothing but their position tells them apart: the
    // layer given at construction is always the first. With m_layer 1 and a candidate on layer 3
    // the pair filter is asked (1, 3).
    bool ShouldCollide(ObjectLayer layer) const override { return m_filter.ShouldCollide(m_layer, layer); }

private:
    const ObjectLayerPairFilter& m_filter;
    ObjectLayer m_layer;
};

using CastRayClosestHit = ClosestHitCollisionCollector<CastRayCollector>;

// A contact listener whose four callbacks are script functions. The engine calls it during a
// step on the realm's thread; a callback that throws, or is missing, is recorded and the step
// goes on with the engine's default answers (the first failure is thrown when the step returns),
// so the world is never left half-stepped.
class ContactListenerJSProxy final : public ContactListener, public ScriptCallbacks<4> {
public:
    // The values index both kNames and m_handles, so the order here, the order of the names and
    // the 4 given to ScriptCallbacks have to change together. Count is no callback; it is the
    // bound of the loop that registers the properties.
    enum Callback : std::size_t { Validate, Added, Persisted, Removed, Count };
    // These are the property names script assigns its functions to, and the names passed along
    // when a callback is run.
    static constexpr std::string_view kNames[Count] = {"OnContactValidate", "OnContactAdded", "OnContactPersisted",
                                                       "OnContactRemoved"};

    explicit ContactListenerJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // A listener script ends while a world still calls it is taken off that world first.
    ~ContactListenerJSProxy() override {
        // The physics system keeps a bare pointer to its listener, so destroying this object while
        // it is still set would leave the next step calling freed memory. The worlds found are the
        // live JoltInterface objects of this runtime, and one listener may be set on several of
        // them, so the loop does not stop at the first match.
        for (void* world : m_runtime->liveArenaObjects("JoltInterface")) {
            JPH::PhysicsSystem& system = static_cast<JoltInterface*>(world)->system();
            if (system.GetContactListener() == this)
                system.SetContactListener(nullptr);
        }
    }

    // Asks script whether a body pair's contacts are wanted and turns its number into the engine's
    // enum. The answer starts as acceptance and is replaced only by a value in range, so a
    // callback that fails before answering leaves the pair colliding.
    ValidateResult OnContactValidate(const Body& body1, const Body& body2, RVec3Arg baseOffset,
                                     const CollideShapeResult& result) override {
        // Script receives addresses, so the offset needs a place in memory of its own. The copy
        // lives on this stack frame, which means the address handed over is good only until the
        // callback returns.
        RVec3 offset = baseOffset;
        ValidateResult answer = ValidateResult::AcceptAllContactsForThisBodyPair;
        // The scope covers the building of the arguments as well as the call. It also raises the
        // callback depth that BodyFilterJSProxy compares, which is how a query started from inside
        // a callback is told from the one around it.
        const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
        const NativeValue arguments[] = {guestAddress(*m_runtime, &body1), guestAddress(*m_runtime, &body2),
                                         guestAddress(*m_runtime, &offset), guestAddress(*m_runtime, &result)};
        callScriptCallback(*m_runtime, m_handles[Validate], m_self, "ContactListenerJS", kNames[Validate],
                           arguments, [&](ValueView value) {
                               // Any conversion other than a number's runs as it did on a rooted result.
                               const std::uint32_t raw =
                                   uint32OfNumber(value.kind() == ValueKind::Number
                                                      ? value.number()
                                                      : m_runtime->realm().toNumber(value.root()));
                               // The enum runs from 0 to 3, and a number beyond it must not be
                               // cast into a value the engine has no case for. An answer of 2
                               // becomes RejectContact, while 7 fails this test and leaves the
                               // default acceptance in place.
                               if (raw <= std::uint32_t(ValidateResult::RejectAllContactsForThisBodyPair))
                                   answer = static_cast<ValidateResult>(raw);
                           });
        return answer;
    }
    void OnContactAdded(const Body& body1, const Body& body2, const ContactManifold& manifold,
                        ContactSettings& settings) override {
        // New and continuing contacts carry the same four arguments, so both go through contact()
        // and differ just in the index that picks the function and its name.
        contact(Added, body1, body2, manifold, settings);
    }
    void OnContactPersisted(const Body& body1, const Body& body2, const ContactManifold& manifold,
                            ContactSettings& settings) override {
        contact(Persisted, body1, body2, manifold, settings);
    }
    // The engine supplies only the pair of body and sub shape ids for a contact that has ended, so
    // script gets the address of that pair and no body, manifold or settings.
    void OnContactRemoved(const SubShapeIDPair& pair) override {
        const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
        const NativeValue arguments[] = {guestAddress(*m_runtime, &pair)};
        callScriptCallback(*m_runtime, m_handles[Removed], m_self, "ContactListenerJS", kNames[Removed], arguments, nullptr);
    }

private:
    // The settings are passed by address and not as a copy: what script writes there is what the
    // engine reads for this contact once the callback returns. The null last argument to
    // callScriptCallback means that the function's return value is not used.
    void contact(Callback which, const Body& body1, const Body& body2, const ContactManifold& manifold,
                 ContactSettings& settings) {
        const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
        const NativeValue arguments[] = {guestAddress(*m_runtime, &body1), guestAddress(*m_runtime, &body2),
                                         guestAddress(*m_runtime, &manifold), guestAddress(*m_runtime, &settings)};
        callScriptCallback(*m_runtime, m_handles[which], m_self, "ContactListenerJS", kNames[which], arguments, nullptr);
    }
};

// A body filter whose two questions are script functions; a query asks them on the calling thread.
class BodyFilterJSProxy final : public BodyFilter, public ScriptCallbacks<2> {
public:
    // As in the listener, these values index kNames and m_handles. The enumerator names differ
    // from the script names because the class already has methods called ShouldCollide and
    // ShouldCollideLocked.
    enum Callback : std::size_t { ShouldCollideId, ShouldCollideLockedBody, Count };
    static constexpr std::string_view kNames[Count] = {"ShouldCollide", "ShouldCollideLocked"};

    explicit BodyFilterJSProxy(EmbindRuntime& runtime) : ScriptCallbacks(runtime) {}
    // A filter can be destroyed by its own callback while queries are still running it. Each query
    // record in the chain is told that the filter is gone, so that the record's destructor does
    // not write through a dead pointer. The asker functions may be executing at that moment, so
    // inside a callback they are handed to the runtime to be kept until the callbacks have ended.
    ~BodyFilterJSProxy() override {
        for (CandidateQuestions* q = candidates; q != nullptr; q = q->previous)
            q->filter = nullptr;
        if (m_runtime->inCallbackScope()) {
            m_runtime->keepUntilCallbacksEnd(std::move(m_asker));
            m_runtime->keepUntilCallbacksEnd(std::move(m_lentAsker));
        }
    }
    // Answers the engine's first question about a candidate, by id and before the body is locked.
    // It picks between asking script this question alone and asking both together, in which case
    // the second answer is stored for ShouldCollideLocked.
    bool ShouldCollide(const BodyID& id) const override {
        CandidateQuestions* questions = candidates;
        // The depth test keeps nested queries apart. If a callback of a query recorded at depth 1
        // starts another query with the same filter, the depth is 2 by then, the record does not
        // match, and the inner query asks its questions singly without touching the outer one's
        // stored answer.
        if (questions == nullptr || questions->depth != m_runtime->callbackScopeDepth())
            return ask(ShouldCollideId, &id);
        // The engine does not follow every accepted candidate with the second question, so an
        // answer may be left over from an earlier body. It is dropped before the next candidate is
        // considered.
        questions->pendingBody = nullptr;
        // With one of the two functions unassigned the questions are asked singly, so a missing
        // callback is met under its own name and only when the engine comes to that question.
        if (m_handles[ShouldCollideId].empty() || m_handles[ShouldCollideLockedBody].empty())
            return ask(ShouldCollideId, &id);
        return askBoth(*questions, id);
    }
    // Answers the engine's second question, about the locked body. If askBoth has already stored a
    // reply for this body it is returned without entering script; otherwise script is asked now.
    bool ShouldCollideLocked(const Body& body) const override {
        if (CandidateQuestions* questions = candidates;
            questions != nullptr && questions->depth == m_runtime->callbackScopeDepth() &&
            questions->pendingBody != nullptr) {
            // The stored answer is tied to the address of the body it was given for. It is cleared
            // before the comparison is acted on, so it serves at most one question, and a
            // different body is asked about afresh.
            const bool matches = questions->pendingBody == &body;
            questions->pendingBody = nullptr;
            if (matches)
                return questions->pendingAnswer;
        }
        return ask(ShouldCollideLockedBody, &body);
    }

    // The query running this filter whose candidates are asked both questions at once; null when none.
    CandidateQuestions* candidates = nullptr;

    // The asker holds the functions it was made with: a new one is made for the next.
    void assign(std::size_t which, ValueView function, ValueView self) {
        ScriptCallbacks::assign(which, function, self);
        // Script may replace a callback from within that callback, while the asker that called it
        // is still on the stack. Its handle is therefore given to the runtime to hold; outside a
        // callback, the resets below are enough.
        if (m_runtime->inCallbackScope()) {
            m_runtime->keepUntilCallbacksEnd(std::move(m_asker));
            m_runtime->keepUntilCallbacksEnd(std::move(m_lentAsker));
        }
        m_asker = ValueHandle();
        m_lentAsker = ValueHandle();
    }

private:
    // Passed as the receiver when an asker is called. The receiver meant for the script functions
    // is m_self, which the asker was given when it was made.
    static inline const ValueHandle kNoSelf{};
    // Mutable because the engine calls the filter through const methods, and the first candidate
    // asked about is what creates them. The two differ in whether a body wrapper is passed along
    // with the question.
    mutable ValueHandle m_asker, m_lentAsker; // made when first needed

    // OPTIMIZATION: a point overlap's candidate cost two entries into script, each about half the
    // engine's own call; one entry asks both. The body is looked up as the engine will after the
    // first answer, so the second is asked only where the engine would ask it.
    bool askBoth(CandidateQuestions& questions, const BodyID& id) const {
        const Body* found = nullptr;
        if (!id.IsInvalid()) {
            // The lock lives only in this block, so it has been released before script is entered.
            // The lock interface is chosen by questions.locking, to match the kind of query that
            // is running.
            const BodyLockRead lock(candidateLocks(*questions.system, questions.locking), id);
            if (lock.Succeeded() && lock.GetBody().IsInBroadPhase())
                found = &lock.GetBody();
        }
        // With an invalid id, a failed lock or a body outside the broad phase, there is no body to
        // put the second question about, so the id alone is asked about.
        if (found == nullptr)
            return ask(ShouldCollideId, &id);
        // Once a callback has failed, the query's outcome will be replaced by that error, so the
        // remaining candidates are rejected without entering script.
        if (m_runtime->callbackFailed())
            return false;
        double answer = 0; // a failed question rejects the body
        // Making the asker can throw as well as calling it, and the engine's query frames lie
        // between here and the script that started the query. The exception is recorded instead of
        // being passed through them, and answer keeps its rejecting 0.
        try {
            const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
            // OPTIMIZATION: a filter wraps its body by address, one more entry into native code per
            // candidate; the wrapper that call would answer with at once is lent with the question,
            // to an asker of its own, so that a filter that never wraps is asked as before.
            const std::uint32_t address = m_runtime->guestPointer(found);
            // A zero bodyClass means there is no class to look a wrapper up by. A null result from
            // either branch selects the asker that receives addresses alone.
            const ValueHandle* lent = questions.bodyClass != 0
                                          ? m_runtime->checkedWrapperOf(address, questions.bodyClass)
                                          : nullptr;
            // A reference to the member, so the asker made below is cached for later candidates.
            // Each of the two is created at most once between assignments of a callback.
            ValueHandle& asker = lent != nullptr ? m_lentAsker : m_asker;
            if (asker.empty()) {
                // The asker receives the two functions and their receiver as values at this
                // moment. It would go on calling the old ones after a reassignment, which is why
                // assign() discards it.
                const NativeValue functions[] = {NativeValue(m_handles[ShouldCollideId]),
                                                 NativeValue(m_handles[ShouldCollideLockedBody]),
                                                 NativeValue(m_self), NativeValue(lent != nullptr)};
                asker = m_runtime->realm().call(*questions.makeAsker, functions);
            }
            // The order is fixed by what the asker expects: the id for the first question, the
            // body's address for the second, then the wrapper. The span below cuts the list to two
            // when no wrapper is lent, so the empty third value is not passed.
            const NativeValue arguments[] = {guestAddress(*m_runtime, &id),
                                             NativeValue(static_cast<double>(address)),
                                             lent != nullptr ? NativeValue(*lent) : NativeValue()};
            callScriptCallback(*m_runtime, asker, kNoSelf, "BodyFilterJS", kNames[ShouldCollideId],
                               std::span<const NativeValue>(arguments, lent != nullptr ? 3 : 2),
                               [&](ValueView value) { answer = value.number(); });
        } catch (...) {
            m_runtime->noteCallbackFailure(std::current_exception());
        }
        // The filter itself may be gone by now: only the query's record is written.
        if (answer >= 2) {
            // For an answer of 3 this stores true and for 2 it stores false, both under the
            // address of the body looked up above. ShouldCollideLocked compares that address with
            // the body the engine locks.
            questions.pendingBody = found;
            questions.pendingAnswer = answer == 3;
        }
        return answer >= 1;
    }
    // Puts a single question to script and reads the reply by truthiness. Unlike contact
    // validation, which falls back to accepting, a failure here counts as a refusal.
    bool ask(Callback which, const void* subject) const {
        bool answer = false; // a failed question rejects the body
        const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
        const NativeValue arguments[] = {guestAddress(*m_runtime, subject)};
        callScriptCallback(*m_runtime, m_handles[which], m_self, "BodyFilterJS", kNames[which], arguments,
                           [&](ValueView value) { answer = value.toBoolean(); });
        return answer;
    }
};

using CollidePointAnyHit = AnyHitCollisionCollector<CollidePointCollector>;

// These descriptors give, in order, the script name, the parent class, the cast to that parent,
// the destroyer, then size and alignment for the storage an object is constructed in. A class
// without a parent has null in the second and third places.
const ClassInfo kBroadPhaseLayerFilter{"BroadPhaseLayerFilter", nullptr, nullptr, &destroyArena<BroadPhaseLayerFilter>,
                                       nullptr, sizeof(BroadPhaseLayerFilter), alignof(BroadPhaseLayerFilter)};
// The upcast lets this filter be passed wherever a BroadPhaseLayerFilter argument is read: its
// pointer is converted to the parent type first. The parent's descriptor is named by address, so
// it is defined above.
const ClassInfo kDefaultBroadPhaseLayerFilter{
    "DefaultBroadPhaseLayerFilter", &kBroadPhaseLayerFilter,
    &upcastObject<DefaultBroadPhaseLayerFilter, BroadPhaseLayerFilter>, &destroyArena<DefaultBroadPhaseLayerFilter>,
    nullptr, sizeof(DefaultBroadPhaseLayerFilter), alignof(DefaultBroadPhaseLayerFilter)};
const ClassInfo kObjectLayerFilter{"ObjectLayerFilter", nullptr, nullptr, &destroyArena<ObjectLayerFilter>, nullptr,
                                   sizeof(ObjectLayerFilter), alignof(ObjectLayerFilter)};
const ClassInfo kDefaultObjectLayerFilter{
    "DefaultObjectLayerFilter", &kObjectLayerFilter, &upcastObject<DefaultObjectLayerFilter, ObjectLayerFilter>,
    &destroyArena<DefaultObjectLayerFilter>, nullptr, sizeof(DefaultObjectLayerFilter), alignof(DefaultObjectLayerFilter)};
const ClassInfo kBodyFilter{"BodyFilter", nullptr, nullptr, &destroyArena<BodyFilter>, nullptr, sizeof(BodyFilter),
                            alignof(BodyFilter)};
const ClassInfo kShapeFilter{"ShapeFilter", nullptr, nullptr, &destroyArena<ShapeFilter>, nullptr, sizeof(ShapeFilter),
                             alignof(ShapeFilter)};
// The proxy has two bases, and code that takes a BodyFilter must receive the address of that part
// of the object. The cast yields it without relying on how the two bases are laid out.
const ClassInfo kBodyFilterJS{"BodyFilterJS", &kBodyFilter, &upcastObject<BodyFilterJSProxy, BodyFilter>,
                              &destroyArena<BodyFilterJSProxy>, nullptr, sizeof(BodyFilterJSProxy),
                              alignof(BodyFilterJSProxy)};
// A name alone is enough for a class that registers no constructor. It exists so that methods and
// arguments can be declared against the collector interface whatever the concrete collector is.
const ClassInfo kCollidePointCollector{"CollidePointCollector"};
const ClassInfo kCollidePointAnyHit{"CollidePointAnyHitCollisionCollector", &kCollidePointCollector,
                                    &upcastObject<CollidePointAnyHit, CollidePointCollector>,
                                    &destroyArena<CollidePointAnyHit>, nullptr, sizeof(CollidePointAnyHit),
                                    alignof(CollidePointAnyHit)};
// Script does not construct or destroy a query. It gets a borrowed one from a physics system, so
// there is no destroyer or size to give.
const ClassInfo kNarrowPhaseQuery{"NarrowPhaseQuery"};
const ClassInfo kRRayCast{"RRayCast", nullptr, nullptr, &destroyArena<RRayCast>, nullptr, sizeof(RRayCast), alignof(RRayCast)};
const ClassInfo kRayCastSettings{"RayCastSettings", nullptr, nullptr, &destroyArena<RayCastSettings>, nullptr,
                                 sizeof(RayCastSettings), alignof(RayCastSettings)};
const ClassInfo kBroadPhaseCastResult{"BroadPhaseCastResult", nullptr, nullptr, &destroyArena<BroadPhaseCastResult>,
                                      nullptr, sizeof(BroadPhaseCastResult), alignof(BroadPhaseCastResult)};
const ClassInfo kRayCastResult{"RayCastResult", &kBroadPhaseCastResult, &upcastObject<RayCastResult, BroadPhaseCastResult>,
                               &destroyArena<RayCastResult>, nullptr, sizeof(RayCastResult), alignof(RayCastResult)};
const ClassInfo kCastRayCollector{"CastRayCollector"};
const ClassInfo kCastRayClosestHit{"CastRayClosestHitCollisionCollector", &kCastRayCollector,
                                   &upcastObject<CastRayClosestHit, CastRayCollector>, &destroyArena<CastRayClosestHit>,
                                   nullptr, sizeof(CastRayClosestHit), alignof(CastRayClosestHit)};
const ClassInfo kContactListener{"ContactListener"};
// The glue class between the two is the listener itself here.
void* sameObject(void* pointer) {
    return pointer;
}
const ClassInfo kContactListenerEm{"ContactListenerEm", &kContactListener, &sameObject};
// The parent named is ContactListenerEm while the cast targets ContactListener. The two agree
// because the step from one to the other returns the pointer unchanged.
const ClassInfo kContactListenerJS{"ContactListenerJS", &kContactListenerEm,
                                   &upcastObject<ContactListenerJSProxy, ContactListener>,
                                   &destroyArena<ContactListenerJSProxy>, nullptr, sizeof(ContactListenerJSProxy),
                                   alignof(ContactListenerJSProxy)};

// The constructor and callback properties of a script-implemented interface.
template <typename Proxy> void scriptImplemented(ClassBuilder& c, EmbindRuntime* runtime,
                                                 std::string receiverName, GeneratedState* state = nullptr) {
    // The id is copied out because the handlers run long after the builder has gone. For the same
    // reason everything they capture is taken by value, including the loop index.
    const std::uint32_t id = c.id();
    c.constructors({{0, [runtime, id](const CallFrame&) {
                         return NativeValue(runtime->constructOwned(id, [runtime](void* p) { new (p) Proxy(*runtime); }));
                     }}});
    // Registers one property for each name. The index i is both the position in kNames and the
    // slot that the getter reads and the setter fills, so the enum order is what joins a property
    // to the engine callback that uses it.
    for (std::size_t i = 0; i < Proxy::Count; ++i) {
        c.callbackProperty(
            Proxy::kNames[i],
            [runtime, id, i, receiverName](const CallFrame& f) {
                return callbackReceiver<Proxy>(*runtime, f, id, receiverName).assigned(i);
            },
            [runtime, id, i, receiverName, state](const CallFrame& f) {
                Proxy& proxy = callbackReceiver<Proxy>(*runtime, f, id, receiverName);
                // A batch running this filter must not go on with a callback replaced under it.
                if constexpr (std::is_same_v<Proxy, BodyFilterJSProxy>)
                    noteBodyFilterCallbackReassigned(*state, static_cast<const BodyFilter*>(&proxy));
                // The object the property was set on is stored with the function and becomes the
                // receiver when the engine's callback runs it.
                proxy.assign(i, f.argument(0), f.thisValue());
                return NativeValue();
            });
    }
}

// Adds a constructor for zero arguments that builds a T in storage supplied by the runtime. The
// new object is owned, in contrast to the borrowed wrappers handed out for queries and hits.
template <typename T> void plainConstructor(ClassBuilder& c, EmbindRuntime* runtime) {
    const std::uint32_t id = c.id();
    c.constructors({{0, [runtime, id](const CallFrame&) {
                         return NativeValue(runtime->constructOwned(id, [](void* p) { new (p) T(); }));
                     }}});
}

// A class script constructs without arguments and that has no members of its own.
template <typename T> std::uint32_t plainClass(const Shared& shared, const ClassInfo& info) {
    ClassBuilder c(shared, info);
    plainConstructor<T>(c, &shared->runtime);
    c.finish();
    return c.id();
}

// A filter of a layer against the given pair filter, as the package's default filters are made.
template <typename Filter, typename PairFilter>
std::uint32_t defaultLayerFilter(const Shared& shared, const ClassInfo& info, std::uint32_t pairFilterId) {
    GeneratedState* state = shared.get();
    EmbindRuntime* runtime = &state->runtime;
    ClassBuilder d(shared, info);
    const std::uint32_t id = d.id();
    d.constructors({{2, [state, runtime, id, pairFilterId](const CallFrame& f) {
                         // The reference is taken from the script's own object and stored in the
                         // new filter without a copy, so script has to keep the pair filter for as
                         // long as the layer filter is used.
                         const auto& filter = referenceArgument<PairFilter>(*state, f.argument(0), pairFilterId, "inFilter");
                         const ObjectLayer layer = uint32Argument(f.argument(1));
                         const void* made = nullptr;
                         // The lambda records the address because constructOwned returns a
                         // wrapper, while the note that follows is keyed by the native object.
                         ValueHandle wrapper = runtime->constructOwned(id, [&](void* p) { made = new (p) Filter(filter, layer); });
                         // Notes for the new filter whether its answers come from a script-written
                         // pair filter. The flag tells the check which of the two pair filter
                         // kinds to look for, and the note is made for either outcome.
                         noteLayerFilterTaint(*state, made,
                                              isScriptLayerPairFilter(&filter, std::is_same_v<Filter, DefaultBroadPhaseLayerFilter>));
                         return NativeValue(wrapper);
                     }}});
    d.finish();
    return id;
}

} // namespace

// Attaches a query to its filter for the time the query runs, so that askBoth can be used. When a
// condition is not met the constructor returns early, the filter pointer stays null and script is
// asked one question at a time, with the same results.
CandidateQuestions::CandidateQuestions(GeneratedState& state, const NarrowPhaseQuery& query, const BodyFilter& filter) {
    // The static_cast further down depends on this exact type test, and so does the cast in the
    // destructor.
    if (typeid(filter) != typeid(BodyFilterJSProxy))
        return;
    BatchState* batch = state.batch.get();
    if (batch == nullptr || batch->makeAsker.empty())
        return;
    // A query does not say which system it belongs to. The owner is known from the record made
    // when script fetched the query through GetNarrowPhaseQuery or its NoLock twin.
    const BatchState::QueryOwner* owner = batch->ownerOf(&query);
    if (owner == nullptr)
        return;
    PhysicsSystem& system = *owner->system;
    const bool locking = owner->locking;
    // As for a batch: the entry is current only while its system still holds this very query.
    if ((locking ? &system.GetNarrowPhaseQuery() : &system.GetNarrowPhaseQueryNoLock()) != &query)
        return;
    this->system = &system;
    this->locking = locking;
    makeAsker = &batch->makeAsker;
    bodyClass = batch->bodyClass;
    // Taken before the engine asks anything. ShouldCollide compares it with the depth at the time
    // of each question, so the record is used only by the query that made it.
    depth = state.runtime.callbackScopeDepth();
    // The query takes its filter as const, but the proxy's chain has to change. Pushing this
    // record on top and keeping the former top in previous is undone by the destructor.
    auto& proxy = const_cast<BodyFilterJSProxy&>(static_cast<const BodyFilterJSProxy&>(filter));
    this->filter = &proxy;
    previous = proxy.candidates;
    proxy.candidates = this;
}

CandidateQuestions::~CandidateQuestions() {
    // A filter destroyed during the query is not written to.
    if (filter != nullptr)
        static_cast<BodyFilterJSProxy*>(filter)->candidates = previous;
}

bool isScriptBodyFilter(const BodyFilter& filter) noexcept {
    return typeid(filter) == typeid(BodyFilterJSProxy);
}

// Copies out what script assigned to the filter, so a caller can run the functions itself. On
// false the three outputs are left untouched, so the result has to be checked before they are
// used.
bool scriptBodyFilterCallbacks(const BodyFilter& filter, NativeValue& shouldCollide, NativeValue& shouldCollideLocked,
                               ValueHandle& self) {
    const auto* proxy = dynamic_cast<const BodyFilterJSProxy*>(&filter);
    if (proxy == nullptr)
        return false;
    shouldCollide = proxy->assigned(BodyFilterJSProxy::ShouldCollideId);
    shouldCollideLocked = proxy->assigned(BodyFilterJSProxy::ShouldCollideLockedBody);
    self = proxy->self();
    return true;
}

bool isDefaultLayerFilter(const BroadPhaseLayerFilter& filter) noexcept {
    return typeid(filter) == typeid(DefaultBroadPhaseLayerFilter);
}

bool isDefaultLayerFilter(const ObjectLayerFilter& filter) noexcept {
    return typeid(filter) == typeid(DefaultObjectLayerFilter);
}

bool isScriptContactListener(const ContactListener* listener) noexcept {
    // A dynamic_cast of a null pointer gives null, so a system without a listener can be asked
    // about directly and yields false. The typeid tests above need an actual object, which is why
    // they take references.
    return dynamic_cast<const ContactListenerJSProxy*>(listener) != nullptr;
}

// Registers the classes and stores their ids in r. The ids of both layer pair filters and of the
// physics system must already be there, and the order below matters too: parents come before
// derived classes, and the filters, ray and collectors come before the query that reads their ids.
void registerQueries(const Shared& shared, Registry& r) {
    // The handlers capture this plain pointer and not the shared one, so the capture does not keep
    // the state alive by itself.
    GeneratedState* state = shared.get();
    EmbindRuntime* runtime = &state->runtime;

    // The engine's own filter interfaces accept everything by default, so a plainly constructed
    // one is what script passes to a query that needs no filtering at that stage.
    r.broadPhaseLayerFilter = plainClass<BroadPhaseLayerFilter>(shared, kBroadPhaseLayerFilter);
    r.defaultBroadPhaseLayerFilter = defaultLayerFilter<DefaultBroadPhaseLayerFilter, ObjectVsBroadPhaseLayerFilter>(
        shared, kDefaultBroadPhaseLayerFilter, r.objectVsBroadPhaseLayerFilter);
    r.objectLayerFilter = plainClass<ObjectLayerFilter>(shared, kObjectLayerFilter);
    r.defaultObjectLayerFilter = defaultLayerFilter<DefaultObjectLayerFilter, ObjectLayerPairFilter>(
        shared, kDefaultObjectLayerFilter, r.objectLayerPairFilter);
    r.bodyFilter = plainClass<BodyFilter>(shared, kBodyFilter);
    r.shapeFilter = plainClass<ShapeFilter>(shared, kShapeFilter);
    {
        ClassBuilder js(shared, kBodyFilterJS);
        r.bodyFilterJS = js.id();
        scriptImplemented<BodyFilterJSProxy>(js, runtime, "BodyFilterJS receiver", state);
        js.finish();
    }
    {
        ClassBuilder base(shared, kCollidePointCollector);
        const std::uint32_t baseId = base.id();
        // Reset is virtual, so calling it through the interface also clears the concrete
        // collector's own hit. It is needed before a collector is used for another query, or the
        // earlier result still counts.
        base.method("Reset", 0, [state, baseId](const CallFrame& f) {
            receiver<CollidePointCollector>(*state, f, baseId, "CollidePointCollector").Reset();
            return NativeValue();
        });
        base.finish();
        ClassBuilder c(shared, kCollidePointAnyHit);
        const std::uint32_t id = c.id();
        plainConstructor<CollidePointAnyHit>(c, runtime);
        c.method("HadHit", 0, [state, id](const CallFrame& f) {
            return NativeValue(receiver<CollidePointAnyHit>(*state, f, id, "CollidePointAnyHitCollisionCollector").HadHit());
        });
        c.finish();
        // Only the interface's id is kept, since CollidePoint accepts its collector as the base
        // class and the concrete collector reaches it through the upcast.
        r.collidePointCollector = baseId;
    }
    {
        ClassBuilder c(shared, kRRayCast);
        r.rrayCast = c.id();
        const std::uint32_t id = c.id();
        // The overload is picked by argument count: none gives a default ray to be filled in
        // through the attributes, two give origin and direction at once.
        c.constructors({{0, [runtime, id](const CallFrame&) {
                             return NativeValue(runtime->constructOwned(id, [](void* p) { new (p) RRayCast(); }));
                         }},
                        {2, [state, runtime, id](const CallFrame& f) {
                             const RVec3 origin = rvec3Argument(*state, f.argument(0), "inOrigin");
                             const Vec3 direction = vec3Argument(*state, f.argument(1), "inDirection");
                             return NativeValue(runtime->constructOwned(id, [&](void* p) { new (p) RRayCast(origin, direction); }));
                         }}});
        // One ValueResult is made at registration and captured by the getter, so reads of mOrigin
        // from all rays go through it. The direction and the point below have one each.
        auto origin = std::make_shared<ValueResult>(shared, ValueClass::RVec3);
        c.attribute(
            "mOrigin", [state, id, origin](const CallFrame& f) { return origin->vec3(Vec3(receiver<RRayCast>(*state, f, id, "RRayCast").mOrigin)); },
            [state, id](const CallFrame& f) {
                auto& self = receiver<RRayCast>(*state, f, id, "RRayCast");
                self.mOrigin = rvec3Argument(*state, f.argument(0), "mOrigin");
                return NativeValue();
            });
        auto direction = std::make_shared<ValueResult>(shared, ValueClass::Vec3);
        c.attribute(
            "mDirection", [state, id, direction](const CallFrame& f) { return direction->vec3(receiver<RRayCast>(*state, f, id, "RRayCast").mDirection); },
            [state, id](const CallFrame& f) {
                // The receiver is resolved before the argument is converted, so a call on the
                // wrong kind of object fails first and a bad argument leaves the ray as it was.
                auto& self = receiver<RRayCast>(*state, f, id, "RRayCast");
                self.mDirection = vec3Argument(*state, f.argument(0), "mDirection");
                return NativeValue();
            });
        auto point = std::make_shared<ValueResult>(shared, ValueClass::RVec3);
        // The direction carries the ray's length, so the fraction is a share of it and not a
        // distance. With origin (0, 10, 0) and direction (0, -20, 0), a fraction of 0.25 gives (0,
        // 5, 0).
        c.valueMethod("GetPointOnRay", 1, point, [state, id, point](const CallFrame& f) {
            auto& self = receiver<RRayCast>(*state, f, id, "RRayCast");
            return point->vec3(Vec3(self.GetPointOnRay(floatArgument(f.argument(0), "inFraction"))));
        });
        c.finish();
    }
    {
        ClassBuilder c(shared, kRayCastSettings);
        r.rayCastSettings = c.id();
        const std::uint32_t id = c.id();
        plainConstructor<RayCastSettings>(c, runtime);
        c.attribute(
            "mTreatConvexAsSolid",
            [state, id](const CallFrame& f) { return NativeValue(receiver<RayCastSettings>(*state, f, id, "RayCastSettings").mTreatConvexAsSolid); },
            [state, id](const CallFrame& f) {
                receiver<RayCastSettings>(*state, f, id, "RayCastSettings").mTreatConvexAsSolid = f.argument(0).toBoolean();
                return NativeValue();
            });
        c.finish();
    }
    {
        ClassBuilder base(shared, kBroadPhaseCastResult);
        r.broadPhaseCastResult = base.id();
        const std::uint32_t baseId = base.id();
        plainConstructor<BroadPhaseCastResult>(base, runtime);
        auto bodyId = std::make_shared<ValueResult>(shared, ValueClass::BodyID);
        base.attribute(
            "mBodyID", [state, baseId, bodyId](const CallFrame& f) { return bodyId->bodyId(receiver<BroadPhaseCastResult>(*state, f, baseId, "BroadPhaseCastResult").mBodyID); },
            [state, baseId](const CallFrame& f) {
                auto& self = receiver<BroadPhaseCastResult>(*state, f, baseId, "BroadPhaseCastResult");
                self.mBodyID = bodyIdArgument(*state, f.argument(0), "mBodyID");
                return NativeValue();
            });
        base.attribute(
            "mFraction", [state, baseId](const CallFrame& f) { return NativeValue(double(receiver<BroadPhaseCastResult>(*state, f, baseId, "BroadPhaseCastResult").mFraction)); },
            [state, baseId](const CallFrame& f) {
                // The right side of an assignment is evaluated first, so the argument is converted
                // before the receiver is resolved. A value that cannot be converted therefore
                // leaves the stored fraction alone.
                receiver<BroadPhaseCastResult>(*state, f, baseId, "BroadPhaseCastResult").mFraction = floatArgument(f.argument(0), "mFraction");
                return NativeValue();
            });
        base.finish();
        // Adds no members of its own: mBodyID and mFraction are reached on a RayCastResult through
        // its upcast to BroadPhaseCastResult. The id is needed below for the collector's mHit.
        r.rayCastResult = plainClass<RayCastResult>(shared, kRayCastResult);
    }
    {
        ClassBuilder base(shared, kCastRayCollector);
        r.castRayCollector = base.id();
        const std::uint32_t baseId = base.id();
        base.method("Reset", 0, [state, baseId](const CallFrame& f) {
            receiver<CastRayCollector>(*state, f, baseId, "CastRayCollector").Reset();
            return NativeValue();
        });
        // The fraction beyond which further hits no longer matter. After the closest-hit collector
        // takes a hit at 0.25 this is 0.25, and a candidate at 0.6 is passed over. Without a Reset
        // the next ray would start from that limit.
        base.method("GetEarlyOutFraction", 0, [state, baseId](const CallFrame& f) {
            return NativeValue(double(receiver<CastRayCollector>(*state, f, baseId, "CastRayCollector").GetEarlyOutFraction()));
        });
        base.method("ShouldEarlyOut", 0, [state, baseId](const CallFrame& f) {
            return NativeValue(receiver<CastRayCollector>(*state, f, baseId, "CastRayCollector").ShouldEarlyOut());
        });
        base.finish();
        ClassBuilder c(shared, kCastRayClosestHit);
        r.castRayClosestHit = c.id();
        const std::uint32_t id = c.id(), resultId = r.rayCastResult;
        plainConstructor<CastRayClosestHit>(c, runtime);
        c.method("HadHit", 0, [state, id](const CallFrame& f) {
            return NativeValue(receiver<CastRayClosestHit>(*state, f, id, "CastRayClosestHitCollisionCollector").HadHit());
        });
        c.attribute(
            "mHit",
            [state, id, resultId](const CallFrame& f) {
                auto& self = receiver<CastRayClosestHit>(*state, f, id, "CastRayClosestHitCollisionCollector");
                // The wrapper is borrowed and points into the collector, so it must not be used
                // after the collector is destroyed, and a later cast with the same collector
                // changes what it shows.
                return NativeValue(state->runtime.wrapNative(resultId, &self.mHit, Ownership::Borrowed));
            },
            [state, id, resultId](const CallFrame& f) {
                auto& self = receiver<CastRayClosestHit>(*state, f, id, "CastRayClosestHitCollisionCollector");
                // Copies the given result into the collector; later changes to the script's object
                // do not reach it.
                self.mHit = referenceArgument<RayCastResult>(*state, f.argument(0), resultId, "mHit");
                return NativeValue();
            });
        c.finish();
    }
    {
        ClassBuilder c(shared, kNarrowPhaseQuery);
        r.narrowPhaseQuery = c.id();
        const std::uint32_t id = c.id();
        // A copy, because the handlers run after this function has returned and r is just a
        // reference. It is a snapshot, so an id set in r after this line would not be seen by
        // CastRay or CollidePoint.
        const Registry ids = r;
        c.method("CastRay", 7, [state, id, ids](const CallFrame& f) {
            auto& self = receiver<NarrowPhaseQuery>(*state, f, id, "NarrowPhaseQuery");
            const auto& ray = referenceArgument<RRayCast>(*state, f.argument(0), ids.rrayCast, "inRay");
            const auto& settings = referenceArgument<RayCastSettings>(*state, f.argument(1), ids.rayCastSettings, "inRayCastSettings");
            auto& collector = referenceArgument<CastRayCollector>(*state, f.argument(2), ids.castRayCollector, "ioCollector");
            // The engine sets the collector's context to objects of the running query, and the
            // collector belongs to script and lives on. The guard is created before the query and
            // lasts until the handler leaves, including by an exception from a later argument.
            const ContextRestore<CastRayCollector> context(collector);
            const auto& bp = referenceArgument<BroadPhaseLayerFilter>(*state, f.argument(3), ids.broadPhaseLayerFilter, "inBroadPhaseLayerFilter");
            const auto& layer = referenceArgument<ObjectLayerFilter>(*state, f.argument(4), ids.objectLayerFilter, "inObjectLayerFilter");
            const auto& body = referenceArgument<BodyFilter>(*state, f.argument(5), ids.bodyFilter, "inBodyFilter");
            const auto& shape = referenceArgument<ShapeFilter>(*state, f.argument(6), ids.shapeFilter, "inShapeFilter");
            {
                // The block ends these guards before a recorded failure is rethrown. Arguments are
                // all converted above it, so a bad one is reported before the engine has begun.
                const QueryFilterCalls calls(state->runtime, body);
                const ScopedJoltWork work;
                self.CastRay(ray, settings, collector, bp, layer, body, shape);
            }
            // A filter callback that threw was only recorded, and the engine finished the query
            // normally. The error is raised here, once the engine's frames are gone, so script
            // sees it come from its own CastRay call.
            state->runtime.rethrowCallbackFailure();
            return NativeValue();
        });
        c.method("CollidePoint", 6, [state, id, ids](const CallFrame& f) {
            auto& self = receiver<NarrowPhaseQuery>(*state, f, id, "NarrowPhaseQuery");
            const RVec3 point = rvec3Argument(*state, f.argument(0), "inPoint");
            auto& collector = referenceArgument<CollidePointCollector>(*state, f.argument(1), ids.collidePointCollector, "ioCollector");
            const ContextRestore<CollidePointCollector> context(collector);
            const auto& bp = referenceArgument<BroadPhaseLayerFilter>(*state, f.argument(2), ids.broadPhaseLayerFilter, "inBroadPhaseLayerFilter");
            const auto& layer = referenceArgument<ObjectLayerFilter>(*state, f.argument(3), ids.objectLayerFilter, "inObjectLayerFilter");
            const auto& body = referenceArgument<BodyFilter>(*state, f.argument(4), ids.bodyFilter, "inBodyFilter");
            const auto& shape = referenceArgument<ShapeFilter>(*state, f.argument(5), ids.shapeFilter, "inShapeFilter");
            {
                const QueryFilterCalls calls(state->runtime, body);
                // Links this query to a script body filter while the engine runs, and unlinks it
                // at the end of the block. CastRay has no such record, so there the filter is
                // asked its two questions singly.
                const CandidateQuestions questions(*state, self, body);
                const ScopedJoltWork work;
                self.CollidePoint(point, collector, bp, layer, body, shape);
            }
            state->runtime.rethrowCallbackFailure();
            return NativeValue();
        });
        c.finish();
        ClassBuilder system = ClassBuilder::extend(shared, r.physicsSystem);
        const std::uint32_t systemId = r.physicsSystem;
        system.method("GetNarrowPhaseQuery", 0, [state, systemId, id](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, systemId, "PhysicsSystem");
            // Recorded on each fetch so that CandidateQuestions can trace the query back to its
            // system. The final true marks the locking query; the NoLock getter passes false, and
            // the flag later decides which lock interface looks bodies up.
            recordQueryOwner(*state, &self.GetNarrowPhaseQuery(), &self, true);
            // The query is part of the system and is wrapped as borrowed, so dropping the wrapper
            // does not destroy it. The const_cast is there only because the getter returns a const
            // reference.
            return NativeValue(state->runtime.wrapNative(id, const_cast<NarrowPhaseQuery*>(&self.GetNarrowPhaseQuery()),
                                                         Ownership::Borrowed));
        });
        system.method("GetNarrowPhaseQueryNoLock", 0, [state, systemId, id](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, systemId, "PhysicsSystem");
            recordQueryOwner(*state, &self.GetNarrowPhaseQueryNoLock(), &self, false);
            return NativeValue(state->runtime.wrapNative(
                id, const_cast<NarrowPhaseQuery*>(&self.GetNarrowPhaseQueryNoLock()), Ownership::Borrowed));
        });
    }
    {
        ClassBuilder base(shared, kContactListener);
        r.contactListener = base.id();
        base.finish();
        // Registered between its parent and ContactListenerJS so that the chain is complete before
        // the derived class names it. It has no members, and its id is not needed afterwards.
        ClassBuilder(shared, kContactListenerEm).finish();
        ClassBuilder c(shared, kContactListenerJS);
        r.contactListenerJS = c.id();
        scriptImplemented<ContactListenerJSProxy>(c, runtime, "ContactListenerJS receiver");
        c.finish();
        ClassBuilder system = ClassBuilder::extend(shared, r.physicsSystem);
        const std::uint32_t systemId = r.physicsSystem, listenerId = r.contactListener;
        system.method("SetContactListener", 1, [state, systemId, listenerId](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, systemId, "PhysicsSystem");
            // The system stores the pointer without owning it. A script listener that ends first
            // takes itself off in its destructor, so script does not have to clear it beforehand.
            self.SetContactListener(objectArgument<ContactListener>(*state, f.argument(0), listenerId));
            return NativeValue();
        });
        system.method("GetContactListener", 0, [state, systemId, listenerId](const CallFrame& f) {
            auto& self = receiver<PhysicsSystem>(*state, f, systemId, "PhysicsSystem");
            // Wrapped under the interface's id, because the system knows its listener only as a
            // ContactListener, and as borrowed, because reading the listener must not hand over
            // its ownership.
            return NativeValue(state->runtime.wrapNative(listenerId, self.GetContactListener(), Ownership::Borrowed));
        });
    }
}

} // namespace tovarin::jolt_binding::detail
