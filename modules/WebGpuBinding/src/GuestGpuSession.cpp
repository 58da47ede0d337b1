#include "GuestGpuSessionImpl.h"

#include "rhi/GpuWaitBounds.h"
#include "tovarin/js_runtime/Realm.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace tovarin::webgpu {

namespace {

std::atomic<std::uint64_t> nextSessionId{1};

constexpr std::string_view kNotActive = "Guest WebGPU device is not active";

} // namespace

GuestGpuSession::Impl::Impl(rhi::GpuHost& gpuHost, js_runtime::Realm& guestRealm, wgpu::Device compositor,
                            DiagnosticSink diagnosticSink, std::uint32_t capacity)
    : host(gpuHost), realm(guestRealm), completionPort(guestRealm.completionPort()),
      realmGeneration(guestRealm.generation()), sessionId(nextSessionId.fetch_add(1)),
      compositorDevice(std::move(compositor)), sink(std::move(diagnosticSink)), slots(capacity) {
    makeReservedLive(1, InterfaceTag::Gpu);
    makeReservedLive(2, InterfaceTag::Adapter);
}

void GuestGpuSession::Impl::emitDiagnostic(SessionDiagnostic diagnostic) {
    diagnostic.sequence = nextDiagnosticSequence++;
    if (sink) {
        try {
            sink(diagnostic);
        } catch (...) {
            // A failing sink must not keep the report from the binding.
        }
    }
    if (listener) {
        listener(realm, diagnostic);
    }
}

void GuestGpuSession::Impl::validation(std::string_view message, std::string_view label) {
    if (usableDevice()) {
        flush("validation"); // earlier work reaches the queue ahead of the error

        wgpuDeviceInjectError(guestDevice->getWGPUDevice().get(), WGPUErrorType_Validation,
                              WGPUStringView{message.data(), message.size()});
        return;
    }
    emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::Validation, WGPUErrorType_Validation,
                                     WGPUDeviceLostReason_Unknown, std::string(message), std::string(label)});
}

