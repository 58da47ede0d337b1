// The dispatch's core: making the context current, the error set, loss and restoration, the object
// table with its references and deferred collection, and the create, delete, is and bind calls.

#include "DispatchGl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <EGL/egl.h>
#include <algorithm>
#include <stdexcept>

namespace tovarin::webgl {

namespace {

// Keeps the table that ties script-visible object ids to GL names, along with the error codes and
// loss state that script reads through getError. Calls start with current(), which makes the
// context current and throws GlContextLost once it is lost; draining GL errors before and after a
// GL call shows whether that call itself failed. Deleting happens in two steps: erase deletes the
// GL name and marks the entry, and collectDeleted drops the entry once no container still refers
// to it. takeRetiredObjects then hands the dropped ids to the caller. A restored context starts
// with empty tables, since names of the old context mean nothing in the new one.
constexpr std::string_view kInterfaceNames[] = {
    "WebGLBuffer", "WebGLFramebuffer", "WebGLProgram", "WebGLQuery", "WebGLRenderbuffer", "WebGLSampler",
    "WebGLShader", "WebGLSync",   "WebGLTexture",     "WebGLTransformFeedback", "WebGLVertexArrayObject"};

} // namespace

// The numeric value of the kind is the index, so the name table must keep the order of the Kind
// enumerators; a new kind needs its name at the matching position.
std::string_view interfaceName(Kind kind) { return kInterfaceNames[static_cast<std::uint32_t>(kind)]; }

// Throws, unlike recordError, which only queues a code for getError. Functions such as object()
// end in this call without a return value, so it must never return normally.
void validationError(std::uint32_t code) { throw generated::GlValidationError(code); }

void typeError(const std::string& message) {
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, message);
}

void rangeError() {
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::RangeError, "WebGL data range is too small or overflows");
}

// Offset and length count elements, not bytes, and a length of 0 means everything from the offset
// on. With 16 bytes of 4-byte elements there are 4 elements: offset 1 and length 2 give 8 bytes
// from byte 4, offset 1 and length 0 give 12 bytes, and offset 1 and length 4 raise INVALID_VALUE.
// An offset equal to the element count with length 0 gives an empty span.
std::span<std::byte> bytes(const generated::BufferView& view, std::uint64_t offset, std::uint64_t length) {
    if (view.elementSize == 0 || view.isNull != 0 || view.byteLength % view.elementSize != 0) {
        typeError("WebGL requires a non-null, aligned BufferSource");
    }
    const std::uint64_t n = view.byteLength / view.elementSize;
    if (offset > n) {
        validationError(kInvalidValue);
    }
    auto* start = reinterpret_cast<std::byte*>(view.data) + offset * view.elementSize;
    if (length != 0) {
        // The offset is known to be at most n here, so the subtraction cannot wrap; adding offset
        // and length instead could overflow.
        if (n - offset < length) {
            validationError(kInvalidValue);
        }
        return {start, static_cast<std::size_t>(length * view.elementSize)};
    }
    return {start, static_cast<std::size_t>((n - offset) * view.elementSize)};
}

// The realm may be null, and then the view function, completion port and generation keep their
// defaults. A null session throws, so the destructor never runs for such an object and may use
// session_ unchecked.
AngleDispatch::AngleDispatch(std::shared_ptr<GuestGlSession> session, js_runtime::Realm* realm)
    : realm_(realm), session_(std::move(session)) {
    if (realm_ != nullptr) {
        sourceView_ = realm_->evaluate("(x => x)", "webgl:source-view");
        completionPort_ = realm_->completionPort();
        realmGeneration_ = realm_->generation();
    }
    if (!session_) {
        throw std::invalid_argument("WebGL dispatch requires a session");
    }
}

void AngleDispatch::allowQueryPoll(const std::shared_ptr<std::atomic<bool>>& flag) {
    // The posted task holds the flag weakly, so it neither keeps the flag alive nor writes to it
    // after its owner has dropped it. The result of posting is ignored; a task that does not run
    // leaves the flag as it was.
    std::weak_ptr<std::atomic<bool>> weak = flag;
    (void)completionPort_.postDeferred(realmGeneration_, [weak](js_runtime::Realm&) {
        if (const auto held = weak.lock()) {
            held->store(true);
        }
    });
}

AngleDispatch::~AngleDispatch() {
    // The GL objects go with the dispatch, deleted on the thread that owns the context once the
    // queued work has run; failures stay here.
    const auto run = [this] {
        if (!session_->isContextLost()) {
            teardown();
        }
    };
    try {
        if (GlCommandQueue* queue = session_->commandQueue()) {
            // The flush has its own try block so that a failure in queued work does not skip the
            // deletion of the GL objects that follows.
            try {
                queue->flush();
            } catch (...) {
            }
            queue->invokeWithFailurePolicy(run);
        } else {
            run();
        }
    } catch (...) {
    }
    // Stands outside the try block, so the charge is given back even when the context was lost or
    // the teardown threw.
    releaseMemoryCharge();
}

void AngleDispatch::teardown() {
    current();
    for (auto& [id, entry] : objects_) {
        if (entry.deleted) {
            continue;
        }
        // Clears errors left by earlier work, so that the drain after the deletion tells whether
        // this deletion failed. An entry is marked deleted only when it did not. After a loss in
        // the middle of the loop, the remaining entries are passed over without GL calls.
        drainErrors();
        if (session_->isContextLost()) {
            continue;
        }
        deleteGlName(entry);
        if (!drainErrors()) {
            entry.deleted = true;
        }
    }
}

