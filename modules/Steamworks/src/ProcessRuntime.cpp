#include "tovarin/steamworks/ProcessRuntime.h"

#include "tovarin/steamworks/Auth.h"
#include "tovarin/steamworks/SteamSession.h"
#include "tovarin/steamworks/TextEntry.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace tovarin::steamworks {
namespace {

std::mutex processMutex;
std::weak_ptr<SteamSessionOps> processSession;
std::weak_ptr<TextEntryService> processService;
std::weak_ptr<AuthService> processAuth;

} // namespace

ProcessRuntime::ProcessRuntime() {
    const std::lock_guard lock(processMutex);
    // A session someone still holds keeps the earlier runtime's objects in service.
    if (!processSession.expired()) {
        spdlog::error("steam session | a process runtime already exists; this one stays inert");
        return;
    }
    std::shared_ptr<SteamSessionOps> session = makeSteamSession();
    service_ = std::make_shared<TextEntryService>(makeSteamBackend(session));
    authBackend_ = makeSteamAuthBackend(session);
    auth_ = std::make_shared<AuthService>(authBackend_.get());
    processSession = session;
    processService = service_;
    processAuth = auth_;
    session_ = std::move(session);
}

ProcessRuntime::~ProcessRuntime() {
    if (!live()) {
        return;
    }
    const std::lock_guard lock(processMutex);
    // Shut authentication down first, so a caller still holding it never reaches a dead backend.
    auth_->shutdown();
    auth_.reset();
    authBackend_.reset();
    service_.reset();
    session_.reset();
}

std::shared_ptr<SteamSession> ProcessRuntime::session() {
    const std::lock_guard lock(processMutex);
    return processSession.lock();
}

std::shared_ptr<TextEntryService> ProcessRuntime::service() {
    const std::lock_guard lock(processMutex);
    return processService.lock();
}

std::shared_ptr<AuthService> ProcessRuntime::auth() {
    const std::lock_guard lock(processMutex);
    return processAuth.lock();
}

void ProcessRuntime::pump() {
    std::shared_ptr<SteamSessionOps> session;
    std::shared_ptr<TextEntryService> service;
    std::shared_ptr<AuthService> auth;
    {
        const std::lock_guard lock(processMutex);
        session = processSession.lock();
        service = processService.lock();
        auth = processAuth.lock();
    }
    // What the session delivers is consumed by the services in the same frame.
    if (session) {
        session->pump();
    }
    if (service) {
        service->pump();
    }
    if (auth) {
        auth->pump();
    }
}

} // namespace tovarin::steamworks
