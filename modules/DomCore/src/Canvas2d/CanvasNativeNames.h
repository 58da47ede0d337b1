#pragma once

// The runtime names the canvas and SVG natives are written with.

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/ValueHandle.h"

namespace tovarin::dom_core {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

} // namespace tovarin::dom_core
