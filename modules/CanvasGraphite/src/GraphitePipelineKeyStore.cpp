/*
 * Holds a bounded set of pipeline keys in memory and mirrors it to a checksummed file. add() and
 * load() fill the set, and flush() rewrites the whole file from a snapshot of it. The file holds
 * magic, version, identity length, identity and payload CRC, then the payload: a key count and the
 * keys, each after its length. The writer thread starts its periodic writes once load() has
 * finished, whatever load() found.
 */
#include "tovarin/canvas_graphite/GraphitePipelineKeyStore.h"

#include "os/AtomicFile.h"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tovarin::canvas_graphite {

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'X', 'G', 'P', 'K', '0', '1'};
// A file with another number is treated as absent, without a warning, so changing it with the
// layout retires older files quietly.
constexpr std::uint32_t kVersion = 2;
// The 20 bytes are magic (8), version, identity length and CRC (4 each); the next 4 are the key
// count, and each key adds a 4-byte length. The sum is 4,200,472 bytes.
constexpr std::uint64_t kLargestFile = 20 + kPipelineIdentityLimit + 4 + kPipelineKeyLimit * 4 + kPipelineKeyBytesLimit;

// Least significant byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
// getU32() reverses this and needs no alignment.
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

// A plain substring search, so the word counts anywhere in the key. add() does not apply this test
// itself.
bool pipelineKeyIsPersistable(std::string_view key) { return key.find("RuntimeEffect") == std::string_view::npos; }

// The table is built on the first call, and C++ makes that initialisation safe across threads.
// Empty input gives 0.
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
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash,
        // which would change the name where char is signed.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[9];
    // Only 32 bits reach the name, so two identities can share a file; load() therefore compares
    // the full identity stored inside.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash & 0xffffffffU));
    return std::string("canvas2d-graphite-pipelines-") + digits + ".bin";
}

// The mutex guards the set, its byte total and the flags. flushMutex is held for a whole write and
// is taken before the other mutex, never after it. The path and identity are set before the writer
// starts and do not change, so they are read without a lock.
struct GraphitePipelineKeyStore::State {
    std::filesystem::path path;
    std::string identity;
    std::mutex flushMutex;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::unordered_set<std::string> keys;
    std::uint64_t totalBytes = 0;
    bool dirty = false;
    bool loaded = false;
    bool warned = false;
    bool stopping = false;
};

GraphitePipelineKeyStore::GraphitePipelineKeyStore(const std::filesystem::path& directory,
                                                   std::string identity)
    : state_(std::make_shared<State>()) {
    state_->identity = std::move(identity);
    // Otherwise the path stays empty, which turns the store off: add() and flush() return at once
    // and load() yields no keys.
    if (!directory.empty() && !state_->identity.empty() &&
        state_->identity.size() <= kPipelineIdentityLimit) {
        state_->path = directory / pipelineKeyFileName(state_->identity);
    }
    // Started last, when the path and identity are in place. The lambda holds its own reference to
    // the state, so the writer can outlive the store.
    writer_ = rhi::BoundedThread(rhi::GpuWait::cacheWriterJoin, [state = state_] { run(*state); });
}

GraphitePipelineKeyStore::~GraphitePipelineKeyStore() {
    {
        // Setting the flag under the mutex keeps the writer from missing it between testing its
        // condition and going to sleep.
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    (void)writer_.join();
}

const std::filesystem::path& GraphitePipelineKeyStore::path() const noexcept {
    return state_->path;
}

std::size_t GraphitePipelineKeyStore::keyCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->keys.size();
}

void GraphitePipelineKeyStore::add(const void* data, std::size_t size) {
    if (data == nullptr || size == 0 || size > kPipelineKeyBytesLimit || state_->path.empty()) {
        return;
    }
    std::string key(static_cast<const char*>(data), size);
    std::lock_guard lock(state_->mutex);
    // A key that is already known or would exceed a limit is dropped silently; nothing is evicted
    // to make room. Since dirty stays untouched, repeated keys cause no file write.
    if (state_->keys.size() >= kPipelineKeyLimit || state_->totalBytes + size > kPipelineKeyBytesLimit ||
        state_->keys.contains(key)) {
        return;
    }
    state_->keys.insert(std::move(key));
    state_->totalBytes += size;
    state_->dirty = true;
    state_->wake.notify_all();
}

void GraphitePipelineKeyStore::run(State& state) {
    std::unique_lock lock(state.mutex);
    while (!state.stopping) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Earlier wake-ups (new keys) are waited out; only a stop ends the wait early.
        (void)state.wake.wait_until(lock, until, [&] { return state.stopping; });
        if (state.stopping) {
            break;
        }
        // Before load() has run, the set lacks the earlier runs' keys, and a periodic write would
        // replace the file without them.
        if (state.loaded) {
            // flush() locks this same mutex, which is not recursive, so it must be released first.
            lock.unlock();
            flush(state);
            lock.lock();
        }
    }
    lock.unlock();
    flush(state);
}

