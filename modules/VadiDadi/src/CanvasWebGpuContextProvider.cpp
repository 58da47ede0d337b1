/*
 * Connects the DOM's canvas hooks to a realm's WebGPU binding, so that a canvas gets one context
 * and that context follows the canvas's size. The constructor installs a context provider and a
 * resize observer, which both work on one shared state through weak pointers. The provider fills
 * the list of canvas and context pairs; the observer and canvasIdentity look things up in it. The
 * realm, binding and DOM state are held by reference and must outlive this object.
 */
#include "tovarin/game_host/CanvasWebGpuContextProvider.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovarin::game_host {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;

struct CanvasWebGpuContextProvider::State {
    struct Entry {
        ValueHandle canvas;
        ValueHandle context;
        js_runtime::NativeObjectToken token;
    };
    js_runtime::Realm& realm;
    webgpu::WebGpuBinding& binding;
    dom_core::DomCoreRealmState& dom;
    std::vector<Entry> entries; // in creation order, kept while the provider lives
    bool alive = true;

    // Reads a canvas property as a size from 1 to 4294967295, the largest std::uint32_t. 0, 300.5
    // and NaN throw a RangeError: the context provider lets it pass to its caller, the resize
    // observer swallows it.
    std::uint32_t dimension(const ValueHandle& canvas, std::string_view name) {
        const double value = realm.toNumber(realm.property(canvas, name));
        if (!std::isfinite(value) || value < 1 || value > 4'294'967'295.0 || std::floor(value) != value) {
            throw NativeError(NativeErrorKind::RangeError, "Canvas dimensions must be positive integers");
        }
        return static_cast<std::uint32_t>(value);
    }
    // The returned pointer is valid only until `entries` grows, since push_back may move the
    // elements.
    Entry* find(const ValueHandle& canvas) {
        for (Entry& entry : entries) {
            if (realm.strictlyEquals(entry.canvas, canvas)) {
                return &entry;
            }
        }
        return nullptr;
    }
};

CanvasWebGpuContextProvider::CanvasWebGpuContextProvider(js_runtime::Realm& realm, webgpu::WebGpuBinding& binding) {
    auto* dom = dynamic_cast<dom_core::DomCoreRealmState*>(
        &realm.hostModuleState(realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName)));
    if (dom == nullptr) {
        throw std::invalid_argument("Host module state type does not match registration");
    }
    state_ = std::make_shared<State>(State{realm, binding, *dom, {}, true});
    std::weak_ptr<State> weak = state_;
    dom->installCanvasContextProvider([weak](js_runtime::Realm& from, const ValueHandle& canvas) -> NativeValue {
        const std::shared_ptr<State> s = weak.lock();
        // The stored handles belong to one realm, so a call from another realm, or one after
        // destruction began, gets null.
        if (!s || !s->alive || &from != &s->realm) {
            return nullptr;
        }
        // A repeated request returns the same context, without reading the canvas size again.
        if (State::Entry* entry = s->find(canvas)) {
            return NativeValue(entry->context);
        }
        // Both sizes are checked before anything is created. If a size or the creation throws, no
        // entry is stored, and a later request for the same canvas starts over.
        const std::uint32_t width = s->dimension(canvas, "width");
        const std::uint32_t height = s->dimension(canvas, "height");
        ValueHandle context = s->binding.createCanvasContext(canvas, width, height);
        s->entries.push_back({canvas, context, s->binding.canvasContextToken(context)});
        return NativeValue(context);
    });
    dom->installCanvasResizeObserver([weak](js_runtime::Realm& from, const ValueHandle& canvas) {
        const std::shared_ptr<State> s = weak.lock();
        if (!s || !s->alive || &from != &s->realm) {
            return;
        }
        State::Entry* entry = s->find(canvas);
        if (entry == nullptr) {
            return;
        }
        // Both dimensions are read before the update, so one bad value never leaves the context
        // with only its width or height changed.
        try {
            const std::uint32_t width = s->dimension(canvas, "width");
            const std::uint32_t height = s->dimension(canvas, "height");
            s->binding.updateCanvasExtent(entry->context, width, height);
        } catch (const NativeError&) {
            // A size the context cannot take: it keeps its previous extent.
        }
    });
}

CanvasWebGpuContextProvider::~CanvasWebGpuContextProvider() {
    // Cleared first, so a hook that still runs while the two are being removed sees a dead state
    // and returns early.
    state_->alive = false;
    state_->dom.removeCanvasResizeObserver();
    state_->dom.removeCanvasContextProvider();
}

// Maps a context's token back to the DOM identity of its canvas; 0 means that no context created
// here has that token.
std::uint64_t CanvasWebGpuContextProvider::canvasIdentity(const js_runtime::NativeObjectToken& context) const {
    for (const State::Entry& entry : state_->entries) {
        if (entry.token == context) {
            return state_->dom.canvasRasterState(entry.canvas).identity;
        }
    }
    return 0;
}

} // namespace tovarin::game_host
