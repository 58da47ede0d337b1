#include "tovarin/canvas_graphite/GraphitePipelineKeyStore.h"

#include "os/AtomicFile.h"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tovarin::canvas_graphite {

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'X', 'G', 'P', 'K', '0', '1'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint64_t kLargestFile = 20 + kPipelineIdentityLimit + 4 + kPipelineKeyLimit * 4 + kPipelineKeyBytesLimit;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(v >> (8 * i)));
    }
}

std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The reason a file is corrupt.
struct Corrupt {
    const char* reason;
};

} // namespace

bool pipelineKeyIsPersistable(std::string_view key) { return key.find("RuntimeEffect") == std::string_view::npos; }

std::uint32_t pipelineKeyCrc32(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::string pipelineKeyFileName(std::string_view identity) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : identity) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash & 0xffffffffU));
    return std::string("canvas2d-graphite-pipelines-") + digits + ".bin";
}

GraphitePipelineKeyStore::GraphitePipelineKeyStore(const std::filesystem::path& directory, std::string identity)
    : identity_(std::move(identity)) {
    if (!directory.empty() && !identity_.empty() && identity_.size() <= kPipelineIdentityLimit) {
        path_ = directory / pipelineKeyFileName(identity_);
    }
    writer_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

GraphitePipelineKeyStore::~GraphitePipelineKeyStore() {
    writer_.request_stop();
    wake_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

std::size_t GraphitePipelineKeyStore::keyCount() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

void GraphitePipelineKeyStore::add(const void* data, std::size_t size) {
    if (data == nullptr || size == 0 || size > kPipelineKeyBytesLimit || path_.empty()) {
        return;
    }
    std::string key(static_cast<const char*>(data), size);
    std::lock_guard lock(mutex_);
    if (keys_.size() >= kPipelineKeyLimit || totalBytes_ + size > kPipelineKeyBytesLimit || keys_.contains(key)) {
        return;
    }
    keys_.insert(std::move(key));
    totalBytes_ += size;
    dirty_ = true;
    wake_.notify_all();
}

void GraphitePipelineKeyStore::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Earlier wake-ups (new keys) are waited out; only a stop ends the wait early.
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            wake_.wait_until(lock, stop, until, [] { return false; });
        }
        if (stop.stop_requested()) {
            break;
        }
        if (loaded_) {
            lock.unlock();
            flush();
            lock.lock();
        }
    }
    lock.unlock();
    flush();
}

void GraphitePipelineKeyStore::flush() {
    if (path_.empty()) {
        return;
    }
    std::lock_guard flushing(flushMutex_);
    std::vector<std::string> keys;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) {
            return;
        }
        keys.assign(keys_.begin(), keys_.end());
        dirty_ = false;
    }
    std::vector<std::uint8_t> payload;
    putU32(payload, std::uint32_t(keys.size()));
    for (const std::string& key : keys) {
        putU32(payload, std::uint32_t(key.size()));
        payload.insert(payload.end(), key.begin(), key.end());
    }
    std::vector<std::uint8_t> file(kMagic, kMagic + 8);
    putU32(file, kVersion);
    putU32(file, std::uint32_t(identity_.size()));
    file.insert(file.end(), identity_.begin(), identity_.end());
    putU32(file, pipelineKeyCrc32(payload.data(), payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    bool written = !error;
    if (written) {
        const auto result = os::writeFileAtomically(
            path_, std::span(reinterpret_cast<const std::byte*>(file.data()), file.size()));
        written = result.has_value();
    }
    if (!written) {
        std::lock_guard lock(mutex_);
        dirty_ = true;
        spdlog::warn("canvas2d-gpu: could not write Graphite pipeline keys");
    }
}

std::vector<std::string> GraphitePipelineKeyStore::load() {
    std::vector<std::string> result;
    const auto finish = [&] {
        std::lock_guard lock(mutex_);
        loaded_ = true;
    };
    const auto corrupt = [&](const char* reason) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = !warned_;
            warned_ = true;
        }
        if (first) {
            spdlog::warn("canvas2d-gpu: ignored corrupt Graphite pipeline keys: {}", reason);
        }
    };
    try {
        if (path_.empty()) {
            finish();
            return {};
        }
        std::error_code error;
        if (!std::filesystem::exists(path_, error) || error) {
            finish();
            return {};
        }
        const std::uint64_t size = std::filesystem::file_size(path_, error);
        if (error || size < 20 || size > kLargestFile) {
            throw Corrupt{"bad size"};
        }
        std::vector<std::uint8_t> bytes(size);
        {
            std::ifstream in(path_, std::ios::binary);
            if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)) ||
                std::uint64_t(in.gcount()) != size) {
                throw Corrupt{"truncated file"};
            }
        }
        if (!std::equal(kMagic, kMagic + 8, bytes.begin())) {
            throw Corrupt{"bad magic"};
        }
        const std::uint32_t version = getU32(&bytes[8]);
        const std::uint32_t identityLength = getU32(&bytes[12]);
        if (identityLength > kPipelineIdentityLimit || identityLength > size - 16) {
            throw Corrupt{"bad identity"};
        }
        if (version != kVersion || std::string_view(reinterpret_cast<const char*>(&bytes[16]), identityLength) != identity_) {
            finish();
            return {};
        }
        std::size_t at = 16 + identityLength;
        if (size - at < 4) {
            throw Corrupt{"bad payload CRC32"};
        }
        const std::uint32_t stored = getU32(&bytes[at]);
        at += 4;
        if (pipelineKeyCrc32(bytes.data() + at, size - at) != stored) {
            throw Corrupt{"bad payload CRC32"};
        }
        if (size - at < 4) {
            throw Corrupt{"bad key count"};
        }
        const std::uint32_t count = getU32(&bytes[at]);
        at += 4;
        if (count > kPipelineKeyLimit) {
            throw Corrupt{"bad key count"};
        }
        std::unordered_set<std::string_view> seen;
        std::uint64_t total = 0;
        std::vector<std::string> keys;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (size - at < 4) {
                throw Corrupt{"bad key length"};
            }
            const std::uint32_t length = getU32(&bytes[at]);
            at += 4;
            total += length;
            if (length == 0 || total > kPipelineKeyBytesLimit || size - at < length) {
                throw Corrupt{"bad key length"};
            }
            const std::string_view key(reinterpret_cast<const char*>(&bytes[at]), length);
            if (!seen.insert(key).second) {
                throw Corrupt{"duplicate key"};
            }
            keys.emplace_back(key);
            at += length;
        }
        if (at != size) {
            throw Corrupt{"trailing data"};
        }
        {
            // Merged within the limits, so that every file written from the set loads again.
            std::lock_guard lock(mutex_);
            for (const std::string& key : keys) {
                if (keys_.contains(key) || keys_.size() >= kPipelineKeyLimit ||
                    totalBytes_ + key.size() > kPipelineKeyBytesLimit) {
                    continue;
                }
                keys_.insert(key);
                totalBytes_ += key.size();
            }
        }
        result = std::move(keys);
    } catch (const Corrupt& reason) {
        corrupt(reason.reason);
        result.clear();
    } catch (const std::exception& error) {
        corrupt(*error.what() != '\0' ? error.what() : "unknown error");
        result.clear();
    } catch (...) {
        corrupt("unknown error");
        result.clear();
    }
    finish();
    return result;
}

} // namespace tovarin::canvas_graphite
