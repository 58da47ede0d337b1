#include "GuestGpuSessionImpl.h"
#include "WgslInlining.h"

#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"

#include "tovarin/js_runtime/Realm.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;
using js_runtime::Realm;

namespace {

constexpr std::uint64_t kSlowNs = 33'000'000;
constexpr std::int64_t kWindowNs = 30'000'000'000;
constexpr std::uint32_t kLinesPerWindow = 32;
constexpr std::size_t kLabelBytes = 120;

// Where each kind's counters start in the preparation telemetry.
constexpr std::size_t kRenderCounters = 2;
constexpr std::size_t kComputeCounters = 10;
enum Counter : std::size_t { Sync = 0, SyncNs, Async, AsyncCompleted, AsyncFailures, AsyncPending, AsyncNs, AsyncMaxNs };

void reportSlowSynchronousPipeline(Impl::SlowPipelineWarnings& warnings, std::string_view kind, std::string_view label,
                                   std::uint64_t elapsedNs) {
    const std::optional<std::string> text = slowSynchronousPipelineWarning(kind, label, elapsedNs);
    if (!text) {
        return;
    }
    const std::lock_guard lock(warnings.mutex);
    const std::int64_t now = Impl::steadyNanoseconds();
    if (warnings.loggedInWindow != 0 && now - warnings.windowStart < kWindowNs) {
        if (warnings.loggedInWindow >= kLinesPerWindow) {
            ++warnings.suppressed;
            return;
        }
        ++warnings.loggedInWindow;
    } else {
        if (warnings.suppressed != 0) {
            spdlog::warn("slow synchronous pipeline creation | {} more in the previous {} s not logged",
                         warnings.suppressed, kWindowNs / 1'000'000'000);
        }
        warnings.windowStart = now;
        warnings.suppressed = 0;
        warnings.loggedInWindow = 1;
    }
    SPDLOG_WARN("{}", *text);
}

// The two kinds differ only in these.
template <typename P> struct Kind;
template <> struct Kind<wgpu::ComputePipeline> {
    using Descriptor = WGPUComputePipelineDescriptor;
    using Result = ComputePipelineAsyncResult;
    static constexpr InterfaceTag tag = InterfaceTag::ComputePipeline;
    static constexpr std::size_t counters = kComputeCounters;
    static constexpr std::string_view word = "compute";
    static constexpr std::string_view operation = "createComputePipelineAsync";
    static constexpr const char* missing = "Compute pipeline completion is required";
    static constexpr std::string_view cancelled = "Compute pipeline creation was cancelled by guest teardown";
    static std::uint32_t topology(const Descriptor&) { return 0; }
    static std::array<WGPUShaderModule, 2> modules(const Descriptor& d) { return {d.compute.module, nullptr}; }
    static WGPUComputePipeline create(WGPUDevice device, const Descriptor& d) {
        return wgpuDeviceCreateComputePipeline(device, &d);
    }
    template <typename Info>
    static WGPUFuture createAsync(WGPUDevice device, const Descriptor& d, Info info) {
        return wgpuDeviceCreateComputePipelineAsync(device, &d, info);
    }
    using CallbackInfo = WGPUCreateComputePipelineAsyncCallbackInfo;
    static CallbackInfo callbackInfo() { return WGPU_CREATE_COMPUTE_PIPELINE_ASYNC_CALLBACK_INFO_INIT; }
};
template <> struct Kind<wgpu::RenderPipeline> {
    using Descriptor = WGPURenderPipelineDescriptor;
    using Result = RenderPipelineAsyncResult;
    static constexpr InterfaceTag tag = InterfaceTag::RenderPipeline;
    static constexpr std::size_t counters = kRenderCounters;
    static constexpr std::string_view word = "render";
    static constexpr std::string_view operation = "createRenderPipelineAsync";
    static constexpr const char* missing = "Render pipeline completion is required";
    static constexpr std::string_view cancelled = "Render pipeline creation was cancelled by guest teardown";
    static std::uint32_t topology(const Descriptor& d) { return static_cast<std::uint32_t>(d.primitive.topology); }
    static std::array<WGPUShaderModule, 2> modules(const Descriptor& d) {
        return {d.vertex.module, d.fragment != nullptr ? d.fragment->module : nullptr};
    }
    static WGPURenderPipeline create(WGPUDevice device, const Descriptor& d) {
        return wgpuDeviceCreateRenderPipeline(device, &d);
    }
    template <typename Info>
    static WGPUFuture createAsync(WGPUDevice device, const Descriptor& d, Info info) {
        return wgpuDeviceCreateRenderPipelineAsync(device, &d, info);
    }
    using CallbackInfo = WGPUCreateRenderPipelineAsyncCallbackInfo;
    static CallbackInfo callbackInfo() { return WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT; }
};

template <typename P> struct AsyncPayload {
    WGPUCreatePipelineAsyncStatus status{};
    P pipeline;
    std::string label;
    std::string message;
};

template <typename P> struct AsyncCallbackState {
    std::weak_ptr<GuestGpuSession> session;
    std::shared_ptr<Impl::PendingAsyncOperation<std::shared_ptr<AsyncPayload<P>>>> operation;
    std::int64_t start = 0;
    std::string label;
    WGPUDevice device = nullptr;
};

void raiseMax(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
    std::uint64_t seen = maximum.load();
    while (seen < value && !maximum.compare_exchange_weak(seen, value)) {
    }
}

template <typename P>
NativeObjectToken allocatePipeline(Impl& s, P pipeline, std::string label, std::uint32_t topology,
                                   std::vector<Impl::DynamicBindings> groups) {
    Impl::PipelineRecord<P> record;
    record.handle = std::move(pipeline);
    record.label = std::move(label);
    record.topology = topology;
    record.groupDynamicBindings = std::move(groups);
    return s.tokenFor(s.allocateSlot(Kind<P>::tag, std::move(record)));
}

// A module that makes more calls once inlined than a compile may take is refused here, before the
// driver's compiler inlines them: a validation error, and a pipeline that is not usable.
template <typename P> std::optional<std::string> oversizedRefusal(Impl& s, const typename Kind<P>::Descriptor& d) {
    for (WGPUShaderModule module : Kind<P>::modules(d)) {
        const auto found = module == nullptr ? s.oversizedModules.end() : s.oversizedModules.find(module);
        if (found != s.oversizedModules.end()) {
            return fmt::format("Shader module makes {} function calls once inlined, more than the {} a pipeline "
                               "may compile (while creating a {} pipeline)",
                               found->second.second, kMaxInlinedShaderCalls, Kind<P>::word);
        }
    }
    return std::nullopt;
}

// What the library's worker answered a synchronous creation, in memory the callback shares.
template <typename P> struct SyncCreation {
    WGPUCreatePipelineAsyncStatus status{};
    P pipeline;
    std::string message;
    WGPUDevice device = nullptr;
};

// A synchronous creation: the driver's compile runs on the library's worker thread, never inside
// a call that holds the device, and this thread waits for it with the compile's deadline. Past
// it (or when the realm is ending) the device is lost and left to the compile; the answer is a
// pipeline that is not usable. Refusals answer as the library's synchronous creation does.
template <typename P> P compileWithDeadline(Impl& s, const typename Kind<P>::Descriptor& descriptor) {
    using K = Kind<P>;
    const wgpu::Instance instance = s.host.instance();
    if (!s.usableDevice() || !instance) {
        return P::acquire(K::create(s.device(), descriptor));
    }
    rhi::detail::CallbackShare<SyncCreation<P>> share;
    typename K::CallbackInfo info = K::callbackInfo();
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUCreatePipelineAsyncStatus status, typename P::CType pipeline,
                       WGPUStringView message, void* userdata, void*) {
        const std::shared_ptr<SyncCreation<P>> made =
            rhi::detail::CallbackShare<SyncCreation<P>>::take(userdata);
        endDriverCompile(made->device);
        made->status = status;
        made->pipeline = P::acquire(pipeline);
        made->message = rhi::toString(message);
    };
    share->device = s.device();
    beginDriverCompile(share->device);
    info.userdata1 = share.userdata();
    const WGPUFuture future = [&] {
        const CompileThreadName naming(s.compileThreadName);
        return K::createAsync(s.device(), descriptor, info);
    }();
    Realm& realm = s.realm;
    // The page's task is held meanwhile: the wait ends well before its script watchdog would.
    const std::chrono::nanoseconds bound =
        std::min(s.pipelineCompileDeadline(), rhi::gpuWaitBound(rhi::GpuWait::gpuPipelineCompileSync));
    switch (rhi::detail::waitForFuture(instance, future, bound, [&realm] {
        return realm.terminationRequested() || processStopRequested();
    })) {
    case rhi::detail::FutureWaitResult::Completed:
        break;
    case rhi::detail::FutureWaitResult::Failed:
        spdlog::error("[WebGPU] the wait for a {} pipeline's compile was refused", K::word);
        [[fallthrough]];
    case rhi::detail::FutureWaitResult::TimedOut:
    case rhi::detail::FutureWaitResult::Abandoned:
        s.loseDeviceToStuckCompile(bound);
        return P{};
    }
    if (share->status == WGPUCreatePipelineAsyncStatus_Success) {
        return std::move(share->pipeline);
    }
    if (share->status == WGPUCreatePipelineAsyncStatus_InternalError) {
        wgpuDeviceInjectError(s.device(), WGPUErrorType_Internal,
                              WGPUStringView{share->message.data(), share->message.size()});
        return P{};
    }
    // Refused before any compile: the library's own synchronous answer, with its error.
    return P::acquire(K::create(s.device(), descriptor));
}

template <typename P>
NativeObjectToken createSync(Impl& s, const typename Kind<P>::Descriptor& descriptor, std::string label) {
    if (!s.creationDevice(label)) {
        return {};
    }
    if (const std::optional<std::string> refusal = oversizedRefusal<P>(s, descriptor)) {
        s.validation(*refusal, label);
        return allocatePipeline(s, P{}, std::move(label), 0, {});
    }
    const std::int64_t t0 = Impl::steadyNanoseconds();
    P pipeline = compileWithDeadline<P>(s, descriptor);
    if (!pipeline) {
        return allocatePipeline(s, P{}, std::move(label), 0, {});
    }
    const auto elapsed = static_cast<std::uint64_t>(Impl::steadyNanoseconds() - t0);
    s.preparation.values[Kind<P>::counters + Sync].fetch_add(1);
    s.preparation.values[Kind<P>::counters + SyncNs].fetch_add(elapsed);
    reportSlowSynchronousPipeline(s.slowPipelines, Kind<P>::word, label, elapsed);
    return allocatePipeline(s, std::move(pipeline), std::move(label), Kind<P>::topology(descriptor),
                            s.layoutDynamicBindings(descriptor.layout));
}

template <typename P>
void createAsync(Impl& s, const typename Kind<P>::Descriptor& descriptor, std::string label,
                 std::function<void(Realm&, typename Kind<P>::Result)> completion) {
    using K = Kind<P>;
    using Result = typename K::Result;
    using Payload = std::shared_ptr<AsyncPayload<P>>;
    if (!completion) {
        throw std::invalid_argument(K::missing);
    }
    auto& counters = s.preparation.values;
    counters[K::counters + Async].fetch_add(1);
    counters[K::counters + AsyncPending].fetch_add(1);
    const std::int64_t start = Impl::steadyNanoseconds();
    const std::uint32_t topology = K::topology(descriptor);
    std::vector<Impl::DynamicBindings> groups = s.layoutDynamicBindings(descriptor.layout);
    auto operation = s.makeAsync<Payload>(
        K::operation,
        [completion](Realm& realm) {
            completion(realm, Result{WGPUCreatePipelineAsyncStatus_CallbackCancelled, {}, std::string(K::cancelled)});
        },
        std::function<Impl::Task(Payload)>([weak = s.self, completion, topology, groups](Payload payload) {
            return Impl::Task([weak, completion, topology, groups, payload](Realm& realm) {
                Result result{payload->status, {}, payload->message};
                auto session = weak.lock();
                if (payload->status == WGPUCreatePipelineAsyncStatus_Success && payload->pipeline && session) {
                    result.pipeline = allocatePipeline(session->impl(), std::move(payload->pipeline), payload->label,
                                                       topology, groups);
                }
                completion(realm, std::move(result));
            });
        }));
    // A lost device answers as a destroyed one does: a pipeline object that is not usable.
    Impl::Task afterLoss = [weak = s.self, completion, label](Realm& realm) {
        Result result{WGPUCreatePipelineAsyncStatus_Success, {}, ""};
        if (auto session = weak.lock()) {
            result.pipeline = allocatePipeline(session->impl(), P{}, label, 0, {});
        }
        completion(realm, std::move(result));
    };
    if (!s.registerAsync(operation, std::move(afterLoss))) {
        operation.reset();
    }
    if (s.device() == nullptr) {
        return;
    }
    if (std::optional<std::string> refusal = oversizedRefusal<P>(s, descriptor)) {
        counters[K::counters + AsyncCompleted].fetch_add(1);
        counters[K::counters + AsyncPending].fetch_sub(1);
        counters[K::counters + AsyncFailures].fetch_add(1);
        if (operation) {
            s.completeAsync(operation, std::make_shared<AsyncPayload<P>>(AsyncPayload<P>{
                                           WGPUCreatePipelineAsyncStatus_ValidationError, P{}, std::move(label),
                                           std::move(*refusal)}));
        }
        return;
    }
    typename K::CallbackInfo info = K::callbackInfo();
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUCreatePipelineAsyncStatus status, typename P::CType pipeline, WGPUStringView message,
                       void* context, void*) {
        std::unique_ptr<AsyncCallbackState<P>> state(static_cast<AsyncCallbackState<P>*>(context));
        endDriverCompile(state->device);
        P owned = P::acquire(pipeline);
        auto session = state->session.lock();
        if (!session) {
            return;
        }
        auto& values = session->impl().preparation.values;
        const auto elapsed = static_cast<std::uint64_t>(Impl::steadyNanoseconds() - state->start);
        values[K::counters + AsyncCompleted].fetch_add(1);
        values[K::counters + AsyncPending].fetch_sub(1);
        values[K::counters + AsyncNs].fetch_add(elapsed);
        raiseMax(values[K::counters + AsyncMaxNs], elapsed);
        if (status != WGPUCreatePipelineAsyncStatus_Success) {
            values[K::counters + AsyncFailures].fetch_add(1);
        }
        auto payload = std::make_shared<AsyncPayload<P>>(
            AsyncPayload<P>{status, std::move(owned), std::move(state->label), rhi::toString(message)});
        session->impl().completeAsync(state->operation, std::move(payload));
    };
    if (operation && s.usableDevice()) {
        s.compilingPipelines.emplace_back(start, operation);
    }
    beginDriverCompile(s.device());
    info.userdata1 =
        new AsyncCallbackState<P>{s.self, std::move(operation), start, std::move(label), s.device()};
    const CompileThreadName naming(s.compileThreadName);
    (void)K::createAsync(s.device(), descriptor, info);
}

} // namespace

