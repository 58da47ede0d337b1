// The text measuring tests' host: as the layout tests'.
export * from '../../layout-host/components/event-paths.js';
