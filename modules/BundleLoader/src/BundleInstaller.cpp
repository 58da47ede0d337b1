/*
 * Checks a game bundle directory against its manifest, schemas and provenance, and publishes it in
 * a store under bundles/, where its content identity is its directory name. An install stages the
 * files in bundles/.staging, validates the staged copy, flushes it to disk and then renames it
 * into place, so the final name appears only for a complete bundle. One validation routine serves
 * the source, the staged copy and an installed bundle being loaded. Internal code reports refusals
 * by throwing InstallFailure, which the public methods turn into error values. Apart from the
 * options and schemas fixed at construction, the shared state is the store on disk, whose entry
 * names carry process ids so that several processes can work in it at once.
 */
#include "tovarin/bundle_loader/BundleInstaller.h"

#include "InstallSteps.h"
#include "InstallerInternal.h"
#include "ManifestSchemas.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/InitialDocument.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace tovarin::bundle_loader {

namespace detail {
namespace {
// The function-local static is built on first use, so the hook exists however early it is set. No
// lock guards it, so it has to be set while no install is running.
InstallStepHook& stepHook() {
    static InstallStepHook hook;
    return hook;
}
} // namespace

void setInstallStepHook(InstallStepHook hook) {
    stepHook() = std::move(hook);
}
// With no hook set this does nothing. The hook runs synchronously inside the install, so an
// exception it throws ends the install at that step, and one thrown before publication makes the
// staging guard delete the staged files.
void installStep(std::string_view step) {
    if (stepHook())
        stepHook()(step);
}
} // namespace detail

namespace {

using Code = BundleInstallErrorCode;
using Clock = std::chrono::steady_clock;

// The profile strings are compared whole and only together with schemaVersion: 2 goes with version
// 4, while 3 and 4 go with version 4 or 5.
constexpr std::string_view kProfile2 = "vor-uzaduzov-urezode/2";
constexpr std::string_view kProfile3 = "vor-uzaduzov-urezode/3";
constexpr std::string_view kProfile4 = "vor-uzaduzov-urezode/4";

// The steady clock does not follow changes of the wall clock, so a duration cannot turn negative.
// Fractions are cut off: 1.9 ms is logged as 1.
std::int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes the error number as an argument instead of reading errno, so a caller can save the value
// before a later call such as close overwrites it.
std::string errnoText(int error) {
    return std::generic_category().message(error);
}

// Has to pass before the identity is joined to the store path: a hexadecimal digest holds no slash
// or dot, so an accepted one names a single entry directly under bundles.
bool validIdentity(std::string_view identity) {
    return isLowerHexDigest(identity);
}

// The MIME type and role that an asset's extension prescribes. The view refers to string literals,
// so a copy stays valid for the whole run.
struct AssetKind {
    std::string_view mime;
    BundleContentRole role;
};

// Looks the lowercased extension up in a fixed table. An unlisted or absent extension gives
// application/octet-stream with an unknown role, which the manifest must then declare for that
// asset. Changing a row changes which manifests validate accepts, including those of bundles
// already installed, since a load validates again.
AssetKind mimeRoleForAsset(std::string_view path) {
    static const std::unordered_map<std::string_view, AssetKind> table = {
        {".avif", {"image/avif", BundleContentRole::unknown}},
        {".bin", {"application/octet-stream", BundleContentRole::unknown}},
        {".flac", {"audio/flac", BundleContentRole::unknown}},
        {".gif", {"image/gif", BundleContentRole::unknown}},
        {".glb", {"model/gltf-binary", BundleContentRole::model}},
        {".gltf", {"model/gltf+json", BundleContentRole::model}},
        {".jpeg", {"image/jpeg", BundleContentRole::image}},
        {".jpg", {"image/jpeg", BundleContentRole::image}},
        {".json", {"application/json", BundleContentRole::unknown}},
        {".ktx2", {"image/ktx2", BundleContentRole::unknown}},
        {".mp3", {"audio/mpeg", BundleContentRole::audio}},
        {".ogg", {"audio/ogg", BundleContentRole::audio}},
        // Ogg Opus files take the Ogg media type (RFC 7845).
        {".opus", {"audio/ogg", BundleContentRole::audio}},
        {".otf", {"font/otf", BundleContentRole::font}},
        {".png", {"image/png", BundleContentRole::image}},
        {".svg", {"image/svg+xml", BundleContentRole::unknown}},
        {".txt", {"text/plain", BundleContentRole::unknown}},
        {".ttf", {"font/ttf", BundleContentRole::font}},
        {".wasm", {"application/wasm", BundleContentRole::wasm}},
        {".wav", {"audio/wav", BundleContentRole::audio}},
        {".webm", {"audio/webm", BundleContentRole::unknown}},
        {".webp", {"image/webp", BundleContentRole::image}},
        {".woff", {"font/woff", BundleContentRole::unknown}},
        {".woff2", {"font/woff2", BundleContentRole::font}},
    };
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot counts only in the last path segment. In "v1.2/readme" the dot is at 2 and the slash
    // at 4, so there is no extension, while "music/A.OGG" yields ".ogg".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(path.substr(dot));
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto found = table.find(extension); found != table.end())
            return found->second;
    }
    return {"application/octet-stream", BundleContentRole::unknown};
}

// The five-byte tail is compared without regard to ASCII case. A match holds no slash, so the
// result agrees with the extension that mimeRoleForAsset finds.
bool endsWithOpus(std::string_view path) {
    if (path.size() < 5)
        return false;
    std::string tail(path.substr(path.size() - 5));
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".opus";
}

// Finds the graph resource that an initial-document script names and returns it only if it is
// JavaScript stored as prefix, SHA-256 and ".js". An unnamed, unknown or wrongly named resource
// gives null, which the caller turns into a refusal. The pointer leads into graph.resources and is
// valid only while that vector is left alone.
const BundleContentDescriptor* documentScriptResource(const BundleGraphDescriptor& graph,
                                                      const std::optional<std::string>& resource,
                                                      std::string_view prefix) {
    if (!resource)
        return nullptr;
    for (const auto& descriptor : graph.resources) {
        if (descriptor.path != *resource)
            continue;
        if (descriptor.mime != "text/javascript")
            return nullptr;
        if (*resource != std::string(prefix) + descriptor.sha256 + ".js")
            return nullptr;
        return &descriptor;
    }
    return nullptr;
}

// Flushes one file or directory to stable storage.
void flushEntry(const std::filesystem::path& path, bool directory) {
    // O_NOFOLLOW makes a symbolic link as the last path component fail, and O_DIRECTORY does the
    // same for a non-directory where a directory is expected. A read-only descriptor is enough for
    // fsync on Linux.
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
    if (descriptor < 0)
        fail(Code::storeFailure, path, "Failed to flush staged bundle entry: " + errnoText(errno));
    const int result = ::fsync(descriptor);
    // Saved before close, which may overwrite errno and so hide the reason fsync failed.
    const int error = errno;
    ::close(descriptor);
    if (result != 0)
        fail(Code::storeFailure, path, "Failed to flush staged bundle entry: " + errnoText(error));
}

// Starts writing a staged file back now, so that the data is on its way
// while the staged copy is verified; the flush before publication waits for
// it. Best effort: the flush itself reports failures.
void startWriteback(const std::filesystem::path& path) {
    // Offset 0 with length 0 covers the file up to its end, and SYNC_FILE_RANGE_WRITE starts the
    // writes without waiting for them. It commits no metadata and does not flush the drive's
    // cache, so flushEntry is still needed for durability.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return;
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(descriptor);
}

