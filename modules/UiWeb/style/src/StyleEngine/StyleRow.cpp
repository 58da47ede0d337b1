#include "StyleEngine/StyleRow.h"

#include "CSS/Syntax/Tokenizer.h"
#include "StyleEngine/Json.h"

namespace ui_web::style_engine {

using css::generated::kProperties;
using css::generated::kRowColumnCount;
using css::generated::kRowColumns;
using P = css::PropertyId;

uint64_t UrlTable::intern(const std::string& url) {
    auto it = index.find(url);
    if (it != index.end())
        return it->second;
    uint64_t i = urls.size();
    urls.push_back(url);
    index.emplace(url, i);
    fresh.push_back(i);
    return i;
}

namespace {

bool urlCapable(P id) {
    return id == P::BackgroundImage || id == P::ClipPath || id == P::Cursor || id == P::MaskImage;
}

bool isIdentByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c >= 0x80;
}

int hexv(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string rewrite_urls(const std::string& s, UrlTable& urls) {
    if (s.size() < 4)
        return s;
    std::string out;
    size_t copied = 0;
    bool replaced = false;
    size_t i = 0;
    while (i + 4 <= s.size()) {
        bool candidate = css::equalsIgnoringAsciiCase(std::string_view(s).substr(i, 3), "url") &&
                         s[i + 3] == '(' && (i == 0 || !isIdentByte(static_cast<unsigned char>(s[i - 1])));
        if (!candidate || i + 5 >= s.size() + 0 || (s[i + 4] != '"' && s[i + 4] != '\'') ||
            i + 5 >= s.size()) {
            ++i;
            continue;
        }
        char quote = s[i + 4];
        std::string decoded;
        size_t j = i + 5;
        bool ok = false;
        while (j < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[j]);
            if (c == static_cast<unsigned char>(quote)) {
                ok = true;
                break;
            }
            if (c == '\\') {
                if (j + 1 >= s.size())
                    break;
                unsigned char n = static_cast<unsigned char>(s[j + 1]);
                if (hexv(n) >= 0) {
                    uint32_t cp = 0;
                    size_t k = j + 1;
                    int digits = 0;
                    while (k < s.size() && digits < 6 && hexv(static_cast<unsigned char>(s[k])) >= 0) {
                        cp = cp * 16 + static_cast<uint32_t>(hexv(static_cast<unsigned char>(s[k])));
                        ++k, ++digits;
                    }
                    if (k < s.size() && (s[k] == ' ' || s[k] == '\n'))
                        ++k;
                    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                        cp = 0xFFFD;
                    css::appendUtf8(decoded, cp);
                    j = k;
                    continue;
                }
                if (n == '\n') {
                    j += 2;
                    continue;
                }
                decoded += static_cast<char>(n);
                j += 2;
                continue;
            }
            decoded += static_cast<char>(c);
            ++j;
        }
        if (!ok || j + 1 >= s.size() + 0 || s[j + 1] != ')') {
            ++i;
            continue;
        }
        uint64_t index = urls.intern(decoded);
        out.append(s, copied, i + 4 - copied);
        out += "\"ui-interned-url:" + std::to_string(index) + "\"";
        copied = j + 1;
        i = j + 1;
        replaced = true;
    }
    if (!replaced)
        return s;
    out.append(s, copied, std::string::npos);
    return out;
}

bool write_column_patch(std::string& out, const css::ComputedStyle& before, const css::ComputedStyle& after,
                        size_t most) {
    const auto& a = before.custom;
    const auto& b = after.custom;
    if (a != b && !(a && b && *a == *b) && !((!a || a->empty()) && (!b || b->empty())))
        return false;
    if (before.text(P::Display) == "contents" || after.text(P::Display) == "contents")
        return false;
    size_t start = out.size(), count = 0;
    for (uint16_t c = 0; c < kRowColumnCount; ++c) {
        P id = kRowColumns[c];
        const std::string& x = before.text(id);
        const std::string& y = after.text(id);
        if (urlCapable(id) && (x.find('(') != std::string::npos || y.find('(') != std::string::npos)) {
            out.resize(start);
            return false;
        }
        if (before.values[static_cast<size_t>(id)] == after.values[static_cast<size_t>(id)])
            continue;
        if (++count > most) {
            out.resize(start);
            return false;
        }
        out += count > 1 ? ",[" : "[";
        out += std::to_string(c);
        out += ',';
        appendJsonString(out, y);
        out += ']';
    }
    if (count == 0)
        out.resize(start);
    return count > 0;
}

void write_style_row(std::string& out, const css::ComputedStyle* style, UrlTable* urls,
                     CustomObjectMemo* memo) {
    out += '[';
    std::string* columnsCache = nullptr;
    size_t columnsStart = out.size();
    if (style && memo) {
        std::string key(reinterpret_cast<const char*>(style->values.data()),
                        sizeof(uint32_t) * style->values.size());
        auto it = memo->columns.find(key);
        if (it != memo->columns.end()) {
            out += it->second;
            goto customs;
        }
        columnsCache = &memo->columns[key];
    }
    for (uint16_t c = 0; c < kRowColumnCount; ++c) {
        if (c)
            out += ',';
        if (!style) {
            out += "\"\"";
            continue;
        }
        P id = kRowColumns[c];
        const std::string& text = style->text(id);
        if (urls && urlCapable(id) && text.find('(') != std::string::npos)
            appendJsonString(out, rewrite_urls(text, *urls));
        else
            appendJsonString(out, text);
    }
    if (columnsCache)
        columnsCache->assign(out, columnsStart, std::string::npos);
customs:
    out += ",{";
    if (style && style->custom) {
        std::string* cached = nullptr;
        if (memo) {
            auto it = memo->customs.find(style->custom.get());
            if (it != memo->customs.end()) {
                out += it->second;
                out += "}]";
                return;
            }
            cached = &memo->customs[style->custom.get()];
        }
        size_t start = out.size();
        bool first = true;
        for (const auto& entry : style->custom->entries()) {
            if (!first)
                out += ',';
            first = false;
            appendJsonString(out, css::ValuePool::text(entry.name));
            out += ':';
            appendJsonString(out, css::ValuePool::text(entry.value));
        }
        if (cached)
            cached->assign(out, start, std::string::npos);
    }
    out += "}]";
}

bool rows_match_except_animation(const css::ComputedStyle* a, const css::ComputedStyle* b,
                                 bool exceptPatchable) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    for (uint16_t c = 0; c < kRowColumnCount; ++c) {
        P id = kRowColumns[c];
        if (exceptPatchable &&
            (id == P::Transform || id == P::TransformOrigin || id == P::Opacity || id == P::Filter))
            continue;
        if (a->values[static_cast<size_t>(id)] != b->values[static_cast<size_t>(id)])
            return false;
    }
    if (a->custom == b->custom)
        return true;
    if (!a->custom || !b->custom)
        return false;
    return *a->custom == *b->custom;
}

std::string property_names_json() {
    std::string out = "[";
    for (uint16_t c = 0; c < kRowColumnCount; ++c) {
        if (c)
            out += ',';
        appendJsonString(out, kProperties[static_cast<size_t>(kRowColumns[c])].name);
    }
    return out + "]";
}

} // namespace ui_web::style_engine
