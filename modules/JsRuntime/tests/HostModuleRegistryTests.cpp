// Host modules: registration refusals, resolution into a dependency order (cycles and missing
// dependencies refused at every realm creation), installation into every realm with per-realm
// states found through slots, reverse-order teardown, and a failed installation destroying the
// realm build with a "host-module-installation" diagnostic.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/HostModule.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

// What the test modules did, in order: "install:<name>" and "teardown:<name>".
struct Journal {
    // Plain strings in one list keep the order across all modules that share the journal, for
    // installs and teardowns together.
    std::vector<std::string> entries;
    // Returns the module names of the entries that start with the prefix, in their original order:
    // from "install:A" and "teardown:A", the prefix "install:" yields just "A".
    std::vector<std::string> only(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& entry : entries) {
            if (entry.starts_with(prefix)) {
                out.push_back(entry.substr(prefix.size()));
            }
        }
        return out;
    }
};

// The state that the test modules hand to their realm; a count of its own in each realm is what
// shows that states are not shared.
struct CounterState : HostModuleState {
    int calls = 0;
};
// No module installs this type, so asking for it through a valid slot must fail the type check.
struct OtherState : HostModuleState {};

// How an installation ends: normally, or in one of the three ways the registry has to turn into a
// failed realm build.
enum class Failure { None, Throws, ReturnsNull, ThrowsNonStandard };

// Installs a global `<name>Count()` that counts its calls in the module's per-realm state, found
// through a slot taken at install time. Teardown checks that the states of the modules it depends
// on still exist.
class TestModule final : public HostModule {
public:
    // The journal is borrowed and must outlive every realm that has this module installed, because
    // teardown still writes to it.
    TestModule(std::string name, std::vector<std::string> dependencies, Journal* journal,
               Failure failure = Failure::None)
        : name_(std::move(name)), dependencyNames_(std::move(dependencies)), journal_(journal), failure_(failure) {
        // The views point into the strings owned by `dependencyNames_`, so they are made in the
        // body, after those strings have reached their final place. Copying a module would leave
        // the copy's views pointing into the original.
        for (const std::string& dependency : dependencyNames_) {
            dependencies_.emplace_back(dependency);
        }
    }

    std::string_view name() const override { return name_; }
    std::span<const std::string_view> dependencies() const override { return dependencies_; }

    std::unique_ptr<HostModuleState> install(Realm& realm) const override {
        // Recorded before anything can fail, so a failed installation shows up in the journal too.
        journal_->entries.push_back("install:" + name_);
        const HostModuleStateSlot slot = realm.hostModuleStateSlot(name_);
        // The slot can be taken already, but the state behind it exists only once this function
        // has returned it. The message of the refused lookup is kept for a test to check.
        ownLookupDuringInstall = thrownMessage([&] { (void)realm.hostModuleState(slot); });
        switch (failure_) {
        case Failure::Throws:
            throw std::runtime_error("device missing");
        case Failure::ReturnsNull:
            return nullptr;
        case Failure::ThrowsNonStandard:
            throw 42;
        case Failure::None:
            break;
        }
        // The function captures the slot, not the state, and looks the state up on each call. It
        // cannot capture the state, which is created by the return statement below, after the
        // function exists.
        const ValueHandle counter = realm.createFunction(name_ + "Count", 0, [&realm, slot](const CallFrame&) {
            // Increments before returning, so the first call gives 1.
            return NativeValue(++realm.hostModuleState<CounterState>(slot).calls);
        });
        v8_engine::V8JsiRuntime& rt = engineOf(realm);
        // The handle is turned into an engine value to set it on the global object, where scripts
        // can find it by name.
        rt.global().setProperty(rt, (name_ + "Count").c_str(), jsi::Value(rt, realm.state().value(counter)));
        return std::make_unique<CounterState>();
    }

