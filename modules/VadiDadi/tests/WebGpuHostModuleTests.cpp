/*
 * Runs the WebGPU host module in real realms on a Vulkan GpuHost and checks how sessions are
 * created, reported on and closed. Each realm gets its state by slot, and that state leads to a
 * session and a binding that share one session object. Diagnostics travel from the session through
 * the realm state to the callback given at registration, together with the realm's generation and
 * name. The tape switches live in the process-wide configuration and have to be set before the
 * realm they are meant for is created.
 */
#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/config/Config.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

// The module reads external images through the realm's DOM.
void registerDom(js_runtime::JsRuntime& runtime) {
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
}

TEST(WebGpuHostModule, EachRealmGetsASessionAndReportsCarryItsGeneration) {
    // Declared before the runtime so that it outlives it: the callback below writes here by
    // reference, and closing a session can report too.
    std::vector<std::pair<js_runtime::RealmGeneration, std::string>> reports;
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    // The variable set above points the Vulkan loader at Mesa's software driver, and its last
    // argument, 0, keeps a value already in the environment. It has to be set before the host is
    // constructed.
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    registerDom(runtime);
    runtime.registerHostModule(std::make_shared<WebGpuHostModule>(
        host, nullptr, [&](js_runtime::RealmGeneration generation, std::string_view realm, const webgpu::SessionDiagnostic& d) {
            reports.emplace_back(generation, std::string(realm) + ":" + d.message);
        }));
    js_runtime::RealmOptions options;
    options.name = "game:gpu";
    auto realm = runtime.createRealm(options);
    auto& state = realm->hostModuleState<WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
    // Creating a realm doesn't request a device. The session starts without one and has no frame
    // to hand out, yet ending a frame is still accepted and counted.
    EXPECT_FALSE(state.session().deviceRequested());
    EXPECT_EQ(state.session().state(), webgpu::GuestGpuSessionState::NoDevice);
    EXPECT_FALSE(state.session().takePresentedFrame());
    state.binding().endFrame();
    EXPECT_EQ(state.binding().framesEnded(), 1u);
    EXPECT_EQ(&state.binding().session(), &state.session());
    // Games reach the session's GPU object through navigator.
    EXPECT_EQ(realm->toString(realm->evaluate("[navigator.gpu instanceof GPU, GPUBufferUsage.STORAGE].join()", "test:gpu")),
              "true,128");
    // The session's own reports go through the realm state with the realm's generation.
    state.session().injectValidationError("bad");
    // Exactly one report also means that creating the realm and ending a frame reported nothing.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, realm->generation());
    EXPECT_EQ(reports[0].second, "game:gpu:bad");
    // The same options, name included, still lead to a separate session. The first realm is alive,
    // so the two addresses can be compared.
    auto second = runtime.createRealm(options);
    auto& other = second->hostModuleState<WebGpuHostModuleRealmState>(second->hostModuleStateSlot("webgpu"));
    EXPECT_NE(&other.session(), &state.session());
}

TEST(WebGpuHostModule, TheTapeSwitchesComeFromTheConfigurationAndCloseTearsDownOnce) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    registerDom(runtime);
    std::vector<std::string> reports;
    runtime.registerHostModule(std::make_shared<WebGpuHostModule>(
        host, nullptr, [&](js_runtime::RealmGeneration, std::string_view, const webgpu::SessionDiagnostic& d) {
            // Other kinds of diagnostic are dropped, so the final count covers teardowns only.
            if (d.kind == webgpu::SessionDiagnosticKind::Teardown) {
                reports.push_back(d.message);
            }
        }));
    Config& config = Config::instance();
    // The configuration is shared by the whole process, so the old values are kept here and put
    // back after the loop.
    const bool commands = config.webgpuCommandTape, writes = config.webgpuWriteTape;
    js_runtime::RealmOptions options;
    options.name = "game:gpu";
    // With only the write tape on, a tape is installed but draw stays native. With both off,
    // nothing is installed even after the page has used the surface.
    for (const auto& [command, write] : {std::pair{true, true}, {false, true}, {false, false}}) {
        config.webgpuCommandTape = command;
        config.webgpuWriteTape = write;
        auto realm = runtime.createRealm(options);
        auto& state = realm->hostModuleState<WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
        // The surface and its tape wait for the page's first use.
        EXPECT_FALSE(state.binding().tapeInstalled());
        // The tape's draw replaces the native one only when the command tape is on.
        EXPECT_EQ(realm->toString(realm->evaluate("GPURenderPassEncoder.prototype.draw.toString().includes('native code')",
                                                  "test:draw")),
                  command ? "false" : "true");
        EXPECT_EQ(state.binding().tapeInstalled(), command || write);
        // A weak pointer doesn't keep the session alive, so its expiry shows that close released
        // the session while the realm still exists.
        const std::weak_ptr<webgpu::GuestGpuSession> session = state.session().shared_from_this();
        state.close("closed by the test");
        state.close("closed again");
        EXPECT_TRUE(state.closed());
        EXPECT_TRUE(session.expired());
    }
    config.webgpuCommandTape = commands;
    config.webgpuWriteTape = writes;
    // Three rounds with two close calls each leave three reports, all with the first reason. The
    // second close is silent, and so is destroying the realm afterwards.
    EXPECT_EQ(reports, std::vector<std::string>(3, "closed by the test"));
}

} // namespace
} // namespace tovarin::game_host
