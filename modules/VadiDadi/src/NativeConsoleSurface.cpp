/*
 * Builds the object that scripts see as the global __tovarinNativeConsole. Plain settings are
 * copied in at install time, while function members call the host's callbacks each time script
 * calls them. Several members appear only when their option is set, so script can test for their
 * presence. Storage pairs a native store that returns status numbers with a script wrapper that
 * turns them into exceptions, and graphics recovery writes script hooks into an owner object held
 * elsewhere.
 */
#include "tovarin/game_host/NativeConsoleSurface.h"

#include "tovarin/game_host/ButtonGlyphSurface.h"
#include "tovarin/game_host/NativeConsoleStorage.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>

namespace tovarin::game_host {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

constexpr js_runtime::PropertyAttributes kDefined{true, false, false};

// Storage errors become script errors by status; the quota refusal is the QuotaExceededError that
// browsers' storage throws, which needs a script-made exception.
constexpr std::string_view kStorageWrapper = R"JS((function (setItemStatus, messages) {
  'use strict';
  const TypeErrorCtor = TypeError;
  const RangeErrorCtor = RangeError;
  const ErrorCtor = Error;
  const DOMExceptionCtor = typeof DOMException === 'function' ? DOMException : undefined;
  const defineProperty = Object.defineProperty;
  const named = (message, name) => {
    if (DOMExceptionCtor !== undefined) {
      const thrown = new DOMExceptionCtor(message, name);
      ErrorCtor.captureStackTrace(thrown, named);
      return thrown;
    }
    const error = new ErrorCtor(message);
    defineProperty(error, 'name', { value: name, configurable: true, writable: true });
    return error;
  };
  return function setItem(key, value) {
    if (arguments.length < 2) {
      throw new TypeErrorCtor('setItem requires a key and value');
    }
    const status = setItemStatus(key, value);
    if (status === 0) return undefined;
    const message = messages[status];
    if (status === 1) throw new TypeErrorCtor(message);
    if (status === 2) throw new RangeErrorCtor(message);
    if (status === 5) throw named(message, 'QuotaExceededError');
    throw named(message, 'OperationError');
  };
}))JS";

} // namespace

