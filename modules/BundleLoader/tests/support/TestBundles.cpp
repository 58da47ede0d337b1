/*
 * Builds small game bundles in memory for the tests, writes them to disk and supplies the
 * installer options that go with them. A bundle is a manifest plus a map from path to bytes;
 * make() fills both, and tests may then change either before writing. Manifest text, identity hash
 * and provenance are computed from the current state on request, so later edits are reflected
 * without extra steps. Files should be changed through setFile() or addAsset(), which keep the
 * declared sizes and hashes in step with the bytes. The remaining helpers provide a matching
 * module registry, scratch folders that remove themselves and plain file access.
 */
#include "TestBundles.h"

#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/DependencyIdentities.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TOVARIN_PLAYER_SCHEMA_DIR
#error "TOVARIN_PLAYER_SCHEMA_DIR names the player's schema folder"
#endif

namespace tovarin::bundle_loader::testing {
namespace {

std::string sha(const std::string& bytes) {
    return os::sha256(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

nlohmann::json emscriptenProfile() {
    return {{"environment", "web"},   {"execution", "main-thread"}, {"memory", "growable"},
            {"node", "off"},          {"filesystem", "none"},       {"workers", "module"},
            {"pthreads", "off"},      {"sharedArrayBuffer", "off"}, {"memory64", "off"},
            {"wasmLoading", "fetch"}, {"compileStreaming", "on"},   {"instantiateStreaming", "on"}};
}

std::string sourceMap(const std::string& source) {
    return nlohmann::json{{"version", 3},
                          {"sourceRoot", "tovarin-source:///"},
                          {"sources", {source}},
                          {"names", nlohmann::json::array()},
                          {"mappings", "AAAA"}}
        .dump();
}

// The lengths are given explicitly because these are raw bytes. The second literal begins with a
// zero byte, so without its length of 8 the string would come out empty.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "test image";
const std::string kWasm = std::string("\0asm\x01\0\0\0", 8);
// This text is used twice in the graph form: inside index.html and as a resource file named after
// its hash. Both must stay identical, hence one constant.
const std::string kInlineScript = "console.log('ready');";

// Takes the identity data from the library's own canonical table, so bundles and registry agree
// with it when versions there change. An unknown name throws.
nlohmann::json authorityGroup(const std::string& name) {
    return nlohmann::json::parse(detail::CanonicalDependencyIdentitiesJson).at(name);
}

// Maps a manifest role to the one recorded in provenance. Roles in the list pass unchanged, such
// as "stylesheet"; anything else becomes "asset", as the logo's "image" does.
std::string provenanceRole(const std::string& role) {
    static const char* kOwn[] = {
        "entry",      "source-map",     "worker-entry", "worker-source-map", "initial-document",
        "stylesheet", "graph-resource", "library"};
    for (const char* own : kOwn) {
        if (role == own)
            return role;
    }
    return "asset";
}

// Works on a copy, so the manifest keeps its nested map. The graph form nests the map's descriptor
// inside the entry's, while the flat list needs them as two separate items.
nlohmann::json withoutSourceMap(nlohmann::json descriptor) {
    descriptor.erase("sourceMap");
    return descriptor;
}

// A graph's files in the installer's order: libraries, entry, its map, workers, resources.
void appendGraph(const nlohmann::json& g, std::vector<nlohmann::json>& list) {
    // Libraries may be absent, but a graph without an entry, workers or resources member throws;
    // an empty array is enough for the last two.
    for (const auto& library : g.value("libraries", nlohmann::json::array()))
        list.push_back(library);
    list.push_back(withoutSourceMap(g.at("entry")));
    if (g.at("entry").contains("sourceMap"))
        list.push_back(g.at("entry").at("sourceMap"));
    for (const auto& worker : g.at("workers")) {
        list.push_back(withoutSourceMap(worker.at("entry")));
        if (worker.at("entry").contains("sourceMap"))
            list.push_back(worker.at("entry").at("sourceMap"));
    }
    for (const auto& resource : g.at("resources"))
        list.push_back(resource);
}

// Every content descriptor the manifest declares, as the validator lists them.
std::vector<nlohmann::json> declaredContents(const nlohmann::json& manifest) {
    std::vector<nlohmann::json> list;
    // Schema 5 keeps its files under two graphs. The older layout has entry and map side by side
    // at the top level, and its workers are optional because the profile2 form has none.
    if (manifest.value("schemaVersion", 0) == 5) {
        appendGraph(manifest.at("graphs").at("inProcess"), list);
        appendGraph(manifest.at("graphs").at("browser"), list);
    } else {
        list.push_back(manifest.at("entry"));
        list.push_back(manifest.at("sourceMap"));
        for (const auto& worker : manifest.value("workers", nlohmann::json::array())) {
            list.push_back(worker.at("entry"));
            list.push_back(worker.at("sourceMap"));
        }
    }
    if (manifest.contains("initialDocument"))
        list.push_back(manifest.at("initialDocument"));
    for (const auto& style : manifest.value("styles", nlohmann::json::array()))
        list.push_back(style);
    for (const auto& asset : manifest.value("assets", nlohmann::json::array()))
        list.push_back(asset);
    // Nothing is sorted or made unique here. Provenance keeps this order, while identity() sorts
    // the paths for itself.
    return list;
}

// Walks the whole manifest and refreshes every descriptor for the path, wherever it is nested.
// Requiring a hash as well as a path leaves other objects that merely mention the path alone.
void updateDescriptors(nlohmann::json& value, const std::string& path, const std::string& bytes) {
    if (value.is_object()) {
        if (value.contains("path") && value["path"] == path && value.contains("sha256")) {
            value["bytes"] = bytes.size();
            value["sha256"] = sha(bytes);
        }
        // The walk goes on below a matching object too, because an entry's descriptor can contain
        // the descriptor of its source map.
        for (auto& [key, member] : value.items())
            updateDescriptors(member, path, bytes);
    } else if (value.is_array()) {
        for (auto& element : value)
            updateDescriptors(element, path, bytes);
    }
}

} // namespace

// The name also becomes part of the bundle id, for example "demo-graph". The final return covers a
// value outside the enumerators.
const char* formName(BundleForm form) {
    switch (form) {
    case BundleForm::profile2:
        return "profile2";
    case BundleForm::profile3:
        return "profile3";
    case BundleForm::profile4:
        return "profile4";
    case BundleForm::graph:
        return "graph";
    }
    return "?";
}

// Despite its name, the "bytes" member holds the size; the content itself goes only into the hash.
nlohmann::json TestBundle::descriptor(const std::string& path, const std::string& bytes,
                                      const std::string& mime, const std::string& role) {
    return {{"path", path}, {"bytes", bytes.size()}, {"sha256", sha(bytes)}, {"mime", mime}, {"role", role}};
}

void TestBundle::addAsset(const std::string& path, const std::string& bytes, const std::string& mime,
                          const std::string& role) {
    files[path] = bytes;
    auto& assets = manifest["assets"];
    assets.push_back(descriptor(path, bytes, mime, role));
    // Assets are kept in path order whatever the order of the calls. The comparison reads "path"
    // from constant objects, which cannot add a missing key, so every asset must have one.
    std::sort(assets.begin(), assets.end(),
              [](const auto& a, const auto& b) { return a["path"] < b["path"]; });
}

// Replaces or adds the bytes and updates the descriptors that already exist. A path the manifest
// does not declare is still written to disk, but stays undeclared. To test a mismatch between file
// and manifest, change the files map directly instead.
void TestBundle::setFile(const std::string& path, const std::string& bytes) {
    files[path] = bytes;
    updateDescriptors(manifest, path, bytes);
}

TestBundle TestBundle::make(BundleForm form) {
    TestBundle bundle;
    bundle.form = form;
    auto& m = bundle.manifest;
    m["id"] = std::string("demo-") + formName(form);
    m["title"] = "Demo";
    m["permissions"] = {"display.fullscreen"};
    m["warmUp"] = nlohmann::json::array();
    m["assets"] = nlohmann::json::array();
    // Stores the bytes and returns their descriptor in one step, so a file cannot be declared here
    // without also being written.
    const auto add = [&](const std::string& path, const std::string& bytes, const std::string& mime,
                         const std::string& role) {
        bundle.files[path] = bytes;
        return descriptor(path, bytes, mime, role);
    };
    // The three older forms share schema 4 and return from this block; everything after it builds
    // the graph form only.
    if (form != BundleForm::graph) {
        m["schemaVersion"] = 4;
        m["capabilityProfile"] = form == BundleForm::profile2   ? "vor-uzaduzov-urezode/2"
                                 : form == BundleForm::profile3 ? "vor-uzaduzov-urezode/3"
                                                                : "vor-uzaduzov-urezode/4";
        m["entry"] = add("main.js", "import './workers/audio.js';\n", "text/javascript", "entry");
        m["sourceMap"] = add("main.js.map", sourceMap("main.ts"), "application/json", "source-map");
        m["dependencies"] = nlohmann::json::array();
        m["emscriptenProfile"] = emscriptenProfile();
        // The profile2 form stops at entry, map, profile and asset: it declares no minimum
        // contract, workers, initial document or styles.
        if (form != BundleForm::profile2) {
            m["minContract"] = 13;
            m["workers"] = {{{"entry", add("workers/audio.js", "onmessage = () => {};\n", "text/javascript",
                                           "worker-entry")},
                             {"sourceMap", add("workers/audio.js.map", sourceMap("audio.ts"),
                                               "application/json", "worker-source-map")}}};
            m["initialDocument"] = add("index.html",
                                       "<!doctype html><html><head><title>Demo</title></head><body><img "
                                       "src=\"assets/logo.png\"></body></html>\n",
                                       "text/html", "initial-document");
            m["styles"] = {add("styles/site.css", "body { background: url(\"assets/logo.png\"); }\n",
                               "text/css", "stylesheet")};
        }
        bundle.addAsset("assets/logo.png", kPng, "image/png", "image");
        return bundle;
    }

    m["schemaVersion"] = 5;
    m["capabilityProfile"] = "vor-uzaduzov-urezode/3";
    m["minContract"] = 13;
    m["dependencyIdentities"] = {{"jolt", authorityGroup("jolt")}};
    // The file name comes from the script's hash, and the resource lists and
    // initialDocumentScripts below must all use this same name.
    const std::string documentScript = sha(kInlineScript) + ".js";
    // Builds one graph under its own folder prefix. Both graphs have the same set of files; they
    // differ in resolution, provider requirements and worker policy.
    const auto graph = [&](const std::string& root, bool inProcess) {
        nlohmann::json g;
        g["resolution"] = inProcess ? "builtin-providers/1" : "npm-browser/1";
        // The prefix is written into a comment in the source, so the two entries differ in content
        // and hash and cannot be mistaken for each other.
        g["entry"] =
            add(root + "main.js", "import 'physics';\n// " + root + "\n", "text/javascript", "entry");
        g["entry"]["sourceMap"] =
            add(root + "main.js.map", sourceMap("main.ts"), "application/json", "source-map");
        g["emscriptenProfile"] = emscriptenProfile();
        g["dependencyIdentities"] = {"jolt"};
        g["libraries"] = {
            add(root + "libraries/util.js", "export const util = 1;\n", "text/javascript", "library")};
        nlohmann::json worker;
        worker["id"] = "audio";
        worker["entry"] =
            add(root + "workers/audio.js", "onmessage = () => {};\n", "text/javascript", "worker-entry");
        worker["entry"]["sourceMap"] = add(root + "workers/audio.js.map", sourceMap("audio.ts"),
                                           "application/json", "worker-source-map");
        // A worker refers to its libraries by path. The full descriptor stands once, in the
        // graph's own list, so updateDescriptors() has no second copy to refresh here.
        worker["libraries"] = {root + "libraries/util.js"};
        g["workers"] = {worker};
        g["resources"] = {add(root + "resources/document-scripts/" + documentScript, kInlineScript,
                              "text/javascript", "graph-resource"),
                          add(root + "resources/physics.wasm", kWasm, "application/wasm", "graph-resource")};
        // Only the in-process graph asks for a provider. The provider id and the fingerprint of 64
        // 'a' characters must equal those in testRegistry(); change them in both places together.
        if (inProcess) {
            g["providerRequirements"] = {
                {{"identity", "jolt"}, {"providerId", "tovarin.jolt"}, {"guestAbiFingerprint", std::string(64, 'a')}}};
        } else {
            g["providerRequirements"] = nlohmann::json::array();
            g["workerPolicy"] = {{"declaredModuleWorkers", true}, {"derivedClassicBlobWorkers", false}};
        }
        return g;
    };
    m["graphs"] = {{"inProcess", graph("graphs/in-process/", true)},
                   {"browser", graph("graphs/browser/", false)}};
    m["initialDocument"] = add("index.html",
                               "<!doctype html><html><head><title>Demo</title></head><body><script>" +
                                   kInlineScript + "</script><script src=\"main.js\" type=\"module\"></script></body></html>\n",
                               "text/html", "initial-document");
    // Describes the two scripts of the document above. Counting children from the html element,
    // path 1, 0 leads to the body (after the head) and then its first script, the inline one; 1, 1
    // leads to the module script beside it. Moving elements in index.html means changing these
    // paths too.
    m["initialDocumentScripts"] = {
        {"version", 1},
        {"mode", "after-document"},
        {"scripts",
         {{{"nodePath", {1, 0}},
           {"kind", "classic-inline"},
           {"sourceUrl", "index.html"},
           {"line", 1},
           {"column", 1},
           {"resources",
            {{"inProcess", "graphs/in-process/resources/document-scripts/" + documentScript},
             {"browser", "graphs/browser/resources/document-scripts/" + documentScript}}}},
          {{"nodePath", {1, 1}},
           {"kind", "module-entry"},
           {"sourceUrl", "main.js"},
           {"line", 0},
           {"column", 0}}}}};
    m["styles"] = {add("styles/site.css", "body { color: white; }\n", "text/css", "stylesheet")};
    bundle.addAsset("assets/logo.png", kPng, "image/png", "image");
    return bundle;
}

// An override replaces only the text that is written and hashed. The list of declared files still
// comes from the manifest object, so a test can write broken JSON and still get an identity and
// provenance.
std::string TestBundle::manifestText() const {
    return manifestOverride ? *manifestOverride : manifest.dump(2) + "\n";
}

// Hashes one byte stream: a fixed label ending in a zero byte, the manifest, then each declared
// path with its content. Files that the manifest does not declare have no influence on the result.
std::string TestBundle::identity() const {
    // Writes a length as eight bytes, highest first: 300 becomes six zero bytes, then 01 and 2C.
    // With lengths in front, path "ab" with content "c" and path "a" with content "bc" give
    // different streams.
    const auto frame = [](std::string& stream, std::uint64_t value) {
        for (int i = 7; i >= 0; --i)
            stream.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string stream("tovarin.vor-uzaduzov-urezode.bundle.v1", 38);
    stream.push_back('\0');
    const std::string manifestBytes = manifestText();
    frame(stream, manifestBytes.size());
    stream += manifestBytes;
    std::vector<std::string> paths;
    for (const auto& content : declaredContents(manifest))
        paths.push_back(content.at("path").get<std::string>());
    // Sorting makes the result independent of the order in the manifest. It must also come before
    // unique(), which removes only neighbouring duplicates.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) {
        // A declared file with no stored bytes counts as empty, so a bundle with a file taken out
        // can still be given an identity.
        const auto found = files.find(path);
        const std::string bytes = found == files.end() ? std::string() : found->second;
        frame(stream, path.size());
        stream += path;
        frame(stream, bytes.size());
        stream += bytes;
    }
    return sha(stream);
}

// Derives the record from the bundle's present state unless a test has set its own, which is then
// returned whole with nothing recomputed.
nlohmann::json TestBundle::provenance() const {
    if (provenanceOverride)
        return *provenanceOverride;
    nlohmann::json p;
    // The graph form gives 3, profile2 gives 1 and the other two give 2.
    p["schemaVersion"] = form == BundleForm::graph ? 3 : form == BundleForm::profile2 ? 1 : 2;
    p["artifactIdentity"] = identity();
    p["generator"] = "tovarin-test-bundles";
    const std::string manifestBytes = manifestText();
    // The manifest is listed first, with the size and hash of the text really written, override
    // included. It is added by hand because it does not declare itself.
    p["outputs"] = {{{"path", "game.json"},
                     {"bytes", manifestBytes.size()},
                     {"sha256", sha(manifestBytes)},
                     {"role", "manifest"}}};
    // Sizes and hashes are copied from the manifest, not computed from the files, so a wrong value
    // placed there by a test is repeated here.
    for (const auto& content : declaredContents(manifest)) {
        p["outputs"].push_back({{"path", content.at("path")},
                                {"bytes", content.at("bytes")},
                                {"sha256", content.at("sha256")},
                                {"role", provenanceRole(content.at("role").get<std::string>())}});
    }
    p["packages"] = nlohmann::json::array();
    if (form == BundleForm::graph) {
        for (const auto& [name, group] : manifest.at("dependencyIdentities").items()) {
            const auto addPackage = [&](const nlohmann::json& package, const char* nameMember) {
                const std::string packageName = package.at(nameMember).get<std::string>();
                p["packages"].push_back({{"name", packageName},
                                         {"path", "node_modules/" + packageName},
                                         {"version", package.at("version")},
                                         {"integrity", package.at("integrity")}});
            };
            // The "recast" group holds a list of packages, each with a "name". Any other group,
            // such as "jolt", is a single package whose name is under "package".
            if (name == "recast") {
                for (const auto& package : group.at("packages"))
                    addPackage(package, "name");
            } else {
                addPackage(group, "package");
            }
        }
        p["build"]["graphs"] = nlohmann::json::object();
        for (const auto& [name, graph] : manifest.at("graphs").items()) {
            nlohmann::json section;
            section["resolution"] = graph.at("resolution");
            section["outputs"] = nlohmann::json::array();
            // Uses the same walk as the full list, so each graph's section has its outputs in the
            // same relative order as the top-level outputs.
            std::vector<nlohmann::json> contents;
            appendGraph(graph, contents);
            for (const auto& content : contents)
                section["outputs"].push_back(content.at("path"));
            section["inputs"] = {{{"path", "src/main.ts"}}, {{"path", "src/audio.ts"}}};
            p["build"]["graphs"][name] = section;
        }
    } else {
        // make() leaves this array empty, so packages appear for the older forms only when a test
        // adds dependencies.
        for (const auto& dependency : manifest.at("dependencies")) {
            p["packages"].push_back({{"name", dependency.at("name")},
                                     {"path", "node_modules/" + dependency.at("name").get<std::string>()},
                                     {"version", dependency.at("version")},
                                     {"integrity", dependency.at("integrity")}});
        }
        // The profile2 form has no workers, so its record has no build section at all.
        if (form != BundleForm::profile2) {
            p["build"]["realmDefines"]["workers"] = nlohmann::json::array();
            for (const auto& worker : manifest.value("workers", nlohmann::json::array())) {
                p["build"]["realmDefines"]["workers"].push_back({{"entry", worker.at("entry").at("path")}});
            }
        }
    }
    return p;
}

// Writes the manifest and provenance first and the stored files last, so an entry in files named
// "game.json" would replace the generated one. Files already in the folder are not removed.
void TestBundle::write(const std::filesystem::path& directory) const {
    std::filesystem::create_directories(directory);
    // Keeps the assets folder present for this form even when a test has taken every file out of
    // it.
    if (form == BundleForm::profile2)
        std::filesystem::create_directories(directory / "assets");
    writeFile(directory / "game.json", manifestText());
    writeFile(directory / "provenance.json", provenance().dump(2) + "\n");
    for (const auto& [path, bytes] : files)
        writeFile(directory / path, bytes);
}

// Registers the one module that the in-process graph requires. Version and integrity come from the
// same table as the manifest's identity, so the two match. The factory returns a default handle
// and supplies no working physics module.
std::shared_ptr<const BuiltinModuleRegistry> testRegistry() {
    const auto jolt = authorityGroup("jolt");
    return std::make_shared<const BuiltinModuleRegistry>(std::vector<BuiltinModuleRegistration>{
        {"jolt-physics", jolt.at("version").get<std::string>(), jolt.at("integrity").get<std::string>(),
         "tovarin.jolt", std::string(64, 'a'), [](js_runtime::Realm&) { return js_runtime::ValueHandle(); }}});
}

std::filesystem::path playerSchemaFolder() {
    return TOVARIN_PLAYER_SCHEMA_DIR;
}

// Starts from the player's real schemas and changes only the store, the registry and the graph
// kind.
BundleInstallerOptions testInstallerOptions(const std::filesystem::path& storeRoot, BundleGraphKind kind) {
    BundleInstallerOptions options = playerSchemaOptions(playerSchemaFolder());
    options.storeRoot = storeRoot;
    options.builtinModules = testRegistry();
    options.graphKind = kind;
    return options;
}

ScratchDirectory::ScratchDirectory() {
    auto created = os::createTemporaryDirectory(std::filesystem::temp_directory_path());
    if (!created)
        throw std::runtime_error("cannot create a scratch directory");
    m_path = *created;
}

// Filesystem errors are collected in an error code or ignored, because an exception leaving a
// destructor would end the test program.
ScratchDirectory::~ScratchDirectory() {
    // Read-only trees (shared installs) are removable: removal needs write access to the directory only.
    std::error_code error;
    // A folder is visited before its contents, so the owner's rights are added before the iterator
    // has to open it.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Changing permissions through a symbolic link would affect its target, which may lie
        // outside the scratch folder, so links are skipped.
        if (it->is_directory(error) && !it->is_symlink(error))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
    }
    (void)os::removeTree(m_path);
}

// Creates missing parent folders and replaces an existing file. Binary mode matters: translating
// line ends would change the bytes that were already hashed into the manifest.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string and no exception, so a test that must tell
// missing from empty has to check for existence itself.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tovarin::bundle_loader::testing
