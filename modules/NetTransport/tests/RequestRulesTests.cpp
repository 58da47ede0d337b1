// Request rules, header-value helpers and URL parsing: pure functions, table by table.

#include <tovarin/net_transport/detail/RequestModel.h>
#include <tovarin/net_transport/detail/TransportUrl.h>

#include <gtest/gtest.h>

namespace tovarin::net_transport::detail {
namespace {

// Rows that name just headers get a GET with an empty body, so the no-body rule cannot fire first
// and hide the header rule under test.
HttpRequestOptions withHeaders(HttpHeaderList headers, HttpMethod method = HttpMethod::Get,
                               std::vector<std::uint8_t> body = {}) {
    HttpRequestOptions options;
    options.method = method;
    options.headers = std::move(headers);
    options.body = std::move(body);
    return options;
}

// The last two rows pin the order of the checks. A GET with both a body and a Host header is
// refused for its body, so the body rule runs ahead of the header rules. With a bad "X" listed
// before Host, the first bad header in the list decides the message.
TEST(RequestRules, ValidateRequestTable) {
    // An empty message marks a request that validateRequest must accept.
    struct Case {
        HttpRequestOptions options;
        std::optional<std::string> message;
    };
    // Names match whole and without regard to case: "USER-AGENT" is refused, "X-Host" passes.
    // Accept-Encoding passes for identity alone, trimmed and in either case. The string with an
    // explicit length of 6 keeps its embedded NUL; built from the pointer alone it would end after
    // "a" and test nothing.
    std::vector<Case> cases{
        {withHeaders({}, HttpMethod::Get, {1}), "this method carries no request body"},
        {withHeaders({}, HttpMethod::Delete, {1}), "this method carries no request body"},
        {withHeaders({}, HttpMethod::Post, {}), std::nullopt},
        {withHeaders({{"Content-Length", "1"}}), "the transport owns the content-length header"},
        {withHeaders({{"USER-AGENT", "x"}}), "the transport owns the user-agent header"},
        {withHeaders({{"Host", "x"}}), "the transport owns the host header"},
        {withHeaders({{"Transfer-Encoding", "chunked"}}), "the transport owns the transfer-encoding header"},
        {withHeaders({{"Connection", "close"}}), "the transport owns the connection header"},
        {withHeaders({{"Accept-Encoding", "br"}}), "the transport owns the accept-encoding header"},
        {withHeaders({{"Accept-Encoding", " Identity "}}), std::nullopt},
        {withHeaders({{"X-Host", "x"}}), std::nullopt},
        {withHeaders({{"", "x"}}), "a request header needs a name"},
        {withHeaders({{"X", "a\nb"}}), "a request header may not span lines"},
        {withHeaders({{"X:Y", "a"}}), "a request header may not span lines"},
        {withHeaders({{"X Y", "a"}}), std::nullopt},
        {withHeaders({{"X", std::string("a\0b\tc\x80", 6)}}), std::nullopt},
        {withHeaders({{"Host", "x"}}, HttpMethod::Get, {1}), "this method carries no request body"},
        {withHeaders({{"X", "a\rb"}, {"Host", "x"}}), "a request header may not span lines"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto error = validateRequest(cases[i].options);
        // Stops the test when one side has a message and the other has none, which is what makes
        // the dereference of the expected message below valid.
        ASSERT_EQ(error.has_value(), cases[i].message.has_value()) << "case " << i;
        if (error) {
            EXPECT_EQ(error->code, HttpTransportErrorCode::RequestFailed);
            EXPECT_EQ(error->message, *cases[i].message) << "case " << i;
        }
    }
}

// Blanks around the digits are dropped, blanks between them are not, and a sign, a fraction or no
// digits at all gives no value. The last two rows sit on either side of the 64-bit limit: 2^64 - 1
// parses, and one more is refused instead of wrapping to 0.
TEST(RequestRules, UnsignedDecimals) {
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {" 42\t", 42},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"+42", std::nullopt},
        {"4 2", std::nullopt},
        {"42.0", std::nullopt},
        {"0007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
    };
    for (auto const& [text, value] : cases) EXPECT_EQ(parseUnsignedDecimal(text), value) << text;
    // Absent and unreadable are kept apart: no header gives present == false, while "12x" gives
    // present == true with no value. A caller can then fail a malformed length instead of treating
    // it as undeclared.
    EXPECT_FALSE(parseContentLength(std::nullopt).present);
    auto malformed = parseContentLength("12x");
    EXPECT_TRUE(malformed.present);
    EXPECT_FALSE(malformed.value);
}

// Seconds come back as milliseconds, taken from the text before the first comma: "5, 7" gives
// 5000. A date has no leading number and gives no value.
TEST(RequestRules, RetryAfterAndContentEncoding) {
    EXPECT_EQ(parseRetryAfterSeconds("120"), 120000);
    EXPECT_EQ(parseRetryAfterSeconds("5, 7"), 5000);
    EXPECT_EQ(parseRetryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
    // The largest input whose product still fits: times 1000 it is 9223372036854775000, under the
    // signed 64-bit maximum of 9223372036854775807. One second more would overflow, so it must
    // give no value.
    EXPECT_EQ(parseRetryAfterSeconds("9223372036854775"), 9223372036854775000ll);
    EXPECT_EQ(parseRetryAfterSeconds("9223372036854776"), std::nullopt);

    // The first list element decides. "gzip, identity" is Gzip, while ", gzip" starts with an
    // empty element and counts as Identity, like an empty header. Parameters are not stripped, so
    // "gzip;q=1" is Unsupported.
    std::vector<std::pair<std::string, ContentEncoding>> codings{
        {"  GZIP ", ContentEncoding::Gzip},       {"", ContentEncoding::Identity},
        {"IDENTITY", ContentEncoding::Identity},  {"x-gzip", ContentEncoding::Unsupported},
        {"gzip;q=1", ContentEncoding::Unsupported}, {"br", ContentEncoding::Unsupported},
        {"gzip, identity", ContentEncoding::Gzip}, {", gzip", ContentEncoding::Identity},
    };
    for (auto const& [text, coding] : codings) EXPECT_EQ(classifyContentEncoding(text), coding) << text;
    EXPECT_EQ(methodName(static_cast<HttpMethod>(7)), "GET");
    EXPECT_EQ(methodName(HttpMethod::Delete), "DELETE");
    EXPECT_EQ(trimmedView(" \v\f a b \r\n"), "a b");
}

TEST(TransportUrls, AcceptedForms) {
    // The host is the bare form and authorityHost the one written into a URL or Host field; they
    // differ for IPv6, "::1" against "[::1]". The target is the path with its query.
    struct Case {
        std::string url, scheme, host, authorityHost, port, target;
    };
    // Scheme and host are lowered, but the target keeps its case and escapes, as "/A%2fB" shows. A
    // missing port follows the scheme, and a given one loses leading zeros: "0080" becomes "80".
    // Plain http appears here with loopback hosts alone; the refused table holds its other side.
    std::vector<Case> cases{
        {"HTTPS://SERVER/A%2fB?x=1", "https", "server", "server", "443", "/A%2fB?x=1"},
        {"https://server", "https", "server", "server", "443", "/"},
        {"https://server?q", "https", "server", "server", "443", "/?q"},
        {"https://[2001:DB8::1]:8443/p", "https", "2001:db8::1", "[2001:db8::1]", "8443", "/p"},
        {"https://host:0080/", "https", "host", "host", "80", "/"},
        {"https://host:65535/", "https", "host", "host", "65535", "/"},
        {"https://host/a@b", "https", "host", "host", "443", "/a@b"},
        {"http://localhost:8080/x", "http", "localhost", "localhost", "8080", "/x"},
        {"http://127.0.0.1/", "http", "127.0.0.1", "127.0.0.1", "80", "/"},
        {"http://127.255.0.9/", "http", "127.255.0.9", "127.255.0.9", "80", "/"},
        {"http://[::1]:3000/", "http", "::1", "[::1]", "3000", "/"},
        {"https://010.1.1/", "https", "010.1.1", "010.1.1", "443", "/"},
        {"https://999.1.1.1/", "https", "999.1.1.1", "999.1.1.1", "443", "/"},
    };
    for (auto const& c : cases) {
        auto parsed = parseTransportUrl(c.url);
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->authorityHost, c.authorityHost) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->target, c.target) << c.url;
    }
}

TEST(TransportUrls, RefusedForms) {
    for (std::string url :
         {"", "https://[::1]x/", "https://[]/", "https://[::1", "https://a:b:c/", "https://host:/", "https://host:0/",
          "https://host:65536/", "https://host:+80/", "https://host:8a/", "https://user@host/", "https://host/a#frag",
          "https://host/a b", "https://host/a|b", "https://host/%4", "https://host/%zz", "https://host/a\"b",
          "ftp://host/", "https:/host", "https://", "http://server/", "http://127.0.0.01/", "http://127.1/",
          "http://localhost.localdomain/", "http://[0:0:0:0:0:0:0:1]/", "http://10.0.0.1/", "https://010.1.1.1/",
          "http://:8080/", "https://host\\x/", "https://h\xc3\xa9/", "http://128.0.0.1/", "http://127.0.0.256/"}) {
        EXPECT_FALSE(parseTransportUrl(url)) << url;
    }
}

} // namespace
} // namespace tovarin::net_transport::detail
