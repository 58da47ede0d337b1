// Overlay scrollbars of scroll containers and of the viewport: thin rounded bars painted over the
// container's content while shown, light or dark by the luminance of what is painted under them.
import './TextControlPaint.js'; // evaluated before this module
import { styleState } from '../style/StyleState.js';
import { paintState } from './PaintShared.js';
import { layoutState } from '../layout/LayoutState.js';
import { MapCtor, MapGet, MapHas, MapSet, MathMax, MathMin, ObjectFreeze, WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { boundsX, boundsY, clampUnit, intersectRect, listAppend, mapRectBounds, paintRect, scrolledRect,
  zeroRadii } from './PaintGeometry.js';
import { DISPLAY_ITEM_FLAG_CHECKMARK, notePaintDirty, paintBoxOf, paintValuesOf, placedBounds } from './PaintState.js';
import { boxPaint, elementScrollSpaces, paintInverseFor, paintMatrixFor, viewportScrollSpace,
  zeroScroll } from './Transforms.js';
import { composedEffects } from './Effects.js';
import { backgroundBox, viewportRect } from './Backgrounds.js';
import { relativeLuminance } from './ControlChrome.js';
import { collect, createPaintBox, createPaintContext, displayItem, paintingRoot } from './PaintWalk.js';
import { pointInRoundedClipChain } from './HitTest.js';

const scrollbarThickness = 4;
const scrollbarInset = 2;
const scrollbarMinimumThumbLength = 20;
const scrollbarLightOnDarkLuminance = 0.179;
const scrollbarDarkColor = ObjectFreeze([0, 0, 0, 0.4]);
const scrollbarLightColor = ObjectFreeze([1, 1, 1, 0.4]);

paintState.overlayScrollbarBars = [];
paintState.pendingScalarItems = [];
paintState.scrollbarColors = new WeakMapCtor();
const viewportScrollbarOwner = ObjectFreeze({ viewport: true });

// When bars are shown, from the scroll side: `opacityAt(owner, time)` is the bar's fade opacity
// (0 hidden; owner null for the viewport), `viewport()` the viewport's scroll extent and position.
let scrollbarSource = {
  opacityAt() { return 0; },
  viewport() { return null; },
};
function installScrollbarSource(source) {
  scrollbarSource = source;
}

function scrollsOnAxis(values, axis) {
  const overflow = values[axis === 'x' ? 'overflow-x' : 'overflow-y'];
  return overflow === 'auto' || overflow === 'scroll';
}

// A bar's thumb for its port and extent.
function barBounds(port, extent, vertical) {
  const limit = vertical ? extent.limitY : extent.limitX;
  const length = vertical ? port.height : port.width;
  const track = MathMax(0, length - 2 * scrollbarInset);
  const thumb = MathMin(track, MathMax(scrollbarMinimumThumbLength, track * track / (track + limit)));
  const position = vertical ? extent.y : extent.x;
  const start = scrollbarInset + (track - thumb) * clampUnit(position / limit);
  return vertical
    ? paintRect(port.x + port.width - scrollbarInset - scrollbarThickness, port.y + start, scrollbarThickness, thumb)
    : paintRect(port.x + start, port.y + port.height - scrollbarInset - scrollbarThickness, thumb, scrollbarThickness);
}

// A hidden viewport bar stands nowhere, whatever the extent, until it is shown.
const hiddenBarBounds = ObjectFreeze(paintRect(0, 0, 0, 0));
// A viewport bar brought to the viewport's extent and offset; a moved one is owed a whole record.
// False when the extent leaves its axis nothing to scroll.
function placeViewportBar(bar) {
  const v = scrollbarSource.viewport();
  if (v === null) return false;
  const extent = { limitX: v.limitX, limitY: v.limitY, x: v.x, y: v.y };
  if (!((bar.axis === 'y' ? extent.limitY : extent.limitX) > 0)) return false;
  const item = bar.item;
  const bounds = item.opacity > 0 ? barBounds(viewportRect(), extent, bar.axis === 'y') : hiddenBarBounds;
  if (boundsX(item) !== bounds.x || boundsY(item) !== bounds.y || item.bounds.width !== bounds.width ||
      item.bounds.height !== bounds.height) {
    item.bounds = bounds;
    listAppend(paintState.pendingMovedItems, item);
  }
  return true;
}

// The viewport's bars brought to its new offset; false when bars must be added or dropped (a build
// paints them).
function moveViewportBars() {
  const shown = scrollbarSource.opacityAt(null, styleState.frameAnimationTime) > 0;
  let found = false;
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    const bar = paintState.overlayScrollbarBars[i];
    if (bar.owner !== null) continue;
    found = true;
    if (!placeViewportBar(bar)) return false;
  }
  return found || !shown;
}

