/*
 * Validates the touchControls part of a bundle manifest and yields either a filled TouchControls
 * or the text of the first rule broken. The contract version is checked first, then the
 * declaration's shape, the stick, the anchors, the buttons and the accent colour. Stick and
 * buttons resolve their keyboard codes through one shared table, so a code missing there is
 * refused in both places.
 */
#include "tovarin/bundle_loader/TouchControls.h"

#include <cmath>
#include <map>
#include <set>
#include <string_view>

namespace tovarin::bundle_loader {
namespace detail {
namespace {

// Maps keyboard codes to the key values they produce, built once on first use. Letters give the
// unshifted value, so "KeyA" yields "a", and "Digit7" and "Numpad7" both yield "7". Leaving a code
// out, as with "Tab" or "ShiftLeft", is what makes it unsupported.
const std::map<std::string, std::string, std::less<>>& keyTable() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> keys;
        for (char c = 'A'; c <= 'Z'; ++c)
            keys["Key" + std::string(1, c)] = std::string(1, static_cast<char>(c - 'A' + 'a'));
        for (char c = '0'; c <= '9'; ++c) {
            keys["Digit" + std::string(1, c)] = std::string(1, c);
            keys["Numpad" + std::string(1, c)] = std::string(1, c);
        }
        for (int f = 1; f <= 12; ++f)
            keys["F" + std::to_string(f)] = "F" + std::to_string(f);
        keys["Space"] = " ";
        keys["NumpadClear"] = "Clear";
        keys["NumpadMultiply"] = "*";
        keys["NumpadAdd"] = "+";
        keys["NumpadComma"] = ",";
        keys["NumpadSubtract"] = "-";
        keys["NumpadDecimal"] = ".";
        keys["NumpadDivide"] = "/";
        for (const char* same :
             {"Backspace", "Enter", "Pause", "Escape", "PageUp", "PageDown", "End", "Home", "ArrowLeft",
              "ArrowUp", "ArrowRight", "ArrowDown", "PrintScreen", "Insert", "Delete", "ContextMenu"}) {
            keys[same] = same;
        }
        return keys;
    }();
    return table;
}

} // namespace

// An empty result means an unsupported code; no entry of the table has an empty value, so the two
// can't be confused.
std::string keyFor(const std::string& code) {
    const auto& table = keyTable();
    const auto found = table.find(code);
    return found == table.end() ? std::string() : found->second;
}

} // namespace detail

