/*
 * Creates, loses and recovers the GPU device behind a guest session, and hands out the adapter
 * that leads to it. A device request registers an async operation, passes its job to one
 * process-wide worker thread and gets the answer back through a mutex-guarded mailbox, which
 * watchDeviceRequest empties before the operation's task publishes the device or reports the
 * failure. The session's state decides which calls go through, and deviceGeneration separates
 * reports of an earlier device from those of the current one. A loss clears the session's
 * resources, and recovery waits until outstanding callbacks have drained before it raises the
 * generation.
 */
#include "GuestGpuSessionImpl.h"

#include "os/Switches.h"
#include "rhi/GpuWaitBounds.h"
#include "tovarin/js_runtime/Realm.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;
using js_runtime::Realm;

namespace {

// Shares its code with an ordinary failed request. A caller tells the used-up adapter apart by the
// extra true at the end of the result.
constexpr auto kStatusConsumed = static_cast<std::uint32_t>(rhi::kDeviceRequestFailed);
constexpr auto kStatusEnded = static_cast<std::uint32_t>(rhi::kDeviceRequestCancelled);
constexpr std::string_view kEndedDuring = "Guest GPU session ended during device creation";

// A device nobody claims is destroyed, never leaked; its queue outlives it like any other.
void discard(std::unique_ptr<rhi::RenderDevice>& device) {
    // A null pointer is accepted, so callers can pass a result that carries no device or one whose
    // device was already moved out.
    if (device) {
        // This needs the device still alive, so it comes before destroy().
        retainQueuePastScheduledHandlers(device.get());
        device->destroy();
        device.reset();
    }
}

// Maps the switch to a mode: "1" and "all" give 1, "main" gives 2, and anything else, unset
// included, gives 0. Mode 0 makes publishDevice hide the timestamp feature from the guest, and
// mode 2 makes beginComputePass drop a compute pass's timestamp writes.
std::uint8_t timestampModeFromEnvironment() {
    const char* value = ::os::readSwitch("TOVARIN_GUEST_TIMESTAMPS");
    const std::string_view mode = value != nullptr ? value : "";
    if (mode == "1" || mode == "all") {
        return 1;
    }
    return mode == "main" ? 2 : 0;
}

bool lists(const std::vector<wgpu::FeatureName>& features, wgpu::FeatureName feature) {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

// The process's one thread that asks the library for devices, one at a time as the frame thread
// did: a burst of requests makes no burst of threads in the driver, and the driver's allocations
// reuse one thread's memory. Started at the first request and never joined (a driver that does not
// answer keeps it, and the requests behind it fail at their bounds).
struct DeviceMaker {
    // Guards jobs and started. The worker holds it only while taking a job off the queue, not
    // while running one.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
};

void postDeviceRequest(std::function<void()> job) {
    // Allocated once and not deleted, because the detached thread may still be waiting on these
    // members while static objects are destroyed at process exit.
    static auto* maker = new DeviceMaker;
    {
        const std::lock_guard lock(maker->mutex);
        maker->jobs.push_back(std::move(job));
        // Tested and set under the lock, so two first requests arriving together start one thread
        // between them.
        if (!maker->started) {
            maker->started = true;
            std::thread([] {
                (void)pthread_setname_np(pthread_self(), "gpudevice");
                for (;;) {
                    std::function<void()> next;
                    {
                        std::unique_lock lock(maker->mutex);
                        // The predicate covers spurious wakeups and a job queued before the thread
                        // first waits, whose notification nobody would have heard.
                        maker->wake.wait(lock, [] { return !maker->jobs.empty(); });
                        next = std::move(maker->jobs.front());
                        maker->jobs.pop_front();
                    }
                    // Runs after the lock's scope has closed, so further requests can be queued
                    // while the driver is busy. The function object dies at the end of the turn,
                    // and with it whatever the job captured.
                    next();
                }
            }).detach();
        }
    }
    maker->wake.notify_one();
}

// A device costs about 10.6 MB of the process's private memory on the software driver (41 and 21
// devices kept: 545 and 332 MB resident). 96 of them fill the 1 GiB a realm's WebGL contexts are
// budgeted; the count is the process's, as the driver's memory is.
constexpr std::int64_t kGuestDeviceBudget = 96;

// Counts charges rather than finished devices: requestDevice takes its charge before the job is
// posted, so requests still in flight use up the budget too.
std::atomic<std::int64_t>& liveGuestDevices() {
    static std::atomic<std::int64_t> live{0};
    return live;
}

// A one-shot value: the next job swaps it for 0 as it reads it, so a single request is delayed.
std::atomic<std::int64_t>& deviceRequestDelay() {
    static std::atomic<std::int64_t> delay{0};
    return delay;
}

} // namespace

// Covers a payload whose task never ran. After publishDevice has moved the device out, the pointer
// is null and nothing happens.
Impl::DeviceRequestPayload::~DeviceRequestPayload() { discard(device); }

// Takes one place in the process-wide budget, or reports that none is left. A charge already held
// answers true without counting twice.
bool Impl::DeviceCharge::take() {
    if (held_) {
        return true;
    }
    std::int64_t live = liveGuestDevices().load();
    do {
        // A failed exchange writes the current count into live, so the limit is tested again on
        // each turn. With 95 live and two sessions racing, one moves the count to 96, and the
        // other reads 96 and is refused.
        if (live >= kGuestDeviceBudget) {
            return false;
        }
    } while (!liveGuestDevices().compare_exchange_weak(live, live + 1));
    held_ = true;
    return true;
}

// Can be called repeatedly: the timeout, the refusal task and the loss may all release the same
// charge, and only the first call lowers the count.
void Impl::DeviceCharge::release() noexcept {
    if (held_) {
        held_ = false;
        liveGuestDevices().fetch_sub(1);
    }
}

std::int64_t GuestGpuSession::liveGuestDeviceCount() noexcept {
    return liveGuestDevices().load();
}
std::int64_t GuestGpuSession::guestDeviceBudget() noexcept {
    return kGuestDeviceBudget;
}

// A request the process cannot meet answers a device that is already lost: calls on it reach the
// realm's ended device, and its `lost` settles with the reason "unknown".
void Impl::answerLostDevice(const std::string&) {
    if (!*realmEndedDevice) {
        *realmEndedDevice = endedStandIn(host);
    }
    // Slots 3 and 4 are the reserved places of the device and its queue, the same ones
    // publishDevice makes live.
    makeReservedLive(3, InterfaceTag::Device);
    makeReservedLive(4, InterfaceTag::Queue);
    state = GuestGpuSessionState::Active;
}

// Must follow answerLostDevice, which fills realmEndedDevice. No native device exists here, so
// handleDeviceLoss leaves endedDevice alone and it has to be set afterwards.
void Impl::loseAnsweredDevice(std::string message) {
    handleDeviceLoss(WGPUDeviceLostReason_Unknown, std::move(message), false);
    endedDevice = *realmEndedDevice;
}

void GuestGpuSession::setDeviceRequestDelayForTesting(std::chrono::nanoseconds delay) noexcept {
    deviceRequestDelay().store(delay.count() > 0 ? delay.count() : 0);
}

void GuestGpuSession::requestAdapter(bool forceFallbackAdapter,
                                     std::function<void(Realm&, NativeObjectToken)> completion) {
    if (!completion) {
        throw std::invalid_argument("Guest adapter completion is required");
    }
    Impl& s = *impl_;
    if (s.state == GuestGpuSessionState::DeviceLost && s.destroyLoss) {
        // The guest destroyed its device and asks again: recover in place.
        const wgpu::Device compositor = s.compositorDevice;
        // prepareRecovery clears compositorDevice, hence the copy taken before it. While it
        // returns false, for instance because native callbacks are still owed, the same request is
        // posted again as a deferred task until the recovery goes through.
        if (!prepareRecovery()) {
            (void)s.completionPort.postDeferred(
                s.realmGeneration, [weak = s.self, forceFallbackAdapter, completion](Realm&) {
                    if (auto session = weak.lock()) {
                        session->requestAdapter(forceFallbackAdapter, completion);
                    }
                });
            return;
        }
        if (!attachCompositorDevice(compositor)) {
            completion(s.realm, NativeObjectToken{});
            return;
        }
    }
    // These states answer at once, inside the call, with an empty token. The ordinary answer
    // further down arrives later, through deferAsync.
    switch (s.state) {
    case GuestGpuSessionState::DeviceLost:
    case GuestGpuSessionState::RecoveryPrepared:
    case GuestGpuSessionState::TearingDown:
    case GuestGpuSessionState::TornDown:
        completion(s.realm, NativeObjectToken{});
        return;
    default:
        break;
    }
    // Asking for a fallback adapter is refused unless the host's own adapter is one, since there
    // is no second adapter to offer.
    const bool refused = forceFallbackAdapter && !s.host.adapterCapabilities().fallbackAdapter;
    const NativeObjectToken token = refused ? NativeObjectToken{} : adapterToken();
    s.deferAsync([completion, token](Realm& realm) { completion(realm, token); },
                 [completion](Realm& realm) { completion(realm, NativeObjectToken{}); });
}

void GuestGpuSession::requestDevice(rhi::DeviceRequest request,
                                    std::function<void(Realm&, GuestDeviceRequestResult)> completion) {
    if (!completion) {
        throw std::invalid_argument("Guest device completion is required");
    }
    Impl& s = *impl_;
    // Tested before any field changes, so a request in one of these states leaves the session as
    // it was.
    switch (s.state) {
    case GuestGpuSessionState::DeviceLost:
    case GuestGpuSessionState::RecoveryPrepared:
    case GuestGpuSessionState::TearingDown:
    case GuestGpuSessionState::TornDown:
        completion(s.realm, GuestDeviceRequestResult{kStatusEnded, {}, "Guest GPU session is not ready for device creation"});
        return;
    default:
        break;
    }
    // Builds the answer for a request cut short by the end of the session. The text is copied into
    // a string because the closure can run long after the caller's view has gone.
    const auto ended = [completion](std::string_view message) {
        return [completion, text = std::string(message)](Realm& realm) {
            completion(realm, GuestDeviceRequestResult{kStatusEnded, {}, text});
        };
    };
    // An adapter gives one device. The flag stays set after a success, and the refusal task below
    // clears it so that the guest can try again.
    if (s.deviceRequested) {
        s.deferAsync(
            [completion](Realm& realm) {
                completion(realm, GuestDeviceRequestResult{kStatusConsumed, {},
                                                           "This adapter has already been used to request a device", true});
            },
            ended(kEndedDuring));
        return;
    }
    s.deviceRequested = true;
    s.state = GuestGpuSessionState::DeviceRequested;
    // Both labels are copied now because the request is moved into the job later. The device label
    // also goes into the loss diagnostic.
    s.deviceLabel = request.label;
    s.queueLabel = request.defaultQueueLabel;
    const rhi::AdapterCapabilities& adapter = s.host.adapterCapabilities();
    // Read before the host adds the feature on its own account. In the other order the flag would
    // be true for guests that never asked, and publishDevice could not tell which of them may see
    // the feature.
    s.guestRequestedTimestamps = lists(request.requiredFeatures, WGPUFeatureName_TimestampQuery);
    if (!s.guestRequestedTimestamps && adapter.hasFeature(WGPUFeatureName_TimestampQuery)) {
        request.requiredFeatures.push_back(WGPUFeatureName_TimestampQuery);
    }
    // Requested whenever the adapter has it and the guest did not list it already, so the list
    // gets no duplicate. publishDevice keeps it out of the features the guest sees.
    if (adapter.hasFeature(WGPUFeatureName_ImplicitDeviceSynchronization) &&
        !lists(request.requiredFeatures, WGPUFeatureName_ImplicitDeviceSynchronization)) {
        request.requiredFeatures.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
    }
    using Payload = std::shared_ptr<Impl::DeviceRequestPayload>;
    auto operation = s.makeAsync<Payload>(
        "requestDevice", ended(kEndedDuring),
        std::function<Impl::Task(Payload)>([weak = s.self, completion](Payload payload) {
            return Impl::Task([weak, completion, payload](Realm& realm) {
                auto session = weak.lock();
                if (!session) {
                    return;
                }
                Impl& impl = session->impl();
                // The session may have been lost or torn down while the answer was on its way. The
                // device then has no owner, so it is destroyed and its charge given back.
                if (impl.state != GuestGpuSessionState::DeviceRequested) {
                    discard(payload->device);
                    impl.deviceCharge.release();
                    completion(realm, GuestDeviceRequestResult{
                                          kStatusEnded, {}, "Guest GPU session ended before device creation completed"});
                    return;
                }
                if (payload->overBudget) {
                    // Lost before the page hears of it: script that runs as the promise settles
                    // finds it lost.
                    impl.answerLostDevice(payload->message);
                    // The token is taken between the two calls, while the session counts as
                    // active. The result carries status 0, so the guest receives a device, one
                    // that is already lost.
                    const js_runtime::NativeObjectToken token = session->deviceToken();
                    impl.loseAnsweredDevice(payload->message);
                    completion(realm, GuestDeviceRequestResult{0, token, payload->message});
                    return;
                }
                // A zero status without a device counts as a failure too, so publishDevice can
                // rely on a non-null pointer.
                if (payload->status != 0 || !payload->device) {
                    impl.deviceCharge.release();
                    impl.state = GuestGpuSessionState::NoDevice;
                    impl.deviceRequested = false; // a refused request leaves the adapter usable
                    completion(realm, GuestDeviceRequestResult{static_cast<std::uint32_t>(payload->status), {},
                                                               payload->message});
                    return;
                }
                // Publishing makes the reserved device slot live, so it goes before deviceToken().
                impl.publishDevice(std::move(payload->device));
                completion(realm, GuestDeviceRequestResult{0, session->deviceToken(), payload->message});
            });
        }));
    if (!s.registerAsync(operation, nullptr)) {
        operation.reset();
    }
    // Taken before the job is posted. Over budget, the worker is not involved at all: a payload
    // marked overBudget completes the operation directly.
    if (!s.deviceCharge.take()) {
        spdlog::warn("[WebGPU] {} guest devices are live, the most the process makes: the request answers a "
                     "lost device",
                     kGuestDeviceBudget);
        auto payload = std::make_shared<Impl::DeviceRequestPayload>();
        payload->overBudget = true;
        payload->message =
            fmt::format("The process already has {} devices, the most it makes", kGuestDeviceBudget);
        if (operation && !s.completeAsync(operation, payload)) {
            operation.reset();
        }
        return;
    }
    if (s.slots.size() < Impl::kInitialCapacity) {
        // An adapter's session takes the table a device's objects need (1.6 MB, so not for a device
        // answered lost); tokens are indices, so the move leaves them valid.
        s.slots.resize(Impl::kInitialCapacity);
    }
    // The device is made inside the request's call: its answer goes to the mailbox at once, which
    // the next event pump reads.
    request.answerAtOnce = true;
    // Copied into both callbacks. If a device of generation 4 reports an error after recovery has
    // moved on to 5, the comparison fails and the report is dropped.
    const std::uint64_t generation = s.deviceGeneration;
    rhi::DeviceErrorCallbacks callbacks;
    callbacks.onUncapturedError = [weak = s.self, generation](wgpu::ErrorType type, wgpu::StringView text) {
        auto session = weak.lock();
        if (!session) {
            return;
        }
        // The text is turned into a string here, as the library's view lasts only for the
        // callback. The generation is compared inside the deferred task, because a recovery can
        // happen between the two.
        session->impl().deferAsync(
            [weak, generation, type, message = rhi::toString(text)](Realm&) {
                auto alive = weak.lock();
                if (alive && alive->impl().deviceGeneration == generation) {
                    alive->impl().emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::UncapturedError, type,
                                                                   WGPUDeviceLostReason_Unknown, message, ""});
                }
            },
            nullptr);
    };
    callbacks.onDeviceLost = [weak = s.self, generation](wgpu::DeviceLostReason reason, wgpu::StringView text) {
        // A device that was never made is the refused request's answer, not a loss.
        if (reason == WGPUDeviceLostReason_FailedCreation) {
            return;
        }
        if (auto session = weak.lock()) {
            session->impl().enqueueDeviceLoss(generation, reason, rhi::toString(text));
        }
    };
    // Shared by the session and the job, so either may let go first. A job that answers after the
    // time limit still has somewhere to put its device.
    auto mailbox = std::make_shared<Impl::DeviceRequestMailbox>();
    s.deviceMailbox = mailbox;
    s.deviceOperation = operation;
    // The limit in watchDeviceRequest counts from here, so time spent queued behind other jobs is
    // included.
    s.deviceRequestStart = Impl::steadyNanoseconds();
    // The job owns what it uses: the host's context, the request, and the mailbox.
    struct Job {
        std::shared_ptr<rhi::detail::GpuHostContext> context;
        rhi::DeviceRequest request;
        rhi::DeviceErrorCallbacks callbacks;
    };
    // std::function needs a copyable callable, so the job's state sits behind a shared pointer.
    // The worker then moves the members out of it.
    auto job = std::make_shared<Job>(Job{s.host.context(), std::move(request), std::move(callbacks)});
    postDeviceRequest([job, mailbox] {
        if (const std::int64_t delay = deviceRequestDelay().exchange(0); delay > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(delay));
        }
        // The answer is handed over once the library's call has returned, so that the library does
        // nothing more on this thread for the device once its session uses it.
        const auto handOver = [](Impl::DeviceRequestMailbox& box) {
            // Called with the mailbox locked, from both the callback and the code after the
            // library call; whichever comes second makes the answer visible. The reset is needed
            // because a moved-from optional still holds a value.
            if (box.early && box.returned) {
                box.result = std::move(box.early);
                box.early.reset();
            }
        };
        {
            // The host's context goes with this scope, before the answer is handed over: the
            // session's last share then ends it on the page's thread, not on this one.
            const rhi::GpuHost host(std::move(job->context));
            host.requestDevice(
                std::move(job->request), std::move(job->callbacks),
                [mailbox, handOver](rhi::DeviceRequestResult result) {
                    {
                        const std::lock_guard lock(mailbox->mutex);
                        mailbox->early = std::move(result);
                        handOver(*mailbox);
                    }
                    // Waking the waiter before the answer is handed over does no harm: its
                    // predicate looks at result, not at early.
                    mailbox->answered.notify_all();
                },
                nullptr);
        }
        {
            const std::lock_guard lock(mailbox->mutex);
            mailbox->returned = true;
            handOver(*mailbox);
        }
        mailbox->answered.notify_all();
    });
    {
        // Holds the page's thread for a limited time so that a quick driver is answered within
        // this call. Running out of this time is not a failure: the mailbox stays with the session
        // and a later watchDeviceRequest looks again.
        std::unique_lock lock(mailbox->mutex);
        (void)mailbox->answered.wait_until(lock, rhi::gpuWaitDeadline(rhi::GpuWait::guestDeviceRequestHold),
                                           [&] { return mailbox->result.has_value(); });
    }
    s.watchDeviceRequest();
}

