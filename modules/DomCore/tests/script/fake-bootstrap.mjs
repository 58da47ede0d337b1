// A script-side stand-in for the native bootstrap object: the DOM script runs in Node against it,
// so the tree, attributes and interfaces are tested without a realm, window or GPU. The events
// bridge is Node's own EventTarget and DOMException.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const invalidations = { count: 0 };

export function fakeBootstrap() {
  return {
    installWindowInterface: true,
    documentBaseURI: 'tovarin://game/index.html',
    textControlsEnabled: false,
    textMeasureBuffer: new ArrayBuffer(80),
    initialViewport: { width: 1280, height: 720, devicePixelRatio: 1 },
    invalidateLayout() { invalidations.count++; },
    // The layout tables without the layout engine: every box stays at zero.
    layoutBuffers(nodes, tracks) {
      this.nodeTable = new Float32Array(nodes * 103);
      return { nodes: this.nodeTable.buffer, tracks: new ArrayBuffer(tracks * 6 * 8),
               boxes: new ArrayBuffer(nodes * 16 * 8), measure: new ArrayBuffer(24), nodeStride: 103, nodeSlotBytes: 4,
               trackStride: 6, boxStride: 16, contractVersion: 40 };
    },
    // The host's memo of the node table: here a whole copy, compared as the host compares
    // (zero and negative zero alike, NaNs alike), only the listed records where a list is given.
    layoutKeepNodes(count) { this.keptNodes = Array.from(this.nodeTable.subarray(0, count * 103)); },
    layoutNodesMatchKept(count, listed) {
      const kept = this.keptNodes;
      if (!kept || kept.length !== count * 103) return false;
      const same = (r) => r >= count ||
        kept.slice(r * 103, r * 103 + 103).every((v, i) => v === this.nodeTable[r * 103 + i] ||
                                                   (v !== v && this.nodeTable[r * 103 + i] !== this.nodeTable[r * 103 + i]));
      if (listed === null || listed === undefined) return kept.every((_, r) => r % 103 !== 0 || same(r / 103));
      return listed === '' || listed.split(',').every((r) => same(Number(r)));
    },
    computeLayout() { return '[]'; },
    // The display-list buffer at its starting capacities; growth and strings as the natives answer.
    displayListBuffer: new ArrayBuffer(9295 * 8),
    reserveDisplayList(items, clips, transforms, effects, filters) {
      return new ArrayBuffer((15 + 84 * items + 15 * clips + 8 * transforms + 10 * effects + 28 * filters) * 8);
    },
    stringRevision: 0,
    updateDisplayListStrings() { return ++this.stringRevision; },
    events: {
      DOMException,
      EventTarget,
      Event,
      initializeEventTarget: (value) => value,
      isEventTarget: () => true,
      // The window's listener members, over one Node event target.
      ...windowEventMembers(),
    },
  };
}

function windowEventMembers() {
  const target = new EventTarget();
  return {
    addEventListener(...args) { return target.addEventListener(...args); },
    removeEventListener(...args) { return target.removeEventListener(...args); },
    dispatchEvent(event) { return target.dispatchEvent(event); },
  };
}

export function loadDom(preludePath = process.env.DOM_CORE_PRELUDE, bootstrap = fakeBootstrap()) {
  const text = readFileSync(preludePath, 'utf8');
  globalThis.__domCoreBootstrap = bootstrap;
  vm.runInThisContext(text, { filename: 'tovarin://dom-core/prelude.js' });
  // The script leaves its hook object on the bootstrap object.
  return bootstrap.hooks;
}
