// The geometric hit test over the hit-test list the paint walk builds: topmost first, through
// transforms, rectangular and rounded clip chains, clip-path polygons and pointer-events.
import './DisplayListWriter.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { FunctionCall, NumberCtor, NumberIsFinite, SetAdd, SetCtor, SetHas, TypeErrorCtor, defineProperty, newList } from '../frame/intrinsics.js';
import { requireNode } from '../tree/node-state.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { DocumentInterface } from '../interfaces/document.js';
import { ArrayPush } from '../core/Intrinsics.js';
import { generatedBoxOrigin } from '../layout/LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { selectPickerHit } from '../forms/SelectPicker.js';
import { mapPoint, radiusY } from './PaintGeometry.js';
import { paintBoxOf } from './PaintState.js';
import { boxPaint, paintInverseFor } from './Transforms.js';
import { effectNodes } from './Effects.js';
import { svgHitShapesOf, svgShapeAt } from '../svg/SvgRaster.js';
import { documentRootState, ensurePaintLists } from './PaintWalk.js';

function pointInRoundedRect(x, y, bounds, radii) {
  if (x < bounds.x || x > bounds.x + bounds.width || y < bounds.y || y > bounds.y + bounds.height) return false;
  for (let i = 0; i < 4; i++) {
    const rx = radii[i];
    const ry = radiusY(radii, i);
    if (!(rx > 0 && ry > 0)) continue;
    const left = i === 0 || i === 3;
    const top = i === 0 || i === 1;
    const cx = left ? bounds.x + rx : bounds.x + bounds.width - rx;
    const cy = top ? bounds.y + ry : bounds.y + bounds.height - ry;
    const beyondX = left ? x < cx : x > cx;
    const beyondY = top ? y < cy : y > cy;
    if (beyondX && beyondY) {
      const dx = (x - cx) / rx;
      const dy = (y - cy) / ry;
      if (dx * dx + dy * dy > 1) return false;
    }
  }
  return true;
}

function pointInRoundedClipChain(x, y, nodeIndex) {
  let index = nodeIndex;
  while (index !== 0) {
    const node = paintState.roundedClipNodes[index - 1];
    if (node === undefined || !(node.parent < index)) return false;
    const inverse = paintInverseFor(node.transformNode);
    if (inverse === null) return false;
    const p = mapPoint(inverse, x, y);
    if (!pointInRoundedRect(p.x, p.y, node.bounds, node.radii)) return false;
    index = node.parent;
  }
  return true;
}

function pointInPolygon(x, y, polygon, evenodd) {
  let winding = 0;
  for (let i = 0; i < polygon.length; i++) {
    const a = polygon[i];
    const b = polygon[(i + 1) % polygon.length];
    const cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
    if (a[1] <= y && y < b[1] && cross > 0) winding++;
    else if (b[1] <= y && y < a[1] && cross < 0) winding--;
  }
  return evenodd ? (winding & 1) === 1 : winding !== 0;
}

function pointInClipEffects(x, y, state) {
  const box = paintBoxOf(state);
  if (box === undefined) return true;
  let index = boxPaint(box).effectNode;
  while (index > 0) {
    const node = effectNodes[index - 1];
    if (node === undefined) return true;
    const mask = node.mask;
    if (mask !== null && mask !== undefined) {
      if (mask.emptyClip || mask.hidden) return false;
      if (mask.polygon.length > 0) {
        const inverse = paintInverseFor(mask.transform);
        if (inverse === null) return false;
        const p = mapPoint(inverse, x, y);
        if (!pointInPolygon(p.x, p.y, mask.polygon, mask.evenodd)) return false;
      }
    }
    index = node.parent;
  }
  return true;
}

