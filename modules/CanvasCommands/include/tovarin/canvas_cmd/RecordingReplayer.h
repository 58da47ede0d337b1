#pragma once

// A back end that passes every call on to the back end it wraps and writes what happened into a
// canvas trace. A recording failure never reaches the caller: recording stops, the reason is
// reported once through the log sink, and the calls go on being passed on.

#include "tovarin/canvas_cmd/Replayer.h"
#include "tovarin/canvas_cmd/Trace.h"

#include <functional>

namespace tovarin::canvas_cmd::trace {

class RecordingReplayer final : public Replayer {
public:
    RecordingReplayer(std::unique_ptr<Replayer> inner, const std::filesystem::path& path, std::string identity,
                      Backend backend, std::uint64_t byteCap, std::function<void(std::string_view)> log);
    ~RecordingReplayer() override;

    // Passed on, so the wrapped back end keeps its worker-thread set-up while it is recorded.
    std::unique_ptr<WorkerThreadScope> enterWorkerThread() override { return inner_->enterWorkerThread(); }
    ExportOutcome exportVersion(const ExportRequest& request) override { return inner_->exportVersion(request); }
    ImageResult<ExportedSources> finishExports(bool succeeded) override { return inner_->finishExports(succeeded); }
    ImageResult<GpuSource> captureVersion(const ExportRequest& request) override {
        return inner_->captureVersion(request);
    }
    ImageResult<std::shared_ptr<const DecodedImage>> readVersion(const GpuSource& source) override {
        return inner_->readVersion(source);
    }
    void apply(std::uint64_t client, const Op& op) override;
    ReadResult read(std::uint64_t client, std::uint64_t canvas, Rect rect) override;
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t client, std::uint64_t canvas) override;
    using Replayer::release;
    void release(std::uint64_t client, std::uint64_t canvas) override;
    void releaseClient(std::uint64_t client) override;
    void seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) override;
    [[nodiscard]] std::optional<std::string> lost() const override { return inner_->lost(); }
    void flush() override { inner_->flush(); }
    // Passed on, so the executor still moves canvases that fail on the wrapped back end.
    [[nodiscard]] std::optional<std::string> canvasFailed(std::uint64_t client, std::uint64_t canvas) const override {
        return inner_->canvasFailed(client, canvas);
    }
    void setCancellation(const std::atomic<bool>* flag) override { inner_->setCancellation(flag); }
    [[nodiscard]] std::uint64_t uncapturedErrors() const override { return inner_->uncapturedErrors(); }
    [[nodiscard]] bool lastWrote() const override { return inner_->lastWrote(); }

    // Marks a frame boundary and flushes the trace.
    void boundary(std::uint64_t value);
    // Ends recording; logs the reason the first time. Never throws.
    void stop(std::string_view reason) noexcept;
    [[nodiscard]] bool recording() const noexcept { return writer_ != nullptr; }

private:
    void record(const Record& record) noexcept;

    std::unique_ptr<Replayer> inner_;
    std::unique_ptr<TraceWriter> writer_;
    Backend backend_;
    std::function<void(std::string_view)> log_;
    std::uint64_t lastBoundary_ = 0;
    std::uint64_t snapshotCount_ = 0;
};

} // namespace tovarin::canvas_cmd::trace
