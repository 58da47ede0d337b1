#pragma once

// What the player's installer admits: the host's built-in native providers that bundles may
// depend on, and the bundle graph the host runs.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/GameManifest.h"

#include <memory>

namespace tovarin::player_core {

// One registry for the process, shared by every installer; immutable, any thread.
[[nodiscard]] std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> selectedBuiltinModuleRegistry();

[[nodiscard]] bundle_loader::BundleGraphKind selectedBundleGraphKind();

} // namespace tovarin::player_core
