#include "tovarin/dom_core/DisplayListDecoder.h"

#include "WireReaders.h"
#include "os/Utf8.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace tovarin::dom_core {
namespace {

using detail::DisplayRecordReader;
using detail::integer32;
using detail::integer64;
using detail::nodeCount;
using detail::nodeParent;
using detail::nodeReference;
using detail::numberField;

thread_local DisplayListDecodeWork decodeWork;

struct DecodedDisplayListHeader {
    std::size_t items = 0;
    std::size_t clipNodes = 0;
    std::size_t transformNodes = 0;
    std::size_t effectNodes = 0;
    std::size_t filterOperations = 0;
    std::size_t requiredLength = 0;
    std::size_t clipOffset = 0;
    std::size_t transformOffset = 0;
    std::size_t effectOffset = 0;
    std::size_t filterOffset = 0;
};

struct HeaderValues {
    std::uint64_t layoutRevision = 0;
    double width = 0, height = 0, devicePixelRatio = 1, rasterScale = 1;
    std::uint64_t stringRevision = 0;
    double layoutMilliseconds = 0;
    std::uint64_t layoutFlushCount = 0, memoizedLayoutCount = 0;
};

void checkStringTable(std::span<const std::string> strings) {
    if (strings.size() > kDisplayListStringLimit)
        throw std::length_error("DOM display-list string table exceeds the entry limit");
    std::uint64_t bytes = 0;
    for (const std::string& entry : strings) {
        bytes += entry.size();
        if (bytes > kDisplayListStringByteLimit)
            throw std::length_error("DOM display-list string table exceeds the 64 MiB byte limit");
    }
}

DecodedDisplayListHeader readHeader(std::span<const double> wire, std::uint64_t stringRevision, HeaderValues& out) {
    if (wire.size() < kDisplayListHeaderValues)
        throw std::logic_error("DOM display-list storage is smaller than its header");
    out.layoutRevision = integer64(numberField(wire[0]), "DOM layout revision");
    out.width = numberField(wire[1]);
    out.height = numberField(wire[2]);
    out.devicePixelRatio = numberField(wire[3]);
    out.rasterScale = numberField(wire[10]);
    if (out.width < 0 || out.height < 0 || !(out.devicePixelRatio > 0) || !(out.rasterScale > 0))
        throw std::runtime_error("DOM display-list viewport is invalid");
    const double count = numberField(wire[4]);
    if (count < 0 || std::trunc(count) != count || count >= 18446744073709551616.0)
        throw std::runtime_error("DOM display-list array length is invalid");
    if (count > static_cast<double>(kDisplayListTableLimit))
        throw std::runtime_error("DOM display list exceeds the compositor item limit");
    out.stringRevision = integer64(wire[5], "DOM display-list string revision");
    if (out.stringRevision != stringRevision)
        throw std::runtime_error("DOM display-list string table is stale");
    out.layoutMilliseconds = numberField(wire[6]);
    if (out.layoutMilliseconds < 0)
        throw std::runtime_error("DOM layout duration is invalid");
    out.layoutFlushCount = integer64(wire[7], "DOM layout-flush count");
    out.memoizedLayoutCount = integer64(wire[8], "DOM memoized-layout count");
    if (!(wire[13] == kDisplayListWireVersion))
        throw std::runtime_error("DOM display-list wire version is unsupported");
    DecodedDisplayListHeader header;
    header.items = static_cast<std::size_t>(count);
    header.clipNodes = nodeCount(wire[9], "DOM clip-node count");
    header.transformNodes = nodeCount(wire[11], "DOM transform-node count");
    header.effectNodes = nodeCount(wire[12], "DOM effect-node count");
    header.filterOperations = nodeCount(wire[14], "DOM filter-operation count");
    header.clipOffset = kDisplayListHeaderValues + kDisplayItemValues * header.items;
    header.transformOffset = header.clipOffset + kClipNodeValues * header.clipNodes;
    header.effectOffset = header.transformOffset + kTransformNodeValues * header.transformNodes;
    header.filterOffset = header.effectOffset + kEffectNodeValues * header.effectNodes;
    header.requiredLength = header.filterOffset + kFilterOperationValues * header.filterOperations;
    if (wire.size() < header.requiredLength)
        throw std::runtime_error("DOM display-list array length is invalid");
    return header;
}

void applyHeader(const HeaderValues& values, DisplayList& list) {
    list.layoutRevision = values.layoutRevision;
    list.width = values.width;
    list.height = values.height;
    list.devicePixelRatio = values.devicePixelRatio;
    list.rasterScale = values.rasterScale;
    list.stringRevision = values.stringRevision;
    list.layoutMilliseconds = values.layoutMilliseconds;
    list.layoutFlushCount = values.layoutFlushCount;
    list.memoizedLayoutCount = values.memoizedLayoutCount;
}

bool stringPosition(double value, std::span<const std::string> strings) {
    return std::isfinite(value) && value >= 0 && std::trunc(value) == value &&
           value < static_cast<double>(strings.size());
}

void precheckParagraphPayloads(std::span<const double> wire, const DecodedDisplayListHeader& header,
                               std::span<const std::string> strings) {
    if (header.items > kDisplayListTableLimit ||
        wire.size() < kDisplayListHeaderValues + kDisplayItemValues * header.items)
        throw std::runtime_error("DOM display-list array length is invalid");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < header.items; ++i) {
        const double* record = wire.data() + kDisplayListHeaderValues + kDisplayItemValues * i;
        const std::int32_t flags = integer32(numberField(record[58]), "DOM display-item flags");
        if (flags < 0)
            throw std::runtime_error("DOM display-item flags are invalid");
        if ((static_cast<std::uint32_t>(flags) & kDisplayItemFlagParagraph) == 0)
            continue;
        if (!stringPosition(record[61], strings))
            throw std::runtime_error("DOM display-list string field is missing");
        total += strings[static_cast<std::size_t>(record[61])].size();
        if (total > kDisplayListStringByteLimit)
            throw std::length_error("DOM paragraph paint payloads exceed the 64 MiB byte limit");
    }
}

