/*
 * Exercises external content: files that a game manifest declares but that live in a folder beside
 * the bundle. The fixture installs a bundle and fills that folder, preparation checks it against
 * the declaration, and the resulting source serves the files under the mount name "music" together
 * with the bundle's own. The tests change the folder before preparation, or between preparation
 * and a read, and pin the error each change gives. Tests that loop over changes empty the scratch
 * directory after each round, so damage does not carry over. The last test calls the validator
 * directly, without a mount.
 */
#include "PackagedFixture.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tovarin::bundle_loader {
namespace {

using testing::PackagedFixture;
using testing::readFile;
using testing::textOf;
using testing::writeFile;
namespace fs = std::filesystem;

// Adds nothing to the packaged fixture; it gives these tests a suite name of their own.
class ExternalMountTest : public PackagedFixture {};

TEST_F(ExternalMountTest, PreparationRefusesUnusableFolders) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
        ExternalContentErrorCode code;
        std::string message; // prefix
    };
    // Each row damages sub/b.bin, declared with 7 bytes, in one way. In both link rows the right
    // bytes can still be reached, so they are refused for the link itself, and the linked
    // directory is reported at component 'sub', not at the file. The FIFO has no writer, so a
    // plain blocking open for reading would hang. The "shorter" row leaves 6 bytes.
    const Case cases[] = {
        {"missing", [](const fs::path& f) { fs::remove(f); }, ExternalContentErrorCode::missingFile,
         "External content file is unusable at component 'b.bin'"},
        {"symbolic link",
         [](const fs::path& f) {
             fs::rename(f, f.parent_path() / "real.bin");
             fs::create_symlink("real.bin", f);
         },
         ExternalContentErrorCode::linkEntry, "External content file is unusable at component 'b.bin'"},
        {"linked directory",
         [](const fs::path& f) {
             const fs::path dir = f.parent_path();
             fs::rename(dir, dir.parent_path() / "elsewhere");
             // The relative target is resolved from the directory that holds the link, where the
             // real directory has just been moved.
             fs::create_directory_symlink("elsewhere", dir);
         },
         ExternalContentErrorCode::linkEntry, "External content file is unusable at component 'sub'"},
        {"hard link", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "twin.bin"); },
         ExternalContentErrorCode::hardLinkEntry, "External content file has more than one directory entry"},
        {"directory",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         ExternalContentErrorCode::nonRegularEntry, "External content file is unusable at component 'b.bin'"},
        {"fifo",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         ExternalContentErrorCode::nonRegularEntry, "External content file is unusable at component 'b.bin'"},
        {"shorter", [](const fs::path& f) { writeFile(f, "bbbbbb"); },
         ExternalContentErrorCode::byteCountMismatch,
         "External content file size does not match its declared byte count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = install({{"a.bin", "aaaa"}, {"sub/b.bin", "bbbbbbb"}});
        ASSERT_TRUE(bundle);
        // Comes after the install and before the preparation, so the declaration still describes
        // the undamaged file.
        c.damage(mountFolder() / "sub" / "b.bin");
        auto result = prepareExternalContentMount(bundle, {"music", mountFolder()});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code) << result.error().message;
        // Only the start of the message is compared; further detail may follow it.
        EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message) << result.error().message;
        // The path is the one a game would ask for, with the mount name in front, and not the path
        // on disk.
        EXPECT_EQ(result.error().path, "music/sub/b.bin");
        fs::remove_all(m_scratch.path());
        fs::create_directories(m_scratch.path());
    }
}

TEST_F(ExternalMountTest, PreparationChecksTheRequest) {
    // Installed without external files, so its manifest declares no mount.
    const auto plain = install();
    ASSERT_TRUE(plain);
    auto undeclared = prepareExternalContentMount(plain, {"music", mountFolder()});
    ASSERT_FALSE(undeclared);
    EXPECT_EQ(externalContentErrorName(undeclared.error().code), "external-content-not-declared");
    EXPECT_EQ(undeclared.error().message, "Game manifest declares no external content mount");
    fs::remove_all(m_scratch.path());
    fs::create_directories(m_scratch.path());

    const auto bundle = install({{"a.bin", "aaaa"}});
    ASSERT_TRUE(bundle);
    // Mount names are case-sensitive. The message quotes the declared name, not the requested one.
    auto mismatch = prepareExternalContentMount(bundle, {"Music", mountFolder()});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, ExternalContentErrorCode::mountNameMismatch);
    EXPECT_EQ(mismatch.error().message,
              "Requested mount name is not the one the game manifest declares: music");
    auto noRoot = prepareExternalContentMount(bundle, {"music", m_scratch.path() / "absent"});
    ASSERT_FALSE(noRoot);
    EXPECT_EQ(externalContentErrorName(noRoot.error().code), "external-content-mount-root-unavailable");
    // A null bundle is a mistake in the calling code, so it throws, unlike the conditions above,
    // which come back as errors.
    EXPECT_THROW((void)prepareExternalContentMount(nullptr, {"music", mountFolder()}), std::invalid_argument);
    // A value outside the enumeration still gets a name: 99 falls back to the general I/O failure.
    EXPECT_EQ(externalContentErrorName(static_cast<ExternalContentErrorCode>(99)),
              "external-content-io-failure");
    EXPECT_EQ(externalContentErrorName(ExternalContentErrorCode::cancelled), "external-content-cancelled");
}

