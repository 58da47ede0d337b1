/*
 * Decides whether an element of a SelectorTree satisfies a parsed selector. A call to matches
 * first asks the optional AncestorFilter for a cheap rejection, then matchFrom works through the
 * compounds from right to left, moving to parents or earlier siblings as the combinators demand.
 * Each compound is split into simple selectors by matchCompound and matchSimple, and nested lists
 * such as :is() and :not() come back in through matchesList. Counting goes to matchNth, while
 * matchHas gathers candidates and has matchRelative tie each one to the anchor. The filter has to
 * be pushed and popped in step with the caller's tree walk, so that it holds the ancestors of the
 * element being tested.
 */
#include "CSS/Selectors/SelectorMatcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "CSS/Syntax/Token.h"

namespace ui_web::css {

// Siblings the :nth-* matching walked, over the process (read by tests: a reorder of a long child
// list must not walk it once per child).
std::atomic<size_t> nthSiblingSteps{0};

namespace {

// Tells the caller of a failed step which retries are still worth making.
// RestartFromClosestLaterSibling means only this element failed, so an earlier sibling or a higher
// ancestor may still do. RestartFromClosestDescendant means other siblings cannot help, but a
// higher ancestor may. NotMatchedGlobally means the ancestors ran out, so candidates further up,
// which have fewer ancestors still, would fail too. These distinctions spare the backtracking from
// trying hopeless combinations.
enum class Result : uint8_t {
    Matched,
    RestartFromClosestLaterSibling,
    RestartFromClosestDescendant,
    NotMatchedGlobally
};

// HTML attributes whose values selectors compare without regard to ASCII case.
bool isCaseInsensitiveHtmlAttribute(std::string_view name) {
    // The comparison below is exact, so callers must pass the name already lower-cased, as
    // matchSimple does with lowerName.
    static const char* const kNames[] = {
        "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
        "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
        "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
        "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
        "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
        "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
        "type",       "valign",         "valuetype", "vlink"};
    for (const char* n : kNames)
        if (name == n)
            return true;
    return false;
}

bool equalsCase(std::string_view a, std::string_view b, bool insensitive) {
    return insensitive ? equalsIgnoringAsciiCase(a, b) : a == b;
}

bool startsWithCase(std::string_view s, std::string_view p, bool insensitive) {
    return s.size() >= p.size() && equalsCase(s.substr(0, p.size()), p, insensitive);
}

// The size test has to come first: with a longer p the subtraction would wrap around and substr
// would throw.
bool endsWithCase(std::string_view s, std::string_view p, bool insensitive) {
    return s.size() >= p.size() && equalsCase(s.substr(s.size() - p.size()), p, insensitive);
}

// An empty p is refused up front, because find would report it at position 0 and so match every
// value.
bool containsCase(std::string_view s, std::string_view p, bool insensitive) {
    if (p.empty())
        return false;
    if (!insensitive)
        return s.find(p) != std::string_view::npos;
    // Adding p.size() to i, instead of subtracting it from s.size(), keeps the unsigned bound
    // correct when p is longer than s; the loop then does not run.
    for (size_t i = 0; i + p.size() <= s.size(); ++i)
        if (equalsIgnoringAsciiCase(s.substr(i, p.size()), p))
            return true;
    return false;
}

// Tests whether index equals a*n + b for some n >= 0, with index counted from 1. For 2n+1 and
// index 5, diff is 4, divides evenly and gives n = 2, a match. For -n+3, index 2 gives -1 / -1 =
// 1, a match, but index 4 gives 1 / -1 = -1, which is refused. The a == 0 case must return early,
// since it would otherwise divide by zero.
bool nthMatches(int a, int b, int index) {
    if (a == 0)
        return index == b;
    int diff = index - b;
    if (diff % a != 0)
        return false;
    return diff / a >= 0;
}

} // namespace

// Adjusts the two counters that stand for one hash. Counters are used instead of single bits so
// that removing one ancestor leaves the features it shares with others in place. For hash 0x5003
// the probes are 0x5003 % kBits and 5 % kBits. mightContain must derive its probes in the same
// way, or features that are present would be reported missing.
void AncestorFilter::add(uint32_t hash, int delta) {
    // Two probes from one 32-bit hash.
    uint32_t h1 = hash % kBits, h2 = (hash >> 12) % kBits;
    for (uint32_t h : {h1, h2}) {
        // The sum is taken as an int so that 0 - 1 gives -1 and clamps to 0, where eight-bit
        // arithmetic would wrap to 255.
        int v = counters_[h] + delta;
        counters_[h] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

// Records the tag, id and classes of an element that is about to become an ancestor. All three
// kinds go into the same counters without a marker, so an id and a class with the same text look
// alike here; that can only cost a full match, not a wrong answer. The tag is lower-cased before
// hashing, so the hashes compared with it must come from lower-cased tag names.
void AncestorFilter::push(const SelectorTree& tree, uint32_t e) {
    std::vector<uint32_t> hashes;
    hashes.push_back(selectorHash(asciiLowercase(tree.localName(e))));
    if (!tree.id(e).empty())
        hashes.push_back(selectorHash(tree.id(e)));
    for (const std::string& c : tree.classList(e))
        hashes.push_back(selectorHash(c));
    // The hashes are kept so that pop takes away exactly what was added, even if the element's id
    // or classes have changed in between.
    stack_.push_back(std::move(hashes));
    // The loop reads stack_.back() because hashes has been moved from.
    for (uint32_t h : stack_.back())
        add(h, 1);
}

void AncestorFilter::pop() {
    if (stack_.empty())
        return;
    for (uint32_t h : stack_.back())
        add(h, -1);
    stack_.pop_back();
}

// Counters and stack are reset together; leftover stack entries would later subtract counts that
// no longer exist.
void AncestorFilter::clear() {
    std::memset(counters_, 0, sizeof counters_);
    stack_.clear();
}

// A true answer may come from other hashes sharing the same counters, so it only means the feature
// could be present. A zero in either counter means it was not recorded.
bool AncestorFilter::mightContain(uint32_t hash) const {
    return counters_[hash % kBits] != 0 && counters_[(hash >> 12) % kBits] != 0;
}

bool AncestorFilter::mightMatch(const ComplexSelector& selector) const {
    return mightMatch(selector.ancestorHashes);
}

// Every listed feature must be present, since the selector requires each of them somewhere among
// the ancestors. A zero ends the list early, so a selector with no recorded features passes.
bool AncestorFilter::mightMatch(const uint32_t (&ancestorHashes)[4]) const {
    for (uint32_t h : ancestorHashes) {
        if (h == 0)
            break;
        if (!mightContain(h))
            return false;
    }
    return true;
}

// One matching selector is enough, and an empty list matches nothing, which makes :not() over an
// empty list true.
bool SelectorMatcher::matchesList(const SelectorList& list, uint32_t e, const MatchContext& context) const {
    for (const auto& s : list)
        if (matches(s, e, context))
            return true;
    return false;
}

bool SelectorMatcher::matches(const ComplexSelector& selector, uint32_t e,
                              const MatchContext& context) const {
    // This check also protects the subtraction below, which would wrap around for a selector
    // without compounds.
    if (selector.compounds.empty())
        return false;
    if (context.filter && !context.filter->mightMatch(selector))
        return false;
    return matchFrom(selector, selector.compounds.size() - 1, e, context);
}

// Finds the next element up for Descendant and Child steps. At the top of a shadow tree there is
// no parent element, so the step goes to the shadow host, but only if that is the host whose scope
// is being matched. reachedHost is reset on each call and tells the caller to treat the returned
// element as the host. While the host itself is being matched, this step outward is closed.
uint32_t SelectorMatcher::parentForMatching(uint32_t e, const MatchContext& context,
                                            bool& reachedHost) const {
    reachedHost = false;
    uint32_t p = tree_.parentElement(e);
    if (p != kNoElement)
        return p;
    if (context.scopeHost != kNoElement && !context.matchingHost) {
        uint32_t host = tree_.shadowHostOfParent(e);
        if (host == context.scopeHost) {
            reachedHost = true;
            return host;
        }
    }
    return kNoElement;
}

namespace {
struct Frame {
    size_t index;
    uint32_t element;
};
} // namespace

// Right-to-left matching. The recursion follows the selector's compounds, never the tree.
bool SelectorMatcher::matchFrom(const ComplexSelector& selector, size_t k, uint32_t e,
                                const MatchContext& context) const {
    struct Impl {
        const SelectorMatcher& m;
        const ComplexSelector& sel;
        const MatchContext& ctx;
        Result run(size_t k, uint32_t e, bool asHost) {
            const Compound& compound = sel.compounds[k];
            MatchContext local = ctx;
            // Host treatment is set on a copy, for this compound only; the walk below goes on
            // using ctx, so elements inside the shadow tree are still matched normally.
            local.matchingHost = asHost || ctx.matchingHost;
            if (!m.matchCompound(compound, e, local))
                return Result::RestartFromClosestLaterSibling;
            if (k == 0)
                return Result::Matched;
            Combinator comb = compound.combinator;
            // The result for when the walk runs out of elements. No more ancestors ends the whole
            // search, while no more siblings only rules out this level, and a Descendant step
            // further right may still retry higher up.
            Result notFound = (comb == Combinator::Descendant || comb == Combinator::Child)
                                  ? Result::NotMatchedGlobally
                                  : Result::RestartFromClosestDescendant;
            if (asHost)
                return notFound; // nothing lies left of the host inside its own scope
            uint32_t next = e;
            for (;;) {
                bool host = false;
                if (comb == Combinator::Descendant || comb == Combinator::Child) {
                    next = m.parentForMatching(next, ctx, host);
                } else {
                    next = m.tree_.previousSiblingElement(next);
                }
                if (next == kNoElement)
                    return notFound;
                Result r = run(k - 1, next, host);
                // NextSibling allows exactly one element, so its result goes straight back. The
                // other two results are final for any combinator.
                if (r == Result::Matched || r == Result::NotMatchedGlobally ||
                    comb == Combinator::NextSibling)
                    return r;
                // Only one parent exists, so a failure there cannot be mended by this element or
                // its siblings. In ".a > .b .c", a .b whose parent is not .a sends the Descendant
                // step on to look for a higher .b.
                if (comb == Combinator::Child)
                    return Result::RestartFromClosestDescendant;
                // Siblings share the same ancestors, so a failure caused by the ancestors would
                // repeat for each earlier sibling.
                if (r == Result::RestartFromClosestDescendant && comb == Combinator::SubsequentSibling)
                    return r;
                if (host)
                    return notFound;
            }
        }
    };
    Impl impl{*this, selector, context};
    bool asHost = context.matchingHost;
    return impl.run(k, e, asHost) == Result::Matched;
}

// Requires all simple selectors to match. In host mode the compound must also consist of
// pseudo-classes alone and include :host itself: ":host(.x):hover" can match the host, while
// "div:host" and a bare ":hover" cannot.
bool SelectorMatcher::matchCompound(const Compound& compound, uint32_t e, const MatchContext& context) const {
    if (context.matchingHost) {
        // The host is featureless in its own scope: only :host (and logical combinations) can match.
        bool sawHost = false;
        for (const auto& s : compound.simples) {
            if (s.type != SimpleSelector::Type::PseudoClass)
                return false;
            if (s.pseudo == PseudoClass::Host)
                sawHost = true;
            if (!matchSimple(s, e, context))
                return false;
        }
        return sawHost;
    }
    for (const auto& s : compound.simples)
        if (!matchSimple(s, e, context))
            return false;
    return true;
}

bool SelectorMatcher::matchSimple(const SimpleSelector& s, uint32_t e, const MatchContext& context) const {
    switch (s.type) {
    case SimpleSelector::Type::Universal:
        // An absent namespace accepts any element; an empty string is a real value here and must
        // equal the element's namespace.
        return !s.ns || tree_.namespaceUri(e) == *s.ns;
    case SimpleSelector::Type::Tag: {
        if (s.ns && tree_.namespaceUri(e) != *s.ns)
            return false;
        std::string_view name = tree_.localName(e);
        if (tree_.isHtml(e))
            return name == s.lowerName;
        return equalsIgnoringAsciiCase(name, s.name);
    }
    case SimpleSelector::Type::Id:
        return tree_.id(e) == s.name;
    case SimpleSelector::Type::Class:
        return tree_.hasClass(e, s.name);
    case SimpleSelector::Type::Attribute: {
        // The lookup below goes by name alone, so a selector that asks for a non-empty attribute
        // namespace is refused before it.
        if (s.ns && !s.ns->empty())
            return false;
        const std::string* value = tree_.attribute(e, s.lowerName);
        if (!value)
            return false;
        // An explicit case flag in the selector wins; the built-in list of names counts only for
        // the default setting and only on HTML elements.
        bool insensitive = s.attributeCase == AttributeCase::Insensitive ||
                           (s.attributeCase == AttributeCase::Default && tree_.isHtml(e) &&
                            isCaseInsensitiveHtmlAttribute(s.lowerName));
        std::string_view v = *value;
        switch (s.match) {
        case AttributeMatch::Exists:
            return true;
        case AttributeMatch::Equals:
            return equalsCase(v, s.value, insensitive);
        case AttributeMatch::Includes: {
            // The value is compared with single words, so one that is empty or contains whitespace
            // could never equal any of them.
            if (s.value.empty() || s.value.find_first_of(" \t\n\r\f") != std::string::npos)
                return false;
            size_t i = 0;
            while (i < v.size()) {
                while (i < v.size() && std::strchr(" \t\n\r\f", v[i]))
                    ++i;
                // For "a  bc" the words are taken from positions 0 to 1 and 3 to 5. The start test
                // skips the empty word that trailing whitespace would otherwise produce.
                size_t start = i;
                while (i < v.size() && !std::strchr(" \t\n\r\f", v[i]))
                    ++i;
                if (i > start && equalsCase(v.substr(start, i - start), s.value, insensitive))
                    return true;
            }
            return false;
        }
        case AttributeMatch::DashMatch:
            // With "en" this accepts "en" and "en-US" but not "english", whose third character is
            // not a dash. The size test keeps that index within the value.
            return equalsCase(v, s.value, insensitive) ||
                   (v.size() > s.value.size() && v[s.value.size()] == '-' &&
                    startsWithCase(v, s.value, insensitive));
        case AttributeMatch::Prefix:
            return !s.value.empty() && startsWithCase(v, s.value, insensitive);
        case AttributeMatch::Suffix:
            return !s.value.empty() && endsWithCase(v, s.value, insensitive);
        case AttributeMatch::Substring:
            return containsCase(v, s.value, insensitive);
        }
        return false;
    }
    case SimpleSelector::Type::PseudoClass:
        break;
    }
    uint64_t state = tree_.state(e);
    switch (s.pseudo) {
    case PseudoClass::Is:
    case PseudoClass::Where: {
        // A filter can only reject early, so the nested list does without it and each selector is
        // decided by the full match. The rest of the context, host mode included, carries over.
        MatchContext inner = context;
        inner.filter = nullptr;
        return matchesList(*s.argument, e, inner);
    }
    case PseudoClass::Not: {
        MatchContext inner = context;
        inner.filter = nullptr;
        return !matchesList(*s.argument, e, inner);
    }
    case PseudoClass::Has:
        return matchHas(s, e, context);
    case PseudoClass::NthChild:
    case PseudoClass::NthLastChild:
    case PseudoClass::NthOfType:
    case PseudoClass::NthLastOfType:
        return matchNth(s, e, context);
    case PseudoClass::FirstChild:
        return tree_.previousSiblingElement(e) == kNoElement;
    case PseudoClass::LastChild:
        return tree_.nextSiblingElement(e) == kNoElement;
    case PseudoClass::OnlyChild:
        return tree_.previousSiblingElement(e) == kNoElement && tree_.nextSiblingElement(e) == kNoElement;
    case PseudoClass::FirstOfType:
    case PseudoClass::LastOfType:
    case PseudoClass::OnlyOfType: {
        // These are handled as :nth-of-type(1) counted from the front, the back or both. An
        // only-of-type element has to be first in both directions. The temporary has no argument,
        // so matchNth compares types alone.
        SimpleSelector nth;
        nth.a = 0;
        nth.b = 1;
        nth.pseudo =
            s.pseudo == PseudoClass::LastOfType ? PseudoClass::NthLastOfType : PseudoClass::NthOfType;
        if (s.pseudo != PseudoClass::OnlyOfType)
            return matchNth(nth, e, context);
        if (!matchNth(nth, e, context))
            return false;
        nth.pseudo = PseudoClass::NthLastOfType;
        return matchNth(nth, e, context);
    }
    case PseudoClass::Root:
        return tree_.isRoot(e);
    case PseudoClass::Scope:
        // Without a scope root, :scope means the same as :root.
        return context.scopeRoot != kNoElement ? e == context.scopeRoot : tree_.isRoot(e);
    case PseudoClass::Empty:
        return tree_.firstChildElement(e) == kNoElement && !tree_.hasTextChild(e);
    case PseudoClass::Link:
    case PseudoClass::AnyLink: {
        std::string_view ns = tree_.namespaceUri(e);
        std::string_view name = tree_.localName(e);
        bool candidate =
            (ns == kSvgNamespace && name == "a") || (ns == kHtmlNamespace && (name == "a" || name == "area"));
        if (!candidate)
            return false;
        // Being a possible link is not enough: the element also needs the state flag or an href
        // attribute, whose value may be empty.
        return (state & StateLinkFlag) || tree_.attribute(e, "href") != nullptr;
    }
    case PseudoClass::Hover:
        // The return type is bool, so any nonzero result becomes true, even for a flag in the
        // upper half of the 64-bit state.
        return state & StateHover;
    case PseudoClass::Active:
        return state & StateActive;
    case PseudoClass::Focus:
        return state & StateFocus;
    case PseudoClass::FocusVisible:
        return state & StateFocusVisible;
    case PseudoClass::FocusWithin:
        return state & StateFocusWithin;
    case PseudoClass::Defined:
        // The flag marks the exception, so an element without it counts as defined. ReadOnly
        // likewise is the absence of the read-write flag.
        return !(state & StateNotDefined);
    case PseudoClass::Disabled:
        return state & StateDisabled;
    case PseudoClass::Enabled:
        return state & StateEnabled;
    case PseudoClass::Target:
        return state & StateTarget;
    case PseudoClass::Valid:
        return state & StateValid;
    case PseudoClass::PlaceholderShown:
        return state & StatePlaceholderShown;
    case PseudoClass::Checked:
        return state & StateChecked;
    case PseudoClass::Required:
        return state & StateRequired;
    case PseudoClass::Optional:
        return state & StateOptional;
    case PseudoClass::ReadOnly:
        return !(state & StateReadWrite);
    case PseudoClass::ReadWrite:
        return state & StateReadWrite;
    case PseudoClass::Default:
        return state & StateDefault;
    case PseudoClass::Indeterminate:
        return state & StateIndeterminate;
    case PseudoClass::InRange:
        return state & StateInRange;
    case PseudoClass::OutOfRange:
        return state & StateOutOfRange;
    case PseudoClass::Invalid:
        return state & StateInvalid;
    case PseudoClass::State:
        return tree_.hasCustomState(e, s.value);
    case PseudoClass::Host: {
        // Outside host mode :host fails even on the host element, so the same element can match it
        // by one route and not by another.
        if (!context.matchingHost || e != context.scopeHost)
            return false;
        if (!s.argument)
            return true;
        MatchContext outer; // the argument matches the host in its own (light) tree
        return matchesList(*s.argument, e, outer);
    }
    case PseudoClass::Lang: {
        // The language is the nearest lang attribute of the element or an ancestor.
        const std::string* lang = nullptr;
        // The walk stops at the first lang attribute found, even an empty one, so lang="" on a
        // near ancestor hides the language set further out.
        for (uint32_t at = e; at != kNoElement && !lang; at = tree_.parentElement(at))
            lang = tree_.attribute(at, "lang");
        if (!lang || lang->empty())
            return false;
        std::string tag = asciiLowercase(*lang);
        const std::string& range = s.value;
        // A range matches its own tag and the tags that extend it with subtags ("fr" matches "fr-CA").
        return tag == range || (tag.size() > range.size() && tag.compare(0, range.size(), range) == 0 &&
                                tag[range.size()] == '-');
    }
    case PseudoClass::NeverMatches:
        return false;
    }
    return false;
}

// Computes the position of e from 1, from the front or the back, and tests it against An+B. With
// an "of S" list, e itself must match S before any counting, and only siblings that match S are
// counted.
bool SelectorMatcher::matchNth(const SimpleSelector& s, uint32_t e, const MatchContext& context) const {
    bool last = s.pseudo == PseudoClass::NthLastChild || s.pseudo == PseudoClass::NthLastOfType;
    bool ofType = s.pseudo == PseudoClass::NthOfType || s.pseudo == PseudoClass::NthLastOfType;
    MatchContext inner = context;
    inner.filter = nullptr;
    if (s.argument && !matchesList(*s.argument, e, inner))
        return false;
    // A walk per element would make a long child list's :nth-child quadratic in its length.
    if (!ofType && !s.argument)
        if (const uint32_t position = tree_.elementPosition(e, last))
            return nthMatches(s.a, s.b, static_cast<int>(position));
    std::string_view name = tree_.localName(e);
    std::string_view ns = tree_.namespaceUri(e);
    // Counting starts at 1 because e is its own first entry: with one sibling after it, the
    // last-child index is 2.
    int index = 1;
    size_t steps = 0;
    for (uint32_t sib = last ? tree_.nextSiblingElement(e) : tree_.previousSiblingElement(e);
         sib != kNoElement; sib = last ? tree_.nextSiblingElement(sib) : tree_.previousSiblingElement(sib)) {
        ++steps;
        // Same type means same local name and same namespace, so an SVG a and an HTML a are
        // counted separately.
        if (ofType && (tree_.localName(sib) != name || tree_.namespaceUri(sib) != ns))
            continue;
        if (s.argument && !matchesList(*s.argument, sib, inner))
            continue;
        ++index;
    }
    // The steps are added once per call, after the loop, to touch the shared atomic as little as
    // possible. Relaxed order is enough because nothing else depends on the count.
    if (steps)
        nthSiblingSteps.fetch_add(steps, std::memory_order_relaxed);
    return nthMatches(s.a, s.b, index);
}

bool SelectorMatcher::matchRelative(const ComplexSelector& relative, uint32_t anchor, uint32_t candidate,
                                    const MatchContext& context) const {
    // Match the relative selector at candidate, then check its leftmost compound against the anchor.
    // The leftmost element is found by matching a copy with an anchor compound prepended.
    struct Impl {
        const SelectorMatcher& m;
        const ComplexSelector& sel;
        const MatchContext& ctx;
        uint32_t anchor;
        Result run(size_t k, uint32_t e) {
            if (!m.matchCompound(sel.compounds[k], e, ctx))
                return Result::RestartFromClosestLaterSibling;
            // The leftmost compound has no combinator to a compound on its left; the leading one
            // links it to the anchor instead.
            Combinator comb = k == 0 ? sel.leadingCombinator : sel.compounds[k].combinator;
            Result notFound = (comb == Combinator::Descendant || comb == Combinator::Child)
                                  ? Result::NotMatchedGlobally
                                  : Result::RestartFromClosestDescendant;
            uint32_t next = e;
            for (;;) {
                bool host = false;
                next = (comb == Combinator::Descendant || comb == Combinator::Child)
                           ? m.parentForMatching(next, MatchContext{}, host)
                           : m.tree_.previousSiblingElement(next);
                if (next == kNoElement)
                    return notFound;
                Result r;
                if (k == 0) {
                    // The anchor is compared by identity, so its own features play no part. A miss
                    // is reported as the mildest failure, which lets Descendant and
                    // SubsequentSibling steps keep looking for it further on.
                    r = next == anchor ? Result::Matched : Result::RestartFromClosestLaterSibling;
                } else {
                    r = run(k - 1, next);
                }
                if (r == Result::Matched || r == Result::NotMatchedGlobally ||
                    comb == Combinator::NextSibling)
                    return r;
                if (comb == Combinator::Child)
                    return Result::RestartFromClosestDescendant;
                if (r == Result::RestartFromClosestDescendant && comb == Combinator::SubsequentSibling)
                    return r;
            }
        }
    };
    Impl impl{*this, relative, context, anchor};
    return impl.run(relative.compounds.size() - 1, candidate) == Result::Matched;
}

// Searches for one element that satisfies any of the relative selectors. The candidates are chosen
// generously and matchRelative makes the decision, so a candidate too many costs time but cannot
// produce a false match.
bool SelectorMatcher::matchHas(const SimpleSelector& s, uint32_t e, const MatchContext& context) const {
    // A fresh context is used, so neither the filter nor the scope of the outer match reaches the
    // relative selectors.
    MatchContext inner;
    // Candidates: the anchor's descendants, and for sibling combinators its later siblings and
    // their descendants. The walk uses an explicit stack.
    std::vector<uint32_t> stack;
    for (const ComplexSelector& relative : *s.argument) {
        stack.clear();
        bool siblings = relative.leadingCombinator == Combinator::NextSibling ||
                        relative.leadingCombinator == Combinator::SubsequentSibling;
        bool anySibling = false;
        for (const auto& c : relative.compounds)
            if (c.combinator == Combinator::NextSibling || c.combinator == Combinator::SubsequentSibling)
                anySibling = true;
        if (siblings) {
            // All later siblings are collected, even for a leading "+", because in ":has(+ .a ~
            // .b)" the .b may stand further along than the adjacent element.
            for (uint32_t sib = tree_.nextSiblingElement(e); sib != kNoElement;
                 sib = tree_.nextSiblingElement(sib))
                stack.push_back(sib);
        } else {
            for (uint32_t c = tree_.firstChildElement(e); c != kNoElement; c = tree_.nextSiblingElement(c))
                stack.push_back(c);
        }
        // Going deeper is skipped when the subject can only be among the elements already
        // collected: ":has(> .a)" needs just the children, while ":has(> .a .b)" needs their
        // descendants too.
        bool descend = relative.compounds.size() > 1 ||
                       relative.leadingCombinator == Combinator::Descendant ||
                       (siblings && relative.compounds.size() > 1) || anySibling;
        while (!stack.empty()) {
            uint32_t c = stack.back();
            stack.pop_back();
            if (matchRelative(relative, e, c, inner))
                return true;
            // Children are added only after their parent has failed, so the search ends at the
            // first match. The visiting order does not matter, because only existence is asked
            // for.
            if (descend)
                for (uint32_t d = tree_.firstChildElement(c); d != kNoElement;
                     d = tree_.nextSiblingElement(d))
                    stack.push_back(d);
        }
    }
    return false;
}

} // namespace ui_web::css
