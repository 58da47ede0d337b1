// The publishing tool against the player's own readers: a table of game folders, each published
// by the tool (which runs the player's bundle checker before it signs), then the signed release read
// back from the site and installed by the real installer. What a folder cannot carry is refused at
// publish time, naming the file; what it can publishes and installs.

#include "net/NetPeers.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/ota_delivery/OtaManifest.h"
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"
#include "tovarin/player_core/HostContract.generated.h"
#include "tovarin/player_core/SelectedBuiltinModules.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tovarin;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 1x1 PNG.
const std::string
    kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
         "c\xf8\x0f\x04\0\x09\xfb\x03\xfd\xe3U\xf2\x9c\0\0\0\0IEND\xae\x42\x60\x82",
         70);

std::string descriptor(const std::string& id = "case-game", const std::string& extra = "") {
    return "{\"id\": \"" + id + "\", \"title\": \"Case\", \"version\": \"1.0.0\"" + extra + "}";
}

std::string page(const std::string& head, const std::string& body) {
    return "<!doctype html>\n<html>\n<head>\n<title>Case</title>\n" + head + "</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool publishes;
    // Texts the tool's output must hold (its warnings, or the error that refused the folder).
    std::vector<std::string> said;
    // What the installed bundle must hold, by logical path: a text each file must contain.
    std::map<std::string, std::string> installed;
    // Logical paths the installed bundle must not hold.
    std::vector<std::string> absent;
};

