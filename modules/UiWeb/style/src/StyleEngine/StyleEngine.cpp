// The process-wide style engine behind the UI library's style C interface.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "CSS/Cascade/StyleSheet.h"
#include "CSS/Properties/Declaration.h"
#include "CSS/Syntax/Parser.h"
#include "StyleEngine/Animations.h"
#include "StyleEngine/Arena.h"
#include "StyleEngine/Invalidation.h"
#include "StyleEngine/Json.h"
#include "StyleEngine/StyleRequest.h"
#include "StyleEngine/StyleRow.h"
#include "StyleEngine/TreePatch.h"
#include "os/Processors.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_engine {

// Elements the last delta or incremental pass restyled (read by tests of the invalidation).
size_t lastRestyledCount = 0;
uint64_t lastSelectorsTested = 0; // by the last delta's restyle
int lastRestyleMode = 0;
size_t lastEndedRestyleCount =
    0; // elements the follow-up traversal of the last pass restyled (read by tests)  // of the last full
       // pass: 0 full, 1 incremental, 2 unchanged (read by tests)
size_t sheetCacheBytes = 0;  // bytes held by the parsed-sheet cache (read by tests)
size_t scopedCacheBytes = 0; // bytes held by the scoped cascade-data cache (read by tests)

void setCacheBudgetsForTesting(size_t sheetBytes, size_t urlBytes);
void setScopedCacheBudgetForTesting(size_t bytes);
size_t lastStyleThreads = 0;       // threads the last whole-document pass took (read by tests)
size_t styleThreadsForTesting = 0; // the threads a whole-document pass takes when not 0 (set by tests)
// Set by tests: every pass builds its stylist from every sheet, as the oracle the stylists filed
// sheet by sheet are checked against.
std::atomic<bool> buildStylistsForTesting{false};

namespace {

using css::CascadeData;
using css::ComputedStyle;
using css::kNoElement;
using css::StylePtr;

constexpr size_t kMaxClients = 8;
constexpr size_t kMaxPending = 8;
// Byte budgets of the caches (the parsed-sheet cache by CSS text bytes; a client's URL table by
// URL bytes, past which the client starts over with reset:true).
size_t kSheetCacheBudget = 64u << 20;
size_t kUrlTableBudget = 16u << 20;
// The scoped cascade-data cache, by the CSS bytes of the sheets behind each entry.
size_t kScopedCacheBudget = 16u << 20;

enum class DeltaRefusal : uint8_t {
    Token,
    Arena,
    Device,
    Stylist,
    UncommittedInputs,
    Has,
    Root,
    UnknownNode,
    UnnamedRows,
    Structure,
    Sheets
};
const char* refusalName(DeltaRefusal r) {
    static const char* const kNames[] = {"Token", "Arena", "Device",      "Stylist",     "UncommittedInputs",
                                         "Has",   "Root",  "UnknownNode", "UnnamedRows", "Structure",
                                         "Sheets"};
    return kNames[static_cast<size_t>(r)];
}

// The rows last sent, one slot per node of the client's arena (by its index). A row's bytes live in
// the payload that carried them, held here while a slot names it, so retaining rows costs no copy
// of them. Offsets are 32-bit: a row past 4 GiB into its payload is not kept (it is sent again
// next time instead of compared).
class RowMemo {
public:
    struct Entry {
        StylePtr style;
        uint32_t offset = 0, length = 0;
        uint32_t source = kNoSource;
        bool present = false; // the element had a row
        bool known = true;
    };
    static constexpr uint32_t kNoSource = UINT32_MAX;

    Entry& operator[](uint32_t index) { return entries_[index]; }
    size_t size() const { return entries_.size(); }
    // A delta's new nodes take slots past the last ones.
    void grow(size_t nodes) {
        if (entries_.size() < nodes)
            entries_.resize(nodes);
    }
    std::string_view bytes(const Entry& e) const {
        return e.source == kNoSource
                   ? std::string_view()
                   : std::string_view(*sources_[e.source].payload).substr(e.offset, e.length);
    }
    void forget(Entry& e) {
        release(e.source);
        e.source = kNoSource;
        e.offset = e.length = 0;
    }
    // Whether a row at this place of the payload being written can be kept.
    static bool fits(size_t offset, size_t length) {
        return offset <= UINT32_MAX && length <= UINT32_MAX - offset;
    }
    // A new arena's slots: an old entry moves to the node oldIndexOf names it for, the rest are let go.
    template <typename OldIndexOf> void rebase(size_t nodes, const Arena& arena, OldIndexOf oldIndexOf) {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(nodes, Entry{});
        if (!old.empty())
            for (const ArenaNode& n : arena.nodes) {
                std::optional<uint32_t> from = oldIndexOf(n);
                if (!from || *from >= old.size() || !old[*from].present)
                    continue;
                entries_[n.index] = std::move(old[*from]);
                old[*from].present = false;
                old[*from].source = kNoSource;
            }
        for (Entry& e : old)
            release(e.source);
    }
    // The entries written into the payload just finished now point at it.
    void adopt(const std::vector<Entry*>& pending, const std::shared_ptr<const std::string>& payload) {
        if (pending.empty())
            return;
        uint32_t at;
        if (!free_.empty()) {
            at = free_.back();
            free_.pop_back();
        } else {
            at = static_cast<uint32_t>(sources_.size());
            sources_.emplace_back();
        }
        sources_[at] = {payload, static_cast<uint32_t>(pending.size())};
        for (Entry* e : pending) {
            e->source = at;
            e->known = true;
        }
    }

private:
    void release(uint32_t source) {
        if (source == kNoSource || --sources_[source].refs)
            return;
        sources_[source].payload.reset();
        free_.push_back(source);
    }
    struct Source {
        std::shared_ptr<const std::string> payload;
        uint32_t refs = 0;
    };
    std::vector<Entry> entries_;
    std::vector<Source> sources_;
    std::vector<uint32_t> free_;
};
using RowMemoEntry = RowMemo::Entry;

struct ClientStyleState {
    std::shared_ptr<const std::string> payload;
    // The last request's digest, when it was taken (a request whose bytes are kept has none).
    std::optional<uint64_t> requestDigest;
    double timestamp = 0;
    bool timeDependent = false;
    bool reusable = false;
    std::optional<std::string> requestText;
    std::unique_ptr<Arena> arena;
    uint64_t token = 0;
    uint64_t deviceKey = 0;
    uint64_t stylistGeneration = 0;
    RowMemo rowMemo;
    UrlTable urls;
    size_t urlBytes = 0;
    bool inputsCommitted = false;
    // The last full pass ran with invalidation; the root font size it armed (rem follows it).
    bool baseline = false;
    float rootFontSize = 16;
    bool namedRows = false;
    bool relativeSelectors = false;
    // The sheets the kept styles were computed with (another client may have made the stylist
    // since): a delta that changes them is compared with these.
    std::vector<std::pair<std::string, std::shared_ptr<const css::StyleSheet>>> authorSheets;
    std::vector<std::shared_ptr<const css::StyleSheet>> agentSheets;
    uint64_t stylistKey = 0;
    // The document sheets' texts by their owners' identities, with the client's numbers for them:
    // a delta names an unchanged sheet by its number. Only the owners of the last request that
    // numbered its sheets are kept.
    std::unordered_map<std::string, std::pair<uint64_t, std::string>> sheetTexts;
    // The inputs of the last full pass that asked for invalidation, patched by deltas.
    std::optional<InputGeneration> generation;
    std::shared_ptr<AnimationState> animations = std::make_shared<AnimationState>();
    uint64_t diffPasses = 0;
    std::set<uint64_t> undisplayed;
    // Font faces last reported: (face id, descriptor JSON).
    std::vector<std::pair<std::string, std::string>> fontFaces;
    uint64_t faceRevision = 0;
    uint64_t rejectedFaces = 0;
};

struct PendingResponse {
    std::shared_ptr<const std::string> owned;
    uint64_t ticket = 0;
    uint64_t client = 0;
    bool delivered = false;
    bool ownsClient = false;
    bool refersToClient = false;
};

struct SheetReach;

struct DocumentStylist {
    css::Device device;
    uint64_t deviceKey = 0;
    std::shared_ptr<CascadeData> userAgent, author;
    // The author sheets in order, each with its owner's identity as the request gave it.
    std::vector<std::pair<std::string, std::shared_ptr<const css::StyleSheet>>> authorSheets;
};

// A stylist for the request's device with no sheets filed yet.
DocumentStylist emptyStylist(const StyleRequest& q) {
    DocumentStylist st;
    st.device.viewportWidth = static_cast<float>(q.viewportWidth);
    st.device.viewportHeight = static_cast<float>(q.viewportHeight);
    st.device.devicePixelRatio = q.devicePixelRatio;
    st.device.coarsePointer = q.maxTouchPoints > 0;
    st.deviceKey = q.device_key();
    st.userAgent = std::make_shared<CascadeData>();
    st.author = std::make_shared<CascadeData>();
    return st;
}

class StyleEngine {
public:
    std::mutex mutex;

    int64_t compute(const uint8_t* request, uint64_t length, const NodeWire* wire, uint8_t* out,
                    uint64_t capacity, uint64_t* ticketOut, double now);
    int64_t lastPayload(uint64_t ticket, uint8_t* out, uint64_t capacity);
    void releaseClient(uint64_t client);
    int64_t resolveUndisplayed(uint64_t client, uint64_t token, uint64_t nodeId, uint8_t* out,
                               uint64_t capacity);
    // Starts parsing an author sheet on a thread of its own, for the full pass that will ask for it.
    void prepareSheet(std::string css, std::string identity, std::string baseUrl);

private:
    std::shared_ptr<const css::StyleSheet> parsed_sheet(const SheetInput& sheet, css::Origin origin);
    // Parsed sheets' cache: kept from now on, least recently used ones evicted over the budget.
    void cacheSheet(uint64_t key, size_t bytes, std::shared_ptr<const css::StyleSheet> parsed);
    // A sheet parsed ahead, and its rules filed as a document's only author sheet when no @media
    // makes them depend on the device (null otherwise).
    struct ParsedAhead {
        std::shared_ptr<const css::StyleSheet> sheet;
        std::shared_ptr<CascadeData> filed;
        uint64_t owner = 0; // the owner identity the rules were filed under
    };
    // Sheets being parsed ahead, and finished ones no pass has taken yet.
    struct PreparedSheet {
        uint64_t key;
        size_t bytes;
        std::string identity;
        std::future<ParsedAhead> parsed;
    };
    std::vector<PreparedSheet> prepared_;
    // The finished ones join the cache; the others stay.
    void adoptPreparedSheets();
    // The last sheet filed ahead: the stylist of a document whose only author sheet it is takes it
    // instead of filing the rules again.
    ParsedAhead filedAhead_;
    std::shared_ptr<CascadeData> takeFiledAhead(const std::shared_ptr<const css::StyleSheet>& sheet,
                                                uint64_t owner) const;
    void ensureStylist(const StyleRequest& q, uint64_t key);
    // The kept stylist brought to the request's sheets by filing the sheets put in and unfiling
    // those taken out; false, with the stylist as it was, where only a build from every sheet does.
    bool refileStylist(const StyleRequest& q);
    // The stylist of the client's kept styles again, from its sheets, after another client's.
    bool restoreStylist(const StyleRequest& q, ClientStyleState& s);
    std::variant<std::string, std::string> fullPass(StyleRequest& q, uint64_t client, bool reset,
                                                    ClientStyleState& s, bool& touched);
    // One shadow tree's sheets as a cascade, kept in a small cache by their texts and the device.
    std::shared_ptr<const CascadeData> scopedCascade(const std::vector<const SheetInput*>& list,
                                                     uint64_t deviceKey);
    std::optional<std::string> deltaPass(const StyleRequest& q, uint64_t client, ClientStyleState& s,
                                         std::string& error);
    bool sheetReachOf(const StyleRequest& q, const ClientStyleState& s, SheetReach& reach);
    void collect_font_faces(const StyleRequest& q, ClientStyleState& s,
                            const std::map<int64_t, std::shared_ptr<const CascadeData>>& scopes);
    void styleElements(Arena& arena, const std::vector<uint32_t>& starts, std::set<uint32_t>* restyled);
    // Every element of a new arena, on several threads when there are thousands.
    void styleDocument(Arena& arena);
    std::vector<css::ScopedCascade> cascadesFor(const Arena& arena, uint32_t e) const;
    struct SharingCache {
        bool enabled = false;
        std::unordered_map<std::string, std::pair<StylePtr, PseudoStyles>> entries;
    };
    SharingCache newSharingCache() const;
    // Style the subtree at start depth first; the filter holds start's ancestors and is left so.
    void styleSubtree(Arena& arena, uint32_t start, css::AncestorFilter& filter, css::StyleResolver& resolver,
                      SharingCache& sharing, std::set<uint32_t>* restyled);
    void styleOne(Arena& arena, uint32_t e, const css::AncestorFilter* filter, css::StyleResolver& resolver,
                  SharingCache* sharing = nullptr);
    uint64_t publish(uint64_t client, bool owns, std::shared_ptr<const std::string> owned, bool refers);
    void forget(uint64_t client);
    void log_traffic(const StyleRequest& q, uint64_t client, const char* outcome, uint64_t requestBytes,
                     uint64_t responseBytes);
    std::shared_ptr<const std::string> payloadFor(const PendingResponse& p) const;

    std::unordered_map<uint64_t, ClientStyleState> clients_;
    std::deque<PendingResponse> pending_;
    uint64_t lastTicket_ = 0, nextClient_ = 0;
    uint64_t fullPasses_ = 0, acceptedDeltas_ = 0, deltaRequestBytes_ = 0, deltaResponseBytes_ = 0;
    std::map<DeltaRefusal, uint64_t> refusals_;
    // Parsed sheets by key, least recently used first.
    std::list<std::pair<uint64_t, std::shared_ptr<const css::StyleSheet>>> sheetLru_;
    std::unordered_map<uint64_t, decltype(sheetLru_)::iterator> sheetIndex_;
    std::unordered_map<uint64_t, size_t> sheetBytes_;
    size_t sheetCacheBytes_ = 0;
    // The pass in progress: its animation time (seconds), the client's animations and the arena
    // whose styles are the "before" styles of transitions.
    double nowSeconds_ = 0;
    AnimationState* animations_ = nullptr;
    const Arena* previousArena_ = nullptr;
    const ComputedStyle* beforeStyle_ = nullptr; // the restyled element's previous style (delta passes)
    // What the last invalidation saw, for the diff line.
    struct InvalidationStats {
        uint64_t free = 0, hit = 0, coarse = 0;
        bool rootChanged = false, rootFree = false;
        std::vector<std::pair<uint64_t, unsigned>> sample; // changed node id, hint bits
    } invalidationStats_;
    bool stylistRebuilt_ = false;
    uint64_t rulesFiled_ = 0; // rule entries the request's stylist filed and unfiled
    // The :has() warning is written once per stylist key.
    bool hasWarned_ = false;
    uint64_t warnedKey_ = 0;
    bool sameDigest_ = false;
    bool sameText_ = false; // the request is byte-identical to the client's last full request
    DependencySet dependenciesFor(const Arena& arena) const;
    // Restyle what the plan marks (and what inherits from a changed style), walking only the paths
    // to marked elements.
    void restyleWithPlan(Arena& arena, const HintPlan& plan, std::set<uint32_t>& restyled);
    // After a traversal: animations it created that are already finished restyle their elements
    // again, so they do not apply in this response.
    void restyleEndedAnimations(Arena& arena, std::set<uint32_t>* restyled);
    std::optional<std::string> timeOnlyPass(const StyleRequest& q, uint64_t client, ClientStyleState& s);
    void emitSparse(std::string& out, Arena& arena, ClientStyleState& s, const std::set<uint32_t>& restyled,
                    bool patches, bool rowReferences, bool columnPatches = false);
    void afterTraversal(Arena& arena, ClientStyleState& s);
    std::optional<DocumentStylist> stylist_;
    uint64_t stylistKey_ = 0, stylistGeneration_ = 0;
    struct ScopedEntry {
        uint64_t key;
        std::shared_ptr<const CascadeData> data;
        size_t bytes;
    };
    std::list<ScopedEntry> scopedLru_; // least recently used first
    size_t scopedBytes_ = 0;
    uint64_t lastComputedClient_ = 0;
    std::vector<RowMemoEntry*> pendingRows_; // memo entries whose bytes are in the payload being written
};

StyleEngine& engine() {
    static StyleEngine* e = new StyleEngine;
    return *e;
}

bool validUtf8(const uint8_t* p, size_t n, std::string& why) {
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        uint8_t c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > n) {
            why = "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
            return false;
        }
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                why = "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
                      std::to_string(i);
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            why =
                "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
            return false;
        }
        i += len;
    }
    return true;
}

uint64_t nextNonZero(uint64_t v) {
    return v == UINT64_MAX ? 1 : v + 1;
}

int64_t copyOut(const std::string& payload, uint8_t* out, uint64_t capacity, bool* copied = nullptr) {
    if (out && capacity >= payload.size()) {
        std::memcpy(out, payload.data(), payload.size());
        if (copied)
            *copied = true;
    }
    return static_cast<int64_t>(payload.size());
}

} // namespace

std::shared_ptr<const std::string> StyleEngine::payloadFor(const PendingResponse& p) const {
    if (!p.refersToClient)
        return p.owned;
    auto it = clients_.find(p.client);
    if (it == clients_.end())
        return nullptr;
    return it->second.payload;
}

