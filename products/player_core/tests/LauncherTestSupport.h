#pragma once

// A real realm with the launcher module installed over a recording ingress, for the launcher
// tests: script runs through eval() and answers JSON text.

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/LauncherHostModule.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::player_core::test {

// What the ingress's services were asked, in order.
struct Journal {
    std::vector<std::string> calls;
    [[nodiscard]] std::string joined() const {
        std::string out;
        for (const std::string& call : calls) {
            out += (out.empty() ? "" : ";") + call;
        }
        return out;
    }
};

class LauncherRealm {
public:
    explicit LauncherRealm(LauncherIngress ingress)
        : runtime_(js_runtime::JsRuntimeOptions{}), module_(std::make_shared<LauncherHostModule>(std::move(ingress))) {
        runtime_.registerHostModule(module_);
        realm_ = runtime_.createRealm({});
    }

    js_runtime::Realm& realm() { return *realm_; }

    // The script's completion value converted to a string (scripts answer JSON.stringify(...)).
    std::string eval(const std::string& source) { return realm_->toString(realm_->evaluate(source, "launcher-test.js")); }

    // The module's teardown on the live realm, as a session shutdown runs it.
    void teardown() {
        const js_runtime::HostModuleStateSlot slot = realm_->hostModuleStateSlot(LauncherHostModule::ModuleName);
        module_->teardown(*realm_, realm_->hostModuleState(slot));
    }

    LauncherRealmState& state() {
        const js_runtime::HostModuleStateSlot slot = realm_->hostModuleStateSlot(LauncherHostModule::ModuleName);
        return realm_->hostModuleState<LauncherRealmState>(slot);
    }

    // Drains completions until `done` reads true in script or twenty seconds pass.
    bool settle(const std::string& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            (void)realm_->drainMailbox();
            realm_->drainMicrotasks();
            if (eval("String(!!(" + done + "))") == "true") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Drains completions until `done` holds or twenty seconds pass.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            (void)realm_->drainMailbox();
            realm_->drainMicrotasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Runs whatever completions arrive within `duration`.
    void drainFor(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        (void)pumpUntil([until] { return std::chrono::steady_clock::now() >= until; });
    }

    void destroy() { realm_.reset(); }

private:
    js_runtime::JsRuntime runtime_;
    std::shared_ptr<LauncherHostModule> module_;
    std::unique_ptr<js_runtime::Realm> realm_;
};

} // namespace tovarin::player_core::test
