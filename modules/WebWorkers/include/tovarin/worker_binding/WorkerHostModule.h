#pragma once

// The "worker" host module: the script-visible `Worker`, which resolves a worker script URL,
// starts one worker thread with its own realm over a pair of bounded mailboxes, and dispatches
// the worker's messages and errors to the handler properties of the worker object. Messages from
// the worker are drained on the parent realm's owner thread in bounded batches.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/worker_host/WorkerControl.h"
#include "tovarin/worker_host/WorkerRuntimeThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::worker_binding {

inline constexpr std::string_view WorkerModuleName = "worker";

// Everything a worker needs, as the realm composition resolves it for one URL. The resolver is also
// called on worker threads: for workers that workers start, and for importScripts (which runs the
// resolved entry of each URL).
struct ResolvedWorker {
    std::variant<std::monostate, js_runtime::PreparedScript, worker_host::WorkerEntrySource> entry;
    std::vector<js_runtime::PreparedScript> libraries;
    js_runtime::JsRuntimeOptions runtimeOptions;
    js_runtime::RealmOptions realmOptions;
    // The watchdog from the worker's entry on; its start keeps realmOptions.watchdogTimeout
    // (worker_host::WorkerRuntimeThreadOptions::entryWatchdogTimeout).
    std::optional<std::chrono::milliseconds> entryWatchdogTimeout;
    worker_host::WorkerControlLimits limits;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> hostModules;
    // Called by the worker global scope as (realm, reporter); usually web_events::workerMessageDelivery.
    std::function<js_runtime::ValueHandle(js_runtime::Realm&, const js_runtime::ValueHandle&)> globalSetup;
};

using WorkerResolver = std::function<std::optional<ResolvedWorker>(std::string_view url)>;

struct WorkerQueueTelemetry {
    std::int32_t index = 0; // 1-based position among the realm's workers
    std::string url;
    worker_host::WorkerControlStats stats;
    std::uint64_t fullRejections = 0; // worker-to-parent posts refused for a full queue
};

struct WorkerDiagnostics {
    std::uint64_t workers = 0;
    std::uint64_t running = 0;
    std::uint64_t finalized = 0;
};

// std::invalid_argument "Worker messages-per-task must be positive" for 0.
[[nodiscard]] std::shared_ptr<const js_runtime::HostModule> makeWorkerHostModule(WorkerResolver resolver,
                                                                                std::uint64_t messagesPerTask);
// Tables of 64 parent-to-worker and 65 worker-to-parent slots that grow as needed, with a 64 MiB
// byte budget at which a worker waits for its parent to take its messages.
[[nodiscard]] worker_host::WorkerControlLimits defaultWorkerControlLimits() noexcept;
// Owner thread; never throws: any failure leaves `out` empty.
void workerQueueTelemetry(js_runtime::Realm& realm, bool take, std::vector<WorkerQueueTelemetry>& out) noexcept;
// Owner thread; throws when the realm has no worker module state.
[[nodiscard]] WorkerDiagnostics workerDiagnosticsForTesting(js_runtime::Realm& realm);

} // namespace tovarin::worker_binding
