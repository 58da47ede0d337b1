#include "tovarin/player_core/CloudAccountClient.h"

#include "tovarin/net_transport/BlockingRequest.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tovarin::cloud_account {
namespace {

using net_transport::BlockingResponse;
using net_transport::HttpHeaderList;
using net_transport::HttpMethod;
using net_transport::HttpRequestOptions;
using nlohmann::json;

struct Refusal {
    std::string code;
    std::string message = "the cloud refused the request";
    std::string field;
    std::string email;
};

HttpRequestOptions requestOptions(const AccountProbeOptions& options) {
    HttpRequestOptions http;
    http.maxResponseBodyBytes = kCloudAccountAnswerLimit;
    const std::chrono::seconds phase{wholeSecondsFromMilliseconds(options.phaseTimeout)};
    http.resolveTimeout = phase;
    http.connectTimeout = phase;
    http.ioTimeout = phase;
    http.totalTimeout = std::chrono::seconds{wholeSecondsFromMilliseconds(options.totalTimeout)};
    http.userAgent = std::string(kCloudAccountUserAgent);
    return http;
}

std::string cookie(std::string_view session) { return "session=" + std::string(session); }

HttpHeaderList sessionHeaders(std::string_view session) {
    return {{"Cookie", cookie(session)}, {"Accept", "application/json"}};
}

HttpHeaderList jsonHeaders(std::string_view session) {
    HttpHeaderList headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!session.empty()) {
        headers.emplace_back("Cookie", cookie(session));
    }
    return headers;
}

// Compact, keys in byte order (the object type is ordered); bad UTF-8 is replaced, never thrown.
std::vector<std::uint8_t> jsonBody(const json& value) {
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return {text.begin(), text.end()};
}

BlockingResponse perform(std::string_view origin, std::string_view path, HttpRequestOptions options,
                         const std::stop_token& stop) {
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty()) {
        BlockingResponse response;
        response.error = net_transport::HttpTransportError{net_transport::HttpTransportErrorCode::RequestFailed,
                                                           "the configured cloud address is not usable"};
        return response;
    }
    return net_transport::blockingRequest(normalized + std::string(path), options, stop);
}

std::string transportDetail(const BlockingResponse& response) {
    if (response.error) {
        return "the cloud could not be reached: " + response.error->message;
    }
    return "the cloud answered " + std::to_string(response.status);
}

json parsed(const std::string& body) { return json::parse(body, nullptr, false); }

Refusal refusal(const BlockingResponse& response) {
    Refusal out;
    const json document = parsed(response.body);
    if (!document.is_object()) return out;
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return out;
    const auto text = [&](const char* key, std::string& into) {
        const auto member = error->find(key);
        if (member != error->end() && member->is_string()) into = member->get<std::string>();
    };
    text("code", out.code);
    text("message", out.message);
    text("field", out.field);
    if (out.code == "ACCOUNT_EXISTS") text("email", out.email);
    return out;
}

bool success(std::uint32_t status) { return status >= 200 && status <= 299; }
bool clientError(std::uint32_t status) { return status >= 400 && status <= 499; }

std::optional<Account> readAccount(const std::string& body) {
    const json document = parsed(body);
    if (!document.is_object()) return std::nullopt;
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object()) return std::nullopt;
    const auto id = data->find("id");
    const auto email = data->find("email");
    if (id == data->end() || !id->is_string() || email == data->end() || !email->is_string()) return std::nullopt;
    Account account;
    account.id = id->get<std::string>();
    account.email = email->get<std::string>();
    if (const auto providers = data->find("providers"); providers != data->end() && providers->is_array()) {
        std::vector<std::string> list;
        bool usable = true;
        for (const json& element : *providers) {
            if (!element.is_string()) {
                usable = false;
                break;
            }
            list.push_back(element.get<std::string>());
        }
        if (usable) account.providers = std::move(list);
    }
    if (const auto verified = data->find("emailVerified"); verified != data->end() && verified->is_boolean()) {
        account.emailVerified = verified->get<bool>();
    }
    if (const auto identities = data->find("identities"); identities != data->end() && identities->is_array()) {
        std::vector<AccountIdentity> list;
        bool usable = true;
        for (const json& element : *identities) {
            const auto provider = element.is_object() ? element.find("provider") : element.end();
            const auto subject = element.is_object() ? element.find("subject") : element.end();
            if (!element.is_object() || provider == element.end() || !provider->is_string() ||
                subject == element.end() || !subject->is_string()) {
                usable = false;
                break;
            }
            list.push_back({provider->get<std::string>(), subject->get<std::string>()});
        }
        if (usable) account.identities = std::move(list);
    }
    return account;
}

SignIn refusedSignIn(std::string detail) {
    SignIn out;
    out.status = AccountRequestStatus::Refused;
    out.detail = std::move(detail);
    return out;
}

