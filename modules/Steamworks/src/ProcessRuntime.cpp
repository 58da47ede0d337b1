#include "tovarin/steamworks/ProcessRuntime.h"

#include "tovarin/steamworks/AuthService.h"
#include "tovarin/steamworks/SteamSession.h"
#include "tovarin/steamworks/TextEntryService.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace tovarin::steamworks {
namespace {

struct ProcessObjects {
    std::mutex mutex;
    std::weak_ptr<SteamSessionOps> session;
    std::weak_ptr<TextEntryService> service;
    std::weak_ptr<AuthService> auth;
};

ProcessObjects& processObjects() {
    static ProcessObjects objects;
    return objects;
}

} // namespace

ProcessRuntime::ProcessRuntime() {
    ProcessObjects& process = processObjects();
    std::lock_guard lock(process.mutex);
    // A session someone still holds keeps the earlier runtime's objects in service.
    if (!process.session.expired()) {
        spdlog::error("steam session | a process runtime already exists; this one stays inert");
        return;
    }
    auto session = makeSteamSession();
    service_ = std::make_shared<TextEntryService>(session);
    auth_ = std::make_shared<AuthService>(session);
    process.session = session;
    process.service = service_;
    process.auth = auth_;
    session_ = std::move(session);
}

ProcessRuntime::~ProcessRuntime() {
    if (!live()) {
        return;
    }
    // The objects are released after the lock: their destructors may ask for the process objects.
    auto auth = std::move(auth_);
    auto service = std::move(service_);
    auto session = std::move(session_);
    {
        std::lock_guard lock(processObjects().mutex);
        // Shut authentication down first, so a caller still holding it never uses a dead backend.
        auth->shutdown();
    }
    auth.reset();
    service.reset();
    session.reset();
}

std::shared_ptr<SteamSession> ProcessRuntime::session() {
    ProcessObjects& process = processObjects();
    std::lock_guard lock(process.mutex);
    return process.session.lock();
}

std::shared_ptr<TextEntryService> ProcessRuntime::service() {
    ProcessObjects& process = processObjects();
    std::lock_guard lock(process.mutex);
    return process.service.lock();
}

std::shared_ptr<AuthService> ProcessRuntime::auth() {
    ProcessObjects& process = processObjects();
    std::lock_guard lock(process.mutex);
    return process.auth.lock();
}

void ProcessRuntime::pump() {
    std::shared_ptr<SteamSessionOps> session;
    std::shared_ptr<TextEntryService> service;
    std::shared_ptr<AuthService> auth;
    {
        ProcessObjects& process = processObjects();
        std::lock_guard lock(process.mutex);
        session = process.session.lock();
        service = process.service.lock();
        auth = process.auth.lock();
    }
    // Order matters: what the session delivers is consumed by the services in the same frame.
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
