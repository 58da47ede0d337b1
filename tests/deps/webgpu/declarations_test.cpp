// The generated declarations agree with the library: enumeration values, bitmasks, chained
// structures and the layouts of the structures the library fills in.
#include "webgpu_test_support.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tovarin::webgpu_test {
namespace {

using WebGpuDeclarations = GpuTest;

TEST_F(WebGpuDeclarations, AdapterInfoNamesVulkanOnCpu) {
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  ASSERT_EQ(wgpuAdapterGetInfo(adapter_, &info), WGPUStatus_Success);
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
  // The strings sit before the enumerations: readable text proves the layout up to there.
  std::string device = toString(info.device);
  std::string description = toString(info.description);
  // With both strings empty the joined text is exactly one space, so this fails only when device
  // and description are both blank; one of them alone may be empty.
  EXPECT_NE(device + " " + description, " ");
  EXPECT_NE((device + description).find("llvmpipe"), std::string::npos) << device << " / " << description;
  // The library allocated the strings inside info, and this call gives them back. The std::string
  // copies made above stay valid; the views in info do not, so read them before this point.
  wgpuAdapterInfoFreeMembers(info);
}

// A plain TEST without the fixture: capabilities are chosen when an instance is created, so the
// test makes its own instances and releases them itself.
TEST(WebGpuInstance, CapabilitiesGovernTimedWaits) {
  // This revision nests WGPUInstanceCapabilities (with its own nextInChain) in the descriptor.
  WGPUInstanceCapabilities caps = WGPU_INSTANCE_CAPABILITIES_INIT;
  ASSERT_EQ(wgpuGetInstanceCapabilities(&caps), WGPUStatus_Success);
  EXPECT_EQ(caps.timedWaitAnyEnable, WGPU_TRUE);
  ASSERT_GE(caps.timedWaitAnyMaxCount, 1u);
  // The upper bound rejects an implausible count, such as a misplaced member would give, and keeps
  // the + 1 below from wrapping round.
  ASSERT_LT(caps.timedWaitAnyMaxCount, 1u << 20);

  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  desc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  desc.capabilities.timedWaitAnyMaxCount = caps.timedWaitAnyMaxCount + 1;
  WGPUInstance tooMany = wgpuCreateInstance(&desc);
  EXPECT_EQ(tooMany, nullptr) << "an instance asking for more timed waits than supported was created";
  // The check above is an EXPECT, so the test goes on after an unexpected success and the instance
  // still has to be released.
  if (tooMany) wgpuInstanceRelease(tooMany);

  // Without timed waits, a wait with a time-out is refused; with them it runs (and times out here).
  desc.capabilities.timedWaitAnyEnable = WGPU_FALSE;
  // The descriptor is reused and still holds the oversized count from the refused request, so both
  // members are set again for each instance.
  desc.capabilities.timedWaitAnyMaxCount = 0;
  WGPUInstance untimed = wgpuCreateInstance(&desc);
  ASSERT_NE(untimed, nullptr);
  desc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  desc.capabilities.timedWaitAnyMaxCount = 1;
  WGPUInstance timed = wgpuCreateInstance(&desc);
  ASSERT_NE(timed, nullptr);
  for (WGPUInstance instance : {untimed, timed}) {
    SCOPED_TRACE(instance == timed ? "timed" : "untimed");
    WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    // In this mode the callback runs only inside wgpuInstanceWaitAny, hence on this thread and
    // while the loop still holds the instance.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // The callback receives a reference of its own to the adapter and must release it; the adapter
    // is null when the request fails.
    callback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView, void*, void*) {
      if (adapter) wgpuAdapterRelease(adapter);
    };
    WGPUFutureWaitInfo wait{wgpuInstanceRequestAdapter(instance, nullptr, callback), WGPU_FALSE};
    WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &wait, uint64_t(kWaitTimeout.count()));
    // On the timed instance the code expects Success, so the request has to complete within the
    // time-out. The untimed one must answer Error without completing the future.
    EXPECT_EQ(status, instance == timed ? WGPUWaitStatus_Success : WGPUWaitStatus_Error);
    // Polling without a time-out is always allowed: finish the request either way.
    auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    // After a successful timed wait, completed is already set and the loop is skipped. After the
    // refused one the same future is polled with a time-out of 0 until its callback has run.
    while (!wait.completed && std::chrono::steady_clock::now() < deadline) {
      wgpuInstanceWaitAny(instance, 1, &wait, 0);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(wait.completed);
    wgpuInstanceRelease(instance);
  }
}

