// The bundle bootstrap in a real realm: an installed graph bundle's libraries,
// document scripts and entry run in order over its materialised document.

#include "TestBundles.h"
#include "TestDocumentHost.h"

#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleBootstrap.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/InitialDocumentJson.h"
#include "tovarin/bundle_loader/InitialDocumentMaterialization.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;

// The bootstrap constructor refuses an empty fingerprint, as
// RefusesMissingPreconditionsAndUnreadableContent checks, so the tests pass this fixed
// 64-character text.
const std::string kFingerprint(64, 'b');

// A file that cannot be opened gives an empty string, not an error here; the JSON parse of that
// empty text is what then throws.
std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Hashes the characters in place, without a terminator. The bundle helpers name script files by
// this digest, so a test can work out a script's path or URL from its text alone.
std::string sha(std::string_view text) {
    return os::sha256(std::as_bytes(std::span(text.data(), text.size())));
}

// A graph bundle whose body holds the given inline classic scripts, then the module entry marker.
// A document script: inline when `src` is empty.
struct DocumentScript {
    // Also stored as a bundle file when `src` is set; in that case the page carries just the
    // reference and not the text.
    std::string text;
    std::string src;
};

TestBundle bundleWithScripts(const std::vector<DocumentScript>& sources, const std::string& library,
                             const std::string& entry);

// Each text becomes a script with an empty `src`, which bundleWithScripts writes into the page
// itself.
TestBundle bundleWithInlineScripts(const std::vector<std::string>& sources, const std::string& library,
                                   const std::string& entry) {
    std::vector<DocumentScript> scripts;
    for (const auto& text : sources)
        scripts.push_back({text, {}});
    return bundleWithScripts(scripts, library, entry);
}

// Starts from the stock graph bundle and replaces its library, entry, document scripts, page and
// stylesheet. Three descriptions of the scripts must agree: the tags in index.html, the
// `initialDocumentScripts` list with its node paths and columns, and the resource files of both
// graphs. The body is therefore built in the same loop that fills the other two.
TestBundle bundleWithScripts(const std::vector<DocumentScript>& sources, const std::string& library,
                             const std::string& entry) {
    TestBundle b = TestBundle::make(BundleForm::graph);
    for (const char* root : {"graphs/in-process/", "graphs/browser/"}) {
        b.setFile(std::string(root) + "libraries/util.js", library);
        b.setFile(std::string(root) + "main.js", entry);
    }
    auto& scripts = b.manifest["initialDocumentScripts"]["scripts"];
    scripts = nlohmann::json::array();
    // The stock bundle comes with one document script of this text. Its file and descriptors are
    // taken out after the loop, so a test that passes the very same text would lose its own script
    // too.
    const std::string old = sha("console.log('ready');") + ".js";
    std::string body;
    // Columns count from 1. The opening markup is 59 characters long, so the first tag starts at
    // column 60 and the text of a first inline script at 68, after the 8 characters of its tag.
    std::size_t column = std::string("<!doctype html><html><head><title>Demo</title></head><body>").size() + 1;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i].text;
        const bool external = !sources[i].src.empty();
        // The name depends on the text alone, so two scripts with equal text share one resource
        // file while each keeps its own entry in the script list.
        const std::string name = sha(source) + ".js";
        for (const std::string root : {"graphs/in-process/", "graphs/browser/"}) {
            const std::string graph = root == "graphs/in-process/" ? "inProcess" : "browser";
            const std::string path = root + "resources/document-scripts/" + name;
            // Skips a text that an earlier script already stored; a second descriptor for the same
            // path would otherwise be added to the graph.
            if (!b.files.contains(path)) {
                b.files[path] = source;
                b.manifest["graphs"][graph]["resources"].push_back(
                    TestBundle::descriptor(path, source, "text/javascript", "graph-resource"));
            }
        }
        const std::string open = external ? "<script src=\"" + sources[i].src + "\">" : "<script>";
        // Moves past the opening tag before the entry is written, so the recorded column is that
        // of the first character after the tag.
        column += open.size();
        // The node path is a child index at each level below the html element: 1 is the body,
        // after the head, and `i` is the script's place in the body. This holds because the body
        // contains nothing but script elements, with no text between them.
        scripts.push_back({{"nodePath", {1, i}},
                           {"kind", external ? "classic-src" : "classic-inline"},
                           {"sourceUrl", external ? sources[i].src : "index.html"},
                           {"line", 1},
                           {"column", column},
                           {"resources",
                            {{"inProcess", "graphs/in-process/resources/document-scripts/" + name},
                             {"browser", "graphs/browser/resources/document-scripts/" + name}}}});
        body += open + (external ? "" : source) + "</script>";
        // An external script adds no text to the page, so just its closing tag is counted. With an
        // inline "1;" at column 68, the next tag starts at 68 + 2 + 9 = 79 and its text at 87.
        column += (external ? 0 : source.size()) + std::string("</script>").size();
    }
    // The module entry is the last child of the body, so its index equals the number of document
    // scripts. It is loaded from main.js and has no position in the page, hence line and column 0.
    scripts.push_back(
        {{"nodePath", {1, sources.size()}}, {"kind", "module-entry"}, {"sourceUrl", "main.js"}, {"line", 0}, {"column", 0}});
    for (const char* graph : {"inProcess", "browser"}) {
        auto& resources = b.manifest["graphs"][graph]["resources"];
        // Matching on the end of the path lets one test serve both graphs, whose resource paths
        // differ in their root directory.
        resources.erase(std::remove_if(resources.begin(), resources.end(),
                                       [&](const auto& r) { return r["path"].template get<std::string>().ends_with(old); }),
                        resources.end());
        // The loop above appended its descriptors at the end, in script order; sorting puts each
        // graph's list in path order whatever the hashes are.
        std::sort(resources.begin(), resources.end(), [](const auto& x, const auto& y) { return x["path"] < y["path"]; });
    }
    b.files.erase("graphs/in-process/resources/document-scripts/" + old);
    b.files.erase("graphs/browser/resources/document-scripts/" + old);
    // The opening markup must stay the same text as the one measured for `column`, and the body
    // must stay on one line, or the recorded positions no longer match the page.
    b.setFile("index.html", "<!doctype html><html><head><title>Demo</title></head><body>" + body +
                                "<script src=\"main.js\" type=\"module\"></script></body></html>\n");
    b.setFile("styles/site.css", "body { color: white; }\n");
    return b;
}

