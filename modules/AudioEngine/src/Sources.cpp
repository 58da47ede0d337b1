// AudioBuffers against the realm's budget, and the start and stop of buffer sources and
// oscillators, which plan each voice's route and hand it to the render side.

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace audio::web {

using namespace detail;

namespace {

constexpr const char* kForeignBuffer = "The AudioBuffer belongs to another AudioContext";
constexpr const char* kNotSource = "The node is not an AudioBufferSourceNode";

Result<void> validateBufferShape(std::uint32_t channels, std::uint64_t frames, double sampleRate) {
    if (channels < 1 || channels > 8) {
        return fail(CoreStatus::InvalidArgument, "An AudioBuffer must have between 1 and 8 channels");
    }
    if (!std::isfinite(sampleRate) || sampleRate < 3000.0 || sampleRate > 384000.0) {
        return fail(CoreStatus::InvalidArgument, "An AudioBuffer sample rate must be between 3000 and 384000 Hz");
    }
    if (frames > 17179869184ull) {
        return fail(CoreStatus::InvalidArgument, "An AudioBuffer frame count is out of range");
    }
    return {};
}

CoreError budgetExhausted(const AudioBudget& budget) {
    return {CoreStatus::QuotaExceeded, "The realm's audio buffer budget is exhausted (" + std::to_string(budget.used()) +
                                           " of " + std::to_string(budget.limit()) + " bytes in use)"};
}

} // namespace

std::shared_ptr<PcmBuffer> AudioWebCore::Impl::resolveBuffer(BufferHandle handle) const {
    if (handle == 0) {
        return {};
    }
    const std::uint64_t index = handle & 0xFFFFFFFFu;
    if (index >= buffers.size()) {
        return {};
    }
    const BufferSlot& slot = buffers[index];
    if (!slot.buffer || slot.generation == 0 || slot.generation != static_cast<std::uint32_t>(handle >> 32)) {
        return {};
    }
    return slot.buffer;
}

BufferHandle AudioWebCore::Impl::installBuffer(std::shared_ptr<PcmBuffer> buffer, CoreError& error) {
    std::uint32_t index = kNone32;
    while (!freeBufferIndexes.empty()) {
        const std::uint32_t top = freeBufferIndexes.back();
        freeBufferIndexes.pop_back();
        if (buffers[top].generation != 0xFFFFFFFFu) {
            index = top;
            break;
        }
    }
    if (index == kNone32) {
        if (buffers.size() >= 2147483647ull) {
            error = {CoreStatus::QuotaExceeded, "The realm's AudioBuffer table is exhausted"};
            return 0;
        }
        index = static_cast<std::uint32_t>(buffers.size());
        buffers.push_back(BufferSlot{});
    }
    BufferSlot& slot = buffers[index];
    slot.generation += 1;
    slot.buffer = std::move(buffer);
    return (BufferHandle{slot.generation} << 32) | index;
}

Result<BufferHandle> AudioWebCore::createBuffer(std::uint32_t channels, std::uint64_t frames, double sampleRate) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (auto shape = validateBufferShape(channels, frames, sampleRate); !shape) {
        return os::Unexpected(shape.error());
    }
    const std::uint64_t bytes = *pcmByteSize(channels, frames);
    if (!m.budget->reserve(bytes)) {
        return os::Unexpected(budgetExhausted(*m.budget));
    }
    auto buffer = std::make_shared<PcmBuffer>();
    buffer->reservation = BudgetReservation(m.budget, bytes);
    buffer->channels = channels;
    buffer->frames = frames;
    buffer->sampleRate = sampleRate;
    buffer->samples.assign(static_cast<std::size_t>(channels) * frames, 0.0f);
    CoreError error;
    const BufferHandle handle = m.installBuffer(std::move(buffer), error);
    if (handle == 0) {
        return os::Unexpected(error);
    }
    return handle;
}

