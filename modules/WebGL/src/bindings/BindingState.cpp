// The binding state: install, the definition operations, the operation wrapper every method runs,
// wrapping objects and resolving object arguments.

#include "tovarin/webgl/generated/BindingState.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

#include "tovarin/js_runtime/NativeError.h"

#include <atomic>
#include <stdexcept>

namespace tovarin::webgl::generated {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::PropertyAttributes;
using js_runtime::ValueKind;

namespace {

// Shared by the whole process, so two binding states get different numbers even in different
// realms. The number becomes the owner of each token a state makes, which is how handleRecord
// turns away wrappers made by another state.
std::atomic<std::uint64_t> nextSession{1};

constexpr std::uint32_t kContextLost = 0x9242;
constexpr std::uint32_t kInvalidOperation = 0x0502;
constexpr std::uint32_t kInvalidEnum = 0x0500;
// Uniform locations need their own "none" value because 0 is a real location. Read as signed, this
// one is -1, which GL ignores, and kRetiredLocation is -2, so null and a retired wrapper stay
// distinguishable.
constexpr std::uint64_t kNoLocation = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t kRetiredLocation = 0xFFFFFFFFFFFFFFFEull;
// A retired object must not resolve to 0, since 0 is what handle() returns for null and would turn
// a use of a dead object into an unbind.
constexpr std::uint64_t kRetiredObject = 0xFFFFFFFFull;

// These initialisers are positional, so a change to the field order of PropertyAttributes would
// silently change the shape of the properties defined below.
constexpr PropertyAttributes kConstant{true, false, false};
constexpr PropertyAttributes kMethod{true, true, true};
constexpr PropertyAttributes kAccessor{true, true, false};
constexpr PropertyAttributes kHidden{false, false, false};
constexpr PropertyAttributes kConstructorLink{false, true, true};
constexpr PropertyAttributes kTag{false, true, false};

// Reads the built-ins at evaluation, so later changes by a game leave conversion alone.
constexpr const char* kIsArrayBuffer = R"JS((() => {
  const call = Function.prototype.call.bind(Function.prototype.call);
  const get = (C) => Object.getOwnPropertyDescriptor(C.prototype, 'byteLength').get;
  const plain = get(ArrayBuffer);
  const shared = typeof SharedArrayBuffer === 'function' ? get(SharedArrayBuffer) : undefined;
  return (x) => {
    try { call(plain, x); return true; } catch (e) {}
    if (shared !== undefined) { try { call(shared, x); return true; } catch (e) {} }
    return false;
  };
})())JS";

// Template for the helpers that turn any iterable into an array of converted elements. The
// iterator method is read from x once and handed to Array.from behind a fresh object, so a getter
// on x does not run a second time. Primitives are refused up front, which also rules out strings
// although they are iterable.
constexpr const char* kSequence = R"JS((() => {
  const from = Array.from.bind(Array);
  const convert = %CONVERT%;
  const TypeErrorCtor = TypeError;
  const iterator = Symbol.iterator;
  const apply = Reflect.apply;
  return (x) => {
    if (x === null || x === undefined || (typeof x !== 'object' && typeof x !== 'function')) {
      throw new TypeErrorCtor('WebGL sequence argument must be an object');
    }
    const method = x[iterator];
    if (typeof method !== 'function') throw new TypeErrorCtor('WebGL argument must be iterable');
    return from({ [iterator]() { return apply(method, x, []); } }, (v) => {
      %CHECK%
      return convert(v);
    });
  };
})())JS";

