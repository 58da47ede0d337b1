// miniaudio: a playback device on the null backend pulls a sine from our callback, and the
// decoder reads a WAV file held in memory.
#include <miniaudio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// The test thread and the device's callback thread share this state. The plain fields are set
// before the device starts, and after that the callback alone touches them. The atomics are what
// the test may read while the device runs.
struct SineState {
  double phase = 0.0;  // radians
  double step = 0.0;   // radians per frame
  ma_uint32 channels = 0;
  std::atomic<int> callbacks{0};
  std::atomic<ma_uint64> frames{0};
  std::atomic<float> peak{0.f};
};

void writeSine(ma_device* device, void* output, const void*, ma_uint32 frameCount) {
  auto& state = *static_cast<SineState*>(device->pUserData);
  auto* out = static_cast<float*>(output);
  // The callback is the only writer, so a plain load here and a store at the end are enough to
  // keep the maximum over successive calls.
  float peak = state.peak.load();
  for (ma_uint32 i = 0; i < frameCount; ++i) {
    const float sample = 0.25f * static_cast<float>(std::sin(state.phase));
    // The phase is kept between calls, so the sine runs on without a jump at buffer borders.
    // Wrapping at 2 pi stops it from growing and losing precision.
    state.phase = std::fmod(state.phase + state.step, 2.0 * std::numbers::pi);
    // Frames are interleaved: with two channels, frame 3 fills out[6] and out[7].
    for (ma_uint32 c = 0; c < state.channels; ++c) out[i * state.channels + c] = sample;
    peak = std::max(peak, std::fabs(sample));
  }
  // Stored before the frame count is raised, so a thread that sees the new count also sees the
  // peak of those frames.
  state.peak.store(peak);
  state.frames.fetch_add(frameCount);
  state.callbacks.fetch_add(1);
}

TEST(MiniaudioSmoke, NullBackendPlaybackPullsFrames) {
  // Naming just the null backend keeps miniaudio from choosing a real one, so the test needs no
  // sound hardware.
  const ma_backend backends[] = {ma_backend_null};
  ma_context context;
  ASSERT_EQ(ma_context_init(backends, 1, nullptr, &context), MA_SUCCESS);
  EXPECT_EQ(context.backend, ma_backend_null);

  constexpr ma_uint32 kRate = 48000;  // frames per second
  SineState state;
  state.channels = 2;
  // About 0.0576 radians per frame, or some 109 frames per cycle.
  state.step = 2.0 * std::numbers::pi * 440.0 / kRate;
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.playback.format = ma_format_f32;
  config.playback.channels = state.channels;
  config.sampleRate = kRate;
  config.dataCallback = writeSine;
  config.pUserData = &state;
  ma_device device;
  ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS);
  EXPECT_EQ(device.playback.format, ma_format_f32);
  EXPECT_EQ(device.playback.channels, state.channels);
  EXPECT_EQ(device.sampleRate, kRate);

  ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_started);
  // The null backend consumes in real time: wait for 200 ms worth, with room for a loaded machine.
  const ma_uint64 wanted = kRate / 5;
  // The deadline only bounds the wait. If it passes first, the loop ends and the frame count check
  // below fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (state.frames.load() < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ma_device_stop(&device), MA_SUCCESS);
  // Taken once the stop call has returned. The pause that follows gives a late callback time to
  // raise the counter and be noticed.
  const ma_uint64 framesAtStop = state.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  EXPECT_GE(framesAtStop, wanted);
  EXPECT_GE(state.callbacks.load(), 2);
  // A sample lies within half a step, 0.0288 radians, of each crest, so the peak found is at least
  // about 0.2499.
  EXPECT_NEAR(state.peak.load(), 0.25f, 1e-3f);
  EXPECT_EQ(state.frames.load(), framesAtStop) << "the callback ran after the device was stopped";
  // The device was created from the context, so it has to go first.
  ma_device_uninit(&device);
  ma_context_uninit(&context);
}

// A canonical 16-bit PCM WAV file: RIFF header, "fmt " chunk, "data" chunk.
std::vector<uint8_t> makeWav(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels) {
  // Samples are counted over all channels at two bytes each: 2205 mono samples make 4410 data
  // bytes and a file of 4454.
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  // WAV numbers are little-endian, so the low byte goes first: 22050 is 0x5622 and is written as
  // 22 56 00 00.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)); out.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i])); };
  tag("RIFF");
  // The size of all that follows this field: 4 bytes for "WAVE", 24 for the "fmt " chunk, 8 for
  // the data chunk header, then the samples.
  u32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);  // bytes per second
  u16(channels * 2);         // bytes per frame
  u16(16);                   // bits per sample
  tag("data");
  u32(dataBytes);
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return out;
}

