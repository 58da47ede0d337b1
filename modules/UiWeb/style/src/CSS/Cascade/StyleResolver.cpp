#include "CSS/Cascade/StyleResolver.h"

#include <cstring>

#include <algorithm>
#include <set>
#include <atomic>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sys/mman.h>
#include <tuple>
#include <unordered_map>

namespace ui_web::css {

namespace {
// The properties that apply to a ::first-line: fonts, colour, backgrounds, decorations, spacing
// and the line's height.
bool appliesToFirstLine(std::string_view name) {
    for (std::string_view prefix :
         {"font", "background", "text-decoration", "text-emphasis", "-webkit-text-"}) {
        if (name.substr(0, prefix.size()) == prefix)
            return true;
    }
    for (std::string_view allowed :
         {"color", "letter-spacing", "word-spacing", "line-height", "text-transform", "text-shadow",
          "vertical-align", "text-underline-offset", "text-underline-position"}) {
        if (name == allowed)
            return true;
    }
    return false;
}
} // namespace

namespace {

using generated::kProperties;
using P = PropertyId;

// The chunk table (512 KB) is on zeroed pages of its own, so only the pages of chunks in use hold
// memory: the first 4 KB serves two million values.
std::string** newChunkTable(size_t entries) {
    void* pages = ::mmap(nullptr, entries * sizeof(std::string*), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<std::string**>(pages);
}

// Values live in fixed chunks that never move, so reading a published id takes no lock.
struct Pool {
    static constexpr uint32_t kChunk = 4096;
    static constexpr uint32_t kMaxChunks = 1u << 16;
    std::shared_mutex mutex;
    std::unordered_map<std::string_view, uint32_t> ids;
    std::string** chunks = newChunkTable(kMaxChunks); // read and published through atomic_ref
    uint32_t count = 0;
    std::vector<uint32_t> free; // reclaimed slots, reused before new ones
    std::vector<bool> pinned;   // by id
    size_t liveAfterCollect = 0;
    size_t slack = 1u << 16;
    std::atomic<uint32_t> generation{1};
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

// The list of live styles; its lock is taken before the pool's.
struct Roots {
    std::mutex mutex;
    StyleRoot* first = nullptr;
};

Roots& roots() {
    static Roots* r = new Roots;
    return *r;
}

std::string* chunkAt(Pool& p, uint32_t chunk, std::memory_order order) {
    return std::atomic_ref<std::string*>(p.chunks[chunk]).load(order);
}

std::string& slotOf(Pool& p, uint32_t id) {
    return chunkAt(p, id / Pool::kChunk, std::memory_order_relaxed)[id % Pool::kChunk];
}

uint32_t internLocked(Pool& p, std::string_view text, bool pin) {
    auto it = p.ids.find(text);
    if (it != p.ids.end()) {
        if (pin)
            p.pinned[it->second] = true;
        return it->second;
    }
    uint32_t id;
    if (!p.free.empty()) {
        id = p.free.back();
        p.free.pop_back();
    } else {
        uint32_t chunk = p.count / Pool::kChunk;
        if (chunk >= Pool::kMaxChunks)
            throw std::length_error("style value pool is full");
        if (p.count % Pool::kChunk == 0)
            std::atomic_ref<std::string*>(p.chunks[chunk])
                .store(new std::string[Pool::kChunk], std::memory_order_release);
        id = p.count++;
        p.pinned.push_back(false);
    }
    std::string& slot = slotOf(p, id);
    slot = text;
    p.pinned[id] = pin;
    p.ids.emplace(std::string_view(slot), id);
    return id;
}

} // namespace

uint32_t ValuePool::intern(std::string_view text) {
    Pool& p = pool();
    {
        std::shared_lock lock(p.mutex);
        auto it = p.ids.find(text);
        if (it != p.ids.end())
            return it->second;
    }
    std::unique_lock lock(p.mutex);
    return internLocked(p, text, false);
}

uint32_t ValuePool::internPinned(std::string_view text) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    return internLocked(p, text, true);
}

const std::string& ValuePool::text(uint32_t id) {
    return chunkAt(pool(), id / Pool::kChunk, std::memory_order_acquire)[id % Pool::kChunk];
}

uint32_t ValuePool::generation() {
    return pool().generation.load(std::memory_order_acquire);
}

size_t ValuePool::collect() {
    Roots& r = roots();
    Pool& p = pool();
    std::lock_guard rootsLock(r.mutex);
    std::unique_lock lock(p.mutex);
    std::vector<bool> held(p.pinned);
    auto mark = [&](uint32_t id) {
        if (id < p.count)
            held[id] = true;
    };
    for (StyleRoot* at = r.first; at; at = at->next_) {
        const auto* style = static_cast<const ComputedStyle*>(at);
        for (uint32_t id : style->values)
            mark(id);
        mark(style->transformFunctions);
        if (style->custom)
            for (const CustomProperties::Entry& e : style->custom->entries())
                mark(e.name), mark(e.value);
    }
    std::vector<bool> isFree(p.count, false);
    for (uint32_t id : p.free)
        isFree[id] = true;
    size_t freed = 0;
    for (uint32_t id = 0; id < p.count; ++id) {
        if (held[id] || isFree[id])
            continue;
        std::string& slot = slotOf(p, id);
        p.ids.erase(std::string_view(slot));
        std::string().swap(slot);
        p.free.push_back(id);
        ++freed;
    }
    // Hand out low ids first, so the chunks in use stay dense.
    std::sort(p.free.begin(), p.free.end(), std::greater<>());
    p.liveAfterCollect = p.count - p.free.size();
    // Ids cached outside styles may now name other texts.
    p.generation.fetch_add(1, std::memory_order_acq_rel);
    return freed;
}

void ValuePool::collectIfGrown() {
    Pool& p = pool();
    {
        std::shared_lock lock(p.mutex);
        size_t live = p.count - p.free.size();
        if (live < 2 * p.liveAfterCollect + p.slack)
            return;
    }
    collect();
}

ValuePool::Stats ValuePool::stats() {
    Pool& p = pool();
    std::shared_lock lock(p.mutex);
    return Stats{p.count, p.count - p.free.size()};
}

void ValuePool::setGrowthSlackForTesting(size_t slack) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    p.slack = slack;
}

StyleRoot::StyleRoot() {
    static std::atomic<uint64_t> serials{1};
    serial_ = serials.fetch_add(1, std::memory_order_relaxed);
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    next_ = r.first;
    if (next_)
        next_->prev_ = this;
    r.first = this;
}

StyleRoot::StyleRoot(const StyleRoot&) : StyleRoot() {}

StyleRoot::~StyleRoot() {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    if (prev_)
        prev_->next_ = next_;
    else
        r.first = next_;
    if (next_)
        next_->prev_ = prev_;
}

CustomProperties::CustomProperties() : serial_(nextSerial()) {}
CustomProperties::CustomProperties(const CustomProperties& other)
    : entries_(other.entries_), serial_(nextSerial()) {}

uint64_t CustomProperties::nextSerial() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

std::vector<CustomProperties::Entry>::const_iterator CustomProperties::lower(std::string_view name) const {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return ValuePool::text(e.name) < n; });
}

const std::string* CustomProperties::find(std::string_view name) const {
    auto it = lower(name);
    if (it == entries_.end() || ValuePool::text(it->name) != name)
        return nullptr;
    return &ValuePool::text(it->value);
}

uint32_t CustomProperties::valueId(std::string_view name) const {
    auto it = lower(name);
    if (it == entries_.end() || ValuePool::text(it->name) != name)
        return UINT32_MAX;
    return it->value;
}

const std::string& CustomProperties::at(std::string_view name) const {
    const std::string* v = find(name);
    if (!v)
        throw std::out_of_range("no custom property");
    return *v;
}

void CustomProperties::set(std::string_view name, std::string_view value) {
    serial_ = nextSerial();
    auto it = lower(name);
    uint32_t v = ValuePool::intern(value);
    if (it != entries_.end() && ValuePool::text(it->name) == name) {
        entries_[static_cast<size_t>(it - entries_.begin())].value = v;
        return;
    }
    entries_.insert(it, Entry{ValuePool::intern(name), v});
}

void CustomProperties::erase(std::string_view name) {
    serial_ = nextSerial();
    auto it = lower(name);
    if (it != entries_.end() && ValuePool::text(it->name) == name)
        entries_.erase(it);
}

bool ComputedStyle::sameValues(const ComputedStyle& other) const {
    if (values != other.values || transformFunctions != other.transformFunctions)
        return false;
    if (custom == other.custom)
        return true;
    if (!custom || !other.custom)
        return (!custom || custom->empty()) && (!other.custom || other.custom->empty());
    return *custom == *other.custom;
}

std::string initialFontFamily() {
    return "\"Times New Roman\"";
}