// Each change to a mounted file after preparation, and what the next read answers.
TEST_F(ExternalMountTest, ReadsProveTheFileIsStillThePreparedOne) {
    const std::string original = "prepared-bytes";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> change;
        std::optional<std::string> message; // nothing: the prepared bytes are served
    };
    // The first group alters the prepared file itself and must be refused. "PREPARED-BYTES" has
    // the same 14 bytes in length as the original, so only the digest can tell them apart, while
    // the appended and truncated files already fail on size.
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, std::nullopt},
        {"second hard link", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "twin"); },
         "Mounted file gained a second directory entry"},
        {"appended", [](const fs::path& f) { writeFile(f, readFile(f) + "more"); },
         "Mounted file size no longer matches its declared byte count"},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, 3); },
         "Mounted file size no longer matches its declared byte count"},
        {"rewritten in place", [](const fs::path& f) { writeFile(f, "PREPARED-BYTES"); },
         "Mounted file bytes do not match the declared SHA-256"},
        // A name swapped for something else leaves the open file in place: the
        // swapped-in object is never read, and a FIFO cannot stall the read.
        {"renamed over by a larger file",
         [](const fs::path& f) {
             // 65536 bytes against the 14 declared, so reading the newcomer by its name could not
             // go unnoticed.
             writeFile(f.parent_path() / "big", std::string(1 << 16, 'x'));
             fs::rename(f.parent_path() / "big", f);
         },
         std::nullopt},
        {"replaced by a symbolic link",
         [](const fs::path& f) {
             writeFile(f.parent_path() / "target", "other");
             fs::remove(f);
             fs::create_symlink("target", f);
         },
         std::nullopt},
        {"replaced by a fifo",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = install({{"track.bin", original}});
        ASSERT_TRUE(bundle);
        // The source has to exist before the change, because the rows that swap the name rely on
        // the file it already holds open.
        const auto source = mountSource(bundle);
        ASSERT_TRUE(source);
        c.change(mountFolder() / "track.bin");
        const auto result = source->read("music/track.bin");
        if (c.message) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.message);
            EXPECT_EQ(result.error().path, "music/track.bin");
            // A changed file counts as an integrity error, unlike a spent budget further down,
            // which is reported as I/O.
            EXPECT_EQ(result.error().kind, BundleReadErrorKind::integrity);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(textOf(*result), original);
            EXPECT_TRUE(result->fromExternalMount);
        }
        // The bundle's own files stay readable whatever happened to the mount.
        EXPECT_TRUE(source->read("data/level.bin"));
        fs::remove_all(m_scratch.path());
        fs::create_directories(m_scratch.path());
    }
}

TEST_F(ExternalMountTest, BudgetCountsEveryReadInFull) {
    // 1 MiB declared gives the 64 MiB floor: 64 reads, then the budget is spent.
    const std::string big(1 << 20, 'm');
    const auto bundle = install({{"big.bin", big}, {"empty.bin", ""}});
    ASSERT_TRUE(bundle);
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    // Eight times the declared 1 MiB would be only 8 MiB, so the floor of 64 MiB applies.
    EXPECT_EQ(source->readBudget(), 64ull << 20);
    // An empty file costs nothing, so the full budget is left for the loop below.
    auto empty = source->read("music/empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes->empty());
    // 64 reads of 1 MiB add up to exactly 64 MiB. The last one still passes, because a read may
    // use the budget up completely.
    for (int i = 0; i < 64; ++i) {
        auto read = source->read("music/big.bin");
        ASSERT_TRUE(read) << i << ": " << read.error().message;
        ASSERT_EQ(read->bytes->size(), big.size());
    }
    auto spent = source->read("music/big.bin");
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().kind, BundleReadErrorKind::io);
    EXPECT_EQ(spent.error().message, "External content read budget for this session is exhausted");
    // Even nothing at all is refused once served equals the budget.
    auto emptyAfter = source->read("music/empty.bin");
    ASSERT_FALSE(emptyAfter);
    EXPECT_EQ(emptyAfter.error().message, "External content read budget for this session is exhausted");
    // Only mounted files are charged: the asset list and the bundle's own files can still be read
    // after the budget is spent.
    EXPECT_TRUE(source->read("/__game-assets/list"));
    EXPECT_TRUE(source->read("data/level.bin"));
}

