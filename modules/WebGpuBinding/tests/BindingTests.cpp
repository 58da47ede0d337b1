// The script surface over a live session: the shared case corpus against the recordings of
// Chromium and Dawn for Node, the fixed conversion texts, and installation on navigator.

#include "BindingTestSupport.h"
#include "tovarin/testing/Sanitizers.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tovarin::webgpu::testing {
namespace {

// Keys where Dawn for Node departs from WebIDL and Chromium: a string converted to a number, a
// missing required member and getters called on foreign objects.
const std::set<std::string> kNodeDepartures = {"/conversions/stringSize", "/conversions/noCode",
                                               "/wrongReceiverAttribute", "/capabilities/foreignLimits"};

// Where the runtime answers otherwise than both recordings, on purpose: a command on an ended pass
// is reported at once (both browsers defer it to the encoder's finish).
const std::map<std::string, std::string> kOurDepartures = {{"/settlements/drawAfterEnd", "GPUValidationError"}};

// The corpus runs once in the realm and its JSON answers are compared twice: as a whole with
// Chromium's recording, after the keys of kOurDepartures have been checked and overwritten, then
// leaf by leaf with the node recording, outside kNodeDepartures. The call counters are read last,
// since they count what the corpus did.
TEST_F(BindingTest, CaseCorpusAnswersAsChromiumAndAsDawnForNodeOutsideItsDepartures) {
    ASSERT_TRUE(realm_->kind(gpu_) == js_runtime::ValueKind::Object);
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/cases.js"), "test:cases.js");
    const std::string text = settle("webgpuCases(navigator.gpu).then(function (r) { return JSON.stringify(r); })");
    // When the corpus did not finish, settle gives "timed out" or a text that starts with "failed:
    // ". Neither starts with a brace, so the test ends here and prints that text instead of
    // throwing inside the JSON parser.
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    nlohmann::json ours = nlohmann::json::parse(text);
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/chromium.json"));
    // A departure is first held to its own listed answer and then replaced by Chromium's, so the
    // comparison of the whole documents below sees no difference at that key. For
    // /settlements/drawAfterEnd ours has to be GPUValidationError. at() throws for a path that a
    // document does not have, so a stale key in the map cannot pass unnoticed.
    for (const auto& [key, answer] : kOurDepartures) {
        const nlohmann::json::json_pointer at(key);
        EXPECT_EQ(ours.at(at), answer) << key;
        ours.at(at) = chromium.at(at);
    }
    // json::diff gives the patch that turns Chromium's document into ours, so a failure prints
    // just the paths that differ and our values there.
    EXPECT_EQ(ours, chromium) << nlohmann::json::diff(chromium, ours).dump(1);

    const nlohmann::json node = nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/node.json"));
    // Flattening makes one entry of each leaf, keyed by its JSON pointer, such as
    // /conversions/noCode, which is the form kNodeDepartures is written in. At the keys of
    // kOurDepartures, ours already holds Chromium's answer, so node's answer is compared with
    // Chromium's there.
    const nlohmann::json flatOurs = ours.flatten();
    const nlohmann::json flatNode = node.flatten();
    // Only node's keys are walked: a key that just ours has is not reported here, as the
    // comparison with Chromium has already covered it. A key that just node has reads as null from
    // value() and fails, unless node's own answer there is null.
    for (auto it = flatNode.begin(); it != flatNode.end(); ++it) {
        if (kNodeDepartures.count(it.key()) == 0) {
            EXPECT_EQ(flatOurs.value(it.key(), nlohmann::json()), it.value()) << it.key();
        }
    }
    // Every call was counted by member, failed ones too: the corpus draws three times (once on an
    // ended pass) and calls createBuffer 20 times in its text, once more per buffer read-back (3)
    // and texture read-back (2).
    EXPECT_EQ(binding_->drawCallCount(), 3u);
    std::map<std::string, std::uint64_t> calls;
    // The rows are gathered by member name for the lookups below. operator[] gives 0 for a name
    // without a row, so a member that was never counted fails as a wrong number.
    for (const WebGpuOperationTelemetry& row : binding_->operationTelemetry()) {
        calls[row.name] = row.calls;
    }
    EXPECT_EQ(calls["GPUComputePassEncoder.dispatchWorkgroups"], 2u);
    EXPECT_EQ(calls["GPUDevice.createBuffer"], 25u);
    // A write to an attribute is counted under the member's name with ":set" added.
    EXPECT_EQ(calls["GPUBuffer.label:set"], 1u);
    // Keeps the exception list exact: a listed key where node and ours agree again fails here, so
    // an entry cannot stay behind and hide a comparison that would hold. A key neither document
    // has reads as null on both sides and fails as well.
    for (const std::string& key : kNodeDepartures) {
        EXPECT_NE(flatNode.value(key, nlohmann::json()), flatOurs.value(key, nlohmann::json())) << key;
    }
}

// The error's name and message are compared as one text, so both the class and the wording are
// fixed. The text names the member or argument at fault: createBuffer() complains of descriptor,
// createBuffer({usage: 8}) of size, and a nested member is given with its path, as in
// compute.module.
TEST_F(BindingTest, ConversionFailuresCarryTheMemberNameAndTheFixedSuffix) {
    // The device is kept as a global because the rows below run through eval, which takes a value
    // at once and cannot wait for a promise.
    settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); })"
           ".then(function (d) { globalThis.device = d; return 'ok'; })");
    struct Case {
        const char* call;
        const char* message;
    };
    // The numeric rows fail at two different checks: -1 and NaN are no unsigned integers at all,
    // while 2**32 = 4294967296 is one and fails only because the largest GPUSize32 is 4294967295.
    // The submit rows take the iteration protocol one step at a time: no argument, no iterator, an
    // iterator that is no object, one without a next method, and a next whose result is no object.
    const Case cases[] = {
        {"device.createBuffer()", "TypeError: descriptor is required"},
        {"device.createBuffer(5)", "TypeError: descriptor must be an object"},
        {"device.createBuffer({usage: 8})", "TypeError: size is required"},
        {"device.createBuffer({size: -1, usage: 8})", "TypeError: size is outside the unsigned integer range"},
        {"device.createBuffer({size: NaN, usage: 8})", "TypeError: size is outside the unsigned integer range"},
        {"device.createBuffer({size: 4, usage: 2**32})", "TypeError: usage exceeds GPUSize32"},
        {"device.queue.writeBuffer(device, 0, new Uint8Array(4))", "TypeError: buffer has the wrong WebGPU brand"},
        {"device.queue.submit()", "TypeError: submit requires commandBuffers"},
        {"device.createTexture({size: 5, format: 'rgba8unorm', usage: 16})", "TypeError: size must be an object"},
        {"device.queue.submit(1)", "TypeError: commandBuffers must be iterable"},
        {"device.queue.submit({[Symbol.iterator]() { return 1; }})",
         "TypeError: commandBuffers iterator returned a non-object"},
        {"device.queue.submit({[Symbol.iterator]() { return {}; }})",
         "TypeError: commandBuffers iterator has no next method"},
        {"device.queue.submit({[Symbol.iterator]() { return {next() { return 1; }}; }})",
         "TypeError: commandBuffers iterator result is not an object"},
        {"GPUBuffer.prototype.unmap.call(device)", "TypeError: Illegal invocation for this WebGPU interface"},
        {"new GPUDevice()", "TypeError: Illegal constructor"},
        {"device.createComputePipeline()", "TypeError: descriptor is required"},
        {"device.createComputePipeline({layout: 'auto', compute: {module: device}})",
         "TypeError: compute.module has the wrong WebGPU brand"},
        {"device.createTexture({size: [], format: 'rgba8unorm', usage: 4})",
         "TypeError: size must have between 1 and 3 elements"},
        {"device.createTexture({size: [1], format: 'rgba9unorm', usage: 4})",
         "TypeError: format value 'rgba9unorm' is not a valid GPUTextureFormat"},
    };
    // A call that does not throw gives the text 'returned', so a conversion that begins to accept
    // one of these values fails with that word beside the expected message.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(std::string("(function () { try { ") + c.call +
                       "; return 'returned'; } catch (e) { return e.name + ': ' + e.message; } })()"),
                  c.message)
            << c.call;
    }
}

// A rejected request is turned into the text "name: message". In the table the class tells the
// kinds of refusal apart: TypeError for a value of the wrong type or range and for an unknown
// feature name, OperationError for a limit that is unknown or too large to represent. The refused
// requests leave the adapter able to give a device, which the later requests from it rely on.
TEST_F(BindingTest, RequestDeviceTakesFeaturesLimitsAndTheQueueLabel) {
    settle("navigator.gpu.requestAdapter().then(function (a) { globalThis.adapter = a; return 'ok'; })");
    struct Case {
        const char* descriptor;
        const char* outcome;
    };
    // The two maxBindGroups rows lie on either side of the conversion: -1 is no unsigned integer
    // and is a TypeError, while 4294967295, which is 2^32 - 1, converts and is refused afterwards
    // with an OperationError. The null row shows that null is not taken for a member left out.
    const Case cases[] = {
        {"{requiredFeatures: ['no-such-feature']}", "TypeError: Unknown GPU feature name: no-such-feature"},
        {"{requiredFeatures: 5}", "TypeError: requiredFeatures must be iterable"},
        {"{requiredLimits: null}", "TypeError: requiredLimits must be an object"},
        {"{requiredLimits: {maxBindGroups: -1}}", "TypeError: maxBindGroups is outside the unsigned integer range"},
        {"{requiredLimits: {maxBindGroups: 4294967295}}",
         "OperationError: maxBindGroups exceeds Dawn's GPUSize32 representation"},
        {"{requiredLimits: {maxTeapots: 1}}", "OperationError: Unknown required WebGPU limit: maxTeapots"},
        {"{defaultQueue: 3}", "TypeError: defaultQueue must be an object"},
        {"7", "TypeError: GPUDeviceDescriptor must be an object"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settle(std::string("adapter.requestDevice(") + c.descriptor +
                         ").then(function () { return 'resolved'; }, function (e) { return e.name + ': ' + e.message; })"),
                  c.outcome)
            << c.descriptor;
    }
    // An adapter feature it lacks is refused by name; one it has is enabled, as are the limits asked.
    const std::string features = eval("Array.from(adapter.features).join()");
    // The expected outcome depends on the adapter of the machine, so it is chosen from the
    // adapter's own feature list and the check holds on hardware with and without the feature.
    // "Unsupported" is the answer for a known name that the adapter lacks, "Unknown" in the table
    // above for a name that is no feature at all.
    EXPECT_EQ(settle("adapter.requestDevice({requiredFeatures: ['texture-compression-astc-sliced-3d']})"
                     ".then(function () { return 'resolved'; }, function (e) { return e.name + ': ' + e.message; })"),
              features.find("texture-compression-astc-sliced-3d") == std::string::npos
                  ? "TypeError: Unsupported GPU feature: texture-compression-astc-sliced-3d"
                  : "resolved");
    // The two requests that follow enable this feature, so an adapter without it ends the test
    // here, with its feature list printed.
    ASSERT_NE(features.find("depth-clip-control"), std::string::npos) << features;
    // maxBindGroups is asked at the adapter's own value and has to come back as such.
    // maxBufferSize, 1 << 20 or 1048576 bytes, has only to be accepted here: the device's value
    // for it is not read. The two labels differ so that one taken for the other would show.
    EXPECT_EQ(settle("adapter.requestDevice({label: 'game', defaultQueue: {label: 'main queue'},"
                     " requiredFeatures: ['depth-clip-control'], requiredLimits: {maxBindGroups: adapter.limits.maxBindGroups,"
                     " maxBufferSize: 1 << 20}}).then(function (d) { return [d.label, d.queue.label,"
                     " d.features.has('depth-clip-control'), d.limits.maxBindGroups === adapter.limits.maxBindGroups].join(); },"
                     " function (e) { return e.name + ': ' + e.message; })"),
              "game,main queue,true,true");
    // String labels and feature names are themselves, whatever the page made of String.
    EXPECT_EQ(settle("(globalThis.calls = [], globalThis.original = String,"
                     " String = function (v) { calls.push(typeof v); return original(v); }, navigator.gpu.requestAdapter())"
                     ".then(function (a) { return a.requestDevice({label: 'game', defaultQueue: {label: 'main queue'},"
                     " requiredFeatures: ['depth-clip-control']}); })"
                     ".then(function (d) { return [d.label, d.queue.label, calls.length].join(); },"
                     " function (e) { return e.name + ': ' + e.message; })"),
              "game,main queue,0");
}

