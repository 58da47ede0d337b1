// The "worker-global" module: the worker realm's `self`, `postMessage`, `close` and handler
// properties, inbound delivery, and the error path (own `onerror` first, then the parent).
// Everything here runs on the worker thread, which owns the worker realm.

#include "Workers/WorkerBindingDetail.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>

namespace tovarin::worker_binding::detail {

using js_runtime::CallFrame;
using js_runtime::Diagnostic;
using js_runtime::DiagnosticPhase;
using js_runtime::DiagnosticSeverity;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using worker_host::WorkerDirection;
using worker_host::WorkerPacketProducer;
using worker_host::WorkerPostStatus;

namespace {
// Bound on the reports kept while the worker's own onerror runs, so a handler that keeps failing
// cannot fill memory. One marker may follow them.
constexpr std::size_t kMaxPendingReports = 8;
constexpr std::size_t kLabelLimit = 1024;   // bytes
constexpr std::size_t kMessageLimit = 4096; // bytes
} // namespace

// Host state of the worker realm. Script callbacks and completions hold the bridge weakly and
// reach this object through its state pointer, which is null before installation ends and after
// teardown, so each of them checks both before use.
class WorkerGlobalState final : public js_runtime::HostModuleState {
public:
    explicit WorkerGlobalState(std::shared_ptr<WorkerGlobalBridge> bridge) : bridge_(std::move(bridge)) {}

    void install(Realm& realm, const GlobalSetup& globalSetup, const ScriptImporter& importer);
    // With force the outstanding count is neither checked nor raised.
    WorkerPostStatus post(const WorkerPacketProducer& producer, bool force);
    void deliverMessage(Realm& realm, std::string_view type, ValueHandle data,
                        const std::vector<std::uint64_t>& portIds = {});
    // A Message envelope to the events module's delivery in one script call; false when the value
    // is no Message envelope (nothing ran) or the realm has no such delivery.
    bool deliverEnvelope(Realm& realm, const ValueHandle& value);
    // A script exception caught by one of this scope's entries, to the realm's sink.
    void emitThrown(const Diagnostic& diagnostic) const;
    void report(const Diagnostic& diagnostic);
    bool reportError(Realm& realm, const Diagnostic& diagnostic, bool emit);
    void forwardError(Realm& realm, const Diagnostic& diagnostic, bool emit);
    void emitError(Realm& realm, const Diagnostic& diagnostic);
    NativeValue postMessage(const CallFrame& frame);
    NativeValue close(Realm& realm);

