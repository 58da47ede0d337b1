#pragma once

// The identity and description of one canvas image version, as the canvas executor, the
// shared-image broker and its back ends pass it around. Plain records with a fixed layout.

#include <cstdint>
#include <compare>

namespace tovarin::canvas_cmd {

// Usage bits of ImageDescriptor::producerUsage / consumerUsage and of a consumer's usage mask.
inline constexpr std::uint32_t ImageUsageRenderTarget = 1;
inline constexpr std::uint32_t ImageUsageSampled = 2;
inline constexpr std::uint32_t ImageUsageCopySource = 4;
inline constexpr std::uint32_t ImageUsageCopyDestination = 8;
inline constexpr std::uint32_t ImageUsageAll = 15; // larger values are invalid

struct ImageDescriptor {
    std::uint32_t kind = 0; // 1 for a valid image
    std::uint32_t reserved = 0;
    std::uint64_t realm = 0;
    std::uint64_t canvas = 0;
    std::uint64_t generation = 0;
    std::uint64_t producer = 0;
    std::uint64_t slot = 0;     // written by the broker when the version is staged
    std::uint64_t sequence = 0; // non-zero
    std::uint64_t hasPixels = 0; // 1 when width and height are both non-zero
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t format = 0;     // 0 BGRA8 unorm, 1 RGBA8 unorm
    std::uint8_t alphaMode = 0;  // 0..2, carried for consumers; 0 is premultiplied
    std::uint8_t colorSpace = 0; // 0 sRGB, 1 Display P3
    std::uint8_t flag = 0;       // 0 or 1, carried for consumers
    std::uint32_t producerUsage = 0;
    std::uint32_t consumerUsage = 0; // the readers' default usage
};
static_assert(sizeof(ImageDescriptor) == 88);

struct CanvasIdentity {
    std::uint64_t realm = 0;
    std::uint64_t canvas = 0;
    friend auto operator<=>(const CanvasIdentity&, const CanvasIdentity&) = default;
};

struct CanvasGeneration {
    std::uint64_t realm = 0;
    std::uint64_t canvas = 0;
    std::uint64_t generation = 0;
    friend auto operator<=>(const CanvasGeneration&, const CanvasGeneration&) = default;
};

// The descriptor's fields from realm through sequence; equal references name the same version.
struct ImageVersionRef {
    std::uint64_t realm = 0;
    std::uint64_t canvas = 0;
    std::uint64_t generation = 0;
    std::uint64_t producer = 0;
    std::uint64_t slot = 0;
    std::uint64_t sequence = 0;
    friend auto operator<=>(const ImageVersionRef&, const ImageVersionRef&) = default;
};

[[nodiscard]] inline ImageVersionRef versionRef(const ImageDescriptor& d) {
    return {d.realm, d.canvas, d.generation, d.producer, d.slot, d.sequence};
}

// One GPU submission: who submitted it, on which queue (the submitting device's token), and its
// serial on that queue.
struct SubmissionIdentity {
    std::uint64_t ownerId = 0;
    std::uint64_t queueToken = 0;
    std::uint64_t serial = 0;
    friend auto operator<=>(const SubmissionIdentity&, const SubmissionIdentity&) = default;
};

} // namespace tovarin::canvas_cmd