// Arrays read by index give what iterating them gives: an element added while they are read is
// seen, and an array or array iterator whose iteration a page replaced is iterated as the page says.
TEST_F(BindingTest, ArraySequencesGiveWhatIteratingThemGives) {
    // One adapter serves the whole test. Each request made from it here is refused for a feature
    // name, so none of them yields a device.
    settle("navigator.gpu.requestAdapter().then(function (a) { globalThis.adapter = a; return 'ok'; })");
    struct Case {
        const char* features;
        const char* refused;
    };
    // In the second row the getter at index 0 pushes another element while it is being read, so a
    // reader that took the length once, as 1, would miss 'added-while-read' and the request would
    // resolve. The last row replaces next on the prototype that array iterators share. Its
    // function gives one value, then puts the original back before it reports done, so that the
    // code run after it iterates as usual.
    const Case cases[] = {
        {"['depth-clip-control', 'no-such-feature']", "no-such-feature"},
        {"(function () { var a = ['depth-clip-control']; Object.defineProperty(a, 0, {get: function () {"
         " a.push('added-while-read'); return 'depth-clip-control'; }}); return a; })()",
         "added-while-read"},
        {"(function () { var a = ['no-such-feature']; a[Symbol.iterator] = function* () { yield 'own-iterator'; };"
         " return a; })()",
         "own-iterator"},
        {"(function () { var p = Object.getPrototypeOf([][Symbol.iterator]()), next = p.next, once = false;"
         " p.next = function () { if (once) { p.next = next; return {done: true}; } once = true;"
         " return {value: 'replaced-next', done: false}; }; return ['no-such-feature']; })()",
         "replaced-next"},
    };
    // The refusal names the element it failed on, which tells what was really read. In the last
    // two rows the array itself holds 'no-such-feature', and that name in the message would mean
    // that the elements were taken by index past the page's own iteration.
    for (const Case& c : cases) {
        EXPECT_EQ(settle(std::string("adapter.requestDevice({requiredFeatures: ") + c.features +
                         "}).then(function () { return 'resolved'; }, function (e) { return e.message; })"),
                  std::string("Unknown GPU feature name: ") + c.refused)
            << c.features;
    }
    // Sequences are read as the engine reads them, whatever the page made of Reflect.
    for (const char* page : {"Reflect.get = function () { throw new Error('Reflect.get was called'); }",
                             "delete globalThis.Reflect"}) {
        // The comma operator makes the page's change before requestDevice is called in the same
        // expression. The changes stay in the realm, so they come after the other rows. The
        // sequence here is an object with a generator and no array, so it is read through the
        // iteration protocol.
        EXPECT_EQ(settle("(" + std::string(page) + ", adapter.requestDevice({requiredFeatures: {[Symbol.iterator]:"
                                             " function* () { yield 'no-such-feature'; }}}))"
                                             ".then(function () { return 'resolved'; }, function (e) { return e.message; })"),
                  "Unknown GPU feature name: no-such-feature")
            << page;
    }
}

