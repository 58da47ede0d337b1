#include "tovarin/dom_core/LayoutNatives.h"

#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "ui_web/ui_web.h"

#include <jsi/jsi.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovarin::dom_core {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

// The tables cross to the script as Float64Array views of these buffers (the node table as a
// Float32Array): contract version 40.
static_assert(sizeof(double) == 8);
static_assert(TAFFY_LAYOUT_NODE_STRIDE == 103 && TAFFY_LAYOUT_TRACK_STRIDE == 6 && TAFFY_LAYOUT_BOX_STRIDE == 16 &&
              TAFFY_LAYOUT_MEASURE_SLOTS == 3 && TAFFY_LAYOUT_CONTRACT_VERSION == 40);

namespace {

// Beyond this a capacity cannot be a document's box count; refusing it keeps a bad argument from
// becoming a multi-gigabyte allocation.
constexpr double kMaxCapacity = 1u << 22;

// The measure slots: the engine's answer, then a flag the script sets to 1 with a paragraph's
// unbroken answer after it (see answerUnbroken).
constexpr std::size_t kUnbrokenSlot = TAFFY_LAYOUT_MEASURE_SLOTS;
constexpr std::size_t kMeasureSlots = kUnbrokenSlot + 6;

// Zeroed by calloc: a large table comes from fresh mapped pages, which are zero already, so a
// page's table is not written over once before its records are (a vector's fill was).
template <typename T>
class SlotBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit SlotBacking(std::size_t count)
        : values_(static_cast<T*>(std::calloc(std::max<std::size_t>(count, 1), sizeof(T)))), count_(count) {
        if (values_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(values_.get()); }
    std::size_t size() const override { return count_ * sizeof(T); }
    T* values() { return values_.get(); }
    std::size_t count() const { return count_; }

private:
    struct Free {
        void operator()(T* values) const { std::free(values); }
    };
    std::unique_ptr<T[], Free> values_;
    std::size_t count_;
};
using DoubleBacking = SlotBacking<double>;
// Numbers a solved table edge takes in computeLayout's answer.
constexpr std::size_t kTableEdgeStride = 8;
// The node table's slots are single precision: the engine reads its lengths so, and its counts,
// indices and codes are exact in it (a page's table is half the size).
using FloatBacking = SlotBacking<float>;

// What the script told of a paragraph's lines where they stand unbroken: its min- and max-content
// widths and its width, height and first baseline at max-content.
struct UnbrokenAnswer {
    bool known = false;
    double minContent = 0, maxContent = 0, width = 0, height = 0, baseline = 0;
};

// The script's last answer for a leaf that later leaves of its key and text take answers from.
struct ScriptAnswer {
    bool known = false;
    int32_t knownWidthDefined = 0, knownHeightDefined = 0, availableKind = 0;
    double knownWidth = 0, knownHeight = 0, availableWidth = 0;
    double width = 0, height = 0, baseline = 0;
};

// The box table as layoutBoxChanges last saw it. A record's place is kept as it is and its other
// slots, which the engine writes from single-precision values, as floats where every one of them
// converts back to its own bits (a record with another is kept whole apart): 73 bytes a record
// rather than 128, the same answers bit for bit.
class SeenBoxes {
public:
    static constexpr std::size_t kRest = TAFFY_LAYOUT_BOX_STRIDE - 2;

    std::size_t size() const { return flags_.size(); }
    double x(std::size_t i) const { return places_[2 * i]; }
    double y(std::size_t i) const { return places_[2 * i + 1]; }

    void assign(const double* table, std::size_t records) {
        places_.resize(2 * records);
        rest_.resize(kRest * records);
        flags_.assign(records, 0);
        whole_.clear();
        for (std::size_t i = 0; i < records; ++i) {
            write(i, table + i * TAFFY_LAYOUT_BOX_STRIDE);
        }
    }

    // Record i again (one of those it holds).
    void write(std::size_t i, const double* record) {
        places_[2 * i] = record[0];
        places_[2 * i + 1] = record[1];
        float* rest = rest_.data() + kRest * i;
        bool exact = true;
        for (std::size_t k = 0; k < kRest; ++k) {
            rest[k] = narrowed(record[2 + k], exact);
        }
        if (!exact) {
            flags_[i] = 1;
            std::array<double, kRest>& kept = whole_[static_cast<uint32_t>(i)];
            std::memcpy(kept.data(), record + 2, sizeof kept);
        } else if (flags_[i] != 0) {
            flags_[i] = 0;
            whole_.erase(static_cast<uint32_t>(i));
        }
    }

    // The table renumbered: record i becomes the one that was `previous[i]`; a record with none
    // (-1, or past the table) is one no box table holds, so the next report names it changed.
    void renumber(const int32_t* previous, std::size_t records) {
        SeenBoxes next;
        next.places_.resize(2 * records);
        next.rest_.assign(kRest * records, 0.0f);
        next.flags_.assign(records, 0);
        std::array<double, kRest> unseen;
        unseen.fill(kUnseen);
        for (std::size_t i = 0; i < records; ++i) {
            const int32_t from = previous[i];
            if (from < 0 || std::size_t(from) >= size()) {
                next.places_[2 * i] = kUnseen;
                next.places_[2 * i + 1] = kUnseen;
                next.flags_[i] = 1;
                next.whole_[static_cast<uint32_t>(i)] = unseen;
                continue;
            }
            next.places_[2 * i] = places_[2 * from];
            next.places_[2 * i + 1] = places_[2 * from + 1];
            std::memcpy(next.rest_.data() + kRest * i, rest_.data() + kRest * from, sizeof(float) * kRest);
            if (flags_[from] != 0) {
                next.flags_[i] = 1;
                next.whole_[static_cast<uint32_t>(i)] = whole_.at(static_cast<uint32_t>(from));
            }
        }
        *this = std::move(next);
    }

    // Whether record i's slots after its place hold the bits of `rest` (the record's third slot on).
    bool sameRest(std::size_t i, const double* rest) const {
        if (flags_[i] != 0) {
            const auto kept = whole_.find(static_cast<uint32_t>(i));
            return std::memcmp(kept->second.data(), rest, sizeof(double) * kRest) == 0;
        }
        // A kept float is the value it was made from, widened.
        const float* seen = rest_.data() + kRest * i;
        bool same = true;
        for (std::size_t k = 0; k < kRest; ++k) {
            same &= sameBits(static_cast<double>(seen[k]), rest[k]);
        }
        return same;
    }

private:
    // `value` as a float; `exact` is cleared unless it converts back to the same bits (NaNs,
    // infinities and subnormals never do here: their conversions are not relied on).
    static float narrowed(double value, bool& exact) {
        const bool inRange = std::fabs(value) <= std::numeric_limits<float>::max();
        const auto single = static_cast<float>(inRange ? value : 0.0);
        const auto bits = std::bit_cast<uint32_t>(single);
        const uint32_t exponent = (bits >> 23) & 0xff;
        const bool normalOrZero = exponent != 0 ? exponent != 0xff : (bits & 0x7fffffff) == 0;
        exact &= inRange && normalOrZero && sameBits(static_cast<double>(single), value);
        return single;
    }
    static bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
    // A NaN of its own payload, which no solve writes: a record never seen differs from any.
    static inline const double kUnseen = std::bit_cast<double>(uint64_t{0x7ff4f5e3d2c1b0a9});

