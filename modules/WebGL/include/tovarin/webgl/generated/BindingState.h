#pragma once

// The per-realm state of the generated WebGL bindings: the contexts and the script wrappers of
// their objects, the handle table that maps wrappers back to object ids, the registered
// prototypes and constants, and the helper scripts that argument conversion calls. Realm thread
// only.

#include "tovarin/webgl/generated/GlesDispatch.h"
#include "tovarin/webgl/generated/InterfaceTable.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::webgl::generated {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueView;

inline constexpr std::uint32_t kInterfaceTagBase = 0x57474C01u;

struct HandleRecord {
    InterfaceId interface = InterfaceId::WebGL2RenderingContext;
    std::uint64_t id = 0;
    std::uint32_t context = 0;
};

// A Float32List, Int32List or Uint32List argument: either a typed array of the element type read
// in place, or the converted elements.
template <typename T> struct ListArgument {
    std::vector<T> values;
    bool borrowTypedArray = false;
};

class BindingState;
using OperationHandler = NativeValue (*)(BindingState&, const CallFrame&, std::uint32_t);

class BindingState : public std::enable_shared_from_this<BindingState> {
public:
    struct ContextState {
        std::shared_ptr<GlesDispatch> dispatch;
        std::map<std::pair<std::string, std::uint64_t>, ValueHandle> objects;
        bool lostErrorReported = false;
        // While a lost context's call converts its arguments: the dispatch is not reached.
        bool convertingOnly = false;
        // What the context object answers for `canvas` and the two colour spaces. With
        // `canvasDeref`, `canvas` is a WeakRef that the function reads.
        ValueHandle canvas;
        ValueHandle canvasDeref;
        std::string drawingBufferColorSpace = "srgb";
        std::string unpackColorSpace = "srgb";
    };

    explicit BindingState(js_runtime::Realm& realm);
    BindingState(const BindingState&) = delete;
    BindingState& operator=(const BindingState&) = delete;

    // Registers every interface, operation, attribute and constant once.
    void install();
    [[nodiscard]] bool installed() const noexcept { return installed_; }

    void checkRealm() const;
    [[nodiscard]] std::optional<HandleRecord> handleRecord(ValueView value, InterfaceId id) const;
    [[nodiscard]] std::uint64_t handle(std::uint32_t context, ValueView value, InterfaceId id, bool nullable) const;
    // A WebGLUniformLocation argument: -1 for none, -2 for a retired location.
    [[nodiscard]] std::int32_t location(std::uint32_t context, ValueView value, bool nullable) const;
    [[nodiscard]] static NativeValue lostContextResult(const std::string& member);
    [[nodiscard]] static InterfaceId interfaceId(std::string_view name);

    // The dispatch of a context slot; a slot released by script run during a conversion throws
    // ContextReleased, which the operation wrapper answers with the lost-context value.
    struct ContextReleased {};
    [[nodiscard]] GlesDispatch& dispatch(std::uint32_t context);
    [[nodiscard]] ContextState& slot(std::uint32_t context) { return contexts_.at(context); }

    // Script object of an object of a context: made on first sight, the same object afterwards.
    NativeValue wrap(std::uint32_t context, const std::string& interface, std::uint64_t id);

    // ---- argument conversion ----
    // A list's element range: past the list it is INVALID_VALUE for a dispatch that applies WebGL's
    // rules, else the RangeError of `validateRange`.
    void validateListRange(std::uint32_t context, std::uint64_t size, std::uint64_t offset, std::uint64_t length);
    void validateViewRange(std::uint32_t context, const BufferView& view, std::uint64_t offset, std::uint64_t length,
                           std::uint32_t glError);
    void validatePixelType(std::uint32_t context, ValueView value, const BufferView& view, std::uint32_t type);
    template <typename T> [[nodiscard]] ListArgument<T> prepareList(ValueView value);
    template <typename T> [[nodiscard]] std::span<const T> borrowList(ListArgument<T>& argument, ValueView value);
    template <typename T> [[nodiscard]] std::vector<T> list(ValueView value);
    [[nodiscard]] BufferView buffer(ValueView value, bool nullable, bool allowBuffer);
    [[nodiscard]] bool isBuffer(ValueView value, bool nullAnswer, bool allowBuffer);
    [[nodiscard]] TexImageSource imageSource(ValueView value);
    [[nodiscard]] bool isImageSource(ValueView value);