namespace {

// Queues of ended devices stay referenced for 10 s: callbacks the library scheduled on them may
// still run. One for the process, never destroyed.
struct QueueGraveyard {
    std::mutex mutex;
    std::deque<std::pair<std::chrono::steady_clock::time_point, wgpu::Queue>> queues;
};

QueueGraveyard& graveyard() {
    static auto* yard = new QueueGraveyard;
    return *yard;
}

constexpr std::chrono::nanoseconds kGraveyardAge{10'000'000'000};

// Ended devices whose queues were still busy, each with a work-done future of its instance; the
// first pump that finds the work done destroys the device. Owner threads of all sessions.
struct ParkedDevice {
    std::unique_ptr<rhi::RenderDevice> device;
    wgpu::Instance instance;
    WGPUFuture idle{};
    // Its work outlived the work deadline: waiting at exit would not see it end.
    bool givenUp = false;
};

// Pipeline compiles each device's library worker runs: destroying a device waits for them.
struct DriverCompiles {
    std::mutex mutex;
    std::unordered_map<WGPUDevice, std::uint32_t> running;
};

DriverCompiles& driverCompiles() {
    static auto* compiles = new DriverCompiles;
    return *compiles;
}

bool compilesRunning(const rhi::RenderDevice& device) {
    DriverCompiles& compiles = driverCompiles();
    const std::lock_guard lock(compiles.mutex);
    return compiles.running.contains(device.getWGPUDevice().get());
}

struct ParkedDevices {
    std::mutex mutex;
    std::vector<ParkedDevice> devices;
    std::atomic<std::size_t> count{0};
};

ParkedDevices& parkedDevices() {
    static auto* parked = new ParkedDevices;
    return *parked;
}

bool finished(const wgpu::Instance& instance, WGPUFuture future) {
    WGPUFutureWaitInfo wait{future, WGPU_FALSE};
    const WGPUWaitStatus status = wgpuInstanceWaitAny(instance.get(), 1, &wait, 0);
    return status != WGPUWaitStatus_TimedOut && (status != WGPUWaitStatus_Success || wait.completed);
}

void destroyParkedDevicesThatFinished() {
    ParkedDevices& parked = parkedDevices();
    if (parked.count.load() == 0) {
        return;
    }
    std::vector<ParkedDevice> done;
    {
        const std::lock_guard lock(parked.mutex);
        for (auto it = parked.devices.begin(); it != parked.devices.end();) {
            if (finished(it->instance, it->idle) && !compilesRunning(*it->device)) {
                done.push_back(std::move(*it));
                it = parked.devices.erase(it);
            } else {
                ++it;
            }
        }
        parked.count.store(parked.devices.size());
    }
    for (ParkedDevice& device : done) {
        device.device->destroy();
    }
}

// At exit, parked devices get a bounded wait for their work: the driver's threads may still be
// running it (a software driver compiles shaders there) while the exit takes down the libraries
// those threads use.

void settleParkedDevicesAtExit() {
    const auto deadline = rhi::gpuWaitDeadline(rhi::GpuWait::parkedDevicesAtExit);
    for (;;) {
        // A compile's end reaches its device only through a pump of the library's events, made
        // outside the lock: what the pump calls may park a device.
        wgpu::Instance pump;
        {
            const std::lock_guard lock(parkedDevices().mutex);
            for (const ParkedDevice& device : parkedDevices().devices) {
                if (compilesRunning(*device.device)) {
                    pump = device.instance;
                    break;
                }
            }
        }
        if (pump) {
            wgpuInstanceProcessEvents(pump.get());
        }
        destroyParkedDevicesThatFinished();
        bool liveWork = false;
        {
            const std::lock_guard lock(parkedDevices().mutex);
            for (const ParkedDevice& device : parkedDevices().devices) {
                liveWork = liveWork || !device.givenUp;
            }
        }
        if (!liveWork) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The driver's threads run on with it: the exit must not take down what they use.
            rhi::noteThreadLeftInDriver();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void GuestGpuSession::Impl::endNativeDevice(std::unique_ptr<rhi::RenderDevice> device, bool givenUp) {
    if (!device) {
        return;
    }
    const wgpu::Instance instance = host.instance();
    if (!*device || !instance) {
        return;
    }
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    const WGPUFuture idle = wgpuQueueOnSubmittedWorkDone(device->getWGPUQueue().get(), info);
    if (finished(instance, idle) && !compilesRunning(*device)) {
        device->destroy();
        return;
    }
    // Registered at the first park, after the driver is loaded, so it runs before the driver's
    // own exit handlers.
    static const bool settledAtExit = std::atexit(settleParkedDevicesAtExit) == 0;
    (void)settledAtExit;
    if (givenUp) {
        // Its work runs on the driver's threads for as long as it runs.
        rhi::noteThreadLeftInDriver();
    }
    ParkedDevices& parked = parkedDevices();
    const std::lock_guard lock(parked.mutex);
    parked.devices.push_back(ParkedDevice{std::move(device), instance, idle, givenUp});
    parked.count.store(parked.devices.size());
}

std::size_t GuestGpuSession::parkedDeviceCount() { return parkedDevices().count.load(); }

void GuestGpuSession::settleParkedDevicesBeforeExit() {
    if (parkedDevices().count.load() != 0) {
        settleParkedDevicesAtExit();
    }
}

namespace {
std::atomic<std::int64_t>& processGpuWorkDeadline() {
    static std::atomic<std::int64_t> deadline{rhi::gpuWaitBound(rhi::GpuWait::gpuDeviceWork).count()};
    return deadline;
}
} // namespace

void GuestGpuSession::setDefaultGpuWorkDeadline(std::chrono::nanoseconds deadline) noexcept {
    processGpuWorkDeadline().store(std::max(deadline, kShortestGpuWorkDeadline).count());
}

std::chrono::nanoseconds GuestGpuSession::defaultGpuWorkDeadline() noexcept {
    return std::chrono::nanoseconds(processGpuWorkDeadline().load());
}

namespace {
std::atomic<std::int64_t>& processPipelineCompileDeadline() {
    static std::atomic<std::int64_t> deadline{rhi::gpuWaitBound(rhi::GpuWait::gpuPipelineCompile).count()};
    return deadline;
}

// Devices left to a compile that never ended: destroying one would wait for that compile. Kept
// for the process's life, never destroyed (the exit ends their threads).
struct AbandonedDevices {
    std::mutex mutex;
    std::vector<std::unique_ptr<rhi::RenderDevice>> devices;
    std::atomic<std::size_t> count{0};
};
AbandonedDevices& abandonedDevices() {
    static auto* devices = new AbandonedDevices;
    return *devices;
}
} // namespace

void GuestGpuSession::setDefaultPipelineCompileDeadline(std::chrono::nanoseconds deadline) noexcept {
    processPipelineCompileDeadline().store(std::max(deadline, kShortestGpuWorkDeadline).count());
}

std::chrono::nanoseconds GuestGpuSession::defaultPipelineCompileDeadline() noexcept {
    return std::chrono::nanoseconds(processPipelineCompileDeadline().load());
}

std::size_t GuestGpuSession::abandonedDeviceCount() {
    return abandonedDevices().count.load();
}

namespace {
std::atomic<bool (*)() noexcept> processStopTest{nullptr};
} // namespace

void GuestGpuSession::setProcessStopTest(bool (*stopRequested)() noexcept) noexcept {
    processStopTest.store(stopRequested);
}

bool processStopRequested() noexcept {
    bool (*const test)() noexcept = processStopTest.load();
    return test != nullptr && test();
}

void beginDriverCompile(WGPUDevice device) {
    DriverCompiles& compiles = driverCompiles();
    const std::lock_guard lock(compiles.mutex);
    ++compiles.running[device];
}

void endDriverCompile(WGPUDevice device) {
    DriverCompiles& compiles = driverCompiles();
    const std::lock_guard lock(compiles.mutex);
    const auto found = compiles.running.find(device);
    if (found != compiles.running.end() && --found->second == 0) {
        compiles.running.erase(found);
    }
}

void abandonDevice(std::unique_ptr<rhi::RenderDevice> device) {
    AbandonedDevices& left = abandonedDevices();
    const std::lock_guard lock(left.mutex);
    left.devices.push_back(std::move(device));
    left.count.store(left.devices.size());
}

CompileThreadName::CompileThreadName(const std::string& name) noexcept {
    renamed_ = ::prctl(PR_GET_NAME, saved_) == 0 && ::prctl(PR_SET_NAME, name.c_str()) == 0;
}

CompileThreadName::~CompileThreadName() {
    if (renamed_) {
        (void)::prctl(PR_SET_NAME, saved_);
    }
}

std::string nextCompileThreadName() {
    static std::atomic<std::uint32_t> next{1};
    return fmt::format("gpucompile-{}", next.fetch_add(1) % 10000);
}

std::size_t idleCompileThreads(const std::string& name) noexcept {
    std::size_t reached = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) {
            continue;
        }
        const sched_param idle{};
        const auto tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        if (tid > 0 && ::sched_setscheduler(tid, SCHED_IDLE, &idle) == 0) {
            ++reached;
        }
    }
    return reached;
}

wgpu::Device endedStandIn(const rhi::GpuHost& host) {
    try {
        const std::unique_ptr<rhi::RenderDevice> made = host.createDevice();
        if (!made || !*made) {
            return {};
        }
        wgpu::Device device = made->getWGPUDevice();
        made->destroy();
        return device;
    } catch (const std::exception& e) {
        spdlog::error("[WebGPU] no ended device for the calls after a loss: {}", e.what());
        return {};
    }
}

void GuestGpuSession::Impl::loseDeviceToStuckCompile(std::chrono::nanoseconds bound) {
    if (!usableDevice()) {
        return;
    }
    // The callbacks of the compiles left behind come late or never: nothing waits for them.
    {
        const std::lock_guard lock(completionMutex);
        for (const auto& [start, weak] : compilingPipelines) {
            const std::shared_ptr<PendingAsync> operation = weak.lock();
            if (operation && operation->owedByDawn) {
                operation->owedByDawn = false;
                dawnCallbacksOwed.fetch_sub(1);
                guestCompletionsOwed.fetch_sub(1);
            }
        }
    }
    compilingPipelines.clear();
    const auto seconds = std::chrono::duration<double>(bound).count();
    // Its compile's thread runs on until the driver's compile ends, minutes at worst: the game's
    // threads go first.
    const std::size_t idled = idleCompileThreads(compileThreadName);
    spdlog::error("[WebGPU] a pipeline's compile did not end within {:g} s: the device is lost ({} compile "
                  "thread(s) left at idle priority)",
                  seconds, idled);
    abandonNativeDevice = true;
    handleDeviceLoss(WGPUDeviceLostReason_Unknown,
                     fmt::format("A pipeline's compile did not end within {:g} s", seconds), false, true);
    abandonNativeDevice = false;
}

void GuestGpuSession::Impl::watchPipelineCompiles() {
    if (compilingPipelines.empty()) {
        return;
    }
    const std::int64_t now = steadyNanoseconds();
    std::int64_t oldest = now;
    std::erase_if(compilingPipelines, [&](const auto& entry) {
        const std::shared_ptr<PendingAsync> operation = entry.second.lock();
        if (!operation || operation->state.load() != 0) {
            return true;
        }
        oldest = std::min(oldest, entry.first);
        return false;
    });
    if (const std::chrono::nanoseconds deadline = pipelineCompileDeadline();
        now - oldest > deadline.count()) {
        loseDeviceToStuckCompile(deadline);
    }
}

void GuestGpuSession::setGpuWorkDeadline(std::chrono::nanoseconds deadline) noexcept {
    impl_->ownGpuWorkDeadline = deadline;
    for (const std::shared_ptr<GuestGpuSession>& sibling : impl_->siblings) {
        sibling->setGpuWorkDeadline(deadline);
    }
}

void GuestGpuSession::Impl::watchGpuProgress() {
    const wgpu::Instance instance = host.instance();
    if (!usableDevice() || !instance) {
        return;
    }
    watchPipelineCompiles();
    if (!usableDevice()) {
        return;
    }
    while (!frameFences.empty() && finished(instance, frameFences.front())) {
        frameFences.pop_front();
        unfinishedSince = frameFences.empty() ? std::nullopt : std::optional(std::chrono::steady_clock::now());
    }
    if (frameFences.empty()) {
        unfinishedSince.reset();
        return;
    }
    if (workPastDeadline()) {
        const auto seconds = std::chrono::duration<double>(gpuWorkDeadline()).count();
        handleDeviceLoss(WGPUDeviceLostReason_Unknown,
                         fmt::format("The device's GPU work did not finish within {:g} s", seconds), false,
                         true);
    }
}

bool GuestGpuSession::Impl::workPastDeadline() const {
    return unfinishedSince && std::chrono::steady_clock::now() - *unfinishedSince > gpuWorkDeadline();
}

void retainQueuePastScheduledHandlers(const rhi::RenderDevice* device) {
    if (device == nullptr || !*device) {
        return;
    }
    wgpu::Queue queue = device->getWGPUQueue();
    if (!queue) {
        return;
    }
    std::vector<wgpu::Queue> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(graveyard().mutex);
        auto& queues = graveyard().queues;
        while (!queues.empty() && now - queues.front().first > kGraveyardAge) {
            expired.push_back(std::move(queues.front().second));
            queues.pop_front();
        }
        queues.emplace_back(now, std::move(queue));
    }
}

std::size_t GuestGpuSession::releaseRetiredQueuesForTesting() {
    std::deque<std::pair<std::chrono::steady_clock::time_point, wgpu::Queue>> taken;
    {
        const std::lock_guard lock(graveyard().mutex);
        taken.swap(graveyard().queues);
    }
    return taken.size();
}

void GuestGpuSession::Impl::teardownOwned(std::string_view reason, bool emitDiagnostics) {
    if (state == GuestGpuSessionState::TearingDown || state == GuestGpuSessionState::TornDown) {
        return;
    }
    retainQueuePastScheduledHandlers(guestDevice.get());
    for (const auto& retired : retiredDevices) {
        retainQueuePastScheduledHandlers(retired.get());
    }
    enqueueFrameStart();
    flush("sessionEnd");
    releaseStaging();
    retainedPool.clear();
    freeRetained.clear();
    state = GuestGpuSessionState::TearingDown;
    drainTapeIfPending();
    setBypassDepth(1);
    finishAsyncOwned(true);
    setBypassDepth(-1);
    terminateResources(true, reason, emitDiagnostics, false);
    uniformPages.clear();
    endImagePins(true);
    const bool givenUp = workPastDeadline();
    frameFences.clear();
    destroyRetiredDevices();
    if (usableDevice()) {
        endNativeDevice(std::move(guestDevice), givenUp);
    }
    if (emitDiagnostics) {
        emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::Teardown, WGPUErrorType_NoError,
                                         WGPUDeviceLostReason_Unknown, std::string(reason), deviceLabel});
    }
    guestDevice.reset();
    endedDevice = nullptr;
    deviceFeatures.clear();
    guestDeviceFeatures.clear();
    for (std::uint32_t index = 1; index < kFirstOrdinarySlot; ++index) {
        endReserved(index);
    }
    state = GuestGpuSessionState::TornDown;
}

