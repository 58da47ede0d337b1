/*
 * Runs a guest GPU session through its life on a native device and checks what comes back from
 * adapter and device requests, loss and recovery, buffer maps, mapped ranges and memory
 * accounting. A typical test starts an asynchronous call whose callback writes into a local, then
 * spins pumpUntil or drains the realm's mailbox until that local is filled. Tests work on
 * session_, realm_ and diagnostics_ from the fixture, and some reach through impl() into the slot
 * table to inspect a record or stand in for the garbage collector. The final test needs no session
 * and checks byte counts computed from texture descriptors.
 */
#include "SessionTestSupport.h"

#include "rhi/RenderDevice.h"
#include "tovarin/js_runtime/NativeError.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;

// Adds a blocking device request to the shared session fixture, for tests where the device is a
// precondition and not the subject.
class DeviceRequestTest : public SessionTest {
protected:
    // Turns the asynchronous request into a plain call by pumping until the callback has written
    // the answer. The callback holds the local by reference, so the wait has to come before the
    // return. The check is an EXPECT because gtest's ASSERT macros return void and cannot be used
    // in a function that returns a value.
    std::optional<GuestDeviceRequestResult> requestDevice() {
        std::optional<GuestDeviceRequestResult> result;
        rhi::DeviceRequest request;
        request.label = "guest device";
        session_->requestDevice(std::move(request), [&](js_runtime::Realm&, GuestDeviceRequestResult r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result;
    }
};

// Both requests are queued before anything is pumped, so one wait covers them and the vector also
// records the order in which they were answered.
TEST_F(DeviceRequestTest, TheAdapterIsSlotTwoAndAForcedFallbackNeedsAFallbackAdapter) {
    std::vector<Token> answers;
    session_->requestAdapter(false, [&](js_runtime::Realm&, Token t) { answers.push_back(t); });
    session_->requestAdapter(true, [&](js_runtime::Realm&, Token t) { answers.push_back(t); });
    EXPECT_TRUE(answers.empty()) << "answered from the completion queue, not inside the call";
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0], session_->adapterToken());
    // The expected answer depends on the machine: on a fallback adapter the forced request gets
    // the same token as the plain one, elsewhere it gets the null token.
    EXPECT_EQ(answers[1], session_->adapterCapabilities().fallbackAdapter ? session_->adapterToken() : Token{});
    // A missing callback is a mistake of the caller, so it throws inside the call and does not
    // become a queued answer that nobody could receive.
    EXPECT_THROW(session_->requestAdapter(false, nullptr), std::invalid_argument);
    EXPECT_THROW(session_->requestDevice({}, nullptr), std::invalid_argument);
}

