// The per-realm WebGL binding: contexts over GL sessions and the script glue the generated
// interfaces leave to it (the lose-context methods and the drawing-buffer accessors).

#include "tovarin/webgl/WebGlBinding.h"

#include <mutex>

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/ThreadedAngleDispatch.h"
#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/source/SourceTransportSlot.h"
#include "tovarin/webgl/generated/WebGlGenerated.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovarin::webgl {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;

// The session decides the route: with a command queue, calls go through a threaded dispatch that
// wraps the direct one, and without a queue the direct one is returned. The first line passes a
// copy of the session pointer because it is still needed afterwards.
std::shared_ptr<generated::GlesDispatch> createAngleDispatch(std::shared_ptr<GuestGlSession> session) {
    auto angle = std::make_shared<AngleDispatch>(session);
    if (session->commandQueue() != nullptr) {
        return std::make_shared<ThreadedAngleDispatch>(std::move(session), std::move(angle));
    }
    return angle;
}

// The context map is held by a shared pointer so that the script getters made in install can keep
// a weak one. They may be called after the binding is gone and then find no map instead of a
// dangling one.
WebGlBinding::WebGlBinding(js_runtime::Realm& realm)
    : realm_(realm), contexts_(std::make_shared<std::map<std::uint32_t, ContextResources>>()),
      generated_(std::make_unique<generated::WebGlGenerated>(realm)),
      transportSlot_(std::make_shared<SourceTransportSlot>()),
      realmRetirement_(std::make_shared<SourceRealmRetirement>()) {}

// A context whose GL thread stalled keeps its dispatch and session for as long as the process
// runs: that thread may come back from GL at any time and go on with them.
void WebGlBinding::keepIfStalled(const ContextResources& resources) {
    const GlCommandQueue* queue = resources.session->commandQueue();
    if (queue == nullptr || !queue->isStalled()) {
        return;
    }
    // Held through a plain pointer that is never deleted, so no destructor releases the entries at
    // process exit either.
    static auto* kept = new std::vector<ContextResources>();
    static std::mutex mutex;
    // The list is shared by the bindings of the whole process, which may be used on different
    // threads.
    const std::lock_guard lock(mutex);
    // The copy adds owners to the session and the dispatch, so the map entry can be erased
    // afterwards without destroying them.
    kept->push_back(resources);
}

// The order matters. Sessions with a queue are first asked to cancel their source work and stalled
// ones are kept, and only then are the generated objects and the map dropped. Keeping a context
// after the map was cleared would be too late, as its last owner could be gone.
WebGlBinding::~WebGlBinding() {
    for (auto& [key, resources] : *contexts_) {
        if (resources.session->commandQueue() != nullptr) {
            resources.session->requestSourceCancellation();
        }
        keepIfStalled(resources);
    }
    generated_.reset();
    contexts_->clear();
    // Reads the contexts left pinned are revoked before the realm's epochs retire.
    for (const auto& broker : realmRetirement_->brokerList()) {
        (void)retryOrphanedSourcePins(broker.get());
    }
}

namespace {

// With all three flags on, a method can be overwritten, listed and reconfigured by script, as Web
// IDL asks of ordinary operations.
constexpr js_runtime::PropertyAttributes kMethod{true, true, true};

// Follows the ECMAScript conversion: NaN and the infinities give 0, and other numbers lose their
// fraction and wrap modulo 2^32. So 4294967297.5 gives 1. fmod keeps the sign, hence the added
// 2^32, which turns -1 into 4294967295. Wrapping comes before the cast because casting a double
// outside the target range is undefined.
std::uint32_t toUint32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    const double modulo = std::fmod(truncated, 4294967296.0);
    return static_cast<std::uint32_t>(modulo < 0 ? modulo + 4294967296.0 : modulo);
}

// Reinterprets the wrapped value as signed: 4294967295 gives -1 and 2147483648 gives -2147483648.
std::int32_t toInt32(double value) { return static_cast<std::int32_t>(toUint32(value)); }

