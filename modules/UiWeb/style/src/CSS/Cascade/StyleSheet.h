// A parsed style sheet: the rules of CSSOM the cascade uses, with grouping rules kept as a tree
// so that one parsed sheet serves every device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CSS/Properties/Declaration.h"
#include "CSS/Selectors/Selector.h"

namespace ui_web::css {

enum class Origin : uint8_t { UserAgent, User, Author };

struct Device {
    double viewportWidth = 1024, viewportHeight = 768;
    double devicePixelRatio = 1;
    bool coarsePointer = false; // coarse pointer without hover, otherwise fine with hover
    // What em and rem in a query's lengths read: the initial size for media queries, the
    // container's for container queries.
    double queryFontSize = 16, queryRootFontSize = 16;
};

struct Keyframe {
    std::vector<double> offsets; // 0..1
    std::shared_ptr<DeclarationBlock> block;
};

// An @scope rule's roots and limits; `start` is null for a scope rooted at its sheet's owner,
// `end` for one without limits. `parent` is the enclosing @scope, whose scope the roots lie in.
struct ScopeRule {
    std::shared_ptr<SelectorList> start, end;
    const ScopeRule* parent = nullptr;
};

// An @container rule's query: the container's name ("" for any) and its size condition, written
// as the media form reads it (inline-size as width, block-size as height).
struct ContainerQuery {
    std::string name;
    ComponentValues condition;
    bool inlineAxis = false,
         blockAxis = false; // what the features read, which the container's type must give
};

struct CssRule {
    enum class Type : uint8_t {
        Style,
        Media,
        Supports,
        Layer,
        LayerStatement,
        FontFace,
        Keyframes,
        Import,
        Container,
        Property,
        Scope
    };
    Type type = Type::Style;
    std::shared_ptr<SelectorList> selectors;
    std::shared_ptr<DeclarationBlock> block;
    ComponentValues condition;           // @media and @import media lists
    bool supported = true;               // @supports, decided when parsed
    std::vector<std::string> layerNames; // @layer: statement names, or the block's one name ("" anonymous)
    std::vector<CssRule> children;
    std::string name; // @keyframes name, @import URL, @property name
    std::vector<Keyframe> keyframes;
    std::vector<Declaration> descriptors;            // @font-face, @property
    std::shared_ptr<const ScopeRule> scope;          // @scope
    std::shared_ptr<const ContainerQuery> container; // @container
};

struct StyleSheet {
    std::vector<CssRule> rules;
    Origin origin = Origin::Author;
    std::string baseUrl;
    NamespaceMap namespaces;
};

// A long sheet is read in up to `slices` pieces on threads of their own (0: as many as it takes).
std::shared_ptr<StyleSheet> parseStyleSheet(std::string_view css, std::string_view baseUrl, Origin origin,
                                            size_t slices = 0);

bool evaluateMediaQueryList(const ComponentValues& list, const Device& device);
bool evaluateSupportsCondition(const ComponentValues& condition);
// Whether a container query holds for a container whose content box is width x height.
bool evaluateContainerQuery(const ContainerQuery& query, double width, double height, double fontSize,
                            double rootFontSize);

} // namespace ui_web::css
