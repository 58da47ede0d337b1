#include "tovarin/bundle_loader/BundleBootstrap.h"

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/bundle_loader/InitialDocumentMaterialization.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

using js_runtime::PrepareScriptRequest;
using js_runtime::ValueHandle;

// The statuses of a preparation result.
enum class Status : std::uint32_t {
    cacheHit = 0,
    compiled = 1,
    failed = 2,
    synchronousCompilationRequired = 3,
    scheduled = 4,
    absent = 5,
};

std::string byteString(const std::shared_ptr<const std::vector<std::byte>>& bytes) {
    if (!bytes || bytes->empty())
        return {};
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

BundleBootstrapError contentError(const BundleReadError& error) {
    return {1, "Installed bundle content '" + error.path + "' is unavailable: " + error.message};
}

const DocumentScriptHost& documentHost(js_runtime::Realm& realm) {
    try {
        return realm.hostModuleState<DocumentScriptHost>(realm.hostModuleStateSlot(DocumentScriptHost::ModuleName));
    } catch (const std::logic_error&) {
        throw std::invalid_argument("Host module state type does not match registration");
    }
}

} // namespace

BundleBootstrap::BundleBootstrap(js_runtime::JsRuntime& runtime, std::shared_ptr<const InstalledBundle> bundle,
                                 BundleGraphKind graphKind, BundleBootstrapOptions options)
    : m_runtime(runtime), m_bundle(std::move(bundle)), m_graphKind(graphKind), m_options(std::move(options)) {
    if (!m_bundle)
        throw std::invalid_argument("Installed bundle is required");
    if (m_options.bootstrapBindingAbiFingerprint.empty())
        throw std::invalid_argument("Bootstrap and binding ABI fingerprint is required");
}

std::span<const js_runtime::PreparedScript> BundleBootstrap::libraryScripts() const noexcept {
    if (m_state != BundleBootstrapState::ready)
        return {};
    return m_libraries;
}

BundleBootstrapResult BundleBootstrap::fail(std::int32_t code, std::string message) {
    m_state = BundleBootstrapState::idle;
    m_completion.reset();
    return os::Unexpected(BundleBootstrapError{code, std::move(message)});
}