// Destroys a device that nobody collected, in whichever of the two places it was left. The last
// holder of the mailbox, session or job, triggers this.
Impl::DeviceRequestMailbox::~DeviceRequestMailbox() {
    for (std::optional<rhi::DeviceRequestResult>* left : {&result, &early}) {
        if (*left) {
            discard((*left)->device);
        }
    }
}

// Polls for the worker's answer without blocking on it, and turns either the answer or an expired
// limit into the operation's payload. It can be called at any time, since without a pending
// mailbox it only tidies up late ones.
void Impl::watchDeviceRequest() {
    const auto take = [](DeviceRequestMailbox& mailbox) {
        const std::lock_guard lock(mailbox.mutex);
        std::optional<rhi::DeviceRequestResult> result = std::move(mailbox.result);
        // Moving from an optional leaves it engaged, so without the reset the same answer would be
        // found a second time.
        mailbox.result.reset();
        return result;
    };
    // Requests that were given up earlier may still produce a device. It is destroyed on arrival
    // and its mailbox dropped, while mailboxes without an answer stay for the next call.
    std::erase_if(lateDeviceRequests, [&](const std::shared_ptr<DeviceRequestMailbox>& mailbox) {
        std::optional<rhi::DeviceRequestResult> late = take(*mailbox);
        if (late) {
            discard(late->device);
        }
        return late.has_value();
    });
    if (!deviceMailbox) {
        return;
    }
    std::optional<rhi::DeviceRequestResult> result = take(*deviceMailbox);
    const std::chrono::nanoseconds bound = rhi::gpuWaitBound(rhi::GpuWait::guestDeviceRequest);
    // An answer that is present wins even when the limit has passed. Without one, the request
    // fails only once the elapsed time exceeds the limit.
    if (!result && steadyNanoseconds() - deviceRequestStart <= bound.count()) {
        return;
    }
    auto payload = std::make_shared<DeviceRequestPayload>();
    if (result) {
        payload->status = result->status;
        payload->device = std::move(result->device);
        payload->message = std::move(result->message);
    } else {
        const double seconds = std::chrono::duration<double>(bound).count();
        spdlog::error("[WebGPU] the driver did not make a device within {:g} s: the request fails and its "
                      "thread is left",
                      seconds);
        payload->status = rhi::kDeviceRequestFailed;
        payload->message = fmt::format("The device was not made within {:g} s", seconds);
        deviceCharge.release();
        rhi::noteThreadLeftInDriver();
        // Kept so that a device arriving later is found and destroyed by the sweep at the top of
        // this method.
        lateDeviceRequests.push_back(deviceMailbox);
    }
    // The mailbox and operation leave the session before completion, so a request made afterwards
    // starts with empty fields.
    deviceMailbox.reset();
    const auto operation = std::move(deviceOperation);
    deviceOperation.reset();
    // An operation that no longer accepts its payload will not run the task, so the device is
    // destroyed here.
    if (!completeAsync(operation, payload)) {
        discard(payload->device);
    }
}

