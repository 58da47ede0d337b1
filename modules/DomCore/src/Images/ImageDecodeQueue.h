#pragma once

// One decode thread per realm: image jobs (a URL and the resolver that gives its bytes) are
// resolved, classified (SVG, animated, raster) and decoded away from the realm thread; each
// finished job becomes one task posted through the realm's completion port. The thread never
// touches script values or the realm record.

#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/RealmGeneration.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core::detail {

struct RealmControl;
struct ImageAnimation;

struct ImageSourceError {
    std::string message;
    std::string url;
    std::string code;
    bool isError = false; // reported as an error rather than a warning
};

class ImageDecodeQueue {
public:
    struct Result {
        std::shared_ptr<const image_loader::DecodedImage> image;
        std::shared_ptr<const std::vector<std::byte>> svgBytes;
        std::shared_ptr<ImageAnimation> animation; // an animated raster's player, at its first frame
        std::optional<ImageSourceError> error;
        bool svg = false;
        // The resolved source's own details, for a raster success and a refused SVG; zero otherwise.
        std::array<std::byte, 48> sourceDetails{};
        std::string mimeType;
        // Set instead of `image` when the header asks for more bytes than the cache could make
        // room for: nothing was decoded.
        std::uint64_t roomNeeded = 0;
    };
    struct Job {
        std::uint8_t kind = 0; // 0 image job, 1 bitmap job, 2 animation frame job
        std::string url;
        bundle_loader::PackagedImageSourceResolver resolve;
        std::uint64_t bitmapId = 0;        // kind 1: the bitmap's source record
        std::vector<std::byte> bytes;      // kind 1: the encoded source
        js_runtime::PromiseResolver resolver; // kind 1: the promise returned to script
        std::shared_ptr<ImageAnimation> animation; // kind 2: the player
        std::size_t frameIndex = 0;                       // kind 2: the frame it asks for
    };
    // What a finished job hands to the realm thread; run there with the job's URL and result.
    using Delivery = std::function<void(js_runtime::Realm&, const std::weak_ptr<RealmControl>&, const std::string& url,
                                        Result& result)>;

    // Copies the port, generation, name and sink from the record (owner thread) and starts the thread.
    ImageDecodeQueue(const std::shared_ptr<RealmControl>& control, bool privateSvgImageSources, Delivery deliver);
    ~ImageDecodeQueue();
    ImageDecodeQueue(const ImageDecodeQueue&) = delete;
    ImageDecodeQueue& operator=(const ImageDecodeQueue&) = delete;

    // Owner thread. A closed queue throws NativeError InvalidStateError "DOM image decoder is closed".
    void enqueue(std::string url, bundle_loader::PackagedImageSourceResolver resolve);
    // Owner thread: decodes a bitmap's encoded bytes; its task settles `resolver` on the realm
    // thread. Same refusal once closed.
    void enqueueBitmap(std::uint64_t bitmapId, std::vector<std::byte> bytes, js_runtime::PromiseResolver resolver);
    // Owner thread: decodes frame `index` of an animation; its task puts the frame on show. Same
    // refusal once closed.
    void enqueueAnimationFrame(std::shared_ptr<ImageAnimation> animation, std::size_t index);
    // Drops the queued jobs, lets the one in hand finish, joins the thread. Idempotent, never throws.
    void close() noexcept;

    // The decode thread's work for one image job.
    [[nodiscard]] Result execute(const Job& job) const;

private:
    void run();
    [[nodiscard]] Result decodeBitmap(const Job& job) const;
    void post(const Job& job, Result result);
    void postBitmap(Job job, Result result);
    void decodeAnimationFrame(const Job& job);
    // The budget less the decoded images the cache cannot evict, as the counters stand now.
    [[nodiscard]] std::uint64_t roomForDecodedImage() const;

    std::weak_ptr<RealmControl> control_;
    js_runtime::CompletionPort port_;
    js_runtime::RealmGeneration generation_;
    std::uint64_t realmId_ = 0;
    std::string realmName_;
    std::function<void(const js_runtime::Diagnostic&)> diagnosticSink_;
    std::uint64_t imageBudget_ = 0; // the realm's decoded-image budget: every decode's byte limit
    bool privateSvgImageSources_ = false;
    Delivery deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closed_ = false;
    std::thread thread_;
};

// What the bitmap task reports its failures with: the queue's copies of the realm's fields.
struct BitmapDiagnostics {
    std::function<void(const js_runtime::Diagnostic&)> sink;
    std::uint64_t realmId = 0;
    std::string realmName;
};
// The body of a bitmap job's realm task (owner thread): the bitmap record receives its pixels and
// their memory charge, or goes; the promise resolves with [width, height] or rejects.
void deliverBitmapResult(js_runtime::Realm& realm, const std::weak_ptr<RealmControl>& weak, std::uint64_t bitmapId,
                         const js_runtime::PromiseResolver& resolver, ImageDecodeQueue::Result& result,
                         const BitmapDiagnostics& diagnostics);

// Leading and trailing bytes of value 32 or less removed, tabs and line breaks removed, a leading
// "data:" lowered.
std::string preprocessImageUrl(std::string_view url);
// Whether a resolved source is an SVG document, by its URL or its leading bytes.
bool isSvgImageSource(std::string_view normalisedUrl, std::span<const std::byte> bytes);
// The bytes of a data: URL (base64 or percent-encoded) and its MIME type.
struct DataUrlBytes {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    std::string mimeType; // serialised as the MIME Sniffing Standard does
    std::string url;      // the first 64 bytes of the processed URL text
};
// Paths of the form data:/... with their dot segments resolved; other text unchanged.
std::string serializeDataUrlPath(std::string_view text);
os::Expected<DataUrlBytes, ImageSourceError> decodeDataUrl(std::string_view url);

} // namespace tovarin::dom_core::detail
