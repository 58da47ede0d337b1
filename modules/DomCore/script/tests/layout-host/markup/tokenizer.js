// Stand-in for the DOM script's markup/tokenizer.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
import { uncurry } from '../../../frame/intrinsics.js';
const StringReplace = uncurry(String.prototype.replace);

export { StringReplace };
