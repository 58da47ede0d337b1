#pragma once

// The private state of one realm and of one runtime. Every source of the realm core and the event
// loop works on these; members are listed in construction order and destroyed in reverse.

#include "Realm/HostModuleRegistry.h"
#include "Realm/NativeObjects.h"
#include "Realm/RealmTimerTables.h"
#include "engine/RealmEngine.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <jsi/jsi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::js_runtime::detail {

// What a value handle's opaque slot points at.
inline const facebook::jsi::Value& asValue(const void* value) noexcept {
    return *static_cast<const facebook::jsi::Value*>(value);
}

class EngineBackend;
struct HostModulePlan;     // the frozen host-module plan (host-module registry)
struct RegisteredHostModule;

struct RuntimeState {
    std::shared_ptr<const RuntimeServices> services;
    std::unique_ptr<EngineBackend> backend;
    std::atomic<std::uint64_t> nextRealmId{1};
    std::atomic<std::uint64_t> nextGeneration{1};
    std::mutex registryMutex;
    bool hostModulesFrozen = false; // guarded by registryMutex
    // ---- host-module registry: registered modules and the frozen plan ----
    std::vector<RegisteredHostModule> registeredHostModules; // guarded by registryMutex; registration order
    std::shared_ptr<const HostModulePlan> hostModulePlan; // guarded by registryMutex
    // Validates and appends (any thread).
    void registerHostModule(std::shared_ptr<const HostModule> module);
    // ---- end of host-module registry ----

    RuntimeState();
    ~RuntimeState();

    // Freezes the registry and returns the plan (empty while no module registry exists).
    std::shared_ptr<const HostModulePlan> freezeHostModules();
};

// Root ids are dense and unique: hashing on the id itself is enough.
struct RootIdHash {
    std::size_t operator()(std::uint64_t id) const noexcept { return static_cast<std::size_t>(id); }
};

// The captured intrinsics: read once at construction so that scripts replacing the globals do not
// change native behaviour.
struct RealmIntrinsics {
    std::optional<facebook::jsi::Value> promise;
    std::optional<facebook::jsi::Value> promiseReject;
    std::optional<facebook::jsi::Value> error;
    std::optional<facebook::jsi::Value> boolean;
    std::optional<facebook::jsi::Value> number;
    std::optional<facebook::jsi::Value> objectDefineProperty;
    std::optional<facebook::jsi::Value> objectCreate;
    std::optional<facebook::jsi::Value> objectPrototype;
    std::optional<facebook::jsi::Value> arrayPrototype;
    std::optional<facebook::jsi::Value> objectSetPrototypeOf;
    std::optional<facebook::jsi::Value> objectKeys;
};

// The address of a thread-local byte: distinct for every live thread and, in the initial-exec
// model, read without a library call, so owner-thread checks cost a compare.
inline thread_local const char threadMarker [[gnu::tls_model("initial-exec")]] = 0;
inline const void* currentThreadMarker() noexcept {
    return &threadMarker;
}

struct RealmState {
    RealmState(Realm& owner, std::shared_ptr<const RuntimeServices> services,
               std::shared_ptr<const HostModulePlan> plan, std::uint64_t realmId, std::uint64_t generation,
               RealmOptions options);
    ~RealmState();
    RealmState(const RealmState&) = delete;
    RealmState& operator=(const RealmState&) = delete;

    // 1. identity
    Realm& realm;
    std::shared_ptr<const RuntimeServices> services;
    std::uint64_t realmId;
    std::string name;
    RealmGeneration realmGeneration;
    // The creating thread's marker (currentThreadMarker).
    const void* ownerThread;

    // 2. cross-thread states
    std::shared_ptr<CompletionState> completion;
    std::shared_ptr<RealmTerminationState> termination;

    // 3. per-pump limits (order of WorkBudget), held-frame limit, watchdog timeout
    std::uint64_t nativeTaskLimit;
    std::uint64_t microtaskLimit;
    std::uint64_t timerLimit;
    std::uint64_t animationFrameLimit;
    std::uint64_t heldAnimationFrameLimit;
    std::chrono::milliseconds watchdogTimeout;

    // 4. heap limits as the engine applies them
    HeapLimits configuredHeapLimits;
    std::uint64_t configuredYoungGenerationBytes;

    // 5. states the engine's callbacks hold too
    std::shared_ptr<HeapTripwireState> heapTripwire;
    std::shared_ptr<YoungGenerationAnalyticsState> youngGenerationAnalytics;
    std::shared_ptr<FullGenerationAnalyticsState> fullGenerationAnalytics;

