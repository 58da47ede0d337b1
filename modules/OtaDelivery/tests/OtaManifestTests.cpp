/*
 * Checks how signed release and channel manifests are accepted or refused, along with the base64
 * decoder and field rules beneath them. Builder functions return valid payloads; table rows alter
 * a fresh copy, and the parser's answer is compared with an expected code and sentence. Payload
 * rows are altered before signing, so their signature holds and the payload rule is what answers,
 * while envelope rows are altered after signing. The fixture shares two openssl key pairs and pins
 * the clock. A final seeded run feeds randomly damaged documents to both parsers, with a key pair
 * of its own.
 */
#include "OtaManifestRules.h"
#include "OtaTestSupport.h"

#include "os/Ed25519.h"
#include "tovarin/ota_delivery/OtaManifest.h"

#include <gtest/gtest.h>
#include <random>

namespace tovarin::ota_delivery {
namespace {

using nlohmann::json;
using ota_testing::OpensslSigner;
using Code = OtaManifestErrorCode;

// Serves as the verification clock and as the base for expiresAt in the payloads. The boundary
// rows for expiry are written relative to it, so their results do not depend on the day the tests
// run.
constexpr std::int64_t kNow = 1800000000;

// The signers are static, so the key pairs are made once for the suite, while keys_ is refilled
// before each test. Some table rows spell out these key ids as text, so a renamed id must be
// changed there too.
class SignedDocuments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run side by side from sharing a key
        // directory.
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("ota-manifest-keys-" + std::to_string(::getpid())));
        signer_ = new OpensslSigner(*dir_, "games-release-2026-1");
        other_ = new OpensslSigner(*dir_, "games-release-2026-2");
    }
    static void TearDownTestSuite() {
        // The signers go before the directory they were given, and the path object goes last
        // because remove_all still reads it.
        delete signer_;
        delete other_;
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without a
        // working openssl reports this sentence instead of a string of signature failures.
        ASSERT_TRUE(signer_->ok() && other_->ok()) << "openssl could not make an ed25519 key";
        keys_ = {{signer_->keyId(), signer_->publicKey()}, {other_->keyId(), other_->publicKey()}};
    }
    // Trusts both keys and speaks contract 13, which equals the minContract in the builders'
    // payloads: they pass exactly at the limit, and a payload asking for 14 is refused. An empty
    // minimum sets no counter floor.
    OtaVerificationContext context(std::optional<std::uint64_t> minimum = std::nullopt) const {
        OtaVerificationContext c;
        c.trustedKeys = keys_;
        c.contract = 13;
        c.minimumCounter = minimum;
        c.now = kNow;
        return c;
    }
    static inline std::filesystem::path* dir_ = nullptr;
    static inline OpensslSigner* signer_ = nullptr;
    static inline OpensslSigner* other_ = nullptr;
    std::vector<OtaTrustedKey> keys_;
};

// One row of a document table: a change to a valid payload and the outcome it must have.
struct DocumentCase {
    const char* what;
    std::function<void(json&)> change;
    std::optional<Code> code; // none: accepted
    // Compared in full with the parser's sentence, so rewording a message there means changing its
    // rows here. Not read when code is empty.
    std::string message;
    // Counter floor handed to context(). The default lets rows that do not test rollback leave it
    // out.
    std::optional<std::uint64_t> minimum = std::nullopt;
};

// The outcome a case table expects: accepted (no code), or refused with that code and sentence.
template <typename Result>
void expectOutcome(const Result& result, std::optional<Code> code, const std::string& message, const char* what) {
    if (!code) {
        EXPECT_TRUE(result) << what << ": " << (result ? "" : result.error().message);
        return;
    }
    // ASSERT returns from this helper alone. That keeps error() from being read on an accepted
    // result, while the caller's loop still goes on to its next row.
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().code, *code) << what;
    EXPECT_EQ(result.error().message, message) << what;
}

// Members that release and channel payloads have in common. Expiry lies an hour past kNow, so a
// payload is fresh unless a row changes it.
json header(std::string_view kind) { return {{"schemaVersion", 1}, {"kind", kind}, {"expiresAt", kNow + 3600}}; }

// Fills the 64 places of a SHA-256 digest in hex with one character. digit('a') has the accepted
// form, while digit('A') is refused for its upper case.
std::string digit(char c) { return std::string(64, c); }

// Each file has 10 bytes and totalBytes is kept equal to the sum: two files give 20, so the row
// that sets 21 is off by one. The counter of 9 is what the floor rows rely on, with 9 accepted and
// 10 refused.
json releasePayload(std::size_t files = 2) {
    json payload = header("game-release");
    payload["gameId"] = "sky-garden";
    payload["version"] = "1.4.0";
    payload["releaseCounter"] = 9;
    payload["artifactIdentity"] = digit('a');
    payload["minContract"] = 13;
    // An explicit array keeps the list a JSON array even with no files; a default json value would
    // be written as null.
    json list = json::array();
    for (std::size_t i = 0; i < files; ++i)
        list.push_back({{"path", "assets/f" + std::to_string(i)}, {"bytes", 10}, {"sha256", digit('b')}, {"mime", ""}});
    payload["files"] = std::move(list);
    payload["totalBytes"] = 10 * files;
    return payload;
}