SignIn postSignIn(std::string_view origin, std::string_view path, const json& body, AccountProbeOptions options,
                  std::string_view session) {
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = jsonHeaders(session);
    http.body = jsonBody(body);
    const BlockingResponse response = perform(origin, path, std::move(http), options.stop);
    SignIn out;
    if (!response.answered()) {
        out.status = AccountRequestStatus::Unreachable;
        out.detail = transportDetail(response);
        return out;
    }
    if (clientError(response.status)) {
        const Refusal r = refusal(response);
        out.status = AccountRequestStatus::Refused;
        out.detail = r.message;
        out.code = r.code;
        out.field = r.field;
        out.email = r.email;
        return out;
    }
    if (!success(response.status)) {
        out.status = AccountRequestStatus::Unreachable;
        out.detail = transportDetail(response);
        out.code = refusal(response).code;
        return out;
    }
    const std::string token = response.head ? detail::sessionFromSetCookie(response.head->headers) : std::string();
    if (token.empty()) {
        const json document = parsed(response.body);
        if (document.is_object()) {
            const auto data = document.find("data");
            if (data != document.end() && data->is_object()) {
                const auto flag = data->find("verificationRequired");
                if (flag != data->end() && flag->is_boolean() && flag->get<bool>()) {
                    SignIn unverified = refusedSignIn("the account still has to confirm its email");
                    unverified.code = "EMAIL_UNVERIFIED";
                    unverified.verificationRequired = true;
                    return unverified;
                }
            }
        }
    }
    std::optional<Account> account = readAccount(response.body);
    if (account && !token.empty()) {
        out.status = AccountRequestStatus::Ok;
        out.account = std::move(*account);
        out.session = token;
        return out;
    }
    if (account && !session.empty()) {
        out.status = AccountRequestStatus::Ok;
        out.account = std::move(*account);
        out.keptSession = true;
        return out;
    }
    out.status = AccountRequestStatus::Unreachable;
    out.detail = "the cloud accepted the sign-in without a usable session";
    return out;
}

AccountMutation refusedMutation(std::string detail, std::string code) {
    return {AccountRequestStatus::Refused, std::move(detail), std::move(code), {}};
}

AccountMutation unreachableMutation(const BlockingResponse& response) {
    return {AccountRequestStatus::Unreachable, transportDetail(response), {}, {}};
}

enum class SessionMutation { ClaimEmail, UnlinkSteam, PasswordSetup };

AccountMutation mutateSession(std::string_view origin, std::string_view session, std::string_view path,
                              SessionMutation kind, const std::optional<json>& body, AccountProbeOptions options) {
    HttpRequestOptions http = requestOptions(options);
    http.method = kind == SessionMutation::UnlinkSteam ? HttpMethod::Delete : HttpMethod::Post;
    http.headers = sessionHeaders(session);
    if (body) {
        http.headers.emplace_back("Content-Type", "application/json");
        http.body = jsonBody(*body);
    }
    const BlockingResponse response = perform(origin, path, std::move(http), options.stop);
    if (!response.answered()) return unreachableMutation(response);
    if (success(response.status)) return {AccountRequestStatus::Ok, {}, {}, {}};
    Refusal r = refusal(response);
    if (r.code.empty()) {
        if (response.status == 404 && kind != SessionMutation::UnlinkSteam) r.code = "NOT_FOUND";
        if (response.status == 405 && kind == SessionMutation::PasswordSetup) r.code = "NOT_FOUND";
        if (response.status == 429 && kind == SessionMutation::PasswordSetup) r.code = "RATE_LIMITED";
    }
    if (clientError(response.status)) return {AccountRequestStatus::Refused, r.message, r.code, r.field};
    return {AccountRequestStatus::Unreachable, transportDetail(response), r.code,
            kind == SessionMutation::PasswordSetup ? r.field : std::string()};
}

AccountMutation postMutation(std::string_view origin, std::string_view path, const json& body,
                             AccountProbeOptions options, std::string_view session) {
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = jsonHeaders(session);
    http.body = jsonBody(body);
    const BlockingResponse response = perform(origin, path, std::move(http), options.stop);
    if (!response.answered()) return unreachableMutation(response);
    if (success(response.status)) return {AccountRequestStatus::Ok, {}, {}, {}};
    const Refusal r = refusal(response);
    if (clientError(response.status)) {
        return {AccountRequestStatus::Refused, r.message, response.status == 404 ? std::string("NOT_FOUND") : r.code,
                r.field};
    }
    return {AccountRequestStatus::Unreachable, transportDetail(response), r.code, r.field};
}

