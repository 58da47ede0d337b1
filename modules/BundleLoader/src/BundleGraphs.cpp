// Script graphs: reading graph descriptors, the legacy graph of a version-4
// manifest, and the metadata rules of version-5 graphs.

#include "InstallerInternal.h"

#include <set>
#include <stdexcept>
#include <unordered_map>

namespace tovarin::bundle_loader {
namespace {

// Turns the JSON for a bundle's script graphs into BundleGraphDescriptor values and checks them
// against the manifest. parseGraphDescriptor reads structure and resolves provider requirements,
// leaving path, media type and ordering rules to validateGraphMetadata. validateDualGraphMetadata
// runs that check on both graphs, then applies the rules that span them and the content they
// share. makeLegacyInProcessGraph builds the same descriptor type from flat manifest fields, and
// appendGraphContents flattens a graph into a content list. The functions keep no state between
// calls and report broken rules through fail, which the code relies on not to return.
constexpr auto kInvalid = BundleInstallErrorCode::invalidManifest;

// The match is case-sensitive, so "main.JS" does not end with ".js" unless the caller folds the
// path first.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

} // namespace

// Reads required keys with at(), so a missing one throws a JSON exception, while optional keys are
// tested with contains() first. The dependencyIdentities argument is the table that provider
// requirements are looked up in, distinct from the graph's own key of that name, which lists only
// identity names.
BundleGraphDescriptor parseGraphDescriptor(const nlohmann::json& graph,
                                           const nlohmann::json& dependencyIdentities,
                                           const std::filesystem::path& manifestPath) {
    BundleGraphDescriptor result;
    const std::string resolution = graph.at("resolution").get<std::string>();
    if (resolution == "builtin-providers/1") {
        result.resolution = BundleGraphKind::inProcess;
    } else if (resolution == "npm-browser/1") {
        result.resolution = BundleGraphKind::browser;
    } else {
        // An unknown resolution throws a standard exception, not a coded fail, so callers must
        // handle both kinds of error.
        throw std::invalid_argument("Unknown bundle graph resolution");
    }
    const auto& entry = graph.at("entry");
    result.entry = parseDescriptor(entry);
    result.emscriptenProfile = parseEmscriptenProfile(graph.at("emscriptenProfile"));
    for (const auto& name : graph.at("dependencyIdentities"))
        result.dependencyIdentityNames.push_back(name.get<std::string>());
    if (entry.contains("sourceMap"))
        result.entrySourceMap = parseDescriptor(entry.at("sourceMap"));
    if (graph.contains("libraries")) {
        for (const auto& library : graph.at("libraries"))
            result.libraries.push_back(parseDescriptor(library));
    }
    for (const auto& worker : graph.at("workers")) {
        BundleGraphWorkerDescriptor descriptor;
        descriptor.id = worker.at("id").get<std::string>();
        const auto& workerEntry = worker.at("entry");
        descriptor.entry = parseDescriptor(workerEntry);
        if (workerEntry.contains("sourceMap"))
            descriptor.sourceMap = parseDescriptor(workerEntry.at("sourceMap"));
        // Worker libraries are plain path strings, not descriptors. They refer to entries of the
        // graph's own library list, and validateGraphMetadata checks that each reference resolves.
        if (worker.contains("libraries")) {
            for (const auto& library : worker.at("libraries"))
                descriptor.libraries.push_back(library.get<std::string>());
        }
        result.workers.push_back(std::move(descriptor));
    }
    for (const auto& resource : graph.at("resources"))
        result.resources.push_back(parseDescriptor(resource));
    for (const auto& requirement : graph.at("providerRequirements")) {
        const std::string identity = requirement.at("identity").get<std::string>();
        // Each pass adds one identity here and one dependency at the end, or throws, so
        // providerIdentities and providerRequirements stay parallel by index.
        result.providerIdentities.push_back(identity);
        // Testing for the key first turns an undeclared identity into an invalidManifest failure
        // that names it, where at() alone would raise a generic JSON exception.
        if (!dependencyIdentities.is_object() || !dependencyIdentities.contains(identity)) {
            fail(kInvalid, manifestPath,
                 "Provider requirement references an undeclared dependency identity: " + identity);
        }
        const nlohmann::json* record = &dependencyIdentities.at(identity);
        // The "recast" identity groups several packages, so the record holding version and
        // integrity is one level deeper. The search picks the "recast-navigation" entry and
        // redirects record to it. The pointers refer into the caller's JSON, which must stay
        // unmodified during the loop.
        if (identity == "recast") {
            const nlohmann::json* package = nullptr;
            for (const auto& candidate : record->at("packages")) {
                if (candidate.at("name") == "recast-navigation") {
                    package = &candidate;
                    break;
                }
            }
            if (package == nullptr) {
                fail(kInvalid, manifestPath,
                     "Provider requirement references an undeclared dependency identity: " + identity);
            }
            record = package;
        }
        BuiltinDependency dependency;
        // The package name sits under a different key in the two record shapes. For "recast" the
        // stored name becomes "recast-navigation" while providerIdentities keeps "recast", so the
        // two lists must not be compared with each other.
        dependency.name = record->at(identity == "recast" ? "name" : "package").get<std::string>();
        dependency.version = record->at("version").get<std::string>();
        dependency.integrity = record->at("integrity").get<std::string>();
        dependency.providerId = requirement.at("providerId").get<std::string>();
        if (requirement.contains("guestAbiFingerprint")) {
            dependency.guestAbiFingerprint = requirement.at("guestAbiFingerprint").get<std::string>();
        }
        result.providerRequirements.push_back(std::move(dependency));
    }
    // An absent policy leaves workerPolicy empty, and that matters later: validation rejects an
    // in-process graph that has a policy and a browser graph that lacks one.
    if (graph.contains("workerPolicy")) {
        const auto& policy = graph.at("workerPolicy");
        result.workerPolicy = BundleGraphWorkerPolicy{policy.at("declaredModuleWorkers").get<bool>(),
                                                      policy.at("derivedClassicBlobWorkers").get<bool>()};
    }
    return result;
}

// Copies the manifest's top-level entry, dependencies and workers into one in-process graph.
// Libraries, resources, identity names and the worker policy keep their defaults.
BundleGraphDescriptor makeLegacyInProcessGraph(const GameManifest& manifest) {
    BundleGraphDescriptor graph;
    graph.resolution = BundleGraphKind::inProcess;
    graph.entry = manifest.entry;
    graph.entrySourceMap = manifest.sourceMap;
    graph.providerRequirements = manifest.dependencies;
    graph.emscriptenProfile = manifest.emscriptenProfile;
    for (const auto& worker : manifest.workers) {
        // The entry path doubles as the worker id, and the empty braces mean no libraries. The
        // initializer is positional, so it depends on the field order of
        // BundleGraphWorkerDescriptor.
        graph.workers.push_back(
            BundleGraphWorkerDescriptor{worker.entry.path, worker.entry, worker.sourceMap, {}});
    }
    return graph;
}

// Appends without clearing the list or removing duplicates, so several graphs can be gathered into
// one list. Worker libraries are not added, since they name descriptors already in
// graph.libraries. One library, an entry with a map, one worker without a map and two resources
// add 1 + 2 + 1 + 2 = 6 items.
void appendGraphContents(const BundleGraphDescriptor& graph, std::vector<BundleContentDescriptor>& list) {
    list.insert(list.end(), graph.libraries.begin(), graph.libraries.end());
    list.push_back(graph.entry);
    if (graph.entrySourceMap)
        list.push_back(*graph.entrySourceMap);
    for (const auto& worker : graph.workers) {
        list.push_back(worker.entry);
        if (worker.sourceMap)
            list.push_back(*worker.sourceMap);
    }
    list.insert(list.end(), graph.resources.begin(), graph.resources.end());
}

// Stops at the first broken rule. Names are appended to root with no separator, so bundleGraphRoot
// has to supply the trailing slash.
void validateGraphMetadata(const BundleGraphDescriptor& graph, BundleGraphKind kind,
                           const GameManifest& manifest, const std::filesystem::path& manifestPath) {
    const std::string root(bundleGraphRoot(kind));
    if (graph.resolution != kind)
        fail(kInvalid, manifestPath, "Graph resolution does not match its graph kind");
    // This compares whole sequences, so order and repeats count as well as membership: the same
    // names in another order are rejected.
    if (graph.dependencyIdentityNames != manifest.dependencyIdentityNames) {
        fail(kInvalid, manifestPath,
             "Graph dependency identity references do not exactly cover the manifest closure");
    }
    if (kind == BundleGraphKind::inProcess) {
        // Compares identities, not package names, because the name differs from the identity for
        // "recast".
        if (graph.providerIdentities != graph.dependencyIdentityNames || graph.workerPolicy) {
            fail(kInvalid, manifestPath,
                 "In-process provider requirements must exactly cover dependency identities");
        }
    } else {
        // With both lists required to be empty here, the package-name ordering check at the end
        // has nothing to do for a browser graph.
        if (!graph.providerRequirements.empty() || !graph.providerIdentities.empty()) {
            fail(kInvalid, manifestPath, "Browser graph must not carry provider requirements");
        }
        if (!graph.workerPolicy || !graph.workerPolicy->declaredModuleWorkers) {
            fail(kInvalid, manifestPath, "Browser graph must carry its declared-module-worker policy");
        }
    }
    for (const auto& library : graph.libraries) {
        if (!library.path.starts_with(root + "libraries/") || !endsWith(library.path, ".js") ||
            library.mime != "text/javascript" || library.role != BundleContentRole::library) {
            fail(kInvalid, manifestPath,
                 "Library must be a JavaScript descriptor inside its graph library root");
        }
    }
    if (graph.entry.path != root + "main.js" || graph.entry.mime != "text/javascript" ||
        graph.entry.role != BundleContentRole::entry) {
        fail(kInvalid, manifestPath, "Graph entry must be the canonical graph-contained main.js descriptor");
    }
    // A source map is optional, but when present its path must be the script path plus ".map", so
    // main.js pairs with main.js.map under the same root.
    if (graph.entrySourceMap && (graph.entrySourceMap->path != graph.entry.path + ".map" ||
                                 graph.entrySourceMap->mime != "application/json" ||
                                 graph.entrySourceMap->role != BundleContentRole::sourceMap)) {
        fail(kInvalid, manifestPath, "Graph entry source map must be the paired canonical descriptor");
    }
    std::unordered_map<std::string, std::string> foldedIds;
    const BundleGraphWorkerDescriptor* previous = nullptr;
    for (const auto& worker : graph.workers) {
        // The set holds views into worker.libraries, which outlives it. It is rebuilt for each
        // worker, so two workers may share a library but one worker may not list it twice.
        std::set<std::string_view> seen;
        for (const auto& library : worker.libraries) {
            bool declared = false;
            for (const auto& candidate : graph.libraries)
                declared = declared || candidate.path == library;
            if (!declared || !seen.insert(library).second) {
                fail(kInvalid, manifestPath,
                     "Worker libraries must be distinct paths declared in the same graph");
            }
        }
        const std::string folded = asciiFoldedPath(worker.id, manifestPath);
        // Strict ordering also rejects exact duplicate ids, and it is what lets
        // validateDualGraphMetadata compare workers by index.
        if (previous != nullptr && !(previous->id < worker.id)) {
            fail(kInvalid, manifestPath, "Graph workers must be strictly authored-id-sorted");
        }
        // Sorting alone misses ids that differ only in case: "Main" sorts before "main" and
        // passes, yet both fold to "main". The map keeps the authored spelling so the message can
        // show both ids.
        if (const auto found = foldedIds.find(folded); found != foldedIds.end()) {
            fail(BundleInstallErrorCode::pathCollision, manifestPath,
                 "Graph worker ids collide after ASCII case folding: " + found->second + " and " + worker.id);
        }
        foldedIds.emplace(folded, worker.id);
        if (!worker.entry.path.starts_with(root + "workers/") || !endsWith(worker.entry.path, ".js") ||
            worker.entry.mime != "text/javascript" || worker.entry.role != BundleContentRole::workerEntry) {
            fail(kInvalid, manifestPath, "Graph worker entry is outside its graph worker root");
        }
        if (worker.sourceMap && (worker.sourceMap->path != worker.entry.path + ".map" ||
                                 worker.sourceMap->mime != "application/json" ||
                                 worker.sourceMap->role != BundleContentRole::workerSourceMap)) {
            fail(kInvalid, manifestPath, "Graph worker source map must be the paired canonical descriptor");
        }
        previous = &worker;
    }
    for (std::size_t i = 0; i < graph.resources.size(); ++i) {
        const auto& resource = graph.resources[i];
        if (!resource.path.starts_with(root + "resources/") ||
            resource.role != BundleContentRole::graphResource) {
            fail(kInvalid, manifestPath, "Graph resource is outside its graph resource root");
        }
        // Extension and media type must agree as a pair, so a ".wasm" path declared as
        // "text/javascript" matches neither form. Resources may also use ".mjs", which libraries,
        // entries and workers may not.
        const bool wasm = endsWith(resource.path, ".wasm") && resource.mime == "application/wasm";
        const bool script = (endsWith(resource.path, ".js") || endsWith(resource.path, ".mjs")) &&
                            resource.mime == "text/javascript";
        if (!wasm && !script) {
            fail(kInvalid, manifestPath,
                 "Graph resource media type disagrees with its executable extension: " + resource.path);
        }
        // Looks ahead to the next resource, so the last one has nothing to compare. Equal paths
        // fail too, which rules out duplicates.
        if (i + 1 < graph.resources.size() && !(resource.path < graph.resources[i + 1].path)) {
            fail(kInvalid, manifestPath, "Graph resources must be strictly path-sorted");
        }
    }
    // Writing the bound as i + 1 < size() avoids the unsigned wraparound that size() - 1 would
    // give on an empty list.
    for (std::size_t i = 0; i + 1 < graph.providerRequirements.size(); ++i) {
        if (!(graph.providerRequirements[i].name < graph.providerRequirements[i + 1].name)) {
            fail(kInvalid, manifestPath, "Graph provider requirements must be strictly package-name-sorted");
        }
    }
}

// The presence check must come first because both graphs are dereferenced right after it.
void validateDualGraphMetadata(const GameManifest& manifest, const std::filesystem::path& manifestPath) {
    if (!manifest.inProcessGraph || !manifest.browserGraph) {
        fail(kInvalid, manifestPath, "Schema-v5 bundle must contain both required graphs");
    }
    validateGraphMetadata(*manifest.inProcessGraph, BundleGraphKind::inProcess, manifest, manifestPath);
    validateGraphMetadata(*manifest.browserGraph, BundleGraphKind::browser, manifest, manifestPath);
    const auto& inProcess = manifest.inProcessGraph->workers;
    const auto& browser = manifest.browserGraph->workers;
    // Both lists are already strictly sorted by id, so equal sets must match position by position.
    // Testing same before each index keeps the loop from running past the shorter list when sizes
    // differ.
    bool same = inProcess.size() == browser.size();
    for (std::size_t i = 0; same && i < inProcess.size(); ++i)
        same = inProcess[i].id == browser[i].id;
    if (!same)
        fail(kInvalid, manifestPath, "Authored worker sets differ between in-process and browser graphs");

    // Holds pointers into the manifest to avoid copying descriptors, and they are used only within
    // this call.
    std::vector<const BundleContentDescriptor*> shared;
    for (const auto& asset : manifest.assets)
        shared.push_back(&asset);
    if (manifest.initialDocument)
        shared.push_back(&*manifest.initialDocument);
    for (const auto& style : manifest.styles)
        shared.push_back(&style);
    for (const auto* descriptor : shared) {
        const std::string folded = asciiFoldedPath(descriptor->path, manifestPath);
        // Checking the folded path also catches spellings such as "Graphs/logo.png". The slash is
        // part of the prefix, so a file named "graphs.png" is still accepted.
        if (folded.starts_with("graphs/")) {
            fail(BundleInstallErrorCode::pathCollision, manifestPath,
                 "Shared content collides with the reserved graph roots: " + descriptor->path);
        }
        // Folding matters here as well, since "app.JS" would otherwise slip past the
        // case-sensitive suffix test.
        if (endsWith(folded, ".js") || endsWith(folded, ".mjs")) {
            fail(kInvalid, manifestPath,
                 "Executable JavaScript must be declared inside one graph: " + descriptor->path);
        }
    }
}

} // namespace tovarin::bundle_loader
