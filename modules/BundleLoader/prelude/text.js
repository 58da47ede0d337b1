// TextEncoder and TextDecoder (UTF-8 and windows-1252) for game realms.
'use strict';
import './text/codecs.js';
import './text/text-coders.js';
