// The changed-records decode must leave the retained list exactly as a full decode of the same wire
// would: every field of every item and node, whichever records changed, whether the frame kept its
// shape or fell back to the full decode, over a run of frames that each start from the list the one
// before left behind.

#include "WireBuilder.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::ItemRecord;
using test::WireBuilder;

// These helpers flatten geometry and colour structs into plain arrays, so two lists compare by
// number and a failed expectation prints the values.
json rect(const CssRect& r) { return {r.x, r.y, r.width, r.height}; }
json radii(const CssRadii& r) { return {r.horizontal, r.vertical}; }
json color(const CssColor& c) { return {c.r, c.g, c.b, c.a}; }

// Everything a decoded list holds, as one document; shared texels and paragraph paints by identity.
json describe(const DisplayList& list) {
    // The nine header numbers form an array, so a mismatch there shows up by position, in the
    // order written here.
    json out = {{"header", {list.layoutRevision, list.width, list.height, list.devicePixelRatio, list.rasterScale,
                            list.stringRevision, list.layoutMilliseconds, list.layoutFlushCount,
                            list.memoizedLayoutCount}}};
    // The "items" key appears only with the first push_back. An empty list leaves it out, and two
    // empty lists still compare equal. The same holds for the node tables below.
    for (const DisplayItem& item : list.items) {
        const TextRunStyle& s = item.textStyle;
        // Each entry is a pair that starts with a string, so the library builds an object and a
        // mismatch names its field. An absent text-mask node becomes null, which keeps it apart
        // from node 0. The image goes in as its address, so equal pixels in another object count
        // as a difference.
        out["items"].push_back({
            {"kind", static_cast<int>(item.kind)}, {"bounds", rect(item.bounds)}, {"clip", rect(item.clip)},
            {"radii", radii(item.radii)}, {"nodes", {item.roundedClipNode, item.transformNode, item.effectNode}},
            {"colors", {color(item.primaryColor), color(item.secondaryColor), color(item.tertiaryColor),
                        color(item.quaternaryColor)}},
            {"opacity", item.opacity}, {"borders", item.borderWidths},
            {"shadow", {item.blurRadius, item.spreadRadius, item.shadowOffset.x, item.shadowOffset.y}},
            {"gradient", {item.gradientAngle, item.gradientStops}}, {"source", rect(item.sourceRect)},
            {"flags", item.flags}, {"mask", rect(item.textMaskBounds)},
            {"maskNode", item.textMaskTransformNode ? json(*item.textMaskTransformNode) : json()},
            {"style", {s.fontSize, s.opticalSize, s.fontWeight, s.lineHeight, s.letterSpacing, s.fontStretch,
                       s.fontStyle, s.obliqueAngle, s.align, s.fontFamily, s.lineHeightNormal}},
            {"stroke", item.strokeWidth}, {"text", item.text},
            {"paragraph", item.paragraphPaint ? json(item.paragraphPaint->payload) : json()},
            {"image", reinterpret_cast<std::uintptr_t>(item.image.get())}, {"canvas", item.canvasIdentity},
            {"z", item.zIndex}, {"order", item.paintOrder}});
    }
    for (const ClipNode& node : list.clipNodes)
        out["clips"].push_back({rect(node.bounds), radii(node.radii), node.parent, node.transformNode, node.rect});
    for (const TransformNode& node : list.transformNodes) {
        const AffineTransform& m = node.local;
        out["transforms"].push_back({node.parent, node.flags, m.a, m.b, m.c, m.d, m.e, m.f});
    }
    for (const EffectNode& node : list.effectNodes) {
        // The first six values are followed by exactly one entry for the mask and one for the
        // filter, with null for an absent one. That keeps the mask at position 6 and the filter at
        // position 7 in every node.
        json effect = {node.parent, node.opacity, node.backdropKind, node.backdropBlur, node.flags, node.outputClipNode};
        if (node.mask) {
            // Starting from an explicit array makes an empty polygon print as [] rather than null;
            // layers and operations do the same.
            json polygon = json::array();
            for (const CssPoint& p : node.mask->polygon) polygon.push_back({p.x, p.y});
            json layers = json::array();
            for (const MaskLayer& l : node.mask->layers) {
                layers.push_back({rect(l.clip), radii(l.radii), rect(l.tile), l.alphas, l.stops, l.angle, l.composite,
                                  l.repeat});
            }
            effect.push_back({node.mask->transformNode, node.mask->hidden, node.mask->evenodd, polygon, layers});
        } else {
            effect.push_back(nullptr);
        }
        if (node.filter) {
            json operations = json::array();
            for (const FilterOperation& o : node.filter->operations) {
                operations.push_back({o.kind, o.matrix, o.offsetX, o.offsetY, o.radius, o.color});
            }
            effect.push_back({node.filter->transformNode, operations});
        } else {
            effect.push_back(nullptr);
        }
        out["effects"].push_back(effect);
    }
    return out;
}

