// The installed script surface: Chromium's recorded prototypes, the registration counts, the
// overload resolutions, the batched calls against the wire's operation codes, the slot order, and
// every WebGL 2 slot reached from script.

#include "BindingTestSupport.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace tovarin::webgl::generated::test {
namespace {

using nlohmann::json;

json readJson(const char* path) {
    std::ifstream in(path);
    // A path that cannot be opened is named in the failure before the parse of the empty stream
    // throws.
    EXPECT_TRUE(in.good()) << path;
    return json::parse(in);
}

// The members of every registered prototype, collected as the recording page does in Chromium.
constexpr const char* kCollect = R"JS(
(() => {
  const result = {};
  for (const [name, proto] of Object.entries(globalThis.prototypesUnderTest)) {
    const object = globalThis[name];
    const parent = Object.getPrototypeOf(proto);
    result[name] = {global: typeof object === 'function', length: typeof object === 'function' ? object.length : null,
                    parent: parent === Object.prototype ? '' : parent[Symbol.toStringTag],
                    toStringTag: proto[Symbol.toStringTag], members: members(proto)};
  }
  return JSON.stringify(result);
})()
)JS";

class Surface : public BindingTest {
protected:
    json collect() {
        // Extension prototypes have no global of their own, so the binding's prototypes are handed
        // to the script as one object, keyed by interface name. kCollect walks that object.
        const js_runtime::ValueHandle all = realm->createObject();
        for (const auto& [name, proto] : binding->state().prototypes()) {
            realm->setProperty(all, name, js_runtime::NativeValue(proto));
        }
        realm->setGlobal("prototypesUnderTest", js_runtime::NativeValue(all));
        // kCollect calls members(), which comes from this file, so its text has to precede
        // kCollect in the same script. A missing file would read as an empty string, hence the
        // check.
        std::ifstream shared(TOVARIN_WEBGL_CHROMIUM_MEMBERS);
        const std::string members((std::istreambuf_iterator<char>(shared)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(members.empty());
        return json::parse(run(members + kCollect));
    }
};

// What differs from Chromium 156 on purpose, member by member.
bool excluded(const std::string& interface, const std::string& member) {
    // The WebXR compatibility call is registered by neither context interface.
    if (member == "makeXRCompatible") {
        return true;
    }
    // Chromium adds RGB8 to the WebGL 1 interface; the pinned WebGL 1 description has none.
    if (interface == "WebGLRenderingContext" && member == "RGB8") {
        // Tied to the one interface: RGB8 is still compared on WebGL2RenderingContext.
        return true;
    }
    // Every object interface registers a label placeholder; Chromium 156 has no label.
    return member == "label";
}

TEST_F(Surface, PrototypesMatchChromiumsRecordedSurfaceBesideTheNamedExclusions) {
    const json chromium = readJson(TOVARIN_WEBGL_CHROMIUM_SURFACE);
    const json ours = collect();
    ASSERT_EQ(ours.size(), 33u);
    std::size_t compared = 0;
    for (const auto& [name, mine] : ours.items()) {
        // The recording decides what counts as an extension. Interfaces have their members one
        // level deeper, under members.
        const bool extension = chromium["extensions"].contains(name);
        const json& theirs = extension ? chromium["extensions"][name] : chromium["interfaces"][name]["members"];
        // A null entry is an extension that the recording browser did not offer. It is skipped,
        // but the same gap for an interface fails.
        if (theirs.is_null()) {
            // Chromium offers this extension only on GPUs its software renderer is not.
            EXPECT_TRUE(extension) << name;
            continue;
        }
        ++compared;
        // The keys of both sides are joined, so a member that one side lacks is compared too. It
        // shows up as null on that side and differs from the other.
        std::set<std::string> keys;
        for (const auto& [key, value] : mine["members"].items()) {
            keys.insert(key);
        }
        for (const auto& [key, value] : theirs.items()) {
            keys.insert(key);
        }
        for (const std::string& key : keys) {
            if (excluded(name, key)) {
                continue;
            }
            const json a = mine["members"].contains(key) ? mine["members"][key] : json();
            const json b = theirs.contains(key) ? theirs[key] : json();
            EXPECT_EQ(a, b) << name << "." << key;
        }
        EXPECT_EQ(mine["toStringTag"], name);
        if (!extension) {
            const json& interface = chromium["interfaces"][name];
            EXPECT_TRUE(mine["global"].get<bool>()) << name;
            EXPECT_EQ(mine["toStringTag"], interface["toStringTag"]) << name;
            EXPECT_EQ(mine["parent"], interface["parent"]) << name;
            // WebGLContextEvent refuses construction here: its interface object takes no arguments.
            if (name != "WebGLContextEvent") {
                EXPECT_EQ(mine["length"], interface["length"]) << name;
            }
        } else {
            EXPECT_FALSE(mine["global"].get<bool>()) << name;
        }
    }
    // 33 prototypes less the 3 skipped ones. The fixed count keeps a recording with more empty
    // entries from passing unnoticed.
    EXPECT_EQ(compared, 30u);
}

TEST_F(Surface, RegistersThirtyThreeInterfacesAndTheirMembers) {
    const json ours = collect();
    std::size_t operations = 0, attributes = 0, constants = 0, globals = 0;
    for (const auto& [name, mine] : ours.items()) {
        globals += mine["global"].get<bool>() ? 1 : 0;
        for (const auto& [key, member] : mine["members"].items()) {
            operations += member.contains("method") ? 1 : 0;
            attributes += member.contains("accessor") ? 1 : 0;
            constants += member.contains("constant") ? 1 : 0;
        }
    }
    EXPECT_EQ(ours.size(), 33u);
    EXPECT_EQ(operations, 370u);
    EXPECT_EQ(attributes, 31u);
    EXPECT_EQ(constants, 931u);
    // 18 of the 33 have a global interface object; the other 15 are extension interfaces.
    EXPECT_EQ(globals, 18u);
    // Methods, accessors and constants in turn: 225 + 6 + 559 is 790 for WebGL 2, and 137 + 6 +
    // 297 is 440 for WebGL 1.
    EXPECT_EQ(ours["WebGL2RenderingContext"]["members"].size(), 225u + 6u + 559u);
    EXPECT_EQ(ours["WebGLRenderingContext"]["members"].size(), 137u + 6u + 297u);
    // One constant is negative and the other is above the signed 32-bit range, so a single 32-bit
    // integer type could not carry both.
    EXPECT_EQ(run("[gl.TIMEOUT_IGNORED, gl.INVALID_INDEX, typeof WEBGL_lose_context]"), "-1,4294967295,undefined");
}

// The resolutions of the overloaded members, one row per argument count and test, as the
// binding's resolution table gives them.
struct OverloadRow {
    const char* member;
    // Exact unless orMore is set, which lets the row match this count and higher ones.
    int count;
    bool orMore;
    const char* test; // none, view, source, numeric
    // The suffix is the overload's number and does not follow the order of the rows.
    const char* slot;
};
// With nine arguments texImage2D depends on the kind of one of them: a view gives texImage2D_0, a
// source texImage2D_3 and a number texImage2D_2. With ten or more the count is enough and the row
// has no test. Rows may share a slot: compressedTexImage2D_1 serves seven arguments, eight with a
// view, and nine or more.
constexpr OverloadRow kResolutions[] = {
    {"bufferData", 3, false, "view", "bufferData_1"},
    {"bufferData", 3, false, "numeric", "bufferData_0"},
    {"bufferData", 4, true, "none", "bufferData_2"},
    {"bufferSubData", 3, false, "none", "bufferSubData_0"},
    {"bufferSubData", 4, true, "none", "bufferSubData_1"},
    {"texImage2D", 6, false, "none", "texImage2D_1"},
    {"texImage2D", 9, false, "view", "texImage2D_0"},
    {"texImage2D", 9, false, "source", "texImage2D_3"},
    {"texImage2D", 9, false, "numeric", "texImage2D_2"},
    {"texImage2D", 10, true, "none", "texImage2D_4"},
    {"texSubImage2D", 7, false, "none", "texSubImage2D_1"},
    {"texSubImage2D", 9, false, "view", "texSubImage2D_0"},
    {"texSubImage2D", 9, false, "source", "texSubImage2D_3"},
    {"texSubImage2D", 9, false, "numeric", "texSubImage2D_2"},
    {"texSubImage2D", 10, true, "none", "texSubImage2D_4"},
    {"texImage3D", 10, false, "view", "texImage3D_2"},
    {"texImage3D", 10, false, "source", "texImage3D_1"},
    {"texImage3D", 10, false, "numeric", "texImage3D_0"},
    {"texImage3D", 11, true, "none", "texImage3D_3"},
    {"texSubImage3D", 11, false, "view", "texSubImage3D_2"},
    {"texSubImage3D", 11, false, "source", "texSubImage3D_1"},
    {"texSubImage3D", 11, false, "numeric", "texSubImage3D_0"},
    {"texSubImage3D", 12, true, "none", "texSubImage3D_2"},
    {"readPixels", 7, false, "view", "readPixels_0"},
    {"readPixels", 7, false, "numeric", "readPixels_1"},
    {"readPixels", 8, true, "none", "readPixels_2"},
    {"compressedTexImage2D", 7, false, "none", "compressedTexImage2D_1"},
    {"compressedTexImage2D", 8, false, "view", "compressedTexImage2D_1"},
    {"compressedTexImage2D", 8, false, "numeric", "compressedTexImage2D_0"},
    {"compressedTexImage2D", 9, true, "none", "compressedTexImage2D_1"},
    {"compressedTexImage3D", 8, false, "none", "compressedTexImage3D_1"},
    {"compressedTexImage3D", 9, false, "view", "compressedTexImage3D_1"},
    {"compressedTexImage3D", 9, false, "numeric", "compressedTexImage3D_0"},
    {"compressedTexImage3D", 10, true, "none", "compressedTexImage3D_1"},
    {"compressedTexSubImage2D", 8, false, "none", "compressedTexSubImage2D_1"},
    {"compressedTexSubImage2D", 9, false, "view", "compressedTexSubImage2D_1"},
    {"compressedTexSubImage2D", 9, false, "numeric", "compressedTexSubImage2D_0"},
    {"compressedTexSubImage2D", 10, true, "none", "compressedTexSubImage2D_1"},
    {"compressedTexSubImage3D", 10, false, "none", "compressedTexSubImage3D_1"},
    {"compressedTexSubImage3D", 11, false, "view", "compressedTexSubImage3D_1"},
    {"compressedTexSubImage3D", 11, false, "numeric", "compressedTexSubImage3D_0"},
    {"compressedTexSubImage3D", 12, true, "none", "compressedTexSubImage3D_1"},
};

TEST(GeneratedSurface, OverloadTablesEqualTheResolutionTable) {
    const json surface = readJson(TOVARIN_WEBGL_SURFACE);
    std::set<std::string> rows, expected;
    for (const auto& [member, table] : surface["overloads"].items()) {
        for (const json& row : table) {
            // A row becomes one line such as "texImage2D 10+ none texImage2D_4". Sets make the
            // order of rows irrelevant, and a mismatch prints readable text.
            rows.insert(member + " " + std::to_string(row["count"].get<int>()) + (row["orMore"].get<bool>() ? "+" : "") + " " +
                        row["test"].get<std::string>() + " " + row["slot"].get<std::string>());
        }
    }
    for (const OverloadRow& row : kResolutions) {
        expected.insert(std::string(row.member) + " " + std::to_string(row.count) + (row.orMore ? "+" : "") + " " + row.test +
                        " " + row.slot);
    }
    EXPECT_EQ(rows, expected);
    // A member with an empty table adds no line above, so the members are counted as well.
    EXPECT_EQ(surface["overloads"].size(), 11u);
}

TEST(GeneratedSurface, BatchedCallsAreTheWireOperationCodesInOrder) {
    const json surface = readJson(TOVARIN_WEBGL_SURFACE);
    std::ifstream codes(TOVARIN_WEBGL_WIRE_CODES);
    std::vector<std::string> wire;
    int code = 0;
    std::string name;
    // Reads pairs of a number and a name until the end or the first pair that does not parse; the
    // count of 105 below catches an early stop.
    while (codes >> code >> name) {
        // Codes start at 1 and have no gaps: the first name is read while wire is empty, so its
        // code must be 1.
        EXPECT_EQ(code, static_cast<int>(wire.size()) + 1);
        wire.push_back(name);
    }
    EXPECT_EQ(wire.size(), 105u);
    // Position i in the batched list must be code i + 1, so a name inserted in the middle shifts
    // the codes after it.
    EXPECT_EQ(surface["batched"].get<std::vector<std::string>>(), wire);
}

TEST(GeneratedSurface, SlotsKeepTheirPlacesInTheDispatchOrder) {
    const std::vector<std::string> slots(std::begin(kDispatchSlotNames), std::end(kDispatchSlotNames));
    // ASSERT, because the fixed indexes and iterators below need all 255 entries.
    ASSERT_EQ(slots.size(), 255u);
    EXPECT_EQ(slots[112], "getParameter");
    EXPECT_EQ(slots[137], "isContextLost");
    // The last eight, 247 to 254, are extension methods. They follow the WebGL 2 slots instead of
    // being sorted among them.
    EXPECT_EQ(std::vector<std::string>(slots.begin() + 247, slots.end()),
              (std::vector<std::string>{"clipControlEXT", "getSupportedProfiles", "loseContext", "restoreContext",
                                        "multiDrawArraysInstancedWEBGL", "multiDrawArraysWEBGL",
                                        "multiDrawElementsInstancedWEBGL", "multiDrawElementsWEBGL"}));
    // Byte order: upper case before lower case, the overload number part of the name.
    for (std::size_t i = 1; i < 247; ++i) {
        // The strict comparison also rules out duplicates.
        EXPECT_LT(slots[i - 1], slots[i]);
    }
    const auto before = [&](const char* a, const char* b) {
        return std::find(slots.begin(), slots.end(), a) < std::find(slots.begin(), slots.end(), b);
    };
    // In byte order R sorts before i, so drawRangeElements comes first, where an order that
    // ignores case would put drawingBufferStorage first. uniform1f is a prefix of uniform1fv, and
    // the shorter name leads.
    EXPECT_TRUE(before("drawRangeElements", "drawingBufferStorage"));
    EXPECT_TRUE(before("getActiveUniformBlockParameter", "getActiveUniforms"));
    EXPECT_TRUE(before("uniform1f", "uniform1fv"));
}

// Calls every WebGL 2 slot through its script member with arguments of the slot's kinds.
constexpr const char* kEverySlot = R"JS(
(() => {
  const creators = {WebGLBuffer: 'createBuffer', WebGLFramebuffer: 'createFramebuffer', WebGLProgram: 'createProgram',
    WebGLQuery: 'createQuery', WebGLRenderbuffer: 'createRenderbuffer', WebGLSampler: 'createSampler',
    WebGLShader: 'createShader', WebGLTexture: 'createTexture', WebGLTransformFeedback: 'createTransformFeedback',
    WebGLVertexArrayObject: 'createVertexArray'};
  const objects = {};
  for (const [name, create] of Object.entries(creators)) objects[name] = gl[create](1);
  const location = gl.getUniformLocation(objects.WebGLProgram, 'u');
  const sync = gl.fenceSync(1, 0);
  const make = (kind) => {
    if (kind.startsWith('object:')) return objects[kind.slice(7)];
    switch (kind) {
      case 'f32': return 1.5;
      case 'bool8': return true;
      case 'string': return 'a';
      case 'location': return location;
      case 'sync': return sync;
      case 'enumList': return [1];
      case 'stringList': return ['a'];
      case 'list': return [1, 2, 3, 4];
      case 'view': return new Uint8Array(16);
      case 'source': return new ImageBitmap();
      default: return 1;
    }
  };
  const missed = [];
  for (const slot of JSON.parse(slotsUnderTest)) {
    const member = slot.name.replace(/_[0-9]$/, '');
    gl[member](...slot.args.map(make));
    if (!lastCall().startsWith(slot.name + '(')) missed.push(slot.name + ' -> ' + lastCall());
  }
  return missed.join('; ');
})()
)JS";

TEST_F(Surface, EveryWebGl2SlotIsReachedThroughItsScriptMember) {
    const json surface = readJson(TOVARIN_WEBGL_SURFACE);
    json slots = json::array();
    // Leaves out the eight extension slots, which the script could not reach as members of gl.
    for (std::size_t i = 0; i < 247; ++i) {
        slots.push_back(surface["slots"][i]);
    }
    // The default answer of -1 would make the location null in the script; 0 gives a real location
    // object.
    dispatch->numbers["getUniformLocation"] = 0;
    realm->setGlobal("slotsUnderTest", js_runtime::NativeValue(slots.dump()));
    // The script checks the log after each call. The name it looks for includes the overload
    // suffix and the opening bracket, so uniform1fv does not pass for uniform1f and a wrong
    // overload counts as missed.
    realm->setGlobal("lastCall", js_runtime::NativeValue(realm->createFunction(
                                     "lastCall", 0, [this](const js_runtime::CallFrame&) { return js_runtime::NativeValue(dispatch->last()); })));
    // The script makes one object of each kind, builds the arguments from the slot's kinds and
    // strips a suffix such as _3 to find the member. The result lists the slots that were missed,
    // so empty text is success.
    EXPECT_EQ(run(kEverySlot), "");
    std::set<std::string> reached;
    for (const std::string& call : dispatch->calls) {
        // The create and location calls of the script's setup are logged too, but they carry slot
        // names themselves and add nothing to the set. An injected error would add a name and
        // break the count.
        reached.insert(call.substr(0, call.find('(')));
    }
    EXPECT_EQ(reached.size(), 247u);
}

} // namespace
} // namespace tovarin::webgl::generated::test
