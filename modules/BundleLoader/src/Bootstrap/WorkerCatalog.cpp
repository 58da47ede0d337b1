/*
 * Reads the libraries and workers of one bundle graph and has the runtime prepare each as a
 * script, without waiting for compilations still under way. The start call fills one list of
 * slots, libraries first and workers after them, and asks for each script; poll then completes the
 * slots whose compilation has finished. Both end in a shared step that stays in preparing while a
 * script is missing, links workers to their libraries once all are there, or drops the slots on
 * failure. Workers can be looked up only in the ready state, and a failure is final: later calls
 * return the same error.
 */
#include "tovarin/bundle_loader/WorkerCatalog.h"

#include "tovarin/bundle_loader/BundleBootstrap.h"
#include "tovarin/js_runtime/JsRuntime.h"

#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

using Code = WorkerCatalogErrorCode;

// A null or empty buffer gives an empty string, so an empty file is still a valid script source.
std::string contentText(const std::shared_ptr<const std::vector<std::byte>>& bytes) {
    return bytes && !bytes->empty() ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                                    : std::string();
}

// The id names the catalog entry that failed, while the message names the file. They differ when a
// worker's source map cannot be read: the id is then the worker's path.
WorkerCatalogError contentError(const BundleReadError& error, std::string id) {
    if (error.kind == BundleReadErrorKind::integrity) {
        return {Code::contentIntegrity, std::move(id),
                "Installed worker content '" + error.path + "' failed integrity verification: " + error.message};
    }
    return {Code::contentUnavailable, std::move(id),
            "Installed worker content '" + error.path + "' is unavailable: " + error.message};
}

// Cleared on every way out of start and poll.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

WorkerCatalog::WorkerCatalog(js_runtime::JsRuntime& runtime, std::shared_ptr<const InstalledBundle> bundle,
                             BundleGraphKind graphKind, WorkerCatalogOptions options)
    : m_runtime(runtime), m_bundle(std::move(bundle)), m_graphKind(graphKind), m_options(std::move(options)) {
    if (!m_bundle)
        throw std::invalid_argument("Installed bundle is required");
    // The fingerprint goes into each prepare request, so an empty one is refused before any
    // request is built.
    if (m_options.bootstrapBindingAbiFingerprint.empty())
        throw std::invalid_argument("Bootstrap and binding ABI fingerprint is required");
}

// Counts workers without the libraries stored ahead of them: 2 libraries and 3 workers make 5
// slots and a size of 3. Before the ready state it is 0.
std::size_t WorkerCatalog::size() const noexcept {
    return m_state == WorkerCatalogState::ready ? m_slots.size() - m_libraryCount : 0;
}

const PreparedWorker* WorkerCatalog::find(std::string_view id) const noexcept {
    if (m_state != WorkerCatalogState::ready)
        return nullptr;
    // Starts behind the libraries, so a library path is never found as a worker. The pointer
    // refers into the slot list, which start and poll leave alone once the catalog is ready.
    for (std::size_t i = m_libraryCount; i < m_slots.size(); ++i) {
        if (m_slots[i].worker.id == id)
            return &m_slots[i].worker;
    }
    return nullptr;
}

// The error is taken by value because its id often comes from a slot, and result clears the slots.
// State and error must both be set before result is called, as it reads them.
WorkerCatalogResult WorkerCatalog::fail(WorkerCatalogError error) {
    m_state = WorkerCatalogState::failed;
    m_error = std::move(error);
    return result();
}

