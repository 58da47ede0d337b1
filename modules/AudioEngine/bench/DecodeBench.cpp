// Decode time of encoded audio into a 48 kHz context (decoding and resampling), five runs per file,
// median and range; and the time a decode takes to be refused when the budget cannot hold it.
// Run by bench/decode_bench.mjs beside Chromium's OfflineAudioContext decodeAudioData of the same
// files. Not a test.
// Usage: audio_engine_decode_bench [--rate HZ] [--refuse BUDGET_BYTES] FILE...

#include "tovarin/audio/AudioWebCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::uint64_t budget = 1ull << 32;
    bool refuse = false;
    double rate = 48000;
    int first = 1;
    if (argc > first + 1 && std::string(argv[first]) == "--rate") {
        rate = std::strtod(argv[first + 1], nullptr);
        first += 2;
    }
    if (argc > first + 1 && std::string(argv[first]) == "--refuse") {
        budget = std::strtoull(argv[first + 1], nullptr, 10);
        refuse = true;
        first += 2;
    }
    for (int a = first; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        std::vector<double> runs;
        std::string outcome;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto decoded = audio::web::decodeEncodedAudio(bytes, budget, nullptr, rate);
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            outcome = decoded ? std::to_string(decoded->channels) + " channels, " + std::to_string(decoded->frames) + " frames"
                              : "refused: " + decoded.error().message;
        }
        std::sort(runs.begin(), runs.end());
        std::printf("ours%s at %.0f Hz %s: median %.3f s (range %.3f to %.3f), %s\n", refuse ? " (refusal)" : "", rate, argv[a], runs[2],
                    runs[0], runs[4], outcome.c_str());
    }
    return 0;
}
