#pragma once

// The abstract Canvas 2D back end. The executor's worker thread replays every command through one
// and reads, snapshots, seeds, exports and releases canvases through it; calls come from that one
// thread, one at a time. Canvases are addressed by (client id, canvas id).

#include "tovarin/canvas_cmd/Exchange.h"
#include "tovarin/canvas_cmd/Op.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::canvas_cmd {

// A rectangle of texels, end exclusive.
struct TexelRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

class Replayer {
public:
    // Per-thread set-up of a back end, undone by its destructor.
    class WorkerThreadScope {
    public:
        virtual ~WorkerThreadScope() = default;
    };

    using ExportedSources = std::vector<std::pair<std::uint64_t, GpuSource>>;

    virtual ~Replayer() = default;

    virtual std::unique_ptr<WorkerThreadScope> enterWorkerThread() { return nullptr; }
    virtual ExportOutcome exportVersion(const ExportRequest& request);
    virtual ImageResult<ExportedSources> finishExports(bool succeeded);
    virtual ImageResult<GpuSource> captureVersion(const ExportRequest& request);
    virtual ImageResult<std::shared_ptr<const DecodedImage>> readVersion(const GpuSource& source);
    virtual void apply(std::uint64_t client, const Op& op) = 0;
    virtual ReadResult read(std::uint64_t client, std::uint64_t canvas, Rect rect) = 0;
    virtual std::shared_ptr<const DecodedImage> snapshot(std::uint64_t client, std::uint64_t canvas) = 0;
    // Makes `image`, an earlier snapshot of the canvas that nobody else reads, equal to a snapshot
    // taken now by copying only `changed`, outside of which the canvas has not changed since (the
    // whole canvas when none is given, or when the size or format differs). False when this back
    // end cannot; the caller then takes a whole snapshot.
    virtual bool refreshSnapshot(std::uint64_t client, std::uint64_t canvas, DecodedImage& image,
                                 std::optional<TexelRect> changed);
    virtual void release(std::uint64_t client, std::uint64_t canvas) = 0;
    virtual void release(std::uint64_t client, std::span<const std::uint64_t> canvases);
    virtual void releaseClient(std::uint64_t client) = 0;
    virtual void seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) = 0;
    [[nodiscard]] virtual std::optional<std::string> lost() const = 0;
    virtual void flush() {}
    [[nodiscard]] virtual std::optional<std::string> canvasFailed(std::uint64_t client, std::uint64_t canvas) const;
    virtual void setCancellation(const std::atomic<bool>* flag) { (void)flag; }
    [[nodiscard]] virtual std::uint64_t uncapturedErrors() const { return 0; }
    [[nodiscard]] virtual bool lastWrote() const { return true; }
};

} // namespace tovarin::canvas_cmd
