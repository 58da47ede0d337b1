// The own members of a prototype as the surface comparison reads them: method lengths, constant
// values and accessors. Shared by the Chromium recording page and the binding tests.
function members(proto) {
  const out = {};
  for (const key of Object.getOwnPropertyNames(proto)) {
    if (key === 'constructor') continue;
    const d = Object.getOwnPropertyDescriptor(proto, key);
    if (typeof d.value === 'function') out[key] = {method: d.value.length};
    else if ('value' in d) out[key] = {constant: d.value, writable: d.writable, enumerable: d.enumerable};
    else out[key] = {accessor: true, setter: d.set !== undefined, enumerable: d.enumerable};
  }
  return out;
}
