/*
 * Exercises the life of declared web faces in a FontStore: a JSON snapshot declares them, a text
 * request demands them, prepareWebFace takes the bytes and commitWebFace makes them active. The
 * Registry fixture runs these steps on a clock that moves only when a test advances it, so display
 * periods can be checked to the millisecond. Generation counters and cache sizes show whether a
 * step invalidated earlier results. Some tests look directly into the store's state to see what
 * was cached.
 */
#include "FixturePaths.h"
#include "FontStoreState.h"
#include "WebFaceJson.h"
#include "ui_web/text/FontStore.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace ui_web::text;
using namespace std::chrono_literals;

namespace {

// The store's clock reads this object's clock member through a captured pointer, so a Registry
// must stay where it was built.
struct Registry {
    std::unique_ptr<FontStore> store = FontStore::bundledOnly();
    Instant clock = 1000s;
    Registry() {
        store->setClock([this] { return clock; });
    }
    // False means either that the JSON was refused while being read or that the store refused the
    // faces.
    bool snapshot(const std::vector<WebFaceSpec>& faces) {
        auto descriptors = ui_web::web_fonts::readFaceSnapshot(snapshotJson(faces));
        return descriptors && store->reconcileWebFaces(*descriptors);
    }
    // Commit is tried only after a successful prepare. A false result does not tell which step
    // refused.
    bool load(const std::string& id, const std::string& file) {
        auto bytes = fixtureBytes(file);
        return store->prepareWebFace(id, bytes) && store->commitWebFace(id);
    }
    // Looks the face up anew at each call, since a snapshot may replace faces. An unknown id
    // throws and so fails the test.
    const web_font_registry::WebFace& face(const std::string& id) {
        for (const auto& f : store->webFaces())
            if (f.descriptor.id == id)
                return f;
        throw std::runtime_error("no face");
    }
    std::optional<ClusterFace> cluster(const std::string& families, const std::string& text,
                                       RunStyle style = {}) {
        return store->webClusterAt(families, style, text, clock);
    }
};

} // namespace

TEST(WebFontRegistry, SnapshotsAreValidatedWhole) {
    Registry r;
    std::vector<WebFaceSpec> many;
    // 128 faces is the limit. The 129th makes the whole snapshot fail, and the 128 already
    // declared stay in place.
    for (int i = 0; i < 128; ++i)
        many.push_back({"f" + std::to_string(i)});
    EXPECT_TRUE(r.snapshot(many));
    many.push_back({"f128"});
    EXPECT_FALSE(r.snapshot(many));
    EXPECT_EQ(r.store->webFaces().size(), 128u);
    // Each snapshot from here on breaks one rule: a weight starting at 0, an angle above 90
    // degrees, a code point one past 1114111 (the last in Unicode), a repeated id and an empty id.
    EXPECT_FALSE(r.snapshot({{"x", "Game", "[0,400]"}}));
    WebFaceSpec oblique{"x"};
    oblique.oblique = "[0,91]";
    EXPECT_FALSE(r.snapshot({oblique}));
    WebFaceSpec range{"x"};
    range.unicode = "[[0,1114112]]";
    EXPECT_FALSE(r.snapshot({range}));
    EXPECT_FALSE(r.snapshot({{"x"}, {"x"}}));
    EXPECT_FALSE(r.snapshot({{""}}));
    // None of the refused snapshots replaced or removed a face.
    EXPECT_EQ(r.store->webFaces().size(), 128u);
}

TEST(WebFontRegistry, ReconcileKeepsStateAndBumpsOnlyOnChange) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"a"}, {"b", "Other"}}));
    ASSERT_TRUE(r.load("a", "SigSans-Regular.ttf"));
    ASSERT_TRUE(r.load("b", "SigGreek-Regular.ttf"));
    auto generation = r.store->resolutionGeneration();
    // An identical snapshot must not move the generation, or each repeat would throw away cached
    // resolutions.
    ASSERT_TRUE(r.snapshot({{"a"}, {"b", "Other"}}));
    EXPECT_EQ(r.store->resolutionGeneration(), generation);
    // Only the order differs. That counts as a change because declaration order decides between
    // faces that match equally well, but the loaded faces stay active.
    ASSERT_TRUE(r.snapshot({{"b", "Other"}, {"a"}}));
    EXPECT_EQ(r.store->resolutionGeneration(), generation + 1);
    EXPECT_TRUE(r.face("a").active());
    EXPECT_TRUE(r.face("b").active());
    // A changed weight makes a new face; the old registration goes at once.
    std::string oldName = *r.face("a").registration;
    ASSERT_TRUE(r.snapshot({{"b", "Other"}, {"a", "Game", "[300,300]"}}));
    EXPECT_FALSE(r.face("a").active());
    EXPECT_FALSE(r.store->isPrivateRegistration(oldName));
}