bool gradientKind(DisplayItemKind kind) {
    return kind == DisplayItemKind::RadialGradient || kind == DisplayItemKind::ConicGradient ||
           kind == DisplayItemKind::LinearGradient;
}

bool flagsValid(DisplayItemKind kind, std::int32_t signedFlags) {
    if (signedFlags < 0)
        return false;
    const auto flags = static_cast<std::uint32_t>(signedFlags);
    std::uint32_t allowed = 0x2FEU;
    if (gradientKind(kind))
        allowed = 0x7FEU;
    else if (kind == DisplayItemKind::Solid || kind == DisplayItemKind::BackgroundImage)
        allowed = 0x3FEU;
    if ((flags & ~allowed) != 0)
        return false;
    const auto has = [flags](std::uint32_t bit) { return (flags & bit) != 0; };
    if (has(kDisplayItemFlagRepeatX | kDisplayItemFlagRepeatY) && !has(kDisplayItemFlagTableExtendedGradient) &&
        kind != DisplayItemKind::BackgroundImage)
        return false;
    if (has(kDisplayItemFlagRepeatingGradient) && kind != DisplayItemKind::LinearGradient)
        return false;
    if (has(kDisplayItemFlagInsetShadow)) {
        if (kind != DisplayItemKind::BoxShadow || has(kDisplayItemFlagTextShadow))
            return false;
        if (has(kDisplayItemFlagParagraph) && !has(kDisplayItemFlagBackgroundClipText))
            return false;
    } else {
        if (has(kDisplayItemFlagTextShadow) && kind != DisplayItemKind::Text)
            return false;
        if (has(kDisplayItemFlagParagraph) && kind != DisplayItemKind::Text &&
            !has(kDisplayItemFlagBackgroundClipText))
            return false;
    }
    if (has(kDisplayItemFlagCheckmark) && kind != DisplayItemKind::Solid)
        return false;
    if (has(kDisplayItemFlagPerSideBorderColors) && kind != DisplayItemKind::Border)
        return false;
    return true;
}

struct DecodeContext {
    std::span<const std::string> strings;
    const DisplayListSources& sources;
    const DecodedDisplayListHeader& header;
};

void resolveTiledGeometry(DisplayItem& item, const double* record, bool& opacityBound) {
    const bool tableGradient = gradientKind(item.kind) && (item.flags & kDisplayItemFlagTableExtendedGradient) != 0;
    const bool tiledImage = item.kind == DisplayItemKind::BackgroundImage && item.image;
    if (!tableGradient && !tiledImage)
        return;
    background::LayerGeometry geometry;
    geometry.areaX = record[63];
    geometry.areaY = record[64];
    geometry.areaWidth = record[65];
    geometry.areaHeight = record[66];
    geometry.boundsX = item.bounds.x;
    geometry.boundsY = item.bounds.y;
    geometry.boundsWidth = item.bounds.width;
    geometry.boundsHeight = item.bounds.height;
    geometry.xFraction = record[67];
    geometry.xPixels = record[68];
    geometry.yFraction = record[69];
    geometry.yPixels = record[70];
    geometry.sizeWidth = record[71];
    geometry.sizeHeight = record[72];
    geometry.mode = static_cast<std::uint8_t>(record[73]);
    geometry.repeatX = (item.flags & kDisplayItemFlagRepeatX) != 0;
    geometry.repeatY = (item.flags & kDisplayItemFlagRepeatY) != 0;
    double intrinsicWidth = geometry.areaWidth;
    double intrinsicHeight = geometry.areaHeight;
    if (tiledImage) {
        intrinsicWidth = item.image->width;
        intrinsicHeight = item.image->height;
    } else {
        if (geometry.sizeWidth < 0)
            geometry.sizeWidth = geometry.areaWidth;
        if (geometry.sizeHeight < 0)
            geometry.sizeHeight = geometry.areaHeight;
    }
    const background::ResolvedLayer layer = background::resolveLayer(geometry, intrinsicWidth, intrinsicHeight);
    if (layer.visible) {
        item.sourceRect = {layer.originU, layer.originV, layer.extentU, layer.extentV};
        return;
    }
    item.image.reset();
    if (tableGradient) {
        item.opacity = 0.0;
        opacityBound = false;
    }
}

// A gradient's stop table: position and straight RGBA (0 to 1) of each stop, as space-separated
// numbers; five to kGradientStopTableLimit stops with positions in order.
void decodeGradientStops(const std::string& text, std::vector<GradientStop>& stops) {
    std::vector<double> numbers;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        double value = 0.0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || !std::isfinite(value) || numbers.size() >= 5 * kGradientStopTableLimit)
            throw std::runtime_error("DOM gradient stop table is invalid");
        numbers.push_back(value);
        at = next;
    }
    if (numbers.size() % 5 != 0 || numbers.size() < 25)
        throw std::runtime_error("DOM gradient stop table is invalid");
    stops.resize(numbers.size() / 5);
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const double* n = numbers.data() + 5 * i;
        stops[i] = {n[0], {n[1], n[2], n[3], n[4]}};
        for (int c = 1; c < 5; ++c) {
            if (!(n[c] >= 0.0 && n[c] <= 1.0))
                throw std::runtime_error("DOM gradient stop table is invalid");
        }
        if (i > 0 && stops[i].position < stops[i - 1].position)
            throw std::runtime_error("DOM gradient stop table is invalid");
    }
}

