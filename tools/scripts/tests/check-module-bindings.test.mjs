// The binding checker against V8: generated programs bind `x` in one form each and reference it in
// and out of its scope in several ways; V8 says which references are unbound (a ReferenceError, or
// `typeof` giving 'undefined'), and the checker must name exactly those. Module-only forms are
// fixtures whose lines say what they leave unbound. TOVARIN_JS_HELPERS names the node_modules
// folder that holds acorn and acorn-walk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { runInNewContext } from 'node:vm';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { loadHelpers, readGlobals, unboundReferences } from '../check-module-bindings.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const checker = join(here, '..', 'check-module-bindings.mjs');
const helpers = process.env.TOVARIN_JS_HELPERS;
assert.ok(helpers, 'TOVARIN_JS_HELPERS must name the node_modules folder with acorn and acorn-walk');
loadHelpers(helpers);
const ecmascript = readGlobals(join(here, '..', 'ecmascript.globals'));
const globals = new Set([...ecmascript, 'use']);

// Each form binds `x` and leaves two holes: IN, a statement where `x` is in scope (if it binds it at
// all), and OUT, a statement where it is not.
const forms = [
    ['block let', '{ let x = 1; IN }\nOUT'],
    ['block const', '{ const x = 1; IN }\nOUT'],
    ['block class', '{ class x {} IN }\nOUT'],
    ['block function', '{ function x() {} IN }\nOUT'],
    ['catch parameter', 'try { throw 1; } catch (x) { IN }\nOUT'],
    ['catch pattern', 'try { throw { a: 1 }; } catch ({ a: x }) { IN }\nOUT'],
    ['parameter', '(function (x) { IN })(1);\nOUT'],
    ['renamed pattern parameter', '(function ({ a: x }) { IN })({ a: 1 });\nOUT'],
    ['array parameter with default', '(function ([x = 2]) { IN })([]);\nOUT'],
    ['rest parameter', '((...x) => { IN })();\nOUT'],
    ['body var against a default', '(function (a = (() => { OUT })()) { var x = 1; IN })();'],
    ['for let', 'for (let x = 0; x < 1; ++x) { IN }\nOUT'],
    ['for of pattern', 'for (const [x] of [[1]]) { IN }\nOUT'],
    ['for in', 'for (const x in { a: 1 }) { IN }\nOUT'],
    ['function var', '(function () { var x = 1; IN })();\nOUT'],
    ['named function expression', '(function x() { IN })();\nOUT'],
    ['class expression name', 'new (class x { constructor() { IN } })();\nOUT'],
    ['switch lexical', 'switch (1) { case 1: let x = 1; IN }\nOUT'],
    ['shadowed in a block', '{ let x = 1; { let x = 2; IN } IN }\nOUT'],
    ['static block var', 'class C { static { var x = 1; IN } }\nOUT'],
    ['object rest', '{ const { ...x } = {}; IN }\nOUT'],
    ['array hole and rest', '{ const [, ...x] = [1, 2]; IN }\nOUT'],
    ['label', 'x: for (;;) { break x; }\nOUT'],
    ['continue label', 'x: for (let i = 0; i < 1; ++i) { continue x; }\nOUT'],
    ['property keys', 'const o = { x: 1, get y() { return o.x; } }; use(o.x, o.y);\nOUT'],
    ['class members', 'class K { x() {} static x = 1; } use(new K().x, K.x);\nOUT'],
    ['shorthand binds nothing', 'const { a: y = 1 } = {}; use({ y });\nOUT'],
];

// How a statement references `x`.
const references = [
    ['read', 'use(x);'],
    ['typeof', 'use(typeof x);'],
    ['assignment', 'x = 1;'],
    ['destructuring assignment', '[x] = [1];'],
    ['shorthand property', 'use({ x });'],
    ['computed key', 'use({ [x]: 1 });'],
    ['template', 'use(`${x}`);'],
    ['call', 'x();'],
    ['computed pattern key', '{ const { [x]: ignored } = {}; }'],
    ['pattern default', '{ const [ignored = x] = []; }'],
    ['member assignment', 'x.y = 1;'],
];

// V8's word on a program run as strict script: the names it found unbound (at most one, since the
// first ReferenceError ends the run), or a `typeof` answer of 'undefined'.
function v8Unbound(code) {
    const seen = [];
    try {
        runInNewContext(`'use strict';\n${code}`, { use: (...values) => seen.push(...values) }, { timeout: 2000 });
    } catch (error) {
        // Errors of the other context are not this context's Error: compare by name.
        if (error && error.constructor.name === 'ReferenceError') {
            const match = /^(\S+) is not defined$/.exec(error.message);
            assert.ok(match, `unexpected ReferenceError: ${error.message}`);
            return [match[1]];
        }
        // Calling or iterating a bound value may throw; only unbound names matter here.
        if (error && error.constructor.name !== 'TypeError') throw error;
    }
    return seen.includes('undefined') ? ['x'] : [];
}

