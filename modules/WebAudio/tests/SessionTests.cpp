// The Web Audio session over null and offline back ends: context rules, offline rendering, channel
// views, the ended drain, graph bookkeeping, ids, and the decode queue on its own threads.

#include "SessionImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarin::web_audio {
namespace {

using Name = WebAudioErrorName;
using audio::web::AudioParamKind;

// Counts decode-ready calls from any thread and lets a test wait for them.
struct ReadySignal {
    std::mutex mutex;
    std::condition_variable condition;
    int calls = 0;
    void notify() {
        {
            const std::lock_guard lock(mutex);
            ++calls;
        }
        condition.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }
};

WebAudioSessionOptions options(double deviceRate = 48000.0) {
    WebAudioSessionOptions o;
    o.backendFactory = [deviceRate](const WebAudioContextOptions&) {
        return audio::web::makeNullAudioWebBackend({deviceRate, 2});
    };
    o.core.limiterEnabled = true;
    return o;
}

template <typename T>
void expectError(const WebAudioResult<T>& result, Name name, const std::string& message) {
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().name, name) << result.error().message;
    EXPECT_EQ(result.error().message, message);
}

// A 16-bit mono RIFF WAVE of the given samples.
std::vector<std::byte> wave(const std::vector<std::int16_t>& samples, std::uint32_t rate = 48000) {
    std::vector<std::uint8_t> b;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { b.push_back(static_cast<std::uint8_t>(v)); b.push_back(static_cast<std::uint8_t>(v >> 8)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i])); };
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    tag("RIFF"); u32(36 + dataSize); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    tag("data"); u32(dataSize);
    for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
    std::vector<std::byte> out(b.size());
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

TEST(WebAudioSession, ContextRatesAreWholeHzWithinTheEngineRange) {
    struct Case {
        double rate;
        bool accepted;
    };
    const Case cases[] = {{3000, true}, {384000, true}, {2999, false}, {384001, false}, {44100.5, false},
                          {std::numeric_limits<double>::quiet_NaN(), false},
                          {std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases) {
        WebAudioSession session(options(c.rate));
        auto created = session.createContext({c.rate});
        if (c.accepted) {
            EXPECT_TRUE(created.has_value()) << c.rate;
        } else {
            expectError(created, Name::NotSupportedError,
                        "AudioContext sampleRate must be a whole number of Hz between 3000 and 384000");
        }
        session.teardown();
        // The rate check comes before the closed-session check.
        if (!c.accepted) {
            expectError(session.createContext({c.rate}), Name::NotSupportedError,
                        "AudioContext sampleRate must be a whole number of Hz between 3000 and 384000");
        }
    }
}

TEST(WebAudioSession, OneOpenContextAtATimeAndANewOneAfterClose) {
    WebAudioSession session(options());
    ASSERT_TRUE(session.createContext({}).has_value());
    const auto gain = session.createGain();
    ASSERT_TRUE(gain.has_value());
    expectError(session.createContext({}), Name::NotSupportedError,
                "A realm supports a single AudioContext in the RQM L5 audio profile");
    session.closeContext();
    EXPECT_EQ(session.state(), 2);
    // Libraries re-create their context after closing it; ids keep counting, so the old context's
    // ids name nothing in the new one.
    ASSERT_TRUE(session.createContext({}).has_value());
    EXPECT_EQ(session.state(), 0);
    expectError(session.gainValue(*gain), Name::InvalidStateError,
                "The audio node has been disconnected or belongs to another AudioContext");
    const auto next = session.createGain();
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, *gain);
}

TEST(WebAudioSession, DeviceFailuresLeaveRoomForAnotherTry) {
    bool refuse = true;
    WebAudioSessionOptions o;
    o.backendFactory = [&refuse](const WebAudioContextOptions& c) -> std::unique_ptr<audio::web::AudioWebBackend> {
        if (refuse) {
            return nullptr;
        }
        (void)c;
        return audio::web::makeNullAudioWebBackend({48000, 2});
    };
    WebAudioSession session(std::move(o));
    expectError(session.createContext({}), Name::NotSupportedError, "The audio device could not be opened");
    refuse = false;
    expectError(session.createContext({22050.0}), Name::NotSupportedError, "The audio device could not run at 22050 Hz");
    EXPECT_FALSE(session.contextCreated());
    ASSERT_TRUE(session.createContext({}).has_value());
    EXPECT_EQ(*session.sampleRate(), 48000.0);
}