// An element scroller's port (its padding box, scrolled by the scrollers above it) and extent.
function elementBarPlace(owner) {
  const box = paintBoxOf(owner);
  if (box === undefined) return null;
  const values = paintValuesOf(owner);
  const scroll = boxPaint(box).paintScroll;
  return {
    port: scrolledRect(backgroundBox(box, 'padding-box'), scroll.x, scroll.y),
    extent: {
      limitX: MathMax(0, box.scrollWidth - box.clientWidth), limitY: MathMax(0, box.scrollHeight - box.clientHeight),
      x: typeof box.scrollLeft === 'number' ? box.scrollLeft : 0, y: typeof box.scrollTop === 'number' ? box.scrollTop : 0,
      inputX: scrollsOnAxis(values, 'x'), inputY: scrollsOnAxis(values, 'y'),
    },
  };
}

// An element's bar brought to its scroller's offset; a moved one is owed a whole record.
function placeElementBar(bar, place) {
  const item = bar.item;
  const bounds = item.opacity > 0 ? barBounds(place.port, place.extent, bar.axis === 'y') : hiddenBarBounds;
  if (boundsX(item) !== bounds.x || boundsY(item) !== bounds.y || item.bounds.width !== bounds.width ||
      item.bounds.height !== bounds.height) {
    item.bounds = bounds;
    listAppend(paintState.pendingMovedItems, item);
  }
}

// Whether a scroller's painted bars are the ones its offset shows (none to add or drop): a scroller
// that scrolls in a space of its own keeps its bars painted while hidden.
function elementBarsCanMove(owner) {
  const place = elementBarPlace(owner);
  if (place === null) return false;
  const kept = MapHas(elementScrollSpaces, owner);
  const shown = scrollbarSource.opacityAt(owner, styleState.frameAnimationTime) > 0;
  let expected = 0;
  if (kept || shown) {
    if (place.extent.inputX && place.extent.limitX > 0) expected++;
    if (place.extent.inputY && place.extent.limitY > 0) expected++;
  }
  let found = 0;
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    if (paintState.overlayScrollbarBars[i].owner === owner) found++;
  }
  return found === expected;
}
function moveElementBars(owner) {
  const place = elementBarPlace(owner);
  if (place === null) return;
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    const bar = paintState.overlayScrollbarBars[i];
    if (bar.owner === owner) placeElementBar(bar, place);
  }
}

// A bar kept painted while hidden (the viewport's, or a scroller's that scrolls in a space of its
// own): it covers nothing and follows nothing until shown.
function barHidden(bar) {
  return (bar.owner === null || bar.kept === true) && !(bar.item.opacity > 0);
}
// Whether an element's bars stay painted when they fade out.
function barsKept(owner) {
  const bars = paintState.overlayScrollbarBars;
  for (let i = 0; i < bars.length; i++) if (bars[i].owner === owner && bars[i].kept === true) return true;
  return false;
}
function shownBarCount() {
  let count = 0;
  const bars = paintState.overlayScrollbarBars;
  for (let i = 0; i < bars.length; i++) if (!barHidden(bars[i])) count++;
  return count;
}

// Whether the viewport's bars stand painted (hidden or not).
function viewportBarsKept() {
  const bars = paintState.overlayScrollbarBars;
  for (let i = 0; i < bars.length; i++) if (bars[i].owner === null) return true;
  return false;
}

