window.addEventListener('load', function () {
  for (const id of ['first', 'second']) {
    const style = getComputedStyle(document.getElementById(id));
    console.log(id + ' color ' + style.color + ' width ' + style.width);
  }
  console.log('done');
});
