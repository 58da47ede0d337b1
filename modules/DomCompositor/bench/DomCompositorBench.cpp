// CPU encode time and GPU time (submit to idle on the software Vulkan driver) of large lists:
// 4,096 mixed items, 32 nested opacity groups with blur, a blurred panel over static content, and
// a large image uploaded staged or directly.

#include "CompositorTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace tovarin;
using dom_compositor::test::solid;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using Clock = std::chrono::steady_clock;

constexpr double kWidth = 1280;
constexpr double kHeight = 720;
// Has to agree with the 1280 by 720 target made in `Bench`.
const dom_core::CssRect kViewport{0, 0, kWidth, kHeight};

// The white background counts as item 0, which is why the builders that fill up to a round total
// start their loops at 1.
DisplayList base() {
    DisplayList list;
    list.width = kWidth;
    list.height = kHeight;
    list.items.push_back(solid(kViewport, {1, 1, 1, 1}, kViewport));
    return list;
}

// The item depends on `i` alone, so every run draws the same list. Positions wrap so that a 60 by
// 40 item stays inside the viewport: the largest x is 1199 and the largest y 659, ending at 1259
// and 699. For i = 40, x is 1480 % 1200 = 280, y is 2120 % 660 = 140, and 40 % 6 = 4 makes it a
// linear gradient. The two wraps coincide only every 13,200 items, so no two of the 4,096 share a
// place.
DisplayItem mixedItem(int i) {
    const double x = (i * 37) % 1200;
    const double y = (i * 53) % 660;
    DisplayItem item = solid({x, y, 60, 40}, {(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 0.8}, kViewport);
    // Neighbouring items differ in kind or shape, so the list never offers a long run of like
    // items. Remainder 0 keeps the plain rectangle.
    switch (i % 6) {
    case 1:
        item.radii.horizontal = {8, 8, 8, 8};
        break;
    case 2:
        item.kind = DisplayItemKind::Border;
        item.borderWidths = {2, 3, 2, 3};
        break;
    case 3:
        item.kind = DisplayItemKind::BoxShadow;
        item.blurRadius = 6;
        item.shadowOffset = {2, 2};
        break;
    case 4:
        item.kind = DisplayItemKind::LinearGradient;
        item.gradientAngle = 45;
        item.secondaryColor = {0, 0, 1, 1};
        item.tertiaryColor = item.quaternaryColor = {0, 1, 0, 1};
        break;
    case 5:
        item.kind = DisplayItemKind::RadialGradient;
        item.secondaryColor = item.tertiaryColor = item.quaternaryColor = {1, 1, 0, 1};
        break;
    default:
        break;
    }
    return item;
}

DisplayList mixedItems() {
    DisplayList list = base();
    for (int i = 1; i < 4096; ++i) {
        list.items.push_back(mixedItem(i));
    }
    return list;
}

DisplayList nestedGroups() {
    DisplayList list = base();
    for (std::uint32_t g = 0; g < 32; ++g) {
        dom_core::EffectNode node;
        // Effect ids count from 1, with 0 for no group, so `g` names the node pushed in the round
        // before. For g = 5 the parent is 5 and the new node's id is 6, which gives one chain 32
        // deep rather than 32 siblings.
        node.parent = g;
        node.opacity = 0.95;
        dom_core::FilterOperation blur;
        blur.kind = 1;
        blur.radius = 2;
        node.filter = dom_core::FilterEffect{0, {blur}};
        list.effectNodes.push_back(node);
        for (int i = 0; i < 8; ++i) {
            DisplayItem item = mixedItem(static_cast<int>(g * 8 + i));
            // Only the position is replaced; the item keeps its size and kind. Each group is
            // shifted by 10 and 12 from the last, so the groups overlap heavily while the farthest
            // item, at 540 and 392, is still inside the viewport.
            item.bounds.x = 20 + g * 10 + i * 30;
            item.bounds.y = 20 + g * 12;
            item.effectNode = g + 1;
            list.items.push_back(item);
        }
    }
    return list;
}

DisplayList blurredPanel() {
    DisplayList list = base();
    // With the background this makes 512 items outside any group, painted before the panel.
    for (int i = 1; i < 512; ++i) {
        list.items.push_back(mixedItem(i));
    }
    dom_core::EffectNode panel;
    dom_core::FilterOperation blur;
    blur.kind = 1;
    blur.radius = 12;
    panel.filter = dom_core::FilterEffect{0, {blur}};
    list.effectNodes.push_back(panel);
    for (int i = 0; i < 64; ++i) {
        DisplayItem item = mixedItem(i);
        // An 8 by 8 grid: the integer division `i / 8` gives the row before it is scaled. Item 63
        // lands in column 7, row 7, at x = 830 and y = 510.
        item.bounds = {340 + (i % 8) * 70.0, 160 + (i / 8) * 50.0, 60, 40};
        // The id of the first node, since `base()` adds none.
        item.effectNode = 1;
        list.items.push_back(item);
    }
    return list;
}

// A panel blurred by 24 CSS pixels and a backdrop blur of 30 over the same static content.
DisplayList largeBlurPanel() {
    DisplayList list = blurredPanel();
    // Relies on `blurredPanel()` having put the panel first and given it a filter with one
    // operation; its radius goes from 12 to 24.
    list.effectNodes[0].filter->operations[0].radius = 24;
    dom_core::EffectNode backdrop;
    backdrop.backdropKind = 1;
    backdrop.backdropBlur = 30;
    backdrop.flags = dom_core::kEffectIsolatesBackdrop;
    list.effectNodes.push_back(backdrop);
    DisplayItem glass = mixedItem(0);
    glass.kind = dom_core::DisplayItemKind::BackdropFilter;
    // Ends at x = 300, left of the panel's items, which begin at 340, so the backdrop lies over
    // the static content.
    glass.bounds = {60, 80, 240, 400};
    // Read after the push, so the size, now 2, is the id of the node just added.
    glass.effectNode = static_cast<std::uint32_t>(list.effectNodes.size());
    list.items.push_back(glass);
    return list;
}

// `gpu` comes first because the compositors and the target are made from its device, and it is
// destroyed last for the same reason.
struct Bench {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    // Every group rendered every frame, for the cost of the passes themselves.
    dom_compositor::DomCompositor uncached{
        *gpu.device, std::nullopt, {}, dom_compositor::DomCompositorEffectCacheOptionsForTesting{false, {}}};
    // Large blurs on reduced copies, and at full resolution.
    dom_compositor::DomCompositor reduced{
        *gpu.device, std::nullopt, dom_compositor::DomCompositorFilterOptionsForTesting{true, {}},
        dom_compositor::DomCompositorEffectCacheOptionsForTesting{false, {}}};
    dom_compositor::DomCompositor fullResolution{
        *gpu.device, std::nullopt, dom_compositor::DomCompositorFilterOptionsForTesting{false, {}},
        dom_compositor::DomCompositorEffectCacheOptionsForTesting{false, {}}};
    rhi::Texture target = dom_compositor::test::makeTarget(*gpu.device, 1280, 720);
};

Bench& bench() {
    // Built on first use and shared by the benchmarks. Since `runOn` and `largeImageUpload` call
    // it before their loops, the setup is not timed, and the cached compositor carries its state
    // from one benchmark to the next.
    static Bench instance;
    return instance;
}

void runOn(benchmark::State& state, dom_compositor::DomCompositor& compositor, const DisplayList& list) {
    Bench& b = bench();
    double encodeMs = 0;
    double gpuMs = 0;
    for (auto _ : state) {
        // Creating and beginning the command buffer falls outside both counters, though the time
        // the benchmark library reports for an iteration includes it.
        rhi::CommandBuffer commands = b.gpu.device->createCommandBuffer();
        commands.begin();
        const auto start = Clock::now();
        const auto error = compositor.encode(commands, {0, &b.target}, list);
        const auto encoded = Clock::now();
        if (error) {
            state.SkipWithError(error->c_str());
            // Leaves the loop before the unfinished commands are executed.
            break;
        }
        b.gpu.device->execute(commands, true);
        const auto done = Clock::now();
        encodeMs += std::chrono::duration<double, std::milli>(encoded - start).count();
        // Measured from the end of encoding, so the CPU work of submission is part of it.
        gpuMs += std::chrono::duration<double, std::milli>(done - encoded).count();
    }
    // These figures describe the last frame only; the two times below are averages over all
    // iterations.
    const auto stats = compositor.latestFrameStats();
    state.counters["encode_ms"] = encodeMs / static_cast<double>(state.iterations());
    state.counters["submit_to_idle_ms"] = gpuMs / static_cast<double>(state.iterations());
    state.counters["draws"] = stats.drawsPrepared;
    state.counters["surfaces"] = stats.effectGroupSurfaces;
    state.counters["offscreen_passes"] = stats.offscreenPasses;
    state.counters["retained_hits"] = stats.retainedEffectHits;
    state.counters["retained_misses"] = stats.retainedEffectMisses;
    // -1 marks a run without a valid GPU timing, so that it cannot be taken for a time of zero.
    state.counters["gpu_pass_ms"] = stats.gpuMsValid ? stats.gpuMs : -1.0;
    state.counters["reduction"] = stats.largestReductionFactor;
}

void run(benchmark::State& state, const DisplayList& list, bool cached = true) {
    runOn(state, cached ? bench().compositor : bench().uncached, list);
}

void mixed(benchmark::State& state) {
    // The list is built once per call, before the timed loop, and the same list is encoded in
    // every frame.
    run(state, mixedItems());
}
void nested(benchmark::State& state) {
    run(state, nestedGroups());
}
void panel(benchmark::State& state) {
    run(state, blurredPanel());
}
void nestedUncached(benchmark::State& state) {
    run(state, nestedGroups(), false);
}
void panelUncached(benchmark::State& state) {
    run(state, blurredPanel(), false);
}

// This and the next benchmark both run with the effect cache off, so they differ only in the
// filter option.
void largeBlurReduced(benchmark::State& state) {
    runOn(state, bench().reduced, largeBlurPanel());
}
void largeBlurFullResolution(benchmark::State& state) {
    runOn(state, bench().fullResolution, largeBlurPanel());
}

// A 2,048 × 2,048 image (16 MiB) changed in place before every frame, drawn over the viewport:
// its upload through the staging buffers or the queue's texture write.
void largeImageUpload(benchmark::State& state, bool staged) {
    Bench& b = bench();
    // A compositor of its own, so the upload counts start at zero and the shared ones keep no
    // trace of this image.
    dom_compositor::DomCompositor compositor(*b.gpu.device);
    compositor.setImageStagingForTesting(staged);
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = image->height = 2048;
    image->pixels.assign(std::size_t{2048} * 2048 * 4, std::byte{0x80});
    DisplayList list = base();
    DisplayItem item;
    item.kind = DisplayItemKind::Image;
    item.bounds = item.clip = kViewport;
    // The item shares the image with the loop below, so changes made there show in the list
    // without rebuilding it.
    item.image = image;
    list.items.push_back(item);
    double encodeMs = 0;
    double gpuMs = 0;
    for (auto _ : state) {
        // The object and its size stay the same between frames; what changes is the revision and
        // one byte, at a place that moves on with the revision. Both are done before the clock
        // starts.
        ++image->revision;
        image->pixels[image->revision % image->pixels.size()] ^= std::byte{1};
        rhi::CommandBuffer commands = b.gpu.device->createCommandBuffer();
        commands.begin();
        const auto start = Clock::now();
        const auto error = compositor.encode(commands, {0, &b.target}, list);
        const auto encoded = Clock::now();
        if (error) {
            state.SkipWithError(error->c_str());
            break;
        }
        b.gpu.device->execute(commands, true);
        // Inside the second measured span, unlike in `runOn`, so the two submit-to-idle figures do
        // not cover quite the same work.
        b.gpu.host->processEvents();
        const auto done = Clock::now();
        encodeMs += std::chrono::duration<double, std::milli>(encoded - start).count();
        gpuMs += std::chrono::duration<double, std::milli>(done - encoded).count();
    }
    const auto uploads = compositor.imageTexturesForTesting();
    state.counters["encode_ms"] = encodeMs / static_cast<double>(state.iterations());
    state.counters["submit_to_idle_ms"] = gpuMs / static_cast<double>(state.iterations());
    // Totals over all iterations, not averages. They show which path the uploads really took.
    state.counters["staged_uploads"] = static_cast<double>(uploads.stagedUploads);
    state.counters["direct_uploads"] = static_cast<double>(uploads.directUploads);
}
void largeImageStaged(benchmark::State& state) {
    largeImageUpload(state, true);
}
void largeImageDirect(benchmark::State& state) {
    largeImageUpload(state, false);
}

// Each runs for at least a second, which evens out the cost of first frames that fill caches.
BENCHMARK(mixed)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(nested)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(panel)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(nestedUncached)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(panelUncached)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(largeBlurReduced)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(largeBlurFullResolution)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(largeImageStaged)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(largeImageDirect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

// Defines `main`, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
