/*
 * Builds a runtime with the events module and an audio module whose contexts render through
 * FastBackend, then evaluates the harness script in the new realm. The binding lives in the
 * realm's state slot for "web-audio", where binding() looks it up. Two threads take part:
 * FastBackend calls the render callback on its own thread, while run() polls for the outcome,
 * publishes ended events and pumps frames on the caller's. eval() evaluates once and pumps no
 * frame, so asynchronous work belongs in run().
 */
#include "AudioTestRealm.h"

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovarin::web_audio::testing {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {
const std::string kDir = TOVARIN_WEB_AUDIO_TEST_DIR;


// Renders on a thread of its own, several times faster than real time, so sources end quickly; at
// the requested rate, as the device back end runs.
class FastBackend final : public audio::web::AudioWebBackend {
public:
    explicit FastBackend(double rate) : rate_(rate) {}
    ~FastBackend() override { stop(); }
    [[nodiscard]] std::uint32_t channels() const override { return 2; }
    [[nodiscard]] double sampleRate() const override { return rate_; }
    [[nodiscard]] bool pullDriven() const override { return false; }
    // Its callback's 256 frames, and a sound system that holds 1,000 more.
    [[nodiscard]] double baseLatency() const override { return 256.0 / rate_; }
    [[nodiscard]] double outputLatency() const override { return 1256.0 / rate_; }
    os::Expected<void, std::string> start(audio::web::RenderCallback callback, void* user) override {
        // Assigning to a std::thread that is still joinable ends the process, so a running thread
        // is joined first.
        stop();
        // Set before the thread starts, since the loop would otherwise see false and return
        // without rendering.
        running_ = true;
        thread_ = std::thread([this, callback, user] {
            std::vector<float> block(256 * 2);
            while (running_.load(std::memory_order_acquire)) {
                callback(user, block.data(), 256);
                // At 48,000 Hz a block is 256 / 48000 = 5.3 ms of sound, for a pause of at least
                // 0.1 ms.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        return {};
    }
    // Joins, so the callback is not running once this returns. Without a thread to join it only
    // clears the flag, so repeated calls do no harm. The callback must not call it: a thread
    // cannot join itself.
    void stop() noexcept override {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    double rate_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class BindingState final : public js_runtime::HostModuleState {
public:
    std::unique_ptr<WebAudioBinding> binding;
};

class TestAudioModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "web-audio"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override {
        // Static, because the returned span points into the array and outlives the call.
        static constexpr std::array<std::string_view, 1> deps{"web-events"};
        return deps;
    }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override {
        WebAudioSessionOptions options;
        options.backendFactory = [](const WebAudioContextOptions& o) {
            return std::make_unique<FastBackend>(o.sampleRate.value_or(48000.0));
        };
        options.core.limiterEnabled = true;
        auto state = std::make_unique<BindingState>();
        state->binding = std::make_unique<WebAudioBinding>(realm, std::move(options));
        // Reads the events module's internals from the realm, which is why web-events is a
        // dependency.
        state->binding->install(realm, web_events::webEventsInternals(realm));
        return state;
    }
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override {
        auto& s = static_cast<BindingState&>(state);
        if (s.binding) {
            s.binding->close(&realm);
            s.binding.reset();
        }
    }
};

} // namespace

// Gives an empty string when the file cannot be opened.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

AudioRealm::AudioRealm() {
    js_runtime::JsRuntimeOptions options;
    // The sink holds its own shared_ptr, so the records live for as long as it may be called. Code
    // that reads them has to take the same mutex.
    options.diagnosticSink = [d = diagnostics](const js_runtime::Diagnostic& diagnostic) {
        const std::lock_guard lock(d->mutex);
        d->records.push_back(diagnostic);
    };
    runtime = std::make_unique<js_runtime::JsRuntime>(std::move(options));
    runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::None));
    runtime->registerHostModule(std::make_shared<TestAudioModule>());
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "web-audio-test";
    realm = runtime->createRealm(std::move(realmOptions));
    (void)realm->evaluate(readFile(kDir + "/cases/harness.js"), "harness.js");
    // The realm's audio budget in use, for tests that watch it.
    realm->setGlobal("__audioBudgetUsed",
                     realm->createFunction("__audioBudgetUsed", 0, [this](const js_runtime::CallFrame&) -> NativeValue {
                         // Reached through the captured this, so the AudioRealm must stay at its
                         // address while scripts can call the function.
                         const audio::web::AudioWebCore* core = binding().core();
                         return core != nullptr ? static_cast<double>(core->budget()->used()) : 0.0;
                     }));
}

WebAudioBinding& AudioRealm::binding() {
    return *realm->hostModuleState<BindingState>(realm->hostModuleStateSlot("web-audio")).binding;
}

std::string AudioRealm::eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }

std::string AudioRealm::run(std::string_view body, int timeoutSeconds) {
    // Undefined means still pending, so the outcome of an earlier run must be cleared first.
    realm->setGlobal("__caseOutcome", NativeValue());
    // The line break after the body keeps a line comment at its end from swallowing the closing
    // brace.
    const ValueHandle fn = realm->evaluate("(async function () {\n" + std::string(body) + "\n})", "case.js");
    const std::array<NativeValue, 1> arguments{NativeValue(fn)};
    const ValueHandle promise = realm->call(realm->global("__runCase"), arguments);
    // There is no rejection handler: if the promise rejects, the outcome stays undefined and the
    // loop runs to its deadline.
    const ValueHandle store =
        realm->evaluate("(function (p) { p.then((v) => { globalThis.__caseOutcome = v; }); })", "store.js");
    const std::array<NativeValue, 1> promiseArgument{NativeValue(promise)};
    realm->callDiscardingResult(store, promiseArgument);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const ValueHandle value = realm->global("__caseOutcome");
        if (realm->kind(value) != ValueKind::Undefined) {
            return realm->toString(value);
        }
        binding().publishEndedEvents(*realm);
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not JSON, so callers that parse the outcome get an exception.
    return "<timed out>";
}

} // namespace tovarin::web_audio::testing
