/*
 * Builds the script-visible WebGPU interfaces from generated tables and routes each call on them
 * to the device session that owns the receiver. Builtins have to be captured before the surface is
 * built, and the build may wait until script first reads one of the names. A call drains recorded
 * tape work, selects the session, then runs its handler, with ValidationAbort as the quiet way
 * out. The selected entry and its session are shared state that handlers, loss reports and
 * settling read, so they must be set before such work. Attributes of errors and loss records live
 * in a weak map keyed by the object. Teardown stops calls and settles the lost promises, while
 * those records stay readable.
 */
#include "BindingState.h"
#include "CommandTape.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <stdexcept>
#include <vector>

namespace tovarin::webgpu {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

// The interface a creating method answers with, for the objects a lost device hands out.
std::optional<InterfaceTag> objectMadeBy(std::string_view key) {
    // Keys have the same "Interface.member" form that buildSurface puts together. The table is
    // scanned once for each function made, and the closure keeps the answer, so its length costs
    // nothing per call. The asynchronous pipeline methods map to the same tags as the synchronous
    // ones, because what their promise yields is the same kind of object.
    static const std::pair<std::string_view, InterfaceTag> kMade[] = {
        {"GPUDevice.createBuffer", InterfaceTag::Buffer},
        {"GPUDevice.createTexture", InterfaceTag::Texture},
        {"GPUDevice.createSampler", InterfaceTag::Sampler},
        {"GPUDevice.createBindGroupLayout", InterfaceTag::BindGroupLayout},
        {"GPUDevice.createPipelineLayout", InterfaceTag::PipelineLayout},
        {"GPUDevice.createBindGroup", InterfaceTag::BindGroup},
        {"GPUDevice.createShaderModule", InterfaceTag::ShaderModule},
        {"GPUDevice.createComputePipeline", InterfaceTag::ComputePipeline},
        {"GPUDevice.createRenderPipeline", InterfaceTag::RenderPipeline},
        {"GPUDevice.createComputePipelineAsync", InterfaceTag::ComputePipeline},
        {"GPUDevice.createRenderPipelineAsync", InterfaceTag::RenderPipeline},
        {"GPUDevice.createCommandEncoder", InterfaceTag::CommandEncoder},
        {"GPUDevice.createRenderBundleEncoder", InterfaceTag::RenderBundleEncoder},
        {"GPUDevice.createQuerySet", InterfaceTag::QuerySet},
        {"GPUTexture.createView", InterfaceTag::TextureView},
        {"GPUCommandEncoder.beginRenderPass", InterfaceTag::RenderPassEncoder},
        {"GPUCommandEncoder.beginComputePass", InterfaceTag::ComputePassEncoder},
        {"GPUCommandEncoder.finish", InterfaceTag::CommandBuffer},
        {"GPURenderBundleEncoder.finish", InterfaceTag::RenderBundle},
    };
    for (const auto& [name, tag] : kMade) {
        if (key == name) {
            return tag;
        }
    }
    // Nothing found means that an aborted call answers undefined, or throws if it returns a
    // promise, even when the device is lost.
    return std::nullopt;
}


constexpr std::string_view kIllegalInvocation = "Illegal invocation for this WebGPU interface";

// Functions count too, since a constructor is an object whose properties can be read, and script
// may supply one where an object is expected.
bool isObject(ValueKind kind) { return kind == ValueKind::Object || kind == ValueKind::Function; }

// The three error classes games make themselves (`new GPUValidationError(message)`): the object's
// prototype is the constructor's, and its message is in a record the prototype's getter reads, as
// on the session's errors. Evaluated with the binding, before any game script, so the builtins it
// keeps are the realm's own.
constexpr std::string_view kErrorConstructor = R"((function () {
  'use strict';
  var create = Object.create, define = Object.defineProperty, apply = Reflect.apply;
  return function (name, length, records, set, refuseClone) {
  var construct = {
    [name]: function (message) {
      if (new.target === undefined) {
        throw new TypeError("Failed to construct '" + name + "': Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
      }
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct '" + name + "': 1 argument required, but only 0 present.");
      }
      var error = create(new.target.prototype);
      var record = create(null);
      record.brand = 'GPUError';
      record.message = String(message);
      apply(set, records, [error, record]);
      refuseClone(error);
      return error;
    }
  }[name];
  define(construct, 'length', { value: length, writable: false, enumerable: false, configurable: true });
  return construct;
  };
})())";

// A GPUPipelineError as Chromium makes one: a DOMException (where the realm has them) named
// "GPUPipelineError", with its reason. Evaluated as the one above.
constexpr std::string_view kPipelineErrorConstructor = R"((function () {
  'use strict';
  var construct = Reflect.construct, define = Object.defineProperty, create = Object.create, apply = Reflect.apply;
  var Base = typeof DOMException === 'function' ? DOMException : Error;
  var prefix = "Failed to construct 'GPUPipelineError': ";
  return function (length, records, set, refuseClone) {
  var GPUPipelineError = function GPUPipelineError(message, options) {
    if (new.target === undefined) {
      throw new TypeError(prefix + "Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
    }
    var text = message === undefined ? '' : String(message);
    if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
      throw new TypeError(prefix + "The provided value is not of type 'GPUPipelineErrorInit'.");
    }
    var reason = options === undefined || options === null ? undefined : options.reason;
    if (reason === undefined) {
      throw new TypeError(prefix + "Failed to read the 'reason' property from 'GPUPipelineErrorInit': Required member is undefined.");
    }
    reason = String(reason);
    if (reason !== 'validation' && reason !== 'internal') {
      throw new TypeError(prefix + "Failed to read the 'reason' property from 'GPUPipelineErrorInit': The provided value '" +
                          reason + "' is not a valid enum value of type GPUPipelineErrorReason.");
    }
    var error = construct(Base, [text, 'GPUPipelineError'], new.target);
    var record = create(null);
    record.brand = 'GPUPipelineError';
    record.reason = reason;
    apply(set, records, [error, record]);
    refuseClone(error);
    return error;
  };
  define(GPUPipelineError, 'length', { value: length, writable: false, enumerable: false, configurable: true });
  return GPUPipelineError;
  };
})())";

