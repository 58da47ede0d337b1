/*
 * Tests the parsers for two signed documents, the multi-signature feed and the single-signature
 * release manifest, and the choice of a release from a parsed feed. Field cases take a valid
 * payload, change it and then sign it, so the signatures hold and the expected error comes from
 * the field rule. Signature cases vary the signers or edit the envelope after signing. Failures
 * are compared by code and exact message, because different rules share a code.
 */
#include "NativeTestSupport.h"

#include "net/NetPeers.h"
#include "tovarin/ota_delivery/NativeFeed.h"

#include <functional>
#include <gtest/gtest.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using native_testing::multiEnvelope;
using native_testing::OpensslSigner;
using Code = OtaManifestErrorCode;

// The parsers get this as their clock through the context, so expiry does not depend on the day
// the tests run. The payloads expire at kNow + 1, one second inside the limit.
constexpr std::int64_t kNow = 1'800'000'000;

// Version and manifest path follow from the counter: 10 gives "10.0" and
// "native/manifests/linux-x86_64/10.json". A case that changes one of them breaks that agreement.
nlohmann::json feedEntry(std::uint64_t counter, const std::string& signer = "native-a") {
    return {{"releaseCounter", counter},
            {"version", std::to_string(counter) + ".0"},
            {"signerKeyId", signer},
            {"trustsKeyIds", {"native-a", "native-b"}},
            {"providesContract", 13},
            {"totalBytes", 10},
            {"manifest", "native/manifests/linux-x86_64/" + std::to_string(counter) + ".json"},
            {"manifestSha256", ota_testing::hex('a')}};
}

// The valid baseline has its counters in order: current 10, then bridges 9 and 7, all at or above
// the minimum of 3. Cases below move one of these across its limit.
nlohmann::json feedPayload() {
    return {{"schemaVersion", 1},       {"kind", "native-feed"},    {"releaseChannel", "stable"},
            {"platform", "linux-x86_64"}, {"feedCounter", 7},        {"expiresAt", kNow + 1},
            {"minimumReleaseCounter", 3}, {"current", feedEntry(10)}, {"bridges", {feedEntry(9), feedEntry(7)}}};
}

// The modes are decimal because JSON has no octal: 493 is 0755 and 420 is 0644. The sizes 4 and 6
// add up to the totalBytes of 10, and cases rely on the entry being files[0].
nlohmann::json releasePayload() {
    nlohmann::json files = nlohmann::json::array();
    files.push_back({{"path", "entry-v1"}, {"bytes", 4}, {"sha256", ota_testing::hex('1')}, {"mode", 493}});
    files.push_back({{"path", "lib/a.so"}, {"bytes", 6}, {"sha256", ota_testing::hex('2')}, {"mode", 420}});
    return {{"schemaVersion", 1}, {"kind", "native-release"}, {"platform", "linux-x86_64"}, {"releaseCounter", 12},
            {"version", "12.0"},  {"providesContract", 13},   {"entry", "entry-v1"},       {"totalBytes", 10},
            {"expiresAt", kNow + 1}, {"trustsKeyIds", {"native-a"}}, {"files", files}};
}

class NativeDocuments : public ::testing::Test {
public:
    // The keys are made once for the whole suite and shared by its tests through static pointers.
    // The scratch directory comes first because the signers are given a directory inside it, and
    // it is deleted last for the same reason.
    static void SetUpTestSuite() {
        scratch_ = new net_testing::ScratchDir();
        fs::create_directories(scratch_->path() / "keys");
        a_ = new OpensslSigner(scratch_->path() / "keys", "native-a");
        b_ = new OpensslSigner(scratch_->path() / "keys", "native-b");
        c_ = new OpensslSigner(scratch_->path() / "keys", "native-c");
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete c_;
        delete scratch_;
    }
    // Signers that could not be set up stop each test here, before it signs anything.
    void SetUp() override { ASSERT_TRUE(a_->ok() && b_->ok() && c_->ok()); }

