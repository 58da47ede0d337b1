/*
 * Runs the render device on a real GPU host and checks its limits, sampler cache, deferred
 * destruction, loss, replacement and bounded waits. Losses are forced through the library and
 * reach the device's callback when the host's instance is pumped, so those tests pump before they
 * look. Long compute work keeps a queue busy where a wait has to time out or span several slices.
 * Sampler mapping, sampler keys and the garbage collector are tested without a device, the last
 * with probes that record the order of their destruction.
 */
#include "GpuWaitBoundsTesting.h"
#include "RhiTestSupport.h"
#include "rhi/FutureWait.h"
#include "rhi/GarbageCollector.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace rhi {
namespace {

using test::LogCapture;
using test::TemporaryDirectory;

// Gives each test a host and a state directory of its own, so no device or cache carries over from
// another test. Devices are locals of the test body and are gone before the host.
class RenderDevices : public ::testing::Test {
protected:
    // Declared before the host, which takes its path: it is built first and removed last.
    TemporaryDirectory state_;
    GpuHost host_{test::hostSettings(state_.path())};
};

TEST_F(RenderDevices, ReportsItsAdapterLimitsAndEmptyMemory) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    ASSERT_TRUE(device && *device);
    EXPECT_FALSE(device->isDeviceLost());
    EXPECT_EQ(device->getName(), "WebGPU (" + host_.adapterCapabilities().device + ")");

    const PhysicalDeviceInfo info = device->getPhysicalDeviceInfo();
    EXPECT_EQ(info.vendorID, host_.adapterCapabilities().vendorID);
    EXPECT_EQ(info.deviceID, host_.adapterCapabilities().deviceID);
    EXPECT_EQ(info.name, host_.adapterCapabilities().device);

    // The limits are asked of the library directly, so a field copied from the wrong source shows
    // as a difference.
    WGPULimits limits = WGPU_LIMITS_INIT;
    ASSERT_EQ(wgpuDeviceGetLimits(device->getWGPUDevice().get(), &limits), WGPUStatus_Success);
    const DeviceLimits& copy = device->getDeviceLimits();
    EXPECT_EQ(copy.maxTextureDimension1D, limits.maxTextureDimension1D);
    EXPECT_EQ(copy.maxTextureArrayLayers, limits.maxTextureArrayLayers);
    EXPECT_EQ(copy.maxBindGroups, limits.maxBindGroups);
    EXPECT_EQ(copy.maxStorageBufferBindingSize, limits.maxStorageBufferBindingSize);
    EXPECT_EQ(copy.minUniformBufferOffsetAlignment, limits.minUniformBufferOffsetAlignment);
    EXPECT_EQ(copy.maxColorAttachmentBytesPerSample, limits.maxColorAttachmentBytesPerSample);
    EXPECT_EQ(copy.maxComputeInvocationsPerWorkgroup, limits.maxComputeInvocationsPerWorkgroup);

    // Nothing has been allocated on this device yet, so both totals must be zero.
    EXPECT_EQ(device->getMemoryStats(), "buffers: 0.00 MiB, textures: 0.00 MiB");
    EXPECT_EQ(device->getWGPUInstance(), host_.instance());
    EXPECT_TRUE(device->getWGPUQueue());
}

TEST_F(RenderDevices, SamplersAreCachedPerDescription) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    SamplerInfo linear{.magFilter = 1, .minFilter = 1, .mipmapFilter = 1, .maxAnisotropy = 8.0f};
    const WGPUSampler first = device->getSampler(linear);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device->getSampler(linear), first);

    SamplerInfo pointFiltered = linear;
    pointFiltered.magFilter = 0;
    EXPECT_NE(device->getSampler(pointFiltered), first);
    // The cache size shows that the two descriptions took separate entries and that the repeated
    // request added none.
    EXPECT_EQ(device->getContext()->samplerCache.size(), 2u);

    // The library folds equal descriptors into one object, so a different tag shows as a new cache
    // entry rather than as a different handle.
    SamplerInfo tagged = linear;
    tagged.tag = 3;
    EXPECT_NE(device->getSampler(tagged), nullptr);
    EXPECT_EQ(device->getContext()->samplerCache.size(), 3u);

    SamplerInfo fractional = linear;
    fractional.maxLod = 32.75f; // truncates to the same key as 32
    EXPECT_EQ(device->getSampler(fractional), first);
    // The unchanged count shows a cache hit. An equal handle alone could also come from the
    // library's own folding.
    EXPECT_EQ(device->getContext()->samplerCache.size(), 3u);

    const WGPUSampler nearest = detail::getNearestClampSampler(*device->getContext());
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(detail::getNearestClampSampler(*device->getContext()), nearest);
}

