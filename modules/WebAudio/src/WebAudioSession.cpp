/*
 * Runs one script-facing audio context at a time on an AudioWebCore, turning core errors into Web
 * Audio errors and core handles into numeric ids. createContext opens a backend and builds the
 * core with a DecodeQueue; createOfflineContext takes the same path through a temporary factory,
 * and renderOffline then fills a buffer in one call. Encoded audio goes from submitDecode to
 * worker threads and returns when drainDecodeCompletions matches it by id and epoch and hands it
 * to the core. closeContext empties the tables but keeps the core readable, while teardown also
 * drops the core and ends the session. The session's tables have no lock; the hand-over to and
 * from the workers goes through DecodeQueue's mutex.
 */
#include "SessionImpl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace tovarin::web_audio {

namespace {

constexpr const char* kNoContext = "No AudioContext has been constructed in this realm";
constexpr const char* kSessionClosed = "The audio session is closed";
constexpr const char* kSingleContext = "A realm supports a single AudioContext in the RQM L5 audio profile";
constexpr const char* kDecodeAborted = "decodeAudioData was aborted because the AudioContext closed";

// NaN and infinities fail the finite test, so range checks that follow this call see ordinary
// numbers: 44100.0 passes, 44100.5 does not.
bool whole(double value) { return std::isfinite(value) && value == std::trunc(value); }

// The raw pointer of the offline back end a factory made, for the session to render through.
struct OfflineCapture {
    // Not owned: the factory returns the owning unique_ptr, which moves into the core, so this
    // pointer is good only while that core lives.
    audio::web::OfflineAudioWebBackend* backend = nullptr;
};

} // namespace

// The default also catches values outside the enumeration, which can occur because
// drainEndedEvents casts the core's raw reason number.
std::string_view webAudioEndReason(audio::web::EndReason reason) noexcept {
    switch (reason) {
    case audio::web::EndReason::scheduled: return "scheduled";
    case audio::web::EndReason::stopped: return "stopped";
    case audio::web::EndReason::disposed: return "disposed";
    default: return "natural";
    }
}

WebAudioBackendFactory makeDeviceBackendFactory() {
    return [](const WebAudioContextOptions& options) -> std::unique_ptr<audio::web::AudioWebBackend> {
        audio::web::DeviceBackendOptions device;
        device.channels = 2;
        // At the default 48000 Hz a period of 480 frames lasts 10 ms; at 44100 Hz it is about 10.9
        // ms.
        device.periodFrames = 480;
        device.sampleRate = options.sampleRate.value_or(48000.0);
        return audio::web::makeDeviceAudioWebBackend(device);
    };
}

// ---- ids and lookups ----

WebAudioResult<audio::web::AudioWebCore*> WebAudioSession::Impl::requireCore() {
    // Tested before the core because teardown clears both: a closed session must report that it is
    // closed, not that no context was made. A context that is closed while its session is active
    // still passes, since closeContext keeps the core.
    if (!active) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    if (!core) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kNoContext);
    }
    return core.get();
}

// The counter lives in idSpace and only moves up, so an id is not handed out again after its node
// or buffer is gone. It is wider than GuestId on purpose: once the largest id is issued the
// counter rests one above it, and each later call fails instead of wrapping round to 0.
WebAudioResult<GuestId> WebAudioSession::Impl::mintId() {
    std::uint64_t& nextGuestId = options.idSpace->nextGuestId;
    for (;;) {
        if (nextGuestId > std::numeric_limits<GuestId>::max()) {
            return webAudioFail(WebAudioErrorName::QuotaExceededError, "The realm exhausted its audio handle space");
        }
        const auto candidate = static_cast<GuestId>(nextGuestId);
        ++nextGuestId;
        // An id already in this session's tables is skipped and the next one tried, because nodes
        // and buffers share one number range.
        if (!nodes.contains(candidate) && !buffers.contains(candidate)) {
            return candidate;
        }
    }
}

// Translates a script's id into the core's buffer handle. closeContext clears the table, so an id
// from an earlier context fails here even after a new context is open.
WebAudioResult<std::uint64_t> WebAudioSession::Impl::requireBuffer(GuestId id) const {
    const auto it = buffers.find(id);
    if (it == buffers.end()) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "The AudioBuffer belongs to another AudioContext");
    }
    return it->second;
}

// Every test comes before the cast, because converting an out-of-range double to an integer is
// undefined behaviour. 7.0 gives 7, and 4294967295.0 is the largest accepted; 7.5, -1.0,
// 4294967296.0 and NaN give a TypeError naming the argument.
WebAudioResult<GuestId> WebAudioSession::narrowGuestId(double value, std::string_view name) {
    if (!std::isfinite(value) || value < 0.0 || value > 4294967295.0 || value != std::trunc(value)) {
        return webAudioFail(WebAudioErrorName::TypeError, std::string(name) + " must be an audio handle");
    }
    return static_cast<GuestId>(value);
}