    // Empty until bindWorkerGlobal() runs. Until then post() throws and errors are not passed on.
    std::optional<worker_host::WorkerRealmBinding> binding;
    // Set once and not reset. Afterwards postMessage() does nothing, inbound messages are dropped
    // and errors are no longer forwarded to the parent.
    bool closed = false;

private:
    std::shared_ptr<WorkerGlobalBridge> bridge_;
    js_runtime::CompletionPort port_;
    js_runtime::RealmGeneration generation_;
    ValueHandle global_;
    ValueHandle freeze_;
    // Captured only when no delivery function exists, since only then does deliverMessage() build
    // the event itself.
    ValueHandle eventFactory_;
    ValueHandle delivery_;
    ValueHandle envelopeDelivery_;
    std::function<void(const Diagnostic&)> sink_;
    // True while the worker's onerror runs. Ordinary errors reported during that time are queued
    // in pendingReports_ instead of starting a nested dispatch.
    bool dispatching_ = false;
    // True while emitError() hands a diagnostic to the sink. The sink leads back to report(),
    // which would otherwise send the same error round again.
    bool emitting_ = false;
    // Set when onerror itself was stopped by termination. The next watchdog or heap report then
    // goes straight to the parent, without running the same handler again.
    bool interrupted_ = false;
    std::vector<Diagnostic> pendingReports_;
};

namespace {

// The shared body of the two completions that pass a diagnostic on in a later pump.
void postToSelf(const js_runtime::CompletionPort& port, js_runtime::RealmGeneration generation,
                const std::shared_ptr<WorkerGlobalBridge>& bridge, Diagnostic diagnostic, bool dispatch) {
    // A weak reference, because the completion may run after the scope has gone. Both calls below
    // pass false for emit, since the diagnostic has already been through the sink.
    std::weak_ptr<WorkerGlobalBridge> weak = bridge;
    (void)port.post(generation, [weak, diagnostic = std::move(diagnostic), dispatch](Realm& realm) {
        const auto strong = weak.lock();
        if (!strong || strong->state == nullptr) {
            return;
        }
        if (dispatch) {
            (void)strong->state->reportError(realm, diagnostic, false);
        } else {
            strong->state->forwardError(realm, diagnostic, false);
        }
    });
}

} // namespace

namespace {

// Browsers show an uncaught script error as "Uncaught " and the error's own text ("TypeError: ...",
// the first line of its stack); records without a stack (host reports, markers) keep their text.
std::string uncaughtText(const Diagnostic& diagnostic) {
    if (diagnostic.stack.empty()) {
        return diagnostic.message;
    }
    // For the message "x is null" and a stack starting with "TypeError: x is null", the result is
    // "Uncaught TypeError: x is null". If the first line does not end with the message, the
    // message is used alone, without the error's type.
    const std::string_view stack = diagnostic.stack;
    const std::string_view first = stack.substr(0, stack.find('\n'));
    if (!diagnostic.message.empty() && first.ends_with(diagnostic.message)) {
        return "Uncaught " + std::string(first);
    }
    return "Uncaught " + diagnostic.message;
}

// importScripts(...urls): every URL converted first, then each script run in order; one that is
// not found is a NetworkError, as browsers throw it.
void installImportScripts(Realm& realm, const ScriptImporter& importer) {
    // Returns false only if the importer finds nothing, which the script below turns into a
    // NetworkError. A script that was found is evaluated before this returns, so the next URL is
    // loaded only after it has run.
    const ValueHandle load = realm.createFunction("load", 1, [importer](const CallFrame& frame) {
        Realm& owner = *frame.realm();
        const std::string url = frame.argument(0).toString();
        std::optional<ImportedScript> script = importer(url);
        if (!script) {
            return NativeValue(false);
        }
        if (auto* prepared = std::get_if<js_runtime::PreparedScript>(&*script)) {
            (void)owner.evaluate(*prepared);
        } else {
            const auto& source = std::get<worker_host::WorkerEntrySource>(*script);
            (void)owner.evaluate(source.source, source.sourceUrl);
        }
        return NativeValue(true);
    });
    // String, DOMException and captureStackTrace are captured now, so worker code that replaces
    // these globals later does not change importScripts. Converting the whole list first means
    // that a URL whose conversion throws stops the call before any script has run. Passing
    // importScripts to captureStackTrace leaves its own frame out of the stack.
    const ValueHandle make = realm.evaluate(R"((function (load) {
  'use strict';
  const String_ = String;
  const DOMException_ = typeof DOMException === 'function' ? DOMException : undefined;
  const captureStackTrace_ = Error.captureStackTrace;
  const importScripts = function importScripts(...urls) {
    const list = urls.map((url) => String_(url));
    for (const url of list) {
      if (load(url)) continue;
      const message = "Failed to execute 'importScripts' on 'WorkerGlobalScope': The script at '" + url + "' failed to load.";
      if (DOMException_ === undefined) throw new Error('NetworkError: ' + message);
      const thrown = new DOMException_(message, 'NetworkError');
      captureStackTrace_(thrown, importScripts);
      throw thrown;
    }
  };
  Object.defineProperty(globalThis, 'importScripts', { value: importScripts, writable: true, enumerable: true, configurable: true });
}))",
                                            "worker-import-scripts.js");
    const std::array<NativeValue, 1> arguments{NativeValue(load)};
    realm.callDiscardingResult(make, arguments);
}

} // namespace