    std::vector<double> places_;
    std::vector<float> rest_;
    std::vector<uint8_t> flags_;
    std::unordered_map<uint32_t, std::array<double, kRest>> whole_;
};

} // namespace

class LayoutTableBuffers::Impl {
public:
    std::mutex realmControl; // the realm-control lock
    std::shared_ptr<FloatBacking> nodes;
    // Two slots a node record: (0, unused) for a full row, (k + 1, parent) for a row that is
    // shared record k with that parent (its own row written nowhere, so a page's default boxes
    // leave their rows untouched).
    std::shared_ptr<FloatBacking> refs;
    // The shared records (layoutShareRecord), each a row copied from the table; they stay while
    // any row may name them, until the script drops them all (never while computeLayout runs).
    std::vector<float> shared;
    std::shared_ptr<DoubleBacking> tracks, boxes;
    std::shared_ptr<DoubleBacking> measure = std::make_shared<DoubleBacking>(kMeasureSlots);
    // The script's buffers over the backings above, handed out again while they are large enough.
    ValueHandle nodesBuffer, refsBuffer, tracksBuffer, boxesBuffer, measureBuffer;
    // The engine works on the tables' storage while computeLayout runs: they must not move.
    bool computing = false;
    // The document's laid-out tree, kept between computeLayout calls (only computeLayout uses it).
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession*)> session{taffy_c_session_new(),
                                                                               taffy_c_session_free};
    // The script's memo of the node table it last solved (layoutKeepNodes).
    std::unique_ptr<TaffyKeptRecords, void (*)(TaffyKeptRecords*)> memo{taffy_c_records_new(), taffy_c_records_free};
    // The memo was kept whole from the node table by the last call: the script keeps it right
    // before it solves those tables, so the engine shares it rather than copying them again.
    bool memoIsTable = false;
    // Records listed to a memo that shares the engine's copy of the table: the engine's next
    // computation writes them into that copy, which the memo shares again after it, rather than
    // the memo taking a copy of its own first (a page's size) to write them into.
    struct PendingKeep {
        uint32_t count;
        std::vector<uint32_t> listed;
    };
    std::optional<PendingKeep> pendingKeep;
    // The next computeLayout's native measures (offerDirectMeasure).
    DirectMeasure offeredMeasure;

    // Whether `table` holds `count` node records (none always).
    static bool holdsRecords(const std::shared_ptr<FloatBacking>& table, uint32_t count) {
        return count == 0 || (table && table->count() >= std::size_t(count) * TAFFY_LAYOUT_NODE_STRIDE);
    }
    bool holdsTable(uint32_t count) const {
        return holdsRecords(nodes, count) && (count == 0 || (refs && refs->count() >= std::size_t(count) * 2));
    }
    uint32_t sharedCount() const { return static_cast<uint32_t>(shared.size() / TAFFY_LAYOUT_NODE_STRIDE); }
    // The table's first `count` records (which it holds), as the engine reads them.
    TaffyNodeTable nodeTable(uint32_t count) const {
        return {TAFFY_NODE_TABLE_SHORT,
                count,
                TAFFY_LAYOUT_NODE_STRIDE,
                sharedCount(),
                count > 0 ? nodes->values() : nullptr,
                count > 0 ? refs->values() : nullptr,
                shared.data()};
    }
    // Keeps the table's first `count` records (which it holds) as the memo, or the listed ones.
    void keepTable(uint32_t count, const uint32_t* listed, uint32_t listedCount) {
        const TaffyNodeTable kept = nodeTable(count);
        taffy_c_records_keep(memo.get(), &kept, listed, listedCount);
    }
    bool tableMatchesMemo(uint32_t count, const uint32_t* listed, uint32_t listedCount) const {
        const TaffyNodeTable kept = nodeTable(count);
        return taffy_c_records_match(memo.get(), &kept, listed, listedCount) == 1;
    }
    // Lets the memo go (it then holds no records).
    void clearMemo() {
        const TaffyNodeTable none = nodeTable(0);
        taffy_c_records_keep(memo.get(), &none, nullptr, 0);
    }

    // Writes a pending keep into the memo, from the node table (under realmControl).
    void keepPending() {
        if (!pendingKeep) return;
        const PendingKeep pending = std::move(*pendingKeep);
        pendingKeep.reset();
        if (!holdsTable(pending.count)) {
            clearMemo();
            return;
        }
        // An empty list still is one (null would keep every record).
        static constexpr uint32_t kNone = 0;
        keepTable(pending.count, pending.listed.empty() ? &kNone : pending.listed.data(),
                  static_cast<uint32_t>(pending.listed.size()));
    }
    // The box table as layoutBoxChanges last saw it.
    SeenBoxes boxesSeen;
    // The unbroken answers of the last computation over `unbrokenNodes` records, by node, for the
    // next one to start from (realm thread only, as computeLayout runs there).
    std::vector<UnbrokenAnswer> unbroken;
    uint32_t unbrokenNodes = 0;
    // A computation laid out at least kTrimBoxes boxes (realm thread only).
    bool trimAfterFrame = false;
};

namespace {
// A page's first frame of this many boxes frees several hundred bytes a box of the style pass's
// request and the solve's lists, which the allocator otherwise keeps among its free pages.
constexpr uint64_t kTrimBoxes = 65536;
} // namespace

bool LayoutTableBuffers::takeTrimAfterFrame() { return std::exchange(impl_->trimAfterFrame, false); }

LayoutTableBuffers::LayoutTableBuffers() : impl_(std::make_unique<Impl>()) {}
LayoutTableBuffers::~LayoutTableBuffers() = default;

void LayoutTableBuffers::offerDirectMeasure(DirectMeasure measure) {
    DirectMeasure old;
    std::lock_guard lock(impl_->realmControl);
    old = std::exchange(impl_->offeredMeasure, std::move(measure));
}

