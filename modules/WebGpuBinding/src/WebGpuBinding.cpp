#include "tovarin/webgpu/WebGpuBinding.h"

#include "BindingState.h"
#include "CommandTape.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <stdexcept>

namespace tovarin::webgpu {

WebGpuBinding::WebGpuBinding(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session,
                             WebGpuBindingOptions options)
    : session_(session) {
    if (!session) {
        throw std::invalid_argument("WebGPU binding requires a guest GPU session");
    }
    state_ = std::make_shared<State>(realm, std::move(session), options);
    state_->owner = this;
    state_->initialize();
}

WebGpuBinding::~WebGpuBinding() {
    // The session's own end tears it down; the handlers go inert now.
    if (state_) {
        state_->owner = nullptr;
    }
    if (state_ && !state_->tornDown) {
        state_->tornDown = true;
        for (const auto& entry : state_->deviceSessions) {
            entry->session->setDiagnosticListener({});
        }
    }
    // What is still recorded goes to the session; the script records nothing from now on.
    if (state_) {
        state_->drainTape();
        (void)state_->resetTape(true);
        for (const auto& entry : state_->deviceSessions) {
            entry->session->setBindingBarrier(nullptr, {});
        }
    }
}

js_runtime::ValueHandle WebGpuBinding::install(const js_runtime::ValueHandle& target) { return state_->install(target); }

void WebGpuBinding::teardown(std::string_view reason) { state_->teardown(reason); }

void WebGpuBinding::useEvents(const js_runtime::ValueHandle& internals) { state_->useEvents(internals); }

js_runtime::ValueHandle WebGpuBinding::createCanvasContext(const js_runtime::ValueHandle& canvas, std::uint32_t width,
                                                           std::uint32_t height) {
    if (!state_->buildSurfaceOnce()) {
        throw std::logic_error("WebGPU binding is torn down");
    }
    const js_runtime::NativeObjectToken token = session_->createCanvasContext({width, height});
    state_->canvasElements[token.slot] = canvas;
    return state_->wrap(token);
}

js_runtime::NativeObjectToken WebGpuBinding::canvasContextToken(const js_runtime::ValueHandle& context) const {
    const std::optional<js_runtime::NativeObjectToken> token = state_->realm.nativeObjectToken(context);
    return token && token->tag == static_cast<std::uint32_t>(InterfaceTag::CanvasContext) ? *token
                                                                                           : js_runtime::NativeObjectToken{};
}

void WebGpuBinding::updateCanvasExtent(const js_runtime::ValueHandle& context, std::uint32_t width,
                                       std::uint32_t height) {
    session_->updateCanvasExtent(canvasContextToken(context), {width, height});
}

void WebGpuBinding::endFrame() {
    session_->endFrame();
    state_->releaseUnreachableSessions();
    ++framesEnded_;
}

std::size_t WebGpuBinding::deviceSessionCount() const { return state_->deviceSessions.size(); }

std::uint64_t WebGpuBinding::liveObjectCount() const {
    std::uint64_t live = 0;
    for (const auto& entry : state_->deviceSessions) {
        live += entry->session->liveObjectCount();
    }
    return live;
}

std::vector<WebGpuOperationTelemetry> WebGpuBinding::telemetry() const {
    std::vector<WebGpuOperationTelemetry> rows = operationTelemetry();
    state_->appendTapeTelemetry(rows);
    return rows;
}

void WebGpuBinding::loadTapeBatch(std::span<const double> ops, std::function<void()> hook) {
    state_->loadTapeBatch(ops, std::move(hook));
}

bool WebGpuBinding::tapeInstalled() const { return state_->tapeArena != nullptr; }

BindingTapeControl* WebGpuBinding::tapeControlForTesting() const {
    return state_->tapeArena ? &state_->tapeArena->memory->control : nullptr;
}

js_runtime::ValueHandle WebGpuBinding::tapeIdFunctionForTesting() const { return state_->tapeIdFunction; }

void WebGpuBinding::recordOperation(std::string_view name, std::uint64_t bytes) {
    state_->record(operationId(name), bytes);
}

std::vector<WebGpuOperationTelemetry> WebGpuBinding::operationTelemetry() const {
    std::vector<WebGpuOperationTelemetry> rows;
    const std::span<const char* const> surfaces = generated::operationSurfaces();
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (state_->operationCalls[i] != 0 || state_->operationBytes[i] != 0) {
            rows.push_back({surfaces[i], state_->operationCalls[i], state_->operationBytes[i]});
        }
    }
    return rows;
}

std::uint64_t WebGpuBinding::operationCallCount() const { return state_->totalCalls; }

} // namespace tovarin::webgpu
