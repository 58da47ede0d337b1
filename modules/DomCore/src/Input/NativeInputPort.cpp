/*
 * Accepts batches of routed input from native code, checks and coalesces them, and posts the
 * result as tasks on the realm's completion port. A port is bound to one realm generation; input
 * for a closed or replaced generation is refused and reported instead of reaching script.
 * postBatch filters records, merges neighbouring moves and wheels, wraps what remains in tasks,
 * then rechecks the control under its mutex before posting. When a task runs, it checks the hold
 * epoch and the open flag again before it calls dispatchRecord. Each task shares an
 * InputTaskLifetime, which settles receipts and counts tasks that were posted but did not run.
 */
#include "tovarin/dom_core/NativeInput.h"

#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovarin::dom_core {

namespace detail {

// Shared by the control and by the tasks posted through it, so its destructor runs once the last
// of them is gone. Tasks dropped together therefore give one diagnostic with a total: three
// discarded tasks produce one report of 3, and a count of zero produces none.
struct DroppedInputTally {
    DiagnosticSink sink;
    js_runtime::RealmGeneration generation;
    std::string realmName;
    std::atomic<std::uint64_t> count{0};

    ~DroppedInputTally() {
        if (const std::uint64_t dropped = count.load(); dropped != 0)
            emitStaleDiagnostic(sink, generation, realmName, dropped);
    }
};

// Each opening gets a fresh tally, so drops of one generation are not added to those of the next.
// The tally has its own copies of the sink, generation and name because it can outlive this
// opening. `open` is set last, once the state it vouches for is in place.
void RealmInputControl::openInput(js_runtime::Realm* boundRealm, std::string name,
                                  js_runtime::RealmGeneration boundGeneration, js_runtime::CompletionPort port,
                                  DiagnosticSink sink) {
    realm = boundRealm;
    realmName = std::move(name);
    generation = boundGeneration;
    completionPort = std::move(port);
    diagnosticSink = std::move(sink);
    droppedTasks = std::make_shared<DroppedInputTally>();
    droppedTasks->sink = diagnosticSink;
    droppedTasks->generation = generation;
    droppedTasks->realmName = realmName;
    open = true;
}

void RealmInputControl::closeInput() {
    // Declared outside the locked block so that the last reference is released after the mutex.
    // The tally's destructor may call the diagnostic sink, which must not run under the lock.
    std::shared_ptr<DroppedInputTally> tally;
    {
        std::lock_guard lock(mutex);
        open = false;
        realm = nullptr;
        tally = std::move(droppedTasks);
    }
    // The tally reports when the last queued task of this generation is gone (here if none is).
}

} // namespace detail

namespace {

using detail::RealmInputControl;
using js_runtime::CompletionPostOutcome;
using Receipt = std::shared_ptr<os::InputDeliveryReceipt>;

// Shared by a task and its copies; settles and reports when the last copy goes.
struct InputTaskLifetime {
    // `posted` and `ran` together define a dropped task: posted but not run. A task that ran and
    // returned early because of a hold is not counted as dropped.
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    // Receipt of the task's own record; null for boundary records and for events without one.
    Receipt settlement;
    std::vector<Receipt> merged; // receipts of records folded into this one
    std::shared_ptr<detail::DroppedInputTally> tally;
    DiagnosticSink sink;
    js_runtime::RealmGeneration generation;
    std::string realmName;

    // Records merged into this one share its outcome.
    void settleMerged() const {
        // Does nothing while the main receipt is missing or still pending, so it may be called
        // early and repeated. The destructor covers what is left.
        const std::uint32_t state = settlement ? settlement->state.load() : os::kInputReceiptPending;
        if (state == os::kInputReceiptPending)
            return;
        for (const Receipt& receipt : merged)
            os::settleInputReceipt(receipt, state);
    }

