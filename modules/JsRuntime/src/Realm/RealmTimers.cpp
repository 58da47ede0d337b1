// The scheduling globals of every realm (setTimeout, setInterval, clearTimeout, clearInterval,
// queueMicrotask, and requestAnimationFrame / cancelAnimationFrame in realms that draw frames),
// and the drains through which the frame pump runs due timers and queued frame callbacks.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {

// Installs the scheduling globals on a realm's global object and keeps the two queues behind them.
// A timer or frame callback is rooted, given a numeric id and stored under its run-order key,
// while a matching index maps the id back to that key so that clearing needs no search. The drains
// first copy the keys that are ready, then take the entries out one at a time and run them, so
// callbacks may schedule or cancel freely in the meantime. Both tables of a pair must change
// together. Microtasks bypass the queues and go straight to the JavaScript runtime.
void installPerformanceTimeline(RealmState& state, facebook::jsi::Object& global);

namespace {

namespace jsi = facebook::jsi;
using TimePoint = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

// Doubles as the interval that never elapses: scheduleTimer stores it for delays too long to count
// in nanoseconds, and saturatingAdd turns it into kLatest.
constexpr std::int64_t kMaxNanos = std::numeric_limits<std::int64_t>::max();
constexpr TimePoint kLatest = TimePoint::max();

// Ids run 1 .. 4294967295 and wrap to 1; 0 is never handed out.
template <typename Index>
std::uint32_t chooseId(std::uint32_t& counter, const Index& index) {
    // Wraps past the 32-bit maximum to 1 rather than 0.
    const auto advance = [&counter] { counter = counter == std::numeric_limits<std::uint32_t>::max() ? 1u : counter + 1; };
    const std::uint32_t start = counter;
    std::uint32_t candidate = counter;
    advance();
    while (index.contains(candidate)) {
        // The counter is back where the search began, so a full lap has found each id in use.
        // Otherwise the search steps on: with the counter at 5 and ids 5 and 6 still queued, it
        // returns 7 and leaves the counter at 8.
        if (counter == start) {
            throw std::overflow_error("JavaScript callback identifiers are exhausted");
        }
        candidate = counter;
        advance();
    }
    return candidate;
}

TimePoint saturatingAdd(TimePoint base, Nanos interval) {
    if (interval.count() == kMaxNanos) {
        return kLatest;
    }
    const std::int64_t at = base.time_since_epoch().count();
    // Compares by subtraction because adding first could overflow the signed count. A base of
    // kMaxNanos - 10 with an interval of 20 gives kLatest instead of wrapping into the past.
    if (interval.count() > 0 && at > kMaxNanos - interval.count()) {
        return kLatest;
    }
    return base + interval;
}

Diagnostic callbackFailure(DiagnosticPhase phase, std::string message) {
    Diagnostic diagnostic;
    diagnostic.phase = phase;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.message = std::move(message);
    return diagnostic;
}

// One timer or frame callback; its failures never leave the drain.
void runCallback(RealmState& state, const ValueHandle& callback, const std::vector<ValueHandle>& arguments,
                 DiagnosticPhase phase, std::optional<double> leadingNumber, const char* nonStandardMessage) {
    // Swallowing the failure lets the drain go on to its next callback, and a callback that threw
    // still counts as run and uses up budget. After a termination the drains stop through their
    // own terminationRequested() test.
    try {
        state.invokeCallback(callback, arguments, phase, leadingNumber);
    } catch (const JsException&) {
        // Reported by the guarded entry.
    } catch (const RealmExecutionTerminated&) {
    } catch (const std::exception& error) {
        state.emit(callbackFailure(phase, error.what()));
    } catch (...) {
        state.emit(callbackFailure(phase, nonStandardMessage));
    }
}

// The object test comes first because getObject may only be called on a value that holds an
// object.
bool isFunction(jsi::Runtime& rt, const jsi::Value& value) {
    return value.isObject() && value.getObject(rt).isFunction(rt);
}

// The id argument of the clear and cancel globals, when it names one.
std::optional<std::uint32_t> callbackId(const jsi::Value* arguments, std::size_t count) {
    if (count == 0 || !arguments[0].isNumber()) {
        return std::nullopt;
    }
    const double id = arguments[0].getNumber();
    // Rejecting fractions and out-of-range values before the cast matters, since converting a
    // double that does not fit the integer type is undefined. Numeric strings are not converted
    // either, so clearTimeout("5") cancels nothing and raises no error.
    if (!std::isfinite(id) || id < 1.0 || id > 4294967295.0 || std::trunc(id) != id) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(id);
}

void defineGlobalFunction(jsi::Runtime& rt, jsi::Object& global, const char* name, unsigned int length,
                          jsi::HostFunctionType body) {
    global.setProperty(rt, name,
                       jsi::Function::createFromHostFunction(rt, jsi::PropNameID::forAscii(rt, name), length,
                                                             std::move(body)));
}

// The delay as a browser converts it, to a Web IDL long: ToNumber (which may run script), then
// the integer part wrapped to 32 bits, with NaN and the infinities as 0.
double timerDelay(RealmState& state, jsi::Runtime& rt, const jsi::Value& value) {
    // The Number function called below would accept a BigInt and convert it, whereas ToNumber has
    // to throw a TypeError, so this case is caught beforehand.
    if (value.isBigInt()) {
        throw jsi::JSError::createTypeError(rt, "Cannot convert a BigInt value to a number");
    }
    const double number = value.isNumber()
                              ? value.getNumber()
                              : state.intrinsics.number->getObject(rt).getFunction(rt).call(rt, value).getNumber();
    if (!std::isfinite(number)) {
        return 0.0;
    }
    // fmod keeps the sign of its input, hence the shift into 0 .. 4294967295 before the upper half
    // is mapped to negatives. A delay of 4294967297 becomes 1, and 2147483648 becomes -2147483648,
    // which scheduleTimer treats as due at once.
    const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
    const double positive = wrapped < 0.0 ? wrapped + 4294967296.0 : wrapped;
    return positive >= 2147483648.0 ? positive - 4294967296.0 : positive;
}

// The returned function holds the state by reference, so the state must outlive the globals built
// from it.
jsi::HostFunctionType timerScheduler(RealmState& state, bool repeat) {
    return [&state, repeat](jsi::Runtime& rt, const jsi::Value&, const jsi::Value* args, std::size_t count) {
        if (count == 0 || !isFunction(rt, args[0])) {
            throw jsi::JSError::createTypeError(rt, "Timer callback must be a function");
        }
        // Converted before anything is rooted or queued: the conversion can run script and throw,
        // and then no timer is left behind.
        const double delay = count >= 2 ? timerDelay(state, rt, args[1]) : 0.0;
        std::vector<ValueHandle> extra;
        if (count > 2) {
            extra.reserve(count - 2);
            for (std::size_t i = 2; i < count; ++i) {
                // Arguments after the delay are copied and rooted, because the args array is only
                // valid during this call while the callback runs later.
                extra.push_back(state.root(jsi::Value(rt, args[i])));
            }
        }
        ValueHandle callback = state.root(jsi::Value(rt, args[0]));
        return jsi::Value(static_cast<double>(state.scheduleTimer(std::move(callback), std::move(extra), delay, repeat)));
    };
}

// Drops the queued task that `id` names, if it is still queued: queues are keyed by run order,
// their indexes by id.
template <typename Index, typename Queue>
void cancelQueued(Index& index, Queue& queue, unsigned id) {
    const auto found = index.find(id);
    if (found == index.end()) {
        return;
    }
    // The queue entry goes first, since its key is read through the index iterator that the next
    // line invalidates.
    queue.erase(found->second);
    index.erase(found);
}

} // namespace