// Installs a new device as the session's current one: reads its features and limits, makes the
// device and queue slots live and turns the session active. The pointer must not be null.
void Impl::publishDevice(std::unique_ptr<rhi::RenderDevice> device) {
    discard(guestDevice);
    endedDevice = nullptr;
    guestDevice = std::move(device);
    const WGPUDevice native = guestDevice->getWGPUDevice().get();
    WGPUSupportedFeatures supported = WGPU_SUPPORTED_FEATURES_INIT;
    wgpuDeviceGetFeatures(native, &supported);
    // Copied before the library's array is freed on the next line.
    deviceFeatures.assign(supported.features, supported.features + supported.featureCount);
    wgpuSupportedFeaturesFreeMembers(supported);
    std::sort(deviceFeatures.begin(), deviceFeatures.end());
    timestampMode = timestampModeFromEnvironment();
    const char* census = ::os::readSwitch("TOVARIN_GUEST_TIMESTAMPS_CENSUS");
    passCensus = census != nullptr && std::string_view(census) == "1";
    guestDeviceFeatures.clear();
    for (const wgpu::FeatureName feature : deviceFeatures) {
        // Hides what the host added for itself. Timestamps are listed only if the guest asked and
        // the mode is not 0: with the switch unset, a guest that asked still does not see the
        // feature.
        if (feature == WGPUFeatureName_ImplicitDeviceSynchronization ||
            (feature == WGPUFeatureName_TimestampQuery && !(guestRequestedTimestamps && timestampMode != 0))) {
            continue;
        }
        guestDeviceFeatures.push_back(feature);
    }
    deviceLimits = WGPU_LIMITS_INIT;
    deviceStageLimits = WGPU_COMPATIBILITY_MODE_LIMITS_INIT;
    deviceLimits.nextInChain = &deviceStageLimits.chain;
    if (wgpuDeviceGetLimits(native, &deviceLimits) == WGPUStatus_Success) {
        const auto fill = [](std::uint32_t& value, std::uint32_t from) {
            // Fills in stage limits the driver left undefined. If the general limit is 8 storage
            // buffers per stage and the vertex limit is undefined, it becomes 8, while a reported
            // 0 stays 0.
            if (value == WGPU_LIMIT_U32_UNDEFINED) {
                value = from;
            }
        };
        fill(deviceStageLimits.maxStorageBuffersInVertexStage, deviceLimits.maxStorageBuffersPerShaderStage);
        fill(deviceStageLimits.maxStorageBuffersInFragmentStage, deviceLimits.maxStorageBuffersPerShaderStage);
        fill(deviceStageLimits.maxStorageTexturesInVertexStage, deviceLimits.maxStorageTexturesPerShaderStage);
        fill(deviceStageLimits.maxStorageTexturesInFragmentStage, deviceLimits.maxStorageTexturesPerShaderStage);
    } else {
        spdlog::error("Guest device limits query failed; publishing adapter limits instead");
        deviceLimits = host.adapterCapabilities().limits;
        deviceStageLimits = host.adapterCapabilities().compatibilityLimits;
    }
    deviceLimits.nextInChain = nullptr; // the chain pointed into this object only for the query
    makeReservedLive(3, InterfaceTag::Device);
    makeReservedLive(4, InterfaceTag::Queue);
    state = GuestGpuSessionState::Active;
    // Covers a timer that was wanted before there was a device to create it on.
    if (frameTimerWanted && !frameTimer.initialised) {
        initialiseFrameGpuTimer();
    }
}

