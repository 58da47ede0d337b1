// The delivered-game listing over real installed bundles in a real store, verified by the real
// verification service (its loader wraps the installer so a test can inject transient failures).

#include "TestBundles.h"
#include "tovarin/player_core/OtaCatalogState.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace tovarin::player_core::internal {
namespace {

using bundle_loader::BundleInstallError;
using bundle_loader::BundleInstallErrorCode;
using ota_delivery::OtaInstalledGame;
namespace bt = bundle_loader::testing;

// Drives the game listing through its life cycle against bundles installed in a scratch store.
// refresh() feeds it an installed index, settle() runs the verifications on the test thread, and
// admitVerifiedResults() then takes the outcomes into the listing. A second route skips that wait:
// claimForPreparation() hands out an installation key, and admitPrepared() or preparationFailed()
// reports back on it. The loader given to the service counts its calls per game and can fail on
// demand, which lets tests tell a fresh verification from a remembered one.
class CatalogFixture : public ::testing::Test {
protected:
    CatalogFixture()
        : options_(bt::testInstallerOptions(scratch_.path() / "store")), installer_(options_),
          service_(options_,
                   [this](const OtaInstallationKey& key) -> VerifiedOtaBundles::Outcome {
                       // Counted before the injected failure, so failed attempts are included.
                       ++loads_[key.gameId];
                       if (transient_.contains(key.gameId)) {
                           return os::Unexpected(
                               BundleInstallError{BundleInstallErrorCode::ioFailure, {}, "disk busy"});
                       }
                       // Loads by artifact identity alone. An index entry that pairs one game id
                       // with another game's bundle therefore loads successfully and has to be
                       // caught by the manifest check.
                       return installer_.load(key.artifactIdentity);
                   }),
          state_(service_) {
        for (const char* id : {"alpha", "beta", "gamma", "launcher"}) {
            identity_[id] = install(id, "one");
        }
        // Same game id with different content, which gives a second identity for alpha while the
        // first stays installed.
        identity_["alpha-2"] = install("alpha", "two");
    }

    // The note makes the content, and so the identity, differ between two bundles of one game. It
    // is also part of the source folder name, so "alphaone" and "alphatwo" do not overwrite each
    // other.
    std::string install(const std::string& id, const std::string& note) {
        bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
        bundle.manifest["id"] = id;
        bundle.addAsset("data/note.txt", note, "text/plain", "data");
        const auto dir = scratch_.path() / "src" / (id + note);
        bundle.write(dir);
        auto result = installer_.install(dir, bundle_loader::BundleInstallSource::copy);
        if (!result) {
            // The fatal ASSERT macros return void and cannot be used in a function that returns a
            // string. The failure is recorded and an empty identity returned instead.
            ADD_FAILURE() << result.error().message;
            return {};
        }
        return std::string(result.value().bundle->artifactIdentity());
    }

    static OtaInstalledGame game(std::string id, std::string identity, std::int64_t at) {
        OtaInstalledGame g;
        g.gameId = std::move(id);
        g.artifactIdentity = std::move(identity);
        g.installedAt = at;
        return g;
    }

    // Every refresh names "launcher" as the launcher and "staged-game" as staged content; the
    // listing must leave both out even when the index holds them. Setting unavailable stands for
    // an index that could not be read, which differs from an empty one.
    void refresh(const std::vector<OtaInstalledGame>& games, bool unavailable = false) {
        const std::vector<std::string> staged = {"staged-game"};
        state_.refresh(games, unavailable, "launcher", staged);
    }

    // Settles every listed or retrying installation on this thread, as a worker would.
    void settle(const std::vector<OtaInstalledGame>& games) {
        for (const OtaInstalledGame& g : games) {
            (void)service_.awaitOrVerify({g.gameId, g.artifactIdentity, g.installedAt}, {});
        }
    }

