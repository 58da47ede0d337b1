/*
 * Checks three readers of manifest data: dependency identities compared with a built-in JSON
 * authority, the touchControls declaration parsed into stick, buttons, anchors and accent, and the
 * lookup from keyboard code to key value. The refusal tests mostly start from a valid JSON value,
 * change one thing and compare the complete error text. Both validators return a result that holds
 * either success or that text, so a changed wording or a changed order of checks shows up here.
 */
#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/DependencyIdentities.h"
#include "tovarin/bundle_loader/TouchControls.h"

#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

// Parses the authority text anew on each call, so a test may alter its copy without affecting
// another.
nlohmann::json authority() {
    return nlohmann::json::parse(detail::CanonicalDependencyIdentitiesJson);
}

TEST(DependencyIdentities, AuthorityIsCompactSortedStrictJson) {
    EXPECT_EQ(detail::CanonicalDependencyIdentitiesJson.size(), 934u);
    // dump() without an indent writes no whitespace, and nlohmann::json keeps object keys sorted.
    // The round trip therefore gives back the same text only if the constant is already compact
    // and sorted.
    EXPECT_EQ(authority().dump(), detail::CanonicalDependencyIdentitiesJson);
}

TEST(DependencyIdentities, DeclaredGroupsMustEqualTheAuthority) {
    // Success becomes an empty string, so accepted and refused declarations can be compared in the
    // same way.
    const auto error = [](const nlohmann::json& declared) {
        auto result = validateCanonicalDependencyIdentities(declared.dump());
        return result ? std::string() : result.error();
    };
    const nlohmann::json jolt = authority()["jolt"];
    // A declaration may name no group, some groups or all of them; groups that are left out are
    // not an error.
    EXPECT_EQ(error(nlohmann::json::object()), "");
    EXPECT_EQ(error({{"jolt", jolt}}), "");
    EXPECT_EQ(error(authority()), "");
    // The comparison is on JSON values, not text: the same content indented by four spaces still
    // matches.
    EXPECT_EQ(validateCanonicalDependencyIdentities(authority().dump(4)).has_value(), true);
    // The value is a correct one, but it stands under a name the authority does not have, which
    // gives a different text from a wrong value.
    EXPECT_EQ(error({{"box2d", jolt}}), "Dependency identity reference is not canonical: box2d");
    // Three single edits, each made to a fresh copy of the valid group: a changed value, a missing
    // field and an extra field. Equality must be exact in both directions.
    auto changed = jolt;
    changed["version"] = "1.0.0";
    EXPECT_EQ(error({{"jolt", changed}}), "Dependency identity disagrees with its authority: jolt");
    changed = jolt;
    changed.erase("schema");
    EXPECT_EQ(error({{"jolt", changed}}), "Dependency identity disagrees with its authority: jolt");
    changed = jolt;
    changed["extra"] = 1;
    EXPECT_EQ(error({{"jolt", changed}}), "Dependency identity disagrees with its authority: jolt");
    auto recast = authority()["recast"];
    // Array order counts as well: the same two packages in swapped places are refused.
    std::swap(recast["packages"][0], recast["packages"][1]);
    EXPECT_EQ(error({{"recast", recast}}), "Dependency identity disagrees with its authority: recast");
    // These go in as raw text because a json object could not hold the repeated key: parsing into
    // one would keep a single "jolt" and hide the duplicate.
    for (const char* text : {"[]", "\"jolt\"", "null", "{\"jolt\":1,\"jolt\":1}"}) {
        auto result = validateCanonicalDependencyIdentities(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), "Dependency identities must be a strict JSON object");
    }
}

// Wraps the controls in a minimal manifest. The default contract of 12 is the lowest that allows
// anchors, so tests of other rules do not stumble over the version check.
nlohmann::json withControls(nlohmann::json controls, nlohmann::json minContract = 12) {
    nlohmann::json manifest{{"touchControls", std::move(controls)}};
    // Null means that the field is left out altogether, not that it is written as null.
    if (!minContract.is_null())
        manifest["minContract"] = std::move(minContract);
    return manifest;
}

