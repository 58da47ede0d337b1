// Readable, writable and transform streams with their readers, writers and controllers, and the
// two queuing strategies (no byte streams). Evaluated once per realm before guest scripts; all
// per-object state lives in weak maps, and every built-in is captured before anything else. The
// modules are listed in their order; readable.js needs, inside its methods, several that come after
// it, so those run just before it.
'use strict';
import './script/bootstrap.js';
import './script/intrinsics.js';
import './script/promises.js';
import './script/queue.js';
import './script/guest-objects.js';
import './script/readable.js';
import './script/async-iteration.js';
import './script/readable-from.js';
import './script/tee.js';
import './script/writable.js';
import './script/piping.js';
import './script/transform.js';
import './script/queuing-strategies.js';
import './script/globals.js';