    // Members are built in this order and destroyed in reverse. The loader inside service_ uses
    // installer_, loads_ and transient_ through this, and state_ refers to service_, so those must
    // stay declared ahead of their users.
    bt::ScratchDirectory scratch_;
    bundle_loader::BundleInstallerOptions options_;
    bundle_loader::BundleInstaller installer_;
    std::map<std::string, int> loads_;
    // Game ids whose loads fail with ioFailure for as long as they are in the set.
    std::set<std::string> transient_;
    std::map<std::string, std::string> identity_;
    VerifiedOtaBundles service_;
    OtaCatalogState state_;
};

using Ids = std::vector<std::string>;

TEST_F(CatalogFixture, NewInstallationsAreListedWaitingThenAdmitted) {
    const std::vector<OtaInstalledGame> index = {
        game("gamma", identity_["gamma"], 3), game("launcher", identity_["launcher"], 1),
        game("alpha", identity_["alpha"], 1), game("staged-game", identity_["beta"], 1),
        game("beta", identity_["beta"], 2)};
    refresh(index);
    // The listing keeps index order, here neither alphabetical nor by install time, with the
    // launcher and the staged game taken out.
    EXPECT_EQ(state_.gameIds(), (Ids{"gamma", "alpha", "beta"}));
    for (const char* id : {"gamma", "alpha", "beta"}) {
        EXPECT_TRUE(state_.pending(id)) << id;
        EXPECT_EQ(state_.bundle(id), nullptr);
    }
    EXPECT_FALSE(state_.claimForPreparation("launcher").has_value());
    EXPECT_FALSE(state_.claimForPreparation("staged-game").has_value());
    const auto claim = state_.claimForPreparation("alpha");
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(*claim, (OtaInstallationKey{"alpha", identity_["alpha"], 1}));

    // No verification has finished yet, so there is nothing to admit and the call reports no
    // change.
    EXPECT_FALSE(state_.admitVerifiedResults());
    // Positions 0, 2 and 4 are gamma, alpha and beta, the entries that are listed.
    settle({index[0], index[2], index[4]});
    EXPECT_TRUE(state_.admitVerifiedResults());
    // The outcomes were consumed by the call before, so a repeat reports no change.
    EXPECT_FALSE(state_.admitVerifiedResults());
    for (const char* id : {"gamma", "alpha", "beta"}) {
        EXPECT_FALSE(state_.pending(id)) << id;
        ASSERT_NE(state_.bundle(id), nullptr) << id;
        EXPECT_EQ(state_.bundle(id)->manifest().id, id);
    }
    EXPECT_EQ(state_.gameIds(), (Ids{"gamma", "alpha", "beta"}));
    // count() is used because operator[] would insert the ids it is asked about.
    EXPECT_EQ(loads_.count("launcher") + loads_.count("staged-game"), 0u);

    // Unchanged index: kept without asking the verification service again.
    refresh(index);
    refresh(index);
    EXPECT_EQ(state_.gameIds(), (Ids{"gamma", "alpha", "beta"}));
    EXPECT_EQ(loads_["alpha"], 1);
    EXPECT_NE(state_.bundle("alpha"), nullptr);

    // Changed content drops the admitted bundle at once; uninstalled games disappear.
    refresh({game("alpha", identity_["alpha-2"], 1), game("beta", identity_["beta"], 2)});
    EXPECT_EQ(state_.bundle("alpha"), nullptr);
    // The key now carries another identity, so the earlier verification does not cover it and
    // alpha waits again.
    EXPECT_TRUE(state_.pending("alpha"));
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha", "beta"}));
    EXPECT_EQ(state_.bundle("gamma"), nullptr);
}

TEST_F(CatalogFixture, MismatchedBundleIsRefusedAndNotVerifiedAgainUntilReinstalled) {
    std::ostringstream logged;
    auto previous = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
    // Writes the level, a bar and the message, the form the search below expects.
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));

    // The index names beta's bundle for alpha: the loaded manifest does not match.
    const std::vector<OtaInstalledGame> index = {game("alpha", identity_["beta"], 5)};
    refresh(index);
    settle(index);
    // True although nothing was admitted: alpha leaving the list is a change too.
    EXPECT_TRUE(state_.admitVerifiedResults());
    // The sink writes into the local stream, so it must not stay the default logger after this
    // test returns. The checks since the swap are non-fatal, so a failed one cannot skip this
    // line.
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(state_.gameIds().empty());
    EXPECT_NE(logged.str().find("warning|Skipping unusable over-the-air bundle | game=alpha error=Bundle "
                                "does not match index entry"),
              std::string::npos)
        << logged.str();
    EXPECT_FALSE(state_.claimForPreparation("alpha").has_value());

    refresh(index);
    EXPECT_TRUE(state_.gameIds().empty());
    EXPECT_FALSE(state_.pending("alpha"));
    // The refusal is remembered for this installation: the second refresh neither lists it nor
    // loads it again.
    EXPECT_EQ(loads_["alpha"], 1);

    // A new identity and install time form a new key, which the old refusal does not cover.
    const std::vector<OtaInstalledGame> reinstalled = {game("alpha", identity_["alpha"], 6)};
    refresh(reinstalled);
    EXPECT_TRUE(state_.pending("alpha"));
    settle(reinstalled);
    EXPECT_TRUE(state_.admitVerifiedResults());
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
}

TEST_F(CatalogFixture, TransientFailureRetriesUnlistedUntilTheVerificationPasses) {
    const std::vector<OtaInstalledGame> index = {game("alpha", identity_["alpha"], 1)};
    transient_.insert("alpha");
    refresh(index);
    settle(index);
    // The failed game drops out of the list, and that counts as a change.
    EXPECT_TRUE(state_.admitVerifiedResults());
    EXPECT_TRUE(state_.gameIds().empty());

    refresh(index); // verified again, but not listed while it waits
    EXPECT_TRUE(state_.gameIds().empty());
    EXPECT_FALSE(state_.pending("alpha"));
    // While it waits for the retry, the game is neither listed nor pending, yet it can still be
    // claimed.
    EXPECT_TRUE(state_.claimForPreparation("alpha").has_value());
    transient_.clear();
    settle(index);
    EXPECT_TRUE(state_.admitVerifiedResults());
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
    // One load for the injected failure and one for the retry that passed.
    EXPECT_EQ(loads_["alpha"], 2);
}

