#pragma once

// The canvas trace file: every call a recorder saw on one back end, with the results that
// mattered (ops applied, pixels read back, snapshots, seeds, releases, frame boundaries). Written
// while the system runs; read only by tools outside it.

#include "tovarin/canvas_cmd/Exchange.h"
#include "tovarin/canvas_cmd/Op.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::canvas_cmd::trace {

inline constexpr char kMagic[9] = "QVXCTRC1";
inline constexpr std::uint32_t kContainerVersion = 2;

enum class Kind : std::uint8_t {
    Apply = 1,
    Read = 2,
    Snapshot = 3,
    Seed = 4,
    Release = 5,
    ReleaseClient = 6,
    Boundary = 7,
};

// Which kind of back end produced a snapshot; the system writes only Gpu.
enum class Backend : std::uint8_t { Other = 0, Gpu = 1 };

struct Record {
    Kind kind = Kind::Apply;
    std::uint64_t client = 0;
    std::uint64_t canvas = 0;
    std::uint64_t boundary = 0;
    std::uint64_t sequence = 0;
    Backend backend = Backend::Other;
    Op op;
    Rect rect;
    ReadResult pixels;
    std::shared_ptr<const DecodedImage> image;
};

struct Trace {
    std::string identity;
    std::vector<Record> records;
};

class TraceWriter {
public:
    TraceWriter(const std::filesystem::path& path, std::string_view identity, std::uint64_t byteCap);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void write(const Record& record);
    void flush();
    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

private:
    std::ofstream out_;
    std::uint64_t written_ = 0;
    std::uint64_t byteCap_ = 0;
};

void writeTrace(const std::filesystem::path& path, const Trace& trace);
// decodedByteCap bounds the file bytes accepted, recordCap the number of records.
[[nodiscard]] Trace readTrace(const std::filesystem::path& path, std::uint64_t decodedByteCap, std::uint64_t recordCap);

} // namespace tovarin::canvas_cmd::trace
