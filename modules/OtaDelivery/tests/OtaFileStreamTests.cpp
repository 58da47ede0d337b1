/*
 * Downloads objects over real HTTP with streamOtaFile and checks what is left behind: the returned
 * error, the partial file, the content store and the Range headers the server logged. One Python
 * object server runs for the whole fixture suite, while each test has its own root directory and
 * transport. A plan in the URL tells the server how to answer each request. Within a case the
 * order is path(), then request() and store(), because path() raises the serial that the other two
 * turn into a directory. The last test uses nginx instead, with gzip switched on.
 */
#include "OtaTestSupport.h"

#include "net/NetPeers.h"
#include "os/InterprocessLock.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/OtaFileStream.h"
#include "tovarin/testing/TestPeers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using net_testing::ChildProcess;
using net_testing::sha256Hex;
using ota_testing::readFile;
using ota_testing::writeFile;

// The bytes the object server serves for a path and size.
std::string objectBytes(std::string_view path, std::size_t n) {
    std::string out(n, '\0');
    // Only the length of the path matters: for a 9-character path, bytes 0, 1 and 8 are 9, 40 and
    // (248 + 9) % 251 = 6. The pattern repeats after 251 bytes, and 1000 and 2000 are no multiples
    // of 251, so a body joined at the wrong one of these offsets gets another digest.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + path.size()) % 251);
    return out;
}

class ObjectStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path script = fs::path(OTA_TEST_PEERS_DIR) / "object_server.py";
        server_ = new ChildProcess({"python3", script.string()}, true);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The first line the server prints is its port, which request() and rangesSeen() put into
        // their URLs, so no test can go on without it.
        if (!server_->running() || server_->firstLine().empty()) {
            TOVARIN_SKIP_WITHOUT_PEER() << "the object server did not start";
        }
        port_ = server_->firstLine();
        // The process id and test name keep parallel runs apart; the removal below clears what an
        // earlier process with the same id may have left.
        root_ = fs::temp_directory_path() /
                ("ota-stream-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        transport_ = net_transport::makePlatformHttpTransport();
    }
    void TearDown() override {
        std::error_code error;
        // Entries in a directory without owner write permission cannot be unlinked, so the owner's
        // rights are added back before the tree is removed. A root that was never created sets the
        // error code and gives an empty loop.
        for (auto& entry : fs::recursive_directory_iterator(root_, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_);
    }

    // A fresh path per case so the server's plan starts from its first step.
    std::string path(std::string_view name) { return "/o/" + std::string(name) + "-" + std::to_string(++serial_); }

    // Size and digest describe the object as it should arrive, not what the plan will send, so
    // plans such as "wrong" or "long10" break this description on purpose. The partial and lock
    // paths use the current serial_, so call this after the case's path() and before the next one.
    OtaFileStreamRequest request(const std::string& objectPath, std::size_t n, const std::string& plan) {
        const std::string bytes = objectBytes(objectPath, n);
        OtaFileStreamRequest r;
        r.url = "http://127.0.0.1:" + port_ + objectPath + "?n=" + std::to_string(n) + "&plan=" + plan + "&errbody=" +
                std::to_string(errbody_);
        r.sha256 = sha256Hex(bytes);
        r.size = n;
        // Objects of one size share their bytes: every case has a delivery directory of its own.
        r.partPath = root_ / std::to_string(serial_) / "download" / (r.sha256 + ".part");
        r.lockPath = root_ / std::to_string(serial_) / "download" / "locks" / (r.sha256 + ".lock");
        return r;
    }

    // Returns one entry per logged request for the path, in the server's order, with "-" standing
    // for a request without a Range header. An empty result means the object was never asked for.
    std::vector<std::string> rangesSeen(const std::string& objectPath) {
        auto result = net_testing::curlFetch("http://127.0.0.1:" + port_ + "/log?path=" + objectPath);
        std::vector<std::string> lines;
        std::string line;
        // The added newline ends a last line that has none of its own. If the output already ends
        // in one, the extra empty line is dropped below.
        for (char c : result.output + "\n") {
            if (c == '\n') {
                if (!line.empty()) lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    // Takes the directory of the serial at the time of the call; a store made earlier keeps its
    // directory when path() is called again.
    OtaContentStore store() const { return OtaContentStore(root_ / std::to_string(serial_) / "files", {}, false); }

    // Static because gtest builds a new fixture object for each test while the server process has
    // to outlive them all.
    static inline ChildProcess* server_ = nullptr;
    std::string port_;
    fs::path root_;
    std::unique_ptr<net_transport::HttpTransport> transport_;
    // Starts again at 0 in each test although the server and its log live on, so tests must use
    // different names in path(): the same name and serial would meet the steps and log lines of an
    // earlier test.
    int serial_ = 0;
    // Read by request() when it builds the URL; a change after that call has no effect on that
    // request.
    std::size_t errbody_ = 16;
};

TEST_F(ObjectStream, ResumesRetriesAndJudgesEveryAnswer) {
    using E = OtaFileStreamError;
    // The expected overflow log line below spells this number out, so the two must change
    // together.
    constexpr std::size_t kSize = 5000;
    struct Case {
        const char* what;
        std::string plan;
        std::string partial;     // "p<N>": the object's first N bytes; "w<N>": N other bytes
        std::optional<E> result; // none: success
        std::vector<std::string> ranges; // the Range header of each request
        std::string after = "";          // the partial afterwards: "gone", "kept" or "" (not judged)
    };
    const std::string r1000 = "bytes=1000-";
    // The last step of a plan serves later requests too: "s429" alone answers three, after which
    // the download gives up. A wrong digest is judged by where the bytes came from. With "w1000"
    // the 1000 old bytes may be to blame, so a second request without a Range follows; with
    // "wrong" the whole body was fresh, so one request settles it.
    const std::vector<Case> cases = {
        {"fresh download", "full", "", std::nullopt, {"-"}},
        {"resumed with a range", "full", "p1000", std::nullopt, {r1000}},
        {"200 to a range request restarts", "plain", "p1000", std::nullopt, {r1000}},
        {"a partial longer than the object", "full", "w5001", std::nullopt, {"-"}},
        {"body longer than declared", "long10", "", E::IntegrityFailed, {"-"}, "gone"},
        {"chunked body longer than declared", "chunk10", "", E::IntegrityFailed, {"-"}, "gone"},
        {"416 discards and starts over", "s416,full", "p1000", std::nullopt, {r1000, "-"}},
        {"404 is refused at once", "s404", "p1000", E::ServerRefused, {r1000}, "kept"},
        {"503 retried", "s503,s503,full", "", std::nullopt, {"-", "-", "-"}},
        {"429 three times", "s429", "", E::TransferFailed, {"-", "-", "-"}},
        {"408 retried", "s408,full", "", std::nullopt, {"-", "-"}},
        {"fresh body with a wrong digest", "wrong", "", E::IntegrityFailed, {"-"}, "gone"},
        {"appended body with a wrong digest starts over", "full", "w1000", std::nullopt, {r1000, "-"}},
        {"attempts run out after a wrong appended body", "full,s503,s503", "w1000", E::IntegrityFailed, {r1000, "-", "-"}},
        {"cut without accept-ranges starts over", "bare2000,full", "", std::nullopt, {"-", "-"}},
        {"cut with accept-ranges resumes", "cut2000,full", "", std::nullopt, {"-", "bytes=2000-"}},
        {"no answer keeps the partial", "drop,full", "p1000", std::nullopt, {r1000, r1000}},
        {"206 from byte 0 to a range request restarts", "from2060", "p1000", std::nullopt, {r1000}},
        {"206 from another byte starts over", "from206500,full", "p1000", std::nullopt, {r1000, "-"}},
        {"206 from another byte every time", "from206500", "p1000", E::TransferFailed, {r1000, "-", "-"}},
    };
    for (const Case& c : cases) {
        const std::string objectPath = path("case");
        OtaFileStreamRequest r = request(objectPath, kSize, c.plan);
        const std::string bytes = objectBytes(objectPath, kSize);
        // Drops the letter and reads the rest as the length, so "w5001" gives 5001 bytes of 'z'
        // and "p1000" the object's own first 1000. An empty string writes no partial at all.
        const std::size_t partialBytes = c.partial.empty() ? 0 : std::stoul(c.partial.substr(1));
        const std::string partial = c.partial.starts_with("p") ? bytes.substr(0, partialBytes) : std::string(partialBytes, 'z');
        if (!partial.empty()) writeFile(r.partPath, partial);
        std::vector<std::uint64_t> present;
        OtaFileStreamCallbacks callbacks;
        callbacks.onBytesPresent = [&](std::uint64_t n) { present.push_back(n); };
        ota_testing::LogCapture log;
        const OtaContentStore objects = store();
        auto result = streamOtaFile(*transport_, r, objects, callbacks);
        if (!c.result) {
            EXPECT_TRUE(result) << c.what << ": " << (result ? 0 : static_cast<int>(result.error()));
            EXPECT_TRUE(objects.contains(r.sha256, kSize)) << c.what;
            EXPECT_EQ(readFile(objects.pathFor(r.sha256)), bytes) << c.what;
            EXPECT_FALSE(fs::exists(r.partPath)) << c.what;
        } else {
            // Must be fatal, since error() may only be read from a failed result.
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.result) << c.what;
            EXPECT_FALSE(objects.contains(r.sha256)) << c.what;
        }
        if (c.after == "gone") {
            EXPECT_FALSE(fs::exists(r.partPath)) << c.what;
        }
        if (c.after == "kept") {
            EXPECT_EQ(readFile(r.partPath), partial) << c.what;
        }
        EXPECT_EQ(rangesSeen(objectPath), c.ranges) << c.what;
        EXPECT_FALSE(fs::exists(r.lockPath)) << c.what << ": the lock file outlived its downloader";
        // Only these two plans send more than the declared size, and they must log it exactly
        // once; the count of 0 elsewhere shows that other failures are not reported as overflow.
        const bool overflow = c.plan.starts_with("long") || c.plan.starts_with("chunk");
        EXPECT_EQ(log.count("Over-the-air file body exceeded its declared size | digest=" + r.sha256 + " declared=5000"),
                  overflow ? 1u : 0u)
            << c.what;
        // front() on an empty vector is undefined, so the test stops here if the callback never
        // ran.
        ASSERT_FALSE(present.empty()) << c.what;
        // The reported count is what the download starts from, before the bytes are proved:
        // "w1000" reports 1000 although its digest fails later. A partial of 5001 bytes cannot
        // belong to an object of 5000, so it counts as 0 and the request carries no Range.
        EXPECT_EQ(present.front(), partialBytes <= kSize ? partialBytes : 0u) << c.what;
    }
}

// Objects large enough to be hashed beside the transfer: the hash carries a resumed partial's
// prefix, starts over with a restarted body and still refuses a body with another digest.
TEST_F(ObjectStream, LargeObjectsHashedBesideTheTransferAreJudgedAsSmallOnes) {
    using E = OtaFileStreamError;
    // Far enough over the threshold that the remainder passes it as well: after a prefix of 1000
    // bytes 11,345 are left above it, and after the cut at 2000 bytes 10,345.
    const std::size_t size = kOtaStreamHashAsideFrom + 12'345;
    const std::string r1000 = "bytes=1000-";
    const struct {
        const char* what;
        std::string plan;
        std::size_t prefix; // the object's first bytes already in the partial
        std::optional<E> result;
        std::vector<std::string> ranges;
    } cases[] = {
        {"fresh download", "full", 0, std::nullopt, {"-"}},
        {"resumed with a range", "full", 1000, std::nullopt, {r1000}},
        {"200 to a range request restarts", "plain", 1000, std::nullopt, {r1000}},
        {"cut with accept-ranges resumes", "cut2000,full", 0, std::nullopt, {"-", "bytes=2000-"}},
        {"fresh body with a wrong digest", "wrong", 0, E::IntegrityFailed, {"-"}},
    };
    for (const auto& c : cases) {
        const std::string objectPath = path("large");
        const OtaFileStreamRequest r = request(objectPath, size, c.plan);
        const std::string bytes = objectBytes(objectPath, size);
        if (c.prefix > 0)
            writeFile(r.partPath, bytes.substr(0, c.prefix));
        const OtaContentStore objects = store();
        auto result = streamOtaFile(*transport_, r, objects, {});
        if (!c.result) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a successful result.
            ASSERT_TRUE(result) << c.what << ": " << static_cast<int>(result.error());
            EXPECT_TRUE(objects.contains(r.sha256, size)) << c.what;
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both large bodies on a
            // mismatch.
            EXPECT_TRUE(readFile(objects.pathFor(r.sha256)) == bytes) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.result) << c.what;
            EXPECT_FALSE(objects.contains(r.sha256)) << c.what;
            EXPECT_FALSE(fs::exists(r.partPath)) << c.what;
        }
        EXPECT_EQ(rangesSeen(objectPath), c.ranges) << c.what;
    }
}

