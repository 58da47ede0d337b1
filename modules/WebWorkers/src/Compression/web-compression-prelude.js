// CompressionStream and DecompressionStream on the realm's TransformStream, over one native zlib
// codec per stream. Evaluated once per realm before guest scripts; the modules run in this order,
// and built-ins are captured before anything else.
'use strict';
import './script/natives.js';
import './script/intrinsics.js';
import './script/buffer-source.js';
import './script/codec-stream.js';
import './script/compression-streams.js';