// Only the size is set. Each call makes a new object, so two images of the same size still differ
// by address, which is what describe() compares.
std::shared_ptr<image_loader::DecodedImage> pixels(std::uint32_t width, std::uint32_t height) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    return image;
}

// The wire carries this document as text in the string table. Its dump() is the same on every
// call, so index() can find the entry again from richFrame() and from the steps.
const json kMask = {{"transform", 1}, {"hidden", false}, {"evenodd", true},
                    {"polygon", {{0, 0}, {10, 0}, {0, 10}}},
                    {"layers", {{{"clip", {0, 0, 10, 10}}, {"tile", {0, 0, 10, 10}}, {"radii", {1, 1, 1, 1}},
                                 {"alphas", {0, 0, 0, 0}}, {"stops", {0, 1, 1, 1}}, {"angle", 0},
                                 {"composite", 0}, {"repeat", 0}}}}};

// A wire together with the string table its slots index. The two must change together. The struct
// is copied as a whole when a test wants to start again from the first frame.
struct Frame {
    std::vector<std::string> strings;
    WireBuilder wire;
    // Gives the position of the first equal string as a wire slot value. A text that is not in the
    // table gives the table's size, one past the last valid index, so callers must add the string
    // first.
    double index(const std::string& text) const {
        return static_cast<double>(std::find(strings.begin(), strings.end(), text) - strings.begin());
    }
};

// A frame with an item of every source kind, text, a text mask, a tiled gradient, every node table,
// a filter and a mask document.
Frame richFrame() {
    Frame f;
    f.strings = {"Hi", "Ho", "serif", kMask.dump()};
    // Sort before taking any index, since the positions move. After sorting, "Hi" is 0, "Ho" is 1,
    // "serif" is 2 and the mask document, which starts with a brace, is 3.
    std::sort(f.strings.begin(), f.strings.end());
    WireBuilder& w = f.wire;
    w.transforms = {test::identityTransform(), test::identityTransform(1)};
    w.clips = {test::rectClip(0, 0, 0, 50, 50), test::rectClip(1, 0, 0, 20, 20)};
    w.effects = {test::plainEffect(0, 0.5), test::plainEffect(1, 0.8), test::plainEffect(0, 1)};
    // These two slots tie effect 1 to the filter record pushed below; the first test asserts that
    // its decoded node has a filter.
    w.effects[1][8] = 0;
    w.effects[1][9] = 1;
    // The slot holds the string index plus one, so that 0 can mean no mask: index 3 is stored as
    // 4.
    w.effects[2][6] = f.index(kMask.dump()) + 1;
    std::array<double, 28> blur{};
    blur[0] = 1;
    blur[23] = 4;
    w.filters.push_back(blur);
    // The explicit reference return lets callers edit the stored record; without it they would
    // change a copy. A later push_back can move the records, so each reference is finished with
    // before the next add.
    const auto add = [&](double kind) -> ItemRecord& {
        ItemRecord item;
        item[0] = kind;
        // Read before the push, so the slot holds the record's own position, 0 to 7.
        item[60] = static_cast<double>(w.items.size());
        w.items.push_back(item);
        return w.items.back();
    };
    // The steps address items by position, so the order of these add calls matters: 0 solid, 1
    // text, 2 to 4 the externally sourced kinds 7, 8 and 9, 5 the gradient, 6 the masked item, 7
    // the border.
    ItemRecord& solid = add(1);
    solid[13] = 1;
    solid[74] = 1;
    solid[75] = 1;
    ItemRecord& text = add(6);
    text[57] = f.index("serif");
    text[61] = f.index("Hi");
    text[36] = 1.5;
    // Kinds 7 and 8 share identity 5 on purpose. Sources keeps different pixels under that number
    // in its image and canvas maps, so a lookup in the wrong map changes the result.
    add(7)[62] = 5;
    add(8)[62] = 5;
    ItemRecord& background = add(9);
    background[62] = 6;
    background[58] = 2 | 4;
    // Slots 63 to 66 become 0, 0, 10, 10.
    for (int i = 0; i < 4; ++i) background[63 + i] = i < 2 ? 0 : 10;
    ItemRecord& gradient = add(10);
    gradient[58] = 1024;
    for (int i = 0; i < 4; ++i) gradient[63 + i] = i < 2 ? 0 : 10;
    ItemRecord& clipped = add(1);
    clipped[58] = 256;
    clipped[57] = f.index("serif");
    clipped[61] = f.index("Ho");
    clipped[76] = clipped[77] = 1;
    clipped[78] = clipped[79] = 5;
    // Stored as the node plus one: 2 gives node 1, which the first test asserts, and the step that
    // drops the mask writes 0.
    clipped[31] = 2;  // text-mask transform 1
    ItemRecord& border = add(2);
    border[58] = 128;
    for (int i = 0; i < 4; ++i) border[31 + i] = 1;
    border[18] = border[21] = 1;
    return f;
}

