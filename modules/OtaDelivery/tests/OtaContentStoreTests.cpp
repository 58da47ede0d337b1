/*
 * Exercises the content store through real files: naming, adoption, damage handling, flushing,
 * enumeration, garbage collection and racing adopters. Each test gets its own root directory, puts
 * candidate bytes under "in", hands them to a store, and then checks both the returned outcome and
 * what is left on disk. Several tests write straight to the path the store would use, bypassing
 * it, to plant damaged or foreign entries. The checks on sources matter as much as those on
 * objects, since adoption consumes its source in most outcomes.
 */
#include "OtaTestSupport.h"

#include "tovarin/ota_delivery/OtaContentStore.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using ota_testing::readFile;
using ota_testing::writeFile;

std::string sha(std::string_view bytes) { return ota_testing::digestOf(bytes); }

class ContentStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; the removal clears what an earlier
        // process with the same id may have left.
        root_ = fs::temp_directory_path() /
                ("content-store-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Stored objects are read-only, so owner permissions are restored before the tree is
        // deleted. The error code overloads keep a failed chmod from throwing.
        std::error_code error;
        for (auto& entry : fs::recursive_directory_iterator(root_, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_);
    }
    // Calls without a name reuse one path, so a second call relies on the first source being
    // consumed or on overwriting it.
    fs::path source(std::string_view bytes, std::string name = "source") {
        const fs::path path = root_ / "in" / name;
        writeFile(path, bytes);
        return path;
    }
    // True if any of the three write bits is set, so sealed means that owner, group and others all
    // lack write permission.
    static bool writable(const fs::path& path) {
        return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
               fs::perms::none;
    }
    fs::path root_;
};

TEST_F(ContentStore, LayoutsNameObjectsByDigest) {
    const std::string d = sha("x");
    OtaContentStore sharded(root_ / "s", {}, false);
    OtaContentStore flat(root_ / "f", {}, true);
    EXPECT_EQ(sharded.pathFor(d), root_ / "s" / d.substr(0, 2) / d.substr(2));
    EXPECT_EQ(flat.pathFor(d), root_ / "f" / d);
    std::string upper = d;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four malformed digests: 64 characters in upper case, then 63, 65 and 0 characters.
    for (const std::string& bad : {upper, d.substr(1), d + "0", std::string()}) {
        EXPECT_TRUE(sharded.pathFor(bad).empty()) << bad;
        auto materialized = sharded.materialize(bad, root_ / "out");
        ASSERT_FALSE(materialized);
        EXPECT_EQ(materialized.error().operation, "resolve_content");
        // With no object path to report, the error names the destination instead.
        EXPECT_EQ(materialized.error().path, root_ / "out");
        EXPECT_EQ(materialized.error().error.value(), EINVAL);
        // Lookup and adoption answer a malformed digest with an ordinary outcome, whereas
        // materialize above returns an error.
        EXPECT_EQ(*sharded.containsChecked(bad, 1), ObjectPresence::Absent);
        EXPECT_EQ(*sharded.adoptChecked(bad, source("x"), {}), AdoptOutcome::Rejected);
    }
    EXPECT_TRUE(fs::exists(root_ / "in" / "source")) << "a malformed digest leaves the source alone";
}

TEST_F(ContentStore, AdoptionVerifiesSealsAndNeverReplaces) {
    OtaContentStore store(root_ / "files", {}, false);
    const std::string bytes = "release file";
    const std::string d = sha(bytes);
    // This local name hides the fixture's helper, which is why the calls below are qualified with
    // ContentStore.
    const fs::path writable = source(bytes);
    EXPECT_EQ(*store.adoptChecked(d, writable, {}), AdoptOutcome::Adopted);
    EXPECT_FALSE(fs::exists(writable));
    EXPECT_FALSE(ContentStore::writable(store.pathFor(d)));
    EXPECT_EQ(readFile(store.pathFor(d)), bytes);

    const fs::path readOnly = source(bytes, "ro");
    // Replaces the mode with 0400. A read-only duplicate must still be consumed when the object is
    // already there.
    fs::permissions(readOnly, fs::perms::owner_read);
    EXPECT_EQ(*store.adoptChecked(d, readOnly, {}), AdoptOutcome::AlreadyPresent);
    EXPECT_FALSE(fs::exists(readOnly));

    const fs::path wrong = source("other bytes");
    // The same outcome as for a malformed digest, but here the source is deleted: the digest was
    // well formed and the bytes did not match it.
    EXPECT_EQ(*store.adoptChecked(d, wrong, {}), AdoptOutcome::Rejected);
    EXPECT_FALSE(fs::exists(wrong)) << "a source that does not match is deleted";

    // A read-only source is copied, the copy published, the source removed.
    const std::string second = "second";
    const fs::path sealedSource = source(second, "sealed");
    fs::permissions(sealedSource, fs::perms::owner_read);
    EXPECT_TRUE(store.adopt(sha(second), sealedSource));
    EXPECT_FALSE(fs::exists(sealedSource));
    EXPECT_TRUE(store.hashesToName(sha(second)));

    EXPECT_TRUE(store.store(sha(""), {})) << "an empty object is an object";
    EXPECT_TRUE(store.contains(sha(""), 0));
    // Storing "b" under the digest of "a" has to fail, so store checks the bytes against the name
    // as well.
    EXPECT_FALSE(store.store(sha("a"), std::as_bytes(std::span(std::string_view("b")))));
}

