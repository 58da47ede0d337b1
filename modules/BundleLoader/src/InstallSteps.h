#pragma once

// A seam for the durability tests: called at each step of an install that
// changes the store, with the step's name. Empty (and free) in production.

#include <functional>
#include <string_view>

namespace tovarin::bundle_loader::detail {

using InstallStepHook = std::function<void(std::string_view step)>;

// Not thread-safe: set it before any install starts.
void setInstallStepHook(InstallStepHook hook);
void installStep(std::string_view step);

} // namespace tovarin::bundle_loader::detail
