// A libFuzzer entry point for the WGSL front end and the inlined-call count on its tree: any bytes
// end with a count or an error at a real position.

#include "WgslInlining.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const tovarin::webgpu::WgslCallCount counted = tovarin::webgpu::wgslInlinedCalls(source);
    if (counted.error &&
        (counted.error->at.line == 0 || counted.error->at.column == 0 || counted.calls != 0)) {
        std::abort();
    }
    return 0;
}