// Checks the mapping as a plain function, one table row per rule. Fields that a row leaves out
// take their defaults, which the expectations show to be nearest filters, clamp to edge, no
// comparison and anisotropy 1.
TEST(SamplerDescriptions, MapToTheLibrarysDescriptor) {
    struct Case {
        const char* name;
        SamplerInfo info;
        WGPUFilterMode mag;
        WGPUMipmapFilterMode mipmap;
        WGPUAddressMode u;
        WGPUCompareFunction compare;
        // The source is a float, so it has to be brought into range before it is narrowed: 32
        // becomes 16 and 0.25 becomes 1.
        std::uint16_t anisotropy;
    };
    // NaN compares false with every number, so it can slip through a plain range clamp, and
    // converting it to an integer is undefined.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Filter code 1 means linear, and the codes 0, 2 and 7 used here all come out as nearest.
    // WebGPU allows anisotropy above 1 only when all three filters are linear, which is why the
    // second row, with minFilter 0, expects 1 although it asks for 32.
    const Case cases[] = {
        {"linear anisotropy clamps to 16",
         {.magFilter = 1, .minFilter = 1, .mipmapFilter = 1, .maxAnisotropy = 32.0f},
         WGPUFilterMode_Linear,
         WGPUMipmapFilterMode_Linear,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Undefined,
         16},
        {"a nearest filter disables anisotropy",
         {.magFilter = 1, .minFilter = 0, .mipmapFilter = 1, .maxAnisotropy = 32.0f},
         WGPUFilterMode_Linear,
         WGPUMipmapFilterMode_Linear,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Undefined,
         1},
        {"anisotropy below 1 becomes 1",
         {.magFilter = 1, .minFilter = 1, .mipmapFilter = 1, .maxAnisotropy = 0.25f},
         WGPUFilterMode_Linear,
         WGPUMipmapFilterMode_Linear,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Undefined,
         1},
        {"NaN anisotropy becomes 1",
         {.magFilter = 1, .minFilter = 1, .mipmapFilter = 1, .maxAnisotropy = nan},
         WGPUFilterMode_Linear,
         WGPUMipmapFilterMode_Linear,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Undefined,
         1},
        {"unknown filter code is nearest, repeat",
         {.magFilter = 7, .mipmapFilter = 2, .addressModeU = AddressMode::Repeat},
         WGPUFilterMode_Nearest,
         WGPUMipmapFilterMode_Nearest,
         WGPUAddressMode_Repeat,
         WGPUCompareFunction_Undefined,
         1},
        {"mirrored repeat, less-equal",
         {.addressModeU = AddressMode::MirroredRepeat, .compareOp = CompareOp::LessOrEqual},
         WGPUFilterMode_Nearest,
         WGPUMipmapFilterMode_Nearest,
         WGPUAddressMode_MirrorRepeat,
         WGPUCompareFunction_LessEqual,
         1},
        {"unknown address mode clamps, always",
         {.addressModeU = static_cast<AddressMode>(9), .compareOp = CompareOp::Always},
         WGPUFilterMode_Nearest,
         WGPUMipmapFilterMode_Nearest,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Always,
         1},
        {"comparison outside 0..7 is never",
         {.compareOp = static_cast<CompareOp>(12)},
         WGPUFilterMode_Nearest,
         WGPUMipmapFilterMode_Nearest,
         WGPUAddressMode_ClampToEdge,
         WGPUCompareFunction_Never,
         1},
    };
    for (const Case& c : cases) {
        const WGPUSamplerDescriptor d = detail::samplerDescriptor(c.info);
        EXPECT_EQ(d.magFilter, c.mag) << c.name;
        EXPECT_EQ(d.mipmapFilter, c.mipmap) << c.name;
        EXPECT_EQ(d.addressModeU, c.u) << c.name;
        EXPECT_EQ(d.compare, c.compare) << c.name;
        EXPECT_EQ(d.maxAnisotropy, c.anisotropy) << c.name;
        // The LOD range reaches the descriptor unchanged, fractions included; only the cache key
        // truncates it.
        EXPECT_EQ(d.lodMinClamp, c.info.minLod) << c.name;
        EXPECT_EQ(d.lodMaxClamp, c.info.maxLod) << c.name;
    }
}

