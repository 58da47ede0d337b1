/*
 * Turns JSON text into a nlohmann::json tree through a SAX handler, so that a rule can be applied
 * at the event that breaks it. The parser calls the handler once per token; the handler hangs each
 * value on the innermost open container and returns false to stop the parse. parseStrictJson
 * reports failure as nullopt, and parseJson turns that into an install error naming the file.
 */
#include "tovarin/bundle_loader/StrictJson.h"

#include "InstallerInternal.h"
#include "os/NativeFile.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::bundle_loader {
namespace detail {

// Builds the document as the library's DOM builder does, and refuses a member
// name repeated within one object and nesting beyond kStrictJsonMaxDepth.
class DuplicateKeyRejectingSax {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit DuplicateKeyRejectingSax(nlohmann::json& root) : m_root(root) {}

    bool null() {
        handleValue(nullptr);
        return true;
    }
    bool boolean(bool value) {
        handleValue(value);
        return true;
    }
    bool number_integer(number_integer_t value) {
        handleValue(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        handleValue(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t&) {
        handleValue(value);
        return true;
    }
    bool string(string_t& value) {
        handleValue(std::move(value));
        return true;
    }
    bool binary(binary_t& value) {
        handleValue(nlohmann::json::binary(std::move(value)));
        return true;
    }

    bool start_object(std::size_t) {
        // The size is read before the push, so at most kStrictJsonMaxDepth containers are open at
        // once, objects and arrays counted together.
        if (m_stack.size() >= kStrictJsonMaxDepth)
            return refuse();
        m_stack.push_back(handleValue(nlohmann::json::value_t::object));
        m_keys.emplace_back();
        return true;
    }

    // Runs before the member's value arrives. The name is recorded first, because operator[] would
    // silently hand back the existing member for a repeat: in {"a":1,"a":2} the second "a" stops
    // the parse before 1 is overwritten. m_element then tells handleValue where the value goes.
    bool key(string_t& name) {
        if (!m_keys.back().insert(name).second)
            return refuse();
        m_element = &(*m_stack.back())[name];
        return true;
    }

    bool end_object() {
        m_keys.pop_back();
        m_stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        if (m_stack.size() >= kStrictJsonMaxDepth)
            return refuse();
        m_stack.push_back(handleValue(nlohmann::json::value_t::array));
        return true;
    }

    bool end_array() {
        m_stack.pop_back();
        return true;
    }

    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
        m_errored = true;
        return false;
    }

    [[nodiscard]] bool errored() const noexcept { return m_errored; }

private:
    bool refuse() {
        m_errored = true;
        return false;
    }

    // Places a value and returns its address, which the start_ methods push as the new innermost
    // container. An empty stack means the value is the document root.
    template <typename Value> nlohmann::json* handleValue(Value&& value) {
        if (m_stack.empty()) {
            m_root = nlohmann::json(std::forward<Value>(value));
            return &m_root;
        }
        nlohmann::json* container = m_stack.back();
        if (container->is_array()) {
            // Growing an array may move its elements, but by then any child container of it has
            // been closed and popped, so no pointer on the stack is left dangling.
            container->emplace_back(std::forward<Value>(value));
            return &container->back();
        }
        *m_element = nlohmann::json(std::forward<Value>(value));
        return m_element;
    }

    nlohmann::json& m_root;
    std::vector<nlohmann::json*> m_stack;
    nlohmann::json* m_element = nullptr;
    bool m_errored = false;
    // One set of names per open object. Arrays add none, so this can be shorter than m_stack, and
    // end_object must pop both while end_array pops m_stack alone.
    std::vector<std::set<std::string>> m_keys;
};

} // namespace detail

std::optional<nlohmann::json> parseStrictJson(std::string_view text) {
    // The library's lexer takes a NUL byte for the end of input, so "{}\0x"
    // would pass; a raw NUL is never valid JSON (inside strings it must be
    // escaped), so it is refused outright.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    nlohmann::json result;
    detail::DuplicateKeyRejectingSax sax(result);
    // Strict mode refuses anything but whitespace after the value.
    const bool parsed =
        nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    // A refused document may have been partly built in result; that part is dropped here.
    if (!parsed || sax.errored())
        return std::nullopt;
    return result;
}

nlohmann::json parseJson(const std::vector<std::byte>& bytes, const std::filesystem::path& path) {
    const std::string name = os::genericFilePathUtf8(path.filename());
    if (bytes.empty()) {
        // Empty input would fail to parse anyway; the separate test gives it a clearer message.
        // Both messages carry the bare file name, while the error also gets the full path.
        fail(BundleInstallErrorCode::invalidJson, path, "Invalid JSON in " + name + ": document is empty");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto value = parseStrictJson(text);
    if (!value)
        fail(BundleInstallErrorCode::invalidJson, path, "Invalid or duplicate-key JSON in " + name);
    // Relies on fail not returning, since value is empty whenever it is called.
    return std::move(*value);
}

} // namespace tovarin::bundle_loader
