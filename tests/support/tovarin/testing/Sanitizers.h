#pragma once

// Whether the code under test runs under the address sanitizer. Asked at run time rather than at
// compile time, because test code is compiled alike for the plain and the address-sanitized builds
// (only the modules are instrumented there), and the sanitizer's runtime is what the program loaded.

#include <dlfcn.h>

namespace tovarin::testing {

inline bool underAddressSanitizer() {
    static const bool loaded = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return loaded;
}

} // namespace tovarin::testing