std::uint64_t toUint64(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    const double modulo = std::fmod(truncated, 18446744073709551616.0);
    return static_cast<std::uint64_t>(modulo < 0 ? modulo + 18446744073709551616.0 : modulo);
}

} // namespace

// The generated interfaces come first, because the prototype and the getExtension wrapped below
// are taken from them. A non-empty contextPrototype_ marks that the wrapping was done, so a second
// call does not wrap the wrapper.
void WebGlBinding::install() {
    generated_->install();
    if (!contextPrototype_.empty()) {
        return;
    }
    contextPrototype_ = realm_.property(realm_.global("WebGL2RenderingContext"), "prototype");
    // Array.from is captured now, so a script that replaces it later does not change how lists are
    // read. The converter turns arrays, typed arrays and iterables into a plain array.
    listConverter_ = realm_.evaluate("((from) => x => from(x))(Array.from)", "webgl:extension-list");
    // The generated function is fetched before it is replaced on the prototype, and the wrapper
    // calls this handle.
    const ValueHandle inner = realm_.property(contextPrototype_, "getExtension");
    // Answers true the first time it sees a value and false from then on. The set is weak, so
    // remembering a prototype does not keep it alive, and its methods and Reflect.apply are
    // captured so that later changes by script have no effect.
    const ValueHandle firstSeen = realm_.evaluate(
        "((seen, has, add, apply) => value => {if (apply(has, seen, [value])) return false;"
        "apply(add, seen, [value]); return true;})(new WeakSet(), WeakSet.prototype.has, WeakSet.prototype.add, "
        "Reflect.apply)",
        "webgl:extension-methods");
    const ValueHandle prototypeOf =
        realm_.evaluate("((get) => value => get(value))(Object.getPrototypeOf)", "webgl:extension-prototype");
    // Runs the generated getExtension first and then adds methods to the prototype of what it
    // returned. The caller gets the same object the generated function gave.
    ValueHandle wrapper = realm_.createFunction(
        "getExtension", 1, [this, inner, firstSeen, prototypeOf](const CallFrame& frame) {
            if (frame.size() == 0) {
                throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError,
                                              "WebGL2RenderingContext.getExtension: not enough arguments");
            }
            // Converted once and passed on as a string, so the toString of an object argument is
            // not run again by the inner call.
            std::string name = frame.argument(0).toString();
            const std::array<NativeValue, 1> arguments = {NativeValue(name)};
            ValueHandle result = realm_.callWithThis(inner, frame.thisValue().root(), arguments);
            // A result that is not an object, such as null for an extension that is not supported,
            // has no prototype to equip and is passed through.
            if (realm_.kind(result) != js_runtime::ValueKind::Object) {
                return NativeValue(result);
            }
            // Methods go on the extension's prototype, once, as browsers keep them: an extension object
            // has no own properties.
            const std::array<NativeValue, 1> object = {NativeValue(result)};
            const ValueHandle prototype = realm_.call(prototypeOf, object);
            const std::array<NativeValue, 1> seen = {NativeValue(prototype)};
            // The test also records the prototype, so asking for the same extension again does not
            // define its methods a second time and overwrite changes a script made to them.
            if (realm_.boolean(realm_.call(firstSeen, seen))) {
                equipExtension(prototype, std::move(name));
            }
            return NativeValue(result);
        });
    realm_.defineDataProperty(contextPrototype_, "getExtension", NativeValue(wrapper), kMethod);

    // Drawing-buffer size and format from the session, never waiting for its GL thread; 0 once the
    // context is lost. On the prototype, as every attribute is: an instance has no own properties.
    const auto resolve = generated_->dispatchResolver("WebGL2RenderingContext");
    const std::array<const char*, 3> names = {"drawingBufferWidth", "drawingBufferHeight",
                                              "drawingBufferFormat"};
    // The index selects the value inside the getter: 0 is the width, 1 the height and 2 the
    // format.
    for (std::size_t i = 0; i < names.size(); ++i) {
        ValueHandle getter = realm_.createFunction(
            names[i], 0,
            [resolve, weak = std::weak_ptr(contexts_), i](const CallFrame& frame) -> NativeValue {
                const std::shared_ptr<generated::GlesDispatch> held = resolve(frame.thisValue());
                const auto contexts = weak.lock();
                // The answer is 0 if the receiver resolves to no dispatch, the binding is gone or
                // the context is known to be lost.
                if (!held || !contexts || held->contextLostKnown()) {
                    return 0.0;
                }
                // The resolver yields a dispatch and not a map key, so the entry is found by
                // comparing pointers. The session beside it has the values.
                for (const auto& [key, resources] : *contexts) {
                    if (resources.dispatch == held) {
                        const GuestGlSession& s = *resources.session;
                        const std::uint32_t value = i == 0   ? s.drawingBufferWidth()
                                                    : i == 1 ? s.drawingBufferHeight()
                                                             : s.drawingBufferFormat();
                        return static_cast<double>(value);
                    }
                }
                return 0.0;
            });
        // The empty setter makes the attribute read-only.
        realm_.defineAccessorProperty(contextPrototype_, realm_.intern(names[i]), getter, {},
                                      {true, true, false});
    }
}

