/*
 * Checks Ed25519 signing, verification, key generation and hex decoding against published vectors,
 * altered inputs and wrong sizes. Keys, messages and signatures from the vector table pass through
 * decodeHex before they reach the signing functions, so a decoding error would show up in those
 * tests as well. Failures are compared by code and exact message through one helper, except where
 * a bad public key may be refused at more than one point.
 */
#include "os/Ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::byte> hex(std::string_view text) {
    auto bytes = os::decodeHex(text);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. Bad
    // text is recorded as a failure and the test goes on with an empty vector.
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes ? *bytes : std::vector<std::byte>{};
}

// All fields but the name are hex text. The secret key is the 32-byte seed alone, 64 digits,
// without the public key appended; a signature is 64 bytes, 128 digits.
struct RfcVector {
    const char* name;
    const char* secretKey;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1.
const RfcVector kRfc8032Vectors[] = {
    {"TEST 1 (empty message)", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

void expectError(const os::Expected<void, os::Ed25519Error>& result, os::Ed25519ErrorCode code,
                 const std::string& message) {
    // The error may be read only when there is no value, so this must stop the helper first. It
    // does not stop the calling test.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
}

const char* const kMismatch = "The Ed25519 signature does not match this message and key.";

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
    for (const RfcVector& v : kRfc8032Vectors) {
        SCOPED_TRACE(v.name);
        const auto secret = hex(v.secretKey);
        const auto publicKey = hex(v.publicKey);
        const auto message = hex(v.message);
        const auto expected = hex(v.signature);

        // Ed25519 signing uses no random input: the same key and message give the same bytes each
        // time, which is what allows comparison with a fixed signature.
        const auto signature = os::ed25519Sign(secret, message);
        ASSERT_TRUE(signature.has_value()) << signature.error().message;
        EXPECT_EQ(std::vector<std::byte>(signature->begin(), signature->end()), expected);
        // Verifies the published signature rather than the one just made, so signing and verifying
        // are checked independently of each other.
        EXPECT_TRUE(os::ed25519Verify(publicKey, message, expected).has_value());
    }
}

TEST(Ed25519, AnyFlippedBitIsAMismatch) {
    // This vector has a two-byte message, so the loops cover 16 message bits, 512 signature bits
    // and 256 key bits.
    const RfcVector& v = kRfc8032Vectors[2];
    const auto publicKey = hex(v.publicKey);
    const auto message = hex(v.message);
    const auto signature = hex(v.signature);

    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
        auto changed = message;
        // Bits count from the lowest of each byte. Bit 11 is bit 3 of byte 1, so the mask is 0x08
        // and 0x82 becomes 0x8a.
        changed[bit / 8] ^= std::byte(1u << (bit % 8));
        expectError(os::ed25519Verify(publicKey, changed, signature), os::Ed25519ErrorCode::SignatureMismatch, kMismatch);
    }
    // The second half of a signature is a number that must be below the group order. Flipping its
    // top bits pushes it beyond that, which must still be reported as an ordinary mismatch.
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
        auto changed = signature;
        changed[bit / 8] ^= std::byte(1u << (bit % 8));
        expectError(os::ed25519Verify(publicKey, message, changed), os::Ed25519ErrorCode::SignatureMismatch, kMismatch);
    }
    for (std::size_t bit = 0; bit < publicKey.size() * 8; ++bit) {
        auto changed = publicKey;
        changed[bit / 8] ^= std::byte(1u << (bit % 8));
        const auto result = os::ed25519Verify(changed, message, signature);
        // ASSERT, since the error is read right below and exists only on failure.
        ASSERT_FALSE(result.has_value()) << "bit " << bit;
        // A flipped key may no longer be a curve point, which the library refuses at import.
        EXPECT_TRUE(result.error().code == os::Ed25519ErrorCode::SignatureMismatch ||
                    result.error().code == os::Ed25519ErrorCode::InternalFailure)
            << "bit " << bit;
    }
    // A message that is only a prefix or an extension of the signed one does not verify either.
    expectError(os::ed25519Verify(publicKey, std::span(message).first(1), signature),
                os::Ed25519ErrorCode::SignatureMismatch, kMismatch);
    auto longer = message;
    // A zero byte adds nothing visible but still changes what was signed: af82 and af8200 are
    // different messages.
    longer.push_back(std::byte{0});
    expectError(os::ed25519Verify(publicKey, longer, signature), os::Ed25519ErrorCode::SignatureMismatch, kMismatch);
}

