#pragma once

// The overlay's vocabulary: the 56 metrics it shows, their categories, the frame budget that the
// display's refresh rate sets and the health grades, labels and colours the layouts draw. Constant
// data and pure functions only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovarin::perf_overlay {

// A catalogue index: 0 to 55.
enum class PerfMetricId : std::uint8_t {};

inline constexpr std::size_t kPerfMetricCount = 56;

enum class PerfMetricCategory : std::uint8_t {
    Frame = 0,
    JsWorld = 1,
    Host = 2,
    Gpu = 3,
    Render = 4,
    Physics = 5,
    Html = 6,
    MainLoop = 7,
    Ui = 8,
    GuestStream = 9,
    System = 10,
};
inline constexpr int kPerfMetricCategoryCount = 11;

enum class PerfBudgetKind : std::uint8_t {
    Frame = 0, // a whole frame's time
    Share = 1, // one part of a frame
    None = 2,  // not judged
};

enum class PerfHealth : std::uint8_t {
    None = 0,
    Ok = 1,
    Slow = 2,
    Spike = 3,
};

enum class PerfBottleneck : std::uint8_t {
    None = 0,
    Cpu = 1,
    Gpu = 2,
    Vsync = 3,
};

// How much history one bar chart spans; every chart has 180 bars.
enum class PerfChartWindow : std::uint8_t {
    Seconds4 = 0,
    Seconds16 = 1,
    Seconds64 = 2,
};

struct PerfMetricDef {
    PerfMetricId id;
    std::string_view key;
    std::string_view label;
    std::string_view unit; // empty for counts
    std::int32_t precision;
    PerfBudgetKind budgetKind;
    PerfMetricCategory category;
    std::uint32_t feed; // the one feed bit that supplies the metric
    float chartFloor;   // smallest full scale of its chart, 0 for none
    bool mini;          // has a tile in the mini panel's strip
    bool latest;        // the reading is the newest value, else the mean of the newest 15
    std::string_view description;
};

// The 56 rows in id order; they never change.
[[nodiscard]] const PerfMetricDef* perfMetricDefs();
[[nodiscard]] std::string_view perfMetricCategoryLabel(PerfMetricCategory category);

struct PerfBudget {
    double frameMs = 16.666666666666668;

    // 1000 / hz from 20 Hz up; below, infinite or NaN the 60 Hz budget.
    [[nodiscard]] static PerfBudget forRefreshRate(double refreshHz);
    [[nodiscard]] std::optional<double> warnFor(PerfBudgetKind kind) const;
    [[nodiscard]] std::optional<double> badFor(PerfBudgetKind kind) const;
    [[nodiscard]] PerfHealth healthOf(PerfBudgetKind kind, double value) const;
};

// The more severe of the two.
[[nodiscard]] PerfHealth worseHealth(PerfHealth a, PerfHealth b);

// 0xRRGGBBAA; values outside Ok..Spike read as None.
[[nodiscard]] std::uint32_t perfHealthColor(PerfHealth health);
[[nodiscard]] std::string_view perfHealthWord(PerfHealth health);
[[nodiscard]] std::string_view perfBottleneckLabel(PerfBottleneck bottleneck);

// Values outside the three read as Seconds4.
[[nodiscard]] std::string_view perfChartWindowLabel(PerfChartWindow window);
[[nodiscard]] int perfChartWindowSeconds(PerfChartWindow window);
[[nodiscard]] PerfChartWindow nextChartWindow(PerfChartWindow window);

} // namespace tovarin::perf_overlay
