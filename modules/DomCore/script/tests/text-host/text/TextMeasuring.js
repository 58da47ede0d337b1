// The text measuring tests' host: the real text module, which the layout modules then use.
export * from '../../../text/TextMeasuring.js';