// ---- construction and accessors ----

WebAudioSession::WebAudioSession(WebAudioSessionOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    // Throwing here means createContext can call the factory without testing it for empty.
    if (!impl_->options.backendFactory) {
        throw std::invalid_argument("A Web Audio backend factory is required");
    }
}

WebAudioSession::~WebAudioSession() { teardown(); }
WebAudioSession::WebAudioSession(WebAudioSession&&) noexcept = default;
WebAudioSession& WebAudioSession::operator=(WebAudioSession&& other) noexcept {
    // The current session is torn down before its state is replaced, so its workers are joined and
    // its core is dropped first. The source is left with a null impl_, which is why the methods
    // test impl_ and answer as a closed or empty session.
    if (this != &other) {
        teardown();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

audio::web::AudioWebCore* WebAudioSession::core() { return impl_ ? impl_->core.get() : nullptr; }
const audio::web::AudioWebCore* WebAudioSession::core() const { return impl_ ? impl_->core.get() : nullptr; }
std::size_t WebAudioSession::pendingDecodeCount() const { return impl_ ? impl_->pendingDecodes.size() : 0; }
std::size_t WebAudioSession::liveNodeRecordCount() const { return impl_ ? impl_->nodes.size() : 0; }
bool WebAudioSession::ownsId(GuestId id) const {
    return impl_ && (impl_->nodes.contains(id) || impl_->buffers.contains(id));
}
bool WebAudioSession::contextCreated() const { return impl_ && impl_->contextCreated; }
bool WebAudioSession::active() const { return impl_ && impl_->active; }

// ---- context lifecycle ----

WebAudioResult<void> WebAudioSession::createContext(const WebAudioContextOptions& options) {
    // The rate is judged before the session's state, so a bad rate gives NotSupportedError even on
    // a closed session. createOfflineContext relies on this test for its own rate, and the
    // whole-number rule lets the message below print the rate as an integer without loss.
    if (options.sampleRate) {
        const double rate = *options.sampleRate;
        if (!whole(rate) || rate < 3000.0 || rate > 384000.0) {
            return webAudioFail(WebAudioErrorName::NotSupportedError,
                                "AudioContext sampleRate must be a whole number of Hz between 3000 and 384000");
        }
    }
    if (!impl_ || !impl_->active) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    Impl& m = *impl_;
    // Libraries close their context and make a new one (howler does on a device that is not at
    // 44.1 kHz), as browsers allow; a session holds one open context at a time.
    if (m.contextCreated && m.core && m.core->state() != audio::web::ContextState::Closed) {
        return webAudioFail(WebAudioErrorName::NotSupportedError, kSingleContext);
    }
    // The new backend and core are made before anything of the previous context is touched, so a
    // failure up to the core's creation leaves the closed context's clock, buffers and pending
    // decodes as they were.
    auto backend = m.options.backendFactory(options);
    if (!backend) {
        return webAudioFail(WebAudioErrorName::NotSupportedError, "The audio device could not be opened");
    }
    // The comparison is exact and applies only to a rate the caller asked for: a request for 44100
    // on a device running at 48000 fails, while a request without a rate takes whatever the device
    // gives.
    if (options.sampleRate && backend->sampleRate() != *options.sampleRate) {
        backend.reset();
        return webAudioFail(WebAudioErrorName::NotSupportedError,
                            "The audio device could not run at " +
                                std::to_string(static_cast<std::uint64_t>(*options.sampleRate)) + " Hz");
    }
    // A copy, so the callback and the open-ahead flag set below stay out of the options used for
    // the next context.
    audio::web::AudioWebCoreOptions coreOptions = m.options.core;
    if (m.options.onResumeReady) {
        coreOptions.onDeviceStarted = m.options.onResumeReady;
    }
    // The script's AudioContext resumes as it is made (a game has no gesture to wait for).
    coreOptions.openDeviceAhead = true;
    auto created = audio::web::AudioWebCore::create(std::move(backend), std::move(coreOptions));
    if (!created) {
        return os::Unexpected(mapCoreError(created.error()));
    }
    // This must run while m.core is still the old core, because closeContext gives the bytes held
    // for pending decodes and channel views back to that core's budget. It also advances the
    // epoch, which separates old decode results from those of the new context.
    if (m.core) {
        // Decodes still asked of the closed context end now rather than with its queue unheard.
        m.closeContext();
    }
    auto core = std::make_unique<audio::web::AudioWebCore>(std::move(*created));
    auto queue = std::make_unique<DecodeQueue>(core->budget(), m.options.decoder, m.options.onDecodeReady,
                                               core->sampleRate());
    m.decodeQueue = std::move(queue);
    m.core = std::move(core);
    m.contextCreated = true;
    // Cleared for each new context, so renderOffline refuses a device context.
    // createOfflineContext fills the backend and the length in after this method returns.
    m.offlineBackend = nullptr;
    m.offlineLength = 0;
    m.offlineStarted = false;
    return {};
}

// Builds the context through createContext with the session's options swapped for offline ones, so
// the rate checks, the single-open-context rule and the closing of the old context are shared with
// device contexts.
WebAudioResult<void> WebAudioSession::createOfflineContext(double channels, double length, double sampleRate) {
    // The upper limit on length is the largest 32-bit value, so the later cast to uint32_t loses
    // nothing. Channels and length are checked here because createContext never sees them.
    if (!whole(channels) || channels < 1.0 || channels > 2.0 || !whole(length) || length < 1.0 ||
        length > 4294967295.0) {
        return webAudioFail(WebAudioErrorName::NotSupportedError,
                            "OfflineAudioContext requires 1 or 2 channels and a positive 32-bit length");
    }
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    Impl& m = *impl_;
    // Shared between this method and the lambda, since std::function may copy its target and a
    // copy must still write to the object read below.
    auto capture = std::make_shared<OfflineCapture>();
    WebAudioBackendFactory kept = m.options.backendFactory;
    audio::web::AudioWebCoreOptions keptCore = m.options.core;
    const auto count = static_cast<std::uint32_t>(channels);
    m.options.backendFactory = [capture, count](const WebAudioContextOptions& o)
        -> std::unique_ptr<audio::web::AudioWebBackend> {
        audio::web::OfflineBackendOptions offline;
        offline.channels = count;
        offline.sampleRate = o.sampleRate.value_or(48000.0);
        auto backend = audio::web::makeOfflineAudioWebBackend(offline);
        capture->backend = backend.get();
        return backend;
    };
    m.options.core.limiterEnabled = false;
    // Offline rendering takes the commands when it runs, on this thread: none wait to be published.
    m.options.core.holdCommandsUntilPublished = false;
    // Puts the device factory and core options back on every way out, including an error return or
    // an exception. It refers to kept and keptCore, which are declared earlier and so outlive it.
    // The new core is unaffected, as createContext gave it its own copy of the options.
    struct Restore {
        Impl& m;
        WebAudioBackendFactory& kept;
        audio::web::AudioWebCoreOptions& keptCore;
        ~Restore() {
            m.options.backendFactory = std::move(kept);
            m.options.core = std::move(keptCore);
        }
    } restore{m, kept, keptCore};
    WebAudioContextOptions options;
    options.sampleRate = sampleRate;
    auto result = createContext(options);
    if (!result) {
        return result;
    }
    // Success means the factory ran, so the pointer is set and the core now owns what it points
    // to. teardown clears this pointer before it drops the core.
    m.offlineBackend = capture->backend;
    m.offlineLength = static_cast<std::uint32_t>(length);
    return {};
}

// Renders the whole length on the calling thread, splits the interleaved result into channels and
// returns the id of a buffer holding them.
WebAudioResult<WebAudioOfflineRender> WebAudioSession::renderOffline() {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    Impl& m = *impl_;
    auto core = m.requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    if (m.offlineBackend == nullptr || m.offlineStarted) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, "Offline rendering can only start once");
    }
    audio::web::AudioWebCore& engine = **core;
    const std::uint32_t channels = engine.channels();
    const std::uint64_t frames = m.offlineLength;
    // The scratch covers the interleaved samples plus one channel for the transfer copy, so a
    // stereo render of 48000 frames is charged for three channels of 48000 samples. The result
    // buffer is created separately by createBuffer.
    const auto scratch = audio::web::pcmByteSize(channels + 1, frames);
    const auto budget = engine.budget();
    if (!scratch || !budget->reserve(*scratch)) {
        return webAudioFail(WebAudioErrorName::QuotaExceededError,
                            "The audio budget cannot hold offline render scratch storage");
    }
    audio::web::BudgetReservation reservation(budget, *scratch);
    auto buffer = createBuffer(channels, static_cast<double>(frames), engine.sampleRate());
    if (!buffer) {
        return os::Unexpected(buffer.error());
    }
    // Every failure after createBuffer goes through here, or the half-made buffer would stay
    // registered under an id the caller never learns. The outcome of the release is dropped so
    // that the first error is the one reported.
    auto fail = [&](WebAudioError error) -> WebAudioResult<WebAudioOfflineRender> {
        (void)releaseBuffer(*buffer);
        return os::Unexpected(std::move(error));
    };
    std::vector<float> interleaved;
    std::vector<float> transfer;
    try {
        interleaved.reserve(static_cast<std::size_t>(channels) * frames);
        transfer.assign(static_cast<std::size_t>(frames), 0.0f);
    } catch (const std::bad_alloc&) {
        return fail({WebAudioErrorName::QuotaExceededError, "Offline rendering allocation failed"});
    }
    if (auto resumed = engine.resume(); !resumed) {
        return fail(mapCoreError(resumed.error()));
    }
    // Set only after the allocations and the resume succeeded, so a failure before this point can
    // be tried again. From here on the attempt counts as used, even if rendering itself runs out
    // of memory.
    m.offlineStarted = true;
    try {
        m.offlineBackend->render(static_cast<std::uint32_t>(frames), interleaved);
    } catch (const std::bad_alloc&) {
        return fail({WebAudioErrorName::QuotaExceededError, "Offline rendering allocation failed"});
    }
    // Forces the exact size the loop below indexes: a short render is filled up with silence and
    // surplus samples are cut off.
    interleaved.resize(static_cast<std::size_t>(channels) * frames, 0.0f);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint64_t f = 0; f < frames; ++f) {
            // Interleaved samples lie frame by frame, so in stereo channel 1 of frame 3 is at 3 *
            // 2 + 1 = 7.
            transfer[f] = interleaved[f * channels + c];
        }
        if (auto copied = copyToChannel(*buffer, c, transfer); !copied) {
            return fail(copied.error());
        }
    }
    interleaved = {};
    transfer = {};
    engine.suspendDevice();
    return WebAudioOfflineRender{*buffer, channels, frames, engine.sampleRate()};
}

