// The factory's side of external content over a real store: the refusals of a bind, the folder
// check of its work, and the content source of a starting session.

#include "TestBundles.h"
#include "os/Sha256.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;

// Hashes the characters without the terminating null, so the digest equals that of a file holding
// exactly this text.
std::string externalDigestOf(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// Writes a launcher and two games into a scratch directory and builds a real factory over them. Of
// the games, mounted-game declares external content and plain-game does not. With launcherMode
// false the bundles are still written, but no library is registered, so the factory has no game
// catalogue to look in.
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
        // The declaration lists one file with its size and digest. The text "track one" is 9 bytes
        // long, so a test that changes it must keep "bytes" in step as well as the hash.
        mounted.manifest["externalContent"] = {
            {"mount", "music"},
            {"files", nlohmann::json::array(
                          {{{"path", "tracks/one.ogg"}, {"bytes", 9}, {"sha256", externalDigestOf("track one")}}})}};
        mounted.write(scratch.path() / "mounted-game");
        content.launcherMode = launcherMode;
        content.startup = scratch.path() / "startup";
        if (launcherMode) {
            content.libraries = {{"plain-game", scratch.path() / "plain-game"},
                                 {"mounted-game", scratch.path() / "mounted-game"},
                                 {"misfiled-game", scratch.path() / "plain-game"}}; // holds another game
        }
        GameSessionSupervisorContext context;
        // State lives under the scratch directory, so bindings and installed indexes written by
        // one test do not reach the next.
        context.playerStateRoot = scratch.path() / "state";
        factory = std::make_unique<NativeSessionFactory>(context, content,
                                                         bt::testInstallerOptions(scratch.path() / "store"));
    }
    // Declared first and therefore destroyed last: the factory is gone before the directory it
    // works in is removed.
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
    // The rows follow the order of the checks. The first asks a factory without a catalogue for
    // plain-game and expects the mode to be refused, not the id. The last uses an id whose
    // directory holds the manifest of plain-game, so it passes the catalogue lookup and fails when
    // the bundle is opened.
    const Case cases[] = {
        {direct.factory.get(), "plain-game", "not-available", "This player is not running a game catalog"},
        {catalog.factory.get(), "no-such-game", "unknown-game",
         "Game is not present in the installed catalog"},
        {catalog.factory.get(), "plain-game", "not-declared", "Game declares no external content folder"},
        {catalog.factory.get(), "misfiled-game", "bundle-unavailable", nullptr},
    };
    for (const Case& c : cases) {
        const ExternalContentBindPreparation prepared = c.factory->prepareExternalContentBind(c.gameId);
        EXPECT_FALSE(prepared.result.bound) << c.gameId;
        EXPECT_EQ(prepared.result.code, c.code) << c.gameId;
        // A null message in the table means the wording is left open; the refusal must still carry
        // some text.
        if (c.message != nullptr) {
            EXPECT_EQ(prepared.result.message, c.message) << c.gameId;
        } else {
            EXPECT_FALSE(prepared.result.message.empty());
        }
        EXPECT_TRUE(prepared.result.mount.empty());
        // Both callbacks are empty after a refusal, so a caller has to test them before it calls
        // either one.
        EXPECT_FALSE(prepared.pickFolder) << c.gameId;
        EXPECT_FALSE(prepared.planWork) << c.gameId;
    }
}

