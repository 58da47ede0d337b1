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

// Opens in binary so signed manifests and digest-named files come back byte for byte. A path that
// cannot be opened gives an empty string instead of an error, so a caller that must tell a missing
// file from an empty one checks fs::exists first, as the install test does.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Parent folders are made first, so a table key such as "m/n/o.txt" needs no setup of its own. The
// stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the tool is started on the folder. An existing file is replaced.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 1x1 PNG.
const std::string
    kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
         "c\xf8\x0f\x04\0\x09\xfb\x03\xfd\xe3U\xf2\x9c\0\0\0\0IEND\xae\x42\x60\x82",
         70);

// extra is spliced in right before the closing brace, so it has to begin with a comma, as in ",
// \"card\": {...}". Neither argument is escaped: quotes inside them become part of the JSON. The
// default id matters beyond this text, since stageRelease() opens a release file whose name is
// built on "case-game".
std::string descriptor(const std::string& id = "case-game", const std::string& extra = "") {
    return "{\"id\": \"" + id + "\", \"title\": \"Case\", \"version\": \"1.0.0\"" + extra + "}";
}

std::string page(const std::string& head, const std::string& body) {
    return "<!doctype html>\n<html>\n<head>\n<title>Case</title>\n" + head + "</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

// One row of the table: a folder to write, the outcome to expect and what to look for. Rows are
// brace-initialised by position, so the order of the members is part of the table's format. For a
// refused row only the output texts are looked up; installed and absent are not read, because the
// test moves on before installing.
struct Case {
    const char* name;
    // Paths relative to the game folder, with "/" between parts, each mapped to the file's bytes.
    // The map orders them by whole path, so "a.json" is written before "a/b.png" ('.' sorts before
    // '/'), whatever order the row lists them in.
    std::map<std::string, std::string> files;
    // True asks for exit code 0, an output without the text "error" and a release that installs.
    // False asks for a nonzero exit code and a site with no channels folder.
    bool publishes;
    // Texts the tool's output must hold (its warnings, or the error that refused the folder).
    std::vector<std::string> said;
    // What the installed bundle must hold, by logical path: a text each file must contain.
    std::map<std::string, std::string> installed;
    // Logical paths the installed bundle must not hold.
    std::vector<std::string> absent;
};

// Texts in said are searched for as plain substrings, so a row may pin a whole position or just a
// phrase. Lines and columns count from 1: in level.js, "export const level = " takes 21
// characters, so the await after it is reported at 1:22. In a.js the eval on the second line
// follows 31 characters, which gives 2:32. Changing the spacing of a script in a row means
// recounting its expected position.
std::vector<Case> cases() {
    // A page that names no other file, for rows about files nothing refers to. Such a file is not
    // dropped just for that: ok.png is expected in the installed bundle, while a name with a
    // space, or a WebAssembly file, is expected to be left out with a warning.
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
        {"a file name outside ASCII that the page names is refused with the file named",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("", "<img src=\"img/\xc3\xb1u.png\">\n")},
          {"img/\xc3\xb1u.png", kPng}},
         false,
         {"img/\xc3\xb1u.png: error: the player cannot carry this file: its name is not ASCII"},
         {},
         {}},
        {"a file name with a space that a script names is refused",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("", "<script src=\"main.js\"></script>\n")},
          {"main.js", "function later() { return new Image().src = 'PNG/Default size/a.png'; }\n"},
          {"PNG/Default size/a.png", kPng}},
         false,
         {"PNG/Default size/a.png: error: the player cannot carry this file: its name holds a space"},
         {},
         {}},
        {"files whose names the player cannot carry are left out, each named, when nothing refers to them",
         {{"tovarin-game.json", descriptor()},
          {"index.html", plain},
          {"Visit Kenney.url", "x"},
          {"PNG/Default size/a.png", kPng},
          {"img/\xc3\xb1u.png", kPng},
          {"ok.png", kPng}},
         true,
         {"Visit Kenney.url: warning: left out: nothing of the page refers to it",
          "PNG/Default size/a.png: warning: left out", "img/\xc3\xb1u.png: warning: left out"},
         {{"ok.png", ""}},
         {"Visit Kenney.url", "PNG/Default size/a.png"}},
        {"root paths name files of the folder, as when it is served at a site's root",
         {{"tovarin-game.json", descriptor()},
          {"index.html",
           page("<link rel=\"stylesheet\" href=\"/style.css\">\n<link rel=\"icon\" href=\"/favicon.png\">\n",
                "<img src=\"/img/a.png\">\n<script src=\"/main.js\"></script>\n")},
          {"style.css", "body { background: url(/img/bg.png); }\n"},
          {"main.js", "fetch('/data/level.json');\n"},
          {"favicon.png", kPng},
          {"img/a.png", kPng},
          {"img/bg.png", kPng},
          {"data/level.json", "{}"}},
         true,
         {},
         {{"style.css", "url(\"img/bg.png\")"},
          {"index.html", "href=\"favicon.png\""},
          {"index.html", "src=\"img/a.png\""},
          {"game.json", "\"sourceUrl\": \"main.js\""},
          {"data/level.json", "{}"}},
         {}},
        {"a module graph runs as one classic script: imports, a dynamic import inlined, each module's "
         "import.meta.url",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<script type=\"module\" crossorigin src=\"/assets/index.js\"></script>\n"
                              "<link rel=\"modulepreload\" href=\"/assets/dep.js\">\n",
                              "<p>x</p>\n")},
          {"assets/index.js", "import { hello } from './dep.js';\nconst local = hello();\n"
                              "console.log(local, new URL('a.png', import.meta.url).href);\n"
                              "import('./late.js').then((m) => console.log(m.late));\n"},
          {"assets/dep.js", "export function hello() { return 'hi'; }\n"},
          {"assets/late.js", "export const late = 'late';\n"}},
         true,
         {"index.html: note: the page's module scripts (3 module(s), their dynamic imports inlined) run as "
          "one "
          "classic script, tovarin-modules.js, bundled by esbuild"},
         {{"tovarin-modules.js", "new URL(\"assets/index.js\", document.baseURI).href"},
          {"tovarin-modules.js", "late = \"late\""},
          {"game.json", "\"sourceUrl\": \"tovarin-modules.js\""}},
         {}},
        {"a module graph with top-level await across modules is refused, naming the file",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<script type=\"module\" src=\"main.js\"></script>\n", "<p>x</p>\n")},
          {"main.js", "import { level } from './level.js';\nconsole.log(level);\n"},
          {"level.js", "export const level = await fetch('level.json').then((r) => r.json());\n"}},
         false,
         {"level.js:1:22: error: this module graph cannot run as a classic script", "top-level await"},
         {},
         {}},
        {"a module graph that imports from another origin is refused, naming the file",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("<script type=\"module\" src=\"main.js\"></script>\n", "<p>x</p>\n")},
          {"main.js",
           "import * as three from 'https://cdn.example/three.module.js';\nconsole.log(three);\n"}},
         false,
         {"main.js: error: this module graph cannot run as a classic script",
          "it imports https://cdn.example/three.module.js from another origin"},
         {},
         {}},
        {"a file under node_modules a script fetches is carried",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("", "<script src=\"main.js\"></script>\n")},
          {"main.js", "fetch('node_modules/levels/one.json').then((r) => r.json());\n"},
          {"node_modules/levels/one.json", "{\"rows\": 1}"},
          {"node_modules/levels/unused.json", "{}"}},
         true,
         {},
         {{"node_modules/levels/one.json", "rows"}},
         {"node_modules/levels/unused.json"}},
        {"code from strings on the load path, through calls across scripts, refuses: the game would not "
         "start",
         {{"tovarin-game.json", descriptor()},
          {"index.html", page("", "<script src=\"a.js\"></script>\n<script src=\"b.js\"></script>\n")},
          {"a.js",
           "Window.Maze = (function () {\n  function draw(name) { return eval(name); }\n"
           "  return { layer: { draw: draw }, init: function () { this.layer.draw('walls'); } };\n})();\n"},
          {"b.js", "var walls = [];\nWindow.Maze.init();\n"}},
         false,
         {"a.js:2:32: warning: eval() throws an EvalError here (no code from strings); it runs while the "
          "page "
          "loads, so the game stops there and will not start",
          "error: the game will not start", "--allow-code-at-load"},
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
        {"a package whose typings the folder lacks says what to do",
         {{"tovarin-game.json",
           descriptor(
               "case-game",
               ", \"packages\": [{\"name\": \"jolt-physics\", \"version\": \"1.1.0\", "
               "\"integrity\": \"sha512-x\", \"typings\": \"node_modules/jolt-physics/dist/types.d.ts\"}]")},
          {"index.html", plain}},
         false,
         {"tovarin-game.json: error: package jolt-physics names the typings "
          "node_modules/jolt-physics/dist/types.d.ts, "
          "which is not a file of the game folder",
          "give \"fingerprint\" instead"},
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
         {"index.html: note: the page's module scripts (1 module(s)) run as one classic script",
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
          {"js/a.js", "// eval(x) in a comment is no use\nfunction later() {\nvar f = "
                      "eval('1');\nsetTimeout(\"tick()\", 5);\n"
                      "var g = new Function('return 1');\nvar h = Function('return 2');\n}\n"}},
         true,
         {"js/a.js:3:9: warning: eval() throws", "js/a.js:4:1: warning: a timer given a string",
          "js/a.js:5:9: warning: new Function() throws", "js/a.js:6:9: warning: Function() throws",
          "index.html:9:9: warning: document.cookie keeps nothing"},
         {},
         {}},
    };
}

