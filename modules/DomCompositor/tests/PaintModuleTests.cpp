// The paint modules cut from the one WGSL source: every pipeline the compositor makes builds from
// the module it takes, and together the modules hold exactly the source's functions.

#include "CompositorTestSupport.h"
#include "CompositorPipelines.h"
#include "EmbeddedShader.h"
#include "rhi/DeviceContext.h"
#include "rhi/FutureWait.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>

namespace tovarin::dom_compositor::test {
namespace {

using compositor_internal::kPipelines;
using compositor_internal::PaintModule;

// Reads the shader in binary mode so that line endings arrive unchanged and the text can be
// compared byte for byte with the embedded copy. A file that cannot be opened gives an empty
// string, which the caller has to check for.
std::string sourceFile() {
    std::ifstream in(DOM_COMPOSITOR_SHADER_FILE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds functions by text, not by parsing: `fn` must be the first thing on its line, so one that
// is indented or follows an attribute on the same line is not counted. Being a set, the result
// holds a repeated name once.
std::set<std::string> functionsOf(std::string_view text) {
    std::set<std::string> names;
    // The regex iterator walks std::string iterators and its matches point into this copy, so the
    // copy has to outlive the loop.
    const std::string s(text);
    const std::regex fn(R"((^|\n)fn ([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), fn); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[2].str());
    }
    return names;
}

// The defaults mean no error: the callback in validated() writes here only when the scope caught
// one.
struct ScopeOutcome {
    bool rejected = false;
    std::string message;
};

// Runs `make` inside a validation scope and returns the scope's error, if any.
template <typename Make>
ScopeOutcome validated(rhi::RenderDevice& device, Make&& make) {
    WGPUDevice handle = device.getWGPUDevice().get();
    // The scope catches validation errors raised between this push and the pop below, so `make`
    // has to issue its calls before it returns.
    wgpuDevicePushErrorScope(handle, WGPUErrorFilter_Validation);
    make(handle);
    ScopeOutcome outcome;
    WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    // In this mode the callback runs only from a wait on the future, so `outcome` is filled in
    // during the wait below and must not be read before it.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* userdata,
                           void*) {
        auto* o = static_cast<ScopeOutcome*>(userdata);
        if (type != WGPUErrorType_NoError) {
            o->rejected = true;
            // The message view is valid only during the callback, so its text is copied out.
            o->message = rhi::toString(message);
        }
    };
    callback.userdata1 = &outcome;
    const WGPUFuture future = wgpuDevicePopErrorScope(handle, callback);
    const auto waited = rhi::detail::waitForFuture(device.getWGPUInstance(), future, std::nullopt, {});
    // An ASSERT macro returns void and would not compile in a function that returns a value, hence
    // EXPECT.
    EXPECT_EQ(waited, rhi::detail::FutureWaitResult::Completed);
    return outcome;
}

TEST(PaintModules, TogetherHoldExactlyTheSourcesFunctionsAndTheWholeOneIsTheSource) {
    const std::string file = sourceFile();
    ASSERT_FALSE(file.empty()) << DOM_COMPOSITOR_SHADER_FILE;
    EXPECT_EQ(detail::paintShaderSource(), file);
    const std::set<std::string> source = functionsOf(file);
    const std::set<std::string> startup = functionsOf(detail::startupShaderSource());
    const std::set<std::string> whole = functionsOf(detail::paintShaderSource());
    // The whole module is checked against the source by itself below, so what the union adds is
    // that the start-up module brings no function of its own. The loop after it names each one
    // that does.
    std::set<std::string> together = startup;
    together.insert(whole.begin(), whole.end());
    EXPECT_EQ(together, source);
    EXPECT_EQ(whole, source);
    for (const std::string& name : startup) {
        EXPECT_TRUE(source.contains(name)) << name;
    }
    // The start-up module leaves the effects out; its own pipelines' entry points stay in.
    EXPECT_FALSE(startup.contains("fullscreenVertex"));
    EXPECT_FALSE(startup.contains("gaussian"));
    // The markers around the omitted parts must go together with the parts.
    EXPECT_EQ(detail::startupShaderSource().find("startup-omit"), std::string_view::npos);
    for (const auto& recipe : kPipelines) {
        EXPECT_TRUE(source.contains(recipe.vertex) && source.contains(recipe.fragment)) << recipe.fragment;
        if (recipe.startup) {
            EXPECT_TRUE(startup.contains(recipe.vertex) && startup.contains(recipe.fragment)) << recipe.fragment;
        }
    }
}

// Makes both modules first, then builds every recipe twice, once for each answer to whether the
// device is a CPU one. Both rounds run on the same device; only the flag that picks the module
// changes.
TEST(PaintModules, EveryPipelineBuildsFromTheModuleItTakesOnEitherKindOfDevice) {
    Gpu gpu;
    rhi::RenderDevice& device = *gpu.device;
    WGPUDevice handle = device.getWGPUDevice().get();
    // Indexed by the value of PaintModule, so Startup and Whole must stay 0 and 1 in some order.
    std::array<wgpu::ShaderModule, 2> modules;
    for (const PaintModule module : {PaintModule::Startup, PaintModule::Whole}) {
        const ScopeOutcome made = validated(device, [&](WGPUDevice d) {
            modules[static_cast<std::size_t>(module)] = compositor_internal::makePaintModule(d, module);
        });
        EXPECT_FALSE(made.rejected) << static_cast<int>(module) << ": " << made.message;
        ASSERT_TRUE(modules[static_cast<std::size_t>(module)]);
    }
    // Makes a pipeline layout with a single bind group. The group layout's own handle is released
    // when the lambda returns, which is fine because the pipeline layout keeps a reference to it.
    const auto layout = [&](std::span<const WGPUBindGroupLayoutEntry> entries) {
        WGPUBindGroupLayoutDescriptor d = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        d.entryCount = entries.size();
        d.entries = entries.data();
        const wgpu::BindGroupLayout group = wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(handle, &d));
        WGPUBindGroupLayout groupHandle = group.get();
        WGPUPipelineLayoutDescriptor pd = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
        pd.bindGroupLayoutCount = 1;
        pd.bindGroupLayouts = &groupHandle;
        return wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(handle, &pd));
    };
    const auto shapeEntries = compositor_internal::shapeLayoutEntries();
    const auto textureEntries = compositor_internal::textureLayoutEntries();
    const wgpu::PipelineLayout shapeLayout = layout(shapeEntries);
    const wgpu::PipelineLayout textureLayout = layout(textureEntries);
    ASSERT_TRUE(shapeLayout && textureLayout);
    for (const bool cpuDevice : {false, true}) {
        for (const auto& recipe : kPipelines) {
            const PaintModule module = compositor_internal::paintModuleOf(recipe, cpuDevice);
            // The start-up module is taken only when both conditions hold: a start-up recipe on a
            // device that is not a CPU one still takes the whole module.
            EXPECT_EQ(module == PaintModule::Startup, cpuDevice && recipe.startup) << recipe.fragment;
            wgpu::RenderPipeline made;
            const ScopeOutcome built = validated(device, [&](WGPUDevice d) {
                // WebGPU descriptors refer to the fragment state, its target and the blend by
                // pointer, so these three must live until the create call below has returned.
                WGPUFragmentState fragment;
                WGPUColorTargetState target;
                WGPUBlendState blend;
                const WGPURenderPipelineDescriptor descriptor = compositor_internal::describePipeline(
                    recipe, modules[static_cast<std::size_t>(module)].get(), shapeLayout.get(),
                    textureLayout.get(), fragment, target, blend, WGPUTextureFormat_BGRA8Unorm);
                made = wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(d, &descriptor));
            });
            // A failed creation can still hand back a non-null error object, so the scope's
            // verdict is checked as well as the handle.
            EXPECT_FALSE(built.rejected) << recipe.vertex << "/" << recipe.fragment << " cpu=" << cpuDevice << ": "
                                         << built.message;
            EXPECT_TRUE(made) << recipe.fragment;
        }
    }
}

} // namespace
} // namespace tovarin::dom_compositor::test