namespace {

uint64_t sheetKey(std::string_view css, std::string_view identity, std::string_view baseUrl,
                  css::Origin origin) {
    StyleHasher first;
    first.writeText(css);
    uint8_t ua = origin == css::Origin::UserAgent ? 1 : 0;
    first.write(&ua, 1);
    StyleHasher second;
    second.writeU64(first.finish());
    second.writeText(identity);
    second.writeText(baseUrl);
    return second.finish();
}

std::shared_ptr<const css::StyleSheet> parseSheet(std::string_view css, std::string_view baseUrl,
                                                  css::Origin origin, size_t slices = 0) {
    std::string base = baseUrl.find(':') != std::string_view::npos ? std::string(baseUrl) : "about:blank";
    return css::parseStyleSheet(css, base, origin, slices);
}

// The identity of a sheet's owner element: a <style> sheet's identity is its element's.
uint64_t sheetOwnerIdentity(std::string_view identity) {
    if (identity.empty() || identity.size() > 16)
        return 0;
    uint64_t id = 0;
    for (char c : identity) {
        if (c < '0' || c > '9')
            return 0;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    return id;
}

// Whether filing the rules asks the device nothing (no @media at any depth).
bool filingIgnoresDevice(const std::vector<css::CssRule>& rules) {
    for (const css::CssRule& rule : rules) {
        if (rule.type == css::CssRule::Type::Media)
            return false;
        if (!rule.children.empty() && !filingIgnoresDevice(rule.children))
            return false;
    }
    return true;
}

// Parsing ahead pays for its thread only for long sheets; a page seldom has more than a few.
constexpr size_t kPreparedSheetBytes = 64 * 1024;
// A stylist refiles its sheets when the old and new lists make no more pairs than this (their common
// run is found over all pairs).
constexpr size_t kMaxRefiledSheetPairs = 256 * 256;
constexpr size_t kMaxPreparedSheets = 4;
// Beside the script that goes on building the page: more slices slowed the script more than they
// gained, one finished after it.
constexpr size_t kPreparedSheetSlices = 2;

} // namespace

std::shared_ptr<const css::StyleSheet> StyleEngine::parsed_sheet(const SheetInput& sheet,
                                                                 css::Origin origin) {
    uint64_t key = sheetKey(sheet.css, sheet.identity, sheet.baseUrl, origin);
    auto it = sheetIndex_.find(key);
    if (it != sheetIndex_.end()) {
        sheetLru_.splice(sheetLru_.end(), sheetLru_, it->second);
        return it->second->second;
    }
    std::shared_ptr<const css::StyleSheet> parsed;
    for (auto at = prepared_.begin(); at != prepared_.end(); ++at)
        if (at->key == key) {
            try {
                ParsedAhead ahead = at->parsed.get();
                parsed = ahead.sheet;
                if (ahead.filed)
                    filedAhead_ = std::move(ahead);
            } catch (const std::exception&) {
                // Parsed again below, where what fails is reported.
            }
            prepared_.erase(at);
            break;
        }
    if (!parsed)
        parsed = parseSheet(sheet.css, sheet.baseUrl, origin);
    cacheSheet(key, sheet.css.size() + 64, parsed);
    return parsed;
}

void StyleEngine::cacheSheet(uint64_t key, size_t bytes, std::shared_ptr<const css::StyleSheet> parsed) {
    sheetLru_.emplace_back(key, std::move(parsed));
    sheetIndex_[key] = std::prev(sheetLru_.end());
    sheetBytes_[key] = bytes;
    sheetCacheBytes_ += bytes;
    // Evict the least recently used sheets over the byte budget (shared users keep theirs alive).
    while (sheetCacheBytes_ > kSheetCacheBudget && sheetLru_.size() > 1) {
        uint64_t old = sheetLru_.front().first;
        sheetCacheBytes_ -= sheetBytes_[old];
        sheetBytes_.erase(old);
        sheetIndex_.erase(old);
        sheetLru_.pop_front();
    }
    style_engine::sheetCacheBytes = sheetCacheBytes_;
}

void StyleEngine::adoptPreparedSheets() {
    for (size_t i = 0; i < prepared_.size();) {
        PreparedSheet& p = prepared_[i];
        if (p.parsed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++i;
            continue;
        }
        try {
            ParsedAhead ahead = p.parsed.get();
            if (!sheetIndex_.count(p.key)) {
                cacheSheet(p.key, p.bytes, ahead.sheet);
                if (ahead.filed)
                    filedAhead_ = std::move(ahead);
            }
        } catch (const std::exception&) {
            // The pass that asks for it parses it again and reports what fails.
        }
        prepared_.erase(prepared_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void StyleEngine::prepareSheet(std::string css, std::string identity, std::string baseUrl) {
    if (css.size() < kPreparedSheetBytes)
        return;
    uint64_t key = sheetKey(css, identity, baseUrl, css::Origin::Author);
    if (sheetIndex_.count(key))
        return;
    adoptPreparedSheets();
    // One sheet of an owner at a time: a sheet written piece by piece is not parsed at every piece.
    for (const PreparedSheet& p : prepared_)
        if (p.key == key || p.identity == identity)
            return;
    if (prepared_.size() >= kMaxPreparedSheets)
        return;
    const size_t bytes = css.size() + 64;
    try {
        auto parsed = std::async(std::launch::async, [css = std::move(css), baseUrl = std::move(baseUrl),
                                                      owner = sheetOwnerIdentity(identity)] {
            ParsedAhead ahead{parseSheet(css, baseUrl, css::Origin::Author, kPreparedSheetSlices), nullptr,
                              owner};
            if (filingIgnoresDevice(ahead.sheet->rules)) {
                try {
                    // The device is asked nothing: any one serves.
                    auto filed = std::make_shared<CascadeData>();
                    filed->addSheet(ahead.sheet, css::Device{}, owner);
                    filed->finish();
                    ahead.filed = std::move(filed);
                } catch (const std::exception&) {
                    // The stylist files the rules itself.
                }
            }
            return ahead;
        });
        prepared_.push_back({key, bytes, std::move(identity), std::move(parsed)});
    } catch (const std::system_error&) {
        // No thread to be had: the pass parses it.
    }
}

std::shared_ptr<CascadeData> StyleEngine::takeFiledAhead(const std::shared_ptr<const css::StyleSheet>& sheet,
                                                         uint64_t owner) const {
    if (!filedAhead_.filed || filedAhead_.sheet != sheet || filedAhead_.owner != owner)
        return nullptr;
    return filedAhead_.filed;
}

void StyleEngine::ensureStylist(const StyleRequest& q, uint64_t key) {
    stylistRebuilt_ = false;
    const bool build = style_engine::buildStylistsForTesting;
    if (stylist_ && stylistKey_ == key && !build)
        return;
    const size_t filedBefore = stylist_ ? stylist_->author->filedCount + stylist_->author->unfiledCount : 0;
    if (stylist_ && !build && refileStylist(q)) {
        rulesFiled_ += stylist_->author->filedCount + stylist_->author->unfiledCount - filedBefore;
        stylistKey_ = key;
        ++stylistGeneration_;
        return;
    }
    stylistRebuilt_ = true;
    DocumentStylist st = emptyStylist(q);
    size_t authorSheets = 0;
    if (q.sheets)
        for (const SheetInput& s : *q.sheets)
            authorSheets += s.scope == -1;
    bool filed = false;
    if (q.sheets)
        for (const SheetInput& s : *q.sheets) {
            if (s.scope == -2) {
                st.userAgent->addSheet(parsed_sheet(s, css::Origin::UserAgent), st.device);
            } else if (s.scope == -1) {
                auto parsed = parsed_sheet(s, css::Origin::Author);
                st.authorSheets.emplace_back(s.identity, parsed);
                if (authorSheets == 1) {
                    if (auto ahead = takeFiledAhead(parsed, sheetOwnerIdentity(s.identity))) {
                        st.author = std::move(ahead);
                        filed = true;
                        continue;
                    }
                }
                st.author->addSheet(std::move(parsed), st.device, sheetOwnerIdentity(s.identity));
            }
        }
    // Held only while a stylist may take it again.
    if (!filed)
        filedAhead_ = ParsedAhead{};

    st.userAgent->finish();
    if (!filed)
        st.author->finish();
    rulesFiled_ += st.userAgent->filedCount + st.author->filedCount;
    stylist_ = std::move(st);
    stylistKey_ = key;
    ++stylistGeneration_;
}

bool StyleEngine::refileStylist(const StyleRequest& q) {
    DocumentStylist& st = *stylist_;
    if (!q.sheets || q.device_key() != st.deviceKey)
        return false;
    using Entry = std::pair<std::string, std::shared_ptr<const css::StyleSheet>>;
    std::vector<Entry> now;
    size_t agent = 0;
    for (const SheetInput& sh : *q.sheets) {
        if (sh.scope == -2) {
            if (agent >= st.userAgent->sheets.size() ||
                parsed_sheet(sh, css::Origin::UserAgent) != st.userAgent->sheets[agent])
                return false;
            ++agent;
        } else if (sh.scope == -1) {
            now.emplace_back(sh.identity, parsed_sheet(sh, css::Origin::Author));
        }
    }
    if (agent != st.userAgent->sheets.size())
        return false;
    // The sheets kept: the longest run common to both lists in order (a kept sheet moved is taken
    // out and put in again). Documents hold tens of sheets; past that, build again.
    const std::vector<Entry>& was = st.authorSheets;
    const size_t n = was.size(), m = now.size();
    if ((n + 1) * (m + 1) > kMaxRefiledSheetPairs)
        return false;
    std::vector<uint32_t> common((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return common[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = was[i] == now[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<bool> keptWas(n, false), keptNow(m, false);
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (was[i] == now[j])
            keptWas[i++] = true, keptNow[j++] = true;
        else if (at(i + 1, j) >= at(i, j + 1))
            ++i;
        else
            ++j;
    }
    // Changed in place from here: rules filed ahead are no longer another stylist's to take, and
    // a refusal half way builds again from every sheet.
    CascadeData& author = *st.author;
    if (filedAhead_.filed == st.author)
        filedAhead_ = ParsedAhead{};
    for (size_t i = n; i-- > 0;)
        if (!keptWas[i])
            author.removeSheet(i);
    for (size_t j = 0; j < m; ++j)
        if (!keptNow[j] &&
            !author.insertSheet(j, now[j].second, st.device, sheetOwnerIdentity(now[j].first))) {
            stylist_.reset();
            return false;
        }
    st.authorSheets = std::move(now);
    return true;
}

namespace {

// The request's document sheets given by their numbers take the texts the client sent with them;
// those sent with a number are kept under it. False, with the sheets as they came, for a number
// the client's state does not hold (the client sends the text again).
bool resolveSheetTexts(StyleRequest& q, ClientStyleState& s) {
    if (!q.sheets)
        return true;
    for (const SheetInput& sh : *q.sheets)
        if (!sh.hasCss) {
            auto it = s.sheetTexts.find(sh.identity);
            if (it == s.sheetTexts.end() || it->second.first != sh.textNumber)
                return false;
        }
    bool numbered = false;
    for (SheetInput& sh : *q.sheets) {
        numbered |= sh.textNumber != 0;
        if (!sh.hasCss) {
            sh.css = s.sheetTexts.at(sh.identity).second;
            sh.hasCss = true;
        }
    }
    // Sheets sent without numbers (a full pass's) leave the numbered texts as they are: the client
    // names a number only while its sheet holds that number's text.
    if (!numbered)
        return true;
    std::unordered_map<std::string, std::pair<uint64_t, std::string>> kept;
    for (const SheetInput& sh : *q.sheets) {
        if (sh.scope != -1 || kept.count(sh.identity))
            continue;
        auto it = s.sheetTexts.find(sh.identity);
        const bool held = it != s.sheetTexts.end();
        if (sh.textNumber == 0) {
            continue;
        } else if (held && it->second.first == sh.textNumber && it->second.second == sh.css) {
            kept[sh.identity] = std::move(it->second);
        } else {
            kept[sh.identity] = {sh.textNumber, sh.css};
        }
    }
    s.sheetTexts = std::move(kept);
    return true;
}

} // namespace

bool StyleEngine::restoreStylist(const StyleRequest& q, ClientStyleState& s) {
    if (!stylist_ || s.stylistKey == 0 || s.agentSheets.size() != 1)
        return false;
    if (stylistKey_ == s.stylistKey && stylistGeneration_ == s.stylistGeneration)
        return true;
    DocumentStylist st = emptyStylist(q);
    st.userAgent->addSheet(s.agentSheets[0], st.device);
    for (const auto& [identity, sheet] : s.authorSheets)
        st.author->addSheet(sheet, st.device, sheetOwnerIdentity(identity));
    st.authorSheets = s.authorSheets;
    st.userAgent->finish();
    st.author->finish();
    stylist_ = std::move(st);
    filedAhead_ = ParsedAhead{};
    stylistKey_ = s.stylistKey;
    s.stylistGeneration = ++stylistGeneration_;
    return true;
}

std::vector<css::ScopedCascade> StyleEngine::cascadesFor(const Arena& arena, uint32_t e) const {
    std::vector<css::ScopedCascade> out;
    const ArenaNode& n = arena.nodes[e];
    out.push_back({stylist_->userAgent.get(), kNoElement, css::ScopedCascade::Role::Normal});
    if (n.containingShadowRoot) {
        if (const auto& data = arena.scopedCascadeData[*n.containingShadowRoot])
            out.push_back(
                {data.get(), *arena.nodes[*n.containingShadowRoot].host, css::ScopedCascade::Role::Normal});
    } else {
        out.push_back({stylist_->author.get(), kNoElement, css::ScopedCascade::Role::Normal});
    }
    if (n.shadowRoot)
        if (const auto& data = arena.scopedCascadeData[*n.shadowRoot])
            out.push_back({data.get(), e, css::ScopedCascade::Role::Host});
    if (n.assignedSlot) {
        const ArenaNode& slot = arena.nodes[*n.assignedSlot];
        if (slot.containingShadowRoot)
            if (const auto& data = arena.scopedCascadeData[*slot.containingShadowRoot])
                out.push_back({data.get(), *arena.nodes[*slot.containingShadowRoot].host,
                               css::ScopedCascade::Role::Slotted});
    }
    return out;
}

namespace {

// What ::marker takes from its rules: fonts, colour, the text and bidi properties, content,
// animations and transitions. Anything else is what the marker has without rules.
bool appliesToMarker(std::string_view name) {
    static constexpr std::string_view kPrefixes[] = {"font",          "animation",   "transition",
                                                     "text-emphasis", "white-space", "text-wrap"};
    static constexpr std::string_view kNames[] = {
        "color",        "content",     "direction",      "unicode-bidi", "letter-spacing",
        "word-spacing", "line-height", "text-transform", "text-shadow",  "text-combine-upright"};
    for (std::string_view p : kPrefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    for (std::string_view n : kNames)
        if (name == n)
            return true;
    return false;
}

// An outside marker is an inline block that keeps its spaces; an inside one is inline.
css::StylePtr markerStyle(const css::ComputedStyle& element, const css::ComputedStyle& resolved) {
    static const std::bitset<css::kPropertyCount> applies = [] {
        std::bitset<css::kPropertyCount> bits;
        for (size_t i = 0; i < css::kPropertyCount; ++i)
            bits[i] = appliesToMarker(css::generated::kProperties[i].name);
        return bits;
    }();
    auto marker = std::make_shared<css::ComputedStyle>(resolved);
    const css::ComputedStyle& initial = *css::StyleResolver::initialStyle();
    for (size_t i = 0; i < css::kPropertyCount; ++i) {
        if (!applies[i])
            marker->values[i] =
                css::generated::kProperties[i].inherited ? element.values[i] : initial.values[i];
    }
    const bool inside = element.text(css::PropertyId::ListStylePosition) == "inside";
    auto set = [&](css::PropertyId id, std::string_view text) {
        marker->values[static_cast<size_t>(id)] = css::ValuePool::intern(text);
    };
    set(css::PropertyId::Display, inside ? "inline" : "inline-block");
    if (!inside) {
        set(css::PropertyId::WhiteSpaceCollapse, "preserve");
        set(css::PropertyId::TextWrapMode, "nowrap");
    }
    // An inside bullet sits a pixel into the start edge with an em of space after it.
    const std::string& type = element.text(css::PropertyId::ListStyleType);
    if (inside && marker->text(css::PropertyId::Content) == "normal" &&
        (type == "disc" || type == "circle" || type == "square" || type == "disclosure-open" ||
         type == "disclosure-closed")) {
        const bool rtl = marker->text(css::PropertyId::Direction) == "rtl";
        set(rtl ? css::PropertyId::MarginRight : css::PropertyId::MarginLeft, "-1px");
        set(rtl ? css::PropertyId::MarginLeft : css::PropertyId::MarginRight,
            css::formatNumber(marker->fontSize) + "px");
    }
    return marker;
}

} // namespace

void StyleEngine::styleOne(Arena& arena, uint32_t e, const css::AncestorFilter* filter,
                           css::StyleResolver& resolver, SharingCache* sharing) {
    ArenaNode& n = arena.nodes[e];
    auto parentIndex = arena.traversal_parent_index(e);
    const ComputedStyle* parent = parentIndex ? arena.nodes[*parentIndex].style.get() : nullptr;
    // OPTIMIZATION: style sharing. Siblings-alike (same parent, name, classes, attributes
    // and state, no id, inline style or scope of their own) get the same style when no selector
    // of the stylist looks at siblings, structure or :has().
    std::string sharingKey;
    if (sharing && sharing->enabled && parent && n.id.empty() && !n.styleAttribute &&
        !n.presentationalHints && !n.shadowRoot && !n.assignedSlot && !n.containingShadowRoot &&
        n.customStates().empty() && !n.assignedNodes() && arena.rootElement() != e) {
        sharingKey.reserve(128);
        // The parent element, not only its style: elements elsewhere share styles too, and their
        // children may match differently (an ancestor's id).
        const uint32_t parentElement = *parentIndex;
        sharingKey.append(reinterpret_cast<const char*>(&parentElement), sizeof parentElement);
        sharingKey.append(reinterpret_cast<const char*>(&parent), sizeof parent);
        sharingKey += n.localName;
        sharingKey += '\x01';
        sharingKey += n.ns;
        sharingKey += '\x01';
        sharingKey += std::to_string(n.elementState);
        for (const auto& c : n.classes)
            sharingKey += '\x02' + c;
        for (const auto& [k, v] : n.attributes)
            sharingKey += '\x03' + k + '\x04' + v;
        // A container's box is what its children's queries and units read.
        if (const auto& box = n.containerBox())
            sharingKey.append(reinterpret_cast<const char*>(box->data()), sizeof(double) * 2);
        auto it = sharing->entries.find(sharingKey);
        if (it != sharing->entries.end()) {
            n.style = it->second.first;
            n.pseudoStyles = it->second.second;
            arena.notePseudoStyles(e);
            return;
        }
    }
    // The layout parent skips display: contents ancestors.
    const ComputedStyle* layoutParent = parent;
    for (auto p = parentIndex;
         p && arena.nodes[*p].style && arena.nodes[*p].style->text(css::PropertyId::Display) == "contents";
         p = arena.traversal_parent_index(*p)) {
        auto up = arena.traversal_parent_index(*p);
        layoutParent = up && arena.nodes[*up].style ? arena.nodes[*up].style.get() : nullptr;
    }
    uint32_t root = arena.rootElement();
    const ComputedStyle* rootStyle =
        root != kNoElement && root != e ? arena.nodes[root].style.get() : nullptr;
    auto cascades = cascadesFor(arena, e);
    css::ElementInputs inputs{n.styleAttribute.get(), n.presentationalHints.get()};
    n.style = resolver.resolve(e, cascades, inputs, parent, rootStyle, filter, css::PseudoElement::None,
                               layoutParent);
    bool animates = false;
    if (animations_ && n.identity <= kMaxNodeId) {
        const ComputedStyle* before = beforeStyle_;
        if (!before && previousArena_) {
            auto it = previousArena_->indexOf(n.identity);
            if (it)
                before = previousArena_->nodes[*it].style.get();
        }
        animates = n.style->text(css::PropertyId::AnimationName) != "none" ||
                   n.style->text(css::PropertyId::TransitionDuration) != "0s" ||
                   animations_->hasAnimations(n.identity);
        if (animates)
            n.style = animations_->apply(n.identity, n.style, before, nowSeconds_, stylist_->author.get(),
                                         stylist_->device, rootStyle, parent);
    }
    if (animates)
        sharingKey.clear();
    uint32_t mask = 0;
    for (auto& c : cascades)
        mask |= c.data->pseudoMask;
    const std::pair<css::PseudoElement, int> pseudos[] = {{css::PseudoElement::After, 0},
                                                          {css::PseudoElement::Before, 1},
                                                          {css::PseudoElement::Placeholder, 2},
                                                          {css::PseudoElement::FirstLetter, 3},
                                                          {css::PseudoElement::FirstLine, 5}};
    // Only text fields and textareas draw a placeholder.
    const bool textControl = arena.isHtml(e) && (n.localName == "input" || n.localName == "textarea");
    for (auto& [pe, slot] : pseudos) {
        n.pseudoStyles.set(static_cast<size_t>(slot),
                           (mask & (1u << static_cast<unsigned>(pe))) && !n.style->displayNone() &&
                                   (pe != css::PseudoElement::Placeholder || textControl)
                               ? resolver.resolve(e, cascades, inputs, n.style.get(), rootStyle, filter, pe)
                               : nullptr);
    }
    // List items have a marker; its style reaches getComputedStyle (layout draws no markers yet).
    // OPTIMIZATION: without a ::marker rule of the page's own, the script derives it from the
    // list item, and no row goes on the wire.
    n.pseudoStyles.set(4, nullptr);
    uint32_t pageMask = 0;
    for (size_t k = 1; k < cascades.size(); ++k)
        pageMask |= cascades[k].data->pseudoMask;
    if ((pageMask & (1u << static_cast<unsigned>(css::PseudoElement::Marker))) &&
        n.style->text(css::PropertyId::Display).find("list-item") != std::string::npos) {
        if (auto marker = resolver.resolve(e, cascades, inputs, n.style.get(), rootStyle, filter,
                                           css::PseudoElement::Marker))
            n.pseudoStyles.set(4, markerStyle(*n.style, *marker));
    }
    arena.notePseudoStyles(e);
    if (!sharingKey.empty())
        sharing->entries.emplace(std::move(sharingKey), std::make_pair(n.style, n.pseudoStyles));
}

StyleEngine::SharingCache StyleEngine::newSharingCache() const {
    SharingCache sharing;
    bool sharable = true;
    for (const CascadeData* data : {stylist_->userAgent.get(), stylist_->author.get()}) {
        sharable &= !data->usesHas;
        for (const auto& d : data->dependencies)
            sharable &= !d->structural && d->siblingClasses.empty() && d->siblingIds.empty() &&
                        d->siblingAttributes.empty() && !d->stateSibling;
    }
    sharing.enabled = sharable && css::StyleResolver::sharingEnabled();
    return sharing;
}

namespace {

// The filter holding e's flat-tree ancestors.
void fillFilter(const Arena& arena, uint32_t e, css::AncestorFilter& filter) {
    filter.clear();
    std::vector<uint32_t> chain;
    for (auto p = arena.traversal_parent_index(e); p; p = arena.traversal_parent_index(*p))
        chain.push_back(*p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        filter.push(arena, *it);
}

// Descendants of display: none have no styles.
void unstyleDescendants(Arena& arena, uint32_t e, std::set<uint32_t>* restyled) {
    std::vector<uint32_t> clear{e};
    while (!clear.empty()) {
        uint32_t c = clear.back();
        clear.pop_back();
        std::vector<uint32_t> kids;
        arena.traversalChildren(c, kids);
        for (uint32_t k : kids) {
            if (arena.nodes[k].style && restyled)
                restyled->insert(k);
            arena.nodes[k].style = nullptr;
            arena.nodes[k].pseudoStyles = {};
            arena.notePseudoStyles(k);
            clear.push_back(k);
        }
    }
}

} // namespace

void StyleEngine::styleSubtree(Arena& arena, uint32_t start, css::AncestorFilter& filter,
                               css::StyleResolver& resolver, SharingCache& sharing,
                               std::set<uint32_t>* restyled) {
    struct Frame {
        uint32_t index;
        bool exit;
    };
    std::vector<Frame> stack{{start, false}};
    std::vector<uint32_t> children;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.exit) {
            filter.pop();
            continue;
        }
        ArenaNode& n = arena.nodes[f.index];
        if (n.kind != ArenaNode::Kind::Element || !n.inFlatTree)
            continue;
        styleOne(arena, f.index, &filter, resolver, &sharing);
        if (restyled)
            restyled->insert(f.index);
        if (n.style->displayNone()) {
            unstyleDescendants(arena, f.index, restyled);
            continue;
        }
        children.clear();
        arena.traversalChildren(f.index, children);
        filter.push(arena, f.index);
        stack.push_back({f.index, true});
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, false});
    }
}

// Style the flat-tree subtrees at the given starts (arena order), depth first with an explicit
// stack and the ancestor filter; display: none subtrees stay unstyled.
void StyleEngine::styleElements(Arena& arena, const std::vector<uint32_t>& starts,
                                std::set<uint32_t>* restyled) {
    css::StyleResolver resolver(arena, stylist_->device);
    css::AncestorFilter filter;
    SharingCache sharing = newSharingCache();
    for (uint32_t start : starts) {
        fillFilter(arena, start, filter);
        styleSubtree(arena, start, filter, resolver, sharing, restyled);
    }
}

namespace {

// A document takes a thread per this many elements, up to kMaxStyleThreads and the processors the
// process may run on (each thread starts with cold caches).
constexpr size_t kElementsPerStyleThread = 1024;
constexpr size_t kMaxStyleThreads = 8;
// A request of this many nodes has its input generation built on a thread of its own.
constexpr size_t kGenerationAheadNodes = 4096;
// The first levels are styled on the calling thread until this many subtrees wait below them
// (or this many levels are done), which the threads then take in runs of consecutive siblings.
constexpr size_t kSubtreesToShare = 64;
constexpr int kSharedLevels = 8;
constexpr size_t kSubtreeRun = 16;

} // namespace

// The threads share the arena (each writes only the styles of the subtrees it takes, whose
// ancestors are styled before it starts) and the stylist's rule index, which no resolution
// writes; each has its own resolver, with its own memos of the declarations' computed values,
// and its own ancestor filter and sharing cache. Results are the single thread's: sharing and
// memos only ever hand out equal styles.
void StyleEngine::styleDocument(Arena& arena) {
    const uint32_t root = arena.rootElement();
    size_t elements = 0;
    for (const ArenaNode& n : arena.nodes)
        elements += n.kind == ArenaNode::Kind::Element && n.inFlatTree;
    size_t threads = std::min(
        {static_cast<size_t>(os::usableProcessors()), kMaxStyleThreads, elements / kElementsPerStyleThread});
    if (styleThreadsForTesting)
        threads = styleThreadsForTesting;
    lastStyleThreads = 1;
    if (root == kNoElement || threads < 2)
        return styleElements(arena, {root}, nullptr);
    // Every node's pseudo-element mark has its slot before any thread writes one.
    if (arena.hasPseudo.size() < arena.nodes.size())
        arena.hasPseudo.resize(arena.nodes.size(), 0);
    css::StyleResolver resolver(arena, stylist_->device);
    css::AncestorFilter filter;
    SharingCache sharing = newSharingCache();
    std::vector<uint32_t> level{root}, next, children;
    for (int depth = 0; !level.empty() && level.size() < kSubtreesToShare && depth < kSharedLevels; ++depth) {
        next.clear();
        for (uint32_t e : level) {
            ArenaNode& n = arena.nodes[e];
            if (n.kind != ArenaNode::Kind::Element || !n.inFlatTree)
                continue;
            fillFilter(arena, e, filter);
            styleOne(arena, e, &filter, resolver, &sharing);
            if (n.style->displayNone()) {
                unstyleDescendants(arena, e, nullptr);
                continue;
            }
            children.clear();
            arena.traversalChildren(e, children);
            next.insert(next.end(), children.begin(), children.end());
        }
        level.swap(next);
    }
    if (level.empty())
        return;
    std::atomic<size_t> nextRun{0};
    auto work = [&](css::StyleResolver& r, SharingCache& shared) {
        // The filter holds the ancestors of `filled`'s children (none yet); siblings keep it.
        css::AncestorFilter f;
        std::optional<uint32_t> filled;
        for (size_t from;
             (from = nextRun.fetch_add(kSubtreeRun, std::memory_order_relaxed)) < level.size();) {
            for (size_t i = from; i < std::min(level.size(), from + kSubtreeRun); ++i) {
                if (const auto parent = arena.traversal_parent_index(level[i]); parent != filled) {
                    fillFilter(arena, level[i], f);
                    filled = parent;
                }
                styleSubtree(arena, level[i], f, r, shared, nullptr);
            }
        }
    };
    std::vector<std::future<void>> workers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            workers.push_back(std::async(std::launch::async, [&] {
                css::StyleResolver own(arena, stylist_->device);
                own.keepOwnMemos();
                SharingCache ownSharing = newSharingCache();
                work(own, ownSharing);
            }));
        } catch (const std::system_error&) {
            break; // no thread to be had: the runs left are styled here
        }
    }
    lastStyleThreads = workers.size() + 1;
    work(resolver, sharing);
    for (auto& w : workers)
        w.get();
}

namespace {

void writeHeader(std::string& out, uint64_t client, uint64_t token, bool reset, RequestMode mode,
                 bool treeSparse, const char* gate, bool live) {
    out += "{\"client\":" + std::to_string(client) + ",\"token\":" + std::to_string(token) +
           ",\"reset\":" + (reset ? "true" : "false");
    if (mode == RequestMode::Full) {
        if (treeSparse)
            out += ",\"sparse\":true,\"treeSparse\":true";
        if (!gate)
            out += ",\"deltas\":true";
        else
            out += std::string(",\"deltas\":false,\"deltaGate\":\"") + gate + "\"";
    } else if (mode == RequestMode::TimeOnly) {
        out += ",\"sparse\":true";
    } else {
        out += ",\"sparse\":true,\"delta\":true";
    }
    out += live ? ",\"live\":true,\"rows\":[" : ",\"live\":false,\"rows\":[";
}

// One element's pseudo-element entries: [ordinal, name, row (, float)]; whether it has any.
bool writeElementPseudos(std::string& out, bool& first, const ArenaNode& n, UrlTable& urls) {
    static const std::pair<int, const char*> kOrder[] = {{1, "before"},       {0, "after"},
                                                         {3, "first-letter"}, {2, "placeholder"},
                                                         {4, "marker"},       {5, "first-line"}};
    if (n.kind != ArenaNode::Kind::Element || !n.style || !n.elementOrdinal)
        return false;
    bool any = false;
    for (auto& [slot, name] : kOrder) {
        const auto& ps = n.pseudoStyles[static_cast<size_t>(slot)];
        if (!ps)
            continue;
        if (!first)
            out += ',';
        first = false;
        any = true;
        out += "[" + std::to_string(*n.elementOrdinal) + ",\"" + name + "\",";
        write_style_row(out, ps.get(), &urls);
        if (slot == 3) {
            out += ',';
            appendJsonString(out, ps->text(css::PropertyId::Float));
        }
        out += ']';
    }
    return any;
}

// Every element's pseudo-element entries: the client replaces all it holds.
void writePseudos(std::string& out, Arena& arena, UrlTable& urls) {
    out += "],\"pseudos\":[";
    bool first = true;
    arena.pseudoSent.assign(arena.nodes.size(), 0);
    for (size_t i = 0; i < arena.hasPseudo.size(); ++i)
        if (arena.hasPseudo[i])
            arena.pseudoSent[i] = writeElementPseudos(out, first, arena.nodes[i], urls);
}

// Only the restyled elements' entries, and the ordinals of those whose entries went: the client
// keeps every other element's, which no pass but a restyle of that element changes.
void writeRestyledPseudos(std::string& out, Arena& arena, UrlTable& urls,
                          const std::set<uint32_t>& restyled) {
    out += "],\"pseudos\":[";
    if (arena.pseudoSent.size() < arena.nodes.size())
        arena.pseudoSent.resize(arena.nodes.size(), 0);
    bool first = true;
    std::string gone;
    for (uint32_t e : restyled) {
        const bool had = arena.pseudoSent[e] != 0;
        const bool has = e < arena.hasPseudo.size() && arena.hasPseudo[e] &&
                         writeElementPseudos(out, first, arena.nodes[e], urls);
        arena.pseudoSent[e] = has;
        if (had && !has && arena.nodes[e].elementOrdinal)
            gone += (gone.empty() ? "" : ",") + std::to_string(*arena.nodes[e].elementOrdinal);
    }
    out += "],\"pseudosGone\":[" + gone;
}

void writeUrls(std::string& out, UrlTable& urls) {
    out += "],\"urls\":[";
    for (size_t i = 0; i < urls.fresh.size(); ++i) {
        if (i)
            out += ',';
        out += "[" + std::to_string(urls.fresh[i]) + ",";
        appendJsonString(out, urls.urls[urls.fresh[i]]);
        out += ']';
    }
    urls.fresh.clear();
    out += "]}";
}

// Emit one row entry; returns whether anything was written.
// Entries whose bytes are in the payload being written point at it once it is complete; until
// then they are unknown (a failed pass leaves them so, and they never compare equal).
void emit_row(std::string& out, bool& first, bool indexed, uint32_t ordinal, uint64_t styleId,
              const std::string* rowBytes, const StylePtr& computed, RowMemo* memos, RowMemoEntry* memo,
              bool memoExisted, std::vector<RowMemoEntry*>& pending) {
    if (memo && memoExisted && (!rowBytes || (memo->known && memos->bytes(*memo) == *rowBytes))) {
        memo->style = computed;
        if (indexed)
            return;
        if (!first)
            out += ',';
        first = false;
        out += "null";
        return;
    }
    if (memo) {
        memos->forget(*memo);
        memo->known = !rowBytes || rowBytes->empty();
        memo->style = computed;
    }
    if (!first)
        out += ',';
    first = false;
    if (indexed)
        out += "[" + std::to_string(ordinal) + "," + std::to_string(styleId) + ",";
    if (memo && rowBytes && !rowBytes->empty() && RowMemo::fits(out.size(), rowBytes->size())) {
        memo->offset = static_cast<uint32_t>(out.size());
        memo->length = static_cast<uint32_t>(rowBytes->size());
        pending.push_back(memo);
    }
    if (rowBytes)
        out += *rowBytes;
    if (indexed)
        out += "]";
}

// The rows already written into a response, by their bytes, so that a repeated row is sent as
// the index of its first entry (most rows of a page repeat a few).
struct RowReferences {
    bool enabled = false;
    size_t entries = 0; // entries of the response's rows so far
    struct Written {
        size_t offset, length, entry;
    };
    std::unordered_multimap<size_t, Written> byHash;
    // The full row each style already written here serialized to (its own or an earlier equal one).
    std::unordered_map<const css::ComputedStyle*, Written> byStyle;
};

// emit_row for a row serialized here: written straight into the payload, and taken back out when
// it equals the retained one or, with references, an earlier row of this response.
void emit_written_row(std::string& out, bool& first, bool indexed, uint32_t ordinal, uint64_t styleId,
                      const StylePtr& computed, UrlTable& urls, CustomObjectMemo& customMemo, RowMemo* memos,
                      RowMemoEntry* memo, bool memoExisted, std::vector<RowMemoEntry*>& pending,
                      RowReferences* references = nullptr) {
    // OPTIMIZATION: a style this response already wrote serializes to that row's bytes again: the
    // outcome is decided on those bytes without writing them (most elements of a restyle share a few).
    if (references && references->enabled && computed) {
        auto known = references->byStyle.find(computed.get());
        if (known != references->byStyle.end()) {
            const RowReferences::Written written = known->second;
            if (memo && memoExisted && memo->known &&
                memos->bytes(*memo) == std::string_view(out).substr(written.offset, written.length)) {
                memo->style = computed;
                if (indexed)
                    return;
                if (!first)
                    out += ',';
                first = false;
                out += "null";
                ++references->entries;
                return;
            }
            if (!first)
                out += ',';
            first = false;
            if (indexed)
                out += "[" + std::to_string(ordinal) + "," + std::to_string(styleId) + ",";
            out += std::to_string(written.entry);
            ++references->entries;
            if (indexed)
                out += ']';
            if (!memo)
                return;
            memos->forget(*memo);
            memo->known = false;
            memo->style = computed;
            if (!RowMemo::fits(written.offset, written.length))
                return;
            memo->offset = static_cast<uint32_t>(written.offset);
            memo->length = static_cast<uint32_t>(written.length);
            pending.push_back(memo);
            return;
        }
    }
    size_t mark = out.size();
    bool wasFirst = first;
    if (!first)
        out += ',';
    first = false;
    if (indexed)
        out += "[" + std::to_string(ordinal) + "," + std::to_string(styleId) + ",";
    size_t start = out.size();
    write_style_row(out, computed.get(), &urls, &customMemo);
    size_t length = out.size() - start;
    if (memo && memoExisted && memo->known &&
        memos->bytes(*memo) == std::string_view(out).substr(start, length)) {
        memo->style = computed;
        out.resize(mark);
        first = wasFirst;
        if (indexed)
            return;
        if (!first)
            out += ',';
        first = false;
        out += "null";
        if (references)
            ++references->entries;
        return;
    }
    size_t offset = start;
    if (references && references->enabled) {
        const std::string_view bytes = std::string_view(out).substr(start, length);
        const size_t hash = std::hash<std::string_view>{}(bytes);
        const RowReferences::Written* earlier = nullptr;
        auto [from, to] = references->byHash.equal_range(hash);
        for (auto at = from; at != to && !earlier; ++at)
            if (std::string_view(out).substr(at->second.offset, at->second.length) == bytes)
                earlier = &at->second;
        if (earlier) {
            out.resize(start);
            out += std::to_string(earlier->entry);
            offset = earlier->offset;
            if (computed)
                references->byStyle.emplace(computed.get(), *earlier);
        } else {
            references->byHash.emplace(hash, RowReferences::Written{start, length, references->entries});
            if (computed)
                references->byStyle.emplace(computed.get(),
                                            RowReferences::Written{start, length, references->entries});
        }
    }
    if (references)
        ++references->entries;
    if (indexed)
        out += ']';
    if (!memo)
        return;
    memos->forget(*memo);
    memo->known = false;
    memo->style = computed;
    if (!RowMemo::fits(offset, length))
        return;
    memo->offset = static_cast<uint32_t>(offset);
    memo->length = static_cast<uint32_t>(length);
    pending.push_back(memo);
}

} // namespace

namespace {

constexpr size_t kMaxFaces = 128;

std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

void jsonNumber(std::string& out, double v) {
    out += css::formatNumber(v);
}

std::optional<double> weightNumber(const css::ComponentValue& cv) {
    if (cv.isToken(css::TokenType::Number))
        return cv.token.number;
    if (cv.isToken(css::TokenType::Ident) && cv.token.isIdent("normal"))
        return 400.0;
    if (cv.isToken(css::TokenType::Ident) && cv.token.isIdent("bold"))
        return 700.0;
    return std::nullopt;
}

std::vector<std::pair<uint32_t, uint32_t>> unicodeRanges(std::string_view text) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\n' || text[i] == '\t'))
            ++i;
        if (i + 1 >= text.size() || (text[i] != 'u' && text[i] != 'U') || text[i + 1] != '+')
            return {};
        i += 2;
        auto hexRun = [&](std::string& digits) {
            while (i < text.size() &&
                   (std::isxdigit(static_cast<unsigned char>(text[i])) || text[i] == '?') &&
                   digits.size() < 6)
                digits += text[i++];
        };
        std::string a, b;
        hexRun(a);
        if (a.empty())
            return {};
        uint32_t start, end;
        if (a.find('?') != std::string::npos) {
            std::string lo = a, hi = a;
            for (char& c : lo)
                if (c == '?')
                    c = '0';
            for (char& c : hi)
                if (c == '?')
                    c = 'F';
            start = static_cast<uint32_t>(std::stoul(lo, nullptr, 16));
            end = static_cast<uint32_t>(std::stoul(hi, nullptr, 16));
        } else {
            start = end = static_cast<uint32_t>(std::stoul(a, nullptr, 16));
            if (i < text.size() && text[i] == '-') {
                ++i;
                hexRun(b);
                if (b.empty() || b.find('?') != std::string::npos)
                    return {};
                end = static_cast<uint32_t>(std::stoul(b, nullptr, 16));
            }
        }
        if (start > 0x10FFFF || end < start)
            return {};
        out.emplace_back(start, std::min<uint32_t>(end, 0x10FFFF));
    }
    return out;
}

// The descriptor JSON of one @font-face rule (without its id and scope), or nothing when it has
// no family or no sources.
std::optional<std::string> faceDescriptor(const css::CssRule& rule, const std::string& baseUrl) {
    const css::Declaration* family = nullptr;
    const css::Declaration* src = nullptr;
    const css::Declaration *weight = nullptr, *stretch = nullptr, *style = nullptr, *range = nullptr,
                           *display = nullptr;
    for (const auto& d : rule.descriptors) {
        if (d.name == "font-family")
            family = &d;
        else if (d.name == "src")
            src = &d;
        else if (d.name == "font-weight")
            weight = &d;
        else if (d.name == "font-stretch")
            stretch = &d;
        else if (d.name == "font-style")
            style = &d;
        else if (d.name == "unicode-range")
            range = &d;
        else if (d.name == "font-display")
            display = &d;
    }
    if (!family || !src)
        return std::nullopt;
    std::string familyName;
    {
        auto v = css::trimWhitespace(family->value);
        if (v.size() == 1 && v[0].isToken(css::TokenType::String))
            familyName = v[0].token.value;
        else
            for (const auto& cv : v) {
                if (cv.isWhitespace())
                    continue;
                if (!cv.isToken(css::TokenType::Ident))
                    return std::nullopt;
                if (!familyName.empty())
                    familyName += ' ';
                familyName += cv.token.value;
            }
        if (familyName.empty())
            return std::nullopt;
    }
    std::string sources = "[";
    bool anySource = false;
    for (const css::ComponentValues& part : css::splitByComma(src->value)) {
        std::optional<std::string> url, local, format;
        bool formatNull = true;
        uint64_t tech = 0;
        for (const auto& cv : part) {
            if (cv.isWhitespace())
                continue;
            if (cv.isToken(css::TokenType::Url) || cv.isFunction("url")) {
                std::string raw = cv.isToken(css::TokenType::Url) ? cv.token.value : "";
                if (cv.kind == css::ComponentValue::Kind::Function) {
                    auto inner = css::trimWhitespace(cv.children);
                    if (inner.size() == 1 && inner[0].isToken(css::TokenType::String))
                        raw = inner[0].token.value;
                }
                std::string resolved = css::resolveUrl(raw, baseUrl);
                url = !raw.empty() && resolved.find(':') != std::string::npos ? resolved
                                                                              : std::string("about:invalid");
            } else if (cv.isFunction("local")) {
                auto inner = css::trimWhitespace(cv.children);
                std::string name;
                if (inner.size() == 1 && inner[0].isToken(css::TokenType::String))
                    name = inner[0].token.value;
                else
                    for (const auto& c : inner)
                        if (c.isToken(css::TokenType::Ident))
                            name += (name.empty() ? "" : " ") + c.token.value;
                local = name;
            } else if (cv.isFunction("format")) {
                auto inner = css::trimWhitespace(cv.children);
                formatNull = false;
                if (!inner.empty() && inner[0].isToken(css::TokenType::String))
                    format = inner[0].token.value;
                else if (!inner.empty() && inner[0].isToken(css::TokenType::Ident)) {
                    std::string k = css::asciiLowercase(inner[0].token.value);
                    static const char* const kKnown[] = {
                        "collection", "embedded-opentype", "opentype", "svg", "truetype", "woff", "woff2"};
                    format = "";
                    for (const char* n : kKnown)
                        if (k == n)
                            format = k;
                } else {
                    format = "";
                }
            } else if (cv.isFunction("tech")) {
                static const char* const kTech[] = {"features-opentype", "features-aat", "features-graphite",
                                                    "color-colrv0",      "color-colrv1", "color-svg",
                                                    "color-sbix",        "color-cbdt",   "variations",
                                                    "palettes",          "incremental"};
                for (const auto& c : cv.children)
                    if (c.isToken(css::TokenType::Ident))
                        for (size_t k = 0; k < std::size(kTech); ++k)
                            if (c.token.isIdent(kTech[k]))
                                tech |= uint64_t(1) << k;
            }
        }
        if (!url && !local)
            continue;
        if (anySource)
            sources += ',';
        anySource = true;
        sources += "{\"url\":";
        if (url)
            appendJsonString(sources, *url);
        else
            sources += "null";
        sources += ",\"local\":";
        if (local)
            appendJsonString(sources, *local);
        else
            sources += "null";
        sources += ",\"format\":";
        if (!formatNull && format)
            appendJsonString(sources, *format);
        else
            sources += "null";
        sources += ",\"tech\":" + std::to_string(tech) + "}";
    }
    sources += "]";
    if (!anySource)
        return std::nullopt;
    double w0 = 400, w1 = 400, s0 = 100, s1 = 100, o0 = 0, o1 = 0;
    int styleKind = 0;
    if (weight) {
        std::vector<double> ws;
        for (const auto& cv : weight->value)
            if (auto n = weightNumber(cv))
                ws.push_back(*n);
        if (!ws.empty())
            w0 = ws[0], w1 = ws.size() > 1 ? ws[1] : ws[0];
    }
    if (stretch) {
        std::vector<double> ss;
        for (const auto& cv : stretch->value)
            if (cv.isToken(css::TokenType::Percentage))
                ss.push_back(cv.token.number);
            else if (cv.isToken(css::TokenType::Ident)) {
                auto t = css::computeValue(css::PropertyId::FontStretch, css::ComponentValues{cv},
                                           css::ComputeContext{});
                if (t)
                    ss.push_back(std::strtod(t->c_str(), nullptr));
            }
        if (!ss.empty())
            s0 = ss[0], s1 = ss.size() > 1 ? ss[1] : ss[0];
    }
    if (style) {
        std::vector<double> angles;
        for (const auto& cv : style->value) {
            if (cv.isToken(css::TokenType::Ident) && cv.token.isIdent("italic"))
                styleKind = 1;
            if (cv.isToken(css::TokenType::Ident) && cv.token.isIdent("oblique"))
                styleKind = 2;
            if (cv.isToken(css::TokenType::Dimension) && css::equalsIgnoringAsciiCase(cv.token.value, "deg"))
                angles.push_back(cv.token.number);
        }
        if (styleKind == 2) {
            o0 = o1 = 14;
            if (!angles.empty())
                o0 = angles[0], o1 = angles.size() > 1 ? angles[1] : angles[0];
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges{{0, 0x10FFFF}};
    if (range) {
        auto parsed = unicodeRanges(range->rawValue);
        if (!parsed.empty())
            ranges = parsed;
    }
    std::string displayWord = "auto";
    if (display) {
        auto v = css::trimWhitespace(display->value);
        if (v.size() == 1 && v[0].isToken(css::TokenType::Ident)) {
            std::string k = css::asciiLowercase(v[0].token.value);
            if (k == "block" || k == "swap" || k == "fallback" || k == "optional" || k == "auto")
                displayWord = k;
        }
    }
    std::string out;
    out += ",\"baseUrl\":";
    appendJsonString(out, baseUrl);
    out += ",\"family\":";
    appendJsonString(out, familyName);
    out += ",\"sources\":" + sources + ",\"weight\":[";
    jsonNumber(out, w0);
    out += ',';
    jsonNumber(out, w1);
    out += "],\"stretch\":[";
    jsonNumber(out, s0);
    out += ',';
    jsonNumber(out, s1);
    out += "],\"style\":" + std::to_string(styleKind) + ",\"oblique\":[";
    jsonNumber(out, o0);
    out += ',';
    jsonNumber(out, o1);
    out += "],\"unicode\":[";
    for (size_t i = 0; i < ranges.size(); ++i)
        out +=
            (i ? ",[" : "[") + std::to_string(ranges[i].first) + "," + std::to_string(ranges[i].second) + "]";
    out += "],\"display\":\"" + displayWord + "\"}";
    return out;
}

// A deterministic text of a rule's descriptors (the content key's input).
std::string descriptorText(const css::CssRule& rule) {
    std::string out;
    for (const auto& d : rule.descriptors)
        out += d.name + ":" + css::serializeComponentValues(d.value) + (d.important ? "!" : "") + ";";
    return out;
}

void collectIds(const std::vector<css::CssRule>& rules, const SheetInput& sheet,
                std::unordered_map<uint64_t, uint64_t>& counts,
                std::unordered_map<const css::CssRule*, std::pair<std::string, std::string>>& ruleMap) {
    std::vector<const std::vector<css::CssRule>*> stack{&rules};
    // Depth first, in order: a small explicit stack of (list, position).
    std::vector<std::pair<const std::vector<css::CssRule>*, size_t>> frames{{&rules, 0}};
    while (!frames.empty()) {
        auto& [list, pos] = frames.back();
        if (pos >= list->size()) {
            frames.pop_back();
            continue;
        }
        const css::CssRule& rule = (*list)[pos++];
        if (rule.type == css::CssRule::Type::FontFace) {
            StyleHasher h;
            h.writeText(descriptorText(rule));
            h.writeText(sheet.baseUrl);
            uint64_t key = h.finish();
            uint64_t n = counts[key]++;
            ruleMap[&rule] = {sheet.identity + ":" + hex16(key) + ":" + std::to_string(n), sheet.baseUrl};
        } else if (!rule.children.empty()) {
            frames.emplace_back(&rule.children, 0);
        }
    }
}

} // namespace

void StyleEngine::collect_font_faces(const StyleRequest& q, ClientStyleState& s,
                                     const std::map<int64_t, std::shared_ptr<const CascadeData>>& scopes) {
    static const std::vector<SheetInput> kNone;
    const auto& sheets = q.sheets ? *q.sheets : kNone;
    std::unordered_map<const css::CssRule*, std::pair<std::string, std::string>> ruleMap;
    std::set<int64_t> scopeValues;
    for (const SheetInput& sheet : sheets) {
        if (sheet.scope == -2)
            continue;
        std::unordered_map<uint64_t, uint64_t> counts;
        collectIds(parsed_sheet(sheet, css::Origin::Author)->rules, sheet, counts, ruleMap);
        scopeValues.insert(sheet.scope);
    }
    std::vector<std::pair<std::string, std::string>> faces;
    for (int64_t scope : scopeValues) {
        const CascadeData* data = nullptr;
        if (scope == -1)
            data = stylist_->author.get();
        else if (auto it = scopes.find(scope); it != scopes.end())
            data = it->second.get();
        if (!data)
            continue;
        int64_t scopeValue = scope;
        if (scope >= 0 && q.nodes && static_cast<size_t>(scope) < q.nodes->size())
            scopeValue = static_cast<int64_t>((*q.nodes)[scope].nodeId);
        for (const css::FontFaceEntry& entry : data->fontFaces) {
            auto it = ruleMap.find(entry.rule);
            if (it == ruleMap.end())
                continue;
            auto descriptor = faceDescriptor(*entry.rule, it->second.second);
            if (!descriptor)
                continue;
            std::string json = "{\"id\":";
            appendJsonString(json, it->second.first);
            json += ",\"scope\":" + std::to_string(scopeValue) + *descriptor;
            faces.emplace_back(it->second.first, std::move(json));
        }
    }
    uint64_t rejected = 0;
    if (faces.size() > kMaxFaces) {
        rejected = faces.size() - kMaxFaces;
        std::set<std::string> current, kept;
        for (auto& f : s.fontFaces)
            current.insert(f.first);
        for (auto& f : faces)
            if (current.count(f.first))
                kept.insert(f.first);
        size_t budget = kMaxFaces - std::min(kMaxFaces, kept.size());
        std::vector<std::pair<std::string, std::string>> reduced;
        for (auto& f : faces) {
            if (kept.count(f.first))
                reduced.push_back(std::move(f));
            else if (budget > 0)
                --budget, reduced.push_back(std::move(f));
        }
        faces = std::move(reduced);
    }
    if (faces == s.fontFaces && rejected == s.rejectedFaces)
        return;
    s.faceRevision = nextNonZero(s.faceRevision);
    s.fontFaces = std::move(faces);
    s.rejectedFaces = rejected;
}

namespace {

// The reply's font faces member, after a comma.
void appendFontFaces(std::string& out, const ClientStyleState& s) {
    out += ",\"fontFaces\":{\"revision\":" + std::to_string(s.faceRevision) +
           ",\"rejected\":" + std::to_string(s.rejectedFaces) + ",\"faces\":[";
    for (size_t i = 0; i < s.fontFaces.size(); ++i)
        out += (i ? "," : "") + s.fontFaces[i].second;
    out += "]}";
}

// Whether every face held is a document sheet's: a delta's sheets are the document's, and a face
// of a shadow tree's sheet would be lost from the faces made again from them.
bool documentFacesOnly(const std::vector<std::pair<std::string, std::string>>& faces) {
    for (const auto& face : faces)
        if (face.second.find(",\"scope\":-1,") == std::string::npos)
            return false;
    return true;
}

// Stylist key: the device key, then every document-level sheet.
uint64_t stylistKeyOf(const StyleRequest& q) {
    StyleHasher keyHash;
    keyHash.writeU64(q.device_key());
    if (q.sheets)
        for (const SheetInput& sh : *q.sheets) {
            if (sh.scope >= 0)
                continue;
            keyHash.write(&sh.scope, 8);
            keyHash.writeText(sh.css);
            keyHash.writeText(sh.identity);
            keyHash.writeText(sh.baseUrl);
        }
    return keyHash.finish();
}

// The elements the style rules of some sheets can be the subject of, by their subjects' keys (an
// element outside them matches none of the rules). Keys are ASCII-lowered and compared so: a
// candidate too many restyles to its old values.
struct SheetReach {
    bool everything = false;
    std::unordered_set<std::string> ids, classes, tags, attributes;
    // Subjects under an element with one of these (an ancestor's compound, through descendant and
    // child combinators): its subtree.
    std::unordered_set<std::string> subtreeIds, subtreeClasses;
    // Keyframes put in or taken out: the elements whose animation names hold one of them.
    std::unordered_set<std::string> animationNames;
    // A font face put in or taken out: no computed value reads it; the faces go with the reply.
    bool faces = false;

    static std::string lowered(std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // False where a rule reaches past what is followed here (imports, scopes, nesting, shadow-tree
    // selectors). A layer's rules reach their subjects (the order of the layers is checked apart);
    // a registered property, every element.
    bool note(const std::vector<css::CssRule>& rules) {
        for (const css::CssRule& rule : rules) {
            switch (rule.type) {
            case css::CssRule::Type::Media:
            case css::CssRule::Type::Supports:
            case css::CssRule::Type::Container:
            case css::CssRule::Type::Layer:
                if (!note(rule.children))
                    return false;
                break;
            case css::CssRule::Type::LayerStatement:
                break;
            case css::CssRule::Type::Keyframes:
                animationNames.insert(rule.name);
                break;
            case css::CssRule::Type::Property:
                everything = true;
                break;
            case css::CssRule::Type::FontFace:
                faces = true;
                break;
            case css::CssRule::Type::Style:
                if (!rule.selectors || !rule.children.empty())
                    return false;
                for (const css::ComplexSelector& selector : *rule.selectors)
                    if (!noteSubject(selector))
                        return false;
                break;
            default:
                return false;
            }
        }
        return true;
    }
    // The rules inside layer blocks, as note() takes them.
    bool noteLayered(const std::vector<css::CssRule>& rules) {
        for (const css::CssRule& rule : rules) {
            if (rule.type == css::CssRule::Type::Layer) {
                if (!note(rule.children))
                    return false;
            } else if (rule.type == css::CssRule::Type::Media || rule.type == css::CssRule::Type::Supports ||
                       rule.type == css::CssRule::Type::Container || rule.type == css::CssRule::Type::Scope) {
                if (!noteLayered(rule.children))
                    return false;
            }
        }
        return true;
    }
    bool noteSubject(const css::ComplexSelector& selector) {
        // A subject's :has() narrows what it matches: its key still bounds the elements.
        if (selector.usesHost || selector.slottedArgument || selector.compounds.empty())
            return false;
        if (noteKey(selector.compounds.back(), ids, classes))
            return true;
        // A subject without an id or class: the nearest ancestor compound with one bounds it.
        using css::Combinator;
        for (size_t i = selector.compounds.size() - 1; i > 0; --i) {
            const Combinator combinator = selector.compounds[i].combinator;
            if (combinator != Combinator::Descendant && combinator != Combinator::Child)
                break;
            if (noteKey(selector.compounds[i - 1], subtreeIds, subtreeClasses))
                return true;
        }
        const css::SimpleSelector* tag = nullptr;
        const css::SimpleSelector* attribute = nullptr;
        for (const css::SimpleSelector& simple : selector.compounds.back().simples) {
            using Type = css::SimpleSelector::Type;
            if (simple.type == Type::Tag && !tag)
                tag = &simple;
            if (simple.type == Type::Attribute && !attribute)
                attribute = &simple;
        }
        if (tag)
            tags.insert(lowered(tag->name));
        else if (attribute)
            attributes.insert(lowered(attribute->name));
        else
            everything = true;
        return true;
    }
    // The compound's id, else one of its classes, into the sets given.
    static bool noteKey(const css::Compound& compound, std::unordered_set<std::string>& idSet,
                        std::unordered_set<std::string>& classSet) {
        for (const css::SimpleSelector& simple : compound.simples)
            if (simple.type == css::SimpleSelector::Type::Id) {
                idSet.insert(lowered(simple.name));
                return true;
            }
        for (const css::SimpleSelector& simple : compound.simples)
            if (simple.type == css::SimpleSelector::Type::Class) {
                classSet.insert(lowered(simple.name));
                return true;
            }
        return false;
    }
    // The restyle an element needs: 0, RestyleSelf, or RestyleSubtree under a subtree key.
    uint16_t hintFor(const ArenaNode& n) const {
        if (keyed(n, subtreeIds, subtreeClasses))
            return RestyleSubtree;
        return reaches(n) || animates(n) ? RestyleSelf : 0;
    }
    // Whether the element's animation names may name a keyframes rule put in or taken out (a name
    // found inside another is taken too).
    bool animates(const ArenaNode& n) const {
        if (animationNames.empty() || !n.style)
            return false;
        const std::string& names = n.style->text(css::PropertyId::AnimationName);
        if (names == "none")
            return false;
        for (const std::string& name : animationNames)
            if (names.find(name) != std::string::npos)
                return true;
        return false;
    }
    static bool keyed(const ArenaNode& n, const std::unordered_set<std::string>& idSet,
                      const std::unordered_set<std::string>& classSet) {
        if (!idSet.empty() && !n.id.empty() && idSet.count(lowered(n.id.text())))
            return true;
        if (!classSet.empty())
            for (const std::string& c : n.classes)
                if (classSet.count(lowered(c)))
                    return true;
        return false;
    }
    bool reaches(const ArenaNode& n) const {
        if (everything)
            return true;
        if (!tags.empty() && tags.count(lowered(n.localName)))
            return true;
        if (keyed(n, ids, classes))
            return true;
        if (!attributes.empty())
            for (const auto& [name, value] : n.attributes)
                if (attributes.count(lowered(name)))
                    return true;
        return false;
    }
};

// A rule as its parts read, equal for rules that style alike: a sheet changed in place is compared
// with its previous version rule by rule.
void selectorText(const css::SelectorList& list, std::string& out);
void selectorText(const css::ComplexSelector& selector, std::string& out) {
    out += '(';
    out += std::to_string(static_cast<int>(selector.pseudoElement)) + ',' +
           std::to_string(static_cast<int>(selector.leadingCombinator));
    for (const css::Compound& compound : selector.compounds) {
        out += '|' + std::to_string(static_cast<int>(compound.combinator));
        for (const css::SimpleSelector& simple : compound.simples) {
            out += '<' + std::to_string(static_cast<int>(simple.type)) + ',' + simple.name + ',' +
                   simple.ns.value_or("\x01") + ',' + std::to_string(static_cast<int>(simple.match)) + ',' +
                   std::to_string(static_cast<int>(simple.attributeCase)) + ',' + simple.value + ',' +
                   std::to_string(static_cast<int>(simple.pseudo)) + ',' + std::to_string(simple.a) + ',' +
                   std::to_string(simple.b) + ',' + (simple.relativeArgument ? '1' : '0');
            if (simple.argument)
                selectorText(*simple.argument, out);
            out += '>';
        }
    }
    if (selector.slottedArgument)
        selectorText(*selector.slottedArgument, out);
    out += ')';
}
void selectorText(const css::SelectorList& list, std::string& out) {
    out += '[' + std::to_string(list.size());
    for (const css::ComplexSelector& selector : list)
        selectorText(selector, out);
    out += ']';
}
std::string ruleText(const css::CssRule& rule) {
    std::string out = std::to_string(static_cast<int>(rule.type)) + ';' + (rule.supported ? '1' : '0') + ';' +
                      css::serializeComponentValues(rule.condition) + ';' + rule.name + ';';
    if (rule.container)
        out += rule.container->name + ';' + css::serializeComponentValues(rule.container->condition) + ';';
    for (const std::string& name : rule.layerNames)
        out += name + ',';
    if (rule.selectors)
        selectorText(*rule.selectors, out);
    auto blockText = [&out](const css::DeclarationBlock& block) {
        out += '{' + block.baseUrl;
        for (const css::PropertyDeclaration& d : block.declarations)
            out += ';' + (d.custom ? d.customName : std::to_string(static_cast<int>(d.id))) + ':' +
                   css::serializeComponentValues(d.value) + '\x01' + d.rawText + '\x01' +
                   std::to_string(static_cast<int>(d.wide)) + (d.important ? "!" : "") +
                   (d.inlineSide ? "^" : "") + d.pendingShorthand;
        out += '}';
    };
    if (rule.block)
        blockText(*rule.block);
    // Keyframes and the descriptors of faces and registered properties: a registry's entry
    // changed in place is a changed rule.
    for (const css::Keyframe& frame : rule.keyframes) {
        out += '<';
        for (double offset : frame.offsets)
            out += css::formatNumber(offset) + ',';
        if (frame.block)
            blockText(*frame.block);
        out += '>';
    }
    for (const css::Declaration& d : rule.descriptors)
        out += '[' + d.name + ':' + d.rawValue + '\x01' + css::serializeComponentValues(d.value) + ']';
    // What the reach does not follow (faces, scopes) is refused by kind.
    for (const css::CssRule& child : rule.children)
        out += '{' + ruleText(child) + '}';
    return out;
}

} // namespace

std::shared_ptr<const CascadeData> StyleEngine::scopedCascade(const std::vector<const SheetInput*>& list,
                                                              uint64_t deviceKey) {
    // Media queries in the sheets were evaluated for the device: it is part of the key.
    StyleHasher h;
    h.writeU64(deviceKey);
    size_t bytes = 64;
    for (const SheetInput* sh : list) {
        h.writeText(sh->css), h.writeText(sh->identity), h.writeText(sh->baseUrl);
        bytes += sh->css.size() + 64;
    }
    uint64_t key = h.finish();
    std::shared_ptr<const CascadeData> data;
    for (auto it = scopedLru_.begin(); it != scopedLru_.end(); ++it)
        if (it->key == key) {
            data = it->data;
            scopedLru_.splice(scopedLru_.end(), scopedLru_, it);
            break;
        }
    if (!data) {
        auto built = std::make_shared<CascadeData>();
        for (const SheetInput* sh : list)
            built->addSheet(parsed_sheet(*sh, css::Origin::Author), stylist_->device,
                            sheetOwnerIdentity(sh->identity));
        built->finish();
        data = built;
        scopedLru_.push_back({key, data, bytes});
        scopedBytes_ += bytes;
        // Least recently used entries go first; the pass's own scopes stay alive through `scopes`.
        while (scopedBytes_ > kScopedCacheBudget && scopedLru_.size() > 1) {
            scopedBytes_ -= scopedLru_.front().bytes;
            scopedLru_.pop_front();
        }
        style_engine::scopedCacheBytes = scopedBytes_;
    }
    return data;
}

std::variant<std::string, std::string> StyleEngine::fullPass(StyleRequest& q, uint64_t client, bool reset,
                                                             ClientStyleState& s, bool& touched) {
    using Result = std::variant<std::string, std::string>;
    static const std::vector<SheetInput> kNoSheets;
    const auto& sheets = q.sheets ? *q.sheets : kNoSheets;
    ensureStylist(q, stylistKeyOf(q));
    // Scoped cascade data per shadow host.
    std::map<int64_t, std::vector<const SheetInput*>> groups;
    for (const SheetInput& sh : sheets)
        if (sh.scope >= 0)
            groups[sh.scope].push_back(&sh);
    std::map<int64_t, std::shared_ptr<const CascadeData>> scopes;
    for (auto& [scope, list] : groups) {
        std::shared_ptr<const CascadeData> data = scopedCascade(list, q.device_key());
        scopes[scope] = data;
    }
    collect_font_faces(q, s, scopes);
    static const std::vector<NodeInput> kNoNodes;
    const auto& nodes = q.nodes ? *q.nodes : kNoNodes;
    bool relative = stylist_->author->usesHas || stylist_->userAgent->usesHas;
    for (auto& [k, d] : scopes)
        relative |= d->usesHas;
    // A request unlike the last one's needs its input generation (see `unchanged` below): a large
    // one's is built on a thread of its own beside the arena, which reads the same nodes, and the
    // styling; both only read the request. The future's end waits for it on every way out.
    std::future<InputGeneration> generationAhead;
    if (!sameText_ && (q.invalidate || q.diffLog) && nodes.size() >= kGenerationAheadNodes) {
        try {
            generationAhead = std::async(std::launch::async, [&q] { return build_input_generation(q); });
        } catch (const std::system_error&) {
            // No thread to be had: it is built here when it is needed.
        }
    }
    auto built = build_arena(nodes, scopes);
    if (auto* message = std::get_if<std::string>(&built))
        return Result(std::in_place_index<1>, *message);
    std::unique_ptr<Arena> arena = std::move(std::get<0>(built));
    if (q.invalidate && relative) {
        if (!hasWarned_ || warnedKey_ != stylistKey_) {
            hasWarned_ = true;
            warnedKey_ = stylistKey_;
            std::fputs("[style-invalidation] author styles use :has(); every full pass restyles the whole "
                       "document while they do\n",
                       stderr);
        }
    }
    bool namedRows = true;
    for (const ArenaNode& n : arena->nodes)
        if (n.kind == ArenaNode::Kind::Element && n.identity > kMaxNodeId)
            namedRows = false;
    // Restyle mode: incremental against the retained tree when its inputs, stylist and device can be
    // compared; otherwise every element.
    // The root font size armed for this pass: the root's previously reported style, else 16px.
    float rootFontSize = 16;
    if (uint32_t root = arena->rootElement();
        root != kNoElement && s.arena && arena->nodes[root].identity <= kMaxNodeId) {
        auto it = s.arena->indexOf(arena->nodes[root].identity);
        if (it && s.arena->nodes[*it].style)
            rootFontSize = static_cast<float>(s.arena->nodes[*it].style->fontSize);
    }
    auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    bool allowed = q.invalidate && !reset && s.baseline && sameBits(rootFontSize, s.rootFontSize) &&
                   s.inputsCommitted && s.arena && s.stylistGeneration == stylistGeneration_ && !relative;
    // A byte-identical request from the client that ran the last pass: the previous styles stand
    // and only animations restyle.
    // Elements without a node id have no previous styles to carry over, so they need the invalidation.
    bool unchanged = allowed && lastComputedClient_ == client && sameText_ && !q.diffLog && namedRows;
    std::optional<InputGeneration> generation;
    // Without a comparison with the last pass or a diff log, nothing reads it before the pass ends.
    const bool wantsGeneration = !unchanged && (q.invalidate || q.diffLog);
    const bool generationLater = wantsGeneration && generationAhead.valid() && !allowed && !q.diffLog;
    if (wantsGeneration && !generationLater)
        generation = generationAhead.valid() ? generationAhead.get() : build_input_generation(q);
    if (allowed && !unchanged && !s.generation)
        allowed = false;
    if (allowed && !unchanged && (generation->customStates || s.generation->customStates))
        for (const NodeInputRecord& record : generation->records) {
            if (!record.node)
                continue;
            const uint64_t identity = InputGeneration::identityOf(*arena, record);
            const NodeInputRecord* previous = s.generation->find(s.arena.get(), identity);
            if (!previous)
                continue;
            const ElementInputs before = ElementInputs::in(s.arena.get(), *previous, identity);
            const ElementInputs now = ElementInputs::in(arena.get(), record, identity);
            if (!before.known() || !now.known() || *before.customStates != *now.customStates) {
                allowed = false; // custom states are not tracked by the selector dependencies
                break;
            }
        }
    HintPlan plan;
    InvalidationOutcome outcome;
    bool incremental = false;
    if (!unchanged && generation && (allowed || q.diffLog)) {
        static const InputGeneration kEmpty;
        const InputGeneration& previous = s.generation ? *s.generation : kEmpty;
        std::unordered_set<uint64_t> styled;
        if (s.arena)
            for (const ArenaNode& n : s.arena->nodes)
                if (n.kind == ArenaNode::Kind::Element && n.style && n.identity <= kMaxNodeId)
                    styled.insert(n.identity);
        outcome =
            invalidate(previous, s.generation ? s.arena.get() : nullptr, *generation, *arena, q, q.snapshots,
                       s.deviceKey != q.device_key(), styled, dependenciesFor(*arena), plan);
        incremental = allowed && !outcome.gaveUp;
        if (!incremental)
            arena->clear_traversal_marks();
    }
    lastRestyleMode = unchanged ? 2 : incremental ? 1 : 0;
    touched = true;
    std::set<uint32_t> restyled;
    animations_ = s.animations.get();
    previousArena_ = s.arena.get();
    if (incremental || unchanged) {
        // The previous styles carry over by identity; the plan says what restyles.
        for (ArenaNode& n : arena->nodes) {
            if (n.kind != ArenaNode::Kind::Element || !n.inFlatTree || n.identity > kMaxNodeId)
                continue;
            auto it = s.arena->indexOf(n.identity);
            if (!it)
                continue;
            const ArenaNode& old = s.arena->nodes[*it];
            n.style = old.style;
            n.pseudoStyles = old.pseudoStyles;
            arena->notePseudoStyles(n.index);
        }
        for (uint64_t identity : s.animations->advance_animations(nowSeconds_)) {
            auto it = arena->indexOf(identity);
            if (it)
                plan.add(*it, RestyleSelf);
        }
        restyleWithPlan(*arena, plan, restyled);
        restyleEndedAnimations(*arena, &restyled);
        lastRestyledCount = restyled.size();
    } else {
        styleDocument(*arena);
        restyleEndedAnimations(*arena, nullptr);
    }
    previousArena_ = nullptr;
    animations_ = nullptr;
    afterTraversal(*arena, s);
    if (q.diffLog && generation) {
        ++s.diffPasses;
        std::string sample = "[";
        auto list = outcome.sample;
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size() && i < 16; ++i)
            sample += (i ? "," : "") + std::string("(") + std::to_string(list[i].first) + "," +
                      std::to_string(list[i].second) + ")";
        sample += "]";
        size_t elements = generation->named + generation->unnamed;
        for (const NodeInputRecord& record : generation->records)
            if (record.node && record.kind == 1)
                --elements;
        auto b = [](bool v) { return v ? "true" : "false"; };
        auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
        std::fprintf(
            stderr,
            "[style-diff] client=%llu pass=%llu elements=%zu changed=%llu added=%llu removed=%llu "
            "topology=%llu "
            "scopes=%zu synthetic=%zu classes=%llu attrs=%llu style=%llu tag=%llu id=%llu moved=%llu "
            "stylist_rebuilt=%s time_only=%s restyled=%zu dep_free=%llu dep_hit=%llu dep_coarse=%llu "
            "root_changed=%s root_free=%s sample=%s\n",
            u(client), u(s.diffPasses), elements, u(outcome.changed), u(outcome.added), u(outcome.removed),
            u(outcome.topology), scopes.size(), generation->unnamed, u(outcome.classes), u(outcome.attrs),
            u(outcome.style), u(outcome.tag), u(outcome.id), u(outcome.moved), b(stylistRebuilt_),
            b(sameDigest_), incremental ? restyled.size() : elements, u(outcome.free), u(outcome.hit),
            u(outcome.coarse), b(outcome.rootChanged), b(outcome.rootFree), sample.c_str());
    }
    lastComputedClient_ = client;
    if (q.invalidate)
        s.baseline = true, s.rootFontSize = rootFontSize;
    if (generationLater)
        generation = generationAhead.get();
    // The arena and the generation hold what the request's parsed nodes said: those go before the
    // rows are written, the pass's peak (about 312 bytes a node).
    if (generationAhead.valid())
        generationAhead.wait();
    if (q.nodes)
        std::vector<NodeInput>().swap(*q.nodes);
    if (generation)
        s.generation = std::move(generation);
    else if (!unchanged)
        s.generation.reset(), s.baseline = false;
    s.inputsCommitted = q.invalidate;
    s.token = nextNonZero(s.token);
    s.stylistGeneration = stylistGeneration_;
    s.authorSheets = stylist_->authorSheets;
    s.agentSheets = stylist_->userAgent->sheets;
    s.stylistKey = stylistKey_;
    // Deltas follow :has() in subjects; elsewhere every change can reach any element.
    bool deltasBlocked = relative;
    if (relative) {
        DependencySet deps = dependenciesFor(*arena);
        deltasBlocked = deps.hasOutsideSubject || !deps.hasInSubject;
    }
    s.relativeSelectors = deltasBlocked;
    s.deviceKey = q.device_key();
    s.namedRows = namedRows;
    const char* gate = !namedRows      ? "unnamed"
                       : deltasBlocked ? "relative"
                       : !q.invalidate ? "inputs"
                                       : nullptr;
    bool treeSparse = q.treeSparse && !reset && namedRows && (incremental || unchanged);
    std::string out;
    out.reserve(512 * std::max<size_t>(arena->nodes.size() - 1, 1));
    writeHeader(out, client, s.token, reset, RequestMode::Full, treeSparse, gate,
                s.animations->needs_wake_up(nowSeconds_, s.undisplayed));
    // The old slots, by the previous arena's indices, move to the new arena's.
    const Arena* previous = reset ? nullptr : s.arena.get();
    s.rowMemo.rebase(arena->nodes.size(), *arena, [previous](const ArenaNode& n) -> std::optional<uint32_t> {
        if (!previous || n.kind != ArenaNode::Kind::Element || n.identity > kMaxNodeId)
            return std::nullopt;
        return previous->indexOf(n.identity);
    });
    bool first = true;
    std::string row;
    CustomObjectMemo customMemo;
    RowReferences references;
    references.enabled = q.rowReferences;
    size_t rowsWritten = 0, elementCount = 0;
    for (const ArenaNode& n : arena->nodes)
        if (n.kind == ArenaNode::Kind::Element)
            ++elementCount;
    for (const ArenaNode& n : arena->nodes) {
        if (n.kind != ArenaNode::Kind::Element)
            continue;
        // Rows of one document are alike in size: reserve for all of them once a few are written,
        // instead of growing a large payload by copies.
        // Deeper rows tend to carry more custom properties: half as much again.
        if (++rowsWritten == 33 && elementCount > 64)
            out.reserve(out.size() / 32 * elementCount * 3 / 2);
        bool named = n.identity <= kMaxNodeId;
        RowMemoEntry* slot = nullptr;
        bool existed = false;
        if (named) {
            slot = &s.rowMemo[n.index];
            existed = slot->present;
            slot->present = true;
        }
        bool unchanged = existed && ((!slot->style && !n.style) ||
                                     rows_match_except_animation(slot->style.get(), n.style.get(), false));
        if (unchanged) {
            emit_row(out, first, treeSparse, *n.elementOrdinal, n.identity, nullptr, n.style, &s.rowMemo,
                     slot, existed, pendingRows_);
            if (!treeSparse)
                ++references.entries;
        } else {
            emit_written_row(out, first, treeSparse, *n.elementOrdinal, n.identity, n.style, s.urls,
                             customMemo, &s.rowMemo, slot, existed, pendingRows_, &references);
        }
    }
    writePseudos(out, *arena, s.urls);
    for (uint64_t i : s.urls.fresh)
        s.urlBytes += s.urls.urls[i].size();
    writeUrls(out, s.urls);
    out.pop_back();
    appendFontFaces(out, s);
    out += '}';
    s.arena = std::move(arena);
    return Result(std::in_place_index<0>, std::move(out));
}

// After a traversal: keep animations of named elements only, rebuild the undisplayed set and
// finish what ended.
void StyleEngine::afterTraversal(Arena& arena, ClientStyleState& s) {
    // The named elements' animations stay, found by identity: a set of every element's cost a large
    // page a node allocation each, on every full pass, with no animation to keep.
    s.animations->retainOnly([&arena](uint64_t identity) {
        if (identity > kMaxNodeId)
            return false;
        auto it = arena.indexOf(identity);
        return it && arena.nodes[*it].kind == ArenaNode::Kind::Element;
    });
    s.undisplayed.clear();
    std::vector<std::pair<uint32_t, bool>> stack{{0, false}};
    std::vector<uint32_t> kids;
    while (!stack.empty()) {
        auto [index, inside] = stack.back();
        stack.pop_back();
        const ArenaNode& n = arena.nodes[index];
        bool hidden = inside || (n.kind == ArenaNode::Kind::Element && (!n.style || n.style->displayNone()));
        if (hidden && n.kind == ArenaNode::Kind::Element)
            s.undisplayed.insert(n.identity);
        kids.clear();
        arena.traversalChildren(index, kids);
        for (uint32_t k : kids)
            stack.emplace_back(k, hidden);
    }
    s.animations->finish_animations(nowSeconds_, s.undisplayed);
}

void StyleEngine::emitSparse(std::string& out, Arena& arena, ClientStyleState& s,
                             const std::set<uint32_t>& restyled, bool patches, bool rowReferences,
                             bool columnPatches) {
    static const css::PropertyId kPatchable[] = {css::PropertyId::Filter, css::PropertyId::Opacity,
                                                 css::PropertyId::Transform,
                                                 css::PropertyId::TransformOrigin};
    bool first = true;
    std::string row;
    CustomObjectMemo customMemo;
    // A change that reaches many elements gives most of them one of a few rows.
    RowReferences references;
    references.enabled = rowReferences;
    // Rows several elements share go whole, once, and as references after that; a row of its own may
    // go as the columns that changed.
    auto rowKey = [](const css::ComputedStyle& style) {
        std::string key(reinterpret_cast<const char*>(style.values.data()),
                        sizeof(uint32_t) * style.values.size());
        const void* custom = style.custom.get();
        key.append(reinterpret_cast<const char*>(&custom), sizeof custom);
        return key;
    };
    // Elements per row: counted per style first, so that each style's row key is made once.
    std::unordered_map<const css::ComputedStyle*, uint32_t> perStyle;
    std::unordered_map<const css::ComputedStyle*, uint32_t> shared;
    if (columnPatches) {
        for (uint32_t e : restyled)
            if (arena.nodes[e].kind == ArenaNode::Kind::Element && arena.nodes[e].style)
                ++perStyle[arena.nodes[e].style.get()];
        std::unordered_map<std::string, uint32_t> perRow;
        for (const auto& [style, count] : perStyle)
            perRow[rowKey(*style)] += count;
        for (const auto& [style, count] : perStyle)
            shared[style] = perRow[rowKey(*style)];
    }
    for (uint32_t e : restyled) {
        ArenaNode& n = arena.nodes[e];
        if (n.kind != ArenaNode::Kind::Element)
            continue;
        RowMemoEntry& slot = s.rowMemo[n.index];
        const bool existed = slot.present;
        slot.present = true;
        // A row sent as the columns that changed: the DOM side keeps the rest, so the memo no longer
        // holds a whole row it knows.
        const auto emitPatch = [&](const std::string& patch) {
            if (!first)
                out += ',';
            first = false;
            out += "[" + std::to_string(*n.elementOrdinal) + "," + std::to_string(n.identity) +
                   ",{\"patch\":[" + patch + "]}]";
            ++references.entries;
            s.rowMemo.forget(slot);
            slot.known = false;
        };
        if (existed && ((!slot.style && !n.style) ||
                        rows_match_except_animation(slot.style.get(), n.style.get(), false))) {
            slot.style = n.style;
            continue;
        }
        // A delta's row that changed in a few columns: those columns alone, against the row last sent.
        if (columnPatches && existed && slot.style && n.style && shared[n.style.get()] < 2) {
            std::string patch;
            if (write_column_patch(patch, *slot.style, *n.style, 24)) {
                emitPatch(patch);
                slot.style = n.style;
                continue;
            }
        }
        if (patches && existed && slot.style && n.style &&
            rows_match_except_animation(slot.style.get(), n.style.get(), true)) {
            std::string patch;
            bool url = false;
            for (css::PropertyId id : kPatchable) {
                const std::string& a = slot.style->text(id);
                const std::string& b = n.style->text(id);
                if (a.find("url(") != std::string::npos || b.find("url(") != std::string::npos)
                    url = true;
                if (a == b)
                    continue;
                size_t column = 0;
                while (css::generated::kRowColumns[column] != id)
                    ++column;
                patch += (patch.empty() ? "[" : ",[") + std::to_string(column) + ",";
                appendJsonString(patch, b);
                patch += "]";
            }
            if (!url) {
                if (!patch.empty()) {
                    emitPatch(patch);
                }
                slot.style = n.style;
                continue;
            }
        }
        emit_written_row(out, first, true, *n.elementOrdinal, n.identity, n.style, s.urls, customMemo,
                         &s.rowMemo, &slot, existed, pendingRows_, &references);
    }
    writeRestyledPseudos(out, arena, s.urls, restyled);
    for (uint64_t i : s.urls.fresh)
        s.urlBytes += s.urls.urls[i].size();
    writeUrls(out, s.urls);
}

std::optional<std::string> StyleEngine::timeOnlyPass(const StyleRequest& q, uint64_t client,
                                                     ClientStyleState& s) {
    // Another client's pass may have made the stylist over its own sheets since: this client's
    // stylist is made again from the sheets it keeps, as a delta pass does.
    bool ok = s.token != 0 && q.token && *q.token == s.token && s.arena && s.deviceKey == q.device_key() &&
              stylist_ && (s.stylistGeneration == stylistGeneration_ || restoreStylist(q, s)) && s.namedRows;
    if (!ok)
        return std::nullopt;
    Arena& arena = *s.arena;
    std::set<uint64_t> moved = s.animations->advance_animations(nowSeconds_);
    std::set<uint32_t> restyle;
    std::vector<uint32_t> stack;
    for (uint64_t identity : moved) {
        auto it = arena.indexOf(identity);
        if (!it || !arena.nodes[*it].inFlatTree)
            continue;
        stack.push_back(*it);
        while (!stack.empty()) {
            uint32_t c = stack.back();
            stack.pop_back();
            if (!restyle.insert(c).second)
                continue;
            arena.traversalChildren(c, stack);
        }
    }
    std::set<uint32_t> restyled;
    if (!restyle.empty()) {
        css::StyleResolver resolver(arena, stylist_->device);
        animations_ = s.animations.get();
        previousArena_ = nullptr;
        for (uint32_t e : restyle) {
            ArenaNode& n = arena.nodes[e];
            if (n.kind != ArenaNode::Kind::Element || !n.style)
                continue;
            auto parent = arena.traversal_parent_index(e);
            if (parent && (!arena.nodes[*parent].style || arena.nodes[*parent].style->displayNone()))
                continue;
            styleOne(arena, e, nullptr, resolver);
            restyled.insert(e);
        }
        animations_ = nullptr;
    }
    s.animations->finish_animations(nowSeconds_, s.undisplayed);
    if (q.adopted)
        s.token = nextNonZero(s.token);
    std::string out;
    writeHeader(out, client, s.token, false, RequestMode::TimeOnly, false, nullptr,
                s.animations->needs_wake_up(nowSeconds_, s.undisplayed));
    emitSparse(out, arena, s, restyled, q.rowPatches, q.rowReferences);
    return out;
}

DependencySet StyleEngine::dependenciesFor(const Arena& arena) const {
    DependencySet deps;
    auto addAll = [&deps](const CascadeData& data) {
        for (const auto& d : data.dependencies)
            deps.add(*d);
    };
    addAll(*stylist_->userAgent);
    addAll(*stylist_->author);
    std::set<const CascadeData*> seen;
    for (const auto& data : arena.scopedCascadeData)
        if (data && seen.insert(data.get()).second)
            addAll(*data);
    return deps;
}

void StyleEngine::restyleWithPlan(Arena& arena, const HintPlan& plan, std::set<uint32_t>& restyled) {
    uint32_t root = arena.rootElement();
    if (root == kNoElement)
        return;
    // Ancestors of marked elements are walked through, not restyled.
    bool any = false;
    for (const auto& [index, hint] : plan.hints) {
        if (!hint || index >= arena.nodes.size() || !arena.nodes[index].inFlatTree)
            continue;
        any = true;
        arena.mark_ancestors_dirty(index);
    }
    if (!any && arena.nodes[root].style) {
        arena.clear_traversal_marks();
        return;
    }
    css::StyleResolver resolver(arena, stylist_->device);
    css::AncestorFilter filter;
    // Siblings alike restyle once, as a full pass styles them: a class on the root gives the rows
    // under it one style.
    SharingCache sharing = newSharingCache();
    // force: 1 restyle this element (what it inherits changed), 2 restyle the whole subtree, 3
    // restyle it only when it reads its parent's non-inherited values (only those changed).
    struct Frame {
        uint32_t index;
        uint8_t force;
        bool exit;
    };
    std::vector<Frame> stack{{root, 0, false}};
    std::vector<uint32_t> children;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.exit) {
            filter.pop();
            continue;
        }
        ArenaNode& n = arena.nodes[f.index];
        if (n.kind != ArenaNode::Kind::Element || !n.inFlatTree)
            continue;
        uint16_t hint = plan.get(f.index);
        uint8_t forced = f.force == 3 ? (n.style && !n.style->readsParentExactly ? 0 : 1) : f.force;
        bool all = forced == 2 || (hint & RestyleDescendants);
        bool changed = false, passedDown = false;
        if (!n.style || (hint & RestyleSelf) || forced) {
            StylePtr old = n.style;
            beforeStyle_ = old.get();
            // An element with animations of its own takes no other element's style.
            const bool own =
                animations_ && n.identity <= kMaxNodeId && animations_->hasAnimations(n.identity);
            styleOne(arena, f.index, &filter, resolver, own ? nullptr : &sharing);
            beforeStyle_ = nullptr;
            arena.restyled.push_back(f.index);
            changed = !old || !old->sameValues(*n.style) || old->fontSize != n.style->fontSize;
            passedDown = changed && (!old || !old->sameForChildren(*n.style));
            // rem and rlh everywhere follow the root.
            if (f.index == root && old &&
                (old->fontSize != n.style->fontSize || old->lineHeightPx != n.style->lineHeightPx))
                all = true;
            // Container queries and units anywhere below read the element's container type, names and box.
            if (old) {
                // Blockification reads the layout parent's display, which may be past a display: contents
                // child.
                constexpr size_t display = static_cast<size_t>(css::PropertyId::Display);
                if (old->values[display] != n.style->values[display])
                    all = true;
                constexpr size_t type = static_cast<size_t>(css::PropertyId::ContainerType);
                constexpr size_t name = static_cast<size_t>(css::PropertyId::ContainerName);
                if (old->values[type] != n.style->values[type] ||
                    old->values[name] != n.style->values[name] ||
                    old->containerWidth != n.style->containerWidth ||
                    old->containerHeight != n.style->containerHeight)
                    all = true;
            }
        }
        if (n.style->displayNone()) {
            std::vector<uint32_t> clear;
            arena.traversalChildren(f.index, clear);
            while (!clear.empty()) {
                uint32_t c = clear.back();
                clear.pop_back();
                if (arena.nodes[c].style)
                    restyled.insert(c);
                arena.nodes[c].style = nullptr;
                arena.nodes[c].pseudoStyles = {};
                arena.notePseudoStyles(c);
                arena.traversalChildren(c, clear);
            }
            continue;
        }
        if (!all && !changed && !n.dirtyDescendants)
            continue;
        children.clear();
        arena.traversalChildren(f.index, children);
        filter.push(arena, f.index);
        stack.push_back({f.index, 0, true});
        uint8_t force = all ? 2 : passedDown ? 1 : changed ? 3 : 0;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, force, false});
    }
    arena.clear_traversal_marks();
    restyled.insert(arena.restyled.begin(), arena.restyled.end());
    arena.restyled.clear();
}