// Gives each test a scratch directory with a bundle source and a store beside each other. The
// usual course is install, makeRuntime, a BundleBootstrap over both, start (and poll while it is
// preparing), then createRealm and play; text() reads the outcome back out of the realm.
class Bootstrap : public ::testing::Test {
protected:
    // Returns null after recording the failure, since a fatal gtest assertion cannot be used in a
    // function that returns a value. Callers must assert on the result before they use it.
    std::shared_ptr<const InstalledBundle> install(const TestBundle& bundle) {
        bundle.write(scratch.path() / "source");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto installed = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        EXPECT_TRUE(installed) << (installed ? "" : installed.error().message);
        return installed ? installed->bundle : nullptr;
    }

    // The document module is registered before the runtime is handed out, so it is in place before
    // a test creates a realm. Without it a realm has no document skeleton and play throws.
    static js_runtime::JsRuntime makeRuntime(bool withDocument) {
        js_runtime::JsRuntime runtime({});
        if (withDocument)
            runtime.registerHostModule(std::make_shared<testing::TestDocumentHostModule>());
        return runtime;
    }

    std::string text(js_runtime::Realm& realm, std::string_view expression) {
        // Wrapping the expression in String() lets tests compare null, booleans, numbers and
        // arrays as text; an array comes back with its items joined by commas.
        return realm.string(realm.evaluate("String(" + std::string(expression) + ")", "test://probe.js"));
    }

    ScratchDirectory scratch;
};