// Takes either no prepared libraries, in which case they are read from the bundle, or exactly one
// for each library of the graph in the same order. Work is done on the first call; later or nested
// calls report the state or the stored error.
WorkerCatalogResult WorkerCatalog::start(std::span<const js_runtime::PreparedScript> libraryScripts) {
    if (m_state == WorkerCatalogState::failed)
        return os::Unexpected(*m_error);
    if (m_state != WorkerCatalogState::idle || m_busy)
        return m_state;
    BusyScope busy(m_busy);
    m_state = WorkerCatalogState::preparing;
    auto graph = m_bundle->selectGraph(m_graphKind);
    if (!graph)
        return fail({Code::graphUnavailable, {}, graph.error().message});
    const auto& descriptor = **graph;
    // Without workers the libraries are not loaded at all: the slot list is empty, so result goes
    // straight to ready.
    if (descriptor.workers.empty())
        return result();
    const std::size_t libraries = descriptor.libraries.size();
    if (!libraryScripts.empty() && libraryScripts.size() != libraries)
        throw std::invalid_argument("Prepared library count does not match the selected graph");
    // This is the border in the slot list: indices below it are libraries, and worker i sits at
    // this count plus i.
    m_libraryCount = libraries;
    m_slots.reserve(libraries + descriptor.workers.size());
    const auto request = [&](std::string source, std::string url, std::string identity) {
        js_runtime::PrepareScriptRequest each;
        each.source = std::move(source);
        each.sourceUrl = std::move(url);
        each.artifactIdentity = std::move(identity);
        each.bootstrapBindingAbiFingerprint = m_options.bootstrapBindingAbiFingerprint;
        // Packs two policy values into 16 bits, the first as the low byte: 1 and 2 give 0x0201.
        each.laneOptions =
            static_cast<std::uint16_t>(m_options.preparationPolicy[0] | (m_options.preparationPolicy[1] << 8));
        return each;
    };
    // Every file is read before any script is prepared.
    for (std::size_t i = 0; i < libraries; ++i) {
        const auto& library = descriptor.libraries[i];
        // The URL is built from the library's digest, so comparing URLs shows whether a script
        // handed in by the caller belongs to this very content.
        const std::string url = std::string(kLibraryUrlPrefix) + library.sha256 + ".js";
        if (!libraryScripts.empty()) {
            const auto& prepared = libraryScripts[i];
            if (!prepared || prepared.sourceUrl() != url)
                throw std::invalid_argument("Prepared library does not match the selected graph");
            // The script is already there, so the slot has no request and the preparation loop
            // below skips it.
            m_slots.push_back({{library.path, prepared, {}}, std::nullopt, nullptr});
            continue;
        }
        auto bytes = m_bundle->readContent(library.path);
        if (!bytes)
            return fail(contentError(bytes.error(), library.path));
        m_slots.push_back({{library.path, {}, {}}, request(contentText(*bytes), url, library.sha256), nullptr});
    }
    const std::string baseUrl = m_bundle->baseUrl();
    for (const auto& worker : descriptor.workers) {
        auto bytes = m_bundle->readContent(worker.entry.path);
        if (!bytes)
            return fail(contentError(bytes.error(), worker.entry.path));
        // A worker is identified by the bundle's identity and its path, whereas a library is
        // identified by its own digest and so does not depend on the bundle that carries it.
        auto each = request(contentText(*bytes), baseUrl + worker.entry.path, std::string(m_bundle->artifactIdentity()));
        if (worker.sourceMap) {
            auto map = m_bundle->readContent(worker.sourceMap->path);
            if (!map)
                return fail(contentError(map.error(), worker.entry.path));
            // laneText carries the source map, and laneFlag is set along with it, so an empty map
            // still differs from none.
            each.laneText = contentText(*map);
            each.laneFlag = 1;
        }
        m_slots.push_back({{worker.entry.path, {}, {}}, std::move(each), nullptr});
    }
    for (auto& slot : m_slots) {
        if (slot.worker.script)
            continue;
        if (auto prepared = prepare(slot); !prepared)
            return fail(std::move(prepared.error()));
    }
    return result();
}

