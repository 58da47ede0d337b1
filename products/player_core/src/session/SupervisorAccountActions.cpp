/*
 * Wraps account planning so that a sign-in attempt is reported to telemetry as a start event and a
 * result event. The planner records the start, asks the sign-in service for a plan, then either
 * reports an immediate outcome or replaces the plan's work with a wrapper that reports when the
 * work ends. Result codes pass through a fixed vocabulary before they are recorded.
 */
#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {
namespace supervisor_detail {
namespace {

constexpr ClientEventType kSignInStart = ClientEventType::signinStart;
constexpr ClientEventType kSignInResult = ClientEventType::signinResult;
constexpr std::string_view kClientEventCodes[] = {
    "ok",          "refused",      "unreachable", "timeout", "stale",   "busy",
    "cancelled",   "unknown",      "not_accepted", "pending", "unsupported", "invalid",
    "engine_thread_timeout", "email_taken", "email_unverified", "apple_account_exists", "storage",
    "signed_out",  "rate_limited", "conflict",
};

// Hyphenated service codes are first mapped to their underscore form, then checked against
// kClientEventCodes. "signed-out" becomes "signed_out" and is kept; a code outside the list is
// recorded as "unknown", so a new code must be added there to show up.
std::string signInResultCode(const AccountActionResult& result) {
    if (result.ok) {
        return "ok";
    }
    static constexpr std::pair<std::string_view, std::string_view> kRewrites[] = {
        {"email-unverified", "email_unverified"},
        {"email-taken", "email_taken"},
        {"apple-account-exists", "apple_account_exists"},
        {"signed-out", "signed_out"},
    };
    std::string_view code = result.code;
    for (const auto& [from, to] : kRewrites) {
        if (code == from) {
            code = to;
        }
    }
    return std::find(std::begin(kClientEventCodes), std::end(kClientEventCodes), code) != std::end(kClientEventCodes)
               ? std::string(code)
               : std::string("unknown");
}

void recordSignInResult(const std::shared_ptr<TelemetryClient>& telemetry, std::string_view method,
                        Clock::time_point startedAt, const AccountActionResult& result) {
    if (!telemetry) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - startedAt).count();
    ClientEventRecord record;
    record.type = kSignInResult;
    // Whole milliseconds, rounded down: 2'500'000 ns gives 2. Anything below one millisecond,
    // including a negative difference, gives 0.
    record.elapsedMs = elapsed > 999'999 ? elapsed / 1'000'000 : 0;
    record.method = std::string(method);
    record.code = signInResultCode(result);
    telemetry->recordClientEvent(std::move(record));
}


} // namespace

// Plans account actions through the sign-in service; the four sign-in actions are timed into one
// start and one result event, however they end.
std::function<AccountActionPlan(const AccountActionRequest&)>
makeAccountActionPlanner(std::shared_ptr<SignInService> signIn, std::shared_ptr<TelemetryClient> telemetry) {
    return [signIn, telemetry](const AccountActionRequest& request) {
        static constexpr std::string_view kMethods[] = {"password", "register", "apple", "steam"};
        const auto action = static_cast<std::uint32_t>(request.action);
        // The action's number indexes kMethods, so the first four enumerators must keep the order
        // of that array. The unsigned cast also sends negative values down this untimed path.
        if (action > 3) {
            return signIn->plan(request);
        }
        const std::string_view method = kMethods[action];
        const Clock::time_point startedAt = Clock::now();
        if (telemetry) {
            ClientEventRecord start;
            start.type = kSignInStart;
            start.method = std::string(method);
            telemetry->recordClientEvent(std::move(start));
        }
        AccountActionPlan plan;
        try {
            plan = signIn->plan(request);
        } catch (...) {
            // An exception is recorded as "unknown" and then passed on unchanged, so the caller
            // still sees the failure.
            recordSignInResult(telemetry, method, startedAt, AccountActionResult{false, "unknown", {}, {}});
            throw;
        }
        // Without work the outcome is already in plan.immediate, so the result is recorded now.
        if (!plan.work) {
            recordSignInResult(telemetry, method, startedAt, plan.immediate);
            return plan;
        }
        // The original work moves into the wrapper, which owns it from here on. method views a
        // string literal and startedAt is copied, so both outlive this call. The elapsed time
        // covers planning and any wait before the work runs as well as the work itself.
        plan.work = [work = std::move(plan.work), telemetry, method, startedAt](std::stop_token stop) {
            AccountActionResult result;
            try {
                result = work(std::move(stop));
            } catch (...) {
                recordSignInResult(telemetry, method, startedAt, AccountActionResult{false, "unknown", {}, {}});
                throw;
            }
            recordSignInResult(telemetry, method, startedAt, result);
            return result;
        };
        return plan;
    };
}


} // namespace supervisor_detail
} // namespace tovarin::player_core::internal