// Holds the one signing key the tests share and the helper that runs the tool. Everything else,
// such as the game folder and the site, is made anew by each test, so the key is the only state
// that passes from one test to the next.
class PublishTool : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite, so key_ is set by the time a
    // test body uses it.
    static void SetUpTestSuite() {
        // The directory object must exist before openssl is given a path inside it. It stays alive
        // for the whole suite, so every publish() call signs with the same dev.pem.
        key_ = std::make_unique<net_testing::ScratchDir>();
        // One key for every case; the tool makes it on first use.
        net_testing::runCommand(
            {"openssl", "genpkey", "-algorithm", "ed25519", "-out", (key_->path() / "dev.pem").string()});
    }
    // Releases the directory when the suite ends instead of leaving it to static destruction,
    // whose order against statics of other source files is not defined.
    static void TearDownTestSuite() { key_.reset(); }

    // The shell is there to merge stderr into stdout, so the tests find a message whichever stream
    // it was written to. The "sh" after the command string fills $0; without it the tool's path
    // would land there and drop out of "$@". The quotes around "$@" keep a path with spaces as one
    // argument, and exec lets python take the shell's place, so the exit code is the tool's own.
    static net_testing::CommandResult publish(const fs::path& folder, const fs::path& site) {
        return net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL,
                                        folder.string(), "--site", site.string(), "--key",
                                        (key_->path() / "dev.pem").string(), "--base-url",
                                        "http://127.0.0.1:8000", "--bundle-check", TOVARIN_BUNDLE_CHECK});
    }

    // A pointer and not a plain member, so that no directory is made during static initialisation,
    // only when SetUpTestSuite runs.
    static std::unique_ptr<net_testing::ScratchDir> key_;
};

