/*
 * Runs a native runtime updater against a local web server and checks the statuses it reports, the
 * files it leaves under root_ and the restart request it writes under attempt_. A typical test
 * publishes a release and a signed feed, constructs the updater with options that send its
 * statuses to a StatusLog, and waits for a settled status before it looks at the disk.
 * Constructing the updater starts its first cycle, so the feed, boot state, slots and option hooks
 * have to be ready by then. The logs and wait recorders are declared ahead of the updater, because
 * its callbacks write into them until it is destroyed.
 */
#include "NativeUpdaterFixture.h"

#include "NativeSlotState.h"

#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/ota_delivery/BootRecords.h"

#include <sys/stat.h>

namespace tovarin::native_testing {
namespace {

namespace fs = std::filesystem;
using ota_delivery::NativeRuntimeUpdater;
using ota_delivery::NativeUpdateError;
using ota_delivery::NativeUpdateState;
using ota_testing::readFile;

// Malformed JSON makes parse throw, which fails the running test instead of handing back a value
// to compare.
nlohmann::json readJsonFile(const fs::path& path) { return nlohmann::json::parse(readFile(path)); }

// Uses lstat, so a symbolic link is described itself and not its target. A failed call is recorded
// without stopping the test, and the caller then gets a zeroed structure; the test has failed by
// that time even if a later mode check would accept zero.
struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

using NativeUpdater = NativeUpdaterFixture;

// The retry waits the worker announces, waited for with a generous deadline.
class RetryWaits {
public:
    // The returned function holds a pointer to this object, so the object must outlive the updater
    // that calls it. The lock is needed because the delays are appended by the updater while the
    // test reads them.
    std::function<void(std::int64_t)> sink() {
        return [this](std::int64_t delay) {
            std::lock_guard lock(mutex_);
            delays_.push_back(delay);
            changed_.notify_all();
        };
    }
    // Counts delays announced before the call as well, because the predicate is tested before
    // sleeping. False means that 20 seconds passed with fewer than `count` delays.
    bool atLeast(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return delays_.size() >= count; });
    }
    // Returns a copy, cut to what has been recorded: asking for 3 when 2 are there gives 2. Delays
    // that arrive later do not change the copy, so a test can compare an exact prefix while the
    // updater keeps retrying.
    std::vector<std::int64_t> first(std::size_t count) {
        std::lock_guard lock(mutex_);
        return {delays_.begin(), delays_.begin() + static_cast<std::ptrdiff_t>(std::min(count, delays_.size()))};
    }

private:
    // Guards delays_, and is the mutex changed_ waits with.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Milliseconds in the order of announcement; entries are appended and never removed.
    std::vector<std::int64_t> delays_;
};