namespace {

struct MeasureContext {
    Realm* realm;
    ValueHandle function;
    bool callable;
    double* slots;
    LayoutTableBuffers::DirectMeasure direct;
    bool failed = false;
    std::string message;
    // By node: the last computation's answers for the leaves it did not name as measured again,
    // and this one's (an answer depends on the leaf's key alone, as the engine's kept ones do).
    std::vector<UnbrokenAnswer> unbroken;
    std::size_t nodeCount = 0;
    // By node: the earlier leaf whose answers this one's are (-1 for none), and for each such
    // earlier leaf its place in `answers`, the script's last answer of it (-1 for other leaves).
    std::vector<int32_t> alikeOf;
    std::vector<int32_t> answerAt;
    std::vector<ScriptAnswer> answers;
};

// The engine asks a table cell's paragraph at min-content, at max-content and then at the widths
// its columns gave it, each a call into script. Where the lines stand unbroken at the asked width
// (the text engine's own test, in its single precision) the answer is the max-content one, which
// the script's answer left in the slots after the first three: it is given here without the call.
bool answerUnbroken(const UnbrokenAnswer& known, int32_t knownWidthDefined, int32_t knownHeightDefined,
                    int32_t availableKind, double knownWidth, double knownHeight, double availableWidth,
                    double* width, double* height) {
    const auto unbroken = [&known](double at) {
        return at >= 0 && at <= 1048576 &&
               static_cast<float>(at) >= static_cast<float>(known.maxContent) * 0.9999847412109375f;
    };
    if (knownWidthDefined != 0) {
        if (!unbroken(knownWidth)) {
            return false;
        }
        *width = knownWidth;
    } else if (availableKind == 2) {
        *width = known.width;
    } else if (availableKind == 0 && unbroken(availableWidth)) {
        *width = std::min(known.maxContent, std::max(known.minContent, availableWidth));
    } else {
        return false;
    }
    *height = knownHeightDefined != 0 ? knownHeight : known.height;
    return true;
}

void measureTrampoline(void* context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                       int32_t availableKind, double* width, double* height, double* baseline, double knownWidth,
                       double knownHeight, double availableWidth) {
    auto& measure = *static_cast<MeasureContext*>(context);
    *width = 0;
    *height = 0;
    *baseline = std::numeric_limits<double>::quiet_NaN();
    if (measure.failed) {
        return;
    }
    if (!measure.callable) {
        measure.failed = true;
        measure.message = "layout measure callback failed";
        return;
    }
    if (node < measure.unbroken.size() && measure.unbroken[node].known &&
        answerUnbroken(measure.unbroken[node], knownWidthDefined, knownHeightDefined, availableKind, knownWidth,
                       knownHeight, availableWidth, width, height)) {
        *baseline = measure.unbroken[node].baseline;
        return;
    }
    if (measure.direct) {
        double out[9] = {};
        const LayoutTableBuffers::LeafMeasure ask{node,       knownWidthDefined != 0, knownHeightDefined != 0,
                                                  knownWidth, knownHeight,            availableWidth,
                                                  availableKind};
        if (measure.direct(ask, out)) {
            *width = out[0];
            *height = out[1];
            *baseline = out[2];
            if (out[3] == 1) {
                if (node >= measure.unbroken.size()) {
                    measure.unbroken.resize(std::max<std::size_t>(
                        std::size_t(node) + 1, std::min(measure.unbroken.size() * 2, measure.nodeCount)));
                }
                measure.unbroken[node] = {true, out[4], out[5], out[6], out[7], out[8]};
            }
            return;
        }
    }
    if (node < measure.alikeOf.size() && measure.alikeOf[node] >= 0) {
        const auto earlier = static_cast<std::size_t>(measure.alikeOf[node]);
        const ScriptAnswer& answer = measure.answers[static_cast<std::size_t>(measure.answerAt[earlier])];
        if (answer.known && answer.knownWidthDefined == knownWidthDefined &&
            answer.knownHeightDefined == knownHeightDefined && answer.availableKind == availableKind &&
            answer.knownWidth == knownWidth && answer.knownHeight == knownHeight &&
            answer.availableWidth == availableWidth) {
            *width = answer.width;
            *height = answer.height;
            *baseline = answer.baseline;
            // The script notes a paragraph's unbroken lines at an intrinsic request; the earlier
            // leaf's note is this one's.
            if (availableKind != 0 && knownWidthDefined == 0 && earlier < measure.unbroken.size() &&
                measure.unbroken[earlier].known) {
                if (node >= measure.unbroken.size()) {
                    measure.unbroken.resize(std::max<std::size_t>(
                        std::size_t(node) + 1, std::min(measure.unbroken.size() * 2, measure.nodeCount)));
                }
                measure.unbroken[node] = measure.unbroken[earlier];
            }
            return;
        }
    }
    measure.slots[0] = 0;
    measure.slots[1] = 0;
    measure.slots[2] = std::numeric_limits<double>::quiet_NaN();
    measure.slots[kUnbrokenSlot] = 0;
    const std::array<NativeValue, 7> arguments = {
        NativeValue(static_cast<double>(node)),         NativeValue(knownWidth),
        NativeValue(static_cast<double>(knownWidthDefined)), NativeValue(knownHeight),
        NativeValue(static_cast<double>(knownHeightDefined)), NativeValue(availableWidth),
        NativeValue(static_cast<double>(availableKind))};
    try {
        measure.realm->callDiscardingResult(measure.function, arguments);
    } catch (const facebook::jsi::JSError& error) {
        // Inside a native call a script exception arrives as the engine's error. A thrown value
        // that is not a standard error (a number, a plain object) has no stack.
        measure.failed = true;
        const bool standard = error.value().isObject() && error.getStack() != "no stack" && !error.getMessage().empty();
        measure.message = standard ? error.getMessage() : "layout measure callback failed";
        return;
    } catch (const std::exception&) {
        // Not callable, or a failure outside script.
        measure.failed = true;
        measure.message = "layout measure callback failed";
        return;
    }
    *width = measure.slots[0];
    *height = measure.slots[1];
    *baseline = measure.slots[2];
    if (node < measure.answerAt.size() && measure.answerAt[node] >= 0) {
        measure.answers[static_cast<std::size_t>(measure.answerAt[node])] = {true,       knownWidthDefined, knownHeightDefined, availableKind, knownWidth,
                                 knownHeight, availableWidth,   *width,             *height,       *baseline};
    }
    if (measure.slots[kUnbrokenSlot] == 1) {
        if (node >= measure.unbroken.size()) {
            // Doubled as it grows, never past the solve's node count.
            measure.unbroken.resize(std::max<std::size_t>(
                std::size_t(node) + 1, std::min(measure.unbroken.size() * 2, measure.nodeCount)));
        }
        const double* at = measure.slots + kUnbrokenSlot + 1;
        measure.unbroken[node] = {true, at[0], at[1], at[2], at[3], at[4]};
    }
}

// A solved edge's number as the edges' text carried it (six decimals, read back exactly): the
// numbers the script reads must stay the values its boxes and paint were recorded with.
double tableEdgeNumber(double value) {
    // A multiple of 1/64 has at most six decimals, so it reads back as itself.
    const double scaled = value * 64.0;
    if (!std::isfinite(value) || (std::fabs(value) < 0x1p44 && scaled == std::trunc(scaled))) {
        return value;
    }
    char text[1536];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    double read = value;
    std::from_chars(text, written.ptr, read);
    return read;
}

// The solved edges as numbers, kTableEdgeStride a record: table, source, side, x, y, width,
// height, and a second source of the same cell area or -1. The engine gives a cell area once
// for its row and again for its row group; the two are one record here.
void appendTableEdge(void* context, uint32_t table, uint32_t source, uint32_t side, double x, double y, double width,
                     double height) {
    auto& out = *static_cast<std::vector<double>*>(context);
    const double rect[4] = {tableEdgeNumber(x), tableEdgeNumber(y), tableEdgeNumber(width), tableEdgeNumber(height)};
    if (side == 5 && out.size() >= kTableEdgeStride) {
        double* last = out.data() + out.size() - kTableEdgeStride;
        if (last[2] == 5 && last[7] < 0 && last[0] == table && std::memcmp(last + 3, rect, sizeof rect) == 0) {
            last[7] = source;
            return;
        }
    }
    out.insert(out.end(), {double(table), double(source), double(side), rect[0], rect[1], rect[2], rect[3], -1.0});
}

std::shared_ptr<LayoutTableBuffers> requireBuffers(const std::weak_ptr<LayoutTableBuffers>& weak) {
    auto buffers = weak.lock();
    if (!buffers) {
        throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
    }
    return buffers;
}

uint32_t truncatedCount(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(value);
}

NativeValue layoutBuffers(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    Realm& realm = *frame.realm();
    if (frame.size() != 2 || frame.argument(0).kind() != ValueKind::Number ||
        frame.argument(1).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Layout buffer capacities must be numbers");
    }
    const auto buffers = requireBuffers(weak);
    double capacities[2] = {frame.argument(0).number(), frame.argument(1).number()};
    for (double& capacity : capacities) {
        capacity = std::isnan(capacity) ? 1 : std::trunc(std::max(1.0, capacity));
        if (capacity > kMaxCapacity) {
            throw NativeError(NativeErrorKind::RangeError, "Layout buffer capacities are too large");
        }
    }
    const auto nodeCapacity = static_cast<std::size_t>(capacities[0]);
    const auto trackCapacity = static_cast<std::size_t>(capacities[1]);
    auto& impl = buffers->impl();
    const auto fits = [](const auto& backing, std::size_t count) {
        return backing && backing->count() >= count;
    };
    {
        std::lock_guard lock(impl.realmControl);
        impl.memoIsTable = false;
        impl.keepPending();
        const bool grows = !fits(impl.nodes, nodeCapacity * TAFFY_LAYOUT_NODE_STRIDE) ||
                           !fits(impl.refs, nodeCapacity * 2) ||
                           !fits(impl.tracks, trackCapacity * TAFFY_LAYOUT_TRACK_STRIDE) ||
                           !fits(impl.boxes, nodeCapacity * TAFFY_LAYOUT_BOX_STRIDE);
        if (grows && impl.computing) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Layout buffers cannot grow while computeLayout runs.");
        }
    }
    // Tables never shrink; one that is too small is replaced by a zeroed one of the asked size.
    const auto ensure = [&]<typename T>(std::shared_ptr<SlotBacking<T>>& backing, ValueHandle& buffer, std::size_t count) {
        if (fits(backing, count) && !buffer.empty()) {
            return;
        }
        std::shared_ptr<SlotBacking<T>> grown =
            fits(backing, count) ? backing : std::make_shared<SlotBacking<T>>(count);
        ValueHandle script = realm.createExternalArrayBuffer(grown);
        std::lock_guard lock(impl.realmControl);
        backing = std::move(grown);
        buffer = std::move(script);
    };
    ensure(impl.nodes, impl.nodesBuffer, nodeCapacity * TAFFY_LAYOUT_NODE_STRIDE);
    ensure(impl.refs, impl.refsBuffer, nodeCapacity * 2);
    ensure(impl.tracks, impl.tracksBuffer, trackCapacity * TAFFY_LAYOUT_TRACK_STRIDE);
    ensure(impl.boxes, impl.boxesBuffer, nodeCapacity * TAFFY_LAYOUT_BOX_STRIDE);
    ensure(impl.measure, impl.measureBuffer, kMeasureSlots);
    const ValueHandle result = realm.createObject();
    realm.setProperty(result, "nodes", impl.nodesBuffer);
    realm.setProperty(result, "nodeRefs", impl.refsBuffer);
    realm.setProperty(result, "tracks", impl.tracksBuffer);
    realm.setProperty(result, "boxes", impl.boxesBuffer);
    realm.setProperty(result, "measure", impl.measureBuffer);
    realm.setProperty(result, "nodeStride", NativeValue(static_cast<double>(TAFFY_LAYOUT_NODE_STRIDE)));
    realm.setProperty(result, "nodeSlotBytes", NativeValue(static_cast<double>(sizeof(float))));
    realm.setProperty(result, "trackStride", NativeValue(static_cast<double>(TAFFY_LAYOUT_TRACK_STRIDE)));
    realm.setProperty(result, "boxStride", NativeValue(static_cast<double>(TAFFY_LAYOUT_BOX_STRIDE)));
    realm.setProperty(result, "contractVersion", NativeValue(static_cast<double>(taffy_c_contract_version())));
    return NativeValue(result);
}

