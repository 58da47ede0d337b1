console.log('late.js ran, first found ' + (document.getElementById('first') !== null) +
  ', currentScript ' + document.currentScript.getAttribute('src'));
