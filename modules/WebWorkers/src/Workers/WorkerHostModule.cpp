/*
 * Gives a realm its Worker constructor and carries traffic between each worker object and the
 * runtime thread behind it. Constructing a worker resolves its URL, starts the thread and keeps
 * the parent endpoint; postMessage sends through that endpoint, while packets coming back wake a
 * drain task in the parent realm that decodes them and fires events. The module state's list keeps
 * every WorkerState until teardown, and wake-ups and drain tasks hold it only weakly. finalize
 * ends a worker, whether through terminate, the worker's own close or teardown, and tasks arriving
 * later check its flag. Events go through the events module if the realm has one, otherwise to
 * plain handler properties.
 */
#include "tovarin/worker_binding/WorkerHostModule.h"

#include "Workers/WorkerBindingDetail.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace tovarin::worker_binding {

namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using worker_host::WorkerParentEndpoint;
using worker_host::WorkerRuntimeThread;

// Stamped into the token of each worker object; receiver refuses a native object that carries
// another tag.
constexpr std::uint32_t kWorkerTag = 0x574F524B; // "WORK"
// What a worker's outbound mailbox may hold before the worker waits for its parent to take.
constexpr std::uint64_t kDefaultByteBudget = 64ull << 20;

// The worker object as an event target of the events module: helpers made once per realm.
struct WorkerEvents {
    ValueHandle initialize;   // (worker)
    // A fourth argument carries the received ports when the message has some.
    ValueHandle message;      // (worker, type, data): a trusted MessageEvent
    ValueHandle dispatch;     // (worker, event): a trusted dispatch
    ValueHandle envelope;     // (worker, envelope): dispatches a Message without ports; false otherwise
    ValueHandle errorEvent;   // the events module's ErrorEvent, when the global one is replaced
};

// What the parent realm keeps for one worker object. It outlives the worker itself: finalize
// empties the handles, endpoint and thread, but the entry stays in the module's list.
struct WorkerState : std::enable_shared_from_this<WorkerState> {
    ValueHandle worker;
    ValueHandle objectFreeze;
    ValueHandle eventFactory;
    ValueHandle delivery;
    // Null when the realm has no events module; deliver and reportAsync then fall back to the
    // onmessage-style properties.
    std::shared_ptr<const WorkerEvents> events;
    std::unique_ptr<WorkerRuntimeThread> thread;
    // Empty until start succeeds, and again after finalize or a failed start-up. postMessage does
    // nothing while it is empty.
    std::optional<WorkerParentEndpoint> endpoint;
    // Shared with the worker's global module, diagnostic sink and realm binder, so it may live
    // longer than this state. Its outstanding count goes down as drain takes packets.
    std::shared_ptr<detail::WorkerGlobalBridge> bridge = std::make_shared<detail::WorkerGlobalBridge>();
    js_runtime::CompletionPort port;
    js_runtime::RealmGeneration generation;
    std::function<void(const js_runtime::Diagnostic&)> sink;
    std::string url;
    // Upper bound on the packets one drain task delivers.
    std::uint64_t messagesPerTask = 1;
    // True while a drain task is posted or running, so that many wakes lead to one task. Set by
    // exchange in scheduleDrain; cleared by drain or after a post that did not succeed.
    std::atomic<bool> drainScheduled{false};
    // Not atomic: it is read and written in realm tasks and calls, while the wake path touches
    // only drainScheduled, the port and the generation.
    bool finalized = false;
};

// Per-realm state: install fills the helpers once and the Worker constructor copies them into each
// WorkerState.
class WorkerModuleState final : public js_runtime::HostModuleState {
public:
    WorkerResolver resolver;
    std::uint64_t messagesPerTask = 1;
    js_runtime::CompletionPort port;
    js_runtime::RealmGeneration generation;
    std::function<void(const js_runtime::Diagnostic&)> sink;
    ValueHandle prototype;
    ValueHandle objectFreeze;
    ValueHandle eventFactory;
    ValueHandle delivery;
    std::shared_ptr<const WorkerEvents> events;
    // Only grows until teardown, because an object's token slot is its position here plus one.
    // Removing an entry earlier would make other worker objects point at the wrong state.
    std::vector<std::shared_ptr<WorkerState>> workers;
};