// The short requests: Ok on 2xx, Refused on the statuses `refuses` admits, else Unreachable.
template <typename Refuses>
AccountRequest plainRequest(std::string_view origin, std::string_view path, HttpRequestOptions http,
                            const std::stop_token& stop, Refuses refuses) {
    const BlockingResponse response = perform(origin, path, std::move(http), stop);
    if (!response.answered()) return {AccountRequestStatus::Unreachable, transportDetail(response)};
    if (success(response.status)) return {AccountRequestStatus::Ok, {}};
    if (refuses(response.status)) return {AccountRequestStatus::Refused, refusal(response).message};
    return {AccountRequestStatus::Unreachable, transportDetail(response)};
}

} // namespace

std::int64_t wholeSecondsFromMilliseconds(std::int64_t milliseconds) noexcept {
    return milliseconds <= 1999 ? 1 : milliseconds / 1000;
}

namespace detail {

std::string sessionFromSetCookie(const std::vector<std::pair<std::string, std::string>>& headers) {
    static constexpr std::string_view kName = "session=";
    for (const auto& [name, value] : headers) {
        if (name != "set-cookie" || value.size() < 8) continue;
        std::size_t at = value.find(kName);
        while (at != std::string::npos) {
            std::size_t before = at;
            while (before > 0 && value[before - 1] == ' ') --before;
            const bool boundary = before == 0 || value[before - 1] == ';' || value[before - 1] == ',';
            if (boundary) {
                const std::size_t start = at + kName.size();
                const std::size_t end = value.find_first_of(";,", start);
                std::string token = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!token.empty()) return token;
            }
            at = value.find(kName, at + 1);
        }
    }
    return {};
}

} // namespace detail

AccountProbe probeAccount(std::string_view origin, std::string_view session, AccountProbeOptions options) {
    if (session.empty()) return {AccountRequestStatus::Refused, {}, {}};
    HttpRequestOptions http = requestOptions(options);
    http.headers = sessionHeaders(session);
    const BlockingResponse response = perform(origin, "/api/auth/me", std::move(http), options.stop);
    if (!response.answered()) return {AccountRequestStatus::Unreachable, {}, transportDetail(response)};
    if (response.status == 401 || response.status == 403) return {AccountRequestStatus::Refused, {}, {}};
    if (success(response.status)) {
        if (std::optional<Account> account = readAccount(response.body)) {
            return {AccountRequestStatus::Ok, std::move(*account), {}};
        }
        return {AccountRequestStatus::Unreachable, {}, "the cloud answered with an unusable user"};
    }
    return {AccountRequestStatus::Unreachable, {}, transportDetail(response)};
}

AccountRequest signOut(std::string_view origin, std::string_view session, AccountProbeOptions options) {
    if (session.empty()) return {AccountRequestStatus::Ok, {}};
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = sessionHeaders(session);
    const BlockingResponse response = perform(origin, "/api/auth/logout", std::move(http), options.stop);
    if (response.answered() && (success(response.status) || response.status == 401 || response.status == 403)) {
        return {AccountRequestStatus::Ok, {}};
    }
    return {AccountRequestStatus::Unreachable, transportDetail(response)};
}

SignIn signInWithPassword(std::string_view origin, std::string_view email, std::string_view password,
                          AccountProbeOptions options) {
    if (email.empty() || password.empty()) return refusedSignIn("an email and a password are both required");
    return postSignIn(origin, "/api/auth/login", json{{"email", email}, {"password", password}}, std::move(options), {});
}

SignIn registerWithPassword(std::string_view origin, std::string_view email, std::string_view password,
                            AccountProbeOptions options) {
    if (email.empty() || password.empty()) return refusedSignIn("an email and a password are both required");
    return postSignIn(origin, "/api/auth/register", json{{"email", email}, {"password", password}}, std::move(options),
                      {});
}

SignIn verifyEmail(std::string_view origin, std::string_view email, std::string_view code, AccountProbeOptions options,
                   std::string_view session) {
    if (email.empty() || code.empty()) return refusedSignIn("an email and a code are both required");
    return postSignIn(origin, "/api/auth/verify-email", json{{"email", email}, {"code", code}}, std::move(options),
                      session);
}

SignIn signInWithApple(std::string_view origin, std::string_view identityToken, std::string_view nonce,
                       AccountProbeOptions options) {
    if (identityToken.empty() || nonce.empty()) {
        return refusedSignIn("an identity token and its nonce are both required");
    }
    return postSignIn(origin, "/api/auth/apple",
                      json{{"identityToken", identityToken}, {"nonce", nonce}, {"offerLink", true}}, std::move(options),
                      {});
}

SignIn signInWithSteam(std::string_view origin, std::string_view ticket, AccountProbeOptions options) {
    if (ticket.empty()) return refusedSignIn("a Steam session ticket is required");
    return postSignIn(origin, "/api/auth/steam", json{{"ticket", ticket}}, std::move(options), {});
}