// The maps must be declared before sources, because members are built in declaration order and
// sources is constructed from them. They are filled, and later changed by a step, after that
// construction, so the tests rely on sources seeing the maps as they are at decode time.
struct Sources {
    DecodedImageMap images, canvases, backgrounds;
    MappedDisplayListSources sources{images, canvases, backgrounds};
    Sources() {
        // The sizes all differ, and background 7 is there for the step that switches item 4 to
        // another identity.
        images[5] = pixels(4, 4);
        canvases[5] = pixels(8, 2);
        backgrounds[6] = pixels(3, 5);
        backgrounds[7] = pixels(6, 6);
    }
};

using Edit = std::function<void(Frame&, Sources&)>;

// One named change to the frame or its sources. The name labels failures through SCOPED_TRACE.
struct Step {
    const char* name;
    Edit edit;
};

// The list is used in two ways: in order, each step on top of those before it, and each step alone
// on a fresh frame. An edit must give a decodable frame both ways. "mask back", for example,
// restores the mask in the running sequence but changes nothing when applied alone, and "one item
// fewer" removes the added item in one case and the border in the other.
const Step kSteps[] = {
    {"nothing", [](Frame&, Sources&) {}},
    {"one colour", [](Frame& f, Sources&) { f.wire.items[0][14] = 0.25; }},
    {"text string", [](Frame& f, Sources&) { f.wire.items[1][61] = f.index("Ho"); }},
    {"text to solid", [](Frame& f, Sources&) { f.wire.items[1][0] = 1; f.wire.items[1][57] = -1; f.wire.items[1][61] = -1;
                                     // With both string slots at -1, the record no longer refers
                                     // to any string; slot 36 loses the 1.5 that richFrame() gave
                                     // it.
                                     f.wire.items[1][36] = 0; }},
    {"solid to text", [](Frame& f, Sources&) { f.wire.items[0][0] = 6; f.wire.items[0][57] = f.index("serif");
                                     f.wire.items[0][61] = f.index("Hi"); }},
    {"image to raster canvas", [](Frame& f, Sources&) { f.wire.items[2][0] = 8; }},
    {"background identity", [](Frame& f, Sources&) { f.wire.items[4][62] = 7; }},
    {"background tile", [](Frame& f, Sources&) { f.wire.items[4][71] = 4; f.wire.items[4][72] = 4; }},
    {"invisible tiled gradient", [](Frame& f, Sources&) { f.wire.items[5][58] = 1024; f.wire.items[5][67] = 0;
                                                f.wire.items[5][68] = 500; f.wire.items[5][71] = 2;
                                                f.wire.items[5][72] = 2; f.wire.items[5][30] = 1.5; }},
    {"text mask dropped", [](Frame& f, Sources&) { f.wire.items[6][31] = 0; }},
    {"clip bounds", [](Frame& f, Sources&) { f.wire.clips[1][4] = 12; }},
    {"transform move", [](Frame& f, Sources&) { f.wire.transforms[1][6] = 9; }},
    {"effect opacity", [](Frame& f, Sources&) { f.wire.effects[0][1] = 0.25; }},
    {"filter radius", [](Frame& f, Sources&) { f.wire.filters[0][23] = 6; }},
    {"mask dropped", [](Frame& f, Sources&) { f.wire.effects[2][6] = 0; }},
    {"mask back", [](Frame& f, Sources&) { f.wire.effects[2][6] = f.index(kMask.dump()) + 1; }},
    {"new texels under the same identities", [](Frame&, Sources& s) {
         // The wire stays the same here and only the map entries change, so comparing records
         // finds nothing. The list comes out right only if externally sourced items are looked up
         // again on every frame. In the running sequence items 2 and 4 have already moved to other
         // sources, so it is the run of this step alone that covers all three maps.
         s.images[5] = pixels(2, 2);
         s.canvases[5] = pixels(3, 3);
         s.backgrounds[6] = pixels(7, 2);
     }},
    {"header only", [](Frame& f, Sources&) { f.wire.layoutRevision = 2; f.wire.width = 640; }},
    {"one more item", [](Frame& f, Sources&) { f.wire.items.push_back(ItemRecord()); }},
    {"one more clip", [](Frame& f, Sources&) { f.wire.clips.push_back(test::rectClip(2, 1, 1, 5, 5)); }},
    {"new strings", [](Frame& f, Sources&) {
         // A republished table: every index follows its string.
         const std::vector<std::string> old = f.strings;
         // "Hu" sorts between "Ho" and "serif", so "serif" moves from 2 to 3 and the mask document
         // from 3 to 4. The old table was copied first, because the slots still hold positions in
         // it.
         f.strings.push_back("Hu");
         std::sort(f.strings.begin(), f.strings.end());
         // The second test takes a revision other than 0 as a changed shape and skips its work
         // counts.
         f.wire.stringRevision += 1;
         // Turns an old position back into its string and looks that up in the new table: 2 gives
         // "serif", then 3. Negative slots name no string and stay as they are.
         const auto follow = [&](double& slot) {
             if (slot >= 0) slot = f.index(old[static_cast<std::size_t>(slot)]);
         };
         for (ItemRecord& item : f.wire.items) {
             follow(item[57]);
             follow(item[61]);
         }
         // This slot is offset by one, so follow() cannot handle it: 4 reads old entry 3, finds it
         // at 4 and stores 5. A 0 means no mask and is kept.
         double& mask = f.wire.effects[2][6];
         if (mask > 0) mask = f.index(old[static_cast<std::size_t>(mask) - 1]) + 1;
     }},
    {"one item fewer", [](Frame& f, Sources&) { f.wire.items.pop_back(); }},
};