TEST_F(SignedDocuments, EnvelopeFaultsGiveTheirCodeAndSentence) {
    const std::string payload = releasePayload().dump();
    const json good = signer_->envelopeObject(payload);
    // Shows that the unchanged envelope is accepted, so a refusal below comes from the row's own
    // change.
    ASSERT_TRUE(parseOtaReleaseManifest(good.dump(), context()));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        Code code;
        std::string message;
    };
    // The rows separate the stages of the check. A key id outside the trusted list is
    // UntrustedKey, but naming the other trusted key finds a key and then fails as BadSignature.
    // "@@@@" has a valid length but characters outside the alphabet, so decoding refuses it; 63
    // bytes encode to valid base64, so that row gets past decoding and fails on signature length.
    // "QUJDREVGRw" is ABCDEFG without its two padding characters.
    const std::vector<Case> cases = {
        {"format v2", [](json& e) { e["format"] = "tovarin-signed/2"; }, Code::UnsupportedEnvelope,
         "Unsupported signed-envelope format: tovarin-signed/2"},
        {"capital E", [](json& e) { e["algorithm"] = "Ed25519"; }, Code::UnsupportedEnvelope,
         "Unsupported signature algorithm: Ed25519"},
        {"no signature", [](json& e) { e.erase("signature"); }, Code::MalformedEnvelope,
         "Manifest field is missing: signature"},
        {"numeric keyId", [](json& e) { e["keyId"] = 7; }, Code::MalformedEnvelope, "Manifest field is not a string: keyId"},
        {"empty keyId", [](json& e) { e["keyId"] = ""; }, Code::MalformedEnvelope, "Signed envelope names no signing key."},
        {"line break", [](json& e) { e["payload"] = e["payload"].get<std::string>().insert(8, "\n"); },
         Code::MalformedEnvelope, "Signed payload is not valid base64."},
        {"length 10", [](json& e) { e["payload"] = "QUJDREVGRw"; }, Code::MalformedEnvelope,
         "Signed payload is not valid base64."},
        {"bad signature text", [](json& e) { e["signature"] = "@@@@"; }, Code::MalformedEnvelope,
         "Signature is not valid base64."},
        {"unknown key", [](json& e) { e["keyId"] = "games-release-2030"; }, Code::UntrustedKey,
         "Signed by a key this build does not accept: games-release-2030"},
        {"other trusted key", [](json& e) { e["keyId"] = "games-release-2026-2"; }, Code::BadSignature,
         "The Ed25519 signature does not match this message and key."},
        {"63-byte signature", [](json& e) { e["signature"] = ota_testing::opensslBase64(std::string(63, 'x')); },
         Code::BadSignature, "Ed25519 signatures are exactly 64 bytes."},
    };
    for (const Case& c : cases) {
        // A copy for each row, so one row's change does not carry over into the next.
        json envelope = good;
        c.change(envelope);
        expectOutcome(parseOtaReleaseManifest(envelope.dump(), context()), c.code, c.message, c.what);
    }
    // This is valid JSON of the wrong type, so it tests the object check and not the JSON parser.
    auto notObject = parseOtaReleaseManifest("[1]", context());
    ASSERT_FALSE(notObject);
    EXPECT_EQ(notObject.error().message, "Signed envelope is not a JSON object.");
    json extra = good;
    extra["comment"] = "ignored";
    EXPECT_TRUE(parseOtaReleaseManifest(extra.dump(), context())) << "unknown envelope members are ignored";
}

TEST_F(SignedDocuments, OneFlippedByteAnywhereInThePayloadOrSignatureFailsTheSignature) {
    const std::string payload = releasePayload().dump();
    const std::string signature = signer_->sign(payload);
    // The index runs over the payload and then the signature as if they were one string, testing
    // each seventh byte. With a payload of 300 bytes, i = 294 changes the payload and i = 301
    // changes signature byte 1.
    for (std::size_t i = 0; i < payload.size() + signature.size(); i += 7) {
        std::string p = payload;
        std::string s = signature;
        (i < p.size() ? p[i] : s[i - p.size()]) ^= 0x01;
        // Assembled by hand because the signer would sign the altered payload afresh. Here the
        // signature still belongs to the unaltered one, and both parts are valid base64, so
        // decoding succeeds.
        json envelope = {{"format", "tovarin-signed/1"}, {"algorithm", "ed25519"}, {"keyId", signer_->keyId()},
                         {"payload", ota_testing::encodeBase64(p)}, {"signature", ota_testing::encodeBase64(s)}};
        auto result = parseOtaReleaseManifest(envelope.dump(), context());
        ASSERT_FALSE(result) << "byte " << i;
        // A flipped byte can also break the payload's JSON. Expecting BadSignature even then pins
        // the order: the signature is verified before the payload is interpreted.
        EXPECT_EQ(result.error().code, Code::BadSignature) << "byte " << i;
    }
}

