#pragma once

// A realm with web events (and, when asked, the DOM core host module) beside a realm record of the
// test's own: bound to the realm, with its display-list and text-measure buffers as the host module
// makes them. The fixtures over it publish a bootstrap built over that record.

#include "DomCoreRealmControl.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::dom_core::test {

struct ProbeRealm {
    // `hostModule`: the options of a DOM core host module registered beside web events (none: the
    // realm has web events only).
    ProbeRealm(std::string name, const std::optional<DomCoreOptions>& hostModule) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        if (hostModule) {
            runtime->registerHostModule(std::make_shared<DomCoreHostModule>(*hostModule));
        }
        js_runtime::RealmOptions options;
        options.name = std::move(name);
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
        control = std::make_shared<detail::RealmControl>();
        control->realm = realm.get();
        control->generation = realm->generation();
        control->displayListStorage =
            std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
        control->displayListBuffer = realm->createExternalArrayBuffer(
            std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
        detail::makeTextBuffers(*realm, *control); // as the host module makes them
    }

    // The bootstrap object over the record, as the host module would build it.
    [[nodiscard]] js_runtime::ValueHandle bootstrap(const DomCoreOptions& options = {}) const {
        return detail::buildBootstrap(*realm, options, control, web_events::webEventsInternals(*realm));
    }

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<detail::RealmControl> control;
};

} // namespace tovarin::dom_core::test
