// Bundle validation on real directories: the exact file set, the list rules,
// documents, source maps and provenance. Each case edits a valid generated
// bundle in one way and expects the first check that notices.

#include "TestBundles.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <functional>
#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
using Code = BundleInstallErrorCode;
namespace fs = std::filesystem;

// One row of a table for checkCases. edit changes the bundle in memory, so the written files can
// still agree with their manifest; damage changes the directory afterwards, when the manifest no
// longer follows. Either may be null, and the defaults let a row stop early.
struct Case {
    const char* name;
    BundleForm form;
    std::function<void(TestBundle&)> edit;                 // before writing
    std::function<void(const fs::path&)> damage = nullptr; // after writing
    Code code = Code::ioFailure;
    // Without a star the whole text must be equal. "* is empty" compares the end, "text: *" the
    // start, and a star on both sides looks for the middle anywhere.
    std::string message; // "*" marks the unchecked start or end (the map's location, the engine's text)
};

// Returns the text of a small version 3 map in which the top-level members named in change replace
// the defaults whole. Passing {"version", "3"} therefore spoils the version and leaves the source
// root, sources and names as they were.
std::string sourceMapWith(const nlohmann::json& change) {
    nlohmann::json map{{"version", 3},
                       {"sourceRoot", "tovarin-source:///"},
                       {"sources", {"a.ts"}},
                       {"names", nlohmann::json::array()},
                       {"mappings", ""}};
    map.update(change);
    return map.dump();
}

// The first call stores what bundle.provenance() yields at that moment, and later calls hand out
// the same object, so several edits in one case add up. Change the manifest or the files before
// the first call, since the stored document does not follow them.
nlohmann::json& provenanceOf(TestBundle& bundle) {
    if (!bundle.provenanceOverride)
        bundle.provenanceOverride = bundle.provenance();
    return *bundle.provenanceOverride;
}

// Runs the rows one by one, with a new scratch directory and store for each, so a row cannot see
// what an earlier one left. The ASSERT_FALSE inside returns from this function: a bundle that
// installs by mistake also skips the rows after it, and the trace tells which row that was.
void checkCases(const std::vector<Case>& cases) {
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ScratchDirectory scratch;
        TestBundle bundle = TestBundle::make(item.form);
        // The order matters: edit must come before write to reach the files, and damage after it,
        // or write would have nothing damaged to leave on disk. An empty std::function tests false
        // and is skipped.
        if (item.edit)
            item.edit(bundle);
        bundle.write(scratch.path() / "b");
        if (item.damage)
            item.damage(scratch.path() / "b");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "b", BundleInstallSource::copy);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, item.code) << result.error().message;
        const std::string& text = result.error().message;
        // The two-star form is tested first because such a text would also satisfy the one-star
        // branch below, which would then look for a literal star at the end. A lone "*" fails the
        // size test, falls to that branch and accepts any message, as its remaining suffix is
        // empty.
        if (item.message.starts_with("*") && item.message.ends_with("*") && item.message.size() > 1) {
            EXPECT_NE(text.find(item.message.substr(1, item.message.size() - 2)), std::string::npos) << text;
        } else if (item.message.starts_with("*")) {
            EXPECT_TRUE(text.ends_with(item.message.substr(1))) << text;
        } else if (item.message.ends_with("*")) {
            EXPECT_TRUE(text.starts_with(item.message.substr(0, item.message.size() - 1))) << text;
        } else {
            EXPECT_EQ(result.error().message, item.message);
        }
        // A failed install publishes nothing and leaves no staging behind.
        EXPECT_FALSE(fs::exists(scratch.path() / "store" / "bundles" / bundle.identity()));
        // The directory need not exist when the install fails early, and fs::is_empty throws for a
        // missing path, so existence is asked first.
        if (fs::exists(scratch.path() / "store" / "bundles" / ".staging")) {
            EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
        }
    }
}

