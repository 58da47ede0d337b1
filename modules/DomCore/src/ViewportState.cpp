#include "tovarin/dom_core/ViewportState.h"

namespace tovarin::dom_core {

bool ViewportState::hidden() const { return visibility == ViewportVisibility::Hidden; }

} // namespace tovarin::dom_core
