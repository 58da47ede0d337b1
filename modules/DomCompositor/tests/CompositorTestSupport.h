#pragma once

// A headless device on the machine's Vulkan driver, offscreen targets read back as RGBA rows, and
// display lists built from the page descriptions that the Chromium recorder renders too.

#include "rhi/GpuHost.h"
#include "rhi/PixelFormat.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/image_loader/DecodedImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::dom_compositor::test {

struct Gpu {
    Gpu();
    // A host with the pipeline cache on, kept in `directory`'s own folder, which outlives it, and
    // the driver's shader cache stamped in `driverShaderCacheDirectory(directory)`.
    explicit Gpu(const std::filesystem::path& directory);
    static std::filesystem::path driverShaderCacheDirectory(const std::filesystem::path& directory);
    ~Gpu();
    std::filesystem::path stateDirectory;
    bool ownsDirectory = true;
    std::unique_ptr<rhi::GpuHost> host;
    std::unique_ptr<rhi::RenderDevice> device;
};

struct Rendered {
    std::optional<std::string> error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;                              // rows top first
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const; // 0xRRGGBBAA
};

rhi::Texture makeTarget(rhi::RenderDevice& device, std::uint32_t width, std::uint32_t height,
                        rhi::PixelFormat format = rhi::PixelFormat::RGBA8_UNorm);
std::vector<std::uint8_t> readTarget(rhi::RenderDevice& device, const rhi::Texture& target);

// Encodes `list` into a fresh target of width × height device pixels, submits and reads it back.
Rendered render(DomCompositor& compositor, rhi::RenderDevice& device, const dom_core::DisplayList& list,
                std::uint32_t width, std::uint32_t height,
                rhi::PixelFormat format = rhi::PixelFormat::RGBA8_UNorm);

// The page's display list: a white page, then its items (groups become effect nodes).
dom_core::DisplayList pageList(const nlohmann::json& page);
nlohmann::json loadCases();

// Opaque texels of pseudo-random colour from `seed`, so every weight and texel choice shows.
std::shared_ptr<image_loader::DecodedImage> noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// An RGBA image, rows top first.
struct PixelView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* rgba = nullptr;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return rgba + (std::size_t{y} * width + x) * 4;
    }
};

// The reference tolerance: after a one-pixel dilation (a pixel matches when some pixel of the other
// image within one pixel is within 24 in every channel, both ways), fewer than 0.5 % of the pixels
// may differ.
inline constexpr int kChannelTolerance = 24;
inline constexpr double kDifferingFraction = 0.005;
// One byte a pixel, 1 where the two images of one size differ so.
std::vector<std::uint8_t> differingMask(const PixelView& ours, const PixelView& theirs);
// The pixels of two images of one size that differ so; for a failure, PPMs of ours with them in
// magenta and without are written to the temporary directory as dom-compositor-<name>-ours.ppm and
// dom-compositor-<name>-ours-unmarked.ppm.
std::size_t differingPixels(const PixelView& ours, const PixelView& theirs, const std::string& name);
// Where a mask's differing pixels gather most: the 16-pixel block (its corner) with the most.
struct WorstBlock {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t differing = 0;
};
inline constexpr std::uint32_t kWorstBlockSide = 16;
WorstBlock worstBlock(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height);

dom_core::DisplayItem solid(dom_core::CssRect bounds, dom_core::CssColor color, dom_core::CssRect clip);

} // namespace tovarin::dom_compositor::test