// Takes the extension's prototype, not an instance, together with the name the script asked for.
// Extension names are matched without regard to case, so the name is lowered first. An extension
// with no entry here gets no methods.
void WebGlBinding::equipExtension(const ValueHandle& extension, std::string name) {
    // The parameter is an unsigned char because tolower is undefined for negative character
    // values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "webgl_lose_context") {
        const auto resolveExtension = generated_->dispatchResolver("WEBGL_lose_context");
        // Both methods share one body, and lose is captured by value so that each function keeps
        // its own direction.
        for (const bool lose : {true, false}) {
            const char* method = lose ? "loseContext" : "restoreContext";
            ValueHandle function = realm_.createFunction(
                method, 0, [resolveExtension, lose](const CallFrame& frame) -> NativeValue {
                    const std::shared_ptr<generated::GlesDispatch> held = resolveExtension(frame.thisValue());
                    if (!held) {
                        return {};
                    }
                    try {
                        lose ? held->loseContext() : held->restoreContext();
                    } catch (...) {
                        // An exception is dropped once the context is known to be lost, since a
                        // failure is then part of the loss. Otherwise it reaches the script.
                        if (!held->contextLostKnown()) {
                            throw;
                        }
                    }
                    return {};
                });
            realm_.defineDataProperty(extension, method, NativeValue(function), kMethod);
        }
        return;
    }
    struct Method {
        const char* extension;
        const char* name;
        std::size_t length;
    };
    // The number is the count of required arguments. It becomes the function's length property and
    // is also the minimum tested on each call.
    static constexpr Method kMethods[] = {
        {"EXT_clip_control", "clipControlEXT", 2},
        {"WEBGL_compressed_texture_astc", "getSupportedProfiles", 0},
        {"WEBGL_multi_draw", "multiDrawArraysWEBGL", 6},
        {"WEBGL_multi_draw", "multiDrawArraysInstancedWEBGL", 8},
        {"WEBGL_multi_draw", "multiDrawElementsWEBGL", 7},
        {"WEBGL_multi_draw", "multiDrawElementsInstancedWEBGL", 9},
    };
    // The loop goes on after a match because one extension can have several methods:
    // webgl_multi_draw collects four.
    for (const Method& method : kMethods) {
        std::string lowered = method.extension;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lowered != name) {
            continue;
        }
        const auto resolve = generated_->dispatchResolver(method.extension);
        const std::string member = method.name;
        ValueHandle function = realm_.createFunction(
            member, method.length,
            [this, resolve, member, length = method.length](const CallFrame& frame) -> NativeValue {
                const std::shared_ptr<generated::GlesDispatch> held = resolve(frame.thisValue());
                // Tested before the lost-context return, so a call with too few arguments throws a
                // TypeError even on a lost context.
                if (frame.size() < length) {
                    throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, member + ": not enough arguments");
                }
                // On a lost context the call returns undefined without converting its arguments.
                if (!held || held->contextLostKnown()) {
                    return {};
                }
                const auto number = [&](std::size_t i) { return frame.argument(i).toNumber(); };
                // Reads a script list into 32-bit integers by turning it into an array and
                // converting each element, so [1.7, "3"] becomes 1 and 3. The conversions can run
                // script code, and an exception from there passes through the handlers below.
                const auto list = [&](std::size_t i) {
                    const std::array<NativeValue, 1> argument = {NativeValue(frame.argument(i).root())};
                    const ValueHandle array = realm_.call(listConverter_, argument);
                    const auto count = static_cast<std::uint64_t>(realm_.number(realm_.property(array, "length")));
                    std::vector<std::int32_t> values;
                    values.reserve(count);
                    for (std::uint64_t e = 0; e < count; ++e) {
                        values.push_back(toInt32(realm_.toNumber(realm_.arrayElement(array, e))));
                    }
                    return values;
                };
                try {
                    // The function is shared by all table entries, so the member name picks the
                    // call and the layout of its arguments.
                    if (member == "clipControlEXT") {
                        held->clipControlEXT(toUint32(number(0)), toUint32(number(1)));
                    } else if (member == "getSupportedProfiles") {
                        const std::vector<std::string> profiles = held->getSupportedProfiles();
                        ValueHandle array = realm_.createArray(profiles.size());
                        for (std::size_t p = 0; p < profiles.size(); ++p) {
                            realm_.setArrayElement(array, p, NativeValue(profiles[p]));
                        }
                        return NativeValue(array);
                    } else if (member == "multiDrawArraysWEBGL") {
                        // Arguments 1 and 3 are the lists, 2 and 4 say where to start in each, and
                        // 5 is the number of draws. The instanced form adds a third list and its
                        // offset before the draw count.
                        const auto firsts = list(1);
                        const auto counts = list(3);
                        held->multiDrawArraysWEBGL(toUint32(number(0)), firsts, toUint64(number(2)), counts,
                                                   toUint64(number(4)), toInt32(number(5)));
                    } else if (member == "multiDrawArraysInstancedWEBGL") {
                        const auto firsts = list(1);
                        const auto counts = list(3);
                        const auto instances = list(5);
                        held->multiDrawArraysInstancedWEBGL(toUint32(number(0)), firsts, toUint64(number(2)), counts,
                                                            toUint64(number(4)), instances, toUint64(number(6)),
                                                            toInt32(number(7)));
                    } else if (member == "multiDrawElementsWEBGL") {
                        // The element type at index 3 separates the two lists, so the offsets list
                        // is at 4 here and not at 3.
                        const auto counts = list(1);
                        const auto offsets = list(4);
                        held->multiDrawElementsWEBGL(toUint32(number(0)), counts, toUint64(number(2)),
                                                     toUint32(number(3)), offsets, toUint64(number(5)),
                                                     toInt32(number(6)));
                    } else {
                        // The one name left is multiDrawElementsInstancedWEBGL, so a new row in
                        // the table needs its own branch before this one.
                        const auto counts = list(1);
                        const auto offsets = list(4);
                        const auto instances = list(6);
                        held->multiDrawElementsInstancedWEBGL(toUint32(number(0)), counts, toUint64(number(2)),
                                                              toUint32(number(3)), offsets, toUint64(number(5)),
                                                              instances, toUint64(number(7)), toInt32(number(8)));
                    }
                } catch (const generated::GlValidationError& error) {
                    // A validation failure becomes a GL error on the context, and the script sees
                    // no exception, as WebGL specifies for bad arguments.
                    held->injectError(error.code);
                } catch (...) {
                    if (!held->contextLostKnown()) {
                        throw;
                    }
                }
                return {};
            });
        realm_.defineDataProperty(extension, member, NativeValue(function), kMethod);
    }
}

