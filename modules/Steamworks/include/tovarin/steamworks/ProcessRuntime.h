#pragma once

// The one owner of the process's Steam objects: the session, the text entry service and the
// authentication service with its backend, published through process-wide weak references. The
// process entry makes one runtime for the life of the process; a second one made while one is
// live stays inert. The statics are safe from any thread; the objects they return are main-thread
// objects.

#include <memory>

namespace tovarin::steamworks {

class AuthBackend;
class AuthService;
class SteamSession;
class SteamSessionOps;
class TextEntryService;

class ProcessRuntime {
public:
    ProcessRuntime();
    ~ProcessRuntime();
    ProcessRuntime(const ProcessRuntime&) = delete;
    ProcessRuntime& operator=(const ProcessRuntime&) = delete;

    // Null when no runtime is live.
    [[nodiscard]] static std::shared_ptr<SteamSession> session();
    [[nodiscard]] static std::shared_ptr<TextEntryService> service();
    [[nodiscard]] static std::shared_ptr<AuthService> auth();
    // Once per frame on the main thread: the session, then text entry, then authentication.
    static void pump();

    // Whether this runtime owns the process's Steam objects.
    [[nodiscard]] bool live() const { return session_ != nullptr; }

private:
    std::shared_ptr<SteamSessionOps> session_;
    std::shared_ptr<TextEntryService> service_;
    std::unique_ptr<AuthBackend> authBackend_;
    std::shared_ptr<AuthService> auth_;
};

} // namespace tovarin::steamworks
