/*
 * Gives a realm's `console` object a `buttonGlyphs` query and a pair of functions that add and
 * remove change listeners, and tells those listeners when the glyph source's revision moves. A
 * query goes straight to the source, and its answer is rebuilt as plain script objects. A change
 * travels the other way: publishChange compares revisions and posts a task to the realm, and that
 * task calls the listeners. The listener list is owned here and held weakly by the script
 * functions and tasks, so install must come first, and release stops tasks that are still queued.
 */
#include "tovarin/game_host/ButtonGlyphSurface.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cmath>
#include <spdlog/spdlog.h>

namespace tovarin::game_host {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

NativeValue glyphValue(js_runtime::Realm& realm, const ButtonGlyph& glyph) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "label", NativeValue(glyph.label));
    // `image` is left off when empty, so script sees a missing property instead of an empty
    // string.
    if (!glyph.image.empty()) {
        realm.setProperty(object, "image", NativeValue(glyph.image));
    }
    return NativeValue(object);
}

ValueHandle buttonGlyphsValue(js_runtime::Realm& realm, const ButtonGlyphs& glyphs, std::uint64_t revision) {
    const ValueHandle value = realm.createObject();
    // Script numbers are doubles, which hold whole revisions exactly up to 9007199254740992
    // (2^53).
    realm.setProperty(value, "revision", NativeValue(double(revision)));
    realm.setProperty(value, "family",
                      glyphs.family.empty() ? NativeValue(nullptr) : NativeValue(glyphs.family));
    const ValueHandle buttons = realm.createArray(glyphs.buttons.size());
    // A slot without a glyph becomes null and is not skipped, so indices keep their meaning: three
    // slots with an empty middle one give [glyph, null, glyph], and the last stays at index 2.
    for (std::size_t i = 0; i < glyphs.buttons.size(); ++i) {
        realm.setArrayElement(
            buttons, i, glyphs.buttons[i] ? glyphValue(realm, *glyphs.buttons[i]) : NativeValue(nullptr));
    }
    realm.setProperty(value, "buttons", NativeValue(buttons));
    const ValueHandle controls = realm.createObject();
    for (const auto& [name, glyph] : glyphs.controls) {
        realm.setProperty(controls, name, glyphValue(realm, glyph));
    }
    realm.setProperty(value, "controls", NativeValue(controls));
    return value;
}

// The listener of a well-formed call, or none.
std::optional<ValueHandle> listenerOf(const CallFrame& frame) {
    // The count is checked before either argument is read, and the kind before string(). Both
    // callers ignore a call that fails here, without an error to script.
    if (frame.size() < 2 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(0).string() != kButtonGlyphsChangeEvent ||
        frame.argument(1).kind() != ValueKind::Function) {
        return std::nullopt;
    }
    return frame.argument(1).root();
}

} // namespace

