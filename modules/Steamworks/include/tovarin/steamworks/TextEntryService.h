#pragma once

// The Steam on-screen text entry, handed out as leases so that one text field at a time owns the
// keyboard. Main thread only.

#include <memory>

namespace tovarin::steamworks {

class SteamSessionOps;

// A claim on the on-screen text entry. An empty lease (default-constructed, or from a service
// without Steam) can show nothing.
class TextEntryLease {
public:
    TextEntryLease() = default;
    explicit TextEntryLease(std::shared_ptr<SteamSessionOps> session);

    // Whether the lease can show the Steam keyboard at all.
    [[nodiscard]] bool available() const;

private:
    std::shared_ptr<SteamSessionOps> session_;
};

class TextEntryService {
public:
    explicit TextEntryService(std::shared_ptr<SteamSessionOps> session);

    // A new lease; it can show nothing while Steam is absent.
    [[nodiscard]] std::shared_ptr<TextEntryLease> lease();
    // Collects text-entry answers the session delivered in its own pump.
    void pump();

private:
    std::shared_ptr<SteamSessionOps> session_;
};

} // namespace tovarin::steamworks