void GuestGpuSession::teardown(std::string_view reason) {
    Impl& s = *impl_;
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        sibling->teardown(reason);
    }
    s.host.processEvents();
    if (s.tapeActive()) {
        s.dispatchBindingBoundary(BindingBoundary::Close);
    }
    s.enqueueFrameStart();
    s.flush("sessionEnd");
    if (s.state == GuestGpuSessionState::Active || s.state == GuestGpuSessionState::LossForced) {
        s.handleDeviceLoss(WGPUDeviceLostReason_Destroyed, std::string(reason), false);
    }
    s.teardownOwned(reason, true);
}

void GuestGpuSession::Impl::collectIfQuiet() {
    if (state != GuestGpuSessionState::Active) {
        return;
    }
    if (tapeControl && (tapeControl->words[BindingTapeControl::PendingOps] != 0 ||
                        tapeControl->words[BindingTapeControl::Depth] != 0)) {
        return;
    }
    std::vector<js_runtime::NativeObjectToken> collected;
    try {
        collected = realm.takeCollectedNativeObjects(sessionId);
    } catch (const std::bad_alloc&) {
        return; // the next tick takes them
    }
    for (const js_runtime::NativeObjectToken& token : collected) {
        collectSlot(token);
    }
}

std::shared_ptr<GuestGpuSession> GuestGpuSession::create(rhi::GpuHost& host, rhi::RenderDevice& compositor,
                                                         js_runtime::Realm& realm, DiagnosticSink sink) {
    auto session = std::make_shared<GuestGpuSession>(host, realm, compositor.getWGPUDevice(), std::move(sink));
    session->impl_->self = session;
    return session;
}