TEST_F(WebGpuDeclarations, LimitsAreAtLeastTheWebGpuMinimums) {
  // A shifted member would put a small or undefined number where a large one belongs.
  WGPULimits limits = WGPU_LIMITS_INIT;
  ASSERT_EQ(wgpuDeviceGetLimits(device_, &limits), WGPUStatus_Success);
  EXPECT_GE(limits.maxTextureDimension1D, 8192u);
  EXPECT_GE(limits.maxTextureDimension2D, 8192u);
  EXPECT_GE(limits.maxTextureDimension3D, 2048u);
  EXPECT_GE(limits.maxTextureArrayLayers, 256u);
  EXPECT_GE(limits.maxBindGroups, 4u);
  EXPECT_GE(limits.maxUniformBufferBindingSize, 65536u);
  // The undefined marker is the largest 64-bit value, so it would pass the minimum check above; it
  // has to be excluded separately.
  EXPECT_NE(limits.maxUniformBufferBindingSize, WGPU_LIMIT_U64_UNDEFINED);
  EXPECT_GE(limits.maxStorageBufferBindingSize, 134217728u);
  EXPECT_NE(limits.maxStorageBufferBindingSize, WGPU_LIMIT_U64_UNDEFINED);
  // Tests for a power of two: 256 & 255 is 0, whereas 192 & 191 is 128.
  EXPECT_EQ(limits.minUniformBufferOffsetAlignment & (limits.minUniformBufferOffsetAlignment - 1), 0u);
  EXPECT_GE(limits.maxBufferSize, 268435456u);
  EXPECT_GE(limits.maxComputeWorkgroupSizeX, 256u);
  EXPECT_GE(limits.maxComputeWorkgroupSizeZ, 64u);
  EXPECT_GE(limits.maxComputeWorkgroupsPerDimension, 65535u);
  EXPECT_NE(limits.maxComputeWorkgroupsPerDimension, WGPU_LIMIT_U32_UNDEFINED);
}

TEST_F(WebGpuDeclarations, FeaturesListedByTheAdapterAreEnabledOnRequest) {
  WGPUSupportedFeatures supported = WGPU_SUPPORTED_FEATURES_INIT;
  wgpuAdapterGetFeatures(adapter_, &supported);
  ASSERT_GT(supported.featureCount, 0u);
  // The array belongs to the library and goes away with the FreeMembers call below, so the values
  // are copied first.
  std::vector<WGPUFeatureName> features(supported.features, supported.features + supported.featureCount);
  wgpuSupportedFeaturesFreeMembers(supported);
  for (WGPUFeatureName feature : features) EXPECT_TRUE(wgpuAdapterHasFeature(adapter_, feature)) << feature;

  // A core feature and a Dawn one (its value carries Dawn's prefix), both present on lavapipe.
  const WGPUFeatureName wanted[] = {WGPUFeatureName_Depth32FloatStencil8, WGPUFeatureName_DawnInternalUsages};
  for (WGPUFeatureName feature : wanted) {
    // Asserted rather than expected, because a device request naming a feature the adapter lacks
    // would be refused and the rest of the test would have no device.
    ASSERT_NE(std::find(features.begin(), features.end(), feature), features.end())
        << "the adapter does not list feature 0x" << std::hex << feature;
  }
  // The fixture's first device must lack the feature, otherwise its presence after replaceDevice
  // would not show that the request enabled it.
  EXPECT_FALSE(wgpuDeviceHasFeature(device_, WGPUFeatureName_Depth32FloatStencil8));

  // Features are fixed when a device is created, so enabling them takes a new one; from here on
  // device_ is the replacement.
  replaceDevice(wanted, std::size(wanted));
  ASSERT_NE(device_, nullptr);
  for (WGPUFeatureName feature : wanted) EXPECT_TRUE(wgpuDeviceHasFeature(device_, feature)) << feature;

  // The enabled feature makes its format valid.
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {4, 4, 1};
  desc.format = WGPUTextureFormat_Depth32FloatStencil8;
  desc.usage = WGPUTextureUsage_RenderAttachment;
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  // An invalid descriptor also yields a texture handle, an error object, so the verdict comes from
  // the error scope and not from the handle.
  WGPUTexture texture = wgpuDeviceCreateTexture(device_, &desc);
  ErrorScopeResult scope = popErrorScope();
  EXPECT_TRUE(scope.completed);
  EXPECT_EQ(scope.type, WGPUErrorType_NoError) << scope.message;
  EXPECT_EQ(wgpuTextureGetFormat(texture), WGPUTextureFormat_Depth32FloatStencil8);
  wgpuTextureRelease(texture);
}