void scheduleDrain(const std::shared_ptr<WorkerState>& state, bool deferred);

// Handed to the worker thread that the state owns, so it holds the state weakly; a strong pointer
// would let the thread keep its own owner alive.
class ParentWakeTarget final : public worker_host::WorkerWakeTarget {
public:
    explicit ParentWakeTarget(std::weak_ptr<WorkerState> state) : state_(std::move(state)) {}
    // Runs no script: it only asks for a drain task in the parent realm. Exceptions end here
    // rather than reach the caller, and a state that is gone makes the wake a no-op.
    void wake() override {
        try {
            if (const auto strong = state_.lock()) {
                scheduleDrain(strong, false);
            }
        } catch (...) {
        }
    }

private:
    std::weak_ptr<WorkerState> state_;
};

void report(const WorkerState& state, const js_runtime::Diagnostic& diagnostic) {
    if (state.sink) {
        state.sink(diagnostic);
    }
}

// Runs inside the message's entry (see deliver): a script exception from the handler is reported
// here, once, and the drain goes on with the next packet.
void fire(Realm& realm, WorkerState& state, std::string_view name, const ValueHandle& event) {
    // This capture passes false and is nested in one from deliver or reportAsync that passes true.
    // An exception from the handler stops here, so the outer entry ends normally and does not
    // report it again.
    const std::optional<js_runtime::Diagnostic> thrown = realm.captureException(
        [&] {
            // Looked up for each event, so a handler assigned between two messages gets the second
            // one. Without a function the event is dropped.
            const auto function = detail::handler(realm, state.worker, name);
            if (!function) {
                return;
            }
            const std::array<NativeValue, 1> arguments{NativeValue(event)};
            (void)realm.callWithThis(*function, state.worker, arguments);
        },
        false);
    if (thrown) {
        report(state, *thrown);
    }
}

// A Message envelope through the script delivery (see captureMessageDelivery). False when the
// value is no Message envelope: nothing ran and the caller decodes it.
bool deliverMessage(Realm& realm, WorkerState& state, const ValueHandle& value) {
    bool delivered = false;
    const std::optional<js_runtime::Diagnostic> thrown = realm.captureException(
        [&] {
            // The freeze helper may not have been captured; the script then gets an empty value in
            // its place.
            const std::array<NativeValue, 4> arguments{
                NativeValue(state.eventFactory),
                state.objectFreeze.empty() ? NativeValue() : NativeValue(state.objectFreeze), NativeValue(state.worker),
                NativeValue(value)};
            const ValueHandle result = realm.call(state.delivery, arguments);
            // Only a boolean true counts as delivered. Any other result sends the caller on to
            // decode the value itself.
            delivered = realm.kind(result) == js_runtime::ValueKind::Boolean && realm.boolean(result);
        },
        false);
    if (thrown) {
        // Only the event or the handler can throw, so the value was a message.
        report(state, *thrown);
        // Returning false here would make deliver decode the value and fire the same message a
        // second time.
        return true;
    }
    return delivered;
}

// Through the events module: listeners and handler attributes, trusted events; listener errors
// are the events module's reports.
void dispatchMessage(Realm& realm, WorkerState& state, std::string_view type, ValueHandle data,
                     const std::vector<std::uint64_t>& portIds = {}) {
    ValueHandle ports;
    if (!portIds.empty()) {
        // The ports come first because restorePorts needs them to put the received port objects
        // back into the data.
        ports = detail::receivePorts(realm, portIds);
        data = detail::restorePorts(realm, data, ports);
    }
    // Missing data, as with messageerror, is passed as null, while missing ports are passed as an
    // empty value instead of null.
    const std::array<NativeValue, 4> arguments{NativeValue(state.worker), NativeValue(type),
                                               data.empty() ? NativeValue(nullptr) : NativeValue(data),
                                               ports.empty() ? NativeValue() : NativeValue(ports)};
    realm.callDiscardingResult(state.events->message, arguments);
}