namespace {

uint8_t originRank(Origin origin, bool important) {
    if (!important)
        return origin == Origin::UserAgent ? 0 : origin == Origin::User ? 1 : 2;
    return origin == Origin::Author ? 4 : origin == Origin::User ? 5 : 6;
}

constexpr int64_t kStyleAttributeLayer = int64_t(1) << 40;

// Parsed custom property values by text, shared by every resolution (the same texts recur on
// every element). Bounded: past its entry limit new texts are kept per resolution.
const ComponentValues& parsedText(std::string_view text,
                                  std::unordered_map<std::string, ComponentValues>& local) {
    static thread_local std::unordered_map<std::string, ComponentValues> shared;
    constexpr size_t kMaxShared = 16384;
    auto it = shared.find(std::string(text));
    if (it != shared.end())
        return it->second;
    // Long texts stay with this resolution only, so the shared cache stays small.
    constexpr size_t kMaxSharedText = 4096;
    if (shared.size() >= kMaxShared || text.size() > kMaxSharedText) {
        // Keep values handed out during this resolution alive in the local map.
        auto l = local.find(std::string(text));
        if (l != local.end())
            return l->second;
        return local.emplace(std::string(text), parseAListOfComponentValues(text)).first->second;
    }
    return shared.emplace(std::string(text), parseAListOfComponentValues(text)).first->second;
}

// var() substitution.
// A value whose substitution grows past these limits is invalid at computed-value time: doubling
// references would otherwise build exponentially long values from a short sheet.
// Tokens are capped apart from bytes: a long url or string is one cheap token.
constexpr size_t kMaxSubstitutedBytes = 1u << 20;
constexpr size_t kMaxSubstitutedTokens = 1u << 15;
constexpr size_t kMaxSubstitutedReferences = 1u << 14;

struct Substituter {
    const CustomProperties& custom;
    std::unordered_map<std::string, ComponentValues>& cache;
    size_t bytes = 0, tokens = 0, references = 0;
    bool substitute(const ComponentValues& in, ComponentValues& out, int depth) {
        if (depth > 64)
            return false;
        for (const ComponentValue& cv : in) {
            if (cv.isFunction("var")) {
                if (++references > kMaxSubstitutedReferences)
                    return false;
                ComponentValues args = trimWhitespace(cv.children);
                if (args.empty() || !args[0].isToken(TokenType::Ident))
                    return false;
                std::string name = args[0].token.value;
                if (const std::string* found = custom.find(name)) {
                    bytes += found->size();
                    if (bytes > kMaxSubstitutedBytes)
                        return false;
                    const ComponentValues& value = parsedText(*found, cache);
                    tokens += value.size();
                    if (tokens > kMaxSubstitutedTokens)
                        return false;
                    out.insert(out.end(), value.begin(), value.end());
                    continue;
                }
                // Fallback after the first comma.
                size_t k = 1;
                while (k < args.size() && args[k].isWhitespace())
                    ++k;
                if (k >= args.size() || !args[k].isToken(TokenType::Comma))
                    return false;
                ComponentValues fallback(args.begin() + static_cast<long>(k + 1), args.end());
                if (!substitute(trimWhitespace(fallback), out, depth + 1))
                    return false;
                continue;
            }
            if (cv.isFunction("env")) {
                ComponentValues args = trimWhitespace(cv.children);
                size_t k = 1;
                while (k < args.size() && !args[k].isToken(TokenType::Comma))
                    ++k;
                if (k >= args.size()) {
                    ComponentValue zero;
                    zero.token.type = TokenType::Dimension;
                    zero.token.value = "px";
                    out.push_back(zero);
                    continue;
                }
                ComponentValues fallback(args.begin() + static_cast<long>(k + 1), args.end());
                if (!substitute(trimWhitespace(fallback), out, depth + 1))
                    return false;
                continue;
            }
            if (cv.kind == ComponentValue::Kind::Function || cv.kind == ComponentValue::Kind::Block) {
                ComponentValue copy;
                copy.kind = cv.kind;
                copy.token = cv.token;
                if (!substitute(cv.children, copy.children, depth + 1))
                    return false;
                out.push_back(std::move(copy));
                continue;
            }
            out.push_back(cv);
        }
        return true;
    }
};

// Custom properties of an element: the inherited map, overridden by declarations, var()
// references resolved with cycle detection.
std::shared_ptr<const CustomProperties>
computeCustomProperties(const std::vector<const PropertyDeclaration*>& declared,
                        const CustomProperties* inherited,
                        std::unordered_map<std::string, ComponentValues>& cache, DeclarationMemos* memos) {
    if (declared.empty()) {
        if (inherited)
            return std::make_shared<CustomProperties>(*inherited);
        return nullptr;
    }
    auto result = std::make_shared<CustomProperties>(inherited ? *inherited : CustomProperties{});
    std::map<std::string, const PropertyDeclaration*> pending;
    for (const PropertyDeclaration* d : declared) {
        switch (d->wide) {
        case CssWideKeyword::Initial:
            result->erase(d->customName);
            break;
        case CssWideKeyword::Inherit:
        case CssWideKeyword::Unset:
        case CssWideKeyword::Revert:
        case CssWideKeyword::RevertLayer:
            if (inherited && inherited->count(d->customName))
                result->set(d->customName, inherited->at(d->customName));
            else
                result->erase(d->customName);
            break;
        case CssWideKeyword::None:
            if (d->hasVar)
                pending[d->customName] = d;
            else
                result->set(d->customName, d->rawText);
            break;
        }
    }
    // Resolve references depth first; a property met again while it is being resolved closes a
    // cycle, and every property on the path from it back to itself (through fallbacks too) becomes
    // guaranteed-invalid (removed); the properties that reference them fall back as usual.
    enum class Mark : uint8_t { Unvisited, Visiting, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::set<std::string> cyclic;
    std::function<bool(const std::string&, int)> resolve = [&](const std::string& name, int depth) -> bool {
        auto p = pending.find(name);
        if (p == pending.end())
            return result->count(name) > 0;
        Mark& m = marks[name];
        if (m == Mark::Done)
            return result->count(name) > 0;
        if (m == Mark::Visiting || depth > 256)
            return false;
        m = Mark::Visiting;
        path.push_back(name);
        // Resolve the references first.
        std::vector<std::string> refs;
        std::function<void(const ComponentValues&)> collect = [&](const ComponentValues& v) {
            for (const auto& cv : v) {
                if (cv.isFunction("var")) {
                    ComponentValues args = trimWhitespace(cv.children);
                    if (!args.empty() && args[0].isToken(TokenType::Ident))
                        refs.push_back(args[0].token.value);
                }
                if (cv.kind != ComponentValue::Kind::Token)
                    collect(cv.children);
            }
        };
        collect(p->second->value);
        for (const std::string& r : refs) {
            if (pending.count(r) && marks[r] == Mark::Visiting) {
                for (auto at = std::find(path.begin(), path.end(), r); at != path.end(); ++at)
                    cyclic.insert(*at);
            } else {
                resolve(r, depth + 1);
            }
        }
        path.pop_back();
        marks[name] = Mark::Done;
        if (cyclic.count(name)) {
            result->erase(name);
            return false;
        }
        // OPTIMIZATION: the substituted text depends only on the referenced values (now final), so
        // the declaration keeps its last results by them.
        const PropertyDeclaration* d = p->second;
        uint64_t key = 0xCBF29CE484222325ull;
        for (const std::string& ref : d->varNames)
            key = (key ^ (0x9E3779B97F4A7C15ull + result->valueId(ref))) * 1099511628211ull;
        constexpr uint32_t kFailed = UINT32_MAX;
        ComputedMemo& memo = memos ? (*memos)[d] : d->computed;
        memo.sync(ValuePool::generation());
        for (size_t k = 0; k < memo.count; ++k)
            if (memo.context[k] == key) {
                if (memo.id[k] == kFailed) {
                    result->erase(name);
                    return false;
                }
                result->set(name, ValuePool::text(memo.id[k]));
                return true;
            }
        auto remember = [&](uint32_t id) {
            size_t slot = memo.take();
            memo.context[slot] = key;
            memo.id[slot] = id;
        };
        ComponentValues out;
        Substituter sub{*result, cache};
        if (!sub.substitute(d->value, out, 0)) {
            remember(kFailed);
            result->erase(name);
            return false;
        }
        uint32_t text = ValuePool::intern(serializeComponentValues(trimWhitespace(out)));
        remember(text);
        result->set(name, ValuePool::text(text));
        return true;
    };
    for (auto& [name, d] : pending)
        resolve(name, 0);
    // Members of a cycle: every member stays removed.
    for (auto& [name, d] : pending)
        if (marks[name] != Mark::Done)
            result->erase(name);
    if (result->empty())
        return nullptr;
    return result;
}

std::string blockify(const std::string& display) {
    if (display == "inline" || display == "inline-block" || display == "table-row-group" ||
        display == "table-column" || display == "table-column-group" || display == "table-header-group" ||
        display == "table-footer-group" || display == "table-row" || display == "table-cell" ||
        display == "table-caption" || display == "ruby" || display == "ruby-text")
        return "block";
    if (display == "inline-flex")
        return "flex";
    if (display == "inline-grid")
        return "grid";
    if (display == "inline-table")
        return "table";
    if (display == "inline list-item")
        return "list-item";
    if (display == "-webkit-inline-box")
        return "-webkit-box";
    return display;
}

uint32_t internInitial(PropertyId id) {
    static std::array<uint32_t, kPropertyCount>* cache = [] {
        auto* c = new std::array<uint32_t, kPropertyCount>;
        ComputeContext ctx;
        for (uint16_t i = 0; i < kPropertyCount; ++i) {
            auto pid = static_cast<PropertyId>(i);
            std::string_view initial = kProperties[i].initial;
            std::string text;
            if (initial == "initial-family")
                text = initialFontFamily();
            else if (auto v = computeValue(pid, parseAListOfComponentValues(initial), ctx))
                text = *v;
            else
                text = std::string(initial);
            (*c)[i] = ValuePool::internPinned(text);
        }
        return c;
    }();
    return (*cache)[static_cast<size_t>(id)];
}

} // namespace

// Everything of a compute context a computed value may depend on.
static uint64_t contextKey(const ComputeContext& c) {
    // Word by word: this runs for every declared property of every element.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    };
    auto bits = [](double d) {
        uint64_t v;
        std::memcpy(&v, &d, sizeof v);
        return v;
    };
    const double numbers[] = {c.fontSize,       c.parentFontSize, c.rootFontSize,   c.lineHeight,
                              c.rootLineHeight, c.viewportWidth,  c.viewportHeight, c.currentColor.r,
                              c.currentColor.g, c.currentColor.b, c.currentColor.a, c.containerWidth,
                              c.containerHeight};
    for (double d : numbers)
        mix(bits(d));
    mix(std::hash<std::string_view>{}(c.currentColorText));
    mix(reinterpret_cast<uintptr_t>(c.parentValue.data()));
    mix(c.parentValue.size());
    mix(reinterpret_cast<uintptr_t>(c.borderStyle.data()));
    mix(c.borderStyle.size());
    mix(reinterpret_cast<uintptr_t>(c.baseUrl.data()));
    mix(c.baseUrl.size());
    mix((c.monospaceQuirk ? 1u : 0u) | (c.parsingOnly ? 2u : 0u) | (c.darkScheme ? 4u : 0u));
    return h ^ (h >> 29);
}

namespace {

bool mentionsCurrentColor(const ComponentValues& values) {
    for (const auto& cv : values) {
        if (cv.isToken(TokenType::Ident) && cv.token.isIdent("currentcolor"))
            return true;
        if (!cv.children.empty() && mentionsCurrentColor(cv.children))
            return true;
    }
    return false;
}

void trackCurrentColor(ComputedStyle& style, const ComputedStyle& parent,
                       const std::array<const PropertyDeclaration*, kPropertyCount>& winner,
                       const ComputeContext& ctx) {
    static const std::vector<uint16_t> kColors = [] {
        std::vector<uint16_t> out;
        for (uint16_t i = 0; i < kPropertyCount; ++i)
            if (kProperties[i].kind == ValueKind::Color && i != static_cast<uint16_t>(P::Color) &&
                i != static_cast<uint16_t>(P::WebkitTextFillColor))
                out.push_back(i);
        return out;
    }();
    std::vector<std::pair<PropertyId, ComponentValues>> mixes;
    for (uint16_t i : kColors) {
        auto id = static_cast<PropertyId>(i);
        const PropertyDeclaration* d = winner[i];
        CssWideKeyword wide = d ? d->wide : CssWideKeyword::Unset;
        bool inherits =
            wide == CssWideKeyword::Inherit || (wide == CssWideKeyword::Unset && kProperties[i].inherited);
        bool initial =
            wide == CssWideKeyword::Initial || (wide == CssWideKeyword::Unset && !kProperties[i].inherited);
        if (inherits) {
            if (parent.currentColorKeyword.test(i)) {
                style.currentColorKeyword.set(i);
                style.values[i] =
                    ValuePool::intern(ctx.currentColorText.empty() ? serializeColor(ctx.currentColor)
                                                                   : std::string(ctx.currentColorText));
            } else if (parent.currentColorMixes) {
                for (const auto& [pid, value] : *parent.currentColorMixes) {
                    if (pid != id)
                        continue;
                    if (auto text = computeValue(id, value, ctx))
                        style.values[i] = ValuePool::intern(*text);
                    mixes.emplace_back(pid, value);
                }
            }
        } else if (initial) {
            if (kProperties[i].initial == "currentcolor")
                style.currentColorKeyword.set(i);
        } else if (d && wide == CssWideKeyword::None && !d->hasVar) {
            ComponentValues v = trimWhitespace(d->value);
            if (v.size() == 1 && v[0].isToken(TokenType::Ident) && v[0].token.isIdent("currentcolor"))
                style.currentColorKeyword.set(i);
            else if (mentionsCurrentColor(v))
                mixes.emplace_back(id, std::move(v));
        }
    }
    if (!mixes.empty())
        style.currentColorMixes =
            std::make_shared<const std::vector<std::pair<PropertyId, ComponentValues>>>(std::move(mixes));
}

} // namespace

StylePtr StyleResolver::initialStyle() {
    static StylePtr style = [] {
        auto s = std::make_shared<ComputedStyle>();
        for (uint16_t i = 0; i < kPropertyCount; ++i)
            s->values[i] = internInitial(static_cast<PropertyId>(i));
        s->values[static_cast<size_t>(P::BorderTopWidth)] = ValuePool::intern("0px");
        s->values[static_cast<size_t>(P::BorderRightWidth)] = ValuePool::intern("0px");
        s->values[static_cast<size_t>(P::BorderBottomWidth)] = ValuePool::intern("0px");
        s->values[static_cast<size_t>(P::BorderLeftWidth)] = ValuePool::intern("0px");
        s->values[static_cast<size_t>(P::OutlineWidth)] = ValuePool::intern("0px");
        return StylePtr(s);
    }();
    return style;
}

namespace {
template <typename T> void appendRaw(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

const std::vector<uint16_t>& inheritedProperties() {
    static const std::vector<uint16_t> list = [] {
        std::vector<uint16_t> out;
        for (uint16_t i = 0; i < kPropertyCount; ++i)
            if (kProperties[i].inherited)
                out.push_back(i);
        return out;
    }();
    return list;
}
} // namespace

bool ComputedStyle::sameForChildren(const ComputedStyle& other) const {
    if (custom != other.custom && !(custom && other.custom && *custom == *other.custom) &&
        !((!custom || custom->empty()) && (!other.custom || other.custom->empty())))
        return false;
    if (currentColorMixes != other.currentColorMixes || currentColorKeyword != other.currentColorKeyword)
        return false;
    if (fontSize != other.fontSize || lineHeightPx != other.lineHeightPx ||
        lineHeightNumber != other.lineHeightNumber || fontSizeFromKeyword != other.fontSizeFromKeyword ||
        textFillIsCurrentColor != other.textFillIsCurrentColor || containerWidth != other.containerWidth ||
        containerHeight != other.containerHeight)
        return false;
    constexpr size_t display = static_cast<size_t>(PropertyId::Display);
    if (values[display] != other.values[display])
        return false;
    for (uint16_t i : inheritedProperties())
        if (values[i] != other.values[i])
            return false;
    return true;
}

// What a child's resolution reads of its parent when it takes no value of a property that does
// not inherit: the inherited values and the state derived with them.
bool StyleResolver::MatchedEntry::sameParent(const ComputedStyle& parent) const {
    if (parent.custom != custom && !(parent.custom && custom && *parent.custom == *custom))
        return false;
    if (parent.currentColorMixes != currentColorMixes || parent.currentColorKeyword != currentColorKeyword)
        return false;
    if (parent.fontSize != fontSize || parent.lineHeightPx != lineHeightPx ||
        parent.lineHeightNumber != lineHeightNumber || parent.fontSizeFromKeyword != fontSizeFromKeyword ||
        parent.textFillIsCurrentColor != textFillIsCurrentColor)
        return false;
    const std::vector<uint16_t>& list = inheritedProperties();
    for (size_t k = 0; k < list.size(); ++k)
        if (parent.values[list[k]] != inherited[k])
            return false;
    return true;
}

namespace {

// The registrations of the document's cascades (a later one wins).
template <typename F> void forEachRegistered(const std::vector<ScopedCascade>& cascades, F&& f) {
    for (const ScopedCascade& sc : cascades)
        if (sc.data && sc.scopeHost == kNoElement && sc.role == ScopedCascade::Role::Normal)
            for (const auto& [name, entry] : sc.data->registeredProperties)
                f(name, entry);
}

} // namespace

// What a child inherits of its parent's custom properties: a registered property that does not
// inherit starts again from its initial value, and a registered one the parent lacks has it.
std::shared_ptr<const CustomProperties>
StyleResolver::registeredInheritance(const std::vector<ScopedCascade>& cascades,
                                     const std::shared_ptr<const CustomProperties>& parent) {
    bool any = false;
    forEachRegistered(cascades,
                      [&](const std::string&, const CascadeData::RegisteredProperty&) { any = true; });
    if (!any)
        return parent;
    auto adjusted = std::make_shared<CustomProperties>(parent ? *parent : CustomProperties{});
    forEachRegistered(cascades, [&](const std::string& name, const CascadeData::RegisteredProperty& entry) {
        if (entry.inherits && adjusted->count(name))
            return;
        if (entry.initial)
            adjusted->set(name, *entry.initial);
        else
            adjusted->erase(name);
    });
    if (parent && *adjusted == *parent)
        return parent;
    return internedCustom(adjusted);
}

// A registered property left without a value (initial, or invalid at computed-value time) takes its
// initial value.
std::shared_ptr<const CustomProperties>
StyleResolver::withRegisteredInitials(const std::vector<ScopedCascade>& cascades,
                                      const std::shared_ptr<const CustomProperties>& map) {
    std::shared_ptr<CustomProperties> filled;
    forEachRegistered(cascades, [&](const std::string& name, const CascadeData::RegisteredProperty& entry) {
        if (!entry.initial || (map && map->count(name)) || (filled && filled->count(name)))
            return;
        if (!filled)
            filled = std::make_shared<CustomProperties>(map ? *map : CustomProperties{});
        filled->set(name, *entry.initial);
    });
    if (!filled)
        return map;
    return filled;
}

std::shared_ptr<const CustomProperties>
StyleResolver::internedCustom(const std::shared_ptr<const CustomProperties>& map) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const auto& e : map->entries())
        hash = (hash ^ ((uint64_t(e.name) << 32) | e.value)) * 1099511628211ull;
    auto [from, to] = customByContent_.equal_range(hash);
    for (auto at = from; at != to; ++at)
        if (*at->second == *map)
            return at->second;
    if (customByContent_.size() < 65536)
        customByContent_.emplace(hash, map);
    return map;
}