BundleBootstrapResult BundleBootstrap::start() {
    if (m_state != BundleBootstrapState::idle)
        return m_state;
    // 1. The graph.
    auto graph = m_bundle->selectGraph(m_graphKind);
    if (!graph)
        return fail(0, graph.error().message);
    // 2. Nothing of an earlier start survives.
    m_documentPlan.reset();
    m_documentScriptSources.clear();
    m_documentScripts.clear();
    m_playedGenerations.clear();
    const auto read = [&](std::string_view path) { return m_bundle->readContent(path); };
    const auto& manifest = m_bundle->manifest();

    // 3. The initial document, parsed against the manifest's assets.
    if (const auto* document = m_bundle->initialDocument()) {
        auto bytes = read(document->path);
        if (!bytes)
            return fail(1, contentError(bytes.error()).message);
        std::vector<std::string_view> assets;
        assets.reserve(manifest.assets.size());
        for (const auto& asset : manifest.assets)
            assets.push_back(asset.path);
        const std::string text = byteString(*bytes);
        auto plan = parseInitialDocument(text, {assets, {}});
        if (!plan)
            return fail(2, "Invalid initial document '" + document->path + "': " + plan.error().message);
        m_documentPlan = std::make_shared<const InitialDocumentPlan>(std::move(*plan));
    }
    // 4. The document's classic scripts, whether or not there is a document.
    if (manifest.initialDocumentScripts) {
        for (const auto& record : *manifest.initialDocumentScripts) {
            if (record.kind == InitialDocumentScriptKind::moduleEntry)
                continue;
            const auto& resource =
                m_graphKind == BundleGraphKind::inProcess ? record.inProcessResource : record.browserResource;
            auto bytes = read(resource.value_or(std::string()));
            if (!bytes)
                return fail(1, contentError(bytes.error()).message);
            m_documentScriptSources.emplace_back(record, byteString(*bytes));
        }
    }
    // 5. The manifest stylesheets.
    std::vector<std::string> stylesheets;
    for (const auto& style : m_bundle->styles()) {
        auto bytes = read(style.path);
        if (!bytes)
            return fail(1, contentError(bytes.error()).message);
        stylesheets.push_back(byteString(*bytes));
    }
    m_stylesheets = std::move(stylesheets);
    // 6. The entry and its source map.
    const auto& descriptor = **graph;
    auto entry = read(descriptor.entry.path);
    if (!entry)
        return fail(1, contentError(entry.error()).message);
    std::optional<std::string> sourceMap;
    if (descriptor.entrySourceMap) {
        auto map = read(descriptor.entrySourceMap->path);
        if (!map)
            return fail(1, contentError(map.error()).message);
        sourceMap = byteString(*map);
    }
    // 7. The queue: libraries, document scripts, the entry; every one a classic script.
    m_requests.clear();
    m_libraries.clear();
    m_documentScripts.clear();
    m_entryScript = {};
    m_nextRequest = 0;
    m_libraryCount = descriptor.libraries.size();
    const auto request = [&](std::string source, std::string url, std::string identity) {
        PrepareScriptRequest each;
        each.source = std::move(source);
        each.sourceUrl = std::move(url);
        each.artifactIdentity = std::move(identity);
        each.bootstrapBindingAbiFingerprint = m_options.bootstrapBindingAbiFingerprint;
        each.laneOptions = static_cast<std::uint16_t>(m_options.preparationPolicy[0] |
                                                      (m_options.preparationPolicy[1] << 8));
        return each;
    };
    for (const auto& library : descriptor.libraries) {
        auto bytes = read(library.path);
        if (!bytes) {
            m_requests.clear();
            return fail(1, contentError(bytes.error()).message);
        }
        m_requests.push_back(
            request(byteString(*bytes), std::string(kLibraryUrlPrefix) + library.sha256 + ".js", library.sha256));
    }
    const std::string baseUrl = m_bundle->baseUrl();
    for (const auto& [record, text] : m_documentScriptSources) {
        std::string url;
        if (record.sourceUrl.starts_with('/')) {
            url = std::string(kPackagedOrigin) + record.sourceUrl;
        } else {
            std::string_view relative = record.sourceUrl;
            if (relative.starts_with("./"))
                relative.remove_prefix(2);
            url = baseUrl + std::string(relative);
        }
        auto each = request(text, std::move(url), std::string(m_bundle->artifactIdentity()));
        if (record.kind == InitialDocumentScriptKind::classicInline) {
            each.lineOffset = record.line > 0 ? record.line - 1 : 0;
            each.columnOffset = record.column > 0 ? record.column - 1 : 0;
        }
        m_requests.push_back(std::move(each));
    }
    auto entryRequest = request(byteString(*entry), baseUrl + descriptor.entry.path,
                                std::string(m_bundle->artifactIdentity()));
    entryRequest.laneText = std::move(sourceMap);
    entryRequest.laneFlag = descriptor.entrySourceMap ? 1 : 0;
    m_requests.push_back(std::move(entryRequest));
    return prepare();
}

BundleBootstrapResult BundleBootstrap::prepare() {
    const std::uint64_t documentEnd = m_libraryCount + m_documentScriptSources.size();
    while (m_nextRequest < m_requests.size()) {
        auto result = m_runtime.prepareScript(m_requests[m_nextRequest]);
        m_cacheKey = std::move(result.message);
        const std::uint64_t index = m_nextRequest;
        switch (static_cast<Status>(result.outcome)) {
        case Status::cacheHit:
        case Status::compiled:
            if (!result.script)
                return fail(1, "Bytecode cache reported a hit without a validated prepared script");
            ++m_nextRequest;
            if (index < m_libraryCount)
                m_libraries.push_back(std::move(result.script));
            else if (index < documentEnd)
                m_documentScripts.push_back(std::move(result.script));
            else
                m_entryScript = std::move(result.script);
            m_completion.reset();
            break;
        case Status::failed:
            // A document script keeps its compile error and reports it when it runs, as a browser does.
            if (index >= m_libraryCount && index < documentEnd && result.script) {
                m_documentScripts.push_back(std::move(result.script));
                ++m_nextRequest;
                break;
            }
            return fail(5, "Install-lane script compilation failed");
        case Status::synchronousCompilationRequired:
            return fail(4, "Bundle bootstrap forbids synchronous script compilation");
        case Status::scheduled:
            if (!result.completion)
                return fail(6, "Install-lane compilation was scheduled without a completion");
            m_completion = std::move(result.completion);
            m_state = BundleBootstrapState::preparing;
            return m_state;
        case Status::absent:
            return fail(3, "A validated prepared script is absent and the install lane refused preparation");
        default:
            return fail(6, "Install-lane preparation answered an unknown status");
        }
    }
    m_requests.clear();
    m_state = BundleBootstrapState::ready;
    return m_state;
}

