// GPU time of a guest frame and of its render passes, from timestamp queries read back without
// waiting, and the policy for the guest's own timestamp writes with its periodic pass census.

#include "GuestGpuSessionImpl.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;

namespace {

constexpr std::uint64_t kFrameStampBytes = 16;
constexpr std::uint32_t kPassTimerQueries = 2 * Impl::PassGpuTimer::kMaxPasses;
constexpr std::uint64_t kPassTimerBytes = 8ull * kPassTimerQueries;
constexpr std::uint64_t kSampleEvery = 30;
constexpr std::uint64_t kCensusEvery = 120;
constexpr std::size_t kCensusLines = 48;

bool hasTimestamps(const Impl& s) {
    return std::find(s.deviceFeatures.begin(), s.deviceFeatures.end(), WGPUFeatureName_TimestampQuery) !=
           s.deviceFeatures.end();
}

wgpu::Buffer makeBuffer(Impl& s, const char* label, std::uint64_t size, WGPUBufferUsage usage) {
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = {label, std::strlen(label)};
    descriptor.size = size;
    descriptor.usage = usage;
    return wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(s.device(), &descriptor));
}

wgpu::QuerySet makeQuerySet(Impl& s, const char* label, std::uint32_t count) {
    WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
    descriptor.label = {label, std::strlen(label)};
    descriptor.type = WGPUQueryType_Timestamp;
    descriptor.count = count;
    return wgpu::QuerySet::acquire(wgpuDeviceCreateQuerySet(s.device(), &descriptor));
}

// An empty pass on the stamp target that writes one frame timestamp.
void encodeStamp(const Impl::FrameGpuTimer& timer, WGPUCommandEncoder encoder, bool begin) {
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = timer.stampView.get();
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Discard;
    color.clearValue = {0, 0, 0, 0};
    WGPUPassTimestampWrites writes = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    writes.querySet = timer.querySet.get();
    (begin ? writes.beginningOfPassWriteIndex : writes.endOfPassWriteIndex) = begin ? 0 : 1;
    WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    descriptor.timestampWrites = &writes;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

// The timer's command buffer goes into the frame's batch, or alone to the queue at once.
void submitTimerBuffer(Impl& s, wgpu::CommandBuffer buffer, bool frameStart) {
    if (s.frameSubmitEnabled) {
        if (frameStart) {
            s.heldFrameStart = std::move(buffer);
        } else {
            s.enqueueFrameStart();
            s.pendingBatch.push_back(std::move(buffer));
        }
        return;
    }
    s.enqueueFrameStart();
    s.flush("");
    const WGPUCommandBuffer native = buffer.get();
    s.submitNow({&native, 1});
}

struct TimerReadback {
    std::weak_ptr<GuestGpuSession> session;
    std::size_t index;
    std::uint64_t bytes;
    std::uint64_t generation;
    void (*mapped)(Impl&, WGPUMapAsyncStatus, const TimerReadback&);
};

// Maps a timer's readback buffer. `mapped` runs only for the session's current, active device; an
// answer for an older device or a session that is gone only balances the owed count.
void mapTimerReadback(Impl& s, const wgpu::Buffer& buffer, std::size_t index, std::uint64_t bytes,
                      void (*mapped)(Impl&, WGPUMapAsyncStatus, const TimerReadback&)) {
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* context, void*) {
        const std::unique_ptr<TimerReadback> readback(static_cast<TimerReadback*>(context));
        const std::shared_ptr<GuestGpuSession> session = readback->session.lock();
        if (!session) {
            return;
        }
        Impl& owner = session->impl();
        owner.dawnCallbacksOwed.fetch_sub(1);
        if (readback->generation == owner.deviceGeneration && owner.state == GuestGpuSessionState::Active) {
            readback->mapped(owner, status, *readback);
        }
    };
    info.userdata1 = new TimerReadback{s.self, index, bytes, s.deviceGeneration, mapped};
    s.dawnCallbacksOwed.fetch_add(1);
    (void)wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(bytes), info);
}

} // namespace