// A static member that is not inline needs this definition outside the class. It starts as null
// and is null again after TearDownTestSuite.
std::unique_ptr<net_testing::ScratchDir> PublishTool::key_;

// The release as a player reads it from the site: the signed manifest, then every file by digest.
fs::path stageRelease(const fs::path& site, const std::string& output, const fs::path& into,
                      std::string& identity) {
    // The tool prints its public key behind this prefix, and the 64 characters after it are taken
    // as the key. The release is therefore verified with what the publisher was told to hand to
    // players, not with the private key file on disk.
    const std::string keyLine = "TOVARIN_GAMES_RELEASE_PUBKEY=";
    const std::size_t at = output.find(keyLine);
    // No failure is recorded here. The empty path is the signal, and callers assert on it with the
    // tool's output attached.
    if (at == std::string::npos)
        return {};
    // A state directory for this call alone, so nothing an earlier call's trust root may have left
    // behind plays a part in this one.
    net_testing::ScratchDir state;
    const auto keys =
        ota_delivery::effectiveReleaseTrustRoot(state.path(), output.substr(at + keyLine.size(), 64));
    // The reader takes its keys and the host contract from this context, so both are filled in
    // before the manifest is parsed. The contract is the player's own generated constant, which
    // makes the check the one a real player of this build would make.
    ota_delivery::OtaVerificationContext context;
    context.trustedKeys = keys;
    context.contract = player_core::kHostContract;
    // The file name is fixed, so this helper serves only folders published with descriptor()'s
    // default id. A publishing row with another id would need the path passed in.
    auto release =
        ota_delivery::parseOtaReleaseManifest(readFile(site / "releases" / "case-game-1.json"), context);
    // ADD_FAILURE and not ASSERT: a fatal assertion returns without a value, which does not
    // compile in a function that returns a path. The caller then stops on the empty path.
    if (!release) {
        ADD_FAILURE() << release.error().message;
        return {};
    }
    // Handed back through the reference so the caller can compare what the signed manifest claims
    // with what the installer works out. It stays unchanged on the two early returns.
    identity = release->artifactIdentity;
    // The site stores files under their digest, while the manifest maps each digest back to a
    // logical path; this loop rebuilds the folder tree from that mapping. Nothing is hashed here,
    // so whether bytes and manifest agree is left to the installer and to the caller's comparison
    // of identities.
    for (const auto& file : release->files)
        writeFile(into / file.path, readFile(site / "cas" / "sha256" / file.sha256));
    // Returns the caller's own directory, so a path that is not empty means the manifest was
    // accepted and its files were written out.
    return into;
}