    ~InputTaskLifetime() {
        // Order matters. Merged receipts first copy an outcome the main receipt already has; only
        // then are the remaining ones settled as unused. This relies on a settled receipt keeping
        // its first state. If the main one is taken, the merged ones become taken too and the
        // later calls are mere fallbacks.
        settleMerged();
        os::settleInputReceipt(settlement, os::kInputReceiptUnused);
        for (const Receipt& receipt : merged)
            os::settleInputReceipt(receipt, os::kInputReceiptUnused);
        if (posted.load() && !ran.load()) {
            if (tally)
                tally->count.fetch_add(1);
            else
                emitStaleDiagnostic(sink, generation, realmName, 1);
        }
    }
};

// The pointer refers into the event passed in and is valid only while that event stays in place.
// Event types without an identity member give null.
const os::NativeInputIdentity* identityOf(const os::InputEvent& event) {
    return std::visit(
        [](const auto& record) -> const os::NativeInputIdentity* {
            if constexpr (requires { record.identity; })
                return &record.identity;
            else
                return nullptr;
        },
        event);
}

// Depends on the order of the variant's alternatives: the first nine need a target. Records that
// follow the focus are included, although script is handed null for them.
bool requiresTarget(const os::InputEvent& event) { return event.index() <= 8; }

bool targetMatches(const ExplicitInputTarget& target, const std::shared_ptr<RealmInputControl>& control,
                   js_runtime::RealmGeneration generation) {
    // The target must belong to this very control object and to the port's generation; a target
    // from an earlier opening of the same control fails on the generation. valid() takes the
    // control's mutex itself, so postBatch calls this without holding it.
    const std::shared_ptr<RealmInputControl> owner = target.control().lock();
    return owner && target.valid() && owner == control && target.generation() == generation;
}

bool sameTarget(const RoutedInputRecord& a, const RoutedInputRecord& b) {
    return a.target.identity() == b.target.identity() && a.target.generation() == b.target.generation();
}

bool sameIdentityWords(const os::NativeInputIdentity& a, const os::NativeInputIdentity& b) {
    return a.window == b.window && a.source == b.source;
}

// Compares what cannot be summed or replaced without script noticing. If a button or modifier
// changed between two moves, both moves must be delivered.
bool sameSample(const os::MouseSample& a, const os::MouseSample& b) {
    return sameIdentityWords(a.identity, b.identity) && a.buttons == b.buttons && a.modifiers == b.modifiers &&
           a.pointerLocked == b.pointerLocked && a.coordinateSpace == b.coordinateSpace;
}

// The later position and time win. The receipt in `into` is left as it is; postBatch keeps the
// receipt of `from` in the merged list.
void takePosition(os::MouseSample& into, const os::MouseSample& from) {
    into.x = from.x;
    into.y = from.y;
    into.screenX = from.screenX;
    into.screenY = from.screenY;
    into.identity.timestamp = from.identity.timestamp;
}

// Two finite values can still overflow: 1e308 + 1e308 is infinite, and such a pair is not merged.
bool finiteSum(double a, double b) { return std::isfinite(a + b); }

// Folds `next` into `candidate` when they may merge. A sum that would overflow keeps both records.
bool merge(RoutedInputRecord& candidate, const RoutedInputRecord& next) {
    // Only the boundary of `candidate` is tested here; the caller has already made sure that
    // `next` is a Default record. In each branch the tests come before the first write, so a
    // refused merge leaves `candidate` unchanged.
    if (candidate.event.index() != next.event.index() || candidate.boundary != RoutedInputBoundary::Default ||
        !sameTarget(candidate, next))
        return false;
    if (auto* into = std::get_if<os::MouseMoveEvent>(&candidate.event)) {
        const auto& from = std::get<os::MouseMoveEvent>(next.event);
        if (!sameSample(*into, from) || !finiteSum(into->movementX, from.movementX) ||
            !finiteSum(into->movementY, from.movementY))
            return false;
        takePosition(*into, from);
        // Movement is relative and must add up, while position is absolute: moves of 3 and then 4
        // become one move of 7 that ends at the second position.
        into->movementX += from.movementX;
        into->movementY += from.movementY;
    } else if (auto* into = std::get_if<os::PointerMoveEvent>(&candidate.event)) {
        const auto& from = std::get<os::PointerMoveEvent>(next.event);
        if (!sameSample(*into, from) || into->pointerId != from.pointerId || into->pointerType != from.pointerType ||
            into->primary != from.primary || !finiteSum(into->movementX, from.movementX) ||
            !finiteSum(into->movementY, from.movementY))
            return false;
        takePosition(*into, from);
        into->movementX += from.movementX;
        into->movementY += from.movementY;
        // Contact size, pressure and tilt are readings of the current state, so the latest
        // replaces the earlier one.
        into->width = from.width;
        into->height = from.height;
        into->pressure = from.pressure;
        into->tangentialPressure = from.tangentialPressure;
        into->tiltX = from.tiltX;
        into->tiltY = from.tiltY;
        into->twist = from.twist;
    } else if (auto* into = std::get_if<os::MouseWheelEvent>(&candidate.event)) {
        // deltaMode must agree because deltas in different units cannot be added.
        const auto& from = std::get<os::MouseWheelEvent>(next.event);
        if (!sameIdentityWords(into->identity, from.identity) || into->buttons != from.buttons ||
            into->modifiers != from.modifiers || into->pointerLocked != from.pointerLocked ||
            into->coordinateSpace != from.coordinateSpace || into->deltaMode != from.deltaMode ||
            !finiteSum(into->deltaX, from.deltaX) || !finiteSum(into->deltaY, from.deltaY) ||
            !finiteSum(into->deltaZ, from.deltaZ))
            return false;
        into->x = from.x;
        into->y = from.y;
        into->screenX = from.screenX;
        into->screenY = from.screenY;
        into->identity.timestamp = from.identity.timestamp;
        into->deltaX += from.deltaX;
        into->deltaY += from.deltaY;
        into->deltaZ += from.deltaZ;
    } else {
        // Buttons, keys, text and the remaining kinds are separate events that script must see one
        // by one.
        return false;
    }
    // geometryOf prefers the CSS values over the event's own, so when both records have them they
    // are folded by the same rule: last position, summed movement.
    if (candidate.hasCssGeometry && next.hasCssGeometry) {
        candidate.clientX = next.clientX;
        candidate.clientY = next.clientY;
        candidate.screenX = next.screenX;
        candidate.screenY = next.screenY;
        candidate.movementX += next.movementX;
        candidate.movementY += next.movementY;
    }
    return true;
}

// Tests positions in the event variant, so reordering its alternatives requires a change here.
bool isMove(std::size_t index) { return index == 0 || index == 2; }

// Exceptions from building the message or from the sink are swallowed, so a failing report cannot
// stop the rest of a batch.
void reportRefused(const DiagnosticSink& sink, js_runtime::RealmGeneration generation, const std::string& realmName,
                   const std::string& reason) noexcept {
    if (!sink)
        return;
    try {
        js_runtime::Diagnostic diagnostic;
        diagnostic.realmId = generation.realmId;
        diagnostic.realmName = realmName;
        diagnostic.phase = js_runtime::DiagnosticPhase::NativeCompletion;
        diagnostic.severity = js_runtime::DiagnosticSeverity::Warning;
        diagnostic.message = "Refused one native input record: " + reason;
        diagnostic.cause = "native-input-refused";
        diagnostic.moduleName = "dom-core";
        sink(diagnostic);
    } catch (...) {
    }
}

struct PendingRecord {
    RoutedInputRecord record;
    std::vector<Receipt> merged;
};

} // namespace

