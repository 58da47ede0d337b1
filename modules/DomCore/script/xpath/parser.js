// XPath 1.0 expressions: tokens, then a parse tree by precedence climbing. Prefixes in name tests
// are resolved while parsing.
import '../traversal/selection.js'; // evaluated before this module
import { FunctionCall, MapCtor, MapGet, MapHas, MapSet, MathMin, NumberCtor, ReflectOwnKeys, RegExpCtor, RegExpExec,
  SetHas, StringCtor, StringIncludes, StringIndexOf, StringSlice, asciiDigit, asciiLower, newList } from '../frame/intrinsics.js';
import { domException, events } from '../frame/bootstrap.js';
import { nameSet } from '../markup/tokenizer.js';
const XPATH_DEPTH_LIMIT = 128;
const xpathAxes = nameSet('ancestor ancestor-or-self attribute child descendant descendant-or-self following ' +
  'following-sibling namespace parent preceding preceding-sibling self');
const xpathNodeTypes = nameSet('node text comment processing-instruction');
// name -> [least, most] argument counts (-1: no upper bound)
const xpathFunctionArity = new MapCtor();
{
  const table = [['last', 0, 0], ['position', 0, 0], ['count', 1, 1], ['id', 1, 1], ['local-name', 0, 1],
    ['namespace-uri', 0, 1], ['name', 0, 1], ['string', 0, 1], ['concat', 2, -1], ['starts-with', 2, 2],
    ['contains', 2, 2], ['substring-before', 2, 2], ['substring-after', 2, 2], ['substring', 2, 3],
    ['string-length', 0, 1], ['normalize-space', 0, 1], ['translate', 3, 3], ['boolean', 1, 1], ['not', 1, 1],
    ['true', 0, 0], ['false', 0, 0], ['lang', 1, 1], ['number', 0, 1], ['sum', 1, 1], ['floor', 1, 1],
    ['ceiling', 1, 1], ['round', 1, 1]];
  for (let i = 0; i < table.length; i++) MapSet(xpathFunctionArity, table[i][0], [table[i][1], table[i][2]]);
}
const xpathNumberFunctions = nameSet('last position count string-length number sum floor ceiling round');
const xpathNameStartPattern = new RegExpCtor('[_\\p{Lu}\\p{Ll}\\p{Lt}\\p{Lo}\\p{Nl}]', 'u');
const xpathNameCharPattern = new RegExpCtor('[_.\\-\\p{L}\\p{Nl}\\p{M}\\p{Nd}]', 'u');
function xpathSyntaxError(source) {
  return domException('SyntaxError', "The string '" + source + "' is not a valid XPath expression.");
}
function xpathNamespaceError(source) {
  return domException('NamespaceError', "The string '" + source + "' contains unresolvable namespaces.");
}
function xpathIsSpace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r';
}
function xpathTokenize(source) {
  const tokens = newList();
  let i = 0;
  const push = (kind, text) => { tokens[tokens.length] = { __proto__: null, kind, text }; };
  const readName = () => {
    const start = i;
    if (i >= source.length || RegExpExec(xpathNameStartPattern, source[i]) === null) return null;
    i++;
    while (i < source.length && RegExpExec(xpathNameCharPattern, source[i]) !== null) i++;
    return StringSlice(source, start, i);
  };
  while (i < source.length) {
    const c = source[i];
    if (xpathIsSpace(c)) { i++; continue; }
    if (c === '"' || c === "'") {
      const end = StringIndexOf(source, c, i + 1);
      if (end < 0) throw xpathSyntaxError(source);
      push('string', StringSlice(source, i + 1, end));
      i = end + 1;
      continue;
    }
    if (asciiDigit(c) || (c === '.' && asciiDigit(source[i + 1]))) {
      const start = i;
      while (asciiDigit(source[i])) i++;
      if (source[i] === '.') { i++; while (asciiDigit(source[i])) i++; }
      push('number', StringSlice(source, start, i));
      continue;
    }
    if (c === '$') {
      i++;
      const name = readName();
      if (name === null) throw xpathSyntaxError(source);
      let j = i;
      while (j < source.length && xpathIsSpace(source[j])) j++;
      if (source[j] === ':' && source[j + 1] !== ':') throw xpathSyntaxError(source);
      push('variable', name);
      continue;
    }
    const name = readName();
    if (name !== null) {
      let j = i;
      while (j < source.length && xpathIsSpace(source[j])) j++;
      if (source[j] === ':' && source[j + 1] === ':') {
        push('axis', name);
        i = j + 2;
        continue;
      }
      if (source[j] === ':') {
        let k = j + 1;
        while (k < source.length && xpathIsSpace(source[k])) k++;
        if (source[k] === '*') {
          push('name', name + ':*');
          i = k + 1;
          continue;
        }
        i = k;
        const local = readName();
        if (local === null) throw xpathSyntaxError(source);
        push('name', name + ':' + local);
        continue;
      }
      push('name', name);
      continue;
    }
    const two = StringSlice(source, i, i + 2);
    if (two === '//' || two === '..' || two === '!=' || two === '<=' || two === '>=') {
      push('symbol', two);
      i += 2;
      continue;
    }
    if (StringIncludes('/.@()[],|+-*=<>', c)) {
      push('symbol', c);
      i++;
      continue;
    }
    throw xpathSyntaxError(source);
  }
  push('end', '');
  return tokens;
}
const xpathPrecedence = new MapCtor();
{
  const table = [['or', 1], ['and', 2], ['=', 3], ['!=', 3], ['<', 4], ['<=', 4], ['>', 4], ['>=', 4], ['+', 5], ['-', 5],
    ['*', 6], ['div', 6], ['mod', 6], ['|', 8]];
  for (let i = 0; i < table.length; i++) MapSet(xpathPrecedence, table[i][0], table[i][1]);
}
function xpathNode(kind, fields, children) {
  let depth = 1;
  let position = false;
  let size = false;
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.depth + 1 > depth) depth = child.depth + 1;
    if (child.positionSensitive) position = true;
    if (child.sizeSensitive) size = true;
  }
  const node = { __proto__: null, kind, depth, positionSensitive: position, sizeSensitive: size, numberResult: false };
  const keys = ReflectOwnKeys(fields);
  for (let i = 0; i < keys.length; i++) node[keys[i]] = fields[keys[i]];
  return node;
}
class XPathParser {
  constructor(source, resolver) {
    this.source = source;
    this.resolver = resolver;
    this.tokens = xpathTokenize(source);
    this.index = 0;
    this.level = 0;
  }
  peek(offset = 0) { return this.tokens[MathMin(this.index + offset, this.tokens.length - 1)]; }
  next() { return this.tokens[this.index++]; }
  isSymbol(text, offset = 0) { const t = this.peek(offset); return t.kind === 'symbol' && t.text === text; }
  expectSymbol(text) {
    if (!this.isSymbol(text)) throw xpathSyntaxError(this.source);
    this.index++;
  }
  check(node) {
    if (node.depth > XPATH_DEPTH_LIMIT) throw xpathSyntaxError(this.source);
    return node;
  }
  parse() {
    const expression = this.parseExpression(1);
    if (this.peek().kind !== 'end') throw xpathSyntaxError(this.source);
    return expression;
  }
  // The operator at the current token, when one may stand here.
  operatorHere() {
    const t = this.peek();
    if (t.kind === 'symbol' && t.text !== '/' && t.text !== '//' && MapHas(xpathPrecedence, t.text)) return t.text;
    if (t.kind === 'name' && (t.text === 'or' || t.text === 'and' || t.text === 'div' || t.text === 'mod')) return t.text;
    return null;
  }
  parseExpression(minimum) {
    if (++this.level > XPATH_DEPTH_LIMIT) throw xpathSyntaxError(this.source);
    try {
      let left;
      if (this.isSymbol('-') && minimum <= 7) {
        this.index++;
        const operand = this.parseExpression(7);
        left = this.check(xpathNode('negative', { __proto__: null, operand }, [operand]));
        left.numberResult = true;
      } else {
        left = this.parseUnion();
      }
      for (;;) {
        const operator = this.operatorHere();
        if (operator === null) return left;
        const precedence = MapGet(xpathPrecedence, operator);
        if (precedence < minimum || precedence === 8) return left;
        const operands = newList();
        const operators = newList();
        operands[0] = left;
        while (this.operatorHere() !== null && MapGet(xpathPrecedence, this.operatorHere()) === precedence) {
          operators[operators.length] = this.next().text;
          operands[operands.length] = this.parseExpression(precedence + 1);
        }
        left = this.check(xpathNode('chain', { __proto__: null, precedence, operands, operators }, operands));
        if (precedence === 5 || precedence === 6) left.numberResult = true;
      }
    } finally {
      this.level--;
    }
  }
  parseUnion() {
    let left = this.parsePath();
    if (!this.isSymbol('|')) return left;
    const operands = newList();
    const operators = newList();
    operands[0] = left;
    while (this.isSymbol('|')) {
      this.index++;
      operators[operators.length] = '|';
      operands[operands.length] = this.parsePath();
    }
    return this.check(xpathNode('chain', { __proto__: null, precedence: 8, operands, operators }, operands));
  }
  startsStep() {
    const t = this.peek();
    if (t.kind === 'axis') return true;
    if (t.kind === 'symbol') return t.text === '.' || t.text === '..' || t.text === '@' || t.text === '*';
    if (t.kind === 'name') {
      const next = this.peek(1);
      if (!(next.kind === 'symbol' && next.text === '(')) return true;
      return SetHas(xpathNodeTypes, t.text);
    }
    return false;
  }
  parsePath() {
    let base;
    const steps = newList();
    if (this.isSymbol('/') || this.isSymbol('//')) {
      base = xpathNode('root', { __proto__: null }, newList());
      const double = this.next().text === '//';
      if (double) {
        steps[steps.length] = this.descendantOrSelfStep();
        if (!this.startsStep()) throw xpathSyntaxError(this.source);
        steps[steps.length] = this.parseStep();
      } else if (this.startsStep()) {
        steps[steps.length] = this.parseStep();
      } else if (this.isSymbol('/') || this.isSymbol('//')) {
        throw xpathSyntaxError(this.source);
      } else {
        return base;
      }
    } else if (this.startsStep()) {
      base = xpathNode('context', { __proto__: null }, newList());
      steps[steps.length] = this.parseStep();
    } else {
      base = this.parseFilter();
      if (!this.isSymbol('/') && !this.isSymbol('//')) return base;
    }
    while (this.isSymbol('/') || this.isSymbol('//')) {
      if (this.next().text === '//') steps[steps.length] = this.descendantOrSelfStep();
      if (!this.startsStep()) throw xpathSyntaxError(this.source);
      steps[steps.length] = this.parseStep();
    }
    const children = newList();
    children[0] = base;
    for (let i = 0; i < steps.length; i++) for (let j = 0; j < steps[i].predicates.length; j++) {
      const p = steps[i].predicates[j];
      if (p.depth + 1 > XPATH_DEPTH_LIMIT) throw xpathSyntaxError(this.source);
    }
    const node = this.check(xpathNode('path', { __proto__: null, base, steps }, children));
    return node;
  }
  descendantOrSelfStep() {
    return { __proto__: null, axis: 'descendant-or-self', test: 'node', name: null, lowerName: null, namespace: null, predicates: newList() };
  }
  parseStep() {
    const step = { __proto__: null, axis: 'child', test: 'name', name: '*', lowerName: '*', namespace: null, predicates: newList() };
    const t = this.peek();
    if (t.kind === 'symbol' && t.text === '.') { this.index++; step.axis = 'self'; step.test = 'node'; return step; }
    if (t.kind === 'symbol' && t.text === '..') { this.index++; step.axis = 'parent'; step.test = 'node'; return step; }
    if (t.kind === 'symbol' && t.text === '@') { this.index++; step.axis = 'attribute'; }
    else if (t.kind === 'axis') {
      if (!SetHas(xpathAxes, t.text)) throw xpathSyntaxError(this.source);
      this.index++;
      step.axis = t.text;
    }
    const test = this.next();
    if (test.kind === 'symbol' && test.text === '*') {
      step.name = '*';
    } else if (test.kind === 'name') {
      if (this.isSymbol('(')) {
        if (!SetHas(xpathNodeTypes, test.text)) throw xpathSyntaxError(this.source);
        this.index++;
        step.test = test.text;
        step.name = null;
        if (test.text === 'processing-instruction' && this.peek().kind === 'string') {
          step.name = trimXmlSpace(this.next().text);
        }
        this.expectSymbol(')');
      } else {
        const colon = StringIndexOf(test.text, ':');
        if (colon >= 0) {
          step.namespace = this.resolvePrefix(StringSlice(test.text, 0, colon));
          step.name = StringSlice(test.text, colon + 1);
        } else {
          step.name = test.text;
        }
        step.lowerName = asciiLower(step.name);
      }
    } else {
      throw xpathSyntaxError(this.source);
    }
    while (this.isSymbol('[')) {
      this.index++;
      step.predicates[step.predicates.length] = this.parseExpression(1);
      this.expectSymbol(']');
    }
    return step;
  }
  resolvePrefix(prefix) {
    const resolver = this.resolver;
    if (resolver === null || resolver === undefined) throw xpathNamespaceError(this.source);
    let value;
    try {
      if (typeof resolver === 'function') value = FunctionCall(resolver, undefined, prefix);
      else {
        const lookup = resolver.lookupNamespaceURI;
        value = FunctionCall(lookup, resolver, prefix);
      }
    } catch (error) {
      FunctionCall(events.reportListenerError, events, error);
      value = null;
    }
    if (value === null || value === undefined) throw xpathNamespaceError(this.source);
    return StringCtor(value);
  }
  parseFilter() {
    const t = this.next();
    let base;
    if (t.kind === 'number') {
      base = xpathNode('literal', { __proto__: null, value: NumberCtor(t.text) }, newList());
      base.numberResult = true;
    } else if (t.kind === 'string') {
      base = xpathNode('literal', { __proto__: null, value: t.text }, newList());
    } else if (t.kind === 'variable') {
      base = xpathNode('literal', { __proto__: null, value: '' }, newList());
    } else if (t.kind === 'symbol' && t.text === '(') {
      base = this.parseExpression(1);
      this.expectSymbol(')');
    } else if (t.kind === 'name' && this.isSymbol('(')) {
      this.index++;
      const args = newList();
      if (!this.isSymbol(')')) {
        for (;;) {
          args[args.length] = this.parseExpression(1);
          if (this.isSymbol(',')) { this.index++; continue; }
          break;
        }
      }
      this.expectSymbol(')');
      const arity = MapGet(xpathFunctionArity, t.text);
      if (arity === undefined || args.length < arity[0] || (arity[1] >= 0 && args.length > arity[1])) throw xpathSyntaxError(this.source);
      base = this.check(xpathNode('function', { __proto__: null, name: t.text, args }, args));
      if (t.text === 'position') base.positionSensitive = true;
      if (t.text === 'last') base.sizeSensitive = true;
      if (SetHas(xpathNumberFunctions, t.text)) base.numberResult = true;
    } else {
      throw xpathSyntaxError(this.source);
    }
    if (!this.isSymbol('[')) return base;
    const predicates = newList();
    while (this.isSymbol('[')) {
      this.index++;
      predicates[predicates.length] = this.parseExpression(1);
      this.expectSymbol(']');
    }
    const children = newList();
    children[0] = base;
    const node = this.check(xpathNode('filter', { __proto__: null, base, predicates }, children));
    return node;
  }
}
function trimXmlSpace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && xpathIsSpace(text[start])) start++;
  while (end > start && xpathIsSpace(text[end - 1])) end--;
  return StringSlice(text, start, end);
}

export { xpathSyntaxError, xpathIsSpace, XPathParser, trimXmlSpace };
