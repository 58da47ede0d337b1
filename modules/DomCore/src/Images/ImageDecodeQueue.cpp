/*
 * Turns image sources, bitmap bytes and animation frames into decoded pixels on one worker thread,
 * then hands each outcome to the realm's completion port. Callers enqueue jobs under the queue
 * mutex. run() takes them in order, decodes with no lock held and posts a task tagged with the
 * generation copied at construction. The text helpers at the top take a data: URL from raw string
 * to bytes and MIME type, and recognise SVG so that it bypasses the raster decoder. The worker
 * holds the realm's control record only weakly, so tasks that use it must lock it first. Closing
 * drops waiting jobs and joins the worker.
 */
#include "Images/ImageDecodeQueue.h"

#include "DomCoreRealmControl.h"
#include "Images/DecodedImages.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovarin::dom_core::detail {

namespace {

// 64 MiB of URL text, counted before percent and base64 decoding. The checks compare with a strict
// greater-than, so a URL of exactly this length still passes.
constexpr std::size_t kDataUrlByteLimit = 67108864;
constexpr std::size_t kDataUrlMediaTypeLimit = 4096;

// Only the text is lowered, so the prefix must be given in lower case or its letters cannot match.
// The cast to unsigned char matters because std::tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test has to come first: with a shorter text the subtraction would wrap and substr
    // would throw.
    return text.size() >= suffix.size() && startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// "image/svg+xml" in any case, ending there or followed by parameters.
bool svgMimeType(std::string_view type) {
    constexpr std::string_view kSvg = "image/svg+xml";
    // The byte after the name decides, so "image/svg+xml;charset=utf-8" matches while
    // "image/svg+xmlx" does not.
    return startsWithNoCase(type, kSvg) &&
           (type.size() == kSvg.size() || type[kSvg.size()] == ';' || type[kSvg.size()] == ' ');
}

// Only the first 64 bytes of the URL travel with the error, so a huge data: URL is not copied into
// diagnostics.
ImageSourceError dataUrlError(std::string message, std::string_view url) {
    return {std::move(message), std::string(url.substr(0, 64)), "image-source-data-uri", false};
}

// The oversized data: URL guard, before anything is copied: blanks skipped, tabs and line breaks
// ignored inside the scheme.
bool oversizedDataUrl(std::string_view url) {
    // Short URLs leave here, so the scheme is examined only when the answer can be true.
    if (url.size() <= kDataUrlByteLimit) {
        return false;
    }
    std::size_t at = 0;
    while (at < url.size() && static_cast<unsigned char>(url[at]) <= 32) {
        ++at;
    }
    std::string scheme;
    // Collects at most five significant characters. "da", a line break, then "ta:" gives "data:",
    // matching what preprocessImageUrl would make of it without building the full copy.
    for (; at < url.size() && scheme.size() < 5; ++at) {
        const char c = url[at];
        if (c != '\t' && c != '\n' && c != '\r') {
            scheme.push_back(c);
        }
    }
    return scheme.size() == 5 && startsWithNoCase(scheme, "data:");
}

// Returns -1 for a character that is no hex digit; callers must test for that before combining two
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes base64 with ASCII whitespace removed and padding optional: "SGk=" and "SGk" both give
// the two bytes of "Hi". Returns nothing for a character outside the alphabet, or for a length
// that cannot be whole bytes. Empty input gives an empty vector, not a failure.
std::optional<std::vector<std::byte>> forgivingBase64(std::string_view text) {
    std::string data;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') {
            data.push_back(c);
        }
    }
    // Padding comes off only when the length is a multiple of four, and at most two signs. Any "="
    // left after that is outside the alphabet and fails the decode below.
    if (data.size() % 4 == 0 && !data.empty()) {
        if (data.back() == '=') data.pop_back();
        if (!data.empty() && data.back() == '=') data.pop_back();
    }
    // One leftover character carries six bits, too few for a byte, so no valid encoding has this
    // length.
    if (data.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::byte> out;
    out.reserve(data.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : data) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else return std::nullopt;
        // For "SGk" the values are 18, 6 and 36. After two characters 12 bits are held, the top 8
        // give 72 ("H") and 4 remain; the third makes 10 bits, giving 105 ("i") with 2 left over
        // and dropped. Older bits stay in the buffer, but the 0xFF mask removes them, and unsigned
        // overflow merely discards the oldest.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::byte>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace

// Trims bytes up to 32 at both ends, drops tabs and line breaks anywhere, and lowers a data:
// scheme. execute() depends on the last step, because it tests for "data:" case-sensitively. Other
// URLs keep their case.
std::string preprocessImageUrl(std::string_view url) {
    std::size_t begin = 0;
    std::size_t end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 32) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
    }
    if (out.size() > 4 && startsWithNoCase(out, "data:")) {
        out.replace(0, 5, "data:");
    }
    return out;
}