std::shared_ptr<GuestGpuSession> GuestGpuSession::create(rhi::GpuHost& host, js_runtime::Realm& realm,
                                                         DiagnosticSink sink) {
    auto session = std::make_shared<GuestGpuSession>(host, realm, wgpu::Device{}, std::move(sink));
    session->impl_->self = session;
    return session;
}

GuestGpuSession::GuestGpuSession(rhi::GpuHost& host, js_runtime::Realm& realm, wgpu::Device compositorDevice,
                                 DiagnosticSink sink)
    : impl_(std::make_unique<Impl>(host, realm, std::move(compositorDevice), std::move(sink))) {}

GuestGpuSession::GuestGpuSession(AdapterOnly, rhi::GpuHost& host, js_runtime::Realm& realm,
                                 wgpu::Device compositorDevice, DiagnosticSink sink)
    : impl_(std::make_unique<Impl>(host, realm, std::move(compositorDevice), std::move(sink),
                                   Impl::kAdapterOnlyCapacity)) {}

GuestGpuSession::~GuestGpuSession() {
    if (!impl_->realm.ownsCurrentThread()) {
        std::abort(); // the table belongs to the realm's thread: no safe way on from here
    }
    if (impl_->tapeActive()) {
        impl_->dispatchBindingBoundary(BindingBoundary::Close);
    }
    impl_->teardownOwned("guest session destroyed", false);
}

