#pragma once

// What the canvas paint flush keeps between display-list builds: the latched frame set and the
// presentations in flight.

namespace tovarin::dom_core::detail {

struct CanvasPresentationState {};

} // namespace tovarin::dom_core::detail