// Two requests overlap on one adapter. The first uses the adapter up as soon as it is made, so the
// second is refused even though no device exists yet at that moment.
TEST_F(DeviceRequestTest, ADeviceIsPublishedOnceAndItsErrorsComeBackAsDiagnostics) {
    std::optional<GuestDeviceRequestResult> second;
    rhi::DeviceRequest first;
    first.label = "guest device";
    std::optional<GuestDeviceRequestResult> result;
    session_->requestDevice(std::move(first), [&](js_runtime::Realm&, GuestDeviceRequestResult r) { result = r; });
    // The state moves inside the call, before any pump. That is what lets the session recognise
    // the next request as a second one.
    EXPECT_EQ(session_->state(), GuestGpuSessionState::DeviceRequested);
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { second = r; });
    ASSERT_TRUE(pumpUntil([&] { return result && second; }));
    // Status 0 is the success answer and 2 the answer for a used adapter. The two also differ in
    // adapterConsumed, so a caller need not compare message texts.
    EXPECT_EQ(result->status, 0u) << result->message;
    EXPECT_EQ(result->device, session_->deviceToken());
    EXPECT_EQ(result->device.slot, 3u);
    EXPECT_EQ(second->status, 2u);
    EXPECT_TRUE(second->adapterConsumed);
    EXPECT_EQ(second->message, "This adapter has already been used to request a device");
    EXPECT_EQ(session_->state(), GuestGpuSessionState::Active);
    EXPECT_TRUE(session_->isObjectLive(session_->deviceToken()));
    EXPECT_TRUE(session_->isObjectLive(session_->queueToken()));
    EXPECT_EQ(session_->liveObjectCount(), 4u);
    // The high-water mark equals the live count, so at no time were there more than four objects:
    // the refused request did not take a slot and give it back.
    EXPECT_EQ(session_->objectHighWater(), 4u);
    EXPECT_EQ(session_->deviceLabel(), "guest device");
    // The feature list shown to the guest is separate from the device's own list. The implicit
    // synchronisation feature must be absent from the guest's list whether or not the device has
    // it.
    const auto guest = session_->guestDeviceFeatures();
    EXPECT_EQ(std::count(guest.begin(), guest.end(), WGPUFeatureName_ImplicitDeviceSynchronization), 0);
    EXPECT_TRUE(std::is_sorted(session_->deviceFeatures().begin(), session_->deviceFeatures().end()));
    // WGPU_LIMIT_U32_UNDEFINED is the header's marker for a limit nobody filled in, so any other
    // value shows that the limits were really read from the device.
    EXPECT_NE(session_->deviceLimits().maxTextureDimension2D, WGPU_LIMIT_U32_UNDEFINED);
    EXPECT_NE(session_->deviceStageLimits().maxStorageBuffersInFragmentStage, WGPU_LIMIT_U32_UNDEFINED);
    // With a usable device a validation failure goes into the device and returns as its error.
    diagnostics_.clear();
    session_->injectValidationError("guest broke a rule");
    // Nothing may be reported inside the call, since the error travels through the device and
    // returns by its callback during a later pump.
    EXPECT_TRUE(diagnostics_.empty());
    ASSERT_TRUE(pumpUntil([&] { return !diagnostics_.empty(); }));
    EXPECT_EQ(diagnostics_[0].kind, SessionDiagnosticKind::UncapturedError);
    EXPECT_EQ(diagnostics_[0].errorType, WGPUErrorType_Validation);
    // The text is searched for and not compared whole, which leaves the library free to add its
    // own words around it.
    EXPECT_NE(diagnostics_[0].message.find("guest broke a rule"), std::string::npos) << diagnostics_[0].message;
}

// A device made inside the request is answered in the next drain of the realm, without waiting for
// the next frame's event processing, and before a request made after it.
TEST_F(DeviceRequestTest, ADevicesAnswerSettlesInTheNextDrainInRequestOrder) {
    // Both callbacks append to one vector, so its contents show the order of the answers as well
    // as their values.
    std::vector<std::uint32_t> statuses;
    rhi::DeviceRequest request;
    request.label = "guest device";
    session_->requestDevice(std::move(request),
                            [&](js_runtime::Realm&, GuestDeviceRequestResult r) { statuses.push_back(r.status); });
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { statuses.push_back(r.status); });
    EXPECT_TRUE(statuses.empty()) << "answered from the completion queue, not inside the call";
    (void)realm_->drainMailbox();
    // Just one drain has run and no pumpUntil. The refusal could have been decided at once, yet it
    // comes second: a 2 ahead of the 0 would mean it had overtaken the device's answer.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{0u, 2u}));
    EXPECT_EQ(session_->state(), GuestGpuSessionState::Active);
}

