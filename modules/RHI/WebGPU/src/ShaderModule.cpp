/*
 * Compiles WGSL and turns WebGPU's asynchronous validation errors into a synchronous answer. Both
 * entry points go through compile, which wraps module creation in an error scope and waits for
 * that scope's result. One then logs a rejection and returns an empty module, the other hands back
 * the message and drops the module.
 */
#include "rhi/ShaderModule.h"

#include "rhi/DeviceContext.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"

#include <optional>
#include <spdlog/spdlog.h>
#include <string>

namespace rhi {

namespace {

struct ScopeOutcome {
    bool rejected = false;
    std::string message;
};

// Runs when the scope is popped. It takes back the share that was passed through userdata, so the
// outcome it writes to stays alive even if compile has already returned.
void onPopErrorScope(WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* userdata,
                     void*) {
    const std::shared_ptr<ScopeOutcome> outcome = detail::CallbackShare<ScopeOutcome>::take(userdata);
    if (type != WGPUErrorType_NoError) {
        outcome->rejected = true;
        outcome->message = toString(message);
    }
}

// Creates the module inside a validation scope and waits for the scope's verdict.
wgpu::ShaderModule compile(detail::DeviceContext& context, std::string_view source, const char* label,
                           ScopeOutcome& outcome) {
    const WGPUDevice device = context.device.get();
    // Push, module creation and pop must stay in this order on the same device, since the scope
    // catches only validation errors raised between the two.
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);

    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = toStringView(source);
    WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    descriptor.nextInChain = &wgsl.chain;
    if (label != nullptr) {
        descriptor.label = toStringView(label);
    }
    wgpu::ShaderModule module = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(device, &descriptor));

    const detail::CallbackShare<ScopeOutcome> verdict;
    WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    // With WaitAnyOnly the callback runs only inside a wait on its future, so once the wait below
    // reports Completed, the verdict has been filled in.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = onPopErrorScope;
    callback.userdata1 = verdict.userdata();
    const WGPUFuture future = wgpuDevicePopErrorScope(device, callback);
    if (detail::waitForFuture(context.hostContext->instance, future,
                              gpuWaitBound(GpuWait::shaderModuleVerdict),
                              {}) != detail::FutureWaitResult::Completed) {
        // The callback may still come, into the share it holds, never into `outcome`.
        outcome.rejected = true;
        // A wait that does not complete counts as a rejection, so a module without a verdict is
        // never handed out by createShaderModule.
        outcome.message = "the error scope could not be waited for";
        return module;
    }
    outcome = *verdict;
    return module;
}

} // namespace

namespace detail {

wgpu::ShaderModule createShaderModule(DeviceContext& context, std::string_view source, const char* label) {
    ScopeOutcome outcome;
    wgpu::ShaderModule module = compile(context, source, label, outcome);
    if (outcome.rejected) {
        spdlog::error("[{}] WGSL module rejected: {}", label != nullptr ? label : "?", outcome.message);
        return {};
    }
    return module;
}

} // namespace detail

ShaderModule::ShaderModule(detail::DeviceContext& context, std::string_view source, const char* label)
    : module_(detail::createShaderModule(context, source, label)) {}

namespace detail {

// Shared with the render device's validateWgsl: the message instead of a module, nothing logged.
std::optional<std::string> validateWgslSource(DeviceContext& context, std::string_view source) {
    // Empty source is answered here without touching the device.
    if (source.empty()) {
        return std::string("shader composition failed");
    }
    ScopeOutcome outcome;
    (void)compile(context, source, nullptr, outcome);
    if (outcome.rejected) {
        return outcome.message;
    }
    return std::nullopt;
}

} // namespace detail
} // namespace rhi
