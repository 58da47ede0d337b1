#pragma once

// One log line of the WebGL texture-source transport counters (or of the change between two
// readings); the bracketed lists name only the entries that are not zero.

#include "tovarin/webgl/SourceTransportSnapshot.h"

#include <string>

namespace tovarin::game_host {

[[nodiscard]] std::string formatSourceCounters(const webgl::SourceTransportSnapshot& counters);

} // namespace tovarin::game_host
