/*
 * Starts the session's error-scope, queue-completion, buffer-map and shader-message requests and
 * turns each outcome into a task that later calls the caller's callback with a realm. A request
 * that can't be issued goes to deferAsync with three prepared answers: ordinary, cancelled and
 * after loss. Otherwise an operation is made and registered with its cancelled and after-loss
 * answers, and the library gets a heap context holding that operation. When the library calls
 * back, the context looks the session up weakly and passes the result to completeAsync. The
 * callback check comes before any operation exists, so a missing callback throws and leaves
 * nothing pending.
 */
#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;
using js_runtime::Realm;

namespace {

template <typename R> using Callback = std::function<void(Realm&, R)>;

// Binds a result to the callback without calling it. The task owns copies of both, so it can run
// long after the requesting call has returned.
template <typename R> Impl::Task answer(const Callback<R>& callback, R result) {
    return [callback, result = std::move(result)](Realm& realm) { callback(realm, result); };
}

// What the library callback needs: the session, weakly, and the operation.
template <typename T> struct CallbackContext {
    std::weak_ptr<GuestGpuSession> session;
    std::shared_ptr<Impl::PendingAsyncOperation<T>> operation;
    static void complete(void* context, T result) {
        // Takes back ownership of the context allocated at the request, so it is freed even when
        // the session has gone and the result is dropped. Each context may therefore be completed
        // once only.
        std::unique_ptr<CallbackContext> self(static_cast<CallbackContext*>(context));
        if (auto session = self->session.lock()) {
            session->impl().completeAsync(self->operation, std::move(result));
        }
    }
};

template <typename T, typename R>
std::shared_ptr<Impl::PendingAsyncOperation<T>> registerRequest(Impl& s, std::string_view label, Callback<R> callback,
                                                                R cancelled, R afterLoss) {
    auto operation = s.makeAsync<T>(label, answer(callback, std::move(cancelled)),
                                    std::function<Impl::Task(T)>([callback](T result) {
                                        return answer(callback, std::move(result));
                                    }));
    // A refused registration yields an empty operation. The callers here don't stop on it: they
    // still issue the library request, with a context whose operation is null.
    if (!s.registerAsync(operation, answer(callback, std::move(afterLoss)))) {
        operation.reset();
    }
    return operation;
}

// Answers of a destroyed device, which a lost one gives too.
const PopErrorScopeResult kScopeAfterLoss{WGPUPopErrorScopeStatus_Success, WGPUErrorType_NoError, ""};
// Success here makes the queue promise resolve rather than reject when the device goes, while the
// map answer below uses Aborted and so ends in an AbortError.
const QueueWorkDoneResult kWorkAfterLoss{WGPUQueueWorkDoneStatus_Success, ""};
const MapAsyncResult kMapAfterLoss{WGPUMapAsyncStatus_Aborted, "GPUBuffer mapping was aborted because the device was lost"};

const PopErrorScopeResult kScopeCancelled{WGPUPopErrorScopeStatus_CallbackCancelled, WGPUErrorType_NoError,
                                          "GPU error scope was cancelled by guest teardown"};
const QueueWorkDoneResult kWorkCancelled{WGPUQueueWorkDoneStatus_CallbackCancelled,
                                         "GPUQueue work was cancelled by guest teardown"};
const MapAsyncResult kMapCancelled{WGPUMapAsyncStatus_Aborted, "GPUBuffer mapping was cancelled by guest teardown"};

} // namespace

void GuestGpuSession::pushErrorScope(WGPUErrorFilter filter) {
    impl_->flush("pushErrorScope");
    // Without a usable device the push is dropped silently, since the method has no callback
    // through which to answer.
    if (impl_->usableDevice()) {
        wgpuDevicePushErrorScope(impl_->guestDevice->getWGPUDevice().get(), filter);
    }
}

void GuestGpuSession::popErrorScope(Callback<PopErrorScopeResult> callback) {
    impl_->flush("popErrorScope");
    if (!callback) {
        throw std::invalid_argument("Error-scope completion is required");
    }
    Impl& s = *impl_;
    if (!s.usableDevice()) {
        // The request still has to be answered, so all three outcomes are prepared here: the
        // ordinary error, the teardown answer and the answer after a loss.
        s.deferAsync(answer(callback, PopErrorScopeResult{WGPUPopErrorScopeStatus_Error, WGPUErrorType_NoError,
                                                          "GPUDevice is not active"}),
                     answer(callback, kScopeCancelled), answer(callback, kScopeAfterLoss));
        return;
    }
    auto operation = registerRequest<PopErrorScopeResult>(s, "popErrorScope", callback, kScopeCancelled, kScopeAfterLoss);
    WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    // In this mode the library delivers the callback while its events are being processed or
    // waited on, not at an arbitrary moment on some other thread.
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    // The lambda captures nothing because it must convert to a plain C function pointer;
    // everything it needs travels through userdata1.
    info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* context, void*) {
        CallbackContext<PopErrorScopeResult>::complete(context, PopErrorScopeResult{status, type, rhi::toString(message)});
    };
    info.userdata1 = new CallbackContext<PopErrorScopeResult>{s.self, std::move(operation)};
    (void)wgpuDevicePopErrorScope(s.guestDevice->getWGPUDevice().get(), info);
}