// Tells SVG by file name or by content. For anything but a data: URL, a path ending in ".svg"
// before the query or fragment is enough, whatever the bytes hold. Otherwise the bytes must open
// with an svg element, after an optional byte order mark, blanks and XML declaration.
bool isSvgImageSource(std::string_view url, std::span<const std::byte> bytes) {
    if (!startsWithNoCase(url, "data:")) {
        const std::string_view path = url.substr(0, url.find_first_of("?#"));
        if (path.size() >= 4 && endsWithNoCase(path, ".svg")) {
            return true;
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto skipBlank = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    };
    skipBlank();
    if (text.substr(at).starts_with("<?xml")) {
        // The declaration must close within 512 bytes of its start, which bounds the search on
        // large input that merely begins like XML.
        const std::size_t close = text.substr(at, 512).find("?>");
        if (close == std::string_view::npos) {
            return false;
        }
        at += close + 2;
        skipBlank();
    }
    const std::string_view rest = text.substr(at);
    // The byte after "<svg" is checked so that a longer element name such as "<svgfoo" does not
    // count.
    return rest.starts_with("<svg") && (rest.size() == 4 || rest[4] == ' ' || rest[4] == '\n' || rest[4] == '>');
}

namespace {

// Taking unsigned char keeps std::isalnum defined for bytes of 128 and above, which would be
// negative where char is signed.
bool httpTokenByte(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool mimeToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return httpTokenByte(c); });
}

