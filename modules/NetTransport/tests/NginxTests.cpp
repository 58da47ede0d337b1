// The transport against nginx: keep-alive, ranges, gzip and a download resumed after the server was
// killed mid-body.

#include "TransferCollector.h"

#include "NetPeers.h"

#include <tovarin/testing/TestPeers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace tovarin::net_transport {
namespace {

using namespace tovarin::net_testing;
using namespace tovarin::net_transport::testing;

class NginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand({"nginx", "-v"}).exitCode != 0) TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
        ASSERT_TRUE(certs.ok()) << certs.error();
        setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
        std::filesystem::create_directories(root());
        std::mt19937 rng(7);
        std::string data(4 * 1024 * 1024, '\0');
        // Half random, half repetitive: compressible, and not trivially so.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 2 ? static_cast<char>(rng()) : 'a' + i % 13;
        std::ofstream(root() / "file.bin", std::ios::binary) << data;
        std::ofstream(root() / "small.txt") << "small\n";
    }
    std::filesystem::path root() const { return dir.path() / "www"; }
    std::string fileSha() { return first(runCommand({"sha256sum", (root() / "file.bin").string()}).output); }
    static std::string first(std::string const& s) { return s.substr(0, s.find(' ')); }

    ScratchDir dir;
    TestCertificates certs{dir.path()};
};

TEST_F(NginxTest, RangesAnswer206And416) {
    NginxServer nginx(dir.path() / "n1", root(), "", &certs);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    options.headers = {{"Range", "bytes=1000-1999"}};
    auto part = fetch(*transport, nginx.url("/file.bin"), options);
    ASSERT_FALSE(part->result.error) << part->result.error->message;
    EXPECT_EQ(part->result.status, 206u);
    auto curl = curlFetch(nginx.url("/file.bin"), certs.caCert, {"-r", "1000-1999"});
    EXPECT_EQ(part->body, curl.output);
    options.headers = {{"Range", "bytes=99999999-"}};
    auto beyond = fetch(*transport, nginx.url("/file.bin"), options);
    EXPECT_FALSE(beyond->result.error);
    EXPECT_EQ(beyond->result.status, 416u);
}

