// The host-module registry: registration and resolution on the runtime (any thread, under the
// registry mutex), installation, teardown and state lookups on each realm (its owner thread).

#include "Realm/HostModuleRegistry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {
namespace {

std::string inQuotes(std::string_view name) {
    return "'" + std::string(name) + "'";
}

} // namespace

// The record is built and checked in full before it joins the list at the end, so a registration
// that throws leaves the registry as it was. The lock is held while the module's own name() and
// dependencies() run.
void RuntimeState::registerHostModule(std::shared_ptr<const HostModule> module) {
    if (!module) {
        throw std::invalid_argument("Host module is required");
    }
    std::lock_guard lock(registryMutex);
    if (hostModulesFrozen) {
        throw std::logic_error("Host modules are frozen after realm creation begins");
    }
    RegisteredHostModule record;
    record.name = std::string(module->name());
    if (record.name.empty()) {
        throw std::invalid_argument("Host module name is empty");
    }
    const bool taken = std::any_of(registeredHostModules.begin(), registeredHostModules.end(),
                                   [&](const RegisteredHostModule& other) { return other.name == record.name; });
    if (taken) {
        throw std::invalid_argument("Host module " + inQuotes(record.name) + " is already registered");
    }
    // Only the module's own list is checked here. A dependency need not be registered yet, so a
    // module may be registered before the ones it needs; missing names and cycles come to light in
    // freezeHostModules.
    for (const std::string_view dependency : module->dependencies()) {
        if (dependency.empty()) {
            throw std::invalid_argument("Host module " + inQuotes(record.name) + " has an empty dependency");
        }
        if (dependency == record.name) {
            throw std::invalid_argument("Host module " + inQuotes(record.name) + " depends on itself");
        }
        if (std::find(record.dependencies.begin(), record.dependencies.end(), dependency) != record.dependencies.end()) {
            throw std::invalid_argument("Host module " + inQuotes(record.name) + " declares dependency " +
                                        inQuotes(dependency) + " more than once");
        }
        record.dependencies.emplace_back(dependency);
    }
    // The pointer is moved only now because the loop above still reads the dependencies through
    // it.
    record.module = std::move(module);
    registeredHostModules.push_back(std::move(record));
}

// A finished plan is kept and returned to later callers. When resolution throws, no plan is
// stored, so the next call resolves the same closed list again and fails in the same way.
std::shared_ptr<const HostModulePlan> RuntimeState::freezeHostModules() {
    std::lock_guard lock(registryMutex);
    // Registration closes for good, even when the resolution below fails.
    hostModulesFrozen = true;
    if (hostModulePlan) {
        return hostModulePlan;
    }

    std::unordered_map<std::string, std::size_t> registrationIndex;
    for (std::size_t i = 0; i < registeredHostModules.size(); ++i) {
        registrationIndex.emplace(registeredHostModules[i].name, i);
    }

    // Depth-first post-order: every module after its dependencies; registration order decides
    // among modules that do not constrain each other.
    enum class Mark : std::uint8_t { Unvisited, Visiting, Done };
    std::vector<Mark> marks(registeredHostModules.size(), Mark::Unvisited);
    std::vector<std::size_t> order;
    order.reserve(registeredHostModules.size());
    // The lambda is held in a std::function so that it can call itself. With A (needs C), B and C
    // registered as 0, 1 and 2, visit(0) marks A, goes on to C and appends 2, then appends 0;
    // visit(1) appends 1 and visit(2) returns at once. The order is 2, 0, 1, that is C, A, B.
    const std::function<void(std::size_t)> visit = [&](std::size_t i) {
        if (marks[i] == Mark::Done) {
            return;
        }
        const RegisteredHostModule& module = registeredHostModules[i];
        // Visiting means the module is still on the current path, so reaching it again closes a
        // loop. For A needing B and B needing A, the walk from A comes back to A and the message
        // names A.
        if (marks[i] == Mark::Visiting) {
            throw std::invalid_argument("Host module dependency cycle includes " + inQuotes(module.name));
        }
        marks[i] = Mark::Visiting;
        for (const std::string& dependency : module.dependencies) {
            const auto found = registrationIndex.find(dependency);
            if (found == registrationIndex.end()) {
                throw std::invalid_argument("Host module " + inQuotes(module.name) + " depends on unregistered module " +
                                            inQuotes(dependency));
            }
            visit(found->second);
        }
        marks[i] = Mark::Done;
        order.push_back(i);
    };
    for (std::size_t i = 0; i < registeredHostModules.size(); ++i) {
        visit(i);
    }

    auto plan = std::make_shared<HostModulePlan>();
    plan->modules.reserve(order.size());
    for (const std::size_t i : order) {
        // The size is read before the push, so it is the position the module is about to take: in
        // the order C, A, B, A is stored with index 1. These plan indices, not registration
        // indices, are what realms and slots use.
        plan->indexByName.emplace(registeredHostModules[i].name, plan->modules.size());
        plan->modules.push_back(registeredHostModules[i]);
    }
    hostModulePlan = std::move(plan);
    return hostModulePlan;
}

