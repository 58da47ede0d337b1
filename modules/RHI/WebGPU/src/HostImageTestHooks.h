#pragma once

// The host-image writes' switch for tests: it holds for every image of the process, so it stays out
// of the public header.

namespace rhi {

// Off: beginHostImageWrite offers no host memory, so every frame is drawn into its image (to
// compare the two).
void setHostImageWritesForTesting(bool enabled);

} // namespace rhi