std::shared_ptr<GuestGpuSession> GuestGpuSession::createSibling() {
    Impl& s = *impl_;
    auto sibling = std::shared_ptr<GuestGpuSession>(
        new GuestGpuSession(AdapterOnly{}, s.host, s.realm, s.compositorDevice, s.sink));
    Impl& made = *sibling->impl_;
    made.self = sibling;
    made.frameSubmitEnabled = s.frameSubmitEnabled;
    made.ownGpuWorkDeadline = s.ownGpuWorkDeadline;
    made.policy = s.policy;
    made.arenaEnabled = s.arenaEnabled;
    made.realmEndedDevice = s.realmEndedDevice;
    s.siblings.push_back(sibling);
    return sibling;
}

GuestGpuSession* GuestGpuSession::sessionById(std::uint64_t id) noexcept {
    if (id == impl_->sessionId) {
        return this;
    }
    for (const std::shared_ptr<GuestGpuSession>& sibling : impl_->siblings) {
        if (sibling->id() == id) {
            return sibling.get();
        }
    }
    return nullptr;
}

bool GuestGpuSession::holdsOnlyItsDevice() const {
    Impl& s = *impl_;
    std::uint64_t reserved = 0;
    for (std::uint32_t index = 1; index < Impl::kFirstOrdinarySlot && index < s.slots.size(); ++index) {
        reserved += s.slots[index].live ? 1 : 0;
    }
    if (s.liveCount != reserved || !s.pendingAsync.empty() || !s.heldCompletions.empty() ||
        s.dawnCallbacksOwed.load() != 0 || s.pendingHostCompletionCount.load() != 0) {
        return false;
    }
    const std::lock_guard lock(s.readyMutex);
    return s.readyCompletions.empty();
}

