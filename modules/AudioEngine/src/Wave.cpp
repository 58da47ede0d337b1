// The RIFF WAVE decoder: PCM (8, 16, 24, 32 bit) and IEEE float (32, 64 bit), planar output.

#include "tovarin/audio/AudioWebCore.h"

#include <cstring>

namespace audio::web {

namespace {

std::uint32_t u32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

os::Unexpected<DecodeError> malformed(const char* message) { return os::Unexpected(DecodeError{1, message}); }

float convert(const std::uint8_t* p, std::uint16_t tag, std::uint16_t bits) {
    if (tag == 3) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    switch (bits) {
    // Positive and negative halves scale by their own extremes, as Chromium's decoder does.
    case 8: {
        const int v = static_cast<int>(p[0]) - 128;
        return v >= 0 ? static_cast<float>(v) * (1.0f / 127.0f) : static_cast<float>(v) / 128.0f;
    }
    case 16: {
        const int v = static_cast<std::int16_t>(u16(p));
        return v >= 0 ? static_cast<float>(v) * (1.0f / 32767.0f) : static_cast<float>(v) / 32768.0f;
    }
    case 24: {
        std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        if (v & 0x800000) {
            v -= 0x1000000;
        }
        return static_cast<float>(v / 8388608.0);
    }
    default: return static_cast<float>(static_cast<std::int32_t>(u32(p)) / 2147483648.0);
    }
}

} // namespace

DecodeResult decodeWave(std::span<const std::uint8_t> bytes, std::uint64_t budgetBytes,
                        const std::atomic<bool>* abort, double targetRate) {
    const std::uint64_t size = bytes.size();
    const std::uint8_t* b = bytes.data();
    // The RIFF size is not trusted: streaming writers leave 0 or 0xFFFFFFFF there, and browsers
    // decode such files.
    if (size <= 19) {
        return malformed("RIFF WAVE has no fmt chunk");
    }
    bool haveFormat = false;
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataAt = 0, dataSize = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        std::uint64_t s = u32(b + offset + 4);
        const std::uint8_t* id = b + offset;
        // A data chunk whose size is 0, unknown or past the end runs to the end of the file.
        if (std::memcmp(id, "data", 4) == 0 && (s == 0 || offset + 8 + s > size)) {
            s = size - offset - 8;
        }
        if (offset + 8 + s > size) {
            break;
        }
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (s < 16) {
                return malformed("RIFF fmt chunk is truncated");
            }
            const std::uint8_t* f = b + offset + 8;
            tag = u16(f);
            channels = u16(f + 2);
            rate = u32(f + 4);
            bits = u16(f + 14);
            if (tag == 0xFFFE) {
                if (s < 40) {
                    return malformed("RIFF extensible fmt chunk is truncated");
                }
                tag = u16(f + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            dataAt = offset + 8;
            dataSize = s;
        }
        offset += 8 + s + (s & 1);
    }
    if (!haveFormat) {
        return malformed("RIFF WAVE has no fmt chunk");
    }
    if (dataSize == 0) {
        return malformed("RIFF WAVE has no data chunk");
    }
    if (tag != 1 && tag != 3) {
        return malformed("Only PCM and IEEE float RIFF WAVE are decoded by this profile");
    }
    if (channels < 1 || channels > 8) {
        return malformed("RIFF WAVE channel count is out of range");
    }
    if (rate < 3000 || rate > 384000) {
        return malformed("RIFF WAVE sample rate is out of range");
    }
    const bool widthOk = tag == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits == 32 || bits == 64);
    if (!widthOk) {
        return malformed("RIFF WAVE sample width is unsupported");
    }
    const std::uint64_t frameSize = static_cast<std::uint64_t>(channels) * (bits / 8);
    const std::uint64_t frames = dataSize / frameSize;
    const auto bytesNeeded = pcmByteSize(channels, resampledFrameCount(frames, rate, targetRate));
    if (!bytesNeeded || *bytesNeeded > budgetBytes) {
        return os::Unexpected(DecodeError{2, "The realm's audio buffer budget cannot hold the decoded audio"});
    }
    DecodedAudio out;
    out.channels = channels;
    out.frames = frames;
    out.sampleRate = rate;
    out.samples.assign(static_cast<std::size_t>(channels) * frames, 0.0f);
    const std::uint8_t* data = b + dataAt;
    const unsigned width = bits / 8;
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (i % 65536 == 0 && abort != nullptr && abort->load(std::memory_order_relaxed)) {
            return os::Unexpected(DecodeError{3, "The decode was aborted"});
        }
        for (unsigned c = 0; c < channels; ++c) {
            out.samples[c * frames + i] = convert(data + i * frameSize + c * width, tag, bits);
        }
    }
    return out;
}

} // namespace audio::web
