// Encoded audio decoding: format detection, Ogg Opus through opusfile, MP3 through miniaudio and
// Ogg Vorbis through libvorbisfile as a miniaudio decoding back end, and resampling to the
// context's rate.

#include "tovarin/audio/AudioWebCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <miniaudio.h>
#include <miniaudio_libvorbis.h>
#include <opus/opusfile.h>

namespace audio::web {

namespace {

constexpr std::size_t kChunkFrames = 16384;

os::Unexpected<DecodeError> malformed(std::string message) { return os::Unexpected(DecodeError{1, std::move(message)}); }
os::Unexpected<DecodeError> overBudget() {
    return os::Unexpected(DecodeError{2, "The realm's audio buffer budget cannot hold the decoded audio"});
}
os::Unexpected<DecodeError> aborted() { return os::Unexpected(DecodeError{3, "The audio decode was cancelled"}); }
bool isAborted(const std::atomic<bool>* abort) { return abort != nullptr && abort->load(std::memory_order_acquire); }

bool fitsBudget(std::uint32_t channels, std::uint64_t frames, std::uint64_t budget) {
    const auto bytes = pcmByteSize(channels, frames);
    return bytes && *bytes <= budget;
}

// Interleaved to planar, checking the abort flag every 65,536 frames.
DecodeResult planar(const std::vector<float>& interleaved, std::uint32_t channels, double rate,
                    const std::atomic<bool>* abort) {
    DecodedAudio out;
    out.channels = channels;
    out.frames = interleaved.size() / channels;
    out.sampleRate = rate;
    out.samples.resize(interleaved.size());
    for (std::uint64_t i = 0; i < out.frames; ++i) {
        if (i % 65536 == 0 && isAborted(abort)) {
            return aborted();
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            out.samples[c * out.frames + i] = interleaved[i * channels + c];
        }
    }
    return out;
}

// --- Ogg Opus ---------------------------------------------------------------------------------------

struct OpusMemoryStream {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t position = 0;
    const std::atomic<bool>* abort = nullptr;
};

int readOpusMemory(void* stream, unsigned char* buffer, int n) {
    auto* s = static_cast<OpusMemoryStream*>(stream);
    if (isAborted(s->abort) || n < 0) {
        return -1;
    }
    const std::int64_t count = std::min<std::int64_t>(s->size - s->position, n);
    std::memcpy(buffer, s->data + s->position, static_cast<std::size_t>(count));
    s->position += count;
    return static_cast<int>(count);
}

int seekOpusMemory(void* stream, opus_int64 offset, int whence) {
    auto* s = static_cast<OpusMemoryStream*>(stream);
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->position; break;
    case SEEK_END: base = s->size; break;
    default: return -1;
    }
    // Checked without overflow: the target must lie inside the stream.
    if ((offset > 0 && base > s->size - offset) || base + offset < 0) {
        return -1;
    }
    s->position = base + offset;
    return 0;
}

opus_int64 tellOpusMemory(void* stream) { return static_cast<OpusMemoryStream*>(stream)->position; }

DecodeResult decodeOpus(std::span<const std::uint8_t> bytes, std::uint64_t budget, const std::atomic<bool>* abort) {
    OpusMemoryStream stream{bytes.data(), static_cast<std::int64_t>(bytes.size()), 0, abort};
    const OpusFileCallbacks callbacks{readOpusMemory, seekOpusMemory, tellOpusMemory, nullptr};
    int error = 0;
    OggOpusFile* file = op_open_callbacks(&stream, &callbacks, nullptr, 0, &error);
    if (file == nullptr) {
        if (isAborted(abort)) {
            return aborted();
        }
        if (error == OP_EIMPL) {
            return malformed("The Ogg Opus stream uses a channel mapping family other than 0 or 1; re-encode it with "
                             "mapping family 0 or 1");
        }
        return malformed("Unable to decode the Ogg Opus stream");
    }
    struct Closer {
        OggOpusFile* f;
        ~Closer() { op_free(f); }
    } closer{file};
    const int channels = op_channel_count(file, 0);
    if (channels < 1 || channels > 8) {
        return malformed("The Ogg Opus stream reports an unusable format");
    }
    for (int link = 1; link < op_link_count(file); ++link) {
        if (op_channel_count(file, link) != channels) {
            return malformed("The Ogg Opus stream changes its channel count between links");
        }
    }
    std::vector<float> interleaved;
    std::vector<float> chunk(static_cast<std::size_t>(channels) * kChunkFrames);
    for (;;) {
        if (isAborted(abort)) {
            return aborted();
        }
        const int n = op_read_float(file, chunk.data(), static_cast<int>(chunk.size()), nullptr);
        if (n < 0) {
            return isAborted(abort) ? aborted() : malformed("The Ogg Opus stream is corrupt");
        }
        if (n == 0) {
            break;
        }
        interleaved.insert(interleaved.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n) * channels);
        if (!fitsBudget(static_cast<std::uint32_t>(channels), interleaved.size() / channels, budget)) {
            return overBudget();
        }
    }
    if (channels == 6) {
        // Vorbis order (L, C, R, SL, SR, LFE) to the Web Audio order (L, R, C, LFE, SL, SR).
        for (std::size_t i = 0; i + 6 <= interleaved.size(); i += 6) {
            const float l = interleaved[i], c = interleaved[i + 1], r = interleaved[i + 2];
            const float sl = interleaved[i + 3], sr = interleaved[i + 4], lfe = interleaved[i + 5];
            interleaved[i] = l;
            interleaved[i + 1] = r;
            interleaved[i + 2] = c;
            interleaved[i + 3] = lfe;
            interleaved[i + 4] = sl;
            interleaved[i + 5] = sr;
        }
    }
    return planar(interleaved, static_cast<std::uint32_t>(channels), 48000.0, abort);
}

