/*
 * Builds a realm around its own engine, guards access to it and takes it down again. Construction
 * has two stages: RealmState creates the engine and the built-in globals, then the Realm
 * constructor installs the host modules, which need a complete state to call back into.
 * Destruction runs the other way, with modules torn down before the engine closes. The thread that
 * constructs the realm owns it, and the guarded calls throw on any other thread. Closing happens
 * once, however many paths lead to it.
 */
#include "tovarin/js_runtime/Realm.h"

#include "Realm/RealmSampling.h"
#include "Realm/RealmState.h"
#include "os/NativeFile.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {
namespace {

// An unnamed realm with id 7 is called "realm-7".
std::string realmNameFor(const std::string& option, std::uint64_t realmId) {
    return option.empty() ? "realm-" + std::to_string(realmId) : option;
}

// Snapshot file names keep letters, digits, '-', '.' and '_' of the realm name; every other byte
// (each byte of a multi-byte sequence too) becomes '-'.
std::string sanitisedForFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '.' || u == '_';
        // In UTF-8, "é/1" becomes "---1": two dashes for the two bytes of the letter and one for
        // the slash.
        if (!keep) {
            c = '-';
        }
    }
    return out;
}

// The realm id at the end keeps the paths of two realms apart even when they share a name and a
// millisecond.
std::filesystem::path heapSnapshotPathFor(std::string_view name, std::uint64_t realmId) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::int64_t millis = static_cast<std::int64_t>(nanos) / 1'000'000;
    // The error_code overloads report failure without throwing: with no temporary directory the
    // current one is used, and failing that the relative path ".".
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) {
        error.clear();
        directory = std::filesystem::current_path(error);
        if (error) {
            directory = ".";
        }
    }
    return directory / ("heap-tripwire-" + sanitisedForFileName(name) + "-" + std::to_string(millis) + "-" +
                        std::to_string(realmId) + ".heapsnapshot");
}

// The path is settled when the realm is made, and its UTF-8 form is stored beside it so that
// heapSnapshotPath can return a view of it.
std::shared_ptr<HeapTripwireState> makeHeapTripwire(std::string_view name, std::uint64_t realmId) {
    auto state = std::make_shared<HeapTripwireState>();
    state->snapshotPath = heapSnapshotPathFor(name, realmId);
    state->snapshotPathUtf8 = os::filePathUtf8(state->snapshotPath);
    return state;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// heapTripwire reads the member name, so name has to be declared before it.
RealmState::RealmState(Realm& owner, std::shared_ptr<const RuntimeServices> runtimeServices,
                       std::shared_ptr<const HostModulePlan> plan, std::uint64_t id, std::uint64_t generation,
                       RealmOptions options)
    : realm(owner),
      services(std::move(runtimeServices)),
      realmId(id),
      name(realmNameFor(options.name, id)),
      realmGeneration{id, generation},
      ownerThread(currentThreadMarker()),
      completion(std::make_shared<CompletionState>()),
      termination(std::make_shared<RealmTerminationState>()),
      nativeTaskLimit(options.nativeTaskLimit),
      microtaskLimit(options.microtaskLimit),
      timerLimit(options.timerLimit),
      animationFrameLimit(options.animationFrameLimit),
      heldAnimationFrameLimit(options.heldAnimationFrameLimit),
      watchdogTimeout(options.watchdogTimeout),
      configuredHeapLimits(),
      configuredYoungGenerationBytes(engineConfiguredYoungGenerationBytes(options.heapLimits.maximumBytes)),
      heapTripwire(makeHeapTripwire(name, id)),
      youngGenerationAnalytics(std::make_shared<YoungGenerationAnalyticsState>()),
      fullGenerationAnalytics(std::make_shared<FullGenerationAnalyticsState>()),
      sessionExecutionControl(options.sessionExecutionControl),
      animationFramesEnabled(options.animationFrames),
      hostModulesAtCreation(options.installHostModulesAtCreation) {
    // Frames are the main loop's: its idle wait must end when work arrives from other threads.
    completion->wakesEventLoop = options.animationFrames;
    // This has to be read before the next line moves options.clock away. A supplied clock does not
    // count when a session execution control is present.
    realmClockSupplied = !sessionExecutionControl && static_cast<bool>(options.clock);
    realmClock = chooseRealmClock(sessionExecutionControl, std::move(options.clock));
    clockOrigin = realmClock();
    lastClockReading = clockOrigin;
    // Dividing as double keeps the fraction of a millisecond: 1,500,000 ns gives 1.5.
    wallClockOriginMs =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count()) /
        1'000'000.0;

    const RealmOptions& validated = validatedRealmOptions(options);

    RealmEngineInit init;
    init.realmName = name;
    init.realmId = realmId;
    init.options = validated;
    init.services = services;
    init.heapTripwire = heapTripwire;
    init.youngGenerationAnalytics = youngGenerationAnalytics;
    init.fullGenerationAnalytics = fullGenerationAnalytics;
    init.wake = makeEngineWakeCallback(completion);
    engine = RealmEngine::create(init, configuredHeapLimits);
    jsi = &engine->runtime();

    // From here on a failure must close the engine again before the members go.
    try {
        hostModulePlan = std::move(plan);
        {
            std::lock_guard lock(completion->mutex);
            completion->realmGeneration = realmGeneration;
        }
        {
            std::lock_guard lock(termination->mutex);
            RealmEngine* target = engine.get();
            // The hook holds a plain pointer that does not keep the engine alive. close() clears
            // the hook under this same mutex, so the hook must be read and called with the mutex
            // held.
            termination->engineTerminationHook = [target] { target->requestTermination(); };
            termination->services = services;
            termination->realmId = realmId;
            termination->realmName = name;
        }
        if (options.conversionScratchBytes == 0) {
            throw std::invalid_argument("Conversion scratch capacity must be positive");
        }
        // The conversion scratch area is allocated at its full size up front.
        scratch.assign(options.conversionScratchBytes, 0);
        // Read before the intrinsics and globals are set up, so what those allocate counts above
        // the baseline.
        youngGenerationAnalytics->constructionBaselineBytes.store(engine->allocatedBytes());
        captureIntrinsics();
        // Script-visible globals, all in place before any page script runs.
        installEventLoop();
        installPromiseRejectionTracker();
        installConsole();
        installHandledRejectionTrace();
    } catch (...) {
        // A constructor that throws gets no destructor call, so ~RealmState would not close the
        // engine. This covers every step of the block, the scratch size check included.
        close();
        throw;
    }
}