void dispatchError(Realm& realm, WorkerState& state, std::string_view message, std::string_view filename,
                   std::uint64_t lineno, std::uint64_t colno) {
    const ValueHandle event =
        detail::dispatchableErrorEvent(realm, state.events->errorEvent, message, filename, lineno, colno);
    const std::array<NativeValue, 2> arguments{NativeValue(state.worker), NativeValue(event)};
    realm.callDiscardingResult(state.events->dispatch, arguments);
}

// One packet from the worker as one guarded entry: decoding, the event and the handler call run
// nested in it, so the deadline is armed once and one microtask checkpoint follows the handler.
// True when the packet was the worker's close.
bool deliver(Realm& realm, WorkerState& state, worker_host::WorkerPacket&& packet) {
    bool closed = false;
    const std::optional<js_runtime::Diagnostic> thrown = realm.captureException(
        [&] {
            // The two branches follow the same plan: try the one-call script path for a plain
            // message, then decode natively for whatever is left. This one returns before the
            // handler-property branch.
            if (state.events) {
                const std::optional<ValueHandle> value = detail::deserializeValue(realm, std::move(packet));
                if (value) {
                    // OPTIMIZATION: the common message in one script call, as the worker side does.
                    const std::array<NativeValue, 2> arguments{NativeValue(state.worker), NativeValue(*value)};
                    // A false result means that nothing was dispatched, for instance because the
                    // envelope has ports or is not a message, so decoding the same value below
                    // cannot deliver it twice.
                    const ValueHandle handled = realm.call(state.events->envelope, arguments);
                    if (realm.kind(handled) == js_runtime::ValueKind::Boolean && realm.boolean(handled)) {
                        return;
                    }
                }
                std::optional<detail::DecodedEnvelope> decoded =
                    value ? detail::decodeEnvelope(realm, *value) : std::nullopt;
                // Reached both when the packet could not be deserialized and when its value is no
                // envelope; either way script sees a messageerror without data.
                if (!decoded) {
                    dispatchMessage(realm, state, "messageerror", ValueHandle());
                } else if (decoded->kind == detail::EnvelopeKind::Message) {
                    dispatchMessage(realm, state, "message", decoded->data, decoded->ports);
                } else if (decoded->kind == detail::EnvelopeKind::Error) {
                    dispatchError(realm, state, decoded->message, decoded->filename, decoded->lineno, decoded->colno);
                } else {
                    // Only recorded here; drain finalizes the worker once this guarded entry has
                    // returned.
                    closed = true;
                }
                return;
            }
            const std::optional<ValueHandle> value = detail::deserializeValue(realm, std::move(packet));
            // If one of these helpers is empty, the message is built by the native decoding below
            // instead.
            if (value && !state.delivery.empty() && !state.eventFactory.empty() && !state.worker.empty() &&
                deliverMessage(realm, state, *value)) {
                return;
            }
            const std::optional<detail::DecodedEnvelope> decoded =
                value ? detail::decodeEnvelope(realm, *value) : std::nullopt;
            if (!decoded) {
                fire(realm, state, "onmessageerror",
                     detail::messageEvent(realm, state.objectFreeze, state.eventFactory, "messageerror", ValueHandle(),
                                          state.worker));
            } else if (decoded->kind == detail::EnvelopeKind::Message) {
                fire(realm, state, "onmessage",
                     detail::messageEvent(realm, state.objectFreeze, state.eventFactory, "message", decoded->data,
                                          state.worker));
            } else if (decoded->kind == detail::EnvelopeKind::Error) {
                fire(realm, state, "onerror",
                     detail::errorEvent(realm, state.objectFreeze, decoded->message, decoded->filename, state.worker,
                                        decoded->lineno, decoded->colno));
            } else if (decoded->kind == detail::EnvelopeKind::Close) {
                closed = true;
            }
        },
        true);
    // A failing event construction (a replaced ErrorEvent that throws) is reported and costs only
    // this packet.
    if (thrown) {
        report(state, *thrown);
    }
    return closed;
}

