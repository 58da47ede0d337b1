/*
 * Appends one controller button to a shell fragment, as a picture where possible and as a text
 * label otherwise. The Steam image source is asked first, then the built-in PNG is decoded through
 * asset(), and the label is used when neither can be drawn. Decoded pictures stay in a small cache
 * keyed by the address of their PNG bytes.
 */
#include "tovarin/player_core/ControllerGlyphPainter.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>

namespace tovarin::player_core {
namespace {

bool drawable(const ControllerGlyphPainter::Image& image) {
    return image != nullptr && image->width != 0 && image->height != 0;
}

} // namespace

ControllerGlyphPainter::ControllerGlyphPainter(SteamImageSource steamImage, Decoder decoder)
    : steamImage_(std::move(steamImage)), decoder_(std::move(decoder)) {}

ControllerGlyphPainter::Image ControllerGlyphPainter::asset(ControllerGlyphArt art, os::StandardGamepadFamily family) {
    const std::span<const std::byte> png = controllerGlyphPng(art, family);
    // Arts that share a picture share its entry; a failed decode is remembered too.
    const auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const auto& e) { return e.first == png.data(); });
    if (cached != cache_.end()) {
        return cached->second;
    }
    // Makes room by dropping the entry that was added first. A cache hit does not move an entry,
    // so a picture in frequent use can still be dropped and decoded again.
    if (cache_.size() >= kCacheEntries) {
        cache_.erase(cache_.begin());
    }
    Image image;
    // A supplied decoder replaces the image loader outright; a null result from it is not retried
    // with the loader.
    if (decoder_) {
        image = decoder_(png);
    } else if (auto decoded = image_loader::decodeImage(png)) {
        image = std::make_shared<const image_loader::DecodedImage>(std::move(*decoded));
    }
    cache_.emplace_back(png.data(), image);
    return image;
}

void ControllerGlyphPainter::append(game_host::ShellFragment& fragment, dom_core::CssRect rect,
                                    ControllerAction action, const ControllerProfile& profile,
                                    const dom_core::ViewportState&, dom_core::CssColor color) {
    Image steam;
    // A handle of 0 skips the Steam lookup.
    if (steamImage_ && profile.steamHandle != 0) {
        try {
            steam = steamImage_(profile.steamHandle, action);
        } catch (...) {
            // A Steam glyph that cannot be had gives way to the built-in picture.
            steam.reset();
        }
    }
    const ControllerGlyph glyph = controllerGlyph(action, profile);
    // asset() runs only when the Steam picture is missing or has a zero side, so a usable one
    // costs no decoding.
    Image image = drawable(steam) ? steam : asset(glyph.art, profile.family);
    dom_core::DisplayItem item;
    item.bounds = rect;
    item.clip = rect;
    if (drawable(image)) {
        item.kind = dom_core::DisplayItemKind::Image;
        item.image = std::move(image);
    } else {
        item.kind = dom_core::DisplayItemKind::Text;
        item.primaryColor = color;
        item.textStyle.fontSize = 10.0;
        item.textStyle.fontWeight = 700.0;
        item.textStyle.lineHeight = 12.0;
        item.text = std::string(glyph.label);
    }
    fragment.append(std::move(item));
}

} // namespace tovarin::player_core
