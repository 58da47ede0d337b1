#pragma once

// The launcher's slow requests: account actions, feedback, reports and external content binding.
// A planner from the launcher ingress turns a request into a plan; the controls here run the plan's
// work on a worker thread of their own, one request at a time per kind and realm, and settle the
// script promise on the realm's owner thread. Closing a control requests stop and joins its
// worker, so no work outlives the services its plan reaches.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::player_core {

enum class AccountAction : std::uint32_t {
    signIn = 0,
    registerAccount = 1,
    signInWithApple = 2,
    signInWithSteam = 3,
    linkApple = 4,
    forgotPassword = 5,
    resetPassword = 6,
    linkSteam = 7,
    unlinkSteam = 8,
    claimEmail = 9,
    sendPasswordSetupCode = 10,
    setUpPassword = 11,
    verifyEmail = 12,
    confirmEmailLink = 13,
    resendVerification = 14,
    signOut = 15,
    deleteAccount = 16,
};

struct AccountActionRequest {
    AccountAction action = AccountAction::signIn;
    std::string email;
    std::string password;
    std::string code;
    std::string confirmationToken;
    bool withSession = false;
};

struct FeedbackSubmissionRequest {
    std::string gameId;
    bool positive = false;
    std::string comment;
    std::int64_t feedbackEpoch = 0;
};

struct GameReportRequest {
    std::string gameId;
    std::string reason;
    std::string detail;
};

struct AccountActionResult {
    bool ok = false;
    std::string code;
    std::string message;
    std::string email;
};

// With `work` the plan runs it on a worker thread and ignores `immediate`.
struct AccountActionPlan {
    AccountActionResult immediate;
    std::function<AccountActionResult(std::stop_token)> work;
};

struct BindExternalContentResult {
    bool bound = false;
    std::string code;
    std::string message;
    std::string mount;
    std::string path;
};

struct BindExternalContentWorkPlan {
    BindExternalContentResult immediate;
    std::function<BindExternalContentResult(std::stop_token)> work;
};

// The picker answers a folder path or the result that says why there is none.
using ExternalContentPickOutcome = std::variant<std::string, BindExternalContentResult>;

struct BindExternalContentPlan {
    BindExternalContentResult immediate;
    std::function<ExternalContentPickOutcome(std::stop_token)> pick;
    std::function<BindExternalContentWorkPlan(std::string_view)> prepare;
    std::function<BindExternalContentResult(std::stop_token)> work;
};

using AccountActionPlanner = std::function<AccountActionPlan(const AccountActionRequest&)>;
using FeedbackPlanner = std::function<AccountActionPlan(const FeedbackSubmissionRequest&)>;
using GameReportPlanner = std::function<AccountActionPlan(const GameReportRequest&)>;
using ExternalContentBindPlanner = std::function<BindExternalContentPlan(std::string_view)>;

// One kind of account, feedback or report request of one launcher realm. Owner thread of that
// realm, except the worker it starts.
class AccountActionControl : public std::enable_shared_from_this<AccountActionControl> {
public:
    AccountActionControl(js_runtime::CompletionPort port, js_runtime::RealmGeneration generation);
    ~AccountActionControl();
    AccountActionControl(const AccountActionControl&) = delete;
    AccountActionControl& operator=(const AccountActionControl&) = delete;

    // The promise; a closed or busy control rejects it rather than throwing.
    js_runtime::ValueHandle run(js_runtime::Realm& realm, AccountActionRequest request, const AccountActionPlanner& planner);
    js_runtime::ValueHandle run(js_runtime::Realm& realm, FeedbackSubmissionRequest request, const FeedbackPlanner& planner);
    js_runtime::ValueHandle run(js_runtime::Realm& realm, GameReportRequest request, const GameReportPlanner& planner);

    // Final: requests stop on a running worker and waits for it.
    void close() noexcept;
    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }

    static void settleOnOwner(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                              const AccountActionResult& result);
    static void rejectNow(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                          const AccountActionResult& result);

private:
    template <typename Request, typename Planner>
    js_runtime::ValueHandle runPlan(js_runtime::Realm& realm, Request request, const Planner& planner);
    void complete(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver, const AccountActionResult& result);

    js_runtime::CompletionPort port_;
    js_runtime::RealmGeneration generation_;
    bool busy_ = false;
    bool closed_ = false;
    std::jthread worker_;
};

// External content binding of one launcher realm: the picker, then the folder check, each on a
// worker thread. Owner thread of that realm, except the workers.
class ExternalContentBindControl : public std::enable_shared_from_this<ExternalContentBindControl> {
public:
    ExternalContentBindControl(js_runtime::CompletionPort port, js_runtime::RealmGeneration generation);
    ~ExternalContentBindControl();
    ExternalContentBindControl(const ExternalContentBindControl&) = delete;
    ExternalContentBindControl& operator=(const ExternalContentBindControl&) = delete;

    js_runtime::ValueHandle bind(js_runtime::Realm& realm, std::string_view gameId, const ExternalContentBindPlanner& planner,
                                 std::function<void()> contentBindingChanged);
    // Final: requests stop on a running worker and waits for it.
    void close() noexcept;
    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }

    [[nodiscard]] static js_runtime::ValueHandle bindResult(js_runtime::Realm& realm, const BindExternalContentResult& result);
    [[nodiscard]] static js_runtime::ValueHandle bindError(js_runtime::Realm& realm, const BindExternalContentResult& result);

private:
    void startPicker(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                     std::function<ExternalContentPickOutcome(std::stop_token)> pick,
                     std::function<BindExternalContentWorkPlan(std::string_view)> prepare,
                     std::function<void()> contentBindingChanged);
    void continueWorkOnOwner(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                             BindExternalContentWorkPlan workPlan, std::function<void()> contentBindingChanged);
    void settleOnOwner(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                       const BindExternalContentResult& result, const std::function<void()>& contentBindingChanged);
    void rejectNow(js_runtime::Realm& realm, const js_runtime::PromiseResolver& resolver,
                   const BindExternalContentResult& result);

    js_runtime::CompletionPort port_;
    js_runtime::RealmGeneration generation_;
    bool busy_ = false;
    bool closed_ = false;
    std::jthread worker_;
};

namespace internal {
// Posts to the port for that generation; false when the port refused it.
bool postExternalContentBindCompletion(const js_runtime::CompletionPort& port, js_runtime::RealmGeneration generation,
                                       js_runtime::CompletionPort::Completion completion);
} // namespace internal

} // namespace tovarin::player_core
