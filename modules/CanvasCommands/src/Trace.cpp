/*
 * Serializes canvas traces to a binary container and reads them back. The container is a 24-byte
 * header, the identity text, then records framed by a kind byte and a 64-bit payload length.
 * payloadOf and parse are the two halves of one record format, so a field added, moved or resized
 * in one needs the same change in the other. TraceWriter writes the header on construction and
 * appends one frame per write call, counting bytes against a cap; writeTrace drives it for a whole
 * Trace. readTrace checks the header, then compares each stored length with the file size and its
 * limits before allocating, and hands the payload to parse.
 */
#include "tovarin/canvas_cmd/Trace.h"

#include "ByteIo.h"
#include "tovarin/canvas_cmd/OpEncoding.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tovarin::canvas_cmd::trace {

namespace {

using io::Reader;
using io::Writer;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Eight magic bytes, two 32-bit versions and the 64-bit identity length: 8 + 4 + 4 + 8 = 24.
// TraceWriter's constructor writes the fields in this order.
constexpr std::uint64_t kHeaderSize = 24;
// Upper bounds for lengths read from a file, 16 MiB for the identity and 1 GiB for a record. They
// are checked before the matching resize, so a corrupt length does not turn into a huge
// allocation.
constexpr std::uint64_t kMaxIdentity = 16777216;
constexpr std::uint64_t kMaxRecord = 1073741824;

// Builds the bytes that follow a record's frame. Boundary stores only its number and ReleaseClient
// only the client; the other kinds start with client and canvas. Release takes the default branch
// and adds nothing more, so its payload is 16 bytes.
std::vector<std::uint8_t> payloadOf(const Record& record) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    const auto kind = static_cast<std::uint8_t>(record.kind);
    if (kind == 0 || kind > 7) {
        fail("Canvas trace: invalid record kind");
    }
    if (record.kind == Kind::Boundary) {
        w.u64(record.boundary);
        return out;
    }
    w.u64(record.client);
    if (record.kind == Kind::ReleaseClient) {
        return out;
    }
    w.u64(record.canvas);
    switch (record.kind) {
    case Kind::Apply: {
        // The op names its canvas too, next to record.canvas, and parse rejects a record in which
        // the two differ.
        const std::vector<std::uint8_t> op = encode(record.op);
        w.bytes(op);
        break;
    }
    case Kind::Read:
        w.f64(record.rect.x), w.f64(record.rect.y), w.u32(record.rect.width), w.u32(record.rect.height);
        w.u32(record.pixels.width), w.u32(record.pixels.height);
        w.bytes(record.pixels.rgba);
        break;
    case Kind::Snapshot: {
        if (!record.image || (record.image->format == image_loader::DecodedPixelFormat::Rgba32Float)) {
            fail("Canvas trace: snapshot must be RGBA8");
        }
        const DecodedImage& image = *record.image;
        w.u64(record.boundary), w.u64(record.sequence), w.u8(static_cast<std::uint8_t>(record.backend));
        w.u32(image.width), w.u32(image.height), w.u8(image.premultipliedAlpha ? 1 : 0), w.u8(1);
        // No length precedes these pixels, unlike the Read and Seed data: parse works the size out
        // as width * height * 4, so the vector has to hold exactly that many bytes.
        w.raw({reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.pixels.size()});
        break;
    }
    case Kind::Seed:
        // A missing image is stored as a single 0 byte and comes back as a null pointer, so a seed
        // without pixels survives the round trip.
        w.u8(record.image ? 1 : 0);
        if (record.image) {
            const DecodedImage& image = *record.image;
            w.u32(image.width), w.u32(image.height),
                w.u8((image.format == image_loader::DecodedPixelFormat::Rgba32Float) ? 1 : 0),
                w.u8(image.premultipliedAlpha ? 1 : 0);
            w.u8(image.srgb ? 1 : 0), w.u64(image.revision);
            w.bytes({reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.pixels.size()});
        }
        break;
    default:
        break;
    }
    return out;
}

