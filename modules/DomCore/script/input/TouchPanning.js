// Touch panning: a touch press that `touch-action` lets pan becomes a candidate; once the finger
// travels past the slop on a permitted axis that the pressed element's scroll chain can move, the
// gesture is claimed (the page hears a `pointercancel`) and the chain follows the finger. At the
// release a fling decays exponentially, one animation frame at a time.
import './RangeSliders.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { arrayItems, MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, MathMin, MathObject, NumberIsFinite, SetAdd,
  SetClear, SetCtor, SetDelete, SetHas, StringCtor, StringToLowerCase, newList } from '../frame/intrinsics.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { splitWhitespace } from '../style/CssValues.js';
import { MapSizeGetter } from '../storage/web-storage.js';
import { PaintMath, affine, identityMatrix, invertAffine, listAppend, multiplyAffine } from '../paint/PaintGeometry.js';
import { paintBoxOf, paintLayoutSource, paintValuesOf } from '../paint/PaintState.js';
import { dispatchTrustedEvent, eventParent, stampNative } from './EventPath.js';
import { PointerEvent } from './UiEvents.js';
import { blurElement, focusElement, focusState } from './Focus.js';
import { boundaryEventInit, cancelActivePointers, captureUsable, dispatchPointer, inputMapClear, pointerCaptureState,
  touchClickPressTargets } from './Pointer.js';
import { DELTA_EPSILON, absoluteValue, applyHeldScrollChainDelta, elementScroller, gestureScrollChainOwners,
  overflowAxisTakesInput, overflowValue, resolveScrollChain, scrollerHasScreenAxis, scrollerLocalDelta,
  scrollerScreenDelta, scrollingTextControl, shadowIncludingParentState, toScreenVector } from './Scrolling.js';
import { armScrollEndCheck, listHas, ownersHold, requestScrollFrame } from './ScrollEvents.js';
import { OVERSCROLL_RESISTANCE, clearOverscroll, clearOverscrollFor, liveOverscrollBands, overscrollBandOf,
  overscrollCapOf, overscrollDisplacement, setOverscroll } from './OverscrollBands.js';
import { fireRangeTouch, rangePointerTarget, rangeTouchDragAxis, rangeTouchEnded, rangeTouchPanned, touchRangeInput } from './RangeSliders.js';
import { releaseSelectionHandleDrag, restoreTextControlSelection, selectionHandleConsumes,
  textControlSelectionSnapshot } from './SelectionGestures.js';
import { screenGeometryOf } from '../layout/ElementGeometry.js';

const touchPanSlop = 8;
const touchPanVelocityWindowMilliseconds = 100;
const touchPanFlingDecayPerMillisecond = 0.998;
const touchPanFlingMinimumVelocity = 0.05;
const touchPanFlingNominalFrameMilliseconds = 16;
const touchPanFlingMaximumFrameMilliseconds = 64;
const touchPanFlingDecayLog = MathObject.log(touchPanFlingDecayPerMillisecond);
const touchPanSpringFrequency = 0.025;
const touchPanSpringRestDisplacement = 0.1;
const touchPanSpringRestVelocity = 0.02;

const touchPanCandidates = new MapCtor();
const touchPanDownPointers = new SetCtor();
let touchPan = null;
let touchPanPhysics = null;
let touchPanPhysicsFrame = 0;
let touchPanPhysicsTimestamp = null;
let touchPanInterrupted = null;
let touchPanTakeoverInFlight = false;

// -- touch-action

