'use strict';
console.log('strict.js strict ' + (function () { return this === undefined; })());