// Flushes many staged files at once: the file system commits concurrent
// flushes together, where one flush after another would each wait for a
// commit of its own.
void flushFiles(const std::vector<std::filesystem::path>& paths) {
    // The upper limit on workers, counting the calling thread as one of them.
    constexpr std::size_t kFlushThreads = 8;
    // Shared by the workers: each increment hands out one index, so no file is flushed twice and
    // the list itself needs no lock.
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::optional<InstallFailure> failure;
    // Takes indices until the list is used up, a flush fails or a stop is requested. The stop is
    // tested between files only, so a flush that has begun is finished.
    const auto work = [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const std::size_t index = next++;
            if (index >= paths.size())
                return;
            try {
                flushEntry(paths[index], false);
            } catch (const InstallFailure& error) {
                const std::lock_guard lock(failureLock);
                // Only the first failure is kept. Later ones are dropped, since a single failure
                // already stops the publication.
                if (!failure)
                    failure = error;
                return;
            }
        }
    };
    {
        // This inner block ends before the failure is looked at. Destroying a jthread requests a
        // stop and joins it, so no worker outlives the block or the locals it refers to, even when
        // starting a further thread throws.
        std::vector<std::jthread> threads;
        // One worker per started group of 16 files, capped at eight: 10 files give 0 + 1 = 1, so
        // no thread is started; 40 files give 2 + 1 = 3, the caller and two helpers; from 112
        // files on it is eight.
        const std::size_t count = std::min(kFlushThreads, paths.size() / 16 + 1);
        for (std::size_t i = 1; i < count; ++i)
            threads.emplace_back(work);
        // The calling thread works too, with an empty token that never asks for a stop. When it
        // returns early on a failure, the end of the block tells the helpers to stop.
        work(std::stop_token{});
    }
    // The workers are joined by now, so the failure can be read without the lock and rethrown on
    // the calling thread.
    if (failure)
        throw *failure;
}

// Staging directories whose process has ended are leftovers of a crash.
// Takes `entry` out of `bundles` in one rename, into the staging area under a name of this process,
// so that no partial bundle is ever seen under its identity; a kill before the deletion leaves it
// to the stale staging cleanup. False when there was nothing to move.
bool moveAsideIntoStaging(const std::filesystem::path& bundles, const std::filesystem::path& entry) {
    static std::atomic<std::uint64_t> asideCounter{0};
    const std::filesystem::path stagingRoot = bundles / ".staging";
    // Needed here because uninstall reaches this function without passing through the install code
    // that creates the staging area.
    createOrRequirePlainDirectory(stagingRoot, false);
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The process id must stay first, up to the first dash, because
        // removeStaleStagingDirectories reads it from there. Ticks and the counter keep apart
        // names made by the same process, or by a later one that got the same id.
        const std::filesystem::path aside =
            stagingRoot / (std::to_string(::getpid()) + "-" + std::to_string(ticks) + "-removed-" +
                           std::to_string(asideCounter++));
        // RENAME_NOREPLACE makes a taken name fail with EEXIST, where a plain rename could replace
        // an empty directory. Both paths lie under bundles, so the move is one rename and not a
        // copy.
        if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            // Both directories are flushed before the deletion starts. Otherwise a power loss
            // could bring the old name back over a tree that is already partly deleted.
            flushEntry(bundles, true);
            flushEntry(stagingRoot, true);
            (void)os::removeTree(aside);
            return true;
        }
        // The entry disappeared before the rename, for instance because another process removed
        // it. That is reported as nothing moved, not as an error.
        if (errno == ENOENT)
            return false;
        // EEXIST leads to another attempt with the next counter value, up to 64 in all. Any other
        // error would only repeat, so it ends the operation at once.
        if (errno != EEXIST)
            fail(Code::ioFailure, entry, "Failed to move installed bundle aside: " + errnoText(errno));
    }
    fail(Code::ioFailure, entry, "Failed to allocate a unique name to move an installed bundle aside");
}

// Deletes entries whose name starts with the id of a process that no longer runs and returns how
// many were removed. Names that do not follow the pattern are left alone, and an iteration error
// ends the sweep quietly, since leftovers can wait for the next one.
std::size_t removeStaleStagingDirectories(const std::filesystem::path& stagingRoot) {
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(stagingRoot, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::size_t dash = name.find('-');
        if (dash == std::string::npos || dash == 0)
            continue;
        pid_t pid = 0;
        bool numeric = true;
        // Builds the number digit by digit: "4711-98-3" gives 4, 47, 471 and 4711, stopping at the
        // first dash. One character other than a digit disqualifies the entry.
        for (std::size_t i = 0; i < dash; ++i) {
            if (name[i] < '0' || name[i] > '9')
                numeric = false;
            else
                pid = pid * 10 + (name[i] - '0');
        }
        // Entries of this very process are kept, because another thread may be staging into one of
        // them right now.
        if (!numeric || pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH means it
        // is gone; EPERM means it runs under another user, so its directory stays. If the id has
        // been given to a new process, the leftover remains until that one ends.
        if (::kill(pid, 0) != 0 && errno == ESRCH && os::removeTree(it->path()))
            ++removed;
    }
    return removed;
}

} // namespace

// Holds the options and compiled schemas, which do not change after construction, and does the
// work by throwing InstallFailure. The public class wraps these calls in guarded. Its methods are
// const and keep no record of installed bundles, so each call looks at the store afresh.
class BundleInstaller::Impl {
public:
    explicit Impl(BundleInstallerOptions options) : m_options(std::move(options)) {
        // Only these three paths are mandatory. The other schema paths may be empty, which limits
        // the manifest and provenance versions that can be accepted.
        if (m_options.storeRoot.empty() || m_options.gameSchemaPath.empty() ||
            m_options.provenanceSchemaPath.empty()) {
            throw std::invalid_argument("Bundle store and schema paths are required");
        }
        m_options.storeRoot = os::nativeFilePath(m_options.storeRoot);
        // An empty registry stands in for a missing one, so validate can call select without
        // testing for null.
        if (!m_options.builtinModules)
            m_options.builtinModules = std::make_shared<const BuiltinModuleRegistry>();
        const std::pair<const std::filesystem::path*, SchemaValidator*> slots[] = {
            {&m_options.gameSchemaPath, &m_game},
            {&m_options.provenanceSchemaPath, &m_provenance},
            {&m_options.gameV4SchemaPath, &m_gameV4},
            {&m_options.gameProfile4SchemaPath, &m_gameProfile4},
            {&m_options.gameV5SchemaPath, &m_gameV5},
            {&m_options.provenanceV2SchemaPath, &m_provenanceV2},
            {&m_options.provenanceV3SchemaPath, &m_provenanceV3},
        };
        for (const auto& [path, validator] : slots) {
            // An empty path leaves its validator without a schema. The later installed() tests see
            // that and refuse the document or, for profile 3 in schema version 4, fall back to the
            // base schema.
            if (path->empty())
                continue;
            try {
                validator->setRootSchemaFile(*path);
            } catch (const InstallFailure& failure) {
                // A constructor has no error value to return, so a schema that cannot be set up is
                // reported with the same exception type as a missing path.
                throw std::invalid_argument(failure.message);
            }
        }
    }

    [[nodiscard]] std::filesystem::path bundlesRoot() const { return m_options.storeRoot / "bundles"; }

    [[nodiscard]] AcceptedGameManifest acceptGameManifest(const nlohmann::json& json,
                                                          const std::filesystem::path& root) const;
    [[nodiscard]] ValidatedArtifact validate(const ArtifactSnapshot& snapshot,
                                             const std::filesystem::path& root) const;
    [[nodiscard]] std::shared_ptr<const InstalledBundle> makeInstalled(const std::filesystem::path& path,
                                                                       ValidatedArtifact artifact) const;
    [[nodiscard]] std::shared_ptr<const InstalledBundle> loadAt(const std::filesystem::path& directory,
                                                                std::string_view identity) const;
    [[nodiscard]] BundleInstallResult install(const std::filesystem::path& directory,
                                              BundleInstallSource source) const;

