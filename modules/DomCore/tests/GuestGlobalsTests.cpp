// A game that replaces a global or a prototype method (URI coding, JSON, Object, Reflect, Promise,
// Array, String, Number) changes its own code only: every road of the runtime answers as in a clean
// realm under a throwing and a lying stand-in for each (tests/guest-globals/patches.js).

#include "GameLikeRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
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
          "JSON.stringify throwing", "Object.keys lying", "Reflect.apply throwing",
          "Promise.resolve throwing", "Promise.prototype.then throwing", "Array.prototype.push throwing",
          "Array.prototype.map lying", "Array.prototype.[Symbol(Symbol.iterator)] throwing",
          "String.prototype.slice lying", "String.prototype.[Symbol(Symbol.iterator)] throwing",
          "Number.prototype.toString lying"}) {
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
    const nlohmann::json answer = realm.json("guestRoadDifferences(guestDomRoads())");
    EXPECT_EQ(answer["roads"].get<int>(), realm.json("guestDomRoads().length").get<int>());
    expectNoDifferences(answer);
}

// What a display list shows, in order: each item's kind, bounds and text.
std::string displayListSummary(const DisplayList& list) {
    std::ostringstream out;
    for (const DisplayItem& item : list.items) {
        out << static_cast<int>(item.kind) << ' ' << item.bounds.x << ',' << item.bounds.y << ','
            << item.bounds.width << ',' << item.bounds.height << ' ' << item.text << '\n';
    }
    return out.str();
}

// The frames' paint under each stand-in: from the same page, the same changes (text, styles, a
// moved box, a transform, a field's value; then a colour alone; then rows put in and taken out of a
// long list, which the retained paint splices) paint the same items as in a clean realm.
TEST(GuestGlobals, PaintIgnoresReplacedGlobals) {
    GuestGlobalsRealm realm;
    const std::string reset = R"JS(
      document.body.innerHTML = '<div id="a" style="width:120px;border:2px solid red;border-radius:6px;overflow:hidden">' +
        '<p>one two three four five six</p><b style="display:inline-block;transform:rotate(10deg)">x</b></div>' +
        '<input id="i" value="field text"><ul>' + '<li>row</li>'.repeat(40) + '</ul>';
    )JS";
    const std::string steps[] = {
        R"JS(
          document.querySelector('p').textContent = 'seven eight nine ten eleven';
          document.getElementById('a').style.width = '90px';
          document.querySelector('b').style.transform = 'scale(1.5) rotate(20deg)';
          document.getElementById('i').value = 'other text';
        )JS",
        "document.querySelector('p').style.color = 'rgb(0, 128, 0)';",
        R"JS(
          const list = document.querySelector('ul');
          for (let i = 0; i < 3; i++) list.insertBefore(document.createElement('li'), list.children[1 + i * 2]).textContent = 'new ' + i;
          list.children[4].remove();
        )JS",
    };
    const auto run = [&] {
        std::string summary;
        for (const std::string& step : steps) {
            (void)realm.eval("{" + step + "}");
            summary += displayListSummary(realm.dom->buildDisplayList()) + "--\n";
        }
        return summary;
    };
    (void)realm.eval(reset);
    (void)realm.dom->buildDisplayList();
    const std::string clean = run();
    ASSERT_NE(clean.find("seven"), std::string::npos) << clean;
    ASSERT_NE(clean.find("new "), std::string::npos) << clean;
    const int patches = realm.json("guestPatches().length").get<int>();
    for (int i = 0; i < patches; ++i) {
        (void)realm.eval(reset);
        (void)realm.dom->buildDisplayList();
        (void)realm.eval("globalThis.patch = guestPatches()[" + std::to_string(i) + "]; patch.install();");
        std::string under;
        try {
            under = run();
        } catch (const std::exception& error) {
            under = std::string("threw: ") + error.what();
        }
        (void)realm.eval("patch.restore();");
        EXPECT_EQ(under, clean) << realm.eval("guestPatches()[" + std::to_string(i) + "].name");
    }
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
