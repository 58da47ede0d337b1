console.log('throws.js strict ' + (function () { return this === undefined; })());
throw new Error('stopped only throws.js');