// A container query asks the nearest ancestor container whose type gives the axes it reads (and
// with its name, when it names one); it fails without one, or before that container was laid out.
bool StyleResolver::containerQueryHolds(const ContainerQuery& query, uint32_t element) const {
    auto up = [&](uint32_t e) {
        uint32_t p = tree_.parentElement(e);
        return p != kNoElement ? p : tree_.shadowHostOfParent(e);
    };
    for (uint32_t at = up(element); at != kNoElement; at = up(at)) {
        const ComputedStyle* style = tree_.computedStyle(at);
        if (!style)
            continue;
        std::string_view type = style->text(P::ContainerType);
        bool inlineAxis = type == "size" || type == "inline-size", blockAxis = type == "size";
        if (!inlineAxis || (query.blockAxis && !blockAxis))
            continue;
        if (!query.name.empty()) {
            std::string_view names = style->text(P::ContainerName);
            bool named = false;
            for (size_t from = 0; from < names.size() && !named;) {
                size_t end = std::min(names.find(' ', from), names.size());
                named = names.substr(from, end - from) == query.name;
                from = end + 1;
            }
            if (!named)
                continue;
        }
        auto box = tree_.containerBox(at);
        if (!box)
            return false;
        // Font-relative lengths in the query read the container's font, and rem the root's.
        uint32_t root = at;
        while (tree_.parentElement(root) != kNoElement)
            root = tree_.parentElement(root);
        const ComputedStyle* rootStyle = tree_.computedStyle(root);
        return evaluateContainerQuery(query, (*box)[0], (*box)[1], style->fontSize,
                                      rootStyle ? rootStyle->fontSize : rootFontSize);
    }
    return false;
}

