// Compiles the generated WebGPU header as C++20.
#include "webgpu_check.inc"
