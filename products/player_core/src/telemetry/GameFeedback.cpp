/*
 * Talks to the cloud about a player's game feedback and reports, and keeps a local snapshot of the
 * feedback already given. The free functions each build one blocking request and map its answer to
 * a small status. The feedback service owns a worker thread that wakes on a timer or on request,
 * reads the saved session, fetches the player's answers and replaces the snapshot. Both services
 * also turn a user's submission into a plan, which is either an immediate error or a task that
 * posts it and words the outcome.
 */
#include "tovarin/player_core/GameFeedback.h"

#include "tovarin/net_transport/BlockingRequest.h"
#include "tovarin/player_core/CloudAccountClient.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

namespace tovarin::player_core {
namespace {

using net_transport::BlockingResponse;
using net_transport::HttpMethod;
using net_transport::HttpRequestOptions;
using nlohmann::json;

// Measured in bytes, not characters.
constexpr std::size_t kRefusalMessageLimit = 400;
constexpr std::int64_t kServiceTimeoutMs = 15000;

HttpRequestOptions baseOptions(std::int64_t timeoutMs, std::string_view userAgent) {
    HttpRequestOptions options;
    options.headers.emplace_back("Accept", "application/json");
    options.maxResponseBodyBytes = 262144;
    // The same deadline covers each phase and the whole request, so slow phases cannot add up to
    // more than one timeout.
    const std::chrono::seconds deadline{cloud_account::wholeSecondsFromMilliseconds(timeoutMs)};
    options.resolveTimeout = deadline;
    options.connectTimeout = deadline;
    options.ioTimeout = deadline;
    options.totalTimeout = deadline;
    options.userAgent = std::string(userAgent);
    return options;
}

std::string cookie(std::string_view token) { return "session=" + std::string(token); }

// Strict about UTF-8: a bad text throws before anything is sent.
std::vector<std::uint8_t> bodyBytes(const json& body) {
    // The plan tasks catch this exception and report the submission as "invalid", so it is not
    // mistaken for a network failure.
    const std::string text = body.dump();
    return {text.begin(), text.end()};
}

// Anything other than a string at error.message gives an empty result, and the plans then use
// their own wording. Parsing runs with exceptions off, so malformed JSON yields a discarded value
// that fails the object check.
std::string refusalMessage(const std::string& body) {
    const json document = json::parse(body, nullptr, false);
    if (!document.is_object()) return {};
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return {};
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return {};
    return cutAtCharacterBoundary(message->get<std::string>(), kRefusalMessageLimit);
}

bool success(std::uint32_t status) { return status >= 200 && status <= 299; }

} // namespace

// The limit is in bytes and the result may be shorter, because a UTF-8 character is never split.
// For "aé", which is 3 bytes, and a limit of 2, byte 2 is a continuation byte, so the cut moves
// back to 1 and leaves "a".
std::string cutAtCharacterBoundary(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
    return text;
}

// An empty optional means the answers are unknown, which differs from a known empty list. A 401 is
// reported through the signed-out flag, so that the service can drop its snapshot instead of
// keeping it.
std::optional<OwnFeedback> fetchOwnFeedback(std::string_view origin, std::string_view sessionToken,
                                            std::int64_t timeoutMs, std::stop_token stop) {
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty() || sessionToken.empty()) return std::nullopt;
    HttpRequestOptions options = baseOptions(timeoutMs, "TOVarinFeedback/1.0");
    options.headers.emplace_back("Cookie", cookie(sessionToken));
    const BlockingResponse response =
        net_transport::blockingRequest(normalized + "/api/games/feedback/mine", options, stop);
    if (!response.answered()) return std::nullopt;
    if (response.status == 401) return OwnFeedback{{}, true};
    if (!success(response.status)) return std::nullopt;
    const json document = json::parse(response.body, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto games = document.find("games");
    if (games == document.end() || !games->is_array()) return std::nullopt;
    OwnFeedback own;
    for (const json& element : *games) {
        // A malformed entry is skipped alone and does not spoil the rest of the list.
        if (!element.is_object()) continue;
        const auto id = element.find("gameId");
        const auto epoch = element.find("feedbackEpoch");
        if (id == element.end() || !id->is_string() || epoch == element.end() || !epoch->is_number_integer()) continue;
        // An unsigned value above the signed maximum, such as 9223372036854775808, would turn
        // negative in the conversion below, so the entry is dropped.
        if (epoch->is_number_unsigned() &&
            epoch->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            continue;
        }
        own.answers.push_back({id->get<std::string>(), epoch->get<std::int64_t>()});
    }
    // If the cloud sent entries but none could be read, the fetch counts as failed. Returning an
    // empty list here would make the service replace good answers with nothing. An array that
    // really is empty passes.
    if (!games->empty() && own.answers.empty()) return std::nullopt;
    return own;
}

// Unusable input is answered before any request is made. A missing session counts as signed out
// here, whereas postReport goes ahead without one.
FeedbackPostResult postFeedback(std::string_view origin, std::string_view sessionToken,
                                const FeedbackSubmission& submission, std::int64_t timeoutMs, std::stop_token stop) {
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty()) return {FeedbackPostStatus::Unreachable, "the cloud address is unusable"};
    if (sessionToken.empty()) return {FeedbackPostStatus::SignedOut, {}};
    json body{{"gameId", submission.gameId},
              {"sentiment", submission.positive ? "positive" : "negative"},
              {"feedbackEpoch", submission.feedbackEpoch}};
    // An empty comment is left out of the body altogether, not sent as an empty string.
    if (!submission.comment.empty()) body["comment"] = submission.comment;
    HttpRequestOptions options = baseOptions(timeoutMs, "TOVarinFeedback/1.0");
    options.method = HttpMethod::Post;
    options.headers.emplace_back("Cookie", cookie(sessionToken));
    options.headers.emplace_back("Content-Type", "application/json");
    options.body = bodyBytes(body);
    const BlockingResponse response = net_transport::blockingRequest(normalized + "/api/games/feedback", options, stop);
    if (!response.answered()) return {};
    if (response.status == 204) return {FeedbackPostStatus::Accepted, {}};
    if (response.status == 401) return {FeedbackPostStatus::SignedOut, {}};
    // A 429 is kept out of the refusals because it says nothing about the content. It falls
    // through to the default result, as 5xx answers do, and its body is not read for a message.
    if (response.status >= 400 && response.status <= 499 && response.status != 429) {
        return {FeedbackPostStatus::Refused, refusalMessage(response.body)};
    }
    return {};
}

