// Fails for every identifier a module references that it neither declares nor imports and that is
// not a realm global named in a list given to it, so that script split into modules cannot lean on
// a name another file happens to leave in scope.
//
//   node check-module-bindings.mjs --helpers NODE_MODULES --globals LIST [--globals LIST] PATH...
//
// PATH is a module or a folder of them (*.js, searched recursively). LIST holds one global name per
// line; '#' starts a comment. Each unbound reference is printed as file:line:column.
import { createRequire } from 'node:module';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

class Scope {
    constructor(parent, holdsVar) {
        this.parent = parent;
        this.holdsVar = holdsVar; // function bodies, static blocks and the module take `var`s
        this.names = new Set();
    }
    varScope() {
        let scope = this;
        while (!scope.holdsVar) scope = scope.parent;
        return scope;
    }
    has(name) {
        for (let scope = this; scope !== null; scope = scope.parent) {
            if (scope.names.has(name)) return true;
        }
        return false;
    }
}

// The walker state: the scope references resolve in, and while a binding pattern is walked, the
// scope its identifiers declare into (null when they are references, as in `[a, b] = pair`).
const at = (scope, binding = null) => ({ scope, binding });

function makeVisitors(reference) {
    const visitFunction = (node, st, c) => {
        let outer = st.scope;
        if (node.type === 'FunctionDeclaration') {
            if (node.id) outer.names.add(node.id.name);
        } else if (node.id) {
            outer = new Scope(outer, false);
            outer.names.add(node.id.name);
        }
        const params = new Scope(outer, false);
        if (node.type !== 'ArrowFunctionExpression') params.names.add('arguments');
        for (const param of node.params) c(param, at(params, params), 'Pattern');
        if (node.expression) {
            c(node.body, at(params), 'Expression');
            return;
        }
        // Body `var`s live apart from the parameters: a default value cannot see them.
        const body = new Scope(params, true);
        for (const statement of node.body.body) c(statement, at(body), 'Statement');
    };
    const visitClass = (node, st, c) => {
        if (node.type === 'ClassDeclaration' && node.id) st.scope.names.add(node.id.name);
        const inner = new Scope(st.scope, false);
        if (node.id) inner.names.add(node.id.name);
        if (node.superClass) c(node.superClass, at(inner), 'Expression');
        c(node.body, at(inner));
    };
    const block = (holdsVar) => (node, st, c) => {
        const scope = new Scope(st.scope, holdsVar);
        for (const statement of node.body) c(statement, at(scope), 'Statement');
    };
    const loop = (node, st, c) => {
        const scope = new Scope(st.scope, false);
        const base = walk.base[node.type];
        base(node, at(scope), c);
    };
    return {
        Identifier(node, st) {
            if (st.binding) st.binding.names.add(node.name);
            else reference(node, st.scope);
        },
        VariablePattern(node, st) {
            if (st.binding) st.binding.names.add(node.name);
            else reference(node, st.scope);
        },
        VariableDeclaration(node, st, c) {
            const target = node.kind === 'var' ? st.scope.varScope() : st.scope;
            for (const declarator of node.declarations) {
                c(declarator.id, at(st.scope, target), 'Pattern');
                if (declarator.init) c(declarator.init, at(st.scope), 'Expression');
            }
        },
        AssignmentPattern(node, st, c) {
            c(node.left, st, 'Pattern');
            c(node.right, at(st.scope), 'Expression');
        },
        ObjectPattern(node, st, c) {
            for (const property of node.properties) {
                if (property.type === 'RestElement') {
                    c(property.argument, st, 'Pattern');
                    continue;
                }
                if (property.computed) c(property.key, at(st.scope), 'Expression');
                c(property.value, st, 'Pattern');
            }
        },
        MemberPattern(node, st, c) { c(node, at(st.scope), 'Expression'); },
        Function: visitFunction,
        Class: visitClass,
        Program: block(true),
        BlockStatement: block(false),
        StaticBlock: block(true),
        ForStatement: loop,
        ForInStatement: loop,
        ForOfStatement: loop,
        SwitchStatement(node, st, c) {
            c(node.discriminant, st, 'Expression');
            const scope = new Scope(st.scope, false);
            for (const switchCase of node.cases) c(switchCase, at(scope));
        },
        CatchClause(node, st, c) {
            const scope = new Scope(st.scope, false);
            if (node.param) c(node.param, at(scope, scope), 'Pattern');
            c(node.body, at(scope), 'Statement');
        },
        ImportDeclaration(node, st) {
            for (const specifier of node.specifiers) st.scope.names.add(specifier.local.name);
        },
        ExportNamedDeclaration(node, st, c) {
            if (node.declaration) c(node.declaration, st, 'Statement');
            // `export { a as b }` names a local; `export { a } from './m.js'` names none.
            if (node.source) return;
            for (const specifier of node.specifiers) {
                if (specifier.local.type === 'Identifier') reference(specifier.local, st.scope);
            }
        },
        ExportAllDeclaration() {},
    };
}

