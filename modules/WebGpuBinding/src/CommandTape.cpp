// The command tape: the shared arena the tape script records into, its installation, and the
// drain that replays a recorded batch into the session in the order the script made the calls.

#include "CommandTape.h"

#include "tovarin/js_runtime/ExternalArrayBuffer.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace tovarin::webgpu {

using js_runtime::CallFrame;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using Word = BindingTapeControl::Word;

namespace {

// A tape id is generation * 1048576 + slot. A 32-bit generation and a 20-bit slot need 52 bits at
// most, so every id is exact in a double.
constexpr std::uint64_t kSlotsPerGeneration = 1048576; // the low 20 bits of a tape id are the slot
constexpr double kMaxTapeId = 4503599627370495.0;      // 2^52 - 1
constexpr double kMaxU32 = 4294967295.0;
// 2^53 - 1, the top of the range in which a double holds every integer exactly. Offsets and sizes
// above it are refused rather than rounded.
constexpr double kMaxU53 = 9007199254740991.0;
// The largest finite float. Converting a double beyond it to float would be undefined, so f32()
// checks against it first.
constexpr double kMaxF32 = 3.4028234663852886e38;
// Stands for the size when a binding gives none, which means the rest of the buffer from the
// offset.
constexpr std::uint64_t kWholeSize = std::numeric_limits<std::uint64_t>::max();

// Thrown when a record cannot be decoded. It ends the whole batch in drainTape(), unlike
// ValidationAbort, which costs only the record that raised it.
struct MalformedTape {};

// Admits whole numbers between the two bounds, inclusive. Infinities fall to the bounds and
// fractions to trunc, so a value that passes can be cast to an integer type covering the range.
bool integerIn(double v, double low, double high) {
    return !std::isnan(v) && v >= low && v <= high && std::trunc(v) == v;
}

} // namespace

namespace {

using TapeArena = WebGpuBinding::State::TapeArena;

// The control words and the staging area as ArrayBuffers of their own; each keeps the arena alive.
class ArenaView final : public js_runtime::ExternalArrayBufferBacking {
public:
    // data may be null when size is zero, which is how the staging view looks when write recording
    // is off.
    ArenaView(std::shared_ptr<TapeArena> arena, std::uint8_t* data, std::size_t size)
        : arena_(std::move(arena)), data_(data), size_(size) {}
    std::uint8_t* data() override { return data_; }
    std::size_t size() const override { return size_; }

private:
    std::shared_ptr<TapeArena> arena_;
    std::uint8_t* data_;
    std::size_t size_;
};

// Wraps a State member as a script function. The realm may hold the function longer than the State
// lives, so the closure keeps a weak reference: after the State is gone a call returns an empty
// value. The State must already be owned by a shared_ptr, or weak_from_this() yields nothing to
// lock.
ValueHandle tapeFunction(WebGpuBinding::State& state, std::string name, std::size_t parameters,
                         NativeValue (WebGpuBinding::State::*member)(const CallFrame&)) {
    std::weak_ptr<WebGpuBinding::State> weak = state.weak_from_this();
    return state.realm.createFunction(std::move(name), parameters, [weak, member](const CallFrame& frame) -> NativeValue {
        if (std::shared_ptr<WebGpuBinding::State> self = weak.lock()) {
            return ((*self).*member)(frame);
        }
        return {};
    });
}

// Decodes one batch; the session sees each record as the call the script would have made.
class TapeReplay {
public:
    TapeReplay(WebGpuBinding::State& state, TapeArena& arena, std::size_t length, std::int64_t staged)
        : s_(state), ops_(arena.memory->ops), length_(length), staging_(arena.staging.get()),
          staged_(static_cast<std::uint64_t>(staged)) {}

