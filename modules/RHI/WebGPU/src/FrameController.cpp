#include "rhi/FrameController.h"

#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"

#include <chrono>
#include <cstring>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace rhi {
namespace {

void noWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}

} // namespace

std::optional<std::uint8_t> FrameController::parseFramesInFlight(const char* text) {
    if (text && std::strlen(text) == 1) {
        if (text[0] == '3') {
            return 3;
        }
        if (text[0] == '0' || text[0] == '1') {
            return std::nullopt;
        }
    }
    return 2;
}

FrameController::Config FrameController::pipelined(std::uint8_t framesInFlight) {
    return Config{framesInFlight, false, true, true};
}

FrameController::FrameController(RenderDevice& device, Swapchain& swapchain, const Config& config)
    : device_(&device), swapchain_(&swapchain), waitBeforePresent_(config.waitBeforePresent),
      pipelined_(config.pipelined), retireAfterSubmit_(config.retireAfterSubmit) {
    if (config.framesInFlight == 0) {
        throw std::invalid_argument("A frame controller needs at least one frame in flight");
    }
    frameIndex_ = FrameIndex(config.framesInFlight);
    try {
        _create(config.framesInFlight);
    } catch (...) {
        slots_.clear();
        throw;
    }
}

FrameController::~FrameController() {
    if (device_) {
        _destroy();
    }
    slots_.clear();
}

FrameController::FrameController(FrameController&& other) noexcept : FrameController() {
    *this = std::move(other);
}

FrameController& FrameController::operator=(FrameController&& other) noexcept {
    if (this != &other) {
        if (device_) {
            _destroy();
        }
        slots_.clear();
        std::swap(device_, other.device_);
        std::swap(swapchain_, other.swapchain_);
        std::swap(waitBeforePresent_, other.waitBeforePresent_);
        std::swap(pipelined_, other.pipelined_);
        std::swap(retireAfterSubmit_, other.retireAfterSubmit_);
        std::swap(slots_, other.slots_);
        std::swap(frameIndex_, other.frameIndex_);
        std::swap(presentations_, other.presentations_);
        std::swap(submissions_, other.submissions_);
        std::swap(retired_, other.retired_);
    }
    return *this;
}

FrameController::operator bool() const {
    return swapchain_ && static_cast<bool>(*swapchain_) && !slots_.empty();
}

bool FrameController::deviceLost() const {
    return !device_ || device_->isDeviceLost();
}

void FrameController::_create(std::uint8_t count) {
    slots_.reserve(slots_.size() + count);
    for (std::uint8_t i = 0; i < count; ++i) {
        slots_.push_back(FrameSlot{device_->createCommandBuffer(), wgpu::Future{0}});
    }
}

// Waits for every outstanding submission, then drops the slots and the device and swapchain.
void FrameController::_destroy() noexcept {
    for (FrameSlot& slot : slots_) {
        // The wait pumps the instance, which runs whatever callbacks are due; one that throws must not
        // end teardown (or the process).
        try {
            _waitForSubmittedWork(slot.future);
        } catch (const std::exception& e) {
            slot.future.id = 0;
            spdlog::warn("Frame controller teardown | callback_error={}", e.what());
        } catch (...) {
            slot.future.id = 0;
            spdlog::warn("Frame controller teardown | callback_error=unknown");
        }
    }
    slots_.clear();
    device_ = nullptr;
    swapchain_ = nullptr;
}

void FrameController::_waitForSubmittedWork(wgpu::Future& future) {
    if (future.id == 0) {
        return;
    }
    if (deviceLost()) {
        future.id = 0;
        return;
    }
    const wgpu::Instance instance = device_->getWGPUInstance();
    const auto result = detail::waitForFuture(instance, future, gpuWaitBound(GpuWait::frameSlotWork),
                                              [this] { return deviceLost(); });
    if (result == detail::FutureWaitResult::Completed) {
        ++retired_;
    } else if (result == detail::FutureWaitResult::TimedOut && device_->getContext() != nullptr) {
        detail::loseDeviceAfterWait(*device_->getContext(), GpuWait::frameSlotWork);
    }
    future.id = 0;
}