namespace {
bool selectorMentionsScope(const ComplexSelector& selector) {
    for (const Compound& compound : selector.compounds)
        for (const SimpleSelector& simple : compound.simples) {
            if (simple.type != SimpleSelector::Type::PseudoClass)
                continue;
            if (simple.pseudo == PseudoClass::Scope)
                return true;
            if (simple.argument)
                for (const ComplexSelector& inner : *simple.argument)
                    if (selectorMentionsScope(inner))
                        return true;
        }
    return false;
}
} // namespace

// Whether an element from `element` up to `root` is a limit of the scope at `root`. A limit is
// relative to the root (`to (.a)` is `:scope .a`), so the root itself is a limit only of a limit
// that names :scope: `@scope (.a) to (.a)` still holds its root, `to (:scope)` holds nothing.
bool StyleResolver::scopeLimited(const ScopeRule& scope, uint32_t root, uint32_t element,
                                 const MatchContext& context) const {
    if (!scope.end)
        return false;
    MatchContext limits = context;
    limits.filter = nullptr;
    limits.scopeRoot = root;
    for (uint32_t at = element; at != kNoElement; at = tree_.parentElement(at)) {
        if (at == root) {
            for (const ComplexSelector& selector : *scope.end)
                if (selectorMentionsScope(selector) && matcher_.matches(selector, at, limits))
                    return true;
            break;
        }
        if (matcher_.matchesList(*scope.end, at, limits))
            return true;
    }
    return false;
}

// Whether `root` is a root of the scope: it matches the scope's roots, within the enclosing scope
// (whose root its :scope is) when there is one. A scope without roots is rooted at the parent of
// the element holding its sheet.
bool StyleResolver::isScopeRoot(const ScopeRule& scope, uint32_t root, const MatchContext& context, int depth,
                                uint64_t owner) const {
    if (depth > 16)
        return false;
    if (!scope.start) {
        uint32_t holder = owner ? tree_.elementWithIdentity(owner) : kNoElement;
        return holder != kNoElement && tree_.parentElement(holder) == root;
    }
    MatchContext roots = context;
    roots.filter = nullptr;
    if (!scope.parent) {
        roots.scopeRoot = kNoElement;
        return matcher_.matchesList(*scope.start, root, roots);
    }
    for (uint32_t outer = root; outer != kNoElement; outer = tree_.parentElement(outer)) {
        if (!isScopeRoot(*scope.parent, outer, context, depth + 1, owner) ||
            scopeLimited(*scope.parent, outer, root, context))
            continue;
        roots.scopeRoot = outer;
        if (matcher_.matchesList(*scope.start, root, roots))
            return true;
    }
    return false;
}

// The generations from `element` up to the nearest root of the scope that holds it and at which
// `selector` matches with :scope there; nothing when there is none.
std::optional<uint32_t> StyleResolver::scopedMatch(const ScopeRule& scope, const ComplexSelector& selector,
                                                   uint32_t element, const MatchContext& context,
                                                   uint64_t owner) const {
    uint32_t hops = 0;
    for (uint32_t root = element; root != kNoElement; root = tree_.parentElement(root), ++hops) {
        if (!isScopeRoot(scope, root, context, 0, owner) || scopeLimited(scope, root, element, context))
            continue;
        MatchContext at = context;
        at.scopeRoot = root;
        if (matcher_.matches(selector, element, at))
            return hops;
    }
    return std::nullopt;
}

// One declaration that applies to the element, with its cascade order key.
struct StyleResolver::Candidate {
    // Cascade order key, ascending (the last wins).
    uint8_t rank;     // origin and importance
    uint8_t context;  // encapsulation context
    uint8_t attached; // element-attached (style attribute)
    int64_t layer;
    uint32_t specificity;
    uint32_t proximity; // @scope: nearer roots rank higher; rules outside any scope lowest
    uint64_t order;
    uint32_t index; // declaration index inside the block
    const PropertyDeclaration* decl;
    const DeclarationBlock* block;
    uint8_t originGroup; // for revert: the origin-and-importance group
    int64_t layerGroup;  // for revert-layer
    bool operator<(const Candidate& o) const {
        return std::tie(rank, context, attached, layer, specificity, proximity, order, index) <
               std::tie(o.rank, o.context, o.attached, o.layer, o.specificity, o.proximity, o.order, o.index);
    }
};

// What matching gathers for one element (or one of its pseudo-elements): the declarations of the
// matched blocks and, with sharing on, the key of those blocks and of what resolution reads
// besides them.
struct StyleResolver::MatchedRules {
    uint32_t element = kNoElement;
    PseudoElement pseudo = PseudoElement::None;
    bool sharing = false;
    bool anyPseudoRule = false;
    std::vector<Candidate> candidates;
    std::string key;
    void add(const DeclarationBlock* block, Origin origin, bool inner, bool attached, int64_t layer,
             uint32_t specificity, uint64_t order, uint32_t proximity = 0);
};

void StyleResolver::MatchedRules::add(const DeclarationBlock* block, Origin origin, bool inner, bool attached,
                                      int64_t layer, uint32_t specificity, uint64_t order,
                                      uint32_t proximity) {
    if (!block)
        return;
    if (sharing) {
        appendRaw(key, block);
        appendRaw(key, layer);
        appendRaw(key, specificity);
        appendRaw(key, order);
        appendRaw(key, proximity);
        appendRaw(key, static_cast<uint8_t>(static_cast<uint8_t>(origin) << 2 | inner << 1 | attached));
    }
    for (uint32_t i = 0; i < block->declarations.size(); ++i) {
        const PropertyDeclaration& d = block->declarations[i];
        Candidate c;
        c.rank = originRank(origin, d.important);
        c.context = d.important ? (inner ? 1 : 0) : (inner ? 0 : 1);
        c.attached = attached ? 1 : 0;
        c.layer = d.important ? -layer : layer;
        c.specificity = specificity;
        c.proximity = proximity;
        c.order = order;
        c.index = i;
        c.decl = &d;
        c.block = block;
        c.originGroup = c.rank;
        c.layerGroup = layer;
        candidates.push_back(c);
    }
}

// The rules of one cascade that match: a shadow host's :host rules, the slotted rules of a slot's
// assignee, or the buckets by id, attribute, class and tag and the universal ones.
void StyleResolver::matchCascade(const ScopedCascade& sc, const AncestorFilter* filter,
                                 MatchedRules& matched) const {
    MatchContext ctx;
    ctx.scopeHost = sc.scopeHost;
    ctx.filter = filter;
    if (sc.role == ScopedCascade::Role::Host) {
        matchHostRules(sc, ctx, matched);
    } else if (sc.role == ScopedCascade::Role::Slotted) {
        matchEntries(sc.data->slottedRules, sc, ctx, matched);
    } else {
        const uint32_t element = matched.element;
        std::string_view id = tree_.id(element);
        if (!id.empty()) {
            auto it = sc.data->byId.find(std::string(id));
            if (it != sc.data->byId.end())
                matchEntries(it->second, sc, ctx, matched);
        }
        matchAttributeEntries(sc, ctx, matched);
        for (const std::string& cls : tree_.classList(element)) {
            auto it = sc.data->byClass.find(cls);
            if (it != sc.data->byClass.end())
                matchEntries(it->second, sc, ctx, matched);
        }
        std::string tag = tree_.isHtml(element) ? std::string(tree_.localName(element))
                                                : asciiLowercase(tree_.localName(element));
        auto it = sc.data->byTag.find(tag);
        if (it != sc.data->byTag.end())
            matchEntries(it->second, sc, ctx, matched);
        matchEntries(sc.data->universal, sc, ctx, matched);
    }
}