// Carries one frame, one source set and one retained list through all the steps, so an error left
// behind by one incremental decode can surface in a later frame.
TEST(IncrementalDecodeTest, EveryFrameDecodesAsItsFullDecodeWould) {
    Sources s;
    Frame frame = richFrame();
    std::vector<double> previous = frame.wire.build();
    DisplayList retained;
    // There is no earlier wire yet, so an empty one is passed. The return value must equal the
    // number of slots in the wire.
    ASSERT_EQ(decodeDisplayListIncrementally(previous, {}, frame.strings, 0, s.sources, retained), previous.size());
    ASSERT_EQ(describe(retained), describe(decodeDisplayList(previous, frame.strings, 0, s.sources)));
    // The frame exercises what it is meant to.
    ASSERT_EQ(retained.items.size(), 8U);
    EXPECT_EQ(retained.items[1].text, "Hi");
    EXPECT_EQ(retained.items[2].image, s.images[5]);
    EXPECT_EQ(retained.items[3].canvasIdentity, 5U);
    EXPECT_EQ(retained.items[4].image, s.backgrounds[6]);
    EXPECT_EQ(retained.items[6].textMaskTransformNode, 1U);
    EXPECT_TRUE(retained.effectNodes[1].filter);
    EXPECT_TRUE(retained.effectNodes[2].mask);
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.edit(frame, s);
        const std::vector<double> wire = frame.wire.build();
        const auto revision = static_cast<std::uint64_t>(frame.wire.stringRevision);
        // The reference is decoded into a list of its own from the same wire and sources, so image
        // addresses can match.
        const DisplayList full = decodeDisplayList(wire, frame.strings, revision, s.sources);
        EXPECT_EQ(decodeDisplayListIncrementally(wire, previous, frame.strings, revision, s.sources, retained),
                  wire.size());
        EXPECT_EQ(describe(retained), describe(full));
        // The next call compares against the wire that the retained list now reflects; an older
        // one would give the wrong set of changed records.
        previous = wire;
    }
}

