// The image loader against the corpus in tests/images (recorded once from Chromium and dwebp by
// tests/images/record.mjs), the edge cases of its messages, budget and animation test, and the
// canvas export encoders.

#include "ChromiumPixels.h"
#include "StbImageWrite.h"
#include "image_loader/Decoders.h"
#include "tovarin/image_loader/AnimatedImage.h"
#include "tovarin/image_loader/ImageEncoders.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace il = tovarin::image_loader;
using Bytes = std::vector<std::byte>;

const fs::path kCorpus = TOVARIN_IMAGE_CORPUS;
// Read before main: whether anything linked into the process brought libavif in with it.
const bool kAvifLoadedAtStart = dlopen(TOVARIN_LIBAVIF_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

Bytes corpus(const std::string& name) {
    Bytes bytes = readFile(kCorpus / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

nlohmann::json recording(const std::string& name) {
    std::ifstream in(kCorpus / name);
    return nlohmann::json::parse(in);
}

Bytes text(std::string_view s) {
    const auto* begin = reinterpret_cast<const std::byte*>(s.data());
    return {begin, begin + s.size()};
}

std::string error(const il::DecodeResult& r) { return r ? std::string("(decoded)") : r.error(); }
std::string error(const il::InspectResult& r) { return r ? std::string("(inspected)") : r.error(); }

Bytes pngOf(int width, int height, int components, const std::vector<unsigned char>& texels) {
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(texels.data(), width * components, width, height, components, &length);
    const Bytes out(reinterpret_cast<const std::byte*>(png), reinterpret_cast<const std::byte*>(png) + length);
    STBIW_FREE(png);
    return out;
}

// Where this loader and Chromium still part.
const std::map<std::string, std::string> kChromiumDepartures = {
    {"alpha-16x8.avif", "Debian's libavif 0.11 reads the alpha plane as full range; Chromium's libavif expands it "
                        "as the limited range its AV1 sequence header names (17 reads back as 1)"},
};

// The largest channel difference from Chromium's read-back (colour through its premultiplied
// store), or -1 when the sizes differ.
int worstAgainst(const il::DecodedImage& decoded, const nlohmann::json& expected) {
    if (decoded.width != expected["width"].get<std::uint32_t>() ||
        decoded.height != expected["height"].get<std::uint32_t>()) {
        return -1;
    }
    const std::vector<int> rgba = expected["rgba"].get<std::vector<int>>();
    if (decoded.pixels.size() != rgba.size())
        return -1;
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        const int alpha = rgba[i | 3];
        const int ours = std::to_integer<int>(decoded.pixels[i]);
        if ((i & 3) != 3 && alpha == 0)
            continue;
        const int seen =
            (i & 3) == 3 || alpha == 255 ? ours : il::testing::throughPremultipliedStore(ours, alpha);
        worst = std::max(worst, std::abs(seen - rgba[i]));
    }
    return worst;
}

// Where a damaged file still shows otherwise than in Chromium.
const std::map<std::string, std::string> kDamagedDepartures = {
    {"jpeg-progressive-cut-after-first-scan.jpg",
     "Chromium shows nothing of a progressive JPEG whose data ends right after its first scan (no marker "
     "closes it); libjpeg reads that scan as ended and shows it"},
};

// Files damaged as files on the web are (make-damaged.py: checksums, ends, cut streams, sizes that
// disagree, codes and indices out of range): shown as Chromium shows them, refused where it refuses.
TEST(ImageCorpus, DamagedFilesAsChromiumShowsThem) {
    const fs::path dir = kCorpus / "damaged";
    std::ifstream in(dir / "chromium-damaged.json");
    const nlohmann::json chromium = nlohmann::json::parse(in);
    int shown = 0, refused = 0;
    for (const auto& [name, expected] : chromium.items()) {
        if (name == "recordedWith")
            continue;
        SCOPED_TRACE(name);
        const il::DecodeResult decoded = il::decodeImage(readFile(dir / name), 1 << 20);
        if (expected.contains("refused")) {
            EXPECT_FALSE(decoded) << "Chromium refuses this file";
            ++refused;
            continue;
        }
        if (!decoded) {
            ADD_FAILURE() << "refused where Chromium shows it: " << decoded.error();
            continue;
        }
        const int worst = worstAgainst(*decoded, expected);
        if (kDamagedDepartures.contains(name)) {
            EXPECT_NE(worst, 0) << "recorded as a departure but equal: " << kDamagedDepartures.at(name);
            continue;
        }
        if (worst < 0) {
            ADD_FAILURE() << "size " << decoded->width << "x" << decoded->height << ", Chromium "
                          << expected["width"] << "x" << expected["height"];
            continue;
        }
        EXPECT_LE(worst, 2);
        ++shown;
    }
    std::printf("[ damaged  ] shown as Chromium %d, refused by both %d\n", shown, refused);
}

TEST(ImageCorpus, DecodesAsChromiumDrawsThroughGetImageData) {
    const nlohmann::json chromium = recording("chromium-expectations.json");
    int exact = 0, close = 0, translucent = 0, differ = 0, bothRefuse = 0;
    for (const auto& [name, expected] : chromium.items()) {
        if (name == "recordedWith") continue;
        SCOPED_TRACE(name);
        const il::DecodeResult decoded = il::decodeImage(corpus(name), 1 << 20);
        if (kChromiumDepartures.contains(name)) {
            // The departure is real: recorded, not silently equal.
            bool same = decoded && !expected.contains("refused") && decoded->width == expected["width"] &&
                        decoded->height == expected["height"];
            if (same) {
                const std::vector<int> rgba = expected["rgba"].get<std::vector<int>>();
                for (std::size_t i = 0; i < rgba.size(); ++i)
                    same = same && std::abs(std::to_integer<int>(decoded->pixels[i]) - rgba[i]) <= 2;
            }
            EXPECT_FALSE(same) << kChromiumDepartures.at(name);
            ++differ;
            continue;
        }
        if (expected.contains("refused")) {
            EXPECT_FALSE(decoded) << "Chromium refuses this file";
            ++bothRefuse;
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->width, expected["width"].get<std::uint32_t>());
        ASSERT_EQ(decoded->height, expected["height"].get<std::uint32_t>());
        const int worst = il::testing::expectChromiumPixels(*decoded, expected["rgba"].get<std::vector<int>>());
        if (worst == 0) ++exact;
        else if (worst <= 2) ++close;
        else ++translucent;
    }
    std::printf("[ corpus   ] exact %d, within 2 %d, differ only through the premultiplied store %d, differ %d, "
                "refused by both %d\n", exact, close, translucent, differ, bothRefuse);
    EXPECT_EQ(differ, static_cast<int>(kChromiumDepartures.size()));
}

TEST(ImageCorpus, ColourSpacesAreConvertedToSrgb) {
    // The same stored texels under a linear gAMA, a linear ICC profile, gAMA 1/2.2 with sRGB's
    // chromaticities, and an sRGB chunk: only the last keeps them as stored.
    const il::DecodeResult plain = il::decodeImage(corpus("rgba-3x2.png"));
    ASSERT_TRUE(plain);
    for (const auto& [file, changes] : std::vector<std::pair<const char*, bool>>{
             {"gama-1.0-3x2.png", true}, {"iccp-linear-3x2.png", true}, {"gama-2.2-chrm-srgb-3x2.png", true},
             {"srgb-chunk-3x2.png", false}}) {
        const il::DecodeResult ours = il::decodeImage(corpus(file));
        ASSERT_TRUE(ours) << file;
        EXPECT_EQ(ours->pixels != plain->pixels, changes) << file;
    }
}

TEST(ImageCorpus, WebPDecodesAsDwebpDoes) {
    const nlohmann::json dwebp = recording("dwebp-expectations.json");
    for (const auto& [name, expected] : dwebp.items()) {
        // dwebp applies no colour profile: the ICC file is compared with Chromium's recording.
        if (name == "recordedWith" || name.starts_with("iccp-")) continue;
        SCOPED_TRACE(name);
        const il::DecodeResult decoded = il::decodeImageWebP(corpus(name));
        if (expected.contains("refused")) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, expected["width"].get<std::uint32_t>());
        EXPECT_EQ(decoded->height, expected["height"].get<std::uint32_t>());
        std::vector<int> ours;
        for (const std::byte b : decoded->pixels) ours.push_back(std::to_integer<int>(b));
        EXPECT_EQ(ours, expected["rgba"].get<std::vector<int>>());
        EXPECT_TRUE(decoded->srgb);
        EXPECT_FALSE(decoded->premultipliedAlpha);
        EXPECT_EQ(decoded->revision, 0u);
    }
}

TEST(ImageCorpus, ShapesOfTheDecodedFormats) {
    for (const char* file : {"rgba16-3x2.png", "grey-8x4.jpg", "lossy-3x2.webp", "gif-1-frame.gif", "bmp-24-5x3.bmp",
                             "ico-two-sizes.ico"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = corpus(file);
        const il::InspectResult meta = il::inspectImage(bytes);
        const il::DecodeResult image = il::decodeImage(bytes);
        ASSERT_TRUE(meta && image) << error(meta) << error(image);
        EXPECT_EQ(image->format, il::DecodedPixelFormat::Rgba8Unorm);
        EXPECT_EQ(meta->format, il::DecodedPixelFormat::Rgba8Unorm);
        EXPECT_TRUE(image->srgb);
        EXPECT_EQ(meta->width, image->width);
        EXPECT_EQ(meta->height, image->height);
        EXPECT_EQ(meta->decodedByteSize, std::uint64_t{meta->width} * meta->height * 4);
        EXPECT_EQ(image->pixels.size(), meta->decodedByteSize);
        EXPECT_FALSE(image->premultipliedAlpha);
    }
    // A grey JPEG comes out with four channels and opaque alpha.
    const il::DecodeResult grey = il::decodeImage(corpus("grey-8x4.jpg"));
    ASSERT_TRUE(grey);
    for (std::size_t i = 0; i < grey->pixels.size(); i += 4) {
        EXPECT_EQ(grey->pixels[i], grey->pixels[i + 1]);
        EXPECT_EQ(std::to_integer<int>(grey->pixels[i + 3]), 255);
    }
}

TEST(ImageLoader, FormatsNoBrowserShowsAreRefusedFromTheirFirstBytes) {
    // A 2048 x 2048 16-bit PGM header alone, a Radiance file whose run-length data ends inside a run,
    // and files ImageMagick wrote: each refused at once, before any decoder reads it.
    const Bytes pgmHeader = text("P5 2048 2048 65535\n");
    const Bytes cases[] = {pgmHeader,        corpus("pgm16-4x4.pgm"),         corpus("ppm-3x2.ppm"),
                           corpus("tga-3x2.tga"), corpus("psd-3x2.psd"),      corpus("radiance-3x2.hdr"),
                           corpus("radiance-truncated-rle.hdr")};
    for (const Bytes& bytes : cases) {
        EXPECT_EQ(il::sniffImageFormat(bytes), il::ImageFileFormat::Unknown);
        EXPECT_EQ(error(il::decodeImage(bytes)), il::kUnsupportedImageFormat);
        EXPECT_EQ(error(il::decodeImage(bytes, 1 << 30)), il::kUnsupportedImageFormat);
        EXPECT_EQ(error(il::inspectImage(bytes)), il::kUnsupportedImageFormat);
    }
}

TEST(ImageLoader, EveryDecoderStopsAtItsDeadline) {
    // A decode whose clock has already run out gives up at its first check, whatever the format.
    tovarin::image_loader::detail::DecodeLimits late;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    namespace d = tovarin::image_loader::detail;
    struct Case {
        const char* file;
        il::DecodeResult (*decode)(std::span<const std::byte>, const d::DecodeLimits&);
    };
    for (const Case& c : {Case{"rgba-3x2.png", d::decodePng}, Case{"interlaced-3x2.png", d::decodePng},
                          Case{"baseline-8x4.jpg", d::decodeJpeg}, Case{"progressive-8x4.jpg", d::decodeJpeg},
                          Case{"gif-1-frame.gif", d::decodeGif}, Case{"bmp-24-5x3.bmp", d::decodeBmp},
                          Case{"bmp-rle8-5x3.bmp", d::decodeBmp}, Case{"ico-8-and-mask.ico", d::decodeIco},
                          Case{"ico-png-entry.ico", d::decodeIco}, Case{"lossless-16x8.avif", d::decodeAvif}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(error(c.decode(corpus(c.file), late)), d::kDecodeTooLong);
        EXPECT_TRUE(c.decode(corpus(c.file), d::DecodeLimits{}));
    }
}

TEST(ImageLoader, AvifLibraryOpensWithTheFirstAvifDecode) {
    // libavif brings ~20 AV1 codec objects: a process that shows no AVIF must not load them.
    EXPECT_FALSE(kAvifLoadedAtStart);
    const auto decoded = il::decodeImage(corpus("lossless-16x8.avif"));
    ASSERT_TRUE(decoded) << error(decoded);
    EXPECT_EQ(decoded->width, 16u);
    void* library = dlopen(TOVARIN_LIBAVIF_SONAME, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    if (library) dlclose(library);
}

TEST(ImageLoader, MessagesOfTheEdgeCases) {
    const Bytes empty;
    EXPECT_FALSE(il::isWebP(empty));
    EXPECT_FALSE(il::isAnimatedWebP(empty));
    EXPECT_FALSE(il::isAnimatedImage(empty));
    EXPECT_EQ(error(il::inspectImage(empty)), "Encoded image is empty");
    EXPECT_EQ(error(il::decodeImage(empty)), "Encoded image is empty");
    EXPECT_EQ(error(il::decodeImage(empty, 1000)), "Encoded image is empty");

    const Bytes riffOnly = text(std::string_view("RIFF\x0c\0\0\0WEBP", 12));
    EXPECT_TRUE(il::isWebP(riffOnly));
    EXPECT_EQ(error(il::inspectImage(riffOnly)), "WebP header is unreadable: truncated");
    EXPECT_EQ(error(il::inspectImageWebP(corpus("rgba-3x2.png"))), "Encoded image is not a WebP container");
    EXPECT_EQ(error(il::decodeImageWebP(corpus("rgba-3x2.png"))), "Encoded image is not a WebP container");

    const Bytes animated = corpus("animated-2-frames.webp");
    EXPECT_TRUE(il::isAnimatedWebP(animated));
    EXPECT_TRUE(il::isAnimatedImage(animated));
    // The still-WebP entry points refuse it; the loader gives its first frame on its canvas.
    EXPECT_EQ(error(il::inspectImageWebP(animated)), "Animated WebP images are unsupported");
    EXPECT_EQ(error(il::decodeImageWebP(animated)), "Animated WebP images are unsupported");
    const il::InspectResult canvas = il::inspectImage(animated);
    const il::DecodeResult first = il::decodeImage(animated, 1 << 20);
    ASSERT_TRUE(canvas && first);
    EXPECT_EQ(first->width, canvas->width);
    EXPECT_EQ(error(il::decodeImage(animated, 23)), "Decoded image requires 24 bytes, exceeding the 23-byte limit");

    // A PNG cut inside its image data shows the rows it gave, the rest transparent.
    const il::DecodeResult truncated = il::decodeImage(corpus("truncated-idat.png"), 1 << 20);
    ASSERT_TRUE(truncated) << truncated.error();
    EXPECT_TRUE(il::inspectImage(corpus("truncated-idat.png")));

    // A Huffman table whose counts pass 256 entries is refused by libjpeg-turbo.
    Bytes hostile = corpus("baseline-8x4.jpg");
    for (std::size_t i = 2; i + 1 < hostile.size(); ++i) {
        if (hostile[i] == std::byte{0xFF} && hostile[i + 1] == std::byte{0xC4}) {
            hostile[i + 5] = hostile[i + 6] = std::byte{200};
            break;
        }
    }
    EXPECT_EQ(error(il::decodeImage(hostile)), "Bogus Huffman table definition");

    const fs::path missing = fs::temp_directory_path() / ("no-such-image-" + std::to_string(::getpid()));
    EXPECT_EQ(error(il::decodeImageFile(missing)), "Could not open the file.");
    const fs::path notImage = fs::temp_directory_path() / ("not-an-image-" + std::to_string(::getpid()));
    std::ofstream(notImage) << "plain text, no picture";
    const il::DecodeResult garbage = il::decodeImageFile(notImage);
    fs::remove(notImage);
    EXPECT_EQ(error(garbage), il::kUnsupportedImageFormat);
}

TEST(ImageLoader, FileAndBytesDecodeAlike) {
    for (const char* name : {"rgba-3x2.png", "bmp-24-5x3.bmp", "baseline-8x4.jpg"}) {
        SCOPED_TRACE(name);
        const il::DecodeResult fromFile = il::decodeImageFile(kCorpus / name);
        const il::DecodeResult fromBytes = il::decodeImage(corpus(name));
        ASSERT_TRUE(fromFile && fromBytes);
        EXPECT_EQ(fromFile->pixels, fromBytes->pixels);
        EXPECT_EQ(fromFile->format, fromBytes->format);
    }
}

TEST(ImageLoader, BudgetIsCheckedFromTheHeaderAlone) {
    const Bytes png = pngOf(100, 100, 4, std::vector<unsigned char>(100 * 100 * 4, 7));
    EXPECT_TRUE(il::decodeImage(png, 40000));
    EXPECT_EQ(error(il::decodeImage(png, 39999)),
              "Decoded image requires 40000 bytes, exceeding the 39999-byte limit");
    EXPECT_EQ(error(il::decodeImage(png, 0)), "Decoded image requires 40000 bytes, exceeding the 0-byte limit");
    // A few-byte header claiming 16384 × 16384 is refused before any pixel memory is taken.
    std::vector<unsigned char> huge(std::begin("\x89PNG\r\n\x1a\n"), std::end("\x89PNG\r\n\x1a\n") - 1);
    const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0,
                                  0, 0, 0, 0};
    huge.insert(huge.end(), std::begin(ihdr), std::end(ihdr));
    const Bytes claim(reinterpret_cast<const std::byte*>(huge.data()),
                      reinterpret_cast<const std::byte*>(huge.data()) + huge.size());
    EXPECT_EQ(error(il::decodeImage(claim, 64u << 20)),
              "Decoded image requires 1073741824 bytes, exceeding the 67108864-byte limit");
    const il::InspectResult meta = il::inspectImage(claim);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->decodedByteSize, 1073741824u);
    // WebP through the same budget.
    EXPECT_TRUE(il::decodeImage(corpus("lossy-3x2.webp"), 24));
    EXPECT_EQ(error(il::decodeImage(corpus("lossy-3x2.webp"), 23)),
              "Decoded image requires 24 bytes, exceeding the 23-byte limit");
}

TEST(ImageLoader, AnimationTestTable) {
    // The GIF walk's give-way cases, built from the two-frame corpus file.
    const Bytes twoFrames = corpus("gif-2-frames.gif");
    Bytes cutSecond(twoFrames.begin(), twoFrames.end() - 3); // the second image loses its terminator
    Bytes tableTooLong(twoFrames.begin(), twoFrames.begin() + 16);
    tableTooLong[10] = std::byte{0x87}; // a global table of 768 bytes in a 16-byte span
    const Bytes png = corpus("rgba-3x2.png");
    Bytes lengthPastEnd = png;
    lengthPastEnd[8] = std::byte{0x7f}; // the first chunk's length runs past the span
    Bytes actlPastEnd = corpus("actl-after-idat.png");
    actlPastEnd[8] = std::byte{0x7f};
    struct Case {
        const char* name;
        Bytes bytes;
        bool animated;
    };
    const Case cases[] = {
        {"APNG", corpus("apng-2-frames.png"), true},
        {"acTL after the image data", corpus("actl-after-idat.png"), true},
        {"still PNG", png, false},
        {"first chunk length past the end", actlPastEnd, false},
        {"GIF with one image", corpus("gif-1-frame.gif"), false},
        {"GIF with two images", twoFrames, true},
        {"second image cut before its terminator", cutSecond, false},
        {"global table longer than the span", tableTooLong, false},
        {"animated WebP", corpus("animated-2-frames.webp"), true},
        {"still WebP", corpus("lossless-alpha-3x2.webp"), false},
        {"seven bytes", Bytes(png.begin(), png.begin() + 7), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(il::isAnimatedImage(c.bytes), c.animated) << c.name;
    }
    // Both animated stills decode to their first image.
    const il::DecodeResult apng = il::decodeImage(corpus("apng-2-frames.png"));
    const il::DecodeResult still = il::decodeImage(png);
    ASSERT_TRUE(apng && still);
    EXPECT_EQ(apng->pixels, still->pixels);
}

TEST(ImageLoader, FailureReasonsStayOnTheirThread) {
    // One thread fails over and over while another decodes; each failure names its own reason.
    const Bytes good = corpus("rgba-3x2.png");
    const Bytes bad = text("GIF89a not really");
    std::string seenByBad;
    bool goodAlwaysDecoded = true;
    std::thread failing([&] {
        for (int i = 0; i < 200; ++i) seenByBad = error(il::decodeImage(bad));
    });
    std::thread decoding([&] {
        for (int i = 0; i < 200; ++i) goodAlwaysDecoded = goodAlwaysDecoded && il::decodeImage(good).has_value();
    });
    failing.join();
    decoding.join();
    EXPECT_TRUE(goodAlwaysDecoded);
    EXPECT_EQ(seenByBad, error(il::decodeImage(bad)));
}

// Opens the bytes as an animation and decodes every frame, forwards and then back to the first:
// each outcome is a canvas-sized frame or a message.
void playEveryFrame(const Bytes& bytes) {
    auto animation = il::AnimatedImage::open(std::make_shared<const Bytes>(bytes), 1 << 20);
    if (!animation) {
        EXPECT_FALSE(animation.error().empty());
        return;
    }
    il::AnimatedImage& a = **animation;
    const std::size_t count = a.frameCount();
    for (std::size_t i = 0; i <= count; ++i) {
        const il::DecodeResult frame = a.frame(i == count ? 0 : i);
        if (frame) {
            EXPECT_EQ(frame->width, a.width());
            EXPECT_EQ(frame->pixels.size(), std::size_t{a.width()} * a.height() * 4);
        }
    }
}

TEST(ImageLoader, EveryTruncationAndFlippedByteFailsCleanlyOrDecodes) {
    // Run under the sanitizers in CI: no read outside a span, no leak on any failure path.
    int failures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() || name.ends_with(".json") || name.ends_with(".py") || name.ends_with(".mjs")) continue;
        SCOPED_TRACE(name);
        const Bytes whole = readFile(entry.path());
        const bool animated = il::isAnimatedImage(whole);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const Bytes part(whole.begin(), whole.begin() + length);
            const il::DecodeResult decoded = il::decodeImage(part, 1 << 20);
            if (!decoded) {
                ++failures;
                EXPECT_FALSE(decoded.error().empty());
            } else {
                EXPECT_EQ(decoded->pixels.size(), std::uint64_t{decoded->width} * decoded->height * decoded->bytesPerTexel());
            }
            (void)il::isAnimatedImage(part);
            if (animated) {
                playEveryFrame(part);
            }
            Bytes flipped = whole;
            flipped[length] ^= std::byte{0xA5};
            (void)il::decodeImage(flipped, 1 << 20);
            (void)il::inspectImage(flipped);
            (void)il::isAnimatedImage(flipped);
            if (animated) {
                playEveryFrame(flipped);
            }
        }
    }
    EXPECT_GT(failures, 0);
}

