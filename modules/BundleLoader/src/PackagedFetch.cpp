/*
 * Gives a script realm fetch, object URLs and image bytes backed by the installed bundle. install
 * exposes native functions to a prelude script; a fetch goes through them as a lookup for the
 * response metadata and then a read for the body. Both are queued to the realm's FetchControl
 * worker, which does the file work off the owner thread and posts completions back through the
 * realm's port to settle the promises. Image sources take a separate, synchronous path through
 * resolveImage, which shares the content source and the object URL registry. Closing the realm
 * state empties the registry and joins the worker.
 */
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <thread>

namespace tovarin::bundle_loader {
namespace detail {
std::string_view packagedFetchPrelude() noexcept;
}
namespace {

// The realm's DOM state when the realm has a DOM; packaged fetch also serves realms without one.
dom_core::DomCoreRealmState* domState(js_runtime::Realm& realm) noexcept {
    // A lookup that throws and a state of another type both end as null, so callers test one
    // pointer and a realm without a DOM is not an error.
    try {
        return dynamic_cast<dom_core::DomCoreRealmState*>(
            &realm.hostModuleState(realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName)));
    } catch (...) {
        return nullptr;
    }
}

// Static storage is required, since dependencies() returns a span over this array. The DOM module
// is left out because install works without it.
constexpr std::array<std::string_view, 2> kDependencies = {"web-events", "web-streams"};

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using Bytes = std::shared_ptr<const std::vector<std::byte>>;

constexpr std::string_view kClosed = "Packaged fetch realm is closed";

enum class FetchJobKind : std::int32_t { Lookup = 0, Read = 1 };

std::string_view logName(FetchJobKind kind) {
    return kind == FetchJobKind::Lookup ? "lookup" : "read";
}

// For a Lookup, target is the URL and method and credentials are filled in. For a Read, target is
// the body path from an earlier lookup and the other two stay empty.
struct FetchJob {
    FetchJobKind kind = FetchJobKind::Lookup;
    std::string target;
    std::string method;
    std::string credentials;
    js_runtime::PromiseResolver resolver;
};

// complete() tests failure first, then metadata, and takes what remains as a body. A result with
// none of them set therefore resolves to an empty body.
struct FetchResult {
    std::optional<detail::FetchFailure> failure;
    std::optional<detail::PackagedResponse> metadata;
    Bytes bytes;
    bool exclusive = false;
};

// Shares ownership of the bytes with the array buffer, so the memory outlives the job, the worker
// and the content source if script still holds the buffer. The pointer must not be null, as data()
// and size() dereference it.
class ImmutableBytesBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit ImmutableBytesBacking(Bytes bytes) : m_bytes(std::move(bytes)) {}
    // The engine's interface wants writable memory; script copies a buffer that
    // is not exclusive before anything could write to it.
    std::uint8_t* data() override {
        return const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(m_bytes->data()));
    }
    [[nodiscard]] std::size_t size() const override { return m_bytes->size(); }

private:
    Bytes m_bytes;
};

// Logging can itself throw, for instance while formatting. That is swallowed because this is
// called from the handlers of post(), where an escaping exception would end the worker thread.
void reportDroppedCompletion(FetchJobKind kind, const std::string& request,
                             std::string_view reason) noexcept {
    try {
        spdlog::error("packaged fetch completion dropped | kind={} request='{}' reason={}", logName(kind),
                      request, reason);
    } catch (...) {
    }
}

// One worker thread per realm: jobs are served one at a time in arrival order,
// so completions reach the owner thread in that order too.
class FetchControl {
public:
    // Everything the worker needs from the realm is copied here, so the thread itself does not
    // touch the Realm; it reaches it only through completions posted to the port.
    FetchControl(std::shared_ptr<const PackagedContentSource> source, PreparedContentReader reader,
                 Realm& realm)
        : m_source(std::move(source)), m_reader(std::move(reader)), m_port(realm.completionPort()),
          m_generation(realm.generation()), m_realmId(realm.id()), m_realmName(realm.name()),
          m_sink(realm.diagnosticSink()), m_worker([this] { run(); }) {}
    ~FetchControl() { close(); }
    FetchControl(const FetchControl&) = delete;
    FetchControl& operator=(const FetchControl&) = delete;

