// Stand-in for the DOM script's style/StyleIntrinsics.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
import { uncurry } from '../../../frame/intrinsics.js';
const styleWeakMapDelete = uncurry(WeakMap.prototype.delete);

export { styleWeakMapDelete };