// An error page larger than the object is judged by its status: a busy server is retried, not
// taken for a corrupt object.
TEST_F(ObjectStream, ErrorPagesLargerThanTheObjectAreJudgedByStatus) {
    // 500 times the 100 bytes declared below. If the size limit were applied to error bodies, the
    // first 503 would end as IntegrityFailed instead of being retried.
    errbody_ = 50000;
    const std::string busy = path("busy");
    OtaFileStreamRequest r = request(busy, 100, "s503,s429,full");
    const OtaContentStore objects = store();
    EXPECT_TRUE(streamOtaFile(*transport_, r, objects, {}));
    EXPECT_EQ(rangesSeen(busy).size(), 3u);
    const std::string missing = path("missing");
    // The store still belongs to the first path's directory; only the partial and lock paths move
    // to the new serial.
    auto refused = streamOtaFile(*transport_, request(missing, 100, "s404"), objects, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OtaFileStreamError::ServerRefused);
}

// With all 3000 bytes on disk there is nothing left to ask for: the partial is checked and moved
// into the store, and the callback reports 3000 once. An object of size 0 is the other edge, where
// the digest is that of empty input.
TEST_F(ObjectStream, AnEarlierCompletePartialIsAdoptedWithoutARequestAndEmptyObjectsArrive) {
    const std::string objectPath = path("done");
    OtaFileStreamRequest r = request(objectPath, 3000, "full");
    writeFile(r.partPath, objectBytes(objectPath, 3000));
    std::vector<std::uint64_t> present;
    OtaFileStreamCallbacks callbacks;
    callbacks.onBytesPresent = [&](std::uint64_t n) { present.push_back(n); };
    const OtaContentStore objects = store();
    ASSERT_TRUE(streamOtaFile(*transport_, r, objects, callbacks));
    EXPECT_EQ(present, std::vector<std::uint64_t>{3000});
    EXPECT_TRUE(rangesSeen(objectPath).empty());

    const std::string empty = path("empty");
    OtaFileStreamRequest zero = request(empty, 0, "full");
    ASSERT_TRUE(streamOtaFile(*transport_, zero, objects, {}));
    EXPECT_TRUE(objects.contains(zero.sha256, 0));
}

