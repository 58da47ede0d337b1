//# case values-of-expressions
document.body.innerHTML = '<div id="a"><p id="p1">one</p><p id="p2" class="x">two</p><p id="p3">3</p></div>';
const value = (expression) => {
  try {
    const r = document.evaluate(expression, document, null, XPathResult.ANY_TYPE, null);
    switch (r.resultType) {
      case 1: return ['number', Number.isNaN(r.numberValue) ? 'NaN' : Object.is(r.numberValue, -0) ? '-0' : r.numberValue];
      case 2: return ['string', r.stringValue];
      case 3: return ['boolean', r.booleanValue];
      default: { const out = []; for (let n = r.iterateNext(); n; n = r.iterateNext()) out.push(__describe(n)); return [r.resultType, out]; }
    }
  } catch (e) { return ['threw', e.name]; }
};
return ['count(//p)', '//P', '//p[2]', '//p[last()]', '//p[position() < 3]', '//p[@class="x"]/text()', 'id("p3 p1 p3")',
  '//p/following-sibling::p', '//p[3]/preceding::p', '//p[1]/ancestor::*', '(//p)[1]/@id', 'name(//p[1]/@id)', 'local-name(/*)',
  'sum(//p[3])', '2+3*4-1', '-2 - -3', '7 mod -3', '-7 mod 3', '5 div 2', 'normalize-space("  a   b ")',
  'translate("abc","abc","AB")', 'boolean(//q)', 'not(//p)', 'concat("a", 1, true())', 'starts-with("abc", "ab")', 'contains("abc", "d")',
  'substring-before("a-b-c", "-")', 'substring-after("a-b-c", "-")', 'string-length("abc")', 'string(//p)', 'floor(-1.5)', 'ceiling(1.2)',
  'round(-0.5)', 'round(2.5)', 'round(-2.5)', '//p = "two"', '//p != "two"', '//p = 3', '//p > 2', 'true() = 1', '"a" < "b"',
  '//p | //div', 'count(//p | //p)', '$x', '/', '//*[local-name()="p"][2]', '//p[. = "two"]', 'count(//p/..)'].map((e) => [e, value(e)]);
//# case number-strings-follow-xpath-1
const s = (expression) => document.evaluate(expression, document, null, XPathResult.STRING_TYPE, null).stringValue;
const n = (expression) => { const v = document.evaluate(expression, document, null, XPathResult.NUMBER_TYPE, null).numberValue; return Number.isNaN(v) ? 'NaN' : v; };
return [s('string(1 div 3)'), s('string(1234567)'), s('string(100)'), s('string(-123.5)'), s('string(0.5)'), s('string(1 div 0)'),
  s('string(-1 div 0)'), s('string(0 div 0)'), s('string(-0)'), s('string(0.000001)'), s('string(123456789012)'),
  n('number(string(1234567))'), n('number(string(1 div 3)) = 1 div 3'), n('number(string(123456789.125))'), n('number(" 12 ")'),
  n('number("1e5")'), n('number("1.5e3")'), n('number("-.5")'), n('number("")'), n('number("+1")'), n('number(true())'),
  s('string(12345678.9)'), n('number(string(12345678.9))')];
//# case large-and-small-number-strings
const s = (expression) => document.evaluate(expression, document, null, XPathResult.STRING_TYPE, null).stringValue;
return [s('string(1000000 * 1000000 * 1000000 * 1000)'), s('string(1 div 10000000)'), s('string(1 div 100000000000)')];
//# case substring-and-rounding
const s = (expression) => document.evaluate(expression, document, null, XPathResult.STRING_TYPE, null).stringValue;
return [s('substring("12345", 1.5, 2.6)'), s('substring("12345", 0, 3)'), s('substring("12345", -42, 1 div 0)'),
  s('substring("12345", 0 div 0, 3)'), s('substring("12345", 1, 0 div 0)'), s('substring("12345", -1 div 0, 1 div 0)'), s('substring("12345", 2)')];
//# case syntax-and-namespace-errors
const out = [];
for (const expression of ['//', 'a//', '//a/', 'foo()', 'substring("a")', '$p:x', 'child::', 'bogus::a', '"open', '1 +', '[1]', 'p[', 'svg:rect', '@', 'a b']) {
  try { document.evaluate(expression, document, null, 0, null); out.push([expression, 'ok']); } catch (e) { out.push([expression, e.name]); }
}
try { document.evaluate('count("a")', document, null, 0, null); } catch (e) { out.push(['count-of-string', e.name]); }
try { document.evaluate('//p', document.createDocumentFragment(), null, 0, null); } catch (e) { out.push(['fragment-context', e.name]); }
try { document.evaluate('1', document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); } catch (e) { out.push(['snapshot-of-number', e.name]); }
try { document.evaluate('//p', document, 5, 0, null); } catch (e) { out.push(['resolver', e.name]); }
try { new XPathResult(); } catch (e) { out.push(['construct-result', e.name]); }
return out;
//# case namespaces-in-html-documents
document.body.innerHTML = '<svg id="s"><rect id="r"/></svg><div id="d" DATA-X="1"></div>';
const ids = (expression, resolver) => {
  const r = document.evaluate(expression, document, resolver, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  const out = [];
  for (let i = 0; i < r.snapshotLength; i++) out.push(r.snapshotItem(i).id || r.snapshotItem(i).nodeName);
  return out;
};
const resolver = (prefix) => prefix === 'svg' ? 'http://www.w3.org/2000/svg' : prefix === 'h' ? 'http://www.w3.org/1999/xhtml' : null;
return [ids('//svg'), ids('//svg:rect', resolver), ids('//svg:*', resolver), ids('//DIV'), ids('//h:div', resolver), ids('//div[@data-x]'),
  ids('//*[@DATA-X]'), ids('//div', { lookupNamespaceURI: resolver })];
//# case result-types
document.body.innerHTML = '<p id="a"></p><p id="b"></p>';
const any = document.evaluate('//p', document, null, XPathResult.ANY_TYPE, null);
const first = any.iterateNext();
document.body.appendChild(document.createElement('i'));
const out = [any.resultType, __describe(first), any.invalidIteratorState];
try { any.iterateNext(); } catch (e) { out.push(e.name); }
const snap = document.evaluate('//p', document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
document.body.appendChild(document.createElement('p'));
out.push(snap.snapshotLength, __describe(snap.snapshotItem(1)), snap.snapshotItem(9), snap.invalidIteratorState);
const single = document.evaluate('//p', document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
out.push(__describe(single.singleNodeValue));
try { single.numberValue; } catch (e) { out.push(e.name); }
try { snap.iterateNext(); } catch (e) { out.push(e.name); }
const b = document.evaluate('//p', document, null, XPathResult.BOOLEAN_TYPE, null);
out.push(b.booleanValue, XPathResult.FIRST_ORDERED_NODE_TYPE, XPathResult.prototype.NUMBER_TYPE);
const expression = document.createExpression('count(p)');
out.push(expression.evaluate(document.body, XPathResult.NUMBER_TYPE).numberValue, new XPathEvaluator().evaluate('1+1', document, null, 1, null).numberValue);
out.push(document.createNSResolver(document.body) === document.body, Object.prototype.toString.call(expression));
return out;
