#pragma once

// The canvas and SVG natives of the bootstrap object. Each installer replaces its members'
// placeholders in place, so the bootstrap keeps its member order.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core::detail {

struct RealmControl;

// Registration, context claims, raster acquire/resize/fill/clear/stroke/put/get and release.
void installCanvasRasterNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                                const std::shared_ptr<RealmControl>& control, const DomCoreOptions& options);
// Image and canvas draws, path fill and stroke, text, PNG and data-URL encoding.
void installCanvasDrawNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                              const std::shared_ptr<RealmControl>& control, const DomCoreOptions& options);
// The SVG raster store and the private SVG image natives.
void installSvgRasterNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                             const std::shared_ptr<RealmControl>& control, const DomCoreOptions& options);

} // namespace tovarin::dom_core::detail
