/*
 * Turns selector text or already parsed component values into a list of complex selectors with
 * their specificity, flags and ancestor hashes filled in. Both parseSelectorList overloads end in
 * SelectorParser::parseList, which takes each comma-separated part through parseComplex, and that
 * alternates parseCompound with readCombinator while one Cursor moves along the values. Arguments
 * of functional pseudo-classes and of ::slotted() go to a nested parser one level deeper, so inner
 * lists are finished before the outer selector reads their specificity. Failure travels up as
 * false or nullopt, and only a forgiving list absorbs it by dropping the bad part. finish must run
 * last, once the compounds and any pseudo-element of a selector are known.
 */
#include "CSS/Selectors/Selector.h"

#include <algorithm>
#include <cctype>

#include "CSS/Syntax/Parser.h"

namespace ui_web::css {

namespace {

// Bounds the recursion on nested functional selectors: a parser whose depth_ has reached 32
// refuses every further function, so deeply nested input fails to parse instead of exhausting the
// stack.
constexpr int kMaxSelectorNesting = 32;

// Three 10-bit fields, most significant first, so packed values compare as plain integers. Each
// count is clamped to 1023 so that it cannot spill into the field above: (1, 2, 3) gives 1048576 +
// 2048 + 3 = 1050627.
uint32_t packSpecificity(uint32_t a, uint32_t b, uint32_t c) {
    return (std::min(a, 1023u) << 20) | (std::min(b, 1023u) << 10) | std::min(c, 1023u);
}
// Adds field by field and packs again, because a plain integer sum could carry: (0, 0, 1023) plus
// (0, 0, 1) stays at 1023 in the last field instead of becoming (0, 1, 0). The top field needs no
// mask, as packing leaves the bits above it zero.
uint32_t addSpecificity(uint32_t x, uint32_t y) {
    return packSpecificity((x >> 20) + (y >> 20), ((x >> 10) & 1023) + ((y >> 10) & 1023),
                           (x & 1023) + (y & 1023));
}

// A read position over values it only references, so they must outlive it. The parse methods share
// one cursor by reference and move it past what they accept.
struct Cursor {
    const ComponentValues& v;
    size_t i = 0;
    bool atEnd() const { return i >= v.size(); }
    // Null past the end, which lets callers look two or three values ahead without checking the
    // size; isDelim and isTok take null as no match.
    const ComponentValue* peek(size_t ahead = 0) const {
        return i + ahead < v.size() ? &v[i + ahead] : nullptr;
    }
    // Reports whether it skipped something, since whitespace between two compounds is itself the
    // descendant combinator.
    bool skipWhitespace() {
        bool any = false;
        while (!atEnd() && v[i].isWhitespace())
            ++i, any = true;
        return any;
    }
};

bool isDelim(const ComponentValue* cv, char32_t c) {
    return cv && cv->kind == ComponentValue::Kind::Token && cv->token.isDelim(c);
}
bool isTok(const ComponentValue* cv, TokenType t) {
    return cv && cv->isToken(t);
}

bool isCombinatorDelim(const ComponentValue& cv) {
    return cv.kind == ComponentValue::Kind::Token &&
           (cv.token.isDelim('>') || cv.token.isDelim('+') || cv.token.isDelim('~'));
}

// At most how many compounds values[from..] holds: one more than its runs of whitespace and
// combinators between other values. Reserved so that a selector's compounds take one allocation.
size_t compoundBound(const ComponentValues& values, size_t from) {
    // For "a > b c" the gap after a raises the bound to 2 and the one after b to 3. The
    // whitespace, '>' and whitespace between a and b count once, because inGap stays true across
    // them.
    size_t bound = 1;
    bool inGap = true; // leading whitespace opens no compound
    for (size_t k = from; k < values.size(); ++k) {
        bool gap = values[k].isWhitespace() || isCombinatorDelim(values[k]);
        if (gap && !inGap)
            ++bound;
        inGap = gap;
    }
    return bound;
}

// At most how many simple selectors the compound at values[from..] holds (a type, then one for
// each hash, class, attribute and pseudo-class).
size_t simpleBound(const ComponentValues& values, size_t from) {
    // Starts at 1 when the compound opens with a name, '*' or '|', else at 0. A type selector with
    // a prefix still counts once, as it becomes a single simple selector.
    size_t bound =
        from < values.size() && (values[from].isToken(TokenType::Ident) ||
                                 (values[from].kind == ComponentValue::Kind::Token &&
                                  (values[from].token.isDelim('*') || values[from].token.isDelim('|'))));
    for (size_t k = from; k < values.size(); ++k) {
        const ComponentValue& cv = values[k];
        if (cv.isWhitespace() || isCombinatorDelim(cv) || cv.isToken(TokenType::Comma))
            break;
        // The second colon of "::" is not counted. "a.b#c:hover" gives 1 + 3 = 4. The bound may
        // exceed what is stored, since a pseudo-element's first colon counts but the
        // pseudo-element goes into the complex selector.
        if (cv.isToken(TokenType::Hash) || cv.isBlock(TokenType::LeftBracket) ||
            (cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('.')) ||
            (cv.isToken(TokenType::Colon) && !(k > from && values[k - 1].isToken(TokenType::Colon))))
            ++bound;
    }
    return bound;
}

// Whether splitting at commas would give back `values` unchanged: no top-level comma, no whitespace
// at either end.
bool isOneTrimmedPart(const ComponentValues& values) {
    if (values.empty() || values.front().isWhitespace() || values.back().isWhitespace())
        return false;
    for (const auto& v : values)
        if (v.isToken(TokenType::Comma))
            return false;
    return true;
}

// Recursive descent over component values. One instance handles one list at one nesting depth; a
// nested list gets its own instance with the same namespaces and depth_ + 1.
class SelectorParser {
public:
    SelectorParser(const NamespaceMap& ns, int depth) : ns_(ns), depth_(depth) {}

