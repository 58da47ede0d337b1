#pragma once

#include "Canvas2d/CanvasRealmState.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovarin::dom_core::test {

// The answers of a GPU canvas client whose canvases never fail and which captures nothing; the
// fixtures' clients add what they do with ops, reads, snapshots and lost captures.
class SteadyGpuClient : public detail::CanvasGpuClient {
public:
    void release(std::uint64_t) override {}
    std::optional<std::string> canvasFailure(std::uint64_t) override { return std::nullopt; }
    std::vector<std::uint64_t> failedCanvases() override { return {}; }
    [[nodiscard]] std::uint64_t failureGeneration() const override { return 0; }
    void throwPendingError() override {}
    std::variant<canvas_cmd::CanvasSourceBinding, canvas_cmd::ImageFailure>
    captureSource(std::uint64_t, canvas_cmd::CaptureLifetime) override {
        return canvas_cmd::ImageFailure::UnknownVersion;
    }
    std::variant<std::shared_ptr<const image_loader::DecodedImage>, canvas_cmd::ImageFailure>
    materializeCpu(const canvas_cmd::CanvasSourceBinding&, const std::atomic<bool>*) override {
        return canvas_cmd::ImageFailure::UnknownVersion;
    }
};

// The realm's canvas executor client. The tree's executor takes no canvas commands yet, so a
// realm only has one when a host installs it; canvases kept on the CPU never reach it.
class IdleGpuClient final : public SteadyGpuClient {
public:
    void record(const detail::CanvasGpuOp&, const detail::CanvasGpuRecordMeta&) override { ++recorded; }
    std::vector<std::uint8_t> read(std::uint64_t, double, double, std::uint32_t, std::uint32_t) override {
        return {};
    }
    std::shared_ptr<const image_loader::DecodedImage> snapshotForDemotion(std::uint64_t) override {
        return nullptr;
    }
    bool captureLost(const canvas_cmd::CanvasSourceBinding&) override { return true; }
    std::atomic<int> recorded{0};
};

} // namespace tovarin::dom_core::test
