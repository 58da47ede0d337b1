// Stand-in for the DOM script's tree/node-state.js in the layout and text halves evaluated on their own (the
// layout and text tests): what those modules import from it, as far as a test gives it on
// globalThis.__layoutHost.
const given = globalThis.__layoutHost === undefined ? {} : globalThis.__layoutHost;
// Without the tree there are no node states: each box lives in the box map alone.
const stateOf = given.stateOf === undefined ? (node) => undefined : given.stateOf;
const rootState = given.rootState;
const NodeStateRecord = given.NodeStateRecord;

export { NodeStateRecord, rootState, stateOf };