// Render-pass descriptors read member by member: which members are read, in which order, and what
// each descriptor gives (a thrown error, a validation error or a pass). The answers were recorded
// from the binding's rooted member reads before its descriptor took the view reads, except that a
// primitive clearValue was an engine Error then, where a TypeError is due.
TEST_F(BindingTest, RenderPassDescriptorsReadTheirMembersInOrderAndFailAsBefore) {
    // logged wraps an object in a Proxy that adds "name.key" to reads for each property read, so
    // an answer shows the order of the reads. color gives a complete attachment logged as "a",
    // with extra laid over it. runPass joins three parts with bars: the reads, what was thrown,
    // and the class of the error the scope caught. The scope is popped after a throw too, so that
    // it does not stay open and catch the errors of the next row.
    settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); }).then(function (d) {"
           "  globalThis.device = d;"
           "  const usage = GPUTextureUsage.RENDER_ATTACHMENT;"
           "  globalThis.colorView = d.createTexture({size: [4, 4], format: 'rgba8unorm', usage}).createView();"
           "  globalThis.depthView = d.createTexture({size: [4, 4], format: 'depth24plus', usage}).createView();"
           "  globalThis.stencilView = d.createTexture({size: [4, 4], format: 'depth24plus-stencil8', usage}).createView();"
           "  globalThis.reads = [];"
           "  globalThis.logged = function (name, object) { return new Proxy(object, {get(t, k, r) {"
           "    reads.push(name + '.' + String(k)); return Reflect.get(t, k, r); }}); };"
           "  globalThis.color = function (extra) { return logged('a', Object.assign({view: colorView, loadOp: 'clear',"
           "    storeOp: 'store'}, extra)); };"
           "  globalThis.runPass = function (descriptor) {"
           "    reads.length = 0; let threw = 'none';"
           "    device.pushErrorScope('validation');"
           "    try { const encoder = device.createCommandEncoder(); encoder.beginRenderPass(descriptor).end(); encoder.finish(); }"
           "    catch (e) { threw = e.name + ': ' + e.message; }"
           "    return device.popErrorScope().then(function (error) {"
           "      return reads.join(',') + ' | ' + threw + ' | ' + (error ? error.constructor.name : 'none'); }); };"
           "  return 'ok'; })");
    // The descriptor is script source and the answer is the three-part text of runPass. An empty
    // first part, as in the last row, means that no logged member was read.
    struct Case {
        const char* descriptor;
        const char* answer;
    };
    // A conversion error cuts the list of reads at the member that failed: with clearValue [0, 0,
    // 1] it ends at a.clearValue, and a.loadOp is not read. A validation error leaves the list
    // whole, since the descriptor was read to its end first, as with depthSlice 0. An object given
    // as clearValue is asked for Symbol.iterator before r, g, b and a, because the value may be a
    // sequence or a dictionary, and a missing a is noticed only after its read.
    const Case cases[] = {
        {"logged('d', {colorAttachments: [color()]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color({clearValue: [0, 0, 1, 1]})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color({clearValue: logged('c', {r: 1, g: '0', b: 0, a: 1})})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,c.Symbol(Symbol.iterator),c.r,c.g,c.b,c.a,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color({clearValue: logged('c', {r: 1, g: 0, b: 0})})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,c.Symbol(Symbol.iterator),c.r,c.g,c.b,c.a | TypeError: clearValue.a is required | none"},
        {"logged('d', {colorAttachments: [color({clearValue: [0, 0, 1]})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue | TypeError: clearValue must have exactly 4 elements | none"},
        {"logged('d', {colorAttachments: [color({clearValue: [0, Infinity, 1, 1]})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue | TypeError: clearValue must be finite | none"},
        {"logged('d', {colorAttachments: [color({clearValue: 5})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue | TypeError: clearValue must be an object | none"},
        {"logged('d', {colorAttachments: [color({loadOp: 'bogus'})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp | TypeError: loadOp value 'bogus' is not a valid GPULoadOp | none"},
        {"logged('d', {colorAttachments: [color({loadOp: {toString() { return 'load'; }}})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color({storeOp: undefined})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp | TypeError: storeOp is required | none"},
        {"logged('d', {colorAttachments: [color({view: undefined})]})",
         "d.colorAttachments,a.view | TypeError: colorAttachments.view is required | none"},
        {"logged('d', {colorAttachments: [color({view: device})]})",
         "d.colorAttachments,a.view | TypeError: colorAttachments.view has the wrong WebGPU brand | none"},
        {"logged('d', {colorAttachments: [color({resolveTarget: device})]})",
         "d.colorAttachments,a.view,a.resolveTarget | TypeError: colorAttachments.resolveTarget has the wrong WebGPU brand | none"},
        {"logged('d', {colorAttachments: [color({depthSlice: 0})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | GPUValidationError"},
        {"logged('d', {colorAttachments: [color({depthSlice: -1})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice | TypeError: colorAttachments.depthSlice is outside the unsigned integer range | none"},
        {"logged('d', {colorAttachments: [color({depthSlice: '2'})]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | GPUValidationError"},
        {"logged('d', {colorAttachments: [null]})",
         "d.colorAttachments,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | GPUValidationError"},
        {"logged('d', {colorAttachments: [5]})",
         "d.colorAttachments | TypeError: colorAttachments must be an object | none"},
        {"logged('d', {colorAttachments: 5})",
         "d.colorAttachments | TypeError: colorAttachments must be iterable | none"},
        {"logged('d', {})",
         "d.colorAttachments | TypeError: colorAttachments is required | none"},
        {"logged('d', {colorAttachments: new Set([color()])})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color(), color()]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | GPUValidationError"},
        {"logged('d', {colorAttachments: [logged('a', Object.defineProperty({view: colorView, loadOp: 'load'}, 'storeOp',"
         " {get() { throw new RangeError('from a getter'); }}))]})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp | RangeError: from a getter | none"},
        {"logged('d', {colorAttachments: [color()], label: {toString() { return 'pass'; }}})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color()], label: 7})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: depthView,"
         " depthLoadOp: 'clear', depthStoreOp: 'store', depthClearValue: '1'})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue,z.depthReadOnly,z.stencilLoadOp,z.stencilStoreOp,z.stencilClearValue,z.stencilReadOnly,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: depthView,"
         " depthLoadOp: 'clear', depthStoreOp: 'store', depthClearValue: NaN})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue | TypeError: depthClearValue must be finite | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: depthView,"
         " depthReadOnly: 1})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue,z.depthReadOnly,z.stencilLoadOp,z.stencilStoreOp,z.stencilClearValue,z.stencilReadOnly,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: stencilView,"
         " depthLoadOp: 'load', depthStoreOp: 'discard', stencilLoadOp: 'clear', stencilStoreOp: 'store',"
         " stencilClearValue: 2 ** 32})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue,z.depthReadOnly,z.stencilLoadOp,z.stencilStoreOp,z.stencilClearValue | TypeError: stencilClearValue exceeds GPUSize32 | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: stencilView,"
         " depthLoadOp: 'load', depthStoreOp: 'store', stencilLoadOp: 'clear', stencilStoreOp: 'store',"
         " stencilClearValue: 3, stencilReadOnly: 0})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue,z.depthReadOnly,z.stencilLoadOp,z.stencilStoreOp,z.stencilClearValue,z.stencilReadOnly,d.occlusionQuerySet,d.label | none | none"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: logged('z', {view: depthView,"
         " depthLoadOp: 'load', depthStoreOp: 'store', stencilLoadOp: 'load', stencilStoreOp: 'store'})})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,z.view,z.depthLoadOp,z.depthStoreOp,z.depthClearValue,z.depthReadOnly,z.stencilLoadOp,z.stencilStoreOp,z.stencilClearValue,z.stencilReadOnly,d.occlusionQuerySet,d.label | none | GPUValidationError"},
        {"logged('d', {colorAttachments: [color()], depthStencilAttachment: 3})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment | TypeError: depthStencilAttachment must be an object | none"},
        {"logged('d', {colorAttachments: [color()], occlusionQuerySet: colorView})",
         "d.colorAttachments,a.view,a.resolveTarget,a.depthSlice,a.clearValue,a.loadOp,a.storeOp,d.depthStencilAttachment,d.occlusionQuerySet | TypeError: occlusionQuerySet has the wrong WebGPU brand | none"},
        {"5",
         " | TypeError: descriptor must be an object | none"},
    };
    // The row's text is pasted into the call, so color() and logged() run anew for each row.
    // runPass empties reads only after its argument has been built, so what building the
    // descriptor reads is not counted.
    for (const Case& c : cases) {
        EXPECT_EQ(settle(std::string("runPass(") + c.descriptor + ")"), c.answer) << c.descriptor;
    }
}

// Render-pass commands with each kind of argument: what each call throws and what the encoder's
// finish reports. The answers were recorded from the binding's rooted argument reads before the
// commands took the view reads; the calls the tape cannot record reach the native methods. Counts
// and firsts of 2^32 and more wrapped then (a draw from vertex 0); they fail as GPUSize32 must, and
// arguments convert from the first on.
TEST_F(BindingTest, RenderPassCommandsConvertTheirArgumentsAsBefore) {
    // The vertex shader reads the uniform u, so a draw is valid only with both the pipeline and
    // the bind group set; p.draw('3') alone converts its argument and then fails validation.
    // runCommand gives each row an encoder and a pass of its own, so state set by one row does not
    // reach the next. The pass is ended and the encoder finished after a throw too, so "none"
    // after a thrown error shows that the failed call left the encoder valid.
    settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); }).then(function (d) {"
           "  globalThis.device = d;"
           "  const module = d.createShaderModule({code: '@group(0) @binding(0) var<uniform> u : vec4f;'"
           "    + '@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f { return u; }'"
           "    + '@fragment fn fs() -> @location(0) vec4f { return vec4f(1); }'});"
           "  globalThis.pipeline = d.createRenderPipeline({layout: 'auto', vertex: {module, entryPoint: 'vs'},"
           "    fragment: {module, entryPoint: 'fs', targets: [{format: 'rgba8unorm'}]}});"
           "  const uniform = d.createBuffer({size: 16, usage: GPUBufferUsage.UNIFORM});"
           "  globalThis.group = d.createBindGroup({layout: pipeline.getBindGroupLayout(0),"
           "    entries: [{binding: 0, resource: {buffer: uniform}}]});"
           "  globalThis.vertices = d.createBuffer({size: 64, usage: GPUBufferUsage.VERTEX});"
           "  globalThis.indices = d.createBuffer({size: 64, usage: GPUBufferUsage.INDEX});"
           "  globalThis.target = d.createTexture({size: [4, 4], format: 'rgba8unorm',"
           "    usage: GPUTextureUsage.RENDER_ATTACHMENT});"
           "  globalThis.runCommand = function (command) {"
           "    let threw = 'none';"
           "    device.pushErrorScope('validation');"
           "    const encoder = device.createCommandEncoder();"
           "    const pass = encoder.beginRenderPass({colorAttachments: [{view: target.createView(), loadOp: 'clear',"
           "      storeOp: 'store'}]});"
           "    try { command(pass); } catch (e) { threw = e.name + ': ' + e.message; }"
           "    pass.end(); encoder.finish();"
           "    return device.popErrorScope().then(function (error) {"
           "      return threw + ' | ' + (error ? error.constructor.name : 'none'); }); };"
           "  return 'ok'; })");
    // The command is the body of a function whose parameter p is the pass. The answer has two
    // parts: what the command threw, and the class of the validation error that ending the pass
    // and finishing the encoder gave.
    struct Case {
        const char* command;
        const char* answer;
    };
    // The numeric rows stand at the edges of the ranges. 2 ** 32 is one past the largest
    // GPUSize32. baseVertex is signed, so 2 ** 31 and -(2 ** 31) - 1 are each one step outside
    // -2147483648 to 2147483647. Dynamic offsets from element 1 with length 2 reach 3 in an array
    // of 2. An index offset of 2 suits uint16 and fails for uint32, whose elements are 4 bytes
    // wide. Where two arguments are wrong the first is named: draw(3, -1, -1) complains of
    // instanceCount.
    const Case cases[] = {
        {"p.setPipeline()", "TypeError: pipeline is required | none"},
        {"p.setPipeline(null)", "TypeError: pipeline has the wrong WebGPU brand | none"},
        {"p.setPipeline(device)", "TypeError: pipeline has the wrong WebGPU brand | none"},
        {"p.setPipeline(pipeline); p.setBindGroup(0, group); p.draw(3)", "none | none"},
        {"p.setBindGroup()", "TypeError: index is required | none"},
        {"p.setBindGroup(0)", "TypeError: bindGroup is required | none"},
        {"p.setBindGroup(0, null)", "none | none"},
        {"p.setBindGroup('0', group)", "none | none"},
        {"p.setBindGroup(-1, group)", "TypeError: index is outside the unsigned integer range | none"},
        {"p.setBindGroup(2 ** 32, group)", "TypeError: index exceeds GPUSize32 | none"},
        {"p.setBindGroup(0, device)", "TypeError: bindGroup has the wrong WebGPU brand | none"},
        {"p.setBindGroup(0, group, [0])", "none | GPUValidationError"},
        {"p.setBindGroup(0, group, ['x'])", "TypeError: dynamicOffsets is outside the unsigned integer range | none"},
        {"p.setBindGroup(0, group, 5)", "TypeError: dynamicOffsets must be iterable | none"},
        {"p.setBindGroup(0, group, new Set())", "none | none"},
        {"p.setBindGroup(0, group, new Uint32Array(2), 1, 2)", "RangeError: Dynamic offsets reach past the end of dynamicOffsetsData | none"},
        {"p.setBindGroup(0, group, new Uint32Array(2), 0, 0)", "none | none"},
        {"p.setBindGroup(0, group, new Uint32Array(2), '1', 0)", "none | none"},
        {"p.setBindGroup(0, group, new Float32Array(1), 0, 0)", "TypeError: dynamicOffsetsData is not a Uint32Array | none"},
        {"p.setVertexBuffer()", "TypeError: slot is required | none"},
        {"p.setVertexBuffer(0)", "TypeError: buffer is required | none"},
        {"p.setVertexBuffer(0, null)", "none | none"},
        {"p.setVertexBuffer('1', vertices)", "none | none"},
        {"p.setVertexBuffer(0, vertices, -4)", "TypeError: offset is outside the unsigned integer range | none"},
        {"p.setVertexBuffer(0, vertices, 4, 2 ** 53)", "TypeError: size is outside the unsigned integer range | none"},
        {"p.setVertexBuffer(0, vertices, '4', '8')", "none | none"},
        {"p.setVertexBuffer(0, device)", "TypeError: buffer has the wrong WebGPU brand | none"},
        {"p.setIndexBuffer(indices)", "TypeError: indexFormat is required | none"},
        {"p.setIndexBuffer(indices, 'uint8')", "TypeError: indexFormat value 'uint8' is not a valid GPUIndexFormat | none"},
        {"p.setIndexBuffer(indices, {toString() { return 'uint32'; }}, 4)", "none | none"},
        {"p.setIndexBuffer(indices, 'uint16', '2')", "none | none"},
        {"p.setIndexBuffer(indices, 'uint32', '2')", "none | GPUValidationError"},
        {"p.setIndexBuffer(device, 'uint16')", "TypeError: buffer has the wrong WebGPU brand | none"},
        {"p.draw()", "TypeError: vertexCount is required | none"},
        {"p.draw('3')", "none | GPUValidationError"},
        {"p.draw(3, -1)", "TypeError: instanceCount is outside the unsigned integer range | none"},
        {"p.draw(3, 1, 2 ** 32)", "TypeError: firstVertex exceeds GPUSize32 | none"},
        {"p.draw(3, 2 ** 32 + 1)", "TypeError: instanceCount exceeds GPUSize32 | none"},
        {"p.draw(3, -1, -1)", "TypeError: instanceCount is outside the unsigned integer range | none"},
        {"p.drawIndexed(3, 1, 2 ** 32)", "TypeError: firstIndex exceeds GPUSize32 | none"},
        {"p.drawIndexed(3, -1, 0, Infinity)", "TypeError: instanceCount is outside the unsigned integer range | none"},
        {"p.draw(3, 1, 0, NaN)", "TypeError: firstInstance is outside the unsigned integer range | none"},
        {"p.setPipeline(pipeline); p.setBindGroup(0, group); p.draw(3, undefined, undefined, 0)", "none | none"},
        {"p.drawIndexed()", "TypeError: indexCount is required | none"},
        {"p.drawIndexed(3, 1, 0, 2 ** 31)", "TypeError: baseVertex is outside the signed integer range | none"},
        {"p.drawIndexed(3, 1, 0, -(2 ** 31) - 1)", "TypeError: baseVertex is outside the signed integer range | none"},
        {"p.drawIndexed(3, 1, 0, '1.5')", "none | GPUValidationError"},
        {"p.drawIndexed(3, 1, 0, Infinity)", "TypeError: baseVertex must be finite | none"},
        {"p.setPipeline(pipeline); p.setBindGroup(0, group); p.setIndexBuffer(indices, 'uint16');"
         " p.drawIndexed(3, 1, 0, -2)", "none | none"},
    };
    // The command is closed with a semicolon inside the function, so a row may hold several calls
    // that run on one pass in order. This is how the rows that really draw set their pipeline and
    // bind group first.
    for (const Case& c : cases) {
        EXPECT_EQ(settle(std::string("runCommand(function (p) { ") + c.command + "; })"), c.answer) << c.command;
    }
}

// The test goes from what a page may construct to what it may not: the three plain error classes,
// a subclass, GPUPipelineError with its options, an instance the runtime makes itself, and last
// the calls that have to throw.
TEST_F(BindingTest, GamesConstructTheGpuErrorClassesButNoOtherInterface) {
    // The number 42 shows that the message is converted: it comes back as a string. Each class's
    // own text has to show the prototype chain up to GPUError, a length of 1 for the message and
    // the class's name.
    EXPECT_EQ(eval("[GPUValidationError, GPUOutOfMemoryError, GPUInternalError].map(function (C) {"
                   "  var e = new C(42); return [e instanceof C, e instanceof GPUError, e.message, typeof e.message,"
                   "    C.length, C.name, Object.getPrototypeOf(e) === C.prototype].join(); }).join(' ')"),
              "true,true,42,string,1,GPUValidationError,true true,true,42,string,1,GPUOutOfMemoryError,true "
              "true,true,42,string,1,GPUInternalError,true");
    // The object has to take its prototype from the class that new was applied to. Were it made
    // from GPUValidationError's prototype instead, m instanceof Mine would be false.
    EXPECT_EQ(eval("class Mine extends GPUValidationError {}; var m = new Mine('x'); [m instanceof Mine, m.message].join()"),
              "true,x");
    // The length is 0 because the first argument, the message, is optional although the options
    // after it are required. Chromium counts it as 1, which is the first entry in the list of
    // differences of the surface test below.
    EXPECT_EQ(eval("var p = new GPUPipelineError('bad', {reason: 'internal'});"
                   "[p instanceof GPUPipelineError, p.message, p.reason, p.name, GPUPipelineError.length].join()"),
              "true,bad,internal,GPUPipelineError,0");
    // An undefined message counts as left out and becomes the empty string, so the joined text
    // starts with the comma. The word "undefined" must not appear in it.
    EXPECT_EQ(eval("var q = new GPUPipelineError(undefined, {reason: 'validation'}); [q.message, q.reason].join()"),
              ",validation");
    // A failed asynchronous creation rejects with an instance too.
    EXPECT_EQ(settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); })"
                     ".then(function (d) { return d.createComputePipelineAsync({layout: 'auto', compute: {module:"
                     " d.createShaderModule({code: 'not wgsl'})}}); })"
                     ".then(function () { return 'resolved'; }, function (e) {"
                     "  return [e instanceof GPUPipelineError, e.name, e.reason].join(); })"),
              "true,GPUPipelineError,validation");
    // These calls fail for different reasons: called without new, a required argument left out, a
    // reason that is not one of the enum's values, or an interface that a page cannot construct at
    // all. A call that succeeds gives 'constructed' and fails the comparison.
    for (const char* call : {"GPUValidationError('x')", "new GPUValidationError()", "new GPUError('x')",
                             "new GPUBuffer()", "new GPUPipelineError('x')", "new GPUPipelineError('x', {reason: 'other'})",
                             "GPUPipelineError('x', {reason: 'internal'})"}) {
        EXPECT_EQ(eval(std::string("try { ") + call + "; 'constructed' } catch (e) { e.name }"), "TypeError") << call;
    }
}