void StyleResolver::matchHostRules(const ScopedCascade& sc, MatchContext ctx, MatchedRules& matched) const {
    ctx.matchingHost = true;
    for (const RuleEntry& e : sc.data->hostRules) {
        if (e.selector->pseudoElement != matched.pseudo)
            continue;
        if (!matcher_.matches(*e.selector, matched.element, ctx))
            continue;
        matched.anyPseudoRule |= matched.pseudo != PseudoElement::None;
        matched.add(e.block, e.origin, true, false, e.layer, e.specificity, e.order);
    }
}

void StyleResolver::matchAttributeEntries(const ScopedCascade& sc, const MatchContext& ctx,
                                          MatchedRules& matched) const {
    if (sc.data->byAttribute.empty())
        return;
    std::vector<std::string_view> attributeNames;
    if (!tree_.attributeNames(matched.element, attributeNames)) {
        for (const auto& [name, entries] : sc.data->byAttribute)
            matchEntries(entries, sc, ctx, matched);
        return;
    }
    // A name given twice is looked up once.
    std::vector<std::string> lowered;
    for (std::string_view name : attributeNames) {
        std::string l = asciiLowercase(name);
        if (std::find(lowered.begin(), lowered.end(), l) != lowered.end())
            continue;
        auto it = sc.data->byAttribute.find(l);
        if (it != sc.data->byAttribute.end())
            matchEntries(it->second, sc, ctx, matched);
        lowered.push_back(std::move(l));
    }
}

namespace {
thread_local uint64_t selectorsTested = 0;
}

uint64_t selectorsTestedOnThisThread() {
    return selectorsTested;
}

void StyleResolver::matchEntries(const std::vector<RuleEntry>& entries, const ScopedCascade& sc,
                                 const MatchContext& ctx, MatchedRules& matched) const {
    const bool inner = sc.scopeHost != kNoElement;
    for (const RuleEntry& e : entries) {
        PseudoElement pe = e.pseudoElement == PseudoElement::Slotted ? PseudoElement::None : e.pseudoElement;
        if (pe != matched.pseudo)
            continue;
        if (e.containers && !containersHold(e.containers, matched.element))
            continue;
        // @scope: nearer roots rank higher; rules outside any scope lowest.
        uint32_t proximity = 0;
        if (sc.role == ScopedCascade::Role::Slotted) {
            ++selectorsTested;
            if (!slottedEntryMatches(e, sc, matched.element))
                continue;
        } else if (ctx.filter && !ctx.filter->mightMatch(e.ancestorHashes)) {
            continue;
        } else if (++selectorsTested; e.scope) {
            std::optional<uint32_t> hops =
                scopedMatch(*e.scope, *e.selector, matched.element, ctx, e.sheetOwner);
            if (!hops)
                continue;
            proximity = UINT32_MAX - *hops;
        } else if (!matcher_.matches(*e.selector, matched.element, ctx)) {
            continue;
        }
        matched.anyPseudoRule |= matched.pseudo != PseudoElement::None;
        matched.add(e.block, e.origin, inner && e.origin != Origin::UserAgent, false, e.layer, e.specificity,
                    e.order, proximity);
    }
}

// A ::slotted() rule matches at the element's slot, and its argument at the element.
bool StyleResolver::slottedEntryMatches(const RuleEntry& e, const ScopedCascade& sc, uint32_t element) const {
    uint32_t slot = tree_.assignedSlot(element);
    if (slot == kNoElement)
        return false;
    MatchContext sctx;
    sctx.scopeHost = sc.scopeHost;
    return matcher_.matches(*e.selector, slot, sctx) &&
           matcher_.matchesList(*e.selector->slottedArgument, element, MatchContext{});
}

bool StyleResolver::containersHold(const ContainerConditions* conditions, uint32_t element) const {
    for (const ContainerConditions* c = conditions; c; c = c->outer)
        if (!containerQueryHolds(*c->query, element))
            return false;
    return true;
}

// What resolution reads besides the matched blocks (the element itself only as the root).
void StyleResolver::keyResolutionInputs(MatchedRules& matched, const ComputedStyle* root,
                                        const ComputedStyle& parent, const ComputedStyle& layoutParent,
                                        bool isRoot, bool hasParent) const {
    std::string& key = matched.key;
    appendRaw(key, root ? root->fontSize : rootFontSize);
    appendRaw(key, root ? root->lineHeightPx : rootLineHeight);
    appendRaw(key, layoutParent.values[static_cast<size_t>(P::Display)]);
    // Container units read the parent's container; the element's own box is its children's.
    appendRaw(key, parent.containerWidth);
    appendRaw(key, parent.containerHeight);
    auto ownBox = tree_.containerBox(matched.element);
    appendRaw(key, ownBox ? (*ownBox)[0] : -2.0);
    appendRaw(key, ownBox ? (*ownBox)[1] : -2.0);
    appendRaw(key, static_cast<uint8_t>(static_cast<uint8_t>(matched.pseudo) << 2 | isRoot << 1 | hasParent));
}

// A style kept for the same key whose parent passes down the same (or is the same parent).
const StyleResolver::MatchedEntry* StyleResolver::sharedStyle(const std::string& key,
                                                              const ComputedStyle& parent) const {
    auto at = matchedCache_.find(key);
    if (at != matchedCache_.end())
        for (const MatchedEntry& entry : at->second)
            if (entry.parentSerial == parent.serial() || (!entry.exactParent && entry.sameParent(parent)))
                return &entry;
    return nullptr;
}

// Bounded for a pass (and per key, for parents that differ in what they pass down); past the
// bounds styles are resolved without being kept.
StylePtr StyleResolver::keepShared(StylePtr style, MatchedRules& matched, const ComputedStyle& parent,
                                   bool exactParent) {
    if (!sharing_ || matchedEntries_ >= 65536)
        return style;
    std::vector<MatchedEntry>& entries = matchedCache_[std::move(matched.key)];
    if (entries.size() >= 8)
        return style;
    MatchedEntry& entry = entries.emplace_back();
    ++matchedEntries_;
    entry.style = style;
    entry.parentSerial = parent.serial();
    entry.exactParent = exactParent;
    if (!exactParent) {
        for (uint16_t i : inheritedProperties())
            entry.inherited.push_back(parent.values[i]);
        entry.custom = parent.custom;
        entry.currentColorMixes = parent.currentColorMixes;
        entry.currentColorKeyword = parent.currentColorKeyword;
        entry.fontSize = parent.fontSize;
        entry.lineHeightPx = parent.lineHeightPx;
        entry.lineHeightNumber = parent.lineHeightNumber;
        entry.fontSizeFromKeyword = parent.fontSizeFromKeyword;
        entry.textFillIsCurrentColor = parent.textFillIsCurrentColor;
    }
    return style;
}

// The cascade's result: the winning declaration of each longhand with its block, and the custom
// properties declared (one per name, in cascade order).
struct StyleResolver::CascadeWinners {
    std::array<const PropertyDeclaration*, kPropertyCount> winner{};
    std::array<const DeclarationBlock*, kPropertyCount> winnerBlock{};
    std::vector<const PropertyDeclaration*> customDeclared;
    // Some winner of a property that does not inherit reads the parent (inherit, or var()).
    bool exactParent = false;
    void cascade(const std::vector<Candidate>& candidates, const ComputedStyle& parent);
    void keepFirstLineProperties();
    static bool rightToLeft(const std::vector<Candidate>& candidates, const ComputedStyle& parent);
};

// Walks from the highest priority down; revert skips the rest of its origin group, revert-layer
// the rest of its layer.
void StyleResolver::CascadeWinners::cascade(const std::vector<Candidate>& candidates,
                                            const ComputedStyle& parent) {
    std::array<int16_t, kPropertyCount> skipOrigin;
    skipOrigin.fill(-1);
    std::array<int64_t, kPropertyCount> skipLayer;
    std::array<uint8_t, kPropertyCount> skipLayerOrigin{};
    skipLayer.fill(INT64_MIN);
    std::map<std::string, bool> customSeen;
    const bool rtl = rightToLeft(candidates, parent);
    for (size_t i = candidates.size(); i-- > 0;) {
        const Candidate& c = candidates[i];
        const PropertyDeclaration* d = c.decl;
        if (d->custom) {
            if (customSeen.count(d->customName))
                continue;
            customSeen[d->customName] = true;
            customDeclared.push_back(d);
            continue;
        }
        size_t p = static_cast<size_t>(rtl && d->inlineSide ? mirroredSide(d->id) : d->id);
        if (winner[p])
            continue;
        if (skipOrigin[p] >= 0 && c.originGroup >= skipOrigin[p])
            continue;
        if (skipLayer[p] != INT64_MIN && c.originGroup == skipLayerOrigin[p] && c.layerGroup >= skipLayer[p])
            continue;
        if (d->wide == CssWideKeyword::Revert) {
            // Roll back to the previous origin: skip what remains of this origin (and importance).
            skipOrigin[p] = c.originGroup;
            if (c.originGroup >= 4)
                skipOrigin[p] = static_cast<int16_t>(c.originGroup);
            continue;
        }
        if (d->wide == CssWideKeyword::RevertLayer) {
            skipLayer[p] = c.layerGroup;
            skipLayerOrigin[p] = c.originGroup;
            continue;
        }
        winner[p] = d;
        winnerBlock[p] = c.block;
        // A property that does not inherit reads the parent only through inherit (var() may give it).
        if (!kProperties[p].inherited && (d->wide == CssWideKeyword::Inherit || d->hasVar))
            exactParent = true;
    }
    // AD-HOC: revert in the author origin rolls back to user-agent declarations; the group skip
    // above treats the origin groups as ordered, which holds for normal declarations.
    std::reverse(customDeclared.begin(), customDeclared.end());
}