// Decodes one item record into `item`, which holds only what may be reused (the paragraph paint).
void decodeItem(const DecodeContext& context, const double* values, DisplayItem& item) {
    const std::span<const double> recordValues(values, kDisplayItemValues);
    DisplayRecordReader reader(recordValues);
    const double kindValue = reader.number();
    if (kindValue < 0 || kindValue > 11 || std::trunc(kindValue) != kindValue)
        throw std::runtime_error("DOM display-list item kind is unsupported");
    item.kind = static_cast<DisplayItemKind>(static_cast<int>(kindValue));
    item.bounds = reader.rectangle();
    item.clip = reader.rectangle();
    for (double& radius : item.radii.horizontal)
        radius = reader.vector();
    item.roundedClipNode = nodeReference(reader.next(), context.header.clipNodes, "DOM display-item clip");
    item.primaryColor = reader.color();
    item.secondaryColor = reader.color();
    item.tertiaryColor = reader.color();
    item.quaternaryColor = reader.color();
    item.opacity = reader.number();
    for (double& width : item.borderWidths)
        width = reader.vector();
    item.blurRadius = reader.number();
    item.spreadRadius = reader.number();
    item.shadowOffset.x = reader.vector();
    item.shadowOffset.y = reader.vector();
    item.gradientAngle = reader.number();
    for (double& stop : item.gradientStops)
        stop = reader.vector();
    item.sourceRect = reader.rectangle();

    TextRunStyle style;
    style.fontSize = reader.number();
    style.opticalSize = reader.number();
    style.fontWeight = reader.number();
    style.lineHeight = reader.number();
    style.letterSpacing = reader.number();
    style.fontStretch = reader.number();
    style.fontStyle = integer32(reader.next(), "DOM font style");
    style.obliqueAngle = reader.number();
    const double align = reader.number();
    style.align = align == 1.0 ? 1 : align == 2.0 ? 2 : 0;
    const double familySlot = reader.number();
    const std::int32_t flags = integer32(reader.next(), "DOM display-item flags");
    if (!flagsValid(item.kind, flags))
        throw std::runtime_error("DOM display-item flags are invalid");
    item.flags = static_cast<std::uint32_t>(flags);
    if (!(style.opticalSize >= 0 && style.opticalSize <= 65536) ||
        !(style.fontStretch >= 0 && style.fontStretch <= 1000) || style.fontStyle < 0 || style.fontStyle > 2 ||
        !(style.obliqueAngle >= -90 && style.obliqueAngle <= 90) ||
        (style.fontStyle != 2 && style.obliqueAngle != 0))
        throw std::runtime_error("DOM display-item font style is invalid");
    item.textStyle = std::move(style);
    item.zIndex = integer32(reader.next(), "DOM z-index");
    item.paintOrder = integer64(reader.next(), "DOM paint order");
    const double textSlot = reader.number();
    const std::uint64_t identity = integer64(reader.next(), "DOM image identity");
    reader.rectangle(); // background area, read again by the tiled geometry
    for (int i = 0; i < 4; ++i)
        reader.vector();
    reader.number();
    reader.number();
    const double sizeMode = reader.number();
    if (sizeMode != 0 && sizeMode != 1 && sizeMode != 2)
        throw std::runtime_error("DOM background-size mode is unsupported");
    item.transformNode = nodeReference(reader.next(), context.header.transformNodes, "DOM display-item transform");
    item.effectNode = nodeReference(reader.next(), context.header.effectNodes, "DOM display-item effect");
    item.textMaskBounds = reader.rectangle();
    reader.verticalRadii(item.radii);
    item.textMaskTransformNode.reset();
    const bool clipText = (item.flags & kDisplayItemFlagBackgroundClipText) != 0;
    if (clipText && values[31] != 0.0) {
        item.textMaskTransformNode =
            nodeReference(values[31] - 1.0, context.header.transformNodes, "DOM background text-mask transform");
        item.borderWidths[0] = 0.0;
    }
    if (reader.consumed() != kDisplayItemValues)
        throw std::logic_error("DOM display-list record stride is inconsistent");

    item.text.clear();
    const bool paragraph = (item.flags & kDisplayItemFlagParagraph) != 0;
    if (!paragraph)
        item.paragraphPaint.reset();
    if (item.kind == DisplayItemKind::Text || clipText) {
        if (!stringPosition(textSlot, context.strings))
            throw std::runtime_error("DOM display-list string field is missing");
        const std::string& text = context.strings[static_cast<std::size_t>(textSlot)];
        if (paragraph)
            decodeParagraphPaint(item, text);
        else
            item.text = text;
        if (!stringPosition(familySlot, context.strings))
            throw std::runtime_error("DOM display-list font-family field is missing");
        item.textStyle.fontFamily = context.strings[static_cast<std::size_t>(familySlot)];
    }
    item.radialRadii = {};
    if (item.kind == DisplayItemKind::RadialGradient) {
        // The ending radii travel in the shadow-offset slots.
        item.radialRadii = item.shadowOffset;
        item.shadowOffset = {};
        if (!(item.radialRadii.x >= 0) || !(item.radialRadii.y >= 0))
            throw std::runtime_error("DOM display-list item has invalid paint parameters");
    }
    item.textBaseline = 0.0;
    if (item.kind == DisplayItemKind::Text) {
        // The baseline travels in the gradient-angle slot.
        item.textBaseline = item.gradientAngle;
        item.gradientAngle = 0.0;
        if (!std::isfinite(item.textBaseline) || std::fabs(item.textBaseline) > 1e7)
            throw std::runtime_error("DOM display-list text item has an invalid baseline");
    }
    item.borderStyles = {};
    if (item.kind == DisplayItemKind::Border) {
        // The border's side styles travel in the background-position slots.
        for (std::size_t i = 0; i < 4; ++i) {
            const double code = values[67 + i];
            if (!(code >= 0 && code <= 7) || std::trunc(code) != code)
                throw std::runtime_error("DOM border style is unsupported");
            item.borderStyles[i] = static_cast<BorderStyle>(static_cast<int>(code));
        }
    }
    item.gradientStopTable.clear();
    // A background clipped to text carries its text in that slot instead.
    if (gradientKind(item.kind) && !clipText && textSlot != -1.0) {
        if (!stringPosition(textSlot, context.strings))
            throw std::runtime_error("DOM display-list string field is missing");
        decodeGradientStops(context.strings[static_cast<std::size_t>(textSlot)], item.gradientStopTable);
    }
    // A stroked text pass carries half its stroke width as the spread.
    item.strokeWidth = item.kind == DisplayItemKind::Text && item.spreadRadius > 0.0
                           ? std::min(2.0 * item.spreadRadius, std::numeric_limits<double>::max())
                           : 0.0;

    item.image.reset();
    item.canvasIdentity = 0;
    if (item.kind == DisplayItemKind::Image) {
        item.image = context.sources.image(identity);
    } else if (item.kind == DisplayItemKind::RasterCanvas) {
        item.canvasIdentity = identity;
        item.image = context.sources.canvas(identity);
    } else if (item.kind == DisplayItemKind::BackgroundImage) {
        item.image = context.sources.background(identity);
    } else if (item.kind == DisplayItemKind::Canvas) {
        item.canvasIdentity = identity; // the WebGL or WebGPU canvas whose frames it shows
    }
    bool opacityBound = true;
    resolveTiledGeometry(item, values, opacityBound);

    bool valid = !opacityBound || (item.opacity >= 0 && item.opacity <= 1);
    valid = valid && item.blurRadius >= 0;
    for (double width : item.borderWidths)
        valid = valid && width >= 0;
    for (std::size_t i = 1; i < 4; ++i)
        valid = valid && item.gradientStops[i - 1] <= item.gradientStops[i];
    if (!valid)
        throw std::runtime_error("DOM display-list item has invalid paint parameters");
    ++decodeWork.items;
}

