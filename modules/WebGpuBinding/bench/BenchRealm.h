#pragma once

// A realm of the runtime with `navigator.gpu` installed over one GPU host, as the WebGPU benchmarks
// run their scripts, and a promise of theirs run to its settlement a frame of the runtime per turn.

#include "rhi/GpuHost.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace tovarin::webgpu::bench {

struct BenchRealm {
    // Evaluates the benchmark script `file` in a new realm of `runtime` named `options.name`.
    BenchRealm(rhi::GpuHost& host, js_runtime::JsRuntime& runtime, const js_runtime::RealmOptions& options,
               const std::string& file)
        : realm(runtime.createRealm(options)), session(GuestGpuSession::create(host, *realm, {})),
          binding(std::make_unique<WebGpuBinding>(*realm, session, WebGpuBindingOptions{true, true})) {
        const js_runtime::ValueHandle navigator = realm->createObject();
        realm->setGlobal("navigator", navigator);
        (void)binding->install(navigator);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        realm->evaluate(text.str(), options.name + ".js");
    }

    // `expression` (a promise) settled: its value as text ("failed: …" for a rejection), or nothing
    // once `limit` has passed. `gameFrame` also opens each frame's GPU timestamps, as a game's does.
    std::optional<std::string> settle(const std::string& expression, std::chrono::steady_clock::duration limit,
                                      bool gameFrame = false) {
        realm->evaluate("globalThis.__done = undefined; Promise.resolve(" + expression +
                            ").then(function (v) { globalThis.__done = String(v); }, function (e) { "
                            "globalThis.__done = 'failed: ' + e; });",
                        "bench:settle");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (realm->kind(realm->global("__done")) == js_runtime::ValueKind::Undefined) {
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            binding->endFrame();
            session->processEvents();
            if (gameFrame) {
                session->writeFrameGpuTimestampBegin();
            }
            (void)realm->drainMailbox();
            realm->drainMicrotasks();
        }
        return realm->toString(realm->global("__done"));
    }

    // Declared in the order they are made; the binding and the session end before the realm.
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<GuestGpuSession> session;
    std::unique_ptr<WebGpuBinding> binding;
};

} // namespace tovarin::webgpu::bench