std::optional<std::string> slowSynchronousPipelineWarning(std::string_view kind, std::string_view label,
                                                          std::uint64_t elapsedNs) {
    if (elapsedNs < kSlowNs) {
        return std::nullopt;
    }
    std::string text;
    if (label.empty()) {
        text = "<none>";
    } else {
        std::size_t n = std::min(label.size(), kLabelBytes);
        while (n < label.size() && n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0U) == 0x80U) {
            --n; // no character is split
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(label[i]);
            text += byte < 0x20 || byte == 0x7F ? '?' : label[i];
        }
        if (n < label.size()) {
            text += "...";
        }
    }
    return fmt::format("slow synchronous {} pipeline creation | label={} ms={:.1f}", kind, text,
                       static_cast<double>(elapsedNs) / 1'000'000.0);
}

NativeObjectToken GuestGpuSession::createComputePipeline(const WGPUComputePipelineDescriptor& descriptor,
                                                         std::string label) {
    return createSync<wgpu::ComputePipeline>(*impl_, descriptor, std::move(label));
}

NativeObjectToken GuestGpuSession::createRenderPipeline(const WGPURenderPipelineDescriptor& descriptor,
                                                        std::string label) {
    return createSync<wgpu::RenderPipeline>(*impl_, descriptor, std::move(label));
}

void GuestGpuSession::createComputePipelineAsync(const WGPUComputePipelineDescriptor& descriptor, std::string label,
                                                 std::function<void(Realm&, ComputePipelineAsyncResult)> completion) {
    createAsync<wgpu::ComputePipeline>(*impl_, descriptor, std::move(label), std::move(completion));
}

void GuestGpuSession::createRenderPipelineAsync(const WGPURenderPipelineDescriptor& descriptor, std::string label,
                                                std::function<void(Realm&, RenderPipelineAsyncResult)> completion) {
    createAsync<wgpu::RenderPipeline>(*impl_, descriptor, std::move(label), std::move(completion));
}

GuestPipelinePreparationTelemetry GuestGpuSession::pipelinePreparationTelemetry() const noexcept {
    const auto& v = impl_->preparation.values;
    return {v[0].load(),  v[1].load(),  v[2].load(),  v[3].load(),  v[4].load(),  v[5].load(),
            v[6].load(),  v[7].load(),  v[8].load(),  v[9].load(),  v[10].load(), v[11].load(),
            v[12].load(), v[13].load(), v[14].load(), v[15].load(), v[16].load(), v[17].load()};
}

} // namespace tovarin::webgpu
