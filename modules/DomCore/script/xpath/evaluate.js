// XPath 1.0 evaluation over the node tree, and the XPathEvaluator, XPathExpression and
// XPathResult interfaces.
import './parser.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { ArrayPop, ArraySort, DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, MapCtor, MapGet, MapSet, MathMax, MathObject,
  NumberCtor, ReflectApply, RegExpCtor, RegExpExec, SetAdd, SetCtor, SetHas, StringCtor, StringIncludes,
  StringIndexOf, StringSlice, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, XMLNS_NAMESPACE, XML_NAMESPACE,
  asciiLower, defineProperty, mutationArrayIndexOf, mutationArraySlice, newList, requireArguments, webIdlDomString,
  webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, ELEMENT_NODE, PROCESSING_INSTRUCTION_NODE,
  TEXT_NODE, createWalker, descendantTextContent, nextSiblingState, nodeArgument, previousSiblingState, rootState,
  stateOf, walkNext } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { attrNodeFor, findAttributeByNamespace } from '../tree/attributes.js';
import { nodeName, pointerOrderOf } from '../interfaces/node.js';
import { elementByIdState } from '../interfaces/character-data.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { StringReplace, nameSet } from '../markup/tokenizer.js';
import { isShadowRootState } from '../components/event-paths.js';
import { installInterface } from '../window/globals.js';
import { XPathParser, trimXmlSpace, xpathIsSpace, xpathSyntaxError } from './parser.js';
function xpathConversionError() {
  return domException('SyntaxError', 'Type conversion failed while evaluating the expression.');
}
function nodeSet(nodes, sorted) {
  return { __proto__: null, nodes, sorted };
}
function isNodeSet(value) {
  return value !== null && typeof value === 'object' && value.nodes !== undefined;
}
function xpathStringValue(node) {
  switch (node.type) {
    case ATTRIBUTE_NODE: return node.record.value;
    case TEXT_NODE: case CDATA_SECTION_NODE: case COMMENT_NODE: case PROCESSING_INSTRUCTION_NODE: return node.data;
    case ELEMENT_NODE: case DOCUMENT_NODE: case DOCUMENT_FRAGMENT_NODE: return descendantTextContent(node);
    default: return '';
  }
}
// Numbers as XPath 1.0 writes them: a plain decimal with as many digits as distinguish the value,
// never an exponent, so the text reads back as the same number.
function xpathNumberToString(number) {
  if (number !== number) return 'NaN';
  if (number === 0) return '0';
  if (number === Infinity) return 'Infinity';
  if (number === -Infinity) return '-Infinity';
  const text = StringCtor(number);
  const e = StringIndexOf(text, 'e');
  if (e < 0) return text;
  const negative = text[0] === '-';
  const mantissa = StringSlice(text, negative ? 1 : 0, e);
  const exponent = NumberCtor(StringSlice(text, e + 1));
  const dot = StringIndexOf(mantissa, '.');
  const digits = dot < 0 ? mantissa : StringSlice(mantissa, 0, dot) + StringSlice(mantissa, dot + 1);
  const pointAt = (dot < 0 ? mantissa.length : dot) + exponent;
  let out;
  if (pointAt <= 0) {
    let zeros = '';
    for (let i = 0; i < -pointAt; i++) zeros += '0';
    out = '0.' + zeros + digits;
  } else if (pointAt >= digits.length) {
    let zeros = '';
    for (let i = digits.length; i < pointAt; i++) zeros += '0';
    out = digits + zeros;
  } else {
    out = StringSlice(digits, 0, pointAt) + '.' + StringSlice(digits, pointAt);
  }
  return negative ? '-' + out : out;
}
const xpathNumberPattern = new RegExpCtor('^-?(?:\\d+(?:\\.\\d*)?|\\.\\d+)$');
const xpathSpaceRunPattern = new RegExpCtor('[\\t\\n\\v\\f\\r ]+', 'g');
function xpathToString(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return xpathNumberToString(value);
  const nodes = sortedNodes(value);
  return nodes.length === 0 ? '' : xpathStringValue(nodes[0]);
}
function xpathToNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'boolean') return value ? 1 : 0;
  const text = trimXmlSpace(StringReplace(xpathToString(value), xpathSpaceRunPattern, ' '));
  if (RegExpExec(xpathNumberPattern, text) === null) return NaN;
  return NumberCtor(text);
}
function xpathToBoolean(value) {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'number') return value !== 0 && value === value;
  if (typeof value === 'string') return value.length > 0;
  return value.nodes.length > 0;
}
function xpathRound(value) {
  if (value !== value || value === Infinity || value === -Infinity) return value;
  if (value >= -0.5 && value <= 0) return value * 0;
  return MathObject.floor(value + 0.5);
}

