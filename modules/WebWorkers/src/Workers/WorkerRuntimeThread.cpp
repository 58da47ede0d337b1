/*
 * Runs one web worker on a thread of its own: it opens the mailboxes, builds a runtime and realm,
 * evaluates libraries and then the entry, and pumps the event loop until a stop or a close.
 * start() works on the caller's thread and hands the endpoint back before the realm exists; run()
 * is the thread body and uses createRunner, evaluateScripts and drainInbound in that order. Parent
 * messages travel from the mailbox through the wake router to the realm's completion port. Other
 * threads reach the realm through the close state, whose mutex guards the pointer, so the pointer
 * must be cleared before the realm is destroyed.
 */
#include "tovarin/worker_host/WorkerRuntimeThread.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <condition_variable>
#include <optional>
#include <stdexcept>

namespace tovarin::worker_host {

namespace detail {

// Shared by the runner and the close handles, which hold it weakly. The flag can be read without
// the lock; the realm pointer is read and written under the mutex, and is null before the realm is
// created and again before teardown.
struct WorkerCloseState {
    std::atomic<bool> closeRequested{false};
    std::mutex mutex;
    js_runtime::Realm* realm = nullptr;
};

} // namespace detail

namespace {

constexpr std::size_t kWorkerStackBytes = 8388608; // 8 MiB
// A mask within the realm's external wake bits. The router and drainInbound raise it and the event
// loop tests it, so all of them must use the same bit.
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
    // Queued completions keep a raw pointer to this member, so the context must stay at one
    // address and the handler must outlive the realm's queue.
    WorkerInboundHandler handler;
    js_runtime::CompletionPort port;
    js_runtime::ExternalWakeHandle wake;
    js_runtime::RealmGeneration realmGeneration;
    WorkerGeneration generation = 0;
    WorkerConsumerHandle fromParent;
    WorkerConsumerHandle toParent;
    std::shared_ptr<detail::WorkerCloseState> close;