// The whole road: download, stage, promote, record the pending update, then apply writes the
// restart request with the pending request id. The shared store objects stay read-only.
TEST_F(NativeUpdater, StagesTheNextReleaseAndApplyWritesTheRestartRequest) {
    const PublishedRelease two = publishTwo();
    // The arguments are the feed counter, the minimum release counter, the current entry, the
    // bridge entries and the signing keys. Two trusted signatures are needed, which is why both a_
    // and b_ sign; the refusal table below shows that one is too few.
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    StatusLog log;
    // Held by pointer so that the test can destroy it at a chosen moment below and check that this
    // reports nothing.
    auto updater = std::make_unique<NativeRuntimeUpdater>(options(log));
    const auto settled = log.settled();
    ASSERT_TRUE(settled);
    ASSERT_EQ(settled->state, NativeUpdateState::ready) << settled->detail;
    // The whole sequence is compared, so a repeated or additional status fails here too.
    EXPECT_EQ(log.states(), (std::vector{NativeUpdateState::checking, NativeUpdateState::downloading,
                                          NativeUpdateState::ready}));
    EXPECT_EQ(settled->slot, two.slot);
    EXPECT_EQ(settled->version, "2.0.0");
    EXPECT_EQ(settled->requestId.size(), 32u);

    const fs::path slot = root_ / "slots" / two.slot;
    EXPECT_EQ(readFile(slot / "COMPLETE-v1"), "1");
    EXPECT_EQ(readFile(slot / "manifest-v1.json"), two.manifestText);
    EXPECT_EQ(readFile(slot / "lib/libgame.so"), std::string(3000, 'L'));
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray special bit
    // would show up as a difference.
    EXPECT_EQ(statOf(slot / "entry-v1").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(slot / "data/deep/table.bin").st_mode & 07777, 0644u);
    // Every store object is still sealed: a 0644 file never shares its inode with one.
    for (const auto& object : fs::directory_iterator(root_ / "cas" / "sha256")) {
        // 0222 covers the write bits of owner, group and others.
        EXPECT_EQ(statOf(object.path()).st_mode & 0222, 0u) << object.path();
        // Permissions belong to the inode. If the slot's 0644 file were a hard link to a store
        // object, making it writable would make the object writable as well.
        EXPECT_NE(statOf(object.path()).st_ino, statOf(slot / "data/deep/table.bin").st_ino);
    }
    // The downloads leave no lock files behind in the staging area.
    for (const auto& entry : fs::directory_iterator(root_ / "staging"))
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    // The pending update ties the candidate slot to the request id that the ready status reported.
    const nlohmann::json pending = readJsonFile(root_ / "pending-v1.json");
    EXPECT_EQ(pending["candidate"], two.slot);
    EXPECT_EQ(pending["requestId"], settled->requestId);

    EXPECT_TRUE(updater->apply());
    const nlohmann::json restart = readJsonFile(attempt_ / "restart-v1.json");
    EXPECT_EQ(restart["requestId"], settled->requestId);
    // The restart request names the slot "seed" and not the candidate. The candidate stands in the
    // pending update, and the shared request id connects the two files.
    EXPECT_EQ(restart["slot"], "seed");
    EXPECT_EQ(updater->status().state, NativeUpdateState::applied);
    // Applied is final for this updater: a second apply is refused.
    EXPECT_FALSE(updater->apply());
    // The count is taken before the refresh and compared after destruction, so neither a refresh
    // on an applied updater nor its shutdown may add a status.
    const std::size_t published = log.size();
    updater->refresh();
    updater.reset();
    EXPECT_EQ(log.size(), published);

    // A later run finds the slot complete: no download, a fresh request id in the pending update.
    StatusLog again;
    // Uses the same root as the first run, so the promoted slot is already there and the
    // downloading state has to be absent from the list.
    auto second = std::make_unique<NativeRuntimeUpdater>(options(again));
    const auto reused = again.settled();
    ASSERT_TRUE(reused);
    EXPECT_EQ(again.states(), (std::vector{NativeUpdateState::checking, NativeUpdateState::ready}));
    EXPECT_NE(reused->requestId, settled->requestId);
    // The second run replaces the pending update left by the first, so the file matches the id of
    // the latest ready status.
    EXPECT_EQ(readJsonFile(root_ / "pending-v1.json")["requestId"], reused->requestId);
}

// One row of the refusal table: a setup step and the settled status it must lead to. Not every row
// is a failure, since a release that is merely not eligible ends as up to date.
struct Refusal {
    const char* name;
    // Receives the running fixture, because the rows publish through its origin and keys. It is
    // called after the loop has reset the disk, so what it writes there is what the updater finds.
    std::function<void(NativeUpdater&)> setUp;
    NativeUpdateState state;
    NativeUpdateError error;
    std::string detail = ""; // the reason a failed cycle gives
};