// Fills in the template for one element type. %CHECK% runs before convert on each element, so a
// refused element stops the iteration at that point.
std::string sequenceHelper(bool numbers) {
    std::string text = kSequence;
    const auto replace = [&](std::string_view key, std::string_view value) {
        // Replaces the first occurrence only, so a placeholder may appear once in the template. If
        // it is absent, find gives npos and replace throws std::out_of_range.
        text.replace(text.find(key), key.size(), value);
    };
    replace("%CONVERT%", numbers ? "Number" : "String");
    // Number(1n) quietly gives 1, whereas WebIDL number conversion throws a TypeError for a
    // BigInt, hence the explicit test. String(1n) needs none.
    replace("%CHECK%", numbers ? "if (typeof v === 'bigint') throw new TypeErrorCtor('BigInt is not a WebIDL number');" : "");
    return text;
}

// A text shorter than the prefix is handled too: substr clamps the length, and the comparison then
// fails.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The interface a create method hands out, for the objects made while the context is lost.
const char* createdInterface(std::string_view member) {
    // An interface named here must also be registered through addInterface, because lostObject
    // looks its prototype up with at(), which throws for a missing key.
    static const std::pair<std::string_view, const char*> table[] = {
        {"createBuffer", "WebGLBuffer"},   {"createFramebuffer", "WebGLFramebuffer"},
        {"createProgram", "WebGLProgram"}, {"createQuery", "WebGLQuery"},
        {"createRenderbuffer", "WebGLRenderbuffer"}, {"createSampler", "WebGLSampler"},
        {"createShader", "WebGLShader"},   {"createTexture", "WebGLTexture"},
        {"createTransformFeedback", "WebGLTransformFeedback"}, {"createVertexArray", "WebGLVertexArrayObject"},
    };
    for (const auto& [name, interface] : table) {
        if (name == member) {
            return interface;
        }
    }
    return nullptr;
}

} // namespace

// contexts_ starts with one unused slot so that index 0 can mean "no context" in a token. The lost
// error flags sit behind a shared pointer because the operation wrappers keep reading them after
// this object is gone.
BindingState::BindingState(js_runtime::Realm& realm)
    : realm_(realm), generation_(realm.generation()), contexts_(1),
      lostErrorFlags_(std::make_shared<std::map<std::uint32_t, bool>>()),
      session_(nextSession.fetch_add(1)) {}

// Captures the built-ins the bindings rely on, then registers the interfaces. It must run while
// the state is owned by a shared_ptr, since addOperation and addAttribute take weak_from_this.
void BindingState::install() {
    if (installed_) {
        return;
    }
    identityHelper_ = realm_.evaluate("(x => x)", "webgl:handle");
    isViewFunction_ = realm_.property(realm_.global("ArrayBuffer"), "isView");
    isArrayBufferHelper_ = realm_.evaluate(kIsArrayBuffer, "webgl:intrinsic");
    numberSequenceHelper_ = realm_.evaluate(sequenceHelper(true), "webgl:intrinsic");
    stringSequenceHelper_ = realm_.evaluate(sequenceHelper(false), "webgl:intrinsic");
    for (const char* name : {"Int32Array", "Uint32Array", "Float32Array"}) {
        if (!typedArrayFactories_.contains(name)) {
            // The outer arrow function binds the constructor now, so the stored factory keeps
            // making the built-in type even if a script later replaces the global.
            typedArrayFactories_.emplace(
                name, realm_.evaluate(std::string("(T => x => new T(x))(") + name + ")", "webgl:intrinsic"));
        }
    }
    for (const char* name : {"ImageBitmap", "ImageData", "HTMLImageElement", "HTMLCanvasElement", "HTMLVideoElement",
                             "OffscreenCanvas", "VideoFrame"}) {
        ValueHandle constructor = realm_.global(name);
        // Image types this realm does not define are left out, so the list holds just the
        // constructors that exist here.
        if (realm_.kind(constructor) == ValueKind::Function) {
            imageSourceTypes_.emplace_back(name, std::move(constructor));
        }
    }
    // addInterface uses this symbol for every prototype, so it has to be read before the
    // interfaces are registered.
    toStringTag_ = realm_.evaluate("Symbol.toStringTag", "webgl:intrinsic");
    registerInterfaces();
    installed_ = true;
}

