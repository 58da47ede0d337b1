/*
 * Checks how release keys are read from text and which source of keys a build trusts. The parser
 * is driven with hand-written lists, where both the surviving ids and the logged warnings count,
 * then with a key from the openssl tool, so the expected bytes don't come from the parser itself.
 * The last two tests cover the fallbacks, to declared keys and to a single environment key, and
 * depend on a build without compiled keys.
 */
#include "OtaTestSupport.h"

#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace tovarin::ota_delivery {
namespace {

TEST(ContractChannel, JoinsTheBaseAndTheContractNumber) {
    EXPECT_EQ(contractChannel("stable", 13), "stable-c13");
    EXPECT_EQ(contractChannel("beta", 0), "beta-c0");
}

TEST(ParseReleaseTrustRoot, KeepsEveryUsableEntryAndWarnsOfTheOthers) {
    const std::string a(64, 'a');
    // Upper-case F and leading zeros: the byte checks at the end expect 0x00 first and 0x1f last,
    // which pins digit case and byte order.
    const std::string b = std::string(62, '0') + "1F";
    struct Case {
        std::string text;
        std::vector<std::string> ids;
        std::size_t noIdWarnings;
        std::size_t unusableWarnings;
    };
    // An empty entry between commas warns, but a trailing comma or empty text doesn't. An entry
    // with no colon counts as having no id, while a colon with nothing before it counts as
    // unusable. Repeated ids are both kept, in order. Spaces aren't trimmed: a leading one joins
    // the id, a trailing one spoils the key.
    const Case cases[] = {
        {"", {}, 0, 0},
        {"k1:" + a, {"k1"}, 0, 0},
        {"k1:" + a + ",,k2:" + b, {"k1", "k2"}, 1, 0},
        {"k1:" + a + ",k1:" + b, {"k1", "k1"}, 0, 0},
        {"k1:" + a + ",", {"k1"}, 0, 0},
        {":" + a, {}, 0, 1},
        {"k1:" + a.substr(2), {}, 0, 1},
        {"k1:" + a.substr(1) + "g", {}, 0, 1},
        {"k1" + a, {}, 1, 0},
        {" k1:" + a, {" k1"}, 0, 0},
        {"k1:" + a + " ", {}, 0, 1},
    };
    for (const Case& c : cases) {
        // Made afresh for each case, before parsing, so the counts cover that case's warnings
        // alone.
        ota_testing::LogCapture log;
        const auto keys = parseReleaseTrustRoot(c.text);
        std::vector<std::string> ids;
        for (const auto& key : keys) ids.push_back(key.keyId);
        EXPECT_EQ(ids, c.ids) << c.text;
        EXPECT_EQ(log.count("Ignoring a release key entry without a key id"), c.noIdWarnings) << c.text;
        EXPECT_EQ(log.count("Ignoring an unusable release key entry"), c.unusableWarnings) << c.text;
    }
    const auto keys = parseReleaseTrustRoot("k1:" + a + ",k2:" + b);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(keys[1].publicKey.size(), 32u);
    EXPECT_EQ(keys[0].publicKey[0], 0xaa);
    EXPECT_EQ(keys[1].publicKey[31], 0x1f);
    EXPECT_EQ(keys[1].publicKey[0], 0x00);
}

// A key list made by openssl reads back as the key openssl made.
TEST(ParseReleaseTrustRoot, ReadsAKeyOpensslMade) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ota-trust-" + std::to_string(::getpid()));
    ota_testing::OpensslSigner signer(dir, "games-release-2026-1");
    ASSERT_TRUE(signer.ok());
    const auto keys = parseReleaseTrustRoot(signer.keyId() + ":" + signer.publicHex());
    // The signer holds the public key in memory, so the directory can go before the assertions,
    // which may return early.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].publicKey, signer.publicKey());
}

// A development or test build takes the product identity's keys while none are compiled in.
TEST(DeclaredIdentityTrustRoot, FallsBackOnlyWhereTheBuildAllowsIt) {
    const std::string declared = "k1:" + std::string(64, 'a');
    ASSERT_TRUE(compiledReleaseTrustRoot().empty()) << "tests build without compiled keys";
    EXPECT_TRUE(declaredTrustKeysAllowed());
    EXPECT_EQ(declaredIdentityTrustRoot(declared).size(), 1u);
}

// Without a product identity, a development build trusts the one key its environment names, read
// as openssl wrote it; anything but 64 hex digits gives no key.
TEST(EffectiveReleaseTrustRoot, TrustsTheEnvironmentKeyOfADevelopmentBuild) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ota-env-" + std::to_string(::getpid()));
    ota_testing::OpensslSigner signer(dir, "any");
    ASSERT_TRUE(signer.ok());
    const auto keys = effectiveReleaseTrustRoot("/nowhere", signer.publicHex());
    std::filesystem::remove_all(dir);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyId, kEnvironmentReleaseKeyId);
    EXPECT_EQ(keys[0].publicKey, signer.publicKey());
    // The third text would pass as a key list entry, but this argument takes bare digits without
    // an id.
    for (const std::string& bad :
         {std::string(), std::string(63, 'a'), "k1:" + std::string(64, 'a'), std::string(64, 'g')})
        EXPECT_TRUE(effectiveReleaseTrustRoot("/nowhere", bad).empty()) << bad;
}

} // namespace
} // namespace tovarin::ota_delivery