    void teardown(Realm& realm, HostModuleState& state) const override {
        journal_->entries.push_back("teardown:" + name_);
        // The realm has stamped its generation on the state, and the two must still agree at
        // teardown.
        EXPECT_EQ(state.generation(), realm.generation());
        for (const std::string& dependency : dependencyNames_) {
            // The lookup throws if a dependency's state is already gone, so this fails as soon as
            // a module is torn down after something it depends on.
            EXPECT_NO_THROW((void)realm.hostModuleState(realm.hostModuleStateSlot(dependency))) << dependency;
        }
    }

    // Mutable because install is const. One module object serves several realms, so this holds the
    // result of the latest installation.
    mutable std::string ownLookupDuringInstall;

private:
    std::string name_;
    std::vector<std::string> dependencyNames_;
    std::vector<std::string_view> dependencies_;
    Journal* journal_;
    Failure failure_;
};

class HostModules : public ::testing::Test {
protected:
    // Returns the module as well as registering it, so a test can read what it recorded during
    // installation.
    std::shared_ptr<TestModule> add(std::string name, std::vector<std::string> dependencies = {},
                                    Failure failure = Failure::None) {
        auto module = std::make_shared<TestModule>(std::move(name), std::move(dependencies), &journal, failure);
        runtime.registerHostModule(module);
        return module;
    }

    // Declared before the runtime and so destroyed after it, since the registered modules hold a
    // pointer to it.
    Journal journal;
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
};

struct OrderCase {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> registrations;
    std::vector<std::string> order;
};