TEST_F(Bootstrap, RunsLibrariesDocumentScriptsAndEntryInOrderThenTheLoadEvents) {
    // The library declares `order` with var, which makes it a global that the later scripts push
    // to; it also records that `document` already exists when it runs. Of the four document
    // scripts the second does not parse and the last is empty, to show that neither stops the ones
    // after it.
    const auto bundle = install(bundleWithInlineScripts(
        {"order.push('inline:' + document.currentScript.localName + ':' + document.currentScript.started);",
         "order.push('broken' +);", "order.push('after');", ""},
        "var order = ['library:' + (typeof document)];\n",
        "order.push('entry:' + (document.currentScript === null));\n"
        "document.addEventListener('DOMContentLoaded', () => order.push('DOMContentLoaded'));\n"
        "window.onload = () => order.push('load');\n'entry-value';\n"));
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(true);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {1, 2}});
    EXPECT_TRUE(bootstrap.libraryScripts().empty());
    auto started = bootstrap.start();
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(*started, BundleBootstrapState::ready);
    ASSERT_EQ(bootstrap.libraryScripts().size(), 1u);
    // A library's URL is made from the SHA-256 of its text, not from its path in the bundle.
    EXPECT_EQ(bootstrap.libraryScripts()[0].sourceUrl(),
              "tovarin-library:///sha256/" + sha("var order = ['library:' + (typeof document)];\n") + ".js");
    // Once ready, further calls to start and poll just report the state again.
    EXPECT_EQ(*bootstrap.start(), BundleBootstrapState::ready);
    EXPECT_EQ(*bootstrap.poll(), BundleBootstrapState::ready);

    auto realm = runtime.createRealm({});
    const auto completion = bootstrap.play(*realm);
    // play returns the completion value of the entry script, even though the two load events fire
    // after it and run handlers of their own.
    EXPECT_EQ(realm->string(completion), "entry-value");
    // `document.currentScript` is the running element for a classic script but null for the module
    // entry. The broken script leaves no mark here, and 'after' follows 'inline' directly.
    EXPECT_EQ(text(*realm, "order"),
              "library:object,inline:script:true,after,entry:true,DOMContentLoaded,load");
    // The syntax error became an error event at the script's place in the document.
    const std::string log = text(*realm, "domLog.filter((e) => !e.startsWith('parser:')).join('|')");
    EXPECT_TRUE(log.starts_with("error:")) << log;
    EXPECT_NE(log.find("SyntaxError"), std::string::npos) << log;
    EXPECT_NE(log.find("@" + bundle->baseUrl() + "index.html:1:"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("|fragment")) << log;
    // Five matches the number of script elements: four document scripts and the module entry.
    EXPECT_EQ(text(*realm, "domLog.filter((e) => e.startsWith('parser:')).length"), "5");
    // The materialised document: doctype, head with the manifest stylesheet, scripts marked started.
    EXPECT_EQ(text(*realm, "describeNode(document.head)"),
              "head(title(\"Demo\"),style(\"body { color: white; }\\n\"))");
    EXPECT_EQ(text(*realm, "describeNode(document.childNodes[0])"), "!html");
    // The broken and the empty script are marked started as well, just like those that ran.
    EXPECT_EQ(text(*realm, "document.body.childNodes.map((n) => n.started).join()"), "true,true,true,true,true");
    EXPECT_EQ(text(*realm, "document.currentScript"), "null");

    // Once per realm generation; a new realm plays again.
    EXPECT_THROW(
        {
            try {
                (void)bootstrap.play(*realm);
            } catch (const std::logic_error& error) {
                // EXPECT_THROW checks just the type, so the message is compared inside and the
                // exception is thrown on for the outer check.
                EXPECT_STREQ(error.what(), "Bundle was already played in this realm generation");
                throw;
            }
        },
        std::logic_error);
    // The same bootstrap serves the second realm without another start, so what it compiled is not
    // tied to the first realm.
    auto second = runtime.createRealm({});
    EXPECT_EQ(second->string(bootstrap.play(*second)), "entry-value");
}