// -- document order: a rank per node of one evaluation's trees
function xpathRootOf(node) {
  if (node.type === ATTRIBUTE_NODE) return node.record.element === null ? node : rootState(node.record.element);
  return rootState(node);
}
function treeOrderOf(context, root) {
  let order = MapGet(context.orders, root);
  if (order !== undefined) return order;
  const ranks = new MapCtor();
  const list = newList();
  const ends = new MapCtor();
  const stack = newList();
  stack[0] = root;
  const closing = newList();
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (node === null) {
      const owner = ArrayPop(closing);
      MapSet(ends, owner, list.length);
      continue;
    }
    MapSet(ranks, node, list.length);
    list[list.length] = node;
    if (node.type === ELEMENT_NODE) {
      const attributes = node.attributes;
      for (let i = 0; i < attributes.length; i++) {
        const attr = stateOf(attrNodeFor(attributes[i], node.document));
        MapSet(ranks, attr, list.length - 0.5 + (i + 1) / (attributes.length + 2) * 0.5);
      }
    }
    closing[closing.length] = node;
    stack[stack.length] = null;
    const children = node.children;
    if (children !== null) for (let i = children.length - 1; i >= 0; i--) stack[stack.length] = stateOf(children[i]);
  }
  order = { __proto__: null, ranks, list, ends };
  MapSet(context.orders, root, order);
  return order;
}
let xpathEvaluationContext = null;
function rankOf(node) {
  const context = xpathEvaluationContext;
  const root = xpathRootOf(node);
  const order = treeOrderOf(context, root);
  let rank = MapGet(order.ranks, node);
  if (rank === undefined) rank = 0;
  return rank;
}
function sortedNodes(set) {
  if (set.sorted || set.nodes.length < 2) return set.nodes;
  const nodes = mutationArraySlice(set.nodes);
  const keyed = newList();
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i];
    const root = xpathRootOf(node);
    keyed[i] = { __proto__: null, node, root: pointerOrderOf(root), rootFirst: root.type === DOCUMENT_NODE ? 0 : 1, rank: rankOf(node), index: i };
  }
  ArraySort(keyed, (a, b) => a.root === b.root ? (a.rank - b.rank || a.index - b.index)
    : (a.rootFirst - b.rootFirst || a.root - b.root));
  for (let i = 0; i < keyed.length; i++) nodes[i] = keyed[i].node;
  set.nodes = nodes;
  set.sorted = true;
  return nodes;
}

