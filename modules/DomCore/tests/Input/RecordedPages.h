// Pages laid out as headless Chromium recorded them: the realm's box records of recorded elements
// given through the paint layout seam, and a realm pumped in real time.
#pragma once

#include "PaintRealm.h"

#include <chrono>
#include <string>
#include <thread>

namespace tovarin::dom_core::test {

// `recordedBox(g, content)` is the box record of a recorded element's geometry `g` with its content
// box; `installRecordedLayout(boxes, valuesOf)` hands the records to paint, other elements
// generating no box.
constexpr const char* kRecordedLayoutScript = R"js(
  function recordedBox(g, content, containingBlock) {
    return {
      x: g.x, y: g.y, width: g.width, height: g.height, borderTopWidth: g.borderTop, borderLeftWidth: g.borderLeft,
      borderRightWidth: g.borderLeft, borderBottomWidth: g.borderTop,
      contentX: content.x, contentY: content.y, contentWidth: content.width, contentHeight: content.height,
      clientWidth: g.clientWidth, clientHeight: g.clientHeight, scrollWidth: g.scrollWidth, scrollHeight: g.scrollHeight,
      fixedToViewport: g.position === 'fixed', outOfFlow: g.position === 'absolute' || g.position === 'fixed',
      containingBlock: g.position === 'absolute' ? containingBlock : null,
      escapesClip: false, textRuns: [], hidden: false, scrollLeft: 0, scrollTop: 0,
    };
  }
  function installRecordedLayout(boxes, valuesOf) {
    __paint.installPaintLayoutSource({
      boxOf(state) { return boxes.get(state); },
      valuesOf(state) { return valuesOf.get(state) || values({ display: 'none' }); },
      flush() {},
      revision() { return 1; },
    });
  }
)js";

struct RecordedPageRealm : SyntheticPaint {
    RecordedPageRealm(const char* name, bool textControls = false) : SyntheticPaint(0, "{}", textControls) {
        {
            std::lock_guard lock(control->mutex);
            control->realmName = name;
            control->completionPort = realm->completionPort();
        }
        eval(kRecordedLayoutScript);
    }
    // Runs the realm's timers and frames for `ms` of real time.
    void pumpRealTime(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        realm->pumpFrame();
    }
};

} // namespace tovarin::dom_core::test
