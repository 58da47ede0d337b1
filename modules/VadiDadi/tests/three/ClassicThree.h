#pragma once

// three's two ES module files as classic scripts, for the tests and the benchmark that run three,
// and how a drawing of scene.js is held against Chromium's.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::game_host::test {

// A script file's whole text (empty when it cannot be read).
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the one line that starts with `start` and ends with `end`; empty when there is none.
inline std::string replaceLine(std::string text, std::string_view start, std::string_view end, const std::string& by,
                        std::string* inner) {
    const std::size_t at = text.find("\n" + std::string(start));
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t stop = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, stop - at - 1);
    if (!line.ends_with(end)) {
        return {};
    }
    *inner = line.substr(start.size(), line.size() - start.size() - end.size());
    return text.replace(at + 1, line.size(), by);
}

// three's two ES module files as classic scripts (the realm evaluates no code from strings): the
// core's export list becomes the module's imports, the module's exports and re-exports the result.
inline std::string classicThree(const std::string& coreText, const std::string& moduleText) {
    std::string list;
    std::string core = replaceLine(coreText, "export {", "};", "", &list);
    core = "globalThis.threeCore = (function () {\n" + core + "\nreturn {" + list + "};\n})();\n";
    std::string module = replaceLine(moduleText, "import {", "} from './three.core.js';", "", &list);
    module = "const {" + list + "} = globalThis.threeCore;\n" + module;
    module = replaceLine(module, "export {", "} from './three.core.js';", "", &list);
    const std::string reexported = "(({" + list + "}) => ({" + list + "}))(globalThis.threeCore)";
    module = replaceLine(module, "export {", "};", "", &list);
    return core + "globalThis.THREE = (function () {\n" + module + "\nreturn Object.assign({" + list + "}, " +
           reexported + ");\n})();\n";
}

// One of three's add-on ES modules (examples/jsm) as a classic script, after classicThree: its
// imports come from globalThis.THREE ('three') or globalThis.threeAddons (other add-ons, joined
// before it), and its exports join globalThis.threeAddons. Empty when an import or export list is
// not of that form.
inline std::string classicThreeAddon(const std::string& moduleText) {
    std::string text = "\n" + moduleText;
    for (std::size_t at; (at = text.find("\nimport {")) != std::string::npos;) {
        const std::size_t close = text.find("} from '", at);
        const std::size_t end = close == std::string::npos ? close : text.find("';", close);
        if (end == std::string::npos) {
            return {};
        }
        const std::string names = text.substr(at + 9, close - at - 9);
        const std::string from = text.substr(close + 8, end - close - 8);
        text.replace(at + 1, end + 1 - at, "const {" + names + "} = globalThis." + (from == "three" ? "THREE" : "threeAddons") + ";");
    }
    const std::size_t at = text.find("\nexport {");
    const std::size_t end = at == std::string::npos ? at : text.find("};", at);
    if (end == std::string::npos) {
        return {};
    }
    const std::string names = text.substr(at + 9, end - at - 9);
    text.replace(at + 1, end + 1 - at, "Object.assign(globalThis.threeAddons, {" + names + "});");
    return "globalThis.threeAddons = globalThis.threeAddons || {};\n(function () {\n'use strict';" + text + "\n})();\n";
}

// ES module builds made of an import list, a body and export lists (three.core.js, three.nodes.js,
// three.webgpu.js) as one classic script, by the rules ../three-webgpu/classic-modules.mjs uses for
// Chromium's page: each module runs in a function, its imports read from the modules before it
// (globalThis.classicModules[name]), its exports and re-exports fill its own record.
inline std::string classicModules(const std::vector<std::pair<std::string, std::string>>& modules) {
    // "a, b as c" as (a, b), (b, c) pairs of (own name, exported name).
    const auto pairs = [](std::string_view list) {
        std::vector<std::pair<std::string, std::string>> out;
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t comma = list.find(',', at);
            comma = comma == std::string_view::npos ? list.size() : comma;
            std::string item(list.substr(at, comma - at));
            at = comma + 1;
            item.erase(0, item.find_first_not_of(" \t\n"));
            item.erase(item.find_last_not_of(" \t\n") + 1);
            if (item.empty()) {
                continue;
            }
            const std::size_t as = item.find(" as ");
            out.emplace_back(as == std::string::npos ? item : item.substr(0, as),
                             as == std::string::npos ? item : item.substr(as + 4));
        }
        return out;
    };
    const auto record = [](std::string_view from) { return "globalThis.classicModules[\"" + std::string(from) + "\"]"; };
    std::string out = "globalThis.classicModules = {};\n";
    for (const auto& [name, text] : modules) {
        std::string body;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t stop = text.find('\n', at);
            stop = stop == std::string::npos ? text.size() : stop;
            const std::string_view line(text.data() + at, stop - at);
            at = stop + 1;
            const bool import = line.starts_with("import {");
            if (!import && !line.starts_with("export {")) {
                body.append(line).push_back('\n');
                continue;
            }
            const std::size_t close = line.find('}');
            const auto names = pairs(line.substr(8, close - 8));
            const std::string_view rest = line.substr(close + 1);
            std::string from;
            if (rest.starts_with(" from './") && rest.ends_with(".js';")) {
                from = std::string(rest.substr(9, rest.size() - 9 - 5));
            }
            std::string converted = import ? "const {" : "Object.assign(exported, {";
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto& [own, as] = names[i];
                converted += (i ? ", " : "") + (import ? own + ": " + as : as + ": " + (from.empty() ? own : record(from) + "." + own));
            }
            converted += import ? "} = " + record(from) + ";" : "});";
            body += converted + "\n";
        }
        out += record(name) + " = (function () {\nconst exported = {};\n" + body + "\nreturn exported;\n})();\n";
    }
    return out;
}

// How far a drawing of scene.js is from Chromium's: pixels with a channel more than 3 levels off,
// and the mean difference per channel. Different sizes give every pixel off.
struct ThreeDifference {
    std::size_t pixels = 0;
    std::size_t off = 0;
    double mean = 0;
};

inline ThreeDifference compareThree(const nlohmann::json& ours, const nlohmann::json& theirs) {
    const auto& a = ours.at("pixels");
    const auto& b = theirs.at("pixels");
    ThreeDifference difference{b.size() / 4, b.size() / 4, 255};
    if (a.size() != b.size() || b.empty()) {
        return difference;
    }
    difference.off = 0;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            const int delta = std::abs(a[i + c].get<int>() - b[i + c].get<int>());
            worst = std::max(worst, delta);
            total += delta;
        }
        difference.off += worst > 3 ? 1 : 0;
    }
    difference.mean = total / static_cast<double>(a.size());
    return difference;
}

} // namespace tovarin::game_host::test