// An empty list is still a list (no leaf measures otherwise), where null would be none.
const uint32_t* indexList(const std::vector<uint32_t>& indices) {
    static constexpr uint32_t kNone = 0;
    return indices.empty() ? &kNone : indices.data();
}

const int64_t* previousList(const std::vector<int64_t>& indices) {
    static constexpr int64_t kNone = 0;
    return indices.empty() ? &kNone : indices.data();
}

// An optional argument listing indices as a comma-separated string: none when it is absent,
// undefined or null.
template <typename T>
std::optional<std::vector<T>> indexListArgument(const CallFrame& frame, std::size_t index, const char* error) {
    if (frame.size() <= index) {
        return std::nullopt;
    }
    const ValueKind kind = frame.argument(index).kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        return std::nullopt;
    }
    if (kind != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, error);
    }
    const std::string text = frame.argument(index).string();
    std::vector<T> list;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        T value = 0;
        const auto [stop, failure] = std::from_chars(text.data() + at, text.data() + end, value);
        if (failure != std::errc() || stop != text.data() + end) {
            throw NativeError(NativeErrorKind::TypeError, error);
        }
        list.push_back(value);
        at = end + 1;
    }
    return list;
}

// Record indices given as indexListArgument takes them or as an Int32Array.
std::optional<std::vector<int64_t>> recordIndicesArgument(const CallFrame& frame, std::size_t index) {
    if (frame.size() > index && frame.argument(index).intrinsicTypedArrayName() == "Int32Array") {
        const js_runtime::MutableBorrowedBytes bytes = frame.argument(index).borrowMutableBytes();
        const std::size_t count = bytes.byteLength / sizeof(int32_t);
        std::vector<int64_t> list(count);
        for (std::size_t i = 0; i < count; ++i) {
            int32_t value = 0;
            std::memcpy(&value, static_cast<const unsigned char*>(bytes.data) + i * sizeof(int32_t),
                        sizeof(value));
            list[i] = value;
        }
        return list;
    }
    return indexListArgument<int64_t>(frame, index, "computeLayout record indices must be a list of numbers");
}

