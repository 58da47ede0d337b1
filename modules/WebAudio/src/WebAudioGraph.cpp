/*
 * Implements the node graph and audio buffer operations of a WebAudioSession by turning guest ids
 * into core engine handles and passing the calls on to the core. Creating a node records its
 * handle, kind and lifecycle flags under a guest id in nodes, with handleToGuest as the way back.
 * Calls on a node resolve the id to that record before they reach the core, and core failures come
 * back through mapCoreError. The started flag set by sourceStart decides whether a stop is allowed
 * and whether disconnect may erase the record or only mark it disposed. In connections, id 0
 * stands for the destination.
 */
#include "SessionImpl.h"

#include <cmath>

namespace tovarin::web_audio {

namespace {

constexpr const char* kForeignNode = "The audio node has been disconnected or belongs to another AudioContext";
constexpr const char* kDisconnected = "The audio node has been disconnected";

// Converts a core result into the session's result type, mapping the error with mapCoreError. The
// value is moved out, so one definition serves both cheap numbers and larger payloads.
template <typename T>
WebAudioResult<T> translate(audio::web::Result<T> result) {
    if (!result) {
        return os::Unexpected(mapCoreError(result.error()));
    }
    // A void result has no value to dereference, so this branch must be chosen at compile time; a
    // plain if would not compile for T = void.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// From 2^52 (4503599627370496) upwards a double has no fraction bits left, so such values count as
// whole without calling floor. 2.5 fails because its floor is 2. Infinity passes and NaN fails,
// which is why createBuffer tests isfinite separately.
bool integral(double value) { return std::abs(value) >= 4503599627370496.0 || value == std::floor(value); }

} // namespace

// Returns from the enclosing method when the session has no Impl, and otherwise declares the
// reference m that the rest of the method uses. It expands to several statements and leaves the
// last semicolon to the caller, so it cannot serve as the body of an unbraced if.
#define WA_IMPL_OR_CLOSED                                                                                  \
    if (!impl_) {                                                                                          \
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The audio session is closed");          \
    }                                                                                                      \
    Impl& m = *impl_

// Evaluates expr once, declares name in the caller's scope and returns early with its error on
// failure. Afterwards name is still the result wrapper, so a pointer held in it needs two steps to
// reach its target, as in (*core)->connect.
#define WA_TRY(name, expr)                                                                                 \
    auto name = (expr);                                                                                    \
    if (!name) {                                                                                           \
        return os::Unexpected(std::move(name).error());                                                   \
    }

// ---- lookups ----

WebAudioResult<NodeRecord*> WebAudioSession::Impl::requireNode(GuestId id, bool source) {
    // The caller states which kind it needs: true for scheduled sources, false for everything
    // else. An unknown id and a wrong kind give different messages. The disposed flag is not
    // looked at here; liveNode is the lookup that does so.
    const auto it = nodes.find(id);
    if (it == nodes.end()) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kForeignNode);
    }
    if (it->second.source != source) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The audio node is of the wrong type");
    }
    // The pointer refers to the entry inside nodes, so it must not be used after eraseNode has
    // removed that id.
    return &it->second;
}

// Accepts sources and other nodes alike, because parameters exist on both. A source that was
// released while still playing keeps its record but is marked disposed, and it is refused here
// with the same message as an id that was never known.
WebAudioResult<NodeRecord*> WebAudioSession::Impl::liveNode(GuestId id) {
    const auto it = nodes.find(id);
    if (it == nodes.end() || it->second.disposed) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kDisconnected);
    }
    return &it->second;
}

// Gives an existing core node its guest id, either the requested one or a freshly minted one, and
// enters it in both maps. From this call on the handle belongs to the session: if no id can be
// given, the core node is destroyed here, so callers must not destroy it again.
WebAudioResult<GuestId> WebAudioSession::Impl::trackNode(std::uint64_t handle, bool source,
                                                         std::optional<GuestId> requestedId) {
    WebAudioResult<GuestId> id = GuestId{0};
    if (requestedId) {
        // Id 0 is refused because connect and disconnectOutput read it as the destination. Nodes
        // and buffers share one id space, so a request for 7 fails when 7 already names a buffer,
        // even if no node has that id.
        if (*requestedId == 0 || nodes.contains(*requestedId) || buffers.contains(*requestedId)) {
            id = webAudioFail(WebAudioErrorName::InvalidStateError, "The requested audio handle is already in use");
        } else {
            id = *requestedId;
        }
    } else {
        id = mintId();
    }
    // Without an id nothing could ever refer to the core node again, so it is destroyed before the
    // error is returned.
    if (!id) {
        if (core) {
            (void)core->destroyNode(handle);
        }
        return id;
    }
    // The three false values are the lifecycle flags of a fresh node: not started, not ended, not
    // disposed. Both maps have to be filled together, since eraseNode uses the handle in the
    // record to clear the reverse entry.
    nodes[*id] = NodeRecord{handle, source, false, false, false};
    handleToGuest[handle] = *id;
    return id;
}

