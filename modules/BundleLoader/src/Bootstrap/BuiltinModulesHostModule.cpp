#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <map>
#include <stdexcept>

namespace tovarin::bundle_loader {

struct BuiltinModulesRealmState::Impl {
    std::map<std::string, js_runtime::ValueHandle, std::less<>> records; // by provider id
};

BuiltinModulesRealmState::BuiltinModulesRealmState(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
BuiltinModulesRealmState::~BuiltinModulesRealmState() = default;

void BuiltinModulesRealmState::close() noexcept {
    m_impl.reset();
}

std::unique_ptr<js_runtime::HostModuleState> BuiltinModulesHostModule::install(js_runtime::Realm& realm) const {
    using js_runtime::NativeValue;
    const js_runtime::PropertyAttributes frozen{true, false, false};
    auto impl = std::make_unique<BuiltinModulesRealmState::Impl>();
    for (const auto& registration : m_selection.entries()) {
        js_runtime::ValueHandle exports = registration.factory(realm);
        if (exports.empty())
            throw std::runtime_error("Built-in provider factory returned no exports for " + registration.providerId);
        if (impl->records.contains(registration.providerId))
            continue;
        auto record = realm.createObject();
        realm.defineDataProperty(record, "kind", NativeValue("native"), frozen);
        realm.defineDataProperty(record, "exports", NativeValue(exports), frozen);
        impl->records.emplace(registration.providerId, std::move(record));
    }
    auto state = std::make_unique<BuiltinModulesRealmState>(std::move(impl));
    // A script may keep resolve past teardown: it holds the records weakly and answers with an
    // error once they are released.
    auto resolve = realm.createFunction("resolveBuiltinModule", 1, [records = state->records()](const js_runtime::CallFrame& frame) {
        if (frame.size() != 1 || frame.argument(0).kind() != js_runtime::ValueKind::String)
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError,
                                          "Built-in module provider id must be one string");
        const std::string id = frame.argument(0).string();
        const auto impl = records.lock();
        if (!impl)
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError,
                                          "Built-in modules of this realm have been released");
        const auto found = impl->records.find(id);
        if (found == impl->records.end())
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, unselectedBuiltinProviderMessage(id));
        return NativeValue(found->second);
    });
    auto global = realm.createObject();
    realm.defineDataProperty(global, "resolve", NativeValue(resolve), frozen);
    realm.setGlobal("__tovarinBuiltinModules", NativeValue(global));
    return state;
}

void BuiltinModulesHostModule::teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const {
    try {
        realm.setGlobal("__tovarinBuiltinModules", js_runtime::NativeValue());
    } catch (...) {
        // The realm may already refuse script; the records are released all the same.
    }
    if (auto* own = dynamic_cast<BuiltinModulesRealmState*>(&state))
        own->close();
}

} // namespace tovarin::bundle_loader
