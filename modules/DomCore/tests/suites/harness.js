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
// The tree is changed and changed back before each selector, so the first query meets a changed
// tree; the query is repeated on the unchanged tree, and querySelector must give the first match:
// any disagreement is reported as "unstable" (a browser always agrees with itself).
globalThis.__queryAll = function (root, selectors) {
  const out = [];
  for (const selector of selectors) {
    try {
      const mark = document.createComment('');
      root.appendChild(mark);
      mark.remove();
      const first = Array.from(root.querySelectorAll(selector));
      const again = Array.from(root.querySelectorAll(selector));
      const third = Array.from(root.querySelectorAll(selector));
      const one = root.querySelector(selector);
      const same = (a, b) => a.length === b.length && a.every((node, i) => node === b[i]);
      out.push([selector, same(first, again) && same(first, third) && one === (first[0] ?? null)
        ? first.map(__describe) : 'unstable']);
    } catch (error) {
      out.push([selector, error.name]);
    }
  }
  return out;
};