// Each refusal ends the cycle with its error and stages nothing.
TEST_F(NativeUpdater, RefusedFeedsAndReleasesStageNothing) {
    const std::vector<Refusal> cases = {
        {"feed signed only by a stranger",
         [](NativeUpdater& t) { t.origin_->publishFeed(5, 1, t.publishTwo().entry, {}, {t.stranger_}); },
         NativeUpdateState::failed, NativeUpdateError::InvalidFeed, "No trusted native signature verifies."},
        {"feed signed by one trusted key",
         [](NativeUpdater& t) { t.origin_->publishFeed(5, 1, t.publishTwo().entry, {}, {t.a_}); },
         NativeUpdateState::failed, NativeUpdateError::InvalidFeed, "Too few trusted native signatures verify."},
        {"feed signed by one trusted key and a stranger",
         [](NativeUpdater& t) { t.origin_->publishFeed(5, 1, t.publishTwo().entry, {}, {t.stranger_, t.a_}); },
         NativeUpdateState::failed, NativeUpdateError::InvalidFeed, "Too few trusted native signatures verify."},
        {"feed counter below the recorded floor",
         [](NativeUpdater& t) {
             // The floor is stored under base URL, channel and platform joined by bars. It records
             // feed counter 7 and the feed below carries 6, so 6 < 7 is a rollback although both
             // signatures verify.
             ota_testing::writeFile(t.root_ / "runtime-state" / "native-feed.json",
                                    R"({"counters":{")" + t.origin_->baseUrl() +
                                        R"(|stable|linux-x86_64":{"feedCounter":7,"minimumReleaseCounter":1}},"schemaVersion":1})");
             t.origin_->publishFeed(6, 1, t.publishTwo().entry, {}, {t.a_, t.b_});
         },
         NativeUpdateState::failed, NativeUpdateError::Rollback, "Native feed counter rolled back."},
        {"manifest disagreeing with its entry",
         [](NativeUpdater& t) {
             // The feed is properly signed, so the refusal has to come from comparing the
             // manifest's fields with the entry. Its message differs from that of the digest row,
             // which keeps the two checks apart.
             nlohmann::json entry = t.publishTwo({{"providesContract", 14}}).entry;
             t.origin_->publishFeed(5, 1, entry, {}, {t.a_, t.b_});
         },
         NativeUpdateState::failed, NativeUpdateError::Verification,
         "The runtime release manifest does not match its feed entry."},
        {"manifest digest differing from the feed",
         [](NativeUpdater& t) {
             nlohmann::json entry = t.publishTwo().entry;
             // Changes the entry before the feed is signed, so the signatures cover the wrong
             // digest and verify. The published manifest itself is untouched.
             entry["manifestSha256"] = ota_testing::hex('0');
             t.origin_->publishFeed(5, 1, entry, {}, {t.a_, t.b_});
         },
         NativeUpdateState::failed, NativeUpdateError::Verification,
         "The runtime release manifest does not match the digest its feed names."},
        {"release of a foreign delivery",
         [](NativeUpdater& t) { t.origin_->publishFeed(5, 1, t.publishTwo(nlohmann::json::object(), true).entry, {}, {t.a_, t.b_}); },
         NativeUpdateState::upToDate, NativeUpdateError::None},
        {"only release rejected by an earlier boot",
         [](NativeUpdater& t) {
             const PublishedRelease two = t.publishTwo();
             // Replaces the boot state the loop has just written with one that lists this slot as
             // rejected. The slot name comes from the published release, so publishing has to come
             // first.
             writeBootState(t.root_, 1, {two.slot});
             t.origin_->publishFeed(5, 1, two.entry, {}, {t.a_, t.b_});
         },
         NativeUpdateState::failed, NativeUpdateError::Rejected,
         "Every newer runtime release was refused by an earlier start."},
        {"nothing newer than the running release",
         [](NativeUpdater& t) {
             // Counter 1 is not above the running release, so a correctly signed feed and release
             // still leave nothing to do.
             nlohmann::json one = t.origin_->publishRelease(1, "1.0.0", {}, *t.a_, {"native-a", "native-b"}).entry;
             t.origin_->publishFeed(5, 1, one, {}, {t.a_, t.b_});
         },
         NativeUpdateState::upToDate, NativeUpdateError::None},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Removes the recorded feed floor. Without this the rollback row's floor of 7 would stay,
        // and the later feeds with counter 5 would be refused as rollbacks instead of reaching the
        // check their row is about.
        fs::remove_all(root_ / "runtime-state");
        fs::remove_all(root_ / "slots");
        // Starts each row from a boot state without rejected slots. It runs before setUp so that a
        // row can replace it.
        writeBootState(root_, 1);
        refusal.setUp(*this);
        StatusLog log;
        {
            // The inner scope destroys the updater before the disk is inspected and before the
            // next row deletes directories it works in.
            NativeRuntimeUpdater updater(options(log));
            const auto settled = log.settled();
            ASSERT_TRUE(settled);
            EXPECT_EQ(settled->state, refusal.state) << settled->detail;
            EXPECT_EQ(settled->error, refusal.error) << settled->detail;
            // The detail is compared for failed cycles; rows that end up to date leave their
            // expected text at its default.
            if (refusal.state == NativeUpdateState::failed) {
                EXPECT_EQ(settled->detail, refusal.detail);
            }
            // No row leaves a pending update, so there is nothing that apply could hand over.
            EXPECT_FALSE(updater.apply());
        }
        // is_empty throws for a missing path, so this also requires that the slots directory
        // exists again after its removal above.
        EXPECT_TRUE(fs::is_empty(root_ / "slots"));
        EXPECT_FALSE(fs::exists(root_ / "pending-v1.json"));
    }
}