// Throws GlContextLost when the context is already lost or when the driver reports a reset. The
// first call after construction or restoration also sets up the state a fresh context needs; later
// calls only poll the reset status.
void AngleDispatch::current() {
    if (session_->isContextLost()) {
        throw GlContextLost();
    }
    session_->makeCurrent();
    // restoreContext clears this flag, because the enabled restart state and the robustness
    // extension belong to one GL context and must be set up again in the next.
    if (!resetLookupDone_) {
        resetLookupDone_ = true;
        resetStatus_ = nullptr;
        // WebGL 2 always restarts primitives at the largest index of the index type.
        glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
        if (enableExtension("GL_EXT_robustness")) {
            resetStatus_ = reinterpret_cast<ResetStatus>(eglGetProcAddress("glGetGraphicsResetStatusEXT"));
        } else if (enableExtension("GL_KHR_robustness")) {
            resetStatus_ = reinterpret_cast<ResetStatus>(eglGetProcAddress("glGetGraphicsResetStatusKHR"));
        }
    }
    // A null pointer means that neither robustness extension could be enabled, and loss is then
    // noticed only through GL error codes in drainErrors. Any status other than 0 counts as a
    // reset.
    if (resetStatus_ != nullptr && resetStatus_() != 0) {
        session_->loseContext(false);
        throw GlContextLost();
    }
}

void AngleDispatch::prepareMutation() {
    current();
    drainErrors();
    // drainErrors can itself discover the loss and reports it by return value, not by throwing, so
    // the state is checked again before the caller changes anything.
    if (session_->isContextLost()) {
        throw GlContextLost();
    }
}

// Each code is held at most once, in order of first arrival, like GL's own error flags. Recording
// INVALID_ENUM, INVALID_VALUE and INVALID_ENUM again leaves two entries, which getError returns
// one per call.
void AngleDispatch::recordError(std::uint32_t code) {
    if (std::find(errors_.begin(), errors_.end(), code) == errors_.end()) {
        errors_.push_back(code);
    }
}

// A code raised by a call comes after the GL errors still pending from earlier calls, as it
// happened after them.
void AngleDispatch::injectError(unsigned int code) {
    // While the context is lost, getError reads lostErrors_ and not errors_, so the code has to go
    // there to be seen. The same rule of one entry per code applies.
    if (session_->isContextLost()) {
        if (std::find(lostErrors_.begin(), lostErrors_.end(), code) == lostErrors_.end()) {
            lostErrors_.push_back(code);
        }
        return;
    }
    try {
        if (!session_->isContextLost()) {
            current();
            drainErrors();
        }
    } catch (const GlContextLost&) {
    }
    recordError(code);
}

// Moves pending codes into the error set, the session's stashed ones before those of the GL. The
// result is true when glGetError gave a code or the context was found lost; an ordinary stashed
// code is recorded but does not count, as it came from earlier work and says nothing about the
// call just made.
bool AngleDispatch::drainErrors() {
    for (std::uint32_t code = session_->takeStashedError(); code != 0; code = session_->takeStashedError()) {
        recordError(code);
        if (code == kContextLostGl) {
            session_->loseContext(false);
            return true;
        }
    }
    bool any = false;
    for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
        any = true;
        recordError(code);
        // Leaves the loop at once on a loss, because a lost context may keep returning this code
        // and the loop would not end.
        if (code == kContextLostGl) {
            session_->loseContext(false);
            return true;
        }
    }
    return any;
}

// Returns one code per call, oldest first, and 0 when none is left. On a lost context the first
// call gives CONTEXT_LOST_WEBGL, the next ones the codes raised since the loss, then 0. The loop
// exists because current() or drainErrors can discover a loss midway; the next pass then answers
// as for a lost context.
unsigned int AngleDispatch::getError() {
    for (;;) {
        if (session_->isContextLost()) {
            if (lossReported_) {
                if (lostErrors_.empty()) {
                    return 0;
                }
                const std::uint32_t code = lostErrors_.front();
                lostErrors_.erase(lostErrors_.begin());
                return code;
            }
            lossReported_ = true;
            return kContextLostWebGl;
        }
        try {
            current();
        } catch (...) {
            // A loss is reported to script as a code and not as an exception, so the loop starts
            // over; any other failure is passed on.
            if (session_->isContextLost()) {
                continue;
            }
            throw;
        }
        drainErrors();
        if (session_->isContextLost()) {
            // The loss was found just now, so it has not been reported yet, and the next pass
            // returns it before anything else.
            lossReported_ = false;
            continue;
        }
        if (errors_.empty()) {
            return 0;
        }
        const std::uint32_t code = errors_.front();
        errors_.erase(errors_.begin());
        return code;
    }
}

bool AngleDispatch::isContextLost() { return session_->isContextLost(); }

// Losing a lost context, or restoring a live one, is INVALID_OPERATION, as in the reference
// browser; a lost context reports it after CONTEXT_LOST_WEBGL.
void AngleDispatch::loseContext() {
    if (session_->isContextLost()) {
        lostErrors_.push_back(kInvalidOperation);
        return;
    }
    // Codes already in errors_ stay there, but getError does not read them while the context is
    // lost, and a successful restoration clears them.
    session_->loseContext(true);
    lossReported_ = false;
    lostErrors_.clear();
}