// Asks the runtime for one script. Success means either that the slot now has its script or that
// it holds a completion to wait for; the caller need not tell them apart, because result looks for
// missing scripts.
os::Expected<void, WorkerCatalogError> WorkerCatalog::prepare(PreparationSlot& slot) {
    const auto broken = [&](Code code, const char* message) {
        return os::Unexpected(WorkerCatalogError{code, slot.worker.id, message});
    };
    auto answer = m_runtime.prepareScript(*slot.request);
    switch (answer.outcome) {
    case 0: // served from the validated cache
    case 1: // compiled now
        if (!answer.script)
            return broken(Code::preparationBroken, "Worker cache returned no prepared script");
        slot.worker.script = std::move(answer.script);
        slot.completion.reset();
        slot.request.reset();
        return {};
    case 2:
        return broken(Code::compilationFailed, "Worker script compilation failed");
    case 3:
        return broken(Code::synchronousCompilationForbidden, "Worker catalog forbids synchronous compilation");
    case 4:
        if (!answer.completion)
            return broken(Code::preparationBroken, "Worker compilation returned no completion");
        // The request stays in the slot on this path, because poll sends it again once the
        // compilation is published.
        slot.completion = std::move(answer.completion);
        return {};
    case 5:
        return broken(Code::cacheMiss, "Worker script is absent from the validated cache");
    default:
        return broken(Code::preparationBroken, "Worker preparation answered an unknown status");
    }
}

WorkerCatalogResult WorkerCatalog::poll() {
    if (m_state == WorkerCatalogState::failed)
        return os::Unexpected(*m_error);
    if (m_busy || m_state != WorkerCatalogState::preparing)
        return m_state;
    BusyScope busy(m_busy);
    for (auto& slot : m_slots) {
        if (slot.worker.script)
            continue;
        // A slot with neither script nor completion could never finish, so polling would go on
        // forever without this error.
        if (!slot.completion)
            return fail({Code::preparationBroken, slot.worker.id, "Worker compilation lost its completion"});
        if (!slot.completion->ready())
            continue;
        // A stored exception leaves here; the slot keeps its completion and the catalog stays preparing.
        const auto outcome = slot.completion->outcome();
        // Reset before prepare is called, since prepare may store a new completion in the same
        // slot.
        slot.completion.reset();
        switch (outcome) {
        case js_runtime::ScriptCompilationOutcome::Published:
            // The completion delivers an outcome but no script, so the same request is sent again
            // to fetch it. If the answer is another pending compilation, the slot waits for a
            // later poll.
            if (auto prepared = prepare(slot); !prepared)
                return fail(std::move(prepared.error()));
            break;
        case js_runtime::ScriptCompilationOutcome::Failed:
            return fail({Code::compilationFailed, slot.worker.id, "Worker script compilation failed"});
        case js_runtime::ScriptCompilationOutcome::Unpublished:
            return fail({Code::preparationBroken, slot.worker.id, "Prepared worker script could not be published"});
        default:
            return fail({Code::preparationBroken, slot.worker.id, "Worker compilation delivered an unknown outcome"});
        }
    }
    return result();
}

// Common end of start and poll. On failure it releases the slots and returns the error; with a
// script still missing it returns the unchanged state; otherwise it links libraries to workers,
// which happens once because the ready state keeps both callers out.
WorkerCatalogResult WorkerCatalog::result() {
    if (m_state == WorkerCatalogState::failed) {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_libraryCount = 0;
        return os::Unexpected(*m_error);
    }
    for (const auto& slot : m_slots) {
        if (!slot.worker.script)
            return m_state;
    }
    auto graph = m_bundle->selectGraph(m_graphKind);
    if (graph) {
        const auto& workers = (*graph)->workers;
        for (std::size_t i = 0; i < workers.size() && m_libraryCount + i < m_slots.size(); ++i) {
            // Worker i of the graph is in slot m_libraryCount + i: with 2 libraries, worker 1 is
            // in slot 3. Its libraries are added in the order the worker lists them, not in the
            // order of the graph.
            auto& target = m_slots[m_libraryCount + i].worker.libraries;
            for (const auto& path : workers[i].libraries) {
                for (std::size_t k = 0; k < m_libraryCount; ++k) {
                    if (m_slots[k].worker.id == path) {
                        target.push_back(m_slots[k].worker.script);
                        break;
                    }
                }
            }
        }
    }
    // Set last, because size and find expose the slots as soon as the state is ready.
    m_state = WorkerCatalogState::ready;
    return m_state;
}

} // namespace tovarin::bundle_loader