void decodeClip(const DecodeContext& context, const double* values, std::size_t position, ClipNode& node) {
    DisplayRecordReader reader(std::span<const double>(values, kClipNodeValues));
    node.parent = nodeParent(reader.next(), position, "DOM clip-node parent");
    node.transformNode = nodeReference(reader.next(), context.header.transformNodes, "DOM clip-node transform");
    node.bounds = reader.rectangle();
    bool round = false;
    for (double& radius : node.radii.horizontal) {
        radius = reader.vector();
        round = round || radius != 0.0;
    }
    const std::int32_t flag = integer32(reader.next(), "DOM clip-node flags");
    reader.verticalRadii(node.radii);
    if (round ? flag != 0 : (flag != 0 && flag != 1))
        throw std::runtime_error("DOM clip-node flags are invalid");
    node.rect = flag == 1;
    if (reader.consumed() != kClipNodeValues)
        throw std::logic_error("DOM clip-node record stride is inconsistent");
    ++decodeWork.clipNodes;
}

void decodeTransform(const double* values, std::size_t position, TransformNode& node) {
    node.parent = nodeParent(values[0], position, "DOM transform-node parent");
    const std::int32_t flags = integer32(values[1], "DOM transform-node flags");
    if (flags != 0 && flags != 1)
        throw std::runtime_error("DOM transform-node flags are invalid");
    node.flags = static_cast<std::uint32_t>(flags);
    node.local = {detail::vectorField(values[2]), detail::vectorField(values[3]), detail::vectorField(values[4]),
                  detail::vectorField(values[5]), detail::vectorField(values[6]), detail::vectorField(values[7])};
    ++decodeWork.transformNodes;
}

double finiteJson(const nlohmann::json& value) {
    const double number = value.get<double>();
    if (!std::isfinite(number))
        throw std::runtime_error("DOM display-list numeric field is not finite");
    return number;
}

std::array<double, 4> maskVector(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4)
        throw std::runtime_error("DOM mask vector is invalid");
    std::array<double, 4> result{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number())
            throw std::runtime_error("DOM mask vector is invalid");
        result[i] = finiteJson(value[i]);
    }
    return result;
}

CssRect maskRectangle(const std::array<double, 4>& values) {
    if (values[2] < 0 || values[3] < 0)
        throw std::runtime_error("DOM display-list rectangle has a negative extent");
    return {values[0], values[1], values[2], values[3]};
}