function touchActionAxesOf(value) {
  const text = value === undefined || value === null ? 'auto' : StringToLowerCase(StringCtor(value));
  if (text === 'auto' || text === 'manipulation') return { x: true, y: true };
  const axes = { x: false, y: false };
  if (text === 'none') return axes;
  const words = splitWhitespace(text);
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (word === 'pan-x' || word === 'pan-left' || word === 'pan-right') axes.x = true;
    else if (word === 'pan-y' || word === 'pan-up' || word === 'pan-down') axes.y = true;
  }
  return axes;
}
// The axes a press on `state` may pan, walking up to the document; a scroller re-enables the screen
// directions it scrolls for the declarations above it. Directions are screen unit vectors, so a
// transformed element permits its own rotated axes; one permitted direction fixes the pan to it.
const TOUCH_DIRECTION_EPSILON = 1e-10;
function unitScreenDirection(matrix, x, y) {
  const v = toScreenVector(matrix, x, y);
  const length = PaintMath.hypot(v.x, v.y);
  return length > TOUCH_DIRECTION_EPSILON && NumberIsFinite(length) ? { x: v.x / length, y: v.y / length } : null;
}
function parallelDirections(a, b) {
  return absoluteValue(a.x * b.y - a.y * b.x) <= TOUCH_DIRECTION_EPSILON;
}
function addDirection(list, direction) {
  if (direction === null) return;
  for (let i = 0; i < list.length; i++) if (parallelDirections(list[i], direction)) return;
  listAppend(list, direction);
}
function effectiveTouchActionAxes(state) {
  const none = { x: false, y: false, direction: null, projection: null };
  let axes = { x: true, y: true, direction: null, projection: null };
  const restored = newList();
  for (let node = state; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = shadowIncludingParentState(node)) {
    const values = paintValuesOf(node);
    const declared = values['touch-action'];
    const overflowX = overflowAxisTakesInput(overflowValue(values, 'x'));
    const overflowY = overflowAxisTakesInput(overflowValue(values, 'y'));
    const needsMatrix = (declared !== undefined && declared !== 'auto') || overflowX || overflowY;
    const matrix = needsMatrix && paintBoxOf(node) !== undefined ? screenGeometryOf(node).matrix : identityMatrix;
    if (declared !== undefined && declared !== 'auto') {
      const own = touchActionAxesOf(declared);
      const permitted = newList();
      for (let i = 0; i < restored.length; i++) listAppend(permitted, restored[i]);
      const ownX = own.x ? unitScreenDirection(matrix, 1, 0) : null;
      const ownY = own.y ? unitScreenDirection(matrix, 0, 1) : null;
      addDirection(permitted, ownX);
      addDirection(permitted, ownY);
      if (axes.direction !== null) {
        if (permitted.length === 0 || (permitted.length === 1 && !parallelDirections(permitted[0], axes.direction))) return none;
      } else if (permitted.length === 0) {
        return none;
      } else if (permitted.length === 1) {
        const direction = permitted[0];
        axes = { x: absoluteValue(direction.x) > TOUCH_DIRECTION_EPSILON, y: absoluteValue(direction.y) > TOUCH_DIRECTION_EPSILON,
          direction, projection: touchPanProjection(matrix, direction, ownX, ownY) };
      }
    }
    if (overflowX) addDirection(restored, unitScreenDirection(matrix, 1, 0));
    if (overflowY) addDirection(restored, unitScreenDirection(matrix, 0, 1));
    if (restored.length >= 2) break;
  }
  return axes;
}
// Keeps, of a screen vector, its part along the one permitted direction: along the declaring
// element's own layout axis when that is the direction (the screen matrix times the axis selector
// times its inverse), else straight onto the direction.
function touchPanProjection(matrix, direction, ownX, ownY) {
  const inverse = invertAffine(matrix);
  const own = ownX !== null && parallelDirections(ownX, direction) ? 'x' : ownY !== null && parallelDirections(ownY, direction) ? 'y' : null;
  if (own !== null && inverse !== null) {
    const selector = own === 'x' ? affine(1, 0, 0, 0, 0, 0) : affine(0, 0, 0, 1, 0, 0);
    const m = multiplyAffine(multiplyAffine(matrix, selector), inverse);
    return affine(m.a, m.b, m.c, m.d, 0, 0);
  }
  return affine(direction.x * direction.x, direction.x * direction.y, direction.x * direction.y, direction.y * direction.y, 0, 0);
}
function permittedPanVector(axes, x, y) {
  if (axes.projection !== null && axes.projection !== undefined) return toScreenVector(axes.projection, x, y);
  return { x: axes.x ? x : 0, y: axes.y ? y : 0 };
}

// -- holders: a pan and a running release keep their chain and its scrollend

function touchPanHolds(target) {
  if (touchPan !== null && ownersHold(touchPan.owners, target)) return true;
  if (touchPanPhysics !== null && ownersHold(touchPanPhysics.owners, target)) return true;
  return touchPanInterrupted !== null && ownersHold(touchPanInterrupted.owners, target);
}

// -- records

