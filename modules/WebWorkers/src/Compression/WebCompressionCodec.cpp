/*
 * Compresses and decompresses byte streams piece by piece through zlib, and keeps a realm's codecs
 * under numeric ids. A codec takes push calls and then finish; both run zlib into one fixed output
 * area and copy what it wrote into the result's chunks before the next zlib call overwrites it.
 * Errors in the data come back in the result, while an unsupported format, a failed set-up or an
 * unknown id throws. After a failure, push and finish report only that the codec has failed; after
 * the end of the stream they produce no more output.
 */
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include "tovarin/js_runtime/NativeError.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tovarin::web_streams {
namespace {

constexpr std::size_t kOutputArea = 65536; // bytes of one zlib call's output

// Gives zlib's windowBits, which selects the wrapper along with the 32 KiB window: 15 is the zlib
// wrapper, 31 is 15 + 16 for gzip, and -15 is raw deflate without header or checksum. The match is
// case-sensitive, and 0 tells the constructor that the format is unsupported.
int windowBitsFor(std::string_view format) {
    if (format == "deflate") {
        return 15;
    }
    if (format == "gzip") {
        return 31;
    }
    if (format == "deflate-raw") {
        return -15;
    }
    return 0;
}

} // namespace

// Lives on the heap so that the z_stream keeps its address: zlib's internal state points back to
// it.
struct WebCompressionCodec::Impl {
    // Zeroed, so zalloc and zfree are null and zlib uses its default allocator.
    z_stream stream{};
    std::string format;
    bool compress = false;
    bool ended = false;
    bool failed = false;
    bool initialized = false;
    std::array<std::uint8_t, kOutputArea> output{};