    BundleInstallerOptions m_options;
    // Serves schema version 4 with profile 2, and profile 3 as well when no separate version 4
    // schema was configured.
    SchemaValidator m_game;
    SchemaValidator m_gameV4;
    SchemaValidator m_gameProfile4;
    SchemaValidator m_gameV5;
    SchemaValidator m_provenance;
    SchemaValidator m_provenanceV2;
    SchemaValidator m_provenanceV3;
};

// Decides whether a manifest is acceptable by itself, before any listed file is looked at;
// validate and peekManifest both rely on it. The order of the stages is part of the behaviour: a
// manifest with several faults reports the first stage that fails, so a path collision comes
// before a schema error. The manifest in the result is the parsed one, and the flags tell validate
// which rules apply.
AcceptedGameManifest BundleInstaller::Impl::acceptGameManifest(const nlohmann::json& json,
                                                               const std::filesystem::path& root) const {
    const std::filesystem::path manifestPath = root / GameName;
    // A document that is not an object has no form at all; refusing it here
    // keeps the failure final instead of a library error.
    if (!json.is_object())
        fail(Code::manifestSchema, manifestPath, "Game manifest must be a JSON object");

    // 1. Form. The version is read whole: 2^32 + 4 must not pass as 4.
    const auto version = json.find("schemaVersion");
    // A missing, negative, fractional or textual version becomes 0, which matches no pair below
    // and ends as unsupported.
    const std::uint64_t schemaVersion =
        version != json.end() && version->is_number_unsigned() ? version->get<std::uint64_t>() : 0;
    const auto profileMember = json.find("capabilityProfile");
    const std::string profile =
        profileMember != json.end() && profileMember->is_string() ? profileMember->get<std::string>() : "";
    AcceptedGameManifest accepted;
    const SchemaValidator* validator = nullptr;
    if (schemaVersion == 4 && profile == kProfile2) {
        accepted.profile2 = true;
        validator = &m_game;
    } else if (schemaVersion == 4 && profile == kProfile3) {
        accepted.profile3 = true;
        // Profile 3 is the only pair with a fallback schema. Profile 4 and schema version 5 are
        // refused when their own schema is not configured.
        validator = m_gameV4.installed() ? &m_gameV4 : &m_game;
    } else if (schemaVersion == 4 && profile == kProfile4) {
        accepted.profile4 = true;
        if (!m_gameProfile4.installed())
            fail(Code::manifestSchema, manifestPath,
                 "Profile 4 declares a manifest schema that is not installed");
        validator = &m_gameProfile4;
    } else if (schemaVersion == 5 && (profile == kProfile3 || profile == kProfile4)) {
        accepted.graphBundle = true;
        if (!m_gameV5.installed()) {
            fail(Code::manifestSchema, manifestPath,
                 "Schema v5 declares a graph manifest schema that is not installed");
        }
        validator = &m_gameV5;
    } else {
        fail(Code::manifestSchema, manifestPath, "Unsupported game schemaVersion and capabilityProfile pair");
    }

    // 2. First reading; its failure waits until the schema has spoken.
    std::optional<GameManifest> manifest;
    // If this reading fails, the path rules are skipped and the schema gets the chance to give the
    // more exact message. The parse is then repeated below, so the failure is not lost.
    try {
        manifest = parseGameManifest(json, manifestPath);
    } catch (const std::exception&) {
    }

    // 3. Path rules.
    if (manifest) {
        // Starting with the manifest's and provenance's own names makes a content entry that
        // claims one of them a duplicate. The views refer to strings in the manifest and in
        // graphContents, so both must outlive the checks in this block.
        std::vector<std::string_view> paths{GameName, ProvenanceName};
        std::vector<BundleContentDescriptor> graphContents;
        if (manifest->schemaVersion == 4) {
            paths.push_back(manifest->entry.path);
            paths.push_back(manifest->sourceMap.path);
            for (const auto& worker : manifest->workers) {
                paths.push_back(worker.entry.path);
                paths.push_back(worker.sourceMap.path);
            }
        } else {
            // The graphs are tested for presence because this runs before the schema and the graph
            // rules, when a version 5 manifest may still lack one.
            if (manifest->inProcessGraph)
                appendGraphContents(*manifest->inProcessGraph, graphContents);
            if (manifest->browserGraph)
                appendGraphContents(*manifest->browserGraph, graphContents);
            for (const auto& descriptor : graphContents)
                paths.push_back(descriptor.path);
        }
        for (const auto& asset : manifest->assets)
            paths.push_back(asset.path);
        if (manifest->initialDocument)
            paths.push_back(manifest->initialDocument->path);
        for (const auto& style : manifest->styles)
            paths.push_back(style.path);

        // Exact paths and folded keys are kept apart so that the two faults get different errors:
        // "a.png" twice is a duplicate, while "A.png" and "a.png" are a collision. The exact test
        // comes first, as a repeated path would also match its own key.
        std::set<std::string_view> written;
        std::unordered_map<std::string, std::string_view> folded;
        for (const auto path : paths) {
            std::string key = asciiFoldedPath(path, root);
            if (!written.insert(path).second) {
                fail(Code::duplicatePath, root,
                     "Game manifest lists artifact path more than once: " + std::string(path));
            }
            if (const auto found = folded.find(key); found != folded.end()) {
                fail(Code::pathCollision, root,
                     "Game manifest paths collide after normalization and ASCII case folding: " +
                         std::string(found->second) + " and " + std::string(path));
            }
            folded.emplace(std::move(key), path);
        }
        // Only a path whose whole folded key equals the reserved name is refused, since it would
        // put a file where the directory belongs. Paths below that directory have longer keys and
        // pass.
        for (const auto& [reserved, message] :
             {std::pair{AssetsName, "Game manifest path collides with the reserved assets directory: "},
              std::pair{GraphsName, "Game manifest path collides with the reserved graphs directory: "}}) {
            if (const auto found = folded.find(std::string(reserved)); found != folded.end()) {
                fail(Code::pathCollision, root, message + std::string(found->second));
            }
        }
        // Looks up each proper ancestor of a path among the files. For "a/b/c.png" these are "a"
        // and "a/b"; if either is also listed as a file, the tree could not be created on disk.
        for (const auto& [key, path] : folded) {
            for (std::size_t slash = key.find('/'); slash != std::string::npos;
                 slash = key.find('/', slash + 1)) {
                if (const auto found = folded.find(key.substr(0, slash)); found != folded.end()) {
                    fail(Code::pathCollision, root,
                         "Game manifest paths collide as file and directory: " + std::string(found->second) +
                             " and " + std::string(path));
                }
            }
        }
        // Called only for the refusals it raises on a bad path. Whether the path names an asset is
        // checked in validate.
        for (const auto& warm : manifest->warmUp)
            (void)asciiFoldedPath(warm, root);
        if (manifest->externalContent) {
            const auto& external = *manifest->externalContent;
            // The folded form is compared, so a mount that differs from a reserved name only in
            // ASCII case is refused too.
            const std::string mount = asciiFoldedPath(external.mount, root);
            if (mount.find('/') != std::string::npos) {
                fail(Code::invalidPath, root,
                     "External content mount name must be exactly one logical path segment: " +
                         external.mount);
            }
            if (mount == AssetsName || mount == GraphsName || mount == GameName || mount == ProvenanceName) {
                fail(Code::pathCollision, root,
                     "External content mount name is reserved by the artifact layout: " + external.mount);
            }
            std::set<std::string_view> declared;
            std::unordered_map<std::string, std::string_view> keys;
            for (const auto& file : external.files) {
                // The mount is put in front so that external files and artifact files are compared
                // in one tree: file "x.bin" under mount "Data" gets the key "data/x.bin".
                const std::string key = mount + "/" + asciiFoldedPath(file.path, root);
                if (!declared.insert(file.path).second) {
                    fail(Code::duplicatePath, root,
                         "External content lists a path more than once: " + file.path);
                }
                if (const auto found = keys.find(key); found != keys.end()) {
                    fail(Code::pathCollision, root,
                         "External content paths collide after normalization and ASCII case folding: " +
                             std::string(found->second) + " and " + file.path);
                }
                // Each external file is compared with each artifact path, so the cost grows with
                // the product of the two counts.
                for (const auto& [artifactKey, artifactPath] : folded) {
                    if (detail::logicalPathsCollide(key, artifactKey)) {
                        fail(Code::pathCollision, root,
                             "External content path collides with an artifact path: " +
                                 std::string(artifactPath) + " and " + external.mount + "/" + file.path);
                    }
                }
                keys.emplace(key, file.path);
            }
        }
    }

    // 4. Schema.
    validateSchema(*validator, json, Code::manifestSchema, manifestPath);

    // 5. Second reading. Library errors of a document the schema accepted are
    // still the document's fault: they are final, never transient.
    if (!manifest) {
        try {
            manifest = parseGameManifest(json, manifestPath);
        } catch (const InstallFailure&) {
            throw;
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the document, so it must not be recorded as
            // a malformed manifest.
            throw;
        } catch (const std::exception& error) {
            fail(Code::invalidManifest, manifestPath,
                 std::string("Game manifest is malformed: ") + error.what());
        }
    }

    // 6. Graph rules.
    if (accepted.graphBundle)
        validateDualGraphMetadata(*manifest, manifestPath);
    // The graph rules read the manifest just above, so this move has to come last.
    accepted.manifest = std::move(*manifest);
    return accepted;
}