    // Without a floor there is no earlier counter to fall below, so rollback plays no part unless
    // a case passes one.
    OtaVerificationContext context(std::optional<std::uint64_t> floor = std::nullopt) {
        OtaVerificationContext c;
        c.trustedKeys = keys_;
        c.minimumCounter = floor;
        c.now = kNow;
        return c;
    }
    // The payload is dumped once and those bytes are signed, so a changed payload still carries
    // good signatures. The expected channel and platform stay fixed, which lets a case cause a
    // mismatch from the payload side.
    os::Expected<OtaNativeFeed, OtaManifestError> feed(const nlohmann::json& payload,
                                                       const std::vector<const OpensslSigner*>& signers,
                                                       std::optional<std::uint64_t> floor = std::nullopt) {
        return parseOtaNativeFeed(multiEnvelope(payload.dump(), signers).dump(), "stable", "linux-x86_64",
                                  context(floor));
    }

    static inline net_testing::ScratchDir* scratch_ = nullptr;
    static inline OpensslSigner* a_ = nullptr;
    static inline OpensslSigner* b_ = nullptr;
    static inline OpensslSigner* c_ = nullptr; // not trusted
    // Leaving out `c_` makes its signatures those of a stranger.
    std::vector<OtaTrustedKey> keys_ = native_testing::trustedKeys({a_, b_});
};

// The `auto` parameter takes the results of both parsers. A fatal failure returns from this helper
// alone, before error() is read on a success, and a table loop in the caller goes on with its next
// case.
void expectError(const auto& result, Code code, const std::string& message, const std::string& name) {
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().code, code) << name;
    EXPECT_EQ(result.error().message, message) << name;
}

// Signer rules of the multi-signature feed: two distinct trusted keys must sign.
TEST_F(NativeDocuments, FeedSignaturesNeedTwoDistinctTrustedKeys) {
    const std::string payload = feedPayload().dump();
    // The stranger signs first, which shows that an unknown key is passed over and does not spoil
    // the two trusted signatures after it.
    auto opened = feed(feedPayload(), {c_, a_, b_});
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->current.releaseCounter, 10u);
    ASSERT_EQ(opened->bridges.size(), 2u);

    // The messages tell one trusted signature from none: one gives "Too few", and a feed signed by
    // strangers alone gives "No trusted".
    expectError(feed(feedPayload(), {a_}), Code::BadSignature, "Too few trusted native signatures verify.", "one key");
    expectError(feed(feedPayload(), {a_, c_}), Code::BadSignature, "Too few trusted native signatures verify.",
                "one trusted, one stranger");
    expectError(feed(feedPayload(), {c_}), Code::BadSignature, "No trusted native signature verifies.", "stranger");
    // A development setting may accept one signer.
    EXPECT_TRUE(parseOtaNativeFeed(multiEnvelope(payload, {a_}).dump(), "stable", "linux-x86_64", context(), 1));

    nlohmann::json twice = multiEnvelope(payload, {a_, b_});
    // Both entries now carry the same id and the same signature. The envelope is refused for its
    // form, before the question of how many keys signed.
    twice["signatures"][1]["keyId"] = "native-a";
    twice["signatures"][1]["signature"] = twice["signatures"][0]["signature"];
    expectError(parseOtaNativeFeed(twice.dump(), "stable", "linux-x86_64", context()), Code::MalformedEnvelope,
                "Invalid or duplicate native signature.", "the same key twice");
    // One key trusted under a second id signs once, however many ids name it.
    nlohmann::json alias = multiEnvelope(payload, {a_});
    // The two ids differ, so the duplicate check lets the list through, and both names lead to the
    // same public key. The result is "Too few", so signers are counted by key and not by id.
    alias["signatures"].push_back({{"keyId", "native-a-alias"}, {"signature", alias["signatures"][0]["signature"]}});
    std::vector<OtaTrustedKey> aliasedKeys = keys_;
    aliasedKeys.push_back({"native-a-alias", native_testing::trustedKeys({a_}).front().publicKey});
    OtaVerificationContext aliased = context();
    aliased.trustedKeys = aliasedKeys;
    expectError(parseOtaNativeFeed(alias.dump(), "stable", "linux-x86_64", aliased), Code::BadSignature,
                "Too few trusted native signatures verify.", "one key under two ids");
    nlohmann::json nine = multiEnvelope(payload, {a_, b_});
    // Two good signatures plus seven empty ones make nine. The whole list is refused for its
    // length, although the first two entries would have been enough.
    for (int i = 0; i < 7; ++i) nine["signatures"].push_back({{"keyId", "k" + std::to_string(i)}, {"signature", ""}});
    expectError(parseOtaNativeFeed(nine.dump(), "stable", "linux-x86_64", context()), Code::MalformedEnvelope,
                "Invalid native signature list.", "nine signatures");
    // The two envelope forms are not interchangeable; the reverse case, a multi-signature envelope
    // for a manifest, is at the end of the slot name test.
    expectError(parseOtaNativeFeed(a_->envelope(payload), "stable", "linux-x86_64", context()),
                Code::MalformedEnvelope, "Invalid native signed envelope.", "single form for a feed");
    nlohmann::json tampered = multiEnvelope(payload, {a_, b_});
    // A trailing space leaves the JSON meaning the same, but signatures cover the payload bytes,
    // so neither verifies any more.
    tampered["payload"] = ota_testing::opensslBase64(payload + " ");
    expectError(parseOtaNativeFeed(tampered.dump(), "stable", "linux-x86_64", context()), Code::BadSignature,
                "No trusted native signature verifies.", "payload changed after signing");
}