bool ExplicitInputTarget::valid() const noexcept {
    // Locking can throw and the function is noexcept, so failure counts as invalid. The answer is
    // a snapshot: the realm may close right after it, which is why postBatch checks again under
    // the lock before posting.
    try {
        if (identity_ == 0 || !value_.valid())
            return false;
        const std::shared_ptr<detail::RealmInputControl> control = control_.lock();
        if (!control)
            return false;
        std::lock_guard lock(control->mutex);
        return control->open && control->generation == generation_;
    } catch (...) {
        return false;
    }
}

// Must not throw, because destructors call it for dropped tasks.
void emitStaleDiagnostic(const DiagnosticSink& sink, js_runtime::RealmGeneration generation,
                         const std::string& realmName, std::size_t count) noexcept {
    if (!sink)
        return;
    try {
        js_runtime::Diagnostic diagnostic;
        diagnostic.realmId = generation.realmId;
        diagnostic.realmName = realmName;
        diagnostic.phase = js_runtime::DiagnosticPhase::NativeCompletion;
        diagnostic.severity = js_runtime::DiagnosticSeverity::Warning;
        diagnostic.message =
            "Discarded " + std::to_string(count) + " native input task(s) for a stale realm generation";
        diagnostic.cause = "stale-realm-generation";
        diagnostic.moduleName = "dom-core";
        sink(diagnostic);
    } catch (...) {
    }
}

