// The default heap of a page by the machine's memory, from the engine's own rule.

#include "tovarin/js_runtime/RealmOptions.h"

#include <v8.h>

namespace tovarin::js_runtime {

std::uint64_t pageHeapMaximumFor(std::uint64_t physicalMemoryBytes) {
    // A browser sizes each page's heap this way (no virtual-memory cap on 64-bit Linux), so a page
    // that fits a browser's heap on this machine fits here.
    v8::ResourceConstraints constraints;
    constraints.ConfigureDefaults(physicalMemoryBytes, 0);
    return std::uint64_t{constraints.max_old_generation_size_in_bytes()} +
           std::uint64_t{constraints.max_young_generation_size_in_bytes()};
}

} // namespace tovarin::js_runtime
