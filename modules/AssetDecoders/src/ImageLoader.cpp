#include "tovarin/image_loader/ImageLoader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

// Private to this file, so other users of stb_image in the process keep their own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO // files are read here, so paths need not be narrow strings
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tovarin::image_loader {

namespace {

struct StbFree {
    void operator()(void* p) const noexcept { stbi_image_free(p); }
};

std::string decodeFailure() {
    const char* reason = stbi_failure_reason();
    return std::string("Could not decode the image (") + (reason ? reason : "unknown reason") + ").";
}

} // namespace

os::Expected<DecodedImage, std::string> decodeImageSTB(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return os::Unexpected(std::string("Could not open the file."));
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return os::Unexpected(std::string("Could not read the file."));
    return decodeImageBytes(std::as_bytes(std::span(bytes)));
}

os::Expected<DecodedImage, std::string> decodeImageBytes(std::span<const std::byte> encoded) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.data());
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return os::Unexpected(std::string("Could not decode the image (file too large)."));
    const auto size = static_cast<int>(encoded.size());

    int w = 0, h = 0, channels = 0;
    DecodedImage image;
    if (stbi_is_hdr_from_memory(bytes, size)) {
        std::unique_ptr<float, StbFree> data(stbi_loadf_from_memory(bytes, size, &w, &h, &channels, 4));
        if (!data) return os::Unexpected(decodeFailure());
        const std::size_t count = std::size_t(w) * std::size_t(h) * 4 * sizeof(float);
        image.pixels.resize(count);
        std::memcpy(image.pixels.data(), data.get(), count);
        image.isFloat = true;
    } else {
        std::unique_ptr<stbi_uc, StbFree> data(stbi_load_from_memory(bytes, size, &w, &h, &channels, 4));
        if (!data) return os::Unexpected(decodeFailure());
        const std::size_t count = std::size_t(w) * std::size_t(h) * 4;
        image.pixels.assign(data.get(), data.get() + count);
    }
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    return image;
}

} // namespace tovarin::image_loader
