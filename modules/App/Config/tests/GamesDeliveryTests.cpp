// Games delivery: the environment group, the product identity file and its shipped copy.

#include "ConfigDetail.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace tovarin::config_test {
namespace {

// Parentheses matter: they select the constructor that repeats one character, giving 64 lowercase
// hex digits.
const std::string kKeyA = std::string(64, 'a');
// Runs through all sixteen hex digits four times, again 64 characters. It differs from kKeyA, so
// swapped slots would show in the joined key list.
const std::string kKeyB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Pastes both arguments in without escaping, so they must not contain quotes or backslashes. They
// may break the identity rules, which is how the cases with bad ids and keys are made.
std::string slot(const std::string& keyId, const std::string& key) {
    return "{\"key_id\":\"" + keyId + "\",\"public_key\":\"" + key + "\"}";
}

// A valid identity document with one member replaced or added (or removed with an empty value).
std::string identity(const std::string& overrideMember = {}, const std::string& overrideValue = {}) {
    // The values are raw JSON text, so a string carries its own quotes: 5 makes a number and
    // "\"5\"" makes a string. The vector keeps the members in this order in the document.
    std::vector<std::pair<std::string, std::string>> members = {
        {"schema_version", "1"},
        {"cdn_base_url", "\"https://cdn.example.com/\""},
        {"release_channel", "\"stable\""},
        {"release_trust_keys", "[" + slot("k1", kKeyA) + "," + slot("k2", kKeyB) + "]"},
    };
    bool replaced = false;
    for (auto& [name, value] : members) {
        if (name == overrideMember) {
            value = overrideValue;
            replaced = true;
        }
    }
    // Members that are not in the default list, such as launcher_release_floor, are added at the
    // end.
    if (!replaced && !overrideMember.empty()) {
        members.emplace_back(overrideMember, overrideValue);
    }
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // Only empty text removes a member. A JSON empty string is two quote characters here and
        // stays in, so identity("cdn_base_url", "") and identity("cdn_base_url", "\"\"") give
        // different documents.
        if (value.empty()) {
            continue;
        }
        // The text is just "{" until a member has been written. Testing the length instead of the
        // position keeps the commas right when the first member, schema_version, is the one
        // removed.
        if (text.size() > 1) {
            text += ",";
        }
        text += "\"" + name + "\":" + value;
    }
    return text + "}";
}

// A failed check reports an error but keeps the values: 63 letters 'a' stay in gamesReleasePubkey
// next to the message. Code that uses these fields has to look at gamesDeliveryConfigError as
// well.
TEST(ConfigGamesDeliveryEnvironment, Validation) {
    struct Case {
        // Nothing here means that the variable is not set at all.
        std::optional<std::string> pubkey, cdn;
        std::string expectedError;
        std::string expectedPubkey;
        std::string expectedCdn;
    };
    const std::string upper(64, 'A');
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", "", ""},
        {upper, std::nullopt, "", std::string(64, 'a'), ""}, // accepted and lowercased
        {"  " + kKeyB + "\n", "https://cdn.example.com//", "", kKeyB, "https://cdn.example.com"},
        // A bad key hides a bad base URL.
        {std::string(63, 'a'), "http://cdn.example.com",
         "TOVARIN_GAMES_RELEASE_PUBKEY must be 64 hex characters (a 32-byte Ed25519 key).",
         std::string(63, 'a'), "http://cdn.example.com"},
        {std::string(64, 'g'), std::nullopt,
         "TOVARIN_GAMES_RELEASE_PUBKEY must be 64 hex characters (a 32-byte Ed25519 key).",
         std::string(64, 'g'), ""},
        {std::nullopt, "cdn.example.com", "TOVARIN_GAMES_CDN_BASE_URL must be an http:// or https:// URL.",
         "", "cdn.example.com"},
        {std::nullopt, "http://cdn.example.com",
         "TOVARIN_GAMES_CDN_BASE_URL must use https:// or http:// loopback dev origin.", "",
         "http://cdn.example.com"},
        {std::nullopt, "http://localhost:8000/", "", "", "http://localhost:8000"},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh environment, because a row without a value sets nothing and would
        // otherwise see what the row before it had set.
        ScopedConfigEnvironment env;
        if (c.pubkey)
            env.set("TOVARIN_GAMES_RELEASE_PUBKEY", *c.pubkey);
        if (c.cdn)
            env.set("TOVARIN_GAMES_CDN_BASE_URL", *c.cdn);
        const auto config = env.load();
        // The URL helps to tell which row failed; "-" stands for a row that does not set it.
        EXPECT_EQ(config->gamesDeliveryConfigError, c.expectedError) << c.cdn.value_or("-");
        EXPECT_EQ(config->gamesReleasePubkey, c.expectedPubkey);
        EXPECT_EQ(config->gamesCdnBaseUrl, c.expectedCdn);
    }
}

