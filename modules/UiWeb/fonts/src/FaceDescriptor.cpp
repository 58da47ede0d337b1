/*
 * Turns a JSON snapshot of font-face rules into descriptor records and takes the scope prefix off
 * family texts. The snapshot is all or nothing: the small readers throw on the first unexpected
 * value, and readFaceSnapshot, which calls them through readDescriptor, converts that into an
 * empty result. A descriptor may arrive as an object or as a positional array, and both forms end
 * in readField through one shared field index. The two family functions don't touch JSON, don't
 * throw on unreadable scopes, and return views into the caller's text, which must outlive them.
 */
#include "ui_web/web_fonts/FaceDescriptor.h"
#include "os/Utf8.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace ui_web::web_fonts {

namespace {

using nlohmann::json;

// Has no base class, so a handler for json::exception or std::exception does not catch it;
// readFaceSnapshot needs its own clause.
struct SnapshotError {};

std::string readString(const json& v) {
    if (!v.is_string())
        throw SnapshotError{};
    return v.get<std::string>();
}

std::optional<std::string> readOptionalString(const json& v) {
    if (v.is_null())
        return std::nullopt;
    return readString(v);
}

// Accepts whole numbers from 0 to maximum. A JSON 1.0 is stored as a float and is refused. Callers
// pass the limit of their target type as maximum, so their narrowing casts lose no bits.
uint64_t readUnsigned(const json& v, uint64_t maximum) {
    uint64_t value = 0;
    if (v.is_number_unsigned())
        value = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() >= 0)
        value = uint64_t(v.get<int64_t>());
    else
        throw SnapshotError{};
    if (value > maximum)
        throw SnapshotError{};
    return value;
}

int64_t readSigned(const json& v) {
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values, and reading 9223372036854775808 as int64_t would wrap to a negative scope.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max()))
            throw SnapshotError{};
        return int64_t(u);
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    throw SnapshotError{};
}

std::pair<float, float> readPair(const json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        throw SnapshotError{};
    return {float(v[0].get<double>()), float(v[1].get<double>())};
}

// The array form is positional and needs all four entries, with null for an absent text. In the
// object form only "tech" is required: a missing text stays none and unknown keys are ignored.
FaceSource readSource(const json& v) {
    FaceSource source;
    if (v.is_array()) {
        if (v.size() != 4)
            throw SnapshotError{};
        source.url = readOptionalString(v[0]);
        source.local = readOptionalString(v[1]);
        source.format = readOptionalString(v[2]);
        source.tech = uint16_t(readUnsigned(v[3], 65535));
        return source;
    }
    if (!v.is_object())
        throw SnapshotError{};
    bool haveTech = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        if (key == "url")
            source.url = readOptionalString(it.value());
        else if (key == "local")
            source.local = readOptionalString(it.value());
        else if (key == "format")
            source.format = readOptionalString(it.value());
        else if (key == "tech") {
            source.tech = uint16_t(readUnsigned(it.value(), 65535));
            haveTech = true;
        }
    }
    if (!haveTech)
        throw SnapshotError{};
    return source;
}

// The position in this table is the case number in readField and the element index of the array
// form, so reordering it changes how positional snapshots are read. Its size is also the exact
// length required of such an array.
constexpr std::array<std::string_view, 11> kFields = {"id",      "scope",   "baseUrl", "family",
                                                      "sources", "weight",  "stretch", "style",
                                                      "oblique", "unicode", "display"};

void readField(FaceDescriptor& d, size_t field, const json& v) {
    switch (field) {
    case 0:
        d.id = readString(v);
        break;
    case 1:
        d.scope = readSigned(v);
        break;
    case 2:
        d.baseUrl = readString(v);
        break;
    case 3:
        d.family = readString(v);
        break;
    case 4:
        if (!v.is_array())
            throw SnapshotError{};
        // Sources are appended, so the field must be read only once per descriptor. The
        // duplicate-name check in readFaceSnapshot ensures that for the object form.
        for (const auto& s : v)
            d.sources.push_back(readSource(s));
        break;
    case 5:
        d.weight = readPair(v);
        break;
    case 6:
        d.stretch = readPair(v);
        break;
    case 7:
        d.style = uint8_t(readUnsigned(v, 255));
        break;
    case 8:
        d.oblique = readPair(v);
        break;
    case 9:
        if (!v.is_array())
            throw SnapshotError{};
        for (const auto& pair : v) {
            if (!pair.is_array() || pair.size() != 2)
                throw SnapshotError{};
            d.unicode.push_back(
                {uint32_t(readUnsigned(pair[0], 0xFFFFFFFFu)), uint32_t(readUnsigned(pair[1], 0xFFFFFFFFu))});
        }
        break;
    case 10:
        d.display = readString(v);
        break;
    }
}