// Moves a loss report into a realm task and checks the generation there, so a report about a
// replaced device cannot end its successor.
void Impl::enqueueDeviceLoss(std::uint64_t generation, wgpu::DeviceLostReason reason, std::string message) {
    deferAsync(
        [weak = self, generation, reason, message](Realm&) {
            auto session = weak.lock();
            if (session && session->impl().deviceGeneration == generation) {
                session->impl().handleDeviceLoss(reason, message, false);
            }
        },
        nullptr);
}

// Ends the current device whatever the cause. Pending work is flushed first, then the state
// changes, async operations finish, resources go, the native device is given up and the diagnostic
// is sent. With retireDevice the native device waits in retiredDevices instead of being ended
// here.
void Impl::handleDeviceLoss(wgpu::DeviceLostReason reason, std::string message, bool retireDevice,
                            bool pageWorkPastDeadline) {
    // A second report is ignored, so a guest's destroy() followed by the library's own loss
    // callback gives one diagnostic.
    if (state == GuestGpuSessionState::TornDown || state == GuestGpuSessionState::DeviceLost) {
        return;
    }
    // Read before the state changes and guestDevice is emptied. It later decides whether the
    // native device is ended properly or just dropped.
    const bool valid = usableDevice();
    if (valid) {
        retainQueuePastScheduledHandlers(guestDevice.get());
    }
    if (tapeActive()) {
        drainTapeIfPending();
        dispatchBindingBoundary(BindingBoundary::Invalidate);
    }
    enqueueFrameStart();
    flush("deviceLoss");
    releaseStaging();
    retainedPool.clear();
    freeRetained.clear();
    state = GuestGpuSessionState::DeviceLost;
    // Remembered for requestAdapter, which recovers in place only after a loss the guest caused
    // itself.
    destroyLoss = reason == WGPUDeviceLostReason_Destroyed;
    const std::optional<std::uint64_t> previous = lossCancellationGeneration;
    if (!destroyLoss) {
        lossCancellationGeneration = deviceGeneration;
    }
    drainTapeIfPending();
    // The bypass depth and the previous cancellation generation are restored on both ways out, so
    // an exception leaves neither changed.
    setBypassDepth(1);
    try {
        finishAsyncOwned(true);
    } catch (...) {
        setBypassDepth(-1);
        lossCancellationGeneration = previous;
        throw;
    }
    setBypassDepth(-1);
    lossCancellationGeneration = previous;
    terminateResources(false, message, true, true);
    uniformPages.clear();
    endImagePins(false);
    frameFences.clear();
    unfinishedSince.reset();
    oversizedModules.clear();
    if (guestDevice && abandonNativeDevice) {
        // Left to its compile: calls after the loss reach an ended device of their own.
        if (!*realmEndedDevice) {
            *realmEndedDevice = endedStandIn(host);
        }
        endedDevice = *realmEndedDevice;
        abandonDevice(std::move(guestDevice));
    } else if (guestDevice) {
        // The realm's first lost device becomes the one that later calls reach, and following
        // losses reuse it.
        if (!*realmEndedDevice) {
            *realmEndedDevice = guestDevice->getWGPUDevice();
        }
        endedDevice = *realmEndedDevice;
        if (valid && retireDevice) {
            retiredDevices.push_back(std::move(guestDevice));
        } else if (valid) {
            endNativeDevice(std::move(guestDevice), pageWorkPastDeadline);
        } else {
            guestDevice.reset();
        }
    }
    // Does nothing when no charge is held, as for a device answered lost because the budget was
    // full.
    deviceCharge.release();
    deviceFeatures.clear();
    guestDeviceFeatures.clear();
    deviceLimits = WGPU_LIMITS_INIT;
    deviceStageLimits = WGPU_COMPATIBILITY_MODE_LIMITS_INIT;
    // Ends the reserved slots from 2 up, the device at 3 and the queue at 4 among them. Slots 0
    // and 1 survive the loss.
    for (std::uint32_t index = 2; index < kFirstOrdinarySlot; ++index) {
        endReserved(index);
    }
    emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::DeviceLost, WGPUErrorType_NoError, reason,
                                     std::move(message), deviceLabel, pageWorkPastDeadline});
}

