// The publishing tool's work that needs a JavaScript parser or bundler, run under Node:
//   node helper.mjs analyze   < {"scripts": [{"name", "text", "line", "column"}], "files": [...]}
//   node helper.mjs bundle    < {"folder", "entries": [{"name", "path" | "text"}], "files": [...]}
// Each answers one JSON object on stdout. The packages come from the folder given in
// TOVARIN_PUBLISH_HELPERS (its node_modules, installed by tools/setup.sh with npm ci).
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';

const modules = process.env.TOVARIN_PUBLISH_HELPERS;
const require = createRequire(path.join(modules, 'node_modules', 'helper.cjs'));
const acorn = require('acorn');
const walk = require('acorn-walk');

// What the runtime lacks, as the scripts reach it: a global name, or a member of one of the
// realm's objects. Each message says what happens there.
const LACKING_GLOBALS = {
  indexedDB: 'indexedDB is undefined here (no IndexedDB): keep saves in localStorage',
  openDatabase: 'openDatabase is undefined here (no Web SQL): keep saves in localStorage',
  caches: 'caches is undefined here (no Cache Storage)',
  SharedWorker: 'SharedWorker is undefined here (a game has dedicated workers only)',
  BroadcastChannel: 'BroadcastChannel is undefined here',
  WebSocket: 'WebSocket is undefined here (a game reaches only its own files)',
  WebTransport: 'WebTransport is undefined here (a game reaches only its own files)',
  EventSource: 'EventSource is undefined here (a game reaches only its own files)',
  RTCPeerConnection: 'RTCPeerConnection is undefined here (no WebRTC)',
  Notification: 'Notification is undefined here (no notifications)',
  IntersectionObserver: 'IntersectionObserver is undefined here',
  PaymentRequest: 'PaymentRequest is undefined here',
  speechSynthesis: 'speechSynthesis is undefined here (no speech)',
  SpeechRecognition: 'SpeechRecognition is undefined here (no speech)',
  webkitSpeechRecognition: 'webkitSpeechRecognition is undefined here (no speech)',
  showOpenFilePicker: 'showOpenFilePicker is undefined here (no file pickers)',
};
const LACKING_MEMBERS = {
  navigator: {
    serviceWorker: 'navigator.serviceWorker is undefined here (no service workers)',
    geolocation: 'navigator.geolocation is undefined here',
    mediaDevices: 'navigator.mediaDevices is undefined here (no camera or microphone)',
    vibrate: 'navigator.vibrate is undefined here',
    requestMIDIAccess: 'navigator.requestMIDIAccess is undefined here (no MIDI)',
    bluetooth: 'navigator.bluetooth is undefined here',
    usb: 'navigator.usb is undefined here',
  },
  document: {
    cookie: 'document.cookie keeps nothing here (no cookies): use localStorage',
  },
};
const GLOBAL_OBJECTS = new Set(['window', 'self', 'globalThis', 'top', 'parent', 'frames']);

function parse(text) {
  const options = { ecmaVersion: 'latest', locations: true, allowHashBang: true, allowReturnOutsideFunction: false };
  try {
    return { tree: acorn.parse(text, { ...options, sourceType: 'script' }), module: false };
  } catch (first) {
    try {
      return { tree: acorn.parse(text, { ...options, sourceType: 'module' }), module: true };
    } catch {
      return { error: first };
    }
  }
}

// ---- scopes: which names a function binds, so that a name is known to be the realm's global ----

function declaredNames(pattern, out) {
  if (!pattern) return;
  switch (pattern.type) {
    case 'Identifier': out.add(pattern.name); break;
    case 'ObjectPattern': for (const p of pattern.properties) declaredNames(p.type === 'RestElement' ? p.argument : p.value, out); break;
    case 'ArrayPattern': for (const e of pattern.elements) declaredNames(e, out); break;
    case 'RestElement': declaredNames(pattern.argument, out); break;
    case 'AssignmentPattern': declaredNames(pattern.left, out); break;
  }
}

const FUNCTION_TYPES = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);

