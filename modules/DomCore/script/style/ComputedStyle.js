// getComputedStyle: answers come from the rows the style client keeps; elements under a
// `display: none` ancestor are resolved by the engine on demand, and elements outside the style
// tree by the script's own cascade. Box properties answer their resolved (used) values from layout.
import './FallbackCascade.js'; // evaluated before this module
import { styleState } from './StyleState.js';
import { layoutState } from '../layout/LayoutState.js';
import { ArrayJoin, ErrorCtor, FunctionCall, HTML_NAMESPACE, MapCtor, MapForEach, MapGet, MapSet, MathObject,
  NumberCtor, NumberIsFinite, ObjectCreate, ObjectFreeze, ProxyCtor, ReflectGet, ReflectSet, RegExpExec, SetCtor, SetForEach,
  SetHas, StringIndexOf, StringSlice, TypeErrorCtor, WeakMapGet, WeakMapSet, asciiLower, newList, requireArguments,
  reflectDefine, trimCssWhitespace, webIdlDomString } from '../frame/intrinsics.js';
import { native, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { requireElement } from '../interfaces/element.js';
import { styleArrayIsArray, styleCopyRecord, styleJsonParse, styleListPush, styleNumberToPrecision, styleRegExpTest,
  styleSplitWhitespace, styleStartsWith, styleStringToUpperCase, styleStringTrim, styleWeakMapDelete } from './StyleIntrinsics.js';
import { cssWideKeywordOf, shimmedCssComputedValue, shimmedCssCustomPrefix, shimmedCssProperties } from './CssShim.js';
import { currentColorCssProperties, inheritedCssProperties, initialCssStyle } from './FallbackTables.js';
import { computedValueNames, computedValuesRecord, cssFourValueShorthand, emptyCustomProperties, engineValuesFromRow,
  safeIntegerAbove, textStrokeLonghands, validatedStyleRow, withResolvedUrls } from './StyleRows.js';
import { cssomComputedShorthand } from './CssomDeclarations.js';
import { CSSStyleDeclarationInterface, CSS_DECLARATION_INDEX, computedReadOnly, directStyleName, isStyleMember, knownStyleName,
  styleDeclarationName, styleDeclarationStates } from './InlineStyle.js';
import { flushStyle, pseudoStyleRowOf, recoverUnadoptedStyleResponse, styleClient, styleLayoutSeam,
  styleResolveUndisplayedNative, styleToken, undisplayedRecoveryLatch } from './StyleClient.js';
import { fallbackCascadedDeclarations, resolveFallbackFontSize, resolveFallbackFontWeight } from './FallbackCascade.js';
import { paintLength } from '../paint/PaintGeometry.js';
import { functionMatrix4, isAffineMatrix4, matrix4Identity, multiplyMatrix4, paintFontSize, transformFunctions,
  transformOrigin } from '../paint/Transforms.js';
const testLayoutBoxes = typeof native.testLayoutBoxes === 'function' ? native.testLayoutBoxes : null;
function emptyComputedRecord() {
  return computedValuesRecord(ObjectCreate(null), emptyCustomProperties, { fallback: true });
}
function resolvedUndisplayedStyle(state) {
  const kept = state.computedRecord;
  if (kept !== undefined && !kept.fallback) return kept;
  if (kept === undefined || !kept.undisplayed || !isConnectedState(state) || !(styleClient > 0) || !(styleToken > 0)) return undefined;
  const cached = WeakMapGet(styleState.resolvedUndisplayedRows, state);
  if (cached !== undefined) return cached;
  const id = state.styleId;
  if (!safeIntegerAbove(id, 0) || styleResolveUndisplayedNative === null) return undefined;
  const reply = FunctionCall(styleResolveUndisplayedNative, native, styleClient, styleToken, id);
  if (reply === null) return null;
  if (typeof reply !== 'string') throw new ErrorCtor('DOM style engine returned an invalid query reply');
  const parsed = styleJsonParse(reply);
  // Outside the flat tree (a host's unassigned child, a slot's fallback while it has assigned
  // nodes) the engine styles nothing: the script's own cascade answers, as without the engine.
  if (styleArrayIsArray(parsed) && parsed.length === 0) return undefined;
  const chain = newList();
  for (let node = state; node !== null && node.type === ELEMENT_NODE; node = node.parent) {
    const record = node.computedRecord;
    if (record === undefined || !record.undisplayed) break;
    styleListPush(chain, node);
  }
  if (!styleArrayIsArray(parsed) || parsed.length !== chain.length) throw new ErrorCtor('DOM style engine returned an invalid query chain');
  const outside = chain[chain.length - 1].parent;
  let parentStyle = outside !== null && outside.type === ELEMENT_NODE
    ? (WeakMapGet(styleState.resolvedUndisplayedRows, outside) ?? outside.computedRecord ?? null) : null;
  let answer = null;
  for (let i = chain.length - 1, at = 0; i >= 0; i--, at++) {
    const element = chain[i];
    const entry = parsed[at];
    if (!styleArrayIsArray(entry) || entry.length !== 2 || entry[0] !== element.styleId) {
      throw new ErrorCtor('DOM style engine returned an invalid query chain');
    }
    const record = validatedStyleRow(entry[1], null);
    if (record === null || record.fallback) throw new ErrorCtor('DOM style engine returned an invalid query row');
    for (let k = 0; k < shimmedCssProperties.length; k++) {
      const shim = shimmedCssProperties[k];
      let declared = record.shimmedDeclared === null ? undefined : record.shimmedDeclared[shim.carrier];
      if (declared === undefined && shim.property === 'background-clip') declared = record.nativeBackgroundClip;
      const parentValue = parentStyle === null ? shim.initial : parentStyle.values[shim.property];
      record.values[shim.property] = shimmedCssComputedValue(shim, declared, parentValue, shim.property === 'filter' ? record.nativeFilter : undefined);
    }
    textStrokeLonghands(record.values);
    styleLayoutSeam.adjustContentsDisplay(element, record.values);
    WeakMapSet(styleState.resolvedUndisplayedRows, element, record);
    parentStyle = record;
    answer = record;
  }
  return answer;
}
function uaDisplay(state) {
  if (state.namespace !== HTML_NAMESPACE) return 'inline';
  const name = state.localName;
  const table = { __proto__: null, table: 'table', tbody: 'table-row-group', thead: 'table-header-group',
    tfoot: 'table-footer-group', tr: 'table-row', td: 'table-cell', th: 'table-cell', caption: 'table-caption',
    col: 'table-column', colgroup: 'table-column-group' };
  if (table[name] !== undefined) return table[name];
  if (name === 'slot') return 'contents';
  if (name === 'head' || name === 'style' || name === 'template' || name === 'script' || name === 'meta' || name === 'link' || name === 'title') return 'none';
  if (name === 'span' || name === 'img' || name === 'a' || name === 'b' || name === 'i' || name === 'em' || name === 'strong' || name === 'code' || name === 'label') {
    return name === 'img' ? 'inline-block' : 'inline';
  }
  if (name === 'button' || name === 'input' || name === 'select' || name === 'canvas') return 'inline-block';
  return 'block';
}
// The script's own cascade for elements the engine did not style: initial values, inheritance,
// element defaults, the author rules of style elements and the inline style.
// FIXME: SVG presentation attributes, var() substitution and shorthands beyond the box edges.
function computedStyleFor(state, parentStyle = null) {
  const values = styleCopyRecord(initialCssStyle);
  values.display = uaDisplay(state);
  let parent = parentStyle;
  if (parent === null && state.parent !== null && state.parent.type === ELEMENT_NODE) {
    parent = state.parent.computedRecord ?? computedStyleFor(state.parent);
  }
  if (parent !== null) {
    SetForEach(inheritedCssProperties, (name) => {
      if (parent.values[name] !== undefined) values[name] = parent.values[name];
    });
  }
  if (state.namespace === HTML_NAMESPACE && getAttributeValue(state, 'hidden') !== null) values.display = 'none';
  const customProperties = new MapCtor();
  if (parent !== null) MapForEach(parent.customProperties, (value, name) => MapSet(customProperties, name, value));
  applyFallbackElementDefaults(state, values, parent);
  const winners = fallbackCascadedDeclarations(state);
  MapForEach(winners, (entry, name) => {
    if (styleStartsWith(name, '--')) { MapSet(customProperties, name, entry.value); return; }
    const keyword = cssWideKeywordOf(entry.value);
    const inherits = SetHas(inheritedCssProperties, name);
    if (keyword === 'inherit' || (inherits && (keyword === 'unset' || keyword === 'revert'))) {
      values[name] = parent === null ? initialCssStyle[name] : parent.values[name];
    } else if (keyword !== null) {
      values[name] = initialCssStyle[name];
    } else if (name === 'margin' || name === 'padding' || name === 'inset' || name === 'border-width') {
      const tokens = styleSplitWhitespace(trimCssWhitespace(entry.value));
      const t = tokens[0];
      const r = tokens[1] ?? t;
      const b = tokens[2] ?? t;
      const l = tokens[3] ?? r;
      const side = (edge) => name === 'inset' ? edge : name === 'border-width' ? 'border-' + edge + '-width' : name + '-' + edge;
      values[side('top')] = t;
      values[side('right')] = r;
      values[side('bottom')] = b;
      values[side('left')] = l;
      values[name] = entry.value;
    } else if (name === 'font-weight') {
      values[name] = resolveFallbackFontWeight(asciiLower(entry.value), parent === null ? '400' : parent.values['font-weight']);
    } else if (name === 'font-size') {
      values[name] = resolveFallbackFontSize(asciiLower(entry.value), parent === null ? '16px' : parent.values['font-size']);
    } else {
      values[name] = entry.value;
    }
  });
  SetForEach(currentColorCssProperties, (name) => {
    if (values[name] === 'currentcolor') values[name] = values.color;
  });
  values.padding = cssFourValueShorthand(values['padding-top'], values['padding-right'], values['padding-bottom'], values['padding-left']);
  textStrokeLonghands(values);
  return computedValuesRecord(values, customProperties, { fallback: true });
}
function computedStyleForQuery(state, refresh = flushStyle, allowRefresh = true) {
  const renders = state.document !== null && state.document.rendering === true;
  const connected = isConnectedState(state);
  let record = renders && connected ? state.computedRecord : undefined;
  if (!renders) return emptyComputedRecord();
  if (record !== undefined && record.undisplayed && connected) {
    const key = styleClient + ':' + styleToken;
    // A latched element goes straight to the script's cascade at this client and token.
    let resolved = WeakMapGet(undisplayedRecoveryLatch, state) === key ? null : resolvedUndisplayedStyle(state);
    if (resolved === null && allowRefresh && WeakMapGet(undisplayedRecoveryLatch, state) !== key) {
      recoverUnadoptedStyleResponse();
      refresh();
      resolved = resolvedUndisplayedStyle(state);
      if (resolved === null) WeakMapSet(undisplayedRecoveryLatch, state, styleClient + ':' + styleToken);
      else styleWeakMapDelete(undisplayedRecoveryLatch, state);
    }
    record = resolved === null || resolved === undefined ? state.computedRecord : resolved;
  }
  if (record === undefined || record.fallback) return computedStyleFor(state);
  return record;
}
// -- resolved values of box properties
const resolvedBoxProperties = new SetCtor(['width', 'height', 'margin-top', 'margin-right', 'margin-bottom', 'margin-left',
  'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'top', 'right', 'bottom', 'left', 'transform',
  'transform-origin', 'perspective-origin', 'grid-template-columns', 'grid-template-rows']);
const replacedElementNames = new SetCtor(['img', 'canvas', 'video', 'iframe', 'input', 'select', 'textarea', 'button', 'embed', 'object']);
function cssNumberText(value) {
  const rounded = NumberCtor(styleNumberToPrecision(value, 6));
  return '' + (rounded === 0 ? 0 : rounded);
}
function cssPixels(value) {
  return cssNumberText(value) + 'px';
}
// A computed transform list as the matrix the border box gives it (the painter's reading of
// each function): matrix() when it stays in the plane, else matrix3d(); undefined when a function
// does not read.
function resolvedTransform(text, width, height, fontSize) {
  if (text === 'none') return 'none';
  const operations = transformFunctions(text);
  if (operations === null) return undefined;
  const rect = { __proto__: null, x: 0, y: 0, width, height };
  let m = matrix4Identity();
  for (let i = 0; i < operations.length; i++) {
    let local;
    if (operations[i].name === 'perspective') {
      // The painter flattens perspective; the value keeps it.
      const value = trimCssWhitespace(operations[i].args[0] ?? '');
      const depth = value === 'none' ? Infinity : paintLength(value, 0, fontSize);
      if (operations[i].args.length !== 1 || !(depth >= 0)) return undefined;
      local = matrix4Identity();
      if (depth !== Infinity) local[11] = -1 / MathObject.max(depth, 1);
    } else {
      local = functionMatrix4(operations[i], rect, fontSize);
    }
    if (local === null) return undefined;
    m = multiplyMatrix4(m, local);
  }
  const flat = isAffineMatrix4(m);
  const picked = flat ? [m[0], m[1], m[4], m[5], m[12], m[13]] : m;
  const parts = newList();
  // What a sine or cosine of a whole quarter turn leaves over reads as 0.
  for (let i = 0; i < picked.length; i++) styleListPush(parts, cssNumberText(MathObject.abs(picked[i]) < 1e-12 ? 0 : picked[i]));
  return (flat ? 'matrix(' : 'matrix3d(') + ArrayJoin(parts, ', ') + ')';
}
// A computed transform origin in px of the border box.
function resolvedTransformOrigin(text, width, height, fontSize) {
  const o = transformOrigin({ __proto__: null, x: 0, y: 0, width, height }, text, fontSize);
  if (!NumberIsFinite(o[0]) || !NumberIsFinite(o[1]) || !NumberIsFinite(o[2])) return undefined;
  return cssPixels(o[0]) + ' ' + cssPixels(o[1]) + (o[2] === 0 ? '' : ' ' + cssPixels(o[2]));
}
// The top-level parts of a track list: line-name groups, track sizes and repeat() notations.
function trackListParts(text) {
  const parts = newList();
  let depth = 0;
  let start = -1;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text[i] : ' ';
    if (depth === 0 && (c === ' ' || c === '\t' || c === '\n')) {
      if (start >= 0) styleListPush(parts, StringSlice(text, start, i));
      start = -1;
      continue;
    }
    if (start < 0) start = i;
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
  }
  return parts;
}
// The names of each explicit grid line of a computed track list whose repetitions make
// `explicit` tracks: one list of names per line.
function explicitLineNames(text, explicit) {
  const parts = trackListParts(text);
  const lines = newList();
  styleListPush(lines, newList());
  const add = (part) => {
    if (part[0] === '[') {
      const names = trackListParts(StringSlice(part, 1, part.length - 1));
      for (let k = 0; k < names.length; k++) styleListPush(lines[lines.length - 1], names[k]);
    } else {
      styleListPush(lines, newList());
    }
  };
  let fixed = 0;
  for (let i = 0; i < parts.length; i++) if (parts[i][0] !== '[' && !styleStartsWith(parts[i], 'repeat(')) fixed++;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (!styleStartsWith(part, 'repeat(')) {
      add(part);
      continue;
    }
    const body = StringSlice(part, 7, part.length - 1);
    const comma = StringIndexOf(body, ',');
    if (comma < 0) return null;
    const countText = trimCssWhitespace(StringSlice(body, 0, comma));
    const inner = trackListParts(StringSlice(body, comma + 1));
    let tracks = 0;
    for (let k = 0; k < inner.length; k++) if (inner[k][0] !== '[') tracks++;
    if (tracks === 0) return null;
    const count = countText === 'auto-fill' || countText === 'auto-fit'
      ? MathObject.max(1, MathObject.floor((explicit - fixed) / tracks)) : NumberCtor(countText);
    if (!NumberIsFinite(count) || count < 1) return null;
    for (let r = 0; r < count; r++) for (let k = 0; k < inner.length; k++) add(inner[k]);
  }
  return lines;
}
// A grid container's track list as laid out: every track's size in px, implicit ones too, with
// the explicit lines' names where they fall.
function resolvedGridTracks(text, tracks) {
  const sizes = tracks.sizes;
  if (sizes.length === 0) return 'none';
  const names = typeof text === 'string' && StringIndexOf(text, '[') >= 0 ? explicitLineNames(text, tracks.explicit) : null;
  const parts = newList();
  const namesAt = (track) => {
    const line = track - tracks.firstExplicit;
    if (names === null || line < 0 || line >= names.length || names[line].length === 0) return;
    styleListPush(parts, '[' + ArrayJoin(names[line], ' ') + ']');
  };
  for (let t = 0; t < sizes.length; t++) {
    namesAt(t);
    // Sizes read in the 1/64 px units a browser lays grids out in.
    styleListPush(parts, cssPixels(MathObject.round(sizes[t] * 64) / 64));
  }
  namesAt(sizes.length);
  return ArrayJoin(parts, ' ');
}
function layoutBoxForQuery(state) {
  // A test bootstrap's recorded boxes stand in for layout.
  if (testLayoutBoxes !== null) return FunctionCall(testLayoutBoxes, native, state.node);
  if (styleLayoutSeam.boxFor !== null) return styleLayoutSeam.boxFor(state.node);
  return null;
}
function finiteOr(value, fallback) {
  return typeof value === 'number' && NumberIsFinite(value) ? value : fallback;
}
// The used value of one box property, or undefined when the computed value stands.
function resolvedBoxValue(state, values, name, box) {
  if (box === null || box === undefined || values.display === 'none' || values.display === 'contents') return undefined;
  const left = finiteOr(box.borderLeftWidth, 0);
  const right = finiteOr(box.borderRightWidth, 0);
  const top = finiteOr(box.borderTopWidth, 0);
  const bottom = finiteOr(box.borderBottomWidth, 0);
  const paddingLeft = finiteOr(box.contentX, box.x) - box.x - left;
  const paddingTop = finiteOr(box.contentY, box.y) - box.y - top;
  const paddingRight = box.width - finiteOr(box.contentWidth, box.width) - paddingLeft - left - right;
  const paddingBottom = box.height - finiteOr(box.contentHeight, box.height) - paddingTop - top - bottom;
  switch (name) {
    case 'width':
    case 'height': {
      // Width and height do not apply to non-replaced inline boxes.
      if (values.display === 'inline' && !(state.namespace === HTML_NAMESPACE && SetHas(replacedElementNames, state.localName))) return undefined;
      const borderBox = values['box-sizing'] === 'border-box';
      if (name === 'width') return cssPixels(borderBox ? box.width : finiteOr(box.contentWidth, box.width));
      return cssPixels(borderBox ? box.height : finiteOr(box.contentHeight, box.height));
    }
    case 'padding-top': return cssPixels(paddingTop);
    case 'padding-right': return cssPixels(paddingRight);
    case 'padding-bottom': return cssPixels(paddingBottom);
    case 'padding-left': return cssPixels(paddingLeft);
    case 'margin-top': return typeof box.marginTop === 'number' ? cssPixels(box.marginTop) : undefined;
    case 'margin-right': return typeof box.marginRight === 'number' ? cssPixels(box.marginRight) : undefined;
    case 'margin-bottom': return typeof box.marginBottom === 'number' ? cssPixels(box.marginBottom) : undefined;
    case 'margin-left': return typeof box.marginLeft === 'number' ? cssPixels(box.marginLeft) : undefined;
    case 'transform':
    case 'transform-origin':
    case 'perspective-origin': {
      // These are read against the border box; a non-replaced inline box, which they do not
      // apply to, reads as one of no size.
      const inline = values.display === 'inline' && !(state.namespace === HTML_NAMESPACE && SetHas(replacedElementNames, state.localName));
      const value = values[name];
      if (typeof value !== 'string') return undefined;
      const fontSize = paintFontSize(values);
      const width = inline ? 0 : box.width;
      const height = inline ? 0 : box.height;
      return name === 'transform' ? resolvedTransform(value, width, height, fontSize)
        : resolvedTransformOrigin(value, width, height, fontSize);
    }
    case 'grid-template-columns':
    case 'grid-template-rows': {
      const tracks = name === 'grid-template-columns' ? box.gridColumnTracks : box.gridRowTracks;
      return tracks === undefined || tracks === null ? undefined : resolvedGridTracks(values[name], tracks);
    }
    default: {
      if (values.position === 'static' || values.position === undefined) return undefined;
      const key = 'inset' + styleStringToUpperCase(name[0]) + StringSlice(name, 1);
      return typeof box[key] === 'number' ? cssPixels(box[key]) : undefined;
    }
  }
}
// A logical longhand reads the physical one it maps to in horizontal writing: block sides are top
// and bottom, inline sides left and right (swapped right to left).
const logicalSizeNames = ObjectFreeze({ __proto__: null, 'inline-size': 'width', 'block-size': 'height',
  'min-inline-size': 'min-width', 'min-block-size': 'min-height', 'max-inline-size': 'max-width', 'max-block-size': 'max-height' });
