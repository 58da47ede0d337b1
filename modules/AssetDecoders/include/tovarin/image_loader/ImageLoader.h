#pragma once

// Decoding image files into plain pixel buffers for the CPU paths that need pixels before any GPU
// is involved (the startup backdrop). Any format stb_image reads works.

#include "os/Expected.h"
#include "tovarin/image_loader/DecodedImage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovarin::image_loader {

// Decodes the file; the error text is "Could not open the file." when it cannot be opened, else the
// decoder's reason. Any thread.
[[nodiscard]] os::Expected<DecodedImage, std::string> decodeImageSTB(const std::filesystem::path& path);
// Decodes an image file's bytes; the error text is the decoder's reason. Any thread.
[[nodiscard]] os::Expected<DecodedImage, std::string> decodeImageBytes(std::span<const std::byte> encoded);
// The same; with a limit, images whose decoded pixels would take more than `limitBytes` fail with
// "Decoded image exceeds the byte limit" before anything is decoded.
[[nodiscard]] os::Expected<DecodedImage, std::string> decodeImage(std::span<const std::byte> encoded);
[[nodiscard]] os::Expected<DecodedImage, std::string> decodeImage(std::span<const std::byte> encoded,
                                                                  std::uint64_t limitBytes);
// Whether the bytes hold an animation: a PNG with an animation chunk before its image data, a GIF
// with more than one frame, a WebP whose extended header has the animation flag.
[[nodiscard]] bool isAnimatedImage(std::span<const std::byte> encoded) noexcept;

} // namespace tovarin::image_loader