TEST_F(SignedDocuments, KeysMatchByExactIdAndUsableLength) {
    const std::string envelope = signer_->envelope(releasePayload().dump());
    struct Case {
        const char* what;
        std::vector<OtaTrustedKey> keys;
        // MalformedEnvelope stands for "accepted" in this table. The envelope is well formed
        // throughout, so that code is free to serve as the marker.
        Code code;
    };
    const std::vector<std::uint8_t> right = signer_->publicKey();
    const std::vector<std::uint8_t> wrong = other_->publicKey();
    // Lookup takes the first entry whose id matches exactly and whose key has a usable length. A
    // three-byte key is passed over and the next entry is used, but a full-length wrong key ends
    // the search: the right key behind it is not tried and the result is BadSignature.
    const std::vector<Case> cases = {
        {"an empty id names no key", {{"", right}}, Code::UntrustedKey},
        {"an empty id before the right one", {{"", wrong}, {signer_->keyId(), right}}, Code::MalformedEnvelope},
        {"a short key of that id is passed over", {{signer_->keyId(), {1, 2, 3}}, {signer_->keyId(), right}},
         Code::MalformedEnvelope},
        {"only the first usable entry is tried", {{signer_->keyId(), wrong}, {signer_->keyId(), right}}, Code::BadSignature},
        {"a prefix of the id is another id", {{"games-release-2026", right}}, Code::UntrustedKey},
    };
    for (const Case& c : cases) {
        OtaVerificationContext ctx = context();
        ctx.trustedKeys = c.keys;
        auto result = parseOtaReleaseManifest(envelope, ctx);
        // The marker rows need a different assertion, since an accepted result has no error to
        // read.
        if (c.code == Code::MalformedEnvelope) {
            EXPECT_TRUE(result) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().code, c.code) << c.what;
        }
    }
}

TEST_F(SignedDocuments, PayloadHeaderRulesAndExpiry) {
    using Case = DocumentCase;
    // Expiry is exclusive: expiresAt equal to now is already expired, and now + 1 is accepted. The
    // type of a number counts as well as its value, so 1.0 is refused as a schema version although
    // it equals 1. In contrast -3 is a proper integer and is refused as expired, not as the wrong
    // type.
    const std::vector<Case> cases = {
        {"schema 2", [](json& p) { p["schemaVersion"] = 2; }, Code::UnsupportedSchema, "Unsupported manifest schema version: 2"},
        {"schema 1.0", [](json& p) { p["schemaVersion"] = 1.0; }, Code::MalformedPayload,
         "Manifest field is not a non-negative integer: schemaVersion"},
        {"channel kind", [](json& p) { p["kind"] = "channel"; }, Code::MalformedPayload,
         "Signed payload is a 'channel' where 'game-release' was requested."},
        {"expiresAt text", [](json& p) { p["expiresAt"] = "soon"; }, Code::MalformedPayload,
         "Manifest field is not an integer: expiresAt"},
        {"expiresAt 1.5", [](json& p) { p["expiresAt"] = 1.5; }, Code::MalformedPayload,
         "Manifest field is not an integer: expiresAt"},
        {"no expiresAt", [](json& p) { p.erase("expiresAt"); }, Code::MalformedPayload, "Manifest field is missing: expiresAt"},
        {"expired a second ago", [](json& p) { p["expiresAt"] = kNow - 1; }, Code::MalformedPayload,
         "Manifest has expired: " + std::to_string(kNow - 1)},
        {"expires now", [](json& p) { p["expiresAt"] = kNow; }, Code::MalformedPayload,
         "Manifest has expired: " + std::to_string(kNow)},
        {"negative", [](json& p) { p["expiresAt"] = -3; }, Code::MalformedPayload, "Manifest has expired: -3"},
        {"a second to go", [](json& p) { p["expiresAt"] = kNow + 1; }, std::nullopt, ""},
        {"unknown header member", [](json& p) { p["note"] = 1; }, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        json payload = releasePayload();
        c.change(payload);
        auto result = parseOtaReleaseManifest(signer_->envelope(payload.dump()), context());
        expectOutcome(result, c.code, c.message, c.what);
    }
    // A stored copy whose reader judges freshness itself may open an expired document.
    json old = releasePayload();
    // Five seconds after the Unix epoch, so the document is expired under kNow and under any
    // sensible system clock.
    old["expiresAt"] = 5;
    OtaVerificationContext stored = context();
    stored.allowExpired = true;
    EXPECT_TRUE(parseOtaReleaseManifest(signer_->envelope(old.dump()), stored));
    // Without a time given the system clock judges.
    OtaVerificationContext live = context();
    // An empty now must not switch the expiry check off.
    live.now.reset();
    EXPECT_FALSE(parseOtaReleaseManifest(signer_->envelope(old.dump()), live));
    // Written as raw text because a json value cannot hold the same member twice. A repeated
    // member is refused even when both values agree, with the same sentence as a payload that is
    // not an object.
    auto repeated = parseOtaReleaseManifest(signer_->envelope(R"({"kind":"game-release","kind":"game-release"})"), context());
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message, "Signed payload is not a JSON object.");
}

