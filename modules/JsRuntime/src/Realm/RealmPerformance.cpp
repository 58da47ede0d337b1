// The `performance` global: the realm clock (`now`, `timeOrigin`) and user marks and measures,
// kept natively in the realm state and handed to script as fresh plain objects on every call.

#include "Realm/RealmState.h"

#include <cmath>
#include <string>
#include <utility>

namespace tovarin::js_runtime::detail {
namespace {

namespace jsi = facebook::jsi;

// Both views refer to string literals, which last for the whole program, so clearHandler can keep
// one in a closure. The same text is stored in each record's entryType and compared again when
// marks are looked up or cleared.
constexpr std::string_view kMark = "mark";
constexpr std::string_view kMeasure = "measure";

// Does not coerce: mark(5) throws rather than recording an entry named "5". The count is tested
// first because arguments[0] may be read only when an argument was passed.
std::string requiredEntryName(jsi::Runtime& rt, const jsi::Value* arguments, std::size_t count,
                              std::string_view operation) {
    if (count == 0 || !arguments[0].isString()) {
        throw jsi::JSError(rt, "performance." + std::string(operation) + " requires a name string");
    }
    return arguments[0].getString(rt).utf8(rt);
}

// The isfinite test is what stops NaN, because NaN < 0.0 is false. Zero is accepted.
double finiteTimestamp(jsi::Runtime& rt, double value, std::string_view field) {
    if (!std::isfinite(value) || value < 0.0) {
        throw jsi::JSError(rt, "User Timing " + std::string(field) +
                                   " must be a finite, non-negative number of milliseconds");
    }
    return value;
}

// Turns one end of a measure into milliseconds. A number is taken as a timestamp and a string is
// always a mark name, so "12" looks for a mark called 12 and is not parsed. Other types, null
// included, throw.
double resolveMeasureBoundary(jsi::Runtime& rt, const RealmState& state, const jsi::Value& value,
                              std::string_view field) {
    if (value.isNumber()) {
        return finiteTimestamp(rt, value.getNumber(), field);
    }
    if (value.isString()) {
        const std::string name = value.getString(rt).utf8(rt);
        if (const auto start = state.latestMarkStartTime(name)) {
            return *start;
        }
        throw jsi::JSError(rt, "performance.measure names the mark '" + name + "', which does not exist");
    }
    throw jsi::JSError(rt, "User Timing " + std::string(field) + " must be a timestamp or the name of an existing mark");
}

// A host function would see a primitive `this` boxed (and undefined as the global object), so the
// entries' `toJSON` is a strict script function made by a factory compiled once per realm, with
// the realm's own Error class.
constexpr const char* kEntryToJsonFactory = R"js((function (RealmError) {
  'use strict';
  return function makeEntryToJson() {
    return function toJSON() {
      if (this === null || (typeof this !== 'object' && typeof this !== 'function')) {
        throw new RealmError('toJSON must be called on a performance entry');
      }
      return { name: this.name, entryType: this.entryType, startTime: this.startTime, duration: this.duration };
    };
  };
}))js";

// Calls the realm's stored factory, so each call yields a new function object.
// installPerformanceTimeline must have filled makePerformanceEntryToJson first, as it is
// dereferenced without a check.
jsi::Function makeEntryToJson(jsi::Runtime& rt, const RealmState& state) {
    return state.makePerformanceEntryToJson->asObject(rt).asFunction(rt).call(rt).asObject(rt).asFunction(rt);
}

// Copies the record's fields into a plain object, so a script that later changes the object does
// not alter the stored record.
jsi::Object makeEntryObject(jsi::Runtime& rt, const PerformanceEntryRecord& record, const jsi::Function& toJson) {
    jsi::Object entry(rt);
    entry.setProperty(rt, "name", jsi::String::createFromUtf8(rt, record.name));
    entry.setProperty(rt, "entryType", jsi::String::createFromUtf8(rt, record.entryType));
    entry.setProperty(rt, "startTime", record.startTime);
    entry.setProperty(rt, "duration", record.duration);
    entry.setProperty(rt, "toJSON", toJson);
    return entry;
}