TEST(TouchControls, ReadsPresetsButtonsAnchorsAndAccent) {
    // The values sit on the limits: anchors at 50 and 0, and a label of eight two-byte characters.
    // That label is 16 bytes long, so its acceptance shows that the limit of 8 counts characters
    // and not bytes.
    const auto parsed = parseTouchControls(
        withControls({{"stick", "wasd"},
                      {"buttons",
                       {{{"code", "Space"}, {"key", " "}, {"label", "Jump"}},
                        {{"code", "KeyA"},
                         {"key", "a"},
                         {"label", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}}},
                      {"stickAnchor", 50},
                      {"buttonsAnchor", 0},
                      {"accent", "#ffffff"}}));
    ASSERT_TRUE(parsed) << parsed.error();
    // The stick entries are ordered up, down, left, right, which for "wasd" gives W, S, A, D and
    // not the order of the letters in the name.
    const std::string codes[] = {"KeyW", "KeyS", "KeyA", "KeyD"};
    const std::string keys[] = {"w", "s", "a", "d"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(parsed->stick[i].code, codes[i]);
        EXPECT_EQ(parsed->stick[i].key, keys[i]);
        EXPECT_EQ(parsed->stick[i].label, "");
    }
    EXPECT_EQ(parsed->buttons.size(), 2u);
    // The accent comes back as written; lower-case hex digits are not raised.
    EXPECT_EQ(parsed->accent, "#ffffff");
    EXPECT_EQ(parsed->stickAnchor, 50.0);
    // Without anchors a contract of 11 is enough, and an empty button list is valid. The accent
    // left out here falls back to white.
    const auto defaults =
        parseTouchControls(withControls({{"stick", "arrows"}, {"buttons", nlohmann::json::array()}}, 11));
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->accent, "#FFFFFF");
    EXPECT_EQ(defaults->stick[0].code, "ArrowUp");
}