TEST_F(BindingTest, GpuIsInstalledOnceAsAnEnumerableConfigurableReadOnlyProperty) {
    // SetUp has already installed gpu on this navigator, so this is the second call for the same
    // object and has to give back the first one's value.
    const js_runtime::ValueHandle again = binding_->install(navigator_);
    EXPECT_TRUE(realm_->strictlyEquals(again, gpu_));
    EXPECT_EQ(eval("var d = Object.getOwnPropertyDescriptor(navigator, 'gpu');"
                   "[d.enumerable, d.configurable, d.writable, d.value instanceof GPU].join()"),
              "true,true,false,true");
}

// The expected shapes come from the generated tables and the real ones from the realm. Property
// descriptors are read, not values, so no getter runs with the prototype itself as its receiver.
TEST_F(BindingTest, EveryDescribedInterfaceHasAnObjectAndEveryImplementedMemberItsLength) {
    const auto members = generated::members();
    for (const generated::InterfaceEntry& entry : generated::interfaces()) {
        const std::string name = entry.name;
        // An interface object is a function even where a page cannot construct it, so the type of
        // the name itself and of its prototype are checked together.
        EXPECT_EQ(eval("typeof " + name + " + ' ' + (typeof " + name + ".prototype)"), "function object") << name;
        // The members of all interfaces lie in one table. An entry names its own run by the first
        // index and a count, so subspan gives just this interface's members.
        for (const generated::MemberEntry& m : members.subspan(entry.firstMember, entry.memberCount)) {
            const std::string where = name + ".prototype, '" + m.name + "'";
            // The shape is a short text: "method/2" for a function with a length of 2, "attribute"
            // for an accessor with a setter, "readonly" for one without, "absent" where the
            // prototype has no such property of its own. An inherited member counts as absent,
            // since only own properties are looked up.
            const std::string shape =
                eval("(function () { var d = Object.getOwnPropertyDescriptor(" + where +
                     "); if (!d) return 'absent'; return typeof d.value === 'function' ? 'method/' + d.value.length"
                     " : (d.set ? 'attribute' : 'readonly'); })()");
            // A member the tables mark as not implemented must not be there at all, not even as a
            // stub, so that a page which tests for it by name finds it lacking.
            if (!m.implemented) {
                // The events module defines the device's event handler.
                const bool events = name == "GPUDevice" && std::string_view(m.name) == "onuncapturederror";
                EXPECT_EQ(shape, events ? "attribute" : "absent") << name << "." << m.name;
            } else if (m.kind == generated::MemberKind::Method) {
                // The length comes from the table, so a method defined with another number of
                // required arguments fails although it can be called.
                EXPECT_EQ(shape, "method/" + std::to_string(m.length)) << name << "." << m.name;
            } else {
                EXPECT_EQ(shape, m.kind == generated::MemberKind::Attribute ? "attribute" : "readonly")
                    << name << "." << m.name;
            }
        }
    }
}

// The realm's surface against Chromium's: a member both have has the same shape; one Chromium
// has and the realm lacks is omitted in the coverage list or absent from the pinned description;
// everything else is a listed difference.
TEST_F(BindingTest, SurfaceMatchesChromiumOutsideTheListedOmissions) {
    // Both surfaces are maps from interface to member to a short shape text. Chromium's is walked
    // first, for what ours lacks or shapes otherwise, then ours, for what Chromium does not have.
    // The findings are compared as a whole with a fixed list.
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/surface.js"), "test:surface.js");
    const nlohmann::json ours = nlohmann::json::parse(eval("JSON.stringify(webgpuSurface())"));
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/chromium-surface.json"));
    // described holds the names the realm should have: interfaces, namespaces and implemented
    // members. omitted holds the members that are known and left out. The walk below uses the two
    // to decide whether something lacking is expected, missing or not described.
    std::set<std::string> described;
    std::set<std::string> omitted;
    const auto members = generated::members();
    for (const generated::InterfaceEntry& entry : generated::interfaces()) {
        described.insert(entry.name);
        // One name goes into exactly one of the two sets, as "Interface.member", the same form the
        // differences use.
        for (const generated::MemberEntry& m : members.subspan(entry.firstMember, entry.memberCount)) {
            (m.implemented ? described : omitted).insert(std::string(entry.name) + "." + m.name);
        }
    }
    for (const generated::NamespaceEntry& space : generated::namespaces()) {
        described.insert(space.name);
    }
    std::set<std::string> differences;
    // An interface that ours lacks gives a single entry, and its members are skipped, which is why
    // GPUResourceTable stands in the list alone. For one that both have, each of Chromium's
    // members is looked up in ours.
    for (auto i = chromium.begin(); i != chromium.end(); ++i) {
        if (!ours.contains(i.key())) {
            differences.insert(i.key() + (described.count(i.key()) ? " missing" : " (not described)"));
            continue;
        }
        for (auto m = i.value().begin(); m != i.value().end(); ++m) {
            const std::string key = i.key() + "." + m.key();
            // A lacking member that is in omitted is passed over. One that is described as
            // implemented is reported as "missing", and one that is in neither set as "(not
            // described)", such as GPUDevice.createResourceTable.
            if (!ours[i.key()].contains(m.key())) {
                if (omitted.count(key) == 0) {
                    differences.insert(key + (described.count(key) ? " missing" : " (not described)"));
                }
            } else if (ours[i.key()][m.key()] != m.value()) {
                // Ours comes first and Chromium's after "for": "interface/0 for interface/1" means
                // that ours gives 0 where Chromium gives 1.
                differences.insert(key + " " + ours[i.key()][m.key()].get<std::string>() + " for " +
                                   m.value().get<std::string>());
            }
        }
    }
    // The other direction: a member that only ours has is "extra". An interface Chromium lacks
    // gives one entry for each of its members, and contains is asked for the interface first, so
    // that the lookup inside it is made only where it exists.
    for (auto i = ours.begin(); i != ours.end(); ++i) {
        for (auto m = i.value().begin(); m != i.value().end(); ++m) {
            if (!chromium.contains(i.key()) || !chromium[i.key()].contains(m.key())) {
                differences.insert(i.key() + "." + m.key() + " extra");
            }
        }
    }
    // Members newer than the pinned description, and the one
    // constructor whose optional first argument precedes a required one (Chromium counts it).
    const std::set<std::string> listed = {
        "GPUPipelineError.[[kind]] interface/0 for interface/1",
        "GPUAdapterInfo.subgroupMatrixConfigs (not described)",
        "GPUCommandEncoder.writeTimestamp (not described)",
        "GPUComputePassEncoder.setResourceTable (not described)",
        "GPUComputePassEncoder.writeTimestamp (not described)",
        "GPUDevice.createResourceTable (not described)",
        "GPURenderPassEncoder.multiDrawIndexedIndirect (not described)",
        "GPURenderPassEncoder.multiDrawIndirect (not described)",
        "GPURenderPassEncoder.writeTimestamp (not described)",
        "GPUResourceTable (not described)",
        "GPUSubgroupMatrixConfig (not described)",
    };
    std::string text;
    for (const std::string& d : differences) {
        text += d + "\n";
    }
    // The sets have to be equal, so the list is held from both sides: a new difference fails, and
    // so does a listed one that is no longer there. The text gives the differences found, one to a
    // line, ready to compare with the list.
    EXPECT_EQ(differences, listed) << text;
}

// navigator.gpu.wgslLanguageFeatures: one object all along, a read-only set of what the library
// reports, as Chromium names and shows them (bindings/record-wgsl-features.mjs): not the library's
// experimental texel_buffers. Chromium 156's newer names are ones this library does not know yet.
TEST_F(BindingTest, WgslLanguageFeaturesAreChromiumsThatTheLibraryKnows) {
    // The expected list is Chromium's recording less the names in unknown, so a feature that
    // Chromium reports and the realm lacks fails unless it is named there.
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/chromium-wgsl-features.json"));
    // A name belongs here only while the library does not report it. Once it does, ours has a name
    // the expected list lacks, and the comparison fails until the name is taken out.
    const std::set<std::string> unknown = {"buffer_view", "fragment_depth", "immediate_address_space", "linear_indexing",
                                           "subgroup_id", "subgroup_uniformity", "swizzle_assignment",
                                           "texture_and_sampler_let", "texture_formats_tier1",
                                           "uniform_buffer_standard_layout"};
    nlohmann::json expected = nlohmann::json::array();
    // The recording's order is kept, and JSON arrays compare element by element. Ours is sorted in
    // the script below, so the recording has to be in sorted order already.
    for (const auto& name : chromium) {
        if (unknown.count(name.get<std::string>()) == 0) {
            expected.push_back(name);
        }
    }
    EXPECT_EQ(nlohmann::json::parse(eval("JSON.stringify(Array.from(navigator.gpu.wgslLanguageFeatures).sort())")),
              expected);
    // Reading the property twice has to give the same object. The size and the number of keys are
    // both held to the expected count, so a name hidden from one and not from the other would
    // show.
    EXPECT_EQ(eval("var w = navigator.gpu.wgslLanguageFeatures;"
                   "[w === navigator.gpu.wgslLanguageFeatures, w instanceof WGSLLanguageFeatures, w.size,"
                   " w.has('pointer_composite_access'), w.has('texel_buffers'), [...w.keys()].length,"
                   " typeof w[Symbol.iterator]].join()"),
              "true,true," + std::to_string(expected.size()) + ",true,false," + std::to_string(expected.size()) +
                  ",function");
    // The method is called on a plain object, which has no set behind it, and must refuse it with
    // a TypeError instead of answering false.
    EXPECT_EQ(eval("try { WGSLLanguageFeatures.prototype.has.call({}, 'x'); 'no error' } catch (e) { e.name }"),
              "TypeError");
}

// A pipeline layout's immediate size reaches the library, which holds it to the device's limit; left
// out it is 0, and it converts as a GPUSize32.
TEST_F(BindingTest, PipelineLayoutImmediateSizesReachTheLibrary) {
    // The device asks for the adapter's whole maxImmediateSize, so limit is the most it can take
    // and limit + 4 is one 32-bit word past it. The answers come in order: a limit above 0, the
    // TypeError for -1, then the size left out, at the limit and past it. A value that does not
    // convert is thrown at the call, while one past the limit goes to the error scope. Each scoped
    // creation waits for the one before, so the scopes do not mix.
    EXPECT_EQ(settle("navigator.gpu.requestAdapter().then(function (a) {"
                     "  return a.requestDevice({requiredLimits: {maxImmediateSize: a.limits.maxImmediateSize}}); })"
                     ".then(function (d) {"
                     "  var limit = d.limits.maxImmediateSize, out = [limit > 0];"
                     "  var scoped = function (size) {"
                     "    d.pushErrorScope('validation');"
                     "    d.createPipelineLayout(size === undefined ? {bindGroupLayouts: []} : {bindGroupLayouts: [], immediateSize: size});"
                     "    return d.popErrorScope().then(function (e) { out.push(e ? e.constructor.name : 'ok'); });"
                     "  };"
                     "  try { d.createPipelineLayout({bindGroupLayouts: [], immediateSize: -1}); } catch (e) { out.push(e.name); }"
                     "  return scoped(undefined).then(function () { return scoped(limit); })"
                     "    .then(function () { return scoped(limit + 4); }).then(function () { return out.join(); });"
                     "})"),
              "true,TypeError,ok,ok,GPUValidationError");
}