// Follows one session through a loss reported by the library, the answers given while it is lost,
// and a recovery that ends with a second device.
TEST_F(DeviceRequestTest, ALossEndsTheDeviceAndLaterRequestsAreAnsweredAtOnce) {
    ASSERT_EQ(requestDevice()->status, 0u);
    const Token device = session_->deviceToken();
    // Despite the variable's name this is a sampler record, default constructed without a native
    // sampler. It just fills an extra slot so that the loss has something to invalidate beyond the
    // device and adapter.
    const Token buffer = add(InterfaceTag::Sampler, GuestGpuSession::Impl::ResourceRecord<wgpu::Sampler>{});
    diagnostics_.clear();
    const std::string message = "forced by the test";
    // The loss is forced on the native device behind the session's back, so the session has to
    // learn of it from the library's callback. That is why the state is awaited and not checked at
    // once.
    wgpuDeviceForceLoss(session_->nativeDeviceForTesting()->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        WGPUStringView{message.data(), message.size()});
    ASSERT_TRUE(pumpUntil([&] { return session_->state() == GuestGpuSessionState::DeviceLost; }));
    // The loss takes the device, the adapter and the objects made under them, while the gpu object
    // stays live because it is the root from which a page asks again.
    EXPECT_FALSE(session_->isObjectLive(device));
    EXPECT_FALSE(session_->isObjectLive(session_->adapterToken()));
    EXPECT_FALSE(session_->isObjectLive(buffer));
    EXPECT_TRUE(session_->isObjectLive(session_->gpuToken()));
    // The loss is searched for by kind because other diagnostics may have been recorded before it.
    // Its label is the one given in the device request.
    const auto lost = std::find_if(diagnostics_.begin(), diagnostics_.end(),
                                   [](const SessionDiagnostic& d) { return d.kind == SessionDiagnosticKind::DeviceLost; });
    ASSERT_NE(lost, diagnostics_.end());
    EXPECT_EQ(lost->label, "guest device");
    std::optional<GuestDeviceRequestResult> late;
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { late = r; });
    // There is no pump before this check: in the lost state the callback runs inside the call. A
    // request made while the session is healthy is answered later, from the queue.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 3u);
    EXPECT_EQ(late->message, "Guest GPU session is not ready for device creation");
    std::optional<Token> adapter;
    session_->requestAdapter(false, [&](js_runtime::Realm&, Token t) { adapter = t; });
    ASSERT_TRUE(adapter);
    EXPECT_EQ(*adapter, Token{});
    // Recovery: a new generation, then the compositor device makes the adapter live again.
    ASSERT_TRUE(pumpUntil([&] { return session_->prepareRecovery(); }));
    EXPECT_EQ(session_->deviceGeneration(), 2u);
    // The compositor's device is held in a local so that it stays alive until the end of the test,
    // through the guest's second request.
    std::unique_ptr<rhi::RenderDevice> compositor = sharedHost().createDevice();
    EXPECT_TRUE(session_->attachCompositorDevice(compositor->getWGPUDevice()));
    // Attaching a device gives the session back its adapter but no guest device. The session
    // returns to the state from which a request is accepted, so the used-adapter refusal no longer
    // applies.
    EXPECT_EQ(session_->state(), GuestGpuSessionState::NoDevice);
    EXPECT_TRUE(session_->isObjectLive(session_->adapterToken()));
    ASSERT_EQ(requestDevice()->status, 0u);
    // The generation is part of the token, so a token kept from before the loss cannot be equal to
    // the new device's token, even if both name the same slot.
    EXPECT_EQ(session_->deviceToken().generation, device.generation + 1);
}

// Devices of a realm's sessions that end while the sessions live on (their wrappers not yet
// collected) are let go of: the library keeps, and ticks at every pump, each device still referenced
// from outside. Creations after the end go to the first device of the realm that ended, whichever
// way each ended, and still answer with objects.
TEST_F(DeviceRequestTest, EndedDevicesOfLiveSessionsAreLetGoAndCreationsStillAnswer) {
    // This first session's device is the one that will end first, so the siblings' later creations
    // are expected to land on it.
    ASSERT_EQ(requestDevice()->status, 0u);
    struct Case {
        const char* how;
        bool destroyed;
    };
    // The order matters: a destruction, then a loss, then another destruction, so that each way of
    // ending is followed or preceded by the other one.
    const Case cases[] = {{"destroyed", true}, {"lost", false}, {"destroyed again", true}};
    std::vector<std::shared_ptr<GuestGpuSession>> later;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // An adapter serves one device request, so a further device in the same realm needs a
        // sibling session with an adapter of its own.
        std::shared_ptr<GuestGpuSession> sibling = session_->createSibling();
        std::optional<GuestDeviceRequestResult> made;
        sibling->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = r; });
        ASSERT_TRUE(pumpUntil([&] { return made.has_value(); }));
        ASSERT_EQ(made->status, 0u) << made->message;
        // Keeping the shared pointer holds the session alive past its device's end, as a wrapper
        // that has not been collected would.
        later.push_back(sibling);
    }
    session_->destroyDevice();
    // The raw pointer is kept for comparison alone. It identifies the first ended device, which
    // the siblings are expected to hold in place of their own.
    const WGPUDevice first = impl().endedDevice.get();
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(cases[i].how);
        GuestGpuSession& sibling = *later[i];
        // Must be read before the device ends, because afterwards the session gives its native
        // device up and there would be nothing left to compare with.
        const WGPUDevice own = sibling.nativeDeviceForTesting()->getWGPUDevice().get();
        // The two ways differ in timing. Destruction reaches the DeviceLost state inside the call,
        // while an induced loss gets there through the pump.
        if (cases[i].destroyed) {
            sibling.destroyDevice();
        } else {
            sibling.induceLossForTesting(WGPUDeviceLostReason_Unknown, "forced by the test");
            ASSERT_TRUE(pumpUntil([&] { return sibling.state() == GuestGpuSessionState::DeviceLost; }));
        }
        ASSERT_EQ(sibling.state(), GuestGpuSessionState::DeviceLost);
        EXPECT_NE(sibling.impl().endedDevice.get(), own) << "the ended device is still held";
        EXPECT_EQ(sibling.impl().endedDevice.get(), first);
        // Creation after the end still yields a live token with a native sampler behind it, so a
        // page that has not noticed the end does not have to handle a null object.
        const Token made = sibling.createSampler(WGPU_SAMPLER_DESCRIPTOR_INIT, "after the end");
        ASSERT_TRUE(sibling.isObjectLive(made));
        EXPECT_TRUE(sibling.samplerHandle(made));
    }
    // One more pump lets go of the native devices that were still held after their end.
    session_->processEvents();
    for (const std::shared_ptr<GuestGpuSession>& sibling : later) {
        EXPECT_EQ(sibling->nativeDeviceForTesting(), nullptr);
    }
}

