// The DOM core in a real realm: the bootstrap object, the hook object, the shared record, guest
// hardening, deep trees and the DOM cases recorded from headless Chromium.

#include "DomCorePrelude.h"
#include "DomCoreRealmControl.h"

#include "os/Sha256.h"
#include "tovarin/dom_core/BuiltUserAgentCascade.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/testing/RecordedCases.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <unistd.h>

namespace tovarin::dom_core {
namespace {

using js_runtime::JsException;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;

struct DomRealm {
    explicit DomRealm(DomCoreOptions options = {}, bool withEvents = true, std::uint64_t heapBytes = 0) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        if (withEvents) {
            runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        }
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "dom-test";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        if (heapBytes != 0) {
            realmOptions.heapLimits.maximumBytes = heapBytes;
            realmOptions.heapLimits.tripwireBytes = js_runtime::HeapLimits::kNoTripwire;
        }
        realm = runtime->createRealm(std::move(realmOptions));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(DomCorePrelude, TextDigestAndLineMapAgree) {
    const std::string_view text = detail::domCorePrelude();
    EXPECT_EQ(detail::domCorePreludeSourceUrl(), "tovarin://dom-core/prelude.js");
    EXPECT_EQ(detail::domCorePreludeSourceSha256(),
              os::sha256(std::as_bytes(std::span<const char>(text.data(), text.size()))));
    // Each run of the line map points at its module's own text: the first word the bundle has on a
    // run's first line stands on the module's line it names (declarations esbuild writes as `var`
    // aside).
    const auto map = detail::domCorePreludeLineMap();
    ASSERT_FALSE(map.empty());
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::size_t checked = 0;
    for (std::size_t i = 0; i < map.size(); i += 97) {
        const detail::PreludeModuleLines& run = map[i];
        ASSERT_LE(run.firstLine + run.lines - 1, lines.size());
        EXPECT_EQ(detail::preludeLocation(run.firstLine),
                  std::string(run.module) + ":" + std::to_string(run.moduleLine));
        const std::string_view line = lines[run.firstLine - 1];
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t stop =
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$", start);
        std::string word(line.substr(start, stop - start));
        if (word == "var")
            word = std::string(line.substr(start + 4, line.find_first_of(" =;", start + 4) - start - 4));
        // esbuild tells apart names two modules share with a numeric suffix.
        while (!word.empty() && word.back() >= '0' && word.back() <= '9')
            word.pop_back();
        // A line opening with a closing brace is named by that brace's line; esbuild writes
        // `undefined` as `void 0`.
        if (word.size() < 4 || word == "void" || line[start] == '}' ||
            std::string_view(run.module).starts_with("generated/"))
            continue;
        std::istringstream source(readText(std::string(TOVARIN_DOM_SCRIPT_DIR) + "/" + run.module));
        std::string moduleLine;
        for (unsigned n = 0; n < run.moduleLine && std::getline(source, moduleLine);)
            ++n;
        EXPECT_NE(moduleLine.find(word), std::string::npos)
            << run.module << ":" << run.moduleLine << " lacks " << word;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
    // The strict-mode directive and the closure's opening are esbuild's, no module's.
    EXPECT_EQ(detail::preludeLocation(2), "");
}

TEST(DomCoreHostModule, RefusesAStaleUiLibraryContract) {
    DomCoreOptions options;
    options.uiWebContractVersion = 41;
    try {
        DomCoreHostModule module(std::move(options));
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("contract version 41 but this build was compiled against version 40"), std::string::npos)
            << message;
    }
}

TEST(DomCoreHostModule, RefusesAnInvalidInitialViewport) {
    DomCoreOptions options;
    options.initialViewport.devicePixelRatio = 0;
    EXPECT_THROW(DomCoreHostModule{std::move(options)}, std::invalid_argument);
}

TEST(DomCoreHostModule, InstallFailsWithoutWebEventsBeforeAnyScript) {
    auto runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
    // Registered without its dependency, the registry itself refuses the realm.
    runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
    EXPECT_ANY_THROW((void)runtime->createRealm(js_runtime::RealmOptions{}));
}

TEST(DomCoreBootstrap, ShapeSeenByTheScript) {
    // The script deletes the bootstrap global; a second evaluation of a probe sees what it kept.
    DomRealm realm;
    EXPECT_EQ(realm.eval("typeof __domCoreBootstrap"), "undefined");
    EXPECT_EQ(realm.eval("typeof __tovarinMarkUncloneable"), "undefined");
    EXPECT_EQ(realm.eval("typeof document + ':' + document.nodeName + ':' + document.body.nodeName"),
              "object:#document:BODY");
}

// A bootstrap built over a fresh record and handed to a probe instead of the DOM script.
ValueHandle probeBootstrap(DomRealm& realm, DomCoreOptions options, std::shared_ptr<detail::RealmControl>& control) {
    control = std::make_shared<detail::RealmControl>();
    control->realm = realm.realm.get();
    control->generation = realm.realm->generation();
    control->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
    control->displayListBuffer = realm.realm->createExternalArrayBuffer(
        std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
    detail::makeTextBuffers(*realm.realm, *control);
    const ValueHandle bootstrap =
        detail::buildBootstrap(*realm.realm, options, control, web_events::webEventsInternals(*realm.realm));
    realm.realm->setGlobal("probe", bootstrap);
    return bootstrap;
}

TEST(DomCoreBootstrap, MembersInOrderWithNamesAndArities) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(control->displayListStorage->size(), 9295u);
    const std::string keys = realm.eval("Object.keys(probe).join(',')");
    EXPECT_EQ(keys.rfind("installWindowInterface,compileEventHandler,runClassicScript,createNamedPropertiesObject,"
                         "setNamedPropertyPresence,hardwareConcurrency,initialViewport,documentBaseURI,",
                         0),
              0u)
        << keys;
    EXPECT_NE(keys.find(",displayListBuffer,reserveDisplayList,updateDisplayListStrings,events,serialisable"),
              std::string::npos);
    EXPECT_EQ(realm.eval("Object.keys(probe).length"), "113"); // 93 natives and 20 plain values
    EXPECT_EQ(realm.eval("[probe.measureText.length, probe.styleCompute.deliveryStats.name, "
                         "probe.compileEventHandler.name, probe.measureText.name, 'svgRealmEpoch' in probe, "
                         "probe.fullscreenAvailable, probe.primaryShortcut, probe.textMeasureBuffer.byteLength, "
                         "probe.paragraphAnswerBuffer.byteLength, "
                         "probe.displayListBuffer.byteLength, probe.hardwareConcurrency >= 1, "
                         "probe.initialViewport.visibility].join()"),
              "11,domCoreStyleDeliveryStats,compileEventHandler,domCoreMeasureText,false,false,control,80," +
                  std::to_string(detail::kParagraphAnswerSlots * sizeof(double)) + ",74360,true,"
              "visible");
}

TEST(DomCoreBootstrap, OptionsShapeThePlainValues) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    DomCoreOptions options;
    options.svgLayerNodes = true;
    options.fullscreenEnabled = true; // but no handler: still unavailable
    options.primaryShortcutMeta = true;
    (void)probeBootstrap(realm, std::move(options), control);
    EXPECT_EQ(realm.eval("[probe.svgRealmEpoch, probe.fullscreenAvailable, probe.primaryShortcut].join()"),
              std::to_string(realm.realm->generation().generation) + ",false,meta");
}

// The layout memo's node records: a kept table matches the node table while each record holds the
// values kept (zero and negative zero alike, any NaN alike, a slot written from zero or to zero
// not), over as many records as were kept; listed records alone are compared or written again (a
// list over a memo of another count keeps every record); a count past the buffers, no count or a
// list that is not one is refused.
TEST(DomCoreNatives, LayoutMemoNodesMatchTheValuesKept) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const nodes = new Float32Array(probe.layoutBuffers(4, 0).nodes);
      const view = new DataView(nodes.buffer);
      const out = [probe.layoutNodesMatchKept(3, null)];
      nodes[5] = 500; nodes[103 + 90] = NaN; nodes[2 * 103 + 12] = 80; nodes[2 * 103 + 102] = -1;
      probe.layoutKeepNodes(3, null);
      const match = (listed) => out.push(probe.layoutNodesMatchKept(3, listed));
      match(null);
      out.push(probe.layoutNodesMatchKept(2, null), probe.layoutNodesMatchKept(4, null));
      nodes[5] = 501; match(null); nodes[5] = 500; match(null);
      nodes[7] = -0; match(null); nodes[7] = 0;
      view.setUint32((103 + 90) * 4, 0xffc00001, true); match(null);
      nodes[103 + 90] = 0; match(null); nodes[103 + 90] = NaN;
      nodes[2 * 103 + 12] = 0; match(null); nodes[2 * 103 + 12] = 80;
      nodes[2 * 103 + 101] = 3; match(null); match('0,1'); match('2'); match(''); match('1,7,0');
      probe.layoutKeepNodes(3, '2,9'); match(null);
      nodes[0] = 4; nodes[103 + 4] = 5;
      probe.layoutKeepNodes(3, '0'); match(null); match('0'); match('1');
      probe.layoutKeepNodes(2, '1'); out.push(probe.layoutNodesMatchKept(2, null));
      for (const args of [[1e9, null], ['4', null], [2, [1]], [2, '1;2']]) {
        try { probe.layoutNodesMatchKept(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
        try { probe.layoutKeepNodes(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"), "false|true|false|false|false|true|true|true|false|false|false|true|false|true|true|true|false|true|false|true|"
         "Error|Error|TypeError|TypeError|TypeError|TypeError|TypeError|TypeError");
}

// A short node record (its refs pair naming a shared record, its own row written nowhere) reads as
// the shared record with its parent: kept and compared as the row written out in full would be; a
// pair naming no shared record (or one dropped since) matches nothing, and a record index outside
// the table is refused.
TEST(DomCoreNatives, ShortNodeRecordsReadAsTheirSharedRecord) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const buffers = probe.layoutBuffers(4, 0);
      const nodes = new Float32Array(buffers.nodes), refs = new Float32Array(buffers.nodeRefs);
      const out = [refs.length >= 8];
      const match = () => out.push(probe.layoutNodesMatchKept(3, null));
      for (let i = 0; i < 3; i++) { nodes[i * 103] = i - 1; nodes[i * 103 + 2] = 1; nodes[i * 103 + 54] = 1; }
      nodes[2 * 103] = 0;
      probe.layoutKeepNodes(3, null);
      const shared = probe.layoutShareRecord(1);
      out.push(shared);
      nodes.fill(NaN, 2 * 103, 3 * 103); refs[4] = shared + 1; refs[5] = 0; match();
      refs[5] = 1; match(); refs[5] = 0;
      probe.layoutKeepNodes(3, null); match();
      nodes[103 + 2] = 2; match(); nodes[103 + 2] = 1;
      refs[4] = shared + 2; match(); refs[4] = 0.5; match(); refs[4] = shared + 1;
      probe.layoutShareRecord(-1); match();
      for (const args of [[-2], [1e9], [1.5], ['1'], []]) {
        try { probe.layoutShareRecord(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"), "true|0|true|false|true|false|false|false|false|RangeError|RangeError|RangeError|TypeError|TypeError");
}

// The box records that differ from the table the last call kept, bit for bit (a NaN written
// again is no change, a zero's sign is); a first call, a shorter kept table or a call that only
// keeps the table reports null, and a count past the buffers or no count is refused.
TEST(DomCoreNatives, LayoutBoxChangesNameTheRecordsThatDiffer) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const boxes = new Float64Array(probe.layoutBuffers(8, 0).boxes);
      const out = [JSON.stringify(probe.layoutBoxChanges(4, true))];
      boxes[16 + 2] = NaN;
      out.push(JSON.stringify(probe.layoutBoxChanges(4, true)));
      boxes[16 + 2] = NaN; boxes[3 * 16 + 15] = 7; boxes[0] = -0;
      out.push(JSON.stringify(probe.layoutBoxChanges(4, true)));
      out.push(JSON.stringify(probe.layoutBoxChanges(4, true)));
      boxes[1] = 5;
      out.push(JSON.stringify(probe.layoutBoxChanges(4, false)));
      out.push(JSON.stringify(probe.layoutBoxChanges(4, true)));
      out.push(JSON.stringify(probe.layoutBoxChanges(6, true)));
      for (const args of [[1e9, true], ['4', true]]) {
        try { probe.layoutBoxChanges(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"), "null|\"1\"|\"0,3\"|\"\"|null|\"\"|null|Error|TypeError");
    // Asked for moves: a record whose size, paddings or borders differ is changed, one that differs
    // in x or y alone (either of them, NaN and -0 bit for bit) moved, listed in runs of first,
    // count, dx, dy and whether the run is exact (a -0 or a NaN place is not).
    EXPECT_EQ(realm.eval(R"(
      const table = new Float64Array(probe.layoutBuffers(8, 0).boxes);
      table.fill(0);
      // The moves' answer as text: the changed indices, then the runs.
      const text = (buffer) => {
        if (buffer === null) return 'null';
        const v = Array.from(new Float64Array(buffer), (x) => (Object.is(x, -0) ? '-0' : String(x)));
        const count = +v[0];
        return JSON.stringify(v.slice(1, 1 + count).join(',') + ';' + v.slice(1 + count).join(','));
      };
      const seen = [text(probe.layoutBoxChanges(6, false, true))];
      table[0] = 3; table[16 + 1] = -0; table[2 * 16 + 2] = 1; table[3 * 16] = 1; table[3 * 16 + 9] = 2;
      table[4 * 16 + 1] = NaN; table[5 * 16 + 13] = 0.5;
      seen.push(text(probe.layoutBoxChanges(6, true, true)));
      seen.push(text(probe.layoutBoxChanges(6, true, true)));
      table[0] = 4; table[2 * 16 + 2] = 2;
      seen.push(JSON.stringify(probe.layoutBoxChanges(6, true, false)));
      table[0] = 5; table[16] = 1;
      seen.push(text(probe.layoutBoxChanges(6, true, true)));
      // Consecutive records moved alike make one run; one moved by another offset starts the next.
      table[16 * 2] = 0.5; table[16 * 3] = 1.5; table[16 * 4] = 0.5; table[16 * 5] = 2;
      seen.push(text(probe.layoutBoxChanges(6, true, true)));
      seen.join('|');
    )"), "null|\"2,3,5;0,1,3,0,1,1,1,0,-0,0,4,1,0,NaN,0\"|\";\"|\"0,2\"|\";0,2,1,0,0\"|\";2,2,0.5,0,1,4,1,0.5,NaN,0,5,1,2,0,1\"");
}

// The kept box table renumbered as the records were: each record compares with the one it was, a
// record new to the table (-1, or a number past it) is reported changed whatever it holds, and
// numbers shorter than the count or not an Int32Array are refused.
TEST(DomCoreNatives, LayoutBoxesSeenRenumberFollowsTheRecords) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const boxes = new Float64Array(probe.layoutBuffers(8, 0).boxes);
      boxes.fill(0);
      for (let i = 0; i < 4; i++) boxes[i * 16] = i + 1;
      probe.layoutBoxChanges(4, false);
      probe.layoutBoxesSeenRenumber(4, new Int32Array([2, 0, -1, 3]));
      boxes[0] = 3; boxes[16] = 1; boxes[32] = 0; boxes[48] = 4;
      const out = [JSON.stringify(probe.layoutBoxChanges(4, true))];
      probe.layoutBoxesSeenRenumber(4, new Int32Array([0, 1, 2, 9]));
      out.push(JSON.stringify(probe.layoutBoxChanges(4, true)));
      for (const args of [[4, new Int32Array(2)], [4, [0, 1, 2, 3]]]) {
        try { probe.layoutBoxesSeenRenumber(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"),
              "\"2\"|\"3\"|RangeError|TypeError");
}

// A record is on the grid when every slot but the content sizes (4 and 5) is a multiple of 1/65536
// below 2^32 in magnitude and no slot is -0; the marks are written for the first `count` records
// only, and a count past the box table or marks shorter than it are refused.
TEST(DomCoreNatives, LayoutRecordsOnGridMarkTheRecordsOnTheGrid) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const boxes = new Float64Array(probe.layoutBuffers(10, 0).boxes);
      boxes.fill(0);
      boxes[16 + 0] = 1 / 65536; boxes[16 + 13] = -4294967295;
      boxes[2 * 16 + 3] = 1 / 131072;
      boxes[3 * 16 + 4] = 0.1; boxes[3 * 16 + 5] = NaN;
      boxes[4 * 16 + 7] = -0;
      boxes[5 * 16 + 12] = NaN;
      boxes[6 * 16 + 1] = 4294967296;
      boxes[7 * 16 + 14] = 0.1; boxes[7 * 16 + 15] = -0;
      boxes[8 * 16 + 9] = Infinity;
      const marks = new Uint8Array(10).fill(7);
      probe.layoutRecordsOnGrid(9, marks);
      const out = [Array.from(marks).join('')];
      for (const args of [[1e9, new Uint8Array(10)], [9, new Uint8Array(8)], [9, new Int8Array(9)], [9, []], ['9', marks]]) {
        try { probe.layoutRecordsOnGrid(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"), "1101000107|Error|RangeError|TypeError|TypeError|TypeError");
}

// The held-move tables from the box table and the entries' parents: each record's place, and the
// end of each entry's subtree where its descendants follow it without a gap (-1 where another
// entry stands among them); a parent named after its child adds nothing to it.
TEST(DomCoreNatives, LayoutHeldMovePlacesGiveEachSubtreesEnd) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const boxes = new Float64Array(probe.layoutBuffers(10, 0).boxes);
      for (let i = 0; i < 10; i++) { boxes[i * 16] = i + 0.5; boxes[i * 16 + 1] = -i; }
      const run = (parents) => {
        const n = parents.length;
        const x = new Float64Array(n), y = new Float64Array(n), end = new Int32Array(n);
        probe.layoutHeldMovePlaces(n, Int32Array.from(parents), x, y, end);
        return Array.from(end).join(',') + ' ' + Array.from(x).join(',') + ' ' + Array.from(y).join(',');
      };
      const out = [run([-1, 0, 1, 0, 3, -1]), run([-1, 0, -1, 0]), run([2, -1, -1, 1])];
      const n4 = () => new Int32Array(4), f4 = () => new Float64Array(4);
      for (const args of [[1e9, n4(), f4(), f4(), n4()], [4, n4(), f4(), f4(), new Int32Array(3)],
                          [4, f4(), f4(), f4(), n4()], [4, n4(), f4(), f4()], [4, [0, 0, 0, 0], f4(), f4(), n4()]]) {
        try { probe.layoutHeldMovePlaces(...args); out.push('accepted'); } catch (e) { out.push(e.name); }
      }
      out.join('|');
    )"), "5,3,3,5,5,6 0.5,1.5,2.5,3.5,4.5,5.5 0,-1,-2,-3,-4,-5|-1,2,3,4 0.5,1.5,2.5,3.5 0,-1,-2,-3|"
         "1,-1,3,4 0.5,1.5,2.5,3.5 0,-1,-2,-3|Error|RangeError|TypeError|TypeError|TypeError");
}

// The table kept for the next call holds a record's sizes, paddings and borders as floats where
// they are floats' values: slots that are not (a tenth, a double past a float's range, a NaN with
// low payload bits) are compared bit for bit all the same, against a float's value or another
// double that rounds to the same float, and a record kept whole still reports a move alone.
TEST(DomCoreNatives, LayoutBoxChangesCompareSlotsNoFloatHolds) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const table = new Float64Array(probe.layoutBuffers(8, 0).boxes);
      const view = new DataView(table.buffer);
      const payloadNaN = (slot) => { view.setUint32(slot * 8, 1, true); view.setUint32(slot * 8 + 4, 0x7ff80000, true); };
      table.fill(0);
      const steps = [
        () => { table[2] = 0.1; table[16 + 3] = 1e300; },
        () => { table[2] = 0.1; table[16 + 3] = 1e300; },
        () => { table[2] = 0.1 * (1 + 2 ** -40); },
        () => { table[2] = Math.fround(0.1); },
        () => {},
        () => { payloadNaN(2 * 16 + 5); },
        () => { payloadNaN(2 * 16 + 5); table[3 * 16 + 15] = -1e-320; },
        () => { table[2 * 16 + 5] = NaN; table[3 * 16 + 15] = 0; },
        () => { table[16 + 3] = Infinity; },
        () => { table[16 + 3] = 1e300; },
        () => { table[16] = 2; },
      ];
      const text = (buffer) => {
        if (buffer === null) return 'null';
        const v = Array.from(new Float64Array(buffer), String);
        return JSON.stringify(v.slice(1, 1 + +v[0]).join(',') + ';' + v.slice(1 + +v[0]).join(','));
      };
      const out = [text(probe.layoutBoxChanges(4, false, true))];
      for (const step of steps) {
        step();
        out.push(text(probe.layoutBoxChanges(4, true, true)));
      }
      out.join('|');
    )"), "null|\"0,1;\"|\";\"|\"0;\"|\"0;\"|\";\"|\"2;\"|\"3;\"|\"2,3;\"|\"1;\"|\"1;\"|\";1,1,2,0,1\"");
}

// The memo kept whole right before a solve is the engine's copy of the records; a round that solves
// records written after it leaves the memo as kept, and records listed to the memo before a
// relayout of them are in it afterwards (or at once when the memo is read first), while the
// relayout's boxes are those of a whole solve of the same table.
TEST(DomCoreNatives, LayoutMemoKeepsItsRecordsAcrossTheEnginesSolves) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const buffers = probe.layoutBuffers(4, 0);
      const nodes = new Float32Array(buffers.nodes);
      const boxes = new Float64Array(buffers.boxes);
      for (let node = 0; node < 3; node++) {
        const at = node * 103;
        nodes[at] = node === 0 ? -1 : 0; nodes[at + 67] = -1; nodes[at + 68] = -1;
        for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) nodes[at + slot + 1] = 2;
        nodes[at + 1] = node === 0 ? 0 : 1; nodes[at + 21] = 3; nodes[at + 23] = 3; nodes[at + 54] = 1;
      }
      const measure = () => { new Float64Array(buffers.measure)[1] = 20; };
      const whole = () => probe.computeLayout(3, 0, 800, 600, measure);
      const relayout = (changed) => probe.computeLayout(3, 0, 800, 600, measure, '', null, changed);
      const out = [];
      const match = () => out.push(probe.layoutNodesMatchKept(3, null));
      probe.layoutKeepNodes(3, null); whole(); match();
      nodes[2 * 103 + 22] = 30; relayout(null); match();
      nodes[2 * 103 + 22] = 0; match();
      probe.layoutKeepNodes(3, null); whole();
      nodes[2 * 103 + 22] = 40; probe.layoutKeepNodes(3, '2'); relayout('2'); match();
      const relaid = Array.from(boxes.subarray(0, 3 * 16)).join();
      whole(); out.push(Array.from(boxes.subarray(0, 3 * 16)).join() === relaid);
      nodes[2 * 103 + 22] = 0; match();
      probe.layoutKeepNodes(3, null); whole();
      nodes[2 * 103 + 22] = 50; probe.layoutKeepNodes(3, '2'); match();
      nodes[2 * 103 + 22] = 0; match();
      probe.layoutKeepNodes(3, null); whole();
      nodes[2 * 103 + 22] = 60; probe.layoutKeepNodes(3, ''); match();
      nodes[2 * 103 + 22] = 0; match();
      out.join('|');
    )"), "true|false|true|true|true|false|true|false|false|true");
}

// A leaf named alike an earlier one takes that leaf's answer to the same request without a call
// into script, and bad pairs are refused with nothing computed.
TEST(DomCoreNatives, AlikeLeavesTakeTheEarlierLeafsAnswers) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    EXPECT_EQ(realm.eval(R"(
      const buffers = probe.layoutBuffers(16, 4);
      const nodes = new Float32Array(buffers.nodes);
      const boxes = new Float64Array(buffers.boxes);
      for (let node = 0; node < 4; node++) {
        const at = node * 103;
        nodes[at] = node === 0 ? -1 : 0; nodes[at + 67] = -1; nodes[at + 68] = -1;
        for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) nodes[at + slot + 1] = 2;
        nodes[at + 1] = node === 0 ? 0 : 1; nodes[at + 21] = 3; nodes[at + 23] = 3; nodes[at + 54] = 1;
      }
      let asked = [];
      const measure = (node) => { asked.push(node); new Float64Array(buffers.measure)[1] = 10 + node; };
      const heights = () => [1, 2, 3].map((node) => boxes[node * 16 + 3]).join(',');
      const run = (alike) => {
        asked = [];
        try {
          probe.computeLayout(4, 0, 800, 600, measure, null, null, null, alike);
        } catch (e) {
          return e.name + ': ' + e.message;
        }
        return [...new Set(asked)].join(',') + ' ' + heights();
      };
      [run(null), run('2,1'), run('3,1,2,1'), run(''), run('2'), run('1,1'), run('2,3'), run('9,1'), run('2,x'),
       run('3,2')].join('|');
    )"),
              "1,2,3 11,12,13|1,3 11,11,13|1 11,11,11|1,2,3 11,12,13|"
              "TypeError: computeLayout alike leaves must come in pairs|"
              "RangeError: computeLayout alike leaves must name an earlier leaf of the computation|"
              "RangeError: computeLayout alike leaves must name an earlier leaf of the computation|"
              "RangeError: computeLayout alike leaves must name an earlier leaf of the computation|"
              "TypeError: computeLayout alike leaves must be a list of counts|1,2 11,12,12");
}

