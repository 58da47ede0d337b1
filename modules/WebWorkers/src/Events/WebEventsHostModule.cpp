/*
 * Sets up the realm's event support: it hands native functions to the events script through a
 * bootstrap object, evaluates the script, and takes back the internals object the script leaves
 * there. Calls run both ways afterwards. The script uses the native functions to report errors and
 * queue tasks, while native code uses functions of the script for watchdog recovery, rejection
 * notices and worker messages. The internals are kept in the realm's module state, from which the
 * two free functions at the end read them, so those work only after install has returned.
 */
#include "tovarin/web_events/WebEventsHostModule.h"

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::web_events {
namespace {

using js_runtime::CallFrame;
using js_runtime::Diagnostic;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

constexpr std::string_view kListenerErrorUsage = "Listener-error reports require a message and a stack";

// The diagnostic of one listener (or custom-element) exception the script could not hand to an
// exception-event reporter.
NativeValue reportListenerError(const CallFrame& frame, const std::function<void(const Diagnostic&)>& sink,
                                std::uint64_t realmId, const std::string& realmName) {
    // Two arguments, message and stack, describe a listener exception; a third is accepted only as
    // the exact string "custom-element-exception". Anything else is a TypeError for the calling
    // script.
    const std::size_t count = frame.size();
    if (count != 2 && count != 3) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kListenerErrorUsage));
    }
    if (frame.argument(0).kind() != ValueKind::String || frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kListenerErrorUsage));
    }
    bool customElement = false;
    if (count == 3) {
        if (frame.argument(2).kind() != ValueKind::String || frame.argument(2).string() != "custom-element-exception") {
            throw NativeError(NativeErrorKind::TypeError, std::string(kListenerErrorUsage));
        }
        customElement = true;
    }
    // Checked after the arguments, so a malformed report throws whether or not a sink is set.
    if (!sink) {
        return {};
    }
    Diagnostic diagnostic;
    diagnostic.realmId = realmId;
    diagnostic.realmName = realmName;
    diagnostic.phase = js_runtime::DiagnosticPhase::Console;
    diagnostic.severity = js_runtime::DiagnosticSeverity::Error;
    // Only the prefix and the cause differ between the two forms: the message "Error: x" with two
    // arguments becomes "Uncaught exception in event listener: Error: x".
    diagnostic.message = std::string(customElement ? "Uncaught exception in custom element: "
                                                   : "Uncaught exception in event listener: ") +
                         frame.argument(0).string();
    diagnostic.stack = frame.argument(1).string();
    diagnostic.cause = customElement ? "custom-element-exception" : "listener-exception";
    diagnostic.moduleName = std::string(WebEventsHostModule::ModuleName);
    try {
        sink(diagnostic);
    } catch (...) {
        // A failing sink must not disturb the reporting script.
    }
    return {};
}

} // namespace

