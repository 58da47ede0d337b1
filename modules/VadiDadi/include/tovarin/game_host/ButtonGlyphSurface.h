#pragma once

// The controller prompts of the native console surface: `buttonGlyphs(index)` gives the labels and
// pictures of a controller's buttons, and "buttonglyphschange" listeners hear when the session's
// glyph source changes. Owner thread of the realm.

#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::game_host {

inline constexpr std::string_view kButtonGlyphsChangeEvent = "buttonglyphschange";

struct ButtonGlyph {
    std::string label;
    std::string image; // may be empty
};

// Immutable once published.
struct ButtonGlyphs {
    std::string family;
    std::array<std::optional<ButtonGlyph>, 17> buttons; // by standard gamepad button index
    std::map<std::string, ButtonGlyph> controls;        // named controls beyond the buttons
};

class ButtonGlyphSource {
public:
    virtual ~ButtonGlyphSource() = default;
    // Changes whenever any glyph set changes; any thread.
    [[nodiscard]] virtual std::uint64_t revision() const = 0;
    [[nodiscard]] virtual std::shared_ptr<const ButtonGlyphs> glyphs(unsigned index) const = 0;
};

// The provider's side: one listener list per realm, and the change publication once per host frame.
class ButtonGlyphSurface {
public:
    // Adds `buttonGlyphs`, `addEventListener` and `removeEventListener` to `console`.
    void install(js_runtime::Realm& realm, const js_runtime::ValueHandle& console,
                 std::shared_ptr<ButtonGlyphSource> source,
                 std::function<std::optional<std::uint32_t>()> activeGamepad);
    // Posts one dispatch to the listeners when the source's revision moved since the last call.
    void publishChange(js_runtime::Realm* realm);
    // Forgets the realm's listeners.
    void release();

    using Listeners = std::vector<js_runtime::ValueHandle>;

private:
    std::shared_ptr<ButtonGlyphSource> source_;
    std::shared_ptr<Listeners> listeners_;
    std::uint64_t lastPublishedRevision_ = 0;
};

} // namespace tovarin::game_host
