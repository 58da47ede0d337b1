// Cloud group: endpoint parsing, the loopback rule, validation messages and session file paths.

#include "ConfigDetail.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace tovarin::config_test {
namespace {

using config_detail::CloudEndpoint;
using config_detail::isAllowedCloudEndpoint;
using config_detail::parseCloudEndpoint;

// One URL with the outcome expected from parsing it and from the allow rule. The allow flag is
// checked only when the URL parses, so in the rows with no parsed value its false has no effect.
struct EndpointCase {
    std::string url;
    std::optional<std::string> parsed; // "scheme|host|port", nothing when the URL does not parse
    bool allowed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the URL in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << "\"" << c.url << "\"";
}

class CloudEndpoints : public ::testing::TestWithParam<EndpointCase> {};

// Runs once per row below. Scheme, host and port are joined with "|" so that one comparison covers
// all three and a failure shows the whole result.
TEST_P(CloudEndpoints, ParseAndAllow) {
    const EndpointCase& c = GetParam();
    const auto endpoint = parseCloudEndpoint(c.url);
    // Has to be an ASSERT: it ends the test when only one side has a value, so the block below can
    // read both the endpoint and the expected text.
    ASSERT_EQ(endpoint.has_value(), c.parsed.has_value()) << c.url;
    if (endpoint) {
        EXPECT_EQ(endpoint->scheme + "|" + endpoint->host + "|" + endpoint->port, *c.parsed) << c.url;
        EXPECT_EQ(isAllowedCloudEndpoint(*endpoint), c.allowed) << c.url;
    }
}

// The parsing rows expect outer whitespace to be trimmed, scheme and host lower-cased, and path,
// query and fragment dropped. A missing or empty port becomes 443 or 80 by scheme, and leading
// zeros go, so "00443" gives "443". Ports 0 and 65536 bracket the valid range from outside. Any
// https host is allowed, but http only for localhost, ::1 and four-part addresses starting with
// 127. Near misses such as "localhostx" guard against a plain prefix match, and the long spelling
// of ::1 is not recognised as loopback.
INSTANTIATE_TEST_SUITE_P(
    Config, CloudEndpoints,
    ::testing::Values(
        EndpointCase{"https://example.com", "https|example.com|443", true},
        EndpointCase{"  HTTPS://Example.COM:00443/x?y#z \n", "https|example.com|443", true},
        EndpointCase{"http://example.com/a", "http|example.com|80", false},
        EndpointCase{"http://127.0.0.1:8080", "http|127.0.0.1|8080", true},
        EndpointCase{"http://[::1]:9000", "http|::1|9000", true},
        EndpointCase{"http://[::1]", "http|::1|80", true},
        EndpointCase{"http://localhost:3000", "http|localhost|3000", true},
        EndpointCase{"http://LOCALHOST", "http|localhost|80", true},
        EndpointCase{"http://127.000.000.001", "http|127.000.000.001|80", true}, // leading zeros allowed
        EndpointCase{"http://128.0.0.1", "http|128.0.0.1|80", false},
        EndpointCase{"http://127.0.0", "http|127.0.0|80", false},
        EndpointCase{"http://127.0.0.1.5", "http|127.0.0.1.5|80", false},
        EndpointCase{"http://127.256.0.1", "http|127.256.0.1|80", false},
        EndpointCase{"http://127..0.1", "http|127..0.1|80", false},
        EndpointCase{"http://localhost.example.com", "http|localhost.example.com|80", false},
        EndpointCase{"http://localhostx", "http|localhostx|80", false},
        EndpointCase{"http://[0:0:0:0:0:0:0:1]", "http|0:0:0:0:0:0:0:1|80", false},
        EndpointCase{"https://[2001:db8::1]:8443/", "https|2001:db8::1|8443", true},
        EndpointCase{"https://host:00080", "https|host|80", true},
        EndpointCase{"https://host:65535", "https|host|65535", true},
        EndpointCase{"https://host:0", std::nullopt, false},
        EndpointCase{"https://host:65536", std::nullopt, false},
        EndpointCase{"https://host:99999999999999999999", std::nullopt, false},
        EndpointCase{"https://host:8a", std::nullopt, false},
        EndpointCase{"https://host:", "https|host|443", true},
        EndpointCase{"https://user@host", std::nullopt, false},
        EndpointCase{"https://a:b:c", std::nullopt, false}, EndpointCase{"https://[]", std::nullopt, false},
        EndpointCase{"https://[::1", std::nullopt, false},
        EndpointCase{"https://[::1]x", std::nullopt, false}, EndpointCase{"https://", std::nullopt, false},
        EndpointCase{"https:///path", std::nullopt, false},
        EndpointCase{"https://ho st", std::nullopt, false},
        EndpointCase{"https://ho\\st", std::nullopt, false}, EndpointCase{"ftp://host", std::nullopt, false},
        EndpointCase{"host:443", std::nullopt, false}, EndpointCase{"", std::nullopt, false},
        EndpointCase{"   ", std::nullopt, false}));

// The path starts at the first slash after "://", or at the first slash of the text when there is
// no scheme.
TEST(ConfigCloudSettings, ExtractUrlPath) {
    EXPECT_EQ(Config::extractUrlPath("https://host/v1"), "/v1");
    // The query stays attached to the path.
    EXPECT_EQ(Config::extractUrlPath("https://host/a/b?c"), "/a/b?c");
    EXPECT_EQ(Config::extractUrlPath("https://host"), "");
    // The two slashes of the scheme itself must not be taken for a path.
    EXPECT_EQ(Config::extractUrlPath("https://"), "");
    EXPECT_EQ(Config::extractUrlPath("host/x"), "/x");
    EXPECT_EQ(Config::extractUrlPath("no-path"), "");
}

// One set of cloud variables and the complete result expected from loading them: the message, both
// URLs and the session directory.
struct CloudCase {
    // Becomes part of the test's name, so it must be unique within the table and use only
    // characters GoogleTest accepts there, which rules out spaces and dashes.
    const char* name;
    // No value leaves the variable unset, while an empty string sets it to empty. The difference
    // matters for the base URL: unset selects the built-in origin, but empty is reported as an
    // error.
    std::optional<std::string> baseUrl, graphqlUrl, authNamespace;
    std::string expectedError;
    std::string expectedBase;
    std::string expectedGraphql;
    std::string expectedSessionDir; // relative to <appStateDir>
};

// Shows the row's name in failure output.
void PrintTo(const CloudCase& c, std::ostream* os) {
    *os << c.name;
}

class CloudLoading : public ::testing::TestWithParam<CloudCase> {};

// Loads a fresh configuration for each row and compares every result, including in the rows that
// expect an error. Session paths are therefore expected to be filled in even when the cloud
// settings are invalid.
TEST_P(CloudLoading, ValidatesAndPlacesSessionFiles) {
    const CloudCase& c = GetParam();
    ScopedConfigEnvironment env;
    // Must be absolute, because loadPathConfig ignores a relative XDG_STATE_HOME and would fall
    // back to HOME. With "/state" the application's directory becomes "/state/tovarin", the prefix
    // used in the path checks below.
    env.set("XDG_STATE_HOME", "/state");
    // Set only when the row has a value, so that unset and empty remain separate cases.
    if (c.baseUrl)
        env.set("TOVARIN_CLOUD_BASE_URL", *c.baseUrl);
    if (c.graphqlUrl)
        env.set("TOVARIN_CLOUD_GRAPHQL_URL", *c.graphqlUrl);
    if (c.authNamespace)
        env.set("TOVARIN_CLOUD_AUTH_NAMESPACE", *c.authNamespace);
    const auto config = env.load();
    EXPECT_EQ(config->cloudConfigError, c.expectedError);
    EXPECT_EQ(config->cloudBaseUrl, c.expectedBase);
    EXPECT_EQ(config->cloudGraphqlUrl, c.expectedGraphql);
    // Both session files share one directory; a valid namespace moves the two together.
    const std::filesystem::path sessionDir = std::filesystem::path("/state/tovarin") / c.expectedSessionDir;
    EXPECT_EQ(config->cloudSessionPath, sessionDir / "session.json");
    EXPECT_EQ(config->consoleSessionPath, sessionDir / "console-session.json");
}

// Messages are compared in full, so a change of wording in the loader has to be repeated here and
// in the rows that spell theirs out.
const std::string kGraphqlMessage = "TOVARIN_CLOUD_GRAPHQL_URL must be an http:// or https:// URL.";
const std::string kNamespaceMessage =
    "TOVARIN_CLOUD_AUTH_NAMESPACE may contain only letters, numbers, '.', '_', and '-'.";

// Without a GraphQL URL, the base plus "/api/graphql" is expected; an explicit one must have the
// same scheme, host and port as the base once both are normalised. Port 443 written out therefore
// shares an https origin, while 8443 does not. Rejected URLs stay in their fields as given and
// only the message marks them. A rejected namespace falls back to the plain "cloud/auth"
// directory. ".." is refused although dots are allowed, since as a path component it would lead
// out of the namespaces directory.
INSTANTIATE_TEST_SUITE_P(
    Config, CloudLoading,
    ::testing::Values(
        CloudCase{"BuiltInOriginIsValid", std::nullopt, std::nullopt, std::nullopt, "",
                  "https://cloud.brevane.invalid", "https://cloud.brevane.invalid/api/graphql", "cloud/auth"},
        CloudCase{"TrailingSlashesRemovedBeforeDerivingGraphql", "https://api.example.com//", std::nullopt,
                  std::nullopt, "", "https://api.example.com", "https://api.example.com/api/graphql",
                  "cloud/auth"},
        // The base text is kept as given apart from its trailing "/"; only the comparison is normalised.
        CloudCase{"CaseAndPortAreNormalisedForComparison", "HTTPS://API.Example.com:0443/",
                  "https://api.example.com/gql", std::nullopt, "", "HTTPS://API.Example.com:0443",
                  "https://api.example.com/gql", "cloud/auth"},
        CloudCase{"EmptyBaseDisablesLogin", "", std::nullopt, std::nullopt,
                  "TOVARIN_CLOUD_BASE_URL is required for cloud login.", "", "", "cloud/auth"},
        CloudCase{"UserInfoDoesNotParse", "https://me@api.example.com", std::nullopt, std::nullopt,
                  "TOVARIN_CLOUD_BASE_URL must be an http:// or https:// URL.", "https://me@api.example.com",
                  "https://me@api.example.com/api/graphql", "cloud/auth"},
        CloudCase{"BadGraphql", "https://api.example.com", "api.example.com/gql", std::nullopt,
                  kGraphqlMessage, "https://api.example.com", "api.example.com/gql", "cloud/auth"},
        CloudCase{"PlainHttpBase", "http://api.example.com", std::nullopt, std::nullopt,
                  "TOVARIN_CLOUD_BASE_URL must use https:// or http:// loopback dev origin.",
                  "http://api.example.com", "http://api.example.com/api/graphql", "cloud/auth"},
        CloudCase{"PlainHttpGraphql", "https://api.example.com", "http://api.example.com/gql", std::nullopt,
                  "TOVARIN_CLOUD_GRAPHQL_URL must use https:// or http:// loopback dev origin.",
                  "https://api.example.com", "http://api.example.com/gql", "cloud/auth"},
        CloudCase{"LoopbackDevelopmentOrigin", "http://127.0.0.1:8080", std::nullopt, std::nullopt, "",
                  "http://127.0.0.1:8080", "http://127.0.0.1:8080/api/graphql", "cloud/auth"},
        CloudCase{"GraphqlOnAnotherPort", "https://api.example.com", "https://api.example.com:8443/gql",
                  std::nullopt, "TOVARIN_CLOUD_GRAPHQL_URL must share the TOVARIN_CLOUD_BASE_URL origin.",
                  "https://api.example.com", "https://api.example.com:8443/gql", "cloud/auth"},
        CloudCase{"ExplicitDefaultPortSharesOrigin", "https://api.example.com",
                  "https://api.example.com:443/gql", std::nullopt, "", "https://api.example.com",
                  "https://api.example.com:443/gql", "cloud/auth"},
        CloudCase{"ValidNamespace", "https://api.example.com", std::nullopt, "dev-1.a_b", "",
                  "https://api.example.com", "https://api.example.com/api/graphql",
                  "cloud/auth/namespaces/dev-1.a_b"},
        CloudCase{"NamespaceWithSlash", "https://api.example.com", std::nullopt, "a/b", kNamespaceMessage,
                  "https://api.example.com", "https://api.example.com/api/graphql", "cloud/auth"},
        CloudCase{"DotDotNamespace", "https://api.example.com", std::nullopt, "..", kNamespaceMessage,
                  "https://api.example.com", "https://api.example.com/api/graphql", "cloud/auth"},
        CloudCase{"NamespaceIsNotTrimmed", "https://api.example.com", std::nullopt, " a", kNamespaceMessage,
                  "https://api.example.com", "https://api.example.com/api/graphql", "cloud/auth"},
        CloudCase{"EmptyNamespaceIsNone", "https://api.example.com", std::nullopt, "", "",
                  "https://api.example.com", "https://api.example.com/api/graphql", "cloud/auth"}),
    [](const auto& info) { return std::string(info.param.name); });

// Telemetry is on unless switched off, and the upper-case value shows that the switch ignores
// case. Each check loads again, because a change to the environment only reaches a newly loaded
// configuration.
TEST(ConfigCloudSettings, TelemetrySwitch) {
    ScopedConfigEnvironment env;
    EXPECT_FALSE(env.load()->telemetryDisabled);
    env.set("TOVARIN_TELEMETRY_DISABLED", "TRUE");
    EXPECT_TRUE(env.load()->telemetryDisabled);
}

// Goes through four states in order: no file, a directory at the file's path, a real file, and the
// same file with an invalid cloud. Each step builds on what the previous one left on disk.
TEST(ConfigCloudSettings, SessionPresentOnlyForRegularFileOfValidCloud) {
    ScopedConfigEnvironment env;
    // Points the state directory into the test's own folder, since this test creates real entries
    // there.
    env.set("XDG_STATE_HOME", (env.dir() / "state").string());
    env.set("TOVARIN_CLOUD_BASE_URL", "https://api.example.com");
    EXPECT_FALSE(env.load()->cloudAuthSessionPresent());

    // Creates a directory named like the session file, which a check for mere existence would
    // accept. Its parent directories are created too and are still there for the later steps.
    std::filesystem::create_directories(env.dir() / "state/tovarin/cloud/auth/session.json");
    EXPECT_FALSE(env.load()->cloudAuthSessionPresent()) << "a directory is not a session file";
    // The directory has to go before a file can be written under the same name.
    std::filesystem::remove(env.dir() / "state/tovarin/cloud/auth/session.json");

    env.writeFile("state/tovarin/cloud/auth/session.json", "{}");
    EXPECT_TRUE(env.load()->cloudAuthSessionPresent());

    // The session file is still in place, so a false result here can only come from the base URL,
    // which uses plain http on a host that is not loopback.
    env.set("TOVARIN_CLOUD_BASE_URL", "http://api.example.com");
    EXPECT_FALSE(env.load()->cloudAuthSessionPresent()) << "an invalid cloud has no session";
}

} // namespace
} // namespace tovarin::config_test