// Follows one bind through its steps: prepare, pick a folder, plan the check, run the work,
// refresh the catalogue, and finally open a content source. The same plan is run three times, with
// wrong bytes, with a stop request and with the right bytes.
TEST(ExternalContentBind, DeclaringGameGetsAPickerAndAFolderCheck) {
    ExternalStore catalog;
    const ExternalContentBindPreparation prepared =
        catalog.factory->prepareExternalContentBind("mounted-game");
    EXPECT_TRUE(prepared.result.code.empty());
    ASSERT_TRUE(prepared.pickFolder);
    ASSERT_TRUE(prepared.planWork);
    // No prepare call was made before this; preparing the bind has prepared the game as well.
    EXPECT_TRUE(catalog.factory->isPrepared("mounted-game")); // prepared on the owner thread
    // Looks the entry up again on each call, so checks made after a refresh see the new state. It
    // throws when the game is missing because it returns a reference and has nothing to refer to.
    const auto listed = [&catalog]() -> const InstalledGame& {
        for (const InstalledGame& game : catalog.factory->catalog().installedGames) {
            if (game.id == "mounted-game") {
                return game;
            }
        }
        throw std::runtime_error("mounted-game is not listed");
    };
    EXPECT_EQ(listed().contentState, ContentState::needsContent);
    EXPECT_EQ(listed().contentReason, "External content mount 'music' must be bound before this game can start.");
    // The middle of the command holds a path that depends on the scratch directory, so just the
    // fixed start and end are compared.
    EXPECT_TRUE(listed().contentCommand.starts_with("./game_player_run --game-bundle=\"")) << listed().contentCommand;
    EXPECT_TRUE(listed().contentCommand.ends_with("\" bind-content mounted-game music=<absolute-path>"))
        << listed().contentCommand;

    // Without a window there is nothing to show the picker over.
    const auto picked = prepared.pickFolder({});
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error().code, "picker-failed");

    const auto folder = catalog.scratch.path() / "music";
    bt::writeFile(folder / "tracks" / "one.ogg", "track 1!!"); // same size, other bytes
    BindExternalContentWorkPlan plan = prepared.planWork(folder);
    // An empty code means that planning refused nothing. The contents of the folder are judged
    // later, when the work runs.
    EXPECT_TRUE(plan.immediate.code.empty());
    ASSERT_TRUE(plan.work);
    const BindExternalContentResult mismatch = plan.work({});
    EXPECT_FALSE(mismatch.bound);
    EXPECT_EQ(mismatch.code, "validation-failed");
    // A failed check must not leave a registry behind, or the next start could find a binding that
    // was refused.
    EXPECT_FALSE(
        std::filesystem::exists(catalog.scratch.path() / "state" / "external-content-bindings.json"));

    std::stop_source stop;
    stop.request_stop();
    // The folder still holds the wrong bytes here, so "cancelled" instead of "validation-failed"
    // shows that the stop request takes precedence over the mismatch.
    EXPECT_EQ(plan.work(stop.get_token()).code, "cancelled");

    bt::writeFile(folder / "tracks" / "one.ogg", "track one");
    // The plan made before the file was corrected now succeeds, so the work reads the folder when
    // it runs and keeps no earlier verdict.
    const BindExternalContentResult matched = plan.work({});
    EXPECT_TRUE(matched.bound) << matched.code << " " << matched.message;
    EXPECT_EQ(matched.mount, "music");
    EXPECT_EQ(matched.path, folder.string());
    EXPECT_TRUE(std::filesystem::exists(catalog.scratch.path() / "state" / "external-content-bindings.json"));
    // The work has saved the binding to disk; this call brings it into the catalogue entry. Once
    // the entry is ready, its reason and its suggested command are both empty.
    catalog.factory->refreshContentBindings();
    EXPECT_EQ(listed().contentState, ContentState::ready);
    EXPECT_TRUE(listed().contentReason.empty());
    EXPECT_TRUE(listed().contentCommand.empty());

    // The session of the game now mounts the saved folder.
    const auto bundle =
        bundle_loader::BundleInstaller(bt::testInstallerOptions(catalog.scratch.path() / "store"))
            .install(catalog.scratch.path() / "mounted-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(bundle.has_value());
    const auto source = catalog.factory->prepareContentSource(bundle->bundle, "mounted-game");
    ASSERT_TRUE(source.has_value()) << source.error().message;
    EXPECT_TRUE((*source)->hasExternalMount());
}

