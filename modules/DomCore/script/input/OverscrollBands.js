// Overscroll bands: a pull past a scroller's edge displaces its content by a resisted amount, one
// band per owner and axis (the null owner is the viewport). The displacement is a closed form of
// the whole pull, so one long sample lands where the same travel in many samples would.
import './ScrollEvents.js'; // evaluated before this module
import { arrayItems, MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, MathMin, NumberIsFinite, newList } from '../frame/intrinsics.js';
import { PaintMath, listAppend } from '../paint/PaintGeometry.js';
import { markPaintDirty } from '../paint/PaintState.js';
import { notePaintScroll } from '../paint/RetainedPaint.js';
import { absoluteValue, elementScroller, viewportScroller } from './Scrolling.js';

const overscrollBands = new MapCtor();
let overscrollBandRevision = 0;
const OVERSCROLL_RESISTANCE = 0.55;

// 16 screen pixels in the scroller's space, or 0.3 of its page if that is more.
function overscrollCapOf(scroller, axis) {
  const m = scroller.matrix;
  const scale = m === undefined ? 1 : axis === 'x' ? PaintMath.hypot(m.a, m.b) : PaintMath.hypot(m.c, m.d);
  return MathMax(16 / MathMax(1e-9, scale), 0.3 * scroller.pageExtent[axis]);
}
// After layout: a band whose owner no longer scrolls, or stops the axis with `none`, is cleared;
// the others take the current cap, their displacement held within it.
function reclampOverscroll() {
  const live = liveOverscrollBands();
  for (let i = 0; i < live.length; i++) {
    const { owner, axis, band } = live[i];
    const scroller = owner === null ? viewportScroller() : elementScroller(owner);
    if (scroller === null || scroller.overscroll[axis] === 'none') {
      setOverscroll(axis, owner, 0, band.cap, 0);
      continue;
    }
    const cap = overscrollCapOf(scroller, axis);
    const value = MathMin(cap, MathMax(-cap, band.value));
    if (value !== band.value || cap !== band.cap) setOverscroll(axis, owner, value, cap, value === band.value ? band.pull : null);
  }
}
function overscrollDisplacement(pull, cap) {
  return cap * pull * OVERSCROLL_RESISTANCE / (cap + absoluteValue(pull) * OVERSCROLL_RESISTANCE);
}
function overscrollPullFrom(value, cap) {
  if (value === 0 || !(cap > 0)) return 0;
  const m = MathMin(absoluteValue(value), 0.999 * cap);
  const pull = cap * m / ((cap - m) * OVERSCROLL_RESISTANCE);
  return value < 0 ? -pull : pull;
}
function overscrollBandOf(owner, axis) {
  const bands = MapGet(overscrollBands, owner);
  return bands === undefined ? null : bands[axis];
}
function setOverscroll(axis, owner, value, cap, pull = null) {
  const next = NumberIsFinite(value) ? value : 0;
  let bands = MapGet(overscrollBands, owner);
  const previous = bands === undefined ? 0 : bands[axis].value;
  if (bands === undefined) {
    if (next === 0) return;
    bands = { __proto__: null, x: { value: 0, pull: 0, cap: 0 }, y: { value: 0, pull: 0, cap: 0 } };
    MapSet(overscrollBands, owner, bands);
  }
  const band = bands[axis];
  band.value = next;
  band.cap = cap;
  band.pull = pull === null ? overscrollPullFrom(next, cap) : pull;
  if (bands.x.value === 0 && bands.y.value === 0) MapDelete(overscrollBands, owner);
  if (previous !== next) {
    overscrollBandRevision++;
    notePaintScroll(owner);
    markPaintDirty(true);
  }
}
function overscrollOffsetFor(owner) {
  const bands = MapGet(overscrollBands, owner);
  return bands === undefined ? null : { x: bands.x.value, y: bands.y.value };
}
function liveOverscrollBands() {
  const live = newList();
  MapForEach(overscrollBands, (bands, owner) => {
    for (const axis of arrayItems(['x', 'y'])) if (bands[axis].value !== 0) listAppend(live, { owner, axis, band: bands[axis] });
  });
  return live;
}
function clearOverscroll() {
  const live = liveOverscrollBands();
  for (let i = 0; i < live.length; i++) setOverscroll(live[i].axis, live[i].owner, 0, live[i].band.cap, 0);
}
function clearOverscrollFor(owner, moved) {
  for (const axis of arrayItems(['x', 'y'])) {
    const band = overscrollBandOf(owner, axis);
    if (band !== null && moved[axis] && band.value !== 0) setOverscroll(axis, owner, 0, band.cap, 0);
  }
}

export { overscrollBandRevision, OVERSCROLL_RESISTANCE, overscrollCapOf, reclampOverscroll, overscrollDisplacement,
  overscrollBandOf, setOverscroll, overscrollOffsetFor, liveOverscrollBands, clearOverscroll, clearOverscrollFor };