// Compares the realm's current generation with the one seen at construction. Handles taken from an
// earlier generation must not be used, so callers run this before they resolve anything.
void BindingState::checkRealm() const {
    if (realm_.generation() != generation_) {
        typeError("WebGL object belongs to another realm");
    }
}

// The position in interfaceNames is the enum value, so the array and InterfaceId must stay in the
// same order. Token tags are built from this number as well.
InterfaceId BindingState::interfaceId(std::string_view name) {
    for (std::size_t i = 0; i < interfaceNames.size(); ++i) {
        if (interfaceNames[i] == name) {
            return static_cast<InterfaceId>(i);
        }
    }
    typeError("Unknown WebGL interface");
}

// Resolves a wrapper through its token: owner is the session, slot the key into handles_,
// generation the context index, and tag the interface. No result means a foreign or wrongly typed
// value, while a matching token with no record still gives a record, with an id that names
// nothing.
std::optional<HandleRecord> BindingState::handleRecord(ValueView value, InterfaceId id) const {
    const std::optional<js_runtime::NativeObjectToken> token = value.nativeObjectToken();
    // With one context added, contexts_ has two slots, so generation 1 passes while 0 and 2 fail.
    // The tag has to match exactly, so a wrapper of a derived interface does not pass for its
    // parent.
    if (!token || token->owner != session_ || token->generation == 0 || token->generation >= contexts_.size() ||
        token->tag != kInterfaceTagBase + static_cast<std::uint32_t>(id)) {
        return std::nullopt;
    }
    if (const auto found = handles_.find(token->slot); found != handles_.end()) {
        return found->second;
    }
    // A wrapper whose object was retired: the dispatch gets an id that names nothing.
    return HandleRecord{id, id == InterfaceId::WebGLUniformLocation ? kRetiredLocation : kRetiredObject,
                        token->generation};
}

// Turns an object argument into its GL id. A missing or wrongly typed object is a TypeError for
// the script, but an object of the right type from another context throws CrossContext, which the
// operation wrapper reports as a GL error instead.
std::uint64_t BindingState::handle(std::uint32_t context, ValueView value, InterfaceId id, bool nullable) const {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        if (!nullable) {
            typeError("WebGL argument must be a " + std::string(interfaceNames[static_cast<std::size_t>(id)]));
        }
        return id == InterfaceId::WebGLUniformLocation ? kNoLocation : 0;
    }
    const std::optional<HandleRecord> record = handleRecord(value, id);
    if (!record) {
        typeError("WebGL argument has the wrong object type or context");
    }
    // A texture made by context 1 and passed to context 2 ends here: its token is valid, but its
    // id would name some unrelated object in context 2.
    if (record->context != context) {
        throw CrossContext();
    }
    return record->id;
}

std::int32_t BindingState::location(std::uint32_t context, ValueView value, bool nullable) const {
    // Narrowing keeps the low 32 bits, so kNoLocation becomes -1 and kRetiredLocation becomes -2,
    // while ordinary locations come through unchanged.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(handle(context, value, InterfaceId::WebGLUniformLocation, nullable)));
}

// Picks an answer from the member name alone and touches no state, so it also works once the
// binding state is destroyed. Exact names are tested before the prefixes: isContextLost would
// otherwise match "is" and answer false, and getAttribLocation would match "get" and answer null.
NativeValue BindingState::lostContextResult(const std::string& member) {
    if (member == "getError") {
        // This answer does not change between calls. Reporting the loss just once is the job of
        // OperationWrapper, which handles getError itself in lost and stateGone.
        return NativeValue(static_cast<double>(kContextLost));
    }
    if (member == "isContextLost") {
        return NativeValue(true);
    }
    if (member == "clientWaitSync") {
        return NativeValue(37149.0);
    }
    if (member == "getAttribLocation" || member == "getFragDataLocation") {
        return NativeValue(-1.0);
    }
    if (member == "getUniformBlockIndex" || member == "getVertexAttribOffset") {
        return NativeValue(0.0);
    }
    if (member == "checkFramebufferStatus") {
        return NativeValue(36061.0);
    }
    if (startsWith(member, "is")) {
        return NativeValue(false);
    }
    if (startsWith(member, "get") || (member.size() > 5 && startsWith(member, "create"))) {
        return NativeValue(nullptr);
    }
    return {};
}

