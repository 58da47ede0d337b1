/*
 * Registers fonts under private names, loads system faces on demand and drops cached answers once
 * files, settings or deadlines change. bumpGenerations raises both the font and the resolution
 * generation, bumpResolutionGeneration only the latter, and either one clears the caches.
 * beginTextCall is the point where old private faces are evicted and released names become free
 * again, so neither happens in the middle of a call. Face bytes are shared between stores through
 * a locked process-wide table, while a store's own state is used without a lock.
 */
#include "FontStoreState.h"
#include "BigEndian.h"
#include "UnicodeData.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ui_web::text {

using platform_fonts::FaceKey;
using platform_fonts::FontBytes;

namespace {

// A soft limit: registering a face does not check it, so the total can exceed it until the next
// beginTextCall evicts.
constexpr uint64_t kPrivateByteLimit = 134217728; // 128 MiB
constexpr uint64_t kMaxFontFileBytes = 134217728; // 128 MiB, whole files and cut-out faces alike

using font_bytes::be32;
// Writes big-endian, the order be32 reads: 0x01020304 becomes the bytes 1, 2, 3, 4. The four bytes
// at the position must already exist.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The file stamp is part of the key, so a file that has changed on disk misses the old entry
// instead of getting outdated bytes.
struct ByteKey {
    std::string path;
    FileStamp stamp;
    uint32_t faceIndex;
    bool operator<(const ByteKey& o) const {
        return std::tie(path, stamp.length, stamp.modified, faceIndex) <
               std::tie(o.path, o.stamp.length, o.stamp.modified, o.faceIndex);
    }
};

// Face bytes shared by every store of the process while some holder keeps them alive.
struct SharedFaceBytes {
    // Guards both maps. It is held for lookups and inserts but not while a file is read, so a slow
    // disk does not block other stores.
    std::mutex mutex;
    std::map<ByteKey, std::weak_ptr<const platform_fonts::FontData>> wholeFiles;
    std::map<ByteKey, std::weak_ptr<const platform_fonts::FontData>> isolatedFaces;
};
SharedFaceBytes& sharedFaceBytes() {
    static SharedFaceBytes shared;
    return shared;
}

// Entries hold weak pointers, so freed bytes leave dead keys behind; inserting is when they are
// swept out.
template <typename Map> void pruneDead(Map& map) {
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole file within the cap, mapped where it can be (read into memory where it cannot).
FontBytes wholeFile(int fd) {
    struct stat info {};
    // Only regular files pass, which keeps directories, pipes and devices out.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) > kMaxFontFileBytes)
        return nullptr;
    if (auto mapped = platform_fonts::FontData::map(fd, uint64_t(info.st_size)))
        return mapped;
    auto bytes = platform_fonts::readAt(fd, 0, uint64_t(info.st_size), kMaxFontFileBytes);
    return bytes ? platform_fonts::fontBytes(std::move(*bytes)) : nullptr;
}

// A standalone font holding one face of a collection, tables padded to 4 bytes.
std::optional<std::vector<uint8_t>> cutCollectionFace(int fd, uint32_t faceIndex) {
    // Table offsets in a collection count from the start of the file, so each table is read from
    // there and its record rewritten to point into the new buffer. Table contents and the other
    // record fields are copied unchanged.
    auto directory = platform_fonts::faceDirectory(fd, faceIndex);
    if (!directory)
        return std::nullopt;
    std::vector<uint8_t> out = directory->offsetTable;
    out.insert(out.end(), directory->tableRecords.begin(), directory->tableRecords.end());
    size_t count = directory->tableRecords.size() / 16;
    for (size_t i = 0; i < count; ++i) {
        // The offset table takes 12 bytes and each record 16, with the table's offset at byte 8
        // and its length at byte 12. The third record therefore starts at 44.
        size_t record = 12 + i * 16;
        if (record + 16 > out.size())
            return std::nullopt;
        uint32_t offset = be32(&out[record + 8]);
        uint32_t length = be32(&out[record + 12]);
        // Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8. The 64-bit arithmetic keeps
        // a length near the 32-bit maximum from wrapping to a small number and slipping past the
        // cap.
        uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
        if (out.size() + padded > kMaxFontFileBytes)
            return std::nullopt;
        auto table = platform_fonts::readAt(fd, offset, length, kMaxFontFileBytes);
        if (!table)
            return std::nullopt;
        // The table lands at the current end of the buffer, so its offset has to be stored before
        // the bytes are appended. The cap above keeps that offset within 32 bits.
        put32(out, record + 8, uint32_t(out.size()));
        out.insert(out.end(), table->begin(), table->end());
        out.resize(out.size() + (padded - length), 0);
    }
    return out;
}

} // namespace

std::atomic<uint64_t>& systemFontEpoch() {
    static std::atomic<uint64_t> epoch{0};
    return epoch;
}

// Splits text into byte ranges that cover it without gaps, one per user-perceived character. This
// is a reduced form of grapheme splitting: it joins extending marks, spacing marks, joiner
// sequences and flag pairs. Bytes that do not decode count as U+FFFD.
std::vector<ByteRange> defaultClusters(std::string_view text) {
    std::vector<ByteRange> out;
    size_t at = 0;
    char32_t previous = 0;
    bool regionalOpen = false;
    while (at < text.size()) {
        size_t start = at;
        char32_t c = detail::nextCodePoint(text, at).value_or(0xFFFD);
        bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        bool extends =
            !out.empty() &&
            (detail::isGraphemeExtend(c) || detail::isSpacingMark(c) || c == 0x200D ||
             (previous == 0x200D && detail::isExtendedPictographic(c)) || (regional && regionalOpen));
        if (extends) {
            out.back().second = at;
            // Two regional indicators make one flag, so the second closes the pair. Four in a row,
            // 4 bytes each, give the ranges 0 to 8 and 8 to 16.
            regionalOpen = false;
        } else {
            out.push_back({start, at});
            regionalOpen = regional;
        }
        previous = c;
    }
    return out;
}

// Returns sorted, disjoint ranges. Touching ranges merge as well: (3,5), (0,3), (4,4) and (7,9)
// become (0,5) and (7,9), the empty one being dropped.
std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges) {
    std::erase_if(ranges, [](const ByteRange& r) { return r.first >= r.second; });
    std::sort(ranges.begin(), ranges.end());
    std::vector<ByteRange> out;
    for (const auto& r : ranges) {
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

// For a font with an optical size axis, replaces any such setting with opticalSize limited to the
// axis range: 6 on an axis from 8 to 144 becomes 8. Without that axis the settings pass through
// untouched.
std::vector<platform_fonts::Variation> runVariations(std::vector<platform_fonts::Variation> settings,
                                                     const std::vector<platform_fonts::AxisRange>& axes,
                                                     float opticalSize) {
    for (const auto& axis : axes) {
        if (axis.tag != platform_fonts::kTagOpsz)
            continue;
        std::erase_if(settings,
                      [](const platform_fonts::Variation& v) { return v.tag == platform_fonts::kTagOpsz; });
        float v = opticalSize;
        if (std::isfinite(axis.minimum) && std::isfinite(axis.maximum) && axis.minimum <= axis.maximum)
            v = std::clamp(opticalSize, axis.minimum, axis.maximum);
        settings.push_back({platform_fonts::kTagOpsz, v});
        break;
    }
    return settings;
}

FontStore::FontStore(std::unique_ptr<platform_fonts::Resolver> resolver, uint64_t discoveryKey,
                     std::shared_ptr<std::atomic<uint64_t>> epochCell)
    : s_(std::make_unique<State>()) {
    s_->resolver = std::move(resolver);
    s_->discoveryKey = discoveryKey;
    s_->epochCell = std::move(epochCell);
    // Starting from the current epoch keeps the first check from treating earlier changes as new.
    // Without a cell of its own the store follows the process-wide epoch.
    s_->systemEpochSeen = s_->epochCell ? s_->epochCell->load() : systemFontEpoch().load();
    s_->clock = [] { return Instant(std::chrono::steady_clock::now().time_since_epoch()); };
    s_->clusterSplitter = defaultClusters;
}

FontStore::~FontStore() {
    // The purge waits for the last owner of the epoch cell, since stores sharing the cell may
    // still use what is kept under the key. Key 0 means there is nothing to purge.
    if (s_->discoveryKey != 0 && (!s_->epochCell || s_->epochCell.use_count() == 1))
        purgeDiscoveryKey(s_->discoveryKey);
}

// The store gets an epoch cell of its own, so changes to the process-wide epoch do not reach it.
std::unique_ptr<FontStore> FontStore::withSystemFonts() {
    auto store = std::make_unique<FontStore>(std::make_unique<platform_fonts::linux::LinuxResolver>(), 0,
                                             std::make_shared<std::atomic<uint64_t>>(0));
    store->s_->warmup = std::make_unique<platform_fonts::linux::FontconfigWarmup>();
    return store;
}

std::unique_ptr<FontStore> FontStore::bundledOnly() {
    return std::make_unique<FontStore>(std::make_unique<platform_fonts::NullResolver>(), 0, nullptr);
}

FontStore::State& FontStore::state() {
    return *s_;
}
const FontStore::State& FontStore::state() const {
    return *s_;
}

void FontStore::setClock(std::function<Instant()> clock) {
    s_->clock = std::move(clock);
}
Instant FontStore::now() const {
    return s_->now();
}
FontCollection& FontStore::collection() {
    return s_->collection;
}
const FontCollection& FontStore::collection() const {
    return s_->collection;
}
const platform_fonts::Resolver& FontStore::resolver() const {
    return *s_->resolver;
}

uint64_t FontStore::fontGeneration() const {
    return s_->fontGeneration;
}
uint64_t FontStore::resolutionGeneration() const {
    return s_->resolutionGeneration;
}
uint64_t FontStore::visibilityEpoch() const {
    return s_->visibilityEpoch;
}
uint32_t FontStore::demandGeneration() const {
    return s_->demandGeneration;
}

// Refreshes first, so pending retries and system changes are already counted. The result is not 0
// for any generation: 0 gives 1, and the largest value gives 1 instead of wrapping.
uint64_t FontStore::contextGeneration() {
    refreshResolutionGeneration();
    uint64_t g = s_->resolutionGeneration;
    return g == UINT64_MAX ? 1 : g + 1;
}

void FontStore::bumpGenerations() {
    ++s_->fontGeneration;
    ++s_->resolutionGeneration;
    clearFontCaches();
}

void FontStore::bumpResolutionGeneration() {
    ++s_->resolutionGeneration;
    clearFontCaches();
}

// Drops derived answers only; registrations, loaded system faces and failure records stay. The
// byte totals must be reset together with their caches. The hook runs last, when the store's own
// caches are already empty.
void FontStore::clearFontCaches() {
    s_->stackCache.clear();
    s_->stackCacheBytes = 0;
    s_->registeredStacks.clear();
    s_->coverage.clear();
    s_->fallbacks.clear();
    s_->webFamilyMemo.clear();
    s_->webFamilyMemoBytes = 0;
    s_->webClusterCache.clear();
    s_->webWalkCache.clear();
    s_->webWalkBytes = 0;
    s_->webSystemCache.clear();
    s_->paragraphVisibility.reset();
    s_->scalerKeys.clear();
    if (s_->clearHook)
        s_->clearHook();
}

void FontStore::setCacheClearHook(std::function<void()> hook) {
    s_->clearHook = std::move(hook);
}

// A first observation is stored without counting as a change, because nothing can have been
// resolved from an older value. Only a value that differs from an earlier observed one raises the
// resolution generation.
void FontStore::trackOsValues(SystemUiObservation systemUi, MonospaceObservation monospace) {
    bool changed = false;
    if (systemUi.observed) {
        auto& stored = s_->observedSystemUi;
        if (stored.observed && stored.family != systemUi.family)
            changed = true;
        stored = std::move(systemUi);
    }
    if (monospace.observed) {
        auto& stored = s_->observedMonospace;
        if (stored.observed && stored.value != monospace.value)
            changed = true;
        stored = monospace;
    }
    if (changed)
        bumpResolutionGeneration();
}

// Keeps the earlier of the two deadlines; refreshResolutionGeneration acts on it once it has
// passed.
void FontStore::foldEarliestRetry(Instant deadline) {
    if (!s_->earliestRetry || deadline < *s_->earliestRetry)
        s_->earliestRetry = deadline;
}

std::optional<Instant> FontStore::earliestRetry() const {
    return s_->earliestRetry;
}
void FontStore::setOsValues(std::optional<OsValues> values) {
    s_->osValues = std::move(values);
}

namespace {

void checkEpoch(FontStore& store, FontStore::State& s) {
    uint64_t epoch = s.epochCell ? s.epochCell->load() : systemFontEpoch().load();
    if (epoch != s.systemEpochSeen) {
        // Recorded before the bump, so the same epoch raises the generations only once.
        s.systemEpochSeen = epoch;
        store.bumpGenerations();
    }
}

} // namespace

// Brings the generations up to date in order: passed deadlines, epoch, system values, block flags,
// then single stale entries. A bump in an early step empties the caches, which leaves the later
// loops nothing to do. One time reading serves the whole pass, so all deadlines are judged against
// the same moment.
void FontStore::refreshResolutionGeneration() {
    Instant now = s_->now();
    // The earliest retry, the deadline of dropped stacks and the epoch.
    if (s_->earliestRetry && now >= *s_->earliestRetry) {
        // Reset before the bump, otherwise the same passed deadline would raise the generation on
        // every refresh.
        s_->earliestRetry.reset();
        bumpResolutionGeneration();
    }
    if (s_->droppedStackDeadline && now >= *s_->droppedStackDeadline) {
        s_->droppedStackDeadline.reset();
        bumpGenerations();
    }
    checkEpoch(*this, *s_);
    // System values, asked only once some stack has used them.
    SystemUiObservation ui;
    MonospaceObservation mono;
    if (s_->observedSystemUi.observed)
        ui = {true, s_->resolver->systemUiFamily()};
    if (s_->observedMonospace.observed)
        mono = {true, s_->resolver->monospacePreference()};
    trackOsValues(std::move(ui), mono);
    // Font-display block flags.
    refreshBlockFlags(now);
    // Stale stacks.
    std::vector<family_resolution::StackKey> stale;
    for (const auto& [key, entry] : s_->stackCache)
        if (entry.first->deadline && *entry.first->deadline <= now)
            stale.push_back(key);
    for (const auto& key : stale) {
        uint64_t before = s_->resolutionGeneration;
        RunStyle style;
        // The key holds the floats as raw bits, so the style is rebuilt exactly. A size of 0 in
        // the key falls back to 16.
        style.weight = std::bit_cast<float>(key.weight);
        style.stretch = std::bit_cast<float>(key.stretch);
        style.style = key.style;
        style.obliqueAngle = std::bit_cast<float>(key.obliqueAngle);
        style.opticalSize = key.size == 0 ? 16.0f : std::bit_cast<float>(key.size);
        style.size = style.opticalSize;
        resolveStack(key.familyText, style);
        // A new generation means the caches were cleared, so the remaining stale keys no longer
        // refer to anything.
        if (s_->resolutionGeneration != before)
            break;
        // Resolving may have replaced the entry with a fresh one, so it is dropped only if its
        // deadline is still in the past. The subtraction is capped so that the byte total cannot
        // wrap below zero.
        if (auto it = s_->stackCache.find(key);
            it != s_->stackCache.end() && it->second.first->deadline && *it->second.first->deadline <= now) {
            s_->stackCacheBytes -= std::min(s_->stackCacheBytes, it->second.second);
            s_->stackCache.erase(it);
        }
    }
    // Stale fallbacks: ask again and compare.
    std::vector<FallbackKey> staleFallbacks;
    for (const auto& [key, entry] : s_->fallbacks.entries)
        if (entry.first.retryAt && *entry.first.retryAt <= now)
            staleFallbacks.push_back(key);
    for (const auto& key : staleFallbacks) {
        uint64_t before = s_->resolutionGeneration;
        platform_fonts::CandidateQuery query;
        query.text = key.clusterText;
        query.family = key.primaryFamily;
        query.weight = key.weightClass;
        query.stretch = float(std::bit_cast<double>(key.stretchBits));
        query.style = key.style;
        query.obliqueAngle = float(std::bit_cast<double>(key.obliqueAngleBits));
        query.acceptsFacesWithoutColor = key.kind == uint8_t(Presentation::Text);
        auto result = s_->resolver->candidatesResult(query);
        std::optional<Instant> retry;
        if (result.failed())
            retry = now + kRetryDelay;
        std::optional<std::string> family;
        std::set<FaceKey> attempted;
        // Takes the first candidate that loads and covers the cluster, in the resolver's order.
        // Loading also pulls retry forward to the earliest deadline of a face that failed.
        for (const auto& candidate : result.value.value_or(std::vector<SystemFaceCandidate>{})) {
            family =
                loadSystemFace(candidate, key.clusterText, query.acceptsFacesWithoutColor, attempted, retry);
            if (family)
                break;
        }
        if (s_->resolutionGeneration != before)
            break;
        auto it = s_->fallbacks.entries.find(key);
        if (it == s_->fallbacks.entries.end())
            continue;
        const auto& cached = it->second.first.face;
        // The answer has changed if a face appeared or vanished, if the cached family is generic,
        // or if the name differs. Then everything is resolved anew, as other cached results may
        // rest on the old face.
        bool changed = cached.has_value() != family.has_value() ||
                       (cached && family && (cached->family.isGeneric() || cached->family.name() != *family));
        if (changed) {
            bumpResolutionGeneration();
            break;
        }
        // With the same answer the entry stays and only its deadline moves. If nothing failed this
        // time, retry is empty and the entry is not asked again on a timer.
        it->second.first.retryAt = retry;
    }
}

// Call this before shaping text, not during it: eviction can remove private faces that earlier
// results refer to.
void FontStore::beginTextCall() {
    // The clock is read only when a deadline waits on it (a read a text call otherwise).
    if (s_->droppedStackDeadline && s_->now() >= *s_->droppedStackDeadline) {
        s_->droppedStackDeadline.reset();
        bumpGenerations();
    }
    checkEpoch(*this, *s_);
    // The count test uses >= so that room for at least one new face remains, while bytes may sit
    // exactly at the limit.
    if (s_->registrations.size() >= s_->registrationLimit || s_->privateBytes > kPrivateByteLimit) {
        // Faces that back a web font are left out of eviction, so the limits can still be exceeded
        // when those alone fill them.
        std::set<std::string> webRegistrations;
        for (const auto& face : s_->webFaces)
            if (face.registration)
                webRegistrations.insert(*face.registration);
        std::vector<std::pair<uint64_t, std::string>> candidates;
        for (const auto& [name, registration] : s_->registrations)
            if (!webRegistrations.count(name))
                candidates.push_back({registration.lastUse, name});
        // Sorting by lastUse puts the least recently used face first; the loop stops as soon as
        // both limits hold.
        std::sort(candidates.begin(), candidates.end());
        bool removed = false;
        for (const auto& [lastUse, name] : candidates) {
            if (s_->registrations.size() < s_->registrationLimit && s_->privateBytes <= kPrivateByteLimit)
                break;
            // Caches are left alone for each face and cleared once after the loop, without raising
            // a generation.
            removePrivateFace(name, false, false);
            removed = true;
        }
        if (removed) {
            // Clearing the caches would also lose the retry deadlines stored in them. The earliest
            // is saved in droppedStackDeadline, so a later call still knows when to resolve again.
            auto lower = [&](std::optional<Instant> d) {
                if (d && (!s_->droppedStackDeadline || *d < *s_->droppedStackDeadline))
                    s_->droppedStackDeadline = d;
            };
            for (const auto& [key, entry] : s_->stackCache)
                lower(entry.first->deadline);
            for (const auto& [key, entry] : s_->fallbacks.entries)
                lower(entry.first.retryAt);
            clearFontCaches();
        }
    }
    // Names released since the last call become reusable only now, so a name given up during a
    // call cannot come to mean a different face within that call.
    s_->freeNames.insert(s_->freeNames.end(), s_->releasedNames.begin(), s_->releasedNames.end());
    s_->releasedNames.clear();
}

// Returns the number of faces registered, or -1 for null bytes or a refused font. One face with a
// family name starting with the private prefix refuses the whole buffer, because it could be
// confused with a private registration.
int64_t FontStore::registerFontBytes(const FontBytes& bytes) {
    if (!bytes)
        return -1;
    for (uint32_t index = 0; index < 1024; ++index) {
        auto face = platform_fonts::FontFace::open(*bytes, index);
        if (!face)
            break;
        for (const auto& name : face->familyNames())
            if (detail::asciiStartsWithNoCase(name, kPrivatePrefix))
                return -1;
        if (index + 1 >= face->faceCount())
            break;
    }
    auto handles = s_->collection.registerFont(bytes, std::nullopt);
    if (!handles.empty())
        bumpGenerations();
    return int64_t(handles.size());
}

FontBytes FontStore::readFontFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; wholeFile then refuses it
    // as not a regular file.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return nullptr;
    return wholeFile(file.fd);
}

// Counts files that added at least one face, not faces, so a collection of four adds 1. Unreadable
// entries are skipped, and the depth limit bounds the recursion.
uint64_t FontStore::registerFontDirectory(const std::string& directory) {
    uint64_t registered = 0;
    std::function<void(const std::filesystem::path&, int)> walk = [&](const std::filesystem::path& dir,
                                                                      int depth) {
        if (depth > 32)
            return;
        std::error_code ec;
        std::filesystem::directory_iterator it(
            dir, std::filesystem::directory_options::skip_permission_denied, ec);
        if (ec)
            return;
        std::vector<std::filesystem::path> entries;
        for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
            if (ec)
                break;
            entries.push_back(it->path());
        }
        // Directory order differs between file systems; sorting makes the registration order
        // repeatable.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            // Linked directories are not followed, so a link cycle cannot recurse.
            auto status = std::filesystem::symlink_status(entry, ec);
            if (ec)
                continue;
            if (std::filesystem::is_directory(status)) {
                walk(entry, depth + 1);
                continue;
            }
            // A link to a file is followed here, while a link to a directory opens but is refused
            // as not a regular file.
            auto bytes = readFontFile(entry.string());
            if (!bytes)
                continue;
            if (registerFontBytes(bytes) > 0)
                ++registered;
        }
    };
    walk(directory, 0);
    return registered;
}

