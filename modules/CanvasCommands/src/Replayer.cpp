/*
 * Gives the base replayer's fallbacks for optional abilities, so a back end overrides only what it
 * supports.
 */
#include "tovarin/canvas_cmd/Replayer.h"

namespace tovarin::canvas_cmd {

ExportOutcome Replayer::exportVersion(const ExportRequest&) { return {}; }

// Succeeds with an empty list, as no export was started.
ImageResult<Replayer::ExportedSources> Replayer::finishExports(bool) { return ExportedSources{}; }

ImageResult<GpuSource> Replayer::captureVersion(const ExportRequest&) {
    return os::Unexpected(ImageFailure::UnsupportedFormat);
}

ImageResult<std::shared_ptr<const DecodedImage>> Replayer::readVersion(const GpuSource&) {
    return os::Unexpected(ImageFailure::UnsupportedFormat);
}

// Releases one by one, in order; an exception leaves the remaining canvases unreleased.
void Replayer::release(std::uint64_t client, std::span<const std::uint64_t> canvases) {
    for (const std::uint64_t canvas : canvases) {
        release(client, canvas);
    }
}

// False tells the caller that the image wasn't refreshed.
bool Replayer::refreshSnapshot(std::uint64_t, std::uint64_t, DecodedImage&, std::optional<TexelRect>) {
    return false;
}

std::optional<std::string> Replayer::canvasFailed(std::uint64_t, std::uint64_t) const { return std::nullopt; }

} // namespace tovarin::canvas_cmd