NativeValue computeLayout(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    Realm& realm = *frame.realm();
    if (frame.size() < 5 || frame.size() > 9) {
        throw NativeError(NativeErrorKind::TypeError, "computeLayout requires five arguments");
    }
    // The sixth: the measured leaves whose answers may differ from the last call's; without it every
    // leaf may, and the whole tree is laid out.
    const std::optional<std::vector<uint32_t>> remeasured =
        indexListArgument<uint32_t>(frame, 5, "computeLayout leaf indices must be a list of counts");
    // The seventh: each record's index in the last call (-1 for a new box), as a list or an
    // Int32Array (a page's renumbering as text cost a splice tens of milliseconds); without it the
    // records are numbered as they were.
    const std::optional<std::vector<int64_t>> previous = recordIndicesArgument(frame, 6);
    // The eighth: the records whose slots may differ from the last call's; the engine compares only
    // those (without it, every record).
    const std::optional<std::vector<uint32_t>> changed =
        indexListArgument<uint32_t>(frame, 7, "computeLayout changed records must be a list of counts");
    // The ninth: pairs of a leaf and an earlier leaf of the same key and text, whose answers it
    // takes for the requests the earlier one was asked.
    const std::optional<std::vector<uint32_t>> alike =
        indexListArgument<uint32_t>(frame, 8, "computeLayout alike leaves must be a list of counts");
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        if (frame.argument(i).kind() != ValueKind::Number || !std::isfinite(frame.argument(i).number())) {
            throw NativeError(NativeErrorKind::TypeError, "computeLayout numeric arguments must be finite");
        }
        numbers[i] = frame.argument(i).number();
    }
    const auto buffers = requireBuffers(weak);
    // The offer serves this call alone, whatever becomes of it.
    LayoutTableBuffers::DirectMeasure direct;
    {
        std::lock_guard lock(buffers->impl().realmControl);
        direct = std::exchange(buffers->impl().offeredMeasure, nullptr);
    }
    const uint32_t nodeCount = truncatedCount(numbers[0]);
    const uint32_t trackCount = truncatedCount(numbers[1]);

    std::shared_ptr<FloatBacking> nodes, refs;
    std::shared_ptr<DoubleBacking> tracks, boxes, measureSlots;
    // The shared records stay put while computing is set (layoutShareRecord refuses).
    const float* shared = nullptr;
    uint32_t sharedCount = 0;
    {
        std::lock_guard lock(buffers->impl().realmControl);
        auto& impl = buffers->impl();
        nodes = impl.nodes;
        refs = impl.refs;
        tracks = impl.tracks;
        boxes = impl.boxes;
        measureSlots = impl.measure;
    }
    const auto holds = [](const auto& buffer, uint64_t count, uint64_t stride) {
        return count == 0 || (buffer && buffer->count() >= count * stride);
    };
    if (!holds(nodes, nodeCount, TAFFY_LAYOUT_NODE_STRIDE) || !holds(refs, nodeCount, 2) || !holds(boxes, nodeCount, TAFFY_LAYOUT_BOX_STRIDE) ||
        !holds(tracks, trackCount, TAFFY_LAYOUT_TRACK_STRIDE)) {
        throw NativeError(NativeErrorKind::Error, "Layout buffers are smaller than the requested counts");
    }

    {
        std::lock_guard lock(buffers->impl().realmControl);
        if (buffers->impl().computing) {
            throw NativeError(NativeErrorKind::InvalidStateError, "computeLayout is already running.");
        }
        buffers->impl().computing = true;
        shared = buffers->impl().shared.data();
        sharedCount = buffers->impl().sharedCount();
    }
    struct Computing {
        LayoutTableBuffers::Impl& impl;
        ~Computing() {
            std::lock_guard lock(impl.realmControl);
            impl.computing = false;
        }
    } computing{buffers->impl()};
    MeasureContext measure{&realm, frame.argument(4).root(), frame.argument(4).kind() == ValueKind::Function,
                           measureSlots->values(), std::move(direct)};
    measure.nodeCount = nodeCount;
    if (alike && !alike->empty()) {
        if (alike->size() % 2 != 0) {
            throw NativeError(NativeErrorKind::TypeError, "computeLayout alike leaves must come in pairs");
        }
        measure.alikeOf.assign(nodeCount, -1);
        measure.answerAt.assign(nodeCount, -1);
        for (std::size_t i = 0; i < alike->size(); i += 2) {
            const uint32_t later = (*alike)[i];
            const uint32_t earlier = (*alike)[i + 1];
            if (later >= nodeCount || earlier >= later) {
                throw NativeError(NativeErrorKind::RangeError,
                                  "computeLayout alike leaves must name an earlier leaf of the computation");
            }
            measure.alikeOf[later] = static_cast<int32_t>(earlier);
            if (measure.answerAt[earlier] < 0) {
                measure.answerAt[earlier] = static_cast<int32_t>(measure.answers.size());
                measure.answers.emplace_back();
            }
        }
    }
    // The last computation's unbroken answers stand for the leaves whose keys stayed: not across a
    // renumbering, a new node count or a computation that lays every leaf out again.
    {
        auto& impl = buffers->impl();
        if (remeasured && !previous && impl.unbrokenNodes == nodeCount) {
            measure.unbroken = std::move(impl.unbroken);
            for (const uint32_t leaf : *remeasured) {
                if (leaf < measure.unbroken.size()) measure.unbroken[leaf].known = false;
            }
        }
        impl.unbroken.clear();
        impl.unbrokenNodes = 0;
    }
    std::vector<double> edges;
    {
        std::lock_guard lock(buffers->impl().realmControl);
        auto& impl = buffers->impl();
        taffy_c_session_offer_records(impl.session.get(), impl.memoIsTable ? impl.memo.get() : nullptr);
        impl.memoIsTable = false;
        // The memo lets go of the engine's copy, which the computation then writes in place.
        if (impl.pendingKeep)
            impl.clearMemo();
    }
    taffy_c_session_expect_changes(buffers->impl().session.get(), changed ? indexList(*changed) : nullptr,
                                   changed ? static_cast<uint32_t>(changed->size()) : 0);
    const uint64_t laidOutBefore = taffy_c_session_laid_out_boxes(buffers->impl().session.get());
    const TaffyNodeTable table{TAFFY_NODE_TABLE_SHORT,
                               nodeCount,
                               TAFFY_LAYOUT_NODE_STRIDE,
                               sharedCount,
                               nodes ? nodes->values() : nullptr,
                               refs ? refs->values() : nullptr,
                               shared};
    const int32_t status = taffy_c_compute_in_session(
        buffers->impl().session.get(), &table, trackCount && tracks ? tracks->values() : nullptr, trackCount,
        measureTrampoline, numbers[2], numbers[3], &measure, boxes ? boxes->values() : nullptr,
        appendTableEdge, &edges, remeasured ? indexList(*remeasured) : nullptr,
        remeasured ? static_cast<uint32_t>(remeasured->size()) : 0,
        previous ? previousList(*previous) : nullptr, previous ? static_cast<uint32_t>(previous->size()) : 0);
    if (taffy_c_session_laid_out_boxes(buffers->impl().session.get()) - laidOutBefore >= kTrimBoxes) {
        buffers->impl().trimAfterFrame = true;
    }
    {
        std::lock_guard lock(buffers->impl().realmControl);
        auto& impl = buffers->impl();
        taffy_c_session_offer_records(impl.session.get(), nullptr);
        // The engine's copy now holds the listed records too (a computation that lays the whole
        // table out again takes all of it, and the rest of the table is the memo's); without one
        // the memo is kept from the table.
        if (impl.pendingKeep) {
            const uint32_t count = impl.pendingKeep->count;
            impl.pendingKeep.reset();
            if (taffy_c_records_take_session(impl.memo.get(), impl.session.get(), count) != 1) {
                impl.keepTable(impl.holdsTable(count) ? count : 0, nullptr, 0);
            }
        }
    }
    if (measure.failed) {
        throw NativeError(NativeErrorKind::Error, measure.message);
    }
    if (status < 0) {
        throw NativeError(NativeErrorKind::Error, "Taffy layout computation failed");
    }
    buffers->impl().unbroken = std::move(measure.unbroken);
    buffers->impl().unbrokenNodes = nodeCount;
    // The edges as an array buffer of doubles (null for none).
    NativeValue list(nullptr);
    if (!edges.empty()) {
        auto backing = std::make_shared<DoubleBacking>(edges.size());
        std::memcpy(backing->values(), edges.data(), edges.size() * sizeof(double));
        list = NativeValue(realm.createExternalArrayBuffer(std::move(backing)));
    }
    // The engine laid the boxes below its deepest level out on their own; the script reports it.
    if (status == 1) {
        const ValueHandle deep = realm.createObject();
        realm.setProperty(deep, "deep", NativeValue(true));
        realm.setProperty(deep, "edges", list);
        return NativeValue(deep);
    }
    return list;
}

