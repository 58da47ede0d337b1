// The factory's side of external content over a real store: the refusals of a bind, the folder
// check of its work, and the content source of a starting session.

#include "TestBundles.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include "os/Sha256.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;

std::string sha256Of(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

struct ExternalStore {
    explicit ExternalStore(bool launcherMode = true) {
        bt::TestBundle launcher = bt::TestBundle::make(bt::BundleForm::profile3);
        launcher.manifest["id"] = "launcher";
        launcher.write(scratch.path() / "startup");
        bt::TestBundle plain = bt::TestBundle::make(bt::BundleForm::profile3);
        plain.manifest["id"] = "plain-game";
        plain.write(scratch.path() / "plain-game");
        bt::TestBundle mounted = bt::TestBundle::make(bt::BundleForm::profile3);
        mounted.manifest["id"] = "mounted-game";
        mounted.manifest["externalContent"] = {
            {"mount", "music"},
            {"files", nlohmann::json::array({{{"path", "tracks/one.ogg"}, {"bytes", 9}, {"sha256", sha256Of("track one")}}})}};
        mounted.write(scratch.path() / "mounted-game");
        content.launcherMode = launcherMode;
        content.startup = scratch.path() / "startup";
        if (launcherMode) {
            content.libraries = {{"plain-game", scratch.path() / "plain-game"}, {"mounted-game", scratch.path() / "mounted-game"}};
        }
        GameSessionSupervisorContext context;
        context.playerStateRoot = scratch.path() / "state";
        factory = std::make_unique<NativeSessionFactory>(context, content, bt::testInstallerOptions(scratch.path() / "store"));
    }
    bt::ScratchDirectory scratch;
    StagedPlayerContent content;
    std::unique_ptr<NativeSessionFactory> factory;
};

TEST(ExternalContentBind, RefusalsComeInOrderWithoutAPicker) {
    ExternalStore direct(false);
    struct Case {
        NativeSessionFactory* factory;
        const char* gameId;
        const char* code;
        const char* message;
    };
    ExternalStore catalog;
    const Case cases[] = {
        {direct.factory.get(), "plain-game", "not-available", "This player is not running a game catalog"},
        {catalog.factory.get(), "no-such-game", "unknown-game", "Game is not present in the installed catalog"},
        {catalog.factory.get(), "plain-game", "not-declared", "Game declares no external content folder"},
    };
    for (const Case& c : cases) {
        const ExternalContentBindPreparation prepared = c.factory->prepareExternalContentBind(c.gameId);
        EXPECT_FALSE(prepared.result.bound) << c.gameId;
        EXPECT_EQ(prepared.result.code, c.code) << c.gameId;
        EXPECT_EQ(prepared.result.message, c.message) << c.gameId;
        EXPECT_TRUE(prepared.result.mount.empty());
        EXPECT_FALSE(prepared.pickFolder) << c.gameId;
        EXPECT_FALSE(prepared.planWork) << c.gameId;
    }
}

TEST(ExternalContentBind, DeclaringGameGetsAPickerAndAFolderCheck) {
    ExternalStore catalog;
    const ExternalContentBindPreparation prepared = catalog.factory->prepareExternalContentBind("mounted-game");
    EXPECT_TRUE(prepared.result.code.empty());
    ASSERT_TRUE(prepared.pickFolder);
    ASSERT_TRUE(prepared.planWork);
    EXPECT_TRUE(catalog.factory->isPrepared("mounted-game")); // prepared on the owner thread

    // Without a window there is nothing to show the picker over.
    const auto picked = prepared.pickFolder({});
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error().code, "picker-failed");

    const auto folder = catalog.scratch.path() / "music";
    bt::writeFile(folder / "tracks" / "one.ogg", "track 1!!"); // same size, other bytes
    BindExternalContentWorkPlan plan = prepared.planWork(folder);
    EXPECT_TRUE(plan.immediate.code.empty());
    ASSERT_TRUE(plan.work);
    const BindExternalContentResult mismatch = plan.work({});
    EXPECT_FALSE(mismatch.bound);
    EXPECT_EQ(mismatch.code, "validation-failed");
    EXPECT_FALSE(std::filesystem::exists(catalog.scratch.path() / "state" / "external-content-bindings.json"));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(plan.work(stop.get_token()).code, "cancelled");

    bt::writeFile(folder / "tracks" / "one.ogg", "track one");
    const BindExternalContentResult matched = plan.work({});
    EXPECT_FALSE(matched.bound); // no registry to record it in
    EXPECT_EQ(matched.code, "unsupported");
}

TEST(ExternalContentSource, PlainBundlesAreServedAndUnboundMountsRefused) {
    ExternalStore catalog;
    ASSERT_TRUE(catalog.factory->prepare("plain-game").has_value());
    ASSERT_TRUE(catalog.factory->prepare("mounted-game").has_value());
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(catalog.scratch.path() / "store"));
    auto plainBundle = installer.install(catalog.scratch.path() / "plain-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(plainBundle.has_value());
    auto source = catalog.factory->prepareContentSource(plainBundle->bundle, "plain-game");
    ASSERT_TRUE(source.has_value());
    EXPECT_FALSE((*source)->hasExternalMount());

    auto mountedBundle = installer.install(catalog.scratch.path() / "mounted-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(mountedBundle.has_value());
    auto refused = catalog.factory->prepareContentSource(mountedBundle->bundle, "mounted-game");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 1);
    EXPECT_EQ(refused.error().message, "Game 'mounted-game' requires external content mount 'music'");
    EXPECT_FALSE(catalog.factory->prepareContentSource(nullptr, "gone").has_value());
}

} // namespace
} // namespace tovarin::player_core
