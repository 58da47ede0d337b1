// Every page of reference/cases.json drawn by the compositor on the software Vulkan driver and
// compared with Chromium's screenshot of the same page within the tolerance of differingPixels.

#include "CompositorTestSupport.h"
#include "HelperDeviceTestHook.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/GpuHostContext.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

class PixelComparison : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        gpu_ = new Gpu();
        compositor_ = new DomCompositor(*gpu_->device);
    }
    static void TearDownTestSuite() {
        delete compositor_;
        delete gpu_;
    }
    // The case's display list and its target size in device pixels.
    struct Page {
        dom_core::DisplayList list;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    static std::optional<Page> page(const std::string& name) {
        const nlohmann::json cases = loadCases();
        const auto found = std::find_if(cases["cases"].begin(), cases["cases"].end(),
                                        [&](const nlohmann::json& c) { return c["name"] == name; });
        if (found == cases["cases"].end()) {
            return std::nullopt;
        }
        Page out{pageList(*found)};
        const double dpr = found->value("dpr", 1.0);
        out.width = static_cast<std::uint32_t>(out.list.width * dpr);
        out.height = static_cast<std::uint32_t>(out.list.height * dpr);
        return out;
    }

    static Gpu* gpu_;
    static DomCompositor* compositor_;
};

Gpu* PixelComparison::gpu_ = nullptr;
DomCompositor* PixelComparison::compositor_ = nullptr;

TEST_P(PixelComparison, MatchesChromium) {
    const nlohmann::json cases = loadCases();
    const auto page = std::find_if(cases["cases"].begin(), cases["cases"].end(),
                                   [&](const nlohmann::json& c) { return c["name"] == GetParam(); });
    ASSERT_NE(page, cases["cases"].end());
    const auto reference = image_loader::decodeImageFile(std::filesystem::path(DOM_COMPOSITOR_REFERENCE_DIR) /
                                                        (GetParam() + ".png"));
    ASSERT_TRUE(reference.has_value());
    const dom_core::DisplayList list = pageList(*page);
    const double dpr = page->value("dpr", 1.0);
    const auto width = static_cast<std::uint32_t>(list.width * dpr);
    const auto height = static_cast<std::uint32_t>(list.height * dpr);
    ASSERT_EQ(reference.value().width, width);
    ASSERT_EQ(reference.value().height, height);
    const Rendered ours = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(ours.error) << *ours.error;
    const PixelView a{width, height, ours.rgba.data()};
    const PixelView b{width, height, reinterpret_cast<const std::uint8_t*>(reference.value().pixels.data())};
    const std::size_t count = differingPixels(a, b, GetParam());
    EXPECT_LT(static_cast<double>(count), kDifferingFraction * width * height)
        << count << " of " << width * height << " pixels differ";
}

// The plain entries are a shortcut of the general ones for the items they take: every page draws
// the same either way (within one level for the shader compiler's rounding).
TEST_P(PixelComparison, PlainEntriesPaintAsTheGeneralOnes) {
    const std::optional<Page> shown = page(GetParam());
    ASSERT_TRUE(shown);
    const auto& [list, width, height] = *shown;
    // The background drawn, not cleared to: it is the plain fill every page has.
    compositor_->setBackgroundClearsForTesting(false);
    compositor_->setPlainPaintsForTesting(false);
    const Rendered general = render(*compositor_, *gpu_->device, list, width, height);
    compositor_->setPlainPaintsForTesting(true);
    const Rendered plain = render(*compositor_, *gpu_->device, list, width, height);
    compositor_->setBackgroundClearsForTesting(true);
    ASSERT_FALSE(general.error || plain.error);
    // Every page starts with its white background, a plain fill.
    EXPECT_GT(compositor_->latestFrameStats().plainDraws, 0u);
    ASSERT_EQ(general.rgba.size(), plain.rgba.size());
    std::size_t worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < general.rgba.size(); ++i) {
        const std::size_t d = static_cast<std::size_t>(std::abs(general.rgba[i] - plain.rgba[i]));
        worst = std::max(worst, d);
        differing += d != 0 ? 1 : 0;
    }
    EXPECT_LE(worst, 1u) << differing << " channel values differ";
}