TEST_F(HostModules, ModulesInstallAfterTheirDependenciesAndTearDownInReverse) {
    // The orders follow from going through the modules as registered and placing each one's
    // dependencies before it. In the first case A pulls in C, so C and A come first, then B, and C
    // is not placed a second time.
    const std::vector<OrderCase> cases{
        {"dependency registered later", {{"A", {"C"}}, {"B", {}}, {"C", {}}}, {"C", "A", "B"}},
        {"no dependencies", {{"X", {}}, {"Y", {}}, {"Z", {}}}, {"X", "Y", "Z"}},
        {"the game modules",
         {{"dom-core", {"web-events"}}, {"webgl", {"dom-core"}}, {"web-events", {}}},
         {"web-events", "dom-core", "webgl"}},
        {"shared dependency",
         {{"packaged-fetch", {"dom-core", "web-events", "web-streams"}},
          {"dom-core", {"web-events"}},
          {"web-streams", {"web-events"}},
          {"web-events", {}}},
         {"web-events", "dom-core", "web-streams", "packaged-fetch"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new journal and runtime for each case keep the modules of one case out of the next;
        // the registry cannot be reused after a realm was made.
        Journal seen;
        JsRuntime fresh = makeRuntime();
        for (const auto& [name, dependencies] : c.registrations) {
            fresh.registerHostModule(std::make_shared<TestModule>(name, dependencies, &seen));
        }
        auto realm = fresh.createRealm(realmOptions());
        EXPECT_EQ(seen.only("install:"), c.order);
        // Destroying the realm is what runs the teardowns, so it must happen before they are
        // compared.
        realm.reset();
        std::vector<std::string> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(seen.only("teardown:"), reversed);
    }
}

TEST_F(HostModules, EveryRealmHasItsOwnStateFoundThroughItsOwnSlot) {
    const auto counter = add("counter");
    add("other");
    // Both realms install the same module object, so separate counts can come only from separate
    // states.
    auto first = runtime.createRealm(realmOptions("first"));
    auto second = runtime.createRealm(realmOptions("second"));
    EXPECT_EQ(counter->ownLookupDuringInstall, "Host module state is not installed for this realm generation");

    // Three calls in the first realm and one in the second give 3 and 1; a shared state would give
    // 4 for the second.
    EXPECT_EQ(evalText(*first, "counterCount(); counterCount(); counterCount()"), "3");
    EXPECT_EQ(evalText(*second, "counterCount()"), "1");
    const HostModuleStateSlot firstSlot = first->hostModuleStateSlot("counter");
    EXPECT_EQ(firstSlot.generation(), first->generation());
    EXPECT_EQ(first->hostModuleState<CounterState>(firstSlot).calls, 3);
    EXPECT_EQ(first->hostModuleState(firstSlot).generation(), first->generation());
    EXPECT_EQ(second->hostModuleState<CounterState>(second->hostModuleStateSlot("counter")).calls, 1);

    // A slot works only for its own realm generation, even within one runtime.
    EXPECT_EQ(thrownMessage([&] { (void)second->hostModuleState(firstSlot); }),
              "Host module state slot belongs to another realm generation");
    // A different runtime numbers its realms independently, so its first realm gets the same
    // generation number as `first`. The slot must be refused even so, which means the number alone
    // cannot identify its realm.
    JsRuntime elsewhere = makeRuntime();
    elsewhere.registerHostModule(std::make_shared<TestModule>("counter", std::vector<std::string>{}, &journal));
    auto foreign = elsewhere.createRealm(realmOptions());
    EXPECT_EQ(foreign->generation(), first->generation());
    EXPECT_EQ(thrownMessage([&] { (void)foreign->hostModuleState(firstSlot); }),
              "Host module state slot belongs to another realm generation");
    // This slot is put together by hand with the right generation number but nothing in its first
    // part, and it is refused with the same message.
    const HostModuleStateSlot outOfRange({}, first->generation(), 0);
    EXPECT_EQ(thrownMessage([&] { (void)first->hostModuleState(outOfRange); }),
              "Host module state slot belongs to another realm generation");

    EXPECT_EQ(thrownMessage([&] { (void)first->hostModuleStateSlot("absent"); }),
              "Host module 'absent' is not registered");
    EXPECT_THROW((void)first->hostModuleStateSlot("absent"), std::invalid_argument);
    // The slot itself is valid here; it is the requested type that does not fit the installed
    // CounterState.
    EXPECT_EQ(thrownMessage([&] { (void)first->hostModuleState<OtherState>(firstSlot); }),
              "Host module state type does not match registration");

    std::string fromOtherThread;
    // The exception is caught and turned into text inside the thread, since one leaving the thread
    // function would end the process. Joining at once makes the string readable here without a
    // lock.
    std::thread([&] { fromOtherThread = thrownMessage([&] { (void)first->hostModuleStateSlot("counter"); }); }).join();
    EXPECT_EQ(fromOtherThread, "Realm accessed from a non-owner thread");
    std::thread([&] { fromOtherThread = thrownMessage([&] { (void)first->hostModuleState(firstSlot); }); }).join();
    EXPECT_EQ(fromOtherThread, "Realm accessed from a non-owner thread");
}

struct RegistrationCase {
    const char* what;
    std::shared_ptr<const HostModule> module;
    const char* message;
};

TEST_F(HostModules, InvalidRegistrationsAreRefusedAndLeaveTheRegistryUnchanged) {
    // Gives the cases a name to collide with and a valid dependency to list next to the faulty
    // ones.
    add("taken");
    const auto module = [&](std::string name, std::vector<std::string> dependencies) {
        return std::make_shared<TestModule>(std::move(name), std::move(dependencies), &journal);
    };
    // The repeated dependency 'x' is not registered at all, yet the refusal is about the
    // repetition: registration checks a module's own declaration and leaves missing modules to
    // realm creation.
    const std::vector<RegistrationCase> cases{
        {"null", nullptr, "Host module is required"},
        {"empty name", module("", {}), "Host module name is empty"},
        {"taken name", module("taken", {}), "Host module 'taken' is already registered"},
        {"empty dependency", module("m", {"taken", ""}), "Host module 'm' has an empty dependency"},
        {"self dependency", module("m", {"m"}), "Host module 'm' depends on itself"},
        {"repeated dependency", module("m", {"x", "taken", "x"}),
         "Host module 'm' declares dependency 'x' more than once"},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(runtime.registerHostModule(c.module), std::invalid_argument);
        // Registering the same module again must give the same message. Had the first attempt
        // stored 'm', the second would complain about a taken name instead.
        EXPECT_EQ(thrownMessage([&] { runtime.registerHostModule(c.module); }), c.message);
    }
    auto realm = runtime.createRealm(realmOptions());
    // One installation, although six other registrations were tried twice each.
    EXPECT_EQ(journal.only("install:"), (std::vector<std::string>{"taken"}));

    // The first createRealm froze the registry for good.
    EXPECT_THROW(add("late"), std::logic_error);
    EXPECT_EQ(thrownMessage([&] { add("late"); }), "Host modules are frozen after realm creation begins");

    JsRuntime movedFrom = makeRuntime();
    JsRuntime target = std::move(movedFrom);
    // The registry has moved to `target`, and the emptied object must answer with an exception
    // rather than fail in an undefined way.
    EXPECT_EQ(thrownMessage([&] { movedFrom.registerHostModule(module("m", {})); }), "JsRuntime has been moved from");
}

struct ResolutionCase {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> registrations;
    const char* message;
};

TEST_F(HostModules, CyclesAndMissingDependenciesRefuseEveryRealmOfTheRuntime) {
    // All these modules register without complaint, as the faults show only when the whole set is
    // put in order. A cycle is named after its first registered member: in the longer one 'free'
    // is not part of it, so the message names 'P', not 'Q' or 'R'.
    const std::vector<ResolutionCase> cases{
        {"two-module cycle", {{"A", {"B"}}, {"B", {"A"}}}, "Host module dependency cycle includes 'A'"},
        {"longer cycle", {{"free", {}}, {"P", {"Q"}}, {"Q", {"R"}}, {"R", {"P"}}},
         "Host module dependency cycle includes 'P'"},
        {"missing dependency", {{"ok", {}}, {"A", {"ok", "Z"}}}, "Host module 'A' depends on unregistered module 'Z'"},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Journal seen;
        JsRuntime fresh = makeRuntime();
        for (const auto& [name, dependencies] : c.registrations) {
            fresh.registerHostModule(std::make_shared<TestModule>(name, dependencies, &seen));
        }
        // Each attempt calls createRealm twice, so the runtime refuses four times in a row with
        // the same words: a failed resolution must not leave a half-made order that a later call
        // would accept.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_THROW((void)fresh.createRealm(realmOptions()), std::invalid_argument);
            EXPECT_EQ(thrownMessage([&] { (void)fresh.createRealm(realmOptions()); }), c.message);
        }
        // The freeze takes effect when creation begins, so it holds even though no realm came into
        // being, and the missing module cannot be added afterwards.
        EXPECT_EQ(thrownMessage([&] { fresh.registerHostModule(std::make_shared<TestModule>("late", std::vector<std::string>{}, &seen)); }),
                  "Host modules are frozen after realm creation begins");
        // The order is settled before the first installation, so even the modules without a fault,
        // such as 'free' and 'ok', have not been installed.
        EXPECT_TRUE(seen.entries.empty());
    }
}

struct InstallFailureCase {
    Failure failure;
    const char* text;
};

TEST_F(HostModules, AFailedInstallationTearsDownWhatWasInstalledAndReportsOnce) {
    // Each way of failing has its own text: the exception's message, a fixed text for a null
    // state, and a fixed text for a thrown value that is no std::exception.
    const std::array<InstallFailureCase, 3> cases{{
        {Failure::Throws, "device missing"},
        {Failure::ReturnsNull, "install returned no per-realm state"},
        {Failure::ThrowsNonStandard, "non-standard exception"},
    }};
    for (const InstallFailureCase& c : cases) {
        SCOPED_TRACE(c.text);
        Journal seen;
        auto records = std::make_shared<DiagnosticLog>();
        JsRuntime fresh = makeRuntime(records);
        for (const char* name : {"one", "two", "three", "four", "five"}) {
            // The third of five fails, which leaves modules on both sides: two already installed
            // and two still to come.
            const Failure failure = std::string_view(name) == "three" ? c.failure : Failure::None;
            fresh.registerHostModule(std::make_shared<TestModule>(name, std::vector<std::string>{}, &seen, failure));
        }
        const std::string message = std::string("Host module 'three' installation failed: ") + c.text;
        try {
            (void)fresh.createRealm(realmOptions("failing"));
            ADD_FAILURE() << "no exception";
        } catch (const JsException& error) {
            EXPECT_EQ(error.what(), message);
            // The exception carries the module's name separately, so a caller need not parse it
            // out of the message.
            EXPECT_EQ(error.diagnostic().moduleName, "three");
        }
        // 'three' has no teardown because it never produced a state, and 'four' and 'five' are
        // never started. The two finished modules are undone in reverse order.
        EXPECT_EQ(seen.entries, (std::vector<std::string>{"install:one", "install:two", "install:three",
                                                          "teardown:two", "teardown:one"}));
        // The same failure is both logged and thrown, but it makes a single record.
        ASSERT_EQ(records->size(), 1u);
        const Diagnostic diagnostic = records->all()[0];
        EXPECT_EQ(diagnosticPhaseName(diagnostic.phase), "host-module-installation");
        EXPECT_EQ(diagnostic.message, message);
        EXPECT_EQ(diagnostic.cause, c.text);
        EXPECT_EQ(diagnostic.moduleName, "three");
        EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::Error);
        EXPECT_EQ(diagnostic.realmName, "failing");
        // The realm build had already been given its id when the installation failed, and as the
        // first of its runtime it has the number 1.
        EXPECT_EQ(diagnostic.realmId, std::optional<std::uint64_t>(1));
    }
}

