console.log('lib ' + typeof window.CaseLib);
window.addEventListener('load', function () {
  console.log('first color ' + getComputedStyle(document.getElementById('first')).color);
  console.log('done');
});
