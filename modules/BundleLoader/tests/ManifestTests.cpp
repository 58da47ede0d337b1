// game.json reading and acceptance, through peekManifest on real directories.

#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <functional>
#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
using Code = BundleInstallErrorCode;

// One peek's result. On success error is default-constructed and means nothing, so a test looks at
// error after it has seen manifest empty.
struct Outcome {
    std::optional<GameManifest> manifest;
    BundleInstallError error;
};

// gtest builds a new fixture for each test, so the scratch directory and the counter start afresh
// and tests can't see one another's bundles.
class ManifestFixture : public ::testing::Test {
protected:
    // Serialises the manifest to a real game.json and has an installer read it back, so the tests
    // cover parsing as well as checking. No other bundle file is written here, so a verdict comes
    // from the manifest's own text.
    Outcome peek(const nlohmann::json& manifest, const BundleInstallerOptions* options = nullptr) {
        // Each call gets its own directory, b0, then b1 and so on, because a test may peek many
        // times and must not read the game.json of an earlier call.
        const auto directory = m_scratch.path() / ("b" + std::to_string(m_count++));
        testing::writeFile(directory / "game.json", manifest.dump());
        // Null options mean the default test installer, with its store beside the bundle
        // directories in the same scratch root.
        const BundleInstaller installer(options ? *options
                                                : testing::testInstallerOptions(m_scratch.path() / "store"));
        auto result = installer.peekManifest(directory);
        // Kept so that a test can compare an error's path with the directory just used. The next
        // peek overwrites it.
        m_root = directory;
        if (result)
            return {std::move(*result), {}};
        return {std::nullopt, result.error()};
    }
    // Builds a new bundle for every call, so an edit can't leak into the next case. The edit
    // changes the JSON tree before it is serialised, which lets a case set types and values that a
    // typed manifest could not hold.
    Outcome peekEdited(BundleForm form, const std::function<void(nlohmann::json&)>& edit) {
        TestBundle bundle = TestBundle::make(form);
        edit(bundle.manifest);
        return peek(bundle.manifest);
    }

    ScratchDirectory m_scratch;
    std::filesystem::path m_root;
    int m_count = 0;
};

// One row of the refusal table: a valid form, the edit that spoils it, and the answer expected.
struct Refusal {
    const char* name;
    BundleForm form;
    // A std::function, because the rows mix lambdas with and without captures, and each lambda has
    // its own type.
    std::function<void(nlohmann::json&)> edit;
    Code code;
    std::string message; // a prefix when it ends with "*"
};