function rawHitTest(x, y) {
  const clientX = NumberCtor(x);
  const clientY = NumberCtor(y);
  ensurePaintLists('hit-test');
  const insideClient = NumberIsFinite(clientX) && NumberIsFinite(clientY) && clientX >= 0 && clientY >= 0 &&
    clientX < viewportState.width && clientY < viewportState.height;
  if (!insideClient) return { element: null, clientX, clientY, insideClient };
  const picked = selectPickerHit(clientX, clientY);
  if (picked !== null) return { element: picked.node, clientX, clientY, insideClient };
  for (let i = paintState.hitTestItems.length - 1; i >= 0; i--) {
    const element = hitTestItemElement(paintState.hitTestItems[i], clientX, clientY);
    if (element !== null) return { element, clientX, clientY, insideClient };
  }
  const root = documentRootState();
  return { element: root === null ? null : root.node, clientX, clientY, insideClient };
}
// The element a hit-test item answers at a client point, or null when the point misses it.
function hitTestItemElement(item, clientX, clientY) {
  const shapes = paintState.svgRootsConstructed === 0 ? null : svgHitShapesOf(item.element);
  if (item.pointerEvents === 'none' && shapes === null) return null;
  const inverse = paintInverseFor(item.transformNode);
  if (inverse === null) return null;
  const p = mapPoint(inverse, clientX, clientY);
  const clip = item.clip;
  if (p.x < clip.x || p.x > clip.x + clip.width || p.y < clip.y || p.y > clip.y + clip.height) return null;
  if (!pointInRoundedClipChain(clientX, clientY, item.roundedClipNode)) return null;
  // The hit stands at its bounds plus its subtree's offset.
  const x = p.x - item.cell.dx;
  const y = p.y - item.cell.dy;
  if (!pointInRoundedRect(x, y, item.bounds, item.radii) || !pointInClipEffects(clientX, clientY, item.element)) return null;
  if (shapes !== null) {
    const shape = svgShapeAt(shapes, x - item.bounds.x, y - item.bounds.y);
    if (shape !== null) return shape.element;
    if (item.pointerEvents === 'none') return null;
  }
  return generatedBoxOrigin(item.element).node;
}
// document.elementsFromPoint: every element whose box the point hits, topmost first, each once,
// then the document element; none outside the viewport.
function hitTestAll(x, y) {
  const clientX = NumberCtor(x);
  const clientY = NumberCtor(y);
  ensurePaintLists('hit-test');
  const out = newList();
  if (!(NumberIsFinite(clientX) && NumberIsFinite(clientY) && clientX >= 0 && clientY >= 0 &&
        clientX < viewportState.width && clientY < viewportState.height)) return out;
  const seen = new SetCtor();
  const add = (element) => {
    if (element === null || SetHas(seen, element)) return;
    SetAdd(seen, element);
    ArrayPush(out, element);
  };
  const picked = selectPickerHit(clientX, clientY);
  if (picked !== null) add(picked.node);
  for (let i = paintState.hitTestItems.length - 1; i >= 0; i--) add(hitTestItemElement(paintState.hitTestItems[i], clientX, clientY));
  const root = documentRootState();
  if (root !== null) add(root.node);
  return out;
}

function hitTest(x, y, pointerId = 1) {
  const hit = rawHitTest(x, y).element;
  if (hit !== null) return hit;
  const root = documentRootState();
  return root !== null ? root.node : currentDocumentHolder.state.node;
}

// document.elementFromPoint: null outside the viewport; the document element where nothing is hit.
function documentElementFromPoint(x, y) {
  const state = requireNode(this, 'Document');
  if (state !== currentDocumentHolder.state) return null;
  return rawHitTest(webIdlDouble(x), webIdlDouble(y)).element;
}

function webIdlDouble(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) throw new TypeErrorCtor('The provided double value is non-finite.');
  return number;
}

{
  defineProperty(DocumentInterface.prototype, 'elementFromPoint', {
    value: function elementFromPoint(x, y) {
      if (arguments.length < 2) {
        throw new TypeErrorCtor("Failed to execute 'elementFromPoint' on 'Document': 2 arguments required, but only " +
          arguments.length + ' present.');
      }
      return FunctionCall(documentElementFromPoint, this, x, y);
    },
    writable: true, enumerable: true, configurable: true,
  });
}

export { pointInRoundedClipChain, rawHitTest, hitTestAll, hitTest, webIdlDouble, pointInPolygon };