TEST(WebAudioSession, OfflineShapesAndRestoredOptions) {
    struct Case {
        double channels;
        double length;
    };
    for (const Case& c : {Case{0, 4}, Case{3, 4}, Case{1.5, 4}, Case{1, 0}, Case{1, 4294967296.0}}) {
        WebAudioSession session(options());
        expectError(session.createOfflineContext(c.channels, c.length, 48000), Name::NotSupportedError,
                    "OfflineAudioContext requires 1 or 2 channels and a positive 32-bit length");
    }
    WebAudioSession session(options(44100));
    expectError(session.createOfflineContext(2, 4, 1000), Name::NotSupportedError,
                "AudioContext sampleRate must be a whole number of Hz between 3000 and 384000");
    ASSERT_TRUE(session.createOfflineContext(1, 4, 8000).has_value());
    EXPECT_EQ(session.core()->channels(), 1u);
    EXPECT_EQ(*session.sampleRate(), 8000.0);
    // The next context comes from the session's own factory again.
    session.closeContext();
    ASSERT_TRUE(session.createContext({}).has_value());
    EXPECT_EQ(*session.sampleRate(), 44100.0);
    EXPECT_EQ(session.core()->channels(), 2u);
}

TEST(WebAudioSession, OfflineRenderSplitsTheInterleavedChannels) {
    WebAudioSession session(options());
    ASSERT_TRUE(session.createOfflineContext(2, 4, 8000).has_value());
    const auto buffer = session.createBuffer(2, 4, 8000);
    ASSERT_TRUE(buffer.has_value());
    const std::vector<float> left{0.125f, 0.25f, 0.375f, 0.5f};
    const std::vector<float> right{-0.5f, -0.25f, 0.0f, 0.75f};
    ASSERT_TRUE(session.copyToChannel(*buffer, 0, left).has_value());
    ASSERT_TRUE(session.copyToChannel(*buffer, 1, right).has_value());
    const auto source = session.createBufferSource();
    ASSERT_TRUE(session.sourceSetBuffer(*source, *buffer).has_value());
    ASSERT_TRUE(session.connect(*source, 0).has_value());
    ASSERT_TRUE(session.sourceStart(*source, 0, 0, std::nullopt).has_value());
    const auto render = session.renderOffline();
    ASSERT_TRUE(render.has_value()) << render.error().message;
    EXPECT_EQ(render->channels, 2u);
    EXPECT_EQ(render->length, 4u);
    EXPECT_EQ(render->sampleRate, 8000.0);
    EXPECT_EQ(*session.readBufferChannel(render->bufferId, 0), left);
    EXPECT_EQ(*session.readBufferChannel(render->bufferId, 1), right);
    expectError(session.renderOffline(), Name::InvalidStateError, "Offline rendering can only start once");

    WebAudioSession realtime(options());
    ASSERT_TRUE(realtime.createContext({}).has_value());
    expectError(realtime.renderOffline(), Name::InvalidStateError, "Offline rendering can only start once");
}

TEST(WebAudioSession, ChannelViewsAreChargedOnceAndReturnedWithTheirBuffer) {
    WebAudioSession session(options());
    ASSERT_TRUE(session.createContext({}).has_value());
    const auto budget = session.core()->budget();
    const auto buffer = session.createBuffer(2, 1000, 48000);
    ASSERT_TRUE(buffer.has_value());
    const std::uint64_t afterCreate = budget->used();
    ASSERT_TRUE(session.readBufferChannel(*buffer, 0).has_value());
    ASSERT_TRUE(session.readBufferChannel(*buffer, 0).has_value());
    EXPECT_EQ(budget->used(), afterCreate + 4000);
    expectError(session.readBufferChannel(*buffer, 2), Name::RangeError, "The channel index is out of range");
    expectError(session.readBufferChannel(*buffer + 100, 0), Name::InvalidStateError,
                "The AudioBuffer belongs to another AudioContext");
    // A buffer per sound (as zzfx makes them) must not leave its view charged once released.
    ASSERT_TRUE(session.releaseBuffer(*buffer).has_value());
    EXPECT_EQ(budget->used(), 0u);
}