TEST(WebFontRegistry, TransactionsRollBackAndSettleRegistrations) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"a"}}));
    auto generation = r.store->resolutionGeneration();
    EXPECT_TRUE(r.store->beginWebFontTransaction());
    // Rolling back a transaction in which nothing happened leaves the generation alone.
    EXPECT_TRUE(r.store->endWebFontTransaction(false));
    EXPECT_EQ(r.store->resolutionGeneration(), generation);

    EXPECT_TRUE(r.store->beginWebFontTransaction());
    ASSERT_TRUE(r.load("a", "SigSans-Regular.ttf"));
    std::string name = *r.face("a").registration;
    // The rollback undoes the load: the face is inactive again and the name it was registered
    // under is released.
    EXPECT_TRUE(r.store->endWebFontTransaction(false));
    EXPECT_FALSE(r.face("a").active());
    EXPECT_FALSE(r.store->isPrivateRegistration(name));
    // The generation moves on by at least two and does not return to its old value, so a result
    // cached during the transaction cannot pass for a current one.
    EXPECT_GT(r.store->resolutionGeneration(), generation + 1);

    // Keeping: a face dropped inside the transaction loses its registration at the end.
    ASSERT_TRUE(r.load("a", "SigSans-Regular.ttf"));
    name = *r.face("a").registration;
    EXPECT_TRUE(r.store->beginWebFontTransaction());
    ASSERT_TRUE(r.snapshot({{"a", "Game", "[700,700]"}}));
    // The replaced face's registration outlives the snapshot while the transaction is open, since
    // a rollback could still bring that face back.
    EXPECT_TRUE(r.store->isPrivateRegistration(name));
    EXPECT_TRUE(r.store->endWebFontTransaction(true));
    EXPECT_FALSE(r.store->isPrivateRegistration(name));
    // No transaction is open any more, so ending one reports false.
    EXPECT_FALSE(r.store->endWebFontTransaction(true));
}

TEST(WebFontRegistry, PreparationSharesBuffersWithinTheBudget) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"a"}, {"b", "Other"}, {"c", "Third"}}));
    auto ttf = fixtureBytes("SigSans-Regular.ttf");
    EXPECT_TRUE(r.store->prepareWebFace("a", ttf));
    EXPECT_TRUE(r.store->prepareWebFace("b", ttf));
    EXPECT_EQ(r.face("a").bytes, r.face("b").bytes);
    // Memory is counted per face: two faces sharing one buffer count it twice.
    EXPECT_EQ(r.store->webFontMemory(), 2 * ttf.size());
    EXPECT_TRUE(r.store->prepareWebFace("c", fixtureBytes("other/SigSans-Regular.woff2")));
    EXPECT_GT(r.store->webFontMemory(), 2 * ttf.size());
    EXPECT_TRUE(r.store->prepareWebFace("a", fixtureBytes("SigGreek-Regular.ttf"))); // keeps the first bytes
    EXPECT_EQ(*r.face("a").bytes, ttf);
    // Bytes for an id that was never declared are refused.
    EXPECT_FALSE(r.store->prepareWebFace("missing", ttf));
}