bool httpWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::string_view trimHttpWhitespace(std::string_view text) {
    while (!text.empty() && httpWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && httpWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Byte-wise lowering. The result is used both for output and for comparing parameter names, which
// makes the duplicate test below case-insensitive.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The MIME type parser and serialiser of the MIME Sniffing Standard; empty when it does not parse.
std::string serializedMimeType(std::string_view input) {
    std::string_view text = trimHttpWhitespace(input);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || !mimeToken(text.substr(0, slash)))
        return {};
    std::string out = lowered(text.substr(0, slash)) + "/";
    text.remove_prefix(slash + 1);
    const std::size_t semicolon = text.find(';');
    std::string_view subtype = text.substr(0, semicolon);
    while (!subtype.empty() && httpWhitespace(subtype.back()))
        subtype.remove_suffix(1);
    if (!mimeToken(subtype))
        return {};
    out += lowered(subtype);
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);
    std::vector<std::string> names;
    // On each pass the text starts at a ";". Every branch that shortens it must keep that true or
    // leave it empty, since the next line drops one byte unseen.
    while (!text.empty()) {
        text.remove_prefix(1); // the ";"
        while (!text.empty() && httpWhitespace(text.front()))
            text.remove_prefix(1);
        const std::size_t end = text.find_first_of(";=");
        const std::string name = lowered(text.substr(0, end));
        if (end == std::string_view::npos || text[end] == ';') {
            text = end == std::string_view::npos ? std::string_view() : text.substr(end);
            continue; // a name without "=" is skipped
        }
        text.remove_prefix(end + 1);
        std::string value;
        if (!text.empty() && text.front() == '"') {
            // Starts after the opening quote and undoes backslash escapes. A missing closing quote
            // is accepted and the value runs to the end. Whatever stands between the closing quote
            // and the next ";" is ignored.
            std::size_t i = 1;
            for (; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value.push_back(text[i]);
            }
            const std::size_t next = text.find(';', i);
            text = next == std::string_view::npos ? std::string_view() : text.substr(next);
        } else {
            const std::size_t next = text.find(';');
            std::string_view raw = text.substr(0, next);
            while (!raw.empty() && httpWhitespace(raw.back()))
                raw.remove_suffix(1);
            text = next == std::string_view::npos ? std::string_view() : text.substr(next);
            // An unquoted empty value drops the parameter, while a quoted one is kept: "a/b;x="
            // gives "a/b", but "a/b;x=\"\"" keeps x with its empty quotes.
            if (raw.empty())
                continue;
            value = raw;
        }
        const bool valueBytes = std::all_of(value.begin(), value.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b == '\t' || (b >= 32 && b <= 126) || b >= 128;
        });
        // The first use of a name wins: "text/plain;charset=a;CHARSET=b" becomes
        // "text/plain;charset=a". A bad name or a control character in the value drops that
        // parameter only, not the whole type.
        if (!mimeToken(name) || !valueBytes || std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        out += ";" + name + "=";
        // A value that is not a plain token, including an empty one, is written back in quotes
        // with quotes and backslashes escaped again, so the output parses to the same value.
        if (mimeToken(value)) {
            out += value;
        } else {
            out += '"';
            for (const char c : value) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out;
}

// The percent-encoded dot counts as a dot here and in doubleDotSegment, so "%2E" cannot slip past
// the path reduction.
bool dotSegment(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}

bool doubleDotSegment(std::string_view s) {
    const std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

} // namespace

// A path of the form data:/... rebuilt as the URL Standard's path state does; usual data: URLs
// ("data:" then a media type or a comma) are left as they are.
std::string serializeDataUrlPath(std::string_view text) {
    // Only a slash right after the scheme leads to a rebuild. "data:image/png,..." has a letter
    // there and is returned unchanged.
    if (text.size() <= 5 || !startsWithNoCase(text, "data:") || text[5] != '/')
        return std::string(text);
    std::size_t start = 5;
    if (text.size() > 6 && text[6] == '/') {
        const std::size_t end = text.find_first_of("/?#", 7);
        if (end == std::string_view::npos || text[end] != '/')
            return std::string(text);
        start = end;
    }
    // Segments end at the query or fragment, which is appended untouched at the end; slashes
    // inside it are not separators.
    const std::size_t stop = std::min(text.find_first_of("?#", start), text.size());
    std::vector<std::string_view> kept;
    bool trailing = false;
    for (std::size_t at = start + 1;;) {
        const std::size_t slash = std::min(text.find('/', at), stop);
        const std::string_view segment = text.substr(at, slash - at);
        const bool last = slash >= stop;
        // Reset for each segment so that only a final dot segment leaves a closing slash.
        // "data:/a/b/.." keeps "a" and becomes "data:/a/", while "data:/a/../b" becomes "data:/b".
        // A ".." with nothing left to remove is ignored.
        trailing = false;
        if (doubleDotSegment(segment)) {
            if (!kept.empty())
                kept.pop_back();
            trailing = last;
        } else if (dotSegment(segment)) {
            trailing = last;
        } else {
            kept.push_back(segment);
        }
        if (last)
            break;
        at = slash + 1;
    }
    std::string out(text.substr(0, start));
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    if (trailing || kept.empty())
        out += '/';
    out += text.substr(stop);
    return out;
}

// Splits the URL at its first comma into media type and payload, then decodes the payload.
// "data:text/plain;base64,SGk=" yields "Hi" with type "text/plain". The scheme itself is not
// verified, so callers must pass a data: URL. Length limits and bad base64 come back as errors,
// while a bad media type only falls back to the default.
os::Expected<DataUrlBytes, ImageSourceError> decodeDataUrl(std::string_view url) {
    if (url.size() > kDataUrlByteLimit) {
        return os::Unexpected(dataUrlError("Data URI encoded input exceeds the byte limit", url));
    }
    const std::string processed = serializeDataUrlPath(preprocessImageUrl(url));
    // The fragment is cut before the comma is looked for, so "data:,a#b" has the payload "a" and a
    // comma found only after "#" does not count.
    const std::string_view data = std::string_view(processed).substr(0, processed.find('#'));
    const std::size_t comma = data.find(',');
    if (comma == std::string_view::npos || data.empty()) {
        return os::Unexpected(dataUrlError("Data URI has no payload separator", processed));
    }
    // The offset is capped at the comma, so a comma within the first five characters gives an
    // empty media type instead of a wrapped length.
    std::string_view media =
        data.substr(std::min<std::size_t>(5, comma), comma - std::min<std::size_t>(5, comma));
    if (media.size() > kDataUrlMediaTypeLimit) {
        return os::Unexpected(dataUrlError("Data URI media type exceeds the byte limit", processed));
    }
    while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    bool base64 = false;
    if (endsWithNoCase(media, "base64")) {
        std::string_view before = media.substr(0, media.size() - 6);
        while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
        // The word counts as the base64 marker only after a semicolon, with spaces allowed
        // between. "data:base64,x" therefore stays plain text.
        if (!before.empty() && before.back() == ';') {
            base64 = true;
            media = before.substr(0, before.size() - 1);
        }
    }
    const std::string_view body = data.substr(comma + 1);
    if (body.size() > kDataUrlByteLimit) {
        return os::Unexpected(dataUrlError("Data URI payload exceeds the byte limit", processed));
    }
    std::string decoded;
    decoded.reserve(body.size());
    // Percent escapes are resolved before base64, so "%3D" can serve as padding. A "%" without two
    // hex digits after it is kept literally.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '%' && i + 2 < body.size() + 0 && hexValue(body[i + 1]) >= 0 && hexValue(body[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(body[i + 1]) * 16 + hexValue(body[i + 2])));
            i += 2;
        } else {
            decoded.push_back(body[i]);
        }
    }
    DataUrlBytes out;
    if (base64) {
        auto bytes = decoded.size() > kDataUrlByteLimit ? std::nullopt : forgivingBase64(decoded);
        if (!bytes) {
            return os::Unexpected(dataUrlError("Data URI payload is not valid base64", processed));
        }
        out.bytes = std::make_shared<const std::vector<std::byte>>(std::move(*bytes));
    } else {
        const auto* begin = reinterpret_cast<const std::byte*>(decoded.data());
        out.bytes = std::make_shared<const std::vector<std::byte>>(begin, begin + decoded.size());
    }
    std::string type(media);
    // A type that starts with its parameters gets the default essence: ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    if (type.starts_with(';'))
        type = "text/plain" + type;
    out.mimeType = type.empty() ? std::string() : serializedMimeType(type);
    if (out.mimeType.empty())
        out.mimeType = "text/plain;charset=US-ASCII";
    out.url = processed.substr(0, 64);
    return out;
}

