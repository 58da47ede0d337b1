#pragma once

// The "web-events" host module: DOMException, Event and its subclasses, EventTarget, AbortSignal,
// AbortController, MessageEvent, MessagePort, MessageChannel and, in a dedicated worker's realm,
// the worker global scope. It takes over the realm's unhandled-rejection reports and announces
// them at the global first ("unhandledrejection", "rejectionhandled"). Almost all of it is the embedded script "tovarin://web-events/prelude.js";
// the native side evaluates it, keeps the frozen `internals` object it leaves and lends it to the
// modules installed after it.
//
// Entry points for other modules (all on the realm's owner thread):
// - `webEventsInternals(realm)`: the script's frozen `internals` object, handed as the member
//   "events" to the bootstrap objects of "web-streams", "packaged-fetch" and "dom-core". Its
//   members: defineIdlMembers, setAudioMedia, setAudioElementState, audioElementState, audioMedia,
//   hasAudioMedia, the classes (DOMException, Event, ErrorEvent, PromiseRejectionEvent, CustomEvent, ProgressEvent,
//   EventTarget, AbortSignal, AbortController, MessageEvent), setPathResolver,
//   setPassiveDefaultResolver, setClickDispatcher, initializeEventTarget, isEventTarget,
//   createEventHandler, getEventHandler, setEventHandler, setUncompiledEventHandler,
//   defineEventHandler, dispatchTrustedEvent, dispatchWithTrust, initializeEvent,
//   uninitializeEvent, deliverWorkerMessage (dedicated workers only), currentEvent,
//   currentListenerEvent, currentTaskGeneration, recoverInterruptedTask, resetInterruptedTask,
//   setInterruptedTaskRecovery, setTouchTargets, touchTargets, setRelatedTarget, relatedTarget,
//   isAbortSignal, abortController, addAbortAlgorithm, removeAbortAlgorithm, exceptionFrame,
//   errorLocation, applyNativeTimestamp, reportListenerError, setExceptionEventReporter,
//   reportExceptionEvent, activeListenerCount, and EventTarget's addEventListener,
//   removeEventListener and dispatchEvent for objects that are not EventTarget instances.
// - `workerMessageDelivery(realm, reporter)`: the worker global scope's delivery function.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::web_events {

enum class WorkerScopeKind : std::uint32_t {
    None = 0,      // a realm with a document, or no worker scope
    Dedicated = 1, // a dedicated worker's realm
};

// Immutable; one object may serve realms on several threads.
class WebEventsHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "web-events";

    explicit WebEventsHostModule(WorkerScopeKind kind = WorkerScopeKind::None) noexcept : kind_(kind) {}

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

    [[nodiscard]] WorkerScopeKind kind() const noexcept { return kind_; }

private:
    WorkerScopeKind kind_;
};

class WebEventsRealmState final : public js_runtime::HostModuleState {
public:
    explicit WebEventsRealmState(js_runtime::ValueHandle internals) : internals_(std::move(internals)) {}
    [[nodiscard]] const js_runtime::ValueHandle& internals() const noexcept { return internals_; }

private:
    js_runtime::ValueHandle internals_;
};

// The events `internals` object of the realm; std::invalid_argument "Host module state type does
// not match registration" when the realm has no "web-events" state.
[[nodiscard]] js_runtime::ValueHandle webEventsInternals(js_runtime::Realm& realm);

// Empty when the realm has no events state or is not a dedicated worker's; otherwise installs
// `reporter` as the exception-event reporter and returns `deliverWorkerMessage(type, data)`.
[[nodiscard]] js_runtime::ValueHandle workerMessageDelivery(js_runtime::Realm& realm,
                                                            const js_runtime::ValueHandle& reporter);

namespace detail {
std::string_view webEventsPrelude() noexcept;
std::string_view webEventsPreludeSourceUrl() noexcept;
std::string_view webEventsPreludeSourceSha256() noexcept;
} // namespace detail

} // namespace tovarin::web_events
