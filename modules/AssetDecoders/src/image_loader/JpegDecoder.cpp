// JPEG through libjpeg-turbo: baseline, progressive and arithmetic-coded files, grey, YCbCr, RGB,
// and (Adobe, inverted) CMYK and YCCK, to opaque RGBA8, turned upright by its Exif orientation. A file that ends early shows the rows that
// decoded (a progressive one what its scans so far give); a bounded number of scans, a memory cap
// and the decode clock keep hostile files from running long.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

constexpr int kScanLimit = 1000;
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

std::uint32_t be16(std::span<const std::byte> b, std::size_t at) {
    return (std::to_integer<std::uint32_t>(b[at]) << 8) | std::to_integer<std::uint32_t>(b[at + 1]);
}

// Where a file that ends early is best cut before an end marker is put after it: before a marker
// segment the data ends inside, or at the end when it ends inside a scan's entropy-coded data.
std::size_t completeLength(std::span<const std::byte> b) {
    const auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(b[i]); };
    std::size_t p = 2;
    while (p + 1 < b.size()) {
        if (at(p) != 0xFF) {
            return p; // no marker where one belongs
        }
        const std::uint32_t marker = at(p + 1);
        if (marker == 0xFF) {
            ++p; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xD9 || p + 4 > b.size()) {
            return p;
        }
        const std::size_t end = p + 2 + be16(b, p + 2);
        if (end > b.size()) {
            return p;
        }
        p = end;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker that is not a stuffed zero or a restart.
            while (p + 1 < b.size() && !(at(p) == 0xFF && at(p + 1) != 0x00 && !(at(p + 1) >= 0xD0 && at(p + 1) <= 0xD7))) {
                ++p;
            }
            if (p + 1 >= b.size()) {
                return b.size();
            }
        }
    }
    return std::min(p, b.size());
}

struct JpegFailure {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

struct JpegInput {
    jpeg_source_mgr manager{};
    const JOCTET* data = nullptr;
    std::size_t size = 0;
    bool ended = false;     // all bytes were handed over
    bool insertEnd = false; // at the end, hand an end marker instead of suspending
};

struct JpegProgress {
    jpeg_progress_mgr manager{};
    const DecodeLimits* limits = nullptr;
    char tooLong = 0;
};

void exitWithMessage(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

void quietMessage(j_common_ptr, int) {}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto* input = reinterpret_cast<JpegInput*>(cinfo->src);
    if (!input->ended) {
        input->ended = true;
        input->manager.next_input_byte = input->data;
        input->manager.bytes_in_buffer = input->size;
        return TRUE;
    }
    if (!input->insertEnd) {
        return FALSE; // suspend: the data has ended
    }
    input->manager.next_input_byte = kEndOfImage;
    input->manager.bytes_in_buffer = 2;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    auto* source = cinfo->src;
    if (count <= 0) {
        return;
    }
    if (static_cast<std::size_t>(count) <= source->bytes_in_buffer) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<std::size_t>(count);
        return;
    }
    // Past the end: nothing more to read.
    source->next_input_byte += source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
}

void termSource(j_decompress_ptr) {}

void checkProgress(j_common_ptr cinfo) {
    auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kScanLimit) {
        ERREXIT(cinfo, JERR_NOTIMPL);
    }
    if (progress->limits->expired()) {
        progress->tooLong = 1;
        ERREXIT(cinfo, JERR_NOTIMPL);
    }
}

struct JpegSession {
    jpeg_decompress_struct cinfo{};
    JpegFailure failure;
    JpegInput input;
    JpegProgress progress;
    bool created = false;