// Names bound inside a function (or the program), not counting nested functions' own.
function boundIn(node) {
  const names = new Set();
  if (node.type !== 'Program') {
    for (const p of node.params) declaredNames(p, names);
    if (node.type === 'FunctionExpression' && node.id) names.add(node.id.name);
  }
  const visit = (n) => {
    if (Array.isArray(n)) return n.forEach(visit);
    if (!n || typeof n.type !== 'string') return;
    if (FUNCTION_TYPES.has(n.type)) {
      if (n.type === 'FunctionDeclaration' && n.id) names.add(n.id.name);
      return;
    }
    if (n.type === 'VariableDeclarator') declaredNames(n.id, names);
    if (n.type === 'ClassDeclaration' && n.id) names.add(n.id.name);
    if (n.type === 'CatchClause' && n.param) declaredNames(n.param, names);
    if (n.type === 'ImportSpecifier' || n.type === 'ImportDefaultSpecifier' || n.type === 'ImportNamespaceSpecifier') names.add(n.local.name);
    for (const key of Object.keys(n)) {
      const child = n[key];
      if (Array.isArray(child)) child.forEach(visit);
      else if (child && typeof child.type === 'string' && key !== 'type') visit(child);
    }
  };
  visit(node.body);
  return names;
}

function scopesOf(tree) {
  const bound = new Map();
  const get = (fn) => {
    if (!bound.has(fn)) bound.set(fn, boundIn(fn));
    return bound.get(fn);
  };
  // Whether a name used under these ancestors is the realm's own (bound by no function of the page).
  return (name, ancestors, sharedGlobals) => {
    for (const a of ancestors) {
      if ((FUNCTION_TYPES.has(a.type) || a.type === 'Program') && get(a).has(name)) return false;
      if (a.type === 'ClassExpression' && a.id && a.id.name === name) return false;
    }
    return !sharedGlobals.has(name);
  };
}

// The page's own top-level names, shared by its classic scripts: a page that defines `caches`
// itself uses its own.
function topLevelNames(tree) {
  return boundIn(tree);
}

// Whether the use at ancestors[at] only tests for the interface: `if (x)`, `x ? a : b`, `x || y`,
// `!x`, `typeof x`, `x === undefined`, or a polyfill `x = x || y`; a game that tests goes on without it.
function featureTest(ancestors, at) {
  const node = ancestors[at];
  const parent = ancestors[at - 1];
  if (!parent) return false;
  switch (parent.type) {
    case 'IfStatement': case 'ConditionalExpression': case 'WhileStatement': return parent.test === node;
    case 'LogicalExpression': return true;
    case 'UnaryExpression': return parent.operator === '!' || parent.operator === 'typeof' || parent.operator === 'delete';
    case 'AssignmentExpression': return parent.left === node && parent.right.type === 'LogicalExpression'; // a polyfill
    case 'BinaryExpression': return ['==', '!=', '===', '!==', 'in', 'instanceof'].includes(parent.operator);
    case 'ChainExpression': return featureTest(ancestors, at - 1);
    default: return false;
  }
}

// ---- code from strings ----

function stringish(node) {
  if (!node) return false;
  if (node.type === 'Literal') return typeof node.value === 'string';
  if (node.type === 'TemplateLiteral') return true;
  if (node.type === 'BinaryExpression' && node.operator === '+') return stringish(node.left) || stringish(node.right);
  return false;
}

// `typeof globalThis === 'object'` (or !== 'undefined') as the test of an early return.
function globalThisTest(test) {
  if (!test || test.type !== 'BinaryExpression') return false;
  const sides = [[test.left, test.right], [test.right, test.left]];
  return sides.some(([a, b]) => a.type === 'UnaryExpression' && a.operator === 'typeof' && a.argument.type === 'Identifier' &&
    a.argument.name === 'globalThis' && b.type === 'Literal' &&
    ((['===', '=='].includes(test.operator) && b.value === 'object') || (['!==', '!='].includes(test.operator) && b.value === 'undefined')));
}