// Checks a whole artifact through its snapshot and returns the identity, manifest and content
// list. Cheap list rules come first, then the exact file set, and only then the contents of files,
// so later steps can rely on each listed path being present. Provenance is last because it is
// checked against the finished artifact.
ValidatedArtifact BundleInstaller::Impl::validate(const ArtifactSnapshot& snapshot,
                                                  const std::filesystem::path& root) const {
    const std::filesystem::path manifestPath = root / GameName;
    const std::filesystem::path provenancePath = root / ProvenanceName;
    const auto manifestBytes =
        readSnapshotFile(requiredFile(snapshot, GameName, root), kMaxDocumentBytes, Code::invalidJson);
    const auto provenanceBytes =
        readSnapshotFile(requiredFile(snapshot, ProvenanceName, root), kMaxDocumentBytes, Code::invalidJson);
    const nlohmann::json manifestJson = parseJson(manifestBytes, manifestPath);
    AcceptedGameManifest accepted = acceptGameManifest(manifestJson, root);
    // A reference into accepted, not a copy. It is moved into the artifact further down, and the
    // code after that point must use artifact.manifest.
    GameManifest& manifest = accepted.manifest;
    // The call to fail throws, so code after a call to invalid can rely on the tested condition.
    const auto invalid = [&](std::string message) {
        fail(Code::invalidManifest, manifestPath, std::move(message));
    };

    // 5. The content list and its list rules.
    std::vector<BundleContentDescriptor> contents;
    // The order of insertion fixes the positions in contents, which makeInstalled later stores in
    // its index: graph contents, or entry, source map and workers, come first, then document,
    // styles and assets.
    if (accepted.graphBundle) {
        appendGraphContents(*manifest.inProcessGraph, contents);
        appendGraphContents(*manifest.browserGraph, contents);
    } else {
        contents.push_back(manifest.entry);
        contents.push_back(manifest.sourceMap);
    }
    // Profile-2 workers are listed too: a bundle whose declared worker files
    // are absent must not install.
    if (!accepted.graphBundle) {
        for (std::size_t i = 0; i < manifest.workers.size(); ++i) {
            const auto& worker = manifest.workers[i];
            if (worker.sourceMap.path != worker.entry.path + ".map")
                invalid("Worker source map path must equal its entry path plus .map");
            contents.push_back(worker.entry);
            contents.push_back(worker.sourceMap);
            // Comparing neighbours with a strict less-than proves the whole list sorted and free
            // of duplicates: two equal paths fail because neither is less. Writing i + 1 < size
            // instead of i < size - 1 avoids unsigned wrap-around on an empty list.
            if (i + 1 < manifest.workers.size() &&
                !(worker.entry.path < manifest.workers[i + 1].entry.path)) {
                invalid("Game manifest workers must be strictly entry-path-sorted");
            }
        }
    }
    // A profile 2 manifest gets no document or stylesheet into the content list, so files for them
    // would be refused as unlisted.
    if (!accepted.profile2) {
        if (manifest.initialDocument)
            contents.push_back(*manifest.initialDocument);
        for (std::size_t i = 0; i < manifest.styles.size(); ++i) {
            contents.push_back(manifest.styles[i]);
            if (i + 1 < manifest.styles.size() && !(manifest.styles[i].path < manifest.styles[i + 1].path)) {
                invalid("Game manifest styles must be strictly path-sorted");
            }
        }
    }
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        const auto& asset = manifest.assets[i];
        const AssetKind kind = mimeRoleForAsset(asset.path);
        // Bundles made when Ogg Opus files had no media type of their own declared them as bytes.
        const bool opusAsBytes = kind.role == BundleContentRole::audio && endsWithOpus(asset.path) &&
                                 asset.mime == "application/octet-stream" && asset.role == BundleContentRole::unknown;
        // Both values must match the table: "a.png" has to declare image/png and the image role.
        // The one exception lets ".opus" pass as application/octet-stream with an unknown role, so
        // that older bundles keep loading.
        if ((asset.mime != kind.mime || asset.role != kind.role) && !opusAsBytes)
            invalid("Asset MIME or role disagrees with its canonical extension: " + asset.path);
        contents.push_back(asset);
        if (i + 1 < manifest.assets.size() && !(asset.path < manifest.assets[i + 1].path)) {
            invalid("Game manifest assets must be strictly path-sorted");
        }
    }
    for (std::size_t i = 0; i + 1 < manifest.dependencies.size(); ++i) {
        if (!(manifest.dependencies[i].name < manifest.dependencies[i + 1].name))
            invalid("Game manifest dependencies must be strictly name-sorted");
    }
    BuiltinModuleSelection builtinModules;
    // Built-in modules are resolved only for the in-process graph kind. For another kind the
    // selection stays empty and the dependencies are checked for order alone.
    if (m_options.graphKind == BundleGraphKind::inProcess) {
        auto selection = m_options.builtinModules->select(manifest.dependencies);
        if (!selection)
            fail(Code::builtinDependency, manifestPath, selection.error().message);
        builtinModules = std::move(*selection);
    }
    for (std::size_t i = 1; i < manifest.permissions.size(); ++i) {
        if (!(manifest.permissions[i - 1] < manifest.permissions[i]))
            invalid("Game manifest permissions must be strictly name-sorted");
    }
    // External files are only described here. They are not added to contents, so the artifact need
    // not hold them, and they do not become authorised files.
    if (manifest.externalContent) {
        const auto& files = manifest.externalContent->files;
        if (files.empty())
            invalid("External content declares a mount with no files");
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!isLowerHexDigest(files[i].sha256))
                invalid("External content SHA-256 must be 64 lowercase hexadecimal characters: " +
                        files[i].path);
            if (i + 1 < files.size() && !(files[i].path < files[i + 1].path))
                invalid("External content files must be strictly path-sorted");
        }
    }
    // Each warm-up path is searched for among all assets by exact comparison, so different letter
    // case does not match.
    for (std::size_t i = 0; i < manifest.warmUp.size(); ++i) {
        bool named = false;
        for (const auto& asset : manifest.assets)
            named = named || asset.path == manifest.warmUp[i];
        if (!named)
            invalid("Game manifest warm-up path must name an asset descriptor: " + manifest.warmUp[i]);
        if (i + 1 < manifest.warmUp.size() && !(manifest.warmUp[i] < manifest.warmUp[i + 1])) {
            invalid("Game manifest warm-up paths must be strictly path-sorted");
        }
    }

    // 13 to 16. The exact file set.
    std::set<std::string_view> authorised{GameName, ProvenanceName};
    // Collects the directories that the listed paths imply, and nothing else, in sorted order for
    // the comparison below. The authorised views point into contents, which must not change while
    // they are in use.
    std::set<std::string> requiredDirectories;
    for (const auto& content : contents)
        authorised.insert(content.path);
    // For "a/b/c.js" the slashes at 1 and 3 add "a" and "a/b". Shared ancestors are added once, as
    // this is a set.
    for (const auto path : authorised) {
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            requiredDirectories.emplace(path.substr(0, slash));
        }
    }
    // A profile 2 artifact must have its assets directory even when it lists no asset, so the name
    // is added without regard to the paths.
    if (accepted.profile2)
        requiredDirectories.emplace(AssetsName);
    for (const auto& [path, file] : snapshot.files) {
        if (!authorised.contains(path))
            fail(Code::unlistedFile, root / path, "Artifact contains an unlisted regular file: " + path);
    }
    // The loop above has shown that each file in the snapshot is authorised, so a smaller count
    // can only mean that a listed file is absent. With 5 authorised paths and 4 files, one is
    // missing.
    if (snapshot.files.size() < authorised.size())
        fail(Code::missingFile, root, "Artifact does not contain the exact manifest-authorized file set");
    // Compares the two lists element by element, which needs snapshot.directories in the same
    // sorted order as the set. A surplus empty directory is refused just like a missing one.
    if (!std::equal(snapshot.directories.begin(), snapshot.directories.end(), requiredDirectories.begin(),
                    requiredDirectories.end())) {
        fail(Code::unlistedFile, root, "Artifact directories do not exactly match manifest path ancestry");
    }

    // 17. Source maps.
    for (const auto& content : contents) {
        if (content.role != BundleContentRole::sourceMap &&
            content.role != BundleContentRole::workerSourceMap)
            continue;
        const auto& file = requiredFile(snapshot, content.path, root / content.path);
        validateSourceMap(readSnapshotFile(file, kMaxSourceMapBytes, Code::invalidSourceMap),
                          root / content.path);
    }

    // 18. SVG image assets. OPTIMIZATION: only an asset whose MIME type or
    // extension says SVG can be one, so no other asset is read twice.
    std::vector<std::string_view> assetList;
    // Filled from file contents and not from names alone. The document and stylesheet checks below
    // use it to recognise references to SVG images.
    std::vector<std::string_view> svgList;
    for (const auto& asset : manifest.assets) {
        assetList.push_back(asset.path);
        if (!mayBeSvgImageSource(asset.path, asset.mime))
            continue;
        const auto& file = requiredFile(snapshot, asset.path, root / asset.path);
        // An asset above the inspection limit is not refused. It is just left out of the SVG list
        // and handled like any other asset.
        if (file.size > kMaxInspectedBytes)
            continue;
        const auto bytes = readSnapshotFile(file, kMaxInspectedBytes, Code::invalidManifest);
        if (isSvgImageSource(asset.path, asset.mime, bytes))
            svgList.push_back(asset.path);
    }
    const InitialDocumentParseOptions documentOptions{assetList, svgList};
    const auto readDocument = [&](const BundleContentDescriptor& descriptor) {
        const auto bytes = readSnapshotFile(requiredFile(snapshot, descriptor.path, root / descriptor.path), kMaxInspectedBytes,
                                            Code::invalidManifest);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };

    // 19. The initial-document script plan: of every graph bundle, and of a schema-v4 bundle that
    //     carries one, whose sources are its assets (an external script the very file its src names).
    if (accepted.graphBundle || manifest.initialDocumentScripts) {
        std::vector<InitialDocumentPlan::ScriptNode> nodes;
        if (manifest.initialDocument) {
            // A document that fails to parse while no scripts are declared is let through here
            // with no nodes. It is parsed again in step 21, which reports the error.
            auto plan = parseInitialDocument(readDocument(*manifest.initialDocument), documentOptions);
            if (plan) {
                nodes = plan->scripts();
            } else if (manifest.initialDocumentScripts) {
                fail(Code::invalidManifest, root / manifest.initialDocument->path,
                     "Invalid initial document: " + plan.error().message);
            }
        }
        // Missing metadata counts as zero scripts, so a graph bundle whose document contains
        // scripts without declaring them is refused.
        const auto& entries = manifest.initialDocumentScripts;
        const std::size_t declared = entries ? entries->size() : 0;
        if (nodes.size() != declared)
            invalid("Initial document script nodes disagree with execution metadata");
        std::size_t markers = 0;
        std::uint64_t classicBytes = 0;
        for (std::size_t i = 0; i < declared; ++i) {
            const auto& entry = (*entries)[i];
            const auto& node = nodes[i];
            // Entries and nodes are paired by position, so the metadata must follow the order in
            // which the parser lists the scripts. The same set in another order fails.
            if (entry.nodePath != node.nodePath || entry.kindText != node.kind ||
                entry.sourceUrl != node.sourceUrl) {
                invalid("Initial document script order, identity or attributes disagree with metadata");
            }
            if (entry.kind == InitialDocumentScriptKind::moduleEntry) {
                if (!accepted.graphBundle)
                    invalid("Initial document module entry marker requires a schema-v5 graph bundle");
                // A marker only shows where the module entry runs. It has no resource file, so the
                // loop moves on without touching the byte budget.
                if (entry.inProcessResource || entry.browserResource)
                    invalid("Initial document module marker must not own classic resources");
                ++markers;
                continue;
            }
            // Line and column count from 1 for an inline script, so a zero in either is refused.
            if (entry.kind == InitialDocumentScriptKind::classicInline &&
                (entry.line == 0 || entry.column == 0)) {
                invalid("Initial document script order, identity or attributes disagree with metadata");
            }
            const BundleContentDescriptor* inProcess = nullptr;
            if (accepted.graphBundle) {
                inProcess = documentScriptResource(*manifest.inProcessGraph, entry.inProcessResource,
                                                   "graphs/in-process/resources/document-scripts/");
                const auto* browser = documentScriptResource(*manifest.browserGraph, entry.browserResource,
                                                             "graphs/browser/resources/document-scripts/");
                // Each graph lists its own copy of the script, and equal digests show that both
                // run the same source. That is why reading the in-process copy alone is enough
                // below.
                if (inProcess == nullptr || browser == nullptr || inProcess->sha256 != browser->sha256) {
                    invalid("Initial document classic resource is not owned by both graphs");
                }
            } else {
                // Only a leading "./" is removed, so "./js/a.js" matches the asset "js/a.js".
                // Other spellings of the same location are not resolved.
                const std::string_view named = std::string_view(entry.sourceUrl).starts_with("./")
                                                   ? std::string_view(entry.sourceUrl).substr(2)
                                                   : std::string_view(entry.sourceUrl);
                for (const auto& asset : manifest.assets) {
                    if (entry.inProcessResource && asset.path == *entry.inProcessResource)
                        inProcess = &asset;
                }
                // A version 4 bundle has one asset for both sides, so both resource names must be
                // equal. For an external script it must also be the file named by src; an inline
                // script has no such name to compare.
                if (inProcess == nullptr || entry.browserResource != entry.inProcessResource ||
                    (entry.kind == InitialDocumentScriptKind::classicSrc && inProcess->path != named)) {
                    invalid("Initial document classic resource is not the asset the script names");
                }
            }
            const auto& file = requiredFile(snapshot, inProcess->path, root / inProcess->path);
            // A schema-v4 external script is an asset of any size, read only when it runs.
            if (!accepted.graphBundle && entry.kind == InitialDocumentScriptKind::classicSrc)
                continue;
            // The limits are 65536 bytes for one script and 4194304 for all counted here. They are
            // inclusive: 64 scripts of the full size add up to exactly 4194304 and pass, and one
            // more byte is refused. The size is tested before the file is read.
            classicBytes += file.size;
            if (file.size > 65536 || classicBytes > 4194304)
                invalid("Initial document classic source exceeds budget or differs from inline body");
            const auto source = readSnapshotFile(file, 65536, Code::invalidManifest);
            // The stored file must equal the script text in the document byte for byte, so the two
            // cannot drift apart. External scripts have no body in the document to compare with.
            if (entry.kind == InitialDocumentScriptKind::classicInline &&
                std::string_view(reinterpret_cast<const char*>(source.data()), source.size()) !=
                    node.text) {
                invalid("Initial document classic source exceeds budget or differs from inline body");
            }
        }
        if (accepted.graphBundle && entries && markers != 1)
            invalid("Initial document requires exactly one module entry marker");
    }

    // 20. The identity.
    ValidatedArtifact artifact;
    // Has to be computed while contents is still complete, since the list is moved into the
    // artifact below.
    artifact.identity = artifactIdentity(manifestBytes, contents, snapshot, root);

    // 21. The initial document.
    const std::uint64_t minContract = minContractOr(manifestJson, 1);
    // This parse is the one whose failure is final for any document, including a version 4
    // document without script metadata, which the step above does not look at.
    if (manifest.initialDocument) {
        const std::filesystem::path location = root / manifest.initialDocument->path;
        auto plan = parseInitialDocument(readDocument(*manifest.initialDocument), documentOptions);
        if (!plan)
            fail(Code::invalidManifest, location, "Invalid initial document: " + plan.error().message);
        const auto& required = plan->requiredContract();
        // The manifest must ask for at least the contract version that the document's features
        // need: with a requirement of 13, a minContract of 12 is refused and 13 passes. A manifest
        // that gives none is treated as asking for 1.
        if (minContract < required.version) {
            fail(Code::invalidManifest, location,
                 "Invalid initial document: " + std::string(required.reason) + " requires minContract >= " +
                     std::to_string(required.version));
        }
    }
    // 22. Stylesheets.
    for (const auto& content : contents) {
        if (content.role != BundleContentRole::stylesheet)
            continue;
        const std::filesystem::path location = root / content.path;
        std::string problem;
        try {
            // A true result counts as a use of SVG images, which is refused up to minContract 12.
            // The reference check runs in either case, because it is evaluated first.
            if (validateCssReferences(readDocument(content), assetList, svgList) && minContract <= 12) {
                problem = "OLV-1050 SVG images require minContract >= 13";
            }
        } catch (const InstallFailure&) {
            // Such a failure, for instance from reading the file, already has its own code and
            // path, so it must not be rewritten as a stylesheet problem.
            throw;
        } catch (const std::exception& error) {
            problem = error.what();
        }
        if (!problem.empty())
            fail(Code::invalidManifest, location, "Invalid stylesheet: " + problem);
    }

    // From here on the local manifest, builtinModules and contents are moved-from. The provenance
    // rules below therefore read artifact, while the flags in accepted remain usable.
    artifact.manifest = std::move(manifest);
    artifact.builtinModules = std::move(builtinModules);
    artifact.contents = std::move(contents);

    // 23. Provenance.
    const nlohmann::json provenance = parseJson(provenanceBytes, provenancePath);
    const auto refuseSchema = [&](const char* message) {
        fail(Code::provenanceSchema, provenancePath, message);
    };
    // Stays 0 when the document is not an object or has no unsigned version. If no rule below
    // objects, such a document is judged by the base provenance schema.
    std::uint64_t provenanceVersion = 0;
    if (provenance.is_object()) {
        const auto found = provenance.find("schemaVersion");
        if (found != provenance.end() && found->is_number_unsigned())
            provenanceVersion = found->get<std::uint64_t>();
    }
    // These roles need provenance version 2. Graph bundles are exempt, as they are tied to version
    // 3.
    const bool needsV2 = !artifact.manifest.workers.empty() || artifact.manifest.initialDocument ||
                         !artifact.manifest.styles.empty();
    // Version 3 and graph bundles require each other, which takes two tests, one for each
    // direction. They run before the schema check, so a wrong pairing is reported as such and not
    // as a list of schema errors.
    if (accepted.graphBundle && provenanceVersion != 3)
        refuseSchema("Schema-v5 graph bundles require provenance schema v3");
    if (provenanceVersion == 3 && !accepted.graphBundle)
        refuseSchema("Provenance schema v3 requires a schema-v5 graph bundle");
    if (accepted.profile4 && provenanceVersion != 2)
        refuseSchema("Schema-v4 Profile 4 requires provenance schema v2");
    if (!accepted.graphBundle && needsV2 && provenanceVersion != 2) {
        refuseSchema("Worker, document and stylesheet roles require provenance schema v2");
    }
    const SchemaValidator* provenanceValidator = &m_provenance;
    if (provenanceVersion == 2) {
        if (!m_provenanceV2.installed())
            refuseSchema("Provenance declares schema v2 but no v2 schema is installed");
        provenanceValidator = &m_provenanceV2;
    } else if (provenanceVersion == 3) {
        if (!m_provenanceV3.installed())
            refuseSchema("Provenance declares schema v3 but no v3 schema is installed");
        provenanceValidator = &m_provenanceV3;
    }
    validateSchema(*provenanceValidator, provenance, Code::provenanceSchema, provenancePath);
    try {
        validateProvenance(provenance, manifestBytes, artifact, root);
    } catch (const InstallFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        // A shape the schema let through but the checks cannot read: final.
        fail(Code::provenanceMismatch, provenancePath,
             std::string("Provenance document is malformed: ") + error.what());
    }
    return artifact;
}