TEST(DomCoreNatives, LayoutBuffersRefuseToGrowDuringComputeLayout) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    // One leaf with auto sizes: the engine measures it through the script's function.
    EXPECT_EQ(realm.eval(R"(
      const first = probe.layoutBuffers(16, 4);
      const nodes = new Float32Array(first.nodes);
      for (let node = 0; node < 2; node++) {
        const at = node * 103;
        nodes[at] = node - 1; nodes[at + 67] = -1; nodes[at + 68] = -1;
        for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) nodes[at + slot + 1] = 2;
        nodes[at + 1] = node; nodes[at + 21] = 3; nodes[at + 23] = 3; nodes[at + 54] = 1;
      }
      const out = [first.nodes.byteLength / 4];
      probe.computeLayout(2, 0, 800, 600, () => {
        try { probe.layoutBuffers(1e6, 8); out.push('grew'); } catch (e) { out.push(e.name + ': ' + e.message); }
        const again = probe.layoutBuffers(8, 2);
        out.push(again.nodes === first.nodes);
        new Float64Array(again.measure)[1] = 40;
      });
      out.push(new Float64Array(first.boxes)[16 + 3]);
      out.push(probe.layoutBuffers(32, 4).nodes.byteLength / 4);
      out.push(probe.layoutBuffers(-5, NaN).nodes.byteLength / 4);
      out.join('|');
    )"), "1648|InvalidStateError: Layout buffers cannot grow while computeLayout runs.|true|40|3296|3296");
    DomCoreRealmState state(control);
    state.close();
    EXPECT_EQ(realm.eval("try { probe.layoutBuffers(1, 1) } catch (e) { e.message }"), "DOM core realm is closed");
}

