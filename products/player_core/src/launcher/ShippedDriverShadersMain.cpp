// Build step: the driver's compiled shaders for the compositor's first frame, as a read-only
// database the player hands to Mesa beside the user's own cache (see DriverShaderCache.h). It makes
// the compositor on a headless device chosen as the player chooses it, lets its warm-up compile and
// draw the first frame's pipelines for the window's BGRA8 format, then draws a page of plain items
// into a BGRA8 target. Mesa writes every compile into a single-file cache under a work folder; its
// two files are moved into place whole. Mesa keys each entry by the driver's build and the device,
// so a database from another driver or CPU is only a miss there.
//
// usage: tovarin-shipped-driver-shaders OUTPUT_DIRECTORY

#include "rhi/CommandBuffer.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"
#include "tovarin/config/Config.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/player_core/DriverShaderCache.h"
#include "tovarin/player_core/VulkanDrivers.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using namespace tovarin;

dom_core::DisplayItem solid(dom_core::CssRect bounds, dom_core::CssColor color, dom_core::CssRect clip) {
    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Solid;
    item.bounds = bounds;
    item.clip = clip;
    item.primaryColor = color;
    return item;
}

// The launcher's size: an opaque page and translucent panels over it.
dom_core::DisplayList plainPage() {
    dom_core::DisplayList list;
    list.width = 1280;
    list.height = 720;
    const dom_core::CssRect viewport{0, 0, list.width, list.height};
    list.items.push_back(solid(viewport, {0.07, 0.08, 0.1, 1}, viewport));
    for (int i = 0; i < 6; ++i) {
        const double x = 40 + i * 200;
        list.items.push_back(solid({x, 200, 180, 240}, {0.2, 0.25, 0.3, 0.8}, viewport));
        list.items.push_back(solid({x + 10, 210, 160, 120}, {0.9, 0.9, 0.95, 1}, viewport));
    }
    // The cards' and buttons' kinds: rounded boxes, their borders, shadows and a gradient.
    const dom_core::CssRadii round{{8, 8, 8, 8}, {-1, -1, -1, -1}};
    dom_core::DisplayItem card = solid({40, 480, 300, 80}, {0.3, 0.4, 0.9, 1}, viewport);
    card.radii = round;
    list.items.push_back(card);
    dom_core::DisplayItem border = solid({360, 480, 300, 80}, {1, 1, 1, 0.6}, viewport);
    border.kind = dom_core::DisplayItemKind::Border;
    border.borderWidths = {2, 2, 2, 2};
    border.radii = round;
    list.items.push_back(border);
    dom_core::DisplayItem shadow = solid({680, 480, 300, 80}, {0, 0, 0, 0.5}, viewport);
    shadow.kind = dom_core::DisplayItemKind::BoxShadow;
    shadow.shadowOffset = {0, 4};
    shadow.blurRadius = 12;
    shadow.radii = round;
    list.items.push_back(shadow);
    dom_core::DisplayItem gradient = solid({1000, 480, 240, 80}, {0.1, 0.1, 0.2, 1}, viewport);
    gradient.kind = dom_core::DisplayItemKind::LinearGradient;
    gradient.secondaryColor = {0.3, 0.1, 0.4, 1};
    gradient.gradientAngle = 180;
    list.items.push_back(gradient);
    // Text samples its mask through a sampling routine the driver compiles at the first draw.
    dom_core::DisplayItem label = solid({60, 340, 400, 32}, {0.95, 0.95, 0.97, 1}, viewport);
    label.kind = dom_core::DisplayItemKind::Text;
    label.text = "Play";
    label.textStyle.fontFamily = "sans-serif";
    label.textStyle.fontSize = 20;
    list.items.push_back(label);
    return list;
}

void run(const std::filesystem::path& mesaCache) {
    // Mesa reads these when the driver loads, which is after this point.
    (void)::setenv("MESA_DISK_CACHE_SINGLE_FILE", "1", 1);
    (void)::setenv("MESA_SHADER_CACHE_DIR", mesaCache.c_str(), 1);
    for (const char* name :
         {"MESA_SHADER_CACHE_DISABLE", "MESA_DISK_CACHE_MULTI_FILE", "MESA_DISK_CACHE_DATABASE",
          "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ",
          "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST"}) {
        (void)::unsetenv(name);
    }
    player_core::configureVulkanDrivers();
    // The player's switches (its pipeline cache among them: the driver compiles what it is given then).
    rhi::detail::GpuHostSettings settings = rhi::detail::GpuHostSettings::fromConfig(*Config::loadFresh());
    settings.stateDirectory = mesaCache / "state";
    settings.driverShaderCacheDir = mesaCache;
    rhi::GpuHost host(settings);
    std::unique_ptr<rhi::RenderDevice> device = host.createDevice();
    {
        dom_compositor::DomCompositor compositor(*device);
        if (auto helper = compositor.helperWarmUpForTesting()) {
            (void)helper->waitUntil([](const dom_compositor::HelperWarmUpCounts& c) { return c.finished; });
        }
        compositor.drawWarmedPipelinesAhead();
        const dom_core::DisplayList list = plainPage();
        rhi::Texture target =
            device->createTexture2D({1280, 720}, rhi::PixelFormat::BGRA8_UNorm, 1, 0,
                                    rhi::ImageUsage::RenderTarget | rhi::ImageUsage::Sampled);
        for (int frame = 0; frame < 2; ++frame) {
            std::optional<std::string> error;
            device->execute([&](rhi::CommandBuffer& commands) {
                error = compositor.encode(commands, dom_compositor::RenderTargetView{0, &target}, list);
            });
            if (error) {
                throw std::runtime_error("the compositor's frame failed: " + *error);
            }
        }
        device->waitIdle();
    }
    device.reset();
}

// Mesa's single-file cache: <dir>/mesa_shader_cache_sf/<driver id>/<device>/foz_cache{,_idx}.foz.
std::filesystem::path findDatabase(const std::filesystem::path& mesaCache) {
    std::filesystem::path found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(mesaCache / "mesa_shader_cache_sf")) {
        if (entry.path().filename() == "foz_cache.foz") {
            if (!found.empty()) {
                throw std::runtime_error("more than one driver wrote shaders under " + mesaCache.string());
            }
            found = entry.path().parent_path();
        }
    }
    if (found.empty()) {
        throw std::runtime_error("the driver wrote no shader database under " + mesaCache.string());
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovarin-shipped-driver-shaders OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::filesystem::path work = output;
    work += ".work";
    spdlog::set_level(spdlog::level::warn);
    try {
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work / "mesa");
        run(work / "mesa");
        const std::filesystem::path written = findDatabase(work / "mesa");
        const std::filesystem::path staged = work / "out";
        std::filesystem::create_directories(staged);
        const std::string name(player_core::kShippedDriverShaderDatabase);
        std::filesystem::copy_file(written / "foz_cache.foz", staged / (name + ".foz"));
        std::filesystem::copy_file(written / "foz_cache_idx.foz", staged / (name + "_idx.foz"));
        const auto bytes = std::filesystem::file_size(staged / (name + ".foz"));
        // Whole or not at all: the player never sees a half-written database.
        std::filesystem::remove_all(output);
        std::filesystem::rename(staged, output);
        std::filesystem::remove_all(work);
        std::printf("tovarin-shipped-driver-shaders: %ju bytes in %s\n", static_cast<std::uintmax_t>(bytes),
                    output.c_str());
        return bytes > 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovarin-shipped-driver-shaders: %s\n", error.what());
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        return 1;
    }
}