// `control` must not be null. The copies fix the port to the generation open now and let it report
// stale input after the control is gone.
NativeInputPort::NativeInputPort(const std::shared_ptr<detail::RealmInputControl>& control) : control_(control) {
    std::lock_guard lock(control->mutex);
    generation_ = control->generation;
    realmName_ = control->realmName;
    diagnosticSink_ = control->diagnosticSink;
}

bool NativeInputPort::open() const {
    try {
        const std::shared_ptr<RealmInputControl> control = control_.lock();
        if (!control)
            return false;
        js_runtime::RealmGeneration generation;
        js_runtime::CompletionPort port;
        {
            std::lock_guard lock(control->mutex);
            if (!control->open)
                return false;
            generation = control->generation;
            port = control->completionPort;
        }
        // The completion port is asked through a copy, after the control's mutex has been
        // released.
        return generation == generation_ && port.open();
    } catch (...) {
        return false;
    }
}

void NativeInputPort::setDispatchHeld(bool held) const {
    const std::shared_ptr<RealmInputControl> control = control_.lock();
    if (!control)
        return;
    std::lock_guard lock(control->mutex);
    // Repeating the current value changes nothing, so the epoch counts real transitions only.
    if (!control->open || control->generation != generation_ || control->dispatchHeld == held)
        return;
    // Both holding and releasing raise the epoch, so input queued before a hold stays dropped
    // after it ends. A task posted at epoch 4 finds 6 after a hold and a release, and returns
    // without calling script.
    control->inputHoldEpoch.fetch_add(1);
    control->dispatchHeld = held;
}

void NativeInputPort::reportStale(std::size_t count) const {
    emitStaleDiagnostic(diagnosticSink_, generation_, realmName_, count);
}

InputPostResult NativeInputPort::post(RoutedInputRecord record) const {
    // The span points at the local parameter, which is enough because postBatch copies the records
    // it keeps.
    return postBatch(std::span<const RoutedInputRecord>(&record, 1));
}