// A source its caller hashed is not read again on the way in; what it holds is still checked the
// next time anyone asks for the object, and a source that does not hold its digest's bytes goes.
TEST_F(ContentStore, ObjectsAdoptedOnTheCallersHashAreStillCheckedWhenAskedFor) {
    OtaContentStore store(root_ / "files", {}, false);
    const std::string bytes = "release file";
    const std::string d = sha(bytes);
    // The true content is 12 bytes. The second case is also 12 bytes and can be told apart just by
    // reading it, while the third has 7 and differs in size already.
    const struct {
        const char* name;
        std::string held;
        bool present;
    } cases[] = {{"the digest's bytes", bytes, true},
                 {"one byte changed, size kept", "relEase file", false},
                 {"bytes of another size", "release", false}};
    for (const auto& c : cases) {
        const fs::path from = source(c.held);
        // Adopted is expected even for the wrong bytes, because HashedByCaller takes the caller's
        // word for the digest.
        EXPECT_EQ(*store.adoptChecked(d, from, {}, AdoptFlush::Now, AdoptCheck::HashedByCaller),
                  AdoptOutcome::Adopted)
            << c.name;
        EXPECT_FALSE(fs::exists(from)) << c.name;
        // Order matters: this lookup is what discards a damaged object, so the existence check has
        // to come after it.
        EXPECT_EQ(store.contains(d, bytes.size()), c.present) << c.name;
        EXPECT_EQ(fs::exists(store.pathFor(d)), c.present) << c.name << ": a damaged object is let go";
        std::error_code error;
        // Clears the name for the next case, which would otherwise find an object already present.
        // In the damaged cases the file is gone by now, and the error code absorbs that.
        fs::permissions(store.pathFor(d), fs::perms::owner_all, error);
        fs::remove(store.pathFor(d), error);
    }
}

TEST_F(ContentStore, DamagedObjectsGoThroughTheRemover) {
    const std::string bytes = "abc";
    const std::string d = sha(bytes);
    OtaContentStore plain(root_ / "files", {}, false);
    writeFile(plain.pathFor(d), "xyz"); // same size, other bytes
    EXPECT_EQ(*plain.containsChecked(d, 3), ObjectPresence::Absent) << "removed without a remover";
    EXPECT_FALSE(fs::exists(plain.pathFor(d)));

    int asked = 0;
    // Shares its root with the plain store, but its remover counts the request and refuses it, as
    // for an object that must stay.
    OtaContentStore pinned(root_ / "files", [&](std::string_view) { ++asked; return false; }, false);
    writeFile(pinned.pathFor(d), "xyz");
    // Damaged, not Absent: the bad bytes still occupy the name. Adopting good bytes fails next for
    // the same reason, since an object is not overwritten in place.
    EXPECT_EQ(*pinned.containsChecked(d, 3), ObjectPresence::Damaged);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(pinned.adopt(d, source(bytes)));

    // Removed by hand, because the refusing remover left the damaged file where the plain store
    // now has to write.
    fs::remove(pinned.pathFor(d));
    ASSERT_TRUE(plain.store(d, std::as_bytes(std::span(bytes))));
    const fs::path link = root_ / "linked";
    fs::permissions(plain.pathFor(d), fs::perms::owner_read | fs::perms::owner_write);
    // Both names now share one inode and so one mode; sealing the object would also make the other
    // name read-only. Once the link is removed the count drops back to 1 and the next lookup seals
    // it.
    fs::create_hard_link(plain.pathFor(d), link);
    EXPECT_EQ(*plain.containsChecked(d, 3), ObjectPresence::Present);
    EXPECT_TRUE(ContentStore::writable(plain.pathFor(d))) << "a linked object's mode is not changed";
    fs::remove(link);
    EXPECT_EQ(*plain.containsChecked(d, 3), ObjectPresence::Present);
    EXPECT_FALSE(ContentStore::writable(plain.pathFor(d))) << "a lone object is sealed again";

    // The target's parent directories do not exist yet, so materialize has to create them, and the
    // file it produces is sealed too.
    auto out = plain.materialize(d, root_ / "bundle" / "a" / "file");
    ASSERT_TRUE(out);
    EXPECT_EQ(readFile(root_ / "bundle" / "a" / "file"), bytes);
    EXPECT_FALSE(ContentStore::writable(root_ / "bundle" / "a" / "file"));
}