// Rows that break the manifest use edit, and rows that break the directory use damage. Some carry
// two faults to pin down which check speaks first: a removed provenance.json wins over an
// unparsable game.json, and a logo with both wrong length and wrong digest is reported as a size
// mismatch.
TEST(Validation, FileSetAndListRules) {
    // The content is the same four bytes for all these assets, since the descriptor is what they
    // test. In the fake wasm row the bytes matter too: "data" stands where the magic \0asm would
    // have to be.
    const auto asset = [](TestBundle& b, const std::string& path, const std::string& mime,
                          const std::string& role) { b.addAsset(path, "data", mime, role); };
    // The digest row writes 18 bytes because the replacement must be as long as the fixture's
    // logo.png; with another length the size check would answer first. The NUL row gives its tail
    // an explicit length of 5, or the string would end before the NUL and the manifest would stay
    // valid.
    checkCases({
        {"no provenance even with a broken manifest", BundleForm::profile2,
         [](TestBundle& b) { b.manifestOverride = "{"; },
         [](const fs::path& r) { fs::remove(r / "provenance.json"); }, Code::missingFile,
         "Artifact is missing required file provenance.json"},
        {"worker map in upper case", BundleForm::profile3,
         [](TestBundle& b) {
             // The file moves together with the path in the manifest, so the file set still agrees
             // and the spelling is what remains to refuse: .MAP is not the entry path plus .map.
             b.manifest["workers"][0]["sourceMap"]["path"] = "workers/audio.js.MAP";
             b.files["workers/audio.js.MAP"] = b.files["workers/audio.js.map"];
             b.files.erase("workers/audio.js.map");
         },
         nullptr, Code::invalidManifest, "Worker source map path must equal its entry path plus .map"},
        {"upper-case extension passes, wrong role fails", BundleForm::profile2,
         [&](TestBundle& b) { asset(b, "assets/b.PNG", "image/png", "unknown"); }, nullptr,
         Code::invalidManifest, "Asset MIME or role disagrees with its canonical extension: assets/b.PNG"},
        {"svg as image", BundleForm::profile2,
         [&](TestBundle& b) { asset(b, "assets/i.svg", "image/svg+xml", "image"); }, nullptr,
         Code::invalidManifest, "Asset MIME or role disagrees with its canonical extension: assets/i.svg"},
        {"no extension", BundleForm::profile2,
         [&](TestBundle& b) { asset(b, "assets/raw", "image/png", "image"); }, nullptr, Code::invalidManifest,
         "Asset MIME or role disagrees with its canonical extension: assets/raw"},
        {"unsorted assets", BundleForm::profile2,
         [&](TestBundle& b) {
             // assets/logo.png sorts before assets/z.bin, so the swap puts the larger path first
             // while both descriptors and files stay correct.
             asset(b, "assets/z.bin", "application/octet-stream", "unknown");
             std::swap(b.manifest["assets"][0], b.manifest["assets"][1]);
         },
         nullptr, Code::invalidManifest, "Game manifest assets must be strictly path-sorted"},
        {"unsorted permissions", BundleForm::profile2,
         [](TestBundle& b) {
             // Both names are used in the wrong order: "input" sorts after "display".
             b.manifest["permissions"] = {"input.pointer-lock", "display.fullscreen"};
         },
         nullptr, Code::invalidManifest, "Game manifest permissions must be strictly name-sorted"},
        {"repeated permission", BundleForm::profile2,
         [](TestBundle& b) {
             // Strict sorting also excludes equal neighbours, which is how a duplicate is caught,
             // with the same message as a wrong order.
             b.manifest["permissions"] = {"display.fullscreen", "display.fullscreen"};
         },
         nullptr, Code::invalidManifest, "Game manifest permissions must be strictly name-sorted"},
        {"external digest in upper case", BundleForm::profile2,
         [](TestBundle& b) {
             // The digest has the right length and A is a hexadecimal digit, so its case is the
             // one thing wrong. The extra braces around the entry make files an array holding one
             // object.
             b.manifest["externalContent"] = {
                 {"mount", "music"},
                 {"files", {{{"path", "a.ogg"}, {"bytes", 1}, {"sha256", std::string(64, 'A')}}}}};
         },
         nullptr, Code::invalidManifest,
         "External content SHA-256 must be 64 lowercase hexadecimal characters: a.ogg"},
        {"external without files", BundleForm::profile2,
         [](TestBundle& b) {
             // An empty array is not treated like absent external content: once a mount is
             // declared, it has to have files.
             b.manifest["externalContent"] = {{"mount", "music"}, {"files", nlohmann::json::array()}};
         },
         nullptr, Code::invalidManifest, "External content declares a mount with no files"},
        {"warm-up names the entry", BundleForm::profile2,
         [](TestBundle& b) { b.manifest["warmUp"] = {"main.js"}; }, nullptr, Code::invalidManifest,
         "Game manifest warm-up path must name an asset descriptor: main.js"},
        {"unsorted dependencies", BundleForm::profile3,
         [](TestBundle& b) {
             // Both entries have the same set of members filled in, which leaves their order, b
             // before a, as the fault.
             b.manifest["dependencies"] = {
                 {{"name", "b"}, {"version", "1"}, {"integrity", "i"}, {"providerId", "p"}},
                 {{"name", "a"}, {"version", "1"}, {"integrity", "i"}, {"providerId", "p"}}};
         },
         nullptr, Code::invalidManifest, "Game manifest dependencies must be strictly name-sorted"},
        {"extra file", BundleForm::profile2, nullptr,
         [](const fs::path& r) { testing::writeFile(r / "notes.txt", "x"); }, Code::unlistedFile,
         "Artifact contains an unlisted regular file: notes.txt"},
        {"missing asset", BundleForm::profile2, nullptr,
         [](const fs::path& r) { fs::remove(r / "assets/logo.png"); }, Code::missingFile,
         "Artifact does not contain the exact manifest-authorized file set"},
        {"extra empty directory", BundleForm::profile3, nullptr,
         [](const fs::path& r) { fs::create_directories(r / "assets/empty"); }, Code::unlistedFile,
         "Artifact directories do not exactly match manifest path ancestry"},
        {"profile 2 without assets directory", BundleForm::profile2,
         [](TestBundle& b) {
             // Manifest and files agree here that there are no assets, and damage then removes the
             // directory as well. The refusal shows that profile 2 expects assets/ even with
             // nothing in it. The file has to go in this step, because fs::remove does not delete
             // a directory that still has content.
             b.manifest["assets"] = nlohmann::json::array();
             b.files.erase("assets/logo.png");
         },
         [](const fs::path& r) { fs::remove(r / "assets"); }, Code::unlistedFile,
         "Artifact directories do not exactly match manifest path ancestry"},
        {"digest mismatch", BundleForm::profile2, nullptr,
         [](const fs::path& r) { testing::writeFile(r / "assets/logo.png", std::string(18, 'q')); },
         Code::digestMismatch, "Manifest SHA-256 does not match content for assets/logo.png"},
        {"size mismatch", BundleForm::profile2, nullptr,
         [](const fs::path& r) { testing::writeFile(r / "assets/logo.png", "short"); }, Code::sizeMismatch,
         "Manifest byte count does not match content for assets/logo.png"},
        {"fake wasm", BundleForm::profile2,
         [&](TestBundle& b) { asset(b, "assets/m.wasm", "application/wasm", "wasm"); }, nullptr,
         Code::invalidWasm, "Manifest-listed Wasm asset has invalid magic bytes"},
        {"manifest with a NUL tail", BundleForm::profile2,
         [](TestBundle& b) { b.manifestOverride = b.manifest.dump() + std::string("\0junk", 5); }, nullptr,
         Code::invalidJson, "Invalid or duplicate-key JSON in game.json"},
        {"manifest nested too deep", BundleForm::profile2,
         [](TestBundle& b) {
             // Cuts the closing brace off the dumped manifest, appends a member holding 100000
             // nested arrays and closes the object again. The text is well-formed JSON, so its
             // depth is the reason for refusal, and it is reported like any other invalid JSON
             // instead of exhausting the stack.
             b.manifestOverride = b.manifest.dump().substr(0, b.manifest.dump().size() - 1) +
                                  ",\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
         },
         nullptr, Code::invalidJson, "Invalid or duplicate-key JSON in game.json"},
        {"array manifest", BundleForm::profile2, [](TestBundle& b) { b.manifestOverride = "[]"; }, nullptr,
         Code::manifestSchema, "Game manifest must be a JSON object"},
    });
}