std::vector<Case> cases() {
    const std::string plain = page("", "<canvas id=\"c\" width=\"8\" height=\"8\"></canvas>\n");
    return {
        // Both npm games: files at the top and in folders, which a directory walk lists unsorted.
        {"assets in path order",
         {{"tovarin-game.json", descriptor()},
          {"index.html", plain},
          {"z.png", kPng},
          {"a/b.png", kPng},
          {"a.json", "{}"},
          {"m/n/o.txt", "x"}},
         true,
         {},
         {{"a/b.png", ""}, {"z.png", ""}, {"m/n/o.txt", "x"}},
         {}},
        {"a linked sheet's @import is carried in, its url() resolved from the imported sheet's folder",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<link rel=\"stylesheet\" href=\"css/main.css\">\n", "<p>x</p>\n")},
          {"css/main.css",
           "@import \"parts/theme.css\";\n@import url('print.css') print;\np { color: red; }\n"},
          {"css/parts/theme.css", "body { background: url(../../img/bg.png); }\n"},
          {"css/print.css", "p { color: black; }\n"},
          {"img/bg.png", kPng}},
         true,
         {},
         {{"css/main.css", "background: url(\"img/bg.png\")"}, {"css/main.css", "@media print {"}},
         {}},
        {"a sheet's url() is resolved from its folder and a ?#iefix suffix names the file",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<link rel=\"stylesheet\" href=\"css/fonts.css\">\n", "<p>x</p>\n")},
          {"css/fonts.css",
           "@font-face { font-family: F; src: url('../fonts/f.woff2?#iefix') format('woff2'), "
           "url(\"../fonts/f.ttf?v=2\"); }\np { background: url(pic.png); }\n"},
          {"fonts/f.woff2", "wOF2"},
          {"fonts/f.ttf", "ttf"},
          {"css/pic.png", kPng}},
         true,
         {},
         {{"css/fonts.css", "url(\"fonts/f.woff2\")"},
          {"css/fonts.css", "url(\"fonts/f.ttf\")"},
          {"css/fonts.css", "url(\"css/pic.png\")"}},
         {}},
        {"a sheet's url() to a missing file or another origin loads nothing and is said",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<link rel=\"stylesheet\" href=\"s.css\">\n", "<p>x</p>\n")},
          {"s.css",
           "p { background: url(gone.png); }\n\nb { background: url(https://cdn.example/x.png); }\n"}},
         true,
         {"s.css:1:1: warning: url(gone.png) names no file",
          "s.css:3:1: warning: url(https://cdn.example/x.png) is on another origin"},
         {{"s.css", "url(\"#\")"}},
         {}},
        {"a file name outside ASCII is refused with the file named",
         {{"tovarin-game.json", descriptor()}, {"index.html", plain}, {"img/\xc3\xb1u.png", kPng}},
         false,
         {"img/\xc3\xb1u.png: error: the player cannot carry this file: its name is not ASCII"},
         {},
         {}},
        {"a file name with a space is refused",
         {{"tovarin-game.json", descriptor()}, {"index.html", plain}, {"my pic.png", kPng}},
         false,
         {"my pic.png: error: the player cannot carry this file"},
         {},
         {}},
        {"an id the channel cannot list is refused",
         {{"tovarin-game.json", descriptor("My Game")}, {"index.html", plain}},
         false,
         {"tovarin-game.json: error: the id 'My Game' must be lowercase"},
         {},
         {}},
        {"controls.needs outside pointer and touch is refused",
         {{"tovarin-game.json",
           descriptor("case-game", ", \"card\": {\"controls\": [{\"needs\": [\"keyboard\"]}], "
                                   "\"poster\": \"p.webp\", \"hero\": \"h.webp\"}")},
          {"index.html", plain}},
         false,
         {"card controls needs must be [\"pointer\"], [\"touch\"] or [\"pointer\", \"touch\"], not "
          "[\"keyboard\"]"},
         {},
         {}},
        {"bad JSON names the file and the place",
         {{"tovarin-game.json", "{\"id\": \"x\",\n}"}, {"index.html", plain}},
         false,
         {"tovarin-game.json:2:1: error: this is not valid JSON"},
         {},
         {}},
        {"a folder without tovarin-game.json says what to add",
         {{"index.html", plain}},
         false,
         {"error: the game folder has no tovarin-game.json: add one"},
         {},
         {}},
        {"a WebAssembly file the page never names is left out",
         {{"tovarin-game.json", descriptor()}, {"index.html", plain}, {"tools/unused.wasm", "\0asm"}},
         true,
         {"tools/unused.wasm: warning: left out"},
         {},
         {"tools/unused.wasm"}},
        {"a WebAssembly file the page loads is refused with how the player loads WebAssembly",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("", "<script src=\"main.js\"></script>\n")},
          {"main.js",
           "fetch('game.wasm').then(r => r.arrayBuffer()).then(b => WebAssembly.instantiate(b));\n"},
          {"game.wasm", "\0asm"}},
         false,
         {"game.wasm: error: the page loads this WebAssembly file", "data: URL"},
         {},
         {}},
        {"what the page cannot carry is said where it is",
         {{"tovarin-game.json", descriptor()},
          {"index.html", "<!doctype html>\n<html>\n<head>\n<title>t</title>\n"
                         "<script type=\"module\" src=\"m.js\"></script>\n"
                         "<script src=\"https://cdn.example/lib.js\"></script>\n</head>\n"
                         "<body data-x=\"1\" background=\"b.png\">\n<audio src=\"a.ogg\"></audio>\n"
                         "<link rel=\"stylesheet\" href=\"late.css\">\n</body>\n</html>\n"},
          {"m.js", "export const a = 1;\n"},
          {"late.css", "p { color: blue; }\n"}},
         true,
         {"index.html:5:1: warning: a module script does not carry over",
          "index.html:6:1: warning: the script https://cdn.example/lib.js is on another origin",
          "index.html:8:1: warning: the attribute background of <body> is not carried over",
          "index.html:9:1: warning: <audio> elements are not carried over"},
         {{"late.css", "color: blue"}},
         {}},
        {"files under node_modules the page names are carried",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<link rel=\"stylesheet\" href=\"node_modules/skin/skin.css\">\n",
                              "<img src=\"node_modules/pkg/logo.png\">\n<script "
                              "src=\"node_modules/pkg/lib.js\"></script>\n")},
          {"node_modules/pkg/logo.png", kPng},
          {"node_modules/pkg/lib.js", "window.lib = 1;\n"},
          {"node_modules/skin/skin.css", "p { background: url(bg.png); }\n"},
          {"node_modules/skin/bg.png", kPng},
          {"node_modules/other/unused.png", kPng}},
         true,
         {},
         {{"node_modules/pkg/logo.png", ""},
          {"node_modules/skin/skin.css", "url(\"node_modules/skin/bg.png\")"},
          {"node_modules/pkg/lib.js", "window.lib = 1;"},
          {"game.json", "\"sourceUrl\": \"node_modules/pkg/lib.js\""}},
         {"node_modules/other/unused.png"}},
        {"sheets linked out of path order keep the document's cascade",
         {{"tovarin-game.json", descriptor()},
          {"index.html",
           page("<link rel=\"stylesheet\" href=\"z.css\">\n<link rel=\"stylesheet\" href=\"a.css\">\n",
                "<p>x</p>\n")},
          {"z.css", "p { color: red; }\n"},
          {"a.css", "p { color: green; }\n"}},
         true,
         {},
         {{"tovarin-styles.css", "color: red; }\n\n/* a.css */"}},
         {}},
        {"code from strings and cookies are said where the scripts use them",
         {{"tovarin-game.json", descriptor()},
          {"index.html",
           page("", "<script src=\"js/a.js\"></script>\n<script>\nvar c = document.cookie;\n</script>\n")},
          {"js/a.js", "// eval(x) in a comment is no use\nvar f = eval('1');\nsetTimeout(\"tick()\", 5);\n"
                      "var g = new Function('return 1');\nvar h = Function('return 2');\n"}},
         true,
         {"js/a.js:2:9: warning: eval() throws", "js/a.js:3:1: warning: a timer given a string",
          "js/a.js:4:9: warning: new Function() throws", "js/a.js:5:9: warning: Function() throws",
          "index.html:9:9: warning: document.cookie keeps nothing"},
         {},
         {}},
    };
}

class PublishTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = std::make_unique<net_testing::ScratchDir>();
        // One key for every case; the tool makes it on first use.
        net_testing::runCommand(
            {"openssl", "genpkey", "-algorithm", "ed25519", "-out", (key_->path() / "dev.pem").string()});
    }
    static void TearDownTestSuite() { key_.reset(); }

    static net_testing::CommandResult publish(const fs::path& folder, const fs::path& site) {
        return net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL,
                                        folder.string(), "--site", site.string(), "--key",
                                        (key_->path() / "dev.pem").string(), "--base-url",
                                        "http://127.0.0.1:8000", "--bundle-check", TOVARIN_BUNDLE_CHECK});
    }

    static std::unique_ptr<net_testing::ScratchDir> key_;
};

std::unique_ptr<net_testing::ScratchDir> PublishTool::key_;

// The release as a player reads it from the site: the signed manifest, then every file by digest.
fs::path stageRelease(const fs::path& site, const std::string& output, const fs::path& into,
                      std::string& identity) {
    const std::string keyLine = "TOVARIN_GAMES_RELEASE_PUBKEY=";
    const std::size_t at = output.find(keyLine);
    if (at == std::string::npos)
        return {};
    net_testing::ScratchDir state;
    const auto keys =
        ota_delivery::effectiveReleaseTrustRoot(state.path(), output.substr(at + keyLine.size(), 64));
    ota_delivery::OtaVerificationContext context;
    context.trustedKeys = keys;
    context.contract = player_core::kHostContract;
    auto release =
        ota_delivery::parseOtaReleaseManifest(readFile(site / "releases" / "case-game-1.json"), context);
    if (!release) {
        ADD_FAILURE() << release.error().message;
        return {};
    }
    identity = release->artifactIdentity;
    for (const auto& file : release->files)
        writeFile(into / file.path, readFile(site / "cas" / "sha256" / file.sha256));
    return into;
}

