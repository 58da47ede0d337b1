/*
 * Connects a RealmInputControl to recording script functions, so input tests can check what is
 * dispatched without a DOM. Opening creates a realm, evaluates the script and stores its hooks in
 * a fresh control; targets are then tied to that control and the realm's generation. Reading the
 * log drains the mailbox first, so queued dispatches are included. Diagnostics from the runtime
 * and the control meet in one list guarded by a mutex.
 */
#pragma once

// A real realm with a recording DOM script: each dispatch hook appends its name and arguments
// (targets by their `id`) to `log`, so tests read back exactly what the script received.

#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovarin::dom_core::test {

// `targets` starts with null so that an index equals the id of its object. Arrays are copied when
// logged, so later changes to them do not alter the log. The pointer hook also returns
// `pointerUpAnswer`, which a test can set to choose the script's answer.
inline constexpr const char* kRecordingScript = R"(
globalThis.log = [];
globalThis.pointerUpAnswer = undefined;
const plain = (value) => (value && typeof value === 'object' && 'id' in value) ? 't' + value.id
                        : Array.isArray(value) ? value.slice() : value;
const recorder = (name) => function (...args) { log.push([name, ...args.map(plain)]); };
globalThis.hooks = {
  dispatchMouse: recorder('mouse'), dispatchWheel: recorder('wheel'), dispatchKeyboard: recorder('key'),
  dispatchTextCharacter: recorder('char'), dispatchTextComposition: recorder('composition'),
  dispatchEditingCommand: recorder('edit'), dispatchFocus: recorder('focus'),
  dispatchWindowPointerLeft: recorder('left'), applyGamepad: recorder('gamepad'),
  dispatchPointer: function (...args) { log.push(['pointer', ...args.map(plain)]); return pointerUpAnswer; },
};
globalThis.targets = [null, { id: 1 }, { id: 2 }];
)";

class InputRealm {
public:
    InputRealm()
        : runtime_(js_runtime::JsRuntimeOptions{[this](const js_runtime::Diagnostic& d) { keep(d); }, std::nullopt}) {
        open();
    }
    // Queued tasks may still report while the realm goes: the sink's storage must outlive it.
    ~InputRealm() {
        // `realm` and `control` are declared first and would otherwise be destroyed last, after
        // the mutex and list that keep() uses.
        realm.reset();
        control.reset();
    }

    // A second call replaces realm and control; targets made earlier still refer to the previous
    // control and generation.
    void open() {
        js_runtime::RealmOptions options;
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime_.createRealm(std::move(options));
        realm->evaluate(kRecordingScript, "recording.js");
        auto fresh = std::make_shared<detail::RealmInputControl>();
        {
            std::lock_guard lock(fresh->mutex);
            fresh->openInput(realm.get(), "input-test", realm->generation(), realm->completionPort(),
                             [this](const js_runtime::Diagnostic& d) { keep(d); });
            fresh->dispatchMouse = hook("dispatchMouse");
            fresh->dispatchPointer = hook("dispatchPointer");
            fresh->dispatchWheel = hook("dispatchWheel");
            fresh->dispatchKeyboard = hook("dispatchKeyboard");
            fresh->dispatchTextCharacter = hook("dispatchTextCharacter");
            fresh->dispatchTextComposition = hook("dispatchTextComposition");
            fresh->dispatchEditingCommand = hook("dispatchEditingCommand");
            fresh->dispatchFocus = hook("dispatchFocus");
            fresh->dispatchWindowPointerLeft = hook("dispatchWindowPointerLeft");
            fresh->applyGamepad = hook("applyGamepad");
        }
        // Published once every hook is set, so `control` does not point to a half-filled object.
        control = std::move(fresh);
    }

    // The id serves as both identity and index into `targets`: 1 and 2 name objects, 0 gives null.
    ExplicitInputTarget target(int id) {
        return ExplicitInputTarget(control, realm->generation(), static_cast<std::uint64_t>(id),
                                   realm->evaluate("targets[" + std::to_string(id) + "]", "target.js"));
    }

    std::string log() {
        realm->drainMailbox();
        return realm->string(realm->evaluate("JSON.stringify(log.splice(0))", "log.js"));
    }

    // Returns what was gathered since the last call and leaves the list empty.
    std::vector<js_runtime::Diagnostic> diagnostics() {
        std::lock_guard lock(mutex_);
        return std::exchange(diagnostics_, {});
    }

    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<detail::RealmInputControl> control;

private:
    // A misspelt name evaluates to undefined and does not throw here.
    js_runtime::ValueHandle hook(const std::string& name) {
        return realm->evaluate("hooks." + name, "hook.js");
    }
    void keep(const js_runtime::Diagnostic& d) {
        std::lock_guard lock(mutex_);
        diagnostics_.push_back(d);
    }

    // The mutex and list come before the runtime, so they are built before its sink can be called
    // and outlive it.
    std::mutex mutex_;
    std::vector<js_runtime::Diagnostic> diagnostics_;
    js_runtime::JsRuntime runtime_;
};

inline os::NativeInputIdentity identity(double timestamp = 5) {
    os::NativeInputIdentity id;
    id.window = 7;
    id.source = 1;
    id.timestamp = timestamp;
    return id;
}

} // namespace tovarin::dom_core::test
