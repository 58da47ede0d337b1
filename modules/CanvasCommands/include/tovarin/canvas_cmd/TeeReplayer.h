#pragma once

// A back end that drives two others with the same commands, answers from the primary, and
// compares the two renderings of a canvas whenever it is snapshotted or exported.

#include "tovarin/canvas_cmd/Replayer.h"

#include <functional>

namespace tovarin::canvas_cmd {

// Compares two images pixel by pixel, colour premultiplied by alpha; bytes past the shorter image
// count as transparent black. `canvas`, `width` and `height` are left for the caller.
[[nodiscard]] ParityDifference compareImages(const DecodedImage& primary, const DecodedImage& secondary);

class TeeReplayer final : public Replayer {
public:
    TeeReplayer(std::unique_ptr<Replayer> primary, std::unique_ptr<Replayer> secondary,
                std::function<void(const ParityDifference&)> onDifference);

    std::unique_ptr<WorkerThreadScope> enterWorkerThread() override { return primary_->enterWorkerThread(); }
    ExportOutcome exportVersion(const ExportRequest& request) override;
    ImageResult<ExportedSources> finishExports(bool succeeded) override;
    ImageResult<GpuSource> captureVersion(const ExportRequest& request) override {
        return primary_->captureVersion(request);
    }
    ImageResult<std::shared_ptr<const DecodedImage>> readVersion(const GpuSource& source) override {
        return primary_->readVersion(source);
    }
    void apply(std::uint64_t client, const Op& op) override;
    ReadResult read(std::uint64_t client, std::uint64_t canvas, Rect rect) override {
        return primary_->read(client, canvas, rect);
    }
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t client, std::uint64_t canvas) override;
    void release(std::uint64_t client, std::uint64_t canvas) override;
    void release(std::uint64_t client, std::span<const std::uint64_t> canvases) override;
    void releaseClient(std::uint64_t client) override;
    void seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) override;
    [[nodiscard]] std::optional<std::string> lost() const override { return primary_->lost(); }
    void flush() override;
    [[nodiscard]] std::optional<std::string> canvasFailed(std::uint64_t client, std::uint64_t canvas) const override {
        return primary_->canvasFailed(client, canvas);
    }
    void setCancellation(const std::atomic<bool>* flag) override;
    [[nodiscard]] std::uint64_t uncapturedErrors() const override { return primary_->uncapturedErrors(); }
    [[nodiscard]] bool lastWrote() const override { return primary_->lastWrote(); }

private:
    // Destroyed in reverse: pending requests, callback, secondary, primary.
    std::unique_ptr<Replayer> primary_;
    std::unique_ptr<Replayer> secondary_;
    std::function<void(const ParityDifference&)> onDifference_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pendingExports_;
};

} // namespace tovarin::canvas_cmd
