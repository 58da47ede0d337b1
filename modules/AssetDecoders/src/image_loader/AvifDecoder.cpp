// AVIF through libavif (AV1 by dav1d or libaom): the primary image, converted to straight RGBA8,
// its ICC profile converted to sRGB; an image sequence plays through AnimatedImage. The file's
// item boxes are read here first, in one pass: libavif's own parse takes time that grows with the
// square of the item count, and it decodes a grid with every tile's decoder and picture alive at
// once. A grid is decoded here instead, tile by tile into the one output (each tile handed to
// libavif as a file of its own), after its output is charged to the budget. libavif is opened on
// the first decode: linked, it and its AV1 codecs would load with every start.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <avif/avif.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

// libavif's functions, resolved once from the library opened on first use.
struct Libavif {
    decltype(&::avifDecoderCreate) decoderCreate = nullptr;
    decltype(&::avifDecoderDestroy) decoderDestroy = nullptr;
    decltype(&::avifDecoderNextImage) decoderNextImage = nullptr;
    decltype(&::avifDecoderNthImageTiming) decoderNthImageTiming = nullptr;
    decltype(&::avifDecoderParse) decoderParse = nullptr;
    decltype(&::avifDecoderReset) decoderReset = nullptr;
    decltype(&::avifDecoderSetIOMemory) decoderSetIOMemory = nullptr;
    decltype(&::avifImageAllocatePlanes) imageAllocatePlanes = nullptr;
    decltype(&::avifImageCreate) imageCreate = nullptr;
    decltype(&::avifImageDestroy) imageDestroy = nullptr;
    decltype(&::avifImageYUVToRGB) imageYUVToRGB = nullptr;
    decltype(&::avifRGBImageSetDefaults) rgbImageSetDefaults = nullptr;
    decltype(&::avifResultToString) resultToString = nullptr;
    std::string error; // empty once every function resolved
};