function touchPanConsumes(nativeTarget, type, sample) {
  if (sample.pointerType !== 'touch' || touchPanTakeoverInFlight) return false;
  const id = sample.pointerId;
  if (type === 'pointermove' && rangeTouchDragAxis(sample) === 'x') {
    // A horizontal drag of a slider is the slider's.
    MapDelete(touchPanCandidates, id);
    return false;
  }
  if (type === 'pointerdown') return touchPanPress(nativeTarget, sample);
  if (type === 'pointerup' || type === 'pointercancel') {
    SetDelete(touchPanDownPointers, id);
    if (touchPanInterrupted !== null && touchPanInterrupted.pointerId === id) {
      touchPanInterrupted = null;
      armScrollEndCheck();
    }
  }
  if (selectionHandleConsumes(nativeTarget, type, sample)) return true;
  if (touchPan !== null && touchPan.pointerId === id) {
    const slider = touchPan.slider;
    if (type === 'pointermove') {
      if (slider !== null) fireRangeTouch(slider, 'touchmove', sample);
      applyTouchPanMove(sample);
    } else if (type === 'pointerup' || type === 'pointercancel') {
      endTouchPan(sample, type === 'pointerup');
      if (slider !== null) rangeTouchEnded(type, sample);
    }
    return true;
  }
  const candidate = MapGet(touchPanCandidates, id);
  if (candidate === undefined) return false;
  if (type !== 'pointermove') {
    MapDelete(touchPanCandidates, id);
    return false;
  }
  const travel = permittedPanVector(candidate.axes, sample.clientX - candidate.startX, sample.clientY - candidate.startY);
  const crossedX = candidate.axes.x && absoluteValue(travel.x) > touchPanSlop;
  const crossedY = candidate.axes.y && absoluteValue(travel.y) > touchPanSlop;
  if ((crossedX || crossedY) && touchPanClaims(candidate, sample, crossedX, crossedY)) return true;
  candidate.lastTarget = rangePointerTarget(sample) ?? MapGet(pointerCaptureState, id) ?? nativeTarget;
  candidate.lastSample = sample;
  return false;
}

function touchPanPress(nativeTarget, sample) {
  const id = sample.pointerId;
  if (SetHas(touchPanDownPointers, id) || sample.isPrimary) {
    const stale = newList();
    MapForEach(touchPanCandidates, (candidate, pointerId) => {
      if (pointerId === id || sample.isPrimary || !SetHas(touchPanDownPointers, pointerId)) listAppend(stale, pointerId);
    });
    for (let i = 0; i < stale.length; i++) MapDelete(touchPanCandidates, stale[i]);
    if (touchPan !== null && (touchPan.pointerId === id || sample.isPrimary || !SetHas(touchPanDownPointers, touchPan.pointerId))) {
      touchPan = null;
      armScrollEndCheck();
    }
    if (touchPanInterrupted !== null && (touchPanInterrupted.pointerId === id || sample.isPrimary)) {
      touchPanInterrupted = null;
      armScrollEndCheck();
    }
  }
  // A press stops a running fling; its scrollers wait for this finger before their scrollend.
  if (touchPanPhysics !== null) touchPanInterrupted = { __proto__: null, pointerId: id, owners: touchPanPhysics.owners };
  stopTouchPanPhysics();
  SetAdd(touchPanDownPointers, id);
  // A press that grabs a selection handle is the handle's, not the page's.
  if (selectionHandleConsumes(nativeTarget, 'pointerdown', sample)) return true;
  if (touchPan !== null || MapSizeGetter(touchPanCandidates) > 0) return false;
  const state = stateOf(nativeTarget);
  if (state === undefined || state.type !== ELEMENT_NODE) return false;
  const axes = effectiveTouchActionAxes(state);
  if (!axes.x && !axes.y) return false;
  MapSet(touchPanCandidates, id, {
    __proto__: null, axes, pressTarget: state, startX: sample.clientX, startY: sample.clientY, lastTarget: nativeTarget,
    lastSample: sample, focus: focusState.activeElement, focusGeneration: focusState.generation,
    focusedSelection: textControlSelectionSnapshot(focusState.activeElement),
    pressedSelection: state === focusState.activeElement ? null : textControlSelectionSnapshot(state),
  });
  return false;
}