// A schema-v4 bundle's document scripts, as the publishing tool makes them: each its own script
// with its own strictness and element; a top-level throw is reported and the next one runs, in
// the order Chromium runs the same page.
TEST_F(Bootstrap, SchemaFourDocumentScriptsRunEachAsItsOwnScript) {
    // The directory is a string macro set by the build, joined to the file name as adjacent
    // literals. expected.json lists the order that the cases in scripts.json must produce.
    const auto cases =
        nlohmann::json::parse(readText(TOVARIN_DOCUMENT_SCRIPT_CASES "/scripts.json")).at("scripts");
    const auto expected = nlohmann::json::parse(readText(TOVARIN_DOCUMENT_SCRIPT_CASES "/expected.json"));
    TestBundle b = TestBundle::make(testing::BundleForm::profile4);
    b.setFile("main.js", "order.push('entry');\nPromise.resolve();\n");
    std::string body;
    nlohmann::json scripts = nlohmann::json::array();
    // These texts may span several lines, unlike those of bundleWithScripts, so the line on which
    // each inline script starts has to be tracked.
    std::uint32_t line = 1;
    for (const auto& each : cases) {
        const std::string text = each.at("text").get<std::string>();
        const bool external = each.contains("src");
        // An external script is stored under its own `src` path, an inline one under a name made
        // from its hash. Both graphs are then pointed at this one file.
        const std::string file =
            external ? each.at("src").get<std::string>() : "tovarin-document-scripts/" + sha(text) + ".js";
        b.addAsset(file, text, "application/octet-stream", "unknown");
        body += external ? "<script src=\"" + file + "\"></script>" : "<script>" + text + "</script>";
        // The size is read before the new entry is added, so it is the index of this script among
        // the body's children.
        scripts.push_back({{"nodePath", {1, scripts.size()}},
                           {"kind", external ? "classic-src" : "classic-inline"},
                           {"sourceUrl", external ? file : std::string("index.html")},
                           {"line", external ? 0 : line},
                           {"column", external ? 0 : 1},
                           {"resources", {{"inProcess", file}, {"browser", file}}}});
        for (const char c : body.substr(body.rfind("<script")))
            line += c == '\n' ? 1 : 0;
    }
    // The page has no tag for main.js and the script list no module entry, yet the entry script
    // still has to run, after the document scripts.
    b.setFile("index.html",
              "<!doctype html><html><head><title>Demo</title></head><body>" + body + "</body></html>\n");
    b.manifest["initialDocumentScripts"] = {{"version", 1}, {"mode", "after-document"}, {"scripts", scripts}};
    const auto bundle = install(b);
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(true);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    ASSERT_TRUE(started) << started.error().message;
    auto realm = runtime.createRealm({});
    (void)bootstrap.play(*realm);
    // Each expected name gets a trailing comma, so names a and b followed by "entry" give
    // "a,b,entry", the form that join() returns.
    std::string order;
    for (const auto& each : expected.at("order"))
        order += each.get<std::string>() + ",";
    EXPECT_EQ(text(*realm, "order.join()"), order + "entry");
    // The throw is reported at its line of the page, the third of the second script's text.
    const std::string log = text(*realm, "domLog.filter((e) => e.startsWith('error:')).join('|')");
    EXPECT_NE(log.find("stop"), std::string::npos) << log;
    EXPECT_NE(log.find("@" + bundle->baseUrl() + "index.html:3:"), std::string::npos) << log;
}

TEST_F(Bootstrap, DocumentScriptUrlsFollowTheBundleUrlRules) {
    // Each script records the first frame of its own stack, which holds the URL and position it
    // was compiled with. The comment added behind it makes the four texts differ, so they do not
    // share one hash-named resource.
    const std::string where = "order.push(new Error().stack.split('\\n')[1].trim());";
    const auto bundle = install(bundleWithScripts({{where + "//a", "./lib/a.js"}, {where + "//b", "lib/b.js"},
                                                   {where + "//c", "/top.js"}, {where + "//d", ""}},
                                                  "var order = [];\n", "order.push('entry');\n"));
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(true);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    ASSERT_TRUE(started) << started.error().message;
    auto realm = runtime.createRealm({});
    (void)bootstrap.play(*realm);
    const std::string base = bundle->baseUrl();
    // `order.push(` is 11 characters, so `new` stands at column 12 of each external file. In the
    // page 164 characters come before the inline text (59 of opening markup, 97 of external
    // scripts and 8 of its own tag), which makes the expected column 176.
    const std::string column = std::to_string(std::string("<!doctype html><html><head><title>Demo</title></head><body>").size() +
                                              std::string("<script src=\"./lib/a.js\"></script><script src=\"lib/b.js\"></script>"
                                                          "<script src=\"/top.js\"></script><script>").size() + 12);
    // A relative `src`, with or without "./", resolves against the bundle's base URL, while one
    // that starts with a slash resolves against the packaged origin. The inline script reports
    // index.html.
    EXPECT_EQ(text(*realm, "order.join('|')"), "at " + base + "lib/a.js:1:12|at " + base + "lib/b.js:1:12|at " +
                                                   std::string(kPackagedOrigin) + "/top.js:1:12|at " + base +
                                                   "index.html:1:" + column + "|entry");
}

