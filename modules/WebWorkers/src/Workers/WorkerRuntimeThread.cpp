#include "tovarin/worker_host/WorkerRuntimeThread.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <condition_variable>
#include <latch>
#include <optional>
#include <stdexcept>

namespace tovarin::worker_host {

namespace detail {

struct WorkerCloseState {
    std::atomic<bool> closeRequested{false};
    std::mutex mutex;
    js_runtime::Realm* realm = nullptr;
};

} // namespace detail

namespace {

constexpr std::size_t kWorkerStackBytes = 8388608; // 8 MiB
constexpr unsigned int kInboundMessagesBit = 1;

js_runtime::RealmTerminationCause workerStopCause() {
    return {"Worker stop requested", "worker-stop", "worker-host", js_runtime::DiagnosticSeverity::Info};
}
js_runtime::RealmTerminationCause workerCloseCause() {
    return {"Worker close requested", "worker-close", "", js_runtime::DiagnosticSeverity::Info};
}

// The worker thread's own state for the life of the thread body.
struct RunnerContext {
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<WorkerControl> control;
    WorkerInboundHandler handler;
    js_runtime::CompletionPort port;
    js_runtime::ExternalWakeHandle wake;
    js_runtime::RealmGeneration realmGeneration;
    WorkerGeneration generation = 0;
    WorkerConsumerHandle fromParent;
    WorkerConsumerHandle toParent;
    std::shared_ptr<detail::WorkerCloseState> close;