struct FormatCase {
  WGPUTextureFormat format;
  uint32_t bytesPerTexel;
};

TEST_F(WebGpuDeclarations, TextureFormatsRoundTripWithTheirTexelSize) {
  // The library reads the value back, and a write of exactly one row of four texels is valid only
  // for the texel size that belongs to the name: a mismatched value fails one of the two.
  const FormatCase cases[] = {
      {WGPUTextureFormat_R8Unorm, 1},       {WGPUTextureFormat_RG8Unorm, 2},
      {WGPUTextureFormat_R16Float, 2},      {WGPUTextureFormat_RGBA8Unorm, 4},
      {WGPUTextureFormat_RGBA8UnormSrgb, 4}, {WGPUTextureFormat_BGRA8Unorm, 4},
      {WGPUTextureFormat_R32Float, 4},      {WGPUTextureFormat_RGB10A2Unorm, 4},
      {WGPUTextureFormat_RG32Float, 8},     {WGPUTextureFormat_RGBA16Float, 8},
      {WGPUTextureFormat_RGBA32Float, 16},  {WGPUTextureFormat_RGBA32Uint, 16},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {4, 2, 1};
    desc.format = c.format;
    desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
    // Two levels fit a 4x2 texture (4x2, then 2x1) and differ from the default of one, so the
    // value read back below must come from this descriptor.
    desc.mipLevelCount = 2;
    wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
    WGPUTexture texture = wgpuDeviceCreateTexture(device_, &desc);
    ErrorScopeResult created = popErrorScope();
    ASSERT_EQ(created.type, WGPUErrorType_NoError) << created.message;
    EXPECT_EQ(wgpuTextureGetFormat(texture), c.format);
    EXPECT_EQ(wgpuTextureGetUsage(texture), desc.usage);
    EXPECT_EQ(wgpuTextureGetDimension(texture), WGPUTextureDimension_2D);
    EXPECT_EQ(wgpuTextureGetWidth(texture), 4u);
    EXPECT_EQ(wgpuTextureGetHeight(texture), 2u);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(texture), 1u);
    EXPECT_EQ(wgpuTextureGetMipLevelCount(texture), 2u);
    EXPECT_EQ(wgpuTextureGetSampleCount(texture), 1u);

    // 64 bytes hold the largest row in the table: four texels of 16 bytes.
    std::vector<uint8_t> data(64, 0);
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture;
    // The row pitch stays undefined, which is allowed because the copy covers a single row.
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    WGPUExtent3D size = {4, 1, 1};
    // For RGBA8Unorm the sizes are 16, which must be accepted, and 15, which must be refused. A
    // value with larger texels would fail the first write; one with smaller texels would let the
    // second through.
    for (uint32_t dataSize : {4 * c.bytesPerTexel, 4 * c.bytesPerTexel - 1}) {
      wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
      wgpuQueueWriteTexture(queue_, &destination, data.data(), dataSize, &layout, &size);
      ErrorScopeResult written = popErrorScope();
      EXPECT_EQ(written.type, dataSize == 4 * c.bytesPerTexel ? WGPUErrorType_NoError : WGPUErrorType_Validation)
          << "data size " << std::dec << dataSize << ": " << written.message;
    }
    wgpuTextureRelease(texture);
  }
}