bool FontStore::setGenericFamily(font_families::CssGeneric generic, std::string_view familyName) {
    auto id = s_->collection.familyId(familyName);
    if (!id)
        return false;
    s_->collection.setGenericFamilies(generic, {*id});
    bumpGenerations();
    return true;
}

// Registers the bytes under a generated family name, so lookups by that name reach this face
// alone. Without an override the description comes from the face's own attributes.
std::optional<std::string> FontStore::registerPrivateFaceWithInfo(const FontBytes& bytes,
                                                                  std::optional<FaceInfoOverride> info) {
    if (!bytes)
        return std::nullopt;
    auto face = platform_fonts::FontFace::open(*bytes, 0);
    if (!face)
        return std::nullopt;
    std::string name;
    if (!s_->freeNames.empty()) {
        name = std::move(s_->freeNames.back());
        s_->freeNames.pop_back();
    } else {
        name = std::string(kPrivatePrefix) + std::to_string(s_->nameCounter++);
    }
    FaceInfoOverride description;
    if (info) {
        description = *info;
    } else {
        auto attributes = face->attributes();
        description.weight = attributes.weight;
        // Percent to ratio: 87.5 becomes 0.875.
        description.stretchRatio = attributes.widthPercent / 100;
        description.style = attributes.style;
        description.obliqueAngle = attributes.style == 2 ? 14.0f : 0.0f;
    }
    // Set last, so the generated name also replaces a family name given in the override.
    description.familyName = name;
    auto handles = s_->collection.registerFont(bytes, description);
    if (handles.empty()) {
        // The name was not used, so it goes back at once instead of through releasedNames.
        s_->freeNames.push_back(std::move(name));
        return std::nullopt;
    }
    // Each registration is charged in full, even when two of them share the same buffer;
    // removePrivateFace subtracts the same amount.
    s_->privateBytes += bytes->size();
    ++s_->useClock;
    s_->registrations[name] =
        PrivateRegistration{name, std::move(handles), bytes->size(), s_->useClock, bytes};
    return name;
}

