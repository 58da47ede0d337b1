#pragma once

// What queued GPU work keeps of the objects it uses, and the pooled sets that hold them for an
// encoder, a bind group, a bundle or a command buffer. Owner thread of the realm.

#include "rhi/WebGpu.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovarin::webgpu {

// A shared page of small uniform buffers, with the CPU copy their writes go to.
struct UniformPage {
    static constexpr std::uint64_t kBlock = 256;
    wgpu::Buffer buffer;
    std::vector<std::byte> cpu;
    std::vector<std::uint8_t> occupied;
    std::vector<std::uint8_t> dirty;
    std::vector<std::uint8_t> detached;
    std::uint64_t liveSlices = 0;
    // The blocks [dirtyFirst, dirtyEnd) hold every dirty block, so a flush walks only those.
    std::size_t dirtyFirst = 0;
    std::size_t dirtyEnd = 0;

    void markDirty(std::size_t first, std::size_t end) {
        std::fill(dirty.begin() + static_cast<std::ptrdiff_t>(first), dirty.begin() + static_cast<std::ptrdiff_t>(end),
                  std::uint8_t{1});
        if (dirtyFirst == dirtyEnd) {
            dirtyFirst = first;
            dirtyEnd = end;
        } else {
            dirtyFirst = std::min(dirtyFirst, first);
            dirtyEnd = std::max(dirtyEnd, end);
        }
    }
};

// One buffer's place in a page; its blocks return to the page with its last owner.
struct UniformSlice {
    std::shared_ptr<UniformPage> page;
    std::uint64_t offset = 0;
    std::uint64_t size = 0; // rounded up to the arena alignment
    bool unpacked = false;

    UniformSlice(std::shared_ptr<UniformPage> owner, std::uint64_t at, std::uint64_t bytes)
        : page(std::move(owner)), offset(at), size(bytes) {}
    UniformSlice(const UniformSlice&) = delete;
    UniformSlice& operator=(const UniformSlice&) = delete;
    ~UniformSlice() {
        for (std::uint64_t block = offset / UniformPage::kBlock; block < (offset + size) / UniformPage::kBlock; ++block) {
            page->occupied[block] = 0;
            page->detached[block] = 0;
        }
        if (!unpacked && page->liveSlices > 0) {
            --page->liveSlices;
        }
    }
};

// One per buffer, texture and query set; submission reads its flags.
struct QueueResource {
    wgpu::Buffer buffer;         // a second reference to the buffer's native buffer
    bool canvasTexture = false;  // a canvas frame-target texture
    bool invalidated = false;    // destroyed, or an expired canvas texture
    bool arenaDestroyed = false; // destroyed while served from the uniform arena
    std::shared_ptr<UniformSlice> uniformSlice;
};

struct ResourceIdentityHash {
    // The SplitMix64 finaliser over the pointer value.
    [[nodiscard]] std::uint64_t operator()(const void* pointer) const noexcept {
        auto z = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31U);
    }
};

// A set of queue resources by identity, in insertion order; open addressing at a load of at most
// one half, so a track per encoded command stays cheap.
class RetainedResources {
public:
    RetainedResources() { reserve(16); }

    [[nodiscard]] const std::vector<std::shared_ptr<QueueResource>>& entries() const noexcept { return entries_; }
    [[nodiscard]] std::size_t indexSlots() const noexcept { return index_.size(); }

    // False when it was there already.
    bool insert(const std::shared_ptr<QueueResource>& resource) {
        if (!resource) {
            return false;
        }
        std::size_t slot = probe(resource.get());
        if (index_[slot] != 0) {
            return false;
        }
        if (entries_.size() * 2 >= index_.size()) {
            reserve(entries_.size() + 1);
            slot = probe(resource.get());
        }
        entries_.push_back(resource);
        index_[slot] = entries_.size();
        return true;
    }
    [[nodiscard]] bool contains(const QueueResource* resource) const noexcept {
        return index_[probe(resource)] != 0;
    }
    void clear() noexcept {
        std::fill(index_.begin(), index_.end(), 0);
        entries_.clear();
    }
    void reserve(std::size_t n) {
        std::size_t length = 32;
        if (n > 16) {
            length = 64;
            while (length / 2 < n) {
                length *= 2;
            }
        }
        if (index_.size() >= length) {
            return;
        }
        entries_.reserve(n);
        index_.assign(length, 0);
        for (std::size_t position = 0; position < entries_.size(); ++position) {
            index_[probe(entries_[position].get())] = position + 1;
        }
    }

private:
    [[nodiscard]] std::size_t probe(const QueueResource* resource) const noexcept {
        const std::size_t mask = index_.size() - 1;
        std::size_t slot = ResourceIdentityHash{}(resource) & mask;
        while (index_[slot] != 0 && entries_[index_[slot] - 1].get() != resource) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    std::vector<std::shared_ptr<QueueResource>> entries_;
    std::vector<std::uint64_t> index_;
};

} // namespace tovarin::webgpu
