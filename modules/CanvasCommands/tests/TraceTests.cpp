// The trace file, the recording back end and the parity back end.

#include "OpSamples.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/OpEncoding.h"
#include "tovarin/canvas_cmd/RecordingReplayer.h"
#include "tovarin/canvas_cmd/TeeReplayer.h"
#include "tovarin/canvas_cmd/Trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <unistd.h>

namespace tovarin::canvas_cmd::trace {
namespace {

using namespace samples;
namespace fs = std::filesystem;

// Gives each test its own directory, made before the body and removed with its contents
// afterwards, plus helpers that move raw bytes in and out of files so that tests can damage a
// trace or compare two of them.
class TraceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes from sharing files.
        dir_ = fs::temp_directory_path() / ("canvas-trace-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path path(const std::string& name) const { return dir_ / name; }
    static std::vector<std::uint8_t> bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Truncating lets a loop reuse one path: a shorter case leaves no tail of the longer one
    // before it.
    static void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Returns the reader's message, or "" when the trace is accepted. Only std::runtime_error is
    // caught, so a std::bad_alloc or std::length_error from a bad length escapes and fails the
    // test instead of passing as a refusal. The default limits are the largest 64-bit value, which
    // no test file reaches.
    static std::string readFailure(const fs::path& p, std::uint64_t cap = ~0ULL, std::uint64_t records = ~0ULL) {
        try {
            (void)readTrace(p, cap, records);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }
    fs::path dir_;
};

Record applyRecord(std::uint64_t client, Op op) {
    Record r;
    r.kind = Kind::Apply;
    r.client = client;
    // The record's canvas is taken from the op because the reader refuses an apply record in which
    // the two differ.
    r.canvas = op.canvas;
    r.op = std::move(op);
    return r;
}

// Gives 25 records: 19 applies from everyKind, then one each of the other six kinds. They are
// samples for the file format and not a scene that could be replayed; canvas 9, for instance, is
// seeded and released without being acquired.
std::vector<Record> sampleRecords() {
    std::vector<Record> records;
    for (Op& op : everyKind()) {
        records.push_back(applyRecord(3, std::move(op)));
    }
    Record read;
    read.kind = Kind::Read;
    read.client = 3;
    read.canvas = 7;
    read.rect = Rect{1, 2, 2, 1};
    // The 2 x 1 result matches the rect's width and height and carries 2 * 1 * 4 = 8 bytes; a read
    // whose sizes disagree would be refused when the file is read back.
    read.pixels = ReadResult{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    records.push_back(read);
    Record snapshot;
    snapshot.kind = Kind::Snapshot;
    snapshot.client = 3;
    snapshot.canvas = 7;
    snapshot.sequence = 1;
    snapshot.backend = Backend::Gpu;
    snapshot.image = pattern(3, 2);
    records.push_back(snapshot);
    Record seed;
    seed.kind = Kind::Seed;
    seed.client = 3;
    seed.canvas = 9;
    seed.image = pattern(2, 2, 4);
    records.push_back(seed);
    Record release;
    release.kind = Kind::Release;
    release.client = 3;
    release.canvas = 9;
    records.push_back(release);
    Record releaseClient;
    releaseClient.kind = Kind::ReleaseClient;
    releaseClient.client = 3;
    records.push_back(releaseClient);
    Record boundary;
    boundary.kind = Kind::Boundary;
    boundary.boundary = 11;
    records.push_back(boundary);
    return records;
}

TEST_F(TraceFiles, AnEmptyTraceIsItsHeader) {
    writeTrace(path("empty"), Trace{});
    // 8 bytes of magic, two 4-byte words and the 8-byte identity length make 24; the empty
    // identity adds nothing.
    EXPECT_EQ(fs::file_size(path("empty")), 24U);
    const Trace read = readTrace(path("empty"), ~0ULL, ~0ULL);
    EXPECT_TRUE(read.identity.empty());
    EXPECT_TRUE(read.records.empty());
}

TEST_F(TraceFiles, EveryRecordKindRoundTrips) {
    Trace trace{"{\"engine\":\"test\"}", sampleRecords()};
    writeTrace(path("all"), trace);
    const Trace read = readTrace(path("all"), ~0ULL, ~0ULL);
    EXPECT_EQ(read.identity, trace.identity);
    // Stops the test on a size mismatch, since the loop below indexes both vectors.
    ASSERT_EQ(read.records.size(), trace.records.size());
    for (std::size_t i = 0; i < read.records.size(); ++i) {
        const Record& a = trace.records[i];
        const Record& b = read.records[i];
        EXPECT_EQ(b.kind, a.kind) << i;
        EXPECT_EQ(b.client, a.client) << i;
        EXPECT_EQ(b.canvas, a.canvas) << i;
        EXPECT_EQ(b.boundary, a.boundary) << i;
        if (a.kind == Kind::Apply) {
            // Ops are compared through their encoded bytes, which covers every op kind with one
            // check.
            EXPECT_EQ(encode(b.op), encode(a.op)) << i;
        }
        if (a.image) {
            ASSERT_TRUE(b.image) << i;
            EXPECT_EQ(b.image->pixels, a.image->pixels) << i;
        }
    }
    // Writing the read trace again gives the same file.
    writeTrace(path("again"), read);
    // Equal bytes also cover what the loop leaves out, such as a read's pixels or a snapshot's
    // sequence: a value that was written but lost in reading would change the second file.
    EXPECT_EQ(bytesOf(path("again")), bytesOf(path("all")));
}

TEST_F(TraceFiles, CapsAreExactAtTheirLimits) {
    Trace trace{"id", sampleRecords()};
    writeTrace(path("t"), trace);
    const std::uint64_t size = fs::file_size(path("t"));
    // Both reader limits are inclusive: the exact file size and the exact record count pass, and
    // one less of either is refused.
    EXPECT_EQ(readFailure(path("t"), size), "");
    EXPECT_EQ(readFailure(path("t"), size - 1), "Canvas trace: decoded byte cap reached");
    EXPECT_EQ(readFailure(path("t"), ~0ULL, trace.records.size()), "");
    EXPECT_EQ(readFailure(path("t"), ~0ULL, trace.records.size() - 1), "Canvas trace: record cap reached");
    // The writer's byte cap: the header must fit; a record that would pass the cap is refused whole.
    try {
        // The header for "abc" takes 24 + 3 = 27 bytes, so a cap of 26 already fails in the
        // constructor.
        TraceWriter writer(path("w"), "abc", 26);
        FAIL() << "header past the cap";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canvas trace: byte cap reached");
    }
    Record boundary;
    boundary.kind = Kind::Boundary;
    {
        // A boundary record takes 17 bytes: one for the kind, eight for the payload length and
        // eight for the boundary number. The cap of 44 therefore holds the header and exactly one
        // record. The block ends before the size is checked so that the writer is destroyed and
        // its output is in the file.
        TraceWriter writer(path("w"), "abc", 27 + 17);
        writer.write(boundary); // exactly the cap
        EXPECT_THROW(writer.write(boundary), std::runtime_error);
    }
    EXPECT_EQ(fs::file_size(path("w")), 44U);
    {
        TraceWriter writer(path("w2"), "abc", 27 + 16);
        // One byte short of a whole record: the file must stay at its 27 header bytes, with no
        // partial record behind them.
        EXPECT_THROW(writer.write(boundary), std::runtime_error);
    }
    EXPECT_EQ(fs::file_size(path("w2")), 27U);
}

TEST_F(TraceFiles, ReaderRefusesMalformedRecordsWithTheirIndex) {
    // Writes the header by hand, byte by byte and not through TraceWriter, so the tests can build
    // input that the writer would not produce. The identity length is little-endian: a length of 3
    // gives 3 followed by seven zeros.
    const auto header = [](std::string_view identity) {
        std::vector<std::uint8_t> bytes = {'Q', 'V', 'X', 'C', 'T', 'R', 'C', '1', 2, 0, 0, 0, 2, 0, 0, 0};
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(std::uint8_t(identity.size() >> (8 * i)));
        }
        bytes.insert(bytes.end(), identity.begin(), identity.end());
        return bytes;
    };
    // Appends one record: the kind byte, the payload length in eight little-endian bytes, then the
    // payload. The length is always true to the payload, so cases that need a wrong one alter the
    // bytes afterwards or write them directly.
    const auto frame = [](std::vector<std::uint8_t>& bytes, std::uint8_t kind, std::vector<std::uint8_t> payload) {
        bytes.push_back(kind);
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(std::uint8_t(payload.size() >> (8 * i)));
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    };
    const auto u64s = [](std::initializer_list<std::uint64_t> values) {
        std::vector<std::uint8_t> out;
        for (const std::uint64_t v : values) {
            for (int i = 0; i < 8; ++i) {
                out.push_back(std::uint8_t(v >> (8 * i)));
            }
        }
        return out;
    };
    // An empty failure text means that the input must be accepted.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string failure;
    };
    std::vector<Case> cases;
    {
        // A Read whose result width differs from its rect's.
        std::vector<std::uint8_t> b = header("");
        std::vector<std::uint8_t> payload = u64s({1, 2, 0, 0});
        // The rect is 2 x 1 and the result 3 x 1. The pixel count of 12 below fits the result's
        // own 3 * 1 * 4, which leaves the differing widths as the only thing to refuse.
        for (std::uint32_t v : {2U, 1U, 3U, 1U}) {
            for (int i = 0; i < 4; ++i) {
                payload.push_back(std::uint8_t(v >> (8 * i)));
            }
        }
        const auto count = u64s({12});
        payload.insert(payload.end(), count.begin(), count.end());
        payload.resize(payload.size() + 12);
        frame(b, 2, payload);
        cases.push_back({b, "record 0: Canvas trace: read dimensions mismatch"});
    }
    {
        // A snapshot with height 0 and width 5 is 43 bytes and reads with no pixels.
        std::vector<std::uint8_t> b = header("");
        // Four 8-byte integers, one byte, two 4-byte sizes and two more bytes give 32 + 1 + 8 + 2
        // = 43.
        std::vector<std::uint8_t> payload = u64s({1, 2, 0, 1});
        payload.push_back(1);
        for (std::uint32_t v : {5U, 0U}) {
            for (int i = 0; i < 4; ++i) {
                payload.push_back(std::uint8_t(v >> (8 * i)));
            }
        }
        payload.push_back(0);
        payload.push_back(1);
        EXPECT_EQ(payload.size(), 43U);
        frame(b, 3, payload);
        cases.push_back({b, ""});
    }
    {
        std::vector<std::uint8_t> b = header("");
        std::vector<std::uint8_t> seed = u64s({1, 2});
        // The byte after client and canvas says whether an image follows. The value 2 is neither
        // yes nor no and is refused, while 0 ends the record at 17 bytes without an image.
        seed.push_back(2);
        frame(b, 4, seed);
        cases.push_back({b, "record 0: Canvas trace: invalid image flag"});
        std::vector<std::uint8_t> plain = header("");
        seed.back() = 0;
        EXPECT_EQ(seed.size(), 17U);
        frame(plain, 4, seed);
        cases.push_back({plain, ""});
    }
    {
        // An apply record whose op is on another canvas.
        std::vector<std::uint8_t> b = header("");
        // A valid release goes first so that the bad record has index 1, which shows that the
        // prefix counts records from 0 and is not a constant.
        frame(b, 5, u64s({1, 2}));
        std::vector<std::uint8_t> apply = u64s({1, 9});
        // The op names canvas 8 while the record around it says canvas 9.
        const std::vector<std::uint8_t> opBytes = encode(op(8, Acquire{1, 1}));
        const auto length = u64s({opBytes.size()});
        apply.insert(apply.end(), length.begin(), length.end());
        apply.insert(apply.end(), opBytes.begin(), opBytes.end());
        frame(b, 1, apply);
        cases.push_back({b, "record 1: Canvas trace: apply canvas mismatch"});
    }
    // The values 0 and 8 lie just outside the known kinds 1 to 7. With two integers in the payload
    // the kind is reported; with only one, the missing integer is. The client and canvas are thus
    // read before an unknown kind is refused, and swapping those checks would change the second
    // text.
    for (const std::uint8_t kind : {0, 8}) {
        std::vector<std::uint8_t> b = header("");
        frame(b, kind, u64s({1, 2}));
        cases.push_back({b, "record 0: Canvas trace: unknown record kind"});
        std::vector<std::uint8_t> shortKind = header("");
        frame(shortKind, kind, u64s({1}));
        cases.push_back({shortKind, "record 0: Canvas trace: truncated integer"});
    }
    {
        std::vector<std::uint8_t> b = header("");
        // A kind byte and only two of the eight length bytes. Failures in the framing itself carry
        // no record index, unlike failures inside a payload.
        b.push_back(7);
        b.push_back(8);
        b.push_back(0);
        cases.push_back({b, "Canvas trace: truncated input"});
        std::vector<std::uint8_t> past = header("");
        frame(past, 7, u64s({1}));
        // The frame announces 8 payload bytes and 7 remain.
        past.pop_back();
        cases.push_back({past, "Canvas trace: record length exceeds remaining file bytes"});
    }
    {
        std::vector<std::uint8_t> b = header("");
        b[0] = 'X';
        cases.push_back({b, "Canvas trace: wrong magic"});
        std::vector<std::uint8_t> v = header("");
        // Byte 8 is the lowest byte of the container version, right after the eight magic bytes.
        v[8] = 3;
        cases.push_back({v, "Canvas trace: unsupported container version"});
        std::vector<std::uint8_t> huge = header("");
        // Byte 19 is the fourth byte of the identity length, so 0x10 there means 0x10000000. The
        // file has no identity bytes at all, yet the expected text is the oversize one: the limit
        // is checked before the missing bytes are noticed.
        huge[16 + 3] = 0x10; // 256 MiB of identity
        cases.push_back({huge, "Canvas trace: oversize identity"});
        cases.push_back({{'Q', 'V'}, "Canvas trace: truncated input"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        writeBytes(path("case"), cases[i].bytes);
        EXPECT_EQ(readFailure(path("case")), cases[i].failure) << i;
    }
}

// Mutated trace files read back with one of the reader's texts (prefixed with a record index) or
// as a trace, never a crash or an allocation beyond the file.
TEST_F(TraceFiles, MutatedFilesGiveKnownFailuresOnly) {
    writeTrace(path("clean"), Trace{"identity", sampleRecords()});
    const std::vector<std::uint8_t> clean = bytesOf(path("clean"));
    // A fixed seed makes the same mutations in every run, so a failing round can be repeated.
    std::mt19937_64 random(1227);
    std::size_t refused = 0;
    const int rounds = 1500;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> bytes = clean;
        switch (random() % 3) {
        case 0:
            // Flips one to four bits. Two flips may hit the same bit and cancel out, which gives
            // the clean file again and is accepted.
            for (int flips = 1 + int(random() % 4); flips > 0; --flips) {
                bytes[random() % bytes.size()] ^= std::uint8_t(1U << (random() % 8));
            }
            break;
        case 1:
            // The remainder is below the current size, so the file loses at least one byte and may
            // end up empty.
            bytes.resize(random() % bytes.size());
            break;
        default: {
            const std::size_t at = random() % bytes.size();
            // Overwrites up to eight bytes with all ones or with a single power of two from 2^20
            // to 2^59. Where this lands on a length or count field, it announces far more data
            // than the file holds.
            const std::uint64_t v = (random() % 2) ? ~0ULL : (1ULL << (20 + random() % 40));
            for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
                bytes[at + i] = std::uint8_t(v >> (8 * i));
            }
        }
        }
        writeBytes(path("m"), bytes);
        // The limits of 64 MiB and 1000 records are well above the 25 sample records, so an
        // unmutated file would still be accepted.
        const std::string failure = readFailure(path("m"), 1ULL << 26, 1000);
        const bool known = failure.empty() || failure.starts_with("Canvas trace: ") ||
                           (failure.starts_with("record ") && failure.find(": ") != std::string::npos);
        EXPECT_TRUE(known) << failure;
        refused += failure.empty() ? 0 : 1;
    }
    // Guards against a test that passes without testing: more than 750 of the 1500 files have to
    // be refused, or the mutations are hardly reaching the reader's checks.
    EXPECT_GT(refused, std::size_t(rounds / 2));
}

// Forwards to a real back end and adds switches that a test sets from outside: refuse the next
// apply, report one canvas as failed, and count worker scopes. Tests keep a raw pointer to it
// after giving up ownership, so that pointer is valid only while the wrapping replayer lives.
class Scripted final : public Replayer {
public:
    explicit Scripted(std::unique_ptr<Replayer> inner) : inner_(std::move(inner)) {}
    class Scope : public WorkerThreadScope {
    public:
        // Counts entries and never goes down, so a scope that is destroyed at once still shows.
        explicit Scope(int& entered) { ++entered; }
    };
    std::unique_ptr<WorkerThreadScope> enterWorkerThread() override { return std::make_unique<Scope>(entered); }
    void apply(std::uint64_t c, const Op& op) override {
        if (rejectNext) {
            // Cleared before the throw, so exactly one apply is refused. The inner back end has
            // not seen the op at that point and its canvas stays unchanged.
            rejectNext = false;
            throw std::runtime_error("rejected");
        }
        inner_->apply(c, op);
    }
    ReadResult read(std::uint64_t c, std::uint64_t v, Rect r) override { return inner_->read(c, v, r); }
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t c, std::uint64_t v) override {
        return inner_->snapshot(c, v);
    }
    using Replayer::release;
    // The using-declaration above keeps the base class's other release overloads visible; this
    // override alone would hide them.
    void release(std::uint64_t c, std::uint64_t v) override { inner_->release(c, v); }
    void releaseClient(std::uint64_t c) override { inner_->releaseClient(c); }
    void seed(std::uint64_t c, std::uint64_t v, std::shared_ptr<const DecodedImage> i) override {
        inner_->seed(c, v, std::move(i));
    }
    [[nodiscard]] std::optional<std::string> lost() const override { return std::nullopt; }
    [[nodiscard]] std::optional<std::string> canvasFailed(std::uint64_t, std::uint64_t canvas) const override {
        if (canvas == failing) {
            return "too large";
        }
        return std::nullopt;
    }
    int entered = 0;
    bool rejectNext = false;
    // Compared directly with the canvas id, so canvas 0 counts as failed until a test sets another
    // id; the tests here use ids from 1 up.
    std::uint64_t failing = 0;

private:
    std::unique_ptr<Replayer> inner_;
};

TEST_F(TraceFiles, RecorderWritesEveryCallAndStopsOnceOnFailure) {
    std::vector<std::string> logged;
    auto inner = std::make_unique<Scripted>(std::make_unique<CpuReplayer>());
    Scripted* scripted = inner.get();
    {
        // The recorder lives in its own block so that it is destroyed, and its file complete,
        // before the trace is read below.
        RecordingReplayer recorder(std::move(inner), path("rec"), "who", Backend::Gpu, 1ULL << 30,
                                   [&](std::string_view text) { logged.emplace_back(text); });
        // The wrapped back end's worker scope and canvas failures reach the executor.
        EXPECT_NE(recorder.enterWorkerThread(), nullptr);
        EXPECT_EQ(scripted->entered, 1);
        scripted->failing = 5;
        EXPECT_EQ(recorder.canvasFailed(1, 5), "too large");
        recorder.apply(1, op(1, Acquire{4, 4}));
        scripted->rejectNext = true;
        EXPECT_THROW(recorder.apply(1, op(1, FillRect{0, 0, 1, 1, 0xffffffffu})), std::runtime_error);
        // Canvas 2 was never acquired, so the read throws and returns no pixels that a record
        // could hold.
        EXPECT_THROW((void)recorder.read(1, 2, Rect{0, 0, 1, 1}), std::runtime_error);
        (void)recorder.snapshot(1, 1);
        // Snapshots carry the number of the latest boundary: the one before this call has 0, the
        // one after it has 7, while their sequence goes from 1 to 2.
        recorder.boundary(7);
        (void)recorder.snapshot(1, 1);
        // The ids are out of order on purpose of the check below: releasing a list must give one
        // record per canvas in the order of the list, not sorted.
        const std::uint64_t three[] = {1, 3, 2};
        recorder.release(1, std::span<const std::uint64_t>(three));
    }
    EXPECT_TRUE(logged.empty());
    const Trace trace = readTrace(path("rec"), ~0ULL, ~0ULL);
    EXPECT_EQ(trace.identity, "who");
    std::vector<Kind> kinds;
    for (const Record& r : trace.records) {
        kinds.push_back(r.kind);
    }
    // The rejected apply is recorded, the failed read is not.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Apply, Kind::Apply, Kind::Snapshot, Kind::Boundary, Kind::Snapshot,
                                        Kind::Release, Kind::Release, Kind::Release}));
    EXPECT_EQ(trace.records[2].sequence, 1U);
    EXPECT_EQ(trace.records[2].boundary, 0U);
    EXPECT_EQ(trace.records[4].sequence, 2U);
    EXPECT_EQ(trace.records[4].boundary, 7U);
    EXPECT_EQ(trace.records[5].canvas, 1U);
    EXPECT_EQ(trace.records[6].canvas, 3U);
    EXPECT_EQ(trace.records[7].canvas, 2U);

    // Unwritable path: the recorder works and says why once.
    logged.clear();
    // The parent directory does not exist, so the output cannot be opened. Construction still
    // succeeds and the calls go on to the CPU back end.
    RecordingReplayer blind(std::make_unique<CpuReplayer>(), path("missing") / "x", "", Backend::Gpu, 1ULL << 30,
                            [&](std::string_view text) { logged.emplace_back(text); });
    blind.apply(1, op(1, Acquire{2, 2}));
    EXPECT_EQ(blind.snapshot(1, 1)->width, 2U);
    // Two calls follow the failed open and there is still a single line in the log.
    EXPECT_EQ(logged, (std::vector<std::string>{"Canvas trace: cannot open output"}));

    // The byte cap: one line, later calls pass on unrecorded, the file reads back whole.
    logged.clear();
    {
        // The empty identity leaves a 24-byte header, and 9 is the kind byte plus the length of
        // one record. The remaining 105 bytes hold the acquire but not the fill as well, so
        // recording ends at the second call.
        RecordingReplayer capped(std::make_unique<CpuReplayer>(), path("cap"), "", Backend::Gpu, 24 + 9 + 45 + 60,
                                 [&](std::string_view text) { logged.emplace_back(text); });
        capped.apply(1, op(1, Acquire{2, 2}));
        capped.apply(1, op(1, FillRect{0, 0, 1, 1, 0xffffffffu}));
        capped.apply(1, op(1, ClearRect{0, 0, 1, 1}));
        // The opaque fill and the clear both come after recording has ended; alpha 0 is the result
        // when both still reach the back end in order.
        EXPECT_EQ(capped.read(1, 1, Rect{0, 0, 1, 1}).rgba[3], 0);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"Canvas trace: byte cap reached"}));
    EXPECT_EQ(readTrace(path("cap"), ~0ULL, ~0ULL).records.size(), 1U);
}