// Handlers get at GL through this call. While convertingOnly is set it throws even though a
// dispatch exists, which is how convertThenLost stops a handler once its arguments are converted.
GlesDispatch& BindingState::dispatch(std::uint32_t context) {
    const ContextState& state = contexts_.at(context);
    GlesDispatch* dispatch = state.dispatch.get();
    if (dispatch == nullptr || state.convertingOnly) {
        throw ContextReleased{};
    }
    return *dispatch;
}

std::uint32_t BindingState::takeHandleKey() {
    // Keys are not reused, so an old token can never match the record of a newer object. The last
    // key handed out is 0xFFFFFFFE, and the counter stops there instead of wrapping round to keys
    // already in use.
    if (nextHandle_ == 0xFFFFFFFFu) {
        throw NativeError(NativeErrorKind::RangeError, "WebGL handle table exhausted");
    }
    return nextHandle_++;
}

std::uint32_t BindingState::addContext(std::shared_ptr<GlesDispatch> dispatch) {
    // The returned index must equal the new slot's position, as tokens carry it and contexts_.at()
    // takes it directly. The counter and the vector therefore grow together.
    const std::uint32_t index = nextContext_++;
    contexts_.push_back(ContextState{});
    contexts_.back().dispatch = std::move(dispatch);
    return index;
}

// Gives one wrapper per GL object and context, so a script that asks twice for the same object
// gets values that compare equal. The null id becomes null; for a uniform location that is
// kNoLocation, and location 0 is wrapped like any other.
NativeValue BindingState::wrap(std::uint32_t context, const std::string& interface, std::uint64_t id) {
    if (interface == "WebGLUniformLocation" ? id == kNoLocation : id == 0) {
        return NativeValue(nullptr);
    }
    ContextState& state = contexts_.at(context);
    // The interface is part of the key because GL numbers each kind of object separately: buffer 3
    // and texture 3 can exist side by side.
    const auto key = std::make_pair(interface, id);
    if (const auto found = state.objects.find(key); found != state.objects.end()) {
        return NativeValue(found->second);
    }
    const auto prototype = prototypes_.find(interface);
    if (prototype == prototypes_.end()) {
        typeError("Unprojected WebGL object interface " + interface);
    }
    const InterfaceId interfaceIndex = interfaceId(interface);
    const std::uint32_t handleKey = takeHandleKey();
    // This record makes the wrapper resolvable. The token holds only the key, so erasing the
    // record later is enough to cut the wrapper off from its GL id.
    handles_[handleKey] = HandleRecord{interfaceIndex, id, context};
    const js_runtime::NativeObjectToken token{session_, handleKey, context,
                                              kInterfaceTagBase + static_cast<std::uint32_t>(interfaceIndex)};
    // Constants live on the prototype and the interface object, never on an instance, as in browsers.
    ValueHandle object = realm_.wrapNativeObject(token, prototype->second, js_runtime::NativeObjectLifetime::Manual);
    state.objects.emplace(key, object);
    return NativeValue(std::move(object));
}

