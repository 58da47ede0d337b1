// The built-in controller pictures and the painter's choice between Steam, built-in and text.

#include "tovarin/player_core/ControllerGlyphPainter.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

namespace tovarin::player_core {
namespace {

using Family = os::StandardGamepadFamily;
using Art = ControllerGlyphArt;

// PNG stores its lengths and sizes most significant byte first, whatever the host's own order.
// Each byte is widened to 32 bits before its shift, so 00 00 00 60 reads as 96. The caller must
// have four readable bytes at p.
std::uint32_t bigEndian(const std::byte* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Asks for 17 art values in 5 families, 85 requests, and counts distinct data pointers. The
// expected 20 equals one picture per art value plus three family variants: menu for PlayStation,
// menu for Deck and view for Deck.
TEST(ControllerGlyphArt, TwentyPicturesOf96PixelsInTwoTones) {
    std::set<const std::byte*> pictures;
    for (int art = 0; art <= 16; ++art) {
        for (int family = 0; family <= 4; ++family) {
            const std::span<const std::byte> png = controllerGlyphPng(Art(art), Family(family));
            // 57 bytes are the signature (8), the IHDR chunk (25), an empty IDAT (12) and IEND
            // (12), so a larger size means there is pixel data. The assertion also keeps the fixed
            // offsets read below, up to 28, inside the span.
            ASSERT_GT(png.size(), 57u);
            pictures.insert(png.data());
            // PNG signature, then IHDR: 96 x 96, 8 bits, RGBA, not interlaced; IDAT and IEND only.
            EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
            // The first chunk starts at byte 8 with its length, so its type is at 12, the width at
            // 16, the height at 20, the bit depth at 24, the colour type at 25 (6 is RGBA) and the
            // interlace method at 28.
            EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
            EXPECT_EQ(bigEndian(png.data() + 16), 96u);
            EXPECT_EQ(bigEndian(png.data() + 20), 96u);
            EXPECT_EQ(std::to_integer<int>(png[24]), 8);
            EXPECT_EQ(std::to_integer<int>(png[25]), 6);
            EXPECT_EQ(std::to_integer<int>(png[28]), 0);
            // Walks the chunks from just behind the signature.
            for (std::size_t at = 8; at < png.size();) {
                const std::uint32_t length = bigEndian(png.data() + at);
                const std::string kind(reinterpret_cast<const char*>(png.data() + at + 4), 4);
                EXPECT_TRUE(kind == "IHDR" || kind == "IDAT" || kind == "IEND") << kind;
                // A chunk's length counts its payload alone; the other 12 bytes are length, type
                // and checksum. IHDR carries 13 bytes, so the walk goes from 8 to 33.
                at += 12 + length;
            }
            // Decoded, every opaque pixel is white or the dark grey 29 (edges blend the two).
            auto decoded = image_loader::decodeImage(png);
            ASSERT_TRUE(decoded.has_value());
            bool white = false, dark = false;
            for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(decoded->pixels.data()) + i;
                EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
                // Partly transparent pixels must be grey like the rest, but their brightness is
                // left open; the lower bound and the two tones are looked for in opaque pixels.
                if (p[3] == 255) {
                    EXPECT_GE(p[0], 29);
                    white = white || p[0] == 255;
                    dark = dark || p[0] == 29;
                }
            }
            // Both flags start anew for each picture, so a picture drawn in a single tone fails
            // here.
            EXPECT_TRUE(white && dark) << art;
        }
    }
    EXPECT_EQ(pictures.size(), 20u);
    // One past the last art value yields an empty span rather than some other picture.
    EXPECT_TRUE(controllerGlyphPng(Art(17), Family::Xbox).empty());
    // Repeated requests must return the same storage, since the pointer set above treats an
    // address as the picture's identity.
    EXPECT_EQ(controllerGlyphPng(Art::menu, Family::PlayStation).data(), controllerGlyphPng(Art::menu, Family::PlayStation).data());
    EXPECT_NE(controllerGlyphPng(Art::menu, Family::Deck).data(), controllerGlyphPng(Art::menu, Family::Xbox).data());
    EXPECT_EQ(controllerGlyphPng(Art::menu, Family::Nintendo).data(), controllerGlyphPng(Art::menu, Family::Xbox).data());
    EXPECT_NE(controllerGlyphPng(Art::view, Family::Deck).data(), controllerGlyphPng(Art::view, Family::Generic).data());
}

// The face labels keep their defaults, so the family decides the prompt. A handle of 0 means the
// controller has no Steam handle.
ControllerProfile profile(Family family, std::uint64_t steam = 0) {
    ControllerProfile p;
    p.family = family;
    p.steamHandle = steam;
    return p;
}

// The fragment writes into items and is built from it, so items has to be declared first. The 8 is
// the most items the fragment takes.
struct Frame {
    std::vector<dom_core::DisplayItem> items;
    game_host::ShellFragment fragment{items, 8};
};

// The box is 20 high, which the text checks below rely on: font size 10 is half of it, line height
// 12 is 1.2 times the font size.
const dom_core::CssRect kBox{10, 20, 20, 20};
const dom_core::CssColor kInk{0.1, 0.2, 0.3, 1.0};

TEST(ControllerGlyphPainter, TheBuiltInPictureOfTheFamilyIsDrawnAndDecodedOnce) {
    int decodes = 0;
    ControllerGlyphPainter painter({}, [&](std::span<const std::byte> png) -> ControllerGlyphPainter::Image {
        ++decodes;
        auto decoded = image_loader::decodeImage(png);
        return decoded ? std::make_shared<const image_loader::DecodedImage>(std::move(*decoded)) : nullptr;
    });
    Frame frame;
    for (int i = 0; i < 3; ++i) {
        painter.append(frame.fragment, kBox, ControllerAction::confirm, profile(Family::PlayStation), {}, kInk);
    }
    EXPECT_EQ(decodes, 1) << "once per picture, not once per frame";
    ASSERT_EQ(frame.items.size(), 3u);
    const dom_core::DisplayItem& item = frame.items[0];
    EXPECT_EQ(item.kind, dom_core::DisplayItemKind::Image);
    EXPECT_EQ(item.bounds, kBox);
    EXPECT_EQ(item.clip, kBox);
    // A picture keeps the default colour; the ink passed to append shows up on text items.
    EXPECT_EQ(item.primaryColor, dom_core::CssColor{});
    ASSERT_TRUE(item.image);
    EXPECT_EQ(item.image, painter.asset(Art::playstationCross, Family::PlayStation));

    // Every call paints into a new Frame, so item 0 is the one just added and the limit of 8 is
    // not reached.
    const auto shown = [&](ControllerAction action, Family family) {
        Frame f;
        painter.append(f.fragment, kBox, action, profile(family), {}, kInk);
        return f.items.at(0).image;
    };
    EXPECT_EQ(shown(ControllerAction::menu, Family::PlayStation), painter.asset(Art::menu, Family::PlayStation));
    EXPECT_NE(shown(ControllerAction::menu, Family::PlayStation), shown(ControllerAction::menu, Family::Xbox));
    EXPECT_NE(shown(ControllerAction::menu, Family::Deck), shown(ControllerAction::menu, Family::Xbox));
    EXPECT_EQ(shown(ControllerAction::menu, Family::Nintendo), painter.asset(Art::plus, Family::Nintendo));
}

TEST(ControllerGlyphPainter, SteamImagesComeFirstAndTextIsTheLastResort) {
    auto steamPicture = std::make_shared<image_loader::DecodedImage>();
    steamPicture->width = steamPicture->height = 4;
    // 4 x 4 pixels of 4 bytes each make the 64 bytes.
    steamPicture->pixels.assign(64, std::byte{255});
    int steamCalls = 0;
    int failures = 0;
    bool throwing = false;
    // The first function stands for Steam and the second for the decoder. This decoder fails for
    // every picture, so whatever Steam does not supply has to end as text.
    ControllerGlyphPainter painter(
        [&](std::uint64_t handle, ControllerAction) -> ControllerGlyphPainter::Image {
            ++steamCalls;
            if (throwing) throw std::runtime_error("no glyph");
            return handle == 5 ? steamPicture : nullptr;
        },
        [&](std::span<const std::byte>) -> ControllerGlyphPainter::Image {
            ++failures;
            return nullptr;
        });
    Frame frame;
    painter.append(frame.fragment, kBox, ControllerAction::confirm, profile(Family::Xbox, 5), {}, kInk);
    EXPECT_EQ(frame.items.at(0).image, steamPicture);
    painter.append(frame.fragment, kBox, ControllerAction::confirm, profile(Family::Xbox, 0), {}, kInk);
    EXPECT_EQ(steamCalls, 1) << "a profile without a Steam handle never asks Steam";
    // An exception from the Steam function must not leave append; the painter goes on to the
    // built-in picture and then to text.
    throwing = true;
    painter.append(frame.fragment, kBox, ControllerAction::confirm, profile(Family::Xbox, 5), {}, kInk);
    painter.append(frame.fragment, kBox, ControllerAction::back, profile(Family::Generic), {}, kInk);
    // Letter A fails at the second append and is not tried again at the third. The Generic back
    // prompt needs another picture, which is the second failure.
    EXPECT_EQ(failures, 2) << "a picture that failed once is not decoded again";
    ASSERT_EQ(frame.items.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        const dom_core::DisplayItem& text = frame.items[i];
        EXPECT_EQ(text.kind, dom_core::DisplayItemKind::Text) << i;
        EXPECT_EQ(text.primaryColor, kInk);
        EXPECT_EQ(text.textStyle.fontSize, 10.0);
        EXPECT_EQ(text.textStyle.fontWeight, 700.0);
        EXPECT_EQ(text.textStyle.lineHeight, 12.0);
        EXPECT_EQ(text.textStyle.fontFamily, "'DejaVu Sans Mono', monospace");
    }
    EXPECT_EQ(frame.items[1].text, "A");
    EXPECT_EQ(frame.items[3].text, "\u2192");

    // The fragment is already at its limit of 2, so append leaves the vector alone and reports the
    // overflow through exceeded.
    std::vector<dom_core::DisplayItem> full(2);
    game_host::ShellFragment fragment{full, 2};
    painter.append(fragment, kBox, ControllerAction::confirm, profile(Family::Xbox), {}, kInk);
    EXPECT_EQ(full.size(), 2u);
    EXPECT_TRUE(fragment.exceeded);
}

TEST(ControllerGlyphContext, EachSessionGetsItsOwnPainterAndThisHostIsNoDeck) {
    const ControllerGlyphContext first = composeControllerGlyphContext();
    const ControllerGlyphContext second = composeControllerGlyphContext();
    ASSERT_TRUE(first.painter && second.painter);
    EXPECT_NE(first.painter, second.painter);
    EXPECT_FALSE(first.deckHost) << "this machine is no Steam Deck and the Steam session is inert";
    Frame frame;
    // Handle 77 is not zero, yet without a Steam picture for it the painter falls back to the
    // built-in letter A.
    first.painter->append(frame.fragment, kBox, ControllerAction::confirm, profile(Family::Xbox, 77), {}, kInk);
    EXPECT_EQ(frame.items.at(0).image, first.painter->asset(Art::letterA, Family::Xbox));
}

} // namespace
} // namespace tovarin::player_core
