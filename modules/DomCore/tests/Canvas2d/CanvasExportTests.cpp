/*
 * Encodes small rasters through the canvas export functions and compares the results with the
 * source texels or with facts recorded from Chromium. Two JSON files are read at first use: one
 * holds what Chromium produced, the other the texels for which this encoder is meant to differ.
 * PNG and JPEG bytes are mostly decoded again before they are compared, so those checks rest on
 * texels and not on a particular compressed form, while data URLs are compared with the base64 of
 * the byte functions. The last test fixes the error texts for rasters that cannot be encoded.
 */
#include "Canvas2d/CanvasExport.h"
#include "Canvas2d/CanvasRaster.h"
#include "RasterTestSupport.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::makeRaster;
using testing::messageOf;
using testing::rgba;

// The expectation names the file but lets the function go on; parse then throws on the input that
// could not be read, so no test runs on with empty facts.
nlohmann::json loadRecord(const char* name) {
    std::ifstream in(std::string(TOVARIN_CANVAS_RECORD_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    return nlohmann::json::parse(in);
}

const nlohmann::json& chromium() {
    // Parsed once for the whole test program. If the load throws, the static stays uninitialised
    // and the next caller tries again.
    static const nlohmann::json facts = loadRecord("export-expectations.json");
    return facts;
}

const nlohmann::json& departures() {
    static const nlohmann::json facts = loadRecord("export-departures.json");
    return facts;
}

DecodedImage decode(const std::vector<std::uint8_t>& bytes) {
    auto decoded = image_loader::decodeImage(std::as_bytes(std::span(bytes)));
    EXPECT_TRUE(decoded.has_value());
    // A failed decode has already been noted, and the empty image makes the caller's size and
    // pixel checks fail instead of reading an absent result.
    return decoded.has_value() ? std::move(*decoded) : DecodedImage{};
}

DecodedImage flat(std::uint32_t w, std::uint32_t h, const std::vector<int>& texel) {
    return makeRaster(w, h, rgba(std::uint8_t(texel[0]), std::uint8_t(texel[1]), std::uint8_t(texel[2]),
                                 std::uint8_t(texel[3])));
}

// The noisy opaque picture of the recorder.
DecodedImage noisy() {
    DecodedImage r = makeRaster(64, 64);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(r.pixels.data()) + (y * 64 + x) * 4;
            // At x = 3, y = 2 the three channels are 111 + 22 = 133, 42 + 13 = 55 and (3 ^ 2) * 29
            // = 29. The formulas have to stay the same as the recorder's, since recorded JPEG
            // qualities and sizes are compared against this picture.
            p[0] = std::uint8_t((x * 37 + y * 11) % 256);
            p[1] = std::uint8_t((x * y * 7 + 13) % 256);
            p[2] = std::uint8_t(((x ^ y) * 29) % 256);
            p[3] = 255;
        }
    return r;
}

std::string base64Of(const std::string& s) {
    return encodeCanvasRasterBase64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(CanvasExportBase64, StandardAlphabetAndPadding) {
    // A last group of one byte ends in two padding characters, one of two bytes in a single one.
    // The high-bit inputs reach the last two letters of the alphabet: fb ff splits into 62, 63 and
    // 60, written + / 8, plus one padding character.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
        {std::string("\0\0", 2), "AAA="}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(base64Of(in), want) << want;
    for (std::size_t n = 0; n < 50; ++n) {
        const std::string text = base64Of(std::string(n, '\x5a'));
        // Rounds up to whole groups of three with integer division: 4 bytes give 6 / 3 * 4 = 8
        // characters, 0 bytes give none.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(CanvasExportPng, DecodesBackToTheExactTexels) {
    // Every alpha value, with colours that a premultiplied store would lose.
    DecodedImage r = makeRaster(37, 29);
    // There are 1073 texels, so the alpha i mod 256 runs through its whole range four times. Texel
    // 256 has alpha 0 and the colour 0, 255, 5, which multiplying by alpha would turn to black.
    for (std::size_t i = 0; i < std::size_t(37) * 29; ++i) {
        r.pixels[i * 4 + 0] = static_cast<std::byte>(std::uint8_t(i * 7));
        r.pixels[i * 4 + 1] = static_cast<std::byte>(std::uint8_t(255 - i));
        r.pixels[i * 4 + 2] = static_cast<std::byte>(std::uint8_t(i * 13 + 5));
        r.pixels[i * 4 + 3] = static_cast<std::byte>(std::uint8_t(i));
    }
    const std::vector<std::uint8_t> png = canvasRasterPngBytes(r);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(png.size(), 8u);
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    const DecodedImage back = decode(png);
    EXPECT_EQ(back.width, 37u);
    EXPECT_EQ(back.height, 29u);
    EXPECT_EQ(back.pixels, r.pixels);
    // Quality has no part in a PNG, and a type that is not known is written as PNG.
    EXPECT_EQ(canvasRasterBytes(r, "image/png", 0.5), png);
    EXPECT_EQ(canvasRasterBytes(r, "image/bogus", 0.5), png);
    EXPECT_EQ(r.revision, 0u);

    // Pictures whose rows favour different filters: flat, horizontal and vertical ramps, noise, a
    // single texel, a single row.
    struct Picture {
        const char* label;
        std::uint32_t w, h;
        // Gives channel c, 0 to 3, of the texel at (x, y). It is a plain function pointer, so the
        // lambdas below can capture nothing.
        std::uint8_t (*texel)(std::uint32_t x, std::uint32_t y, int c);
    } pictures[] = {
        {"flat", 300, 200, [](std::uint32_t, std::uint32_t, int c) { return std::uint8_t(40 * c + 3); }},
        {"ramp across", 300, 200, [](std::uint32_t x, std::uint32_t, int c) { return std::uint8_t(x + c); }},
        {"ramp down", 300, 200, [](std::uint32_t, std::uint32_t y, int c) { return std::uint8_t(y * 3 + c); }},
        {"noise", 257, 131,
         [](std::uint32_t x, std::uint32_t y, int c) {
             return std::uint8_t((x * 2654435761u ^ y * 40503u ^ unsigned(c) * 977u) >> 7);
         }},
        {"one texel", 1, 1, [](std::uint32_t, std::uint32_t, int c) { return std::uint8_t(c * 60 + 1); }},
        {"one row", 999, 1, [](std::uint32_t x, std::uint32_t, int c) { return std::uint8_t(x * (c + 1)); }},
    };
    for (const Picture& p : pictures) {
        DecodedImage image = makeRaster(p.w, p.h);
        for (std::uint32_t y = 0; y < p.h; ++y)
            for (std::uint32_t x = 0; x < p.w; ++x)
                for (int c = 0; c < 4; ++c)
                    image.pixels[(std::size_t(y) * p.w + x) * 4 + std::size_t(c)] =
                        static_cast<std::byte>(p.texel(x, y, c));
        const DecodedImage decoded = decode(canvasRasterPngBytes(image));
        EXPECT_EQ(decoded.width, p.w) << p.label;
        EXPECT_EQ(decoded.pixels, image.pixels) << p.label;
    }
}

TEST(CanvasExportPng, DecodedTexelsMatchChromiumOrTheRecordedDeparture) {
    const auto& straight = departures()["pngTranslucentTexels"]["texels"];
    for (const auto& c : chromium()["png"]) {
        const std::vector<int> texel = c["texel"].get<std::vector<int>>();
        const DecodedImage back = decode(canvasRasterPngBytes(flat(2, 2, texel)));
        ASSERT_EQ(back.pixels.size(), 16u);
        std::vector<int> got;
        for (int k = 0; k < 4; ++k) {
            got.push_back(std::to_integer<int>(back.pixels[k]));
        }
        const bool departs = std::find(straight.begin(), straight.end(), c["texel"]) != straight.end();
        if (departs) {
            EXPECT_EQ(got, texel);
            // Once the recorded Chromium result equals the texel as well, the list entry has
            // outlived its purpose and this fails to say so.
            EXPECT_NE(c["decoded"].get<std::vector<int>>(), texel) << "no longer a departure";
        } else {
            EXPECT_EQ(got, c["decoded"].get<std::vector<int>>());
        }
    }
}

TEST(CanvasExportJpeg, CompositesOnBlackLikeChromium) {
    for (const auto& c : chromium()["jpegOnBlack"]) {
        const std::vector<std::uint8_t> jpeg = canvasRasterBytes(flat(8, 8, c["texel"].get<std::vector<int>>()),
                                                                 "image/jpeg", 1.0);
        const DecodedImage back = decode(jpeg);
        ASSERT_EQ(back.pixels.size(), 8u * 8 * 4);
        const std::vector<int> want = c["decoded"].get<std::vector<int>>();
        // Texel 27 is row 3, column 3 of the 8 x 8 picture (3 * 8 + 3 = 27). The fourth channel is
        // compared too, so the decoded alpha has to match the record as well.
        for (int k = 0; k < 4; ++k) // two encoders of a flat block: a unit or two of colour conversion
            EXPECT_NEAR(int(std::to_integer<int>(back.pixels[27 * 4 + k])), want[k], 2)
                << c["texel"].dump() << " channel " << k;
    }
}

TEST(CanvasExportJpeg, QualityHandlingFollowsChromium) {
    const DecodedImage picture = noisy();
    const std::vector<std::uint8_t> byDefault = canvasRasterBytes(picture, "image/jpeg", 0.92);
    // Baseline: start of image, a baseline frame header and no progressive one.
    ASSERT_GE(byDefault.size(), 4u);
    EXPECT_EQ(byDefault[0], 0xff);
    EXPECT_EQ(byDefault[1], 0xd8);
    // Searches the whole stream for the byte pair. In the compressed data a 0xff is followed by a
    // stuffed zero or a restart marker, so a frame header marker is not found there by accident.
    auto hasMarker = [&](std::uint8_t m) {
        for (std::size_t i = 0; i + 1 < byDefault.size(); ++i)
            if (byDefault[i] == 0xff && byDefault[i + 1] == m)
                return true;
        return false;
    };
    EXPECT_TRUE(hasMarker(0xc0));
    EXPECT_FALSE(hasMarker(0xc2));
    for (const auto& c : chromium()["qualities"]) {
        // JSON has no NaN, so a quality written as a string is passed on as NaN.
        const double q = c["quality"].is_string() ? std::nan("") : c["quality"].get<double>();
        // Byte equality with the 0.92 output decides whether a quality was taken as the default,
        // so the encoder has to give the same bytes for the same input.
        const bool same = canvasRasterBytes(picture, "image/jpeg", q) == byDefault;
        EXPECT_EQ(same, c["sameAsDefault"].get<bool>()) << c["quality"].dump();
    }
    // Sizes grow with the quality in the order Chromium's do.
    std::vector<std::pair<double, std::size_t>> ours, theirs;
    for (const auto& c : chromium()["sizes"]) {
        const double q = c["quality"].get<double>();
        ours.push_back({q, canvasRasterBytes(picture, "image/jpeg", q).size()});
        theirs.push_back({q, c["length"].get<std::size_t>()});
    }
    for (std::size_t i = 1; i < ours.size(); ++i) {
        ASSERT_LT(theirs[i - 1].second, theirs[i].second);
        EXPECT_LT(ours[i - 1].second, ours[i].second) << ours[i].first;
    }
    // Only exactly "image/jpeg" is JPEG.
    EXPECT_EQ(canvasRasterBytes(picture, "IMAGE/JPEG", 0.92), canvasRasterPngBytes(picture));
}

TEST(CanvasExportDataUrl, PrefixesMatchChromium) {
    const DecodedImage picture = noisy();
    std::size_t checked = 0;
    for (const auto& c : chromium()["types"]) {
        if (c["type"].is_null()) {
            EXPECT_EQ(canvasRasterPngDataUrl(picture).rfind(c["prefix"].get<std::string>(), 0), 0u);
            continue;
        }
        const std::string type = c["type"].get<std::string>();
        // The script hands over only the three types it encodes; the others are its own mapping.
        if (type != "image/png" && type != "image/jpeg" && type != "image/webp") {
            EXPECT_TRUE(c["prefix"] == "data:image/png;base64," || c["prefix"] == "data:image/jpeg;base64,") << type;
            continue;
        }
        EXPECT_EQ(canvasRasterDataUrl(picture, type, 0.92).rfind(c["prefix"].get<std::string>(), 0), 0u) << type;
        ++checked;
    }
    // Guards against a record that lacks the three encodable types, with which the loop above
    // would pass unnoticed.
    EXPECT_EQ(checked, 3u);

    const DecodedImage transparent = makeRaster(1, 1);
    const std::string url = canvasRasterPngDataUrl(transparent);
    EXPECT_EQ(url, "data:image/png;base64," + encodeCanvasRasterBase64(canvasRasterPngBytes(transparent)));
    EXPECT_EQ(canvasRasterDataUrl(transparent, "image/png", 0.92), url);
    // A quality of 2 lies outside 0 to 1 and falls back to the 0.92 output.
    const std::string jpeg = canvasRasterDataUrl(picture, "image/jpeg", 2);
    EXPECT_EQ(jpeg, "data:image/jpeg;base64," +
                        encodeCanvasRasterBase64(canvasRasterBytes(picture, "image/jpeg", 0.92)));
}

TEST(CanvasExportErrors, Texts) {
    const std::string store = "Canvas raster backing store does not match its extent";
    DecodedImage bad = makeRaster(2, 2);
    // A 2 x 2 raster needs 16 bytes; with 15 the four entry points below report the same text.
    bad.pixels.resize(15);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterPngBytes(bad); }), store);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterBytes(bad, "image/jpeg", 1); }), store);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterPngDataUrl(bad); }), store);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterDataUrl(bad, "image/png", 1); }), store);
    // With no area the empty store does match the extent, so the size check passes and the later
    // errors show. The PNG function has a text of its own; the general one reports a plain failure
    // for both types.
    for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 3u}, std::pair{5u, 0u}}) {
        DecodedImage empty = makeRaster(w, h);
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterPngBytes(empty); }),
                  "A canvas with no area has no PNG serialization");
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterBytes(empty, "image/png", 1); }),
                  "Canvas serialization failed");
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterBytes(empty, "image/jpeg", 1); }),
                  "Canvas serialization failed");
    }
    // Wider than a canvas can be: the encoder refuses it.
    DecodedImage wide = makeRaster(32768, 1, rgba(1, 2, 3, 255));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterBytes(wide, "image/jpeg", 1); }),
              "Canvas serialization failed");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasRasterBytes(wide, "image/png", 1); }),
              "Canvas serialization failed");
}

} // namespace
} // namespace tovarin::dom_core::detail