void GuestGpuSession::onSubmittedWorkDone(NativeObjectToken queue, Callback<QueueWorkDoneResult> callback) {
    impl_->flush("onSubmittedWorkDone");
    if (!callback) {
        throw std::invalid_argument("Queue completion is required");
    }
    Impl& s = *impl_;
    // The empty token check and the device check both end in a deferred answer, so a stale queue
    // is reported through the callback and not by an exception.
    if (s.slotFor(queue, InterfaceTag::Queue, "") == nullptr || !s.guestDevice) {
        s.deferAsync(answer(callback, QueueWorkDoneResult{WGPUQueueWorkDoneStatus_Error, "GPUQueue is stale"}),
                     answer(callback, kWorkCancelled), answer(callback, kWorkAfterLoss));
        return;
    }
    auto operation =
        registerRequest<QueueWorkDoneResult>(s, "queue.onSubmittedWorkDone", callback, kWorkCancelled, kWorkAfterLoss);
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView message, void* context, void*) {
        CallbackContext<QueueWorkDoneResult>::complete(context, QueueWorkDoneResult{status, rhi::toString(message)});
    };
    info.userdata1 = new CallbackContext<QueueWorkDoneResult>{s.self, std::move(operation)};
    (void)wgpuQueueOnSubmittedWorkDone(s.guestDevice->getWGPUQueue().get(), info);
}

void GuestGpuSession::mapBufferAsync(NativeObjectToken buffer, WGPUMapMode mode, std::uint64_t offset,
                                     std::uint64_t size, Callback<MapAsyncResult> callback) {
    impl_->flush("mapAsync");
    if (!callback) {
        throw std::invalid_argument("Map completion is required");
    }
    Impl& s = *impl_;
    Impl::BufferRecord* record = s.bufferFor(buffer);
    if (record == nullptr) {
        s.deferAsync(answer(callback, MapAsyncResult{WGPUMapAsyncStatus_Error, "GPUBuffer is stale or destroyed"}),
                     answer(callback, kMapCancelled), answer(callback, kMapAfterLoss));
        return;
    }
    s.unpackUniform(*record, "mapAsync");
    // Leaving a map: the count falls while the slot still holds this buffer, and a wrapper
    // collected meanwhile releases it now.
    const auto leave = [weak = s.self, buffer] {
        // The buffer may have died and its slot been reused since the request, so the full token
        // is checked before the slot is touched. Otherwise the count of an unrelated buffer could
        // fall.
        auto session = weak.lock();
        if (!session || !session->isObjectLive(buffer)) {
            return;
        }
        Impl& impl = session->impl();
        Impl::Slot& slot = impl.slots[buffer.slot];
        if (auto* held = std::get_if<Impl::BufferRecord>(&slot.record); held != nullptr && held->pendingMaps > 0) {
            --held->pendingMaps;
        }
        // A wrapper collected during the map only marks the slot; the release itself happens here,
        // and only while the session is active.
        if (slot.releasePending && impl.state == GuestGpuSessionState::Active) {
            impl.collectSlot(buffer);
        }
    };
    auto operation = s.makeAsync<MapAsyncResult>(
        "buffer.mapAsync",
        [callback, leave](Realm& realm) {
            callback(realm, kMapCancelled);
            leave();
        },
        std::function<Impl::Task(MapAsyncResult)>(
            [weak = s.self, buffer, mode, offset, size, callback, leave](MapAsyncResult result) {
                // The task is mutable because a success reported by the library may still have to
                // be turned into an abort when the task runs.
                return Impl::Task([=](Realm& realm) mutable {
                    if (result.status == WGPUMapAsyncStatus_Success) {
                        auto session = weak.lock();
                        Impl::BufferRecord* held = nullptr;
                        if (session && session->isObjectLive(buffer)) {
                            held = std::get_if<Impl::BufferRecord>(&session->impl().slots[buffer.slot].record);
                        }
                        const bool whole = size == WGPU_WHOLE_MAP_SIZE;
                        // For a whole-size map the offset is compared first, because held->size -
                        // offset is unsigned and would wrap. With a 256-byte buffer, offset 64
                        // gives a mapped size of 192, while offset 300 takes the abort branch.
                        if (held != nullptr && !held->destroyed && !(whole && held->size < offset)) {
                            // The mapping is recorded before the callback runs, so code reached
                            // from the callback already finds the range in place.
                            held->mappedMode = mode;
                            held->mappedOffset = offset;
                            held->mappedSize = whole ? held->size - offset : size;
                        } else {
                            result = {WGPUMapAsyncStatus_Aborted, "GPUBuffer mapping completed after guest teardown"};
                        }
                    }
                    // The callback goes before leave, which may collect the slot; the buffer thus
                    // keeps its place while the callback runs.
                    callback(realm, result);
                    leave();
                });
            }));
    // The count rises only for a registered operation, since the matching decrement sits in that
    // operation's own tasks. Raising it after a refusal would leave a map counted that nothing
    // ends.
    if (s.registerAsync(operation, answer(callback, kMapAfterLoss))) {
        ++record->pendingMaps;
    } else {
        operation.reset();
    }
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* context, void*) {
        CallbackContext<MapAsyncResult>::complete(context, MapAsyncResult{status, rhi::toString(message)});
    };
    info.userdata1 = new CallbackContext<MapAsyncResult>{s.self, std::move(operation)};
    (void)wgpuBufferMapAsync(record->handle.get(), mode, static_cast<std::size_t>(offset), static_cast<std::size_t>(size),
                             info);
}

