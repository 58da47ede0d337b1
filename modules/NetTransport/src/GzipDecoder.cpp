#include <tovarin/net_transport/detail/GzipDecoder.h>
#include <tovarin/net_transport/detail/RequestModel.h>

#include <zlib.h>

#include <vector>

namespace tovarin::net_transport::detail {

namespace {
constexpr std::size_t kWindow = 32768; // bytes of output per inflate step
}

struct GzipDecoder::Impl {
    z_stream stream{};
    std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kWindow, 0);
    bool initialized = false;
    bool finished = false;
    bool hasInput = false;

    std::optional<HttpTransportError> resetForNextMember() {
        auto* next = stream.next_in;
        auto avail = stream.avail_in;
        int rc = inflateReset(&stream);
        if (rc != Z_OK)
            return makeError(HttpTransportErrorCode::DecodingFailed, "gzip member reset failed: " + std::to_string(rc));
        stream.next_in = next;
        stream.avail_in = avail;
        finished = false;
        return std::nullopt;
    }
};

GzipDecoder::GzipDecoder() : impl_(std::make_unique<Impl>()) {
    // 31: gzip wrapper required, 32 KiB windows.
    impl_->initialized = inflateInit2_(&impl_->stream, 31, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
    if (impl_->initialized) inflateEnd(&impl_->stream);
}

bool GzipDecoder::initialized() const { return impl_->initialized; }
bool GzipDecoder::finished() const { return impl_->finished; }
bool GzipDecoder::hasInput() const { return impl_->hasInput; }

std::optional<HttpTransportError> GzipDecoder::feed(std::span<const std::uint8_t> input, Sink const& sink) {
    if (input.empty()) return std::nullopt;
    auto& s = impl_->stream;
    impl_->hasInput = true;
    if (impl_->finished) {
        if (auto error = impl_->resetForNextMember()) return error;
    }
    s.next_in = const_cast<Bytef*>(reinterpret_cast<Bytef const*>(input.data()));
    s.avail_in = static_cast<uInt>(input.size());
    while (true) {
        auto inBefore = s.avail_in;
        s.next_out = impl_->output.data();
        s.avail_out = static_cast<uInt>(kWindow);
        int rc = inflate(&s, Z_NO_FLUSH);
        std::size_t produced = kWindow - s.avail_out;
        if (sink) {
            if (auto error = sink(std::span<const std::uint8_t>(impl_->output.data(), produced))) return error;
        }
        if (rc == Z_STREAM_END) {
            impl_->finished = true;
            if (s.avail_in == 0) return std::nullopt;
            if (auto error = impl_->resetForNextMember()) return error;
            continue;
        }
        if (rc == Z_OK) {
            if (inBefore == s.avail_in && produced == 0)
                return makeError(HttpTransportErrorCode::DecodingFailed, "gzip inflate made no progress");
            // A full window may leave output inside zlib: keep stepping until a step leaves room.
            if (s.avail_in == 0 && produced < kWindow) return std::nullopt;
            continue;
        }
        if (rc == Z_BUF_ERROR && s.avail_in == 0) return std::nullopt;
        return makeError(HttpTransportErrorCode::DecodingFailed, "gzip inflate failed: " + std::to_string(rc));
    }
}

} // namespace tovarin::net_transport::detail
