// Compiled with -fno-rtti: subclasses v8::OutputStream.

#include "engine/v8/V8OstreamOutputStream.h"

#include <v8-profiler.h>

namespace tovarin::js_runtime::v8_engine {
namespace {

// Passes the engine's JSON heap snapshot chunk by chunk to a standard stream; a failed write
// aborts the serialisation, and the stream's state after a final flush decides the result.
class OstreamOutputStream final : public v8::OutputStream {
public:
    explicit OstreamOutputStream(std::ostream& out) : out_(out) {}

    void EndOfStream() override {}
    int GetChunkSize() override { return 65536; }
    WriteResult WriteAsciiChunk(char* data, int size) override {
        out_.write(data, size);
        return out_.fail() || out_.bad() ? kAbort : kContinue;
    }

private:
    std::ostream& out_;
};

} // namespace

bool serializeHeapSnapshot(const v8::HeapSnapshot& snapshot, std::ostream& out) {
    OstreamOutputStream stream(out);
    snapshot.Serialize(&stream, v8::HeapSnapshot::kJSON);
    // Buffered bytes may fail only when they are pushed out, so the flush comes before the state
    // is read.
    out.flush();
    return !out.fail() && !out.bad();
}

} // namespace tovarin::js_runtime::v8_engine