// A page may ask for thousands of adapters: an adapter's session stays small until it asks for a
// device, then holds as many objects as the first session, and its adapter still answers.
TEST_F(DeviceRequestTest, AnAdaptersSessionTakesItsObjectTableWithItsDevice) {
    std::shared_ptr<GuestGpuSession> sibling = session_->createSibling();
    // The sibling's table must be less than one sixty-fourth of the full one. If the full table
    // had 6400 slots, a sibling without a device could have at most 99.
    EXPECT_LT(sibling->objectCapacity() * 64, session_->objectCapacity());
    // Taken while the table is small and tested again once it has grown: growing must keep the
    // existing slots and their generations, or the page's adapter object would go stale.
    const Token adapter = sibling->adapterToken();
    std::optional<GuestDeviceRequestResult> made;
    sibling->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = r; });
    ASSERT_TRUE(pumpUntil([&] { return made.has_value(); }));
    ASSERT_EQ(made->status, 0u) << made->message;
    EXPECT_EQ(sibling->objectCapacity(), session_->objectCapacity());
    EXPECT_TRUE(sibling->isObjectLive(adapter));
    std::vector<Token> samplers;
    // Fills a run of new slots in the grown table. The handles are looked up after the loop, so a
    // later creation that disturbed an earlier slot would show.
    for (int i = 0; i < 20; ++i) {
        samplers.push_back(sibling->createSampler(WGPU_SAMPLER_DESCRIPTOR_INIT, "sampler"));
    }
    for (const Token& sampler : samplers) {
        EXPECT_TRUE(sibling->samplerHandle(sampler));
    }
}

// No device is requested here. The calls still have to settle their callbacks, because a promise
// on the page's side would otherwise stay pending for good.
TEST_F(DeviceRequestTest, WithoutADeviceScopesAndQueuesAnswerFromTheQueue) {
    session_->pushErrorScope(WGPUErrorFilter_Validation); // dropped silently
    std::optional<PopErrorScopeResult> scope;
    std::optional<QueueWorkDoneResult> work;
    session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult r) { scope = r; });
    session_->onSubmittedWorkDone(session_->queueToken(), [&](js_runtime::Realm&, QueueWorkDoneResult r) { work = r; });
    EXPECT_FALSE(scope || work) << "never inside the call";
    // The count also shows that neither the push nor the pop reported anything.
    ASSERT_EQ(diagnostics_.size(), 1u); // the stale queue
    (void)realm_->drainMailbox();
    ASSERT_TRUE(scope && work);
    EXPECT_EQ(scope->status, WGPUPopErrorScopeStatus_Error);
    // The status says that the pop itself failed, while the type stays NoError because no scope
    // caught an error. A reader of the result has to look at the status first.
    EXPECT_EQ(scope->type, WGPUErrorType_NoError);
    EXPECT_EQ(scope->message, "GPUDevice is not active");
    EXPECT_EQ(work->status, WGPUQueueWorkDoneStatus_Error);
    EXPECT_EQ(work->message, "GPUQueue is stale");
    EXPECT_THROW(session_->popErrorScope(nullptr), std::invalid_argument);
    EXPECT_THROW(session_->onSubmittedWorkDone(session_->queueToken(), nullptr), std::invalid_argument);
    // The token is null as well, yet the missing callback is what decides: the call throws and
    // does not go on to report a stale buffer.
    EXPECT_THROW(session_->mapBufferAsync({}, WGPUMapMode_Read, 0, 4, nullptr), std::invalid_argument);
}