void GuestGpuSession::releaseSibling(std::uint64_t id) {
    Impl& s = *impl_;
    const auto found = std::find_if(s.siblings.begin(), s.siblings.end(),
                                    [id](const std::shared_ptr<GuestGpuSession>& sibling) { return sibling->id() == id; });
    if (found == s.siblings.end()) {
        return;
    }
    // Its end is told to no one: its device goes with its last owner, quietly.
    (*found)->setDiagnosticListener({});
    (*found)->setBindingBarrier(nullptr, {});
    s.siblings.erase(found);
}

std::uint64_t GuestGpuSession::id() const noexcept { return impl_->sessionId; }
GuestGpuSessionState GuestGpuSession::state() const noexcept { return impl_->state; }
bool GuestGpuSession::deviceRequested() const noexcept { return impl_->deviceRequested; }
std::uint64_t GuestGpuSession::deviceGeneration() const noexcept { return impl_->deviceGeneration; }
std::optional<std::uint64_t> GuestGpuSession::lossCancellationGeneration() const noexcept {
    return impl_->lossCancellationGeneration;
}
std::vector<WGPUWGSLLanguageFeatureName> GuestGpuSession::wgslLanguageFeatures() const {
    WGPUSupportedWGSLLanguageFeatures supported = WGPU_SUPPORTED_WGSL_LANGUAGE_FEATURES_INIT;
    const wgpu::Instance instance = impl_->host.instance();
    if (!instance || wgpuInstanceGetWGSLLanguageFeatures(instance.get(), &supported) != WGPUStatus_Success) {
        return {};
    }
    std::vector<WGPUWGSLLanguageFeatureName> features(supported.features, supported.features + supported.featureCount);
    wgpuSupportedWGSLLanguageFeaturesFreeMembers(supported);
    return features;
}

