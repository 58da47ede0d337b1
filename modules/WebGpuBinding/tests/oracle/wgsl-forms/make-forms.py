#!/usr/bin/env python3
"""Writes forms.json: WGSL modules that each make a known number of calls once inlined, written in
many forms (names in other scripts, calls in every kind of expression and statement, declarator
forms, aliases, structures, overrides, shadowing locals, comments and line breaks in odd places,
template lists beside comparisons). Every form builds the same doubling chain: functions of level
1..depth each call the level below exactly twice, level 0 calls nothing, and an entry point calls
the top once, so the module makes 2^(depth+1) - 1 calls (plus its one-call wrappers). Each form is
written at depth 3 (answered by Dawn for Node and Chromium, record-*.mjs) and at depth 19 (for the
doubling forms over the runtime's bound). A form Dawn refuses must be refused by the front end too. Run by hand: `python3 make-forms.py`; the file is kept in the repository."""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Each form: the body of level k given the name of level k-1 (`p`), with exactly two call sites of
# `p`, and any module-scope text it needs once.
FORMS = {
    'nestedArguments': lambda p: f'return {p}({p}(x));',
    'binaryOperands': lambda p: f'return {p}(x) + {p}(x);',
    'letAndVar': lambda p: f'let a = {p}(x);\n  var b = {p}(a);\n  return b;',
    'typedDeclarators': lambda p: f'let a : u32 = {p}(x);\n  var<function> b : u32 = {p}(a);\n  return b;',
    'ifConditionAndBody': lambda p: f'if ({p}(x) > 3u) {{ return {p}(x); }}\n  return x;',
    'elseIfChain': lambda p: (f'if x == 0u {{ return 0u; }} else if {p}(x) == 1u {{ return 1u; }} '
                              f'else {{ return {p}(x); }}'),
    'switchSelectorAndCase': lambda p: (f'switch {p}(x) {{ case 1u, 2u: {{ return 0u; }} '
                                        f'default {{ return {p}(x); }} }}'),
    'loopContinuingBreakIf': lambda p: (f'var i = x;\n  loop {{\n    if i > 100u {{ break; }}\n    i = {p}(i);\n'
                                        f'    continuing {{\n      i += 1u;\n      break if {p}(i) > 9u;\n    }}\n  }}\n'
                                        f'  return i;'),
    'forInitAndCondition': lambda p: (f'var r = 0u;\n  for (var i = {p}(x); i < {p}(x); i++) {{ r += i; }}\n'
                                      f'  return r;'),
    'forUpdateAndBody': lambda p: (f'var r = x;\n  for (var i = 0u; i < 2u; i = {p}(i)) {{ r = {p}(r); }}\n'
                                   f'  return r;'),
    'whileConditionAndBody': lambda p: f'var r = x;\n  while ({p}(r) < 10u) {{ r = {p}(r) + 1u; }}\n  return r;',
    'compoundAssignments': lambda p: f'var r = x;\n  r += {p}(x);\n  r *= {p}(r);\n  return r;',
    'phonyAndCallStatement': lambda p: f'_ = {p}(x);\n  {p}(x);\n  return x;',
    'indexAndArrayConstructor': lambda p: f'var a = array<u32, 2>({p}(x), 0u);\n  return a[{p}(x) % 2u];',
    'vectorConstructorAndSwizzle': lambda p: f'return vec2u({p}(x), {p}(x)).yx.x;',
    'structConstructor': lambda p: f'return S({p}(x)).a + S({p}(x)).a;',
    'aliasConstructor': lambda p: f'return U({p}(x)) + U({p}(x));',
    'bitwiseAndUnary': lambda p: f'return ~{p}(x) ^ ~{p}(x);',
    'logicalAnd': lambda p: f'if ({p}(x) > 1u && {p}(x) > 2u) {{ return 1u; }}\n  return 0u;',
    'templatesBesideComparisons': lambda p: (f'return select({p}(x), 1u, x < 4u && x > 1u) + '
                                             f'vec2<u32>({p}(x), x >> 1u).x;'),
    # `x<2u, x>` is a template list by the discovery rules, so this form is not valid WGSL.
    'comparisonsReadAsATemplateList': lambda p: (f'let c = array<bool, 2>(x<2u, x>3u);\n'
                                                 f'  return select({p}(x), {p}(x), c[0]);'),
    'comparisonsInParentheses': lambda p: (f'let c = array<bool, 2>((x<2u), (x>3u));\n'
                                           f'  return select({p}(x), {p}(x), (x < 2u) || (x > 3u) || c[0]);'),
    'commentsInOddPlaces': lambda p: (f'return {p} /* ( */ ({p}(/* {p}( /* nested {p}( */ */x)); '
                                      f'// {p}(x)'),
    'crlfAndCrLines': lambda p: f'let a =\r\n    {p}(x);\r  return {p}\r\n(a);',
    'unicodeLineBreaksAndMarks': lambda p: f'let a =\u2028{p}(x);\u2029return\u200e{p}\u0085(a);',
    'localShadowsAFunctionInItsInitialiser': lambda p: f'let {p} = {p}(x);\n  return {p} + {p}_again(x);',
    'shadowInAnInnerBlock': lambda p: (f'var r = x;\n  {{ let {p} = 1u; r += {p}; }}\n  r += {p}(x);\n'
                                       f'  {{ var {p} = r; r = {p} * 2u; }}\n  return r + {p}(r);'),
    'parameterShadowsOnlyItsOwnFunction': lambda p: f'return {p}(x) + {p}(x) + other_{p}(x);',
    'overrideInArguments': lambda p: f'return {p}(x + k) + {p}(k);',
    'pointerArgument': lambda p: f'var r = {p}(x);\n  bump(&r);\n  return {p}(r);',
    'constantsAndParentheses': lambda p: f'const two = c * 2u;\n  return ((({p}(x + two)))) * ({p}((c)));',
    'severalEntryPoints': lambda p: f'return {p}(x) - {p}(x);',
}