// The chain is derived only now, when the finger has moved: it costs a layout flush.
function touchPanClaims(candidate, sample, crossedX, crossedY) {
  const owners = newList();
  const all = gestureScrollChainOwners(candidate.pressTarget);
  for (let i = 0; i < all.length; i++) {
    // A drag inside a text control stays its selection gesture.
    if (all[i] !== null && textControlOwnsPan(all[i])) continue;
    listAppend(owners, all[i]);
  }
  const chain = resolveScrollChain(owners);
  const slider = touchRangeInput(sample.pointerId);
  const axes = { x: false, y: false, direction: candidate.axes.direction, projection: candidate.axes.projection };
  for (let i = 0; i < chain.length; i++) {
    if (candidate.axes.x && scrollerHasScreenAxis(chain[i], 'x')) axes.x = true;
    if (candidate.axes.y && scrollerHasScreenAxis(chain[i], 'y')) axes.y = true;
  }
  // A vertical drag on a slider pans even where nothing has room to scroll.
  if (slider !== null && candidate.axes.y) axes.y = true;
  if (!((crossedX && axes.x) || (crossedY && axes.y))) return false;
  MapDelete(touchPanCandidates, sample.pointerId);
  if (slider !== null) {
    dispatchTrustedEvent(slider.node, stampNative(new PointerEvent('pointermove',
      boundaryEventInit(sample, null, true, true, true)), sample.timestamp));
    fireRangeTouch(slider, 'touchmove', sample);
    rangeTouchPanned(sample.pointerId);
  }
  dispatchTouchPanTakeover(candidate, sample.pointerId);
  undoTouchPanCandidatePress(candidate);
  // The pan starts where the slop was crossed: the slop itself is not scrolled.
  touchPan = {
    __proto__: null, pointerId: sample.pointerId, axes, owners, chain, chainRevision: paintLayoutSource.revision(),
    offsetRevision: inputState.scrollOffsetRevision, x: sample.clientX, y: sample.clientY, slider,
    samples: [{ __proto__: null, time: sample.timestamp, x: sample.clientX, y: sample.clientY }],
  };
  return true;
}
function textControlOwnsPan(state) {
  return scrollingTextControl(state);
}

// The page hears a cancel at what it last saw the finger over, with the last sample it saw.
function dispatchTouchPanTakeover(candidate, pointerId) {
  const captured = MapGet(pointerCaptureState, pointerId);
  if (captured !== undefined && !captureUsable(captured)) MapDelete(pointerCaptureState, pointerId);
  let target = candidate.lastTarget;
  while (target !== null && target !== undefined && target !== globalThis &&
         !(stateOf(target) !== undefined && isConnectedState(stateOf(target)))) {
    target = eventParent(target);
  }
  if (target === null || target === undefined || target === globalThis) target = currentDocumentHolder.state.node;
  const last = candidate.lastSample;
  touchPanTakeoverInFlight = true;
  try {
    dispatchPointer(target, 'pointercancel', last.screenX, last.screenY, last.clientX, last.clientY, 0, 0, -1, 0,
      last.ctrlKey, last.shiftKey, last.altKey, last.metaKey, pointerId, 'touch', last.isPrimary, last.width, last.height,
      0, 0, last.tiltX, last.tiltY, last.twist, last.timestamp, null);
  } finally {
    touchPanTakeoverInFlight = false;
  }
}
// The press's focus move and caret placement are undone: the finger was panning.
function undoTouchPanCandidatePress(candidate) {
  if (focusState.generation !== candidate.focusGeneration) {
    const previous = candidate.focus;
    if (previous === null || !isConnectedState(previous)) {
      if (focusState.activeElement !== null) blurElement(focusState.activeElement);
    } else if (focusState.activeElement !== previous) {
      focusElement(previous);
    }
  }
  restoreTextControlSelection(candidate.pressedSelection);
  restoreTextControlSelection(candidate.focusedSelection);
}