// The GPUPipelineError a failed asynchronous creation rejects with: made by the interface's own
// constructor, with the stack of where it was made, as the platform's errors have.
constexpr std::string_view kPipelineErrorFactory = R"((function (GPUPipelineError) {
  'use strict';
  var capture = Error.captureStackTrace;
  return function (message, reason) {
    var error = new GPUPipelineError(message, { reason: reason });
    capture(error);
    return error;
  };
}))";

// Matches getters only, by the suffix buildSurface adds. The dot that ends each brand keeps longer
// names out: "GPUDeviceLostInfo.reason:get" matches, while "GPUDevice.lost:get" and a method key
// such as "GPUDevice.createBuffer" do not. The closures of matching members go on working after
// teardown.
bool readsAttributeRecord(std::string_view key) {
    if (!key.ends_with(":get")) {
        return false;
    }
    for (const std::string_view brand : {"GPUError.", "GPUDeviceLostInfo.", "GPUCompilationInfo.",
                                         "GPUCompilationMessage.", "GPUPipelineError."}) {
        if (key.starts_with(brand)) {
            return true;
        }
    }
    return false;
}

// GPUPipelineError is absent because it is tested for separately: its constructor takes an options
// argument and needs a script function of its own.
bool constructibleError(std::string_view name) {
    return name == "GPUValidationError" || name == "GPUOutOfMemoryError" || name == "GPUInternalError";
}

// The interface object, with `prototype` and its `constructor`; only the error classes construct.
ValueHandle makeInterfaceObject(js_runtime::Realm& realm, const generated::InterfaceEntry& entry,
                                const ValueHandle& prototype, const ValueHandle& makeError,
                                const ValueHandle& makePipelineError, const ValueHandle& records,
                                const ValueHandle& recordSet, const ValueHandle& refuseClone) {
    // The three branches differ only in how the constructor comes about; the links between
    // constructor and prototype below are the same for each.
    ValueHandle constructor;
    if (std::string_view(entry.name) == "GPUPipelineError") {
        // The order must be that of the parameters in the evaluated script: length, records, set,
        // refuseClone. No name is passed, as that script spells it out.
        const NativeValue arguments[] = {NativeValue(static_cast<double>(entry.constructorLength)),
                                         NativeValue(records), NativeValue(recordSet),
                                         NativeValue(refuseClone)};
        constructor = realm.call(makePipelineError, arguments);
    } else if (constructibleError(entry.name)) {
        // Here the class name leads, because one script function serves all three classes and uses
        // the name both for the constructor and in its messages.
        const NativeValue arguments[] = {
            NativeValue(entry.name), NativeValue(static_cast<double>(entry.constructorLength)),
            NativeValue(records), NativeValue(recordSet), NativeValue(refuseClone)};
        constructor = realm.call(makeError, arguments);
    } else {
        // This body throws whether it is reached with or without `new`, so script can test objects
        // against the interface but cannot make one.
        constructor = realm.createFunction(entry.name, entry.constructorLength, [](const CallFrame&) -> NativeValue {
            throw NativeError(NativeErrorKind::TypeError, "Illegal constructor");
        });
    }
    // Script constructors create their errors from `new.target.prototype`, so this link must be in
    // place before one is used. It also makes `instanceof` work for wrappers, which are given the
    // same prototype object.
    realm.defineDataProperty(constructor, "prototype", prototype, {false, false, false});
    realm.defineDataProperty(prototype, "constructor", constructor, {false, true, true});
    return constructor;
}

} // namespace

namespace {
// A name's position is the numeric value of its Atom, and atomName indexes with that value
// unchecked. An insertion or a move must therefore be made at the same place in the enum. A list
// shorter than kAtomCount still compiles and leaves null pointers at the end, which
// captureBuiltins would then pass on to be interned.
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "texture",
    "buffer",
    "mipLevel",
    "origin",
    "aspect",
    "offset",
    "bytesPerRow",
    "rowsPerImage",
    "width",
    "height",
    "depthOrArrayLayers",
    "x",
    "y",
    "z",
    "next",
    "done",
    "value",
    "label",
    "colorAttachments",
    "viewFormats",
    "depthStencilAttachment",
    "maxDrawCount",
    "occlusionQuerySet",
    "querySet",
    "beginningOfPassWriteIndex",
    "endOfPassWriteIndex",
    "timestampWrites",
    "view",
    "depthSlice",
    "resolveTarget",
    "loadOp",
    "storeOp",
    "clearValue",
    "r",
    "g",
    "b",
    "a",
    "depthLoadOp",
    "depthStoreOp",
    "depthClearValue",
    "depthReadOnly",
    "stencilLoadOp",
    "stencilStoreOp",
    "stencilClearValue",
    "stencilReadOnly",
    "layout",
    "entries",
    "binding",
    "resource",
    "size",
};
} // namespace

const char* atomName(Atom a) { return kAtomNames[static_cast<std::size_t>(a)]; }

// The id is simply the position in the generated list, so a surface found at index 7 is operation
// 7. A surface that is not listed gives nullopt. buildSurface accepts that and passes the empty id
// on to record, while listedOperation treats it as an error.
std::optional<generated::OperationId> operationId(std::string_view surface) {
    const std::span<const char* const> surfaces = generated::operationSurfaces();
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (surface == surfaces[i]) {
            return static_cast<generated::OperationId>(i);
        }
    }
    return std::nullopt;
}

// For callers that name a surface which has to be in the table. A misspelt or dropped entry shows
// up as a logic_error carrying the name, not as a call that goes uncounted.
generated::OperationId listedOperation(std::string_view surface) {
    const std::optional<generated::OperationId> id = operationId(surface);
    if (!id) {
        throw std::logic_error("WebGPU operation surface is not in the operation table: " + std::string(surface));
    }
    return *id;
}