    void run() {
        std::size_t position = 0;
        while (position < length_) {
            const double code = ops_[position];
            if (!integerIn(code, 1, 10)) {
                throw MalformedTape{};
            }
            const int op = static_cast<int>(code);
            // Operand counts indexed by op code; entry 0 is a filler, as codes start at 1.
            static constexpr std::size_t kOperands[] = {0, 1, 2, 5, 5, 4, 5, 6, 4, 1, 5};
            const std::size_t operands = kOperands[op];
            // A record covers its code slot and its operands, so the last operand must lie below
            // length_. A draw (op 5, four operands) at position 0 needs a length of at least 5.
            // Records replayed before a malformed one stay in effect.
            if (position + operands >= length_) {
                throw MalformedTape{};
            }
            // Op 9 only selects the pass for the records after it and stands for no call of its
            // own, so it is left out of the count.
            if (op != 9) {
                ++s_.tapeCounters.decodedOps;
            }
            at_ = position + 1;
            try {
                decode(op);
            } catch (const WebGpuBinding::State::ValidationAbort&) {
                // The session reported the stale object; the next record goes on.
            }
            // The step comes from the table and not from how far decode() got, so a record that
            // aborts halfway still leaves the position on the next code.
            position += 1 + operands;
        }
    }

    bool replayedWrites() const { return replayedWrites_; }

private:
    // Operand k of the record being decoded.
    double operand(std::size_t k) const { return ops_[at_ + k]; }
    std::uint64_t unsignedOperand(std::size_t k, double high) const {
        const double v = operand(k);
        if (!integerIn(v, 0, high)) {
            throw MalformedTape{};
        }
        return static_cast<std::uint64_t>(v);
    }
    std::uint32_t u32(std::size_t k) const { return static_cast<std::uint32_t>(unsignedOperand(k, kMaxU32)); }
    float f32(std::size_t k) const {
        const double v = operand(k);
        if (!std::isfinite(v) || std::fabs(v) > kMaxF32) {
            throw MalformedTape{};
        }
        return static_cast<float>(v);
    }
    // Reverses the packing of tapeIdOf(): id 3145733 gives generation 3 (3145733 / 1048576) and
    // slot 5 (the remainder). The tag comes from the operand's role, not from the tape, and the
    // session then checks that the token names a live object of that kind.
    NativeObjectToken object(std::size_t k, InterfaceTag tag) const {
        const std::uint64_t id = unsignedOperand(k, kMaxTapeId);
        const NativeObjectToken token{s_.primarySession->id(), static_cast<std::uint32_t>(id % kSlotsPerGeneration),
                                      static_cast<std::uint32_t>(id / kSlotsPerGeneration),
                                      static_cast<std::uint32_t>(tag)};
        if (!s_.primarySession->validateObject(token, tag, "")) {
            throw WebGpuBinding::State::ValidationAbort{};
        }
        return token;
    }
    // Offset, size-given flag and size of a buffer binding, from operand k on.
    std::pair<std::uint64_t, std::uint64_t> range(std::size_t k) const {
        const std::uint64_t offset = unsignedOperand(k, kMaxU53);
        const double flag = operand(k + 1);
        if (flag != 0 && flag != 1) {
            throw MalformedTape{};
        }
        if (flag == 0) {
            return {offset, kWholeSize};
        }
        return {offset, unsignedOperand(k + 2, kMaxU53)};
    }
    // A replayed record counts once, as the call it stands for would have.
    void count(generated::OperationId id, std::uint64_t bytes) { s_.record(id, bytes); }

