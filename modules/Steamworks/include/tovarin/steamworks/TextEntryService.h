#pragma once

// The Steam on-screen text entry, handed out as leases so that one text field at a time owns the
// keyboard. Main thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovarin::steamworks {

class SteamSessionOps;

struct TextEntryRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct TextEntryRequest {
    std::string title;
    std::string value; // the initial text
    std::string kind;
    std::optional<double> maxLength;
    std::optional<TextEntryRect> rect; // where the caller's text control sits
};

// "pending" carries the entry's id, "submitted" the entered text; other statuses end an entry.
struct TextEntryResult {
    std::string status;
    std::uint64_t id = 0;
    std::string text;
};

// A claim on the on-screen text entry. An empty lease (default-constructed, or from a service
// without Steam) can show nothing.
class TextEntryLease {
public:
    TextEntryLease() = default;
    explicit TextEntryLease(std::shared_ptr<SteamSessionOps> session);

    virtual ~TextEntryLease() = default;

    // Whether the lease can show the Steam keyboard at all.
    [[nodiscard]] bool available() const;

    // Internally locked; callable at any time, also after close. A request the lease cannot serve
    // answers a status other than "pending" and no id.
    [[nodiscard]] virtual TextEntryResult begin(TextEntryRequest request);
    [[nodiscard]] virtual TextEntryResult poll(std::uint64_t id);
    virtual void cancel(std::uint64_t id);
    // Ends the lease; an open entry ends as "closed".
    virtual void close();

private:
    std::shared_ptr<SteamSessionOps> session_;
    std::mutex mutex_;
    bool closed_ = false;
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