// The order matters. globalSetup runs before the globals are defined, because whether it returns a
// delivery function decides if the message handlers and the event factory are set up here.
void WorkerGlobalState::install(Realm& realm, const GlobalSetup& globalSetup, const ScriptImporter& importer) {
    if (importer) {
        installImportScripts(realm, importer);
    }
    sink_ = realm.diagnosticSink();
    if (globalSetup) {
        std::weak_ptr<WorkerGlobalBridge> weak = bridge_;
        // Lets the setup's event code report an exception thrown by a listener. The result tells
        // whether this scope took the error on; false means that it is already dispatching one, is
        // closed, or is not bound yet.
        const ValueHandle reporter =
            realm.createFunction("workerReportListenerException", 1, [weak](const CallFrame& frame) {
                const auto strong = weak.lock();
                if (!strong || strong->state == nullptr) {
                    return NativeValue(false);
                }
                Realm& owner = *frame.realm();
                Diagnostic diagnostic =
                    owner.diagnosticForException(frame.size() > 0 ? frame.argument(0).root() : ValueHandle());
                diagnostic.cause = "listener-exception";
                diagnostic.moduleName = "web-events";
                // The exception has not reached the sink yet, so emit is true here.
                return NativeValue(strong->state->reportError(owner, diagnostic, true));
            });
        delivery_ = globalSetup(realm, reporter);
        if (!delivery_.empty()) {
            // OPTIMIZATION: reads "kind" and "data" as decodeEnvelope would, one realm operation
            // each, and hands the data on as deliverMessage does.
            const ValueHandle make = realm.evaluate(R"((function (deliver) {
  'use strict';
  return function deliverEnvelope(envelope) {
    if (typeof envelope !== 'object' || envelope === null || envelope.kind !== 0 || envelope.ports !== undefined) return false;
    deliver('message', envelope.data);
    return true;
  };
}))", "worker-envelope-delivery.js");
            const std::array<NativeValue, 1> arguments{NativeValue(delivery_)};
            envelopeDelivery_ = realm.call(make, arguments);
        }
    }
    port_ = realm.completionPort();
    generation_ = realm.generation();
    global_ = realm.global("globalThis");
    freeze_ = captureObjectFreeze(realm);
    if (delivery_.empty()) {
        eventFactory_ = captureMessageEventFactory(realm);
    }
    realm.setGlobal("self", global_);
    // Plain properties that deliverMessage() reads at each delivery. With a delivery function they
    // are not created here, whereas onerror is created in both cases, as reportError() looks it up
    // itself.
    if (delivery_.empty()) {
        realm.setGlobal("onmessage", NativeValue(nullptr));
        realm.setGlobal("onmessageerror", NativeValue(nullptr));
    }
    realm.setGlobal("onerror", NativeValue(nullptr));
    constexpr js_runtime::PropertyAttributes fixed{false, false, false};
    std::weak_ptr<WorkerGlobalBridge> weak = bridge_;
    realm.defineDataProperty(global_, "postMessage", realm.createFunction("postMessage", 2, [weak](const CallFrame& frame) {
        const auto strong = weak.lock();
        if (!strong || strong->state == nullptr) {
            return NativeValue();
        }
        return strong->state->postMessage(frame);
    }), fixed);
    realm.defineDataProperty(global_, "close", realm.createFunction("close", 0, [weak](const CallFrame& frame) {
        const auto strong = weak.lock();
        if (!strong || strong->state == nullptr) {
            return NativeValue();
        }
        return strong->state->close(*frame.realm());
    }), fixed);
}

// Counts the message before posting it, so that the capacity check and the reservation are one
// atomic step. A published message keeps its count, while each path that fails takes it back.
WorkerPostStatus WorkerGlobalState::post(const WorkerPacketProducer& producer, bool force) {
    if (!binding) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Worker global is not ready");
    }
    if (!force) {
        const std::uint32_t previous = bridge_->outstanding.fetch_add(1);
        // With a capacity of 2, the third message finds 2 outstanding, undoes its own increment
        // and returns QueueFull without running the producer.
        if (previous >= bridge_->capacity) {
            bridge_->outstanding.fetch_sub(1);
            return WorkerPostStatus::QueueFull;
        }
    }
    WorkerPostStatus status;
    try {
        status = binding->control->post(WorkerDirection::WorkerToParent, binding->generation, producer);
    } catch (...) {
        // The producer runs inside the call above and may throw, for example on a value that
        // cannot be serialized. Without this the count would leak and the queue would look fuller
        // after each failure.
        if (!force) {
            bridge_->outstanding.fetch_sub(1);
        }
        throw;
    }
    if (!force && status != WorkerPostStatus::Published) {
        bridge_->outstanding.fetch_sub(1);
    }
    return status;
}

