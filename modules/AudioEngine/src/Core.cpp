// The engine object: option checks, the node table with generations, the graph rules, route
// planning at source start, reclaim and retirement, and closing.

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <string>
#include <thread>

namespace audio::web {

using namespace detail;

namespace {

constexpr const char* kForeign = "The audio node belongs to another AudioContext";

bool isSource(NodeKind k) { return k == NodeKind::BufferSource || k == NodeKind::Oscillator; }
// An effect has a bus of its own. A route ends at it, and planBus() plans the way on from there.
bool isEffect(NodeKind k) {
    return k == NodeKind::DynamicsCompressor || k == NodeKind::Convolver || k == NodeKind::WaveShaper;
}

} // namespace

std::string_view describe(CoreStatus status) {
    // Indexed by the numeric value of the status, so the words must stay in the order of the enum.
    // A value past the end reads as unknown.
    static constexpr std::string_view words[] = {
        "ok", "closed", "invalid-handle", "invalid-topology", "invalid-argument", "node-limit", "voice-limit",
        "quota-exceeded", "automation-overflow", "automation-horizon", "automation-unsupported", "device-failed",
        "malformed-media", "already-started", "aborted"};
    const auto v = static_cast<std::size_t>(status);
    return v < std::size(words) ? words[v] : std::string_view("unknown");
}

// Lock-free check and add. The remaining room is computed by subtraction, so a huge request cannot
// wrap round and appear to fit. A failed exchange reloads u and the limit is tested again.
bool AudioBudget::reserve(std::uint64_t bytes) {
    std::uint64_t u = used_.load(std::memory_order_acquire);
    for (;;) {
        if (limit_ - std::min(u, limit_) < bytes) {
            return false;
        }
        if (used_.compare_exchange_weak(u, u + bytes, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

// Clamps at zero, so releasing more than is in use cannot wrap the counter to a huge value.
void AudioBudget::release(std::uint64_t bytes) {
    std::uint64_t u = used_.load(std::memory_order_acquire);
    while (!used_.compare_exchange_weak(u, u < bytes ? 0 : u - bytes, std::memory_order_acq_rel)) {
    }
}

// Size as 4-byte samples. The division guards the multiplication, and keeping the sample count
// below 2^62 guards the factor of 4. Two channels of 48000 frames give 384000 bytes; no channels
// or no frames give 0, which is not an error.
std::optional<std::uint64_t> pcmByteSize(std::uint32_t channels, std::uint64_t frames) {
    if (channels == 0 || frames == 0) {
        return 0;
    }
    if (frames > (std::uint64_t{1} << 62) / channels) {
        return std::nullopt;
    }
    const std::uint64_t samples = frames * channels;
    if (samples >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    return samples * 4;
}

StartStatus AudioWebBackend::beginStart(RenderCallback callback, void* user, std::function<void()>) {
    // This base version starts the device before it returns, so it never calls the completion
    // function it is given.
    auto result = start(callback, user);
    if (result.has_value()) {
        return {StartState::started, {}};
    }
    return {StartState::failed, result.error()};
}

// --- Creation -------------------------------------------------------------------------------------

AudioWebCore::AudioWebCore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioWebCore::AudioWebCore(AudioWebCore&& other) noexcept = default;
AudioWebCore& AudioWebCore::operator=(AudioWebCore&& other) noexcept {
    if (this != &other) {
        // The engine held so far is closed first, which stops its device before its render state
        // is freed. A moved-from object has no impl_, which the destructor tests for as well.
        if (impl_) {
            close();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}
AudioWebCore::~AudioWebCore() {
    if (impl_) {
        close();
    }
}

Result<AudioWebCore> AudioWebCore::create(std::unique_ptr<AudioWebBackend> backend, AudioWebCoreOptions options) {
    if (!backend) {
        return fail(CoreStatus::InvalidArgument, "An audio backend is required");
    }
    // Each node has 6 parameters and the listener has 9. With 715827881 nodes that makes
    // 4294967295, the largest count for which a parameter index still fits the 32-bit index of a
    // command.
    if (options.maxNodes < 8 || options.maxNodes > 715827881 || options.maxVoices < 1 ||
        options.maxVoices > 4294967295ull || options.automationEvents < 3 || options.automationEvents > 4294967295ull ||
        options.maxBuses > 256) {
        return fail(CoreStatus::InvalidArgument, "Audio core options are out of range");
    }
    // The negated comparisons matter: they turn away zero and negative values, and would also
    // catch a NaN.
    if (!std::isfinite(options.limiterThreshold) || !(options.limiterThreshold > 0.0) ||
        options.limiterThreshold > 1.0 || !std::isfinite(options.limiterReleaseMs) ||
        !(options.limiterReleaseMs > 0.0)) {
        return fail(CoreStatus::InvalidArgument, "Destination limiter options are out of range");
    }
    const double rate = backend->sampleRate();
    const std::uint32_t channels = backend->channels();
    if (!std::isfinite(rate) || !(rate > 0.0) || channels == 0) {
        return fail(CoreStatus::DeviceFailed, "The audio backend reported an unusable output format");
    }
    auto impl = std::make_unique<Impl>();
    Impl& m = *impl;
    m.options = std::move(options);
    m.backend = std::move(backend);
    m.budget = std::make_shared<AudioBudget>(m.options.memoryBudgetBytes);
    const std::uint64_t nodes = m.options.maxNodes;
    // Parameters are stored in 6 planes of one entry per node, followed by the 9 of the listener,
    // so parameter plane k of a node sits at k * nodes + index.
    const std::uint64_t params = 6 * nodes + 9;
    RenderState& r = m.render;
    r.sampleRate = rate;
    r.channels = channels;
    r.automationEvents = m.options.automationEvents;
    r.voiceCapacity = m.options.maxVoices;
    r.parameterCount = params;
    r.listenerBase = 6 * nodes;
    r.limiterEnabled = m.options.limiterEnabled ? 1 : 0;
    r.limiterThreshold = static_cast<float>(m.options.limiterThreshold);
    // A factor per frame that decays to 1/e over the release time. With 250 ms at 48000 Hz that
    // takes 12000 frames.
    r.limiterRelease = static_cast<float>(std::exp(-1.0 / (m.options.limiterReleaseMs / 1000.0 * rate)));
    r.limiterGain = 1.0f;
    if (m.options.openDeviceAhead && !m.backend->pullDriven()) {
        // The render thread reads only the rate, the channels and the enabling flags until the
        // resume turns rendering on, so the device may start while the rest is built. A failed
        // start is tried again by the resume.
        (void)m.backend->beginStart(&renderThunk, &r, m.options.onDeviceStarted);
    }
    prepareOscillatorTables();
    r.oscillatorScale = oscillatorScales();
    r.voices = std::vector<VoiceSlot>(m.options.maxVoices);
    r.buses = std::vector<BusSlot>(m.options.maxBuses);
    for (BusSlot& bus : r.buses) {
        bus.compressor.configure(rate);
    }
    r.busCapacity = m.options.maxBuses;
    r.parameters = std::vector<GainState>(params);
    // The mirrors are this side's own copy of the parameters, so parameter state can be looked up
    // here without reading what the render thread is changing.
    m.mirrors = std::vector<GainState>(params);
    for (std::uint64_t i = 0; i < params; ++i) {
        r.parameters[i].initialise(m.options.automationEvents);
        r.parameters[i].ownsCurves = 1;
        m.mirrors[i].initialise(m.options.automationEvents);
    }
    static constexpr float listenerDefaults[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i) {
        r.parameters[r.listenerBase + i].intrinsicValue = listenerDefaults[i];
        r.parameters[r.listenerBase + i].publish(0);
        m.mirrors[r.listenerBase + i].intrinsicValue = listenerDefaults[i];
    }
    r.blockCaches.resize(params);
    r.wavePlans.resize(kWavePlanMemos);
    // One bit per parameter, rounded up to whole words: 8 nodes make 57 parameters and one 64-bit
    // word.
    r.automatedSlots.assign((params + 63) / 64, 0);
    r.scratch = std::make_unique<RouteScratch>();
    r.nodeChannels.assign(nodes, 0);
    r.nodeVariant.assign(nodes, 0);
    r.pannerAttributes.assign(nodes, PannerAttributes{});
    r.spatialCache.assign(nodes, SpatialCache{});
    r.nodeCapacity = nodes;
    r.commands.reset(m.options.commandCapacity);
    r.commands.holding = m.options.holdCommandsUntilPublished;
    r.ended.reset(m.options.endedCapacity);
    r.endedThisCallback.assign(m.options.maxVoices, 0);

    m.nodes.resize(nodes);
    m.generations.assign(nodes, 0);
    m.routeRefs.assign(nodes, 0);
    m.inboundCounts.assign(nodes, 0);
    m.disconnectedBits.assign(nodes, 0);
    m.walkStamps.assign(nodes, 0);
    m.routeStamps.assign(nodes, 0);
    // The work lists are given their full size now, so walking the graph later does not allocate.
    m.walkStack.reserve(nodes);
    m.sweepStack.reserve(nodes);
    m.horizon.assign(params, 0);
    m.freeNodes.reserve(nodes);
    // Filled from the top down, so low indexes are taken first. Index 0 is left out: it is the
    // destination, with the fixed generation 1 that destination() builds its handle from.
    for (std::uint64_t i = nodes - 1; i >= 1; --i) {
        m.freeNodes.push_back(static_cast<std::uint32_t>(i));
    }
    m.nodes[0].live = 1;
    m.nodes[0].kind = NodeKind::Destination;
    m.nodes[0].generation = 1;
    m.generations[0] = 1;
    m.freeVoices.reserve(m.options.maxVoices);
    for (std::uint64_t i = m.options.maxVoices; i-- > 0;) {
        m.freeVoices.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::uint64_t i = m.options.maxBuses; i-- > 0;) {
        m.freeBuses.push_back(static_cast<std::uint32_t>(i));
    }
    m.retiredCandidates.reserve(2 * nodes);
    m.busPlans.reserve(m.options.maxBuses);
    m.voiceShapes.assign(m.options.maxVoices, RouteShape{});
    m.voicePlanned.assign(m.options.maxVoices, 0);
    m.plannedVoices.reserve(m.options.maxVoices);
    m.replanVoices.reserve(m.options.maxVoices);
    m.replanPendingBits.assign(m.options.maxVoices, 0);
    m.replanPending.reserve(m.options.maxVoices);
    m.busShapes.assign(m.options.maxBuses, RouteShape{});
    m.postedVoiceRoutes.assign(m.options.maxVoices, {});
    m.postedBusRoutes.assign(m.options.maxBuses, {});
    m.feedStamps.assign(nodes, 0);
    m.retiredPending.reserve(2 * nodes);
    return AudioWebCore(std::move(impl));
}

// --- Node table -----------------------------------------------------------------------------------

bool AudioWebCore::Impl::validHandle(NodeHandle handle) const {
    // The low 32 bits are the index and the high 32 bits the generation. Both liveness and
    // generation must match, so a handle kept after its node was released is refused even once the
    // slot has been used again.
    if (handle == 0) {
        return false;
    }
    const std::uint64_t index = handle & 0xFFFFFFFFu;
    if (index >= nodes.size()) {
        return false;
    }
    const NodeSlot& slot = nodes[index];
    return slot.live && slot.generation == static_cast<std::uint32_t>(handle >> 32);
}

void AudioWebCore::Impl::resetParameterPlanes(std::uint32_t index) {
    // Clears a node's entry in each of the six planes on this side. The render side gets the same
    // treatment through the nodeReset command.
    for (std::uint64_t plane = 0; plane < 6; ++plane) {
        const std::uint64_t p = plane * nodes.size() + index;
        horizon[p] = 0;
        mirrors[p].eventCount = 0;
        mirrors[p].curveIntervals.clear();
        mirrors[p].intrinsicValue = 1.0f;
    }
}

Result<std::uint32_t> AudioWebCore::Impl::allocateNode(NodeKind kind) {
    for (;;) {
        if (freeNodes.empty()) {
            return fail(CoreStatus::NodeLimit,
                        "The realm's audio node budget is exhausted; the RQM L5 audio profile allows " +
                            std::to_string(options.maxNodes) + " live nodes");
        }
        const std::uint32_t index = freeNodes.back();
        freeNodes.pop_back();
        // A slot whose generation is used up is dropped from the free list for good; wrapping
        // round would make old handles valid again.
        if (generations[index] == 0xFFFFFFFFu) {
            continue;
        }
        NodeSlot& slot = nodes[index];
        // The whole slot is overwritten, so nothing of the previous node survives, and the
        // generation is taken from the separate table that outlives it.
        slot = NodeSlot{};
        generations[index] += 1;
        slot.generation = generations[index];
        slot.live = 1;
        slot.kind = kind;
        routeRefs[index] = 0;
        disconnectedBits[index] = 0;
        resetParameterPlanes(index);
        return index;
    }
}

Result<std::uint32_t> AudioWebCore::Impl::allocateEffectNode(NodeKind kind, const std::string& noBus) {
    if (state == ContextState::Closed) {
        return fail(CoreStatus::Closed, "The AudioContext is closed");
    }
    // Ended voices and released buses are collected first, as that may be what frees a bus. The
    // bus is checked before a node is allocated, so a refusal leaves nothing to undo.
    reclaimVoices();
    if (freeBuses.empty()) {
        return fail(CoreStatus::NodeLimit, noBus);
    }
    auto index = allocateNode(kind);
    if (!index) {
        return os::Unexpected(index.error());
    }
    NodeSlot& slot = nodes[*index];
    // An effect starts out retained, which keeps it from being collected until setNodeRetained()
    // says otherwise.
    slot.retained = 1;
    slot.resourceIndex = freeBuses.back();
    freeBuses.pop_back();
    return *index;
}

void AudioWebCore::Impl::finaliseNodeRelease(std::uint32_t index) {
    NodeSlot& slot = nodes[index];
    // A second call is expected: a permanent disconnect can release the node while routes are
    // replanned and then ask again. Returning here keeps the index from entering the free list
    // twice.
    if (!slot.live) {
        disconnectedBits[index] = 0;
        return;
    }
    if (slot.resourceIndex != kNone32) {
        // The render side hands the bus back (with its curve) as released; reclaim frees it.
        BusSlot& bus = render.buses[slot.resourceIndex];
        if (bus.state == 0) {
            bus.route.stageCount = 0;
            bus.route.linkCount = 0;
            bus.state = 1;
        }
        Command c;
        c.kind = CommandKind::busRelease;
        c.index = slot.resourceIndex;
        post(c);
        // The link to the bus is cut now, but the bus itself becomes free only when
        // reclaimVoices() finds it in state 3.
        slot.resourceIndex = kNone32;
    }
    disconnectedBits[index] = 0;
    slot.live = 0;
    slot.edgeCount = 0;
    slot.sourceBuffer.reset();
    slot.voiceAttached = 0;
    slot.sourceStarted = 0;
    slot.retained = 0;
    slot.unreferenced = 0;
    if (index != 0) {
        // The reset is posted before the index goes back on the free list, so commands for the
        // slot's next owner come after it in the ring.
        resetParameterPlanes(index);
        Command c;
        c.kind = CommandKind::nodeReset;
        c.index = index;
        post(c);
    }
    freeNodes.push_back(index);
}

Result<NodeHandle> createWithParameters(AudioWebCore::Impl& impl, NodeKind kind,
                                        std::initializer_list<std::pair<AudioParamKind, double>> pairs) {
    if (impl.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    impl.reclaimVoices();
    auto index = impl.allocateNode(kind);
    if (!index) {
        return os::Unexpected(index.error());
    }
    const NodeHandle handle = (NodeHandle{impl.nodes[*index].generation} << 32) | *index;
    // Each default goes to the render side as a command and into the mirror as the same float, so
    // the two sides agree from the start.
    for (const auto& [param, value] : pairs) {
        const auto p = impl.parameterIndex(handle, param);
        Command c;
        c.kind = CommandKind::paramSet;
        c.index = static_cast<std::uint32_t>(*p);
        c.value = static_cast<float>(value);
        impl.post(c);
        impl.mirrors[*p].intrinsicValue = c.value;
    }
    return handle;
}

Result<NodeHandle> AudioWebCore::createGain() {
    return createWithParameters(*impl_, NodeKind::Gain, {{AudioParamKind::gain, 1.0}});
}
Result<NodeHandle> AudioWebCore::createStereoPanner() {
    return createWithParameters(*impl_, NodeKind::StereoPanner, {{AudioParamKind::pan, 0.0}});
}
Result<NodeHandle> AudioWebCore::createPanner() {
    return createWithParameters(*impl_, NodeKind::Panner,
                                {{AudioParamKind::positionX, 0.0},
                                 {AudioParamKind::positionY, 0.0},
                                 {AudioParamKind::positionZ, 0.0},
                                 {AudioParamKind::orientationX, 1.0},
                                 {AudioParamKind::orientationY, 0.0},
                                 {AudioParamKind::orientationZ, 0.0}});
}
Result<NodeHandle> AudioWebCore::createBufferSource() { return createWithParameters(*impl_, NodeKind::BufferSource, {}); }
Result<NodeHandle> AudioWebCore::createOscillator() {
    auto h = createWithParameters(*impl_, NodeKind::Oscillator,
                                  {{AudioParamKind::frequency, 440.0}, {AudioParamKind::detune, 0.0}});
    return h ? settleVariant(*h, setOscillatorType(*h, OscillatorType::sine)) : h;
}

Result<NodeHandle> AudioWebCore::createBiquadFilter() {
    auto h = createWithParameters(*impl_, NodeKind::BiquadFilter,
                                  {{AudioParamKind::frequency, 350.0},
                                   {AudioParamKind::detune, 0.0},
                                   {AudioParamKind::Q, 1.0},
                                   {AudioParamKind::filterGain, 0.0}});
    return h ? settleVariant(*h, setBiquadType(*h, BiquadType::lowpass)) : h;
}

Result<NodeHandle> AudioWebCore::settleVariant(NodeHandle node, Result<void> typed) {
    // Finishes a creation that also needs a type set. On failure the half-made node is released
    // again, so the caller gets either a complete node or an error and no slot is lost.
    if (!typed) {
        impl_->finaliseNodeRelease(static_cast<std::uint32_t>(node));
        return os::Unexpected(typed.error());
    }
    return node;
}

Result<NodeKind> AudioWebCore::nodeKind(NodeHandle handle) const {
    if (!impl_->validHandle(handle)) {
        return fail(CoreStatus::InvalidHandle, kForeign);
    }
    return impl_->nodes[handle & 0xFFFFFFFFu].kind;
}

Result<void> AudioWebCore::setNodeRetained(NodeHandle handle, bool retained) {
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!impl_->validHandle(handle)) {
        return fail(CoreStatus::InvalidHandle, kForeign);
    }
    impl_->nodes[handle & 0xFFFFFFFFu].retained = retained ? 1 : 0;
    return {};
}

void AudioWebCore::markUnreferenced(NodeHandle handle) {
    if (impl_->validHandle(handle)) {
        // Only a mark: collectRetiredNodes() decides later whether the node can go, since it may
        // still be playing or part of a route.
        impl_->nodes[handle & 0xFFFFFFFFu].unreferenced = 1;
    }
}

NodeHandle AudioWebCore::destination() const { return NodeHandle{1} << 32; }
// The listener's index lies one past the node table, so validHandle() refuses it and it can
// neither be connected nor released like a node.
NodeHandle AudioWebCore::listener() const { return (NodeHandle{1} << 32) | impl_->options.maxNodes; }

// --- Graph ----------------------------------------------------------------------------------------

const NodeSlot* AudioWebCore::Impl::edgeTarget(const NodeEdge& edge) const {
    // Edges are not removed when their target goes away. They are judged here on use: a target
    // that is dead, disconnected for good or of another generation counts as no edge at all.
    if (edge.targetIndex >= nodes.size() || disconnectedBits[edge.targetIndex]) {
        return nullptr;
    }
    const NodeSlot& t = nodes[edge.targetIndex];
    return t.live && t.generation == edge.targetGeneration ? &t : nullptr;
}

void AudioWebCore::Impl::bumpWalkStamp() {
    // A new stamp makes all earlier marks stale without touching them. When the counter wraps to 0
    // the marks are cleared once, or very old ones could look current.
    if (++walkStamp == 0) {
        std::fill(walkStamps.begin(), walkStamps.end(), 0u);
        walkStamp = 1;
    }
}

bool AudioWebCore::Impl::reaches(std::uint32_t from, std::uint32_t to, bool throughEffects) {
    // Depth-first search over live edges. Nodes are stamped when pushed, so each enters the stack
    // at most once and the reserved size is enough. A node reaches itself.
    bumpWalkStamp();
    walkStack.clear();
    walkStack.push_back(from);
    walkStamps[from] = walkStamp;
    while (!walkStack.empty()) {
        const std::uint32_t n = walkStack.back();
        walkStack.pop_back();
        if (n == to) {
            return true;
        }
        const NodeSlot& slot = nodes[n];
        for (std::uint32_t e = 0; e < slot.edgeCount; ++e) {
            const NodeSlot* t = edgeTarget(slot.edges[e]);
            const std::uint32_t ti = slot.edges[e].targetIndex;
            // With throughEffects false the search does not enter effects, so it stays within one
            // route.
            if (t == nullptr || walkStamps[ti] == walkStamp || (!throughEffects && isEffect(t->kind))) {
                continue;
            }
            walkStamps[ti] = walkStamp;
            walkStack.push_back(ti);
        }
    }
    return false;
}

Result<void> AudioWebCore::connect(NodeHandle from, NodeHandle to) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(from) || !m.validHandle(to)) {
        return fail(CoreStatus::InvalidHandle, kForeign);
    }
    const auto fi = static_cast<std::uint32_t>(from);
    const auto ti = static_cast<std::uint32_t>(to);
    NodeSlot& source = m.nodes[fi];
    const NodeSlot& target = m.nodes[ti];
    if (source.kind == NodeKind::Destination) {
        return fail(CoreStatus::InvalidTopology, "The AudioDestinationNode has no output");
    }
    if (m.disconnectedBits[fi] || m.disconnectedBits[ti]) {
        return fail(CoreStatus::InvalidTopology, "A disconnected audio node cannot be connected again");
    }
    if (isSource(target.kind) || (source.kind == NodeKind::StereoPanner && target.kind == NodeKind::StereoPanner)) {
        return fail(CoreStatus::InvalidTopology,
                    "This audio profile connects nothing into a source node and no StereoPannerNode straight into "
                    "another");
    }
    if (fi == ti) {
        return fail(CoreStatus::InvalidTopology, "An audio node cannot connect to itself");
    }
    // Connecting twice is accepted and adds nothing, so a target is fed at most once by each node.
    for (std::uint32_t e = 0; e < source.edgeCount; ++e) {
        if (source.edges[e].targetIndex == ti && source.edges[e].targetGeneration == target.generation) {
            return {};
        }
    }
    // Edges to targets that are gone are squeezed out before the limit is tested, so only live
    // connections use up the 8 places.
    std::uint32_t kept = 0;
    for (std::uint32_t e = 0; e < source.edgeCount; ++e) {
        if (m.edgeTarget(source.edges[e]) != nullptr) {
            source.edges[kept++] = source.edges[e];
        }
    }
    source.edgeCount = kept;
    if (source.edgeCount >= kMaxEdges) {
        return fail(CoreStatus::InvalidTopology, "An audio node in the RQM L5 audio profile connects to at most 8 nodes");
    }
    // OPTIMIZATION: an edge made again with nothing added since it was last made gives a graph
    // inside the one checked then (removals only take away), which therefore has no cycle and
    // routes the profile carries.
    const Impl::CheckedEdge edge{fi, source.generation, ti, target.generation, m.growthEpoch};
    const bool checked = edge == m.lastCheckedEdge;
    // The new edge closes a cycle exactly when its target already reaches its source. The walks
    // below rely on this: collectStages() and planBus() recurse and would not end in a cyclic
    // graph.
    if (!checked && m.reaches(ti, fi, true)) {
        return fail(CoreStatus::InvalidTopology, "The connection would create a cycle");
    }
    // The edge goes in before the routes are tried, because checkRoutes() walks the graph as it
    // stands; a refusal takes it out again. The epoch is not turned back then, which at worst
    // costs one repeated check.
    source.edges[source.edgeCount++] = NodeEdge{ti, target.generation};
    if (!checked) {
        ++m.growthEpoch;
    }
    // With nothing playing upstream there is no route to renew: the wiring is read when a source
    // starts.
    if (m.feedsPlaying(fi)) {
        // Sounds already playing take the new wiring when the task hands its commands on; one the
        // profile cannot carry is refused whole, here.
        if (!checked) {
            m.collectVoicesReaching(fi);
            if (auto carried = m.checkRoutes(); !carried) {
                --source.edgeCount;
                return carried;
            }
        } else {
            m.collectPendingVoicesReaching(fi);
        }
        m.deferReplan();
        // Whatever the target leads to is now fed by a playing sound as well. Marking it here
        // avoids a full rebuild of the marks.
        m.markFed(ti);
    }
    // Stored with the epoch after this change, so any further new edge or newly started voice
    // makes the memo useless.
    m.lastCheckedEdge = Impl::CheckedEdge{fi, source.generation, ti, target.generation, m.growthEpoch};
    return {};
}

Result<void> AudioWebCore::disconnectOutput(NodeHandle from, NodeHandle to) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(from) || !m.validHandle(to)) {
        return fail(CoreStatus::InvalidHandle, kForeign);
    }
    const auto fi = static_cast<std::uint32_t>(from);
    const auto ti = static_cast<std::uint32_t>(to);
    NodeSlot& source = m.nodes[fi];
    // Edges are matched by index and generation, so an old edge to a former owner of the slot is
    // not taken for this one.
    const std::uint32_t generation = m.nodes[ti].generation;
    std::uint32_t kept = 0;
    for (std::uint32_t e = 0; e < source.edgeCount; ++e) {
        if (source.edges[e].targetIndex != ti || source.edges[e].targetGeneration != generation) {
            source.edges[kept++] = source.edges[e];
        }
    }
    // Removing a connection that does not exist succeeds without causing a replan.
    if (kept == source.edgeCount) {
        return {};
    }
    // The voices are found before the edge goes, as some are found through it.
    const bool fed = m.feedsPlaying(fi);
    if (fed) {
        m.collectPendingVoicesReaching(fi);
    }
    source.edgeCount = kept;
    if (fed) {
        m.deferReplan();
        // Marks can be added step by step but not taken back, since a node may be fed by another
        // path too. They are rebuilt at the next question.
        m.feedStale = 1;
    }
    return {};
}

Result<void> AudioWebCore::disconnect(NodeHandle node, bool permanent) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(node)) {
        return fail(CoreStatus::InvalidHandle, kForeign);
    }
    const auto index = static_cast<std::uint32_t>(node);
    NodeSlot& slot = m.nodes[index];
    if (slot.kind == NodeKind::Destination) {
        return fail(CoreStatus::InvalidTopology, "The AudioDestinationNode cannot be disconnected");
    }
    // A playing source that is disconnected plays on unheard, as in browsers, and is heard again
    // once reconnected; one that is released (its script object is gone) can never be stopped, so
    // it stops here.
    if (isSource(slot.kind) && slot.voiceAttached && permanent) {
        Command c;
        c.kind = CommandKind::voiceStop;
        c.index = slot.voiceIndex;
        c.generation = m.render.voices[slot.voiceIndex].generation;
        m.post(c);
    }
    const bool fed = m.feedsPlaying(index);
    if (fed) {
        // Before the node's edges go: a node disconnected for good is reached by no edge after.
        m.collectPendingVoicesReaching(index);
    }
    slot.edgeCount = 0;
    // From here on edgeTarget() treats the node as absent, so edges of other nodes into it are
    // dead without being searched for.
    if (permanent) {
        m.disconnectedBits[index] = 1;
    }
    if (fed) {
        m.deferReplan();
        m.feedStale = 1;
    }
    if (permanent) {
        // If a route still holds the node, its release waits for the last reference in
        // dropRouteRef(). The replan above may already have done that, in which case this call
        // only clears the bit.
        if (m.routeRefs[index] == 0) {
            m.finaliseNodeRelease(index);
        }
        m.reclaimVoices();
    }
    return {};
}

// --- Routes ---------------------------------------------------------------------------------------

Result<bool> AudioWebCore::Impl::collectStages(const NodeSlot& node, RouteWalk& walk) {
    // Walks depth-first and returns whether the node is heard, that is, whether a path from it
    // ends at the destination. Nodes that are heard are appended after everything below them, so
    // the list read backwards runs from source to output.
    bool r = false;
    for (std::uint32_t e = 0; e < node.edgeCount; ++e) {
        const NodeSlot* t = edgeTarget(node.edges[e]);
        if (t == nullptr) {
            continue;
        }
        const std::uint32_t ti = node.edges[e].targetIndex;
        if (t->kind == NodeKind::Destination) {
            r = true;
            continue;
        }
        if (isEffect(t->kind)) {
            // An effect ends this route and is not entered; all that counts is whether it leads to
            // the destination in its turn.
            if (!r) {
                r = reaches(ti, 0, true);
            }
            continue;
        }
        if (routeStamps[ti] != routeStamp) {
            routeStamps[ti] = routeStamp;
            auto below = collectStages(*t, walk);
            if (!below) {
                return below;
            }
            // Branches that lead nowhere are left out, so they cost neither processing nor one of
            // the 16 places.
            if (*below) {
                if (walk.count >= kMaxStages) {
                    return fail(CoreStatus::InvalidTopology,
                                "A route holds at most 16 nodes between a source, each DynamicsCompressorNode and "
                                "the destination in this profile");
                }
                walk.nodes[walk.count++] = ti;
                r = true;
            }
        } else if (!r) {
            // A node met before has been fully walked, as the graph has no cycles. It is in the
            // list exactly if it was heard.
            r = std::find(walk.nodes.begin(), walk.nodes.begin() + walk.count, ti) != walk.nodes.begin() + walk.count;
        }
    }
    return r;
}

Result<void> AudioWebCore::Impl::walkRoute(std::uint32_t node, Route& route, bool unheard) {
    // A new stamp for this walk. As with the walk stamps, the marks are cleared when the counter
    // wraps to 0.
    if (++routeStamp == 0) {
        std::fill(routeStamps.begin(), routeStamps.end(), 0u);
        routeStamp = 1;
    }
    RouteWalk walk;
    auto reached = collectStages(nodes[node], walk);
    if (!reached) {
        return os::Unexpected(reached.error());
    }
    if (!*reached) {
        // A sound that is already playing may lose its way out and gets an empty route; for other
        // callers a chain without a destination is an error.
        if (unheard) {
            route.stageCount = 0;
            route.linkCount = 0;
            return {};
        }
        return fail(CoreStatus::InvalidTopology, "The playback chain must reach the destination before start()");
    }
    route.stageCount = walk.count;
    route.linkCount = 0;
    // The list was built from the output upwards, so it is turned round: each stage then comes
    // after all the stages that feed it.
    for (std::uint32_t k = 0; k < walk.count; ++k) {
        ChainStage& stage = route.stages[k];
        stage = ChainStage{};
        stage.node = walk.nodes[walk.count - 1 - k];
        stage.kind = static_cast<std::uint8_t>(nodes[stage.node].kind);
        route.inputMasks[k] = 0;
    }
    // Position 0 is the starting node and position k + 1 the output of stage k. A mask has one bit
    // per position that feeds a stage or link: source to gain to destination gives inputMasks[0] =
    // 1 and a destination link with mask 2.
    std::array<std::uint32_t, kMaxStages + 1> panners{};
    for (std::uint32_t p = 0; p <= route.stageCount; ++p) {
        const NodeSlot& from = nodes[p == 0 ? node : route.stages[p - 1].node];
        const std::uint32_t bit = 1u << p;
        for (std::uint32_t e = 0; e < from.edgeCount; ++e) {
            const NodeSlot* t = edgeTarget(from.edges[e]);
            if (t == nullptr) {
                continue;
            }
            const std::uint32_t ti = from.edges[e].targetIndex;
            const bool toDestination = t->kind == NodeKind::Destination;
            if (toDestination || isEffect(t->kind)) {
                // One link per destination or bus; an effect that cannot be heard gets none.
                if (!toDestination && (t->resourceIndex == kNone32 || !reaches(ti, 0, true))) {
                    continue;
                }
                const std::uint32_t bus = toDestination ? kNone32 : t->resourceIndex;
                std::uint32_t l = 0;
                // Several positions feeding the same bus share one link and only add their bits,
                // so the limit of 8 counts distinct targets.
                while (l < route.linkCount && route.links[l].bus != bus) {
                    ++l;
                }
                if (l == route.linkCount) {
                    if (route.linkCount >= kMaxLinks) {
                        return fail(CoreStatus::InvalidTopology,
                                    "A route feeds at most 8 distinct DynamicsCompressorNodes and destinations in this "
                                    "profile");
                    }
                    route.links[route.linkCount++] = RouteLink{0, bus, toDestination ? 0 : ti};
                }
                route.links[l].mask |= bit;
                continue;
            }
            // A target that is not among the stages is unheard and simply matches nothing.
            for (std::uint32_t j = 0; j < route.stageCount; ++j) {
                if (route.stages[j].node != ti) {
                    continue;
                }
                route.inputMasks[j] |= bit;
                const std::uint32_t count = panners[p] + (t->kind == NodeKind::StereoPanner ? 1 : 0);
                // Keeps the largest number of stereo panners on any path to that output. Stages
                // are visited in processing order, so the count of position p is final before it
                // is passed on.
                panners[j + 1] = std::max(panners[j + 1], count);
                if (panners[j + 1] > 1) {
                    return fail(CoreStatus::InvalidTopology,
                                "A path between a source, each DynamicsCompressorNode and the destination carries at "
                                "most one StereoPannerNode in this profile");
                }
            }
        }
    }
    return {};
}

void AudioWebCore::Impl::collectOwnNodes(const Route& route, VoiceSlot& voice) {
    // Finds the nodes that serve this voice alone, so that reclaimVoices() can offer them for
    // release together with the source.
    voice.ownCount = 0;
    // The exclusive chain: stage k takes only position k and position k feeds nothing else.
    std::uint32_t m = 0;
    for (; m < route.stageCount; ++m) {
        if (route.inputMasks[m] != (1u << m)) {
            break;
        }
        bool elsewhere = false;
        for (std::uint32_t j = m + 1; j < route.stageCount; ++j) {
            elsewhere |= (route.inputMasks[j] & (1u << m)) != 0;
        }
        for (std::uint32_t l = 0; l < route.linkCount; ++l) {
            elsewhere |= (route.links[l].mask & (1u << m)) != 0;
        }
        if (elsewhere) {
            break;
        }
    }
    int gain = -1;
    int panner = -1;
    // Takes the first gain and the first stereo panner of the exclusive chain. The search stops at
    // a second gain, which is taken to be a shared one such as a master volume.
    for (std::uint32_t k = 0; k < m; ++k) {
        const auto kind = static_cast<NodeKind>(route.stages[k].kind);
        if (kind == NodeKind::Gain) {
            if (gain >= 0) {
                break;
            }
            gain = static_cast<int>(k);
        } else if (kind == NodeKind::StereoPanner && panner < 0) {
            panner = static_cast<int>(k);
        }
    }
    if (gain < 0) {
        return;
    }
    // The gain belongs to the voice when every way on from its output passes another gain.
    std::array<bool, kMaxStages + 1> gated{};
    // Works back from the output, so the answer for every later position is known. A position is
    // gated if everything it feeds is a gain or is gated itself; a link to a bus or the
    // destination makes it ungated.
    for (int p = static_cast<int>(route.stageCount); p >= 0; --p) {
        bool g = true;
        bool fed = false;
        for (std::uint32_t j = static_cast<std::uint32_t>(p); j < route.stageCount; ++j) {
            if (route.inputMasks[j] & (1u << p)) {
                fed = true;
                if (static_cast<NodeKind>(route.stages[j].kind) != NodeKind::Gain) {
                    g = g && gated[j + 1];
                }
            }
        }
        for (std::uint32_t l = 0; l < route.linkCount; ++l) {
            if (route.links[l].mask & (1u << p)) {
                fed = true;
                g = false;
            }
        }
        (void)fed;
        gated[p] = g;
    }
    // For source, gain A, gain B, destination, A is gated by B and belongs to the voice. For
    // source, gain A, destination, A feeds the output directly and may be the master, so nothing
    // is claimed.
    if (!gated[gain + 1]) {
        return;
    }
    // Panner nodes count only when they come before the gain in the chain; the stereo panner may
    // stand on either side of it.
    for (int k = 0; k < gain; ++k) {
        if (static_cast<NodeKind>(route.stages[k].kind) == NodeKind::Panner) {
            voice.ownNodes[voice.ownCount++] = route.stages[k].node;
        }
    }
    voice.ownNodes[voice.ownCount++] = route.stages[gain].node;
    if (panner >= 0) {
        voice.ownNodes[voice.ownCount++] = route.stages[panner].node;
    }
}

Result<std::uint32_t> AudioWebCore::Impl::planBus(std::uint32_t effectNode) {
    const std::uint32_t bus = nodes[effectNode].resourceIndex;
    // Two routes may meet in the same effect; it is planned once, and the second caller only needs
    // its level.
    for (const BusPlan& plan : busPlans) {
        if (plan.bus == bus) {
            return plan.level; // already planned in this start
        }
    }
    // The entry is added before the recursion, and later reached by index because deeper calls
    // append to the same list.
    busPlans.push_back(BusPlan{effectNode, bus, Route{}, 0});
    const std::size_t at = busPlans.size() - 1;
    Route route;
    if (auto walked = walkRoute(effectNode, route); !walked) {
        return os::Unexpected(walked.error());
    }
    std::uint32_t level = 0;
    // The level is the longest chain of effects still ahead: 0 for a bus that feeds only the
    // destination, 1 for one that feeds such a bus. A bus thus always has a higher level than the
    // buses it feeds.
    for (std::uint32_t l = 0; l < route.linkCount; ++l) {
        if (route.links[l].bus == kNone32) {
            continue;
        }
        auto deeper = planBus(route.links[l].node);
        if (!deeper) {
            return deeper;
        }
        level = std::max(level, *deeper + 1);
    }
    busPlans[at].route = route;
    busPlans[at].level = level;
    return level;
}

Result<void> AudioWebCore::Impl::installBusPlans() {
    for (const BusPlan& plan : busPlans) {
        BusSlot& bus = render.buses[plan.bus];
        const RouteShape shape = RouteShape::of(plan.route, plan.level);
        if (bus.state != 0) {
            // An effect already in the mix takes its new output route on the render thread.
            if (!(shape == busShapes[plan.bus])) {
                // References to the new route are taken before those to the old one are dropped.
                // Otherwise a node that is in both could fall to zero and be released in between.
                takeRouteRefs(shape);
                postRoute(CommandKind::busRoute, plan.bus, 0, plan.route, plan.level);
                const RouteShape old = busShapes[plan.bus];
                busShapes[plan.bus] = shape;
                dropRouteRefs(old);
            }
            continue;
        }
        // The bus is idle, so its fields are written directly here; the busActivate command posted
        // at the end is what puts it into the mix.
        bus.node = plan.node;
        bus.route = plan.route;
        bus.level = plan.level;
        // The bus is not rendered until it is activated: its effect state starts clean here.
        bus.effectKind = static_cast<std::uint8_t>(nodes[plan.node].kind);
        bus.compressor.reset();
        bus.parameterQuantum = kNever;
        bus.tailCount = 0;
        bus.stereoHold = 0;
        takeRouteRefs(shape);
        busShapes[plan.bus] = shape;
        bus.state = 1;
        Command c;
        c.kind = CommandKind::busActivate;
        c.index = plan.bus;
        post(c);
    }
    return {};
}

RouteShape RouteShape::of(const Route& route, std::uint32_t level) {
    // Copies just what identifies a route, so a later plan can be compared with what was last sent
    // and an unchanged route costs no command.
    RouteShape shape;
    shape.stageCount = route.stageCount;
    for (std::uint32_t k = 0; k < route.stageCount; ++k) {
        shape.nodes[k] = route.stages[k].node;
        shape.kinds[k] = route.stages[k].kind;
        shape.inputMasks[k] = route.inputMasks[k];
    }
    shape.linkCount = route.linkCount;
    for (std::uint32_t l = 0; l < route.linkCount; ++l) {
        shape.links[l] = route.links[l];
    }
    shape.level = level;
    return shape;
}

// Compares only the entries in use. Two plans of the same graph come out in the same order,
// because edges are walked in their stored order.
bool RouteShape::operator==(const RouteShape& other) const {
    if (stageCount != other.stageCount || linkCount != other.linkCount || level != other.level) {
        return false;
    }
    for (std::uint32_t k = 0; k < stageCount; ++k) {
        if (nodes[k] != other.nodes[k] || kinds[k] != other.kinds[k] || inputMasks[k] != other.inputMasks[k]) {
            return false;
        }
    }
    for (std::uint32_t l = 0; l < linkCount; ++l) {
        const RouteLink& a = links[l];
        const RouteLink& b = other.links[l];
        if (a.mask != b.mask || a.bus != b.bus || a.node != b.node) {
            return false;
        }
    }
    return true;
}

void AudioWebCore::Impl::takeRouteRefs(const RouteShape& shape) {
    // Counts every node the render thread may touch through this route: the stages and the effect
    // nodes behind its links. While the count is above zero the node's slot is not given to
    // another node.
    for (std::uint32_t k = 0; k < shape.stageCount; ++k) {
        ++routeRefs[shape.nodes[k]];
    }
    for (std::uint32_t l = 0; l < shape.linkCount; ++l) {
        if (shape.links[l].bus != kNone32 && shape.links[l].node < routeRefs.size()) {
            ++routeRefs[shape.links[l].node];
        }
    }
}

// Safe as soon as the new route is posted: a node freed here is reset by a later command.
void AudioWebCore::Impl::dropRouteRefs(const RouteShape& shape) {
    for (std::uint32_t k = 0; k < shape.stageCount; ++k) {
        dropRouteRef(shape.nodes[k]);
    }
    for (std::uint32_t l = 0; l < shape.linkCount; ++l) {
        if (shape.links[l].bus != kNone32) {
            dropRouteRef(shape.links[l].node);
        }
    }
}

void AudioWebCore::Impl::postRoute(CommandKind kind, std::uint32_t index, std::uint32_t generation, const Route& route,
                                   std::uint32_t level) {
    // Voices and buses have separate memories of their last posted update, as both are numbered
    // from 0.
    std::vector<PostedRoute>& posted = kind == CommandKind::voiceRoute ? postedVoiceRoutes : postedBusRoutes;
    SpscRing<Command>& ring = render.commands;
    if (index < posted.size()) {
        // OPTIMIZATION: the render thread has not seen the last update of this voice or bus yet (it
        // waits in the held batch), so it takes this route in its place: one task's rewiring costs
        // the render thread one route per voice, however often the task rewired.
        const PostedRoute& last = posted[index];
        if (last.update != nullptr && last.generation == generation &&
            last.position >= ring.writeIndex.load(std::memory_order_relaxed) && last.position < ring.staged) {
            copyUsedRoute(last.update->route, route);
            last.update->level = level;
            return;
        }
    }
    // Updates the render thread has finished with are collected first, so in steady use a posted
    // route allocates nothing.
    recycleRouteUpdates();
    std::unique_ptr<RouteUpdate> update;
    if (spareRouteUpdates.empty()) {
        update = std::make_unique<RouteUpdate>();
    } else {
        update = std::move(spareRouteUpdates.back());
        spareRouteUpdates.pop_back();
        update->consumed.store(0, std::memory_order_relaxed);
    }
    copyUsedRoute(update->route, route);
    update->level = level;
    Command c;
    c.kind = kind;
    c.index = index;
    c.generation = generation;
    c.routeUpdate = update.get();
    RouteUpdate* const raw = update.get();
    // The command carries a raw pointer. The queue owns the update until its consumed flag is set,
    // so it has to be stored before the command is posted.
    routeUpdates.push_back(std::move(update));
    post(c);
    if (index < posted.size()) {
        // Remembers where the command went, one before the staged end, so the next route for the
        // same slot can replace it.
        posted[index] = PostedRoute{raw, ring.staged - 1, generation};
    }
}

void AudioWebCore::Impl::recycleRouteUpdates() {
    constexpr std::size_t kSpareRouteUpdates = 16;
    // Commands are taken in order, so the updates are consumed in order too and the search can
    // stop at the first one still in use. Up to 16 are kept as spares; further ones are freed.
    while (!routeUpdates.empty() && routeUpdates.front()->consumed.load(std::memory_order_acquire) != 0) {
        if (spareRouteUpdates.size() < kSpareRouteUpdates) {
            spareRouteUpdates.push_back(std::move(routeUpdates.front()));
        }
        routeUpdates.pop_front();
    }
}

void AudioWebCore::Impl::markFed(std::uint32_t node) {
    // The marks are due to be rebuilt from scratch anyway, so extending them would be wasted work.
    if (feedStale) {
        return;
    }
    walkStack.clear();
    // A node already marked has had everything below it marked too, so the walk does not go in
    // again.
    if (feedStamps[node] != feedStamp) {
        feedStamps[node] = feedStamp;
        walkStack.push_back(node);
    }
    while (!walkStack.empty()) {
        const std::uint32_t n = walkStack.back();
        walkStack.pop_back();
        const NodeSlot& slot = nodes[n];
        for (std::uint32_t e = 0; e < slot.edgeCount; ++e) {
            const std::uint32_t ti = slot.edges[e].targetIndex;
            if (edgeTarget(slot.edges[e]) != nullptr && feedStamps[ti] != feedStamp) {
                feedStamps[ti] = feedStamp;
                walkStack.push_back(ti);
            }
        }
    }
}

bool AudioWebCore::Impl::feedsPlaying(std::uint32_t node) {
    // Answers whether any planned voice sends sound through the node. The marks are rebuilt only
    // when asked for after a removal or an ended voice, so many removals in a row cost one
    // rebuild.
    if (feedStale) {
        if (++feedStamp == 0) {
            std::fill(feedStamps.begin(), feedStamps.end(), 0u);
            feedStamp = 1;
        }
        // Must be cleared before the loop, because markFed() does nothing while the marks are
        // stale.
        feedStale = 0;
        for (const std::uint32_t i : plannedVoices) {
            markFed(static_cast<std::uint32_t>(render.voices[i].sourceHandle));
        }
    }
    return feedStamps[node] == feedStamp;
}

void AudioWebCore::Impl::setVoicePlanned(std::uint32_t voice, bool planned) {
    // Without this test a repeated call would insert the voice twice, or erase an entry that is
    // not there.
    if ((voicePlanned[voice] != 0) == planned) {
        return;
    }
    voicePlanned[voice] = planned ? 1 : 0;
    // pendingPlanned counts the voices that are both planned and waiting for a replan, so it has
    // to follow a change of either.
    if (replanPendingBits[voice] != 0) {
        pendingPlanned = planned ? pendingPlanned + 1 : pendingPlanned - 1;
    }
    if (planned) {
        ++growthEpoch; // a new route, which no earlier check saw
    }
    // The list is kept sorted by slot, so a voice is found by binary search.
    const auto at = std::lower_bound(plannedVoices.begin(), plannedVoices.end(), voice);
    if (planned) {
        plannedVoices.insert(at, voice);
    } else {
        plannedVoices.erase(at);
    }
}

void AudioWebCore::Impl::collectVoicesReaching(std::uint32_t node) {
    // Runs one search per playing voice, starting at its source, whose index is the low half of
    // the handle. The result goes into replanVoices, replacing what was there.
    replanVoices.clear();
    for (const std::uint32_t i : plannedVoices) {
        if (reaches(static_cast<std::uint32_t>(render.voices[i].sourceHandle), node, true)) {
            replanVoices.push_back(i);
        }
    }
}

Result<void> AudioWebCore::Impl::replanRoutes() {
    // Works in two steps: every route is walked and planned first, and only then are references
    // taken and commands posted. A route that cannot be carried therefore returns before anything
    // has changed.
    voicePlanCount = 0;
    busPlans.clear();
    for (const std::uint32_t i : replanVoices) {
        // State 4 means the voice has ended and waits to be reclaimed, so it needs no new route.
        if (render.voices[i].state.load() == 4) {
            continue;
        }
        Route& walked = replanScratch;
        if (auto made = walkRoute(static_cast<std::uint32_t>(render.voices[i].sourceHandle), walked, true);
            !made) {
            return made;
        }
        for (std::uint32_t l = 0; l < walked.linkCount; ++l) {
            if (walked.links[l].bus != kNone32) {
                if (auto planned = planBus(walked.links[l].node); !planned) {
                    return os::Unexpected(planned.error());
                }
            }
        }
        // Voices whose route comes out the same are skipped. The plan entries are kept between
        // calls and reused, so only a larger batch than before allocates.
        if (!(RouteShape::of(walked, 0) == voiceShapes[i])) {
            if (voicePlanCount == voicePlans.size()) {
                voicePlans.emplace_back();
            }
            VoicePlan& plan = voicePlans[voicePlanCount++];
            plan.voice = i;
            copyUsedRoute(plan.route, walked);
        }
    }
    (void)installBusPlans();
    // Runs after the bus plans, so the command that activates a bus comes before the voice route
    // that feeds it. New references are again taken before the old ones are dropped.
    for (std::size_t p = 0; p < voicePlanCount; ++p) {
        const VoicePlan& plan = voicePlans[p];
        VoiceSlot& v = render.voices[plan.voice];
        const RouteShape shape = RouteShape::of(plan.route, 0);
        takeRouteRefs(shape);
        postRoute(CommandKind::voiceRoute, plan.voice, v.generation, plan.route, 0);
        collectOwnNodes(plan.route, v);
        const RouteShape old = voiceShapes[plan.voice];
        voiceShapes[plan.voice] = shape;
        dropRouteRefs(old);
    }
    voicePlanCount = 0;
    return {};
}

void AudioWebCore::Impl::collectPendingVoicesReaching(std::uint32_t node) {
    // OPTIMIZATION: in a rewiring storm every playing voice is soon marked; a removal then finds
    // nothing new.
    if (pendingPlanned == plannedVoices.size()) {
        // The list must still be emptied, since deferReplan() marks whatever it contains.
        replanVoices.clear();
        return;
    }
    collectVoicesReaching(node);
}

Result<void> AudioWebCore::Impl::checkRoutes() {
    // A rehearsal of replanRoutes(): it walks and plans the same way but installs nothing, and
    // empties the bus plans afterwards so that none is mistaken for a real one.
    busPlans.clear();
    Result<void> carried;
    for (const std::uint32_t i : replanVoices) {
        if (render.voices[i].state.load() == 4) {
            continue;
        }
        Route& walked = replanScratch;
        if (auto made = walkRoute(static_cast<std::uint32_t>(render.voices[i].sourceHandle), walked, true);
            !made) {
            carried = made;
            break;
        }
        for (std::uint32_t l = 0; l < walked.linkCount && carried; ++l) {
            if (walked.links[l].bus != kNone32) {
                if (auto planned = planBus(walked.links[l].node); !planned) {
                    carried = os::Unexpected(planned.error());
                }
            }
        }
        if (!carried) {
            break;
        }
    }
    busPlans.clear();
    return carried;
}

void AudioWebCore::Impl::deferReplan() {
    for (const std::uint32_t i : replanVoices) {
        // The bit keeps a voice from being listed twice, however many connections change in one
        // task.
        if (replanPendingBits[i] == 0) {
            replanPendingBits[i] = 1;
            replanPending.push_back(i);
            ++pendingPlanned;
        }
    }
    // Without held commands the render thread may take any command at once: nothing can wait.
    if (!render.commands.holding) {
        flushReplans();
    }
}

void AudioWebCore::Impl::flushReplans() {
    if (replanPending.empty() || replanFlushing != 0) {
        return;
    }
    // Posting a route can find the ring full and publish or apply commands, which calls this
    // method again. The flag ends that inner call, which would otherwise overwrite the lists in
    // use here.
    replanFlushing = 1;
    // Slot order makes the order of the posted commands independent of the order in which the
    // voices were marked.
    std::sort(replanPending.begin(), replanPending.end());
    replanVoices.clear();
    for (const std::uint32_t i : replanPending) {
        replanPendingBits[i] = 0;
        // A voice that ended meanwhile has no route to plan; its slot may hold a newer voice,
        // planned at its start over the graph as it was then.
        if (voicePlanned[i] != 0) {
            replanVoices.push_back(i);
        }
    }
    replanPending.clear();
    pendingPlanned = 0;
    // Each connection was checked against the profile when it was made and removals only shorten
    // routes, so the graph as it is now is one every marked voice can take.
    (void)replanRoutes();
    replanFlushing = 0;
}

void AudioWebCore::Impl::publishOwn() {
    // The replans come first, so the new routes leave in the same batch as the other commands of
    // the task.
    flushReplans();
    detail::publishCommands(render.commands);
}

void AudioWebCore::Impl::applyOwn() {
    // As in publishOwn(), waiting routes are turned into commands before the ring is emptied on
    // this thread.
    flushReplans();
    applyOwnCommands(render);
}

// --- Reclaim --------------------------------------------------------------------------------------

void AudioWebCore::Impl::dropRouteRef(std::uint32_t node) {
    // The last reference releases the node only if it was disconnected for good; otherwise it
    // stays, ready to be routed again.
    if (node < nodes.size() && routeRefs[node] != 0) {
        if (--routeRefs[node] == 0 && disconnectedBits[node]) {
            finaliseNodeRelease(node);
        }
    }
}

void AudioWebCore::Impl::reclaimVoices() {
    for (std::uint32_t i = 0; i < render.voices.size(); ++i) {
        VoiceSlot& v = render.voices[i];
        // Only voices in state 4 are taken, so the fields below are no longer in use by the render
        // side.
        if (v.state != 4) {
            continue;
        }
        if (v.buffer) {
            if (v.buffer->voiceUsers != 0) {
                --v.buffer->voiceUsers;
            }
            v.buffer.reset();
        }
        v.channelData.fill(nullptr);
        v.channelCount = 0;
        v.frameCount = 0;
        v.position = 0;
        v.stopFrame = kNever;
        v.route.stageCount = 0;
        v.route.linkCount = 0;
        // The stored shape is emptied before its references are dropped. Dropping them can release
        // nodes and post commands, and by then this voice must no longer count as planned.
        const RouteShape old = voiceShapes[i];
        voiceShapes[i] = RouteShape{};
        setVoicePlanned(i, false);
        feedStale = 1;
        dropRouteRefs(old);
        const auto sourceIndex = static_cast<std::uint32_t>(v.sourceHandle);
        // The source is not among the stages of the shape, so the voice's own reference to it is
        // dropped separately.
        dropRouteRef(sourceIndex);
        // The drop may have released the source. The index test further down also passes over a
        // source that has since been given another voice.
        if (validHandle(v.sourceHandle)) {
            NodeSlot& source = nodes[sourceIndex];
            if (source.voiceAttached && source.voiceIndex == i) {
                source.voiceAttached = 0;
                source.sourceBuffer.reset();
                // Keeps the list within the 2 * nodes entries reserved for it. Candidates that do
                // not fit are not lost: the sweep in collectRetiredNodes() looks at the whole
                // table.
                if (2 * nodes.size() >= retiredCandidates.size() + v.ownCount + 1) {
                    retiredCandidates.push_back(v.sourceHandle);
                    for (std::uint32_t k = 0; k < v.ownCount; ++k) {
                        const NodeSlot& own = nodes[v.ownNodes[k]];
                        if (own.live) {
                            retiredCandidates.push_back((NodeHandle{own.generation} << 32) | v.ownNodes[k]);
                        }
                    }
                }
            }
        }
        // The next user of the slot gets a new generation, so routes remembered for the old voice
        // no longer match in postRoute().
        v.generation += 1;
        v.state = 0;
        v.endedEmitted = 0;
        v.routeFinished = 0;
        freeVoices.push_back(i);
    }
    // Dropping the references of one bus can release another effect node, whose bus may then be
    // handed back as well, possibly at an index already passed. The scan repeats until a pass
    // finds nothing.
    for (bool again = true; again;) {
        again = false;
        for (std::uint32_t b = 0; b < render.buses.size(); ++b) {
            BusSlot& bus = render.buses[b];
            if (bus.state != 3) {
                continue;
            }
            bus.route.stageCount = 0;
            bus.route.linkCount = 0;
            bus.state = 0;
            freeBuses.push_back(b);
            const RouteShape old = busShapes[b];
            busShapes[b] = RouteShape{};
            dropRouteRefs(old);
            again = true;
        }
    }
    reclaimConvolvers();
}

void AudioWebCore::Impl::reclaimConvolvers() {
    // The render side sets a flag when it is done with an object, and this side frees it, so the
    // render thread never frees memory. Besides kernels this covers value curves, shaper curves
    // and route updates. Destroying a long kernel may wait for the convolution worker.
    auto released = [](const std::unique_ptr<ValueCurve>& c) { return c->released.load(std::memory_order_acquire) != 0; };
    valueCurves.erase(std::remove_if(valueCurves.begin(), valueCurves.end(), released), valueCurves.end());
    auto shaperReleased = [](const std::unique_ptr<WaveShaperCurve>& c) {
        return c->released.load(std::memory_order_acquire) != 0;
    };
    shaperCurves.erase(std::remove_if(shaperCurves.begin(), shaperCurves.end(), shaperReleased), shaperCurves.end());
    auto kernelRetired = [](const std::unique_ptr<ConvolverKernel>& k) {
        return k->retired.load(std::memory_order_acquire) != 0;
    };
    kernelList.erase(std::remove_if(kernelList.begin(), kernelList.end(), kernelRetired), kernelList.end());
    recycleRouteUpdates();
}

std::size_t AudioWebCore::collectRetiredNodes(std::span<NodeHandle> out) {
    Impl& m = *impl_;
    std::size_t n = 0;
    auto releasable = [&](NodeHandle h) {
        if (!m.validHandle(h)) {
            return false;
        }
        const auto i = static_cast<std::uint32_t>(h);
        const NodeSlot& s = m.nodes[i];
        // A node the script still holds stays: pooled sounds play their gain node again.
        return s.unreferenced && !s.retained && !s.voiceAttached && m.routeRefs[i] == 0;
    };
    // First the handles gathered from ended voices. Each is looked at once: those that cannot go
    // yet are dropped from the list and left to the sweep below.
    if (!m.retiredPending.empty() && !out.empty()) {
        std::size_t examined = 0;
        while (examined < m.retiredPending.size() && n < out.size()) {
            const NodeHandle h = m.retiredPending[examined++];
            if (releasable(h)) {
                out[n++] = h;
                m.finaliseNodeRelease(static_cast<std::uint32_t>(h));
            }
        }
        m.retiredPending.erase(m.retiredPending.begin(), m.retiredPending.begin() + examined);
    }
    // The next batch is swapped in only when this one is used up, and is examined on the next
    // call. Swapping keeps the storage reserved for both lists.
    if (m.retiredPending.empty()) {
        std::swap(m.retiredPending, m.retiredCandidates);
    }
    if (n == out.size()) {
        return n;
    }
    // Most calls find no unreferenced node, and this short scan spares them the counting of edges.
    bool any = false;
    for (const NodeSlot& s : m.nodes) {
        any |= s.live && s.unreferenced;
    }
    if (!any) {
        return n;
    }
    // Counts how many live nodes feed each node. A node that something still feeds stays, even if
    // the script has let go of it.
    std::fill(m.inboundCounts.begin(), m.inboundCounts.end(), 0u);
    for (const NodeSlot& s : m.nodes) {
        if (!s.live) {
            continue;
        }
        for (std::uint32_t e = 0; e < s.edgeCount; ++e) {
            const NodeEdge& edge = s.edges[e];
            if (edge.targetIndex < m.nodes.size() && m.nodes[edge.targetIndex].live &&
                m.nodes[edge.targetIndex].generation == edge.targetGeneration) {
                ++m.inboundCounts[edge.targetIndex];
            }
        }
    }
    // Effects that still hold a bus are left out here; they are released through a permanent
    // disconnect.
    auto sweepable = [&](std::uint32_t i) {
        const NodeSlot& s = m.nodes[i];
        return s.live && s.unreferenced && !s.retained && s.kind != NodeKind::Destination && !s.voiceAttached &&
               m.routeRefs[i] == 0 && !(isEffect(s.kind) && s.resourceIndex != kNone32);
    };
    m.sweepStack.clear();
    for (std::uint32_t i = 0; i < m.nodes.size(); ++i) {
        if (sweepable(i) && m.inboundCounts[i] == 0) {
            m.sweepStack.push_back(i);
        }
    }
    while (!m.sweepStack.empty() && n < out.size()) {
        const std::uint32_t i = m.sweepStack.back();
        m.sweepStack.pop_back();
        NodeSlot& s = m.nodes[i];
        out[n++] = (NodeHandle{s.generation} << 32) | i;
        // A node that goes no longer feeds its targets, so a target with no other input becomes
        // free in turn and a whole unused chain can go in one call. The edges are read before the
        // release, which sets their count to 0.
        for (std::uint32_t e = 0; e < s.edgeCount; ++e) {
            const NodeEdge& edge = s.edges[e];
            if (edge.targetIndex < m.nodes.size() && m.nodes[edge.targetIndex].live &&
                m.nodes[edge.targetIndex].generation == edge.targetGeneration) {
                if (--m.inboundCounts[edge.targetIndex] == 0 && sweepable(edge.targetIndex)) {
                    m.sweepStack.push_back(edge.targetIndex);
                }
            }
        }
        m.finaliseNodeRelease(i);
    }
    return n;
}

// --- Ring -----------------------------------------------------------------------------------------

void AudioWebCore::Impl::post(const Command& command) {
    // Until the device has started there is no other consumer, so commands are applied at once on
    // this thread. Otherwise they wait in the ring for the render thread.
    SpscRing<Command>& ring = render.commands;
    if (ring.push(command)) {
        if (!deviceStarted) {
            applyOwn();
        }
        return;
    }
    ring.overflowed.store(1, std::memory_order_relaxed);
    // Held commands are published first: the render thread makes room only by taking them.
    publishOwn();
    // Without a running device, or with one that renders on demand, nobody else would empty the
    // ring, so waiting would never end.
    if (!deviceStarted || backend->pullDriven()) {
        applyOwn();
    } else {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto lastChange = start;
        std::uint64_t last = render.frameCounter.load(std::memory_order_acquire);
        // Waits for the render thread to make room. A frame counter that moves shows it is alive,
        // so the wait goes on as long as there is progress.
        while (ring.full()) {
            const auto t = Clock::now();
            const std::uint64_t c = render.frameCounter.load(std::memory_order_acquire);
            if (c != last) {
                lastChange = t;
            }
            std::uint8_t cause = 0;
            if (render.sessionPaused.load()) {
                cause = 2;
            } else if (c == last && t - lastChange > std::chrono::nanoseconds(499999999)) {
                cause = 1;
            }
            if (cause != 0) {
                holdDevice();
                ++stallTakeovers;
                lastTakeoverCause = cause;
                break;
            }
            // Yields for the first 2 ms, since room usually appears within a few render callbacks,
            // and then sleeps 1 ms at a time to spare the processor.
            if (t - start <= std::chrono::nanoseconds(1999999)) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            last = c;
        }
    }
    ring.push(command);
    if (!deviceStarted) {
        applyOwn();
    }
}

std::size_t AudioWebCore::drainEndedEvents(std::span<EndedEvent> out) {
    std::size_t n = 0;
    // Takes at most as many events as fit; the rest stay in the ring for the next call. Ended
    // voices are reclaimed even when there was no event to return.
    while (n < out.size() && impl_->render.ended.pop(out[n])) {
        ++n;
    }
    impl_->reclaimVoices();
    return n;
}

// --- Accessors ------------------------------------------------------------------------------------

double AudioWebCore::sampleRate() const { return impl_->render.sampleRate; }
std::uint32_t AudioWebCore::channels() const { return impl_->render.channels; }
ContextState AudioWebCore::state() const { return impl_->state; }
void AudioWebCore::publishCommands() {
    impl_->publishOwn();
}

double AudioWebCore::currentTime() const {
    const double r = impl_->render.sampleRate;
    // Time is the number of frames rendered so far, not a clock: 96000 frames at 48000 Hz read as
    // 2 seconds, and time stands still while nothing is rendered.
    return r > 0.0 ? static_cast<double>(impl_->render.frameCounter.load(std::memory_order_acquire)) / r : 0.0;
}
std::shared_ptr<AudioBudget> AudioWebCore::budget() const { return impl_->budget; }
std::uint64_t AudioWebCore::budgetUsedBytes() const { return impl_->budget->used(); }
std::uint64_t AudioWebCore::budgetLimitBytes() const { return impl_->budget->limit(); }
std::uint64_t AudioWebCore::liveNodeCount() const {
    return static_cast<std::uint64_t>(
        std::count_if(impl_->nodes.begin(), impl_->nodes.end(), [](const NodeSlot& s) { return s.live != 0; }));
}
std::uint64_t AudioWebCore::activeVoiceCount() const {
    // States 1 and 2 are counted; voices that are ending or waiting to be reclaimed are not.
    return static_cast<std::uint64_t>(std::count_if(impl_->render.voices.begin(), impl_->render.voices.end(),
                                                    [](const VoiceSlot& v) { return v.state == 1 || v.state == 2; }));
}
std::uint64_t AudioWebCore::liveBufferCount() const {
    return static_cast<std::uint64_t>(
        std::count_if(impl_->buffers.begin(), impl_->buffers.end(), [](const BufferSlot& s) { return !!s.buffer; }));
}
bool AudioWebCore::endedEventsDropped() const { return impl_->render.ended.overflowed.load() != 0; }
bool AudioWebCore::automationEventsDropped() const { return impl_->render.automationDropped.load() != 0; }

// --- Close ----------------------------------------------------------------------------------------

void AudioWebCore::close() {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return;
    }
    // Cleared before the device stops, so that a late first callback cannot switch rendering on.
    // Only after stop() does this side touch state that the render thread uses.
    m.render.enableOnFirstRender.store(0);
    m.backend->stop();
    m.render.renderingEnabled.store(0);
    // With this cleared, post() applies commands in place, so what is released below does not wait
    // for a render thread that no longer runs.
    m.deviceStarted = 0;
    m.pendingResume = 0;
    m.resumeOutcomes.clear();
    m.state = ContextState::Closed;
    // Commands still in the ring are carried out first, as they may point to kernels, curves and
    // routes that are freed further down.
    m.applyOwn();
    const std::uint64_t now = m.render.frameCounter.load();
    for (VoiceSlot& v : m.render.voices) {
        // Voices in state 3 go straight to state 4, while those in states 1 and 2 get an ended
        // event with the reason disposed, so the caller can still learn of them.
        if (v.state == 3) {
            v.state = 4;
        } else if (v.state == 1 || v.state == 2) {
            emitEnded(m.render, v, EndReason::disposed, now);
        }
    }
    m.reclaimVoices();
    // Starts at 1, so the destination node stays live.
    for (std::size_t i = 1; i < m.nodes.size(); ++i) {
        NodeSlot& s = m.nodes[i];
        s.live = 0;
        s.edgeCount = 0;
        s.sourceBuffer.reset();
        s.voiceAttached = 0;
    }
    for (GainState& p : m.render.parameters) {
        p.eventCount = 0;
    }
    ++m.render.parameterEpoch;
    for (GainState& p : m.mirrors) {
        p.eventCount = 0;
        p.curveIntervals.clear();
    }
    // The buses let go of their curve and kernel pointers before the lists that own those objects
    // are cleared.
    for (BusSlot& bus : m.render.buses) {
        bus.state = 0;
        bus.shaper.curve = nullptr;
        bus.convolver = nullptr;
    }
    m.shaperCurves.clear();
    m.kernelList.clear();
    m.valueCurves.clear();
    m.routeUpdates.clear();
    m.spareRouteUpdates.clear();
    // These entries hold raw pointers to the updates just freed, so they are emptied as well.
    std::fill(m.postedVoiceRoutes.begin(), m.postedVoiceRoutes.end(), Impl::PostedRoute{});
    std::fill(m.postedBusRoutes.begin(), m.postedBusRoutes.end(), Impl::PostedRoute{});
    m.retiredCandidates.clear();
    m.retiredPending.clear();
    m.buffers.clear();
    m.freeBufferIndexes.clear();
}

} // namespace audio::web