Result<BufferHandle> AudioWebCore::adoptDecoded(DecodedAudio decoded) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (auto shape = validateBufferShape(decoded.channels, decoded.frames, decoded.sampleRate); !shape) {
        return os::Unexpected(shape.error());
    }
    const std::uint64_t bytes = *pcmByteSize(decoded.channels, decoded.frames);
    if (decoded.samples.size() != static_cast<std::size_t>(decoded.channels) * decoded.frames) {
        return fail(CoreStatus::MalformedMedia, "Decoded audio does not match its declared shape");
    }
    if (!m.budget->reserve(bytes)) {
        return os::Unexpected(budgetExhausted(*m.budget));
    }
    auto buffer = std::make_shared<PcmBuffer>();
    buffer->reservation = BudgetReservation(m.budget, bytes);
    buffer->channels = decoded.channels;
    buffer->frames = decoded.frames;
    buffer->sampleRate = decoded.sampleRate;
    buffer->samples = std::move(decoded.samples);
    CoreError error;
    const BufferHandle handle = m.installBuffer(std::move(buffer), error);
    if (handle == 0) {
        return os::Unexpected(error);
    }
    return handle;
}

void AudioWebCore::releaseBuffer(BufferHandle handle) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed || !m.resolveBuffer(handle)) {
        return;
    }
    const auto index = static_cast<std::uint32_t>(handle);
    m.buffers[index].buffer.reset();
    m.freeBufferIndexes.push_back(index);
}

Result<BufferDescription> AudioWebCore::bufferDescription(BufferHandle handle) const {
    auto buffer = impl_->resolveBuffer(handle);
    if (!buffer) {
        return fail(CoreStatus::InvalidHandle, kForeignBuffer);
    }
    return BufferDescription{buffer->channels, buffer->frames, buffer->sampleRate};
}

Result<std::vector<float>> AudioWebCore::readBufferChannel(BufferHandle handle, std::uint32_t channel) const {
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    auto buffer = impl_->resolveBuffer(handle);
    if (!buffer) {
        return fail(CoreStatus::InvalidHandle, kForeignBuffer);
    }
    if (channel >= buffer->channels) {
        return fail(CoreStatus::InvalidArgument, "The channel index is out of range");
    }
    const auto begin = buffer->samples.begin() + static_cast<std::ptrdiff_t>(channel * buffer->frames);
    return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(buffer->frames));
}

Result<void> AudioWebCore::copyToChannel(BufferHandle handle, std::uint32_t channel, std::span<const float> source) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    auto buffer = m.resolveBuffer(handle);
    if (!buffer) {
        return fail(CoreStatus::InvalidHandle, kForeignBuffer);
    }
    if (channel >= buffer->channels) {
        return fail(CoreStatus::InvalidArgument, "The channel index is out of range");
    }
    const std::size_t n = std::min<std::size_t>(source.size(), buffer->frames);
    float* target = buffer->samples.data() + channel * buffer->frames;
    if (n == 0 || std::memcmp(target, source.data(), n * sizeof(float)) == 0) {
        return {};
    }
    m.reclaimVoices();
    if (buffer->voiceUsers != 0) {
        const std::uint64_t bytes = buffer->reservation.bytes();
        if (!m.budget->reserve(bytes)) {
            return fail(CoreStatus::QuotaExceeded, "The realm's audio buffer budget is exhausted");
        }
        auto copy = std::make_shared<PcmBuffer>();
        copy->reservation = BudgetReservation(m.budget, bytes);
        copy->channels = buffer->channels;
        copy->frames = buffer->frames;
        copy->sampleRate = buffer->sampleRate;
        copy->samples = buffer->samples;
        for (NodeSlot& s : m.nodes) {
            if (s.live && !s.sourceStarted && s.sourceBuffer == buffer) {
                s.sourceBuffer = copy;
            }
        }
        m.buffers[static_cast<std::uint32_t>(handle)].buffer = copy;
        buffer = copy;
        target = buffer->samples.data() + channel * buffer->frames;
    }
    std::memcpy(target, source.data(), n * sizeof(float));
    return {};
}

// --- Sources --------------------------------------------------------------------------------------

namespace {

NodeSlot* sourceSlot(AudioWebCore::Impl& m, NodeHandle handle, bool oscillatorToo) {
    if (!m.validHandle(handle)) {
        return nullptr;
    }
    NodeSlot& s = m.nodes[handle & 0xFFFFFFFFu];
    if (s.kind == NodeKind::BufferSource || (oscillatorToo && s.kind == NodeKind::Oscillator)) {
        return &s;
    }
    return nullptr;
}

} // namespace

