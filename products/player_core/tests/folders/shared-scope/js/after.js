console.log('after: score ' + score);
console.log('done');