// -- node tests and axes
function xpathNameMatches(step, node) {
  const isAttribute = node.type === ATTRIBUTE_NODE;
  const localName = isAttribute ? node.record.localName : node.localName;
  const namespace = isAttribute ? node.record.namespace : node.namespace;
  if (isAttribute && namespace === XMLNS_NAMESPACE) return false;
  const htmlDocument = xpathEvaluationContext.htmlDocument;
  if (step.name === '*') return step.namespace === null || namespace === step.namespace;
  if (htmlDocument) {
    if (isAttribute) {
      const owner = node.record.element;
      if (owner !== null && owner.namespace === HTML_NAMESPACE && namespace === null && step.namespace === null) {
        return asciiLower(localName) === step.lowerName;
      }
      return localName === step.name && namespace === step.namespace;
    }
    if (namespace === HTML_NAMESPACE) {
      return localName === step.lowerName && (step.namespace === null || step.namespace === HTML_NAMESPACE);
    }
    return step.namespace !== null && localName === step.name && namespace === step.namespace;
  }
  return localName === step.name && namespace === step.namespace;
}
function xpathTestMatches(step, node, axis) {
  switch (step.test) {
    case 'node': return true;
    case 'text': return node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE;
    case 'comment': return node.type === COMMENT_NODE;
    case 'processing-instruction': return node.type === PROCESSING_INSTRUCTION_NODE && (step.name === null || node.target === step.name);
    default:
      if (axis === 'attribute' ? node.type !== ATTRIBUTE_NODE : node.type !== ELEMENT_NODE) return false;
      return xpathNameMatches(step, node);
  }
}
function xpathParentOf(node) {
  if (node.type === ATTRIBUTE_NODE) return node.record.element;
  return node.parent;
}
function xpathAxisNodes(axis, node) {
  const out = newList();
  switch (axis) {
    case 'self': out[0] = node; break;
    case 'parent': { const p = xpathParentOf(node); if (p !== null) out[0] = p; break; }
    case 'child':
      if (node.type !== ATTRIBUTE_NODE && node.children !== null) for (let i = 0; i < node.children.length; i++) out[i] = stateOf(node.children[i]);
      break;
    case 'descendant': case 'descendant-or-self': {
      if (axis === 'descendant-or-self') out[out.length] = node;
      if (node.type === ATTRIBUTE_NODE || node.children === null) break;
      const walker = createWalker(node);
      for (let n = walkNext(walker); n !== undefined; n = walkNext(walker)) out[out.length] = n;
      break;
    }
    case 'attribute':
      if (node.type === ELEMENT_NODE) {
        const attributes = node.attributes;
        for (let i = 0; i < attributes.length; i++) out[i] = stateOf(attrNodeFor(attributes[i], node.document));
      }
      break;
    case 'ancestor': case 'ancestor-or-self': {
      if (axis === 'ancestor-or-self') out[out.length] = node;
      for (let p = xpathParentOf(node); p !== null; p = p.parent) out[out.length] = p;
      break;
    }
    case 'following-sibling':
      if (node.type !== ATTRIBUTE_NODE) for (let s = nextSiblingState(node); s !== undefined; s = nextSiblingState(s)) out[out.length] = s;
      break;
    case 'preceding-sibling':
      if (node.type !== ATTRIBUTE_NODE) for (let s = previousSiblingState(node); s !== undefined; s = previousSiblingState(s)) out[out.length] = s;
      break;
    case 'following': {
      const anchor = node.type === ATTRIBUTE_NODE ? node.record.element : node;
      if (anchor === null) break;
      const order = treeOrderOf(xpathEvaluationContext, rootState(anchor));
      const start = node.type === ATTRIBUTE_NODE ? MapGet(order.ranks, anchor) + 1 : MapGet(order.ends, anchor);
      for (let i = start; i < order.list.length; i++) out[out.length] = order.list[i];
      break;
    }
    case 'preceding': {
      const anchor = node.type === ATTRIBUTE_NODE ? node.record.element : node;
      if (anchor === null) break;
      const order = treeOrderOf(xpathEvaluationContext, rootState(anchor));
      const rank = MapGet(order.ranks, anchor);
      for (let i = rank - 1; i >= 0; i--) {
        const candidate = order.list[i];
        if (MapGet(order.ends, candidate) <= rank) out[out.length] = candidate;
      }
      break;
    }
    default:
  }
  return out;
}
const reverseAxes = nameSet('ancestor ancestor-or-self preceding preceding-sibling');