// Objects adopted for a later flush are named and sealed at once; the flush passes over what is
// gone and reports an object name it cannot flush instead of waiting on it or skipping it.
TEST_F(ContentStore, ALaterFlushCoversTheBatchAndReportsWhatItCannotFlush) {
    for (const bool flat : {false, true}) {
        const fs::path root = root_ / (flat ? "flat" : "sharded");
        OtaContentStore store(root, {}, flat);
        std::vector<std::string> batch;
        for (int i = 0; i < 40; ++i) {
            const std::string bytes = "object " + std::to_string(i);
            batch.push_back(sha(bytes));
            // Sealing and lookup are checked before any flush has run, so deferring the flush must
            // delay neither.
            ASSERT_EQ(*store.adoptChecked(batch.back(), source(bytes), {}, AdoptFlush::Later),
                      AdoptOutcome::Adopted);
            EXPECT_FALSE(ContentStore::writable(store.pathFor(batch.back())));
            EXPECT_TRUE(store.contains(batch.back(), bytes.size()));
        }
        // A well-formed digest with no object and a malformed one bring the batch to 42 names;
        // neither may turn the flush into a failure.
        batch.push_back(sha("never stored"));
        batch.push_back("not a digest");
        EXPECT_TRUE(store.flush(batch)) << flat;

        struct Case {
            const char* name;
            std::function<void(const fs::path&)> plant;
            const char* operation;
        };
        // Opening a fifo for reading normally blocks until a writer appears, so a plain open would
        // hang here. The symlink points at a good object, so following it would wrongly succeed.
        // The expected operation tells the two apart: the fifo fails at the flush, the link
        // already at the open.
        const Case cases[] = {
            {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "flush_file"},
            {"symlink", [&](const fs::path& at) { fs::create_symlink(store.pathFor(batch[0]), at); },
             "open_for_flush"},
        };
        for (const Case& c : cases) {
            const std::string digest = sha(c.name);
            // Planted under the digest of the case's name, which no stored object uses.
            const fs::path at = store.pathFor(digest);
            fs::create_directories(at.parent_path());
            c.plant(at);
            std::vector<std::string> withPlant = batch;
            withPlant.push_back(digest);
            auto flushed = store.flush(withPlant);
            ASSERT_FALSE(flushed) << c.name;
            EXPECT_EQ(flushed.error().path, at) << c.name;
            EXPECT_EQ(flushed.error().operation, c.operation) << c.name;
            // Taken away again so the next case reports its own path and not this one.
            fs::remove(at);
        }
    }
}

TEST_F(ContentStore, EnumerationSkipsReservedDirectoriesAndTemporaries) {
    OtaContentStore store(root_ / "files", {}, false);
    EXPECT_TRUE(store.empty()) << "a missing root is empty";
    const std::string d = sha("obj");
    writeFile(store.root() / "pins" / d, "pin");
    // Split exactly as the sharded layout splits a digest, so the top directory's name is what
    // keeps it from counting as an object.
    writeFile(store.root() / "reservations" / d.substr(0, 2) / d.substr(2), "r");
    writeFile(store.root() / "download" / (d + ".part"), "p");
    EXPECT_TRUE(store.empty());
    // "ab" is a valid shard name, so this temporary sits where real objects would.
    writeFile(store.root() / "ab" / ".tmp-1-2-3", "t");
    EXPECT_FALSE(store.empty()) << "a temporary counts for empty";
    EXPECT_TRUE(store.objects().empty()) << "but is no object";
    ASSERT_TRUE(store.store(d, std::as_bytes(std::span(std::string_view("obj")))));
    const auto objects = store.objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].digest, d);
    EXPECT_EQ(objects[0].size, 3u);

    const std::string first = uniqueTemporaryName("x-");
    const std::string second = uniqueTemporaryName("x-");
    // Names from one process agree up to the last dash, and the part after it makes them differ.
    EXPECT_EQ(first.substr(0, first.rfind('-')), second.substr(0, second.rfind('-')));
    EXPECT_NE(first, second);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test for "x-", the process id and a dash.
    EXPECT_EQ(first.rfind("x-" + std::to_string(::getpid()) + "-", 0), 0u);
}