void StyleEngine::restyleEndedAnimations(Arena& arena, std::set<uint32_t>* restyled) {
    lastEndedRestyleCount = 0;
    if (!animations_)
        return;
    std::set<uint64_t> ended = animations_->settle_created(nowSeconds_);
    if (ended.empty())
        return;
    HintPlan plan;
    for (uint64_t identity : ended) {
        auto it = arena.indexOf(identity);
        if (it && arena.nodes[*it].style)
            plan.add(*it, RestyleSelf);
    }
    std::set<uint32_t> again;
    restyleWithPlan(arena, plan, again);
    lastEndedRestyleCount = again.size();
    if (restyled)
        restyled->insert(again.begin(), again.end());
}

namespace {

bool declaresLayers(const std::vector<css::CssRule>& rules) {
    for (const css::CssRule& rule : rules)
        if (rule.type == css::CssRule::Type::Layer || rule.type == css::CssRule::Type::LayerStatement ||
            declaresLayers(rule.children))
            return true;
    return false;
}

// Whether the layers both lists of document sheets declare stand in the same order in each. A
// sheet's anonymous layers are named by its owner, which a kept sheet keeps.
bool sameLayerOrder(const std::vector<std::pair<std::string, std::shared_ptr<const css::StyleSheet>>>& before,
                    const std::vector<std::pair<std::string, std::shared_ptr<const css::StyleSheet>>>& now,
                    const css::Device& device) {
    std::vector<std::vector<std::string>> orders;
    for (const auto* list : {&before, &now}) {
        std::vector<const css::StyleSheet*> sheets;
        std::vector<uint64_t> tags;
        std::unordered_set<std::string> owners;
        for (const auto& [identity, sheet] : *list) {
            if (!owners.insert(identity).second)
                return false; // two sheets of one owner: their anonymous layers are not told apart
            sheets.push_back(sheet.get());
            tags.push_back(std::hash<std::string>{}(identity));
        }
        orders.push_back(CascadeData::layerOrder(sheets, tags, device));
    }
    std::unordered_set<std::string> inBefore(orders[0].begin(), orders[0].end()), both;
    for (const std::string& path : orders[1])
        if (inBefore.count(path))
            both.insert(path);
    std::vector<const std::string*> a, b;
    for (const std::string& path : orders[0])
        if (both.count(path))
            a.push_back(&path);
    for (const std::string& path : orders[1])
        if (both.count(path))
            b.push_back(&path);
    for (size_t i = 0; i < a.size(); ++i)
        if (*a[i] != *b[i])
            return false;
    return true;
}

} // namespace

