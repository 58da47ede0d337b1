// Events, event targets, abort signals, message channels and the dedicated worker global scope.
// Evaluated once per realm before any guest script; everything it relies on is captured first
// (script/intrinsics.js), and no method is looked up on an object a guest can reach. The modules
// are listed in their order; a few need, inside their functions, ones listed after them, which
// then run just before them.
'use strict';
import './script/bootstrap.js';
import './script/intrinsics.js';
import './script/script-state.js';
import './script/stack-frames.js';
import './script/listener-errors.js';
import './script/dom-exception.js';
import './script/abort-state.js';
import './script/event-target.js';
import './script/event-path.js';
import './script/dispatch.js';
import './script/event.js';
import './script/event-handlers.js';
import './script/abort.js';
import './script/observable.js';
import './script/task-recovery.js';
import './script/messaging.js';
import './script/worker-scope.js';
import './script/globals.js';
import './script/rejection-events.js';
