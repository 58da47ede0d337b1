// The window's viewport state, which the layout modules read; in the DOM script the window's own
// module declares it.
const viewportState = { width: 0, height: 0 };
