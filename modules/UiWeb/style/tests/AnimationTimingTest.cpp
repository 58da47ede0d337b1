// CSS animations of transform against the reference browser's computed values at fixed
// animation times (tests/record/animations.mjs writes tests/animations/chromium.json):
// transform lists interpolate function by function in animations and transitions, colours with
// premultiplied alpha, and a paused animation holds its time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_test {
namespace {

using style_engine::JsonValue;

const char* kUa = "@namespace h url(http://www.w3.org/1999/xhtml); h|html, h|body, h|div { display: block }";
constexpr double kStart = 10000; // ms: the timestamp of the request that starts the animation

std::string readSheet(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<double> numbersOf(const std::string& matrix) {
    std::vector<double> out;
    if (matrix.rfind("matrix(", 0) != 0)
        return out;
    const char* at = matrix.c_str() + 7;
    for (;;) {
        char* end = nullptr;
        double v = std::strtod(at, &end);
        if (end == at)
            break;
        out.push_back(v);
        at = end;
        while (*at == ',' || *at == ' ')
            ++at;
    }
    return out;
}

// Both print six significant digits.
::testing::AssertionResult sameMatrix(const std::string& engine, const std::string& browser) {
    auto a = numbersOf(engine), b = numbersOf(browser);
    if (a.size() != 6 || b.size() != 6)
        return ::testing::AssertionFailure() << engine << " vs " << browser;
    for (size_t i = 0; i < 6; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-5 + 1e-4 * std::fabs(b[i]))
            return ::testing::AssertionFailure() << "engine " << engine << ", browser " << browser;
    return ::testing::AssertionSuccess();
}

// One element animating: the style passes a case makes and the value of the property (transform
// unless the case names another) they leave.
class Animated {
public:
    Animated(const std::string& css, const std::string& property, bool child)
        : css_(css), property_(property), nodes_{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}}} {
        // With a child, the value is read on the animated element's child.
        if (child)
            nodes_.push_back({"span", 2, 4});
        read_ = child ? 3 : 2;
    }
    ~Animated() {
        if (client_)
            ui_style_release_client(client_);
    }
    // A full pass (the tree or its classes changed) at t ms.
    void restyle(double t, const std::vector<std::string>& classes) {
        nodes_[2].classes = classes;
        std::string extra = ",\"invalidate\":true";
        if (client_)
            extra += ",\"client\":" + std::to_string(client_);
        auto v = parse(compute(requestJson({{kUa, -2}, {css_, -1}}, nodes_, extra), t).payload);
        client_ = *v.find("client")->asUnsigned();
        token_ = *v.find("token")->asUnsigned();
        // Rows in tree order; an empty one is unchanged.
        const JsonValue& row = v.find("rows")->array.at(read_);
        if (!row.array.empty())
            value_ = cell(row, property_);
    }
    // A time-only pass at t ms.
    void tick(double t) {
        std::string head =
            R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"rowPatches":true,"client":)" +
            std::to_string(client_) + ",\"token\":" + std::to_string(token_) + "}";
        auto v = parse(compute(head, t).payload);
        for (const auto& entry : v.find("rows")->array) {
            if (*entry.array[1].asUnsigned() != read_ + 1)
                continue;
            if (const JsonValue* patch = entry.array[2].find("patch")) {
                for (const auto& p : patch->array)
                    if (*p.array[0].asUnsigned() == column(property_))
                        value_ = p.array[1].string;
            } else {
                value_ = cell(entry.array[2], property_);
            }
        }
    }
    // Transforms compare as matrices, other values as text.
    bool reads(const std::string& expected) const {
        return property_ == "transform" ? sameMatrix(value_, expected) : value_ == expected;
    }
    const std::string& value() const { return value_; }

private:
    std::string css_, property_;
    std::vector<TestNode> nodes_;
    uint64_t client_ = 0, token_ = 0;
    size_t read_ = 2;
    std::string value_;
};

TEST(StyleAnimations, TransformsInterpolateAsTheBrowserDid) {
    auto recorded =
        parse(readSheet(std::filesystem::path(TOVARIN_STYLE_TESTS_DIR) / "animations/chromium.json"));
    auto corpus = parse(readSheet(std::filesystem::path(TOVARIN_STYLE_TESTS_DIR) / "animations/cases.json"));
    const auto& cases = corpus.find("cases")->array;
    const auto& results = recorded.find("cases")->array;
    ASSERT_EQ(cases.size(), results.size()) << "re-record: node record/animations.mjs";
    size_t checked = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const JsonValue& c = cases[i];
        const JsonValue& r = results[i];
        std::string name = c.find("name")->string;
        SCOPED_TRACE(name);
        ASSERT_EQ(r.find("name")->string, name);
        const JsonValue* property = c.find("property");
        const JsonValue* child = c.find("child");
        Animated element(c.find("css")->string, property ? property->string : "transform",
                         child && child->boolean);
        element.restyle(kStart, {"a"});
        double start = kStart;
        if (const JsonValue* transition = c.find("transition")) {
            // The class change starts the transition.
            start = kStart + 1000;
            element.restyle(start, {"a", transition->string});
        }
        if (const JsonValue* samples = r.find("samples")) {
            for (const JsonValue& s : samples->array) {
                double time = s.array[0].number;
                if (time > 0)
                    element.tick(start + time);
                EXPECT_TRUE(element.reads(s.array[1].string)) << "at " << time << " ms: " << element.value();
                ++checked;
            }
            continue;
        }
        // A paused animation holds the time it was paused at, whatever the timeline does.
        const JsonValue& held = *r.find("held");
        ASSERT_EQ(held.array[0].number, 0) << "paused from its start";
        for (double later : {0.0, 500.0, 3000.0}) {
            if (later > 0)
                element.tick(kStart + later);
            EXPECT_TRUE(element.reads(held.array[1].string)) << "held at " << later << " ms";
            ++checked;
        }
        if (const JsonValue* resumed = r.find("resumed")) {
            // Playing again continues from the held time.
            double resumeAt = kStart + 5000;
            element.restyle(resumeAt, {"a", c.find("resume")->string});
            EXPECT_TRUE(element.reads(held.array[1].string)) << "resumed, before time moves";
            element.tick(resumeAt + resumed->array[0].number);
            EXPECT_TRUE(element.reads(resumed->array[1].string)) << "resumed";
            checked += 2;
        }
    }
    EXPECT_GT(checked, 40u);
}

} // namespace
} // namespace ui_web::style_test