// Copies what the worker needs from the control record under its mutex, so later jobs use these
// values without locking. The control must not be null. The thread starts last, once every field
// that run() reads is set.
ImageDecodeQueue::ImageDecodeQueue(const std::shared_ptr<RealmControl>& control, bool privateSvgImageSources,
                                   Delivery deliver)
    : control_(control), privateSvgImageSources_(privateSvgImageSources), deliver_(std::move(deliver)) {
    {
        std::lock_guard lock(control->mutex);
        if (control->completionPort) {
            port_ = *control->completionPort;
        }
        generation_ = control->generation;
        realmId_ = control->generation.realmId;
        realmName_ = control->realmName;
        diagnosticSink_ = control->diagnosticSink;
        imageBudget_ = control->decodedImageBudgetBytes;
    }
    thread_ = std::thread([this] { run(); });
}

ImageDecodeQueue::~ImageDecodeQueue() { close(); }

// Queues a source given by URL, as job kind 0. Throws InvalidStateError once the queue is closed,
// as the other two enqueue methods do, so no job can be added that the worker would not see.
void ImageDecodeQueue::enqueue(std::string url, bundle_loader::PackagedImageSourceResolver resolve) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError, "DOM image decoder is closed");
    }
    jobs_.push_back(Job{0, std::move(url), std::move(resolve)});
    wake_.notify_one();
}