void FontStore::touchPrivateFace(std::string_view name) {
    auto it = s_->registrations.find(name);
    if (it == s_->registrations.end())
        return;
    it->second.lastUse = ++s_->useClock;
}

// With clearCaches false, raiseGenerations has no effect, and the caller must clear the caches
// itself once it has finished removing.
void FontStore::removePrivateFace(std::string_view name, bool raiseGenerations, bool clearCaches) {
    auto it = s_->registrations.find(name);
    if (it == s_->registrations.end())
        return;
    // Moved out first because the name passed in may be a view into an entry erased below; from
    // here on registration.name is used instead.
    PrivateRegistration registration = std::move(it->second);
    s_->registrations.erase(it);
    for (const auto& handle : registration.handles)
        s_->collection.unregister(handle);
    s_->privateBytes -= std::min(s_->privateBytes, registration.byteSize);
    std::erase_if(s_->selectedFaces, [&](const auto& e) { return e.second.second == registration.name; });
    std::erase_if(s_->loadedSystemFaces,
                  [&](const auto& e) { return e.second.privateName == registration.name; });
    s_->releasedNames.push_back(registration.name);
    if (clearCaches) {
        if (raiseGenerations)
            bumpGenerations();
        else
            clearFontCaches();
    }
}

bool FontStore::isPrivateRegistration(std::string_view name) const {
    return s_->registrations.count(name) > 0;
}
size_t FontStore::privateRegistrationCount() const {
    return s_->registrations.size();
}
uint64_t FontStore::privateBytes() const {
    return s_->privateBytes;
}