// Takes the artifact by value and moves its parts into shared, immutable data without checking
// anything again. The caller must have validated it.
std::shared_ptr<const InstalledBundle>
BundleInstaller::Impl::makeInstalled(const std::filesystem::path& path, ValidatedArtifact artifact) const {
    auto data = std::make_shared<InstalledBundle::Data>();
    data->identity = artifact.identity;
    data->path = path;
    data->manifest = std::move(artifact.manifest);
    data->builtinModules = std::move(artifact.builtinModules);
    data->contents = std::move(artifact.contents);
    data->contentIndex.reserve(data->contents.size());
    // The indexes are built after the moves, from the strings that stay in data. They store
    // positions, so the vectors must keep their order from now on.
    for (std::size_t i = 0; i < data->contents.size(); ++i)
        data->contentIndex.emplace(data->contents[i].path, i);
    for (std::size_t i = 0; i < data->manifest.workers.size(); ++i)
        data->workerIndex.emplace(data->manifest.workers[i].entry.path, i);
    return std::make_shared<const InstalledBundle>(std::move(data));
}

// Repeats the full validation on each load, so damage that happened after the install is found.
// The identity computed from the files must equal the requested one, which catches an intact
// bundle stored under the wrong name.
std::shared_ptr<const InstalledBundle> BundleInstaller::Impl::loadAt(const std::filesystem::path& directory,
                                                                     std::string_view identity) const {
    const ArtifactSnapshot snapshot = snapshotArtifact(directory);
    ValidatedArtifact artifact = validate(snapshot, directory);
    if (artifact.identity != identity) {
        fail(Code::identityMismatch, directory,
             "Installed directory identity does not match its content-addressed name");
    }
    return makeInstalled(directory, std::move(artifact));
}