// The bars of one scroller, after its subtree: into the content bucket, or into a context over
// the contexts its subtree added.
function appendOverlayScrollbars(contentContext, contextParent, sinceContexts, state, box, values, paintBox) {
  const viewport = state === paintingRoot;
  const owner = viewport ? null : state;
  const fade = scrollbarSource.opacityAt(owner, styleState.frameAnimationTime);
  // A scrolling document keeps its bars painted while they are hidden: showing them, moving them
  // and hiding them again changes their items in place.
  const kept = viewport ? viewportScrollSpace !== 0 : MapHas(elementScrollSpaces, state);
  if (!(fade > 0) && !kept) return;
  let port;
  let extent;
  if (viewport) {
    const v = scrollbarSource.viewport();
    if (v === null) return;
    port = viewportRect();
    extent = { limitX: v.limitX, limitY: v.limitY, x: v.x, y: v.y, inputX: true, inputY: true };
  } else {
    port = scrolledRect(backgroundBox(box, 'padding-box'), paintBox.paintScrollX, paintBox.paintScrollY);
    extent = {
      limitX: MathMax(0, box.scrollWidth - box.clientWidth), limitY: MathMax(0, box.scrollHeight - box.clientHeight),
      x: typeof box.scrollLeft === 'number' ? box.scrollLeft : 0, y: typeof box.scrollTop === 'number' ? box.scrollTop : 0,
      inputX: scrollsOnAxis(values, 'x'), inputY: scrollsOnAxis(values, 'y'),
    };
  }
  const scale = viewport ? 1 : paintBox.paintOpacity;
  if (!(scale > 0)) return;
  let target = contentContext;
  let bucket = 'displayContent';
  const children = contextParent.children;
  if (children !== null && children.length > sinceContexts) {
    let level = 0;
    for (let i = sinceContexts; i < children.length; i++) level = MathMax(level, children[i].level);
    target = createPaintContext(level);
    listAppend(children, target);
  }
  const template = viewport
    ? createPaintBox(port, zeroScroll, zeroScroll, viewportRect(), 0, 0, 0, 1, 0, zeroRadii)
    : paintBox;
  for (let a = 0; a < 2; a++) {
    const vertical = a === 1;
    const limit = vertical ? extent.limitY : extent.limitX;
    if (!(vertical ? extent.inputY : extent.inputX) || !(limit > 0)) continue;
    const bounds = fade > 0 ? barBounds(port, extent, vertical) : hiddenBarBounds;
    const item = displayItem('solid', state, template, {
      bounds, radii: [2, 2, 2, 2], primaryColor: scrollbarDarkColor, opacity: fade * scale, scrollbar: true,
      zIndex: target === contentContext ? template.paintLevel : target.level,
    });
    collect(target, bucket, item);
    listAppend(paintState.overlayScrollbarBars, { item, owner, axis: vertical ? 'y' : 'x', opacityScale: scale, kept });
  }
}

function currentItemOpacity(item) {
  return item.opacity * (composedEffects[item.effectNode] === undefined ? 1 : composedEffects[item.effectNode]);
}

function rectCovers(outer, inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
    outer.y + outer.height >= inner.y + inner.height;
}

// Whether an opaque-enough solid item lies under the whole bar on the screen.
function solidCoversBar(item, bar, rect) {
  if (item.kind !== 'solid' || (item.flags & DISPLAY_ITEM_FLAG_CHECKMARK) !== 0 || !(currentItemOpacity(item) > 0)) return false;
  if (item.canvasBackground === true) return true;
  const m = paintMatrixFor(item.transformNode);
  if (m.b !== 0 || m.c !== 0 || paintInverseFor(item.transformNode) === null) return false;
  for (let corner = 0; corner < 4; corner++) {
    const x = (corner & 1) === 0 ? rect.x : rect.x + rect.width;
    const y = (corner & 2) === 0 ? rect.y : rect.y + rect.height;
    if (!pointInRoundedClipChain(x, y, item.roundedClipNode)) return false;
  }
  let radius = 0;
  for (let i = 0; i < item.radii.length; i++) radius = MathMax(radius, item.radii[i]);
  const placed = placedBounds(item);
  const inset = paintRect(placed.x + radius, placed.y + radius, placed.width - 2 * radius, placed.height - 2 * radius);
  if (inset.width < 0 || inset.height < 0) return false;
  return rectCovers(mapRectBounds(m, inset), rect) && rectCovers(mapRectBounds(m, item.clip), rect);
}