// -- evaluation
function xpathEvaluate(expression, context) {
  switch (expression.kind) {
    case 'literal': return expression.value;
    case 'context': return nodeSet([context.node], true);
    case 'root': return nodeSet([xpathRootOf(context.node)], true);
    case 'negative': return -xpathToNumber(xpathEvaluate(expression.operand, context));
    case 'function': return xpathCall(expression, context);
    case 'filter': {
      const base = xpathEvaluate(expression.base, context);
      if (!isNodeSet(base)) throw xpathConversionError();
      let nodes = sortedNodes(base);
      for (let i = 0; i < expression.predicates.length; i++) nodes = applyPredicate(nodes, expression.predicates[i]);
      return nodeSet(nodes, true);
    }
    case 'path': {
      const base = xpathEvaluate(expression.base, context);
      if (!isNodeSet(base)) throw xpathConversionError();
      let input = base;
      for (let s = 0; s < expression.steps.length; s++) {
        const step = expression.steps[s];
        // each step reads its input in document order; the last one's order stands, so reverse
        // axes leave an unordered result nearest first
        const current = sortedNodes(input);
        const produced = newList();
        const seen = new SetCtor();
        for (let i = 0; i < current.length; i++) {
          let candidates = xpathAxisNodes(step.axis, current[i]);
          const matched = newList();
          for (let j = 0; j < candidates.length; j++) if (xpathTestMatches(step, candidates[j], step.axis)) matched[matched.length] = candidates[j];
          candidates = matched;
          for (let p = 0; p < step.predicates.length; p++) candidates = applyPredicate(candidates, step.predicates[p]);
          for (let j = 0; j < candidates.length; j++) {
            if (SetHas(seen, candidates[j])) continue;
            SetAdd(seen, candidates[j]);
            produced[produced.length] = candidates[j];
          }
        }
        const reverse = SetHas(reverseAxes, step.axis);
        input = nodeSet(produced, produced.length < 2 || (current.length < 2 && !reverse && step.axis !== 'following' && step.axis !== 'preceding'));
      }
      return input;
    }
    case 'chain': return xpathChain(expression, context);
    default: throw xpathSyntaxError('');
  }
}
function applyPredicate(nodes, predicate) {
  const kept = newList();
  const size = nodes.length;
  for (let i = 0; i < nodes.length; i++) {
    const value = xpathEvaluate(predicate, { __proto__: null, node: nodes[i], position: i + 1, size });
    if (typeof value === 'number' ? value === i + 1 : xpathToBoolean(value)) kept[kept.length] = nodes[i];
  }
  return kept;
}
function xpathChain(expression, context) {
  const operands = expression.operands;
  const operators = expression.operators;
  if (expression.precedence === 1 || expression.precedence === 2) {
    const isOr = expression.precedence === 1;
    for (let i = 0; i < operands.length; i++) {
      const value = xpathToBoolean(xpathEvaluate(operands[i], context));
      if (isOr && value) return true;
      if (!isOr && !value) return false;
    }
    return !isOr;
  }
  let left = xpathEvaluate(operands[0], context);
  for (let i = 1; i < operands.length; i++) {
    const right = xpathEvaluate(operands[i], context);
    const operator = operators[i - 1];
    if (operator === '|') {
      if (!isNodeSet(left) || !isNodeSet(right)) throw xpathConversionError();
      const nodes = mutationArraySlice(left.nodes);
      const seen = new SetCtor();
      for (let j = 0; j < nodes.length; j++) SetAdd(seen, nodes[j]);
      for (let j = 0; j < right.nodes.length; j++) if (!SetHas(seen, right.nodes[j])) nodes[nodes.length] = right.nodes[j];
      left = nodeSet(nodes, false);
    } else if (expression.precedence === 3 || expression.precedence === 4) {
      left = xpathCompare(operator, left, right);
    } else {
      const a = xpathToNumber(left);
      const b = xpathToNumber(right);
      left = operator === '+' ? a + b : operator === '-' ? a - b : operator === '*' ? a * b : operator === 'div' ? a / b : a % b;
    }
  }
  return left;
}
function compareValues(operator, a, b) {
  if (operator === '=' || operator === '!=') {
    let equal;
    if (typeof a === 'boolean' || typeof b === 'boolean') equal = xpathToBoolean(a) === xpathToBoolean(b);
    else if (typeof a === 'number' || typeof b === 'number') equal = xpathToNumber(a) === xpathToNumber(b);
    else equal = xpathToString(a) === xpathToString(b);
    return operator === '=' ? equal : !equal;
  }
  const x = xpathToNumber(a);
  const y = xpathToNumber(b);
  return operator === '<' ? x < y : operator === '<=' ? x <= y : operator === '>' ? x > y : x >= y;
}
function xpathCompare(operator, left, right) {
  const leftSet = isNodeSet(left);
  const rightSet = isNodeSet(right);
  if (leftSet && rightSet) {
    for (let i = 0; i < left.nodes.length; i++) {
      const a = xpathStringValue(left.nodes[i]);
      for (let j = 0; j < right.nodes.length; j++) if (compareValues(operator, a, xpathStringValue(right.nodes[j]))) return true;
    }
    return false;
  }
  if (leftSet || rightSet) {
    const set = leftSet ? left : right;
    const other = leftSet ? right : left;
    if (typeof other === 'boolean') return leftSet ? compareValues(operator, xpathToBoolean(set), other) : compareValues(operator, other, xpathToBoolean(set));
    for (let i = 0; i < set.nodes.length; i++) {
      let value = xpathStringValue(set.nodes[i]);
      if (typeof other === 'number') value = xpathToNumber(value);
      if (leftSet ? compareValues(operator, value, other) : compareValues(operator, other, value)) return true;
    }
    return false;
  }
  return compareValues(operator, left, right);
}
function firstNodeOf(value) {
  if (!isNodeSet(value)) return null;
  const nodes = sortedNodes(value);
  return nodes.length === 0 ? null : nodes[0];
}
function xpathCall(expression, context) {
  const name = expression.name;
  const args = newList();
  for (let i = 0; i < expression.args.length; i++) args[i] = xpathEvaluate(expression.args[i], context);
  const stringArg = (i) => (args.length > i ? xpathToString(args[i]) : xpathStringValue(context.node));
  switch (name) {
    case 'last': return context.size;
    case 'position': return context.position;
    case 'count': if (!isNodeSet(args[0])) throw xpathConversionError(); return args[0].nodes.length;
    case 'id': {
      let text = '';
      if (isNodeSet(args[0])) {
        const nodes = args[0].nodes;
        for (let i = 0; i < nodes.length; i++) text += (i > 0 ? ' ' : '') + xpathStringValue(nodes[i]);
      } else {
        text = xpathToString(args[0]);
      }
      const words = splitXPathWords(text);
      let scope = xpathRootOf(context.node);
      if (!isShadowRootState(scope)) scope = ownerDocumentFor(context.node.type === ATTRIBUTE_NODE && context.node.record.element !== null ? context.node.record.element : context.node);
      const found = newList();
      for (let i = 0; i < words.length; i++) {
        const element = elementByIdState(scope, words[i]);
        if (element !== undefined && mutationArrayIndexOf(found, element) < 0) found[found.length] = element;
      }
      return nodeSet(found, false);
    }
    case 'local-name': case 'namespace-uri': case 'name': {
      const node = args.length === 0 ? context.node : firstNodeOf(args[0]);
      if (node === null) return '';
      const isAttribute = node.type === ATTRIBUTE_NODE;
      const source = isAttribute ? node.record : node;
      if (name === 'namespace-uri') return (isAttribute || node.type === ELEMENT_NODE) && source.namespace !== null ? source.namespace : '';
      let local = isAttribute || node.type === ELEMENT_NODE ? source.localName : node.type === PROCESSING_INSTRUCTION_NODE ? node.target : '';
      if (name === 'name' && (isAttribute || node.type === ELEMENT_NODE) && source.prefix !== null) local = source.prefix + ':' + local;
      return local;
    }
    case 'string': return stringArg(0);
    case 'concat': { let out = ''; for (let i = 0; i < args.length; i++) out += xpathToString(args[i]); return out; }
    case 'starts-with': { const s = xpathToString(args[0]); const p = xpathToString(args[1]); return StringSlice(s, 0, p.length) === p; }
    case 'contains': return StringIncludes(xpathToString(args[0]), xpathToString(args[1]));
    case 'substring-before': {
      const s = xpathToString(args[0]);
      const at = StringIndexOf(s, xpathToString(args[1]));
      return at < 0 ? '' : StringSlice(s, 0, at);
    }
    case 'substring-after': {
      const s = xpathToString(args[0]);
      const p = xpathToString(args[1]);
      const at = StringIndexOf(s, p);
      return at < 0 ? '' : StringSlice(s, at + p.length);
    }
    case 'substring': {
      const s = xpathToString(args[0]);
      const start = xpathRound(xpathToNumber(args[1]));
      const end = args.length > 2 ? start + xpathRound(xpathToNumber(args[2])) : Infinity;
      if (start !== start || end !== end || !(end > start)) return '';
      const from = MathMax(1, start);
      const to = MathMax(1, end);
      return StringSlice(s, from - 1, to === Infinity ? s.length : to - 1);
    }
    case 'string-length': return stringArg(0).length;
    case 'normalize-space': return trimXmlSpace(StringReplace(stringArg(0), new RegExpCtor('[ \\t\\r\\n]+', 'g'), ' '));
    case 'translate': {
      const s = xpathToString(args[0]);
      const from = xpathToString(args[1]);
      const to = xpathToString(args[2]);
      let out = '';
      for (let i = 0; i < s.length; i++) {
        const at = StringIndexOf(from, s[i]);
        if (at < 0) out += s[i];
        else if (at < to.length) out += to[at];
      }
      return out;
    }
    case 'boolean': return xpathToBoolean(args[0]);
    case 'not': return !xpathToBoolean(args[0]);
    case 'true': return true;
    case 'false': return false;
    case 'lang': {
      const wanted = asciiLower(xpathToString(args[0]));
      let node = context.node.type === ATTRIBUTE_NODE ? context.node.record.element : context.node;
      for (; node !== null; node = node.parent) {
        if (node.type !== ELEMENT_NODE) continue;
        const record = findAttributeByNamespace(node, XML_NAMESPACE, 'lang');
        if (record === null) continue;
        const value = asciiLower(record.value);
        return value === wanted || StringSlice(value, 0, wanted.length + 1) === wanted + '-';
      }
      return false;
    }
    case 'number': return args.length === 0 ? xpathToNumber(xpathStringValue(context.node)) : xpathToNumber(args[0]);
    case 'sum': {
      if (!isNodeSet(args[0])) return 0;
      let total = 0;
      for (let i = 0; i < args[0].nodes.length; i++) total += xpathToNumber(xpathStringValue(args[0].nodes[i]));
      return total;
    }
    case 'floor': return MathObject.floor(xpathToNumber(args[0]));
    case 'ceiling': return MathObject.ceil(xpathToNumber(args[0]));
    case 'round': return xpathRound(xpathToNumber(args[0]));
    default: throw xpathSyntaxError('');
  }
}
function splitXPathWords(text) {
  const words = newList();
  let start = -1;
  for (let i = 0; i <= text.length; i++) {
    const space = i === text.length || xpathIsSpace(text[i]);
    if (space) { if (start >= 0) words[words.length] = StringSlice(text, start, i); start = -1; }
    else if (start < 0) start = i;
  }
  return words;
}