// A map has two possible sources of an answer, the teardown and the library's own callback. The
// test makes both happen and requires that just the first reaches the guest.
TEST_F(DeviceRequestTest, APendingMapIsCancelledByTeardownAndTheLateCallbackChangesNothing) {
    ASSERT_EQ(requestDevice()->status, 0u);
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.size = 16;
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    GuestGpuSession::Impl::BufferRecord record;
    // The record is put together by hand around a native buffer. acquire takes over the reference
    // returned by the create call, so the handle releases it and no extra release is needed.
    record.handle = wgpu::Buffer::acquire(
        wgpuDeviceCreateBuffer(session_->nativeDeviceForTesting()->getWGPUDevice().get(), &descriptor));
    record.size = 16;
    const Token buffer = add(InterfaceTag::Buffer, std::move(record));
    std::vector<MapAsyncResult> results;
    session_->mapBufferAsync(buffer, WGPUMapMode_Read, 8, WGPU_WHOLE_MAP_SIZE,
                             [&](js_runtime::Realm&, MapAsyncResult r) { results.push_back(r); });
    // The pending count is what protects the slot. While it is above zero, collecting the buffer
    // merely marks it for release, and the library can still complete into it.
    EXPECT_EQ(std::get<GuestGpuSession::Impl::BufferRecord>(impl().slots[buffer.slot].record).pendingMaps, 1u);
    impl().state = GuestGpuSessionState::Active;
    impl().collectSlot(buffer); // the wrapper went while the map is pending
    EXPECT_TRUE(session_->isObjectLive(buffer));
    impl().teardownOwned("bye", false);
    // The answer is there straight after the teardown with no pump between them, so the
    // cancellation is delivered inside the call.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, WGPUMapAsyncStatus_Aborted);
    EXPECT_EQ(results[0].message, "GPUBuffer mapping was cancelled by guest teardown");
    // Gives the library the chance to run its own callback for the cancelled map, after which the
    // count must still be one.
    sharedHost().processEvents();
    (void)realm_->drainMailbox();
    EXPECT_EQ(results.size(), 1u);
}

// The counterpart of the cancelled map: here the library completes it, and the release that was
// put off during the map takes place afterwards.
TEST_F(DeviceRequestTest, AMapCompletesWithTheWholeRangeAndAReleasePendingBufferThenGoes) {
    ASSERT_EQ(requestDevice()->status, 0u);
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.size = 16;
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    GuestGpuSession::Impl::BufferRecord record;
    record.handle = wgpu::Buffer::acquire(
        wgpuDeviceCreateBuffer(session_->nativeDeviceForTesting()->getWGPUDevice().get(), &descriptor));
    record.size = 16;
    const Token buffer = add(InterfaceTag::Buffer, std::move(record));
    std::optional<MapAsyncResult> result;
    std::uint64_t mappedSize = 0;
    session_->mapBufferAsync(buffer, WGPUMapMode_Read, 8, WGPU_WHOLE_MAP_SIZE, [&](js_runtime::Realm&, MapAsyncResult r) {
        result = r;
        // The mapped size has to be read inside the callback. The slot is released once the map
        // ends, so after the pump the record can no longer be relied on.
        mappedSize = std::get<GuestGpuSession::Impl::BufferRecord>(impl().slots[buffer.slot].record).mappedSize;
    });
    impl().collectSlot(buffer);
    ASSERT_TRUE(impl().slots[buffer.slot].releasePending);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, WGPUMapAsyncStatus_Success) << result->message;
    // The map starts at byte 8 of 16 and asks for the whole rest, so the marker size resolves to
    // 16 - 8 = 8.
    EXPECT_EQ(mappedSize, 8u);
    EXPECT_FALSE(session_->isObjectLive(buffer)) << "released once its map ended";
    EXPECT_EQ(session_->collectedObjectReleases(), 1u);
}