ReportPostResult postReport(std::string_view origin, std::string_view sessionToken, const GameReport& report,
                            std::int64_t timeoutMs, std::stop_token stop) {
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty()) return {ReportPostStatus::Unreachable, "the cloud address is unusable"};
    json body{{"gameId", report.gameId}, {"reason", report.reason}};
    if (!report.detail.empty()) body["detail"] = report.detail;
    HttpRequestOptions options = baseOptions(timeoutMs, "TOVarinReport/1.0");
    options.method = HttpMethod::Post;
    // The session is optional for reports: with an empty token the request goes out without a
    // cookie.
    if (!sessionToken.empty()) options.headers.emplace_back("Cookie", cookie(sessionToken));
    options.headers.emplace_back("Content-Type", "application/json");
    options.body = bodyBytes(body);
    const BlockingResponse response = net_transport::blockingRequest(normalized + "/api/games/reports", options, stop);
    if (!response.answered()) return {};
    if (response.status == 204) return {ReportPostStatus::Accepted, {}};
    if (response.status == 401) return {ReportPostStatus::SignedOut, {}};
    // Must be tested before the general 4xx range, which would otherwise turn rate limiting into a
    // refusal.
    if (response.status == 429) return {ReportPostStatus::RateLimited, {}};
    if (response.status >= 400 && response.status <= 499) return {ReportPostStatus::Refused, refusalMessage(response.body)};
    return {};
}

// ---- Feedback service.