// -- interfaces
const xpathStates = new WeakMapCtor();
function requireXPath(receiver, interfaceName) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(xpathStates, receiver) : undefined;
  if (state === undefined || state.interfaceName !== interfaceName) throw illegalInvocation(interfaceName);
  return state;
}
const xpathContextTypes = [ELEMENT_NODE, ATTRIBUTE_NODE, TEXT_NODE, CDATA_SECTION_NODE, PROCESSING_INSTRUCTION_NODE, COMMENT_NODE, DOCUMENT_NODE];
function checkXPathResolver(resolver) {
  if (resolver !== null && resolver !== undefined && typeof resolver !== 'object' && typeof resolver !== 'function') {
    throw new TypeErrorCtor('The provided XPathNSResolver is not an object.');
  }
}
function checkXPathResultArgument(result) {
  if (result !== null && result !== undefined && typeof result !== 'object' && typeof result !== 'function') {
    throw new TypeErrorCtor('The provided result is not an object.');
  }
}
function runXPath(tree, contextValue, type, result) {
  const context = nodeArgument(contextValue, 'evaluate', 2);
  const requested = webIdlUnsignedLong(type) % 65536;
  checkXPathResultArgument(result);
  if (mutationArrayIndexOf(xpathContextTypes, context.type) < 0) {
    throw domException('NotSupportedError', "The node provided is '" + nodeName(context) + "', which is not a valid context node type.");
  }
  const saved = xpathEvaluationContext;
  const documentState = ownerDocumentFor(context.type === ATTRIBUTE_NODE && context.record.element !== null ? context.record.element : context);
  xpathEvaluationContext = { __proto__: null, orders: new MapCtor(), htmlDocument: documentState.isHtmlDocument };
  try {
    const value = xpathEvaluate(tree, { __proto__: null, node: context, position: 1, size: 1 });
    return createXPathResult(value, requested, documentState);
  } finally {
    xpathEvaluationContext = saved;
  }
}
function createXPathResult(value, requested, documentState) {
  let type = isNodeSet(value) ? 4 : typeof value === 'number' ? 1 : typeof value === 'string' ? 2 : 3;
  let stored = value;
  if (requested >= 1 && requested <= 9) {
    if (requested === 1) stored = xpathToNumber(value);
    else if (requested === 2) stored = xpathToString(value);
    else if (requested === 3) stored = xpathToBoolean(value);
    else {
      if (!isNodeSet(value)) throw new TypeErrorCtor('The result is not a node set, and therefore cannot be converted to the desired type.');
      if (requested === 5 || requested === 7 || requested === 9) stored = nodeSet(sortedNodes(value), true);
    }
    type = requested;
  }
  const result = new XPathResultInterface(nodeToken);
  WeakMapSet(xpathStates, result, {
    __proto__: null, interfaceName: 'XPathResult', type, value: stored, index: 0, document: documentState,
    revision: type === 4 || type === 5 ? treeState.treeRevision : -1,
  });
  markUncloneable(result);
  return result;
}
function resultOfType(receiver, types, label) {
  const state = requireXPath(receiver, 'XPathResult');
  if (mutationArrayIndexOf(types, state.type) < 0) throw new TypeErrorCtor('The result type is not ' + label + '.');
  return state;
}
class XPathResultInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get resultType() { return requireXPath(this, 'XPathResult').type; }
  get numberValue() { return resultOfType(this, [1], 'a number').value; }
  get stringValue() { return resultOfType(this, [2], 'a string').value; }
  get booleanValue() { return resultOfType(this, [3], 'a boolean').value; }
  get singleNodeValue() {
    const state = resultOfType(this, [8, 9], 'a single node');
    const nodes = state.type === 9 ? sortedNodesOutside(state.value) : state.value.nodes;
    return nodes.length === 0 ? null : nodes[0].node;
  }
  get invalidIteratorState() {
    const state = requireXPath(this, 'XPathResult');
    return state.revision >= 0 && state.revision !== treeState.treeRevision;
  }
  get snapshotLength() { return resultOfType(this, [6, 7], 'a snapshot').value.nodes.length; }
  iterateNext() {
    const state = resultOfType(this, [4, 5], 'an iterator');
    if (state.revision !== treeState.treeRevision) throw domException('InvalidStateError', 'The document has mutated since the result was returned.');
    const node = state.value.nodes[state.index];
    if (node === undefined) return null;
    state.index++;
    return node.node;
  }
  snapshotItem(index) {
    const state = resultOfType(this, [6, 7], 'a snapshot');
    requireArguments('snapshotItem', arguments.length, 1);
    const node = state.value.nodes[webIdlUnsignedLong(index)];
    return node === undefined ? null : node.node;
  }
}
function sortedNodesOutside(set) {
  const saved = xpathEvaluationContext;
  xpathEvaluationContext = { __proto__: null, orders: new MapCtor(), htmlDocument: false };
  try { return sortedNodes(set); } finally { xpathEvaluationContext = saved; }
}
const xpathResultConstants = [['ANY_TYPE', 0], ['NUMBER_TYPE', 1], ['STRING_TYPE', 2], ['BOOLEAN_TYPE', 3],
  ['UNORDERED_NODE_ITERATOR_TYPE', 4], ['ORDERED_NODE_ITERATOR_TYPE', 5], ['UNORDERED_NODE_SNAPSHOT_TYPE', 6],
  ['ORDERED_NODE_SNAPSHOT_TYPE', 7], ['ANY_UNORDERED_NODE_TYPE', 8], ['FIRST_ORDERED_NODE_TYPE', 9]];