// Ends the worker and releases what the state holds. It can be called repeatedly: terminate called
// twice, or teardown after a close, finds the flag set and returns.
void finalize(WorkerState& state) {
    if (state.finalized) {
        return;
    }
    // Set before anything is stopped, so that a call arriving during the shutdown returns at once.
    state.finalized = true;
    if (state.endpoint) {
        bool stopThread = true;
        try {
            (void)state.endpoint->terminate();
            (void)state.endpoint->completeWake();
        } catch (...) {
            // When the endpoint throws, the explicit stop is skipped and the thread object is just
            // released below.
            stopThread = false;
        }
        if (stopThread && state.thread) {
            state.thread->stop();
        }
    } else if (state.thread) {
        // A thread without an endpoint is left behind when start exits by an exception after
        // creating the thread.
        state.thread->stop();
    }
    state.endpoint.reset();
    state.thread.reset();
    // The state stays in the module's list, so these handles must be emptied by hand; otherwise a
    // finished worker would hold its script objects until teardown.
    state.worker = ValueHandle();
    state.objectFreeze = ValueHandle();
    state.eventFactory = ValueHandle();
    state.delivery = ValueHandle();
    state.events.reset();
}

// `failedStart`: the worker thread ended its start-up; the worker no longer runs.
void reportAsync(const std::shared_ptr<WorkerState>& state, std::string message, bool failedStart = false) {
    (void)state->port.post(state->generation, [state, message = std::move(message), failedStart](Realm& realm) {
        // Checked when the task runs, not when it is posted: script may have called terminate in
        // between, and then the error is dropped.
        if (state->finalized) {
            return;
        }
        // Done in the realm task rather than in the start-failure callback, since realm code uses
        // both members. finalized stays false, so postMessage turns into a no-op through the empty
        // endpoint.
        if (failedStart) {
            state->endpoint.reset();
            state->thread.reset();
        }
        const std::optional<js_runtime::Diagnostic> thrown = realm.captureException(
            [&] {
                if (state->events) {
                    // No script position belongs to a start-up error, so line and column are 0 and
                    // the worker's URL serves as the file name.
                    dispatchError(realm, *state, message, state->url, 0, 0);
                    return;
                }
                const ValueHandle event =
                    detail::errorEvent(realm, state->objectFreeze, message, state->url, state->worker);
                fire(realm, *state, "onerror", event);
            },
            true);
        if (thrown) {
            report(*state, *thrown);
        }
    });
}

// Delivers up to messagesPerTask packets in the parent realm, then either rests until the next
// wake or posts itself again. Taking stops at the first result that is not a message.
void drain(Realm& realm, const std::weak_ptr<WorkerState>& weak) {
    const std::shared_ptr<WorkerState> state = weak.lock();
    if (!state) {
        return;
    }
    if (state->finalized || !state->endpoint) {
        state->drainScheduled.store(false);
        return;
    }
    // The limit lets other realm tasks run between messages. With messagesPerTask 1 and three
    // packets waiting, one task delivers the first, and a Rearmed answer from completeWake leads
    // to a further task for the next.
    for (std::uint64_t i = 0; i < state->messagesPerTask; ++i) {
        worker_host::WorkerTakeResult taken = state->endpoint->tryTakeFromWorker();
        if (taken.status != worker_host::WorkerTakeStatus::Message) {
            break;
        }
        std::uint32_t current = state->bridge->outstanding.load();
        // The worker's side may change the count at the same time, hence the compare-exchange; a
        // failed attempt reloads current. The test for zero keeps the unsigned count from wrapping
        // to 4294967295. It runs before delivery, so a throwing handler cannot skip it.
        while (current > 0 && !state->bridge->outstanding.compare_exchange_weak(current, current - 1)) {
        }
        if (deliver(realm, *state, std::move(taken.message->packet))) {
            finalize(*state);
        }
        // Covers the worker's close and also a handler that called terminate during deliver. The
        // endpoint is empty by now, so another round would read an empty optional. drainScheduled
        // stays true, which keeps later wakes from posting tasks for a finished worker.
        if (state->finalized) {
            return;
        }
    }
    // Must come before completeWake. With the flag still set, a wake arriving around that call
    // would be swallowed by the exchange in scheduleDrain, as would the repost below, and packets
    // could sit without a task.
    state->drainScheduled.store(false);
    if (state->endpoint && state->endpoint->completeWake() == worker_host::WorkerWakeStatus::Rearmed) {
        // Deferred, unlike the post made by a wake, because this task has just used its share.
        scheduleDrain(state, true);
    }
}