TEST(DomCoreNatives, UnavailableAndClosedNativesRefuseClearly) {
    DomRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, DomCoreOptions{}, control);
    // The canvas natives are installed over their placeholders; without a provider a context is null.
    EXPECT_EQ(realm.eval("try { String(probe.canvasContext(1)) } catch (e) { e.name + ': ' + e.message }"), "null");
    EXPECT_EQ(realm.eval("try { probe.runClassicScript('1') } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: runClassicScript requires 2 arguments");
    control->open = false;
    // Invalidating a closed realm is a no-op; growing its buffer is refused.
    EXPECT_EQ(realm.eval("try { probe.invalidateLayout(); 'ran' } catch (e) { e.message }"), "ran");
    EXPECT_EQ(realm.eval("try { probe.reserveDisplayList(64, 0, 0, 0, 0); 'ran' } catch (e) { e.name + ': ' + e.message }"),
              "InvalidStateError: DOM core realm is closed");
}

TEST(DomCoreHooks, ReadOnceAndSvgHookOnlyWithLayerNodes) {
    DomRealm plain;
    EXPECT_TRUE(plain.dom().hook("clearSvgOwnerDamage").empty());
    EXPECT_FALSE(plain.dom().hook("buildDisplayList").empty());
    DomCoreOptions options;
    options.svgLayerNodes = true;
    DomRealm svg(std::move(options));
    EXPECT_FALSE(svg.dom().hook("clearSvgOwnerDamage").empty());
}

