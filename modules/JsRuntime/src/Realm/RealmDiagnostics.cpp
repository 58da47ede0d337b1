// Script failures as Diagnostic records, native error kinds as script errors, and the sink.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <charconv>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {
namespace {

using facebook::jsi::Value;

// A run of ASCII digits that fits in 64 bits; no sign, no spaces.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view stripLeading(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view stripTrailing(std::string_view text) {
    while (!text.empty() &&
           (text.back() == '\t' || text.back() == '\r' || text.back() == ' ' || text.back() == ')')) {
        text.remove_suffix(1);
    }
    return text;
}

// Where the label is followed by ":line:column" in the stack text.
std::optional<SourceLocation> positionAfterLabel(std::string_view stack, std::string_view label) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = stack.find(label, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t j = at + label.size();
        if (j >= stack.size()) {
            return std::nullopt;
        }
        from = j;
        if (stack[j] != ':') {
            continue;
        }
        const std::size_t second = stack.find(':', j + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::size_t columnEnd = stack.find_first_of("\n\r )", second + 1);
        const auto line = parseNumber(stack.substr(j + 1, second - j - 1));
        const auto column = parseNumber(stack.substr(
            second + 1, (columnEnd == std::string_view::npos ? stack.size() : columnEnd) - second - 1));
        if (line && column) {
            return SourceLocation{*line, *column};
        }
    }
}

// undefined and null give empty text; anything else is converted with String.
std::string propertyString(facebook::jsi::Runtime& rt, const facebook::jsi::Object& object, const char* name) {
    Value property = object.getProperty(rt, name);
    if (property.isUndefined() || property.isNull()) {
        return {};
    }
    return property.toString(rt).utf8(rt);
}

} // namespace

std::optional<StackFrame> firstStackFrame(std::string_view stack, std::string_view skippedFile) {
    std::size_t start = 0;
    while (start <= stack.size()) {
        const std::size_t newline = stack.find('\n', start);
        std::string_view line =
            stack.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        start = newline == std::string_view::npos ? stack.size() + 1 : newline + 1;

        line = stripTrailing(stripLeading(line));
        if (line.empty()) {
            continue;
        }
        const std::size_t last = line.rfind(':');
        if (last == std::string_view::npos || last == 0) {
            continue;
        }
        const std::size_t before = line.rfind(':', last - 1);
        if (before == std::string_view::npos) {
            continue;
        }
        const auto column = parseNumber(line.substr(last + 1));
        const auto lineNumber = parseNumber(line.substr(before + 1, last - before - 1));
        if (!column || !lineNumber) {
            continue;
        }
        const std::string_view prefix = line.substr(0, before);
        if (prefix.empty()) {
            continue;
        }
        std::string_view file;
        if (const std::size_t paren = prefix.rfind('('); paren != std::string_view::npos) {
            file = prefix.substr(paren + 1);
        } else if (prefix.size() > 2 && prefix.starts_with("at ")) {
            file = prefix.substr(3);
        } else if (const std::size_t space = prefix.rfind(' '); space != std::string_view::npos) {
            file = prefix.substr(space + 1);
        } else {
            file = prefix;
        }
        file = stripTrailing(stripLeading(file));
        if (file.empty() || (!skippedFile.empty() && file == skippedFile)) {
            continue;
        }
        return StackFrame{std::string(file), *lineNumber, *column};
    }
    return std::nullopt;
}

Diagnostic RealmState::diagnostic(const facebook::jsi::JSError& error, DiagnosticPhase phase,
                                  std::string_view label) const {
    Diagnostic record;
    record.realmId = realmId;
    record.realmName = name;
    record.phase = phase;
    record.severity = DiagnosticSeverity::Error;
    record.source = std::string(label);
    record.message = error.getMessage().empty() ? std::string(error.what()) : error.getMessage();
    record.stack = error.getStack();

    std::optional<SourceLocation> byLabel;
    if (!label.empty() && !record.stack.empty()) {
        byLabel = positionAfterLabel(record.stack, label);
    }
    if (byLabel) {
        record.position = byLabel;
    } else if (auto frame = firstStackFrame(record.stack, label)) {
        record.source = std::move(frame->file);
        record.position = SourceLocation{frame->line, frame->column};
    }

    try {
        facebook::jsi::Runtime& rt = *jsi;
        if (error.value().isObject()) {
            record.cause = propertyString(rt, error.value().getObject(rt), "cause");
        }
    } catch (...) {
        record.cause.clear();
    }
    return record;
}

Diagnostic RealmState::diagnostic(const Value& thrown, DiagnosticPhase phase, DiagnosticSeverity severity) const {
    Diagnostic record;
    record.realmId = realmId;
    record.realmName = name;
    record.phase = phase;
    record.severity = severity;
    facebook::jsi::Runtime& rt = *jsi;
    try {
        if (thrown.isObject()) {
            const facebook::jsi::Object object = thrown.getObject(rt);
            record.message = propertyString(rt, object, "message");
            record.stack = propertyString(rt, object, "stack");
        }
        if (!thrown.isObject() || record.message.empty()) {
            record.message = thrown.toString(rt).utf8(rt);
        }
    } catch (const std::exception& failure) {
        record.message = failure.what();
    }
    // Read on its own: a cause getter that throws leaves the rest of the record as it is.
    try {
        if (thrown.isObject()) {
            record.cause = propertyString(rt, thrown.getObject(rt), "cause");
        }
    } catch (...) {
        record.cause.clear();
    }
    if (auto frame = firstStackFrame(record.stack, {})) {
        record.source = std::move(frame->file);
        record.position = SourceLocation{frame->line, frame->column};
    }
    return record;
}