    // A strict list fails as a whole on its first bad part, while a forgiving one leaves that part
    // out and goes on. Hence only a forgiving list may come back empty, as when each part of an
    // :is() was invalid. With relative set, a part may begin with a combinator.
    std::optional<SelectorList> parseList(const ComponentValues& values, bool forgiving, bool relative) {
        SelectorList list;
        auto add = [&](const ComponentValues& part) {
            auto complex = parseComplex(part, relative);
            if (complex)
                list.push_back(std::move(*complex));
            return complex || forgiving;
        };
        if (isOneTrimmedPart(values)) {
            list.reserve(1);
            // The common single selector: splitting would only copy it.
            if (!add(values))
                return std::nullopt;
        } else {
            for (const ComponentValues& part : splitByComma(values))
                if (!add(part))
                    return std::nullopt;
        }
        if (list.empty() && !forgiving)
            return std::nullopt;
        return list;
    }

private:
    // Compounds are stored in source order, each carrying the combinator that joins it to the one
    // before. For "a > b", a holds None and b holds Child.
    std::optional<ComplexSelector> parseComplex(const ComponentValues& values, bool relative) {
        if (values.empty())
            return std::nullopt;
        Cursor c{values};
        ComplexSelector complex;
        Combinator pending = Combinator::None;
        c.skipWhitespace();
        // A relative selector without a written combinator is taken as descendant, so :has(img)
        // and :has(> img) differ only in leadingCombinator. When relative is false, a leading
        // combinator reaches parseCompound, which accepts nothing there and fails the selector.
        if (relative) {
            complex.leadingCombinator = Combinator::Descendant;
            if (auto comb = readCombinator(c))
                complex.leadingCombinator = *comb;
            c.skipWhitespace();
        }
        complex.compounds.reserve(compoundBound(values, c.i));
        for (;;) {
            Compound compound;
            compound.combinator = pending;
            compound.simples.reserve(simpleBound(values, c.i));
            if (!parseCompound(c, compound, complex))
                return std::nullopt;
            complex.compounds.push_back(std::move(compound));
            // Trailing whitespace must be skipped before the end test, or "a " would be read as a
            // followed by a descendant combinator with nothing after it.
            bool ws = c.skipWhitespace();
            if (c.atEnd())
                break;
            if (complex.pseudoElement != PseudoElement::None)
                return std::nullopt; // nothing after a pseudo-element
            // A written combinator wins over the whitespace around it; whitespace alone means
            // descendant. With neither, two pieces touch that cannot form one compound, as in
            // "[x]a", where the type name comes too late, and the selector is invalid.
            if (auto comb = readCombinator(c)) {
                pending = *comb;
                c.skipWhitespace();
            } else if (ws) {
                pending = Combinator::Descendant;
            } else {
                return std::nullopt;
            }
            // A combinator needs a compound to its right, so "a >" is rejected here.
            if (c.atEnd())
                return std::nullopt;
        }
        finish(complex);
        return complex;
    }

    // Moves the cursor only when it finds a combinator. The descendant combinator is not seen
    // here, since it is whitespace and the caller has already skipped it.
    std::optional<Combinator> readCombinator(Cursor& c) {
        const ComponentValue* cv = c.peek();
        if (isDelim(cv, '>'))
            return ++c.i, Combinator::Child;
        if (isDelim(cv, '+'))
            return ++c.i, Combinator::NextSibling;
        if (isDelim(cv, '~'))
            return ++c.i, Combinator::SubsequentSibling;
        return std::nullopt;
    }