    // 6. session pause and animation frames
    std::shared_ptr<SessionExecutionControl> sessionExecutionControl; // may be empty
    bool animationFramesEnabled;
    bool animationFramesHeld = false;

    // 7. clock
    std::function<std::chrono::steady_clock::time_point()> realmClock;
    std::chrono::steady_clock::time_point clockOrigin;
    std::chrono::steady_clock::time_point lastClockReading;
    double wallClockOriginMs = 0.0;

    // 8. engine
    std::unique_ptr<RealmEngine> engine;
    facebook::jsi::Runtime* jsi = nullptr; // the engine's runtime; every script access goes through it

    // 9. intrinsics
    RealmIntrinsics intrinsics;

    // 10. tables of the realm core and the event loop
    std::unordered_map<std::uint64_t, facebook::jsi::Value, RootIdHash> roots;
    // The table node of the last result a native call moved out (its value moved out too), for
    // the next root: a call that makes and returns one object allocates no node.
    std::unordered_map<std::uint64_t, facebook::jsi::Value, RootIdHash>::node_type spareRootNode;
    std::uint64_t nextRootId = 1;
    std::uint64_t entryDepth = 0;   // guarded entries active on the owner thread
    // Run at the end of each microtask checkpoint; an entry removed while they run is left empty.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> checkpointObservers;
    std::uint64_t nextCheckpointObserver = 1;
    bool notifyingCheckpointObservers = false;
    WorkBudget* activeWorkBudget = nullptr;
    bool microtasksPending = false;
    bool watchdogRecoveryPending = false;
    // Watchdog recovery steps; the recovery runs only when the first is installed.
    std::optional<facebook::jsi::Value> watchdogRecoveryStep;
    std::optional<facebook::jsi::Value> watchdogRecoveryFinish;
    // -- native objects: live wrappers by token, and the queue of collected tokens
    NativeObjectCache nativeObjectCache;
    // The cache's size at which entries of collected Manual wrappers are next dropped (they are
    // never reported, so nothing else removes them).
    std::size_t nativeObjectCacheSweepAt = 1024;
    // Owners whose wrappers are listed by slot instead (a handful at most), and the listing of one.
    std::vector<SlotListedOwner> slotListedNativeObjects;
    SlotListedOwner* slotListed(std::uint64_t owner) noexcept {
        for (SlotListedOwner& listed : slotListedNativeObjects) {
            if (listed.owner == owner) {
                return &listed;
            }
        }
        return nullptr;
    }
    std::shared_ptr<CollectedNativeObjects> collectedNativeObjects = std::make_shared<CollectedNativeObjects>();
    // -- end of native objects

    // -- property atoms: engine keys in interning order, and the name bytes to their index
    std::vector<facebook::jsi::PropNameID> atomKeys;
    std::unordered_map<std::string, std::uint32_t> atomIndex;
    std::vector<std::uint32_t> symbolAtoms; // indices of the atoms that are symbols
    // The engine key of an atom this realm interned; std::invalid_argument "Property atom belongs
    // to another realm" for anything else.
    [[nodiscard]] const facebook::jsi::PropNameID& atom(PropertyAtom atom) const;
    // -- conversion scratch: the area (its size is the capacity), bytes in use, largest use
    std::vector<std::uint8_t> scratch;
    std::uint64_t scratchOffset = 0;
    std::uint64_t scratchHighWater = 0;
    // -- end of property atoms and conversion scratch
    // -- timers, animation frames and the user-timing entries
    std::map<TimerKey, TimerTask> timerQueue;
    std::unordered_map<std::uint32_t, TimerKey> timerIndex;
    std::uint32_t nextTimerId = 1;
    std::uint64_t nextTimerSequence = 1;
    std::vector<TimerKey> dueTimerKeys; // scratch of the timer drain, reused
    std::map<std::uint64_t, AnimationFrameTask> animationFrameQueue;
    std::unordered_map<std::uint32_t, std::uint64_t> animationFrameIndex;
    std::uint32_t nextAnimationFrameId = 1;
    std::uint64_t nextAnimationFrameSequence = 1;
    std::vector<std::uint64_t> dueAnimationFrames; // scratch of the frame drain, reused
    std::deque<PerformanceEntryRecord> userTimingEntries;
    // Makes the `toJSON` function of one query result (a strict function, so that a primitive
    // `this` is seen as one).
    std::optional<facebook::jsi::Value> makePerformanceEntryToJson;
    // The options supplied a clock of their own (the blocking worker wait refuses such realms).
    bool realmClockSupplied = false;