function applyTouchPanMove(sample) {
  const pan = touchPan;
  const delta = permittedPanVector(pan.axes, sample.clientX - pan.x, sample.clientY - pan.y);
  pan.x = sample.clientX;
  pan.y = sample.clientY;
  listAppend(pan.samples, { __proto__: null, time: sample.timestamp, x: sample.clientX, y: sample.clientY });
  trimTouchPanSamples(pan.samples, sample.timestamp);
  // Content follows the finger.
  if (delta.x !== 0 || delta.y !== 0) applyTouchPanDelta(pan, -delta.x, -delta.y);
}
function signOf(value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}
// A scroll-direction delta of the finger: it first pays back the pull of bands it moves against,
// then scrolls the chain, and what the chain's edges stop pulls their bands.
function applyTouchPanDelta(pan, deltaX, deltaY) {
  let rest = { x: deltaX, y: deltaY };
  const live = liveOverscrollBands();
  for (let i = 0; i < live.length; i++) {
    const { owner, axis, band } = live[i];
    // The band's pull is in its owner's scroll space.
    const scroller = elementScroller(owner);
    if (scroller === null) continue;
    const local = scrollerLocalDelta(scroller, rest.x, rest.y);
    if (local === null) continue;
    const d = local[axis];
    if (d === 0 || signOf(d) === signOf(band.pull)) continue;
    const used = MathMin(absoluteValue(d), absoluteValue(band.pull));
    const pull = band.pull - signOf(band.pull) * used;
    local[axis] = d - signOf(d) * used;
    rest = scrollerScreenDelta(scroller, local.x, local.y);
    setOverscroll(axis, owner, overscrollDisplacement(pull, band.cap), band.cap, pull);
  }
  if (!(absoluteValue(rest.x) > DELTA_EPSILON) && !(absoluteValue(rest.y) > DELTA_EPSILON)) return;
  const result = applyHeldScrollChainDelta(pan, rest.x, rest.y);
  for (let i = 0; i < result.residuals.length; i++) {
    const residual = result.residuals[i];
    const scroller = residual.scroller;
    if (!residual.owns || scroller.overscroll[residual.axis] === 'none') continue;
    const band = overscrollBandOf(scroller.owner, residual.axis);
    const pull = (band === null ? 0 : band.pull) + residual.value;
    const cap = overscrollCapOf(scroller, residual.axis);
    setOverscroll(residual.axis, scroller.owner, overscrollDisplacement(pull, cap), cap, pull);
  }
}
function trimTouchPanSamples(samples, now) {
  let drop = 0;
  while (samples.length - drop > 2 && now - samples[drop].time > touchPanVelocityWindowMilliseconds) drop++;
  if (drop === 0) return;
  for (let i = drop; i < samples.length; i++) samples[i - drop] = samples[i];
  samples.length -= drop;
}

function endTouchPan(sample, flings) {
  const pan = touchPan;
  touchPan = null;
  let velocity = { x: 0, y: 0 };
  const samples = pan.samples;
  if (flings && samples.length > 0 && sample.timestamp - samples[samples.length - 1].time <= touchPanVelocityWindowMilliseconds) {
    listAppend(samples, { __proto__: null, time: sample.timestamp, x: sample.clientX, y: sample.clientY });
    const oldest = samples[0];
    const newest = samples[samples.length - 1];
    const elapsed = newest.time - oldest.time;
    // In scroll direction: the content moved with the finger.
    if (elapsed > 0) velocity = { x: (oldest.x - newest.x) / elapsed, y: (oldest.y - newest.y) / elapsed };
  }
  startTouchPanRelease(pan, permittedPanVector(pan.axes, velocity.x, velocity.y));
  armScrollEndCheck();
}

