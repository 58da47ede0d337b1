#pragma once

// What the layouts need to know about a pipeline's shaders, found by a small scanner over the WGSL
// text (no WGSL parser): the resources declared with @group and @binding, their kinds, the compute
// work-group size and the push-data slot. The scanner fixes the authoring conventions the layer
// relies on: at most four bind groups; push constants are `var<storage, read>` at group 0, binding
// 900; a texture at binding b and its sampler at b + 100 form a pair.
//
// A reflection is filled on one thread, one accumulate call per stage.

#include "rhi/DescriptorKind.h"
#include "rhi/PushConstantRange.h"
#include "rhi/ShaderStages.h"

#include <webgpu/webgpu.h>

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rhi {

class ShaderReflection {
public:
    static constexpr std::uint32_t kMaxSets = 4;
    static constexpr std::uint32_t kPushDataSet = 0;
    static constexpr std::uint32_t kPushDataBinding = 900;
    static constexpr std::uint32_t kPushDataBytes = 64;
    static constexpr std::uint32_t kSamplerBindingOffset = 100;

    // View dimension codes (textures only; 0 for other kinds).
    static constexpr std::uint32_t kView1D = 1;
    static constexpr std::uint32_t kView2D = 3;
    static constexpr std::uint32_t kView2DArray = 4;
    static constexpr std::uint32_t kView3D = 5;
    static constexpr std::uint32_t kViewCube = 6;
    static constexpr std::uint32_t kViewCubeArray = 7;

    // Sample type codes (sampled textures only; 0 for other kinds).
    static constexpr std::uint32_t kSampleFloat = 0;
    static constexpr std::uint32_t kSampleUnfilterableFloat = 1;
    static constexpr std::uint32_t kSampleDepth = 2;
    static constexpr std::uint32_t kSampleSint = 3;
    static constexpr std::uint32_t kSampleUint = 4;

    struct Descriptor {
        DescriptorKind kind = DescriptorKind::Sampler;
        std::uint32_t count = 1;
        ShaderStages stages = ShaderStages::None; // every stage that declares it
        std::uint32_t viewDimension = 0;
        std::uint32_t sampleType = 0;
        bool multisampled = false;
        WGPUTextureFormat storageFormat = WGPUTextureFormat_Undefined;
        WGPUStorageTextureAccess storageAccess = WGPUStorageTextureAccess_WriteOnly;
    };

    // From the last @workgroup_size seen; meaningful only with hasWorkgroupSize.
    glm::uvec3 workgroupSize{1, 1, 1};
    bool hasWorkgroupSize = false;
    std::array<std::unordered_map<std::uint32_t, Descriptor>, kMaxSets> descriptorSets;
    // One per accumulated stage that declares the push-data slot.
    std::vector<PushConstantRange> pushConstantRanges;

    // Merges one stage's resources. False after a failure, which has been logged as
    // "WGSL scan: <message>"; what was recorded before the failure stays, and the caller is
    // expected to drop the reflection.
    bool accumulate(ShaderStages stages, std::string_view wgslSource);

    // Plain samplers at b + 100 become non-filtering when their texture at b is a depth or an
    // unfilterable one. Runs at the end of every successful accumulate.
    void applySamplerPairing();
};

} // namespace rhi
