/*
 * Turns a call into a line of text through record() and show(), and answers it from tables keyed
 * by the operation's name, so a test sets an answer, runs a script and compares last(). An
 * operation without an entry falls back to a plain default, which number() varies by name. Error
 * codes form a queue: injectError() adds at the back and getError takes from the front. Answers
 * stay set until the test changes them, and one object counter runs on for the life of the
 * dispatch.
 */
#pragma once

// What the recording dispatch of the binding tests shares: the log of calls as text, the answers
// the tests set per operation, and the management calls.

#include "tovarin/webgl/generated/GlesDispatch.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovarin::webgl::generated::test {

class RecordingDispatchBase : public GlesDispatch {
public:
    // Every call, as "name(arg, arg, ...)".
    std::vector<std::string> calls;
    std::vector<std::uint32_t> injected;
    bool webGlValidation = false;
    // Read by contextLostKnown() and by the isContextLost answer. Setting it does not stop an
    // operation here; holding calls back is up to the caller.
    bool lost = false;
    std::vector<ObjectHandle> retired;
    std::map<std::string, double> numbers;
    std::map<std::string, GlesValue> values;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::vector<std::string>> stringLists;
    std::map<std::string, std::vector<std::uint32_t>> idLists;
    std::optional<WebGLActiveInfo> activeInfo;
    std::optional<WebGLShaderPrecisionFormat> precisionFormat;
    std::optional<WebGLContextAttributes> contextAttributes;
    // Runs inside every recorded call, before it returns.
    std::function<void(const std::string&)> onCall;

    void injectError(std::uint32_t code) override {
        injected.push_back(code);
        calls.push_back("injectError(" + std::to_string(code) + ")");
    }
    bool usesWebGlValidation() const override { return webGlValidation; }
    bool contextLostKnown() override { return lost; }
    // Hands the list over and empties it in one step, so a retirement is reported once.
    std::vector<ObjectHandle> takeRetiredObjects() override { return std::exchange(retired, {}); }
    std::uint64_t retainedObjectCount() const override { return 0; }

    // The last call, or "" when there was none.
    [[nodiscard]] std::string last() const { return calls.empty() ? "" : calls.back(); }

protected:
    template <typename F> void record(const char* name, F&& arguments) {
        std::ostringstream text;
        text << name << "(";
        arguments(text);
        text << ")";
        // Logged before onCall runs, so a call that the hook makes throw is still in the log.
        calls.push_back(text.str());
        if (onCall) {
            onCall(name);
        }
    }

    // Results: a create call without a set answer makes a new id, anything else answers 0.
    double number(const std::string& name) {
        // A preset answer goes before the rules below, even for create calls.
        if (const auto found = numbers.find(name); found != numbers.end()) {
            return found->second;
        }
        // One counter serves all kinds: a buffer, a texture and a program made in turn get 1, 2
        // and 3. It starts at 1 because 0 stands for null. The search is pinned to position 0, so
        // the name has to begin with create.
        if (name.rfind("create", 0) == 0 || name == "fenceSync") {
            return static_cast<double>(nextId_++);
        }
        if (name == "isContextLost") {
            return lost ? 1 : 0;
        }
        if (name == "getError") {
            if (!injected.empty()) {
                const std::uint32_t code = injected.front();
                injected.erase(injected.begin());
                return code;
            }
            return 0;
        }
        // 0 is a valid uniform location, so having none has to be -1.
        return name == "getUniformLocation" ? -1 : 0;
    }
    GlesValue value(const std::string& name) {
        const auto found = values.find(name);
        return found == values.end() ? GlesValue{} : found->second;
    }
    std::optional<GlesValue> optionalValue(const std::string& name) {
        // Unlike value(), this keeps an operation with no entry apart from one whose entry is an
        // empty GlesValue.
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<GlesValue>(found->second);
    }
    std::optional<std::string> optionalString(const std::string& name) {
        const auto found = strings.find(name);
        return found == strings.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::vector<std::string>> optionalStrings(const std::string& name) {
        const auto found = stringLists.find(name);
        return found == stringLists.end() ? std::nullopt : std::optional<std::vector<std::string>>(found->second);
    }
    std::optional<std::vector<std::uint32_t>> optionalIds(const std::string& name) {
        const auto found = idLists.find(name);
        return found == idLists.end() ? std::nullopt : std::optional<std::vector<std::uint32_t>>(found->second);
    }

    static std::string show(float v) { return showNumber(v); }
    static std::string show(const std::string& v) { return "'" + v + "'"; }
    static std::string show(std::uint8_t v) { return std::to_string(v); }
    template <typename T> static std::enable_if_t<std::is_integral_v<T>, std::string> show(T v) { return std::to_string(v); }
    static std::string show(GLsync v) { return "sync " + std::to_string(v.id); }
    static std::string show(const BufferView& v) {
        if (v.isNull) {
            return "null view";
        }
        // A 16-byte view of four-byte elements gives view 16/4.
        return "view " + std::to_string(v.byteLength) + "/" + std::to_string(v.elementSize) + (v.wholeBuffer ? " buffer" : "");
    }
    static std::string show(const TexImageSource& v) { return "source " + v.interfaceName; }
    template <typename T> static std::string show(std::span<const T> v) { return showList(v); }
    template <typename T> static std::string show(const std::vector<T>& v) { return showList(std::span<const T>(v)); }

private:
    static std::string showNumber(double v) {
        // NaN gets a fixed spelling because the stream's own differs between platforms. Other
        // numbers have the stream's default six significant digits, so 1.0 is shown as 1.
        if (std::isnan(v)) {
            return "NaN";
        }
        std::ostringstream text;
        text << v;
        return text.str();
    }
    template <typename T> static std::string showList(std::span<const T> v) {
        std::string text = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Elements are parted by spaces and arguments by commas, so a list reads as one
            // argument: [1 2 3 4].
            text += (i ? " " : "") + show(v[i]);
        }
        return text + "]";
    }
    std::uint32_t nextId_ = 1;
};

} // namespace tovarin::webgl::generated::test