MaskEffect decodeMask(const std::string& text, std::size_t transformCount) {
    std::string storage;
    const nlohmann::json document = nlohmann::json::parse(os::jsonForStrictReader(text, storage));
    MaskEffect mask;
    mask.transformNode = nodeReference(document.at("transform").get<double>(), transformCount, "DOM mask transform");
    mask.hidden = document.at("hidden").get<bool>();
    mask.evenodd = document.at("evenodd").get<bool>();
    const auto& polygon = document.at("polygon").get_ref<const nlohmann::json::array_t&>();
    const auto& layers = document.at("layers").get_ref<const nlohmann::json::array_t&>();
    if ((!polygon.empty() && (polygon.size() < 3 || polygon.size() > 64)) || layers.size() > 8)
        throw std::runtime_error("DOM mask geometry exceeds its limits");
    mask.polygon.reserve(polygon.size());
    for (const nlohmann::json& point : polygon) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number())
            throw std::runtime_error("DOM clip polygon point is invalid");
        mask.polygon.push_back({finiteJson(point[0]), finiteJson(point[1])});
    }
    mask.layers.reserve(layers.size());
    for (const nlohmann::json& object : layers) {
        MaskLayer layer;
        const std::array<double, 4> clip = maskVector(object.at("clip"));
        const std::array<double, 4> tile = maskVector(object.at("tile"));
        const nlohmann::json& radii = object.at("radii");
        if (!radii.is_array() || (radii.size() != 4 && radii.size() != 8))
            throw std::runtime_error("DOM mask radii are invalid");
        std::array<double, 8> radiusValues{};
        for (std::size_t i = 0; i < radii.size(); ++i) {
            if (!radii[i].is_number())
                throw std::runtime_error("DOM mask radii are invalid");
            radiusValues[i] = finiteJson(radii[i]);
        }
        layer.alphas = maskVector(object.at("alphas"));
        layer.stops = maskVector(object.at("stops"));
        layer.angle = finiteJson(object.at("angle"));
        layer.clip = maskRectangle(clip);
        layer.tile = maskRectangle(tile);
        for (std::size_t i = 0; i < 4; ++i)
            layer.radii.horizontal[i] = radiusValues[i];
        if (radii.size() == 8) {
            for (std::size_t i = 0; i < 4; ++i) {
                const double vertical = radiusValues[4 + i];
                if (vertical < 0)
                    throw std::runtime_error("DOM vertical radius is negative");
                layer.radii.vertical[i] = vertical == layer.radii.horizontal[i] ? -1.0 : vertical;
            }
        }
        layer.composite = integer32(object.at("composite").get<double>(), "DOM mask composite");
        layer.repeat = integer32(object.at("repeat").get<double>(), "DOM mask repeat");
        bool valid = layer.composite >= 0 && layer.composite <= 3 && layer.repeat >= 0 && layer.repeat <= 3;
        for (std::size_t i = 1; i < 4; ++i)
            valid = valid && layer.stops[i - 1] <= layer.stops[i];
        for (double alpha : layer.alphas)
            valid = valid && alpha >= 0 && alpha <= 1;
        for (double radius : layer.radii.horizontal)
            valid = valid && radius >= 0;
        if (!valid)
            throw std::runtime_error("DOM mask layer paint is invalid");
        mask.layers.push_back(std::move(layer));
    }
    return mask;
}

void decodeEffect(const DecodeContext& context, std::span<const double> wire, const double* values,
                  std::size_t position, EffectNode& node) {
    node.parent = nodeParent(values[0], position, "DOM effect-node parent");
    node.opacity = numberField(values[1]);
    if (node.opacity < 0 || node.opacity > 1)
        throw std::runtime_error("DOM effect-node opacity is invalid");
    const double kind = numberField(values[2]);
    const double blur = numberField(values[3]);
    if (!((kind == 0 && blur == 0) || (kind == 1 && blur >= 0)))
        throw std::runtime_error("DOM backdrop effect is invalid");
    node.backdropKind = static_cast<std::uint8_t>(kind);
    node.backdropBlur = blur;
    const std::int32_t flags = integer32(values[4], "DOM effect-node flags");
    if (flags < 0 || flags > 15)
        throw std::runtime_error("DOM effect-node flags are invalid");
    node.flags = static_cast<std::uint32_t>(flags);
    node.outputClipNode = nodeReference(values[5], context.header.clipNodes, "DOM effect-node output clip");
    const std::uint64_t maskString = integer64(values[6], "DOM mask string");
    if (maskString > context.strings.size())
        throw std::runtime_error("DOM mask string is missing");
    node.mask.reset();
    if (maskString != 0)
        node.mask = decodeMask(context.strings[maskString - 1], context.header.transformNodes);
    const std::uint32_t filterTransform =
        nodeReference(values[7], context.header.transformNodes, "DOM filter transform");
    const std::uint64_t first = integer64(values[8], "DOM first filter operation");
    const std::uint64_t count = integer64(values[9], "DOM filter operation count");
    if (count > 32 || first + count > context.header.filterOperations)
        throw std::runtime_error("DOM filter operations exceed their limits");
    node.filter.reset();
    if (count == 0) {
        ++decodeWork.effectNodes;
        return;
    }
    FilterEffect filter;
    filter.transformNode = filterTransform;
    filter.operations.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        const double* op = wire.data() + context.header.filterOffset + kFilterOperationValues * (first + k);
        FilterOperation operation;
        const std::int32_t opKind = integer32(op[0], "DOM filter kind");
        if (opKind < 0 || opKind > 2)
            throw std::runtime_error("DOM filter kind is invalid");
        operation.kind = static_cast<std::uint8_t>(opKind);
        for (std::size_t i = 0; i < 20; ++i)
            operation.matrix[i] = detail::vectorField(op[1 + i]);
        operation.offsetX = numberField(op[21]);
        operation.offsetY = numberField(op[22]);
        operation.radius = numberField(op[23]);
        bool valid = operation.radius >= 0;
        for (std::size_t i = 0; i < 4; ++i) {
            operation.color[i] = detail::vectorField(op[24 + i]);
            valid = valid && operation.color[i] >= 0 && operation.color[i] <= 1;
        }
        if (!valid)
            throw std::runtime_error("DOM filter operation is invalid");
        filter.operations.push_back(operation);
    }
    node.filter = std::move(filter);
    ++decodeWork.effectNodes;
}

