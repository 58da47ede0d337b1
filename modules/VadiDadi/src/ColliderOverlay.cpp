#include "tovarin/game_host/ColliderOverlay.h"

#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"
#include "tovarin/jolt_binding/ColliderLineSnapshot.h"
#include "tovarin/js_runtime/Realm.h"

#include <spdlog/spdlog.h>

#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace tovarin::game_host {

namespace {

constexpr std::size_t kVertexBytes = 16;

// Draws the buffer's lines on a 2D canvas of its own over the game, in a front view (x to the
// right, y up, z dropped) that fits the lines' bounds into nine tenths of the window, each vertex
// on a pixel centre. A realm's GPU session gives one device, the game's, so the overlay draws
// without one. Its function starts the frame loop once the overlay is live; the loop fills the
// buffer each frame, takes its canvas away and stops once the overlay is not, and sets the
// acknowledgement word once it has drawn.
constexpr std::string_view kDrawingScript = R"JS((function () {
  'use strict';
  let running = false, canvas = null, context = null;
  const liveBuffer = () => {
    const buffer = globalThis.__bvColliderOverlay;
    return buffer instanceof ArrayBuffer && buffer.byteLength >= 32 && new Float64Array(buffer, 0, 1)[0] === 1 ? buffer : null;
  };
  const acknowledge = (value) => {
    const buffer = globalThis.__bvColliderOverlay;
    if (buffer instanceof ArrayBuffer && buffer.byteLength >= 32) new Float64Array(buffer, 24, 1)[0] = value;
  };
  const stop = () => {
    running = false;
    if (canvas) canvas.remove();
    acknowledge(0);
  };
  // Over the whole window, last in the document.
  const place = () => {
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;pointer-events:none;z-index:2147483647';
    }
    const width = Math.max(1, Math.round(innerWidth)), height = Math.max(1, Math.round(innerHeight));
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
    if (!canvas.isConnected) (document.body || document.documentElement).appendChild(canvas);
    if (!context) context = canvas.getContext('2d');
  };
  const frame = () => {
    if (!running || !liveBuffer()) { stop(); return; }
    globalThis.__bvColliderFill();
    const buffer = liveBuffer();
    if (!buffer) { stop(); return; }
    place();
    const width = canvas.width, height = canvas.height;
    const slots = buffer.byteLength / 16 - 2;
    const count = Math.min(new Float64Array(buffer, 16, 1)[0], slots) & ~1;
    const xyz = new Float32Array(buffer, 32, count * 3);
    const rgba = new Uint8Array(buffer, 32 + 12 * slots, count * 4);
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let i = 0; i < xyz.length; i += 3) {
      const x = xyz[i], y = xyz[i + 1];
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    const fit = 0.9 * Math.min(width / Math.max(maxX - minX, 1e-6), height / Math.max(maxY - minY, 1e-6));
    const cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const px = (i) => Math.floor(width / 2 + (xyz[3 * i] - cx) * fit) + 0.5;
    const py = (i) => Math.floor(height / 2 - (xyz[3 * i + 1] - cy) * fit) + 0.5;
    context.clearRect(0, 0, width, height);
    context.lineWidth = 1;
    // One path per run of segments of one colour (the first vertex's).
    let colour = -1;
    for (let i = 0; i < count; i += 2) {
      const c = (rgba[4 * i] << 24 | rgba[4 * i + 1] << 16 | rgba[4 * i + 2] << 8 | rgba[4 * i + 3]) >>> 0;
      if (c !== colour) {
        if (colour !== -1) context.stroke();
        colour = c;
        context.strokeStyle = 'rgba(' + rgba[4 * i] + ',' + rgba[4 * i + 1] + ',' + rgba[4 * i + 2] + ',' + rgba[4 * i + 3] / 255 + ')';
        context.beginPath();
      }
      if (!Number.isFinite(xyz[3 * i] + xyz[3 * i + 1] + xyz[3 * i + 3] + xyz[3 * i + 4])) continue;
      context.moveTo(px(i), py(i));
      context.lineTo(px(i + 1), py(i + 1));
    }
    if (colour !== -1) context.stroke();
    acknowledge(1);
    requestAnimationFrame(frame);
  };
  // A realm without animation frames or a document has nothing to draw on.
  return function start() {
    if (running || typeof requestAnimationFrame !== 'function' || typeof document === 'undefined') return;
    running = true;
    requestAnimationFrame(frame);
  };
})())JS";