TEST(DecodeBase64, AgreesWithOpensslAndRefusesEveryOtherForm) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The lengths leave remainders of 0, 1 and 2 when divided by three, which covers no padding,
    // two padding characters and one. Zero covers empty input.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 64u, 255u}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string encoded = ota_testing::opensslBase64(bytes);
        EXPECT_EQ(ota_testing::encodeBase64(bytes), encoded) << "the mutation runs' encoder agrees with openssl";
        const auto decoded = decodeBase64(encoded);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << length;
    }
    // Q is 16, or 010000 in bits. Two of them give 01000001, which is 0x41, and four bits left
    // over.
    EXPECT_EQ(decodeBase64("QQ=="), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x41}));
    // R is 17, or 010001, so the leftover bits are 0001 instead of 0000 and the decoded byte is
    // the same. Two different texts can therefore decode to equal bytes.
    EXPECT_EQ(decodeBase64("QR=="), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x41})) << "discarded bits are not checked";
    // Covers misplaced or excess padding, data after padding, whitespace, a missing character, and
    // the - and _ of the URL alphabet.
    for (const char* refused : {"QQ=A", "Q===", "QQ==QUJD", "QUJD\n", "QUJ", "QU-D", "QU_D", " QUJ", "====", "QUJD===="}) {
        EXPECT_FALSE(decodeBase64(refused)) << refused;
    }
    // The explicit length carries the zero byte into the view; built from the bare literal, the
    // view would end after "QU" and test a short input instead.
    EXPECT_FALSE(decodeBase64(std::string_view("QU\0D", 4)));
    // Four bytes in total, so the length is right and the refusal must come from the two bytes
    // above 127.
    EXPECT_FALSE(decodeBase64("QU\xC3\xA9"));
}

TEST(ManifestFieldRules, CountersKeysAndTextLengths) {
    using namespace manifest_rules;
    OtaVerificationContext context;
    context.minimumCounter = 8;
    // The floor itself is still accepted: with a minimum of 8, counter 7 is a rollback and 8 is
    // not. Without a floor even 0 passes.
    auto older = checkCounter(7, context);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().code, Code::RolledBack);
    EXPECT_EQ(older.error().message, "Manifest counter 7 is older than the accepted 8.");
    EXPECT_TRUE(checkCounter(8, context));
    context.minimumCounter.reset();
    EXPECT_TRUE(checkCounter(0, context));
    // Empty text is refused although it is under the maximum, so the rule has a lower bound too.
    EXPECT_FALSE(textLength("", 5));
    EXPECT_TRUE(textLength("\xC3\xA9", 1)) << "one character of two bytes";
    EXPECT_FALSE(textLength(3, 5));
    // With no allowed names, an empty object passes because it has no stray member. An empty array
    // has none either, but is refused for its type.
    EXPECT_FALSE(keysWithin(json::array(), {}));
    EXPECT_TRUE(keysWithin(json::object(), {}));
    // Parsed from text so that each number keeps its written form. 1.0 and 1e3 are whole values
    // but parse as floating point, and the last text is 2 to the power 64, one more than 64 bits
    // can hold.
    for (const char* text : {"-1", "1.0", "1e3", "18446744073709551616"}) {
        auto refused = requireUnsigned(json::parse(std::string(R"({"n":)") + text + "}"), "n", Code::InvalidManifest);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().message, "Manifest field is not a non-negative integer: n");
    }
    // The largest 64-bit value must come through exactly, which it would not if it passed through
    // a double.
    EXPECT_EQ(*requireUnsigned(json::parse(R"({"n":18446744073709551615})"), "n", Code::InvalidManifest), UINT64_MAX);
}

