// TextEncoder and TextDecoder (UTF-8 and windows-1252), and their streams where the realm has
// streams: in game pages through the packaged-fetch prelude, in workers alone.
'use strict';
import './text/codecs.js';
import './text/text-coders.js';