void AngleDispatch::restoreContext() {
    if (!session_->isContextLost()) {
        recordError(kInvalidOperation);
        return;
    }
    session_->restoreContext();
    // Restoring can fail; the tables then stay as they are and the context remains lost.
    if (session_->isContextLost()) {
        return;
    }
    resetStatus_ = nullptr;
    resetLookupDone_ = false;
    // Every id is queued as retired before the tables are cleared, so the holder of the wrappers
    // learns that they are dead. No GL deletes are issued, since the names belonged to the old
    // context.
    for (const auto& [id, entry] : objects_) {
        retiredObjects_.push_back({std::string(interfaceName(entry.kind)), id});
    }
    for (const auto& [id, place] : locations_) {
        retiredObjects_.push_back({"WebGLUniformLocation", static_cast<unsigned int>(id)});
    }
    // All state that mirrors the GL goes back to the defaults of a new context. objectIds_ must be
    // emptied because the new context can hand out the same names again. nextObjectId_ is not
    // reset, so an id from before the loss finds no entry and cannot reach a new object.
    objects_.clear();
    objectIds_.clear();
    shaderVersions_.clear();
    pendingDeletion_.clear();
    collectNeeded_ = false;
    referenceCounts_.clear();
    locations_.clear();
    currentProgram_ = 0;
    currentVertexArray_ = 0;
    currentTransformFeedback_ = 0;
    feedbackRecordings_.clear();
    vertexAttribValueTypes_.clear();
    lossReported_ = false;
    parallelCompile_ = false;
    requested_.clear();
    enabledExtensions_.clear();
    stencilMasks_.fill(0xFFFFFFFFU);
    unpackFlipY_ = false;
    unpackPremultiplyAlpha_ = false;
    unpackColorspaceConversion_ = kBrowserDefaultWebGl;
    errors_.clear();
}

MemoryTelemetry AngleDispatch::memoryTelemetry() {
    MemoryTelemetry totals;
    // A lost context holds no GL memory worth counting, so the totals stay zero. Otherwise the sum
    // covers buffers and texture levels of entries not yet deleted.
    if (session_->isContextLost()) {
        return totals;
    }
    for (const auto& [id, entry] : objects_) {
        if (entry.deleted) {
            continue;
        }
        totals.bufferBytes += entry.bufferBytes;
        for (const auto& [key, count] : entry.levelBytes) {
            totals.textureBytes += count;
        }
    }
    return totals;
}

// Needs the owning context current and reports nothing itself; callers read the GL error
// afterwards. A sync is a pointer kept in the 64-bit name, while the other kinds fit in 32 bits.
void deleteGlName(const Object& entry) {
    const auto name = static_cast<GLuint>(entry.glName);
    switch (entry.kind) {
    case Kind::Buffer: glDeleteBuffers(1, &name); break;
    case Kind::Framebuffer: glDeleteFramebuffers(1, &name); break;
    case Kind::Program: glDeleteProgram(name); break;
    case Kind::Query: glDeleteQueries(1, &name); break;
    case Kind::Renderbuffer: glDeleteRenderbuffers(1, &name); break;
    case Kind::Sampler: glDeleteSamplers(1, &name); break;
    case Kind::Shader: glDeleteShader(name); break;
    case Kind::Sync: glDeleteSync(reinterpret_cast<GLsync>(static_cast<std::uintptr_t>(entry.glName))); break;
    case Kind::Texture: glDeleteTextures(1, &name); break;
    case Kind::TransformFeedback: glDeleteTransformFeedbacks(1, &name); break;
    case Kind::VertexArray: glDeleteVertexArrays(1, &name); break;
    }
}

// True only when the GL accepted the deletion. The entry stays in the tables, marked deleted,
// because containers may still refer to it; on false it is unchanged.
bool AngleDispatch::destroy(Object& entry) {
    drainErrors();
    if (session_->isContextLost()) {
        return false;
    }
    deleteGlName(entry);
    if (drainErrors()) {
        return false;
    }
    entry.deleted = true;
    return true;
}

// Turns a GL name back into the id script knows. Deleted programs and shaders are still answered,
// because the GL keeps them alive while they are in use or attached. An unknown name, or a deleted
// object of another kind, records INVALID_OPERATION and gives 0.
unsigned int AngleDispatch::identity(unsigned int glName, Kind kind, bool includeDeleted) {
    if (glName == 0) {
        return 0;
    }
    const auto found = objectIds_.find({kind, glName});
    if (found != objectIds_.end()) {
        const Object& entry = objects_.at(found->second);
        if (kind == Kind::Program || kind == Kind::Shader || includeDeleted || !entry.deleted) {
            return found->second;
        }
    }
    recordError(kInvalidOperation);
    return 0;
}

std::optional<std::string> AngleDispatch::log(unsigned int id, bool isShader, bool isSource) {
    const GLuint name = id == 0 ? 0 : static_cast<GLuint>(object(id, isShader ? Kind::Shader : Kind::Program).glName);
    GLint length = 0;
    if (isShader) {
        glGetShaderiv(name, isSource ? GL_SHADER_SOURCE_LENGTH : GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    }
    // The GL length counts the terminating null, so a text of two characters reports 3. A query
    // that failed leaves length at 0 and ends here with an empty string.
    if (length < 1) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    if (isShader && isSource) {
        glGetShaderSource(name, length, &written, text.data());
    } else if (isShader) {
        glGetShaderInfoLog(name, length, &written, text.data());
    } else {
        glGetProgramInfoLog(name, length, &written, text.data());
    }
    // The written count leaves out the terminator, so resizing cuts it off: length 3 and written 2
    // leave two characters. The clamp keeps an odd count from the driver inside the buffer.
    text.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length)));
    return text;
}

// Object tables.

unsigned int AngleDispatch::keep(Kind kind, std::uint64_t glName) {
    // Name 0 means that the GL created nothing, and it becomes id 0, which script sees as null.
    // Ids only count up and are not reused, so a stale id cannot name a newer object.
    if (glName == 0) {
        return 0;
    }
    if (nextObjectId_ == 0xFFFFFFFFU) {
        rangeError();
    }
    const unsigned int id = nextObjectId_++;
    Object entry;
    entry.kind = kind;
    entry.glName = glName;
    objects_.emplace(id, std::move(entry));
    // Overwrites on purpose: the GL may reuse a name whose old entry still waits for collection,
    // and the name must then lead to the new object.
    objectIds_[{kind, glName}] = id;
    return id;
}

