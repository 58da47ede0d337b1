/*
 * Shared helpers for the delivery tests: whole-file reads and writes, base64, Ed25519 signing
 * through the openssl command, and log capture. A signer creates its key files on construction,
 * then signs each message through temporary files and wraps payload and signature in a JSON
 * envelope. Log capture replaces the default spdlog logger for as long as the object lives.
 */
#include "OtaTestSupport.h"

#include "net/NetPeers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace tovarin::ota_testing {

using net_testing::runCommand;

// A file that cannot be opened yields an empty string, so callers cannot tell it from an empty
// file and must check existence themselves where that matters.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent directories and replaces old content in place. The length comes from the
// view, so NUL bytes are written too, and the stream closes on return, before the caller reads the
// file.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// One counter serves all stems, so the first signing may use message-1 and signature-2. It starts
// afresh in each process, so names in a shared directory need something more to be unique.
std::filesystem::path uniqueFile(const std::filesystem::path& dir, std::string_view stem) {
    static int counter = 0;
    return dir / (std::string(stem) + "-" + std::to_string(++counter));
}

} // namespace

// Takes three bytes at a time as a 24-bit number and emits four 6-bit digits, padding a short last
// group. "M" is 77, giving digits 19 and 16 and the text "TQ=="; empty input gives empty output.
std::string encodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // Bytes beyond the end count as zero. The unsigned cast matters for bytes of 0x80 and up,
        // which as negative chars would spread ones into the higher bits.
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string opensslBase64(std::string_view bytes) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // The process id is in the stem because the system temp directory is shared with other test
    // processes whose counters also start at 1.
    const std::filesystem::path in = uniqueFile(dir, "ota-b64-" + std::to_string(::getpid()));
    writeFile(in, bytes);
    // -A keeps the output on one line; by default openssl would wrap it, and the breaks would end
    // up inside the JSON value.
    auto result = runCommand({"openssl", "base64", "-A", "-in", in.string()});
    std::filesystem::remove(in);
    if (result.exitCode != 0) throw std::runtime_error("openssl base64 failed");
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r')) result.output.pop_back();
    return result.output;
}

// A failing command does not throw: the constructor returns early and the public key stays empty,
// which callers can detect through an empty publicHex.
OpensslSigner::OpensslSigner(std::filesystem::path dir, std::string keyId) : dir_(std::move(dir)), keyId_(std::move(keyId)) {
    std::filesystem::create_directories(dir_);
    const std::filesystem::path key = dir_ / (keyId_ + ".pem");
    if (runCommand({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()}).exitCode != 0) return;
    const std::filesystem::path der = dir_ / (keyId_ + ".pub.der");
    if (runCommand({"openssl", "pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", der.string()}).exitCode != 0)
        return;
    const std::string spki = readFile(der);
    // Shorter data would make the subtraction below wrap around. The usual encoding is 44 bytes,
    // so the key starts at offset 12.
    if (spki.size() < 32) return;
    // The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 raw key bytes.
    for (char c : spki.substr(spki.size() - 32)) publicKey_.push_back(static_cast<std::uint8_t>(c));
}

// Writes the high half of each byte first, so 10 becomes "0a" and a full key gives 64 lowercase
// characters.
std::string OpensslSigner::publicHex() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : publicKey_) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string OpensslSigner::sign(std::string_view message) const {
    const std::filesystem::path in = uniqueFile(dir_, "message");
    const std::filesystem::path out = uniqueFile(dir_, "signature");
    writeFile(in, message);
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The output
    // file holds the raw signature bytes, not text.
    auto result = runCommand({"openssl", "pkeyutl", "-sign", "-inkey", (dir_ / (keyId_ + ".pem")).string(), "-rawin",
                              "-in", in.string(), "-out", out.string()});
    if (result.exitCode != 0) throw std::runtime_error("openssl pkeyutl -sign failed");
    std::string signature = readFile(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return signature;
}

// The signature covers the payload bytes before base64, so a verifier has to decode the payload
// first and check the decoded bytes.
nlohmann::json OpensslSigner::envelopeObject(std::string_view payload) const {
    return {{"format", "tovarin-signed/1"},
            {"algorithm", "ed25519"},
            {"keyId", keyId_},
            {"payload", opensslBase64(payload)},
            {"signature", opensslBase64(sign(payload))}};
}

// The dump is compact with sorted member names, and Ed25519 signatures are deterministic, so the
// same key and payload give the same text.
std::string OpensslSigner::envelope(std::string_view payload) const { return envelopeObject(payload).dump(); }

// The buffer keeps the last 4096 messages and drops older ones, so counts cover only those. The
// old logger is remembered before the body replaces it.
LogCapture::LogCapture()
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("ota-test", sink_);
    logger->set_level(spdlog::level::trace);
    // Only the message is kept, without time or level, though each captured line still ends with a
    // line break.
    sink_->set_pattern("%v");
    spdlog::set_default_logger(logger);
}

// Overlapping captures must end in reverse order of creation, otherwise a logger belonging to an
// ended capture becomes the default again.
LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

// Counts matching lines, not matches: a line containing the fragment twice adds one.
std::size_t LogCapture::count(std::string_view fragment) const {
    std::size_t n = 0;
    for (const std::string& line : sink_->last_formatted()) n += line.find(fragment) != std::string::npos;
    return n;
}

std::string digestOf(std::string_view seed) { return net_testing::sha256Hex(seed); }

} // namespace tovarin::ota_testing
