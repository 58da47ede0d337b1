// Ogg Opus round trip: libopus encodes a sine, libogg wraps it with the OpusHead/OpusTags header
// pages, opusfile decodes it from memory. The decoder must honour the pre-skip and the end trim
// given by the last granule position, so the output lines up with the input sample for sample.
#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;        // Ogg Opus granule positions always count 48 kHz samples
constexpr int kFrame = 960;         // 20 ms per packet
constexpr int kSamples = kRate;     // one second, deliberately not a whole number of packets + pre-skip
constexpr double kFrequency = 440;  // Hz
constexpr double kAmplitude = 0.5;

void putLE16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void putLE32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void appendPage(std::vector<unsigned char>& file, const ogg_page& page) {
  file.insert(file.end(), page.header, page.header + page.header_len);
  file.insert(file.end(), page.body, page.body + page.body_len);
}

ogg_packet makePacket(std::vector<unsigned char>& bytes, ogg_int64_t granule, ogg_int64_t number, bool first,
                      bool last) {
  ogg_packet packet{};
  packet.packet = bytes.data();
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = first ? 1 : 0;
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = granule;
  packet.packetno = number;
  return packet;
}

// The whole mono Ogg Opus file for `input`.
std::vector<unsigned char> encodeOggOpus(const std::vector<float>& input) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  if (encoder == nullptr) return {};
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  opus_int32 preSkip = 0;
  opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&preSkip));

  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x746f7661);
  std::vector<unsigned char> file;
  ogg_page page;
  ogg_int64_t packetNumber = 0;

  // Identification header, alone on the first page.
  std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  putLE16(head, static_cast<uint16_t>(preSkip));
  putLE32(head, kRate);  // input sample rate, informational
  putLE16(head, 0);      // output gain
  head.push_back(0);     // channel mapping family 0: mono or stereo, no table
  ogg_packet packet = makePacket(head, 0, packetNumber++, true, false);
  ogg_stream_packetin(&stream, &packet);
  while (ogg_stream_flush(&stream, &page) != 0) appendPage(file, page);

  // Comment header: vendor string and no user comments; it ends its own page too.
  const std::string vendor = "tovarin smoke test";
  std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  putLE32(tags, static_cast<uint32_t>(vendor.size()));
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  putLE32(tags, 0);
  packet = makePacket(tags, 0, packetNumber++, false, false);
  ogg_stream_packetin(&stream, &packet);
  while (ogg_stream_flush(&stream, &page) != 0) appendPage(file, page);

  // The encoder delays its output by the pre-skip: feed that much silence after the signal so
  // that its tail comes out, and let the last granule position cut off the rest.
  const int total = static_cast<int>(input.size()) + preSkip;
  const int packets = (total + kFrame - 1) / kFrame;
  std::vector<float> padded(static_cast<size_t>(packets) * kFrame, 0.f);
  std::copy(input.begin(), input.end(), padded.begin());
  std::vector<unsigned char> encoded(4000);
  for (int i = 0; i < packets; ++i) {
    const opus_int32 size = opus_encode_float(encoder, &padded[static_cast<size_t>(i) * kFrame], kFrame,
                                              encoded.data(), static_cast<opus_int32>(encoded.size()));
    EXPECT_GT(size, 0) << "opus_encode_float failed at packet " << i;
    if (size <= 0) break;
    std::vector<unsigned char> bytes(encoded.begin(), encoded.begin() + size);
    const bool last = i == packets - 1;
    const ogg_int64_t granule = last ? total : static_cast<ogg_int64_t>(i + 1) * kFrame;
    packet = makePacket(bytes, granule, packetNumber++, false, last);
    ogg_stream_packetin(&stream, &packet);
    while (ogg_stream_pageout(&stream, &page) != 0) appendPage(file, page);
  }
  while (ogg_stream_flush(&stream, &page) != 0) appendPage(file, page);
  ogg_stream_clear(&stream);
  opus_encoder_destroy(encoder);
  return file;
}

double rms(const float* samples, size_t count) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(OpusfileSmoke, DecodesEncodedSineFromMemory) {
  std::vector<float> input(kSamples);
  for (int i = 0; i < kSamples; ++i)
    input[i] = static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kFrequency * i / kRate));
  const std::vector<unsigned char> file = encodeOggOpus(input);
  ASSERT_FALSE(file.empty());

  int error = 0;
  OggOpusFile* opus = op_open_memory(file.data(), file.size(), &error);
  ASSERT_NE(opus, nullptr) << "op_open_memory failed (" << error << ")";
  EXPECT_EQ(op_channel_count(opus, -1), 1);
  EXPECT_EQ(op_pcm_total(opus, -1), kSamples);
  const OpusTags* tags = op_tags(opus, -1);
  ASSERT_NE(tags, nullptr);
  EXPECT_STREQ(tags->vendor, "tovarin smoke test");

  std::vector<float> output;
  std::vector<float> buffer(5760);  // 120 ms, the longest Opus packet
  for (;;) {
    const int read = op_read_float(opus, buffer.data(), static_cast<int>(buffer.size()), nullptr);
    ASSERT_GE(read, 0) << "op_read_float failed (" << read << ")";
    if (read == 0) break;
    output.insert(output.end(), buffer.begin(), buffer.begin() + read);
  }
  op_free(opus);
  ASSERT_EQ(output.size(), input.size());

  // Skip the encoder's fade-in; lossy coding keeps the energy and the pitch, not the exact wave.
  const size_t from = kFrame;
  const size_t count = output.size() - from;
  const double inputRms = rms(&input[from], count);
  EXPECT_NEAR(rms(&output[from], count), inputRms, 0.05 * inputRms);
  int crossings = 0;
  for (size_t i = from + 1; i < output.size(); ++i) crossings += (output[i - 1] < 0.f) != (output[i] < 0.f) ? 1 : 0;
  const double expectedCrossings = 2.0 * kFrequency * count / kRate;
  EXPECT_NEAR(crossings, expectedCrossings, 0.03 * expectedCrossings);
  // In phase with the input: a pre-skip off by even a few samples would lower this sharply.
  double dot = 0.0, inputEnergy = 0.0, outputEnergy = 0.0;
  for (size_t i = from; i < output.size(); ++i) {
    dot += static_cast<double>(input[i]) * output[i];
    inputEnergy += static_cast<double>(input[i]) * input[i];
    outputEnergy += static_cast<double>(output[i]) * output[i];
  }
  EXPECT_GT(dot / std::sqrt(inputEnergy * outputEnergy), 0.98);
}

TEST(OpusfileSmoke, RejectsDataThatIsNotOggOpus) {
  const std::vector<unsigned char> garbage(4096, 0x5a);
  int error = 0;
  OggOpusFile* opus = op_open_memory(garbage.data(), garbage.size(), &error);
  EXPECT_EQ(opus, nullptr);
  EXPECT_EQ(error, OP_ENOTFORMAT);
  if (opus != nullptr) op_free(opus);

  // A stream cut short after its headers has no audio to give, but must not crash the reader.
  std::vector<float> input(kSamples / 10, 0.25f);
  std::vector<unsigned char> file = encodeOggOpus(input);
  ASSERT_GT(file.size(), 200u);
  file.resize(file.size() / 2);
  opus = op_open_memory(file.data(), file.size(), &error);
  if (opus != nullptr) {
    float buffer[5760];
    int read = 0, total = 0;
    while ((read = op_read_float(opus, buffer, 5760, nullptr)) > 0) total += read;
    EXPECT_LT(total, static_cast<int>(input.size()));
    op_free(opus);
  }
}

}  // namespace
