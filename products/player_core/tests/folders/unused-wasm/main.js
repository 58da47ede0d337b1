console.log('main.js ran'); console.log('done');