    void decode(int op) {
        GuestGpuSession& session = *s_.primarySession;
        if (op == 9) {
            // Cleared before the lookup. If the new pass is stale, object() throws and pass_ stays
            // empty, so the records that follow are counted but not sent to the pass selected
            // earlier.
            pass_.reset();
            pass_ = object(0, InterfaceTag::RenderPassEncoder);
            return;
        }
        if (op == 10) {
            const std::uint64_t bufferOffset = unsignedOperand(2, kMaxU53);
            const std::uint64_t from = unsignedOperand(3, kMaxU53);
            const std::uint64_t bytes = unsignedOperand(4, kMaxU53);
            // Subtracting instead of adding from and bytes keeps the test free of overflow. With
            // 256 staged bytes and from at 200, 56 bytes pass and 57 do not.
            if (from > staged_ || bytes > staged_ - from) {
                throw MalformedTape{};
            }
            static const generated::OperationId writeBuffer = listedOperation("GPUQueue.writeBuffer");
            // Counted before the queue and buffer are looked up, so a write that names a stale
            // object still shows as a call, though not in the tape's own write counters below.
            count(writeBuffer, bytes);
            const NativeObjectToken queue = object(0, InterfaceTag::Queue);
            const NativeObjectToken buffer = object(1, InterfaceTag::Buffer);
            session.writeBuffer(queue, buffer, bufferOffset,
                                {reinterpret_cast<const std::byte*>(staging_) + from, static_cast<std::size_t>(bytes)});
            ++s_.tapeCounters.writes;
            s_.tapeCounters.writeBytes += bytes;
            // Lets drainTape() count the batch once, however many writes it held.
            replayedWrites_ = true;
            return;
        }
        // Indexed by op code like kOperands, hence the shift by one when filling it. Ops 9 and 10
        // have returned by now, so op is 1 to 8 here. The names must stay in op code order.
        static const std::array<generated::OperationId, 9> kMembers = [] {
            std::array<generated::OperationId, 9> ids{};
            const char* names[] = {"GPURenderPassEncoder.setPipeline", "GPURenderPassEncoder.setBindGroup",
                                   "GPURenderPassEncoder.setVertexBuffer", "GPURenderPassEncoder.setIndexBuffer",
                                   "GPURenderPassEncoder.draw", "GPURenderPassEncoder.drawIndexed",
                                   "GPURenderPassEncoder.setViewport", "GPURenderPassEncoder.setScissorRect"};
            for (std::size_t i = 0; i < 8; ++i) {
                ids[i + 1] = listedOperation(names[i]);
            }
            return ids;
        }();
        count(kMembers[static_cast<std::size_t>(op)], 0);
        // Draws are counted ahead of the pass check, so one recorded against a stale pass still
        // adds to the owner's draw calls.
        if ((op == 5 || op == 6) && s_.owner != nullptr) {
            s_.owner->countDrawCall();
        }
        if (!pass_) {
            return;
        }
        const NativeObjectToken pass = *pass_;
        switch (op) {
        case 1:
            session.renderPassSetPipeline(pass, object(0, InterfaceTag::RenderPipeline));
            break;
        case 2: {
            // The tape has no operands for dynamic offsets, so the list passed on is empty.
            const NativeObjectToken group = object(1, InterfaceTag::BindGroup);
            session.renderPassSetBindGroup(pass, u32(0), group, {});
            break;
        }
        case 3: {
            // Slot and range are read before the buffer is looked up, so a bad number ends the
            // batch even when the buffer is stale too. The buffer is operand 1, between them.
            const std::uint32_t slot = u32(0);
            const auto [offset, size] = range(2);
            session.renderPassSetVertexBuffer(pass, slot, object(1, InterfaceTag::Buffer), offset, size);
            break;
        }
        case 4: {
            const double format = operand(1);
            if (format != 0 && format != 1) {
                throw MalformedTape{};
            }
            const auto [offset, size] = range(2);
            session.renderPassSetIndexBuffer(pass, object(0, InterfaceTag::Buffer),
                                             format == 0 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32, offset, size);
            break;
        }
        case 5:
            session.renderPassDraw(pass, u32(0), u32(1), u32(2), u32(3));
            break;
        case 6: {
            const std::uint32_t n = u32(0), i = u32(1), fi = u32(2);
            // The base vertex may be negative, so it is held to the signed 32-bit range while the
            // other four operands are unsigned.
            const double base = operand(3);
            if (!integerIn(base, -2147483648.0, 2147483647.0)) {
                throw MalformedTape{};
            }
            session.renderPassDrawIndexed(pass, n, i, fi, static_cast<std::int32_t>(base), u32(4));
            break;
        }
        case 7: {
            const float x = f32(0), y = f32(1), w = f32(2), h = f32(3), minDepth = f32(4), maxDepth = f32(5);
            session.renderPassSetViewport(pass, x, y, w, h, minDepth, maxDepth);
            break;
        }
        case 8: {
            const std::uint32_t x = u32(0), y = u32(1), w = u32(2), h = u32(3);
            session.renderPassSetScissorRect(pass, x, y, w, h);
            break;
        }
        default:
            break;
        }
    }