// Only closes; it does not tear down host modules. ~Realm and the failure path of
// installHostModules do that beforehand, and closed is then already set.
RealmState::~RealmState() {
    if (!closed) {
        close();
    }
}

// Keeps the built-in functions and prototypes as they are before page script runs, so that a
// script replacing Promise.reject, say, does not change what the realm uses. A missing or mistyped
// property throws and ends up in the constructor's catch block.
void RealmState::captureIntrinsics() {
    using facebook::jsi::Value;
    facebook::jsi::Runtime& rt = *jsi;
    facebook::jsi::Object global = rt.global();
    facebook::jsi::Function promiseFn = global.getPropertyAsFunction(rt, "Promise");
    facebook::jsi::Function rejectFn = promiseFn.getPropertyAsFunction(rt, "reject");
    facebook::jsi::Function errorFn = global.getPropertyAsFunction(rt, "Error");
    facebook::jsi::Function booleanFn = global.getPropertyAsFunction(rt, "Boolean");
    facebook::jsi::Function numberFn = global.getPropertyAsFunction(rt, "Number");
    facebook::jsi::Object objectObj = global.getPropertyAsObject(rt, "Object");
    facebook::jsi::Object objectProto = objectObj.getPropertyAsObject(rt, "prototype");
    facebook::jsi::Object arrayObj = global.getPropertyAsObject(rt, "Array");
    facebook::jsi::Object arrayProto = arrayObj.getPropertyAsObject(rt, "prototype");
    facebook::jsi::Function defineProperty = objectObj.getPropertyAsFunction(rt, "defineProperty");
    facebook::jsi::Function create = objectObj.getPropertyAsFunction(rt, "create");
    facebook::jsi::Function setPrototypeOf = objectObj.getPropertyAsFunction(rt, "setPrototypeOf");
    facebook::jsi::Function keys = objectObj.getPropertyAsFunction(rt, "keys");

    intrinsics.promise.emplace(rt, promiseFn);
    intrinsics.promiseReject.emplace(rt, rejectFn);
    intrinsics.error.emplace(rt, errorFn);
    intrinsics.boolean.emplace(rt, booleanFn);
    intrinsics.number.emplace(rt, numberFn);
    intrinsics.objectDefineProperty.emplace(rt, defineProperty);
    intrinsics.objectCreate.emplace(rt, create);
    intrinsics.objectPrototype.emplace(rt, objectProto);
    intrinsics.arrayPrototype.emplace(rt, arrayProto);
    intrinsics.objectSetPrototypeOf.emplace(rt, setPrototypeOf);
    intrinsics.objectKeys.emplace(rt, keys);
}

