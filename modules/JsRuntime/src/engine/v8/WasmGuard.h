#pragma once

// The WebAssembly guard: an embedded script run once in every context that keeps WebAssembly. It
// replaces the WebAssembly entry points with versions that copy their input and refuse modules
// declaring or importing shared memory, refuses shared Memory objects and deletes the streaming
// entry points.

#include <string_view>

namespace tovarin::js_runtime::v8_engine {

std::string_view wasmGuard() noexcept;
// "tovarin://runtime/wasm-guard.js"
std::string_view wasmGuardSourceUrl() noexcept;
// SHA-256 of wasmGuard(), 64 lowercase hexadecimal digits.
std::string_view wasmGuardSourceSha256() noexcept;

} // namespace tovarin::js_runtime::v8_engine