// Returns matches in the order they were recorded, not by startTime: a mark recorded first with
// startTime 50 comes before a later one with startTime 10. The two flags decide whether a filter
// applies, so name or entryType is ignored when its flag is false.
jsi::Array collectEntries(jsi::Runtime& rt, const RealmState& state, const std::string& name, bool byName,
                          const std::string& entryType, bool byType) {
    const std::deque<PerformanceEntryRecord>& entries = state.userTimingEntries;
    const auto matches = [&](const PerformanceEntryRecord& record) {
        return (!byName || record.name == name) && (!byType || record.entryType == entryType);
    };
    // The array gets its length at creation, so a first pass counts the matches and a second one
    // fills the slots. Both must use the same predicate, or slots would be left empty or an index
    // would go out of range.
    std::size_t count = 0;
    for (const PerformanceEntryRecord& record : entries) {
        count += matches(record) ? 1 : 0;
    }
    jsi::Array result(rt, count);
    // One toJSON function is shared by all the entries of this result.
    const jsi::Function toJson = makeEntryToJson(rt, state);
    std::size_t index = 0;
    for (const PerformanceEntryRecord& record : entries) {
        if (matches(record)) {
            result.setValueAtIndex(rt, index++, makeEntryObject(rt, record, toJson));
        }
    }
    return result;
}

// The object is built before the record is moved into the list. If building it throws, nothing is
// recorded, and in the reverse order the record would be read after the move.
jsi::Value recordEntry(jsi::Runtime& rt, RealmState& state, PerformanceEntryRecord record) {
    jsi::Object entry = makeEntryObject(rt, record, makeEntryToJson(rt, state));
    state.recordUserTimingEntry(std::move(record));
    return jsi::Value(std::move(entry));
}

jsi::Value mark(jsi::Runtime& rt, RealmState& state, const jsi::Value* args, std::size_t count) {
    std::string name = requiredEntryName(rt, args, count, "mark");
    // The clock is read before the options, so time spent in a startTime getter does not shift the
    // default.
    double startTime = state.nowMilliseconds();
    // A second argument that is not an object is ignored, so mark("a", 5) uses the current time.
    // Within an object, only a missing or undefined startTime keeps the default; null or a string
    // throws.
    if (count >= 2 && args[1].isObject()) {
        const jsi::Value given = args[1].getObject(rt).getProperty(rt, "startTime");
        if (given.isNumber()) {
            startTime = finiteTimestamp(rt, given.getNumber(), "startTime");
        } else if (!given.isUndefined()) {
            throw jsi::JSError(rt, "performance.mark startTime must be a number");
        }
    }
    return recordEntry(rt, state, PerformanceEntryRecord{std::move(name), std::string(kMark), startTime, 0.0});
}

