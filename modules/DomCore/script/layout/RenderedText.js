// The rendered text of an element (innerText and outerText): white space collapsed by each
// text's rules, block boundaries as line breaks, paragraphs apart by blank lines, table cells by
// tabs and rows by line breaks, undisplayed and invisible content left out. `dom` adapts the
// document: isText(node), data(node), localName(element), children(node), parent(node),
// valuesOf(element) (computed values) and textContent(node).
// FIXME: slotted nodes and the flat tree, svg text, select options.
import './LayoutDebugSnapshot.js'; // evaluated before this module
import { MathMax, SetCtor, SetHas, StringIndexOf, StringSlice, StringToLowerCase } from '../frame/intrinsics.js';
import { ArrayPush, RegExpTest, StringReplaceAll, StringToUpperCase, stringStartsWith } from '../core/Intrinsics.js';
import { innerDisplay } from './BoxTreeHelpers.js';
import { transformWordPart, transformedText } from 'layout-host/text/TextMeasuring.js';

const RENDERED_TEXT_REPLACED = new SetCtor(['input', 'textarea', 'img', 'canvas', 'video', 'audio', 'iframe', 'embed', 'object']);
const RENDERED_TEXT_ATOMIC = new SetCtor(['inline-block', 'inline-flex', 'inline-grid', 'inline-table']);
const RENDERED_TEXT_BLOCK = new SetCtor(['block', 'flow-root', 'list-item', 'flex', 'grid', 'table', 'table-caption']);

function renderedTextOf(root, dom) {
  const rootValues = dom.valuesOf(root);
  if (rootValues === null || rootValues.display === 'none') return dom.textContent(root);
  const items = [];
  let pendingSpace = false;
  let lineStart = renderedInlineContext(root, dom, -1) !== 'content';
  let anonymousOwner = null;

  const literal = (text) => {
    if (text === '') return;
    if (pendingSpace && !lineStart && text[0] !== '\n') ArrayPush(items, ' ');
    pendingSpace = false;
    ArrayPush(items, text);
    lineStart = text[text.length - 1] === '\n';
  };
  const separator = (text) => {
    pendingSpace = false;
    ArrayPush(items, text);
    lineStart = true;
  };
  const boundary = () => {
    if (pendingSpace && !lineStart) ArrayPush(items, ' ');
    pendingSpace = false;
    lineStart = false;
  };
  const requiredBreak = (count) => {
    pendingSpace = false;
    lineStart = true;
    ArrayPush(items, count);
  };

  // Whether the text goes on a word that came before it (a word split across elements is
  // capitalised once).
  const continuesWord = () => {
    if (pendingSpace) return false;
    for (let i = items.length - 1; i >= 0; i--) {
      const item = items[i];
      if (typeof item !== 'string') return false;
      if (item !== '') return RegExpTest(transformWordPart, item[item.length - 1]);
    }
    return false;
  };
  const transform = (text, values) => {
    const mode = values['text-transform'];
    if (mode === 'uppercase') return StringToUpperCase(text);
    if (mode === 'lowercase') return StringToLowerCase(text);
    if (mode === 'capitalize') return continuesWord() ? StringSlice(transformedText('a' + text, mode), 1) : transformedText(text, mode);
    return text;
  };

  const collectText = (data, values) => {
    const visible = values.visibility === 'visible' || values.visibility === '' || values.visibility === undefined;
    if (!visible) {
      if (RegExpTest(/[^ \t\n\f\r]/, data)) boundary();
      return;
    }
    let text = transform(StringReplaceAll(data, '\r', '\n'), values);
    const space = values['white-space'];
    if (space === 'pre' || space === 'pre-wrap' || space === 'break-spaces') {
      literal(text);
      return;
    }
    const keepBreaks = space === 'pre-line';
    let run = '';
    const flush = () => {
      if (run !== '') literal(run);
      run = '';
    };
    for (let i = 0; i < text.length; i++) {
      const ch = text[i];
      if (ch === '\n' && keepBreaks) {
        flush();
        separator('\n');
      } else if (ch === ' ' || ch === '\t' || ch === '\n' || ch === '\f') {
        flush();
        if (!lineStart) pendingSpace = true;
      } else {
        run += ch;
      }
    }
    flush();
  };

  const isBlockLike = (element, values, formattingValues) => {
    const display = values.display;
    if (SetHas(RENDERED_TEXT_BLOCK, display) || stringStartsWith(display, 'block ')) return true;
    if (StringIndexOf(display, 'list-item') >= 0 && !stringStartsWith(display, 'inline')) return true;
    if (values.position === 'absolute' || values.position === 'fixed') return true;
    if (values.float !== undefined && values.float !== 'none') return true;
    if (formattingValues !== null) {
      const inner = innerDisplay(formattingValues.display);
      if (inner === 'flex' || inner === 'grid') return true;
    }
    const name = dom.localName(element);
    return name === 'option' || name === 'optgroup';
  };

  const followedBy = (node, display) => {
    const parent = dom.parent(node);
    if (parent === null) return false;
    const siblings = dom.children(parent);
    let after = false;
    for (let i = 0; i < siblings.length; i++) {
      if (siblings[i] === node) {
        after = true;
        continue;
      }
      if (after && !dom.isText(siblings[i])) {
        const values = dom.valuesOf(siblings[i]);
        return values !== null && values.display === display;
      }
    }
    return false;
  };

  const visit = (node, values, formattingValues, formattingNode) => {
    if (dom.isText(node)) {
      if (formattingValues !== null) {
        const inner = innerDisplay(formattingValues.display);
        if (inner === 'flex' || inner === 'grid') {
          if (anonymousOwner !== formattingNode) requiredBreak(1);
          anonymousOwner = formattingNode;
        }
      }
      collectText(dom.data(node), values);
      return;
    }
    const own = dom.valuesOf(node);
    if (own === null || own.display === 'none') return;
    const name = dom.localName(node);
    const boxed = (own.visibility === 'visible' || own.visibility === '' || own.visibility === undefined) &&
      own.display !== 'contents';
    const isRoot = node === root;
    if (name === 'br' && boxed && !isRoot) {
      separator('\n');
      return;
    }
    if (boxed && name !== 'select' && anonymousOwner !== null && anonymousOwner === formattingNode) {
      requiredBreak(1);
      anonymousOwner = null;
    }
    const blockLike = boxed && name !== 'select' && isBlockLike(node, own, isRoot ? null : formattingValues);
    const breaks = boxed && name === 'p' ? 2 : blockLike ? 1 : 0;
    if (!isRoot && breaks > 0) requiredBreak(breaks);
    if (SetHas(RENDERED_TEXT_REPLACED, name) && own.display !== 'contents') {
      boundary();
    } else {
      const atomic = SetHas(RENDERED_TEXT_ATOMIC, own.display) || name === 'button' || name === 'select';
      if (atomic) {
        boundary();
        lineStart = true;
      }
      const contents = own.display === 'contents';
      const childFormatting = contents ? formattingValues : own;
      const childFormattingNode = contents ? formattingNode : node;
      const children = dom.children(node);
      for (let i = 0; i < children.length; i++) visit(children[i], own, childFormatting, childFormattingNode);
      if (atomic) {
        pendingSpace = false;
        lineStart = false;
      }
    }
    if (!isRoot && breaks > 0) requiredBreak(breaks);
    if (boxed && !isRoot && own.display === 'table-cell' && followedBy(node, 'table-cell')) separator('\t');
    if (boxed && !isRoot && own.display === 'table-row' && followedBy(node, 'table-row')) separator('\n');
  };

  const parent = dom.parent(root);
  const parentValues = parent === null ? null : dom.valuesOf(parent);
  visit(root, rootValues, parentValues, parent);
  if (pendingSpace && !lineStart && renderedInlineContext(root, dom, 1) === 'content') ArrayPush(items, ' ');

  // Joining: break counts merge by maximum and stand between strings only.
  let out = '';
  let breaks = 0;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (typeof item === 'number') {
      breaks = MathMax(breaks, item);
      continue;
    }
    if (out !== '' && breaks > 0) {
      for (let k = 0; k < breaks; k++) out += '\n';
    }
    breaks = 0;
    out += item;
  }
  return out;
}