TEST(WebAudioSession, EndedEventsAreReportedOnceAndDisposedSourcesLiveUntilThen) {
    WebAudioSession session(options());
    EXPECT_TRUE(session.drainEndedEvents().empty());
    ASSERT_TRUE(session.createOfflineContext(1, 512, 8000).has_value());
    const auto buffer = session.createBuffer(1, 16, 8000);
    const auto played = session.createBufferSource();
    const auto disposed = session.createBufferSource();
    for (GuestId s : {*played, *disposed}) {
        ASSERT_TRUE(session.sourceSetBuffer(s, *buffer).has_value());
        ASSERT_TRUE(session.connect(s, 0).has_value());
        ASSERT_TRUE(session.sourceStart(s, 0, 0, std::nullopt).has_value());
    }
    ASSERT_TRUE(session.disconnect(*disposed, true).has_value());
    EXPECT_EQ(session.liveNodeRecordCount(), 2u);
    expectError(session.parameterValue(*disposed, AudioParamKind::playbackRate), Name::InvalidStateError,
                "The audio node has been disconnected");
    EXPECT_TRUE(session.disconnect(*disposed, true).has_value());
    ASSERT_TRUE(session.renderOffline().has_value());
    const auto events = session.drainEndedEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_TRUE(e.guestId == *played || e.guestId == *disposed);
    }
    EXPECT_TRUE(session.drainEndedEvents().empty());
    // The disposed source's record went with its event; the played one stays until released.
    EXPECT_EQ(session.liveNodeRecordCount(), 1u);
    ASSERT_TRUE(session.disconnect(*played, true).has_value());
    EXPECT_EQ(session.liveNodeRecordCount(), 0u);
}

TEST(WebAudioSession, LookupsCheckKindAndDestination) {
    WebAudioSession session(options());
    ASSERT_TRUE(session.createContext({}).has_value());
    const auto gain = session.createGain();
    const auto osc = session.createOscillator();
    ASSERT_TRUE(session.connect(*gain, 0).has_value());
    expectError(session.connect(0, *gain), Name::InvalidStateError,
                "The audio node has been disconnected or belongs to another AudioContext");
    for (bool release : {false, true}) {
        expectError(session.disconnect(0, release), Name::NotSupportedError,
                    "The AudioDestinationNode cannot be disconnected");
    }
    EXPECT_TRUE(session.disconnect(9999, true).has_value());
    expectError(session.gainValue(*osc), Name::InvalidStateError, "The audio node is of the wrong type");
    expectError(session.sourceStart(*gain, 0, 0, std::nullopt), Name::InvalidStateError,
                "The audio node is of the wrong type");
    expectError(session.sourceStop(*osc), Name::InvalidStateError, "The source has not been started");
    expectError(session.sourceSetBuffer(*osc, 0), Name::InvalidStateError,
                "The AudioBuffer belongs to another AudioContext");
    expectError(session.waveShaperSetCurve(*session.createWaveShaper(), std::vector<float>{1.0f}),
                Name::InvalidStateError, "A waveshaping curve needs at least two samples");
    const auto convolver = session.createConvolver();
    for (std::uint32_t count : {0u, 3u}) {
        expectError(session.convolverSetChannels(*convolver, count, false, false), Name::NotSupportedError,
                    "ConvolverNode channelCount must be 1 or 2");
    }
    EXPECT_TRUE(session.convolverSetBuffer(*convolver, 0, true).has_value());
    const auto threeChannels = session.createBuffer(3, 8, 48000);
    const auto otherRate = session.createBuffer(1, 8, 48001);
    for (GuestId impulse : {*threeChannels, *otherRate}) {
        expectError(session.convolverSetBuffer(*convolver, impulse, true), Name::NotSupportedError,
                    "ConvolverNode requires 1, 2 or 4 impulse channels at the context sample rate");
    }
    ASSERT_TRUE(session.createListener().has_value());
    expectError(session.createListener(), Name::InvalidStateError, "The AudioContext already names its AudioListener");
    expectError(session.createGain(*gain), Name::InvalidStateError, "The requested audio handle is already in use");
    expectError(session.createGain(0u), Name::InvalidStateError, "The requested audio handle is already in use");
}

