// The per-realm WebGL binding: contexts over GL sessions and the script glue the generated
// interfaces leave to it (the lose-context methods and the drawing-buffer accessors).

#include "tovarin/webgl/WebGlBinding.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/ThreadedAngleDispatch.h"
#include "tovarin/webgl/generated/WebGlGenerated.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace tovarin::webgl {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;

std::shared_ptr<generated::GlesDispatch> createAngleDispatch(std::shared_ptr<GuestGlSession> session) {
    auto angle = std::make_shared<AngleDispatch>(session);
    if (session->commandQueue() != nullptr) {
        return std::make_shared<ThreadedAngleDispatch>(std::move(session), std::move(angle));
    }
    return angle;
}

WebGlBinding::WebGlBinding(js_runtime::Realm& realm)
    : realm_(realm), contexts_(std::make_shared<std::map<std::uint32_t, ContextResources>>()),
      generated_(std::make_unique<generated::WebGlGenerated>(realm)) {}

WebGlBinding::~WebGlBinding() {
    for (auto& [key, resources] : *contexts_) {
        if (resources.session->commandQueue() != nullptr) {
            resources.session->requestSourceCancellation();
        }
    }
    generated_.reset();
    contexts_->clear();
}

void WebGlBinding::install() { generated_->install(); }

std::uint32_t WebGlBinding::key(const ValueHandle& context) const {
    const auto token = realm_.nativeObjectToken(context);
    if (!token) {
        throw std::invalid_argument("Not a WebGL context object");
    }
    return token->slot;
}

ValueHandle WebGlBinding::createContext(std::shared_ptr<GuestGlSession> session, ValueHandle canvas) {
    auto angle = std::make_shared<AngleDispatch>(session, &realm_);
    std::shared_ptr<generated::GlesDispatch> dispatch;
    if (session->commandQueue() != nullptr) {
        dispatch = std::make_shared<ThreadedAngleDispatch>(session, std::move(angle), &realm_);
    } else {
        dispatch = std::move(angle);
    }
    ValueHandle context = generated_->createContext(dispatch, std::move(canvas));
    const std::uint32_t slot = key(context);

    // Drawing-buffer size and format, 0 once the context is lost.
    const auto resolve = generated_->dispatchResolver("WebGL2RenderingContext");
    const std::array<const char*, 3> names = {"drawingBufferWidth", "drawingBufferHeight", "drawingBufferFormat"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        ValueHandle getter = realm_.createFunction(
            names[i], 0,
            [resolve, weak = std::weak_ptr(contexts_), i](const CallFrame& frame) -> NativeValue {
                const std::shared_ptr<generated::GlesDispatch> held = resolve(frame.thisValue());
                const auto contexts = weak.lock();
                if (!held || !contexts || held->contextLostKnown()) {
                    return 0.0;
                }
                for (const auto& [key, resources] : *contexts) {
                    if (resources.dispatch == held) {
                        const GuestGlSession& s = *resources.session;
                        const std::uint32_t value = i == 0   ? s.drawingBufferWidth()
                                                    : i == 1 ? s.drawingBufferHeight()
                                                             : s.drawingBufferFormat();
                        return static_cast<double>(value);
                    }
                }
                return 0.0;
            });
        realm_.defineAccessorProperty(context, realm_.intern(names[i]), getter, {}, {true, true, false});
    }
    contexts_->emplace(slot, ContextResources{std::move(session), dispatch});

    // WEBGL_lose_context acts on the context through its own methods.
    const ValueHandle getExtension = realm_.property(context, "getExtension");
    const std::array<NativeValue, 1> name = {NativeValue(std::string("WEBGL_lose_context"))};
    const ValueHandle extension = realm_.callWithThis(getExtension, context, name);
    if (realm_.nativeObjectToken(extension)) {
        const auto resolveExtension = generated_->dispatchResolver("WEBGL_lose_context");
        for (const bool lose : {true, false}) {
            const char* method = lose ? "loseContext" : "restoreContext";
            ValueHandle function = realm_.createFunction(
                method, 0, [resolveExtension, lose](const CallFrame& frame) -> NativeValue {
                    const std::shared_ptr<generated::GlesDispatch> held = resolveExtension(frame.thisValue());
                    if (!held) {
                        return {};
                    }
                    try {
                        lose ? held->loseContext() : held->restoreContext();
                    } catch (...) {
                        if (!held->contextLostKnown()) {
                            throw;
                        }
                    }
                    return {};
                });
            realm_.defineDataProperty(extension, method, NativeValue(function), {true, true, true});
        }
    }
    return context;
}

void WebGlBinding::releaseContext(const ValueHandle& context) {
    generated_->releaseContext(context);
    if (const auto found = contexts_->find(key(context)); found != contexts_->end()) {
        if (const auto* threaded = dynamic_cast<const ThreadedAngleDispatch*>(found->second.dispatch.get())) {
            releasedWaits_ += threaded->waitedCalls();
        }
        contexts_->erase(found);
    }
}

void WebGlBinding::restoreContext(const ValueHandle& context) {
    const ContextResources& resources = contexts_->at(key(context));
    try {
        resources.dispatch->restoreContext();
    } catch (...) {
        if (!resources.session->isContextLost()) {
            throw;
        }
    }
}

std::shared_ptr<generated::GlesDispatch> WebGlBinding::dispatch(const ValueHandle& context) const {
    const auto found = contexts_->find(key(context));
    return found == contexts_->end() ? nullptr : found->second.dispatch;
}

MemoryTelemetry WebGlBinding::guestGpuMemoryTelemetry() const {
    MemoryTelemetry total;
    for (const auto& [key, resources] : *contexts_) {
        if (!resources.session->isContextLost()) {
            MemoryTelemetry figures;
            if (auto* threaded = dynamic_cast<ThreadedAngleDispatch*>(resources.dispatch.get())) {
                figures = threaded->publishedMemory();
            } else if (auto* angle = dynamic_cast<AngleDispatch*>(resources.dispatch.get())) {
                figures = angle->memoryTelemetry();
            }
            total.bufferBytes += figures.bufferBytes;
            total.textureBytes += figures.textureBytes;
        }
        total.textureBytes += resources.session->drawingBufferBytes();
    }
    return total;
}

std::uint64_t WebGlBinding::retainedObjectCount() const {
    std::uint64_t count = generated_->retainedObjectCount();
    for (const auto& [key, resources] : *contexts_) {
        count += resources.dispatch->retainedObjectCount();
    }
    return count;
}

std::uint64_t WebGlBinding::waitedCalls() const {
    std::uint64_t count = releasedWaits_;
    for (const auto& [key, resources] : *contexts_) {
        if (const auto* threaded = dynamic_cast<const ThreadedAngleDispatch*>(resources.dispatch.get())) {
            count += threaded->waitedCalls();
        }
    }
    return count;
}

} // namespace tovarin::webgl