// A create method of a lost context hands out an object, as browsers do; it has no handle record,
// so passed back it names no object and the dispatch reports its own error.
NativeValue BindingState::lostObject(std::uint32_t context, const std::string& member) {
    const char* interface = createdInterface(member);
    // Members that make no listed object, such as getParameter, take their fixed lost answer here.
    if (interface == nullptr) {
        return lostContextResult(member);
    }
    const InterfaceId id = interfaceId(interface);
    // The tag and context are genuine, so the object passes the type checks in handle(). Its key
    // is its own and has no record, so handleRecord resolves it to kRetiredObject.
    const js_runtime::NativeObjectToken token{session_, takeHandleKey(), context,
                                              kInterfaceTagBase + static_cast<std::uint32_t>(id)};
    return NativeValue(realm_.wrapNativeObject(token, prototypes_.at(interface), js_runtime::NativeObjectLifetime::Manual));
}

// ---- definitions ----

void BindingState::addInterface(const std::string& name, const std::string& parent, bool exposed, bool constructible) {
    // A parent from this table wins over a global of the same name, so parents have to be added
    // before their children. Otherwise the lookup falls through to the realm's global or to a
    // plain object.
    const auto parentPrototype = prototypes_.find(parent);
    ValueHandle prototype;
    if (parentPrototype != prototypes_.end()) {
        prototype = realm_.createObject(parentPrototype->second);
    } else if (ValueHandle outside = parent.empty() ? ValueHandle() : realm_.global(parent);
               !outside.empty() && realm_.kind(outside) == ValueKind::Function) {
        // A parent of the realm's own, as Event is for WebGLContextEvent in a page.
        prototype = realm_.createObject(realm_.property(outside, "prototype"));
    } else {
        prototype = realm_.createObject();
    }
    // String(object) names the interface, as in browsers.
    realm_.defineDataProperty(prototype, toStringTag_, NativeValue(name), kTag);
    // Stored even for an interface that is not exposed, since wrap, addOperation and addConstant
    // all look prototypes up here.
    prototypes_.emplace(name, prototype);
    if (!exposed) {
        return;
    }
    // Calling the interface object throws in both cases. The flag only decides whether the script
    // hears that the constructor is unsupported or that it is illegal.
    ValueHandle object = realm_.createFunction(name, 0, [name, constructible](const CallFrame&) -> NativeValue {
        if (constructible) {
            unsupported(name + ".constructor");
        }
        typeError(name + ": Illegal constructor");
    });
    realm_.defineDataProperty(object, "prototype", NativeValue(prototype), kHidden);
    realm_.defineDataProperty(prototype, "constructor", NativeValue(object), kConstructorLink);
    realm_.setGlobal(name, NativeValue(object));
    interfaceObjects_.emplace(name, std::move(object));
}

// Everything one registered method holds; it never keeps the binding state alive.
struct OperationWrapper {
    // The realm's function objects hold this wrapper and can outlive the state, so operator()
    // locks the pointer on each call and falls back to stateGone when that fails.
    std::weak_ptr<BindingState> state;
    OperationHandler handler;
    std::string interface;
    InterfaceId id;
    std::string member;
    // Held by shared ownership, together with a copy of the session number, so that getError can
    // still check its receiver and report the loss once after the state is destroyed.
    std::shared_ptr<std::map<std::uint32_t, bool>> lostErrorFlags;
    std::uint64_t session;
    // The four members that reach their handlers while the context is lost.
    bool gated = member != "getError" && member != "isContextLost" && member != "loseContext" &&
                 member != "restoreContext";

    [[noreturn]] void illegalInvocation() const { typeError("Illegal invocation of " + interface); }

    // Answers a call made after the binding state is destroyed. There are no handle records left
    // to consult, so for getError the token is checked on its own fields and its slot must be a
    // key in lostErrorFlags.
    NativeValue stateGone(const CallFrame& frame) const {
        if (member != "getError") {
            return BindingState::lostContextResult(member);
        }
        const auto token = frame.thisValue().nativeObjectToken();
        if (!token || token->owner != session || token->generation == 0 ||
            token->tag != kInterfaceTagBase + static_cast<std::uint32_t>(id)) {
            illegalInvocation();
        }
        const auto flag = lostErrorFlags->find(token->slot);
        if (flag == lostErrorFlags->end()) {
            illegalInvocation();
        }
        // The first getError returns 0x9242 and sets the flag; later ones return 0.
        const bool reported = std::exchange(flag->second, true);
        return NativeValue(reported ? 0.0 : static_cast<double>(kContextLost));
    }

