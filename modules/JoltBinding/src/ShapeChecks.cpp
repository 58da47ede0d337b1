#include "ShapeChecks.h"

#include "JoltHeaders.h"

#include <Jolt/Physics/Collision/Shape/CompoundShape.h>
#include <Jolt/Physics/Collision/Shape/DecoratedShape.h>
#include <Jolt/Physics/Collision/Shape/HeightFieldShape.h>
#include <Jolt/Physics/Collision/Shape/MutableCompoundShape.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tovarin::jolt_binding::detail {

namespace {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;

// The package's build answers a cycle with the script engine's stack overflow, a RangeError; a
// divide by zero and an out-of-memory abort with a RuntimeError (a WebAssembly trap).
[[noreturn]] void shapeRangeError(const std::string& message) {
    throw NativeError(NativeErrorKind::RangeError, message);
}
[[noreturn]] void shapeRuntimeError(const std::string& message) {
    throw NativeError(NativeErrorKind::RuntimeError, message);
}

std::string shapeNestingMessage(std::string_view label) {
    return std::string(label) + ": the shapes nest deeper than " + std::to_string(kMaxShapeNesting) +
           " levels";
}

// The parts of a made shape.
template <typename Visit> void forEachShapePart(const JPH::Shape& shape, Visit&& visit) {
    if (const auto* compound = dynamic_cast<const JPH::CompoundShape*>(&shape)) {
        for (const JPH::CompoundShape::SubShape& part : compound->GetSubShapes())
            visit(part.mShape.GetPtr());
    } else if (const auto* decorated = dynamic_cast<const JPH::DecoratedShape*>(&shape)) {
        visit(decorated->GetInnerShape());
    }
}

// The levels of made shapes under and including `shape`, each shared part counted once; a
// RangeError past the nesting bound, or when `forbidden` is among them.
class ShapeDepth {
public:
    ShapeDepth(std::string_view label, const JPH::Shape* forbidden)
        : m_label(label), m_forbidden(forbidden) {}

    int of(const JPH::Shape* shape, int above) {
        if (shape == nullptr)
            return 0;
        if (shape == m_forbidden)
            shapeRangeError(std::string(m_label) +
                            ": the part contains the compound shape it is added to (a cycle of " +
                            std::to_string(above + 1) + " shapes)");
        if (const auto known = m_depth.find(shape); known != m_depth.end())
            return known->second;
        if (above >= kMaxShapeNesting || !m_path.insert(shape).second)
            shapeRangeError(shapeNestingMessage(m_label));
        int deepest = 0;
        forEachShapePart(*shape,
                         [&](const JPH::Shape* part) { deepest = std::max(deepest, of(part, above + 1)); });
        m_path.erase(shape);
        if (deepest + 1 + above > kMaxShapeNesting)
            shapeRangeError(shapeNestingMessage(m_label));
        return m_depth[shape] = deepest + 1;
    }

private:
    std::string_view m_label;
    const JPH::Shape* m_forbidden;
    std::unordered_set<const JPH::Shape*> m_path;
    std::unordered_map<const JPH::Shape*, int> m_depth;
};

// Guards on the fields the engine reads unchecked: a block size it divides by before checking it,
// a materials reservation of any size, and arrays read as far as the sample count says once its
// own checks of the counts pass (computed as it computes them, in 32 bits).
void checkHeightField(const JPH::HeightFieldShapeSettings& s, std::string_view label) {
    const std::string field = std::string(label) + ": HeightFieldShapeSettings.";
    if (s.mBlockSize == 0)
        shapeRuntimeError(field + "mBlockSize (0) must be in the range [2, 8]");
    // The engine shifts by the bits per sample it keeps (the low byte) before it checks the field:
    // past 31 that shift is undefined, so such a field is refused here.
    if ((s.mBitsPerSample & 0xFFu) >= 32)
        shapeRuntimeError(field + "mBitsPerSample (" + std::to_string(s.mBitsPerSample) +
                          ") must be in the range [1, 8]");
    if (s.mMaterialsCapacity > 256)
        shapeRuntimeError(field + "mMaterialsCapacity (" + std::to_string(s.mMaterialsCapacity) +
                          ") is more than the 256 materials a height field holds");
    const JPH::uint32 count = s.mSampleCount, block = s.mBlockSize;
    const JPH::uint32 blocks = ((count + block - 1) / block) * block / block;
    const bool engineReadsArrays = block >= 2 && block <= 8 && s.mBitsPerSample >= 1 &&
                                   s.mBitsPerSample <= 8 && blocks >= 2 &&
                                   blocks <= (1u << JPH::HeightFieldShapeConstants::cNumBitsXY);
    if (!engineReadsArrays)
        return;
    const std::uint64_t samples = std::uint64_t(count) * count;
    if (s.mHeightSamples.size() < samples)
        shapeRuntimeError(field + "mHeightSamples holds " + std::to_string(s.mHeightSamples.size()) +
                          " heights, fewer than the " + std::to_string(samples) + " its mSampleCount (" +
                          std::to_string(count) + ") needs");
    const std::uint64_t cells = std::uint64_t(count - 1) * (count - 1);
    if (s.mMaterials.size() > 1 && s.mMaterialIndices.size() < cells)
        shapeRuntimeError(field + "mMaterialIndices holds " + std::to_string(s.mMaterialIndices.size()) +
                          " indices, fewer than the " + std::to_string(cells) + " cells of the field");
}

// The settings under and including `root`: no cycle, no nesting past the bound (made parts
// included), and every height field's fields guarded. Each shared part is walked once.
class SettingsWalk {
public:
    explicit SettingsWalk(std::string_view label) : m_label(label), m_shapes(label, nullptr) {}