// ---- Canvas export encoders ----

std::vector<std::uint8_t> flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> texel) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), texel.begin(), texel.end());
    return out;
}

il::DecodeResult decodeEncoded(const std::vector<std::uint8_t>& file) {
    return il::decodeImage(std::as_bytes(std::span(file)));
}

TEST(CanvasEncoders, PngIsOneIhdrIdatIendFileThatDecodesBack) {
    const std::vector<std::uint8_t> texel = {200, 100, 50, 25};
    const std::vector<std::uint8_t> png = tovarin::encodePngRgba8(1, 1, texel.data());
    ASSERT_GE(png.size(), 57u);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + 16, png.begin() + 29),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
    const std::uint32_t idatLength = (png[33] << 24) | (png[34] << 16) | (png[35] << 8) | png[36];
    EXPECT_EQ(std::memcmp(png.data() + 37, "IDAT", 4), 0);
    EXPECT_EQ(png.size(), 57u + idatLength);
    EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
    const il::DecodeResult back = decodeEncoded(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->pixels.data(), texel.data(), 4), 0);
}

// libpng's reading of a PNG file as 8-bit RGBA rows, with no conversion asked for.
std::vector<std::uint8_t> libpngRgba(const std::vector<std::uint8_t>& file, std::uint32_t& width, std::uint32_t& height) {
    struct Reader {
        const std::vector<std::uint8_t>* file;
        std::size_t at = 0;
    } reader{&file};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> pixels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t size) {
        auto& r = *static_cast<Reader*>(png_get_io_ptr(p));
        if (size > r.file->size() - r.at) png_error(p, "truncated");
        std::memcpy(out, r.file->data() + r.at, size);
        r.at += size;
    });
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGBA) png_error(png, "not RGBA8");
    pixels.resize(std::size_t(width) * height * 4);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