// Works in two passes, so the queues of all retired devices are retained before the first of those
// devices is ended.
void Impl::destroyRetiredDevices() {
    if (retiredDevices.empty()) {
        return;
    }
    for (const auto& device : retiredDevices) {
        retainQueuePastScheduledHandlers(device.get());
    }
    for (auto& device : retiredDevices) {
        endNativeDevice(std::move(device));
    }
    retiredDevices.clear();
}

// Does nothing unless the session has a device to lose, so a repeated destroy() is harmless. The
// native device is retired here and ended later by destroyRetiredDevices.
void GuestGpuSession::destroyDevice() {
    Impl& s = *impl_;
    if (s.state == GuestGpuSessionState::Active || s.state == GuestGpuSessionState::LossForced) {
        s.handleDeviceLoss(WGPUDeviceLostReason_Destroyed, "GPUDevice.destroy() called", true);
    }
}

void GuestGpuSession::beginRecoveryLoss() {
    Impl& s = *impl_;
    // Cleared even if the device is already lost, so a guest that destroyed its device earlier no
    // longer recovers on its own through requestAdapter while the host is recovering.
    s.destroyLoss = false;
    switch (s.state) {
    case GuestGpuSessionState::DeviceLost:
    case GuestGpuSessionState::RecoveryPrepared:
    case GuestGpuSessionState::TearingDown:
    case GuestGpuSessionState::TornDown:
        break;
    default:
        s.handleDeviceLoss(WGPUDeviceLostReason_Unknown, "Host graphics device recovery", false);
    }
    // The realm's later devices are on the same host device: they are lost with it.
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        sibling->beginRecoveryLoss();
    }
}

