#pragma once

// Brings one content object from the delivery origin into a content store: resumes a partial file
// with a Range request, hashes the bytes as they arrive, retries transient failures a bounded
// number of times and serialises every downloader of the object, in any process, through a lock
// file. Blocks the calling thread; the transfer runs on the transport's own thread.

#include "os/Expected.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/OtaContentStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tovarin::ota_delivery {

// Objects of at least this many bytes are hashed on a thread beside the transfer's, not on it.
inline constexpr std::uint64_t kOtaStreamHashAsideFrom = 8ull << 20;

struct OtaFileStreamRequest {
    std::string url;
    std::string sha256; // 64 lowercase hex digits
    std::uint64_t size = 0; // declared bytes
    std::filesystem::path partPath;
    std::filesystem::path lockPath; // empty: no locking
    // Later: the caller flushes the object with OtaContentStore::flush before relying on it.
    AdoptFlush flush = AdoptFlush::Now;
};

struct OtaFileStreamCallbacks {
    // Polled on the calling thread; must not block.
    std::function<bool()> cancelled;
    // Bytes already present before the next transfer (the resume offset; 0 after a discard).
    std::function<void(std::uint64_t)> onBytesPresent;
    // Bytes written by the current transfer, on the transport's thread.
    std::function<void(std::uint64_t)> onBytesReceived;
};

enum class OtaFileStreamError : std::uint32_t {
    TransferFailed = 0,
    ServerRefused = 1,
    Cancelled = 2,
    IntegrityFailed = 3,
    WriteFailed = 4,
    OutOfSpace = 5, // a write failed because the file system is full
};

// How long a transfer may go without progress, and the slowest average it may sink to. A large
// object on a slow link still arrives; a stalled or crawling one is retried.
struct OtaFileStreamPacing {
    std::chrono::seconds idleTimeout{180};
    std::uint64_t minimumBytesPerSecond = 1024;
    // The rate is judged only once a transfer has run this long.
    std::chrono::seconds rateGrace{60};
    std::chrono::milliseconds lockWait{300000};
};

[[nodiscard]] os::Expected<void, OtaFileStreamError> streamOtaFile(net_transport::HttpTransport& transport,
                                                                   const OtaFileStreamRequest& request,
                                                                   const OtaContentStore& store,
                                                                   const OtaFileStreamCallbacks& callbacks,
                                                                   const OtaFileStreamPacing& pacing = {});

} // namespace tovarin::ota_delivery