function lineOf(code, marker) {
    return code.slice(0, code.indexOf(marker)).split('\n').length;
}

test('every form: the checker names exactly the references V8 finds unbound', () => {
    let cases = 0;
    for (const [form, template] of forms) {
        for (const [kind, statement] of references) {
            // The bound use inside is always a plain read; the reference kind varies outside.
            const bound = template.replaceAll('IN', 'use(x);').replace('OUT', '');
            const leaking = template.replaceAll('IN', 'use(x);').replace('OUT', `${statement} /* OUT */`);
            const binds = template.includes('IN');
            const label = `${form} / ${kind}`;
            if (binds) {
                assert.deepEqual(v8Unbound(bound), [], `${label}: V8 finds the in-scope use unbound`);
                assert.deepEqual(unboundReferences(bound, globals), [], `${label}: in-scope use flagged`);
            }
            const oracle = v8Unbound(leaking);
            assert.deepEqual(oracle, ['x'], `${label}: V8 finds no unbound x`);
            const found = unboundReferences(leaking, globals).map(({ line, name }) => `${line}:${name}`);
            assert.deepEqual(found, [`${lineOf(leaking, '/* OUT */')}:x`], `${label}: ${leaking}`);
            ++cases;
        }
    }
    assert.equal(cases, forms.length * references.length);
});

// Fixture lines end in `// unbound: a, b` for the references they leave unbound, in order.
function expectedOf(text) {
    const expected = [];
    text.split('\n').forEach((line, index) => {
        const match = /\/\/ unbound: (.*)$/.exec(line);
        if (match) for (const name of match[1].split(',')) expected.push(`${index + 1}:${name.trim()}`);
    });
    return expected;
}

const fixtures = join(here, 'module-bindings');
for (const file of readdirSync(fixtures).sort()) {
    test(`fixture ${file}`, () => {
        const text = readFileSync(join(fixtures, file), 'utf8');
        const found = unboundReferences(text, globals).map(({ line, name }) => `${line}:${name}`);
        assert.deepEqual(found, expectedOf(text));
    });
}

test('the command names file:line:column for each unbound name and fails', () => {
    const run = (...args) => {
        try {
            return { status: 0, out: execFileSync(process.execPath, [checker, ...args], { encoding: 'utf8', stdio: 'pipe' }) };
        } catch (error) {
            return { status: error.status, out: error.stderr };
        }
    };
    const work = mkdtempSync(join(tmpdir(), 'module-bindings-'));
    try {
        const globalsFile = join(work, 'realm.globals');
        writeFileSync(globalsFile, '# the fixtures call use()\nuse\n');
        const ecmascriptFile = join(here, '..', 'ecmascript.globals');
        const scopes = join(fixtures, 'scopes.js');
        const lines = readFileSync(scopes, 'utf8').split('\n');
        const failing = run('--helpers', helpers, '--globals', ecmascriptFile, '--globals', globalsFile, scopes);
        assert.equal(failing.status, 1);
        const reported = failing.out.trim().split('\n').map((line) => line.slice(scopes.length + 1).split(':').slice(0, 2).join(':'));
        const expected = expectedOf(lines.join('\n')).map((entry) => {
            const [line, name] = entry.split(':');
            return { line, name };
        });
        // Each reported column points at the name itself.
        assert.equal(reported.length, expected.length);
        for (const [index, where] of reported.entries()) {
            const [line, column] = where.split(':').map(Number);
            assert.equal(String(line), expected[index].line);
            assert.equal(lines[line - 1].slice(column - 1, column - 1 + expected[index].name.length), expected[index].name);
        }
        // A folder is searched; a clean one passes, and one whose export names nothing fails at it.
        const clean = join(work, 'clean');
        mkdirSync(clean);
        writeFileSync(join(clean, 'a.js'), "import { b } from './b.js';\nexport const a = b + 1;\n");
        writeFileSync(join(clean, 'b.js'), 'export const b = Math.max(1, 2);\n');
        assert.equal(run('--helpers', helpers, '--globals', ecmascriptFile, clean).status, 0);
        writeFileSync(join(clean, 'c.js'), 'const c = 1;\nexport { c, missing };\n');
        const broken = run('--helpers', helpers, '--globals', ecmascriptFile, clean);
        assert.equal(broken.status, 1);
        assert.match(broken.out, /c\.js:2:\d+: /);
        const empty = join(work, 'empty');
        mkdirSync(empty);
        assert.equal(run('--helpers', helpers, '--globals', ecmascriptFile, empty).status, 1);
        assert.equal(run('--globals', ecmascriptFile, clean).status, 2);
    } finally {
        rmSync(work, { recursive: true, force: true });
    }
});