TEST_F(SignedDocuments, ReleaseManifestRules) {
    using Case = DocumentCase;
    // Returns a reference into the payload, so rows can write through it. Those rows capture this
    // lambda by reference and must run while it is in scope, as the loop below does.
    const auto file = [](json& p, std::size_t i) -> json& { return p["files"][i]; };
    // Several rows pin the order of checks: a bad game id is reported before missing files, and an
    // entry without mime before a wrong total. In the overflow row, UINT64_MAX + 1 would wrap to
    // 0; the addition itself is refused, before the sum is compared with totalBytes. Paths are
    // compared by exact case, so assets/f0 and Assets/f0 are two entries.
    const std::vector<Case> cases = {
        {"bad id", [](json& p) { p["gameId"] = "Sky"; }, Code::InvalidManifest, "Release manifest names an unusable game id: Sky"},
        {"first failure wins", [](json& p) { p["gameId"] = "Sky"; p.erase("files"); }, Code::InvalidManifest,
         "Release manifest names an unusable game id: Sky"},
        {"empty version", [](json& p) { p["version"] = ""; }, Code::InvalidManifest, "Release manifest declares an empty version."},
        {"below floor", [](json&) {}, Code::RolledBack, "Manifest counter 9 is older than the accepted 10.", 10},
        {"at floor", [](json&) {}, std::nullopt, "", 9},
        {"upper identity", [](json& p) { p["artifactIdentity"] = digit('A'); }, Code::InvalidManifest,
         "Release manifest declares a malformed artifact identity."},
        {"newer contract", [](json& p) { p["minContract"] = 14; }, Code::UnsupportedContract,
         "Manifest requires launcher contract 14; this build speaks 13."},
        {"files []", [](json& p) { p["files"] = json::array(); }, Code::InvalidManifest, "Release manifest lists no files."},
        {"files object", [](json& p) { p["files"] = json::object(); }, Code::InvalidManifest, "Release manifest lists no files."},
        {"files text", [](json& p) { p["files"] = "a"; }, Code::InvalidManifest, "Release manifest lists no files."},
        {"entry not object", [](json& p) { p["files"][1] = 3; }, Code::InvalidManifest, "Release manifest file entry is not an object."},
        {"unsafe ..", [&](json& p) { file(p, 0)["path"] = "a/../b"; }, Code::InvalidManifest, "Release manifest names an unsafe path: a/../b"},
        {"unsafe //", [&](json& p) { file(p, 0)["path"] = "a//b"; }, Code::InvalidManifest, "Release manifest names an unsafe path: a//b"},
        {"unsafe \\", [&](json& p) { file(p, 0)["path"] = "a\\b"; }, Code::InvalidManifest, "Release manifest names an unsafe path: a\\b"},
        {"unsafe empty", [&](json& p) { file(p, 0)["path"] = ""; }, Code::InvalidManifest, "Release manifest names an unsafe path: "},
        {"path twice", [&](json& p) { file(p, 1)["path"] = "assets/f0"; }, Code::DuplicateEntry,
         "Release manifest lists a path twice: assets/f0"},
        {"case differs", [&](json& p) { file(p, 1)["path"] = "Assets/f0"; }, std::nullopt, ""},
        {"bytes 1.0", [&](json& p) { file(p, 0)["bytes"] = 1.0; }, Code::InvalidManifest,
         "Manifest field is not a non-negative integer: bytes"},
        {"bytes -1", [&](json& p) { file(p, 0)["bytes"] = -1; }, Code::InvalidManifest,
         "Manifest field is not a non-negative integer: bytes"},
        {"upper digest", [&](json& p) { file(p, 1)["sha256"] = digit('B'); }, Code::InvalidManifest,
         "Release manifest declares a malformed digest for assets/f1"},
        {"no mime", [&](json& p) { file(p, 0).erase("mime"); }, Code::InvalidManifest, "Manifest field is missing: mime"},
        {"overflow", [&](json& p) { file(p, 0)["bytes"] = UINT64_MAX; file(p, 1)["bytes"] = 1; }, Code::InvalidManifest,
         "Release manifest byte counts overflow."},
        {"total off by one", [](json& p) { p["totalBytes"] = 21; }, Code::InvalidManifest,
         "Release manifest totalBytes disagrees with the sum of its files."},
        {"entry fault before total", [&](json& p) { p["totalBytes"] = 21; file(p, 1).erase("mime"); }, Code::InvalidManifest,
         "Manifest field is missing: mime"},
        {"unknown members", [&](json& p) { p["notes"] = "x"; file(p, 0)["role"] = "y"; }, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        json payload = releasePayload();
        c.change(payload);
        // The row's floor is used here; without one, counter 9 is accepted as it stands.
        auto result = parseOtaReleaseManifest(signer_->envelope(payload.dump()), context(c.minimum));
        expectOutcome(result, c.code, c.message, c.what);
    }
    json same = releasePayload();
    auto parsed = parseOtaReleaseManifest(signer_->envelope(same.dump()), context());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->gameId, "sky-garden");
    EXPECT_EQ(parsed->releaseCounter, 9u);
    // Stops the test before the entries are indexed if the count is wrong.
    ASSERT_EQ(parsed->files.size(), 2u);
    EXPECT_EQ(parsed->files[1].path, "assets/f1");
    EXPECT_EQ(parsed->files[0].sha256, parsed->files[1].sha256) << "a repeated digest is fine";
}

TEST_F(SignedDocuments, ReleaseManifestsOfTheMostFilesTheContractAllows) {
    // Tests the limit itself and one file past it, so a limit that is off by one in either
    // direction fails.
    for (std::size_t files : {kMaxReleaseFiles, kMaxReleaseFiles + 1}) {
        const std::string envelope = signer_->envelope(releasePayload(files).dump());
        // Checked for both sizes, so the longer list is still under the byte cap and has to be
        // refused for its number of files.
        EXPECT_LT(envelope.size(), kMaxSignedDocumentBytes) << "a full release fits the document cap";
        auto result = parseOtaReleaseManifest(envelope, context());
        if (files == kMaxReleaseFiles) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->files.size(), files);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "Release manifest lists more files than the contract allows.");
        }
    }
}

// A valid listing without the optional card, listedAt and minimumReleaseCounter, which tests add
// as needed. With releaseCounter 4, a minimum of 4 is accepted and 5 is refused.
json channelGame(std::string id) {
    return {{"gameId", std::move(id)},     {"version", "2.0"},         {"releaseCounter", 4},
            {"artifactIdentity", digit('c')}, {"totalBytes", 100},     {"minContract", 13},
            {"releaseManifestPath", "releases/sky.json"}};
}

json channelPayload(json games) {
    json payload = header("channel");
    payload["channel"] = "stable-c13";
    payload["channelCounter"] = 30;
    payload["games"] = std::move(games);
    return payload;
}

// The fill character decides the digest, and the digest identifies the file: two images with the
// same fill are the same art and must agree on their byte count.
json image(char fill, std::uint64_t width = 640, std::uint64_t height = 360) {
    return {{"sha256", digit(fill)}, {"bytes", 5000}, {"mime", "image/webp"}, {"width", width},
            {"height", height},      {"focusX", 50},  {"focusY", 50}};
}