// Inline sides follow the element's direction: its winning declaration, or the parent's.
bool StyleResolver::CascadeWinners::rightToLeft(const std::vector<Candidate>& candidates,
                                                const ComputedStyle& parent) {
    for (size_t i = candidates.size(); i-- > 0;) {
        const PropertyDeclaration* d = candidates[i].decl;
        if (d->custom || d->id != P::Direction || d->wide == CssWideKeyword::Revert ||
            d->wide == CssWideKeyword::RevertLayer)
            continue;
        if (d->wide == CssWideKeyword::Initial)
            return false;
        if (d->wide == CssWideKeyword::None && !d->hasVar) {
            ComponentValues v = trimWhitespace(d->value);
            return v.size() == 1 && v[0].isToken(TokenType::Ident) && v[0].token.isIdent("rtl");
        }
        break;
    }
    return parent.text(P::Direction) == "rtl";
}

// A ::first-line takes only the properties of a line's text: the others stay undeclared on it.
void StyleResolver::CascadeWinners::keepFirstLineProperties() {
    for (size_t p = 0; p < kPropertyCount; ++p) {
        if (winner[p] && !appliesToFirstLine(kProperties[p].name)) {
            winner[p] = nullptr;
            winnerBlock[p] = nullptr;
        }
    }
}

// Custom properties: inherited, except registered ones that do not inherit.
void StyleResolver::resolveCustomProperties(const std::vector<ScopedCascade>& cascades,
                                            const ComputedStyle& parent,
                                            const std::vector<const PropertyDeclaration*>& declared,
                                            std::unordered_map<std::string, ComponentValues>& parsed,
                                            ComputedStyle& style) {
    std::shared_ptr<const CustomProperties> inheritedCustom = registeredInheritance(cascades, parent.custom);
    // OPTIMIZATION: without declarations of its own the element shares its parent's map.
    if (declared.empty()) {
        style.custom = inheritedCustom;
        return;
    }
    std::string key;
    key.reserve(8 * (declared.size() + 1));
    const CustomProperties* inherited = inheritedCustom.get();
    key.append(reinterpret_cast<const char*>(&inherited), sizeof inherited);
    for (const PropertyDeclaration* d : declared)
        key.append(reinterpret_cast<const char*>(&d), sizeof d);
    auto it = customCache_.find(key);
    if (it != customCache_.end()) {
        style.custom = it->second;
        return;
    }
    style.custom = computeCustomProperties(declared, inherited, parsed, ownMemos_ ? &memos_ : nullptr);
    style.custom = withRegisteredInitials(cascades, style.custom);
    if (style.custom)
        style.custom = internedCustom(style.custom);
    if (customCache_.size() < 65536)
        customCache_.emplace(std::move(key), style.custom);
}

namespace {

// A property without a value of its own (no declaration, or a CSS-wide keyword): whether it takes
// its parent's value rather than its initial one.
bool inheritsWithoutValue(const PropertyDeclaration* d, bool inherited) {
    if (!d)
        return inherited;
    switch (d->wide) {
    case CssWideKeyword::Initial:
        return false;
    case CssWideKeyword::Inherit:
        return true;
    case CssWideKeyword::Unset:
    case CssWideKeyword::Revert:
    case CssWideKeyword::RevertLayer:
    case CssWideKeyword::None:
        break;
    }
    return inherited;
}

} // namespace

// Computing the longhands' values in dependency order (colour scheme, fonts, line height, color,
// border styles before their widths, then the rest), each in the context the earlier ones give.
struct StyleResolver::ValueComputation {
    ValueComputation(StyleResolver& resolver, const CascadeWinners& winners, const ComputedStyle& parent,
                     const ComputedStyle* root, ComputedStyle& style, const CustomProperties& custom,
                     std::unordered_map<std::string, ComponentValues>& parsed);
    void computeAll(bool hasParent, bool ownRem);
    void compute(PropertyId id);

    StyleResolver& resolver;
    const CascadeWinners& winners;
    const ComputedStyle& parent;
    ComputedStyle& style;
    const CustomProperties& custom;
    std::unordered_map<std::string, ComponentValues>& parsed; // substituted custom property texts
    ComputeContext ctx;

private:
    static constexpr uint32_t kInheritMark = UINT32_MAX - 1, kInitialMark = UINT32_MAX - 2,
                              kInvalidMark = UINT32_MAX;
    SpecifiedEntry specified(size_t p);
    SpecifiedEntry substituted(const PropertyDeclaration* d, bool inherited);
    uint32_t initialValue(PropertyId id);
    uint32_t resolveMark(uint32_t value, PropertyId id);
    void computeDeclared(PropertyId id, const PropertyDeclaration* d);
    uint32_t computeMemoEntry(PropertyId id, const PropertyDeclaration* d);
    void computeColorScheme();
    void computeFontSize(bool hasParent);
    void computeLineHeight();
    void computeColor();
    void followTextFillColor();
    void computeBorders();
    void computeRemaining();

    std::array<bool, kPropertyCount> done{};
    uint32_t currentColorId = UINT32_MAX;
    std::string_view currentColorOf;
};

StyleResolver::ValueComputation::ValueComputation(StyleResolver& resolver, const CascadeWinners& winners,
                                                  const ComputedStyle& parent, const ComputedStyle* root,
                                                  ComputedStyle& style, const CustomProperties& custom,
                                                  std::unordered_map<std::string, ComponentValues>& parsed)
    : resolver(resolver), winners(winners), parent(parent), style(style), custom(custom), parsed(parsed) {
    ctx.parentFontSize = parent.fontSize;
    ctx.fontSize = parent.fontSize;
    ctx.rootFontSize = root ? root->fontSize : resolver.rootFontSize;
    ctx.rootLineHeight = root ? root->lineHeightPx : resolver.rootLineHeight;
    ctx.viewportWidth = resolver.device_.viewportWidth;
    ctx.viewportHeight = resolver.device_.viewportHeight;
    ctx.currentColor = parent.color;
    ctx.currentColorText = parent.text(P::Color);
    ctx.containerWidth = parent.containerWidth;
    ctx.containerHeight = parent.containerHeight;
}

// `ownRem`: the root's other properties read rem against its own computed font size.
void StyleResolver::ValueComputation::computeAll(bool hasParent, bool ownRem) {
    computeColorScheme();
    // Fonts first: family (for the monospace quirk), then size.
    compute(P::FontFamily);
    ctx.monospaceQuirk = style.text(P::FontFamily) == "monospace";
    computeFontSize(hasParent);
    ctx.fontSize = style.fontSize;
    if (ownRem)
        ctx.rootFontSize = style.fontSize;
    ctx.parentValue = parent.text(P::FontWeight);
    compute(P::FontWeight);
    ctx.parentValue = {};
    computeLineHeight();
    ctx.lineHeight = style.lineHeightPx;
    computeColor();
    ctx.currentColor = style.color;
    ctx.currentColorText = style.text(P::Color);
    followTextFillColor();
    computeBorders();
    computeRemaining();
}

// Substitution of var() (and expansion of a pending shorthand) for one declaration.
StyleResolver::SpecifiedEntry StyleResolver::ValueComputation::substituted(const PropertyDeclaration* d,
                                                                           bool inherited) {
    SpecifiedEntry out;
    ComponentValues values;
    Substituter sub{custom, parsed};
    if (!sub.substitute(d->value, values, 0)) {
        (inherited ? out.inherit : out.initial) = true; // invalid at computed-value time: unset
        return out;
    }
    if (!d->pendingShorthand.empty()) {
        auto longhand = longhandFromShorthand(d->pendingShorthand, values, d->id);
        if (!longhand)
            (inherited ? out.inherit : out.initial) = true;
        else
            out.value = std::move(*longhand);
        return out;
    }
    CssWideKeyword w = cssWideKeyword(values);
    if (w == CssWideKeyword::Initial)
        out.initial = true;
    else if (w != CssWideKeyword::None)
        (w == CssWideKeyword::Inherit || inherited ? out.inherit : out.initial) = true;
    else
        out.value = std::move(values);
    return out;
}

// The value to compute for property p, after CSS-wide keywords and var(); without one the entry
// says whether to inherit or take the initial value.
StyleResolver::SpecifiedEntry StyleResolver::ValueComputation::specified(size_t p) {
    SpecifiedEntry out;
    const PropertyDeclaration* d = winners.winner[p];
    bool inherited = kProperties[p].inherited;
    if (!d || d->wide != CssWideKeyword::None) {
        (inheritsWithoutValue(d, inherited) ? out.inherit : out.initial) = true;
        return out;
    }
    if (!d->hasVar) {
        out.value = d->value;
        return out;
    }
    // OPTIMIZATION: kept per declaration and referenced values for the pass.
    SpecifiedKey key;
    bool cacheable = d->varNames.size() <= key.values.size();
    if (cacheable) {
        key.declaration = d;
        for (size_t k = 0; k < d->varNames.size(); ++k)
            key.values[k] = custom.valueId(d->varNames[k]);
        auto hit = resolver.specifiedCache_.find(key);
        if (hit != resolver.specifiedCache_.end())
            return hit->second;
    }
    out = substituted(d, inherited);
    if (cacheable && resolver.specifiedCache_.size() < 65536)
        resolver.specifiedCache_.emplace(key, out);
    return out;
}