namespace {

// The font with one more table of `extra` bytes, its directory rebuilt.
std::vector<uint8_t> paddedFont(const std::vector<uint8_t>& base, size_t extra, char fill) {
    auto be16 = [&](size_t at) { return uint16_t((base[at] << 8) | base[at + 1]); };
    // Takes the buffer as an argument because the offsets are patched in the output, while the
    // table count is read from the base font.
    auto be32 = [&](const std::vector<uint8_t>& b, size_t at) {
        return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    uint16_t count = be16(4);
    // Copies the 12-byte header and the existing records, then opens a zeroed 16-byte slot for one
    // more. With 10 tables the old records end at byte 172 and the slot fills 172 to 187.
    std::vector<uint8_t> out(base.begin(), base.begin() + 12 + 16 * count);
    out.insert(out.end(), 16, 0);
    out[4] = uint8_t((count + 1) >> 8);
    out[5] = uint8_t(count + 1);
    out.insert(out.end(), base.begin() + 12 + 16 * count, base.end());
    // The new record pushed all table data back by 16 bytes, so each old offset grows by 16.
    for (size_t i = 0; i < count; ++i)
        put32(out, 12 + 16 * i + 8, be32(out, 12 + 16 * i + 8) + 16);
    // Pads the end so that the added table starts on a four-byte boundary.
    while (out.size() % 4)
        out.push_back(0);
    size_t record = 12 + 16 * size_t(count);
    // The tag "zzzz" sorts after tags made of ASCII letters, which keeps the directory in
    // ascending order with the new record last.
    out[record] = 'z', out[record + 1] = 'z', out[record + 2] = 'z', out[record + 3] = 'z';
    put32(out, record + 8, uint32_t(out.size()));
    put32(out, record + 12, uint32_t(extra));
    out.insert(out.end(), extra, uint8_t(fill));
    return out;
}

} // namespace

TEST(WebFontRegistry, DecodedBuffersShareAThirtyTwoMebibyteBudget) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"big", "A"}, {"new", "B"}, {"copy", "C"}}));
    auto base = fixtureBytes("SigSans-Regular.ttf");
    // Different fill bytes make the two padded fonts differ, so the second cannot simply share the
    // first one's buffer.
    auto big = paddedFont(base, 30u << 20, 'a');
    ASSERT_TRUE(r.store->prepareWebFace("big", big));
    // 30 MiB are held and 3 MiB more would pass 32 MiB, so the face is refused and keeps no bytes.
    EXPECT_FALSE(r.store->prepareWebFace("new", paddedFont(base, 3u << 20, 'b')));
    EXPECT_FALSE(r.face("new").bytes);
    // The same content again needs no new buffer and is accepted. The budget therefore counts
    // distinct buffers, while webFontMemory counts this one twice and reports more than 60 MiB.
    EXPECT_TRUE(r.store->prepareWebFace("copy", big));
    EXPECT_EQ(r.face("copy").bytes, r.face("big").bytes);
    EXPECT_EQ(r.store->webFontMemory(), 2 * big.size());
    std::vector<uint8_t> junk(200, 3);
    EXPECT_FALSE(r.store->prepareWebFace("new", junk));
    // The face has no prepared bytes after two refusals, so there is nothing to commit.
    EXPECT_FALSE(r.store->commitWebFace("new"));
}

TEST(WebFontRegistry, DisplayPeriodsBlockAndRefuseActivation) {
    Registry r;
    // One family for each display value. The last is spelled "Block" with a capital and is not
    // treated as "block".
    ASSERT_TRUE(r.snapshot({{"blk", "Blk", "[400,400]", "block"},
                            {"fb", "Fb", "[400,400]", "fallback"},
                            {"opt", "Opt", "[400,400]", "optional"},
                            {"swp", "Swp", "[400,400]", "swap"},
                            {"cap", "Cap", "[400,400]", "Block"}}));
    // Asking for text starts each face's period at the current clock, so the offsets below count
    // from this moment.
    for (auto family : {"Blk", "Fb", "Opt", "Swp", "Cap"})
        r.cluster(std::string(family) + ", serif", "A");
    // Asks about a time ahead of the clock without moving it.
    auto blocked = [&](const std::string& id, Instant at) {
        return web_font_registry::WebFace::displayBlocked(r.face(id), r.clock + at);
    };
    // The block period is 3000 ms for "block" and 100 ms for "fallback". The end is exclusive: at
    // exactly 3000 ms the face no longer blocks.
    EXPECT_TRUE(blocked("blk", 2900ms));
    EXPECT_FALSE(blocked("blk", 3000ms));
    EXPECT_TRUE(blocked("fb", 99ms));
    EXPECT_FALSE(blocked("fb", 100ms));
    EXPECT_FALSE(blocked("swp", 0ms));
    EXPECT_FALSE(blocked("cap", 0ms));

    // Hidden while blocked, then the refresh after the period flips the flag once.
    RunStyle style;
    EXPECT_EQ(r.store->webHiddenRanges("AB", "Blk", style), (std::vector<ByteRange>{{0, 2}}));
    EXPECT_TRUE(r.store->webHiddenRanges("AB", "Swp", style).empty());
    auto epoch = r.store->visibilityEpoch();
    auto generation = r.store->resolutionGeneration();
    // The clock reaches the end of the "block" period. Time passing changes nothing by itself; the
    // refresh call notices the expiry and moves both counters by one.
    r.clock += 3s;
    r.store->refreshResolutionGeneration();
    EXPECT_EQ(r.store->visibilityEpoch(), epoch + 1);
    EXPECT_EQ(r.store->resolutionGeneration(), generation + 1);
    EXPECT_TRUE(r.store->webHiddenRanges("AB", "Blk", style).empty());

    // "fallback" needed more than 3.1 s ago refuses activation and drops the bytes.
    EXPECT_TRUE(r.store->prepareWebFace("fb", fixtureBytes("SigSans-Regular.ttf")));
    // Brings the time since the first request to 3.2 s, past the 3.1 s limit. Preparing was still
    // accepted, because the refusal comes at commit.
    r.clock += 200ms;
    EXPECT_FALSE(r.store->commitWebFace("fb"));
    EXPECT_FALSE(r.face("fb").bytes);
    // "optional" painted with a fallback is missed and refused.
    auto visibility = r.store->webVisibility("A", "Opt, serif", style);
    // Asking for visibility has a side effect here: it records that the face missed its chance,
    // which the commit below then respects.
    EXPECT_TRUE(r.face("opt").missed);
    EXPECT_FALSE(visibility.readyFor(0, 1));
    EXPECT_TRUE(r.store->prepareWebFace("opt", fixtureBytes("SigSans-Regular.ttf")));
    EXPECT_FALSE(r.store->commitWebFace("opt"));
    // "swap" is never hidden; its pending record makes the range not ready.
    auto swap = r.store->webVisibility("AB", "Swp", style);
    // Hidden and ready are separate answers. Text may be drawn with a fallback, so nothing is
    // hidden, yet the range is not ready until the face is active.
    EXPECT_TRUE(swap.hidden.empty());
    EXPECT_FALSE(swap.readyFor(0, 2));
    ASSERT_TRUE(r.load("swp", "SigSans-Regular.ttf"));
    EXPECT_TRUE(r.store->webVisibility("AB", "Swp", style).readyFor(0, 2));
}

