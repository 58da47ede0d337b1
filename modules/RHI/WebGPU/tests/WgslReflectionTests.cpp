// WGSL reflection over a table of shaders: what it records for each accepted one, the exact
// message for each refused one. Every accepted shader that is complete WGSL is also compiled on
// the real device, and a pipeline is created with bind-group layouts built from the reflection
// alone: the library's validation then confirms the kinds, sample types, view dimensions and
// storage formats the scanner derived.

#include "rhi/WgslReflection.h"

#include "CapturedLog.h"
#include "RawGpuDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rhi {
namespace {

using K = DescriptorKind;
// These one-letter constants keep the case tables readable. They combine with the | operator, so V
// | F is the value expected for a slot that both the vertex and the fragment source declare.
constexpr ShaderStages V = ShaderStages::Vertex;
constexpr ShaderStages F = ShaderStages::Fragment;
constexpr ShaderStages C = ShaderStages::Compute;

// One expected descriptor, compared field by field in expectDescriptors. The tables fill it by
// position, so the field order is part of every row: {1, 4, K::SampledImage, F, 3, 2, true} reads
// as set 1, binding 4, view dimension code 3, sample type code 2, multisampled. Inserting or
// moving a field silently changes the meaning of existing rows.
struct Want {
    std::uint32_t set;
    std::uint32_t binding;
    DescriptorKind kind;
    ShaderStages stages;
    // A numeric code, not a WebGPU enum value: 1 is 1D, 3 is 2D, 4 is 2D array, 5 is 3D, 6 is cube
    // and 7 is cube array. Buffers and samplers are expected to keep 0.
    std::uint32_t viewDimension = 0;
    // A code from 0 to 4 for filterable float, unfilterable float, depth, signed and unsigned
    // integer. Zero is also what buffers, samplers and storage textures must carry, so it says
    // something about filtering only for a sampled image.
    std::uint32_t sampleType = 0;
    bool multisampled = false;
    // Only storage textures name a format; for every other kind the recorded value must still be
    // Undefined, because the comparison is not limited to storage textures.
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    // The default is compared for all kinds as well, so even a uniform buffer descriptor has to
    // report WriteOnly here. Changing the default on either side alone would fail nearly every
    // accepted case.
    WGPUStorageTextureAccess access = WGPUStorageTextureAccess_WriteOnly;
};

// The input of one accumulate call: the stage flag the source is scanned as, and the text itself.
// The flag comes from the table, not from the attributes in the source.
struct Stage {
    ShaderStages stages;
    std::string source;
};

// What the library is asked to build from an accepted case.
enum class Pipeline { None, Compute, Render };

// One row for either table. The rows use designated initializers, which C++ requires in
// declaration order, so a new member must be placed where the existing rows still compile. Members
// that a row leaves out take their defaults and are checked with them: an accepted row without
// pushRanges asserts that no push range was recorded.
struct Case {
    const char* name;
    // Order matters. The sources are accumulated front to back into one reflection, and the
    // pipeline builder takes the first entry as the vertex or compute module and the last one as
    // the fragment module.
    std::vector<Stage> stages;
    // Accepted: the descriptors, push ranges and work-group size. Refused: the message.
    std::vector<Want> descriptors = {};
    // One entry per stage that declares the push-data slot, in the order the stages were scanned.
    // The shared vertex and fragment case therefore expects two separate ranges, {V, 0, 64} and
    // {F, 0, 64}, not one merged range.
    std::vector<PushConstantRange> pushRanges = {};
    // An empty optional is an expectation too: the reflection must then report that it has no
    // work-group size, as for the vertex and fragment cases.
    std::optional<glm::uvec3> workgroupSize = std::nullopt;
    // Holds the text without the "error WGSL scan: " prefix, which the refusal test adds before it
    // compares whole lines.
    std::string error = {};
    // None keeps a row out of the device test. It is needed for sources that can be scanned but
    // not compiled, such as those using an undeclared type U, and for a format that depends on an
    // optional device feature.
    Pipeline pipeline = Pipeline::None;
};

// Supplies the vertex half of most render cases. It makes one triangle from the vertex index
// alone, so it needs no vertex buffer, and it declares no bindings, so every descriptor expected
// in those cases comes from the fragment source.
constexpr const char* kFullscreenVertex = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
)";