namespace {

os::Unexpected<std::string> refuse(std::string text) {
    return os::Unexpected(std::move(text));
}

// Reads minContract from the manifest. A missing field, a string or a float such as 11.0 counts as
// not met. A true result also proves that the manifest is an object, which parseTouchControls
// needs before it calls find.
bool isUnsignedAtLeast(const nlohmann::json& manifest, std::uint64_t n) {
    if (!manifest.is_object())
        return false;
    const auto found = manifest.find("minContract");
    if (found == manifest.end())
        return false;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>() >= n;
    // is_number_integer also holds for unsigned values, hence the unsigned test above it. The sign
    // is checked before the cast because -1 would become the largest uint64 and satisfy any
    // minimum.
    if (found->is_number_integer())
        return found->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(found->get<std::int64_t>()) >= n;
    return false;
}

// Converts an sRGB channel from 0 to 255 into linear light. Values up to 10 take the straight
// segment (10 / 255 is about 0.039), and 11 and above take the power curve.
double linearise(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Counts UTF-8 code points by skipping continuation bytes, whose top bits are 10. "é" is two bytes
// and counts as one; an emoji joined from several code points counts as several.
std::size_t codePoints(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace

os::Expected<std::array<TouchKey, 4>, std::string> parseKeyboardStick(const nlohmann::json& value) {
    nlohmann::json stick = value;
    if (value.is_string() && value.get<std::string>() == "wasd") {
        // The library reads a list of pairs that each start with a string as an object, so a
        // preset goes through the same checks as a custom stick.
        stick = {{"up", "KeyW"}, {"down", "KeyS"}, {"left", "KeyA"}, {"right", "KeyD"}};
    } else if (value.is_string() && value.get<std::string>() == "arrows") {
        stick = {{"up", "ArrowUp"}, {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"}};
    }
    // With exactly four members, and each of the four directions found below, no other name can be
    // present.
    if (!stick.is_object() || stick.size() != 4)
        return refuse("stick must be wasd, arrows, or up/down/left/right codes");
    std::array<TouchKey, 4> keys;
    std::set<std::string> used;
    std::size_t index = 0;
    for (const char* direction : {"up", "down", "left", "right"}) {
        const auto found = stick.find(direction);
        if (found == stick.end() || !found->is_string())
            return refuse("stick requires four keyboard codes");
        const std::string code = found->get<std::string>();
        const std::string key = detail::keyFor(code);
        // Uniqueness is by code and not by key, so "Digit1" and "Numpad1" may be used together
        // although both give "1".
        if (key.empty() || !used.insert(code).second)
            return refuse("unsupported or duplicate stick code " + code);
        // The loop order fixes the layout of the result: up, down, left, right. Stick keys have an
        // empty label.
        keys[index++] = TouchKey{code, key, {}};
    }
    return keys;
}

os::Expected<TouchControls, std::string> parseTouchControls(const nlohmann::json& manifest) {
    const std::string prefix = "touchControls: ";
    if (!isUnsignedAtLeast(manifest, 11))
        return refuse(prefix + "requires explicit minContract >= 11");
    const auto declaration = manifest.find("touchControls");
    if (declaration == manifest.end())
        return refuse(prefix + "missing declaration");
    if (!declaration->is_object() || !declaration->contains("stick") || !declaration->contains("buttons")) {
        return refuse(prefix + "expected stick and buttons");
    }
    static const std::set<std::string_view> known = {"stick", "buttons", "accent", "stickAnchor",
                                                     "buttonsAnchor"};
    for (const auto& [name, unused] : declaration->items()) {
        if (!known.contains(name))
            return refuse(prefix + "unknown field " + name);
    }

    TouchControls controls;
    auto stick = parseKeyboardStick(declaration->at("stick"));
    if (!stick)
        return refuse(prefix + stick.error());
    controls.stick = std::move(*stick);

    for (const char* anchorName : {"stickAnchor", "buttonsAnchor"}) {
        const auto anchor = declaration->find(anchorName);
        if (anchor == declaration->end())
            continue;
        // The higher contract is asked for only when an anchor is present, so a manifest at 11
        // without anchors still passes. An absent anchor keeps the default in TouchControls.
        if (!isUnsignedAtLeast(manifest, 12))
            return refuse(prefix + "anchors require minContract >= 12");
        if (!anchor->is_number())
            return refuse(prefix + "anchors must be percentages between 0 and 50");
        const double percent = anchor->get<double>();
        if (!std::isfinite(percent) || percent < 0 || percent > 50) {
            return refuse(prefix + "anchors must be percentages between 0 and 50");
        }
        (std::string_view(anchorName) == "stickAnchor" ? controls.stickAnchor : controls.buttonsAnchor) =
            percent;
    }

    const auto& buttons = declaration->at("buttons");
    // An empty array is accepted and leaves the controls with a stick alone.
    if (!buttons.is_array() || buttons.size() > 4)
        return refuse(prefix + "buttons must be an array of at most 4 items");
    std::set<std::string> usedCodes;
    for (const auto& button : buttons) {
        // Size 3 together with the three required names rules out extra fields.
        if (!button.is_object() || button.size() != 3 || !button.contains("code") ||
            !button.contains("key") || !button.contains("label") || !button["code"].is_string() ||
            !button["key"].is_string() || !button["label"].is_string()) {
            return refuse(prefix + "each button requires code, key, label");
        }
        const std::string code = button["code"].get<std::string>();
        const std::string key = button["key"].get<std::string>();
        const std::string label = button["label"].get<std::string>();
        const std::string expected = detail::keyFor(code);
        // The manifest must state the key that the table gives for the code: "KeyA" with "a"
        // passes, "KeyA" with "A" does not.
        if (expected.empty() || expected != key || !usedCodes.insert(code).second) {
            return refuse(prefix + "unsupported, inconsistent or duplicate button code/key");
        }
        const std::size_t length = codePoints(label);
        bool visible = length >= 1 && length <= 8;
        for (const char c : label) {
            // char may be signed, and the bytes of non-ASCII text would then be negative and look
            // like control characters. As unsigned bytes they are 0x80 or more and pass.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F)
                visible = false;
        }
        if (!visible)
            return refuse(prefix + "label must contain 1\u20138 visible characters");
        controls.buttons.push_back(TouchKey{code, key, label});
    }

    if (const auto accent = declaration->find("accent"); accent != declaration->end()) {
        bool valid = accent->is_string();
        if (valid) {
            const std::string text = accent->get<std::string>();
            valid = text.size() == 7 && text[0] == '#';
            for (std::size_t i = 1; valid && i < 7; ++i)
                valid = hexValue(text[i]) >= 0;
            if (valid)
                controls.accent = text;
        }
        if (!valid)
            return refuse(prefix + "accent must be #RRGGBB");
    }
    // Reads two hex digits as one channel. For "#FF8000", channel(1) is 255, channel(3) is 8 * 16
    // + 0 = 128 and channel(5) is 0. An absent accent leaves the default in place, so the default
    // has to be in this form and goes through the contrast check too.
    const auto channel = [&](std::size_t at) {
        return hexValue(controls.accent[at]) * 16 + hexValue(controls.accent[at + 1]);
    };
    // Relative luminance as WCAG defines it. White gives 1, so its contrast is 1.05 / 0.0694,
    // about 15. Black gives 0.05 / 0.0694, about 0.72: the accent is always the numerator, so a
    // colour darker than the background falls below 1 and is refused.
    const double luminance =
        0.2126 * linearise(channel(1)) + 0.7152 * linearise(channel(3)) + 0.0722 * linearise(channel(5));
    // 0.0693... is the relative luminance of the #262626 background plus 0.05.
    if ((luminance + 0.05) / 0.06938236095693573 < 3) {
        return refuse(prefix + "accent requires contrast >= 3:1 against #262626");
    }
    return controls;
}

} // namespace tovarin::bundle_loader
