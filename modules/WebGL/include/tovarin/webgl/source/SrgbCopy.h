#pragma once

// The copy of an imported canvas image into a WebGL texture level of internal format
// SRGB8_ALPHA8. Rendering into an sRGB attachment would encode the canvas's already encoded bytes
// again, so the bytes go either straight across with an image copy or are converted into an RGBA8
// staging texture and image-copied from there, which moves bits unconverted. Everything runs on the
// GL thread with the copy context current.

#include "tovarin/webgl/source/GpuUploadRecords.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tovarin::webgl {

// GLSL ES 3.00 texts of the copy programs.
extern const char* const kFullScreenTriangleVertex;
extern const char* const kDirectCopyFragment;
extern const char* const kSrgbStagingFragment;

namespace detail {

// What choosing the image-copy entry point asks of the context.
struct CopyImageQueries {
    int major = 0;
    int minor = 0;
    std::string extensions;
    std::string requestable;                    // the ANGLE requestable-extension list
    std::function<void*(const char*)> lookup;   // entry point by name; null when absent
    std::function<bool(const char*)> request;   // requests an extension; true without a GL error
    std::function<std::string()> extensionsNow; // the extension list after a request
};
using CopyImageSubData = void (*)(std::uint32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::uint32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t);
// The image-copy function to use, requesting GL_EXT_copy_image when the context needs and offers
// it; null when the context has none.
[[nodiscard]] CopyImageSubData chooseCopyImage(const CopyImageQueries& queries);
// The same over the current context.
[[nodiscard]] CopyImageSubData currentCopyImage();

// Image-copy target and depth index of a destination target (a cube-map face is a layer).
struct CopyImageAddress {
    std::uint32_t target = 0;
    std::int32_t depth = 0;
};
[[nodiscard]] CopyImageAddress copyImageAddress(std::uint32_t target);

// Whether an image copy between RGBA8 and SRGB8_ALPHA8 keeps the bytes on the current context.
[[nodiscard]] bool probeSrgbCopy();

// Copies `source` (level 0, from the origin) into the eligibility's level of `destination`, which
// is SRGB8_ALPHA8, applying `plan`. `direct` is set when one image copy sufficed; `programCache`
// keeps the staging program between calls. False on any failure; never throws.
[[nodiscard]] bool copySrgbSourceTexture(std::uint32_t source, std::uint32_t destination,
                                         const SourceUploadEligibility& eligibility, SourceConversionPlan plan,
                                         bool* direct = nullptr, std::uint32_t* programCache = nullptr);

// Compiles and links the full-screen triangle with `fragment`; 0 on failure.
[[nodiscard]] std::uint32_t buildCopyProgram(const char* fragment);

} // namespace detail
} // namespace tovarin::webgl