// Looks for a registration of the same file, face and stamp that is still present. The named
// instance is not compared, so instances of one face share a single registration.
std::optional<std::string> FontStore::existingRegistration(const SystemFaceCandidate& candidate,
                                                           const FileStamp& stamp) const {
    for (const auto& [key, entry] : s_->selectedFaces)
        if (key.path == candidate.path && key.faceIndex == candidate.faceIndex && entry.first == stamp &&
            isPrivateRegistration(entry.second))
            return entry.second;
    for (const auto& [key, loaded] : s_->loadedSystemFaces)
        if (key.path == candidate.path && key.faceIndex == candidate.faceIndex && loaded.stamp == stamp &&
            isPrivateRegistration(loaded.privateName))
            return loaded.privateName;
    return std::nullopt;
}

// Returns bytes in which the wanted face has index 0: a whole single-face file, or a face cut out
// of a collection. The stamp is taken before and after reading, and a file that changed in between
// gives null instead of a mix of old and new data.
FontBytes FontStore::isolatedFaceBytes(const std::string& path, uint32_t faceIndex) {
    auto stamp = platform_fonts::fileStamp(path);
    if (!stamp)
        return nullptr;
    auto& shared = sharedFaceBytes();
    ByteKey isolatedKey{path, *stamp, faceIndex};
    {
        std::lock_guard lock(shared.mutex);
        if (auto it = shared.isolatedFaces.find(isolatedKey); it != shared.isolatedFaces.end())
            if (auto bytes = it->second.lock())
                return bytes;
    }
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    if (file.fd < 0)
        return nullptr;
    auto header = platform_fonts::readAt(file.fd, 0, 12, 12);
    if (!header)
        return nullptr;
    bool collection = std::string_view(reinterpret_cast<const char*>(header->data()), 4) == "ttcf";
    if (collection) {
        auto cut = cutCollectionFace(file.fd, faceIndex);
        if (!cut)
            return nullptr;
        auto after = platform_fonts::fileStamp(path);
        if (!after || !(*after == *stamp))
            return nullptr;
        auto bytes = platform_fonts::fontBytes(std::move(*cut));
        std::lock_guard lock(shared.mutex);
        pruneDead(shared.isolatedFaces);
        // The lock was free during the read, so another thread may have stored the same face
        // meanwhile. Its copy is used and this one dropped, which keeps one buffer per face.
        if (auto it = shared.isolatedFaces.find(isolatedKey); it != shared.isolatedFaces.end())
            if (auto existing = it->second.lock())
                return existing;
        shared.isolatedFaces[isolatedKey] = bytes;
        return bytes;
    }
    // A file that is not a collection has only face 0.
    if (faceIndex != 0)
        return nullptr;
    ByteKey wholeKey{path, *stamp, 0};
    {
        std::lock_guard lock(shared.mutex);
        if (auto it = shared.wholeFiles.find(wholeKey); it != shared.wholeFiles.end())
            if (auto bytes = it->second.lock())
                return bytes;
    }
    auto bytes = wholeFile(file.fd);
    if (!bytes)
        return nullptr;
    auto after = platform_fonts::fileStamp(path);
    if (!after || !(*after == *stamp))
        return nullptr;
    std::lock_guard lock(shared.mutex);
    pruneDead(shared.wholeFiles);
    // Clearing forgets weak pointers only; bytes in use stay alive with their holders, though a
    // later request reads the file again.
    if (shared.wholeFiles.size() >= 512)
        shared.wholeFiles.clear();
    if (auto it = shared.wholeFiles.find(wholeKey); it != shared.wholeFiles.end())
        if (auto existing = it->second.lock())
            return existing;
    shared.wholeFiles[wholeKey] = bytes;
    return bytes;
}