std::optional<InterfaceTag> interfaceTagOf(std::string_view name) noexcept {
    // Tags run from 1 to 22, the same range wrap accepts; an interface added beyond it needs both
    // places changed. Interfaces without a tag end in nullopt, and buildSurface then keeps their
    // prototype by name only.
    for (std::uint32_t tag = 1; tag <= 22; ++tag) {
        if (interfaceName(static_cast<InterfaceTag>(tag)) == name) {
            return static_cast<InterfaceTag>(tag);
        }
    }
    return std::nullopt;
}

WebGpuBinding::State::State(js_runtime::Realm& r, std::shared_ptr<GuestGpuSession> s, WebGpuBindingOptions options)
    : realm(r), primarySession(std::move(s)), surfaceOnFirstUse(options.surfaceOnFirstUse),
      commandTapeEnabled(options.commandTapeEnabled),
      writeTapeEnabled(options.writeTapeEnabled), options(std::move(options)) {
    if (!primarySession) {
        throw std::invalid_argument("WebGPU binding requires a guest GPU session");
    }
    // The primary session is the first entry and stays there. releaseUnreachableSessions relies on
    // this when it starts its walks at the second entry and falls back to the front one.
    deviceSessions.push_back(std::make_unique<DeviceSessionObjects>());
    deviceSessions.back()->session = primarySession;
    // These two raw pointers must always name the same entry. Entries are held by unique_ptr, so
    // their addresses stay the same when the vector grows or closes a gap.
    current = deviceSessions.back().get();
    session = primarySession.get();
    // Fills the map that buildSurface looks handlers up in, so it has to run before any build.
    registerHandlers(handlers);
}

// Makes the session with this id the one that handlers and helpers work on. The first test answers
// repeated calls on one session without a search. An id that matches no entry leaves the selection
// as it was, so callers cannot take a return from here as proof of a switch.
void WebGpuBinding::State::select(std::uint64_t id) noexcept {
    if (session->id() == id) {
        return;
    }
    for (const std::unique_ptr<DeviceSessionObjects>& entry : deviceSessions) {
        if (entry->session->id() == id) {
            current = entry.get();
            session = entry->session.get();
            return;
        }
    }
}

// The new session is selected on return, so whatever the caller does next applies to the sibling
// until the next select.
void WebGpuBinding::State::addSiblingSession() {
    std::shared_ptr<GuestGpuSession> sibling = primarySession->createSibling();
    // Joined through the local pointer while it still owns the sibling; after the move below that
    // pointer is empty.
    join(*sibling);
    deviceSessions.push_back(std::make_unique<DeviceSessionObjects>());
    deviceSessions.back()->session = std::move(sibling);
    current = deviceSessions.back().get();
    session = current->session.get();
}

// Works in two steps: collect the ids of sessions that hold only their device, then ask the realm
// about them together and erase those without a live wrapper. The primary session is never a
// candidate.
void WebGpuBinding::State::releaseUnreachableSessions() {
    if (tornDown) {
        return;
    }
    // A later session goes once nothing of it waits on a report and no wrapper of it is alive
    // (wrappers of objects a lost device ended still answer through their session). The wrappers
    // of all such sessions are looked for in one walk over the realm's.
    std::vector<std::uint64_t> quiet;
    for (auto entry = deviceSessions.begin() + 1; entry != deviceSessions.end(); ++entry) {
        if ((*entry)->session->holdsOnlyItsDevice()) {
            quiet.push_back((*entry)->session->id());
        }
    }
    if (quiet.empty()) {
        return;
    }
    // The answers stand in the order of the ids asked about, one for each. Both walks go through
    // deviceSessions in the same order, so a single index is enough to pair them up again.
    const std::vector<bool> live = realm.forgetCollectedNativeObjects(quiet);
    std::size_t next = 0;
    for (auto entry = deviceSessions.begin() + 1; entry != deviceSessions.end();) {
        const std::uint64_t id = (*entry)->session->id();
        const bool asked = next < quiet.size() && quiet[next] == id;
        // The index moves on only for sessions that were asked about, thanks to the short circuit.
        // With sessions 2, 3 and 4 after the primary and 2 and 4 quiet, answers of true and false
        // keep 2 by the first answer, pass 3 without using one, and erase 4 by the second.
        if (!asked || live[next++]) {
            ++entry;
            continue;
        }
        // Must come before the erase, which destroys the entry and would leave both pointers
        // dangling. The primary takes over as the selected session.
        if (current == entry->get()) {
            current = deviceSessions.front().get();
            session = primarySession.get();
        }
        primarySession->releaseSibling(id);
        // Erasing returns the iterator to the following entry, so this path must not advance it as
        // the keeping path does.
        entry = deviceSessions.erase(entry);
    }
}