TEST(ConfigGamesDeliveryEnvironment, LauncherAutoUpdateSwitch) {
    ScopedConfigEnvironment env;
    // The switch is on when the variable is not set. Every load() reads the environment again, so
    // the change below takes effect in the second one.
    EXPECT_TRUE(env.load()->otaLauncherAutoUpdate);
    env.set("TOVARIN_OTA_LAUNCHER_AUTO_UPDATE", "no");
    EXPECT_FALSE(env.load()->otaLauncherAutoUpdate);
}

TEST(ConfigGamesDeliveryResolution, WithoutIdentityFileTheEnvironmentApplies) {
    ScopedConfigEnvironment env;
    env.set("TOVARIN_GAMES_RELEASE_PUBKEY", kKeyB);
    env.set("TOVARIN_GAMES_CDN_BASE_URL", "http://cdn.example.com");
    // The runtime directory is never created, so there is no identity file to find. The result
    // then carries the environment's values together with its error, unlike a failed identity
    // file, which leaves the fields empty. The key appears without a key id, and the binding is
    // empty.
    const auto result = env.load()->resolveGamesDeliveryConfig(env.dir() / "runtime");
    EXPECT_EQ(result.cdnBaseUrl, "http://cdn.example.com");
    EXPECT_EQ(result.releaseChannel, "stable");
    EXPECT_EQ(result.deliveryBinding, "");
    EXPECT_EQ(result.releaseTrustKeys, kKeyB);
    EXPECT_EQ(result.launcherReleaseFloor, 0u);
    EXPECT_EQ(result.error, "TOVARIN_GAMES_CDN_BASE_URL must use https:// or http:// loopback dev origin.");
    EXPECT_FALSE(result.declaredByProductIdentity);
}

TEST(ConfigGamesDeliveryResolution, ValidIdentityFile) {
    ScopedConfigEnvironment env;
    env.set("TOVARIN_GAMES_CDN_BASE_URL", "https://ignored.example.com"); // the file alone decides
    // The floor is 2^64 - 1, the largest unsigned 64-bit value. Reading it through a double or a
    // signed integer would not keep it exact.
    env.writeFile("runtime/product-identity.json",
                  identity("launcher_release_floor", "18446744073709551615"));
    const auto result = env.load()->resolveGamesDeliveryConfig(env.dir() / "runtime");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.cdnBaseUrl, "https://cdn.example.com");
    EXPECT_EQ(result.releaseChannel, "stable");
    // The binding joins the base URL and the channel with '|'. It uses the cleaned URL, without
    // the slash that the document has at its end.
    EXPECT_EQ(result.deliveryBinding, "https://cdn.example.com|stable");
    // Slots are joined as id:key with a comma between them, which is why a key id may contain
    // neither ',' nor ':'.
    EXPECT_EQ(result.releaseTrustKeys, "k1:" + kKeyA + ",k2:" + kKeyB);
    EXPECT_EQ(result.launcherReleaseFloor, 18446744073709551615ull);
    EXPECT_TRUE(result.declaredByProductIdentity);
}