// Posts a drain unless one is already pending. The task holds the state weakly, so a queued drain
// does not keep a worker alive after teardown.
void scheduleDrain(const std::shared_ptr<WorkerState>& state, bool deferred) {
    if (state->drainScheduled.exchange(true)) {
        return;
    }
    std::weak_ptr<WorkerState> weak = state;
    auto task = [weak](Realm& realm) { drain(realm, weak); };
    const auto outcome = deferred ? state->port.postDeferred(state->generation, task)
                                  : state->port.post(state->generation, task);
    if (outcome != js_runtime::CompletionPostOutcome::Posted) {
        // Without this reset, the flag would claim a task that does not exist and every later wake
        // would be ignored.
        state->drainScheduled.store(false);
    }
}

// Builds the worker's modules and options, then starts its thread. Failures are reported as error
// events through reportAsync and leave the endpoint empty.
void start(const std::shared_ptr<WorkerState>& state, ResolvedWorker&& resolved, const WorkerResolver& resolver) {
    // One slot is held back for the close packet, so messages get the limit minus one: a limit of
    // 65 gives a capacity of 64, and a limit of 1 would leave none.
    if (resolved.limits.workerToParent < 2) {
        reportAsync(state, "Worker output queue must reserve one close slot");
        return;
    }
    // With a byte budget nothing is refused: the mailbox makes the worker wait instead.
    state->bridge->capacity = resolved.limits.byteBudget != 0 ? std::numeric_limits<std::uint32_t>::max()
                                                              : resolved.limits.workerToParent - 1;
    state->thread = std::make_unique<WorkerRuntimeThread>();
    std::weak_ptr<detail::WorkerGlobalBridge> weakBridge = state->bridge;
    auto previous = std::move(resolved.runtimeOptions.diagnosticSink);
    // The sink that was already configured is still called first. The bridge is captured by shared
    // pointer, so the sink does not depend on this WorkerState.
    resolved.runtimeOptions.diagnosticSink = [previous = std::move(previous), bridge = state->bridge](
                                                 const js_runtime::Diagnostic& diagnostic) {
        if (previous) {
            previous(diagnostic);
        }
        detail::reportWorkerGlobalError(bridge, diagnostic);
    };
    // Workers may start workers of their own, resolved the same way, and import scripts by URL.
    resolved.hostModules.push_back(makeWorkerHostModule(resolver, state->messagesPerTask));
    // Holds its own copy of the resolver because it is used after start has returned. An unknown
    // URL, or an entry that is neither a prepared script nor source, yields nothing.
    detail::ScriptImporter importer = [resolver](std::string_view url) -> std::optional<detail::ImportedScript> {
        std::optional<ResolvedWorker> found = resolver ? resolver(url) : std::nullopt;
        if (!found) {
            return std::nullopt;
        }
        if (auto* prepared = std::get_if<js_runtime::PreparedScript>(&found->entry)) {
            return detail::ImportedScript{std::move(*prepared)};
        }
        if (auto* source = std::get_if<worker_host::WorkerEntrySource>(&found->entry)) {
            return detail::ImportedScript{std::move(*source)};
        }
        return std::nullopt;
    };
    resolved.hostModules.push_back(
        detail::makeWorkerGlobalModule(state->bridge, std::move(resolved.globalSetup), std::move(importer)));
    worker_host::WorkerRuntimeThreadOptions options;
    options.limits = resolved.limits;
    options.runtimeOptions = std::move(resolved.runtimeOptions);
    options.realmOptions = std::move(resolved.realmOptions);
    options.entryWatchdogTimeout = resolved.entryWatchdogTimeout;
    // Both modules above must be added before this move; one pushed afterwards would not reach the
    // worker.
    options.hostModules = std::move(resolved.hostModules);
    options.wakeTarget = std::make_shared<ParentWakeTarget>(state);
    options.realmBinder = [bridge = state->bridge](Realm&, worker_host::WorkerRealmBinding binding) {
        return detail::bindWorkerGlobal(bridge, std::move(binding));
    };
    options.entry = std::move(resolved.entry);
    options.libraries = std::move(resolved.libraries);
    // Start-up can still fail after start has returned. The callback holds the state weakly and
    // only posts the report, leaving endpoint and thread to the realm task.
    options.startFailed = [weak = std::weak_ptr<WorkerState>(state)](worker_host::WorkerStartFailure failure) {
        if (const auto strong = weak.lock()) {
            reportAsync(strong, std::move(failure.message), true);
        }
    };
    auto outcome = state->thread->start(std::move(options));
    // A failure known at once: no endpoint exists yet, so the thread can be dropped right here and
    // the report goes out without failedStart.
    if (auto* failure = std::get_if<worker_host::WorkerStartFailure>(&outcome)) {
        reportAsync(state, failure->message);
        state->thread.reset();
        return;
    }
    state->endpoint = std::move(std::get<WorkerParentEndpoint>(outcome));
}

