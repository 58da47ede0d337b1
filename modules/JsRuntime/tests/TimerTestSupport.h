#pragma once

// A realm on a clock the test moves by hand, with `advanceClock(ms)` in script, so that timer and
// frame order can be checked pump by pump without waiting.

#include "LoopTestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace tovarin::js_runtime::test {

class ManualClock {
public:
    ManualClock() : base_(std::chrono::steady_clock::now()), offset_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

    std::function<std::chrono::steady_clock::time_point()> function() const {
        return [base = base_, offset = offset_] { return base + std::chrono::nanoseconds(offset->load()); };
    }
    void advance(std::chrono::nanoseconds by) const { offset_->fetch_add(by.count()); }
    void advanceMs(double ms) const { advance(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1'000'000.0))); }

private:
    std::chrono::steady_clock::time_point base_;
    std::shared_ptr<std::atomic<std::int64_t>> offset_;
};

inline RealmOptions manualClockOptions(const ManualClock& clock, bool animationFrames = true) {
    RealmOptions options;
    options.clock = clock.function();
    options.animationFrames = animationFrames;
    return options;
}

// Installs `advanceClock(ms)` and an empty `log` array.
inline void installClockHooks(Realm& realm, const ManualClock& clock) {
    jsi::Runtime& rt = realm.rawJsiRuntime();
    rt.global().setProperty(
        rt, "advanceClock",
        jsi::Function::createFromHostFunction(rt, jsi::PropNameID::forAscii(rt, "advanceClock"), 1,
                                              [clock](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, size_t) {
                                                  clock.advanceMs(args[0].getNumber());
                                                  return jsi::Value::undefined();
                                              }));
    rawEval(realm, "globalThis.log = []");
}

// A realm of `runtime` on `clock` with the clock hooks installed; `options` are made from
// manualClockOptions(clock).
inline std::unique_ptr<Realm> clockRealm(LoopTestRuntime& runtime, const ManualClock& clock, RealmOptions options) {
    auto realm = runtime.realm(std::move(options));
    installClockHooks(*realm, clock);
    return realm;
}

inline std::unique_ptr<Realm> clockRealm(LoopTestRuntime& runtime, const ManualClock& clock) {
    return clockRealm(runtime, clock, manualClockOptions(clock));
}

// What `expression` throws, as "<class>: <message>", or "no error".
inline std::string scriptFailure(Realm& realm, const std::string& expression) {
    jsi::Runtime& rt = realm.rawJsiRuntime();
    return rawEval(realm, "(() => { try { " + expression + "; return 'no error'; } catch (e) { return e.constructor.name + ': ' + e.message; } })()")
        .getString(rt)
        .utf8(rt);
}

} // namespace tovarin::js_runtime::test
