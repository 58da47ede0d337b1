/*
 * Runs launcher requests that may take time and reports each through a promise. A planner is
 * called first on the owner side; it either gives an immediate result or returns work, which runs
 * on the control's single worker thread. The worker touches neither the realm nor the control's
 * flags: it posts a completion to the port, and that completion clears the busy flag and settles
 * the promise. Both controls accept one request at a time. Closing stops and joins the worker,
 * after which late completions do nothing.
 */
#include "tovarin/player_core/LauncherRequests.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/SessionTypes.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace tovarin::player_core {

using js_runtime::CompletionPostOutcome;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::PromiseResolver;
using js_runtime::Realm;
using js_runtime::ValueHandle;

namespace {

// Joining the finished previous worker before a new one starts; it has already posted.
void joinFinished(std::jthread& worker) {
    if (worker.joinable()) {
        worker.join();
    }
}

// Blocks until the work returns, so work that ignores its stop token holds up the caller. The stop
// is requested before the join so that work which watches the token can end early. Exceptions are
// swallowed because the destructors reach this through close().
void stopAndJoin(std::jthread& worker) noexcept {
    try {
        if (worker.joinable()) {
            worker.request_stop();
            worker.join();
        }
    } catch (...) {
        // The flags are set all the same.
    }
}

} // namespace

// ---- account, feedback and report requests ----

AccountActionControl::AccountActionControl(js_runtime::CompletionPort port, js_runtime::RealmGeneration generation)
    : port_(std::move(port)), generation_(generation) {}

AccountActionControl::~AccountActionControl() { close(); }

// Can be called repeatedly: the destructor calls it again, and by then the worker is no longer
// joinable. The closed flag is set before the join, so a completion posted while waiting is
// ignored when it runs.
void AccountActionControl::close() noexcept {
    closed_ = true;
    // Joined, not detached: the plan's work may reach services that the session stops next.
    stopAndJoin(worker_);
    busy_ = false;
}

// Fills gaps so that script always sees a message and a code. An empty message and code become
// "The account request failed" and "unknown".
void AccountActionControl::rejectNow(Realm& realm, const PromiseResolver& resolver, const AccountActionResult& result) {
    const ValueHandle error =
        realm.createError(NativeErrorKind::Error, result.message.empty() ? "The account request failed" : result.message);
    // The email is exposed for this one code only; other failures that carry an email do not pass
    // it on.
    if (result.code == "apple-account-exists" && !result.email.empty()) {
        realm.setProperty(error, "email", NativeValue(result.email));
    }
    realm.setProperty(error, "code", NativeValue(result.code.empty() ? std::string("unknown") : result.code));
    (void)resolver.rejectOnOwner(realm, NativeValue(error));
}

// Success resolves with an object holding ok and, when present, the code. The result's message is
// used only for failures.
void AccountActionControl::settleOnOwner(Realm& realm, const PromiseResolver& resolver, const AccountActionResult& result) {
    if (!result.ok) {
        rejectNow(realm, resolver, result);
        return;
    }
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "ok", NativeValue(true));
    if (!result.code.empty()) {
        realm.setProperty(object, "code", NativeValue(result.code));
    }
    (void)resolver.resolveOnOwner(realm, NativeValue(object));
}

void AccountActionControl::complete(Realm& realm, const PromiseResolver& resolver, const AccountActionResult& result) {
    // The promise is left unsettled after a close, since the launcher it belonged to has gone.
    if (closed_) {
        return;
    }
    // Cleared first, so a request started from the promise's reactions is accepted.
    busy_ = false;
    settleOnOwner(realm, resolver, result);
}