    JpegSession(std::span<const std::byte> bytes, bool insertEnd, const DecodeLimits& limits) {
        cinfo.err = jpeg_std_error(&failure.manager);
        failure.manager.error_exit = exitWithMessage;
        failure.manager.emit_message = quietMessage;
        input.data = reinterpret_cast<const JOCTET*>(bytes.data());
        input.size = insertEnd ? completeLength(bytes) : bytes.size();
        input.insertEnd = insertEnd;
        input.manager.init_source = initSource;
        input.manager.fill_input_buffer = fillInput;
        input.manager.skip_input_data = skipInput;
        input.manager.resync_to_restart = jpeg_resync_to_restart;
        input.manager.term_source = termSource;
        progress.limits = &limits;
        progress.manager.progress_monitor = checkProgress;
    }
    ~JpegSession() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

// 0 read, 1 suspended (data ended), -1 failed.
int readHeader(JpegSession& session) {
    if (setjmp(session.failure.jump)) {
        return -1;
    }
    jpeg_create_decompress(&session.cinfo);
    session.created = true;
    jpeg_save_markers(&session.cinfo, JPEG_APP0 + 2, 0xFFFF); // ICC profile segments
    session.cinfo.src = &session.input.manager;
    session.cinfo.progress = &session.progress.manager;
    if (jpeg_read_header(&session.cinfo, TRUE) != JPEG_HEADER_OK) {
        return 1;
    }
    return 0;
}

bool cmykSource(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// Starts the decompression: 0 started, 1 suspended before any row, -1 failed.
int start(JpegSession& session, std::uint64_t memoryCap) {
    jpeg_decompress_struct& cinfo = session.cinfo;
    if (setjmp(session.failure.jump)) {
        return -1;
    }
    cinfo.out_color_space = cmykSource(cinfo) ? JCS_CMYK : JCS_EXT_RGBA;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.mem->max_memory_to_use = static_cast<long>(memoryCap);
    return jpeg_start_decompress(&cinfo) ? 0 : 1;
}

// Reads rows into `pixels` until the image or the data ends: false on a failure.
bool readRows(JpegSession& session, std::byte* pixels, std::uint8_t* cmykRow) {
    jpeg_decompress_struct& cinfo = session.cinfo;
    if (setjmp(session.failure.jump)) {
        return false;
    }
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW row = cmykRow != nullptr ? cmykRow : reinterpret_cast<JSAMPROW>(pixels + std::size_t{y} * stride);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            return true; // the data ended: the rows so far stay
        }
        if (cmykRow != nullptr) {
            // Adobe's CMYK is stored inverted: each channel times the inverted black.
            auto* out = reinterpret_cast<std::uint8_t*>(pixels + std::size_t{y} * stride);
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
                const unsigned k = cmykRow[x * 4 + 3];
                for (int c = 0; c < 3; ++c) {
                    out[x * 4 + c] = static_cast<std::uint8_t>((cmykRow[x * 4 + c] * k + 127) / 255);
                }
                out[x * 4 + 3] = 255;
            }
        }
        if ((y & 15) == 0 && session.progress.limits->expired()) {
            session.progress.tooLong = 1;
            std::strncpy(session.failure.message, kDecodeTooLong, sizeof session.failure.message - 1);
            return false;
        }
    }
    return true;
}

// The embedded ICC profile, empty when there is none or it is broken.
std::vector<std::uint8_t> iccProfile(JpegSession& session) {
    std::vector<std::uint8_t> out;
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (setjmp(session.failure.jump)) {
        std::free(data);
        return {};
    }
    if (jpeg_read_icc_profile(&session.cinfo, &data, &length) && data != nullptr) {
        out.assign(data, data + length);
    }
    std::free(data);
    return out;
}

std::string failureOf(const JpegSession& session) {
    if (session.progress.tooLong != 0) {
        return kDecodeTooLong;
    }
    return session.failure.message[0] != '\0' ? std::string(session.failure.message) : "JPEG decode failed";
}

// A failure of the file's data, not of this decoder's memory or time.
bool dataFault(const JpegSession& session) {
    const int code = session.cinfo.err->msg_code;
    return session.progress.tooLong == 0 && code != JERR_OUT_OF_MEMORY && code != JERR_VIRTUAL_BUG;
}

bool jpegSignature(std::span<const std::byte> bytes) {
    return bytes.size() >= 3 && bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xD8} &&
           bytes[2] == std::byte{0xFF};
}

// One decode attempt: nullopt when it suspended before the first row (the caller tries again with
// an end marker after the data).
std::optional<DecodeResult> attempt(std::span<const std::byte> bytes, const DecodeLimits& limits, bool insertEnd) {
    JpegSession session(bytes, insertEnd, limits);
    const int header = readHeader(session);
    if (header < 0) {
        return DecodeResult(os::Unexpected(failureOf(session)));
    }
    if (header > 0) {
        return DecodeResult(os::Unexpected(std::string("JPEG data ends before its image")));
    }
    auto metadata = checkedMetadata(session.cinfo.image_width, session.cinfo.image_height);
    if (!metadata) {
        return DecodeResult(os::Unexpected(std::move(metadata.error())));
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return DecodeResult(os::Unexpected(std::move(fits.error())));
    }
    // Coefficient buffers of a multi-scan file take about two bytes a sample.
    const std::uint64_t memoryCap = std::min<std::uint64_t>(metadata->decodedByteSize * 3 + (16u << 20), 1u << 30);
    const int started = start(session, memoryCap);
    if (started < 0) {
        // A file whose data breaks once its header is read (a table it never defines) shows as its
        // transparent picture, as Chromium shows it; running out of memory or time stays a failure.
        if (dataFault(session)) {
            return DecodeResult(blankImage(*metadata));
        }
        return DecodeResult(os::Unexpected(failureOf(session)));
    }
    if (started > 0) {
        return std::nullopt;
    }
    if (session.cinfo.output_width != metadata->width || session.cinfo.output_height != metadata->height) {
        return DecodeResult(os::Unexpected(std::string("JPEG output size disagrees with its header")));
    }
    DecodedImage image = blankImage(*metadata);
    std::vector<std::uint8_t> cmyk;
    if (cmykSource(session.cinfo)) {
        cmyk.resize(std::size_t{metadata->width} * 4);
    }
    if (!readRows(session, image.pixels.data(), cmyk.empty() ? nullptr : cmyk.data()) &&
        !dataFault(session)) {
        return DecodeResult(os::Unexpected(failureOf(session)));
    }
    if (cmyk.empty() && session.cinfo.jpeg_color_space != JCS_GRAYSCALE) {
        applyIccProfile(iccProfile(session), image);
    }
    return DecodeResult(std::move(image));
}


