// game.json to GameManifest: every member, its gates, ranges and vocabularies.

#include "InstallerInternal.h"

#include <algorithm>
#include <array>
#include <set>

namespace tovarin::bundle_loader {
namespace {

// Fills one GameManifest from an already parsed JSON document, top to bottom, and answers what
// minContract the document declares. parseGameManifest first takes one of two branches by
// schemaVersion, 4 or 5, which both fill the same entry, worker and dependency fields, then reads
// the members that the two layouts share. Optional features are accepted only after
// minContractAtLeast confirms a high enough number in the same document. A broken rule ends the
// read through fail or an exception, so a caller gets either a whole manifest or none. Missing
// required members and wrong string types surface as exceptions of the JSON library, since at()
// and get() are used without a check before them.
constexpr auto kInvalid = BundleInstallErrorCode::invalidManifest;

// The position in this table is the button index stored in the manifest, so the order must not
// change. The empty entries hold positions 9 and 16, which keeps "stick-left-press" at 10 and
// "dpad-up" at 12; they mark indices that no manifest name can bind.
constexpr std::array<std::string_view, 17> kGamepadButtons = {"face-south",
                                                              "face-east",
                                                              "face-west",
                                                              "face-north",
                                                              "bumper-left",
                                                              "bumper-right",
                                                              "trigger-left",
                                                              "trigger-right",
                                                              "select",
                                                              "",
                                                              "stick-left-press",
                                                              "stick-right-press",
                                                              "dpad-up",
                                                              "dpad-down",
                                                              "dpad-left",
                                                              "dpad-right",
                                                              ""};

// A non-negative integer within [low, high], or nothing.
std::optional<std::uint32_t> boundedUnsigned(const nlohmann::json& value, std::uint64_t low,
                                             std::uint64_t high) {
    // The JSON library types a parsed literal by its form: 512 is unsigned, while -1, 512.0 and
    // "512" are not and give nothing here.
    if (!value.is_number_unsigned())
        return std::nullopt;
    const auto number = value.get<std::uint64_t>();
    if (number < low || number > high)
        return std::nullopt;
    // The cast keeps the value only while `high` fits in 32 bits; the callers here pass at most
    // 8192.
    return static_cast<std::uint32_t>(number);
}

// Reads a required number, where boundedUnsigned leaves the error to its caller. `what` goes into
// the message to name the member.
std::uint32_t readUnsigned32(const nlohmann::json& value, const char* what,
                             const std::filesystem::path& manifestPath) {
    // The type test comes first, so get runs only on a value already held as unsigned. 4294967295
    // passes and 4294967296 fails, rather than wrapping to 0 in the cast.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
        fail(kInvalid, manifestPath,
             std::string("Game manifest ") + what + " must be a non-negative 32-bit integer");
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// The document's script plan: its scripts in document order, each with the file that holds its
// source. Schema v4 carries it beside the entry; schema v5 beside its graphs.
void readInitialDocumentScripts(const nlohmann::json& document, GameManifest& manifest,
                                const std::filesystem::path& manifestPath) {
    // Without the member the optional list stays unset, which differs from a plan with no scripts.
    if (document.contains("initialDocumentScripts")) {
        const auto& plan = document.at("initialDocumentScripts");
        const auto& version = plan.at("version");
        // Compared as a double, so both 1 and 1.0 are accepted as the version, unlike the integer
        // members elsewhere in this file.
        if (!version.is_number() || version.get<double>() != 1.0 || plan.at("mode") != "after-document") {
            fail(kInvalid, manifestPath, "Unsupported initial-document script plan");
        }
        // Engages the optional before the loop, so an empty "scripts" array still yields a
        // present, empty list.
        manifest.initialDocumentScripts.emplace();
        bool classic = false;
        for (const auto& script : plan.at("scripts")) {
            InitialDocumentScript entry;
            // An empty nodePath array is accepted and leaves the path empty; the indices are kept
            // in document order as 64-bit values.
            for (const auto& index : script.at("nodePath")) {
                if (!index.is_number_unsigned())
                    fail(kInvalid, manifestPath, "Initial document node paths hold non-negative integers");
                entry.nodePath.push_back(index.get<std::uint64_t>());
            }
            entry.kindText = script.at("kind").get<std::string>();
            entry.sourceUrl = script.at("sourceUrl").get<std::string>();
            entry.line = readUnsigned32(script.at("line"), "script line", manifestPath);
            entry.column = readUnsigned32(script.at("column"), "script column", manifestPath);
            // The text is kept beside the enum value; the two always agree because an unknown text
            // fails below.
            if (entry.kindText == "module-entry") {
                entry.kind = InitialDocumentScriptKind::moduleEntry;
            } else if (entry.kindText == "classic-inline") {
                entry.kind = InitialDocumentScriptKind::classicInline;
            } else if (entry.kindText == "classic-src") {
                entry.kind = InitialDocumentScriptKind::classicSrc;
            } else {
                fail(kInvalid, manifestPath, "Initial document contains an unknown script kind");
            }
            // Stays true once any classic script has been seen, so the generation check can run
            // once after the loop whatever the order of the scripts.
            classic = classic || entry.kind != InitialDocumentScriptKind::moduleEntry;
            // The resources are optional, but come as a pair: when the object is present, a
            // missing "inProcess" or "browser" throws.
            if (script.contains("resources")) {
                entry.inProcessResource = script.at("resources").at("inProcess").get<std::string>();
                entry.browserResource = script.at("resources").at("browser").get<std::string>();
            }
            manifest.initialDocumentScripts->push_back(std::move(entry));
        }
        // A plan made up of module entries alone passes without any minContract; one classic
        // script among them is enough to require 10.
        if (classic && !minContractAtLeast(document, 10)) {
            fail(kInvalid, manifestPath,
                 "OLV-1071 classic scripts require host generation 10 (minContract >= 10)");
        }
    }
}

} // namespace

// An absent minContract, or one written as -1, 10.0 or "10", counts as not declared and gives
// false, even for n = 0. A gate therefore never opens by default.
bool minContractAtLeast(const nlohmann::json& document, std::uint64_t n) {
    if (!document.is_object())
        return false;
    const auto found = document.find("minContract");
    return found != document.end() && found->is_number_unsigned() && found->get<std::uint64_t>() >= n;
}

// A member of the wrong type gives the fallback just as an absent one does, so the result does not
// tell the two apart.
std::uint64_t minContractOr(const nlohmann::json& document, std::uint64_t fallback) {
    if (!document.is_object())
        return fallback;
    const auto found = document.find("minContract");
    if (found == document.end() || !found->is_number_unsigned())
        return fallback;
    return found->get<std::uint64_t>();
}

GameManifest parseGameManifest(const nlohmann::json& document, const std::filesystem::path& manifestPath) {
    GameManifest manifest;
    // Read first because the version selects the layout below. A version other than 4 or 5 enters
    // neither branch and leaves both graphs unset.
    manifest.schemaVersion = readUnsigned32(document.at("schemaVersion"), "schemaVersion", manifestPath);
    manifest.id = document.at("id").get<std::string>();
    manifest.capabilityProfile = document.at("capabilityProfile").get<std::string>();

    if (manifest.schemaVersion == 4) {
        manifest.entry = parseDescriptor(document.at("entry"));
        manifest.sourceMap = parseDescriptor(document.at("sourceMap"));
        if (document.contains("workers")) {
            for (const auto& worker : document.at("workers")) {
                // Each worker must carry its own source map in this layout; in schema 5 it may be
                // missing.
                manifest.workers.push_back(
                    {parseDescriptor(worker.at("entry")), parseDescriptor(worker.at("sourceMap"))});
            }
        }
        if (document.contains("initialDocument"))
            manifest.initialDocument = parseDescriptor(document.at("initialDocument"));
        readInitialDocumentScripts(document, manifest, manifestPath);
        if (document.contains("styles")) {
            for (const auto& style : document.at("styles"))
                manifest.styles.push_back(parseDescriptor(style));
        }
        for (const auto& dependency : document.at("dependencies")) {
            BuiltinDependency record;
            record.name = dependency.at("name").get<std::string>();
            record.version = dependency.at("version").get<std::string>();
            record.integrity = dependency.at("integrity").get<std::string>();
            record.providerId = dependency.at("providerId").get<std::string>();
            // The only optional member of a dependency; the other four throw when absent.
            if (dependency.contains("guestAbiFingerprint")) {
                record.guestAbiFingerprint = dependency.at("guestAbiFingerprint").get<std::string>();
            }
            manifest.dependencies.push_back(std::move(record));
        }
        manifest.emscriptenProfile = parseEmscriptenProfile(document.at("emscriptenProfile"));
        // Built from the manifest as filled so far, so it has to follow the entry, workers,
        // dependencies and profile. It lets later code use inProcessGraph for both schemas, while
        // browserGraph stays unset for this one.
        manifest.inProcessGraph = makeLegacyInProcessGraph(manifest);
    } else if (manifest.schemaVersion == 5) {
        const auto& identities = document.at("dependencyIdentities");
        // The check sees the text that dump() writes from the parsed value: compact and with
        // sorted object keys, not the bytes of the file. It runs before the groups are walked, so
        // a rejected table adds nothing to the manifest.
        if (auto checked = validateCanonicalDependencyIdentities(identities.dump()); !checked) {
            fail(kInvalid, manifestPath, checked.error());
        }
        // Names are group keys and identities are packages, so the two lists need not have the
        // same length. A "recast" group with two packages adds one name but two identities.
        for (const auto& [name, group] : identities.items()) {
            manifest.dependencyIdentityNames.push_back(name);
            const auto addPackage = [&](const nlohmann::json& package, const char* nameMember) {
                manifest.dependencyIdentities.push_back({package.at(nameMember).get<std::string>(),
                                                         package.at("version").get<std::string>(),
                                                         package.at("integrity").get<std::string>()});
            };
            // This group lists its packages in an array, each under "name"; any other group is
            // itself a single package, named by "package".
            if (name == "recast") {
                for (const auto& package : group.at("packages"))
                    addPackage(package, "name");
            } else {
                addPackage(group, "package");
            }
        }
        // The walk follows group keys, which may sort differently from the package names inside
        // them. Sorting makes the order depend on package name, and the stable sort keeps walk
        // order for equal names.
        std::stable_sort(manifest.dependencyIdentities.begin(), manifest.dependencyIdentities.end(),
                         [](const auto& a, const auto& b) { return a.name < b.name; });
        const auto& graphs = document.at("graphs");
        // Both graphs are required and are resolved against the same identity table.
        manifest.inProcessGraph = parseGraphDescriptor(graphs.at("inProcess"), identities, manifestPath);
        manifest.browserGraph = parseGraphDescriptor(graphs.at("browser"), identities, manifestPath);

        // The in-process graph also fills the fields that schema 4 reads directly, so code using
        // those fields needs no schema branch. The browser graph is reachable only through
        // browserGraph.
        const auto& graph = *manifest.inProcessGraph;
        manifest.entry = graph.entry;
        // A graph without an entry source map leaves a default descriptor here; only the graph's
        // own optional shows that it was absent. The workers below are treated the same way.
        manifest.sourceMap = graph.entrySourceMap.value_or(BundleContentDescriptor{});
        for (const auto& worker : graph.workers) {
            manifest.workers.push_back({worker.entry, worker.sourceMap.value_or(BundleContentDescriptor{})});
        }
        manifest.dependencies = graph.providerRequirements;
        manifest.emscriptenProfile = graph.emscriptenProfile;

        if (document.contains("initialDocument"))
            manifest.initialDocument = parseDescriptor(document.at("initialDocument"));
        readInitialDocumentScripts(document, manifest, manifestPath);
        if (document.contains("styles")) {
            for (const auto& style : document.at("styles"))
                manifest.styles.push_back(parseDescriptor(style));
        }
    }

    // From here on the members are read alike for both schemas. "assets", "permissions" and
    // "warmUp" are required, though each may be an empty array.
    for (const auto& asset : document.at("assets"))
        manifest.assets.push_back(parseDescriptor(asset));
    for (const auto& permission : document.at("permissions")) {
        const std::string text = permission.get<std::string>();
        // Matched by exact text, so an unknown permission stops the read instead of being dropped.
        // A repeated one is appended again.
        if (text == "display.fullscreen") {
            manifest.permissions.push_back(GamePermission::fullscreen);
        } else if (text == "input.pointer-lock") {
            manifest.permissions.push_back(GamePermission::pointerLock);
        } else {
            fail(kInvalid, manifestPath, "Game manifest contains an unknown permission: " + text);
        }
    }
    for (const auto& path : document.at("warmUp"))
        manifest.warmUp.push_back(path.get<std::string>());

    // The version test must stay first: it is what guarantees that both graphs are set before they
    // are dereferenced. Libraries in either graph are enough to require 8.
    if (manifest.schemaVersion == 5 &&
        (!manifest.inProcessGraph->libraries.empty() || !manifest.browserGraph->libraries.empty()) &&
        !minContractAtLeast(document, 8)) {
        fail(kInvalid, manifestPath, "Graph libraries require minContract >= 8");
    }

    if (document.contains("touchControls")) {
        // Takes the whole document rather than the member alone, and its error text is passed on
        // unchanged.
        auto controls = parseTouchControls(document);
        if (!controls)
            fail(kInvalid, manifestPath, controls.error());
        manifest.touchControls = std::move(*controls);
    }

    if (document.contains("gamepadKeyboard")) {
        const auto& gamepad = document.at("gamepadKeyboard");
        if (!minContractAtLeast(document, 10))
            fail(kInvalid, manifestPath, "gamepadKeyboard requires explicit minContract >= 10");
        // Sticks need 12 on top of the 10 checked above, so a manifest at 10 or 11 can bind
        // buttons but not sticks.
        if (gamepad.is_object() && gamepad.contains("sticks")) {
            if (!minContractAtLeast(document, 12))
                fail(kInvalid, manifestPath, "gamepadKeyboard sticks require minContract >= 12");
            const auto& sticks = gamepad.at("sticks");
            // Object keys are unique, so with the name check below two entries can only be "left"
            // and "right".
            if (!sticks.is_object() || sticks.empty() || sticks.size() > 2) {
                fail(kInvalid, manifestPath, "Invalid gamepadKeyboard sticks");
            }
            for (const auto& [name, value] : sticks.items()) {
                if (name != "left" && name != "right")
                    fail(kInvalid, manifestPath, "Unknown gamepadKeyboard stick");
                auto stick = parseKeyboardStick(value);
                if (!stick)
                    fail(kInvalid, manifestPath, "gamepadKeyboard: " + stick.error());
                // Slot 0 is the left stick and slot 1 the right; a stick that is not listed leaves
                // its slot untouched.
                manifest.gamepadKeyboardSticks[name == "left" ? 0 : 1] = std::move(*stick);
            }
        }
        // Indices already bound by this manifest, used to refuse a second binding of the same
        // button.
        std::set<std::uint32_t> bound;
        for (const auto& button : gamepad.at("buttons")) {
            const std::string name = button.at("button").get<std::string>();
            const auto found = std::find(kGamepadButtons.begin(), kGamepadButtons.end(), name);
            const auto index = static_cast<std::uint32_t>(found - kGamepadButtons.begin());
            // The order matters. An empty name would match the placeholder at 9, so it is refused
            // first; an unknown name gives index 17 and is refused before insert runs. "dpad-up"
            // binds 12 the first time and fails the second, when insert reports it as present.
            if (name.empty() || found == kGamepadButtons.end() || !bound.insert(index).second) {
                fail(kInvalid, manifestPath, "Invalid or duplicate gamepadKeyboard button");
            }
            manifest.gamepadKeyboardButtons.push_back(
                {index, button.at("code").get<std::string>(), button.at("key").get<std::string>()});
        }
    }

    if (document.contains("webAssembly")) {
        // A value that is not a string compares unequal and fails too, so even `false` or null is
        // refused; leaving the member out is the way to go without it.
        if (document.at("webAssembly") != "js-api-v1" || !minContractAtLeast(document, 10)) {
            fail(kInvalid, manifestPath, "WebAssembly requires js-api-v1 and minContract >= 10");
        }
        manifest.webAssembly = true;
    }
    if (document.contains("shellUi")) {
        if (document.at("shellUi") != "regions-v1" || !minContractAtLeast(document, 5)) {
            fail(kInvalid, manifestPath, "Shell UI regions require regions-v1 and minContract >= 5");
        }
        manifest.shellUiRegions = true;
    }
    if (document.contains("heapLimitMiB")) {
        // 256 and 8192 are both accepted; 255, 8193 and 512.0 give an empty result, which the next
        // check turns into an error. Without the member the field is left as it was.
        manifest.heapLimitMiB = boundedUnsigned(document.at("heapLimitMiB"), 256, 8192);
        if (!manifest.heapLimitMiB)
            fail(kInvalid, manifestPath,
                 "Game manifest heapLimitMiB must be an integer between 256 and 8192");
    }
    if (document.contains("decodedImageBudgetMiB")) {
        manifest.decodedImageBudgetMiB = boundedUnsigned(document.at("decodedImageBudgetMiB"), 32, 512);
        if (!manifest.decodedImageBudgetMiB) {
            fail(kInvalid, manifestPath,
                 "Game manifest decodedImageBudgetMiB must be an integer between 32 and 512");
        }
    }
    if (document.contains("externalContent")) {
        const auto& external = document.at("externalContent");
        ExternalContentDeclaration declaration;
        declaration.mount = external.at("mount").get<std::string>();
        for (const auto& file : external.at("files")) {
            const auto& bytes = file.at("bytes");
            // Read before the size is checked so that the error can name the entry. The size
            // itself keeps its full 64 bits.
            const std::string path = file.at("path").get<std::string>();
            if (!bytes.is_number_unsigned()) {
                throw std::invalid_argument("External content bytes must be a non-negative integer: " + path);
            }
            declaration.files.push_back(
                {path, bytes.get<std::uint64_t>(), file.at("sha256").get<std::string>()});
        }
        // Assigned only after every file has been read, and set even when the file list is empty.
        manifest.externalContent = std::move(declaration);
    }
    return manifest;
}

} // namespace tovarin::bundle_loader
