// The pipeline key store: the file's checksum, name and format, loading and its refusals, the
// limits, and that every file it writes loads again.

#include "tovarin/canvas_graphite/GraphitePipelineKeyStore.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace tovarin::canvas_graphite {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory path and captures the log. The directory is not created here:
// stores have to create it themselves, and one test checks that it was never made.
class KeyStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("canvas-keys-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Holds the last 64 messages and is not emptied between checks, so warnings() returns
        // everything since the start of the test, not just what is new.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        previous_ = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("keys", sink_));
    }
    void TearDown() override {
        spdlog::set_default_logger(previous_);
        fs::remove_all(dir_);
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : sink_->last_formatted()) {
            if (line.find("canvas2d-gpu:") != std::string::npos) {
                // Drops the time, level and logger name that the formatter puts in front, and then
                // the line end, leaving text that can be compared exactly.
                out.push_back(line.substr(line.find("canvas2d-gpu:")));
                while (!out.back().empty() && (out.back().back() == '\n' || out.back().back() == '\r')) {
                    out.back().pop_back();
                }
            }
        }
        return out;
    }
    static std::vector<std::uint8_t> bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an
        // empty vector.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path dir_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// zlib's crc32 is the reference for the checksum, and the loop below is the reference for the file
// name. Length 0 is included, where the checksum is 0.
TEST_F(KeyStore, ChecksumAndFileNameFollowTheirReferences) {
    const std::string data = "The quick brown fox jumps over the lazy dog";
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(4), data.size()}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        EXPECT_EQ(pipelineKeyCrc32(bytes, length), std::uint32_t(::crc32(0, bytes, uInt(length)))) << length;
    }
    // The 32-bit formulation of the low half of the 64-bit hash.
    for (const std::string identity : {"", "a", "v2|skia-milestone=149|backend=6"}) {
        // The low 32 bits of a product depend only on the low 32 bits of its factors, so the upper
        // half of the hash never has to be carried.
        std::uint32_t low = 0x84222325U;
        for (const char c : identity) {
            // Without the cast a negative char would be sign-extended and would flip the upper 24
            // bits as well.
            low ^= static_cast<std::uint8_t>(c);
            low *= 0x1b3U;
        }
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", low);
        const std::string name = pipelineKeyFileName(identity);
        EXPECT_EQ(name, std::string("canvas2d-graphite-pipelines-") + digits + ".bin");
        // 28 characters of prefix, 8 hex digits and 4 of extension; leading zeros are kept, so the
        // length does not vary.
        EXPECT_EQ(name.size(), 40U);
    }
    // The word is refused anywhere inside a key, not just at its start; one letter short of it is
    // accepted.
    EXPECT_FALSE(pipelineKeyIsPersistable("xxRuntimeEffectxx"));
    EXPECT_TRUE(pipelineKeyIsPersistable("RuntimeEffec"));
    EXPECT_TRUE(pipelineKeyIsPersistable(""));
}

