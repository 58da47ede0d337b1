#pragma once

// Heap snapshot serialisation into a standard stream. Kept apart because the engine's output-stream
// interface is subclassed there, which needs a file compiled without RTTI.

#include <ostream>

namespace v8 {
class HeapSnapshot;
}

namespace tovarin::js_runtime::v8_engine {

// Writes `snapshot` in the engine's JSON heap-snapshot format; false when the stream failed.
bool serializeHeapSnapshot(const v8::HeapSnapshot& snapshot, std::ostream& out);

} // namespace tovarin::js_runtime::v8_engine