// setImmediates throws and is caught as in Chromium (bindings/record-immediates.mjs): the data's
// range in elements (bytes for an ArrayBuffer), whole words only.
TEST_F(BindingTest, SetImmediatesAnswersAsChromium) {
    // The script defines webgpuImmediateCases, which the next line calls with the realm's gpu. The
    // recording has to match in full: there is no list of departures for this corpus.
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/immediates.js"), "test:immediates.js");
    const std::string text = settle("webgpuImmediateCases(navigator.gpu).then(function (r) { return JSON.stringify(r); })");
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    EXPECT_EQ(nlohmann::json::parse(text),
              nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/chromium-immediates.json")));
}

// Override constants reach the compute pipeline and are refused as Dawn for Node and Chromium 156
// refuse them (bindings/record-overrides.mjs, record-overrides-chromium.mjs): values read back,
// non-finite values throw, unknown keys, values the override's type cannot hold and workgroup
// sizes or arrays past the limits fail validation.
TEST_F(BindingTest, OverrideConstantsAnswerAsDawnForNode) {
    // The script only defines the function; the cases run when the next statement calls it, and
    // its promise gives the answers as one JSON object.
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/bindings/overrides.js"),
                     "test:overrides.js");
    const std::string text =
        settle("webgpuOverrideCases(navigator.gpu).then(function (r) { return JSON.stringify(r); })");
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    const nlohmann::json ours = nlohmann::json::parse(text);
    // Ours is held in full to each recording, so the two recordings have to agree with one another
    // for this to pass. The message tells which of them a failure is about.
    for (const char* recording : {"/bindings/node-overrides.json", "/bindings/chromium-overrides.json"}) {
        EXPECT_EQ(ours, nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + recording)))
            << recording;
    }
}

// WGSL quantities the library already refuses in time, as Chromium 156 refuses them
// (wgsl-limits/record-chromium.mjs): arrays of 65,536 elements or more at the module, workgroup
// memory past 16 KiB (overrides applied, structure padding and atomics counted) at the pipeline
// before any driver compile, nesting past the library's parser depth at the module. The cases that
// compile for seconds or minutes on either driver are left out.
TEST_F(BindingTest, WgslQuantitiesAreRefusedWhereChromiumRefusesThem) {
    // The script gives two functions: one lists the WGSL sources by name, the other runs one
    // source and gives its verdict as text. They are called case by case below, so that a failure
    // names the case and prints our answer.
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/wgsl-limits/cases.js"),
                     "test:wgsl-limits.js");
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/wgsl-limits/chromium.json"));
    // These are left out by their exact names, the deep nesting cases by a rule on their names in
    // the loop below.
    const std::set<std::string> slow = {"private16384", "function16384", "privateThousandArrays",
                                        "doublingChain_16"};
    // A verdict without its time, and a module error by its position only.
    const auto verdict = [](std::string answer) {
        if (answer.starts_with("module:")) {
            // Where there is no blank, find gives npos and substr keeps the whole text, so an
            // answer that is a bare position stays as it is.
            return answer.substr(0, answer.find(' '));
        }
        return answer.starts_with("ok") ? std::string("ok") : answer.substr(0, answer.find(':'));
    };
    std::size_t compared = 0;
    for (const auto& [name, answer] : chromium.items()) {
        // Of the cases whose names start with "nested", only those that end with _64, _127 or _128
        // are run. The underscore is part of the suffix, so a name that ends with _1128, say, is
        // not taken for _128.
        if (slow.count(name) != 0 || (name.starts_with("nested") && !name.ends_with("_64") &&
                                      !name.ends_with("_127") && !name.ends_with("_128"))) {
            continue;
        }
        // The source is looked up by the recording's name, so the names in chromium.json and in
        // the script have to match. A name the script does not know gives undefined as the source.
        const std::string ours =
            settle("webgpuWgslLimitCase(navigator.gpu, webgpuWgslLimitSources()['" + name + "'])");
        EXPECT_EQ(verdict(ours), verdict(answer.get<std::string>())) << name << ": ours " << ours;
        ++compared;
    }
    // The skipping above could leave few or no cases, and the loop would still pass. At least 36
    // have to have been compared.
    EXPECT_GT(compared, 35u);
}

TEST_F(BindingTest, TeardownSettlesThePendingLostPromiseAsDestroyedWithItsReason) {
    // The handler on lost is set before the teardown and stores its result as a global. settle
    // ends while that promise is still pending, so what lostInfo holds later comes from the
    // teardown.
    ASSERT_EQ(settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); })"
                     ".then(function (d) { d.lost.then(function (i) { globalThis.lostInfo = [i.reason, i.message]; });"
                     " return 'ok'; })"),
              "ok");
    // The promise settles in the teardown, but its handler is a microtask and runs only when the
    // queue is drained, so the global is read after that. No frame is ended in between: the
    // settlement must not wait for one.
    binding_->teardown("guest realm closed");
    realm_->drainMicrotasks();
    EXPECT_EQ(eval("String(globalThis.lostInfo)"), "destroyed,guest realm closed");
}

TEST_F(BindingTest, HandlersGoInertOnceTheBindingIsGone) {
    // Script keeps the method bound to its receiver, so the call below gets past any lookup on
    // navigator and reaches the native handler itself, whose binding is gone by then.
    eval("globalThis.requestAdapter = navigator.gpu.requestAdapter.bind(navigator.gpu);");
    // TearDown resets the same pointer again, which does nothing on an empty one.
    binding_.reset();
    // The call must give undefined and no promise, and must not throw. A promise would read
    // "[object Promise]" here.
    EXPECT_EQ(eval("String(requestAdapter())"), "undefined");
}

// GPUCanvasContext answers its configuration and current-texture cases as Chromium does
// (tests/oracle/canvas/record.mjs), and what a script draws into the frame's texture comes back as
// the context's presented frame.
TEST_F(BindingTest, CanvasContextsAnswerAsChromiumAndPresentWhatWasDrawn) {
    // Each call makes a context of 8 by 8 for a new plain object that stands in the canvas's
    // place, so the contexts of the corpus share nothing by way of their canvas.
    realm_->setGlobal("makeContext", realm_->createFunction("makeContext", 0, [this](const js_runtime::CallFrame&) {
        return js_runtime::NativeValue(binding_->createCanvasContext(realm_->createObject(), 8, 8));
    }));
    // The frame ends when the promise's continuation has been queued; settle() pumps it.
    realm_->setGlobal("endFrame", realm_->createFunction("endFrame", 0, [this](const js_runtime::CallFrame&) {
        binding_->endFrame();
        return js_runtime::NativeValue();
    }));
    // The corpus gets its means as arguments: gpu, the maker of contexts and a function that ends
    // a frame. The last calls endFrame from a promise's continuation, so the work the script has
    // queued before it runs first.
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/canvas/cases.js"), "test:canvas-cases.js");
    const std::string text = settle("webgpuCanvasCases(navigator.gpu, makeContext,"
                                    "  function () { return Promise.resolve().then(endFrame); })"
                                    ".then(function (r) { return JSON.stringify(r); })");
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/canvas/chromium.json"));
    EXPECT_EQ(nlohmann::json::parse(text), chromium) << nlohmann::json::diff(chromium, nlohmann::json::parse(text)).dump(1);

    // The device is the one the corpus left as a property of its function; Promise.resolve takes
    // it whether it is a promise or the device itself. The context is a new one, kept as the
    // global drawn, so that its token can be asked for from here.
    const std::string drawn = settle(
        "Promise.resolve(webgpuCanvasCases.device).then(device => {"
        "  globalThis.drawn = makeContext();"
        "  drawn.configure({device, format: 'rgba8unorm', alphaMode: 'premultiplied'});"
        "  const encoder = device.createCommandEncoder();"
        "  const pass = encoder.beginRenderPass({colorAttachments: [{view: drawn.getCurrentTexture().createView(),"
        "    loadOp: 'clear', storeOp: 'store', clearValue: [0, 0, 1, 1]}]});"
        "  pass.end();"
        "  device.queue.submit([encoder.finish()]);"
        "  return 'submitted';"
        "})");
    ASSERT_EQ(drawn, "submitted");
    // Ends a frame once more after the submission, whatever frames settle has ended while it
    // waited.
    binding_->endFrame();
    const js_runtime::NativeObjectToken context = binding_->canvasContextToken(realm_->global("drawn"));
    std::optional<GuestCanvasFrame> frame;
    ASSERT_TRUE(pumpUntil([&] {
        // The frames taken may belong to the contexts of the corpus as well, so they are told
        // apart by the context's token. One without pixels is passed over. Taking them hands them
        // over, so a matching frame has to be moved out here; where there are several, the last
        // one counts.
        for (GuestCanvasFrame& f : session_->takeCanvasFrames()) {
            if (f.context == context && f.pixels) {
                frame = std::move(f);
            }
        }
        return frame.has_value();
    }));
    // This is the alphaMode 'premultiplied' of the configuration, carried along with the frame.
    EXPECT_TRUE(frame->premultipliedAlpha);
    // 8 by 8 texels of 4 bytes are 256 bytes. The size is asserted before the first texel is read,
    // so a short buffer ends the test instead of being read past its end.
    ASSERT_EQ(frame->pixels->rgba.size(), 8u * 8u * 4u);
    std::vector<int> first;
    for (std::size_t k = 0; k < 4; ++k) first.push_back(std::to_integer<int>(frame->pixels->rgba[k]));
    // The clear value [0, 0, 1, 1] is opaque blue, and in rgba8unorm a 1 is stored as 255.
    EXPECT_EQ(first, (std::vector<int>{0, 0, 255, 255}));
}