function returnsEarly(statement) {
  if (statement.type !== 'IfStatement' || !globalThisTest(statement.test)) return false;
  const c = statement.consequent;
  return c.type === 'ReturnStatement' || (c.type === 'BlockStatement' && c.body.length > 0 && c.body[0].type === 'ReturnStatement');
}

// Whether the call is behind a function's `if (typeof globalThis === 'object') return ...;`: a
// bundler's fallback for realms without globalThis, never run where it exists.
function behindGlobalThisGuard(ancestors) {
  for (let i = ancestors.length - 1; i >= 1; --i) {
    const fn = ancestors[i];
    if (!FUNCTION_TYPES.has(fn.type) || fn.body.type !== 'BlockStatement') continue;
    const inner = ancestors[i + 2]; // the body's statement that holds the call
    const body = fn.body.body;
    const at = body.indexOf(inner);
    if (at > 0 && body.slice(0, at).some(returnsEarly)) return true;
  }
  return false;
}

function codeFromStrings(node, isGlobal) {
  const callee = node.callee;
  let name = null;
  if (callee.type === 'Identifier' && isGlobal(callee.name)) name = callee.name;
  else if (callee.type === 'MemberExpression' && !callee.computed && callee.object.type === 'Identifier' &&
           GLOBAL_OBJECTS.has(callee.object.name) && isGlobal(callee.object.name)) name = callee.property.name;
  if (name === 'eval' && node.type === 'CallExpression' && node.arguments.length > 0) {
    return 'eval() throws an EvalError here (no code from strings)';
  }
  if (name === 'Function') {
    return (node.type === 'NewExpression' ? 'new ' : '') + 'Function() throws an EvalError here (no code from strings)';
  }
  if ((name === 'setTimeout' || name === 'setInterval') && node.type === 'CallExpression' && stringish(node.arguments[0])) {
    return 'a timer given a string instead of a function throws here (no code from strings)';
  }
  return null;
}

// The realm's global a use names, `X` or `window.X` (a name the page binds is its own), or null.
// ancestors ends with node.
function realmName(node, ancestors, isGlobal) {
  const parent = ancestors[ancestors.length - 2];
  if (node.type === 'Identifier') {
    if (!isGlobal(node.name)) return null;
    if (parent && parent.type === 'MemberExpression' && parent.property === node && !parent.computed) return null;
    if (parent && (parent.type === 'Property' || parent.type === 'MethodDefinition' || parent.type === 'PropertyDefinition') &&
        parent.key === node && !parent.computed) return null;
    if (parent && (parent.type === 'LabeledStatement' || parent.type === 'BreakStatement' || parent.type === 'ContinueStatement')) return null;
    return node.name;
  }
  if (node.type === 'MemberExpression' && !node.computed && node.object.type === 'Identifier' &&
      GLOBAL_OBJECTS.has(node.object.name) && isGlobal(node.object.name)) return node.property.name;
  return null;
}

function wasmFromFile(node, isGlobal) {
  const callee = node.callee;
  if (node.type !== 'CallExpression' || callee.type !== 'MemberExpression' || callee.computed) return null;
  let object = callee.object;
  if (object.type === 'MemberExpression' && !object.computed && object.object.type === 'Identifier' &&
      GLOBAL_OBJECTS.has(object.object.name) && isGlobal(object.object.name)) object = object.property;
  else if (!(object.type === 'Identifier' && isGlobal(object.name))) return null;
  if (object.name !== 'WebAssembly' || !/^(instantiate|compile)(Streaming)?$/.test(callee.property.name)) return null;
  return 'WebAssembly is instantiated here only from bytes the script holds (a data: URL), not from a .wasm file of the game';
}

// ---- the load path: what runs while the page's scripts run, followed through calls ----
//
// A small evaluator over the scripts in document order: it follows the statements that run for
// certain (no branch, loop or try block: what runs there may not), calls of functions it can name
// (declarations, function values kept in variables and object members, methods called on their
// object), and the page's load handlers. What it cannot name it leaves; so a use of code from
// strings it reaches runs at load, one it does not reach may or may not.

const STEP_BUDGET = 400000;

