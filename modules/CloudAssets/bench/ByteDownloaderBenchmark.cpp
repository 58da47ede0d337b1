// One 500 MB document from loopback nginx over HTTPS into memory, the byte downloader beside
// curl -o /dev/null and curl into a file on /dev/shm (memory, as the downloader's body), taking
// turns. Medians and ranges over the rounds; wall time and CPU (this process's threads, or the
// children). Run by hand: cloud_assets_downloader_benchmark [rounds] [MB] [alone].
// With "small" as the third argument: 1,000 small files (1-16 KB, as a game's loose assets) fetched
// one after another over one keep-alive connection, over HTTP and over HTTPS, beside one curl given
// the same 1,000 URLs, taking turns.

#include "NetPeers.h"

#include <tovarin/cloud_assets/ByteDownloader.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

using namespace tovarin::cloud_assets;
using namespace tovarin::net_testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
    std::vector<double> wall, cpu;
    static std::array<double, 3> pick(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return {v[v.size() / 2], v.front(), v.back()};
    }
    void print(char const* name) const {
        auto w = pick(wall);
        auto c = pick(cpu);
        std::printf("%-30s wall %.3f s [%.3f..%.3f]  cpu %.3f s [%.3f..%.3f]\n", name, w[0], w[1], w[2], c[0], c[1],
                    c[2]);
    }
    double median() const { return pick(wall)[0]; }
};

// The machine's load beside the figures: they are ratios taken under whatever else runs.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The downloader fetching each URL in turn; false when a body is not its file's size.
bool fetchEach(std::vector<std::string> const& urls, std::vector<std::size_t> const& sizes) {
    const NativeCloudAssetByteDownloaderOptions options{1u << 20, 30, 30, 30, 300, 3, 250, 5'000, 8, 16};
    NativeCloudAssetByteDownloader downloader(options);
    bool ok = true;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto result = downloader.downloadAssetBytes(urls[i], {}, [](std::uint64_t, std::uint64_t) {});
        auto* body = std::get_if<std::vector<std::uint8_t>>(&result);
        ok = ok && body && body->size() == sizes[i];
    }
    return ok;
}

// Certificates for loopback servers, trusted by this process's TLS clients (curl's too); none when
// they could not be made.
std::optional<TestCertificates> trustedCertificates(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "certs");
    TestCertificates certs(dir / "certs");
    if (!certs.ok()) {
        std::fprintf(stderr, "certificates: %s\n", certs.error().c_str());
        return std::nullopt;
    }
    setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
    return certs;
}