// The frame timer's objects, made as soon as a device is there: on some drivers making a texture
// view waits for the queue, which a page's first submission may already keep busy for good.
void Impl::initialiseFrameGpuTimer() {
    FrameGpuTimer& timer = frameTimer;
    Impl& s = *this;
    timer.initialised = true;
    if (hasTimestamps(s)) {
        timer.querySet = makeQuerySet(s, "VadiDadi frame GPU timer", 2);
        timer.resolve = makeBuffer(s, "VadiDadi frame GPU timer resolve", kFrameStampBytes,
                                   WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
        for (wgpu::Buffer& buffer : timer.readback) {
            buffer = makeBuffer(s, "VadiDadi frame GPU timer readback", kFrameStampBytes,
                                WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        }
        WGPUTextureDescriptor texture = WGPU_TEXTURE_DESCRIPTOR_INIT;
        const char* label = "VadiDadi frame GPU timer stamp target";
        texture.label = {label, std::strlen(label)};
        texture.size = {1, 1, 1};
        texture.format = WGPUTextureFormat_RGBA8Unorm;
        texture.usage = WGPUTextureUsage_RenderAttachment;
        timer.stampTexture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(s.device(), &texture));
        if (timer.stampTexture) {
            timer.stampView =
                wgpu::TextureView::acquire(wgpuTextureCreateView(timer.stampTexture.get(), nullptr));
        }
        timer.supported = timer.querySet && timer.resolve && timer.stampView;
        if (timer.supported) {
            // Dawn makes the pipeline that converts resolved stamps when a resolve is first
            // encoded: once here, never at a frame's end, when the page's work may hold the queue.
            wgpu::CommandEncoder warm =
                wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(s.device(), nullptr));
            wgpuCommandEncoderResolveQuerySet(warm.get(), timer.querySet.get(), 0, 2, timer.resolve.get(), 0);
            (void)wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(warm.get(), nullptr));
        }
    }
}

void GuestGpuSession::writeFrameGpuTimestampBegin() {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    Impl::PassGpuTimer& passes = s.passTimer;
    passes.shapes.clear();
    passes.draws.clear();
    passes.vertices.clear();
    passes.bundles.clear();
    passes.labels.clear();
    passes.inPass = false;
    if (passes.enabled) {
        ++passes.accumulatedFrames;
        ++passes.frameCounter;
        passes.accumulatedDispatches += passes.frameDispatches;
        passes.accumulatedWorkgroups += passes.frameWorkgroups;
        passes.sampledFrame = passes.frameCounter % kSampleEvery == 0;
    } else {
        passes.sampledFrame = false;
    }
    passes.frameDispatches = 0;
    passes.frameWorkgroups = 0;

    Impl::FrameGpuTimer& timer = s.frameTimer;
    s.frameTimerWanted = true;
    if (!timer.initialised) {
        if (!s.usableDevice()) {
            return; // again next frame
        }
        s.initialiseFrameGpuTimer();
    }
    if (!timer.supported || timer.beginWritten || !s.usableDevice()) {
        return;
    }
    wgpu::CommandEncoder encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(s.device(), nullptr));
    encodeStamp(timer, encoder.get(), true);
    submitTimerBuffer(s, wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr)), true);
    timer.beginWritten = true;
}

void GuestGpuSession::writeFrameGpuTimestampEnd() {
    impl_->drainTapeIfPending();
    writeFrameGpuTimestampEndAfterBoundary();
}