// Takes everything the binding later needs from script's globals, as it stands at this moment.
// Later changes by script to Symbol, WeakMap or Object.setPrototypeOf then have no effect on the
// values held here.
void WebGpuBinding::State::captureBuiltins() {
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        atoms[i] = realm.intern(atomName(static_cast<Atom>(i)));
    }
    iteratorSymbol = realm.property(realm.global("Symbol"), "iterator");
    iteratorAtom = realm.internSymbol(iteratorSymbol);
    arrayValues = realm.evaluate("Array.prototype[Symbol.iterator]", "webgpu:sequences");
    arrayIteratorPrototype = realm.evaluate("Object.getPrototypeOf([][Symbol.iterator]())", "webgpu:sequences");
    arrayIteratorNext = realm.property(arrayIteratorPrototype, "next");
    const ValueHandle global = realm.global("globalThis");
    weakMap = realm.evaluate("new WeakMap()", "webgpu:feature-snapshots");
    // Taken as plain function values and called with the map as `this`. Record lookups therefore
    // do not go through WeakMap.prototype again, where script could have put something else.
    weakMapGet = realm.property(weakMap, "get");
    weakMapSet = realm.property(weakMap, "set");
    makeSet = realm.evaluate("(function (names) { return new Set(names); })", "webgpu:feature-snapshots");
    setPrototypeOf = realm.evaluate("Object.setPrototypeOf", "webgpu:prototypes");
    arrayFrom = realm.evaluate("(function (set) { return Array.from(set); })", "webgpu:feature-snapshots");
    // Evaluating this runs the outer script function once, which fixes its builtins. What is kept
    // is the inner function, which makeInterfaceObject calls once for each error class to get that
    // class's constructor.
    makeError = realm.evaluate(kErrorConstructor, "webgpu:error-constructor");
    makePipelineError = realm.evaluate(kPipelineErrorConstructor, "webgpu:error-constructor");
    // No WebGPU object is serialisable (Chromium refuses each with DataCloneError), those made in
    // script or as plain objects included; a GPUPipelineError even though DOMException itself is.
    refuseClone = realm.createCloneRefuser();
    // The prototypes of the interfaces' parents from outside the binding, as they are now.
    std::unordered_map<std::string_view, bool> own;
    // A parent counts as the binding's own only if its entry came earlier, so the table has to
    // list parents before their children. Otherwise the parent would be looked up as a global
    // here, and buildSurface would not find its prototype in time either.
    for (const generated::InterfaceEntry& entry : generated::interfaces()) {
        own[entry.name] = true;
        if (entry.parent != nullptr && !own.contains(entry.parent) && !outsideParents.contains(entry.parent)) {
            const ValueHandle parent = realm.global(entry.parent);
            // An empty handle records that the realm has no such constructor. The entry still
            // exists, so the global is read once, and buildSurface falls back to a plain object as
            // the prototype.
            outsideParents[entry.parent] =
                isObject(realm.kind(parent)) ? realm.property(parent, "prototype") : ValueHandle();
        }
    }
}

// Puts a waiting property on the global for each interface and namespace. Reading one of them
// builds the entire surface, because prototypes refer to one another, and the value is then taken
// from surfaceGlobals. That map is filled only when surfaceOnFirstUse is set, so this function
// belongs with that option.
void WebGpuBinding::State::defineLazySurface() {
    const ValueHandle global = realm.global("globalThis");
    const auto define = [&](const char* name) {
        std::weak_ptr<State> weak = weak_from_this();
        // The closure holds the state weakly, so properties that are never read do not keep it
        // alive. If the state is gone, or was torn down before the first use, the property reads
        // as undefined.
        realm.defineLazyDataProperty(global, name, {false, true, true}, [weak, name]() -> NativeValue {
            const std::shared_ptr<State> self = weak.lock();
            if (!self || !self->buildSurfaceOnce()) {
                return {};
            }
            const auto found = self->surfaceGlobals.find(name);
            return found == self->surfaceGlobals.end() ? NativeValue() : NativeValue(found->second);
        });
    };
    for (const generated::InterfaceEntry& entry : generated::interfaces()) {
        define(entry.name);
    }
    for (const generated::NamespaceEntry& space : generated::namespaces()) {
        define(space.name);
    }
}

// Answers false only when teardown came before the first build. A surface built earlier stays
// available after teardown, and its functions decide for themselves what still works.
bool WebGpuBinding::State::buildSurfaceOnce() {
    if (!surfaceBuilt) {
        if (tornDown) {
            return false;
        }
        buildSurface();
    }
    return true;
}