InputPostResult NativeInputPort::postBatch(std::span<const RoutedInputRecord> records) const {
    InputPostResult result;
    if (records.empty())
        return result;
    // Used where the whole batch, or all that is left of it, is refused. Counts of refused and
    // coalesced records already in the result are kept.
    const auto stale = [&](std::size_t count) {
        reportStale(count);
        result.status = CompletionPostOutcome::Refused;
        result.tasks = 0;
        return result;
    };
    const std::shared_ptr<RealmInputControl> control = control_.lock();
    if (!control)
        return stale(records.size());
    bool usable = false;
    {
        std::lock_guard lock(control->mutex);
        usable = control->open && control->generation == generation_ && control->completionPort.open();
    }
    if (!usable) {
        // No lifetime objects exist yet to settle these receipts, so it has to happen here.
        for (const RoutedInputRecord& record : records)
            if (const os::NativeInputIdentity* identity = identityOf(record.event))
                os::settleInputReceipt(identity->deliveryReceipt, os::kInputReceiptUnused);
        return stale(records.size());
    }

    std::vector<PendingRecord> output;
    output.reserve(records.size());
    std::size_t staleTargets = 0;
    for (const RoutedInputRecord& original : records) {
        RoutedInputRecord copy = original;
        const os::NativeInputIdentity* ownIdentity = identityOf(copy.event);
        // Copied out before `copy` can be moved, and needed on the refusal and merge paths below.
        const Receipt receipt = ownIdentity ? ownIdentity->deliveryReceipt : nullptr;
        try {
            validateNativeInputRecord(copy.event);
            // Over and out records are allowed only for the first four alternatives of the
            // variant.
            if (copy.boundary != RoutedInputBoundary::Default && copy.event.index() > 3)
                throw std::invalid_argument("Boundary native input requires a pointer payload");
            if (copy.boundary == RoutedInputBoundary::Default && copy.relatedTarget)
                throw std::invalid_argument("Default native input forbids relatedTarget");
        } catch (const std::invalid_argument& refusal) {
            // Only this record goes; a bad record never takes the key and button releases of the
            // rest of the batch with it.
            os::settleInputReceipt(receipt, os::kInputReceiptUnused);
            ++result.refused;
            reportRefused(diagnosticSink_, generation_, realmName_, refusal.what());
            continue;
        }
        if ((requiresTarget(copy.event) && !targetMatches(copy.target, control, generation_)) ||
            (copy.relatedTarget && !targetMatches(*copy.relatedTarget, control, generation_))) {
            // Chosen in another realm instance: stale, not malformed.
            os::settleInputReceipt(receipt, os::kInputReceiptUnused);
            ++result.refused;
            // Counted separately from malformed records so that one stale report after the loop
            // covers them all.
            ++staleTargets;
            continue;
        }
        if (copy.boundary == RoutedInputBoundary::Default && !output.empty()) {
            PendingRecord* candidate = nullptr;
            // Merging looks at the last kept record, or one further back when mouse and pointer
            // moves alternate. Mouse, pointer, mouse, pointer thus shrinks to one of each with two
            // coalesced. A button press in between blocks the search, so a move never jumps ahead
            // of it.
            if (output.back().record.event.index() == copy.event.index()) {
                candidate = &output.back();
            } else if (isMove(copy.event.index()) && output.size() >= 2 && isMove(output.back().record.event.index()) &&
                       output[output.size() - 2].record.event.index() == copy.event.index()) {
                candidate = &output[output.size() - 2];
            }
            if (candidate && merge(candidate->record, copy)) {
                ++result.coalesced;
                // The folded record gets no task, so its receipt follows the record that absorbed
                // it.
                if (receipt)
                    candidate->merged.push_back(receipt);
                continue;
            }
        }
        output.push_back({std::move(copy), {}});
    }
    if (staleTargets != 0)
        reportStale(staleTargets);
    if (output.empty())
        return result;

    // Read before posting: a hold that changes at any point between here and the run makes the
    // task drop its input.
    const std::uint64_t epoch = control->inputHoldEpoch.load();
    const std::weak_ptr<RealmInputControl> weak = control;
    // This second set of references lets the flags be changed after the tasks have been moved into
    // the port.
    std::vector<std::shared_ptr<InputTaskLifetime>> lifetimes;
    std::vector<js_runtime::CompletionPort::Completion> tasks;
    lifetimes.reserve(output.size());
    tasks.reserve(output.size());
    for (std::size_t i = 0; i < output.size();) {
        auto lifetime = std::make_shared<InputTaskLifetime>();
        lifetime->sink = diagnosticSink_;
        lifetime->generation = generation_;
        lifetime->realmName = realmName_;
        RoutedInputRecord& record = output[i].record;
        // A boundary record shares its payload with a Default one, so it must not decide that
        // receipt.
        if (record.boundary == RoutedInputBoundary::Default)
            if (const os::NativeInputIdentity* identity = identityOf(record.event))
                lifetime->settlement = identity->deliveryReceipt;
        lifetime->merged = std::move(output[i].merged);
        const auto* high = std::get_if<os::InputCharacterEvent>(&record.event);
        const auto* low = i + 1 < output.size() ? std::get_if<os::InputCharacterEvent>(&output[i + 1].record.event)
                                                : nullptr;
        // A high surrogate directly followed by its low half, with the same target and timestamp,
        // becomes one task, so script gets the whole character in one call. A half without its
        // partner goes through the other branch alone.
        if (high && low && high->codeUnit >= 0xD800 && high->codeUnit <= 0xDBFF && low->codeUnit >= 0xDC00 &&
            low->codeUnit <= 0xDFFF && output[i + 1].record.target.identity() == record.target.identity() &&
            low->identity.timestamp == high->identity.timestamp) {
            // The first unit goes in the low 16 bits. For U+1F600 the units 0xD83D and 0xDE00 pack
            // to 0xDE00D83D, and the task unpacks them in the original order.
            const std::uint32_t units = static_cast<std::uint32_t>(high->codeUnit) |
                                        (static_cast<std::uint32_t>(low->codeUnit) << 16U);
            // Read before the record is moved into the task, because `high` points into it.
            const double timestamp = high->identity.timestamp;
            if (output[i + 1].record.boundary == RoutedInputBoundary::Default)
                lifetime->merged.push_back(low->identity.deliveryReceipt);
            tasks.emplace_back([weak, first = std::move(record), units, timestamp, epoch,
                                lifetime](js_runtime::Realm& realm) {
                // Set before the early returns, so input dropped by a hold or a closing realm is
                // not also reported as a stale task.
                lifetime->ran.store(true);
                const std::shared_ptr<RealmInputControl> control = weak.lock();
                if (!control || control->inputHoldEpoch.load() != epoch)
                    return;
                js_runtime::ValueHandle hook;
                {
                    std::lock_guard lock(control->mutex);
                    if (!control->open || control->dispatchHeld)
                        return;
                    // The hook is copied under the mutex, which is released before script is
                    // called.
                    hook = control->dispatchTextCharacter;
                }
                js_runtime::ValueHandle codeUnits = realm.createArray(2);
                realm.setArrayElement(codeUnits, 0, static_cast<double>(units & 0xFFFFU));
                realm.setArrayElement(codeUnits, 1, static_cast<double>(units >> 16U));
                const js_runtime::NativeValue arguments[] = {
                    first.followsFocus ? js_runtime::NativeValue(nullptr) : js_runtime::NativeValue(first.target.value()),
                    codeUnits, timestamp};
                realm.callDiscardingResult(hook, arguments);
            });
            i += 2;
        } else {
            tasks.emplace_back([weak, record = std::move(record), epoch, lifetime](js_runtime::Realm& realm) {
                lifetime->ran.store(true);
                const std::shared_ptr<RealmInputControl> control = weak.lock();
                if (!control || control->inputHoldEpoch.load() != epoch)
                    return;
                {
                    std::lock_guard lock(control->mutex);
                    if (!control->open || control->dispatchHeld)
                        return;
                }
                dispatchRecord(weak, realm, record);
                // Passes the outcome on to merged receipts at once, without waiting for the last
                // copy of the task to go.
                lifetime->settleMerged();
            });
            i += 1;
        }
        lifetimes.push_back(std::move(lifetime));
    }

    // Taken now because `tasks` is moved from below.
    std::size_t taskCount = tasks.size();
    // The earlier check was made under a lock since released, so the realm may have closed. This
    // lock is held through the post, so closeInput cannot come in between.
    std::unique_lock lock(control->mutex);
    if (!control->open || control->generation != generation_) {
        // Released first because the stale report calls the sink.
        lock.unlock();
        return stale(taskCount);
    }
    for (const auto& lifetime : lifetimes) {
        // Set before the post, since a task may run or be discarded once the port has it.
        lifetime->posted.store(true);
        lifetime->tally = control->droppedTasks;
    }
    CompletionPostOutcome outcome;
    try {
        outcome = control->completionPort.postBatch(generation_, std::move(tasks));
    } catch (...) {
        for (const auto& lifetime : lifetimes)
            lifetime->posted.store(false);
        throw;
    }
    if (outcome == CompletionPostOutcome::Refused) {
        // Clearing `posted` keeps the destructors from counting these tasks, which the stale
        // report below already covers. It works even if the port has destroyed the tasks, because
        // `lifetimes` still holds the objects.
        for (const auto& lifetime : lifetimes)
            lifetime->posted.store(false);
        lock.unlock();
        return stale(taskCount);
    }
    lock.unlock();
    result.status = CompletionPostOutcome::Posted;
    // Can be lower than the number of records: five records with one refused, one coalesced and
    // one surrogate pair give two tasks. Joining a pair does not count as coalescing.
    result.tasks = taskCount;
    return result;
}

} // namespace tovarin::dom_core
