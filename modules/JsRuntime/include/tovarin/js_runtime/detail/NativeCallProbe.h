#pragma once

// Timing frames of native calls made from script. While a thread's probes are on, every host
// function call opens a frame on that thread's stack; native code reached through the call may set
// a sink on the innermost frame and say how much of the call's time was spent elsewhere, and the
// sink then receives the call's net duration when the call returns.
//
// Threads: both variables are per thread; a frame belongs to the thread whose stack holds it.

#include <cstdint>

namespace tovarin::js_runtime::detail {

struct NativeCallProbeFrame {
    // The thread's switch when the call began; an inactive frame is never linked.
    bool active = false;
    NativeCallProbeFrame* previous = nullptr;
    std::uint64_t start = 0; // steady clock (nanoseconds)
    void* sinkContext = nullptr;
    // Receives the sink context and the net duration (nanoseconds).
    void (*sink)(void* context, std::uint64_t nanoseconds) = nullptr;
    std::uint64_t excluded = 0; // nanoseconds; capped at the elapsed time
};

// The innermost active frame of this thread, or null. Both are read on every native call, so they
// take the initial-exec model, which reads them without a library call.
extern thread_local NativeCallProbeFrame* nativeCallProbe [[gnu::tls_model("initial-exec")]];
// Off by default.
extern thread_local bool nativeCallProbesEnabled [[gnu::tls_model("initial-exec")]];

} // namespace tovarin::js_runtime::detail