// The message of the exception being handled, or `fallback` for a non-standard one.
std::string currentMessage(const char* fallback) {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return fallback;
    }
}

} // namespace

ColliderOverlayBacking::ColliderOverlayBacking(std::uint32_t capacity)
    : m_capacity(capacity), m_bytes((std::size_t(capacity) + 2) * kVertexBytes, 0) {}

double ColliderOverlayBacking::word(std::size_t index) const {
    double value;
    std::memcpy(&value, m_bytes.data() + 8 * index, 8);
    return value;
}

void ColliderOverlayBacking::setWord(std::size_t index, double value) {
    std::memcpy(m_bytes.data() + 8 * index, &value, 8);
}

ColliderOverlay::ColliderOverlay(std::function<ColliderDebugFrame()> source)
    : m_source(std::move(source)), m_self(std::make_shared<ColliderOverlay*>(this)) {}

ColliderOverlay::~ColliderOverlay() { *m_self = nullptr; }

bool ColliderOverlay::live() const noexcept { return m_enabled && m_source && !m_failed && m_state != nullptr; }

void ColliderOverlay::bind(js_runtime::Realm& realm, WebGpuHostModuleRealmState& state) {
    m_startDrawing = {};
    m_drawing = false;
    m_realm = &realm;
    m_state = &state;
    m_enabled = m_failed = m_truncated = m_filled = false;
    m_bodies = m_characters = 0;
    m_requestedCapacity = 0;
    if (!m_source)
        return;
    try {
        // The hook may outlive this overlay in a realm that is kept: it then does nothing.
        std::weak_ptr<ColliderOverlay*> self = m_self;
        const js_runtime::ValueHandle hook =
            realm.createFunction("__bvColliderFill", 0, [self](const js_runtime::CallFrame&) {
                if (const auto overlay = self.lock(); overlay && *overlay != nullptr)
                    (*overlay)->fill();
                return js_runtime::NativeValue(nullptr);
            });
        realm.setGlobal("__bvColliderFill", js_runtime::NativeValue(hook));
    } catch (...) {
        fail(currentMessage("collider overlay hook install failed"));
        return;
    }
    try {
        // Once per realm: a device attached again binds the same realm, whose drawing goes on.
        m_startDrawing = realm.evaluateHostOnce(kDrawingScript, "tovarin://collider-overlay.js");
    } catch (...) {
        fail(currentMessage("collider overlay drawing install failed"));
    }
}

void ColliderOverlay::unbind() {
    m_startDrawing = {};
    m_drawing = false;
    m_realm = nullptr;
    m_state = nullptr;
    m_enabled = m_failed = m_truncated = m_filled = false;
    m_bodies = m_characters = 0;
    m_requestedCapacity = 0;
}

void ColliderOverlay::rebind(std::uint32_t capacity) {
    m_state->rebindColliderBacking(*m_realm, std::make_shared<ColliderOverlayBacking>(capacity));
}

void ColliderOverlay::update(bool enabled) {
    m_enabled = enabled;
    m_filled = false;
    if (m_state == nullptr || m_realm == nullptr || !m_state->colliderBacking())
        return;
    if (live()) {
        if (m_requestedCapacity != 0) {
            const std::uint32_t capacity = m_requestedCapacity;
            m_requestedCapacity = 0;
            try {
                rebind(capacity);
            } catch (...) {
                fail(currentMessage("collider overlay update failed"));
                return;
            }
        }
    } else {
        m_requestedCapacity = 0;
    }
    m_state->colliderBacking()->setWord(0, live() ? 1.0 : 0.0);
    if (!live()) {
        m_drawing = false; // the script's loop sees the word and stops
        return;
    }
    if (m_drawing || m_startDrawing.empty())
        return;
    m_drawing = true;
    try {
        m_realm->callDiscardingResult(m_startDrawing, {});
    } catch (...) {
        fail(currentMessage("collider overlay drawing failed"));
    }
}

