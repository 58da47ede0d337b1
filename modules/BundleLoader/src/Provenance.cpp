// provenance.json against the recomputed facts of the bundle, and source maps
// against their canonical portable form.

#include "InstallerInternal.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"

#include <map>
#include <set>
#include <unordered_map>

namespace tovarin::bundle_loader {
namespace {

constexpr auto kMismatch = BundleInstallErrorCode::provenanceMismatch;

// What an output entry must state about one file. The values come from the manifest bytes and the
// validated artifact, not from the provenance being checked.
struct Evidence {
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string role;
};

} // namespace

// Roles outside this list are all recorded as "asset", so provenance cannot tell them apart. A
// role added to the enum falls into that group too unless it is listed here.
std::string_view provenanceRoleText(BundleContentRole role) noexcept {
    switch (role) {
    case BundleContentRole::entry:
    case BundleContentRole::sourceMap:
    case BundleContentRole::workerEntry:
    case BundleContentRole::workerSourceMap:
    case BundleContentRole::initialDocument:
    case BundleContentRole::stylesheet:
    case BundleContentRole::graphResource:
    case BundleContentRole::library:
        return bundleContentRoleText(role);
    default:
        return "asset";
    }
}

// Compares provenance with facts already established for the artifact, so the artifact has to be
// validated first. A missing key or a value of the wrong type surfaces as a JSON library exception
// from at() or get(), not through fail().
void validateProvenance(const nlohmann::json& provenance, const std::vector<std::byte>& manifestBytes,
                        const ValidatedArtifact& artifact, const std::filesystem::path& root) {
    const std::filesystem::path location = root / ProvenanceName;
    if (provenance.at("artifactIdentity").get<std::string>() != artifact.identity) {
        fail(BundleInstallErrorCode::identityMismatch, location,
             "Provenance artifact identity does not match recomputed identity");
    }
    // Expected evidence by path. The manifest is added by hand, with its hash taken from the bytes
    // passed in.
    std::map<std::string, Evidence, std::less<>> authority;
    authority.emplace(std::string(GameName),
                      Evidence{manifestBytes.size(), os::sha256(manifestBytes), "manifest"});
    for (const auto& content : artifact.contents) {
        authority.emplace(content.path, Evidence{content.bytes, content.sha256,
                                                 std::string(provenanceRoleText(content.role))});
    }

    std::set<std::string> seen;
    for (const auto& output : provenance.at("outputs")) {
        const std::string path = output.at("path").get<std::string>();
        (void)asciiFoldedPath(path, root);
        // Refusing repeats is what makes the size comparison after the loop sufficient: every path
        // in `seen` is distinct and was found in `authority`, so equal sizes mean equal sets. Two
        // outputs against three expected files fail there.
        if (!seen.insert(path).second)
            fail(kMismatch, location, "Provenance repeats output path " + path);
        const auto found = authority.find(path);
        const auto& bytes = output.at("bytes");
        // The order matters: the iterator is tested before it is dereferenced, and the number type
        // before conversion, so a size written as -1 or 12.0 is refused and not converted.
        if (found == authority.end() || !bytes.is_number_unsigned() ||
            bytes.get<std::uint64_t>() != found->second.bytes ||
            output.at("sha256").get<std::string>() != found->second.sha256 ||
            output.at("role").get<std::string>() != found->second.role) {
            fail(kMismatch, location,
                 "Provenance output evidence disagrees with runtime authority for " + path);
        }
    }
    if (seen.size() != authority.size()) {
        fail(kMismatch, location,
             "Provenance output evidence does not exactly cover manifest and content files");
    }

    const auto version = provenance.value("schemaVersion", nlohmann::json(0));
    // The default json(0) is a signed number, so a missing version takes the 0 branch here, as
    // does a string or a negative value. With 0, neither the worker nor the graph checks below
    // run.
    const std::uint64_t schemaVersion = version.is_number_unsigned() ? version.get<std::uint64_t>() : 0;
    if (schemaVersion == 2) {
        const auto& plans = provenance.at("build").at("realmDefines").at("workers");
        if (plans.size() != artifact.manifest.workers.size()) {
            fail(kMismatch, location, "Worker define plans do not exactly cover the game worker catalog");
        }
        std::string previous;
        for (std::size_t k = 0; k < plans.size(); ++k) {
            const std::string entry = plans[k].at("entry").get<std::string>();
            // Strictly ascending order also rules out duplicates. As entries are then compared by
            // position, the manifest's workers must be in the same order: "a.js", "b.js" passes,
            // the reverse does not.
            if (k > 0 && !(previous < entry))
                fail(kMismatch, location, "Worker define plans must be strictly entry-sorted");
            if (entry != artifact.manifest.workers[k].entry.path) {
                fail(kMismatch, location, "Worker define plans do not match the game worker catalog");
            }
            previous = entry;
        }
    } else if (schemaVersion == 3) {
        validateGraphProvenance(provenance, artifact.manifest, root);
    }

    std::vector<BundleDependencyPackageIdentity> dependencies;
    // Schema 5 supplies the identities directly; for other versions they are assembled from the
    // dependency list, so the matching below handles one form.
    if (artifact.manifest.schemaVersion == 5) {
        dependencies = artifact.manifest.dependencyIdentities;
    } else {
        for (const auto& dependency : artifact.manifest.dependencies) {
            dependencies.push_back({dependency.name, dependency.version, dependency.integrity});
        }
    }
    const auto& packages = provenance.at("packages");
    // Runs from dependencies to packages, so packages that are not runtime dependencies may be
    // present and are not checked beyond their name.
    for (const auto& dependency : dependencies) {
        std::size_t matched = 0;
        for (const auto& package : packages) {
            if (package.at("name").get<std::string>() != dependency.name)
                continue;
            const auto integrity = package.find("integrity");
            // Only the top-level install path is accepted. A copy nested under another package
            // fails even when its version and integrity agree, and a runtime dependency without an
            // integrity value fails too.
            if (package.at("path").get<std::string>() != "node_modules/" + dependency.name ||
                package.at("version").get<std::string>() != dependency.version ||
                integrity == package.end() || integrity->get<std::string>() != dependency.integrity) {
                fail(kMismatch, location,
                     "Runtime dependency has an alternate or inconsistent provenance identity: " +
                         dependency.name);
            }
            ++matched;
        }
        // Zero means the dependency is not recorded; two means that identical entries were listed
        // twice, since a differing one has already failed above.
        if (matched != 1)
            fail(kMismatch, location,
                 "Runtime dependency does not have one-to-one provenance coverage: " + dependency.name);
    }
}

// Applies the same checks to both graphs, and both must be present in the manifest. Outputs have
// to equal the manifest's set, whereas inputs are only checked against each other.
void validateGraphProvenance(const nlohmann::json& provenance, const GameManifest& manifest,
                             const std::filesystem::path& root) {
    const std::filesystem::path location = root / ProvenanceName;
    const auto check = [&](const char* name, const std::optional<BundleGraphDescriptor>& graph) {
        const auto& section = provenance.at("build").at("graphs").at(name);
        // The missing graph is tested first because the rest dereferences it. The later use of
        // *graph also depends on fail() not returning.
        if (!graph ||
            section.at("resolution").get<std::string>() != bundleGraphResolutionText(graph->resolution)) {
            fail(kMismatch, location,
                 std::string("Graph provenance resolution disagrees with the manifest graph: ") + name);
        }
        std::set<std::string> outputs;
        for (const auto& output : section.at("outputs")) {
            const std::string text = output.get<std::string>();
            (void)asciiFoldedPath(text, root);
            if (!outputs.insert(text).second)
                fail(kMismatch, location, "Graph provenance repeats an output: " + text);
        }
        std::vector<BundleContentDescriptor> declared;
        appendGraphContents(*graph, declared);
        std::set<std::string> expected;
        for (const auto& descriptor : declared)
            expected.insert(descriptor.path);
        // Comparing sets makes the listed order irrelevant, and catches both an undeclared output
        // and an omitted one.
        if (outputs != expected) {
            fail(kMismatch, location,
                 std::string("Graph provenance outputs do not exactly cover the manifest graph: ") + name);
        }
        // Keyed by the folded path, so two spellings that fold alike collide even when their text
        // differs. The original spelling is kept as the value so that the message can quote both.
        std::unordered_map<std::string, std::string> inputs;
        for (const auto& input : section.at("inputs")) {
            const std::string path = input.at("path").get<std::string>();
            const std::string folded = asciiFoldedPath(path, root);
            if (const auto found = inputs.find(folded); found != inputs.end()) {
                fail(kMismatch, location,
                     "Graph provenance inputs collide: " + found->second + " and " + path);
            }
            inputs.emplace(folded, path);
        }
    };
    check("inProcess", manifest.inProcessGraph);
    check("browser", manifest.browserGraph);
}

// Accepts a map only in its portable form. The location is used for error reporting alone; the
// content comes from the bytes.
void validateSourceMap(const std::vector<std::byte>& bytes, const std::filesystem::path& location) {
    const std::string name = os::filePathUtf8(location);
    const auto refuse = [&](const std::string& text) {
        fail(BundleInstallErrorCode::invalidSourceMap, location, name + text);
    };
    if (bytes.empty())
        refuse(" is empty");
    nlohmann::json map;
    // Parser errors are caught so that broken JSON is reported as an invalid source map, like the
    // other refusals here.
    try {
        map = nlohmann::json::parse(reinterpret_cast<const char*>(bytes.data()),
                                    reinterpret_cast<const char*>(bytes.data()) + bytes.size());
    } catch (const std::exception& error) {
        refuse(std::string(" is not valid JSON: ") + error.what());
    }
    // Returns a pointer into `map`, valid as long as `map` is unchanged. A root that is not an
    // object yields null for each key and so ends in the same refusal as a missing field.
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!map.is_object())
            return nullptr;
        const auto found = map.find(key);
        return found == map.end() ? nullptr : &*found;
    };
    const auto* version = member("version");
    const auto* sourceRoot = member("sourceRoot");
    const auto* sources = member("sources");
    const auto* names = member("names");
    const auto* mappings = member("mappings");
    // Each null test stands before its dereference. The version is compared by numeric value, so
    // 3.0 passes, while the string "3" does not.
    if (version == nullptr || !version->is_number() || *version != 3 || sourceRoot == nullptr ||
        *sourceRoot != "tovarin-source:///" || sources == nullptr || !sources->is_array() ||
        names == nullptr || !names->is_array() || mappings == nullptr || !mappings->is_string()) {
        refuse(" must be version 3 with the canonical source root");
    }
    for (const auto& source : *sources) {
        if (!source.is_string())
            refuse(" contains a non-string source identity");
        const std::string text = source.get<std::string>();
        // An empty source is accepted, and skipping it here keeps the front() call below valid.
        if (text.empty())
            continue;
        // Catches forms such as "C:/src/a.ts". The cast is needed because isalpha is undefined for
        // negative char values.
        const bool driveLetter =
            text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
        // What passes is a relative identity such as "src/a.ts"; absolute paths, URLs and
        // backslashes are refused, as is "file:a.ts", which has no "://" to give it away.
        if (text.front() == '/' || (text.size() >= 5 && text.starts_with("file:")) ||
            text.find("://") != std::string::npos || text.find('\\') != std::string::npos || driveLetter) {
            refuse(" contains a machine-specific source identity");
        }
    }
    // Names are checked for type only; their text is not restricted, so an empty name passes.
    for (const auto& symbol : *names) {
        if (!symbol.is_string())
            refuse(" contains a non-string symbol name");
    }
}

} // namespace tovarin::bundle_loader