void WebGpuBinding::State::buildSurface() {
    // Set before the work and not after it: the useEvents call at the end of this build would
    // otherwise see an unbuilt surface and park the internals again. It also keeps a nested
    // buildSurfaceOnce from starting a second build.
    surfaceBuilt = true;
    const ValueHandle global = realm.global("globalThis");
    // Waiting for the first use, the values go to the properties that wait for them.
    const auto defineGlobal = [&](const char* name, const ValueHandle& value) {
        if (surfaceOnFirstUse) {
            surfaceGlobals.emplace(name, value);
        } else {
            realm.defineDataProperty(global, name, value, {false, true, true});
        }
    };
    const auto members = generated::members();
    for (const generated::InterfaceEntry& entry : generated::interfaces()) {
        ValueHandle parentPrototype;
        if (entry.parent != nullptr) {
            // The binding's own prototypes are tried first, then the parents captured from
            // outside. Both maps are only read here, so a parent whose entry comes later in the
            // table would not be found.
            auto found = interfacePrototypes.find(entry.parent);
            if (found != interfacePrototypes.end()) {
                parentPrototype = found->second;
            } else if (auto outside = outsideParents.find(entry.parent); outside != outsideParents.end()) {
                parentPrototype = outside->second;
            }
        }
        ValueHandle prototype = parentPrototype.empty() || !isObject(realm.kind(parentPrototype))
                                    ? realm.createObject()
                                    : realm.createObject(parentPrototype);
        interfacePrototypes[entry.name] = prototype;
        // The array by tag is what wrap indexes, so it must be filled before the first wrap, that
        // of the GPU object further down.
        if (const std::optional<InterfaceTag> tag = interfaceTagOf(entry.name)) {
            prototypes[static_cast<std::size_t>(*tag)] = prototype;
        }
        for (const generated::MemberEntry& member : members.subspan(entry.firstMember, entry.memberCount)) {
            // Unimplemented members are left off the prototype altogether, so script that tests
            // for the member sees it missing instead of finding a function that fails.
            if (!member.implemented) {
                continue;
            }
            const std::string key = std::string(entry.name) + "." + member.name;
            auto makeFunction = [&](const std::string& handlerKey, const std::string& functionName,
                                    std::size_t length, bool promise) {
                auto found = handlers.find(handlerKey);
                // A mismatch between the generated table and registerHandlers stops the build here
                // instead of surfacing when script calls the member.
                if (found == handlers.end()) {
                    throw std::logic_error("WebGPU member listed as implemented has no handler: " + handlerKey);
                }
                // weak_from_this gives a usable pointer only if the state is owned by a
                // shared_ptr. Without that, lock would fail on each call and the functions would
                // answer undefined.
                std::weak_ptr<State> weak = weak_from_this();
                Handler handler = found->second;
                // Counted before the receiver check, so failed calls count too; render-pass draws
                // also count as draw calls.
                const bool draw = handlerKey.rfind("GPURenderPassEncoder.draw", 0) == 0;
                // External-image copies count themselves, and only the copies they make.
                const bool counted = handlerKey != "GPUQueue.copyExternalImageToTexture";
                const std::optional<generated::OperationId> id = operationId(handlerKey);
                const std::optional<InterfaceTag> made = objectMadeBy(handlerKey);
                // A bind group's creation reads nothing that recorded pass commands change, and they
                // report nothing at once (their errors wait for the encoder's finish), so engines that
                // make a group per draw do not drain the tape at every group. Recorded writes report
                // at once: with any staged, the tape is drained first as for every other call.
                const bool passCommandsMayWait = handlerKey == "GPUDevice.createBindGroup";
                // What errors, losses and compilations said stays readable after the binding's end.
                const bool readsRecord = readsAttributeRecord(handlerKey);
                // Whatever depends on the key was worked out above and is captured by value, so a
                // call does no string work or table search before it reaches the handler.
                auto call = [weak, handler, promise, id, draw, counted, made, passCommandsMayWait,
                             readsRecord](const CallFrame& frame) -> NativeValue {
                    std::shared_ptr<State> self = weak.lock();
                    // After teardown a call does nothing and answers undefined, apart from the
                    // record getters, which read the weak map and not the session.
                    if (!self || (self->tornDown && !readsRecord)) {
                        return {};
                    }
                    // Recorded calls reach the session before this one; none are recorded during it.
                    if (self->tapeArena && self->tapeArena->word(BindingTapeControl::PendingOps) != 0 &&
                        !(passCommandsMayWait && self->tapeArena->word(BindingTapeControl::StagedBytes) == 0)) {
                        self->drainTape();
                    }
                    const TapeDepthGuard depth(self->tapeArena);
                    // The call goes to the session of its object; the GPU object and canvases are the primary's.
                    const std::optional<NativeObjectToken> receiver = frame.thisValue().nativeObjectToken();
                    // A receiver with no native token, such as a plain object or a record object,
                    // selects the primary. This has to precede the counting and the handler, which
                    // both work on the selected session.
                    self->select(receiver ? receiver->owner : self->primarySession->id());
                    if (counted) {
                        self->record(id, 0);
                    }
                    if (self->owner != nullptr && draw) {
                        self->owner->countDrawCall();
                    }
                    try {
                        // Only ValidationAbort is caught below. A NativeError, such as the
                        // TypeError for a wrong receiver, passes through to the caller of the
                        // function.
                        return handler(*self, frame);
                    } catch (const ValidationAbort&) {
                        // A lost device still hands out objects: unusable ones, as browsers do.
                        if (made && self->session->state() == GuestGpuSessionState::DeviceLost) {
                            if (!promise) {
                                return NativeValue(self->wrapRetired(*made));
                            }
                            // Script that awaits the pipeline gets a retired wrapper of the right
                            // interface, not a rejection.
                            js_runtime::Promise answer = self->realm.createPromise();
                            answer.resolver.resolveOnOwner(self->realm, NativeValue(self->wrapRetired(*made)));
                            return NativeValue(answer.value);
                        }
                        // A promise method has to show the failure in its outcome, so it throws. A
                        // synchronous one answers undefined, as ValidationAbort carries no message
                        // for script.
                        if (promise) {
                            throw NativeError(NativeErrorKind::OperationError,
                                              "WebGPU object is stale or belongs to another session");
                        }
                        return {};
                    }
                };
                return promise ? realm.createPromiseFunction(functionName, length, std::move(call))
                               : realm.createFunction(functionName, length, std::move(call));
            };
            // Methods use the bare key, while accessors look up separate handlers under ":get" and
            // ":set". An attribute `label` on GPUBuffer thus needs both "GPUBuffer.label:get" and
            // "GPUBuffer.label:set" in the handler map.
            if (member.kind == generated::MemberKind::Method) {
                realm.defineDataProperty(prototype, member.name,
                                         makeFunction(key, member.name, member.length, member.promise),
                                         {true, true, true});
            } else {
                const ValueHandle getter = makeFunction(key + ":get", std::string("get ") + member.name, 0, false);
                // Member kinds other than Attribute get an empty setter handle, so the accessor is
                // read-only, and no ":set" handler is asked for.
                const ValueHandle setter = member.kind == generated::MemberKind::Attribute
                                               ? makeFunction(key + ":set", std::string("set ") + member.name, 1, false)
                                               : ValueHandle();
                realm.defineAccessorProperty(prototype, realm.intern(member.name), getter, setter,
                                             {true, true, false});
            }
        }
        // Has to follow the member loop, which defines `values`. The iterator is the very same
        // function object, not a second one that behaves alike.
        if (std::string_view(entry.name) == "GPUSupportedFeatures" || std::string_view(entry.name) == "WGSLLanguageFeatures") {
            // The set's default iterator is its values, as for any read-only set declaration.
            realm.defineDataProperty(prototype, iteratorSymbol,
                                     realm.property(prototype, "values"), {false, true, true});
        }
        const ValueHandle object = makeInterfaceObject(realm, entry, prototype, makeError, makePipelineError,
                                                       weakMap, weakMapSet, refuseClone);
        // The factory is given the constructor itself rather than its global name, so script
        // replacing the global later does not change what failed pipeline creations reject with.
        if (std::string_view(entry.name) == "GPUPipelineError") {
            const NativeValue constructor[] = {NativeValue(object)};
            pipelineErrorFactory =
                realm.call(realm.evaluate(kPipelineErrorFactory, "webgpu:error-constructor"), constructor);
        }
        defineGlobal(entry.name, object);
    }
    const auto constants = generated::constants();
    for (const generated::NamespaceEntry& space : generated::namespaces()) {
        ValueHandle object = realm.createObject();
        for (const generated::ConstantEntry& c : constants.subspan(space.firstConstant, space.constantCount)) {
            realm.defineDataProperty(object, c.name, NativeValue(static_cast<double>(c.value)), {true, false, false});
        }
        defineGlobal(space.name, object);
    }
    // Made once the prototypes exist, and kept so that install hands out the same object whether
    // it ran before or after the build.
    gpuObject = wrap(session->gpuToken());
    if (commandTapeEnabled || writeTapeEnabled) {
        installCommandTape();
    }
    join(*primarySession);
    // The internals arrived before there was a device prototype. The exchange empties the holder
    // before they are used, and as the surface now counts as built, useEvents goes through this
    // time.
    if (!pendingEvents.empty()) {
        useEvents(std::exchange(pendingEvents, ValueHandle()));
    }
}