// Queues bytes for a bitmap, as kind 1. The resolver travels with the job and is moved into the
// posted task, where deliverBitmapResult receives it with the bitmap id.
void ImageDecodeQueue::enqueueBitmap(std::uint64_t bitmapId, std::vector<std::byte> bytes,
                                     js_runtime::PromiseResolver resolver) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError, "DOM image decoder is closed");
    }
    Job job;
    job.kind = 1;
    job.bitmapId = bitmapId;
    job.bytes = std::move(bytes);
    job.resolver = std::move(resolver);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

// Queues one further frame of an animation that is already open, as kind 2. The job shares
// ownership of the animation, so its decoder outlives the wait in the queue.
void ImageDecodeQueue::enqueueAnimationFrame(std::shared_ptr<ImageAnimation> animation, std::size_t index) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError, "DOM image decoder is closed");
    }
    Job job;
    job.kind = 2;
    job.animation = std::move(animation);
    job.frameIndex = index;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

// Stops the worker and waits for the job in progress, which may still post its result. A repeated
// call returns at once, so the destructor may follow an explicit close.
void ImageDecodeQueue::close() noexcept {
    try {
        // Declared outside the locked block so that the waiting jobs, with their callbacks and
        // resolvers, are destroyed after the mutex is released and the worker joined.
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            closed_ = true;
            dropped.swap(jobs_);
            wake_.notify_one();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    } catch (...) {
    }
}

// The worker loop. Closing takes priority over waiting jobs, and the lock ends before decoding
// starts so that callers can enqueue meanwhile.
void ImageDecodeQueue::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            if (closed_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Frame jobs catch their own decoding failures and post their own task, so they skip the
        // Result path.
        if (job.kind == 2) {
            decodeAnimationFrame(job);
            continue;
        }
        Result result;
        try {
            result = job.kind == 1 ? decodeBitmap(job) : execute(job);
        } catch (const std::exception& error) {
            // Starts from a fresh Result so that an image or SVG flag set before the throw does
            // not reach the receiver beside the error.
            result = Result{};
            result.error = ImageSourceError{error.what(), job.url, "image-load", false};
        } catch (...) {
            result = Result{};
            result.error = ImageSourceError{"Image loader failed", job.url, "image-load", false};
        }
        if (job.kind == 1) {
            postBitmap(std::move(job), std::move(result));
        } else {
            post(job, std::move(result));
        }
    }
}

ImageDecodeQueue::Result ImageDecodeQueue::decodeBitmap(const Job& job) const {
    Result result;
    const auto fail = [&](std::string message, std::string code) {
        result.error = ImageSourceError{std::move(message), "", std::move(code), false};
        return result;
    };
    if (job.bytes.empty()) {
        return fail("createImageBitmap source has no bytes", "image-bitmap-decode");
    }
    // An animated image gives its first frame. Against the realm's image budget: a small file claiming a huge size fails from its header.
    auto decoded = image_loader::decodeImage(job.bytes, imageBudget_);
    if (!decoded) {
        return fail(decoded.error(), "image-bitmap-decode");
    }
    result.image = std::make_shared<image_loader::DecodedImage>(std::move(*decoded));
    return result;
}