void checkBackdrops(const std::vector<DisplayItem>& items, const std::vector<EffectNode>& effects) {
    for (const DisplayItem& item : items) {
        if (item.kind != DisplayItemKind::BackdropFilter)
            continue;
        if (item.effectNode == 0 || item.effectNode > effects.size() ||
            effects[item.effectNode - 1].backdropKind != 1)
            throw std::runtime_error("DOM backdrop boundary requires a blur effect");
    }
}

const double* itemRecord(std::span<const double> wire, std::size_t index) {
    return wire.data() + kDisplayListHeaderValues + kDisplayItemValues * index;
}

// Branch-free so that the compiler can vectorise the scan; == makes a NaN always count as changed.
bool recordChanged(const double* now, const double* before, std::size_t length) {
    unsigned changed = 0;
    for (std::size_t i = 0; i < length; ++i)
        changed |= static_cast<unsigned>(!(now[i] == before[i]));
    return changed != 0;
}

void decodeFull(std::span<const double> wire, std::span<const std::string> strings, std::uint64_t stringRevision,
                const DisplayListSources& sources, DisplayList& list) {
    checkStringTable(strings);
    HeaderValues values;
    const DecodedDisplayListHeader header = readHeader(wire, stringRevision, values);
    precheckParagraphPayloads(wire, header, strings);
    const DecodeContext context{strings, sources, header};

    // Everything goes into scratch tables first: a failure leaves the retained list untouched.
    std::vector<ClipNode> clips(header.clipNodes);
    for (std::size_t i = 0; i < header.clipNodes; ++i)
        decodeClip(context, wire.data() + header.clipOffset + kClipNodeValues * i, i, clips[i]);
    std::vector<TransformNode> transforms(header.transformNodes);
    for (std::size_t i = 0; i < header.transformNodes; ++i)
        decodeTransform(wire.data() + header.transformOffset + kTransformNodeValues * i, i, transforms[i]);
    std::vector<EffectNode> effects(header.effectNodes);
    for (std::size_t i = 0; i < header.effectNodes; ++i)
        decodeEffect(context, wire, wire.data() + header.effectOffset + kEffectNodeValues * i, i, effects[i]);
    std::vector<DisplayItem> items(header.items);
    for (std::size_t i = 0; i < header.items; ++i) {
        if (i < list.items.size())
            items[i].paragraphPaint = list.items[i].paragraphPaint; // reused when its payload is unchanged
        decodeItem(context, itemRecord(wire, i), items[i]);
    }
    checkBackdrops(items, effects);

    applyHeader(values, list);
    list.clipNodes = std::move(clips);
    list.transformNodes = std::move(transforms);
    list.effectNodes = std::move(effects);
    list.items = std::move(items);
}

