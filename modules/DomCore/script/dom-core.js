"use strict";
// The DOM script. Each module imports what it uses, and first the module evaluated just before it,
// so that their top-level statements run in one fixed order ending with the hook module's.
import { domCoreHooks } from './window/hooks.js';
import { ObjectDefineProperty } from './frame/intrinsics.js';
import { native } from './frame/bootstrap.js';

// Read by the host once the script has run.
ObjectDefineProperty(native, 'hooks', { value: domCoreHooks, writable: false, enumerable: false, configurable: true });
