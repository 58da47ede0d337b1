// The realm-side dispatch: lifecycle, the batched wire, errors and extensions, the shadow state and
// the program reflection cache.

#include "ThreadedDispatchInline.h"
#include "DispatchGl.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/source/SourceReadBroker.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tovarin::webgl {

namespace {

constexpr std::uint32_t kTexture2D = 0x0DE1;
constexpr std::uint32_t kTextureCubeMap = 0x8513;
constexpr std::uint32_t kUnsignedByte = 0x1401;

// Answers for these names are asked of the GL thread once and then kept in limitsCache_ until
// loseContext or restoreContext clears it. A name belongs here only if its value cannot change
// while the context lives.
constexpr std::array<std::uint32_t, 12> kCachedLimits = {0x0D33, 0x851C, 0x8073, 0x88FF, 0x84E8, 0x8869,
                                                         0x8872, 0x8824, 0x8CDF, 0x8A2F, 0x8B4C, 0x8B4D};
// isEnabled reads these from parameterShadow_ with at(), so a capability listed here must have an
// entry there. The loop in resetShadows seeds the entries from this same list.
constexpr std::array<std::uint32_t, 10> kCapabilities = {0x0BE2, 0x0B44, 0x0B71, 0x8037, 0x8C89,
                                                         0x809E, 0x80A0, 0x0C11, 0x0B90, 0x0BD0};

bool cachedLimit(std::uint32_t pname) {
    return std::find(kCachedLimits.begin(), kCachedLimits.end(), pname) != kCachedLimits.end();
}

bool capability(std::uint32_t cap) {
    return std::find(kCapabilities.begin(), kCapabilities.end(), cap) != kCapabilities.end();
}

// The sized uncompressed formats of OpenGL ES 3.0 and STENCIL_INDEX8.
bool storageFormat(std::uint32_t f) {
    return f == 0x8051 || (f >= 0x8056 && f <= 0x8059) || f == 0x81A5 || f == 0x81A6 || f == 0x8229 ||
           f == 0x822B || (f >= 0x822D && f <= 0x823C) || f == 0x8814 || f == 0x8815 || f == 0x881A ||
           f == 0x881B || f == 0x88F0 || f == 0x8C3A || f == 0x8C3D || f == 0x8C41 || f == 0x8C43 ||
           f == 0x8CAC || f == 0x8CAD || f == 0x8D48 || f == 0x8D62 || f == 0x8D70 || f == 0x8D71 ||
           f == 0x8D76 || f == 0x8D77 || f == 0x8D7C || f == 0x8D7D || f == 0x8D82 || f == 0x8D83 ||
           f == 0x8D88 || f == 0x8D89 || f == 0x8D8E || f == 0x8D8F || (f >= 0x8F94 && f <= 0x8F97) ||
           f == 0x906F;
}

bool cubeFace(std::uint32_t target) { return target >= 0x8515 && target <= 0x851A; }

// The six cube faces share one binding point: a level is recorded per face, but the bound texture
// is looked up under the cube target. So 0x8517 becomes 0x8513, while 0x0DE1 stays as it is.
std::uint32_t bindingTarget(std::uint32_t target) { return cubeFace(target) ? kTextureCubeMap : target; }

// The length of a full mip chain, from the longer side: 300 x 20 gives log2(300) = 8.2, floored to
// 8, plus 1, so 9 levels. The longer side must be at least 1, since the logarithm of 0 has no
// integer result; the callers test this first.
int levelCount(std::int32_t width, std::int32_t height) {
    return static_cast<int>(std::floor(std::log2(static_cast<double>(std::max(width, height))))) + 1;
}

template <class... A, std::size_t... I>
void replayIndexed(AngleDispatch& gl, void (AngleDispatch::*member)(A...),
                   [[maybe_unused]] const std::byte* block, std::index_sequence<I...>) {
    (gl.*member)(wire::fromWord<A>(block, I)...);
}

template <class... A>
void replayMember(AngleDispatch& gl, void (AngleDispatch::*member)(A...), const std::byte* block) {
    replayIndexed(gl, member, block, std::index_sequence_for<A...>{});
}

} // namespace