// Returns false when the shape differs and nothing was decoded.
bool decodeChanged(std::span<const double> wire, std::span<const double> previousWire,
                   std::span<const std::string> strings, std::uint64_t stringRevision,
                   const DisplayListSources& sources, DisplayList& list, std::size_t& requiredLength) {
    checkStringTable(strings);
    HeaderValues values;
    const DecodedDisplayListHeader header = readHeader(wire, stringRevision, values);
    requiredLength = header.requiredLength;
    const auto same = [&](std::size_t slot) { return wire[slot] == previousWire[slot]; };
    if (previousWire.size() < header.requiredLength || !same(4) || !same(5) || !same(9) || !same(11) ||
        !same(12) || !same(14) || list.items.size() != header.items || list.clipNodes.size() != header.clipNodes ||
        list.transformNodes.size() != header.transformNodes || list.effectNodes.size() != header.effectNodes)
        return false;
    precheckParagraphPayloads(wire, header, strings);
    const DecodeContext context{strings, sources, header};

    // Changed records are decoded aside and committed together once all of them passed.
    std::vector<std::pair<std::size_t, DisplayItem>> items;
    for (std::size_t i = 0; i < header.items; ++i) {
        const double* now = itemRecord(wire, i);
        const bool external = now[0] == 7 || now[0] == 8 || now[0] == 9;
        if (!external && !recordChanged(now, itemRecord(previousWire, i), kDisplayItemValues))
            continue;
        DisplayItem item;
        item.paragraphPaint = list.items[i].paragraphPaint;
        decodeItem(context, now, item);
        items.emplace_back(i, std::move(item));
    }
    std::vector<std::pair<std::size_t, ClipNode>> clips;
    for (std::size_t i = 0; i < header.clipNodes; ++i) {
        const std::size_t offset = header.clipOffset + kClipNodeValues * i;
        if (!recordChanged(wire.data() + offset, previousWire.data() + offset, kClipNodeValues))
            continue;
        ClipNode node;
        decodeClip(context, wire.data() + offset, i, node);
        clips.emplace_back(i, std::move(node));
    }
    std::vector<std::pair<std::size_t, TransformNode>> transforms;
    for (std::size_t i = 0; i < header.transformNodes; ++i) {
        const std::size_t offset = header.transformOffset + kTransformNodeValues * i;
        if (!recordChanged(wire.data() + offset, previousWire.data() + offset, kTransformNodeValues))
            continue;
        TransformNode node;
        decodeTransform(wire.data() + offset, i, node);
        transforms.emplace_back(i, node);
    }
    std::vector<std::pair<std::size_t, EffectNode>> effects;
    for (std::size_t i = 0; i < header.effectNodes; ++i) {
        const std::size_t offset = header.effectOffset + kEffectNodeValues * i;
        const double* now = wire.data() + offset;
        bool changed = recordChanged(now, previousWire.data() + offset, kEffectNodeValues);
        if (!changed) {
            const double first = now[8];
            const double count = now[9];
            if (first >= 0 && count >= 0 && first + count <= static_cast<double>(header.filterOperations) &&
                std::trunc(first) == first && std::trunc(count) == count) {
                const std::size_t from = header.filterOffset + kFilterOperationValues * static_cast<std::size_t>(first);
                changed = recordChanged(wire.data() + from, previousWire.data() + from,
                                        kFilterOperationValues * static_cast<std::size_t>(count));
            } else {
                changed = true;
            }
        }
        if (!changed)
            continue;
        EffectNode node;
        decodeEffect(context, wire, now, i, node);
        effects.emplace_back(i, std::move(node));
    }
    // The backdrop rule over the list as it will be after the commit.
    for (std::size_t i = 0, next = 0; i < header.items; ++i) {
        const DisplayItem* item = &list.items[i];
        if (next < items.size() && items[next].first == i)
            item = &items[next++].second;
        if (item->kind != DisplayItemKind::BackdropFilter)
            continue;
        const std::uint32_t effect = item->effectNode;
        const EffectNode* node = effect != 0 && effect <= header.effectNodes ? &list.effectNodes[effect - 1] : nullptr;
        if (node)
            for (const auto& [index, replacement] : effects)
                if (index == effect - 1)
                    node = &replacement;
        if (!node || node->backdropKind != 1)
            throw std::runtime_error("DOM backdrop boundary requires a blur effect");
    }

    applyHeader(values, list);
    for (auto& [index, item] : items)
        list.items[index] = std::move(item);
    for (auto& [index, node] : clips)
        list.clipNodes[index] = std::move(node);
    for (auto& [index, node] : transforms)
        list.transformNodes[index] = node;
    for (auto& [index, node] : effects)
        list.effectNodes[index] = std::move(node);
    return true;
}

} // namespace

DisplayListDecodeWork displayListDecodeWork() { return decodeWork; }

void decodeDisplayList(std::span<const double> wire, std::span<const std::string> strings,
                       std::uint64_t stringRevision, const DisplayListSources& sources, DisplayList& list) {
    decodeFull(wire, strings, stringRevision, sources, list);
}

DisplayList decodeDisplayList(std::span<const double> wire, std::span<const std::string> strings,
                              std::uint64_t stringRevision, const DisplayListSources& sources) {
    DisplayList list;
    decodeFull(wire, strings, stringRevision, sources, list);
    return list;
}

std::size_t decodeDisplayListIncrementally(std::span<const double> wire, std::span<const double> previousWire,
                                           std::span<const std::string> strings, std::uint64_t stringRevision,
                                           const DisplayListSources& sources, DisplayList& list) {
    std::size_t requiredLength = 0;
    if (!decodeChanged(wire, previousWire, strings, stringRevision, sources, list, requiredLength))
        decodeFull(wire, strings, stringRevision, sources, list);
    return requiredLength;
}

void decodeDisplayListChanges(std::span<const double> wire, std::span<const double> previousWire,
                              std::span<const std::string> strings, std::uint64_t stringRevision,
                              const DisplayListSources& sources, DisplayList& list) {
    std::size_t requiredLength = 0;
    if (!decodeChanged(wire, previousWire, strings, stringRevision, sources, list, requiredLength))
        throw std::runtime_error("DOM display-list patch changed topology or strings");
}

namespace {

// The numbers before a paragraph paint's '|', space-separated; false where one does not read.
bool paintNumbers(std::string_view text, std::vector<double>& out) {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        double value = 0.0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || (next != end && *next != ' '))
            return false;
        out.push_back(value);
        at = next;
    }
    return true;
}

// A count or length among the numbers: a whole number no larger than `most`.
std::optional<std::size_t> paintCount(double value, std::size_t most) {
    if (!(value >= 0 && value <= static_cast<double>(most) && std::trunc(value) == value))
        return std::nullopt;
    return static_cast<std::size_t>(value);
}

} // namespace