// Accepts a name alone, a name with an options object, or a name with positional start and end.
// All three end in the same boundary check, and the entry stores the start and the difference.
jsi::Value measure(jsi::Runtime& rt, RealmState& state, const jsi::Value* args, std::size_t count) {
    std::string name = requiredEntryName(rt, args, count, "measure");
    double start = 0.0;
    double end = 0.0;
    // With a name alone the measure runs from 0 to now. A function is an object too, but it is
    // kept out of the options branch and so reaches resolveMeasureBoundary, which rejects it.
    if (count < 2) {
        end = state.nowMilliseconds();
    } else if (args[1].isObject() && !args[1].getObject(rt).isFunction(rt)) {
        const jsi::Object options = args[1].getObject(rt);
        std::optional<double> givenStart;
        std::optional<double> givenEnd;
        std::optional<double> duration;
        // Each option is read once into a local, in the order start, end, duration, so a getter
        // runs a single time and its value cannot change between check and use.
        const jsi::Value startValue = options.getProperty(rt, "start");
        if (!startValue.isUndefined()) {
            givenStart = resolveMeasureBoundary(rt, state, startValue, "start");
        }
        const jsi::Value endValue = options.getProperty(rt, "end");
        if (!endValue.isUndefined()) {
            givenEnd = resolveMeasureBoundary(rt, state, endValue, "end");
        }
        const jsi::Value durationValue = options.getProperty(rt, "duration");
        if (!durationValue.isUndefined()) {
            if (!durationValue.isNumber()) {
                throw jsi::JSError(rt, "performance.measure duration must be a number");
            }
            duration = finiteTimestamp(rt, durationValue.getNumber(), "duration");
        }
        // A duration needs exactly one boundary to anchor it. {start: 20, duration: 30} gives 20
        // to 50, and {end: 100, duration: 30} gives 70 to 100.
        if (duration) {
            if (givenStart && givenEnd) {
                throw jsi::JSError(rt, "performance.measure cannot take start, end and duration together");
            }
            if (!givenStart && !givenEnd) {
                throw jsi::JSError(rt, "performance.measure needs a start or an end alongside a duration");
            }
            if (givenStart) {
                start = *givenStart;
                end = start + *duration;
            } else {
                end = *givenEnd;
                start = end - *duration;
            }
        } else {
            // Without a duration a missing start is 0 and a missing end is the current time, so an
            // empty options object measures the same span as a name alone. A third argument is not
            // read in this branch.
            start = givenStart.value_or(0.0);
            end = givenEnd ? *givenEnd : state.nowMilliseconds();
        }
    } else {
        // An explicit undefined counts as absent, so measure("a", undefined, "b") runs from 0 to
        // the mark b.
        start = args[1].isUndefined() ? 0.0 : resolveMeasureBoundary(rt, state, args[1], "start");
        end = count >= 3 && !args[2].isUndefined() ? resolveMeasureBoundary(rt, state, args[2], "end")
                                                    : state.nowMilliseconds();
    }
    // The separate values were checked already, but their combination can still be bad: {end: 10,
    // duration: 30} gives a start of -20, a sum can overflow to infinity, and a start mark can lie
    // after the end. Equal boundaries pass and give a duration of 0.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0 || start > end) {
        throw jsi::JSError(rt, "performance.measure boundaries must be finite, non-negative and ordered start before end");
    }
    return recordEntry(rt, state, PerformanceEntryRecord{std::move(name), std::string(kMeasure), start, end - start});
}

// The returned handler holds state by reference, so state must outlive the script function made
// from it. The error message is built once here and copied into the closure.
jsi::HostFunctionType clearHandler(RealmState& state, std::string_view operation, std::string_view entryType) {
    return [&state, message = "performance." + std::string(operation) + " requires a name string or none",
            entryType](jsi::Runtime& rt, const jsi::Value&, const jsi::Value* args, std::size_t count) {
        // Only no argument or undefined clears every entry of the type; null is neither undefined
        // nor a string and throws.
        if (count == 0 || args[0].isUndefined()) {
            state.clearUserTimingEntries(entryType, nullptr);
        } else if (args[0].isString()) {
            const std::string name = args[0].getString(rt).utf8(rt);
            state.clearUserTimingEntries(entryType, &name);
        } else {
            throw jsi::JSError(rt, message);
        }
        return jsi::Value::undefined();
    };
}

// length is just the function's script-visible length property. It does not limit or pad the
// arguments, so handlers test count themselves.
void defineMethod(jsi::Runtime& rt, jsi::Object& target, const char* name, unsigned int length,
                  jsi::HostFunctionType body) {
    target.setProperty(
        rt, name, jsi::Function::createFromHostFunction(rt, jsi::PropNameID::forAscii(rt, name), length, std::move(body)));
}

} // namespace