    int of(const JPH::ShapeSettings* settings, int above) {
        if (settings == nullptr)
            return 0;
        if (const auto known = m_depth.find(settings); known != m_depth.end())
            return known->second;
        if (const auto cycle = std::find(m_path.begin(), m_path.end(), settings); cycle != m_path.end())
            shapeRangeError(std::string(m_label) + ": the shape settings contain themselves (a cycle of " +
                            std::to_string(m_path.end() - cycle) + " settings)");
        if (above >= kMaxShapeNesting)
            shapeRangeError(shapeNestingMessage(m_label));
        if (const auto* field = dynamic_cast<const JPH::HeightFieldShapeSettings*>(settings))
            checkHeightField(*field, m_label);
        m_path.push_back(settings);
        int deepest = 0;
        const auto part = [&](const JPH::ShapeSettings* partSettings, const JPH::Shape* made) {
            deepest = std::max(deepest,
                               made != nullptr ? m_shapes.of(made, above + 1) : of(partSettings, above + 1));
        };
        if (const auto* compound = dynamic_cast<const JPH::CompoundShapeSettings*>(settings)) {
            for (const JPH::CompoundShapeSettings::SubShapeSettings& sub : compound->mSubShapes)
                part(sub.mShape.GetPtr(), sub.mShapePtr.GetPtr());
        } else if (const auto* decorated = dynamic_cast<const JPH::DecoratedShapeSettings*>(settings)) {
            part(decorated->mInnerShape.GetPtr(), decorated->mInnerShapePtr.GetPtr());
        }
        m_path.pop_back();
        if (deepest + 1 + above > kMaxShapeNesting)
            shapeRangeError(shapeNestingMessage(m_label));
        return m_depth[settings] = deepest + 1;
    }

private:
    std::string_view m_label;
    ShapeDepth m_shapes;
    std::vector<const JPH::ShapeSettings*> m_path;
    std::unordered_map<const JPH::ShapeSettings*, int> m_depth;
};

const void* shapeArgumentPointer(GeneratedState& state, const CallFrame& frame, std::size_t index,
                                 std::uint32_t classId) {
    if (index >= frame.size())
        return nullptr;
    const ValueView value = frame.argument(index);
    if (value.kind() != ValueKind::Object)
        return nullptr;
    return state.runtime.nativePointerOfClass(value, classId);
}

} // namespace

std::function<void(const CallFrame&)> shapeCheck(GeneratedState& state, std::string_view className,
                                                 std::string_view member, std::uint32_t classId) {
    GeneratedState* raw = &state;
    const std::uint32_t settingsClass = state.runtime.classIdNamed("ShapeSettings");
    const std::uint32_t shapeClass = state.runtime.classIdNamed("Shape");
    if (member == "Create" && settingsClass != 0 && state.runtime.derivesFrom(classId, settingsClass)) {
        const std::string label = std::string(className) + ".Create";
        return [raw, settingsClass, label](const CallFrame& frame) {
            const auto* settings = static_cast<const JPH::ShapeSettings*>(
                raw->runtime.nativePointerOfClass(frame.thisValue(), settingsClass));
            if (settings == nullptr)
                return; // the thunk reports the receiver
            SettingsWalk(label).of(settings, 0);
        };
    }
    // A part given to a mutable compound: AddShape(inPosition, inRotation, inShape, ...) and
    // ModifyShape(inIndex, inPosition, inRotation, inShape).
    const bool adds = member == "AddShape", modifies = member == "ModifyShape";
    if ((adds || modifies) && className == "MutableCompoundShape" && shapeClass != 0) {
        const std::string label = std::string(className) + "." + std::string(member);
        const std::size_t partIndex = adds ? 2 : 3;
        return [raw, shapeClass, partIndex, label](const CallFrame& frame) {
            const auto* self = static_cast<const JPH::Shape*>(
                raw->runtime.nativePointerOfClass(frame.thisValue(), shapeClass));
            const auto* part =
                static_cast<const JPH::Shape*>(shapeArgumentPointer(*raw, frame, partIndex, shapeClass));
            if (self == nullptr || part == nullptr)
                return;
            ShapeDepth(label, self).of(part, 1);
        };
    }
    return {};
}

} // namespace tovarin::jolt_binding::detail
