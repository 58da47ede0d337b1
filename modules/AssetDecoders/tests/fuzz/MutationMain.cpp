// The driver of a fuzz target where libFuzzer is not available (a GCC build): the same command
// line (-max_total_time=N, then corpus directories), every seed once, then byte flips, edge-value
// overwrites, truncations and insertions of the seeds from a fixed random seed until the time is
// up. A fault stops the process, as it would under libFuzzer.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes mutate(Bytes input, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (random() % 5) {
        case 0:
            if (!input.empty()) input[random() % input.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
        case 1:
            if (!input.empty()) input[random() % input.size()] = static_cast<std::uint8_t>(random());
            break;
        case 2:
            if (input.size() >= 4) {
                static const std::uint32_t edges[] = {0, 1, 2, 0x7f, 0xff, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
                const std::uint32_t v = edges[random() % 10];
                std::memcpy(input.data() + (random() % (input.size() - 3)), &v, 4);
            }
            break;
        case 3:
            if (!input.empty()) input.resize(random() % input.size());
            break;
        default:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(input.empty() ? 0 : random() % input.size()),
                         1 + random() % 16, static_cast<std::uint8_t>(random()));
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    long seconds = 10;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) {
            seconds = std::stol(arg.substr(16));
        } else if (arg.rfind("-", 0) != 0 && std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                std::ifstream in(entry.path(), std::ios::binary);
                seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::mt19937 random(20261228u);
    for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    std::uint64_t runs = seeds.size();
    while (std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 64; ++batch, ++runs) {
            const Bytes input = mutate(seeds[runs % seeds.size()], random);
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
    }
    std::printf("Done %llu runs in %ld second(s)\n", static_cast<unsigned long long>(runs), seconds);
    return 0;
}
