#pragma once

// One GPU host on the software Vulkan driver for the whole test program, and a realm per test.

#include "GuestGpuSessionImpl.h"
#include "rhi/GpuHost.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tovarin::webgpu::testing {

inline rhi::GpuHost& sharedHost() {
    static rhi::GpuHost* host = [] {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        return new rhi::GpuHost(settings); // lives to the end of the program, as in the player
    }();
    return *host;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        js_runtime::RealmOptions options;
        options.name = "game:webgpu";
        realm_ = runtime_.createRealm(options);
        session_ = makeSession();
    }
    void TearDown() override {
        session_.reset();
        realm_.reset();
    }

    std::shared_ptr<GuestGpuSession> makeSession() {
        return GuestGpuSession::create(sharedHost(), *realm_,
                                       [this](const SessionDiagnostic& d) { diagnostics_.push_back(d); });
    }
    GuestGpuSession::Impl& impl() { return session_->impl(); }
    // The token of a new ordinary object of the given record kind.
    template <typename R> js_runtime::NativeObjectToken add(InterfaceTag tag, R record = {}) {
        return impl().tokenFor(impl().allocateSlot(tag, std::move(record)));
    }
    // Pumps the library and the realm until `done` or a generous deadline.
    template <typename F> bool pumpUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            session_->processEvents();
            (void)realm_->drainMailbox();
        }
        return true;
    }
    [[nodiscard]] std::string lastMessage() const { return diagnostics_.empty() ? "" : diagnostics_.back().message; }

    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
    std::vector<SessionDiagnostic> diagnostics_;
    std::shared_ptr<GuestGpuSession> session_;
};

} // namespace tovarin::webgpu::testing
