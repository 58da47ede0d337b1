console.log('current.js currentScript ' + document.currentScript.getAttribute('src'));
setTimeout(function () { console.log('currentScript later ' + document.currentScript); }, 0);
