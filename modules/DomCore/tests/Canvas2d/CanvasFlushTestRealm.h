#pragma once

// A realm with the DOM core and a second bootstrap over a record of the test's own, which a realm
// state drives like the host does. The script's build hook is replaced by one that writes a fixed
// wire: a 64 × 32 viewport with one raster-canvas item showing a canvas over 40 × 20 pixels.

#include "../ProbeRealm.h"
#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "WireBuilder.h"

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tovarin::dom_core::test {

using js_runtime::ValueHandle;

struct CanvasRealm : ProbeRealm {
    CanvasRealm() : ProbeRealm("canvas-flush", DomCoreOptions{}) {
        realm->setGlobal("probe", bootstrap());
        state = std::make_unique<DomCoreRealmState>(control);
    }
    ~CanvasRealm() {
        state.reset();
        realm.reset();
    }

    std::string eval(std::string_view source) {
        return realm->toString(realm->evaluate(source, "canvas.js"));
    }

    // Installs a build hook that writes a one-item wire drawing canvas `key` over 40 × 20 pixels.
    void showCanvas(std::uint64_t key) {
        test::WireBuilder builder;
        builder.width = 64; // the viewport, in CSS pixels
        builder.height = 32;
        builder.items.emplace_back();
        builder.items[0][0] = 8; // raster canvas
        builder.items[0][3] = 40;
        builder.items[0][4] = 20;
        builder.items[0][7] = 40; // its clip
        builder.items[0][8] = 20;
        builder.items[0][62] = static_cast<double>(key);
        builder.transforms.push_back(test::identityTransform());
        builder.clips.push_back(test::rectClip(0, 0, 0, 100, 100));
        builder.effects.push_back(test::plainEffect(0, 1));
        std::ostringstream source;
        source.precision(17);
        source << "(function () { const wire = [";
        const std::vector<double> wire = builder.build();
        for (std::size_t i = 0; i < wire.size(); ++i) {
            source << (i ? "," : "") << wire[i];
        }
        source << "]; new Float64Array(probe.displayListBuffer).set(wire); builds += 1; })";
        eval("globalThis.builds = 0");
        const ValueHandle hook = realm->evaluate(source.str(), "hook.js");
        std::lock_guard lock(control->mutex);
        control->hooks[detail::hookIndex("buildDisplayList")] = hook;
        control->displayListDirty = true;
    }

    std::unique_ptr<DomCoreRealmState> state;
};

// The RGBA texel at (x, y) as 0xRRGGBBAA.
inline std::uint32_t pixelAt(const image_loader::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return (std::uint32_t{std::to_integer<std::uint8_t>(image.pixels[at])} << 24) |
           (std::uint32_t{std::to_integer<std::uint8_t>(image.pixels[at + 1])} << 16) |
           (std::uint32_t{std::to_integer<std::uint8_t>(image.pixels[at + 2])} << 8) |
           std::to_integer<std::uint8_t>(image.pixels[at + 3]);
}

} // namespace tovarin::dom_core::test