void GuestGpuSession::writeFrameGpuTimestampEndAfterBoundary() {
    Impl& s = *impl_;
    Impl::FrameGpuTimer& timer = s.frameTimer;
    if (!timer.supported || !timer.beginWritten || !s.usableDevice()) {
        return;
    }
    timer.beginWritten = false;
    const std::size_t r = static_cast<std::size_t>(timer.ring);
    if (timer.busy[r]) {
        return; // the readback is still in flight: this frame goes untimed
    }
    wgpu::CommandEncoder encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(s.device(), nullptr));
    encodeStamp(timer, encoder.get(), false);
    wgpuCommandEncoderResolveQuerySet(encoder.get(), timer.querySet.get(), 0, 2, timer.resolve.get(), 0);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), timer.resolve.get(), 0, timer.readback[r].get(), 0,
                                         kFrameStampBytes);
    s.resolvePassGpuTimestamps(encoder.get());
    submitTimerBuffer(s, wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr)), false);
    timer.ring = (r + 1) % timer.readback.size();
    timer.busy[r] = true;
    s.flush("");
    s.mapPassGpuReadback();

    mapTimerReadback(s, timer.readback[r], r, kFrameStampBytes,
                     [](Impl& owner, WGPUMapAsyncStatus status, const TimerReadback& readback) {
        Impl::FrameGpuTimer& timer = owner.frameTimer;
        ++timer.completions;
        timer.status = static_cast<std::uint32_t>(status);
        wgpu::Buffer& buffer = timer.readback[readback.index];
        if (status == WGPUMapAsyncStatus_Success && buffer) {
            std::uint64_t ticks[2] = {0, 0};
            if (const void* data = wgpuBufferGetConstMappedRange(buffer.get(), 0, kFrameStampBytes)) {
                std::memcpy(ticks, data, sizeof(ticks));
            }
            if (ticks[1] >= ticks[0]) {
                timer.latestMs = static_cast<float>(static_cast<double>(ticks[1] - ticks[0]) / 1'000'000.0);
            }
            timer.beginTicks = ticks[0];
            timer.endTicks = ticks[1];
            wgpuBufferUnmap(buffer.get());
        }
        timer.busy[readback.index] = false;
    });
}