Result<void> AudioWebCore::setSourceBuffer(NodeHandle source, BufferHandle buffer) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    NodeSlot* s = sourceSlot(m, source, false);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    if (s->sourceStarted || s->sourceBuffer) {
        return fail(CoreStatus::AlreadyStarted, "An AudioBufferSourceNode buffer can only be assigned once");
    }
    auto pcm = m.resolveBuffer(buffer);
    if (!pcm) {
        return fail(CoreStatus::InvalidHandle, kForeignBuffer);
    }
    s->sourceBuffer = std::move(pcm);
    return {};
}

Result<void> AudioWebCore::setSourceLoop(NodeHandle source, bool loop) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    NodeSlot* s = sourceSlot(m, source, false);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    if (s->voiceAttached) {
        Command c;
        c.kind = CommandKind::voiceLoop;
        c.index = s->voiceIndex;
        c.generation = m.render.voices[s->voiceIndex].generation;
        c.flag = loop ? 1 : 0;
        m.post(c);
    }
    s->loop = loop ? 1 : 0;
    return {};
}

Result<void> AudioWebCore::setSourceLoopPoints(NodeHandle source, double loopStart, double loopEnd) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!std::isfinite(loopStart) || !std::isfinite(loopEnd)) {
        return fail(CoreStatus::InvalidArgument, "Loop points must be finite");
    }
    NodeSlot* s = sourceSlot(m, source, false);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    // Read when the source starts; a playing voice keeps the region it started with.
    s->loopStart = loopStart;
    s->loopEnd = loopEnd;
    return {};
}

Result<bool> AudioWebCore::sourceLoop(NodeHandle source) const {
    NodeSlot* s = sourceSlot(*impl_, source, false);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    return s->loop != 0;
}

