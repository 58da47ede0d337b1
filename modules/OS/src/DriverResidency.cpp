/*
 * In AddressSanitizer builds, walks the shared objects loaded in the process, picks out graphics
 * drivers by name and pins them in memory until exit, so that a leak report can still resolve code
 * addresses inside them. In other builds the function body is empty.
 */
#include "os/DriverResidency.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>
#endif

namespace tovarin::os {

void keepGraphicsDriversLoadedForLeakReports() {
#if defined(__SANITIZE_ADDRESS__)
    static constexpr const char* kDrivers[] = {"libvulkan_lvp.so", "libvk_swiftshader.so", "libLLVM",
                                               "libgallium",       "libEGL_mesa.so",       "libGLX_mesa.so",
                                               "_dri.so"};
    // Names are copied during the walk and opened only after it, so the loader is not re-entered
    // from its own callback.
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name == nullptr || *name == '\0') {
                return 0;
            }
            for (const char* driver : kDrivers) {
                if (std::strstr(name, driver) != nullptr) {
                    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
                    break;
                }
            }
            return 0;
        },
        &loaded);
    // The extra reference is never dropped: with RTLD_NODELETE the library stays until exit.
    for (const std::string& name : loaded) {
        // RTLD_NOLOAD limits this to libraries that are still mapped; one unloaded since the walk
        // gives null and is not brought back.
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif
}

} // namespace tovarin::os