TEST_F(ObjectStream, CancellingStopsTheTransferAndKeepsThePartial) {
    const std::string objectPath = path("slow");
    OtaFileStreamRequest r = request(objectPath, 400, "trickle20");
    // Atomic so that the test does not depend on which thread runs the callbacks.
    std::atomic<std::uint64_t> received{0};
    OtaFileStreamCallbacks callbacks;
    callbacks.onBytesReceived = [&](std::uint64_t n) { received = n; };
    callbacks.cancelled = [&] { return received.load() >= 10; };
    const OtaContentStore objects = store();
    auto result = streamOtaFile(*transport_, r, objects, callbacks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), OtaFileStreamError::Cancelled);
    ASSERT_TRUE(fs::exists(r.partPath));
    const std::string kept = readFile(r.partPath);
    // How much arrives before the cancellation is noticed depends on timing, so only the lower
    // bound is fixed. What was kept must be a true prefix of the object, or a later resume would
    // append to wrong bytes.
    EXPECT_GE(kept.size(), 10u);
    EXPECT_EQ(kept, objectBytes(objectPath, 400).substr(0, kept.size()));
}

// A link that keeps a trickle alive (below the idle timeout) but under the minimum average rate is
// dropped and retried; a server that answers at speed then completes the object, resuming whatever
// the crawl brought.
TEST_F(ObjectStream, ATransferBelowTheMinimumRateIsRetried) {
    const std::string objectPath = path("crawl");
    // Even at exactly 1000 bytes per second 2000 bytes take 2 s, longer than the 1 s of grace, so
    // a slower attempt cannot finish before its rate is judged.
    OtaFileStreamRequest r = request(objectPath, 2000, "trickle25,trickle25,full");
    OtaFileStreamPacing pacing;
    pacing.minimumBytesPerSecond = 1000;
    pacing.rateGrace = std::chrono::seconds(1);
    const OtaContentStore objects = store();
    ASSERT_TRUE(streamOtaFile(*transport_, r, objects, {}, pacing));
    EXPECT_EQ(rangesSeen(objectPath).size(), 3u) << "two crawling attempts were dropped";
    EXPECT_EQ(readFile(objects.pathFor(r.sha256)), objectBytes(objectPath, 2000));
    // Without a minimum rate the same crawl is simply waited for.
    const std::string patient = path("patient");
    OtaFileStreamRequest slow = request(patient, 40, "trickle25");
    // Zero switches the rate check off, although the grace of 1 s is still set.
    pacing.minimumBytesPerSecond = 0;
    ASSERT_TRUE(streamOtaFile(*transport_, slow, objects, {}, pacing));
    EXPECT_EQ(rangesSeen(patient).size(), 1u);
}