TEST_F(HostModules, RegistrationsFromManyThreadsAllReachThePlan) {
    std::vector<std::thread> threads;
    // Atomic because several threads may be refused at the same moment.
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            runtime.registerHostModule(std::make_shared<TestModule>("m" + std::to_string(i), std::vector<std::string>{}, &journal));
            // Every thread also tries a name another thread registers too: exactly one wins.
            try {
                runtime.registerHostModule(std::make_shared<TestModule>("shared", std::vector<std::string>{}, &journal));
            } catch (const std::invalid_argument&) {
                ++refused;
            }
        });
    }
    // All registrations must be over before the realm is created, because creation freezes the
    // registry and a late thread would be refused.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Eight threads try the name "shared" and one succeeds, which leaves 8 - 1 = 7 refusals.
    EXPECT_EQ(refused.load(), 7);
    auto realm = runtime.createRealm(realmOptions());
    // Eight names of their own and the one shared name make 9. The journal needs no lock, as it is
    // written during installation, on this thread.
    EXPECT_EQ(journal.only("install:").size(), 9u);
    // Each counter is called once in a new realm, so the sum is 1 + 1 + 1 = 3.
    EXPECT_EQ(evalText(*realm, "m0Count() + m7Count() + sharedCount()"), "3");
}

// Names one global, `<name>Thing`, and so waits for its first use unless a module installed at
// creation depends on it.
class FirstUseModule final : public HostModule {
public:
    // The global's name is built from the member `name_`, not from the parameter, which has been
    // moved from by then. This relies on `name_` being declared before `global_`, since members
    // are initialised in the order of their declaration.
    FirstUseModule(std::string name, std::vector<std::string> dependencies, Journal* journal)
        : name_(std::move(name)), global_(name_ + "Thing"), dependencyNames_(std::move(dependencies)),
          journal_(journal) {
        for (const std::string& dependency : dependencyNames_) {
            dependencies_.emplace_back(dependency);
        }
        globals_.emplace_back(global_);
    }
    std::string_view name() const override { return name_; }
    std::span<const std::string_view> dependencies() const override { return dependencies_; }
    // A non-empty list is what makes the module wait; TestModule does not override this function
    // and installs at creation.
    std::span<const std::string_view> deferredGlobals() const override { return globals_; }
    std::unique_ptr<HostModuleState> install(Realm& realm) const override {
        journal_->entries.push_back("install:" + name_);
        // The global holds the module's own name, so a script that reads it can tell that the
        // installation has run.
        realm.setGlobal(global_, NativeValue(name_));
        return std::make_unique<CounterState>();
    }
    void teardown(Realm&, HostModuleState&) const override { journal_->entries.push_back("teardown:" + name_); }

private:
    std::string name_;
    std::string global_;
    std::vector<std::string> dependencyNames_;
    std::vector<std::string_view> dependencies_;
    std::vector<std::string_view> globals_;
    Journal* journal_;
};