json card() {
    // A card that passes the checks, from which rows change one aspect. The nested braces matter:
    // controls becomes an array holding one object, whose needs member is an array holding
    // "pointer".
    return {{"cardCounter", 3},
            {"schemaVersion", 1},
            {"title", "Sky Garden"},
            {"tagline", "Grow islands in the sky."},
            {"description", "A calm game about floating gardens."},
            {"feedbackEpoch", 1},
            {"requires", json::array()},
            {"tags", {"puzzle", "calm"}},
            {"age", "9+"},
            {"status", "playable"},
            {"controls", {{{"needs", {"pointer"}}}}},
            {"cover", {{"hue", 120}, {"chroma", 0.2}, {"poster", image('1')}, {"hero", image('2')}}}};
}

TEST_F(SignedDocuments, ChannelManifestRules) {
    using Case = DocumentCase;
    // These rows refuse the whole document, since a broken entry or a game listed twice is not
    // skipped. The channel is tested twice: its name must be usable, and it must equal the one
    // requested, so stable-c13x is a valid name but the wrong channel.
    const std::vector<Case> cases = {
        {"other case", [](json& p) { p["channel"] = "stable-c13x"; }, Code::WrongChannel,
         "Channel manifest is for stable-c13x but stable-c13 was requested."},
        {"unusable channel", [](json& p) { p["channel"] = "Stable"; }, Code::InvalidManifest,
         "Channel manifest names an unusable channel: Stable"},
        {"below floor", [](json&) {}, Code::RolledBack, "Manifest counter 30 is older than the accepted 31.", 31},
        {"games object", [](json& p) { p["games"] = json::object(); }, Code::InvalidManifest, "Channel manifest games is not an array."},
        {"duplicate", [](json& p) { p["games"].push_back(channelGame("sky")); }, Code::DuplicateEntry,
         "Channel manifest lists a game twice: sky"},
        {"entry not object", [](json& p) { p["games"].push_back(1); }, Code::InvalidManifest,
         "Channel manifest game entry is not an object."},
        {"bad identity", [](json& p) { p["games"][0]["artifactIdentity"] = "x"; }, Code::InvalidManifest,
         "Channel manifest declares a malformed artifact identity for sky"},
        {"unsafe path", [](json& p) { p["games"][0]["releaseManifestPath"] = "/abs"; }, Code::InvalidManifest,
         "Channel manifest names an unsafe manifest path for sky"},
        {"minimum above", [](json& p) { p["games"][0]["minimumReleaseCounter"] = 5; }, Code::InvalidManifest,
         "Channel manifest declares a minimum above the release counter for sky"},
        {"minimum equal", [](json& p) { p["games"][0]["minimumReleaseCounter"] = 4; }, std::nullopt, ""},
        {"release kind", [](json& p) { p["kind"] = "game-release"; }, Code::MalformedPayload,
         "Signed payload is a 'game-release' where 'channel' was requested."},
    };
    for (const Case& c : cases) {
        json payload = channelPayload({channelGame("sky")});
        c.change(payload);
        auto result = parseOtaChannelManifest(signer_->envelope(payload.dump()), "stable-c13", context(c.minimum));
        expectOutcome(result, c.code, c.message, c.what);
    }
    json many = json::array();
    // The <= makes one game more than the limit; full then drops the last to land exactly on it.
    for (std::size_t i = 0; i <= kMaxChannelGames; ++i) many.push_back(channelGame("g" + std::to_string(i)));
    json full = many;
    full.erase(full.size() - 1);
    EXPECT_TRUE(parseOtaChannelManifest(signer_->envelope(channelPayload(full).dump()), "stable-c13", context()));
    auto over = parseOtaChannelManifest(signer_->envelope(channelPayload(many).dump()), "stable-c13", context());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Channel manifest lists more games than the contract allows.");
    // A channel with no games is valid, unlike a release with no files.
    auto empty = parseOtaChannelManifest(signer_->envelope(channelPayload(json::array()).dump()), "stable-c13", context());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->games.empty());
    // A game listed under an id no player can use is left out; the others stay listed.
    auto unusable = parseOtaChannelManifest(
        signer_->envelope(
            channelPayload({channelGame("My Game"), channelGame("sky"), channelGame("Sky")}).dump()),
        "stable-c13", context());
    // A game id with upper case or a space drops that one listing, whereas the same kind of id in
    // a release manifest refuses the document.
    ASSERT_TRUE(unusable) << unusable.error().message;
    ASSERT_EQ(unusable->games.size(), 1u);
    EXPECT_EQ(unusable->games[0].gameId, "sky");
}

