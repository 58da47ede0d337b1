// Runs one case body (a function returning a JSON value) and gives its outcome as JSON text: the
// value, or the name of what it threw.
globalThis.__runStyleCase = function (body) {
  let outcome;
  try {
    const value = body();
    outcome = { value: value === undefined ? null : value };
  } catch (error) {
    outcome = { threw: error && error.name ? String(error.name) : String(error) };
  }
  return JSON.stringify(outcome);
};
// The resolved values of `properties` for the elements with `ids`; where a layout exists (the
// browser) also the layout boxes they come from, which a run without layout is fed instead.
globalThis.__resolved = function (ids, properties) {
  const values = {};
  const boxes = {};
  for (const id of ids) {
    const element = document.getElementById(id);
    const cs = getComputedStyle(element);
    values[id] = {};
    for (const name of properties) values[id][name] = cs.getPropertyValue(name);
    if (typeof element.getBoundingClientRect === 'function') {
      const r = element.getBoundingClientRect();
      const px = (name) => parseFloat(cs.getPropertyValue(name)) || 0;
      const box = { x: r.x, y: r.y, width: r.width, height: r.height,
        borderTopWidth: px('border-top-width'), borderRightWidth: px('border-right-width'),
        borderBottomWidth: px('border-bottom-width'), borderLeftWidth: px('border-left-width'),
        marginTop: px('margin-top'), marginRight: px('margin-right'), marginBottom: px('margin-bottom'), marginLeft: px('margin-left') };
      box.contentX = r.x + box.borderLeftWidth + px('padding-left');
      box.contentY = r.y + box.borderTopWidth + px('padding-top');
      box.contentWidth = r.width - box.borderLeftWidth - box.borderRightWidth - px('padding-left') - px('padding-right');
      box.contentHeight = r.height - box.borderTopWidth - box.borderBottomWidth - px('padding-top') - px('padding-bottom');
      if (cs.position !== 'static') {
        box.insetTop = px('top'); box.insetRight = px('right'); box.insetBottom = px('bottom'); box.insetLeft = px('left');
      }
      if (cs.display === 'none') boxes[id] = null;
      else boxes[id] = box;
    }
  }
  return { values, boxes };
};