struct FirstUseCase {
    const char* what;
    // Names starting with "lazy" name a global; the others install at creation.
    std::vector<std::pair<std::string, std::vector<std::string>>> registrations;
    // The three lists are the journal's contents at successive moments: after creation, after the
    // script has run, and after the realm is gone.
    std::vector<std::string> atCreation;
    const char* firstUse; // script run after creation
    std::vector<std::string> afterFirstUse;
    std::vector<std::string> teardown;
};

TEST_F(HostModules, AModuleNamingItsGlobalsInstallsOnFirstUseAfterWhatItNeeds) {
    // Teardown reverses the real order of installation, not the order of registration: in the
    // first case 'lazy' was registered before 'after' but installed after it, so it is torn down
    // first. That script also reads the global twice, which must install the module once. A module
    // never used is neither installed nor torn down.
    const std::vector<FirstUseCase> cases{
        {"read of its global",
         {{"base", {}}, {"lazy", {"base"}}, {"after", {}}},
         {"base", "after"}, "lazyThing + typeof lazyThing", {"base", "after", "lazy"}, {"lazy", "after", "base"}},
        {"a module installed at creation depends on it",
         {{"lazy", {}}, {"user", {"lazy"}}},
         {"lazy", "user"}, "lazyThing", {"lazy", "user"}, {"user", "lazy"}},
        {"waiting dependencies install first",
         {{"lazyInner", {}}, {"lazyOuter", {"lazyInner"}}},
         {}, "lazyOuterThing", {"lazyInner", "lazyOuter"}, {"lazyOuter", "lazyInner"}},
        {"never used", {{"lazy", {}}, {"other", {}}}, {"other"}, "1", {"other"}, {"other"}},
    };
    for (const FirstUseCase& c : cases) {
        SCOPED_TRACE(c.what);
        Journal seen;
        JsRuntime fresh = makeRuntime();
        for (const auto& [name, dependencies] : c.registrations) {
            // The prefix picks the kind of module, so the case table needs no extra column for it.
            if (name.starts_with("lazy")) {
                fresh.registerHostModule(std::make_shared<FirstUseModule>(name, dependencies, &seen));
            } else {
                fresh.registerHostModule(std::make_shared<TestModule>(name, dependencies, &seen));
            }
        }
        auto realm = fresh.createRealm(realmOptions());
        // Checked before any script runs, to catch a waiting module that was installed too early.
        EXPECT_EQ(seen.only("install:"), c.atCreation);
        (void)evalText(*realm, c.firstUse);
        EXPECT_EQ(seen.only("install:"), c.afterFirstUse);
        realm.reset();
        EXPECT_EQ(seen.only("teardown:"), c.teardown);
    }
    Journal seen;
    JsRuntime fresh = makeRuntime();
    fresh.registerHostModule(std::make_shared<FirstUseModule>("lazy", std::vector<std::string>{}, &seen));
    auto realm = fresh.createRealm(realmOptions());
    EXPECT_EQ(evalText(*realm, "lazyThing"), "lazy");
    // After installation the global is an ordinary variable: script can overwrite it, and the
    // module does not put its own value back.
    EXPECT_EQ(evalText(*realm, "lazyThing = 3; lazyThing"), "3");
    // A state lookup is a first use too.
    auto other = fresh.createRealm(realmOptions());
    // Neither taking the slot nor asking whether the module is installed counts as a use, so both
    // leave it waiting.
    EXPECT_FALSE(other->hostModuleInstalled(other->hostModuleStateSlot("lazy")));
    // The lookup has to produce a state, so it installs the module first instead of refusing as it
    // would for a state that is absent.
    EXPECT_NO_THROW((void)other->hostModuleState<CounterState>(other->hostModuleStateSlot("lazy")));
    EXPECT_TRUE(other->hostModuleInstalled(other->hostModuleStateSlot("lazy")));
    // The installation started by the lookup has also set the global, just as one started by
    // script would.
    EXPECT_EQ(evalText(*other, "lazyThing"), "lazy");
}

} // namespace
} // namespace tovarin::js_runtime::test