void GraphitePipelineKeyStore::flush() {
    flush(*state_);
}

void GraphitePipelineKeyStore::flush(State& state) {
    if (state.path.empty()) {
        return;
    }
    // One write at a time, so an older snapshot cannot land on top of a newer one.
    std::lock_guard flushing(state.flushMutex);
    std::vector<std::string> keys;
    {
        std::lock_guard lock(state.mutex);
        if (!state.dirty) {
            return;
        }
        keys.assign(state.keys.begin(), state.keys.end());
        // Cleared together with the copy, before the write: a key added while the file is being
        // written sets it again and goes into the next write.
        state.dirty = false;
    }
    std::vector<std::uint8_t> payload;
    // Keys follow the set's iteration order, not the order in which they were added. A single
    // 5-byte key makes a payload of 4 + 4 + 5 = 13 bytes.
    putU32(payload, std::uint32_t(keys.size()));
    for (const std::string& key : keys) {
        putU32(payload, std::uint32_t(key.size()));
        payload.insert(payload.end(), key.begin(), key.end());
    }
    std::vector<std::uint8_t> file(kMagic, kMagic + 8);
    putU32(file, kVersion);
    putU32(file, std::uint32_t(state.identity.size()));
    file.insert(file.end(), state.identity.begin(), state.identity.end());
    // The checksum covers the payload alone; magic, version and identity are compared directly on
    // loading.
    putU32(file, pipelineKeyCrc32(payload.data(), payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    std::error_code error;
    std::filesystem::create_directories(state.path.parent_path(), error);
    bool written = !error;
    if (written) {
        const auto result = os::writeFileAtomically(
            state.path, std::span(reinterpret_cast<const std::byte*>(file.data()), file.size()));
        written = result.has_value();
    }
    if (!written) {
        std::lock_guard lock(state.mutex);
        // The failed snapshot is still in the set, so marking it dirty again makes the next flush
        // retry it.
        state.dirty = true;
        spdlog::warn("canvas2d-gpu: could not write Graphite pipeline keys");
    }
}

// Each outcome, corrupt files included, marks the store as loaded so that periodic writing can
// begin. Loaded keys do not set dirty, because the file already has them.
std::vector<std::string> GraphitePipelineKeyStore::load() {
    std::vector<std::string> result;
    const auto finish = [&] {
        std::lock_guard lock(state_->mutex);
        state_->loaded = true;
    };
    const auto corrupt = [&](const char* reason) {
        bool first = false;
        {
            std::lock_guard lock(state_->mutex);
            first = !state_->warned;
            state_->warned = true;
        }
        if (first) {
            spdlog::warn("canvas2d-gpu: ignored corrupt Graphite pipeline keys: {}", reason);
        }
    };
    try {
        if (state_->path.empty()) {
            finish();
            return {};
        }
        std::error_code error;
        if (!std::filesystem::exists(state_->path, error) || error) {
            finish();
            return {};
        }
        const std::uint64_t size = std::filesystem::file_size(state_->path, error);
        // Checked before the buffer is allocated, so an oversized file is not read. At least 20
        // bytes also means that the fixed fields below can be read and that size - 16 cannot wrap.
        if (error || size < 20 || size > kLargestFile) {
            throw Corrupt{"bad size"};
        }
        std::vector<std::uint8_t> bytes(size);
        {
            std::ifstream in(state_->path, std::ios::binary);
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
        // Not corruption, just a file for someone else: no keys and no warning.
        if (version != kVersion ||
            std::string_view(reinterpret_cast<const char*>(&bytes[16]), identityLength) != state_->identity) {
            finish();
            return {};
        }
        std::size_t at = 16 + identityLength;
        if (size - at < 4) {
            throw Corrupt{"bad payload CRC32"};
        }
        const std::uint32_t stored = getU32(&bytes[at]);
        at += 4;
        // Verified before the payload is parsed. The parser still checks each length against the
        // remaining bytes, which keeps at from passing size and size - at from wrapping.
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
        // These views point into the byte buffer, which is not resized while they are in use.
        std::unordered_set<std::string_view> seen;
        std::uint64_t total = 0;
        std::vector<std::string> keys;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (size - at < 4) {
                throw Corrupt{"bad key length"};
            }
            const std::uint32_t length = getU32(&bytes[at]);
            at += 4;
            // The 64-bit sum of at most 512 lengths of 32 bits cannot overflow, so the limit check
            // on it holds.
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
            std::lock_guard lock(state_->mutex);
            // add() may have filled part of the set before this. Keys skipped here are still
            // returned to the caller, since the result mirrors the file and not the set.
            for (const std::string& key : keys) {
                if (state_->keys.contains(key) || state_->keys.size() >= kPipelineKeyLimit ||
                    state_->totalBytes + key.size() > kPipelineKeyBytesLimit) {
                    continue;
                }
                state_->keys.insert(key);
                state_->totalBytes += key.size();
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