    // Derives the stored data that depends on the whole selector. specificityOf also sets usesHas
    // and usesHost on the way, so the weight loop has to visit each simple selector even where it
    // adds zero.
    void finish(ComplexSelector& complex) {
        uint32_t weight = 0;
        for (const Compound& compound : complex.compounds)
            for (const SimpleSelector& s : compound.simples)
                weight = addSpecificity(weight, specificityOf(s, complex));
        // The pseudo-element is not among the simple selectors, so its weight is added apart.
        // ::slotted(.a) gets (0, 0, 1) for itself and (0, 1, 0) for its argument.
        if (complex.pseudoElement != PseudoElement::None)
            weight = addSpecificity(weight, packSpecificity(0, 0, 1));
        if (complex.slottedArgument)
            weight = addSpecificity(weight, maxSpecificity(*complex.slottedArgument));
        complex.specificity = weight;
        // Ancestor features for the Bloom filter: compounds reached through descendant and child
        // combinators only.
        int n = 0;
        // Goes from the last compound leftwards; the combinator of compound k tells how compound k
        // - 1 relates to it. "div.a > p span" yields hashes for p, div and a. "ul > li + a" yields
        // none, because the sibling combinator ends the walk at once. Stopping early or at four
        // hashes only leaves out required ancestors, which makes the test weaker but never wrong.
        for (size_t k = complex.compounds.size(); k-- > 1 && n < 4;) {
            Combinator comb = complex.compounds[k].combinator;
            if (comb != Combinator::Descendant && comb != Combinator::Child)
                break;
            for (const SimpleSelector& s : complex.compounds[k - 1].simples) {
                if (n >= 4)
                    break;
                // Attributes, pseudo-classes and universal selectors add no hash. A tag is hashed
                // by its lowercase name, so whatever is compared with these hashes must use the
                // lowercase form too.
                if (s.type == SimpleSelector::Type::Id || s.type == SimpleSelector::Type::Class)
                    complex.ancestorHashes[n++] = selectorHash(s.name);
                else if (s.type == SimpleSelector::Type::Tag)
                    complex.ancestorHashes[n++] = selectorHash(s.lowerName);
            }
        }
    }

    // Returns the weight of one simple selector and, for pseudo-classes, also updates flags on the
    // complex selector that holds it.
    uint32_t specificityOf(const SimpleSelector& s, ComplexSelector& complex) {
        switch (s.type) {
        case SimpleSelector::Type::Universal:
            return 0;
        case SimpleSelector::Type::Tag:
            return packSpecificity(0, 0, 1);
        case SimpleSelector::Type::Id:
            return packSpecificity(1, 0, 0);
        case SimpleSelector::Type::Class:
        case SimpleSelector::Type::Attribute:
            return packSpecificity(0, 1, 0);
        case SimpleSelector::Type::PseudoClass:
            break;
        }
        if (s.pseudo == PseudoClass::Has)
            complex.usesHas = true;
        if (s.pseudo == PseudoClass::Host)
            complex.usesHost = true;
        // Nested selectors already went through finish in their own parser, so their usesHas is
        // final and one level of copying carries it up from any depth, as in :not(:is(:has(a))).
        if (s.argument)
            for (const auto& inner : *s.argument) {
                complex.usesHas |= inner.usesHas;
            }
        switch (s.pseudo) {
        case PseudoClass::Where:
            return 0;
        // These weigh as much as their heaviest argument and nothing for themselves: :is(.a, #b)
        // counts (1, 0, 0) whichever of the two matches. An empty forgiving list gives 0.
        case PseudoClass::Is:
        case PseudoClass::Not:
        case PseudoClass::Has:
            return s.argument ? maxSpecificity(*s.argument) : 0;
        // The pseudo-class counts for itself and the list after "of" is added, so :nth-child(2n of
        // #a) weighs (1, 1, 0).
        case PseudoClass::NthChild:
        case PseudoClass::NthLastChild:
            return addSpecificity(packSpecificity(0, 1, 0), s.argument ? maxSpecificity(*s.argument) : 0);
        case PseudoClass::Host:
            return addSpecificity(packSpecificity(0, 1, 0), s.argument ? maxSpecificity(*s.argument) : 0);
        default:
            return packSpecificity(0, 1, 0);
        }
    }

