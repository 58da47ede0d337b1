console.log('early.js ran');
