/*
 * Checks two decisions about delivered bundles: which installations are remembered as unusable,
 * and whether a delivered launcher record may be adopted in place of the host's own. The first is
 * stateful, so its test walks one object through refusals and an acceptance in order. The second
 * is a plain function of its arguments and is checked through a table. Both build their records
 * with the same helper.
 */
#include "tovarin/player_core/UnusableOtaInstallations.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovarin::player_core {
namespace {

using bundle_loader::BundleInstallErrorCode;
using ota_delivery::OtaInstalledGame;

// Fills just the three fields that tell installations apart; the launcher cases add the rest
// themselves.
OtaInstalledGame installation(std::string id, std::string identity, std::int64_t at) {
    OtaInstalledGame game;
    game.gameId = std::move(id);
    game.artifactIdentity = std::move(identity);
    game.installedAt = at;
    return game;
}

TEST(UnusableOtaInstallations, RemembersTheRefusedInstallationUntilAcceptedOrReinstalled) {
    UnusableOtaInstallations unusable;
    const OtaInstalledGame first = installation("sky-garden", "aa", 100);
    EXPECT_FALSE(unusable.known(first));
    unusable.refused(first, BundleInstallErrorCode::invalidManifest);
    EXPECT_TRUE(unusable.known(first));
    EXPECT_FALSE(unusable.known(installation("sky-garden", "aa", 101))); // installed again
    EXPECT_FALSE(unusable.known(installation("other", "aa", 100)));
    unusable.refused(first, BundleInstallErrorCode::ioFailure); // says nothing of the content
    EXPECT_FALSE(unusable.known(first));
    unusable.refused(first, BundleInstallErrorCode::digestMismatch);
    // The accepted record has another identity and time than the refused one, so acceptance clears
    // by game id alone.
    unusable.accepted(installation("sky-garden", "bb", 7));
    EXPECT_FALSE(unusable.known(first));

    // The text is the identity, "@" and the signed time; the game id is not part of it.
    EXPECT_EQ(installationOf(installation("g", "aa", -5)), "aa@-5");
    EXPECT_EQ(installationOf(installation("g", "aa", 0)), "aa@0");
}

TEST(DeliveredLauncherToAdopt, OnlyTheFirstRecordOfTheLauncherQualifies) {
    const auto launcher = [](std::uint64_t counter) {
        OtaInstalledGame game = installation("launcher", "delivered", 1);
        game.releaseCounter = counter;
        game.hostEmbeddedIdentity = "host";
        return game;
    };
    struct Case {
        const char* name;
        std::vector<OtaInstalledGame> installed;
        bool adopted;
    };
    // Each variant changes one field of a record whose counter 9 clears the floor of 5, so that
    // field alone explains the refusal.
    OtaInstalledGame bad = launcher(9);
    bad.bad = true;
    OtaInstalledGame noHost = launcher(9);
    noHost.hostEmbeddedIdentity.reset();
    OtaInstalledGame otherHost = launcher(9);
    otherHost.hostEmbeddedIdentity = "older-host";
    OtaInstalledGame rejected = launcher(9);
    rejected.artifactIdentity = "rejected";
    const std::vector<Case> cases = {
        {"above the floor", {installation("g", "x", 0), launcher(6)}, true},
        {"at the floor", {launcher(5)}, false},
        {"bad first, good second", {bad, launcher(9)}, false},
        {"without host identity", {noHost}, false},
        {"for another launcher build", {otherHost}, false},
        {"rejected earlier", {rejected}, false},
        {"absent", {installation("g", "x", 0)}, false},
    };
    const std::unordered_set<std::string> refused = {"rejected"};
    for (const Case& c : cases) {
        // The counter must exceed the floor: 6 is adopted, 5 is not. The refused set is matched
        // against the artifact identity.
        const OtaInstalledGame* chosen = deliveredLauncherToAdopt(c.installed, "launcher", "host", 5, refused);
        EXPECT_EQ(chosen != nullptr, c.adopted) << c.name;
        if (chosen != nullptr) {
            // In the one adopted case the launcher stands second, after an unrelated game. Another
            // adopted case would need the same position for this check to hold.
            EXPECT_EQ(chosen, &c.installed[1]) << c.name; // the record itself, not a copy
        }
    }
}

} // namespace
} // namespace tovarin::player_core