    // ---- result conversion ----
    NativeValue result(std::uint32_t context, const GlesValue& value);
    NativeValue result(std::uint32_t context, const WebGLContextAttributes& attributes);
    // getActiveUniforms: lists become plain arrays.
    NativeValue arrayResult(std::uint32_t context, const GlesValue& value);
    NativeValue record(std::uint32_t context, const std::optional<WebGLActiveInfo>& info);
    NativeValue record(std::uint32_t context, const std::optional<WebGLShaderPrecisionFormat>& format);
    NativeValue record(std::uint32_t context, const std::optional<WebGLContextAttributes>& attributes);
    NativeValue plainList(const std::optional<std::vector<std::string>>& values);
    NativeValue plainList(const std::optional<std::vector<std::uint32_t>>& values);
    NativeValue objectList(std::uint32_t context, const std::string& interface,
                           const std::optional<std::vector<std::uint32_t>>& ids);

    // ---- registration ----
    void addInterface(const std::string& name, const std::string& parent, bool exposed, bool constructible);
    void addOperation(const std::string& interface, const std::string& name, std::size_t length, OperationHandler handler);
    void addAttribute(const std::string& interface, const std::string& name, bool readonly);
    void addConstant(const std::string& interface, const std::string& name, double value);

    // ---- state read by WebGlGenerated and the tests ----
    [[nodiscard]] js_runtime::Realm& realm() const noexcept { return realm_; }
    [[nodiscard]] std::uint64_t session() const noexcept { return session_; }
    [[nodiscard]] std::deque<ContextState>& contexts() noexcept { return contexts_; }
    [[nodiscard]] std::map<std::uint32_t, HandleRecord>& handles() noexcept { return handles_; }
    [[nodiscard]] const std::shared_ptr<std::map<std::uint32_t, bool>>& lostErrorFlags() const noexcept {
        return lostErrorFlags_;
    }
    [[nodiscard]] const std::map<std::string, ValueHandle>& prototypes() const noexcept { return prototypes_; }
    std::uint32_t addContext(std::shared_ptr<GlesDispatch> dispatch);
    // Hands out one handle key; RangeError "WebGL handle table exhausted" at the last one.
    std::uint32_t takeHandleKey();

private:
    friend struct OperationWrapper;
    void registerInterfaces();
    NativeValue lostObject(std::uint32_t context, const std::string& member);
    NativeValue newRecordObject(const std::string& interface);
    void defineAccessor(const std::string& interface, const std::string& name, const ValueHandle& getter,
                        const ValueHandle& setter);
    ValueHandle callHelper(const ValueHandle& helper, ValueView value);

    js_runtime::Realm& realm_;
    js_runtime::RealmGeneration generation_;
    std::deque<ContextState> contexts_;
    std::shared_ptr<std::map<std::uint32_t, bool>> lostErrorFlags_;
    std::uint32_t nextContext_ = 1;
    std::uint64_t session_;
    bool installed_ = false;
    std::map<std::string, ValueHandle> prototypes_;
    std::map<std::string, ValueHandle> interfaceObjects_;
    std::map<std::uint32_t, HandleRecord> handles_;
    std::uint32_t nextHandle_ = 1;
    ValueHandle isViewFunction_;
    ValueHandle isArrayBufferHelper_;
    ValueHandle numberSequenceHelper_;
    ValueHandle stringSequenceHelper_;
    ValueHandle identityHelper_;
    ValueHandle toStringTag_;
    std::map<std::string, ValueHandle> typedArrayFactories_;
    std::vector<std::pair<std::string, ValueHandle>> imageSourceTypes_;
};

} // namespace tovarin::webgl::generated