    WebGpuBinding::State& s_;
    const double* ops_;
    std::size_t length_;
    const std::uint8_t* staging_;
    std::uint64_t staged_;
    std::size_t at_ = 0;
    std::optional<NativeObjectToken> pass_;
    bool replayedWrites_ = false;
};

} // namespace

// Holds Depth one higher for the guard's lifetime. The guard shares ownership of the arena, so the
// destructor lowers the same word that was raised here; with a null arena both do nothing.
TapeDepthGuard::TapeDepthGuard(std::shared_ptr<WebGpuBinding::State::TapeArena> arena) noexcept
    : arena_(std::move(arena)) {
    if (arena_) {
        ++arena_->word(Word::Depth);
    }
}

TapeDepthGuard::~TapeDepthGuard() {
    if (arena_) {
        --arena_->word(Word::Depth);
    }
}

void WebGpuBinding::State::initialize() {
    // Evaluated before any game script, tape or not, so the builtins it captures are the realm's own.
    (void)realm.evaluateHostOnce(webGpuTape(), std::string(webGpuTapeSourceUrl()));
    captureBuiltins();
    if (surfaceOnFirstUse) {
        // This path joins the primary session itself, without waiting for the surface to be built.
        defineLazySurface();
        join(*primarySession);
    } else {
        buildSurface();
    }
}

void WebGpuBinding::State::join(GuestGpuSession& joined) {
    std::weak_ptr<State> weak = weak_from_this();
    // An aliasing pointer: it points at the control words but owns the whole arena, so the session
    // can keep using them safely. tapeArena is read at this moment, so a join made before the
    // arena exists passes null.
    joined.setBindingBarrier(tapeArena ? std::shared_ptr<BindingTapeControl>(tapeArena, &tapeArena->memory->control)
                                       : nullptr,
                             [weak](BindingBoundary boundary) {
                                 if (std::shared_ptr<State> self = weak.lock()) {
                                     self->tapeBoundary(boundary);
                                 }
                             });
    // A report may arrive inside another session's call: that call's session is selected again after.
    joined.setDiagnosticListener([weak, id = joined.id()](js_runtime::Realm&, const SessionDiagnostic& diagnostic) {
        if (std::shared_ptr<State> self = weak.lock()) {
            const std::uint64_t calling = self->session->id();
            self->select(id);
            self->deliverDiagnostic(diagnostic);
            self->select(calling);
        }
    });
}

// Creates the arena, exposes its three regions to script as ArrayBuffers and runs the tape
// script's installer. The prototypes of RenderPassEncoder and Queue are read here, so they must be
// in place before the call.
void WebGpuBinding::State::installCommandTape() {
    auto arena = std::make_shared<TapeArena>();
    // Without write recording the staging stays null with capacity zero, and drainTape() then
    // rejects a batch that claims any staged bytes.
    if (writeTapeEnabled) {
        arena->staging = std::make_unique_for_overwrite<std::uint8_t[]>(kTapeStagingBytes);
        arena->stagingCapacity = kTapeStagingBytes;
    }
    tapeArena = arena;
    const ValueHandle ops = realm.createExternalArrayBuffer(arena);
    const ValueHandle control = realm.createExternalArrayBuffer(std::make_shared<ArenaView>(
        arena, reinterpret_cast<std::uint8_t*>(arena->memory->control.words.data()), sizeof(BindingTapeControl)));
    const ValueHandle staging =
        realm.createExternalArrayBuffer(std::make_shared<ArenaView>(arena, arena->staging.get(), arena->stagingCapacity));
    // The same source and URL as in initialize(); the value it evaluates to is the installer
    // function called below.
    const ValueHandle installer = realm.evaluateHostOnce(webGpuTape(), std::string(webGpuTapeSourceUrl()));
    // Matched to the installer's parameters by position, so a change of order or count here needs
    // the same change in the tape script. Tags and word indexes are sent as numbers taken from the
    // enums.
    const NativeValue arguments[] = {
        NativeValue(ops),
        NativeValue(control),
        NativeValue(staging),
        NativeValue(prototypes[static_cast<std::size_t>(InterfaceTag::RenderPassEncoder)]),
        NativeValue(prototypes[static_cast<std::size_t>(InterfaceTag::Queue)]),
        NativeValue(tapeIdFunction = tapeFunction(*this, "tapeIdOf", 2, &State::tapeIdOf)),
        NativeValue(tapeFunction(*this, "drainTape", 0, &State::drainTapeFromJs)),
        NativeValue(commandTapeEnabled),
        NativeValue(writeTapeEnabled),
        NativeValue(static_cast<double>(InterfaceTag::RenderPassEncoder)),
        NativeValue(static_cast<double>(InterfaceTag::RenderPipeline)),
        NativeValue(static_cast<double>(InterfaceTag::BindGroup)),
        NativeValue(static_cast<double>(InterfaceTag::Buffer)),
        NativeValue(static_cast<double>(InterfaceTag::Queue)),
        NativeValue(static_cast<double>(Word::PendingOps)),
        NativeValue(static_cast<double>(Word::StagedBytes)),
        NativeValue(static_cast<double>(Word::Depth)),
        NativeValue(static_cast<double>(Word::Epoch)),
        NativeValue(static_cast<double>(Word::Active)),
        NativeValue(static_cast<double>(Word::PassEpoch)),
    };
    realm.callDiscardingResult(installer, arguments);
}