// The native token's slot is the key of contexts_. An object without a token throws, so the
// overloads that take a handle reject foreign objects before they touch the map.
std::uint32_t WebGlBinding::key(const ValueHandle& context) const {
    const auto token = realm_.nativeObjectToken(context);
    if (!token) {
        throw std::invalid_argument("Not a WebGL context object");
    }
    return token->slot;
}

ValueHandle WebGlBinding::createContext(std::shared_ptr<GuestGlSession> session, ValueHandle canvas) {
    return makeContext(std::move(session), std::move(canvas), {});
}

ValueHandle WebGlBinding::createCollectableContext(std::shared_ptr<GuestGlSession> session, ValueHandle canvasRef,
                                                   ValueHandle canvasDeref) {
    // Needed because makeContext reads an empty deref handle as a request for an ordinary context
    // and would build one without complaint.
    if (canvasDeref.empty()) {
        throw std::invalid_argument("A collectable context needs a reader of its canvas");
    }
    return makeContext(std::move(session), std::move(canvasRef), std::move(canvasDeref));
}

// Builds the direct dispatch in both modes and wraps it when the session has a queue. The
// generated object is created on top of the outer dispatch, and the map entry comes last, as its
// key exists only once the script object does.
ValueHandle WebGlBinding::makeContext(std::shared_ptr<GuestGlSession> session, ValueHandle canvas,
                                      ValueHandle canvasDeref) {
    auto angle = std::make_shared<AngleDispatch>(session, &realm_);
    // Done while angle still points to the dispatch, since both branches below move it away.
    angle->setSourceServices(sourceCounters_, sourceProvider_);
    std::shared_ptr<generated::GlesDispatch> dispatch;
    if (session->commandQueue() != nullptr) {
        auto threaded = std::make_shared<ThreadedAngleDispatch>(session, std::move(angle), &realm_);
        // The transport is looked up through the slot at each call, so one published later also
        // reaches contexts that already exist. The lambda owns the slot and does not depend on the
        // binding.
        threaded->setSourceTransports([slot = transportSlot_] { return slot->current(); }, realmRetirement_);
        dispatch = std::move(threaded);
    } else {
        dispatch = std::move(angle);
    }
    ValueHandle context = canvasDeref.empty()
                              ? generated_->createContext(dispatch, std::move(canvas))
                              : generated_->createCollectableContext(dispatch, std::move(canvas), std::move(canvasDeref));
    const std::uint32_t slot = key(context);

    // The last use of the session pointer, so it can be moved here. The dispatch is stored as the
    // same pointer the generated object has, which the drawing-buffer getters rely on when they
    // compare.
    contexts_->emplace(slot, ContextResources{std::move(session), dispatch});

    return context;
}