// These rows change content through setFile before the bundle is written. Overwriting a file
// afterwards, as the logo.png rows above do, would run into the size or digest check instead of
// the check for the content itself.
TEST(Validation, DocumentsSourceMapsAndScripts) {
    checkCases({
        {"empty source map", BundleForm::profile2, [](TestBundle& b) { b.setFile("main.js.map", ""); },
         nullptr, Code::invalidSourceMap, "* is empty"},
        {"source map not JSON", BundleForm::profile2, [](TestBundle& b) { b.setFile("main.js.map", "{"); },
         nullptr, Code::invalidSourceMap, "*main.js.map is not valid JSON: *"},
        {"source root without its third slash", BundleForm::profile2,
         [](TestBundle& b) {
             // Two slashes instead of the three in sourceMapWith; the root is compared as a whole,
             // so a near match does not count.
             b.setFile("main.js.map", sourceMapWith({{"sourceRoot", "tovarin-source://"}}));
         },
         nullptr, Code::invalidSourceMap, "*main.js.map must be version 3 with the canonical source root"},
        {"version as text", BundleForm::profile2,
         [](TestBundle& b) {
             // The text "3" is not the number 3. The message is shared with the wrong source root,
             // as one check covers both.
             b.setFile("main.js.map", sourceMapWith({{"version", "3"}}));
         },
         nullptr, Code::invalidSourceMap, "* must be version 3 with the canonical source root"},
        {"machine-specific source", BundleForm::profile2,
         [](TestBundle& b) {
             // After C++ unescaping the source reads C:\src\a.ts, an absolute Windows path that
             // would tie the map to one machine. dump() escapes the backslashes again, so the map
             // is still valid JSON.
             b.setFile("main.js.map", sourceMapWith({{"sources", {"C:\\src\\a.ts"}}}));
         },
         nullptr, Code::invalidSourceMap, "* contains a machine-specific source identity"},
        {"symbol that is a number", BundleForm::profile3,
         [](TestBundle& b) {
             // Uses the worker's map, not the one of main.js, which shows that worker maps get the
             // same content checks. {1} becomes a JSON array with one number.
             b.setFile("workers/audio.js.map", sourceMapWith({{"names", {1}}}));
         },
         nullptr, Code::invalidSourceMap, "*workers/audio.js.map contains a non-string symbol name"},
        {"undeclared image in the document", BundleForm::profile3,
         [](TestBundle& b) {
             // The document itself is well-formed; assets/none.png simply has no descriptor. The
             // prefix "Invalid initial document: " tells these findings from those about the
             // manifest's own members.
             b.setFile("index.html",
                       "<!doctype html><html><head></head><body><img src=\"assets/none.png\"></body></html>\n");
         },
         nullptr, Code::invalidManifest,
         "Invalid initial document: Initial document img src is not a declared packaged asset"},
        {"svg stylesheet below its generation", BundleForm::profile3,
         [](TestBundle& b) {
             // One below the 13 that the expected message asks for, so the contract level is what
             // refuses the image.
             b.manifest["minContract"] = 12;
             // The SVG is declared as an asset, with the role unknown, so that the url() in the
             // stylesheet points at something packaged. With role image the descriptor would be
             // refused, as in the earlier svg row.
             b.addAsset("assets/i.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml",
                        "unknown");
             b.setFile("styles/site.css", "a { background: url(assets/i.svg); }");
         },
         nullptr, Code::invalidManifest, "Invalid stylesheet: OLV-1050 SVG images require minContract >= 13"},
        {"stylesheet import", BundleForm::profile4,
         [](TestBundle& b) { b.setFile("styles/site.css", "@import 'x.css';"); }, nullptr,
         Code::invalidManifest, "Invalid stylesheet: Initial document CSS contains an unresolved @import"},
        {"script plan node count", BundleForm::graph,
         [](TestBundle& b) { b.manifest["initialDocumentScripts"]["scripts"].erase(1); }, nullptr,
         Code::invalidManifest, "Initial document script nodes disagree with execution metadata"},
        {"two module markers", BundleForm::graph,
         [](TestBundle& b) {
             // Plan and document are changed together. Both then have two scripts at the same
             // places, and the second module marker is the fault left to find; changing one side
             // alone would end in the node mismatch of the row above.
             auto& scripts = b.manifest["initialDocumentScripts"]["scripts"];
             // A nodePath gives child positions below the html element: in {1, 0} the 1 is body,
             // after head at 0, and the 0 is the first node in body.
             scripts[0] = {{"nodePath", {1, 0}},
                           {"kind", "module-entry"},
                           {"sourceUrl", "main.js"},
                           {"line", 0},
                           {"column", 0}};
             b.setFile("index.html",
                       "<!doctype html><html><head></head><body><script src=\"main.js\" type=\"module\"></script><script "
                       "src=\"main.js\" type=\"module\"></script></body></html>\n");
         },
         nullptr, Code::invalidManifest,
         "Invalid initial document: Initial document module entry marker is invalid or duplicate"},
        {"inline body differs", BundleForm::graph,
         [](TestBundle& b) {
             // The document now runs other(); while the packaged source for that script is left
             // alone, so the two texts no longer match.
             b.setFile("index.html", "<!doctype "
                                     "html><html><head><title>Demo</title></head><body><script>other();</"
                                     "script><script src=\"main.js\" type=\"module\"></script></body></html>\n");
         },
         nullptr, Code::invalidManifest,
         "Initial document classic source exceeds budget or differs from inline body"},
        {"classic resource in one graph only", BundleForm::graph,
         [](TestBundle& b) {
             // Redirects the browser half of the pair and leaves the inProcess half. The new
             // target is a resource of the browser graph, but not the counterpart of the script
             // that the other half names.
             b.manifest["initialDocumentScripts"]["scripts"][0]["resources"]["browser"] =
                 "graphs/browser/resources/physics.wasm";
         },
         nullptr, Code::invalidManifest, "Initial document classic resource is not owned by both graphs"},
    });
}