// A realm given the build's user-agent sheet cascades that text; its rewrite is still the script's.
TEST(DomCoreUserAgentSheet, ABuiltSheetIsCascadedInsteadOfTheRewrite) {
    const char* probe = "const d = document.body.appendChild(document.createElement('div'));"
                        " [getComputedStyle(d).display, getComputedStyle(document.body).marginTop].join()";
    DomRealm plain;
    EXPECT_EQ(plain.eval(probe), "block,8px");
    const std::string rewrite = plain.dom().userAgentCascadeRewrite();
    EXPECT_NE(rewrite.find("h|div"), std::string::npos);

    DomCoreOptions options;
    options.userAgentCascadeCss = std::make_shared<const std::string>(
        "@namespace h url(\"http://www.w3.org/1999/xhtml\"); h|div { display: inline }");
    DomRealm built(std::move(options));
    EXPECT_EQ(built.eval(probe), "inline,0px");
    EXPECT_EQ(built.dom().userAgentCascadeRewrite(), rewrite);
}

// The file names the DOM script that made it; another script's sheet, or none, is not taken.
TEST(DomCoreUserAgentSheet, TheFileIsTakenOnlyFromThisDomScript) {
    const std::string header =
        "/* dom-script-sha256=" + std::string(detail::domCorePreludeSourceSha256()) + " */\n";
    const std::string css = "h|p { margin: 1em }";
    EXPECT_EQ(builtUserAgentCascadeFile(css), header + css);
    const struct {
        const char* name;
        std::string text;
        const char* taken; // null: refused
    } cases[] = {
        {"this script's", builtUserAgentCascadeFile(css), "h|p { margin: 1em }"},
        {"another script's", "/* dom-script-sha256=" + std::string(64, '0') + " */\n" + css, nullptr},
        {"no first line", css, nullptr},
        {"first line only", header, nullptr},
        {"empty", "", nullptr},
    };
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tovarin-ua-sheet-" + std::to_string(::getpid()) + ".css");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(file, std::ios::binary);
            out << c.text;
        }
        for (const std::shared_ptr<const std::string>& got :
             {builtUserAgentCascadeFromText(c.text), readBuiltUserAgentCascade(file)}) {
            if (c.taken == nullptr) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(*got, c.taken);
            }
        }
    }
    std::filesystem::remove(file);
    EXPECT_EQ(readBuiltUserAgentCascade(file), nullptr);
}