// A runtime that does not trust the signer of the current release follows the newest bridge it
// trusts; the untrusted candidate's manifest is never fetched (it is not even published).
TEST_F(NativeUpdater, FollowsATrustedBridgeAndRaisesTheReleaseFloor) {
    // Its counter 9 is above the bridge's 2, so the bridge can win only because this entry is
    // signed by a key the runtime does not trust.
    nlohmann::json current = {{"releaseCounter", 9},        {"version", "9.0.0"},
                              {"signerKeyId", "stranger"},  {"trustsKeyIds", {"stranger"}},
                              {"providesContract", 13},     {"totalBytes", 1},
                              {"manifest", "native/manifests/linux-x86_64/9.json"},
                              {"manifestSha256", ota_testing::hex('9')}};
    const PublishedRelease two = publishTwo();
    // The minimum release counter is 2 here, and the bridge meets it exactly.
    origin_->publishFeed(5, 2, current, {two.entry}, {a_, b_});
    StatusLog log;
    {
        NativeRuntimeUpdater updater(options(log));
        const auto settled = log.settled();
        ASSERT_TRUE(settled);
        ASSERT_EQ(settled->state, NativeUpdateState::ready) << settled->detail;
        EXPECT_EQ(settled->slot, two.slot);
        EXPECT_EQ(settled->releaseFloor, 2u);
        // Being ready does not lift the block: the running release is still below the floor of 2
        // until a restart switches to the staged one.
        EXPECT_TRUE(updater.floorBlocksGames());
    }
    // The recorded floor blocks games from the first moment of the next run, before any fetch.
    nginx_.reset();
    StatusLog later;
    NativeRuntimeUpdater next(options(later));
    // The server is gone by now, so the floor of 2 can only come from what the first run left on
    // disk.
    EXPECT_TRUE(next.floorBlocksGames());
    EXPECT_EQ(next.status().releaseFloor, 2u);
}

// Network failures retry by themselves after the configured waits; the last wait repeats.
TEST_F(NativeUpdater, NetworkFailuresRetryAfterTheConfiguredWaits) {
    StatusLog log;
    RetryWaits waits;
    auto o = options(log);
    o.retryDelays = {5, 10};
    // The hook has to be in the options before construction, otherwise the first wait could begin
    // unrecorded.
    o.beforeRetryWait = waits.sink();
    NativeRuntimeUpdater updater(o); // no feed published: 404
    ASSERT_TRUE(waits.atLeast(3));
    // The first failure takes 5, the second 10, and the third finds the list used up and stays at
    // 10.
    EXPECT_EQ(waits.first(3), (std::vector<std::int64_t>{5, 10, 10}));
    EXPECT_EQ(updater.status().error, NativeUpdateError::Network);
}