// Memory is charged at creation and given back at destruction, but the token and its descriptive
// fields outlive the destruction, since a page may still read them.
TEST_F(DeviceRequestTest, BuffersAndTexturesAreChargedUntilDestroyedAndStayReadable) {
    // Without a device the call gives back the null token and a diagnostic. It neither throws nor
    // charges memory, as the totals below confirm.
    EXPECT_EQ(session_->createBuffer({"early", 16, WGPUBufferUsage_CopyDst, false}), Token{});
    EXPECT_EQ(lastMessage(), "GPUDevice is not active");
    ASSERT_EQ(requestDevice()->status, 0u);
    const Token buffer = session_->createBuffer({"vertices", 256, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, false});
    const Token mapped = session_->createBuffer({"staging", 64, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, true});
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.size = {64, 32, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 2;
    descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    const Token texture = session_->createTexture(descriptor, "albedo");
    EXPECT_EQ(session_->guestGpuMemoryTelemetry().bufferBytes, 256u + 64u);
    // Two mip levels at 4 bytes a texel: 64 x 32 gives 8192 and 32 x 16 gives 2048, 10240 bytes in
    // all.
    EXPECT_EQ(session_->guestGpuMemoryTelemetry().textureBytes, 64u * 32 * 4 + 32u * 16 * 4);
    const auto& staging = std::get<GuestGpuSession::Impl::BufferRecord>(impl().slots[mapped.slot].record);
    // A buffer created mapped starts with its full size mapped for writing, without a
    // mapBufferAsync call.
    EXPECT_EQ(staging.mappedSize, 64u);
    EXPECT_EQ(staging.mappedMode, static_cast<std::uint64_t>(WGPUMapMode_Write));
    EXPECT_EQ(session_->bufferInfo(mapped).mapState, WGPUBufferMapState_Mapped);
    const GuestTextureInfo info = session_->textureInfo(texture);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.mipLevelCount, 2u);
    EXPECT_EQ(info.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(info.textureBindingViewDimension, WGPUTextureViewDimension_2D);
    session_->destroyBuffer(buffer);
    session_->destroyBuffer(buffer); // twice: nothing more
    session_->destroyTexture(texture);
    // Of the 320 bytes charged, the destroyed buffer gives back 256. The second destroy must not
    // subtract them again, which would take the total below the 64 that are still in use.
    EXPECT_EQ(session_->guestGpuMemoryTelemetry().bufferBytes, 64u);
    EXPECT_EQ(session_->guestGpuMemoryTelemetry().textureBytes, 0u);
    EXPECT_EQ(session_->bufferInfo(buffer).label, "vertices");
    EXPECT_EQ(session_->bufferInfo(buffer).size, 256u);
    EXPECT_EQ(session_->textureInfo(texture).height, 32u);
    std::optional<MapAsyncResult> map;
    session_->mapBufferAsync(buffer, WGPUMapMode_Read, 0, 16, [&](js_runtime::Realm&, MapAsyncResult r) { map = r; });
    ASSERT_TRUE(pumpUntil([&] { return map.has_value(); }));
    EXPECT_EQ(map->status, WGPUMapAsyncStatus_Error);
    // This buffer also lacks the MapRead usage, but the destruction is what the guest is told
    // about.
    EXPECT_EQ(map->message, "GPUBuffer is stale or destroyed");
    // The refusal went into the device as its validation error.
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(diagnostics_.begin(), diagnostics_.end(), [](const SessionDiagnostic& d) {
            return d.kind == SessionDiagnosticKind::UncapturedError &&
                   d.message.find("GPUBuffer has been destroyed") != std::string::npos;
        });
    }));
}