std::unique_ptr<js_runtime::HostModuleState> WebEventsHostModule::install(Realm& realm) const {
    // 1. The bootstrap object.
    const ValueHandle bootstrap = realm.createObject();
    // Other scope kinds leave the property off altogether, so the script has to read its absence
    // as "not a dedicated worker".
    if (kind_ == WorkerScopeKind::Dedicated) {
        realm.setProperty(bootstrap, "workerGlobalScope", NativeValue("dedicated"));
    }
    // 2. Listener-error reports, over the sink and identity captured now.
    auto sink = realm.diagnosticSink();
    const std::uint64_t realmId = realm.generation().realmId;
    std::string realmName(realm.name());
    realm.setProperty(bootstrap, "reportListenerError",
                      realm.createFunction("webEventsReportListenerError", 2,
                                           [sink, realmId, realmName](const CallFrame& frame) {
                                               return reportListenerError(frame, sink, realmId, realmName);
                                           }));
    // 3. Message tasks.
    realm.setProperty(bootstrap, "scheduleTask",
                      realm.createFunction("webEventsScheduleTask", 1, [](const CallFrame& frame) {
                          // Requires exactly one argument, and a function, so that a bad callback
                          // fails in the script that passed it and not later when the task runs.
                          if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::Function) {
                              throw NativeError(NativeErrorKind::TypeError, "Message tasks require a callback");
                          }
                          frame.realm()->postMessageTask(frame.argument(0).root());
                          return NativeValue();
                      }));
    // Rejections the events script announces at the global before they are reported.
    realm.setProperty(bootstrap, "promiseHasHandler",
                      realm.createFunction("webEventsPromiseHasHandler", 1, [](const CallFrame& frame) {
                          if (frame.size() != 1) {
                              throw NativeError(NativeErrorKind::TypeError, "A promise is required");
                          }
                          return NativeValue(frame.realm()->promiseHasHandler(frame.argument(0).root()));
                      }));
    // Passes a rejection on to the realm's own reporting. The script can ask promiseHasHandler
    // first, and so leave out a promise that has gained a handler in the meantime.
    realm.setProperty(bootstrap, "reportUnhandledRejection",
                      realm.createFunction("webEventsReportUnhandledRejection", 1, [](const CallFrame& frame) {
                          if (frame.size() != 1) {
                              throw NativeError(NativeErrorKind::TypeError, "A rejection reason is required");
                          }
                          frame.realm()->reportUnhandledRejection(frame.argument(0).root());
                          return NativeValue();
                      }));
    // 4-5. The script takes the bootstrap and deletes the global first.
    realm.setGlobal("__webEventsBootstrap", bootstrap);
    (void)realm.evaluate(detail::webEventsPrelude(), std::string(detail::webEventsPreludeSourceUrl()));
    // 6. The internals, and interrupted-task recovery for the watchdog.
    ValueHandle internals = realm.property(bootstrap, "internals");
    // The script must have set "internals" on the bootstrap by the time its evaluation ends;
    // otherwise install throws and the realm gets no events state.
    if (realm.kind(internals) != ValueKind::Object) {
        throw std::runtime_error("The events script left no internals object");
    }
    const ValueHandle recover = realm.property(internals, "recoverInterruptedTask");
    const ValueHandle reset = realm.property(internals, "resetInterruptedTask");
    // Both functions are required, because the realm takes them as a pair for recovering from a
    // task the watchdog interrupted.
    if (realm.kind(recover) != ValueKind::Function || realm.kind(reset) != ValueKind::Function) {
        throw std::runtime_error("The events script left no interrupted-task recovery");
    }
    realm.setWatchdogRecoveryCallback(recover, reset);
    // Unlike the recovery functions, the notifier is optional: without one, install carries on and
    // sets nothing.
    const ValueHandle notifier = realm.property(bootstrap, "rejectionNotifier");
    if (realm.kind(notifier) == ValueKind::Function) {
        realm.setPromiseRejectionNotifier(notifier);
    }
    // Keeps the internals handle for as long as the module state lives, for webEventsInternals to
    // hand out.
    return std::make_unique<WebEventsRealmState>(std::move(internals));
}

// Replaces the notifier with an empty handle, so the realm no longer holds the script's function
// through it. This runs whether or not install set one.
void WebEventsHostModule::teardown(Realm& realm, js_runtime::HostModuleState&) const {
    realm.setPromiseRejectionNotifier({});
}

ValueHandle webEventsInternals(Realm& realm) {
    return realm.hostModuleState<WebEventsRealmState>(realm.hostModuleStateSlot(WebEventsHostModule::ModuleName))
        .internals();
}

// Returns the script's function for delivering worker messages after giving the script `reporter`
// for its exception events. An empty handle means the realm cannot deliver this way, and callers
// must test for it.
ValueHandle workerMessageDelivery(Realm& realm, const ValueHandle& reporter) {
    ValueHandle internals;
    // A std::logic_error from the lookup, std::invalid_argument included, is taken to mean that
    // there are no events internals to use. Other exceptions pass through to the caller.
    try {
        internals = webEventsInternals(realm);
    } catch (const std::invalid_argument&) {
        return {};
    } catch (const std::logic_error&) {
        return {};
    }
    ValueHandle delivery = realm.property(internals, "deliverWorkerMessage");
    // Tested before the reporter is set, so a realm without the delivery function is left
    // unchanged.
    if (realm.kind(delivery) != ValueKind::Function) {
        return {};
    }
    const ValueHandle setReporter = realm.property(internals, "setExceptionEventReporter");
    const std::array<NativeValue, 1> arguments{NativeValue(reporter)};
    // The reporter has to be in place before the caller gets the delivery function, so that
    // exceptions during the first message already reach it.
    realm.callDiscardingResult(setReporter, arguments);
    return delivery;
}

} // namespace tovarin::web_events
