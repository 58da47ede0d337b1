// Headers, Blob, File, Request, Response and fetch over the packaged-fetch
// natives; bodies are ReadableStreams of at most 64 KiB chunks.
'use strict';
import './fetch/natives.js';
import './fetch/headers.js';
import './fetch/blob.js';
import './fetch/body.js';
import './fetch/request.js';
import './fetch/response.js';
import './fetch/object-urls.js';
import './fetch/base64.js';
import './fetch/fetch.js';
import './fetch/location.js';
import './fetch/xhr.js';
import './fetch/globals.js';
