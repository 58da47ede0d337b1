#pragma once

// Host modules: script-visible features that native code adds to every realm of a runtime. A
// module is registered once with a JsRuntime and installed into each realm the runtime creates,
// after the modules it depends on; installing returns the module's per-realm state, which the
// realm owns until the module is torn down (in reverse installation order). The module's native
// functions find that state again through a HostModuleStateSlot, which works only for the realm
// generation it was made for.

#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tovarin::js_runtime {

class Realm;

namespace detail {
struct HostModulePlan;
struct RealmState;
} // namespace detail

// The per-realm state of one module; a module that keeps nothing per realm returns a plain one.
class HostModuleState {
public:
    HostModuleState() = default;
    virtual ~HostModuleState() = default;
    HostModuleState(const HostModuleState&) = delete;
    HostModuleState& operator=(const HostModuleState&) = delete;

    // The realm the state was installed into (stamped after install returns).
    [[nodiscard]] RealmGeneration generation() const noexcept { return generation_; }

private:
    friend struct detail::RealmState;
    RealmGeneration generation_{};
};

// One module object serves every realm of its runtime at once: everything per realm lives in the
// state `install` returns.
class HostModule {
public:
    virtual ~HostModule() = default;

    // Unique and non-empty.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Modules that must be installed first.
    [[nodiscard]] virtual std::span<const std::string_view> dependencies() const { return {}; }
    // The globals `install` assigns, in the order it assigns them. A module naming them waits for
    // its first use: the realm gives each name a data property that installs the module when it is
    // first read (its descriptor read included), and so do a state lookup through the module's slot
    // and Realm::installDeferredHostModules. While it installs, its assignments to these globals
    // fill those properties, which keep their place among the global's properties; a global the
    // script replaced or deleted first stays as the script left it.
    [[nodiscard]] virtual std::span<const std::string_view> deferredGlobals() const { return {}; }
    // Runs on the realm's owner thread; must not return null.
    [[nodiscard]] virtual std::unique_ptr<HostModuleState> install(Realm& realm) const = 0;
    // Once for each successful install, before its state is destroyed. Must not throw.
    virtual void teardown(Realm& realm, HostModuleState& state) const = 0;
};

// Names a module's place in one realm generation. Copyable, may travel between threads; only the
// owner thread of its realm can use it.
class HostModuleStateSlot {
public:
    HostModuleStateSlot(std::weak_ptr<const detail::HostModulePlan> plan, RealmGeneration generation,
                        std::uint64_t index) noexcept
        : plan_(std::move(plan)), generation_(generation), index_(index) {}

    [[nodiscard]] RealmGeneration generation() const noexcept { return generation_; }
    [[nodiscard]] const std::weak_ptr<const detail::HostModulePlan>& plan() const noexcept { return plan_; }
    [[nodiscard]] std::uint64_t index() const noexcept { return index_; }

private:
    std::weak_ptr<const detail::HostModulePlan> plan_;
    RealmGeneration generation_;
    std::uint64_t index_;
};

} // namespace tovarin::js_runtime