function flingAxis(velocity) {
  return NumberIsFinite(velocity) && absoluteValue(velocity) >= touchPanFlingMinimumVelocity
    ? { mode: 'fling', velocity } : { mode: 'idle', velocity: 0 };
}
function startTouchPanRelease(pan, velocity) {
  const remaining = { x: velocity.x, y: velocity.y };
  const springs = newList();
  // Every displaced band springs back, taking the release speed along its axis through the slope
  // of the resistance curve at its pull.
  const live = liveOverscrollBands();
  for (let i = 0; i < live.length; i++) {
    const { owner, axis, band } = live[i];
    const scroller = elementScroller(owner);
    const local = scroller === null ? null : scrollerLocalDelta(scroller, remaining.x, remaining.y);
    if (local === null) {
      // A band whose space cannot be inverted is dropped.
      setOverscroll(axis, owner, 0, band.cap, 0);
      listAppend(springs, { __proto__: null, mode: 'idle', owner, axis, velocity: 0 });
      continue;
    }
    const component = NumberIsFinite(local[axis]) ? local[axis] : 0;
    const slope = OVERSCROLL_RESISTANCE / MathObject.pow(1 + absoluteValue(band.pull) * OVERSCROLL_RESISTANCE / band.cap, 2);
    listAppend(springs, { __proto__: null, mode: 'spring', owner, axis, velocity: component * slope });
    local[axis] -= component;
    const back = scrollerScreenDelta(scroller, local.x, local.y);
    remaining.x = back.x;
    remaining.y = back.y;
  }
  const x = flingAxis(remaining.x);
  const y = flingAxis(remaining.y);
  if (x.mode === 'idle' && y.mode === 'idle' && springs.length === 0) return;
  touchPanPhysics = {
    __proto__: null, owners: pan.owners, chain: pan.chain, chainRevision: pan.chainRevision, offsetRevision: pan.offsetRevision,
    x, y, springs,
  };
  touchPanPhysicsTimestamp = null;
  requestTouchPanFrame();
}
function requestTouchPanFrame() {
  const token = ++touchPanPhysicsFrame;
  requestScrollFrame((time) => {
    if (token !== touchPanPhysicsFrame) return;
    touchPanPhysicsTick(typeof time === 'number' ? time : performanceNowInternal());
  });
}
function touchPanPhysicsTick(time) {
  const physics = touchPanPhysics;
  if (physics === null) return;
  let elapsed = touchPanFlingNominalFrameMilliseconds;
  if (touchPanPhysicsTimestamp !== null) {
    const difference = time - touchPanPhysicsTimestamp;
    elapsed = !NumberIsFinite(difference) ? touchPanFlingNominalFrameMilliseconds
      : MathMin(touchPanFlingMaximumFrameMilliseconds, MathMax(0, difference));
  }
  touchPanPhysicsTimestamp = time;
  const springs = newList();
  for (let i = 0; i < physics.springs.length; i++) listAppend(springs, physics.springs[i]);
  advanceTouchPanFling(physics, elapsed);
  if (touchPanPhysics !== physics) return;
  for (let i = 0; i < springs.length; i++) {
    if (springs[i].mode === 'spring') advanceTouchPanSpring(springs[i], elapsed);
    if (touchPanPhysics !== physics) return;
  }
  let springing = false;
  for (let i = 0; i < physics.springs.length; i++) if (physics.springs[i].mode === 'spring') springing = true;
  if (physics.x.mode === 'idle' && physics.y.mode === 'idle' && !springing) {
    stopTouchPanPhysics();
    return;
  }
  requestTouchPanFrame();
}
// The integral of a velocity decaying by 0.998 per millisecond over `elapsed`.
function touchPanFlingTravel(velocity, elapsed) {
  return velocity * (MathObject.pow(touchPanFlingDecayPerMillisecond, elapsed) - 1) / touchPanFlingDecayLog;
}
function advanceTouchPanFling(physics, elapsed) {
  const decay = MathObject.pow(touchPanFlingDecayPerMillisecond, elapsed);
  const travel = {
    x: physics.x.mode === 'fling' ? touchPanFlingTravel(physics.x.velocity, elapsed) : 0,
    y: physics.y.mode === 'fling' ? touchPanFlingTravel(physics.y.velocity, elapsed) : 0,
  };
  const result = applyHeldScrollChainDelta(physics, travel.x, travel.y);
  if (touchPanPhysics !== physics) return;
  for (const axis of arrayItems(['x', 'y'])) {
    const state = physics[axis];
    if (state.mode !== 'fling') continue;
    let stopped = absoluteValue(result.unowned[axis]) > DELTA_EPSILON;
    for (let i = 0; i < result.residuals.length; i++) {
      const residual = result.residuals[i];
      if (!(absoluteValue(residual.value) > DELTA_EPSILON)) continue;
      // The residual is in its scroller's space: the screen axis it lies along is the one stopped.
      const screen = scrollerScreenDelta(residual.scroller, residual.axis === 'x' ? residual.value : 0,
        residual.axis === 'y' ? residual.value : 0);
      if ((absoluteValue(screen.x) >= absoluteValue(screen.y) ? 'x' : 'y') !== axis) continue;
      stopped = true;
      if (residual.owns && residual.scroller.overscroll[residual.axis] !== 'none') {
        touchPanFlingHitsEdge(physics, residual, state.velocity, travel[axis], elapsed, screen[axis]);
      }
    }
    state.velocity = stopped ? 0 : state.velocity * decay;
    if (!(absoluteValue(state.velocity) >= touchPanFlingMinimumVelocity)) {
      state.mode = 'idle';
      state.velocity = 0;
    }
  }
}

