#pragma once
// The style natives of the DOM bootstrap object: the script's style requests (JSON, with a full
// pass's node records apart in a Float64Array and a string table) and the engine's JSON replies pass
// through reusable per-realm buffers into and out of the UI library's style engine.
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>


namespace tovarin::dom_core::detail {

struct RealmControl;

// Per realm, owned by the natives' closures (so it outlives the realm record's close). Touched only
// on the realm's owner thread.
struct StyleNativeState {
    // StyleDelivery: the compute buffer and its counters (bytes; calls).
    std::vector<std::uint8_t> deliveryBuffer = std::vector<std::uint8_t>(65536);
    std::uint64_t computeCalls = 0;
    std::uint64_t completionCalls = 0;
    std::uint64_t retries = 0;
    // StyleResolveBuffer (bytes).
    std::vector<std::uint8_t> resolveBuffer = std::vector<std::uint8_t>(65536);
};

js_runtime::NativeValue styleCompute(StyleNativeState& state, const js_runtime::CallFrame& frame);
js_runtime::NativeValue styleDeliveryStats(StyleNativeState& state, const js_runtime::CallFrame& frame);
js_runtime::NativeValue styleResolveUndisplayed(StyleNativeState& state, const js_runtime::CallFrame& frame);
js_runtime::NativeValue stylePropertyNames(const js_runtime::CallFrame& frame);
// Whether the engine parses a value for a property: 1, 0, or -1 for a property it does not know.
js_runtime::NativeValue styleDeclarationValid(const js_runtime::CallFrame& frame);
// Whether the engine supports a condition text (or the same text in parentheses): true or false.
js_runtime::NativeValue styleSupportsCondition(const js_runtime::CallFrame& frame);
// Whether a media query list matches a viewport (width, height, pixel ratio, touch points) by the
// evaluator style sheets use: true or false.
js_runtime::NativeValue styleMediaMatches(const js_runtime::CallFrame& frame);
// Starts the engine parsing a long sheet (text, owner identity, base URL) ahead of the next full pass.
js_runtime::NativeValue stylePrepareSheet(const js_runtime::CallFrame& frame);
// The engine's longhands of a declaration as "name\x1fvalue\x1e" text; null when the value does not parse.
js_runtime::NativeValue styleExpandDeclaration(const js_runtime::CallFrame& frame);
// `control` may be gone or closed: then nothing happens.
js_runtime::NativeValue styleClientChanged(const std::shared_ptr<RealmControl>& control,
                                           const js_runtime::CallFrame& frame);
// Releases the realm's current style client; called with the record's mutex held, at close.
void releaseStyleClientLocked(RealmControl& control);
// The engine's contract version, as linked.
std::uint32_t linkedUiWebContractVersion();

// Makes the calling thread's next payload completion pass a null ticket (the lost-ticket path).
void failNextStyleCompletionForTest();

} // namespace tovarin::dom_core::detail