// A copied source is validated first, so an already installed bundle is found before any file is
// staged. A shared source has no known identity until its staged files have been validated, so
// that lookup comes later. Both ways then flush and publish in the same order, and when another
// process publishes the same identity first, its bundle is loaded and returned.
BundleInstallResult BundleInstaller::Impl::install(const std::filesystem::path& directory,
                                                   BundleInstallSource source) const {
    static std::atomic<std::uint64_t> stagingCounter{0};
    const auto start = Clock::now();
    const std::filesystem::path sourceRoot = os::nativeFilePath(directory);
    const ArtifactSnapshot sourceSnapshot = snapshotArtifact(sourceRoot);
    // A shared source's read-only files are staged as they are and verified once, where they are
    // staged: verifying the source as well read and hashed every byte of a release a second time.
    const bool shared = source == BundleInstallSource::shared;
    std::string identity = shared ? std::string() : validate(sourceSnapshot, sourceRoot).identity;
    const std::int64_t sourceVerifyMs = millisecondsSince(start);

    const std::filesystem::path bundles = bundlesRoot();
    const std::filesystem::path stagingRoot = bundles / ".staging";
    createOrRequirePlainDirectory(m_options.storeRoot, true);
    createOrRequirePlainDirectory(bundles, false);
    createOrRequirePlainDirectory(stagingRoot, false);

    // For a shared source the identity is still empty here, so this path names no bundle yet and
    // must not be used before it is assigned again after staging.
    std::filesystem::path destination = bundles / identity;
    // Captures destination and identity by reference, so it sees the values a shared source gets
    // later. Failures are given the code invalidDestination to tell a damaged installed bundle
    // from a bad source.
    const auto adopt = [&](const char* prefix) {
        try {
            return loadAt(destination, identity);
        } catch (const InstallFailure& failure) {
            fail(Code::invalidDestination, destination, prefix + failure.message);
        }
    };
    // The bundle already installed under the identity, if a valid one is; an invalid one is set
    // aside to be published again, where the options allow.
    const auto installedAlready = [&]() -> std::optional<BundleInstallResult> {
        if (!pathEntryExists(destination))
            return std::nullopt;
        const auto loadStart = Clock::now();
        std::shared_ptr<const InstalledBundle> bundle;
        try {
            bundle = adopt("Immutable bundle destination exists but is invalid: ");
        } catch (const InstallFailure& failure) {
            // Only an invalid destination may be replaced, and only if the options ask for it. Any
            // other failure goes to the caller and leaves the installed directory untouched.
            if (!m_options.replaceInvalidDestination || failure.code != Code::invalidDestination)
                throw;
            spdlog::warn("Bundle destination is invalid; publishing the verified source again: {}", failure.message);
            (void)moveAsideIntoStaging(bundles, destination);
        }
        // Null means that the invalid bundle was set aside. The empty result sends the caller on
        // to stage and publish the source under the now free name.
        if (!bundle)
            return std::nullopt;
        spdlog::info("Bundle install timing | disposition=already-installed files={} sourceVerifyMs={} "
                     "destinationVerifyMs={}",
                     sourceSnapshot.files.size(), sourceVerifyMs, millisecondsSince(loadStart));
        return BundleInstallResult{std::move(bundle), BundleInstallDisposition::alreadyInstalled};
    };
    if (!shared) {
        if (auto done = installedAlready())
            return std::move(*done);
    }

    // Done before a new directory is made, so that leftovers of ended processes do not pile up.
    // The count is not needed here.
    removeStaleStagingDirectories(stagingRoot);
    std::filesystem::path staging;
    const auto ticks = Clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 64 && staging.empty(); ++attempt) {
        const std::filesystem::path candidate =
            stagingRoot / (std::to_string(::getpid()) + "-" + std::to_string(ticks) + "-" +
                           std::to_string(stagingCounter++));
        // mkdir both tests and claims the name in one step, so two installs cannot get the same
        // directory. A taken name only costs one of the 64 attempts.
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            staging = candidate;
        } else if (errno != EEXIST) {
            fail(Code::storeFailure, candidate,
                 "Failed to create bundle staging directory: " + errnoText(errno));
        }
    }
    if (staging.empty())
        fail(Code::storeFailure, stagingRoot, "Failed to allocate a unique bundle staging directory");
    // Deletes the staging directory on each way out, whether by exception or by an early return
    // when the bundle is already installed. After publication its path is cleared, as the
    // directory then lives under its final name.
    struct StagingGuard {
        std::filesystem::path path;
        ~StagingGuard() {
            if (!path.empty())
                (void)os::removeTree(path);
        }
    } guard{staging};
    detail::installStep("staging-created");

    for (const auto& logical : sourceSnapshot.directories) {
        const std::filesystem::path target = staging / logical;
        // mkdir makes one level only, so this depends on the snapshot listing a parent before its
        // children.
        if (::mkdir(target.c_str(), 0755) != 0) {
            fail(Code::storeFailure, target,
                 "Failed to create staged bundle directory: " + errnoText(errno));
        }
    }
    for (const auto& [logical, file] : sourceSnapshot.files) {
        const std::filesystem::path target = os::nativeFilePath(staging / logical);
        // Checked before and again after the transfer, so a source file that changes between the
        // snapshot and the end of its staging stops the install.
        requireUnchanged(file);
        if (source == BundleInstallSource::copy) {
            copySnapshotFile(file, target);
        } else {
            // A failed query counts as not read-only. A writable file is refused, since a shared
            // source is not validated separately before its files are staged.
            const auto readOnly = os::isFileReadOnly(file.path);
            if (!readOnly || !*readOnly)
                fail(Code::storeFailure, file.path, "Shared bundle sources must be read-only");
            if (auto made = os::materializeFile(file.path, target); !made) {
                fail(Code::storeFailure, target,
                     "Failed to stage shared bundle file: " + made.error().error.message());
            }
            if (auto sealed = os::makeFileReadOnly(target); !sealed) {
                fail(Code::storeFailure, target,
                     "Failed to stage shared bundle file: " + sealed.error().error.message());
            }
        }
        requireUnchanged(file);
        // Started per file as soon as it is staged, so the disk works while the remaining files
        // are staged and verified.
        if (source == BundleInstallSource::shared)
            startWriteback(target);
        detail::installStep("file-staged");
    }

    // Re-verify the staged bytes: they, not the source, get installed.
    const ArtifactSnapshot stagedSnapshot = snapshotArtifact(staging);
    ValidatedArtifact stagedArtifact = validate(stagedSnapshot, staging);
    // The identity is known now, and with it the destination, which the lambdas above see through
    // their references. If the bundle exists already, the return deletes the staged files through
    // the guard.
    if (shared) {
        identity = stagedArtifact.identity;
        destination = bundles / identity;
        if (auto done = installedAlready())
            return std::move(*done);
    } else if (stagedArtifact.identity != identity) {
        // The source passed with one identity and the staged copy has another, so the content
        // changed in between. Publishing it would give the bundle a name that does not match its
        // files.
        fail(Code::identityMismatch, staging, "Staged artifact identity changed before publication");
    }
    detail::installStep("staging-verified");

    // Everything reaches stable storage before the name does, so a power loss
    // leaves either the whole bundle or none of it.
    std::vector<std::filesystem::path> stagedFiles;
    stagedFiles.reserve(stagedSnapshot.files.size());
    for (const auto& [logical, file] : stagedSnapshot.files)
        stagedFiles.push_back(file.path);
    flushFiles(stagedFiles);
    // Files are flushed first, then directories in reverse order so that children precede their
    // parents, and the staging root last. With "a" and "a/b" the order is "a/b", "a", root.
    for (auto it = stagedSnapshot.directories.rbegin(); it != stagedSnapshot.directories.rend(); ++it)
        flushEntry(staging / *it, true);
    flushEntry(staging, true);
    detail::installStep("staging-flushed");

    // Never replacing: a plain rename would silently take the place of an
    // empty directory or a link that appeared at the destination.
    const auto publication = os::publishFileNoReplace(staging, destination);
    if (publication) {
        // The staging path no longer exists, so the guard has nothing to remove. Clearing it first
        // also keeps it out of the way if a later step throws.
        guard.path.clear();
        detail::installStep("published");
        // The rename itself is an entry in bundles and becomes durable only when that directory is
        // flushed.
        flushEntry(bundles, true);
        spdlog::info("Bundle install timing | disposition=published files={} sourceVerifyMs={} totalMs={}",
                     sourceSnapshot.files.size(), sourceVerifyMs, millisecondsSince(start));
        // The artifact validated in staging is reused with the new path, since the rename does not
        // alter the files. A third validation is avoided this way.
        return {makeInstalled(destination, std::move(stagedArtifact)), BundleInstallDisposition::published};
    }
    // If nothing stands at the destination, the rename failed for a reason of its own. Otherwise
    // another install was faster, and its bundle is adopted; an invalid one is reported here and
    // not set aside, whatever the options say.
    if (!pathEntryExists(destination)) {
        fail(Code::storeFailure, destination,
             "Failed to atomically publish installed bundle: " + publication.error().error.message());
    }
    return {adopt("Concurrent immutable destination is invalid: "),
            BundleInstallDisposition::alreadyInstalled};
}