    // Destroys the realm before the runtime that created it, and both while the handler, port and
    // wake handle still exist. Default member destruction would drop the handler first, although
    // completions still queued in the realm point to it.
    ~RunnerContext() {
        realm.reset();
        runtime.reset();
    }
};

// Carries the failed stage out of createRunner as an exception, so that partly built state unwinds
// by itself and run() needs a single handler.
struct RunnerFailure {
    WorkerStartFailure failure;
};

// Sweeps both mailboxes; a post waiting for room in the parent's mailbox returns Closed.
void shutDownControl(RunnerContext& context) {
    (void)context.control->terminate(context.generation);
    (void)context.fromParent.completeWake();
    (void)context.toParent.completeWake();
}

std::unique_ptr<RunnerContext> createRunner(WorkerRuntimeThreadOptions& options,
                                            const std::shared_ptr<detail::WorkerCloseState>& close,
                                            WorkerRuntimeThread::Opened& opened);

// Returns nothing when the worker may go on, which includes a close requested by its own script,
// and a failure when a library or the entry could not be run.
std::optional<WorkerStartFailure> evaluateScripts(RunnerContext& context, const WorkerRuntimeThreadOptions& options) {
    std::string currentLibraryUrl;
    bool inLibrary = false;
    try {
        // The host modules have installed the worker's interfaces: their instances stay out of
        // clones from here on, as a browser's platform objects do.
        (void)context.realm->markPlatformInterfaces();
        // The flag and URL are set before each evaluation so that the handlers below can name the
        // library that threw.
        for (const js_runtime::PreparedScript& library : options.libraries) {
            inLibrary = true;
            currentLibraryUrl = std::string(library.sourceUrl());
            (void)context.realm->evaluate(library);
        }
        // From here an exception belongs to the entry and must not be reported under the last
        // library's URL.
        inLibrary = false;
        // The worker's own script starts here: its watchdog from now on.
        if (options.entryWatchdogTimeout) {
            // Set after the libraries, so their evaluation runs under the watchdog the realm was
            // created with.
            context.realm->setWatchdogTimeout(*options.entryWatchdogTimeout);
        }
        // A script error of the entry is the worker's uncaught error: it is emitted to the realm's
        // sink (the worker's onerror, then the parent) and the worker goes on to its event loop,
        // so nothing posted before it is lost.
        const auto sink = context.realm->diagnosticSink();
        const auto emit = [&sink](const js_runtime::Diagnostic& diagnostic, const js_runtime::ValueHandle&) {
            // The entry ended there: reported as any uncaught error of the worker is.
            js_runtime::Diagnostic uncaught = diagnostic;
            // The copy is changed because the diagnostic arrives as const; the sink must see the
            // error as one that ended the script.
            uncaught.disposition = js_runtime::DiagnosticDisposition::Terminal;
            if (sink) {
                sink(uncaught);
            }
            // Returned even without a sink, so a script error takes the same path whether or not
            // someone listens.
            return true;
        };
        if (const auto* prepared = std::get_if<js_runtime::PreparedScript>(&options.entry)) {
            context.realm->evaluateClassicScript(*prepared, std::string(prepared->sourceUrl()), emit);
        } else if (const auto* source = std::get_if<WorkerEntrySource>(&options.entry)) {
            context.realm->evaluateClassicScript(source->source, source->sourceUrl, emit);
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        // requestClose() terminates the realm, which can surface here as an exception. That is a
        // wanted end and not a start failure, so run() goes on to the state where the parent can
        // still collect messages.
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
    // The budget keeps a busy parent from holding the loop: with a budget of 3 and 5 waiting
    // messages, 3 are posted in this turn and the other 2 are left in the mailbox.
    for (std::uint64_t i = 0; i < budget; ++i) {
        WorkerTakeResult taken = context.fromParent.tryTake();
        if (taken.status != WorkerTakeStatus::Message) {
            break;
        }
        // Held by shared pointer so that the closure can be copied while the message itself is
        // moved once into the handler.
        auto message = std::make_shared<WorkerMessage>(std::move(*taken.message));
        const WorkerInboundHandler* handler = &context.handler;
        const auto outcome = context.port.post(context.realmGeneration, [handler, message](js_runtime::Realm& realm) {
            if (*handler) {
                (*handler)(realm, std::move(*message));
            }
        });
        // The port no longer accepts work for this realm generation. The caller then leaves its
        // loop and tears down without parking.
        if (outcome != js_runtime::CompletionPostOutcome::Posted) {
            return false;
        }
    }
    // Rearmed means the mailbox needs another wake, so the worker raises its own bit and drains
    // again in a later turn. Without this, messages beyond the budget could wait until the parent
    // posts once more.
    if (context.fromParent.completeWake() == WorkerWakeStatus::Rearmed) {
        (void)context.wake.wake(kInboundMessagesBit);
    }
    return true;
}

} // namespace

// What start() opens on the caller's thread and passes to the worker thread. It is shared because
// start() still needs the control to terminate it when the thread cannot be created.
struct WorkerRuntimeThread::Opened {
    std::shared_ptr<WorkerWakeRouter> router;
    std::shared_ptr<WorkerControl> control;
    WorkerGeneration generation = 0;
    WorkerConsumerHandle fromParent;
    WorkerConsumerHandle toParent;
};

namespace {

std::unique_ptr<RunnerContext> createRunner(WorkerRuntimeThreadOptions& options,
                                            const std::shared_ptr<detail::WorkerCloseState>& close,
                                            WorkerRuntimeThread::Opened& opened) {
    auto context = std::make_unique<RunnerContext>();
    context->close = close;
    context->control = opened.control;
    context->generation = opened.generation;
    context->fromParent = opened.fromParent;
    context->toParent = opened.toParent;
    try {
        // Only the runtime options are moved out; the realm options are still read here and later
        // by run().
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
        // Published before the binder runs, because the binder receives a close handle and may let
        // script use it at once.
        std::lock_guard lock(close->mutex);
        close->realm = context->realm.get();
    }
    context->realmGeneration = context->realm->generation();
    context->port = context->realm->completionPort();
    context->wake = context->port.externalWake();
    try {
        if (options.realmBinder) {
            context->handler = options.realmBinder(
                *context->realm, WorkerRealmBinding{context->control, context->generation, WorkerCloseHandle(close)});
        }
    } catch (...) {
        {
            // Must happen before the throw below: unwinding destroys the context and its realm,
            // and a close handle kept by the binder would otherwise reach a dead realm.
            std::lock_guard lock(close->mutex);
            close->realm = nullptr;
        }
        std::string message = "Worker realm setup failed";
        // Rethrows the exception in flight just to read its text; anything not derived from
        // std::exception keeps the default message.
        try {
            throw;
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
        }
        throw RunnerFailure{{WorkerStartStage::Setup, std::move(message)}};
    }
    // Messages the parent posted before the realm existed are taken in the first loop turn.
    opened.router->attachWorker(context->wake);
    return context;
}

} // namespace

// Returns true for the one call that makes the request, and false for repeats or once the runner's
// state is gone.
bool WorkerCloseHandle::requestClose() const {
    const std::shared_ptr<detail::WorkerCloseState> state = state_.lock();
    if (!state) {
        return false;
    }
    // The exchange decides between racing callers: the first reads false and goes on, the others
    // read true and leave.
    if (state->closeRequested.exchange(true)) {
        return false;
    }
    // Held across the termination request, since run() clears the pointer under this mutex before
    // it destroys the realm.
    std::lock_guard lock(state->mutex);
    if (state->realm != nullptr) {
        state->realm->requestTermination(workerCloseCause());
    }
    return true;
}

// Called for each direction. A wake for a worker that is not attached yet is remembered as one
// flag, so several early posts collapse into a single wake; that is enough because a drain takes
// messages until the mailbox is empty or the budget is spent.
void WorkerWakeRouter::notify(WorkerDirection direction, WorkerGeneration) {
    if (direction == WorkerDirection::ParentToWorker) {
        std::optional<js_runtime::ExternalWakeHandle> worker;
        {
            std::lock_guard lock(mutex_);
            if (attached_) {
                worker = worker_;
            } else {
                pending_ = true;
            }
        }
        // Done on a copy outside the lock, so that waking never runs under the router's mutex.
        if (worker) {
            (void)worker->wake(kInboundMessagesBit);
        }
    } else if (parent_) {
        parent_->wake();
    }
}

// Storing the handle and taking the pending flag under one lock means a concurrent notify either
// sets the flag before this or finds the handle after it, and no wake falls between the two.
void WorkerWakeRouter::attachWorker(js_runtime::ExternalWakeHandle worker) {
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        worker_ = worker;
        attached_ = true;
        pending = pending_;
        pending_ = false;
    }
    if (pending) {
        (void)worker.wake(kInboundMessagesBit);
    }
}

WorkerRuntimeThread::~WorkerRuntimeThread() { stop(); }

std::variant<WorkerParentEndpoint, WorkerStartFailure> WorkerRuntimeThread::start(WorkerRuntimeThreadOptions options) {
    // A paused session starts no worker.
    const std::shared_ptr<js_runtime::SessionExecutionControl> session = options.realmOptions.sessionExecutionControl;
    if (session) {
        // A short probe: the scope ends with this block, and the worker thread enters its own in
        // run().
        const js_runtime::SessionExecutionScope scope(session);
        if (!scope.admitted()) {
            return WorkerStartFailure{WorkerStartStage::Realm, "Session execution is paused"};
        }
    }
    if (options.realmOptions.clock) {
        return WorkerStartFailure{WorkerStartStage::Realm, "Worker realm requires the default steady clock"};
    }
    if (options.entryWatchdogTimeout) {
        try {
            // Checked here so that a bad value comes back as a return value, before any mailbox or
            // thread exists.
            js_runtime::detail::requireValidWatchdogTimeout(*options.entryWatchdogTimeout);
        } catch (const std::exception& error) {
            return WorkerStartFailure{WorkerStartStage::Realm, error.what()};
        }
    }
    std::lock_guard lock(stateMutex_);
    if (started_) {
        return WorkerStartFailure{WorkerStartStage::AlreadyStarted, "Worker thread already started"};
    }
    // Set once the option checks have passed, so a start refused by them can be tried again, while
    // a later failure leaves the object used up.
    started_ = true;
    // The mailboxes open here, so that the parent can post before the worker runs.
    auto opened = std::make_shared<Opened>();
    try {
        opened->router = std::make_shared<WorkerWakeRouter>(options.wakeTarget);
        opened->control = std::make_shared<WorkerControl>(options.limits, opened->router);
        const auto generation = opened->control->open();
        if (!std::holds_alternative<WorkerGeneration>(generation)) {
            throw std::runtime_error("Worker control refused to open");
        }
        opened->generation = std::get<WorkerGeneration>(generation);
        auto fromParent = opened->control->consumer(WorkerDirection::ParentToWorker, opened->generation);
        auto toParent = opened->control->consumer(WorkerDirection::WorkerToParent, opened->generation);
        if (!std::holds_alternative<WorkerConsumerHandle>(fromParent) ||
            !std::holds_alternative<WorkerConsumerHandle>(toParent)) {
            throw std::runtime_error("Worker control refused a consumer");
        }
        opened->fromParent = std::get<WorkerConsumerHandle>(fromParent);
        opened->toParent = std::get<WorkerConsumerHandle>(toParent);
    } catch (const std::exception& error) {
        return WorkerStartFailure{WorkerStartStage::Setup, error.what()};
    }
    // Built before the thread exists; the parent can post through it while the realm is still
    // being created.
    WorkerParentEndpoint endpoint(opened->control, opened->generation, opened->toParent);
    try {
        // The closure is mutable because it moves its captures into run(), so its body can run
        // just once.
        thread_ = os::StackThread(kWorkerStackBytes, [options = std::move(options), opened](std::stop_token stop) mutable {
            run(std::move(stop), std::move(options), std::move(opened));
        });
    } catch (const std::exception& error) {
        (void)opened->control->terminate(opened->generation);
        return WorkerStartFailure{WorkerStartStage::Thread, error.what()};
    } catch (...) {
        (void)opened->control->terminate(opened->generation);
        return WorkerStartFailure{WorkerStartStage::Thread, "Worker thread could not be started"};
    }
    return endpoint;
}

// Asks the worker to stop and waits for it. A second caller blocks on joinMutex_ until the first
// has joined, so on return from either call the thread has ended. The lock order is joinMutex_,
// then stateMutex_.
void WorkerRuntimeThread::stop() {
    std::lock_guard join(joinMutex_);
    os::StackThread thread;
    {
        std::lock_guard lock(stateMutex_);
        // Moved out so that the join happens without stateMutex_, and joinable() does not have to
        // wait for the worker to end.
        thread = std::move(thread_);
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

// The session scope covers realm creation and script evaluation, and is released before the event
// loop and before a failure callback is called.
void WorkerRuntimeThread::run(std::stop_token stop, WorkerRuntimeThreadOptions options, std::shared_ptr<Opened> opened) {
    const std::shared_ptr<js_runtime::SessionExecutionControl> session = options.realmOptions.sessionExecutionControl;
    std::optional<js_runtime::SessionExecutionScope> scope;
    if (session) {
        scope.emplace(session);
    }
    auto close = std::make_shared<detail::WorkerCloseState>();
    std::function<void(WorkerStartFailure)> startFailed = std::move(options.startFailed);
    // Runs on the worker thread, so a callback that calls stop() would make the thread join
    // itself. Once a stop is requested nothing is reported, as a script cut short by it would look
    // like a failed entry.
    const auto fail = [&](WorkerStartFailure failure) {
        if (startFailed && !stop.stop_requested()) {
            startFailed(std::move(failure));
        }
    };
    // Worker realms have no animation frames.
    options.realmOptions.animationFrames = false;
    std::unique_ptr<RunnerContext> context;
    try {
        context = createRunner(options, close, *opened);
    } catch (RunnerFailure& failure) {
        {
            std::lock_guard lock(close->mutex);
            close->realm = nullptr;
        }
        (void)opened->control->terminate(opened->generation);
        (void)opened->fromParent.completeWake();
        (void)opened->toParent.completeWake();
        opened.reset();
        scope.reset();
        fail(std::move(failure.failure));
        return;
    }
    opened.reset();
    // A stop interrupts whatever script runs, and a post waiting for room in the parent's mailbox.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    js_runtime::Realm* realm = context->realm.get();
    const std::shared_ptr<WorkerControl> control = context->control;
    const WorkerGeneration generation = context->generation;
    // If the stop came during createRunner, the callback runs right here on this thread; otherwise
    // it runs on the thread that requests the stop. It takes the mutex for the realm alone and
    // terminates the control after releasing it.
    onStop.emplace(stop, std::function<void()>([close, control, generation] {
                       {
                           std::lock_guard lock(close->mutex);
                           if (close->realm != nullptr) {
                               close->realm->requestTermination(workerStopCause());
                           }
                       }
                       (void)control->terminate(generation);
                   }));

    std::optional<WorkerStartFailure> failure = evaluateScripts(*context, options);
    scope.reset();
    if (!failure) {
        const std::uint64_t budget = options.realmOptions.nativeTaskLimit;
        bool refused = false;
        // Parent messages posted before the realm existed were kept by the router.
        while (!close->closeRequested.load()) {
            const js_runtime::EventLoopWaitResult waited = realm->waitForEventLoopWork(stop);
            if (waited == js_runtime::EventLoopWaitResult::StopRequested ||
                waited == js_runtime::EventLoopWaitResult::PortClosed) {
                break;
            }
            // Taking the bits clears them before the drain, so a post that arrives during the
            // drain raises a new wake.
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
            // The predicate is constantly false, so the wait ends only when the stop token fires.
            parked.wait(lock, stop, [] { return false; });
        }
    }

    if (stop.stop_requested()) {
        realm->requestTermination(workerStopCause());
    }
    shutDownControl(*context);
    // Destroying the callback waits for one still running on another thread; after this line no
    // stop can touch the realm.
    onStop.reset();
    {
        std::lock_guard lock(close->mutex);
        close->realm = nullptr;
    }
    // The realm and runtime are destroyed on the thread that created them, and before the failure
    // callback below is told.
    context.reset();
    if (failure) {
        fail(std::move(*failure));
    }
}

} // namespace tovarin::worker_host
