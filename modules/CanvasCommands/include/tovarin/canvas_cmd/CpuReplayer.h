/*
 * Declares a replayer that holds its canvases in one map keyed by client and canvas together, so
 * two clients can use the same canvas number without sharing pixels. Ops, reads and snapshots all
 * name that pair. Besides the map, the only state is a flag about the last write.
 */
#pragma once

// The back end that keeps every canvas as a CPU raster and draws with the canvas paint operations:
// the per-client fallback, the primary after device loss and the parity secondary.

#include "tovarin/canvas_cmd/Replayer.h"

#include <memory>
#include <unordered_map>

namespace tovarin::dom_core::detail {
// A declaration is enough here, because Store holds the cache only through a shared_ptr.
class CanvasClipCache;
}

namespace tovarin::canvas_cmd {

class CpuReplayer final : public Replayer {
public:
    struct Key {
        std::uint64_t client = 0;
        std::uint64_t canvas = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // Different keys may collide: client 1 with canvas 2 and client 5 with canvas 0 both give 5.
    // Key equality then tells them apart.
    struct Hash {
        std::size_t operator()(const Key& key) const noexcept { return key.client ^ (key.canvas << 1); }
    };
    struct Store {
        DecodedImage image;
        std::shared_ptr<dom_core::detail::CanvasClipCache> clips;
    };

    CpuReplayer();
    ~CpuReplayer() override;

    void apply(std::uint64_t client, const Op& op) override;
    ReadResult read(std::uint64_t client, std::uint64_t canvas, Rect rect) override;
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t client, std::uint64_t canvas) override;
    bool refreshSnapshot(std::uint64_t client, std::uint64_t canvas, DecodedImage& image,
                         std::optional<TexelRect> changed) override;
    using Replayer::release;
    void release(std::uint64_t client, std::uint64_t canvas) override;
    void releaseClient(std::uint64_t client) override;
    void seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) override;
    // There is no device to lose, so this never reports a loss.
    [[nodiscard]] std::optional<std::string> lost() const override { return std::nullopt; }
    // Holds a single answer, not one per canvas, so ask right after the apply in question.
    [[nodiscard]] bool lastWrote() const override { return lastWrote_; }

private:
    Store& target(const Key& key);
    Store& create(const Key& key);

    std::unordered_map<Key, std::shared_ptr<Store>, Hash> stores_;
    bool lastWrote_ = false;
};

} // namespace tovarin::canvas_cmd
