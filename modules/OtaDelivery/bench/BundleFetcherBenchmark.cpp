// Installing a release from loopback nginx over HTTPS (by default 2,000 files of 100 kB), beside curl
// fetching the same objects with --parallel --parallel-max 6 and sha256sum checking them, in one
// run, taking turns. Run by hand: bundle_fetcher_benchmark [runs] [files] [bytes per file]; never by
// CTest.

#include "BundleFetcherTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tovarin;

namespace {

struct Figures {
    std::vector<double> seconds;
    void print(const char* name) {
        std::sort(seconds.begin(), seconds.end());
        std::printf("%-44s median %.2f s [%.2f..%.2f]\n", name, seconds[seconds.size() / 2], seconds.front(),
                    seconds.back());
    }
    double median() const { return seconds[seconds.size() / 2]; }
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2'000;
    const std::size_t fileBytes =
        argc > 3 ? static_cast<std::size_t>(std::max(1LL, std::atoll(argv[3]))) : 100'000;
    ota_testing::DeliveryOrigin origin;
    if (!origin.ok()) {
        std::fprintf(stderr, "no origin: %s\n", origin.problem().c_str());
        return 1;
    }
    auto bundle = ota_testing::gameBundle(16);
    std::string bytes(fileBytes, '\0');
    // The bundle holds one file of its own.
    for (int file = 0; file < std::max(1, files - 1); ++file) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
        const std::string tag = std::to_string(file) + ":";
        bytes.replace(0, tag.size(), tag); // every blob differs
        bundle.addAsset("assets/blob-" + std::to_string(file) + ".bin", bytes, "application/octet-stream", "data");
    }
    const ota_testing::PublishedRelease release = origin.publish(bundle, "1.0.0", 1);
    origin.publishChannel({release}, 1, ota_testing::secondsNow() + 86'400);
    std::printf("release: %zu objects, %llu bytes\n", release.objects.size(),
                static_cast<unsigned long long>(release.totalBytes));

    const fs::path curlDir = origin.root() / "curl";
    const fs::path config = origin.root() / "urls.curl";
    {
        std::ofstream out(config);
        for (const auto& [digest, content] : release.objects) {
            out << "url = \"" << origin.baseUrl() << "cas/sha256/" << digest << "\"\n";
            out << "output = \"" << (curlDir / digest).string() << "\"\n";
        }
    }
    std::printf("load %s", loadAverage().c_str());
    Figures ours, theirs;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(origin.stateRoot());
        // Neither side pays for the other's (or the setup's) dirty pages: the fetcher's fsyncs
        // would otherwise wait for the file system to write them out.
        ::sync();
        {
            auto fetcher = ota_delivery::makeBundleFetcher(origin.options());
            const auto start = std::chrono::steady_clock::now();
            fetcher->requestInstall(release.gameId);
            for (;;) {
                auto state = ota_testing::stateOf(*fetcher, release.gameId);
                if (state && (state->phase == 4 || state->phase == 5) && !fetcher->hasActiveDownloads()) {
                    if (state->phase != 4) std::fprintf(stderr, "install failed: %s\n", state->message.c_str());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ours.seconds.push_back(since(start));
            std::printf("run %d: fetcher %.2f s\n", run + 1, ours.seconds.back());
        }
        fs::remove_all(curlDir);
        fs::create_directories(curlDir);
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        net_testing::runCommand({"curl", "-s", "--noproxy", "*", "--cacert", origin.certs().caCert.string(),
                                 "--parallel", "--parallel-max", "6", "-K", config.string()});
        auto sums = net_testing::runCommand({"sh", "-c", "cd \"$1\" && sha256sum -- * | wc -l", "sum", curlDir.string()});
        theirs.seconds.push_back(since(start));
        if (std::atoi(sums.output.c_str()) != static_cast<int>(release.objects.size()))
            std::fprintf(stderr, "curl fetched %s files\n", sums.output.c_str());
    }
    std::printf("load %s", loadAverage().c_str());
    ours.print("fetcher install (6 workers, verify, publish)");
    theirs.print("curl --parallel-max 6 + sha256sum");
    std::printf("ratio %.2fx\n", ours.median() / theirs.median());
    return 0;
}