TEST_F(CatalogFixture, UnreadableIndexKeepsAdmittedGamesAndDropsWaitingOnes) {
    const std::vector<OtaInstalledGame> first = {game("alpha", identity_["alpha"], 1)};
    refresh(first);
    settle(first);
    ASSERT_TRUE(state_.admitVerifiedResults());
    refresh({game("alpha", identity_["alpha"], 1), game("beta", identity_["beta"], 2)});
    ASSERT_TRUE(state_.pending("beta"));

    // The empty list is not read as everything having been uninstalled. Alpha, already admitted,
    // stays; beta, still waiting, is dropped and can no longer be claimed.
    refresh({}, true);
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
    EXPECT_NE(state_.bundle("alpha"), nullptr);
    EXPECT_FALSE(state_.pending("beta"));
    EXPECT_FALSE(state_.claimForPreparation("beta").has_value());
    const auto claim = state_.claimForPreparation("alpha");
    ASSERT_TRUE(claim.has_value());
    // The install time comes from the last readable index, since this refresh supplied no entries.
    EXPECT_EQ(claim->installedAt, 1);
}

TEST_F(CatalogFixture, PreparedBundlesAreAdmittedOnlyForTheClaimedListedInstallation) {
    const std::vector<OtaInstalledGame> index = {game("alpha", identity_["alpha"], 1),
                                                 game("beta", identity_["beta"], 2)};
    refresh(index);
    // Loaded straight from the installer, past the verification service, as a preparation step
    // would hold them.
    auto alphaBundle = installer_.load(identity_["alpha"]).value();
    auto betaBundle = installer_.load(identity_["beta"]).value();

    // A claimed installation still listed: admitted without waiting for the background result.
    ASSERT_TRUE(state_.claimForPreparation("alpha").has_value());
    EXPECT_EQ(state_.admitPrepared("alpha", alphaBundle), OtaAdmission::Admitted);
    EXPECT_FALSE(state_.pending("alpha"));
    EXPECT_EQ(state_.bundle("alpha"), alphaBundle);

    // The installation changed after the claim: stale, nothing changes.
    ASSERT_TRUE(state_.claimForPreparation("beta").has_value());
    // Beta keeps its identity and only its install time moves from 2 to 3. That is enough to make
    // the claimed key outdated.
    refresh({game("alpha", identity_["alpha"], 1), game("beta", identity_["beta"], 3)});
    EXPECT_EQ(state_.admitPrepared("beta", betaBundle), OtaAdmission::Stale);
    EXPECT_TRUE(state_.pending("beta"));
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha", "beta"}));

    // A bundle of another game for a claimed, listed installation: refused and unlisted.
    ASSERT_TRUE(state_.claimForPreparation("beta").has_value());
    // The bundle's manifest says alpha while the claim is for beta.
    EXPECT_EQ(state_.admitPrepared("beta", alphaBundle), OtaAdmission::Refused);
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
    EXPECT_FALSE(state_.claimForPreparation("beta").has_value());
    // An id that was never listed or claimed, with no bundle, is refused rather than reported as
    // stale.
    EXPECT_EQ(state_.admitPrepared("gone", nullptr), OtaAdmission::Refused);
}

TEST_F(CatalogFixture, PreparationFailuresRemoveOnlyWhatTheyProve) {
    const std::vector<OtaInstalledGame> index = {game("alpha", identity_["alpha"], 1),
                                                 game("beta", identity_["beta"], 2)};
    refresh(index);
    const auto alpha = state_.claimForPreparation("alpha");
    ASSERT_TRUE(alpha.has_value());
    // A read error proves nothing about the content, so the call returns true and alpha stays
    // listed.
    EXPECT_TRUE(state_.preparationFailed(*alpha, BundleInstallErrorCode::ioFailure));
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha", "beta"}));

    // A digest mismatch would normally remove the game, but install time 99 does not match the
    // listed 2, so the report concerns another installation and is ignored.
    EXPECT_TRUE(
        state_.preparationFailed({"beta", identity_["beta"], 99}, BundleInstallErrorCode::digestMismatch));
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha", "beta"})); // not the listed installation

    const auto beta = state_.claimForPreparation("beta");
    ASSERT_TRUE(beta.has_value());
    // False tells the caller that the game was removed: the key matches the listed installation
    // and the error condemns its content.
    EXPECT_FALSE(state_.preparationFailed(*beta, BundleInstallErrorCode::digestMismatch));
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
    EXPECT_FALSE(state_.claimForPreparation("beta").has_value());
    refresh(index); // refused for the run
    EXPECT_EQ(state_.gameIds(), (Ids{"alpha"}));
}

} // namespace
} // namespace tovarin::player_core::internal