class WorkerModule final : public js_runtime::HostModule {
public:
    WorkerModule(WorkerResolver resolver, std::uint64_t messagesPerTask)
        : resolver_(std::move(resolver)), messagesPerTask_(messagesPerTask) {}

    std::string_view name() const override { return WorkerModuleName; }
    std::unique_ptr<js_runtime::HostModuleState> install(Realm& realm) const override;
    // Every worker is finalized while the realm is still at hand, and only then is the list
    // cleared. This also invalidates all slots.
    void teardown(Realm&, js_runtime::HostModuleState& state) const override {
        auto& typed = static_cast<WorkerModuleState&>(state);
        for (const auto& worker : typed.workers) {
            finalize(*worker);
        }
        typed.workers.clear();
    }

private:
    WorkerResolver resolver_;
    std::uint64_t messagesPerTask_;
};

WorkerModuleState& moduleState(Realm& realm) {
    return realm.hostModuleState<WorkerModuleState>(realm.hostModuleStateSlot(WorkerModuleName));
}

// Maps `this` to its WorkerState. Slots count from 1, so slot 1 is workers[0], and 0 or a slot
// beyond the list is refused. The owner check matters because a worker object from another realm
// could carry a slot that is valid here but means a different worker.
std::shared_ptr<WorkerState> receiver(const CallFrame& frame) {
    Realm& realm = *frame.realm();
    const std::optional<js_runtime::NativeObjectToken> token = frame.thisValue().nativeObjectToken();
    WorkerModuleState& state = moduleState(realm);
    if (!token || token->tag != kWorkerTag || token->owner != realm.id() || token->slot == 0 ||
        token->slot > state.workers.size()) {
        throw NativeError(NativeErrorKind::TypeError, "Receiver is not a Worker");
    }
    return state.workers[token->slot - 1];
}

// Empty when the realm has no events module: the worker then keeps plain handler properties.
std::shared_ptr<const WorkerEvents> makeWorkerEvents(Realm& realm, const ValueHandle& prototype) {
    ValueHandle internals;
    try {
        // Only a std::logic_error is taken to mean that there is no events module; other
        // exceptions propagate out of install.
        internals = web_events::webEventsInternals(realm);
    } catch (const std::logic_error&) {
        return nullptr;
    }
    // Run once per realm, so that all workers share the handler attributes on the prototype. The
    // envelope helper handles kind 0 before decodeEnvelope sees the value, so that 0 must stay in
    // step with EnvelopeKind::Message.
    const ValueHandle make = realm.evaluate(R"((function (internals, prototype) {
  'use strict';
  const { EventTarget, ErrorEvent, initializeEventTarget, defineEventHandler, dispatchTrustedEvent, dispatchMessageEvent } = internals;
  Object.setPrototypeOf(prototype, EventTarget.prototype);
  // Browsers give workers no onmessageerror attribute; the event still reaches listeners.
  for (const type of ['message', 'error']) defineEventHandler(prototype, type);
  Object.defineProperty(prototype, Symbol.toStringTag, { value: 'Worker', writable: false, enumerable: false, configurable: true });
  return [
    function initialize(worker) { initializeEventTarget(worker); },
    function message(worker, type, data, ports) { return dispatchMessageEvent(worker, type, data, ports); },
    function dispatch(worker, event) { return dispatchTrustedEvent(worker, event); },
    ErrorEvent,
    function envelope(worker, value) {
      if (typeof value !== 'object' || value === null || value.kind !== 0 || value.ports !== undefined) return false;
      dispatchMessageEvent(worker, 'message', value.data, undefined);
      return true;
    },
  ];
}))", "worker-events.js");
    const std::array<NativeValue, 2> arguments{NativeValue(internals), NativeValue(prototype)};
    const ValueHandle helpers = realm.call(make, arguments);
    auto events = std::make_shared<WorkerEvents>();
    // The indexes follow the array returned by the script, which differs from the field order:
    // ErrorEvent is element 3 and envelope element 4. Change both together.
    events->initialize = realm.arrayElement(helpers, 0);
    events->message = realm.arrayElement(helpers, 1);
    events->dispatch = realm.arrayElement(helpers, 2);
    events->errorEvent = realm.arrayElement(helpers, 3);
    events->envelope = realm.arrayElement(helpers, 4);
    return events;
}

