// The WGSL front end beside Chromium 156 and Dawn for Node: which modules it reads, where it
// reports what it cannot read, and that no input, however cut, doubled or nested, crashes it or
// recurses past its bound.

#include "WgslSyntax.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tovarin::webgpu::testing {
namespace {

nlohmann::json readJson(const std::string& relative) {
    std::ifstream in(std::string(TOVARIN_WEBGPU_ORACLE) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

std::string where(const wgsl::SyntaxError& e) {
    return std::to_string(e.at.line) + ":" + std::to_string(e.at.column);
}

// Each case of syntax.js as both libraries answered it: a valid module is read; a refused one
// (named `bad...`) is refused at the line and column they report.
TEST(WgslSyntax, ReadsWhatTheLibrariesReadAndRefusesWhereTheyRefuse) {
    const nlohmann::json node = readJson("wgsl-forms/node-syntax.json");
    const nlohmann::json chromium = readJson("wgsl-forms/chromium-syntax.json");
    ASSERT_GT(node.size(), 40u);
    for (const auto& [name, recorded] : node.items()) {
        const std::string source = recorded.at("source");
        const std::string answer = recorded.at("answer");
        ASSERT_TRUE(chromium.contains(name)) << name;
        EXPECT_EQ(chromium.at(name).get<std::string>(), answer)
            << name << ": Chromium and Dawn for Node differ";
        const wgsl::Parsed parsed = wgsl::parse(source);
        if (!name.starts_with("bad")) {
            EXPECT_EQ(answer, "ok") << name << " was meant to be valid";
            EXPECT_FALSE(parsed.error)
                << name << ": " << where(*parsed.error) << " " << parsed.error->message;
            continue;
        }
        ASSERT_TRUE(answer.starts_with("module:")) << name << ": " << answer;
        ASSERT_TRUE(parsed.error) << name << " is read, but refused as " << answer;
        const std::string recordedAt = answer.substr(7, answer.find(' ') - 7);
        EXPECT_EQ(where(*parsed.error), recordedAt)
            << name << ": ours '" << parsed.error->message << "', theirs '" << answer << "'";
    }
}

// Every recorded form and syntax case, cut at many places (through UTF-8 sequences too), doubled,
// spliced into itself, and with random bytes changed: each ends with a tree or an error at a real
// position, and none takes the parser past its nesting bound.
TEST(WgslSyntax, AnyCutDoubledOrChangedSourceEndsWithAnAnswer) {
    std::vector<std::string> sources;
    const nlohmann::json forms = readJson("wgsl-forms/forms.json");
    const nlohmann::json syntax = readJson("wgsl-forms/node-syntax.json");
    for (const auto& [name, form] : forms.items()) {
        if (name.ends_with(".3")) {
            sources.push_back(form.at("source"));
        }
    }
    for (const auto& [name, recorded] : syntax.items()) {
        sources.push_back(recorded.at("source"));
    }
    std::mt19937 random(20270103);
    std::size_t refused = 0;
    std::size_t read = 0;
    const auto check = [&](const std::string& text) {
        const wgsl::Parsed parsed = wgsl::parse(text);
        if (parsed.error) {
            ++refused;
            EXPECT_GE(parsed.error->at.line, 1u);
            EXPECT_GE(parsed.error->at.column, 1u);
            EXPECT_FALSE(parsed.error->message.empty());
            EXPECT_FALSE(parsed.error->tooDeep);
        } else {
            ++read;
        }
    };
    for (const std::string& s : sources) {
        for (std::size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 23) {
            check(s.substr(0, cut));
            check(s.substr(cut));
            check(s.substr(0, cut) + s);
        }
        check(s + s);
        for (int k = 0; k < 12; ++k) {
            std::string changed = s;
            for (int n = 0; n < 3; ++n) {
                changed[random() % changed.size()] = static_cast<char>(random() % 256);
            }
            check(changed);
        }
    }
    // The cuts refuse most, and the whole and doubled-by-name sources are still read.
    EXPECT_GT(refused, read);
    EXPECT_GT(read, sources.size() / 2);
}

// Nesting of every kind far past the bound ends in an error, not a deep recursion; well within it
// (100 levels, about where the library itself refuses) it is read.
TEST(WgslSyntax, NestingPastTheBoundIsRefusedWithoutRecursingFurther) {
    const auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (std::size_t i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    struct Form {
        const char* name;
        std::string open;
        std::string close;
        std::string inner;
        std::string before;
        std::string after;
    };
    const Form forms[] = {
        {"parentheses", "(", ")", "1", "const c = ", ";"},
        {"indices", "a[", "]", "0", "fn f() { var a : array<u32, 1>; let c = ", "; }"},
        {"calls", "g(", ")", "1", "fn g(x : i32) -> i32 { return x; } fn f() { let c = ", "; }"},
        {"blocks", "{", "}", "", "fn f() ", ""},
        {"ifs", "if true {", "}", "", "fn f() { ", " }"},
        {"loops", "loop { break; ", "}", "", "fn f() { ", " }"},
        {"templates", "array<", ", 1>", "f32", "alias t = ", ";"},
        {"left-hand sides", "(", ")", "a", "fn f() { var a = 1; ", " = 2; }"},
    };
    for (const Form& f : forms) {
        for (const std::size_t depth : {std::size_t{100}, std::size_t{200'000}}) {
            const std::string source =
                f.before + repeat(f.open, depth) + f.inner + repeat(f.close, depth) + f.after;
            const wgsl::Parsed parsed = wgsl::parse(source);
            if (depth == 100) {
                EXPECT_FALSE(parsed.error) << f.name << ": " << parsed.error->message;
            } else {
                ASSERT_TRUE(parsed.error) << f.name;
                EXPECT_TRUE(parsed.error->tooDeep) << f.name << ": " << parsed.error->message;
            }
        }
    }
    // A long run of prefix operators is read in a loop and is no nesting.
    EXPECT_FALSE(wgsl::parse("const c = " + repeat("- ", 200'000) + "1;").error);
    // Comments nest without a bound of their own: they cost no stack.
    EXPECT_FALSE(wgsl::parse(repeat("/*", 200'000) + repeat("*/", 200'000) + "const c = 1;").error);
}

} // namespace
} // namespace tovarin::webgpu::testing
