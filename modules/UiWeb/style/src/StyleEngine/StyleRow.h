// Style rows: 135 computed values as CSS text and the custom-property object, with URLs interned.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "CSS/Cascade/StyleResolver.h"

namespace ui_web::style_engine {

struct UrlTable {
    std::vector<std::string> urls;
    std::unordered_map<std::string, uint64_t> index;
    std::vector<uint64_t> fresh;
    uint64_t intern(const std::string& url);
};

// Rewrite every quoted url() of a text into url("ui-interned-url:N").
std::string rewrite_urls(const std::string& text, UrlTable& urls);

// Serialisations of one response: custom-property objects by map (maps are shared between
// elements) and the column part of rows by their value ids (equal values print equally).
struct CustomObjectMemo {
    std::unordered_map<const css::CustomProperties*, std::string> customs;
    std::unordered_map<std::string, std::string> columns;
};

void write_style_row(std::string& out, const css::ComputedStyle* style, UrlTable* urls,
                     CustomObjectMemo* memo = nullptr);
// The columns of `after` that differ from `before` as [column, text] pairs, when the custom
// properties are the same, no more than `most` columns differ, neither row holds a URL and neither
// is display: contents (whose record the DOM rewrites); false otherwise.
bool write_column_patch(std::string& out, const css::ComputedStyle& before, const css::ComputedStyle& after,
                        size_t most);
bool rows_match_except_animation(const css::ComputedStyle* a, const css::ComputedStyle* b,
                                 bool exceptPatchable);
std::string property_names_json();

} // namespace ui_web::style_engine
