// Small modules of each token and statement form, for the front end beside Chromium 156 and Dawn
// for Node (record-*.mjs --syntax writes chromium-syntax.json and node-syntax.json). A name that
// begins `bad` is a module the grammar refuses; every other one is meant to be valid.
function webgpuWgslSyntaxCases() {
  var entry = '@group(0) @binding(0) var<storage, read_write> out : array<u32>;\n';
  var main = function (body) { return entry + '@compute @workgroup_size(1) fn main() {\n' + body + '\n}\n'; };
  var cases = {
    nestedBlockComments: '/* a /* b */ c */ ' + main('out[0] = 1u; /* x /* y /* z */ */ */'),
    badUnclosedBlockComment: main('out[0] = 1u; /* a /* b */'),
    lineCommentToLineSeparator: main('// a comment\u2028out[0] = 1u;'),
    lineCommentToCarriageReturn: main('// a comment\rout[0] = 1u;'),
    lineCommentToNextLine: main('// a comment\u0085out[0] = 1u;'),
    crlfLines: main('let a = 1u;\r\nout[0] = a;\r\n'),
    verticalTabAndFormFeed: main('let a = 1u;\u000bout[0] =\u000c a;'),
    directionMarksAreBlank: main('let\u200ea = 1u;\u200fout[0] = a;'),
    badNoBreakSpace: main('let\u00a0a = 1u; out[0] = a;'),
    latinName: main('let \u00e9t\u00e9 = 1u; out[0] = \u00e9t\u00e9;'),
    combiningMarkName: main('let e\u0301 = 1u; out[0] = e\u0301;'),
    mathItalicName: main('let \ud835\udc53 = 1u; out[0] = \ud835\udc53;'),
    cjkName: main('let \u53d8\u91cf = 1u; out[0] = \u53d8\u91cf;'),
    underscoreName: main('let _a = 1u; out[0] = _a;'),
    badTwoUnderscores: main('let __a = 1u; out[0] = __a;'),
    badUnderscoreAlone: main('let _ = 1u; out[0] = 1u;'),
    badCircledDigitName: main('let \u2460 = 1u; out[0] = 1u;'),
    badKeywordName: main('let loop = 1u; out[0] = loop;'),
    badCombiningMarkFirst: main('let \u0301e = 1u; out[0] = 1u;'),
    numberSuffixes: main('let a = 1u + 0x1Fu + u32(2i) + u32(1.5f) + u32(1e3) + u32(0x1p4f) + u32(0x1.8p1) + u32(.5) + u32(1.) + u32(1.5e+3f) + u32(0X1P-2) + 0u;\nout[0] = a;'),
    badLeadingZero: main('out[0] = 01u;'),
    badHexWithoutDigits: main('out[0] = 0xu;'),
    badTwoSuffixes: main('out[0] = 1ul;'),
    nestedTemplateEnds: main('var a : array<array<u32, 2>, 2>; out[0] = a[0][1];'),
    templateBesideComparisons: main('let x = 1u; let y = 2u; out[0] = select(0u, 1u, x < y && y > x) + vec2<u32>(x, y >> 1u).x;'),
    comparisonsInParentheses: main('let x = 1u; let c = array<bool, 2>((x < 2u), (x > 3u)); out[0] = u32(c[0]);'),
    badComparisonsReadAsTemplate: main('let x = 1u; let c = array<bool, 2>(x < 2u, x > 3u); out[0] = u32(c[0]);'),
    badGreaterEqualAfterATemplateList: main('let x = 1u; let y = 2u; out[0] = u32(x<y>=x);'),
    badChainedComparison: main('let x = 1u; out[0] = u32(x < 2u < true);'),
    shiftsAndCompoundOperators: main('var a = 8u; a >>= 1u; a <<= 2u; a |= 1u; a &= 255u; a ^= 2u; a %= 7u; out[0] = (a << 1u) >> 0u;'),
    badMixedShifts: main('var a = 8u; out[0] = a << 1u >> 0u;'),
    greaterEqualAfterName: main('let x = 2u; out[0] = u32(x>=1u) + u32(x<=3u);'),
    badMixedBitwise: main('let x = 1u; out[0] = x & 2u | 4u;'),
    badMixedLogical: main('let x = true; out[0] = u32(x && x || x);'),
    unaryChains: main('let x = 1i; out[0] = u32(- -x) + u32(~~x) + u32(!!true);'),
    decrementTokenAsTwoNegations: main('let x = 1i; out[0] = u32(--x);'),
    pointers: main('var v = array<u32, 2>(1u, 2u); let p = &v; (*p)[1] = 3u; out[0] = (*p)[1];'),
    pointerParameter: 'fn bump(p : ptr<function, u32>) { *p += 1u; }\n' + main('var a = 1u; bump(&a); out[0] = a;'),
    statementForms: main('var i = 0u;\nloop { if i > 3u { break; } i++; continuing { i += 1u; break if i > 9u; } }\n' +
      'for (;;) { break; }\nfor (var k = 0u; k < 2u; k++) { i--; continue; }\nwhile i > 100u { i = 0u; }\n' +
      'switch i { case 1u, 2u, { i = 3u; } case 4u, default: { i = 5u; } }\n_ = i;\nconst_assert 1 < 2;\n{ ; }\nout[0] = i;'),
    elseIfChain: main('var i = out[1]; if i == 0u { i = 1u; } else if (i == 1u) { i = 2u; } else { i = 3u; } out[0] = i;'),
    attributesAndTrailingCommas: 'struct S { @size(16) a : u32, @align(16) b : vec2u, }\n@must_use fn g(a : u32, b : u32,) -> u32 { return a + b; }\n' +
      entry + '@compute @workgroup_size(1, 1, 1,) fn main() { out[0] = g(1u, 2u,) + S(1u, vec2u(),).a; }\n',
    diagnosticDirectiveAndAttribute: 'diagnostic(off, derivative_uniformity);\n@diagnostic(warning, derivative_uniformity) fn g() {}\n' + main('g();'),
    aliasesStructsOverrides: 'alias V = vec4<f32>;\nstruct P { v : V, n : array<u32, 3> }\noverride k : u32 = 3u;\nconst c = 2u;\nvar<private> q : P;\n' +
      main('q.n[1] = k + c; out[0] = q.n[1] + u32(q.v.x) + u32(q.v.zw.y);'),
    typeConstructorsWithTemplates: main('let m = mat2x2<f32>(vec2<f32>(1.0, 0.0), vec2f(0.0, 1.0)); let a = array<i32, 2>(1, 2); out[0] = u32(m[1].y) + u32(a[1]) + bitcast<u32>(1.0f);'),
    localShadowsBuiltin: main('let max = 3u; out[0] = max;'),
    functionShadowsBuiltin: 'fn max(a : u32, b : u32) -> u32 { return a; }\n' + main('out[0] = max(1u, 2u);'),
    badSemicolonMissing: main('let a = 1u\nout[0] = a;'),
    badUnclosedBrace: main('if true { out[0] = 1u;'),
    badStrayCharacter: main('out[0] = 1u $ 2u;'),
    // Where an error is reported after each kind of line break, and after names of several code points.
    badAfterCarriageReturns: main('let a = 1u;\rlet b = 2u;\rout[0] = a b;'),
    badAfterCrlf: main('let a = 1u;\r\n\r\nout[0] = a b;'),
    badAfterLineFeedCarriageReturn: main('let a = 1u;\n\rout[0] = a b;'),
    badAfterNextLine: main('let a = 1u;\u0085\u0085out[0] = a b;'),
    badAfterLineAndParagraphSeparators: main('let a = 1u;\u2028\u2029out[0] = a b;'),
    badAfterVerticalTabAndFormFeed: main('let a = 1u;\u000b\u000cout[0] = a b;'),
    badAfterWideNames: main('let \u00e9\u0301\u53d8 = 1u; let \ud835\udc53 = 2u; out[0] = \u00e9\u0301\u53d8 \ud835\udc53;'),
    badAfterNestedComment: main('/* a\n/* b\n*/ c\n*/ out[0] = 1u 2u;'),
    badAttributeOnStatement: main('@diagnostic(off, derivative_uniformity) let a = 1u; out[0] = a;'),
  };
  return cases;
}
