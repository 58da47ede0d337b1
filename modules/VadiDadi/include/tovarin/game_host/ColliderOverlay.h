#pragma once

// The physics collider overlay a player switches on from the system menu. The host draws nothing
// itself: once per frame, on request of the realm's "__bvColliderFill", it copies the wireframe
// of the physics world into the buffer behind "__bvColliderOverlay", and script in the realm draws
// the lines: the overlay's own drawing script, started once the overlay is live, draws them on a
// canvas over the game. Owner thread only.

#include "tovarin/game_host/ColliderDebugFrame.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::game_host {

struct SystemMenuStatus;
class WebGpuHostModuleRealmState;

// The buffer shared with script, little-endian: four 64-bit floats (live flag, change counter,
// vertex count of this fill, the drawing script's acknowledgement), then C positions of three
// 32-bit floats, then C 32-bit colour words.
class ColliderOverlayBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    static constexpr std::size_t kHeaderBytes = 32;
    static constexpr std::uint32_t kInitialCapacity = 4096; // vertices

    explicit ColliderOverlayBacking(std::uint32_t capacity);
    [[nodiscard]] std::uint8_t* data() override { return m_bytes.data(); }
    [[nodiscard]] std::size_t size() const override { return m_bytes.size(); }
    [[nodiscard]] std::uint32_t capacity() const noexcept { return m_capacity; }

    [[nodiscard]] double word(std::size_t index) const;
    void setWord(std::size_t index, double value);
    [[nodiscard]] float* positions() { return reinterpret_cast<float*>(m_bytes.data() + kHeaderBytes); }
    [[nodiscard]] std::uint32_t* colours() {
        return reinterpret_cast<std::uint32_t*>(m_bytes.data() + kHeaderBytes + 12 * std::size_t(m_capacity));
    }

private:
    std::uint32_t m_capacity;
    std::vector<std::uint8_t> m_bytes; // (C + 2) × 16 bytes
};

class ColliderOverlay {
public:
    explicit ColliderOverlay(std::function<ColliderDebugFrame()> source = {});
    ~ColliderOverlay();
    ColliderOverlay(const ColliderOverlay&) = delete;
    ColliderOverlay& operator=(const ColliderOverlay&) = delete;

    [[nodiscard]] bool available() const noexcept { return static_cast<bool>(m_source); }
    [[nodiscard]] bool live() const noexcept;
    // For every new realm and after a graphics device is attached.
    void bind(js_runtime::Realm& realm, WebGpuHostModuleRealmState& state);
    // When the realm goes away or graphics recovery starts.
    void unbind();
    // With the menu switch, once per serviced host frame.
    void update(bool enabled);
    // What a call of "__bvColliderFill" does.
    void fill();
    void describe(SystemMenuStatus& status, bool switchedOn) const;

private:
    void fail(const std::string& message);
    void rebind(std::uint32_t capacity);

    std::function<ColliderDebugFrame()> m_source;
    js_runtime::Realm* m_realm = nullptr;
    WebGpuHostModuleRealmState* m_state = nullptr;
    bool m_enabled = false, m_failed = false, m_truncated = false, m_filled = false;
    std::uint32_t m_bodies = 0, m_characters = 0;
    std::uint32_t m_requestedCapacity = 0; // 0: no growth pending
    js_runtime::ValueHandle m_startDrawing; // the drawing script's start function, while bound
    bool m_drawing = false;                 // started since the overlay last went live
    // Lets a fill hook that outlives this overlay find it gone.
    std::shared_ptr<ColliderOverlay*> m_self;
};

// Frames from the physics binding's collider line snapshot.
[[nodiscard]] std::function<ColliderDebugFrame()> makeProductColliderDebugSource();

} // namespace tovarin::game_host