// --- miniaudio (MP3, and Ogg Vorbis through libvorbisfile) --------------------------------------------

ma_result vorbisInit(void*, ma_read_proc onRead, ma_seek_proc onSeek, ma_tell_proc onTell, void* io,
                     const ma_decoding_backend_config* config, const ma_allocation_callbacks* allocation,
                     ma_data_source** backend) {
    auto* vorbis = static_cast<ma_libvorbis*>(ma_malloc(sizeof(ma_libvorbis), allocation));
    if (vorbis == nullptr) {
        return MA_OUT_OF_MEMORY;
    }
    const ma_result result = ma_libvorbis_init(onRead, onSeek, onTell, io, config, allocation, vorbis);
    if (result != MA_SUCCESS) {
        ma_free(vorbis, allocation);
        return result;
    }
    *backend = vorbis;
    return MA_SUCCESS;
}

void vorbisUninit(void*, ma_data_source* backend, const ma_allocation_callbacks* allocation) {
    auto* vorbis = static_cast<ma_libvorbis*>(backend);
    ma_libvorbis_uninit(vorbis, allocation);
    ma_free(vorbis, allocation);
}

ma_decoding_backend_vtable vorbisBackend{vorbisInit, nullptr, nullptr, nullptr, vorbisUninit};

enum class Codec { mp3, vorbis };

DecodeResult decodeThroughMiniaudio(std::span<const std::uint8_t> bytes, std::uint64_t budget,
                                    const std::atomic<bool>* abort, Codec codec, const char* name) {
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    ma_decoding_backend_vtable* custom[] = {&vorbisBackend};
    if (codec == Codec::mp3) {
        config.encodingFormat = ma_encoding_format_mp3;
    } else {
        config.ppCustomBackendVTables = custom;
        config.customBackendCount = 1;
    }
    ma_decoder decoder;
    if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder) != MA_SUCCESS) {
        return malformed(std::string("Unable to decode the ") + name + " stream");
    }
    struct Closer {
        ma_decoder* d;
        ~Closer() { ma_decoder_uninit(d); }
    } closer{&decoder};
    const ma_uint32 channels = decoder.outputChannels;
    const ma_uint32 rate = decoder.outputSampleRate;
    if (channels < 1 || channels > 8 || rate < 3000 || rate > 384000) {
        return malformed(std::string("The ") + name + " stream reports an unusable format");
    }
    std::vector<float> interleaved;
    std::vector<float> chunk(static_cast<std::size_t>(channels) * kChunkFrames);
    for (;;) {
        if (isAborted(abort)) {
            return aborted();
        }
        ma_uint64 read = 0;
        const ma_result r = ma_decoder_read_pcm_frames(&decoder, chunk.data(), kChunkFrames, &read);
        interleaved.insert(interleaved.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read * channels));
        if (!fitsBudget(channels, interleaved.size() / channels, budget)) {
            return overBudget();
        }
        if (r != MA_SUCCESS) {
            if (r != MA_AT_END && read == 0 && interleaved.empty()) {
                return malformed(std::string("The ") + name + " stream ended unexpectedly");
            }
            break;
        }
        if (read == 0) {
            break;
        }
    }
    return planar(interleaved, channels, rate, abort);
}

// --- Detection ------------------------------------------------------------------------------------------

DecodeResult decodeOgg(std::span<const std::uint8_t> b, std::uint64_t budget, const std::atomic<bool>* abort) {
    const char* bad = "The Ogg stream's first page is truncated or malformed";
    if (b.size() < 4 || std::memcmp(b.data(), "OggS", 4) != 0) {
        return malformed("The encoded audio is not MP3, Ogg Vorbis, Ogg Opus or PCM RIFF WAVE");
    }
    if (b.size() < 27 || (b[5] & 0x02) == 0 || (b[5] & 0x01) != 0 || b[4] != 0) {
        return malformed(bad);
    }
    const std::size_t segments = b[26];
    if (segments == 0 || b.size() < 27 + segments) {
        return malformed(bad);
    }
    std::size_t length = 0;
    bool ends = false;
    for (std::size_t i = 0; i < segments; ++i) {
        length += b[27 + i];
        if (b[27 + i] < 255) {
            ends = true;
            break;
        }
    }
    if (!ends || 27 + segments + length > b.size()) {
        return malformed(bad);
    }
    const std::uint8_t* packet = b.data() + 27 + segments;
    if (length >= 7 && packet[0] == 1 && std::memcmp(packet + 1, "vorbis", 6) == 0) {
        return decodeThroughMiniaudio(b, budget, abort, Codec::vorbis, "Ogg Vorbis");
    }
    if (length >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) {
        return decodeOpus(b, budget, abort);
    }
    return malformed("The Ogg stream carries neither Vorbis nor Opus");
}