// What a delta's sheets change against the stylist's, as the subjects of the rules of the sheets
// added and taken out: false when that cannot be followed element by element (a scoped sheet, the
// user agent's sheet changed, kept sheets in another order, a rule reaching past its subjects).
bool StyleEngine::sheetReachOf(const StyleRequest& q, const ClientStyleState& s, SheetReach& reach) {
    using Entry = std::pair<std::string, std::shared_ptr<const css::StyleSheet>>;
    std::vector<Entry> now;
    bool agent = false;
    for (const SheetInput& sheet : *q.sheets) {
        if (sheet.scope >= 0)
            return false;
        if (sheet.scope == -2) {
            if (agent || s.agentSheets.size() != 1 ||
                parsed_sheet(sheet, css::Origin::UserAgent) != s.agentSheets[0])
                return false;
            agent = true;
            continue;
        }
        now.emplace_back(sheet.identity, parsed_sheet(sheet, css::Origin::Author));
    }
    const std::vector<Entry>& before = s.authorSheets;
    auto holds = [](const std::vector<Entry>& list, const css::StyleSheet* sheet) {
        for (const Entry& e : list)
            if (e.second.get() == sheet)
                return true;
        return false;
    };
    std::vector<const css::StyleSheet*> keptBefore, keptNow;
    std::vector<const Entry*> gone, added;
    for (const Entry& e : before)
        (holds(now, e.second.get()) ? keptBefore.push_back(e.second.get()) : gone.push_back(&e));
    for (const Entry& e : now)
        (holds(before, e.second.get()) ? keptNow.push_back(e.second.get()) : added.push_back(&e));
    if (!agent || keptBefore != keptNow)
        return false;
    // Layers declared by a sheet put in or taken out can move the order of the layers other rules
    // sit in: where the layers both lists hold keep their order, the kept rules keep their
    // winners; otherwise every layered rule can win or lose anew (unlayered ones keep their
    // order among themselves and against the layers).
    bool layers = false;
    for (const auto* list : {&gone, &added})
        for (const Entry* e : *list)
            layers |= declaresLayers(e->second->rules);
    if (layers && !sameLayerOrder(before, now, stylist_->device))
        for (const Entry& e : now)
            if (!reach.noteLayered(e.second->rules))
                return false;
    // A sheet of the same owner in both: the rules that differ, where the others keep their order.
    for (const Entry* old : gone) {
        const Entry* next = nullptr;
        for (const Entry*& a : added)
            if (a && a->first == old->first) {
                next = a;
                a = nullptr;
                break;
            }
        if (!next) {
            if (!reach.note(old->second->rules))
                return false;
            continue;
        }
        const auto& was = old->second->rules;
        const auto& is = next->second->rules;
        std::vector<std::string> wasText, isText;
        std::unordered_map<std::string, int> balance;
        for (const css::CssRule& rule : was)
            ++balance[wasText.emplace_back(ruleText(rule))];
        for (const css::CssRule& rule : is)
            --balance[isText.emplace_back(ruleText(rule))];
        // The rules both versions hold, as many times as the fewer holds them, in each one's order.
        std::unordered_map<std::string, int> left;
        auto common = [&](const std::vector<std::string>& texts, bool first) {
            std::unordered_map<std::string, int> taken;
            std::vector<const std::string*> out;
            for (const std::string& t : texts) {
                const int extra = first ? std::max(balance[t], 0) : std::max(-balance[t], 0);
                int& n = taken[t];
                if (n++ >= extra)
                    out.push_back(&t);
            }
            return out;
        };
        const auto keptWas = common(wasText, true), keptIs = common(isText, false);
        bool sameOrder = keptWas.size() == keptIs.size();
        for (size_t i = 0; sameOrder && i < keptWas.size(); ++i)
            sameOrder = *keptWas[i] == *keptIs[i];
        // A kept rule of a sheet whose layers changed may sit in another layer now.
        if (!sameOrder || declaresLayers(was) || declaresLayers(is)) {
            if (!reach.note(was) || !reach.note(is))
                return false;
            continue;
        }
        // The first occurrences past the kept count differ (any choice is as good: they are alike).
        auto noteChanged = [&](const std::vector<css::CssRule>& rules, const std::vector<std::string>& texts,
                               bool first) {
            std::unordered_map<std::string, int> seen;
            for (size_t i = 0; i < rules.size(); ++i) {
                const int extra = first ? std::max(balance[texts[i]], 0) : std::max(-balance[texts[i]], 0);
                if (seen[texts[i]]++ < extra && !reach.note({rules[i]}))
                    return false;
            }
            return true;
        };
        if (!noteChanged(was, wasText, true) || !noteChanged(is, isText, false))
            return false;
    }
    for (const Entry* a : added)
        if (a && !reach.note(a->second->rules))
            return false;
    return true;
}