// Joins the two steps of creation: a core failure is mapped and returned before any id is used up,
// and a valid handle goes on to trackNode.
WebAudioResult<GuestId> WebAudioSession::Impl::created(const audio::web::Result<std::uint64_t>& handle, bool source,
                                                       std::optional<GuestId> requestedId) {
    if (!handle) {
        return os::Unexpected(mapCoreError(handle.error()));
    }
    return trackNode(*handle, source, requestedId);
}

// Removes the reverse entry first, because the handle is read from the record that the next line
// destroys. An unknown id does nothing.
void WebAudioSession::Impl::eraseNode(GuestId id) {
    const auto it = nodes.find(id);
    if (it != nodes.end()) {
        handleToGuest.erase(it->second.handle);
        nodes.erase(it);
    }
}

// ---- node creation ----

#define WA_CREATE(method, engineCall, isSource)                                                           \
    WebAudioResult<GuestId> WebAudioSession::method(RequestedId requestedId) {                            \
        WA_IMPL_OR_CLOSED;                                                                                 \
        WA_TRY(core, m.requireCore());                                                                     \
        return m.created((*core)->engineCall(), isSource, requestedId);                                   \
    }

// The last argument becomes NodeRecord::source. Only the oscillator and the buffer source pass
// true, which lets requireNode(id, true) accept them for start and stop and keeps them out of the
// gain, pan and convolver calls.
WA_CREATE(createGain, createGain, false)
WA_CREATE(createStereoPanner, createStereoPanner, false)
WA_CREATE(createPanner, createPanner, false)
WA_CREATE(createBiquadFilter, createBiquadFilter, false)
WA_CREATE(createDynamicsCompressor, createDynamicsCompressor, false)
WA_CREATE(createWaveShaper, createWaveShaper, false)
WA_CREATE(createConvolver, createConvolver, false)
WA_CREATE(createOscillator, createOscillator, true)
WA_CREATE(createBufferSource, createBufferSource, true)
#undef WA_CREATE

WebAudioResult<GuestId> WebAudioSession::createMediaElementSource(RequestedId requestedId) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    // The media element source is a plain gain node in the core. It is tracked with source set to
    // false, so the gain methods accept its id while sourceStart and sourceStop reject it.
    auto handle = (*core)->createGain();
    if (!handle) {
        return os::Unexpected(mapCoreError(handle.error()));
    }
    // The retained flag is set before the node gets a guest id. If that fails, nothing has been
    // recorded yet and destroying the core node is the whole cleanup.
    if (auto retained = (*core)->setNodeRetained(*handle, true); !retained) {
        (void)(*core)->destroyNode(*handle);
        return os::Unexpected(mapCoreError(retained.error()));
    }
    return m.trackNode(*handle, false, requestedId);
}

WebAudioResult<GuestId> WebAudioSession::createListener(RequestedId requestedId) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    // The listener is fetched from the context, not created, and listener() returns a bare handle
    // with no error to check, so the closed state has to be tested beforehand.
    if ((*core)->state() == audio::web::ContextState::Closed) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The AudioContext is closed");
    }
    const std::uint64_t handle = (*core)->listener();
    // One handle can have only one guest id, because handleToGuest holds a single entry per
    // handle. A second call would overwrite that entry and leave two ids for the same listener.
    if (m.handleToGuest.contains(handle)) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The AudioContext already names its AudioListener");
    }
    return m.trackNode(handle, false, requestedId);
}

// ---- connections ----

WebAudioResult<void> WebAudioSession::connect(GuestId from, GuestId to) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    const auto source = m.nodes.find(from);
    if (source == m.nodes.end()) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kForeignNode);
    }
    // Both ids are resolved on the session side, so an unknown one is reported as a foreign node
    // before the core is asked. With to == 0 the target is the context's destination, which has no
    // entry in nodes.
    std::uint64_t target = 0;
    if (to == 0) {
        target = (*core)->destination();
    } else {
        const auto it = m.nodes.find(to);
        if (it == m.nodes.end()) {
            return webAudioFail(WebAudioErrorName::InvalidStateError, kForeignNode);
        }
        target = it->second.handle;
    }
    return translate((*core)->connect(source->second.handle, target));
}

