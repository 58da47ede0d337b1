#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

namespace tovarin::js_runtime {

GuestNativeTimeTotals guestNativeTimeTotals() noexcept {
    const auto& ledger = detail::guestNativeTimeLedger;
    GuestNativeTimeTotals totals;
    totals.nanosByCategory = ledger.nanosByCategory;
    totals.callsByCategory = ledger.callsByCategory;
    totals.totalNanos = ledger.totalNanos;
    totals.totalCalls = ledger.totalCalls;
    totals.activeDepth = ledger.activeDepth;
    return totals;
}

} // namespace tovarin::js_runtime
