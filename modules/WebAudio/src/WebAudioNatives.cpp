/*
 * Installs the native functions through which script drives WebAudioSession objects, as properties
 * of a bootstrap object. Each call is routed first: route points state->session at the selected
 * context's session or at the owner of the id in argument 0. The body then checks its arguments,
 * calls the session and turns a failed result into a script error. The natives share one
 * BindingState, held weakly, which also keeps the pending decode and resume promises. open and use
 * decide which session is selected, and so where later context-level natives such as create and
 * createGain act.
 */
#include "BindingState.h"

#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovarin::web_audio {

namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;
using Weak = std::weak_ptr<BindingState>;

// Accepts only values that already are numbers and never converts, so a string such as "1" is a
// TypeError. NaN and infinities pass, because they are numbers too; callers that need a range must
// check it themselves.
double requiredNumber(const CallFrame& frame, std::size_t index, std::string_view label) {
    if (index >= frame.size() || frame.argument(index).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, std::string(label) + " must be a number");
    }
    return frame.argument(index).number();
}

// Reads a whole number from 0 to maximum inclusive and casts it to E. With maximum 3, the values
// 0, 1, 2 and 3 pass, while 4, -1, 1.5 and NaN raise a RangeError. The maximum is the last valid
// value and not the count, so it has to be raised when the enum grows.
template <typename E>
E requiredEnum(const CallFrame& frame, std::size_t index, unsigned maximum) {
    const double value = requiredNumber(frame, index, "The enum value");
    if (!std::isfinite(value) || value < 0.0 || value > maximum || value != std::floor(value)) {
        throw NativeError(NativeErrorKind::RangeError, "The audio enum value is out of range");
    }
    return static_cast<E>(static_cast<unsigned>(value));
}

// Narrows a script number to a GuestId and throws with the given label when that fails. It also
// serves other small unsigned arguments, such as channel indexes, channel counts and the
// oversample factor.
GuestId requiredId(const CallFrame& frame, std::size_t index, std::string_view label) {
    auto id = WebAudioSession::narrowGuestId(requiredNumber(frame, index, label), label);
    if (!id) {
        throwError(id.error());
    }
    return *id;
}

// Flags arrive as numbers, so a real script boolean is refused with a TypeError. 0 and -0 are
// false, and everything else, NaN included, is true.
bool flag(const CallFrame& frame, std::size_t index, std::string_view label) {
    const double value = requiredNumber(frame, index, label);
    return value != 0.0 || std::isnan(value);
}