WebAudioResult<void> WebAudioSession::disconnectOutput(GuestId from, GuestId to) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    const auto source = m.nodes.find(from);
    // Unlike connect, removing a connection treats an unknown or disposed source, and an unknown
    // target below, as already done and reports success. Script can therefore repeat the call
    // without getting an error.
    if (source == m.nodes.end() || source->second.disposed) {
        return {};
    }
    std::uint64_t target = 0;
    if (to == 0) {
        target = (*core)->destination();
    } else {
        const auto it = m.nodes.find(to);
        if (it == m.nodes.end()) {
            return {};
        }
        target = it->second.handle;
    }
    return translate((*core)->disconnectOutput(source->second.handle, target));
}

// Detaches a node, and with release set also gives up its guest id. Unknown and disposed nodes
// succeed without reaching the core, so a second release is harmless.
WebAudioResult<void> WebAudioSession::disconnect(GuestId id, bool release) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    if (id == 0) {
        return webAudioFail(WebAudioErrorName::NotSupportedError, "The AudioDestinationNode cannot be disconnected");
    }
    const auto it = m.nodes.find(id);
    if (it == m.nodes.end() || it->second.disposed) {
        return {};
    }
    // The core goes first. If it refuses, the record stays as it was and the caller can try again
    // with the same id.
    if (auto done = (*core)->disconnect(it->second.handle, release); !done) {
        return os::Unexpected(mapCoreError(done.error()));
    }
    if (!release) {
        return {};
    }
    NodeRecord& record = it->second;
    // A source that is still playing keeps its record, so its handle can still be traced back to
    // the guest id. For example, an oscillator that was started and then released becomes
    // disposed: liveNode refuses it from now on, but its entries stay in both maps. A source that
    // never started, or has already ended, is erased at once like any other node.
    if (record.source && record.started && !record.ended) {
        record.disposed = true;
        return {};
    }
    m.eraseNode(id);
    return {};
}

// ---- gain and pan: node, then core ----

#define WA_NODE_THEN_CORE(id)                                                                             \
    WA_IMPL_OR_CLOSED;                                                                                     \
    WA_TRY(record, m.requireNode(id, false));                                                              \
    WA_TRY(core, m.requireCore());                                                                         \
    const std::uint64_t handle = (*record)->handle

// The gain and pan group looks up the node before the core. The order decides which error the
// caller sees when both are missing: here the node error wins. Sources are refused, since
// requireNode is asked for source == false.
WebAudioResult<double> WebAudioSession::gainValue(GuestId id) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->gainValue(handle));
}
WebAudioResult<void> WebAudioSession::gainSetValue(GuestId id, double value) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->setGainValue(handle, value));
}
WebAudioResult<void> WebAudioSession::gainCancel(GuestId id, double cancelTime) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->gainCancelScheduledValues(handle, cancelTime));
}
WebAudioResult<void> WebAudioSession::gainSetValueAtTime(GuestId id, double value, double time) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->gainSetValueAtTime(handle, value, time));
}
WebAudioResult<void> WebAudioSession::gainLinearRamp(GuestId id, double value, double endTime) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->gainLinearRampToValueAtTime(handle, value, endTime));
}
WebAudioResult<double> WebAudioSession::panValue(GuestId id) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->panValue(handle));
}
WebAudioResult<void> WebAudioSession::panSetValue(GuestId id, double value) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->setPanValue(handle, value));
}
WebAudioResult<void> WebAudioSession::panCancel(GuestId id, double cancelTime) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->panCancelScheduledValues(handle, cancelTime));
}
WebAudioResult<void> WebAudioSession::panSetValueAtTime(GuestId id, double value, double time) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->panSetValueAtTime(handle, value, time));
}
WebAudioResult<void> WebAudioSession::panLinearRamp(GuestId id, double value, double endTime) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->panLinearRampToValueAtTime(handle, value, endTime));
}
// Shares the order of the gain and pan calls. Attribute and value go to the core unchecked on this
// side; only the node's existence and non-source kind are tested.
WebAudioResult<void> WebAudioSession::pannerSetAttribute(GuestId id, audio::web::PannerAttribute attribute,
                                                         double value) {
    WA_NODE_THEN_CORE(id);
    return translate((*core)->setPannerAttribute(handle, attribute, value));
}

