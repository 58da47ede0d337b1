#include <tovarin/net_transport/BlockingRequest.h>
#include <tovarin/net_transport/detail/RequestModel.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tovarin::net_transport {
namespace {

// Shared by the call and its three callbacks: a callback that runs after the call has returned
// still writes into live memory.
struct ExchangeState {
    std::mutex mutex;
    std::condition_variable wakeup;
    std::optional<HttpResponseHead> head;
    std::string body;
    HttpTransferResult result;
    bool finished = false;
    bool stopRequested = false;
};

BlockingResponse stoppedResponse() {
    BlockingResponse response;
    response.error = detail::makeError(HttpTransportErrorCode::Cancelled, "");
    return response;
}

} // namespace

BlockingResponse blockingRequest(HttpTransport& transport, std::string url, HttpRequestOptions const& options,
                                 std::stop_token const& stop) {
    if (stop.stop_requested()) return stoppedResponse();
    auto state = std::make_shared<ExchangeState>();
    HttpTransferDelegate delegate;
    delegate.onHead = [state](HttpResponseHead const& head) {
        std::lock_guard lock(state->mutex);
        state->head = head;
    };
    delegate.onBody = [state](std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(state->mutex);
        state->body.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    };
    delegate.onComplete = [state](HttpTransferResult const& result) {
        {
            std::lock_guard lock(state->mutex);
            state->result = result;
            state->finished = true;
        }
        state->wakeup.notify_one();
    };

    std::mutex callMutex; // guards handle and stopped
    bool stopped = false;
    std::unique_ptr<HttpTransferHandle> handle;
    auto onStop = [&] {
        {
            std::lock_guard lock(callMutex);
            stopped = true;
            if (handle) handle->cancel();
        }
        {
            std::lock_guard lock(state->mutex);
            state->stopRequested = true;
        }
        state->wakeup.notify_one();
    };
    std::optional<std::stop_callback<decltype(onStop)>> registration;
    if (stop.stop_possible()) registration.emplace(stop, onStop);
    {
        std::lock_guard lock(callMutex);
        if (!stopped) handle = transport.startTransfer(std::move(url), options, std::move(delegate));
    }
    BlockingResponse response;
    {
        std::unique_lock lock(state->mutex);
        state->wakeup.wait(lock, [&] { return state->finished || state->stopRequested; });
        response.head = std::move(state->head);
        response.body = std::move(state->body);
        if (state->finished) {
            response.error = state->result.error;
            response.status = state->result.status;
        } else {
            response.error = detail::makeError(HttpTransportErrorCode::Cancelled, "");
            response.status = 0;
        }
    }
    registration.reset();
    handle.reset();
    return response;
}

HttpTransferResult HttpTransport::runTransfer(std::string url, HttpRequestOptions const& options,
                                              HttpTransferDelegate delegate, std::function<bool()> const& stop) {
    if (stop && stop()) return HttpTransferResult{detail::makeError(HttpTransportErrorCode::Cancelled, "cancelled"), 0};
    struct Waiter {
        std::mutex mutex;
        std::condition_variable wakeup;
        std::optional<HttpTransferResult> result;
    };
    auto waiter = std::make_shared<Waiter>();
    auto onHead = std::move(delegate.onHead);
    auto onBody = std::move(delegate.onBody);
    std::atomic<bool> stopped{false};
    // The callbacks run on the transfer's thread; `stop` is asked there after each of them, and once
    // it has answered true no callback reaches the caller's delegate, as if the transfer ran here.
    delegate.onHead = [&](HttpResponseHead const& head) {
        if (stopped) return;
        if (onHead) onHead(head);
        if (stop && stop()) stopped = true;
    };
    delegate.onBody = [&](std::span<const std::uint8_t> bytes) {
        if (stopped) return;
        if (onBody) onBody(bytes);
        if (stop && stop()) stopped = true;
    };
    delegate.onComplete = [waiter](HttpTransferResult const& result) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->result = result;
        }
        waiter->wakeup.notify_one();
    };
    auto handle = startTransfer(std::move(url), options, std::move(delegate));
    std::unique_lock lock(waiter->mutex);
    bool cancelled = false;
    while (!waiter->result) {
        waiter->wakeup.wait_for(lock, std::chrono::milliseconds(10));
        if (!cancelled && !waiter->result && (stopped || (stop && stop()))) {
            cancelled = true;
            lock.unlock();
            handle->cancel();
            lock.lock();
        }
    }
    auto result = std::move(*waiter->result);
    lock.unlock();
    // No callback runs past this: the delegate refers to this frame.
    handle.reset();
    return result;
}

BlockingResponse blockingRequest(std::string url, HttpRequestOptions const& options, std::stop_token const& stop) {
    auto transport = makePlatformHttpTransport();
    if (!transport) {
        BlockingResponse response;
        response.error = detail::makeError(HttpTransportErrorCode::RequestFailed, "no HTTP transport");
        return response;
    }
    return blockingRequest(*transport, std::move(url), options, stop);
}

} // namespace tovarin::net_transport