// Nothing is recorded until install has returned a state, so a throwing install leaves the tables
// untouched. If install reaches a deferred module, that one is finished first and comes earlier in
// the install order, hence is torn down later. hostModuleStates must already have the plan's size.
void RealmState::installHostModule(std::size_t index) {
    std::unique_ptr<HostModuleState> installed = hostModulePlan->modules[index].module->install(realm);
    if (!installed) {
        throw std::runtime_error("install returned no per-realm state");
    }
    // The stamp is what hostModuleState compares with the realm's own generation before it hands
    // the state out.
    installed->generation_ = realmGeneration;
    hostModuleStates[index] = std::move(installed);
    hostModuleInstallOrder.push_back(index);
    ++installedHostModules;
}

// The message carries the whole sentence and the cause only the inner text: for module 'net' and
// failure "no port" they are "Host module 'net' installation failed: no port" and "no port".
Diagnostic RealmState::installationFailure(const std::string& moduleName, const std::string& failure) const {
    Diagnostic diagnostic;
    diagnostic.realmId = realmId;
    diagnostic.realmName = name;
    diagnostic.phase = DiagnosticPhase::HostModuleInstallation;
    diagnostic.message = "Host module " + inQuotes(moduleName) + " installation failed: " + failure;
    diagnostic.cause = failure;
    diagnostic.moduleName = moduleName;
    diagnostic.severity = DiagnosticSeverity::Error;
    return diagnostic;
}