std::optional<std::uint32_t> Impl::reservePassTimestampSlot(const WGPURenderPassDescriptor& descriptor,
                                                            std::string_view label) {
    PassGpuTimer& t = passTimer;
    if (!t.enabled || !t.sampledFrame || !usableDevice()) {
        return std::nullopt;
    }
    if (!t.creationTried) {
        t.creationTried = true;
        if (hasTimestamps(*this)) {
            t.querySet = makeQuerySet(*this, "VadiDadi pass GPU timers", kPassTimerQueries);
            t.resolve = makeBuffer(*this, "VadiDadi pass GPU timer resolve", kPassTimerBytes,
                                   WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
            for (wgpu::Buffer& buffer : t.readback) {
                buffer = makeBuffer(*this, "VadiDadi pass GPU timer readback", kPassTimerBytes,
                                    WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
            }
            t.supported = t.querySet && t.resolve;
        }
    }
    if (!t.supported || t.labels.size() >= PassGpuTimer::kMaxPasses) {
        t.inPass = false;
        return std::nullopt;
    }
    const auto k = static_cast<std::uint32_t>(t.labels.size());
    t.shapes.push_back(static_cast<std::int32_t>(2 * descriptor.colorAttachmentCount +
                                                 (descriptor.depthStencilAttachment != nullptr ? 1 : 0)));
    t.draws.push_back(0);
    t.vertices.push_back(0);
    t.bundles.push_back(0);
    t.labels.emplace_back(label);
    t.current = k;
    t.inPass = true;
    return k;
}

std::optional<std::uint32_t> Impl::beginRenderPassTiming(WGPURenderPassDescriptor& descriptor,
                                                         WGPUPassTimestampWrites& timerWrites, std::string_view label) {
    GuestPassTimestampPolicy& policy = guestTimestamps;
    const std::uint32_t ordinal = policy.renderPasses++;
    const bool asked = descriptor.timestampWrites != nullptr;
    bool keep = asked;
    if (timestampMode == 2) {
        keep = asked && ordinal == policy.mainPassOrdinal; // only the frame's main pass keeps them
    }
    if (!keep) {
        descriptor.timestampWrites = nullptr;
    }
    std::optional<std::uint32_t> censusIndex;
    if ((timestampMode == 2 || passCensus) && policy.drawCounts.size() < GuestPassTimestampPolicy::kMaxPasses) {
        censusIndex = static_cast<std::uint32_t>(policy.drawCounts.size());
        policy.drawCounts.push_back(0);
        if (passCensus) {
            policy.labels.emplace_back(label);
            policy.stampBits.push_back(asked);
            policy.keepBits.push_back(keep);
        }
    }
    // Passes that keep the guest's own timestamps are not timed by the session.
    if (descriptor.timestampWrites == nullptr) {
        if (const std::optional<std::uint32_t> k = reservePassTimestampSlot(descriptor, label)) {
            timerWrites = WGPU_PASS_TIMESTAMP_WRITES_INIT;
            timerWrites.querySet = passTimer.querySet.get();
            timerWrites.beginningOfPassWriteIndex = 2 * *k;
            timerWrites.endOfPassWriteIndex = 2 * *k + 1;
            descriptor.timestampWrites = &timerWrites;
        }
    }
    return censusIndex;
}

void Impl::countPassDraw(std::uint32_t passSlot, std::uint64_t count, std::uint64_t instances) {
    if (passTimer.inPass && passTimer.current < passTimer.draws.size()) {
        ++passTimer.draws[passTimer.current];
        passTimer.vertices[passTimer.current] += count * instances;
    }
    const auto found = guestTimestamps.passMap.find(passSlot);
    if (found != guestTimestamps.passMap.end()) {
        ++guestTimestamps.drawCounts[found->second];
    }
}

void Impl::countPassBundles(std::uint64_t bundles) {
    if (passTimer.inPass && passTimer.current < passTimer.bundles.size()) {
        passTimer.bundles[passTimer.current] += bundles;
    }
}

void Impl::countDispatch(std::uint64_t workgroups) {
    ++passTimer.frameDispatches;
    passTimer.frameWorkgroups += workgroups;
}

void Impl::resolvePassGpuTimestamps(WGPUCommandEncoder encoder) {
    PassGpuTimer& t = passTimer;
    std::vector<std::int32_t> shapes = std::move(t.shapes);
    std::vector<std::uint64_t> draws = std::move(t.draws), vertices = std::move(t.vertices),
                               bundles = std::move(t.bundles);
    std::vector<std::string> labels = std::move(t.labels);
    t.shapes.clear();
    t.draws.clear();
    t.vertices.clear();
    t.bundles.clear();
    t.labels.clear();
    t.inPass = false;
    if (!t.supported || labels.empty()) {
        return;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        PassAggregate& aggregate = t.aggregates[labels[i]];
        ++aggregate.passes;
        aggregate.draws += draws[i];
        aggregate.vertices += vertices[i];
        aggregate.bundles += bundles[i];
        aggregate.colorAttachments = static_cast<std::uint32_t>(shapes[i] / 2);
        aggregate.depthStencil = (shapes[i] % 2) != 0;
        aggregate.label = labels[i];
    }
    const std::size_t index = static_cast<std::size_t>(t.readIndex);
    if (t.busy[index]) {
        return; // the GPU times of this frame are lost; the counts stay
    }
    const auto n = static_cast<std::uint32_t>(labels.size());
    wgpuCommandEncoderResolveQuerySet(encoder, t.querySet.get(), 0, 2 * n, t.resolve.get(), 0);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, t.resolve.get(), 0, t.readback[index].get(), 0, 16ull * n);
    t.labelsInFlight[index] = std::move(labels);
    t.pendingIndex = index;
    t.pendingBytes = 16ull * n;
    t.busy[index] = true;
    t.readIndex = 1 - index;
    t.readbackRequested = true;
}

void Impl::mapPassGpuReadback() {
    PassGpuTimer& t = passTimer;
    if (!t.readbackRequested) {
        return;
    }
    t.readbackRequested = false;
    flush("queryReadback");
    mapTimerReadback(*this, t.readback[t.pendingIndex], static_cast<std::size_t>(t.pendingIndex), t.pendingBytes,
                     [](Impl& owner, WGPUMapAsyncStatus status, const TimerReadback& readback) {
        PassGpuTimer& t = owner.passTimer;
        wgpu::Buffer& buffer = t.readback[readback.index];
        if (status == WGPUMapAsyncStatus_Success && buffer) {
            const auto* data =
                static_cast<const std::uint64_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, readback.bytes));
            const std::vector<std::string>& labels = t.labelsInFlight[readback.index];
            for (std::size_t i = 0; data != nullptr && i < readback.bytes / 16; ++i) {
                const std::uint64_t begin = data[2 * i], end = data[2 * i + 1];
                // Timestamps advance in coarse steps: a short pass reads begin == end.
                if (begin <= end && i < labels.size()) {
                    PassAggregate& aggregate = t.aggregates[labels[i]];
                    ++aggregate.gpuSamples;
                    aggregate.gpuMsTotal += static_cast<double>(end - begin) / 1'000'000.0;
                    aggregate.label = labels[i];
                }
            }
            wgpuBufferUnmap(buffer.get());
        }
        t.busy[readback.index] = false;
    });
}

