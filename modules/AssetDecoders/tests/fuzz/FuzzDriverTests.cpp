// The fuzz targets under a bounded, seeded mutation run: the same inputs on every run, so a
// failure reproduces; CI runs it plain and under ASan+UBSan.

#include "AssetFuzzTargets.h"
#include "ImageFuzzTargets.h"
#include "../ktxcpu/KtxTestFiles.h"

#include <meshoptimizer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace tovarin::asset_decoders::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte flips, overwrites with edge values, truncation and growth.
Bytes mutate(Bytes input, std::mt19937& random) {
    // One to four edits build on each other; an earlier truncation can empty the input, which is
    // why the later cases test for that.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (random() % 5) {
        case 0:
            if (!input.empty()) input[random() % input.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
        case 1:
            if (!input.empty()) input[random() % input.size()] = static_cast<std::uint8_t>(random());
            break;
        case 2:
            if (input.size() >= 4) {
                static const std::uint32_t edges[] = {0, 1, 2, 6, 0x7f, 0xff, 16384, 16385, 0x7fffffff, 0x80000000, 0xffffffff};
                const std::uint32_t v = edges[random() % 11];
                // The last valid offset is size - 4, hence the modulus of size - 3: ten bytes
                // allow offsets 0 to 6. The copy also works at unaligned offsets.
                std::memcpy(input.data() + (random() % (input.size() - 3)), &v, 4);
            }
            break;
        case 3:
            // The new length is strictly smaller, so a one-byte input becomes empty.
            if (!input.empty()) input.resize(random() % input.size());
            break;
        default:
            // Inserts 1 to 16 copies of one byte, so four edits add at most 64 bytes. Empty input
            // takes position 0, which avoids a modulus by zero.
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(input.empty() ? 0 : random() % input.size()),
                         1 + random() % 16, static_cast<std::uint8_t>(random()));
        }
    }
    return input;
}

// Plays the seeds unchanged, then mutates them in rotation, starting from the original seed each
// time so that damage does not pile up over rounds. All rounds draw from one generator, so
// changing the seeds or the edits shifts the later inputs. The seed list must not be empty,
// because its size is a divisor.
void run(const std::vector<Bytes>& seeds, const std::function<void(const std::uint8_t*, std::size_t)>& target, int rounds) {
    std::mt19937 random(20261227u);
    for (const Bytes& seed : seeds) target(seed.data(), seed.size());
    for (int i = 0; i < rounds; ++i) {
        const Bytes input = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], random);
        target(input.data(), input.size());
    }
}

std::vector<Bytes> ktxSeeds() {
    using ktxcpu::testing::Ktx2Layout;
    Ktx2Layout astc;
    astc.vkFormat = 1000066000;
    astc.colorModel = 162;
    astc.blockWidth = astc.blockHeight = 4;
    astc.width = astc.height = 8;
    // An 8x8 base takes 2x2 blocks of 16 bytes; the 4x4, 2x2 and 1x1 levels still take one whole
    // block each.
    astc.levels = {Bytes(4 * 16, 0xfc), Bytes(16, 0xfc), Bytes(16, 0xfc), Bytes(16, 0xfc)};
    Ktx2Layout packed = astc;
    packed.zstd = true;
    packed.faces = 6;
    for (Bytes& level : packed.levels) {
        // The copy is needed because inserting a vector's own range into itself is not allowed.
        // Six faces turn the 64-byte base level into 384 bytes.
        const Bytes one = level;
        for (int f = 1; f < 6; ++f) level.insert(level.end(), one.begin(), one.end());
    }
    Ktx2Layout uastc;
    uastc.colorModel = 166;
    uastc.levels = {Bytes(16, 0)};
    Ktx2Layout uastcZstd = uastc;
    uastcZstd.zstd = true;
    return {makeKtx2(astc), makeKtx2(packed), makeKtx2(uastc), makeKtx2(uastcZstd), ktxcpu::testing::makeKtx1(4, 4)};
}

