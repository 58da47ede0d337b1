// The text measuring tests' host: as the layout tests'.
export * from '../../layout-host/style/StyleIntrinsics.js';