TEST(DomCoreRealmState, DirtyFlagRaisedOncePerBuiltFrame) {
    DomRealm realm;
    DomCoreRealmState& dom = realm.dom();
    EXPECT_TRUE(dom.displayListDirty()) << "a fresh realm owes its first frame";
    (void)dom.buildDisplayList();
    EXPECT_FALSE(dom.displayListDirty());
    realm.eval("document.body.appendChild(document.createElement('p')); document.body.appendChild(document.createElement('p'))");
    EXPECT_TRUE(dom.displayListDirty());
    (void)dom.buildDisplayList();
    EXPECT_FALSE(dom.displayListDirty());
    realm.eval("document.body.lastChild.remove()");
    EXPECT_TRUE(dom.displayListDirty()) << "the first mutation after a build raises the latch again";
    EXPECT_FALSE(dom.paintDirty());
}

TEST(DomCoreRealmState, CloseReleasesHooksAndRunsTheClosedHandlerOnce) {
    int closed = 0;
    DomCoreOptions options;
    options.realmClosedHandler = [&closed] { ++closed; };
    DomRealm realm(std::move(options));
    DomCoreRealmState& dom = realm.dom();
    EXPECT_TRUE(dom.isOpen());
    dom.close();
    dom.close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(dom.isOpen());
    EXPECT_THROW((void)dom.hook("flushLayout"), std::logic_error);
}