void WebGlBinding::releaseContext(const ValueHandle& context) {
    generated_->releaseContext(context);
    forgetContext(key(context));
}

// The same release for a caller that has only the key and no script handle.
void WebGlBinding::releaseContext(std::uint32_t contextKey) {
    generated_->releaseContext(contextKey);
    forgetContext(contextKey);
}

// An unknown key is ignored, so forgetting a context twice is harmless.
void WebGlBinding::forgetContext(std::uint32_t contextKey) {
    if (const auto found = contexts_->find(contextKey); found != contexts_->end()) {
        if (const auto* threaded = dynamic_cast<const ThreadedAngleDispatch*>(found->second.dispatch.get())) {
            // Added to a running total before the dispatch goes, so waitedCalls does not fall when
            // a context is released: one with 3 waits still counts as 3 afterwards.
            releasedWaits_ += threaded->waitedCalls();
        }
        // Must come before the erase, which may drop the last owner while a stalled thread still
        // uses the context.
        keepIfStalled(found->second);
        contexts_->erase(found);
    }
}

void WebGlBinding::restoreContext(const ValueHandle& context) { restoreContext(key(context)); }

// An unknown key throws std::out_of_range from at, unlike dispatch, which returns null for it. A
// failed restore is dropped if the session is still lost and passed on otherwise.
void WebGlBinding::restoreContext(std::uint32_t contextKey) {
    const ContextResources& resources = contexts_->at(contextKey);
    try {
        resources.dispatch->restoreContext();
    } catch (...) {
        if (!resources.session->isContextLost()) {
            throw;
        }
    }
}

