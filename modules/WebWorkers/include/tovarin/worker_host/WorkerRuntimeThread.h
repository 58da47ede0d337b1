#pragma once

// One dedicated worker: a thread of its own (8 MiB of stack) that creates the worker's runtime
// and realm, installs its host modules, evaluates its libraries and entry, and runs an event loop
// that drains the parent-to-worker mailbox until the worker closes itself or its owner stops it.
// `start` opens the worker's mailboxes on the starting thread and returns their endpoint at once:
// the parent can post before the worker's scripts have run, and the worker takes those messages
// once its entry has been evaluated. Failures found later on the worker thread go to the options'
// `startFailed`. `stop` joins the thread after the worker's realm and runtime were destroyed on it.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/worker_host/WorkerControl.h"

#include "os/StackThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::worker_host {

namespace detail {
struct WorkerCloseState;
}

// Closes the worker from inside its realm; true only for the first successful request.
class WorkerCloseHandle {
public:
    WorkerCloseHandle() = default;
    explicit WorkerCloseHandle(std::weak_ptr<detail::WorkerCloseState> state) : state_(std::move(state)) {}
    bool requestClose() const;

private:
    std::weak_ptr<detail::WorkerCloseState> state_;
};

// What binds a worker realm to its worker.
struct WorkerRealmBinding {
    std::shared_ptr<WorkerControl> control;
    WorkerGeneration generation = 0;
    WorkerCloseHandle closeHandle;
};

// The parent side's receiver of worker-to-parent wakes; never called under a lock.
class WorkerWakeTarget {
public:
    virtual ~WorkerWakeTarget() = default;
    virtual void wake() = 0;
};

// The wake sink of a running worker: parent-to-worker wakes set bit 1 on the worker realm,
// worker-to-parent wakes go to the parent's target.
// The worker's side is attached once its realm exists; a wake before that is kept and given then.
class WorkerWakeRouter final : public WorkerWakeSink {
public:
    explicit WorkerWakeRouter(std::shared_ptr<WorkerWakeTarget> parent) : parent_(std::move(parent)) {}
    WorkerWakeRouter(js_runtime::ExternalWakeHandle worker, std::shared_ptr<WorkerWakeTarget> parent)
        : worker_(std::move(worker)), attached_(true), parent_(std::move(parent)) {}
    void notify(WorkerDirection direction, WorkerGeneration generation) override;
    void attachWorker(js_runtime::ExternalWakeHandle worker);

private:
    std::mutex mutex_;
    js_runtime::ExternalWakeHandle worker_;
    bool attached_ = false;
    bool pending_ = false;
    std::shared_ptr<WorkerWakeTarget> parent_;
};

struct WorkerEntrySource {
    std::string source;
    std::string sourceUrl;
};

using WorkerInboundHandler = std::function<void(js_runtime::Realm&, WorkerMessage&&)>;
using WorkerRealmBinder = std::function<WorkerInboundHandler(js_runtime::Realm&, WorkerRealmBinding)>;

enum class WorkerStartStage : std::uint8_t { AlreadyStarted = 0, Thread = 1, Runtime = 2, Realm = 3, Setup = 4, Entry = 5 };

struct WorkerStartFailure {
    WorkerStartStage stage = WorkerStartStage::AlreadyStarted;
    std::string message;
};

struct WorkerRuntimeThreadOptions {
    WorkerControlLimits limits;
    js_runtime::JsRuntimeOptions runtimeOptions;
    js_runtime::RealmOptions realmOptions;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> hostModules;
    std::shared_ptr<WorkerWakeTarget> wakeTarget;
    WorkerRealmBinder realmBinder;
    std::variant<std::monostate, js_runtime::PreparedScript, WorkerEntrySource> entry;
    std::vector<js_runtime::PreparedScript> libraries;
    // The watchdog of the worker's own script, armed from its entry on (the entry, then each task
    // of its event loop); empty: realmOptions.watchdogTimeout throughout. The worker's start (its
    // runtime, realm, host modules, setup and libraries) keeps realmOptions.watchdogTimeout, so that a
    // short bound here counts the entry's running only. 1 to 4,294,967,295 ms, else the start fails.
    std::optional<std::chrono::milliseconds> entryWatchdogTimeout;
    // Called once on the worker thread, after its realm is gone, when a start-up that `start`
    // already answered with an endpoint fails; not called when the failure came from a stop.
    std::function<void(WorkerStartFailure)> startFailed;
};


class WorkerRuntimeThread {
public:
    WorkerRuntimeThread() = default;
    ~WorkerRuntimeThread();
    WorkerRuntimeThread(const WorkerRuntimeThread&) = delete;
    WorkerRuntimeThread& operator=(const WorkerRuntimeThread&) = delete;

    // Does not wait for the worker's scripts.
    std::variant<WorkerParentEndpoint, WorkerStartFailure> start(WorkerRuntimeThreadOptions options);
    // Any thread; safe to repeat and on a thread that never started.
    void stop();
    [[nodiscard]] bool joinable() const;

    // What the starting thread made for the worker thread: the open mailboxes and their consumers.
    struct Opened;

private:
    static void run(std::stop_token stop, WorkerRuntimeThreadOptions options, std::shared_ptr<Opened> opened);

    mutable std::mutex stateMutex_;
    std::mutex joinMutex_;
    os::StackThread thread_;
    bool started_ = false;
};

} // namespace tovarin::worker_host
