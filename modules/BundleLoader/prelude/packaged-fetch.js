// The packaged-fetch prelude: the text codecs, then URLs, then fetch over them.
'use strict';
import './text.js';
import './url.js';
import './fetch.js';
