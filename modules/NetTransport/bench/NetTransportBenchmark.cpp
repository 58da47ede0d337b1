// Loopback nginx, the transport beside curl in one run: a 256 MiB download hashed as it arrives
// against curl -o + sha256sum, and 1,000 keep-alive GETs against one curl given 1,000 URLs.
// Medians and ranges over the rounds; wall time and CPU (this process's threads, or the children).

#include "NetPeers.h"

#include <tovarin/net_transport/BlockingRequest.h>
#include <tovarin/net_transport/HttpTransport.h>

#include <openssl/evp.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace tovarin::net_transport;
using namespace tovarin::net_testing;
using Clock = std::chrono::steady_clock;

namespace {

// Both in seconds; cpu is the difference between two cpuSeconds readings.
struct Sample {
    double wall, cpu;
};

struct Stats {
    std::vector<Sample> samples;
    // Needs at least one sample. Wall and CPU are sorted separately, so their medians can come
    // from different rounds. The median is element size / 2: index 2 of 5 samples, and also index
    // 2 of 4, the upper of the middle pair.
    void print(char const* name) {
        auto pick = [&](auto field) {
            std::vector<double> v;
            for (auto const& s : samples) v.push_back(field(s));
            std::sort(v.begin(), v.end());
            return std::array<double, 3>{v[v.size() / 2], v.front(), v.back()};
        };
        auto w = pick([](Sample const& s) { return s.wall; });
        auto c = pick([](Sample const& s) { return s.cpu; });
        std::printf("%-34s wall %.3f s [%.3f..%.3f]  cpu %.3f s [%.3f..%.3f]\n", name, w[0], w[1], w[2], c[0], c[1],
                    c[2]);
    }
};

HttpRequestOptions options() {
    HttpRequestOptions o;
    // 1 GiB, four times the largest body fetched here. The default floor of 16 KiB per 30 s stays
    // in force; the 4 KiB/s location delivers about 120 KiB in that time.
    o.maxResponseBodyBytes = 1ull << 30;
    o.resolveTimeout = o.connectTimeout = o.ioTimeout = std::chrono::seconds(30);
    o.totalTimeout = std::chrono::seconds(300);
    o.userAgent = "TOVarinNetTransport/1.0";
    return o;
}

// Streams one GET into a hash; returns the hex digest, or "" on failure.
std::string download(HttpTransport& transport, std::string const& url, bool hash) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    HttpTransferDelegate d;
    // Runs without the lock: the context is read below only after done is seen under the mutex,
    // which orders these updates first. Without hash the member stays empty and the transport
    // skips it.
    if (hash) d.onBody = [&](std::span<const std::uint8_t> b) { EVP_DigestUpdate(ctx, b.data(), b.size()); };
    d.onComplete = [&](HttpTransferResult const& r) {
        std::lock_guard l(m);
        ok = !r.error && r.status == 200;
        done = true;
        // Notifying under the lock keeps cv alive for the call, as the waiter cannot return and
        // destroy it until the lock is released.
        cv.notify_one();
    };
    // The handle must outlive the wait, since destroying it cancels the transfer. Completion may
    // come before startTransfer returns; the done flag covers that case.
    auto handle = transport.startTransfer(url, options(), std::move(d));
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
    }
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    // Checked only after the context is freed, so a failed transfer releases it too.
    if (!ok) return "";
    std::string hex;
    // Two hex digits and the terminator: 0x0a becomes "0a", and 32 bytes give the 64 characters
    // compared with sha256sum.
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

} // namespace