std::shared_ptr<generated::GlesDispatch> WebGlBinding::dispatch(const ValueHandle& context) const {
    return dispatch(key(context));
}

// Null means that no context has this key, for instance after its release. The overload that takes
// a handle can also throw, when the object has no token.
std::shared_ptr<generated::GlesDispatch> WebGlBinding::dispatch(std::uint32_t contextKey) const {
    const auto found = contexts_->find(contextKey);
    return found == contexts_->end() ? nullptr : found->second.dispatch;
}

// Sums buffers, textures and drawing buffers over the contexts. A lost context adds no buffers or
// textures, but its session is still asked for drawing-buffer bytes, which count as texture bytes.
MemoryTelemetry WebGlBinding::guestGpuMemoryTelemetry() const {
    MemoryTelemetry total;
    for (const auto& [key, resources] : *contexts_) {
        if (!resources.session->isContextLost()) {
            MemoryTelemetry figures;
            if (auto* threaded = dynamic_cast<ThreadedAngleDispatch*>(resources.dispatch.get())) {
                // A threaded context is read through the figures it has published, a direct one by
                // asking its dispatch.
                figures = threaded->publishedMemory();
            } else if (auto* angle = dynamic_cast<AngleDispatch*>(resources.dispatch.get())) {
                figures = angle->memoryTelemetry();
            }
            total.bufferBytes += figures.bufferBytes;
            total.textureBytes += figures.textureBytes;
        }
        total.textureBytes += resources.session->drawingBufferBytes();
    }
    return total;
}

// Adds the objects held by the generated layer to those held by each live dispatch.
std::uint64_t WebGlBinding::retainedObjectCount() const {
    std::uint64_t count = generated_->retainedObjectCount();
    for (const auto& [key, resources] : *contexts_) {
        count += resources.dispatch->retainedObjectCount();
    }
    return count;
}

// Starts from the total of released contexts and adds the live threaded ones. Direct dispatches
// have no queue to wait for and add nothing.
std::uint64_t WebGlBinding::waitedCalls() const {
    std::uint64_t count = releasedWaits_;
    for (const auto& [key, resources] : *contexts_) {
        if (const auto* threaded = dynamic_cast<const ThreadedAngleDispatch*>(resources.dispatch.get())) {
            count += threaded->waitedCalls();
        }
    }
    return count;
}

// This provider is also the fallback for setSourceTransport and the one used by
// setVulkanSourceTransport, so it has to be set before either if they are to pick it up.
void WebGlBinding::setTexSourceProvider(std::shared_ptr<TexSourceProvider> provider) {
    sourceProvider_ = std::move(provider);
}