// The orientation tag (1 to 8) of the file's Exif segment, 1 when there is none or it is unreadable.
int exifOrientation(std::span<const std::byte> b) {
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == std::byte{0xFF}) {
        const std::uint32_t marker = std::to_integer<std::uint32_t>(b[at + 1]);
        if (marker == 0xDA || marker == 0xD9) {
            break; // the image data: no Exif segment comes later
        }
        const std::size_t length = be16(b, at + 2);
        if (length < 2 || length > b.size() - at - 2) {
            break;
        }
        const std::size_t body = at + 4;
        const std::size_t end = at + 2 + length;
        if (marker == 0xE1 && end - body >= 14 && std::memcmp(b.data() + body, "Exif\0\0", 6) == 0) {
            const std::size_t tiff = body + 6;
            const bool little = std::memcmp(b.data() + tiff, "II", 2) == 0;
            if (!little && std::memcmp(b.data() + tiff, "MM", 2) != 0) {
                return 1;
            }
            const auto u16 = [&](std::size_t p) {
                return p + 2 > end ? 0u : little ? (std::to_integer<std::uint32_t>(b[p]) | (std::to_integer<std::uint32_t>(b[p + 1]) << 8))
                                                 : be16(b, p);
            };
            const auto u32 = [&](std::size_t p) {
                return little ? u16(p) | (u16(p + 2) << 16) : (u16(p) << 16) | u16(p + 2);
            };
            const std::size_t ifd = tiff + u32(tiff + 4);
            if (ifd < tiff || ifd + 2 > end) {
                return 1;
            }
            const std::uint32_t count = u16(ifd);
            for (std::uint32_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= end; ++i) {
                const std::size_t entry = ifd + 2 + i * 12;
                if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                    const std::uint32_t value = u16(entry + 8);
                    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
                }
            }
            return 1;
        }
        at = end;
    }
    return 1;
}

// The stored rows turned upright by an Exif orientation (2 to 8; 5 to 8 swap the sides).
DecodedImage oriented(DecodedImage image, int orientation) {
    if (orientation <= 1) {
        return image;
    }
    const std::uint32_t w = image.width, h = image.height;
    const bool swap = orientation >= 5;
    DecodedImage out = image;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    const auto* in = reinterpret_cast<const std::uint32_t*>(image.pixels.data());
    auto* to = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            default: sx = w - 1 - y; sy = x; break; // 8
            }
            to[std::size_t{y} * out.width + x] = in[std::size_t{sy} * w + sx];
        }
    }
    return out;
}

} // namespace

InspectResult inspectJpeg(std::span<const std::byte> bytes) {
    if (!jpegSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a JPEG file"));
    }
    const DecodeLimits limits;
    JpegSession session(bytes, false, limits);
    const int header = readHeader(session);
    if (header != 0) {
        return os::Unexpected(header > 0 ? std::string("JPEG data ends before its image") : failureOf(session));
    }
    const bool swap = exifOrientation(bytes) >= 5;
    return checkedMetadata(swap ? session.cinfo.image_height : session.cinfo.image_width,
                           swap ? session.cinfo.image_width : session.cinfo.image_height);
}

DecodeResult decodeJpeg(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!jpegSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a JPEG file"));
    }
    std::optional<DecodeResult> result = attempt(bytes, limits, false);
    if (!result) {
        // A multi-scan file whose data ends before its last scan: what its coefficients so far give.
        result = attempt(bytes, limits, true);
    }
    if (!result) {
        return os::Unexpected(std::string("JPEG data ends before its image"));
    }
    if (!*result) {
        return std::move(*result);
    }
    // Shown upright, as browsers show it.
    return oriented(std::move(**result), exifOrientation(bytes));
}

} // namespace tovarin::image_loader::detail
