/*
 * Guards engine calls that read or write a run of memory through a pointer supplied by script. A
 * static table, keyed by class and member name, says which arguments hold pointers, which give the
 * element count and how large an element is. memoryReferenceCheck finds a member's row once and
 * returns a closure to run on each call. The closure compares the requested range with the
 * receiver's own size, works out the element count, then measures each pointer against the arena
 * block it lies in. A failed test throws, so a caller that runs the closure first never reaches
 * the engine with a short buffer.
 */
#include "MemoryReferenceChecks.h"

#include "JoltHeaders.h"
#include "ClassIndex.h"
#include "ThunkSupport.h"

#include <Jolt/Physics/Collision/Shape/HeightFieldShape.h>
#include <Jolt/Physics/Collision/Shape/MutableCompoundShape.h>

#include <string>

namespace tovarin::jolt_binding::detail {

namespace {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;

// One memory reference argument: the engine reads or writes `count` elements of `elementBytes`
// from its pointer, the count given by other arguments.
struct Span {
    int argument;
    const char* referenceClass;
    const char* label;
    std::uint32_t elementBytes;
    // When set, null is accepted even for a count above zero, as for the outBodies list of
    // UnassignBodyIDs.
    bool nullable;
};

// A counted list (count at `countArgument`), or a grid of rows (size X, size Y, stride).
struct Check {
    const char* className;
    const char* member;
    int countArgument; // -1 for a grid
    // Argument indices, read only when countArgument is negative; counted lists leave them zero.
    int gridArguments[3];
    // Only the first spanCount entries are filled. The rest have null names and must not be passed
    // to checkSpan.
    Span spans[2];
    int spanCount;
    // The receiver's own bounds: sub-shapes of a compound, samples of a height field.
    enum class Bounds { None, SubShapes, Samples } bounds = Bounds::None;
};

constexpr Span kBodyIds{0, "BodyIDMemRef", "inBodyIDs", 4, false};
// Same argument, class and element size as kBodyIds; only the label shown in error messages
// differs.
constexpr Span kIoBodies{0, "BodyIDMemRef", "ioBodies", 4, false};

const Check kChecks[] = {
    {"BodyInterface", "DestroyBodies", 1, {}, {kBodyIds}, 1},
    {"BodyInterface", "ActivateBodies", 1, {}, {kBodyIds}, 1},
    {"BodyInterface", "DeactivateBodies", 1, {}, {kBodyIds}, 1},
    {"BodyInterface", "UnassignBodyIDs", 1, {}, {kBodyIds, {2, "BodyPtrMemRef", "outBodies", sizeof(void*), true}}, 2},
    {"BodyInterface", "AddBodiesPrepare", 1, {}, {kIoBodies}, 1},
    {"BodyInterface", "AddBodiesFinalize", 1, {}, {kIoBodies}, 1},
    {"BodyInterface", "AddBodiesAbort", 1, {}, {kIoBodies}, 1},
    {"BodyInterface", "RemoveBodies", 1, {}, {kIoBodies}, 1},
    {"MutableCompoundShape", "ModifyShapes", 1, {},
     {{2, "Vec3MemRef", "inPositions", sizeof(JPH::Vec3), false}, {3, "QuatMemRef", "inRotations", sizeof(JPH::Quat), false}},
     2, Check::Bounds::SubShapes},
    {"HeightFieldShape", "GetHeights", -1, {2, 3, 5}, {{4, "FloatMemRef", "outHeights", 4, false}}, 1, Check::Bounds::Samples},
    {"HeightFieldShape", "SetHeights", -1, {2, 3, 5}, {{4, "FloatMemRef", "inHeights", 4, false}}, 1, Check::Bounds::Samples},
    {"HeightFieldShape", "GetMaterials", -1, {2, 3, 5}, {{4, "Uint8MemRef", "outMaterials", 1, false}}, 1,
     Check::Bounds::Samples},
    {"HeightFieldShape", "SetMaterials", -1, {2, 3, 5}, {{4, "Uint8MemRef", "inMaterials", 1, false}}, 1,
     Check::Bounds::Samples},
    {"SoftBodyMotionProperties", "SkinVertices", 2, {}, {{1, "Mat44MemRef", "inJointMatrices", sizeof(JPH::Mat44), false}}, 1},
};

[[noreturn]] void rangeError(std::string message) {
    throw NativeError(NativeErrorKind::RangeError, message);
}

// An argument the script left out counts as 0, so a missing count means an empty span and not a
// read past the frame.
JPH::uint countAt(const CallFrame& frame, int index) {
    return index < static_cast<int>(frame.size()) ? thunks::scalarOf<JPH::uint>(frame.argument(index)) : 0;
}

// The engine touches [pointer, pointer + bytes): it must all lie in one live block of the arena.
void checkSpan(GeneratedState& state, const CallFrame& frame, const Span& span, std::uint64_t elements) {
    const std::uint32_t classId = state.runtime.classIdNamed(span.referenceClass);
    const ValueView value = span.argument < static_cast<int>(frame.size()) ? frame.argument(span.argument)
                                                                            : ValueView(nullptr, nullptr);
    // The size test comes first, so kind() is never called on the empty placeholder view.
    const bool absent = span.argument >= static_cast<int>(frame.size()) || value.kind() == ValueKind::Undefined ||
                        value.kind() == ValueKind::Null;
    const void* pointer = absent ? nullptr : state.runtime.nativePointer(value, classId);
    if (pointer == nullptr) {
        // No elements means no memory is touched, so null is fine with a count of 0.
        if (span.nullable || elements == 0)
            return;
        typeError(std::string(span.label) + " cannot be null");
    }
    // Multiplied in 64 bits, since 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits and
    // pass.
    const std::uint64_t bytes = elements * span.elementBytes;
    ArenaHeap& arena = state.runtime.arena();
    if (arena.contains(pointer)) {
        const std::uint32_t address = arena.addressOf(pointer);
        if (const auto block = arena.liveBlockAt(address)) {
            // The end is measured from the block's start, as the pointer may lie inside it. In a
            // 64-byte block at 1000, a pointer at 1016 has 48 bytes left: 12 body ids fit and 13
            // do not.
            const std::uint64_t end = std::uint64_t(block->address) + arena.blockSize(block->address);
            if (address + bytes <= end)
                return;
        }
    }
    // A pointer outside the arena, or in no live block, falls through to this same message.
    rangeError(std::string(span.label) + " holds fewer than " + std::to_string(elements) + " elements");
}

void checkBounds(GeneratedState& state, const CallFrame& frame, const Check& check, std::uint32_t classId) {
    if (check.bounds == Check::Bounds::None)
        return;
    const void* self = state.runtime.nativePointer(frame.thisValue(), classId);
    if (self == nullptr)
        return; // the thunk reports the receiver
    if (check.bounds == Check::Bounds::SubShapes) {
        const auto* shape = static_cast<const JPH::MutableCompoundShape*>(self);
        // Widened before adding, so start 4294967295 with count 2 gives 4294967297 and not 1.
        const std::uint64_t last = std::uint64_t(countAt(frame, 0)) + countAt(frame, 1);
        if (last > shape->GetNumSubShapes())
            rangeError("inStartIndex + inNumber is past the shape's " + std::to_string(shape->GetNumSubShapes()) +
                       " sub-shapes");
        return;
    }
    // Samples is the only kind left here; a new Bounds value needs its own branch above this cast.
    const auto* field = static_cast<const JPH::HeightFieldShape*>(self);
    const std::uint64_t samples = field->GetSampleCount();
    // Arguments 0 and 1 are the block's start, 2 and 3 its size. With 64 samples, start 60 and
    // size 4 pass, while size 5 throws.
    if (std::uint64_t(countAt(frame, 0)) + countAt(frame, 2) > samples ||
        std::uint64_t(countAt(frame, 1)) + countAt(frame, 3) > samples)
        rangeError("the block is past the height field's " + std::to_string(samples) + " samples");
}

} // namespace

std::function<void(const CallFrame&)> memoryReferenceCheck(GeneratedState& state, std::string_view className,
                                                           std::string_view member, std::uint32_t classId) {
    for (const Check& check : kChecks) {
        if (className != check.className || member != check.member)
            continue;
        GeneratedState* raw = &state;
        // The row reference stays valid because kChecks has static storage. The state is held by
        // raw pointer and must outlive the closure.
        return [raw, &check, classId](const CallFrame& frame) {
            // Done first, so a grid's x and y are already capped by the sample count when they are
            // multiplied below.
            checkBounds(*raw, frame, check, classId);
            std::uint64_t elements;
            if (check.countArgument >= 0) {
                elements = countAt(frame, check.countArgument);
            } else {
                const std::uint64_t x = countAt(frame, check.gridArguments[0]), y = countAt(frame, check.gridArguments[1]),
                                    stride = countAt(frame, check.gridArguments[2]);
                // The last row needs only x elements, not a full stride: x 3, y 4, stride 10 give
                // 3 * 10 + 3 = 33. The zero test also keeps y - 1 from wrapping.
                elements = x == 0 || y == 0 ? 0 : (y - 1) * stride + x;
            }
            for (int i = 0; i < check.spanCount; ++i)
                checkSpan(*raw, frame, check.spans[i], elements);
        };
    }
    // Calling an empty std::function throws, so a caller whose member may have no row must test
    // the result first.
    return {};
}

} // namespace tovarin::jolt_binding::detail