TEST_F(ContentStore, GarbageCollectionByAgeKeepsTheKeptAndSweepsOrphanedTemporaries) {
    OtaContentStore store(root_ / "files", {}, false);
    const std::string kept = sha("kept");
    const std::string old = sha("old");
    const std::string fresh = sha("fresh");
    for (const char* bytes : {"kept", "old", "fresh"}) ASSERT_TRUE(store.store(sha(bytes), std::as_bytes(std::span(std::string_view(bytes)))));
    // Eight days, one more than the seven-day limit used below. "kept" and "old" are equally aged,
    // so the keep list alone separates them, while "fresh" survives by age.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    fs::last_write_time(store.pathFor(kept), past);
    fs::last_write_time(store.pathFor(old), past);
    // A temporary of a process that has ended, one of this process, and an ancient one of a live
    // process id (ids come back; no copy runs for a day).
    pid_t child = ::fork();
    // _exit leaves without running the test program's exit handlers in the child. The parent then
    // reaps it, because an unreaped child would still hold its process id.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path gone = store.root() / "ab" / (".tmp-" + std::to_string(child) + "-1-0");
    const fs::path mine = store.root() / "ab" / (".tmp-" + std::to_string(::getpid()) + "-1-0");
    // The parent process is alive, so its id alone would protect this file; the 25-hour age set
    // below puts it past the one-day limit.
    const fs::path ancient = store.root() / "ab" / (".tmp-" + std::to_string(::getppid()) + "-1-0");
    for (const fs::path& t : {gone, mine, ancient}) writeFile(t, "t");
    fs::last_write_time(ancient, fs::file_time_type::clock::now() - std::chrono::hours(25));
    const std::vector<std::string> keep{kept};
    // The count is 1 for "old"; the two temporaries swept in the same call are not included.
    EXPECT_EQ(store.collectGarbage(keep, std::chrono::hours(24 * 7), {}), 1u);
    EXPECT_TRUE(store.contains(kept));
    EXPECT_FALSE(store.contains(old));
    EXPECT_TRUE(store.contains(fresh));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(mine)) << "a live writer's temporary stays";
    EXPECT_FALSE(fs::exists(ancient));
    std::vector<std::string> asked;
    // With an empty keep list and zero age, "kept" and "fresh" both qualify. The remover is asked
    // for each and refuses, so the count stays 0.
    EXPECT_EQ(store.collectGarbage({}, std::chrono::seconds(0), [&](std::string_view d) { asked.emplace_back(d); return false; }), 0u);
    EXPECT_EQ(asked.size(), 2u) << "every unkept object goes through the call's remover";
}

TEST_F(ContentStore, TwoAdoptersOfOneDigestAtOnce) {
    OtaContentStore store(root_ / "files", {}, true);
    // 1 << 20 is 1 MiB, which gives the two calls time to overlap.
    const std::string bytes(1 << 20, 'q');
    const std::string d = sha(bytes);
    for (int round = 0; round < 5; ++round) {
        // Each round starts without the object; otherwise both threads would find it present from
        // the second round on.
        fs::remove_all(store.root());
        const fs::path a = source(bytes, "a");
        const fs::path b = source(bytes, "b");
        // Each thread writes its own result, and both are read after the joins.
        std::optional<AdoptOutcome> ra, rb;
        std::thread ta([&] { ra = *store.adoptChecked(d, a, {}); });
        std::thread tb([&] { rb = *store.adoptChecked(d, b, {}); });
        ta.join();
        tb.join();
        ASSERT_TRUE(ra && rb);
        // The comparisons add up as 0 or 1. One Adopted and one AlreadyPresent account for both
        // threads, so neither was rejected, whichever came first.
        EXPECT_EQ((*ra == AdoptOutcome::Adopted) + (*rb == AdoptOutcome::Adopted), 1);
        EXPECT_EQ((*ra == AdoptOutcome::AlreadyPresent) + (*rb == AdoptOutcome::AlreadyPresent), 1);
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
    }
}

} // namespace
} // namespace tovarin::ota_delivery