// Both forms must supply each field in kFields, so the default values of FaceDescriptor never
// stand in for a missing one. Unknown names in an object match no entry and are passed over.
FaceDescriptor readDescriptor(const json& v) {
    FaceDescriptor d;
    if (v.is_array()) {
        if (v.size() != kFields.size())
            throw SnapshotError{};
        for (size_t i = 0; i < kFields.size(); ++i)
            readField(d, i, v[i]);
        return d;
    }
    if (!v.is_object())
        throw SnapshotError{};
    std::array<bool, kFields.size()> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (size_t i = 0; i < kFields.size(); ++i) {
            if (it.key() != kFields[i])
                continue;
            readField(d, i, it.value());
            seen[i] = true;
        }
    }
    for (bool s : seen)
        if (!s)
            throw SnapshotError{};
    return d;
}

// Reads an optional sign and decimal digits, with no surrounding space allowed. "+7" gives 7; "",
// "-" and "7a" give none.
std::optional<int64_t> readScope(std::string_view item) {
    if (item.empty())
        return std::nullopt;
    bool negative = false;
    if (item[0] == '+' || item[0] == '-') {
        negative = item[0] == '-';
        item.remove_prefix(1);
    }
    if (item.empty())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    int64_t value = 0;
    for (char c : item) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        // Tests for overflow before multiplying. With value at -922337203685477580, digit 8 passes
        // and reaches the int64_t minimum exactly, while digit 9 makes the bound
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow;
        // 9223372036854775808 without a minus is therefore refused.
        if (value == std::numeric_limits<int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

std::optional<std::vector<FaceDescriptor>> readFaceSnapshot(std::string_view text) {
    // Duplicate names within one object fail the snapshot; the parser itself would keep the last.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        (void)depth;
        if (event == json::parse_event_t::object_start)
            keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty())
            keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
        }
        // Returning true keeps the parsed value; a duplicate is only flagged here and rejected
        // once parsing ends.
        return true;
    };
    json document;
    try {
        std::string storage;
        const std::string_view readable = os::jsonForStrictReader(text, storage);
        document = json::parse(readable.begin(), readable.end(), callback, true, false);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (duplicate || !document.is_array())
        return std::nullopt;
    std::vector<FaceDescriptor> out;
    try {
        for (const auto& element : document)
            out.push_back(readDescriptor(element));
    } catch (const SnapshotError&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // An empty JSON array gets here and yields an empty list, which differs from the none of a
    // failed read.
    return out;
}

// Only the first scope counts. U+001F followed by "3,7:Arial" gives 3 and "Arial", but with
// "x,7:Arial" the whole text comes back, prefix included, even though familyScopes would find 7
// there.
std::pair<std::optional<int64_t>, std::string_view> splitFamily(std::string_view text) {
    if (text.empty() || text[0] != '\x1F')
        return {std::nullopt, text};
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return {std::nullopt, text};
    // The colon is at index 1 or later because index 0 holds U+001F, so the length cannot
    // underflow.
    std::string_view field = text.substr(1, colon - 1);
    std::string_view first = field.substr(0, field.find(','));
    auto scope = readScope(first);
    if (!scope)
        return {std::nullopt, text};
    return {scope, text.substr(colon + 1)};
}

std::pair<std::vector<int64_t>, std::string_view> familyScopes(std::string_view text) {
    if (text.empty() || text[0] != '\x1F')
        return {{}, text};
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return {{}, text};
    std::vector<int64_t> scopes;
    std::string_view field = text.substr(1, colon - 1);
    while (true) {
        size_t comma = field.find(',');
        if (auto scope = readScope(field.substr(0, comma)))
            scopes.push_back(*scope);
        // The last item has no comma after it, so it is read before the loop ends. An empty prefix
        // passes through once and adds no scope.
        if (comma == std::string_view::npos)
            break;
        field.remove_prefix(comma + 1);
    }
    return {std::move(scopes), text.substr(colon + 1)};
}

} // namespace ui_web::web_fonts