// Throws INVALID_OPERATION for an unknown id, a wrong kind or a deleted object. Only shaders and
// programs stay usable after deletion, for as long as the GL itself still knows the name, for
// example a deleted shader still attached to a program.
Object& AngleDispatch::object(unsigned int id, Kind kind) {
    const auto found = objects_.find(id);
    if (found == objects_.end() || found->second.kind != kind) {
        validationError(kInvalidOperation);
    }
    Object& entry = found->second;
    if (!entry.deleted) {
        return entry;
    }
    const auto name = static_cast<GLuint>(entry.glName);
    if ((kind == Kind::Shader && glIsShader(name) != GL_FALSE) || (kind == Kind::Program && glIsProgram(name) != GL_FALSE)) {
        return entry;
    }
    validationError(kInvalidOperation);
}

// The strict lookup: null for anything unknown, of another kind or deleted, with no error
// recorded, so the caller decides how to report it.
Object* AngleDispatch::liveObject(unsigned int id, Kind kind) {
    const auto found = objects_.find(id);
    if (found == objects_.end() || found->second.kind != kind || found->second.deleted) {
        return nullptr;
    }
    return &found->second;
}

const Object* AngleDispatch::find(unsigned int id) const {
    const auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : &found->second;
}

unsigned int AngleDispatch::resolveName(unsigned int id, Kind kind) {
    return id == 0 ? 0 : static_cast<unsigned int>(object(id, kind).glName);
}

// Like identity, but gives a typed handle, or an empty value for name 0. Here a deleted shader
// counts as missing unless includeDeleted is set; only programs are exempt.
generated::GlesValue AngleDispatch::handle(unsigned int glName, Kind kind, std::string_view name, bool includeDeleted) {
    if (glName == 0) {
        return {};
    }
    const auto found = objectIds_.find({kind, glName});
    if (found == objectIds_.end()) {
        recordError(kInvalidOperation);
        return {};
    }
    const Object& entry = objects_.at(found->second);
    if (!entry.deleted || kind == Kind::Program || includeDeleted) {
        return generated::ObjectHandle{std::string(name), found->second};
    }
    recordError(kInvalidOperation);
    return {};
}

generated::GlesValue AngleDispatch::bound(unsigned int pname, Kind kind, std::string_view name) {
    const GLint n = integer(pname);
    // Script knows the drawing buffer as null even though it can be a real framebuffer object in
    // the GL, so its name is answered with an empty value and no error.
    if (n == 0 || (kind == Kind::Framebuffer && static_cast<unsigned int>(n) == session_->defaultFramebuffer())) {
        return {};
    }
    return handle(static_cast<unsigned int>(n), kind, name, false);
}

// Records no error and may return an entry already marked deleted, since the GL can keep a deleted
// object bound.
Object* AngleDispatch::boundObject(Kind kind, unsigned int pname) {
    const GLint n = integer(pname);
    if (n == 0) {
        return nullptr;
    }
    const auto found = objectIds_.find({kind, static_cast<std::uint64_t>(n)});
    if (found == objectIds_.end()) {
        return nullptr;
    }
    return &objects_.at(found->second);
}

// Deleting 0, an unknown id or an already deleted object does nothing, as in GL; a live object of
// another kind throws. If the GL refuses the deletion, no bookkeeping changes.
void AngleDispatch::erase(unsigned int id, Kind kind) {
    const auto found = objects_.find(id);
    if (id == 0 || found == objects_.end() || found->second.deleted) {
        return;
    }
    if (found->second.kind != kind) {
        validationError(kInvalidOperation);
    }
    if (!destroy(found->second)) {
        return;
    }
    settleMemoryCharge();
    // The entry remains in objects_ until collectDeleted finds no reference to it, because a
    // container that is not bound keeps the deleted object in use.
    pendingDeletion_.insert(id);
    collectNeeded_ = true;
    // Drops each slot of one container that holds the deleted id, one count per slot. The GL
    // detaches a deleted object only from containers bound at that moment, so only those are
    // passed in; others keep their reference.
    auto release = [&](unsigned int containerId) {
        const auto container = objects_.find(containerId);
        if (containerId == 0 || container == objects_.end()) {
            return;
        }
        auto& refs = container->second.references;
        for (auto slot = refs.begin(); slot != refs.end();) {
            if (slot->second == id) {
                if (--referenceCounts_.at(id) == 0) {
                    referenceCounts_.erase(id);
                }
                slot = refs.erase(slot);
            } else {
                ++slot;
            }
        }
    };
    if (kind == Kind::Texture || kind == Kind::Renderbuffer) {
        // Both bindings can name the same framebuffer. The second call then finds no slot left, so
        // nothing is counted down twice.
        for (const GLenum binding : {GL_READ_FRAMEBUFFER_BINDING, GL_DRAW_FRAMEBUFFER_BINDING}) {
            if (const GLint n = integer(binding); n != 0) {
                const auto fb = objectIds_.find({Kind::Framebuffer, static_cast<std::uint64_t>(n)});
                if (fb != objectIds_.end()) {
                    release(fb->second);
                }
            }
        }
    } else if (kind == Kind::Buffer) {
        release(currentVertexArray_);
        release(currentTransformFeedback_);
    }
}

