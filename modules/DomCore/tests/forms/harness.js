// Builds element trees without the markup parser: h('tbody#id', child, 'text', ...). The same file
// runs in Chromium (record.mjs) and in the runtime.
globalThis.h = function (selector, ...children) {
  const [tag, id] = selector.split('#');
  const element = document.createElement(tag);
  if (id !== undefined) element.id = id;
  for (const child of children) element.append(child);
  return element;
};