NativeValue WebGpuBinding::State::drainTapeFromJs(const CallFrame&) {
    drainTape();
    return {};
}

// Gives the tape id of an object if it is live, belongs to the primary session and has the tag
// passed as the second argument; otherwise an empty value. A slot of 1048576 or more is refused
// because it would run into the generation bits. Generation 2 with slot 7 gives 2097159.
NativeValue WebGpuBinding::State::tapeIdOf(const CallFrame& frame) {
    if (frame.size() != 2 || frame.argument(1).kind() != ValueKind::Number) {
        return {};
    }
    const std::optional<NativeObjectToken> token = frame.argument(0).nativeObjectToken();
    // Objects of later devices' sessions are never recorded: their calls go straight to their session.
    if (!token || frame.argument(0).nativeObjectRetired() || token->slot >= kSlotsPerGeneration ||
        token->owner != primarySession->id() || !primarySession->isObjectLive(*token) ||
        frame.argument(1).number() != static_cast<double>(token->tag)) {
        return {};
    }
    return NativeValue(static_cast<double>(static_cast<std::uint64_t>(token->generation) * kSlotsPerGeneration +
                                           token->slot));
}

// Takes the pending batch out of the control words and replays it. The function is noexcept, so
// every failure ends here as a counter and a log line written once per kind.
void WebGpuBinding::State::drainTape() noexcept {
    // Replaying calls into the session, whose barrier can come back through tapeBoundary(); the
    // flag turns such a nested drain into a no-op.
    if (!tapeArena || tapeDraining) {
        return;
    }
    const std::shared_ptr<TapeArena> arena = tapeArena;
    // A count of double slots, not of records.
    const std::int32_t length = arena->word(Word::PendingOps);
    if (length == 0) {
        return;
    }
    const bool active = arena->word(Word::Active) != 0;
    const std::int32_t staged = arena->word(Word::StagedBytes);
    // The batch is taken whatever happens next.
    arena->word(Word::PendingOps) = 0;
    // Both words are read before they are cleared, and cleared before the replay, so a batch that
    // fails or finds the tape inactive is not replayed again by the next drain.
    arena->word(Word::StagedBytes) = 0;
    if (!active) {
        return;
    }
    tapeDraining = true;
    ++arena->word(Word::Depth);
    bool writes = false;
    try {
        // Script can write these words, so they are checked before they bound any read. The signs
        // are tested first because a negative value would turn into a huge one in the cast.
        if (length < 0 || static_cast<std::size_t>(length) > kTapeSlots || staged < 0 ||
            static_cast<std::size_t>(staged) > arena->stagingCapacity) {
            throw MalformedTape{};
        }
        // Reached only with plausible lengths: a batch refused above counts as discarded but not
        // as a drain. Each slot is 8 bytes, so a length of 5 adds 40.
        ++tapeCounters.drains;
        tapeCounters.replayedBytes += 8 * static_cast<std::uint64_t>(length);
        if (drainHook) {
            drainHook();
        }
        TapeReplay replay(*this, *arena, static_cast<std::size_t>(length), staged);
        try {
            replay.run();
        } catch (...) {
            // The replay object is gone by the time the outer handlers run, so the flag is copied
            // out first. A batch that fails after a successful write still counts as one that
            // wrote.
            writes = replay.replayedWrites();
            throw;
        }
        writes = replay.replayedWrites();
    } catch (const MalformedTape&) {
        ++tapeCounters.discardedBatches;
        if (!malformedTapeLogged) {
            malformedTapeLogged = true;
            spdlog::error("Discarding malformed private WebGPU tape");
        }
    } catch (...) {
        ++tapeCounters.discardedBatches;
        if (!tapeFailureLogged) {
            tapeFailureLogged = true;
            spdlog::error("Discarding the rest of a private WebGPU tape after a replay failure");
        }
    }
    if (writes) {
        ++tapeCounters.flushWrites;
    }
    // Reached on the failure paths too, since both handlers above swallow the exception; the depth
    // and the flag are therefore restored for the next batch.
    --arena->word(Word::Depth);
    tapeDraining = false;
}