function paintedBackgroundUnder(barIndex) {
  const bar = paintState.displayItems[barIndex];
  const rect = mapRectBounds(paintMatrixFor(bar.transformNode), intersectRect(placedBounds(bar), bar.clip));
  let r = 0;
  let g = 0;
  let b = 0;
  let alpha = 0;
  for (let i = barIndex - 1; i >= 0 && alpha < 1; i--) {
    const item = paintState.displayItems[i];
    if (!solidCoversBar(item, bar, rect)) continue;
    const weight = item.primaryColor[3] * currentItemOpacity(item) * (1 - alpha);
    r += item.primaryColor[0] * weight;
    g += item.primaryColor[1] * weight;
    b += item.primaryColor[2] * weight;
    alpha += weight;
  }
  // The canvas default is white.
  const rest = MathMax(0, 1 - alpha);
  return [r + rest, g + rest, b + rest, 1];
}

function resolveOverlayScrollbarColors() {
  // Hidden viewport bars take their colour when shown.
  if (shownBarCount() === 0) return;
  const indices = new MapCtor();
  for (let i = 0; i < paintState.displayItems.length; i++) if (paintState.displayItems[i].scrollbar === true) MapSet(indices, paintState.displayItems[i], i);
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    const bar = paintState.overlayScrollbarBars[i];
    const index = MapGet(indices, bar.item);
    if (index === undefined || barHidden(bar)) continue;
    const key = bar.owner === null ? viewportScrollbarOwner : bar.owner;
    let memo = WeakMapGet(paintState.scrollbarColors, key);
    if (memo === undefined || memo.layoutRevision !== layoutState.layoutRevision || memo.propertyTreeRevision !== paintState.propertyTreeRevision) {
      memo = { layoutRevision: layoutState.layoutRevision, propertyTreeRevision: paintState.propertyTreeRevision, x: null, y: null };
      WeakMapSet(paintState.scrollbarColors, key, memo);
    }
    if (memo[bar.axis] === null) {
      memo[bar.axis] = relativeLuminance(paintedBackgroundUnder(index)) < scrollbarLightOnDarkLuminance
        ? scrollbarLightColor : scrollbarDarkColor;
    }
    if (bar.item.primaryColor !== memo[bar.axis]) {
      bar.item.primaryColor = memo[bar.axis];
      listAppend(paintState.pendingScalarItems, bar.item);
    }
  }
}

// Each frame: the bars' fade opacities at the frame's time; changed bars are rewritten alone.
function refreshOverlayScrollbarOpacities(time) {
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    const bar = paintState.overlayScrollbarBars[i];
    const opacity = scrollbarSource.opacityAt(bar.owner, time) * bar.opacityScale;
    if (opacity !== bar.item.opacity) {
      bar.item.opacity = opacity;
      listAppend(paintState.pendingScalarItems, bar.item);
    }
    if (bar.owner !== null) {
      if (bar.kept !== true) {
        if (!(opacity > 0)) notePaintDirty();
      } else {
        const place = elementBarPlace(bar.owner);
        if (place !== null) placeElementBar(bar, place);
      }
    } else {
      // A viewport bar kept while hidden shows the extent and offset of now when shown.
      placeViewportBar(bar);
    }
  }
}

export { scrollbarSource, installScrollbarSource, appendOverlayScrollbars, resolveOverlayScrollbarColors,
  refreshOverlayScrollbarOpacities, moveViewportBars, viewportBarsKept, barHidden, shownBarCount, elementBarsCanMove,
  moveElementBars, barsKept };