void installNativeConsoleSurface(js_runtime::Realm& realm, const GuestRealmProviderOptions& options,
                                 const std::shared_ptr<GraphicsRecoveryOwner>& owner, bool gpuBusyCounters,
                                 ButtonGlyphSurface* glyphs) {
    const js_runtime::ValueHandle surface = realm.createObject();
    realm.setProperty(surface, "perfHud", NativeValue(options.perfHud));
    realm.setProperty(surface, "debugUx", NativeValue(false));
    const js_runtime::RealmGeneration g = realm.generation();
    // Fixed at install time, so the callbacks that take an epoch are told which realm generation
    // the call came from, however late script makes it.
    const GuestRealmEpoch epoch{g.realmId, g.generation};
    if (options.activeGamepadIndex) {
        realm.setProperty(surface, "activeGamepadIndex",
                          NativeValue(realm.createFunction("activeGamepadIndex", 0,
                                                           [callback = options.activeGamepadIndex](const CallFrame&) {
                                                               // The callback runs on each call, so script gets the
                                                               // current index. Null means there is none, which
                                                               // keeps it apart from index 0.
                                                               const auto index = callback();
                                                               return index ? NativeValue(double(*index))
                                                                            : NativeValue(nullptr);
                                                           })));
    }
    if (options.activeInput) {
        realm.setProperty(surface, "activeInput",
                          NativeValue(realm.createFunction("activeInput", 0, [callback = options.activeInput](const CallFrame&) {
                              return NativeValue(std::string(callback()));
                          })));
    }
    // The inner function copies the callback and the epoch, because it outlives this call; the
    // references taken by the outer lambda are used only during the install. An empty callback
    // leaves the member off the surface.
    const auto epochCall = [&](const char* name, const std::function<void(GuestRealmEpoch)>& callback) {
        if (callback) {
            realm.setProperty(surface, name, NativeValue(realm.createFunction(name, 0, [callback, epoch](const CallFrame&) {
                                  callback(epoch);
                                  return NativeValue();
                              })));
        }
    };
    epochCall("claimMenuButton", options.claimMenuButton);
    epochCall("exitSession", options.exitSession);
    realm.setProperty(surface, "preferredMsaaSampleCount", NativeValue(double(options.preferredMsaaSampleCount)));
    if (options.deviceTier) {
        realm.defineDataProperty(surface, "deviceTier", NativeValue(*options.deviceTier), kDefined);
    }
    // Both the callback and the counter flag are needed, otherwise the member is absent. When it
    // is present, null still means that no reading is available for this call.
    if (options.gpuBusyMs && gpuBusyCounters) {
        realm.setProperty(surface, "gpuBusyMs",
                          NativeValue(realm.createFunction("gpuBusyMs", 0, [callback = options.gpuBusyMs](const CallFrame&) {
                              const auto value = callback();
                              return value ? NativeValue(double(*value)) : NativeValue(nullptr);
                          })));
    }
    if (!options.storageDirectory.empty()) {
        // The three storage functions share this one store and keep it alive as long as any of
        // them exists. Sharing also matters for the quota, because the mutex and the cached totals
        // belong to the store: separate stores on the same directory would each count on their
        // own.
        auto store = std::make_shared<const NativeConsoleStorage>(options.storageDirectory);
        const js_runtime::ValueHandle storage = realm.createObject();
        realm.setProperty(storage, "getItem", NativeValue(realm.createFunction("getItem", 1, [store](const CallFrame& frame) {
                              if (frame.size() < 1) {
                                  return NativeValue(nullptr);
                              }
                              // A bad key, a missing file, an oversized value and a failed read
                              // all come back as null, so script can't tell them apart.
                              const std::optional<std::string> value = store->get(frame.argument(0).toString());
                              return value ? NativeValue(*value) : NativeValue(nullptr);
                          })));
        // Handed only to the wrapper and not placed on the surface. It reads two arguments without
        // a count check because the wrapper throws first when fewer than two were passed.
        const js_runtime::ValueHandle setItemStatus =
            realm.createFunction("setItemStatus", 2, [store](const CallFrame& frame) {
                const std::string value = frame.argument(1).toString();
                const std::string key = frame.argument(0).toString();
                return NativeValue(double(static_cast<int>(store->set(key, value))));
            });
        // The wrapper uses the status number as an index here, and it compares statuses with the
        // literals 0, 1, 2 and 5. The numeric values of NativeConsoleStorageError therefore have
        // to agree with the script text, and a further error value needs a larger array and loop
        // bound. Status 0 returns before any lookup.
        const js_runtime::ValueHandle messages = realm.createArray(6);
        for (std::uint32_t status = 0; status < 6; ++status) {
            realm.setArrayElement(messages, status,
                                  NativeValue(std::string(nativeConsoleStorageErrorMessage(
                                      static_cast<NativeConsoleStorageError>(status)))));
        }
        // Evaluating the text yields the outer function, and calling it yields setItem. The error
        // constructors are captured during that call, at install time, so a script that later
        // replaces the global TypeError or RangeError does not change what setItem throws.
        const js_runtime::ValueHandle wrapper =
            realm.evaluate(kStorageWrapper, "tovarin://vadi-dadi/native-console-storage.js");
        const std::array<NativeValue, 2> wrapperArguments{NativeValue(setItemStatus), NativeValue(messages)};
        const js_runtime::ValueHandle setItem = realm.call(wrapper, wrapperArguments);
        realm.setProperty(storage, "setItem", NativeValue(setItem));
        realm.setProperty(storage, "removeItem",
                          NativeValue(realm.createFunction("removeItem", 1, [store](const CallFrame& frame) {
                              // A call without a key does nothing. Script always gets undefined,
                              // whether or not a file was removed.
                              if (frame.size() >= 1) {
                                  store->remove(frame.argument(0).toString());
                              }
                              return NativeValue();
                          })));
        realm.setProperty(surface, "storage", NativeValue(storage));
    }
    if (options.graphicsRecovery) {
        const js_runtime::ValueHandle recovery = realm.createObject();
        realm.defineDataProperty(recovery, "version", NativeValue(1), kDefined);
        // Held weakly so that a register or unregister function kept by script does not extend the
        // owner's life. Once the owner is gone, register throws and unregister does nothing.
        const std::weak_ptr<GraphicsRecoveryOwner> weakOwner = owner;
        const js_runtime::ValueHandle registerHooks =
            realm.createFunction("register", 1, [weakOwner](const CallFrame& frame) -> NativeValue {
                if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::Object) {
                    throw NativeError(NativeErrorKind::TypeError, "graphicsRecovery.register requires a hooks object");
                }
                const std::shared_ptr<GraphicsRecoveryOwner> current = weakOwner.lock();
                // One set of hooks at a time, and no new set while a recovery is running, so the
                // hooks can't change in the middle of one.
                if (!current || !current->hooks.empty() || current->recoveryActive) {
                    throw NativeError(NativeErrorKind::OperationError, "Graphics recovery already has an owner");
                }
                js_runtime::Realm& r = *frame.realm();
                const js_runtime::ValueHandle hooks = frame.argument(0).root();
                // The two functions are read once and stored, so assigning a new onGraphicsLost to
                // the hooks object later has no effect on the stored one. Both are checked before
                // the owner is touched, which leaves it unchanged when registration fails.
                const js_runtime::ValueHandle lost = r.property(hooks, "onGraphicsLost");
                const js_runtime::ValueHandle restored = r.property(hooks, "onGraphicsRestored");
                if (r.kind(lost) != ValueKind::Function || r.kind(restored) != ValueKind::Function) {
                    throw NativeError(NativeErrorKind::TypeError, "Graphics recovery hooks must be functions");
                }
                current->hooks = hooks;
                current->onGraphicsLost = lost;
                current->onGraphicsRestored = restored;
                // The number ties an unregister function to its own registration. If this one gets
                // 7, its unregister works while the owner still holds 7 and raises it to 8; a
                // second call then finds no match, and the next registration gets 9 and can't be
                // undone by the old function.
                const std::uint64_t serial = ++current->serial;
                return NativeValue(r.createFunction("unregister", 0, [weakOwner, serial](const CallFrame&) {
                    if (const auto live = weakOwner.lock(); live && live->serial == serial) {
                        ++live->serial;
                        live->clear();
                        // A recovery that is still marked active after the clear has lost the
                        // hooks it depended on, so the reason is recorded as its error.
                        if (live->recoveryActive) {
                            live->recoveryError = "Graphics recovery owner unregistered during recovery";
                        }
                    }
                    return NativeValue();
                }));
            });
        realm.defineDataProperty(recovery, "register", NativeValue(registerHooks), kDefined);
        realm.defineDataProperty(surface, "graphicsRecovery", NativeValue(recovery), kDefined);
    }
    // Needs both the glyph surface and a source. The gamepad callback is passed on as it is, even
    // when empty.
    if (glyphs != nullptr && options.buttonGlyphSource) {
        glyphs->install(realm, surface, options.buttonGlyphSource, options.activeGamepadIndex);
    }
    // Published last, so script never finds a half-filled surface, and an exception above leaves
    // the global unset.
    realm.setGlobal("__tovarinNativeConsole", NativeValue(surface));
}

} // namespace tovarin::game_host