// Has no way to fail: without a core it answers 0. After closeContext the core still exists and
// its own state is reported, while after teardown the answer is 0 again.
std::uint8_t WebAudioSession::state() const {
    if (!impl_ || !impl_->core) {
        return 0;
    }
    return static_cast<std::uint8_t>(impl_->core->state());
}

// This and the three getters below test the session and the core together, so a torn-down session
// gives the no-context message here, not the closed-session one that suspend and resume give.
WebAudioResult<double> WebAudioSession::currentTime() const {
    if (!impl_ || !impl_->active || !impl_->core) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kNoContext);
    }
    return impl_->core->currentTime();
}

WebAudioResult<double> WebAudioSession::sampleRate() const {
    if (!impl_ || !impl_->active || !impl_->core) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kNoContext);
    }
    return impl_->core->sampleRate();
}

WebAudioResult<double> WebAudioSession::baseLatency() const {
    if (!impl_ || !impl_->active || !impl_->core) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kNoContext);
    }
    return impl_->core->baseLatency();
}

WebAudioResult<double> WebAudioSession::outputLatency() const {
    if (!impl_ || !impl_->active || !impl_->core) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kNoContext);
    }
    return impl_->core->outputLatency();
}

WebAudioResult<void> WebAudioSession::suspend() {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    auto core = impl_->requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    return mapped((*core)->suspend());
}