    [[nodiscard]] std::string error(std::string_view message) const {
        std::string text = compress ? "CompressionStream(" : "DecompressionStream(";
        text += format;
        text += "): ";
        text += message;
        return text;
    }
    [[nodiscard]] std::string zlibError(int code) const {
        const std::string text = stream.msg != nullptr ? std::string(stream.msg) : std::string(zError(code));
        if (compress) {
            return error("compression failed (" + text + ")");
        }
        if (code == Z_MEM_ERROR) {
            return error("decompression failed (" + text + ")");
        }
        if (code == Z_NEED_DICT) {
            return error("dictionary required (" + text + ")");
        }
        return error("invalid compressed data (" + text + ")");
    }
    // Offers the whole output area to each call, so produced() counts that call's output alone:
    // with avail_out left at 65,000, it wrote 536 bytes.
    int step(int flush) {
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        return compress ? deflate(&stream, flush) : inflate(&stream, flush);
    }
    [[nodiscard]] std::size_t produced() const { return output.size() - stream.avail_out; }
    void collect(WebCompressionResult& result) const {
        const std::size_t count = produced();
        if (count > 0) {
            result.chunks.emplace_back(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
};

WebCompressionCodec::WebCompressionCodec(bool compress, std::string format) : impl_(std::make_unique<Impl>()) {
    impl_->format = std::move(format);
    impl_->compress = compress;
    const int windowBits = windowBitsFor(impl_->format);
    if (windowBits == 0) {
        throw std::invalid_argument(impl_->error("unsupported compression format"));
    }
    const int code = compress ? deflateInit2(&impl_->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                                             Z_DEFAULT_STRATEGY)
                              : inflateInit2(&impl_->stream, windowBits);
    if (code != Z_OK) {
        const std::string text = impl_->stream.msg != nullptr ? impl_->stream.msg : zError(code);
        throw std::runtime_error(impl_->error("could not initialize codec (" + text + ")"));
    }
    impl_->initialized = true;
}

WebCompressionCodec::~WebCompressionCodec() {
    if (impl_ && impl_->initialized) {
        if (impl_->compress) {
            deflateEnd(&impl_->stream);
        } else {
            inflateEnd(&impl_->stream);
        }
    }
}

WebCompressionResult WebCompressionCodec::push(std::span<const std::uint8_t> bytes) {
    Impl& impl = *impl_;
    WebCompressionResult result;
    if (impl.failed) {
        result.error = impl.error("codec has failed");
        return result;
    }
    if (impl.ended) {
        result.ended = true;
        if (!bytes.empty() && !impl.compress) {
            result.error = impl.error("trailing data after the end of the compressed stream");
        }
        return result;
    }
    if (bytes.empty()) {
        return result;
    }
    // avail_in is set through a cast to zlib's uInt, which would cut a longer size short, so such
    // input fails the codec before any of it is read.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        result.error = impl.error("input is too large");
        impl.failed = true;
        return result;
    }
    impl.stream.next_in = const_cast<Bytef*>(bytes.data());
    impl.stream.avail_in = static_cast<uInt>(bytes.size());
    // Runs until the input is used up and the last call left room in the output area. Input that
    // inflates to 200,000 bytes gives three chunks of 65,536 and one of 3,392.
    for (;;) {
        const uInt before = impl.stream.avail_in;
        const int code = impl.step(Z_NO_FLUSH);
        impl.collect(result);
        if (code == Z_STREAM_END) {
            impl.ended = true;
            result.ended = true;
            // Input left over after the end marker is an error, so a second gzip member behind the
            // first is not decoded. The chunks gathered so far stay in the result beside the
            // error.
            if (impl.stream.avail_in > 0) {
                result.error = impl.error("trailing data after the end of the compressed stream");
            }
            break;
        }
        if (code == Z_OK) {
            if (impl.stream.avail_in == before && result.chunks.empty()) {
                break;
            }
            // A full output area can mean that zlib holds back more output, so it is called again
            // even when no input is left.
            if (impl.stream.avail_in > 0 || impl.stream.avail_out == 0) {
                continue;
            }
            break;
        }
        // When the output ended exactly at the edge of the area, the extra call can make no
        // progress and zlib answers Z_BUF_ERROR. With no input left that is the normal end of this
        // push.
        if (code == Z_BUF_ERROR && impl.stream.avail_in == 0) {
            break;
        }
        result.error = impl.zlibError(code);
        break;
    }
    // The input belongs to the caller and may be gone after this call, so the stream keeps no
    // pointer to it.
    impl.stream.next_in = nullptr;
    impl.stream.avail_in = 0;
    impl.stream.next_out = nullptr;
    impl.stream.avail_out = 0;
    if (!result.error.empty()) {
        impl.failed = true;
    }
    return result;
}

WebCompressionResult WebCompressionCodec::finish() {
    Impl& impl = *impl_;
    WebCompressionResult result;
    if (impl.failed) {
        result.error = impl.error("codec has failed");
        return result;
    }
    if (impl.ended) {
        result.ended = true;
        return result;
    }
    impl.stream.next_in = nullptr;
    impl.stream.avail_in = 0;
    int code = impl.step(Z_FINISH);
    impl.collect(result);
    for (;;) {
        if (code == Z_STREAM_END) {
            impl.ended = true;
            result.ended = true;
            break;
        }
        if (impl.compress) {
            // The compressor needs as many Z_FINISH calls as it takes to write out its remaining
            // data; a full area means there is more to come.
            if ((code == Z_OK || code == Z_BUF_ERROR) && impl.stream.avail_out == 0) {
                code = impl.step(Z_FINISH);
                impl.collect(result);
                continue;
            }
            result.error = impl.zlibError(code);
        } else if (code == Z_OK || code == Z_BUF_ERROR) {
            // push has already drained the output of all earlier input, so a decompressor that
            // does not reach its end marker here was given a truncated stream.
            result.error = impl.error("unexpected end of data");
        } else {
            result.error = impl.zlibError(code);
        }
        impl.failed = true;
        break;
    }
    impl.stream.next_out = nullptr;
    impl.stream.avail_out = 0;
    return result;
}

std::uint32_t WebCompressionRealmState::create(bool compress, std::string format) {
    if (nextId_ == std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("Codec id exhausted");
    }
    // Ids only count up and are not reused, so a stale id cannot reach a newer codec. If the
    // codec's constructor throws, its id is simply skipped.
    const std::uint32_t id = ++nextId_;
    codecs_.emplace(id, std::make_unique<WebCompressionCodec>(compress, std::move(format)));
    return id;
}

// The reference is valid until the id is released or releaseAll runs.
WebCompressionCodec& WebCompressionRealmState::get(std::uint32_t id) {
    const auto found = codecs_.find(id);
    if (found == codecs_.end()) {
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, "Compression codec was released");
    }
    return *found->second;
}

void WebCompressionRealmState::release(std::uint32_t id) { codecs_.erase(id); }

void WebCompressionRealmState::releaseAll() { codecs_.clear(); }

} // namespace tovarin::web_streams
