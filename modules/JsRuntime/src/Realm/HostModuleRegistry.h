#pragma once

// The registry's records: one per registration, and the frozen plan every realm of a runtime is
// built from (modules in installation order).

#include "tovarin/js_runtime/HostModule.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovarin::js_runtime::detail {

struct RegisteredHostModule {
    std::shared_ptr<const HostModule> module;
    std::string name;                      // name() at registration
    std::vector<std::string> dependencies; // dependencies() at registration, in declared order
};

// Immutable; shared by the runtime and every realm built from it.
struct HostModulePlan {
    std::vector<RegisteredHostModule> modules; // installation order
    std::unordered_map<std::string, std::size_t> indexByName;
};

} // namespace tovarin::js_runtime::detail
