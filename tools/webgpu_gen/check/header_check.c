// Compiles the generated WebGPU header as C11.
#include "webgpu_check.inc"