// Shared body of the three run overloads. Refusals and failures come back as a rejected promise
// rather than as an exception from the planner or the thread start. Since the overloads share one
// busy flag, a game report made while feedback is being sent is rejected with "busy".
template <typename Request, typename Planner>
ValueHandle AccountActionControl::runPlan(Realm& realm, Request request, const Planner& planner) {
    js_runtime::Promise promise = realm.createPromise();
    const PromiseResolver resolver = promise.resolver;
    if (closed_) {
        rejectNow(realm, resolver, {false, "stale", "The launcher is closed", {}});
        return promise.value;
    }
    if (busy_) {
        rejectNow(realm, resolver, {false, "busy", "Another account request is already running", {}});
        return promise.value;
    }
    // Set before the planner runs, so a planner that calls back into this control is refused
    // instead of starting a second request. Each exit below that leaves no worker running must
    // clear it.
    busy_ = true;
    AccountActionPlan plan;
    try {
        if (!planner) {
            // Thrown here so that a missing planner goes through the same cleanup and rejection as
            // a planner that fails.
            throw std::bad_function_call();
        }
        plan = planner(request);
    } catch (const std::exception& error) {
        busy_ = false;
        rejectNow(realm, resolver, {false, "unknown", error.what(), {}});
        return promise.value;
    } catch (...) {
        busy_ = false;
        rejectNow(realm, resolver, {false, "unknown", "The account request could not be prepared", {}});
        return promise.value;
    }
    // A plan without work is already decided, for example the stale plan, so it settles before the
    // promise is returned.
    if (!plan.work) {
        busy_ = false;
        settleOnOwner(realm, resolver, plan.immediate);
        return promise.value;
    }
    try {
        // The busy flag was clear on entry, so an earlier worker has no request left to serve and
        // this join should be short.
        joinFinished(worker_);
        // The control is captured weakly, so it must be owned by a shared pointer or the
        // completion finds nothing to lock. A strong capture could make the worker release the
        // last reference, and the destructor would then try to join the thread it runs on.
        worker_ = std::jthread([weak = weak_from_this(), port = port_, generation = generation_, resolver,
                                work = std::move(plan.work)](std::stop_token stop) {
            AccountActionResult result;
            // An exception leaving a thread's function ends the process, so failures of the work
            // are turned into ordinary results here.
            try {
                result = work(stop);
            } catch (const std::exception& error) {
                result = {false, "unknown", error.what(), {}};
            } catch (...) {
                result = {false, "unknown", "The account request failed", {}};
            }
            const CompletionPostOutcome outcome =
                port.post(generation, [weak, resolver, result = std::move(result)](Realm& realm) {
                    // The lock keeps the control alive until the promise has been settled, even if
                    // the owner lets go of it meanwhile.
                    if (const std::shared_ptr<AccountActionControl> control = weak.lock()) {
                        control->complete(realm, resolver, result);
                    }
                });
            if (outcome == CompletionPostOutcome::Refused) {
                spdlog::warn("Account request completion dropped for a stale launcher");
            }
        });
    } catch (const std::exception& error) {
        // The thread could not be started, so no completion will come to clear the flag or settle
        // the promise.
        busy_ = false;
        rejectNow(realm, resolver, {false, "unknown", error.what(), {}});
    } catch (...) {
        busy_ = false;
        rejectNow(realm, resolver, {false, "unknown", "The account request could not start", {}});
    }
    return promise.value;
}

ValueHandle AccountActionControl::run(Realm& realm, AccountActionRequest request, const AccountActionPlanner& planner) {
    return runPlan(realm, std::move(request), planner);
}
ValueHandle AccountActionControl::run(Realm& realm, FeedbackSubmissionRequest request, const FeedbackPlanner& planner) {
    return runPlan(realm, std::move(request), planner);
}
ValueHandle AccountActionControl::run(Realm& realm, GameReportRequest request, const GameReportPlanner& planner) {
    return runPlan(realm, std::move(request), planner);
}

// ---- external content binding ----

namespace internal {

// Reduces the port's outcome to whether the completion was accepted; any outcome other than Posted
// counts as dropped.
bool postExternalContentBindCompletion(const js_runtime::CompletionPort& port, js_runtime::RealmGeneration generation,
                                       js_runtime::CompletionPort::Completion completion) {
    return port.post(generation, std::move(completion)) == CompletionPostOutcome::Posted;
}

} // namespace internal

namespace {

void warnIfCompletionDropped(bool posted) {
    if (!posted) {
        spdlog::warn("External content binding completion dropped for a stale launcher");
    }
}

BindExternalContentResult unknownBindFailure(std::string message) {
    return BindExternalContentResult{false, "unknown", std::move(message), {}, {}};
}

} // namespace

ExternalContentBindControl::ExternalContentBindControl(js_runtime::CompletionPort port, js_runtime::RealmGeneration generation)
    : port_(std::move(port)), generation_(generation) {}

ExternalContentBindControl::~ExternalContentBindControl() { close(); }

void ExternalContentBindControl::close() noexcept {
    closed_ = true;
    stopAndJoin(worker_);
    busy_ = false;
}

// Empty fields are left off the object, so script sees them as undefined rather than as empty
// strings.
ValueHandle ExternalContentBindControl::bindResult(Realm& realm, const BindExternalContentResult& result) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "bound", NativeValue(result.bound));
    if (!result.code.empty()) {
        realm.setProperty(object, "code", NativeValue(result.code));
    }
    if (!result.mount.empty()) {
        realm.setProperty(object, "mount", NativeValue(result.mount));
    }
    if (!result.path.empty()) {
        realm.setProperty(object, "path", NativeValue(result.path));
    }
    return object;
}

