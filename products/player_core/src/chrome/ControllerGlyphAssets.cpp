/*
 * Turns a glyph picture choice and a gamepad family into the PNG bytes of a picture built into the
 * program. The macro declares a byte array and a matching size for each picture, and the lookup
 * joins the two into a span without copying. Only the view and menu arts look at the family.
 * ControllerGlyphPainter uses the address of the returned bytes as its cache key, so a picture has
 * to keep one fixed address while the program runs.
 */
#include "tovarin/player_core/ControllerGlyphPainter.h"

namespace tovarin::player_core {
namespace glyph_art {
// The pictures, compiled in from resources/controller-glyphs.
#define TOVARIN_GLYPH(name)                                                                                             \
    extern const std::byte name[];                                                                                     \
    extern const std::size_t name##_size;
// Each use declares two symbols, here letter_a and letter_a_size, and both have to be defined at
// link time. A new picture needs a line here and a case in the switch below.
TOVARIN_GLYPH(letter_a)
TOVARIN_GLYPH(letter_b)
TOVARIN_GLYPH(letter_x)
TOVARIN_GLYPH(letter_y)
TOVARIN_GLYPH(playstation_cross)
TOVARIN_GLYPH(playstation_circle)
TOVARIN_GLYPH(playstation_square)
TOVARIN_GLYPH(playstation_triangle)
TOVARIN_GLYPH(face_south)
TOVARIN_GLYPH(face_east)
TOVARIN_GLYPH(face_west)
TOVARIN_GLYPH(face_north)
TOVARIN_GLYPH(view)
TOVARIN_GLYPH(deck_view)
TOVARIN_GLYPH(menu)
TOVARIN_GLYPH(deck_menu)
TOVARIN_GLYPH(playstation_menu)
TOVARIN_GLYPH(create)
TOVARIN_GLYPH(minus)
TOVARIN_GLYPH(plus)
#undef TOVARIN_GLYPH
} // namespace glyph_art

std::span<const std::byte> controllerGlyphPng(ControllerGlyphArt art, os::StandardGamepadFamily family) {
    using namespace glyph_art;
    using Family = os::StandardGamepadFamily;
// The size comes from its own symbol because an extern array of unknown bound has no sizeof.
#define TOVARIN_PNG(name) std::span<const std::byte>(name, name##_size)
    switch (art) {
    case ControllerGlyphArt::letterA: return TOVARIN_PNG(letter_a);
    case ControllerGlyphArt::letterB: return TOVARIN_PNG(letter_b);
    case ControllerGlyphArt::letterX: return TOVARIN_PNG(letter_x);
    case ControllerGlyphArt::letterY: return TOVARIN_PNG(letter_y);
    case ControllerGlyphArt::playstationCross: return TOVARIN_PNG(playstation_cross);
    case ControllerGlyphArt::playstationCircle: return TOVARIN_PNG(playstation_circle);
    case ControllerGlyphArt::playstationSquare: return TOVARIN_PNG(playstation_square);
    case ControllerGlyphArt::playstationTriangle: return TOVARIN_PNG(playstation_triangle);
    case ControllerGlyphArt::faceSouth: return TOVARIN_PNG(face_south);
    case ControllerGlyphArt::faceEast: return TOVARIN_PNG(face_east);
    case ControllerGlyphArt::faceWest: return TOVARIN_PNG(face_west);
    case ControllerGlyphArt::faceNorth: return TOVARIN_PNG(face_north);
    case ControllerGlyphArt::view: return family == Family::Deck ? TOVARIN_PNG(deck_view) : TOVARIN_PNG(view);
    // Families other than PlayStation and Deck share the plain menu picture.
    case ControllerGlyphArt::menu:
        if (family == Family::PlayStation) return TOVARIN_PNG(playstation_menu);
        if (family == Family::Deck) return TOVARIN_PNG(deck_menu);
        return TOVARIN_PNG(menu);
    case ControllerGlyphArt::create: return TOVARIN_PNG(create);
    case ControllerGlyphArt::minus: return TOVARIN_PNG(minus);
    case ControllerGlyphArt::plus: return TOVARIN_PNG(plus);
    }
#undef TOVARIN_PNG
    // A value without a case gives an empty span with a null data pointer.
    return {};
}

} // namespace tovarin::player_core
