function attempt(name, run) {
  try {
    console.log(name + ' ' + run());
  } catch (error) {
    console.log(name + ' threw ' + error.name);
  }
}
attempt('eval', function () { return eval('1 + 1'); });
attempt('new Function', function () { return new Function('return 3')(); });
attempt('cookie', function () { document.cookie = 'a=1'; return JSON.stringify(document.cookie); });
attempt('string timer', function () { return typeof setTimeout("console.log('string timer ran')", 0); });
attempt('Function', function () { return Function('return 4')(); });
setTimeout(function () { console.log('done'); }, 50);