class LoadPath {
  constructor(reached) {
    this.globals = new Map();
    this.globalObject = { kind: 'object', props: this.globals };
    for (const name of GLOBAL_OBJECTS) this.globals.set(name, this.globalObject);
    this.reached = reached; // call node -> true when on the load path
    this.steps = 0;
    this.active = new Set();
    this.handlers = [];
  }

  lookup(scope, name) {
    for (let s = scope; s; s = s.parent) if (s.vars.has(name)) return s.vars.get(name);
    return this.globals.get(name);
  }

  assignName(scope, name, value) {
    for (let s = scope; s; s = s.parent) if (s.vars.has(name)) { s.vars.set(name, value); return; }
    this.globals.set(name, value);
  }

  hoist(body, scope) {
    for (const statement of body) {
      if (statement.type === 'FunctionDeclaration' && statement.id) {
        scope.vars.set(statement.id.name, { kind: 'function', node: statement, scope });
      }
    }
  }

  runScript(tree) {
    const scope = { vars: new Map(), parent: null, self: this.globalObject };
    // A classic script's top-level declarations are the realm's globals.
    scope.vars = this.globals;
    this.hoist(tree.body, scope);
    this.block(tree.body, scope);
  }

  runHandlers() {
    for (const handler of this.handlers) this.invoke(handler, this.globalObject, []);
  }

  block(statements, scope) {
    for (const statement of statements) {
      const result = this.statement(statement, scope);
      if (result) return result;
    }
    return null;
  }

  statement(node, scope) {
    if (++this.steps > STEP_BUDGET) return { stop: true };
    switch (node.type) {
      case 'ExpressionStatement': this.expression(node.expression, scope); return null;
      case 'VariableDeclaration':
        for (const d of node.declarations) {
          const value = d.init ? this.expression(d.init, scope) : undefined;
          if (d.id.type === 'Identifier') {
            // `var x;` again keeps what x holds.
            if (node.kind === 'var' && !d.init && this.lookup(scope, d.id.name) !== undefined) continue;
            scope.vars.set(d.id.name, value);
          }
        }
        return null;
      case 'ReturnStatement': return { value: node.argument ? this.expression(node.argument, scope) : undefined };
      case 'BlockStatement': return this.block(node.body, scope);
      // A branch, loop or try block may not run, or its error is caught: not followed.
      case 'IfStatement': this.expression(node.test, scope); return null;
      case 'SwitchStatement': this.expression(node.discriminant, scope); return null;
      default: return null;
    }
  }

  member(object, key) {
    if (object && object.kind === 'object') return object.props.get(key);
    if (object && object.kind === 'function') return object.props ? object.props.get(key) : undefined;
    return undefined;
  }

  key(node) {
    if (!node.computed) return node.property.type === 'Identifier' ? node.property.name : undefined;
    return node.property.type === 'Literal' ? String(node.property.value) : undefined;
  }