// A slot left without its completeness marker is retired and staged again in the same cycle.
TEST_F(NativeUpdater, AnIncompleteSlotIsRetiredAndStagedAgain) {
    const PublishedRelease two = publishTwo();
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    // Builds the slot directory by hand without COMPLETE-v1, with a library whose content is
    // wrong, so that any reuse of the old files would show in the comparison below.
    fs::create_directories(root_ / "slots" / two.slot / "lib");
    ota_testing::writeFile(root_ / "slots" / two.slot / "lib/libgame.so", "truncated");
    StatusLog log;
    NativeRuntimeUpdater updater(options(log));
    const auto settled = log.settled();
    ASSERT_TRUE(settled);
    ASSERT_EQ(settled->state, NativeUpdateState::ready) << settled->detail;
    EXPECT_EQ(readFile(root_ / "slots" / two.slot / "lib/libgame.so"), std::string(3000, 'L'));
    // The old directory is moved aside under this name while the new one is staged; it must be
    // gone once the update is ready.
    EXPECT_FALSE(fs::exists(root_ / "staging" / (two.slot + ".retired")));
}

// A broken slot that the boot state still names is never retired: the cycle fails and leaves it.
TEST_F(NativeUpdater, ABrokenSlotTheBootStateNamesIsLeftAlone) {
    const PublishedRelease two = publishTwo();
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    fs::create_directories(root_ / "slots" / two.slot);
    ota_testing::writeFile(root_ / "slots" / two.slot / "entry-v1", "truncated");
    // The fourth argument makes the boot state name this slot. That is the one thing that sets
    // this test apart from the previous one, where a broken slot was replaced.
    writeBootState(root_, 1, {}, two.slot);
    StatusLog log;
    NativeRuntimeUpdater updater(options(log));
    const auto settled = log.settled();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->error, NativeUpdateError::Storage) << settled->detail;
    // The broken content is still in place, so the slot was neither replaced nor repaired.
    EXPECT_EQ(readFile(root_ / "slots" / two.slot / "entry-v1"), "truncated");
    EXPECT_FALSE(fs::exists(root_ / "pending-v1.json"));
}

// A pending update removed by another process makes `apply` refuse and start a new cycle, which
// writes a new pending update; a status callback that throws is logged and changes nothing.
TEST_F(NativeUpdater, ApplyWithoutItsPendingUpdateRefusesAndStagesAgain) {
    origin_->publishFeed(5, 1, publishTwo().entry, {}, {a_, b_});
    StatusLog log;
    ota_testing::LogCapture capture;
    auto o = options(log);
    o.onStatus = [sink = log.sink()](const ota_delivery::NativeUpdateStatus& status) {
        // The status is recorded before the throw, so the log stays complete and settled() works
        // although the callback fails each time.
        sink(status);
        throw std::runtime_error("callback broke");
    };
    NativeRuntimeUpdater updater(o);
    const auto first = log.settled();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->state, NativeUpdateState::ready) << first->detail;
    // Asks for at least one message and not an exact number: the test wakes once the status is
    // recorded, which can be before the throw that follows has been logged.
    EXPECT_GE(capture.count("Native updater status callback failed | error=callback broke"), 1u);
    EXPECT_EQ(updater.status().state, NativeUpdateState::ready);

    // Taken before apply, because settled(before) must skip the first ready status. Taken later,
    // it could also skip statuses of the new cycle and wait in vain.
    const std::size_t before = log.size();
    fs::remove(root_ / "pending-v1.json");
    EXPECT_FALSE(updater.apply());
    const auto again = log.settled(before);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, NativeUpdateState::ready);
    EXPECT_NE(again->requestId, first->requestId);
    EXPECT_EQ(readJsonFile(root_ / "pending-v1.json")["requestId"], again->requestId);
    EXPECT_TRUE(updater.apply());
    // The restart request carries the id of the second cycle; the first id went away with the
    // removed pending update.
    EXPECT_EQ(readJsonFile(attempt_ / "restart-v1.json")["requestId"], again->requestId);
}