// Records what a container's slot now points to and keeps referenceCounts_ equal to the number of
// slots holding each id. Binding the same id again takes its count from 1 to 0 and back to 1.
// Replacing an object that waits for deletion asks for a collection, as this may have been its
// last use.
void AngleDispatch::rememberReference(Object& container, unsigned int slot, unsigned int id) {
    const auto held = container.references.find(slot);
    if (held != container.references.end() && held->second != 0) {
        const unsigned int old = held->second;
        if (old != id && pendingDeletion_.contains(old)) {
            collectNeeded_ = true;
        }
        if (--referenceCounts_.at(old) == 0) {
            referenceCounts_.erase(old);
        }
    }
    if (id == 0) {
        container.references.erase(slot);
        return;
    }
    container.references[slot] = id;
    ++referenceCounts_[id];
}

void AngleDispatch::retireWrapper(unsigned int id, Kind kind) {
    retiredObjects_.push_back({std::string(interfaceName(kind)), id});
}

void AngleDispatch::collectDeleted() {
    if (!collectNeeded_) {
        return;
    }
    if (!pendingDeletion_.empty()) {
        session_->makeCurrent();
    }
    bool collected = true;
    // Repeats until a pass frees nothing, since dropping a container releases what it held. If
    // deleted buffer 2 is visited before deleted vertex array 3 that holds it, the first pass
    // skips 2, drops 3 and brings the count of 2 to zero; the second pass drops 2.
    while (collected && !pendingDeletion_.empty()) {
        collected = false;
        // The loop erases from pendingDeletion_, so it walks a copy.
        const std::vector<unsigned int> pending(pendingDeletion_.begin(), pendingDeletion_.end());
        for (const unsigned int id : pending) {
            if (!pendingDeletion_.contains(id)) {
                continue;
            }
            Object& entry = objects_.at(id);
            const auto name = static_cast<GLuint>(entry.glName);
            // A shader or program that the GL still knows is in use there, and a counted reference
            // means that some container still holds the object. Either way the entry stays
            // pending.
            if ((entry.kind == Kind::Shader && glIsShader(name) != GL_FALSE) ||
                (entry.kind == Kind::Program && glIsProgram(name) != GL_FALSE) || referenceCounts_.contains(id)) {
                continue;
            }
            retireWrapper(id, entry.kind);
            if (entry.kind == Kind::Program) {
                retireLocations(id);
            }
            for (const auto& [slot, held] : entry.references) {
                if (held == 0) {
                    continue;
                }
                if (pendingDeletion_.contains(held)) {
                    collectNeeded_ = true;
                }
                if (--referenceCounts_.at(held) == 0) {
                    referenceCounts_.erase(held);
                }
            }
            const auto mapped = objectIds_.find({entry.kind, entry.glName});
            // If the GL has reused the name, the map already points to the newer object, and that
            // mapping must survive.
            if (mapped != objectIds_.end() && mapped->second == id) {
                objectIds_.erase(mapped);
            }
            objects_.erase(id);
            pendingDeletion_.erase(id);
            collected = true;
        }
    }
    // Entries that could not be dropped stay pending, but are looked at again only after a later
    // deletion or replaced reference sets the flag.
    collectNeeded_ = false;
}

std::vector<generated::ObjectHandle> AngleDispatch::takeRetiredObjects() {
    // Collecting asks the GL about shaders and programs, which a lost context cannot answer. Ids
    // retired earlier are still handed over, each of them once.
    if (!session_->isContextLost()) {
        collectDeleted();
    }
    return std::exchange(retiredObjects_, {});
}

// Adds up the sizes of all tables, not the number of objects: a live buffer held by one vertex
// array counts 3, for its entry, its name mapping and its reference count.
std::size_t AngleDispatch::retainedObjectCount() const {
    return objects_.size() + locations_.size() + objectIds_.size() + referenceCounts_.size() + pendingDeletion_.size() +
           retiredObjects_.size();
}

// Create, delete, test and bind.

namespace {
// The name starts at 0, so a failed glGen call yields 0 and keep() turns it into id 0.
template <void (*Gen)(GLsizei, GLuint*)>
GLuint generate() {
    GLuint name = 0;
    Gen(1, &name);
    return name;
}
void genBuffers(GLsizei n, GLuint* p) { glGenBuffers(n, p); }
void genFramebuffers(GLsizei n, GLuint* p) { glGenFramebuffers(n, p); }
void genQueries(GLsizei n, GLuint* p) { glGenQueries(n, p); }
void genRenderbuffers(GLsizei n, GLuint* p) { glGenRenderbuffers(n, p); }
void genSamplers(GLsizei n, GLuint* p) { glGenSamplers(n, p); }
void genTextures(GLsizei n, GLuint* p) { glGenTextures(n, p); }
void genTransformFeedbacks(GLsizei n, GLuint* p) { glGenTransformFeedbacks(n, p); }
void genVertexArrays(GLsizei n, GLuint* p) { glGenVertexArrays(n, p); }
} // namespace

unsigned int AngleDispatch::createBuffer() { current(); return keep(Kind::Buffer, generate<genBuffers>()); }
unsigned int AngleDispatch::createFramebuffer() { current(); return keep(Kind::Framebuffer, generate<genFramebuffers>()); }
unsigned int AngleDispatch::createProgram() { current(); return keep(Kind::Program, glCreateProgram()); }
unsigned int AngleDispatch::createQuery() { current(); return keep(Kind::Query, generate<genQueries>()); }
unsigned int AngleDispatch::createRenderbuffer() { current(); return keep(Kind::Renderbuffer, generate<genRenderbuffers>()); }
unsigned int AngleDispatch::createSampler() { current(); return keep(Kind::Sampler, generate<genSamplers>()); }
unsigned int AngleDispatch::createTexture() { current(); return keep(Kind::Texture, generate<genTextures>()); }
unsigned int AngleDispatch::createTransformFeedback() {
    current();
    return keep(Kind::TransformFeedback, generate<genTransformFeedbacks>());
}
unsigned int AngleDispatch::createVertexArray() { current(); return keep(Kind::VertexArray, generate<genVertexArrays>()); }
unsigned int AngleDispatch::createShader(unsigned int type) {
    current();
    // GLES 3.1+ shader stages exist in the GL below but not in WebGL.
    if (type != GL_VERTEX_SHADER && type != GL_FRAGMENT_SHADER) {
        // Recorded for getError and answered with 0, so the call does not throw and no GL shader
        // is made.
        recordError(kInvalidEnum);
        return 0;
    }
    return keep(Kind::Shader, glCreateShader(type));
}