    // ns-prefix? (ident | *)
    bool parseTypeOrUniversal(Cursor& c, Compound& compound) {
        const ComponentValue* a = c.peek();
        const ComponentValue* b = c.peek(1);
        const ComponentValue* d = c.peek(2);
        // Two states must be kept apart: nullopt puts no condition on the namespace, while an
        // empty string means the element has none. "*|a" gives the first, "|a" the second, and
        // "x|a" the URI declared for x.
        std::optional<std::string> nsUri;
        bool nsGiven = false;
        auto isName = [](const ComponentValue* cv) {
            return isTok(cv, TokenType::Ident) || isDelim(cv, '*');
        };
        if (isDelim(a, '|') && isName(b)) { // |name: no namespace
            nsUri = std::string();
            nsGiven = true;
            c.i += 1;
        } else if (isName(a) && isDelim(b, '|') && isName(d)) {
            nsGiven = true;
            if (isDelim(a, '*')) {
                nsUri.reset();
            } else {
                // An undeclared prefix makes the whole selector invalid; it does not fall back to
                // the default namespace.
                auto it = ns_.prefixes.find(a->token.value);
                if (it == ns_.prefixes.end())
                    return invalid_ = true, false;
                nsUri = it->second;
            }
            c.i += 2;
        }
        const ComponentValue* name = c.peek();
        if (!isName(name)) {
            if (nsGiven)
                invalid_ = true;
            return false;
        }
        ++c.i;
        SimpleSelector s;
        // Only a name written without any prefix part takes the default namespace.
        if (!nsGiven)
            nsUri = ns_.defaultNamespace;
        s.ns = nsUri;
        if (isDelim(name, '*')) {
            s.type = SimpleSelector::Type::Universal;
        } else {
            s.type = SimpleSelector::Type::Tag;
            s.name = name->token.value;
            s.lowerName = asciiLowercase(s.name);
        }
        // Dropping it leaves a compound that may hold no simple selectors at all, so an empty
        // simples list means "matches any element". With a namespace condition the universal
        // selector still tests something and is kept.
        if (s.type == SimpleSelector::Type::Universal && !s.ns)
            return true; // plain *: nothing to test
        compound.simples.push_back(std::move(s));
        return true;
    }