// Each row goes through the same path: write the folder, publish it, look for the expected texts,
// then either confirm the refusal or stage the release from the site, install it and look inside
// the installed tree. The texts are checked first because both outcomes share them.
TEST_F(PublishTool, WhatPublishesInstallsAndWhatCannotIsRefusedNamingTheFile) {
    // The schemas come with the options; the store root and the builtin modules are added before
    // the installer is constructed from them.
    bundle_loader::BundleInstallerOptions options =
        bundle_loader::playerSchemaOptions(TOVARIN_PLAYER_SCHEMAS);
    // One store serves all rows. The releases share an id and a version, so they are told apart by
    // artifact identity, which is also how the installed tree is found below. It is declared
    // before the installer and so destroyed after it.
    net_testing::ScratchDir store;
    options.storeRoot = store.path();
    options.builtinModules = player_core::selectedBuiltinModuleRegistry();
    const bundle_loader::BundleInstaller installer(options);
    // The table is a temporary that the range-for keeps alive until the loop ends, so the
    // references into it stay valid.
    for (const Case& each : cases()) {
        SCOPED_TRACE(each.name);
        // A fresh site for each row. The check that a refused folder wrote no channel means
        // something only because no earlier row could have written one there.
        net_testing::ScratchDir scratch;
        const fs::path folder = scratch.path() / "game";
        for (const auto& [path, bytes] : each.files)
            writeFile(folder / path, bytes);
        // Has no effect once a file has been written. It matters for a row with an empty file map,
        // where the tool would still be given a folder that exists.
        fs::create_directories(folder);
        const fs::path site = scratch.path() / "site";
        const auto published = publish(folder, site);
        // EXPECT and not ASSERT, so that one run reports every missing text of a row, each with
        // the full output beside it.
        for (const std::string& text : each.said)
            EXPECT_NE(published.output.find(text), std::string::npos) << text << "\n" << published.output;
        // A refusal has to show in two ways: the exit code that a calling script sees, and a site
        // where no channel lists the game. There is no release to install then, so the row ends
        // here.
        if (!each.publishes) {
            EXPECT_NE(published.exitCode, 0) << published.output;
            EXPECT_FALSE(fs::exists(site / "channels")) << "a refused folder wrote a channel";
            continue;
        }
        // A fatal assertion leaves the whole test and not just this row, so the rows after a
        // failing one do not run. The steps below need a published release, which is why it is
        // fatal.
        ASSERT_EQ(published.exitCode, 0) << published.output;
        // The search is case-sensitive: "EvalError" inside a warning does not match, while a line
        // marked "error:" does. A row that publishes must therefore not expect a warning whose
        // text holds the lower-case word.
        EXPECT_EQ(published.output.find("error"), std::string::npos) << published.output;
        // The tool's own record stays out of what the site serves.
        EXPECT_FALSE(fs::exists(site / ".tovarin-publish.json"));
        std::string identity;
        const fs::path staged = stageRelease(site, published.output, scratch.path() / "release", identity);
        ASSERT_FALSE(staged.empty()) << published.output;
        // Installs from the staged copy in the scratch folder, so the installer sees only what was
        // fetched through the signed manifest and never the game folder itself.
        const auto installed = installer.install(staged, bundle_loader::BundleInstallSource::copy);
        ASSERT_TRUE(installed) << installed.error().message << " (" << installed.error().path << ")";
        // The two values come by separate routes, one from the signed manifest and one from the
        // installed bundle. Their being equal shows that publishing, serving by digest and
        // installing kept the content the same.
        EXPECT_EQ(installed->bundle->artifactIdentity(), identity);
        const fs::path tree = installer.installedPath(identity);
        for (const auto& [path, text] : each.installed) {
            // Fatal and done before reading, because readFile() returns an empty string for a
            // missing file and the failure would then be about the text and not about the missing
            // path.
            ASSERT_TRUE(fs::exists(tree / path)) << path;
            EXPECT_NE(readFile(tree / path).find(text), std::string::npos)
                << path << ": " << readFile(tree / path);
        }
        // Looks in the installed tree and not in the output: a file that is reported as left out
        // must also really be gone from the bundle.
        for (const std::string& path : each.absent)
            EXPECT_FALSE(fs::exists(tree / path)) << path;
    }
}

