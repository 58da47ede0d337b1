#pragma once

// A real canvas executor over a back end that draws like the CPU one and lets a test watch and
// steer it: it keeps every command applied, fails the canvases the test names (the executor then
// moves them to its CPU fallback), and can answer snapshots with a square of a chosen side so that
// a demotion cannot copy them. The fallback is the same kind of back end, so it too answers the
// scripted snapshots, but it never fails a canvas.

#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tovarin::dom_core::test {

struct ScriptedCanvasBackend {
    mutable std::mutex mutex;
    std::vector<canvas_cmd::Op> ops;      // applied on the primary back end, in order
    std::set<std::uint64_t> failing;      // canvases the primary reports as failed
    std::uint32_t snapshotSide = 0;       // 0: snapshots show the canvas
    int snapshots = 0;
    int reads = 0;

    [[nodiscard]] std::vector<canvas_cmd::Op> appliedOps() const {
        std::lock_guard lock(mutex);
        return ops;
    }
    [[nodiscard]] std::size_t opKindIndex(std::size_t i) const {
        std::lock_guard lock(mutex);
        return ops.at(i).kind.index();
    }
    void fail(std::uint64_t canvas) {
        std::lock_guard lock(mutex);
        failing.insert(canvas);
    }
    void setSnapshotSide(std::uint32_t side) {
        std::lock_guard lock(mutex);
        snapshotSide = side;
    }
    [[nodiscard]] int snapshotCount() const {
        std::lock_guard lock(mutex);
        return snapshots;
    }
    [[nodiscard]] int readCount() const {
        std::lock_guard lock(mutex);
        return reads;
    }
};

class ScriptedCanvasReplayer final : public canvas_cmd::Replayer {
public:
    ScriptedCanvasReplayer(std::shared_ptr<ScriptedCanvasBackend> backend, bool fallback)
        : backend_(std::move(backend)), fallback_(fallback) {}

    void apply(std::uint64_t client, const canvas_cmd::Op& op) override {
        if (!fallback_) {
            std::lock_guard lock(backend_->mutex);
            backend_->ops.push_back(op);
        }
        inner_.apply(client, op);
    }
    canvas_cmd::ReadResult read(std::uint64_t client, std::uint64_t canvas, canvas_cmd::Rect rect) override {
        {
            std::lock_guard lock(backend_->mutex);
            ++backend_->reads;
        }
        return inner_.read(client, canvas, rect);
    }
    std::shared_ptr<const canvas_cmd::DecodedImage> snapshot(std::uint64_t client, std::uint64_t canvas) override {
        std::uint32_t side = 0;
        {
            std::lock_guard lock(backend_->mutex);
            ++backend_->snapshots;
            side = backend_->snapshotSide;
        }
        if (side == 0) {
            return inner_.snapshot(client, canvas);
        }
        auto image = std::make_shared<canvas_cmd::DecodedImage>();
        image->width = image->height = side;
        image->pixels.assign(std::size_t(side) * side * 4, std::byte{0x77});
        return image;
    }
    using Replayer::release;
    void release(std::uint64_t client, std::uint64_t canvas) override { inner_.release(client, canvas); }
    void releaseClient(std::uint64_t client) override { inner_.releaseClient(client); }
    void seed(std::uint64_t client, std::uint64_t canvas,
              std::shared_ptr<const canvas_cmd::DecodedImage> image) override {
        inner_.seed(client, canvas, std::move(image));
    }
    [[nodiscard]] std::optional<std::string> lost() const override { return std::nullopt; }
    [[nodiscard]] bool lastWrote() const override { return inner_.lastWrote(); }
    [[nodiscard]] std::optional<std::string> canvasFailed(std::uint64_t, std::uint64_t canvas) const override {
        if (fallback_) {
            return std::nullopt;
        }
        std::lock_guard lock(backend_->mutex);
        if (backend_->failing.contains(canvas)) {
            return std::string("device lost");
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<ScriptedCanvasBackend> backend_;
    bool fallback_;
    canvas_cmd::CpuReplayer inner_;
};

struct ScriptedCanvasExecutor {
    ScriptedCanvasExecutor() : backend(std::make_shared<ScriptedCanvasBackend>()) {
        executor = canvas_cmd::Executor::create(
            std::make_unique<ScriptedCanvasReplayer>(backend, false),
            [backend = backend] { return std::make_unique<ScriptedCanvasReplayer>(backend, true); },
            [](std::string_view) {});
    }
    ~ScriptedCanvasExecutor() { executor->shutdown(); }
    ScriptedCanvasExecutor(const ScriptedCanvasExecutor&) = delete;
    ScriptedCanvasExecutor& operator=(const ScriptedCanvasExecutor&) = delete;

    std::shared_ptr<ScriptedCanvasBackend> backend;
    std::shared_ptr<canvas_cmd::Executor> executor;
};

} // namespace tovarin::dom_core::test
