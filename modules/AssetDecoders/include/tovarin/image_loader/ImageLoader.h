#pragma once

// Decoding image files into plain pixel buffers for the CPU paths that need pixels before any GPU
// is involved (the startup backdrop). Any format stb_image reads works.

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovarin::image_loader {

struct DecodedImage {
    // 8-bit images: RGBA rows without padding, alpha not premultiplied (width x height x 4 bytes).
    // HDR images: RGBA 32-bit floats in the same layout (width x height x 16 bytes).
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool isFloat = false;
    // Set by readers of GPU images (decoders leave both false): every alpha is 1, and the colour
    // channels are premultiplied by alpha.
    bool opaque = false;
    bool premultiplied = false;
};

// Decodes the file; the error text is "Could not open the file." when it cannot be opened, else the
// decoder's reason. Any thread.
[[nodiscard]] os::Expected<DecodedImage, std::string> decodeImageSTB(const std::filesystem::path& path);

} // namespace tovarin::image_loader
