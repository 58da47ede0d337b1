/*
 * Replays WebGL calls written as JSON on a GlesDispatch and encodes every answer as JSON again.
 * Construction fills a table of lambdas keyed by operation name; run looks one up, hands it the
 * call's arguments wrapped in an Args, and gathers the result, a thrown script error, an output
 * buffer and the pending GL error into one entry. Args converts lazily, so each lambda picks by
 * index the type an argument takes. A call's "as" name stores its id in the variable map, later
 * "$name" arguments read it back, and answers that match a stored id print as that name. Calls
 * that share names must therefore run in scene order on one driver.
 */
#include "DispatchSceneDriver.h"

#include <cstring>
#include <stdexcept>

namespace tovarin::webgl::test {

using nlohmann::json;

// The arguments of one call, converted on demand to what the dispatch takes.
struct SceneDriver::Args {
    SceneDriver& driver;
    // A reference, not a copy: the array must outlive the Args, which is why run falls back to a
    // static empty array and not to a temporary.
    const json& list;
    // Owns the bytes behind each view handed out. A BufferView carries a raw pointer, so these
    // must live until the GL call has returned and outputJson has read them.
    std::vector<std::shared_ptr<std::vector<std::byte>>> keep;
    // Set by view when an argument has the "out" form and null otherwise. It shares its bytes with
    // an entry of keep.
    std::shared_ptr<std::vector<std::byte>> output;
    std::string outputType;

    [[nodiscard]] std::size_t size() const { return list.size(); }
    [[nodiscard]] const json& at(std::size_t i) const { return list.at(i); }
    [[nodiscard]] bool isNumber(std::size_t i) const { return at(i).is_number(); }
    [[nodiscard]] bool isNull(std::size_t i) const { return at(i).is_null(); }

    // Tries number, boolean and null first, then takes the argument as a string: "$name" is a
    // stored variable, "0x..." a hexadecimal number, anything else an enum name. So true gives 1
    // and "0x1F" gives 31. An object or array argument throws in get.
    double number(std::size_t i) const {
        const json& a = at(i);
        if (a.is_number()) {
            return a.get<double>();
        }
        if (a.is_boolean()) {
            return a.get<bool>() ? 1 : 0;
        }
        if (a.is_null()) {
            // Null becomes 0, the id that GL reads as no object, so a scene can write null to
            // unbind.
            return 0;
        }
        const auto name = a.get<std::string>();
        if (name.starts_with("$")) {
            // A name that no earlier call stored makes at throw std::out_of_range. run does not
            // catch that, so a mistake in a scene ends the test and is not recorded as a GL
            // answer.
            return driver.vars_.at(name.substr(1)).value;
        }
        if (name.starts_with("0x")) {
            return static_cast<double>(std::stoul(name, nullptr, 16));
        }
        return driver.enums_.at(name).get<double>();
    }
    // Goes through a signed 64-bit integer because casting a negative double straight to unsigned
    // is undefined. With the detour, -1 wraps to 0xFFFFFFFF.
    unsigned int u(std::size_t i) const { return static_cast<unsigned int>(static_cast<std::int64_t>(number(i))); }
    int i(std::size_t k) const { return static_cast<int>(number(k)); }
    float f(std::size_t i) const { return static_cast<float>(number(i)); }
    bool b(std::size_t i) const { return number(i) != 0; }
    long l(std::size_t i) const { return static_cast<long>(number(i)); }
    // Undoes the shift by one that getUniformLocation applies when it stores a location: a
    // variable holding 3 means location 2. Null and a stored 0 both end up as -1, the location GL
    // silently ignores. The this-> is needed because the parameter hides the member function i.
    int location(std::size_t i) const { return isNull(i) ? -1 : this->i(i) - 1; }
    // Accepts {"src": key}, looked up in the shared sources, or {"str": text} taken literally. A
    // bare JSON string has neither key and throws.
    std::string text(std::size_t i) const {
        const json& a = at(i);
        if (a.contains("src")) {
            return driver.sources_.at(a.at("src").get<std::string>()).get<std::string>();
        }
        return a.at("str").get<std::string>();
    }

    // Whatever is neither u8 nor u16 counts as four bytes, which covers u32, i32 and f32.
    static std::size_t elementSize(const std::string& type) {
        return type == "u8" ? 1 : type == "u16" ? 2 : 4;
    }