TEST(WebAudioSession, CreateBufferChecksItsCountsFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    WebAudioSession session(options());
    struct Case {
        double channels;
        double length;
    };
    for (const Case& c : {Case{0, 1}, Case{9, 1}, Case{2, 1.5}, Case{2, -1}, Case{nan, 1}, Case{2, 17179869185.0}}) {
        expectError(session.createBuffer(c.channels, c.length, 44100), Name::RangeError,
                    "createBuffer requires an integral channel count and length within the RQM L5 audio profile's bounds");
    }
    // Within the bounds the session asks for a context next.
    expectError(session.createBuffer(1, 0, 44100), Name::InvalidStateError,
                "No AudioContext has been constructed in this realm");
}

TEST(WebAudioSession, GuestIdsNarrowAndMint) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double ok : {0.0, -0.0, 4294967295.0}) {
        EXPECT_TRUE(WebAudioSession::narrowGuestId(ok, "x").has_value()) << ok;
    }
    for (double bad : {-1.0, 0.5, 4294967296.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        expectError(WebAudioSession::narrowGuestId(bad, "The node handle"), Name::TypeError,
                    "The node handle must be an audio handle");
    }
    WebAudioSession session(options());
    ASSERT_TRUE(session.createContext({}).has_value());
    EXPECT_EQ(*session.createGain(), 1u);
    ASSERT_TRUE(session.createGain(3u).has_value());
    EXPECT_EQ(*session.createGain(), 2u);
    EXPECT_EQ(*session.createGain(), 4u);
}

TEST(WebAudioSession, EngineErrorsMapToScriptNames) {
    using S = audio::web::CoreStatus;
    const std::pair<int, Name> cases[] = {
        {0, Name::Error}, {1, Name::InvalidStateError}, {2, Name::InvalidStateError}, {3, Name::NotSupportedError},
        {4, Name::RangeError}, {5, Name::QuotaExceededError}, {6, Name::QuotaExceededError},
        {7, Name::QuotaExceededError}, {8, Name::NotSupportedError}, {9, Name::NotSupportedError},
        {10, Name::NotSupportedError}, {11, Name::NotSupportedError}, {12, Name::EncodingError},
        {13, Name::InvalidStateError}, {14, Name::AbortError}, {15, Name::Error}};
    for (const auto& [status, name] : cases) {
        const WebAudioError e = mapCoreError({static_cast<S>(status), "engine text"});
        EXPECT_EQ(e.name, name) << status;
        EXPECT_EQ(e.message, "engine text");
    }
}

TEST(WebAudioSession, TornDownOperationsFailByTheirFirstCheck) {
    WebAudioSession session(options());
    ASSERT_TRUE(session.createContext({}).has_value());
    const auto gain = session.createGain();
    session.closeContext();
    expectError(session.createGain(), Name::InvalidStateError, "The AudioContext is closed");
    EXPECT_TRUE(session.currentTime().has_value());
    session.teardown();
    session.teardown();
    EXPECT_EQ(session.state(), 0);
    expectError(session.currentTime(), Name::InvalidStateError, "No AudioContext has been constructed in this realm");
    expectError(session.gainSetValue(*gain, 1), Name::InvalidStateError,
                "The audio node has been disconnected or belongs to another AudioContext");
    expectError(session.parameterSetValue(*gain, AudioParamKind::gain, 1), Name::InvalidStateError,
                "The audio session is closed");
}

// Completions come in the order decodes end; the tests read them by request.
std::vector<WebAudioDecodeCompletion> byRequest(std::vector<WebAudioDecodeCompletion> completions) {
    std::stable_sort(completions.begin(), completions.end(),
                     [](const auto& a, const auto& b) { return a.requestId < b.requestId; });
    return completions;
}