std::optional<std::string> StyleEngine::deltaPass(const StyleRequest& q, uint64_t client, ClientStyleState& s,
                                                  std::string& error) {
    std::optional<DeltaRefusal> refusal;
    if (s.token == 0 || !q.token || *q.token != s.token)
        refusal = DeltaRefusal::Token;
    else if (!s.arena)
        refusal = DeltaRefusal::Arena;
    else if (q.device_key() != s.deviceKey)
        refusal = DeltaRefusal::Device;
    else if (!stylist_ || (s.stylistGeneration != stylistGeneration_ && !restoreStylist(q, s)))
        refusal = DeltaRefusal::Stylist;
    else if (!s.namedRows)
        refusal = DeltaRefusal::UnnamedRows;
    else if (s.relativeSelectors)
        refusal = DeltaRefusal::Has;
    else if (!s.inputsCommitted)
        refusal = DeltaRefusal::UncommittedInputs;
    // A sheet added, taken out or changed: the stylist is made again, and only the elements the
    // changed sheets' rules can match restyle.
    SheetReach reach;
    std::optional<uint64_t> sheetsKey;
    if (!refusal && q.sheets) {
        const uint64_t key = stylistKeyOf(q);
        if (key != stylistKey_ || s.stylistGeneration != stylistGeneration_) {
            if (sheetReachOf(q, s, reach) && (!reach.faces || documentFacesOnly(s.fontFaces)))
                sheetsKey = key;
            else
                refusal = DeltaRefusal::Sheets;
        }
    }
    std::vector<std::pair<const UpdateInput*, uint32_t>> admitted;
    if (!refusal)
        for (const UpdateInput& u : *q.updates) {
            auto it = s.arena->indexOf(u.nodeId);
            if (!it) {
                refusal = DeltaRefusal::UnknownNode;
                break;
            }
            if (!s.generation || !s.generation->find(s.arena.get(), u.nodeId)) {
                refusal = DeltaRefusal::UnknownNode;
                break;
            }
            admitted.emplace_back(&u, *it);
        }
    if (refusal) {
        ++refusals_[*refusal];
        return std::nullopt;
    }
    Arena& arena = *s.arena;
    if (sheetsKey)
        ensureStylist(q, *sheetsKey);
    // Each update patches its input record and its arena node; the old record is the snapshot the
    // selector dependencies are checked against.
    DependencySet deps = dependenciesFor(arena);
    HintPlan plan;
    // The tree's changes go first, checked whole before anything changes (a refusal leaves the
    // retained tree as it was); an update of an element they took out is moot.
    const bool structure = !q.childLists.empty() || !q.insertions.empty();
    // Shadow trees whose sheets were edited: each host's new cascade, checked before anything
    // changes. What reaches past the tree (faces, keyframes) or :has(), before or now, is left to a
    // full pass.
    struct EditedScope {
        uint32_t host;
        std::shared_ptr<const CascadeData> data;
        uint64_t digest = 0;
    };
    std::vector<EditedScope> edited;
    {
        std::map<uint64_t, std::vector<const SheetInput*>> groups;
        for (const SheetInput& sh : q.shadowSheets)
            groups[static_cast<uint64_t>(sh.scope)].push_back(&sh);
        auto reachesPast = [](const CascadeData* data) {
            return data && (data->usesHas || !data->fontFaces.empty() || !data->keyframes.empty());
        };
        for (uint64_t id : q.shadowSheetHosts) {
            auto host = arena.indexOf(id);
            const ArenaNode* n = host ? &arena.nodes[*host] : nullptr;
            if (!n || n->kind != ArenaNode::Kind::Element || !n->shadowRoot ||
                !s.generation->find(&arena, id) ||
                reachesPast(arena.scopedCascadeData[*n->shadowRoot].get())) {
                ++refusals_[DeltaRefusal::Sheets];
                return std::nullopt;
            }
            EditedScope& scope = edited.emplace_back();
            scope.host = *host;
            if (auto list = groups.find(id); list != groups.end()) {
                scope.data = scopedCascade(list->second, q.device_key());
                StyleHasher digest;
                for (const SheetInput* sh : list->second)
                    digest.writeText(sh->css);
                scope.digest = digest.finish();
                if (reachesPast(scope.data.get())) {
                    ++refusals_[DeltaRefusal::Sheets];
                    return std::nullopt;
                }
            }
        }
    }
    TreePatchOutcome patched;
    if (structure) {
        // The new shadow trees' cascades. What they hold that reaches past their trees (faces,
        // keyframes) or :has() is left to a full pass.
        InsertedScopes scopes;
        std::map<uint64_t, std::vector<const SheetInput*>> groups;
        for (const SheetInput& sh : q.insertedSheets)
            groups[static_cast<uint64_t>(sh.scope)].push_back(&sh);
        std::optional<std::string> why;
        for (const auto& [host, list] : groups) {
            InsertedScope& scope = scopes[host];
            scope.data = scopedCascade(list, q.device_key());
            StyleHasher digest;
            for (const SheetInput* sh : list)
                digest.writeText(sh->css);
            scope.digest = digest.finish();
            if (scope.data->usesHas || !scope.data->fontFaces.empty() || !scope.data->keyframes.empty())
                why = "a new shadow tree's sheet holds :has(), faces or keyframes";
        }
        if (!why)
            why = apply_tree_patch(arena, *s.generation, q.childLists, q.insertions, scopes, deps, plan,
                                   patched);
        if (why) {
            ++refusals_[DeltaRefusal::Structure];
            if (q.diffLog)
                std::fprintf(stderr, "[style-diff] client=%llu delta refused: %s\n",
                             (unsigned long long)client, why->c_str());
            return std::nullopt;
        }
        s.rowMemo.grow(arena.nodes.size());
        for (uint32_t e : patched.removed) {
            RowMemoEntry& slot = s.rowMemo[e];
            s.rowMemo.forget(slot);
            slot = RowMemoEntry{};
        }
        s.animations->retainOnly([&arena](uint64_t identity) {
            auto it = identity > kMaxNodeId ? std::nullopt : arena.indexOf(identity);
            return it && arena.nodes[*it].kind == ArenaNode::Kind::Element;
        });
    }
    // An edited shadow tree's sheets reach its host (:host), its tree and what is slotted into it.
    for (const EditedScope& scope : edited) {
        const ArenaNode& host = arena.nodes[scope.host];
        if (!host.shadowRoot)
            continue;
        arena.scopedCascadeData[*host.shadowRoot] = scope.data;
        if (NodeInputRecord* record = s.generation->find(&arena, host.identity))
            record->scopedSheetsDigest = scope.digest;
        plan.add(scope.host, RestyleSubtree);
    }
    // An element whose inputs change beside the sheets may have matched a changed rule by its old
    // ones (its new class no longer names the rule's subject): the reach is asked of both.
    if (sheetsKey)
        for (const auto& [u, index] : admitted)
            if (arena.nodes[index].identity == u->nodeId)
                if (uint16_t hint = reach.hintFor(arena.nodes[index]))
                    plan.add(index, hint);
    for (auto& [u, index] : admitted) {
        if (arena.nodes[index].identity != u->nodeId)
            continue;
        NodeInputRecord& record = *s.generation->find(s.arena.get(), u->nodeId);
        ArenaNode& node = arena.nodes[index];
        InputCategories c =
            InputCategories::between_elements(ElementInputs::in(&arena, record, u->nodeId), u->fields);
        if (!c.any())
            continue;
        // The record and what the patch changes of the node, as they were, are the snapshot.
        const NodeInputRecord oldRecord = record;
        const std::string oldId = node.id;
        const ClassList oldClasses = node.classes;
        const AttributeList oldAttributes = node.attributes;
        const std::optional<std::array<double, 2>> oldContainer = node.containerBox();
        ElementInputs old = ElementInputs::of(oldRecord, node);
        old.id = &oldId, old.classes = &oldClasses, old.attributes = &oldAttributes,
        old.container = &oldContainer;
        patch_input_record(record, u->fields, c.elementMask());
        arena.apply_element_inputs(node, u->fields, c.elementMask());
        if (!node.inFlatTree)
            continue;
        if (c.style || c.hints)
            plan.add(index, RestyleSelf);
        if (c.container)
            plan.add(index, RestyleSubtree);
        if (c.classes || c.attrs || c.id || c.state) {
            auto changed =
                InputDelta::between(old, ElementInputs::of(record, node)).selector_inputs_changed();
            if (!changed || nth_of_dependency(deps, *changed))
                mark_changed(plan, arena, index, deps);
            else
                invalidate_from_snapshot(plan, arena, index, *changed, deps);
            mark_relative_anchors(plan, arena, index, deps);
        }
    }
    if (sheetsKey) {
        // The kept styles are the new stylist's from here on (a refusal above left them the old one's).
        s.stylistGeneration = stylistGeneration_;
        s.authorSheets = stylist_->authorSheets;
        s.agentSheets = stylist_->userAgent->sheets;
        s.stylistKey = stylistKey_;
        // As a full pass decides it: deltas follow :has() in subjects only, so a sheet that put
        // :has() elsewhere leaves the next element change to a full pass.
        bool relative = stylist_->author->usesHas || stylist_->userAgent->usesHas;
        for (const auto& data : arena.scopedCascadeData)
            relative |= data && data->usesHas;
        s.relativeSelectors = relative && (deps.hasOutsideSubject || !deps.hasInSubject);
        for (uint32_t i = 0; i < arena.nodes.size(); ++i) {
            const ArenaNode& n = arena.nodes[i];
            if (n.kind != ArenaNode::Kind::Element || !n.inFlatTree)
                continue;
            if (uint16_t hint = reach.hintFor(n))
                plan.add(i, hint);
        }
    }
    // The document's faces again where a sheet put in or taken out held some (a delta's sheets are
    // the document's).
    const uint64_t faceRevision = s.faceRevision;
    if (sheetsKey && reach.faces)
        collect_font_faces(q, s, {});
    std::set<uint32_t> restyled;
    animations_ = s.animations.get();
    previousArena_ = nullptr;
    const uint64_t testedBefore = css::selectorsTestedOnThisThread();
    restyleWithPlan(arena, plan, restyled);
    restyleEndedAnimations(arena, &restyled);
    animations_ = nullptr;
    lastRestyledCount = restyled.size();
    lastSelectorsTested = css::selectorsTestedOnThisThread() - testedBefore;
    // Every new element gets its row, styled or not (under display: none).
    restyled.insert(patched.inserted.begin(), patched.inserted.end());
    lastComputedClient_ = client;
    s.token = nextNonZero(s.token);
    s.animations->finish_animations(nowSeconds_, s.undisplayed);
    std::string out;
    writeHeader(out, client, s.token, false, RequestMode::Delta, false, nullptr,
                s.animations->needs_wake_up(nowSeconds_, s.undisplayed));
    emitSparse(out, arena, s, restyled, false, q.rowReferences, q.rowPatches);
    if (structure) {
        // The ordinals of the elements that left, for the client to let go of.
        out.pop_back();
        out += ",\"removed\":[";
        bool first = true;
        for (uint32_t e : patched.removed) {
            if (arena.nodes[e].kind != ArenaNode::Kind::Element || !arena.nodes[e].elementOrdinal)
                continue;
            out += (first ? "" : ",") + std::to_string(*arena.nodes[e].elementOrdinal);
            first = false;
        }
        out += "]}";
    }
    if (s.faceRevision != faceRevision) {
        out.pop_back();
        appendFontFaces(out, s);
        out += '}';
    }
    (void)error;
    return out;
}