  expression(node, scope) {
    if (!node || ++this.steps > STEP_BUDGET) return undefined;
    switch (node.type) {
      case 'Identifier': return this.lookup(scope, node.name);
      case 'ThisExpression': return scope.self;
      case 'FunctionExpression': case 'ArrowFunctionExpression':
        return { kind: 'function', node, scope };
      case 'ObjectExpression': {
        const object = { kind: 'object', props: new Map() };
        for (const p of node.properties) {
          if (p.type !== 'Property') continue;
          const key = p.computed ? (p.key.type === 'Literal' ? String(p.key.value) : undefined)
            : (p.key.type === 'Identifier' ? p.key.name : String(p.key.value));
          const value = this.expression(p.value, scope);
          if (key !== undefined) object.props.set(key, value);
        }
        return object;
      }
      case 'MemberExpression': {
        const object = this.expression(node.object, scope);
        const key = this.key(node);
        return key === undefined ? undefined : this.member(object, key);
      }
      case 'AssignmentExpression': {
        const value = this.expression(node.right, scope);
        if (node.operator !== '=') return undefined;
        if (node.left.type === 'Identifier') this.assignName(scope, node.left.name, value);
        else if (node.left.type === 'MemberExpression') {
          let object = this.expression(node.left.object, scope);
          const key = this.key(node.left);
          // A name the page has not defined (`Window.Game = ...` on a realm's constructor) holds
          // what the page puts on it.
          if (object === undefined && node.left.object.type === 'Identifier') {
            object = { kind: 'object', props: new Map() };
            this.assignName(scope, node.left.object.name, object);
          }
          if (object && object.kind === 'function') object.props = object.props || new Map();
          if (object && object.props && key !== undefined) {
            object.props.set(key, value);
            if (object === this.globalObject && (key === 'onload') && value && value.kind === 'function') this.handlers.push(value);
          }
        }
        return value;
      }
      case 'SequenceExpression': {
        let last;
        for (const e of node.expressions) last = this.expression(e, scope);
        return last;
      }
      case 'ConditionalExpression': this.expression(node.test, scope); return undefined;
      case 'LogicalExpression': this.expression(node.left, scope); return undefined; // the right side may not run
      case 'UnaryExpression': this.expression(node.argument, scope); return undefined;
      case 'BinaryExpression': this.expression(node.left, scope); this.expression(node.right, scope); return undefined;
      case 'ArrayExpression': for (const e of node.elements) if (e && e.type !== 'SpreadElement') this.expression(e, scope); return undefined;
      case 'CallExpression': case 'NewExpression': return this.call(node, scope);
      case 'ChainExpression': return this.expression(node.expression, scope);
      default: return undefined;
    }
  }

  call(node, scope) {
    let self = this.globalObject;
    let callee;
    if (node.callee.type === 'MemberExpression') {
      self = this.expression(node.callee.object, scope);
      const key = this.key(node.callee);
      callee = key === undefined ? undefined : this.member(self, key);
      // fn.call(thisValue, ...) and fn.apply(thisValue, ...)
      if (callee === undefined && self && self.kind === 'function' && (key === 'call' || key === 'apply')) {
        callee = self;
        self = node.arguments[0] ? this.expression(node.arguments[0], scope) : this.globalObject;
      }
      // addEventListener('load' | 'DOMContentLoaded', handler) on the window or the document
      if (key === 'addEventListener' && node.arguments.length >= 2 && node.arguments[0].type === 'Literal' &&
          ['load', 'DOMContentLoaded'].includes(node.arguments[0].value)) {
        const handler = this.expression(node.arguments[1], scope);
        if (handler && handler.kind === 'function') this.handlers.push(handler);
        return undefined;
      }
    } else {
      callee = this.expression(node.callee, scope);
    }
    this.reached.set(node, true);
    const args = node.arguments.map((a) => (a.type === 'SpreadElement' ? undefined : this.expression(a, scope)));
    if (!callee || callee.kind !== 'function') return undefined;
    const result = this.invoke(callee, node.type === 'NewExpression' ? { kind: 'object', props: new Map() } : self, args);
    return node.type === 'NewExpression' ? undefined : result;
  }

  invoke(fn, self, args) {
    const node = fn.node;
    if (this.active.has(node) || this.active.size > 64) return undefined;
    this.active.add(node);
    try {
      const scope = { vars: new Map(), parent: fn.scope, self: node.type === 'ArrowFunctionExpression' ? fn.scope.self : self };
      node.params.forEach((p, i) => { if (p.type === 'Identifier') scope.vars.set(p.name, args[i]); });
      if (node.body.type !== 'BlockStatement') return this.expression(node.body, scope);
      for (const name of boundIn({ type: 'FunctionExpression', params: [], body: node.body })) scope.vars.set(name, undefined);
      this.hoist(node.body.body, scope);
      const result = this.block(node.body.body, scope);
      return result && !result.stop ? result.value : undefined;
    } finally {
      this.active.delete(node);
    }
  }
}

// ---- references to the folder's files from the scripts' strings ----

function referencedFiles(tree, files) {
  const byPath = new Set(files);
  const found = new Set();
  const consider = (value) => {
    if (typeof value !== 'string' || value.length > 1024 || !/[./]/.test(value)) return;
    let bare = value.split('#')[0].split('?')[0];
    while (bare.startsWith('./')) bare = bare.slice(2);
    if (bare.startsWith('/') && !bare.startsWith('//')) bare = bare.slice(1);
    if (byPath.has(bare)) found.add(bare);
  };
  walk.full(tree, (node) => {
    if (node.type === 'Literal') consider(node.value);
    else if (node.type === 'TemplateElement') consider(node.value.cooked);
  });
  return [...found];
}