FeedbackService::FeedbackService(Options options) : options_(std::move(options)) {
    // Only callbacks the caller left empty get the real network, session and clock versions, so a
    // caller can replace them one by one.
    if (!options_.post) {
        options_.post = [](std::string_view origin, std::string_view token, const FeedbackSubmission& submission,
                           std::stop_token stop) {
            return postFeedback(origin, token, submission, kServiceTimeoutMs, std::move(stop));
        };
    }
    if (!options_.fetchOwn) {
        options_.fetchOwn = [](std::string_view origin, std::string_view token, std::stop_token stop) {
            return fetchOwnFeedback(origin, token, kServiceTimeoutMs, std::move(stop));
        };
    }
    if (!options_.readSession) options_.readSession = readCloudSession;
    if (!options_.now) {
        options_.now = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    // Started last, because the worker reads options_ without a lock and needs every default in
    // place.
    worker_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FeedbackService::~FeedbackService() {
    // The stop request also wakes the worker from its timed wait and reaches a running fetch
    // through the token. Joining here ends the worker's use of the members before they are
    // destroyed.
    worker_.request_stop();
    worker_.join();
}

void FeedbackService::requestRefresh() {
    {
        std::lock_guard lock(refreshMutex_);
        // Several requests made before the worker wakes collapse into one refresh.
        refreshRequested_ = true;
    }
    refreshWake_.notify_all();
}

void FeedbackService::clear() {
    std::lock_guard lock(snapshotMutex_);
    const std::int64_t now = options_.now();
    // Swapping with an empty vector gives up the storage as well, which clear() on the vector
    // would not promise.
    std::vector<OwnFeedbackSnapshot::Game>().swap(games_);
    // The time is stamped here too, so an emptied snapshot counts as a current answer and not as a
    // stale one.
    fetchedAtSeconds_ = now;
}

OwnFeedbackSnapshot FeedbackService::snapshot() const {
    // The list and its time are copied under one lock, so a reader never gets the games of one
    // refresh with the time of another.
    std::lock_guard lock(snapshotMutex_);
    return OwnFeedbackSnapshot{games_, fetchedAtSeconds_};
}

// The loop waits before it refreshes, so nothing is fetched at startup until the interval has
// passed or requestRefresh is called.
void FeedbackService::serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::unique_lock lock(refreshMutex_);
        // The steady clock keeps changes to the system time from stretching or shortening the
        // interval.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.refreshInterval);
        refreshWake_.wait_until(lock, stop, deadline, [&] { return refreshRequested_; });
        if (stop.stop_requested()) return;
        // Cleared before the refresh starts, so a request that arrives while the fetch is running
        // stays set and causes another round.
        refreshRequested_ = false;
        // The fetch can take seconds, and holding the mutex through it would block requestRefresh.
        lock.unlock();
        refresh(stop);
    }
}

// Sorts outcomes into unknown and signed out. An unusable session read or a failed fetch keeps the
// last snapshot, while a missing session or a 401 clears it. Mixing the two would either lose
// answers on a brief outage or keep showing them after sign-out.
void FeedbackService::refresh(const std::stop_token& stop) {
    const CloudSessionRead read = options_.readSession(options_.sessionPath, options_.origin);
    if (read.status == CloudSessionReadStatus::Unusable) return;
    if (read.status != CloudSessionReadStatus::Present || read.session.empty()) return clear();
    const std::optional<OwnFeedback> own = options_.fetchOwn(options_.origin, read.session, stop);
    if (!own) return;
    if (own->signedOut) return clear();
    // The new list is built before the lock is taken, so readers wait only for a move.
    std::vector<OwnFeedbackSnapshot::Game> games;
    games.reserve(own->answers.size());
    for (const FeedbackAnswer& answer : own->answers) games.push_back({answer.gameId, answer.feedbackEpoch});
    const std::int64_t now = options_.now();
    std::lock_guard lock(snapshotMutex_);
    games_ = std::move(games);
    fetchedAtSeconds_ = now;
}