// What the scripts reach that the runtime lacks is named where they reach it; a bundler's guarded
// globalThis fallback, a feature test, a polyfill or a name the page binds itself is not.
TEST_F(PublishTool, ScriptsAreReadOnTheirParsedTreesNamingWhatTheRuntimeLacks) {
    // Positions point at the start of the reported expression. "var db = " takes 9 characters, so
    // indexedDB is at 1:10; "window.caches" is reported at 1:1, where window begins. For "function
    // later() { new WebSocket(...)" the column is 24, the name itself and not the new before it.
    // The rows with nullptr are look-alikes, such as a variable, a parameter, a property, a string
    // or a comment with the same name, that must stay silent.
    const struct {
        const char* script;
        const char* said; // the warning's start, or nothing when the tool must say nothing
    } scripts[] = {
        {"var db = indexedDB.open('saves');\n", "main.js:1:10: warning: indexedDB is undefined here"},
        {"window.caches.open('v1');\n", "main.js:1:1: warning: caches is undefined here"},
        {"navigator.serviceWorker.register('sw.js');\n",
         "main.js:1:1: warning: navigator.serviceWorker is undefined"},
        {"window.navigator.geolocation.getCurrentPosition(f);\nfunction f() {}\n",
         "main.js:1:1: warning: navigator.geolocation is undefined"},
        {"function later() { new WebSocket('wss://x'); }\n", "main.js:1:24: warning: WebSocket is undefined"},
        {"function later() { return document.cookie; }\n",
         "main.js:1:27: warning: document.cookie keeps nothing"},
        // webpack's runtime: never reaches new Function where globalThis exists
        {"var g = (function () {\n  if (typeof globalThis === 'object') return globalThis;\n"
         "  try { return this || new Function('return this')(); } catch (e) { if (typeof window === "
         "'object') return window; }\n})();\n",
         nullptr},
        {"if (window.indexedDB) console.log('saves');\nif ('serviceWorker' in navigator) "
         "console.log('sw');\n",
         nullptr},
        {"navigator.vibrate = navigator.vibrate || navigator.webkitVibrate;\n", nullptr},
        {"var caches = new Map();\ncaches.set('a', 1);\n", nullptr},
        {"function f(indexedDB) { return indexedDB.open('x'); }\nvar o = { caches: 1 "
         "};\nconsole.log(o.caches);\n",
         nullptr},
        {"var s = 'eval(x) and document.cookie in a string';\n// indexedDB.open in a comment\n", nullptr},
        {"function eval2() {}\nvar obj = { eval: function () {} };\nobj.eval('x');\n", nullptr},
    };
    // Each script gets a folder of its own with a page that loads it as main.js, so any warning
    // found belongs to that script.
    for (const auto& each : scripts) {
        SCOPED_TRACE(each.script);
        net_testing::ScratchDir scratch;
        const fs::path folder = scratch.path() / "game";
        writeFile(folder / "tovarin-game.json", descriptor());
        writeFile(folder / "index.html", page("", "<script src=\"main.js\"></script>\n"));
        writeFile(folder / "main.js", each.script);
        const auto published = publish(folder, scratch.path() / "site");
        // Rows with a warning publish too: reaching something the runtime lacks is reported but
        // does not refuse the game.
        ASSERT_EQ(published.exitCode, 0) << published.output;
        // Collects the warning lines so they can be counted. descriptor() declares no card, which
        // brings a warning of its own about tovarin-game.json; that line is skipped, or no row
        // could expect silence.
        std::vector<std::string> warned;
        std::istringstream lines(published.output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("warning: ") != std::string::npos &&
                !line.starts_with("tovarin-game.json: warning: no card"))
                warned.push_back(line);
        // The null case is split off because starts_with() must not be given a null pointer.
        if (each.said == nullptr) {
            EXPECT_TRUE(warned.empty()) << published.output;
        } else {
            // Exactly one warning: a second report of the same use, or a report of something
            // harmless beside it, fails the row. The assertion is fatal because the next line
            // indexes the first element.
            ASSERT_EQ(warned.size(), 1u) << published.output;
            // Comparing from the start of the line pins file, line, column and subject, and leaves
            // the rest of the sentence free to be reworded.
            EXPECT_TRUE(warned[0].starts_with(each.said)) << warned[0];
        }
    }
}