// Builds graph bundles that differ in the number and size of their classic scripts, and tests both
// sides of two limits: the size of one source and the size of all of them together.
TEST(Validation, ClassicSourceBudgets) {
    // Returns an edit that replaces the document's scripts with count classic ones of size bytes,
    // the last one of lastSize. With count 1 the last is also the first, so size has no effect.
    // lastSize must be at least 2, because two bytes of each source are overwritten below.
    const auto withScripts = [](std::size_t count, std::size_t size, std::size_t lastSize) {
        // Captures by value, as the returned function runs after the parameters of withScripts are
        // gone.
        return [=](TestBundle& b) {
            std::string body;
            auto& scripts = b.manifest["initialDocumentScripts"]["scripts"];
            scripts = nlohmann::json::array();
            // Drops the descriptor of the fixture's inline script from both graphs and keeps the
            // entry after it. The matching files are erased further down; leaving out either half
            // would break the exact file set.
            for (const char* graph : {"inProcess", "browser"}) {
                auto& resources = b.manifest["graphs"][graph]["resources"];
                resources = {resources[1]};
            }
            std::vector<std::string> names;
            for (std::size_t i = 0; i < count; ++i) {
                std::string source(i + 1 == count ? lastSize : size, 'a');
                // Makes the sources differ in their first two letters: script 0 starts with AA, 25
                // with ZA, 26 with AB and 64 with MC. Files are named by digest, so equal sources
                // would share one name and repeat a path in the manifest.
                source[0] = static_cast<char>('A' + i % 26);
                source[1] = static_cast<char>('A' + i / 26);
                const std::string name =
                    os::sha256(std::as_bytes(std::span(source.data(), source.size()))) + ".js";
                // Both graphs get their own copy of the file, with a descriptor made from the same
                // bytes so that size and digest agree.
                for (const std::string root : {"graphs/in-process/", "graphs/browser/"}) {
                    // The directory is spelled in-process but the manifest key inProcess, so the
                    // key cannot be cut out of the path.
                    const std::string graph = root == "graphs/in-process/" ? "inProcess" : "browser";
                    b.files[root + "resources/document-scripts/" + name] = source;
                    b.manifest["graphs"][graph]["resources"].push_back(
                        TestBundle::descriptor(root + "resources/document-scripts/" + name, source,
                                               "text/javascript", "graph-resource"));
                }
                // External classic scripts: inline ones could never pass the document's own size limit.
                const std::string src = "s" + std::to_string(i) + ".js";
                body += "<script src=\"" + src + "\"></script>";
                // The scripts are the first children of body, so script i sits at {1, i}.
                // sourceUrl must equal the src in the document, while the bytes come from the two
                // resources; no file called s0.js is added.
                scripts.push_back({{"nodePath", {1, i}},
                                   {"kind", "classic-src"},
                                   {"sourceUrl", src},
                                   {"line", 1},
                                   {"column", 1},
                                   {"resources",
                                    {{"inProcess", "graphs/in-process/resources/document-scripts/" + name},
                                     {"browser", "graphs/browser/resources/document-scripts/" + name}}}});
            }
            // The module script follows the classic ones in body, so its position equals count:
            // {1, 64} after 64 of them. It has no resources member.
            scripts.push_back({{"nodePath", {1, count}},
                               {"kind", "module-entry"},
                               {"sourceUrl", "main.js"},
                               {"line", 0},
                               {"column", 0}});
            // Descriptors were appended in order of creation, while their names are digests, so
            // the paths are in no useful order. They also landed behind the entry kept above.
            // Sorting by path restores the order that manifest lists need.
            for (const char* graph : {"inProcess", "browser"}) {
                auto& resources = b.manifest["graphs"][graph]["resources"];
                std::sort(resources.begin(), resources.end(),
                          [](const auto& x, const auto& y) { return x["path"] < y["path"]; });
            }
            // The fixture's inline script is found by the digest of its text. The length 21 leaves
            // out the literal's closing NUL; counting it would give another digest, and erase
            // would silently remove nothing.
            b.files.erase("graphs/in-process/resources/document-scripts/" +
                          os::sha256(std::as_bytes(std::span("console.log('ready');", 21))) + ".js");
            b.files.erase("graphs/browser/resources/document-scripts/" +
                          os::sha256(std::as_bytes(std::span("console.log('ready');", 21))) + ".js");
            // Written last, once body holds all the tags. The order of tags must be the order of
            // the plan, with the module script at the end, or the nodePath values above would
            // point at other nodes.
            b.setFile("index.html", "<!doctype html><html><head></head><body>" + body +
                                        "<script src=\"main.js\" type=\"module\"></script></body></html>\n");
        };
    };
    // Returns an empty string for a successful install and the error message otherwise, so one
    // EXPECT_EQ covers both outcomes and a surprise refusal shows its reason.
    const auto installs = [](const std::function<void(TestBundle&)>& edit) {
        ScratchDirectory scratch;
        TestBundle bundle = TestBundle::make(BundleForm::graph);
        edit(bundle);
        bundle.write(scratch.path() / "b");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "b", BundleInstallSource::copy);
        return result ? std::string() : result.error().message;
    };
    // 65536 bytes is the largest source accepted for one script; one byte more is refused in the
    // next check.
    EXPECT_EQ(installs(withScripts(1, 65536, 65536)), "");
    EXPECT_EQ(installs(withScripts(1, 65537, 65537)),
              "Initial document classic source exceeds budget or differs from inline body");
    // 64 full sources make 64 * 65536 = 4194304 bytes, which still installs.
    EXPECT_EQ(installs(withScripts(64, 65536, 65536)), "");
    // Adds a source of 2 bytes to the 64 full ones, 4194306 bytes in all. No single source is too
    // large here, so the refusal concerns the set of them.
    EXPECT_EQ(installs(withScripts(65, 65536, 2)),
              "Initial document classic source exceeds budget or differs from inline body");
}