// Fills in the seven schema paths from fixed file names in one folder. The store root stays empty,
// so the caller must set it before constructing an installer, which otherwise throws. Because no
// path is empty, the constructor treats none of the schemas as absent.
BundleInstallerOptions playerSchemaOptions(const std::filesystem::path& schemaFolder) {
    BundleInstallerOptions options;
    options.gameSchemaPath = schemaFolder / "game.schema.json";
    options.gameV4SchemaPath = schemaFolder / "game-v4.schema.json";
    options.gameProfile4SchemaPath = schemaFolder / "game-profile4.schema.json";
    options.gameV5SchemaPath = schemaFolder / "game-v5.schema.json";
    options.provenanceSchemaPath = schemaFolder / "provenance.schema.json";
    options.provenanceV2SchemaPath = schemaFolder / "provenance-v2.schema.json";
    options.provenanceV3SchemaPath = schemaFolder / "provenance-v3.schema.json";
    return options;
}

BundleInstaller::BundleInstaller(BundleInstallerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}
// The destructor and moves are defined here because Impl is complete only in this file, and
// deleting it through unique_ptr needs the complete type.
BundleInstaller::~BundleInstaller() = default;
// Leaves the source without an Impl. After that it may only be destroyed or assigned to, because
// the other methods use the pointer without a test.
BundleInstaller::BundleInstaller(BundleInstaller&&) noexcept = default;
BundleInstaller& BundleInstaller::operator=(BundleInstaller&&) noexcept = default;