// Compiles the toJSON factory, builds the performance object method by method and publishes it on
// the global object.
void installPerformanceTimeline(RealmState& state, jsi::Object& global) {
    jsi::Runtime& rt = state.runtime();
    const jsi::Function factory =
        rt.evaluateJavaScript(std::make_shared<jsi::StringBuffer>(kEntryToJsonFactory),
                              "tovarin://js-runtime/performance-entry.js")
            .asObject(rt)
            .asFunction(rt);
    // Has to be stored before a script can call mark, measure or a getter, since each of them
    // builds entries through it. The Value constructor copies the reference to the Error class,
    // leaving the stored intrinsic in place.
    state.makePerformanceEntryToJson.emplace(factory.call(rt, jsi::Value(rt, *state.intrinsics.error)));

    jsi::Object performance(rt);
    // The host functions below capture this raw pointer, which does not keep the state alive; it
    // must stay valid for as long as script can call them.
    RealmState* self = &state;
    defineMethod(rt, performance, "now", 0, [self](jsi::Runtime&, const jsi::Value&, const jsi::Value*, std::size_t) {
        return jsi::Value(self->nowMilliseconds());
    });
    // Copied once at installation, whereas now() asks the clock on each call.
    performance.setProperty(rt, "timeOrigin", state.wallClockOriginMs);
    defineMethod(rt, performance, "mark", 2,
                 [self](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                     return mark(runtime, *self, args, count);
                 });
    defineMethod(rt, performance, "measure", 3,
                 [self](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                     return measure(runtime, *self, args, count);
                 });
    defineMethod(rt, performance, "clearMarks", 1, clearHandler(state, "clearMarks", kMark));
    defineMethod(rt, performance, "clearMeasures", 1, clearHandler(state, "clearMeasures", kMeasure));
    defineMethod(rt, performance, "getEntriesByType", 1,
                 [self](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                     if (count == 0 || !args[0].isString()) {
                         throw jsi::JSError(runtime, "performance.getEntriesByType requires an entry type string");
                     }
                     // An unknown type is not an error and gives an empty array. The empty name is
                     // a placeholder that byName = false switches off.
                     return jsi::Value(collectEntries(runtime, *self, {}, false,
                                                      args[0].getString(runtime).utf8(runtime), true));
                 });
    defineMethod(rt, performance, "getEntriesByName", 2,
                 [self](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, std::size_t count) {
                     if (count == 0 || !args[0].isString()) {
                         throw jsi::JSError(runtime, "performance.getEntriesByName requires a name string");
                     }
                     std::string type;
                     // Remembers whether a type was given, because type itself stays empty
                     // otherwise and must then not be used as a filter.
                     const bool byType = count >= 2 && !args[1].isUndefined();
                     if (byType) {
                         if (!args[1].isString()) {
                             throw jsi::JSError(runtime, "performance.getEntriesByName entry type must be a string when given");
                         }
                         type = args[1].getString(runtime).utf8(runtime);
                     }
                     return jsi::Value(collectEntries(runtime, *self,
                                                      args[0].getString(runtime).utf8(runtime), true, type, byType));
                 });
    // Assigned last, so an exception in an earlier step leaves no half-built performance object on
    // the global.
    global.setProperty(rt, "performance", performance);
}

// Marks and measures share one limit, and the oldest entry of either kind goes first. A run of
// measures can thus push out a mark, after which measuring from that name throws.
void RealmState::recordUserTimingEntry(PerformanceEntryRecord record) {
    userTimingEntries.push_back(std::move(record));
    while (userTimingEntries.size() > kUserTimingEntryLimit) {
        userTimingEntries.pop_front();
    }
}

// Scans from the back, so the mark recorded last wins, not the one with the greatest time: marks
// named a at 50 and then at 10 give 10. A measure with the same name is skipped.
std::optional<double> RealmState::latestMarkStartTime(std::string_view name) const {
    for (auto it = userTimingEntries.rbegin(); it != userTimingEntries.rend(); ++it) {
        if (it->entryType == kMark && it->name == name) {
            return it->startTime;
        }
    }
    return std::nullopt;
}

// A null name removes every entry of the type, while a non-null one also has to match exactly.
// Entries of the other type stay.
void RealmState::clearUserTimingEntries(std::string_view entryType, const std::string* name) {
    std::erase_if(userTimingEntries, [&](const PerformanceEntryRecord& record) {
        return record.entryType == entryType && (name == nullptr || record.name == *name);
    });
}

} // namespace tovarin::js_runtime::detail
