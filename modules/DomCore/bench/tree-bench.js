// One benchmark body shared by the runtime benchmark and headless Chromium: `runTreeBench(kind)`
// does one round of the named work on a fresh container of 10,000 elements.
globalThis.runTreeBench = function (kind) {
  const container = document.createElement('div');
  const count = 10000;
  for (let i = 0; i < count; i++) {
    const e = document.createElement(i % 3 === 0 ? 'span' : 'div');
    e.setAttribute('id', 'n' + i);
    e.setAttribute('class', 'item c' + (i % 7));
    e.appendChild(document.createTextNode('t' + i));
    container.appendChild(e);
  }
  if (kind === 'build') return count;
  let visited = 0;
  if (kind === 'walk') {
    for (let round = 0; round < 10; round++) {
      for (let node = container.firstChild; node !== null; node = node.nextSibling) {
        visited++;
        for (let child = node.firstChild; child !== null; child = child.nextSibling) visited++;
      }
    }
    return visited;
  }
  if (kind === 'textContent') {
    let length = 0;
    for (let round = 0; round < 10; round++) length += container.textContent.length;
    return length;
  }
  throw new Error('unknown kind ' + kind);
};