NativeValue WorkerGlobalState::postMessage(const CallFrame& frame) {
    if (closed) {
        return {};
    }
    // Holding the frame by reference is enough, because the control calls the producer before its
    // post returns.
    const WorkerPacketProducer producer = [&frame] { return serializeMessage(frame); };
    if (!binding) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Worker global is not ready");
    }
    const WorkerPostStatus status = post(producer, false);
    if (status == WorkerPostStatus::QueueFull) {
        // A message refused by the outstanding count does not reach the control, so the mailbox's
        // own refusedFull misses it. This counter covers both cases.
        bridge_->refused.fetch_add(1);
    }
    requirePublished(status);
    return {};
}

// The close notice travels through the same mailbox as the messages, so the parent receives what
// was posted earlier first. It bypasses the outstanding count.
NativeValue WorkerGlobalState::close(Realm& realm) {
    if (closed || !binding) {
        return {};
    }
    const WorkerPacketProducer producer = [&realm] { return serializeClose(realm); };
    requirePublished(binding->control->post(WorkerDirection::WorkerToParent, binding->generation, producer));
    // Set only after the notice has passed requirePublished(). If that throws, the scope stays
    // open and close() can be called again.
    closed = true;
    (void)binding->closeHandle.requestClose();
    return {};
}

// Runs inside the message's entry (see bindWorkerGlobal): a script exception is reported here,
// once, through the realm's sink, which passes it on to the worker's error path.
void WorkerGlobalState::deliverMessage(Realm& realm, std::string_view type, ValueHandle data,
                                       const std::vector<std::uint64_t>& portIds) {
    const std::optional<Diagnostic> thrown = realm.captureException(
        [&] {
            ValueHandle ports;
            // Ports have to be received before the data is handed on, since restorePorts() puts
            // them back into the value that the listeners will see.
            if (!portIds.empty()) {
                ports = receivePorts(realm, portIds);
                data = restorePorts(realm, data, ports);
            }
            // The delivery function gets null for missing data and undefined for missing ports,
            // and it takes care of the event. Without it the event is built here and passed to the
            // one matching handler, if script has set one.
            if (!delivery_.empty()) {
                const std::array<NativeValue, 3> arguments{NativeValue(type),
                                                           data.empty() ? NativeValue(nullptr) : NativeValue(data),
                                                           ports.empty() ? NativeValue() : NativeValue(ports)};
                realm.callDiscardingResult(delivery_, arguments);
                return;
            }
            const ValueHandle event = messageEvent(realm, freeze_, eventFactory_, type, data, global_);
            const auto function = handler(realm, global_, type == "message" ? "onmessage" : "onmessageerror");
            if (function) {
                const std::array<NativeValue, 1> arguments{NativeValue(event)};
                (void)realm.callWithThis(*function, global_, arguments);
            }
        },
        false);
    if (thrown) {
        emitThrown(*thrown);
    }
}

bool WorkerGlobalState::deliverEnvelope(Realm& realm, const ValueHandle& value) {
    if (envelopeDelivery_.empty()) {
        return false;
    }
    bool delivered = false;
    const std::optional<Diagnostic> thrown = realm.captureException(
        [&] {
            const std::array<NativeValue, 1> arguments{NativeValue(value)};
            const ValueHandle result = realm.call(envelopeDelivery_, arguments);
            // Only a real Boolean true counts as delivered. Anything else sends the caller to the
            // general decoding path.
            delivered = realm.kind(result) == js_runtime::ValueKind::Boolean && realm.boolean(result);
        },
        false);
    if (thrown) {
        // Only the delivery itself can throw, so the value was a message.
        emitThrown(*thrown);
        // Answering false here would make the caller deliver the same message a second time.
        return true;
    }
    return delivered;
}