// ---- generic parameters: core, then live ----

#define WA_CORE_THEN_LIVE(id)                                                                             \
    WA_IMPL_OR_CLOSED;                                                                                     \
    WA_TRY(core, m.requireCore());                                                                         \
    WA_TRY(record, m.liveNode(id));                                                                        \
    const std::uint64_t handle = (*record)->handle

// The generic parameter group asks for the core first and then uses liveNode, so a missing core is
// reported before a missing node. It accepts any live node, and whether the node really has a
// parameter of this kind is left to the core.
WebAudioResult<double> WebAudioSession::parameterValue(GuestId id, Kind kind) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterValue(handle, kind));
}
WebAudioResult<void> WebAudioSession::parameterSetValue(GuestId id, Kind kind, double value) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->setParameterValue(handle, kind, value));
}
WebAudioResult<void> WebAudioSession::parameterCancel(GuestId id, Kind kind, double cancelTime) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterCancelScheduledValues(handle, kind, cancelTime));
}
WebAudioResult<void> WebAudioSession::parameterSetValueAtTime(GuestId id, Kind kind, double value, double time) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterSetValueAtTime(handle, kind, value, time));
}
WebAudioResult<void> WebAudioSession::parameterLinearRamp(GuestId id, Kind kind, double value, double endTime) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterLinearRampToValueAtTime(handle, kind, value, endTime));
}
WebAudioResult<void> WebAudioSession::parameterExponentialRamp(GuestId id, Kind kind, double value, double endTime) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterExponentialRampToValueAtTime(handle, kind, value, endTime));
}
// Unlike the other scheduling calls, this one returns a number, which comes straight from the core
// and is handed on to the caller.
WebAudioResult<double> WebAudioSession::parameterSetValueCurve(GuestId id, Kind kind, std::span<const float> values,
                                                               double startTime, double duration) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->setValueCurveAtTime(handle, kind, values, startTime, duration));
}
WebAudioResult<void> WebAudioSession::parameterSetTarget(GuestId id, Kind kind, double target, double startTime,
                                                         double timeConstant) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->parameterSetTargetAtTime(handle, kind, target, startTime, timeConstant));
}
WebAudioResult<double> WebAudioSession::compressorReduction(GuestId id) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->compressorReduction(handle));
}
// The session does not check that the node is an oscillator; any live node's handle is passed on
// and the core's answer is translated. setBiquadType works the same way.
WebAudioResult<void> WebAudioSession::setOscillatorType(GuestId id, audio::web::OscillatorType type) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->setOscillatorType(handle, type));
}
WebAudioResult<void> WebAudioSession::setBiquadType(GuestId id, audio::web::BiquadType type) {
    WA_CORE_THEN_LIVE(id);
    return translate((*core)->setBiquadType(handle, type));
}
WebAudioResult<WebAudioFrequencyResponse> WebAudioSession::frequencyResponse(GuestId id,
                                                                            std::span<const float> frequencies) {
    WA_CORE_THEN_LIVE(id);
    WebAudioFrequencyResponse response;
    // Both outputs are sized to the input before the core call, because they are passed as storage
    // to be filled in place. For 128 frequencies that gives 128 magnitudes and 128 phases, and an
    // empty input gives two empty vectors.
    response.magnitude.assign(frequencies.size(), 0.0f);
    response.phase.assign(frequencies.size(), 0.0f);
    if (auto done = (*core)->frequencyResponse(handle, frequencies, response.magnitude, response.phase); !done) {
        return os::Unexpected(mapCoreError(done.error()));
    }
    return response;
}

// ---- wave shapers and convolvers: core, then node ----

#define WA_CORE_THEN_NODE(id)                                                                             \
    WA_IMPL_OR_CLOSED;                                                                                     \
    WA_TRY(core, m.requireCore());                                                                         \
    WA_TRY(record, m.requireNode(id, false));                                                              \
    const std::uint64_t handle = (*record)->handle