TEST_F(WebGpuDeclarations, BuffersReportUsageSizeAndMapState) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = 256;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device_, &desc);
  EXPECT_EQ(wgpuBufferGetUsage(buffer), desc.usage);
  EXPECT_EQ(wgpuBufferGetSize(buffer), 256u);
  EXPECT_EQ(wgpuBufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
  wgpuBufferRelease(buffer);

  // MapRead may only pair with CopyDst: an invalid combination is a validation error.
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Storage;
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  // Size stays 256, so the usage pair is the only thing wrong. The call still returns an error
  // buffer, which is released like a valid one.
  buffer = wgpuDeviceCreateBuffer(device_, &desc);
  ErrorScopeResult scope = popErrorScope();
  EXPECT_EQ(scope.type, WGPUErrorType_Validation);
  EXPECT_FALSE(scope.message.empty());
  wgpuBufferRelease(buffer);
}

// The vectors run in parallel: types[i] and lines[i] describe the same message.
struct CompilationResult {
  bool completed = false;
  std::vector<WGPUCompilationMessageType> types;
  std::vector<uint64_t> lines;
};

// Passes the address of a local to the callback, then blocks in waitFor. With WaitAnyOnly the
// callback cannot run once that wait has ended, so the pointer is not used after the return.
CompilationResult compilationInfo(WGPUInstance instance, WGPUShaderModule module) {
  CompilationResult result;
  WGPUCompilationInfoCallbackInfo callback = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const* info,
                         void* userdata1, void*) {
    auto* out = static_cast<CompilationResult*>(userdata1);
    out->completed = status == WGPUCompilationInfoRequestStatus_Success;
    // The messages belong to the library and last only for the callback, so the needed members are
    // copied out; info may be null when the request fails.
    for (size_t i = 0; info != nullptr && i < info->messageCount; ++i) {
      out->types.push_back(info->messages[i].type);
      out->lines.push_back(info->messages[i].lineNum);
    }
  };
  callback.userdata1 = &result;
  EXPECT_TRUE(waitFor(instance, wgpuShaderModuleGetCompilationInfo(module, callback)));
  return result;
}

TEST_F(WebGpuDeclarations, WgslChainedSourceIsAcceptedAndErrorsCarryTheirLine) {
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  WGPUShaderModule good = createWgslModule("@compute @workgroup_size(1) fn main() {}\n");
  ErrorScopeResult scope = popErrorScope();
  EXPECT_EQ(scope.type, WGPUErrorType_NoError) << scope.message;
  CompilationResult goodInfo = compilationInfo(instance_, good);
  EXPECT_TRUE(goodInfo.completed);
  // Warnings and notes are tolerated for the good module; only an error message fails the check.
  EXPECT_TRUE(std::none_of(goodInfo.types.begin(), goodInfo.types.end(),
                           [](WGPUCompilationMessageType t) { return t == WGPUCompilationMessageType_Error; }));
  wgpuShaderModuleRelease(good);

  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  // The expression is missing after the equals sign on the third line; the leading comment and the
  // attribute line push it there, so a reported line of 3 cannot be a default of 0 or 1.
  WGPUShaderModule bad = createWgslModule("// line 1\n@compute @workgroup_size(1)\nfn main() { let x = ; }\n");
  scope = popErrorScope();
  EXPECT_EQ(scope.type, WGPUErrorType_Validation);
  // A module that failed validation is still a usable handle for this query, which is how its
  // messages are reached.
  CompilationResult badInfo = compilationInfo(instance_, bad);
  EXPECT_TRUE(badInfo.completed);
  // Must stop the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(badInfo.types.empty());
  EXPECT_EQ(badInfo.types.front(), WGPUCompilationMessageType_Error);
  EXPECT_EQ(badInfo.lines.front(), 3u);
  wgpuShaderModuleRelease(bad);
}

}  // namespace
}  // namespace tovarin::webgpu_test