// A refresh ends a retry wait at once and starts the retry sequence over.
TEST_F(NativeUpdater, RefreshEndsARetryWaitAndRestartsTheSequence) {
    StatusLog log;
    RetryWaits waits;
    auto o = options(log);
    // The long delay comes first on purpose. If the refresh merely continued the sequence, the
    // second delay would be 5; a second 600000 shows that it started over.
    o.retryDelays = {600000, 5};
    o.beforeRetryWait = waits.sink();
    NativeRuntimeUpdater updater(o);
    // Waits until the first delay is announced, so that the refresh meets a retry wait and not the
    // first fetch.
    ASSERT_TRUE(waits.atLeast(1));
    updater.refresh(); // the ten-minute wait ends now
    // Gives up after 20 seconds, far below ten minutes, so a refresh that did not end the wait
    // fails here.
    ASSERT_TRUE(waits.atLeast(2));
    EXPECT_EQ(waits.first(2), (std::vector<std::int64_t>{600000, 600000}));
}

// Staging needs room for the missing objects, the materialised release and a 256 MiB reserve:
// exactly that much proceeds, one byte less stages nothing.
TEST_F(NativeUpdater, StagingNeedsRoomForTheReleaseTwiceAndAReserve) {
    const PublishedRelease two = publishTwo();
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    const std::uint64_t total = two.entry["totalBytes"].get<std::uint64_t>();
    // The total counts once for the objects to download and once for the files built from them in
    // the slot. The reserve is 256 * 1024 * 1024 = 268435456 bytes.
    const std::uint64_t needed = total + total + 268'435'456;
    // The failing amount has to come first: it leaves nothing behind, so the second round still
    // needs the full space. In the other order the slot would already be complete when the short
    // amount is tried.
    for (const std::uint64_t available : {needed - 1, needed}) {
        SCOPED_TRACE(available);
        StatusLog log;
        auto o = options(log);
        // Answers with the fixed number whatever path is asked about, so the real disk has no
        // influence on the result.
        o.freeSpace = [available](const fs::path&) { return std::optional<std::uint64_t>(available); };
        NativeRuntimeUpdater updater(o);
        const auto settled = log.settled();
        ASSERT_TRUE(settled);
        if (available < needed) {
            EXPECT_EQ(settled->error, NativeUpdateError::InsufficientSpace) << settled->detail;
            EXPECT_FALSE(fs::exists(root_ / "slots" / two.slot));
        } else {
            EXPECT_EQ(settled->state, NativeUpdateState::ready) << settled->detail;
        }
    }
}

