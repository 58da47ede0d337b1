// Encoded audio decoding: format detection, Ogg Opus through opusfile, MP3 through miniaudio and
// Ogg Vorbis through libvorbisfile as a miniaudio decoding back end, and resampling to the
// context's rate.

#include "tovarin/audio/AudioWebCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// The bytes the result may take, at the rate it is delivered in.
struct Budget {
    std::uint64_t bytes = 0;
    double targetRate = 0.0;

    [[nodiscard]] bool fits(std::uint32_t channels, std::uint64_t frames, double rate) const {
        const auto size = pcmByteSize(channels, resampledFrameCount(frames, rate, targetRate));
        return size && *size <= bytes;
    }
};

// Room for the declared length, never more than the budget holds.
std::size_t reservation(std::uint64_t declared, std::uint32_t channels, const Budget& budget) {
    const std::uint64_t most = budget.bytes / sizeof(float);
    return static_cast<std::size_t>(declared > most / channels ? most : declared * channels);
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

DecodeResult decodeOpus(std::span<const std::uint8_t> bytes, const Budget& budget, const std::atomic<bool>* abort) {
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
    // The length the stream declares is checked before any decoding.
    const ogg_int64_t declared = op_pcm_total(file, -1);
    if (declared > 0 && !budget.fits(static_cast<std::uint32_t>(channels), static_cast<std::uint64_t>(declared), 48000.0)) {
        return overBudget();
    }
    std::vector<float> interleaved;
    if (declared > 0) {
        interleaved.reserve(reservation(static_cast<std::uint64_t>(declared), static_cast<std::uint32_t>(channels), budget));
    }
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
        if (!budget.fits(static_cast<std::uint32_t>(channels), interleaved.size() / channels, 48000.0)) {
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

// What an encoder's info frame (the Xing or Info header in the first MPEG audio frame, with the
// LAME extension) says about the stream: that frame carries no audio, the encoder added `delay`
// frames before the audio and `padding` after it, and the stream holds `frames` MPEG frames
// after the info frame.
struct Mp3InfoFrame {
    std::uint64_t frames = 0; // 0: not given
    std::uint32_t samplesPerFrame = 1152;
    std::uint32_t delay = 0;
    std::uint32_t padding = 0;
    bool gapless = false; // delay and padding were given
};

// The decoder's own delay: the synthesis filter bank's 528 frames and one.
constexpr std::uint32_t kMp3DecoderDelay = 529;

std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::optional<Mp3InfoFrame> readMp3InfoFrame(std::span<const std::uint8_t> b) {
    std::size_t at = 0;
    // ID3v2 tags before the first frame: ten bytes of header, a syncsafe size, an optional footer.
    while (b.size() >= at + 10 && std::memcmp(b.data() + at, "ID3", 3) == 0) {
        const std::uint8_t* h = b.data() + at;
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) {
            return std::nullopt;
        }
        const std::size_t size = (std::size_t{h[6]} << 21) | (std::size_t{h[7]} << 14) | (std::size_t{h[8]} << 7) | h[9];
        at += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
    }
    if (b.size() < at + 4) {
        return std::nullopt;
    }
    const std::uint8_t* h = b.data() + at;
    const unsigned version = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const unsigned layer = (h[1] >> 1) & 3;   // 1 Layer III
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer != 1) {
        return std::nullopt;
    }
    const bool mono = (h[3] >> 6) == 3;
    const std::size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    std::size_t p = at + 4 + sideInfo;
    if (b.size() < p + 8 || (std::memcmp(b.data() + p, "Xing", 4) != 0 && std::memcmp(b.data() + p, "Info", 4) != 0)) {
        return std::nullopt;
    }
    Mp3InfoFrame info;
    info.samplesPerFrame = version == 3 ? 1152 : 576;
    const std::uint32_t flags = bigEndian(b.data() + p + 4, 4);
    p += 8;
    if ((flags & 1) != 0) {
        if (b.size() < p + 4) {
            return info;
        }
        info.frames = bigEndian(b.data() + p, 4);
        p += 4;
    }
    p += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    // The LAME extension: a nine-byte encoder name, then the delay and padding (12 bits each) at
    // byte 21.
    if (b.size() >= p + 24 && (std::memcmp(b.data() + p, "LAME", 4) == 0 || std::memcmp(b.data() + p, "Lavc", 4) == 0 ||
                               std::memcmp(b.data() + p, "Lavf", 4) == 0)) {
        const std::uint32_t v = bigEndian(b.data() + p + 21, 3);
        info.delay = v >> 12;
        info.padding = v & 0xFFF;
        info.gapless = true;
    }
    return info;
}

// The frames of the decoder's output that are the stream's audio: after `skip` (the info frame's
// silence, the encoder's delay and the decoder's own), at most `keep`.
struct Trim {
    std::uint64_t skip = 0;
    std::uint64_t keep = std::numeric_limits<std::uint64_t>::max();

    [[nodiscard]] std::uint64_t kept(std::uint64_t total) const { return std::min(keep, total - std::min(skip, total)); }
};

Trim mp3Trim(const Mp3InfoFrame& info) {
    Trim trim;
    trim.skip = info.samplesPerFrame;
    if (info.gapless) {
        trim.skip += info.delay + kMp3DecoderDelay;
        if (info.frames > 0) {
            const std::uint64_t encoded = info.frames * info.samplesPerFrame;
            trim.keep = encoded > std::uint64_t{info.delay} + info.padding ? encoded - info.delay - info.padding : 0;
        }
    }
    return trim;
}

void applyTrim(std::vector<float>& interleaved, std::uint32_t channels, const Trim& trim) {
    const std::uint64_t total = interleaved.size() / channels;
    const std::uint64_t skip = std::min(trim.skip, total);
    const std::uint64_t keep = trim.kept(total);
    interleaved.erase(interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(skip * channels));
    interleaved.resize(static_cast<std::size_t>(keep * channels));
}

DecodeResult decodeThroughMiniaudio(std::span<const std::uint8_t> bytes, const Budget& budget,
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
    // The length the stream declares (for MP3 counted from its frame headers, without decoding) is
    // checked before any decoding.
    // MPEG audio loses what its info frame marks as no part of the audio.
    Trim trim;
    if (codec == Codec::mp3) {
        if (const auto info = readMp3InfoFrame(bytes)) {
            trim = mp3Trim(*info);
        }
    }
    ma_uint64 declared = 0;
    if (ma_decoder_get_length_in_pcm_frames(&decoder, &declared) != MA_SUCCESS) {
        declared = 0;
    }
    if (declared > 0 && !budget.fits(channels, trim.kept(declared), rate)) {
        return overBudget();
    }
    std::vector<float> interleaved;
    if (declared > 0) {
        interleaved.reserve(reservation(declared, channels, budget));
    }
    std::vector<float> chunk(static_cast<std::size_t>(channels) * kChunkFrames);
    for (;;) {
        if (isAborted(abort)) {
            return aborted();
        }
        ma_uint64 read = 0;
        const ma_result r = ma_decoder_read_pcm_frames(&decoder, chunk.data(), kChunkFrames, &read);
        interleaved.insert(interleaved.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read * channels));
        if (!budget.fits(channels, trim.kept(interleaved.size() / channels), rate)) {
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
    applyTrim(interleaved, channels, trim);
    return planar(interleaved, channels, rate, abort);
}

// --- Detection ------------------------------------------------------------------------------------------

DecodeResult decodeOgg(std::span<const std::uint8_t> b, const Budget& budget, const std::atomic<bool>* abort) {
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

// Windowed-sinc interpolation; a low-pass at the lower Nyquist when downsampling. Output frame i
// sits at input position i / ratio; the input frame k there weighs
//   cutoff · sinc(x) · blackman(x / 32), x = (k − i / ratio) · cutoff, |x| ≤ 32.
// When the two rates are integers in a ratio L/M with few enough phases, the positions repeat
// every L outputs: the weights of the L phases are computed once and each output is one dot
// product. Otherwise each output's weights are read from a finely sampled kernel.
constexpr int kHalf = 32;
constexpr std::uint64_t kMaxPhases = 4096;
constexpr int kFineSteps = 8192; // kernel samples per unit of x

double kernelAt(double x) {
    const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    return sinc * (0.42 + 0.5 * std::cos(M_PI * x / kHalf) + 0.08 * std::cos(2 * M_PI * x / kHalf));
}

// The kernel over 0 ≤ x ≤ 32 (it is even), sampled kFineSteps times per unit, one guard sample.
const std::vector<double>& fineKernel() {
    static const std::vector<double> table = [] {
        std::vector<double> t(static_cast<std::size_t>(kHalf) * kFineSteps + 2, 0.0);
        for (std::size_t i = 0; i <= static_cast<std::size_t>(kHalf) * kFineSteps; ++i) {
            t[i] = kernelAt(static_cast<double>(i) / kFineSteps);
        }
        return t;
    }();
    return table;
}

// Σ a[k] · w[k] in double, four lanes.
double dot(const float* a, const double* w, std::size_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += static_cast<double>(a[k]) * w[k];
        s1 += static_cast<double>(a[k + 1]) * w[k + 1];
        s2 += static_cast<double>(a[k + 2]) * w[k + 2];
        s3 += static_cast<double>(a[k + 3]) * w[k + 3];
    }
    for (; k < n; ++k) {
        s0 += static_cast<double>(a[k]) * w[k];
    }
    return (s0 + s2) + (s1 + s3);
}

// The same near the ends of the input, where the taps before frame 0 and from `frames` on read 0.
double edgeDot(const float* src, std::int64_t frames, std::int64_t k0, const double* w, std::size_t n) {
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t k = k0 + static_cast<std::int64_t>(j);
        if (k >= 0 && k < frames) {
            sum += static_cast<double>(src[k]) * w[j];
        }
    }
    return sum;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The rates as integers in lowest terms target/source = L/M, when they are integers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> rationalRatio(double source, double target) {
    if (source != std::floor(source) || target != std::floor(target) || source < 1 || target < 1 ||
        source > 1e7 || target > 1e7) {
        return std::nullopt;
    }
    const auto s = static_cast<std::uint64_t>(source);
    const auto t = static_cast<std::uint64_t>(target);
    const std::uint64_t g = std::gcd(s, t);
    return std::make_pair(t / g, s / g);
}

// Runs `job(channel, from, to)` over every channel's output frames, split into runs shared by a
// few threads when there is enough work; stops early once `abort` is set.
void forEachRun(std::uint32_t channels, std::uint64_t frames, const std::atomic<bool>* abort,
                const std::function<void(std::uint32_t, std::uint64_t, std::uint64_t)>& job) {
    constexpr std::uint64_t kRun = 65536;
    const std::uint64_t runsPerChannel = (frames + kRun - 1) / kRun;
    const std::uint64_t total = runsPerChannel * channels;
    std::atomic<std::uint64_t> next{0};
    const auto work = [&] {
        for (std::uint64_t run; (run = next.fetch_add(1, std::memory_order_relaxed)) < total;) {
            if (isAborted(abort)) {
                return;
            }
            const auto channel = static_cast<std::uint32_t>(run / runsPerChannel);
            const std::uint64_t from = (run % runsPerChannel) * kRun;
            job(channel, from, std::min(frames, from + kRun));
        }
    };
    const unsigned cores = std::thread::hardware_concurrency();
    const std::uint64_t helpers = std::min<std::uint64_t>({cores > 1 ? cores - 1 : 0, 3, total > 0 ? total - 1 : 0});
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break; // fewer helpers; this thread does the rest
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

DecodedAudio resample(const DecodedAudio& in, double targetRate, const std::atomic<bool>* abort) {
    const double ratio = targetRate / in.sampleRate;
    const std::uint64_t outFrames = resampledFrameCount(in.frames, in.sampleRate, targetRate);
    DecodedAudio out;
    out.channels = in.channels;
    out.frames = outFrames;
    out.sampleRate = targetRate;
    out.samples.assign(static_cast<std::size_t>(in.channels) * outFrames, 0.0f);
    const double cutoff = std::min(1.0, ratio);
    const double reach = kHalf / cutoff;
    const auto rational = rationalRatio(in.sampleRate, targetRate);
    const auto frames = static_cast<std::int64_t>(in.frames);

    // The phases' weights take at most 2^21 doubles (16 MiB).
    const bool phased = rational && rational->first <= kMaxPhases &&
                        rational->first * (2 * kHalf * std::max(rational->first, rational->second) / rational->first + 6) <=
                            (std::uint64_t{1} << 21);
    if (phased) {
        const auto L = static_cast<std::int64_t>(rational->first);
        const auto M = static_cast<std::int64_t>(rational->second);
        // Output i sits at q + r/L with i·M = q·L + r. Phase r reads frames q + j for j in
        // [first(r), last(r)]: |j − r/L| · cutoff ≤ 32, that is |j·L − r| ≤ 32 · max(L, M).
        const std::int64_t span = kHalf * std::max(L, M);
        std::int64_t taps = 0;
        std::vector<std::int64_t> first(static_cast<std::size_t>(L));
        for (std::int64_t r = 0; r < L; ++r) {
            first[r] = -floorDiv(span - r, L);
            taps = std::max(taps, floorDiv(r + span, L) - first[r] + 1);
        }
        taps = (taps + 3) / 4 * 4;
        std::vector<double> weights(static_cast<std::size_t>(L * taps), 0.0);
        for (std::int64_t r = 0; r < L; ++r) {
            const std::int64_t last = floorDiv(r + span, L);
            for (std::int64_t j = first[r]; j <= last; ++j) {
                const double x = static_cast<double>(j * L - r) / static_cast<double>(L) * cutoff;
                weights[r * taps + (j - first[r])] = kernelAt(x) * cutoff;
            }
        }
        const auto n = static_cast<std::size_t>(taps);
        forEachRun(in.channels, outFrames, abort, [&](std::uint32_t c, std::uint64_t from, std::uint64_t to) {
            const float* src = in.samples.data() + c * in.frames;
            float* dst = out.samples.data() + c * outFrames;
            std::int64_t q = static_cast<std::int64_t>(from) * M / L;
            std::int64_t r = static_cast<std::int64_t>(from) * M % L;
            for (std::uint64_t i = from; i < to; ++i) {
                const std::int64_t k0 = q + first[r];
                const double* w = weights.data() + r * taps;
                dst[i] = static_cast<float>(k0 >= 0 && k0 + taps <= frames ? dot(src + k0, w, n)
                                                                            : edgeDot(src, frames, k0, w, n));
                q += M / L;
                r += M % L;
                if (r >= L) {
                    r -= L;
                    ++q;
                }
            }
        });
        return out;
    }

    const std::vector<double>& kernel = fineKernel();
    forEachRun(in.channels, outFrames, abort, [&](std::uint32_t c, std::uint64_t from, std::uint64_t to) {
        const float* src = in.samples.data() + c * in.frames;
        float* dst = out.samples.data() + c * outFrames;
        for (std::uint64_t i = from; i < to; ++i) {
            const double center = static_cast<double>(i) / ratio;
            const auto firstK = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(center - reach)), 0);
            const auto lastK = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + reach)), frames - 1);
            double sum = 0.0;
            for (std::int64_t k = firstK; k <= lastK; ++k) {
                const double at = std::fabs((static_cast<double>(k) - center) * cutoff) * kFineSteps;
                const auto index = std::min(static_cast<std::size_t>(at), kernel.size() - 2);
                const double t = at - static_cast<double>(index);
                sum += static_cast<double>(src[k]) * (kernel[index] + (kernel[index + 1] - kernel[index]) * t);
            }
            dst[i] = static_cast<float>(sum * cutoff);
        }
    });
    return out;
}

} // namespace