void WorkerGlobalState::emitThrown(const Diagnostic& diagnostic) const {
    if (sink_) {
        sink_(diagnostic);
    }
}

// Decides what becomes of a diagnostic that came through the sink. It runs no script: an error is
// dropped, queued while onerror runs, or posted as a completion that calls reportError() or
// forwardError() later.
void WorkerGlobalState::report(const Diagnostic& diagnostic) {
    if (diagnostic.severity != DiagnosticSeverity::Error || emitting_ ||
        diagnostic.disposition == js_runtime::DiagnosticDisposition::Continue || closed || !binding) {
        return;
    }
    bool dispatch = true;
    switch (diagnostic.phase) {
    case DiagnosticPhase::Compilation:
    case DiagnosticPhase::Evaluation:
    case DiagnosticPhase::NativeCall:
    case DiagnosticPhase::NativeCompletion:
    case DiagnosticPhase::Timer:
    case DiagnosticPhase::AnimationFrame:
    case DiagnosticPhase::Microtask:
    case DiagnosticPhase::WatchdogRecovery:
        break;
    case DiagnosticPhase::Console:
        // Ordinary console errors stay local. Only these two causes stand for exceptions that
        // script did not catch.
        if (diagnostic.cause != "listener-exception" && diagnostic.cause != "custom-element-exception") {
            return;
        }
        break;
    case DiagnosticPhase::Watchdog:
    case DiagnosticPhase::Heap:
        // Not queued, because a handler that is cut off ends in the last catch block of
        // reportError(), which forwards what is needed.
        if (dispatching_) {
            return;
        }
        // The flag works once. After a stopped onerror this report skips the handler, and the next
        // one may use it again.
        dispatch = !interrupted_;
        interrupted_ = false;
        postToSelf(port_, generation_, bridge_, diagnostic, dispatch);
        return;
    default:
        return;
    }
    if (dispatching_) {
        if (pendingReports_.size() < kMaxPendingReports) {
            Diagnostic queued;
            queued.phase = DiagnosticPhase::Evaluation;
            queued.severity = DiagnosticSeverity::Error;
            // Queued copies are cut to the limits above, and only the first line of the stack is
            // kept, which is all uncaughtText() reads.
            queued.source = boundedErrorText(diagnostic.source, kLabelLimit);
            queued.message = boundedErrorText(diagnostic.message, kMessageLimit);
            queued.stack = boundedErrorText(diagnostic.stack.substr(0, diagnostic.stack.find('\n')), kMessageLimit);
            pendingReports_.push_back(std::move(queued));
        } else if (pendingReports_.size() == kMaxPendingReports) {
            Diagnostic marker;
            marker.phase = DiagnosticPhase::Evaluation;
            marker.severity = DiagnosticSeverity::Error;
            marker.message = "Additional worker onerror exceptions dropped";
            pendingReports_.push_back(std::move(marker));
        }
        return;
    }
    postToSelf(port_, generation_, bridge_, diagnostic, dispatch);
}