WebAudioResult<void> WebAudioSession::resume() {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    auto core = impl_->requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    return mapped((*core)->resume());
}

// The first half of a resume in two steps. The id in the ticket lets the caller match this request
// with the outcome that pollResume delivers later.
WebAudioResult<WebAudioResumeStart> WebAudioSession::beginResume() {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    auto core = impl_->requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    auto ticket = (*core)->beginResume();
    if (!ticket) {
        return os::Unexpected(mapCoreError(ticket.error()));
    }
    return WebAudioResumeStart{ticket->pending, ticket->id};
}

// An empty optional means there is no outcome to report or no context to ask. A resume that failed
// is still an outcome, with the error inside its result.
std::optional<WebAudioResumeOutcome> WebAudioSession::pollResume() {
    if (!impl_ || !impl_->active || !impl_->core) {
        return std::nullopt;
    }
    auto outcome = impl_->core->pollResume();
    if (!outcome) {
        return std::nullopt;
    }
    return WebAudioResumeOutcome{outcome->id, mapped(outcome->result)};
}

// Only passes the hint to the core; the node's record stays until the core reports the node as
// retired or its end is drained. An unknown id or a closed session counts as success, since there
// is nothing left to mark.
WebAudioResult<void> WebAudioSession::unreferenced(GuestId id) {
    if (!impl_) {
        return {};
    }
    Impl& m = *impl_;
    const auto it = m.nodes.find(id);
    if (it != m.nodes.end() && m.active && m.core) {
        m.core->markUnreferenced(it->second.handle);
    }
    return {};
}