TEST_F(ExternalMountTest, BudgetIsEightTimesTheDeclaredBytes) {
    // 9 MiB plus one byte is 9437185 bytes, and eight times that is 75497480, above the floor of
    // 67108864. The odd byte shows that the size is not rounded before it is multiplied.
    const auto bundle = install({{"a.bin", std::string((9 << 20) + 1, 'a')}});
    ASSERT_TRUE(bundle);
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->readBudget(), 8ull * ((9 << 20) + 1));
}

TEST_F(ExternalMountTest, ConcurrentReadersGetWholeFiles) {
    std::map<std::string, std::string> files;
    // Each file has its own letter and length, so a read that mixed two files or came back short
    // would not compare equal.
    for (int i = 0; i < 4; ++i)
        files["f" + std::to_string(i) + ".bin"] = std::string(100000 + i, char('a' + i));
    const auto bundle = install(files);
    ASSERT_TRUE(bundle);
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    // The workers only count failures, and the comparison with zero is made on the main thread
    // after they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // Spreads the threads over the files: thread 3 in round 2 reads f1.bin, since 5 %
                // 4 is 1. Each file is read 20 times, about 8 MB in total, which stays well under
                // the 64 MiB budget.
                const std::string name = "f" + std::to_string((t + round) % 4) + ".bin";
                auto read = source->read("music/" + name);
                if (!read || textOf(*read) != files.at(name))
                    ++failures;
            }
        });
    }
    // The threads refer to locals of this test, so they must end before it returns, and before the
    // count is read.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ExternalMountTest, ValidationHashesEveryFile) {
    const auto bundle = install({{"a.bin", "aaaa"}, {"b.bin", "bbbb"}});
    ASSERT_TRUE(bundle);
    const auto& declaration = *bundle->manifest().externalContent;
    std::vector<std::string> seen;
    // Records the calls as text. Positions start at 1, and the paths come without the mount name,
    // unlike those in preparation errors.
    const auto progress = [&](std::size_t position, std::size_t count, std::string_view path) {
        seen.push_back(std::to_string(position) + "/" + std::to_string(count) + " " + std::string(path));
    };
    // The validator returns an optional error, so an empty result means success, and the
    // ASSERT_TRUE checks below expect a failure.
    EXPECT_EQ(validateExternalContentRoot(declaration, mountFolder(), progress, {}), std::nullopt);
    EXPECT_EQ(seen, (std::vector<std::string>{"1/2 a.bin", "2/2 b.bin"}));

    // Four bytes as before, so the size still fits and only hashing the content finds the change.
    writeFile(mountFolder() / "b.bin", "BBBB");
    auto digest = validateExternalContentRoot(declaration, mountFolder(), nullptr, {});
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->code, ExternalContentErrorCode::digestMismatch);
    EXPECT_EQ(digest->path, "b.bin");

    std::stop_source stop;
    // Requested before the call, so validation ends at the first file and does not get as far as
    // the mismatch still present in b.bin.
    stop.request_stop();
    auto cancelled = validateExternalContentRoot(declaration, mountFolder(), nullptr, stop.get_token());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->code, ExternalContentErrorCode::cancelled);
    EXPECT_EQ(cancelled->path, "a.bin");

    // The entry for b.bin matches the file on disk, so the order is what is refused. The error
    // names a.bin, the entry that sorts before its predecessor.
    ExternalContentDeclaration unsorted{"music", {{"b.bin", 4, testing::sha256Of("BBBB")}, {"a.bin", 4, ""}}};
    auto order = validateExternalContentRoot(unsorted, mountFolder(), nullptr, {});
    ASSERT_TRUE(order);
    EXPECT_EQ(order->code, ExternalContentErrorCode::duplicatePath);
    EXPECT_EQ(order->path, "a.bin");
    EXPECT_EQ(order->message, "External content files must be strictly path-sorted");
    ExternalContentDeclaration many{"music", {}};
    // One more than the limit of 256. Starting at 1000 gives the names f1000 to f1256 equal width,
    // so they are in sorted order and the order check has nothing to report. None of these files
    // exists, yet the count is the error given.
    for (int i = 0; i < 257; ++i)
        many.files.push_back({"f" + std::to_string(1000 + i), 0, ""});
    auto tooMany = validateExternalContentRoot(many, mountFolder(), nullptr, {});
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->code, ExternalContentErrorCode::tooManyFiles);
    EXPECT_EQ(tooMany->message, "External content declares more than 256 files");
}

} // namespace
} // namespace tovarin::bundle_loader