// Head tags a desktop browser does nothing with (home-screen icons, mobile and sharing hints, early
// fetch hints, the description) are left out without a word; a head tag that changes what the page
// does is still said to be left out where it is.
TEST_F(PublishTool, HeadTagsADesktopBrowserIgnoresAreLeftOutWithoutAWarning) {
    // A rel value is judged by all its words. "preconnect dns-prefetch" holds two ignored hints
    // and is silent, while "apple-touch-icon next" is expected to warn, because one ignored word
    // does not excuse the other.
    const struct {
        const char* tag;
        bool warned;
    } tags[] = {
        {"<link rel=\"apple-touch-icon\" href=\"icon.png\">", false},
        {"<link rel=\"apple-touch-startup-image\" href=\"icon.png\" media=\"(device-width: 320px)\">", false},
        {"<link rel=\"manifest\" href=\"site.webmanifest\">", false},
        {"<link rel=\"preconnect dns-prefetch\" href=\"https://cdn.example\">", false},
        {"<link rel=\"preload\" href=\"icon.png\" as=\"image\">", false},
        {"<meta name=\"apple-mobile-web-app-capable\" content=\"yes\">", false},
        {"<meta name=\"HandheldFriendly\" content=\"True\">", false},
        {"<meta name=\"format-detection\" content=\"telephone=no\" />", false},
        {"<meta name=\"description\" content=\"A game\">", false},
        {"<meta property=\"og:title\" content=\"A game\">", false},
        {"<meta name=\"msapplication-TileColor\" content=\"#fff\">", false},
        {"<link rel=\"next\" href=\"two.html\">", true},
        {"<link rel=\"apple-touch-icon next\" href=\"two.html\">", true},
        {"<meta http-equiv=\"refresh\" content=\"5\">", true},
        {"<meta name=\"color-scheme\" content=\"dark\">", true},
        {"<meta name=\"referrer\" content=\"no-referrer\">", true},
        {"<meta property=\"custom\" content=\"x\">", true},
    };
    for (const auto& each : tags) {
        SCOPED_TRACE(each.tag);
        net_testing::ScratchDir scratch;
        const fs::path folder = scratch.path() / "game";
        writeFile(folder / "tovarin-game.json", descriptor());
        writeFile(folder / "index.html", page(std::string(each.tag) + "\n", "<p>x</p>\n"));
        // Present for every row, so the tags that name icon.png are judged for what they are and
        // not for pointing at a missing file.
        writeFile(folder / "icon.png", kPng);
        const auto published = publish(folder, scratch.path() / "site");
        ASSERT_EQ(published.exitCode, 0) << published.output;
        // Only a warning at the tag's own place counts, so the warning about the missing card
        // needs no filter here.
        const bool warned = published.output.find("index.html:5:1: warning: ") != std::string::npos;
        // Compares both ways: a silent tag that starts to warn fails as surely as a warned tag
        // that goes silent.
        EXPECT_EQ(warned, each.warned) << published.output;
    }
}

// A bundle asks the player for WebAssembly where the page's scripts reach the realm's own (a feature
// test too: a browser has it), and the player installs it so; a worker the tool cannot declare is
// said not to start where it is made.
TEST_F(PublishTool, WebAssemblyIsAskedForWhereTheScriptsReachItAndWorkersAreSaidNotToStart) {
    bundle_loader::BundleInstallerOptions options =
        bundle_loader::playerSchemaOptions(TOVARIN_PLAYER_SCHEMAS);
    // Shared by all rows and declared ahead of the installer, so it outlives it.
    net_testing::ScratchDir store;
    options.storeRoot = store.path();
    options.builtinModules = player_core::selectedBuiltinModuleRegistry();
    const bundle_loader::BundleInstaller installer(options);
    // The page body for rows whose code lives in main.js. The row with an inline script brings its
    // own body, which is why body is a field of the table.
    const std::string classic = "<script src=\"main.js\"></script>\n";
    // asks and said are checked apart, because they do not always go together: the worker rows
    // expect a warning but no request for WebAssembly. A local variable, a parameter or a property
    // named WebAssembly is not the realm's own and must bring neither.
    const struct {
        std::string body;
        std::string main;
        // Compared with the webAssembly flag in the manifest of the installed bundle.
        bool asks;
        const char* said; // the note or warning's start, or nothing when the tool must say neither
    } cases[] = {
        {classic,
         "var bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);\nvar m = new "
         "WebAssembly.Module(bytes);\n",
         true, "main.js:2:13: note: the scripts use WebAssembly"},
        {classic, "if (typeof WebAssembly === 'object') console.log('wasm');\n", true,
         "main.js:1:12: note: the scripts use WebAssembly"},
        {classic, "function later() { return window.WebAssembly.validate(new Uint8Array(8)); }\n", true,
         "main.js:1:27: note: the scripts use WebAssembly"},
        {"<p>x</p>\n<script>\nvar ok =\n  WebAssembly.validate(new Uint8Array(8));\n</script>\n", "", true,
         "index.html:10:3: note: the scripts use WebAssembly"},
        {classic, "var WebAssembly = { ready: true };\nconsole.log(WebAssembly.ready);\n", false, nullptr},
        {classic, "function f(WebAssembly) { return WebAssembly.x; }\nvar o = { WebAssembly: 1 };\n", false,
         nullptr},
        {classic, "var s = 'WebAssembly.instantiate in a string';\n", false, nullptr},
        {classic, "var worker = new Worker('worker.js');\n", false,
         "main.js:1:14: warning: this worker does not start"},
        {classic, "function later() { return new window.Worker('worker.js'); }\n", false,
         "main.js:1:27: warning: this worker does not start"},
        {classic, "function Worker() {}\nnew Worker();\n", false, nullptr},
    };
    for (const auto& each : cases) {
        // The rows have no name, so body and script together identify the one that failed.
        SCOPED_TRACE(each.body + each.main);
        net_testing::ScratchDir scratch;
        const fs::path folder = scratch.path() / "game";
        writeFile(folder / "tovarin-game.json", descriptor());
        writeFile(folder / "index.html", page("", each.body));
        // Skipped for the inline row, whose page does not name main.js.
        if (!each.main.empty())
            writeFile(folder / "main.js", each.main);
        // Written for every row, so a worker row warns about the worker not starting and not about
        // a missing file. The report that worker.js was left out is filtered from the lines below.
        writeFile(folder / "worker.js", "onmessage = function () {};\n");
        const fs::path site = scratch.path() / "site";
        const auto published = publish(folder, site);
        ASSERT_EQ(published.exitCode, 0) << published.output;
        // Notes are collected along with warnings, because the WebAssembly message is a note and
        // the worker message a warning. Two lines that come from the setup and not from the row
        // are dropped: the missing card and the unused worker.js.
        std::vector<std::string> said;
        std::istringstream lines(published.output);
        for (std::string line; std::getline(lines, line);)
            if ((line.find("note: ") != std::string::npos || line.find("warning: ") != std::string::npos) &&
                !line.starts_with("tovarin-game.json: warning: no card") &&
                !line.starts_with("worker.js: warning: left out"))
                said.push_back(line);
        if (each.said == nullptr) {
            EXPECT_TRUE(said.empty()) << published.output;
        } else {
            ASSERT_EQ(said.size(), 1u) << published.output;
            EXPECT_TRUE(said[0].starts_with(each.said)) << said[0];
        }
        std::string identity;
        // Every row publishes, so every row is also staged and installed, including those that
        // warn about a worker.
        const fs::path staged = stageRelease(site, published.output, scratch.path() / "release", identity);
        ASSERT_FALSE(staged.empty()) << published.output;
        const auto installed = installer.install(staged, bundle_loader::BundleInstallSource::copy);
        ASSERT_TRUE(installed) << installed.error().message << " (" << installed.error().path << ")";
        // Read from the installed bundle and not from the tool's output, so it shows that the
        // request survived signing, serving and installing.
        EXPECT_EQ(installed->bundle->manifest().webAssembly, each.asks);
    }
}