ValueHandle ExternalContentBindControl::bindError(Realm& realm, const BindExternalContentResult& result) {
    // The message is passed through the sanitizer before script sees it; when nothing comes back,
    // the fixed text is used.
    const std::optional<std::string> cleaned = sanitizeResumeDetail(result.message);
    const ValueHandle error = realm.createError(NativeErrorKind::Error, cleaned ? *cleaned : "External content binding failed");
    realm.setProperty(error, "code", NativeValue(result.code.empty() ? std::string("unknown") : result.code));
    return error;
}

void ExternalContentBindControl::rejectNow(Realm& realm, const PromiseResolver& resolver,
                                           const BindExternalContentResult& result) {
    (void)resolver.rejectOnOwner(realm, NativeValue(bindError(realm, result)));
}

// Three outcomes: a bound folder notifies and resolves, code "cancelled" resolves with bound set
// to false, and any other failure rejects. Backing out of the picker is thus not an error for
// script, while code "busy" is.
void ExternalContentBindControl::settleOnOwner(Realm& realm, const PromiseResolver& resolver,
                                               const BindExternalContentResult& result,
                                               const std::function<void()>& contentBindingChanged) {
    if (result.bound) {
        if (contentBindingChanged) {
            try {
                // Runs before the promise resolves. An exception from it is dropped because the
                // folder is already bound and the promise must still settle.
                contentBindingChanged();
            } catch (...) {
            }
        }
        (void)resolver.resolveOnOwner(realm, NativeValue(bindResult(realm, result)));
    } else if (result.code == "cancelled") {
        (void)resolver.resolveOnOwner(realm, NativeValue(bindResult(realm, result)));
    } else {
        rejectNow(realm, resolver, result);
    }
}

ValueHandle ExternalContentBindControl::bind(Realm& realm, std::string_view gameId, const ExternalContentBindPlanner& planner,
                                             std::function<void()> contentBindingChanged) {
    js_runtime::Promise promise = realm.createPromise();
    const PromiseResolver resolver = promise.resolver;
    if (closed_) {
        rejectNow(realm, resolver, {false, "stale", "Launcher content binder is closed", {}, {}});
        return promise.value;
    }
    if (busy_) {
        rejectNow(realm, resolver, {false, "busy", "Another external content folder is being checked", {}, {}});
        return promise.value;
    }
    // Stays set through picking, preparing and working, so the whole chain counts as one request
    // and a second bind meanwhile gets "busy".
    busy_ = true;
    BindExternalContentPlan plan;
    try {
        if (!planner) {
            throw std::bad_function_call();
        }
        plan = planner(gameId);
    } catch (const std::exception& error) {
        busy_ = false;
        rejectNow(realm, resolver, unknownBindFailure(error.what()));
        return promise.value;
    } catch (...) {
        busy_ = false;
        rejectNow(realm, resolver, unknownBindFailure("Native external content picker failed"));
        return promise.value;
    }
    // The plan's shape picks the route. Without a picker, its own work or immediate result is
    // used; with a picker, a prepare step is also needed to turn the chosen folder into work, and
    // its absence is reported as "picker-failed".
    if (!plan.pick) {
        continueWorkOnOwner(realm, resolver, BindExternalContentWorkPlan{plan.immediate, std::move(plan.work)},
                            std::move(contentBindingChanged));
    } else if (!plan.prepare) {
        busy_ = false;
        settleOnOwner(realm, resolver, {false, "picker-failed", "Binding plan is unavailable", {}, {}}, contentBindingChanged);
    } else {
        startPicker(realm, resolver, std::move(plan.pick), std::move(plan.prepare), std::move(contentBindingChanged));
    }
    return promise.value;
}