int smallFiles(int rounds) {
    ScratchDir dir;
    const std::optional<TestCertificates> certs = trustedCertificates(dir.path());
    if (!certs) return 1;
    const auto root = dir.path() / "www";
    std::filesystem::create_directories(root);
    constexpr int kFiles = 1000;
    std::vector<std::size_t> sizes;
    std::mt19937_64 rng(7);
    for (int i = 0; i < kFiles; ++i) {
        sizes.push_back(1024 + rng() % (15 * 1024));
        std::string bytes(sizes.back(), '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        std::ofstream(root / ("a" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
    NginxServer plain(dir.path() / "nginx-http", root, "");
    NginxServer tls(dir.path() / "nginx-https", root, "", &*certs);
    if (!plain.running() || !tls.running()) {
        std::fprintf(stderr, "nginx: %s%s\n", plain.error().c_str(), tls.error().c_str());
        return 1;
    }
    struct Scheme {
        char const* name;
        NginxServer const* server;
        std::vector<std::string> urls;
        std::filesystem::path config;
        Stats ours, theirs;
    };
    std::array<Scheme, 2> schemes{Scheme{"http", &plain, {}, {}, {}, {}}, Scheme{"https", &tls, {}, {}, {}, {}}};
    for (auto& scheme : schemes) {
        scheme.config = dir.path() / (std::string(scheme.name) + ".curl");
        std::ofstream config(scheme.config);
        for (int i = 0; i < kFiles; ++i) {
            scheme.urls.push_back(scheme.server->url("/a" + std::to_string(i) + ".bin"));
            config << "url = \"" << scheme.urls.back() << "\"\noutput = \"/dev/null\"\n";
        }
    }
    const std::string loadBefore = loadAverage();
    for (int r = 0; r < rounds; ++r) {
        for (auto& scheme : schemes) {
            double c0 = cpuSeconds(RUSAGE_SELF);
            auto t0 = Clock::now();
            if (!fetchEach(scheme.urls, sizes)) std::fprintf(stderr, "downloader failed (%s)\n", scheme.name);
            scheme.ours.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            scheme.ours.cpu.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            c0 = cpuSeconds(RUSAGE_CHILDREN);
            t0 = Clock::now();
            auto got = runCommand({"curl", "-s", "--noproxy", "*", "--cacert", certs->caCert.string(), "-w",
                                   "%{size_download}\n", "-K", scheme.config.string()});
            scheme.theirs.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            scheme.theirs.cpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
            std::size_t at = 0, n = 0;
            for (int i = 0; i < kFiles; ++i, ++n) {
                if (std::strtoull(got.output.c_str() + at, nullptr, 10) != sizes[i]) break;
                at = got.output.find('\n', at) + 1;
            }
            if (got.exitCode != 0 || n != kFiles) std::fprintf(stderr, "curl failed (%s)\n", scheme.name);
        }
    }
    std::printf("%d rounds, %d files of 1-16 KB, one after another over loopback nginx; load %s before, %s after\n",
                rounds, kFiles, loadBefore.c_str(), loadAverage().c_str());
    for (auto& scheme : schemes) {
        const std::string name = scheme.name;
        scheme.ours.print(("byte downloader, " + name).c_str());
        scheme.theirs.print(("curl -K 1000 URLs, " + name).c_str());
        std::printf("ratio of medians (%s): %.2fx curl\n", scheme.name, scheme.ours.median() / scheme.theirs.median());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 3 && std::string_view(argv[3]) == "small") return smallFiles(rounds);
    const std::uint64_t bytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 500) * 1'000'000ull;
    // "alone": the downloader's rounds only, for a profiler.
    const bool alone = argc > 3 && std::string_view(argv[3]) == "alone";
    ScratchDir dir;
    const std::optional<TestCertificates> certs = trustedCertificates(dir.path());
    if (!certs) return 1;
    const auto root = dir.path() / "www";
    std::filesystem::create_directories(root);
    {
        std::ofstream out(root / "big.bin", std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t written = 0; written < bytes;) {
            for (auto& w : block) w = rng();
            const std::uint64_t n = std::min<std::uint64_t>(block.size() * 8, bytes - written);
            out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    NginxServer nginx(dir.path() / "nginx", root, "", &*certs);
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
        return 1;
    }
    const auto url = nginx.url("/big.bin");
    // As the fetcher and the updater build theirs, with room for the whole document.
    const NativeCloudAssetByteDownloaderOptions options{bytes, 30, 30, 180, 300, 3, 250, 5'000, 8, 16};

    const std::string loadBefore = loadAverage();
    Stats ours, theirs, theirsInMemory;
    const std::string inMemory = "/dev/shm/tovarin-downloader-bench-" + std::to_string(::getpid());
    for (int r = 0; r < rounds; ++r) {
        {
            NativeCloudAssetByteDownloader downloader(options);
            const double c0 = cpuSeconds(RUSAGE_SELF);
            const auto t0 = Clock::now();
            auto result = downloader.downloadAssetBytes(url, {}, [](std::uint64_t, std::uint64_t) {});
            ours.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            ours.cpu.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            auto* body = std::get_if<std::vector<std::uint8_t>>(&result);
            if (!body || body->size() != bytes) std::fprintf(stderr, "downloader failed\n");
        }
        // curl into nothing, and into memory (a file on /dev/shm) as the downloader puts it.
        for (Stats* peer : {&theirs, &theirsInMemory}) {
            if (alone) break;
            const std::string target = peer == &theirs ? "/dev/null" : inMemory;
            const double c0 = cpuSeconds(RUSAGE_CHILDREN);
            const auto t0 = Clock::now();
            auto got = runCommand({"curl", "-s", "--noproxy", "*", "--cacert", certs->caCert.string(), "-o", target,
                                   "-w", "%{size_download}", url});
            peer->wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            peer->cpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
            if (std::strtoull(got.output.c_str(), nullptr, 10) != bytes) std::fprintf(stderr, "curl failed\n");
            std::filesystem::remove(inMemory);
        }
    }
    std::printf("%d rounds, %llu bytes over loopback HTTPS from nginx; load %s before, %s after\n", rounds,
                static_cast<unsigned long long>(bytes), loadBefore.c_str(), loadAverage().c_str());
    ours.print("byte downloader (memory)");
    if (alone) return 0;
    theirs.print("curl -o /dev/null");
    theirsInMemory.print("curl -o /dev/shm file");
    std::printf("ratio of medians: %.2fx curl -o /dev/null, %.2fx curl into memory\n", ours.median() / theirs.median(),
                ours.median() / theirsInMemory.median());
    return 0;
}