uint64_t StyleEngine::publish(uint64_t client, bool owns, std::shared_ptr<const std::string> owned,
                              bool refers) {
    lastTicket_ = nextNonZero(lastTicket_);
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->client == client ? pending_.erase(it) : std::next(it);
    while (pending_.size() > kMaxPending - 1) {
        PendingResponse dropped = pending_.front();
        pending_.pop_front();
        if (dropped.ownsClient && !dropped.delivered)
            forget(dropped.client);
    }
    PendingResponse p;
    p.owned = std::move(owned);
    p.ticket = lastTicket_;
    p.client = client;
    p.ownsClient = owns;
    p.refersToClient = refers;
    pending_.push_back(std::move(p));
    return lastTicket_;
}

void StyleEngine::forget(uint64_t client) {
    clients_.erase(client);
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->client == client ? pending_.erase(it) : std::next(it);
}

void StyleEngine::log_traffic(const StyleRequest& q, uint64_t client, const char* outcome,
                              uint64_t requestBytes, uint64_t responseBytes) {
    if (!q.diffLog)
        return;
    std::string map = "{";
    bool first = true;
    for (auto& [r, n] : refusals_) {
        if (!first)
            map += ",";
        first = false;
        map += std::string(refusalName(r)) + ":" + std::to_string(n);
    }
    map += "}";
    std::fprintf(stderr,
                 "[style-diff] client=%llu delta=%s outcome=%s full_passes=%llu accepted_deltas=%llu "
                 "delta_refusals=%s "
                 "request_bytes=%llu response_bytes=%llu delta_request_bytes=%llu delta_response_bytes=%llu "
                 "rules_filed=%llu\n",
                 (unsigned long long)client, q.mode == RequestMode::Delta ? "true" : "false", outcome,
                 (unsigned long long)fullPasses_, (unsigned long long)acceptedDeltas_, map.c_str(),
                 (unsigned long long)requestBytes, (unsigned long long)responseBytes,
                 (unsigned long long)deltaRequestBytes_, (unsigned long long)deltaResponseBytes_,
                 (unsigned long long)rulesFiled_);
    // What an accepted delta restyled: the work its invalidation asked for.
    if (q.mode == RequestMode::Delta && std::string_view(outcome) == "computed")
        std::fprintf(stderr, "[style-diff] client=%llu delta_pass restyled=%zu selectors_tested=%llu\n",
                     (unsigned long long)client, lastRestyledCount, (unsigned long long)lastSelectorsTested);
}