// Offers the error to the worker's onerror and forwards it to the parent unless the handler claims
// it. True means that the error was taken on, whether or not the handler claimed it. With emit
// set, an unclaimed error also goes to the sink.
bool WorkerGlobalState::reportError(Realm& realm, const Diagnostic& diagnostic, bool emit) {
    if (dispatching_ || closed || !binding) {
        return false;
    }
    dispatching_ = true;
    bool handled = false;
    std::optional<Diagnostic> thrown;
    try {
        thrown = realm.captureException(
            [&] {
                const auto function = handler(realm, global_, "onerror");
                if (!function) {
                    return;
                }
                const auto [lineno, colno] = errorPosition(diagnostic);
                const ValueHandle event =
                    errorEvent(realm, freeze_, uncaughtText(diagnostic), diagnostic.source, global_, lineno, colno);
                const std::array<NativeValue, 1> arguments{NativeValue(event)};
                const ValueHandle result = realm.callWithThis(*function, global_, arguments);
                // The handler claims the error by returning exactly true or by calling
                // preventDefault(). A truthy value such as 1 is not enough.
                if (realm.kind(result) == js_runtime::ValueKind::Boolean && realm.boolean(result)) {
                    handled = true;
                } else {
                    handled = realm.toBoolean(realm.property(event, "defaultPrevented"));
                }
            },
            false);
    } catch (const js_runtime::JsException& exception) {
        std::vector<Diagnostic> pending = std::move(pendingReports_);
        pendingReports_.clear();
        dispatching_ = false;
        forwardError(realm, diagnostic, emit);
        forwardError(realm, exception.diagnostic(), false);
        for (const Diagnostic& report : pending) {
            forwardError(realm, report, false);
        }
        throw;
    } catch (...) {
        if (emit) {
            emitError(realm, diagnostic);
        }
        interrupted_ = realm.executionTerminating();
        std::vector<Diagnostic> pending = std::move(pendingReports_);
        pendingReports_.clear();
        std::weak_ptr<WorkerGlobalBridge> weak = bridge_;
        try {
            const auto outcome = port_.post(generation_, [weak, diagnostic, pending](Realm& owner) {
                const auto strong = weak.lock();
                if (!strong || strong->state == nullptr) {
                    return;
                }
                // The handler's termination has been dealt with by now, so later watchdog reports
                // may reach onerror again.
                strong->state->interrupted_ = false;
                strong->state->forwardError(owner, diagnostic, false);
                for (const Diagnostic& report : pending) {
                    // A failed forwardError() can close the scope part way through the list, and
                    // the remaining reports then have nowhere to go.
                    if (strong->state->closed) {
                        break;
                    }
                    strong->state->forwardError(owner, report, false);
                }
            });
            if (outcome != js_runtime::CompletionPostOutcome::Posted) {
                // The completion that would reset the flag will not run, so it is reset here.
                // Otherwise a later, unrelated watchdog report would skip onerror.
                interrupted_ = false;
            }
        } catch (...) {
            interrupted_ = false;
        }
        dispatching_ = false;
        throw;
    }
    dispatching_ = false;
    std::vector<Diagnostic> pending = std::move(pendingReports_);
    pendingReports_.clear();
    if (!handled) {
        forwardError(realm, diagnostic, emit);
    }
    if (thrown) {
        // An exception thrown by onerror is an error of its own. The first error was not claimed
        // in that case, so the parent gets the original, then this one, then the queued reports.
        forwardError(realm, *thrown, true);
    }
    for (const Diagnostic& report : pending) {
        forwardError(realm, report, false);
    }
    return true;
}

// Sends the error to the parent. If that fails, for instance because the queue is full, a close
// notice is tried with force and the scope counts as closed, so the worker does not carry on after
// losing an error. If the notice fails too, the scope stays open.
void WorkerGlobalState::forwardError(Realm& realm, const Diagnostic& diagnostic, bool emit) {
    if (!closed) {
        try {
            const auto [lineno, colno] = errorPosition(diagnostic);
            const WorkerPacketProducer producer = [&] {
                return serializeError(realm, uncaughtText(diagnostic), diagnostic.source, lineno, colno);
            };
            requirePublished(post(producer, false));
        } catch (const std::exception&) {
            try {
                const WorkerPacketProducer producer = [&realm] { return serializeClose(realm); };
                requirePublished(post(producer, true));
                closed = true;
                (void)binding->closeHandle.requestClose();
            } catch (...) {
            }
        }
    }
    if (emit) {
        emitError(realm, diagnostic);
    }
}

void WorkerGlobalState::emitError(Realm&, const Diagnostic& diagnostic) {
    // Restoring the saved value rather than false keeps the guard up when calls are nested.
    // Exceptions from the sink are swallowed so that this line's counterpart at the end is
    // reached.
    const bool saved = emitting_;
    emitting_ = true;
    try {
        if (sink_) {
            sink_(diagnostic);
        }
    } catch (...) {
    }
    emitting_ = saved;
}