    // Refuses by throwing, before the job is stored, so a refused request leaves the queue as it
    // was. The limit counts waiting jobs only, since the one being served has already been taken
    // off.
    void enqueue(FetchJob job) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                throw NativeError(NativeErrorKind::InvalidStateError, std::string(kClosed));
            if (m_queue.size() >= kPackagedFetchQueueLimit) {
                throw NativeError(NativeErrorKind::InvalidStateError, "Packaged fetch request queue is full");
            }
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Stops the worker and waits for it. A job already being served is finished and its completion
    // posted first, while waiting jobs are dropped. A repeated call finds the thread no longer
    // joinable and does nothing.
    void close() noexcept {
        std::deque<FetchJob> discarded;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_closed) {
                m_closed = true;
                // The jobs move to a local so that they and their resolvers are destroyed after
                // the mutex is released, not under it.
                discarded.swap(m_queue);
            }
        }
        m_wake.notify_one();
        // A thread that joins itself gets an exception, which in this noexcept function would
        // terminate the process; hence the id comparison.
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
            m_worker.join();
    }

private:
    void run() {
        for (;;) {
            FetchJob job;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers a notification sent before the wait begins as well as
                // spurious wakeups. One notify_one is enough elsewhere because this thread is the
                // only waiter.
                m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
                if (m_closed)
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            FetchResult result;
            // Serving runs without the mutex, so enqueue does not block on file access. Exceptions
            // become failures here because one leaving the thread function would terminate the
            // process, and the promise would stay unsettled.
            try {
                result = serve(job);
            } catch (const std::exception& error) {
                result = {};
                result.failure = detail::FetchFailure{error.what(), "", "packaged-fetch-io"};
            } catch (...) {
                result = {};
                result.failure =
                    detail::FetchFailure{"Packaged fetch worker failed", "", "packaged-fetch-io"};
            }
            post(std::move(job), std::move(result));
        }
    }

    // Runs on the worker. A Lookup yields metadata only. A Read checks its path against the source
    // again, because the path comes from script and need not stem from a lookup.
    FetchResult serve(const FetchJob& job) const {
        FetchResult result;
        if (job.kind == FetchJobKind::Lookup) {
            auto answer = detail::lookup(*m_source, job.target, job.method, job.credentials);
            if (answer) {
                result.metadata = std::move(*answer);
            } else {
                result.failure = std::move(answer).error();
            }
            return result;
        }
        const std::string& path = job.target;
        // A leading slash marks the body of a reserved endpoint, as reserved descriptors keep
        // their full URL path. Only paths with a reserved row pass, so without an external mount
        // this branch always fails.
        if (!path.empty() && path.front() == '/') {
            const std::string url = std::string(kPackagedOrigin) + path;
            if (!m_source->lookupReserved(path)) {
                result.failure =
                    detail::FetchFailure{"Packaged response body is not a bound external endpoint", url,
                                         "packaged-fetch-security"};
                return result;
            }
            auto bytes = m_source->read(path);
            if (!bytes) {
                result.failure = detail::FetchFailure{bytes.error().message, url, "packaged-fetch-io"};
            } else {
                result.bytes = std::move(bytes->bytes);
                // False for reserved bodies: the listing buffer is the same for each request, so
                // script must copy it before writing.
                result.exclusive = bytes->fromExternalMount;
            }
            return result;
        }
        const std::string url = m_source->bundle()->baseUrl() + path;
        const PackagedContentDescriptor* descriptor = m_source->lookup(path);
        if (!descriptor) {
            result.failure = detail::FetchFailure{"Packaged response body is not manifest-listed", url,
                                                  "packaged-fetch-security"};
            return result;
        }
        std::optional<BundleReadError> error;
        // The prepared reader replaces the source for bundle files only; mounted files always go
        // through the source with its checks and budget. Bytes from the reader leave exclusive
        // false, since the reader may hold on to them.
        if (descriptor->origin == 0 && m_reader) {
            auto bytes = m_reader(path);
            if (bytes) {
                result.bytes = std::move(*bytes);
            } else {
                error = std::move(bytes).error();
            }
        } else {
            auto bytes = m_source->read(path);
            if (bytes) {
                result.bytes = std::move(bytes->bytes);
                // Every read of the source makes a buffer of its own; script may keep it uncopied.
                result.exclusive = result.bytes.use_count() == 1;
            } else {
                error = std::move(bytes).error();
            }
        }
        // The code separates content that failed verification from content that could not be read.
        // It reaches the diagnostic only; script sees just the message.
        if (error) {
            result.bytes.reset();
            result.failure = detail::FetchFailure{error->message, url,
                                                  error->kind == BundleReadErrorKind::integrity
                                                      ? "packaged-fetch-integrity"
                                                      : "packaged-fetch-io"};
        }
        return result;
    }

    void post(FetchJob job, FetchResult result) {
        const FetchJobKind kind = job.kind;
        const std::string target = job.target;
        // The completion captures copies and not this, so it can still run after the FetchControl
        // has been destroyed.
        auto completion = [resolver = std::move(job.resolver), result = std::move(result), sink = m_sink,
                           realmId = m_realmId, realmName = m_realmName](Realm& realm) {
            complete(realm, resolver, result, sink, realmId, realmName);
        };
        try {
            // The generation recorded at construction ties the completion to that realm
            // generation. When the port does not accept it, the loss is only logged, as there is
            // no realm left to settle the promise in.
            if (m_port.post(m_generation, std::move(completion)) !=
                js_runtime::CompletionPostOutcome::Posted) {
                reportDroppedCompletion(kind, target, "stale-generation");
            }
        } catch (const std::exception& error) {
            reportDroppedCompletion(kind, target, error.what());
        } catch (...) {
            reportDroppedCompletion(kind, target, "<non-standard exception>");
        }
    }

    // Runs with the realm at hand, which makes it the place where script values are created. It
    // settles the promise once: rejected for a failure, resolved with a metadata object, or
    // resolved with a body.
    static void complete(Realm& realm, const js_runtime::PromiseResolver& resolver, const FetchResult& result,
                         const std::function<void(const js_runtime::Diagnostic&)>& sink,
                         std::uint64_t realmId, const std::string& realmName) {
        if (result.failure) {
            const auto& failure = *result.failure;
            if (sink) {
                js_runtime::Diagnostic diagnostic;
                diagnostic.realmId = realmId;
                diagnostic.realmName = realmName;
                diagnostic.phase = js_runtime::DiagnosticPhase::NativeCompletion;
                // A security refusal is a warning, because script asked for something outside the
                // bundle; failures to deliver listed content are errors.
                diagnostic.severity = failure.code == "packaged-fetch-security"
                                          ? js_runtime::DiagnosticSeverity::Warning
                                          : js_runtime::DiagnosticSeverity::Error;
                diagnostic.source = failure.url;
                diagnostic.message = failure.message;
                diagnostic.cause = failure.code;
                diagnostic.moduleName = "packaged-fetch";
                // The script receives the rejection and may handle it: the game goes on.
                diagnostic.disposition = js_runtime::DiagnosticDisposition::Continue;
                // A throwing sink must not keep the rejection below from happening, or script
                // would wait on its promise forever.
                try {
                    sink(diagnostic);
                } catch (...) {
                }
            }
            const ValueHandle error = realm.createError(NativeErrorKind::TypeError, failure.message);
            resolver.rejectOnOwner(realm, error);
            return;
        }
        if (result.metadata) {
            const auto& m = *result.metadata;
            // Without a prototype, the object shows the prelude only the properties set here,
            // whatever script has added to Object.prototype.
            const ValueHandle object = realm.createNullPrototypeObject();
            realm.setProperty(object, "status", NativeValue(static_cast<double>(m.status)));
            realm.setProperty(object, "statusText", NativeValue(m.statusText));
            realm.setProperty(object, "url", NativeValue(m.url));
            realm.setProperty(object, "path", NativeValue(m.bodyPath));
            realm.setProperty(object, "mime", NativeValue(m.contentType));
            // Script numbers are doubles, so a length is exact up to 2^53 bytes.
            realm.setProperty(object, "length", NativeValue(static_cast<double>(m.contentLength)));
            realm.setProperty(object, "allow", NativeValue(m.allow));
            realm.setProperty(object, "cacheControl", NativeValue(m.cacheControl));
            realm.setProperty(object, "nullBody", NativeValue(m.headOnly));
            resolver.resolveOnOwner(realm, object);
            return;
        }
        // An empty vector stands in for missing bytes, because the backing dereferences its
        // pointer.
        const Bytes bytes = result.bytes ? result.bytes : std::make_shared<const std::vector<std::byte>>();
        const ValueHandle buffer =
            realm.createExternalArrayBuffer(std::make_shared<ImmutableBytesBacking>(bytes));
        const ValueHandle object = realm.createNullPrototypeObject();
        realm.setProperty(object, "bytes", NativeValue(buffer));
        realm.setProperty(object, "exclusive", NativeValue(result.exclusive));
        resolver.resolveOnOwner(realm, object);
    }

    std::shared_ptr<const PackagedContentSource> m_source;
    PreparedContentReader m_reader;
    js_runtime::CompletionPort m_port;
    js_runtime::RealmGeneration m_generation;
    std::uint64_t m_realmId = 0;
    std::string m_realmName;
    std::function<void(const js_runtime::Diagnostic&)> m_sink;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<FetchJob> m_queue;
    bool m_closed = false;
    // The thread uses the members above as soon as it starts, and members are initialized in
    // declaration order, so any new member belongs before this one.
    std::thread m_worker; // last: started once everything above exists
};