Result<void> AudioWebCore::startSourceAt(NodeHandle source, double when, double offset, std::optional<double> duration) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!std::isfinite(when) || when < 0.0 || !std::isfinite(offset) || offset < 0.0 ||
        (duration && (!std::isfinite(*duration) || *duration < 0.0))) {
        return fail(CoreStatus::InvalidArgument, "start requires finite, non-negative times");
    }
    m.reclaimVoices();
    NodeSlot* s = sourceSlot(m, source, true);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    if (s->sourceStarted) {
        return fail(CoreStatus::AlreadyStarted, "An AudioBufferSourceNode can only be started once");
    }
    const bool oscillator = s->kind == NodeKind::Oscillator;
    if (!oscillator && !s->sourceBuffer) {
        return fail(CoreStatus::InvalidTopology, "An AudioBufferSourceNode must have a buffer before it starts");
    }
    // A source that reaches no destination yet starts unheard, as in browsers, and is heard once
    // the graph carries it there.
    const auto index = static_cast<std::uint32_t>(source);
    Route route;
    if (auto planned = m.walkRoute(index, route, true); !planned) {
        return planned;
    }
    m.busPlans.clear();
    for (std::uint32_t l = 0; l < route.linkCount; ++l) {
        if (route.links[l].bus != kNone32) {
            if (auto planned = m.planBus(route.links[l].node); !planned) {
                return os::Unexpected(planned.error());
            }
        }
    }
    if (m.freeVoices.empty()) {
        return fail(CoreStatus::VoiceLimit, "The realm's concurrent audio voice budget is exhausted (" +
                                                std::to_string(m.options.maxVoices) + " voices)");
    }
    const std::uint32_t slot = m.freeVoices.back();
    VoiceSlot& v = m.render.voices[slot];
    if (v.state != 0) {
        return fail(CoreStatus::VoiceLimit, "The realm's concurrent audio voice budget is exhausted");
    }
    if (auto installed = m.installBusPlans(); !installed) {
        return installed;
    }
    m.freeVoices.pop_back();
    const double rate = m.render.sampleRate;
    const std::uint64_t now = m.render.frameCounter.load(std::memory_order_acquire);
    v.route = route;
    v.oscillator = oscillator ? 1 : 0;
    v.endedEmitted = 0;
    v.routeFinished = 0;
    v.tailFrames = 0;
    v.phase = 0.0;
    v.startFrame = std::max(now, frameOfTime(when, rate));
    v.durationFrames = duration ? *duration * rate : std::numeric_limits<double>::infinity();
    v.consumedFrames = 0.0;
    v.rateRecord = s->playbackRate;
    v.loop = s->loop;
    v.stopFrame = kNever;
    v.endFrame = 0;
    v.endReason = 0;
    v.sourceHandle = source;
    v.channelData.fill(nullptr);
    if (oscillator) {
        v.buffer.reset();
        v.channelCount = 1;
        v.frameCount = kNever;
        v.rateRatio = 1.0;
        v.position = 0.0;
    } else {
        v.buffer = s->sourceBuffer;
        const PcmBuffer& b = *v.buffer;
        v.channelCount = std::min<std::uint32_t>(b.channels, kRows);
        v.frameCount = b.frames;
        for (std::uint32_t c = 0; c < v.channelCount; ++c) {
            v.channelData[c] = b.frames != 0 ? b.samples.data() + c * b.frames : nullptr;
        }
        v.rateRatio = b.sampleRate / rate;
        v.position = std::min(static_cast<double>(b.frames), offset * b.sampleRate);
        // Browsers loop [loopStart, loopEnd) when the end lies after the start and above 0, and
        // the whole buffer otherwise.
        const double frames = static_cast<double>(b.frames);
        const double loopStart = std::clamp(s->loopStart * b.sampleRate, 0.0, frames);
        const double loopEnd = std::clamp(s->loopEnd * b.sampleRate, 0.0, frames);
        if (s->loopEnd > 0.0 && loopEnd > loopStart) {
            v.loopStartFrame = loopStart;
            v.loopEndFrame = loopEnd;
        } else {
            v.loopStartFrame = 0.0;
            v.loopEndFrame = frames;
        }
    }
    m.collectOwnNodes(route, v);
    v.state = 1;
    Command c;
    c.kind = CommandKind::voiceStart;
    c.index = slot;
    c.generation = v.generation;
    c.eventFrame = v.startFrame;
    m.post(c);
    m.voiceShapes[slot] = RouteShape::of(route, 0);
    m.takeRouteRefs(m.voiceShapes[slot]);
    m.setVoicePlanned(slot, true);
    m.markFed(index);
    ++m.routeRefs[index];
    if (v.buffer) {
        ++v.buffer->voiceUsers;
    }
    s->sourceStarted = 1;
    s->voiceAttached = 1;
    s->voiceIndex = slot;
    return {};
}

namespace {

// Both stops: the same checks, then one voice command when the source still drives its voice.
Result<void> postStop(AudioWebCore::Impl& m, NodeHandle source, std::optional<double> when) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (when && (!std::isfinite(*when) || *when < 0.0)) {
        return fail(CoreStatus::InvalidArgument, "stop(when) requires a finite, non-negative time");
    }
    NodeSlot* s = sourceSlot(m, source, true);
    if (s == nullptr) {
        return fail(CoreStatus::InvalidHandle, kNotSource);
    }
    if (!s->sourceStarted) {
        return fail(CoreStatus::InvalidTopology, "An AudioBufferSourceNode must start before it can stop");
    }
    if (s->voiceAttached) {
        Command c;
        c.kind = when ? CommandKind::voiceStopAt : CommandKind::voiceStop;
        c.index = s->voiceIndex;
        c.generation = m.render.voices[s->voiceIndex].generation;
        if (when) {
            // Not raised to now: a past frame ends the voice at once.
            c.eventFrame = frameOfTime(*when, m.render.sampleRate);
        }
        m.post(c);
        m.reclaimVoices();
    }
    return {};
}

} // namespace

Result<void> AudioWebCore::stopSource(NodeHandle source) { return postStop(*impl_, source, std::nullopt); }

Result<void> AudioWebCore::stopSourceAt(NodeHandle source, double when) { return postStop(*impl_, source, when); }

} // namespace audio::web