void GuestGpuSession::induceLossForTesting(wgpu::DeviceLostReason reason, std::string_view message) {
    Impl& s = *impl_;
    s.flush("deviceLoss");
    if (s.usableDevice()) {
        // Set before the loss is forced. destroyDevice accepts this state, so the guest can still
        // destroy the device before the loss report is handled.
        s.state = GuestGpuSessionState::LossForced;
        wgpuDeviceForceLoss(s.device(), reason, WGPUStringView{message.data(), message.size()});
    }
}

// The generation is captured now, so calling the returned function after a recovery imitates a
// stale report, which enqueueDeviceLoss drops.
std::function<void()> GuestGpuSession::deviceLossNotificationForTesting() {
    return [weak = impl_->self, generation = impl_->deviceGeneration] {
        if (auto session = weak.lock()) {
            session->impl().enqueueDeviceLoss(generation, WGPUDeviceLostReason_Unknown, "delayed old-generation loss");
        }
    };
}

bool GuestGpuSession::prepareRecovery() {
    Impl& s = *impl_;
    // Every session of the realm is ready before the recovery goes on; a later session that never
    // had a device holds nothing to recover.
    bool siblingsReady = true;
    // The loop goes on after a sibling that is not ready, so one call moves every sibling forward.
    // The session's own recovery is the left operand below, so it runs whatever the siblings
    // answered.
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        const GuestGpuSessionState state = sibling->state();
        if (state != GuestGpuSessionState::NoDevice && state != GuestGpuSessionState::TornDown &&
            !sibling->prepareRecovery()) {
            siblingsReady = false;
        }
    }
    return prepareOwnRecovery() && siblingsReady;
}

