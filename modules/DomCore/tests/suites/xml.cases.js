//# case documents-and-serialization
const parse = (source, type = 'application/xml') => {
  const d = new DOMParser().parseFromString(source, type);
  return [Object.prototype.toString.call(d), d.contentType, new XMLSerializer().serializeToString(d)];
};
return [parse('<r/>'), parse('<?xml version="1.0" encoding="UTF-8"?><r xmlns="urn:x" xmlns:p="urn:p"><p:c p:y="1" z="2">t&amp;&#65;&#x42;</p:c><!--c--><?pi d?><![CDATA[<x>]]></r>'),
  parse('<!DOCTYPE r [<!ENTITY e "hi &f;"><!ENTITY f "there">]><r a="&e;">&e;</r>'), parse('<r>\r\n<a b="x\ty\nz"/>\r</r>'),
  parse('<svg xmlns="http://www.w3.org/2000/svg"><rect width="1"/></svg>', 'image/svg+xml'),
  parse('<html xmlns="http://www.w3.org/1999/xhtml"><body>a&nbsp;b<br/></body></html>', 'application/xhtml+xml'),
  parse('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"><x/>', 'text/xml')];
//# case parsed-tree-shape
const d = new DOMParser().parseFromString('<p:r xmlns:p="urn:p" xmlns="urn:d" a="1" p:b="2"><c/>text<![CDATA[cd]]></p:r>', 'application/xml');
const r = d.documentElement;
return [r.namespaceURI, r.prefix, r.localName, r.tagName, r.attributes.length, Array.from(r.attributes, (a) => [a.name, a.namespaceURI, a.value]),
  r.firstChild.namespaceURI, r.childNodes.length, Array.from(r.childNodes, (n) => n.nodeType), d.documentElement.getAttributeNS('urn:p', 'b')];
//# case well-formedness-errors
const errorOf = (source) => {
  const d = new DOMParser().parseFromString(source, 'application/xml');
  const block = d.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'parsererror')[0];
  if (!block) return null;
  const div = block.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'div')[0];
  return [block.parentNode.localName, d.documentElement.localName, block.parentNode.firstChild === block];
};
return ['<a><b></a>', '', '<a/><b/>', 'text', '<a>', '<r>&nbsp;</r>', '<r>&undefined;</r>', '<r a="1" a="2"/>', '<r><!-- a -- b --></r>',
  '<r>]]></r>', '<r b=1/>', '<?xml version="2.0"?><r/>', '<r xmlns:p="urn:p" p:a="1" p:a="2"/>', '<r><x:y/></r>',
  '<!DOCTYPE r [<!ENTITY a "&b;"><!ENTITY b "&a;">]><r>&a;</r>', '<r>&#0;</r>', '<r>&#xD800;</r>', '<a></b>', '<r><![CDATA[x</r>',
  '<?xml version="1.0"?><?xml version="1.0"?><r/>'].map((s) => [s, errorOf(s)]);
//# case xml-fragments
const d = document.implementation.createDocument('urn:d', 'root', null);
const root = d.documentElement;
root.innerHTML = '<a x="1"><b/></a>text';
const shape = [root.innerHTML, root.firstChild.namespaceURI, root.childNodes.length];
const out = [];
for (const markup of ['<a>', '<p:a/>', '<a p:x="1"/>', '</a>', '<a></a><b></b>']) {
  try { root.innerHTML = markup; out.push([markup, root.innerHTML]); } catch (e) { out.push([markup, e.name]); }
}
root.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns:q', 'urn:q');
root.innerHTML = '<q:z/>';
return [shape, out, root.firstChild.namespaceURI, root.outerHTML];
//# case serializer-namespace-fixups
const s = new XMLSerializer();
const html = [s.serializeToString(document.createElement('br')), s.serializeToString(document.createElement('div')), s.serializeToString(document.createTextNode('a<b&c>'))];
const d = document.implementation.createDocument(null, null, null);
const a = d.createElementNS('urn:a', 'p:a');
const child = d.createElementNS('urn:a', 'q:child');
a.appendChild(child);
const b = d.createElementNS('urn:b', 'b');
a.appendChild(b);
b.setAttributeNS('urn:x', 'x:one', '1');
b.setAttributeNS('urn:y', 'two', '2');
b.setAttributeNS('urn:z', 'three', '3');
const plain = d.createElementNS(null, 'plain');
b.appendChild(plain);
const attribute = d.createAttribute('v');
attribute.value = 'a"b\tc';
const withDefault = d.createElementNS('urn:d', 'dd');
withDefault.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns', 'urn:other');
return [html, s.serializeToString(a), s.serializeToString(attribute), s.serializeToString(withDefault),
  s.serializeToString(d.createComment('x--y')), s.serializeToString(d.createProcessingInstruction('t', 'd')),
  s.serializeToString(document.implementation.createDocumentType('html', 'pub', 'sys')), Object.prototype.toString.call(s)];
//# case parser-and-serializer-errors
const out = [];
try { new DOMParser().parseFromString('<a/>', 'text/plain'); } catch (e) { out.push(e.name); }
try { new XMLSerializer().serializeToString(); } catch (e) { out.push(e.name); }
try { new XMLSerializer().serializeToString({}); } catch (e) { out.push(e.name); }
try { XMLSerializer.prototype.serializeToString.call({}, document); } catch (e) { out.push(e.name); }
return out;
//# case error-messages
const messageOf = (source) => {
  const d = new DOMParser().parseFromString(source, 'application/xml');
  const div = d.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'div')[0];
  return div ? div.textContent : null;
};
return ['<a><b></a>', '', '<a/><b/>', 'text', '<a>', '<r>&undefined;</r>', '<r a="1" a="2"/>', '<!DOCTYPE r [<!ENTITY a "&b;"><!ENTITY b "&a;">]><r>&a;</r>'].map((s) => [s, messageOf(s)]);