void WebGlBinding::setSourceTransport(
    std::shared_ptr<TexSourceProvider> provider,
    std::function<std::shared_ptr<SourceReadBroker>(GuestGlSession&, std::uint64_t)> brokerFactory,
    std::shared_ptr<GlSourceCopier> copier, std::shared_ptr<GlSyncDriver> syncDriver) {
    auto transport = std::make_shared<SourceTransport>();
    // A null provider falls back to the one set on the binding at this moment.
    transport->provider = provider ? std::move(provider) : sourceProvider_;
    transport->brokerFactory = std::move(brokerFactory);
    transport->copier = std::move(copier);
    transport->syncDriver = std::move(syncDriver);
    // The binding's own counters and retirement record go into each transport, so counts carry on
    // across a replacement and show up in sourceTransportCounters.
    transport->counters = sourceCounters_;
    transport->realmRetirement = realmRetirement_;
    // Published only when every field is filled in, so a dispatch that asks the slot does not see
    // a half-built transport.
    transportSlot_->publish(std::move(transport));
}

// Publishes into the same slot as setSourceTransport, so the later of the two calls decides which
// transport is current.
void WebGlBinding::setVulkanSourceTransport(std::shared_ptr<rhi::SharedImageBroker> imageBroker,
                                            std::shared_ptr<GlSourceVulkan> importer, std::uint64_t realmEpoch) {
    transportSlot_->publish(makeVulkanSourceTransport(sourceProvider_, std::move(imageBroker), std::move(importer),
                                                      realmEpoch, sourceCounters_, realmRetirement_));
}

std::shared_ptr<const SourceTransport> WebGlBinding::sourceTransport() const { return transportSlot_->current(); }

// Copies the atomics one by one into plain values. Each number is whole, but the set is not taken
// at a single instant, so counters that change together may differ slightly while other threads
// are at work.
SourceTransportSnapshot WebGlBinding::sourceTransportCounters() const {
    SourceTransportSnapshot out;
    const SourceTransportCounters& c = *sourceCounters_;
    // Relaxed order is enough for separate counts, as no other data is read on the strength of
    // them.
    const auto get = [](const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); };
    out.readAttempts = get(c.readAttempts);
    out.status = c.status.load();
    out.lastReadFailure = c.lastReadFailure.load();
    out.lastReadFailureDetail = c.lastReadFailureDetail.load();
    out.sourceCpuUploads = get(c.sourceCpuUploads);
    out.sourceCpuBytes = get(c.sourceCpuBytes);
    out.sourceReadbackBytes = get(c.sourceReadbackBytes);
    out.sourceGpuCopies = get(c.sourceGpuCopies);
    out.glLateFailureContextLosses = get(c.glLateFailureContextLosses);
    out.sourceEndReadRejected = get(c.sourceEndReadRejected);
    out.sourceCleanupFailures = get(c.sourceCleanupFailures);
    out.sourceClosedBitmap = get(c.sourceClosedBitmap);
    out.sourceZeroExtent = get(c.sourceZeroExtent);
    out.sourceNoImage = get(c.sourceNoImage);
    out.sourceLostWebGl = get(c.sourceLostWebGl);
    out.sourceLostDevice = get(c.sourceLostDevice);
    out.internalMakeCurrentCount = get(c.internalMakeCurrentCount);
    out.internalMakeCurrentNanoseconds = get(c.internalMakeCurrentNanoseconds);
    out.sourcePendingAccessHighWater = get(c.sourcePendingAccessHighWater);
    out.sourceNativeHandleHighWater = get(c.sourceNativeHandleHighWater);
    out.sourceGlImportHighWater = get(c.sourceGlImportHighWater);
    out.sourceDetachedContextHighWater = get(c.sourceDetachedContextHighWater);
    out.sourceQuarantineHighWater = get(c.sourceQuarantineHighWater);
    for (std::size_t i = 0; i < out.sourceFallbacks.size(); ++i) {
        out.sourceFallbacks[i] = get(c.sourceFallbacks[i]);
    }
    // One bound serves both arrays, so glImportLostSources must have at least as many entries as
    // webglSourceLost.
    for (std::size_t i = 0; i < out.webglSourceLost.size(); ++i) {
        out.glImportLostSources[i] = get(c.glImportLostSources[i]);
        out.webglSourceLost[i] = get(c.webglSourceLost[i]);
    }
    return out;
}

} // namespace tovarin::webgl