BundleBootstrapResult BundleBootstrap::poll() {
    if (m_state != BundleBootstrapState::preparing)
        return m_state;
    if (!m_completion)
        return fail(6, "Preparing bundle lost its install-lane completion");
    if (!m_completion->ready())
        return m_state;
    // A stored exception leaves here with the completion kept and the state still preparing.
    const auto outcome = m_completion->outcome();
    m_completion.reset();
    switch (outcome) {
    case js_runtime::ScriptCompilationOutcome::Published:
        // The same request again; the runtime now serves the published script.
        return prepare();
    case js_runtime::ScriptCompilationOutcome::Failed:
        return fail(5, "Install-lane script compilation failed");
    case js_runtime::ScriptCompilationOutcome::Unpublished:
        return fail(6, "The validated prepared script could not be atomically published");
    }
    return fail(6, "Install-lane compilation delivered an unknown outcome");
}

ValueHandle BundleBootstrap::play(js_runtime::Realm& realm) const {
    // 1. Only a ready bootstrap plays, once per realm generation.
    if (m_state != BundleBootstrapState::ready || !m_entryScript)
        throw std::logic_error("Bundle is not playable until a validated prepared script is ready");
    const auto generation = realm.generation();
    if (std::find(m_playedGenerations.begin(), m_playedGenerations.end(), generation) != m_playedGenerations.end())
        throw std::logic_error("Bundle was already played in this realm generation");
    // The manifest's records pair with the materialised script elements by position; more records
    // than the document has scripts would run scripts without their elements.
    const auto& records = m_bundle->manifest().initialDocumentScripts;
    const std::size_t planScripts = m_documentPlan ? m_documentPlan->scripts().size() : 0;
    if (records && records->size() > planScripts)
        throw std::logic_error("Initial document script metadata lists more scripts than the document holds");
    m_playedGenerations.push_back(generation);

    // 2. The document, whose scripts the DOM never runs itself, and the stylesheets.
    std::vector<ValueHandle> elements;
    if (m_documentPlan) {
        elements = materializeInitialDocument(*m_documentPlan, realm);
        const auto& host = documentHost(realm);
        for (const auto& element : elements)
            host.markScriptStarted(element);
    }
    installManifestStylesheets(realm, m_stylesheets);
    if (m_documentPlan && elements.size() != planScripts)
        throw std::logic_error("Initial document script materialization count changed");
    std::vector<ValueHandle> kept;
    if (records) {
        for (std::size_t i = 0; i < records->size() && i < elements.size(); ++i) {
            if ((*records)[i].kind != InitialDocumentScriptKind::moduleEntry)
                kept.push_back(elements[i]);
        }
    }

    // 3. Libraries, then the document's classic scripts, then the entry.
    for (const auto& library : m_libraries)
        (void)realm.evaluate(library);
    if (!m_documentScripts.empty()) {
        const auto& host = documentHost(realm);
        const std::string inlineUrl = m_bundle->baseUrl() + "index.html";
        for (std::size_t k = 0; k < m_documentScripts.size() && k < kept.size(); ++k) {
            const auto& [record, text] = m_documentScriptSources[k];
            const bool external = record.kind == InitialDocumentScriptKind::classicSrc;
            if (!external && text.empty())
                continue;
            host.setCurrentScript(kept[k]);
            const std::string errorUrl = external ? realm.toString(realm.property(kept[k], "src")) : inlineUrl;
            const auto reporter = [&](const js_runtime::Diagnostic& diagnostic, const ValueHandle& error) {
                const std::uint64_t line = diagnostic.position ? diagnostic.position->line : record.line;
                const std::uint64_t column = diagnostic.position ? diagnostic.position->column : record.column;
                // The event's message is the one a browser gives an uncaught error: "Uncaught "
                // and the thrown value as a string ("Uncaught Error: ..."), or the engine's text
                // where that string cannot be had.
                std::string thrown = diagnostic.message;
                try {
                    if (!error.empty())
                        thrown = realm.toString(error);
                } catch (const js_runtime::JsException&) {
                }
                return host.reportClassicError("Uncaught " + thrown, errorUrl, line, column, error);
            };
            try {
                realm.evaluateClassicScript(m_documentScripts[k], errorUrl, reporter);
            } catch (...) {
                if (!realm.terminationRequested())
                    host.setCurrentScript({});
                throw;
            }
            if (!realm.terminationRequested())
                host.setCurrentScript({});
        }
    }
    ValueHandle completion = realm.evaluate(m_entryScript);

    // 4. The fragment and the load events, where the realm has a DOM.
    std::optional<js_runtime::HostModuleStateSlot> slot;
    try {
        slot = realm.hostModuleStateSlot(DocumentScriptHost::ModuleName);
    } catch (const std::invalid_argument&) {
    }
    if (slot) {
        const auto& host = documentHost(realm);
        host.resolveInitialFragment();
        host.dispatchDocumentLoadEvents();
    }
    return completion;
}

} // namespace tovarin::bundle_loader