// ---- source maps: a place in the module bundle as the place in the module it came from ----

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function decodeMappings(map) {
  const lines = [];
  let source = 0, sourceLine = 0, sourceColumn = 0;
  for (const text of map.mappings.split(';')) {
    const segments = [];
    let column = 0;
    for (const segment of text.split(',')) {
      if (!segment) continue;
      const values = [];
      let value = 0, shift = 0;
      for (const c of segment) {
        const digit = BASE64.indexOf(c);
        value += (digit & 31) << shift;
        if (digit & 32) { shift += 5; continue; }
        values.push(value & 1 ? -(value >>> 1) : value >>> 1);
        value = 0; shift = 0;
      }
      column += values[0];
      if (values.length >= 4) {
        source += values[1]; sourceLine += values[2]; sourceColumn += values[3];
        segments.push([column, source, sourceLine, sourceColumn]);
      }
    }
    lines.push(segments);
  }
  return (line, column) => {
    const segments = lines[line - 1] || [];
    let best = null;
    for (const s of segments) if (s[0] <= column) best = s;
    return best ? { file: map.sources[best[1]], line: best[2] + 1, column: best[3] } : null;
  };
}

// ---- analyze ----

function analyze(request) {
  const findings = [];
  const parsed = [];
  const shared = new Set();
  for (const script of request.scripts) {
    const result = parse(script.text);
    parsed.push(result);
    if (result.tree && !result.module) for (const name of topLevelNames(result.tree)) shared.add(name);
  }
  const reached = new Map();
  const loadPath = new LoadPath(reached);
  parsed.forEach((result) => { if (result.tree && !result.module) loadPath.runScript(result.tree); });
  loadPath.runHandlers();
  const references = new Set();
  // The first place the scripts reach the realm's WebAssembly: the bundle must ask for it.
  let webAssembly = null;
  request.scripts.forEach((script, index) => {
    const result = parsed[index];
    if (!result.tree) {
      const e = result.error;
      findings.push({ script: index, line: e.loc ? e.loc.line : 1, column: e.loc ? e.loc.column : 0, kind: 'syntax',
        message: 'this script does not parse (' + e.message.replace(/ \(\d+:\d+\)$/, '') + '), so it will not run' });
      return;
    }
    for (const path of referencedFiles(result.tree, request.files || [])) references.add(path);
    // The page's top-level names shadow the realm's for every script; a module's are its own.
    const isGlobalIn = scopesOf(result.tree);
    const original = script.map ? decodeMappings(script.map) : null;
    const add = (node, kind, message) => {
      const at = original && original(node.loc.start.line, node.loc.start.column);
      findings.push({ script: index, line: at ? at.line : node.loc.start.line, column: at ? at.column : node.loc.start.column,
        file: at ? at.file : undefined, kind, message });
    };
    walk.fullAncestor(result.tree, (node, _state, ancestors) => {
      const isGlobal = (name) => isGlobalIn(name, ancestors, shared);
      const realm = realmName(node, ancestors, isGlobal);
      if (realm === 'WebAssembly' && !webAssembly) {
        const at = original && original(node.loc.start.line, node.loc.start.column);
        webAssembly = { script: index, line: at ? at.line : node.loc.start.line,
          column: at ? at.column : node.loc.start.column, file: at ? at.file : undefined };
      }
      if (node.type === 'NewExpression' && realmName(node.callee, [...ancestors, node.callee], isGlobal) === 'Worker') {
        add(node, 'lacking', 'this worker does not start: the player runs only the worker scripts a bundle declares, ' +
          'and tovarin-publish declares none; do the work on the page');
      }
      if (node.type === 'CallExpression' || node.type === 'NewExpression') {
        const message = codeFromStrings(node, isGlobal);
        if (message && !behindGlobalThisGuard(ancestors)) add(node, reached.get(node) ? 'code-at-load' : 'code', message);
        const wasm = wasmFromFile(node, isGlobal);
        if (wasm) add(node, 'lacking', wasm);
      }
      if (node.type === 'Identifier' && Object.hasOwn(LACKING_GLOBALS, node.name) && isGlobal(node.name) && !featureTest(ancestors, ancestors.length - 1)) {
        const parent = ancestors[ancestors.length - 2];
        // Only a use of the name: not a member name, an object key, a declaration or `typeof x`.
        const isMemberName = parent && parent.type === 'MemberExpression' && parent.property === node && !parent.computed;
        const isKey = parent && (parent.type === 'Property' || parent.type === 'MethodDefinition' || parent.type === 'PropertyDefinition') && parent.key === node && !parent.computed;
        const isTypeof = parent && parent.type === 'UnaryExpression' && parent.operator === 'typeof';
        const isLabel = parent && (parent.type === 'LabeledStatement' || parent.type === 'BreakStatement' || parent.type === 'ContinueStatement');
        if (!isMemberName && !isKey && !isTypeof && !isLabel) add(node, 'lacking', LACKING_GLOBALS[node.name]);
      }
      if (node.type === 'MemberExpression' && !node.computed && node.property.type === 'Identifier') {
        let object = node.object;
        // window.navigator.serviceWorker
        if (object.type === 'MemberExpression' && !object.computed && object.object.type === 'Identifier' &&
            GLOBAL_OBJECTS.has(object.object.name) && isGlobal(object.object.name)) object = object.property;
        else if (object.type === 'Identifier' && !isGlobal(object.name)) object = null;
        const table = object && object.type === 'Identifier' && Object.hasOwn(LACKING_MEMBERS, object.name) ? LACKING_MEMBERS[object.name] : null;
        const tested = featureTest(ancestors, ancestors.length - 1);
        if (table && Object.hasOwn(table, node.property.name) && !tested) add(node, 'lacking', table[node.property.name]);
        if (node.object.type === 'Identifier' && GLOBAL_OBJECTS.has(node.object.name) && isGlobal(node.object.name) &&
            Object.hasOwn(LACKING_GLOBALS, node.property.name) && !tested) add(node, 'lacking', LACKING_GLOBALS[node.property.name]);
      }
    });
  });
  findings.sort((a, b) => a.script - b.script || a.line - b.line || a.column - b.column);
  return { findings, references: [...references].sort(), webAssembly };
}