// Defines `gpu` on the first target only; a later call with another target adds nothing there.
// When the surface is still waiting, the property is lazy too and the returned handle is whatever
// gpuObject holds so far, so callers should not count on it before the build.
ValueHandle WebGpuBinding::State::install(const ValueHandle& target) {
    if (!installed) {
        installed = true;
        if (surfaceBuilt) {
            realm.defineDataProperty(target, "gpu", gpuObject, {true, true, false});
        } else {
            std::weak_ptr<State> weak = weak_from_this();
            realm.defineLazyDataProperty(target, "gpu", {true, true, false}, [weak]() -> NativeValue {
                const std::shared_ptr<State> self = weak.lock();
                return self && self->buildSurfaceOnce() ? NativeValue(self->gpuObject) : NativeValue();
            });
        }
    }
    return gpuObject;
}

// Runs once; later calls return at the flag. The order matters: the flag stops new calls and event
// delivery, the listeners are removed, the primary session ends, and only then are the lost
// promises settled with the given reason.
void WebGpuBinding::State::teardown(std::string_view reason) {
    if (tornDown) {
        return;
    }
    tornDown = true;
    // Cleared before the session is torn down, so reports that teardown itself causes do not come
    // back into this state.
    for (const std::unique_ptr<DeviceSessionObjects>& entry : deviceSessions) {
        entry->session->setDiagnosticListener({});
    }
    primarySession->teardown(reason);
    for (const std::unique_ptr<DeviceSessionObjects>& entry : deviceSessions) {
        // settleLost works on the selected entry, so each session has to be selected in turn.
        // Promises that are settled already keep their first reason.
        select(entry->session->id());
        settleLost("destroyed", std::string(reason));
    }
}

ValueHandle WebGpuBinding::State::wrap(NativeObjectToken token) {
    // The tag is used as an index into the prototypes below, so one outside 1 to 22 must be
    // refused before that.
    if (token.tag < 1 || token.tag > 22) {
        throw std::invalid_argument("Unknown WebGPU interface token");
    }
    // Tags 1 to 4 are kept under manual lifetime; tags 5 to 22 are left to the collector, so their
    // wrappers can vanish once script drops them.
    const auto lifetime = token.tag <= 4 ? js_runtime::NativeObjectLifetime::Manual
                                         : js_runtime::NativeObjectLifetime::Collected;
    ValueHandle wrapper = realm.wrapNativeObject(token, prototypes[token.tag], lifetime);
    // Devices become event targets here and not in the constructor, since script cannot construct
    // one. The question comes first so that a wrapper which is already a target is not initialised
    // a second time. Before useEvents has run, a device is wrapped without this step.
    if (token.tag == static_cast<std::uint32_t>(InterfaceTag::Device) && !events.empty()) {
        const NativeValue argument(wrapper);
        if (!realm.toBoolean(realm.call(realm.property(events, "isEventTarget"), {&argument, 1}))) {
            (void)realm.call(realm.property(events, "initializeEventTarget"), {&argument, 1});
        }
    }
    return wrapper;
}

// The first object taken into use stays; later ones and values that are not objects are ignored.
// While the surface waits, the argument is only parked, and a second call in that time replaces
// the parked one.
void WebGpuBinding::State::useEvents(const ValueHandle& internals) {
    if (!events.empty() || !isObject(realm.kind(internals))) {
        return;
    }
    if (!surfaceBuilt) {
        // The device prototype is made with the surface.
        pendingEvents = internals;
        return;
    }
    events = internals;
    // The event is made by the realm's Event constructor, then given the WebGPU event prototype,
    // and the error becomes an own property. The constructor and prototype come in as arguments at
    // each dispatch.
    eventFactory = realm.evaluate(
        "(function (Event, prototype, error) {"
        "  var event = new Event('uncapturederror');"
        "  Object.setPrototypeOf(event, prototype);"
        "  Object.defineProperty(event, 'error', { value: error, enumerable: true });"
        "  return event;"
        "})",
        "webgpu:uncaptured-error-event");
    const NativeValue arguments[] = {NativeValue(prototypes[static_cast<std::size_t>(InterfaceTag::Device)]),
                                     NativeValue("uncapturederror")};
    (void)realm.call(realm.property(events, "defineEventHandler"), arguments);
}

// Settles the promise of the selected entry, so callers select first. It takes effect at most once
// per promise: of teardown, the posted loss task and endedLost, the one that gets here first
// decides the reason and message.
void WebGpuBinding::State::settleLost(const char* reason, const std::string& message) {
    if (!current->lost.resolver.pending()) {
        return;
    }
    ValueHandle record = attributeRecord("GPUDeviceLostInfo");
    realm.defineDataProperty(record, "reason", NativeValue(reason), {true, true, false});
    realm.defineDataProperty(record, "message", NativeValue(message), {true, true, false});
    current->lost.resolver.resolveOnOwner(
        realm, NativeValue(makeRecordObject("GPUDeviceLostInfo", NativeValue(record))));
}

// A type other than validation or out-of-memory becomes GPUInternalError. The brand is "GPUError"
// for all three classes, the same one the script constructors write, so the attribute check treats
// both origins alike.
ValueHandle WebGpuBinding::State::gpuError(wgpu::ErrorType type, const std::string& message) {
    const char* name = type == WGPUErrorType_Validation    ? "GPUValidationError"
                       : type == WGPUErrorType_OutOfMemory ? "GPUOutOfMemoryError"
                                                           : "GPUInternalError";
    ValueHandle record = attributeRecord("GPUError");
    realm.defineDataProperty(record, "message", NativeValue(message), {true, true, false});
    return makeRecordObject(name, NativeValue(record));
}