void WebAudioSession::forgetRetiredNodes() {
    if (!impl_ || !impl_->active || !impl_->core) {
        return;
    }
    Impl& m = *impl_;
    for (;;) {
        // The scratch array bounds one batch, and a batch that is not full means the core has no
        // more. With 64 slots and 100 retired nodes, the passes would return 64 and 36.
        const std::size_t n = m.core->collectRetiredNodes(m.retiredScratch);
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = m.handleToGuest.find(m.retiredScratch[i]);
            if (it != m.handleToGuest.end()) {
                // The node goes first because its id is read through the handle entry, which the
                // next line destroys.
                m.nodes.erase(it->second);
                m.handleToGuest.erase(it);
            }
        }
        if (n < m.retiredScratch.size()) {
            break;
        }
    }
}

std::vector<WebAudioEndedEvent> WebAudioSession::drainEndedEvents() {
    std::vector<WebAudioEndedEvent> out;
    if (!impl_ || !impl_->active || !impl_->core) {
        return out;
    }
    Impl& m = *impl_;
    // Retired nodes leave the tables first, so an event whose handle is no longer mapped is
    // skipped below.
    forgetRetiredNodes();
    for (;;) {
        const std::size_t n = m.core->drainEndedEvents(m.endedScratch);
        if (n == 0) {
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const audio::web::EndedEvent& event = m.endedScratch[i];
            const auto guest = m.handleToGuest.find(event.source);
            if (guest == m.handleToGuest.end()) {
                continue;
            }
            const auto record = m.nodes.find(guest->second);
            // The ended flag lets each node report its end at most once, however many events the
            // core queues for it.
            if (record == m.nodes.end() || record->second.ended) {
                continue;
            }
            record->second.ended = true;
            out.push_back({guest->second, static_cast<audio::web::EndReason>(event.reason), event.time,
                           event.sequence});
            // A disposed node's record is needed only until its end is delivered. Both entries go
            // together, or the handle would keep pointing to an id without a record.
            if (record->second.disposed) {
                m.nodes.erase(record);
                m.handleToGuest.erase(guest);
            }
        }
        if (n < m.endedScratch.size()) {
            break;
        }
    }
    return out;
}

WebAudioResult<std::vector<float>> WebAudioSession::readBufferChannel(GuestId bufferId, std::uint32_t channel) {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    Impl& m = *impl_;
    auto core = m.requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    auto handle = m.requireBuffer(bufferId);
    if (!handle) {
        return os::Unexpected(handle.error());
    }
    audio::web::AudioWebCore& engine = **core;
    const auto key = std::make_pair(bufferId, channel);
    // A channel that was read before is already charged to the budget, so it is copied out again
    // without a second reservation.
    if (m.channelViews.contains(key)) {
        auto samples = engine.readBufferChannel(*handle, channel);
        if (!samples) {
            return os::Unexpected(mapCoreError(samples.error()));
        }
        return std::move(*samples);
    }
    auto description = engine.bufferDescription(*handle);
    if (!description) {
        return os::Unexpected(mapCoreError(description.error()));
    }
    if (channel >= description->channels) {
        return webAudioFail(WebAudioErrorName::RangeError, "The channel index is out of range");
    }
    // Four bytes for each float sample, so a channel of 48000 frames is charged 192000 bytes. The
    // channel index is checked first, so a bad index reserves nothing, and the charge is entered
    // in channelViews only once the read has succeeded.
    const std::uint64_t bytes = description->frames * 4;
    const auto budget = engine.budget();
    if (!budget->reserve(bytes)) {
        return webAudioFail(WebAudioErrorName::QuotaExceededError, "The audio budget cannot hold the channel view");
    }
    auto samples = engine.readBufferChannel(*handle, channel);
    if (!samples) {
        budget->release(bytes);
        return os::Unexpected(mapCoreError(samples.error()));
    }
    m.channelViews.emplace(key, bytes);
    return std::move(*samples);
}

