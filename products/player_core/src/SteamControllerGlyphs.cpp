#include "tovarin/player_core/ControllerGlyphPainter.h"

#include "tovarin/player_core/LauncherIngress.h"

namespace tovarin::player_core {

ControllerGlyphContext composeControllerGlyphContext() {
    ControllerGlyphContext context;
    context.deckHost = steamDeckHost();
    // FIXME: The glyph images a Steam Input snapshot carries (PNG data URLs) are not decoded yet, so
    // the painter has no Steam image source and prompts come from the built-in pictures; with the
    // inert Steam session of this build there are no such images anyway.
    context.painter = std::make_shared<ControllerGlyphPainter>();
    return context;
}

} // namespace tovarin::player_core