void AngleDispatch::deleteBuffer(unsigned int id) { current(); erase(id, Kind::Buffer); }
void AngleDispatch::deleteProgram(unsigned int id) { current(); erase(id, Kind::Program); }
void AngleDispatch::deleteRenderbuffer(unsigned int id) { current(); erase(id, Kind::Renderbuffer); }
void AngleDispatch::deleteSampler(unsigned int id) { current(); erase(id, Kind::Sampler); }
void AngleDispatch::deleteShader(unsigned int id) {
    current();
    erase(id, Kind::Shader);
    if (!objects_.contains(id)) {
        shaderVersions_.erase(id);
    }
}
void AngleDispatch::deleteTexture(unsigned int id) { current(); erase(id, Kind::Texture); }
void AngleDispatch::deleteSync(GLsync sync) { current(); erase(static_cast<unsigned int>(sync.id & 0xFFFFFFFFU), Kind::Sync); }

void AngleDispatch::deleteQuery(unsigned int id) {
    current();
    // A query still running on its target is ended first. The GL would otherwise keep the deleted
    // query active, and the target would stay occupied.
    if (Object* query = liveObject(id, Kind::Query); query != nullptr && query->queryTarget != 0) {
        GLint active = 0;
        glGetQueryiv(query->queryTarget, GL_CURRENT_QUERY, &active);
        if (static_cast<std::uint64_t>(active) == query->glName) {
            glEndQuery(query->queryTarget);
        }
    }
    erase(id, Kind::Query);
}

void AngleDispatch::deleteVertexArray(unsigned int id) {
    current();
    erase(id, Kind::VertexArray);
    // The GL falls back to vertex array 0 when the bound one is deleted, and the mirror must
    // follow: bindBuffer looks this id up with objects_.at, which would throw once the entry is
    // collected.
    if (id == currentVertexArray_) {
        currentVertexArray_ = 0;
    }
}

void AngleDispatch::deleteTransformFeedback(unsigned int id) {
    current();
    erase(id, Kind::TransformFeedback);
    if (id == currentTransformFeedback_) {
        currentTransformFeedback_ = 0;
    }
}

void AngleDispatch::deleteFramebuffer(unsigned int id) {
    current();
    erase(id, Kind::Framebuffer);
    // After the bound framebuffer is deleted the GL binds 0, which is not the drawing buffer when
    // that is an object of its own. Each binding found at 0 is pointed back to it, or later draws
    // and reads would miss the canvas.
    if (const GLuint drawingBuffer = session_->defaultFramebuffer(); drawingBuffer != 0) {
        if (integer(GL_DRAW_FRAMEBUFFER_BINDING) == 0) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawingBuffer);
        }
        if (integer(GL_READ_FRAMEBUFFER_BINDING) == 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, drawingBuffer);
        }
    }
}

namespace {
using IsCall = GLboolean (*)(GLuint);
GLboolean isBufferGl(GLuint n) { return glIsBuffer(n); }
GLboolean isFramebufferGl(GLuint n) { return glIsFramebuffer(n); }
GLboolean isProgramGl(GLuint n) { return glIsProgram(n); }
GLboolean isQueryGl(GLuint n) { return glIsQuery(n); }
GLboolean isRenderbufferGl(GLuint n) { return glIsRenderbuffer(n); }
GLboolean isSamplerGl(GLuint n) { return glIsSampler(n); }
GLboolean isShaderGl(GLuint n) { return glIsShader(n); }
GLboolean isTextureGl(GLuint n) { return glIsTexture(n); }
GLboolean isTransformFeedbackGl(GLuint n) { return glIsTransformFeedback(n); }
GLboolean isVertexArrayGl(GLuint n) { return glIsVertexArray(n); }
} // namespace

// The table rejects deleted ids and ids of another kind. The GL is asked as well, because a name
// from glGen becomes an object only when first bound: a buffer just created answers false until
// then.
#define TOVARIN_IS_CALL(method, kind, test)                                                                            \
    std::uint8_t AngleDispatch::method(unsigned int id) {                                                                      \
        current();                                                                                                     \
        const Object* entry = liveObject(id, kind);                                                                    \
        return entry != nullptr && test(static_cast<GLuint>(entry->glName)) != GL_FALSE;                               \
    }
TOVARIN_IS_CALL(isBuffer, Kind::Buffer, isBufferGl)
TOVARIN_IS_CALL(isFramebuffer, Kind::Framebuffer, isFramebufferGl)
TOVARIN_IS_CALL(isProgram, Kind::Program, isProgramGl)
TOVARIN_IS_CALL(isQuery, Kind::Query, isQueryGl)
TOVARIN_IS_CALL(isRenderbuffer, Kind::Renderbuffer, isRenderbufferGl)
TOVARIN_IS_CALL(isSampler, Kind::Sampler, isSamplerGl)
TOVARIN_IS_CALL(isShader, Kind::Shader, isShaderGl)
TOVARIN_IS_CALL(isTexture, Kind::Texture, isTextureGl)
TOVARIN_IS_CALL(isTransformFeedback, Kind::TransformFeedback, isTransformFeedbackGl)
TOVARIN_IS_CALL(isVertexArray, Kind::VertexArray, isVertexArrayGl)
#undef TOVARIN_IS_CALL