// Rows start from a manifest of the named form, and the expected message shows which check
// answered. Where an edit could trip several checks, the row therefore also fixes their order, so
// moving a check in the reader can fail a row whose rule is unchanged.
TEST_F(ManifestFixture, RefusalsCarryTheirCodeAndMessage) {
    // Describes a one-byte file "x" as a PNG image by default, so a path row needs to give the
    // path alone.
    const auto asset = [](const std::string& path, const std::string& mime = "image/png",
                          const std::string& role = "image") {
        return TestBundle::descriptor(path, "x", mime, role);
    };
    // The first rows change the version and profile pair. (1 << 32) + 4 is 4294967300, whose low
    // 32 bits are 4: a reader that narrowed the number before comparing would take it for version
    // 4. The expected answer is the unsupported pair message, as for versions 5 and 6 in the wrong
    // company.
    const Refusal refusals[] = {
        {"array document", BundleForm::profile2, [](auto& m) { m = nlohmann::json::array(); },
         Code::manifestSchema, "Game manifest must be a JSON object"},
        {"version beyond 32 bits", BundleForm::profile2,
         [](auto& m) { m["schemaVersion"] = (1ull << 32) + 4; }, Code::manifestSchema,
         "Unsupported game schemaVersion and capabilityProfile pair"},
        {"version 5 with profile 2", BundleForm::profile2, [](auto& m) { m["schemaVersion"] = 5; },
         Code::manifestSchema, "Unsupported game schemaVersion and capabilityProfile pair"},
        {"version 6", BundleForm::graph, [](auto& m) { m["schemaVersion"] = 6; }, Code::manifestSchema,
         "Unsupported game schemaVersion and capabilityProfile pair"},
        {"no profile", BundleForm::profile2, [](auto& m) { m.erase("capabilityProfile"); },
         Code::manifestSchema, "Unsupported game schemaVersion and capabilityProfile pair"},
        {"profile case", BundleForm::profile2,
         [](auto& m) { m["capabilityProfile"] = "Vor-uzaduzov-urezode/2"; }, Code::manifestSchema,
         "Unsupported game schemaVersion and capabilityProfile pair"},
        {"asset named game.json", BundleForm::profile2,
         [&](auto& m) { m["assets"].push_back(asset("game.json", "application/json", "unknown")); },
         Code::duplicatePath, "Game manifest lists artifact path more than once: game.json"},
        {"asset folding onto game.json", BundleForm::profile2,
         [&](auto& m) { m["assets"].push_back(asset("Game.JSON")); }, Code::pathCollision,
         "Game manifest paths collide after normalization and ASCII case folding: game.json and Game.JSON"},
        {"assets folding together", BundleForm::profile2,
         [&](auto& m) {
             // Both spellings fold to assets/a.png although the strings differ. The message keeps
             // the spelling and the order of the manifest, so folding has to be done on a copy
             // used for comparison.
             m["assets"] = {asset("Assets/A.png"), asset("assets/a.png")};
         },
         Code::pathCollision,
         "Game manifest paths collide after normalization and ASCII case folding: Assets/A.png and "
         "assets/a.png"},
        {"file and directory", BundleForm::profile2,
         [&](auto& m) {
             // No two paths are equal here, even after folding. assets/a would have to be a file
             // and also the directory holding b.png, so comparing whole paths is not enough;
             // parents have to be compared too.
             m["assets"] = {asset("assets/a"), asset("assets/a/b.png")};
         },
         Code::pathCollision,
         "Game manifest paths collide as file and directory: assets/a and assets/a/b.png"},
        {"reserved assets", BundleForm::profile2, [&](auto& m) { m["assets"] = {asset("assets")}; },
         Code::pathCollision, "Game manifest path collides with the reserved assets directory: assets"},
        {"reserved graphs", BundleForm::profile2, [&](auto& m) { m["assets"] = {asset("Graphs")}; },
         Code::pathCollision, "Game manifest path collides with the reserved graphs directory: Graphs"},
        {"traversal", BundleForm::profile2, [&](auto& m) { m["assets"] = {asset("assets/../x.png")}; },
         Code::invalidPath, "Logical content path contains a traversal segment: assets/../x.png"},
        {"warm-up trailing slash", BundleForm::profile2, [](auto& m) { m["warmUp"] = {"assets/"}; },
         Code::invalidPath,
         "Logical content path is absolute, host-specific, percent-encoded, or malformed: assets/"},
        {"mount with two segments", BundleForm::profile2,
         [](auto& m) {
             // The nested braces matter: pairs that begin with a string become a JSON object, and
             // the extra outer pair keeps files an array of one. The digest has the 64 hex
             // characters of a SHA-256, so the slash in the mount is what gets refused.
             m["externalContent"] = {
                 {"mount", "music/extra"},
                 {"files", {{{"path", "a.ogg"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}}}};
         },
         Code::invalidPath,
         "External content mount name must be exactly one logical path segment: music/extra"},
        {"reserved mount", BundleForm::profile2,
         [](auto& m) {
             // The capital A shows that reserved names are compared without regard to ASCII case,
             // while the message repeats the name as written.
             m["externalContent"] = {
                 {"mount", "Assets"},
                 {"files", {{{"path", "a.ogg"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}}}};
         },
         Code::pathCollision, "External content mount name is reserved by the artifact layout: Assets"},
        {"external folding", BundleForm::profile2,
         [](auto& m) {
             // Folding applies to external files among themselves as well. The message gives the
             // paths without the mount, a.ogg and not music/a.ogg.
             m["externalContent"] = {{"mount", "music"},
                                     {"files",
                                      {{{"path", "a.ogg"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}},
                                       {{"path", "A.ogg"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}}}};
         },
         Code::pathCollision,
         "External content paths collide after normalization and ASCII case folding: a.ogg and A.ogg"},
        {"external over an artifact", BundleForm::profile2,
         [](auto& m) {
             // The mount is a single segment and passes as a name. Joined with its file it becomes
             // main.js/x, which needs main.js to be a directory while the artifact has a file
             // there.
             m["externalContent"] = {
                 {"mount", "main.js"},
                 {"files", {{{"path", "x"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}}}};
         },
         Code::pathCollision, "External content path collides with an artifact path: main.js and main.js/x"},
        {"schema: bytes as float", BundleForm::profile2, [](auto& m) { m["assets"][0]["bytes"] = 12.0; },
         Code::manifestSchema, "Schema validation failed at /assets/0/bytes: *"},
        {"schema: unknown member", BundleForm::profile2, [](auto& m) { m["surprise"] = true; },
         Code::manifestSchema, "Schema validation failed at *"},
        {"schema before reading", BundleForm::profile2, [](auto& m) { m["heapLimitMiB"] = "big"; },
         Code::manifestSchema, "Schema validation failed at /heapLimitMiB: *"},
        {"unknown permission", BundleForm::profile2,
         [](auto& m) { m["permissions"] = {"display.fullscreen "}; }, Code::invalidManifest,
         "Game manifest contains an unknown permission: display.fullscreen "},
        {"heap not an integer", BundleForm::profile2, [](auto& m) { m["heapLimitMiB"] = 300.5; },
         Code::invalidManifest, "Game manifest heapLimitMiB must be an integer between 256 and 8192"},
        {"heap below range", BundleForm::profile2, [](auto& m) { m["heapLimitMiB"] = -1; },
         Code::invalidManifest, "Game manifest heapLimitMiB must be an integer between 256 and 8192"},
        {"image budget above range", BundleForm::profile2, [](auto& m) { m["decodedImageBudgetMiB"] = 513; },
         Code::invalidManifest, "Game manifest decodedImageBudgetMiB must be an integer between 32 and 512"},
        {"webAssembly as a flag", BundleForm::profile3, [](auto& m) { m["webAssembly"] = true; },
         Code::invalidManifest, "WebAssembly requires js-api-v1 and minContract >= 10"},
        {"gate with a float minContract", BundleForm::profile3,
         [](auto& m) {
             // The feature name is right in this row, so the refusal must come from the contract
             // number.
             m["webAssembly"] = "js-api-v1";
             // Dumped as 10.0 and parsed back as a floating-point number. It equals 10 in a
             // numeric comparison, so the gate has to look at the JSON type too.
             m["minContract"] = 10.0;
         },
         Code::invalidManifest, "WebAssembly requires js-api-v1 and minContract >= 10"},
        {"webAssembly gate", BundleForm::profile3,
         [](auto& m) {
             m["webAssembly"] = "js-api-v1";
             // One below the threshold, which catches a gate written as >= 9 or > 8.
             m["minContract"] = 9;
         },
         Code::invalidManifest, "WebAssembly requires js-api-v1 and minContract >= 10"},
        {"shellUi gate", BundleForm::profile3,
         [](auto& m) {
             m["shellUi"] = "regions-v1";
             // Same boundary test as for WebAssembly: the gate is 5, so 4 is the highest contract
             // that must fail.
             m["minContract"] = 4;
         },
         Code::invalidManifest, "Shell UI regions require regions-v1 and minContract >= 5"},
        {"gamepad gate", BundleForm::profile2,
         [](auto& m) {
             // array() is spelled out because empty braces would make a JSON null, and the row
             // would then test a malformed buttons member instead of the gate.
             m["gamepadKeyboard"] = {{"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "gamepadKeyboard requires explicit minContract >= 10"},
        {"gamepad sticks gate", BundleForm::profile3,
         [](auto& m) {
             // 11 passes the gate of 10 for gamepadKeyboard itself but not the gate of 12 for its
             // sticks, so this row reaches the second gate.
             m["minContract"] = 11;
             m["gamepadKeyboard"] = {{"sticks", {{"left", "wasd"}}}, {"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "gamepadKeyboard sticks require minContract >= 12"},
        {"gamepad empty sticks", BundleForm::profile3,
         [](auto& m) {
             // Leaving sticks out is allowed, as the repeated button row does, but a sticks object
             // that names no stick is refused.
             m["gamepadKeyboard"] = {{"sticks", nlohmann::json::object()},
                                     {"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "Invalid gamepadKeyboard sticks"},
        {"gamepad unknown stick", BundleForm::profile3,
         [](auto& m) {
             // The value is a valid preset, so the unknown stick name alone is at fault.
             m["gamepadKeyboard"] = {{"sticks", {{"middle", "wasd"}}}, {"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "Unknown gamepadKeyboard stick"},
        {"gamepad bad stick", BundleForm::profile3,
         [](auto& m) {
             // Preset names are matched exactly, with no case folding, unlike paths and mount
             // names.
             m["gamepadKeyboard"] = {{"sticks", {{"left", "WASD"}}}, {"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "gamepadKeyboard: stick must be wasd, arrows, or up/down/left/right codes"},
        {"gamepad repeated button", BundleForm::profile3,
         [](auto& m) {
             // The two entries differ in code and key and share the button, so duplicates are
             // judged by button name and not by the whole entry.
             m["gamepadKeyboard"] = {{"buttons",
                                      {{{"button", "select"}, {"code", "KeyA"}, {"key", "a"}},
                                       {{"button", "select"}, {"code", "KeyB"}, {"key", "b"}}}}};
         },
         Code::invalidManifest, "Invalid or duplicate gamepadKeyboard button"},
        {"gamepad nameless button", BundleForm::profile3,
         [](auto& m) {
             // An empty name gets the same message as a repeated one; the list has one entry, so
             // repetition can't be the cause.
             m["gamepadKeyboard"] = {{"buttons", {{{"button", ""}, {"code", "KeyA"}, {"key", "a"}}}}};
         },
         Code::invalidManifest, "Invalid or duplicate gamepadKeyboard button"},
        {"heap above range", BundleForm::profile2, [](auto& m) { m["heapLimitMiB"] = 8193; },
         Code::invalidManifest, "Game manifest heapLimitMiB must be an integer between 256 and 8192"},
        {"touch controls", BundleForm::profile3,
         [](auto& m) {
             // 10 would satisfy the gamepadKeyboard gate, but touch controls need 11. The two
             // gates are separate and must not be merged.
             m["minContract"] = 10;
             m["touchControls"] = {{"stick", "wasd"}, {"buttons", nlohmann::json::array()}};
         },
         Code::invalidManifest, "touchControls: requires explicit minContract >= 11"},
        {"graph resolution", BundleForm::graph,
         [](auto& m) { m["graphs"]["browser"]["resolution"] = "builtin-providers/1"; }, Code::invalidManifest,
         "Graph resolution does not match its graph kind"},
        {"unknown resolution is final", BundleForm::graph,
         [](auto& m) { m["graphs"]["browser"]["resolution"] = "esm/1"; }, Code::invalidManifest,
         "Game manifest is malformed: Unknown bundle graph resolution"},
        {"in-process worker policy", BundleForm::graph,
         [](auto& m) {
             // The policy is well formed but sits on the in-process graph. That is answered with
             // the message used for provider requirements, so the wording does not point at
             // workerPolicy.
             m["graphs"]["inProcess"]["workerPolicy"] = {{"declaredModuleWorkers", true},
                                                         {"derivedClassicBlobWorkers", true}};
         },
         Code::invalidManifest, "In-process provider requirements must exactly cover dependency identities"},
        {"library in the wrong root", BundleForm::graph,
         [](auto& m) {
             auto& library = m["graphs"]["inProcess"]["libraries"][0];
             // The library and the worker's reference to it move together. If one were left
             // behind, the reference would name no declared library and a different check could
             // answer first.
             library["path"] = "graphs/in-process/libraries/util.mjs";
             m["graphs"]["inProcess"]["workers"][0]["libraries"] = {"graphs/in-process/libraries/util.mjs"};
         },
         Code::invalidManifest, "Library must be a JavaScript descriptor inside its graph library root"},
        {"entry of the other graph", BundleForm::graph,
         [](auto& m) { m["graphs"]["inProcess"]["entry"]["path"] = "graphs/browser/main.js"; },
         Code::duplicatePath, "Game manifest lists artifact path more than once: graphs/browser/main.js"},
        {"unpaired source map", BundleForm::graph,
         [](auto& m) { m["graphs"]["browser"]["entry"]["sourceMap"]["path"] = "graphs/browser/main.map"; },
         Code::invalidManifest, "Graph entry source map must be the paired canonical descriptor"},
        {"worker set differs", BundleForm::graph,
         [](auto& m) {
             // A copy, not a reference: the existing worker stays and a second one is added. Its
             // id and both paths change, since a repeated path would be refused as a duplicate.
             // In-process then has audio and b, while the browser graph still has audio alone.
             auto worker = m["graphs"]["inProcess"]["workers"][0];
             worker["id"] = "b";
             worker["entry"]["path"] = "graphs/in-process/workers/b.js";
             worker["entry"]["sourceMap"]["path"] = "graphs/in-process/workers/b.js.map";
             m["graphs"]["inProcess"]["workers"].push_back(worker);
         },
         Code::invalidManifest, "Authored worker sets differ between in-process and browser graphs"},
        {"worker ids fold together", BundleForm::graph,
         [](auto& m) {
             // Copied before the original is renamed, so the copy keeps the id audio and the
             // original becomes Audio. Swapping these two lines would give two identical ids. The
             // copy's paths move to b.js so that the duplicate path check stays quiet.
             auto worker = m["graphs"]["inProcess"]["workers"][0];
             m["graphs"]["inProcess"]["workers"][0]["id"] = "Audio";
             worker["entry"]["path"] = "graphs/in-process/workers/b.js";
             worker["entry"]["sourceMap"]["path"] = "graphs/in-process/workers/b.js.map";
             m["graphs"]["inProcess"]["workers"].push_back(worker);
         },
         Code::pathCollision, "Graph worker ids collide after ASCII case folding: Audio and audio"},
        {"resource media type", BundleForm::graph,
         [](auto& m) {
             // The path alone changes. The media type stays as the form declared it, so the two
             // now disagree.
             m["graphs"]["browser"]["resources"][1]["path"] = "graphs/browser/resources/physics.json";
         },
         Code::invalidManifest,
         "Graph resource media type disagrees with its executable extension: "
         "graphs/browser/resources/physics.json"},
        {"undeclared identity", BundleForm::graph,
         [](auto& m) { m["graphs"]["inProcess"]["providerRequirements"][0]["identity"] = "recast"; },
         Code::invalidManifest, "Provider requirement references an undeclared dependency identity: recast"},
        {"foreign identity", BundleForm::graph,
         [](auto& m) {
             // Adds an entry to the manifest's own identity table. Declaring a package there does
             // not make it usable: the name must belong to the canonical set.
             m["dependencyIdentities"]["box2d"] = {{"package", "box2d"}};
         },
         Code::invalidManifest, "Dependency identity reference is not canonical: box2d"},
        {"asset under graphs", BundleForm::graph,
         [&](auto& m) {
             // The earlier Graphs row takes the reserved directory's own name. This path lies
             // beneath it, so the rule must cover the whole subtree.
             m["assets"].push_back(
                 TestBundle::descriptor("graphs/extra.bin", "x", "application/octet-stream", "unknown"));
         },
         Code::pathCollision, "Shared content collides with the reserved graph roots: graphs/extra.bin"},
        {"script in shared content", BundleForm::graph,
         [&](auto& m) {
             // The media type is plain binary, so the extension decides, and .MJS counts like
             // .mjs.
             m["assets"].push_back(
                 TestBundle::descriptor("scripts/tool.MJS", "x", "application/octet-stream", "unknown"));
         },
         Code::invalidManifest, "Executable JavaScript must be declared inside one graph: scripts/tool.MJS"},
        {"library gate", BundleForm::graph,
         [](auto& m) {
             // Contract 7 is also below the gate of 10 for classic scripts, which the last row
             // tests. The script plan is removed so that the library gate is the one to answer.
             m["minContract"] = 7;
             m.erase("initialDocumentScripts");
         },
         Code::invalidManifest, "Graph libraries require minContract >= 8"},
        {"script plan version", BundleForm::graph,
         [](auto& m) { m["initialDocumentScripts"]["version"] = 2; }, Code::invalidManifest,
         "Unsupported initial-document script plan"},
        {"classic script gate", BundleForm::graph, [](auto& m) { m["minContract"] = 9; },
         Code::invalidManifest, "OLV-1071 classic scripts require host generation 10 (minContract >= 10)"},
    };
    for (const auto& refusal : refusals) {
        // Adds the row's name to every failure in this iteration, since all rows share the same
        // assertion lines.
        SCOPED_TRACE(refusal.name);
        const Outcome outcome = peekEdited(refusal.form, refusal.edit);
        // An accepted manifest ends the whole test here, because ASSERT returns from the test
        // body. The checks below are EXPECTs, so a wrong code and a wrong message are both shown
        // and later rows still run.
        ASSERT_FALSE(outcome.manifest);
        EXPECT_EQ(outcome.error.code, refusal.code) << outcome.error.message;
        // The prefix form is for schema failures: the test fixes the JSON pointer where validation
        // stopped and leaves the validator's own wording free. The comparison drops the star
        // itself.
        if (refusal.message.ends_with("*")) {
            EXPECT_TRUE(
                outcome.error.message.starts_with(refusal.message.substr(0, refusal.message.size() - 1)))
                << outcome.error.message;
        } else {
            EXPECT_EQ(outcome.error.message, refusal.message);
        }
        // The same game.json would be refused again, so no code in the table may be classed as
        // transient.
        EXPECT_FALSE(isTransient(outcome.error.code)) << outcome.error.message;
    }
}

// Widens the graph form to two dependency identities and sets the optional fields, then follows
// each value into the struct.
TEST_F(ManifestFixture, ReadsEveryFieldOfAGraphManifest) {
    TestBundle bundle = TestBundle::make(BundleForm::graph);
    // Uses the product's own canonical table, so the manifest declares exactly the names the
    // reader accepts and follows changes to the table.
    bundle.manifest["dependencyIdentities"] =
        nlohmann::json::parse(detail::CanonicalDependencyIdentitiesJson);
    for (const char* graph : {"inProcess", "browser"})
        bundle.manifest["graphs"][graph]["dependencyIdentities"] = {"jolt", "recast"};
    // Provider requirements must cover the graph's identities exactly, so naming recast above
    // calls for this second requirement. The browser graph gets none.
    bundle.manifest["graphs"]["inProcess"]["providerRequirements"].push_back(
        {{"identity", "recast"}, {"providerId", "tovarin.recast"}});
    // Listed twice on purpose: repeats are accepted and kept, as the size of 2 below shows.
    bundle.manifest["permissions"] = {"display.fullscreen", "display.fullscreen"};
    // 256 is the lowest heap allowed and 512 below is the highest image budget, so both ranges are
    // shown to include their ends. The table has the values just outside: 8193 for the heap and
    // 513 for images.
    bundle.manifest["heapLimitMiB"] = 256;
    bundle.manifest["decodedImageBudgetMiB"] = 512;
    bundle.manifest["gamepadKeyboard"] = {
        {"sticks", {{"right", "arrows"}}},
        {"buttons", {{{"button", "dpad-right"}, {"code", "KeyD"}, {"key", "d"}}}}};
    const Outcome outcome = peek(bundle.manifest);
    ASSERT_TRUE(outcome.manifest) << outcome.error.message;
    const GameManifest& m = *outcome.manifest;
    EXPECT_EQ(m.schemaVersion, 5u);
    EXPECT_EQ(m.dependencyIdentityNames, (std::vector<std::string>{"jolt", "recast"}));
    // All five packages of the canonical table are read, though the graphs use two identities. The
    // expected order fits ascending byte order of the names: '@' is 0x40, before 'j' and 'r'.
    ASSERT_EQ(m.dependencyIdentities.size(), 5u);
    EXPECT_EQ(m.dependencyIdentities.front().name, "@recast-navigation/core");
    EXPECT_EQ(m.dependencyIdentities[3].name, "jolt-physics");
    EXPECT_EQ(m.dependencyIdentities[4].name, "recast-navigation");
    ASSERT_EQ(m.dependencies.size(), 2u);
    // The dependency carries the package name recast-navigation, while the manifest's requirement
    // said recast; the identity table links the two.
    EXPECT_EQ(m.dependencies[1].name, "recast-navigation");
    EXPECT_EQ(m.dependencies[1].providerId, "tovarin.recast");
    // The flat entry, sourceMap and workers fields are expected to hold the in-process graph's
    // values, and the browser graph is reached through browserGraph.
    EXPECT_EQ(m.entry.path, "graphs/in-process/main.js");
    EXPECT_EQ(m.sourceMap.role, BundleContentRole::sourceMap);
    ASSERT_EQ(m.workers.size(), 1u);
    EXPECT_EQ(m.workers[0].entry.path, "graphs/in-process/workers/audio.js");
    ASSERT_TRUE(m.browserGraph);
    EXPECT_TRUE(m.browserGraph->workerPolicy->declaredModuleWorkers);
    EXPECT_EQ(m.permissions.size(), 2u);
    EXPECT_TRUE(m.hasPermission(GamePermission::fullscreen));
    EXPECT_FALSE(m.hasPermission(GamePermission::pointerLock));
    EXPECT_EQ(m.heapLimitMiB, 256u);
    EXPECT_EQ(m.decodedImageBudgetMiB, 512u);
    // Index 0 is the left stick and 1 the right. The manifest set the right one alone, so the left
    // stays empty.
    EXPECT_FALSE(m.gamepadKeyboardSticks[0]);
    ASSERT_TRUE(m.gamepadKeyboardSticks[1]);
    // The preset arrows is expanded into separate key codes, with up first.
    EXPECT_EQ((*m.gamepadKeyboardSticks[1])[0].code, "ArrowUp");
    ASSERT_EQ(m.gamepadKeyboardButtons.size(), 1u);
    // The name becomes an index: 15 is the right d-pad button in the standard gamepad layout.
    EXPECT_EQ(m.gamepadKeyboardButtons[0].button, 15u);
    ASSERT_TRUE(m.initialDocumentScripts);
    EXPECT_EQ((*m.initialDocumentScripts)[0].kind, InitialDocumentScriptKind::classicInline);
    EXPECT_EQ((*m.initialDocumentScripts)[0].nodePath, (std::vector<std::uint64_t>{1, 0}));

    // Without an entry source map the flat field is the empty descriptor.
    bundle.manifest["graphs"]["inProcess"]["entry"].erase("sourceMap");
    const Outcome bare = peek(bundle.manifest);
    ASSERT_TRUE(bare.manifest) << bare.error.message;
    EXPECT_EQ(bare.manifest->sourceMap.path, "");
    EXPECT_EQ(bare.manifest->sourceMap.role, BundleContentRole::unknown);
}

TEST_F(ManifestFixture, VersionFourHasALegacyInProcessGraphAndRolesReadExactly) {
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    bundle.manifest["assets"][0]["role"] = "Image";
    const Outcome outcome = peek(bundle.manifest);
    ASSERT_TRUE(outcome.manifest) << outcome.error.message;
    const GameManifest& m = *outcome.manifest;
    EXPECT_EQ(m.assets[0].role, BundleContentRole::unknown);
    // A version 4 manifest has no graphs member, yet its flat fields are also offered as an
    // in-process graph, so callers can use one shape for both versions.
    ASSERT_TRUE(m.inProcessGraph);
    EXPECT_FALSE(m.browserGraph);
    ASSERT_EQ(m.inProcessGraph->workers.size(), 1u);
    // With no id in the older format, the worker's path serves as its id, unlike the short audio
    // of the graph form.
    EXPECT_EQ(m.inProcessGraph->workers[0].id, "workers/audio.js");
    EXPECT_TRUE(m.inProcessGraph->libraries.empty());
    EXPECT_TRUE(m.inProcessGraph->resources.empty());
    EXPECT_EQ(m.inProcessGraph->entrySourceMap->path, "main.js.map");
}

TEST_F(ManifestFixture, InstallersWithoutOptionalSchemasRefuseTheirForms) {
    // Both peeks below share these options, so one installer setup lacks both schemas.
    auto options = testing::testInstallerOptions(m_scratch.path() / "store");
    options.gameV5SchemaPath.clear();
    options.gameProfile4SchemaPath.clear();
    const Outcome graph = peek(TestBundle::make(BundleForm::graph).manifest, &options);
    EXPECT_EQ(graph.error.code, Code::manifestSchema);
    EXPECT_EQ(graph.error.message, "Schema v5 declares a graph manifest schema that is not installed");
    const Outcome profile4 = peek(TestBundle::make(BundleForm::profile4).manifest, &options);
    EXPECT_EQ(profile4.error.message, "Profile 4 declares a manifest schema that is not installed");
    // Holds for the second peek alone, since m_root names the directory of the latest call.
    EXPECT_EQ(profile4.error.path, m_root / "game.json");
}

TEST_F(ManifestFixture, PathRulesComeBeforeTheSchemaOnlyForReadableManifests) {
    // Plants two faults at once, a repeated path and an unknown member, so the code returned tells
    // which check ran first.
    const auto duplicate = [](nlohmann::json& m) {
        m["assets"].push_back(m["assets"][0]);
        m["surprise"] = true;
    };
    const Outcome readable = peekEdited(BundleForm::profile2, duplicate);
    EXPECT_EQ(readable.error.code, Code::duplicatePath);
    // The same two faults plus a descriptor without its mime. The manifest can no longer be read
    // into descriptors, so there are no paths to compare and the schema gives the answer.
    const Outcome unreadable = peekEdited(BundleForm::profile2, [&](nlohmann::json& m) {
        duplicate(m);
        m["assets"][1].erase("mime");
    });
    EXPECT_EQ(unreadable.error.code, Code::manifestSchema);
}

} // namespace
} // namespace tovarin::bundle_loader