TEST(CanvasEncoders, PngDecodesToTheSameBytesInAReferenceDecoder) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> texel;
    };
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    const auto noise = [&](std::uint32_t, std::uint32_t) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const auto v = std::uint32_t(seed >> 32);
        return std::array<std::uint8_t, 4>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    const std::vector<Case> cases = {
        {"one texel", 1, 1, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{200, 100, 50, 25}; }},
        {"noise crossing bands", 257, 131, noise},
        {"one column", 1, 300, noise},
        {"one wide row", 5000, 1, noise},
        {"colour kept under zero alpha", 33, 70,
         [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint8_t, 4>{std::uint8_t(x * 7), std::uint8_t(y * 3), 250, std::uint8_t(x % 3 == 0 ? 0 : 128)}; }},
        {"gradient", 1920, 65,
         [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint8_t, 4>{std::uint8_t(x / 8), std::uint8_t(y * 4), std::uint8_t((x + y) / 9), 255}; }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const auto t = c.texel(x, y);
                pixels.insert(pixels.end(), t.begin(), t.end());
            }
        const std::vector<std::uint8_t> png = tovarin::encodePngRgba8(c.width, c.height, pixels.data());
        std::uint32_t width = 0, height = 0;
        const std::vector<std::uint8_t> back = libpngRgba(png, width, height);
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        EXPECT_TRUE(back == pixels) << c.name;
    }
}

