#pragma once

// Keys of the GPU render pipelines compiled in earlier runs, kept in one small checksummed file per
// GPU identity so that the next start can compile them ahead. A writer thread replaces the file at
// most every 3 seconds once the file has been loaded; a corrupt file is reported once and ignored.

#include "rhi/BoundedThread.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::canvas_graphite {

inline constexpr std::size_t kPipelineKeyLimit = 512;
inline constexpr std::uint64_t kPipelineKeyBytesLimit = 4194304;
inline constexpr std::size_t kPipelineIdentityLimit = 4096;

// False exactly when the key names a runtime effect, which cannot be compiled ahead.
[[nodiscard]] bool pipelineKeyIsPersistable(std::string_view key);
// The standard CRC-32 (zlib's and PNG's).
[[nodiscard]] std::uint32_t pipelineKeyCrc32(const std::uint8_t* data, std::size_t size);
// "canvas2d-graphite-pipelines-" + the low 32 bits of the identity's 64-bit FNV-1a in 8 lowercase
// hexadecimal digits + ".bin".
[[nodiscard]] std::string pipelineKeyFileName(std::string_view identity);

class GraphitePipelineKeyStore {
public:
    // Without a directory, or with an identity outside 1 to 4,096 bytes, keys live in memory only.
    GraphitePipelineKeyStore(const std::filesystem::path& directory, std::string identity);
    // Stops the writer, which writes pending keys once more.
    ~GraphitePipelineKeyStore();
    GraphitePipelineKeyStore(const GraphitePipelineKeyStore&) = delete;
    GraphitePipelineKeyStore& operator=(const GraphitePipelineKeyStore&) = delete;

    // The file's keys in file order (merged into the store within its limits); empty without a
    // file, for another version or identity, or for a corrupt file.
    std::vector<std::string> load();
    void add(const void* data, std::size_t size);
    // Writes the file when keys changed since the last write.
    void flush();

    [[nodiscard]] const std::filesystem::path& path() const noexcept;
    [[nodiscard]] std::size_t keyCount() const;

private:
    // All the writer touches, shared with it: a writer stuck in a file write past its join bound
    // (GpuWait::cacheWriterJoin) is left with it when the store goes.
    struct State;
    static void run(State& state);
    static void flush(State& state);

    std::shared_ptr<State> state_;
    rhi::BoundedThread writer_;
};

} // namespace tovarin::canvas_graphite