// The fling reached an edge within this step: a spring of that band starts with the fling's speed
// at the crossing time and runs for the rest of the step.
function touchPanFlingHitsEdge(physics, residual, velocity, travel, elapsed, screenResidual) {
  const owner = residual.scroller.owner;
  const axis = residual.axis;
  for (let i = 0; i < physics.springs.length; i++) {
    const spring = physics.springs[i];
    if (spring.owner === owner && spring.axis === axis && spring.mode === 'spring') return;
  }
  let crossing = elapsed;
  const ratio = 1 + (travel - screenResidual) * touchPanFlingDecayLog / velocity;
  if (ratio > 0) {
    const s = MathObject.log(ratio) / touchPanFlingDecayLog;
    if (NumberIsFinite(s) && s >= 0) crossing = MathMin(s, elapsed);
  }
  const spring = { __proto__: null, mode: 'spring', owner, axis, velocity: velocity * MathObject.pow(touchPanFlingDecayPerMillisecond, crossing) };
  let replaced = false;
  for (let i = 0; i < physics.springs.length; i++) {
    const old = physics.springs[i];
    if (old.owner === owner && old.axis === axis) {
      physics.springs[i] = spring;
      replaced = true;
    }
  }
  if (!replaced) listAppend(physics.springs, spring);
  const band = overscrollBandOf(owner, axis);
  const cap = overscrollCapOf(residual.scroller, axis);
  setOverscroll(axis, owner, band === null ? 0 : band.value, cap);
  advanceTouchPanSpring(spring, elapsed - crossing);
}
// A critically damped spring: x' = (x + c t) e^(-wt), v' = (v - w c t) e^(-wt), c = v + w x.
function advanceTouchPanSpring(spring, elapsed) {
  const band = overscrollBandOf(spring.owner, spring.axis);
  const x = band === null ? 0 : band.value;
  const cap = band === null || !(band.cap > 0) ? 16 : band.cap;
  const v = spring.velocity;
  const omega = x === 0 ? 0 : MathMax(touchPanSpringFrequency, -v / x);
  const c = v + omega * x;
  const decay = MathObject.exp(-omega * elapsed);
  const nextX = (x + c * elapsed) * decay;
  const nextV = (v - omega * c * elapsed) * decay;
  if (!NumberIsFinite(nextX) || !NumberIsFinite(nextV) ||
      (absoluteValue(nextX) < touchPanSpringRestDisplacement && absoluteValue(nextV) < touchPanSpringRestVelocity)) {
    spring.mode = 'idle';
    spring.velocity = 0;
    setOverscroll(spring.axis, spring.owner, 0, cap, 0);
    return;
  }
  setOverscroll(spring.axis, spring.owner, nextX, cap);
  spring.velocity = nextV;
}

function stopTouchPanPhysics() {
  const running = touchPanPhysics !== null || liveOverscrollBands().length > 0;
  touchPanPhysicsFrame++;
  touchPanPhysics = null;
  touchPanPhysicsTimestamp = null;
  // A finger still on the glass owns its band.
  if (touchPan === null) clearOverscroll();
  if (running) armScrollEndCheck();
}
// A page write to a scroller stops only a release that holds it, and clears that scroller's bands
// on the axes it moved.
function stopTouchPanPhysicsFor(owner, moved) {
  if (touchPanPhysics !== null && listHas(touchPanPhysics.owners, owner)) stopTouchPanPhysics();
  clearOverscrollFor(owner, moved);
}
function releaseTouchPan() {
  const dropped = touchPan !== null || touchPanInterrupted !== null;
  touchPan = null;
  touchPanInterrupted = null;
  stopTouchPanPhysics();
  inputMapClear(touchPanCandidates);
  SetClear(touchPanDownPointers);
  if (dropped) armScrollEndCheck();
}
function releaseTouchInput() {
  inputMapClear(touchClickPressTargets);
  releaseSelectionHandleDrag();
  cancelActivePointers('touch');
  releaseTouchPan();
}

export { touchPanSlop, touchPanCandidates, touchPanTakeoverInFlight, touchPanHolds, touchPanConsumes,
  stopTouchPanPhysics, stopTouchPanPhysicsFor, releaseTouchPan, releaseTouchInput };