std::uint64_t resampledFrameCount(std::uint64_t frames, double fromRate, double toRate) {
    if (!(fromRate > 0.0) || !(toRate > 0.0) || fromRate == toRate) {
        return frames;
    }
    // Whole frames only, as browsers count them.
    const double scaled = std::floor(static_cast<double>(frames) * (toRate / fromRate) + 1e-9);
    return scaled >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(std::max(scaled, 0.0));
}

DecodedAudio resampleDecoded(DecodedAudio audio, double targetRate) {
    if (!(targetRate > 0.0) || audio.sampleRate == targetRate || audio.frames == 0) {
        if (targetRate > 0.0 && audio.frames == 0) {
            audio.sampleRate = targetRate;
        }
        return audio;
    }
    return resample(audio, targetRate, nullptr);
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
    const Budget budget{budgetBytes, targetRate};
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
        result = decodeThroughMiniaudio(bytes, budget, abort, Codec::mp3, "MPEG audio");
    } else if (first == 'R') {
        if (n < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
            return unsupported();
        }
        result = decodeWave(bytes, budgetBytes, abort, targetRate);
    } else if (first == 'O') {
        result = decodeOgg(bytes, budget, abort);
    } else if (first == 'I') {
        if (std::memcmp(bytes.data(), "ID3", 3) != 0) {
            return unsupported();
        }
        result = decodeThroughMiniaudio(bytes, budget, abort, Codec::mp3, "MPEG audio");
    } else if (first == 0xFF) {
        const bool frameHeader = (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0 && (bytes[1] & 0x18) != 0x08 &&
                                 (bytes[2] >> 4) != 15;
        if (!frameHeader) {
            return unsupported();
        }
        result = decodeThroughMiniaudio(bytes, budget, abort, Codec::mp3, "MPEG audio");
    } else {
        return unsupported();
    }
    if (!result || !(targetRate > 0.0) || result->sampleRate == targetRate) {
        return result;
    }
    // Decoded audio takes the context's rate, as decodeAudioData does: a convolver demands it.
    if (!budget.fits(result->channels, result->frames, result->sampleRate)) {
        return overBudget();
    }
    if (isAborted(abort)) {
        return aborted();
    }
    if (result->frames == 0) {
        return resampleDecoded(std::move(result).value(), targetRate);
    }
    DecodedAudio resampled = resample(*result, targetRate, abort);
    if (isAborted(abort)) {
        return aborted();
    }
    return resampled;
}

} // namespace audio::web
