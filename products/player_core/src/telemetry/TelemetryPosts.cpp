/*
 * Sends telemetry bodies through postTelemetryJson and reduces each answer to a
 * TelemetryPostResult. The status code is sorted first, but a 2xx status is not enough: delivered
 * stays set only if the JSON body also has the expected shape. Event batches go through
 * telemetryPlayResult, which reads two counts, while device and installation reports share
 * postReport, which reads booleans. Without an answer the caller gets a default-constructed
 * result. The functions keep no state of their own between calls.
 */
#include "TelemetryClientInternal.h"

namespace tovarin::player_core {

std::string_view telemetryEventTypeName(TelemetryEventType type) {
    const int index = static_cast<int>(type);
    // Both ends are checked before the cast to size_t, so an out-of-range enum value such as -1
    // yields "heartbeat" instead of an index outside the table.
    if (index < 0 || index >= static_cast<int>(kTypeNames.size())) return "heartbeat";
    return kTypeNames[static_cast<std::size_t>(index)];
}

std::optional<TelemetryEventType> telemetryEventTypeFromName(std::string_view name) {
    // The position in kTypeNames is the enum value, so table and enum must keep the same order. An
    // unknown name gives nullopt here, not the heartbeat fallback of the other direction.
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == name) return static_cast<TelemetryEventType>(i);
    }
    return std::nullopt;
}

TelemetryPostResult telemetryPostResultFromStatus(std::uint32_t status) {
    TelemetryPostResult result;
    result.status = status;
    // A status outside these groups, such as 429 or 503, sets no flag; the caller can then tell
    // the outcome only from result.status.
    if (status >= 200 && status <= 299) {
        result.delivered = true;
    } else if (status == 401 || status == 403) {
        result.unauthorized = true;
    } else if (status == 400 || status == 404 || status == 405 || status == 410 || status == 413 || status == 415 ||
               status == 422) {
        result.rejected = true;
    }
    return result;
}

TelemetryPostResult telemetryPlayResult(std::uint32_t status, std::string_view body) {
    TelemetryPostResult result = telemetryPostResultFromStatus(status);
    if (!result.delivered) return result;
    // Delivery is withdrawn until the body proves it. A 200 with an HTML page therefore ends as
    // status 200 with delivered false.
    result.delivered = false;
    // The last argument turns parse exceptions off; malformed text becomes a discarded value,
    // which the is_object check turns away.
    const json document = json::parse(body, nullptr, false);
    if (!document.is_object()) return result;
    const auto accepted = document.find("accepted");
    const auto rejected = document.find("rejected");
    // Both counts must be present as unsigned integers: -1, 2.0 and "3" are all refused, so the
    // conversions below cannot wrap or throw.
    if (accepted == document.end() || rejected == document.end() || !accepted->is_number_unsigned() ||
        !rejected->is_number_unsigned()) {
        return result;
    }
    result.delivered = true;
    result.acceptedCount = accepted->get<std::uint64_t>();
    result.rejectedCount = rejected->get<std::uint64_t>();
    return result;
}

TelemetryPostResult postTelemetryBatch(const std::string& origin, const std::string& sessionToken,
                                       const std::string& body, std::int64_t timeoutMs, std::stop_token stop) {
    if (sessionToken.empty()) return {};
    const auto answer = postTelemetryJson(origin, "/api/telemetry/events", "session=" + sessionToken,
                                          "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

bool hasDeviceAnswerShape(const std::string& body) {
    const json document = json::parse(body, nullptr, false, false);
    if (!document.is_object()) return false;
    const auto accepted = document.find("accepted");
    return accepted != document.end() && accepted->is_boolean();
}

bool hasInstallationAnswerShape(const std::string& body) {
    const json document = json::parse(body, nullptr, false, false);
    // This check already covers the object type and the boolean accepted, which leaves two members
    // to test.
    if (!hasDeviceAnswerShape(body)) return false;
    const auto device = document.find("deviceID");
    const auto created = document.find("snapshotCreated");
    return device != document.end() && device->is_string() && created != document.end() && created->is_boolean();
}

namespace {
TelemetryPostResult postReport(std::string_view origin, const std::string& cookie, const std::string& body,
                               std::chrono::milliseconds timeout, const std::stop_token& stop, bool installation) {
    const auto answer = postTelemetryJson(std::string(origin), "/api/telemetry/device", cookie,
                                          "TOVarinDeviceReport/1.0", body, timeout.count(), stop);
    if (!answer) return {};
    TelemetryPostResult result = telemetryPostResultFromStatus(answer->status);
    if (!result.delivered) return result;
    // The shape check guards the at() and get<bool>() calls below, which would throw on a missing
    // or mistyped member. The body {"accepted":true} passes for a device report but not for an
    // installation report.
    if (!(installation ? hasInstallationAnswerShape(answer->body) : hasDeviceAnswerShape(answer->body))) {
        result.delivered = false;
        return result;
    }
    const json document = json::parse(answer->body, nullptr, false);
    // Delivered and accepted are separate answers: {"accepted":false} gives a delivered report
    // that was not accepted.
    result.accepted = document.at("accepted").get<bool>();
    if (installation) result.snapshotCreated = document.at("snapshotCreated").get<bool>();
    return result;
}
} // namespace

TelemetryPostResult postDeviceReport(std::string_view origin, const std::string& body, std::chrono::milliseconds timeout,
                                     std::stop_token stop) {
    return postReport(origin, {}, body, timeout, stop, false);
}

TelemetryPostResult postInstallationReport(std::string_view origin, std::string_view sessionToken,
                                           const std::string& body, std::chrono::milliseconds timeout,
                                           std::stop_token stop) {
    // An installation report without a session token is not sent at all, whereas a device report
    // goes out with an empty cookie.
    if (sessionToken.empty()) return {};
    return postReport(origin, "session=" + std::string(sessionToken), body, timeout, stop, true);
}

TelemetryPostResult postClientEventBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                         std::stop_token stop) {
    const auto answer = postTelemetryJson(origin, "/api/telemetry/client-events", {}, "TOVarinClientEvents/1.0", body,
                                          timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

TelemetryPostResult postGuestTelemetryBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                            std::stop_token stop) {
    // Uses the same path and agent name as postTelemetryBatch; only the empty cookie differs.
    const auto answer =
        postTelemetryJson(origin, "/api/telemetry/events", {}, "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

} // namespace tovarin::player_core
