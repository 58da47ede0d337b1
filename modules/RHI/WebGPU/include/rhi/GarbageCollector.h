#pragma once

// Deferred destruction of buffers and textures: an object handed over is destroyed only after the
// frames in flight that may still use it have passed, so nothing waits for the GPU to free it.
//
// Owned by one device context; used by the thread that uses the device. Entries are type-erased so
// that this header does not need the buffer and texture types: each entry destroys its object through
// the deleter captured where the object was handed over.

#include <cstdint>
#include <memory>
#include <vector>

namespace rhi {

class GarbageCollector {
public:
    GarbageCollector() = default;
    GarbageCollector(const GarbageCollector&) = delete;
    GarbageCollector& operator=(const GarbageCollector&) = delete;
    GarbageCollector(GarbageCollector&&) noexcept = default;
    GarbageCollector& operator=(GarbageCollector&&) noexcept = default;
    ~GarbageCollector() { clear(); }

    // Take ownership with age 0. Buffers and textures are kept in two lists, stepped in that order.
    template <class T> void pushBuffer(T* buffer) { buffers_.push_back(Entry{0, own(buffer)}); }
    template <class T> void pushTexture(T* texture) { textures_.push_back(Entry{0, own(texture)}); }

    // One frame step: every entry ages by one, and those older than `frameCount` are destroyed. An
    // object pushed with age 0 is destroyed at the (frameCount + 1)-th step after it was pushed.
    void step(std::uint8_t frameCount);
    // Destroys every texture, then every buffer.
    void clear();

    [[nodiscard]] std::size_t bufferCount() const { return buffers_.size(); }
    [[nodiscard]] std::size_t textureCount() const { return textures_.size(); }

private:
    using Owned = std::unique_ptr<void, void (*)(void*)>;
    struct Entry {
        std::uint8_t age = 0;
        Owned object;
    };

    template <class T> static Owned own(T* object) {
        return Owned(object, [](void* pointer) { delete static_cast<T*>(pointer); });
    }
    static void stepList(std::vector<Entry>& list, std::uint8_t frameCount);

    std::vector<Entry> buffers_;
    std::vector<Entry> textures_;
};

} // namespace rhi