std::uint8_t AngleDispatch::isSync(GLsync sync) {
    current();
    const Object* entry = liveObject(static_cast<unsigned int>(sync.id & 0xFFFFFFFFU), Kind::Sync);
    return sync.id != 0 && entry != nullptr &&
           glIsSync(reinterpret_cast<::GLsync>(static_cast<std::uintptr_t>(entry->glName))) != GL_FALSE;
}

// Id 0 unbinds. An unknown, deleted or wrongly typed id throws before the GL is called, so the
// previous binding stays. The target is passed through unread, which lets samplers use it for the
// texture unit.
void AngleDispatch::bindObject(Kind kind, unsigned int id, void (*bind)(unsigned int, unsigned int), unsigned int target) {
    if (id == 0) {
        bind(target, 0);
        return;
    }
    const Object* entry = liveObject(id, kind);
    if (entry == nullptr) {
        validationError(kInvalidOperation);
    }
    bind(target, static_cast<unsigned int>(entry->glName));
}

void AngleDispatch::bindFramebuffer(unsigned int target, unsigned int id) {
    current();
    if (target != GL_FRAMEBUFFER && target != GL_READ_FRAMEBUFFER && target != GL_DRAW_FRAMEBUFFER) {
        validationError(kInvalidEnum);
    }
    if (id == 0) {
        // Script's null framebuffer means the canvas drawing buffer, whose GL name need not be 0.
        glBindFramebuffer(target, session_->defaultFramebuffer());
        return;
    }
    bindObject(Kind::Framebuffer, id, [](unsigned int t, unsigned int n) { glBindFramebuffer(t, n); }, target);
}

void AngleDispatch::bindRenderbuffer(unsigned int target, unsigned int id) {
    current();
    bindObject(Kind::Renderbuffer, id, [](unsigned int t, unsigned int n) { glBindRenderbuffer(t, n); }, target);
}

void AngleDispatch::bindSampler(unsigned int unit, unsigned int id) {
    current();
    bindObject(Kind::Sampler, id, [](unsigned int u, unsigned int n) { glBindSampler(u, n); }, unit);
}

void AngleDispatch::bindTexture(unsigned int target, unsigned int id) {
    current();
    // The GL below also has multisample and cube-array targets, which WebGL does not.
    if (textureBinding(target) == 0 || (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z)) {
        validationError(kInvalidEnum);
    }
    bindObject(Kind::Texture, id, [](unsigned int t, unsigned int n) { glBindTexture(t, n); }, target);
}

// Binds a vertex array or transform feedback; the current id changes only once the GL took it.
void AngleDispatch::bindContainer(Kind kind, unsigned int id, unsigned int& currentId,
                                  const std::function<void(unsigned int)>& bind) {
    current();
    // Empties the error queue first, so that the drain after the bind speaks only of the bind and
    // decides whether the current id changes.
    drainErrors();
    if (session_->isContextLost()) {
        // Called for its exception: on a lost context prepareMutation throws GlContextLost, so
        // nothing below runs.
        prepareMutation();
    }
    GLuint name = 0;
    if (id != 0) {
        const Object* entry = liveObject(id, kind);
        if (entry == nullptr) {
            validationError(kInvalidOperation);
        }
        name = static_cast<GLuint>(entry->glName);
    }
    bind(name);
    if (!drainErrors()) {
        currentId = id;
    }
}

void AngleDispatch::bindVertexArray(unsigned int id) {
    bindContainer(Kind::VertexArray, id, currentVertexArray_, [](unsigned int name) { glBindVertexArray(name); });
}

void AngleDispatch::bindTransformFeedback(unsigned int target, unsigned int id) {
    bindContainer(Kind::TransformFeedback, id, currentTransformFeedback_,
                  [target](unsigned int name) { glBindTransformFeedback(target, name); });
}

// WebGL's buffer binding points, and its rule that element data never shares a buffer with other
// data: the first binding decides what a buffer holds (the copy targets take either).
bool AngleDispatch::bufferTargetAllowed(unsigned int target, unsigned int id) {
    if (bufferBinding(target) == 0) {
        recordError(kInvalidEnum);
        return false;
    }
    if (id == 0) {
        return true;
    }
    Object* entry = liveObject(id, Kind::Buffer);
    if (entry == nullptr) {
        recordError(kInvalidOperation);
        return false;
    }
    const bool copy = target == GL_COPY_READ_BUFFER || target == GL_COPY_WRITE_BUFFER;
    const BufferUse wanted = target == GL_ELEMENT_ARRAY_BUFFER ? BufferUse::ElementArray : BufferUse::Other;
    if (entry->bufferUse == BufferUse::Undefined) {
        entry->bufferUse = wanted;
        return true;
    }
    // A buffer first bound to ELEMENT_ARRAY_BUFFER is refused at ARRAY_BUFFER with
    // INVALID_OPERATION, but may still be bound to COPY_READ_BUFFER.
    if (!copy && entry->bufferUse != wanted) {
        recordError(kInvalidOperation);
        return false;
    }
    return true;
}