// The bridge from session results to script: an error is raised through throwError, and a value is
// moved out. For a void result only the error check remains.
template <typename T>
T unwrap(WebAudioResult<T> result) {
    if (!result) {
        throwError(result.error());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// A typed-array view of 4-byte elements, read as floats in place.
std::span<const float> floatView(const CallFrame& frame, std::size_t index, const char* message) {
    if (index >= frame.size()) {
        throw NativeError(NativeErrorKind::TypeError, message);
    }
    // The bytes are borrowed from the script's array, so the span returned below is only good
    // while that memory stays attached and in place. Callers use it within the same native call
    // and do not store it.
    const js_runtime::BorrowedBytes bytes = frame.argument(index).borrowBytes();
    if (bytes.isArrayBuffer || bytes.elementSize != 4 || bytes.byteLength % 4 != 0) {
        throw NativeError(NativeErrorKind::TypeError, message);
    }
    // The span counts elements, not bytes: a view of 4096 bytes gives 1024 floats.
    return {reinterpret_cast<const float*>(bytes.data), static_cast<std::size_t>(bytes.byteLength / 4)};
}

// Creates the function and stores it on the bootstrap object under its own name. With promise set
// it is made by createPromiseFunction, which resume and decodeAudioData use. length is the
// argument count declared to script; each body still checks its own arguments.
void define(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap, const char* name, std::size_t length,
            std::function<NativeValue(const CallFrame&)> callable, bool promise = false) {
    auto function = promise ? realm.createPromiseFunction(name, length, std::move(callable))
                            : realm.createFunction(name, length, std::move(callable));
    realm.setProperty(bootstrap, name, function);
}

using Kind = audio::web::AudioParamKind;

// Natives that act on a context rather than on a node or buffer: they work on the session of the
// context the script addressed last (`use`). The others work on the session their first argument's
// node or buffer belongs to.
bool contextLevel(std::string_view name) {
    // A new context-level native has to be listed here. Otherwise a numeric first argument is
    // taken for a node or buffer id: create(44100) would be routed to the owner of id 44100, and
    // createBuffer(2, ...) to the owner of id 2, instead of to the selected context.
    static constexpr std::string_view kNames[] = {
        "create", "state", "currentTime", "sampleRate", "baseLatency", "outputLatency", "resume", "suspend", "close", "createBuffer",
        "decodeAudioData", "createListener", "createMediaElementSource", "createOscillator", "createBiquadFilter",
        "createDynamicsCompressor", "createWaveShaper", "createConvolver", "createGain", "createStereoPanner",
        "createPanner", "createBufferSource", "setEndedDispatcher", "reportNodeMemory", "nodeTag"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Runs before every native body and sets state->session for that one call. If the state is already
// gone it does nothing, and the body makes its own check.
void route(const Weak& weak, const CallFrame& frame, bool byObject) {
    auto state = weak.lock();
    if (!state) {
        return;
    }
    // The selected session is assigned on every call, so the target of an earlier call cannot leak
    // into this one.
    state->session = state->selected;
    if (byObject && frame.size() > 0 && frame.argument(0).kind() == ValueKind::Number) {
        const double value = frame.argument(0).number();
        // Only whole numbers from 1 to 4294967295 can be ids, so the cast is well defined and NaN
        // fails the comparison. Id 0, fractions and negative numbers keep the selected session,
        // and the body then reports any bad argument itself.
        if (value >= 1.0 && value <= 4294967295.0 && value == std::trunc(value)) {
            state->session = state->owner(static_cast<GuestId>(value));
        }
    }
}

} // namespace

// Called with the realm that owns the functions. Each lambda captures the state only weakly, so
// the functions left on the bootstrap object do not keep the audio state alive.
void installNatives(js_runtime::Realm& realm, const Weak& weak, const js_runtime::ValueHandle& bootstrap) {
    // Wraps a body so that routing happens before it runs. The choice between context and object
    // routing is made once from the name, at installation, and captured by value because the
    // lambda outlives this function.
    auto def = [&](const char* name, std::size_t length, auto body) {
        const bool byObject = !contextLevel(name);
        define(realm, bootstrap, name, length, [weak, body, byObject](const CallFrame& frame) -> NativeValue {
            route(weak, frame, byObject);
            return body(frame, weak);
        });
    };
    // Natives that take no argument and create a node.
    auto creator = [&](const char* name, WebAudioResult<GuestId> (WebAudioSession::*create)(std::optional<GuestId>)) {
        // The ids are always minted by the session, as no requested id is passed. The body tries
        // once and, only when the node quota is exhausted, runs a collection and tries a second
        // time.
        def(name, 0, [create](const CallFrame& frame, const Weak& w) -> NativeValue {
            auto state = requiredState(w);
            // The reference keeps both attempts on the same session, whatever happens to
            // state->session while the collection runs.
            WebAudioSession& session = *state->session;
            auto id = (session.*create)(std::nullopt);
            // Nodes the script dropped and the collector has not yet found may still fill the table.
            if (!id && id.error().name == WebAudioErrorName::QuotaExceededError &&
                state->collectForNodeRoom(*frame.realm())) {
                id = (session.*create)(std::nullopt);
                // Counts retries in a row that a collection did not help, and goes back to 0 once
                // one succeeds. Two failed retries give 2, and a third that finds room resets the
                // count. A first attempt that succeeds leaves it unchanged.
                state->fruitlessCollections = id ? 0 : state->fruitlessCollections + 1;
            }
            return static_cast<double>(unwrap(std::move(id)));
        });
    };

    // A new AudioContext: a session of its own unless one waits unused; answers the context's key.
    def("open", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        auto state = requiredState(w);
        std::uint64_t key = 0;
        // The key is filled in by openContextSession, and a null session means that the limit of
        // open contexts has been reached. The new session becomes the selected one, so create can
        // follow directly without a call to use.
        WebAudioSession* session = state->openContextSession(key);
        if (session == nullptr) {
            throw NativeError(NativeErrorKind::NotSupportedError,
                              "A realm can have at most " + std::to_string(kMaxContextSessions) +
                                  " AudioContexts open at once");
        }
        state->selected = session;
        return static_cast<double>(key);
    });
    // Selects the session that later context-level natives work on. Once the state is gone or no
    // longer open it returns quietly instead of throwing.
    def("use", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        auto state = w.lock();
        if (!state || !state->open) {
            return {};
        }
        const double key = requiredNumber(frame, 0, "The AudioContext key");
        // Cleared before the search, so a key that matches no session leaves nothing selected
        // instead of keeping the previous context.
        state->selected = nullptr;
        for (const ContextSession& c : state->sessions) {
            // Keys reach script as doubles, so the stored key is converted the same way for the
            // comparison.
            if (static_cast<double>(c.key) == key) {
                state->selected = c.session.get();
            }
        }
        return {};
    });
    def("create", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        WebAudioContextOptions options;
        // A missing or undefined sample rate keeps the default in WebAudioContextOptions. Anything
        // else, null included, has to be a number.
        if (frame.size() > 0 && frame.argument(0).kind() != ValueKind::Undefined) {
            options.sampleRate = requiredNumber(frame, 0, "sampleRate");
        }
        auto state = requiredState(w);
        unwrap(state->session->createContext(options));
        return {};
    });
    def("state", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        auto state = requiredState(w);
        const std::uint8_t s = state->session->state();
        // Every value other than 1 and 2 reads as "suspended", so a state added to the session
        // later would show up under that name until it is handled here.
        return s == 1 ? "running" : s == 2 ? "closed" : "suspended";
    });
    def("currentTime", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        return unwrap(requiredState(w)->session->currentTime());
    });
    def("sampleRate", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        return unwrap(requiredState(w)->session->sampleRate());
    });
    def("baseLatency", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        return unwrap(requiredState(w)->session->baseLatency());
    });
    def("outputLatency", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        return unwrap(requiredState(w)->session->outputLatency());
    });
    // Defined directly, not through def, because it must be a promise function; it therefore has
    // to call route itself. The false argument picks the selected session.
    define(realm, bootstrap, "resume", 0, [weak](const CallFrame& frame) -> NativeValue {
        route(weak, frame, false);
        auto state = requiredState(weak);
        const WebAudioResumeStart start = unwrap(state->session->beginResume());
        // Nothing to wait for: the call completes at once with undefined and leaves no entry in
        // pendingResumes.
        if (!start.pending) {
            return {};
        }
        // Repeated calls during one resume attempt share a promise. If script calls resume() twice
        // while attempt 4 is pending, the second call finds the entry for session and attempt and
        // returns the same promise. The session is part of the match because attempt numbers alone
        // do not say which context they belong to.
        for (const auto& entry : state->pendingResumes) {
            if (entry.session == state->session && entry.attempt == start.attempt) {
                return entry.promise;
            }
        }
        auto promise = frame.realm()->createPromise();
        // The resolver is stored next to the promise so that the promise can be settled after this
        // call has returned, for instance by the rejection in close.
        state->pendingResumes.push_back({state->session, start.attempt, promise.value, promise.resolver});
        return promise.value;
    }, true);
    def("suspend", 0, [](const CallFrame&, const Weak& w) -> NativeValue {
        unwrap(requiredState(w)->session->suspend());
        return {};
    });
    def("close", 0, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        auto state = requiredState(w);
        js_runtime::Realm& r = *frame.realm();
        state->session->closeContext();
        // Closing settles everything script may still be waiting for on this session: decodes
        // first, then resumes. The session is passed along so that other contexts' promises stay
        // pending. Completions that have already arrived are drained and dropped, since their
        // requests have just been rejected.
        state->rejectPendingDecodes(&r, state->session);
        (void)state->session->drainDecodeCompletions();
        state->rejectPendingResumes(&r, state->session);
        return {};
    });
    def("setEndedDispatcher", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        auto state = requiredState(w);
        if (frame.size() < 1 || frame.argument(0).kind() != ValueKind::Function) {
            throw NativeError(NativeErrorKind::TypeError, "The ended dispatcher must be a function");
        }
        // Rooted so that the function survives garbage collection while only native code refers to
        // it. There is one dispatcher per binding state, shared by its sessions, and a second call
        // replaces the first.
        state->endedDispatcher = frame.argument(0).root();
        return {};
    });
    def("createBuffer", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        // Range and whole-number checks are left to the session, which answers with a RangeError;
        // here the three values only have to be numbers.
        const double channels = requiredNumber(frame, 0, "numberOfChannels");
        const double length = requiredNumber(frame, 1, "length");
        const double rate = requiredNumber(frame, 2, "sampleRate");
        return static_cast<double>(unwrap(requiredState(w)->session->createBuffer(channels, length, rate)));
    });
    def("copyToChannel", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId buffer = requiredId(frame, 0, "The AudioBuffer handle");
        const GuestId channel = requiredId(frame, 1, "The channel index");
        // The samples are read straight from the script's array and handed to the session before
        // this native returns, so the borrowed span does not outlive the call.
        auto samples = floatView(frame, 2, "copyToChannel requires a Float32Array source");
        unwrap(requiredState(w)->session->copyToChannel(buffer, channel, samples));
        return {};
    });
    // Needs a promise function, so like resume it is defined directly and routes itself. The steps
    // run in a fixed order: submit the bytes, record the promise, then detach the buffer.
    define(realm, bootstrap, "decodeAudioData", 1, [weak](const CallFrame& frame) -> NativeValue {
        route(weak, frame, false);
        auto state = requiredState(weak);
        if (frame.size() < 1) {
            throw NativeError(NativeErrorKind::TypeError, "decodeAudioData requires an ArrayBuffer");
        }
        const js_runtime::BorrowedBytes bytes = frame.argument(0).borrowBytes();
        // Views are refused because the whole ArrayBuffer is detached below, which would also take
        // away bytes outside the view.
        if (!bytes.isArrayBuffer) {
            throw NativeError(NativeErrorKind::TypeError, "decodeAudioData requires an ArrayBuffer, not a view");
        }
        // Submission comes before the detach, because the bytes are borrowed from the buffer that
        // is about to lose them. If the session refuses, unwrap throws here and script keeps its
        // buffer intact.
        const std::uint64_t id = unwrap(state->session->submitDecode(
            std::span(reinterpret_cast<const std::byte*>(bytes.data), static_cast<std::size_t>(bytes.byteLength))));
        try {
            js_runtime::Realm& r = *frame.realm();
            auto promise = r.createPromise();
            // The request is stored under the decode id together with its session, which lets
            // close reject just the decodes of the context being closed.
            state->pendingDecodes.emplace(id, PendingDecodeRequest{state->session, promise.resolver});
            r.detachArrayBuffer(frame.argument(0).root());
            return promise.value;
        } catch (...) {
            // Undoes a submission that could not be completed, so that no decode runs on without a
            // promise to settle. Erasing is harmless if the failure came before the entry was
            // added, and the original exception is passed on.
            state->pendingDecodes.erase(id);
            (void)state->session->cancelDecode(id);
            throw;
        }
    }, true);
    def("releaseBuffer", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId buffer = requiredId(frame, 0, "The AudioBuffer handle");
        unwrap(requiredState(w)->session->releaseBuffer(buffer));
        return {};
    });
    creator("createMediaElementSource", &WebAudioSession::createMediaElementSource);
    creator("createOscillator", &WebAudioSession::createOscillator);
    creator("createBiquadFilter", &WebAudioSession::createBiquadFilter);
    creator("createDynamicsCompressor", &WebAudioSession::createDynamicsCompressor);
    creator("createWaveShaper", &WebAudioSession::createWaveShaper);
    def("waveShaperSetChannels", 4, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The waveshaper handle");
        // Count and mode are not ids but use the same narrowing to an unsigned integer. Whether
        // the values make sense for a wave shaper is decided further down.
        const GuestId count = requiredId(frame, 1, "channelCount");
        const GuestId mode = requiredId(frame, 2, "channelCountMode");
        const bool discrete = flag(frame, 3, "discrete");
        unwrap(requiredState(w)->session->waveShaperSetChannels(node, count, mode, discrete));
        return {};
    });
    def("waveShaperSetCurve", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The waveshaper handle");
        auto curve = floatView(frame, 1, "A curve requires a Float32Array");
        unwrap(requiredState(w)->session->waveShaperSetCurve(node, curve));
        return {};
    });
    def("waveShaperSetOversample", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The waveshaper handle");
        const GuestId factor = requiredId(frame, 1, "oversample");
        unwrap(requiredState(w)->session->waveShaperSetOversample(node, factor));
        return {};
    });
    creator("createConvolver", &WebAudioSession::createConvolver);
    def("convolverSetBuffer", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The convolver handle");
        // A handle of 0 asks the session to set no impulse buffer, so the checks on channels and
        // sample rate apply only to other values.
        const GuestId buffer = requiredId(frame, 1, "The impulse buffer handle");
        const bool normalize = flag(frame, 2, "normalize");
        unwrap(requiredState(w)->session->convolverSetBuffer(node, buffer, normalize));
        return {};
    });
    def("convolverSetChannels", 4, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The convolver handle");
        const GuestId count = requiredId(frame, 1, "channelCount");
        const bool explicitMode = flag(frame, 2, "explicitMode");
        const bool discrete = flag(frame, 3, "discrete");
        unwrap(requiredState(w)->session->convolverSetChannels(node, count, explicitMode, discrete));
        return {};
    });
    def("compressorReduction", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The compressor handle");
        return unwrap(requiredState(w)->session->compressorReduction(node));
    });
    def("setOscillatorType", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        // 3 is the highest type number accepted, which makes four oscillator types. The biquad
        // filter below allows 0 to 7, so eight types.
        const auto type = requiredEnum<audio::web::OscillatorType>(frame, 1, 3);
        unwrap(requiredState(w)->session->setOscillatorType(node, type));
        return {};
    });
    def("setBiquadType", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        const auto type = requiredEnum<audio::web::BiquadType>(frame, 1, 7);
        unwrap(requiredState(w)->session->setBiquadType(node, type));
        return {};
    });
    def("parameterValue", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        // The bound of 23 is repeated in each parameter native and in the scheduler helper. If
        // AudioParamKind gains a value, they all have to change together, or some calls will
        // refuse a kind that others accept.
        const Kind kind = requiredEnum<Kind>(frame, 1, 23);
        return unwrap(requiredState(w)->session->parameterValue(node, kind));
    });
    def("parameterSetValue", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        const Kind kind = requiredEnum<Kind>(frame, 1, 23);
        const double value = requiredNumber(frame, 2, "value");
        unwrap(requiredState(w)->session->parameterSetValue(node, kind, value));
        return {};
    });
    def("parameterCancel", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        const Kind kind = requiredEnum<Kind>(frame, 1, 23);
        const double when = requiredNumber(frame, 2, "when");
        unwrap(requiredState(w)->session->parameterCancel(node, kind, when));
        return {};
    });
    using Scheduler = WebAudioResult<void> (WebAudioSession::*)(GuestId, Kind, double, double);
    // Builds the natives that share the shape node, kind, value, time and differ only in the
    // session method, passed as a member pointer. A method with another argument list, such as
    // parameterSetTarget with its time constant, needs its own definition.
    auto scheduler = [&](const char* name, Scheduler op) {
        def(name, 4, [op](const CallFrame& frame, const Weak& w) -> NativeValue {
            const GuestId node = requiredId(frame, 0, "The node handle");
            const Kind kind = requiredEnum<Kind>(frame, 1, 23);
            const double value = requiredNumber(frame, 2, "value");
            const double when = requiredNumber(frame, 3, "when");
            unwrap(((*requiredState(w)->session).*op)(node, kind, value, when));
            return {};
        });
    };
    scheduler("parameterSetValueAtTime", &WebAudioSession::parameterSetValueAtTime);
    scheduler("parameterLinearRamp", &WebAudioSession::parameterLinearRamp);
    scheduler("parameterExponentialRamp", &WebAudioSession::parameterExponentialRamp);
    def("parameterSetValueCurve", 5, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        const Kind kind = requiredEnum<Kind>(frame, 1, 23);
        // The curve is borrowed before the remaining arguments are read. That is fine because
        // requiredNumber runs no script conversion which could detach or change the array in
        // between.
        auto values = floatView(frame, 2, "A curve requires a Float32Array");
        const double start = requiredNumber(frame, 3, "startTime");
        const double duration = requiredNumber(frame, 4, "duration");
        return unwrap(requiredState(w)->session->parameterSetValueCurve(node, kind, values, start, duration));
    });
    def("parameterSetTarget", 5, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        const Kind kind = requiredEnum<Kind>(frame, 1, 23);
        const double value = requiredNumber(frame, 2, "value");
        const double when = requiredNumber(frame, 3, "when");
        const double constant = requiredNumber(frame, 4, "timeConstant");
        unwrap(requiredState(w)->session->parameterSetTarget(node, kind, value, when, constant));
        return {};
    });
    def("frequencyResponse", 4, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The filter handle");
        auto view = floatView(frame, 1, "Frequency response requires Float32Arrays");
        // The input is copied, so the results written at the end cannot disturb it, even if script
        // passes the same array as input and output.
        const std::vector<float> frequencies(view.begin(), view.end());
        auto response = unwrap(requiredState(w)->session->frequencyResponse(node, frequencies));
        const js_runtime::MutableBorrowedBytes magnitude = frame.argument(2).borrowMutableBytes();
        const js_runtime::MutableBorrowedBytes phase = frame.argument(3).borrowMutableBytes();
        const std::uint64_t length = frequencies.size() * 4;
        // Both outputs must have exactly the byte length of the input: 100 frequencies need two
        // views of 400 bytes. A mismatch throws before either array is written, so script never
        // sees one of them filled without the other.
        if (magnitude.isArrayBuffer || phase.isArrayBuffer || magnitude.elementSize != 4 || phase.elementSize != 4 ||
            magnitude.byteLength != length || phase.byteLength != length) {
            throw NativeError(NativeErrorKind::TypeError, "Frequency response requires equally sized Float32Arrays");
        }
        // Empty arrays may come with null data pointers, and memcpy must not be given those even
        // for zero bytes.
        if (length != 0) {
            std::memcpy(magnitude.data, response.magnitude.data(), length);
            std::memcpy(phase.data, response.phase.data(), length);
        }
        return {};
    });
    def("readBufferChannel", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        // The channel is checked before the buffer, so when both arguments are bad the channel
        // error is the one script sees.
        const GuestId channel = requiredId(frame, 1, "The channel index");
        const GuestId buffer = requiredId(frame, 0, "The buffer handle");
        auto state = requiredState(w);
        // The samples are fetched before the output array is examined, so an unknown buffer or
        // channel is reported ahead of a missing or wrongly sized target.
        auto samples = unwrap(state->session->readBufferChannel(buffer, channel));
        if (frame.size() < 3 || frame.argument(2).kind() != ValueKind::Object) {
            throw NativeError(NativeErrorKind::TypeError, "readBufferChannel requires a Float32Array");
        }
        const js_runtime::MutableBorrowedBytes out = frame.argument(2).borrowMutableBytes();
        // The target has to fit the channel exactly: 1000 samples need a view of 4000 bytes. A
        // longer array is refused as well, so no stale values are left behind at its end.
        if (out.isArrayBuffer || out.elementSize != 4 || out.byteLength != samples.size() * 4) {
            throw NativeError(NativeErrorKind::TypeError, "The channel view has the wrong size");
        }
        if (!samples.empty()) {
            std::memcpy(out.data, samples.data(), samples.size() * 4);
        }
        return {};
    });
    creator("createGain", &WebAudioSession::createGain);
    creator("createStereoPanner", &WebAudioSession::createStereoPanner);
    creator("createPanner", &WebAudioSession::createPanner);
    creator("createListener", &WebAudioSession::createListener);
    def("pannerSetAttribute", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The PannerNode handle");
        const auto attribute = requiredEnum<audio::web::PannerAttribute>(frame, 1, 6);
        const double value = requiredNumber(frame, 2, "value");
        unwrap(requiredState(w)->session->pannerSetAttribute(node, attribute, value));
        return {};
    });
    creator("createBufferSource", &WebAudioSession::createBufferSource);
    def("connect", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId from = requiredId(frame, 0, "The source node handle");
        // 0 is the destination of the context. Routing goes by the source node, so both ids are
        // looked up in the session that owns the source.
        const GuestId to = requiredId(frame, 1, "The destination node handle");
        unwrap(requiredState(w)->session->connect(from, to));
        return {};
    });
    def("disconnect", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        // Uses script truthiness, so true, 1 or an object all release the node, unlike the natives
        // that read their switches with flag and insist on a number.
        const bool release = frame.argument(1).toBoolean();
        unwrap(requiredState(w)->session->disconnect(node, release));
        return {};
    });
    def("disconnectOutput", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId from = requiredId(frame, 0, "The source node handle");
        const GuestId to = requiredId(frame, 1, "The destination node handle");
        unwrap(requiredState(w)->session->disconnectOutput(from, to));
        return {};
    });
    def("unreferenced", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The node handle");
        unwrap(requiredState(w)->session->unreferenced(node));
        return {};
    });
    def("sourceSetBuffer", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const GuestId buffer = requiredId(frame, 1, "The AudioBuffer handle");
        unwrap(requiredState(w)->session->sourceSetBuffer(source, buffer));
        return {};
    });
    def("sourceSetPlaybackRate", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const double rate = requiredNumber(frame, 1, "playbackRate");
        unwrap(requiredState(w)->session->sourceSetPlaybackRate(source, rate));
        return {};
    });
    def("sourceSetPlaybackRateAtTime", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const double rate = requiredNumber(frame, 1, "playbackRate");
        const double time = requiredNumber(frame, 2, "The automation time");
        unwrap(requiredState(w)->session->sourceSetPlaybackRateAtTime(source, rate, time));
        return {};
    });
    def("sourceSetLoop", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const bool loop = frame.argument(1).toBoolean();
        unwrap(requiredState(w)->session->sourceSetLoop(source, loop));
        return {};
    });
    def("sourceSetLoopPoints", 3, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const double start = requiredNumber(frame, 1, "loopStart");
        const double end = requiredNumber(frame, 2, "loopEnd");
        unwrap(requiredState(w)->session->sourceSetLoopPoints(source, start, end));
        return {};
    });
    // A node object stands for engine memory the script heap does not see; telling the engine
    // about it lets garbage collection (and so the retirement of dropped nodes) keep pace with
    // games that make a graph per sound.
    def("reportNodeMemory", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        (void)requiredState(w);
        if (frame.size() < 1 || frame.argument(0).kind() != ValueKind::Object) {
            throw NativeError(NativeErrorKind::TypeError, "reportNodeMemory requires a node object");
        }
        // Reports 48 KiB (49152 bytes) against the node object, whatever kind of node it is. A
        // thousand node objects then weigh about 47 MiB in the collector's accounting, although
        // the objects themselves are small.
        frame.realm()->setExternalMemoryPressure(frame.argument(0).root(), 48 * 1024);
        return {};
    });
    // An object only the node holds: its collection, reported at once by a forced collection,
    // says the node's script object is gone.
    def("nodeTag", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        auto state = requiredState(w);
        const GuestId node = requiredId(frame, 0, "The node handle");
        // The tag carries the node id under kNodeTagOwner, which is how its collection can be
        // matched to a node. Its lifetime must be Collected; the tag is only useful if the garbage
        // collector is free to reclaim it.
        return frame.realm()->wrapNativeObject({kNodeTagOwner, node, 1, 1}, state->nodeTagPrototype,
                                               js_runtime::NativeObjectLifetime::Collected);
    });
    // One body installed under two names below, so a change here affects sourceStart and
    // sourceStartConfirmed alike.
    auto start = [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const double when = requiredNumber(frame, 1, "when");
        const double offset = requiredNumber(frame, 2, "offset");
        std::optional<double> duration;
        // Only a number counts as a duration. A missing or undefined fourth argument leaves the
        // optional empty, which the session passes on as no duration given, and that is not the
        // same as a duration of 0.
        if (frame.size() > 3 && frame.argument(3).kind() == ValueKind::Number) {
            duration = requiredNumber(frame, 3, "duration");
        }
        unwrap(requiredState(w)->session->sourceStart(source, when, offset, duration));
        return {};
    };
    def("sourceStart", 4, start);
    def("sourceStartConfirmed", 4, start);
    def("sourceStop", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        // The session refuses this for a source whose start was never accepted, so the error
        // reaches script as an exception instead of being ignored.
        unwrap(requiredState(w)->session->sourceStop(source));
        return {};
    });
    def("sourceStopAt", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId source = requiredId(frame, 0, "The source handle");
        const double when = requiredNumber(frame, 1, "The stop time");
        unwrap(requiredState(w)->session->sourceStopAt(source, when));
        return {};
    });
    def("gainValue", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        // The state is checked before the handle here, because the object expression of a call is
        // evaluated before its arguments. The setters read their arguments first and check the
        // state last.
        return unwrap(requiredState(w)->session->gainValue(requiredId(frame, 0, "The GainNode handle")));
    });
    def("gainSetValue", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The GainNode handle");
        const double value = requiredNumber(frame, 1, "gain");
        unwrap(requiredState(w)->session->gainSetValue(node, value));
        return {};
    });
    def("gainCancel", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The GainNode handle");
        const double when = requiredNumber(frame, 1, "The cancellation time");
        unwrap(requiredState(w)->session->gainCancel(node, when));
        return {};
    });
    using Timed = WebAudioResult<void> (WebAudioSession::*)(GuestId, double, double);
    // The counterpart of scheduler for gain and pan, whose session methods take no parameter kind.
    // The handle and value texts are only used in error messages.
    auto timed = [&](const char* name, const char* handle, const char* value, Timed op) {
        // The labels are captured as plain pointers and read on later calls, so they have to be
        // string literals or otherwise outlive the installed function.
        def(name, 3, [op, handle, value](const CallFrame& frame, const Weak& w) -> NativeValue {
            const GuestId node = requiredId(frame, 0, handle);
            const double v = requiredNumber(frame, 1, value);
            const double time = requiredNumber(frame, 2, "The automation time");
            unwrap(((*requiredState(w)->session).*op)(node, v, time));
            return {};
        });
    };
    timed("gainSetValueAtTime", "The GainNode handle", "gain", &WebAudioSession::gainSetValueAtTime);
    timed("gainLinearRamp", "The GainNode handle", "gain", &WebAudioSession::gainLinearRamp);
    def("panValue", 1, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        return unwrap(requiredState(w)->session->panValue(requiredId(frame, 0, "The StereoPannerNode handle")));
    });
    def("panSetValue", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The StereoPannerNode handle");
        const double value = requiredNumber(frame, 1, "pan");
        unwrap(requiredState(w)->session->panSetValue(node, value));
        return {};
    });
    def("panCancel", 2, [](const CallFrame& frame, const Weak& w) -> NativeValue {
        const GuestId node = requiredId(frame, 0, "The StereoPannerNode handle");
        const double when = requiredNumber(frame, 1, "The cancellation time");
        unwrap(requiredState(w)->session->panCancel(node, when));
        return {};
    });
    // The pan natives reuse the same helper with their own labels, so argument order and checks
    // match the gain versions exactly.
    timed("panSetValueAtTime", "The StereoPannerNode handle", "pan", &WebAudioSession::panSetValueAtTime);
    timed("panLinearRamp", "The StereoPannerNode handle", "pan", &WebAudioSession::panLinearRamp);
}

} // namespace tovarin::web_audio
