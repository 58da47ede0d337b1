// The product of two 4 x 4 matrices kept column-major: inner applies first. Needs nothing of the
// realm: the worker's DOMMatrix uses it too.
function multiplyMatrix4(outer, inner) {
  const out = [];
  for (let col = 0; col < 4; col++) {
    for (let row = 0; row < 4; row++) {
      let sum = 0;
      for (let k = 0; k < 4; k++) sum += outer[k * 4 + row] * inner[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  }
  return out;
}
export { multiplyMatrix4 };
