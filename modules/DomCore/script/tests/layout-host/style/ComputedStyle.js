// Stand-in for the DOM script's style/ComputedStyle.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