// The object has no attributes of its own; they sit in the record, found through the weak map. The
// prototype lookup throws for an unknown name, so the surface must have been built. The map holds
// the object weakly, so the record goes when the object does.
ValueHandle WebGpuBinding::State::makeRecordObject(const char* interface, NativeValue record) {
    ValueHandle object = realm.createObject(interfacePrototypes.at(interface));
    const NativeValue arguments[] = {NativeValue(object), std::move(record)};
    (void)realm.callWithThis(weakMapSet, weakMap, arguments);
    realm.refuseClone(object);
    return object;
}

ValueHandle WebGpuBinding::State::recordOf(const CallFrame& frame) {
    const NativeValue argument(frame.thisValue().root());
    // WeakMap's get answers undefined for a key it does not hold and also for a `this` that is not
    // an object, so a single test covers both cases.
    const ValueHandle record = realm.callWithThis(weakMapGet, weakMap, {&argument, 1});
    if (realm.kind(record) == ValueKind::Undefined) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kIllegalInvocation));
    }
    return record;
}

ValueHandle WebGpuBinding::State::attributeRecord(std::string_view brand) {
    // Having no prototype, the record cannot pick up a value from Object.prototype when a member
    // is missing from it.
    ValueHandle record = realm.createNullPrototypeObject();
    realm.defineDataProperty(record, "brand", NativeValue(brand), {true, true, false});
    return record;
}

// Having a record is not enough; its brand must match as well. A getter for GPUDeviceLostInfo
// applied to a validation error finds the brand "GPUError" and throws the same TypeError as for a
// foreign object. The kinds are checked before the text, so nothing but a string is compared.
NativeValue WebGpuBinding::State::recordAttribute(const CallFrame& frame, std::string_view brand,
                                                  std::string_view name) {
    const ValueHandle record = recordOf(frame);
    if (realm.kind(record) != ValueKind::Object ||
        realm.kind(realm.property(record, "brand")) != ValueKind::String ||
        realm.toString(realm.property(record, "brand")) != brand) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kIllegalInvocation));
    }
    return NativeValue(realm.property(record, name));
}

// Reports arrive inside the library's event processing; script hears of them in a task of its own.
void WebGpuBinding::State::deliverDiagnostic(const SessionDiagnostic& diagnostic) {
    // The reporting session must be the selected one at this point, because the code reads
    // `current` and `session`. Its id travels with the task, which selects it again, as other
    // calls may have changed the selection by then.
    if (!tornDown && diagnostic.kind == SessionDiagnosticKind::DeviceLost) {
        std::weak_ptr<State> weak = weak_from_this();
        const char* reason = diagnostic.lostReason == kDeviceLossReasonDestroyed ? "destroyed" : "unknown";
        // Stored at once and not in the task, so endedLost can already give the right reason if
        // script asks for the promise before the task has run.
        current->lastLossReason = reason;
        current->lastLossMessage = diagnostic.message;
        realm.postMessageTask(realm.createFunction("", 0, [weak, id = session->id(), reason,
                                                           message = diagnostic.message](const CallFrame&) {
            if (std::shared_ptr<State> self = weak.lock()) {
                self->select(id);
                self->settleLost(reason, message);
            }
            return NativeValue();
        }));
        return;
    }
    // Uncaptured errors are dropped when there is no event support to deliver them with, or after
    // teardown. Other kinds of diagnostic stop here too.
    if (events.empty() || tornDown || diagnostic.kind != SessionDiagnosticKind::UncapturedError) {
        return;
    }
    // The token is stored with the error, so the event goes to the device that reported it even if
    // another session is selected when the task runs.
    const NativeObjectToken device = session->deviceToken();
    if (!device.complete()) {
        return;
    }
    // One task takes every error reported until it runs: the realm runs a bounded number of tasks
    // per pump, and a task per error would leave most of a burst of them waiting for seconds.
    pendingUncaptured.push_back(PendingUncaptured{device, diagnostic.errorType, diagnostic.message});
    // Three errors reported before the task runs make one task and three events, dispatched in the
    // order of their reports.
    if (uncapturedTaskPosted) {
        return;
    }
    uncapturedTaskPosted = true;
    std::weak_ptr<State> weak = weak_from_this();
    realm.postMessageTask(realm.createFunction("", 0, [weak](const CallFrame&) -> NativeValue {
        std::shared_ptr<State> self = weak.lock();
        if (!self) {
            return {};
        }
        // The flag is cleared and the list swapped out before any listener runs. An error reported
        // during a dispatch then goes to the empty list and posts a new task, and the loop's own
        // vector does not change under it.
        self->uncapturedTaskPosted = false;
        std::vector<PendingUncaptured> errors;
        errors.swap(self->pendingUncaptured);
        js_runtime::Realm& r = self->realm;
        for (const PendingUncaptured& error : errors) {
            // Tested for each error, since a listener may tear the binding down; the remaining
            // errors are then dropped.
            if (self->tornDown) {
                return {};
            }
            const NativeValue arguments[] = {NativeValue(r.property(self->events, "Event")),
                                             NativeValue(self->interfacePrototypes.at("GPUUncapturedErrorEvent")),
                                             NativeValue(self->gpuError(error.type, error.message))};
            const ValueHandle event = r.call(self->eventFactory, arguments);
            const NativeValue dispatch[] = {NativeValue(self->wrap(error.device)), NativeValue(event)};
            (void)r.call(r.property(self->events, "dispatchTrustedEvent"), dispatch);
        }
        return {};
    }));
}

// Gives script an object with the right interface that is retired from the start. receiver then
// answers its use with a validation error on the session, not with a TypeError.
ValueHandle WebGpuBinding::State::wrapRetired(InterfaceTag tag) {
    ValueHandle wrapper = wrap(session->retiredToken(tag));
    retireWrapper(wrapper);
    return wrapper;
}

