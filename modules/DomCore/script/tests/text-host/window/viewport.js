// The text measuring tests' host: as the layout tests'.
export * from '../../layout-host/window/viewport.js';