TEST(DomCoreRealmState, SessionTagsDifferAndCarryTheMarker) {
    DomRealm a;
    DomRealm b;
    EXPECT_NE(a.dom().nativeObjectSession(), b.dom().nativeObjectSession());
    EXPECT_EQ(a.dom().nativeObjectSession() >> 48, 0xD0C0u);
    EXPECT_EQ(b.dom().nativeObjectSession() >> 48, 0xD0C0u);
}

TEST(DomCoreNatives, ClampBeforeConvertingToUnsigned) {
    struct Case {
        double value;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {3.9, 3},
        {9223372036854775808.0, 9223372036854775808ULL},
        {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::clampToUint64(c.value), c.expected) << c.value;
    }
}

TEST(DomCoreScript, InterfacesAreGlobals) {
    DomRealm realm;
    EXPECT_EQ(realm.eval("typeof HTMLDivElement + typeof Node + typeof NodeList"), "functionfunctionfunction");
}

TEST(DomCoreScript, HundredThousandDeepTreeDoesNotCrash) {
    DomRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const root = document.createElement('div');
      let node = root;
      for (let i = 0; i < 100000; i++) node = node.appendChild(document.createElement('span'));
      node.appendChild(document.createTextNode('leaf'));
      document.body.appendChild(root);
      const copy = root.cloneNode(true);
      const out = [root.textContent, copy.isEqualNode(root), root.getElementsByTagName('span').length,
                   document.contains(node), node.compareDocumentPosition(root)];
      root.normalize();
      root.remove();
      out.join(',');
    )"), "leaf,true,100000,true,10");
}