let acorn = null;
let walk = null;

export function loadHelpers(nodeModules) {
    const require = createRequire(join(resolve(nodeModules), 'package.json'));
    acorn = require('acorn');
    walk = require('acorn-walk');
}

// Returns the unbound references of one module's text as { line, column, name }, in source order.
export function unboundReferences(text, globals) {
    const program = acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'module', locations: true });
    const references = [];
    const reference = (node, scope) => references.push({ node, scope });
    const root = new Scope(null, true);
    walk.recursive(program, at(root), makeVisitors(reference));
    const unbound = [];
    for (const { node, scope } of references) {
        if (scope.has(node.name) || globals.has(node.name)) continue;
        unbound.push({ line: node.loc.start.line, column: node.loc.start.column + 1, name: node.name });
    }
    unbound.sort((a, b) => a.line - b.line || a.column - b.column);
    return unbound;
}

export function readGlobals(file) {
    const names = new Set();
    for (const raw of readFileSync(file, 'utf8').split('\n')) {
        const line = raw.replace(/#.*/, '').trim();
        if (line) names.add(line);
    }
    return names;
}

function modulesUnder(path) {
    if (!statSync(path).isDirectory()) return [path];
    const found = [];
    for (const entry of readdirSync(path).sort()) {
        const child = join(path, entry);
        if (statSync(child).isDirectory()) found.push(...modulesUnder(child));
        else if (entry.endsWith('.js') || entry.endsWith('.mjs')) found.push(child);
    }
    return found;
}

function main(argv) {
    const globals = new Set();
    const paths = [];
    let helpers = null;
    for (let i = 0; i < argv.length; ++i) {
        if (argv[i] === '--helpers') helpers = argv[++i];
        else if (argv[i] === '--globals') for (const name of readGlobals(argv[++i])) globals.add(name);
        else paths.push(argv[i]);
    }
    if (!helpers || paths.length === 0) {
        console.error('usage: check-module-bindings.mjs --helpers NODE_MODULES --globals LIST PATH...');
        return 2;
    }
    loadHelpers(helpers);
    let failures = 0;
    let checked = 0;
    for (const file of paths.flatMap(modulesUnder)) {
        ++checked;
        let unbound;
        try {
            unbound = unboundReferences(readFileSync(file, 'utf8'), globals);
        } catch (error) {
            const where = error.loc ? `${error.loc.line}:${error.loc.column + 1}` : '1:1';
            console.error(`${file}:${where}: cannot be parsed as a module (${error.message})`);
            ++failures;
            continue;
        }
        for (const { line, column, name } of unbound) {
            console.error(`${file}:${line}:${column}: '${name}' is neither declared nor imported, nor a listed realm global`);
            ++failures;
        }
    }
    if (checked === 0) {
        console.error('no module found under the given paths');
        return 1;
    }
    if (failures) return 1;
    console.log(`${checked} modules: every referenced name is declared, imported or a listed realm global`);
    return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) process.exitCode = main(process.argv.slice(2));