void ButtonGlyphSurface::install(js_runtime::Realm& realm, const ValueHandle& console,
                                 std::shared_ptr<ButtonGlyphSource> source,
                                 std::function<std::optional<std::uint32_t>()> activeGamepad) {
    source_ = std::move(source);
    listeners_ = std::make_shared<Listeners>();
    // The revision at install counts as already published: if it is 7, publishChange stays silent
    // until the source reports another number.
    lastPublishedRevision_ = source_->revision();
    realm.setProperty(
        console, "buttonGlyphs",
        NativeValue(realm.createFunction(
            "buttonGlyphs", 1, [source = source_, activeGamepad](const CallFrame& frame) -> NativeValue {
                std::optional<std::uint32_t> index;
                if (frame.size() == 0 || frame.argument(0).kind() == ValueKind::Undefined) {
                    index = activeGamepad ? activeGamepad() : std::nullopt;
                } else {
                    const double number = frame.argument(0).toNumber();
                    // The range test must precede the cast, because converting a double that does
                    // not fit std::uint32_t is undefined. 2 selects index 2, while -1, 1.5 and NaN
                    // leave the index empty and the call returns null.
                    if (std::isfinite(number) && number >= 0.0 && number <= 4294967295.0 &&
                        std::floor(number) == number) {
                        index = static_cast<std::uint32_t>(number);
                    }
                }
                if (!index) {
                    return NativeValue(nullptr);
                }
                // Read before the glyphs, so if the source changes between the two calls the
                // result carries the earlier number, and the next change event still shows a
                // different one.
                const std::uint64_t revision = source->revision();
                const std::shared_ptr<const ButtonGlyphs> glyphs = source->glyphs(*index);
                if (!glyphs) {
                    return NativeValue(nullptr);
                }
                return NativeValue(buttonGlyphsValue(*frame.realm(), *glyphs, revision));
            })));
    // The script functions can outlive release(), so they must not keep the list alive; once it is
    // gone, adding and removing do nothing.
    const std::weak_ptr<Listeners> weak = listeners_;
    realm.setProperty(console, "addEventListener",
                      NativeValue(realm.createFunction("addEventListener", 2, [weak](const CallFrame& frame) {
                          const auto listeners = weak.lock();
                          const auto listener = listenerOf(frame);
                          // A function already in the list, by strict equality, is not added
                          // again, so it runs once per change and one removal is enough.
                          if (listeners && listener &&
                              std::ranges::none_of(*listeners, [&](const ValueHandle& known) {
                                  return frame.realm()->strictlyEquals(known, *listener);
                              })) {
                              listeners->push_back(*listener);
                          }
                          return NativeValue();
                      })));
    realm.setProperty(
        console, "removeEventListener",
        NativeValue(realm.createFunction("removeEventListener", 2, [weak](const CallFrame& frame) {
            const auto listeners = weak.lock();
            const auto listener = listenerOf(frame);
            if (listeners && listener) {
                std::erase_if(*listeners, [&](const ValueHandle& known) {
                    return frame.realm()->strictlyEquals(known, *listener);
                });
            }
            return NativeValue();
        })));
}

// Does nothing before install or after release. Source changes between two calls merge: going from
// 7 by way of 8 to 9 posts a single task that carries 9.
void ButtonGlyphSurface::publishChange(js_runtime::Realm* realm) {
    if (!source_ || !listeners_ || realm == nullptr) {
        return;
    }
    const std::uint64_t revision = source_->revision();
    if (revision == lastPublishedRevision_) {
        return;
    }
    lastPublishedRevision_ = revision;
    if (listeners_->empty()) {
        return; // the change is consumed: later listeners hear only later changes
    }
    const std::weak_ptr<Listeners> weak = listeners_;
    const ValueHandle dispatch =
        realm->createFunction("dispatchButtonGlyphsChange", 0, [weak, revision](const CallFrame& frame) {
            const auto listeners = weak.lock();
            if (!listeners) {
                return NativeValue();
            }
            js_runtime::Realm& r = *frame.realm();
            const ValueHandle console = r.global("__tovarinNativeConsole");
            // Iterating the live vector would break if a listener called addEventListener, whose
            // push_back may reallocate it.
            const Listeners copy = *listeners; // changes during the dispatch count from the next change
            for (const ValueHandle& listener : copy) {
                const ValueHandle event = r.createObject();
                r.setProperty(event, "type", NativeValue(std::string(kButtonGlyphsChangeEvent)));
                r.setProperty(event, "revision", NativeValue(double(revision)));
                const std::array<NativeValue, 1> arguments{NativeValue(event)};
                // The try sits inside the loop so that one throwing listener is logged and the
                // rest still run.
                try {
                    (void)r.callWithThis(listener, console, arguments);
                } catch (const std::exception& error) {
                    spdlog::warn("buttonglyphschange listener threw | error={}", error.what());
                }
            }
            return NativeValue();
        });
    realm->postMessageTask(dispatch);
}

// Only the listeners go. The source stays held, also by the `buttonGlyphs` function, which can
// still answer queries.
void ButtonGlyphSurface::release() {
    listeners_.reset();
}

} // namespace tovarin::game_host