TEST_F(ObjectStream, AnotherDownloaderOfTheObjectIsWaitedFor) {
    const std::string objectPath = path("shared");
    OtaFileStreamRequest r = request(objectPath, 1000, "full");
    // The lock is taken before any download has run, so its directory has to be made here.
    fs::create_directories(r.lockPath.parent_path());
    auto held = os::InterprocessLock::tryAcquire(r.lockPath);
    // The outer value tells whether the attempt worked, the inner one whether the lock was free.
    ASSERT_TRUE(held && held->has_value());
    const OtaContentStore objects = store();
    OtaFileStreamPacing pacing;
    pacing.lockWait = std::chrono::milliseconds(600);
    auto timedOut = streamOtaFile(*transport_, r, objects, {}, pacing);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), OtaFileStreamError::TransferFailed);

    // The other downloader finishes while still holding the lock: the waiter takes its object.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string bytes = objectBytes(objectPath, 1000);
        (void)objects.store(r.sha256, std::as_bytes(std::span(bytes)));
    });
    std::vector<std::uint64_t> present;
    OtaFileStreamCallbacks callbacks;
    callbacks.onBytesPresent = [&](std::uint64_t n) { present.push_back(n); };
    // The lock stays held until the test ends, so waiting for its release alone would run into
    // this limit and fail. The call succeeds only if the waiter also looks for the object in the
    // store.
    pacing.lockWait = std::chrono::seconds(20);
    auto waited = streamOtaFile(*transport_, r, objects, callbacks, pacing);
    // Nothing between the thread's start and this join may return early: destroying a joinable
    // std::thread calls std::terminate.
    other.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(present, std::vector<std::uint64_t>{1000});
    // Covers both calls: the one that timed out sent no request either.
    EXPECT_TRUE(rangesSeen(objectPath).empty()) << "no transfer of its own";
}

// Behind nginx compressing every type, objects that grow when gzipped (random bytes, as in media)
// and objects that shrink are adopted whole, their declared size and digest checked on the
// decoded bytes.
TEST(ObjectStreamBehindGzip, ObjectsThatGrowOrShrinkWhenGzippedAreAdopted) {
    if (net_testing::runCommand({"nginx", "-v"}).exitCode != 0)
        TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
    const fs::path root = fs::temp_directory_path() / ("ota-stream-gzip-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "www");
    // A fixed seed gives the same noise in each run, and it carries on from one size to the next.
    std::uint32_t seed = 5;
    struct Object {
        std::string name;
        std::string bytes;
    };
    std::vector<Object> objects;
    // At 1 byte even the text object grows, as the gzip header and trailer alone take 18 bytes;
    // the larger text objects shrink and the noise grows.
    for (const std::size_t size : {std::size_t{1}, std::size_t{70'000}, std::size_t{1'500'000}}) {
        std::string noise(size, '\0');
        // A linear congruential generator that wraps at 32 bits. The byte comes from bits 16 to 23
        // because the lowest bits of such a generator repeat quickly and would compress. The first
        // step from seed 5 gives 1222621274, whose byte is 0xDF.
        for (char& c : noise)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        objects.push_back({"noise-" + std::to_string(size), noise});
        objects.push_back({"text-" + std::to_string(size), std::string(size, 'x')});
    }
    for (const Object& o : objects)
        writeFile(root / "www" / o.name, o.bytes);
    // By default nginx compresses only text/html, so the wildcard is needed for these files, and
    // the minimum length of 1 brings in the one-byte objects.
    net_testing::NginxServer nginx(root / "nginx", root / "www", "gzip on; gzip_types *; gzip_min_length 1;");
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto transport = net_transport::makePlatformHttpTransport();
    const OtaContentStore store(root / "files", {}, false);
    for (const Object& o : objects) {
        SCOPED_TRACE(o.name);
        // The lock path keeps its default, as nothing else downloads these objects at the same
        // time.
        OtaFileStreamRequest r;
        r.url = nginx.url("/" + o.name);
        r.sha256 = sha256Hex(o.bytes);
        r.size = o.bytes.size();
        r.partPath = root / "download" / (r.sha256 + ".part");
        auto streamed = streamOtaFile(*transport, r, store, {});
        ASSERT_TRUE(streamed) << "stream error " << static_cast<int>(streamed.error());
        EXPECT_TRUE(store.contains(r.sha256, r.size));
    }
    std::error_code error;
    // The nginx object is destroyed only after this line, so the removal takes an error code
    // instead of throwing over a file still in use.
    fs::remove_all(root, error);
}

} // namespace
} // namespace tovarin::ota_delivery