// Returns true once this session can take a new device. It can be repeated: a prepared session
// answers true at once, and a false answer leaves the generation alone for the next attempt.
bool GuestGpuSession::prepareOwnRecovery() {
    Impl& s = *impl_;
    if (s.state == GuestGpuSessionState::RecoveryPrepared) {
        return true;
    }
    if (s.state != GuestGpuSessionState::DeviceLost) {
        return false;
    }
    if (s.tapeActive()) {
        s.drainTapeIfPending();
        s.dispatchBindingBoundary(BindingBoundary::Invalidate);
    }
    s.drainTapeIfPending();
    s.setBypassDepth(1);
    s.finishAsyncOwned(true);
    s.setBypassDepth(-1);
    // Callbacks still owed belong to the old generation, so recovery waits for both counts to
    // reach zero.
    if (s.dawnCallbacksOwed.load() != 0 || s.pendingHostCompletionCount.load() != 0) {
        return false;
    }
    // From here on, reports carrying the old generation are dropped.
    ++s.deviceGeneration;
    s.resetGpuTimers();
    s.endedDevice = nullptr;
    s.freeHint = Impl::kFirstOrdinarySlot;
    // A caller that wants to attach the same compositor device again has to copy it beforehand, as
    // requestAdapter does.
    s.compositorDevice = nullptr;
    s.state = GuestGpuSessionState::RecoveryPrepared;
    return true;
}


} // namespace tovarin::webgpu