const Libavif& libavif() {
    static const Libavif api = [] {
        Libavif api;
        void* library = dlopen(TOVARIN_LIBAVIF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            api.error = std::string("AVIF decoder unavailable: ") + (why ? why : TOVARIN_LIBAVIF_SONAME);
            return api;
        }
        const auto resolve = [&](auto& function, const char* name) {
            if (!api.error.empty()) return;
            dlerror();
            void* symbol = dlsym(library, name);
            if (!symbol) {
                const char* why = dlerror();
                api.error = std::string("AVIF decoder unavailable: ") + (why ? why : name);
                return;
            }
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        resolve(api.decoderCreate, "avifDecoderCreate");
        resolve(api.decoderDestroy, "avifDecoderDestroy");
        resolve(api.decoderNextImage, "avifDecoderNextImage");
        resolve(api.decoderNthImageTiming, "avifDecoderNthImageTiming");
        resolve(api.decoderParse, "avifDecoderParse");
        resolve(api.decoderReset, "avifDecoderReset");
        resolve(api.decoderSetIOMemory, "avifDecoderSetIOMemory");
        resolve(api.imageAllocatePlanes, "avifImageAllocatePlanes");
        resolve(api.imageCreate, "avifImageCreate");
        resolve(api.imageDestroy, "avifImageDestroy");
        resolve(api.imageYUVToRGB, "avifImageYUVToRGB");
        resolve(api.rgbImageSetDefaults, "avifRGBImageSetDefaults");
        resolve(api.resultToString, "avifResultToString");
        return api;
    }();
    return api;
}

struct AvifDecoderDeleter {
    void operator()(avifDecoder* decoder) const { libavif().decoderDestroy(decoder); }
};
using AvifDecoderPtr = std::unique_ptr<avifDecoder, AvifDecoderDeleter>;

std::string failure(const char* step, avifResult result) {
    return std::string("AVIF ") + step + " failed: " + libavif().resultToString(result);
}

// ---- the item boxes of an ISO-BMFF file ----

using Bytes = std::span<const std::byte>;

// libavif's parse is handed no file with more items than this (it looks items up one by one).
constexpr std::size_t kLibavifItemLimit = 1024;
// Items past this many make a file unreadable here too (a 256 x 256 grid with its alpha grid fits).
constexpr std::size_t kItemLimit = 140000;

std::uint64_t bigEndian(Bytes b, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | std::to_integer<std::uint64_t>(b[at + i]);
    return value;
}

// Reads fields front to back; reading past the end sets `failed` and gives 0.
struct Reader {
    Bytes b;
    std::size_t at = 0;
    bool failed = false;

    std::uint64_t read(std::size_t count) {
        if (failed || count > b.size() - at) {
            failed = true;
            return 0;
        }
        const std::uint64_t value = bigEndian(b, at, count);
        at += count;
        return value;
    }
    std::string_view kind() {
        if (failed || b.size() - at < 4) {
            failed = true;
            return {};
        }
        at += 4;
        return {reinterpret_cast<const char*>(b.data() + at - 4), 4};
    }
};

struct Box {
    std::string_view kind;
    Bytes body;  // after the header
    Bytes whole; // the header too
};

// The boxes one after another in `b`; nullopt when one does not fit.
std::optional<std::vector<Box>> childBoxes(Bytes b) {
    std::vector<Box> out;
    std::size_t at = 0;
    while (at < b.size()) {
        if (b.size() - at < 8) {
            return std::nullopt;
        }
        std::uint64_t size = bigEndian(b, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (b.size() - at < 16) return std::nullopt;
            size = bigEndian(b, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = b.size() - at;
        }
        if (size < header || size > b.size() - at) {
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(size);
        out.push_back(Box{std::string_view(reinterpret_cast<const char*>(b.data() + at + 4), 4),
                          b.subspan(at + header, length - header), b.subspan(at, length)});
        at += length;
    }
    return out;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Item {
    std::uint32_t id = 0;
    std::string_view type;
    std::uint32_t constructionMethod = 0; // 0 file offsets, 1 the idat box
    std::vector<Extent> extents;
    std::vector<std::uint16_t> properties; // indices into `AvifItems::properties`, from 0
    std::vector<std::uint32_t> tiles;      // its dimg references, in order
    std::uint32_t auxiliaryFor = 0;        // the item its auxl reference names
};

// What the file's meta box says: its items, their properties and references.
struct AvifItems {
    bool hasMeta = false;
    bool hasMovie = false;
    std::uint32_t primary = 0;
    std::vector<Item> items;
    std::unordered_map<std::uint32_t, std::size_t> byId;
    std::vector<Box> properties;
    Bytes idat;

    Item* item(std::uint32_t id) {
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : &items[found->second];
    }
    const Box* property(const Item& item, std::string_view kind) const {
        for (const std::uint16_t index : item.properties) {
            if (properties[index].kind == kind) return &properties[index];
        }
        return nullptr;
    }
};

std::string malformed(const char* box) { return std::string("AVIF ") + box + " box is malformed"; }

os::Expected<void, std::string> readLocations(Bytes body, AvifItems& out) {
    Reader r{body};
    const auto version = r.read(1);
    r.read(3);
    const auto sizes = r.read(2);
    const std::size_t offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const std::size_t indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
    const auto validSize = [](std::size_t n) { return n == 0 || n == 4 || n == 8; };
    if (version > 2 || !validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseSize) ||
        !validSize(indexSize)) {
        return os::Unexpected(malformed("iloc"));
    }
    const std::uint64_t count = r.read(version < 2 ? 2 : 4);
    if (count > kItemLimit) {
        return os::Unexpected(std::string("AVIF file holds too many items"));
    }
    for (std::uint64_t i = 0; i < count && !r.failed; ++i) {
        const auto id = static_cast<std::uint32_t>(r.read(version < 2 ? 2 : 4));
        const std::uint32_t method = version == 0 ? 0 : static_cast<std::uint32_t>(r.read(2) & 15);
        r.read(2); // data reference index
        const std::uint64_t base = r.read(baseSize);
        const std::uint64_t extents = r.read(2);
        Item* item = out.item(id);
        if (item == nullptr) {
            out.byId.emplace(id, out.items.size());
            item = &out.items.emplace_back();
            item->id = id;
        }
        item->constructionMethod = method;
        item->extents.clear();
        for (std::uint64_t e = 0; e < extents && !r.failed; ++e) {
            r.read(indexSize);
            const std::uint64_t offset = r.read(offsetSize);
            const std::uint64_t length = r.read(lengthSize);
            if (offset > std::numeric_limits<std::uint64_t>::max() - base) {
                return os::Unexpected(malformed("iloc"));
            }
            item->extents.push_back(Extent{base + offset, length});
        }
    }
    if (r.failed) {
        return os::Unexpected(malformed("iloc"));
    }
    return {};
}

os::Expected<void, std::string> readItemInfo(Bytes body, AvifItems& out) {
    Reader r{body};
    const auto version = r.read(1);
    r.read(3);
    const std::uint64_t count = r.read(version == 0 ? 2 : 4);
    if (r.failed) {
        return os::Unexpected(malformed("iinf"));
    }
    if (count > kItemLimit) {
        return os::Unexpected(std::string("AVIF file holds too many items"));
    }
    auto entries = childBoxes(body.subspan(r.at));
    if (!entries) {
        return os::Unexpected(malformed("iinf"));
    }
    for (const Box& entry : *entries) {
        if (entry.kind != "infe") continue;
        Reader e{entry.body};
        const auto entryVersion = e.read(1);
        e.read(3);
        if (entryVersion < 2) continue; // no item type to read
        const auto id = static_cast<std::uint32_t>(e.read(entryVersion == 2 ? 2 : 4));
        e.read(2); // protection index
        const std::string_view type = e.kind();
        if (e.failed) {
            return os::Unexpected(malformed("infe"));
        }
        Item* item = out.item(id);
        if (item == nullptr) {
            out.byId.emplace(id, out.items.size());
            item = &out.items.emplace_back();
            item->id = id;
        }
        item->type = type;
    }
    return {};
}

os::Expected<void, std::string> readReferences(Bytes body, AvifItems& out) {
    Reader head{body};
    const auto version = head.read(1);
    head.read(3);
    auto references = childBoxes(body.subspan(std::min<std::size_t>(4, body.size())));
    if (head.failed || !references) {
        return os::Unexpected(malformed("iref"));
    }
    const std::size_t idSize = version == 0 ? 2 : 4;
    for (const Box& reference : *references) {
        if (reference.kind != "dimg" && reference.kind != "auxl") continue;
        Reader r{reference.body};
        Item* from = out.item(static_cast<std::uint32_t>(r.read(idSize)));
        const std::uint64_t count = r.read(2);
        for (std::uint64_t i = 0; i < count && !r.failed; ++i) {
            const auto to = static_cast<std::uint32_t>(r.read(idSize));
            if (from == nullptr || r.failed) continue;
            if (reference.kind == "dimg") {
                from->tiles.push_back(to);
            } else if (from->auxiliaryFor == 0) {
                from->auxiliaryFor = to;
            }
        }
        if (r.failed) {
            return os::Unexpected(malformed("iref"));
        }
    }
    return {};
}

os::Expected<void, std::string> readProperties(Bytes body, AvifItems& out) {
    auto children = childBoxes(body);
    if (!children) {
        return os::Unexpected(malformed("iprp"));
    }
    for (const Box& child : *children) {
        if (child.kind == "ipco") {
            auto properties = childBoxes(child.body);
            if (!properties || properties->size() > 65535) {
                return os::Unexpected(malformed("ipco"));
            }
            out.properties = std::move(*properties);
        }
    }
    for (const Box& child : *children) {
        if (child.kind != "ipma") continue;
        Reader r{child.body};
        const auto version = r.read(1);
        const auto flags = r.read(3);
        const std::uint64_t count = r.read(4);
        if (count > kItemLimit) {
            return os::Unexpected(std::string("AVIF file holds too many items"));
        }
        for (std::uint64_t i = 0; i < count && !r.failed; ++i) {
            Item* item = out.item(static_cast<std::uint32_t>(r.read(version < 1 ? 2 : 4)));
            const std::uint64_t associations = r.read(1);
            for (std::uint64_t a = 0; a < associations && !r.failed; ++a) {
                const std::uint64_t value = (flags & 1) != 0 ? r.read(2) & 0x7FFF : r.read(1) & 0x7F;
                if (value == 0 || item == nullptr) continue; // 0: no property
                if (value > out.properties.size()) {
                    return os::Unexpected(malformed("ipma"));
                }
                item->properties.push_back(static_cast<std::uint16_t>(value - 1));
            }
        }
        if (r.failed) {
            return os::Unexpected(malformed("ipma"));
        }
    }
    return {};
}

// The top-level boxes and, when there is one, the meta box's items.
os::Expected<AvifItems, std::string> readItems(Bytes bytes) {
    AvifItems out;
    auto top = childBoxes(bytes);
    if (!top) {
        // A file cut short: the boxes before the cut are all libavif gets to see either.
        top.emplace();
        std::size_t at = 0;
        while (bytes.size() - at >= 8) {
            const std::uint64_t size = bigEndian(bytes, at, 4);
            if (size < 8 || size > bytes.size() - at) break;
            top->push_back(Box{std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4),
                               bytes.subspan(at + 8, size - 8), bytes.subspan(at, size)});
            at += size;
        }
    }
    for (const Box& box : *top) {
        if (box.kind == "moov") out.hasMovie = true;
        if (box.kind != "meta" || out.hasMeta || box.body.size() < 4) continue;
        out.hasMeta = true;
        auto children = childBoxes(box.body.subspan(4));
        if (!children) {
            return os::Unexpected(malformed("meta"));
        }
        // Item info first, so the counts are checked before anything else is kept per item.
        const std::string_view order[] = {"iinf", "iloc", "iref", "iprp", "pitm", "idat"};
        for (const std::string_view kind : order) {
            for (const Box& child : *children) {
                if (child.kind != kind) continue;
                os::Expected<void, std::string> read;
                if (kind == "iinf") read = readItemInfo(child.body, out);
                else if (kind == "iloc") read = readLocations(child.body, out);
                else if (kind == "iref") read = readReferences(child.body, out);
                else if (kind == "iprp") read = readProperties(child.body, out);
                else if (kind == "idat") out.idat = child.body;
                else {
                    Reader r{child.body};
                    const auto version = r.read(1);
                    r.read(3);
                    out.primary = static_cast<std::uint32_t>(r.read(version == 0 ? 2 : 4));
                }
                if (!read) {
                    return os::Unexpected(std::move(read.error()));
                }
                if (out.items.size() > kItemLimit) {
                    return os::Unexpected(std::string("AVIF file holds too many items"));
                }
                break;
            }
        }
    }
    return out;
}

// An item's bytes, its extents joined; nullopt when one lies outside the file.
std::optional<std::vector<std::byte>> itemBytes(const AvifItems& items, const Item& item, Bytes file) {
    const Bytes source = item.constructionMethod == 1 ? items.idat : file;
    if (item.constructionMethod > 1) {
        return std::nullopt;
    }
    std::vector<std::byte> out;
    for (const Extent& e : item.extents) {
        if (e.offset > source.size() || e.length > source.size() - e.offset) {
            return std::nullopt;
        }
        const std::size_t length = e.length == 0 && item.extents.size() == 1 ? source.size() - e.offset : e.length;
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(e.offset),
                   source.begin() + static_cast<std::ptrdiff_t>(e.offset + length));
    }
    return out;
}

struct Grid {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Grid> readGrid(std::span<const std::byte> payload) {
    Reader r{payload};
    const auto version = r.read(1);
    const auto flags = r.read(1);
    Grid grid;
    grid.rows = static_cast<std::uint32_t>(r.read(1)) + 1;
    grid.columns = static_cast<std::uint32_t>(r.read(1)) + 1;
    const std::size_t field = (flags & 1) != 0 ? 4 : 2;
    grid.width = static_cast<std::uint32_t>(r.read(field));
    grid.height = static_cast<std::uint32_t>(r.read(field));
    if (r.failed || version != 0) {
        return std::nullopt;
    }
    return grid;
}

// Frames past this many make an image sequence unreadable.
constexpr std::uint32_t kSequenceFrameLimit = 65536;

// A parsed file: its header read, nothing decoded. The still image is the primary item; a
// sequence is its track.
os::Expected<AvifDecoderPtr, std::string> parsed(std::span<const std::byte> bytes, bool sequence = false) {
    // Only the count decides here: a box libavif can still read is left for it to judge.
    if (auto items = readItems(bytes); !items && items.error() == "AVIF file holds too many items") {
        return os::Unexpected(std::move(items.error()));
    } else if (items && items->items.size() > kLibavifItemLimit) {
        return os::Unexpected(std::string("AVIF file holds too many items"));
    }
    if (const std::string& unavailable = libavif().error; !unavailable.empty()) {
        return os::Unexpected(unavailable);
    }
    AvifDecoderPtr decoder(libavif().decoderCreate());
    if (!decoder) {
        return os::Unexpected(std::string("AVIF decoder could not start"));
    }
    decoder->maxThreads = 1;
    decoder->imageDimensionLimit = kDimensionLimit;
    decoder->imageCountLimit = sequence ? kSequenceFrameLimit : 1;
    decoder->requestedSource = sequence ? AVIF_DECODER_SOURCE_TRACKS : AVIF_DECODER_SOURCE_PRIMARY_ITEM;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = libavif().decoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
    if (result == AVIF_RESULT_OK) {
        result = libavif().decoderParse(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("header read", result));
    }
    return decoder;
}

// The decoded YUV planes as straight RGBA8 into `image` (of the same size), its ICC profile applied.
os::Expected<void, std::string> toRgba(const avifImage& source, DecodedImage& image) {
    avifRGBImage rgb;
    libavif().rgbImageSetDefaults(&rgb, &source);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.pixels = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    rgb.rowBytes = image.width * 4;
    if (const avifResult result = libavif().imageYUVToRGB(&source, &rgb); result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("colour conversion", result));
    }
    if (source.icc.size != 0) {
        applyIccProfile(std::span<const std::uint8_t>(source.icc.data, source.icc.size), image);
    }
    return {};
}

// ---- grids, tile by tile ----

void appendBig(std::vector<std::byte>& out, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void appendText(std::vector<std::byte>& out, std::string_view text) {
    for (const char c : text) out.push_back(static_cast<std::byte>(c));
}

// A box of `kind` around `body`; a full box when `version` is given.
std::vector<std::byte> makeBox(std::string_view kind, std::span<const std::byte> body, int version = -1) {
    std::vector<std::byte> out;
    appendBig(out, 8 + (version >= 0 ? 4 : 0) + body.size(), 4);
    appendText(out, kind);
    if (version >= 0) appendBig(out, static_cast<std::uint64_t>(version) << 24, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string_view colourType(const Box& colr) {
    return colr.body.size() >= 4 ? std::string_view(reinterpret_cast<const char*>(colr.body.data()), 4)
                                 : std::string_view();
}

struct TilePart {
    std::vector<std::byte> bytes;
    std::vector<const Box*> properties;
};

// A single-image file of one tile (and its alpha tile): the shape libavif decodes on its own.
std::vector<std::byte> tileFile(const TilePart& colour, const TilePart* alpha) {
    const std::uint32_t count = alpha != nullptr ? 2 : 1;
    std::vector<std::byte> ftyp;
    appendText(ftyp, "avif");
    appendBig(ftyp, 0, 4);
    appendText(ftyp, "avifmif1miaf");
    std::vector<std::byte> hdlr(4, std::byte{0});
    appendText(hdlr, "pict");
    hdlr.insert(hdlr.end(), 13, std::byte{0});
    std::vector<std::byte> pitm;
    appendBig(pitm, 1, 2);
    std::vector<std::byte> infos;
    appendBig(infos, count, 2);
    for (std::uint32_t id = 1; id <= count; ++id) {
        std::vector<std::byte> infe;
        appendBig(infe, id, 2);
        appendBig(infe, 0, 2);
        appendText(infe, "av01");
        infe.push_back(std::byte{0});
        const auto entry = makeBox("infe", infe, 2);
        infos.insert(infos.end(), entry.begin(), entry.end());
    }
    std::vector<std::byte> references;
    if (alpha != nullptr) {
        std::vector<std::byte> auxl;
        appendBig(auxl, 2, 2);
        appendBig(auxl, 1, 2);
        appendBig(auxl, 1, 2);
        references = makeBox("iref", makeBox("auxl", auxl), 0);
    }
    std::vector<std::byte> ipco;
    std::vector<std::byte> ipma;
    appendBig(ipma, count, 4);
    std::uint16_t index = 1;
    for (std::uint32_t id = 1; id <= count; ++id) {
        const TilePart& part = id == 1 ? colour : *alpha;
        appendBig(ipma, id, 2);
        ipma.push_back(static_cast<std::byte>(part.properties.size()));
        for (const Box* property : part.properties) {
            ipco.insert(ipco.end(), property->whole.begin(), property->whole.end());
            appendBig(ipma, (property->kind == "av1C" ? 0x8000 : 0) | index++, 2);
        }
    }
    const auto iprp = [&] {
        std::vector<std::byte> body = makeBox("ipco", ipco);
        const auto associations = makeBox("ipma", ipma, 0); // flags 0 is rewritten below
        body.insert(body.end(), associations.begin(), associations.end());
        body[body.size() - ipma.size() - 1] = std::byte{1}; // 16-bit property indices
        return makeBox("iprp", body);
    }();
    const auto meta = [&](std::uint64_t base) {
        std::vector<std::byte> locations{std::byte{0x44}, std::byte{0x00}};
        appendBig(locations, count, 2);
        std::uint64_t at = base;
        for (std::uint32_t id = 1; id <= count; ++id) {
            const std::size_t length = (id == 1 ? colour : *alpha).bytes.size();
            appendBig(locations, id, 2);
            appendBig(locations, 0, 2);
            appendBig(locations, 1, 2);
            appendBig(locations, at, 4);
            appendBig(locations, length, 4);
            at += length;
        }
        std::vector<std::byte> body = makeBox("hdlr", hdlr, 0);
        for (const auto& part : {makeBox("pitm", pitm, 0), makeBox("iloc", locations, 0), makeBox("iinf", infos, 0),
                                 references, iprp}) {
            body.insert(body.end(), part.begin(), part.end());
        }
        return makeBox("meta", body, 0);
    };
    std::vector<std::byte> file = makeBox("ftyp", ftyp);
    const std::size_t head = file.size() + meta(0).size() + 8;
    const auto metaBox = meta(head);
    file.insert(file.end(), metaBox.begin(), metaBox.end());
    std::vector<std::byte> data = colour.bytes;
    if (alpha != nullptr) data.insert(data.end(), alpha->bytes.begin(), alpha->bytes.end());
    const auto mdat = makeBox("mdat", data);
    file.insert(file.end(), mdat.begin(), mdat.end());
    return file;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> spatialExtent(const AvifItems& items, const Item& item) {
    const Box* ispe = items.property(item, "ispe");
    if (ispe == nullptr || ispe->body.size() < 12) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint32_t>(bigEndian(ispe->body, 4, 4)),
                     static_cast<std::uint32_t>(bigEndian(ispe->body, 8, 4))};
}

bool alphaAuxiliary(const AvifItems& items, const Item& item) {
    const Box* auxC = items.property(item, "auxC");
    if (auxC == nullptr || auxC->body.size() < 4) {
        return false;
    }
    const std::string_view urn(reinterpret_cast<const char*>(auxC->body.data() + 4), auxC->body.size() - 4);
    return urn.starts_with("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") ||
           urn.starts_with("urn:mpeg:hevc:2015:auxid:1");
}

struct GridPlan {
    Grid layout;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    const Item* alpha = nullptr; // the alpha grid, laid out as the colour grid
};

// The grid's layout, every tile checked as libavif checks it, before anything is decoded.
os::Expected<GridPlan, std::string> planGrid(AvifItems& items, const Item& grid, Bytes file) {
    const auto layoutOf = [&](const Item& item) -> os::Expected<Grid, std::string> {
        auto payload = itemBytes(items, item, file);
        if (!payload) {
            return os::Unexpected(std::string("AVIF grid item lies outside the file"));
        }
        auto layout = readGrid(*payload);
        if (!layout) {
            return os::Unexpected(std::string("AVIF grid item is malformed"));
        }
        if (item.tiles.size() != std::size_t{layout->rows} * layout->columns) {
            return os::Unexpected(std::string("AVIF grid names a different number of tiles than it lays out"));
        }
        return *layout;
    };
    auto layout = layoutOf(grid);
    if (!layout) {
        return os::Unexpected(std::move(layout.error()));
    }
    GridPlan plan{*layout};
    for (const Item& item : items.items) {
        if (item.auxiliaryFor == grid.id && item.type == "grid" && alphaAuxiliary(items, item)) {
            auto alpha = layoutOf(item);
            if (!alpha || alpha->rows != plan.layout.rows || alpha->columns != plan.layout.columns ||
                alpha->width != plan.layout.width || alpha->height != plan.layout.height) {
                return os::Unexpected(std::string("AVIF alpha grid differs from its colour grid"));
            }
            plan.alpha = &item;
            break;
        }
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for (const Item* owner : {&grid, plan.alpha}) {
        if (owner == nullptr) continue;
        for (const std::uint32_t id : owner->tiles) {
            const Item* tile = items.item(id);
            if (tile == nullptr || tile->type != "av01") {
                return os::Unexpected(std::string("AVIF grid tile is missing or not AV1"));
            }
            const auto extent = spatialExtent(items, *tile);
            if (!extent || (size && *extent != *size)) {
                return os::Unexpected(std::string("AVIF grid tiles differ in size"));
            }
            size = extent;
        }
    }
    plan.tileWidth = size->first;
    plan.tileHeight = size->second;
    const auto covers = [](std::uint64_t tile, std::uint64_t count, std::uint64_t whole) {
        return tile * count >= whole && tile * (count - 1) < whole;
    };
    if (plan.tileWidth == 0 || plan.tileHeight == 0 ||
        !covers(plan.tileWidth, plan.layout.columns, plan.layout.width) ||
        !covers(plan.tileHeight, plan.layout.rows, plan.layout.height)) {
        return os::Unexpected(std::string("AVIF grid tiles do not cover the image"));
    }
    return plan;
}

// A tile's bytes and the properties its single-image file carries: its own, the grid's colour
// description in place of its own, no ICC profile (the grid's is applied once to the output).
os::Expected<TilePart, std::string> tilePart(const AvifItems& items, const Item& tile, const Item& owner, Bytes file) {
    auto bytes = itemBytes(items, tile, file);
    if (!bytes) {
        return os::Unexpected(std::string("AVIF grid tile lies outside the file"));
    }
    TilePart part{std::move(*bytes), {}};
    const bool ownerColour = items.property(owner, "colr") != nullptr;
    for (const std::uint16_t index : tile.properties) {
        const Box& property = items.properties[index];
        if (property.kind != "colr" || (!ownerColour && colourType(property) == "nclx")) {
            part.properties.push_back(&property);
        }
    }
    for (const std::uint16_t index : owner.properties) {
        const Box& property = items.properties[index];
        if (property.kind == "colr" && colourType(property) == "nclx") part.properties.push_back(&property);
    }
    // A tile's own file numbers its associations in one byte.
    if (part.properties.size() > 255) {
        return os::Unexpected(std::string("AVIF grid tile has too many properties"));
    }
    return part;
}

// The ICC profile the grid (or, lacking one, its first tile) names.
std::span<const std::uint8_t> gridProfile(const AvifItems& items, const Item& grid, const Item& firstTile) {
    for (const Item* item : {&grid, &firstTile}) {
        for (const std::uint16_t index : item->properties) {
            const Box& property = items.properties[index];
            const std::string_view type = colourType(property);
            if (property.kind == "colr" && (type == "prof" || type == "rICC")) {
                return {reinterpret_cast<const std::uint8_t*>(property.body.data()) + 4, property.body.size() - 4};
            }
        }
    }
    return {};
}

struct AvifImageDeleter {
    void operator()(avifImage* image) const { libavif().imageDestroy(image); }
};
using AvifImagePtr = std::unique_ptr<avifImage, AvifImageDeleter>;

// The sample layout the tiles' AV1 configuration names, known before anything is decoded.
struct TileSamples {
    std::uint32_t depth = 8;
    avifPixelFormat format = AVIF_PIXEL_FORMAT_YUV420;
    std::uint32_t shiftX = 1;
    std::uint32_t shiftY = 1;
};

std::optional<TileSamples> tileSamples(const AvifItems& items, const Item& tile) {
    const Box* av1C = items.property(tile, "av1C");
    if (av1C == nullptr || av1C->body.size() < 4) {
        return std::nullopt;
    }
    const auto flags = std::to_integer<std::uint32_t>(av1C->body[2]);
    TileSamples out;
    out.depth = (flags & 0x40) == 0 ? 8 : (flags & 0x20) != 0 ? 12 : 10;
    out.shiftX = (flags >> 3) & 1;
    out.shiftY = (flags >> 2) & 1;
    out.format = (flags & 0x10) != 0 ? AVIF_PIXEL_FORMAT_YUV400
                 : out.shiftX != 0    ? (out.shiftY != 0 ? AVIF_PIXEL_FORMAT_YUV420 : AVIF_PIXEL_FORMAT_YUV422)
                                      : AVIF_PIXEL_FORMAT_YUV444;
    if (out.format == AVIF_PIXEL_FORMAT_YUV400) out.shiftX = out.shiftY = 0;
    return out;
}

// Plane `p` (0 to 2 the YUV planes, 3 alpha) of an image: its rows, row length and sample size.
struct PlaneView {
    std::uint8_t* data = nullptr;
    std::size_t rowBytes = 0;
    std::uint32_t rows = 0;
    std::size_t rowLength = 0; // bytes of samples in a row
};

PlaneView planeOf(const avifImage& image, int p, const TileSamples& samples) {
    const std::size_t sample = image.depth > 8 ? 2 : 1;
    if (p == 3) {
        return {image.alphaPlane, image.alphaRowBytes, image.height, image.width * sample};
    }
    const bool chroma = p != 0;
    if (chroma && samples.format == AVIF_PIXEL_FORMAT_YUV400) {
        return {};
    }
    const std::uint32_t sx = chroma ? samples.shiftX : 0, sy = chroma ? samples.shiftY : 0;
    return {image.yuvPlanes[p], image.yuvRowBytes[p], (image.height + sy) >> sy,
            ((image.width + sx) >> sx) * sample};
}

DecodeResult decodeGrid(AvifItems& items, const Item& grid, Bytes file, const DecodeLimits& limits) {
    auto plan = planGrid(items, grid, file);
    if (!plan) {
        return os::Unexpected(std::move(plan.error()));
    }
    if (const std::string& unavailable = libavif().error; !unavailable.empty()) {
        return os::Unexpected(unavailable);
    }
    if (limits.expired()) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    auto metadata = checkedMetadata(plan->layout.width, plan->layout.height);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    const Item& firstTile = *items.item(grid.tiles.front());
    const auto samples = tileSamples(items, firstTile);
    if (!samples) {
        return os::Unexpected(std::string("AVIF grid tile has no AV1 configuration"));
    }
    if ((samples->shiftX != 0 && plan->tileWidth % 2 != 0) || (samples->shiftY != 0 && plan->tileHeight % 2 != 0)) {
        return os::Unexpected(std::string("AVIF grid tiles of odd size cannot share subsampled chroma"));
    }
    const bool alpha = plan->alpha != nullptr;
    const std::uint32_t width = metadata->width, height = metadata->height;
    const std::uint32_t tileWidth = plan->tileWidth, tileHeight = plan->tileHeight;
    // A row of tiles is converted with the chroma rows around it, as the whole image would be:
    // the upsampled chroma of a seam's texels reads both sides.
    const std::uint32_t context = samples->shiftY != 0 ? 2 : 0;
    const std::uint64_t window = std::uint64_t{width} * (std::min(tileHeight, height) + 2 * context);
    const std::uint64_t sampleBytes = samples->depth > 8 ? 2 : 1;
    // Bytes of planes a texel takes, in quarters: luma, chroma as subsampled, alpha.
    const std::uint64_t chromaQuarters =
        samples->format == AVIF_PIXEL_FORMAT_YUV400 ? 0 : 8 >> (samples->shiftX + samples->shiftY);
    const std::uint64_t planeQuarters = sampleBytes * (4 + chromaQuarters + (alpha ? 4 : 0));
    // Held at once: the output, three rows of tiles, the window's planes and RGBA, and the tile in
    // libavif's hands (its planes and the decoder's own picture).
    ImageMetadata held = *metadata;
    const std::uint64_t planeTexels =
        3 * std::uint64_t{width} * tileHeight + window + 2 * std::uint64_t{tileWidth} * tileHeight;
    held.decodedByteSize += planeTexels * planeQuarters / 4 + window * 4;
    if (auto fits = withinBudget(held, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
    }
    DecodedImage image = blankImage(*metadata);

    const auto newPlanes = [&](std::uint32_t rows) {
        AvifImagePtr planes(libavif().imageCreate(width, rows, samples->depth, samples->format));
        if (planes) {
            libavif().imageAllocatePlanes(planes.get(), alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV);
        }
        return planes;
    };
    // Copies `rows` plane rows of each plane from `from` (at plane row `fromRow`) into `to` (at
    // `toRow`, plane column `toColumn` of the luma texel `toLeft`), cut at `to`'s width.
    const auto copyRows = [&](const avifImage& from, std::uint32_t fromTop, avifImage& to, std::uint32_t toTop,
                              std::uint32_t toLeft, std::uint32_t lumaRows) {
        for (int p = 0; p < (alpha ? 4 : 3); ++p) {
            const PlaneView source = planeOf(from, p, *samples);
            const PlaneView target = planeOf(to, p, *samples);
            if (source.data == nullptr || target.data == nullptr) continue;
            const bool chroma = p == 1 || p == 2;
            const std::uint32_t sx = chroma ? samples->shiftX : 0, sy = chroma ? samples->shiftY : 0;
            const std::size_t offset = std::size_t{toLeft >> sx} * sampleBytes;
            if (offset >= target.rowLength) continue;
            const std::size_t length = std::min(source.rowLength, target.rowLength - offset);
            const std::uint32_t first = fromTop >> sy, into = toTop >> sy;
            if (first >= source.rows || into >= target.rows) continue;
            const std::uint32_t count = std::min({(lumaRows + sy) >> sy, source.rows - first, target.rows - into});
            for (std::uint32_t y = 0; y < count; ++y) {
                std::memcpy(target.data + (into + y) * target.rowBytes + offset,
                            source.data + (first + y) * source.rowBytes, length);
            }
        }
    };

    // Tiles that are the same bytes with the same properties decode alike: the last one is kept.
    std::vector<std::byte> lastKey;
    std::vector<std::byte> lastFile;
    AvifDecoderPtr lastTile;
    const auto keyOf = [&](const Item& colour, const Item* alphaTile) {
        std::vector<std::byte> key;
        for (const Item* item : {&colour, alphaTile}) {
            if (item == nullptr) continue;
            appendBig(key, item->constructionMethod, 1);
            for (const Extent& e : item->extents) {
                appendBig(key, e.offset, 8);
                appendBig(key, e.length, 8);
            }
            appendBig(key, item->properties.size(), 2);
            for (const std::uint16_t index : item->properties) appendBig(key, index, 2);
        }
        return key;
    };
    // The first decoded tile's colour description: the others must match it.
    std::optional<avifImage> reference;
    // Row `row` of tiles decoded into `band` (the output's width, one tile high).
    const auto decodeRow = [&](std::uint32_t row, avifImage& band) -> os::Expected<void, std::string> {
        for (std::uint32_t column = 0; column < plan->layout.columns; ++column) {
            if (limits.expired()) {
                return os::Unexpected(std::string(kDecodeTooLong));
            }
            const std::size_t i = std::size_t{row} * plan->layout.columns + column;
            const Item& colourItem = *items.item(grid.tiles[i]);
            const Item* alphaItem = alpha ? items.item(plan->alpha->tiles[i]) : nullptr;
            std::vector<std::byte> key = keyOf(colourItem, alphaItem);
            if (key != lastKey) {
                lastKey.clear();
                auto colour = tilePart(items, colourItem, grid, file);
                if (!colour) {
                    return os::Unexpected(std::move(colour.error()));
                }
                std::optional<TilePart> alphaPart;
                if (alphaItem != nullptr) {
                    auto part = tilePart(items, *alphaItem, *plan->alpha, file);
                    if (!part) {
                        return os::Unexpected(std::move(part.error()));
                    }
                    alphaPart = std::move(*part);
                }
                // libavif reads the file while it decodes: the bytes live as long as the decoder.
                std::vector<std::byte> single = tileFile(*colour, alphaPart ? &*alphaPart : nullptr);
                auto decoder = parsed(single);
                if (!decoder) {
                    return os::Unexpected(std::move(decoder.error()));
                }
                if (const avifResult result = libavif().decoderNextImage(decoder->get()); result != AVIF_RESULT_OK) {
                    return os::Unexpected(failure("tile decode", result));
                }
                const avifImage& decoded = *(*decoder)->image;
                if (decoded.width != tileWidth || decoded.height != tileHeight || decoded.depth != samples->depth ||
                    decoded.yuvFormat != samples->format || (alpha && decoded.alphaPlane == nullptr) ||
                    (reference && (decoded.yuvRange != reference->yuvRange ||
                                   decoded.matrixCoefficients != reference->matrixCoefficients))) {
                    return os::Unexpected(std::string("AVIF grid tile differs from its grid"));
                }
                lastTile = std::move(*decoder);
                lastFile = std::move(single);
                lastKey = std::move(key);
                if (!reference) {
                    reference = *lastTile->image; // its fields only, never its planes
                }
            }
            copyRows(*lastTile->image, 0, band, 0, column * tileWidth, tileHeight);
        }
        return {};
    };

    const std::uint32_t rows = plan->layout.rows;
    std::vector<AvifImagePtr> bands(3);
    for (AvifImagePtr& band : bands) {
        band = newPlanes(tileHeight);
        if (!band) {
            return os::Unexpected(std::string("AVIF grid planes could not be made"));
        }
    }
    DecodedImage rgba = blankImage(ImageMetadata{width, 1, DecodedPixelFormat::Rgba8Unorm, std::uint64_t{width} * 4});
    if (auto decoded = decodeRow(0, *bands[0]); !decoded) {
        return os::Unexpected(std::move(decoded.error()));
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
        // The next row first: its top rows are this one's context.
        if (row + 1 < rows) {
            if (auto decoded = decodeRow(row + 1, *bands[(row + 1) % 3]); !decoded) {
                return os::Unexpected(std::move(decoded.error()));
            }
        }
        const std::uint32_t top = row * tileHeight;
        const std::uint32_t visible = std::min(tileHeight, height - top);
        const std::uint32_t above = row > 0 ? context : 0;
        const std::uint32_t below = row + 1 < rows ? std::min(context, height - top - visible) : 0;
        AvifImagePtr planes = newPlanes(above + visible + below);
        if (!planes) {
            return os::Unexpected(std::string("AVIF grid planes could not be made"));
        }
        planes->yuvRange = reference->yuvRange;
        planes->yuvChromaSamplePosition = reference->yuvChromaSamplePosition;
        planes->colorPrimaries = reference->colorPrimaries;
        planes->transferCharacteristics = reference->transferCharacteristics;
        planes->matrixCoefficients = reference->matrixCoefficients;
        planes->alphaPremultiplied = reference->alphaPremultiplied;
        if (above != 0) copyRows(*bands[(row + 2) % 3], tileHeight - above, *planes, 0, 0, above);
        copyRows(*bands[row % 3], 0, *planes, above, 0, visible);
        if (below != 0) copyRows(*bands[(row + 1) % 3], 0, *planes, above + visible, 0, below);
        rgba.height = planes->height;
        rgba.pixels.resize(std::size_t{width} * planes->height * 4);
        if (auto converted = toRgba(*planes, rgba); !converted) {
            return os::Unexpected(std::move(converted.error()));
        }
        std::memcpy(image.pixels.data() + std::size_t{top} * width * 4,
                    rgba.pixels.data() + std::size_t{above} * width * 4, std::size_t{visible} * width * 4);
    }
    if (const auto profile = gridProfile(items, grid, firstTile); !profile.empty()) {
        applyIccProfile(profile, image);
    }
    return image;
}

// The file's rotation (irot: quarter turns anticlockwise) and mirror (imir: 0 exchanges top and
// bottom, 1 left and right; -1 none), applied in that order as browsers show the picture.
struct Orientation {
    int quarterTurns = 0;
    int mirror = -1;
    [[nodiscard]] bool swapsSides() const noexcept { return (quarterTurns & 1) != 0; }
};

Orientation orientationOf(const avifImage& image) {
    Orientation o;
    if ((image.transformFlags & AVIF_TRANSFORM_IROT) != 0)
        o.quarterTurns = image.irot.angle & 3;
    if ((image.transformFlags & AVIF_TRANSFORM_IMIR) != 0)
        o.mirror = image.imir.mode & 1;
    return o;
}

Orientation orientationOf(const AvifItems& items, const Item& item) {
    Orientation o;
    if (const Box* irot = items.property(item, "irot"); irot != nullptr && !irot->body.empty()) {
        o.quarterTurns = std::to_integer<int>(irot->body[0]) & 3;
    }
    if (const Box* imir = items.property(item, "imir"); imir != nullptr && !imir->body.empty()) {
        o.mirror = std::to_integer<int>(imir->body[0]) & 1;
    }
    return o;
}

DecodedImage oriented(DecodedImage image, Orientation o) {
    if (o.quarterTurns == 0 && o.mirror < 0) {
        return image;
    }
    const std::uint32_t w = image.width, h = image.height;
    DecodedImage out = image;
    if (o.swapsSides()) {
        out.width = h;
        out.height = w;
    }
    const auto* in = reinterpret_cast<const std::uint32_t*>(image.pixels.data());
    auto* to = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // The mirror acts on the turned picture: undo it first.
            const std::uint32_t mx = o.mirror == 1 ? out.width - 1 - x : x;
            const std::uint32_t my = o.mirror == 0 ? out.height - 1 - y : y;
            std::uint32_t sx = mx, sy = my;
            switch (o.quarterTurns) {
            case 1:
                sx = w - 1 - my;
                sy = mx;
                break;
            case 2:
                sx = w - 1 - mx;
                sy = h - 1 - my;
                break;
            case 3:
                sx = my;
                sy = h - 1 - mx;
                break;
            default:
                break;
            }
            to[std::size_t{y} * out.width + x] = in[std::size_t{sy} * w + sx];
        }
    }
    return out;
}

// The primary item when it is a grid.
const Item* primaryGrid(const os::Expected<AvifItems, std::string>& items) {
    if (!items || !items->hasMeta) {
        return nullptr;
    }
    const auto found = items->byId.find(items->primary);
    if (found == items->byId.end() || items->items[found->second].type != "grid") {
        return nullptr;
    }
    return &items->items[found->second];
}

} // namespace

bool avifSignature(std::span<const std::byte> b) noexcept {
    // An ISO-BMFF file type box naming "avif" or "avis" as its major or a compatible brand.
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) {
        return false;
    }
    const std::size_t box = (std::to_integer<std::size_t>(b[0]) << 24) | (std::to_integer<std::size_t>(b[1]) << 16) |
                            (std::to_integer<std::size_t>(b[2]) << 8) | std::to_integer<std::size_t>(b[3]);
    const std::size_t end = std::min(box, b.size());
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        if (std::memcmp(b.data() + at, "avif", 4) == 0 || std::memcmp(b.data() + at, "avis", 4) == 0) {
            return true;
        }
    }
    return false;
}

InspectResult inspectAvif(std::span<const std::byte> bytes) {
    if (!avifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an AVIF file"));
    }
    auto items = readItems(bytes);
    if (const Item* grid = primaryGrid(items)) {
        auto plan = planGrid(*items, *grid, bytes);
        if (!plan) {
            return os::Unexpected(std::move(plan.error()));
        }
        const bool swap = orientationOf(*items, *grid).swapsSides();
        return checkedMetadata(swap ? plan->layout.height : plan->layout.width,
                               swap ? plan->layout.width : plan->layout.height);
    }
    auto decoder = parsed(bytes);
    if (!decoder) {
        return os::Unexpected(std::move(decoder.error()));
    }
    const avifImage& image = *(*decoder)->image;
    const bool swap = orientationOf(image).swapsSides();
    return checkedMetadata(swap ? image.height : image.width, swap ? image.width : image.height);
}

DecodeResult decodeAvif(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!avifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an AVIF file"));
    }
    auto items = readItems(bytes);
    if (const Item* grid = primaryGrid(items)) {
        auto decoded = decodeGrid(*items, *grid, bytes, limits);
        if (!decoded) {
            return decoded;
        }
        return oriented(std::move(*decoded), orientationOf(*items, *grid));
    }
    auto decoder = parsed(bytes);
    if (!decoder) {
        return os::Unexpected(std::move(decoder.error()));
    }
    // The deadline covers the header read as well as the decode.
    if (limits.expired()) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    avifDecoder* d = decoder->get();
    auto metadata = checkedMetadataWithin(d->image->width, d->image->height, limits);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (const avifResult result = libavif().decoderNextImage(d); result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("decode", result));
    }
    if (limits.expired()) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    if (d->image->width != metadata->width || d->image->height != metadata->height) {
        return os::Unexpected(std::string("AVIF image size differs from its header"));
    }
    DecodedImage image = blankImage(*metadata);
    if (auto converted = toRgba(*d->image, image); !converted) {
        return os::Unexpected(std::move(converted.error()));
    }
    return oriented(std::move(image), orientationOf(*d->image));
}