TEST(WebAudioDecodeQueue, DecodesOffTheRealmThreadAndCompletesEachRequest) {
    ReadySignal ready;
    auto o = options();
    o.onDecodeReady = [&ready] { ready.notify(); };
    WebAudioSession session(std::move(o));
    ASSERT_TRUE(session.createContext({}).has_value());
    const auto good = wave({0, 16384, -16384, 8192});
    const auto first = session.submitDecode(good);
    const auto second = session.submitDecode({});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);
    ASSERT_TRUE(ready.waitFor(2));
    const auto completions = byRequest(session.drainDecodeCompletions());
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].requestId, 1u);
    ASSERT_TRUE(completions[0].result.has_value());
    EXPECT_EQ(completions[0].result->frames, 4u);
    EXPECT_EQ(completions[0].result->channels, 1u);
    // The queue hands the engine's decode of the bytes to the buffer unchanged.
    const auto direct = audio::web::decodeEncodedAudio(
        std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()), 1 << 20, nullptr, 48000);
    EXPECT_EQ(*session.readBufferChannel(completions[0].result->bufferId, 0), direct->samples);
    ASSERT_FALSE(completions[1].result.has_value());
    EXPECT_EQ(completions[1].result.error().name, Name::EncodingError);
    EXPECT_EQ(completions[1].result.error().message, "The encoded audio buffer is empty");
    EXPECT_EQ(session.pendingDecodeCount(), 0u);
}

TEST(WebAudioDecodeQueue, LimitsBudgetAndHostFaults) {
    ReadySignal ready;
    std::mutex gate;
    std::unique_lock hold(gate);
    auto o = options();
    o.core.memoryBudgetBytes = 1 << 20;
    o.onDecodeReady = [&ready] { ready.notify(); };
    // Blocks until the test lets it go, so submissions stay in flight; then fails as a host fault.
    o.decoder = [&gate](std::span<const std::byte> bytes, std::uint64_t, const std::atomic<bool>*)
        -> audio::web::DecodeResult {
        const std::lock_guard wait(gate);
        if (bytes.size() == 1) {
            throw std::runtime_error("decoder broke");
        }
        throw 7;
    };
    WebAudioSession session(std::move(o));
    ASSERT_TRUE(session.createContext({}).has_value());
    const std::vector<std::byte> one(1), two(2);
    ASSERT_TRUE(session.submitDecode(one).has_value());
    ASSERT_TRUE(session.submitDecode(two).has_value());
    expectError(session.submitDecode(std::vector<std::byte>(2 << 20)), Name::QuotaExceededError,
                "The realm's audio buffer budget cannot hold the encoded bytes");
    const auto third = session.submitDecode(two);
    EXPECT_EQ(*third, 3u);
    EXPECT_TRUE(session.cancelDecode(*third));
    EXPECT_FALSE(session.cancelDecode(*third));
    hold.unlock();
    ASSERT_TRUE(ready.waitFor(4)); // the cancel and three decodes
    const auto completions = byRequest(session.drainDecodeCompletions());
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[2].requestId, 3u);
    EXPECT_EQ(completions[2].result.error().name, Name::AbortError);
    EXPECT_EQ(completions[0].result.error().message, "decoder broke");
    EXPECT_TRUE(completions[0].hostFault);
    EXPECT_EQ(completions[1].result.error().message, "The audio decoder failed");
    EXPECT_EQ(completions[1].result.error().name, Name::EncodingError);
    EXPECT_EQ(session.core()->budget()->used(), 0u);
}