TEST(WebFontRegistry, ClusterMatchingFollowsCssAndUnicodeRanges) {
    Registry r;
    WebFaceSpec latin{"latin", "Game"};
    // Covers only A to Z (65 to 90). The face shares family and weight with w400 and is declared
    // later, so only the character decides between them.
    latin.unicode = "[[65,90]]";
    ASSERT_TRUE(r.snapshot({{"w400", "Game"},
                            {"w700", "Game", "[700,700]"},
                            latin,
                            {"dup1", "Twin"},
                            {"dup2", "Twin"},
                            {"var", "Var", "[100,900]"}}));
    for (auto id : {"w400", "w700", "dup1", "dup2", "var"})
        ASSERT_TRUE(r.load(id, "SigSans-Regular.ttf")) << id;
    ASSERT_TRUE(r.load("latin", "SigSans-Bold.ttf"));
    RunStyle style;
    // The family has 400 and 700. A request above 500 looks at heavier faces first, so 600 takes
    // 700.
    style.weight = 600;
    auto chosen = r.cluster("Game", "a", style);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family.name(), *r.face("w700").registration);
    // The later declaration serves "A" at 400 (its unicode-range holds it), not "a".
    style.weight = 400;
    EXPECT_EQ(r.cluster("Game", "A", style)->family.name(), *r.face("latin").registration);
    EXPECT_EQ(r.cluster("Game", "a", style)->family.name(), *r.face("w400").registration);
    // Two faces with equal descriptors: the later declaration wins.
    EXPECT_EQ(r.cluster("Twin", "a", style)->family.name(), *r.face("dup2").registration);
    style.weight = 700;
    auto var = r.cluster("Var", "a", style);
    ASSERT_TRUE(var);
    ASSERT_TRUE(var->shape.adjusted);
    EXPECT_EQ(var->shape.adjusted->first, 100);
    // NaN weights skip web families.
    style.weight = NAN;
    EXPECT_FALSE(r.cluster("Game", "a", style));
    // Served from the cache the second time; a bump recomputes.
    style.weight = 400;
    r.cluster("Game", "a", style);
    // The entry count is taken after the first call. If the second call leaves it unchanged, no
    // further entry was made for the same request.
    auto entries = r.store->state().webClusterCache.entries.size();
    r.cluster("Game", "a", style);
    EXPECT_EQ(r.store->state().webClusterCache.entries.size(), entries);
    r.store->bumpGenerations();
    EXPECT_TRUE(r.store->state().webClusterCache.entries.empty());
}