// A library that does not parse is fatal to start, unlike a document script, whose syntax error is
// kept and reported when its turn comes in play.
TEST_F(Bootstrap, ALibrarySyntaxErrorFailsTheStart) {
    const auto bundle = install(bundleWithInlineScripts({"1;"}, "var = ;\n", "1;\n"));
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(true);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 5);
    EXPECT_EQ(started.error().message, "Install-lane script compilation failed");
    // A failed start leaves the bootstrap idle, not half prepared, and play refuses to run from
    // that state.
    EXPECT_EQ(bootstrap.state(), BundleBootstrapState::idle);
    auto realm = runtime.createRealm({});
    EXPECT_THROW((void)bootstrap.play(*realm), std::logic_error);
}

// A runtime that compiles every script of at least `bytes` bytes on its compilation thread.
js_runtime::JsRuntime scheduledRuntime(std::size_t bytes) {
    js_runtime::JsRuntimeOptions options;
    options.backgroundCompilationBytes = bytes;
    js_runtime::JsRuntime runtime(std::move(options));
    runtime.registerHostModule(std::make_shared<testing::TestDocumentHostModule>());
    return runtime;
}

// Polls as the provider does, once per frame, until the bootstrap leaves `preparing`; counts the frames.
BundleBootstrapResult pollUntilSettled(BundleBootstrap& bootstrap, int& frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto polled = bootstrap.poll();
        ++frames;
        if (!polled || *polled != BundleBootstrapState::preparing)
            return polled;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the compilations never completed";
            return polled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(Bootstrap, ScheduledCompilationsCompleteThroughPollInOrder) {
    // The padding is 305 characters, so each padded script passes the 256-byte threshold given
    // below. The unpadded 'short' script has 20 and stays under it, which mixes both ways of
    // compiling in one bundle.
    const std::string padding = "/*" + std::string(300, '.') + "*/\n";
    const auto bundle = install(bundleWithInlineScripts(
        {padding + "order.push('inline');", "order.push('short');", padding + "order.push('broken' +);",
         padding + "order.push('after');"},
        padding + "var order = ['library'];\n", padding + "order.push('entry');\n'done';\n"));
    ASSERT_TRUE(bundle);
    auto runtime = scheduledRuntime(256);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    ASSERT_TRUE(started) << started.error().message;
    // The library is the first request and is long enough to go to the compilation thread.
    ASSERT_EQ(*started, BundleBootstrapState::preparing);
    EXPECT_TRUE(bootstrap.libraryScripts().empty());
    auto realm = runtime.createRealm({});
    // While the bootstrap is preparing, play throws and does not wait for the compilation.
    EXPECT_THROW((void)bootstrap.play(*realm), std::logic_error);
    // A second start reports the state and does not complete the work, even if the thread has
    // finished by now; it is poll that moves the bootstrap on.
    EXPECT_EQ(*bootstrap.start(), BundleBootstrapState::preparing);

    int frames = 0;
    auto settled = pollUntilSettled(bootstrap, frames);
    ASSERT_TRUE(settled) << settled.error().message;
    ASSERT_EQ(*settled, BundleBootstrapState::ready);
    EXPECT_GE(frames, 1);
    ASSERT_EQ(bootstrap.libraryScripts().size(), 1u);
    EXPECT_EQ(realm->string(bootstrap.play(*realm)), "done");
    // The document script with a syntax error was published with its error and reported when it ran.
    EXPECT_EQ(text(*realm, "order"), "library,inline,short,after,entry");
    EXPECT_NE(text(*realm, "domLog.join('|')").find("SyntaxError"), std::string::npos);
}

// The failure carries the same code and message as when start compiles the library itself, but it
// arrives through poll.
TEST_F(Bootstrap, AScheduledLibraryThatDoesNotCompileFailsThePoll) {
    const auto bundle = install(bundleWithInlineScripts({"1;"}, "/*" + std::string(300, '.') + "*/ var = ;\n", "1;\n"));
    ASSERT_TRUE(bundle);
    auto runtime = scheduledRuntime(256);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    // The library is over the threshold, so start cannot know yet that it does not parse and
    // reports `preparing`.
    ASSERT_EQ(*bootstrap.start(), BundleBootstrapState::preparing);
    int frames = 0;
    auto settled = pollUntilSettled(bootstrap, frames);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().code, 5);
    EXPECT_EQ(settled.error().message, "Install-lane script compilation failed");
    EXPECT_EQ(bootstrap.state(), BundleBootstrapState::idle);
    // The error is handed out once; a later poll finds an idle bootstrap and returns that state as
    // a success.
    EXPECT_EQ(*bootstrap.poll(), BundleBootstrapState::idle);
}