std::vector<Bytes> meshoptSeeds() {
    std::vector<Bytes> seeds;
    Bytes vertices(64 * 12);
    for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<std::uint8_t>(i * 7);
    Bytes encoded(meshopt_encodeVertexBufferBound(64, 12));
    encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), vertices.data(), 64, 12));
    // These four bytes are the header meshoptInput reads: mode 0 with filter 0, count 64 with its
    // low byte first, element size 12. They must agree with the encode call above for the
    // unmutated seed to describe its own data.
    Bytes seed{0, 64, 0, 12};
    seed.insert(seed.end(), encoded.begin(), encoded.end());
    seeds.push_back(seed);
    std::vector<std::uint32_t> indices;
    // Thirty indices make ten whole triangles, and since 7 and 20 share no factor, the first
    // twenty visit each vertex once.
    for (std::uint32_t i = 0; i < 30; ++i) indices.push_back((i * 7) % 20);
    Bytes tri(meshopt_encodeIndexBufferBound(indices.size(), 20));
    tri.resize(meshopt_encodeIndexBuffer(tri.data(), tri.size(), indices.data(), indices.size()));
    seed = {1, 30, 0, 4};
    seed.insert(seed.end(), tri.begin(), tri.end());
    seeds.push_back(seed);
    Bytes seq(meshopt_encodeIndexSequenceBound(indices.size(), 20));
    seq.resize(meshopt_encodeIndexSequence(seq.data(), seq.size(), indices.data(), indices.size()));
    // Mode 2 with two-byte elements; the indices stay below 20, so they fit.
    seed = {2, 30, 0, 2};
    seed.insert(seed.end(), seq.begin(), seq.end());
    seeds.push_back(seed);
    return seeds;
}

TEST(AssetFuzz, KtxContainerAndTranscoder) { run(ktxSeeds(), ktxInput, 600); }

TEST(AssetFuzz, MeshoptNativeDecode) { run(meshoptSeeds(), meshoptInput, 4000); }

TEST(AssetFuzz, AstcHdrBlocks) {
    std::vector<Bytes> seeds;
    // astcInput takes the footprint from this byte modulo 14: 0x80 gives 5x5, 0x84 gives 8x6, 0x8d
    // gives 5x4 and 0x00 gives 4x4. The first three also have the top bit set, which makes the
    // target fit the payload to the block count.
    for (std::uint8_t footprint : {0x80, 0x84, 0x8d, 0x00}) {
        // Sizes 9 and 7 become a 10x8 image. That needs at most six blocks with these footprints,
        // so the twelve that follow are enough.
        Bytes seed{footprint, 9, 7};
        for (int i = 0; i < 16 * 12; ++i) seed.push_back(static_cast<std::uint8_t>(i * 29 + footprint));
        seeds.push_back(seed);
    }
    run(seeds, astcInput, 1500);
}

// The files of an image corpus folder whose names end with `suffix` (the recorders and recordings
// left out).
std::vector<Bytes> imageSeeds(std::string_view suffix, const char* folder = "") {
    std::vector<Bytes> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TOVARIN_IMAGE_CORPUS) / folder)) {
        const std::string name = entry.path().string();
        // Subfolders are skipped, so the top-level run does not pick up the animated files. An
        // empty suffix matches every name, leaving only the exclusions to filter.
        if (entry.is_directory() || !name.ends_with(suffix) || name.ends_with(".json") || name.ends_with(".py") ||
            name.ends_with(".mjs"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

TEST(AssetFuzz, ImageDecoders) {
    namespace img = image_loader::fuzz;
    struct Case {
        const char* suffix;
        void (*target)(const std::uint8_t*, std::size_t);
        const char* folder = "";
    };
    // The last two cases have no suffix: one feeds the animated folder to the animation player,
    // the other gives the loader every top-level picture whatever its format.
    for (const Case& c : {Case{".png", img::pngInput}, Case{".jpg", img::jpegInput}, Case{".gif", img::gifInput},
                          Case{".bmp", img::bmpInput}, Case{".ico", img::icoInput}, Case{".cur", img::icoInput},
                          Case{".webp", img::webpInput}, Case{".avif", img::avifInput},
                          Case{"", img::animationInput, "animated"}, Case{"", img::loaderInput}}) {
        SCOPED_TRACE(c.suffix);
        const std::vector<Bytes> seeds = imageSeeds(c.suffix, c.folder);
        // Guards the modulus in run, and makes a missing kind of picture a failure instead of a
        // silent pass.
        ASSERT_FALSE(seeds.empty());
        run(seeds, c.target, 1500);
    }
}

} // namespace
} // namespace tovarin::asset_decoders::fuzz