void RealmState::installEventLoop() {
    jsi::Runtime& rt = runtime();
    jsi::Object global = rt.global();

    defineGlobalFunction(rt, global, "setTimeout", 2, timerScheduler(*this, false));
    defineGlobalFunction(rt, global, "setInterval", 2, timerScheduler(*this, true));
    // One handler serves both clear functions because timeouts and intervals share one id counter
    // and one index; clearTimeout therefore also stops an interval.
    const auto clearTimer = [this](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, std::size_t count) {
        if (const auto id = callbackId(args, count)) {
            cancelTimer(*id);
        }
        return jsi::Value::undefined();
    };
    defineGlobalFunction(rt, global, "clearTimeout", 1, clearTimer);
    defineGlobalFunction(rt, global, "clearInterval", 1, clearTimer);
    // Decided once, at installation: without frames enabled, script sees neither of these two
    // globals.
    if (animationFramesEnabled) {
        defineGlobalFunction(rt, global, "requestAnimationFrame", 1,
                             [this](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                                 if (count == 0 || !isFunction(runtime, args[0])) {
                                     throw jsi::JSError::createTypeError(
                                         runtime, "Animation-frame callback must be a function");
                                 }
                                 // Checked before rooting and queuing, so a refused request leaves
                                 // the queue as it was.
                                 throwIfHeldAnimationFrameBacklogFull();
                                 ValueHandle callback = root(jsi::Value(runtime, args[0]));
                                 return jsi::Value(static_cast<double>(scheduleAnimationFrame(std::move(callback))));
                             });
        defineGlobalFunction(rt, global, "cancelAnimationFrame", 1,
                             [this](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                                 if (const auto id = callbackId(args, count)) {
                                     cancelAnimationFrame(*id);
                                 }
                                 return jsi::Value::undefined();
                             });
    }
    defineGlobalFunction(rt, global, "queueMicrotask", 1,
                         [](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                             if (count == 0 || !isFunction(runtime, args[0])) {
                                 throw jsi::JSError::createTypeError(runtime,
                                                                     "Microtask callback must be a function");
                             }
                             // Handed to the runtime's own microtask queue, so it has no id,
                             // cannot be cancelled and does not count against the budgets of the
                             // drains here.
                             runtime.queueMicrotask(args[0].getObject(runtime).getFunction(runtime));
                             return jsi::Value::undefined();
                         });
    installPerformanceTimeline(*this, global);
}