// One row of the feed table: `change` edits a fresh valid payload, and an empty `floor` means no
// rollback check. `message` is not read for accepted rows.
struct FeedCase {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::optional<std::uint64_t> floor;
    std::optional<Code> code; // none: accepted
    const char* message;
};

TEST_F(NativeDocuments, FeedFieldRules) {
    // Many rows come in pairs around a limit. The feed counter of 7 passes with floor 7 and fails
    // with floor 8. The minimum may equal the current release, 10, but not exceed it. Bridges must
    // fall strictly and stay below the current one: 9, 7, 8 and a lone 10 fail, while 9, 7, 3
    // passes with its last at the minimum. 4294967295 is the largest 32-bit unsigned value, and
    // one more is refused. The schema version must be a JSON integer, so 1.0 fails although it
    // equals 1.
    const std::vector<FeedCase> cases = {
        {"schema 1.0", [](auto& p) { p["schemaVersion"] = 1.0; }, {}, Code::MalformedPayload, "Invalid native feed fields."},
        {"schema as text", [](auto& p) { p["schemaVersion"] = "1"; }, {}, Code::MalformedPayload, "Invalid native feed fields."},
        {"expires now", [](auto& p) { p["expiresAt"] = kNow; }, {}, Code::MalformedPayload, "Invalid native feed fields."},
        {"bridges not an array", [](auto& p) { p["bridges"] = nlohmann::json::object(); }, {}, Code::MalformedPayload,
         "Invalid native feed fields."},
        {"other platform", [](auto& p) { p["platform"] = "linux-aarch64"; }, {}, Code::WrongChannel,
         "Native feed channel or platform mismatch."},
        {"counter at the floor", [](auto&) {}, 7, std::nullopt, ""},
        {"counter below the floor", [](auto&) {}, 8, Code::RolledBack, "Native feed counter rolled back."},
        {"minimum at current", [](auto& p) { p["minimumReleaseCounter"] = 10; }, {}, std::nullopt, ""},
        {"minimum above current", [](auto& p) { p["minimumReleaseCounter"] = 11; }, {}, Code::InvalidManifest,
         "Invalid current native release or floor."},
        {"bridges 9 7 8", [](auto& p) { p["bridges"] = {feedEntry(9), feedEntry(7), feedEntry(8)}; }, {},
         Code::InvalidManifest, "Invalid native bridge ordering."},
        {"bridges 9 7 3", [](auto& p) { p["bridges"] = {feedEntry(9), feedEntry(7), feedEntry(3)}; }, {}, std::nullopt, ""},
        {"bridge equal to current", [](auto& p) { p["bridges"] = {feedEntry(10)}; }, {}, Code::InvalidManifest,
         "Invalid native bridge ordering."},
        {"65 bridges",
         [](auto& p) {
             p["bridges"] = nlohmann::json::array();
             // Equal counters break the bridge ordering as well, yet the expected message is the
             // one about the current release or floor, so the list length is checked before the
             // order.
             for (int i = 0; i < 65; ++i) p["bridges"].push_back(feedEntry(9));
         },
         {}, Code::InvalidManifest, "Invalid current native release or floor."},
        {"manifest path with a leading zero",
         [](auto& p) { p["current"]["manifest"] = "native/manifests/linux-x86_64/010.json"; }, {}, Code::InvalidManifest,
         "Invalid current native release or floor."},
        {"contract 4294967295", [](auto& p) { p["current"]["providesContract"] = 4294967295ull; }, {}, std::nullopt, ""},
        {"contract 4294967296", [](auto& p) { p["current"]["providesContract"] = 4294967296ull; }, {},
         Code::InvalidManifest, "Invalid current native release or floor."},
        {"upper-case digest", [](auto& p) { p["current"]["manifestSha256"] = std::string(64, 'A'); }, {},
         Code::InvalidManifest, "Invalid current native release or floor."},
    };
    for (const FeedCase& c : cases) {
        // A new payload for each row keeps changes from piling up.
        nlohmann::json payload = feedPayload();
        c.change(payload);
        const auto result = feed(payload, {a_, b_}, c.floor);
        if (!c.code) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            expectError(result, *c.code, c.message, c.name);
        }
    }
    // A channel with a capital letter passes the mismatch check and fails as an unknown channel.
    nlohmann::json capital = feedPayload();
    capital["releaseChannel"] = "Stable";
    expectError(parseOtaNativeFeed(multiEnvelope(capital.dump(), {a_, b_}).dump(), "Stable", "linux-x86_64", context()),
                Code::InvalidManifest, "Invalid native feed channel or platform.", "capital channel");
}

