#pragma once

// WGSL compiled synchronously: the library reports shader errors asynchronously, so creation runs
// inside a validation error scope that is popped and waited for at once. A rejected source gives an
// empty module after its compiler message has been logged.

#include "rhi/WebGpu.h"

#include <optional>
#include <string>
#include <string_view>

namespace rhi {

namespace detail {
struct DeviceContext;

// Null when rejected. `label` may be null.
[[nodiscard]] wgpu::ShaderModule createShaderModule(DeviceContext& context, std::string_view source,
                                                    const char* label);
// The compiler's message for a rejected source ("shader composition failed" for an empty one);
// nothing for a valid one. Logs nothing.
[[nodiscard]] std::optional<std::string> validateWgslSource(DeviceContext& context, std::string_view source);
} // namespace detail

class ShaderModule {
public:
    ShaderModule() = default;
    ShaderModule(detail::DeviceContext& context, std::string_view source, const char* label);
    ShaderModule(ShaderModule&&) noexcept = default;
    ShaderModule& operator=(ShaderModule&&) noexcept = default;
    ShaderModule(const ShaderModule&) = delete;
    ShaderModule& operator=(const ShaderModule&) = delete;
    ~ShaderModule() = default;

    explicit operator bool() const { return static_cast<bool>(module_); }
    [[nodiscard]] WGPUShaderModule getHandle() const { return module_.get(); }

private:
    wgpu::ShaderModule module_;
};

} // namespace rhi
