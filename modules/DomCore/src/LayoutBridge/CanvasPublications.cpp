/*
 * Builds the canvas frame sets and tracks which publications still wait to be consumed. A flush
 * calls beginCanvasFrameSet for a draft, lets the publish functions add or replace bindings
 * through publishBinding, and ends with installCanvasFrameSet, which latches the draft under a new
 * serial or holds it back. The publish functions also note pending publications in the shared
 * CanvasPresentationState. The acknowledge functions erase those entries once the acknowledgement
 * counter has reached the latched set's serial and the set shows the same publication.
 */
#include "LayoutBridge/CanvasPublications.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <utility>

namespace tovarin::dom_core::detail {

namespace {

// The pointer refers into the set's vector, so adding a binding may invalidate it.
CanvasFrameBinding* findBinding(CanvasFrameSet& set, std::uint64_t canvasId) {
    for (CanvasFrameBinding& binding : set.frames) {
        if (binding.canvasId == canvasId) {
            return &binding;
        }
    }
    return nullptr;
}

// Whether `candidate` replaces `current`, the set's binding of the same canvas.
bool supersedes(const CanvasFrameBinding& candidate, const CanvasFrameBinding& current) {
    // Versions are compared only under one owner; the plain rules never replace a binding across
    // owners.
    if (candidate.owner != current.owner) {
        return false;
    }
    // Within one kind the version decides first and the sequence breaks ties. Version 3 with
    // sequence 9 replaces version 3 with sequence 8, but version 2 with sequence 20 does not
    // replace version 3. An equal pair replaces nothing.
    if (candidate.publication == current.publication) {
        if (candidate.version != current.version) {
            return candidate.version > current.version;
        }
        return candidate.sequence > current.sequence;
    }
    // A canvas back from the executor on its own raster: the raster counts from the presented version.
    return candidate.publication == CanvasPublicationKind::Raster &&
           current.publication == CanvasPublicationKind::Presentation && candidate.version >= current.version;
}

// The smallest rectangle holding both; an empty one adds nothing.
CanvasDamageSince unite(CanvasDamageSince a, const CanvasDamageSince& b) {
    if (b.width == 0 || b.height == 0) {
        return a;
    }
    // The result keeps the base of `a` even when its rectangle was empty, since it still describes
    // changes counted from that base.
    if (a.width == 0 || a.height == 0) {
        return CanvasDamageSince{a.base, b.x, b.y, b.width, b.height};
    }
    // Edges are summed in 64 bits so that offset plus size cannot wrap. Uniting (10,10,20,20) with
    // (40,0,10,15) gives right 50 and bottom 30, hence (10,0,40,30).
    const std::uint64_t right = std::max(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
    const std::uint64_t bottom = std::max(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
    a.x = std::min(a.x, b.x);
    a.y = std::min(a.y, b.y);
    a.width = static_cast<std::uint32_t>(right - a.x);
    a.height = static_cast<std::uint32_t>(bottom - a.y);
    return a;
}

// Marks `binding` as changed in `latest` since `current`, the publication it directly follows, and
// carries forward what `current` knew of earlier ones, each widened by `latest`.
void followDamage(CanvasFrameBinding& binding, const CanvasFrameBinding& current, const CanvasDamageSince& latest) {
    // If `current` had base 5 with rectangle A and an earlier base 4 with B, a `latest` of base 6
    // with C yields base 6 with C, then 5 with A and C united, then 4 with B and C united. Each
    // entry thus covers everything that changed from its base up to this binding.
    binding.damaged = true;
    binding.damageBase = latest.base;
    binding.damageX = latest.x;
    binding.damageY = latest.y;
    binding.damageWidth = latest.width;
    binding.damageHeight = latest.height;
    binding.earlierDamageCount = 0;
    // Without a rectangle in `current`, the change leading to it is unknown, so no older base can
    // be carried past it.
    if (!current.damaged) {
        return;
    }
    const auto carry = [&](const CanvasDamageSince& earlier) {
        // Entries arrive newest first, so when the array is full it is the oldest bases that drop
        // out.
        if (binding.earlierDamageCount < binding.earlierDamage.size()) {
            binding.earlierDamage[binding.earlierDamageCount++] = unite(earlier, latest);
        }
    };
    carry(CanvasDamageSince{current.damageBase, current.damageX, current.damageY, current.damageWidth,
                            current.damageHeight});
    // The count is also checked against the array size, so a count that is too large cannot read
    // past the end.
    for (std::uint8_t i = 0; i < current.earlierDamageCount && i < current.earlierDamage.size(); ++i) {
        carry(current.earlierDamage[i]);
    }
}

} // namespace

bool presentsForDisplay(const CanvasPresentationState& state, std::uint64_t key,
                        const CanvasRecordFacts& record) {
    if (!record.image) {
        return false;
    }
    // An SVG canvas is decided by its record alone; the displayed list and the zero-area case
    // below do not apply to it.
    if (record.svgCanvas) {
        return record.svgPublished && record.acquired && record.executorBacked;
    }
    if (!record.acquired || !record.executorBacked) {
        return false;
    }
    // A zero-area canvas is never drawn, but its present still settles its commands.
    if (record.image->width == 0 || record.image->height == 0) {
        return true;
    }
    const auto& shown = state.displayedCanvases;
    // The binary search depends on displayedCanvases being sorted; an unsorted list could miss a
    // canvas that is shown.
    const auto found = std::lower_bound(shown.begin(), shown.end(), key);
    return found != shown.end() && *found == key;
}

bool dropStaleExecutorBinding(const CanvasPresentationState& state, const CanvasRecordTable& records,
                              const CanvasFrameBinding& binding) {
    const auto found = records.find(binding.canvasId);
    // Bindings without a record are not judged here; beginCanvasFrameSet removes them before it
    // asks.
    if (found == records.end()) {
        return false;
    }
    const CanvasRecordFacts& record = found->second;
    // While the canvas still takes part in presents, its old binding stays in the set, so the
    // canvas does not vanish before a newer one arrives.
    return binding.publication == CanvasPublicationKind::Presentation && record.executorBacked &&
           record.generation != record.presentedGeneration &&
           !presentsForDisplay(state, binding.canvasId, record);
}

bool latchedFramesConsumed(const CanvasPresentationState& state) {
    // Serials start at 1, because the counter is raised before use, so 0 marks a set that was
    // never latched. Without that check the counter's initial 0 would count as consumption. A set
    // with sequence 7 is consumed once the counter reads 7 or more.
    const auto& latched = state.latchedFrames;
    return latched && latched->sequence != 0 && latched->acknowledgement &&
           latched->acknowledgement->load(std::memory_order_acquire) >= latched->sequence;
}

void acknowledgeConsumedPublications(CanvasPresentationState& state, const CanvasRecordTable& records) {
    if (!latchedFramesConsumed(state)) {
        return;
    }
    for (const CanvasFrameBinding& binding : state.latchedFrames->frames) {
        // Only canvases in the latched set are looked at; a pending publication whose canvas is
        // not in it stays pending.
        const auto pending = state.pendingPublications.find(binding.canvasId);
        if (pending == state.pendingPublications.end()) {
            continue;
        }
        const CanvasPendingPublication& publication = pending->second;
        if (publication.kind == CanvasPublicationKind::Presentation) {
            // An SVG store since the present began makes the shown version an old one.
            if (state.svgCanvasKeys.contains(binding.canvasId)) {
                continue;
            }
        } else {
            // A raster drawn into since its publication has moved past the published revision, so
            // the entry stays pending although the older pixels were consumed.
            const auto record = records.find(binding.canvasId);
            if (record == records.end() || !record->second.image ||
                record->second.image->revision != publication.sequence) {
                continue;
            }
        }
        // Kind, version and sequence must all match. A newer publication, for instance one held in
        // a set whose export failed, must not be settled by an older binding the compositor has
        // seen.
        if (publication.kind == binding.publication && publication.version == binding.version &&
            publication.sequence == binding.sequence) {
            state.pendingPublications.erase(pending);
        }
    }
}

// Unlike acknowledgeConsumedPublications, this ignores svgCanvasKeys and leaves raster
// publications alone.
void acknowledgeUnchangedLatchedPublications(CanvasPresentationState& state,
                                             std::span<const std::uint64_t> presentedCanvases) {
    if (!latchedFramesConsumed(state)) {
        return;
    }
    for (const CanvasFrameBinding& binding : state.latchedFrames->frames) {
        // The exported canvases are searched linearly, so the span may be in any order.
        if (std::find(presentedCanvases.begin(), presentedCanvases.end(), binding.canvasId) !=
            presentedCanvases.end()) {
            continue;
        }
        const auto pending = state.pendingPublications.find(binding.canvasId);
        if (pending != state.pendingPublications.end() &&
            pending->second.kind == CanvasPublicationKind::Presentation &&
            binding.publication == CanvasPublicationKind::Presentation &&
            pending->second.version == binding.version && pending->second.sequence == binding.sequence) {
            state.pendingPublications.erase(pending);
        }
    }
}

CanvasFrameSetDraft beginCanvasFrameSet(CanvasPresentationState& state, const CanvasRecordTable& records) {
    CanvasFrameSetDraft draft;
    draft.set = std::make_shared<CanvasFrameSet>();
    // A pending set holds bindings that were never latched, so starting from the latched set would
    // lose them. The bindings are copied because both sets are shared as const.
    if (const auto& base = state.pendingFrames ? state.pendingFrames : state.latchedFrames) {
        draft.set->frames = base->frames;
    }
    draft.set->acknowledgement = state.acknowledgement;
    auto& frames = draft.set->frames;
    // Counted before both removals below, so dropping a binding for either reason marks the draft
    // as changed.
    const std::size_t before = frames.size();
    std::erase_if(frames,
                  [&](const CanvasFrameBinding& binding) { return !records.contains(binding.canvasId); });
    std::erase_if(state.pendingPublications,
                  [&](const auto& entry) { return !records.contains(entry.first); });
    // Pixels still being read outlive their pool, because each handle owns its buffer.
    std::erase_if(state.publicationPools, [&](const auto& entry) { return !records.contains(entry.first); });
    std::erase_if(frames, [&](const CanvasFrameBinding& binding) {
        return dropStaleExecutorBinding(state, records, binding);
    });
    // Only the bindings count as a change; removing pending entries or pools alone does not cause
    // a new set to be latched.
    draft.changed = frames.size() != before;
    return draft;
}

bool publishBinding(CanvasFrameSetDraft& draft, CanvasFrameBinding binding) {
    // An owner's pointer from an earlier lookup in this set must not be used after this call,
    // since the append below may move the bindings.
    CanvasFrameBinding* current = findBinding(*draft.set, binding.canvasId);
    if (current == nullptr) {
        draft.set->frames.push_back(std::move(binding));
        draft.changed = true;
        return true;
    }
    // The SVG rule may be unset, and is asked only after the plain rules refuse. A refusal leaves
    // both the set and its changed flag as they were.
    if (!supersedes(binding, *current) && !(draft.svgSupersedes && draft.svgSupersedes(binding, *current))) {
        return false;
    }
    *current = std::move(binding);
    draft.changed = true;
    return true;
}

bool publishCanvasRaster(CanvasPresentationState& state, CanvasFrameSetDraft& draft, std::uint64_t key,
                         const CanvasRecordFacts& record, std::uint64_t ownerIdentity, bool hasClient) {
    // The record must have an image; it is read here without a check.
    const image_loader::DecodedImage& image = *record.image;
    const CanvasFrameBinding* current = findBinding(*draft.set, key);
    // Returning early also leaves the pool, the statistics and the pending entry untouched.
    if (current != nullptr && current->publication == CanvasPublicationKind::Raster &&
        current->sequence >= image.revision) {
        return false;
    }
    CanvasFrameBinding binding;
    binding.canvasId = key;
    binding.kind = CanvasFrameKind::Cpu;
    // Keeping the current owner is what lets the new binding pass the owner test in supersedes.
    binding.owner = current != nullptr ? current->owner : ownerIdentity;
    // The version stays the same from raster to raster, where the revision in `sequence` gives the
    // order. After a presentation of version 4 the raster becomes version 5, which places it above
    // what the executor showed.
    binding.version = current == nullptr                                      ? 1
                      : current->publication == CanvasPublicationKind::Raster ? current->version
                                                                              : current->version + 1;
    binding.publication = CanvasPublicationKind::Raster;
    binding.sequence = image.revision;
    // The compositor reads its own copy while the canvas goes on drawing into the record's raster.
    CanvasDamageStep step;
    step.from = record.damageBase;
    step.to = image.revision;
    step.known = record.damaged;
    step.x = record.damageX;
    step.y = record.damageY;
    step.width = record.damageWidth;
    step.height = record.damageHeight;
    CanvasPublicationCopy copied;
    // The first publication creates the pool. The step is passed even when the damage is unknown,
    // so the pool sees the break in the chain and copies whole.
    binding.image = state.publicationPools[key].publish(record.image, step, &copied, record.copy);
    state.rasterPublicationBytes += copied.bytes;
    // This test must come first: a shared copy reports whole as false with no bytes, and would
    // otherwise be counted as a partial publication.
    if (binding.image == record.copy) {
        ++state.sharedRasterPublications;
    } else {
        ++(copied.whole ? state.wholeRasterPublications : state.partialRasterPublications);
    }
    // The rectangle is meaningful only against the exact pixels it was counted from. If the set
    // shows revision 11 and the damage starts at 11, it is attached; if the set shows 10, or the
    // size differs, the binding goes out without one.
    if (record.damaged && current != nullptr && current->publication == CanvasPublicationKind::Raster &&
        current->kind == CanvasFrameKind::Cpu && current->sequence == record.damageBase && current->image &&
        current->image->width == image.width && current->image->height == image.height) {
        followDamage(binding, *current,
                     CanvasDamageSince{record.damageBase, record.damageX, record.damageY, record.damageWidth,
                                       record.damageHeight});
    }
    // Recorded before the binding is moved into the set, with the same version and sequence that
    // acknowledgeConsumedPublications later compares.
    if (hasClient) {
        state.pendingPublications[key] =
            CanvasPendingPublication{CanvasPublicationKind::Raster, binding.version, binding.sequence};
    }
    publishBinding(draft, std::move(binding));
    return true;
}

namespace {

// The header of an executor presentation: the owner of the latched binding, else the realm's.
CanvasFrameBinding presentationBinding(const CanvasPresentationState& state, std::uint64_t key, std::uint64_t version,
                                       std::uint64_t sequence, std::uint64_t ownerIdentity) {
    CanvasFrameBinding binding;
    binding.canvasId = key;
    binding.owner = ownerIdentity;
    // The owner comes from the latched set, not the draft, so a binding present only in the draft
    // does not influence it.
    if (state.latchedFrames) {
        if (const CanvasFrameBinding* latched = state.latchedFrames->find(key)) {
            binding.owner = latched->owner;
        }
    }
    binding.version = version;
    binding.publication = CanvasPublicationKind::Presentation;
    binding.sequence = sequence;
    return binding;
}

} // namespace

void publishPresentedPixels(CanvasPresentationState& state, CanvasFrameSetDraft& draft,
                            const canvas_cmd::PresentedCanvas& presented, std::uint64_t ownerIdentity,
                            const image_loader::DecodedImage* realmRaster) {
    const std::uint64_t key = presented.canvas;
    const std::shared_ptr<const image_loader::DecodedImage>& pixels = presented.pixels;
    CanvasFrameBinding binding =
        presentationBinding(state, key, presented.generation, presented.sequence, ownerIdentity);
    // On the executor the canvas publishes no raster of its own.
    state.publicationPools.erase(key);
    // Should the canvas return to its own raster, publishCanvasRaster starts a new pool, whose
    // first copy is a whole one unless the record brings its own.
    binding.kind = CanvasFrameKind::Cpu;
    // The executor hands over pixels of their own that nobody writes again, so the set shares them;
    // only the realm's own raster, which goes on changing, is copied.
    binding.image = pixels && pixels.get() == realmRaster ? std::make_shared<const image_loader::DecodedImage>(*pixels)
                                                          : pixels;
    // The same rule as for rasters, with present sequences in place of revisions: the set must
    // show the present numbered damageBase, under the same owner and at the same size.
    const CanvasFrameBinding* current = findBinding(*draft.set, key);
    if (presented.damaged && pixels && current != nullptr &&
        current->publication == CanvasPublicationKind::Presentation && current->kind == CanvasFrameKind::Cpu &&
        current->owner == binding.owner && current->sequence == presented.damageBase && current->image &&
        current->image->width == pixels->width && current->image->height == pixels->height) {
        followDamage(binding, *current,
                     CanvasDamageSince{presented.damageBase, presented.damageX, presented.damageY,
                                       presented.damageWidth, presented.damageHeight});
    }
    // This follows followDamage because that call is what marks the binding as damaged.
    ++(binding.damaged ? state.partialPresentPublications : state.wholePresentPublications);
    // The entry repeats the binding's generation and sequence, since it is erased only when a
    // consumed set shows exactly that pair.
    state.pendingPublications[key] =
        CanvasPendingPublication{CanvasPublicationKind::Presentation, presented.generation, presented.sequence};
    publishBinding(draft, std::move(binding));
}

void publishPresentedVersion(CanvasPresentationState& state, CanvasFrameSetDraft& draft, std::uint64_t key,
                             std::uint64_t version, std::uint64_t sequence, const canvas_cmd::GpuSource& source,
                             std::uint64_t ownerIdentity) {
    // No rectangle is attached on this path, so a later CPU presentation finds a Gpu binding and
    // starts without damage as well.
    CanvasFrameBinding binding = presentationBinding(state, key, version, sequence, ownerIdentity);
    state.publicationPools.erase(key);
    binding.kind = CanvasFrameKind::Gpu;
    const canvas_cmd::ImageDescriptor& d = source.descriptor;
    binding.gpu.width = d.width;
    binding.gpu.height = d.height;
    binding.gpu.format = d.format;
    binding.gpu.colorSpace = d.colorSpace;
    binding.gpu.alphaMode = d.alphaMode;
    // Only the existence of a pin is recorded here; the binding does not take the pin itself from
    // `source`.
    binding.gpu.pinned = static_cast<bool>(source.pin);
    binding.gpu.ref = canvas_cmd::versionRef(d);
    state.pendingPublications[key] =
        CanvasPendingPublication{CanvasPublicationKind::Presentation, version, sequence};
    publishBinding(draft, std::move(binding));
}

bool installCanvasFrameSet(CanvasPresentationState& state, CanvasFrameSetDraft draft, bool exportFailed) {
    // The latched set and the serial stay as they are, so the compositor keeps its present set,
    // and the next beginCanvasFrameSet continues from this draft.
    if (exportFailed) {
        state.pendingFrames = std::move(draft.set);
        return false;
    }
    // An unchanged draft is still latched when a pending set exists, because it was built from
    // that set and carries changes the compositor has not received.
    if (!draft.changed && !state.pendingFrames) {
        return false;
    }
    // The serial is written while the set is still mutable; after the move it is reachable only as
    // const. With frameSerial at 7 this set gets 8, and counts as consumed when the shared counter
    // reaches 8.
    draft.set->sequence = ++state.frameSerial;
    state.latchedFrames = std::move(draft.set);
    // Left in place, the old pending set would become the base of the next draft and bring back
    // outdated bindings.
    state.pendingFrames.reset();
    return true;
}

} // namespace tovarin::dom_core::detail