// The common pipelines prune the paints their draws do not use, and leave out the clip walk of
// draws their clip nodes cannot cut: every page draws the same through them as through the full
// paint, to the byte, with clip walks left out and without.
TEST_P(PixelComparison, CommonPipelinesPaintAsTheFullOnes) {
    const std::optional<Page> shown = page(GetParam());
    ASSERT_TRUE(shown);
    const auto& [list, width, height] = *shown;
    compositor_->setCommonPaintsForTesting(false);
    const Rendered full = render(*compositor_, *gpu_->device, list, width, height);
    EXPECT_EQ(compositor_->latestFrameStats().commonDraws, 0u);
    compositor_->setCommonPaintsForTesting(true);
    compositor_->setClipsLeftOutForTesting(false);
    const Rendered walked = render(*compositor_, *gpu_->device, list, width, height);
    EXPECT_EQ(compositor_->latestFrameStats().clipWalksLeftOut, 0u);
    compositor_->setClipsLeftOutForTesting(true);
    const Rendered common = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(full.error || walked.error || common.error);
    EXPECT_EQ(full.rgba, walked.rgba);
    EXPECT_EQ(full.rgba, common.rgba);
}

// A page's opaque background over the whole viewport becomes the pass's clear colour: the page
// looks the same as with the background drawn, to the level.
TEST_P(PixelComparison, ABackgroundClearedToPaintsAsItsDraw) {
    const std::optional<Page> shown = page(GetParam());
    ASSERT_TRUE(shown);
    const auto& [list, width, height] = *shown;
    compositor_->setBackgroundClearsForTesting(false);
    const Rendered drawn = render(*compositor_, *gpu_->device, list, width, height);
    EXPECT_FALSE(compositor_->latestFrameStats().backgroundCleared);
    compositor_->setBackgroundClearsForTesting(true);
    const Rendered cleared = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(drawn.error || cleared.error);
    // Every page starts with its opaque white background over the whole page; a frame with backdrop
    // filters composes in a surface of its own and draws it.
    const bool backdrops = std::any_of(list.items.begin(), list.items.end(), [](const dom_core::DisplayItem& item) {
        return item.kind == dom_core::DisplayItemKind::BackdropFilter;
    });
    EXPECT_EQ(compositor_->latestFrameStats().backgroundCleared, !backdrops);
    EXPECT_EQ(drawn.rgba, cleared.rgba);
}

namespace {

// The message of the validation error raised by `work` on `gpu`'s device; empty when none.
std::string validationErrorOf(Gpu& gpu, const std::function<void()>& work) {
    WGPUDevice device = gpu.device->getWGPUDevice().get();
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    work();
    struct Result {
        bool done = false;
        WGPUErrorType type = WGPUErrorType_NoError;
        std::string message;
    };
    const rhi::detail::CallbackShare<Result> result;
    WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView text,
                           void* userdata1, void*) {
        const std::shared_ptr<Result> out = rhi::detail::CallbackShare<Result>::take(userdata1);
        out->done = status == WGPUPopErrorScopeStatus_Success;
        out->type = type;
        out->message.assign(text.data != nullptr ? text.data : "", text.data != nullptr ? text.length : 0);
    };
    callback.userdata1 = result.userdata();
    const WGPUFuture future = wgpuDevicePopErrorScope(device, callback);
    if (rhi::detail::waitForFuture(gpu.device->getWGPUInstance(), future, std::chrono::seconds(30), {}) !=
            rhi::detail::FutureWaitResult::Completed ||
        !result->done) {
        return "(no answer)";
    }
    return result->type == WGPUErrorType_NoError ? std::string() : "error: " + result->message;
}

} // namespace