std::unique_ptr<js_runtime::HostModuleState> WorkerModule::install(Realm& realm) const {
    auto state = std::make_unique<WorkerModuleState>();
    state->resolver = resolver_;
    state->messagesPerTask = messagesPerTask_;
    state->port = realm.completionPort();
    state->generation = realm.generation();
    state->sink = realm.diagnosticSink();
    state->objectFreeze = detail::captureObjectFreeze(realm);
    state->eventFactory = detail::captureMessageEventFactory(realm);
    state->delivery = detail::captureMessageDelivery(realm);
    state->prototype = realm.createObject();
    // Needs the prototype object, because the script links it to EventTarget.prototype and defines
    // the handler attributes on it.
    state->events = makeWorkerEvents(realm, state->prototype);
    constexpr js_runtime::PropertyAttributes none{false, false, false};
    realm.defineDataProperty(state->prototype, "postMessage",
                             realm.createFunction("postMessage", 2, [](const CallFrame& frame) {
                                 // The receiver check comes first, so a foreign object throws a
                                 // TypeError, whereas a finished or never started worker ignores
                                 // the message silently.
                                 const std::shared_ptr<WorkerState> worker = receiver(frame);
                                 if (worker->finalized || !worker->endpoint) {
                                     return NativeValue();
                                 }
                                 // Captures the call frame by reference, so it may only run while
                                 // this postMessage call lasts.
                                 const worker_host::WorkerPacketProducer producer = [&frame] {
                                     return detail::serializeMessage(frame);
                                 };
                                 detail::requirePublished(worker->endpoint->postToWorker(producer));
                                 return NativeValue();
                             }),
                             none);
    realm.defineDataProperty(state->prototype, "terminate", realm.createFunction("terminate", 0, [](const CallFrame& frame) {
        finalize(*receiver(frame));
        return NativeValue();
    }), none);
    const ValueHandle constructor = realm.createFunction("Worker", 2, [](const CallFrame& frame) {
        Realm& owner = *frame.realm();
        WorkerModuleState& module = moduleState(owner);
        auto worker = std::make_shared<WorkerState>();
        worker->port = module.port;
        worker->generation = module.generation;
        worker->sink = module.sink;
        worker->objectFreeze = module.objectFreeze;
        worker->eventFactory = module.eventFactory;
        worker->delivery = module.delivery;
        worker->events = module.events;
        worker->messagesPerTask = module.messagesPerTask;
        worker->url = frame.size() > 0 ? frame.argument(0).toString() : std::string();
        // Added before the token is made: the size after the push is the slot, so the first worker
        // gets 1 and 0 never names a worker.
        module.workers.push_back(worker);
        const auto index = static_cast<std::uint32_t>(module.workers.size());
        const js_runtime::NativeObjectToken token{owner.id(), index,
                                                  static_cast<std::uint32_t>(module.generation.generation), kWorkerTag};
        worker->worker = owner.wrapNativeObject(token, module.prototype, js_runtime::NativeObjectLifetime::Manual);
        if (worker->events) {
            const std::array<NativeValue, 1> arguments{NativeValue(worker->worker)};
            // Has to run before the object can receive events, so it precedes every path that
            // could post an error or start the thread.
            owner.callDiscardingResult(worker->events->initialize, arguments);
        } else {
            // Without the events module these are ordinary properties, which read as null until
            // script assigns a handler.
            owner.setProperty(worker->worker, "onmessage", NativeValue(nullptr));
            owner.setProperty(worker->worker, "onmessageerror", NativeValue(nullptr));
            owner.setProperty(worker->worker, "onerror", NativeValue(nullptr));
        }
        std::optional<ResolvedWorker> resolved;
        if (module.resolver) {
            resolved = module.resolver(worker->url);
        }
        if (!resolved) {
            // The constructor does not throw for an unknown script. The error is posted as a task,
            // which gives the calling script time to set onerror or add a listener on the returned
            // object.
            reportAsync(worker, "Worker script '" + worker->url + "' was not found");
            return NativeValue(worker->worker);
        }
        // Replaces whatever the resolver put there, so the worker runs under the same session
        // control as the realm that created it.
        resolved->realmOptions.sessionExecutionControl = owner.sessionExecutionControl();
        start(worker, std::move(*resolved), module.resolver);
        return NativeValue(worker->worker);
    });
    if (state->events) {
        // `Worker.prototype` is the workers' prototype, so instanceof holds.
        const std::array<NativeValue, 2> arguments{NativeValue(constructor), NativeValue(state->prototype)};
        realm.callDiscardingResult(realm.evaluate(R"((function (Worker, prototype) {
  'use strict';
  Object.defineProperty(Worker, 'prototype', { value: prototype, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(prototype, 'constructor', { value: Worker, writable: true, enumerable: false, configurable: true });
}))", "worker-constructor.js"), arguments);
    }
    realm.setGlobal("Worker", constructor);
    return state;
}

} // namespace