// Ogg Opus files are audio of the Ogg media type; bundles that declared them as bytes still install.
// A schema-v4 bundle names each classic script of its document: an external one runs from the very
// asset its src names, an inline one from an asset holding its text; no module marker.
TEST(Validation, SchemaFourScriptPlans) {
    // This text is used three times: as the script body in the document, as the content of the
    // asset and as the input of the digest in the asset's name. Sharing one string keeps the three
    // equal.
    const std::string inlineText = "window.ran = 1;";
    const std::string inlineFile =
        "tovarin-document-scripts/" +
        os::sha256(std::as_bytes(std::span(inlineText.data(), inlineText.size()))) + ".js";
    // Gives a profile 4 bundle a valid document, its two assets and the plan. The refused cases
    // below call it first and then spoil one detail, so it has to stay installable by itself.
    const auto withPlan = [&](TestBundle& b) {
        // The positions in body are img 0, js/a.js 1 and the inline script 2. The plan below
        // refers to the last two, so adding a node before them means changing its paths.
        b.setFile("index.html", "<!doctype html><html><head><title>Demo</title></head><body><img "
                                "src=\"assets/logo.png\"><script src=\"js/a.js\"></script><script>" +
                                    inlineText + "</script></body></html>\n");
        b.addAsset("js/a.js", "window.a = 1;\n", "application/octet-stream", "unknown");
        b.addAsset(inlineFile, inlineText, "application/octet-stream", "unknown");
        // Both realms name the same file, since this form has no separate graph directories. The
        // external script's resource equals its sourceUrl; the inline one has the document as its
        // sourceUrl and takes its text from the digest-named asset.
        b.manifest["initialDocumentScripts"] = {
            {"version", 1},
            {"mode", "after-document"},
            {"scripts",
             {{{"nodePath", {1, 1}},
               {"kind", "classic-src"},
               {"sourceUrl", "js/a.js"},
               {"line", 0},
               {"column", 0},
               {"resources", {{"inProcess", "js/a.js"}, {"browser", "js/a.js"}}}},
              {{"nodePath", {1, 2}},
               {"kind", "classic-inline"},
               {"sourceUrl", "index.html"},
               {"line", 1},
               {"column", 1},
               {"resources", {{"inProcess", inlineFile}, {"browser", inlineFile}}}}}}};
    };
    {
        // Shows first that the unspoiled plan installs; otherwise the refusals below could have a
        // cause other than the detail they change.
        ScratchDirectory scratch;
        TestBundle bundle = TestBundle::make(BundleForm::profile4);
        withPlan(bundle);
        bundle.write(scratch.path() / "b");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "b", BundleInstallSource::copy);
        ASSERT_TRUE(result) << result.error().message;
        const auto& scripts = *result->bundle->manifest().initialDocumentScripts;
        // ASSERT rather than EXPECT, because the next lines index both entries and must not run on
        // a shorter list.
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(scripts[0].inProcessResource, "js/a.js");
        EXPECT_EQ(scripts[1].kind, InitialDocumentScriptKind::classicInline);
    }
    checkCases({
        {"external script from another asset", BundleForm::profile4,
         [&](TestBundle& b) {
             withPlan(b);
             // inlineFile is a packaged asset with valid content, so being packaged is not enough:
             // an external script must use the file its src names.
             b.manifest["initialDocumentScripts"]["scripts"][0]["resources"] = {{"inProcess", inlineFile},
                                                                                {"browser", inlineFile}};
         },
         nullptr, Code::invalidManifest,
         "Initial document classic resource is not the asset the script names"},
        {"source that is no asset", BundleForm::profile4,
         [&](TestBundle& b) {
             withPlan(b);
             // Entry 1 is the inline script. gone.js has no descriptor, and this gets the same
             // message as a wrong asset.
             b.manifest["initialDocumentScripts"]["scripts"][1]["resources"] = {{"inProcess", "gone.js"},
                                                                                {"browser", "gone.js"}};
         },
         nullptr, Code::invalidManifest,
         "Initial document classic resource is not the asset the script names"},
        {"inline text differs", BundleForm::profile4,
         [&](TestBundle& b) {
             withPlan(b);
             // Runs after withPlan, so the document still says window.ran = 1; and the asset keeps
             // its old name. Both texts are 15 bytes long, which means that comparing lengths
             // alone would miss the change.
             b.setFile(inlineFile, "window.ran = 2;");
         },
         nullptr, Code::invalidManifest,
         "Initial document classic source exceeds budget or differs from inline body"},
        {"a script the plan leaves out", BundleForm::profile4,
         [&](TestBundle& b) {
             withPlan(b);
             // The document keeps both scripts while the plan lists one, so a script without a
             // plan entry is refused, not ignored.
             b.manifest["initialDocumentScripts"]["scripts"].erase(1);
         },
         nullptr, Code::invalidManifest, "Initial document script nodes disagree with execution metadata"},
    });
}