const rhi::AdapterCapabilities& GuestGpuSession::adapterCapabilities() const {
    return impl_->host.adapterCapabilities();
}
std::span<const wgpu::FeatureName> GuestGpuSession::deviceFeatures() const noexcept { return impl_->deviceFeatures; }
std::span<const wgpu::FeatureName> GuestGpuSession::guestDeviceFeatures() const noexcept {
    return impl_->guestDeviceFeatures;
}
const wgpu::Limits& GuestGpuSession::deviceLimits() const {
    // A lost device keeps the limits it had.
    if (!impl_->guestDevice && impl_->state != GuestGpuSessionState::DeviceLost) {
        throw std::logic_error(std::string(kNotActive));
    }
    return impl_->deviceLimits;
}
const wgpu::CompatibilityModeLimits& GuestGpuSession::deviceStageLimits() const {
    if (!impl_->guestDevice && impl_->state != GuestGpuSessionState::DeviceLost) {
        throw std::logic_error(std::string(kNotActive));
    }
    return impl_->deviceStageLimits;
}
js_runtime::NativeObjectToken GuestGpuSession::gpuToken() const noexcept { return impl_->tokenFor(1); }
js_runtime::NativeObjectToken GuestGpuSession::adapterToken() const noexcept {
    return {impl_->sessionId, 2, impl_->slots[2].generation, static_cast<std::uint32_t>(InterfaceTag::Adapter)};
}
js_runtime::NativeObjectToken GuestGpuSession::deviceToken() const noexcept {
    return {impl_->sessionId, 3, impl_->slots[3].generation, static_cast<std::uint32_t>(InterfaceTag::Device)};
}
js_runtime::NativeObjectToken GuestGpuSession::queueToken() const noexcept {
    return {impl_->sessionId, 4, impl_->slots[4].generation, static_cast<std::uint32_t>(InterfaceTag::Queue)};
}
std::string_view GuestGpuSession::deviceLabel() const noexcept { return impl_->deviceLabel; }
std::string_view GuestGpuSession::queueLabel() const noexcept { return impl_->queueLabel; }

void GuestGpuSession::setDeviceLabel(std::string label) {
    if (!impl_->usableDevice()) {
        return;
    }
    wgpuDeviceSetLabel(impl_->guestDevice->getWGPUDevice().get(), WGPUStringView{label.data(), label.size()});
    impl_->deviceLabel = std::move(label);
}

void GuestGpuSession::setQueueLabel(std::string label) {
    if (!impl_->usableDevice()) {
        return;
    }
    wgpuQueueSetLabel(impl_->guestDevice->getWGPUQueue().get(), WGPUStringView{label.data(), label.size()});
    impl_->queueLabel = std::move(label);
}

rhi::RenderDevice* GuestGpuSession::nativeDeviceForTesting() const noexcept { return impl_->guestDevice.get(); }

void GuestGpuSession::setDiagnosticListener(DiagnosticListener listener) {
    std::swap(impl_->listener, listener);
}

void GuestGpuSession::injectValidationError(std::string_view message) { impl_->validation(message, ""); }

void GuestGpuSession::processEvents() {
    // The realm's sessions share one library instance, which ticks every device it has at each
    // pump: it is pumped once for them all, not once a session.
    std::vector<GuestGpuSession*> nested;
    std::vector<GuestGpuSession*>& sessions = impl_->pumping ? nested : impl_->pumpSessions;
    const bool outermost = !impl_->pumping;
    impl_->pumping = true;
    struct PumpEnd {
        Impl& impl;
        bool outermost;
        ~PumpEnd() {
            if (outermost) impl.pumping = false;
        }
    } pumpEnd{*impl_, outermost};
    sessions.assign(1, this);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        for (const std::shared_ptr<GuestGpuSession>& sibling : sessions[i]->impl_->siblings) {
            sessions.push_back(sibling.get());
        }
    }
    destroyParkedDevicesThatFinished();
    for (GuestGpuSession* session : sessions) {
        Impl& s = *session->impl_;
        ++session->eventPumps_;
        s.drainTapeIfPending();
        s.watchDeviceRequest();
        s.watchGpuProgress();
        s.destroyRetiredDevices();
        s.collectIfQuiet();
        s.flushIfOverBudget();
    }
    impl_->host.processEvents();
    for (GuestGpuSession* session : sessions) {
        session->impl_->retireDoneImagePins();
    }
}

