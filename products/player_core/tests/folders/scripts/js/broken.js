console.log('broken.js never runs');
var = 1;