// Takes a source from URL to one of five outcomes: an error, SVG bytes, a still image, an
// animation with its first frame, or a request for room. The checks run in order of precedence,
// SVG before any raster decoding and animation before a prepared image, so a prepared picture that
// is animated still plays.
ImageDecodeQueue::Result ImageDecodeQueue::execute(const Job& job) const {
    Result result;
    const auto fail = [&](std::string message, std::string url, std::string code) {
        result.error = ImageSourceError{std::move(message), std::move(url), std::move(code), false};
        return result;
    };
    // Has to precede preprocessImageUrl, which would otherwise copy the whole oversized string.
    if (oversizedDataUrl(job.url)) {
        return fail("Data URI encoded input exceeds the byte limit", job.url.substr(0, 64), "image-source-data-uri");
    }
    const std::string normalised = preprocessImageUrl(job.url);
    const bool dataUrl = normalised.size() > 4 && normalised.starts_with("data:");
    std::shared_ptr<const std::vector<std::byte>> bytes;
    std::shared_ptr<const image_loader::DecodedImage> prepared;
    std::string sourceUrl;
    std::string mimeType;
    std::array<std::byte, 48> sourceDetails{};
    if (dataUrl) {
        auto decoded = decodeDataUrl(normalised);
        if (!decoded) {
            result.error = decoded.error();
            return result;
        }
        bytes = std::move(decoded->bytes);
        mimeType = std::move(decoded->mimeType);
        sourceUrl = std::move(decoded->url);
    } else {
        if (!job.resolve) {
            // run() catches this and reports it as an "image-load" error, so a missing resolver
            // fails one job and not the thread.
            throw std::bad_function_call();
        }
        // The resolver gets the URL as it was enqueued, not the normalised form.
        auto resolved = job.resolve(job.url);
        if (!resolved) {
            const bundle_loader::PackagedImageSourceError& error = resolved.error();
            result.error = ImageSourceError{error.message, error.url, error.reason, error.readFailure};
            return result;
        }
        bytes = std::move(resolved->bytes);
        prepared = std::move(resolved->decoded);
        sourceUrl = std::move(resolved->url);
        mimeType = std::move(resolved->mimeType);
        sourceDetails = resolved->sourceDetails;
    }
    if (!bytes || bytes->empty()) {
        return fail("Image source resolver returned no bytes", sourceUrl, "image-source");
    }
    // What a success, and a refused SVG, tell the cache entry about the source.
    const auto describe = [&] {
        result.sourceDetails = sourceDetails;
        result.mimeType = mimeType;
    };
    if (svgMimeType(mimeType) || isSvgImageSource(normalised, *bytes)) {
        result.svg = true;
        // Called before the refusal too, so the error result still carries the MIME type and
        // source details.
        describe();
        if (!privateSvgImageSources_) {
            return fail("SVG image sources are not available", sourceUrl, "image-source-unsupported");
        }
        result.svgBytes = std::move(bytes);
        return result;
    }
    // An animation plays from its own decoder, which gives the first frame too.
    if (image_loader::isAnimatedImage(*bytes)) {
        auto opened = image_loader::AnimatedImage::open(bytes, imageBudget_);
        // A file that fails to open as an animation, or has a single frame, falls through to the
        // still-image path. Once it has opened with several frames, a failed first frame is a
        // final error.
        if (opened && (*opened)->frameCount() > 1) {
            auto first = (*opened)->frame(0);
            if (!first) {
                return fail(first.error(), sourceUrl, "image-decode");
            }
            describe();
            result.image = std::make_shared<image_loader::DecodedImage>(std::move(*first));
            result.animation = std::make_shared<ImageAnimation>();
            result.animation->decoder = std::move(*opened);
            result.animation->shown = result.image;
            return result;
        }
    }
    // The host decoded this one while warming up: no second decode.
    if (prepared) {
        describe();
        result.image = std::move(prepared);
        return result;
    }
    // An image that fits the budget but not beside the images held now is not decoded: the realm
    // thread makes room and asks again, or refuses it as the cache does.
    if (const auto header = image_loader::inspectImage(*bytes);
        header && header->decodedByteSize <= imageBudget_ && header->decodedByteSize > roomForDecodedImage()) {
        describe();
        result.roomNeeded = header->decodedByteSize;
        return result;
    }
    // Every source decodes against the realm's image budget, so a manifest that raises it admits
    // larger textures and a few-KB file claiming 16k × 16k allocates nothing.
    auto decoded = image_loader::decodeImage(*bytes, imageBudget_);
    if (!decoded) {
        return fail(decoded.error(), sourceUrl, "image-decode");
    }
    describe();
    result.image = std::make_shared<image_loader::DecodedImage>(std::move(*decoded));
    return result;
}