// Stands between the script's realm thread and the GL thread. A call without a result goes out as
// encoded words, a closure or a copied payload; a call with a result waits for the GL thread's
// answer. Shadows of state, texture levels and program reflections kept here let many queries skip
// that wait, so a method that changes shadowed state must update both sides. The shadows take no
// lock, while retired_ and memoryFigures_ are guarded by stateMutex_. The realm may be null, but
// texture sources then cannot be resolved.
ThreadedAngleDispatch::ThreadedAngleDispatch(std::shared_ptr<GuestGlSession> session,
                                             std::shared_ptr<AngleDispatch> angle, js_runtime::Realm* realm)
    : session_(std::move(session)), angle_(std::move(angle)), realm_(realm) {
    if (!session_ || !angle_ || session_->commandQueue() == nullptr) {
        throw std::invalid_argument("A threaded WebGL dispatch requires a session with a GL thread");
    }
    queue_ = session_->commandQueue();
    // An identity function made in the realm, which resolveSource later lends to the source
    // resolver. Without a realm it stays unset.
    if (realm_ != nullptr) {
        sourceIdentity_ = realm_->evaluate("(x => x)", "webgl:source-view");
    }
    resetShadows();
}

ThreadedAngleDispatch::~ThreadedAngleDispatch() {
    // Everything posted by this dispatch refers to it: wait until the GL thread has run it all. A
    // failure left by a posted task has nobody left to see it.
    try {
        std::exception_ptr pending;
        queue_->invokeWithFailurePolicy([this] { teardownSources(); }, false, &pending);
    } catch (...) {
    }
    // The generation reads no more: its consumer is revoked once.
    if (sourceState_ && sourceState_->consumer() != 0 && sourceState_->broker() &&
        sourceState_->consumer() != angle_->lastQuarantinedConsumer()) {
        try {
            (void)sourceState_->broker()->revokeConsumerOnce(sourceState_->consumer(), SourceLossProof::readsLost);
        } catch (...) {
            if (const auto& counters = angle_->sourceCounters()) {
                counters->sourceCleanupFailures.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

// Moves what the GL side has retired into the list that takeRetiredObjects empties. The retained
// count is published even when nothing was handed over, and the lock is taken only when there is
// something to append.
void ThreadedAngleDispatch::complete() {
    std::vector<ObjectHandle> handed = angle_->takeRetiredObjects();
    retainedCount_.exchange(angle_->retainedObjectCount(), std::memory_order_acq_rel);
    if (handed.empty()) {
        return;
    }
    std::lock_guard lock(stateMutex_);
    retired_.insert(retired_.end(), std::make_move_iterator(handed.begin()), std::make_move_iterator(handed.end()));
}

// The figures are gathered before the lock is taken, so a reader in publishedMemory waits for no
// more than an assignment.
void ThreadedAngleDispatch::publishFigures() {
    const MemoryTelemetry figures = angle_->memoryTelemetry();
    std::lock_guard lock(stateMutex_);
    memoryFigures_ = figures;
}

MemoryTelemetry ThreadedAngleDispatch::publishedMemory() {
    // The exchange reads the stale mark and clears it in one step, so several readings after one
    // change queue a single refresh. The reading that queues it still returns the older figures.
    if (memoryFiguresStale_.exchange(false, std::memory_order_relaxed) && !session_->isContextLost()) {
        // Refreshed behind the work already queued; the next reading sees it.
        queue_->post(0, [this]() -> GlCommandQueue::Job {
            return [this] {
                // Asked again when the job runs, because the context may have been lost since it
                // was posted.
                if (!session_->isContextLost()) {
                    publishFigures();
                }
            };
        });
    }
    std::lock_guard lock(stateMutex_);
    return memoryFigures_;
}

std::vector<generated::ObjectHandle> ThreadedAngleDispatch::takeRetiredObjects() {
    std::lock_guard lock(stateMutex_);
    return std::exchange(retired_, {});
}

std::uint64_t ThreadedAngleDispatch::retainedObjectCount() const {
    return retainedCount_.load(std::memory_order_acquire);
}

bool ThreadedAngleDispatch::contextLostKnown() { return session_->isContextLost(); }

// The receiving end of encode. The include expands to one case per opcode, and the case calls the
// AngleDispatch member of the same name, so a new opcode needs a line in GpvglOps.inc and a member
// with that very name. A value outside the list matches no case and reaches the throw.
void ThreadedAngleDispatch::replay(gpvgl::Op op, std::span<const std::byte> block) {
    const std::byte* words = block.data();
    switch (op) {
#define TOVARIN_GPVGL_OP(code, name)                                                                                   \
    case gpvgl::Op::name:                                                                                              \
        replayMember(*angle_, &AngleDispatch::name, words);                                                            \
        return;
#include "tovarin/webgl/GpvglOps.inc"
#undef TOVARIN_GPVGL_OP
    }
    throw std::logic_error("Invalid native GPV-GL opcode");
}

// Whole-context operations.

bool ThreadedAngleDispatch::isContextLost() {
    if (sourceState_) {
        sourceState_->observeSourceLoss(true);
    }
    // Probes the context instead of relying on the last known state. current() may throw
    // GlContextLost, and a missing version string leads to drainErrors; the outcome is then read
    // from the session, which is why the exception can be swallowed. contextLostKnown gives the
    // recorded state without this wait.
    return call([&] {
        if (!session_->isContextLost()) {
            try {
                angle_->current();
                if (glGetString(GL_VERSION) == nullptr) {
                    angle_->drainErrors();
                }
            } catch (const GlContextLost&) {
            }
        }
        return session_->isContextLost();
    });
}

// The GL side answers from the session's published state, which the realm thread may read.
std::optional<generated::WebGLContextAttributes> ThreadedAngleDispatch::getContextAttributes() {
    return angle_->getContextAttributes();
}

void ThreadedAngleDispatch::loseContext() {
    // Cancellation is requested before the waiting call below, so that source work which heeds the
    // flag can stop early. The caches are cleared because they describe the context being lost.
    // loseContextExtension_ stays, so the script can still get the object; restoreContext resets
    // it.
    session_->requestSourceCancellation();
    if (sourceState_) {
        sourceState_->observeSourceLoss(false);
    }
    programReflections_.clear();
    limitsCache_.clear();
    resetShadows();
    markStale();
    call([&] {
        angle_->loseContext();
        (void)angle_->retireSourcePins();
    });
}

void ThreadedAngleDispatch::restoreContext() {
    // A context lost to a stalled GL thread comes back once that thread did, or on a new GL thread
    // once it is given up. The revival's call and the restoration's share one deadline.
    const GlCallDeadline scope(queue_->waitDeadline());
    if (!session_->reviveStalled()) {
        throw GlContextLost();
    }
    // Read again after the revival, since the session may now run on another GL thread with its
    // own queue, and the old pointer would lead to the abandoned one.
    queue_ = session_->commandQueue();
    programReflections_.clear();
    limitsCache_.clear();
    resetShadows();
    markStale();
    if (queue_->isOwner()) {
        call([&] { angle_->restoreContext(); });
    } else {
        // A GL thread back from endless work may meet it again in the driver while it opens the
        // context afresh: the call owns what it uses, to be given up with its thread past the deadline.
        ++waitedCalls_;
        queue_->invokeAbandonable([angle = angle_] { angle->restoreContext(); });
    }
    loseContextExtension_.reset();
    if (sourceState_) {
        sourceState_->observeSourceLoss(true);
        // The new generation starts after the restoration and with the transport that is current
        // now. A restoration that throws does not get this far.
        if (currentTransport_) {
            sourceState_->startSourceGeneration(currentTransport_());
        }
    }
}

void ThreadedAngleDispatch::finish() {
    if (queue_->isOwner()) {
        call([&] { angle_->finish(); });
        return;
    }
    // A finish waits for all the context's work, endless work too: the call owns what it uses, so
    // that past the deadline it is given up with its thread instead of waited for to its end.
    ++waitedCalls_;
    queue_->invokeAbandonable([angle = angle_] { angle->finish(); });
}

void ThreadedAngleDispatch::flush() { encode(gpvgl::Op::flush); }

void ThreadedAngleDispatch::drawingBufferStorage(std::uint32_t sizedFormat, std::uint32_t width, std::uint32_t height) {
    markStale();
    call([&] { angle_->drawingBufferStorage(sizedFormat, width, height); });
}

std::vector<std::string> ThreadedAngleDispatch::getSupportedProfiles() {
    return call([&] { return angle_->getSupportedProfiles(); });
}

void ThreadedAngleDispatch::clipControlEXT(std::uint32_t origin, std::uint32_t depth) {
    post(0, [this, origin, depth] { angle_->clipControlEXT(origin, depth); });
}

// Errors and extensions.

void ThreadedAngleDispatch::injectError(std::uint32_t code) {
    if (session_->isContextLost()) {
        // Reported after CONTEXT_LOST_WEBGL; the guarded route skips work of a lost context.
        queue_->post(
            0, [this, code]() -> GlCommandQueue::Job { return [this, code] { angle_->injectError(code); }; });
        return;
    }
    post(0, [this, code] { angle_->recordError(code); });
}

std::uint32_t ThreadedAngleDispatch::getError() {
    return call([&] { return angle_->getError(); });
}

std::optional<generated::GlesValue> ThreadedAngleDispatch::getExtension(std::string name) {
    // Names are matched without regard to case, and the lowered form is also what the GL side
    // receives. Taking unsigned char keeps tolower defined for bytes above 127.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool loseExtension = name == "webgl_lose_context";
    // Repeated requests get the object that was kept. An empty result does not count as kept: the
    // optional stays empty and the next request asks the GL side again.
    if (loseExtension && loseContextExtension_) {
        return loseContextExtension_;
    }
    std::optional<GlesValue> result = call([&] { return angle_->getExtension(name); });
    if (loseExtension) {
        loseContextExtension_ = result;
    }
    return result;
}

std::optional<std::vector<std::string>> ThreadedAngleDispatch::getSupportedExtensions() {
    return call([&] { return angle_->getSupportedExtensions(); });
}

// Shadow state.

void ThreadedAngleDispatch::resetShadows() {
    // Returns the shadows to the state a fresh context starts with. An entry set here must equal
    // what the GL side holds at that moment, because getParameter returns it without asking.
    parameterShadow_.clear();
    sourceLevels_.clear();
    immutableTextures_.clear();
    textureBindings_.clear();
    activeTextureUnit_ = 0x84C0;
    for (const std::uint32_t cap : kCapabilities) {
        // The capabilities start disabled, except for 0x0BD0, which starts enabled.
        parameterShadow_[cap] = cap == 0x0BD0;
    }
    parameterShadow_[0x0C22] = std::vector<float>{0, 0, 0, 0};
    parameterShadow_[0x0B73] = 1.0;
    parameterShadow_[0x0B91] = 0.0;
    parameterShadow_[0x0B72] = true;
    parameterShadow_[0x0C23] = std::vector<bool>{true, true, true, true};
    parameterShadow_[0x0B74] = 513.0;
    parameterShadow_[0x0B70] = std::vector<float>{0, 1};
    parameterShadow_[0x0D05] = 4.0;
    parameterShadow_[0x0CF5] = 4.0;
    for (const std::uint32_t pname : {0x0D02U, 0x0D03U, 0x0D04U, 0x0CF2U, 0x0CF3U, 0x0CF4U, 0x806EU, 0x806DU}) {
        parameterShadow_[pname] = 0.0;
    }
    parameterShadow_[0x9240] = false;
    parameterShadow_[0x9241] = false;
    // 37444 is 0x9244, the one non-zero value that pixelStorei records for this name. It is kept
    // as a number, unlike the two flags above.
    parameterShadow_[0x9243] = 37444.0;
}

generated::GlesValue ThreadedAngleDispatch::getParameter(std::uint32_t pname) {
    // Three steps, the cheapest first: the shadow that the setters keep current, the limits cache
    // that fills on first use, and last the GL thread. A setter that cannot tell the resulting
    // value erases its entry, which sends the query to the last step. The answer is not written
    // back to the shadow, so such a query waits again next time.
    if (const auto shadow = parameterShadow_.find(pname); shadow != parameterShadow_.end()) {
        return shadow->second;
    }
    const bool limit = cachedLimit(pname);
    if (limit) {
        if (const auto cached = limitsCache_.find(pname); cached != limitsCache_.end()) {
            return cached->second;
        }
    }
    GlesValue value = call([&] { return angle_->getParameter(pname); });
    if (limit) {
        limitsCache_[pname] = value;
    }
    return value;
}

std::uint8_t ThreadedAngleDispatch::isEnabled(std::uint32_t cap) {
    if (capability(cap)) {
        return std::get<bool>(parameterShadow_.at(cap)) ? 1 : 0;
    }
    return call([&] { return angle_->isEnabled(cap); });
}

void ThreadedAngleDispatch::enable(std::uint32_t cap) {
    // Encoded whether or not the shadow would change, so that the GL side can report an unknown
    // capability. An unlisted one gets no entry, and isEnabled asks the GL thread for it.
    encode(gpvgl::Op::enable, cap);
    if (capability(cap)) {
        parameterShadow_[cap] = true;
    }
}

void ThreadedAngleDispatch::disable(std::uint32_t cap) {
    encode(gpvgl::Op::disable, cap);
    if (capability(cap)) {
        parameterShadow_[cap] = false;
    }
}

void ThreadedAngleDispatch::depthMask(std::uint8_t flag) {
    encode(gpvgl::Op::depthMask, flag);
    parameterShadow_[0x0B72] = flag != 0;
}

void ThreadedAngleDispatch::colorMask(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    encode(gpvgl::Op::colorMask, red, green, blue, alpha);
    parameterShadow_[0x0C23] = std::vector<bool>{red != 0, green != 0, blue != 0, alpha != 0};
}

void ThreadedAngleDispatch::clearColor(float red, float green, float blue, float alpha) {
    encode(gpvgl::Op::clearColor, red, green, blue, alpha);
    // GL keeps the clear colour unclamped, and so does the shadow.
    if (std::isfinite(red) && std::isfinite(green) && std::isfinite(blue) && std::isfinite(alpha)) {
        parameterShadow_[0x0C22] = std::vector<float>{red, green, blue, alpha};
    } else {
        // With a NaN or an infinity the stored colour is left for the GL side to tell:
        // getParameter asks there until a finite colour or a reset puts an entry back.
        parameterShadow_.erase(0x0C22);
    }
}

void ThreadedAngleDispatch::clearDepth(float depth) {
    encode(gpvgl::Op::clearDepth, depth);
    if (std::isfinite(depth)) {
        // GL clamps the depth when it is set, and the shadow does the same, so 1.5 reads back as
        // 1.0.
        parameterShadow_[0x0B73] = static_cast<double>(std::clamp(depth, 0.0F, 1.0F));
    } else {
        parameterShadow_.erase(0x0B73);
    }
}

void ThreadedAngleDispatch::clearStencil(std::int32_t s) {
    encode(gpvgl::Op::clearStencil, s);
    parameterShadow_[0x0B91] = static_cast<double>(s);
}

void ThreadedAngleDispatch::depthRange(float zNear, float zFar) {
    encode(gpvgl::Op::depthRange, zNear, zFar);
    // For a reversed range or a non-finite bound the outcome is the GL side's to decide, so the
    // entry is dropped and the next query asks. A range of 0.2 to 1.5 is recorded as 0.2 to 1.0.
    if (std::isfinite(zNear) && std::isfinite(zFar) && zNear <= zFar) {
        parameterShadow_[0x0B70] = std::vector<float>{std::clamp(zNear, 0.0F, 1.0F), std::clamp(zFar, 0.0F, 1.0F)};
    } else {
        parameterShadow_.erase(0x0B70);
    }
}

void ThreadedAngleDispatch::depthFunc(std::uint32_t func) {
    encode(gpvgl::Op::depthFunc, func);
    // A value outside this range is still encoded, for the GL side to refuse, and the shadow keeps
    // the last valid one. The 513 that resetShadows starts with is 0x0201.
    if (func >= 0x0200 && func <= 0x0207) {
        parameterShadow_[0x0B74] = static_cast<double>(func);
    }
}

void ThreadedAngleDispatch::pixelStorei(std::uint32_t pname, std::int32_t param) {
    encode(gpvgl::Op::pixelStorei, pname, param);
    // The shadow follows acceptable values alone, so a refused call leaves it at what GL still
    // holds. For 0x0D05 a param of 3 changes nothing, while 8 is kept as 8.0.
    switch (pname) {
    case 0x9240:
    case 0x9241:
        parameterShadow_[pname] = param != 0;
        break;
    case 0x0CF5:
    case 0x0D05:
        if (param == 1 || param == 2 || param == 4 || param == 8) {
            parameterShadow_[pname] = static_cast<double>(param);
        }
        break;
    case 0x0CF2:
    case 0x0CF3:
    case 0x0CF4:
    case 0x806E:
    case 0x806D:
    case 0x0D02:
    case 0x0D03:
    case 0x0D04:
        if (param >= 0) {
            parameterShadow_[pname] = static_cast<double>(param);
        }
        break;
    case 0x9243:
        if (param == 0 || param == 0x9244) {
            parameterShadow_[pname] = static_cast<double>(param);
        }
        break;
    default:
        break;
    }
}

void ThreadedAngleDispatch::activeTexture(std::uint32_t texture_) {
    activeTextureUnit_ = texture_;
    encode(gpvgl::Op::activeTexture, texture_);
}

void ThreadedAngleDispatch::bindTexture(std::uint32_t target, std::uint32_t texture_) {
    // Bindings are kept per unit and target, as in GL. Binding texture 7 to 0x0DE1 while unit
    // 0x84C0 is active stores 7 under that pair; once another unit is active, boundTexture looks
    // under a different key.
    textureBindings_[{activeTextureUnit_, bindingTarget(target)}] = texture_;
    encode(gpvgl::Op::bindTexture, target, texture_);
}

std::uint32_t ThreadedAngleDispatch::boundTexture(std::uint32_t target) const {
    const auto found = textureBindings_.find({activeTextureUnit_, bindingTarget(target)});
    return found == textureBindings_.end() ? 0 : found->second;
}

void ThreadedAngleDispatch::dropLevels(std::uint32_t texture) {
    for (auto it = sourceLevels_.begin(); it != sourceLevels_.end();) {
        it = std::get<0>(it->first) == texture ? sourceLevels_.erase(it) : std::next(it);
    }
}

void ThreadedAngleDispatch::noteSourceLevel(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                            std::int32_t width, std::int32_t height, std::uint32_t type) {
    const std::uint32_t texture = boundTexture(target);
    // The cast turns a negative level into a huge number, so one comparison holds it to 0 to 30.
    // An immutable texture keeps the levels that texStorage2D recorded, because GL refuses to
    // redefine them. An extent of 0 is recorded.
    if (texture == 0 || immutableTextures_.contains(texture) || static_cast<std::uint32_t>(level) > 30 || width < 0 ||
        height < 0) {
        return;
    }
    sourceLevels_[{texture, target, level}] = SourceDestinationLevel{width, height, internalformat, type};
}

void ThreadedAngleDispatch::invalidateSourceLevels(std::uint32_t target) { dropLevels(boundTexture(target)); }

std::optional<SourceDestinationLevel> ThreadedAngleDispatch::sourceLevel(std::uint32_t texture, std::uint32_t target,
                                                                         std::int32_t level) const {
    const auto found = sourceLevels_.find({texture, target, level});
    return found == sourceLevels_.end() ? std::nullopt : std::optional(found->second);
}

void ThreadedAngleDispatch::forgetCompressedLevel(std::uint32_t target, std::int32_t level) {
    const std::uint32_t texture = boundTexture(target);
    if (!immutableTextures_.contains(texture)) {
        sourceLevels_.erase({texture, target, level});
    }
}

void ThreadedAngleDispatch::deleteTexture(std::uint32_t texture_) {
    markStale();
    immutableTextures_.erase(texture_);
    dropLevels(texture_);
    // GL unbinds a deleted texture from the units that hold it. If the old number stayed here, a
    // later upload would be recorded under a texture that is gone.
    for (auto& [key, bound] : textureBindings_) {
        if (bound == texture_) {
            bound = 0;
        }
    }
    encode(gpvgl::Op::deleteTexture, texture_);
}

void ThreadedAngleDispatch::texStorage2D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat,
                                         std::int32_t width, std::int32_t height) {
    markStale();
    const std::uint32_t texture = boundTexture(target);
    if (texture != 0 && !immutableTextures_.contains(texture)) {
        const bool cube = target == kTextureCubeMap;
        // The records are written before the GL side has judged the call, so the arguments must
        // pass these tests first. levelCount stands last because it needs the positive extent that
        // the earlier tests ensure. A 256 x 64 texture may have up to 9 levels.
        const bool recordable = (target == kTexture2D || cube) && storageFormat(internalformat) && width >= 1 &&
                                width <= 2048 && height >= 1 && height <= 2048 && (!cube || width == height) &&
                                levels >= 1 && levels <= 31 && levels <= levelCount(width, height);
        // The earlier levels go even when the call is not recordable, so no old size is left for a
        // texture whose storage may have changed.
        invalidateSourceLevels(target);
        if (recordable) {
            for (std::int32_t i = 0; i < levels; ++i) {
                // Halves per level and stops at 1: 256 x 64 becomes 32 x 8 at level 3 and 4 x 1 at
                // level 6.
                const std::int32_t w = std::max(1, width >> i);
                const std::int32_t h = std::max(1, height >> i);
                if (cube) {
                    for (std::uint32_t face = 0x8515; face <= 0x851A; ++face) {
                        noteSourceLevel(face, i, internalformat, w, h, kUnsignedByte);
                    }
                } else {
                    noteSourceLevel(kTexture2D, i, internalformat, w, h, kUnsignedByte);
                }
            }
            // Marked after the loop, because noteSourceLevel ignores immutable textures: marking
            // first would leave the levels unrecorded.
            immutableTextures_.insert(texture);
        }
    }
    encode(gpvgl::Op::texStorage2D, target, levels, internalformat, width, height);
}

void ThreadedAngleDispatch::texStorage3D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t depth) {
    markStale();
    if (const std::uint32_t texture = boundTexture(target); texture != 0 && !immutableTextures_.contains(texture)) {
        invalidateSourceLevels(target);
    }
    encode(gpvgl::Op::texStorage3D, target, levels, internalformat, width, height, depth);
}

void ThreadedAngleDispatch::copyTexImage2D(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                           std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                           std::int32_t border) {
    markStale();
    noteSourceLevel(target, level, internalformat, width, height, kUnsignedByte);
    encode(gpvgl::Op::copyTexImage2D, target, level, internalformat, x, y, width, height, border);
}

void ThreadedAngleDispatch::generateMipmap(std::uint32_t target) {
    if (const std::uint32_t texture = boundTexture(target); texture != 0) {
        const auto extend = [&](std::uint32_t face) {
            // The chain is derived from level 0 alone. Without a known base nothing is recorded,
            // and an empty one is turned away because levelCount cannot take 0.
            const auto base = sourceLevels_.find({texture, face, 0});
            if (base == sourceLevels_.end() || base->second.width == 0 || base->second.height == 0) {
                return;
            }
            // A copy, since noteSourceLevel inserts into the map that base points into.
            const SourceDestinationLevel level = base->second;
            const int n = levelCount(level.width, level.height);
            // Level 0 is the source and stays. For a base of 300 x 20, n is 9 and level 5 is
            // recorded as 9 x 1.
            for (int i = 1; i < n && i < 31; ++i) {
                noteSourceLevel(face, i, level.internalFormat, std::max(1, level.width >> i), std::max(1, level.height >> i),
                          level.type);
            }
        };
        if (target == kTextureCubeMap) {
            for (std::uint32_t face = 0x8515; face <= 0x851A; ++face) {
                extend(face);
            }
        } else {
            extend(target);
        }
    }
    encode(gpvgl::Op::generateMipmap, target);
}

// The program reflection cache.

void ThreadedAngleDispatch::linkProgram(std::uint32_t program_) {
    // The old reflection goes before the waiting call, so a link that throws cannot leave answers
    // from the previous link behind.
    programReflections_.erase(program_);
    ProgramReflection reflection = call([&] { return angle_->linkProgramWithReflection(program_); });
    // Kept when the entry 0x8B82 holds a bool, whether true or false. With another kind of value
    // nothing is cached, and queries about this program go to the GL thread.
    if (const auto status = reflection.parameters.find(0x8B82);
        status != reflection.parameters.end() && std::holds_alternative<bool>(status->second)) {
        programReflections_[program_] = std::move(reflection);
    }
}

void ThreadedAngleDispatch::deleteProgram(std::uint32_t program_) {
    // Drops the reflections of the other programs too; queries about those wait for the GL thread
    // until they are linked again.
    programReflections_.clear();
    markStale();
    encode(gpvgl::Op::deleteProgram, program_);
}

std::int32_t ThreadedAngleDispatch::getAttribLocation(std::uint32_t program_, std::string name) {
    // A name missing from the reflection is not answered with -1 here: the GL thread is asked, and
    // gives the answer along with its errors.
    if (const auto found = programReflections_.find(program_); found != programReflections_.end()) {
        if (const auto location = found->second.attribLocations.find(name);
            location != found->second.attribLocations.end()) {
            return location->second;
        }
    }
    return call([&] { return angle_->getAttribLocation(program_, name); });
}

std::int32_t ThreadedAngleDispatch::getUniformLocation(std::uint32_t program_, std::string name) {
    if (const auto found = programReflections_.find(program_); found != programReflections_.end()) {
        if (const auto location = found->second.uniformLocations.find(name);
            location != found->second.uniformLocations.end()) {
            return location->second;
        }
    }
    return call([&] { return angle_->getUniformLocation(program_, name); });
}

std::optional<generated::WebGLActiveInfo> ThreadedAngleDispatch::getActiveAttrib(std::uint32_t program_,
                                                                                std::uint32_t index_) {
    // An index past the end of the cached list goes to the GL side, which has the error for it.
    if (const auto found = programReflections_.find(program_);
        found != programReflections_.end() && index_ < found->second.attributes.size()) {
        return found->second.attributes[index_];
    }
    return call([&] { return angle_->getActiveAttrib(program_, index_); });
}

std::optional<generated::WebGLActiveInfo> ThreadedAngleDispatch::getActiveUniform(std::uint32_t program_,
                                                                                 std::uint32_t index_) {
    if (const auto found = programReflections_.find(program_);
        found != programReflections_.end() && index_ < found->second.uniforms.size()) {
        return found->second.uniforms[index_];
    }
    return call([&] { return angle_->getActiveUniform(program_, index_); });
}

generated::GlesValue ThreadedAngleDispatch::getProgramParameter(std::uint32_t program_, std::uint32_t pname) {
    if (const auto found = programReflections_.find(program_); found != programReflections_.end()) {
        if (const auto value = found->second.parameters.find(pname); value != found->second.parameters.end()) {
            return value->second;
        }
    }
    return call([&] { return angle_->getProgramParameter(program_, pname); });
}

} // namespace tovarin::webgl