// After a refused request, two devices of one realm, each from an adapter of its own: each draws the
// canvas configured with it, and its losses, errors and limits stay its own. A canvas moved from one
// device to the other presents what the new one draws.
TEST_F(BindingTest, TwoDevicesOfOneRealmDrawTheirOwnCanvasesAndKeepTheirOwnState) {
    // Both canvases are made by the same function, each for a plain object of its own, so only the
    // context's token tells their frames apart.
    realm_->setGlobal("makeContext", realm_->createFunction("makeContext", 0, [this](const js_runtime::CallFrame&) {
        return js_runtime::NativeValue(binding_->createCanvasContext(realm_->createObject(), 8, 8));
    }));
    // The first request asks for a million bind groups and is refused; its error name is kept for
    // the answer. Then two adapters are had together, and the second device asks for its adapter's
    // largest texture dimension, so that the limits of the two devices can be told apart later.
    // Each canvas is configured with one device and cleared by it, left in blue and right in red.
    const std::string made = settle(
        "navigator.gpu.requestAdapter().then(used => used.requestDevice({requiredLimits: {maxBindGroups: 1e6}}))"
        ".catch(refused => globalThis.refused = refused.name)"
        ".then(() => Promise.all([navigator.gpu.requestAdapter(), navigator.gpu.requestAdapter()])).then(([a, b]) =>"
        "  Promise.all([a.requestDevice(), b.requestDevice({requiredLimits: {maxTextureDimension2D: b.limits.maxTextureDimension2D}})])"
        "  .then(([one, two]) => {"
        "    globalThis.one = one; globalThis.two = two; globalThis.adapterDimension = b.limits.maxTextureDimension2D;"
        "    globalThis.left = makeContext(); globalThis.right = makeContext();"
        "    globalThis.clear = (device, context, colour) => {"
        "      const encoder = device.createCommandEncoder();"
        "      const pass = encoder.beginRenderPass({colorAttachments: [{view: context.getCurrentTexture().createView(),"
        "        loadOp: 'clear', storeOp: 'store', clearValue: colour}]});"
        "      pass.end();"
        "      device.queue.submit([encoder.finish()]);"
        "    };"
        "    left.configure({device: one, format: 'rgba8unorm'});"
        "    right.configure({device: two, format: 'rgba8unorm'});"
        "    clear(one, left, [0, 0, 1, 1]);"
        "    clear(two, right, [1, 0, 0, 1]);"
        "    return [refused, a !== b, one !== two, right.getConfiguration().device === two].join();"
        "  }))");
    ASSERT_EQ(made, "OperationError,true,true,true");
    // Ends one frame, then takes frames until each name has a first texel. The texel is written
    // anew for each further frame of the same canvas, so the last one taken counts. The check
    // inside is an EXPECT, as an ASSERT cannot stand in a function that returns a value. After a
    // timeout the map is short, and the caller's comparison shows which canvas gave nothing.
    const auto firstTexels = [&](std::initializer_list<const char*> names) {
        std::map<std::string, std::vector<int>> texels;
        binding_->endFrame();
        EXPECT_TRUE(pumpUntil([&] {
            for (GuestCanvasFrame& f : session_->takeCanvasFrames()) {
                for (const char* name : names) {
                    // The context is looked up through the global's name at each frame, and pixels
                    // is tested first, so a frame without them costs no lookup and is not counted.
                    if (f.pixels && f.context == binding_->canvasContextToken(realm_->global(name))) {
                        std::vector<int>& first = texels[name];
                        first.clear();
                        for (std::size_t k = 0; k < 4; ++k) first.push_back(std::to_integer<int>(f.pixels->rgba[k]));
                    }
                }
            }
            return texels.size() == names.size();
        }));
        return texels;
    };
    // Blue is what device one cleared and red what device two did. Swapped colours would mean that
    // a canvas got the other device's frame.
    EXPECT_EQ(firstTexels({"left", "right"}), (std::map<std::string, std::vector<int>>{
                                                  {"left", {0, 0, 255, 255}}, {"right", {255, 0, 0, 255}}}));

    // Limits read through either device in any order are that device's; an error is caught by the
    // scope of the device that made it only.
    EXPECT_EQ(eval("(() => {"
                   "  const first = one.limits.maxTextureDimension2D, second = two.limits.maxTextureDimension2D;"
                   "  return [first === one.limits.maxTextureDimension2D, second === adapterDimension, first !== second].join();"
                   "})()"),
              "true,true,true");
    // MAP_READ may be joined only with COPY_DST, so this buffer fails validation on device two.
    // Each device has a scope open, and the error must be in the second one alone. The first scope
    // gives null, which joins as the empty text, hence the leading comma.
    EXPECT_EQ(settle("(() => {"
                     "  one.pushErrorScope('validation'); two.pushErrorScope('validation');"
                     "  two.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE});"
                     "  return Promise.all([one.popErrorScope(), two.popErrorScope()])"
                     "    .then(([a, b]) => [a, b && b.constructor.name].join());"
                     "})()"),
              ",GPUValidationError");

    // The second device ends; the first goes on drawing, and now draws the right canvas too.
    EXPECT_EQ(settle("(() => {"
                     "  globalThis.oneLost = 'pending'; one.lost.then(() => { oneLost = 'lost'; });"
                     "  two.destroy();"
                     "  return two.lost.then(info => {"
                     "    right.configure({device: one, format: 'rgba8unorm'});"
                     "    clear(one, left, [0, 1, 0, 1]);"
                     "    clear(one, right, [1, 1, 0, 1]);"
                     "    return [info.reason, oneLost].join();"
                     "  });"
                     "})()"),
              "destroyed,pending");
    // Left is now green and right yellow, both cleared by device one. The right canvas would show
    // the old red, or nothing, if it were still tied to the destroyed device.
    EXPECT_EQ(firstTexels({"left", "right"}), (std::map<std::string, std::vector<int>>{
                                                  {"left", {0, 255, 0, 255}}, {"right", {255, 255, 0, 255}}}));
    // Read again after more frames have gone by, as a loss that spread from the destroyed device
    // could arrive later than the text above was made.
    EXPECT_EQ(eval("oneLost"), "pending");
}

// Devices made and dropped one after another (as a game does per level) are collected with their
// objects and let go at a frame's end, destroyed or not; a device kept by script and one kept by the
// canvas configured with it go on working. A queue or buffer still held keeps its destroyed device's
// session; a buffer the ended device handed out keeps nothing and answers the same once it is gone.
TEST_F(BindingTest, DroppedLaterDevicesAreLetGoWhileKeptOnesWork) {
    // The only context made with this in the test becomes the global canvas, and its configuration
    // is what keeps the third device.
    realm_->setGlobal("makeContext", realm_->createFunction("makeContext", 0, [this](const js_runtime::CallFrame&) {
        return js_runtime::NativeValue(binding_->createCanvasContext(realm_->createObject(), 8, 8));
    }));
    // The three devices differ in who keeps them: first and kept are globals, while shown is given
    // to canvas.configure and to no global. Without the last, the test could not show that a
    // configuration is enough to keep a device.
    ASSERT_EQ(settle("Promise.all([navigator.gpu.requestAdapter(), navigator.gpu.requestAdapter(),"
                     "             navigator.gpu.requestAdapter()])"
                     "  .then(adapters => Promise.all(adapters.map(a => a.requestDevice())))"
                     "  .then(([first, kept, shown]) => {"
                     "    globalThis.first = first; globalThis.kept = kept;"
                     "    globalThis.canvas = makeContext();"
                     "    canvas.configure({device: shown, format: 'rgba8unorm'});"
                     "    globalThis.clear = (device, colour) => {"
                     "      const encoder = device.createCommandEncoder();"
                     "      const pass = encoder.beginRenderPass({colorAttachments: [{view: canvas.getCurrentTexture()"
                     "        .createView(), loadOp: 'clear', storeOp: 'store', clearValue: colour}]});"
                     "      pass.end();"
                     "      device.queue.submit([encoder.finish()]);"
                     "    };"
                     "    return 'ok';"
                     "  })"),
              "ok");
    // One pass need not be enough: gc() collects the script's objects, the frame's end lets go of
    // what they held, and the microtasks run what that settled, which may leave more to collect.
    // Three rounds give such chains time to come to an end.
    const auto collect = [&] {
        for (int round = 0; round < 3; ++round) {
            realm_->evaluate("gc()", "test:gc");
            binding_->endFrame();
            realm_->drainMicrotasks();
        }
    };
    collect();
    // The counts after a first collection are the ground line the test has to come back to. The
    // three sessions are those of first, kept and shown.
    const std::size_t sessions = binding_->deviceSessionCount();
    const std::uint64_t objects = binding_->liveObjectCount();
    ASSERT_EQ(sessions, 3u);

    // Every fifth device is destroyed before it is dropped; the last leaves its queue retired.
    realm_->evaluate(
        "globalThis.level = n => navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(device => {"
        "  const buffer = device.createBuffer({size: 256, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_DST});"
        "  device.queue.writeBuffer(buffer, 0, new Uint32Array([n]));"
        "  const module = device.createShaderModule({code:"
        "    '@group(0) @binding(0) var<storage, read_write> v: array<u32>;'"
        "    + '@compute @workgroup_size(1) fn main() { v[0] = v[0] + 1u; }'});"
        "  const pipeline = device.createComputePipeline({layout: 'auto', compute: {module, entryPoint: 'main'}});"
        "  const group = device.createBindGroup({layout: pipeline.getBindGroupLayout(0),"
        "    entries: [{binding: 0, resource: {buffer}}]});"
        "  const encoder = device.createCommandEncoder();"
        "  const pass = encoder.beginComputePass();"
        "  pass.setPipeline(pipeline); pass.setBindGroup(0, group); pass.dispatchWorkgroups(1); pass.end();"
        "  device.queue.submit([encoder.finish()]);"
        "  return device.queue.onSubmittedWorkDone().then(() => {"
        "    if (n % 5 === 4) {"
        "      device.destroy();"
        "      return device.lost.then(() => {"
        "        globalThis.endedQueue = device.queue; globalThis.endedOld = buffer;"
        "        globalThis.endedBuffer = device.createBuffer({size: 4, usage: GPUBufferUsage.COPY_DST});"
        "      });"
        "    }"
        "  });"
        "});",
        "test:levels");
    // The script destroys the device when n % 5 is 4, so at 4, 9 and so on up to 49: ten of the
    // fifty, the last one among them. The three ended globals are overwritten each time and in the
    // end belong to the device of level 49. Each level is awaited before the next begins, as a
    // game would load one level after another.
    for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(settle("level(" + std::to_string(n) + ").then(() => 'ok')"), "ok") << n;
        binding_->endFrame();
    }
    // Shows that dropped devices do wait for a collection. If none were left here, the equalities
    // below would hold without anything having been let go.
    EXPECT_GT(binding_->deviceSessionCount(), sessions + 1);
    // The last destroyed device's queue is still held: its session stays until it is dropped too.
    collect();
    // The one session more is that of level 49, held by endedQueue and by endedOld. The others
    // have gone, together with the devices that were destroyed before them.
    EXPECT_EQ(binding_->deviceSessionCount(), sessions + 1);
    // A submit to the queue of a destroyed device gives undefined and does not throw.
    EXPECT_EQ(eval("String(endedQueue.submit([]))"), "undefined");
    const std::string bufferAnswers = "[endedBuffer.size, endedBuffer.usage, endedBuffer.mapState].join()";
    // The answers of the buffer made after the end are taken while the session is still there, to
    // be compared once it has gone.
    const std::string answered = eval(bufferAnswers);
    eval("delete globalThis.endedQueue");
    collect();
    // With the queue dropped, endedOld is the only holder left, and it alone must keep the
    // session.
    EXPECT_EQ(binding_->deviceSessionCount(), sessions + 1); // a buffer made before the end is still held
    EXPECT_EQ(eval("endedOld.mapState"), "unmapped");
    // The last holder goes, so one more collection has to bring both counts back to the ground
    // line. endedBuffer is still a global at that point, so an object made after the device's end
    // must not count among the live ones.
    eval("delete globalThis.endedOld");
    collect();
    EXPECT_EQ(binding_->deviceSessionCount(), sessions);
    EXPECT_EQ(binding_->liveObjectCount(), objects);
    EXPECT_EQ(eval(bufferAnswers), answered);
    // Calling a method on that buffer must still work without its session, not just reading its
    // attributes.
    EXPECT_EQ(eval("String(endedBuffer.destroy())"), "undefined");

    // The kept devices work: one maps what it wrote back, the other draws its canvas.
    EXPECT_EQ(settle("(() => {"
                     "  const buffer = kept.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});"
                     "  kept.queue.writeBuffer(buffer, 0, new Uint32Array([7]));"
                     "  kept.pushErrorScope('validation');"
                     "  return buffer.mapAsync(GPUMapMode.READ).then(() => kept.popErrorScope())"
                     "    .then(error => [new Uint32Array(buffer.getMappedRange())[0], error].join());"
                     "})()"),
              "7,");
    // The device is reached through the canvas's configuration, since no global names it. The
    // comma gives eval a string to return. The frame ended next presents what was cleared.
    eval("clear(canvas.getConfiguration().device, [1, 0, 1, 1]), 'ok'");
    binding_->endFrame();
    std::vector<int> first;
    // Frames are taken until one of this canvas has pixels. The list stays empty until then, which
    // is also what the comparison below prints after a timeout.
    EXPECT_TRUE(pumpUntil([&] {
        for (GuestCanvasFrame& f : session_->takeCanvasFrames()) {
            if (f.pixels && f.context == binding_->canvasContextToken(realm_->global("canvas"))) {
                first.clear();
                for (std::size_t k = 0; k < 4; ++k) first.push_back(std::to_integer<int>(f.pixels->rgba[k]));
            }
        }
        return !first.empty();
    }));
    // The clear value [1, 0, 1, 1] is opaque magenta, so red, blue and alpha are 255 and green is
    // 0.
    EXPECT_EQ(first, (std::vector<int>{255, 0, 255, 255}));
}