// Two descriptions that share a key share one cached sampler, so the key must separate whatever
// changes the sampler and may merge the rest.
TEST(SamplerDescriptions, KeysFoldTheFieldsThatMatter) {
    const SamplerInfo base{.magFilter = 1, .minFilter = 1, .mipmapFilter = 1};
    // The two zeros compare equal but differ in their sign bit, so a key built from the raw bits
    // would give them separate entries.
    SamplerInfo positiveZero = base, negativeZero = base;
    positiveZero.maxAnisotropy = 0.0f;
    negativeZero.maxAnisotropy = -0.0f;
    EXPECT_EQ(detail::samplerKey(positiveZero), detail::samplerKey(negativeZero));
    EXPECT_NE(detail::samplerKey(base), detail::samplerKey(positiveZero)) << "presence of anisotropy counts";

    // A sampler with a compare function is a comparison sampler, another kind of object than one
    // without, so even Never must not share the key of a missing comparison.
    SamplerInfo compared = base;
    compared.compareOp = CompareOp::Never;
    EXPECT_NE(detail::samplerKey(base), detail::samplerKey(compared)) << "comparison Never differs from none";

    SamplerInfo huge = base;
    huge.maxLod = 1e30f; // beyond 32 bits: saturates instead of overflowing
    SamplerInfo max = base;
    // The nearest float to this literal is 2147483648, one above the largest signed 32-bit value,
    // so this side saturates as well and both keys meet at the limit.
    max.maxLod = 2147483647.0f;
    EXPECT_EQ(detail::samplerKey(huge), detail::samplerKey(max));
}

// -- deferred destruction

struct Probe {
    // Shared by all probes and kept between tests, so each test clears it before it starts.
    static inline std::vector<int> destroyed;
    explicit Probe(int id) : id(id) {}
    virtual ~Probe() { destroyed.push_back(id); }
    int id;
};

// An object outlives as many steps as there are frames in flight and dies in the next one. With 2
// frames, steps 1 and 2 keep it and step 3 destroys it; with 0 frames the loop is skipped and the
// first step destroys it.
TEST(GarbageCollection, ObjectsDieAfterTheFramesInFlight) {
    struct Case {
        std::uint8_t frames;
        int stepsUntilDestroyed;
    };
    for (const Case c : {Case{2, 3}, Case{0, 1}, Case{3, 4}}) {
        Probe::destroyed.clear();
        GarbageCollector garbage;
        garbage.pushBuffer(new Probe(1));
        for (int step = 1; step < c.stepsUntilDestroyed; ++step) {
            garbage.step(c.frames);
            EXPECT_TRUE(Probe::destroyed.empty()) << "frames " << int(c.frames) << ", step " << step;
        }
        garbage.step(c.frames);
        EXPECT_EQ(Probe::destroyed, std::vector<int>{1}) << "frames " << int(c.frames);
        EXPECT_EQ(garbage.bufferCount(), 0u);
    }
}

TEST(GarbageCollection, ClearDestroysTexturesFirstAndStepsKeepOrder) {
    Probe::destroyed.clear();
    GarbageCollector garbage;
    garbage.pushBuffer(new Probe(1));
    garbage.pushTexture(new Probe(10));
    // One step is far too few to destroy anything at 5 frames in flight, but it gives the first
    // pair a different age from the second.
    garbage.step(5);
    garbage.pushBuffer(new Probe(2));
    garbage.pushTexture(new Probe(11));
    garbage.clear();
    // clear() ignores age. Textures 10 and 11 go before buffers 1 and 2, each kind in the order it
    // was pushed, although the pushes alternated.
    EXPECT_EQ(Probe::destroyed, (std::vector<int>{10, 11, 1, 2}));
    EXPECT_EQ(garbage.bufferCount() + garbage.textureCount(), 0u);

    // Only the old entries go; the young one stays.
    Probe::destroyed.clear();
    // With 1 frame in flight an object dies in its second step. Buffer 3 sees both steps below and
    // goes; buffer 4 sees only the last one and stays.
    garbage.pushBuffer(new Probe(3));
    garbage.step(1);
    garbage.pushBuffer(new Probe(4));
    garbage.step(1);
    EXPECT_EQ(Probe::destroyed, std::vector<int>{3});
    EXPECT_EQ(garbage.bufferCount(), 1u);
}