TEST_F(NginxTest, ManyKeepAliveRequestsOnOneConnection) {
    NginxServer nginx(dir.path() / "n2", root(), "add_header X-Conn $connection;", &certs);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto transport = makePlatformHttpTransport();
    // What one connection read ahead of a response must neither be lost nor reach another.
    const std::string bigSha = fileSha();
    const std::string smallSha = first(runCommand({"sha256sum", (root() / "small.txt").string()}).output);
    std::set<std::string> connections;
    for (int i = 0; i < 100; ++i) {
        auto got = fetch(*transport, nginx.url(i % 10 ? "/small.txt" : "/file.bin"));
        ASSERT_FALSE(got->result.error) << got->result.error->message;
        ASSERT_TRUE(got->head);
        ASSERT_EQ(sha256Hex(got->body), i % 10 ? smallSha : bigSha) << "request " << i;
        for (auto const& [name, value] : got->head->headers) {
            if (name == "x-conn") connections.insert(value);
        }
    }
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(NginxTest, GzipOnDecodesToTheFile) {
    NginxServer nginx(dir.path() / "n3", root(), "gzip on; gzip_types application/octet-stream; gzip_min_length 1;",
                      &certs);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto transport = makePlatformHttpTransport();
    auto got = fetch(*transport, nginx.url("/file.bin"));
    ASSERT_FALSE(got->result.error) << got->result.error->message;
    ASSERT_TRUE(got->head);
    bool gzipped = false;
    for (auto const& [name, value] : got->head->headers) gzipped |= name == "content-encoding" && value == "gzip";
    EXPECT_TRUE(gzipped);
    EXPECT_EQ(sha256Hex(got->body), fileSha());
    // The same bytes as zcat makes of what nginx sent.
    auto raw = dir.path() / "raw.gz";
    ASSERT_EQ(runCommand({"curl", "-s", "--cacert", certs.caCert.string(), "-H", "Accept-Encoding: gzip", "-o",
                          raw.string(), nginx.url("/file.bin")})
                  .exitCode,
              0);
    EXPECT_EQ(sha256Hex(runCommand({"zcat", raw.string()}).output), fileSha());
}

// With every type gzipped, an answer whose compressed bytes outnumber the object (random bytes,
// as in any PNG, JPEG or audio file) still decodes to the object under a limit of its exact size,
// as curl --compressed gives it; a decoded body past the limit is still refused.
TEST_F(NginxTest, GzipOfEveryTypeDecodesUnderALimitOfTheObjectsOwnSize) {
    std::mt19937 rng(11);
    const auto write = [&](std::string const& name, std::size_t size, bool random) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = random ? static_cast<char>(rng()) : 'a' + i % 7;
        std::ofstream(root() / name, std::ios::binary) << data;
    };
    struct Case {
        const char* name;
        std::size_t size;
        bool random;
    };
    const Case cases[] = {{"noise-1.bin", 1, true},
                          {"noise-300k.png", 300'000, true},
                          {"noise-3m.ogg", 3'000'000, true},
                          {"text-200k.txt", 200'000, false},
                          {"noise-64k.jpg", 65'536, true}};
    for (const Case& c : cases)
        write(c.name, c.size, c.random);
    NginxServer nginx(dir.path() / "n5", root(),
                      "gzip on; gzip_types *; gzip_min_length 1; gzip_comp_level 1;", &certs);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto transport = makePlatformHttpTransport();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (root() / c.name).string();
        const std::string expected = first(runCommand({"sha256sum", path}).output);
        // What nginx sends, measured by curl: for the random files, more bytes than the file.
        const auto sent =
            runCommand({"curl", "-s", "--cacert", certs.caCert.string(), "-H", "Accept-Encoding: gzip", "-o",
                        "/dev/null", "-w", "%{size_download}", nginx.url(std::string("/") + c.name)});
        ASSERT_EQ(sent.exitCode, 0);
        if (c.random) {
            EXPECT_GT(std::stoull(sent.output), c.size);
        }
        auto options = defaultOptions();
        options.maxResponseBodyBytes = c.size;
        auto got = fetch(*transport, nginx.url(std::string("/") + c.name), options);
        ASSERT_FALSE(got->result.error) << got->result.error->message;
        EXPECT_EQ(got->body.size(), c.size);
        EXPECT_EQ(sha256Hex(got->body), expected);
        const auto curl = runCommand({"curl", "-s", "--compressed", "--cacert", certs.caCert.string(),
                                      nginx.url(std::string("/") + c.name)});
        EXPECT_EQ(sha256Hex(curl.output), expected);
        if (c.size > 1) {
            options.maxResponseBodyBytes = c.size - 1;
            auto over = fetch(*transport, nginx.url(std::string("/") + c.name), options);
            ASSERT_TRUE(over->result.error);
            EXPECT_EQ(over->result.error->code, HttpTransportErrorCode::ResponseTooLarge);
        }
    }
}

// With gzip on, an identity request keeps the ranges: nginx killed mid-download, the rest comes as 206.
TEST_F(NginxTest, IdentityDownloadResumesAfterTheServerDied) {
    std::string directives = "gzip on; gzip_types application/octet-stream; gzip_min_length 1; limit_rate 1m;";
    int port = 0;
    std::string partial;
    {
        NginxServer nginx(dir.path() / "n4", root(), directives, &certs);
        ASSERT_TRUE(nginx.running()) << nginx.error();
        port = nginx.port();
        auto transport = makePlatformHttpTransport();
        auto c = std::make_shared<Collected>();
        auto options = defaultOptions();
        options.headers = {{"Accept-Encoding", "identity"}};
        auto handle = transport->startTransfer(nginx.url("/file.bin"), options, collectInto(c));
        ASSERT_TRUE(c->waitBody(300000));
        nginx.kill();
        ASSERT_TRUE(c->waitComplete());
        ASSERT_TRUE(c->result.error);
        EXPECT_EQ(c->result.error->code, HttpTransportErrorCode::ResponseFailed) << c->result.error->message;
        ASSERT_TRUE(c->head);
        bool ranges = false;
        for (auto const& [name, value] : c->head->headers) ranges |= name == "accept-ranges" && value == "bytes";
        EXPECT_TRUE(ranges);
        partial = c->body;
    }
    ASSERT_LT(partial.size(), 4u * 1024 * 1024);
    NginxServer again(dir.path() / "n5", root(), directives, &certs, 0);
    ASSERT_TRUE(again.running()) << again.error();
    (void)port;
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    options.headers = {{"Range", "bytes=" + std::to_string(partial.size()) + "-"}};
    auto rest = fetch(*transport, again.url("/file.bin"), options);
    ASSERT_FALSE(rest->result.error) << rest->result.error->message;
    EXPECT_EQ(rest->result.status, 206u);
    EXPECT_EQ(sha256Hex(partial + rest->body), fileSha());
}

} // namespace
} // namespace tovarin::net_transport