// Checks that one face can draw the whole text. Coverage-exempt code points are skipped, so text
// made up only of those passes with any face that opens.
bool FontStore::suitableFor(std::span<const uint8_t> bytes, bool hasColor, std::string_view text,
                            bool acceptsFacesWithoutColor) {
    if (!hasColor && !acceptsFacesWithoutColor)
        return false;
    auto face = platform_fonts::FontFace::open(bytes, 0);
    if (!face)
        return false;
    for (char32_t c : detail::codePoints(text)) {
        if (detail::isCoverageExempt(c))
            continue;
        if (!face->mapsWithSymbolRetry(c))
            return false;
    }
    return true;
}

// Returns the private name of a face that covers the text, loading it if needed. It tries the
// loaded entry, then the record of recent failures, then the file. A load failure sets a retry
// deadline, but lacking a glyph does not, because waiting would not change that.
std::optional<std::string> FontStore::loadSystemFace(const SystemFaceCandidate& candidate,
                                                     std::string_view text, bool acceptsFacesWithoutColor,
                                                     std::set<FaceKey>& attempted,
                                                     std::optional<Instant>& earliestRetry) {
    FaceKey key{candidate.path, candidate.faceIndex, candidate.namedInstance};
    auto fold = [&](Instant d) {
        if (!earliestRetry || d < *earliestRetry)
            earliestRetry = d;
    };
    if (auto it = s_->loadedSystemFaces.find(key); it != s_->loadedSystemFaces.end()) {
        auto current = platform_fonts::fileStamp(candidate.path);
        if (current && *current == it->second.stamp) {
            if (!suitableFor(*it->second.bytes, it->second.hasColor, text, acceptsFacesWithoutColor))
                return std::nullopt;
            std::string name = it->second.privateName;
            touchPrivateFace(name);
            return name;
        }
        // Copied because removePrivateFace erases the entry that holds it. The erase by key
        // afterwards covers the case where the registration was already gone and the call returned
        // early.
        std::string name = it->second.privateName;
        removePrivateFace(name, true, true);
        s_->loadedSystemFaces.erase(key);
    }
    auto s0 = platform_fonts::fileStamp(candidate.path);
    Instant now = s_->now();
    // Each face is tried once per search. A repeat still passes on its failure deadline, so the
    // caller knows when asking again may help.
    if (!attempted.insert(key).second) {
        if (auto f = s_->failedFaces.find(key); f != s_->failedFaces.end() && f->second.stamp == s0)
            fold(f->second.retryAt);
        return std::nullopt;
    }
    // A recent failure is trusted until its deadline only while the stamp is the same; a replaced
    // file is tried at once. Two missing stamps compare equal, so an absent file also waits.
    if (auto f = s_->failedFaces.find(key);
        f != s_->failedFaces.end() && f->second.stamp == s0 && now < f->second.retryAt) {
        fold(f->second.retryAt);
        return std::nullopt;
    }
    auto fail = [&]() -> std::optional<std::string> {
        Instant deadline = now + kRetryDelay;
        // Expired records are removed whenever a new one is added, which keeps the map from
        // growing without end.
        std::erase_if(s_->failedFaces, [&](const auto& e) { return e.second.retryAt <= now; });
        s_->failedFaces[key] = {s0, deadline};
        fold(deadline);
        return std::nullopt;
    };
    if (!s0)
        return fail();
    auto bytes = isolatedFaceBytes(candidate.path, candidate.faceIndex);
    if (!bytes)
        return fail();
    // The bytes may come from the shared table, so the file is checked once more against the stamp
    // that will be stored with them.
    auto after = platform_fonts::fileStamp(candidate.path);
    if (!after || !(*after == *s0))
        return fail();
    auto face = platform_fonts::FontFace::open(*bytes, 0);
    if (!face)
        return fail();
    if (candidate.namedInstance) {
        auto fvar = face->fvar();
        size_t n = *candidate.namedInstance;
        // Named instances count from 1: with three instances, 3 reads index 2 and 4 is refused.
        if (n < 1 || !fvar || n - 1 >= fvar->instances.size())
            return fail();
    }
    bool hasColor = face->hasColorSource();
    auto attributes = face->attributes();
    platform_fonts::FaceSlant slant;
    slant.style = attributes.style;
    if (attributes.style == 2)
        slant.obliqueAngle = {14, 14};
    platform_fonts::ListedFace listed{candidate.family, candidate.path, candidate.faceIndex, std::nullopt};
    auto description = platform_fonts::describeFace(listed, {candidate.family}, slant,
                                                    {attributes.weight, attributes.weight},
                                                    {attributes.widthPercent, attributes.widthPercent});
    std::optional<std::string> name = existingRegistration(candidate, *s0);
    if (name) {
        touchPrivateFace(*name);
    } else {
        name = registerPrivateFaceWithInfo(bytes, std::nullopt);
        if (!name)
            return fail();
    }
    // Stored before the coverage test, so a face that cannot draw this text is still ready for
    // other text without another read.
    s_->loadedSystemFaces[key] = LoadedSystemFace{*name, std::move(description), *s0, bytes, hasColor};
    // Results cached while this face was failing may have settled for another one, so its recovery
    // makes them outdated.
    if (s_->failedFaces.erase(key) > 0)
        bumpResolutionGeneration();
    // Looked up again because the bump runs the cache clear hook, which is outside code.
    auto it = s_->loadedSystemFaces.find(key);
    if (it == s_->loadedSystemFaces.end())
        return std::nullopt;
    if (!suitableFor(*it->second.bytes, it->second.hasColor, text, acceptsFacesWithoutColor))
        return std::nullopt;
    return it->second.privateName;
}

