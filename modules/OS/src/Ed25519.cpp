/*
 * Verifies and makes Ed25519 signatures, generates key pairs through OpenSSL's EVP interface, and
 * decodes hex text into bytes. Signing and verifying check the input lengths first, then hold each
 * OpenSSL object in an owning pointer so that an early return frees it. Detected failures come
 * back as an Ed25519Error value with a code and a message. The calls share no mutable state, and
 * signing and verifying take raw 32-byte keys in the form that key generation exports.
 */
#include "os/Ed25519.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace os {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

Unexpected<Ed25519Error> failure(Ed25519ErrorCode code, const char* message) {
    return Unexpected(Ed25519Error{code, message});
}

Unexpected<Ed25519Error> internalFailure(const char* message) {
    return failure(Ed25519ErrorCode::InternalFailure, message);
}

// An empty span may give a null pointer here, so data that can be empty goes through messageBytes
// instead.
const unsigned char* bytesOf(std::span<const std::byte> bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// OpenSSL wants a real pointer even for an empty message.
const unsigned char* messageBytes(std::span<const std::byte> message) {
    static const unsigned char empty = 0;
    return message.empty() ? &empty : bytesOf(message);
}

// Gives 0 to 15 for a hex digit of either case, for example 11 for 'b' and 15 for 'F', and -1 for
// other characters, which callers detect as a negative value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Expected<void, Ed25519Error> ed25519Verify(std::span<const std::byte> publicKey,
                                           std::span<const std::byte> message,
                                           std::span<const std::byte> signature) {
    // Checking sizes before the import lets a wrong length come back as the caller's error instead
    // of an internal failure.
    if (publicKey.size() != kKeyBytes)
        return failure(Ed25519ErrorCode::InvalidLength, "Ed25519 public keys are exactly 32 bytes.");
    if (signature.size() != kSignatureBytes)
        return failure(Ed25519ErrorCode::InvalidSignatureLength, "Ed25519 signatures are exactly 64 bytes.");

    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    if (!key) return internalFailure("Could not import the Ed25519 public key.");
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!context) return internalFailure("Could not allocate a verification context.");
    // Ed25519 hashes internally: no digest may be named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return internalFailure("Could not initialize Ed25519 verification.");
    // Only 1 means the signature matches. OpenSSL returns 0 for a mismatch and may return a
    // negative value for other errors, so a plain truth test would accept some failures.
    if (EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), messageBytes(message),
                         message.size()) != 1)
        return failure(Ed25519ErrorCode::SignatureMismatch,
                       "The Ed25519 signature does not match this message and key.");
    return {};
}

Expected<std::array<std::byte, 64>, Ed25519Error> ed25519Sign(std::span<const std::byte> privateKey,
                                                              std::span<const std::byte> message) {
    if (privateKey.size() != kKeyBytes)
        return failure(Ed25519ErrorCode::InvalidLength, "Ed25519 private keys are exactly 32 bytes.");

    // The raw private key is the 32-byte seed; OpenSSL derives the public half from it, so the
    // caller passes no public key.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(privateKey), privateKey.size()));
    if (!key) return internalFailure("Could not import the Ed25519 private key.");
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!context) return internalFailure("Could not allocate a signing context.");
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return internalFailure("Could not initialize Ed25519 signing.");

    std::array<std::byte, 64> signature{};
    // Goes in as the buffer's capacity and comes back as the number of bytes written, which must
    // then be 64.
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       messageBytes(message), message.size()) != 1 ||
        length != kSignatureBytes)
        return internalFailure("Could not produce an Ed25519 signature.");
    return signature;
}

Expected<Ed25519KeyPair, Ed25519Error> ed25519GenerateKeyPair() {
    PkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1)
        return internalFailure("Could not initialize Ed25519 key generation.");
    EVP_PKEY* rawKey = nullptr;
    const int generated = EVP_PKEY_keygen(context.get(), &rawKey);
    // Ownership is taken before the result is tested, so a key handed out by a failed call is
    // freed too.
    PkeyPtr key(rawKey);
    if (generated != 1 || !key) return internalFailure("Could not generate an Ed25519 key pair.");

    Ed25519KeyPair pair;
    std::size_t length = pair.publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()), &length) != 1 ||
        length != kKeyBytes)
        return internalFailure("Could not export the generated Ed25519 public key.");
    // The public key export has overwritten the length, so the capacity is set again for the
    // private key.
    length = pair.privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), &length) != 1 ||
        length != kKeyBytes)
        return internalFailure("Could not export the generated Ed25519 private key.");
    return pair;
}

// Empty text succeeds with an empty vector. A prefix such as "0x" is refused, because 'x' is not a
// hex digit, and one bad digit discards the bytes decoded so far.
Expected<std::vector<std::byte>, Ed25519Error> decodeHex(std::string_view text) {
    // An even length also keeps text[i + 1] in range in the loop below.
    if (text.size() % 2 != 0)
        return failure(Ed25519ErrorCode::InvalidLength, "Hex input must have an even length.");
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return failure(Ed25519ErrorCode::InvalidEncoding, "Hex input contains a non-hex digit.");
        // The first digit fills the upper four bits: "3f" gives 3 and 15, and (3 << 4) | 15 is 63.
        bytes.push_back(static_cast<std::byte>((high << 4) | low));
    }
    return bytes;
}

} // namespace os
