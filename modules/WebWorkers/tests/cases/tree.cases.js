//# case capture-target-bubble-order
const [root, mid, leaf] = makeTree();
const order = [];
for (const [name, node] of [['root', root], ['mid', mid], ['leaf', leaf]]) {
  node.addEventListener('x', (e) => order.push(name + ':bubble:' + e.eventPhase));
  node.addEventListener('x', (e) => order.push(name + ':capture:' + e.eventPhase), true);
}
leaf.dispatchEvent(new Event('x', { bubbles: true }));
return order;
//# case non-bubbling-event-skips-bubble-phase
const [root, mid, leaf] = makeTree();
const order = [];
root.addEventListener('x', () => order.push('root-bubble'));
root.addEventListener('x', () => order.push('root-capture'), true);
leaf.addEventListener('x', () => order.push('leaf'));
leaf.dispatchEvent(new Event('x'));
return order;
//# case stop-propagation-in-capture
const [root, mid, leaf] = makeTree();
const order = [];
mid.addEventListener('x', (e) => { order.push('mid-capture'); e.stopPropagation(); }, true);
mid.addEventListener('x', () => order.push('mid-capture-2'), true);
leaf.addEventListener('x', () => order.push('leaf'));
root.addEventListener('x', () => order.push('root-bubble'));
leaf.dispatchEvent(new Event('x', { bubbles: true }));
return order;
//# case composed-path-and-targets
const [root, mid, leaf] = makeTree();
const seen = [];
mid.addEventListener('x', (e) => {
  const path = e.composedPath();
  seen.push(path.length, path[0] === leaf, path[2] === root, e.target === leaf, e.currentTarget === mid);
});
const e = new Event('x', { bubbles: true });
leaf.dispatchEvent(e);
seen.push(e.target === leaf, e.currentTarget, e.composedPath().length);
return seen;
//# case listener-added-to-later-node-during-dispatch
const [root, mid, leaf] = makeTree();
const order = [];
leaf.addEventListener('x', () => { order.push('leaf'); root.addEventListener('x', () => order.push('root-late')); });
leaf.dispatchEvent(new Event('x', { bubbles: true }));
return order;
//# case capture-listener-added-at-target-during-capture
const [root, mid, leaf] = makeTree();
const order = [];
leaf.addEventListener('x', () => { order.push('leaf-capture'); leaf.addEventListener('x', () => order.push('leaf-bubble-late')); }, true);
leaf.dispatchEvent(new Event('x', { bubbles: true }));
return order;