uint32_t StyleResolver::ValueComputation::initialValue(PropertyId id) {
    size_t p = static_cast<size_t>(id);
    std::string_view init = kProperties[p].initial;
    if (kProperties[p].kind == ValueKind::Color && init == "currentcolor") {
        // OPTIMIZATION: the current colour's text is interned once per element.
        if (currentColorOf.data() != ctx.currentColorText.data() || currentColorId == UINT32_MAX) {
            currentColorOf = ctx.currentColorText;
            currentColorId =
                ValuePool::intern(ctx.currentColorText.empty() ? serializeColor(ctx.currentColor)
                                                               : std::string(ctx.currentColorText));
        }
        return currentColorId;
    }
    if (kProperties[p].kind == ValueKind::BorderWidth) {
        // Initial widths are medium: 3px, or 0px without a border style.
        static const uint32_t kMedium = ValuePool::internPinned("3px"),
                              kZero = ValuePool::internPinned("0px");
        return ctx.borderStyle == "none" || ctx.borderStyle == "hidden" ? kZero : kMedium;
    }
    return internInitial(id);
}

uint32_t StyleResolver::ValueComputation::resolveMark(uint32_t value, PropertyId id) {
    size_t p = static_cast<size_t>(id);
    if (value == kInheritMark)
        return parent.values[p];
    if (value == kInitialMark)
        return initialValue(id);
    if (value == kInvalidMark)
        return kProperties[p].inherited ? parent.values[p] : initialValue(id); // unset
    return value;
}

void StyleResolver::ValueComputation::compute(PropertyId id) {
    size_t p = static_cast<size_t>(id);
    if (done[p])
        return;
    done[p] = true;
    if (const PropertyDeclaration* d = winners.winner[p]; d && d->wide == CssWideKeyword::None) {
        computeDeclared(id, d);
    } else {
        bool inherit = inheritsWithoutValue(winners.winner[p], kProperties[p].inherited);
        style.values[p] = inherit ? parent.values[p] : initialValue(id);
        if (id == PropertyId::Transform)
            style.transformFunctions = inherit ? parent.transformFunctions : UINT32_MAX;
    }
}

// OPTIMIZATION: a declaration computes to the same value in the same context (and, with var(),
// the same custom properties); the last results are kept on the declaration.
void StyleResolver::ValueComputation::computeDeclared(PropertyId id, const PropertyDeclaration* d) {
    size_t p = static_cast<size_t>(id);
    const DeclarationBlock* block = winners.winnerBlock[p];
    ctx.baseUrl = block ? std::string_view(block->baseUrl) : std::string_view();
    uint64_t key = contextKey(ctx);
    // With var(): the values of the referenced custom properties (pool ids are unique per text).
    if (d->hasVar)
        for (const std::string& name : d->varNames) {
            uint32_t v = style.custom ? style.custom->valueId(name) : UINT32_MAX;
            key = (key ^ (0x9E3779B97F4A7C15ull + v)) * 1099511628211ull;
        }
    size_t slot = ComputedMemo::kSlots;
    ComputedMemo& memo = resolver.ownMemos_ ? resolver.memos_[d] : d->computed;
    memo.sync(ValuePool::generation());
    for (size_t k = 0; k < memo.count; ++k)
        if (memo.context[k] == key)
            slot = k;
    if (slot == ComputedMemo::kSlots) {
        uint32_t result = computeMemoEntry(id, d);
        slot = memo.take();
        memo.id[slot] = result;
        memo.context[slot] = key;
        memo.transformFunctions[slot] = UINT32_MAX;
        if (id == PropertyId::Transform && !d->hasVar)
            if (auto functions = computeTransformFunctions(d->value, ctx))
                memo.transformFunctions[slot] = ValuePool::intern(serializeTransformFunctions(*functions));
    }
    ctx.baseUrl = {};
    style.values[p] = resolveMark(memo.id[slot], id);
    if (id == PropertyId::Transform)
        style.transformFunctions =
            memo.id[slot] == kInheritMark ? parent.transformFunctions : memo.transformFunctions[slot];
}

// The computed value's id, or a mark for inherit, initial or an invalid value.
uint32_t StyleResolver::ValueComputation::computeMemoEntry(PropertyId id, const PropertyDeclaration* d) {
    if (!d->hasVar) {
        auto text = computeValue(id, d->value, ctx);
        return text ? ValuePool::intern(*text) : kInvalidMark;
    }
    // specified() reports an invalid substitution as inherit or initial by inheritance.
    SpecifiedEntry value = specified(static_cast<size_t>(id));
    if (value.inherit)
        return kInheritMark;
    if (value.initial)
        return kInitialMark;
    auto text = computeValue(id, *value.value, ctx);
    return text ? ValuePool::intern(*text) : kInvalidMark;
}

// The used colour scheme, which light-dark() reads: the device prefers light, so a scheme list is
// dark only when it offers dark and not light.
void StyleResolver::ValueComputation::computeColorScheme() {
    compute(P::ColorScheme);
    bool light = false, dark = false;
    std::string_view scheme = style.text(P::ColorScheme);
    for (size_t at = 0; at < scheme.size();) {
        size_t end = std::min(scheme.find(' ', at), scheme.size());
        std::string_view word = scheme.substr(at, end - at);
        light |= word == "light";
        dark |= word == "dark";
        at = end + 1;
    }
    ctx.darkScheme = dark && !light;
}

void StyleResolver::ValueComputation::computeFontSize(bool hasParent) {
    SpecifiedEntry value = specified(static_cast<size_t>(P::FontSize));
    done[static_cast<size_t>(P::FontSize)] = true;
    double size;
    bool keyword = false;
    if (value.inherit) {
        size = parent.fontSize;
        keyword = parent.fontSizeFromKeyword;
        // A keyword size follows the monospace quirk of the element's own family.
        bool parentMono = false;
        if (hasParent)
            parentMono = parent.text(P::FontFamily) == "monospace";
        if (keyword && parentMono != ctx.monospaceQuirk)
            size = size * (ctx.monospaceQuirk ? 13.0 / 16 : 16.0 / 13);
    } else if (value.initial) {
        size = ctx.monospaceQuirk ? 13 : 16;
        keyword = true;
    } else {
        // The monospace quirk: a keyword-derived parent size is rescaled for relative sizes.
        bool parentMono = hasParent && parent.text(P::FontFamily) == "monospace";
        if (parent.fontSizeFromKeyword && parentMono != ctx.monospaceQuirk)
            ctx.parentFontSize = ctx.fontSize =
                parent.fontSize * (ctx.monospaceQuirk ? 13.0 / 16 : 16.0 / 13);
        auto text = computeValue(P::FontSize, *value.value, ctx);
        size = text ? std::strtod(text->c_str(), nullptr) : parent.fontSize;
        const ComponentValues v = trimWhitespace(*value.value);
        keyword = v.size() == 1 && v[0].isToken(TokenType::Ident) && !v[0].token.isIdent("larger") &&
                  !v[0].token.isIdent("smaller");
        if (!text)
            keyword = parent.fontSizeFromKeyword;
    }
    // Computed sizes stop at the reference browser's limit, so every length derived from them
    // (em, normal line heights) stays in range downstream.
    constexpr double kMaxFontSize = 10000;
    if (!(size >= 0))
        size = parent.fontSize;
    size = std::min(size, kMaxFontSize);
    style.fontSize = size;
    style.fontSizeFromKeyword = keyword;
    style.values[static_cast<size_t>(P::FontSize)] = ValuePool::intern(formatNumber(size) + "px");
}

// A unitless line height inherits as the number and reads as pixels, as getComputedStyle gives it.
void StyleResolver::ValueComputation::computeLineHeight() {
    size_t lp = static_cast<size_t>(P::LineHeight);
    SpecifiedEntry value = specified(lp);
    done[lp] = true;
    std::string text = "normal";
    double number = -1;
    if (value.inherit) {
        number = parent.lineHeightNumber;
        text = parent.text(P::LineHeight);
    } else if (!value.initial) {
        auto computed = computeValue(P::LineHeight, *value.value, ctx);
        if (computed)
            text = *computed;
        else
            number = parent.lineHeightNumber, text = parent.text(P::LineHeight);
        if (computed && text != "normal" && text.find("px") == std::string::npos)
            number = std::strtod(text.c_str(), nullptr);
    }
    if (number >= 0)
        text = formatNumber(number * style.fontSize) + "px";
    style.lineHeightNumber = number;
    style.values[lp] = ValuePool::intern(text);
    if (text == "normal")
        style.lineHeightPx = style.fontSize * 1.2;
    else
        style.lineHeightPx = std::strtod(text.c_str(), nullptr);
}

// color: currentcolor in it means the parent's color.
void StyleResolver::ValueComputation::computeColor() {
    ctx.currentColor = parent.color;
    ctx.currentColorText = parent.text(P::Color);
    compute(P::Color);
    // The colour's value id names its text: parse each text once.
    static thread_local std::unordered_map<uint32_t, Rgba> parsedColors;
    uint32_t id = style.values[static_cast<size_t>(P::Color)];
    auto it = parsedColors.find(id);
    if (it == parsedColors.end()) {
        if (parsedColors.size() > 4096)
            parsedColors.clear();
        it = parsedColors.emplace(id, parseSerializedColor(style.text(P::Color)).value_or(Rgba{})).first;
    }
    style.color = it->second;
}

