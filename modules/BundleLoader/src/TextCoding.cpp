/*
 * Evaluates a JavaScript prelude in the realm when the module is installed. No native state is
 * kept, so install returns a plain HostModuleState and teardown has nothing to release.
 */
#include "tovarin/bundle_loader/TextCodingHostModule.h"

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::bundle_loader {
namespace detail {
std::string_view textCodingPrelude() noexcept;
} // namespace detail

std::unique_ptr<js_runtime::HostModuleState> TextCodingHostModule::install(js_runtime::Realm& realm) const {
    (void)realm.evaluate(detail::textCodingPrelude(), "tovarin://text-coding/prelude.js");
    return std::make_unique<js_runtime::HostModuleState>();
}

void TextCodingHostModule::teardown(js_runtime::Realm& /*realm*/,
                                    js_runtime::HostModuleState& /*state*/) const {}

} // namespace tovarin::bundle_loader
