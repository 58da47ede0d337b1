#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/Realm.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace tovarin::webgpu {

namespace {

std::atomic<std::uint64_t> nextSessionId{1};

constexpr std::string_view kNotActive = "Guest WebGPU device is not active";

} // namespace

GuestGpuSession::Impl::Impl(rhi::GpuHost& gpuHost, js_runtime::Realm& guestRealm, wgpu::Device compositor,
                            DiagnosticSink diagnosticSink)
    : host(gpuHost), realm(guestRealm), completionPort(guestRealm.completionPort()),
      realmGeneration(guestRealm.generation()), sessionId(nextSessionId.fetch_add(1)),
      compositorDevice(std::move(compositor)), sink(std::move(diagnosticSink)), slots(kInitialCapacity) {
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
    // Encoded work is flushed first once submission batching exists.
    if (usableDevice()) {
        wgpuDeviceInjectError(guestDevice->getWGPUDevice().get(), WGPUErrorType_Validation,
                              WGPUStringView{message.data(), message.size()});
        return;
    }
    emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::Validation, WGPUErrorType_Validation,
                                     WGPUDeviceLostReason_Unknown, std::string(message), std::string(label)});
}

void GuestGpuSession::Impl::teardown(std::string_view reason, bool emitDiagnostics) {
    if (state == GuestGpuSessionState::TearingDown || state == GuestGpuSessionState::TornDown) {
        return;
    }
    state = GuestGpuSessionState::TearingDown;
    if (emitDiagnostics) {
        emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::Teardown, WGPUErrorType_NoError,
                                         WGPUDeviceLostReason_Unknown, std::string(reason), deviceLabel});
    }
    finishAsyncOwned(true);
    terminateResources(true, reason, emitDiagnostics, false);
    for (std::uint32_t index = 1; index < kFirstOrdinarySlot; ++index) {
        endReserved(index);
    }
    if (guestDevice) {
        guestDevice->destroy();
    }
    state = GuestGpuSessionState::TornDown;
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

GuestGpuSession::~GuestGpuSession() {
    if (!impl_->realm.ownsCurrentThread()) {
        std::abort(); // the table belongs to the realm's thread: no safe way on from here
    }
    impl_->teardown("guest session destroyed", false);
}

std::uint64_t GuestGpuSession::id() const noexcept { return impl_->sessionId; }
GuestGpuSessionState GuestGpuSession::state() const noexcept { return impl_->state; }
bool GuestGpuSession::deviceRequested() const noexcept { return impl_->deviceRequested; }
std::uint64_t GuestGpuSession::deviceGeneration() const noexcept { return impl_->deviceGeneration; }
std::optional<std::uint64_t> GuestGpuSession::lossCancellationGeneration() const noexcept {
    return impl_->lossCancellationGeneration;
}
const rhi::AdapterCapabilities& GuestGpuSession::adapterCapabilities() const {
    return impl_->host.adapterCapabilities();
}
std::span<const wgpu::FeatureName> GuestGpuSession::deviceFeatures() const noexcept { return impl_->deviceFeatures; }
std::span<const wgpu::FeatureName> GuestGpuSession::guestDeviceFeatures() const noexcept {
    return impl_->guestDeviceFeatures;
}
const wgpu::Limits& GuestGpuSession::deviceLimits() const {
    if (!impl_->guestDevice) {
        throw std::logic_error(std::string(kNotActive));
    }
    return impl_->deviceLimits;
}
const wgpu::CompatibilityModeLimits& GuestGpuSession::deviceStageLimits() const {
    if (!impl_->guestDevice) {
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
    ++eventPumps_;
    impl_->collectWrappers();
    impl_->host.processEvents();
}

} // namespace tovarin::webgpu