    NativeValue lost(BindingState& s, std::uint32_t context) const {
        if (member == "getError") {
            // The same report-once rule as in stateGone, but with the flag kept in the context
            // slot while the state is alive.
            const bool reported = std::exchange(s.slot(context).lostErrorReported, true);
            return NativeValue(reported ? 0.0 : static_cast<double>(kContextLost));
        }
        return s.lostObject(context, member);
    }

    // The enums Chromium still checks on a lost context: a shader type or a sync condition it does
    // not know is INVALID_ENUM, and nothing is made. Only a number argument is read again, as a
    // conversion's script must not run twice.
    [[nodiscard]] bool refusedWhileLost(const CallFrame& frame) const {
        // A non-number argument counts as not refused, even if its converted value would be
        // unknown, so the call goes on to the ordinary lost answer.
        if ((member != "createShader" && member != "fenceSync") || frame.size() == 0 ||
            frame.argument(0).kind() != js_runtime::ValueKind::Number) {
            return false;
        }
        const double value = frame.argument(0).number();
        if (member == "createShader") {
            return value != 0x8B31 && value != 0x8B30; // VERTEX_SHADER, FRAGMENT_SHADER
        }
        return value != 0x9117; // SYNC_GPU_COMMANDS_COMPLETE
    }

    // A lost context still converts its arguments first, as every call does, so a value of the
    // wrong type throws; the checks after the conversion and the call itself are skipped.
    NativeValue convertThenLost(BindingState& s, const CallFrame& frame, std::uint32_t context) const {
        // Restores the earlier value on every way out, exceptions included. A conversion can run
        // script that calls back into the same context, and the inner call must leave the flag set
        // for the outer one. The slot is looked up again by index, so no reference is held while
        // script runs.
        struct Converting {
            BindingState& s;
            std::uint32_t context;
            bool before;
            ~Converting() { s.slot(context).convertingOnly = before; }
        } converting{s, context, std::exchange(s.slot(context).convertingOnly, true)};
        // ContextReleased is the usual way out, thrown by dispatch() once the handler wants GL.
        // Validation failures are dropped without recording an error, but a TypeError from a
        // conversion goes on to the script.
        try {
            (void)handler(s, frame, context);
        } catch (const BindingState::ContextReleased&) {
        } catch (const ValidationFailure&) {
        } catch (const GlValidationError&) {
        } catch (const CrossContext&) {
        } catch (const NativeError& error) {
            // A member this console lacks answers as lost too.
            if (error.kind() != js_runtime::NativeErrorKind::NotSupportedError) {
                throw;
            }
        }
        if (refusedWhileLost(frame)) {
            // The slot is read again because a conversion may have released the dispatch. In that
            // case no error is recorded, but the call still answers null.
            if (const std::shared_ptr<GlesDispatch> dispatch = s.slot(context).dispatch) {
                dispatch->injectError(kInvalidEnum);
            }
            return NativeValue(nullptr);
        }
        return lost(s, context);
    }