Diagnostic exceptionDiagnostic(const RealmState& state, const facebook::jsi::JSIException& exception,
                               DiagnosticPhase phase, std::string_view label) {
    return guardDiagnostic(state, phase, label, exception.what(), {});
}

void RealmState::emit(Diagnostic record) const noexcept {
    try {
        record.realmId = realmId;
        record.realmName = name;
        if (services && services->diagnosticSink) {
            services->diagnosticSink(record);
        }
    } catch (...) {
        // A sink never sees its own exception come back.
    }
}

Value makeErrorValue(RealmState& state, NativeErrorKind kind, std::string_view message) {
    facebook::jsi::Runtime& rt = state.runtime();
    const char* errorName = nullptr;
    switch (kind) {
    case NativeErrorKind::TypeError:
        return Value(rt, facebook::jsi::JSError::createTypeError(rt, std::string(message)).value());
    case NativeErrorKind::RangeError:
        return Value(rt, facebook::jsi::JSError::createRangeError(rt, std::string(message)).value());
    case NativeErrorKind::Error:
        errorName = "Error";
        break;
    case NativeErrorKind::AbortError:
        errorName = "AbortError";
        break;
    case NativeErrorKind::InvalidStateError:
        errorName = "InvalidStateError";
        break;
    case NativeErrorKind::DataCloneError:
        errorName = "DataCloneError";
        break;
    case NativeErrorKind::NotSupportedError:
        errorName = "NotSupportedError";
        break;
    case NativeErrorKind::OperationError:
        errorName = "OperationError";
        break;
    case NativeErrorKind::RuntimeError:
        errorName = "RuntimeError";
        break;
    }
    if (errorName == nullptr) {
        throw std::invalid_argument("Native error kind is out of range");
    }
    facebook::jsi::String text =
        facebook::jsi::String::createFromUtf8(rt, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    facebook::jsi::Function constructor = state.intrinsics.error->getObject(rt).getFunction(rt);
    const bool domKind = kind != NativeErrorKind::Error && kind != NativeErrorKind::RuntimeError;
    const facebook::jsi::Value domException =
        domKind ? rt.global().getProperty(rt, "DOMException") : facebook::jsi::Value::undefined();
    if (domException.isObject() && domException.getObject(rt).isFunction(rt)) {
        // A DOMException as the platform throws one: name and message from its prototype's
        // getters, and the stack of where it was made.
        facebook::jsi::Object error =
            domException.getObject(rt)
                .getFunction(rt)
                .callAsConstructor(rt, text, facebook::jsi::String::createFromAscii(rt, errorName))
                .asObject(rt);
        const facebook::jsi::Value capture = constructor.getProperty(rt, "captureStackTrace");
        if (capture.isObject() && capture.getObject(rt).isFunction(rt)) {
            capture.getObject(rt).getFunction(rt).call(rt, error);
        }
        return Value(std::move(error));
    }
    facebook::jsi::Object error = constructor.callAsConstructor(rt, text).asObject(rt);
    error.setProperty(rt, "name", facebook::jsi::String::createFromAscii(rt, errorName));
    return Value(std::move(error));
}

} // namespace detail

ValueHandle Realm::createError(NativeErrorKind kind, std::string_view message) {
    requireOwnerThread();
    facebook::jsi::Value error =
        detail::nativeCall(*state_, [&] { return detail::makeErrorValue(*state_, kind, message); });
    return state_->root(std::move(error));
}

std::function<void(const Diagnostic&)> Realm::diagnosticSink() const {
    return [services = state_->services, realmId = state_->realmId, realmName = state_->name](const Diagnostic& record) {
        try {
            if (!services || !services->diagnosticSink) {
                return;
            }
            Diagnostic stamped = record;
            stamped.realmId = realmId;
            stamped.realmName = realmName;
            services->diagnosticSink(stamped);
        } catch (...) {
            // Dropped, as for the realm's own emission.
        }
    };
}

std::optional<Diagnostic> Realm::captureException(const std::function<void()>& callback, bool checkpointAfter) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&]() -> std::optional<Diagnostic> {
            try {
                callback();
            } catch (const facebook::jsi::JSError& error) {
                const bool terminating = state.terminationRequested() || state.engine->fatallyTerminated() ||
                                         state.engine->deadlineExpired();
                if (terminating) {
                    throw;
                }
                return state.diagnostic(error, DiagnosticPhase::NativeCall, {});
            }
            return std::nullopt;
        },
        checkpointAfter);
}

Diagnostic Realm::diagnosticForException(const ValueHandle& exception) const {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        facebook::jsi::JSError error(rt, facebook::jsi::Value(rt, state.value(exception)));
        return state.diagnostic(error, DiagnosticPhase::NativeCall, {});
    });
}

} // namespace tovarin::js_runtime