// Appends `value` as script reads it back with unary plus, exactly (the shortest form that
// round-trips; NaN and the infinities by their script names).
void appendScriptNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), result.ptr);
}

// The box table's first `count` records (null for none); the caller holds the realm control lock.
const double* boxRecords(LayoutTableBuffers::Impl& impl, uint32_t count) {
    if (count == 0) {
        return nullptr;
    }
    if (!impl.boxes || impl.boxes->count() < std::size_t(count) * TAFFY_LAYOUT_BOX_STRIDE) {
        throw NativeError(NativeErrorKind::Error, "Layout buffers are smaller than the requested counts");
    }
    return impl.boxes->values();
}

// layoutBoxChanges(count, report[, moves]): the records among the box table's first `count` that
// differ (bit for bit) from the table the last call saw, as comma-separated indices, or null when
// that table was shorter or `report` is false; the table is then kept for the next call. With
// `moves`, an array buffer of doubles instead: the count of changed records and their indices,
// then the records that differ only in their position (the first two slots), as runs of consecutive records moved by one offset: first, count, dx, dy and whether
// the run is exact (1: the offset and every new place on the 1/65536 grid below 2^32, no -0, and
// each new place its old one plus the offset; else 0) each. A subtree or the siblings after a
// grown box move alike, so thousands of records make a few runs, and an exact run's places need
// no check one by one; their boxes can be shifted rather than made again.
NativeValue layoutBoxChanges(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    if ((frame.size() != 2 && frame.size() != 3) || frame.argument(0).kind() != ValueKind::Number ||
        !std::isfinite(frame.argument(0).number())) {
        throw NativeError(NativeErrorKind::TypeError, "layoutBoxChanges requires a record count and a flag");
    }
    const bool moves = frame.size() == 3 && frame.argument(2).kind() == ValueKind::Boolean && frame.argument(2).boolean();
    const auto buffers = requireBuffers(weak);
    const uint32_t count = truncatedCount(frame.argument(0).number());
    const bool report = frame.argument(1).kind() == ValueKind::Boolean && frame.argument(1).boolean();
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    const double* now = boxRecords(impl, count);
    SeenBoxes& seen = impl.boxesSeen;
    NativeValue out{nullptr};
    // The records a report found changed: only they are kept again when the kept table is as long.
    std::vector<uint32_t> changed;
    const bool reported = report && seen.size() >= count;
    if (reported) {
        std::string list;
        std::string moved;
        // With `moves`, numbers rather than text: the changed indices, then the runs.
        std::vector<double> changedNumbers{0.0};
        std::vector<double> movedNumbers;
        // The open run of moved records: [runFirst, runEnd) by (runDx, runDy), bit for bit.
        uint32_t runFirst = 0;
        uint32_t runEnd = 0;
        double runDx = 0;
        double runDy = 0;
        bool runExact = false;
        const auto onGrid = [](double v) {
            return v * 65536 == std::floor(v * 65536) && v < 4294967296.0 && v > -4294967296.0 && !(v == 0 && std::signbit(v));
        };
        const auto closeRun = [&] {
            if (runEnd == runFirst) {
                return;
            }
            if (moves) {
                movedNumbers.insert(movedNumbers.end(), {double(runFirst), double(runEnd - runFirst), runDx, runDy,
                                                         runExact ? 1.0 : 0.0});
                return;
            }
            if (!moved.empty()) {
                moved += ',';
            }
            moved += std::to_string(runFirst);
            moved += ',';
            moved += std::to_string(runEnd - runFirst);
            for (const double d : {runDx, runDy}) {
                moved += ',';
                appendScriptNumber(moved, d);
            }
            moved += runExact ? ",1" : ",0";
        };
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t(i) * TAFFY_LAYOUT_BOX_STRIDE;
            const double seenX = seen.x(i);
            const double seenY = seen.y(i);
            const bool sameRest = seen.sameRest(i, now + at + 2);
            if (sameRest && std::memcmp(now + at, &seenX, sizeof seenX) == 0 &&
                std::memcmp(now + at + 1, &seenY, sizeof seenY) == 0) {
                continue;
            }
            changed.push_back(i);
            const bool onlyMoved = moves && sameRest;
            if (onlyMoved) {
                const double dx = now[at] - seenX;
                const double dy = now[at + 1] - seenY;
                if (i != runEnd || std::memcmp(&dx, &runDx, sizeof dx) != 0 || std::memcmp(&dy, &runDy, sizeof dy) != 0) {
                    closeRun();
                    runFirst = i;
                    runDx = dx;
                    runDy = dy;
                    runExact = onGrid(dx) && onGrid(dy);
                }
                runEnd = i + 1;
                runExact = runExact && onGrid(now[at]) && onGrid(now[at + 1]) && now[at] == seenX + dx &&
                           now[at + 1] == seenY + dy;
                continue;
            }
            if (moves) {
                changedNumbers.push_back(i);
                continue;
            }
            if (!list.empty()) {
                list += ',';
            }
            list += std::to_string(i);
        }
        closeRun();
        if (moves) {
            changedNumbers[0] = double(changedNumbers.size() - 1);
            auto backing = std::make_shared<DoubleBacking>(changedNumbers.size() + movedNumbers.size());
            std::memcpy(backing->values(), changedNumbers.data(), changedNumbers.size() * sizeof(double));
            if (!movedNumbers.empty()) {
                std::memcpy(backing->values() + changedNumbers.size(), movedNumbers.data(),
                            movedNumbers.size() * sizeof(double));
            }
            out = NativeValue(frame.realm()->createExternalArrayBuffer(std::move(backing)));
        } else {
            out = NativeValue(std::move(list));
        }
    }
    if (reported && seen.size() == count) {
        for (const uint32_t i : changed) {
            seen.write(i, now + std::size_t(i) * TAFFY_LAYOUT_BOX_STRIDE);
        }
    } else {
        seen.assign(now, count);
    }
    return out;
}