// What lies beside `element` in its inline context, looking backwards (-1) or forwards (1):
// "content", "space", "boundary" or nothing.
function renderedInlineContext(element, dom, direction) {
  let node = element;
  for (;;) {
    const values = dom.valuesOf(node);
    const continuesInline = values !== null && (values.display === 'inline' || values.display === 'contents') &&
      values.position !== 'absolute' && values.position !== 'fixed' && (values.float === undefined || values.float === 'none');
    const parent = dom.parent(node);
    if (!continuesInline || parent === null) return 'boundary';
    const parentValues = dom.valuesOf(parent);
    if (parentValues !== null) {
      const inner = innerDisplay(parentValues.display);
      if (inner === 'flex' || inner === 'grid') return 'boundary';
    }
    const siblings = dom.children(parent);
    let at = 0;
    while (siblings[at] !== node) at++;
    for (let i = at + direction; i >= 0 && i < siblings.length; i += direction) {
      const answer = renderedSideOf(siblings[i], dom, direction);
      if (answer !== null) return answer;
    }
    node = parent;
  }
}

function renderedSideOf(node, dom, direction) {
  if (dom.isText(node)) {
    const data = dom.data(node);
    if (data === '') return null;
    const edge = direction < 0 ? data[data.length - 1] : data[0];
    if (edge === ' ' || edge === '\t' || edge === '\n' || edge === '\f') {
      if (direction < 0) return 'space';
      return RegExpTest(/[^ \t\n\f\r]/, data) ? 'content' : null;
    }
    return 'content';
  }
  const values = dom.valuesOf(node);
  if (values === null || values.display === 'none') return null;
  const name = dom.localName(node);
  if (name === 'br') return 'boundary';
  if (SetHas(RENDERED_TEXT_ATOMIC, values.display) || SetHas(RENDERED_TEXT_REPLACED, name)) return 'content';
  if (values.display !== 'inline' && values.display !== 'contents') return 'boundary';
  const children = dom.children(node);
  for (let i = direction < 0 ? children.length - 1 : 0; i >= 0 && i < children.length; i += direction) {
    const answer = renderedSideOf(children[i], dom, direction);
    if (answer !== null) return answer;
  }
  return null;
}

export { renderedTextOf };
