#pragma once

// The native side of the `meshopt` group, apart from the script functions: the request, its
// checks and the library calls. Failures throw NativeError with the composed text.

#include <cstdint>
#include <string_view>

namespace tovarin::asset_decoders::detail {

enum class Mode : std::uint32_t { Attributes = 0, Triangles = 1, Indices = 2 };
enum class Filter : std::uint32_t { None = 0, Octahedral = 1, Quaternion = 2, Exponential = 3, Color = 4 };

struct DecodePlan {
    Mode mode;
    Filter filter;
    std::uint64_t elementCount;
    std::uint64_t elementSize;
    std::uint64_t byteLength;
};

struct SourceBytes {
    const std::uint8_t* data;
    std::uint64_t size;
};

[[nodiscard]] std::string_view describeCodec(std::uint8_t nibble);
[[nodiscard]] DecodePlan planDecode(Mode mode, Filter filter, std::uint64_t count, std::uint64_t size);
// Refuses, before any allocation, outputs no source of this length can encode and outputs past the cap.
void requirePlausibleOutput(const DecodePlan& plan, SourceBytes source);
void decodeInto(const DecodePlan& plan, SourceBytes source, std::uint8_t* target, std::uint64_t targetLength);

} // namespace tovarin::asset_decoders::detail
