#pragma once

// The WebGPU interface table, written at build time from the pinned description by
// tools/webgpu_gen/gen_bindings.py: interfaces, their members with WebIDL lengths and promise
// flags, the flag namespaces and the enumeration rows matched to the library's enumerators.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovarin::webgpu::generated {

enum class MemberKind : std::uint8_t { Method = 0, Attribute = 1, ReadonlyAttribute = 2 };

struct MemberEntry {
    const char* name;
    MemberKind kind;
    std::uint32_t length;
    bool promise;
    bool implemented; // false: omitted, with its reason in the coverage list
    bool setlike;     // a member of the description's read-only set declaration
};
struct InterfaceEntry {
    const char* name;
    const char* parent; // nullptr without one
    std::uint32_t firstMember;
    std::uint32_t memberCount;
    std::uint32_t constructorLength; // the interface object's length
};
struct ConstantEntry {
    const char* name;
    std::uint32_t value;
};
struct NamespaceEntry {
    const char* name;
    std::uint32_t firstConstant;
    std::uint32_t constantCount;
};
// One script value of an enumeration; `projected` false: the library has no enumerator for it.
struct EnumValueEntry {
    const char* name;
    std::uint32_t value;
    bool projected;
};
struct EnumEntries {
    const char* name;
    std::uint32_t firstValue;
    std::uint32_t valueCount;
};

// Where the library keeps one GPUSupportedLimits attribute: the structure (the core limits or the
// compatibility limits), the field's offset and its size in bytes (4 or 8).
struct LimitEntry {
    const char* name;
    bool compatibility;
    std::uint32_t offset;
    std::uint32_t size;
};

// The counted operation surfaces ("GPUDevice.createBuffer", "GPUBuffer.size:get"), numbered by
// tools/webgpu_gen/operations.txt; the binding's telemetry counters are indexed by that number.
enum class OperationId : std::uint16_t {};
inline constexpr std::size_t kOperationCount = 138;

[[nodiscard]] std::span<const InterfaceEntry> interfaces();
[[nodiscard]] std::span<const LimitEntry> limits();
[[nodiscard]] std::span<const MemberEntry> members();
[[nodiscard]] std::span<const NamespaceEntry> namespaces();
[[nodiscard]] std::span<const ConstantEntry> constants();
[[nodiscard]] std::span<const EnumEntries> enumerations();
[[nodiscard]] std::span<const EnumValueEntry> enumValues();
[[nodiscard]] std::span<const char* const> operationSurfaces();

} // namespace tovarin::webgpu::generated
