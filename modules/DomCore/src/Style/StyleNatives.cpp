/*
 * Exposes the ui_style C functions to script: the natives check the arguments they use, pass
 * strings on as raw bytes with a length, and turn the answer into a script value. Functions that
 * deliver text return the length they need, so an answer longer than the buffer leads to a larger
 * buffer and a further call. styleCompute and styleResolveUndisplayed keep their buffers in
 * StyleNativeState between calls, while the other text natives use local ones. The style client id
 * lives in RealmControl and is released when a different one replaces it or when
 * releaseStyleClientLocked runs.
 */
#include "Style/StyleNatives.h"

#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <ui_web/ui_web.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tovarin::dom_core::detail {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

namespace {

// One-shot switch, separate for each thread. Only a styleCompute that has to fetch a payload by
// ticket clears it; a result that fits the buffer at once leaves it set for a later call.
thread_local bool failNextCompletion = false;

// 2^53 - 1, the largest value up to which a double holds every whole number exactly, so an id
// within it cannot have been rounded to a neighbour.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// A whole number from 1 to 2^53 - 1, else nothing.
std::optional<std::uint64_t> safePositiveInteger(double value) {
    // The range test comes before the cast because converting an out-of-range double to an integer
    // is undefined. For example 7.0 passes, while 0, 1.5, NaN and 2^53 give nothing.
    if (!std::isfinite(value) || value < 1.0 || value > kMaxSafeInteger || std::trunc(value) != value) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

// Copies the first length bytes. The caller must already have ruled out a negative length and one
// beyond the buffer, as nothing is checked here.
std::string bytesText(const std::vector<std::uint8_t>& buffer, std::int64_t length) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

} // namespace

void failNextStyleCompletionForTest() { failNextCompletion = true; }

std::uint32_t linkedUiWebContractVersion() { return static_cast<std::uint32_t>(ui_web_contract_version()); }

// Runs one style computation and returns its payload as a string. It takes either two arguments,
// request and timestamp, or five, with the tree records added. A payload larger than the delivery
// buffer is fetched by ticket, and a failed fetch leads to one full recomputation before the call
// gives up.
NativeValue styleCompute(StyleNativeState& state, const CallFrame& frame) {
    if ((frame.size() != 2 && frame.size() != 5) || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(1).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "styleCompute requires a request string and a timestamp");
    }
    const std::string request = frame.argument(0).string();
    const double timestamp = frame.argument(1).number();
    // The tree's records apart: a Float64Array, how many of its slots are used, and the strings.
    const bool tree = frame.size() == 5;
    const double* slots = nullptr;
    std::uint64_t slotCount = 0;
    std::string strings;
    if (tree) {
        if (frame.argument(2).intrinsicTypedArrayName() != "Float64Array" ||
            frame.argument(3).kind() != ValueKind::Number || frame.argument(4).kind() != ValueKind::String) {
            throw NativeError(NativeErrorKind::TypeError,
                              "styleCompute requires a Float64Array of node slots, their count and a string table");
        }
        // The slots are borrowed, not copied: the pointer refers to the typed array's own bytes
        // and is used again if the second pass runs.
        const js_runtime::BorrowedBytes borrowed = frame.argument(2).borrowIntrinsicTypedArrayBytes();
        const double count = frame.argument(3).number();
        // Written as !(count >= 0.0) so that NaN is refused too. The size is compared in bytes and
        // as doubles, so a huge count cannot wrap: an 80-byte array holds 10 slots, and a count of
        // 11 needs 88 bytes and is refused.
        if (!(count >= 0.0) || std::trunc(count) != count || count * sizeof(double) > double(borrowed.byteLength)) {
            throw NativeError(NativeErrorKind::RangeError, "styleCompute's node slot count is out of range");
        }
        slots = reinterpret_cast<const double*>(borrowed.data);
        slotCount = static_cast<std::uint64_t>(count);
        strings = frame.argument(4).string();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
    std::int64_t length = -1;
    for (int pass = 0; pass < 2; ++pass) {
        // Counted per pass, so a request that has to be recomputed adds two.
        ++state.computeCalls;
        std::uint64_t ticket = 0;
        length = tree ? ui_style_compute_tree(bytes, request.size(), slots, slotCount,
                                              reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size(),
                                              state.deliveryBuffer.data(), state.deliveryBuffer.size(), &ticket, timestamp)
                      : ui_style_compute(bytes, request.size(), state.deliveryBuffer.data(), state.deliveryBuffer.size(),
                                         &ticket, timestamp);
        if (length < 0) {
            throw NativeError(NativeErrorKind::Error, "DOM style computation failed");
        }
        // The payload is already in the buffer, so no ticket is needed. Later calls usually end
        // here once the buffer has grown to the largest payload seen.
        if (static_cast<std::uint64_t>(length) <= state.deliveryBuffer.size()) {
            break;
        }
        // Grow to exactly the payload and fetch it by its ticket; the buffer never shrinks.
        state.deliveryBuffer = std::vector<std::uint8_t>(static_cast<std::size_t>(length));
        ++state.completionCalls;
        if (failNextCompletion) {
            failNextCompletion = false;
            // The forced failure swaps the ticket for 0 just before the fetch, so the real
            // completion and retry path below is the one exercised.
            ticket = 0;
        }
        const std::int64_t completed =
            ui_style_last_payload(ticket, state.deliveryBuffer.data(), state.deliveryBuffer.size());
        // The buffer was sized to length, so only an exactly equal answer means the whole payload
        // arrived. With a 500-byte buffer and a 900-byte payload, the buffer becomes 900 and the
        // fetch must return 900.
        if (completed == length) {
            break;
        }
        if (completed >= 0) {
            throw NativeError(NativeErrorKind::Error, "DOM style payload changed size");
        }
        if (pass == 1) {
            throw NativeError(NativeErrorKind::Error, "DOM style completion lost its ticket after retry");
        }
        // Only a negative answer on the first pass gets here. The next pass computes again with
        // the enlarged buffer, so a payload of the same size then fits without a fetch.
        ++state.retries;
    }
    return bytesText(state.deliveryBuffer, length);
}

// Reports the counters that styleCompute keeps, as a new object on each call. The capacity is the
// current size of the delivery buffer, not the length of the last payload.
NativeValue styleDeliveryStats(StyleNativeState& state, const CallFrame& frame) {
    js_runtime::Realm& realm = *frame.realm();
    js_runtime::ValueHandle stats = realm.createObject();
    realm.setProperty(stats, "computeCalls", static_cast<double>(state.computeCalls));
    realm.setProperty(stats, "completionCalls", static_cast<double>(state.completionCalls));
    realm.setProperty(stats, "retries", static_cast<double>(state.retries));
    realm.setProperty(stats, "capacity", static_cast<double>(state.deliveryBuffer.size()));
    return stats;
}

// Returns the resolved text, or null when an id is not a positive safe integer or the library
// answers -2. Other failures throw. There is no ticket here, so after growing the buffer the same
// question is asked again and the two lengths must agree.
NativeValue styleResolveUndisplayed(StyleNativeState& state, const CallFrame& frame) {
    if (frame.size() != 3 || frame.argument(0).kind() != ValueKind::Number ||
        frame.argument(1).kind() != ValueKind::Number || frame.argument(2).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "styleResolveUndisplayed requires three numbers");
    }
    const auto client = safePositiveInteger(frame.argument(0).number());
    const auto token = safePositiveInteger(frame.argument(1).number());
    const auto node = safePositiveInteger(frame.argument(2).number());
    if (!client || !token || !node) {
        return nullptr;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const std::int64_t length = ui_style_resolve_undisplayed(*client, *token, *node, state.resolveBuffer.data(),
                                                                 state.resolveBuffer.size());
        // -2 is the one negative answer that means "no result" and must be tested before the
        // general failure check, which would otherwise throw for it.
        if (length == -2) {
            return nullptr;
        }
        if (length < 0) {
            throw NativeError(NativeErrorKind::Error, "DOM style resolution failed");
        }
        if (static_cast<std::uint64_t>(length) <= state.resolveBuffer.size()) {
            return bytesText(state.resolveBuffer, length);
        }
        state.resolveBuffer = std::vector<std::uint8_t>(static_cast<std::size_t>(length));
        const std::int64_t again = ui_style_resolve_undisplayed(*client, *token, *node, state.resolveBuffer.data(),
                                                                state.resolveBuffer.size());
        if (again == -2) {
            return nullptr;
        }
        // If the first call says 300 and the second 310, the bytes are not used: the next pass
        // asks again, grows to 310 and needs a matching answer. A negative answer other than -2
        // also leads to that next pass.
        if (again == length) {
            return bytesText(state.resolveBuffer, length);
        }
        // The answer changed size between the two calls: the whole exchange runs once more.
    }
    throw NativeError(NativeErrorKind::Error, "DOM style resolution failed");
}