TEST_F(Bootstrap, ARealmClosedMidCompilationLeavesTheBootstrapPlayableInTheNextRealm) {
    // One number literal of 400000 digits makes the library slow enough to scan that it should
    // still be compiling when the block below ends. The array around it has one item, so the
    // expression gives ['library'].
    const std::string big = "var order = [" + std::string(400000, '1') + "].length > 0 ? ['library'] : [];\n";
    const auto bundle = install(bundleWithInlineScripts({"order.push('inline');"}, big, "order.push('entry');\n"));
    ASSERT_TRUE(bundle);
    auto runtime = scheduledRuntime(1024);
    {
        // The first realm and a first bootstrap go away while the library still compiles.
        auto closing = runtime.createRealm({});
        // Declared after the realm, so it is destroyed before it when the block ends. The runtime
        // outlives both.
        BundleBootstrap abandoned(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
        ASSERT_EQ(*abandoned.start(), BundleBootstrapState::preparing);
    }
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    ASSERT_TRUE(started) << started.error().message;
    int frames = 0;
    // Either outcome of the second start is accepted, because how far the first compilation got
    // depends on timing. The polling is needed just when start did not end in `ready`.
    auto settled = *started == BundleBootstrapState::ready ? started : pollUntilSettled(bootstrap, frames);
    ASSERT_TRUE(settled) << settled.error().message;
    ASSERT_EQ(*settled, BundleBootstrapState::ready);
    auto realm = runtime.createRealm({});
    (void)bootstrap.play(*realm);
    EXPECT_EQ(text(*realm, "order"), "library,inline,entry");
}

TEST_F(Bootstrap, RefusesMissingPreconditionsAndUnreadableContent) {
    const auto bundle = install(bundleWithInlineScripts({"1;"}, "1;\n", "1;\n"));
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(true);
    EXPECT_THROW(BundleBootstrap(runtime, nullptr, BundleGraphKind::inProcess, {kFingerprint, {}}),
                 std::invalid_argument);
    EXPECT_THROW(BundleBootstrap(runtime, bundle, BundleGraphKind::inProcess, {"", {}}), std::invalid_argument);

    // A library altered on disk after installation fails its SHA-256 check.
    const auto library = bundle->path() / "graphs/in-process/libraries/util.js";
    // The new text has the same three bytes of length as the installed "1;\n", so a comparison of
    // sizes could not tell them apart; the hash does.
    testing::writeFile(library, "2;\n");
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    // The altered file does not trouble the constructor; it comes to light in start, with code 1
    // where a script that does not compile gives code 5.
    auto started = bootstrap.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 1);
    EXPECT_TRUE(started.error().message.starts_with(
        "Installed bundle content 'graphs/in-process/libraries/util.js' is unavailable: "))
        << started.error().message;
}

TEST_F(Bootstrap, MetadataListingMoreScriptsThanTheDocumentIsRefusedBeforeAnythingRuns) {
    // The installer never accepts such a bundle, so the manifest is changed after installation.
    auto edited = bundleWithInlineScripts({"order.push(1);"}, "var order = [];\n", "order.push('entry');\n");
    const auto bundle = install(edited);
    ASSERT_TRUE(bundle);
    // Builds a second bundle object by hand from the installed one, over the same directory, so
    // that its file contents still match their records.
    auto data = std::make_shared<InstalledBundle::Data>();
    data->identity = std::string(bundle->artifactIdentity());
    data->path = bundle->path();
    data->contents.assign(bundle->contents().begin(), bundle->contents().end());
    // The index maps each path to its position in `contents`, so it can be filled only after that
    // list is complete.
    for (std::size_t i = 0; i < data->contents.size(); ++i)
        data->contentIndex.emplace(data->contents[i].path, i);
    const auto& original = bundle->manifest();
    data->manifest.schemaVersion = original.schemaVersion;
    data->manifest.id = original.id;
    data->manifest.initialDocument = original.initialDocument;
    data->manifest.initialDocumentScripts = original.initialDocumentScripts;
    // Repeating the first entry gives the list one script more than the page has elements. The
    // copy names a resource that exists, so reading and compiling it still succeed.
    data->manifest.initialDocumentScripts->insert(data->manifest.initialDocumentScripts->begin(),
                                                  data->manifest.initialDocumentScripts->front());
    data->manifest.inProcessGraph = original.inProcessGraph;
    data->manifest.assets = original.assets;
    const auto widened = std::make_shared<const InstalledBundle>(data);

    auto runtime = makeRuntime(true);
    BundleBootstrap bootstrap(runtime, widened, BundleGraphKind::inProcess, {kFingerprint, {}});
    auto started = bootstrap.start();
    // start checks that the scripts can be read and compiled, not that they fit the page; the
    // mismatch is found in play.
    ASSERT_TRUE(started) << started.error().message;
    auto realm = runtime.createRealm({});
    EXPECT_THROW((void)bootstrap.play(*realm), std::logic_error);
    // No global from the library and an empty body show that play refused before it ran a script
    // or built the document.
    EXPECT_EQ(text(*realm, "typeof order"), "undefined");
    EXPECT_EQ(text(*realm, "document.body.childNodes.length"), "0");
}