# Forms that need functions beside the chain, by level name: each makes no call of its own.
def extras(form, name):
    if form == 'localShadowsAFunctionInItsInitialiser':
        # `name_again` calls `name` once: the shadowing local must not hide it there.
        return ''
    if form == 'parameterShadowsOnlyItsOwnFunction':
        return f'fn other_{name}({name} : u32) -> u32 {{ return {name} + 1u; }}\n'
    return ''


def module(form, depth, prefix, wrappers=0, reverse=False):
    name = lambda k: f'{prefix}{k}'
    functions = ['fn ' + name(0) + '(x : u32) -> u32 { return x + 1u; }\n']
    calls = (2 << depth) - 1
    head = ('struct S { a : u32 }\nalias U = u32;\noverride k : u32 = 3u;\nconst c = 2u;\n'
            'fn bump(p : ptr<function, u32>) { *p += 1u; }\n')
    for level in range(1, depth + 1):
        body = FORMS[form](name(level - 1))
        text = extras(form, name(level - 1))
        if form == 'localShadowsAFunctionInItsInitialiser':
            # The second call is through a one-call helper, which adds its own call each time.
            text += (f'fn {name(level - 1)}_again(x : u32) -> u32 {{ return x; }}\n')
        functions.append(text + f'fn {name(level)}(x : u32) -> u32 {{\n  {body}\n}}\n')
    top = name(depth)
    for w in range(wrappers):
        functions.append(f'fn w{prefix}{w}(x : u32) -> u32 {{ return {top}(x); }}\n')
        top = f'w{prefix}{w}'
    if reverse:
        functions.reverse()
    if form == 'localShadowsAFunctionInItsInitialiser':
        # Each level: one call of level-1 and one of its helper (no calls): 2 call sites, but the
        # helper's call makes nothing more, so level k makes 1 + c(k-1) + 1.
        calls = 2 * depth + 1
    if form == 'parameterShadowsOnlyItsOwnFunction':
        # Each level calls the level below twice and other_ once (which calls nothing).
        calls = 1
        per = 0
        for _ in range(depth):
            per = 2 * (per + 1) + 1
        calls = per + 1
    if form == 'pointerArgument':
        # bump is called once at every level.
        per = 0
        for _ in range(depth):
            per = 2 * (per + 1) + 1
        calls = per + 1
    calls += wrappers
    entry = ('@group(0) @binding(0) var<storage, read_write> out : array<u32>;\n'
             f'@compute @workgroup_size(1) fn main() {{ out[0] = {top}(out[1]); }}\n')
    if form == 'severalEntryPoints':
        # Entry points that make fewer calls: the count is the largest entry point's.
        entry += (f'@vertex fn vs() -> @builtin(position) vec4f {{ return vec4f(f32({name(1)}(1u))); }}\n'
                  f'@fragment fn fs() -> @location(0) vec4f {{ return vec4f(f32({name(0)}(2u) + {name(0)}(3u))); }}\n')
    return head + ''.join(functions) + entry, calls


PREFIXES = {
    'ascii': 'f',
    'latinPrecomposed': 'f\u00e9',
    'latinCombining': 'fe\u0301',
    'cyrillic': '\u0444',
    'greek': '\u03c6_',
    'cjk': '\u51fd\u6570',
    'devanagari': '\u092b\u093c',
    'underscore': '_f',
    'keywordLike': 'fn_',
    'builtinLike': 'max',
}


def main():
    forms = {}
    for form in FORMS:
        for script in ('ascii', 'cyrillic'):
            for depth in (3, 19):
                source, calls = module(form, depth, PREFIXES[script])
                forms[f'{form}.{script}.{depth}'] = {'source': source, 'calls': calls}
    for script, prefix in PREFIXES.items():
        for form in ('nestedArguments', 'loopContinuingBreakIf', 'templatesBesideComparisons'):
            for depth in (3, 19):
                source, calls = module(form, depth, prefix)
                forms[f'{form}.{script}.{depth}'] = {'source': source, 'calls': calls}
    for depth in (3, 19):
        source, calls = module('binaryOperands', depth, '\u0444', wrappers=40)
        forms[f'behindWrappers.cyrillic.{depth}'] = {'source': source, 'calls': calls}
        source, calls = module('switchSelectorAndCase', depth, 'f\u00e9', reverse=True)
        forms[f'declaredAfterUse.latinPrecomposed.{depth}'] = {'source': source, 'calls': calls}
    with open(os.path.join(HERE, 'forms.json.tmp'), 'w', encoding='utf-8') as out:
        json.dump(forms, out, indent=1, ensure_ascii=False)
        out.write('\n')
    os.replace(os.path.join(HERE, 'forms.json.tmp'), os.path.join(HERE, 'forms.json'))
    print(len(forms), 'forms')


if __name__ == '__main__':
    main()