    // Reads simple selectors until it meets a value that cannot continue the compound, and leaves
    // the cursor on that value for parseComplex to judge. False means either a malformed piece or
    // that nothing was read.
    bool parseCompound(Cursor& c, Compound& compound, ComplexSelector& complex) {
        size_t start = c.i;
        // Cleared for each compound, since one parser reads several list parts: in a forgiving
        // list, a bad prefix in one part must not condemn the next.
        invalid_ = false;
        parseTypeOrUniversal(c, compound);
        if (invalid_)
            return false;
        // Judged by cursor movement and not by the number of simples, because a plain * is
        // consumed without storing one.
        bool any = c.i != start;
        for (;;) {
            const ComponentValue* cv = c.peek();
            if (!cv)
                break;
            if (isTok(cv, TokenType::Hash)) {
                // A hash token that is not a valid identifier, such as #1a, is fine as a colour
                // but not as an ID selector.
                if (!cv->token.hashIsId)
                    return false;
                SimpleSelector s;
                s.type = SimpleSelector::Type::Id;
                s.name = cv->token.value;
                compound.simples.push_back(std::move(s));
                ++c.i;
            } else if (isDelim(cv, '.')) {
                // The name must follow the dot directly. Whitespace is a value of its own, so ".
                // a" fails here.
                const ComponentValue* n = c.peek(1);
                if (!isTok(n, TokenType::Ident))
                    return false;
                SimpleSelector s;
                s.type = SimpleSelector::Type::Class;
                s.name = n->token.value;
                compound.simples.push_back(std::move(s));
                c.i += 2;
            } else if (cv->isBlock(TokenType::LeftBracket)) {
                SimpleSelector s;
                if (!parseAttribute(cv->children, s))
                    return false;
                compound.simples.push_back(std::move(s));
                ++c.i;
            } else if (isTok(cv, TokenType::Colon)) {
                const ComponentValue* n = c.peek(1);
                if (isTok(n, TokenType::Colon)) {
                    // ::pseudo-element
                    const ComponentValue* p = c.peek(2);
                    if (!p)
                        return false;
                    if (!parsePseudoElement(*p, complex))
                        return false;
                    c.i += 3;
                    // Only user-action pseudo-classes may follow; keep it simple and allow none.
                    any = true;
                    // A pseudo-element closes the compound. Whatever follows other than trailing
                    // whitespace is then turned down by parseComplex, which sees that
                    // pseudoElement is set.
                    break;
                }
                if (!n)
                    return false;
                std::string lname =
                    n->kind == ComponentValue::Kind::Token || n->kind == ComponentValue::Kind::Function
                        ? asciiLowercase(n->token.value)
                        : std::string();
                // These four names are also accepted with a single colon, the older spelling.
                // Other pseudo-element names written that way, such as :marker, go on to
                // parsePseudoClass and fail there.
                if (n->kind == ComponentValue::Kind::Token && n->token.type == TokenType::Ident &&
                    (lname == "before" || lname == "after" || lname == "first-letter" ||
                     lname == "first-line")) {
                    if (!parsePseudoElement(*n, complex))
                        return false;
                    c.i += 2;
                    any = true;
                    break;
                }
                SimpleSelector s;
                if (!parsePseudoClass(*n, s))
                    return false;
                compound.simples.push_back(std::move(s));
                c.i += 2;
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    // Reads the inside of one [...] block with a cursor of its own. False may leave s partly
    // filled, and parseCompound then discards it.
    bool parseAttribute(const ComponentValues& inner, SimpleSelector& s) {
        Cursor c{inner};
        c.skipWhitespace();
        s.type = SimpleSelector::Type::Attribute;
        const ComponentValue* a = c.peek();
        const ComponentValue* b = c.peek(1);
        const ComponentValue* d = c.peek(2);
        // Unlike type names, attribute names without a prefix do not take the default namespace.
        std::optional<std::string> ns = std::string(); // default: no namespace
        if (isDelim(a, '|') && isTok(b, TokenType::Ident)) {
            // A bar is read as a namespace separator only when an identifier follows it. In [a|=b]
            // the value after the bar is '=', so a stays the name and the bar is left for the
            // operator test below.
            c.i += 1;
        } else if ((isTok(a, TokenType::Ident) || isDelim(a, '*')) && isDelim(b, '|') &&
                   isTok(d, TokenType::Ident)) {
            if (isDelim(a, '*')) {
                ns.reset();
            } else {
                auto it = ns_.prefixes.find(a->token.value);
                if (it == ns_.prefixes.end())
                    return false;
                ns = it->second;
            }
            c.i += 2;
        }
        const ComponentValue* name = c.peek();
        if (!isTok(name, TokenType::Ident))
            return false;
        s.name = name->token.value;
        s.lowerName = asciiLowercase(s.name);
        s.ns = ns;
        ++c.i;
        c.skipWhitespace();
        if (c.atEnd()) {
            s.match = AttributeMatch::Exists;
            return true;
        }
        const ComponentValue* op = c.peek();
        if (isDelim(op, '=')) {
            s.match = AttributeMatch::Equals;
            ++c.i;
        } else {
            // The two-character operators arrive as two separate delimiters, which must touch: in
            // [a~ =b] the value after '~' is whitespace and the selector is rejected.
            const ComponentValue* eq = c.peek(1);
            if (!isDelim(eq, '='))
                return false;
            if (isDelim(op, '~'))
                s.match = AttributeMatch::Includes;
            else if (isDelim(op, '|'))
                s.match = AttributeMatch::DashMatch;
            else if (isDelim(op, '^'))
                s.match = AttributeMatch::Prefix;
            else if (isDelim(op, '$'))
                s.match = AttributeMatch::Suffix;
            else if (isDelim(op, '*'))
                s.match = AttributeMatch::Substring;
            else
                return false;
            c.i += 2;
        }
        c.skipWhitespace();
        const ComponentValue* value = c.peek();
        // The value has to be an identifier or a string, so [a=1] is invalid while [a="1"] is
        // accepted.
        if (!isTok(value, TokenType::Ident) && !isTok(value, TokenType::String))
            return false;
        s.value = value->token.value;
        ++c.i;
        c.skipWhitespace();
        // The optional case flag after the value. Without one, attributeCase keeps its initial
        // setting, so a later stage can still tell "not given" from an explicit i or s.
        if (const ComponentValue* flag = c.peek()) {
            if (flag->token.isIdent("i"))
                s.attributeCase = AttributeCase::Insensitive;
            else if (flag->token.isIdent("s"))
                s.attributeCase = AttributeCase::Sensitive;
            else
                return false;
            ++c.i;
            c.skipWhitespace();
        }
        // Anything left over after the value and flag makes the selector invalid.
        return c.atEnd();
    }

    // Records the result on the complex selector, not the compound, as a selector has at most one
    // pseudo-element and it applies to the last compound. The name is lowercased first, so
    // ::BEFORE works like ::before.
    bool parsePseudoElement(const ComponentValue& cv, ComplexSelector& complex) {
        std::string name = asciiLowercase(cv.token.value);
        if (cv.kind == ComponentValue::Kind::Function) {
            if (name == "slotted") {
                if (depth_ >= kMaxSelectorNesting)
                    return false;
                SelectorParser inner(ns_, depth_ + 1);
                auto list = inner.parseList(cv.children, false, false);
                // The argument must be exactly one compound: ::slotted(a, b) fails on the list
                // size and ::slotted(a b) on the number of compounds.
                if (!list || list->size() != 1 || list->front().compounds.size() != 1)
                    return false;
                complex.pseudoElement = PseudoElement::Slotted;
                complex.slottedArgument = std::make_shared<SelectorList>(std::move(*list));
                return true;
            }
            if (name == "part" || name == "highlight") {
                // Accepted so that the rule stays valid, but recorded as Other without reading the
                // argument.
                complex.pseudoElement = PseudoElement::Other;
                return true;
            }
            return false;
        }
        if (cv.kind != ComponentValue::Kind::Token || cv.token.type != TokenType::Ident)
            return false;
        static const std::map<std::string, PseudoElement> kNames = {
            {"before", PseudoElement::Before},
            {"after", PseudoElement::After},
            {"first-letter", PseudoElement::FirstLetter},
            {"first-line", PseudoElement::FirstLine},
            {"marker", PseudoElement::Marker},
            {"placeholder", PseudoElement::Placeholder},
            {"selection", PseudoElement::Selection},
            {"backdrop", PseudoElement::Backdrop},
            {"file-selector-button", PseudoElement::FileSelectorButton},
        };
        auto it = kNames.find(name);
        if (it != kNames.end()) {
            complex.pseudoElement = it->second;
            return true;
        }
        // Vendor pseudo-elements of the reference browser are valid and never match.
        if (name.rfind("-webkit-", 0) == 0) {
            complex.pseudoElement = PseudoElement::Other;
            return true;
        }
        return false;
    }

    // Reads the formula of the nth pseudo-classes into a and b. The tokenizer cuts the same
    // formula in different ways: "2n+1" is a dimension and a number, "2n-1" a single dimension
    // with unit "n-1", and "n-1" an identifier. Joining the pieces back into text lets one reader
    // handle these forms.
    static bool parseAnPlusB(const ComponentValues& values, int& a, int& b) {
        // Rebuild the text, whitespace as single spaces, then read it by hand.
        std::string text;
        for (const auto& cv : values) {
            if (cv.isWhitespace()) {
                text += ' ';
                continue;
            }
            if (cv.kind != ComponentValue::Kind::Token)
                return false;
            const Token& t = cv.token;
            if (t.type == TokenType::Number) {
                if (!t.integer)
                    return false;
                // A written plus sign has to be put back, as the number alone no longer shows it.
                // It separates "2n +1", which is valid, from "2n 1", which is not; a minus comes
                // out of to_string by itself.
                if (t.signPresent && t.number >= 0)
                    text += '+';
                text += std::to_string(static_cast<long long>(t.number));
            } else if (t.type == TokenType::Dimension) {
                if (!t.integer)
                    return false;
                if (t.signPresent && t.number >= 0)
                    text += '+';
                text += std::to_string(static_cast<long long>(t.number)) + asciiLowercase(t.value);
            } else if (t.type == TokenType::Ident) {
                text += asciiLowercase(t.value);
            } else if (t.isDelim('+')) {
                text += '+';
            } else {
                return false;
            }
        }
        while (!text.empty() && text.front() == ' ')
            text.erase(text.begin());
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text == "odd")
            return a = 2, b = 1, true;
        if (text == "even")
            return a = 2, b = 0, true;
        size_t i = 0;
        // Reads a run of digits at i and returns whether there was one, so that a missing number
        // can be told from a zero.
        auto digits = [&](long long& out) {
            size_t start = i;
            out = 0;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                out = std::min<long long>(out * 10 + (text[i] - '0'), 1LL << 31);
                ++i;
            }
            return i > start;
        };
        int sign = 1;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            sign = text[i] == '-' ? -1 : 1, ++i;
        long long n = 0;
        bool hasDigits = digits(n);
        // A missing coefficient counts as 1 with the sign applied: "-n+3" gives a = -1 and b = 3,
        // and "2n+1" gives a = 2 and b = 1.
        if (i < text.size() && text[i] == 'n') {
            a = static_cast<int>(sign * (hasDigits ? n : 1));
            ++i;
            // "n-1" arrives as one identifier: n followed by -digits.
            size_t save = i;
            while (i < text.size() && text[i] == ' ')
                ++i;
            // No offset after n, as in "2n", means b = 0.
            if (i == text.size())
                return b = 0, true;
            bool spaced = i != save;
            if (text[i] != '+' && text[i] != '-')
                return false;
            int bsign = text[i] == '-' ? -1 : 1;
            ++i;
            size_t beforeWs = i;
            while (i < text.size() && text[i] == ' ')
                ++i;
            (void)spaced;
            (void)beforeWs;
            long long bv = 0;
            if (!digits(bv) || i != text.size())
                return false;
            b = static_cast<int>(bsign * bv);
            return true;
        }
        // Without n the text must be a single integer: "3" gives a = 0 and b = 3, which selects
        // just the third position.
        if (!hasDigits || i != text.size())
            return false;
        a = 0;
        b = static_cast<int>(sign * n);
        return true;
    }

    // Bare names are looked up in a table; functional ones each check their own arguments. A name
    // in the wrong form fails, so :is without parentheses is invalid, while host is accepted in
    // both forms and has an argument only in the functional one.
    bool parsePseudoClass(const ComponentValue& cv, SimpleSelector& s) {
        s.type = SimpleSelector::Type::PseudoClass;
        std::string name = asciiLowercase(cv.token.value);
        if (cv.kind == ComponentValue::Kind::Token && cv.token.type == TokenType::Ident) {
            static const std::map<std::string, PseudoClass> kNames = {
                {"first-child", PseudoClass::FirstChild},
                {"last-child", PseudoClass::LastChild},
                {"only-child", PseudoClass::OnlyChild},
                {"first-of-type", PseudoClass::FirstOfType},
                {"last-of-type", PseudoClass::LastOfType},
                {"only-of-type", PseudoClass::OnlyOfType},
                {"root", PseudoClass::Root},
                {"empty", PseudoClass::Empty},
                {"link", PseudoClass::Link},
                {"any-link", PseudoClass::AnyLink},
                {"hover", PseudoClass::Hover},
                {"active", PseudoClass::Active},
                {"focus", PseudoClass::Focus},
                {"focus-visible", PseudoClass::FocusVisible},
                {"focus-within", PseudoClass::FocusWithin},
                {"defined", PseudoClass::Defined},
                {"disabled", PseudoClass::Disabled},
                {"enabled", PseudoClass::Enabled},
                {"target", PseudoClass::Target},
                {"valid", PseudoClass::Valid},
                {"invalid", PseudoClass::Invalid},
                {"host", PseudoClass::Host},
                {"scope", PseudoClass::Scope},
                // Recognised, never matched here.
                {"visited", PseudoClass::NeverMatches},
                {"checked", PseudoClass::Checked},
                {"indeterminate", PseudoClass::Indeterminate},
                {"required", PseudoClass::Required},
                {"optional", PseudoClass::Optional},
                {"read-only", PseudoClass::ReadOnly},
                {"read-write", PseudoClass::ReadWrite},
                {"placeholder-shown", PseudoClass::PlaceholderShown},
                {"default", PseudoClass::Default},
                {"in-range", PseudoClass::InRange},
                {"out-of-range", PseudoClass::OutOfRange},
                {"autofill", PseudoClass::NeverMatches},
                {"user-invalid", PseudoClass::NeverMatches},
                {"user-valid", PseudoClass::NeverMatches},
                {"fullscreen", PseudoClass::NeverMatches},
                {"modal", PseudoClass::NeverMatches},
                {"popover-open", PseudoClass::NeverMatches},
                {"playing", PseudoClass::NeverMatches},
                {"paused", PseudoClass::NeverMatches},
                {"target-within", PseudoClass::NeverMatches},
                {"-webkit-autofill", PseudoClass::NeverMatches},
                {"open", PseudoClass::NeverMatches},
            };
            auto it = kNames.find(name);
            // An unknown name is an error, which drops the whole of a strict list. That is why
            // states that never match here are still in the table: leaving one out would also
            // disable the valid selectors listed beside it.
            if (it == kNames.end())
                return false;
            s.pseudo = it->second;
            return true;
        }
        if (cv.kind != ComponentValue::Kind::Function)
            return false;
        // Tested before the name, so at the depth limit even functions that hold no selector, such
        // as :lang(), are refused.
        if (depth_ >= kMaxSelectorNesting)
            return false;
        SelectorParser inner(ns_, depth_ + 1);
        if (name == "is" || name == "where" || name == "matches" || name == "-webkit-any") {
            // The four spellings parse alike, with a forgiving list; :where is kept apart because
            // specificityOf gives it zero weight.
            s.pseudo = name == "where" ? PseudoClass::Where : PseudoClass::Is;
            auto list = inner.parseList(cv.children, true, false);
            if (!list)
                return false;
            s.argument = std::make_shared<SelectorList>(std::move(*list));
            return true;
        }
        if (name == "not") {
            s.pseudo = PseudoClass::Not;
            // Strict, unlike :is(): one invalid selector inside :not() invalidates the selector
            // around it.
            auto list = inner.parseList(cv.children, false, false);
            if (!list)
                return false;
            s.argument = std::make_shared<SelectorList>(std::move(*list));
            return true;
        }
        if (name == "has") {
            s.pseudo = PseudoClass::Has;
            // Marks the argument as relative to the element being tested, matching the relative
            // parse below, where each selector gets a leadingCombinator.
            s.relativeArgument = true;
            auto list = inner.parseList(cv.children, false, true);
            if (!list)
                return false;
            // Refuses pseudo-elements and nested :has() inside :has(). Since usesHas is passed
            // upwards, a :has() hidden in another function, as in :has(:is(:has(a))), is caught as
            // well.
            for (const auto& sel : *list)
                if (sel.pseudoElement != PseudoElement::None || sel.usesHas)
                    return false;
            s.argument = std::make_shared<SelectorList>(std::move(*list));
            return true;
        }
        if (name == "host") {
            s.pseudo = PseudoClass::Host;
            auto list = inner.parseList(cv.children, false, false);
            // One compound only: :host(.a.b) is accepted, :host(.a .b) and :host(.a, .b) are not.
            if (!list || list->size() != 1 || list->front().compounds.size() != 1)
                return false;
            s.argument = std::make_shared<SelectorList>(std::move(*list));
            return true;
        }
        if (name == "state") {
            ComponentValues args = trimWhitespace(cv.children);
            if (args.size() != 1 || !args[0].isToken(TokenType::Ident))
                return false;
            s.pseudo = PseudoClass::State;
            // Keeps the letter case as written, whereas the :lang() range below is lowercased.
            s.value = args[0].token.value;
            return true;
        }
        if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
            name == "nth-last-of-type") {
            s.pseudo = name == "nth-child"        ? PseudoClass::NthChild
                       : name == "nth-last-child" ? PseudoClass::NthLastChild
                       : name == "nth-of-type"    ? PseudoClass::NthOfType
                                                  : PseudoClass::NthLastOfType;
            ComponentValues anb;
            ComponentValues rest;
            bool of = false;
            for (const auto& child : cv.children) {
                // Splits at the first "of" only; a later one belongs to the selector list, where
                // it can be a type name. ":nth-child(2n+1 of .a)" gives "2n+1 " and " .a", and
                // both readers cope with the whitespace at the ends.
                if (!of && child.isToken(TokenType::Ident) && child.token.isIdent("of")) {
                    of = true;
                    continue;
                }
                (of ? rest : anb).push_back(child);
            }
            if (!parseAnPlusB(anb, s.a, s.b))
                return false;
            if (of) {
                // The "of" clause exists only for the two child forms; :nth-of-type(2n of .a) is
                // invalid. An "of" with nothing after it fails in the strict list parse.
                if (s.pseudo != PseudoClass::NthChild && s.pseudo != PseudoClass::NthLastChild)
                    return false;
                auto list = inner.parseList(rest, false, false);
                if (!list)
                    return false;
                s.argument = std::make_shared<SelectorList>(std::move(*list));
            }
            return true;
        }
        if (name == "lang") {
            // One language range, an identifier (the reference browser takes neither strings nor lists).
            ComponentValues args = trimWhitespace(cv.children);
            if (args.size() != 1 || !args[0].isToken(TokenType::Ident))
                return false;
            s.pseudo = PseudoClass::Lang;
            s.value = asciiLowercase(args[0].token.value);
            return true;
        }
        if (name == "dir") {
            s.pseudo = PseudoClass::NeverMatches;
            return !trimWhitespace(cv.children).empty();
        }
        return false;
    }

