/*
 * Checks the on-disk state behind native updates: the recorded feed floor, the removal of unneeded
 * slots, staging leftovers and store objects, the release identity file and the delivery record.
 * The tests write files into a scratch root, call the function directly and then compare its
 * result or what is left on disk. The collector works from the boot state, the pending update, the
 * attempt records and file ages, so these have to be complete before it is called. Several tests
 * run it repeatedly on one root, where each run starts from what the previous one left.
 */
#include "NativeSlotState.h"
#include "NativeTestSupport.h"

#include "net/NetPeers.h"
#include "os/ProcessIdentity.h"
#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"

#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using namespace native_state;
using ota_testing::readFile;
using ota_testing::writeFile;

class NativeUpdaterState : public ::testing::Test {
public:
    // Gives the owner full access again, so that files and directories a test has sealed do not
    // hinder the removal of the scratch directory. It runs before dir_ is destroyed. Errors from
    // the permission changes are ignored, as this is cleanup.
    void TearDown() override {
        std::error_code error;
        for (auto& entry : fs::recursive_directory_iterator(dir_.path(), error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::path floorFile() { return root() / "runtime-state" / "native-feed.json"; }
    // A subdirectory that the base fixture does not create; tests make the parts they need.
    fs::path root() { return dir_.path() / "root"; }
    net_testing::ScratchDir dir_;
};

TEST_F(NativeUpdaterState, UrlJoinsWithOneSlash) {
    EXPECT_EQ(url("https://cdn//", "native/a.json"), "https://cdn/native/a.json");
    EXPECT_EQ(url("https://cdn", "native/a.json"), "https://cdn/native/a.json");
    EXPECT_EQ(url("https://cdn/", "/x"), "https://cdn//x");
}

// The floor file: created by the first record, only the feed counter compared, other feeds and
// members kept, and an invalid file never overwritten.
TEST_F(NativeUpdaterState, FeedFloorRecordsAndRefusesRollbacks) {
    fs::create_directories(root() / "runtime-state");
    // No floor file exists yet. That reads as counter 0 and not as an error, so a first feed can
    // be accepted.
    EXPECT_EQ(feedFloor(root(), "k").value().feedCounter, 0u);
    EXPECT_TRUE(recordFeedFloor(root(), "k", 7, 3).value());
    EXPECT_EQ(readFile(floorFile()), R"({"counters":{"k":{"feedCounter":7,"minimumReleaseCounter":3}},"schemaVersion":1})");
    // A rollback, 6 after 7, is a successful call that answers false, which sets it apart from the
    // errors below. The offered minimum of 9 is not taken either, as the value 2 read back later
    // shows.
    EXPECT_FALSE(recordFeedFloor(root(), "k", 6, 9).value());
    EXPECT_TRUE(recordFeedFloor(root(), "k", 7, 2).value()); // equal rewrites, lower minimum taken
    EXPECT_TRUE(recordFeedFloor(root(), "j", 1, 1).value());
    EXPECT_EQ(feedFloor(root(), "k").value().minimumReleaseCounter, 2u);
    EXPECT_EQ(feedFloor(root(), "j").value().feedCounter, 1u);

    // The rows cover a wrong version, a floating-point version, a counters member of the wrong
    // type, a duplicated member, and negative or textual counters. The last row is padded with 16
    // MiB of spaces, which JSON allows. Its feed entry has no counters, yet the general message is
    // expected and not the one about counters.
    const std::vector<std::pair<std::string, std::string>> invalid = {
        {R"({"counters":{},"schemaVersion":2})", "Invalid native feed rollback state."},
        {R"({"counters":{},"schemaVersion":1.0})", "Invalid native feed rollback state."},
        {R"({"counters":[],"schemaVersion":1})", "Invalid native feed rollback state."},
        {R"({"counters":{},"counters":{},"schemaVersion":1})", "Invalid native feed rollback state."},
        {R"({"counters":{"k":{"feedCounter":-1,"minimumReleaseCounter":1}},"schemaVersion":1})",
         "Invalid native feed counter."},
        {R"({"counters":{"k":{"feedCounter":"7","minimumReleaseCounter":1}},"schemaVersion":1})",
         "Invalid native feed counter."},
        {R"({"counters":{"k":{}},"extra":1,"schemaVersion":1})" + std::string(16 * 1024 * 1024, ' '),
         "Invalid native feed rollback state."},
    };
    for (const auto& [text, message] : invalid) {
        writeFile(floorFile(), text);
        EXPECT_EQ(feedFloor(root(), "k").error(), message) << text.substr(0, 80);
        // Counter 9 would be high enough for a valid file, so the refusal is due to the file
        // alone. Recording must not replace it with a fresh one, because that would lose the floor
        // it may hold.
        EXPECT_EQ(recordFeedFloor(root(), "k", 9, 9).error(), message) << text.substr(0, 80);
        EXPECT_EQ(readFile(floorFile()), text);
    }
    writeFile(floorFile(), R"({"counters":{"o":{"feedCounter":1,"minimumReleaseCounter":1}},"extra":[1],"schemaVersion":1})");
    EXPECT_TRUE(recordFeedFloor(root(), "k", 9, 9).value());
    // The comparison is byte for byte and relies on members being written in sorted order, so the
    // new k comes before the existing o.
    EXPECT_EQ(readFile(floorFile()),
              R"({"counters":{"k":{"feedCounter":9,"minimumReleaseCounter":9},"o":{"feedCounter":1,"minimumReleaseCounter":1}},"extra":[1],"schemaVersion":1})");
}

TEST_F(NativeUpdaterState, RemovesSealedTrees) {
    const fs::path tree = dir_.path() / "tree";
    for (const char* path : {"a/b/c/file", "a/top", "COMPLETE-v1", "x"}) {
        fs::create_directories((tree / path).parent_path());
        writeFile(tree / path, "bytes");
        // The files are read-only while their directories stay writable, like a slot or store
        // object after sealing.
        fs::permissions(tree / path, fs::perms::owner_read);
    }
    EXPECT_TRUE(removeTreeWithSealedFiles(tree));
    EXPECT_FALSE(fs::exists(tree));
    // A tree that is not there gives false, so callers that assert success need the tree to exist.
    EXPECT_FALSE(removeTreeWithSealedFiles(tree));
}

// Sixty-four copies of one character. With the letters a to f this has the form the collector
// accepts as a slot name.
std::string slotName(char c) { return std::string(64, c); }

class NativeCollection : public NativeUpdaterState {
public:
    void SetUp() override {
        // Slot a is the active one throughout the collector tests, and its name is protected
        // whether or not its directory exists.
        native_testing::writeBootState(root(), 3, {}, slotName('a'));
        fs::create_directories(root() / "slots");
        fs::create_directories(root() / "staging");
        fs::create_directories(root() / "cas" / "sha256");
    }
    // Creates a slot without manifest or completeness marker. Alone it counts as incomplete, and
    // whether it stays depends on who names it.
    fs::path slot(const std::string& name) {
        fs::create_directories(root() / "slots" / name);
        writeFile(root() / "slots" / name / "file", "x");
        return root() / "slots" / name;
    }
    // A complete slot whose manifest lists `digest`.
    void completeSlot(const std::string& name, const nlohmann::json& sha256) {
        // Takes the digest as a JSON value and not a string, so that a test can also write a
        // malformed manifest by passing a number.
        const fs::path dir = slot(name);
        const nlohmann::json payload = {{"files", {{{"sha256", sha256}}}}};
        // The file list sits inside the manifest as Base64 of a second JSON document, so it has to
        // be serialised and encoded before the outer object is written.
        writeFile(dir / "manifest-v1.json", nlohmann::json{{"payload", ota_testing::encodeBase64(payload.dump())}}.dump());
        writeFile(dir / "COMPLETE-v1", "1");
    }
    // Moves the modification time into the past, which lets a test reach an age limit without
    // waiting.
    void age(const fs::path& path, std::chrono::hours hours) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - hours);
    }
    // Stores the bytes under their SHA-256 and returns that digest, ready for completeSlot. The
    // age is set last, since writing the file would renew its time.
    std::string object(const std::string& bytes, std::chrono::hours old) {
        const std::string digest = net_testing::sha256Hex(bytes);
        writeFile(root() / "cas" / "sha256" / digest, bytes);
        fs::permissions(root() / "cas" / "sha256" / digest, fs::perms::owner_read);
        age(root() / "cas" / "sha256" / digest, old);
        return digest;
    }
};

// One run removes what nobody protects and keeps what the boot state, the pending update, the
// attempts, a live stager or a complete slot still need.
TEST_F(NativeCollection, RemovesOnlyWhatNothingProtects) {
    slot(slotName('a'));                                  // active
    slot(slotName('b'));                                  // pending
    slot(slotName('c'));                                  // named by an attempt
    slot(slotName('d'));                                  // nobody's
    // Has the right length, 4 + 60 = 64, so the capital letters are what disqualify it.
    slot("ABCD" + std::string(60, '0'));                  // not a slot name
    slot("abc");                                          // too short
    writeFile(root() / "slots" / slotName('e'), "file");  // not a directory
    // The pending update is the only thing that protects slot b.
    ASSERT_TRUE(writePendingNativeUpdate(root(), slotName('b'), "request-0001").value());
    fs::create_directories(root() / "attempts" / "one");
    writeFile(root() / "attempts" / "one" / "boot-v1.json",
              nlohmann::json{{"nonce", "nonce-0001"}, {"schemaVersion", 1}, {"slot", slotName('c')}, {"startedAt", 1}}.dump());
    // An attempt that ran from the seed names no slot directory. It must count as a readable
    // record that protects nothing, and not stop the run.
    fs::create_directories(root() / "attempts" / "seeded");
    writeFile(root() / "attempts" / "seeded" / "boot-v1.json",
              R"({"nonce":"nonce-0002","schemaVersion":1,"slot":"seed","startedAt":1})");
    // An attempt directory without any record is tolerated too, unlike one with a broken record,
    // which stops the run in the last collector test.
    fs::create_directories(root() / "attempts" / "empty");
    // A retired copy beside its slot goes; one whose slot is missing comes back (and, unprotected, goes).
    fs::create_directories(root() / "staging" / (slotName('a') + ".retired"));
    fs::create_directories(root() / "staging" / (slotName('f') + ".retired"));
    // Without a slot name before the suffix there is no slot to compare with, so the directory is
    // left where it is.
    fs::create_directories(root() / "staging" / "notaslot.retired");
    // An abandoned stager goes; a temporary older than a day goes, a younger one stays.
    fs::create_directories(root() / "staging" / "dead.partial");
    // Linux process ids do not go beyond 4194304, so no running process can be this owner and the
    // stager counts as abandoned.
    writeFile(root() / "staging" / "dead.partial" / "owner-v1.json", R"({"pid":999999999,"processStart":1})");
    writeFile(root() / "staging" / "old.part", "p");
    // 25 and 23 hours lie on either side of the one-day limit.
    age(root() / "staging" / "old.part", std::chrono::hours(25));
    writeFile(root() / "staging" / "young.part", "p");
    age(root() / "staging" / "young.part", std::chrono::hours(23));
    // Old enough to go, but a directory: the age rule removes temporary files and leaves this one.
    fs::create_directories(root() / "staging" / "dir.part");
    age(root() / "staging" / "dir.part", std::chrono::hours(25));

    collectNativeRuntimeGarbage(root());
    for (char kept : {'a', 'b', 'c'}) EXPECT_TRUE(fs::exists(root() / "slots" / slotName(kept))) << kept;
    EXPECT_FALSE(fs::exists(root() / "slots" / slotName('d')));
    EXPECT_FALSE(fs::exists(root() / "slots" / slotName('f')));
    EXPECT_TRUE(fs::exists(root() / "slots" / ("ABCD" + std::string(60, '0'))));
    EXPECT_TRUE(fs::exists(root() / "slots" / "abc"));
    EXPECT_TRUE(fs::exists(root() / "slots" / slotName('e')));
    EXPECT_FALSE(fs::exists(root() / "staging" / (slotName('a') + ".retired")));
    // Slot f ends in neither place: it was moved back because its slot was missing, and then
    // removed as a slot nobody names.
    EXPECT_FALSE(fs::exists(root() / "staging" / (slotName('f') + ".retired")));
    EXPECT_TRUE(fs::exists(root() / "staging" / "notaslot.retired"));
    EXPECT_FALSE(fs::exists(root() / "staging" / "dead.partial"));
    EXPECT_FALSE(fs::exists(root() / "staging" / "old.part"));
    EXPECT_TRUE(fs::exists(root() / "staging" / "young.part"));
    EXPECT_TRUE(fs::exists(root() / "staging" / "dir.part"));

    // The second argument leaves one slot out of the answer. Slot b is still named by the pending
    // update but is missing from this set, while c stays in it.
    const auto excluded = native_state::protectedSlots(root(), slotName('b'));
    ASSERT_TRUE(excluded);
    EXPECT_FALSE(excluded->contains(slotName('b')));
    EXPECT_TRUE(excluded->contains(slotName('c')));
}

// Content objects: a complete slot's are kept however old, unreferenced young ones stay, and a live
// stager or one malformed complete manifest leaves the store alone.
TEST_F(NativeCollection, KeepsContentObjectsThatAreStillNeeded) {
    // The ages separate the two reasons to keep an object: this one is old and survives through
    // its reference, the young one has no reference and survives through its age. The third has
    // neither.
    const std::string referenced = object("referenced", std::chrono::hours(100));
    const std::string young = object("young", std::chrono::hours(1));
    const std::string old = object("old", std::chrono::hours(100));
    completeSlot(slotName('a'), referenced);
    slot(slotName('b')); // incomplete, protected by nothing: removed, lists nothing

    fs::create_directories(root() / "staging" / "live.partial");
    const std::uint64_t pid = os::ownProcessId();
    // Names this test process with its real start time, so the owner is alive for as long as the
    // test runs.
    writeFile(root() / "staging" / "live.partial" / "owner-v1.json",
              nlohmann::json{{"pid", pid}, {"processStart", os::processStartTime(pid).value()}, {"startedAt", 1}}.dump());
    collectNativeRuntimeGarbage(root());
    EXPECT_TRUE(fs::exists(root() / "staging" / "live.partial"));
    // A live stager may be about to use objects that no complete slot lists yet, so the store is
    // left alone. Slots are still collected in the same run, as the removal of b shows.
    EXPECT_TRUE(fs::exists(root() / "cas" / "sha256" / old));
    EXPECT_FALSE(fs::exists(root() / "slots" / slotName('b')));

    // Without this the live stager would go on holding back the store, and the next run would not
    // show the effect of the malformed manifest.
    ASSERT_TRUE(removeTreeWithSealedFiles(root() / "staging" / "live.partial"));
    completeSlot(slotName('c'), 5); // a non-string digest stops the run before the store
    // Protects slot c, so that it is not collected as garbage and its malformed manifest is still
    // there to be read.
    ASSERT_TRUE(writePendingNativeUpdate(root(), slotName('c'), "request-0001").value());
    collectNativeRuntimeGarbage(root());
    EXPECT_TRUE(fs::exists(root() / "cas" / "sha256" / old));

    // The pending update still names c after this. A named slot that is missing does not stop the
    // run, so the old object can finally go.
    ASSERT_TRUE(removeTreeWithSealedFiles(root() / "slots" / slotName('c')));
    collectNativeRuntimeGarbage(root());
    EXPECT_TRUE(fs::exists(root() / "cas" / "sha256" / referenced));
    EXPECT_TRUE(fs::exists(root() / "cas" / "sha256" / young));
    EXPECT_FALSE(fs::exists(root() / "cas" / "sha256" / old));
}

// Nothing is removed on incomplete knowledge: a fresh boot state or an unreadable attempt record.
TEST_F(NativeCollection, RemovesNothingWithoutCompleteKnowledge) {
    slot(slotName('d'));
    fs::create_directories(root() / "attempts" / "broken");
    writeFile(root() / "attempts" / "broken" / "boot-v1.json", "{");
    collectNativeRuntimeGarbage(root());
    EXPECT_TRUE(fs::exists(root() / "slots" / slotName('d')));
    // Gives no set at all instead of a partial one. A partial set would make a slot named by the
    // unreadable record look unprotected.
    EXPECT_FALSE(native_state::protectedSlots(root(), std::nullopt));

    // Takes the broken record away, so that the missing boot state is the only reason left for
    // removing nothing.
    fs::remove_all(root() / "attempts");
    fs::remove(root() / "boot-v1.json");
    fs::create_directories(root() / "staging" / "dead.partial");
    collectNativeRuntimeGarbage(root()); // the repair writes a fresh state: nothing is known
    EXPECT_TRUE(fs::exists(root() / "slots" / slotName('d')));
    EXPECT_TRUE(fs::exists(root() / "staging" / "dead.partial"));
}

TEST_F(NativeUpdaterState, ReadsTheNativeReleaseIdentity) {
    // Listed as b then a, so the sorted result below cannot simply be the order of this list. The
    // keys have different lengths because the ids are what is compared here.
    const std::vector<OtaTrustedKey> keys = {{"b", std::vector<std::uint8_t>(32, 1)}, {"a", std::vector<std::uint8_t>(3, 1)}};
    const fs::path dir = dir_.path();
    // A missing identity file is a successful read without a value, not an error.
    EXPECT_FALSE(readNativeReleaseIdentity(dir, keys).value());
    // Rewrites the file on each call from a valid document, with members of `extra` replacing or
    // adding to it, so each expectation changes one thing.
    const auto identity = [&](const nlohmann::json& keysField, const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json document = {{"schemaVersion", 1}, {"platform", ""}, {"releaseCounter", 4},
                                   {"version", "4.0"},   {"trustsKeyIds", keysField}};
        document.merge_patch(extra);
        writeFile(dir / "native-release-identity.json", document.dump());
        return readNativeReleaseIdentity(dir, keys);
    };
    // The outer check is for a read without error, the inner one for an identity being present.
    const auto read = identity({"b", "a"});
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->trustsKeyIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((*read)->releaseCounter, 4u);
    const std::string differs = "Native identity trust root differs from effective trust root.";
    // A repeated id is refused even though the set of names, a and b, is the right one.
    EXPECT_EQ(identity({"a", "a", "b"}).error(), differs);
    EXPECT_EQ(identity({"a"}).error(), differs);
    EXPECT_EQ(identity({"a", 5}).error(), "Invalid native identity trust key.");
    EXPECT_EQ(identity({"a", ""}).error(), "Invalid native identity trust key.");
    // Nine ids get the malformed message and not the one about differing trust roots, so the list
    // is rejected before it is compared with the keys.
    EXPECT_EQ(identity({"1", "2", "3", "4", "5", "6", "7", "8", "9"}).error(), "Malformed native release identity.");
    EXPECT_EQ(identity({"a", "b"}, {{"releaseCounter", 0}}).error(), "Malformed native release identity.");
    EXPECT_EQ(identity({"a", "b"}, {{"schemaVersion", 2}}).error(), "Malformed native release identity.");
    // Puts a valid file back, so that the next refusal is due to the empty key list alone.
    ASSERT_TRUE(identity({"a", "b"}));
    EXPECT_EQ(readNativeReleaseIdentity(dir, {}).error(), differs);
    std::string big = R"({"schemaVersion":1,"platform":"","releaseCounter":4,"version":"4.0","trustsKeyIds":["a","b"]})";
    // Trailing spaces are legal JSON, so size is all that changes: exactly 65536 bytes are
    // accepted and 65537 are refused.
    writeFile(dir / "native-release-identity.json", big + std::string(65536 - big.size(), ' '));
    EXPECT_TRUE(readNativeReleaseIdentity(dir, keys));
    writeFile(dir / "native-release-identity.json", big + std::string(65537 - big.size(), ' '));
    EXPECT_EQ(readNativeReleaseIdentity(dir, keys).error(), "Native identity is too large or unreadable.");
}

TEST_F(NativeUpdaterState, DeliveryRecordNamesTheDelivery) {
    const std::string record = detail::nativeDeliveryRecord("https://cdn.example", "stable", "linux-x86_64");
    EXPECT_EQ(record.size(), 109u);
    // Compares the record with the one the test support builds, so the two must agree byte for
    // byte.
    EXPECT_EQ(record, native_testing::deliveryRecord("https://cdn.example", "stable", "linux-x86_64"));
    // Trailing slashes of the base URL do not change the record, so the same delivery keeps one
    // identity. In the channel a slash counts, as the next check shows.
    EXPECT_EQ(detail::nativeDeliveryRecord("https://cdn.example///", "stable", "linux-x86_64"), record);
    EXPECT_NE(detail::nativeDeliveryRecord("https://cdn.example", "stable/", "linux-x86_64"), record);
    EXPECT_FALSE(validateSignedCode(dir_.path(), "id", macosTeamId(), true, 0));
    EXPECT_EQ(macosTeamId().size(), 10u);
}

} // namespace
} // namespace tovarin::ota_delivery
