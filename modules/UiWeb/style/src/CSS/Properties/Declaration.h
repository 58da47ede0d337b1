// Property declarations: longhands after shorthand expansion, CSS-wide keywords, var() references.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CSS/Syntax/Parser.h"
#include "PropertyTable.generated.h"

namespace ui_web::css {

using generated::PropertyId;

enum class CssWideKeyword : uint8_t { None, Initial, Inherit, Unset, Revert, RevertLayer };

// The last computed values of one declaration and the contexts they were computed in (value-pool
// ids; UINT32_MAX for invalid), replaced in turn.
struct ComputedMemo {
    static constexpr size_t kSlots = 4;
    uint64_t context[kSlots] = {};
    uint32_t id[kSlots] = {};
    // For transform: the function lists of those values (value-pool ids, UINT32_MAX for none).
    uint32_t transformFunctions[kSlots] = {};
    uint8_t count = 0, next = 0;
    // The value pool's generation the slots were filled in: a reclaiming pass empties them.
    uint32_t generation = 0;
    void sync(uint32_t poolGeneration) {
        if (generation == poolGeneration)
            return;
        generation = poolGeneration;
        count = next = 0;
    }
    // The slot to fill next.
    size_t take() {
        size_t slot = next;
        next = static_cast<uint8_t>((slot + 1) % kSlots);
        if (count < kSlots)
            ++count;
        return slot;
    }
};

struct PropertyDeclaration {
    bool custom = false;
    PropertyId id = PropertyId::Display; // for longhands
    std::string customName;              // "--name" for custom properties
    ComponentValues value;
    std::string rawText; // custom properties: the value's text
    CssWideKeyword wide = CssWideKeyword::None;
    bool important = false;
    bool hasVar = false;
    // Declared as an inline-start or inline-end side (mapped to left or right as in ltr): an rtl
    // element takes it for the opposite side.
    bool inlineSide = false;
    // The custom properties the value references, fallbacks included: a computed value with var()
    // depends on the custom properties only through these.
    std::vector<std::string> varNames;
    // A shorthand whose value holds var(): it is expanded after substitution.
    std::string pendingShorthand;
    // The last computed values of this declaration and the contexts they were computed in. Touched
    // only by the thread that holds the style engine's lock; threads styling one pass together keep
    // their own.
    mutable ComputedMemo computed;
};

struct DeclarationBlock {
    std::vector<PropertyDeclaration> declarations;
    std::string baseUrl;
    bool hasImportant = false;
    bool hasNormal = false;
};

std::optional<PropertyId> propertyIdByName(std::string_view name);
bool isShorthand(std::string_view name);
bool containsVar(const ComponentValues& values);
void collectVarNames(const ComponentValues& values, std::vector<std::string>& out);
CssWideKeyword cssWideKeyword(const ComponentValues& values);
// The left property of a right one and the other way round (margins, paddings, insets, borders).
PropertyId mirroredSide(PropertyId id);

// Expand one declaration into longhand declarations; false when it is invalid (dropped).
bool expandDeclaration(const Declaration& declaration, std::vector<PropertyDeclaration>& out);
bool expandDeclaration(Declaration&& declaration, std::vector<PropertyDeclaration>& out);
// Expand a shorthand's value (after var() substitution) and return the value of one longhand.
std::optional<ComponentValues> longhandFromShorthand(std::string_view shorthand, const ComponentValues& value,
                                                     PropertyId longhand);

std::shared_ptr<DeclarationBlock> parseDeclarationBlock(std::string_view text, std::string_view baseUrl);
std::shared_ptr<DeclarationBlock> declarationBlockFrom(std::vector<Declaration> declarations,
                                                       std::string_view baseUrl);

} // namespace ui_web::css
