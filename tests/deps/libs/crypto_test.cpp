// OpenSSL: Ed25519 verification (package signatures) and a TLS client context (HTTPS).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each pair of digits becomes one byte, so "d75a" gives 0xd7, 0x5a, and an empty string gives no
// bytes. Digits must be lowercase, because the letter branch counts from 'a'.
Bytes fromHex(std::string_view hex)
{
    Bytes out;
    // Comparing i + 1 with the size keeps both digits of a pair in range and avoids the
    // wrap-around that size() - 1 would have on empty input.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // Digits sort below letters in ASCII, so one comparison picks the branch: 'd' gives 100 -
        // 97 + 10 = 13, and "d7" becomes 13 << 4 | 7 = 215.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// Ed25519 takes the whole message in one call: EVP_DigestVerify, not Update/Final.
bool verifyEd25519(const Bytes& publicKey, const Bytes& message, const Bytes& signature)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and is not combined with
    // a separate digest.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a valid signature. Comparing with 1 keeps a negative error code from being read
    // as true.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

struct Rfc8032Vector {
    const char* name;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, tests 1 and 2.
const Rfc8032Vector kVectors[] = {
    {"test1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
     "5bf5f0595bbe24655141438e7a100b"},
    {"test2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c38"
     "7b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(OpenSsl, Ed25519VerifiesRfcVectorsAndRefusesTampering)
{
    for (const auto& vector : kVectors) {
        SCOPED_TRACE(vector.name);
        const Bytes key = fromHex(vector.publicKey);
        const Bytes message = fromHex(vector.message);
        const Bytes signature = fromHex(vector.signature);
        // 64 hex digits must decode to 32 bytes, so a mistyped vector is reported here and not as
        // a failed verification.
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(signature.size(), 64u);

        EXPECT_TRUE(verifyEd25519(key, message, signature));

        Bytes badSignature = signature;
        badSignature[10] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(key, message, badSignature));

        Bytes badMessage = message;
        // An empty message has no bit to flip, so a byte is appended. Either way the message
        // differs from the signed one.
        if (badMessage.empty())
            badMessage.push_back(0x00);
        else
            badMessage[0] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(key, badMessage, signature));
    }
}

TEST(OpenSsl, CreatesTlsClientContext)
{
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION), 1);
}

} // namespace
