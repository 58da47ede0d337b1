#include "Canvas2d/CanvasNatives.h"

namespace tovarin::dom_core::detail {

void installCanvasDrawNatives(js_runtime::Realm&, const js_runtime::ValueHandle&, const std::shared_ptr<RealmControl>&,
         const DomCoreOptions&) {}

} // namespace tovarin::dom_core::detail
