#include "tovarin/dom_core/DomCoreWorkerHostModule.h"

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::dom_core {
namespace detail {
std::string_view domCoreWorkerInterfaces() noexcept;
} // namespace detail

std::unique_ptr<js_runtime::HostModuleState>
DomCoreWorkerHostModule::install(js_runtime::Realm& realm) const {
    // The interfaces whose instances clones write register through this, as the page's do.
    realm.setGlobal("__tovarinSerialisable", js_runtime::NativeValue(realm.createSerialisableRegistrar()));
    (void)realm.evaluate(detail::domCoreWorkerInterfaces(), "tovarin://dom-core-worker/interfaces.js");
    return std::make_unique<js_runtime::HostModuleState>();
}

void DomCoreWorkerHostModule::teardown(js_runtime::Realm& /*realm*/,
                                       js_runtime::HostModuleState& /*state*/) const {}

} // namespace tovarin::dom_core