int64_t StyleEngine::compute(const uint8_t* request, uint64_t length, const NodeWire* wire, uint8_t* out,
                             uint64_t capacity, uint64_t* ticketOut, double now) {
    // Between requests no resolution holds pool ids outside a style: texts no style holds go.
    css::ValuePool::collectIfGrown();
    adoptPreparedSheets();
    rulesFiled_ = 0;
    auto failWith = [](const std::string& message) {
        std::fprintf(stderr, "ui_style_compute: %s\n", message.c_str());
        return int64_t(-1);
    };
    std::string why;
    if (!validUtf8(request, length, why))
        return failWith("style request UTF-8: " + why);
    if (wire && !validUtf8(reinterpret_cast<const uint8_t*>(wire->strings.data()), wire->strings.size(), why))
        return failWith("style request node strings UTF-8: " + why);
    std::string_view text(reinterpret_cast<const char*>(request), length);
    // The request as one byte string, for the digest and the byte comparison with the last one: the
    // JSON, then (it holds no 0 byte) a 0 byte, the slots' count and bytes and the strings.
    std::string wireText;
    if (wire) {
        const uint64_t slotBytes = wire->slotCount * sizeof(double);
        wireText.reserve(length + 9 + slotBytes + wire->strings.size());
        wireText.append(text);
        wireText += '\0';
        wireText.append(reinterpret_cast<const char*>(&slotBytes), 8);
        wireText.append(reinterpret_cast<const char*>(wire->slots), slotBytes);
        wireText.append(wire->strings);
    }
    const std::string_view whole = wire ? std::string_view(wireText) : text;
    nowSeconds_ = now / 1000;
    pendingRows_.clear();
    std::string error;
    auto parsed = parseStyleRequest(text, error, wire);
    if (!parsed)
        return failWith("style request parse: " + error);
    auto deliver = [&](uint64_t ticket) -> int64_t {
        for (PendingResponse& p : pending_)
            if (p.ticket == ticket) {
                auto payload = payloadFor(p);
                if (!payload)
                    return -1;
                bool copied = false;
                int64_t n = copyOut(*payload, out, capacity, &copied);
                if (copied)
                    p.delivered = true;
                if (ticketOut)
                    *ticketOut = ticket;
                return n;
            }
        return -1;
    };
    if (parsed->validateBackground) {
        auto block = css::parseDeclarationBlock("background:" + *parsed->validateBackground, "about:blank");
        auto payload = std::make_shared<std::string>(std::string("{\"backgroundValid\":") +
                                                     (block->declarations.empty() ? "false" : "true") + "}");
        return deliver(publish(0, false, payload, false));
    }
    StyleRequest& q = parsed->request;
    if (q.snapshots && !q.invalidate)
        return failWith("style request asks for snapshots with invalidation off");
    if (q.mode == RequestMode::Delta)
        deltaRequestBytes_ += length + (wire ? wire->slotCount * sizeof(double) + wire->strings.size() : 0);
    // Adoption checks.
    for (const PendingResponse& p : pending_)
        if (p.client == q.client && p.ownsClient && !p.delivered) {
            forget(q.client);
            break;
        }
    if (q.adopted) {
        auto it = clients_.find(q.client);
        if (it != clients_.end() && it->second.token != *q.adopted)
            forget(q.client);
    }
    bool existing = q.client != 0 && clients_.count(q.client);
    uint64_t client = existing ? q.client : nextClient_ + 1;
    // A request the same as the last one: by its bytes where the last one's are kept (a full pass
    // with invalidation keeps them), else by their digest. The digest is taken only where it is
    // compared or kept for the next request: a large page's wire is 13.6 MB, about 16 ms to hash.
    const ClientStyleState* last = existing ? &clients_.at(client) : nullptr;
    sameText_ = last && last->requestText && *last->requestText == whole;
    const bool keepsText = q.mode == RequestMode::Full && q.invalidate;
    std::optional<uint64_t> digest;
    if (!keepsText || (last && !last->requestText && last->requestDigest)) {
        StyleHasher digestHash;
        digestHash.writeU64(whole.size());
        digestHash.write(whole.data(), whole.size());
        digest = digestHash.finish();
    }
    const bool sameRequest = sameText_ || (digest && last && last->requestDigest == digest);
    if (existing && q.mode != RequestMode::Delta) {
        if (last->payload && last->reusable && sameRequest &&
            (!last->timeDependent || last->timestamp == now))
            return deliver(publish(client, false, nullptr, true));
    }
    ClientStyleState state;
    sameDigest_ = last && last->payload && sameRequest;
    if (existing) {
        state = std::move(clients_[client]);
        clients_.erase(client);
    }
    bool reset = !existing;
    // A client whose URL table outgrew its budget starts over.
    if (existing && q.mode == RequestMode::Full && state.urlBytes > kUrlTableBudget) {
        uint64_t token = state.token;
        state = ClientStyleState{};
        state.token = token;
        reset = true;
    }
    std::optional<std::string> payload;
    const bool textsResolved = resolveSheetTexts(q, state);
    if (q.mode == RequestMode::Full && !textsResolved) {
        if (existing)
            clients_[client] = std::move(state);
        return failWith("a full style request names a sheet by a text number the engine does not hold");
    }
    if (q.mode == RequestMode::Full) {
        bool touched = false;
        auto result = fullPass(q, client, reset, state, touched);
        if (result.index() == 1) {
            if (existing && !touched)
                clients_[client] = std::move(state);
            else
                forget(client);
            return failWith(std::get<1>(result));
        }
        payload = std::move(std::get<0>(result));
        ++fullPasses_;
        state.reusable = true;
        // The wire's byte string is not read again: it is kept as it is, not copied (13.6 MB on a
        // page of 100,000 elements).
        if (!q.invalidate)
            state.requestText.reset();
        else if (wire)
            state.requestText = std::move(wireText);
        else
            state.requestText = std::string(whole);
    } else if (q.mode == RequestMode::Delta) {
        if (existing && !textsResolved)
            ++refusals_[DeltaRefusal::Sheets];
        else if (existing)
            payload = deltaPass(q, client, state, error);
        else
            ++refusals_[DeltaRefusal::Token];
        if (payload) {
            ++acceptedDeltas_;
            deltaResponseBytes_ += payload->size();
            state.reusable = false;
            state.requestText.reset(); // the retained tree no longer matches that text
        }
    } else {
        if (existing)
            payload = timeOnlyPass(q, client, state);
        if (payload)
            state.reusable = false;
    }
    if (!payload) {
        if (existing)
            clients_[client] = std::move(state);
        auto refusal =
            std::make_shared<std::string>("{\"client\":" + std::to_string(client) + ",\"needFull\":true}");
        if (q.mode == RequestMode::Delta)
            deltaResponseBytes_ += refusal->size();
        log_traffic(q, client, "refusal", whole.size(), refusal->size());
        return deliver(publish(client, false, refusal, false));
    }
    log_traffic(q, client, "computed", whole.size(), payload->size());
    // Kept until the next pass: without the room reserved while the rows were written (a large
    // page's rows that repeat earlier ones are a fraction of it).
    payload->shrink_to_fit();
    state.payload = std::make_shared<std::string>(std::move(*payload));
    state.rowMemo.adopt(pendingRows_, state.payload);
    pendingRows_.clear();
    state.requestDigest = digest;
    state.timestamp = now;
    state.timeDependent = state.animations->needs_wake_up(nowSeconds_, state.undisplayed);
    if (!existing) {
        while (clients_.size() > kMaxClients - 1) {
            uint64_t smallest = clients_.begin()->first;
            for (auto& [id, st] : clients_)
                smallest = std::min(smallest, id);
            forget(smallest);
        }
        nextClient_ = std::max(nextClient_, client);
    }
    clients_[client] = std::move(state);
    return deliver(publish(client, true, nullptr, true));
}