// Adapters and devices as the standard has them, a destroyed device's answers and a few argument
// checks (tests/oracle/devices, recorded in Chromium and with Dawn for Node, which agree but for
// the preferred canvas format, where Chromium on Linux is followed). Keys listed are where the
// runtime still answers otherwise, with its answer.
TEST_F(BindingTest, DeviceCorpusAnswersAsChromium) {
    // Empty, so the corpus has to match Chromium's recording in full. An entry would map a JSON
    // pointer to our answer as JSON text, because dump() is what it is compared with: a string
    // answer is written with its quotes.
    const std::map<std::string, std::string> departures = {};
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/devices/cases.js"), "test:device-cases.js");
    const std::string text = settle("webgpuDeviceCases(navigator.gpu).then(function (r) { return JSON.stringify(r); })");
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    nlohmann::json ours = nlohmann::json::parse(text);
    const nlohmann::json chromium =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/devices/chromium.json"));
    // As in the case corpus above, a listed key is checked against its own answer and then
    // overwritten with Chromium's, so that the whole comparison can still be made.
    for (const auto& [key, answer] : departures) {
        const nlohmann::json::json_pointer at(key);
        EXPECT_EQ(ours.at(at).dump(), answer) << key;
        ours.at(at) = chromium.at(at);
    }
    EXPECT_EQ(ours, chromium) << nlohmann::json::diff(chromium, ours).dump(1);
}

// The process exits at once after a page made many pipelines, some of them still compiling on
// the library's threads: the exit is clean every time (it once faulted while the driver's threads
// still compiled). Three exits, each in a child process.
TEST_F(BindingTest, AnExitAfterManyPipelinesWithCompilesInFlightIsClean) {
    // In this style the child starts the test program anew and runs this test from its beginning,
    // SetUp included. A plain fork would copy only the calling thread, and the library's compile
    // threads, which this test is about, would not be as in a real process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child asks for 700 pipelines, 500 at once and 200 asynchronously, and returns 'made'
    // without waiting for the latter. The number i goes into the shader text, so the modules
    // differ from one another. std::exit then runs the exit handlers and the destructors of static
    // objects, but unwinds nothing, so the fixture's TearDown does not run first. The parent wants
    // exit code 0 and "made" in what the child wrote to stderr.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(
            {
                const std::string answer = settle(
                    "navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(async device => {"
                    "  const code = (n) => `@vertex fn vs() -> @builtin(position) vec4f {"
                    "    return vec4f(${n}.0 * 1e-6, 0.0, 0.0, 1.0); }"
                    "    @fragment fn fs() -> @location(0) vec4f { return vec4f(${n % 97}.0 * 1e-2); }`;"
                    "  const made = (i) => ({layout: 'auto', vertex: {module: "
                    "device.createShaderModule({code: code(i)})},"
                    "    fragment: {module: device.createShaderModule({code: code(i)}), targets: [{format: "
                    "'rgba8unorm'}]},"
                    "    primitive: {topology: i % 2 ? 'point-list' : 'triangle-list'}});"
                    "  for (let i = 0; i < 500; ++i) device.createRenderPipeline(made(i));"
                    "  for (let i = 500; i < 700; ++i) device.createRenderPipelineAsync(made(i));"
                    "  return 'made';"
                    "})");
                std::fprintf(stderr, "%s\n", answer.c_str());
                std::exit(answer == "made" ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "made");
    }
}

// A module of 1.5 KB whose functions each call the next one twice makes 2^25 calls once inlined:
// the driver's compiler would take gigabytes and minutes (Chromium gives no answer within 300 s).
// The pipelines are refused at once with a validation error; the module itself is valid. So it is
// whatever script the functions are named in, and behind thousands of one-call wrappers.
TEST_F(BindingTest, PipelinesOfAShaderThatInlinesPastTheBoundAreValidationErrors) {
    // The prefix goes in front of each function's number, the depth is how far the doubling chain
    // goes, and the wrappers are one-call functions between that chain and main.
    struct Case {
        const char* name;
        const char* prefix;
        int depth;
        int wrappers;
    };
    // Function 0 adds one and function i calls function i - 1 twice, so depth 24 leads to 2^24
    // calls of function 0, and the calls on all levels together come to 2^25 - 1. Depth 21 gives
    // 2^22 - 1 in the same way, and the 4,200 wrappers add one call each. The other two names have
    // letters outside ASCII, so a reading of the source that knew only ASCII names would lose the
    // chain.
    const Case cases[] = {
        {"ASCII names", "f", 24, 0},
        {"Latin names with an accent", "f\u00e9", 24, 0},
        {"Cyrillic names", "\u0444", 24, 0},
        {"4,200 wrappers in front of a 2^22 chain", "f", 21, 4200},
    };
    for (const Case& c : cases) {
        // The script builds the WGSL and gives four answers. The first holds the source to less
        // than 1,600 characters, or is simply true where there are wrappers. The others are the
        // scoped errors of the module and of the pipeline, and then the outcome of the
        // asynchronous creation, which reports its failure by rejecting and not to a scope.
        const std::string answer =
            settle("navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(async device => {"
                   "  const p = '" +
                   std::string(c.prefix) + "', depth = " + std::to_string(c.depth) +
                   ", wrappers = " + std::to_string(c.wrappers) +
                   ";"
                   "  let code = `fn ${p}0(x: u32) -> u32 { return x + 1u; }\\n`;"
                   "  for (let i = 1; i <= depth; ++i) code += `fn ${p}${i}(x: u32) -> u32 { return ${p}${i "
                   "- 1}(${p}${i - 1}(x)); }\\n`;"
                   "  let top = p + depth;"
                   "  for (let k = 0; k < wrappers; ++k) { code += `fn w${k}(x: u32) -> u32 { return "
                   "${top}(x); }\\n`; top = 'w' + k; }"
                   "  code += '@group(0) @binding(0) var<storage, read_write> data: array<u32>;\\n' +"
                   "    `@compute @workgroup_size(1) fn main() { data[0] = ${top}(data[0]); }\\n`;"
                   "  const scoped = async fn => { device.pushErrorScope('validation'); fn();"
                   "    const e = await device.popErrorScope(); return e ? e.constructor.name : 'null'; };"
                   "  let module;"
                   "  const out = [wrappers > 0 || code.length < 1600, await scoped(() => { module = "
                   "device.createShaderModule({code}); })];"
                   "  out.push(await scoped(() => device.createComputePipeline({layout: 'auto', compute: "
                   "{module}})));"
                   "  out.push(await device.createComputePipelineAsync({layout: 'auto', compute: {module}})"
                   "    .then(() => 'resolved', e => e.constructor.name + ':' + e.reason));"
                   "  return out.join();"
                   "})");
        // 'null' for the module shows that it was accepted, so the refusal is the pipeline's. Both
        // ways to make one have to refuse it for the same reason, validation.
        EXPECT_EQ(answer, "true,null,GPUValidationError,GPUPipelineError:validation") << c.name;
    }
}

// A page's script that submits one dispatch adding to an atomic until it reaches `limit`, runs
// `then` with `device` in scope and answers 'submitted'.
std::string atomicAdditionsSubmitted(std::string_view limit, std::string_view then = {}) {
    // atomicAdd gives the value from before the addition and the buffer starts at zero, so the
    // loop ends when that old value equals limit: for 0x40000000 this takes 2^30 + 1 additions.
    // limit is pasted into the WGSL and has to be a u32 literal; then is pasted after the
    // submission and has to be whole statements. The promise resolves once the work is submitted,
    // without waiting for it to end.
    return "navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(device => {"
           "  const module = device.createShaderModule({code:"
           "    '@group(0) @binding(0) var<storage, read_write> data: array<atomic<u32>>;\\n' +"
           "    '@compute @workgroup_size(1) fn main() { loop { if (atomicAdd(&data[0], 1u) == " +
           std::string(limit) +
           ") { break; } } }'});"
           "  const pipeline = device.createComputePipeline({layout: 'auto', compute: {module}});"
           "  const buffer = device.createBuffer({size: 16, usage: GPUBufferUsage.STORAGE});"
           "  const encoder = device.createCommandEncoder();"
           "  const pass = encoder.beginComputePass();"
           "  pass.setPipeline(pipeline);"
           "  pass.setBindGroup(0, device.createBindGroup({layout: pipeline.getBindGroupLayout(0),"
           "    entries: [{binding: 0, resource: {buffer}}]}));"
           "  pass.dispatchWorkgroups(1);"
           "  pass.end();"
           "  device.queue.submit([encoder.finish()]);" +
           std::string(then) + "  return 'submitted';})";
}

// A shader that runs for seconds (here 2^30 atomic additions; the same holds for an endless loop)
// never holds the frame thread: frames go on, and once the work is older than the deadline the
// runtime declares (shortened here) the device is lost, reason unknown, and a new device works.
// The lost device is destroyed only once its work is done.
TEST_F(BindingTest, ADeviceWhoseWorkOutlivesTheDeadlineIsLostWhileFramesGoOn) {
    // Set before the work is submitted. 200 ms is far less than the shader runs for, so the loss
    // comes while the dispatch is still going.
    session_->setGpuWorkDeadline(std::chrono::milliseconds(200));
    // lostAs starts as null and becomes a string only when the lost promise settles, which is what
    // the loop below waits for.
    const std::string submitted = settle(
        atomicAdditionsSubmitted("0x40000000u", "globalThis.lostAs = null;"
                                               "device.lost.then(info => { globalThis.lostAs = info.reason; });"));
    ASSERT_EQ(submitted, "submitted");
    std::size_t frames = 0;
    // Each turn ends a frame and drains the microtasks, which lets the lost handler run. A frame
    // end that waited for the dispatch would leave the count at one or so, so the count is checked
    // after the loss.
    ASSERT_TRUE(pumpUntil([&] {
        binding_->endFrame();
        realm_->drainMicrotasks();
        ++frames;
        return realm_->kind(realm_->global("lostAs")) == js_runtime::ValueKind::String;
    }));
    EXPECT_EQ(realm_->string(realm_->global("lostAs")), "unknown");
    EXPECT_GT(frames, 1u);
    // The new device writes 42 into a buffer mapped at its creation, unmaps it and maps it again
    // to read it back. The second mapping has to settle, which shows that the new device goes on
    // whatever the old one's work is still doing.
    EXPECT_EQ(settle("navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(async device => {"
                     "  const buffer = device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ, mappedAtCreation: true});"
                     "  new Uint32Array(buffer.getMappedRange())[0] = 42; buffer.unmap();"
                     "  await buffer.mapAsync(GPUMapMode.READ);"
                     "  return new Uint32Array(buffer.getMappedRange())[0];"
                     "})"),
              "42");
}