namespace {

// An image sequence through libavif's track decoder, frame after frame onto the canvas (each frame
// is a whole picture). libavif reads no repetition count: the sequence loops for ever, as Chromium
// plays one without an edit list.
class AnimatedAvif final : public AnimatedImage {
public:
    static AnimationResult open(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
        std::unique_ptr<AnimatedAvif> animation(new AnimatedAvif(std::move(bytes)));
        auto decoder = parsed(*animation->bytes_, true);
        if (!decoder) {
            return os::Unexpected(std::move(decoder.error()));
        }
        avifDecoder* d = decoder->get();
        auto metadata = checkedMetadataWithin(d->image->width, d->image->height, limits);
        if (!metadata) {
            return os::Unexpected(std::move(metadata.error()));
        }
        // libavif's planes of a frame take up to two canvases (16-bit samples, four planes); a
        // turned or mirrored sequence decodes each frame into one more before it is turned.
        animation->orientation_ = orientationOf(*d->image);
        const bool turned = animation->orientation_.quarterTurns != 0 || animation->orientation_.mirror >= 0;
        animation->heldCanvases_ = turned ? 5 : 4;
        if (auto fits = animationWithinBudget(*metadata, animation->heldCanvases_, limits); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        if (d->imageCount < 1) {
            return os::Unexpected(std::string("AVIF sequence holds no frame"));
        }
        for (int i = 0; i < d->imageCount; ++i) {
            avifImageTiming timing;
            if (libavif().decoderNthImageTiming(d, static_cast<std::uint32_t>(i), &timing) != AVIF_RESULT_OK) {
                return os::Unexpected(std::string("AVIF sequence timing is unreadable"));
            }
            const double ms = std::clamp(timing.duration * 1000.0, 0.0, 4294967295.0);
            animation->durationsMs_.push_back(static_cast<std::uint32_t>(std::llround(ms)));
        }
        // The track's irot and imir turn every frame, as they do a still picture.
        const bool swap = animation->orientation_.swapsSides();
        animation->width_ = swap ? metadata->height : metadata->width;
        animation->height_ = swap ? metadata->width : metadata->height;
        animation->repetitions_ = kRepeatForever;
        animation->decoder_ = std::move(*decoder);
        return std::unique_ptr<AnimatedImage>(std::move(animation));
    }

protected:
    os::Expected<void, std::string> rewind() override {
        if (const avifResult result = libavif().decoderReset(decoder_.get()); result != AVIF_RESULT_OK) {
            return os::Unexpected(failure("rewind", result));
        }
        return {};
    }

    os::Expected<void, std::string> advance(DecodedImage& canvas) override {
        if (const avifResult result = libavif().decoderNextImage(decoder_.get()); result != AVIF_RESULT_OK) {
            return os::Unexpected(failure("decode", result));
        }
        const avifImage& frame = *decoder_->image;
        const bool swap = orientation_.swapsSides();
        if ((swap ? frame.height : frame.width) != canvas.width ||
            (swap ? frame.width : frame.height) != canvas.height) {
            return os::Unexpected(std::string("AVIF sequence frame size differs from the first"));
        }
        if (orientation_.quarterTurns == 0 && orientation_.mirror < 0) {
            return toRgba(frame, canvas);
        }
        if (upright_.pixels.empty()) {
            upright_.width = frame.width;
            upright_.height = frame.height;
            upright_.pixels.resize(std::size_t{frame.width} * frame.height * 4);
        }
        if (auto converted = toRgba(frame, upright_); !converted) {
            return converted;
        }
        DecodedImage turned = oriented(upright_, orientation_);
        canvas.pixels.swap(turned.pixels);
        return {};
    }

private:
    explicit AnimatedAvif(std::shared_ptr<const std::vector<std::byte>> bytes) : bytes_(std::move(bytes)) {}

    std::shared_ptr<const std::vector<std::byte>> bytes_;
    AvifDecoderPtr decoder_;
    Orientation orientation_;
    DecodedImage upright_; // a turned sequence's frame as stored
};

} // namespace

bool isAvifSequence(std::span<const std::byte> bytes) noexcept {
    if (!avifSignature(bytes)) {
        return false;
    }
    // A sequence is a track: no movie box, no sequence.
    if (auto items = readItems(bytes); items && !items->hasMovie) {
        return false;
    }
    auto decoder = parsed(bytes, true);
    return decoder && (*decoder)->imageCount > 1;
}

AnimationResult openAnimatedAvif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
    return AnimatedAvif::open(std::move(bytes), limits);
}

} // namespace tovarin::image_loader::detail