// Code from strings in every form the tool knows, in every place a page's load reaches or may not
// reach: each use is named where it is, and the game is refused exactly where the load reaches it
// for certain (the game would stop there and never start).
TEST_F(PublishTool, CodeFromStringsRefusesTheGameWhereThePageLoadReachesIt) {
    // Each use is an expression, so it can stand as a statement in any of the places below. Every
    // use is tried in every place, 5 times 13 or 65 runs of the tool, so a new entry in either
    // list adds a whole row or column of runs.
    const std::vector<std::string> uses = {"eval('1')", "new Function('return 1')()",
                                           "Function('return 1')()", "setTimeout('tick()', 5)",
                                           "window.eval('1')"};
    // atLoad is true only where the use is certain to run during load and nothing catches its
    // error. A branch may not be taken, a loop may run no round, a try block catches the throw and
    // a click may never come; those places are expected to publish with a warning.
    const struct {
        const char* place;
        const char* script; // USE stands for the use
        bool atLoad;
    } places[] = {
        {"top level", "USE;\n", true},
        {"an IIFE", "(function () { USE; })();\n", true},
        {"an arrow IIFE", "(() => { USE; })();\n", true},
        {"a declared function called at load", "function draw() { USE; }\ndraw();\n", true},
        {"a method called on its object", "var maze = { draw: function () { USE; } };\nmaze.draw();\n", true},
        {"a function called with call", "function draw() { USE; }\ndraw.call(null);\n", true},
        {"a load handler", "window.addEventListener('load', function () { USE; });\n", true},
        {"window.onload", "window.onload = function () { USE; };\n", true},
        {"a function never called", "function later() { USE; }\n", false},
        {"a branch", "if (location.hash === '#debug') { USE; }\n", false},
        {"a try block", "try { USE; } catch (e) {}\n", false},
        {"a click handler", "document.addEventListener('click', function () { USE; });\n", false},
        {"a loop", "for (var i = 0; i < 0; i++) { USE; }\n", false},
    };
    for (const std::string& use : uses) {
        for (const auto& each : places) {
            SCOPED_TRACE(use + " in " + each.place);
            // Works on a copy, since the template is used again for the next use. Each template
            // must hold USE: if it did not, find() would return npos and replace() would throw.
            // With eval('1'), "(function () { USE; })();" becomes "(function () { eval('1');
            // })();".
            std::string script = each.script;
            script.replace(script.find("USE"), 3, use);
            net_testing::ScratchDir scratch;
            const fs::path folder = scratch.path() / "game";
            writeFile(folder / "tovarin-game.json", descriptor());
            writeFile(folder / "index.html", page("", "<script src=\"main.js\"></script>\n"));
            writeFile(folder / "main.js", script);
            const auto published = publish(folder, scratch.path() / "site");
            // Holds for every combination: the use is named in main.js whether or not the game is
            // refused. The position is left out because it differs from place to place.
            EXPECT_NE(published.output.find("main.js:"), std::string::npos) << published.output;
            // The reason given, the exit code and the channel folder are each compared with the
            // same flag, so the tool cannot blame the load and still publish, or refuse without
            // saying why.
            EXPECT_EQ(published.output.find("it runs while the page loads") != std::string::npos, each.atLoad)
                << published.output;
            EXPECT_EQ(published.exitCode != 0, each.atLoad) << published.output;
            EXPECT_EQ(fs::exists(scratch.path() / "site" / "channels"), !each.atLoad);
        }
    }
}