TEST_F(Bootstrap, WithoutADocumentModuleTheBundleRunsButTheDocumentIsRefused) {
    const auto bundle = install(bundleWithInlineScripts({"1;"}, "var order = [];\n", "order.push('entry');\n"));
    ASSERT_TRUE(bundle);
    auto runtime = makeRuntime(false);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kFingerprint, {}});
    // Reading and compiling need no document, so start succeeds here and the refusal comes from
    // play.
    ASSERT_TRUE(bootstrap.start());
    auto realm = runtime.createRealm({});
    EXPECT_THROW((void)bootstrap.play(*realm), std::logic_error); // no document skeleton
}

TEST_F(Bootstrap, TheBundleMaterializationJsonHoldsTheDocumentThenTheStyles) {
    const auto bundle = install(bundleWithInlineScripts({"go();"}, "1;\n", "1;\n"));
    ASSERT_TRUE(bundle);
    auto json = initialDocumentMaterializationJson(*bundle);
    ASSERT_TRUE(json) << json.error();
    // The result has three outcomes: an error, success without a value, and success with the JSON
    // text. Both layers are checked before the double dereference below.
    ASSERT_TRUE(json->has_value());
    // In this form `e` is an element's name, `a` its attributes as name and value pairs, `c` its
    // children and `x` a text node. The scripts appear as plain elements, the module entry
    // included, and the styles follow as whole texts.
    EXPECT_EQ(**json, R"({"html":{"a":[],"body":[{"a":[],"c":[{"x":"go();"}],"e":"script"},)"
                      R"({"a":[["src","main.js"],["type","module"]],"c":[],"e":"script"}],"bodyAttributes":[],)"
                      R"("head":[{"a":[],"c":[{"x":"Demo"}],"e":"title"}],"headAttributes":[]},)"
                      R"("styles":["body { color: white; }\n"]})");
    // The stylesheet is read again on each call, so a change on disk after the first success turns
    // the second call into an error.
    testing::writeFile(bundle->path() / "styles/site.css", "changed");
    json = initialDocumentMaterializationJson(*bundle);
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().starts_with("stylesheet read failed: ")) << json.error();
}

// ---- materialisation ----

class Materialization : public ::testing::Test {
protected:
    // The realm is made in the body and not in the initializer list, because the document module
    // has to be registered with the runtime first.
    Materialization() : runtime({}) {
        runtime.registerHostModule(std::make_shared<testing::TestDocumentHostModule>());
        realm = runtime.createRealm({});
    }

    // Parses a page with the given head and body inside fixed markup. `bodyAttributes` is placed
    // directly after "<body", so it must start with a space, as in " class=\"b\"". A page that
    // does not parse is recorded as a failure and gives an empty plan.
    InitialDocumentPlan plan(std::string_view head, std::string_view body, std::string_view bodyAttributes = "") {
        const std::array<std::string_view, 1> assets = {"assets/logo.png"};
        auto parsed = parseInitialDocument("<!doctype html><html lang=\"en\"><head>" + std::string(head) +
                                               "</head><body" + std::string(bodyAttributes) + ">" + std::string(body) +
                                               "</body></html>\n",
                                           {assets, {}});
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed ? *parsed : InitialDocumentPlan();
    }