// A first frame with the pipeline cache empty, and one with what it stored, on a new host and
// device as after a restart: the same pixels, and the second finds all its pipelines in the cache
// (the first also draws the driver's warm-up, the second does not; nor does a start that finds the
// pipeline cache kept and the driver's cache emptied, as after emptying only the user's cache folder,
// draw with the second's assumption that the driver has the shaders). A third start draws every
// warmed pipeline ahead of its first frame, as the player does while it builds the page: without
// errors, and again the same pixels. The same with the GPU objects made on a thread of their own,
// with a warm cache and with an empty one (the helper device's warm-up then runs beside them). Every
// start makes its samplers and stand-in textures before any warm-up draw; a start with either cache
// empty (the kept pipeline cache with the driver's emptied among them) or the driver's stamped by an
// older build's warm-up draws this device's one pipeline at once and has the helper device draw the
// other four and resolve its timestamps.
TEST(PipelineCachePixels, AFirstFrameDrawsTheSameWithAWarmCache) {
    struct Start {
        const char* what;
        bool emptyCache;
        bool emptyDriverCache;
        bool objectsOnThread;
        bool drawsAhead;
        bool olderStamp = false; // the driver's cache stamped as a build that warmed other pipelines did
    };
    const Start starts[] = {
        {"an empty cache", true, false, false, false},
        {"a warm cache", false, false, false, false},
        {"a warm pipeline cache, the driver's cache emptied", false, true, false, false},
        {"a warm cache, its pipelines drawn ahead", false, false, false, true},
        {"a warm cache, objects on a thread, drawn ahead", false, false, true, true},
        {"an empty cache, objects asked for on a thread", true, false, true, false},
        {"a warm cache, the driver's stamped by an older build", false, false, false, false, true},
    };
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("dom-compositor-cache-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(state);
    const nlohmann::json cases = loadCases();
    std::vector<std::uint8_t> first;
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        if (start.emptyCache) {
            std::filesystem::remove_all(state);
        }
        if (start.emptyDriverCache) {
            std::filesystem::remove_all(Gpu::driverShaderCacheDirectory(state));
        }
        Gpu gpu(state);
        const auto& cache = gpu.host->context()->pipelineCache;
        ASSERT_TRUE(cache);
        if (start.olderStamp) {
            // The stamp names the pipelines its warm-up drew and where; a build before that named only
            // its shaders, and its stamp does not speak for this build's warm-up.
            const std::filesystem::path stamp = gpu.host->context()->driverShaderStamp;
            std::string identity;
            {
                std::ifstream in(stamp);
                std::getline(in, identity, '\0');
            }
            const std::size_t end = identity.find(" | timestamp resolve");
            const std::size_t begin = end == std::string::npos ? end : identity.rfind(" | ", end - 1);
            ASSERT_NE(begin, std::string::npos) << "the stamp names the warm-up's pipelines: " << identity;
            ASSERT_NE(identity.find("shapeFragment", begin), std::string::npos) << identity;
            identity.erase(begin, end - begin);
            std::ofstream(stamp, std::ios::trunc) << identity;
        }
        std::optional<DomCompositor> compositor;
        if (start.objectsOnThread) {
            compositor.emplace(*gpu.device, DomCompositor::GpuObjectsOnThread{});
            // Text needs none of the GPU objects.
            EXPECT_EQ(compositor->registeredFontCount(), 0u);
        } else {
            compositor.emplace(*gpu.device);
        }
        if (start.drawsAhead) {
            const std::string error = validationErrorOf(gpu, [&] {
                compositor->drawWarmedPipelinesAhead();
                compositor->awaitGpuObjects();
                while (compositor->warmDrawsAheadForTesting().looking) {
                    compositor->drawWarmedPipelinesAhead();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            EXPECT_EQ(error, "");
            EXPECT_EQ(compositor->warmDrawsAheadForTesting().drawn, 5u) << "the five pipelines a CPU driver warms";
        } else {
            EXPECT_EQ(compositor->warmDrawsAheadForTesting().looking,
                      !start.emptyCache && !start.emptyDriverCache && !start.olderStamp)
                << "only a start with both caches warm draws ahead";
        }
        std::vector<std::uint8_t> pixels;
        for (const auto& c : cases["cases"]) {
            if (c["name"] != "borders" && c["name"] != "shadows" && c["name"] != "images") {
                continue;
            }
            const dom_core::DisplayList list = pageList(c);
            const Rendered out = render(*compositor, *gpu.device, list, static_cast<std::uint32_t>(list.width),
                                        static_cast<std::uint32_t>(list.height));
            ASSERT_FALSE(out.error) << *out.error;
            pixels.insert(pixels.end(), out.rgba.begin(), out.rgba.end());
        }
        const DomCompositor::WarmDrawsAheadForTesting ahead = compositor->warmDrawsAheadForTesting();
        EXPECT_TRUE(ahead.standInsFirst) << "a draw ahead came before the samplers and stand-in textures";
        if (start.emptyCache || start.emptyDriverCache || start.olderStamp) {
            EXPECT_EQ(ahead.drawn, 1u) << "this device's warm-up pipeline, drawn at once";
            const std::shared_ptr<const HelperWarmUpProgress> helper = compositor->helperWarmUpForTesting();
            ASSERT_TRUE(helper) << "the helper device's warm-up runs";
            const HelperWarmUpCounts done =
                helper->waitUntil([](const HelperWarmUpCounts&) { return false; });
            EXPECT_TRUE(done.finished);
            EXPECT_EQ(done.pipelines, 4u);
            EXPECT_EQ(done.drawn, 4u);
            EXPECT_TRUE(done.timestampsResolved);
        } else {
            EXPECT_FALSE(compositor->helperWarmUpForTesting()) << "both caches warm: no helper device";
        }
        const rhi::detail::PipelineCacheStatistics stats = cache->snapshot();
        if (start.emptyCache) {
            EXPECT_GT(stats.stores, 0u);
        } else {
            EXPECT_GT(stats.hits, 0u);
            EXPECT_EQ(stats.misses, 0u) << "every pipeline is one an earlier start stored";
        }
        EXPECT_EQ(stats.corrupt, 0u);
        ASSERT_FALSE(pixels.empty());
        if (first.empty()) {
            first = std::move(pixels);
        } else {
            EXPECT_EQ(pixels, first);
        }
    }
    std::filesystem::remove_all(state);
}

// With the pipeline cache empty a CPU driver's warm-up also runs on a helper device of its own: a
// compositor that goes away while that device still works (at once, before the helper asks for its
// device, while the device is being made, after the helper's first draw was submitted, while it
// resolves the pass timer's timestamps (a wait the close ends counts as a stop), or after the
// compositor's first frame) leaves cleanly, its close waits for at most one of the helper's draws,
// a device asked for after the close is never made and one that arrives after it has nothing made
// on it, a helper left to finish also resolves the pass timer's timestamps once, and the next
// compositor on the same device and cache draws as the first did.
TEST(PipelineCachePixels, ACompositorLeavesCleanlyWhileItsHelperStillCompiles) {
    const nlohmann::json cases = loadCases();
    const auto page = std::find_if(cases["cases"].begin(), cases["cases"].end(),
                                   [](const nlohmann::json& c) { return c["name"] == "images"; });
    ASSERT_NE(page, cases["cases"].end());
    const dom_core::DisplayList list = pageList(*page);
    const auto width = static_cast<std::uint32_t>(list.width);
    const auto height = static_cast<std::uint32_t>(list.height);
    enum class CloseAt { Once, BeforeDevice, MakingDevice, FirstHelperDraw, Resolving, FirstFrame };
    const struct {
        const char* name;
        CloseAt at;
    } closes[] = {
        {"at once", CloseAt::Once},
        {"before the helper asks for its device", CloseAt::BeforeDevice},
        {"while the helper's device is made", CloseAt::MakingDevice},
        {"once the helper submitted its first draw", CloseAt::FirstHelperDraw},
        {"while the helper resolves the pass timer's timestamps", CloseAt::Resolving},
        {"after its first frame", CloseAt::FirstFrame},
    };
    for (const auto& close : closes) {
        SCOPED_TRACE(close.name);
        const std::filesystem::path state = std::filesystem::temp_directory_path() /
                                            ("dom-compositor-helper-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(state);
        {
            Gpu gpu(state);
            std::optional<Rendered> first;
            std::shared_ptr<const HelperWarmUpProgress> helper;
            // The helper's thread holds at the chosen moment until the close has asked it to stop:
            // the close then lands there however the threads are scheduled.
            std::mutex heldMutex;
            std::condition_variable heldChanged;
            bool held = false;
            const std::optional<HelperDeviceMoment> holdAt =
                close.at == CloseAt::BeforeDevice   ? std::optional(HelperDeviceMoment::BeforeDevice)
                : close.at == CloseAt::MakingDevice ? std::optional(HelperDeviceMoment::DeviceMade)
                : close.at == CloseAt::Resolving    ? std::optional(HelperDeviceMoment::TimestampsSubmitted)
                                                    : std::nullopt;
            if (holdAt) {
                setHelperDeviceHookForTesting([&](HelperDeviceMoment moment, const std::atomic<bool>& stop) {
                    if (moment != *holdAt) return;
                    {
                        std::lock_guard lock(heldMutex);
                        held = true;
                    }
                    heldChanged.notify_all();
                    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
            {
                DomCompositor compositor(*gpu.device);
                helper = compositor.helperWarmUpForTesting();
                ASSERT_TRUE(helper) << "an empty pipeline cache on the CPU driver makes a helper device";
                if (holdAt) {
                    std::unique_lock lock(heldMutex);
                    ASSERT_TRUE(heldChanged.wait_for(
                        lock, rhi::gpuWaitBound(rhi::GpuWait::helperWarmUpProgress), [&] { return held; }))
                        << "the helper never reached the moment";
                }
                if (close.at == CloseAt::FirstHelperDraw) {
                    (void)helper->waitUntil([](const HelperWarmUpCounts& c) { return c.submitted > 0; });
                }
                if (close.at == CloseAt::FirstFrame) {
                    first = render(compositor, *gpu.device, list, width, height);
                    ASSERT_FALSE(first->error) << *first->error;
                }
            }
            setHelperDeviceHookForTesting(nullptr);
            // Its close joined the helper: a draw goes out only after the one before it is done, so
            // releasing the helper's device waited for at most one, and nothing was made after it.
            const HelperWarmUpCounts done = helper->counts();
            EXPECT_TRUE(done.finished);
            EXPECT_EQ(done.pipelines, 4u);
            EXPECT_LE(done.mostInFlight, 1u);
            EXPECT_LE(done.pendingAtRelease, 1u);
            EXPECT_EQ(done.drawn + done.pendingAtRelease, done.submitted);
            EXPECT_LE(done.made, done.submitted + 1);
            if (!done.stopped) {
                EXPECT_EQ(done.drawn, done.pipelines);
                EXPECT_TRUE(done.timestampsResolved) << "the pass timer's resolve is warmed after the draws";
            }
            if (close.at == CloseAt::BeforeDevice) {
                EXPECT_FALSE(done.deviceMade) << "a device asked for after the close is not made";
            }
            if (close.at == CloseAt::MakingDevice) {
                EXPECT_TRUE(done.deviceMade);
                EXPECT_TRUE(done.stoppedAtDevice);
            }
            if (!done.deviceMade || done.stoppedAtDevice) {
                EXPECT_TRUE(done.stopped);
                EXPECT_FALSE(done.resourcesMade) << "nothing is made on a device the close no longer needs";
                EXPECT_EQ(done.made, 0u);
                EXPECT_EQ(done.submitted, 0u);
            }

            DomCompositor next(*gpu.device);
            const Rendered again = render(next, *gpu.device, list, width, height);
            ASSERT_FALSE(again.error) << *again.error;
            EXPECT_EQ(gpu.host->context()->pipelineCache->snapshot().corrupt, 0u);
            if (first) {
                EXPECT_EQ(first->rgba, again.rgba);
            }
        }
        std::filesystem::remove_all(state);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PixelComparison,
                         ::testing::Values("boxes", "borders", "shadows", "gradients", "repeating", "images",
                                           "opacity", "filters", "transforms", "hidpi", "backdrop",
                                           "filter-chains", "large-blur", "gradient-alpha"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace tovarin::dom_compositor::test