void GuestGpuSession::shaderCompilationInfo(NativeObjectToken shaderModule,
                                            Callback<ShaderCompilationInfoResult> callback) {
    if (!callback) {
        throw std::invalid_argument("Shader compilation-info completion is required");
    }
    Impl& s = *impl_;
    // The same empty, cancelled answer serves a stale module and a guest teardown, so the callback
    // gets an empty message list in both cases.
    const ShaderCompilationInfoResult none{WGPUCompilationInfoRequestStatus_CallbackCancelled, {}};
    auto* record = s.recordFor<Impl::ResourceRecord<wgpu::ShaderModule>>(shaderModule, InterfaceTag::ShaderModule);
    if (record == nullptr || !record->handle) {
        s.deferAsync(answer(callback, none), answer(callback, none), answer(callback, none));
        return;
    }
    // After a loss the library still answers for the module; nothing waits on the device.
    const ShaderCompilationInfoResult afterLoss{WGPUCompilationInfoRequestStatus_Success, {}};
    auto operation = registerRequest<ShaderCompilationInfoResult>(s, "shaderModule.getCompilationInfo", callback, none,
                                                                  afterLoss);
    WGPUCompilationInfoCallbackInfo info = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* compilation, void* context,
                       void*) {
        ShaderCompilationInfoResult result{status, {}};
        // The library may pass no compilation info at all; the loop then does nothing and the
        // status is delivered with an empty list.
        for (std::size_t i = 0; compilation != nullptr && i < compilation->messageCount; ++i) {
            const WGPUCompilationMessage& m = compilation->messages[i];
            ShaderCompilationMessage message{rhi::toString(m.message), m.type, m.lineNum, m.linePos, m.offset, m.length};
            // Dawn's plain positions count UTF-8 bytes, whereas script strings count UTF-16 units,
            // so the chained values replace them where present. With one "é" earlier on the line,
            // a byte position of 7 becomes 6. The line number is the same in both and stays;
            // without the chained struct the byte positions are kept.
            for (const WGPUChainedStruct* next = m.nextInChain; next != nullptr; next = next->next) {
                if (next->sType == WGPUSType_DawnCompilationMessageUtf16) {
                    const auto* utf16 = reinterpret_cast<const WGPUDawnCompilationMessageUtf16*>(next);
                    message.linePos = utf16->linePos;
                    message.offset = utf16->offset;
                    message.length = utf16->length;
                    break;
                }
            }
            result.messages.push_back(std::move(message));
        }
        CallbackContext<ShaderCompilationInfoResult>::complete(context, std::move(result));
    };
    info.userdata1 = new CallbackContext<ShaderCompilationInfoResult>{s.self, std::move(operation)};
    (void)wgpuShaderModuleGetCompilationInfo(record->handle.get(), info);
}

} // namespace tovarin::webgpu