// A destructor that hands over more garbage while a step destroys it must not disturb the step.
TEST(GarbageCollection, DestructorsMayPushGarbageDuringAStep) {
    struct Chained : Probe {
        // The derived destructor body runs before the base one, so probe 21 is handed over before
        // id 20 is recorded.
        Chained(GarbageCollector& garbage) : Probe(20), garbage(garbage) {}
        ~Chained() override { garbage.pushBuffer(new Probe(21)); }
        GarbageCollector& garbage;
    };
    Probe::destroyed.clear();
    GarbageCollector garbage;
    garbage.pushBuffer(new Chained(garbage));
    // Probe 21 arrives while this step is destroying probe 20. It must wait for the next step,
    // even though 0 frames in flight would let it die at once.
    garbage.step(0);
    EXPECT_EQ(Probe::destroyed, std::vector<int>{20});
    EXPECT_EQ(garbage.bufferCount(), 1u);
    garbage.step(0);
    EXPECT_EQ(Probe::destroyed, (std::vector<int>{20, 21}));
}

// -- lifetime, loss and replacement

TEST_F(RenderDevices, DestroyKeepsTheContextAndReleaseDropsIt) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    // The only sampler requested before destroy(), so it is the one entry that begin() finds
    // below.
    const WGPUSampler sampler = device->getSampler(SamplerInfo{});
    device->destroy();
    EXPECT_TRUE(device->isDeviceLost());
    EXPECT_FALSE(*device);
    // destroy() ends the device but leaves the context and its cached handles in place; only
    // releaseDevice() drops them.
    ASSERT_NE(device->getContext(), nullptr);
    EXPECT_EQ(device->getContext()->samplerCache.begin()->second.get(), sampler);
    device->waitIdle(); // a no-operation now

    device->releaseDevice();
    // Without a context the getters below answer with an empty or null value, except
    // getDeviceLimits(), which throws.
    EXPECT_EQ(device->getContext(), nullptr);
    EXPECT_TRUE(device->isDeviceLost());
    EXPECT_EQ(device->getName(), "");
    EXPECT_FALSE(device->getWGPUDevice());
    EXPECT_THROW((void)device->getDeviceLimits(), std::runtime_error);
    EXPECT_EQ(device->getSampler(SamplerInfo{}), nullptr);
}

TEST_F(RenderDevices, ReplacementMustBeLive) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    const wgpu::Device before = device->getWGPUDevice();

    // Three kinds of dead replacement are tried: none at all, one whose device was lost, and one
    // whose context was released.
    std::unique_ptr<RenderDevice> lost = host_.createDevice();
    wgpuDeviceForceLoss(lost->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown, toStringView("gone"));
    // Forcing the loss does not mark the device by itself; the flag follows once a pump delivers
    // the callback.
    ASSERT_TRUE(test::pumpUntil(host_, [&] { return lost->isDeviceLost(); }));
    std::unique_ptr<RenderDevice> released = host_.createDevice();
    released->releaseDevice();

    // The list holds pointers because the elements of an initializer list are const and a
    // unique_ptr could not be moved out of them. The null entry stands for a missing replacement.
    for (std::unique_ptr<RenderDevice>* candidate :
         {static_cast<std::unique_ptr<RenderDevice>*>(nullptr), &lost, &released}) {
        std::unique_ptr<RenderDevice> replacement = candidate ? std::move(*candidate) : nullptr;
        try {
            device->replaceDevice(std::move(replacement));
            ADD_FAILURE() << "a dead replacement was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Replacement render device must be live");
        }
        // Checked after each refusal: the device must still be live and hold the handle it had
        // before.
        EXPECT_TRUE(*device);
        EXPECT_EQ(device->getWGPUDevice(), before);
    }
}