// This group checks the core first like the parameter calls, but uses requireNode, so scheduled
// sources are turned away as the wrong type.
WebAudioResult<void> WebAudioSession::waveShaperSetCurve(GuestId id, std::span<const float> curve) {
    WA_CORE_THEN_NODE(id);
    // Exactly one sample is refused here. An empty curve is let through to the core, so the test
    // must not be widened to size() < 2 without changing what an empty span does.
    if (curve.size() == 1) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "A waveshaping curve needs at least two samples");
    }
    return translate((*core)->setWaveShaperCurve(handle, curve));
}
WebAudioResult<void> WebAudioSession::waveShaperSetChannels(GuestId id, std::uint32_t channelCount,
                                                            std::uint32_t channelCountMode, bool discrete) {
    WA_CORE_THEN_NODE(id);
    return translate((*core)->setWaveShaperChannels(handle, channelCount, channelCountMode, discrete));
}
WebAudioResult<void> WebAudioSession::waveShaperSetOversample(GuestId id, std::uint32_t factor) {
    WA_CORE_THEN_NODE(id);
    return translate((*core)->setWaveShaperOversample(handle, factor));
}
WebAudioResult<void> WebAudioSession::convolverSetChannels(GuestId id, std::uint32_t channelCount, bool explicitMode,
                                                           bool discrete) {
    WA_CORE_THEN_NODE(id);
    // The count is checked before the core call so that 0, 3 or more always gives
    // NotSupportedError, whatever the core would answer.
    if (channelCount != 1 && channelCount != 2) {
        return webAudioFail(WebAudioErrorName::NotSupportedError, "ConvolverNode channelCount must be 1 or 2");
    }
    return translate((*core)->setConvolverChannels(handle, channelCount, explicitMode, discrete));
}
WebAudioResult<void> WebAudioSession::convolverSetBuffer(GuestId id, GuestId bufferId, bool normalize) {
    WA_CORE_THEN_NODE(id);
    // A bufferId of 0 skips the checks and sends impulse handle 0 to the core. Any other id must
    // name a known buffer.
    std::uint64_t impulse = 0;
    if (bufferId != 0) {
        WA_TRY(buffer, m.requireBuffer(bufferId));
        auto description = (*core)->bufferDescription(*buffer);
        if (!description) {
            return os::Unexpected(mapCoreError(description.error()));
        }
        const std::uint32_t channels = description->channels;
        // Three channels are refused although they lie between permitted counts, and the rate has
        // to match the context exactly: a 44100 Hz impulse in a 48000 Hz context fails, as nothing
        // here resamples it.
        if ((channels != 1 && channels != 2 && channels != 4) || description->sampleRate != (*core)->sampleRate()) {
            return webAudioFail(WebAudioErrorName::NotSupportedError,
                                "ConvolverNode requires 1, 2 or 4 impulse channels at the context sample rate");
        }
        impulse = *buffer;
    }
    auto done = (*core)->setConvolverBuffer(handle, impulse, normalize);
    if (!done) {
        // An invalid argument is reported as NotSupportedError with the core's own message, the
        // same error name as the checks above, instead of whatever mapCoreError would pick.
        if (done.error().status == audio::web::CoreStatus::InvalidArgument) {
            return webAudioFail(WebAudioErrorName::NotSupportedError, done.error().message);
        }
        return os::Unexpected(mapCoreError(done.error()));
    }
    return {};
}

// ---- scheduled sources: source, then core ----

#define WA_SOURCE_THEN_CORE(id)                                                                           \
    WA_IMPL_OR_CLOSED;                                                                                     \
    WA_TRY(record, m.requireNode(id, true));                                                               \
    WA_TRY(core, m.requireCore());                                                                         \
    const std::uint64_t handle = (*record)->handle