TEST(ExternalContentSource, PlainBundlesAreServedAndUnboundMountsRefused) {
    ExternalStore catalog;
    // Both games prepare without trouble although mounted-game has no binding yet. The missing
    // mount is refused later, when a content source is asked for.
    ASSERT_TRUE(catalog.factory->prepare("plain-game").has_value());
    ASSERT_TRUE(catalog.factory->prepare("mounted-game").has_value());
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(catalog.scratch.path() / "store"));
    auto plainBundle =
        installer.install(catalog.scratch.path() / "plain-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(plainBundle.has_value());
    auto source = catalog.factory->prepareContentSource(plainBundle->bundle, "plain-game");
    ASSERT_TRUE(source.has_value());
    EXPECT_FALSE((*source)->hasExternalMount());

    auto mountedBundle =
        installer.install(catalog.scratch.path() / "mounted-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(mountedBundle.has_value());
    auto refused = catalog.factory->prepareContentSource(mountedBundle->bundle, "mounted-game");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 1);
    // Searching backwards from position 0 can match at the very start alone, so a result of 0
    // means "starts with". The command after "Run: " contains a scratch path and is left out of
    // the comparison.
    EXPECT_EQ(refused.error().message.rfind(
                  "Game 'mounted-game' requires external content mount 'music'. Run: ", 0),
              0u)
        << refused.error().message;
    // A null bundle must come back as an error value, not as a crash.
    EXPECT_FALSE(catalog.factory->prepareContentSource(nullptr, "gone").has_value());

    // Session creation stops there, before any session exists.
    SessionStartRequest request;
    request.kind = SessionKind::Game;
    request.gameId = "mounted-game";
    auto created = catalog.factory->create(std::move(request));
    ASSERT_FALSE(created.has_value());
    // Equal messages show that create passes on the refusal of the content source without
    // rewording it.
    EXPECT_EQ(created.error().message, refused.error().message);

    // A registry entry made for an older declaration is stale: ignored, so the binding is missing.
    const std::string digest(64, '0');
    bt::writeFile(
        catalog.scratch.path() / "state" / "external-content-bindings.json",
        R"({"schemaVersion":1,"bindings":{"mounted-game":{"music":{"path":"/tmp","declarationSha256":")" +
            digest + R"("}}}})");
    auto stale = catalog.factory->prepareContentSource(mountedBundle->bundle, "mounted-game");
    ASSERT_FALSE(stale.has_value());
    EXPECT_NE(stale.error().message.find("requires external content mount 'music'"), std::string::npos);
}