NativeValue stylePropertyNames(const CallFrame& frame) {
    (void)frame;
    // A first guess at the size; a longer list costs a second call with a buffer of the reported
    // length.
    std::vector<std::uint8_t> buffer(4096, 0);
    std::int64_t length = ui_style_property_names(buffer.data(), buffer.size());
    if (length < 0) {
        throw NativeError(NativeErrorKind::Error, "DOM style property names failed");
    }
    if (static_cast<std::uint64_t>(length) > buffer.size()) {
        buffer.resize(static_cast<std::size_t>(length));
        length = ui_style_property_names(buffer.data(), buffer.size());
        if (length < 0) {
            throw NativeError(NativeErrorKind::Error, "DOM style property names failed");
        }
        // The second answer may differ from the first, and the clamp keeps bytesText from reading
        // past the buffer.
        length = std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size()));
    }
    return bytesText(buffer, length);
}

NativeValue styleDeclarationValid(const CallFrame& frame) {
    if (frame.size() != 2 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "styleDeclarationValid requires a property name and a value");
    }
    const std::string name = frame.argument(0).string();
    const std::string value = frame.argument(1).string();
    // The library's integer goes to script as a number, not a boolean, and a negative answer is
    // passed on instead of thrown.
    return static_cast<int>(ui_style_declaration_valid(reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
                                                       reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

NativeValue styleSupportsCondition(const CallFrame& frame) {
    if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "styleSupportsCondition requires a condition text");
    }
    const std::string text = frame.argument(0).string();
    const std::int32_t answer = ui_style_supports_condition(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (answer < 0) {
        throw NativeError(NativeErrorKind::Error, "DOM style supports condition failed");
    }
    // Only 1 counts as true; 0 and any other non-negative answer give false.
    return answer == 1;
}

// Hands the three texts to the library and returns no value; nothing about the outcome is reported
// to script.
NativeValue stylePrepareSheet(const CallFrame& frame) {
    if (frame.size() != 3 || frame.argument(0).kind() != ValueKind::String || frame.argument(1).kind() != ValueKind::String ||
        frame.argument(2).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "stylePrepareSheet requires a sheet text, an identity and a base URL");
    }
    const std::string css = frame.argument(0).string();
    const std::string identity = frame.argument(1).string();
    const std::string baseUrl = frame.argument(2).string();
    ui_style_prepare_sheet(reinterpret_cast<const std::uint8_t*>(css.data()), css.size(),
                           reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size(),
                           reinterpret_cast<const std::uint8_t*>(baseUrl.data()), baseUrl.size());
    return {};
}

