#pragma once

// Shared by the delivery tests: Ed25519 keys made and used by the openssl command-line tool (so a
// signature check is never judged by the code's own signer), envelopes, files and log capture.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_testing {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Standard base64 with padding, made here; for mutation runs, where no oracle is needed.
std::string encodeBase64(std::string_view bytes);

// `openssl base64 -A` of the bytes.
std::string opensslBase64(std::string_view bytes);

// A key pair made with `openssl genpkey -algorithm ed25519`; signs with `openssl pkeyutl -sign
// -rawin`.
class OpensslSigner {
public:
    OpensslSigner(std::filesystem::path dir, std::string keyId);
    bool ok() const { return publicKey_.size() == 32; }
    const std::string& keyId() const { return keyId_; }
    const std::vector<std::uint8_t>& publicKey() const { return publicKey_; }
    std::string publicHex() const;
    std::string sign(std::string_view message) const; // the raw 64 bytes

    // {"format","algorithm","keyId","payload","signature"} over `payload`'s bytes.
    std::string envelope(std::string_view payload) const;
    nlohmann::json envelopeObject(std::string_view payload) const;

private:
    std::filesystem::path dir_;
    std::string keyId_;
    std::vector<std::uint8_t> publicKey_;
};

// Captures what spdlog's default logger writes while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::size_t count(std::string_view fragment) const;
    std::vector<std::string> lines() const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// 64 times `c`: an identity or digest of the right form.
inline std::string hex(char c) { return std::string(64, c); }

// 64 lowercase hex digits made from `seed`.
std::string digestOf(std::string_view seed);

} // namespace tovarin::ota_testing