std::shared_ptr<const js_runtime::HostModule> makeWorkerHostModule(WorkerResolver resolver, std::uint64_t messagesPerTask) {
    // With 0 the loop in drain would never take a packet, and no message would be delivered.
    if (messagesPerTask == 0) {
        throw std::invalid_argument("Worker messages-per-task must be positive");
    }
    return std::make_shared<WorkerModule>(std::move(resolver), messagesPerTask);
}

// The byte budget is 64 * 1048576 = 67108864 bytes. Because it is not zero, start sets the
// bridge's capacity to the largest 32-bit value instead of a message count.
worker_host::WorkerControlLimits defaultWorkerControlLimits() noexcept { return {64, 65, kDefaultByteBudget}; }

// Refills out with one entry for each worker that has an endpoint and returns stats. `take`
// selects takeStats instead of stats.
void workerQueueTelemetry(Realm& realm, bool take, std::vector<WorkerQueueTelemetry>& out) noexcept {
    out.clear();
    try {
        WorkerModuleState& state = moduleState(realm);
        for (std::size_t i = 0; i < state.workers.size(); ++i) {
            WorkerState& worker = *state.workers[i];
            if (worker.finalized || !worker.endpoint) {
                continue;
            }
            const auto stats = take ? worker.endpoint->takeStats() : worker.endpoint->stats();
            if (!stats) {
                continue;
            }
            // The id is the worker's slot, counted from 1. It stays the same between calls, since
            // finished workers are skipped here but keep their place in the list.
            out.push_back({static_cast<std::int32_t>(i + 1), worker.url, *stats, worker.bridge->refused.load()});
        }
    } catch (...) {
        // An exception part way through discards the entries gathered so far, so a caller gets a
        // full list or an empty one.
        out.clear();
    }
}

// Workers that failed to start count only in the total. One running, one terminated and one with
// an unknown script give workers 3, running 1 and finalized 1.
WorkerDiagnostics workerDiagnosticsForTesting(Realm& realm) {
    WorkerModuleState& state = moduleState(realm);
    WorkerDiagnostics out;
    for (const auto& worker : state.workers) {
        ++out.workers;
        if (worker->finalized) {
            ++out.finalized;
        } else if (worker->endpoint) {
            ++out.running;
        }
    }
    return out;
}

} // namespace tovarin::worker_binding