TEST(TouchControls, RefusesEachRuleWithItsText) {
    const nlohmann::json button = {{"code", "Space"}, {"key", " "}, {"label", "Go"}};
    const nlohmann::json base = {{"stick", "wasd"}, {"buttons", {button}}};
    // Copies the valid base and sets one field, replacing it or adding it, so the base stays
    // intact for the next row.
    const auto with = [&](const std::string& key, nlohmann::json value) {
        auto controls = base;
        controls[key] = std::move(value);
        return controls;
    };
    struct Case {
        nlohmann::json manifest;
        std::string text;
    };
    // Some rows look alike but differ in what they prove. The contract 11.0 is refused although it
    // equals 11, so the number must be an integer. Five stick entries and four with a wrong name
    // give different texts. Five equal buttons are also duplicates, yet the count is reported, so
    // it is checked first. "FFFFFF0" has the seven characters of a valid accent but no "#". By the
    // WCAG formula #444444 against #262626 comes to about 1.55:1, under the required 3:1.
    const Case cases[] = {
        {withControls(base, 10), "requires explicit minContract >= 11"},
        {withControls(base, 11.0), "requires explicit minContract >= 11"},
        {withControls(base, nullptr), "requires explicit minContract >= 11"},
        {nlohmann::json{{"minContract", 12}}, "missing declaration"},
        {withControls({{"stick", "wasd"}}), "expected stick and buttons"},
        {withControls(with("Stick", "wasd")), "unknown field Stick"},
        {withControls(with("stick", "WASD")), "stick must be wasd, arrows, or up/down/left/right codes"},
        {withControls(
             with("stick",
                  {{"up", "KeyW"}, {"down", "KeyS"}, {"left", "KeyA"}, {"right", "KeyD"}, {"fire", "KeyF"}})),
         "stick must be wasd, arrows, or up/down/left/right codes"},
        {withControls(with("stick", {{"up", "KeyW"}, {"down", "KeyS"}, {"left", "KeyA"}, {"fire", "KeyD"}})),
         "stick requires four keyboard codes"},
        {withControls(with("stick", {{"up", "KeyW"}, {"down", "KeyW"}, {"left", "KeyA"}, {"right", "KeyD"}})),
         "unsupported or duplicate stick code KeyW"},
        {withControls(with("stick", {{"up", "Tab"}, {"down", "KeyS"}, {"left", "KeyA"}, {"right", "KeyD"}})),
         "unsupported or duplicate stick code Tab"},
        {withControls(with("stickAnchor", 10), 11), "anchors require minContract >= 12"},
        {withControls(with("stickAnchor", 50.5)), "anchors must be percentages between 0 and 50"},
        {withControls(with("buttonsAnchor", -1)), "anchors must be percentages between 0 and 50"},
        {withControls(with("stickAnchor", "10")), "anchors must be percentages between 0 and 50"},
        {withControls(with("buttons", nlohmann::json::array({button, button, button, button, button}))),
         "buttons must be an array of at most 4 items"},
        {withControls(with("buttons", {{{"code", "Space"}, {"key", "Space"}, {"label", "Go"}}})),
         "unsupported, inconsistent or duplicate button code/key"},
        {withControls(with("buttons", {button, button})),
         "unsupported, inconsistent or duplicate button code/key"},
        {withControls(with("buttons", {{{"code", "Space"}, {"key", " "}, {"label", "Go"}, {"x", 1}}})),
         "each button requires code, key, label"},
        {withControls(with("buttons", {{{"code", "Space"}, {"key", " "}, {"label", "ninechars"}}})),
         "label must contain 1\u20138 visible characters"},
        {withControls(with("buttons", {{{"code", "Space"}, {"key", " "}, {"label", "a\tb"}}})),
         "label must contain 1\u20138 visible characters"},
        {withControls(with("buttons", {{{"code", "Space"}, {"key", " "}, {"label", ""}}})),
         "label must contain 1\u20138 visible characters"},
        {withControls(with("accent", "#FFF")), "accent must be #RRGGBB"},
        {withControls(with("accent", "FFFFFF0")), "accent must be #RRGGBB"},
        {withControls(with("accent", "#GG0000")), "accent must be #RRGGBB"},
        {withControls(with("accent", "#444444")), "accent requires contrast >= 3:1 against #262626"},
    };
    for (const auto& [manifest, text] : cases) {
        const auto parsed = parseTouchControls(manifest);
        ASSERT_FALSE(parsed) << manifest.dump();
        // The shared prefix is added here, so the table holds just the part that differs.
        EXPECT_EQ(parsed.error(), "touchControls: " + text) << manifest.dump();
    }
    // A button may share its code with the stick.
    EXPECT_TRUE(parseTouchControls(
        withControls(with("buttons", {{{"code", "KeyA"}, {"key", "a"}, {"label", "A"}}}))));
}

TEST(KeyTable, HasTheSupportedCodesOnly) {
    EXPECT_EQ(detail::keyFor("KeyZ"), "z");
    // Different codes may share a key value: a numpad digit yields the plain digit, and letter
    // codes yield the lower-case letter.
    EXPECT_EQ(detail::keyFor("Numpad7"), "7");
    EXPECT_EQ(detail::keyFor("F12"), "F12");
    EXPECT_EQ(detail::keyFor("NumpadDivide"), "/");
    EXPECT_EQ(detail::keyFor("ContextMenu"), "ContextMenu");
    // An unsupported code yields an empty string instead of an error. The lookup is
    // case-sensitive, so "keya" misses although "KeyA" is known, and "Tab" is absent here just as
    // it is refused as a stick code above.
    for (const char* missing : {"Tab", "ShiftLeft", "Comma", "NumpadEnter", "keya", "F13"})
        EXPECT_EQ(detail::keyFor(missing), "") << missing;
}

} // namespace
} // namespace tovarin::bundle_loader