    // Builds fresh storage for argument i on every call, so convert an argument once per
    // operation. Three forms are known: null, {"out": type, "length": n} for a buffer the GL
    // fills, and {type: [values]} for input data.
    generated::BufferView view(std::size_t i) {
        const json& a = at(i);
        generated::BufferView v;
        if (a.is_null()) {
            // Null stays distinct from an empty buffer through isNull. The table tests build their
            // null views by hand with the same element size of 1.
            v.isNull = true;
            v.elementSize = 1;
            return v;
        }
        std::string type;
        std::size_t count = 0;
        auto data = std::make_shared<std::vector<std::byte>>();
        if (a.contains("out")) {
            type = a.at("out").get<std::string>();
            count = a.at("length").get<std::size_t>();
            // resize zeroes the new bytes, so without a fill whatever the GL leaves untouched
            // reads back as 0. Four u16 elements make 8 bytes.
            data->resize(count * elementSize(type));
            if (a.contains("fill")) {
                for (std::size_t k = 0; k < count; ++k) {
                    // Wrapping the fill value in its own Args lets it be an enum name or a
                    // hexadecimal string as well as a number. The braces matter: they extend the
                    // life of the temporary array to that of fill, as list is a reference.
                    Args fill{driver, json::array({a.at("fill")})};
                    const auto value = static_cast<std::uint32_t>(fill.number(0));
                    // Copies the first elementSize bytes of the 32-bit value, which on a
                    // little-endian host are its low ones; a fill of 255 sets each u8 element to
                    // 0xFF.
                    std::memcpy(data->data() + k * elementSize(type), &value, elementSize(type));
                }
            }
            // Remembered for outputJson after the call. Should an operation convert two "out"
            // arguments, the one converted last is the one reported.
            output = data;
            outputType = type;
        } else {
            // The element type is the key itself. If an argument had two of these keys, the one
            // later in this list would win.
            for (const char* t : {"u8", "u16", "u32", "i32", "f32"}) {
                if (a.contains(t)) {
                    type = t;
                }
            }
            const json& values = a.at(type);
            count = values.size();
            data->resize(count * elementSize(type));
            for (std::size_t k = 0; k < count; ++k) {
                // Elements have to be plain JSON numbers; unlike a fill, they are not resolved as
                // enum names or variables, and a string throws here.
                const double value = values.at(k).get<double>();
                std::byte* at = data->data() + k * elementSize(type);
                if (type == "u8") {
                    *reinterpret_cast<std::uint8_t*>(at) = static_cast<std::uint8_t>(value);
                } else if (type == "u16") {
                    // Converted to the element type first and then copied bytewise, which avoids
                    // writing through a pointer of an unrelated type.
                    const auto x = static_cast<std::uint16_t>(value);
                    std::memcpy(at, &x, 2);
                } else if (type == "u32") {
                    const auto x = static_cast<std::uint32_t>(value);
                    std::memcpy(at, &x, 4);
                } else if (type == "i32") {
                    const auto x = static_cast<std::int32_t>(value);
                    std::memcpy(at, &x, 4);
                } else {
                    // Narrowed to single precision, so 0.1 is stored as the nearest float and not
                    // as the double from the JSON.
                    const auto x = static_cast<float>(value);
                    std::memcpy(at, &x, 4);
                }
            }
        }
        // Growing keep moves the shared pointers and not the bytes, so views taken earlier in the
        // same call stay valid.
        keep.push_back(data);
        v.data = reinterpret_cast<std::uint8_t*>(data->data());
        v.byteLength = data->size();
        v.elementSize = elementSize(type);
        return v;
    }

    // Typed access to the same storage view makes. The local view may go, since keep still owns
    // the bytes. The length is in whole elements: five f32 values are 20 bytes and give a span of
    // 5.
    template <class T>
    std::span<const T> span(std::size_t i) {
        const generated::BufferView v = view(i);
        return {reinterpret_cast<const T*>(v.data), static_cast<std::size_t>(v.byteLength / sizeof(T))};
    }

    // Reads {"u32list": [...]} by treating the inner array as an argument list of its own, so each
    // element may be an enum name, a hexadecimal string or a number.
    std::vector<unsigned int> enumList(std::size_t i) const {
        std::vector<unsigned int> values;
        const json& names = at(i).at("u32list");
        for (std::size_t k = 0; k < names.size(); ++k) {
            Args one{driver, names};
            values.push_back(one.u(k));
        }
        return values;
    }

