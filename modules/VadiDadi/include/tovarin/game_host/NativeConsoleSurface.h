#pragma once

// The game realm's private `__tovarinNativeConsole` object: host settings the game adapts to, the
// active input, the session menu and exit requests, a persistent key-value store and the
// registration of graphics-recovery hooks. Built once per realm before any bundle script runs;
// owner thread of the realm.

#include "tovarin/game_host/GuestRealmProvider.h"

#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::game_host {

class ButtonGlyphSurface;

// The guest's graphics-recovery hooks, owned by the provider across the realm's life.
struct GraphicsRecoveryOwner {
    js_runtime::ValueHandle hooks;
    js_runtime::ValueHandle onGraphicsLost;
    js_runtime::ValueHandle onGraphicsRestored;
    std::uint64_t serial = 0;
    bool recoveryActive = false;
    std::string recoveryError;

    void clear() {
        hooks = {};
        onGraphicsLost = {};
        onGraphicsRestored = {};
    }
};

// `gpuBusyCounters` tells whether the render layer's GPU busy counters are on. With a glyph source
// in the options and a `glyphs` surface, the controller-prompt members are added too.
void installNativeConsoleSurface(js_runtime::Realm& realm, const GuestRealmProviderOptions& options,
                                 const std::shared_ptr<GraphicsRecoveryOwner>& owner, bool gpuBusyCounters,
                                 ButtonGlyphSurface* glyphs = nullptr);

} // namespace tovarin::game_host