void WebGpuBinding::State::tapeBoundary(BindingBoundary boundary) {
    if (!tapeArena) {
        return;
    }
    switch (boundary) {
    case BindingBoundary::Drain:
        drainTape();
        break;
    // Recorded work goes in ahead of the call being entered. Depth then stays raised until the
    // matching Leave, so the two boundaries must come in pairs.
    case BindingBoundary::Enter:
        drainTape();
        ++tapeArena->word(Word::Depth);
        break;
    case BindingBoundary::Leave:
        --tapeArena->word(Word::Depth);
        break;
    // Pending records are dropped without replay, in contrast to Close, which replays them first
    // and then switches the tape off.
    case BindingBoundary::Invalidate:
        (void)resetTape(false);
        break;
    case BindingBoundary::Close:
        drainTape();
        (void)resetTape(true);
        break;
    }
}

// Empties the tape and moves the epoch on. With deactivate set, drainTape() discards whatever is
// recorded afterwards. The result is null when no arena was installed.
std::shared_ptr<WebGpuBinding::State::TapeArena> WebGpuBinding::State::resetTape(bool deactivate) {
    if (tapeArena) {
        tapeArena->word(Word::PendingOps) = 0;
        tapeArena->word(Word::StagedBytes) = 0;
        tapeArena->word(Word::Epoch) = advanceTapeEpoch(tapeArena->word(Word::Epoch));
        if (deactivate) {
            tapeArena->word(Word::Active) = 0;
        }
    }
    return tapeArena;
}

// Places a ready-made batch in the arena for the next drain. Staged bytes are set to zero, so a
// write record in it can only have length zero. The hook runs before decoding and stays set for
// later drains until another load replaces it.
void WebGpuBinding::State::loadTapeBatch(std::span<const double> ops, std::function<void()> hook) {
    if (!tapeArena || ops.size() > kTapeSlots) {
        throw std::invalid_argument("The WebGPU command tape cannot take this batch");
    }
    std::copy(ops.begin(), ops.end(), tapeArena->memory->ops);
    tapeArena->word(Word::PendingOps) = static_cast<std::int32_t>(ops.size());
    tapeArena->word(Word::StagedBytes) = 0;
    drainHook = std::move(hook);
}

// Groups with nothing to report add no rows. The decoded count goes with the drains, and both
// write rows carry the same byte total.
void WebGpuBinding::State::appendTapeTelemetry(std::vector<WebGpuOperationTelemetry>& rows) const {
    const TapeCounters& c = tapeCounters;
    if (c.drains != 0) {
        rows.push_back({"commandTape.flush", c.drains, c.replayedBytes});
        rows.push_back({"commandTape.decodedOps", c.decodedOps, 0});
    }
    if (c.discardedBatches != 0) {
        rows.push_back({"commandTape.discardedBatches", c.discardedBatches, 0});
    }
    if (c.flushWrites != 0) {
        rows.push_back({"commandTape.flushWrites", c.flushWrites, c.writeBytes});
        rows.push_back({"commandTape.writes", c.writes, c.writeBytes});
    }
}

} // namespace tovarin::webgpu
