// URL and URLSearchParams after the WHATWG URL Standard, for game realms.
// Hosts go through IDNA by Unicode normalisation and Punycode; paths, queries
// and fragments are percent-encoded as UTF-8.
'use strict';
import './url/encoding.js';
import './url/host.js';
import './url/parser.js';
import './url/form.js';
import './url/product.js';
import './url/interfaces.js';