void Impl::resetGpuTimers() {
    frameTimer = FrameGpuTimer{};
    const bool enabled = passTimer.enabled;
    passTimer = PassGpuTimer{};
    passTimer.enabled = enabled;
}

std::array<bool, 2> GuestGpuSession::frameGpuTimerSupported() const {
    return {impl_->frameTimer.supported, impl_->frameTimer.initialised};
}

FrameGpuTimerDebug GuestGpuSession::frameGpuTimerDebug() const {
    const Impl::FrameGpuTimer& timer = impl_->frameTimer;
    return {timer.completions, timer.status, timer.beginTicks, timer.endTicks};
}

std::optional<float> GuestGpuSession::latestFrameGpuMs() const { return impl_->frameTimer.latestMs; }

void GuestGpuSession::setPassGpuTimingsEnabled(bool enabled) {
    impl_->drainTapeIfPending();
    impl_->passTimer.enabled = enabled;
}

bool GuestGpuSession::passGpuTimingsEnabled() const { return impl_->passTimer.enabled; }

std::vector<GuestPassGpuTiming> GuestGpuSession::takePassGpuTimings() {
    Impl::PassGpuTimer& t = impl_->passTimer;
    std::map<std::string, Impl::PassAggregate> aggregates = std::move(t.aggregates);
    t.aggregates.clear();
    std::vector<GuestPassGpuTiming> rows;
    std::uint32_t index = 0;
    for (const auto& [label, a] : aggregates) {
        rows.push_back({index++, label, a.colorAttachments, static_cast<std::uint8_t>(a.depthStencil), a.gpuSamples,
                        a.draws, a.vertices, a.bundles, static_cast<double>(a.passes), a.gpuMsTotal});
    }
    if (t.accumulatedFrames > 0) {
        rows.push_back({0, "compute", 0, 0, t.accumulatedDispatches, t.accumulatedWorkgroups / t.accumulatedFrames, 0, 0,
                        static_cast<double>(t.accumulatedFrames), 0.0});
        t.accumulatedDispatches = 0;
        t.accumulatedWorkgroups = 0;
        t.accumulatedFrames = 0;
    }
    return rows;
}

void GuestGpuSession::markGuestFrameBoundary() {
    ++frameBoundaries_;
    Impl& s = *impl_;
    s.drainTapeIfPending();
    if (s.timestampMode != 2 && !s.passCensus) {
        return;
    }
    Impl::GuestPassTimestampPolicy& p = s.guestTimestamps;
    const std::uint64_t f = p.boundaryCounter++;
    const std::size_t n = p.drawCounts.size();
    if (n > 0) {
        std::size_t main = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (p.drawCounts[i] > p.drawCounts[main]) {
                main = i;
            }
        }
        p.mainPassOrdinal = static_cast<std::uint32_t>(main);
    }
    if (s.passCensus && n > 0 && f % kCensusEvery == 0) {
        std::string block;
        for (std::size_t i = 0; i < std::min(n, kCensusLines); ++i) {
            const bool stamped = i < p.stampBits.size() && p.stampBits[i];
            const char* word = !stamped ? "none" : (i < p.keepBits.size() && p.keepBits[i]) ? "kept" : "stripped";
            const bool labelled = i < p.labels.size() && !p.labels[i].empty();
            block += fmt::format("\n  [{:>2}] draws={:<5} stamp={}{}{}", i, p.drawCounts[i], word,
                                 labelled ? " label=" : "", labelled ? p.labels[i] : "");
        }
        if (n > kCensusLines) {
            block += fmt::format("\n  ... +{} more passes", n - kCensusLines);
        }
        spdlog::info("guest pass census | frame={} renderPasses={} computePasses={} mainPassOrdinal={}{}",
                     p.boundaryCounter, n, p.computePasses, p.mainPassOrdinal, block);
    }
    p.drawCounts.clear();
    p.labels.clear();
    p.stampBits.clear();
    p.keepBits.clear();
    p.renderPasses = 0;
    p.computePasses = 0;
    p.passMap.clear();
}

} // namespace tovarin::webgpu