function physicalComputedName(name, values) {
  const size = logicalSizeNames[name];
  if (size !== undefined) return size;
  const match = RegExpExec(/^(margin|padding|inset|border|scroll-margin|scroll-padding)-(block|inline)-(start|end)(-width|-style|-color)?$/, name);
  if (match !== null) {
    const rtl = values.direction === 'rtl';
    const side = match[2] === 'block' ? (match[3] === 'start' ? 'top' : 'bottom')
      : (match[3] === 'start') !== rtl ? 'left' : 'right';
    return match[1] === 'inset' ? side : match[1] + '-' + side + (match[4] ?? '');
  }
  const corner = RegExpExec(/^border-(start|end)-(start|end)-radius$/, name);
  if (corner !== null) {
    const rtl = values.direction === 'rtl';
    const vertical = corner[1] === 'start' ? 'top' : 'bottom';
    const horizontal = (corner[2] === 'start') !== rtl ? 'left' : 'right';
    return 'border-' + vertical + '-' + horizontal + '-radius';
  }
  return undefined;
}
const zeroLayoutBox = ObjectFreeze({ __proto__: null, x: 0, y: 0, width: 0, height: 0 });
function computedPropertyValue(computed, requested) {
  const name = styleStartsWith(requested, '--') ? requested : styleDeclarationName(requested);
  const record = computed.record;
  if (styleStartsWith(name, '--')) {
    if (styleStartsWith(name, shimmedCssCustomPrefix)) return '';
    const value = MapGet(record.customProperties, name);
    return typeof value === 'string' ? value : '';
  }
  if (record.values[name] === undefined) {
    const physical = physicalComputedName(name, record.values);
    if (physical !== undefined) return computedPropertyValue(computed, physical);
  }
  if (computed.inlineBox === true && (name === 'transform' || name === 'transform-origin' || name === 'perspective-origin')) {
    const used = resolvedBoxValue(computed.element, record.values, name, zeroLayoutBox);
    if (used !== undefined) return used;
  }
  if (computed.box !== undefined && SetHas(resolvedBoxProperties, name)) {
    const used = resolvedBoxValue(computed.element, record.values, name, computed.box);
    if (used !== undefined) return used;
  }
  // font-variant: its longhands that the engine keeps, in the shorthand's order; ligatures of none
  // stand alone.
  if (name === 'font-variant') {
    const ligatures = computedPropertyValue(computed, 'font-variant-ligatures');
    const caps = computedPropertyValue(computed, 'font-variant-caps');
    const numeric = computedPropertyValue(computed, 'font-variant-numeric');
    if (ligatures === '' || caps === '' || numeric === '') return '';
    if (ligatures === 'none') return caps === 'normal' && numeric === 'normal' ? 'none' : '';
    const parts = newList();
    if (ligatures !== 'normal') styleListPush(parts, ligatures);
    if (caps !== 'normal') styleListPush(parts, caps);
    if (numeric !== 'normal') styleListPush(parts, numeric);
    return parts.length === 0 ? 'normal' : ArrayJoin(parts, ' ');
  }
  // The inset shorthand reads the computed insets, not the used ones layout resolves.
  const shorthand = cssomComputedShorthand(name, (longhand) => name === 'inset' ? record.values[longhand] ?? '' :
    computedPropertyValue(computed, longhand));
  if (shorthand !== undefined) return shorthand;
  const value = record.values[name];
  if (name === 'accent-color' && value === 'currentcolor') return record.values.color === '' ? 'auto' : record.values.color ?? 'auto';
  if (name === '-webkit-text-fill-color') {
    if (value === 'currentcolor') return record.values.color ?? '';
    return typeof value === 'string' ? value : '';
  }
  return typeof value === 'string' ? withResolvedUrls(value) : '';
}
const insideBulletTypes = new SetCtor(['disc', 'circle', 'square', 'disclosure-open', 'disclosure-closed']);
function pseudoElementRecord(state, pseudo, origin) {
  const row = pseudo === 'before' || pseudo === 'after' || pseudo === 'first-letter' || pseudo === 'first-line' ||
    pseudo === 'placeholder' || pseudo === 'marker' ? pseudoStyleRowOf(state, pseudo) : undefined;
  if (row !== undefined) {
    const record = engineValuesFromRow(row);
    const content = record.values.content;
    if (content === 'normal' && pseudo !== 'first-letter' && pseudo !== 'first-line' && pseudo !== 'marker') {
      record.values.content = 'none';
    }
    else if (typeof content === 'string') record.values.content = contentWithAttributes(state, content);
    return record;
  }
  const record = fallbackPseudoElementRecord(origin);
  // No rule gave it a style: the initial values, as the browser answers for a pseudo-element without a box.
  record.values.display = 'inline';
  if (record.values['background-color'] === 'transparent') record.values['background-color'] = 'rgba(0, 0, 0, 0)';
  if (pseudo === 'before' || pseudo === 'after') record.values.content = 'none';
  if (pseudo === 'marker') {
    // The default sheet's ::marker rule and the engine's marker adjustments (StyleEngine.cpp):
    // an outside marker is an inline block keeping its spaces; an inside bullet sits a pixel into
    // the start edge with an em of space after it.
    record.values.content = 'normal';
    record.values['text-transform'] = 'none';
    if (origin.values['list-style-position'] !== 'inside') {
      record.values.display = 'inline-block';
      record.values['white-space'] = 'pre';
      record.values['white-space-collapse'] = 'preserve';
      record.values['text-wrap-mode'] = 'nowrap';
    } else if (SetHas(insideBulletTypes, origin.values['list-style-type'])) {
      const rtl = record.values.direction === 'rtl';
      record.values[rtl ? 'margin-right' : 'margin-left'] = '-1px';
      record.values[rtl ? 'margin-left' : 'margin-right'] = record.values['font-size'] ?? '16px';
    }
  }
  return record;
}
// Computed `content` holds attr() as the attribute's string, as the browser answers it.
function contentWithAttributes(state, content) {
  let out = '';
  let at = 0;
  for (;;) {
    const start = StringIndexOf(content, 'attr(', at);
    const end = start < 0 ? -1 : StringIndexOf(content, ')', start);
    if (end < 0) return out + StringSlice(content, at);
    const name = styleStringTrim(StringSlice(content, start + 5, end));
    const value = getAttributeValue(state, asciiLower(name));
    let quoted = '"';
    const text = value === null || value === undefined ? '' : value;
    for (let i = 0; i < text.length; i++) quoted += text[i] === '"' || text[i] === '\\' ? '\\' + text[i] : text[i];
    out += StringSlice(content, at, start) + quoted + '"';
    at = end + 1;
  }
}
// Inherited properties come from the originating element, as for any child.
function fallbackPseudoElementRecord(origin) {
  const values = styleCopyRecord(initialCssStyle);
  SetForEach(inheritedCssProperties, (name) => {
    if (origin.values[name] !== undefined) values[name] = origin.values[name];
  });
  return computedValuesRecord(values, origin.customProperties ?? emptyCustomProperties, { fallback: true });
}
// A script name as the property it spells, vendor prefix kept (webkitTransform: -webkit-transform).
function writtenStyleName(key) {
  let dashed = '';
  for (let i = 0; i < key.length; i++) {
    const c = key[i];
    dashed += c >= 'A' && c <= 'Z' ? '-' + asciiLower(c) : c;
  }
  return styleStartsWith(dashed, 'webkit-') ? '-' + dashed : dashed;
}
// The answers of a declaration: an element outside its document, or in one that does not render,
// has none (every value reads empty), as in Chromium.
function resolveComputed(computed, allowFlush) {
  const state = computed.element;
  const pseudo = computed.pseudo;
  const connected = isConnectedState(state);
  const renders = state.document !== null && state.document.rendering === true;
  computed.connected = connected;
  if (!connected || !renders) {
    computed.record = emptyComputedRecord();
    computed.names = computedValueNames(computed.record.values);
    computed.box = undefined;
    computed.inlineBox = false;
    computed.generation = styleState.styleGeneration;
    computed.layoutRevision = layoutState.layoutRevision;
    return;
  }
  const refresh = () => styleLayoutSeam.flush('computed-style');
  if (allowFlush) refresh();
  let record = computedStyleForQuery(state, refresh, allowFlush);
  let box = layoutBoxForQuery(state);
  if (pseudo !== null) {
    record = pseudoElementRecord(state, pseudo, record);
    box = null;
  }
  computed.record = record;
  computed.names = computedValueNames(record.values);
  computed.box = box === null ? undefined : box;
  // A rendered inline box has no layout box of its own; its origins resolve against no size.
  computed.inlineBox = box === null && pseudo === null && !record.undisplayed && !record.fallback &&
    record.values.display === 'inline';
  // Stamped last: the queries above may have run style or layout themselves.
  computed.generation = styleState.styleGeneration;
  computed.layoutRevision = layoutState.layoutRevision;
}
// A declaration is live: once its element moved in or out of the document, or the style or layout
// changed since it was resolved, it is resolved again when read.
function currentComputed(computed) {
  const connected = isConnectedState(computed.element);
  if (computed.connected !== connected || (connected && (computed.generation !== styleState.styleGeneration ||
      computed.layoutRevision !== layoutState.layoutRevision))) {
    resolveComputed(computed, true);
  }
  return computed;
}
function computedStyleDeclaration(element, pseudoElement = null, allowFlush = true) {
  const state = requireElement(element);
  let pseudo = null;
  if (pseudoElement !== null && pseudoElement !== undefined) {
    if (typeof pseudoElement === 'symbol') {
      throw new TypeErrorCtor("Failed to execute 'getComputedStyle' on 'Window': Cannot convert a Symbol value to a string");
    }
    const text = webIdlDomString(pseudoElement);
    if (text !== '') {
      pseudo = asciiLower(styleStartsWith(text, '::') ? StringSlice(text, 2) : styleStartsWith(text, ':') ? StringSlice(text, 1) : text);
    }
  }
  const computed = { __proto__: null, record: undefined, names: undefined, element: state, box: undefined, inlineBox: false,
    pseudo, connected: false, generation: 0, layoutRevision: 0 };
  resolveComputed(computed, allowFlush);
  const style = { __proto__: null, element: state, declarations: undefined, object: null, computed, current: currentComputed };
  const target = new CSSStyleDeclarationInterface(nodeToken);
  WeakMapSet(styleDeclarationStates, target, style);
  const proxy = new ProxyCtor(target, {
    __proto__: null,
    get(object, key, receiver) {
      if (isStyleMember(object, key)) return ReflectGet(object, key, receiver);
      const now = currentComputed(computed);
      if (styleRegExpTest(CSS_DECLARATION_INDEX, key)) {
        const index = NumberCtor(key);
        return index < now.names.length ? now.names[index] : undefined;
      }
      return computedPropertyValue(now, directStyleName(key));
    },
    // A property's name is refused, an index or a custom property's name ignored, and any other
    // name an expando of the declaration, as in Chromium.
    set(object, key, value) {
      if (!isStyleMember(object, key)) {
        const name = directStyleName(key);
        if (knownStyleName(name)) {
          throw computedReadOnly(key === 'cssFloat' ? "set the 'cssFloat' property" : "set a named property '" + key + "'",
            key === 'cssFloat' ? name : writtenStyleName(key));
        }
        if (styleRegExpTest(CSS_DECLARATION_INDEX, key) || styleStartsWith(key, '--')) return true;
        return reflectDefine(object, key, { value, writable: true, enumerable: true, configurable: true });
      }
      return ReflectSet(object, key, value, object);
    },
    has(object, key) {
      return isStyleMember(object, key) || (typeof key === 'string' && knownStyleName(directStyleName(key)));
    },
    deleteProperty() { return false; },
    defineProperty() { return false; },
  });
  WeakMapSet(styleDeclarationStates, proxy, style);
  return proxy;
}
function getComputedStyle(element, pseudoElement = null) {
  requireArguments("'getComputedStyle' on 'Window'", arguments.length, 1);
  if (stateOf(element) === undefined || stateOf(element).type !== ELEMENT_NODE) {
    throw new TypeErrorCtor("Failed to execute 'getComputedStyle' on 'Window': parameter 1 is not of type 'Element'.");
  }
  return computedStyleDeclaration(element, pseudoElement, true);
}
function applyFallbackElementDefaults(state, values, parent) {
  if (state.namespace !== HTML_NAMESPACE) return;
  const name = state.localName;
  const parentWeight = parent === null ? '400' : parent.values['font-weight'];
  if (name === 'b' || name === 'strong') values['font-weight'] = resolveFallbackFontWeight('bolder', parentWeight);
  if (name === 'th' || (name.length === 2 && name[0] === 'h' && name[1] >= '1' && name[1] <= '6')) values['font-weight'] = '700';
  if (name === 'i' || name === 'em' || name === 'cite' || name === 'var' || name === 'dfn' || name === 'address') values['font-style'] = 'italic';
  if (name === 'code' || name === 'kbd' || name === 'pre' || name === 'samp' || name === 'tt' || name === 'textarea') values['font-family'] = 'monospace';
  if (name === 'button' || name === 'input' || name === 'select' || name === 'textarea') {
    if (name !== 'textarea') values['font-family'] = 'Arial';
    values['font-size'] = '13.333333px';
    values['line-height'] = 'normal';
    values['font-weight'] = '400';
    values['font-style'] = 'normal';
  }
  if (name === 'table') { values['border-spacing'] = '2px'; values['box-sizing'] = 'border-box'; }
  if (name === 'td' || name === 'th') values.padding = values['padding-top'] = values['padding-right'] = values['padding-bottom'] = values['padding-left'] = '1px';
}

export { computedStyleForQuery, computedPropertyValue, computedStyleDeclaration };