TEST(CanvasEncoders, EmptyResults) {
    const std::vector<std::uint8_t> wide = flat(32768, 1, {1, 2, 3, 255});
    EXPECT_TRUE(tovarin::encodePngRgba8(1, 0, wide.data()).empty());
    EXPECT_TRUE(tovarin::encodePngRgba8(0, 1, wide.data()).empty());
    EXPECT_TRUE(tovarin::encodePngRgba8(1, 1, nullptr).empty());
    EXPECT_TRUE(tovarin::encodeCanvasRgba8(32768, 1, wide.data(), "image/png", 0.5).empty());
    EXPECT_TRUE(tovarin::encodeCanvasRgba8(32768, 1, wide.data(), "image/jpeg", 0.5).empty());
    EXPECT_FALSE(tovarin::encodeCanvasRgba8(32767, 1, wide.data(), "image/png", 0.5).empty());
    EXPECT_FALSE(tovarin::encodeCanvasRgba8(32767, 1, wide.data(), "image/jpeg", 0.5).empty());
}

TEST(CanvasEncoders, TypeAndQualityChoices) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {std::uint8_t(i), std::uint8_t(i * 7), 90, 255});
    const auto encode = [&](std::string_view type, double q) { return tovarin::encodeCanvasRgba8(16, 16, pixels.data(), type, q); };
    const auto png = tovarin::encodePngRgba8(16, 16, pixels.data());
    const auto q92 = encode("image/jpeg", 0.92);
    EXPECT_EQ(q92[0], 0xFF);
    EXPECT_EQ(q92[1], 0xD8);
    for (const double q : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()}) EXPECT_EQ(encode("image/jpeg", q), q92) << q;
    EXPECT_EQ(encode("image/jpeg", 0), encode("image/jpeg", 0.005));
    EXPECT_NE(encode("image/jpeg", 0), encode("image/jpeg", 0.5));
    for (const char* type : {"image/png", "", "IMAGE/JPEG", "image/jpg", "image/jpeg;q=1", "IMAGE/WEBP"}) {
        EXPECT_EQ(encode(type, 0.5), png) << type;
    }
}