// The shell's recovery with a real loss: the loss reaches the handler, the adapter is selected again,
// and a new device moves into the same device object.
TEST_F(RenderDevices, LostDeviceIsReplacedInPlace) {
    int losses = 0;
    std::unique_ptr<RenderDevice> device = host_.createDevice(
        DeviceErrorCallbacks{.onDeviceLost = [&](wgpu::DeviceLostReason, wgpu::StringView) { ++losses; }});
    // Code that keeps a pointer to the render device must still be able to use it after the
    // replacement, so the address is compared later.
    RenderDevice* const object = device.get();
    (void)device->getSampler(SamplerInfo{});
    const wgpu::Device lostHandle = device->getWGPUDevice();

    wgpuDeviceForceLoss(lostHandle.get(), WGPUDeviceLostReason_Unknown, toStringView("simulated GPU loss"));
    ASSERT_TRUE(test::pumpUntil(host_, [&] { return device->isDeviceLost(); }));
    EXPECT_EQ(losses, 1);
    device->waitIdle(); // returns at once on a lost device

    host_.refreshAdapter();
    std::unique_ptr<RenderDevice> fresh = host_.createDevice();
    // Read before the move, which leaves `fresh` empty.
    const wgpu::Device freshHandle = fresh->getWGPUDevice();
    device->replaceDevice(std::move(fresh));

    EXPECT_EQ(device.get(), object);
    EXPECT_TRUE(*device);
    EXPECT_FALSE(device->isDeviceLost());
    EXPECT_EQ(device->getWGPUDevice(), freshHandle);
    EXPECT_NE(device->getWGPUDevice(), lostHandle);
    EXPECT_EQ(device->getContext()->hostContext, host_.context());
    EXPECT_TRUE(device->getContext()->samplerCache.empty()) << "the old caches went with the old context";
    // The new context starts with an empty cache, so this request has to create a sampler on the
    // new device.
    EXPECT_NE(device->getSampler(SamplerInfo{}), nullptr);

    // The replaced device's handlers are silenced for good.
    host_.processEvents();
    EXPECT_EQ(losses, 1);
}

// A wait on one device pumps the instance between its slices, so another device's loss callback
// (which only a pump delivers) runs while the first device's long GPU work is still going.
TEST_F(RenderDevices, WaitIdlePumpsTheInstanceBetweenSlices) {
    // Both devices come from one host and share its instance, so a pump made while waiting for one
    // can deliver callbacks of the other.
    std::unique_ptr<RenderDevice> busy = host_.createDevice();
    std::atomic<bool> otherLost{false};
    std::unique_ptr<RenderDevice> other = host_.createDevice(DeviceErrorCallbacks{
        .onDeviceLost = [&](wgpu::DeviceLostReason, wgpu::StringView) { otherLost = true; }});

    test::submitLongComputeWork(*busy);
    wgpuDeviceForceLoss(other->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        toStringView("lost meanwhile"));
    // Still false here, so the true value checked below can only come from a pump inside
    // waitIdle().
    EXPECT_FALSE(otherLost.load()) << "the loss must wait for a pump";

    const auto start = std::chrono::steady_clock::now();
    busy->waitIdle();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(otherLost.load()) << "waitIdle did not pump the instance";
    // Work that finished at once would let the test pass without the wait ever being split, so a
    // minimum duration is required.
    EXPECT_GT(waited, std::chrono::milliseconds(20)) << "the workload was too short to span several slices";
}