// Two declarations pass for .opus: audio/ogg with role audio, and application/octet-stream with
// role unknown. MIME and role are judged as a pair, so mixing the halves fails. The plain .ogg row
// shows that the octet-stream form is not open to that extension.
TEST(Validation, OpusFilesAreOggAudio) {
    const struct {
        const char* path;
        const char* mime;
        const char* role;
        bool admitted;
    } cases[] = {
        {"assets/theme.opus", "audio/ogg", "audio", true},
        {"assets/THEME.OPUS", "audio/ogg", "audio", true},
        {"assets/theme.opus", "application/octet-stream", "unknown", true},
        {"assets/theme.opus", "audio/ogg", "unknown", false},
        {"assets/theme.opus", "audio/opus", "audio", false},
        {"assets/theme.opus", "application/octet-stream", "audio", false},
        {"assets/theme.ogg", "application/octet-stream", "unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mime + " " + c.role);
        ScratchDirectory scratch;
        TestBundle bundle = TestBundle::make(BundleForm::profile2);
        // Four bytes are enough for the admitted rows to install, so the outcome rests on
        // extension, MIME and role, not on a playable stream.
        bundle.addAsset(c.path, "OggS", c.mime, c.role);
        bundle.write(scratch.path() / "b");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "b", BundleInstallSource::copy);
        EXPECT_EQ(result.has_value(), c.admitted);
        // The error may be read only when there is one. If a row is admitted by mistake, the check
        // above has already reported it and this block is skipped.
        if (!c.admitted && !result) {
            EXPECT_EQ(result.error().message,
                      std::string("Asset MIME or role disagrees with its canonical extension: ") + c.path);
        }
    }
}