// Ends everything tied to the current context but leaves the core object in place, so its state
// and clock can still be read and submitDecode can start a new queue. Budget is returned through
// the core, so those steps come before the tables are cleared.
void WebAudioSession::Impl::closeContext() noexcept {
    // Results stamped with an earlier epoch are refused by drainDecodeCompletions, so a late
    // decode cannot land in the next context.
    ++contextEpoch;
    if (decodeQueue) {
        // Stopping joins the workers, so no decode is still running when the reservations are
        // released below.
        decodeQueue->stop();
        (void)decodeQueue->takeResults();
        decodeQueue.reset();
    }
    const bool hadPending = !pendingDecodes.empty();
    // Each request still open gets exactly one completion, here an AbortError, and gives back the
    // bytes held for its encoded input. The completions stay queued for the next
    // drainDecodeCompletions, which works without a queue or a core.
    for (const auto& [id, pending] : pendingDecodes) {
        if (pending.reservedBytes != 0 && core) {
            core->budget()->release(pending.reservedBytes);
        }
        decodeCompletions.push_back(
            {id, os::Unexpected(WebAudioError{WebAudioErrorName::AbortError, kDecodeAborted}), false});
    }
    pendingDecodes.clear();
    if (core) {
        core->close();
        // Events raised up to the close are read and thrown away, because the tables that map them
        // to ids are about to be emptied.
        for (;;) {
            const std::size_t n = core->drainEndedEvents(endedScratch);
            if (n < endedScratch.size()) {
                break;
            }
        }
        for (const auto& [key, bytes] : channelViews) {
            core->budget()->release(bytes);
        }
    }
    channelViews.clear();
    nodes.clear();
    handleToGuest.clear();
    buffers.clear();
    // Called last, when the tables are already empty and the completions are queued, so a callback
    // that looks at the session finds it settled. This function is noexcept, so an exception from
    // the callback must be caught here or the program would terminate.
    if (hadPending && options.onDecodeReady) {
        try {
            options.onDecodeReady();
        } catch (...) {
        }
    }
}

void WebAudioSession::closeContext() {
    if (impl_) {
        impl_->closeContext();
    }
}

// The inactive flag is set before closeContext so that a callback fired from there already sees a
// closed session, and so that a second call, such as the destructor after an explicit teardown,
// returns at once. The offline pointer is cleared before the core that owns its target.
void WebAudioSession::teardown() {
    if (!impl_ || !impl_->active) {
        return;
    }
    impl_->active = false;
    impl_->closeContext();
    impl_->offlineBackend = nullptr;
    impl_->core.reset();
}

// ---- decoding ----

DecodeQueue::DecodeQueue(std::shared_ptr<audio::web::AudioBudget> budget, WebAudioDecoder decoder,
                         std::function<void()> wake, double targetRate)
    : budget_(std::move(budget)), decoder_(std::move(decoder)), wake_(std::move(wake)) {
    // A decoder supplied by the caller is used as it is and is not told targetRate; only this
    // default resamples to the context's rate.
    if (!decoder_) {
        // Decoded audio plays at the context's rate, as browsers resample it.
        decoder_ = [targetRate](std::span<const std::byte> bytes, std::uint64_t remaining,
                                const std::atomic<bool>* cancel) {
            return audio::web::decodeEncodedAudio(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), remaining, cancel,
                targetRate);
        };
    }
}

// The workers must be joined before threads_ is destroyed, since destroying a joinable std::thread
// terminates the program.
DecodeQueue::~DecodeQueue() { stop(); }

namespace {
// Leaves one core for other work and stays within 1 to 4: 8 cores give 4 threads, 3 give 2 and 1
// gives 1. hardware_concurrency may return 0, and without the test the unsigned subtraction would
// wrap and yield 4.
std::size_t decodeThreadLimit() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}
} // namespace

// Workers are started on demand, so a session that never decodes has none. Throws when the queue
// is closed or when not even a first thread can be started; in both cases the request is not left
// in the queue.
void DecodeQueue::submit(DecodeRequest request) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            throw std::runtime_error("The audio decoder is closed");
        }
        requests_.push_back(std::move(request));
        // The idle count drops only when a worker has woken and holds the lock, so it is compared
        // with the whole queue and not with zero. With one idle worker, a first request starts no
        // thread, while a second one arriving before that worker wakes gives 1 < 2 and does.
        if (idle_ < requests_.size() && threads_.size() < decodeThreadLimit()) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (...) {
                // The threads there are take it; with none, the request cannot be served.
                if (threads_.empty()) {
                    requests_.pop_back();
                    throw;
                }
            }
        }
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    condition_.notify_one();
}

// Hands over what has finished so far without waiting. With several workers the order is that of
// completion, not submission, so the session matches results by id.
std::vector<DecodeWorkerResult> DecodeQueue::takeResults() {
    std::vector<DecodeWorkerResult> out;
    const std::lock_guard lock(mutex_);
    out.reserve(results_.size());
    for (auto& result : results_) {
        out.push_back(std::move(result));
    }
    results_.clear();
    return out;
}