TEST(DomCoreScript, GuestPatchesDoNotReachDomOperations) {
    DomRealm realm;
    EXPECT_EQ(realm.eval(R"(
      let calls = 0;
      Object.defineProperty(Array.prototype, '0', { set() { calls++; }, get() { return 'x'; }, configurable: true });
      Object.defineProperty(Object.prototype, 'get', { value: () => 1, configurable: true, writable: true });
      Object.defineProperty(Object.prototype, 'value', { get() { calls++; return 1; }, configurable: true });
      WeakMap.prototype.get = () => undefined;
      WeakMap.prototype.set = () => { throw new Error('patched'); };
      Map.prototype.get = () => undefined;
      Object.defineProperty = () => { throw new Error('patched'); };
      Array.prototype.push = () => { throw new Error('patched'); };
      const iterator = Array.prototype[Symbol.iterator];
      Array.prototype[Symbol.iterator] = function* () { calls++; };
      Function.prototype.call = () => { throw new Error('patched'); };
      Node.prototype.appendChild = () => { throw new Error('patched'); };
      const ul = document.createElement('ul');
      const li = document.createElement('li');
      ul.append(li, 'text');
      li.setAttribute('class', 'a b');
      li.classList.add('c');
      // Lists of every length the script turns into the page's arrays its own way (kept in an
      // object: the guest's own array would meet the guest's setter).
      const lists = {};
      for (let count = 0; count < 7; count++) {
        const element = document.createElement('p');
        for (let i = 0; i < count; i++) element.setAttribute('a' + i, '');
        lists['n' + count] = element.getAttributeNames();
      }
      const out = [ul.firstChild === li, ul.children.length, ul.childNodes.length, li.className,
                   li.getAttributeNames().length, document.createElement('div').tagName, calls];
      Array.prototype[Symbol.iterator] = iterator;
      // The names are arrays of the page's own, their elements plain data.
      let arrays = '';
      for (let count = 0; count < 7; count++) {
        const names = lists['n' + count];
        let plain = Array.isArray(names) && Object.getPrototypeOf(names) === Array.prototype && names.length === count &&
          Object.getOwnPropertyNames(names).length === count + 1;
        for (let i = 0; i < count; i++) {
          const own = Object.getOwnPropertyDescriptor(names, i);
          plain = plain && own.value === 'a' + i && own.writable && own.enumerable && own.configurable;
        }
        arrays += plain ? 'y' : 'n';
      }
      out[7] = arrays;
      delete Object.prototype.get;
      delete Object.prototype.value;
      delete Array.prototype[0];
      String(out[0]) + ',' + out[1] + ',' + out[2] + ',' + out[3] + ',' + out[4] + ',' + out[5] + ',' + out[6] + ',' + out[7];
    )"), "true,1,2,a b c,1,DIV,0,yyyyyyy");
}

// Front edits of long child lists take the engine's own move; no guest accessor or trap on the
// array prototype chain may run, whatever the guest put there, and the order stays the DOM's.
TEST(DomCoreScript, FrontEditsOfLongChildListsReachNoGuestCode) {
    DomRealm realm;
    // The script keeps to strings while the guest state is in place: its own arrays would meet it too.
    EXPECT_EQ(realm.eval(R"(
      let calls = 0;
      const count = () => { calls++; return undefined; };
      const guests = [
        ['plain', () => () => {}],
        ['indexAccessors', () => {
          for (let i = 0; i < 64; i++) {
            Object.defineProperty(Array.prototype, i, { set: count, get: count, configurable: true });
            Object.defineProperty(Object.prototype, i, { set: count, get: count, configurable: true });
          }
          return () => { for (let i = 0; i < 64; i++) { delete Array.prototype[i]; delete Object.prototype[i]; } };
        }],
        ['proxiedChain', () => {
          Object.setPrototypeOf(Array.prototype, new Proxy(Object.create(Object.prototype), { get: count, set: count, has: count }));
          return () => Object.setPrototypeOf(Array.prototype, Object.prototype);
        }],
      ];
      let expected = 'p';
      for (let i = 4; i >= 0; i--) expected += ',f' + i;
      for (let i = 0; i < 40; i++) expected += ',a' + i;
      let out = '';
      for (let g = 0; g < guests.length; g++) {
        const name = guests[g][0];
        const restore = guests[g][1]();
        calls = 0;
        const parent = document.createElement('div');
        for (let i = 0; i < 40; i++) parent.appendChild(document.createElement('b')).id = 'a' + i;
        for (let i = 0; i < 30; i++) parent.insertBefore(document.createElement('i'), parent.firstChild).id = 'f' + i;
        for (let i = 0; i < 25; i++) parent.removeChild(parent.firstChild);
        parent.prepend(document.createElement('u'));
        parent.firstChild.id = 'p';
        let ids = '';
        for (let child = parent.firstChild; child !== null; child = child.nextSibling) ids += (ids === '' ? '' : ',') + child.id;
        const same = ids === expected && parent.childNodes.length === 46 && parent.childNodes.item(5).id === 'f0' &&
          parent.lastChild.previousSibling.id === 'a38';
        const seen = calls;
        restore();
        out += (out === '' ? '' : ' ') + name + ':' + same + ':' + seen;
      }
      out;
    )"), "plain:true:0 indexAccessors:true:0 proxiedChain:true:0");
}

TEST(DomCoreScript, StackTracesMapBackToModules) {
    DomRealm realm;
    const std::string stack = realm.eval(
        "let s = ''; try { document.createElement('div').appendChild(null); } catch (e) { s = e.stack; } s");
    // The bundled script's frames carry its source URL; the line map names the module.
    const auto at = stack.find("tovarin://dom-core/prelude.js:");
    ASSERT_NE(at, std::string::npos) << stack;
    const unsigned line = static_cast<unsigned>(std::stoul(stack.substr(at + 30)));
    const std::string location = detail::preludeLocation(line);
    EXPECT_NE(location.find(".js:"), std::string::npos) << location;
    // The frame is where the module throws.
    const std::size_t colon = location.rfind(':');
    std::istringstream source(
        readText(std::string(TOVARIN_DOM_SCRIPT_DIR) + "/" + location.substr(0, colon)));
    std::string thrower;
    for (unsigned n = 0, want = static_cast<unsigned>(std::stoul(location.substr(colon + 1)));
         n < want && std::getline(source, thrower);)
        ++n;
    EXPECT_NE(thrower.find("throw"), std::string::npos) << location << ": " << thrower;
}

TEST(ViewportState, ValidationOrderAndBounds) {
    struct Case {
        const char* label;
        void (*edit)(ViewportState&);
        const char* message; // empty: accepted
    };
    const Case cases[] = {
        {"sixteen regions", [](ViewportState& s) { s.shellUiRegions.assign(16, ShellUiRegion{0, 0, 1, 1}); }, ""},
        {"seventeen regions", [](ViewportState& s) {
             s.shellUiRegions.assign(17, ShellUiRegion{0, 0, 1, 1});
             s.devicePixelRatio = 0;
         }, "Too many shell UI regions"},
        {"edge at the width", [](ViewportState& s) { s.shellUiRegions = {ShellUiRegion{10, 0, 90, 5}}; }, ""},
        {"one past the width", [](ViewportState& s) { s.shellUiRegions = {ShellUiRegion{10, 0, 91, 5}}; },
         "Shell UI region must fit the viewport"},
        {"zero viewport, zero region", [](ViewportState& s) {
             s.width = 0;
             s.height = 0;
             s.shellUiRegions = {ShellUiRegion{0, 0, 0, 0}};
         }, ""},
        {"ratio 0", [](ViewportState& s) { s.devicePixelRatio = 0; }, "Viewport devicePixelRatio must be finite and positive"},
        {"raster scale NaN", [](ViewportState& s) { s.rasterScale = std::nan(""); }, "Viewport rasterScale must be finite and positive"},
        {"NaN safe area before keyboard", [](ViewportState& s) {
             s.safeAreaInsets.left = std::nan("");
             s.keyboardInsets.top = -1;
         }, "Viewport safe-area insets must be finite and non-negative"},
        {"negative zero inset", [](ViewportState& s) { s.keyboardInsets.top = -0.0; }, ""},
        {"keyboard infinity", [](ViewportState& s) { s.keyboardInsets.bottom = INFINITY; },
         "Viewport keyboard insets must be finite and non-negative"},
    };
    for (const Case& c : cases) {
        ViewportState state;
        state.width = 100;
        state.height = 50;
        c.edit(state);
        if (*c.message == '\0') {
            EXPECT_NO_THROW(validateViewport(state)) << c.label;
        } else {
            try {
                validateViewport(state);
                ADD_FAILURE() << c.label << " accepted";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), c.message) << c.label;
            }
        }
    }
}

