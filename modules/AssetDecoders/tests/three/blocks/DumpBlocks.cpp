// Not a test: prints what the KTX2 transcoder makes of each file given, for the block-format
// recording (record.mjs): per file the RGBA8, BC7, BC3 and ETC outputs, every level in Base64.

#include "tovarin/ktxcpu/KtxTranscode.h"

#include <cstdio>
#include <string>

namespace {

// Packs three bytes into 24 bits and prints them as four 6-bit digits. Missing bytes at the end
// count as 0 and their digits become '=': the single byte 0x4D gives "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    struct Target {
        const char* name;
        ktxcpu::FormatSupport support;
    };
    // Each entry offers at most one block format, so the transcoder's choice is forced; with none
    // offered it falls back to RGBA8.
    const Target targets[] = {{"rgba8", {}}, {"bc7", {true, false, false}}, {"bc3", {false, true, false}}, {"etc", {false, false, true}}};
    std::printf("[");
    for (int i = 1; i < argc; ++i) {
        std::printf("%s{\"file\":\"%s\",\"targets\":{", i > 1 ? "," : "", argv[i]);
        for (std::size_t t = 0; t < std::size(targets); ++t) {
            // The file is read and transcoded afresh for each target.
            auto texture = ktxcpu::transcodeKtxToCpu(std::filesystem::path(argv[i]), targets[t].support);
            if (!texture.ok()) {
                // The array on stdout is left unfinished at this point, so a reader must check the
                // exit status before parsing.
                std::fprintf(stderr, "%s: %s\n", argv[i], texture.error().c_str());
                return 1;
            }
            // The std::string gives printf a null-terminated name and lives until the call
            // returns.
            std::printf("%s\"%s\":{\"format\":\"%s\",\"levels\":[", t > 0 ? "," : "", targets[t].name,
                        std::string(ktxcpu::toString(texture.value().format)).c_str());
            for (std::size_t l = 0; l < texture.value().images.size(); ++l) {
                const ktxcpu::CpuImage& image = texture.value().images[l];
                // The comma goes before every item but the first, which keeps the JSON valid for
                // any number of levels.
                std::printf("%s{\"width\":%u,\"height\":%u,\"bytes\":\"%s\"}", l > 0 ? "," : "", image.width, image.height,
                            base64(image.bytes).c_str());
            }
            std::printf("]}");
        }
        std::printf("}}");
    }
    std::printf("]\n");
    return 0;
}