void ColliderOverlay::fill() {
    if (m_filled || !m_enabled || !m_source || m_failed || m_state == nullptr || !m_state->colliderBacking())
        return;
    ColliderDebugFrame frame;
    try {
        frame = m_source();
    } catch (...) {
        fail(currentMessage("collider overlay fill failed"));
        return;
    }
    const std::size_t count = frame.byteLength / kVertexBytes;
    if (frame.byteLength % kVertexBytes != 0 || count % 2 != 0 || (count != 0 && frame.vertices == nullptr)) {
        fail("invalid vertex span");
        return;
    }
    ColliderOverlayBacking& backing = *m_state->colliderBacking();
    const std::uint32_t capacity = backing.capacity();
    std::size_t copied = count;
    bool truncated = frame.truncated;
    if (count > capacity) {
        m_requestedCapacity = static_cast<std::uint32_t>(std::max<std::size_t>(std::bit_ceil(count), 4096));
        copied = capacity & ~std::uint32_t{1};
        truncated = true;
    }
    const auto* source = static_cast<const std::uint8_t*>(frame.vertices);
    float* positions = backing.positions();
    std::uint32_t* colours = backing.colours();
    bool changed = false;
    for (std::size_t i = 0; i < copied; ++i) {
        const std::uint8_t* vertex = source + i * kVertexBytes;
        if (std::memcmp(positions + 3 * i, vertex, 12) != 0 || std::memcmp(colours + i, vertex + 12, 4) != 0) {
            changed = true;
            std::memcpy(positions + 3 * i, vertex, 12);
            std::memcpy(colours + i, vertex + 12, 4);
        }
    }
    if (copied > 0 && changed)
        backing.setWord(1, backing.word(1) + 1);
    backing.setWord(2, static_cast<double>(copied));
    m_bodies = frame.bodies;
    m_characters = frame.characters;
    m_truncated = truncated;
    m_filled = true;
}

void ColliderOverlay::fail(const std::string& message) {
    m_failed = true;
    if (m_state != nullptr && m_state->colliderBacking())
        m_state->colliderBacking()->setWord(0, 0.0);
    spdlog::error("Collider overlay failed; disabled for this realm: {}", message);
}

void ColliderOverlay::describe(SystemMenuStatus& status, bool switchedOn) const {
    if (!m_source)
        return;
    if (!switchedOn) {
        status.colliderOverlay = SystemMenuStatus::Collider::Off;
        return;
    }
    status.colliderOverlay = SystemMenuStatus::Collider::On;
    status.colliderFailed = m_failed;
    status.colliderTruncated = m_truncated;
    status.colliderBodies = m_bodies;
    status.colliderCharacters = m_characters;
    if (m_state != nullptr) {
        const auto& backing = m_state->colliderBacking();
        status.colliderWaiting = backing && backing->word(3) == 0.0;
    }
}

std::function<ColliderDebugFrame()> makeProductColliderDebugSource() {
    return [] {
        const jolt_binding::ColliderLineSnapshot snapshot = jolt_binding::colliderLineSnapshot();
        ColliderDebugFrame frame;
        frame.vertices = snapshot.vertices;
        frame.byteLength = snapshot.vertexCount * sizeof(jolt_binding::ColliderLineVertex);
        frame.bodies = snapshot.bodyCount;
        frame.characters = snapshot.characterCount;
        frame.truncated = snapshot.truncated;
        return frame;
    };
}

} // namespace tovarin::game_host