TEST_F(DeviceRequestTest, MappedRangesAreTheLibrarysMemoryAndGoAtUnmap) {
    ASSERT_EQ(requestDevice()->status, 0u);
    const Token buffer = session_->createBuffer({"upload", 64, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, true});
    // Each case breaks one rule on a 64-byte mapping: 4 is no multiple of 8, 72 lies past 64, 6 is
    // no multiple of 4, and 8 + 60 = 68 runs over the end. The other values in a case are valid,
    // so the message identifies the rule.
    struct Case {
        std::uint64_t offset;
        std::optional<std::uint64_t> size;
        std::string message;
    };
    for (const Case& c : {Case{4, std::nullopt, "Mapped range offset is not aligned to 8 bytes"},
                          Case{72, std::nullopt, "Mapped range offset is outside the active mapping"},
                          Case{8, 6, "Mapped range size is not aligned to 4 bytes"},
                          Case{8, 60, "Mapped range exceeds the active mapping"}}) {
        try {
            (void)session_->getMappedRange(buffer, c.offset, c.size);
            ADD_FAILURE() << "no throw for " << c.message;
        } catch (const js_runtime::NativeError& error) {
            EXPECT_EQ(error.kind(), js_runtime::NativeErrorKind::OperationError);
            EXPECT_STREQ(error.what(), c.message.c_str());
        }
    }
    const js_runtime::ValueHandle global = realm_->evaluate("globalThis", "tovarin-test://global.js");
    realm_->setProperty(global, "range", js_runtime::NativeValue(session_->getMappedRange(buffer, 8, 16)));
    // Offset 64 is exactly the end of the mapping and is allowed. The rest of the buffer from
    // there is an empty range, where 72 was refused above.
    realm_->setProperty(global, "tail", js_runtime::NativeValue(session_->getMappedRange(buffer, 64, std::nullopt)));
    EXPECT_EQ(realm_->toNumber(realm_->evaluate("new Uint8Array(range).fill(7); range.byteLength + tail.byteLength",
                                                "tovarin-test://r.js")),
              16.0);
    // The write reached the library's mapping itself.
    const auto* bytes = static_cast<const std::uint8_t*>(
        wgpuBufferGetConstMappedRange(session_->bufferHandle(buffer).get(), 8, 16));
    ASSERT_NE(bytes, nullptr);
    // The script filled its array buffer with 7. Reading the same 16 bytes through the library's
    // pointer shows that the buffer is a view of the mapping and not a copy.
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[15], 7);
    impl().state = GuestGpuSessionState::Active;
    impl().collectSlot(buffer); // the wrapper went while ranges are out
    EXPECT_TRUE(session_->isObjectLive(buffer));
    // Unmapping returns the size of the whole mapping, 64, and not the 16 bytes that were handed
    // out as ranges.
    EXPECT_EQ(session_->unmapBuffer(buffer), 64u);
    // A detached array buffer has length 0, so a script that kept the range can no longer reach
    // memory the library has taken back.
    EXPECT_EQ(realm_->toNumber(realm_->evaluate("range.byteLength", "tovarin-test://r2.js")), 0.0);
    EXPECT_FALSE(session_->isObjectLive(buffer)) << "released by the unmap";
    EXPECT_EQ(session_->collectedObjectReleases(), 1u);
    const Token other = session_->createBuffer({"readback", 16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, false});
    try {
        (void)session_->getMappedRange(other, 0, std::nullopt);
        ADD_FAILURE() << "no throw";
    } catch (const js_runtime::NativeError& error) {
        EXPECT_STREQ(error.what(), "GPUBuffer is not mapped");
    }
    // Unmapping a buffer that is not mapped is harmless and returns 0.
    EXPECT_EQ(session_->unmapBuffer(other), 0u);
}