// Files with the same content share one store object, which is downloaded once.
TEST_F(NativeUpdater, SharedContentIsDownloadedOnce) {
    const fs::path accessLog = dir_->path() / "access.log";
    nginx_.reset();
    // A second server over the same origin directory, this time with an access log; the old one is
    // stopped first.
    nginx_ = std::make_unique<net_testing::NginxServer>(dir_->path() / "nginx-log", dir_->path() / "origin",
                                                        "access_log " + accessLog.string() + ";", certs_);
    ASSERT_TRUE(nginx_->running()) << nginx_->error();
    // Rebuilt with the new server's URL, so that the feed and objects are fetched through the
    // server that writes the log.
    origin_ = std::make_unique<NativeOrigin>(dir_->path() / "origin", nginx_->url(""));
    const std::string shared(2048, 'S');
    // Two paths with the same 2048 bytes have the same digest, and therefore name one object in
    // the store.
    const PublishedRelease two = origin_->publishRelease(
        2, "2.0.0", {{"a/one.bin", shared, 0644}, {"b/two.bin", shared, 0644}}, *a_, {"native-a", "native-b"});
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    StatusLog log;
    {
        NativeRuntimeUpdater updater(options(log));
        const auto settled = log.settled();
        ASSERT_TRUE(settled);
        ASSERT_EQ(settled->state, NativeUpdateState::ready) << settled->detail;
    }
    nginx_.reset(); // flushes the log
    const std::string requests = readFile(accessLog);
    // Objects are addressed by the SHA-256 of their content, so counting this path in the log
    // counts the requests for the shared bytes.
    const std::string object = "/cas/sha256/" + net_testing::sha256Hex(shared);
    std::size_t count = 0;
    for (std::size_t at = requests.find(object); at != std::string::npos; at = requests.find(object, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << requests;
    // The second path still gets its own full content in the slot, although the object was fetched
    // once.
    EXPECT_EQ(readFile(root_ / "slots" / two.slot / "b/two.bin"), shared);
}

// Text fetches: the feed's direct request takes only a 200, the manifest's download any 2xx; both
// give nothing for errors, oversized bodies and a stop.
TEST_F(NativeUpdater, FetchesTextOnlyFromACompleteAnswer) {
    namespace state = ota_delivery::native_state;
    nginx_.reset();
    nginx_ = std::make_unique<net_testing::NginxServer>(
        dir_->path() / "nginx304", dir_->path() / "origin",
        "location = /not-modified { return 304; } location = /accepted { return 202 'accepted'; }", certs_);
    ASSERT_TRUE(nginx_->running()) << nginx_->error();
    ota_testing::writeFile(dir_->path() / "origin" / "feed.json", "feed text");
    // One byte over the limit, the smallest body that has to be refused.
    ota_testing::writeFile(dir_->path() / "origin" / "big.bin", std::string(state::kMaxTextBytes + 1, 'b'));
    // Never stopped, so its tokens leave the fetches running to their natural end.
    const std::stop_source running;
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "downloaded");
        EXPECT_EQ(state::fetchText(nginx_->url("/feed.json"), running.get_token(), direct).value_or("none"), "feed text");
        EXPECT_FALSE(state::fetchText(nginx_->url("/missing.json"), running.get_token(), direct));
        // A 304 is no error status, but it is neither a 200 nor any other 2xx, so both ways refuse
        // it.
        EXPECT_FALSE(state::fetchText(nginx_->url("/not-modified"), running.get_token(), direct));
        EXPECT_FALSE(state::fetchText(nginx_->url("/big.bin"), running.get_token(), direct));
    }
    // A stop ends a request that would otherwise wait for a server that never answers.
    net_testing::SilentListener silent;
    ASSERT_TRUE(silent.ok());
    std::stop_source stopped;
    // Stopped before the fetch begins, so the token is already set when the request starts. A
    // fetch that ignored it would be left waiting for the silent listener.
    stopped.request_stop();
    for (const bool direct : {true, false}) {
        EXPECT_FALSE(state::fetchText("http://127.0.0.1:" + std::to_string(silent.port()) + "/feed.json",
                                      stopped.get_token(), direct));
    }
    // A 202 separates the two ways: the direct request refuses it and the download takes its body.
    EXPECT_FALSE(state::fetchText(nginx_->url("/accepted"), running.get_token(), true));
    EXPECT_EQ(state::fetchText(nginx_->url("/accepted"), running.get_token(), false).value_or("none"), "accepted");
}

// Without the macOS signing hooks every cycle of a macOS runtime fails, and says why only once.
TEST_F(NativeUpdater, AMacRuntimeWithoutSigningHooksNeverUpdates) {
    StatusLog log;
    ota_testing::LogCapture capture;
    auto o = options(log);
    o.platform = "macos-universal";
    NativeRuntimeUpdater updater(o);
    const auto first = log.settled();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error, NativeUpdateError::Verification);
    EXPECT_NE(first->detail.find("macOS native update policy unavailable"), std::string::npos) << first->detail;
    // Remembers the length of the log so that the next wait is for the status of the refreshed
    // cycle and not the first failure again.
    const std::size_t before = log.size();
    updater.refresh();
    ASSERT_TRUE(log.settled(before));
    // Two cycles have failed by now, the first and the refreshed one, yet the explanation was
    // logged exactly once.
    EXPECT_EQ(capture.count("Native macOS updater inactive: compiled Team ID missing; tovarin.native_update_macos=1 missing"),
              1u);
}

} // namespace
} // namespace tovarin::native_testing