// Fills one half of the plan: an error that is known at once, or a task to run later. The task
// copies the options and the request and does not touch this service, so it can still run after
// the service is gone.
AccountActionPlan FeedbackService::plan(const FeedbackSubmissionRequest& request) const {
    if (request.gameId.empty()) return {AccountActionResult{false, "invalid", "A game is required", {}}, {}};
    return {{}, [options = options_, request](std::stop_token stop) {
                // The session is read when the task runs, so signing in or out after planning is
                // taken into account.
                const CloudSessionRead read = options.readSession(options.sessionPath, options.origin);
                if (read.status != CloudSessionReadStatus::Present || read.session.empty()) {
                    return AccountActionResult{false, "signed-out", "Sign in to send feedback", {}};
                }
                const FeedbackSubmission submission{request.gameId, request.positive, request.comment,
                                                    request.feedbackEpoch};
                FeedbackPostResult posted;
                // Text that is not valid UTF-8 throws while the body is built, before anything is
                // sent.
                try {
                    posted = options.post(options.origin, read.session, submission, stop);
                } catch (const std::exception&) {
                    return AccountActionResult{false, "invalid", "The feedback could not be sent", {}};
                }
                switch (posted.status) {
                case FeedbackPostStatus::Accepted: return AccountActionResult{true, {}, {}, {}};
                case FeedbackPostStatus::Refused:
                    // The cloud's own message is preferred; the fixed sentence appears only when
                    // none could be read.
                    return AccountActionResult{
                        false, "refused", posted.message.empty() ? "The cloud refused the feedback" : posted.message,
                        {}};
                case FeedbackPostStatus::SignedOut:
                    return AccountActionResult{false, "signed-out", "Sign in again to send feedback", {}};
                // Leaves the switch for the final return, which also answers for a status value
                // that no case names.
                case FeedbackPostStatus::Unreachable: break;
                }
                return AccountActionResult{false, "unreachable", "The cloud could not be reached", {}};
            }};
}

// ---- Report service.

ReportService::ReportService(Options options) : options_(std::move(options)) {
    // As in the feedback service, only empty callbacks are filled in. There is no worker or
    // snapshot here, since reports are only sent.
    if (!options_.post) {
        options_.post = [](std::string_view origin, std::string_view token, const GameReport& report,
                           std::stop_token stop) {
            return postReport(origin, token, report, kServiceTimeoutMs, std::move(stop));
        };
    }
    if (!options_.readSession) options_.readSession = readCloudSession;
}

// Both required fields are checked before a task exists, so these errors come back without any
// session read or request.
AccountActionPlan ReportService::plan(const GameReportRequest& request) const {
    if (request.gameId.empty()) return {AccountActionResult{false, "invalid", "A game is required", {}}, {}};
    if (request.reason.empty()) return {AccountActionResult{false, "invalid", "A reason is required", {}}, {}};
    return {{}, [options = options_, request](std::stop_token stop) {
                const CloudSessionRead read = options.readSession(options.sessionPath, options.origin);
                // A missing or unreadable session does not stop a report. It becomes an empty
                // token, and the cloud decides whether to accept the report or answer 401.
                const std::string token = read.status == CloudSessionReadStatus::Present ? read.session : std::string();
                ReportPostResult posted;
                try {
                    posted = options.post(options.origin, token, GameReport{request.gameId, request.reason, request.detail},
                                          stop);
                } catch (const std::exception&) {
                    return AccountActionResult{false, "invalid", "The report could not be sent", {}};
                }
                switch (posted.status) {
                case ReportPostStatus::Accepted: return AccountActionResult{true, {}, {}, {}};
                case ReportPostStatus::Refused:
                    return AccountActionResult{
                        false, "refused", posted.message.empty() ? "The report was not accepted" : posted.message, {}};
                case ReportPostStatus::SignedOut:
                    return AccountActionResult{false, "signed-out", "Sign in to send this report.", {}};
                case ReportPostStatus::RateLimited:
                    return AccountActionResult{false, "rate-limited",
                                               "Too many reports from this network. Try again in a few minutes.", {}};
                case ReportPostStatus::Unreachable: break;
                }
                return AccountActionResult{false, "unreachable", "The report could not be sent", {}};
            }};
}

} // namespace tovarin::player_core