TEST_F(DeviceRequestTest, AForcedLossSettlesEveryPendingRequestOnce) {
    ASSERT_EQ(requestDevice()->status, 0u);
    const Token buffer = session_->createBuffer({"readback", 16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, false});
    // Each callback appends its own name, so a request that was never settled shows as a missing
    // name and one settled twice as a repeated name.
    std::vector<std::string> settled;
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult) { settled.push_back("scope"); });
    session_->onSubmittedWorkDone(session_->queueToken(),
                                  [&](js_runtime::Realm&, QueueWorkDoneResult) { settled.push_back("work"); });
    std::optional<MapAsyncResult> map;
    session_->mapBufferAsync(buffer, WGPUMapMode_Read, 0, 16, [&](js_runtime::Realm&, MapAsyncResult r) {
        settled.push_back("map");
        map = r;
    });
    // The device already exists, so this request will be refused. It is included because its
    // answer is still queued when the loss arrives.
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult) { settled.push_back("device"); });
    const Token module = shader("@compute @workgroup_size(1) fn main() {}");
    session_->shaderCompilationInfo(module, [&](js_runtime::Realm&, ShaderCompilationInfoResult) {
        settled.push_back("compilation");
    });
    WGPUComputePipelineDescriptor pipeline = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipeline.compute.module = session_->shaderModuleHandle(module).get();
    pipeline.compute.entryPoint = WGPUStringView{"main", 4};
    std::optional<ComputePipelineAsyncResult> compute;
    session_->createComputePipelineAsync(pipeline, {}, [&](js_runtime::Realm&, ComputePipelineAsyncResult r) {
        settled.push_back("pipeline");
        compute = r;
    });
    // The forced loss has an intermediate state. DeviceLost follows once pumping has carried the
    // loss through, so both states are checked.
    session_->induceLossForTesting(WGPUDeviceLostReason_Unknown, "forced by the test");
    EXPECT_EQ(session_->state(), GuestGpuSessionState::LossForced);
    // The wait accepts more than six answers so that a double settlement ends in the exact
    // comparison below and not in a timeout.
    ASSERT_TRUE(pumpUntil([&] { return settled.size() >= 6 && session_->state() == GuestGpuSessionState::DeviceLost; }));
    // Late library callbacks change nothing.
    for (int i = 0; i < 20; ++i) {
        session_->processEvents();
        (void)realm_->drainMailbox();
    }
    // Sorted because the order between different kinds of request is not what this test fixes.
    std::sort(settled.begin(), settled.end());
    EXPECT_EQ(settled, (std::vector<std::string>{"compilation", "device", "map", "pipeline", "scope", "work"}));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->status, WGPUMapAsyncStatus_Aborted);
    ASSERT_TRUE(compute);
    // The compilation may finish before the loss reaches it, so either outcome is accepted. The
    // message is tied to the cancelled one.
    if (compute->status == WGPUCreatePipelineAsyncStatus_CallbackCancelled) {
        EXPECT_EQ(compute->message, "Compute pipeline creation was cancelled by guest teardown");
    }
    EXPECT_EQ(session_->pendingHostCompletions(), 0u);
}

TEST(TextureAllocation, BytesFollowTheFormatBlockOverEveryLevel) {
    // The expected bytes are written out as blocks times bytes, so a row can be checked by hand
    // against its format.
    struct Case {
        WGPUTextureFormat format;
        WGPUTextureDimension dimension;
        WGPUExtent3D size;
        std::uint32_t levels;
        std::uint32_t samples;
        std::uint64_t bytes;
    };
    // The first row sums three levels: 64 + 16 + 4 = 84. BC1 rounds up to whole 4 x 4 blocks, so
    // 10 x 6 takes 3 x 2 blocks of 8 bytes, 48. Array layers multiply the size unchanged, but a 3D
    // texture also halves its depth: 64 + 8 = 72. Zero layers, levels and samples count as one,
    // and an undefined format costs nothing.
    const Case cases[] = {
        {WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 1}, 3, 1, 4 * 4 * 4 + 2 * 2 * 4 + 1 * 1 * 4},
        {WGPUTextureFormat_BGRA8Unorm, WGPUTextureDimension_2D, {8, 2, 6}, 1, 1, 8 * 2 * 4 * 6},
        {WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureDimension_2D, {16, 16, 1}, 1, 4, 16 * 16 * 5 * 4},
        {WGPUTextureFormat_BC1RGBAUnormSrgb, WGPUTextureDimension_2D, {10, 6, 1}, 1, 1, 3 * 2 * 8},
        {WGPUTextureFormat_ASTC10x8Unorm, WGPUTextureDimension_2D, {20, 9, 1}, 1, 1, 2 * 2 * 16},
        {WGPUTextureFormat_R8Unorm, WGPUTextureDimension_3D, {4, 4, 4}, 2, 1, 4 * 4 * 4 + 2 * 2 * 2},
        {WGPUTextureFormat_RGBA32Float, WGPUTextureDimension_2D, {1, 1, 0}, 0, 0, 16},
        {WGPUTextureFormat_Undefined, WGPUTextureDimension_2D, {64, 64, 1}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        descriptor.format = c.format;
        descriptor.dimension = c.dimension;
        descriptor.size = c.size;
        descriptor.mipLevelCount = c.levels;
        descriptor.sampleCount = c.samples;
        EXPECT_EQ(guestTextureAllocationBytes(descriptor), c.bytes) << c.format;
    }
}

} // namespace
} // namespace tovarin::webgpu::testing
