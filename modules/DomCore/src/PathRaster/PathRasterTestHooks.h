#pragma once

// Hooks of the rasteriser for its tests and benchmarks: they read or flip process-wide state (the
// worker pool, the fast paths, the vector kernels), so they stay out of the public header.

#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>

namespace tovarin::dom_core::detail {

// Rows, pixels and pool tasks of the calling thread's raster work, counted while installed.
struct PathRasterRowWork {
    std::uint64_t rows = 0;
    std::uint64_t pixels = 0;
    std::uint64_t tasks = 0;
};

unsigned warmPathRasterWorkers();
std::uint64_t pathRasterWorkersCpuTimeForTesting();
bool setPathRasterThreadingEnabledForTesting(bool enabled);
// Off: image blits at whole-pixel offsets take the per-pixel road (returns the previous setting).
bool setPathRasterBlitFastPathsEnabledForTesting(bool enabled);
// Off: rotated and scaled source-over sprites take the general affine road, not the sprite road of
// fixed-point steps and edge distances (returns the previous setting).
bool setPathRasterAffineSpriteRoadEnabledForTesting(bool enabled);
// Draws the calling thread sent down the sprite road.
std::uint64_t pathRasterAffineSpriteDrawsForTesting();
// Caps the vector kernels of image blits: 0 none, 1 the SSE2 baseline, 2 AVX2 and 3 AVX-512 where
// the CPU has them (returns the previous cap). The level the CPU supports is
// pathRasterBlitSimdLevelSupported().
int setPathRasterBlitSimdLevelForTesting(int level);
int pathRasterBlitSimdLevelSupported();
PathRasterRowWork* setPathRasterRowWorkForTesting(PathRasterRowWork* work);
std::uint64_t pathRasterContentHash(const DecodedImage& raster);
// Worker count the pool would choose for a hardware thread count.
unsigned pathRasterWorkerCountForTesting(unsigned hardwareThreads);

} // namespace tovarin::dom_core::detail