TEST_F(PublishTool, WhatPublishesInstallsAndWhatCannotIsRefusedNamingTheFile) {
    bundle_loader::BundleInstallerOptions options =
        bundle_loader::playerSchemaOptions(TOVARIN_PLAYER_SCHEMAS);
    net_testing::ScratchDir store;
    options.storeRoot = store.path();
    options.builtinModules = player_core::selectedBuiltinModuleRegistry();
    const bundle_loader::BundleInstaller installer(options);
    for (const Case& each : cases()) {
        SCOPED_TRACE(each.name);
        net_testing::ScratchDir scratch;
        const fs::path folder = scratch.path() / "game";
        for (const auto& [path, bytes] : each.files)
            writeFile(folder / path, bytes);
        fs::create_directories(folder);
        const fs::path site = scratch.path() / "site";
        const auto published = publish(folder, site);
        for (const std::string& text : each.said)
            EXPECT_NE(published.output.find(text), std::string::npos) << text << "\n" << published.output;
        if (!each.publishes) {
            EXPECT_NE(published.exitCode, 0) << published.output;
            EXPECT_FALSE(fs::exists(site / "channels")) << "a refused folder wrote a channel";
            continue;
        }
        ASSERT_EQ(published.exitCode, 0) << published.output;
        EXPECT_EQ(published.output.find("error"), std::string::npos) << published.output;
        // The tool's own record stays out of what the site serves.
        EXPECT_FALSE(fs::exists(site / ".tovarin-publish.json"));
        std::string identity;
        const fs::path staged = stageRelease(site, published.output, scratch.path() / "release", identity);
        ASSERT_FALSE(staged.empty()) << published.output;
        const auto installed = installer.install(staged, bundle_loader::BundleInstallSource::copy);
        ASSERT_TRUE(installed) << installed.error().message << " (" << installed.error().path << ")";
        EXPECT_EQ(installed->bundle->artifactIdentity(), identity);
        const fs::path tree = installer.installedPath(identity);
        for (const auto& [path, text] : each.installed) {
            ASSERT_TRUE(fs::exists(tree / path)) << path;
            EXPECT_NE(readFile(tree / path).find(text), std::string::npos)
                << path << ": " << readFile(tree / path);
        }
        for (const std::string& path : each.absent)
            EXPECT_FALSE(fs::exists(tree / path)) << path;
    }
}

// A release the tool signs is one the channel reader takes, card and all, beside the other games.
TEST_F(PublishTool, TheChannelListsEveryGamePublishedToTheSite) {
    net_testing::ScratchDir scratch;
    const fs::path site = scratch.path() / "site";
    std::string output;
    for (const std::string id : {"first-game", "second-game"}) {
        const fs::path folder = scratch.path() / id;
        writeFile(folder / "tovarin-game.json", descriptor(id));
        writeFile(folder / "index.html", page("", "<p>x</p>\n"));
        const auto published = publish(folder, site);
        ASSERT_EQ(published.exitCode, 0) << published.output;
        output = published.output;
    }
    const std::string keyLine = "TOVARIN_GAMES_RELEASE_PUBKEY=";
    net_testing::ScratchDir state;
    const auto keys = ota_delivery::effectiveReleaseTrustRoot(
        state.path(), output.substr(output.find(keyLine) + keyLine.size(), 64));
    ota_delivery::OtaVerificationContext context;
    context.trustedKeys = keys;
    context.contract = player_core::kHostContract;
    const std::string channelName = ota_delivery::contractChannel("stable", player_core::kHostContract);
    auto channel = ota_delivery::parseOtaChannelManifest(readFile(site / "channels" / (channelName + ".json")),
                                                         channelName, context);
    ASSERT_TRUE(channel) << channel.error().message;
    ASSERT_EQ(channel->games.size(), 2u);
    EXPECT_EQ(channel->games[0].gameId, "first-game");
    EXPECT_EQ(channel->games[1].gameId, "second-game");
    EXPECT_TRUE(fs::exists(scratch.path() / ".site.tovarin-publish.json"));
}

} // namespace