TEST(CanvasEncoders, WebPIsLosslessAtQualityOneAndLossyBelow) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {std::uint8_t(i), std::uint8_t(i * 7), 90, std::uint8_t(255 - i % 3)});
    const auto encode = [&](double q) { return tovarin::encodeCanvasRgba8(16, 16, pixels.data(), "image/webp", q); };
    const auto lossless = encode(1.0);
    ASSERT_TRUE(il::isWebP(std::as_bytes(std::span(lossless))));
    const il::DecodeResult back = decodeEncoded(lossless);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::memcmp(back->pixels.data(), pixels.data(), pixels.size()), 0);
    const auto lossy = encode(0.5);
    ASSERT_TRUE(il::isWebP(std::as_bytes(std::span(lossy))));
    EXPECT_NE(lossy, lossless);
    EXPECT_EQ(encode(2.0), encode(0.8)); // outside [0, 1]: the default quality
    const il::DecodeResult near = decodeEncoded(lossy);
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(near->width, 16u);
    for (std::size_t i = 3; i < pixels.size(); i += 4) EXPECT_NEAR(std::to_integer<int>(near->pixels[i]), pixels[i], 8);
}

TEST(CanvasEncoders, JpegIsCompositedOnBlack) {
    const std::vector<std::uint8_t> half = {255, 255, 255, 128};
    const il::DecodeResult grey = decodeEncoded(tovarin::encodeCanvasRgba8(1, 1, half.data(), "image/jpeg", 1));
    ASSERT_TRUE(grey);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::to_integer<int>(grey->pixels[c]), 128, 2);
    const std::vector<std::uint8_t> clear = flat(8, 8, {250, 20, 180, 0});
    const il::DecodeResult black = decodeEncoded(tovarin::encodeCanvasRgba8(8, 8, clear.data(), "image/jpeg", 1));
    ASSERT_TRUE(black);
    for (std::size_t i = 0; i < black->pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::to_integer<int>(black->pixels[i + c]), 2);
        EXPECT_EQ(std::to_integer<int>(black->pixels[i + 3]), 255);
    }
}

} // namespace