// Inverse of payloadOf. Each kind has to use its payload up to the last byte, or the check at the
// end throws; that catches a length or layout that disagrees with this reader.
Record parse(Kind kind, std::span<const std::uint8_t> payload) {
    Reader r(payload, "Canvas trace: truncated integer");
    Record record;
    record.kind = kind;
    // Compares a count taken from the file with the bytes left before it asks for them.
    const auto take = [&](std::uint64_t n) {
        if (r.left() < n) {
            fail("Canvas trace: truncated payload");
        }
        return r.raw(n);
    };
    if (kind == Kind::Boundary) {
        record.boundary = r.u64();
    } else if (kind == Kind::ReleaseClient) {
        record.client = r.u64();
    } else {
        record.client = r.u64();
        record.canvas = r.u64();
        switch (kind) {
        case Kind::Apply: {
            const std::uint64_t length = r.u64();
            record.op = decode(take(length));
            if (record.op.canvas != record.canvas) {
                fail("Canvas trace: apply canvas mismatch");
            }
            break;
        }
        case Kind::Read: {
            record.rect.x = r.f64(), record.rect.y = r.f64();
            record.rect.width = r.u32(), record.rect.height = r.u32();
            record.pixels.width = r.u32(), record.pixels.height = r.u32();
            const std::uint64_t count = r.u64();
            const auto bytes = take(count);
            std::uint64_t need = 0;
            // The product of two 32-bit extents fits in 64 bits, but the factor 4 can overflow,
            // which multiply reports by returning false. A 3 by 2 read needs 3 * 2 * 4 = 24 bytes,
            // so count must be 24.
            if (record.pixels.width != record.rect.width || record.pixels.height != record.rect.height ||
                !io::multiply(std::uint64_t(record.pixels.width) * record.pixels.height, 4, need) || need != count) {
                fail("Canvas trace: read dimensions mismatch");
            }
            record.pixels.rgba.assign(bytes.begin(), bytes.end());
            break;
        }
        case Kind::Snapshot: {
            record.boundary = r.u64();
            record.sequence = r.u64();
            const std::uint8_t backend = r.u8();
            if (backend > 1) {
                fail("Canvas trace: invalid backend");
            }
            record.backend = static_cast<Backend>(backend);
            auto image = std::make_shared<DecodedImage>();
            image->width = r.u32();
            image->height = r.u32();
            const std::uint8_t premultiplied = r.u8();
            const std::uint8_t second = r.u8();
            if (premultiplied > 1 || second > 1) {
                fail("Canvas trace: invalid snapshot metadata");
            }
            image->premultipliedAlpha = premultiplied == 1;
            // With a height of 0 no pixel bytes are expected and the vector stays empty.
            if (image->height != 0) {
                std::uint64_t need = 0;
                if (!io::multiply(std::uint64_t(image->width) * image->height, 4, need)) {
                    fail("Canvas trace: invalid snapshot dimensions");
                }
                const auto bytes = take(need);
                image->pixels.assign(reinterpret_cast<const std::byte*>(bytes.data()),
                                     reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
            }
            record.image = std::move(image);
            break;
        }
        case Kind::Seed: {
            const std::uint8_t present = r.u8();
            if (present > 1) {
                fail("Canvas trace: invalid image flag");
            }
            if (present == 1) {
                auto image = std::make_shared<DecodedImage>();
                image->width = r.u32();
                image->height = r.u32();
                const std::uint8_t format = r.u8();
                const std::uint8_t premultiplied = r.u8();
                const std::uint8_t second = r.u8();
                if (format > 1 || premultiplied > 1 || second > 1) {
                    fail("Canvas trace: unsupported image format");
                }
                image->format = format == 1 ? image_loader::DecodedPixelFormat::Rgba32Float
                                            : image_loader::DecodedPixelFormat::Rgba8Unorm;
                image->srgb = second == 1;
                image->premultipliedAlpha = premultiplied == 1;
                image->revision = r.u64();
                const std::uint64_t count = r.u64();
                const auto bytes = take(count);
                std::uint64_t need = 0;
                // A float texel takes four 4-byte channels, an 8-bit one four single bytes: a 2 by
                // 2 image needs 64 or 16 bytes.
                if (!io::multiply(std::uint64_t(image->width) * image->height, format == 1 ? 16 : 4, need) ||
                    need != count) {
                    fail("Canvas trace: image dimensions mismatch");
                }
                // The pixels are copied out because readTrace reuses its payload buffer for the
                // next record.
                image->pixels.assign(reinterpret_cast<const std::byte*>(bytes.data()),
                                     reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
                record.image = std::move(image);
            }
            break;
        }
        case Kind::Release:
            break;
        default:
            // readTrace casts the raw kind byte to Kind, so values outside the enumeration end up
            // here.
            fail("Canvas trace: unknown record kind");
        }
    }
    if (r.left() != 0) {
        fail("Canvas trace: trailing record bytes");
    }
    return record;
}

} // namespace

TraceWriter::TraceWriter(const std::filesystem::path& path, std::string_view identity, std::uint64_t byteCap)
    : byteCap_(byteCap) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        fail("Canvas trace: cannot open output");
    }
    std::vector<std::uint8_t> header;
    Writer w(header);
    w.raw(std::span(reinterpret_cast<const std::uint8_t*>(kMagic), 8));
    w.u32(kContainerVersion);
    w.u32(kOpSchemaVersion);
    w.u64(identity.size());
    w.raw(std::span(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()));
    if (header.size() > byteCap_) {
        fail("Canvas trace: byte cap reached");
    }
    out_.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    if (!out_) {
        fail("Canvas trace: write failed");
    }
    written_ = header.size();
}

TraceWriter::~TraceWriter() {
    // An exception must not leave a destructor, so a failed flush goes unreported here. Callers
    // that need to know call flush first, as writeTrace does.
    try {
        out_.flush();
    } catch (...) {
    }
}