    // Turns the bytes the GL wrote back into numbers of the type the scene asked for. run calls it
    // after the operation, while the Args still owns the buffer.
    json outputJson() const {
        json values = json::array();
        if (!output) {
            return values;
        }
        const std::size_t size = elementSize(outputType);
        for (std::size_t k = 0; k < output->size() / size; ++k) {
            const std::byte* at = output->data() + k * size;
            if (outputType == "u8") {
                values.push_back(static_cast<int>(*reinterpret_cast<const std::uint8_t*>(at)));
            } else if (outputType == "f32") {
                float x = 0;
                std::memcpy(&x, at, 4);
                values.push_back(x);
            } else {
                // Starts at zero because a u16 element fills just two of the four bytes; on a
                // little-endian host the other two are the high ones and stay 0.
                std::uint32_t x = 0;
                std::memcpy(&x, at, size);
                values.push_back(x);
            }
        }
        return values;
    }
};

// The enum and source tables are held by reference and must outlive the driver. gl_ is bound to
// *owner_, which relies on owner_ being declared, and so initialized, before it.
SceneDriver::SceneDriver(std::shared_ptr<generated::GlesDispatch> gl, const json& enums, const json& sources)
    : owner_(std::move(gl)), gl_(*owner_), enums_(enums), sources_(sources) {
    // The lambdas stored here capture this driver's address, so a copied driver would still work
    // on the original's variables and dispatch.
    define();
}

// Names an id the way a recording can be compared with, as raw ids may differ between
// implementations: "$name" when a call stored it, otherwise just the interface in angle brackets,
// and null for 0.
json SceneDriver::object(unsigned int id, std::string_view interfaceName) {
    if (id == 0) {
        return nullptr;
    }
    for (const auto& [name, var] : vars_) {
        // The value alone is not enough, since uniform locations and objects are numbered
        // separately: location 0 is stored as 1 and may sit beside a buffer whose id is 1. If two
        // names hold the same object, the alphabetically first is returned.
        if (var.value == id && var.interfaceName == interfaceName) {
            return "$" + name;
        }
    }
    return "<" + std::string(interfaceName) + ">";
}

// Encodes whichever alternative the GL value holds. Objects go through object to get their scene
// name; numbers, strings and numeric lists are left to the JSON library's own conversion.
json SceneDriver::handle(const generated::GlesValue& value) {
    return std::visit(
        [&](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, generated::ObjectHandle>) {
                return object(static_cast<unsigned int>(v.id), v.interface);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                json list = json::array();
                // Elements of vector<bool> are proxy objects; reading each into a real bool makes
                // the JSON hold true or false.
                for (const bool b : v) {
                    list.push_back(b);
                }
                return list;
            } else {
                return v;
            }
        },
        value);
}