TEST(WebFontRegistry, PendingFacesAreDemandedOnceAndFallBack) {
    Registry r;
    // The three families cover the three outcomes: "Late" stays pending, "Done" is active and
    // "Gone" has failed.
    ASSERT_TRUE(r.snapshot({{"late", "Late"}, {"done", "Done"}, {"gone", "Gone"}}));
    ASSERT_TRUE(r.load("done", "SigSans-Regular.ttf"));
    EXPECT_TRUE(r.store->markWebFaceFailed("gone"));
    // The pending family does not stop the search. It is noted as a demand and the next family
    // serves the text.
    auto result = r.cluster("Late, Done", "a");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->family.name(), *r.face("done").registration);
    EXPECT_EQ(r.store->clusterDemands(), (std::vector<std::string>{"late"}));
    auto demand = r.store->demandGeneration();
    // Another character asks for the same pending face, which is already demanded, so the
    // generation stays put.
    r.cluster("Late, Done", "b");
    EXPECT_EQ(r.store->demandGeneration(), demand);
    EXPECT_EQ(r.store->demandsJson(), "[\"late\"]");
    // An answer reached past a pending face is not cached, since it would be out of date once that
    // face loads.
    EXPECT_TRUE(r.store->state().webClusterCache.entries.empty() ||
                r.store->state().webClusterCache.entries.size() == 0);
    // A failed family is skipped, and its name is not tried as a system family.
    EXPECT_FALSE(r.cluster("Gone", "a"));
    // The list describes the latest request only: "late" was demanded earlier and no longer
    // appears.
    EXPECT_TRUE(r.store->clusterDemands().empty());
}

TEST(WebFontRegistry, ScopesChooseTheDeclaringScope) {
    Registry r;
    // The other tests leave the scope at -1. Here the scopes are 3 and 5, and "Both" is declared
    // in each.
    WebFaceSpec s3{"s3", "Scoped"};
    s3.scope = 3;
    WebFaceSpec s5{"s5", "Both"};
    s5.scope = 5;
    WebFaceSpec b3{"b3", "Both"};
    b3.scope = 3;
    ASSERT_TRUE(r.snapshot({s3, s5, b3}));
    // A plain name does not see a family declared only in scope 3.
    EXPECT_FALSE(r.store->hasWebFamily("Scoped"));
    // A scoped name is the character 1F, the scope numbers, a colon and the family. The literal is
    // split because a hex escape takes every hex digit after it, so "\x1F3" would be read as one
    // escape.
    EXPECT_TRUE(r.store->hasWebFamily("\x1F"
                                      "3:Scoped"));
    // Scopes are tried in the order listed. Scope 5 declares "Both" and wins; "Scoped" is missing
    // there, so the next check falls through to 3.
    EXPECT_EQ(r.store->webFamilyScope("Both", "\x1F"
                                              "5,3:Both"),
              5);
    EXPECT_EQ(r.store->webFamilyScope("Scoped", "\x1F"
                                                "5,3:Scoped"),
              3);
    // The scoped name and its comma take 10 bytes, so 65502 filler characters bring the list to
    // 65512. The family is still found both times, but a key this long is not kept in the memo.
    std::string huge = "\x1F"
                       "3:Scoped," +
                       std::string(65512 - 10, 'x');
    ASSERT_EQ(huge.size(), 65512u);
    EXPECT_TRUE(r.store->hasWebFamily(huge));
    EXPECT_TRUE(r.store->hasWebFamily(huge));
    EXPECT_EQ(r.store->state().webFamilyMemo.count(huge), 0u);
}

TEST(WebFontRegistry, PrimaryWebFaceNeedsTheSpaceAndAnActiveFace) {
    Registry r;
    r.store->registerFontBytes(sharedFixture("SigGreek-Regular.ttf"));
    WebFaceSpec noSpace{"ns", "NoSpace"};
    // The range starts at 65 and so leaves out the space, 32. The face is active but is passed
    // over as primary, and "Prim" answers with its later declaration.
    noSpace.unicode = "[[65,90]]";
    ASSERT_TRUE(r.snapshot({noSpace, {"p1", "Prim"}, {"p2", "Prim"}, {"wait", "Wait"}}));
    ASSERT_TRUE(r.load("ns", "SigSans-Regular.ttf"));
    ASSERT_TRUE(r.load("p1", "SigSans-Regular.ttf"));
    ASSERT_TRUE(r.load("p2", "SigSans-Regular.ttf"));
    RunStyle style;
    EXPECT_EQ(r.store->primaryWebFamily("NoSpace, Prim", style), r.face("p2").registration);
    // The pending face cannot be primary, and Sig Greek is registered but is not a web family, so
    // there is no answer.
    EXPECT_FALSE(r.store->primaryWebFamily("Wait, Sig Greek", style));
    EXPECT_FALSE(r.store->primaryWebFamily("Sig Greek", style));
}