TEST_F(SignedDocuments, ListedAtAndCardsAreDroppedAloneWithTheirWarnings) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool kept;
        std::string reason; // the document check's reason line, when one is logged
    };
    // Rows whose card is dropped with an empty reason expect no separate reason line. The near
    // misses show the bounds: hue 359.99 is kept and 360 is not, and a hero of 4000 by 4000 is
    // kept while 4096 by 4096 is not. In the shared-digest row the hero reuses the poster's digest
    // but claims 6000 bytes against its 5000.
    const std::vector<Case> cases = {
        {"valid", [](json&) {}, true, ""},
        {"unknown member", [](json& c) { c["colour"] = 1; }, false, ""},
        {"schema 2", [](json& c) { c["schemaVersion"] = 2; }, false, ""},
        {"8257 bytes", [](json& c) {
             // Emptied first so that the dump measures the card without its description. If that
             // came to 900 bytes, 7357 characters of filler would bring the card to exactly 8257;
             // x needs no escaping, so one character adds one byte.
             c["description"] = "";
             c["description"] = std::string(8257 - c.dump().size(), 'x');
         }, false, ""},
        {"141-character tagline", [](json& c) { c["tagline"] = std::string(141, 't'); }, false,
         "title, tagline, or description length"},
        {"upper-case tag", [](json& c) { c["tags"] = {"Puzzle"}; }, false, "tag"},
        {"leading hyphen", [](json& c) { c["tags"] = {"-a"}; }, false, "tag"},
        {"double hyphen", [](json& c) { c["tags"] = {"a--b"}; }, false, "tag"},
        {"tag all", [](json& c) { c["tags"] = {"all"}; }, false, "tag"},
        {"reserved route", [](json& c) { c["author"] = {{"x", "Home"}}; }, false, "author.x reserved route"},
        {"author.x charset", [](json& c) { c["author"] = {{"x", "a.b"}}; }, false, "author.x"},
        {"requires webgpu", [](json& c) { c["requires"] = {"webgpu"}; }, true, ""},
        {"requires webgl", [](json& c) { c["requires"] = {"webgl"}; }, false, "requires"},
        {"requires twice", [](json& c) { c["requires"] = {"webgpu", "webgpu"}; }, false, "requires"},
        {"hue 359.99", [](json& c) { c["cover"]["hue"] = 359.99; }, true, ""},
        {"hue 360", [](json& c) { c["cover"]["hue"] = 360; }, false, "cover hue or chroma"},
        {"chroma 0.41", [](json& c) { c["cover"]["chroma"] = 0.41; }, false, "cover hue or chroma"},
        {"logo without hero", [](json& c) { c["cover"].erase("hero"); c["cover"].erase("poster"); c["cover"]["logo"] = image('3'); },
         false, ""},
        {"hero without poster", [](json& c) { c["cover"].erase("poster"); }, false, ""},
        {"trailer without web", [](json& c) {
             c["cover"]["trailer"] = {{"sha256", digit('4')}, {"bytes", 100}, {"mime", "video/webm"}};
         }, false, ""},
        {"trailer with web", [](json& c) {
             c["cover"]["trailer"] = {{"sha256", digit('4')}, {"bytes", 100}, {"mime", "video/webm"}};
             c["web"] = {{"url", "/play"}, {"launchMode", "iframe"}};
         }, true, ""},
        {"4096 square hero", [](json& c) { c["cover"]["hero"] = image('2', 4096, 4096); }, false, ""},
        {"4000 square hero", [](json& c) { c["cover"]["hero"] = image('2', 4000, 4000); }, true, ""},
        {"same digest, other bytes", [](json& c) { json hero = image('1'); hero["bytes"] = 6000; c["cover"]["hero"] = hero; },
         false, ""},
        {"web url //", [](json& c) { c["web"] = {{"url", "//evil"}, {"launchMode", "iframe"}}; }, false, "web.url"},
    };
    for (const Case& c : cases) {
        json value = card();
        c.change(value);
        json game = channelGame("sky");
        game["card"] = value;
        // This is 2 to the power 53 minus 1, the largest integer that a double, and so a
        // JavaScript number, holds without ambiguity. It must survive even when the card is
        // dropped.
        game["listedAt"] = 9007199254740991ull;
        // Made anew before each parse, so the counts below belong to this row.
        ota_testing::LogCapture log;
        auto result = parseOtaChannelManifest(signer_->envelope(channelPayload({game}).dump()), "stable-c13", context());
        // A bad card costs the game its card and nothing more; the document and the listing are
        // still accepted.
        ASSERT_TRUE(result) << c.what << ": " << result.error().message;
        EXPECT_EQ(result->games[0].card.has_value(), c.kept) << c.what;
        EXPECT_EQ(result->games[0].listedAt, std::optional<std::uint64_t>(9007199254740991ull));
        EXPECT_EQ(log.count("Dropped channel card | game=sky reason=invalid shape or art reference"), c.kept ? 0u : 1u)
            << c.what;
        // This prefix does not match the line counted above, where the game comes between the bar
        // and the reason.
        EXPECT_EQ(log.count("Dropped channel card | reason="), c.reason.empty() ? 0u : 1u) << c.what;
        if (!c.reason.empty()) {
            EXPECT_EQ(log.count("Dropped channel card | reason=" + c.reason), 1u) << c.what;
        }
    }
    // One past the largest accepted value, then a negative, a fraction and text. Each leaves
    // listedAt empty and logs once, while the game stays listed.
    for (const json& listedAt : {json(9007199254740992ull), json(-1), json(1.5), json("1")}) {
        json game = channelGame("sky");
        game["listedAt"] = listedAt;
        ota_testing::LogCapture log;
        auto result = parseOtaChannelManifest(signer_->envelope(channelPayload({game}).dump()), "stable-c13", context());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->games[0].listedAt) << listedAt;
        EXPECT_EQ(log.count("Dropped channel listedAt | game=sky reason=invalid or unsafe seconds"), 1u);
    }
}