// Inputs and reference digests are made once, before any timing. Each round then runs all six
// measurements in turn, so a slow spell of the machine is spread over both sides rather than
// falling on one.
int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    ScratchDir dir;
    auto root = dir.path() / "www";
    std::filesystem::create_directories(root);
    {
        std::ofstream out(root / "big.bin", std::ios::binary);
        std::mt19937_64 rng(1);
        // 2^17 words of 8 bytes make 1 MiB, written 256 times. The fixed seed gives the same file
        // on every run.
        std::vector<std::uint64_t> block(1 << 17);
        for (int i = 0; i < 256; ++i) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<char const*>(block.data()), block.size() * 8);
        }
        std::ofstream(root / "small.txt") << "hello from nginx\n";
    }
    // /slow/ serves the same directory throttled. At 4 KiB/s the 256 MiB file would take about 18
    // hours, so the stop test always lands before its end.
    NginxServer nginx(dir.path() / "nginx", root, "location /slow/ { alias " + root.string() + "/; limit_rate 4k; }");
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
        return 1;
    }
    auto expected = runCommand({"sha256sum", (root / "big.bin").string()}).output.substr(0, 64);
    auto big = nginx.url("/big.bin");
    auto small = nginx.url("/small.txt");
    auto config = dir.path() / "urls.curl";
    {
        // One url and output pair per request, all read by a single curl process, which can then
        // reuse its connection. The block closes the file before curl reads it.
        std::ofstream c(config);
        for (int i = 0; i < 1000; ++i) c << "url = \"" << small << "\"\noutput = \"/dev/null\"\n";
    }

    // 1 MB in 10^6 one-byte chunks from the fault server, hashed as it arrives.
    FaultServer chunker(FaultServer::Tls::Off);
    auto chunked = chunker.url("/chunks?n=1000000");
    auto chunkedExpected =
        runCommand({"sh", "-c", "curl -s --noproxy '*' '" + chunked + "' | sha256sum"}).output.substr(0, 64);

    Stats ours, theirs, oursMany, theirsMany, oursChunks, theirsChunks;
    for (int r = 0; r < rounds; ++r) {
        {
            // A new transport each round keeps connections from one round out of the next; it is
            // built before the clock starts, so its construction is not timed.
            auto transport = makePlatformHttpTransport();
            auto c0 = cpuSeconds(RUSAGE_SELF);
            auto t0 = Clock::now();
            auto got = download(*transport, chunked, true);
            // Wall time is read first, then CPU, and the digest is compared after both, outside
            // the measurement.
            oursChunks.samples.push_back(
                {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_SELF) - c0});
            if (got != chunkedExpected)
                std::fprintf(stderr, "transport digest mismatch on one-byte chunks\n");
        }
        {
            auto out = dir.path() / "chunks.bin";
            // RUSAGE_CHILDREN counts children that have ended and been waited for, so this
            // difference covers curl and sha256sum together, as the wall time does.
            auto c0 = cpuSeconds(RUSAGE_CHILDREN);
            auto t0 = Clock::now();
            runCommand({"curl", "-s", "--noproxy", "*", "-o", out.string(), chunked});
            auto sum = runCommand({"sha256sum", out.string()}).output.substr(0, 64);
            theirsChunks.samples.push_back(
                {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_CHILDREN) - c0});
            if (sum != chunkedExpected)
                std::fprintf(stderr, "curl digest mismatch on one-byte chunks\n");
            std::filesystem::remove(out);
        }
        {
            auto transport = makePlatformHttpTransport();
            auto c0 = cpuSeconds(RUSAGE_SELF);
            auto t0 = Clock::now();
            auto got = download(*transport, big, true);
            ours.samples.push_back({std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_SELF) - c0});
            if (got != expected) std::fprintf(stderr, "transport digest mismatch\n");
        }
        {
            auto out = dir.path() / "curl.bin";
            auto c0 = cpuSeconds(RUSAGE_CHILDREN);
            auto t0 = Clock::now();
            runCommand({"curl", "-s", "--noproxy", "*", "-o", out.string(), big});
            auto sum = runCommand({"sha256sum", out.string()}).output.substr(0, 64);
            theirs.samples.push_back(
                {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_CHILDREN) - c0});
            if (sum != expected) std::fprintf(stderr, "curl digest mismatch\n");
            std::filesystem::remove(out);
        }
        {
            auto transport = makePlatformHttpTransport();
            auto c0 = cpuSeconds(RUSAGE_SELF);
            auto t0 = Clock::now();
            // All 1,000 requests share one transport, which lets them reuse a connection.
            for (int i = 0; i < 1000; ++i) download(*transport, small, false);
            oursMany.samples.push_back(
                {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_SELF) - c0});
        }
        {
            auto c0 = cpuSeconds(RUSAGE_CHILDREN);
            auto t0 = Clock::now();
            runCommand({"curl", "-s", "--noproxy", "*", "-K", config.string()});
            theirsMany.samples.push_back(
                {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds(RUSAGE_CHILDREN) - c0});
        }
    }
    // A stop while the body trickles in (4 KiB/s): from request_stop to the blocking call's return.
    std::vector<double> stops;
    // Four stops per round: 5 rounds give 20 samples, and the median printed is element 10 after
    // sorting.
    for (int r = 0; r < rounds * 4; ++r) {
        std::stop_source stop;
        Clock::time_point stoppedAt;
        std::thread stopper([&] {
            // Leaves the request 300 ms to connect and start receiving, so that the stop arrives
            // during the body.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stoppedAt = Clock::now();
            stop.request_stop();
        });
        blockingRequest(nginx.url("/slow/big.bin"), options(), stop.get_token());
        // Taken before the join so that waiting for the thread is not counted. stoppedAt is read
        // only after the join, which makes the other thread's write visible here.
        auto returnedAt = Clock::now();
        stopper.join();
        stops.push_back(std::chrono::duration<double, std::milli>(returnedAt - stoppedAt).count());
    }
    std::sort(stops.begin(), stops.end());
    std::printf("%d rounds, loopback nginx\n", rounds);
    std::printf("%-34s median %.2f ms [%.2f..%.2f]\n", "stop mid-body to return", stops[stops.size() / 2],
                stops.front(), stops.back());
    ours.print("transport 256 MiB + sha256");
    theirs.print("curl -o + sha256sum 256 MiB");
    oursMany.print("transport 1000 keep-alive GETs");
    oursChunks.print("transport 1 MB in 1-byte chunks");
    theirsChunks.print("curl -o + sha256sum 1-byte chunks");
    theirsMany.print("curl 1000 URLs");
    return 0;
}