// Turns the delay into a deadline on the realm clock and files the task in both tables. Fractions
// of a nanosecond are cut off, so 1.5 ms is stored as 1500000 ns. The setTimeout and setInterval
// globals pass at most 2147483647 ms, so the saturating branches matter only to callers with
// larger delays.
std::uint32_t RealmState::scheduleTimer(ValueHandle callback, std::vector<ValueHandle> arguments,
                                        double delayMilliseconds, bool repeat) {
    const std::uint32_t id = chooseId(nextTimerId, timerIndex);
    Nanos interval{0};
    TimePoint deadline;
    // NaN needs its own test: it fails both comparisons and would otherwise land in the last
    // branch, as a timer that never fires.
    if (std::isnan(delayMilliseconds) || delayMilliseconds <= 0.0) {
        deadline = monotonicNow();
    } else if (delayMilliseconds < 9223372036854.775) {
        const double nanos = std::trunc(delayMilliseconds * 1'000'000.0);
        // The literal rounds up to 2^63 as a double, one more than the integer type can hold, so
        // equality has to saturate too.
        interval = nanos >= 9223372036854775807.0 ? Nanos(kMaxNanos) : Nanos(static_cast<std::int64_t>(nanos));
        deadline = saturatingAdd(monotonicNow(), interval);
    } else {
        interval = Nanos(kMaxNanos);
        deadline = kLatest;
    }
    const TimerKey key{deadline, nextTimerSequence++};
    TimerTask task{id, std::move(callback), std::move(arguments), std::nullopt};
    if (repeat) {
        task.repeatInterval = interval;
    }
    timerQueue.emplace(key, std::move(task));
    timerIndex.emplace(id, key);
    return id;
}

void RealmState::cancelTimer(unsigned id) {
    cancelQueued(timerIndex, timerQueue, id);
}

// Runs the timers that were due on entry, up to the budget, and returns how many ran. A timer that
// a callback adds with delay 0 is not in the copied key list and waits for the next drain.
std::uint64_t RealmState::drainTimers(WorkBudget& budget) {
    dueTimerKeys.clear();
    const TimePoint now = monotonicNow();
    for (auto it = timerQueue.begin();
         it != timerQueue.end() && it->first.first <= now && dueTimerKeys.size() < budget.remainingTimers; ++it) {
        // Keys are copied rather than iterators because a callback may cancel a timer and so
        // invalidate an iterator to it.
        dueTimerKeys.push_back(it->first);
    }
    std::uint64_t ran = 0;
    for (const TimerKey& key : dueTimerKeys) {
        if (budget.remainingTimers == 0 || terminationRequested()) {
            break;
        }
        // Admission is asked for anew before each callback, so a refusal partway through ends the
        // drain with the remaining timers still queued.
        const SessionExecutionScope session(sessionExecutionControl);
        if (!session.admitted()) {
            break;
        }
        const TimePoint dispatched = monotonicNow();
        const auto entry = timerQueue.find(key);
        if (entry == timerQueue.end()) {
            continue; // cancelled by an earlier callback of this drain
        }
        TimerTask task = std::move(entry->second);
        timerIndex.erase(task.id);
        timerQueue.erase(entry);
        if (task.repeatInterval) {
            // The next deadline counts from this dispatch, not from the missed one: a 50 ms
            // interval due at 100 but dispatched at 130 comes next at 180, with no burst to catch
            // up. Re-arming before the callback runs, under the same id, lets the callback stop
            // its own interval with clearInterval.
            const TimerKey next{saturatingAdd(dispatched, *task.repeatInterval), nextTimerSequence++};
            timerQueue.emplace(next, TimerTask{task.id, task.callback, task.arguments, task.repeatInterval});
            timerIndex.emplace(task.id, next);
        }
        runCallback(*this, task.callback, task.arguments, DiagnosticPhase::Timer, std::nullopt,
                    "Timer callback threw a non-standard exception");
        ++ran;
        --budget.remainingTimers;
    }
    // A spent budget alone is no overrun; it is reported only if the earliest remaining timer is
    // already due by a fresh reading of the clock.
    if (!terminationRequested() && budget.remainingTimers == 0 && !timerQueue.empty() &&
        timerQueue.begin()->first.first <= monotonicNow()) {
        reportQuota(QuotaKind::Timers, budget);
    }
    return ran;
}