// ---- bundle: a page's module graph as one classic script ----

async function bundle(request) {
  const esbuild = require('esbuild');
  const folder = path.resolve(request.folder);
  const files = new Set(request.files || []);
  const problems = [];
  const inputs = new Set();
  const inlined = [];
  const plugin = {
    name: 'game-folder',
    setup(build) {
      // Root paths name files of the game folder, as when it is served at a site's root.
      build.onResolve({ filter: /^\// }, (args) => {
        if (args.path.startsWith('//')) return undefined;
        return { path: path.join(folder, args.path.slice(1).split(/[?#]/)[0]) };
      });
      build.onResolve({ filter: /^[a-zA-Z][a-zA-Z0-9+.-]*:/ }, (args) => {
        problems.push({ file: relative(args.importer), reason: 'it imports ' + args.path + ' from another origin, which a game cannot reach: download it into the game folder and import it by a relative path' });
        return { path: args.path, external: true };
      });
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind === 'dynamic-import') inlined.push(args.path);
        return undefined;
      });
    },
  };
  const relative = (file) => (file && file.startsWith(folder + path.sep) ? file.slice(folder.length + 1).split(path.sep).join('/') : file || '');
  const entries = request.entries.map((entry, index) => {
    if (entry.path) return `import ${JSON.stringify('./' + entry.path)};`;
    return `import ${JSON.stringify('./.tovarin-inline-module-' + index + '.js')};`;
  });
  const virtual = new Map();
  request.entries.forEach((entry, index) => { if (!entry.path) virtual.set(path.join(folder, '.tovarin-inline-module-' + index + '.js'), entry.text); });
  const inlinePlugin = {
    name: 'inline-modules',
    setup(build) {
      build.onResolve({ filter: /^\.\/\.tovarin-inline-module-\d+\.js$/ }, (args) => ({ path: path.join(folder, args.path.slice(2)), namespace: 'inline' }));
      build.onLoad({ filter: /.*/, namespace: 'inline' }, (args) => ({ contents: virtual.get(args.path), resolveDir: folder, loader: 'js' }));
    },
  };
  // Each module's import.meta.url is its own file's URL under the page's base (the folder served
  // at a site's root), rewritten on its parsed tree.
  const metaPlugin = {
    name: 'import-meta',
    setup(build) {
      build.onLoad({ filter: /\.[cm]?js$/ }, (args) => {
        const text = fs.readFileSync(args.path, 'utf8');
        let tree;
        try {
          tree = acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'module', allowHashBang: true });
        } catch {
          return undefined; // esbuild reports the syntax error with its place
        }
        const edits = [];
        walk.fullAncestor(tree, (node, _s, ancestors) => {
          if (node.type !== 'MetaProperty' || node.meta.name !== 'import') return;
          const parent = ancestors[ancestors.length - 2];
          if (parent && parent.type === 'MemberExpression' && parent.object === node && !parent.computed && parent.property.name === 'url') {
            edits.push([parent.start, parent.end, '__tovarin_module_url']);
          } else if (!(parent && parent.type === 'MemberExpression' && parent.object === node)) {
            edits.push([node.start, node.end, '({ url: __tovarin_module_url })']);
          }
        });
        if (!edits.length) return undefined;
        let out = text;
        for (const [start, end, replacement] of edits.sort((a, b) => b[0] - a[0])) out = out.slice(0, start) + replacement + out.slice(end);
        const url = 'new URL(' + JSON.stringify(relative(args.path)) + ', document.baseURI).href';
        return { contents: 'const __tovarin_module_url = ' + url + '; ' + out, loader: 'js' };
      });
    },
  };
  let result;
  try {
    result = await esbuild.build({
      stdin: { contents: entries.join('\n'), resolveDir: folder, sourcefile: 'index.html', loader: 'js' },
      bundle: true, format: 'iife', platform: 'browser', target: 'es2022', write: false, metafile: true,
      sourcemap: 'external', sourceRoot: '', absWorkingDir: folder,
      logLevel: 'silent', splitting: false, outfile: path.join(folder, request.output),
      plugins: [inlinePlugin, plugin, metaPlugin],
    });
  } catch (error) {
    for (const e of error.errors || [{ text: String(error) }]) {
      const reason = /Top-level await/.test(e.text) ? 'it uses top-level await, which a classic script cannot wait on: move the awaited work into an async function the module calls' : e.text;
      problems.push({ file: e.location ? e.location.file.replace(/^inline:/, '') : '', line: e.location ? e.location.line : 0, column: e.location ? e.location.column : 0, reason: reason });
    }
    return { problems: problems.map((p) => ({ ...p, file: relative(path.isAbsolute(p.file) ? p.file : path.join(folder, p.file)) })) };
  }
  if (problems.length) return { problems };
  const output = result.outputFiles.find((f) => f.path.endsWith('.js'));
  const map = JSON.parse(result.outputFiles.find((f) => f.path.endsWith('.map')).text);
  map.sources = map.sources.map((source) => relative(path.resolve(path.dirname(path.join(folder, request.output)), source)));
  for (const input of Object.keys(result.metafile.inputs)) {
    if (!input.startsWith('inline:') && input !== '<stdin>' && input !== 'index.html') inputs.add(relative(path.resolve(folder, input)));
  }
  return { code: output.text.replace(/\n\/\/# sourceMappingURL=.*\n?$/, '\n'), map, inputs: [...inputs].sort(), dynamic: inlined.length };
}

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const command = process.argv[2];
const answer = command === 'analyze' ? analyze(request) : command === 'bundle' ? await bundle(request) : { error: 'unknown command' };
process.stdout.write(JSON.stringify(answer));
