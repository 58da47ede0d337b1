/*
 * Gives updater tests a running origin and a way to wait for the updater's results. Certificates
 * and keys are made once per suite and shared, while the nginx server, origin directory and state
 * root are new for each test. A test publishes a release and a feed through the origin, builds
 * options around a StatusLog, and waits on that log for the outcome. The log is guarded by a mutex
 * because statuses may arrive on another thread.
 */
#pragma once

// One delivery origin on loopback nginx (TLS with a test CA made at test time), three openssl keys
// (two trusted native keys and one stranger) and a boot state root with an attempt directory.

#include "NativeTestSupport.h"

#include "net/NetPeers.h"
#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"
#include "tovarin/testing/TestPeers.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace tovarin::native_testing {

// Every status the updater publishes, waited for with a generous deadline.
class StatusLog {
public:
    // The returned callback holds a bare pointer to this log, so the log has to outlive whatever
    // may still publish through it.
    std::function<void(const ota_delivery::NativeUpdateStatus&)> sink() {
        return [this](const ota_delivery::NativeUpdateStatus& status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
            changed_.notify_all();
        };
    }
    // The first status after `skip` of a state other than checking and downloading.
    std::optional<ota_delivery::NativeUpdateStatus> settled(std::size_t skip = 0) {
        std::unique_lock lock(mutex_);
        std::optional<ota_delivery::NativeUpdateStatus> found;
        // The predicate is tested before the first wait, so a status that arrived earlier is found
        // at once. After 20 seconds without a match the result is empty.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            // Skip is an index into the full history, which is never trimmed. With checking,
            // downloading and a final state recorded, settled() returns index 2 and settled(3)
            // waits for a later one; size() taken before an action gives the right skip.
            for (std::size_t i = skip; i < statuses_.size(); ++i) {
                const auto state = statuses_[i].state;
                if (state != ota_delivery::NativeUpdateState::checking &&
                    state != ota_delivery::NativeUpdateState::downloading) {
                    // A copy is kept, since a later push_back may move the vector's elements once
                    // the lock is released.
                    found = statuses_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<ota_delivery::NativeUpdateState> states() {
        std::lock_guard lock(mutex_);
        std::vector<ota_delivery::NativeUpdateState> out;
        for (const auto& status : statuses_) out.push_back(status.state);
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return statuses_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ota_delivery::NativeUpdateStatus> statuses_;
};

class NativeUpdaterFixture : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The scratch directory comes first because certificates and keys are written below it,
        // and it is deleted last for the same reason.
        scratch_ = new net_testing::ScratchDir();
        std::filesystem::create_directories(scratch_->path() / "certs");
        std::filesystem::create_directories(scratch_->path() / "keys");
        certs_ = new net_testing::TestCertificates(scratch_->path() / "certs");
        a_ = new OpensslSigner(scratch_->path() / "keys", "native-a");
        b_ = new OpensslSigner(scratch_->path() / "keys", "native-b");
        stranger_ = new OpensslSigner(scratch_->path() / "keys", "stranger");
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete stranger_;
        delete certs_;
        delete scratch_;
    }
    void SetUp() override {
        if (net_testing::runCommand({"nginx", "-v"}).exitCode != 0) TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
        ASSERT_TRUE(certs_->ok()) << certs_->error();
        ASSERT_TRUE(a_->ok() && b_->ok() && stranger_->ok());
        // OpenSSL takes its default CA file from this variable, so clients in this process that
        // load the default paths accept the test CA. It has to be set before they load them.
        setenv("SSL_CERT_FILE", certs_->caCert.c_str(), 1);
        dir_ = std::make_unique<net_testing::ScratchDir>();
        std::filesystem::create_directories(dir_->path() / "origin");
        nginx_ = std::make_unique<net_testing::NginxServer>(dir_->path() / "nginx", dir_->path() / "origin", "", certs_);
        ASSERT_TRUE(nginx_->running()) << nginx_->error();
        // The origin writes into the directory nginx serves and needs the server's URL, because
        // delivery ids are hashed from it; nginx therefore has to be up first.
        origin_ = std::make_unique<NativeOrigin>(dir_->path() / "origin", nginx_->url(""));
        root_ = dir_->path() / "state";
        attempt_ = root_ / "attempts" / "a1";
        std::filesystem::create_directories(attempt_);
        // This record belongs to the attempt and is separate from the file of the same name that
        // writeBootState puts in the state root.
        ota_testing::writeFile(attempt_ / "boot-v1.json",
                               R"({"nonce":"nonce-0001","schemaVersion":1,"slot":"seed","startedAt":1})");
        writeBootState(root_, 1);
    }
    void TearDown() override {
        // The server stops before its directory is removed.
        nginx_.reset();
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the directory may not
        // exist yet. Owner permissions are added back first because a read-only directory would
        // block deletion of its contents; the iterator enters a directory after its entry was
        // handled here.
        if (dir_) {
            std::error_code error;
            for (auto& entry : std::filesystem::recursive_directory_iterator(dir_->path(), error))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        dir_.reset();
    }

    ota_delivery::NativeRuntimeUpdaterOptions options(StatusLog& log) {
        ota_delivery::NativeRuntimeUpdaterOptions o;
        o.cdnBaseUrl = origin_->baseUrl();
        o.channel = "stable";
        o.platform = "linux-x86_64";
        // The stranger key is left out, so a document signed by it alone has no trusted signature.
        // Channel and platform repeat the NativeOrigin defaults, so delivery ids agree.
        o.trustedKeys = trustedKeys({a_, b_});
        o.runningPlatform = "linux-x86_64";
        o.runningReleaseCounter = 1;
        o.runningVersion = "1.0.0";
        o.runningTrustsKeyIds = {"native-a", "native-b"};
        o.stateRoot = root_;
        o.attemptDir = attempt_;
        o.onStatus = log.sink();
        o.retryDelays = {1};
        return o;
    }

    // A release 2 with a library, a nested data file and the entry.
    PublishedRelease publishTwo(const nlohmann::json& extra = nlohmann::json::object(), bool foreign = false) {
        // Counter 2 is one above the running release in options(). The files hold 3000 + 11 + 19 =
        // 3030 bytes, and the 109-byte delivery record brings the total to 3139 unless the release
        // is foreign.
        return origin_->publishRelease(2, "2.0.0",
                                       {{"lib/libgame.so", std::string(3000, 'L'), 0644},
                                        {"data/deep/table.bin", "table-bytes", 0644},
                                        {"entry-v1", "#!/bin/sh\necho two\n", 0755}},
                                       *a_, {"native-a", "native-b"}, foreign, extra);
    }

    static inline net_testing::ScratchDir* scratch_ = nullptr;
    static inline net_testing::TestCertificates* certs_ = nullptr;
    static inline OpensslSigner* a_ = nullptr;
    static inline OpensslSigner* b_ = nullptr;
    static inline OpensslSigner* stranger_ = nullptr;
    std::unique_ptr<net_testing::ScratchDir> dir_;
    std::unique_ptr<net_testing::NginxServer> nginx_;
    std::unique_ptr<NativeOrigin> origin_;
    std::filesystem::path root_;
    std::filesystem::path attempt_;
};

} // namespace tovarin::native_testing