    // The description reads name{creation options}[attributes](children), with quoted text nodes
    // and an "svg:" prefix on SVG elements; empty options and attributes are left out.
    std::string describe(std::string_view expression) {
        return realm->string(realm->evaluate("describeNode(" + std::string(expression) + ")", "test://probe.js"));
    }

    // Declared before `realm`, so that the realm is destroyed first and does not outlive its
    // runtime.
    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

TEST_F(Materialization, BuildsHtmlAndSvgThroughTheDom) {
    // The lower-case SVG names in the source must come out in their proper case (viewBox,
    // linearGradient, gradientUnits), and the character reference must be decoded.
    const auto scripts = materializeInitialDocument(
        plan("<script>a()</script>",
             "<svg viewbox=\"0 0 2 2\"><lineargradient gradientunits=\"userSpaceOnUse\" id=\"g\"></lineargradient>"
             "<path d=\"M0 0\"></path></svg><p class=\"x\">a &amp; b</p><div><div><script>b()</script></div></div>"
             "<script>c()</script>"),
        *realm);
    // The script elements are returned in document order, the one in the head first and the deeply
    // nested one before the last.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(describe("document"),
              "#document(!html,html[lang=en](head(script(\"a()\")),body(svg:svg[viewBox=0 0 2 2]("
              "svg:linearGradient[gradientUnits=userSpaceOnUse id=g](),svg:path[d=M0 0]()),p[class=x](\"a & b\"),"
              "div(div(script(\"b()\"))),script(\"c()\"))))");
    const std::array<js_runtime::NativeValue, 1> none{};
    (void)none;
    EXPECT_EQ(realm->string(realm->property(scripts[1], "textContent")), "b()");
    EXPECT_EQ(realm->string(realm->property(scripts[2], "textContent")), "c()");
}

TEST_F(Materialization, IsAttributesBringCreationOptionsAndRecreateTheSkeleton) {
    // An `is` option can be given just when an element is created, so the body of the existing
    // skeleton cannot be adapted and a new one has to take its place.
    const auto scripts = materializeInitialDocument(
        plan("", "<p is=\"fancy-p\">x</p>", " class=\"b\" is=\"fancy-body\""), *realm);
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(describe("document.documentElement"),
              "html[lang=en](head(),body{\"is\":\"fancy-body\"}[class=b is=fancy-body](p{\"is\":\"fancy-p\"}[is=fancy-p](\"x\")))");
    // Makes sure that `document.body` is the body now in the tree and not the one it replaced.
    EXPECT_EQ(realm->string(realm->evaluate("String(document.body === document.documentElement.childNodes[1])", "t")),
              "true");
}

TEST_F(Materialization, ANullRegistryReachesEveryHtmlChild) {
    (void)materializeInitialDocument(plan("", "<div customelementregistry=\"\"><span></span></div><svg></svg>"), *realm);
    // The span has no attribute of its own and gets the null registry from the div around it. The
    // svg stands outside that div and gets no option.
    EXPECT_EQ(describe("document.body"),
              "body(div{\"customElementRegistry\":null}[customelementregistry=](span{\"customElementRegistry\":null}()),"
              "svg:svg())");
}

TEST_F(Materialization, ASkeletonWithContentIsRefusedUntouched) {
    (void)realm->evaluate("document.head.appendChild(document.createElement('meta'))", "t");
    EXPECT_THROW((void)materializeInitialDocument(plan("", "<p></p>"), *realm), std::logic_error);
    // The html element has no lang attribute, although the plan sets one, so the refusal came
    // before even the attributes were applied.
    EXPECT_EQ(describe("document"), "#document(html(head(meta()),body()))");
    EXPECT_THROW((void)materializeInitialDocument(InitialDocumentPlan(), *realm), std::logic_error);
}

// The runtime has no document module. An empty list returns without needing a document, while a
// single stylesheet has nowhere to go and throws.
TEST(ManifestStylesheets, NoneNeedNoDocument) {
    js_runtime::JsRuntime runtime({});
    auto realm = runtime.createRealm({});
    EXPECT_NO_THROW(installManifestStylesheets(*realm, {}));
    const std::array<std::string, 1> one{"a{}"};
    EXPECT_THROW(installManifestStylesheets(*realm, one), std::logic_error);
}

} // namespace
} // namespace tovarin::bundle_loader