    // Runs around every registered method: check the receiver, answer for a lost context, call the
    // handler, turn its failures into GL errors, then retire deleted objects. The realm check
    // comes first because the handles used afterwards are valid only in that realm.
    NativeValue operator()(const CallFrame& frame) const {
        const std::shared_ptr<BindingState> s = state.lock();
        if (!s) {
            return stateGone(frame);
        }
        s->checkRealm();
        const std::optional<HandleRecord> record = s->handleRecord(frame.thisValue(), id);
        if (frame.realm() != &s->realm() || !record) {
            illegalInvocation();
        }
        const std::uint32_t context = record->context;
        // A shared copy keeps the dispatch alive for the whole call, even if script run by an
        // argument conversion releases the slot, so the catch blocks below can still use it.
        std::shared_ptr<GlesDispatch> dispatch = s->slot(context).dispatch;
        // With the dispatch already released the arguments are not converted at all, unlike a
        // context that is lost but still has one.
        if (!dispatch) {
            return lost(*s, context);
        }
        if (gated && dispatch->contextLostKnown()) {
            return convertThenLost(*s, frame, context);
        }
        NativeValue result;
        try {
            result = handler(*s, frame, context);
        } catch (const ValidationFailure& failure) {
            // The failure goes to the dispatch as a GL error and the script sees no exception.
            // This kind returns an empty value, whereas the next two return the member's lost
            // answer, for instance -1 for getAttribLocation.
            dispatch->injectError(failure.code);
            return {};
        } catch (const GlValidationError& failure) {
            dispatch->injectError(failure.code);
            return BindingState::lostContextResult(member);
        } catch (const CrossContext&) {
            // The error goes to the context the method was called on, not to the one that owns the
            // argument.
            dispatch->injectError(kInvalidOperation);
            return BindingState::lostContextResult(member);
        } catch (const BindingState::ContextReleased&) {
            return BindingState::lostContextResult(member);
        } catch (...) {
            // A context lost during the call answers as a lost one: its getError reports that once,
            // and a create call hands out an object, so the page's next call takes it as any other.
            if (dispatch->contextLostKnown()) {
                return lost(*s, context);
            }
            throw;
        }
        // Runs only after a handler that succeeded, and after its result is complete, so the
        // wrappers the call needed were still resolvable while it ran.
        sweep(*s, context);
        return result;
    }

    // Retires the wrappers of objects the GL side has finally deleted.
    static void sweep(BindingState& s, std::uint32_t context) {
        BindingState::ContextState& slot = s.slot(context);
        // The handler itself may have released the context, in which case there is nothing left to
        // ask.
        if (!slot.dispatch) {
            return;
        }
        // GL may give a deleted id to a new object. If the old entry stayed in the map, wrap would
        // find it and return the dead object's wrapper for the new one.
        for (const ObjectHandle& retired : slot.dispatch->takeRetiredObjects()) {
            const auto found = slot.objects.find(std::make_pair(retired.interface, retired.id));
            if (found == slot.objects.end()) {
                continue;
            }
            // The token is read before the wrapper is retired, as it names the record to erase.
            // The map entry goes last because found->second is used until then.
            if (const auto token = s.realm().nativeObjectToken(found->second)) {
                s.handles().erase(token->slot);
            }
            s.realm().retireNativeObject(found->second);
            slot.objects.erase(found);
        }
    }
};

void BindingState::addOperation(const std::string& interface, const std::string& name, std::size_t length,
                                OperationHandler handler) {
    // The interface must already be added: an unknown name throws here, and a missing prototype
    // makes at() throw below.
    const InterfaceId id = interfaceId(interface);
    // If no shared_ptr owned the state yet, weak_from_this would be empty and the method would
    // answer as if the state were gone.
    ValueHandle function = realm_.createFunction(
        name, length, OperationWrapper{weak_from_this(), handler, interface, id, name, lostErrorFlags_, session_});
    realm_.defineDataProperty(prototypes_.at(interface), name, NativeValue(std::move(function)), kMethod);
}

void BindingState::defineAccessor(const std::string& interface, const std::string& name, const ValueHandle& getter,
                                  const ValueHandle& setter) {
    realm_.defineAccessorProperty(prototypes_.at(interface), realm_.intern(name), getter, setter, kAccessor);
}