// The key and the site stay out of the game folder, where they would be committed or published.
TEST_F(PublishTool, AKeyOrSiteInsideTheGameFolderIsRefused) {
    net_testing::ScratchDir scratch;
    const fs::path folder = scratch.path() / "game";
    writeFile(folder / "tovarin-game.json", descriptor());
    writeFile(folder / "index.html", page("", "<p>x</p>\n"));
    // Does what publish() does, but takes the key path as an argument, since that helper is tied
    // to the suite's key.
    const auto run = [&](const fs::path& site, const fs::path& key) {
        return net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", TOVARIN_PUBLISH_TOOL,
                                        folder.string(), "--site", site.string(), "--key", key.string(),
                                        "--base-url", "http://127.0.0.1:8000", "--bundle-check",
                                        TOVARIN_BUNDLE_CHECK});
    };
    // No file exists at this key path beforehand. The tool has to refuse before it creates one,
    // which the check for dev-key.pem below confirms.
    const auto keyInside = run(scratch.path() / "site", folder / "dev-key.pem");
    EXPECT_NE(keyInside.exitCode, 0);
    EXPECT_NE(keyInside.output.find("the signing key"), std::string::npos) << keyInside.output;
    EXPECT_FALSE(fs::exists(folder / "dev-key.pem"));
    // The key is the valid one outside the folder here, so the site's place is the only thing left
    // to refuse. The folder must not have been created either.
    const auto siteInside = run(folder / "site", key_->path() / "dev.pem");
    EXPECT_NE(siteInside.exitCode, 0);
    EXPECT_NE(siteInside.output.find("the site output"), std::string::npos) << siteInside.output;
    EXPECT_FALSE(fs::exists(folder / "site"));
    // The control run: the same game folder with key and site both outside publishes, so the two
    // refusals above came from the paths and not from the folder's content.
    const auto outside = run(scratch.path() / "site", key_->path() / "dev.pem");
    EXPECT_EQ(outside.exitCode, 0) << outside.output;
}

// A release the tool signs is one the channel reader takes, card and all, beside the other games.
TEST_F(PublishTool, TheChannelListsEveryGamePublishedToTheSite) {
    net_testing::ScratchDir scratch;
    // One site for both games and a sibling of their folders, since a site inside a game folder is
    // refused.
    const fs::path site = scratch.path() / "site";
    // Declared outside the loop because the key line is read after it. The last run's output is
    // enough: both runs sign with the suite's key.
    std::string output;
    // The list holds char pointers; naming std::string as the loop type converts each one, which
    // gives both the folder name and the id in the descriptor.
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
    // Used twice below, as the file name and as the name the reader is told to expect, so the test
    // follows the host contract and needs no edit when it changes.
    const std::string channelName = ota_delivery::contractChannel("stable", player_core::kHostContract);
    // A channel manifest is read with the same kind of context as a release: the published key and
    // the player's contract.
    auto channel = ota_delivery::parseOtaChannelManifest(
        readFile(site / "channels" / (channelName + ".json")), channelName, context);
    ASSERT_TRUE(channel) << channel.error().message;
    // Two entries show that the second publish added to the channel and did not replace it. Fatal,
    // because the lines below index both.
    ASSERT_EQ(channel->games.size(), 2u);
    // The order is pinned too. For these two ids the order of publishing and the order of the
    // names are the same.
    EXPECT_EQ(channel->games[0].gameId, "first-game");
    EXPECT_EQ(channel->games[1].gameId, "second-game");
    // The tool's record lies beside the site and carries the site folder's name, so "site" gives
    // ".site.tovarin-publish.json". This is the counterpart of the install test's check that no
    // such record lies inside the site.
    EXPECT_TRUE(fs::exists(scratch.path() / ".site.tovarin-publish.json"));
}

} // namespace