// Windowed-sinc interpolation; a low-pass at the lower Nyquist when downsampling.
DecodedAudio resample(const DecodedAudio& in, double targetRate) {
    const double ratio = targetRate / in.sampleRate;
    const auto outFrames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(in.frames) * ratio - 1e-9));
    DecodedAudio out;
    out.channels = in.channels;
    out.frames = outFrames;
    out.sampleRate = targetRate;
    out.samples.assign(static_cast<std::size_t>(in.channels) * outFrames, 0.0f);
    const double cutoff = std::min(1.0, ratio);
    constexpr int kHalf = 32;
    const double reach = kHalf / cutoff;
    for (std::uint32_t c = 0; c < in.channels; ++c) {
        const float* src = in.samples.data() + c * in.frames;
        float* dst = out.samples.data() + c * outFrames;
        for (std::uint64_t i = 0; i < outFrames; ++i) {
            const double center = static_cast<double>(i) / ratio;
            const auto first = static_cast<std::int64_t>(std::ceil(center - reach));
            const auto last = static_cast<std::int64_t>(std::floor(center + reach));
            double sum = 0.0;
            for (std::int64_t k = std::max<std::int64_t>(first, 0);
                 k <= std::min<std::int64_t>(last, static_cast<std::int64_t>(in.frames) - 1); ++k) {
                const double x = (static_cast<double>(k) - center) * cutoff;
                const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                const double w = 0.42 + 0.5 * std::cos(M_PI * x / kHalf) + 0.08 * std::cos(2 * M_PI * x / kHalf);
                sum += src[k] * sinc * w * cutoff;
            }
            dst[i] = static_cast<float>(sum);
        }
    }
    return out;
}

} // namespace

DecodedAudio resampleDecoded(DecodedAudio audio, double targetRate) {
    if (!(targetRate > 0.0) || audio.sampleRate == targetRate || audio.frames == 0) {
        if (targetRate > 0.0 && audio.frames == 0) {
            audio.sampleRate = targetRate;
        }
        return audio;
    }
    return resample(audio, targetRate);
}

DecodeResult decodeEncodedAudio(std::span<const std::uint8_t> bytes, std::uint64_t budgetBytes,
                                const std::atomic<bool>* abort, double targetRate) {
    const auto unsupported = [] { return malformed("The encoded audio is not MP3, Ogg Vorbis, Ogg Opus or PCM RIFF WAVE"); };
    if (bytes.empty()) {
        return malformed("The encoded audio buffer is empty");
    }
    if (isAborted(abort)) {
        return aborted();
    }
    DecodeResult result = unsupported();
    const std::size_t n = bytes.size();
    const std::uint8_t first = bytes[0];
    if (n < 3) {
        return unsupported();
    }
    if (n == 3) {
        if (std::memcmp(bytes.data(), "ID3", 3) != 0) {
            return unsupported();
        }
        result = decodeThroughMiniaudio(bytes, budgetBytes, abort, Codec::mp3, "MPEG audio");
    } else if (first == 'R') {
        if (n < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
            return unsupported();
        }
        result = decodeWave(bytes, budgetBytes, abort);
    } else if (first == 'O') {
        result = decodeOgg(bytes, budgetBytes, abort);
    } else if (first == 'I') {
        if (std::memcmp(bytes.data(), "ID3", 3) != 0) {
            return unsupported();
        }
        result = decodeThroughMiniaudio(bytes, budgetBytes, abort, Codec::mp3, "MPEG audio");
    } else if (first == 0xFF) {
        const bool frameHeader = (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0 && (bytes[1] & 0x18) != 0x08 &&
                                 (bytes[2] >> 4) != 15;
        if (!frameHeader) {
            return unsupported();
        }
        result = decodeThroughMiniaudio(bytes, budgetBytes, abort, Codec::mp3, "MPEG audio");
    } else {
        return unsupported();
    }
    if (!result || !(targetRate > 0.0) || result->sampleRate == targetRate) {
        return result;
    }
    // Decoded audio takes the context's rate, as decodeAudioData does: a convolver demands it.
    DecodedAudio resampled = resampleDecoded(std::move(result).value(), targetRate);
    if (!fitsBudget(resampled.channels, resampled.frames, budgetBytes)) {
        return overBudget();
    }
    return resampled;
}

} // namespace audio::web