void BindingState::addAttribute(const std::string& interface, const std::string& name, bool readonly) {
    // The context's canvas and colour spaces answer from the context slot; the other attributes
    // are placeholders that own properties of individual objects shadow.
    const bool answered = interface == "WebGL2RenderingContext" &&
                          (name == "canvas" || name == "drawingBufferColorSpace" || name == "unpackColorSpace");
    ValueHandle getter;
    ValueHandle setter;
    if (answered) {
        // The accessor functions hold only a weak pointer, so the script's references to them do
        // not keep the binding state alive.
        const std::weak_ptr<BindingState> weak = weak_from_this();
        // Returns null when the state is gone, which the accessors answer with defaults, and
        // throws a TypeError for a receiver that is not a context of this realm.
        const auto slotOf = [weak, interface](const CallFrame& frame) -> ContextState* {
            const std::shared_ptr<BindingState> s = weak.lock();
            if (!s) {
                return nullptr;
            }
            s->checkRealm();
            const auto record = s->handleRecord(frame.thisValue(), InterfaceId::WebGL2RenderingContext);
            if (!record || frame.realm() != &s->realm()) {
                typeError("Illegal invocation of " + interface);
            }
            return &s->slot(record->context);
        };
        getter = realm_.createFunction("get " + name, 0, [slotOf, name](const CallFrame& frame) -> NativeValue {
            ContextState* slot = slotOf(frame);
            if (name == "canvas") {
                if (slot == nullptr || slot->canvas.empty()) {
                    return NativeValue(nullptr);
                }
                // Without a canvasDeref the stored canvas is the value itself. Otherwise the
                // stored value has to be passed through that function, and a result that is not an
                // object reads as null.
                if (slot->canvasDeref.empty()) {
                    return NativeValue(slot->canvas);
                }
                const std::array<NativeValue, 1> arguments = {NativeValue(slot->canvas)};
                const ValueHandle canvas = frame.realm()->call(slot->canvasDeref, arguments);
                return frame.realm()->kind(canvas) == ValueKind::Object ? NativeValue(canvas) : NativeValue(nullptr);
            }
            if (slot == nullptr) {
                return NativeValue("srgb");
            }
            return NativeValue(name == "unpackColorSpace" ? slot->unpackColorSpace : slot->drawingBufferColorSpace);
        });
        if (!readonly) {
            setter = realm_.createFunction("set " + name, 1, [slotOf, name](const CallFrame& frame) -> NativeValue {
                if (frame.size() < 1) {
                    typeError("Failed to set the '" + name + "' property: 1 argument required");
                }
                // Converted before the slot is looked up, because toString can run script. The raw
                // slot pointer is then used with no script in between.
                std::string value = frame.argument(0).toString();
                ContextState* slot = slotOf(frame);
                // An enumeration attribute ignores values outside the enumeration.
                if (slot != nullptr && (value == "srgb" || value == "display-p3")) {
                    (name == "unpackColorSpace" ? slot->unpackColorSpace : slot->drawingBufferColorSpace) =
                        std::move(value);
                }
                return {};
            });
        }
    } else {
        // Built once and copied into both closures, which outlive the arguments of this call.
        const std::string text = interface + "." + name;
        getter = realm_.createFunction("get " + name, 0, [text](const CallFrame&) -> NativeValue { unsupported(text); });
        if (!readonly) {
            setter = realm_.createFunction("set " + name, 1, [text](const CallFrame&) -> NativeValue { unsupported(text); });
        }
    }
    defineAccessor(interface, name, getter, setter);
}

// Defines the constant on the prototype, where instances inherit it, and on the interface object
// if there is one, so both gl.TEXTURE_2D and WebGL2RenderingContext.TEXTURE_2D work. An unexposed
// interface gets the prototype copy only, and addInterface must have run first.
void BindingState::addConstant(const std::string& interface, const std::string& name, double value) {
    realm_.defineDataProperty(prototypes_.at(interface), name, NativeValue(value), kConstant);
    if (const auto object = interfaceObjects_.find(interface); object != interfaceObjects_.end()) {
        realm_.defineDataProperty(object->second, name, NativeValue(value), kConstant);
    }
}

} // namespace tovarin::webgl::generated
