// Runs the tree-construction cases of tree-cases.dat and dumps each result in the html5lib
// tree format, with the markup serialization and, for documents, the compatibility mode.
// The same file runs in Chromium (record.mjs) and in the runtime.
globalThis.__markupCases = function (text) {
  const cases = [];
  let current = null;
  let section = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('#name ')) {
      current = { name: line.slice(6), data: [], context: null };
      cases.push(current);
      section = null;
    } else if (current !== null && line === '#data') {
      section = 'data';
    } else if (current !== null && line.startsWith('#document-fragment ')) {
      current.context = line.slice(19);
      section = null;
    } else if (section === 'data') {
      current.data.push(line);
    }
  }
  for (const c of cases) {
    // The data runs to the blank line that ends the case.
    while (c.data.length > 0 && c.data[c.data.length - 1] === '') c.data.pop();
    c.data = c.data.join('\n').replace(/\\u([0-9A-Fa-f]{4})/g, (m, h) => String.fromCharCode(parseInt(h, 16)));
  }
  return cases;
};
globalThis.__dumpMarkupTree = function (root) {
  const lines = [];
  const namespaces = { 'http://www.w3.org/2000/svg': 'svg ', 'http://www.w3.org/1998/Math/MathML': 'math ' };
  const visit = (node, depth) => {
    const pad = '| ' + '  '.repeat(depth);
    switch (node.nodeType) {
      case 1: {
        lines.push(pad + '<' + (namespaces[node.namespaceURI] || '') + node.localName + '>');
        const attributes = Array.from(node.attributes, (a) => {
          const prefix = a.prefix ? a.prefix + ' ' : '';
          return pad + '  ' + prefix + a.localName + '="' + a.value + '"';
        }).sort();
        lines.push(...attributes);
        const holder = node.localName === 'template' && node.content ? node.content : node;
        if (holder !== node) lines.push(pad + '  content');
        for (const child of holder.childNodes) visit(child, depth + (holder !== node ? 2 : 1));
        return;
      }
      case 3: lines.push(pad + '"' + node.data + '"'); return;
      case 7: lines.push(pad + '<?' + node.target + ' ' + node.data + '>'); return;
      case 8: lines.push(pad + '<!-- ' + node.data + ' -->'); return;
      case 10: lines.push(pad + '<!DOCTYPE ' + node.name +
        (node.publicId || node.systemId ? ' "' + node.publicId + '" "' + node.systemId + '"' : '') + '>'); return;
      default: for (const child of node.childNodes) visit(child, depth);
    }
  };
  visit(root, 0);
  return lines;
};
// Deep trees are summed up: the depth of the deepest element and the children at that depth.
globalThis.__summarizeMarkupTree = function (root) {
  let depth = 0;
  let node = root;
  while (node.firstElementChild) { node = node.firstElementChild; depth++; }
  return { depth, deepestChildren: node.parentNode.childNodes.length };
};
globalThis.__runMarkupCases = function (text) {
  const results = {};
  for (const c of __markupCases(text)) {
    try {
      if (c.context === null) {
        const doc = new DOMParser().parseFromString(c.data, 'text/html');
        results[c.name] = { tree: __dumpMarkupTree(doc), mode: doc.compatMode,
          html: doc.documentElement ? doc.documentElement.outerHTML : null };
      } else {
        const [ns, name] = c.context.includes(' ') ? c.context.split(' ') : [null, c.context];
        const uri = ns === 'svg' ? 'http://www.w3.org/2000/svg' : ns === 'math' ? 'http://www.w3.org/1998/Math/MathML' : null;
        const element = uri ? document.createElementNS(uri, name) : document.createElement(name);
        element.innerHTML = c.data;
        results[c.name] = c.name.startsWith('deep-') ? __summarizeMarkupTree(element)
          : { tree: __dumpMarkupTree(element), html: element.innerHTML };
      }
    } catch (error) {
      results[c.name] = { threw: error && error.name ? String(error.name) : String(error) };
    }
  }
  return JSON.stringify(results);
};
// XML cases (xml-cases.js): the tree with namespaces and prefixes, the error block's text and the
// serialization, or what a fragment parse threw.
globalThis.__dumpXmlTree = function (root) {
  const lines = [];
  const nameOf = (node) => (node.namespaceURI ? '{' + node.namespaceURI + '}' : '') + (node.prefix ? node.prefix + ':' : '') + node.localName;
  const visit = (node, depth) => {
    const pad = '  '.repeat(depth);
    switch (node.nodeType) {
      case 1:
        lines.push(pad + '<' + nameOf(node) + '>');
        for (const a of node.attributes) lines.push(pad + '  @' + nameOf(a) + '=' + JSON.stringify(a.value));
        for (const child of node.childNodes) visit(child, depth + 1);
        return;
      case 3: lines.push(pad + JSON.stringify(node.data)); return;
      case 4: lines.push(pad + '<![CDATA[' + JSON.stringify(node.data) + ']]>'); return;
      case 7: lines.push(pad + '<?' + node.target + ' ' + JSON.stringify(node.data) + '>'); return;
      case 8: lines.push(pad + '<!--' + JSON.stringify(node.data) + '-->'); return;
      case 10: lines.push(pad + '<!DOCTYPE ' + node.name + ' ' + JSON.stringify(node.publicId) + ' ' + JSON.stringify(node.systemId) + '>'); return;
      default: for (const child of node.childNodes) visit(child, depth);
    }
  };
  visit(root, 0);
  return lines;
};
globalThis.__runXmlCases = function (cases) {
  const results = {};
  const errorText = (doc) => {
    const block = doc.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'parsererror')[0];
    if (!block) return null;
    const div = block.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'div')[0];
    return div ? div.textContent : block.textContent;
  };
  const summarize = (doc) => {
    let depth = 0;
    let node = doc.documentElement;
    while (node && node.firstElementChild && node.firstElementChild.localName === node.localName) { node = node.firstElementChild; depth++; }
    return depth;
  };
  for (const c of cases) {
    try {
      if (c.context === undefined) {
        globalThis.__xmlRan = 0;
        const doc = new DOMParser().parseFromString(c.source, c.mime);
        const long = c.name.startsWith('deep-') || c.name.startsWith('excessive-');
        results[c.name] = long ? { depth: summarize(doc), errors: errorText(doc) } : {
          tree: __dumpXmlTree(doc), errors: errorText(doc), xml: new XMLSerializer().serializeToString(doc),
          ran: globalThis.__xmlRan };
      } else {
        const host = new DOMParser().parseFromString('<root xmlns="urn:r"><item/><scoped xmlns:p="urn:p"/>' +
          '<h:script xmlns:h="http://www.w3.org/1999/xhtml"/></root>', 'application/xml');
        const element = host.getElementsByTagNameNS('*', c.context)[0];
        element.innerHTML = c.source;
        let depth = 0;
        for (let node = element; node.firstElementChild; node = node.firstElementChild) depth++;
        results[c.name] = c.name.startsWith('deep-') ? { depth } : { tree: __dumpXmlTree(element), xml: element.innerHTML };
      }
    } catch (error) {
      results[c.name] = { threw: String(error && error.name), message: String(error && error.message) };
    }
  }
  return JSON.stringify(results);
};