bool FrameController::_retireIfComplete(wgpu::Future& future) {
    if (future.id == 0) {
        return true;
    }
    if (detail::waitForFuture(device_->getWGPUInstance(), future, std::chrono::nanoseconds(0), {}) !=
        detail::FutureWaitResult::Completed) {
        return false;
    }
    future.id = 0;
    ++retired_;
    return true;
}

void FrameController::_pollRetiredSlots() {
    for (FrameSlot& slot : slots_) {
        (void)_retireIfComplete(slot.future);
    }
}

CommandBuffer* FrameController::beginFrame() {
    if (slots_.empty() || deviceLost()) {
        return nullptr;
    }
    FrameSlot& slot = slots_[frameIndex_.getCurrentIndex()];
    _waitForSubmittedWork(slot.future);
    if (deviceLost()) {
        return nullptr;
    }
    slot.commandBuffer.reset();
    if (!swapchain_ || !swapchain_->acquireNextImage()) {
        return nullptr;
    }
    slot.commandBuffer.begin();
    return &slot.commandBuffer;
}

std::pair<std::uint8_t, Texture*> FrameController::getCurrentTarget() {
    Texture* image = nullptr;
    if (swapchain_ && !swapchain_->getBuffers().empty()) {
        image = &swapchain_->getCurrentBuffer();
    }
    return {frameIndex_.getCurrentIndex(), image};
}

FrameController& FrameController::endFrame() {
    FrameSlot& slot = slots_.at(frameIndex_.getCurrentIndex());
    device_->execute(slot.commandBuffer, false);
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = noWorkDone;
    const wgpu::Queue queue = device_->getWGPUQueue();
    slot.future = wgpuQueueOnSubmittedWorkDone(queue.get(), callback);
    ++submissions_;
    if (retireAfterSubmit_) {
        _pollRetiredSlots();
    }
    return *this;
}

bool FrameController::_presentSurface() {
    if (deviceLost()) {
        return false;
    }
    const bool presented = device_->present(*swapchain_);
    if (presented) {
        ++presentations_;
    }
    ++frameIndex_;
    return presented;
}

void FrameController::_recoverPresent(bool log) {
    if (deviceLost()) {
        return;
    }
    if (log) {
        spdlog::warn("Surface present failed; recreating the swapchain.");
    }
    swapchain_->recreate();
}

bool FrameController::present() {
    if (slots_.empty()) {
        return false;
    }
    if (waitBeforePresent_) {
        _waitForSubmittedWork(slots_[frameIndex_.getCurrentIndex()].future);
    }
    if (_presentSurface()) {
        return true;
    }
    _recoverPresent(true);
    return false;
}

std::optional<bool> FrameController::presentGuarded(const PresentGuard& guard) {
    if (waitBeforePresent_ && !slots_.empty()) {
        _waitForSubmittedWork(slots_[frameIndex_.getCurrentIndex()].future);
    }
    if (!guard) {
        throw std::bad_function_call();
    }
    const std::optional<bool> result = guard([this] { return _presentSurface(); });
    if ((!result || !*result) && !deviceLost()) {
        _recoverPresent(result.has_value());
    }
    return result;
}

void FrameController::setPresentDamage(std::optional<Rect2D> changed) {
    if (swapchain_) {
        swapchain_->setPresentDamage(changed);
    }
}

bool FrameController::nextSlotReady() {
    if (!device_ || slots_.empty() || deviceLost()) {
        return false;
    }
    return _retireIfComplete(slots_[frameIndex_.getCurrentIndex()].future);
}

void FrameController::recreate() {
    if (swapchain_) {
        swapchain_->recreate();
    }
}

void FrameController::releaseGpuResources() noexcept {
    if (device_) {
        _destroy();
    }
    frameIndex_ = FrameIndex(0);
}

void FrameController::attachGpuDevice(RenderDevice& device, Swapchain& swapchain, const Config& config) {
    if (config.framesInFlight == 0) {
        throw std::invalid_argument("A frame controller needs at least one frame in flight");
    }
    device_ = &device;
    swapchain_ = &swapchain;
    waitBeforePresent_ = config.waitBeforePresent;
    pipelined_ = config.pipelined;
    retireAfterSubmit_ = config.retireAfterSubmit;
    frameIndex_ = FrameIndex(config.framesInFlight);
    _create(config.framesInFlight);
}

} // namespace rhi
