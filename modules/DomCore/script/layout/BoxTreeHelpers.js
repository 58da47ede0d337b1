// Questions the layout half asks of every element's computed values: whether it generates a
// box, flows out of flow, establishes a containing block, and how its overflow scrolls.
import './GridTracks.js'; // evaluated before this module
import { MATHML_NAMESPACE, SetCtor, SetHas, StringSlice } from '../frame/intrinsics.js';
import { ArrayPush, StringTrim } from '../core/Intrinsics.js';

function generatesBox(values) {
  return values !== null && values !== undefined && values.display !== 'none' && values.display !== 'contents';
}

function isOutOfFlow(values) {
  return values.position === 'absolute' || values.position === 'fixed';
}

function innerDisplay(display) {
  if (display === 'flex' || display === 'inline-flex') return 'flex';
  if (display === 'grid' || display === 'inline-grid') return 'grid';
  return 'block';
}

function hasComputedTransform(values) {
  return (values.transform !== undefined && values.transform !== 'none') || hasIndividualTransform(values);
}
function transformPresent(value) {
  return value !== undefined && value !== 'none' && value !== '';
}
function hasIndividualTransform(values) {
  return transformPresent(values.translate) || transformPresent(values.rotate) || transformPresent(values.scale);
}
// Space-separated parts of a computed value, keeping calc() whole.
function topLevelParts(text) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text[i] : ' ';
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ' ' && depth === 0) {
      if (i > start) ArrayPush(parts, StringSlice(text, start, i));
      start = i + 1;
    }
  }
  return parts;
}
// The transform list that translate, rotate, scale and transform make together: they apply in
// that order about the one transform origin. undefined when there is none.
function composedTransformText(values) {
  const own = transformPresent(values.transform) ? values.transform : '';
  if (!hasIndividualTransform(values)) return own === '' ? undefined : own;
  let out = '';
  if (transformPresent(values.translate)) {
    const p = topLevelParts(values.translate);
    out += p.length === 3 ? 'translate3d(' + p[0] + ', ' + p[1] + ', ' + p[2] + ') ' :
      p.length === 2 ? 'translate(' + p[0] + ', ' + p[1] + ') ' : 'translate(' + p[0] + ') ';
  }
  if (transformPresent(values.rotate)) {
    const p = topLevelParts(values.rotate);
    if (p.length === 4) out += 'rotate3d(' + p[0] + ', ' + p[1] + ', ' + p[2] + ', ' + p[3] + ') ';
    else if (p.length === 2) out += (p[0] === 'x' ? 'rotateX(' : p[0] === 'y' ? 'rotateY(' : 'rotate(') + p[1] + ') ';
    else out += 'rotate(' + p[0] + ') ';
  }
  if (transformPresent(values.scale)) {
    const p = topLevelParts(values.scale);
    out += p.length === 3 ? 'scale3d(' + p[0] + ', ' + p[1] + ', ' + p[2] + ') ' :
      p.length === 2 ? 'scale(' + p[0] + ', ' + p[1] + ') ' : 'scale(' + p[0] + ') ';
  }
  return StringTrim(out + own);
}

function establishesBackdropBlock(values) {
  return generatesBox(values) && values['backdrop-filter'] !== undefined && values['backdrop-filter'] !== 'none';
}

const CONTENTS_NONE_HTML = new SetCtor([
  'textarea', 'select', 'input', 'img', 'video', 'canvas', 'iframe', 'object', 'embed', 'audio', 'meter',
  'progress', 'br', 'wbr',
]);
const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';

// The display fix-up of display: contents. `element` offers localName, namespaceURI,
// isDocumentChild and parentLocalName/parentNamespaceURI (the DOM parent's).
function adjustContentsDisplay(element, values) {
  if (values.display !== 'contents') return;
  if (element.isDocumentChild) {
    values.display = 'block';
  } else if (element.namespaceURI === MATHML_NAMESPACE) {
    values.display = 'none';
  } else if (element.namespaceURI === SVG_NAMESPACE) {
    const name = element.localName;
    const nestedSvg =
      name === 'svg' && element.parentNamespaceURI === SVG_NAMESPACE && element.parentLocalName !== 'foreignObject';
    if (!(name === 'g' || name === 'use' || name === 'tspan' || nestedSvg)) values.display = 'none';
  } else if (SetHas(CONTENTS_NONE_HTML, element.localName)) {
    values.display = 'none';
  }
}

function layoutOverflowMode(value) {
  if (value === 'clip') return 1;
  if (value === 'hidden') return 2;
  if (value === 'auto' || value === 'scroll') return 3;
  return 0;
}

function overflowScrolls(value) {
  return value !== 'visible' && value !== 'clip';
}

function overflowTakesInput(value) {
  return value === 'auto' || value === 'scroll';
}

function viewportOverflowTakesInput(value) {
  return value !== 'hidden' && value !== 'clip';
}

// No box scrolls on one axis only: a visible or clip axis beside a scrolling one becomes auto or
// hidden; visible beside clip stays.
function applyOverflowAxisPairing(values) {
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  if (x !== y) {
    const scrolls = (v) => v !== 'visible' && v !== 'clip';
    const paired = (v) => (v === 'visible' ? 'auto' : 'hidden');
    if ((x === 'visible' || x === 'clip') && scrolls(y)) values['overflow-x'] = paired(x);
    else if ((y === 'visible' || y === 'clip') && scrolls(x)) values['overflow-y'] = paired(y);
  }
  values.overflow = values['overflow-x'];
}

function layoutContentRectOf(box) {
  return { x: box.contentX, y: box.contentY, width: box.contentWidth, height: box.contentHeight };
}

function layoutOffsetRectOf(box, firstFragment = false) {
  if (firstFragment && box.inlineFragments && box.inlineFragments.length > 0) return box.inlineFragments[0];
  return box;
}

// The point relative to the rectangle; a coordinate exactly on the far edge maps to exactly the
// width or height.
function layoutOffsetInRect(point, rect) {
  const x = point.x === rect.x + rect.width ? rect.width : point.x - rect.x;
  const y = point.y === rect.y + rect.height ? rect.height : point.y - rect.y;
  return { x, y };
}

export { isOutOfFlow, innerDisplay, hasComputedTransform, hasIndividualTransform, composedTransformText,
  establishesBackdropBlock, SVG_NAMESPACE, layoutOverflowMode, overflowScrolls, layoutOffsetRectOf, adjustContentsDisplay, applyOverflowAxisPairing, generatesBox, layoutOffsetInRect };