// layoutRecordsOnGrid(count, marks): marks[i] = 1 for each of the box table's first `count` records
// whose slots but the two content sizes all lie on the 1/65536 grid below 2^32 in magnitude, no
// -0 among them, else 0 (what a relayout's held moves need to move a box exactly). `marks` is a
// Uint8Array at least `count` long. A loop over every record the first frame ran in script's lower
// tiers.
NativeValue layoutRecordsOnGrid(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    if (frame.size() != 2 || frame.argument(0).kind() != ValueKind::Number || !std::isfinite(frame.argument(0).number()) ||
        frame.argument(1).intrinsicTypedArrayName() != "Uint8Array") {
        throw NativeError(NativeErrorKind::TypeError, "layoutRecordsOnGrid requires a record count and a Uint8Array");
    }
    const auto buffers = requireBuffers(weak);
    const uint32_t count = truncatedCount(frame.argument(0).number());
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    const double* boxes = boxRecords(impl, count);
    const js_runtime::MutableBorrowedBytes marks = frame.argument(1).borrowMutableBytes();
    if (marks.byteLength < count) {
        throw NativeError(NativeErrorKind::RangeError, "layoutRecordsOnGrid marks are shorter than the record count");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const double* record = boxes + std::size_t(i) * TAFFY_LAYOUT_BOX_STRIDE;
        uint8_t on = 1;
        for (std::size_t k = 0; k < 14 && on == 1; ++k) {
            if (k == 4 || k == 5) {
                continue;
            }
            const double v = record[k];
            const double scaled = v * 65536;
            if (!(scaled == std::floor(scaled)) || !(v < 4294967296.0 && v > -4294967296.0) || (v == 0 && std::signbit(v))) {
                on = 0;
            }
        }
        marks.data[i] = on;
    }
    return NativeValue(nullptr);
}

// The `index`th argument as the typed array named `name` of at least `count` elements, lent for
// writing (its element size is the array's own).
js_runtime::MutableBorrowedBytes typedArgument(const CallFrame& frame, std::size_t index, std::string_view name,
                                               std::size_t elementSize, uint32_t count, const char* message) {
    if (frame.argument(index).intrinsicTypedArrayName() != name) {
        throw NativeError(NativeErrorKind::TypeError, message);
    }
    js_runtime::MutableBorrowedBytes bytes = frame.argument(index).borrowMutableBytes();
    if (bytes.byteLength / elementSize < count) {
        throw NativeError(NativeErrorKind::RangeError, message);
    }
    return bytes;
}

// layoutBoxesSeenRenumber(count, previous): the box table layoutBoxChanges last saw, renumbered as
// the records were: record i is the one that was previous[i] (an Int32Array at least `count`
// long; -1 for a record new to the table, which the next report names changed).
NativeValue layoutBoxesSeenRenumber(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    constexpr const char* kMessage =
        "layoutBoxesSeenRenumber requires a record count and an Int32Array as long";
    if (frame.size() != 2 || frame.argument(0).kind() != ValueKind::Number ||
        !std::isfinite(frame.argument(0).number())) {
        throw NativeError(NativeErrorKind::TypeError, kMessage);
    }
    const auto buffers = requireBuffers(weak);
    const uint32_t count = truncatedCount(frame.argument(0).number());
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    const auto previousBytes = typedArgument(frame, 1, "Int32Array", sizeof(int32_t), count, kMessage);
    if (count == 0) {
        impl.boxesSeen.renumber(nullptr, 0);
        return NativeValue(nullptr);
    }
    impl.boxesSeen.renumber(reinterpret_cast<const int32_t*>(previousBytes.data), count);
    return NativeValue(nullptr);
}

// layoutHeldMovePlaces(count, parents, placeX, placeY, end): for each of the box table's first
// `count` records, its place (its first two slots) into placeX and placeY (Float64Arrays), and
// into end (an Int32Array) the index after its subtree, found from `parents` (an Int32Array of
// each entry's parent index, -1 for none; a parent stands before its children), or -1 where the
// entries after it up to that index are not all its descendants.
NativeValue layoutHeldMovePlaces(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    constexpr const char* kMessage = "layoutHeldMovePlaces requires a record count, an Int32Array of parents, two "
                                     "Float64Arrays and an Int32Array, each as long as the count";
    if (frame.size() != 5 || frame.argument(0).kind() != ValueKind::Number || !std::isfinite(frame.argument(0).number())) {
        throw NativeError(NativeErrorKind::TypeError, kMessage);
    }
    const auto buffers = requireBuffers(weak);
    const uint32_t count = truncatedCount(frame.argument(0).number());
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    const double* boxes = boxRecords(impl, count);
    const auto parentsBytes = typedArgument(frame, 1, "Int32Array", sizeof(int32_t), count, kMessage);
    const auto xBytes = typedArgument(frame, 2, "Float64Array", sizeof(double), count, kMessage);
    const auto yBytes = typedArgument(frame, 3, "Float64Array", sizeof(double), count, kMessage);
    const auto endBytes = typedArgument(frame, 4, "Int32Array", sizeof(int32_t), count, kMessage);
    if (count == 0) {
        return NativeValue(nullptr);
    }
    const auto* parents = reinterpret_cast<const int32_t*>(parentsBytes.data);
    auto* placeX = reinterpret_cast<double*>(xBytes.data);
    auto* placeY = reinterpret_cast<double*>(yBytes.data);
    auto* end = reinterpret_cast<int32_t*>(endBytes.data);
    std::vector<int64_t> size(count, 0);
    std::vector<int64_t> reach(count, 0);
    for (uint32_t n = count; n-- > 0;) {
        placeX[n] = boxes[std::size_t(n) * TAFFY_LAYOUT_BOX_STRIDE];
        placeY[n] = boxes[std::size_t(n) * TAFFY_LAYOUT_BOX_STRIDE + 1];
        size[n]++;
        reach[n] = std::max<int64_t>(reach[n], int64_t(n) + 1);
        const int32_t parent = parents[n];
        if (parent >= 0 && uint32_t(parent) < n) {
            size[parent] += size[n];
            reach[parent] = std::max(reach[parent], reach[n]);
        }
    }
    for (uint32_t n = 0; n < count; ++n) {
        end[n] = reach[n] - n == size[n] ? int32_t(reach[n]) : -1;
    }
    return NativeValue(nullptr);
}