// The payload the script's paragraph encoder writes: the fragment, the scale, the item text's byte
// length, the family count and each family's byte length, then the paragraph's record; '|'; then
// the paragraph's text, the item's text and the families, end to end.
void decodeParagraphPaint(DisplayItem& item, std::string_view payload) {
    if (item.paragraphPaint && item.paragraphPaint->payload == payload) {
        item.text = item.paragraphPaint->text;
        return;
    }
    const auto invalid = [] { return std::runtime_error("DOM paragraph paint is invalid"); };
    const std::size_t bar = payload.find('|');
    std::vector<double> numbers;
    if (bar == std::string_view::npos || !paintNumbers(payload.substr(0, bar), numbers) || numbers.size() < 4)
        throw invalid();
    const std::string_view strings = payload.substr(bar + 1);
    const auto familyCount = paintCount(numbers[3], numbers.size() - 4);
    if (!familyCount)
        throw invalid();
    const std::span<const double> record = std::span<const double>(numbers).subspan(4 + *familyCount);
    if (record.empty())
        throw invalid();
    // The texts' and families' places in the strings, which they must fill.
    std::vector<std::size_t> lengths;
    lengths.push_back(
        paintCount(record[paragraph_record::TextBytes], strings.size()).value_or(strings.size() + 1));
    lengths.push_back(paintCount(numbers[2], strings.size()).value_or(strings.size() + 1));
    for (std::size_t i = 0; i < *familyCount; ++i)
        lengths.push_back(paintCount(numbers[4 + i], strings.size()).value_or(strings.size() + 1));
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (const std::size_t length : lengths) {
        if (length > strings.size() - at)
            throw invalid();
        parts.push_back(strings.substr(at, length));
        at += length;
    }
    if (at != strings.size())
        throw invalid();
    std::vector<std::string> families(parts.begin() + 2, parts.end());
    auto paint = std::make_shared<ParagraphPaint>();
    paint->request = readParagraphRecord(record, std::string(parts[0]), families);
    const auto fragment = paintCount(numbers[0], (std::size_t{1} << 53) - 1);
    if (!fragment || !(numbers[1] >= 0 && std::isfinite(numbers[1])))
        throw invalid();
    paint->fragment = *fragment;
    paint->scale = numbers[1];
    paint->text = std::string(parts[1]);
    paint->payload = std::string(payload);
    item.text = paint->text;
    item.paragraphPaint = std::move(paint);
}

std::optional<std::uint64_t> decodedImageByteSize(const image_loader::DecodedImage& image) {
    if (image.width == 0 || image.height == 0)
        return std::uint64_t{0};
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height; // fits: 32 × 32 bits
    const std::uint64_t texel = image.bytesPerTexel();
    if (pixels > std::numeric_limits<std::uint64_t>::max() / texel)
        return std::nullopt;
    return pixels * texel;
}

namespace {
std::shared_ptr<const image_loader::DecodedImage> lookup(const DecodedImageMap& map, std::uint64_t identity) {
    const auto found = map.find(identity);
    return found == map.end() ? nullptr : found->second;
}
} // namespace

std::shared_ptr<const image_loader::DecodedImage> MappedDisplayListSources::image(std::uint64_t identity) const {
    return lookup(images_, identity);
}
std::shared_ptr<const image_loader::DecodedImage> MappedDisplayListSources::canvas(std::uint64_t identity) const {
    return lookup(canvases_, identity);
}
std::shared_ptr<const image_loader::DecodedImage>
MappedDisplayListSources::background(std::uint64_t identity) const {
    return lookup(backgrounds_, identity);
}

namespace background {

ResolvedLayer resolveLayer(const LayerGeometry& g, double imageWidth, double imageHeight) {
    const ResolvedLayer invisible;
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!positive(g.areaWidth) || !positive(g.areaHeight) || !positive(g.boundsWidth) || !positive(g.boundsHeight) ||
        !positive(imageWidth) || !positive(imageHeight))
        return invisible;
    double tileWidth = 0;
    double tileHeight = 0;
    if (g.mode == 1 || g.mode == 2) {
        const double sx = g.areaWidth / imageWidth;
        const double sy = g.areaHeight / imageHeight;
        const double scale = g.mode == 1 ? std::max(sx, sy) : std::min(sx, sy);
        tileWidth = imageWidth * scale;
        tileHeight = imageHeight * scale;
    } else if (g.mode > 2) {
        return invisible;
    } else if (g.sizeWidth >= 0 && g.sizeHeight >= 0) {
        tileWidth = g.sizeWidth;
        tileHeight = g.sizeHeight;
    } else if (g.sizeWidth >= 0) {
        tileWidth = g.sizeWidth;
        tileHeight = imageHeight * g.sizeWidth / imageWidth;
    } else if (g.sizeHeight >= 0) {
        tileHeight = g.sizeHeight;
        tileWidth = imageWidth * g.sizeHeight / imageHeight;
    } else {
        tileWidth = imageWidth;
        tileHeight = imageHeight;
    }
    if (!positive(tileWidth) || !positive(tileHeight))
        return invisible;
    const double tileX = g.areaX + (g.areaWidth - tileWidth) * g.xFraction + g.xPixels;
    const double tileY = g.areaY + (g.areaHeight - tileHeight) * g.yFraction + g.yPixels;
    if (!std::isfinite(tileX) || !std::isfinite(tileY))
        return invisible;
    if (!g.repeatX && (g.boundsX >= tileX + tileWidth || g.boundsX + g.boundsWidth <= tileX))
        return invisible;
    if (!g.repeatY && (g.boundsY >= tileY + tileHeight || g.boundsY + g.boundsHeight <= tileY))
        return invisible;
    ResolvedLayer layer;
    layer.visible = true;
    layer.originU = (g.boundsX - tileX) / tileWidth;
    layer.originV = (g.boundsY - tileY) / tileHeight;
    layer.extentU = g.boundsWidth / tileWidth;
    layer.extentV = g.boundsHeight / tileHeight;
    layer.tileWidth = tileWidth;
    layer.tileHeight = tileHeight;
    return layer;
}

} // namespace background

} // namespace tovarin::dom_core
