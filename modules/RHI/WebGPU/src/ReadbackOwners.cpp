/*
 * Keeps two process-wide records for readbacks: a map from a backend's address to a weak reference
 * to its owner, and a list of owners whose release is put off. Each has its own mutex. Owners are
 * pushed on the list by deferDawnReadbackOwner and destroyed later by drainDawnReadbackOwners,
 * which does nothing inside a queue callback. Throughout, replaced or removed objects are
 * destroyed after the mutex is released.
 */
#include "rhi/ReadbackOwners.h"

#include "DawnSharedImageState.h"

#include <mutex>
#include <unordered_map>

namespace rhi {

thread_local bool insideDawnReadbackQueueCallback = false;

namespace {

std::mutex readbackOwnersMutex;
std::unordered_map<const DawnSharedImageBackend*, std::weak_ptr<void>> readbackOwners;

std::mutex deferredReadbackOwnersMutex;
std::unique_ptr<DeferredReadbackOwner> deferredReadbackOwners;

thread_local bool drainingReadbackOwners = false;

} // namespace

DeferredReadbackOwner::~DeferredReadbackOwner() {
    // Unlink iteratively so that a long list cannot exhaust the stack.
    std::unique_ptr<DeferredReadbackOwner> rest = std::move(next);
    while (rest) {
        // The move takes the tail out before the old node is deleted, so that node's own
        // destructor finds next empty and does not recurse.
        rest = std::move(rest->next);
    }
}

void setDawnReadbackOwner(DawnSharedImageBackend& backend, std::weak_ptr<void> owner) {
    // Declared before the guard and so destroyed after it: the old reference is dropped with the
    // mutex already free.
    std::weak_ptr<void> previous;
    std::lock_guard guard(readbackOwnersMutex);
    std::weak_ptr<void>& slot = readbackOwners[&backend];
    previous = std::exchange(slot, std::move(owner));
}

void deferDawnReadbackOwner(std::unique_ptr<DeferredReadbackOwner> node) {
    if (!node) {
        return;
    }
    // A tail the node already had is released after the lock, never under it.
    std::unique_ptr<DeferredReadbackOwner> old = std::move(node->next);
    std::lock_guard guard(deferredReadbackOwnersMutex);
    node->next = std::move(deferredReadbackOwners);
    deferredReadbackOwners = std::move(node);
}

void drainDawnReadbackOwners() {
    if (insideDawnReadbackQueueCallback || drainingReadbackOwners) {
        return;
    }
    drainingReadbackOwners = true;
    std::unique_ptr<DeferredReadbackOwner> list;
    {
        std::lock_guard guard(deferredReadbackOwnersMutex);
        // Taking the whole list under the lock lets the destructors run without it, so they can
        // call deferDawnReadbackOwner. Nodes they add wait for a later drain.
        list = std::move(deferredReadbackOwners);
    }
    list.reset(); // owners' destructors may defer or drain again; neither recurses into this list
    drainingReadbackOwners = false;
}

namespace detail {

void forgetDawnReadbackOwner(const DawnSharedImageBackend& backend) {
    std::weak_ptr<void> previous;
    std::lock_guard guard(readbackOwnersMutex);
    if (auto found = readbackOwners.find(&backend); found != readbackOwners.end()) {
        previous = std::move(found->second);
        readbackOwners.erase(found);
    }
}

std::shared_ptr<void> lockDawnReadbackOwner(const DawnSharedImageBackend& backend) {
    std::lock_guard guard(readbackOwnersMutex);
    auto found = readbackOwners.find(&backend);
    // An unknown backend and an expired owner both give null. Otherwise the caller holds a strong
    // reference that keeps the owner alive.
    return found == readbackOwners.end() ? nullptr : found->second.lock();
}

} // namespace detail
} // namespace rhi