// layoutKeepNodes(count[, listed]) keeps the node table's first `count` records as the memo
// (with `listed`, comma-separated indices, only those are written again over a memo of `count`
// records; the script keeps a whole table right before it solves it, and the computeLayout call
// that follows with no other layout call between shares that memo as its own copy of the table);
// layoutNodesMatchKept(count[, listed]) answers whether they (or the listed ones) hold
// the memo's values, zero and negative zero alike, NaNs alike.
NativeValue keptNodes(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak, bool keep) {
    if (frame.size() < 1 || frame.size() > 2 || frame.argument(0).kind() != ValueKind::Number ||
        !std::isfinite(frame.argument(0).number())) {
        throw NativeError(NativeErrorKind::TypeError, "layout memo calls require a record count");
    }
    const std::optional<std::vector<uint32_t>> listed =
        indexListArgument<uint32_t>(frame, 1, "layout memo records must be a list of counts");
    const auto buffers = requireBuffers(weak);
    const uint32_t count = truncatedCount(frame.argument(0).number());
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    if (!impl.holdsTable(count)) {
        throw NativeError(NativeErrorKind::Error, "Layout buffers are smaller than the requested counts");
    }
    const uint32_t* list = listed ? indexList(*listed) : nullptr;
    const auto listCount = listed ? static_cast<uint32_t>(listed->size()) : 0;
    impl.keepPending();
    if (keep) {
        if (list != nullptr && taffy_c_records_shared_with_session(impl.memo.get(), impl.session.get()) == 1) {
            impl.pendingKeep = LayoutTableBuffers::Impl::PendingKeep{count, *listed};
            impl.memoIsTable = false;
            return NativeValue(nullptr);
        }
        impl.keepTable(count, list, listCount);
        impl.memoIsTable = list == nullptr;
        return NativeValue(nullptr);
    }
    impl.memoIsTable = false;
    return NativeValue(impl.tableMatchesMemo(count, list, listCount));
}

// layoutShareRecord(index) copies the node table's record `index` into the shared records and
// answers its number, for rows alike to it but for their parent to name (see
// LayoutTableBuffers::Impl::refs); layoutShareRecord(-1) drops them all, once no row names one.
NativeValue shareRecord(const CallFrame& frame, const std::weak_ptr<LayoutTableBuffers>& weak) {
    if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "layoutShareRecord requires a record index");
    }
    const double index = frame.argument(0).number();
    const auto buffers = requireBuffers(weak);
    std::lock_guard lock(buffers->impl().realmControl);
    auto& impl = buffers->impl();
    if (impl.computing) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Shared layout records cannot change while computeLayout runs.");
    }
    // A pending keep reads the table as it stands, shared records with it.
    impl.keepPending();
    if (index == -1) {
        impl.shared.clear();
        return NativeValue(nullptr);
    }
    if (!(index >= 0) || index != std::trunc(index) || !impl.holdsRecords(impl.nodes, static_cast<uint32_t>(std::min(index + 1, 4294967295.0))) ||
        index + 1 > 4294967295.0) {
        throw NativeError(NativeErrorKind::RangeError, "layoutShareRecord's index is outside the node table");
    }
    // Numbered in single precision by the rows that name them.
    if (impl.sharedCount() >= (1u << 24) - 1) {
        throw NativeError(NativeErrorKind::RangeError, "Too many shared layout records");
    }
    const float* row = impl.nodes->values() + static_cast<std::size_t>(index) * TAFFY_LAYOUT_NODE_STRIDE;
    impl.shared.insert(impl.shared.end(), row, row + TAFFY_LAYOUT_NODE_STRIDE);
    return NativeValue(static_cast<double>(impl.sharedCount() - 1));
}

} // namespace

void LayoutTableBuffers::releaseScriptBuffers() {
    std::lock_guard lock(impl_->realmControl);
    impl_->nodesBuffer = ValueHandle();
    impl_->refsBuffer = ValueHandle();
    impl_->tracksBuffer = ValueHandle();
    impl_->boxesBuffer = ValueHandle();
    impl_->measureBuffer = ValueHandle();
}

void installLayoutNatives(Realm& realm, const ValueHandle& bootstrap, const std::shared_ptr<LayoutTableBuffers>& buffers) {
    std::weak_ptr<LayoutTableBuffers> weak = buffers;
    realm.setProperty(bootstrap, "layoutBuffers",
                      realm.createFunction("domCoreLayoutBuffers", 2,
                                           [weak](const CallFrame& frame) { return layoutBuffers(frame, weak); }));
    realm.setProperty(bootstrap, "computeLayout",
                      realm.createFunction("domCoreComputeLayout", 5,
                                           [weak](const CallFrame& frame) { return computeLayout(frame, weak); }));
    realm.setProperty(bootstrap, "layoutBoxChanges",
                      realm.createFunction("domCoreLayoutBoxChanges", 2,
                                           [weak](const CallFrame& frame) { return layoutBoxChanges(frame, weak); }));
    realm.setProperty(
        bootstrap, "layoutBoxesSeenRenumber",
        realm.createFunction("domCoreLayoutBoxesSeenRenumber", 2, [weak](const CallFrame& frame) {
            return layoutBoxesSeenRenumber(frame, weak);
        }));
    realm.setProperty(bootstrap, "layoutRecordsOnGrid",
                      realm.createFunction("domCoreLayoutRecordsOnGrid", 2, [weak](const CallFrame& frame) {
                          return layoutRecordsOnGrid(frame, weak);
                      }));
    realm.setProperty(bootstrap, "layoutHeldMovePlaces",
                      realm.createFunction("domCoreLayoutHeldMovePlaces", 5, [weak](const CallFrame& frame) {
                          return layoutHeldMovePlaces(frame, weak);
                      }));
    realm.setProperty(bootstrap, "layoutKeepNodes",
                      realm.createFunction("domCoreLayoutKeepNodes", 2, [weak](const CallFrame& frame) {
                          return keptNodes(frame, weak, true);
                      }));
    realm.setProperty(bootstrap, "layoutShareRecord",
                      realm.createFunction("domCoreLayoutShareRecord", 1, [weak](const CallFrame& frame) {
                          return shareRecord(frame, weak);
                      }));
    realm.setProperty(bootstrap, "layoutNodesMatchKept",
                      realm.createFunction("domCoreLayoutNodesMatchKept", 2, [weak](const CallFrame& frame) {
                          return keptNodes(frame, weak, false);
                      }));
    // Boxes the engine laid out, not answered from their caches, over every computeLayout call.
    realm.setProperty(bootstrap, "layoutBoxesLaidOut",
                      realm.createFunction("domCoreLayoutBoxesLaidOut", 0, [weak](const CallFrame&) {
                          const auto buffers = requireBuffers(weak);
                          std::lock_guard lock(buffers->impl().realmControl);
                          const uint64_t count = taffy_c_session_laid_out_boxes(buffers->impl().session.get());
                          return NativeValue(static_cast<double>(count));
                      }));
}

} // namespace tovarin::dom_core
