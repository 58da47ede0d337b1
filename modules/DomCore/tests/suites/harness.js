// Shared by the suites: runs one case body (a function returning a JSON value) and gives its
// outcome as JSON text, the value or the name of what it threw; resets the body between cases.
globalThis.__runSuiteCase = function (body) {
  let outcome;
  try {
    const value = body();
    outcome = { value: value === undefined ? null : value };
  } catch (error) {
    outcome = { threw: error && error.name ? String(error.name) : String(error) };
  }
  document.body.replaceChildren();
  for (const name of document.body.getAttributeNames()) document.body.removeAttribute(name);
  return JSON.stringify(outcome);
};
// A short description of a node for results: tag, then #id when it has one.
globalThis.__describe = function (node) {
  if (node === null || node === undefined) return null;
  if (node.nodeType !== 1) return node.nodeName;
  return node.localName + (node.id ? '#' + node.id : '');
};
// Each selector against `root`: the matches of querySelectorAll, or the name of the exception.
globalThis.__queryAll = function (root, selectors) {
  const out = [];
  for (const selector of selectors) {
    try {
      out.push([selector, Array.from(root.querySelectorAll(selector), __describe)]);
    } catch (error) {
      out.push([selector, error.name]);
    }
  }
  return out;
};