TEST_F(NativeDocuments, ChoosesTheNewestTrustedRelease) {
    // The parsed feed is edited directly below, which needs no new signatures because choosing
    // works on the parsed form.
    auto parsed = feed(feedPayload(), {a_, b_});
    ASSERT_TRUE(parsed);
    OtaNativeFeed f = *parsed;
    // The last argument is a counter the chosen release must exceed, and the id list names the
    // accepted signers.
    EXPECT_EQ(chooseNativeRelease(f, {"native-a"}, 1).value().releaseCounter, 10u);
    f.current.signerKeyId = "other";
    // With the current release signed by an unlisted key, the choice falls to the highest bridge
    // that a listed key signed, 9 and not 7.
    EXPECT_EQ(chooseNativeRelease(f, {"native-a"}, 1).value().releaseCounter, 9u);
    EXPECT_EQ(chooseNativeRelease(f, {"native-a"}, 8).value().releaseCounter, 9u);
    // The comparison is strict: 9 is chosen over 8 but not over 9, and bridge 7 is lower still, so
    // nothing is left.
    EXPECT_FALSE(chooseNativeRelease(f, {"native-a"}, 9));
    EXPECT_FALSE(chooseNativeRelease(f, {"nobody"}, 1));
}

// Like FeedCase but without a floor, since the manifest cases run with a context that has none.
struct ReleaseCase {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::optional<Code> code;
    const char* message;
};

// The default size of zero keeps the sum at 10, so an appended file does not disturb totalBytes
// and the row tests the path or mode alone. The default mode 420 is 0644.
nlohmann::json file(const std::string& path, std::uint64_t mode = 420, std::uint64_t bytes = 0) {
    return {{"path", path}, {"bytes", bytes}, {"sha256", ota_testing::hex('3')}, {"mode", mode}};
}