// Each change alone, from the first frame: the changed-records path and the shape fallback agree
// with the full decode, and an unchanged shape never decodes more than the changed records and the
// externally sourced items.
TEST(IncrementalDecodeTest, EachChangeAloneDecodesAsTheFullDecodeWould) {
    const Frame first = richFrame();
    const std::vector<double> base = first.wire.build();
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        // New for every step, because one step replaces map entries and must not affect the steps
        // after it.
        Sources s;
        Frame frame = first;
        DisplayList retained = decodeDisplayList(base, first.strings, 0, s.sources);
        step.edit(frame, s);
        const std::vector<double> wire = frame.wire.build();
        const auto revision = static_cast<std::uint64_t>(frame.wire.stringRevision);
        // The work counters keep running, so only the difference between two snapshots counts.
        // They enclose the incremental call alone; the full decode used for comparison runs after
        // the second one and stays out of the numbers.
        const DisplayListDecodeWork before = displayListDecodeWork();
        decodeDisplayListIncrementally(wire, base, frame.strings, revision, s.sources, retained);
        const DisplayListDecodeWork after = displayListDecodeWork();
        EXPECT_EQ(describe(retained), describe(decodeDisplayList(wire, frame.strings, revision, s.sources)));
        // Only item count, clip count and string revision are checked, since no step changes the
        // size of another table. A new step that does would need its table added here.
        const bool sameShape = frame.wire.items.size() == first.wire.items.size() &&
                               frame.wire.clips.size() == first.wire.clips.size() && revision == 0;
        if (!sameShape) continue;
        std::size_t changedItems = 0;
        for (std::size_t i = 0; i < frame.wire.items.size(); ++i) {
            // Kinds 7 to 9 are expected to be decoded again even when their record is unchanged.
            // The "nothing" step therefore counts 3 items and "one colour" counts 4, while
            // "background identity" stays at 3 because its item is already among them.
            const bool external = frame.wire.items[i][0] >= 7 && frame.wire.items[i][0] <= 9;
            if (external || frame.wire.items[i].slots != first.wire.items[i].slots) ++changedItems;
        }
        EXPECT_EQ(after.items - before.items, changedItems);
        // The expected 1 works because each step that keeps the shape edits at most one node per
        // table. A step that edits two nodes would need a real count here.
        EXPECT_EQ(after.clipNodes - before.clipNodes, frame.wire.clips != first.wire.clips ? 1U : 0U);
        EXPECT_EQ(after.transformNodes - before.transformNodes, frame.wire.transforms != first.wire.transforms ? 1U : 0U);
        // A filter record has no counter of its own. Changing one must decode the effect node that
        // uses it, although that node's own record is the same.
        const bool effectsChanged = frame.wire.effects != first.wire.effects || frame.wire.filters != first.wire.filters;
        EXPECT_EQ(after.effectNodes - before.effectNodes, effectsChanged ? 1U : 0U);
    }
}

} // namespace
} // namespace tovarin::dom_core
