#pragma once

// Game feedback and game reports: the wire calls under /api/games/ and the two services behind the
// launcher's submitFeedback, myFeedback and reportGame. The calls block their thread for one request
// and never retry; the services plan on the owner thread and post on an account-action thread.

#include "tovarin/player_core/CloudSession.h"
#include "tovarin/player_core/LauncherRecords.h"
#include "tovarin/player_core/LauncherRequests.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovarin::player_core {

struct FeedbackSubmission {
    std::string gameId;
    bool positive = false;
    std::string comment;
    std::int64_t feedbackEpoch = 0;
};

struct FeedbackAnswer {
    std::string gameId;
    std::int64_t feedbackEpoch = 0;
};

struct OwnFeedback {
    std::vector<FeedbackAnswer> answers;
    bool signedOut = false;
};

enum class FeedbackPostStatus : std::int32_t { Accepted = 0, Refused = 1, SignedOut = 2, Unreachable = 3 };

struct FeedbackPostResult {
    FeedbackPostStatus status = FeedbackPostStatus::Unreachable;
    std::string message;
};

struct GameReport {
    std::string gameId;
    std::string reason;
    std::string detail;
};

enum class ReportPostStatus : std::int32_t { Accepted = 0, Refused = 1, SignedOut = 2, RateLimited = 3, Unreachable = 4 };

struct ReportPostResult {
    ReportPostStatus status = ReportPostStatus::Unreachable;
    std::string message;
};

// No value when nothing was learned (no token, no usable answer); `signedOut` for a 401.
[[nodiscard]] std::optional<OwnFeedback> fetchOwnFeedback(std::string_view origin, std::string_view sessionToken,
                                                          std::int64_t timeoutMs, std::stop_token stop);
// Throws when a text is not valid UTF-8 (nothing is sent then).
[[nodiscard]] FeedbackPostResult postFeedback(std::string_view origin, std::string_view sessionToken,
                                              const FeedbackSubmission& submission, std::int64_t timeoutMs,
                                              std::stop_token stop);
// Sent without a cookie when nobody is signed in. Throws when a text is not valid UTF-8.
[[nodiscard]] ReportPostResult postReport(std::string_view origin, std::string_view sessionToken,
                                          const GameReport& report, std::int64_t timeoutMs, std::stop_token stop);
// At most `limit` bytes, never ending inside a UTF-8 sequence.
[[nodiscard]] std::string cutAtCharacterBoundary(std::string text, std::size_t limit);

class FeedbackService {
public:
    struct Options {
        std::string origin;
        std::filesystem::path sessionPath;
        std::function<FeedbackPostResult(std::string_view, std::string_view, const FeedbackSubmission&,
                                         std::stop_token)>
            post;
        std::function<std::optional<OwnFeedback>(std::string_view, std::string_view, std::stop_token)> fetchOwn;
        std::function<CloudSessionRead(const std::filesystem::path&, std::string_view)> readSession;
        std::function<std::int64_t()> now;
        std::int64_t refreshInterval = 30; // seconds
    };

    explicit FeedbackService(Options options);
    ~FeedbackService();
    FeedbackService(const FeedbackService&) = delete;
    FeedbackService& operator=(const FeedbackService&) = delete;

    void requestRefresh();
    void clear();
    [[nodiscard]] OwnFeedbackSnapshot snapshot() const;
    [[nodiscard]] AccountActionPlan plan(const FeedbackSubmissionRequest& request) const;

private:
    void refresh(const std::stop_token& stop);
    void serve(const std::stop_token& stop);

    Options options_;
    mutable std::mutex snapshotMutex_;
    std::vector<OwnFeedbackSnapshot::Game> games_;
    std::int64_t fetchedAtSeconds_ = 0;
    std::mutex refreshMutex_;
    std::condition_variable_any refreshWake_;
    bool refreshRequested_ = false;
    std::jthread worker_;
};

class ReportService {
public:
    struct Options {
        std::string origin;
        std::filesystem::path sessionPath;
        std::function<ReportPostResult(std::string_view, std::string_view, const GameReport&, std::stop_token)> post;
        std::function<CloudSessionRead(const std::filesystem::path&, std::string_view)> readSession;
    };

    explicit ReportService(Options options);
    [[nodiscard]] AccountActionPlan plan(const GameReportRequest& request) const;

private:
    Options options_;
};

} // namespace tovarin::player_core