// A device ended while its work still runs is parked; the process's exit waits for that work (a
// bounded wait) before the libraries the driver's threads use go away: under the software driver,
// exiting while those threads still compiled the work's shaders faulted now and then.
TEST_F(BindingTest, AnExitWaitsForTheWorkOfParkedDevices) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in the reverse of the order they were registered in, so the one registered
    // first here runs last and sees the count of parked devices after the session's handler has
    // waited. It ends the process with 0 when none is left and with 3 otherwise. The 1 given to
    // std::exit would be seen only if that handler had not run.
    EXPECT_EXIT(
        {
            // Runs after the session's exit handler, which the first park registers.
            std::atexit([] { std::_Exit(GuestGpuSession::parkedDeviceCount() == 0 ? 0 : 3); });
            const std::string submitted = settle(atomicAdditionsSubmitted("0x1000000u"));
            if (submitted != "submitted") {
                // Each failure has a code of its own: 4 when the work was not submitted, 5 when
                // ending the session did not leave exactly one device parked. _Exit skips the exit
                // handlers, so the check registered above cannot replace the code.
                std::_Exit(4);
            }
            binding_.reset();
            session_.reset();
            if (GuestGpuSession::parkedDeviceCount() != 1) {
                std::_Exit(5);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Peak resident memory of the process so far, bytes (an upper bound of its private memory).
std::uint64_t peakResidentBytes() {
    // The line reads "VmHWM:", blanks, a number and kB. substr(6) drops the six characters of the
    // name, stoull skips the blanks and stops at the unit, and the factor 1024 turns the number
    // into bytes. Where the file or the line is not there, the answer is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// 500 devices asked for at once, none awaited: the process makes as many as its budget holds, each
// of them works, every later one is answered lost with the reason "unknown", and the peak memory
// stays within the budget's devices (at most 12 MiB each) and 128 MiB more. In a child process, so
// that the peak is this burst's.
TEST_F(BindingTest, ABurstOfDevicesPastTheBudgetIsAnsweredLostWithinBoundedMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The peak is read before and after the burst, and the bound is counted from the first
    // reading, so what the process already used does not matter. The exit code tells what failed:
    // 2 for an answer that is not JSON, 3 for wrong counts, 4 for memory, 5 when no device could
    // be made afterwards.
    EXPECT_EXIT(
        {
            const auto fail = [](int code, const std::string& why) {
                // The reason goes to stderr, where the parent's report shows it. _Exit ends the
                // child at once, without exit handlers or teardown, so the devices of the burst
                // are not taken down one by one.
                std::fprintf(stderr, "%s\n", why.c_str());
                std::_Exit(code);
            };
            (void)realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/device-burst/burst.js"),
                                   "test:device-burst");
            const std::uint64_t before = peakResidentBytes();
            const std::string text = settle("webgpuDeviceBurst(navigator.gpu, 500).then(JSON.stringify)");
            const std::uint64_t peak = peakResidentBytes();
            const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
            if (answer.is_discarded()) {
                // The parser was told not to throw, so a text such as "timed out" gives a
                // discarded value and is printed here as it came.
                fail(2, text);
            }
            const std::int64_t budget = GuestGpuSession::guestDeviceBudget();
            const std::string lostKey =
                "unknown: The process already has " + std::to_string(budget) + " devices, the most it makes";
            if (answer["devices"] != 500 || answer["noAdapter"] != 0 || !answer["refused"].empty() ||
                !answer["workFailed"].empty() || answer["working"] != budget || answer["lost"].size() != 1 ||
                answer["lost"][lostKey] != 500 - budget) {
                // The counts have to add up: as many devices work as the budget allows and the
                // rest of the 500 are lost. With a budget of 100, say, 100 would work and 400 be
                // lost. lost is keyed by reason and message, and its size of 1 means that they
                // were all lost with the same text, which names the budget.
                fail(3, text);
            }
            const std::uint64_t bound =
                before + static_cast<std::uint64_t>(budget) * (12u << 20) + (128u << 20);
            // The sanitizer's allocator and shadow memory count in the peak too: the bound is the
            // driver's memory, checked without it.
            if (peak > bound && !tovarin::testing::underAddressSanitizer()) {
                // The bound is 12 MiB for each device of the budget and 128 MiB on top of the
                // first reading: a budget of 100 would allow 1,328 MiB more. The budget is widened
                // to 64 bits before it is multiplied, so the product cannot overflow. The shifts
                // by 20 in the message turn bytes into MiB.
                fail(4, "peak " + std::to_string(peak >> 20) + " MiB over " + std::to_string(bound >> 20) +
                            " MiB");
            }
            // Destroyed devices leave the budget: a request after them is made.
            const std::string again =
                settle("(async () => { for (const d of globalThis.webgpuBurstDevices) d.destroy();"
                       " const device = await (await navigator.gpu.requestAdapter()).requestDevice();"
                       " let lost = false; device.lost.then(() => { lost = true; });"
                       " device.queue.submit([device.createCommandEncoder().finish()]);"
                       " await device.queue.onSubmittedWorkDone(); return lost ? 'lost' : 'made'; })()");
            if (again != "made") {
                // The script destroys the burst's devices, asks for one more and has it finish a
                // submission. 'lost' here would mean that the destroyed devices still counted
                // against the budget.
                fail(5, again);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// One realm with the binding made at once or on first use, `gpu` on a plain navigator.
struct SurfaceRealm {
    // The steps follow the order that each needs: the events module before the realm is made, the
    // realm before the session, and both before the binding. The two kinds of realm differ in
    // surfaceOnFirstUse alone, so a difference in what script sees comes from that option.
    explicit SurfaceRealm(bool onFirstUse) : runtime(js_runtime::JsRuntimeOptions{}) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:webgpu-first-use";
        realm = runtime.createRealm(realmOptions);
        session = GuestGpuSession::create(sharedHost(), *realm, [](const SessionDiagnostic&) {});
        WebGpuBindingOptions options;
        options.surfaceOnFirstUse = onFirstUse;
        binding = std::make_unique<WebGpuBinding>(*realm, session, options);
        binding->useEvents(web_events::webEventsInternals(*realm));
        realm->setGlobal("navigator", realm->createObject());
        (void)binding->install(realm->global("navigator"));
    }
    ~SurfaceRealm() {
        // The binding was built on the session and the realm, and the session on the realm, so
        // they go in the reverse order.
        binding.reset();
        session.reset();
        realm.reset();
    }
    // An error thrown by the script becomes a text, so two realms can be compared where a script
    // throws in both. Nothing pumps frames or microtasks here, so a script has to give its answer
    // at once.
    std::string run(std::string_view source) {
        try {
            return realm->toString(realm->evaluate(source, "test:first-use"));
        } catch (const std::exception& error) {
            return std::string("threw: ") + error.what();
        }
    }

    // Declared first, so it is destroyed last, after the destructor has let go of what was made
    // with it.
    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<GuestGpuSession> session;
    std::unique_ptr<WebGpuBinding> binding;
};

// Everything a page can see of the WebGPU globals and `navigator.gpu`, as one text.
constexpr std::string_view kFirstUseSurface = R"JS(
(() => {
  const out = [];
  const ours = (n) => n.startsWith('GPU') || n.startsWith('WGSL');
  const names = Object.getOwnPropertyNames(globalThis).filter(ours);
  out.push('order:' + names.join('/'));
  out.push('keys:' + Object.keys(globalThis).filter(ours).join('/'));
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(globalThis, name);
    const v = d.value;
    const line = [name, Object.keys(d).join('/'), d.writable, d.enumerable, d.configurable, typeof v];
    if (typeof v === 'function') {
      line.push(v.name, v.length, Object.getOwnPropertyNames(v).join('/'), Object.getOwnPropertyNames(v.prototype).join('/'));
      const chain = [];
      for (let p = v.prototype; p !== null; p = Object.getPrototypeOf(p)) {
        chain.push(Object.prototype.hasOwnProperty.call(p, 'constructor') ? p.constructor.name : '?');
      }
      line.push(chain.join('<'));
    } else if (v !== null && typeof v === 'object') {
      line.push(Object.getOwnPropertyNames(v).map((k) => k + '=' + v[k]).join('/'));
    } else {
      line.push(String(v));
    }
    out.push(line.join(','));
  }
  const d = Object.getOwnPropertyDescriptor(navigator, 'gpu');
  out.push('navigator:' + Object.getOwnPropertyNames(navigator).join('/') + ',' + ('gpu' in navigator));
  if (d !== undefined) {
    out.push('gpu:' + [Object.keys(d).join('/'), d.writable, d.enumerable, d.configurable, String(d.value)].join(','));
    if (typeof GPU === 'function' && d.value && typeof d.value === 'object') {
      out.push('gpu-proto:' + (Object.getPrototypeOf(d.value) === GPU.prototype) + ',' + d.value.getPreferredCanvasFormat() +
        ',' + d.value.wgslLanguageFeatures.size + ',' + (navigator.gpu === d.value));
    }
  }
  for (const make of [() => new GPUValidationError('m'), () => new GPUPipelineError('p', {reason: 'internal'})]) {
    try {
      const e = make();
      out.push('error:' + Object.getPrototypeOf(e).constructor.name + ',' + e.message + ',' + e.reason);
    } catch (error) {
      out.push('error threw:' + error);
    }
  }
  return out.join('\n');
})()
)JS";

// The name only labels a failure. The script's own result is compared between the two realms as
// well.
struct SurfaceTouch {
    const char* name;
    const char* script; // run before the surface is read
};

// An empty script leaves it to the reading of the whole surface to be the first touch. The rows
// that assign, delete or redefine reach a name that has not been made yet, and the change has to
// last as it does on a finished surface. The last two rows replace what a surface would be built
// from, such as Object.create or EventTarget. In the realm made at once this comes too late to
// matter, so the surface made later must not take up the page's versions either.
constexpr SurfaceTouch kSurfaceTouches[] = {
    {"the surface itself", ""},
    {"typeof", "typeof GPUBuffer"},
    {"in", "['GPUDevice' in globalThis, 'gpu' in navigator].join()"},
    {"navigator.gpu", "navigator.gpu.getPreferredCanvasFormat()"},
    {"descriptor", "Object.getOwnPropertyDescriptor(navigator, 'gpu').enumerable"},
    {"namespace", "GPUBufferUsage.MAP_READ"},
    {"enumeration", "Object.getOwnPropertyNames(globalThis).filter((n) => n.startsWith('GPU')).length"},
    {"assignment", "GPUBuffer = 5; navigator.gpu = 6; [GPUBuffer, typeof navigator.gpu].join()"},
    {"deletion", "[delete globalThis.GPUDevice, delete navigator.gpu].join()"},
    {"redefinition", "Object.defineProperty(globalThis, 'GPUTexture', {get() { return 7; }, configurable: true}); GPUTexture"},
    {"builtins changed first", "Object.create = () => ({}); Object.defineProperty = () => {}; Reflect.construct = null; 'changed'"},
    {"outside parents changed first", "globalThis.EventTarget = function EventTarget() {}; globalThis.DOMException = Error; 'changed'"},
};

TEST(WebGpuFirstUse, EveryFirstTouchSeesWhatASurfaceMadeAtOnceShows) {
    // Each row gets two new realms, since a touch changes its realm for good and a surface can be
    // touched for the first time only once.
    for (const SurfaceTouch& touch : kSurfaceTouches) {
        SCOPED_TRACE(touch.name);
        SurfaceRealm atOnce(false);
        SurfaceRealm onFirstUse(true);
        // The touch runs in both realms before either surface is read, and its result is compared
        // first. The full text is read afterwards, so it also shows what the touch left behind.
        EXPECT_EQ(onFirstUse.run(touch.script), atOnce.run(touch.script));
        const std::string expected = atOnce.run(kFirstUseSurface);
        EXPECT_EQ(onFirstUse.run(kFirstUseSurface), expected);
        // Two texts that are equal may both be those of a failure. This line wants the text to
        // have got as far as a GPUValidationError that was really constructed; such an error has
        // no reason, hence "undefined".
        EXPECT_NE(expected.find("error:GPUValidationError,m,undefined"), std::string::npos) << expected;
    }
}

TEST(WebGpuFirstUse, ACanvasContextMadeBeforeAnyScriptReadIsOfTheSurfacesPrototype) {
    SurfaceRealm onFirstUse(true);
    // The host makes the context here before any script has run, so the native side needs the
    // prototype first. Script then reads GPUCanvasContext for the first time and has to find the
    // same prototype object, not a second one.
    const js_runtime::ValueHandle canvas = onFirstUse.realm->createObject();
    onFirstUse.realm->setGlobal("canvas", canvas);
    onFirstUse.realm->setGlobal("context", onFirstUse.binding->createCanvasContext(canvas, 16, 16));
    EXPECT_EQ(onFirstUse.run("[Object.getPrototypeOf(context) === GPUCanvasContext.prototype, typeof navigator.gpu].join()"),
              "true,object");
}

TEST(WebGpuFirstUse, ReadsAfterTeardownWithoutTheSurfaceGiveUndefined) {
    SurfaceRealm onFirstUse(true);
    // No script has touched the surface yet, so there is nothing made that could still answer. The
    // reads have to give undefined and not throw, while 'gpu' in navigator stays true: the
    // property is still there and only its value is gone.
    onFirstUse.binding->teardown("test");
    EXPECT_EQ(onFirstUse.run("[typeof GPUBuffer, typeof navigator.gpu, 'gpu' in navigator].join()"), "undefined,undefined,true");
}

} // namespace
} // namespace tovarin::webgpu::testing