for (let i = 0; i < xpathResultConstants.length; i++) {
  const entry = xpathResultConstants[i];
  defineProperty(XPathResultInterface, entry[0], { value: entry[1], writable: false, enumerable: true, configurable: false });
  defineProperty(XPathResultInterface.prototype, entry[0], { value: entry[1], writable: false, enumerable: true, configurable: false });
}
class XPathExpressionInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  evaluate(contextNode, type = 0, result = null) {
    const state = requireXPath(this, 'XPathExpression');
    requireArguments('evaluate', arguments.length, 1);
    return runXPath(state.tree, contextNode, type, result);
  }
}
const xpathEvaluatorMembers = {
  createExpression(expression, resolver = null) {
    requireArguments('createExpression', arguments.length, 1);
    const source = webIdlDomString(expression);
    checkXPathResolver(resolver);
    const tree = new XPathParser(source, resolver).parse();
    const made = new XPathExpressionInterface(nodeToken);
    WeakMapSet(xpathStates, made, { __proto__: null, interfaceName: 'XPathExpression', tree });
    markUncloneable(made);
    return made;
  },
  createNSResolver(nodeResolver) {
    requireArguments('createNSResolver', arguments.length, 1);
    nodeArgument(nodeResolver, 'createNSResolver', 1);
    return nodeResolver;
  },
  evaluate(expression, contextNode, resolver = null, type = 0, result = null) {
    requireArguments('evaluate', arguments.length, 2);
    const source = webIdlDomString(expression);
    nodeArgument(contextNode, 'evaluate', 2);
    checkXPathResolver(resolver);
    webIdlUnsignedLong(type);
    checkXPathResultArgument(result);
    const context = stateOf(contextNode);
    if (mutationArrayIndexOf(xpathContextTypes, context.type) < 0) {
      throw domException('NotSupportedError', "The node provided is '" + nodeName(context) + "', which is not a valid context node type.");
    }
    const tree = new XPathParser(source, resolver).parse();
    return runXPath(tree, contextNode, type, result);
  },
};
class XPathEvaluatorInterface {
  constructor() {
    WeakMapSet(xpathStates, this, { __proto__: null, interfaceName: 'XPathEvaluator' });
    markUncloneable(this);
  }
}
{
  const keys = ['createExpression', 'createNSResolver', 'evaluate'];
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const implementation = xpathEvaluatorMembers[key];
    const length = implementation.length;
    const forEvaluator = { [key](...args) { requireXPath(this, 'XPathEvaluator'); return ReflectApply(implementation, this, args); } }[key];
    const forDocument = { [key](...args) { requireDocument(this); return ReflectApply(implementation, this, args); } }[key];
    defineProperty(forEvaluator, 'length', { value: length, writable: false, enumerable: false, configurable: true });
    defineProperty(forDocument, 'length', { value: length, writable: false, enumerable: false, configurable: true });
    defineProperty(XPathEvaluatorInterface.prototype, key, { value: forEvaluator, writable: true, enumerable: true, configurable: true });
    defineProperty(DocumentInterface.prototype, key, { value: forDocument, writable: true, enumerable: true, configurable: true });
  }
}
installInterface('XPathResult', XPathResultInterface);
installInterface('XPathExpression', XPathExpressionInterface);
installInterface('XPathEvaluator', XPathEvaluatorInterface);