// An empty directory, an identity of 4097 characters and an empty identity each leave the store
// without a path. Such a store ignores add and loads nothing, and since all three are destroyed
// before the last check, destruction must not create the directory either.
TEST_F(KeyStore, NoDirectoryOrAnOversizeIdentityKeepsNoFile) {
    for (const auto& [directory, identity] :
         std::vector<std::pair<fs::path, std::string>>{{fs::path(), "id"}, {dir_, std::string(4097, 'x')}, {dir_, ""}}) {
        GraphitePipelineKeyStore store(directory, identity);
        EXPECT_TRUE(store.path().empty());
        store.add("key", 3);
        EXPECT_EQ(store.keyCount(), 0U);
        EXPECT_TRUE(store.load().empty());
    }
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(KeyStore, KeysPersistAndLoadBackWithinTheLimits) {
    fs::path written;
    {
        // The block matters: the file is read only after the store has been destroyed, which is
        // the latest point at which it is written.
        GraphitePipelineKeyStore store(dir_, "gpu-a");
        store.add("alpha", 5);
        store.add("alpha", 5);
        store.add("beta-key", 8);
        EXPECT_EQ(store.keyCount(), 2U);
        written = store.path();
    }
    const std::vector<std::uint8_t> file = bytesOf(written);
    // 50 bytes in all. The identity "gpu-a" starts at byte 16, so the checksum is at 16 + 5 = 21
    // and covers everything from byte 25 on. Each key takes 4 bytes more than its text.
    ASSERT_EQ(file.size(), 8 + 4 + 4 + 5 + 4 + 4 + (4 + 5) + (4 + 8));
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QVXGPK01");
    EXPECT_EQ(file[8], 2);
    // The checksum is stored low byte first. The last byte is widened before its shift because
    // shifting a promoted int by 24 could reach the sign bit.
    EXPECT_EQ(std::uint32_t(::crc32(0, file.data() + 25, uInt(file.size() - 25))),
              std::uint32_t(file[21] | (file[22] << 8) | (file[23] << 16) | (std::uint32_t(file[24]) << 24)));
    GraphitePipelineKeyStore again(dir_, "gpu-a");
    std::vector<std::string> loaded = again.load();
    // Sorted because the order in which keys come back is not part of the check.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"alpha", "beta-key"}));
    // Another identity's store does not read it.
    GraphitePipelineKeyStore other(dir_, "gpu-b");
    EXPECT_TRUE(other.load().empty());
    EXPECT_TRUE(warnings().empty());

    // Limits: 512 keys, 4 MiB in all.
    GraphitePipelineKeyStore full(dir_, "gpu-c");
    // One key more than the limit; the last is ignored and those already held stay.
    for (int i = 0; i < 513; ++i) {
        const std::string key = "k" + std::to_string(i);
        full.add(key.data(), key.size());
    }
    EXPECT_EQ(full.keyCount(), 512U);
    GraphitePipelineKeyStore heavy(dir_, "gpu-d");
    const std::string big(3 * 1024 * 1024, 'b');
    heavy.add(big.data(), big.size());
    // 3 MiB and 1 MiB + 1 together pass 4 MiB by a single byte, so the second key is dropped whole
    // and the first is kept.
    const std::string more(1024 * 1024 + 1, 'm');
    heavy.add(more.data(), more.size());
    EXPECT_EQ(heavy.keyCount(), 1U);
}

TEST_F(KeyStore, CorruptFilesAreIgnoredWithOneWarning) {
    std::vector<std::uint8_t> valid;
    {
        GraphitePipelineKeyStore store(dir_, "gpu");
        store.add("one", 3);
    }
    const fs::path path = dir_ / pipelineKeyFileName("gpu");
    valid = bytesOf(path);
    // One byte after the last key, under a checksum that covers it.
    std::vector<std::uint8_t> trailing = valid;
    trailing.push_back(0);
    // The identity "gpu" is 3 bytes after a 16-byte start, so the checksum is at 19. It has to be
    // computed again, or the load would stop at the checksum and never reach the check for
    // trailing data.
    const std::size_t crcAt = 16 + 3;
    const std::uint32_t crc = std::uint32_t(::crc32(0, trailing.data() + crcAt + 4, uInt(trailing.size() - crcAt - 4)));
    for (int i = 0; i < 4; ++i) {
        trailing[crcAt + i] = std::uint8_t(crc >> (8 * i));
    }
    writeBytes(path, trailing);
    {
        GraphitePipelineKeyStore store(dir_, "gpu");
        EXPECT_TRUE(store.load().empty());
        std::vector<std::uint8_t> magic = valid;
        magic[0] = 'X';
        writeBytes(path, magic);
        // The same store meets a second kind of damage, a wrong first byte, and refuses it without
        // another warning: only the trailing data is reported below.
        EXPECT_TRUE(store.load().empty());
        EXPECT_EQ(store.keyCount(), 0U);
    }
    EXPECT_EQ(warnings(), (std::vector<std::string>{"canvas2d-gpu: ignored corrupt Graphite pipeline keys: trailing data"}));
    // A file of version 1 loads as empty, silently.
    std::vector<std::uint8_t> versionOne = valid;
    // Byte 8 lies before the range that the checksum covers, so the version can be changed without
    // computing it again.
    versionOne[8] = 1;
    writeBytes(path, versionOne);
    GraphitePipelineKeyStore store(dir_, "gpu");
    EXPECT_TRUE(store.load().empty());
    // The one warning is still the earlier one, since the sink keeps its lines.
    EXPECT_EQ(warnings().size(), 1U);
}

// Keys added before the file was loaded and the file's keys together pass the limits; the store
// keeps within them, so the file it writes next loads again whole.
TEST_F(KeyStore, AFileWrittenAfterAMergeLoadsAgain) {
    {
        GraphitePipelineKeyStore first(dir_, "gpu");
        for (int i = 0; i < 400; ++i) {
            const std::string key = "file-" + std::to_string(i);
            first.add(key.data(), key.size());
        }
    }
    {
        GraphitePipelineKeyStore second(dir_, "gpu");
        for (int i = 0; i < 300; ++i) {
            const std::string key = "early-" + std::to_string(i);
            second.add(key.data(), key.size());
        }
        // load returns all 400 keys of the file, even though with the 300 early ones they would
        // make 700 and the store itself stops at 512.
        EXPECT_EQ(second.load().size(), 400U);
        EXPECT_EQ(second.keyCount(), 512U);
    }
    // second has been destroyed by now, so this reads the file it wrote after the merge: 512 keys
    // and no warning.
    GraphitePipelineKeyStore third(dir_, "gpu");
    EXPECT_EQ(third.load().size(), 512U);
    EXPECT_TRUE(warnings().empty());
}

} // namespace
} // namespace tovarin::canvas_graphite