void GuestGpuSession::endFrame() {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    writeFrameGpuTimestampEndAfterBoundary();
    s.destroyRetiredDevices();
    s.enqueueFrameStart();
    s.flush("");
    s.fenceFrame();
    s.collectIfQuiet();
    s.endCanvasFrames();
    const QueueStagingTelemetry now = s.staging;
    s.stagingLastFrame = {now.bytesStaged - s.stagingAtFrameEnd.bytesStaged,
                          now.bytesUploaded - s.stagingAtFrameEnd.bytesUploaded,
                          now.pageUploads - s.stagingAtFrameEnd.pageUploads,
                          now.bufferCopies - s.stagingAtFrameEnd.bufferCopies};
    s.stagingAtFrameEnd = now;
    s.uniformRunsLastFrame = s.uniformRuns - s.uniformRunsAtFrameEnd;
    s.uniformRunsAtFrameEnd = s.uniformRuns;
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        sibling->endFrame();
    }
}

void GuestGpuSession::Impl::fenceFrame() {
    if (!usableDevice() || dawnSubmits == submitsAtLastFence) {
        return;
    }
    submitsAtLastFence = dawnSubmits;
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    frameFences.push_back(wgpuQueueOnSubmittedWorkDone(queue(), info));
    if (!unfinishedSince) {
        unfinishedSince = std::chrono::steady_clock::now();
    }
    // A game that submits outside animation frames is never held; its fences stay few.
    while (frameFences.size() > 8) {
        frameFences.pop_front();
    }
}

std::size_t GuestGpuSession::Impl::framesInFlight(std::size_t limit, std::chrono::steady_clock::time_point until) {
    const wgpu::Instance instance = host.instance();
    if (!usableDevice() || !instance) {
        frameFences.clear();
        return 0;
    }
    const std::chrono::nanoseconds frameHoldLimit = rhi::gpuWaitBound(rhi::GpuWait::gpuFrameLetThrough);
    const std::chrono::nanoseconds frameSlice = rhi::gpuWaitBound(rhi::GpuWait::gpuFrameSlice);
    bool pumped = false;
    while (!frameFences.empty()) {
        const auto now = std::chrono::steady_clock::now();
        // Waits only while at the limit, in short slices with the library pumped
        // between them, so that work it holds for its next tick reaches the GPU.
        std::uint64_t slice = 0;
        if (limit != 0 && frameFences.size() >= limit && now < until) {
            slice = static_cast<std::uint64_t>(
                std::min<std::chrono::nanoseconds>(until - now, frameSlice).count());
        }
        WGPUFutureWaitInfo wait{frameFences.front(), WGPU_FALSE};
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance.get(), 1, &wait, slice);
        if (status == WGPUWaitStatus_Success && wait.completed) {
            frameFences.pop_front();
            unfinishedSince = frameFences.empty() ? std::nullopt : std::optional(std::chrono::steady_clock::now());
            continue;
        }
        if ((status != WGPUWaitStatus_Success && status != WGPUWaitStatus_TimedOut) || slice == 0) {
            break;
        }
        host.processEvents();
        pumped = true;
    }
    if (pumped) {
        retireDoneImagePins();
    }
    // Work that has held the oldest frame this long is GPU work outlasting frames (an endless
    // shader, until the deadline loses the device): the page's animation frames go on, one each
    // such period, so that the work they add stays bounded.
    const auto now = std::chrono::steady_clock::now();
    if (unfinishedSince && now - *unfinishedSince > frameHoldLimit &&
        now - heldFrameReleasedAt >= frameHoldLimit) {
        heldFrameReleasedAt = now;
        return 0;
    }
    return frameFences.size();
}

std::size_t GuestGpuSession::awaitFramesInFlight(std::size_t limit, std::chrono::nanoseconds wait) {
    Impl& s = *impl_;
    std::size_t most = s.framesInFlight(limit, std::chrono::steady_clock::now() + wait);
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        most = std::max(most, sibling->awaitFramesInFlight(limit, wait));
    }
    return most;
}

std::size_t GuestGpuSession::retiredDeviceCountForTesting() const noexcept { return impl_->retiredDevices.size(); }

} // namespace tovarin::webgpu