int64_t StyleEngine::lastPayload(uint64_t ticket, uint8_t* out, uint64_t capacity) {
    if (ticket == 0)
        return -1;
    for (PendingResponse& p : pending_)
        if (p.ticket == ticket) {
            auto payload = payloadFor(p);
            if (!payload)
                return -1;
            bool copied = false;
            int64_t n = copyOut(*payload, out, capacity, &copied);
            if (copied)
                p.delivered = true;
            return n;
        }
    return -1;
}

void StyleEngine::releaseClient(uint64_t client) {
    clients_.erase(client);
}

int64_t StyleEngine::resolveUndisplayed(uint64_t client, uint64_t token, uint64_t nodeId, uint8_t* out,
                                        uint64_t capacity) {
    auto it = clients_.find(client);
    if (it == clients_.end())
        return -2;
    ClientStyleState& s = it->second;
    if (token == 0 || nodeId == 0 || nodeId > kMaxNodeId || token != s.token)
        return -2;
    if (s.stylistGeneration != stylistGeneration_ || !s.payload)
        return -2;
    if (!s.arena || s.arena->nodes.size() <= 1)
        return -2;
    auto found = s.arena->indexOf(nodeId);
    if (!found)
        return -2;
    Arena& arena = *s.arena;
    uint32_t e = *found;
    if (arena.nodes[e].kind != ArenaNode::Kind::Element)
        return -2;
    if (!arena.nodes[e].inFlatTree)
        return copyOut("[]", out, capacity);
    if (!stylist_)
        return -2;
    std::vector<uint32_t> chain{e};
    if (!arena.nodes[e].style)
        for (auto p = arena.traversal_parent_index(e); p && !arena.nodes[*p].style;
             p = arena.traversal_parent_index(*p))
            chain.push_back(*p);
    std::reverse(chain.begin(), chain.end());
    css::StyleResolver resolver(arena, stylist_->device);
    std::map<uint32_t, StylePtr> resolved;
    for (uint32_t c : chain) {
        if (arena.nodes[c].style && c == e) {
            resolved[c] = arena.nodes[c].style;
            continue;
        }
        auto parent = arena.traversal_parent_index(c);
        const ComputedStyle* ps = nullptr;
        if (parent)
            ps = resolved.count(*parent) ? resolved[*parent].get() : arena.nodes[*parent].style.get();
        uint32_t root = arena.rootElement();
        const ComputedStyle* rs = root != c ? arena.nodes[root].style.get() : nullptr;
        css::ElementInputs inputs{arena.nodes[c].styleAttribute.get(),
                                  arena.nodes[c].presentationalHints.get()};
        resolved[c] = resolver.resolve(c, cascadesFor(arena, c), inputs, ps, rs, nullptr);
    }
    std::string o = "[";
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i)
            o += ',';
        if (!resolved[chain[i]])
            return -1;
        o += "[" + std::to_string(arena.nodes[chain[i]].identity) + ",";
        write_style_row(o, resolved[chain[i]].get(), nullptr);
        o += "]";
    }
    o += "]";
    return copyOut(o, out, capacity);
}

void setCacheBudgetsForTesting(size_t sheetBytes, size_t urlBytes) {
    kSheetCacheBudget = sheetBytes;
    kUrlTableBudget = urlBytes;
}

void setScopedCacheBudgetForTesting(size_t bytes) {
    kScopedCacheBudget = bytes;
}

} // namespace ui_web::style_engine

using ui_web::style_engine::engine;

namespace {

// Broken invariants inside the engine surface as a failure of the call, never as an exception
// crossing the C interface.
template <typename F> int64_t guarded(const char* name, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: internal fault: %s\n", name, e.what());
        return -1;
    }
}

} // namespace

extern "C" {

int32_t ui_web_contract_version(void) {
    return 40;
}

int64_t ui_style_compute(const uint8_t* request, uint64_t request_length, uint8_t* out, uint64_t capacity,
                         uint64_t* ticket_out, double timestamp) {
    if (ticket_out)
        *ticket_out = 0;
    if (!request || request_length == 0)
        return -1;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return guarded("ui_style_compute", [&] {
        return e.compute(request, request_length, nullptr, out, capacity, ticket_out, timestamp);
    });
}

int64_t ui_style_compute_tree(const uint8_t* request, uint64_t request_length, const double* slots,
                              uint64_t slot_count, const uint8_t* strings, uint64_t strings_length,
                              uint8_t* out, uint64_t capacity, uint64_t* ticket_out, double timestamp) {
    if (ticket_out)
        *ticket_out = 0;
    if (!request || request_length == 0 || (!slots && slot_count) || (!strings && strings_length))
        return -1;
    ui_web::style_engine::NodeWire wire{
        slots, slot_count, std::string_view(reinterpret_cast<const char*>(strings), strings_length)};
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return guarded("ui_style_compute", [&] {
        return e.compute(request, request_length, &wire, out, capacity, ticket_out, timestamp);
    });
}

int64_t ui_style_last_payload(uint64_t ticket, uint8_t* out, uint64_t capacity) {
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return e.lastPayload(ticket, out, capacity);
}

int64_t ui_style_property_names(uint8_t* out, uint64_t capacity) {
    static const std::string names = ui_web::style_engine::property_names_json();
    if (out && capacity >= names.size())
        std::memcpy(out, names.data(), names.size());
    return static_cast<int64_t>(names.size());
}

namespace {
// A custom property's value holds no bad string or URL and no closing bracket without its opener.
bool customValueTokensValid(const ui_web::css::ComponentValues& values) {
    using ui_web::css::TokenType;
    for (const auto& cv : values) {
        if (cv.isToken(TokenType::BadString) || cv.isToken(TokenType::BadUrl) ||
            cv.isToken(TokenType::RightParen) || cv.isToken(TokenType::RightBracket) ||
            cv.isToken(TokenType::RightBrace))
            return false;
        if (!cv.children.empty() && !customValueTokensValid(cv.children))
            return false;
    }
    return true;
}
} // namespace

int32_t ui_style_declaration_valid(const uint8_t* name, uint64_t name_length, const uint8_t* value,
                                   uint64_t value_length) {
    if ((!name && name_length) || (!value && value_length))
        return -1;
    std::string property(reinterpret_cast<const char*>(name), name_length);
    if (property.rfind("--", 0) == 0) {
        // A custom property: its name as written, one declaration of it, not important, and a trailing
        // "!" that is not a priority is refused.
        if (property.size() <= 2 || property.find_first_of(":;{}() \t\n\f\r") != std::string::npos)
            return 0;
        auto& e = engine();
        std::lock_guard lock(e.mutex);
        return static_cast<int32_t>(guarded("ui_style_declaration_valid", [&]() -> int64_t {
            std::string text =
                property + ":" + std::string(reinterpret_cast<const char*>(value), value_length);
            auto declarations = ui_web::css::parseAListOfDeclarations(text);
            if (declarations.size() != 1 || declarations[0].name != property || declarations[0].important)
                return 0;
            // A semicolon outside brackets would end the declaration.
            for (const auto& cv : ui_web::css::parseAListOfComponentValues(
                     std::string_view(reinterpret_cast<const char*>(value), value_length)))
                if (cv.isToken(ui_web::css::TokenType::Semicolon))
                    return 0;
            const auto& tokens = declarations[0].value;
            if (!tokens.empty() && tokens.back().isToken(ui_web::css::TokenType::Delim) &&
                tokens.back().token.isDelim('!'))
                return 0;
            return customValueTokensValid(tokens) ? 1 : 0;
        }));
    }
    for (char& c : property)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (property.find_first_of(":;{}") != std::string::npos)
        return -1;
    if (!ui_web::css::propertyIdByName(property) && !ui_web::css::isShorthand(property))
        return -1;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return static_cast<int32_t>(guarded("ui_style_declaration_valid", [&]() -> int64_t {
        // One declaration of this property and nothing else: a value cannot carry a second one.
        std::string text = property + ":" + std::string(reinterpret_cast<const char*>(value), value_length);
        auto declarations = ui_web::css::parseAListOfDeclarations(text);
        if (declarations.size() != 1 || declarations[0].name != property || declarations[0].important)
            return 0;
        std::vector<ui_web::css::PropertyDeclaration> out;
        return ui_web::css::expandDeclaration(std::move(declarations[0]), out) && !out.empty() ? 1 : 0;
    }));
}

int32_t ui_style_supports_condition(const uint8_t* text, uint64_t length) {
    if (!text && length)
        return -1;
    const std::string condition(reinterpret_cast<const char*>(text), length);
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return static_cast<int32_t>(guarded("ui_style_supports_condition", [&]() -> int64_t {
        if (ui_web::css::evaluateSupportsCondition(ui_web::css::parseAListOfComponentValues(condition)))
            return 1;
        return ui_web::css::evaluateSupportsCondition(
                   ui_web::css::parseAListOfComponentValues("(" + condition + ")"))
                   ? 1
                   : 0;
    }));
}

int32_t ui_style_media_matches(const uint8_t* text, uint64_t length, double viewport_width,
                               double viewport_height, double device_pixel_ratio, uint32_t max_touch_points) {
    if (!text && length)
        return -1;
    const std::string media(reinterpret_cast<const char*>(text), length);
    ui_web::css::Device device;
    // The device a style request builds, so scripts and sheets see one answer.
    device.viewportWidth = static_cast<float>(viewport_width);
    device.viewportHeight = static_cast<float>(viewport_height);
    device.devicePixelRatio = device_pixel_ratio;
    device.coarsePointer = max_touch_points > 0;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return static_cast<int32_t>(guarded("ui_style_media_matches", [&]() -> int64_t {
        return ui_web::css::evaluateMediaQueryList(ui_web::css::parseAListOfComponentValues(media), device)
                   ? 1
                   : 0;
    }));
}

int64_t ui_style_expand_declaration(const uint8_t* name, uint64_t name_length, const uint8_t* value,
                                    uint64_t value_length, uint8_t* out, uint64_t capacity) {
    if ((!name && name_length) || (!value && value_length))
        return -1;
    std::string property(reinterpret_cast<const char*>(name), name_length);
    for (char& c : property)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (property.rfind("--", 0) == 0 || property.find_first_of(":;{}") != std::string::npos)
        return -1;
    if (!ui_web::css::propertyIdByName(property) && !ui_web::css::isShorthand(property))
        return -1;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return guarded("ui_style_expand_declaration", [&]() -> int64_t {
        std::string text = property + ":" + std::string(reinterpret_cast<const char*>(value), value_length);
        auto declarations = ui_web::css::parseAListOfDeclarations(text);
        if (declarations.size() != 1 || declarations[0].name != property || declarations[0].important)
            return -1;
        std::vector<ui_web::css::PropertyDeclaration> longhands;
        if (!ui_web::css::expandDeclaration(std::move(declarations[0]), longhands) || longhands.empty())
            return -1;
        std::string answer;
        for (const auto& longhand : longhands) {
            if (longhand.custom || longhand.hasVar || longhand.wide != ui_web::css::CssWideKeyword::None)
                return -1;
            answer += ui_web::css::generated::kProperties[static_cast<size_t>(longhand.id)].name;
            answer += '\x1f';
            answer += ui_web::css::serializeComponentValues(ui_web::css::trimWhitespace(longhand.value));
            answer += '\x1e';
        }
        if (out && capacity >= answer.size())
            std::memcpy(out, answer.data(), answer.size());
        return static_cast<int64_t>(answer.size());
    });
}

void ui_style_prepare_sheet(const uint8_t* css, uint64_t css_length, const uint8_t* identity,
                            uint64_t identity_length, const uint8_t* base_url, uint64_t base_url_length) {
    if ((!css && css_length) || (!identity && identity_length) || (!base_url && base_url_length))
        return;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    (void)guarded("ui_style_prepare_sheet", [&]() -> int64_t {
        e.prepareSheet(std::string(reinterpret_cast<const char*>(css), css_length),
                       std::string(reinterpret_cast<const char*>(identity), identity_length),
                       std::string(reinterpret_cast<const char*>(base_url), base_url_length));
        return 0;
    });
}

void ui_style_release_client(uint64_t client) {
    if (client == 0)
        return;
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    e.releaseClient(client);
}

int64_t ui_style_resolve_undisplayed(uint64_t client, uint64_t token, uint64_t node_id, uint8_t* out,
                                     uint64_t capacity) {
    auto& e = engine();
    std::lock_guard lock(e.mutex);
    return guarded("ui_style_resolve_undisplayed",
                   [&] { return e.resolveUndisplayed(client, token, node_id, out, capacity); });
}

} // extern "C"