void TraceWriter::write(const Record& record) {
    // The payload is complete before the first byte goes out, so a record that payloadOf rejects
    // leaves the file as it was.
    const std::vector<std::uint8_t> payload = payloadOf(record);
    const std::uint64_t size = 9 + payload.size();
    // Subtracting from the cap avoids a sum that could wrap. With a cap of 100 and 90 bytes
    // written, a 1-byte payload fits (9 + 1 = 10) and a 2-byte payload does not.
    if (written_ > byteCap_ || byteCap_ - written_ < size) {
        fail("Canvas trace: byte cap reached");
    }
    std::vector<std::uint8_t> frame;
    Writer w(frame);
    w.u8(static_cast<std::uint8_t>(record.kind));
    w.u64(payload.size());
    out_.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    out_.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    if (!out_) {
        fail("Canvas trace: write failed");
    }
    written_ += size;
}

void TraceWriter::flush() {
    out_.flush();
    if (!out_) {
        fail("Canvas trace: flush failed");
    }
}

void writeTrace(const std::filesystem::path& path, const Trace& trace) {
    // The largest 64-bit value as cap, so a whole trace is written without a practical limit.
    TraceWriter writer(path, trace.identity, ~0ULL);
    for (const Record& record : trace.records) {
        writer.write(record);
    }
    writer.flush();
}

// decodedByteCap counts the header, the identity and each record's 9 frame bytes as well as its
// payload; recordCap limits the number of records. Exceeding either throws, and no partial trace
// is returned.
Trace readTrace(const std::filesystem::path& path, std::uint64_t decodedByteCap, std::uint64_t recordCap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("Canvas trace: cannot open input");
    }
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(path, error);
    if (error || fileSize < kHeaderSize) {
        fail("Canvas trace: truncated input");
    }
    if (decodedByteCap < kHeaderSize) {
        fail("Canvas trace: decoded byte cap reached");
    }
    const auto readExactly = [&](std::uint8_t* into, std::uint64_t n) {
        in.read(reinterpret_cast<char*>(into), std::streamsize(n));
        if (std::uint64_t(in.gcount()) != n) {
            fail("Canvas trace: truncated input");
        }
    };
    std::uint8_t header[kHeaderSize];
    readExactly(header, kHeaderSize);
    Reader h(std::span<const std::uint8_t>(header, kHeaderSize), "Canvas trace: truncated input");
    if (std::memcmp(h.raw(8).data(), kMagic, 8) != 0) {
        fail("Canvas trace: wrong magic");
    }
    if (h.u32() != kContainerVersion) {
        fail("Canvas trace: unsupported container version");
    }
    if (h.u32() != kOpSchemaVersion) {
        fail("Canvas trace: wrong op schema version");
    }
    const std::uint64_t identityLength = h.u64();
    if (identityLength > kMaxIdentity) {
        fail("Canvas trace: oversize identity");
    }
    // This subtraction and the one below cannot wrap, because fileSize and decodedByteCap were
    // both checked to be at least kHeaderSize.
    if (identityLength > fileSize - kHeaderSize) {
        fail("Canvas trace: truncated input");
    }
    if (identityLength > decodedByteCap - kHeaderSize) {
        fail("Canvas trace: decoded byte cap reached");
    }
    Trace trace;
    trace.identity.resize(identityLength);
    readExactly(reinterpret_cast<std::uint8_t*>(trace.identity.data()), identityLength);
    std::uint64_t remaining = fileSize - kHeaderSize - identityLength;
    std::uint64_t consumed = kHeaderSize + identityLength;
    std::vector<std::uint8_t> payload;
    while (remaining > 0) {
        if (trace.records.size() >= recordCap) {
            fail("Canvas trace: record cap reached");
        }
        char kindByte = 0;
        if (!in.get(kindByte)) {
            // The size was taken before reading started. If the data ends early exactly between
            // two records the trace simply ends there, while an end inside a record fails in
            // readExactly.
            if (in.eof()) {
                break;
            }
            fail("Canvas trace: read failed");
        }
        if (consumed >= decodedByteCap) {
            fail("Canvas trace: decoded byte cap reached");
        }
        if (remaining < 9) {
            fail("Canvas trace: truncated input");
        }
        if (consumed + 9 > decodedByteCap) {
            fail("Canvas trace: decoded byte cap reached");
        }
        std::uint8_t lengthBytes[8];
        readExactly(lengthBytes, 8);
        const std::uint64_t length = Reader(std::span<const std::uint8_t>(lengthBytes, 8), "").u64();
        if (length > kMaxRecord) {
            fail("Canvas trace: oversize record");
        }
        if (length > remaining - 9) {
            fail("Canvas trace: record length exceeds remaining file bytes");
        }
        if (consumed + 9 + length > decodedByteCap) {
            fail("Canvas trace: decoded byte cap reached");
        }
        payload.resize(length);
        readExactly(payload.data(), length);
        remaining -= 9 + length;
        const std::size_t index = trace.records.size();
        try {
            trace.records.push_back(parse(static_cast<Kind>(static_cast<std::uint8_t>(kindByte)), payload));
        } catch (const std::exception& parseError) {
            // Adds the zero-based position, so a fault in the fourth record reads "record 3:
            // Canvas trace: trailing record bytes".
            fail("record " + std::to_string(index) + ": " + parseError.what());
        }
        consumed += 9 + length;
    }
    return trace;
}

} // namespace tovarin::canvas_cmd::trace