struct IdentityCase {
    const char* name;
    std::string document;
    // Empty for a document that must be accepted.
    std::string expectedError;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityFileRules : public ::testing::TestWithParam<IdentityCase> {};

// The error text is compared in full, so changing a message in the resolver means changing it here
// too.
TEST_P(IdentityFileRules, FailWithTheRuleMessage) {
    ScopedConfigEnvironment env;
    env.writeFile("runtime/product-identity.json", GetParam().document);
    const auto result = env.load()->resolveGamesDeliveryConfig(env.dir() / "runtime");
    EXPECT_EQ(result.error, GetParam().expectedError);
    // A failed result carries no usable field.
    if (!result.error.empty()) {
        EXPECT_EQ(result.cdnBaseUrl, "");
        EXPECT_EQ(result.releaseChannel, "");
        EXPECT_EQ(result.deliveryBinding, "");
        EXPECT_EQ(result.releaseTrustKeys, "");
        EXPECT_EQ(result.launcherReleaseFloor, 0u);
    }
    // Holds for rejected documents as well: once the file exists it decides, and a broken one does
    // not hand over to the environment.
    EXPECT_TRUE(result.declaredByProductIdentity);
}

// The number must be written as an integer: 1.0 and 1e0 equal 1 but are refused, as is the string
// "1".
const std::string kSchema = "product-identity.json must declare schema_version 1.";
// A missing channel, one that is not a string and one with a bad name all give this message; there
// is no default channel once the file exists.
const std::string kChannel = "product-identity.json release_channel is not a usable channel name.";
// Counts slots, not keys. Arrays of one or three entries fail, while two vacant slots pass.
const std::string kSlots = "product-identity.json must declare exactly two release_trust_keys slots.";
// A slot needs both halves or neither: {} and a pair of empty strings count as vacant, but an id
// without a key, or a key without an id, fails. Upper-case digits are refused here, although the
// environment variable accepts and lowercases them.
const std::string kPairing =
    "product-identity.json release_trust_keys slots must pair a key_id free of ',' and ':' "
    "with a 64-character lowercase hex key.";
// Covers wrong type, sign, fraction and overflow alike. -0 is refused although it equals zero, and
// 18446744073709551616 is one more than an unsigned 64-bit integer can hold.
const std::string kFloor = "product-identity.json launcher_release_floor must be a non-negative integer.";

// LastDuplicateCounts cuts the opening brace off a valid document and puts another in front,
// giving {"schema_version":5,"schema_version":1,...}; it passes because the later 1 wins.
// RepeatedKeyId uses two different keys, so the id alone causes the error. The row names become
// test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Config, IdentityFileRules,
    ::testing::Values(
        IdentityCase{"InvalidJson", "{\"schema_version\": 1,", "product-identity.json is not a JSON object."},
        IdentityCase{"NotAnObject", "[1]", "product-identity.json is not a JSON object."},
        IdentityCase{"Empty", "", "product-identity.json is not a JSON object."},
        IdentityCase{"SchemaMissing", identity("schema_version", ""), kSchema},
        IdentityCase{"SchemaAsFloat", identity("schema_version", "1.0"), kSchema},
        IdentityCase{"SchemaWithExponent", identity("schema_version", "1e0"), kSchema},
        IdentityCase{"SchemaAsString", identity("schema_version", "\"1\""), kSchema},
        IdentityCase{"SchemaTwo", identity("schema_version", "2"), kSchema},
        IdentityCase{"LastDuplicateCounts", "{\"schema_version\":5," + identity().substr(1), ""},
        IdentityCase{"CdnNotString", identity("cdn_base_url", "5"),
                     "product-identity.json cdn_base_url must be a string."},
        IdentityCase{"ChannelMissing", identity("release_channel", ""), kChannel},
        IdentityCase{"ChannelNotString", identity("release_channel", "null"), kChannel},
        IdentityCase{"ChannelUpperCase", identity("release_channel", "\"Stable\""), kChannel},
        IdentityCase{"SlotsMissing", identity("release_trust_keys", ""), kSlots},
        IdentityCase{"SlotsNotArray", identity("release_trust_keys", "{}"), kSlots},
        IdentityCase{"OneSlot", identity("release_trust_keys", "[" + slot("k1", kKeyA) + "]"), kSlots},
        IdentityCase{"ThreeSlots",
                     identity("release_trust_keys",
                              "[" + slot("a", kKeyA) + "," + slot("b", kKeyB) + "," + slot("c", kKeyA) + "]"),
                     kSlots},
        IdentityCase{"SlotNotObject", identity("release_trust_keys", "[\"k1\"," + slot("k2", kKeyB) + "]"),
                     "product-identity.json release_trust_keys entries must be objects."},
        IdentityCase{
            "SlotMemberNotString",
            identity("release_trust_keys", "[{\"key_id\":1,\"public_key\":\"\"}," + slot("k2", kKeyB) + "]"),
            "product-identity.json release_trust_keys key_id and public_key must be strings."},
        IdentityCase{"BothSlotsVacant",
                     identity("release_trust_keys", "[{},{\"key_id\":\"\",\"public_key\":\"\"}]"), ""},
        IdentityCase{"UpperCaseKey",
                     identity("release_trust_keys", "[" + slot("k1", std::string(64, 'A')) + ",{}]"),
                     kPairing},
        IdentityCase{"KeyIdWithoutKey", identity("release_trust_keys", "[{\"key_id\":\"k1\"},{}]"), kPairing},
        IdentityCase{"KeyWithoutKeyId",
                     identity("release_trust_keys", "[{\"public_key\":\"" + kKeyA + "\"},{}]"), kPairing},
        IdentityCase{"KeyIdWithColon", identity("release_trust_keys", "[" + slot("k:1", kKeyA) + ",{}]"),
                     kPairing},
        IdentityCase{"KeyIdWithComma", identity("release_trust_keys", "[" + slot("k,1", kKeyA) + ",{}]"),
                     kPairing},
        IdentityCase{"ShortKey",
                     identity("release_trust_keys", "[" + slot("k1", std::string(62, 'a')) + ",{}]"),
                     kPairing},
        IdentityCase{"RepeatedKeyId",
                     identity("release_trust_keys", "[" + slot("k1", kKeyA) + "," + slot("k1", kKeyB) + "]"),
                     "product-identity.json release_trust_keys slots must not repeat a key_id."},
        IdentityCase{"FloorNegative", identity("launcher_release_floor", "-1"), kFloor},
        IdentityCase{"FloorMinusZero", identity("launcher_release_floor", "-0"), kFloor},
        IdentityCase{"FloorFraction", identity("launcher_release_floor", "1.5"), kFloor},
        IdentityCase{"FloorString", identity("launcher_release_floor", "\"3\""), kFloor},
        IdentityCase{"FloorNull", identity("launcher_release_floor", "null"), kFloor},
        IdentityCase{"FloorTooLarge", identity("launcher_release_floor", "18446744073709551616"), kFloor},
        IdentityCase{"CdnNotUrl", identity("cdn_base_url", "\"cdn.example.com\""),
                     "product-identity.json cdn_base_url must be an http:// or https:// URL."},
        IdentityCase{
            "CdnPlainHttp", identity("cdn_base_url", "\"http://cdn.example.com\""),
            "product-identity.json cdn_base_url must use https:// or an http:// loopback dev origin."},
        IdentityCase{"CdnLoopbackHttp", identity("cdn_base_url", "\"http://127.0.0.1:9000\""), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigGamesDeliveryResolution, UnreadableIdentityFile) {
    ScopedConfigEnvironment env;
    const auto runtime = env.dir() / "runtime";
    // A directory with the file's name exists but cannot be read as a file, so it must give an
    // error and not count as a missing identity.
    std::filesystem::create_directories(runtime / "product-identity.json");
    EXPECT_EQ(env.load()->resolveGamesDeliveryConfig(runtime).error,
              "product-identity.json could not be read.");

    // The name has to be free again, because create_symlink fails when the path already exists.
    std::filesystem::remove(runtime / "product-identity.json");
    // A dangling link is found (no link is followed for the status) but cannot be opened.
    std::filesystem::create_symlink(runtime / "missing.json", runtime / "product-identity.json");
    const auto result = env.load()->resolveGamesDeliveryConfig(runtime);
    EXPECT_EQ(result.error, "product-identity.json could not be read.");
    // The dangling link still counts as a present identity, so the environment is not used in its
    // place.
    EXPECT_TRUE(result.declaredByProductIdentity);
}

TEST(ConfigGamesDeliveryResolution, EmptyCdnSkipsTheShippedCopy) {
    ScopedConfigEnvironment env;
    env.writeFile("runtime/product-identity.json", identity("cdn_base_url", "\"\""));
    // This text would cause an error if it were read, so the empty error below shows that the
    // shipped copy was left alone.
    env.writeFile("runtime/product-identity.shipped.json", "not json");
    const auto result = env.load()->resolveGamesDeliveryConfig(env.dir() / "runtime");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.cdnBaseUrl, "");
    // The separator stays even when the URL before it is empty.
    EXPECT_EQ(result.deliveryBinding, "|stable");
    EXPECT_TRUE(result.declaredByProductIdentity);

    // An absent member counts as empty too.
    env.writeFile("runtime/product-identity.json", identity("cdn_base_url", ""));
    // The bad shipped copy is still in place, so this also shows that it is skipped when the
    // member is absent.
    EXPECT_EQ(env.load()->resolveGamesDeliveryConfig(env.dir() / "runtime").error, "");
}

struct ShippedCase {
    const char* name;
    std::optional<std::string> document; // nothing: no shipped copy
    bool stagedLink;                     // resources/product-identity.shipped.json is a symbolic link
    std::string expectedError;
    // Empty in every row that expects an error.
    std::string expectedBinding;
};

void PrintTo(const ShippedCase& c, std::ostream* os) {
    *os << c.name;
}

class ShippedCopy : public ::testing::TestWithParam<ShippedCase> {};

// The main identity file is valid and the same in every row, so differences in the result come
// from the shipped copy or the staged link.
TEST_P(ShippedCopy, DecidesTheBinding) {
    const ShippedCase& c = GetParam();
    ScopedConfigEnvironment env;
    const auto runtime = env.dir() / "runtime";
    env.writeFile("runtime/product-identity.json", identity());
    if (c.document) {
        env.writeFile("runtime/product-identity.shipped.json", *c.document);
    }
    if (c.stagedLink) {
        std::filesystem::create_directories(runtime / "resources");
        // The target is never created, so the link dangles, and its mere presence marks the
        // runtime as locally staged. In such a runtime a missing shipped copy is an error; without
        // the link, the same absence is accepted and the binding comes from product-identity.json.
        std::filesystem::create_symlink(env.dir() / "elsewhere.json",
                                        runtime / "resources" / kShippedProductIdentityName);
    }
    const auto result = env.load()->resolveGamesDeliveryConfig(runtime);
    EXPECT_EQ(result.error, c.expectedError);
    EXPECT_EQ(result.deliveryBinding, c.expectedBinding);
    if (c.expectedError.empty()) {
        // Origin and channel always come from product-identity.json.
        EXPECT_EQ(result.cdnBaseUrl, "https://cdn.example.com");
        EXPECT_EQ(result.releaseChannel, "stable");
    }
}

// Text that is not JSON and a schema version of the wrong kind share this message.
const std::string kShippedSchema = "product-identity.shipped.json is not a schema-version-1 identity.";
// Reported for an unusable channel name and for a URL that is not a string.
const std::string kShippedBinding = "product-identity.shipped.json has an invalid delivery binding.";
// An absent URL ends here too, although product-identity.json may leave it out: a shipped copy
// that is read must name a URL.
const std::string kShippedUrl = "product-identity.shipped.json has an invalid CDN URL.";

// The URL in ReplacesBinding is split over two adjacent literals that the compiler joins. It ends
// in two slashes, and both are gone from the expected binding.
INSTANTIATE_TEST_SUITE_P(
    Config, ShippedCopy,
    ::testing::Values(
        ShippedCase{"Absent", std::nullopt, false, "", "https://cdn.example.com|stable"},
        ShippedCase{"AbsentInLocallyStagedRuntime", std::nullopt, true,
                    "product-identity.shipped.json is missing from a locally staged runtime.", ""},
        ShippedCase{"ReplacesBinding",
                    "{\"schema_version\":1,\"cdn_base_url\":\"https://old.example.com//"
                    "\",\"release_channel\":\"beta\"}",
                    false, "", "https://old.example.com|beta"},
        ShippedCase{"NotJson", "nope", false, kShippedSchema, ""},
        ShippedCase{"SchemaAsFloat",
                    "{\"schema_version\":1.0,\"cdn_base_url\":\"https://a.example\","
                    "\"release_channel\":\"beta\"}",
                    false, kShippedSchema, ""},
        ShippedCase{
            "BadChannel",
            "{\"schema_version\":1,\"cdn_base_url\":\"https://a.example\",\"release_channel\":\"Beta\"}",
            false, kShippedBinding, ""},
        ShippedCase{"UrlNotString", "{\"schema_version\":1,\"cdn_base_url\":1,\"release_channel\":\"beta\"}",
                    false, kShippedBinding, ""},
        ShippedCase{"EmptyUrl", "{\"schema_version\":1,\"release_channel\":\"beta\"}", false, kShippedUrl,
                    ""},
        ShippedCase{
            "PlainHttpUrl",
            "{\"schema_version\":1,\"cdn_base_url\":\"http://a.example\",\"release_channel\":\"beta\"}",
            false, kShippedUrl, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigGamesDeliveryResolution, UnreadableShippedCopy) {
    ScopedConfigEnvironment env;
    const auto runtime = env.dir() / "runtime";
    env.writeFile("runtime/product-identity.json", identity());
    // A directory in place of the copy separates unreadable from absent: the Absent row passes
    // with a binding, while this one must fail.
    std::filesystem::create_directories(runtime / kShippedProductIdentityName);
    EXPECT_EQ(env.load()->resolveGamesDeliveryConfig(runtime).error,
              "product-identity.shipped.json could not be read.");
}

TEST(ConfigReleaseChannelId, Names) {
    using config_detail::isReleaseChannelId;
    // Several names sit just outside the reserved Windows device names: com0 and lpt10 miss the
    // range 1 to 9, and con-x and nul2 only begin like one. The last name has 1 + 127 = 128
    // characters, the longest length accepted here.
    for (const std::string& name :
         std::vector<std::string>{"stable", "beta-2", "a", "x.y_z-1", "com0", "con-x", "lpt10", "nul2",
                                  "a" + std::string(127, 'b')}) {
        EXPECT_TRUE(isReleaseChannelId(name)) << name;
    }
    // A name must start with a lowercase letter, and a separator must be followed by a letter or
    // digit, which rules out "a--b", "a.-b" and "a-". Device names are refused even with a suffix
    // after a dot, as in "con.beta". The last name has 129 characters, one too many.
    for (const std::string& name : std::vector<std::string>{
             "", "Stable", "1stable", "-a", "a--b", "a.-b", "a-", "a.", "con", "con.beta", "com1", "lpt9",
             "aux", "prn.x", "a b", "a/b", "a" + std::string(128, 'b')}) {
        EXPECT_FALSE(isReleaseChannelId(name)) << name;
    }
}

} // namespace
} // namespace tovarin::config_test