namespace {

// The border between throwing code and returned errors. An InstallFailure keeps its code, path and
// message; any other standard exception becomes ioFailure with otherPath, the best location known.
// Only bad_alloc is passed on, so callers must still expect that one.
template <typename Function>
auto guarded(const std::filesystem::path& otherPath, Function&& function)
    -> os::Expected<decltype(function()), BundleInstallError> {
    try {
        return function();
    } catch (const InstallFailure& failure) {
        return os::Unexpected(BundleInstallError{failure.code, failure.path, failure.message});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return os::Unexpected(BundleInstallError{Code::ioFailure, otherPath, error.what()});
    }
}

os::Unexpected<BundleInstallError> invalidIdentity(const std::filesystem::path& bundles) {
    return os::Unexpected(
        BundleInstallError{Code::identityMismatch, bundles,
                           "Installed bundle identity must be 64 lowercase hexadecimal characters"});
}

} // namespace

os::Expected<BundleInstallResult, BundleInstallError>
BundleInstaller::install(const std::filesystem::path& directory, BundleInstallSource source) const {
    return guarded(directory, [&] { return m_impl->install(directory, source); });
}

os::Expected<BundleInstallResult, BundleInstallError>
BundleInstaller::install(const std::filesystem::path& directory, BundleInstallSource source, std::stop_token stop) const {
    // Must be a named local that lives until the install has returned, since the token applies for
    // the lifetime of the scope. A temporary would end before the work starts.
    const InstallStopScope scope(std::move(stop));
    return guarded(directory, [&] { return m_impl->install(directory, source); });
}

os::Expected<std::shared_ptr<const InstalledBundle>, BundleInstallError>
BundleInstaller::load(std::string_view identity) const {
    // Tested before a path is built, so a malformed identity is refused without looking at the
    // disk.
    if (!validIdentity(identity))
        return invalidIdentity(m_impl->bundlesRoot());
    const std::filesystem::path directory = installedPath(identity);
    return guarded(directory, [&] { return m_impl->loadAt(directory, identity); });
}

// Reads the manifest alone and applies the form, path, schema and graph rules. The listed files,
// the identity and the provenance are not checked, so a bundle whose manifest is returned here can
// still be refused by install.
os::Expected<GameManifest, BundleInstallError>
BundleInstaller::peekManifest(const std::filesystem::path& directory) const {
    return guarded(directory / GameName, [&] {
        const std::filesystem::path root = os::nativeFilePath(directory);
        requirePlainDirectory(root);
        const std::filesystem::path manifestPath = root / GameName;
        const nlohmann::json json =
            parseJson(readRegularFile(manifestPath, kMaxDocumentBytes, Code::invalidJson), manifestPath);
        return std::move(m_impl->acceptGameManifest(json, root).manifest);
    });
}

// Returns true when the bundle was moved out of the store, and false when there was none, or when
// it vanished before the move. The content is not validated, so a damaged bundle can be removed as
// well.
os::Expected<bool, BundleInstallError> BundleInstaller::uninstall(std::string_view identity) const {
    if (!validIdentity(identity))
        return invalidIdentity(m_impl->bundlesRoot());
    const std::filesystem::path path = installedPath(identity);
    return guarded(path, [&] {
        if (!pathEntryExists(path))
            return false;
        return moveAsideIntoStaging(m_impl->bundlesRoot(), path);
    });
}

// Does the cleanup of an install without installing anything. A staging area that is absent or
// cannot be examined gives 0, and none is created.
std::size_t BundleInstaller::removeAbandonedStaging() const {
    const std::filesystem::path stagingRoot = m_impl->bundlesRoot() / ".staging";
    std::error_code error;
    if (!std::filesystem::is_directory(stagingRoot, error))
        return 0;
    return removeStaleStagingDirectories(stagingRoot);
}

// Only joins the path: it checks neither the form of the identity nor whether the bundle exists.
// load and uninstall test the form before they call it.
std::filesystem::path BundleInstaller::installedPath(std::string_view identity) const {
    return m_impl->m_options.storeRoot / "bundles" / std::string(identity);
}

} // namespace tovarin::bundle_loader
