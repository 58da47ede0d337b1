#pragma once

// The layout natives of the DOM bootstrap object: layoutBuffers hands the script views of the four
// layout tables held natively, computeLayout lays them out through the UI library's layout entry,
// measuring leaves through a script function and returning the solved table edges as JSON.

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tovarin::dom_core {

// The layout tables of one realm. Owner: the realm's thread; the realm-control lock guards the
// buffer pointers against a concurrent resize while a layout call takes them.
class LayoutTableBuffers {
public:
    LayoutTableBuffers();
    ~LayoutTableBuffers();

    // Drops the script buffers the tables hand out (owner thread, before the realm goes).
    void releaseScriptBuffers();

    // A leaf's measure as the engine asks it, answered natively where `measure` can (it returns
    // whether it wrote width, height and baseline into `out`), the script's callback otherwise.
    // `out` holds nine: out[3] is 1 where the answer also gives the leaf's unbroken lines as the
    // script notes them (min- and max-content, then width, height and baseline at max-content in
    // out[4] to out[8]), 0 otherwise.
    struct LeafMeasure {
        std::uint32_t node;
        bool knownWidthDefined, knownHeightDefined;
        double knownWidth, knownHeight, availableWidth;
        std::int32_t availableKind;
    };
    using DirectMeasure = std::function<bool(const LeafMeasure&, double* out)>;
    // Offered for the next computeLayout alone (owner thread); an empty one withdraws it.
    void offerDirectMeasure(DirectMeasure measure);

    // Whether a computation since the last call laid out many boxes (owner thread): the memory it
    // and the style pass before it let go is then given back to the system once the frame is made.
    bool takeTrimAfterFrame();

    class Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Installs layoutBuffers and computeLayout on `bootstrap`. The natives hold `buffers` weakly:
// once the DOM state that owns them is gone they throw "DOM core realm is closed".
void installLayoutNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                          const std::shared_ptr<LayoutTableBuffers>& buffers);

} // namespace tovarin::dom_core