TEST(ViewportPort, PublishNowOvertakesAQueuedPublication) {
    DomCoreOptions options;
    options.initialViewport.width = 640;
    options.initialViewport.height = 360;
    DomRealm realm(std::move(options));
    EXPECT_EQ(realm.eval("innerWidth + 'x' + innerHeight"), "640x360");
    const ViewportPort port = realm.dom().viewportPort();
    EXPECT_TRUE(port.open());
    ViewportState queued;
    queued.width = 800;
    queued.height = 600;
    EXPECT_EQ(port.publish(queued), js_runtime::CompletionPostOutcome::Posted);
    ViewportState now;
    now.width = 1024;
    now.height = 768;
    now.devicePixelRatio = 2;
    EXPECT_EQ(port.publishNow(now), HookDelivery::Delivered);
    (void)realm.realm->drainMailbox();
    EXPECT_EQ(realm.eval("innerWidth + 'x' + innerHeight + '@' + devicePixelRatio"), "1024x768@2");
    // Publications after the last publishNow apply in order.
    queued.width = 1;
    EXPECT_EQ(port.publish(queued), js_runtime::CompletionPostOutcome::Posted);
    (void)realm.realm->drainMailbox();
    EXPECT_EQ(realm.eval("innerWidth"), "1");
    ViewportState bad;
    bad.devicePixelRatio = 0;
    EXPECT_EQ(port.publishNow(bad), HookDelivery::Failed);
    EXPECT_THROW((void)port.publish(bad), std::invalid_argument);
    HookDelivery elsewhere = HookDelivery::Delivered;
    std::thread([&] { elsewhere = port.publishNow(now); }).join();
    EXPECT_EQ(elsewhere, HookDelivery::WrongThread);
    realm.dom().close();
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.publish(now), js_runtime::CompletionPostOutcome::Refused);
    EXPECT_EQ(port.publishNow(now), HookDelivery::Unavailable);
}

// -- the cases recorded from Chromium
class DomConformance : public ::testing::Test {};

TEST_F(DomConformance, CasesMatchChromium) {
    const std::string dir = TOVARIN_DOM_CASES_DIR;
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/dom.json"));
    const nlohmann::json departures = nlohmann::json::parse(readText(dir + "/expectations/dom-departures.json"));
    const std::string harness = readText(dir + "/harness.js");
    std::vector<std::pair<std::string, std::string>> cases;
    {
        std::istringstream in(readText(dir + "/cases.js"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("//# case ", 0) == 0) {
                cases.emplace_back(line.substr(9), "");
            } else if (!cases.empty()) {
                cases.back().second += line + "\n";
            }
        }
    }
    ASSERT_EQ(cases.size(), expected["cases"].size());
    for (const auto& [name, body] : cases) {
        DomRealm realm;
        (void)realm.realm->evaluate(harness, "harness.js");
        const std::string outcome =
            realm.eval("__runDomCase(function () {\n" + body + "\n})");
        const nlohmann::json& want = departures["cases"].contains(name) ? departures["cases"][name] : expected["cases"][name];
        EXPECT_EQ(nlohmann::json::parse(outcome), want) << name;
    }
}

// The page's DOMException against the events module's cases recorded from Chromium: its shape, and
// its clones (a DOMException of the same name and message, nothing else).
TEST_F(DomConformance, DomExceptionShapeAndClonesMatchChromium) {
    const std::string dir = TOVARIN_EVENTS_BEHAVIOUR_TABLE;
    const std::string cases = readText(dir + "/cases/events.cases.js");
    const nlohmann::json recorded = nlohmann::json::parse(readText(dir + "/expectations/events.json"));
    for (const std::string name : {"dom-exception-shape", "dom-exception-clone"}) {
        const std::optional<std::string> body = tovarin::testing::recordedCaseBody(cases, name);
        ASSERT_TRUE(body) << name;
        DomRealm realm;
        (void)realm.realm->evaluate(readText(dir + "/cases/harness.js"), "harness.js");
        // The cases await nothing: the value is formatted as the harness formats an outcome.
        EXPECT_EQ(realm.eval("JSON.stringify({ log: [], value: __formatCaseValue((function (log) {\n" +
                             *body + "\n})()) })"),
                  recorded.at("cases").at(name).get<std::string>())
            << name;
    }
}

// The tree-construction cases recorded from Chromium, parsed in a real realm.
TEST_F(DomConformance, MarkupCasesMatchChromium) {
    const std::string dir = TOVARIN_MARKUP_CASES_DIR;
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/markup.json"));
    const nlohmann::json departures = nlohmann::json::parse(readText(dir + "/expectations/markup-departures.json"));
    DomRealm realm;
    (void)realm.realm->evaluate(readText(dir + "/harness.js"), "harness.js");
    const nlohmann::json cases = nlohmann::json(readText(dir + "/tree-cases.dat"));
    const nlohmann::json outcome = nlohmann::json::parse(realm.eval("__runMarkupCases(" + cases.dump() + ")"));
    ASSERT_EQ(outcome.size(), expected["cases"].size());
    for (const auto& [name, want] : expected["cases"].items()) {
        const nlohmann::json& wanted = departures["cases"].contains(name) ? departures["cases"][name] : want;
        EXPECT_EQ(outcome[name], wanted) << name;
    }
}

// The XML cases recorded from Chromium, parsed in a real realm; the departures replace single
// fields of Chromium's answers.
TEST_F(DomConformance, XmlCasesMatchChromium) {
    const std::string dir = TOVARIN_MARKUP_CASES_DIR;
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/xml.json"));
    const nlohmann::json departures = nlohmann::json::parse(readText(dir + "/expectations/xml-departures.json"));
    DomRealm realm;
    (void)realm.realm->evaluate(readText(dir + "/harness.js"), "harness.js");
    (void)realm.realm->evaluate(readText(dir + "/xml-cases.js"), "xml-cases.js");
    const nlohmann::json outcome = nlohmann::json::parse(realm.eval("__runXmlCases(__xmlCases)"));
    ASSERT_EQ(outcome.size(), expected["cases"].size());
    for (const auto& [name, want] : expected["cases"].items()) {
        nlohmann::json wanted = want;
        if (departures["cases"].contains(name)) wanted.update(departures["cases"][name]);
        EXPECT_EQ(outcome[name], wanted) << name;
    }
}

} // namespace
} // namespace tovarin::dom_core