void RealmState::throwNonOwnerThread() {
    throw std::logic_error("Realm accessed from a non-owner thread");
}

void RealmState::closeCompletionPort() {
    completion->close();
}

void RealmState::close() {
    if (closed) {
        return;
    }
    // Set before the work starts, so a call that comes back in during the steps below returns at
    // once.
    closed = true;
    collectedNativeObjects->close();
    closeCompletionPort();
    // From here to the intrinsics, whatever may hold script values is let go while the engine is
    // still open, since JSI handles must not outlive their runtime.
    dropEventLoopTables();
    hostScriptMemo.clear();
    roots.clear();
    spareRootNode = {};
    nativeObjectCache.clear();
    slotListedNativeObjects.clear();
    atomIndex.clear();
    symbolAtoms.clear();
    atomKeys.clear();
    clearRejectionNotifier();
    watchdogRecoveryStep.reset();
    watchdogRecoveryFinish.reset();
    intrinsics = RealmIntrinsics{};
    // The lock spans both the engine's close and the clearing of the hook, so code holding the
    // mutex never finds a hook that points to a closed engine.
    std::lock_guard lock(termination->mutex);
    if (engine) {
        engine->close();
    }
    termination->engineTerminationHook = nullptr;
}

} // namespace detail

Realm::Realm(std::shared_ptr<const detail::RuntimeServices> services, std::shared_ptr<const detail::HostModulePlan> plan,
             std::uint64_t realmId, std::uint64_t generation, RealmOptions options)
    : state_(std::make_unique<detail::RealmState>(*this, std::move(services), std::move(plan), realmId, generation,
                                                  std::move(options))) {
    // Modules receive this Realm and may call its methods, which go through state_. That pointer
    // is set only once the RealmState constructor has returned, so the install cannot happen in
    // there.
    state_->installHostModules();
}

Realm::~Realm() {
    // A destructor cannot usefully throw, so the wrong thread ends the process here instead of
    // raising the usual logic_error.
    if (!state_->onOwnerThread()) {
        std::terminate();
    }
    // An active sampling profile ends first; host modules are torn down while the engine still runs.
    detail::finishSamplingProfile(*state_, nullptr);
    // Closed first, so wrappers released during the teardown that follows queue no more tokens.
    state_->collectedNativeObjects->close();
    state_->teardownHostModules();
    state_->close();
    state_.reset();
}

std::uint64_t Realm::id() const noexcept {
    return state_->realmId;
}

std::string_view Realm::name() const noexcept {
    return state_->name;
}

RealmGeneration Realm::generation() const noexcept {
    return state_->realmGeneration;
}

HeapLimits Realm::configuredHeapLimits() const noexcept {
    return state_->configuredHeapLimits;
}

std::uint64_t Realm::configuredYoungGenerationBytes() const noexcept {
    return state_->configuredYoungGenerationBytes;
}

std::string_view Realm::heapSnapshotPath() const noexcept {
    return state_->heapTripwire->snapshotPathUtf8;
}

CompletionPort Realm::completionPort() const {
    return CompletionPort(state_->completion);
}

bool Realm::ownsCurrentThread() const noexcept {
    return state_->onOwnerThread();
}

// Internal code reaches the state through here, and so gets the owner-thread check with it.
detail::RealmState& Realm::state() const {
    state_->requireOwnerThread();
    return *state_;
}

void Realm::requireOwnerThread() const {
    state_->requireOwnerThread();
}

void Realm::requireExecutionAllowed() const {
    state_->requireOwnerThread();
    // After a termination request, a call from outside, at depth 0, is refused, while one made
    // within a running entry, at depth 1 or more, still passes.
    if (state_->terminationRequested() && state_->entryDepth == 0) {
        throw detail::RealmExecutionTerminated();
    }
}

// The check is made once, when the reference is handed out; later use of that reference is not
// checked here.
facebook::jsi::Runtime& Realm::rawJsiRuntime() {
    requireExecutionAllowed();
    return *state_->jsi;
}

} // namespace tovarin::js_runtime