TEST_F(SignedDocuments, AcceptedCardsKeepASortedDocumentAndTheirArtInRoleOrder) {
    json first = card();
    first["cover"]["screenshots"] = {image('5')};
    json second = card();
    // Both cards also share a poster and a hero, but with equal sizes, so the screenshot's byte
    // count is the one conflict. Alpha is listed first and keeps its card; in the reverse order
    // beta would be the one kept.
    json clash = image('5');
    clash["bytes"] = 7000; // the same file as the first card's screenshot, other size
    second["cover"]["screenshots"] = {clash};
    json a = channelGame("alpha");
    a["card"] = first;
    json b = channelGame("beta");
    b["card"] = second;
    auto result = parseOtaChannelManifest(signer_->envelope(channelPayload({a, b}).dump()), "stable-c13", context());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->games[0].card);
    EXPECT_FALSE(result->games[1].card) << "the later card is held to the earlier one's art";
    const OtaChannelCard& accepted = *result->games[0].card;
    EXPECT_EQ(accepted.cardCounter, 3u);
    // Stops before the indexing below. The roles come out as poster, hero, screenshot.
    ASSERT_EQ(accepted.art.size(), 3u);
    EXPECT_EQ(accepted.art[0].role, "poster");
    EXPECT_EQ(accepted.art[1].role, "hero");
    EXPECT_EQ(accepted.art[2].role, "screenshot");
    EXPECT_EQ(accepted.art[2].width, 640u);
    // Parsing describes the art but does not mark it as ready.
    EXPECT_FALSE(accepted.art[0].ready);
    json expected = first;
    // The counter is delivered in its own field and left out of the stored document, so two cards
    // that differ in nothing but the counter give the same text. The comparison works because json
    // keeps members sorted by name and dump() adds no spaces.
    expected.erase("cardCounter");
    EXPECT_EQ(accepted.document, expected.dump()) << "compact, members in byte order";
    EXPECT_EQ(accepted.document.find("cardCounter"), std::string::npos);
}

// Bounded mutation runs over each signed document type: the parsers see truncations, flipped and
// inserted bytes and spliced values, signed so that they reach past the signature check. Under the
// sanitizer builds any out-of-bounds read or leak fails the test.
TEST(SignedDocumentMutations, ParsersRefuseOrAcceptMutatedDocumentsWithoutFault) {
    const auto pair = os::ed25519GenerateKeyPair();
    ASSERT_TRUE(pair);
    std::vector<std::uint8_t> publicKey;
    for (std::byte b : pair->publicKey) publicKey.push_back(static_cast<std::uint8_t>(b));
    const std::vector<OtaTrustedKey> keys{{"k", publicKey}};
    OtaVerificationContext context;
    context.trustedKeys = keys;
    context.contract = 13;
    context.now = kNow;
    // Signs whatever text it is given, valid JSON or not, so a damaged payload still carries a
    // matching signature and reaches the payload parser.
    const auto seal = [&](const std::string& payload) {
        const auto signature = os::ed25519Sign(pair->privateKey, std::as_bytes(std::span(payload)));
        std::string raw(reinterpret_cast<const char*>(signature->data()), signature->size());
        return json{{"format", "tovarin-signed/1"}, {"algorithm", "ed25519"}, {"keyId", "k"},
                    {"payload", ota_testing::encodeBase64(payload)}, {"signature", ota_testing::encodeBase64(raw)}}
            .dump();
    };
    json channelSeed = channelPayload({channelGame("sky")});
    // channelGame leaves the card out, so it is added here to bring the card and art checks within
    // reach of the mutations.
    channelSeed["games"][0]["card"] = card();
    const std::vector<std::string> seeds{channelSeed.dump(), releasePayload(3).dump()};
    // A fixed seed makes the choice of edits repeatable.
    std::mt19937 random(2026);
    const std::string tokens[] = {"{", "}", "[", "]", "\"", ",", ":", "-1", "1e999", "null", "\\u0000", "\xff", "18446744073709551616"};
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        // Even rounds use the channel seed and odd rounds the release seed. As the choice of what
        // to damage goes by round % 4, both seeds meet both treatments, in 75 rounds each.
        std::string text = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 4);
        // An edit can cut the text down to nothing. The empty check then ends the loop before the
        // next edit would take a remainder by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text[at] = static_cast<char>(random()); break;
            // Erasing past the end is allowed: std::string stops at the last character.
            case 1: text.erase(at, 1 + random() % 8); break;
            case 2: text.insert(at, tokens[random() % std::size(tokens)]); break;
            default: text.resize(at); break;
            }
        }
        // Half the rounds mutate the signed envelope itself, half a payload that is then signed.
        const std::string envelope = round % 4 < 2 ? seal(text) : [&] {
            std::string sealed = seal(seeds[round % 2]);
            // The mask runs from 1 to 255 and is never 0, so the chosen byte does change.
            sealed[random() % sealed.size()] ^= static_cast<char>(1 + random() % 255);
            return sealed;
        }();
        // Both parsers see each envelope, so a document also meets the parser for the other kind.
        // Acceptance is allowed, because an edit may leave a valid document, such as one inside a
        // free text.
        accepted += parseOtaChannelManifest(envelope, "stable-c13", context) ? 1 : 0;
        accepted += parseOtaReleaseManifest(envelope, context) ? 1 : 0;
    }
    // A payload has one kind and suits one parser at most, so 300 rounds can give no more than 300
    // acceptances. Staying below that shows that some mutations were refused.
    EXPECT_LT(accepted, 300);
}

} // namespace
} // namespace tovarin::ota_delivery
