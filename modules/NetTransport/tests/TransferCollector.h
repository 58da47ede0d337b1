/*
 * Starts a transfer, lets its callbacks fill one shared record, and blocks the test thread until
 * completion or a deadline. Each callback holds a shared_ptr to the record, so the record lives as
 * long as a callback may still write to it. The record's mutex guards the fields while a transfer
 * runs, and the condition variable wakes the waits when body bytes or the completion arrive.
 */
#pragma once

// Runs one transfer and collects what its delegate saw; waits end at a generous deadline.

#include <tovarin/net_transport/HttpTransport.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovarin::net_transport::testing {

using Clock = std::chrono::steady_clock;

inline HttpRequestOptions defaultOptions() {
    HttpRequestOptions options;
    options.maxResponseBodyBytes = 512ull << 20;
    options.resolveTimeout = std::chrono::seconds(20);
    options.connectTimeout = std::chrono::seconds(20);
    options.ioTimeout = std::chrono::seconds(20);
    options.totalTimeout = std::chrono::seconds(60);
    options.userAgent = "TOVarinNetTransport/1.0";
    return options;
}

struct Collected {
    // Held by the callbacks and the waits; code that reads fields while a transfer is still
    // running needs it too.
    std::mutex mutex;
    std::condition_variable wakeup;
    std::optional<HttpResponseHead> head;
    std::string body;
    std::size_t bodyCalls = 0;
    int heads = 0;
    int completions = 0;
    HttpTransferResult result;
    std::thread::id callbackThread;

    bool waitComplete(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return wakeup.wait_for(lock, limit, [&] { return completions > 0; });
    }
    // Also returns true when the transfer completed with fewer bytes, so a caller must still check
    // the body size.
    bool waitBody(std::size_t bytes, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return wakeup.wait_for(lock, limit, [&] { return body.size() >= bytes || completions > 0; });
    }
};

inline HttpTransferDelegate collectInto(std::shared_ptr<Collected> const& c) {
    HttpTransferDelegate d;
    // Does not notify, since neither wait has a condition on the head.
    d.onHead = [c](HttpResponseHead const& head) {
        std::lock_guard lock(c->mutex);
        c->head = head;
        ++c->heads;
        c->callbackThread = std::this_thread::get_id();
    };
    d.onBody = [c](std::span<const std::uint8_t> bytes) {
        {
            std::lock_guard lock(c->mutex);
            c->body.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
            ++c->bodyCalls;
        }
        c->wakeup.notify_all();
    };
    // The result and the count change under one lock, so a waiter that sees completions above 0
    // also sees the result.
    d.onComplete = [c](HttpTransferResult const& result) {
        {
            std::lock_guard lock(c->mutex);
            c->result = result;
            ++c->completions;
        }
        c->wakeup.notify_all();
    };
    return d;
}

// Starts, waits for the completion, then destroys the handle.
inline std::shared_ptr<Collected> fetch(HttpTransport& transport, std::string const& url,
                                        HttpRequestOptions const& options = defaultOptions()) {
    auto c = std::make_shared<Collected>();
    auto handle = transport.startTransfer(url, options, collectInto(c));
    // An expired wait is not reported here; a test tells it by completions still being 0.
    c->waitComplete();
    return c;
}

} // namespace tovarin::net_transport::testing
