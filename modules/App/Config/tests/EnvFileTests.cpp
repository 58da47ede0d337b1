// The `.env` file: line grammar, precedence against the environment, discovery, and the singleton.

#include "TestEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace tovarin::config_test {
namespace {

using Values = std::map<std::string, std::string>;

// Copies the loaded values into an ordered map, so the comparison with an expected Values does not
// depend on the order in which envFileValues iterates.
std::map<std::string, std::string> sorted(const Config& config) {
    return {config.envFileValues.begin(), config.envFileValues.end()};
}

struct GrammarCase {
    const char* name;
    std::string file;
    Values expected; // the whole map the file yields
};

// gtest finds this overload through the namespace of its argument and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const GrammarCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvFileGrammar : public ::testing::TestWithParam<GrammarCase> {};

// Compares the whole map rather than single keys, so a surplus entry fails a case just as a
// missing one does.
TEST_P(EnvFileGrammar, YieldsExactlyTheseValues) {
    ScopedConfigEnvironment env;
    env.writeEnvFile(GetParam().file);
    EXPECT_EQ(sorted(*env.load()), GetParam().expected);
}

// The rows expect a split at the first '=', then trimming, then removal of one matching pair of
// quotes. In "KEY = 'a b' \n" the text after '=' trims to 'a b' with its quotes and ends as a b
// without them. The row name becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Config, EnvFileGrammar,
    ::testing::Values(
        GrammarCase{"SpacesAroundEqualsAndAfterQuote", "KEY = 'a b' \n", {{"KEY", "a b"}}},
        GrammarCase{"UnclosedDoubleQuoteIsKept", "KEY=\"abc\n", {{"KEY", "\"abc"}}},
        GrammarCase{"MismatchedQuotesAreKept", "KEY='abc\"\n", {{"KEY", "'abc\""}}},
        GrammarCase{"LoneQuoteIsKept", "KEY=\"\n", {{"KEY", "\""}}},
        GrammarCase{"EmptyQuotesGiveEmptyValue", "KEY=\"\"\n", {{"KEY", ""}}},
        GrammarCase{"QuotedTextIsLiteral", "KEY=\" $HOME \\n # x \"\n", {{"KEY", " $HOME \\n # x "}}},
        GrammarCase{"LaterEqualsBelongToValue", "KEY==x\nB=a=b\n", {{"KEY", "=x"}, {"B", "a=b"}}},
        GrammarCase{"EmptyKeyStoresNothing", "=x\n  =y\n", {}},
        GrammarCase{"LaterLineReplacesEarlier", "A=1\nA=2\n", {{"A", "2"}}},
        GrammarCase{"CommentOnlyInFirstColumn", "#A=1\n  #B=2\n", {{"#B", "2"}}},
        GrammarCase{"NoInlineComments", "A=1 # x\n", {{"A", "1 # x"}}},
        GrammarCase{"NoExportPrefix", "export A=1\n", {{"export A", "1"}}},
        GrammarCase{"LinesWithoutEqualsAreSkipped", "just words\n\nA=1\n", {{"A", "1"}}},
        GrammarCase{"CrlfLines", "A=1\r\nB= two \r\n", {{"A", "1"}, {"B", "two"}}},
        GrammarCase{"LastLineWithoutNewline", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        GrammarCase{"TabsAroundKeyAndValue", "\tA\t=\tv\t\n", {{"A", "v"}}},
        // Vertical tab and form feed are not whitespace here.
        GrammarCase{"VerticalTabIsNotTrimmed", "A=\vv\f\n", {{"A", "\vv\f"}}},
        GrammarCase{"CarriageReturnInsideQuotesIsTrimmedFirst", "A='x'\r\n", {{"A", "x"}}},
        GrammarCase{"EmptyValue", "A=\n", {{"A", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigEnvFile, EnvironmentWinsAndEmptyValueHidesFileValue) {
    ScopedConfigEnvironment env;
    env.writeEnvFile("CONFIG_TESTS_FLAG=yes\nCONFIG_TESTS_TEXT=from-file\nCONFIG_TESTS_ONLY_FILE=file\n");
    // Set but empty is not the same as unset: neither the file's "yes" nor the "default" argument
    // may take its place.
    env.set("CONFIG_TESTS_FLAG", "");
    env.set("CONFIG_TESTS_TEXT", "from-env");
    const auto config = env.load();

    EXPECT_EQ(config->getConfigValue("CONFIG_TESTS_FLAG", "default"), "");
    // The optional must hold false, not be empty. A result of true would mean that the file's
    // "yes" had come through.
    EXPECT_EQ(config->getConfigOptionalBool("CONFIG_TESTS_FLAG"), std::optional<bool>(false));
    EXPECT_EQ(config->getConfigValue("CONFIG_TESTS_TEXT"), "from-env");
    EXPECT_EQ(config->getConfigValue("CONFIG_TESTS_ONLY_FILE"), "file");
    // File values never reach the process environment.
    EXPECT_EQ(std::getenv("CONFIG_TESTS_ONLY_FILE"), nullptr);
}

// Reads typed members instead of calling getConfigValue, so it checks that file text is also
// parsed into them: "9001" becomes a number and "off" becomes false.
TEST(ConfigEnvFile, FileSettingsReachTheGroups) {
    ScopedConfigEnvironment env;
    env.writeEnvFile("TOVARIN_RPC_PORT=9001\nTOVARIN_WEBGL2=off\n");
    const auto config = env.load();
    EXPECT_EQ(config->rpcPort, 9001);
    EXPECT_FALSE(config->webgl2);
}

TEST(ConfigEnvFile, UnreadableOrNonRegularFileYieldsNoValues) {
    ScopedConfigEnvironment env;
    // A FIFO must not block loading.
    ASSERT_EQ(::mkfifo((env.root() / ".env").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a loader
    // that did so would hang this test instead of failing it.
    EXPECT_TRUE(env.load()->envFileValues.empty());
}

TEST(ConfigEnvDiscovery, RootIsTheOnlyPlaceSearchedWhenSet) {
    ScopedConfigEnvironment env;
    env.writeFile("cwd/.env", "FROM_CWD=1\n");
    // Puts a readable .env in the working directory, so the empty result below shows that the
    // discovery root rules that place out.
    std::filesystem::current_path(env.dir() / "cwd");
    EXPECT_TRUE(env.load()->envFileValues.empty());

    env.writeEnvFile("FROM_ROOT=1\n");
    EXPECT_EQ(sorted(*env.load()), (Values{{"FROM_ROOT", "1"}}));
}

TEST(ConfigEnvDiscovery, SearchesWorkingDirectoryAndFourAncestors) {
    ScopedConfigEnvironment env;
    // With a root set, only the root is searched, so it must be cleared before the walk up from
    // the working directory can be tested.
    Config::clearEnvDiscoveryRoot();
    // Counted from e, the ancestors are d, c, b, a and then the test directory as the fifth.
    const auto deepest = env.dir() / "a" / "b" / "c" / "d" / "e";
    std::filesystem::create_directories(deepest);
    std::filesystem::current_path(deepest);

    // Fifth ancestor (the test directory): out of reach.
    env.writeFile(".env", "LEVEL=5\n");
    EXPECT_TRUE(env.load()->envFileValues.empty());

    // Fourth ancestor: found.
    env.writeFile("a/.env", "LEVEL=4\n");
    EXPECT_EQ(sorted(*env.load()), (Values{{"LEVEL", "4"}}));

    // A nearer one wins and only one file is loaded.
    env.writeFile("a/b/c/.env", "NEAR=1\n");
    // a/.env still exists at this point, so a map without LEVEL shows that the two files are not
    // merged.
    EXPECT_EQ(sorted(*env.load()), (Values{{"NEAR", "1"}}));
}

TEST(ConfigEnvDiscovery, DirectoryNamedEnvEndsTheSearch) {
    ScopedConfigEnvironment env;
    Config::clearEnvDiscoveryRoot();
    std::filesystem::create_directories(env.dir() / "a" / ".env");
    env.writeFile(".env", "PARENT=1\n");
    std::filesystem::current_path(env.dir() / "a");
    // PARENT=1 lies one level up and within reach, so an empty map shows that the search stopped
    // at the directory.
    EXPECT_TRUE(env.load()->envFileValues.empty());
}

TEST(ConfigEnvDiscovery, UndeterminableCandidateFailsConstruction) {
    ScopedConfigEnvironment env;
    // A symbolic-link loop makes the status of "<root>/.env" fail with ELOOP rather than "not found".
    const auto loop = env.dir() / "loop";
    // The link points to itself, so no path below it can be resolved.
    std::filesystem::create_symlink(loop, loop);
    Config::setEnvDiscoveryRoot(loop);
    EXPECT_THROW(env.load(), std::filesystem::filesystem_error);
}

// The only test that touches the process-wide object: a failed first construction is retried.
TEST(ConfigInstance, FailedConstructionIsRetriedThenSharedByAllCallers) {
    // Under --gtest_repeat the object outlives the first run, and the failing construction can
    // then no longer be provoked.
    static bool built = false; // set once the object exists (for repeated runs in one process)
    ScopedConfigEnvironment env;
    if (!built) {
        env.unset("HOME");
        try {
            (void)Config::instance();
            FAIL() << "construction without a state directory must throw";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Cannot determine app state directory: neither $XDG_STATE_HOME nor $HOME is set.");
        }
        env.set("XDG_STATE_HOME", "/config-instance-test");
    }
    Config& first = Config::instance();
    // Set only after instance() has returned, so a run that fails earlier leaves the failure
    // branch active for the next one.
    built = true;
    EXPECT_EQ(&first, &Config::instance());
    // Also holds on repeated runs, which do not set XDG_STATE_HOME here, because the object keeps
    // the path from its first construction.
    EXPECT_EQ(first.appStateDir, "/config-instance-test/tovarin");
}

} // namespace
} // namespace tovarin::config_test