// Waits on one future three times with different outcomes, which shows that a timed-out or
// abandoned wait leaves the future usable.
TEST_F(RenderDevices, FutureWaitsPollTimeOutAndGiveUp) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    test::submitLongComputeWork(*device);
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    // The callback can run only inside a wait on this future, so `done` tells exactly which wait
    // completed it.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    bool done = false;
    callback.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata, void*) {
        *static_cast<bool*>(userdata) = true;
    };
    callback.userdata1 = &done;
    const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(device->getWGPUQueue().get(), callback);
    const wgpu::Instance instance = host_.instance();

    // A zero timeout only polls: the work is still running, so the answer comes back at once.
    EXPECT_EQ(detail::waitForFuture(instance, future, std::chrono::nanoseconds(0), {}),
              detail::FutureWaitResult::TimedOut);
    int asked = 0;
    // The test answers false after the first slice and true after the second, so the wait ends
    // there and not at 30 s.
    EXPECT_EQ(detail::waitForFuture(instance, future, std::chrono::seconds(30), [&] { return ++asked == 2; }),
              detail::FutureWaitResult::Abandoned);
    EXPECT_EQ(asked, 2) << "the give-up test runs once after every timed-out slice";
    EXPECT_FALSE(done);
    // Giving up did not cancel the GPU work. This wait has no give-up test and lasts until the
    // queue finishes.
    EXPECT_EQ(detail::waitForFuture(instance, future, std::chrono::seconds(30), {}),
              detail::FutureWaitResult::Completed);
    EXPECT_TRUE(done);
}

TEST_F(RenderDevices, WaitOnALostDeviceEnds) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    test::submitLongComputeWork(*device);
    wgpuDeviceForceLoss(device->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        toStringView("lost mid-wait"));
    device->waitIdle(); // must return, whether the queue finished or the loss ended the wait
    // waitIdle() may have returned because the queue finished, with the loss not yet delivered, so
    // the flag is awaited by pumping.
    EXPECT_TRUE(test::pumpUntil(host_, [&] { return device->isDeviceLost(); }));
}

// A queue that does not drain within its bound loses the device for its owner, once, instead of
// holding the waiter; the library's own loss afterwards tells the owner nothing new.
TEST_F(RenderDevices, AQueuePastItsBoundLosesTheDeviceOnce) {
    int losses = 0;
    std::string message;
    DeviceErrorCallbacks callbacks;
    callbacks.onDeviceLost = [&](wgpu::DeviceLostReason, wgpu::StringView text) {
        ++losses;
        message = toString(text);
    };
    std::unique_ptr<RenderDevice> device = host_.createDevice(std::move(callbacks));
    test::submitLongComputeWork(*device);
    // The compute work runs far longer than 5 ms, so the wait is sure to pass its bound.
    setGpuWaitBoundForTesting(GpuWait::queueIdle, std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    device->waitIdle();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is set through a free function and belongs to no device, so it is changed again
    // right after the wait instead of staying at 5 ms for later tests.
    setGpuWaitBoundForTesting(GpuWait::queueIdle, std::chrono::nanoseconds(0));

    EXPECT_LT(waited, std::chrono::seconds(1));
    // No pump is needed before this check, because waitIdle() itself declares the loss and calls
    // the owner's handler.
    EXPECT_TRUE(device->isDeviceLost());
    EXPECT_EQ(losses, 1);
    // The message names the wait that ran out, so the owner can tell it from a loss reported by
    // the library.
    EXPECT_NE(message.find("queue idle"), std::string::npos) << message;
    // Now the library loses the device as well, and its callback must not reach the owner a second
    // time.
    wgpuDeviceForceLoss(device->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown, toStringView("later"));
    device->waitIdle();
    (void)test::pumpUntil(
        host_, [] { return false; }, std::chrono::milliseconds(50)); // the library's loss comes in
    // The condition of the pump above is always false, so it runs for its full 50 ms and gives the
    // late callback time to arrive before the count is checked.
    EXPECT_EQ(losses, 1);
}

TEST(StandaloneRenderDevice, MadeThroughATemporaryHost) {
    // The default constructor needs no host from the caller, yet it must give a live device with a
    // working context.
    RenderDevice device;
    EXPECT_TRUE(device);
    EXPECT_NE(device.getName().find("WebGPU ("), std::string::npos);
    ASSERT_NE(device.getContext(), nullptr);
    EXPECT_TRUE(device.getContext()->hostContext) << "the host context outlives its temporary host";
    // Buckets reserved in advance spare the cache from rehashing while its first samplers are
    // added.
    EXPECT_GE(device.getContext()->samplerCache.bucket_count(), 100u)
        << "renderer support pre-sizes the caches";
    EXPECT_NE(device.getSampler(SamplerInfo{}), nullptr);
}

} // namespace
} // namespace rhi