TEST(MiniaudioSmoke, DecodesWavFromMemory) {
  constexpr uint32_t kRate = 22050;
  // 2205 frames are a tenth of a second, exactly 44 cycles of 440 Hz, so the RMS check below is
  // not skewed by a partial cycle.
  constexpr size_t kFrames = kRate / 10;
  std::vector<int16_t> samples(kFrames);
  for (size_t i = 0; i < kFrames; ++i)
    samples[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate)));
  const std::vector<uint8_t> wav = makeWav(samples, kRate, 1);

  // Native format: the same samples back, exactly.
  {
    // Zero channels and zero rate keep the file's own values.
    ma_decoder_config config = ma_decoder_config_init(ma_format_s16, 0, 0);
    ma_decoder decoder;
    // The decoder reads straight from this memory, so the bytes must outlive it.
    ASSERT_EQ(ma_decoder_init_memory(wav.data(), wav.size(), &config, &decoder), MA_SUCCESS);
    EXPECT_EQ(decoder.outputChannels, 1u);
    EXPECT_EQ(decoder.outputSampleRate, kRate);
    ma_uint64 length = 0;
    ASSERT_EQ(ma_decoder_get_length_in_pcm_frames(&decoder, &length), MA_SUCCESS);
    EXPECT_EQ(length, kFrames);
    // The 16 spare frames let a decoder that returns too many be caught by the count.
    std::vector<int16_t> decoded(kFrames + 16);
    ma_uint64 read = 0;
    ma_decoder_read_pcm_frames(&decoder, decoded.data(), decoded.size(), &read);
    ASSERT_EQ(read, kFrames);
    decoded.resize(read);
    EXPECT_EQ(decoded, samples);
    ma_decoder_uninit(&decoder);
  }

  // Converted on the way out: float, stereo, 44.1 kHz.
  {
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 2 * kRate);
    ma_decoder decoder;
    ASSERT_EQ(ma_decoder_init_memory(wav.data(), wav.size(), &config, &decoder), MA_SUCCESS);
    std::vector<float> decoded(2 * (2 * kFrames + 64));
    ma_uint64 read = 0;
    // The call counts frames, not floats, hence half the size of the stereo buffer.
    ma_decoder_read_pcm_frames(&decoder, decoded.data(), decoded.size() / 2, &read);
    EXPECT_NEAR(static_cast<double>(read), 2.0 * kFrames, 2.0);
    double sumSquares = 0.0;
    for (ma_uint64 i = 0; i < read; ++i) {
      ASSERT_EQ(decoded[2 * i], decoded[2 * i + 1]) << "mono went to both channels alike";
      sumSquares += decoded[2 * i] * decoded[2 * i];
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(read));
    // 12000 / 32768 is a peak of about 0.366, which gives an RMS near 0.259.
    EXPECT_NEAR(rms, 12000.0 / 32768.0 / std::sqrt(2.0), 0.01);
    ma_decoder_uninit(&decoder);
  }

  // Damaged files give an error or only the frames they hold, never bytes past their end.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ma_uint64 framesHeld;
  };
  // 12 bytes of RIFF header and 24 of "fmt " chunk, so the cut falls just before the "data" tag.
  std::vector<uint8_t> noData(wav.begin(), wav.begin() + 36);
  std::vector<uint8_t> badFormat = wav;
  badFormat[20] = 0x55;  // an unknown format tag in the "fmt " chunk
  badFormat[21] = 0x77;
  // 2205 of the 4410 data bytes remain: 1102 whole samples and one odd byte, hence kFrames / 2
  // below.
  std::vector<uint8_t> cut(wav.begin(), wav.begin() + 44 + kFrames);  // the data chunk says twice this
  const Case cases[] = {
      {"empty", {}, 0},
      {"not a RIFF file", std::vector<uint8_t>(64, 'x'), 0},
      {"header only, no data chunk", noData, 0},
      {"unknown format tag", badFormat, 0},
      {"data chunk cut short", cut, kFrames / 2},
  };
  for (const Case& c : cases) {
    ma_decoder_config config = ma_decoder_config_init(ma_format_s16, 0, 0);
    // Limits the decoder to WAV, so the damaged bytes are not tried as another format.
    config.encodingFormat = ma_encoding_format_wav;
    ma_decoder decoder;
    // Refusing the file is accepted only when it holds no frames. Opening it and then reading zero
    // frames passes as well.
    if (ma_decoder_init_memory(c.bytes.data(), c.bytes.size(), &config, &decoder) != MA_SUCCESS) {
      EXPECT_EQ(c.framesHeld, 0u) << c.what << ": refused";
      continue;
    }
    std::vector<int16_t> decoded(2 * kFrames);
    ma_uint64 read = 0;
    ma_decoder_read_pcm_frames(&decoder, decoded.data(), kFrames, &read);
    EXPECT_EQ(read, c.framesHeld) << c.what;
    if (read == c.framesHeld && read > 0) {
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + read, samples.begin())) << c.what;
    }
    ma_decoder_uninit(&decoder);
  }
}

}  // namespace