void ExternalContentBindControl::startPicker(Realm& realm, const PromiseResolver& resolver,
                                             std::function<ExternalContentPickOutcome(std::stop_token)> pick,
                                             std::function<BindExternalContentWorkPlan(std::string_view)> prepare,
                                             std::function<void()> contentBindingChanged) {
    // The callback is copied into the thread, not moved, because the handlers at the end still
    // pass it on if the thread cannot start. The picker and prepare steps are not needed there and
    // are moved.
    try {
        joinFinished(worker_);
        worker_ = std::jthread([weak = weak_from_this(), port = port_, generation = generation_, resolver,
                                pick = std::move(pick), prepare = std::move(prepare),
                                changed = contentBindingChanged](std::stop_token stop) mutable {
            // The outcome holds either a folder path or a finished result, and a failed pick is
            // stored as the latter.
            ExternalContentPickOutcome outcome = unknownBindFailure("Native external content picker failed");
            try {
                outcome = pick(stop);
            } catch (const std::exception& error) {
                outcome = unknownBindFailure(error.what());
            } catch (...) {
                outcome = unknownBindFailure("Native external content picker failed");
            }
            warnIfCompletionDropped(internal::postExternalContentBindCompletion(
                port, generation,
                [weak, resolver, outcome = std::move(outcome), prepare = std::move(prepare),
                 changed = std::move(changed)](Realm& realm) mutable {
                    const std::shared_ptr<ExternalContentBindControl> control = weak.lock();
                    // Checked before the prepare step, so nothing is planned for a closed
                    // launcher.
                    if (!control || control->closed_) {
                        return;
                    }
                    // A path means the user chose a folder. The prepare step then runs here in the
                    // completion, not on the picker thread.
                    if (const std::string* folder = std::get_if<std::string>(&outcome)) {
                        BindExternalContentWorkPlan workPlan;
                        try {
                            workPlan = prepare(*folder);
                        } catch (const std::exception& error) {
                            control->busy_ = false;
                            control->settleOnOwner(realm, resolver, unknownBindFailure(error.what()), changed);
                            return;
                        } catch (...) {
                            control->busy_ = false;
                            control->settleOnOwner(realm, resolver, unknownBindFailure("External content binding plan failed"),
                                                   changed);
                            return;
                        }
                        // The busy flag is deliberately still set, because the request goes on
                        // with a second worker. That call first joins the picker thread, so the
                        // port must not run this completion on the picker thread itself.
                        control->continueWorkOnOwner(realm, resolver, std::move(workPlan), std::move(changed));
                        return;
                    }
                    control->busy_ = false;
                    // The folder case has returned by now, so the variant must hold a result and
                    // this get cannot throw.
                    control->settleOnOwner(realm, resolver, std::get<BindExternalContentResult>(outcome), changed);
                }));
        });
    } catch (const std::exception& error) {
        busy_ = false;
        settleOnOwner(realm, resolver, unknownBindFailure(error.what()), contentBindingChanged);
    } catch (...) {
        busy_ = false;
        settleOnOwner(realm, resolver, unknownBindFailure("External content picker could not start"), contentBindingChanged);
    }
}

// Reached from bind when there is no picker, and from the picker's completion once a folder is
// prepared. The busy flag is set on entry in both cases, and each path here either clears it or
// leaves that to the worker's completion.
void ExternalContentBindControl::continueWorkOnOwner(Realm& realm, const PromiseResolver& resolver,
                                                     BindExternalContentWorkPlan workPlan,
                                                     std::function<void()> contentBindingChanged) {
    if (!workPlan.work) {
        busy_ = false;
        settleOnOwner(realm, resolver, workPlan.immediate, contentBindingChanged);
        return;
    }
    try {
        // After a pick this joins the picker thread, which may still be returning from its post.
        // If the join fails, no new worker is started and the request is rejected.
        joinFinished(worker_);
    } catch (const std::exception& error) {
        busy_ = false;
        rejectNow(realm, resolver, unknownBindFailure(error.what()));
        return;
    }
    try {
        // The callback can be moved this time, because the handlers below only reject and do not
        // need it.
        worker_ = std::jthread([weak = weak_from_this(), port = port_, generation = generation_, resolver,
                                work = std::move(workPlan.work),
                                changed = std::move(contentBindingChanged)](std::stop_token stop) mutable {
            BindExternalContentResult result;
            try {
                result = work(stop);
            } catch (const std::exception& error) {
                result = unknownBindFailure(error.what());
            } catch (...) {
                result = unknownBindFailure("External content worker failed");
            }
            warnIfCompletionDropped(internal::postExternalContentBindCompletion(
                port, generation,
                [weak, resolver, result = std::move(result), changed = std::move(changed)](Realm& realm) {
                    const std::shared_ptr<ExternalContentBindControl> control = weak.lock();
                    if (!control || control->closed_) {
                        return;
                    }
                    // Cleared before settling, so the change callback or the promise's reactions
                    // can start another bind at once.
                    control->busy_ = false;
                    control->settleOnOwner(realm, resolver, result, changed);
                }));
        });
    } catch (const std::exception& error) {
        busy_ = false;
        rejectNow(realm, resolver, unknownBindFailure(error.what()));
    } catch (...) {
        busy_ = false;
        rejectNow(realm, resolver, unknownBindFailure("External content worker could not start"));
    }
}

} // namespace tovarin::player_core