void WebGpuBinding::State::retireWrapper(const ValueHandle& wrapper) {
    realm.retireNativeObject(wrapper);
    // The script's cached pass ids may name this pass no longer.
    const std::optional<NativeObjectToken> token = realm.nativeObjectToken(wrapper);
    // Only a render pass concerns the tape, and without an arena there are no cached ids to
    // outdate.
    if (tapeArena && token && token->tag == static_cast<std::uint32_t>(InterfaceTag::RenderPassEncoder)) {
        std::int32_t& epoch = tapeArena->word(BindingTapeControl::PassEpoch);
        epoch = advanceTapeEpoch(epoch);
    }
}

// The strict form: a receiver of the wrong interface throws TypeError, and a retired one reports a
// validation error and aborts. Handlers that must go on with a retired object use nativeReceiver
// or retiredTolerantReceiver.
NativeObjectToken WebGpuBinding::State::receiver(const CallFrame& frame, InterfaceTag tag, std::string_view operation) {
    auto [token, retired] = nativeReceiver(frame, tag, operation);
    if (retired) {
        session->injectValidationError("WebGPU object is no longer usable");
        throw ValidationAbort{};
    }
    return token;
}

// Returns the token together with whether its wrapper is retired, leaving that decision to the
// caller. The interface is checked first, since a wrong `this` is a script error whatever the
// object's state.
std::pair<NativeObjectToken, bool> WebGpuBinding::State::nativeReceiver(const CallFrame& frame, InterfaceTag tag,
                                                                        std::string_view operation) {
    const std::optional<NativeObjectToken> token = frame.thisValue().nativeObjectToken();
    if (!token || token->tag != static_cast<std::uint32_t>(tag)) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kIllegalInvocation));
    }
    // Tested before validateObject, so a retired wrapper does not reach the session's own check
    // here.
    if (frame.thisValue().nativeObjectRetired()) {
        return {*token, true};
    }
    if (!session->validateObject(*token, tag, operation)) {
        throw ValidationAbort{};
    }
    return {*token, false};
}

// For operations that end an object and may be repeated. An empty answer means it has already
// ended and there is nothing to do, while a token means it is live. The wrong interface still
// throws TypeError.
std::optional<NativeObjectToken> WebGpuBinding::State::retiredTolerantReceiver(const CallFrame& frame, InterfaceTag tag,
                                                                               std::string_view operation) {
    const std::optional<NativeObjectToken> token = frame.thisValue().nativeObjectToken();
    if (!token || token->tag != static_cast<std::uint32_t>(tag)) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kIllegalInvocation));
    }
    switch (session->terminalObjectState(*token, tag)) {
    case TerminalObjectState::Retired:
        return std::nullopt;
    case TerminalObjectState::Invalid:
        // When validateObject fails, the call simply aborts. When it passes, the object is fine
        // but of a kind that cannot be ended this way, so the error has to be reported here.
        if (session->validateObject(*token, tag, operation)) {
            session->injectValidationError("WebGPU object does not support terminal destruction");
        }
        throw ValidationAbort{};
    case TerminalObjectState::Live:
        break;
    }
    // The session may still count the object as live while its wrapper was retired on the script
    // side; this too reads as ended.
    if (frame.thisValue().nativeObjectRetired()) {
        return std::nullopt;
    }
    return *token;
}

// Tells whether `this` is an adapter, device or queue that has ended. Unlike the receiver
// functions it neither throws nor reports, and a wrong interface just gives false. The local
// `current` is a token and hides the member of that name.
bool WebGpuBinding::State::endedReceiver(const CallFrame& frame, InterfaceTag tag) {
    const std::optional<NativeObjectToken> token = frame.thisValue().nativeObjectToken();
    if (!token || token->tag != static_cast<std::uint32_t>(tag)) {
        return false;
    }
    const NativeObjectToken current = tag == InterfaceTag::Adapter ? session->adapterToken()
                                      : tag == InterfaceTag::Device ? session->deviceToken()
                                      : tag == InterfaceTag::Queue  ? session->queueToken()
                                                                    : NativeObjectToken{};
    if (!current.complete() || token->owner != current.owner) {
        return false;
    }
    // A queue handed out once its device had ended is a retired wrapper of its own.
    if (frame.thisValue().nativeObjectRetired()) {
        return tag == InterfaceTag::Queue && session->state() == GuestGpuSessionState::DeviceLost;
    }
    // Same slot from here on. If the slot is now at generation 3, a token of generation 2 has
    // ended. One of generation 3 has ended if the session no longer holds it live, or if the
    // device is lost, except that a lost device does not end its adapter.
    if (token->slot != current.slot) {
        return false;
    }
    // An earlier generation of the slot, or the current one once the device is gone.
    return token->generation < current.generation || !session->isObjectLive(*token) ||
           (tag != InterfaceTag::Adapter && session->state() == GuestGpuSessionState::DeviceLost);
}

// Script may ask for the promise only after the loss. It is then created here with the session's
// device generation and settled at once from the stored reason. A promise still waiting for its
// task is settled early, and one already settled is returned unchanged.
ValueHandle WebGpuBinding::State::endedLost() {
    if (current->lost.value.empty()) {
        current->lost = realm.createPromise();
        current->lostGeneration = session->deviceGeneration();
    }
    settleLost(current->lastLossReason, current->lastLossMessage);
    return current->lost.value;
}

ValueHandle WebGpuBinding::State::error(NativeErrorKind kind, std::string_view message) {
    ValueHandle value = realm.createError(kind, message);
    // When the session reports a loss cancellation, the error carries a code and the device
    // generation, so script can tell a cancelled operation from an ordinary failure. Otherwise the
    // error has neither property. The generation becomes a double, which is exact up to 2^53.
    if (const std::optional<std::uint64_t> generation = session->lossCancellationGeneration()) {
        realm.defineDataProperty(value, "code", NativeValue("TOVARIN_GPU_DEVICE_LOST"), {true, false, false});
        realm.defineDataProperty(value, "deviceGeneration", NativeValue(static_cast<double>(*generation)),
                                 {true, false, false});
    }
    return value;
}

void WebGpuBinding::State::throwError(NativeErrorKind kind, const std::string& message) {
    throw NativeError(kind, message);
}

} // namespace tovarin::webgpu