namespace {
json info(const std::optional<generated::WebGLActiveInfo>& i) {
    if (!i) {
        return nullptr;
    }
    // The JSON library reads a braced list of string and value pairs as an object, not as an array
    // of arrays.
    return {{"size", i->size}, {"type", i->type}, {"name", i->name}};
}
template <class T>
json optional(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
} // namespace

// An unknown operation throws std::logic_error out of run, since it is a gap in the driver and not
// an answer of the GL. Validation and script errors end up in the entry instead.
json SceneDriver::run(const json& call, bool manualErrors) {
    const auto op = call.at("op").get<std::string>();
    static const json empty = json::array();
    // Both branches are existing objects, so the reference in Args binds to the call's own array
    // without a copy.
    Args args{*this, call.contains("args") ? call.at("args") : empty};
    // Set before the operation runs, because the lambdas read it, and reset to empty for a call
    // without "as" so the previous call's name is not overwritten.
    as_ = call.value("as", std::string());
    json entry;
    const auto found = ops_.find(op);
    if (found == ops_.end()) {
        throw std::logic_error("scene driver has no operation " + op);
    }
    try {
        entry["result"] = found->second(args);
    } catch (const generated::GlValidationError& error) {
        // Puts the code among the pending errors, so the getError below, or the scene's own,
        // reports it. To the script such a call simply returns null.
        gl_.injectError(error.code);
        entry["result"] = nullptr;
    } catch (const js_runtime::NativeError& error) {
        // Every kind other than TypeError is reported as RangeError. The entry then has no
        // "result" key at all, which tells a throw from a null answer.
        entry["threw"] = error.kind() == js_runtime::NativeErrorKind::TypeError ? "TypeError" : "RangeError";
    }
    // Also reported when the call failed, provided the argument had been converted by then; the
    // buffer then shows that it was left alone.
    if (args.output) {
        entry["output"] = args.outputJson();
    }
    // getError takes the code it returns out of the pending ones, so with manual errors it must
    // not be called here or the scene's own getError would find nothing.
    if (!manualErrors) {
        entry["error"] = gl_.getError();
    }
    return entry;
}

void SceneDriver::define() {
    auto& gl = gl_;
    // Stores a created id under the "as" name and encodes it. A 0 is stored too, so a later
    // "$name" resolves to null and does not throw. Lambdas must capture keep by copy, as it is a
    // local of define, while gl may be captured by reference because it refers to the dispatch
    // itself.
    auto keep = [this](std::string_view interfaceName, double value) -> json {
        if (!as_.empty()) {
            vars_[as_] = {value, std::string(interfaceName)};
        }
        if (value == 0) {
            return nullptr;
        }
        return as_.empty() ? json("<" + std::string(interfaceName) + ">") : json("$" + as_);
    };
    auto none = [](auto&&...) { return json(nullptr); };
    (void)none;
// The operation name in a scene and the method name on the dispatch are the same token, so a
// misspelling here fails to compile.
#define CREATE(name, iface) ops_[#name] = [&, keep](Args&) { return keep(iface, gl.name()); }
    CREATE(createBuffer, "WebGLBuffer");
    CREATE(createFramebuffer, "WebGLFramebuffer");
    CREATE(createProgram, "WebGLProgram");
    CREATE(createQuery, "WebGLQuery");
    CREATE(createRenderbuffer, "WebGLRenderbuffer");
    CREATE(createSampler, "WebGLSampler");
    CREATE(createTexture, "WebGLTexture");
    CREATE(createTransformFeedback, "WebGLTransformFeedback");
    CREATE(createVertexArray, "WebGLVertexArrayObject");
#undef CREATE
    ops_["createShader"] = [&, keep](Args& a) { return keep("WebGLShader", gl.createShader(a.u(0))); };
// The second macro parameter picks the Args converter for the sole argument. Comparing with 0
// turns the GL's numeric boolean into a JSON true or false.
#define UNARY(name, call) ops_[#name] = [&](Args& a) { return json(gl.name(a.call(0)) != 0); }
#define VOID1(name, call) ops_[#name] = [&](Args& a) { gl.name(a.call(0)); return json(nullptr); }
    VOID1(deleteBuffer, u); VOID1(deleteFramebuffer, u); VOID1(deleteProgram, u); VOID1(deleteQuery, u);
    VOID1(deleteRenderbuffer, u); VOID1(deleteSampler, u); VOID1(deleteShader, u); VOID1(deleteTexture, u);
    VOID1(deleteTransformFeedback, u); VOID1(deleteVertexArray, u);
    UNARY(isBuffer, u); UNARY(isFramebuffer, u); UNARY(isProgram, u); UNARY(isQuery, u); UNARY(isRenderbuffer, u);
    UNARY(isSampler, u); UNARY(isShader, u); UNARY(isTexture, u); UNARY(isTransformFeedback, u);
    UNARY(isVertexArray, u); UNARY(isEnabled, u);
    VOID1(enable, u); VOID1(disable, u); VOID1(compileShader, u); VOID1(linkProgram, u); VOID1(useProgram, u);
    VOID1(validateProgram, u); VOID1(bindVertexArray, u); VOID1(clear, u); VOID1(activeTexture, u);
    VOID1(enableVertexAttribArray, u); VOID1(disableVertexAttribArray, u); VOID1(generateMipmap, u);
    VOID1(readBuffer, u); VOID1(endQuery, u);
#undef UNARY
#undef VOID1
    ops_["deleteSync"] = [&](Args& a) { gl.deleteSync(generated::GLsync{a.u(0)}); return json(nullptr); };
    ops_["isSync"] = [&](Args& a) { return json(gl.isSync(generated::GLsync{a.u(0)}) != 0); };
    ops_["getError"] = [&](Args&) { return json(gl.getError()); };
    ops_["finish"] = [&](Args&) { gl.finish(); return json(nullptr); };
    ops_["bindBuffer"] = [&](Args& a) { gl.bindBuffer(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindBufferBase"] = [&](Args& a) { gl.bindBufferBase(a.u(0), a.u(1), a.u(2)); return json(nullptr); };
    ops_["bindFramebuffer"] = [&](Args& a) { gl.bindFramebuffer(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindRenderbuffer"] = [&](Args& a) { gl.bindRenderbuffer(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindSampler"] = [&](Args& a) { gl.bindSampler(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindTexture"] = [&](Args& a) { gl.bindTexture(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindTransformFeedback"] = [&](Args& a) { gl.bindTransformFeedback(a.u(0), a.u(1)); return json(nullptr); };
    ops_["getParameter"] = [&](Args& a) { return handle(gl.getParameter(a.u(0))); };
    ops_["getIndexedParameter"] = [&](Args& a) { return handle(gl.getIndexedParameter(a.u(0), a.u(1))); };
    ops_["pixelStorei"] = [&](Args& a) { gl.pixelStorei(a.u(0), a.i(1)); return json(nullptr); };
    ops_["hint"] = [&](Args& a) { gl.hint(a.u(0), a.u(1)); return json(nullptr); };
    // Records just whether the extension exists; the handle behind it is not compared.
    ops_["getExtension"] = [&](Args& a) { return gl.getExtension(a.text(0)) ? json("<ext>") : json(nullptr); };
    ops_["getContextAttributes"] = [&](Args&) { return gl.getContextAttributes() ? json("<Object>") : json(nullptr); };
    ops_["getShaderPrecisionFormat"] = [&](Args& a) {
        const auto format = gl.getShaderPrecisionFormat(a.u(0), a.u(1));
        if (!format) {
            return json(nullptr);
        }
        return json{{"rangeMin", format->rangeMin}, {"rangeMax", format->rangeMax}, {"precision", format->precision}};
    };
    // Buffers.
    ops_["bufferData"] = [&](Args& a) {
        // Overloads are told apart as script would do it: a number is a size, more than three
        // arguments mean a source offset and length, anything else is a plain view, null included.
        // isNumber sees literal JSON numbers alone, so a size written as "0x10" would be taken for
        // a view.
        if (a.isNumber(1)) {
            gl.bufferData_0(a.u(0), static_cast<std::int64_t>(a.number(1)), a.u(2));
        } else if (a.size() > 3) {
            gl.bufferData_2(a.u(0), a.view(1), a.u(2), static_cast<unsigned long>(a.number(3)), a.u(4));
        } else {
            gl.bufferData_1(a.u(0), a.view(1), a.u(2));
        }
        return json(nullptr);
    };
    ops_["bufferSubData"] = [&](Args& a) {
        // The longer form reads indexes 3 and 4, so a scene has to give both; with four arguments
        // at(4) throws.
        if (a.size() > 3) {
            gl.bufferSubData_1(a.u(0), a.l(1), a.view(2), static_cast<unsigned long>(a.number(3)), a.u(4));
        } else {
            gl.bufferSubData_0(a.u(0), a.l(1), a.view(2));
        }
        return json(nullptr);
    };
    ops_["getBufferSubData"] = [&](Args& a) {
        // The destination is normally an "out" argument, whose bytes then appear in the entry's
        // output. A missing offset or length is passed as 0.
        gl.getBufferSubData(a.u(0), a.l(1), a.view(2), a.size() > 3 ? static_cast<unsigned long>(a.number(3)) : 0,
                            a.size() > 4 ? a.u(4) : 0);
        return json(nullptr);
    };
    ops_["copyBufferSubData"] = [&](Args& a) {
        gl.copyBufferSubData(a.u(0), a.u(1), a.l(2), a.l(3), a.l(4));
        return json(nullptr);
    };
    ops_["getBufferParameter"] = [&](Args& a) { return handle(gl.getBufferParameter(a.u(0), a.u(1))); };
    // Textures, samplers, renderbuffers.
    ops_["texImage2D"] = [&](Args& a) {
        // Argument 8 may be null, which allocates the image without giving it pixels.
        gl.texImage2D_0(a.u(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.u(6), a.u(7), a.view(8));
        return json(nullptr);
    };
    ops_["texStorage2D"] = [&](Args& a) { gl.texStorage2D(a.u(0), a.i(1), a.u(2), a.i(3), a.i(4)); return json(nullptr); };
    ops_["texParameteri"] = [&](Args& a) { gl.texParameteri(a.u(0), a.u(1), a.i(2)); return json(nullptr); };
    ops_["texParameterf"] = [&](Args& a) { gl.texParameterf(a.u(0), a.u(1), a.f(2)); return json(nullptr); };
    ops_["stencilMaskSeparate"] = [&](Args& a) { gl.stencilMaskSeparate(a.u(0), a.u(1)); return json(nullptr); };
    ops_["stencilFunc"] = [&](Args& a) { gl.stencilFunc(a.u(0), a.i(1), a.u(2)); return json(nullptr); };
    ops_["getTexParameter"] = [&](Args& a) { return handle(gl.getTexParameter(a.u(0), a.u(1))); };
    ops_["samplerParameteri"] = [&](Args& a) { gl.samplerParameteri(a.u(0), a.u(1), a.i(2)); return json(nullptr); };
    ops_["getSamplerParameter"] = [&](Args& a) { return handle(gl.getSamplerParameter(a.u(0), a.u(1))); };
    ops_["renderbufferStorage"] = [&](Args& a) { gl.renderbufferStorage(a.u(0), a.u(1), a.i(2), a.i(3)); return json(nullptr); };
    ops_["renderbufferStorageMultisample"] = [&](Args& a) {
        gl.renderbufferStorageMultisample(a.u(0), a.i(1), a.u(2), a.i(3), a.i(4));
        return json(nullptr);
    };
    ops_["getRenderbufferParameter"] = [&](Args& a) { return handle(gl.getRenderbufferParameter(a.u(0), a.u(1))); };
    ops_["getInternalformatParameter"] = [&](Args& a) {
        return handle(gl.getInternalformatParameter(a.u(0), a.u(1), a.u(2)));
    };
    // Framebuffers, reads and blits.
    ops_["framebufferTexture2D"] = [&](Args& a) {
        gl.framebufferTexture2D(a.u(0), a.u(1), a.u(2), a.u(3), a.i(4));
        return json(nullptr);
    };
    ops_["framebufferRenderbuffer"] = [&](Args& a) {
        gl.framebufferRenderbuffer(a.u(0), a.u(1), a.u(2), a.u(3));
        return json(nullptr);
    };
    ops_["getFramebufferAttachmentParameter"] = [&](Args& a) {
        return handle(gl.getFramebufferAttachmentParameter(a.u(0), a.u(1), a.u(2)));
    };
    ops_["checkFramebufferStatus"] = [&](Args& a) { return json(gl.checkFramebufferStatus(a.u(0))); };
    ops_["readPixels"] = [&](Args& a) {
        // A number in place of the destination is an offset into the bound pack buffer, so no
        // output is recorded; those pixels have to be fetched with getBufferSubData.
        if (a.isNumber(6)) {
            gl.readPixels_1(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4), a.u(5), a.l(6));
        } else if (a.size() > 7) {
            gl.readPixels_2(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4), a.u(5), a.view(6), static_cast<unsigned long>(a.number(7)));
        } else {
            gl.readPixels_0(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4), a.u(5), a.view(6));
        }
        return json(nullptr);
    };
    ops_["copyTexImage2D"] = [&](Args& a) {
        gl.copyTexImage2D(a.u(0), a.i(1), a.u(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7));
        return json(nullptr);
    };
    ops_["copyTexSubImage2D"] = [&](Args& a) {
        gl.copyTexSubImage2D(a.u(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7));
        return json(nullptr);
    };
    ops_["blitFramebuffer"] = [&](Args& a) {
        gl.blitFramebuffer(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.u(8), a.u(9));
        return json(nullptr);
    };
    ops_["drawBuffers"] = [&](Args& a) {
        const std::vector<unsigned int> list = a.enumList(0);
        gl.drawBuffers(list);
        return json(nullptr);
    };
    ops_["clearColor"] = [&](Args& a) { gl.clearColor(a.f(0), a.f(1), a.f(2), a.f(3)); return json(nullptr); };
    ops_["clearBufferfv"] = [&](Args& a) {
        gl.clearBufferfv(a.u(0), a.i(1), a.span<float>(2), a.size() > 3 ? static_cast<unsigned long>(a.number(3)) : 0);
        return json(nullptr);
    };
    ops_["scissor"] = [&](Args& a) { gl.scissor(a.i(0), a.i(1), a.i(2), a.i(3)); return json(nullptr); };
    ops_["viewport"] = [&](Args& a) { gl.viewport(a.i(0), a.i(1), a.i(2), a.i(3)); return json(nullptr); };
    // Programs.
    ops_["shaderSource"] = [&](Args& a) { gl.shaderSource(a.u(0), a.text(1)); return json(nullptr); };
    ops_["attachShader"] = [&](Args& a) { gl.attachShader(a.u(0), a.u(1)); return json(nullptr); };
    ops_["bindAttribLocation"] = [&](Args& a) { gl.bindAttribLocation(a.u(0), a.u(1), a.text(2)); return json(nullptr); };
    ops_["getShaderParameter"] = [&](Args& a) { return handle(gl.getShaderParameter(a.u(0), a.u(1))); };
    ops_["getProgramParameter"] = [&](Args& a) { return handle(gl.getProgramParameter(a.u(0), a.u(1))); };
    ops_["getShaderSource"] = [&](Args& a) { return optional(gl.getShaderSource(a.u(0))); };
    ops_["getShaderInfoLog"] = [&](Args& a) { return optional(gl.getShaderInfoLog(a.u(0))); };
    ops_["getAttachedShaders"] = [&](Args& a) {
        const auto ids = gl.getAttachedShaders(a.u(0));
        // An absent list is answered as null, which differs from the empty array of a program
        // without shaders.
        if (!ids) {
            return json(nullptr);
        }
        json list = json::array();
        for (const unsigned int id : *ids) {
            list.push_back(object(id, "WebGLShader"));
        }
        return list;
    };
    ops_["getAttribLocation"] = [&](Args& a) {
        const int location = gl.getAttribLocation(a.u(0), a.text(1));
        if (!as_.empty()) {
            // An attribute location is a plain number to script, so it is stored unshifted and
            // without an interface name. A missing attribute keeps its -1, which u later wraps to
            // 0xFFFFFFFF.
            vars_[as_] = {static_cast<double>(location), ""};
        }
        return json(location);
    };
    ops_["getUniformLocation"] = [&, keep](Args& a) {
        const int location = gl.getUniformLocation(a.u(0), a.text(1));
        if (location < 0) {
            // Answers null and, under an "as" name, stores 0. A later uniform call then computes 0
            // - 1 = -1, and the GL ignores it, as it does for a null location in script.
            return keep("WebGLUniformLocation", 0);
        }
        // Location ids start at 0; the driver keeps them one up so that 0 stays null.
        if (!as_.empty()) {
            vars_[as_] = {static_cast<double>(location) + 1, "WebGLUniformLocation"};
            return json("$" + as_);
        }
        return json("<WebGLUniformLocation>");
    };
    ops_["getUniform"] = [&](Args& a) { return handle(gl.getUniform(a.u(0), a.location(1))); };
    ops_["getActiveUniform"] = [&](Args& a) { return info(gl.getActiveUniform(a.u(0), a.u(1))); };
    ops_["getActiveAttrib"] = [&](Args& a) { return info(gl.getActiveAttrib(a.u(0), a.u(1))); };
    ops_["getUniformBlockIndex"] = [&](Args& a) { return json(gl.getUniformBlockIndex(a.u(0), a.text(1))); };
    ops_["uniform1f"] = [&](Args& a) { gl.uniform1f(a.location(0), a.f(1)); return json(nullptr); };
    ops_["uniform1i"] = [&](Args& a) { gl.uniform1i(a.location(0), a.i(1)); return json(nullptr); };
    ops_["uniform2i"] = [&](Args& a) { gl.uniform2i(a.location(0), a.i(1), a.i(2)); return json(nullptr); };
    ops_["uniform3f"] = [&](Args& a) { gl.uniform3f(a.location(0), a.f(1), a.f(2), a.f(3)); return json(nullptr); };
    // Reads the optional source offset and length that end the uniform array calls, each 0 when
    // left out. They start at index 2 for vectors and at 3 for matrices, where the transpose flag
    // comes before the data.
    auto range = [](Args& a, std::size_t at) {
        return std::pair{a.size() > at ? static_cast<unsigned long>(a.number(at)) : 0UL, a.size() > at + 1 ? a.u(at + 1) : 0U};
    };
    ops_["uniform1fv"] = [&, range](Args& a) {
        const auto [o, n] = range(a, 2);
        gl.uniform1fv(a.location(0), a.span<float>(1), o, n);
        return json(nullptr);
    };
    ops_["uniform3fv"] = [&, range](Args& a) {
        const auto [o, n] = range(a, 2);
        gl.uniform3fv(a.location(0), a.span<float>(1), o, n);
        return json(nullptr);
    };
    ops_["uniform4fv"] = [&, range](Args& a) {
        const auto [o, n] = range(a, 2);
        gl.uniform4fv(a.location(0), a.span<float>(1), o, n);
        return json(nullptr);
    };
    ops_["uniformMatrix2fv"] = [&, range](Args& a) {
        const auto [o, n] = range(a, 3);
        gl.uniformMatrix2fv(a.location(0), a.b(1), a.span<float>(2), o, n);
        return json(nullptr);
    };
    // Vertex attributes.
    ops_["vertexAttribPointer"] = [&](Args& a) {
        gl.vertexAttribPointer(a.u(0), a.i(1), a.u(2), a.b(3), a.i(4), a.l(5));
        return json(nullptr);
    };
    ops_["vertexAttribIPointer"] = [&](Args& a) {
        gl.vertexAttribIPointer(a.u(0), a.i(1), a.u(2), a.i(3), a.l(4));
        return json(nullptr);
    };
    ops_["vertexAttribI4i"] = [&](Args& a) { gl.vertexAttribI4i(a.u(0), a.i(1), a.i(2), a.i(3), a.i(4)); return json(nullptr); };
    ops_["vertexAttribI4ui"] = [&](Args& a) {
        gl.vertexAttribI4ui(a.u(0), a.u(1), a.u(2), a.u(3), a.u(4));
        return json(nullptr);
    };
    ops_["vertexAttrib3fv"] = [&](Args& a) { gl.vertexAttrib3fv(a.u(0), a.span<float>(1)); return json(nullptr); };
    ops_["vertexAttrib4fv"] = [&](Args& a) { gl.vertexAttrib4fv(a.u(0), a.span<float>(1)); return json(nullptr); };
    ops_["vertexAttribDivisor"] = [&](Args& a) { gl.vertexAttribDivisor(a.u(0), a.u(1)); return json(nullptr); };
    ops_["getVertexAttrib"] = [&](Args& a) { return handle(gl.getVertexAttrib(a.u(0), a.u(1))); };
    ops_["getVertexAttribOffset"] = [&](Args& a) { return json(gl.getVertexAttribOffset(a.u(0), a.u(1))); };
    // Draws, queries and syncs.
    ops_["drawArrays"] = [&](Args& a) { gl.drawArrays(a.u(0), a.i(1), a.i(2)); return json(nullptr); };
    ops_["drawArraysInstanced"] = [&](Args& a) { gl.drawArraysInstanced(a.u(0), a.i(1), a.i(2), a.i(3)); return json(nullptr); };
    ops_["drawElements"] = [&](Args& a) { gl.drawElements(a.u(0), a.i(1), a.u(2), a.l(3)); return json(nullptr); };
    ops_["drawRangeElements"] = [&](Args& a) {
        gl.drawRangeElements(a.u(0), a.u(1), a.u(2), a.i(3), a.u(4), a.l(5));
        return json(nullptr);
    };
    ops_["beginQuery"] = [&](Args& a) { gl.beginQuery(a.u(0), a.u(1)); return json(nullptr); };
    ops_["getQuery"] = [&](Args& a) { return object(gl.getQuery(a.u(0), a.u(1)), "WebGLQuery"); };
    ops_["getQueryParameter"] = [&](Args& a) { return handle(gl.getQueryParameter(a.u(0), a.u(1))); };
    ops_["fenceSync"] = [&, keep](Args& a) {
        // Keeps the low 32 bits because u gives back just that many when the sync is used later; a
        // double holds such a value exactly.
        return keep("WebGLSync", static_cast<double>(gl.fenceSync(a.u(0), a.u(1)).id & 0xFFFFFFFFU));
    };
    ops_["clientWaitSync"] = [&](Args& a) {
        return json(gl.clientWaitSync(generated::GLsync{a.u(0)}, a.u(1), static_cast<std::uint64_t>(a.number(2))));
    };
    ops_["getSyncParameter"] = [&](Args& a) { return handle(gl.getSyncParameter(generated::GLsync{a.u(0)}, a.u(1))); };
}

} // namespace tovarin::webgl::test