TEST(Ed25519, SizesAreCheckedKeyFirst) {
    // Only the lengths matter here: one byte too few and one too many around each valid size.
    const std::vector<std::byte> key32(32), key31(31), key33(33), sig64(64), sig63(63), sig65(65);
    const std::vector<std::byte> message{std::byte{1}};
    const std::string keyText = "Ed25519 public keys are exactly 32 bytes.";
    const std::string sigText = "Ed25519 signatures are exactly 64 bytes.";
    expectError(os::ed25519Verify(key31, message, sig64), os::Ed25519ErrorCode::InvalidLength, keyText);
    expectError(os::ed25519Verify(key33, message, sig64), os::Ed25519ErrorCode::InvalidLength, keyText);
    // Both lengths are wrong in this call and the next, and the key is the one reported. Swapping
    // the two checks would break these lines.
    expectError(os::ed25519Verify(key31, message, sig63), os::Ed25519ErrorCode::InvalidLength, keyText);
    expectError(os::ed25519Verify(key33, message, sig65), os::Ed25519ErrorCode::InvalidLength, keyText);
    expectError(os::ed25519Verify(key32, message, sig63), os::Ed25519ErrorCode::InvalidSignatureLength, sigText);
    expectError(os::ed25519Verify(key32, message, sig65), os::Ed25519ErrorCode::InvalidSignatureLength, sigText);

    // An empty private key is treated as one more wrong length, not as a special case.
    for (const auto& privateKey : {key31, key33, std::vector<std::byte>{}}) {
        const auto signature = os::ed25519Sign(privateKey, message);
        ASSERT_FALSE(signature.has_value());
        EXPECT_EQ(signature.error().code, os::Ed25519ErrorCode::InvalidLength);
        EXPECT_EQ(signature.error().message, "Ed25519 private keys are exactly 32 bytes.");
    }
}

TEST(Ed25519, KeyThatIsNotACurvePointNeverVerifies) {
    // y = 2^255 - 1 is not below the field prime, so no point has this encoding. OpenSSL 3 imports
    // any 32 bytes and refuses such a key only when verifying; either way it must not verify.
    std::vector<std::byte> notAPoint(32, std::byte{0xff});
    // The encoding is little-endian, so this byte is the highest. Its top bit holds the sign of x
    // and not a part of y; clearing it leaves 255 one bits, which is 2^255 - 1. The field prime is
    // 2^255 - 19.
    notAPoint[31] = std::byte{0x7f};
    // A signature of the right length gets the call past the size check, so that the key itself is
    // what fails.
    const auto signature = hex(kRfc8032Vectors[0].signature);
    const auto result = os::ed25519Verify(notAPoint, {}, signature);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().code == os::Ed25519ErrorCode::SignatureMismatch ||
                result.error().code == os::Ed25519ErrorCode::InternalFailure);
}

TEST(Ed25519, GeneratedPairsSignAndVerify) {
    const auto first = os::ed25519GenerateKeyPair();
    const auto second = os::ed25519GenerateKeyPair();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // Two calls must not return the same pair.
    EXPECT_NE(first->publicKey, second->publicKey);

    const std::string text = "release manifest";
    // A view into `text`, which must therefore outlive it.
    const auto message = std::as_bytes(std::span(text));
    const auto signature = os::ed25519Sign(first->privateKey, message);
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(os::ed25519Verify(first->publicKey, message, *signature).has_value());
    // The second key is a valid key, so the only acceptable outcome is a mismatch, unlike with the
    // damaged keys above.
    expectError(os::ed25519Verify(second->publicKey, message, *signature), os::Ed25519ErrorCode::SignatureMismatch,
                kMismatch);

    // The empty message signs and verifies as well.
    const auto emptySignature = os::ed25519Sign(first->privateKey, {});
    ASSERT_TRUE(emptySignature.has_value());
    EXPECT_TRUE(os::ed25519Verify(first->publicKey, {}, *emptySignature).has_value());
}

TEST(DecodeHex, Cases) {
    struct Case {
        std::string_view text;
        std::vector<unsigned> bytes;                    // when decoding succeeds
        // The default lets the rows that succeed leave this out.
        std::optional<os::Ed25519ErrorCode> error = {}; // when it fails
    };
    using enum os::Ed25519ErrorCode;
    // Length is judged before content: "12 34" has five characters and fails for its length
    // despite the space, while "12 3" has four and fails for the space. The last row needs its
    // explicit length, because a plain literal would end at the embedded NUL and leave the valid
    // "00".
    const Case cases[] = {
        {"", {}},
        {"0aFF", {0x0a, 0xff}},
        {"00", {0x00}},
        {"09afAF", {0x09, 0xaf, 0xaf}},
        {"aBcD", {0xab, 0xcd}},
        {"abc", {}, InvalidLength},
        {"0", {}, InvalidLength},
        {"0g", {}, InvalidEncoding},
        {"g0", {}, InvalidEncoding},
        {"0x12", {}, InvalidEncoding},
        {"12 34", {}, InvalidLength},
        {"12 3", {}, InvalidEncoding},
        {"1234\n", {}, InvalidLength},
        {"12:3", {}, InvalidEncoding},
        {"12:34", {}, InvalidLength},
        {"1234zz", {}, InvalidEncoding},
        {std::string_view("00\0a", 4), {}, InvalidEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto result = os::decodeHex(c.text);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, *c.error);
            // Two messages are enough because the table uses just these two codes.
            EXPECT_EQ(result.error().message, *c.error == InvalidLength ? "Hex input must have an even length."
                                                                        : "Hex input contains a non-hex digit.");
        } else {
            ASSERT_TRUE(result.has_value());
            std::vector<unsigned> got;
            for (std::byte b : *result) got.push_back(std::to_integer<unsigned>(b));
            EXPECT_EQ(got, c.bytes);
        }
    }
}

} // namespace
