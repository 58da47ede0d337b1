// The handlers of GPUCanvasContext: configuration of the canvas formats and the frame's texture.

#include "BindingState.h"
#include "Conversion.h"
#include "tovarin/js_runtime/NativeError.h"

#include <webgpu/webgpu.h>

#include <algorithm>
#include <array>
#include <string>

namespace tovarin::webgpu {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using State = WebGpuBinding::State;
using Handlers = std::unordered_map<std::string, State::Handler>;

namespace {

// Tested as a bit mask against the requested usage in configure, which refuses a configuration
// that has this bit set.
constexpr std::uint32_t kTransientAttachment = 32;

// Marks values that convert correctly but that this binding does not draw, as opposed to the
// TypeError thrown for malformed input. The member name is joined to the text, giving for example
// "GPUCanvasConfiguration.viewFormats is not supported; ...".
[[noreturn]] void notSupported(const std::string& path, const std::string& detail) {
    throw NativeError(NativeErrorKind::NotSupportedError, "GPUCanvasConfiguration." + path + " " + detail);
}

// An enumerated member: undefined gives `fallback`, any other value converts to one of `names`.
std::string member(js_runtime::Realm& realm, const ValueHandle& object, std::string_view name,
                   std::string_view enumeration, std::span<const std::string_view> names, std::string fallback) {
    const ValueHandle value = convert::property(realm, object, name);
    if (!convert::present(realm, value)) {
        return fallback;
    }
    std::string text = realm.toString(value);
    // The match is exact and case-sensitive, so "Opaque" throws while "opaque" passes. The
    // fallback returns earlier without this check, so callers must pass one of the valid names.
    if (std::find(names.begin(), names.end(), text) == names.end()) {
        throw NativeError(NativeErrorKind::TypeError, "GPUCanvasConfiguration." + std::string(name) + " \"" + text +
                                                          "\" is not a valid " + std::string(enumeration));
    }
    return text;
}

// Reports whether a non-empty list was given. Absent and [] both give false and are accepted by
// configure; ["rgba8unorm"] gives true and is refused there.
bool hasViewFormats(State& s, const ValueHandle& configuration) {
    const ValueHandle value = convert::property(s, configuration, Atom::viewFormats);
    if (!convert::present(s.realm, value)) {
        return false;
    }
    const std::vector<ValueHandle> formats = convert::sequence(s, value, "viewFormats");
    // The converted values are dropped, but the conversion still has to run so that an unknown
    // format name fails as a bad enumeration value before configure reports the list as
    // unsupported.
    for (const ValueHandle& format : formats) {
        (void)convert::enumeration(s.realm, format, "GPUTextureFormat", "viewFormats");
    }
    return !formats.empty();
}

// The context that draws for `context`: its stand-in in a later device's session (then selected),
// or itself.
NativeObjectToken drawingContext(State& s, NativeObjectToken context) {
    const NativeObjectToken standIn = s.primarySession->canvasStandIn(context);
    if (standIn.owner == 0) {
        return context;
    }
    s.select(standIn.owner);
    return standIn;
}

void canvasHandlers(Handlers& h) {
    h["GPUCanvasContext.configure"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken context = s.receiver(f, InterfaceTag::CanvasContext, "configure");
        const ValueHandle c = convert::requireDictionary(f, 0, "GPUCanvasConfiguration");
        static constexpr std::array<std::string_view, 2> kAlpha = {"opaque", "premultiplied"};
        static constexpr std::array<std::string_view, 4> kSpaces = {"srgb", "srgb-linear", "display-p3",
                                                                    "display-p3-linear"};
        static constexpr std::array<std::string_view, 2> kToneMapping = {"standard", "extended"};
        // Members are read in alphabetical order, alphaMode through viewFormats, as Web IDL
        // converts dictionaries. Script getters can observe this order, and it decides which error
        // wins when several members are bad, so keep it when adding a member.
        const std::string alpha = member(s.realm, c, "alphaMode", "GPUCanvasAlphaMode", kAlpha, "opaque");
        const std::string space = member(s.realm, c, "colorSpace", "PredefinedColorSpace", kSpaces, "srgb");
        const ValueHandle deviceValue = convert::requiredProperty(s.realm, c, "device", "device");
        // A device of another session is checked, and later draws the canvas, there.
        GuestGpuSession& presenting = *s.session;
        if (const std::optional<NativeObjectToken> token = s.realm.nativeObjectToken(deviceValue)) {
            s.select(token->owner);
        }
        const NativeObjectToken device = convert::requireObject(s, deviceValue, InterfaceTag::Device, "device");
        GuestGpuSession& drawing = *s.session;
        const ValueHandle formatValue = convert::requiredProperty(s.realm, c, "format", "format");
        const auto format =
            static_cast<WGPUTextureFormat>(convert::enumeration(s.realm, formatValue, "GPUTextureFormat", "format"));
        const ValueHandle toneMapping = convert::property(s.realm, c, "toneMapping");
        const js_runtime::ValueKind toneKind = s.realm.kind(toneMapping);
        // Null counts as not given here, just like undefined, and leads to the "standard" mode. A
        // function is let through below because it is an object in JavaScript and can carry a mode
        // property.
        const bool toneGiven = toneKind != js_runtime::ValueKind::Undefined && toneKind != js_runtime::ValueKind::Null;
        if (toneGiven && toneKind != js_runtime::ValueKind::Object && toneKind != js_runtime::ValueKind::Function) {
            throw NativeError(NativeErrorKind::TypeError, "GPUCanvasToneMapping must be an object");
        }
        const std::string toneMode =
            toneGiven ? member(s.realm, toneMapping, "mode", "GPUCanvasToneMappingMode", kToneMapping, "standard")
                      : "standard";
        const ValueHandle usageValue = convert::property(s.realm, c, "usage");
        const std::uint32_t usage =
            convert::present(s.realm, usageValue) ? convert::unsignedLong(s.realm, usageValue) : 16U;
        const bool viewFormats = hasViewFormats(s, c);
        // The canvas formats; extended tone mapping and STORAGE_BINDING are WebGPU's own and kept.
        if (format != WGPUTextureFormat_BGRA8Unorm && format != WGPUTextureFormat_RGBA8Unorm &&
            format != WGPUTextureFormat_RGBA16Float) {
            throw NativeError(NativeErrorKind::TypeError, "GPUCanvasConfiguration.format \"" +
                                                              s.realm.toString(formatValue) +
                                                              "\" is not a canvas context format");
        }
        // This is a bit test, so other flags do not hide the bit: a usage of 48 contains 32 and
        // throws, while the default of 16 passes.
        if ((usage & kTransientAttachment) != 0) {
            throw NativeError(NativeErrorKind::TypeError,
                              "GPUCanvasConfiguration.usage must not include TRANSIENT_ATTACHMENT");
        }
        if (viewFormats) {
            notSupported("viewFormats", "is not supported; canvas textures have no view formats");
        }
        if (space != "srgb") {
            notSupported("colorSpace", "\"" + space + "\" is not supported; canvas textures are srgb");
        }
        GuestCanvasConfiguration configuration;
        configuration.device = device;
        configuration.capabilities.format = format;
        configuration.capabilities.usage = usage;
        configuration.capabilities.premultipliedAlpha = alpha == "premultiplied";
        NativeObjectToken target = context;
        NativeObjectToken standIn = presenting.canvasStandIn(context);
        if (standIn.owner != 0 && standIn.owner != drawing.id()) {
            if (GuestGpuSession* previous = presenting.sessionById(standIn.owner)) {
                previous->unconfigureCanvasContext(standIn);
            }
            // Without this reset, the test below would see a non-zero owner, skip creating a
            // context, and hand the old session's token to the new one.
            standIn = {};
        }
        if (&drawing != &presenting) {
            if (standIn.owner == 0) {
                presenting.unconfigureCanvasContext(context);
                standIn = drawing.createCanvasContext(presenting.canvasExtent(context));
            }
            target = standIn;
        }
        presenting.setCanvasStandIn(context, standIn);
        drawing.configureCanvasContext(target, configuration);
        // Keeps the values as the script gave them, including the device handle, so
        // getConfiguration can return the same device object and the format by name.
        s.canvasConfigurations[context.slot] = {deviceValue, s.realm.toString(formatValue), space, toneMode, alpha, usage};
        return NativeValue();
    };
    h["GPUCanvasContext.getConfiguration"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken context = s.receiver(f, InterfaceTag::CanvasContext, "getConfiguration");
        const auto found = s.canvasConfigurations.find(context.slot);
        if (found == s.canvasConfigurations.end()) {
            // A context that was never configured, or was unconfigured since, answers null and
            // does not throw.
            return NativeValue(nullptr);
        }
        const State::CanvasConfigurationRecord& c = found->second;
        // A new dictionary every call, as the reference browser answers.
        const ValueHandle out = s.realm.createObject();
        s.realm.setProperty(out, "device", NativeValue(c.device));
        s.realm.setProperty(out, "format", NativeValue(c.format));
        s.realm.setProperty(out, "usage", NativeValue(static_cast<double>(c.usage)));
        // Always empty, which is accurate because configure refuses a non-empty list.
        s.realm.setProperty(out, "viewFormats", NativeValue(s.realm.createArray(0)));
        s.realm.setProperty(out, "colorSpace", NativeValue(c.colorSpace));
        const ValueHandle tone = s.realm.createObject();
        s.realm.setProperty(tone, "mode", NativeValue(c.toneMapping));
        s.realm.setProperty(out, "toneMapping", NativeValue(tone));
        s.realm.setProperty(out, "alphaMode", NativeValue(c.alphaMode));
        return NativeValue(out);
    };
    h["GPUCanvasContext.unconfigure"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken context = s.receiver(f, InterfaceTag::CanvasContext, "unconfigure");
        s.session->unconfigureCanvasContext(drawingContext(s, context));
        // Dropping the cached wrapper along with the record means getCurrentTexture builds a new
        // one after the next configure.
        s.canvasTextures.erase(context.slot);
        s.canvasConfigurations.erase(context.slot);
        return NativeValue();
    };
    h["GPUCanvasContext.getCurrentTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken context = s.receiver(f, InterfaceTag::CanvasContext, "getCurrentTexture");
        const NativeObjectToken drawing = drawingContext(s, context);
        if (!s.session->canvasContextConfigured(drawing)) {
            throw NativeError(NativeErrorKind::InvalidStateError, "GPUCanvasContext is not configured");
        }
        const NativeObjectToken texture = s.session->currentCanvasTexture(drawing);
        if (texture.owner == 0) {
            throw NativeError(NativeErrorKind::OperationError, "Could not acquire the shared canvas frame lease");
        }
        // The first call for a slot inserts an empty entry, which the test below fills.
        State::CanvasTextureWrapper& entry = s.canvasTextures[context.slot];
        // While the session returns the same token, the script gets the same wrapper object, so
        // two calls within one frame compare equal. A different token replaces the wrapper.
        if (!(entry.token == texture) || entry.wrapper.empty()) {
            entry.token = texture;
            entry.wrapper = s.wrap(texture);
        }
        return NativeValue(entry.wrapper);
    };
    h["GPUCanvasContext.canvas:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken context = s.receiver(f, InterfaceTag::CanvasContext, "canvas");
        const auto found = s.canvasElements.find(context.slot);
        // Answers null for a context with no element recorded.
        return found != s.canvasElements.end() ? NativeValue(found->second) : NativeValue(nullptr);
    };
}

} // namespace

// Gives the handlers an entry point outside the unnamed namespace. Registration assigns by key, so
// a handler already stored under one of these names is replaced.
void registerCanvasHandlers(Handlers& handlers) { canvasHandlers(handlers); }

} // namespace tovarin::webgpu
