#include "tovarin/webgpu/WebGpuBinding.h"

#include "BindingState.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <stdexcept>

namespace tovarin::webgpu {

WebGpuBinding::WebGpuBinding(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session)
    : session_(session) {
    if (!session) {
        throw std::invalid_argument("WebGPU binding requires a guest GPU session");
    }
    state_ = std::make_shared<State>(realm, std::move(session));
    state_->owner = this;
    state_->installGenerated();
}

WebGpuBinding::~WebGpuBinding() {
    // The session's own end tears it down; the handlers go inert now.
    if (state_) {
        state_->owner = nullptr;
    }
    if (state_ && !state_->tornDown) {
        state_->tornDown = true;
        session_->setDiagnosticListener({});
    }
}

js_runtime::ValueHandle WebGpuBinding::install(const js_runtime::ValueHandle& target) { return state_->install(target); }

void WebGpuBinding::teardown(std::string_view reason) { state_->teardown(reason); }

void WebGpuBinding::useEvents(const js_runtime::ValueHandle& internals) { state_->useEvents(internals); }

js_runtime::ValueHandle WebGpuBinding::createCanvasContext(const js_runtime::ValueHandle& canvas, std::uint32_t width,
                                                           std::uint32_t height) {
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
    ++framesEnded_;
}

void WebGpuBinding::recordOperation(std::string_view name, std::uint64_t bytes) {
    ++operationCalls_;
    for (WebGpuOperationTelemetry& operation : operations_) {
        if (operation.name == name) {
            ++operation.calls;
            operation.bytes += bytes;
            return;
        }
    }
    operations_.push_back({std::string(name), 1, bytes});
}

} // namespace tovarin::webgpu
