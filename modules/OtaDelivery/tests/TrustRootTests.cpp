#include "tovarin/ota_delivery/TrustRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace tovarin::ota_delivery {
namespace {

TEST(ContractChannel, JoinsTheBaseAndTheContractNumber) {
    EXPECT_EQ(contractChannel("stable", 13), "stable-c13");
    EXPECT_EQ(contractChannel("beta", 0), "beta-c0");
}

TEST(DeclaredIdentityTrustRoot, ReadsEveryWellFormedSlotOrNothing) {
    const std::string a(64, 'a');
    const std::string b = std::string(62, '0') + "1F";
    struct Case {
        std::string text;
        std::size_t keys;
    };
    const Case cases[] = {
        {"", 0},
        {"k1:" + a, 1},
        {"k1:" + a + ",k2:" + b, 2},
        {"k1:" + a + ",k1:" + b, 0},       // one id twice
        {"k1:" + a + ",", 0},              // trailing comma
        {":" + a, 0},                      // no id
        {"k1:" + a.substr(2), 0},          // short key
        {"k1:" + a.substr(1) + "g", 0},    // not hexadecimal
        {"k1" + a, 0},                     // no separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(declaredIdentityTrustRoot(c.text).size(), c.keys) << c.text;
    }
    const auto keys = declaredIdentityTrustRoot("k1:" + a + ",k2:" + b);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyId, "k1");
    EXPECT_EQ(keys[0].publicKey[0], 0xaa);
    EXPECT_EQ(keys[1].keyId, "k2");
    EXPECT_EQ(keys[1].publicKey[31], 0x1f);
    EXPECT_EQ(keys[1].publicKey[0], 0x00);
}

// The compiled keys are the only effective root: a text given by the environment never widens it.
TEST(EffectiveReleaseTrustRoot, IgnoresTheGivenKeys) {
    EXPECT_EQ(effectiveReleaseTrustRoot("/nowhere", "k1:" + std::string(64, 'a')), compiledReleaseTrustRoot());
}

} // namespace
} // namespace tovarin::ota_delivery
