/*
 * Wraps another replayer and writes a trace of the calls that pass through it. Each method
 * forwards to `inner_` and hands a `Record` to `record`, which gives it to the trace writer. A
 * trace failure never reaches the caller: `stop` drops the writer, reports the reason once, and
 * replay goes on unrecorded. A null `writer_` is thus the sign that recording has ended.
 */
#include "tovarin/canvas_cmd/RecordingReplayer.h"

#include <stdexcept>

namespace tovarin::canvas_cmd::trace {

namespace {

// The text recording stops with for the exception being handled.
std::string stopReason(const char* unknown) {
    // Rethrows the current exception to sort it by type, so this may only be called inside a catch
    // block; elsewhere the bare `throw` would terminate the program.
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return unknown;
    }
}

} // namespace

RecordingReplayer::RecordingReplayer(std::unique_ptr<Replayer> inner, const std::filesystem::path& path,
                                     std::string identity, Backend backend, std::uint64_t byteCap,
                                     std::function<void(std::string_view)> log)
    : inner_(std::move(inner)), backend_(backend), log_(std::move(log)) {
    if (!inner_) {
        throw std::invalid_argument("canvas2d: recording requires a replayer");
    }
    try {
        // A trace that can't be opened doesn't fail construction, while a missing inner replayer
        // does.
        writer_ = std::make_unique<TraceWriter>(path, identity, byteCap);
    } catch (...) {
        stop(stopReason("Canvas trace: unknown write failure"));
    }
}

RecordingReplayer::~RecordingReplayer() {
    if (writer_) {
        try {
            writer_->flush();
        } catch (...) {
            stop(stopReason("Canvas trace: unknown flush failure"));
        }
    }
    // The log is let go first, then the writer, and the inner replayer last.
    log_ = nullptr;
    writer_.reset();
    inner_.reset();
}

void RecordingReplayer::stop(std::string_view reason) noexcept {
    try {
        writer_.reset();
    } catch (...) {
    }
    if (log_) {
        // Moved out and cleared before the call, so the reason is logged at most once, even if the
        // callback leads back here. Exceptions from it are swallowed, as this method is
        // `noexcept`.
        auto log = std::move(log_);
        log_ = nullptr;
        try {
            log(reason);
        } catch (...) {
        }
    }
}

void RecordingReplayer::record(const Record& record) noexcept {
    if (!writer_) {
        return;
    }
    try {
        writer_->write(record);
    } catch (...) {
        stop(stopReason("Canvas trace: unknown write failure"));
    }
}

void RecordingReplayer::apply(std::uint64_t client, const Op& op) {
    if (writer_) {
        try {
            // Recorded before the inner call, so an op on which the inner replayer throws is
            // already in the trace. Copying the op can throw too, hence the surrounding try.
            Record r;
            r.kind = Kind::Apply;
            r.client = client;
            r.canvas = op.canvas;
            r.op = op;
            record(r);
        } catch (...) {
            stop(stopReason("Canvas trace: unknown write failure"));
        }
    }
    inner_->apply(client, op);
}

ReadResult RecordingReplayer::read(std::uint64_t client, std::uint64_t canvas, Rect rect) {
    // The result is part of the record, so the inner read comes first; if it throws, nothing is
    // recorded.
    ReadResult result = inner_->read(client, canvas, rect);
    if (writer_) {
        try {
            Record r;
            r.kind = Kind::Read;
            r.client = client;
            r.canvas = canvas;
            r.rect = rect;
            r.pixels = result;
            record(r);
        } catch (...) {
            stop(stopReason("Canvas trace: unknown write failure"));
        }
    }
    return result;
}

std::shared_ptr<const DecodedImage> RecordingReplayer::snapshot(std::uint64_t client, std::uint64_t canvas) {
    std::shared_ptr<const DecodedImage> image = inner_->snapshot(client, canvas);
    if (writer_) {
        Record r;
        r.kind = Kind::Snapshot;
        r.client = client;
        r.canvas = canvas;
        r.boundary = lastBoundary_;
        // Counted only while recording, across all clients and canvases.
        r.sequence = ++snapshotCount_;
        r.backend = backend_;
        r.image = image;
        record(r);
    }
    return image;
}

void RecordingReplayer::release(std::uint64_t client, std::uint64_t canvas) {
    inner_->release(client, canvas);
    Record r;
    r.kind = Kind::Release;
    r.client = client;
    r.canvas = canvas;
    record(r);
}

void RecordingReplayer::releaseClient(std::uint64_t client) {
    inner_->releaseClient(client);
    Record r;
    r.kind = Kind::ReleaseClient;
    r.client = client;
    record(r);
}

void RecordingReplayer::seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) {
    // The inner replayer gets a copy of the pointer, because the record takes the original below.
    inner_->seed(client, canvas, image);
    Record r;
    r.kind = Kind::Seed;
    r.client = client;
    r.canvas = canvas;
    r.image = std::move(image);
    record(r);
}

void RecordingReplayer::boundary(std::uint64_t value) {
    // Kept even without a writer, and stamped on later snapshots. The boundary isn't passed on to
    // `inner_`.
    lastBoundary_ = value;
    Record r;
    r.kind = Kind::Boundary;
    r.boundary = value;
    record(r);
    // Tested after `record`, which may just have dropped the writer. Flushing here pushes out the
    // trace up to each boundary.
    if (writer_) {
        try {
            writer_->flush();
        } catch (...) {
            stop(stopReason("Canvas trace: unknown flush failure"));
        }
    }
}

} // namespace tovarin::canvas_cmd::trace