// Source calls resolve the node first, then the core, and accept only nodes tracked with source ==
// true. The buffer is looked up last, so a bad node id is reported before a bad buffer id.
WebAudioResult<void> WebAudioSession::sourceSetBuffer(GuestId id, GuestId bufferId) {
    WA_SOURCE_THEN_CORE(id);
    WA_TRY(buffer, m.requireBuffer(bufferId));
    return translate((*core)->setSourceBuffer(handle, *buffer));
}
WebAudioResult<void> WebAudioSession::sourceSetLoop(GuestId id, bool loop) {
    WA_SOURCE_THEN_CORE(id);
    return translate((*core)->setSourceLoop(handle, loop));
}
WebAudioResult<void> WebAudioSession::sourceSetLoopPoints(GuestId id, double loopStart, double loopEnd) {
    WA_SOURCE_THEN_CORE(id);
    return translate((*core)->setSourceLoopPoints(handle, loopStart, loopEnd));
}
WebAudioResult<void> WebAudioSession::sourceSetPlaybackRate(GuestId id, double rate) {
    WA_SOURCE_THEN_CORE(id);
    return translate((*core)->setPlaybackRate(handle, rate));
}
WebAudioResult<void> WebAudioSession::sourceSetPlaybackRateAtTime(GuestId id, double rate, double time) {
    WA_SOURCE_THEN_CORE(id);
    return translate((*core)->setPlaybackRateAtTime(handle, rate, time));
}
WebAudioResult<void> WebAudioSession::sourceStart(GuestId id, double when, double offset,
                                                  std::optional<double> duration) {
    WA_SOURCE_THEN_CORE(id);
    // started is set only once the core has accepted the start. After a refused start, sourceStop
    // still reports that the source was not started, and disconnect with release erases the node
    // instead of keeping it as a playing one.
    if (auto started = (*core)->startSourceAt(handle, when, offset, duration); !started) {
        return os::Unexpected(mapCoreError(started.error()));
    }
    (*record)->started = true;
    return {};
}
WebAudioResult<void> WebAudioSession::sourceStop(GuestId id) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(record, m.requireNode(id, true));
    // The started test comes before the core lookup, so stopping an unstarted source gives this
    // message even when there is no core. That order is why the shared source macro is not used
    // here.
    if (!(*record)->started) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The source has not been started");
    }
    WA_TRY(core, m.requireCore());
    return translate((*core)->stopSource((*record)->handle));
}
WebAudioResult<void> WebAudioSession::sourceStopAt(GuestId id, double when) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(record, m.requireNode(id, true));
    if (!(*record)->started) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The source has not been started");
    }
    WA_TRY(core, m.requireCore());
    return translate((*core)->stopSourceAt((*record)->handle, when));
}

// ---- buffers ----

WebAudioResult<GuestId> WebAudioSession::createBuffer(double channels, double length, double sampleRate) {
    // Arguments are checked before the session, so a bad count is a RangeError even on a closed
    // session. The bounds also make the casts below well defined, since converting a NaN, negative
    // or too large double to an unsigned integer is undefined. A length of 0 passes this test, and
    // the sample rate is left to the core.
    if (!std::isfinite(channels) || !std::isfinite(length) || !integral(channels) || !integral(length) ||
        channels < 1.0 || channels > 8.0 || length < 0.0 || length > 17179869184.0) {
        return webAudioFail(
            WebAudioErrorName::RangeError,
            "createBuffer requires an integral channel count and length within the RQM L5 audio profile's bounds");
    }
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    auto buffer = (*core)->createBuffer(static_cast<std::uint32_t>(channels), static_cast<std::uint64_t>(length),
                                        sampleRate);
    if (!buffer) {
        return os::Unexpected(mapCoreError(buffer.error()));
    }
    // The core buffer exists before its id does, so a failed mint has to release it; otherwise no
    // id would be left to free it by.
    auto id = m.mintId();
    if (!id) {
        (*core)->releaseBuffer(*buffer);
        return id;
    }
    m.buffers.emplace(*id, *buffer);
    return id;
}

WebAudioResult<void> WebAudioSession::copyToChannel(GuestId bufferId, std::uint32_t channel,
                                                    std::span<const float> samples) {
    WA_IMPL_OR_CLOSED;
    WA_TRY(core, m.requireCore());
    WA_TRY(buffer, m.requireBuffer(bufferId));
    return translate((*core)->copyToChannel(*buffer, channel, samples));
}

WebAudioResult<void> WebAudioSession::releaseBuffer(GuestId bufferId) {
    // Releasing is forgiving: a closed session or an unknown id counts as success, so a late or
    // repeated release raises no error.
    if (!impl_) {
        return {};
    }
    Impl& m = *impl_;
    const auto it = m.buffers.find(bufferId);
    if (it == m.buffers.end()) {
        return {};
    }
    // The handle is copied out because erasing the entry invalidates the iterator, while the core
    // needs the handle at the end.
    const std::uint64_t handle = it->second;
    m.buffers.erase(it);
    // The buffer's channel views go back to the budget with it, so that games which make a buffer
    // per sound (zzfx) keep a flat budget.
    for (auto view = m.channelViews.lower_bound({bufferId, 0}); view != m.channelViews.end() && view->first.first == bufferId;) {
        // channelViews is ordered by (buffer id, channel), so the views of one buffer lie next to
        // each other. For buffer 5 the loop starts at (5, 0) and stops at the first key whose
        // buffer id is not 5. Each entry's stored amount is returned to the budget before the
        // entry is erased.
        if (m.core) {
            m.core->budget()->release(view->second);
        }
        view = m.channelViews.erase(view);
    }
    if (m.core) {
        m.core->releaseBuffer(handle);
    }
    return {};
}

} // namespace tovarin::web_audio
