#include "tovarin/bundle_loader/WorkerPlatformHostModule.h"

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::bundle_loader {
namespace detail {
std::string_view workerPlatformPrelude() noexcept;
} // namespace detail

std::unique_ptr<js_runtime::HostModuleState>
WorkerPlatformHostModule::install(js_runtime::Realm& realm) const {
    // Blob and File register through this as the page's do.
    realm.setGlobal("__tovarinSerialisable", js_runtime::NativeValue(realm.createSerialisableRegistrar()));
    (void)realm.evaluate(detail::workerPlatformPrelude(), "tovarin://worker-platform/prelude.js");
    return std::make_unique<js_runtime::HostModuleState>();
}

void WorkerPlatformHostModule::teardown(js_runtime::Realm& /*realm*/,
                                        js_runtime::HostModuleState& /*state*/) const {}

} // namespace tovarin::bundle_loader