SteamBinding steamBinding(const Account& account) {
    if (!account.identities) return {};
    std::optional<std::string> subject;
    for (const AccountIdentity& identity : *account.identities) {
        if (identity.provider != "steam") continue;
        if (identity.subject.empty() || (subject && *subject != identity.subject)) return {};
        subject = identity.subject;
    }
    if (!subject) return {SteamBindingState::Unlinked, {}};
    return {SteamBindingState::Linked, *subject};
}

AccountMutation claimEmail(std::string_view origin, std::string_view session, std::string_view email,
                           std::string_view password, AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("a session is required", {});
    return mutateSession(origin, session, "/api/auth/email/claim", SessionMutation::ClaimEmail,
                         json{{"email", email}, {"password", password}}, std::move(options));
}

AccountMutation sendPasswordSetupCode(std::string_view origin, std::string_view session, AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("a session is required", "UNAUTHORIZED");
    return mutateSession(origin, session, "/api/auth/password/setup", SessionMutation::PasswordSetup,
                         json::object(), std::move(options));
}

AccountMutation confirmPasswordSetup(std::string_view origin, std::string_view session, std::string_view code,
                                     std::string_view password, AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("a session is required", "UNAUTHORIZED");
    return mutateSession(origin, session, "/api/auth/password/setup/confirm", SessionMutation::PasswordSetup,
                         json{{"code", code}, {"password", password}}, std::move(options));
}

AccountMutation unlinkSteam(std::string_view origin, std::string_view session, AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("there is no session to unlink a Steam account from", "UNAUTHORIZED");
    return mutateSession(origin, session, "/api/auth/steam/link", SessionMutation::UnlinkSteam, std::nullopt,
                         std::move(options));
}

AccountMutation linkSteam(std::string_view origin, std::string_view session, std::string_view ticket,
                          AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("there is no session to link a Steam account to", "UNAUTHORIZED");
    if (ticket.empty()) return refusedMutation("a Steam session ticket is required", "VALIDATION");
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = sessionHeaders(session);
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = jsonBody(json{{"ticket", ticket}});
    const BlockingResponse response = perform(origin, "/api/auth/steam/link", std::move(http), options.stop);
    if (!response.answered()) return unreachableMutation(response);
    if (success(response.status)) return {AccountRequestStatus::Ok, {}, {}, {}};
    const Refusal r = refusal(response);
    if (clientError(response.status)) return {AccountRequestStatus::Refused, r.message, r.code, r.field};
    return {AccountRequestStatus::Unreachable, transportDetail(response), r.code, {}};
}

AccountMutation linkApple(std::string_view origin, std::string_view session, std::string_view identityToken,
                          std::string_view nonce, AccountProbeOptions options) {
    if (session.empty()) return refusedMutation("a session is required", "UNAUTHORIZED");
    if (identityToken.empty() || nonce.empty()) {
        return refusedMutation("an identity token and its nonce are both required", "VALIDATION");
    }
    return postMutation(origin, "/api/auth/apple/link", json{{"identityToken", identityToken}, {"nonce", nonce}},
                        std::move(options), session);
}

AccountMutation forgotPassword(std::string_view origin, std::string_view email, AccountProbeOptions options) {
    return postMutation(origin, "/api/auth/forgot-password", json{{"email", email}}, std::move(options), {});
}

AccountMutation resetPassword(std::string_view origin, std::string_view email, std::string_view code,
                              std::string_view newPassword, AccountProbeOptions options) {
    return postMutation(origin, "/api/auth/reset-password",
                        json{{"email", email}, {"code", code}, {"newPassword", newPassword}}, std::move(options), {});
}

AccountRequest confirmEmailByToken(std::string_view origin, std::string_view token, AccountProbeOptions options) {
    if (token.empty()) return {AccountRequestStatus::Refused, "a token is required"};
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = jsonHeaders({});
    http.body = jsonBody(json{{"token", token}});
    return plainRequest(origin, "/api/auth/verify-email", std::move(http), options.stop, clientError);
}

AccountRequest resendVerification(std::string_view origin, std::string_view email, AccountProbeOptions options) {
    if (email.empty()) return {AccountRequestStatus::Refused, "an email is required"};
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Post;
    http.headers = jsonHeaders({});
    http.body = jsonBody(json{{"email", email}});
    return plainRequest(origin, "/api/auth/resend-verification", std::move(http), options.stop,
                        [](std::uint32_t status) { return status == 429; });
}

AccountRequest deleteAccount(std::string_view origin, std::string_view session, AccountProbeOptions options) {
    if (session.empty()) return {AccountRequestStatus::Refused, "there is no session to erase an account for"};
    HttpRequestOptions http = requestOptions(options);
    http.method = HttpMethod::Delete;
    http.headers = sessionHeaders(session);
    return plainRequest(origin, "/api/auth/account", std::move(http), options.stop, clientError);
}

} // namespace tovarin::cloud_account
