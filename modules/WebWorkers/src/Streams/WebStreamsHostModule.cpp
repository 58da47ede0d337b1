/*
 * Installs the streams script on top of the events module: it passes the events internals in
 * through a bootstrap object, evaluates the script, and keeps the internals object the script
 * leaves for other native code to fetch.
 */
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tovarin::web_streams {
namespace {
// Install reads the events module's state, so that module must already be installed in the realm.
constexpr std::array<std::string_view, 1> kDependencies{web_events::WebEventsHostModule::ModuleName};
} // namespace

std::span<const std::string_view> WebStreamsHostModule::dependencies() const { return kDependencies; }

std::unique_ptr<js_runtime::HostModuleState> WebStreamsHostModule::install(js_runtime::Realm& realm) const {
    const js_runtime::ValueHandle bootstrap = realm.createObject();
    realm.setProperty(bootstrap, "events", web_events::webEventsInternals(realm));
    realm.setGlobal("__webStreamsBootstrap", bootstrap);
    (void)realm.evaluate(detail::webStreamsPrelude(), std::string(detail::webStreamsPreludeSourceUrl()));
    js_runtime::ValueHandle internals = realm.property(bootstrap, "internals");
    // Fails the install here, where the cause is plain, rather than at the first later use of
    // webStreamsInternals.
    if (realm.kind(internals) != js_runtime::ValueKind::Object) {
        throw std::runtime_error("The streams script left no internals object");
    }
    return std::make_unique<WebStreamsRealmState>(std::move(internals));
}

void WebStreamsHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const {}

js_runtime::ValueHandle webStreamsInternals(js_runtime::Realm& realm) {
    return realm.hostModuleState<WebStreamsRealmState>(realm.hostModuleStateSlot(WebStreamsHostModule::ModuleName))
        .internals();
}

} // namespace tovarin::web_streams