    // Installs the scheduling globals and `performance`; once, while the realm is built.
    void installEventLoop();
    std::uint32_t scheduleTimer(ValueHandle callback, std::vector<ValueHandle> arguments, double delayMilliseconds,
                                bool repeat);
    void cancelTimer(unsigned id);
    std::uint64_t drainTimers(WorkBudget& budget);
    std::uint32_t scheduleAnimationFrame(ValueHandle callback);
    void cancelAnimationFrame(unsigned id);
    std::uint64_t drainAnimationFrames(WorkBudget& budget);
    void throwIfHeldAnimationFrameBacklogFull() const;
    // The earliest deadline as steady-clock time (pause time added back); empty with no timer.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextTimerDeadline() const;
    void recordUserTimingEntry(PerformanceEntryRecord record);
    [[nodiscard]] std::optional<double> latestMarkStartTime(std::string_view name) const;
    void clearUserTimingEntries(std::string_view entryType, const std::string* name);
    // Drops both queues and their indices without running anything (realm close).
    void dropEventLoopTables() noexcept;
    // -- end of timers, animation frames and user timing
    // -- promises, console and rejection tracing: run once each, in this order,
    // as the last steps of building the realm before its host modules
    void installPromiseRejectionTracker();
    void installConsole();
    void installHandledRejectionTrace();
    // The script function that took over the unhandled-rejection reports, if any.
    std::optional<facebook::jsi::Value> rejectionNotifier;
    void clearRejectionNotifier() noexcept;
    // The page's error-event dispatch for exceptions no script caught (timers, animation frames,
    // microtasks); true from it means the page handled the error.
    std::optional<facebook::jsi::Value> uncaughtExceptionDispatcher;
    bool dispatchingUncaughtException = false;
    // `where`: the throw's place as the engine saw it; else the record's.
    [[nodiscard]] bool dispatchUncaughtException(const facebook::jsi::Value& thrown, const Diagnostic& record,
                                                 const std::optional<v8_engine::ExceptionLocation>& where);
    // -- end of promises, console and rejection tracing

    // -- host scripts evaluated once: by source URL, the source evaluated and its completion value
    struct HostScriptMemoEntry {
        std::string source;
        ValueHandle completion;
    };
    std::unordered_map<std::string, HostScriptMemoEntry> hostScriptMemo;
    // -- end of host scripts

    // 11. host modules
    std::shared_ptr<const HostModulePlan> hostModulePlan;
    // ---- host-module states ----
    std::vector<std::unique_ptr<HostModuleState>> hostModuleStates; // one slot per module of the plan
    std::uint64_t installedHostModules = 0;
    std::vector<std::size_t> hostModuleInstallOrder; // plan indexes
    bool hostModulesAtCreation = false;
    // Per plan index: the module waits for its first use, and why its deferred install failed.
    std::vector<bool> hostModuleDeferred;
    std::vector<std::string> deferredInstallFailures;
    // While a deferred module installs, its globals are kept here for their lazy properties.
    std::optional<std::size_t> installingDeferredModule;
    std::unordered_map<std::string, facebook::jsi::Value> deferredGlobalValues;
    std::function<void(std::string_view)> hostModuleInstallObserver;
    // Installs a waiting module (its waiting dependencies first); throws std::runtime_error with the
    // installation failure, again on every later use.
    void installDeferredHostModule(std::size_t index);
    // Installs the module at a plan index and records it; throws what the install throws.
    void installHostModule(std::size_t index);
    [[nodiscard]] Diagnostic installationFailure(const std::string& moduleName, const std::string& failure) const;
    // True when `name` is a global of the module installing on first use: the value is kept.
    bool keepDeferredGlobal(std::string_view name, facebook::jsi::Value& value);
    // The last step of building a realm; on failure the installed modules are torn down, the realm
    // is closed, a diagnostic is emitted and JsException thrown.
    void installHostModules();
    // Reverse installation order; each state goes right after its own module's teardown.
    void teardownHostModules() noexcept;
    [[nodiscard]] HostModuleStateSlot hostModuleStateSlot(std::string_view moduleName) const;
    [[nodiscard]] HostModuleState& hostModuleState(const HostModuleStateSlot& slot);
    [[nodiscard]] const HostModuleState& hostModuleState(const HostModuleStateSlot& slot) const;
    // ---- end of host-module states ----

    // 12. sampling profile
    bool samplingProfileActive = false;