void RealmState::installHostModules() {
    // Without a plan the count is 0, the tables stay empty and both loops below do nothing.
    const std::size_t count = hostModulePlan ? hostModulePlan->modules.size() : 0;
    hostModuleStates.clear();
    hostModuleStates.resize(count);
    hostModuleInstallOrder.clear();
    hostModuleDeferred.assign(count, false);
    deferredInstallFailures.assign(count, std::string());
    // A module waits for its first use only when it names its globals and no module installed at
    // creation depends on it; dependencies come first in the plan, so one backward pass settles it.
    if (!hostModulesAtCreation) {
        std::vector<bool> neededAtCreation(count, false);
        // Counting down with i-- > 0 visits count - 1 to 0 without wrapping the unsigned index.
        // Take the plan core, ui, app, where app names no globals and needs ui, and the other two
        // name some. App installs now and marks ui, so ui installs now as well; core still waits
        // unless ui or app needs it.
        for (std::size_t i = count; i-- > 0;) {
            const RegisteredHostModule& module = hostModulePlan->modules[i];
            hostModuleDeferred[i] = !neededAtCreation[i] && !module.module->deferredGlobals().empty();
            // A deferred module does not mark its dependencies: they may wait too, and
            // installDeferredHostModule installs them ahead of it.
            if (hostModuleDeferred[i]) {
                continue;
            }
            for (const std::string& dependency : module.dependencies) {
                neededAtCreation[hostModulePlan->indexByName.at(dependency)] = true;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The reference points into the plan, which neither teardownHostModules nor close
        // releases, so module.name can still be read for the diagnostic after both have run.
        const RegisteredHostModule& module = hostModulePlan->modules[i];
        std::string failure;
        try {
            if (hostModuleDeferred[i]) {
                for (const std::string_view global : module.module->deferredGlobals()) {
                    // The callback runs long after this loop, so it owns a copy of the name. It
                    // installs the module, then hands over the value that keepDeferredGlobal put
                    // aside during that install; a global the module never supplied reads as
                    // undefined.
                    engine->defineLazyGlobal(global, [this, i, name = std::string(global)] {
                        installDeferredHostModule(i);
                        const auto found = deferredGlobalValues.find(name);
                        if (found == deferredGlobalValues.end()) {
                            return facebook::jsi::Value();
                        }
                        // The value is moved out before the erase, which destroys the map entry
                        // that found points to.
                        facebook::jsi::Value value = std::move(found->second);
                        deferredGlobalValues.erase(found);
                        return value;
                    });
                }
                continue;
            }
            installHostModule(i);
            continue;
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "non-standard exception";
        }

        // This runs inside the constructor of Realm, so ~Realm will not follow a throw, and
        // ~RealmState only closes. The modules installed so far must therefore be torn down here,
        // and before close() shuts the engine they may still use.
        collectedNativeObjects->close();
        teardownHostModules();
        close();

        Diagnostic diagnostic = installationFailure(module.name, failure);
        emit(diagnostic);
        throw JsException(std::move(diagnostic));
    }
}

void RealmState::installDeferredHostModule(std::size_t index) {
    if (index >= hostModuleDeferred.size() || hostModuleStates[index]) {
        return;
    }
    const RegisteredHostModule& module = hostModulePlan->modules[index];
    // A failed install is not tried again. Each later use throws the stored message, and no second
    // diagnostic is emitted.
    if (!deferredInstallFailures[index].empty()) {
        throw std::runtime_error(deferredInstallFailures[index]);
    }
    if (!hostModuleDeferred[index] || installingDeferredModule == index) {
        // Torn down, or a read of one of its globals while it installs (answered by what is kept).
        return;
    }
    // A dependency installed at creation already has its state and returns at once. If one fails,
    // its exception leaves from here before this module is marked as installing, so no failure is
    // recorded for this module itself.
    for (const std::string& dependency : module.dependencies) {
        installDeferredHostModule(hostModulePlan->indexByName.at(dependency));
    }
    // Installs can nest when one module's install reaches another that still waits. Putting the
    // outer index back afterwards, on failure too, lets keepDeferredGlobal go on matching the
    // outer module's globals.
    const std::optional<std::size_t> outer = installingDeferredModule;
    installingDeferredModule = index;
    std::string failure;
    try {
        installHostModule(index);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "non-standard exception";
    }
    installingDeferredModule = outer;
    if (!failure.empty()) {
        const Diagnostic diagnostic = installationFailure(module.name, failure);
        // The full message is stored rather than the bare cause. It is never empty, so the
        // emptiness test above can tell a failed module from one not tried yet.
        deferredInstallFailures[index] = diagnostic.message;
        emit(diagnostic);
        throw std::runtime_error(deferredInstallFailures[index]);
    }
    // The observer hears of deferred installs only; installHostModules calls installHostModule
    // directly and skips it.
    if (hostModuleInstallObserver) {
        hostModuleInstallObserver(module.name);
    }
}

// True means the value was moved into deferredGlobalValues for the lazy global's callback to
// collect; false leaves it untouched for the caller. Only names listed by the module now
// installing are taken, and a second value for the same name replaces the first.
bool RealmState::keepDeferredGlobal(std::string_view global, facebook::jsi::Value& value) {
    if (!installingDeferredModule) {
        return false;
    }
    for (const std::string_view name : hostModulePlan->modules[*installingDeferredModule].module->deferredGlobals()) {
        if (name == global) {
            deferredGlobalValues.insert_or_assign(std::string(global), std::move(value));
            return true;
        }
    }
    return false;
}

void RealmState::teardownHostModules() noexcept {
    // No recovery script may run while modules go away.
    clearRejectionNotifier();
    watchdogRecoveryStep.reset();
    watchdogRecoveryFinish.reset();
    watchdogRecoveryPending = false;
    hostModuleInstallObserver = nullptr;
    // Nothing installs any more: a lazy global read from now on gives undefined.
    std::fill(hostModuleDeferred.begin(), hostModuleDeferred.end(), false);
    // Modules go in reverse of the order they were really installed, which can differ from the
    // plan. If 0 and 2 were installed at creation and 1 on first use, the list is 0, 2, 1 and
    // teardown runs 1, 2, 0.
    while (!hostModuleInstallOrder.empty()) {
        const std::size_t i = hostModuleInstallOrder.back();
        hostModuleInstallOrder.pop_back();
        --installedHostModules;
        std::unique_ptr<HostModuleState>& state = hostModuleStates[i];
        if (state) {
            // The state stays in its slot during the call, and so do the states of modules
            // installed earlier, so a module can still look up its dependencies while it is torn
            // down.
            hostModulePlan->modules[i].module->teardown(realm, *state);
            state.reset();
        }
    }
    hostModuleStates.clear();
    deferredGlobalValues.clear();
}

// The name is looked up once and the slot then carries the index. Asking for a slot does not
// install a waiting module; an unknown name throws, also when the realm has no plan.
HostModuleStateSlot RealmState::hostModuleStateSlot(std::string_view moduleName) const {
    if (hostModulePlan) {
        const auto found = hostModulePlan->indexByName.find(std::string(moduleName));
        if (found != hostModulePlan->indexByName.end()) {
            return HostModuleStateSlot(hostModulePlan, realmGeneration, found->second);
        }
    }
    throw std::invalid_argument("Host module " + inQuotes(moduleName) + " is not registered");
}

const HostModuleState& RealmState::hostModuleState(const HostModuleStateSlot& slot) const {
    const std::shared_ptr<const HostModulePlan> plan = slot.plan().lock();
    // Realms of one runtime share the same plan, so the plan test alone cannot tell them apart;
    // the generation does that. The index is compared with the state table, which is empty once
    // teardown has ended.
    if (!plan || plan != hostModulePlan || slot.generation() != realmGeneration ||
        slot.index() >= hostModuleStates.size()) {
        throw std::logic_error("Host module state slot belongs to another realm generation");
    }
    // A native caller reaching a module that waits for its first use installs it.
    const_cast<RealmState&>(*this).installDeferredHostModule(static_cast<std::size_t>(slot.index()));
    const std::unique_ptr<HostModuleState>& state = hostModuleStates[static_cast<std::size_t>(slot.index())];
    // The slot can still be empty here, for instance when a module asks for its own state while
    // its install is running: the call above then returns without installing.
    if (!state || state->generation() != realmGeneration) {
        throw std::logic_error("Host module state is not installed for this realm generation");
    }
    return *state;
}

// The const overload does the checks and any deferred install. Casting const away is allowed
// because the state object is owned through a pointer to non-const.
HostModuleState& RealmState::hostModuleState(const HostModuleStateSlot& slot) {
    return const_cast<HostModuleState&>(std::as_const(*this).hostModuleState(slot));
}

} // namespace detail

void JsRuntime::registerHostModule(std::shared_ptr<const HostModule> module) {
    state().registerHostModule(std::move(module));
}

HostModuleStateSlot Realm::hostModuleStateSlot(std::string_view moduleName) const {
    requireOwnerThread();
    return state_->hostModuleStateSlot(moduleName);
}

HostModuleState& Realm::hostModuleState(const HostModuleStateSlot& slot) {
    requireOwnerThread();
    return state_->hostModuleState(slot);
}

const HostModuleState& Realm::hostModuleState(const HostModuleStateSlot& slot) const {
    requireOwnerThread();
    return state_->hostModuleState(slot);
}

// Unlike hostModuleState, this installs nothing and answers a foreign or outdated slot with false
// instead of throwing.
bool Realm::hostModuleInstalled(const HostModuleStateSlot& slot) const {
    requireOwnerThread();
    const detail::RealmState& state = *state_;
    const std::shared_ptr<const detail::HostModulePlan> plan = slot.plan().lock();
    return plan && plan == state.hostModulePlan && slot.generation() == state.realmGeneration &&
           slot.index() < state.hostModuleStates.size() &&
           state.hostModuleStates[static_cast<std::size_t>(slot.index())] != nullptr;
}

void Realm::installDeferredHostModules() {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // The deferred flag stays set after an install, so modules already installed, perhaps as a
    // dependency of an earlier one, are passed again and return early. The first failure leaves
    // the loop, and later modules keep waiting.
    for (std::size_t i = 0; i < state.hostModuleDeferred.size(); ++i) {
        if (state.hostModuleDeferred[i]) {
            state.installDeferredHostModule(i);
        }
    }
}

// Replaces any earlier observer; an empty function turns the notice off. Teardown clears it.
void Realm::setHostModuleInstallObserver(std::function<void(std::string_view moduleName)> observer) {
    requireOwnerThread();
    state_->hostModuleInstallObserver = std::move(observer);
}

} // namespace tovarin::js_runtime