void AngleDispatch::bindBuffer(unsigned int target, unsigned int id) {
    current();
    drainErrors();
    if (session_->isContextLost()) {
        prepareMutation();
    }
    if (!bufferTargetAllowed(target, id)) {
        return;
    }
    // The lookup cannot miss, since bufferTargetAllowed has just found a live buffer under this
    // id.
    const GLuint name = id == 0 ? 0 : static_cast<GLuint>(objects_.at(id).glName);
    glBindBuffer(target, name);
    // The element array binding is part of the vertex array, so the array is recorded as a holder
    // of the buffer, which keeps the entry if the buffer is deleted while the array is not bound.
    // Other targets are context state and need no record, nor does the default vertex array, which
    // has no entry.
    if (target == GL_ELEMENT_ARRAY_BUFFER && currentVertexArray_ != 0 && !drainErrors()) {
        rememberReference(objects_.at(currentVertexArray_), GL_ELEMENT_ARRAY_BUFFER, id);
    }
}

void AngleDispatch::bindBufferBase(unsigned int target, unsigned int index, unsigned int id) {
    bindIndexed(target, index, id, [&](GLuint name) { glBindBufferBase(target, index, name); });
}

void AngleDispatch::bindBufferRange(unsigned int target, unsigned int index, unsigned int id, long offset, long size) {
    bindIndexed(target, index, id, [&](GLuint name) {
        // Unbinding with id 0 ignores offset and size, so they are checked only for a real buffer.
        if (name != 0) {
            requireInt32Extent(offset);
            requireInt32Extent(size);
        }
        glBindBufferRange(target, index, name, offset, size);
    });
}

void AngleDispatch::bindIndexed(unsigned int target, unsigned int index, unsigned int id,
                                const std::function<void(unsigned int)>& bind) {
    current();
    drainErrors();
    if (session_->isContextLost()) {
        prepareMutation();
    }
    if (target != GL_TRANSFORM_FEEDBACK_BUFFER && target != GL_UNIFORM_BUFFER) {
        recordError(kInvalidEnum);
        return;
    }
    if (!bufferTargetAllowed(target, id)) {
        return;
    }
    bind(id == 0 ? 0 : static_cast<GLuint>(objects_.at(id).glName));
    // Indexed feedback bindings belong to the transform feedback object, with the index as slot:
    // buffer 7 at index 2 becomes references[2] = 7. Uniform bindings are context state and are
    // not recorded.
    if (target == GL_TRANSFORM_FEEDBACK_BUFFER && currentTransformFeedback_ != 0 && !drainErrors()) {
        rememberReference(objects_.at(currentTransformFeedback_), index, id);
    }
}

generated::GlesValue AngleDispatch::getIndexedParameter(unsigned int pname, unsigned int index) {
    current();
    drainErrors();
    switch (pname) {
    case GL_TRANSFORM_FEEDBACK_BUFFER_BINDING:
        // With a feedback object bound, the recorded slot answers first and gives the id directly.
        // An index without a record falls through to the GL.
        if (currentTransformFeedback_ != 0) {
            const auto& refs = objects_.at(currentTransformFeedback_).references;
            if (const auto slot = refs.find(index); slot != refs.end()) {
                return generated::ObjectHandle{"WebGLBuffer", slot->second};
            }
        }
        [[fallthrough]];
    case GL_UNIFORM_BUFFER_BINDING: {
        GLint n = 0;
        glGetIntegeri_v(pname, index, &n);
        if (drainErrors()) {
            return {};
        }
        return handle(static_cast<unsigned int>(n), Kind::Buffer, "WebGLBuffer", false);
    }
    case GL_UNIFORM_BUFFER_START:
    case GL_UNIFORM_BUFFER_SIZE:
    case GL_TRANSFORM_FEEDBACK_BUFFER_START:
    case GL_TRANSFORM_FEEDBACK_BUFFER_SIZE: {
        GLint64 v = 0;
        glGetInteger64i_v(pname, index, &v);
        if (drainErrors()) {
            return {};
        }
        // Script numbers are doubles, which hold these 64-bit offsets and sizes exactly up to
        // 2^53.
        return static_cast<double>(v);
    }
    default:
        recordError(kInvalidEnum);
        return {};
    }
}

void AngleDispatch::bindAttribLocation(unsigned int program, unsigned int index, std::string name) {
    current();
    const GLuint glName = resolveName(program, Kind::Program);
    // WebGL reserves both prefixes, so script may not choose locations for such names.
    if (name.starts_with("webgl_") || name.starts_with("_webgl_")) {
        validationError(kInvalidOperation);
    }
    glBindAttribLocation(glName, index, name.c_str());
}

// Sets the unpack state for the lifetime of the object. The old values are read in the
// initialisers, before the body changes them. Alignment 1 means rows without padding: a row of 3
// RGB pixels takes 9 bytes, where alignment 4 would make the GL step 12. The same context must be
// current when the object is destroyed.
AngleDispatch::SourceStore::SourceStore(int rowLength)
    : alignment_(integer(GL_UNPACK_ALIGNMENT)), rowLength_(integer(GL_UNPACK_ROW_LENGTH)) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

AngleDispatch::SourceStore::~SourceStore() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
}

std::optional<generated::WebGLActiveInfo> AngleDispatch::active(unsigned int program, unsigned int index, bool uniform) {
    const GLuint name = resolveName(program, Kind::Program);
    GLint length = 0;
    glGetProgramiv(name, uniform ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &length);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string buffer(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    GLint size = 0;
    GLenum type = 0;
    if (uniform) {
        glGetActiveUniform(name, index, length, &written, &size, &type, buffer.data());
    } else {
        glGetActiveAttrib(name, index, length, &written, &size, &type, buffer.data());
    }
    // An index out of range is a GL error that leaves written at 0, so the caller gets no value
    // and the error stays for getError.
    if (written <= 0) {
        return std::nullopt;
    }
    // The buffer was sized for the longest name in the program, so it is cut to the length of this
    // one.
    buffer.resize(static_cast<std::size_t>(written));
    return generated::WebGLActiveInfo{size, type, buffer};
}

} // namespace tovarin::webgl