void FontStore::cacheCoverage(FallbackKey key, std::optional<size_t> entry) {
    // Computed before the key is moved from: a 4-byte cluster and a 5-byte family name are charged
    // 129.
    uint64_t charge = 120 + key.clusterText.size() + key.primaryFamily.size();
    s_->coverage.insert(std::move(key), entry, charge, 1024, 131072);
}

std::vector<std::string> FontStore::emojiFamilyNames() const {
    std::vector<std::string> out;
    for (auto name : {"Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji"})
        if (s_->collection.hasFamily(name))
            out.push_back(name);
    return out;
}

uint64_t FontStore::scalerKey(uint64_t fontDataIdentity, uint32_t faceIndex) {
    // Shared by all stores and only counting up, so a key is not reused for different font data.
    // After the map is cleared, the same face simply gets a new key; 0 is not handed out.
    static std::atomic<uint64_t> counter{0};
    std::pair<uint64_t, uint32_t> key{fontDataIdentity, faceIndex};
    if (auto it = s_->scalerKeys.find(key); it != s_->scalerKeys.end())
        return it->second;
    if (s_->scalerKeys.size() >= 128)
        s_->scalerKeys.clear();
    uint64_t value = ++counter;
    s_->scalerKeys.emplace(key, value);
    return value;
}

void FontStore::setClusterSplitter(std::function<std::vector<ByteRange>(std::string_view)> splitter) {
    // An empty function restores the default splitter, so the stored one can be called without a
    // check.
    s_->clusterSplitter = splitter ? std::move(splitter) : defaultClusters;
}

void FontStore::setHiddenRangeWidener(
    std::function<std::vector<ByteRange>(std::string_view, std::string_view, const RunStyle&,
                                         const std::vector<ByteRange>&)>
        widener) {
    s_->hiddenWidener = std::move(widener);
}

} // namespace ui_web::text