    // -- identity and threads
    [[nodiscard]] bool onOwnerThread() const noexcept { return currentThreadMarker() == ownerThread; }
    // Inline: every view read and native call argument passes here.
    void requireOwnerThread() const {
        if (!onOwnerThread()) [[unlikely]] {
            throwNonOwnerThread();
        }
    }
    [[noreturn]] static void throwNonOwnerThread();
    [[nodiscard]] bool terminationRequested() const noexcept { return termination->requested.load(); }
    facebook::jsi::Runtime& runtime() const noexcept { return *jsi; }

    // -- roots
    ValueHandle root(facebook::jsi::Value value);
    std::uint64_t store(facebook::jsi::Value value);
    [[nodiscard]] const facebook::jsi::Value& value(const ValueHandle& handle) const;
    [[nodiscard]] facebook::jsi::Value clone(const ValueHandle& handle) const;
    void releaseRoots();
    // Releases the dropped roots numbered `first` or later except `kept`: those a native call made
    // and dropped, which nothing outside the call can still lean on.
    void releaseRootsFrom(std::uint64_t first, std::uint64_t kept, std::size_t queuedBefore) noexcept;
    [[nodiscard]] ValueKind kind(const facebook::jsi::Value& value) const;
    [[nodiscard]] facebook::jsi::Value materialize(const NativeValue& value) const;

    // -- diagnostics
    [[nodiscard]] Diagnostic diagnostic(const facebook::jsi::JSError& error, DiagnosticPhase phase,
                                        std::string_view label) const;
    [[nodiscard]] Diagnostic diagnostic(const facebook::jsi::Value& thrown, DiagnosticPhase phase,
                                        DiagnosticSeverity severity) const;
    void emit(Diagnostic diagnostic) const noexcept;

    // -- calls (owner thread; the event loop's timer and frame callbacks)
    void invokeCallback(const ValueHandle& callback, const std::vector<ValueHandle>& arguments, DiagnosticPhase phase,
                        std::optional<double> leadingNumber);

    // Closes the realm: queues, ports, tables, intrinsics, then the engine under the termination
    // state's mutex. Run once, by ~Realm (or a failed host-module installation).
    void close();
    bool closed = false;

    // Closes the completion port for good (termination, close).
    void closeCompletionPort();

    // ---- event loop ----
    // The microtask checkpoint run when the outermost entry ends: drain under the active budget
    // (or one made from the limits), release dropped roots, consume a crossed heap tripwire.
    void checkpoint();
    void notifyCheckpointObservers() noexcept;
    // Runs the installed watchdog recovery steps before the next outermost operation.
    void runWatchdogRecovery();

    // One pump without the owner and termination checks of Realm::requireExecutionAllowed.
    FramePumpResult pumpFrame(FramePumpOptions options);
    // A budget of the realm's four per-pump limits, nothing spent or reported.
    [[nodiscard]] WorkBudget makeWorkBudget() const;
    // True when the microtask queue was emptied.
    bool drainMicrotasks(WorkBudget& budget);
    // False when no script ran since the last drain emptied the queue and the engine has no
    // foreground tasks, rejections or released buffers waiting.
    [[nodiscard]] bool microtaskDrainNeeded() const;
    // The mailbox drain under `budget` (the caller checked thread, termination and depth).
    std::uint64_t drainMailbox(WorkBudget& budget);
    // One warning per kind and budget: "... work limit reached with work remaining".
    void reportQuota(QuotaKind kind, WorkBudget& budget);
    void consumeHeapTripwire();
    // The realm clock in steady-clock time; never decreasing.
    std::chrono::steady_clock::time_point monotonicNow();
    // Milliseconds since the realm was made, on the realm clock.
    double nowMilliseconds();
    // ---- end of event loop ----

private:
    void captureIntrinsics();
};

// Script error value of a kind (not rooted); script exceptions while making it propagate.
facebook::jsi::Value makeErrorValue(RealmState& state, NativeErrorKind kind, std::string_view message);

// Diagnostic of a non-script engine-interface failure.
Diagnostic exceptionDiagnostic(const RealmState& state, const facebook::jsi::JSIException& exception,
                               DiagnosticPhase phase, std::string_view label);

struct StackFrame {
    std::string file;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};
// The first stack line with a file, line and column, skipping frames of `skippedFile`.
std::optional<StackFrame> firstStackFrame(std::string_view stack, std::string_view skippedFile);

// The realm's state for the realm's own sources, without the owner-thread check of Realm::state():
// for paths that have checked already or whose every step checks.
struct RealmAccess {
    static RealmState& state(const Realm& realm) noexcept { return *realm.state_; }
};

} // namespace tovarin::js_runtime::detail

