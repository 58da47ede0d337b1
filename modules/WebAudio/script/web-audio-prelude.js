// The Web Audio interfaces over the bootstrap natives of the realm's audio session. Everything the
// script uses is captured before any game code runs (audio/bootstrap.js). The modules are listed in
// their order; the context's createMediaElementSource needs the element players inside a method, so
// those run just before the contexts.
'use strict';
import './audio/bootstrap.js';
import './audio/errors.js';
import './audio/contexts-state.js';
import './audio/registry.js';
import './audio/receivers.js';
import './audio/events.js';
import './audio/audio-param.js';
import './audio/audio-buffer.js';
import './audio/audio-node.js';
import './audio/routing-nodes.js';
import './audio/source-nodes.js';
import './audio/effect-nodes.js';
import './audio/media-element-source.js';
import './audio/audio-listener.js';
import './audio/audio-context.js';
import './audio/media-elements.js';
import './audio/globals.js';