NativeValue styleMediaMatches(const CallFrame& frame) {
    if (frame.size() != 5 || frame.argument(0).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "styleMediaMatches requires a media text and four numbers");
    }
    double numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Infinity and NaN are refused here, which matters for the last number: std::clamp would
        // let NaN through to the integer cast below.
        if (frame.argument(i + 1).kind() != ValueKind::Number || !std::isfinite(frame.argument(i + 1).number())) {
            throw NativeError(NativeErrorKind::TypeError, "styleMediaMatches requires a media text and four numbers");
        }
        numbers[i] = frame.argument(i + 1).number();
    }
    const std::string text = frame.argument(0).string();
    // Brings the value into the range of uint32 before the cast, which would be undefined outside
    // it. So -3 becomes 0, 5000000000 becomes 4294967295, and 2.7 is cut to 2.
    const double touch = std::clamp(numbers[3], 0.0, 4294967295.0);
    const std::int32_t answer = ui_style_media_matches(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                                       numbers[0], numbers[1], numbers[2], static_cast<std::uint32_t>(touch));
    if (answer < 0) {
        throw NativeError(NativeErrorKind::Error, "DOM style media query failed");
    }
    return answer == 1;
}

// Wrong arguments throw, but a declaration the library answers negatively for gives null, so a
// caller can tell a misuse from a refusal.
NativeValue styleExpandDeclaration(const CallFrame& frame) {
    if (frame.size() != 2 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "styleExpandDeclaration requires a property name and a value");
    }
    const std::string name = frame.argument(0).string();
    const std::string value = frame.argument(1).string();
    const auto* nameBytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto* valueBytes = reinterpret_cast<const std::uint8_t*>(value.data());
    std::vector<std::uint8_t> buffer(1024, 0);
    std::int64_t length = ui_style_expand_declaration(nameBytes, name.size(), valueBytes, value.size(), buffer.data(), buffer.size());
    if (length < 0) {
        return nullptr;
    }
    if (static_cast<std::uint64_t>(length) > buffer.size()) {
        buffer.resize(static_cast<std::size_t>(length));
        length = ui_style_expand_declaration(nameBytes, name.size(), valueBytes, value.size(), buffer.data(), buffer.size());
        // Unlike stylePropertyNames, a second answer that outgrows the buffer is dropped as null,
        // so no partial expansion is returned.
        if (length < 0 || static_cast<std::uint64_t>(length) > buffer.size()) {
            return nullptr;
        }
    }
    return bytesText(buffer, length);
}

// Records the realm's current style client and releases the one it replaces. Without a control, or
// once the control is no longer open, it does nothing and the new id is not stored.
NativeValue styleClientChanged(const std::shared_ptr<RealmControl>& control, const CallFrame& frame) {
    if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "styleClientChanged requires a number");
    }
    const double value = frame.argument(0).number();
    if (!control) {
        return {};
    }
    std::lock_guard lock(control->mutex);
    if (!control->open) {
        return {};
    }
    // Zero stands for "no client"; negative numbers and NaN fail the comparison and also become 0.
    const std::uint64_t next = value > 0.0 ? clampToUint64(value) : 0;
    const std::uint64_t previous = control->styleClient;
    control->styleClient = next;
    // Going from 7 to 9 or to 0 releases 7, while reporting 7 again releases nothing, as that
    // client is still in use.
    if (previous != 0 && previous != next) {
        ui_style_release_client(previous);
    }
    return {};
}

// Takes no lock itself: the caller must hold control.mutex, which guards styleClient in
// styleClientChanged. Setting the id to 0 after the release makes a repeated call harmless, so one
// client is not released twice.
void releaseStyleClientLocked(RealmControl& control) {
    if (control.styleClient != 0) {
        ui_style_release_client(control.styleClient);
        control.styleClient = 0;
    }
}

} // namespace tovarin::dom_core::detail