// The count variable gives the number of entries, which are numbered from 0. Entry 0 names a mount
// that its game does not declare, and entry 1 binds a mount to a game that declares none, so the
// two refusals can be told apart by their messages.
TEST(ExternalContentSource, PerRunBindingsAreCheckedAgainstTheDeclaration) {
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "2", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_0", "mounted-game", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_0", "voices", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_0", "/srv/voices", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_1", "plain-game", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_1", "music", 1);
    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_1", "/srv/music", 1);
    // Must come after the variables are set, because the factory reads them while it is being
    // constructed; the throw expected further down depends on the same fact.
    ExternalStore catalog;
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(catalog.scratch.path() / "store"));
    auto mounted =
        installer.install(catalog.scratch.path() / "mounted-game", bundle_loader::BundleInstallSource::copy);
    auto plain =
        installer.install(catalog.scratch.path() / "plain-game", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(mounted.has_value() && plain.has_value());
    auto mismatch = catalog.factory->prepareContentSource(mounted->bundle, "mounted-game");
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message, "Per-run external content binding names mount 'voices', but game "
                                        "'mounted-game' declares mount 'music'");
    auto undeclared = catalog.factory->prepareContentSource(plain->bundle, "plain-game");
    ASSERT_FALSE(undeclared.has_value());
    EXPECT_EQ(undeclared.error().message,
              "Game declares no external content, but a mount was bound for it: music");

    ::setenv("TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "3", 1); // entry 2 is missing
    // A count of 3 asks for entries 0, 1 and 2, and nothing was set for 2. The exception leaves
    // the constructor, so no half-built store remains.
    EXPECT_THROW({ ExternalStore broken; }, std::runtime_error);
    // The start-up's own factory fails too, with the reason, instead of opening without content.
    GameSessionSupervisorContext context;
    context.runtimeRoot = catalog.scratch.path() / "no-runtime";
    context.playerStateRoot = catalog.scratch.path() / "state";
    std::string failure;
    try {
        (void)makeStagedSessionFactory(context, true);
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    // The text would still be empty if makeStagedSessionFactory had returned normally, so this
    // comparison also checks that it threw.
    EXPECT_EQ(failure, "Invalid external content mount: External content mount 2 is incomplete");
    // The environment belongs to the whole process. Left in place, the count of 3 would make the
    // constructor of each later ExternalStore throw.
    for (const char* name : {"TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_0",
                             "TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_0", "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_0",
                             "TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_1", "TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_1",
                             "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_1"})
        ::unsetenv(name);
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

// A delivered game is listed as soon as the installed index names it, but nothing starts or binds
// it before its installation has been verified; an installation that fails is dropped.
TEST(DeliveredGames, AreNotStartableWhileTheyAreChecked) {
    ExternalStore catalog;
    NativeSessionFactory& factory = *catalog.factory;
    bt::TestBundle delivered = bt::TestBundle::make(bt::BundleForm::profile3);
    delivered.manifest["id"] = "delivered-game";
    delivered.manifest["externalContent"] = {
        {"mount", "music"},
        {"files", nlohmann::json::array({{{"path", "a.ogg"}, {"bytes", 1}, {"sha256", externalDigestOf("a")}}})}};
    delivered.write(catalog.scratch.path() / "delivered");
    // Uses the same store directory as the factory, so the delivered artifact is already there
    // when the factory's service looks for it.
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(catalog.scratch.path() / "store"));
    auto installed = installer.install(catalog.scratch.path() / "delivered", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;

    ota_delivery::OtaInstalledGame good;
    good.gameId = "delivered-game";
    good.artifactIdentity = std::string(installed->bundle->artifactIdentity());
    good.installedAt = 7;
    ota_delivery::OtaInstalledGame missing = good;
    missing.gameId = "vanished-game";
    missing.artifactIdentity = std::string(64, '0'); // the index names content the store lacks
    const std::vector<ota_delivery::OtaInstalledGame> index{good, missing};
    factory.refreshOtaCatalog(index, false);

    // Held as a reference into the factory's catalogue. The check after admission reads the same
    // variable and expects a shorter list, so copying it here would break that check.
    const auto& ids = factory.catalog().installedGameIds;
    EXPECT_EQ(ids, (std::vector<std::string>{"plain-game", "mounted-game", "misfiled-game", "delivered-game",
                                             "vanished-game"}));
    // The good and the missing installation must look alike at this point, since neither has a
    // verdict yet. "verifying" tells the caller to try again, unlike "unknown-game", which is
    // final.
    for (const char* id : {"delivered-game", "vanished-game"}) {
        EXPECT_TRUE(factory.otaVerificationPending(id)) << id;
        EXPECT_FALSE(factory.isPrepared(id)) << id;
        const ExternalContentBindPreparation prepared = factory.prepareExternalContentBind(id);
        EXPECT_EQ(prepared.result.code, "verifying") << id;
        EXPECT_EQ(prepared.result.message, "This game is still being checked. Try again in a moment.");
        EXPECT_FALSE(prepared.pickFolder);
    }

    // Settled on this thread, as a verification worker would; the owner thread then takes them.
    auto& service = *factory.verifiedOtaBundles();
    // The return values can be dropped because the service keeps the results. The catalogue takes
    // them up in admitVerifiedOtaResults, which has to follow on the owner thread.
    for (const auto& game : index) {
        (void)service.awaitOrVerify({game.gameId, game.artifactIdentity, game.installedAt}, {});
    }
    factory.admitVerifiedOtaResults();
    EXPECT_EQ(ids, (std::vector<std::string>{"plain-game", "mounted-game", "misfiled-game", "delivered-game"}));
    EXPECT_TRUE(factory.isPrepared("delivered-game"));
    EXPECT_FALSE(factory.isPrepared("vanished-game"));
    EXPECT_TRUE(factory.prepareExternalContentBind("delivered-game").pickFolder);
    // The same id answered "verifying" before admission. Now that it has been dropped, it is
    // treated like an id that was never listed.
    EXPECT_EQ(factory.prepareExternalContentBind("vanished-game").result.code, "unknown-game");

    // The preparation worker hands out the verified bundle, which the owner thread admits.
    auto prepared = factory.installOffOwnerThread("delivered-game", {});
    ASSERT_TRUE(prepared) << prepared.error().message;
    // The bundle handed out must carry the identity named by the index record, which ties the
    // prepared content to the installation that was verified.
    EXPECT_EQ((*prepared)->artifactIdentity(), good.artifactIdentity);
    EXPECT_EQ(factory.admitPrepared("delivered-game", *prepared), PreparationAdmission::stands);
    EXPECT_EQ(factory.installOffOwnerThread("vanished-game", {}).error().code, 0);
}

TEST(DeliveredGames, TheComposedLauncherIdentityNamesTheStagedLauncher) {
    ExternalStore catalog;
    const auto identity = catalog.factory->launcherIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->bundleId, "launcher");
    // A SHA-256 digest has 32 bytes, which makes 64 hex characters.
    EXPECT_EQ(identity->artifactIdentity.size(), 64u);
    EXPECT_EQ(identity->releaseCounter, catalog.factory->stagedLauncherReleaseCounter());
    // This store has the same launcher on disk, yet no identity is expected, so the answer depends
    // on the launcher mode and not on the files. The verification service exists in both modes.
    ExternalStore direct(false);
    EXPECT_FALSE(direct.factory->launcherIdentity());
    EXPECT_TRUE(direct.factory->verifiedOtaBundles());
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

// The log lines written while it lives.
class CapturedLog {
public:
    // The previous logger is saved in the initialiser list, before the body replaces it. The ring
    // holds the last 256 messages, so a longer run would push out early lines and lower the
    // counts. A new spdlog logger starts at info level, which leaves debug lines out.
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), previous_(spdlog::default_logger()) {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("captured", sink_));
    }
    // Restoring the saved logger lets captures nest, provided they end in reverse order; the inner
    // one further down relies on this.
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    // Formatted lines carry a time and a level in front, so this looks for a fragment and not for
    // equality. A line that contains the fragment twice still counts once.
    std::size_t count(std::string_view fragment) const {
        std::size_t n = 0;
        for (const std::string& line : sink_->last_formatted()) n += line.find(fragment) != std::string::npos;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The release counter of 1 is what the rebuilt index is later expected to keep as the floor. The
// install time of 7 is the value the test also passes when it asks for verification.
ota_delivery::OtaInstalledGame indexRecord(std::string id, std::string artifact) {
    ota_delivery::OtaInstalledGame game;
    game.gameId = std::move(id);
    game.artifactIdentity = std::move(artifact);
    game.version = "1.0.0";
    game.releaseCounter = 1;
    game.totalBytes = 10;
    game.installedAt = 7;
    return game;
}

// The factory reads the installed index from the state root: what it lists is offered once
// verified, an installation that cannot be used is reported and never offered, and an index that
// cannot be read is reported without dropping or rewriting anything.
TEST(DeliveredGames, TheInstalledIndexFeedsTheCatalogue) {
    // Comes before the store because the factory already logs during construction, and the last
    // check of this test counts that line.
    CapturedLog log;
    ExternalStore catalog;
    NativeSessionFactory& factory = *catalog.factory;
    const std::vector<std::string> staged{"plain-game", "mounted-game", "misfiled-game"};
    EXPECT_EQ(factory.catalog().installedGameIds, staged) << "no index yet";

    bt::TestBundle delivered = bt::TestBundle::make(bt::BundleForm::profile3);
    delivered.manifest["id"] = "delivered-game";
    delivered.write(catalog.scratch.path() / "delivered");
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(catalog.scratch.path() / "store"));
    auto installed = installer.install(catalog.scratch.path() / "delivered", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;
    const std::string artifact(installed->bundle->artifactIdentity());

    const std::filesystem::path indexFile = catalog.scratch.path() / "state" / "ota" / "installed.json";
    std::filesystem::create_directories(indexFile.parent_path());
    const auto writeIndex = [&](const std::string& text) { std::ofstream(indexFile, std::ios::binary) << text; };
    // Written by the index's own writer, as delivery leaves it.
    ota_delivery::OtaInstalledIndex index;
    // One record is good. One names an identity the store lacks, one points at an artifact whose
    // manifest names another game, and the last two reuse the ids of a staged game and of the
    // launcher.
    for (auto game : {indexRecord("delivered-game", artifact), indexRecord("vanished-game", std::string(64, '0')),
                      indexRecord("impostor-game", artifact), indexRecord("plain-game", artifact),
                      indexRecord("launcher", artifact)}) {
        index.recordInstall(std::move(game));
    }
    ASSERT_TRUE(index.save(indexFile));
    factory.refreshInstalledCatalog();
    const auto& ids = factory.catalog().installedGameIds;
    // Delivered games come after the staged ones in id order: the records were added as delivered,
    // vanished, impostor, but impostor-game is expected before vanished-game.
    const std::vector<std::string> listed{"plain-game",     "mounted-game",  "misfiled-game",
                                          "delivered-game", "impostor-game", "vanished-game"};
    EXPECT_EQ(ids, listed) << "listed while checked; neither a staged id nor the launcher twice";
    EXPECT_FALSE(factory.isPrepared("delivered-game"));

    auto& service = *factory.verifiedOtaBundles();
    // Wrapping one side in std::string makes this a comparison of text; two plain character
    // pointers would be compared by address.
    for (const char* id : {"delivered-game", "vanished-game", "impostor-game"}) {
        (void)service.awaitOrVerify({id, id == std::string("vanished-game") ? std::string(64, '0') : artifact, 7}, {});
    }
    factory.admitVerifiedOtaResults();
    std::vector<std::string> offered = staged;
    offered.push_back("delivered-game");
    EXPECT_EQ(ids, offered);
    EXPECT_TRUE(factory.isPrepared("delivered-game"));
    // The text stops after "error=", so the reason for the missing artifact stays open, while the
    // next check fixes the full reason for the impostor. One line for each shows that a refusal is
    // reported once.
    EXPECT_EQ(log.count("Skipping unusable over-the-air bundle | game=vanished-game error="), 1u);
    EXPECT_EQ(log.count("Skipping unusable over-the-air bundle | game=impostor-game error=Bundle does not match index "
                        "entry"),
              1u);
    // Read again, the refused installations are neither verified again nor offered.
    factory.refreshInstalledCatalog();
    EXPECT_EQ(ids, offered);
    EXPECT_FALSE(factory.otaVerificationPending("vanished-game"));
    EXPECT_FALSE(factory.isPrepared("impostor-game"));

    // Without the floor record nothing proves a damaged index's floors: it stays as it was.
    ASSERT_TRUE(std::filesystem::remove(ota_delivery::otaRollbackFloorsPath(indexFile)));
    struct Unreadable {
        const char* text;
        const char* action;
    };
    // The first text is cut off and does not parse; the second is valid JSON with a schema version
    // that is not accepted. They call for different actions, so each expected line is counted once
    // although both rounds share one log.
    for (const Unreadable& c : {Unreadable{"{\"schemaVersion\": 1, \"games\": [", "repair the installed index explicitly"},
                                Unreadable{"{\"schemaVersion\": 9, \"games\": []}", "update the player"}}) {
        writeIndex(c.text);
        factory.refreshInstalledCatalog();
        EXPECT_EQ(log.count(std::string("Over-the-air rollback state is unavailable; keeping the current catalog | "
                                        "action=") +
                            c.action),
                  1u)
            << c.text;
        EXPECT_EQ(ids, offered) << "what was offered stays: " << c.text;
        EXPECT_TRUE(factory.isPrepared("delivered-game"));
        std::ifstream in(indexFile, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "the file is left as it was";
    }

    // With the floor record, a damaged index is rebuilt from the games that still read.
    ASSERT_TRUE(index.save(indexFile));
    nlohmann::json damaged = nlohmann::json::parse(index.serialize());
    // Makes sure that the record about to be spoiled is the one whose loss is checked below.
    ASSERT_EQ(damaged["games"][0]["gameId"], "delivered-game");
    // The document still parses and just this one identity is unusable, so the other records can
    // be read one by one.
    damaged["games"][0]["artifactIdentity"] = "not an identity";
    writeIndex(damaged.dump());
    factory.refreshInstalledCatalog();
    EXPECT_EQ(log.count("Over-the-air index rebuilt from its readable games and floor record"), 1u);
    std::filesystem::path aside = indexFile;
    // The += operator appends to the name itself and gives "installed.json.damaged", whereas /=
    // would add a path component.
    aside += ".damaged";
    EXPECT_TRUE(std::filesystem::exists(aside));
    const auto rebuilt = ota_delivery::loadOtaInstalledIndex(indexFile);
    // There are two layers to test: the outer one says that loading succeeded, the inner one that
    // an index was present.
    ASSERT_TRUE(rebuilt && rebuilt->has_value());
    EXPECT_EQ((*rebuilt)->find("delivered-game"), nullptr);
    EXPECT_NE((*rebuilt)->find("impostor-game"), nullptr);
    // The game's record is gone, but the counter of 1 survives, so a later install is still
    // measured against the release accepted before.
    EXPECT_EQ((*rebuilt)->acceptedReleaseCounter("delivered-game"), std::optional<std::uint64_t>(1))
        << "its floor stays";

    // A player starting over a damaged index offers no delivered game and keeps the file.
    {
        // Lines from this block go to the inner capture, so they do not add to the counts of the
        // outer log.
        CapturedLog fresh;
        ExternalStore restarted;
        std::filesystem::create_directories(restarted.scratch.path() / "state" / "ota");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the new factory reads it.
        std::ofstream(restarted.scratch.path() / "state" / "ota" / "installed.json") << "not json";
        // Destroys the first factory before the second is built. With a plain assignment, both
        // would exist for a moment over the same state and store.
        restarted.factory = nullptr;
        restarted.factory = std::make_unique<NativeSessionFactory>(
            [&] {
                GameSessionSupervisorContext context;
                context.playerStateRoot = restarted.scratch.path() / "state";
                return context;
            }(),
            restarted.content, bt::testInstallerOptions(restarted.scratch.path() / "store"));
        EXPECT_EQ(restarted.factory->catalog().installedGameIds, staged);
        EXPECT_EQ(fresh.count("action=repair the installed index explicitly"), 1u);
        EXPECT_TRUE(std::filesystem::exists(restarted.scratch.path() / "state" / "ota" / "installed.json"));
    }

    // Once the index is gone the delivered games go with it.
    std::filesystem::remove(indexFile);
    // A missing index means that nothing is installed and empties the delivered part, while the
    // unreadable ones above left the offered games alone.
    factory.refreshInstalledCatalog();
    EXPECT_EQ(ids, staged);
    // The path in the fragment ties both lines to this store: one from constructing the factory
    // and one from the refresh just made.
    EXPECT_EQ(log.count("No over-the-air games are installed yet | index=" + indexFile.string()), 2u)
        << "at the start and now";
}

} // namespace
} // namespace tovarin::player_core