void DecodeQueue::stop() noexcept {
    // Raised before the lock is taken so that a decoder already running, which was given this
    // flag, can notice it and return early; the join below waits for it.
    cancel_.store(true, std::memory_order_release);
    std::deque<DecodeRequest> dropped;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // The waiting requests are moved out and destroyed when the function ends, so their byte
        // vectors are not freed under the lock.
        dropped.swap(requests_);
        closed_ = true;
    }
    condition_.notify_all();
    // Joined without holding the mutex, because a worker needs it to store its last result and to
    // see closed_; holding it here would deadlock. threads_ cannot grow meanwhile, since submit
    // throws once closed_ is set.
    for (std::thread& thread : threads_) {
        try {
            if (thread.joinable()) {
                thread.join();
            }
        } catch (...) {
        }
    }
}

void DecodeQueue::run() {
    for (;;) {
        DecodeRequest request;
        {
            std::unique_lock lock(mutex_);
            if (closed_) {
                return;
            }
            ++idle_;
            // A loop, because a wake-up can be spurious or another worker may have taken the
            // request already. closed_ is tested after each wait, and idle_ is lowered on both
            // ways out.
            while (requests_.empty()) {
                condition_.wait(lock);
                if (closed_) {
                    --idle_;
                    return;
                }
            }
            --idle_;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        // A snapshot that tells the decoder how much it may produce. It reserves nothing, so the
        // figure can change while the decode runs.
        const std::uint64_t remaining = budget_ ? budget_->remaining() : 0;
        DecodeWorkerResult result;
        result.id = request.id;
        result.epoch = request.epoch;
        try {
            auto decoded = decoder_(request.bytes, remaining, &cancel_);
            if (decoded) {
                result.audio = std::move(*decoded);
            } else {
                result.error = std::move(decoded.error());
            }
        } catch (const std::exception& error) {
            // Code 1 ends up as an EncodingError in drainDecodeCompletions. hostFault is what
            // tells a decoder that threw from one that returned an error about its input.
            result.error = audio::web::DecodeError{1, error.what()};
            result.hostFault = true;
        } catch (...) {
            result.error = audio::web::DecodeError{1, "The audio decoder failed"};
            result.hostFault = true;
        }
        {
            const std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
        }
        // Runs on the worker thread, after the result is stored and with the mutex free, so
        // whoever it wakes finds the result waiting. The session's tables have no lock, so the
        // callback should signal the session's thread and not drain from here. An escaping
        // exception would end the program, hence the catch.
        if (wake_) {
            try {
                wake_();
            } catch (...) {
            }
        }
    }
}

WebAudioResult<std::uint64_t> WebAudioSession::submitDecode(std::span<const std::byte> bytes) {
    if (!impl_) {
        return webAudioFail(WebAudioErrorName::InvalidStateError, kSessionClosed);
    }
    Impl& m = *impl_;
    auto core = m.requireCore();
    if (!core) {
        return os::Unexpected(core.error());
    }
    // A closed context still decodes, as browsers' do: its queue went with the close, so one is
    // made again at the rate the context had.
    if (!m.decodeQueue) {
        try {
            m.decodeQueue = std::make_unique<DecodeQueue>((*core)->budget(), m.options.decoder,
                                                          m.options.onDecodeReady, (*core)->sampleRate());
        } catch (...) {
            return webAudioFail(WebAudioErrorName::Error, "The audio decode request could not be queued");
        }
    }
    // Games decode every sound at load: requests queue, as many as the realm's audio budget holds
    // the encoded bytes of (and their decoded samples once they start).
    const auto budget = (*core)->budget();
    // The charge covers the copy of the input and is held until the request completes, is
    // cancelled or is aborted by closeContext. Empty input reserves nothing but is still queued,
    // which leaves the verdict to the decoder.
    if (!bytes.empty() && !budget->reserve(bytes.size())) {
        return webAudioFail(WebAudioErrorName::QuotaExceededError,
                            "The realm's audio buffer budget cannot hold the encoded bytes");
    }
    const std::uint64_t id = m.options.idSpace->nextDecodeId++;
    try {
        // The bytes are copied because the worker reads them after this call has returned and the
        // caller's span may be gone.
        DecodeRequest request{id, m.contextEpoch, std::vector<std::byte>(bytes.begin(), bytes.end())};
        // Recorded before submit so that no request reaches a worker without a record. If submit
        // throws, the handlers below take back both the record and the reservation.
        m.pendingDecodes[id] = PendingDecode{bytes.size(), m.contextEpoch};
        m.decodeQueue->submit(std::move(request));
        return id;
    } catch (const std::exception& error) {
        m.pendingDecodes.erase(id);
        budget->release(bytes.size());
        return webAudioFail(WebAudioErrorName::Error, error.what());
    } catch (...) {
        m.pendingDecodes.erase(id);
        budget->release(bytes.size());
        return webAudioFail(WebAudioErrorName::Error, "The audio decode request could not be queued");
    }
}

// Returns true only if the request was still pending, so a second cancel gives false. The worker
// is not interrupted: its result arrives later, finds no pending record and is dropped by
// drainDecodeCompletions. The caller still gets a completion, with an AbortError.
bool WebAudioSession::cancelDecode(std::uint64_t id) noexcept {
    if (!impl_) {
        return false;
    }
    Impl& m = *impl_;
    const auto it = m.pendingDecodes.find(id);
    if (it == m.pendingDecodes.end()) {
        return false;
    }
    if (it->second.reservedBytes != 0 && m.core) {
        m.core->budget()->release(it->second.reservedBytes);
    }
    m.pendingDecodes.erase(it);
    try {
        m.decodeCompletions.push_back(
            {id, os::Unexpected(WebAudioError{WebAudioErrorName::AbortError, kDecodeAborted}), false});
        if (m.options.onDecodeReady) {
            m.options.onDecodeReady();
        }
    } catch (...) {
    }
    return true;
}

std::vector<WebAudioDecodeCompletion> WebAudioSession::drainDecodeCompletions() {
    if (!impl_) {
        return {};
    }
    Impl& m = *impl_;
    if (m.decodeQueue) {
        for (auto& result : m.decodeQueue->takeResults()) {
            if (result.epoch != m.contextEpoch) {
                continue;
            }
            const auto pending = m.pendingDecodes.find(result.id);
            if (pending == m.pendingDecodes.end() || pending->second.epoch != result.epoch) {
                continue;
            }
            // Released before the samples are adopted, so the encoded bytes no longer count
            // against the budget at that point.
            if (pending->second.reservedBytes != 0 && m.core) {
                m.core->budget()->release(pending->second.reservedBytes);
            }
            m.pendingDecodes.erase(pending);
            if (result.error) {
                // Code 2 becomes a quota error and code 3 an abort; every other code, including
                // the 1 that run sets, is an encoding error.
                WebAudioErrorName name = WebAudioErrorName::EncodingError;
                if (result.error->code == 2) {
                    name = WebAudioErrorName::QuotaExceededError;
                } else if (result.error->code == 3) {
                    name = WebAudioErrorName::AbortError;
                }
                m.decodeCompletions.push_back(
                    {result.id, os::Unexpected(WebAudioError{name, result.error->message}), result.hostFault});
                continue;
            }
            // A closed context gets the samples themselves in a shared vector, with id 0 and no
            // entry in the buffer table. This has to come before adoption, which is for open
            // contexts.
            if (result.audio && m.core && m.core->state() == audio::web::ContextState::Closed) {
                audio::web::DecodedAudio& audio = *result.audio;
                m.decodeCompletions.push_back(
                    {result.id,
                     WebAudioDecodedBuffer{0, audio.channels, audio.frames, audio.sampleRate,
                                           std::make_shared<std::vector<float>>(std::move(audio.samples))},
                     false});
                continue;
            }
            if (!result.audio || !m.core) {
                m.decodeCompletions.push_back(
                    {result.id,
                     os::Unexpected(WebAudioError{WebAudioErrorName::InvalidStateError, "The AudioContext is closed"}),
                     false});
                continue;
            }
            // From here on the core holds the buffer, so each later failure must release it: until
            // an id is entered in the table, nothing else could.
            auto adopted = m.core->adoptDecoded(std::move(*result.audio));
            if (!adopted) {
                m.decodeCompletions.push_back({result.id, os::Unexpected(mapCoreError(adopted.error())),
                                               adopted.error().status == audio::web::CoreStatus::MalformedMedia});
                continue;
            }
            auto description = m.core->bufferDescription(*adopted);
            if (!description) {
                m.core->releaseBuffer(*adopted);
                m.decodeCompletions.push_back({result.id, os::Unexpected(mapCoreError(description.error())), true});
                continue;
            }
            auto id = m.mintId();
            if (!id) {
                m.core->releaseBuffer(*adopted);
                m.decodeCompletions.push_back({result.id, os::Unexpected(id.error()), false});
                continue;
            }
            // Only now can requireBuffer and ownsId find the buffer under its id.
            m.buffers.emplace(*id, *adopted);
            m.decodeCompletions.push_back(
                {result.id,
                 WebAudioDecodedBuffer{*id, description->channels, description->frames, description->sampleRate},
                 false});
        }
    }
    // Also delivers what cancelDecode and closeContext queued, even when there is no decode queue.
    // Emptying the list in the same step makes each completion reach the caller once.
    return std::exchange(m.decodeCompletions, {});
}

} // namespace tovarin::web_audio