// Each row starts from provenance that fits its bundle and changes one point through provenanceOf.
// The code separates two kinds of refusal: provenanceSchema for a wrong shape or a version unfit
// for the bundle form, provenanceMismatch for well-formed claims that disagree with the bundle.
TEST(Validation, Provenance) {
    checkCases({
        {"identity in upper case", BundleForm::profile2,
         [](TestBundle& b) {
             auto& p = provenanceOf(b);
             std::string identity = p["artifactIdentity"];
             // Digits stay as they are and letters change, so the value is the same number in
             // another spelling; the comparison is exact. The cast to unsigned char is needed
             // because toupper is undefined for negative char values.
             for (char& c : identity)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             p["artifactIdentity"] = identity;
         },
         nullptr, Code::identityMismatch, "Provenance artifact identity does not match recomputed identity"},
        {"outputs without game.json", BundleForm::profile2,
         [](TestBundle& b) { provenanceOf(b)["outputs"].erase(0); }, nullptr, Code::provenanceMismatch,
         "Provenance output evidence does not exactly cover manifest and content files"},
        {"outputs with provenance.json", BundleForm::profile2,
         [](TestBundle& b) {
             // The entry has the usual members and a digest of the right form, so it is refused
             // for its path, as a mismatch and not as a schema error.
             provenanceOf(b)["outputs"].push_back({{"path", "provenance.json"},
                                                   {"bytes", 1},
                                                   {"sha256", std::string(64, 'a')},
                                                   {"role", "asset"}});
         },
         nullptr, Code::provenanceMismatch,
         "Provenance output evidence disagrees with runtime authority for provenance.json"},
        {"asset role wasm", BundleForm::profile2,
         [](TestBundle& b) { provenanceOf(b)["outputs"].back()["role"] = "image"; }, nullptr,
         Code::provenanceMismatch,
         "Provenance output evidence disagrees with runtime authority for assets/logo.png"},
        {"repeated output", BundleForm::profile2,
         [](TestBundle& b) {
             auto& o = provenanceOf(b)["outputs"];
             // The copy is identical, so repetition is refused even when the two entries do not
             // contradict each other.
             o.push_back(o.back());
         },
         nullptr, Code::provenanceMismatch, "Provenance repeats output path assets/logo.png"},
        {"workers need v2", BundleForm::profile3,
         [](TestBundle& b) {
             // Leaves version 1 in the same form that the last test installs, without build. The
             // difference is that this bundle still has its workers, document and stylesheet.
             provenanceOf(b)["schemaVersion"] = 1;
             provenanceOf(b).erase("build");
         },
         nullptr, Code::provenanceSchema,
         "Worker, document and stylesheet roles require provenance schema v2"},
        {"graph bundles need v3", BundleForm::graph,
         [](TestBundle& b) { provenanceOf(b)["schemaVersion"] = 2; }, nullptr, Code::provenanceSchema,
         "Schema-v5 graph bundles require provenance schema v3"},
        {"v3 needs a graph bundle", BundleForm::profile3,
         [](TestBundle& b) { provenanceOf(b)["schemaVersion"] = 3; }, nullptr, Code::provenanceSchema,
         "Provenance schema v3 requires a schema-v5 graph bundle"},
        {"profile 4 needs v2", BundleForm::profile4,
         [](TestBundle& b) { provenanceOf(b)["schemaVersion"] = 1; }, nullptr, Code::provenanceSchema,
         "Schema-v4 Profile 4 requires provenance schema v2"},
        {"worker plans", BundleForm::profile3,
         [](TestBundle& b) {
             // The number of plans stays right and one entry path is wrong, which gives "do not
             // match"; the next row empties the list and gets "do not exactly cover" instead.
             provenanceOf(b)["build"]["realmDefines"]["workers"][0]["entry"] = "workers/x.js";
         },
         nullptr, Code::provenanceMismatch, "Worker define plans do not match the game worker catalog"},
        {"worker plan count", BundleForm::profile3,
         [](TestBundle& b) { provenanceOf(b)["build"]["realmDefines"]["workers"] = nlohmann::json::array(); },
         nullptr, Code::provenanceMismatch,
         "Worker define plans do not exactly cover the game worker catalog"},
        {"graph resolution", BundleForm::graph,
         [](TestBundle& b) {
             // Changes one graph of the two, and the message has to name that one.
             provenanceOf(b)["build"]["graphs"]["browser"]["resolution"] = "builtin-providers/1";
         },
         nullptr, Code::provenanceMismatch,
         "Graph provenance resolution disagrees with the manifest graph: browser"},
        {"graph outputs", BundleForm::graph,
         [](TestBundle& b) { provenanceOf(b)["build"]["graphs"]["inProcess"]["outputs"].erase(0); }, nullptr,
         Code::provenanceMismatch,
         "Graph provenance outputs do not exactly cover the manifest graph: inProcess"},
        {"graph inputs collide", BundleForm::graph,
         [](TestBundle& b) {
             // The paths differ in case alone, src/A.ts and src/a.ts, and would be one file on a
             // file system that ignores case. They count as a collision although the strings are
             // unequal.
             provenanceOf(b)["build"]["graphs"]["inProcess"]["inputs"] = {{{"path", "src/A.ts"}},
                                                                          {{"path", "src/a.ts"}}};
         },
         nullptr, Code::provenanceMismatch, "Graph provenance inputs collide: src/A.ts and src/a.ts"},
        {"package without integrity", BundleForm::graph,
         [](TestBundle& b) { provenanceOf(b)["packages"][0].erase("integrity"); }, nullptr,
         Code::provenanceMismatch,
         "Runtime dependency has an alternate or inconsistent provenance identity: jolt-physics"},
        {"package twice", BundleForm::graph,
         [](TestBundle& b) {
             auto& p = provenanceOf(b)["packages"];
             // An exact copy of the package still breaks the one-to-one rule and gets the same
             // message as a missing package in the next row.
             p.push_back(p[0]);
         },
         nullptr, Code::provenanceMismatch,
         "Runtime dependency does not have one-to-one provenance coverage: jolt-physics"},
        {"package missing", BundleForm::graph,
         [](TestBundle& b) { provenanceOf(b)["packages"] = nlohmann::json::array(); }, nullptr,
         Code::provenanceMismatch,
         "Runtime dependency does not have one-to-one provenance coverage: jolt-physics"},
        {"schema violation", BundleForm::profile2,
         [](TestBundle& b) { provenanceOf(b)["outputs"][0]["bytes"] = 1.5; }, nullptr, Code::provenanceSchema,
         "Schema validation failed at /outputs/0/bytes: *"},
    });
}

// The accepting counterpart of the "workers need v2" row: the same bundle form passes with version
// 1 once the parts that need version 2 are gone.
TEST(Validation, ProvenanceVersionOneSuitsBundlesWithoutWorkersOrDocuments) {
    ScratchDirectory scratch;
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    // The manifest members and the files below must go together. A member without its file would
    // be a missing file, and a file without its member an unlisted one.
    for (const char* member : {"workers", "initialDocument", "styles"})
        bundle.manifest.erase(member);
    for (const char* file : {"workers/audio.js", "workers/audio.js.map", "index.html", "styles/site.css"})
        bundle.files.erase(file);
    // Taken after the removals, so that its outputs cover the files that remain; an earlier call
    // would still list the worker, document and stylesheet.
    auto provenance = bundle.provenance();
    provenance["schemaVersion"] = 1;
    provenance.erase("build");
    bundle.provenanceOverride = provenance;
    bundle.write(scratch.path() / "b");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    auto result = installer.install(scratch.path() / "b", BundleInstallSource::copy);
    EXPECT_TRUE(result) << result.error().message;
}

} // namespace
} // namespace tovarin::bundle_loader