    ~RunnerContext() {
        realm.reset();
        runtime.reset();
    }
};

struct RunnerFailure {
    WorkerStartFailure failure;
};

std::unique_ptr<RunnerContext> createRunner(WorkerRuntimeThreadOptions& options,
                                            const std::shared_ptr<detail::WorkerCloseState>& close) {
    auto context = std::make_unique<RunnerContext>();
    context->close = close;
    if (options.realmOptions.clock) {
        throw RunnerFailure{{WorkerStartStage::Realm, "Worker realm requires the default steady clock"}};
    }
    // Worker realms have no animation frames.
    options.realmOptions.animationFrames = false;
    try {
        context->runtime = std::make_unique<js_runtime::JsRuntime>(std::move(options.runtimeOptions));
        for (const auto& module : options.hostModules) {
            context->runtime->registerHostModule(module);
        }
    } catch (const std::exception& error) {
        throw RunnerFailure{{WorkerStartStage::Runtime, error.what()}};
    } catch (...) {
        throw RunnerFailure{{WorkerStartStage::Runtime, "Worker runtime construction failed"}};
    }
    try {
        context->realm = context->runtime->createRealm(options.realmOptions);
    } catch (const std::exception& error) {
        throw RunnerFailure{{WorkerStartStage::Realm, error.what()}};
    } catch (...) {
        throw RunnerFailure{{WorkerStartStage::Realm, "Worker realm construction failed"}};
    }
    {
        std::lock_guard lock(close->mutex);
        close->realm = context->realm.get();
    }
    context->realmGeneration = context->realm->generation();
    context->port = context->realm->completionPort();
    context->wake = context->port.externalWake();
    try {
        auto router = std::make_shared<WorkerWakeRouter>(context->wake, options.wakeTarget);
        context->control = std::make_shared<WorkerControl>(options.limits, router);
        const auto opened = context->control->open();
        if (!std::holds_alternative<WorkerGeneration>(opened)) {
            throw std::runtime_error("Worker control refused to open");
        }
        context->generation = std::get<WorkerGeneration>(opened);
        auto fromParent = context->control->consumer(WorkerDirection::ParentToWorker, context->generation);
        auto toParent = context->control->consumer(WorkerDirection::WorkerToParent, context->generation);
        if (!std::holds_alternative<WorkerConsumerHandle>(fromParent) ||
            !std::holds_alternative<WorkerConsumerHandle>(toParent)) {
            throw std::runtime_error("Worker control refused a consumer");
        }
        context->fromParent = std::get<WorkerConsumerHandle>(fromParent);
        context->toParent = std::get<WorkerConsumerHandle>(toParent);
        if (options.realmBinder) {
            context->handler = options.realmBinder(
                *context->realm, WorkerRealmBinding{context->control, context->generation, WorkerCloseHandle(close)});
        }
    } catch (...) {
        if (context->control) {
            try {
                (void)context->control->terminate(context->generation);
            } catch (...) {
            }
            (void)context->fromParent.completeWake();
            (void)context->toParent.completeWake();
        }
        {
            std::lock_guard lock(close->mutex);
            close->realm = nullptr;
        }
        std::string message = "Worker realm setup failed";
        try {
            throw;
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
        }
        throw RunnerFailure{{WorkerStartStage::Setup, std::move(message)}};
    }
    return context;
}

std::optional<WorkerStartFailure> evaluateScripts(RunnerContext& context, const WorkerRuntimeThreadOptions& options) {
    std::string currentLibraryUrl;
    bool inLibrary = false;
    try {
        for (const js_runtime::PreparedScript& library : options.libraries) {
            inLibrary = true;
            currentLibraryUrl = std::string(library.sourceUrl());
            (void)context.realm->evaluate(library);
        }
        inLibrary = false;
        if (const auto* prepared = std::get_if<js_runtime::PreparedScript>(&options.entry)) {
            (void)context.realm->evaluate(*prepared);
        } else if (const auto* source = std::get_if<WorkerEntrySource>(&options.entry)) {
            (void)context.realm->evaluate(source->source, source->sourceUrl);
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        if (context.close->closeRequested.load()) {
            return std::nullopt;
        }
        if (inLibrary && !currentLibraryUrl.empty()) {
            return WorkerStartFailure{WorkerStartStage::Entry, currentLibraryUrl + ": " + error.what()};
        }
        return WorkerStartFailure{WorkerStartStage::Entry, error.what()};
    } catch (...) {
        if (context.close->closeRequested.load()) {
            return std::nullopt;
        }
        if (inLibrary && !currentLibraryUrl.empty()) {
            return WorkerStartFailure{WorkerStartStage::Entry, currentLibraryUrl + ": library evaluation failed"};
        }
        return WorkerStartFailure{WorkerStartStage::Entry, "Worker entry evaluation failed"};
    }
}

// Forwards up to one pump's budget of parent messages as completions of the worker realm.
bool drainInbound(RunnerContext& context, std::uint64_t budget) {
    for (std::uint64_t i = 0; i < budget; ++i) {
        WorkerTakeResult taken = context.fromParent.tryTake();
        if (taken.status != WorkerTakeStatus::Message) {
            break;
        }
        auto message = std::make_shared<WorkerMessage>(std::move(*taken.message));
        const WorkerInboundHandler* handler = &context.handler;
        const auto outcome = context.port.post(context.realmGeneration, [handler, message](js_runtime::Realm& realm) {
            if (*handler) {
                (*handler)(realm, std::move(*message));
            }
        });
        if (outcome != js_runtime::CompletionPostOutcome::Posted) {
            return false;
        }
    }
    if (context.fromParent.completeWake() == WorkerWakeStatus::Rearmed) {
        (void)context.wake.wake(kInboundMessagesBit);
    }
    return true;
}

} // namespace

struct WorkerRuntimeThread::Rendezvous {
    std::latch latch{1};
    std::optional<std::variant<WorkerParentEndpoint, WorkerStartFailure>> result;
};

bool WorkerCloseHandle::requestClose() const {
    const std::shared_ptr<detail::WorkerCloseState> state = state_.lock();
    if (!state) {
        return false;
    }
    if (state->closeRequested.exchange(true)) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    if (state->realm != nullptr) {
        state->realm->requestTermination(workerCloseCause());
    }
    return true;
}

void WorkerWakeRouter::notify(WorkerDirection direction, WorkerGeneration) {
    if (direction == WorkerDirection::ParentToWorker) {
        (void)worker_.wake(kInboundMessagesBit);
    } else if (parent_) {
        parent_->wake();
    }
}

WorkerRuntimeThread::~WorkerRuntimeThread() { stop(); }

std::variant<WorkerParentEndpoint, WorkerStartFailure> WorkerRuntimeThread::start(WorkerRuntimeThreadOptions options) {
    // 1. A paused session starts no worker.
    const std::shared_ptr<js_runtime::SessionExecutionControl> control = options.realmOptions.sessionExecutionControl;
    std::optional<js_runtime::SessionExecutionScope> scope;
    if (control) {
        scope.emplace(control);
        if (!scope->admitted()) {
            return WorkerStartFailure{WorkerStartStage::Realm, "Session execution is paused"};
        }
    }
    auto rendezvous = std::make_shared<Rendezvous>();
    {
        std::lock_guard lock(stateMutex_);
        if (started_) {
            return WorkerStartFailure{WorkerStartStage::AlreadyStarted, "Worker thread already started"};
        }
        started_ = true;
        rendezvous_ = rendezvous;
        try {
            thread_ = os::StackThread(kWorkerStackBytes,
                                      [options = std::move(options), rendezvous](std::stop_token stop) mutable {
                                          run(std::move(stop), std::move(options), std::move(rendezvous));
                                      });
        } catch (const std::exception& error) {
            rendezvous_.reset();
            return WorkerStartFailure{WorkerStartStage::Thread, error.what()};
        } catch (...) {
            rendezvous_.reset();
            return WorkerStartFailure{WorkerStartStage::Thread, "Worker thread could not be started"};
        }
    }
    rendezvous->latch.wait();
    auto result = std::move(*rendezvous->result);
    if (std::holds_alternative<WorkerStartFailure>(result)) {
        stop();
    }
    return result;
}

void WorkerRuntimeThread::stop() {
    std::shared_ptr<Rendezvous> rendezvous;
    {
        std::lock_guard lock(stateMutex_);
        rendezvous = rendezvous_;
        if (thread_.joinable()) {
            (void)thread_.request_stop();
        }
    }
    if (rendezvous) {
        rendezvous->latch.wait();
    }
    std::lock_guard join(joinMutex_);
    os::StackThread thread;
    {
        std::lock_guard lock(stateMutex_);
        thread = std::move(thread_);
        rendezvous_.reset();
    }
    if (thread.joinable()) {
        (void)thread.request_stop();
        thread.join();
    }
}

bool WorkerRuntimeThread::joinable() const {
    std::lock_guard lock(stateMutex_);
    return thread_.joinable();
}

void WorkerRuntimeThread::run(std::stop_token stop, WorkerRuntimeThreadOptions options,
                              std::shared_ptr<Rendezvous> rendezvous) {
    const std::shared_ptr<js_runtime::SessionExecutionControl> control = options.realmOptions.sessionExecutionControl;
    std::optional<js_runtime::SessionExecutionScope> scope;
    if (control) {
        scope.emplace(control);
    }
    auto close = std::make_shared<detail::WorkerCloseState>();
    std::unique_ptr<RunnerContext> context;
    try {
        context = createRunner(options, close);
    } catch (RunnerFailure& failure) {
        {
            std::lock_guard lock(close->mutex);
            close->realm = nullptr;
        }
        rendezvous->result = std::move(failure.failure);
        rendezvous->latch.count_down();
        return;
    }
    // A stop interrupts whatever script runs.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    js_runtime::Realm* realm = context->realm.get();
    onStop.emplace(stop, std::function<void()>([close] {
                       std::lock_guard lock(close->mutex);
                       if (close->realm != nullptr) {
                           close->realm->requestTermination(workerStopCause());
                       }
                   }));

    bool startedUp = false;
    if (auto failure = evaluateScripts(*context, options)) {
        (void)context->control->terminate(context->generation);
        (void)context->fromParent.completeWake();
        (void)context->toParent.completeWake();
        rendezvous->result = std::move(*failure);
        rendezvous->latch.count_down();
    } else {
        rendezvous->result = WorkerParentEndpoint(context->control, context->generation, context->toParent);
        scope.reset();
        rendezvous->latch.count_down();
        startedUp = true;
    }
    rendezvous.reset();

    if (startedUp) {
        const std::uint64_t budget = options.realmOptions.nativeTaskLimit;
        bool refused = false;
        while (!close->closeRequested.load()) {
            const js_runtime::EventLoopWaitResult waited = realm->waitForEventLoopWork(stop);
            if (waited == js_runtime::EventLoopWaitResult::StopRequested ||
                waited == js_runtime::EventLoopWaitResult::PortClosed) {
                break;
            }
            if ((realm->takeExternalWakeBits() & kInboundMessagesBit) != 0 && !drainInbound(*context, budget)) {
                refused = true;
                break;
            }
            try {
                (void)realm->pumpFrame();
            } catch (...) {
                // Script failures of the loop are the realm's own diagnostics.
            }
        }
        if (close->closeRequested.load() && !refused) {
            // Park: the parent can still take everything the worker posted before it closed.
            std::mutex parkMutex;
            std::condition_variable_any parked;
            std::unique_lock lock(parkMutex);
            parked.wait(lock, stop, [] { return false; });
        }
    }

    if (stop.stop_requested()) {
        realm->requestTermination(workerStopCause());
    }
    (void)context->control->terminate(context->generation);
    (void)context->fromParent.completeWake();
    (void)context->toParent.completeWake();
    onStop.reset();
    {
        std::lock_guard lock(close->mutex);
        close->realm = nullptr;
    }
    context.reset();
}

} // namespace tovarin::worker_host
