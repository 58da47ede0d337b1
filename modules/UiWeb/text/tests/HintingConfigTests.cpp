// Page text under each hinting setting of the machine's font configuration, beside Chromium's
// widths under the same configurations (browser/record-hinting.mjs): whole-pixel advances where
// fontconfig hints medium or full, linear ones where it hints slightly, not at all or is told not
// to. The resolver reads the configuration once a process, so each row runs in a child process of
// this test with FONTCONFIG_FILE set.

#include "TextTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Chromium lays text out in 64ths of a pixel; medium hinting's kerning moves it by a few of them.
constexpr double kWidthTolerance = 0.125;
constexpr const char* kChildVariable = "TOVARIN_HINTING_CHILD";

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const json& recorded() {
    static const json file =
        json::parse(fileText(fs::path(UI_TEXT_SOURCE_DIR) / "browser" / "chromium-hinting.json"));
    return file;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Run by the parent in a child process: the recorded runs measured over the machine's fonts as
// the configuration in FONTCONFIG_FILE has them, one width a line.
TEST(HintingConfiguration, ChildMeasuresTheRuns) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "run by HintingConfiguration.WidthsFollowTheConfigurationAsInChromium";
    }
    ContextPtr context(ui_text_context_new());
    ASSERT_TRUE(context);
    for (const json& run : recorded().at("runs")) {
        const std::string text = run.at("text");
        const std::string family = run.at("family");
        UiTextRunStyle style = runStyle(family, run.at("size").get<double>());
        UiTextMetrics metrics{};
        ASSERT_EQ(ui_text_measure(context.get(), text.data(), text.size(), &style, &metrics), 0);
        std::printf("width %.6f\n", metrics.width);
    }
}

TEST(HintingConfiguration, WidthsFollowTheConfigurationAsInChromium) {
    ASSERT_TRUE(recorded().at("browser").get<std::string>().starts_with("Chromium 156"));
    const json cases = json::parse(fileText(fs::path(UI_TEXT_SOURCE_DIR) / "browser" / "hinting-cases.json"));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const json& row : recorded().at("configurations")) {
        const std::string name =
            row.at("hinting").get<std::string>() + " " + row.at("hintstyle").get<std::string>();
        const fs::path work = fs::temp_directory_path() / ("ui-text-hinting-" + std::to_string(getpid()));
        fs::create_directories(work);
        const fs::path conf = work / "fonts.conf";
        std::ofstream(conf) << replaced(
            replaced(replaced(cases.at("template"), "@HINTING@", row.at("hinting")), "@STYLE@",
                     row.at("hintstyle")),
            "@CACHE@", (work / "cache").string());
        const std::string command = "FONTCONFIG_FILE='" + conf.string() + "' " + kChildVariable + "=1 '" +
                                    self + "' --gtest_filter=HintingConfiguration.ChildMeasuresTheRuns 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> child(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(child) << name;
        std::string output;
        std::array<char, 4096> chunk{};
        while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), child.get())) {
            output.append(chunk.data(), got);
        }
        EXPECT_EQ(pclose(child.release()), 0) << name << "\n" << output;
        fs::remove_all(work);
        std::vector<double> widths;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("width ")) {
                widths.push_back(std::stod(line.substr(6)));
            }
        }
        const auto& theirs = row.at("widths");
        ASSERT_EQ(widths.size(), theirs.size()) << name << "\n" << output;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            EXPECT_NEAR(widths[i], theirs.at(i).get<double>(), kWidthTolerance)
                << name << ": " << recorded().at("runs").at(i).dump();
        }
    }
}

} // namespace
