#include "tovarin/js_runtime/FramePump.h"

namespace tovarin::js_runtime::detail {

QuotaText quotaText(QuotaKind kind) noexcept {
    switch (kind) {
    case QuotaKind::Tasks:
        return {"Native task work limit reached with work remaining", "tasks"};
    case QuotaKind::Microtasks:
        return {"Microtask work limit reached with work remaining", "microtasks"};
    case QuotaKind::Timers:
        return {"Timer work limit reached with work remaining", "timers"};
    case QuotaKind::AnimationFrames:
        return {"Animation-frame work limit reached with work remaining", "animation-frames"};
    }
    return {"", ""};
}

} // namespace tovarin::js_runtime::detail
