// The incremental gzip decoder against gzip(1)'s own output and zcat's reading of it.

#include "NetPeers.h"

#include <tovarin/net_transport/detail/GzipDecoder.h>

#include <gtest/gtest.h>

#include <fstream>

namespace tovarin::net_transport::detail {
namespace {

using namespace tovarin::net_testing;

// Compresses text with the gzip tool; members are joined as gzip files are.
std::string gzipTool(ScratchDir const& dir, std::vector<std::string> const& members) {
    std::string out;
    int i = 0;
    for (auto const& m : members) {
        auto p = dir.path() / ("m" + std::to_string(i++));
        std::ofstream(p, std::ios::binary) << m;
        auto r = runCommand({"gzip", "-c", "-9", p.string()});
        EXPECT_EQ(r.exitCode, 0);
        out += r.output;
    }
    return out;
}

std::string zcat(ScratchDir const& dir, std::string const& gz) {
    auto p = dir.path() / "in.gz";
    std::ofstream(p, std::ios::binary) << gz;
    auto r = runCommand({"zcat", p.string()});
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
}

std::string text(std::size_t n, unsigned seed) {
    std::string s;
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 7);
    }
    return s;
}

struct Fed {
    std::string out;
    std::optional<HttpTransportError> error;
    std::size_t largestChunk = 0;
};

Fed feedInSteps(std::string const& gz, std::size_t step) {
    GzipDecoder decoder;
    Fed fed;
    EXPECT_TRUE(decoder.initialized());
    for (std::size_t at = 0; at < gz.size() && !fed.error; at += step) {
        auto chunk = std::string_view(gz).substr(at, step);
        fed.error = decoder.feed({reinterpret_cast<std::uint8_t const*>(chunk.data()), chunk.size()},
                                 [&](std::span<const std::uint8_t> bytes) -> std::optional<HttpTransportError> {
                                     fed.out.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
                                     fed.largestChunk = std::max(fed.largestChunk, bytes.size());
                                     return std::nullopt;
                                 });
    }
    if (!fed.error && !decoder.finished())
        fed.error = HttpTransportError{HttpTransportErrorCode::DecodingFailed, "incomplete gzip stream"};
    return fed;
}

TEST(GzipDecoder, MembersDecodeAsZcatReadsThemAtAnyStep) {
    ScratchDir dir;
    auto gz = gzipTool(dir, {text(200000, 1), text(5, 2), std::string(300000, '\0'), text(70000, 3)});
    auto expected = zcat(dir, gz);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{262144}, gz.size()}) {
        auto fed = feedInSteps(gz, step);
        EXPECT_FALSE(fed.error) << step << ": " << fed.error->message;
        EXPECT_EQ(fed.out, expected) << step;
        EXPECT_LE(fed.largestChunk, 32768u);
    }
}

TEST(GzipDecoder, MemberBoundaryAtTheEndOfAStep) {
    ScratchDir dir;
    auto firstMember = gzipTool(dir, {text(1000, 4)});
    auto gz = firstMember + gzipTool(dir, {text(1000, 5)});
    GzipDecoder decoder;
    std::string out;
    auto sink = [&](std::span<const std::uint8_t> b) -> std::optional<HttpTransportError> {
        out.append(reinterpret_cast<char const*>(b.data()), b.size());
        return std::nullopt;
    };
    auto bytes = reinterpret_cast<std::uint8_t const*>(gz.data());
    EXPECT_FALSE(decoder.feed({bytes, firstMember.size()}, sink));
    EXPECT_TRUE(decoder.finished());
    EXPECT_FALSE(decoder.feed({bytes + firstMember.size(), gz.size() - firstMember.size()}, sink));
    EXPECT_TRUE(decoder.finished());
    EXPECT_EQ(out, zcat(dir, gz));
}

TEST(GzipDecoder, CorruptTruncatedAndTrailingJunk) {
    ScratchDir dir;
    auto gz = gzipTool(dir, {text(5000, 6)});
    auto junk = feedInSteps(gz + "this is not gzip", 1 << 20);
    ASSERT_TRUE(junk.error);
    EXPECT_EQ(junk.error->message, "gzip inflate failed: -3");
    auto cut = feedInSteps(gz.substr(0, gz.size() - 4), 1 << 20);
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->message, "incomplete gzip stream");
    // zcat agrees about both.
    auto p = dir.path() / "bad.gz";
    std::ofstream(p, std::ios::binary) << gz.substr(0, gz.size() - 4);
    EXPECT_NE(runCommand({"zcat", p.string()}).exitCode, 0);
    auto raw = std::string("\x78\x9c\x4b\x04\x00\x00\x62\x00\x62", 9); // zlib-wrapped, not gzip
    auto wrongWrapper = feedInSteps(raw, 100);
    ASSERT_TRUE(wrongWrapper.error);
    EXPECT_EQ(wrongWrapper.error->code, HttpTransportErrorCode::DecodingFailed);

    GzipDecoder empty;
    EXPECT_FALSE(empty.feed({}, {}));
    EXPECT_FALSE(empty.hasInput());
}

TEST(GzipDecoder, SinkErrorStopsDecoding) {
    ScratchDir dir;
    auto gz = gzipTool(dir, {std::string(1 << 20, 'z')});
    GzipDecoder decoder;
    int calls = 0;
    auto error = decoder.feed({reinterpret_cast<std::uint8_t const*>(gz.data()), gz.size()},
                              [&](std::span<const std::uint8_t> b) -> std::optional<HttpTransportError> {
                                  if (b.empty()) return std::nullopt;
                                  ++calls;
                                  return HttpTransportError{HttpTransportErrorCode::ResponseTooLarge, "stop"};
                              });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "stop");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace tovarin::net_transport::detail