TEST(CanvasTee, ReportsPremultipliedDifferences) {
    // Makes an image one row high from four bytes per pixel, so eight values give a width of 2.
    const auto image = [](std::vector<std::uint8_t> px) {
        auto i = std::make_shared<DecodedImage>();
        i->width = std::uint32_t(px.size() / 4);
        i->height = 1;
        for (const std::uint8_t v : px) {
            i->pixels.push_back(std::byte{v});
        }
        return i;
    };
    const auto a = image({100, 0, 0, 255, 0, 0, 0, 0});
    // The first pixel differs by 125 - 100 = 25. The second differs only in colour under alpha 0,
    // which vanishes once premultiplied, so one pixel of two is over the threshold: 50 percent.
    ParityDifference d = compareImages(*a, *image({125, 0, 0, 255, 9, 9, 9, 0}));
    EXPECT_EQ(d.maxDifference, 25U);
    EXPECT_DOUBLE_EQ(d.percentOver, 50.0);
    // A difference of 24 is still reported as the maximum but no longer counts as over, so
    // counting begins at 25.
    d = compareImages(*a, *image({124, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(d.maxDifference, 24U);
    EXPECT_DOUBLE_EQ(d.percentOver, 0.0);
    // A shorter image counts as transparent black past its end.
    d = compareImages(*a, *image({100, 0, 0, 255}));
    EXPECT_EQ(d.pixels, 2U);
    EXPECT_EQ(d.maxDifference, 0U);
    // With no pixels at all the share is 0 and not the result of a division by zero.
    d = compareImages(DecodedImage{}, DecodedImage{});
    EXPECT_EQ(d.pixels, 0U);
    EXPECT_EQ(d.percentOver, 0.0);

    // Both back ends are required, so a null secondary is refused at construction.
    EXPECT_THROW(TeeReplayer(std::make_unique<CpuReplayer>(), nullptr, {}), std::invalid_argument);
    std::vector<ParityDifference> seen;
    auto secondary = std::make_unique<Scripted>(std::make_unique<CpuReplayer>());
    Scripted* second = secondary.get();
    TeeReplayer tee(std::make_unique<CpuReplayer>(), std::move(secondary),
                    [&](const ParityDifference& diff) { seen.push_back(diff); });
    tee.apply(1, op(4, Acquire{3, 2}));
    // Refused by the secondary: the primary never sees it.
    second->rejectNext = true;
    EXPECT_THROW(tee.apply(1, op(4, FillRect{0, 0, 3, 2, 0xffffffffu})), std::runtime_error);
    // A fill that had reached the primary would give alpha 255. The secondary is asked first, so a
    // refusal there leaves both canvases in the same state.
    EXPECT_EQ(tee.read(1, 4, Rect{0, 0, 1, 1}).rgba[3], 0);
    (void)tee.snapshot(1, 4);
    // The single snapshot triggers the single report: 3 x 2 gives 6 pixels, all transparent on
    // both sides.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].canvas, 4U);
    EXPECT_EQ(seen[0].width, 3U);
    EXPECT_EQ(seen[0].pixels, 6U);
    EXPECT_EQ(seen[0].maxDifference, 0U);
    ASSERT_TRUE(tee.finishExports(false));
    // Finishing adds no second report for a snapshot that has already been compared.
    EXPECT_EQ(seen.size(), 1U);
}

// A recording of a scene through the recorder, read back and replayed on a fresh CPU back end,
// gives every recorded snapshot byte for byte.
TEST_F(TraceFiles, ReplayedTraceReproducesEverySnapshot) {
    {
        RecordingReplayer recorder(std::make_unique<CpuReplayer>(), path("scene"), "scene", Backend::Gpu, 1ULL << 30,
                                   {});
        // The fixed seed gives the same scene in every run.
        std::mt19937 random(5);
        recorder.apply(2, op(1, Acquire{48, 32}));
        recorder.apply(2, op(8, Acquire{16, 16}));
        // Canvas 8 is painted before the loop because the scaled draws below use it as their
        // source.
        recorder.apply(2, op(8, FillPath{rectPath(2, 2, 12, 12), {}, fillPaint(double(0xc0ff8000u))}));
        // Sixty steps run each of the six cases ten times.
        for (int step = 0; step < 60; ++step) {
            const double x = random() % 40;
            const double y = random() % 24;
            switch (step % 6) {
            case 0:
                recorder.apply(
                    2, op(1, FillRect{x, y, 7.5, 4.25, 0xff000000u | static_cast<std::uint32_t>(random())}));
                break;
            case 1:
                recorder.apply(2, op(1, StrokePath{rectPath(x, y, 6, 5), {}, strokePaint(double(0x80000000u | (random() & 0xffffff)), 1.5), {}, 0}));
                break;
            case 2:
                recorder.apply(2, op(1, DrawCanvasScaled{8, rectClip(0, 0, 30, 30), imagePaint(x, y, 9, 7, 0.75), 1024}));
                break;
            case 3:
                // Every draw passes the same 3 and 1 in the ImageRef but different pixels, from
                // seeds 3, 9, 15 and so on; the snapshots match when each record brings its own
                // pixels.
                recorder.apply(2, op(1, DrawImage{ImageRef{3, 1, pattern(5, 3, std::uint8_t(step))}, x, y}));
                break;
            case 4: {
                Text text = textRun(6, 5, int(x), int(y));
                recorder.apply(2, op(1, text));
                break;
            }
            default:
                // Every sixth step ends in a snapshot, so a difference is found near the step that
                // caused it and not only in the final image.
                recorder.apply(2, op(1, ClearRect{x, y, 3, 3}));
                (void)recorder.snapshot(2, 1);
            }
        }
        (void)recorder.snapshot(2, 8);
    }
    const Trace trace = readTrace(path("scene"), ~0ULL, ~0ULL);
    CpuReplayer fresh;
    std::size_t compared = 0;
    for (const Record& r : trace.records) {
        if (r.kind == Kind::Apply) {
            // Records are replayed in file order, so each snapshot is taken after exactly the
            // applies that preceded it in the recording.
            fresh.apply(r.client, r.op);
        } else if (r.kind == Kind::Snapshot) {
            EXPECT_EQ(fresh.snapshot(r.client, r.canvas)->pixels, r.image->pixels) << r.sequence;
            ++compared;
        }
    }
    // Ten snapshots of canvas 1 and one of canvas 8; the count keeps the test from passing on a
    // trace without snapshots.
    EXPECT_EQ(compared, 11U);
}

} // namespace
} // namespace tovarin::canvas_cmd::trace