std::uint32_t RealmState::scheduleAnimationFrame(ValueHandle callback) {
    const std::uint32_t id = chooseId(nextAnimationFrameId, animationFrameIndex);
    const std::uint64_t sequence = nextAnimationFrameSequence++;
    animationFrameQueue.emplace(sequence, AnimationFrameTask{id, std::move(callback)});
    animationFrameIndex.emplace(id, sequence);
    return id;
}

void RealmState::cancelAnimationFrame(unsigned id) {
    cancelQueued(animationFrameIndex, animationFrameQueue, id);
}

void RealmState::throwIfHeldAnimationFrameBacklogFull() const {
    // The limit applies only while frames are held. With a limit of 3 and three callbacks queued,
    // the fourth request throws a RangeError.
    if (animationFramesHeld && animationFrameQueue.size() >= heldAnimationFrameLimit) {
        throw jsi::JSError::createRangeError(runtime(), "animation-frame backlog exceeded while frames are held");
    }
}

// Runs the callbacks queued on entry, within the budget. A callback that requests another frame
// gets a new sequence number outside the copied list, so it runs in a later drain instead of
// looping here.
std::uint64_t RealmState::drainAnimationFrames(WorkBudget& budget) {
    dueAnimationFrames.clear();
    for (const auto& entry : animationFrameQueue) {
        dueAnimationFrames.push_back(entry.first);
    }
    // Read once, so the callbacks of one drain all receive the same timestamp, however long the
    // earlier ones take.
    const double timestamp = nowMilliseconds();
    std::uint64_t ran = 0;
    for (const std::uint64_t sequence : dueAnimationFrames) {
        if (budget.remainingAnimationFrames == 0 || terminationRequested()) {
            break;
        }
        const SessionExecutionScope session(sessionExecutionControl);
        if (!session.admitted()) {
            break;
        }
        const auto entry = animationFrameQueue.find(sequence);
        if (entry == animationFrameQueue.end()) {
            continue;
        }
        AnimationFrameTask task = std::move(entry->second);
        animationFrameIndex.erase(task.id);
        animationFrameQueue.erase(entry);
        runCallback(*this, task.callback, {}, DiagnosticPhase::AnimationFrame, timestamp,
                    "Animation-frame callback threw a non-standard exception");
        ++ran;
        --budget.remainingAnimationFrames;
    }
    if (!terminationRequested() && budget.remainingAnimationFrames == 0) {
        for (const std::uint64_t sequence : dueAnimationFrames) {
            // Only callbacks from this drain's own list count as left over. With a budget of 2,
            // three queued callbacks cause a report, but two that each request a new frame do not.
            if (animationFrameQueue.contains(sequence)) {
                reportQuota(QuotaKind::AnimationFrames, budget);
                break;
            }
        }
    }
    return ran;
}

// Gives the time to wake for the next timer: nullopt when none is queued, kLatest while the
// session is paused.
std::optional<std::chrono::steady_clock::time_point> RealmState::nextTimerDeadline() const {
    if (timerQueue.empty()) {
        return std::nullopt;
    }
    const TimePoint deadline = timerQueue.begin()->first.first;
    if (!sessionExecutionControl) {
        return deadline;
    }
    // Held across both reads, so the pause check and the paused total belong to the same moment.
    std::lock_guard lock(sessionExecutionControl->mutex);
    if (sessionExecutionControl->anyPauseReasonLocked()) {
        return kLatest;
    }
    if (deadline == kLatest) {
        return kLatest;
    }
    // Timer deadlines are on the realm clock, so the time spent paused is added to get a
    // steady-clock time: a deadline of 500 ms with 200 ms paused yields 700 ms.
    return saturatingAdd(deadline, sessionExecutionControl->pausedTotal);
}

// Clears each queue together with its index, so no id is left pointing at a removed task, and
// releases the handles the tables held.
void RealmState::dropEventLoopTables() noexcept {
    timerQueue.clear();
    timerIndex.clear();
    dueTimerKeys.clear();
    animationFrameQueue.clear();
    animationFrameIndex.clear();
    dueAnimationFrames.clear();
    makePerformanceEntryToJson.reset();
}

} // namespace detail

void Realm::setAnimationFramesHeld(bool held) {
    requireOwnerThread();
    // Here the flag only switches on the backlog limit for new requests; drainAnimationFrames does
    // not look at it.
    state_->animationFramesHeld = held;
}

bool Realm::hasAnimationFrameCallbacks() const {
    requireOwnerThread();
    return !state_->animationFrameQueue.empty();
}

std::optional<std::chrono::steady_clock::time_point> Realm::nextTimerDeadline() const {
    requireOwnerThread();
    return state_->nextTimerDeadline();
}

} // namespace tovarin::js_runtime
