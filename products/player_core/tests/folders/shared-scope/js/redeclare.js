console.log('redeclare.js never runs');
let score = 5;