TEST(WebFontRegistry, ParagraphVisibilityWidensToShapedClustersAndCaches) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"blk", "Blk", "[400,400]", "block"}}));
    std::string text = "abcdef";
    // Byte ranges that exclude their end: "abc" is set in serif and "def" in the blocked web
    // family.
    std::vector<FontStore::ParagraphSpan> spans = {{0, 3, "serif", {}}, {3, 6, "Blk", {}}};
    // The layout shaped "cd" as one cluster (a ligature across the style boundary).
    std::vector<ByteRange> clusters = {{0, 1}, {1, 2}, {2, 4}, {4, 5}, {5, 6}};
    // Only the address matters: it identifies the layout the cached result belongs to.
    int layout = 0;
    auto first = r.store->paragraphWebVisibility(&layout, text, spans, clusters, r.clock);
    // The span alone would hide 3 to 6. Cluster 2 to 4 straddles its start and cannot be half
    // hidden, so the range widens to 2 to 6.
    EXPECT_EQ(first->hidden, (std::vector<ByteRange>{{2, 6}}));
    EXPECT_FALSE(first->readyFor(3, 4));
    EXPECT_TRUE(first->readyFor(0, 2));
    // The same pointer comes back, so the second call was served from the cache.
    EXPECT_EQ(r.store->paragraphWebVisibility(&layout, text, spans, clusters, r.clock), first);
    // The block period ends, so a result cached before it would still hide the text. A new one is
    // built although the layout and its text are unchanged.
    r.clock += 3s;
    auto later = r.store->paragraphWebVisibility(&layout, text, spans, clusters, r.clock);
    EXPECT_NE(later, first);
    EXPECT_TRUE(later->hidden.empty());
    EXPECT_FALSE(later->readyFor(3, 6)); // still pending, drawn with the fallback
}

TEST(WebFontRegistry, VariableWebFacesGetAxesFromTheRequest) {
    Registry r;
    WebFaceSpec slanted{"slnt", "Slanted"};
    slanted.style = 2;
    slanted.oblique = "[0,20]";
    ASSERT_TRUE(r.snapshot({{"var", "Var", "[100,900]"}, slanted}));
    ASSERT_TRUE(r.load("var", "other/SigVar.ttf"));
    ASSERT_TRUE(r.load("slnt", "other/SigSlant.ttf"));
    // Both returns must have the same type for the lambda's result to be deduced; NAN is a float.
    // A missing tag yields NaN and fails any comparison.
    auto value = [](const ClusterFace& face, uint32_t tag) {
        for (const auto& v : face.shape.variations)
            if (v.tag == tag)
                return v.value;
        return NAN;
    };
    RunStyle style;
    style.weight = 700;
    auto var = r.cluster("Var", "a", style);
    ASSERT_TRUE(var);
    // The face is declared for 100 to 900 and its file has a weight axis, so the requested 700 is
    // set on the axis itself.
    EXPECT_EQ(value(*var, ui_web::platform_fonts::kTagWght), 700);
    EXPECT_EQ(var->shape.adjusted, (std::pair<float, float>{100, 100}));
    RunStyle italic;
    italic.style = 1;
    auto slant = r.cluster("Slanted", "a", italic);
    ASSERT_TRUE(slant);
    // The slnt axis counts counter-clockwise degrees, so a forward lean is negative. An italic
    // request on this oblique face sets both the slant and the ital axis.
    EXPECT_EQ(value(*slant, ui_web::platform_fonts::kTagSlnt), -11);
    EXPECT_EQ(value(*slant, ui_web::platform_fonts::kTagItal), 1);
}

TEST(WebFontRegistry, DemandGenerationWrapsWithinThirtyOneBits) {
    Registry r;
    ASSERT_TRUE(r.snapshot({{"a"}}));
    // The counter is placed at its largest value, 2147483647, so a single new demand shows the
    // step back to 0.
    r.store->state().demandGeneration = (1u << 31) - 1;
    r.cluster("Game", "a");
    EXPECT_EQ(r.store->demandGeneration(), 0u);
}