namespace {

class WorkerGlobalModule final : public js_runtime::HostModule {
public:
    WorkerGlobalModule(std::shared_ptr<WorkerGlobalBridge> bridge, GlobalSetup globalSetup, ScriptImporter importer)
        : bridge_(std::move(bridge)), globalSetup_(std::move(globalSetup)), importer_(std::move(importer)) {}

    std::string_view name() const override { return "worker-global"; }
    std::unique_ptr<js_runtime::HostModuleState> install(Realm& realm) const override {
        auto state = std::make_unique<WorkerGlobalState>(bridge_);
        state->install(realm, globalSetup_, importer_);
        // Published only after the installation succeeded. If it throws, the state is destroyed
        // and the bridge has not been given a pointer to it.
        bridge_->state = state.get();
        return state;
    }
    // Clearing the pointer turns callbacks and completions that run later into no-ops.
    void teardown(Realm&, js_runtime::HostModuleState&) const override { bridge_->state = nullptr; }

private:
    std::shared_ptr<WorkerGlobalBridge> bridge_;
    GlobalSetup globalSetup_;
    ScriptImporter importer_;
};

} // namespace

std::shared_ptr<const js_runtime::HostModule> makeWorkerGlobalModule(std::shared_ptr<WorkerGlobalBridge> bridge,
                                                                     GlobalSetup globalSetup, ScriptImporter importer) {
    return std::make_shared<WorkerGlobalModule>(std::move(bridge), std::move(globalSetup), std::move(importer));
}

// Must run after the module was installed in the realm. The returned handler shares ownership of
// the bridge but reads the state pointer anew for each message, so it may outlive the realm's
// state.
worker_host::WorkerInboundHandler bindWorkerGlobal(const std::shared_ptr<WorkerGlobalBridge>& bridge,
                                                   worker_host::WorkerRealmBinding binding) {
    if (bridge->state == nullptr) {
        throw std::logic_error("Worker global module was not installed");
    }
    // Emptying the optional first destroys the old binding before the new one moves in, and makes
    // the next line construct the value instead of assigning over it.
    bridge->state->binding.reset();
    bridge->state->binding = std::move(binding);
    return [bridge](Realm& realm, worker_host::WorkerMessage&& message) {
        WorkerGlobalState* state = bridge->state;
        if (state == nullptr || state->closed) {
            return;
        }
        // One guarded entry per message: decoding and delivery run nested in it, so the deadline
        // is armed once and one microtask checkpoint follows the listeners.
        const std::optional<Diagnostic> thrown = realm.captureException(
            [&] {
                const std::optional<ValueHandle> value = deserializeValue(realm, std::move(message.packet));
                // The quick path is tried first. It declines everything but a Message envelope
                // without ports, and the value is then decoded in full.
                if (value && state->deliverEnvelope(realm, *value)) {
                    return;
                }
                const std::optional<DecodedEnvelope> decoded = value ? decodeEnvelope(realm, *value) : std::nullopt;
                if (decoded && decoded->kind == EnvelopeKind::Message) {
                    state->deliverMessage(realm, "message", decoded->data, decoded->ports);
                } else {
                    // A packet that cannot be deserialized and an envelope of another kind end up
                    // here alike, as a messageerror without data.
                    state->deliverMessage(realm, "messageerror", ValueHandle());
                }
            },
            true);
        // The pointer is read again because script ran in between and the state may have been torn
        // down. Exceptions from listeners were already reported inside, so what arrives here comes
        // from the steps around them.
        if (thrown && bridge->state != nullptr) {
            bridge->state->emitThrown(*thrown);
        }
    };
}

void reportWorkerGlobalError(const std::shared_ptr<WorkerGlobalBridge>& bridge, const Diagnostic& diagnostic) {
    if (bridge && bridge->state != nullptr) {
        bridge->state->report(diagnostic);
    }
}

} // namespace tovarin::worker_binding::detail