// Budget minus the decoded bytes that cannot be evicted. With a budget of 100, 80 charged and 30
// of those evictable, 50 are held and 50 are free. Once the control record is gone, the whole
// budget is returned.
std::uint64_t ImageDecodeQueue::roomForDecodedImage() const {
    const std::shared_ptr<RealmControl> live = control_.lock();
    if (!live) {
        return imageBudget_;
    }
    const std::uint64_t decoded = live->rasterLedger->charged(RasterChargeKind::DecodedImages);
    // The two figures are read one after the other, so the evictable one may be the larger. Both
    // minimums stop the unsigned subtractions from wrapping into a huge value.
    const std::uint64_t held = decoded - std::min(decoded, live->images.evictableBytes.value.load());
    return imageBudget_ - std::min(held, imageBudget_);
}

// A refused task (closed port, replaced realm) is destroyed here with its result.
void ImageDecodeQueue::post(const Job& job, Result result) {
    (void)port_.post(generation_, [control = control_, deliver = deliver_, url = job.url,
                                   result = std::move(result)](js_runtime::Realm& realm) mutable {
        deliver(realm, control, url, result);
    });
}

// A failed frame leaves the one on show; the animation asks again at its next step.
void ImageDecodeQueue::decodeAnimationFrame(const Job& job) {
    std::shared_ptr<const image_loader::DecodedImage> frame;
    try {
        // An exception or an error leaves the frame null, and the task is posted regardless,
        // because only that task clears frameRequested.
        auto decoded = job.animation->decoder->frame(job.frameIndex);
        if (decoded) {
            frame = std::make_shared<image_loader::DecodedImage>(std::move(*decoded));
        }
    } catch (...) {
    }
    (void)port_.post(generation_, [control = control_, animation = job.animation, index = job.frameIndex,
                                   frame = std::move(frame)](js_runtime::Realm&) mutable {
        const std::shared_ptr<RealmControl> live = control.lock();
        if (!live) {
            return;
        }
        std::lock_guard lock(live->mutex);
        // Cleared before the early return, so a failed frame does not block later requests.
        animation->frameRequested = false;
        if (!live->open || !frame) {
            return;
        }
        // Pixels and index change together under the control's mutex, so a reader holding it sees
        // a matching pair.
        animation->shown = std::move(frame);
        animation->shownIndex = index;
        // Unchanged display-list records keep the pixels they were decoded with.
        live->previousDisplayListWire.clear();
        live->displayListDirty = true;
        live->paintDirty = true;
    });
}

// Takes the job by value so that its resolver can be moved into the task. The diagnostic sink,
// realm id and name come from the copies made at construction, so reporting does not depend on the
// weak control record.
void ImageDecodeQueue::postBitmap(Job job, Result result) {
    (void)port_.post(generation_, [control = control_, id = job.bitmapId, resolver = std::move(job.resolver),
                                   result = std::move(result), sink = diagnosticSink_, realmId = realmId_,
                                   realmName = realmName_](js_runtime::Realm& realm) mutable {
        deliverBitmapResult(realm, control, id, resolver, result, BitmapDiagnostics{sink, realmId, realmName});
    });
}

} // namespace tovarin::dom_core::detail