    // Held by reference, so the map must outlive the parser and the nested parsers that share it.
    // The parsers live only for the duration of a parse call.
    const NamespaceMap& ns_;
    int depth_;
    bool invalid_ = false;
};

} // namespace

// Works on the bytes as given, so case must be folded beforehand where it should not count, as
// finish does for tags. Reading through unsigned char keeps bytes above 127 from being
// sign-extended, which would change the hash where char is signed.
uint32_t selectorHash(std::string_view s) {
    // FNV-1a; zero is reserved for "no hash".
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h ? h : 1;
}

// A plain maximum is enough because packed specificities order like integers. An empty list gives
// 0.
uint32_t maxSpecificity(const SelectorList& list) {
    uint32_t best = 0;
    for (const auto& s : list)
        best = std::max(best, s.specificity);
    return best;
}

// Entry point for a rule's prelude: strict and not relative, so one invalid selector rejects the
// whole list and nullopt tells the caller so.
std::optional<SelectorList> parseSelectorList(const ComponentValues& prelude,
                                              const NamespaceMap& namespaces) {
    SelectorParser parser(namespaces, 0);
    return parser.parseList(prelude, false, false);
}

// The temporary component values live until the end of this full expression, which covers the
// whole parse that refers to them.
std::optional<SelectorList> parseSelectorList(std::string_view text, const NamespaceMap& namespaces) {
    return parseSelectorList(parseAListOfComponentValues(text), namespaces);
}

} // namespace ui_web::css
