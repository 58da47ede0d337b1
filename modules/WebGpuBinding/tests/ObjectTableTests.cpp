/*
 * Checks the table that maps guest tokens to session objects: slot reuse, generations, refused
 * lookups, growth, collection and the sweeps that end everything. A token carries owner, slot,
 * generation and interface tag, and a lookup succeeds only if they agree with the table. Releasing
 * a slot moves its generation on, which is what makes old tokens stale. The tests mostly put
 * records straight into the session's Impl, without a GPU device, and then look at the result
 * through the session's public calls and the diagnostics it emits. Only the last test uses a
 * native buffer.
 */
#include "SessionTestSupport.h"

#include "rhi/RenderDevice.h"

#include <limits>

namespace tovarin::webgpu::testing {
namespace {

using Impl = GuestGpuSession::Impl;
using Token = js_runtime::NativeObjectToken;

// Both texts are only the start of a diagnostic: the expected interface follows in brackets, and
// the operation too if one was given.
constexpr std::string_view kStale = "WebGPU object is stale or no longer usable";
constexpr std::string_view kForeign = "WebGPU object belongs to another guest session or is stale";

TEST_F(SessionTest, ObjectsStartAtSlotFiveAndAReleasedSlotComesBackOneGenerationOn) {
    const Token first = add(InterfaceTag::Buffer, Impl::BufferRecord{});
    EXPECT_EQ(first.slot, 5u);
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(first.owner, session_->id());
    // This is the numeric tag of the Buffer interface; that it equals the slot number is a
    // coincidence.
    EXPECT_EQ(first.tag, 5u);
    EXPECT_TRUE(first.complete());
    // The new buffer and two objects that were live before it, so the count falls back to 2 and
    // not to 0 after the release.
    EXPECT_EQ(session_->liveObjectCount(), 3u);
    impl().releaseSlot(first);
    impl().releaseSlot(first); // twice: nothing more
    EXPECT_EQ(session_->liveObjectCount(), 2u);
    const Token second = add(InterfaceTag::Texture, Impl::TextureRecord{});
    // The slot is shared by objects of any interface: a texture takes over the buffer's slot, and
    // generation 2 keeps the buffer's old token from reaching it.
    EXPECT_EQ(second.slot, 5u);
    EXPECT_EQ(second.generation, 2u);
    impl().releaseSlot(first); // an older generation leaves the new object alone
    EXPECT_TRUE(session_->isObjectLive(second));
    EXPECT_FALSE(session_->isObjectLive(first));
    // Neither the repeated release nor the one with an old generation is reported as an error.
    EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(SessionTest, EveryRefusedLookupNamesTheExpectedInterfaceAndTheOperation) {
    const Token buffer = add(InterfaceTag::Buffer, Impl::BufferRecord{});
    const Token texture = add(InterfaceTag::Texture, Impl::TextureRecord{});
    // Slots are handed out in order, so buffer, texture and ended sit in 5, 6 and 7.
    const Token ended = add(InterfaceTag::Buffer, Impl::BufferRecord{});
    impl().releaseSlot(ended);
    const auto other = makeSession();
    struct Case {
        Token token;
        InterfaceTag expected;
        std::string_view operation;
        std::string message;
    };
    // In turn: a released object, another session's token, a slot past the end of the 8,192-entry
    // table, a live object of the wrong interface, and a tag that has no name. The slot past the
    // end is reported as foreign although the owner is this session. The message names the
    // interface the caller expected, not the one the object has, and an empty operation is left
    // out.
    const Case cases[] = {
        {ended, InterfaceTag::Buffer, "", std::string(kStale) + " (interface=GPUBuffer)"},
        {Token{other->id(), 5, 1, 6}, InterfaceTag::Texture, "", std::string(kForeign) + " (interface=GPUTexture)"},
        {Token{session_->id(), 8'192, 1, 6}, InterfaceTag::Texture, "", std::string(kForeign) + " (interface=GPUTexture)"},
        {texture, InterfaceTag::Buffer, "mapAsync", std::string(kStale) + " (interface=GPUBuffer, operation=mapAsync)"},
        {buffer, static_cast<InterfaceTag>(23), "x", std::string(kStale) + " (interface=unknown WebGPU interface, operation=x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        diagnostics_.clear();
        EXPECT_FALSE(session_->validateObject(c.token, c.expected, c.operation));
        // Exactly one diagnostic for each refusal; a lookup that reported twice would fail here.
        ASSERT_EQ(diagnostics_.size(), 1u);
        EXPECT_EQ(diagnostics_[0].message, c.message);
        EXPECT_EQ(diagnostics_[0].kind, SessionDiagnosticKind::Validation);
        EXPECT_EQ(diagnostics_[0].errorType, WGPUErrorType_Validation);
        EXPECT_EQ(diagnostics_[0].lostReason, WGPUDeviceLostReason_Unknown);
    }
    diagnostics_.clear();
    // A matching token passes and adds no diagnostic, as the count after the next call shows.
    EXPECT_TRUE(session_->validateObject(buffer, InterfaceTag::Buffer, "map"));
    // Getters refuse softly: besides the diagnostic they return an empty value, here an empty
    // label and below a texture width of 0.
    EXPECT_EQ(session_->resourceLabel(ended, InterfaceTag::Buffer), "");
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_EQ(lastMessage(), std::string(kStale) + " (interface=GPUBuffer)");
    EXPECT_EQ(session_->textureInfo(buffer).width, 0u);
    EXPECT_EQ(lastMessage(), std::string(kStale) + " (interface=GPUTexture)");
}

TEST_F(SessionTest, AFullTableDoublesAndHandsOutTheFirstNewSlot) {
    // Fills slots 5 to 8,191, which together with the reserved ones below 5 uses up the whole
    // table.
    for (std::uint32_t i = 5; i < 8'192; ++i) {
        (void)impl().allocateSlot(InterfaceTag::Sampler, Impl::ResourceRecord<wgpu::Sampler>{});
    }
    EXPECT_EQ(session_->objectCapacity(), 8'192u);
    // The high-water mark is the highest slot index handed out, not a count, so a full table of
    // 8,192 entries reads 8,191.
    EXPECT_EQ(session_->objectHighWater(), 8'191u);
    const std::uint32_t index = impl().allocateSlot(InterfaceTag::Sampler, Impl::ResourceRecord<wgpu::Sampler>{});
    // Growth keeps the existing indices: the new object gets 8,192, the first index of the added
    // half, and the capacity goes from 8,192 to 16,384.
    EXPECT_EQ(index, 8'192u);
    EXPECT_EQ(session_->objectCapacity(), 16'384u);
    EXPECT_EQ(session_->objectHighWater(), 8'192u);
    // After releases the lowest released slot at or above the hint is taken next.
    impl().releaseSlot(impl().tokenFor(700));
    impl().releaseSlot(impl().tokenFor(600));
    EXPECT_EQ(impl().allocateSlot(InterfaceTag::Sampler, Impl::ResourceRecord<wgpu::Sampler>{}), 600u);
    EXPECT_EQ(impl().allocateSlot(InterfaceTag::Sampler, Impl::ResourceRecord<wgpu::Sampler>{}), 700u);
}

TEST_F(SessionTest, RetiredTokensAreStaleFromTheStartAndTheirSlotIsReused) {
    const Token retired = session_->retiredToken(InterfaceTag::Buffer);
    EXPECT_TRUE(retired.complete());
    EXPECT_FALSE(session_->isObjectLive(retired));
    // The slot is already one generation ahead of the token handed out, so the token never matches
    // a live object, yet it is complete and can be told apart from an invalid one.
    EXPECT_EQ(impl().slots[retired.slot].generation, retired.generation + 1);
    EXPECT_EQ(session_->terminalObjectState(retired, InterfaceTag::Buffer), TerminalObjectState::Retired);
    const Token next = add(InterfaceTag::Buffer, Impl::BufferRecord{});
    // A retired token holds no slot: the very next object moves in, with the generation after the
    // token's.
    EXPECT_EQ(next.slot, retired.slot);
    EXPECT_EQ(session_->terminalObjectState(next, InterfaceTag::Buffer), TerminalObjectState::Live);
    const Token view = add(InterfaceTag::TextureView, Impl::TextureViewRecord{});
    struct Case {
        Token token;
        InterfaceTag interface;
    };
    // Invalid has three causes here: interfaces for which this state is not tracked (GPU, adapter,
    // device, queue and texture view), a buffer token asked about as a texture, and a generation
    // the slot has not reached yet.
    for (const Case& c : {Case{session_->gpuToken(), InterfaceTag::Gpu}, Case{session_->adapterToken(), InterfaceTag::Adapter},
                          Case{session_->deviceToken(), InterfaceTag::Device}, Case{session_->queueToken(), InterfaceTag::Queue},
                          Case{view, InterfaceTag::TextureView}, Case{next, InterfaceTag::Texture},
                          Case{Token{next.owner, next.slot, next.generation + 1, 5}, InterfaceTag::Buffer}}) {
        EXPECT_EQ(session_->terminalObjectState(c.token, c.interface), TerminalObjectState::Invalid) << c.token.slot;
    }
}

TEST_F(SessionTest, ASlotAtItsLastGenerationIsRetiredInsteadOfWrapping) {
    const Token first = add(InterfaceTag::RenderPassEncoder, Impl::SingleUseResourceRecord<wgpu::RenderPassEncoder>{});
    impl().releaseSlot(first);
    // Jumps to the end of the 32-bit range by hand. The slot has to be free at this point, so that
    // the next object picks up the changed generation.
    impl().slots[first.slot].generation = std::numeric_limits<std::uint32_t>::max();
    const Token last = add(InterfaceTag::RenderPassEncoder, Impl::SingleUseResourceRecord<wgpu::RenderPassEncoder>{});
    ASSERT_EQ(last.slot, first.slot);
    EXPECT_EQ(last.generation, std::numeric_limits<std::uint32_t>::max());
    // One more step would wrap to 0 and start the generations over, so that old tokens could match
    // again. The slot is taken out of use instead.
    impl().releaseSlot(last);
    EXPECT_FALSE(session_->isObjectLive(last));
    EXPECT_FALSE(session_->validateObject(last, InterfaceTag::RenderPassEncoder, ""));
    // The next begin gets a usable token in another slot, never generation 0.
    const Token next = add(InterfaceTag::RenderPassEncoder, Impl::SingleUseResourceRecord<wgpu::RenderPassEncoder>{});
    // The lowest free index would be first.slot; it is passed over for good, by objects and by
    // retired tokens alike.
    EXPECT_NE(next.slot, first.slot);
    EXPECT_TRUE(next.complete());
    EXPECT_TRUE(session_->isObjectLive(next));
    const Token retired = session_->retiredToken(InterfaceTag::Buffer);
    EXPECT_NE(retired.slot, first.slot);
    // A destroyable object whose slot ended at its last generation reads as retired.
    impl().slots[next.slot + 1].generation = std::numeric_limits<std::uint32_t>::max();
    const Token buffer = add(InterfaceTag::Buffer, Impl::BufferRecord{});
    ASSERT_EQ(buffer.generation, std::numeric_limits<std::uint32_t>::max());
    impl().releaseSlot(buffer);
    // The usual sign of a retired token, a slot generation beyond the token's, cannot appear at
    // the maximum, so this case needs its own answer.
    EXPECT_EQ(session_->terminalObjectState(buffer, InterfaceTag::Buffer), TerminalObjectState::Retired);
}

TEST_F(SessionTest, CollectionSparesPinnedSlotsAndBuffersWithMapWork) {
    // Set by hand, as no device is started in this test, and put back to NoDevice at the end so
    // that the fixture's teardown does not find a session that claims to be active.
    impl().state = GuestGpuSessionState::Active;
    Impl::BufferRecord mapping;
    // One map still outstanding; a collected buffer has to stay until that work is done.
    mapping.pendingMaps = 1;
    const Token buffer = add(InterfaceTag::Buffer, std::move(mapping));
    const Token sampler = add(InterfaceTag::Sampler, Impl::ResourceRecord<wgpu::Sampler>{});
    const std::uint32_t canvasIndex = impl().allocateSlot(InterfaceTag::CanvasContext, Impl::CanvasContextRecord{});
    impl().slots[canvasIndex].pinned = true;
    // Five requests and one release. The GPU, the adapter and the pinned canvas stay as they are,
    // the mapping buffer is put off, and the sampler goes.
    for (const Token token : {session_->gpuToken(), session_->adapterToken(), impl().tokenFor(canvasIndex), buffer, sampler}) {
        impl().collectSlot(token);
    }
    EXPECT_EQ(session_->collectedObjectReleases(), 1u);
    EXPECT_FALSE(session_->isObjectLive(sampler));
    EXPECT_TRUE(session_->isObjectLive(buffer));
    // The request for the buffer is remembered and not dropped, so the buffer stays live but is
    // marked for a later release.
    EXPECT_TRUE(impl().slots[buffer.slot].releasePending);
    EXPECT_TRUE(session_->isObjectLive(impl().tokenFor(canvasIndex)));
    EXPECT_TRUE(session_->isObjectLive(session_->gpuToken()));
    impl().state = GuestGpuSessionState::NoDevice;
}

TEST_F(SessionTest, TheLossSweepKeepsCanvasContextsAndEndsEveryOtherObject) {
    Impl::BufferRecord charged;
    charged.chargedBytes = 256;
    charged.label = "vertices";
    // The record is added directly, so the session total has to be charged by hand to match its
    // 256 bytes; the sweep takes them off again and the total must end at 0.
    impl().bufferBytes = 256;
    const Token buffer = add(InterfaceTag::Buffer, std::move(charged));
    const Token layout = add(InterfaceTag::PipelineLayout, Impl::PipelineLayoutRecord{{}, "layout"});
    const Token canvas = add(InterfaceTag::CanvasContext, Impl::CanvasContextRecord{"canvas", true});
    impl().terminateResources(false, "device lost", true, true);
    EXPECT_FALSE(session_->isObjectLive(buffer));
    EXPECT_FALSE(session_->isObjectLive(layout));
    EXPECT_TRUE(session_->isObjectLive(canvas));
    // The canvas context keeps its token but loses its configuration, which was true when it was
    // added.
    EXPECT_FALSE(std::get<Impl::CanvasContextRecord>(impl().slots[canvas.slot].record).configured);
    EXPECT_TRUE(session_->isObjectLive(session_->gpuToken())); // reserved slots are ended by their owners
    EXPECT_EQ(session_->guestGpuMemoryTelemetry().bufferBytes, 0u);
    // One teardown diagnostic for each object that was ended, in the order they were added and
    // with its label; the surviving canvas causes none.
    ASSERT_EQ(diagnostics_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(diagnostics_[i].kind, SessionDiagnosticKind::Teardown);
        EXPECT_EQ(diagnostics_[i].message, "device lost");
        EXPECT_EQ(diagnostics_[i].errorType, WGPUErrorType_NoError);
    }
    EXPECT_EQ(diagnostics_[0].label, "vertices");
    EXPECT_EQ(diagnostics_[1].label, "layout");
    diagnostics_.clear();
    // After the sweep a lookup is refused with the same text as after an ordinary release, without
    // mention of the loss.
    EXPECT_FALSE(session_->validateObject(buffer, InterfaceTag::Buffer, ""));
    EXPECT_EQ(lastMessage(), std::string(kStale) + " (interface=GPUBuffer)");
}

// Native objects: the handle index, native labels, map state and destruction by the sweep.
TEST_F(SessionTest, NativeBuffersAreIndexedLabelledAndDestroyedAtTeardown) {
    // The buffer comes from a device of its own, not from the session, so the table can be tested
    // with a real native handle while the session has no device.
    std::unique_ptr<rhi::RenderDevice> device = sharedHost().createDevice();
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.size = 64;
    // WebGPU allows MapRead together with CopyDst and no other usage.
    descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
    wgpu::Buffer native = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device->getWGPUDevice().get(), &descriptor));
    ASSERT_TRUE(native);
    Impl::BufferRecord record;
    // A second reference to the same buffer: `native` keeps the handle valid for the comparison
    // below, whatever the table does with its own.
    record.handle = native;
    record.size = 64;
    record.usage = descriptor.usage;
    const Token buffer = add(InterfaceTag::Buffer, std::move(record));
    // The record was added without a slot index; adding it fills the index in.
    EXPECT_EQ(std::get<Impl::BufferRecord>(impl().slots[buffer.slot].record).slotIndex, buffer.slot);
    // Looked up by the raw native pointer. The result is held past the sweep, so that its change
    // to invalidated can be seen after the index entry has gone.
    const auto resource = impl().queueResourceFor(native.get());
    ASSERT_TRUE(resource);
    EXPECT_FALSE(resource->invalidated);
    // An address that was never registered finds nothing.
    EXPECT_FALSE(impl().queueResourceFor(&descriptor));
    session_->setBufferLabel(buffer, "readback");
    EXPECT_EQ(session_->resourceLabel(buffer, InterfaceTag::Buffer), "readback");
    const GuestBufferInfo info = session_->bufferInfo(buffer);
    EXPECT_EQ(info.label, "readback");
    EXPECT_EQ(info.size, 64u);
    EXPECT_EQ(info.usage, descriptor.usage);
    EXPECT_EQ(info.mapState, WGPUBufferMapState_Unmapped);
    EXPECT_EQ(session_->bufferHandle(buffer).get(), native.get());
    // A live buffer token asked for as a texture gives an empty handle and the one diagnostic that
    // is counted at the end.
    EXPECT_FALSE(session_->textureHandle(buffer));
    // Called with these flags the sweep ends the buffer without a teardown diagnostic, unlike the
    // device loss sweep in the test above.
    impl().terminateResources(true, "bye", false, false);
    EXPECT_TRUE(resource->invalidated);
    EXPECT_TRUE(impl().nativeHandleIndex.empty());
    ASSERT_EQ(diagnostics_.size(), 1u); // from textureHandle
    EXPECT_TRUE(lastMessage().starts_with(kStale));
}

} // namespace
} // namespace tovarin::webgpu::testing
