#pragma once

// The V8 half of the mixed-RTTI test. engine_bridge.cpp is compiled without RTTI; what crosses
// this header is plain data and JSI values and exceptions, whose type information lives in the
// JSI library (built with RTTI).

#include <jsi/jsi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovarin::script_smoke {

// Caller-owned bytes that a script reads and writes in place. The engine calls `release(context)`
// exactly once, when it no longer needs the bytes, on whichever thread frees the backing store.
struct ExternalBytes {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  void (*release)(void* context) = nullptr;
  void* context = nullptr;
};

// Runs `source` in a new isolate whose global "bytes" is an ArrayBuffer over `bytes` (no copy),
// then disposes the isolate. The completion value must be a boolean, number, undefined or null.
// A script exception throws facebook::jsi::JSError carrying the exception's text, its stack and
// (for a primitive) its value; any other completion value throws JSINativeException.
facebook::jsi::Value runOverBytes(std::string_view source, ExternalBytes bytes);

}  // namespace tovarin::script_smoke