TEST_F(NativeDocuments, ReleaseManifestRules) {
    const char* badFile = "Invalid native release file.";
    // Reserved names are matched per path component, as a whole and without regard to case:
    // "x/Manifest-V1.json" is refused, while "logs/boot-v1.json.bak" passes because the suffix
    // makes it another name. A component may have 255 bytes but not 256. Of the modes, 511 is 0777
    // and 436 is 0664, and both are refused. For the entry, moving it to "lib/a.so" leaves
    // "entry-v1" in the list, so the error is about that file's 0644 mode.
    const std::vector<ReleaseCase> cases = {
        {"valid", [](auto&) {}, std::nullopt, ""},
        {"expired", [](auto& p) { p["expiresAt"] = kNow; }, Code::MalformedPayload, "Invalid native release fields."},
        {"no files", [](auto& p) { p["files"] = nlohmann::json::array(); }, Code::MalformedPayload,
         "Invalid native release fields."},
        {"component manifest-v1.json", [](auto& p) { p["files"].push_back(file("x/Manifest-V1.json")); },
         Code::InvalidManifest, badFile},
        {"component complete-v1", [](auto& p) { p["files"].push_back(file("COMPLETE-v1")); }, Code::InvalidManifest, badFile},
        {"boot-v1.json.bak", [](auto& p) { p["files"].push_back(file("logs/boot-v1.json.bak")); }, std::nullopt, ""},
        {"delivery-v1.json", [](auto& p) { p["files"].push_back(file("delivery-v1.json")); }, std::nullopt, ""},
        {"component ending in a dot", [](auto& p) { p["files"].push_back(file("lib./a")); }, Code::InvalidManifest, badFile},
        {"component ending in a space", [](auto& p) { p["files"].push_back(file("lib /a")); }, Code::InvalidManifest, badFile},
        {"dot-dot", [](auto& p) { p["files"].push_back(file("lib/../../escape")); }, Code::InvalidManifest, badFile},
        {"absolute", [](auto& p) { p["files"].push_back(file("/etc/passwd")); }, Code::InvalidManifest, badFile},
        {"control byte", [](auto& p) { p["files"].push_back(file("a\x01" "b")); }, Code::InvalidManifest, badFile},
        {"component of 255", [](auto& p) { p["files"].push_back(file(std::string(255, 'n'))); }, std::nullopt, ""},
        {"component of 256", [](auto& p) { p["files"].push_back(file(std::string(256, 'n'))); }, Code::InvalidManifest, badFile},
        {"path of 4097",
         [](auto& p) {
             // Each round adds 100 characters, so 41 rounds give 4100, cut to 4097. The cut falls
             // inside the last component, leaving 97 letters and no trailing slash, so the total
             // length is the only rule broken.
             std::string path;
             while (path.size() < 4097) path += std::string(99, 'p') + "/";
             p["files"].push_back(file(path.substr(0, 4097)));
         },
         Code::InvalidManifest, badFile},
        {"mode 0777", [](auto& p) { p["files"].push_back(file("x", 511)); }, Code::InvalidManifest, badFile},
        {"mode 0664", [](auto& p) { p["files"].push_back(file("x", 436)); }, Code::InvalidManifest, badFile},
        {"case twins on linux", [](auto& p) {
             // Linux paths are case-sensitive, so these are two files; the same pair is tried
             // again below for Windows.
             p["files"].push_back(file("Bin/A.dll"));
             p["files"].push_back(file("bin/a.dll"));
         }, std::nullopt, ""},
        {"same path twice", [](auto& p) {
             p["files"].push_back(file("x"));
             p["files"].push_back(file("x"));
         }, Code::InvalidManifest, badFile},
        {"total one more", [](auto& p) { p["totalBytes"] = 11; }, Code::InvalidManifest,
         "Native release total or entry is invalid."},
        {"no entry-v1", [](auto& p) { p["files"][0]["path"] = "entry-v1.exe"; p["entry"] = "entry-v1.exe"; },
         Code::InvalidManifest, "Native release total or entry is invalid."},
        {"entry not executable", [](auto& p) { p["entry"] = "lib/a.so"; }, Code::InvalidManifest,
         "Native entry must be executable."},
        {"entry-v1 not executable", [](auto& p) { p["files"][0]["mode"] = 420; }, Code::InvalidManifest,
         "Native entry must be executable."},
        {"package", [](auto& p) {
             // The package key must agree with the manifest's platform and counter, here 12, and
             // end in ".zip". The next two rows break the counter and then the ending.
             p["package"] = {{"key", "native/packages/linux-x86_64/12.zip"}, {"sha256", ota_testing::hex('4')}, {"bytes", 99}};
         }, std::nullopt, ""},
        {"package of another counter", [](auto& p) {
             p["package"] = {{"key", "native/packages/linux-x86_64/13.zip"}, {"sha256", ota_testing::hex('4')}, {"bytes", 99}};
         }, Code::InvalidManifest, "Invalid native package."},
        {"package as tar", [](auto& p) {
             p["package"] = {{"key", "native/packages/linux-x86_64/12.tar"}, {"sha256", ota_testing::hex('4')}, {"bytes", 99}};
         }, Code::InvalidManifest, "Invalid native package."},
    };
    for (const ReleaseCase& c : cases) {
        nlohmann::json payload = releasePayload();
        c.change(payload);
        // One trusted signer is enough for a manifest, unlike the feed with its default of two.
        const auto result = parseOtaNativeReleaseManifest(a_->envelope(payload.dump()), context());
        if (!c.code) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            expectError(result, *c.code, c.message, c.name);
        }
    }
    // On Windows the case twins are one file; there the entry is "entry-v1.exe".
    nlohmann::json windows = releasePayload();
    // The platform inside the payload selects the path rules; the parser call gets no platform
    // argument.
    windows["platform"] = "windows-x86_64";
    windows["files"][0]["path"] = "entry-v1.exe";
    windows["entry"] = "entry-v1.exe";
    // The Windows form is accepted first, so the failure after the twins are added can come from
    // them alone.
    EXPECT_TRUE(parseOtaNativeReleaseManifest(a_->envelope(windows.dump()), context()));
    windows["files"].push_back(file("Bin/A.dll"));
    windows["files"].push_back(file("bin/a.dll"));
    expectError(parseOtaNativeReleaseManifest(a_->envelope(windows.dump()), context()), Code::InvalidManifest, badFile,
                "case twins on windows");
}

