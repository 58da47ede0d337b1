#pragma once

// The SVG scenes recorded from headless Chromium (record-svg/record.mjs): cases.json holds each
// scene's SVG and its hand-built command stream, chromium-expectations.json Chromium's pixels.

#include "RecordedPixels.h"

#include <nlohmann/json.hpp>

#include <string>

#ifndef TOVARIN_SVG_RECORD_DIR
#error "TOVARIN_SVG_RECORD_DIR must name the recording directory"
#endif

namespace tovarin::dom_core::test {

// Pixels agree as comparePixels measures; edges are wider here than for the canvas operations,
// since SVG strokes and dashes are flattened at our tolerance and Skia's.
inline constexpr int kSvgInteriorTolerance = 3;
inline constexpr int kSvgEdgeTolerance = 96;
inline constexpr double kSvgMeanTolerance = 1.5;

inline nlohmann::json loadSvgRecording(const char* name) {
    return nlohmann::json::parse(readRecordedText(std::string(TOVARIN_SVG_RECORD_DIR) + "/" + name));
}

} // namespace tovarin::dom_core::test
