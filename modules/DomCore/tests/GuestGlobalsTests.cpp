// A game that replaces a global or a prototype method (URI coding, JSON, Object, Reflect, Promise,
// Array, String, Number) changes its own code only: every road of the runtime answers as in a clean
// realm under a throwing and a lying stand-in for each (tests/guest-globals/patches.js).

#include "GameLikeRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tovarin::dom_core {
namespace {

const std::string kGuestGlobalsDir = TOVARIN_DOM_TEXT_CASES_DIR "/../guest-globals";

struct GuestGlobalsRealm : test::GameLikeRealm {
    explicit GuestGlobalsRealm(std::string documentUrl = "")
        : GameLikeRealm("guest-globals", "[]", std::move(documentUrl)) {
        (void)realm->evaluate(test::gameRealmFile(kGuestGlobalsDir + "/patches.js"), "patches.js");
        (void)realm->evaluate(test::gameRealmFile(kGuestGlobalsDir + "/dom-roads.js"), "dom-roads.js");
    }
};

// The stand-ins are made from what the holders hold: a few that must be among them.
void expectStandInsCoverTheHolders(test::GameLikeRealm& realm) {
    const nlohmann::json names = realm.json("guestPatches().map((p) => p.name)");
    for (const char* name :
         {"globalThis.decodeURIComponent throwing", "globalThis.encodeURIComponent lying", "JSON.parse lying",
          "JSON.stringify throwing", "Object.keys lying", "Reflect.apply throwing", "Promise.resolve throwing",
          "Promise.prototype.then throwing", "Array.prototype.push throwing", "Array.prototype.map lying",
          "Array.prototype.[Symbol(Symbol.iterator)] throwing", "String.prototype.slice lying",
          "String.prototype.[Symbol(Symbol.iterator)] throwing", "Number.prototype.toString lying"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

void expectNoDifferences(const nlohmann::json& answer) {
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    for (const nlohmann::json& difference : answer["differences"]) {
        ADD_FAILURE() << difference[0].get<std::string>() << " | " << difference[1].get<std::string>()
                      << ": clean " << difference[2].get<std::string>() << ", under it "
                      << difference[3].get<std::string>();
    }
}

TEST(GuestGlobals, DomTextAndUrlRoadsIgnoreReplacedGlobals) {
    GuestGlobalsRealm realm;
    ASSERT_EQ(realm.eval("connected"), "true");
    expectStandInsCoverTheHolders(realm);
    if (std::getenv("GUEST_DEBUG_STACKS") != nullptr)
        (void)realm.eval("globalThis.guestDebugStacks = true");
    const nlohmann::json answer = realm.json("guestRoadDifferences(guestDomRoads())");
    EXPECT_EQ(answer["roads"].get<int>(), realm.json("guestDomRoads().length").get<int>());
    expectNoDifferences(answer);
}

// The document URL's fragment is percent-decoded to find the :target element: under each stand-in
// the same element is found as in a clean realm (one realm each, since a document resolves it once).
TEST(GuestGlobals, TheFragmentTargetIgnoresReplacedGlobals) {
    const std::string url = "https://game.test/index.html#caf%C3%A9";
    const std::string build = "document.body.innerHTML = '<p id=\"caf\\u00e9\"></p><b id=\"x\"></b>';";
    const std::string target = "String(document.querySelector(':target')?.localName)";
    std::string clean;
    {
        GuestGlobalsRealm realm(url);
        (void)realm.eval(build);
        (void)realm.dom->callHook("resolveInitialFragment", {});
        clean = realm.eval(target);
    }
    ASSERT_EQ(clean, "p");
    GuestGlobalsRealm names;
    const nlohmann::json patches = names.json("guestPatches().map((p) => p.name)");
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const std::string name = patches[i].get<std::string>();
        // What the fragment road can reach: URI decoding and the string methods.
        if (name.rfind("globalThis.", 0) != 0 && name.rfind("String.prototype.", 0) != 0)
            continue;
        GuestGlobalsRealm realm(url);
        (void)realm.eval(build);
        (void)realm.eval("globalThis.patch = guestPatches()[" + std::to_string(i) + "]; patch.install();");
        (void)realm.dom->callHook("resolveInitialFragment", {});
        (void)realm.eval("patch.restore();");
        EXPECT_EQ(realm.eval(target), clean) << name;
    }
}

} // namespace
} // namespace tovarin::dom_core
