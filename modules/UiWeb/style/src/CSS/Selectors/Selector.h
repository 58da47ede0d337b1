// Selectors Level 4: the parsed form and its parser.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CSS/Syntax/Token.h"

namespace ui_web::css {

inline constexpr const char* kHtmlNamespace = "http://www.w3.org/1999/xhtml";
inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";

enum class PseudoClass : uint8_t {
    Is,
    Where,
    Not,
    Has,
    NthChild,
    NthLastChild,
    NthOfType,
    NthLastOfType,
    FirstChild,
    LastChild,
    OnlyChild,
    FirstOfType,
    LastOfType,
    OnlyOfType,
    Root,
    Empty,
    Link,
    AnyLink,
    Hover,
    Active,
    Focus,
    FocusVisible,
    FocusWithin,
    Defined,
    Disabled,
    Enabled,
    Target,
    Valid,
    Invalid,
    PlaceholderShown,
    Checked,
    Required,
    Optional,
    ReadOnly,
    ReadWrite,
    Default,
    Indeterminate,
    State,
    Host,
    Scope,
    Lang,         // :lang(range): the range, lower-cased, in the selector's value
    NeverMatches, // recognised pseudo-classes the engine never matches (:visited, ...)
    InRange,
    OutOfRange,
};

enum class PseudoElement : uint8_t {
    None,
    Before,
    After,
    FirstLetter,
    FirstLine,
    Marker,
    Placeholder,
    Selection,
    Backdrop,
    FileSelectorButton,
    Slotted,
    Other,
};

enum class AttributeMatch : uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
enum class AttributeCase : uint8_t { Default, Insensitive, Sensitive };

struct ComplexSelector;
using SelectorList = std::vector<ComplexSelector>;

struct SimpleSelector {
    enum class Type : uint8_t { Universal, Tag, Id, Class, Attribute, PseudoClass };
    Type type = Type::Universal;
    std::string name;              // tag name as written, id, class, attribute name
    std::string lowerName;         // ASCII-lowercased name (tags and attributes)
    std::optional<std::string> ns; // namespace URI for tags and attributes; absent = any
    AttributeMatch match = AttributeMatch::Exists;
    AttributeCase attributeCase = AttributeCase::Default;
    std::string value;
    PseudoClass pseudo = PseudoClass::NeverMatches;
    int a = 0, b = 0;                       // An+B
    std::shared_ptr<SelectorList> argument; // :is/:where/:not/:has/:nth-*(of S)/:host(S)
    bool relativeArgument = false;          // :has() arguments are relative selectors
};

enum class Combinator : uint8_t { None, Descendant, Child, NextSibling, SubsequentSibling };

struct Compound {
    std::vector<SimpleSelector> simples;
    Combinator combinator = Combinator::None; // the combinator to this compound's left
};

struct ComplexSelector {
    std::vector<Compound> compounds; // left to right
    PseudoElement pseudoElement = PseudoElement::None;
    std::shared_ptr<SelectorList> slottedArgument;   // ::slotted(S)
    Combinator leadingCombinator = Combinator::None; // relative selectors (:has arguments)
    uint32_t specificity = 0;                        // (a << 20) | (b << 10) | c, each saturated at 1023
    uint32_t ancestorHashes[4] = {0, 0, 0, 0};       // features ancestors must have (Bloom filter)
    bool usesHas = false;
    bool usesHost = false;
};

struct NamespaceMap {
    std::optional<std::string> defaultNamespace;
    std::map<std::string, std::string> prefixes;
};

// Parse a selector list; nullopt when any selector of it is invalid (the rule is dropped).
std::optional<SelectorList> parseSelectorList(const ComponentValues& prelude, const NamespaceMap& namespaces);
std::optional<SelectorList> parseSelectorList(std::string_view text, const NamespaceMap& namespaces = {});

uint32_t selectorHash(std::string_view s);
uint32_t maxSpecificity(const SelectorList& list);

} // namespace ui_web::css