// -webkit-text-fill-color follows color unless it was given.
void StyleResolver::ValueComputation::followTextFillColor() {
    const PropertyDeclaration* d = winners.winner[static_cast<size_t>(P::WebkitTextFillColor)];
    bool given = d && d->wide == CssWideKeyword::None;
    bool inheritsGiven = (!d || d->wide != CssWideKeyword::None) && !parent.textFillIsCurrentColor;
    if (!given && !inheritsGiven) {
        done[static_cast<size_t>(P::WebkitTextFillColor)] = true;
        style.values[static_cast<size_t>(P::WebkitTextFillColor)] =
            style.values[static_cast<size_t>(P::Color)];
        return;
    }
    style.textFillIsCurrentColor = false;
    if (given) {
        auto v = trimWhitespace(d->value);
        if (v.size() == 1 && v[0].isToken(TokenType::Ident) && v[0].token.isIdent("currentcolor"))
            style.textFillIsCurrentColor = true;
    }
}

// Border and outline styles before their widths.
void StyleResolver::ValueComputation::computeBorders() {
    for (PropertyId id :
         {P::BorderTopStyle, P::BorderRightStyle, P::BorderBottomStyle, P::BorderLeftStyle, P::OutlineStyle})
        compute(id);
    const std::pair<PropertyId, PropertyId> widths[] = {{P::BorderTopWidth, P::BorderTopStyle},
                                                        {P::BorderRightWidth, P::BorderRightStyle},
                                                        {P::BorderBottomWidth, P::BorderBottomStyle},
                                                        {P::BorderLeftWidth, P::BorderLeftStyle}};
    for (auto& [w, s] : widths) {
        ctx.borderStyle = style.text(s);
        compute(w);
    }
    ctx.borderStyle = {};
}

void StyleResolver::ValueComputation::computeRemaining() {
    for (uint16_t i = 0; i < kPropertyCount; ++i) {
        if (done[i])
            continue;
        if (kProperties[i].kind == ValueKind::Color || kProperties[i].kind == ValueKind::ShadowList ||
            kProperties[i].kind == ValueKind::Raw)
            ctx.currentColor = style.color, ctx.currentColorText = style.text(P::Color);
        compute(static_cast<PropertyId>(i));
    }
}

void StyleResolver::setContainerBox(ComputedStyle& style, const ComputedStyle& parent,
                                    uint32_t element) const {
    std::string_view type = style.text(P::ContainerType);
    auto box = type == "normal" ? std::nullopt : tree_.containerBox(element);
    style.containerWidth = box ? (*box)[0] : parent.containerWidth;
    style.containerHeight = box && type == "size" ? (*box)[1] : parent.containerHeight;
}

namespace {

// Background and mask layer lists follow the number of image layers.
void repeatLayerLists(ComputedStyle& style, PropertyId image, std::initializer_list<PropertyId> lists) {
    size_t layers = splitTopLevelList(style.text(image)).size();
    for (PropertyId id : lists) {
        auto parts = splitTopLevelList(style.text(id));
        if (parts.size() == layers)
            continue;
        std::string out;
        for (size_t i = 0; i < layers; ++i)
            out += (i ? ", " : "") + parts[i % parts.size()];
        style.values[static_cast<size_t>(id)] = ValuePool::intern(out);
    }
}

// Blockification of the root, of flex and grid items, of floats and of absolutely positioned
// boxes, with what follows from being such a box.
void adjustPrimaryStyle(ComputedStyle& style, const ComputedStyle& layoutParent, bool hasParent,
                        bool isRoot) {
    const std::string& display = style.text(P::Display);
    const std::string& position = style.text(P::Position);
    const std::string& parentDisplay = layoutParent.text(P::Display);
    bool flexItem = hasParent && (parentDisplay == "flex" || parentDisplay == "inline-flex" ||
                                  parentDisplay == "grid" || parentDisplay == "inline-grid");
    bool outOfFlow = position == "absolute" || position == "fixed";
    bool floated = style.text(P::Float) != "none" && !outOfFlow;
    if (outOfFlow && style.text(P::Float) != "none")
        style.values[static_cast<size_t>(P::Float)] = ValuePool::intern("none");
    // AD-HOC: min-width and min-height auto read as 0px outside flex and grid items, as the
    // reference browser's getComputedStyle gives them.
    if (!flexItem) {
        for (PropertyId id : {P::MinWidth, P::MinHeight})
            if (style.text(id) == "auto")
                style.values[static_cast<size_t>(id)] = ValuePool::intern("0px");
    }
    repeatLayerLists(style, P::BackgroundImage,
                     {P::BackgroundSize, P::BackgroundRepeat, P::BackgroundPositionX, P::BackgroundPositionY,
                      P::BackgroundOrigin, P::BackgroundClip, P::BackgroundAttachment,
                      P::BackgroundBlendMode});
    repeatLayerLists(style, P::MaskImage,
                     {P::MaskPositionX, P::MaskPositionY, P::MaskSize, P::MaskRepeat, P::MaskOrigin,
                      P::MaskClip, P::MaskComposite, P::MaskMode});
    if (display != "none" && (isRoot || flexItem || outOfFlow || floated)) {
        std::string blockified = display == "contents" && isRoot ? "block" : blockify(display);
        if (display == "contents" && !isRoot)
            blockified = display;
        if (blockified != display)
            style.values[static_cast<size_t>(P::Display)] = ValuePool::intern(blockified);
    }
}

// ::before and ::after exist only with content; ::first-letter always (when rules match).
bool pseudoElementWithoutBox(const ComputedStyle& style, PseudoElement pseudo) {
    if (pseudo != PseudoElement::Before && pseudo != PseudoElement::After)
        return false;
    const std::string& content = style.text(P::Content);
    return content == "normal" || content == "none";
}

} // namespace

StylePtr StyleResolver::resolve(uint32_t element, const std::vector<ScopedCascade>& cascades,
                                const ElementInputs& inputs, const ComputedStyle* parentIn,
                                const ComputedStyle* root, const AncestorFilter* filter, PseudoElement pseudo,
                                const ComputedStyle* layoutParent) {
    const ComputedStyle* parent = parentIn ? parentIn : initialStyle().get();
    if (!layoutParent)
        layoutParent = parent;
    // 1. Collect matching rules, and the matched-declarations key beside them.
    MatchedRules matched;
    matched.element = element;
    matched.pseudo = pseudo;
    matched.sharing = sharing_;
    for (const ScopedCascade& sc : cascades)
        matchCascade(sc, filter, matched);
    if (pseudo != PseudoElement::None && !matched.anyPseudoRule)
        return nullptr;
    if (pseudo == PseudoElement::None) {
        matched.add(inputs.presentationalHints, Origin::Author, false, false, -1, 0, 0);
        matched.add(inputs.styleAttribute, Origin::Author, false, true, kStyleAttributeLayer, 0, 0);
    }
    const bool isRoot = tree_.isRoot(element) || !parentIn;
    if (sharing_) {
        keyResolutionInputs(matched, root, *parent, *layoutParent, isRoot, parentIn != nullptr);
        if (const MatchedEntry* shared = sharedStyle(matched.key, *parent))
            return shared->style;
    }
    std::sort(matched.candidates.begin(), matched.candidates.end());

    // 2. Cascade.
    CascadeWinners winners;
    winners.cascade(matched.candidates, *parent);
    if (pseudo == PseudoElement::FirstLine)
        winners.keepFirstLineProperties();

    auto style = std::make_shared<ComputedStyle>();
    style->readsParentExactly = winners.exactParent;
    for (size_t p = 0; p < kPropertyCount; ++p)
        if (winners.winner[p] && winners.winner[p]->important)
            style->important.set(p);
    // 3. Custom properties, then the longhands' computed values.
    std::unordered_map<std::string, ComponentValues> parsed;
    resolveCustomProperties(cascades, *parent, winners.customDeclared, parsed, *style);
    const CustomProperties empty;
    const CustomProperties& custom = style->custom ? *style->custom : empty;
    ValueComputation values(*this, winners, *parent, root, *style, custom, parsed);
    values.computeAll(parentIn != nullptr, isRoot && pseudo == PseudoElement::None);
    trackCurrentColor(*style, *parent, winners.winner, values.ctx);
    setContainerBox(*style, *parent, element);
    // visibility is sent twice in rows; both read the same value.
    // match-parent computes to the parent's alignment, as the reference browser gives it.
    if (style->text(P::TextAlign) == "match-parent")
        style->values[static_cast<size_t>(P::TextAlign)] = parent->values[static_cast<size_t>(P::TextAlign)];

    // 4. Adjustments.
    if (pseudo == PseudoElement::None)
        adjustPrimaryStyle(*style, *layoutParent, parentIn != nullptr, isRoot);
    else if (pseudoElementWithoutBox(*style, pseudo))
        return keepShared(nullptr, matched, *parent, winners.exactParent);
    return keepShared(std::move(style), matched, *parent, winners.exactParent);
}

namespace {
std::atomic<bool> styleSharing{true};
}

bool StyleResolver::sharingEnabled() {
    return styleSharing.load(std::memory_order_relaxed);
}
void StyleResolver::setSharingEnabledForTesting(bool enabled) {
    styleSharing.store(enabled, std::memory_order_relaxed);
}

std::optional<ComponentValues> substitutedValue(const PropertyDeclaration& d,
                                                const CustomProperties* custom) {
    static const CustomProperties kNone;
    std::unordered_map<std::string, ComponentValues> cache;
    Substituter sub{custom ? *custom : kNone, cache};
    ComponentValues out;
    if (!sub.substitute(d.value, out, 0))
        return std::nullopt;
    if (!d.pendingShorthand.empty())
        return longhandFromShorthand(d.pendingShorthand, out, d.id);
    if (cssWideKeyword(out) != CssWideKeyword::None)
        return std::nullopt;
    return out;
}

} // namespace ui_web::css
