/*
 * Backs the code-cache tests with real files and a running V8. cacheFileImage lays out an entry by
 * hand and entryPath gives its name on disk, so a test can plant a file for the cache to read or
 * compare one the cache wrote. ScratchDirectory owns the tree those files live in and removes it
 * when destroyed. ensureEngine has to run before a test asks for an identity.
 */
#include "CodeCacheTestSupport.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace tovarin::js_runtime::test {
namespace {

class EngineProcess {
public:
    EngineProcess() {
        if (!v8::V8::InitializeICU()) {
            throw std::runtime_error("V8 could not initialise ICU");
        }
        platform_ = v8::platform::NewDefaultPlatform();
        v8::V8::InitializePlatform(platform_.get());
        if (!v8::V8::Initialize()) {
            throw std::runtime_error("V8 failed to initialise");
        }
    }
    // V8 is shut down while its platform is still registered and alive; platform_ is freed only
    // after this body has run.
    ~EngineProcess() {
        v8::V8::Dispose();
        v8::V8::DisposePlatform();
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

private:
    std::unique_ptr<v8::Platform> platform_;
};

// Least significant byte first: 300 with width 4 becomes 2C 01 00 00. Width must not exceed 8,
// because shifting a 64-bit value by 64 is undefined.
void putLittleEndian(Bytes& out, std::uint64_t value, int width) {
    for (int index = 0; index < width; ++index) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    }
}

} // namespace

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovarin-code-cache-XXXXXX").string();
    // mkdtemp overwrites the six X characters in this buffer, so pattern holds the real directory
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes cacheFileImage(const v8_engine::V8CodeCache::Identity& identity, const Bytes& payload, std::uint32_t flags) {
    // Offsets in the image: magic 0, version 8, flags 12, digest 16, payload length 48, payload
    // 56. Tests that patch single bytes depend on them.
    const std::string magic = "QVXV8CC1";
    Bytes image(magic.begin(), magic.end());
    putLittleEndian(image, 2, 4);
    putLittleEndian(image, flags, 4);
    image.insert(image.end(), identity.digest.begin(), identity.digest.end());
    putLittleEndian(image, payload.size(), 8);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

std::filesystem::path entryPath(const std::filesystem::path& directory,
                                const v8_engine::V8CodeCache::Identity& identity) {
    return directory / (identity.hex + ".v8cc");
}

void ensureEngine() {
    static EngineProcess process;
}

} // namespace tovarin::js_runtime::test