// A decode that takes long holds back no other: the second request ends while the first still
// runs (the first waits for it, and gives up after 20 s if it never comes).
TEST(WebAudioDecodeQueue, ALongDecodeDoesNotHoldBackTheNextOne) {
    if (std::thread::hardware_concurrency() < 3) {
        GTEST_SKIP() << "one decode thread on this machine";
    }
    ReadySignal ready;
    std::promise<void> secondDone;
    std::shared_future<void> second = secondDone.get_future().share();
    auto o = options();
    o.onDecodeReady = [&ready] { ready.notify(); };
    o.decoder = [&](std::span<const std::byte> bytes, std::uint64_t, const std::atomic<bool>*)
        -> audio::web::DecodeResult {
        if (bytes.size() == 2) {
            secondDone.set_value();
            return os::Unexpected(audio::web::DecodeError{1, "second"});
        }
        const bool overtaken = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return os::Unexpected(audio::web::DecodeError{1, overtaken ? "overtaken" : "alone"});
    };
    WebAudioSession session(std::move(o));
    ASSERT_TRUE(session.createContext({}).has_value());
    ASSERT_TRUE(session.submitDecode(std::vector<std::byte>(1)).has_value());
    ASSERT_TRUE(session.submitDecode(std::vector<std::byte>(2)).has_value());
    ASSERT_TRUE(ready.waitFor(2));
    const auto completions = session.drainDecodeCompletions();
    ASSERT_EQ(completions.size(), 2u);
    // Which of the two reached the queue first is a race; what the first decode saw is not.
    const auto& first = completions[0].requestId == 1u ? completions[0] : completions[1];
    EXPECT_EQ(first.requestId, 1u);
    EXPECT_EQ(first.result.error().message, "overtaken");
}

TEST(WebAudioDecodeQueue, CloseAbortsPendingDecodesOnce) {
    ReadySignal ready;
    std::mutex gate;
    std::unique_lock hold(gate);
    auto o = options();
    o.onDecodeReady = [&ready] { ready.notify(); };
    o.decoder = [&gate](std::span<const std::byte>, std::uint64_t, const std::atomic<bool>* cancel)
        -> audio::web::DecodeResult {
        const std::lock_guard wait(gate);
        return os::Unexpected(audio::web::DecodeError{static_cast<std::uint8_t>(cancel->load() ? 3 : 1), "x"});
    };
    WebAudioSession session(std::move(o));
    ASSERT_TRUE(session.createContext({}).has_value());
    const std::vector<std::byte> bytes(8);
    ASSERT_TRUE(session.submitDecode(bytes).has_value());
    ASSERT_TRUE(session.submitDecode(bytes).has_value());
    hold.unlock();
    session.closeContext();
    const int afterClose = ready.calls;
    const auto completions = session.drainDecodeCompletions();
    ASSERT_EQ(completions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(completions[i].requestId, i + 1);
        expectError(completions[i].result, Name::AbortError, "decodeAudioData was aborted because the AudioContext closed");
    }
    EXPECT_GE(afterClose, 1);
    EXPECT_EQ(session.pendingDecodeCount(), 0u);
}

// A closed context still decodes: the samples come back for the script to keep, at the rate the
// context had, and no engine buffer is made for them.
TEST(WebAudioDecodeQueue, ClosedContextDecodesIntoSamples) {
    ReadySignal ready;
    auto o = options();
    o.onDecodeReady = [&ready] { ready.notify(); };
    o.decoder = [](std::span<const std::byte> bytes, std::uint64_t,
                   const std::atomic<bool>*) -> audio::web::DecodeResult {
        audio::web::DecodedAudio audio;
        audio.channels = 2;
        audio.frames = bytes.size();
        audio.sampleRate = 44100.0;
        for (std::size_t i = 0; i < 2 * bytes.size(); ++i) {
            audio.samples.push_back(static_cast<float>(i));
        }
        return audio;
    };
    WebAudioSession session(std::move(o));
    ASSERT_TRUE(session.createContext({}).has_value());
    session.closeContext();
    const auto id = session.submitDecode(std::vector<std::byte>(3));
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(ready.waitFor(1));
    const auto completions = session.drainDecodeCompletions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].requestId, *id);
    ASSERT_TRUE(completions[0].result.has_value());
    const WebAudioDecodedBuffer& decoded = *completions[0].result;
    EXPECT_EQ(decoded.bufferId, 0u);
    EXPECT_EQ(decoded.channels, 2u);
    EXPECT_EQ(decoded.frames, 3u);
    ASSERT_TRUE(decoded.samples);
    EXPECT_EQ(*decoded.samples, (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(session.pendingDecodeCount(), 0u);
    EXPECT_EQ(session.liveNodeRecordCount(), 0u);
}

} // namespace
} // namespace tovarin::web_audio
