#pragma once

// Ed25519 over OpenSSL's raw-key EVP interface, and the strict hexadecimal decoder used for keys
// written as text. Every call makes and frees its own library objects: safe on any thread.

#include "os/Expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class Ed25519ErrorCode : std::int32_t {
    InvalidLength = 0,          // a key of the wrong size, or hex text of odd length
    InvalidEncoding = 1,        // hex text with a character that is not a hex digit
    InvalidSignatureLength = 2, // a signature of the wrong size
    SignatureMismatch = 3,      // a well-formed signature that does not verify
    InternalFailure = 4,        // the crypto library failed
};

struct Ed25519Error {
    Ed25519ErrorCode code = Ed25519ErrorCode::InternalFailure;
    std::string message;
};

struct Ed25519KeyPair {
    std::array<std::byte, 32> publicKey{};
    std::array<std::byte, 32> privateKey{}; // the raw private key that ed25519Sign takes
};

// Success when `signature` (64 bytes) is valid for the whole `message` under `publicKey` (32 bytes).
Expected<void, Ed25519Error> ed25519Verify(std::span<const std::byte> publicKey,
                                           std::span<const std::byte> message,
                                           std::span<const std::byte> signature);

Expected<std::array<std::byte, 64>, Ed25519Error> ed25519Sign(std::span<const std::byte> privateKey,
                                                              std::span<const std::byte> message);

Expected<Ed25519KeyPair, Ed25519Error> ed25519GenerateKeyPair();

// Even-length text of hex digits (either case, no prefix, no separators) to bytes.
Expected<std::vector<std::byte>, Ed25519Error> decodeHex(std::string_view text);

} // namespace os