// Feeds both the table comparison and the device test. A row marked Compute must have an entry
// point called main, and a row marked Render must have vs and fs, because the pipeline builder
// asks for those names. Missing work-group values are expected as 1, so (8, 8) gives {8, 8, 1}.
// With two compute entry points the later size wins: (4u, 2, 1,) followed by ( 64 ) gives {64, 1,
// 1}.
std::vector<Case> acceptedCases() {
    // Variable names and binding numbers are part of the test data here. With the same type
    // texture_2d<f32>, albedo expects sample type 0 but sceneDepth and linearDepth expect 1. A
    // sampler is expected to follow the texture 100 bindings below it: 102 goes with sceneDepth at
    // 2 and is non-filtering, 103 goes with albedo at 3 and stays filtering. Samplers without such
    // a partner, like pointClamp, are told apart by name. Group 0, binding 900 expects a 64-byte
    // push range although the blocks shown take only 32 bytes.
    return {
        {.name = "buffers of a compute shader",
         .stages = {{C, R"(
struct Params { scale : f32, count : u32 }
@group(0) @binding(0) var<uniform> params : Params;
@group(0) @binding(1) var<storage, read> src : array<f32>;
@group(1) @binding(0) var<storage, read_write> dst : array<f32>;
@group(1) @binding(1) var<storage, read_write> counter : atomic<u32>;
@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id : vec3u) {
  if (id.x < params.count) { dst[id.x] = src[id.x] * params.scale; atomicAdd(&counter, 1u); }
}
)"}},
         .descriptors = {{0, 0, K::UniformBuffer, C},
                         {0, 1, K::ReadOnlyStorageBuffer, C},
                         {1, 0, K::StorageBuffer, C},
                         {1, 1, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{8, 8, 1},
         .pipeline = Pipeline::Compute},

        {.name = "AD-HOC: a storage buffer without an access mode is read-only",
         .stages = {{C, R"(
@group(0) @binding(0) var<storage> src : array<f32>;
@group(0) @binding(1) var<storage, read_write> dst : array<f32>;
@compute @workgroup_size(1) fn main() { dst[0] = src[0]; }
)"}},
         .descriptors = {{0, 0, K::ReadOnlyStorageBuffer, C}, {0, 1, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{1, 1, 1},
         .pipeline = Pipeline::Compute},

        {.name = "suffixed numbers, attributes between, the last work-group size",
         .stages = {{C, R"(
@group(0u) @binding(2i) var<storage, read_write> a : array<u32>;
@compute @workgroup_size(4u, 2, 1,) fn first(@builtin(local_invocation_index) i : u32) { a[i] = i; }
@compute
@workgroup_size( 64 )
fn main(@builtin(local_invocation_index) i : u32) { a[i] = 2u * i; }
)"}},
         .descriptors = {{0, 2, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{64, 1, 1},
         .pipeline = Pipeline::Compute},

        {.name = "AD-HOC: a trailing comma after two work-group values",
         .stages = {{C, R"(
@group(0) @binding(0) var<storage, read_write> a : array<u32>;
@compute @workgroup_size(16, 4,) fn main(@builtin(local_invocation_index) i : u32) { a[i] = i; }
)"}},
         .descriptors = {{0, 0, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{16, 4, 1},
         .pipeline = Pipeline::Compute},

        {.name = "sampled textures of every dimension and sample type",
         .stages = {{V, kFullscreenVertex}, {F, R"(
@group(0) @binding(0) var t1 : texture_1d<f32>;
@group(0) @binding(1) var t2 : texture_2d<i32>;
@group(0) @binding(2) var t2a : texture_2d_array<u32>;
@group(0) @binding(3) var t3 : texture_3d<f32>;
@group(0) @binding(4) var tc : texture_cube<f32>;
@group(0) @binding(5) var tca : texture_cube_array<f32>;
@group(0) @binding(6) var linearDepth : texture_2d<f32>;
@group(1) @binding(0) var d2 : texture_depth_2d;
@group(1) @binding(1) var d2a : texture_depth_2d_array;
@group(1) @binding(2) var dc : texture_depth_cube;
@group(1) @binding(3) var dca : texture_depth_cube_array;
@group(1) @binding(4) var dms : texture_depth_multisampled_2d;
@fragment fn fs() -> @location(0) vec4f {
  let n = textureDimensions(t1) + textureDimensions(t2).x + textureDimensions(t2a).x + textureDimensions(t3).x
        + textureDimensions(tc).x + textureDimensions(tca).x + textureDimensions(linearDepth).x
        + textureDimensions(d2).x + textureDimensions(d2a).x + textureDimensions(dc).x
        + textureDimensions(dca).x + textureDimensions(dms).x;
  return vec4f(f32(n));
}
)"}},
         .descriptors = {{0, 0, K::SampledImage, F, 1, 0},
                         {0, 1, K::SampledImage, F, 3, 3},
                         {0, 2, K::SampledImage, F, 4, 4},
                         {0, 3, K::SampledImage, F, 5, 0},
                         {0, 4, K::SampledImage, F, 6, 0},
                         {0, 5, K::SampledImage, F, 7, 0},
                         {0, 6, K::SampledImage, F, 3, 1},
                         {1, 0, K::SampledImage, F, 3, 2},
                         {1, 1, K::SampledImage, F, 4, 2},
                         {1, 2, K::SampledImage, F, 6, 2},
                         {1, 3, K::SampledImage, F, 7, 2},
                         {1, 4, K::SampledImage, F, 3, 2, true}},
         .pipeline = Pipeline::Render},

        {.name = "AD-HOC: a multisampled float texture is unfilterable",
         .stages = {{V, kFullscreenVertex}, {F, R"(
@group(0) @binding(0) var ms : texture_multisampled_2d<f32>;
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  return textureLoad(ms, vec2i(p.xy), 0);
}
)"}},
         .descriptors = {{0, 0, K::SampledImage, F, 3, 1, true}},
         .pipeline = Pipeline::Render},

        {.name = "storage textures: formats and accesses",
         .stages = {{C, R"(
@group(0) @binding(0) var img : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var line : texture_storage_1d<r32float, read_write>;
@group(0) @binding(2) var layers : texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(3) var volume : texture_storage_3d<r32uint, read>;
@group(2) @binding(7) var packed : texture_storage_2d<rg11b10ufloat, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(img, vec2i(0), vec4f(1.0));
  textureStore(line, 0, textureLoad(line, 0));
  textureStore(layers, vec2i(0), 0, vec4f(0.5));
  let v = textureLoad(volume, vec3i(0));
  textureStore(packed, vec2i(0), vec4f(f32(v.x)));
}
)"}},
         .descriptors = {{0, 0, K::StorageImage, C, 3, 0, false, WGPUTextureFormat_RGBA8Unorm,
                          WGPUStorageTextureAccess_WriteOnly},
                         {0, 1, K::StorageImage, C, 1, 0, false, WGPUTextureFormat_R32Float,
                          WGPUStorageTextureAccess_ReadWrite},
                         {0, 2, K::StorageImage, C, 4, 0, false, WGPUTextureFormat_RGBA16Float,
                          WGPUStorageTextureAccess_WriteOnly},
                         {0, 3, K::StorageImage, C, 5, 0, false, WGPUTextureFormat_R32Uint,
                          WGPUStorageTextureAccess_ReadOnly},
                         {2, 7, K::StorageImage, C, 3, 0, false, WGPUTextureFormat_RG11B10Ufloat,
                          WGPUStorageTextureAccess_WriteOnly}},
         .workgroupSize = glm::uvec3{1, 1, 1},
         .pipeline = Pipeline::None /* rg11b10ufloat storage needs an optional feature */},

        {.name = "storage textures on the device",
         .stages = {{C, R"(
@group(0) @binding(0) var img : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var line : texture_storage_1d<r32float, read_write>;
@group(0) @binding(2) var layers : texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(3) var volume : texture_storage_3d<r32uint, read>;
@compute @workgroup_size(1) fn main() {
  textureStore(img, vec2i(0), vec4f(1.0));
  textureStore(line, 0, textureLoad(line, 0));
  let v = textureLoad(volume, vec3i(0));
  textureStore(layers, vec2i(0), 0, vec4f(f32(v.x)));
}
)"}},
         .descriptors = {{0, 0, K::StorageImage, C, 3, 0, false, WGPUTextureFormat_RGBA8Unorm,
                          WGPUStorageTextureAccess_WriteOnly},
                         {0, 1, K::StorageImage, C, 1, 0, false, WGPUTextureFormat_R32Float,
                          WGPUStorageTextureAccess_ReadWrite},
                         {0, 2, K::StorageImage, C, 4, 0, false, WGPUTextureFormat_RGBA16Float,
                          WGPUStorageTextureAccess_WriteOnly},
                         {0, 3, K::StorageImage, C, 5, 0, false, WGPUTextureFormat_R32Uint,
                          WGPUStorageTextureAccess_ReadOnly}},
         .workgroupSize = glm::uvec3{1, 1, 1},
         .pipeline = Pipeline::Compute},

        {.name = "samplers: names, pairs and comparison",
         .stages = {{V, kFullscreenVertex}, {F, R"(
@group(0) @binding(1) var shadowMap : texture_depth_2d;
@group(0) @binding(101) var shadowSampler : sampler_comparison;
@group(0) @binding(2) var sceneDepth : texture_2d<f32>;
@group(0) @binding(102) var sceneSampler : sampler;
@group(0) @binding(3) var albedo : texture_2d<f32>;
@group(0) @binding(103) var albedoSampler : sampler;
@group(0) @binding(4) var ids : texture_2d<u32>;
@group(0) @binding(104) var idSampler : sampler;
@group(1) @binding(0) var pointClamp : sampler;
@group(1) @binding(1) var NearestWrap : sampler;
@group(1) @binding(2) var depthLookup : sampler;
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  let uv = p.xy / 4.0;
  let s = textureSampleCompare(shadowMap, shadowSampler, uv, 0.5);
  let d = textureSample(sceneDepth, sceneSampler, uv);
  let a = textureSample(albedo, albedoSampler, uv);
  let i = textureLoad(ids, vec2i(0), 0);
  let b = textureSample(albedo, pointClamp, uv) + textureSample(albedo, NearestWrap, uv)
        + textureSample(sceneDepth, depthLookup, uv);
  return a + b + d + vec4f(s + f32(i.x));
}
)"}},
         .descriptors = {{0, 1, K::SampledImage, F, 3, 2},
                         {0, 101, K::ComparisonSampler, F},
                         {0, 2, K::SampledImage, F, 3, 1},
                         {0, 102, K::NonFilteringSampler, F},
                         {0, 3, K::SampledImage, F, 3, 0},
                         {0, 103, K::Sampler, F},
                         {0, 4, K::SampledImage, F, 3, 4},
                         {0, 104, K::Sampler, F},
                         {1, 0, K::NonFilteringSampler, F},
                         {1, 1, K::NonFilteringSampler, F},
                         {1, 2, K::NonFilteringSampler, F}},
         .pipeline = Pipeline::Render},

        {.name = "AD-HOC: a plain sampler paired with a depth texture is non-filtering",
         .stages = {{V, kFullscreenVertex}, {F, R"(
@group(0) @binding(1) var shadowMap : texture_depth_2d;
@group(0) @binding(101) var shadowSampler : sampler;
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  return vec4f(textureSample(shadowMap, shadowSampler, p.xy / 4.0));
}
)"}},
         .descriptors = {{0, 1, K::SampledImage, F, 3, 2}, {0, 101, K::NonFilteringSampler, F}},
         .pipeline = Pipeline::Render},

        {.name = "vertex and fragment share a uniform buffer and the push data",
         .stages = {{V, R"(
struct Frame { mvp : mat4x4f }
struct PushData { tint : vec4f, offset : vec4f }
@group(0) @binding(0) var<uniform> frame : Frame;
@group(0) @binding(900) var<storage, read> push : PushData;
@vertex fn vs(@location(0) pos : vec3f) -> @builtin(position) vec4f {
  return frame.mvp * vec4f(pos, 1.0) + push.offset;
}
)"},
                    {F, R"(
struct Frame { mvp : mat4x4f }
struct PushData { tint : vec4f, offset : vec4f }
@group(0) @binding(0) var<uniform> frame : Frame;
@group(0) @binding(900) var<storage, read> push : PushData;
@group(1) @binding(0) var tex : texture_2d<f32>;
@group(1) @binding(100) var texSampler : sampler;
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  return textureSample(tex, texSampler, p.xy) * push.tint * frame.mvp[0].x;
}
)"}},
         .descriptors = {{0, 0, K::UniformBuffer, V | F},
                         {0, 900, K::PushData, V | F},
                         {1, 0, K::SampledImage, F, 3, 0},
                         {1, 100, K::Sampler, F}},
         .pushRanges = {{V, 0, 64}, {F, 0, 64}},
         .pipeline = Pipeline::Render},

        {.name = "AD-HOC: a sampler paired in one stage and declared again in the next",
         .stages = {{V, R"(
@group(0) @binding(1) var heights : texture_2d<f32>;
@group(0) @binding(2) var shadow : texture_depth_2d;
@group(0) @binding(101) var heightSampler : sampler;
@group(0) @binding(102) var shadowSampler : sampler;
@vertex fn vs() -> @builtin(position) vec4f {
  return vec4f(f32(textureDimensions(shadow).x + textureDimensions(heights).x));
}
)"},
                    {F, R"(
@group(0) @binding(1) var heights : texture_2d<f32>;
@group(0) @binding(2) var shadow : texture_depth_2d;
@group(0) @binding(101) var heightSampler : sampler;
@group(0) @binding(102) var shadowSampler : sampler;
@fragment fn fs() -> @location(0) vec4f {
  return vec4f(textureSampleLevel(heights, heightSampler, vec2f(0.5), 0.0).x
             + textureSampleLevel(shadow, shadowSampler, vec2f(0.5), 0));
}
)"}},
         .descriptors = {{0, 1, K::SampledImage, V | F, 3, 0},
                         {0, 2, K::SampledImage, V | F, 3, 2},
                         {0, 101, K::Sampler, V | F},
                         {0, 102, K::NonFilteringSampler, V | F}},
         .pipeline = Pipeline::Render},

        {.name = "compute push data",
         .stages = {{C, R"(
struct PushData { base : u32, pad : vec3u }
@group(0) @binding(900) var<storage, read> push : PushData;
@group(0) @binding(0) var<storage, read_write> out : array<u32>;
@compute @workgroup_size(32, 1, 1) fn main(@builtin(global_invocation_id) id : vec3u) {
  out[id.x] = push.base + id.x;
}
)"}},
         .descriptors = {{0, 900, K::PushData, C}, {0, 0, K::StorageBuffer, C}},
         .pushRanges = {{C, 0, 64}},
         .workgroupSize = glm::uvec3{32, 1, 1},
         .pipeline = Pipeline::Compute},

        {.name = "push-constant spellings inside comments",
         .stages = {{C, R"(
// var<push_constant> pc : Old;   (the old way)
/* var<immediate> pc : Old;
   @group(0) @binding(5) var<uniform> commented : U; */
@group(0) @binding(0) var<storage, read_write> out /* : not here */ : array<u32>;
@compute @workgroup_size(1) fn main() { out[0] = 1u; } // trailing
)"}},
         .descriptors = {{0, 0, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{1, 1, 1},
         .pipeline = Pipeline::Compute},

        {.name = "builtin and location attributes keep the pending slot",
         .stages = {{F, R"(
@group(1) @location(0) @builtin(position) @binding(3) var<uniform> u : U;
)"}},
         .descriptors = {{1, 3, K::UniformBuffer, F}}},

        {.name = "fn, struct, const and override clear the pending slot",
         .stages = {{F, R"(
@group(0) fn f() {}
@binding(1) var<uniform> a : U;
@group(0) @binding(2) struct S { x : f32 }
@binding(3) var<uniform> b : U;
@group(0) @binding(4) const c = 1;
var<private> p : f32;
@group(0) @binding(5) override o : f32;
@group(2) @binding(6) var<uniform> kept : U;
)"}},
         .descriptors = {{2, 6, K::UniformBuffer, F}}},

        {.name = "variables without both attributes are not resources",
         .stages = {{C, R"(
var<workgroup> tile : array<f32, 64>;
var<private> seed : u32;
@group(0) @binding(0) var<storage, read_write> out : array<f32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i : u32) {
  var local : f32 = 1.0;
  tile[i] = local;
  workgroupBarrier();
  out[i] = tile[63u - i];
}
)"}},
         .descriptors = {{0, 0, K::StorageBuffer, C}},
         .workgroupSize = glm::uvec3{64, 1, 1},
         .pipeline = Pipeline::Compute},
    };
}

// Each row provokes one message. The sources are scanned and never compiled, so they may use
// undeclared types such as U. Several compute rows have no @workgroup_size yet expect the message
// about their declaration, which fixes an order: a bad declaration has to be reported before the
// missing size, and only one of the two may be logged.
std::vector<Case> refusedCases() {
    // Builds a row with a single stage and leaves the expectations for accepted shaders at their
    // defaults. Conflicts between stages need two sources, so those rows are written out as full
    // Case values at the end of the table.
    auto refused = [](const char* name, ShaderStages stages, std::string source, std::string error) {
        return Case{.name = name, .stages = {{stages, std::move(source)}}, .error = std::move(error)};
    };
    // Shared by the push_constant and the immediate rows, which pins both spellings to the same
    // answer.
    const std::string pushMessage =
        "push-constant address spaces are not part of the authoring model; use the reserved PushData block";
    // Some rows sit exactly on a limit. 4294967296 is 2^32, one more than 32 bits can hold, so it
    // must be refused and not wrap round to group 0. Group 4 is the first index past the four sets
    // 0 to 3. A fourth work-group value is refused although a trailing comma after three is
    // accepted. A name such as WG gets the message about integer literals, while 4 * 4, which
    // starts with a literal, is reported as malformed.
    return {
        refused("push_constant address space", V, "var<push_constant> pc : PC;", pushMessage),
        refused("immediate address space", C, "@compute @workgroup_size(1) fn main() {}\nvar<immediate> pc : PC;",
                pushMessage),
        refused("hexadecimal group", F, "@group(0x1) @binding(0) var<uniform> u : U;", "malformed @group attribute"),
        refused("empty binding", F, "@group(0) @binding() var<uniform> u : U;", "malformed @binding attribute"),
        refused("binding without parenthesis", F, "@group(0) @binding 3 var<uniform> u : U;",
                "malformed @binding attribute"),
        refused("group beyond 32 bits", F, "@group(4294967296) @binding(0) var<uniform> u : U;",
                "malformed @group attribute"),
        refused("group expression", F, "@group(1 + 1) @binding(0) var<uniform> u : U;", "malformed @group attribute"),
        refused("named work-group size", C, "const WG = 64u;\n@compute @workgroup_size(WG) fn main() {}",
                "@workgroup_size arguments must reduce to integer literals (object-macros are substituted before "
                "the scan)"),
        refused("named second work-group value", C, "@compute @workgroup_size(8, WG_Y) fn main() {}",
                "@workgroup_size arguments must reduce to integer literals (object-macros are substituted before "
                "the scan)"),
        refused("work-group size without arguments", C, "@compute @workgroup_size fn main() {}",
                "malformed @workgroup_size"),
        refused("four work-group values", C, "@compute @workgroup_size(1, 2, 3, 4) fn main() {}",
                "malformed @workgroup_size"),
        refused("work-group size expression", C, "@compute @workgroup_size(4 * 4) fn main() {}",
                "malformed @workgroup_size"),
        refused("compute without work-group size", C,
                "@group(0) @binding(0) var<storage, read_write> a : array<u32>;\n@compute fn main() {}",
                "compute module has no @workgroup_size (dispatch math needs it)"),
        refused("group 4", V, "@group(4) @binding(0) var<uniform> u : U;", "@group(4) exceeds the 4-set limit"),
        refused("read-write push-data slot", C, "@group(0) @binding(900) var<storage, read_write> push : P;",
                "the reserved push-data slot (group 0, binding 900) must be var<storage, read>"),
        refused("push-data slot without access", C, "@group(0) @binding(900) var<storage> push : P;",
                "the reserved push-data slot (group 0, binding 900) must be var<storage, read>"),
        refused("private resource", F, "@group(0) @binding(0) var<private> p : f32;",
                "resource 'p' has unsupported address space 'private'"),
        refused("unclosed address-space template", F, "@group(0) @binding(0) var<uniform u : U;",
                "malformed var address-space template"),
        refused("empty address-space template", F, "@group(0) @binding(0) var<> u : U;",
                "malformed var address-space template"),
        refused("declaration without a colon", F, "@group(0) @binding(1) var tex texture_2d<f32>;",
                "malformed resource declaration at @group(0) @binding(1)"),
        refused("declaration without a name", F, "@group(2) @binding(3) var : texture_2d<f32>;",
                "malformed resource declaration at @group(2) @binding(3)"),
        refused("texture without a sample type", F, "@group(0) @binding(0) var tex : texture_2d;",
                "texture 'tex' has unsupported sample type ''"),
        refused("half-float texture", F, "@group(0) @binding(0) var tex : texture_2d<f16>;",
                "texture 'tex' has unsupported sample type 'f16'"),
        refused("storage texture format", C, "@group(0) @binding(0) var img : texture_storage_2d<bgra8unorm, write>;",
                "storage texture 'img' has unsupported format 'bgra8unorm'"),
        refused("storage texture access", C, "@group(0) @binding(0) var img : texture_storage_2d<r32float, readwrite>;",
                "storage texture 'img' has unsupported access 'readwrite'"),
        refused("external texture", F, "@group(0) @binding(0) var video : texture_external;",
                "resource 'video' has unsupported type 'texture_external'"),
        refused("binding array", F, "@group(0) @binding(0) var textures : binding_array<texture_2d<f32>, 4>;",
                "resource 'textures' has unsupported type 'binding_array'"),
        Case{.name = "a sampler in one stage and a texture in the other",
             .stages = {{V, "@group(0) @binding(3) var s : sampler;"},
                        {F, "@group(0) @binding(3) var t : texture_2d<f32>;"}},
             .error = "conflicting declarations at (set 0, binding 3) across stages"},
        Case{.name = "a uniform in one stage and a storage buffer in the other",
             .stages = {{V, "@group(1) @binding(0) var<uniform> u : U;"},
                        {F, "@group(1) @binding(0) var<storage, read> u : U;"}},
             .error = "conflicting declarations at (set 1, binding 0) across stages"},
    };
}

// Proves that the reflection holds exactly the wanted descriptors: the total must match and every
// wanted slot must be present. It returns void because the ASSERT macro inside needs that; a
// failed ASSERT leaves only this helper, so the calling test goes on with its other checks.
void expectDescriptors(const ShaderReflection& reflection, const std::vector<Want>& wants) {
    std::size_t total = 0;
    // The sum runs over all sets, since the lookups below visit only wanted slots and would not
    // notice an extra one. For the first case, two descriptors in set 0 and two in set 1 give 4,
    // the length of its list.
    for (const auto& set : reflection.descriptorSets) total += set.size();
    EXPECT_EQ(total, wants.size()) << "number of descriptors";
    for (const Want& w : wants) {
        // All rows share the same assertions, so the trace is what tells which slot a failure
        // belongs to.
        SCOPED_TRACE("set " + std::to_string(w.set) + ", binding " + std::to_string(w.binding));
        const auto& set = reflection.descriptorSets[w.set];
        const auto found = set.find(w.binding);
        // This has to stop the helper and not merely record a failure, because the next line
        // dereferences the iterator.
        ASSERT_NE(found, set.end());
        const ShaderReflection::Descriptor& d = found->second;
        EXPECT_EQ(d.kind, w.kind);
        // No accepted case declares an array of bindings, and binding_array is among the refused
        // types, so the expected count is fixed and not a column of the table.
        EXPECT_EQ(d.count, 1u);
        EXPECT_EQ(d.stages, w.stages);
        EXPECT_EQ(d.viewDimension, w.viewDimension);
        EXPECT_EQ(d.sampleType, w.sampleType);
        EXPECT_EQ(d.multisampled, w.multisampled);
        EXPECT_EQ(d.storageFormat, w.format);
        EXPECT_EQ(d.storageAccess, w.access);
    }
}

// The stages of a case go into one reflection, so bindings shared between them must merge. A fresh
// reflection and log for each case keep results from leaking into the next one.
TEST(WgslReflection, AcceptedShadersRecordTheirResources) {
    for (const Case& c : acceptedCases()) {
        SCOPED_TRACE(c.name);
        // Has to exist before the first accumulate call, otherwise a message from the scan would
        // not be captured.
        test::CapturedLog log;
        ShaderReflection reflection;
        // A refused stage ends the whole test here, not just this case, so the cases after it are
        // not run until it is mended.
        for (const Stage& stage : c.stages) ASSERT_TRUE(reflection.accumulate(stage.stages, stage.source));
        // Acceptance must also be silent: a shader that returns true but logs a line fails.
        EXPECT_TRUE(log.lines().empty());
        expectDescriptors(reflection, c.descriptors);
        EXPECT_EQ(reflection.pushConstantRanges, c.pushRanges);
        EXPECT_EQ(reflection.hasWorkgroupSize, c.workgroupSize.has_value());
        // The guard is needed because reading an empty optional is undefined; the mismatch itself
        // has already been reported by the line above.
        if (c.workgroupSize) {
            EXPECT_EQ(reflection.workgroupSize.x, c.workgroupSize->x);
            EXPECT_EQ(reflection.workgroupSize.y, c.workgroupSize->y);
            EXPECT_EQ(reflection.workgroupSize.z, c.workgroupSize->z);
        }
    }
}

// Checks the return value and the log together, so a refusal without a message and a message
// without a refusal both fail.
TEST(WgslReflection, RefusedShadersLogTheirMessageAndAnswerFalse) {
    for (const Case& c : refusedCases()) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        ShaderReflection reflection;
        // Holds the answer of the latest accumulate call. In the two-stage conflict rows it is
        // true after the vertex source and becomes false with the fragment source, where the
        // second declaration of the slot appears.
        bool accepted = true;
        for (const Stage& stage : c.stages) {
            accepted = reflection.accumulate(stage.stages, stage.source);
            // Stops at the first refusal so that a later stage can neither overwrite the result
            // with true nor add lines to the log.
            if (!accepted) break;
        }
        EXPECT_FALSE(accepted);
        // Compares the complete list, so exactly one line is allowed. A scan that logged the right
        // message and then a follow-up message would fail.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error WGSL scan: " + c.error});
    }
}

// Shows that accumulate is not all-or-nothing. The second source first declares a valid slot and
// then fails on group 5, and the reflection is inspected afterwards.
TEST(WgslReflection, AFailedStageKeepsWhatEarlierStagesRecorded) {
    // Takes the message of the expected refusal; its text is not checked in this test.
    test::CapturedLog log;
    ShaderReflection reflection;
    ASSERT_TRUE(reflection.accumulate(V, "@group(0) @binding(0) var<uniform> u : U;"));
    EXPECT_FALSE(reflection.accumulate(F, "@group(0) @binding(1) var<uniform> v : V;\n"
                                          "@group(5) @binding(0) var<uniform> w : W;"));
    // Two entries means that binding 1, scanned before the failure, stays recorded next to binding
    // 0 from the vertex stage. A caller that gets false therefore holds a partly extended
    // reflection. The ASSERT also protects the lookup that follows.
    ASSERT_EQ(reflection.descriptorSets[0].size(), 2u);
    // The failed fragment source never mentions binding 0, so its stage flags must still be V
    // alone.
    EXPECT_EQ(reflection.descriptorSets[0].at(0).stages, V);
}

// The layout entry the reflected path of the layout builders would make for a descriptor.
WGPUBindGroupLayoutEntry layoutEntry(std::uint32_t binding, const ShaderReflection::Descriptor& d) {
    // Indexed directly by the sample type code, so the order is fixed: code 1 gives unfilterable
    // float and code 3 gives signed integer. The code must lie between 0 and 4, and a new code
    // needs an entry at its own position.
    static constexpr WGPUTextureSampleType kSampleTypes[] = {
        WGPUTextureSampleType_Float, WGPUTextureSampleType_UnfilterableFloat, WGPUTextureSampleType_Depth,
        WGPUTextureSampleType_Sint, WGPUTextureSampleType_Uint};
    // Serves sampled and storage textures alike. Code 3 has no case of its own and reaches 2D
    // through the default, as does any unlisted code, so a wrong code is caught by the table
    // comparison more surely than here.
    auto viewDimension = [](std::uint32_t code) {
        switch (code) {
        case 1: return WGPUTextureViewDimension_1D;
        case 4: return WGPUTextureViewDimension_2DArray;
        case 5: return WGPUTextureViewDimension_3D;
        case 6: return WGPUTextureViewDimension_Cube;
        case 7: return WGPUTextureViewDimension_CubeArray;
        default: return WGPUTextureViewDimension_2D;
        }
    };
    // Starts with every binding type unset. WebGPU wants exactly one of buffer, sampler, texture
    // and storage texture in an entry, which is why each case below fills a single one.
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    // Keeps the three lowest bits, relying on ShaderStages using the same values there as WebGPU:
    // vertex 1, fragment 2, compute 4. V | F thus becomes 3, and any higher flag is dropped.
    e.visibility = static_cast<WGPUShaderStage>(static_cast<std::uint32_t>(d.stages) & 7);
    switch (d.kind) {
    case K::Sampler: e.sampler.type = WGPUSamplerBindingType_Filtering; break;
    case K::ComparisonSampler: e.sampler.type = WGPUSamplerBindingType_Comparison; break;
    case K::NonFilteringSampler: e.sampler.type = WGPUSamplerBindingType_NonFiltering; break;
    case K::SampledImage:
        // A wrong code shows up at pipeline creation: if a texture declared with i32 were given a
        // float sample type, the library would reject the layout as incompatible with the shader.
        e.texture.sampleType = kSampleTypes[d.sampleType];
        e.texture.viewDimension = viewDimension(d.viewDimension);
        e.texture.multisampled = d.multisampled;
        break;
    case K::StorageImage:
        // Format and access are copied unconverted because the reflection already stores WebGPU
        // enums; only the view dimension goes through the code table.
        e.storageTexture.access = d.storageAccess;
        e.storageTexture.format = d.storageFormat;
        e.storageTexture.viewDimension = viewDimension(d.viewDimension);
        break;
    case K::UniformBuffer: e.buffer.type = WGPUBufferBindingType_Uniform; break;
    case K::StorageBuffer: e.buffer.type = WGPUBufferBindingType_Storage; break;
    case K::ReadOnlyStorageBuffer: e.buffer.type = WGPUBufferBindingType_ReadOnlyStorage; break;
    case K::PushData:
        // The shaders declare this slot as var<storage, read>, so the layout has to use read-only
        // storage as well. The dynamic offset is what sets it apart from a ReadOnlyStorageBuffer
        // entry.
        e.buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
        e.buffer.hasDynamicOffset = WGPU_TRUE;
        break;
    // Reports a test failure without stopping, and the entry is returned with no binding type set.
    default: ADD_FAILURE() << "kind the scanner never produces"; break;
    }
    return e;
}

// Builds the pipeline of an accepted case with layouts made from its reflection only; the message
// of the validation error, empty when the library accepted it.
std::string createWithReflectedLayout(test::RawGpuDevice& gpu, const Case& c, const ShaderReflection& reflection) {
    // Becomes the highest used set index plus one, not the number of used sets. With descriptors
    // in sets 0 and 2 only, the result is 3, and 0 when nothing is bound.
    std::uint32_t setCount = 0;
    for (std::uint32_t s = 0; s < ShaderReflection::kMaxSets; ++s) {
        if (!reflection.descriptorSets[s].empty()) setCount = s + 1;
    }
    // Must be open before the first create call, since it gathers errors from the layouts, the
    // shader modules and the pipeline alike. It is closed by popErrorScope below, and an early
    // return in between would leave it open.
    gpu.pushValidationScope();
    std::vector<WGPUBindGroupLayout> setLayouts;
    // Unused sets in the middle still get a layout, with no entries. The pipeline layout matches
    // by position, so leaving a gap out would shift every later group to a wrong index.
    for (std::uint32_t s = 0; s < setCount; ++s) {
        std::vector<WGPUBindGroupLayoutEntry> entries;
        // All entries are collected before their address is taken, because a growing vector may
        // move its storage. The vector then lives until the create call of this round has
        // returned.
        for (const auto& [binding, d] : reflection.descriptorSets[s]) entries.push_back(layoutEntry(binding, d));
        WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        desc.entryCount = entries.size();
        desc.entries = entries.data();
        setLayouts.push_back(wgpuDeviceCreateBindGroupLayout(gpu.device, &desc));
    }
    WGPUPipelineLayoutDescriptor layoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    layoutDesc.bindGroupLayoutCount = setLayouts.size();
    layoutDesc.bindGroupLayouts = setLayouts.data();
    WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(gpu.device, &layoutDesc);

    std::vector<WGPUShaderModule> modules;
    // Keeps the order of the stages, so a module has the same index as its source.
    for (const Stage& stage : c.stages) modules.push_back(gpu.createModule(stage.source));
    if (c.pipeline == Pipeline::Compute) {
        WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
        desc.layout = layout;
        desc.compute.module = modules[0];
        desc.compute.entryPoint = test::toView("main");
        // The pipeline is never run. Creating it is enough to trigger validation, so the handle is
        // released at once, and a failure is read from the error scope and not from the returned
        // handle.
        wgpuComputePipelineRelease(wgpuDeviceCreateComputePipeline(gpu.device, &desc));
    } else {
        WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        // The format has to accept the vec4f that the fragment entry points return at location 0;
        // a mismatch would raise an error unrelated to the reflected layout.
        target.format = WGPUTextureFormat_RGBA8Unorm;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        // Vertex and fragment modules are found by position, front and back, so a render case has
        // to list its vertex source first.
        fragment.module = modules.back();
        fragment.entryPoint = test::toView("fs");
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPUVertexAttribute attribute = WGPU_VERTEX_ATTRIBUTE_INIT;
        // Describes one tightly packed vec3f: three 4-byte floats give the stride of 12. Location
        // and offset stay at their initial 0, which fits the only vertex input used in the table,
        // pos at location 0.
        attribute.format = WGPUVertexFormat_Float32x3;
        WGPUVertexBufferLayout vertexBuffer = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
        vertexBuffer.arrayStride = 12;
        vertexBuffer.attributeCount = 1;
        vertexBuffer.attributes = &attribute;
        WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        desc.layout = layout;
        desc.vertex.module = modules.front();
        desc.vertex.entryPoint = test::toView("vs");
        // A plain text search decides whether the vertex shader reads a buffer. It depends on the
        // exact spelling: renaming pos or changing the spacing would leave the input without a
        // buffer, and pipeline creation would then fail validation.
        if (c.stages.front().source.find("@location(0) pos") != std::string::npos) {
            desc.vertex.bufferCount = 1;
            desc.vertex.buffers = &vertexBuffer;
        }
        desc.fragment = &fragment;
        wgpuRenderPipelineRelease(wgpuDeviceCreateRenderPipeline(gpu.device, &desc));
    }
    // Read only after everything has been created, so one string covers every step above. It is
    // taken before the releases and returned after them, so the handles are given back for a
    // rejected case too.
    const std::string error = gpu.popErrorScope();
    for (WGPUShaderModule m : modules) wgpuShaderModuleRelease(m);
    wgpuPipelineLayoutRelease(layout);
    for (WGPUBindGroupLayout l : setLayouts) wgpuBindGroupLayoutRelease(l);
    return error;
}

// Complements the table comparison: the table states what is expected of the scan, and here the
// library judges whether those results fit the compiled shader. One device serves all cases.
TEST(WgslReflectionOnDevice, ReflectedLayoutsAreWhatTheLibraryExpects) {
    test::RawGpuDevice gpu;
    std::string message;
    // Without a device nothing below can run, so the test ends here and shows the reason that open
    // wrote into message.
    ASSERT_TRUE(gpu.open(nullptr, message)) << message;
    int built = 0;
    for (const Case& c : acceptedCases()) {
        // Skips the rows that cannot be built, so they are not counted either.
        if (c.pipeline == Pipeline::None) continue;
        SCOPED_TRACE(c.name);
        ShaderReflection reflection;
        for (const Stage& stage : c.stages) ASSERT_TRUE(reflection.accumulate(stage.stages, stage.source));
        // A rejected case is recorded with the library's message and the loop goes on, so one run
        // shows all cases that fail.
        EXPECT_EQ(createWithReflectedLayout(gpu, c, reflection), "");
        ++built;
    }
    // Guards against a loop that passes because it hardly built anything, for example after rows
    // were set to None. The table now yields 14 builds, so a few can go before this limit is
    // reached.
    EXPECT_GE(built, 10);
    // Errors raised outside any scope would not appear in the strings compared above, so they are
    // checked once at the end for all cases together.
    EXPECT_TRUE(gpu.uncapturedErrors.empty());
}

} // namespace
} // namespace rhi