// Maps object URLs to their bytes. The counter only grows, so a revoked URL is not handed out
// again while the registry lives. std::less<> lets find take a string_view without building a
// string.
struct ObjectUrlRegistry {
    std::string prefix;
    std::uint64_t counter = 0;
    mutable std::mutex mutex;
    std::map<std::string, Bytes, std::less<>> entries;
};

// Accepts real strings only; numbers, objects and missing arguments raise a TypeError instead of
// being converted.
std::string requiredString(const js_runtime::CallFrame& frame, std::size_t index, std::string_view label) {
    if (frame.size() <= index || frame.argument(index).kind() != js_runtime::ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, std::string(label) + " must be a string");
    }
    return frame.argument(index).string();
}

} // namespace

namespace {

constexpr std::size_t kChannelArtworkMaxBytes = 2 * 1024 * 1024;

// Matches the 11-character prefix followed by exactly 64 lowercase hex digits, 75 characters in
// all. Uppercase digits or a file extension make it an ordinary path.
bool isChannelArtworkPath(std::string_view path) {
    constexpr std::string_view prefix = "cas/sha256/";
    if (path.size() != prefix.size() + 64 || !path.starts_with(prefix))
        return false;
    for (const char c : path.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Tries the sources in a fixed order: object URLs from the registry, then channel artwork, then
// content listed by the bundle. It reads on the calling thread, not on the fetch worker.
os::Expected<PackagedImageSource, PackagedImageSourceError>
resolveImage(std::string_view url, const std::shared_ptr<const PackagedContentSource>& source,
             const std::shared_ptr<ObjectUrlRegistry>& registry, const PreparedContentReader& reader,
             const PreparedImageLookup& images, const ChannelArtworkLookup& artwork) {
    if (url.size() > 4 && url.starts_with("blob:")) {
        // The result shares ownership of the bytes, so revoking the URL afterwards does not affect
        // an image already resolved. Blob URLs are looked up by their full text and skip URL
        // resolution.
        const std::lock_guard lock(registry->mutex);
        const auto found = registry->entries.find(url);
        if (found == registry->entries.end()) {
            return os::Unexpected(PackagedImageSourceError{"Blob URL is revoked or unknown", std::string(url),
                                                           "packaged-image-object-url", false});
        }
        return PackagedImageSource{found->second, nullptr, std::string(url), false};
    }
    auto resolved = source->bundle()->resolveUrl(url, "same-origin");
    if (!resolved) {
        return os::Unexpected(PackagedImageSourceError{resolved.error().message, resolved.error().url,
                                                       "packaged-image-security", false});
    }
    std::string path = resolved->path;
    if (isChannelArtworkPath(path)) {
        if (artwork) {
            // The callback gets only the 64 digits after the prefix. Null bytes mean it has no
            // such artwork, and the lookup continues below in the bundle.
            if (auto bytes = artwork(std::string_view(path).substr(11))) {
                // Exactly 2 MiB is still accepted. Larger artwork ends here as not found and does
                // not fall back to the bundle.
                if (bytes->size() > kChannelArtworkMaxBytes) {
                    return os::Unexpected(
                        PackagedImageSourceError{"Channel artwork is not resident or authorized",
                                                 resolved->url, "packaged-image-not-found", false});
                }
                return PackagedImageSource{std::move(bytes), nullptr, resolved->url, true};
            }
        }
        // The bundle lists such artwork with an extension, so the digits alone would not match a
        // listed path. This must follow the callback, which is given a view of the unchanged path.
        path += ".webp";
    }
    const PackagedContentDescriptor* descriptor = source->lookup(path);
    if (!descriptor) {
        return os::Unexpected(PackagedImageSourceError{
            "Packaged image logical path is not listed by the installed game manifest: " + path,
            resolved->url, "packaged-image-not-found", false});
    }
    std::optional<BundleReadError> error;
    Bytes bytes;
    // Same choice as in FetchControl::serve: the prepared reader serves bundle files only, and
    // mounted files keep the source's checks.
    if (descriptor->origin == 0 && reader) {
        auto read = reader(path);
        if (read)
            bytes = std::move(*read);
        else
            error = std::move(read).error();
    } else {
        auto read = source->read(path);
        if (read)
            bytes = std::move(read->bytes);
        else
            error = std::move(read).error();
    }
    if (error) {
        return os::Unexpected(PackagedImageSourceError{
            error->message, resolved->url,
            error->kind == BundleReadErrorKind::integrity ? "packaged-image-integrity" : "packaged-image-io",
            true});
    }
    std::shared_ptr<const image_loader::DecodedImage> decoded;
    // A decoded image accompanies the bytes and does not replace them; it may be null, and the
    // bytes have to be read successfully first.
    if (descriptor->origin == 0 && images) {
        decoded = images(path);
    }
    PackagedImageSource out{std::move(bytes), std::move(decoded), resolved->url, false};
    out.mimeType = descriptor->mime;
    return out;
}

} // namespace

class PackagedFetchRealmState::Impl {
public:
    std::shared_ptr<FetchControl> control;
    std::shared_ptr<ObjectUrlRegistry> registry;
    std::shared_ptr<const PackagedContentSource> source;
    PreparedContentReader reader;
    PreparedImageLookup images;
    ChannelArtworkLookup artwork;
};

// The resolver holds shared copies and not this, so it may outlive the realm state. After close()
// the registry it shares is empty, and object URLs then resolve as revoked.
PackagedImageSourceResolver PackagedFetchRealmState::imageSourceResolver() const {
    return [source = m_impl->source, registry = m_impl->registry, reader = m_impl->reader,
            images = m_impl->images, artwork = m_impl->artwork](std::string_view url) {
        return resolveImage(url, source, registry, reader, images, artwork);
    };
}

PackagedFetchRealmState::PackagedFetchRealmState(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PackagedFetchRealmState::~PackagedFetchRealmState() {
    close();
}

// Safe to repeat, which matters because teardown calls it and the destructor calls it again. It
// blocks until the worker has finished its current job.
void PackagedFetchRealmState::close() noexcept {
    if (m_impl->registry) {
        const std::lock_guard lock(m_impl->registry->mutex);
        m_impl->registry->entries.clear();
    }
    if (m_impl->control) {
        m_impl->control->close();
        // Dropping the reference makes the weak pointers in the script functions expire, so later
        // calls get the closed-realm error.
        m_impl->control.reset();
    }
}

std::size_t PackagedFetchRealmState::objectUrlCount() const {
    if (!m_impl->registry)
        return 0;
    const std::lock_guard lock(m_impl->registry->mutex);
    return m_impl->registry->entries.size();
}

// The content source must refer to the very same bundle object, not an equal one, because URLs
// resolve against the source's bundle while the base URL comes from m_bundle. Without a source,
// one with no external mount is created.
PackagedFetchHostModule::PackagedFetchHostModule(std::shared_ptr<const InstalledBundle> bundle,
                                                 Options options)
    : m_bundle(std::move(bundle)), m_options(std::move(options)) {
    if (!m_bundle)
        throw std::invalid_argument("Installed bundle is required for packaged fetch");
    if (m_options.contentSource && m_options.contentSource->bundle() != m_bundle) {
        throw std::invalid_argument("Packaged content source was prepared for a different installed bundle");
    }
    if (!m_options.contentSource)
        m_options.contentSource = makePackagedContentSource(m_bundle);
}

// Builds the realm's state, its native functions and the bootstrap object, then runs the prelude
// that turns them into script APIs. The worker thread starts with the FetchControl, so each way
// out, including a throw, must lead to close(); from the point where state exists, its destructor
// ensures that.
std::unique_ptr<js_runtime::HostModuleState> PackagedFetchHostModule::install(Realm& realm) const {
    auto impl = std::make_unique<PackagedFetchRealmState::Impl>();
    impl->control =
        std::make_shared<FetchControl>(m_options.contentSource, m_options.preparedContentReader, realm);
    impl->registry = std::make_shared<ObjectUrlRegistry>();
    impl->registry->prefix = m_bundle->baseUrl();
    impl->source = m_options.contentSource;
    impl->reader = m_options.preparedContentReader;
    impl->images = m_options.preparedImageLookup;
    impl->artwork = m_options.channelArtworkLookup;
    // Script can keep these functions after the realm state is closed. Weak references keep a
    // leftover function from holding the worker or the stored bytes alive.
    const std::weak_ptr<FetchControl> weakControl = impl->control;
    const std::weak_ptr<ObjectUrlRegistry> weakRegistry = impl->registry;
    auto state = std::make_unique<PackagedFetchRealmState>(std::move(impl));

    const ValueHandle lookup = realm.createPromiseFunction(
        "packagedFetchLookup", 3, [weakControl](const js_runtime::CallFrame& frame) -> NativeValue {
            FetchJob job;
            job.kind = FetchJobKind::Lookup;
            job.target = requiredString(frame, 0, "Packaged fetch URL");
            job.method = requiredString(frame, 1, "Packaged fetch method");
            job.credentials = requiredString(frame, 2, "Packaged fetch credentials mode");
            const auto control = weakControl.lock();
            if (!control)
                throw NativeError(NativeErrorKind::InvalidStateError, std::string(kClosed));
            // The promise is created only after the arguments and the control have been checked.
            // The job carries the resolver to the worker and back, while script receives the
            // promise at once.
            js_runtime::Promise promise = frame.realm()->createPromise();
            job.resolver = promise.resolver;
            control->enqueue(std::move(job));
            return NativeValue(promise.value);
        });
    const ValueHandle read = realm.createPromiseFunction(
        "packagedFetchRead", 1, [weakControl](const js_runtime::CallFrame& frame) -> NativeValue {
            // method and credentials stay empty, as a read works from the body path alone.
            FetchJob job;
            job.kind = FetchJobKind::Read;
            job.target = requiredString(frame, 0, "Packaged content path");
            const auto control = weakControl.lock();
            if (!control)
                throw NativeError(NativeErrorKind::InvalidStateError, std::string(kClosed));
            js_runtime::Promise promise = frame.realm()->createPromise();
            job.resolver = promise.resolver;
            control->enqueue(std::move(job));
            return NativeValue(promise.value);
        });
    const ValueHandle createObjectUrl = realm.createFunction(
        "packagedCreateObjectURL", 1, [weakRegistry](const js_runtime::CallFrame& frame) -> NativeValue {
            const auto registry = weakRegistry.lock();
            if (!registry)
                throw NativeError(NativeErrorKind::InvalidStateError, std::string(kClosed));
            if (frame.size() == 0)
                throw NativeError(NativeErrorKind::TypeError, "Blob bytes are required");
            const js_runtime::BorrowedBytes borrowed = frame.argument(0).borrowBytes();
            const auto* begin = reinterpret_cast<const std::byte*>(borrowed.data);
            // The bytes are copied because the borrowed memory belongs to script, which could
            // change it after the URL exists. A null pointer, as an empty buffer may have, gives
            // an empty range and so an empty entry.
            auto bytes = std::make_shared<const std::vector<std::byte>>(
                begin, begin == nullptr ? begin : begin + borrowed.byteLength);
            const std::lock_guard lock(registry->mutex);
            // Numbering starts at 1: the first URL is "blob:", the base URL and "1". The increment
            // happens under the registry mutex, which keeps the numbers unique.
            std::string url = "blob:" + registry->prefix + std::to_string(++registry->counter);
            registry->entries.insert_or_assign(url, std::move(bytes));
            return NativeValue(std::move(url));
        });
    const ValueHandle revokeObjectUrl = realm.createFunction(
        "packagedRevokeObjectURL", 1, [weakRegistry](const js_runtime::CallFrame& frame) -> NativeValue {
            const std::string url = requiredString(frame, 0, "Blob URL");
            // An unknown or already revoked URL is ignored, and so is a registry that no longer
            // exists, because in each case there is nothing left to release.
            if (const auto registry = weakRegistry.lock()) {
                const std::lock_guard lock(registry->mutex);
                if (const auto it = registry->entries.find(url); it != registry->entries.end()) {
                    registry->entries.erase(it);
                }
            }
            return NativeValue();
        });

    const ValueHandle bootstrap = realm.createObject();
    realm.setProperty(bootstrap, "events", NativeValue(web_events::webEventsInternals(realm)));
    realm.setProperty(bootstrap, "streams", NativeValue(web_streams::webStreamsInternals(realm)));
    const std::string baseUrl = m_bundle->baseUrl();
    realm.setProperty(bootstrap, "baseUrl", NativeValue(baseUrl));
    realm.setProperty(bootstrap, "documentUrl", NativeValue(baseUrl + m_options.locationSearch));
    realm.setProperty(bootstrap, "locationSearch", NativeValue(m_options.locationSearch));
    // The property exists only when the host supplied a callback. The callback is copied into the
    // function, so it does not depend on this module object staying alive.
    if (m_options.requestReload) {
        const auto reload = m_options.requestReload;
        realm.setProperty(bootstrap, "requestReload",
                          NativeValue(realm.createFunction(
                              "requestReload", 0, [reload](const js_runtime::CallFrame&) -> NativeValue {
                                  reload();
                                  return NativeValue();
                              })));
    }
    realm.setProperty(bootstrap, "lookup", NativeValue(lookup));
    realm.setProperty(bootstrap, "read", NativeValue(read));
    realm.setProperty(bootstrap, "createObjectURL", NativeValue(createObjectUrl));
    realm.setProperty(bootstrap, "revokeObjectURL", NativeValue(revokeObjectUrl));
    // `location` is no instance of an interface the realm can name, yet a platform object.
    realm.setProperty(bootstrap, "refuseClone", NativeValue(realm.createCloneRefuser()));
    // Blob and File: the interfaces of this prelude whose instances clones write.
    realm.setGlobal("__tovarinSerialisable", NativeValue(realm.createSerialisableRegistrar()));
    // The bootstrap must be global before the prelude is evaluated below, since that evaluation is
    // handed nothing but its source and name.
    realm.setGlobal("__packagedFetchBootstrap", NativeValue(bootstrap));
    // A realm with a DOM gets its image bytes and its web fonts' fetch from here.
    dom_core::DomCoreRealmState* dom = domState(realm);
    if (dom != nullptr)
        dom->installImageSourceResolver(state->imageSourceResolver());
    // The DOM takes the global fetch only after the prelude has run. If either step throws, the
    // resolver is removed and the state closed before the exception goes on, so the DOM keeps no
    // resolver from a failed install.
    try {
        (void)realm.evaluate(detail::packagedFetchPrelude(), "tovarin://packaged-fetch/prelude.js");
        if (dom != nullptr)
            dom->captureWebFontFetch(realm.global("fetch"));
    } catch (...) {
        if (dom != nullptr)
            dom->removeImageSourceResolver();
        state->close();
        throw;
    }
    return state;
}

std::span<const std::string_view> PackagedFetchHostModule::dependencies() const {
    return kDependencies;
}

// The resolver is removed first, so the DOM no longer asks for images from a state that is being
// closed. A state of another type is left alone.
void PackagedFetchHostModule::teardown(Realm& realm, js_runtime::HostModuleState& state) const {
    if (dom_core::DomCoreRealmState* dom = domState(realm))
        dom->removeImageSourceResolver();
    if (auto* typed = dynamic_cast<PackagedFetchRealmState*>(&state))
        typed->close();
}

} // namespace tovarin::bundle_loader