// The slot name is the SHA-256 of the signed payload bytes, whatever the envelope's spacing.
TEST_F(NativeDocuments, ReleaseSlotNameIsThePayloadDigest) {
    const std::string payload = releasePayload().dump();
    // The envelope is built once and printed in two ways, so both texts carry the same payload and
    // signature.
    const nlohmann::json envelope = a_->envelopeObject(payload);
    auto compact = parseOtaNativeReleaseManifest(envelope.dump(), context());
    // Indenting by two changes the envelope's bytes but not the encoded payload string inside it.
    // A digest taken over the envelope would differ between the two.
    auto spaced = parseOtaNativeReleaseManifest(envelope.dump(2), context());
    ASSERT_TRUE(compact && spaced);
    EXPECT_EQ(compact->payloadSha256, net_testing::sha256Hex(payload));
    EXPECT_EQ(spaced->payloadSha256, compact->payloadSha256);
    EXPECT_EQ(compact->signerKeyId, "native-a");
    ASSERT_EQ(compact->files.size(), 2u);
    // The decimal 493 arrives unchanged as the number for 0755.
    EXPECT_EQ(compact->files[0].mode, 493u);
    expectError(parseOtaNativeReleaseManifest(multiEnvelope(payload, {a_}).dump(), context()), Code::MalformedEnvelope,
                "Invalid native signed envelope.", "multi form for a manifest");
}

} // namespace
} // namespace tovarin::ota_delivery
